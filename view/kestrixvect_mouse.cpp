// Mouse interaction of TKestrixVect: inserting objects by press-drag-release, polylines
// and angles click by click, selecting by click and rubber band, moving and resizing with
// the nine grips, editing polyline vertices, measuring, and the order the events fire in.
// Rubber shapes and the rubber band are drawn over the window copy; grips go into the
// back buffer with the objects.
#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "view/kestrixvect.h"
#include "view/kestrixview_internal.h"

using Kestrixview::Detail::RoundI;
using Kestrixview::Detail::TruncI;
using Kxcoreutils::_CastPolySelCC;
using Kxcoreutils::_DistPoint2Seg;

namespace {

// A sampled ellipse outline never takes more points than this, however large it is.
constexpr int64_t kMaxEllipseSamples = 1 << 16;
constexpr TCursor crMove2 = 1786, crMove1 = 1788, crMoveX = 1789, crMoveY = 1787, crMove = 1790,
                  crCroce3Plus = 1791, crCroce3Minus = 1792;

using Kestrixproc::ClampInt;

bool IsLineKind(int k) { return k == kxkLINE || k == kxkRULER || k == kxkLINELABEL; }

// Kinds whose two points are a direction, not a rectangle.
bool KeepsPointOrder(int k) { return IsLineKind(k) || k == kxkPOLYLINE; }

void Normalise(TKXVObject& o)
{
    if (o.x1 > o.x2)
        std::swap(o.x1, o.x2);
    if (o.y1 > o.y2)
        std::swap(o.y1, o.y2);
}

TCursor GripCursorVt(int Grip)
{
    switch (Grip) {
    case 1:
    case 2: return crMove2;
    case 3: return crMove;
    case 4:
    case 5: return crMove1;
    case 6:
    case 7: return crMoveX;
    case 8:
    case 9: return crMoveY;
    default: return crDefault;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// modes

void TKestrixVect::SetMouseInteractVt(TKXMouseInteractVt Value)
{
    CancelInteracts();
    if (Value == FMouseInteractVt)
        return;
    static constexpr TKXMouseInteractVt kOrder[] = {
        miArea,   miLineLen,      miPutLine, miPutLineLabel, miPutBox,      miPutEllipse, miPutBitmap,   miPutText,
        miPutMemo, miObjectSelect, miDragLen, miPutRuler,     miPutPolyLine, miPutAngle,   miEditPolyline};
    TKXMouseInteractVt nv = Value;
    for (TKXMouseInteractVt item : kOrder)
        if ((Value & item) && !(FMouseInteractVt & item)) {
            nv = TKXMouseInteractVt(item | (Value & miUnStampMode));
            break;
        }
    const TKXMouseInteractVt old = FMouseInteractVt;
    FMouseInteractVt = nv;
    const bool measuring = (nv & (miArea | miLineLen)) != 0;
    if (!measuring && GetMouseInteract() != 0)
        TKestrixView::SetMouseInteract(0);
    FLastMeasure = 0;
    HintRestore();
    if (measuring) {
        FHintVisible = true;
        HintShow(GetClientWidth() / 2, GetClientHeight() / 2);
    } else {
        FHintVisible = false;
    }
    if ((old & miEditPolyline) || (nv & miEditPolyline))
        Update();
}

void TKestrixVect::ResetVectGesture()
{
    FBuildingPoly = FBuildingAngle = -1;
    FPolyVertex = FPolySegment = -1;
    FPressOnSelected = false;
    FRubberBand = FPolyRubber = false;
    UpdateOverlay();
}

// ---------------------------------------------------------------------------------------
// hit tests

double TKestrixVect::CalcDistPtObj(const TKXVObject& Obj, int X, int Y)
{
    const TKXVObject& o = Obj;
    auto seg = [&](int64_t ax, int64_t ay, int64_t bx, int64_t by) {
        return _DistPoint2Seg(X, Y, ClampInt(ax), ClampInt(ay), ClampInt(bx), ClampInt(by));
    };
    switch (o.Kind) {
    case kxkLINE:
    case kxkLINELABEL: {
        const double d = seg(o.x1, o.y1, o.x2, o.y2);
        if (o.PenWidth >= 2) {
            const double half = o.PenWidth / 2.0;
            return d < half ? 0 : d - half;
        }
        return d;
    }
    case kxkRULER: return seg(o.x1, o.y1, o.x2, o.y2);
    case kxkELLIPSE:
    case kxkARC: {
        const int64_t a = (int64_t(o.x2) - o.x1) / 2, b = (int64_t(o.y2) - o.y1) / 2;
        const int64_t cx = o.x1 + a, cy = o.y1 + b;
        const bool outline = o.Kind == kxkARC || o.BrushStyle == bsClear;
        const double around = double(std::min(a, b)) * 2 * std::numbers::pi;
        int64_t m = around >= double(kMaxEllipseSamples) * 8 ? kMaxEllipseSamples * 8 : int64_t(std::trunc(around));
        if (outline)
            m /= 8;
        m = std::clamp<int64_t>(m, 2, kMaxEllipseSamples);
        auto pt = [&](int64_t k, int64_t& px, int64_t& py) {
            const double t = 2 * std::numbers::pi * double(k) / double(m);
            px = cx + int64_t(std::trunc(double(a) * std::cos(t)));
            py = cy + int64_t(std::trunc(double(b) * std::sin(t)));
        };
        double best = 1e300;
        int64_t px0, py0;
        pt(0, px0, py0);
        for (int64_t k = 1; k < m; ++k) {
            int64_t px, py;
            pt(k, px, py);
            if (outline) {
                best = std::min(best, seg(px0, py0, px, py));
                px0 = px;
                py0 = py;
            } else {
                best = std::min(best, std::trunc(seg(cx, cy, px, py)));
            }
        }
        return best;
    }
    case kxkPOLYLINE: {
        double zx = 1, zy = 1;
        CalcZxZyPolyline(&o, zx, zy);
        return Kxcoreutils::_DistPoint2Polyline(X, Y, o.PolyPoints, o.GetPolyPointsCount(), o.PolyRefBox[0],
                                                o.PolyRefBox[1], o.x1, o.y1, zx, zy);
    }
    case kxkANGLE: {
        const int n = CountAnglePoints(o.AnglePoints.data(), 2);
        if (n == 0)
            return 1000000;
        if (n == 1)
            return Kxcoreutils::_DistPoint2Point(X, Y, o.AnglePoints[0].X, o.AnglePoints[0].Y);
        double best = 1e300;
        for (int i = 0; i + 1 < n; ++i)
            best = std::min(best, seg(o.AnglePoints[size_t(i)].X, o.AnglePoints[size_t(i)].Y,
                                      o.AnglePoints[size_t(i + 1)].X, o.AnglePoints[size_t(i + 1)].Y));
        return best;
    }
    case kxkBOX:
    case kxkBITMAP:
    case kxkTEXT:
    case kxkMEMO: {
        const int x1 = std::min(o.x1, o.x2), x2 = std::max(o.x1, o.x2);
        const int y1 = std::min(o.y1, o.y2), y2 = std::max(o.y1, o.y2);
        const bool solid = o.Kind != kxkBOX || o.BrushStyle != bsClear;
        if (solid && X >= x1 && X <= x2 && Y >= y1 && Y <= y2)
            return 0;
        return std::min({seg(x1, y1, x2, y1), seg(x2, y1, x2, y2), seg(x2, y2, x1, y2), seg(x1, y2, x1, y1)});
    }
    default: return -1;
    }
}

int TKestrixVect::FindNearObj(int X, int Y, bool SelectableOnly, double& Distance)
{
    int dx, dy, dw, dh, sx, sy, sw, sh;
    GetRenderRectangles(dx, dy, dw, dh, sx, sy, sw, sh);
    const double zx = GetZoomX(), zy = GetZoomY();
    const int vx1 = TruncI(GetViewX() * 100.0 / zx), vy1 = TruncI(GetViewY() * 100.0 / zy);
    const int vx2 = TruncI((double(GetViewX()) + dw) * 100.0 / zx), vy2 = TruncI((double(GetViewY()) + dh) * 100.0 / zy);
    Distance = 2147483647;
    int result = -3;
    for (int i = GetObjCount() - 1; i >= 0; --i) {
        const int h = GetObjFromIndex(i);
        const TKXVObject* o = GetObj(h);
        if (!o || (SelectableOnly && !(o->Style & kxvsSelectable)))
            continue;
        if (!Kxcoreutils::_RectXRect(o->x1, o->y1, o->x2, o->y2, vx1, vy1, vx2, vy2))
            continue;
        const double d = CalcDistPtObj(*o, X, Y);
        // Objects that draw nothing (kind 0) cannot be picked.
        if (d < 0)
            continue;
        if (d < Distance) {
            Distance = d;
            result = h;
        }
    }
    if (ObjPickDistance >= 0 && result != -3 && Distance > ObjPickDistance * 100.0 / zx)
        result = -3;
    return result;
}

int TKestrixVect::FindObjectAt(int X, int Y, double& Distance)
{
    return FindNearObj(XScr2Bmp(X), YScr2Bmp(Y), false, Distance);
}

bool TKestrixVect::InGrip(int GripX, int GripY, int X, int Y) const
{
    const int64_t s = GripSize;
    return X >= GripX - s && X < GripX + s && Y >= GripY - s && Y < GripY + s;
}

int TKestrixVect::FindSelGrip(int X, int Y, int& Grip)
{
    Grip = 0;
    int dx, dy, dw, dh, sx, sy, sw, sh;
    GetRenderRectangles(dx, dy, dw, dh, sx, sy, sw, sh);
    for (int i = 0; i < GetSelObjCount(); ++i) {
        const TKXVObject* o = GetObj(GetSelObjects(i));
        if (!o)
            continue;
        const int c1x = XBmp2Scr(o->x1), c1y = YBmp2Scr(o->y1);
        int c2x = XBmp2Scr(o->x2), c2y = YBmp2Scr(o->y2);
        if (o->Kind == kxkBITMAP && GetZoomObjectsWidth()) {
            // The image's last pixel column and row belong to it.
            if (GetZoomX() != 100)
                c2x = ClampInt(int64_t(XBmp2Scr(ClampInt(int64_t(o->x2) + 1))) - 1);
            if (GetZoomY() != 100)
                c2y = ClampInt(int64_t(YBmp2Scr(ClampInt(int64_t(o->y2) + 1))) - 1);
        }
        if (!Kxcoreutils::_RectXRect(c1x, c1y, c2x, c2y, dx, dy, ClampInt(int64_t(dx) + dw), ClampInt(int64_t(dy) + dh)))
            continue;
        const int mx = ClampInt((int64_t(c1x) + c2x) / 2), my = ClampInt((int64_t(c1y) + c2y) / 2);
        const int nx1 = std::min(c1x, c2x), nx2 = std::max(c1x, c2x), ny1 = std::min(c1y, c2y),
                  ny2 = std::max(c1y, c2y);
        const int cx = ClampInt(nx1 + (int64_t(nx2) - nx1 + 1) / 2), cy = ClampInt(ny1 + (int64_t(ny2) - ny1 + 1) / 2);
        int g = 0;
        if (InGrip(c1x, c1y, X, Y)) {
            g = 1;
        } else if (InGrip(c2x, c2y, X, Y)) {
            g = 2;
        } else if (ObjCenterGrip) {
            if (InGrip(cx, cy, X, Y))
                g = 3;
        } else {
            const double d = CalcDistPtObj(*o, XScr2Bmp(X), YScr2Bmp(Y));
            if ((d >= 0 && d < 1) || InGrip(cx, cy, X, Y))
                g = 3;
        }
        if (!IsLineKind(o->Kind)) {
            if (InGrip(c2x, c1y, X, Y))
                g = 4;
            if (InGrip(c1x, c2y, X, Y))
                g = 5;
            if (InGrip(c1x, my, X, Y))
                g = 6;
            if (InGrip(c2x, my, X, Y))
                g = 7;
            if (InGrip(mx, c1y, X, Y))
                g = 8;
            if (InGrip(mx, c2y, X, Y))
                g = 9;
        }
        if (g != 0 && (o->Kind == kxkANGLE || !(o->Style & kxvsSizeable)))
            g = 3;
        if (g != 0) {
            Grip = g;
            return i;
        }
    }
    return -4;
}

int TKestrixVect::FindPolylinePoint(int X, int Y)
{
    if (GetSelObjCount() != 1)
        return -1;
    const TKXVObject* o = GetObj(GetSelObjects(0));
    if (!o || o->Kind != kxkPOLYLINE)
        return -1;
    for (size_t i = 0; i < o->DrawnPoints.size(); ++i) {
        const TPoint p = o->DrawnPoints[i];
        if (int64_t(X) >= int64_t(p.X) - 3 && int64_t(X) <= int64_t(p.X) + 3 && int64_t(Y) >= int64_t(p.Y) - 3 &&
            int64_t(Y) <= int64_t(p.Y) + 3)
            return static_cast<int>(i);
    }
    return -1;
}

int TKestrixVect::FindPolylineIntraPoint(int X, int Y)
{
    if (GetSelObjCount() != 1)
        return -1;
    const TKXVObject* o = GetObj(GetSelObjects(0));
    if (!o || o->Kind != kxkPOLYLINE)
        return -1;
    const auto& d = o->DrawnPoints;
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (_DistPoint2Seg(X, Y, d[i].X, d[i].Y, d[i + 1].X, d[i + 1].Y) < 1.5)
            return static_cast<int>(i);
    if (o->PolylineClosed && d.size() >= 2 &&
        _DistPoint2Seg(X, Y, d.back().X, d.back().Y, d.front().X, d.front().Y) < 1.5)
        return static_cast<int>(d.size()) - 1;
    return -1;
}

// ---------------------------------------------------------------------------------------
// selection and editing operations

void TKestrixVect::MouseSelect(TShiftState Shift, int X, int Y, bool OnPress)
{
    double d = 0;
    const int h = FindNearObj(XScr2Bmp(X), YScr2Bmp(Y), true, d);
    if (h == -3) {
        if (!(Shift & ssShift))
            UnSelAllObjects();
        return;
    }
    const bool selected = IsSelObject(h);
    if (selected && SelectOnMouseDown && OnPress) {
        // The press may start a move; the release decides.
        FPressOnSelected = true;
        return;
    }
    if (!selected) {
        if (!(Shift & ssShift))
            UnSelAllObjects();
        AddSelObjectEx(h);
    } else if (Shift & ssShift) {
        UnSelObject(h);
    } else {
        UnSelAllObjects();
        AddSelObjectEx(h);
    }
    Update();  // the grips
}

void TKestrixVect::SelInRect(int hobj, int X1, int Y1, int X2, int Y2)
{
    if (hobj == kxhAll) {
        for (int i = 0; i < GetObjCount(); ++i)
            SelInRect(GetObjFromIndex(i), X1, Y1, X2, Y2);
        return;
    }
    const TKXVObject* o = GetObj(hobj);
    if (!o || hobj < 0)
        return;
    TKXVObject r;
    r.x1 = o->x1;
    r.y1 = o->y1;
    r.x2 = o->x2;
    r.y2 = o->y2;
    if (KeepsPointOrder(o->Kind) || o->Kind == kxkANGLE)
        Normalise(r);
    if (X1 <= r.x1 && r.x2 <= X2 && Y1 <= r.y1 && r.y2 <= Y2 && !IsSelObject(hobj))
        AddSelObjectNS(hobj);
}

void TKestrixVect::TraslateObject(int hobj, int dx, int dy)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->x1 = ClampInt(int64_t(o->x1) + dx);
    o->x2 = ClampInt(int64_t(o->x2) + dx);
    o->y1 = ClampInt(int64_t(o->y1) + dy);
    o->y2 = ClampInt(int64_t(o->y2) + dy);
    if (o->Kind == kxkANGLE)
        for (TPoint& p : o->AnglePoints)
            if (p.X != kxAnglePointUnset) {
                p.X = ClampInt(int64_t(p.X) + dx);
                p.Y = ClampInt(int64_t(p.Y) + dy);
            }
}

void TKestrixVect::ChangeObjectCoor(int hobj, int dX1, int dY1, int dX2, int dY2, bool KeepAspect, int Grip)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->x1 = ClampInt(int64_t(o->x1) + dX1);
    o->y1 = ClampInt(int64_t(o->y1) + dY1);
    o->x2 = ClampInt(int64_t(o->x2) + dX2);
    o->y2 = ClampInt(int64_t(o->y2) + dY2);
    if (!KeepAspect)
        return;
    // The height follows the width in the proportions the object had when the drag began.
    // Both factors may span the whole int range: the product is taken in long double.
    const long double W = (long double)(int64_t(o->x2) - o->x1) * (long double)(int64_t(o->DownRect[3]) - o->DownRect[1]);
    const int64_t D = int64_t(o->DownRect[2]) - o->DownRect[0];
    if (W == 0 || D == 0)
        return;
    const double q = double(W / (long double)D);
    if (Grip == 1 || Grip == 4)
        o->y1 = RoundI(o->y2 - q);
    else if (Grip == 2 || Grip == 5)
        o->y2 = RoundI(o->y1 + q);
}

// ---------------------------------------------------------------------------------------
// feedback drawing

void TKestrixVect::DrawGrip(TCanvas* Canvas, int X, int Y, int Shape)
{
    if (!Canvas)
        return;
    TCanvasToolsGuard tools(Canvas);
    Canvas->SetPen(GetGripPen());
    Canvas->SetBrush(GetGripBrush());
    const int s = GripSize;
    if (Shape == 0) {
        Canvas->Rectangle(ClampInt(int64_t(X) - s), ClampInt(int64_t(Y) - s), ClampInt(int64_t(X) + s), ClampInt(int64_t(Y) + s));
    } else {
        Canvas->GetPen()->SetWidth(1);
        const TPoint pts[4] = {{X, ClampInt(int64_t(Y) - s)}, {ClampInt(int64_t(X) + s), Y}, {X, ClampInt(int64_t(Y) + s)},
                               {ClampInt(int64_t(X) - s), Y}};
        Canvas->Polygon(pts, 4);
    }
}

void TKestrixVect::DrawObjectGrips(TCanvas* Canvas, const TKXVObject& Obj)
{
    if (!Canvas)
        return;
    int dx, dy, dw, dh, sx, sy, sw, sh;
    GetRenderRectangles(dx, dy, dw, dh, sx, sy, sw, sh);
    const int c1x = XBmp2Scr(Obj.x1), c1y = YBmp2Scr(Obj.y1), c2x = XBmp2Scr(Obj.x2), c2y = YBmp2Scr(Obj.y2);
    if (!Kxcoreutils::_RectXRect(c1x, c1y, c2x, c2y, dx, dy, ClampInt(int64_t(dx) + dw), ClampInt(int64_t(dy) + dh)))
        return;
    if (Obj.Kind == kxkANGLE) {
        for (const TPoint& p : Obj.AnglePoints)
            if (p.X != kxAnglePointUnset)
                DrawGrip(Canvas, XBmp2Scr(p.X), YBmp2Scr(p.Y), 0);
    } else {
        DrawGrip(Canvas, c1x, c1y, 0);
        DrawGrip(Canvas, c2x, c2y, 0);
        if (!IsLineKind(Obj.Kind)) {
            const int mx = ClampInt((int64_t(c1x) + c2x) / 2), my = ClampInt((int64_t(c1y) + c2y) / 2);
            DrawGrip(Canvas, c2x, c1y, 0);
            DrawGrip(Canvas, c1x, c2y, 0);
            DrawGrip(Canvas, c1x, my, 0);
            DrawGrip(Canvas, c2x, my, 0);
            DrawGrip(Canvas, mx, c1y, 0);
            DrawGrip(Canvas, mx, c2y, 0);
        }
    }
    if (ObjCenterGrip) {
        const int nx1 = std::min(c1x, c2x), nx2 = std::max(c1x, c2x), ny1 = std::min(c1y, c2y),
                  ny2 = std::max(c1y, c2y);
        DrawGrip(Canvas, ClampInt(nx1 + (int64_t(nx2) - nx1 + 1) / 2), ClampInt(ny1 + (int64_t(ny2) - ny1 + 1) / 2), 1);
    }
}

void TKestrixVect::DrawSelGrips(TCanvas* Canvas)
{
    for (int i = 0; i < GetSelObjCount(); ++i)
        if (const TKXVObject* o = GetObj(GetSelObjects(i)))
            DrawObjectGrips(Canvas, *o);
}

void TKestrixVect::DrawPolylinePoints(TCanvas* Canvas)
{
    if (!Canvas || GetSelObjCount() != 1)
        return;
    const TKXVObject* o = GetObj(GetSelObjects(0));
    if (!o || o->Kind != kxkPOLYLINE)
        return;
    TCanvasToolsGuard tools(Canvas);
    Canvas->GetBrush()->SetColor(clRed);
    Canvas->GetBrush()->SetStyle(bsSolid);
    Canvas->GetPen()->SetColor(clBlack);
    Canvas->GetPen()->SetStyle(psSolid);
    Canvas->GetPen()->SetMode(pmCopy);
    Canvas->GetPen()->SetWidth(1);
    for (const TPoint& p : o->DrawnPoints)
        Canvas->Ellipse(ClampInt(int64_t(p.X) - 3), ClampInt(int64_t(p.Y) - 3), ClampInt(int64_t(p.X) + 3), ClampInt(int64_t(p.Y) + 3));
}

namespace {

// The pen of the rubber shapes: one inverting pixel.
void RubberPen(TCanvas* Canvas)
{
    TPen* pen = Canvas->GetPen();
    pen->SetMode(pmNot);
    pen->SetWidth(1);
    pen->SetStyle(psSolid);
    Canvas->GetBrush()->SetStyle(bsClear);
}

}  // namespace

void TKestrixVect::DrawLineInserting(TCanvas* Canvas)
{
    if (!Canvas)
        return;
    TCanvasToolsGuard tools(Canvas);
    RubberPen(Canvas);
    Canvas->MoveTo(FVDownX, FVDownY);
    Canvas->LineTo(FVLastX, FVLastY);
}

void TKestrixVect::DrawBoxInserting(TCanvas* Canvas)
{
    if (!Canvas)
        return;
    TCanvasToolsGuard tools(Canvas);
    RubberPen(Canvas);
    Canvas->MoveTo(FVDownX, FVDownY);
    Canvas->LineTo(FVLastX, FVDownY);
    Canvas->LineTo(FVLastX, FVLastY);
    Canvas->LineTo(FVDownX, FVLastY);
    Canvas->LineTo(FVDownX, FVDownY);
}

void TKestrixVect::DrawEllipseInserting(TCanvas* Canvas)
{
    if (!Canvas)
        return;
    TCanvasToolsGuard tools(Canvas);
    RubberPen(Canvas);
    Canvas->Ellipse(std::min(FVDownX, FVLastX), std::min(FVDownY, FVLastY),
                    ClampInt(int64_t(std::max(FVDownX, FVLastX)) + 1), ClampInt(int64_t(std::max(FVDownY, FVLastY)) + 1));
}

void TKestrixVect::DrawRubber(TCanvas* Canvas)
{
    if (!Canvas)
        return;
    if (FVCaptured && FInsertingKind != 0 && FRubberShape) {
        switch (FInsertingKind) {
        case kxkLINE:
        case kxkLINELABEL: DrawLineInserting(Canvas); break;
        case kxkBOX:
        case kxkBITMAP:
        case kxkTEXT:
        case kxkMEMO: DrawBoxInserting(Canvas); break;
        case kxkELLIPSE: DrawEllipseInserting(Canvas); break;
        case kxkRULER: DrawRulerInserting(Canvas); break;
        default: break;
        }
    }
    if (FRubberBand)
        DrawBoxInserting(Canvas);
    if (FPolyRubber && FBuildingPoly >= 0) {
        TCanvasToolsGuard tools(Canvas);
        RubberPen(Canvas);
        Canvas->MoveTo(FPolyLastX, FPolyLastY);
        Canvas->LineTo(FVLastX, FVLastY);
    }
    if (FBuildingAngle >= 0)
        DrawAngleInserting(Canvas);
}

void TKestrixVect::PaintOverlay(TCanvas* Canvas)
{
    TKestrixView::PaintOverlay(Canvas);
    DrawRubber(Canvas);
    DrawHintOverlay(Canvas);
}

// ---------------------------------------------------------------------------------------
// mouse handlers

void TKestrixVect::ClampToImageArea(int& X, int& Y)
{
    int dx, dy, dw, dh, sx, sy, sw, sh;
    GetRenderRectangles(dx, dy, dw, dh, sx, sy, sw, sh);
    if (dw > 0)
        X = ClampInt(std::clamp<int64_t>(X, dx, int64_t(dx) + dw - 1));
    if (dh > 0)
        Y = ClampInt(std::clamp<int64_t>(Y, dy, int64_t(dy) + dh - 1));
}

void TKestrixVect::SubMouseMoveScroll(int DX, int DY)
{
    TKestrixView::SubMouseMoveScroll(DX, DY);
    FVLastX = ClampInt(int64_t(FVLastX) - DX);
    FVLastY = ClampInt(int64_t(FVLastY) - DY);
    FVRawX = ClampInt(int64_t(FVRawX) - DX);
    FVRawY = ClampInt(int64_t(FVRawY) - DY);
    FVDownX = ClampInt(int64_t(FVDownX) - DX);
    FVDownY = ClampInt(int64_t(FVDownY) - DY);
    FPolyLastX = ClampInt(int64_t(FPolyLastX) - DX);
    FPolyLastY = ClampInt(int64_t(FPolyLastY) - DY);
}

void TKestrixVect::KeyDown(uint16_t& Key, TShiftState Shift)
{
    // Escape leaves in-place editing; F2 opens the editor on the selected text or memo.
    if (Key == VK_ESCAPE && FEditingObj >= 0) {
        CancelInteracts();
    } else if (Key == VK_F1 + 1 && GetSelObjCount() > 0) {
        const int h = GetSelObjects(0);
        if (const TKXVObject* o = GetObj(h); o && (o->Kind == kxkTEXT || o->Kind == kxkMEMO))
            SetObjTextEditMode(h);
    }
    TKestrixView::KeyDown(Key, Shift);
}

bool TKestrixVect::BuildingAlive(int hobj, TKXVObjectKind Kind)
{
    // The object may have been removed (and its slot reused) while it was being built.
    const TKXVObject* o = hobj >= 0 ? GetObj(hobj) : nullptr;
    return o && o->Kind == Kind;
}

void TKestrixVect::PolylineClick(TShiftState Shift, int X, int Y)
{
    if (!BuildingAlive(FBuildingPoly, kxkPOLYLINE))
        FBuildingPoly = -1;  // removed while it was being built
    if (FBuildingPoly < 0) {
        FTemplate.Kind = kxkPOLYLINE;
        FTemplate.x1 = FTemplate.y1 = 1000000;
        FTemplate.x2 = FTemplate.y2 = -1000000;
        TKXVObject t = FTemplate;
        t.PolyPoints.clear();
        FBuildingPoly = AddVObject(t);
        AddPolyLinePoint(FBuildingPoly, XScr2Bmp(X), YScr2Bmp(Y));
        FPolyLastX = X;
        FPolyLastY = Y;
        UnSelAllObjects();
        Update();
        return;
    }
    int x = X, y = Y;
    if (Shift & ssCtrl) {
        _CastPolySelCC(FPolyLastX, FPolyLastY, x, y);
        FVDownX = x;
        FVDownY = y;
    }
    AddPolyLinePoint(FBuildingPoly, XScr2Bmp(x), YScr2Bmp(y));
    FPolyLastX = x;
    FPolyLastY = y;
    if (FDblClick) {
        const int h = FBuildingPoly;
        if (const TKXVObject* o = GetObj(h)) {
            FTemplate.x1 = o->x1;
            FTemplate.y1 = o->y1;
            FTemplate.x2 = o->x2;
            FTemplate.y2 = o->y2;
        }
        FBuildingPoly = -1;
        FPolyRubber = false;
        AddSelObjectEx(h);
        DoVectorialChanged();
        DoNewObject(h);
    }
    Update();
}

void TKestrixVect::AngleClick(TShiftState Shift, int X, int Y)
{
    if (!BuildingAlive(FBuildingAngle, kxkANGLE))
        FBuildingAngle = -1;
    int bx = XScr2Bmp(X), by = YScr2Bmp(Y);
    if (FBuildingAngle < 0) {
        FTemplate.Kind = kxkANGLE;
        FTemplate.AnglePoints = {TPoint{bx, by}, TPoint{kxAnglePointUnset, kxAnglePointUnset},
                                 TPoint{kxAnglePointUnset, kxAnglePointUnset}};
        FTemplate.x1 = FTemplate.y1 = 1000000;
        FTemplate.x2 = FTemplate.y2 = -1000000;
        FBuildingAngle = AddVObject(FTemplate);
        UnSelAllObjects();
        Update();
        return;
    }
    TKXVObject* o = GetObj(FBuildingAngle);
    const int n = CountAnglePoints(o->AnglePoints.data(), 2);
    if (n == 1) {
        if (Shift & ssCtrl) {
            _CastPolySelCC(o->AnglePoints[0].X, o->AnglePoints[0].Y, bx, by);
            FVDownX = XBmp2Scr(bx);
            FVDownY = YBmp2Scr(by);
        }
        o->AnglePoints[1] = TPoint{bx, by};
        Update();
        return;
    }
    if (Shift & ssCtrl)
        _CastPolySelCC(o->AnglePoints[1].X, o->AnglePoints[1].Y, bx, by);
    o->AnglePoints[2] = TPoint{bx, by};
    const TPoint v = o->AnglePoints[1], p0 = o->AnglePoints[0], p2 = o->AnglePoints[2];
    const int64_t hw = std::llabs(int64_t(v.X) - std::max(p0.X, p2.X));
    const int64_t hh = std::llabs(int64_t(v.Y) - std::max(p0.Y, p2.Y));
    o->x1 = FTemplate.x1 = ClampInt(v.X - hw);
    o->y1 = FTemplate.y1 = ClampInt(v.Y - hh);
    o->x2 = FTemplate.x2 = ClampInt(v.X + hw);
    o->y2 = FTemplate.y2 = ClampInt(v.Y + hh);
    const int h = FBuildingAngle;
    FBuildingAngle = -1;
    AddSelObjectEx(h);
    DoVectorialChanged();
    DoNewObject(h);
    Update();
}

void TKestrixVect::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TKestrixView::MouseDown(Button, Shift, X, Y);
    FDblClick = (Shift & ssDouble) != 0;
    if (Button != mbLeft)
        return;
    if (FEditingObj >= 0)
        CancelInteracts();
    FPolyVertex = -1;
    FPolySegment = -1;
    FPressOnSelected = false;
    FVectorialChangedMark = false;
    if (GetObjAutoUndo())
        ObjSaveUndo();
    FVCaptured = true;
    FVDownRawX = FVRawX = X;
    FVDownRawY = FVRawY = Y;
    ClampToImageArea(X, Y);
    FVDownX = X;
    FVDownY = Y;
    FVLastX = X;
    FVLastY = Y;
    const TKXMouseInteractVt mi = FMouseInteractVt;
    if (mi & miPutLine)
        FInsertingKind = kxkLINE;
    else if (mi & miPutLineLabel)
        FInsertingKind = kxkLINELABEL;
    else if (mi & miPutRuler)
        FInsertingKind = kxkRULER;
    else if (mi & miPutBox)
        FInsertingKind = kxkBOX;
    else if (mi & miPutEllipse)
        FInsertingKind = kxkELLIPSE;
    else if (mi & miPutBitmap)
        FInsertingKind = kxkBITMAP;
    else if (mi & miPutText)
        FInsertingKind = kxkTEXT;
    else if (mi & miPutMemo)
        FInsertingKind = kxkMEMO;
    else if (mi & miDragLen)
        FInsertingKind = kxkLINE;
    else if ((mi & miPutAngle) && !FDblClick)
        AngleClick(Shift, X, Y);
    else if (mi & miPutPolyLine)
        PolylineClick(Shift, X, Y);
    else if (mi & miEditPolyline) {
        FPolyVertex = FindPolylinePoint(X, Y);
        if (FPolyVertex < 0)
            FPolySegment = FindPolylineIntraPoint(X, Y);
    } else if (mi & miObjectSelect) {
        if (FDblClick) {
            double d = 0;
            const int h = FindNearObj(XScr2Bmp(X), YScr2Bmp(Y), true, d);
            if (h != -3) {
                DoObjectDblClick(h);
                // A double click on a text or memo edits it in place.
                const TKXVObject* o = GetObj(h);
                if (o && (o->Kind == kxkTEXT || o->Kind == kxkMEMO) && d == 0) {
                    FVCaptured = false;
                    SetObjTextEditMode(h);
                }
            }
        } else {
            int grip = 0;
            int pos = FindSelGrip(X, Y, grip);
            if ((pos < 0 || grip == 3) && SelectOnMouseDown) {
                MouseSelect(Shift, X, Y, true);
                pos = FindSelGrip(X, Y, grip);
            }
            if (pos >= 0) {
                FDraggingGrip = grip;
                for (int i = 0; i < GetSelObjCount(); ++i)
                    if (TKXVObject* o = GetObj(GetSelObjects(i))) {
                        o->DownRect[0] = o->x1;
                        o->DownRect[1] = o->y1;
                        o->DownRect[2] = o->x2;
                        o->DownRect[3] = o->y2;
                    }
            }
        }
    }
    FVLastX = X;
    FVLastY = Y;
    FAccX = FAccY = 0;
}

