// TKestrixVect: computing with polyline points (box, length, area, centroid), outlines
// traced around a region and straightened or thinned, rotation of objects, and an image
// object cut out of the selection.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/kxfuncs.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "proc/geometry.h"
#include "proc/kestrixproc.h"
#include "proc/magicwand.h"
#include "view/kestrixvect.h"
#include "view/kestrixview_internal.h"

using Kestrixview::Detail::RoundI;
using Kestrixview::Detail::TruncI;

namespace {

struct TDPt {
    double X, Y;
};

// The stored points mapped into the object's rectangle, as reals.
std::vector<TDPt> MappedPoints(const TKXVObject& o, double zx, double zy)
{
    std::vector<TDPt> r;
    r.reserve(o.PolyPoints.size());
    for (const TPoint& p : o.PolyPoints)
        r.push_back({(double(p.X) - o.PolyRefBox[0]) * zx + o.x1, (double(p.Y) - o.PolyRefBox[1]) * zy + o.y1});
    return r;
}

// A polyline's points where the view draws them, with its own stretch factors.
std::vector<TDPt> MappedPoints(const TKestrixVect& v, const TKXVObject& o)
{
    double zx, zy;
    v.CalcZxZyPolyline(&o, zx, zy);
    return MappedPoints(o, zx, zy);
}

std::vector<TPoint> RoundedPoints(const std::vector<TDPt>& Points)
{
    std::vector<TPoint> r;
    r.reserve(Points.size());
    for (const TDPt& p : Points)
        r.push_back({RoundI(p.X), RoundI(p.Y)});
    return r;
}

double Sq(double v) { return v * v; }

// Squared distance of P to the segment A-B (to the nearer end outside it).
double SegDist2(TDPt P, TDPt A, TDPt B)
{
    const double dx = B.X - A.X, dy = B.Y - A.Y;
    const double l2 = dx * dx + dy * dy;
    if (l2 == 0)
        return Sq(P.X - A.X) + Sq(P.Y - A.Y);
    const double t = ((P.X - A.X) * dx + (P.Y - A.Y) * dy) / l2;
    if (t < 0)
        return Sq(P.X - A.X) + Sq(P.Y - A.Y);
    if (t > 1)
        return Sq(P.X - B.X) + Sq(P.Y - B.Y);
    return Sq(P.X - (A.X + t * dx)) + Sq(P.Y - (A.Y + t * dy));
}

double Cross(TDPt O, TDPt A, TDPt B) { return (A.X - O.X) * (B.Y - O.Y) - (A.Y - O.Y) * (B.X - O.X); }

// Squared distance between the segments A-B and C-D (0 when they cross).
double SegSegDist2(TDPt A, TDPt B, TDPt C, TDPt D)
{
    const double d1 = Cross(C, D, A), d2 = Cross(C, D, B), d3 = Cross(A, B, C), d4 = Cross(A, B, D);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return 0;
    return std::min(std::min(SegDist2(A, C, D), SegDist2(B, C, D)), std::min(SegDist2(C, A, B), SegDist2(D, A, B)));
}

// Douglas-Peucker between a and b over Pts, marking the points kept.
void DouglasPeucker(const std::vector<TDPt>& Pts, std::vector<char>& Keep, size_t a, size_t b, double T2)
{
    // An explicit stack: deep recursion on long outlines would overflow.
    std::vector<std::pair<size_t, size_t>> spans{{a, b}};
    while (!spans.empty()) {
        const auto [s, e] = spans.back();
        spans.pop_back();
        if (e <= s + 1)
            continue;
        double best = -1;
        size_t at = s;
        for (size_t i = s + 1; i < e; ++i) {
            const double d = SegDist2(Pts[i], Pts[s], Pts[e]);
            if (d > best) {
                best = d;
                at = i;
            }
        }
        if (best > T2) {
            Keep[at] = 1;
            spans.push_back({at, e});
            spans.push_back({s, at});
        }
    }
}

std::vector<TPoint> SimplifyOnce(const std::vector<TPoint>& In, double T)
{
    if (In.size() < 3)
        return In;
    const double T2 = T * T;
    std::vector<TDPt> kept;
    kept.push_back({double(In[0].X), double(In[0].Y)});
    bool lastKept = false;
    for (size_t i = 1; i < In.size(); ++i) {
        const TDPt p{double(In[i].X), double(In[i].Y)};
        lastKept = Sq(p.X - kept.back().X) + Sq(p.Y - kept.back().Y) >= T2;
        if (lastKept)
            kept.push_back(p);
    }
    if (!lastKept)
        kept.push_back({double(In.back().X), double(In.back().Y)});
    std::vector<char> keep(kept.size(), 0);
    keep.front() = keep.back() = 1;
    DouglasPeucker(kept, keep, 0, kept.size() - 1, T2);
    std::vector<TPoint> out;
    for (size_t i = 0; i < kept.size(); ++i)
        if (keep[i])
            out.push_back({RoundI(kept[i].X), RoundI(kept[i].Y)});
    return out;
}

// The outline's lattice points: axis-parallel edges are cut into unit steps.
std::vector<TDPt> UnitSteps(const std::vector<TPoint>& P)
{
    std::vector<TDPt> r;
    const size_t n = P.size();
    for (size_t i = 0; i < n; ++i) {
        const TPoint a = P[i], b = P[(i + 1) % n];
        r.push_back({double(a.X), double(a.Y)});
        const int64_t dx = int64_t(b.X) - a.X, dy = int64_t(b.Y) - a.Y;
        if ((dx == 0) != (dy == 0)) {
            const int64_t len = std::max(std::llabs(dx), std::llabs(dy));
            for (int64_t k = 1; k < len; ++k)
                r.push_back({double(a.X) + double((dx > 0) - (dx < 0)) * double(k),
                             double(a.Y) + double((dy > 0) - (dy < 0)) * double(k)});
        }
    }
    // An outline closed by its points repeats its start at the end.
    if (r.size() > 1 && r.front().X == r.back().X && r.front().Y == r.back().Y)
        r.pop_back();
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Box and measures

void TKestrixVect::RecalcPolylineBox(TKXVObject* o)
{
    if (!o || o->PolyPoints.empty())
        return;
    double zx = 1, zy = 1;
    CalcZxZyPolyline(o, zx, zy);
    int64_t x1 = INT64_MAX, y1 = INT64_MAX, x2 = INT64_MIN, y2 = INT64_MIN;
    for (TPoint& p : o->PolyPoints) {
        p.X = Kestrixproc::ClampInt(int64_t(RoundI((double(p.X) - o->PolyRefBox[0]) * zx)) + o->x1);
        p.Y = Kestrixproc::ClampInt(int64_t(RoundI((double(p.Y) - o->PolyRefBox[1]) * zy)) + o->y1);
        x1 = std::min<int64_t>(x1, p.X);
        y1 = std::min<int64_t>(y1, p.Y);
        x2 = std::max<int64_t>(x2, p.X);
        y2 = std::max<int64_t>(y2, p.Y);
    }
    o->x1 = o->PolyRefBox[0] = Kestrixproc::ClampInt(x1);
    o->y1 = o->PolyRefBox[1] = Kestrixproc::ClampInt(y1);
    o->x2 = o->PolyRefBox[2] = Kestrixproc::ClampInt(x2);
    o->y2 = o->PolyRefBox[3] = Kestrixproc::ClampInt(y2);
}

double TKestrixVect::GetPolylineLen(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || o->Kind != kxkPOLYLINE)
        return 0;
    const std::vector<TDPt> p = MappedPoints(*this, *o);
    double len = 0;
    for (size_t i = 1; i < p.size(); ++i)
        len += std::sqrt(Sq(std::fabs(p[i].X - p[i - 1].X) * GetCoefX()) + Sq(std::fabs(p[i].Y - p[i - 1].Y) * GetCoefY()));
    return len;
}

double TKestrixVect::GetPolylineArea(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || o->Kind != kxkPOLYLINE)
        return 0;
    const std::vector<TDPt> p = MappedPoints(*this, *o);
    double s = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const TDPt a = p[i], b = p[(i + 1) % p.size()];
        s += (a.X - b.X) * (a.Y + b.Y) * GetCoefX() * GetCoefY();
    }
    return std::fabs(s / 2);
}

