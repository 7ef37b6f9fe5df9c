// Cross-dissolve of two images (the blending half of the morph; the blend itself is in
// proc/merge_blend.cpp), threshold and level tables, and colour casts over a box of the
// RGB cube or a connected area.
#include "proc/merge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "proc/magicwand.h"
#include "proc/merge_blend.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

using namespace detail;
using Kxcoreutils::ClipRect;

namespace {

// ---------------------------------------------------------------------------
// Rectangles and progress

// Calls Fn(row pointer at x1, pixel count, y) for each row of a kx24RGB rectangle, top to
// bottom, and reports progress after each.
template <typename Fn>
void ForEachRow(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, const TKXProgressEvent& OnProgress,
                TObject* Sender, Fn&& Row)
{
    const double per = 100.0 / (y2 - 1 - y1 + 0.5);
    TAccessScope readWrite(Bitmap, kxdReadWrite);
    for (int y = y1; y < y2; ++y) {
        Row(reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y)) + x1, x2 - x1, y);
        Report(OnProgress, Sender, (y - y1 + 1) * per);
    }
}

// Where whole rows of Bitmap's rectangle and of Source (of the rectangle's size, read row
// for row) lie back to back in memory in the same order, blends them in runs of rows of
// about a megabyte rather than row by row, reporting progress after each row of a run as
// ForEachRow does. The bytes are the same; the calls per row are saved, which at small
// sizes cost as much as the blend. False, doing nothing, for any other layout.
bool BlendWholeRuns(TKXBitmap* Bitmap, TKXBitmap* Source, const TBlend& Blend, int x1, int y1, int x2, int y2,
                    const TKXProgressEvent& OnProgress, TObject* Sender)
{
    const int h = y2 - y1;
    if (x1 != 0 || x2 != Bitmap->GetWidth() || h < 2)
        return false;
    const int64_t count = int64_t(x2) * 3;
    auto dest = [&](int y) { return Bitmap->GetScanLine(y); };
    auto source = [&](int y) { return static_cast<const uint8_t*>(Source->GetScanLine(y - y1)); };
    const int64_t step = dest(y1 + 1) - dest(y1);
    if ((step != count && step != -count) || source(y1 + 1) - source(y1) != step ||
        dest(y2 - 1) - dest(y1) != step * (h - 1) || source(y2 - 1) - source(y1) != step * (h - 1))
        return false;
    const int rows = static_cast<int>(std::clamp<int64_t>((int64_t(1) << 20) / count, 1, h));
    // A run of rows [y, e) starts in memory at its first row, or its last when rows go up.
    auto start = [&](int y, int e, auto Row) { return step > 0 ? Row(y) : Row(e - 1); };
    const double per = 100.0 / (y2 - 1 - y1 + 0.5);
    TAccessScope readWrite(Bitmap, kxdReadWrite);
    for (int y = y1; y < y2;) {
        const int e = std::min(y2, y + rows);
        const int e2 = std::min(y2, e + rows);
        const bool last = e == y2;
        Blend.Row(start(y, e, dest), start(y, e, source), static_cast<size_t>(count * (e - y)),
                  last ? nullptr : start(e, e2, dest), last ? nullptr : start(e, e2, source));
        for (; y < e; ++y)
            Report(OnProgress, Sender, (y - y1 + 1) * per);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Sources of another format

// Source as a kx24RGB image of its own (also when it is the image being merged into).
std::unique_ptr<TKXBitmap> ColourCopy(TKXBitmap* Source)
{
    auto copy = std::make_unique<TKXBitmap>();
    copy->Assign(Source);
    copy->RemoveAlphaChannel();
    copy->ConvertToPixelFormat(kx24RGB);
    return copy;
}

// ---------------------------------------------------------------------------
// Connected areas

// Rows of any format as TRGB, a few kept so that a fill can go up and down.
class TRGBRows {
public:
    explicit TRGBRows(TKXBitmap* Bitmap) : FBitmap(Bitmap), FRaster(Bitmap) {}

    const TRGB* Row(int y)
    {
        for (auto& slot : FSlots)
            if (slot.first == y)
                return slot.second.data();
        auto& slot = FSlots[FNext];
        FNext = (FNext + 1) % 4;
        slot.first = y;
        slot.second.resize(static_cast<size_t>(FRaster.W));
        if (FRaster.Format == kx24RGB) {
            std::memcpy(slot.second.data(), FBitmap->GetScanLine(y), static_cast<size_t>(FRaster.W) * 3);
        } else {
            for (int x = 0; x < FRaster.W; ++x)
                slot.second[static_cast<size_t>(x)] = FBitmap->GetPixels(x, y);
        }
        return slot.second.data();
    }

private:
    TKXBitmap* FBitmap;
    TRaster FRaster;
    std::pair<int, std::vector<TRGB>> FSlots[4] = {{-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}};
    size_t FNext = 0;
};

struct TArea {
    std::vector<uint8_t> Taken;  // one byte per pixel, rows top-down
    int X1 = 0, Y1 = 0, X2 = -1, Y2 = -1;  // inclusive bounding box
};

// The 4-connected pixels around (X, Y) within Tolerance of the seed colour in every
// channel: the magic wand's connected fill, spread over whole-image rows.
bool FindArea(TKXBitmap* Bitmap, int X, int Y, int Tolerance, TArea& Area)
{
    TKXWandArea wand;
    if (Tolerance < 0 || !KXMagicWandArea(Bitmap, X, Y, Tolerance, wand))
        return false;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    Area.Taken.assign(CheckedBytes(w, h), 0);
    const size_t bw = size_t(wand.X2 - wand.X1 + 1);
    for (int y = wand.Y1; y <= wand.Y2; ++y)
        std::memcpy(Area.Taken.data() + size_t(y) * size_t(w) + size_t(wand.X1),
                    wand.Taken.data() + size_t(y - wand.Y1) * bw, bw);
    Area.X1 = wand.X1, Area.Y1 = wand.Y1, Area.X2 = wand.X2, Area.Y2 = wand.Y2;
    return true;
}

// Visits the taken pixels of an area spanning more than one row and more than one column,
// reporting progress after each row of its bounding box. The rows are counted from the box's
// first row: counted from the image's top, an area low in a tall image would report
// thousands of percent from its first row on.
template <typename Fn>
void ForEachTaken(TKXBitmap* Bitmap, const TArea& Area, const TKXProgressEvent& OnProgress, TObject* Sender,
                  Fn&& Pixel)
{
    if (Area.Y1 == Area.Y2 || Area.X1 == Area.X2)
        return;
    const int w = Bitmap->GetWidth();
    const double per = 100.0 / (Area.Y2 - Area.Y1);
    for (int y = Area.Y1; y <= Area.Y2; ++y) {
        const uint8_t* t = Area.Taken.data() + static_cast<size_t>(y) * w;
        Pixel(y, t);
        Report(OnProgress, Sender, (y - Area.Y1) * per);
    }
}

}  // namespace

// ---------------------------------------------------------------------------

void _MergeBytes(uint8_t* Dest, const uint8_t* Source, size_t Count, int Percent)
{
    TBlend(Percent).Row(Dest, Source, Count);
}

void _Merge(TKXBitmap* Bitmap, TKXBitmap* Source, int Percent, int x1, int y1, int x2, int y2,
            const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || !Source || Bitmap->GetPixelFormat() != kx24RGB || !ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    if (Source->IsEmpty() || Source->GetWidth() <= 0 || Source->GetHeight() <= 0)
        return;
    std::unique_ptr<TKXBitmap> copy;
    TKXBitmap* src = Source;
    if (Source == Bitmap || Source->GetPixelFormat() != kx24RGB) {
        copy = ColourCopy(Source);
        if (copy->GetPixelFormat() != kx24RGB)
            return;
        src = copy.get();
    }
    const TRaster sr(src);
    const int w = x2 - x1, h = y2 - y1;
    // A Source of the rectangle's size is read as it is; any other is fitted nearest-
    // neighbour a row at a time.
    const bool sameWidth = sr.W == w;
    std::vector<int> cols;
    std::vector<uint8_t> line;
    if (!sameWidth) {
        cols = NearestMap(sr.W, w);
        line.resize(CheckedBytes(w, 3));
    }
    const double rowRatio = static_cast<double>(sr.H) / h;
    const size_t count = static_cast<size_t>(w) * 3;
    const TBlend blend(Percent);
    const bool stableRows = sr.Stable && TRaster(Bitmap).Stable;
    TAccessScope readOnly(src, kxdRead);
    if (stableRows && sameWidth && sr.H == h && BlendWholeRuns(Bitmap, src, blend, x1, y1, x2, y2, OnProgress, Sender))
        return;
    ForEachRow(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB* d, int, int y) {
        const int sy = sr.H == h ? y - y1 : NearestIndex(rowRatio, y - y1, sr.H);
        const uint8_t* s = src->GetScanLine(sy);
        if (!sameWidth) {
            const auto* sp = reinterpret_cast<const TRGB*>(s);
            auto* lp = reinterpret_cast<TRGB*>(line.data());
            for (int x = 0; x < w; ++x)
                lp[x] = sp[cols[static_cast<size_t>(x)]];
            s = line.data();
        }
        // Rows of images in memory stay put, so the next ones can be named in advance.
        const uint8_t* nextD = nullptr;
        const uint8_t* nextS = nullptr;
        if (y + 1 < y2 && stableRows) {
            nextD = Bitmap->GetScanLine(y + 1) + static_cast<size_t>(x1) * 3;
            if (sameWidth && sr.H == h)
                nextS = src->GetScanLine(sy + 1);
        }
        blend.Row(reinterpret_cast<uint8_t*>(d), s, count, nextD, nextS);
    });
}