void TKestrixVect::DragGrip(TShiftState Shift, int X, int Y)
{
    DoBeforeVectorialChange();
    FSomethingDragged = true;
    MouseMoveScroll();
    const int grip = FDraggingGrip;
    int totalX = TruncI((double(X) - FVDownX) * 100 / GetZoomX());
    int totalY = TruncI((double(Y) - FVDownY) * 100 / GetZoomY());
    if ((Shift & ssCtrl) && GetSelObjCount() > 0 && (grip == 1 || grip == 2)) {
        // The dragged end snaps about the other end in image pixels, alike at every zoom.
        const TKXVObject* o = GetObj(GetSelObjects(0));
        if (o && IsLineKind(o->Kind)) {
            const int i = grip == 1 ? 0 : 2;
            int tx = ClampInt(int64_t(o->DownRect[i]) + totalX), ty = ClampInt(int64_t(o->DownRect[i + 1]) + totalY);
            if (grip == 1)
                _CastPolySelCC(o->x2, o->y2, tx, ty);
            else
                _CastPolySelCC(o->x1, o->y1, tx, ty);
            totalX = ClampInt(int64_t(tx) - o->DownRect[i]);
            totalY = ClampInt(int64_t(ty) - o->DownRect[i + 1]);
        }
    }
    int stepX = ClampInt(int64_t(totalX) - FAccX), stepY = ClampInt(int64_t(totalY) - FAccY);
    FAccX = totalX;
    FAccY = totalY;
    const TRect sr = GetSelectedObjectsRect();
    const bool keep = (Shift & ssAlt) || KeepSelectionProportional;
    const int iw = GetBitmapWidth(), ih = GetBitmapHeight();
    // A handler may change the selection: walk a copy.
    std::vector<int> sel;
    for (int i = 0; i < GetSelObjCount(); ++i)
        sel.push_back(GetSelObjects(i));
    for (int h : sel) {
        DoObjectMoveResize(h, grip, stepX, stepY);
        const TKXVObject* o = GetObj(h);
        if (!o)
            continue;
        if ((o->Style & kxvsSizeable) && o->Kind != kxkANGLE && grip != 3) {
            switch (grip) {
            case 1: ChangeObjectCoor(h, stepX, stepY, 0, 0, keep, grip); break;
            case 2: ChangeObjectCoor(h, 0, 0, stepX, stepY, keep, grip); break;
            case 4: ChangeObjectCoor(h, 0, stepY, stepX, 0, keep, grip); break;
            case 5: ChangeObjectCoor(h, stepX, 0, 0, stepY, keep, grip); break;
            case 6: ChangeObjectCoor(h, stepX, 0, 0, 0, keep, grip); break;
            case 7: ChangeObjectCoor(h, 0, 0, stepX, 0, keep, grip); break;
            case 8: ChangeObjectCoor(h, 0, stepY, 0, 0, keep, grip); break;
            case 9: ChangeObjectCoor(h, 0, 0, 0, stepY, keep, grip); break;
            default: break;
            }
        } else if ((o->Style & kxvsMoveable) && grip == 3) {
            const int64_t l = int64_t(sr.Left) + stepX, r = int64_t(sr.Right) + stepX;
            const int64_t t = int64_t(sr.Top) + stepY, b = int64_t(sr.Bottom) + stepY;
            if (ObjMoveOutside || (l >= 0 && t >= 0 && l < iw && r < iw && t < ih && b < ih))
                TraslateObject(h, stepX, stepY);
        }
    }
    Update();
}