TPoint TKestrixVect::GetPolylineCentroid(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || o->Kind != kxkPOLYLINE || o->PolyPoints.empty())
        return TPoint{0, 0};
    // In pixels whatever the measurement unit.
    const std::vector<TDPt> p = MappedPoints(*this, *o);
    double A = 0, Sx = 0, Sy = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const TDPt j = p[(i + p.size() - 1) % p.size()], c = p[i];
        const double e = j.X * c.Y - c.X * j.Y;
        A += e;
        Sx += e * (j.X + c.X);
        Sy += e * (j.Y + c.Y);
    }
    if (A == 0)
        return TPoint{0, 0};
    return TPoint{TruncI(Sx / (3 * A)), TruncI(Sy / (3 * A))};
}

// ---------------------------------------------------------------------------------------
// Outlines

int TKestrixVect::CreatePolygonFromEdge(int X, int Y, bool MaxFilter, int Tolerance)
{
    if (!GetKXBitmap())
        return -1;
    std::vector<TPoint> pts;
    if (!Kestrixproc::KXMagicWandPolygon(GetKXBitmap(), XScr2Bmp(X), YScr2Bmp(Y), MaxFilter, Tolerance, pts) || pts.empty())
        return -1;
    const int h = AddNewObject();
    TKXVObject* o = GetObj(h);
    if (!o)
        return -1;
    o->Kind = kxkPOLYLINE;
    pts.push_back(pts.front());
    o->PolyPoints.clear();
    o->x1 = o->y1 = 1000000;
    o->x2 = o->y2 = -1000000;
    // The closing point repeats the first on purpose, so it is appended without the check
    // for a repeated last point.
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        AddPolyLinePoint(h, pts[i].X, pts[i].Y);
    o->PolyPoints.push_back(pts.back());
    Update();
    return h;
}

