// Polygon copies clip the destination canvas with a region built here from even-odd spans,
// so that coordinates far outside the bitmap cost nothing and never overflow.
#include "proc/polycopy.h"

#include <QRect>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace Kestrixproc {

namespace {

constexpr int32_t kSeparator = TKXMask::PolygonSeparator;

struct TBox {
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Bounding box of the real points; false when the list is too short or has none.
bool BoundingBox(const TPoint* Points, int Count, TBox& Box)
{
    if (!Points || Count < 3)
        return false;
    bool any = false;
    for (int i = 0; i < Count; ++i) {
        const TPoint& p = Points[i];
        if (p.X == kSeparator)
            continue;
        if (!any) {
            Box = {p.X, p.Y, p.X, p.Y};
            any = true;
        }
        Box.x1 = std::min<int64_t>(Box.x1, p.X);
        Box.y1 = std::min<int64_t>(Box.y1, p.Y);
        Box.x2 = std::max<int64_t>(Box.x2, p.X);
        Box.y2 = std::max<int64_t>(Box.y2, p.Y);
    }
    return any;
}

bool FitsInt(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Calls Run(first, count) for each run of at least three points between separators.
template <typename Fn>
void ForEachPolygon(const TPoint* Points, int Count, Fn&& Run)
{
    int start = 0;
    for (int i = 0; i <= Count; ++i)
        if (i == Count || Points[i].X == kSeparator) {
            if (i - start >= 3)
                Run(Points + start, i - start);
            start = i + 1;
        }
}

void GrowTo(TBitmap* Dest, int64_t Width, int64_t Height)
{
    const int w = int(std::max<int64_t>(Dest->GetWidth(), Width));
    const int h = int(std::max<int64_t>(Dest->GetHeight(), Height));
    if (w != Dest->GetWidth() || h != Dest->GetHeight())
        Dest->SetSize(w, h);
}

void ClippedCopy(TBitmap* Source, TBitmap* Dest, const QRegion& Clip, const TRect& To, const TRect& From)
{
    if (Clip.isEmpty())
        return;
    TCanvas* c = Dest->GetCanvas();
    c->SetClipRegion(Clip);
    c->CopyRect(To, Source->GetCanvas(), From);
    c->ResetClip();
}

}  // namespace

QRegion KXPolygonRegion(const TPoint* Points, int Count, long long dx, long long dy, int Width, int Height)
{
    QRegion region;
    if (!Points || Count < 3 || Width <= 0 || Height <= 0)
        return region;
    int64_t top = INT64_MAX, bottom = INT64_MIN;
    for (int i = 0; i < Count; ++i) {
        top = std::min<int64_t>(top, Points[i].Y + dy);
        bottom = std::max<int64_t>(bottom, Points[i].Y + dy);
    }
    const int64_t y0 = std::max<int64_t>(top, 0), y1 = std::min<int64_t>(bottom, Height);
    std::vector<double> xs;
    std::vector<QRect> rects;
    for (int64_t y = y0; y < y1; ++y) {
        const double cy = double(y) + 0.5;
        xs.clear();
        for (int i = 0; i < Count; ++i) {
            const TPoint& a = Points[i];
            const TPoint& b = Points[(i + 1) % Count];
            const double ay = double(a.Y + dy), by = double(b.Y + dy);
            if ((ay <= cy) == (by <= cy))
                continue;
            const double ax = double(a.X + dx), bx = double(b.X + dx);
            xs.push_back(ax + (cy - ay) * (bx - ax) / (by - ay));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // Pixels whose centre x + 0.5 lies in [xs[k], xs[k + 1]).
            const double l = std::ceil(xs[k] - 0.5), r = std::ceil(xs[k + 1] - 0.5);
            const int64_t from = int64_t(std::clamp(l, 0.0, double(Width)));
            const int64_t to = int64_t(std::clamp(r, 0.0, double(Width)));
            if (to > from)
                rects.emplace_back(int(from), int(y), int(to - from), 1);
        }
    }
    // Rows in order and spans left to right: the banded form setRects takes as is.
    if (!rects.empty())
        region.setRects(rects.data(), int(rects.size()));
    return region;
}

void _CopyPolygonToPoint(TBitmap* Source, const TPoint* Points, int Count, TBitmap* Dest, const TPoint& Point)
{
    TBox box;
    if (!Source || !Dest || !BoundingBox(Points, Count, box))
        return;
    const int64_t right = int64_t(Point.X) + box.x2 - box.x1, bottom = int64_t(Point.Y) + box.y2 - box.y1;
    if (!FitsInt(right) || !FitsInt(bottom) || !FitsInt(box.x2 - box.x1) || !FitsInt(box.y2 - box.y1))
        return;
    GrowTo(Dest, right, bottom);
    const TRect to = Rect(Point.X, Point.Y, int32_t(right), int32_t(bottom));
    const TRect from = Rect(int32_t(box.x1), int32_t(box.y1), int32_t(box.x2), int32_t(box.y2));
    ForEachPolygon(Points, Count, [&](const TPoint* p, int n) {
        ClippedCopy(Source, Dest,
                    KXPolygonRegion(p, n, int64_t(Point.X) - box.x1, int64_t(Point.Y) - box.y1, Dest->GetWidth(),
                                    Dest->GetHeight()),
                    to, from);
    });
}

void _CopyPointToPolygon(TBitmap* Source, const TPoint* Points, int Count, TBitmap* Dest, const TPoint& Point)
{
    TBox box;
    if (!Source || !Dest || !BoundingBox(Points, Count, box))
        return;
    const int64_t right = int64_t(Point.X) + box.x2 - box.x1, bottom = int64_t(Point.Y) + box.y2 - box.y1;
    if (!FitsInt(right) || !FitsInt(bottom) || !FitsInt(box.x2 - box.x1) || !FitsInt(box.y2 - box.y1))
        return;
    GrowTo(Dest, box.x2, box.y2);
    const TRect to = Rect(int32_t(box.x1), int32_t(box.y1), int32_t(box.x2), int32_t(box.y2));
    const TRect from = Rect(Point.X, Point.Y, int32_t(right), int32_t(bottom));
    ForEachPolygon(Points, Count, [&](const TPoint* p, int n) {
        ClippedCopy(Source, Dest, KXPolygonRegion(p, n, 0, 0, Dest->GetWidth(), Dest->GetHeight()), to, from);
    });
}

void _CopyPolygonBitmap(TBitmap* Dest, TBitmap* Source, int X, int Y, const TPoint* Points, int Count)
{
    if (!Dest || !Source || !Points || Count < 3 || Dest->Empty() || Source->Empty())
        return;
    ForEachPolygon(Points, Count, [&](const TPoint* p, int n) {
        const QRegion clip = KXPolygonRegion(p, n, 0, 0, Dest->GetWidth(), Dest->GetHeight());
        if (clip.isEmpty())
            return;
        TCanvas* c = Dest->GetCanvas();
        c->SetClipRegion(clip);
        c->Draw(X, Y, Source);
        c->ResetClip();
    });
}

}  // namespace Kestrixproc