void TKestrixVect::DragPolylineVertex(int X, int Y)
{
    TKXVObject* o = GetSelObjCount() == 1 ? GetObj(GetSelObjects(0)) : nullptr;
    if (!o || o->Kind != kxkPOLYLINE || FPolyVertex >= o->GetPolyPointsCount())
        return;
    MouseMoveScroll();
    const int totalX = TruncI((double(X) - FVDownX) * 100 / GetZoomX());
    const int totalY = TruncI((double(Y) - FVDownY) * 100 / GetZoomY());
    const int stepX = ClampInt(int64_t(totalX) - FAccX), stepY = ClampInt(int64_t(totalY) - FAccY);
    FAccX = totalX;
    FAccY = totalY;
    if (stepX == 0 && stepY == 0)
        return;
    DoBeforeVectorialChange();
    FPolyEdited = true;
    TPoint& p = o->PolyPoints[size_t(FPolyVertex)];
    p.X = ClampInt(int64_t(p.X) + stepX);
    p.Y = ClampInt(int64_t(p.Y) + stepY);
    RecalcPolylineBox(o);
    Update();
}

void TKestrixVect::RubberBandMove(TShiftState Shift, int X, int Y)
{
    MouseMoveScroll();
    FVLastX = X;
    FVLastY = Y;
    FRubberBand = true;
    if (!(Shift & ssShift))
        UnSelAllObjectsNU();
    const int ax = XScr2Bmp(FVDownX), ay = YScr2Bmp(FVDownY), bx = XScr2Bmp(FVLastX), by = YScr2Bmp(FVLastY);
    SelInRect(kxhAll, std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by));
    if (OnSelectObject)
        OnSelectObject(this);
    Update();
    UpdateOverlay();
}

