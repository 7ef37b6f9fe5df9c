// TKestrixMView::CreateMorphingSequence: warps the source towards the target lines and the
// target towards the source lines, cross-dissolves the two frames of each step and stores
// the blend before the next step is made, so that memory holds only the frames in flight
// whatever the frame count.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/filebuffer.h"
#include "core/imagelist.h"
#include "core/sysutils.h"
#include "platform/exceptions.h"
#include "proc/field_warp.h"
#include "proc/kestrixproc.h"
#include "proc/resample.h"
#include "view/kestrixmview.h"

namespace {

// A ceiling no disk or memory reaches, where sizes and sums stop.
constexpr int64_t kHuge = int64_t(1) << 62;

int64_t Add(int64_t A, int64_t B)
{
    int64_t r = 0;
    return __builtin_add_overflow(A, B, &r) || r > kHuge ? kHuge : r;
}

int64_t Mul(int64_t A, int64_t B)
{
    int64_t r = 0;
    return __builtin_mul_overflow(A, B, &r) || r > kHuge ? kHuge : r;
}

// The two images when the views can be morphed: the same non-zero number of objects,
// both images kx24RGB.
bool MorphImages(TKestrixVect* Source, TKestrixVect* Target, TKXBitmap*& si, TKXBitmap*& ti)
{
    if (!Source || !Target)
        return false;
    const int n = Source->GetObjCount();
    if (n == 0 || n != Target->GetObjCount())
        return false;
    si = Source->GetKXBitmap();
    ti = Target->GetKXBitmap();
    return si && ti && si->GetPixelFormat() == kx24RGB && ti->GetPixelFormat() == kx24RGB;
}

}  // namespace

void TKestrixMView::CheckMorphingRoom(TKestrixVect* Source, TKestrixVect* Target, int FramesCount, int Runs)
{
    TKXBitmap *si = nullptr, *ti = nullptr;
    if (!MorphImages(Source, Target, si, ti))
        return;  // nothing would be built
    const int64_t s = Kxcoreutils::KXVirtualImageBlockSize(si->GetWidth(), si->GetHeight(), 24, false);
    const int64_t t = Kxcoreutils::KXVirtualImageBlockSize(ti->GetWidth(), ti->GetHeight(), 24, false);
    if (s < 0 || t < 0)
        throw EOutOfMemory("Images too large for a morphing sequence");
    const int64_t big = std::max(s, t);
    const int64_t steps = FramesCount >= 2 ? int64_t(FramesCount) - 1 : 0;
    const int runs = std::clamp(Runs, 1, 2);
    const int64_t items = (steps + 2) * runs;

    // The strip's file: a run stores the source, its blends (the source's size) and the
    // target; a second run the same with the views swapped. The file grows by up to two
    // images beyond what it holds, and the images the list keeps mapped are written back
    // to make way.
    int64_t blocks = Add(Mul(steps + 1, s), t);
    if (runs == 2)
        blocks = Add(blocks, Add(Mul(steps + 1, t), s));
    const int64_t disk = Add(blocks, Mul(int64_t(FImageList->GetMappedCount()) + 2, big));
    const int64_t file = Add(Add(FImageList->GetUsedEnd(), blocks), Mul(2, big));
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        uint64_t(file) > uint64_t(limit.rlim_cur))
        throw EOutOfMemory("The " + std::to_string(items) + " images of the sequence need a temporary file of " +
                           Kxcoreutils::KXRoomText(file) + ", larger than a file may grow here (" +
                           Kxcoreutils::KXRoomText(static_cast<int64_t>(std::min<uint64_t>(limit.rlim_cur, kHuge))) + ")");
    std::string folder;
    int64_t free = -1, diskSize = 0;
    if (!MViewStoreRoom(folder, free, diskSize)) {
        folder = Kxcoreutils::KXTempDir();
        if (!Kxcoreutils::KXFolderRoom(folder, free, diskSize))
            free = -1;
    }
    if (free >= 0 && disk > free)
        throw EOutOfMemory("Not enough room in the temporary folder \"" + folder + "\" for the " +
                           std::to_string(items) + " images of the sequence: " + Kxcoreutils::KXRoomText(disk) + " needed, " +
                           Kxcoreutils::KXRoomText(free) + " free");

    // In memory at once: the two warped frames, the blend, the images the strip's list
    // keeps mapped, and copies of pictures that are not kept in memory themselves.
    int64_t memory = Add(Add(s, t), Add(big, Mul(std::max(FImageCacheSize, 1), big)));
    if (si->GetLocation() != kxMemory)
        memory = Add(memory, s);
    if (ti->GetLocation() != kxMemory)
        memory = Add(memory, t);
    const int64_t available = Kxcoreutils::KXGetFreeMemory();
    if (available > 0 && memory > available)
        throw EOutOfMemory("Not enough memory for the images a morphing sequence works on: " + Kxcoreutils::KXRoomText(memory) +
                           " needed, " + Kxcoreutils::KXRoomText(available) + " available");
}

