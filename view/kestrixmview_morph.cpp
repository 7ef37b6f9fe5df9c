// TKestrixMView::CreateMorphingSequence: warps the source towards the target lines and the
// target towards the source lines, cross-dissolves the two series and appends the frames.
#include <sys/statvfs.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/filebuffer.h"
#include "core/imagelist.h"
#include "core/sysutils.h"
#include "platform/exceptions.h"
#include "proc/field_warp.h"
#include "proc/kestrixproc.h"
#include "view/kestrixmview.h"

namespace {

// Bytes free in the temporary folder; 0 when unknown.
int64_t FreeTempSpace()
{
    struct statvfs vfs;
    if (::statvfs(Kxcoreutils::KXTempDir().c_str(), &vfs) != 0 || vfs.f_frsize == 0)
        return 0;
    const uint64_t bytes = uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
    return bytes > (uint64_t(1) << 60) ? int64_t(1) << 60 : static_cast<int64_t>(bytes);
}

// Refuses, before any warping, a run whose warped frames could not all be held.
void CheckRoomForFrames(TKXBitmap* Source, TKXBitmap* Target, int FramesCount)
{
    if (FramesCount < 2)
        return;
    const int64_t m = int64_t(FramesCount) - 1;
    const int64_t s = Kxcoreutils::KXVirtualImageBlockSize(Source->GetWidth(), Source->GetHeight(), 24, false);
    const int64_t t = Kxcoreutils::KXVirtualImageBlockSize(Target->GetWidth(), Target->GetHeight(), 24, false);
    const int64_t mem = std::max<int64_t>(Kxcoreutils::KXGetFreeMemory(), 0);
    const int64_t room = mem + FreeTempSpace();  // each term is below 2^61
    int64_t pair = 0, need = 0;
    if (s < 0 || t < 0 || __builtin_add_overflow(s, t, &pair) || __builtin_mul_overflow(pair, m, &need) ||
        need > room)
        throw EOutOfMemory("Not enough memory for " + std::to_string(FramesCount) + " morphing frames");
}

}  // namespace

void TKestrixMView::CreateMorphingSequence(TKestrixVect* Source, TKestrixVect* Target, int FramesCount)
{
    if (!Source || !Target)
        return;
    const int n = Source->GetObjCount();
    if (n == 0 || Target->GetObjCount() == 0 || n != Target->GetObjCount())
        return;
    TKXBitmap* si = Source->GetKXBitmap();
    TKXBitmap* ti = Target->GetKXBitmap();
    if (!si || !ti || si->GetPixelFormat() != kx24RGB || ti->GetPixelFormat() != kx24RGB)
        return;

    std::vector<TKXLine> ls(static_cast<size_t>(n)), lt(static_cast<size_t>(n));
    auto fill = [n](TKestrixVect* View, std::vector<TKXLine>& Lines) {
        for (int i = 0; i < n; ++i) {
            const TRect r = View->GetObjRect(View->GetObjFromIndex(i));
            Lines[static_cast<size_t>(i)] = TKXLine{r.Left, r.Top, r.Right, r.Bottom};
        }
    };
    fill(Source, ls);
    fill(Target, lt);

    CheckRoomForFrames(si, ti, FramesCount);
    std::vector<std::unique_ptr<TKXBitmap>> fs, ft;
    Kestrixproc::KXFields_warp(si, ls.data(), lt.data(), n, FramesCount, fs);
    Kestrixproc::KXFields_warp(ti, lt.data(), ls.data(), n, FramesCount, ft);

    int index = AppendImage();
    SetKXBitmapEx(index, si);
    {
        TKestrixView work;
        // The working image is thrown away with the view: a snapshot for undo before each
        // blend would only cost a copy of the frame.
        work.GetKestrixProc()->SetAutoUndo(false);
        const int m = static_cast<int>(std::min(fs.size(), ft.size()));
        for (int i = 0; i < m; ++i) {
            work.GetKXBitmap()->Assign(fs[static_cast<size_t>(i)].get());
            work.Update();
            // Each step rounded to extended precision, as the weights have always been.
            const long double q = static_cast<long double>(m - i) / static_cast<long double>(m);
            const long double p = q * 100.0L;
            const int percent = static_cast<int>(p);
            work.GetKestrixProc()->MergeKXBitmap(ft[static_cast<size_t>(m - 1 - i)].get(), percent);
            index = AppendImage();
            SetKXBitmapEx(index, work.GetKXBitmap());
        }
    }
    index = AppendImage();
    SetKXBitmapEx(index, ti);
    Update();
}