bool TKestrixVect::RemovePolygonJaggedEdges(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || o->Kind != kxkPOLYLINE || o->PolyPoints.size() < 3) {
        Update();
        return false;
    }
    const std::vector<TPoint> in = RoundedPoints(MappedPoints(*this, *o));
    const std::vector<TDPt> steps = UnitSteps(in);
    const size_t n = steps.size();
    if (n < 3) {
        Update();
        return false;
    }
    // Runs of steps become straight segments: a run grows while every unit step it passes
    // comes within half a pixel of the segment from the run's start.
    constexpr double kTol2 = 0.25;
    std::vector<TPoint> out;
    size_t s = 0;
    while (s < n) {
        out.push_back({RoundI(steps[s].X), RoundI(steps[s].Y)});
        size_t e = s + 1;
        for (size_t cand = s + 2; cand <= n; ++cand) {
            const TDPt end = steps[cand % n];
            bool ok = true;
            for (size_t k = s; k < cand && ok; ++k)
                ok = SegSegDist2(steps[k], steps[(k + 1) % n], steps[s], end) <= kTol2;
            if (!ok)
                break;
            e = cand;
        }
        s = e;
    }
    if (out.size() <= 2 || out.size() > in.size()) {
        Update();
        return false;
    }
    out.push_back(out.front());
    SetObjPolylinePoints(hobj, out);
    Update();
    return true;
}

