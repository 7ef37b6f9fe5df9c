// What the transition routines share: the extents of a frame, MulDiv, the random numbers,
// rotation, the mirrored copy and the regions, built from the pixel centres each shape
// covers and merged row band by row band into one QRegion.
#include <algorithm>
#include <cmath>
#include <random>

#include "platform/bitmap.h"
#include "proc/transition_routines.h"

namespace Kxxtratransitions {

namespace {

std::mt19937& Generator()
{
    static std::mt19937 gen(0x4B58u);
    return gen;
}

__extension__ using i128 = __int128;

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

}  // namespace

int64_t MulDiv(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return -1;
    const i128 p = i128(a) * b;
    const bool negative = (p < 0) != (c < 0);
    const i128 ap = p < 0 ? -p : p, ac = c < 0 ? -i128(c) : i128(c);
    const i128 q = (2 * ap + ac) / (2 * ac);
    const i128 r = negative ? -q : q;
    return int64_t(std::clamp<i128>(r, INT64_MIN, INT64_MAX));
}

int Random(int c)
{
    if (c <= 0)
        return 0;
    return int((uint64_t(Generator()()) * uint64_t(c)) >> 32);
}

void RandSeed(uint32_t Seed) { Generator().seed(Seed); }

TTransitionExtents CalcTransitionExtents(const TRect& R, int Step, int P)
{
    TTransitionExtents e;
    e.W = int64_t(R.Right) - R.Left;
    e.H = int64_t(R.Bottom) - R.Top;
    if (e.W >= e.H) {
        e.dx = MulDiv(e.W, P, 100);
        e.dy = MulDiv(e.dx, e.H, e.W);
    } else {
        e.dy = MulDiv(e.H, P, 100);
        e.dx = MulDiv(e.dy, e.W, e.H);
    }
    e.u = MulDiv(std::max(e.W, e.H), Step, 90);
    return e;
}

void MirrorCopyRect(TCanvas* Canvas, const TRect& Dest, TBitmap* Bitmap, const TRect& Src, bool MirrorH,
                    bool MirrorV)
{
    if (!Canvas || !Bitmap || Bitmap->Empty())
        return;
    const TRect s = IntersectRect(Src, Rect(0, 0, Bitmap->GetWidth(), Bitmap->GetHeight()));
    TRect d = Dest;
    if (MirrorH) {
        d.Left = Clamp32(int64_t(Dest.Right) + 1);
        d.Right = Clamp32(int64_t(Dest.Left) - 1);
    }
    if (MirrorV) {
        d.Top = Clamp32(int64_t(Dest.Bottom) + 1);
        d.Bottom = Clamp32(int64_t(Dest.Top) - 1);
    }
    Canvas->SetStretchMode(smHalftone);
    Canvas->StretchBlt(d, TRasterRef::FromBitmap(Bitmap), s);
}

void RotatePoints(TPoint* Points, int Count, int XCenter, int YCenter, long double Angle)
{
    const long double c = std::cos(Angle), s = std::sin(Angle);
    for (int i = 0; i < Count; ++i) {
        const long double dx = (long double)Points[i].X - XCenter, dy = (long double)Points[i].Y - YCenter;
        Points[i].X = Clamp32(std::llrint(dx * c - dy * s) + XCenter);
        Points[i].Y = Clamp32(std::llrint(dx * s + dy * c) + YCenter);
    }
}

// ---------------------------------------------------------------------------------------
// regions

void TRegionBuilder::AddRect(int64_t X1, int64_t Y1, int64_t X2, int64_t Y2)
{
    if (X2 < X1)
        std::swap(X1, X2);
    if (Y2 < Y1)
        std::swap(Y1, Y2);
    X1 = std::max<int64_t>(X1, FClip.Left);
    Y1 = std::max<int64_t>(Y1, FClip.Top);
    X2 = std::min<int64_t>(X2, FClip.Right);
    Y2 = std::min<int64_t>(Y2, FClip.Bottom);
    if (X2 > X1 && Y2 > Y1)
        FBoxes.push_back({int32_t(X1), int32_t(Y1), int32_t(X2), int32_t(Y2)});
}

// Pixels of row Y whose centre x + 0.5 lies in [XFrom, XTo).
void TRegionBuilder::Span(int64_t Y, long double XFrom, long double XTo)
{
    const long double l = std::ceil(XFrom - 0.5L), r = std::ceil(XTo - 0.5L);
    const long double lo = FClip.Left, hi = FClip.Right;
    AddRect(int64_t(std::clamp(l, lo, hi)), Y, int64_t(std::clamp(r, lo, hi)), Y + 1);
}

void TRegionBuilder::AddRoundRect(int64_t X1, int64_t Y1, int64_t X2, int64_t Y2, int64_t EllipseW,
                                  int64_t EllipseH)
{
    if (X2 < X1)
        std::swap(X1, X2);
    if (Y2 < Y1)
        std::swap(Y1, Y2);
    const long double rx = std::min<long double>(std::max<int64_t>(EllipseW, 0), X2 - X1) / 2;
    const long double ry = std::min<long double>(std::max<int64_t>(EllipseH, 0), Y2 - Y1) / 2;
    if (rx <= 0 || ry <= 0) {
        AddRect(X1, Y1, X2, Y2);
        return;
    }
    const int64_t from = std::max<int64_t>(Y1, FClip.Top), to = std::min<int64_t>(Y2, FClip.Bottom);
    for (int64_t y = from; y < to; ++y) {
        const long double cy = (long double)y + 0.5L;
        long double t = 0;
        if (cy < Y1 + ry)
            t = (Y1 + ry - cy) / ry;
        else if (cy > Y2 - ry)
            t = (cy - (Y2 - ry)) / ry;
        if (t >= 1)
            continue;
        const long double hw = rx * std::sqrt(1 - t * t);
        Span(y, X1 + rx - hw, X2 - rx + hw);
    }
}

void TRegionBuilder::AddPolygon(const TPoint* Points, int Count, bool Winding)
{
    if (!Points || Count < 3)
        return;
    int64_t top = INT64_MAX, bottom = INT64_MIN;
    for (int i = 0; i < Count; ++i) {
        top = std::min<int64_t>(top, Points[i].Y);
        bottom = std::max<int64_t>(bottom, Points[i].Y);
    }
    top = std::max<int64_t>(top, FClip.Top);
    bottom = std::min<int64_t>(bottom, FClip.Bottom);
    struct TCrossing {
        double X;
        int Dir;
    };
    std::vector<TCrossing> xs;
    for (int64_t y = top; y < bottom; ++y) {
        const double cy = double(y) + 0.5;
        xs.clear();
        for (int i = 0; i < Count; ++i) {
            const TPoint& a = Points[i];
            const TPoint& b = Points[(i + 1) % Count];
            const double ay = a.Y, by = b.Y;
            if ((ay <= cy) == (by <= cy))
                continue;
            const double ax = a.X, bx = b.X;
            xs.push_back({ax + (cy - ay) * (bx - ax) / (by - ay), by > ay ? 1 : -1});
        }
        std::sort(xs.begin(), xs.end(), [](const TCrossing& p, const TCrossing& q) { return p.X < q.X; });
        int w = 0;
        double start = 0;
        for (const TCrossing& c : xs) {
            const bool wasInside = Winding ? w != 0 : (w & 1) != 0;
            w += Winding ? c.Dir : 1;
            const bool inside = Winding ? w != 0 : (w & 1) != 0;
            if (!wasInside && inside)
                start = c.X;
            else if (wasInside && !inside)
                Span(y, start, c.X);
        }
    }
}

QRegion TRegionBuilder::Build() const
{
    QRegion region;
    if (FBoxes.empty())
        return region;
    std::vector<TBox> boxes = FBoxes;
    std::sort(boxes.begin(), boxes.end(), [](const TBox& a, const TBox& b) { return a.T < b.T; });
    std::vector<int32_t> ys;
    ys.reserve(boxes.size() * 2);
    for (const TBox& b : boxes) {
        ys.push_back(b.T);
        ys.push_back(b.B);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    // One band between each pair of edges; a band with the same spans as the one above
    // it only makes that one taller.
    std::vector<QRect> rects;
    std::vector<const TBox*> active;
    std::vector<std::pair<int32_t, int32_t>> spans, previous;
    size_t firstOfPrevious = 0, next = 0;
    int32_t previousBottom = INT32_MIN;
    for (size_t k = 0; k + 1 < ys.size(); ++k) {
        const int32_t y0 = ys[k], y1 = ys[k + 1];
        std::erase_if(active, [y0](const TBox* b) { return b->B <= y0; });
        while (next < boxes.size() && boxes[next].T <= y0)
            active.push_back(&boxes[next++]);
        spans.clear();
        for (const TBox* b : active)
            spans.emplace_back(b->L, b->R);
        std::sort(spans.begin(), spans.end());
        size_t n = 0;
        for (const auto& s : spans) {
            if (n > 0 && s.first <= spans[n - 1].second)
                spans[n - 1].second = std::max(spans[n - 1].second, s.second);
            else
                spans[n++] = s;
        }
        spans.resize(n);
        if (spans.empty()) {
            previous.clear();
            continue;
        }
        if (previousBottom == y0 && spans == previous) {
            for (size_t i = firstOfPrevious; i < rects.size(); ++i)
                rects[i].setBottom(y1 - 1);
        } else {
            firstOfPrevious = rects.size();
            for (const auto& s : spans)
                rects.emplace_back(s.first, y0, s.second - s.first, y1 - y0);
            previous = spans;
        }
        previousBottom = y1;
    }
    if (!rects.empty())
        region.setRects(rects.data(), int(rects.size()));
    return region;
}

namespace {

TRect PointsBounds(const TPoint* Points, int Count)
{
    TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int i = 0; i < Count; ++i) {
        r.Left = std::min(r.Left, Points[i].X);
        r.Top = std::min(r.Top, Points[i].Y);
        r.Right = std::max(r.Right, Points[i].X);
        r.Bottom = std::max(r.Bottom, Points[i].Y);
    }
    return r;
}

}  // namespace

QRegion CreateTriangleRegion(int x1, int y1, int x2, int y2, int x3, int y3)
{
    const TPoint p[3] = {{x1, y1}, {x2, y2}, {x3, y3}};
    TRegionBuilder b(PointsBounds(p, 3));
    b.AddPolygon(p, 3, true);
    return b.Build();
}

std::vector<TPoint> PiePoints(int XCenter, int YCenter, int Radius, long double StartAngle, long double EndAngle,
                              int Count)
{
    std::vector<TPoint> p;
    if (Count < 1)
        return p;
    p.reserve(size_t(Count) + 1);
    p.push_back({XCenter, YCenter});
    for (int k = 0; k < Count; ++k) {
        const long double a = StartAngle + k * (EndAngle - StartAngle) / Count;
        p.push_back({Clamp32(XCenter + std::llrint(Radius * std::cos(a))),
                     Clamp32(YCenter + std::llrint(Radius * std::sin(a)))});
    }
    return p;
}

QRegion CreatePieRegion(int XCenter, int YCenter, int Radius, long double StartAngle, long double EndAngle,
                        int Count)
{
    const std::vector<TPoint> p = PiePoints(XCenter, YCenter, Radius, StartAngle, EndAngle, Count);
    if (p.size() < 3)
        return QRegion();
    TRegionBuilder b(PointsBounds(p.data(), int(p.size())));
    b.AddPolygon(p.data(), int(p.size()), true);
    return b.Build();
}

void AddBars(TRegionBuilder& B, int64_t ExtX, int64_t ExtY, int64_t W, int64_t H, int64_t Snap, int KindX,
             int KindY)
{
    if (KindX >= 1 && KindX <= 5) {
        if (ExtX <= W) {
            const int64_t a = ExtX + Snap > W ? W : ExtX;
            for (int64_t i = 0; i < H + 5; i += 10) {
                if (KindX == 1 || KindX == 5)
                    B.AddRect(W - a, i, W, i + 5);
                else if (KindX == 2 || KindX == 4)
                    B.AddRect(0, i, a, i + 5);
                else {
                    B.AddRect(0, i + 5, a, i + 10);
                    B.AddRect(W - a, i, W, i + 5);
                }
            }
        } else {
            for (int64_t i = 5; i < H + 5; i += 10) {
                B.AddRect(0, i - 5, W, i);
                if (KindX == 1 || KindX == 4)
                    B.AddRect(2 * W - ExtX, i, W, i + 5);
                else if (KindX == 2 || KindX == 5)
                    B.AddRect(0, i, ExtX - W, i + 5);
            }
        }
    }
    if (KindY >= 1 && KindY <= 5) {
        if (ExtY <= H) {
            const int64_t b = ExtY + Snap > H ? H : ExtY;
            for (int64_t j = 0; j < W + 5; j += 10) {
                if (KindY == 1 || KindY == 5)
                    B.AddRect(j, H - b, j + 5, H);
                else if (KindY == 2 || KindY == 4)
                    B.AddRect(j, 0, j + 5, b);
                else {
                    B.AddRect(j, H - b, j + 5, H);
                    B.AddRect(j + 5, 0, j + 10, b);
                }
            }
        } else {
            for (int64_t j = 5; j < W + 5; j += 10) {
                B.AddRect(j - 5, 0, j, H);
                if (KindY == 1 || KindY == 4)
                    B.AddRect(j, 2 * H - ExtY, j + 5, H);
                else if (KindY == 2 || KindY == 5)
                    B.AddRect(j, 0, j + 5, ExtY - H);
            }
        }
    }
}

QRegion CreateBarsRegion(int ExtX, int ExtY, int W, int H, int Snap, int KindX, int KindY)
{
    TRegionBuilder b(Rect(0, 0, std::max(W, 0), std::max(H, 0)));
    AddBars(b, ExtX, ExtY, W, H, Snap, KindX, KindY);
    return b.Build();
}

void AddShreds(TRegionBuilder& B, int64_t ExtX, int64_t ExtY, int64_t W, int64_t H, int KindX, int KindY)
{
    // Two fresh draws, the first one first.
    auto jitter = [](int64_t c) {
        const int64_t first = Random(int(c));
        return first - Random(int(c));
    };
    if (KindX != 0 && H > 0) {
        const int64_t c = ExtX < W ? W / 7 : 0;
        for (int64_t y = 0; y < H; y += 5) {
            const int64_t bottom = y + 5 + H % 5;
            switch (KindX) {
            case 1: B.AddRect(W - ExtX + jitter(c), y, W, bottom); break;
            case 2: B.AddRect(0, y, ExtX + jitter(c), bottom); break;
            case 3:
                B.AddRect((W - ExtX + jitter(c)) / 2, y, W / 2, bottom);
                B.AddRect(W / 2, y, (W + ExtX + jitter(c)) / 2, bottom);
                break;
            case 4:
                B.AddRect(W - (ExtX + jitter(c)) / 2, y, W, bottom);
                B.AddRect(0, y, (ExtX + jitter(c)) / 2, bottom);
                break;
            default: break;
            }
        }
    }
    if (KindY != 0 && W > 0) {
        const int64_t c = ExtY < H ? H / 7 : 0;
        for (int64_t x = 0; x < W; x += 5) {
            const int64_t right = x + 5 + W % 5;
            switch (KindY) {
            case 1: B.AddRect(x, H - ExtY + jitter(c), right, H); break;
            case 2: B.AddRect(x, 0, right, ExtY + jitter(c)); break;
            case 3:
                B.AddRect(x, (H - ExtY + jitter(c)) / 2, right, H / 2);
                B.AddRect(x, H / 2, right, (H + ExtY + jitter(c)) / 2);
                break;
            case 4:
                B.AddRect(x, H - (ExtY + jitter(c)) / 2, right, H);
                B.AddRect(x, 0, right, (ExtY + jitter(c)) / 2);
                break;
            default: break;
            }
        }
    }
}

QRegion CreateShredsRegion(int ExtX, int ExtY, int W, int H, int KindX, int KindY)
{
    TRegionBuilder b(Rect(0, 0, std::max(W, 0), std::max(H, 0)));
    AddShreds(b, ExtX, ExtY, W, H, KindX, KindY);
    return b.Build();
}

void AddSpeckles(TRegionBuilder& B, int64_t ExtX, int64_t ExtY, int64_t W, int64_t H, int KindX, int KindY)
{
    // A cell k places ahead of the front: kept when Random(k) <= 1 in the first three
    // quarters of the zone, when Random(k) = 0 beyond.
    auto keep = [](int64_t k, int64_t t) { return Random(int(k)) <= (k <= t ? 1 : 0); };
    if (KindX != 0) {
        const int64_t e = ExtX < W ? W / 10 : 0;
        const int64_t f = std::max<int64_t>(e / 20, 2), n = e / f, t = (3 * e / f) / 4;
        for (int64_t y = 0; y < H; y += f / 2) {
            if (KindX == 1) {
                B.AddRect(W - ExtX, y, W, y + f);
                for (int64_t k = n; k >= 1; --k)
                    if (keep(k, t))
                        B.AddRect(W - ExtX - f * k, y, W - ExtX - f * k + f, y + f);
            } else {
                B.AddRect(0, y, ExtX, y + f);
                for (int64_t k = n; k >= 1; --k)
                    if (keep(k, t))
                        B.AddRect(ExtX + f * k - f, y, ExtX + f * k, y + f);
            }
        }
    }
    if (KindY != 0) {
        const int64_t e = ExtY < H ? H / 10 : 0;
        const int64_t f = std::max<int64_t>(e / 20, 2), n = e / f, t = (3 * e / f) / 4;
        for (int64_t x = 0; x < W; x += f / 2) {
            if (KindY == 1) {
                B.AddRect(x, H - ExtY, x + f, H);
                for (int64_t k = n; k >= 1; --k)
                    if (keep(k, t))
                        B.AddRect(x, H - ExtY - f * k, x + f, H - ExtY - f * k + f);
            } else {
                B.AddRect(x, 0, x + f, ExtY);
                for (int64_t k = n; k >= 1; --k)
                    if (keep(k, t))
                        B.AddRect(x, ExtY + f * k - f, x + f, ExtY + f * k);
            }
        }
    }
}

QRegion CreateSpecklesRegion(int ExtX, int ExtY, int W, int H, int KindX, int KindY)
{
    TRegionBuilder b(Rect(0, 0, std::max(W, 0), std::max(H, 0)));
    AddSpeckles(b, ExtX, ExtY, W, H, KindX, KindY);
    return b.Build();
}

}  // namespace Kxxtratransitions