void TKestrixMView::DeleteImagesFrom(int First, int Selected)
{
    for (int i = GetImageCount() - 1; i >= std::max(First, 0); --i) {
        try {
            DeleteImageNU(i);
        } catch (...) {
            // the item is out of the list already; its block stays unused in the file
        }
    }
    try {
        if (Selected >= 0 && Selected < GetImageCount())
            SetSelectedItemNU(Selected);
        else
            DeselectNU();
        UpdateEx(false);
    } catch (...) {
    }
}

void TKestrixMView::CreateMorphingSequence(TKestrixVect* Source, TKestrixVect* Target, int FramesCount)
{
    TKXBitmap *si = nullptr, *ti = nullptr;
    if (!MorphImages(Source, Target, si, ti))
        return;
    const int n = Source->GetObjCount();

    std::vector<TKXLine> ls(static_cast<size_t>(n)), lt(static_cast<size_t>(n));
    auto fill = [n](TKestrixVect* View, std::vector<TKXLine>& Lines) {
        for (int i = 0; i < n; ++i) {
            const TRect r = View->GetObjRect(View->GetObjFromIndex(i));
            Lines[static_cast<size_t>(i)] = TKXLine{r.Left, r.Top, r.Right, r.Bottom};
        }
    };
    fill(Source, ls);
    fill(Target, lt);

    CheckMorphingRoom(Source, Target, FramesCount, 1);
    const int first = GetImageCount();
    const int selected = GetSelectedItem();
    try {
        const int m = FramesCount >= 2 ? FramesCount - 1 : 0;
        const int total = m + 2;
        Kestrixproc::fieldwarp::TKXFrameWarp ws(si, ls.data(), lt.data(), n, FramesCount);
        Kestrixproc::fieldwarp::TKXFrameWarp wt(ti, lt.data(), ls.data(), n, FramesCount);
        auto store = [&](TKXBaseBitmap* Bitmap) {
            SetKXBitmapEx(AppendImage(), Bitmap);
            if (FOnProgress)
                FOnProgress(this, (GetImageCount() - first) * 100 / total);
        };
        store(si);
        {
            TKestrixView work;
            // The working image is thrown away with the view: a snapshot for undo before
            // each blend would only cost a copy of the frame.
            work.GetKestrixProc()->SetAutoUndo(false);
            TKXBitmap fs, ft;  // one image each, frame after frame
            for (int i = 0; i < m; ++i) {
                // The source warped to (i + 1) / FramesCount, and the target warped onto the
                // same lines, (m - i) / FramesCount of the way from its own.
                ws.Frame(i + 1, &fs);
                wt.Frame(m - i, &ft);
                work.GetKXBitmap()->Assign(&fs);
                work.Update();
                // Each step rounded to extended precision, as the weights have always been.
                const long double q = static_cast<long double>(m - i) / static_cast<long double>(m);
                const long double p = q * 100.0L;
                const int percent = static_cast<int>(p);
                work.GetKestrixProc()->MergeKXBitmap(&ft, percent);
                store(work.GetKXBitmap());
            }
        }
        if (ti->GetWidth() == si->GetWidth() && ti->GetHeight() == si->GetHeight()) {
            store(ti);
        } else {
            // Every frame of the sequence has the source's size, as the blends have: a
            // target of another size ends it stretched (nearest neighbour, as the blends
            // take it).
            TKXBitmap fitted(si->GetWidth(), si->GetHeight(), kx24RGB);
            Kestrixproc::_KXBmpStretchEx(ti, &fitted);
            store(&fitted);
        }
    } catch (...) {
        // A build that fails part way (a full disk, no memory) leaves the items that were
        // there before and nothing of its own.
        DeleteImagesFrom(first, selected);
        throw;
    }
    Update();
}