void TKestrixVect::SimplifyPolygon(int hobj, int MaxPoints)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || o->Kind != kxkPOLYLINE) {
        Update();
        return;
    }
    // Two end points always stay.
    MaxPoints = std::max(MaxPoints, 2);
    std::vector<TPoint> pts = RoundedPoints(MappedPoints(*this, *o));
    double T = 0.1;
    for (;;) {
        pts = SimplifyOnce(pts, T);
        if (int64_t(pts.size()) <= MaxPoints || pts.size() <= 2)
            break;
        T += 0.1;
    }
    SetObjPolylinePoints(hobj, pts);
    Update();
}

// ---------------------------------------------------------------------------------------
// Rotation

void TKestrixVect::CalcRotateValues(const TKXVObject& Obj, TKXRotateCenter Center, double Angle, int& CenterX,
                                    int& CenterY, double& Cos, double& Sin)
{
    const double a = Angle * std::numbers::pi / 180.0;
    Cos = std::cos(a);
    Sin = std::sin(a);
    if (Center == kxrObject) {
        CenterX = Kestrixproc::ClampInt((int64_t(Obj.x1) + Obj.x2) / 2);
        CenterY = Kestrixproc::ClampInt((int64_t(Obj.y1) + Obj.y2) / 2);
        return;
    }
    const int W = GetKXBitmap() ? GetKXBitmap()->GetWidth() : 0, H = GetKXBitmap() ? GetKXBitmap()->GetHeight() : 0;
    switch (TruncI(Angle)) {
    case 90:
        CenterX = CenterY = W / 2;
        break;
    case 270:
        CenterX = CenterY = H / 2;
        break;
    default:
        // 180, and every other angle: about the image's centre.
        CenterX = W / 2;
        CenterY = H / 2;
        break;
    }
}

void TKestrixVect::RotateObjectEx(TKXVObject& Obj, int CenterX, int CenterY, double Cos, double Sin, double Angle)
{
    auto turn = [&](int32_t& x, int32_t& y) {
        const double dx = double(x) - CenterX, dy = double(y) - CenterY;
        const int64_t nx = int64_t(RoundI(dx * Cos + dy * Sin)) + CenterX;
        const int64_t ny = int64_t(CenterY) + RoundI(-dx * Sin + dy * Cos);
        x = Kestrixproc::ClampInt(nx);
        y = Kestrixproc::ClampInt(ny);
    };
    turn(Obj.x1, Obj.y1);
    turn(Obj.x2, Obj.y2);
    switch (Obj.Kind) {
    case kxkMEMO:
    case kxkBOX:
        if (Obj.x1 > Obj.x2)
            std::swap(Obj.x1, Obj.x2);
        if (Obj.y1 > Obj.y2)
            std::swap(Obj.y1, Obj.y2);
        break;
    case kxkBITMAP:
        if (Obj.BitmapIndex >= 0 && Obj.BitmapIndex < GetBitmapPoolCount()) {
            TKXVBitmap& e = FBitmaps[static_cast<size_t>(Obj.BitmapIndex)];
            if (!e.Bitmap)
                break;
            if (e.RefCount > 1) {
                // A shared image would turn under every other object too: this one gets
                // its own copy first.
                auto own = std::make_unique<TKXBitmap>();
                own->Assign(e.Bitmap.get());
                const int old = Obj.BitmapIndex;
                const int idx = AllocBitmap();
                FBitmaps[static_cast<size_t>(idx)].Bitmap = std::move(own);
                FBitmaps[static_cast<size_t>(idx)].RefCount = 1;
                FreeBitmap(old);
                Obj.BitmapIndex = idx;
            }
            TKestrixProc proc;
            proc.SetKXBitmap(FBitmaps[static_cast<size_t>(Obj.BitmapIndex)].Bitmap.get());
            proc.SetAutoUndo(false);
            proc.Rotate(Angle, true, Kestrixproc::kxrFast, GetBackground());
        }
        break;
    case kxkTEXT:
        if (Obj.Font)
            Obj.Font->lfEscapement = Kestrixproc::ClampInt(int64_t(Obj.Font->lfEscapement) + TruncI(Angle * 10));
        break;
    case kxkPOLYLINE:
        for (TPoint& p : Obj.PolyPoints)
            turn(p.X, p.Y);
        turn(Obj.PolyRefBox[0], Obj.PolyRefBox[1]);
        turn(Obj.PolyRefBox[2], Obj.PolyRefBox[3]);
        break;
    case kxkANGLE:
        for (TPoint& p : Obj.AnglePoints)
            if (p.X != kxAnglePointUnset)
                turn(p.X, p.Y);
        break;
    default:
        break;
    }
}