TCursor TKestrixVect::CursorAt(TShiftState Shift, int X, int Y)
{
    const TKXMouseInteractVt mi = FMouseInteractVt;
    if (mi & miEditPolyline) {
        if (FindPolylinePoint(X, Y) >= 0)
            return (Shift & ssCtrl) ? crCroce3Minus : crMove;
        if (FindPolylineIntraPoint(X, Y) >= 0)
            return crCroce3Plus;
        return GetCursor();
    }
    if (mi & miObjectSelect) {
        int grip = 0;
        if (FindSelGrip(X, Y, grip) >= 0)
            return GripCursorVt(grip);
    }
    return GetCursor();
}

void TKestrixVect::MouseMove(TShiftState Shift, int X, int Y)
{
    if (FDblClick)
        return;
    HintRestore();
    TKestrixView::MouseMove(Shift, X, Y);
    FVRawX = X;
    FVRawY = Y;
    ClampToImageArea(X, Y);
    const TKXMouseInteractVt mi = FMouseInteractVt;
    if (!BuildingAlive(FBuildingPoly, kxkPOLYLINE))
        FBuildingPoly = -1;
    if (!BuildingAlive(FBuildingAngle, kxkANGLE))
        FBuildingAngle = -1;
    if (FVCaptured && FInsertingKind != 0) {
        FSomethingDragged = true;
        if (!(FTemplate.Style & kxvsSizeable)) {
            // Placed at the release with the template's size.
            FVDownX = FVLastX = X;
            FVDownY = FVLastY = Y;
            FRubberShape = false;
        } else {
            FRubberShape = true;
            switch (FInsertingKind) {
            case kxkLINE:
            case kxkLINELABEL:
            case kxkRULER: {
                int x = X, y = Y;
                if (mi & miDragLen) {
                    x = FVRawX;
                    y = FVRawY;
                    FHintVisible = true;
                }
                MouseMoveScroll();
                if (Shift & ssCtrl)
                    _CastPolySelCC(FVDownX, FVDownY, x, y);
                FVLastX = x;
                FVLastY = y;
                break;
            }
            case kxkBOX:
            case kxkELLIPSE:
                MouseMoveScroll();
                if (Shift & ssCtrl) {
                    const int64_t side = std::llabs(int64_t(Y) - FVDownY) < std::llabs(int64_t(X) - FVDownX)
                                             ? int64_t(X) - FVDownX
                                             : int64_t(Y) - FVDownY;
                    FVLastX = ClampInt(FVDownX + side);
                    FVLastY = ClampInt(FVDownY + side);
                } else {
                    FVLastX = X;
                    FVLastY = Y;
                }
                break;
            default:
                MouseMoveScroll();
                FVLastX = X;
                FVLastY = Y;
                break;
            }
        }
        UpdateOverlay();
    } else if (FVCaptured && FBuildingPoly >= 0) {
        // Freehand while the button is held.
        FSomethingDragged = true;
        AddPolyLinePoint(FBuildingPoly, XScr2Bmp(FVRawX), YScr2Bmp(FVRawY));
        FPolyLastX = FVRawX;
        FPolyLastY = FVRawY;
        Update();
    } else if (FVCaptured && FBuildingAngle >= 0) {
        MouseMoveScroll();
        FVLastX = X;
        FVLastY = Y;
        UpdateOverlay();
    } else if (FVCaptured && FDraggingGrip != 0) {
        DragGrip(Shift, X, Y);
    } else if (FVCaptured && (mi & miEditPolyline) && FPolyVertex >= 0) {
        FSomethingDragged = true;
        DragPolylineVertex(X, Y);
    } else if (FVCaptured && (mi & miObjectSelect) && ObjRectSelect) {
        RubberBandMove(Shift, X, Y);
    } else if (!FVCaptured) {
        if (FBuildingPoly >= 0) {
            MouseMoveScroll();
            int x = FVRawX, y = FVRawY;
            if (Shift & ssCtrl)
                _CastPolySelCC(FPolyLastX, FPolyLastY, x, y);
            FVLastX = x;
            FVLastY = y;
            FPolyRubber = true;
            if (mi & miDragLen)
                FHintVisible = true;
            UpdateOverlay();
        } else if (FBuildingAngle >= 0) {
            MouseMoveScroll();
            int x = X, y = Y;
            if (Shift & ssCtrl)
                _CastPolySelCC(FVDownX, FVDownY, x, y);
            FVLastX = x;
            FVLastY = y;
            UpdateOverlay();
        } else {
            double d = 0;
            const int h = FindNearObj(XScr2Bmp(X), YScr2Bmp(Y), false, d);
            if (h != -3)
                DoObjectOver(h);
        }
        if (mi & (miEditPolyline | miObjectSelect))
            SetTempCursor(CursorAt(Shift, FVRawX, FVRawY));
    }
    HintShow(FVRawX, FVRawY);
}