void _Threshold(TKXBitmap* Bitmap, TRGB DownLimit, TRGB UpLimit, TRGB DownValue, TRGB UpValue, int x1, int y1, int x2,
                int y2, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB)
        return;
    if (EqualRGB(DownLimit, CreateRGB(0, 0, 0)) && EqualRGB(UpLimit, CreateRGB(255, 255, 255)))
        return;
    if (!ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    // One table per channel: the lower test, then the upper test on its result.
    uint8_t t[3][256];
    const uint8_t dl[3] = {DownLimit.b, DownLimit.g, DownLimit.r}, ul[3] = {UpLimit.b, UpLimit.g, UpLimit.r};
    const uint8_t dv[3] = {DownValue.b, DownValue.g, DownValue.r}, uv[3] = {UpValue.b, UpValue.g, UpValue.r};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            const uint8_t low = v <= dl[c] ? dv[c] : static_cast<uint8_t>(v);
            t[c][v] = low > ul[c] ? uv[c] : low;
        }
    ForEachRow(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB* p, int n, int) {
        for (int x = 0; x < n; ++x) {
            p[x].b = t[0][p[x].b];
            p[x].g = t[1][p[x].g];
            p[x].r = t[2][p[x].r];
        }
    });
}

void _Threshold2(TKXBitmap* Bitmap, int DownLimit, int UpLimit, bool Red, bool Green, bool Blue, int x1, int y1,
                 int x2, int y2, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || !ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    const double kDown = DownLimit == 0 ? 255.0 : 255.0 / DownLimit;
    const double kUp = UpLimit == 0 ? 255.0 : 255.0 / UpLimit;
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        // blimit(Trunc(x)), limited in double first.
        const double lifted = (255 - i) / kDown + i;
        int v = lifted > 0 ? (lifted < 255 ? static_cast<int>(lifted) : 255) : 0;
        if (v > DownLimit) {
            // Trunc, then the low eight bits; |v / kUp| stays below 2^32, far inside int64.
            const double scaled = std::clamp(v / kUp, -9.0e15, 9.0e15);
            v = static_cast<int>(static_cast<int64_t>(scaled) & 0xFF);
        }
        table[i] = static_cast<uint8_t>(v);
    }
    ForEachRow(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB* p, int n, int) {
        for (int x = 0; x < n; ++x) {
            if (Red)
                p[x].r = table[p[x].r];
            if (Green)
                p[x].g = table[p[x].g];
            if (Blue)
                p[x].b = table[p[x].b];
        }
    });
}