void TKestrixVect::RotateObject(int hobj, double Angle, TKXRotateCenter Center)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || !std::isfinite(Angle))
        return;
    int cx, cy;
    double c, s;
    CalcRotateValues(*o, Center, Angle, cx, cy, c, s);
    RotateObjectEx(*o, cx, cy, c, s, Angle);
    Update();
}

void TKestrixVect::RotateAllObjects(double Angle, TKXRotateCenter Center)
{
    if (!std::isfinite(Angle))
        return;
    for (int i = 0; i < GetObjCount(); ++i)
        if (TKXVObject* o = GetObj(GetObjFromIndex(i))) {
            int cx, cy;
            double c, s;
            CalcRotateValues(*o, Center, Angle, cx, cy, c, s);
            RotateObjectEx(*o, cx, cy, c, s, Angle);
        }
    Update();
}

// ---------------------------------------------------------------------------------------
// Image object from the selection

int TKestrixVect::CreateImageFromSelectedArea(int Feather, bool Smooth)
{
    TKXBitmap img;
    CopySelectionToKXBitmap(&img);
    const int w = img.GetWidth(), h = img.GetHeight();
    if (w <= 0 || h <= 0)
        return -1;
    const int sx = GetSelX1(), sy = GetSelY1();
    TKXMask* mask = GetSelectionMask();
    TKXBitmap* alpha = img.GetAlphaChannel();
    std::vector<int> a(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    auto at = [&](int x, int y) -> int& { return a[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(x, y) = mask && mask->GetPixel(sx + x, sy + y) != 0 ? 255 : 0;
    if (Feather > 0) {
        // Above 256 the step would be 0 and nothing would ramp: it stays at 1.
        const int step = std::max(1, 256 / Feather);
        auto pass = [&](int count, int len, auto&& px) {
            for (int i = 0; i < count; ++i) {
                for (int dir = 0; dir < 2; ++dir) {
                    int v = 0;
                    for (int k = 0; k < len; ++k) {
                        int& p = px(i, dir == 0 ? k : len - 1 - k);
                        if (v < p) {
                            v = std::min(255, v + step);
                            p = v;
                        } else {
                            v = p;
                        }
                    }
                }
            }
        };
        pass(h, w, [&](int y, int x) -> int& { return at(x, y); });
        pass(w, h, [&](int x, int y) -> int& { return at(x, y); });
    }
    if (Smooth) {
        // In place, row by row; neighbours outside the image count as 0.
        auto get = [&](int x, int y) { return x < 0 || y < 0 || x >= w || y >= h ? 0 : at(x, y); };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (at(x, y) != 0)
                    at(x, y) = (get(x - 1, y) + get(x + 1, y) + get(x, y - 1) + get(x, y + 1)) / 4;
    }
    if (alpha->GetWidth() != w || alpha->GetHeight() != h)
        alpha->Allocate(w, h, kx8g);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = alpha->GetScanLine(y);
        for (int x = 0; x < w; ++x)
            row[x] = static_cast<uint8_t>(at(x, y));
    }
    alpha->Full = false;
    alpha->SyncFull();
    const int hobj = AddNewObject();
    SetObjKind(hobj, kxkBITMAP);
    SetObjBitmap(hobj, &img);
    if (TKXVObject* o = GetObj(hobj)) {
        o->x1 = sx;
        o->y1 = sy;
        o->x2 = GetSelX2();
        o->y2 = GetSelY2();
    }
    Update();
    return hobj;
}