void TKestrixVect::EndPolylineEdit(TShiftState Shift)
{
    TKXVObject* o = GetSelObjCount() == 1 ? GetObj(GetSelObjects(0)) : nullptr;
    if (!o || o->Kind != kxkPOLYLINE)
        return;
    double zx = 1, zy = 1;
    CalcZxZyPolyline(o, zx, zy);
    if (FPolyVertex >= 0 && (Shift & ssCtrl) && o->GetPolyPointsCount() > 2 &&
        FPolyVertex < o->GetPolyPointsCount()) {
        DoBeforeVectorialChange();
        o->PolyPoints.erase(o->PolyPoints.begin() + FPolyVertex);
        RecalcPolylineBox(o);
        FPolyEdited = true;
    } else if (FPolySegment >= 0 && FPolySegment < o->GetPolyPointsCount()) {
        DoBeforeVectorialChange();
        const double bx = XScr2Bmp(FVRawX), by = YScr2Bmp(FVRawY);
        const TPoint p{RoundI((bx - o->x1) / (zx == 0 ? 1 : zx) + o->PolyRefBox[0]),
                       RoundI((by - o->y1) / (zy == 0 ? 1 : zy) + o->PolyRefBox[1])};
        o->PolyPoints.insert(o->PolyPoints.begin() + FPolySegment + 1, p);
        FPolySegment = -1;
        FPolyEdited = true;
    }
}