void _CastColorRange(TKXBitmap* Bitmap, TRGB BeginColor, TRGB EndColor, TRGB CastColor, int x1, int y1, int x2,
                     int y2, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || !ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    ForEachRow(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB* p, int n, int) {
        for (int x = 0; x < n; ++x) {
            const TRGB c = p[x];
            if (BeginColor.r <= c.r && c.r <= EndColor.r && BeginColor.g <= c.g && c.g <= EndColor.g &&
                BeginColor.b <= c.b && c.b <= EndColor.b)
                p[x] = CastColor;
        }
    });
}

void KXCastColor(TKXBitmap* Bitmap, int X, int Y, TRGB Color, int Tolerance, const TKXProgressEvent& OnProgress,
                 TObject* Sender)
{
    // Writes three-byte pixels: kx24RGB only.
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB)
        return;
    TArea area;
    if (!FindArea(Bitmap, X, Y, Tolerance, area))
        return;
    TAccessScope readWrite(Bitmap, kxdReadWrite);
    ForEachTaken(Bitmap, area, OnProgress, Sender, [&](int y, const uint8_t* taken) {
        auto* p = reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y));
        for (int x = area.X1; x <= area.X2; ++x)
            if (taken[x])
                p[x] = Color;
    });
}

void KXCastAlpha(TKXBitmap* Bitmap, int X, int Y, int Alpha, int Tolerance, const TKXProgressEvent& OnProgress,
                 TObject* Sender)
{
    if (!Bitmap || Bitmap->IsAlpha)
        return;
    TArea area;
    if (!FindArea(Bitmap, X, Y, Tolerance, area))
        return;
    const auto value = static_cast<uint8_t>(Alpha);
    TKXBitmap* layer = nullptr;
    ForEachTaken(Bitmap, area, OnProgress, Sender, [&](int y, const uint8_t* taken) {
        if (!layer)
            layer = Bitmap->GetAlphaChannel();
        if (y >= layer->GetHeight())
            return;
        uint8_t* a = layer->GetScanLine(y);
        const int last = std::min(area.X2, layer->GetWidth() - 1);
        for (int x = area.X1; x <= last; ++x)
            if (taken[x])
                a[x] = value;
    });
    if (layer)
        layer->SyncFull();
}

}  // namespace Kestrixproc