void TKestrixVect::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TKestrixView::MouseUp(Button, Shift, X, Y);
    const bool click = X == FVDownRawX && Y == FVDownRawY;
    if (!BuildingAlive(FBuildingPoly, kxkPOLYLINE))
        FBuildingPoly = -1;
    if (!BuildingAlive(FBuildingAngle, kxkANGLE))
        FBuildingAngle = -1;
    const bool held = FVCaptured && Button == mbLeft;
    if (Button == mbLeft)
        FVCaptured = false;
    FVRawX = X;
    FVRawY = Y;
    const TKXMouseInteractVt mi = FMouseInteractVt;
    const bool rubber = FRubberBand;
    FRubberBand = false;
    if (rubber)
        UpdateOverlay();
    bool toClick = false;  // step to the object click
    if (FBuildingPoly >= 0 || FBuildingAngle >= 0 || !held) {
        // polyline or angle under way, or not our button
    } else if (click && (mi & miUnStampMode) && !(mi & (miObjectSelect | miLineLen | miArea))) {
        FInsertingKind = 0;
        FRubberShape = false;
        UpdateOverlay();
        toClick = true;
    } else if (FEditingObj >= 0) {
        return;
    } else if (FInsertingKind != 0) {
        const int kind = FInsertingKind;
        FInsertingKind = 0;
        FRubberShape = false;
        UpdateOverlay();
        int x1, y1, x2, y2;
        InsertionRect(x1, y1, x2, y2);
        FTemplate.x1 = x1;
        FTemplate.y1 = y1;
        FTemplate.x2 = x2;
        FTemplate.y2 = y2;
        FTemplate.Kind = static_cast<TKXVObjectKind>(kind);
        if (mi & miDragLen) {
            HintRestore();
            FHintVisible = false;
            if (OnDragLenEnd)
                OnDragLenEnd(this, FLastMeasure);
        } else {
            DoBeforeVectorialChange();
            const int h = AddVObject(FTemplate);
            UnSelAllObjects();
            DoNewObject(h);
            AddSelObjectEx(kxhLast);
            // A new text or memo opens its editor, which reports the change when it closes.
            if (ObjEditNewText && (kind == kxkTEXT || kind == kxkMEMO))
                SetObjTextEditMode(h);
            else
                DoVectorialChanged();
        }
        Update();
        if (FSomethingDragged) {
            FSomethingDragged = false;
            Invalidate();
        }
        toClick = true;
    } else {
        const bool moved = !click;
        if ((FDraggingGrip != 0 && (moved || FDraggingGrip != 3)) || !(mi & (miObjectSelect | miEditPolyline)) ||
            moved) {
            if (FDraggingGrip != 0) {
                for (int i = 0; i < GetSelObjCount(); ++i)
                    if (TKXVObject* o = GetObj(GetSelObjects(i)); o && !KeepsPointOrder(o->Kind))
                        Normalise(*o);
                DoVectorialChanged();
            }
        } else if (!SelectOnMouseDown || FPressOnSelected) {
            MouseSelect(Shift, X, Y, false);
        }
        if (mi & miEditPolyline)
            EndPolylineEdit(Shift);
        if (FPolyEdited) {
            FPolyEdited = false;
            DoVectorialChanged();
        }
        Update();
        FInsertingKind = 0;
        FDraggingGrip = 0;
        if (FSomethingDragged) {
            FSomethingDragged = false;
            Invalidate();
        }
        toClick = true;
    }
    FPressOnSelected = false;
    if (toClick && (mi & miObjectSelect)) {
        double d = 0;
        const int h = FindObjectAt(X, Y, d);
        if (h != -3)
            DoObjectClick(h);
    }
    if (Button == mbLeft && GetObjAutoUndo() && !FVectorialChangedMark)
        ObjClearUndo();
    HintShow(X, Y);
}

void TKestrixVect::InsertionRect(int& x1, int& y1, int& x2, int& y2)
{
    if (FVDownX == FVLastX && FVDownY == FVLastY) {
        // A click: the template's size at the click, or centred on it.
        const int64_t w = int64_t(FTemplate.x2) - FTemplate.x1, h = int64_t(FTemplate.y2) - FTemplate.y1;
        int64_t ax = XScr2Bmp(FVDownX), ay = YScr2Bmp(FVDownY);
        if (ObjPlaceCentered) {
            ax -= w / 2;
            ay -= h / 2;
        }
        x1 = ClampInt(ax);
        y1 = ClampInt(ay);
        x2 = ClampInt(ax + w);
        y2 = ClampInt(ay + h);
        return;
    }
    x1 = XScr2Bmp(FVDownX);
    y1 = YScr2Bmp(FVDownY);
    x2 = XScr2Bmp(FVLastX);
    y2 = YScr2Bmp(FVLastY);
}
