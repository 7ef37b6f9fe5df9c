// The view's selection: the selection polygon, the mask kept in step with it, and the
// operations that make, move, invert and query the selection.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "core/bitmap.h"
#include "core/geomutils.h"
#include "proc/gaussblur.h"
#include "proc/magicwand.h"

using Kxcoreutils::KXBezier2D4Controls;
using Kxcoreutils::_DistPoint2Seg;
#include "core/mask.h"
#include "view/kestrixview.h"
#include "view/kestrixview_internal.h"

using Kestrixview::Detail::RoundI;
using Kestrixview::Detail::TruncI;

namespace {

// Points per rounded corner: RW x RH can be huge for a large radius.
constexpr int64_t kMaxCornerPoints = 1024;
constexpr int kMaxEllipsePoints = 65536;

bool IsBreak(const TPoint& P) { return P.X == TKXMask::PolygonSeparator && P.Y == TKXMask::PolygonSeparator; }

// Four points forming an axis-parallel rectangle.
bool IsRectangle(const std::vector<TPoint>& P)
{
    if (P.size() != 4)
        return false;
    for (const TPoint& p : P)
        if (IsBreak(p))
            return false;
    return (P[0].Y == P[1].Y && P[1].X == P[2].X && P[2].Y == P[3].Y && P[3].X == P[0].X) ||
           (P[0].X == P[1].X && P[1].Y == P[2].Y && P[2].X == P[3].X && P[3].Y == P[0].Y);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// state

void TKestrixView::AllocSelectionMask()
{
    if (!FSelectionMask)
        FSelectionMask = std::make_unique<TKXMask>();
    FSelectionMask->AllocateBits(FBitmap->GetWidth(), FBitmap->GetHeight(), FSelectionMaskDepth);
    FSelectionMask->Empty();
}

// A shape being drawn with the mouse or resized by a grip: its polygon, not the mask, is the
// selection until the mouse is up.
bool TKestrixView::SelectionInProgress() const
{
    return FPolySel || FRectSel || FCircleSel || FResizingGrip != kxNone;
}

int TKestrixView::ClampX(int64_t V) const { return static_cast<int>(std::clamp<int64_t>(V, 0, FBitmap->GetWidth())); }

int TKestrixView::ClampY(int64_t V) const
{
    return static_cast<int>(std::clamp<int64_t>(V, 0, FBitmap->GetHeight()));
}

void TKestrixView::StartShape(TKXSelOp Op, bool EmptyMask)
{
    FSelected = true;
    TKXAnimPolygon* p = GetSelectionPolygon();
    if (Op == kxspAdd && !p->Points.empty())
        AnimPolygonAddBreak(p);
    else
        p->Points.clear();
    if (EmptyMask && Op == kxspReplace)
        FSelectionMask->Empty();
}

// A selection made or changed by a call shows at the next paint; OnSelectionChange belongs
// to the mouse operations that end in DoSelectionChange, so that a handler may select on
// another view without the two calling each other forever.
void TKestrixView::SelectionChanged()
{
    FBackBufferDirty = true;
    Invalidate();
}

// ---------------------------------------------------------------------------------------
// making a selection

void TKestrixView::Select(int X1, int Y1, int X2, int Y2, TKXSelOp Op)
{
    SelectEx(X1, Y1, X2, Y2, Op, false, false);
    if (Op == kxspReplace)
        FSelectionMask->Empty();
    EndSelect();
    SelectionChanged();
}

void TKestrixView::SelectEx(int X1, int Y1, int X2, int Y2, TKXSelOp Op, bool Square, bool KeepInside)
{
    if (X1 == X2 || Y1 == Y2)
        return;
    if (SelectionBase == kxsbClientArea) {
        X1 = XScr2Bmp(X1);
        Y1 = YScr2Bmp(Y1);
        X2 = XScr2Bmp(X2);
        Y2 = YScr2Bmp(Y2);
    }
    StartShape(Op, true);
    const int w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    int64_t x1 = X1, y1 = Y1, x2 = X2, y2 = Y2;
    if (Square && FSelectionAspectRatio == -1)
        y2 = y1 + (x2 - x1);
    if (FSelectionAspectRatio > 0) {
        const double r = FSelectionAspectRatio;
        y2 = RoundI(static_cast<double>(x2 - x1) * r) + y1;
        if (y2 >= h)
            x2 = RoundI((static_cast<double>(h - y1 - 1) + static_cast<double>(x1) * r) / r);
        if (y2 < 0)
            x2 = RoundI((static_cast<double>(x1) * r - static_cast<double>(y1)) / r);
    }
    if (KeepInside) {
        if (x1 < 0) {
            x2 -= x1;
            x1 = 0;
        }
        if (y1 < 0) {
            y2 -= y1;
            y1 = 0;
        }
        if (x2 >= w) {
            x1 -= x2 - (w - 1);
            x2 = w - 1;
        }
        if (y2 >= h) {
            y1 -= y2 - (h - 1);
            y2 = h - 1;
        }
    }
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    x1 = std::clamp<int64_t>(x1, 0, std::max(w - 1, 0));
    y1 = std::clamp<int64_t>(y1, 0, std::max(h - 1, 0));
    const int a = static_cast<int>(x1), b = static_cast<int>(y1), c = ClampX(x2), d = ClampY(y2);
    TKXAnimPolygon* p = GetSelectionPolygon();
    AnimPolygonAddPtEx(p, a, b);
    AnimPolygonAddPtEx(p, c, b);
    AnimPolygonAddPtEx(p, c, d);
    AnimPolygonAddPtEx(p, a, d);
    ShowSelectionEx(true);
}

void TKestrixView::SelectEllipse(int CenterX, int CenterY, int Width, int Height, TKXSelOp Op)
{
    if (SelectionBase == kxsbClientArea) {
        CenterX = XScr2Bmp(CenterX);
        CenterY = YScr2Bmp(CenterY);
        Width = TruncI(Width * 100.0 / FZoomX);
        Height = TruncI(Height * 100.0 / FZoomY);
    }
    if (Width <= 0 || Height <= 0)
        return;
    StartShape(Op, false);
    const int rx = Width / 2, ry = Height / 2;
    // Bounded: a huge radius would otherwise ask for billions of points.
    const int n = std::clamp(TruncI(std::min(rx, ry) * 2 * std::numbers::pi) / 4, 3, kMaxEllipsePoints);
    TKXAnimPolygon* p = GetSelectionPolygon();
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        const int64_t x = RoundI(std::cos(a) * rx + CenterX);
        const int64_t y = RoundI(std::sin(a) * ry + CenterY);
        AnimPolygonAddPtEx(p, ClampX(x), ClampY(y));
    }
    if (Op == kxspReplace)
        FSelectionMask->Empty();
    EndSelect();
    ShowSelectionEx(true);
    SelectionChanged();
}

void TKestrixView::SelectRoundRect(int X1, int Y1, int X2, int Y2, int RoundWidth, int RoundHeight, TKXSelOp Op)
{
    if (SelectionBase == kxsbClientArea) {
        X1 = XScr2Bmp(X1);
        Y1 = YScr2Bmp(Y1);
        X2 = XScr2Bmp(X2);
        Y2 = YScr2Bmp(Y2);
        RoundWidth = TruncI(RoundWidth * 100.0 / FZoomX);
        RoundHeight = TruncI(RoundHeight * 100.0 / FZoomY);
    }
    StartShape(Op, false);
    const int rw = std::max(RoundWidth, 0), rh = std::max(RoundHeight, 0);
    // A zero radius is a square corner: the corner point itself.
    const int n = static_cast<int>(std::clamp<int64_t>(int64_t(rw) * rh, 1, kMaxCornerPoints));
    std::vector<TPoint> curve(static_cast<size_t>(n));
    TKXAnimPolygon* p = GetSelectionPolygon();
    auto corner = [&](TPoint P0, TPoint P1, TPoint P2, TPoint P3, bool Reverse) {
        if (rw == 0 || rh == 0) {
            curve.assign(1, P1);
        } else {
            curve.assign(static_cast<size_t>(n), TPoint{});
            KXBezier2D4Controls(P0, P1, P2, P3, curve, n);
        }
        if (Reverse)
            std::reverse(curve.begin(), curve.end());
        for (const TPoint& q : curve)
            AnimPolygonAddPtEx(p, ClampX(q.X), ClampY(q.Y));
    };
    corner({X1, Y1 + rh}, {X1, Y1}, {X1 + rw, Y1}, {X1 + rw, Y1}, false);
    corner({X2, Y1 + rh}, {X2, Y1}, {X2 - rw, Y1}, {X2 - rw, Y1}, true);
    corner({X2, Y2 - rh}, {X2, Y2}, {X2 - rw, Y2}, {X2 - rw, Y2}, false);
    corner({X1, Y2 - rh}, {X1, Y2}, {X1 + rw, Y2}, {X1 + rw, Y2}, true);
    if (Op == kxspReplace)
        FSelectionMask->Empty();
    EndSelect();
    ShowSelectionEx(true);
    SelectionChanged();
}

void TKestrixView::SelectMagicWand(int X, int Y, TKXSelOp Op)
{
    if (SelectionBase == kxsbClientArea) {
        X = XScr2Bmp(X);
        Y = YScr2Bmp(Y);
    }
    if (X < 0 || Y < 0 || X >= FBitmap->GetWidth() || Y >= FBitmap->GetHeight())
        return;
    TKXAnimPolygon* p = GetSelectionPolygon();
    if (MagicWandMode == Kestrixproc::kxwInclusive) {
        std::vector<TPoint> pts;
        if (!Kestrixproc::KXMagicWandPolygon(FBitmap, X, Y, MagicWandMaxFilter, MagicWandTolerance, pts) ||
            pts.empty())
            return;
        StartShape(Op, true);
        for (const TPoint& q : pts)
            AnimPolygonAddPtEx(p, ClampX(q.X), ClampY(q.Y));
        if (Op == kxspReplace)
            FSelectionMask->Empty();
        EndSelect();
    } else {
        if (Op == kxspReplace) {
            p->Points.clear();
            FSelectionMask->Empty();
        }
        if (MagicWandMode == Kestrixproc::kxwExclusive)
            Kestrixproc::_MakeMagicWandPointsEx(FBitmap, X, Y, MagicWandMaxFilter, MagicWandTolerance,
                                                FSelectionMask.get(), FSelectionIntensity);
        else
            Kestrixproc::_MakeMagicWandPointsEx2(FBitmap, X, Y, MagicWandTolerance, FSelectionMask.get(),
                                                 FSelectionIntensity);
        FSelected = !FSelectionMask->IsEmpty();
    }
    ShowSelectionEx(true);
    SelectionChanged();
}

void TKestrixView::MakeSelectionFeather(double Radius)
{
    TKXMask* m = FSelectionMask.get();
    if (!FSelected || m->GetBitsPerPixel() != 8 || m->IsEmpty() || !(Radius > 0) || !std::isfinite(Radius))
        return;
    GetSelectionPolygon()->Points.clear();
    const int64_t r = std::max<int64_t>(TruncI(std::min(Radius * 5, 1e9)), 1);
    const int w = m->GetWidth(), h = m->GetHeight();
    const int x1 = static_cast<int>(std::max<int64_t>(int64_t(m->X1) - r, 0));
    const int y1 = static_cast<int>(std::max<int64_t>(int64_t(m->Y1) - r, 0));
    const int x2 = static_cast<int>(std::min<int64_t>(int64_t(m->X2) + r, w - 1));
    const int y2 = static_cast<int>(std::min<int64_t>(int64_t(m->Y2) + r, h - 1));
    // The blur works on images: the box goes through a grey copy and back.
    const int bw = x2 - x1 + 1, bh = y2 - y1 + 1;
    TKXBitmap grey(bw, bh, kx8g);
    for (int y = 0; y < bh; ++y)
        std::copy_n(m->GetScanLine(y1 + y) + x1, bw, grey.GetScanLine(y));
    Kestrixproc::_KXGBlurRect8(&grey, 0, 0, bw - 1, bh - 1, Radius);
    for (int y = 0; y < bh; ++y)
        std::copy_n(grey.GetScanLine(y), bw, m->GetScanLine(y1 + y) + x1);
    m->SyncRect();
    m->SyncFull();
    FSelected = !m->IsEmpty();
    ShowSelectionEx(true);
    SelectionChanged();
}

void TKestrixView::SelectCustom()
{
    FSelected = !FSelectionMask->IsEmpty();
    ShowSelectionEx(true);
    SelectionChanged();
}

void TKestrixView::AddSelPoint(int X, int Y)
{
    AddSelPointEx(X, Y);
    FBackBufferDirty = true;
    Invalidate();
}

void TKestrixView::AddSelPointEx(int X, int Y)
{
    if (SelectionBase == kxsbClientArea) {
        X = ClampX(XScr2Bmp(X));
        Y = ClampY(YScr2Bmp(Y));
    }
    AnimPolygonAddPt(GetSelectionPolygon(), X, Y);
    ShowSelectionEx(true);
}

void TKestrixView::AddSelBreak()
{
    AddSelBreakEx();
    Invalidate();
}

void TKestrixView::AddSelBreakEx()
{
    TKXAnimPolygon* p = GetSelectionPolygon();
    if (!p->Points.empty())
        AnimPolygonAddBreak(p);
}

void TKestrixView::EndSelect()
{
    TKXAnimPolygon* p = GetSelectionPolygon();
    FSelectionMask->DrawPolygon(FSelectionIntensity, p->Points);
    if (FSelectionMask->IsEmpty()) {
        FSelected = false;
        p->Points.clear();
    }
    Invalidate();
}

void TKestrixView::DeSelect()
{
    if (FSelected) {
        FSelected = false;
        HideSelectionEx(true);
    }
    GetSelectionPolygon()->Points.clear();
    FSelectionMask->Empty();
    FSelected = false;
    FMovingRect = false;
    FResizingGrip = kxNone;
    FBackBufferDirty = true;
    Invalidate();
}

void TKestrixView::InvertSelection()
{
    FSelectionMask->SyncFull();
    if (FSelectionMask->Full) {
        DeSelect();
        return;
    }
    GetSelectionPolygon()->Points.clear();
    ShowSelectionEx(true);
    FSelectionMask->Negative(FSelectionIntensity);
    FSelected = !FSelectionMask->IsEmpty();
    SelectionChanged();
}

int TKestrixView::SelectMoveEx(int Grip, int DX, int DY)
{
    TKXAnimPolygon* p = GetSelectionPolygon();
    FMovingRect = IsRectangle(p->Points);
    const bool cut = (FSelectionOptions & kxsoCutBorders) != 0;
    if (!FMovingRect)
        FSelectionMask->TranslateBitmap(DX, DY, cut);
    if (DX != 0 || DY != 0)
        AnimPolygonMove(p, DX, DY, FBitmap->GetWidth(), FBitmap->GetHeight(), cut);
    return Grip;
}

void TKestrixView::MoveSelection(int DX, int DY)
{
    SelectMoveEx(0, DX, DY);
    if (FMovingRect)
        FSelectionMask->Empty();
    FMovingRect = false;
    EndSelect();
    SelectionChanged();
}

void TKestrixView::BeginSelectResize(TKXGrip Grip)
{
    const TKXAnimPolygon* p = GetSelectionPolygon();
    if (!IsRectangle(p->Points))
        return;
    FResizingGrip = Grip;
    FResizeX1 = p->X1;
    FResizeY1 = p->Y1;
    FResizeX2 = p->X2;
    FResizeY2 = p->Y2;
}

void TKestrixView::EndSelectResize()
{
    if (FResizingGrip == kxNone)
        return;
    FResizingGrip = kxNone;
    FSelectionMask->Empty();
    EndSelect();
    SelectionChanged();
}

TKXGrip TKestrixView::SelectResizeEx(TKXGrip Grip, int X, int Y, bool KeepAspect)
{
    TKXAnimPolygon* p = GetSelectionPolygon();
    if (Grip == kxNone || !IsRectangle(p->Points))
        return Grip;
    if (FResizingGrip == kxNone)
        BeginSelectResize(Grip);
    const int64_t W = FBitmap->GetWidth(), H = FBitmap->GetHeight();
    const int64_t sx1 = FResizeX1, sy1 = FResizeY1, sx2 = FResizeX2, sy2 = FResizeY2;
    int64_t x = XScr2Bmp(X), y = YScr2Bmp(Y);
    int64_t X1 = p->X1, Y1 = p->Y1, X2 = p->X2, Y2 = p->Y2;
    KeepAspect = KeepAspect || KeepSelectionProportional || FSelectionAspectRatio > 0;
    double s = 1;
    TKXGrip as = Grip;
    auto R = [](double v) { return static_cast<int64_t>(RoundI(v)); };
    // The stepping loops follow the mouse pixel by pixel; a jump far off the image stops
    // after this many steps rather than spin.
    constexpr int kMaxSteps = 1 << 16;
    if (KeepAspect) {
        if (sy2 - sy1 + 1 == 0)
            return Grip;
        s = FSelectionAspectRatio > 0 ? 1 / FSelectionAspectRatio : double(sx2 - sx1 + 1) / double(sy2 - sy1 + 1);
        if (!(s > 0) || !std::isfinite(s))
            return Grip;
        switch (Grip) {
        case kxTopLeft:
        case kxLeftSide:
            y = R(sy2 + 1 + (x - sx2 - 1) / s);
            for (int i = 0; y < 0 && i < kMaxSteps; ++i)
                y = R(sy2 + 1 + (++x - sx2 - 1) / s);
            as = kxTopLeft;
            break;
        case kxTopRight:
            y = R(sy2 + (sx1 - x - 1) / s);
            for (int i = 0; y < 0 && i < kMaxSteps; ++i)
                y = R(sy2 + (sx1 - --x - 1) / s);
            break;
        case kxBottomRight:
        case kxRightSide:
            y = R(sy1 - 1 + (x - sx1 + 1) / s);
            as = kxBottomRight;
            break;
        case kxBottomLeft:
            y = R(sy1 + 1 + (sx2 - x + 1) / s);
            for (int i = 0; y > H && i < kMaxSteps; ++i)
                y = R(sy1 + 1 + (sx2 - ++x + 1) / s);
            break;
        case kxTopSide:
            x = R(sx2 + 1 - s * (sy2 + 1 - y));
            for (int i = 0; x < 0 && i < kMaxSteps; ++i)
                x = R(sx2 + 1 - s * (sy2 + 1 - ++y));
            as = kxTopLeft;
            break;
        case kxBottomSide:
            x = R(sx1 - 1 + s * (y - sy1 + 1));
            for (int i = 0; x > W && i < kMaxSteps; ++i)
                x = R(sx1 - 1 + s * (--y - sy1 + 1));
            as = kxBottomRight;
            break;
        default: break;
        }
    }
    const bool right = as == kxTopRight || as == kxBottomRight || as == kxRightSide;
    const bool left = as == kxTopLeft || as == kxBottomLeft || as == kxLeftSide;
    const bool top = as == kxTopLeft || as == kxTopRight || as == kxTopSide;
    const bool bottom = as == kxBottomRight || as == kxBottomLeft || as == kxBottomSide;
    if (right)
        ++x;
    if (bottom)
        ++y;
    if (right)
        X2 = x == X1 ? X1 + 1 : x;
    if (left)
        X1 = x == X2 ? x - 1 : x;
    if (top)
        Y1 = y == Y2 ? y - 1 : y;
    if (bottom)
        Y2 = y == Y1 ? Y1 + 1 : y;
    TKXGrip result = Grip;
    if (X2 < X1) {
        static constexpr TKXGrip h[] = {kxNone,     kxTopRight, kxTopLeft, kxBottomLeft, kxBottomRight,
                                        kxRightSide, kxLeftSide, kxTopSide, kxBottomSide};
        result = h[result];
    }
    if (Y2 < Y1) {
        static constexpr TKXGrip v[] = {kxNone,     kxBottomLeft, kxBottomRight, kxTopRight, kxTopLeft,
                                        kxLeftSide, kxRightSide,  kxBottomSide,  kxTopSide};
        result = v[result];
    }
    p->Points.clear();
    if (X1 > X2)
        std::swap(X1, X2);
    if (Y1 > Y2)
        std::swap(Y1, Y2);
    if (KeepAspect) {
        const double c = 1 / s;
        if (Y2 >= H)
            X2 = R((c * X1 + H - Y1 - 1) / c);
        else if (Y1 < 0)
            X1 = R((c * X2 - Y2) / c);
        else if (X2 >= W)
            Y2 = R(c * (W - X1 - 1) + Y1);
        else if (X1 < 0)
            Y1 = R(Y2 - c * X2);
    }
    X1 = std::clamp<int64_t>(X1, 0, W);
    X2 = std::clamp<int64_t>(X2, 0, W);
    Y1 = std::clamp<int64_t>(Y1, 0, H);
    Y2 = std::clamp<int64_t>(Y2, 0, H);
    if (X1 > X2)
        std::swap(X1, X2);
    if (Y1 > Y2)
        std::swap(Y1, Y2);
    const int a = static_cast<int>(X1), b = static_cast<int>(Y1), c2 = static_cast<int>(X2),
              d = static_cast<int>(Y2);
    AnimPolygonAddPtEx(p, a, b);
    AnimPolygonAddPtEx(p, c2, b);
    AnimPolygonAddPtEx(p, c2, d);
    AnimPolygonAddPtEx(p, a, d);
    FResizingGrip = result;
    ShowSelectionEx(true);
    return result;
}

void TKestrixView::ZoomSelection(bool KeepAspect)
{
    if (!FSelected)
        return;
    const int64_t sx1 = GetSelX1(), sy1 = GetSelY1();
    const int64_t w = int64_t(GetSelX2()) - sx1 + 1, h = int64_t(GetSelY2()) - sy1 + 1;
    if (w < 2 || h < 2 || sx1 < 0 || sy1 < 0)
        return;
    DeSelect();
    // Fitted to the client area, where it is centred below: the control's outer size
    // (frame included) would zoom the selection past the area that shows it.
    const double cw = GetClientWidth(), ch = GetClientHeight();
    if (KeepAspect) {
        SetZoom(std::min(ch / (h / 100.0), cw / (w / 100.0)));
    } else {
        SetZoomX(cw / (w / 100.0));
        SetZoomY(ch / (h / 100.0));
    }
    SetViewXY(TruncI(sx1 * FZoomX / 100) - (GetClientWidth() - TruncI(w * FZoomX / 100)) / 2,
              TruncI(sy1 * FZoomY / 100) - (GetClientHeight() - TruncI(h * FZoomY / 100)) / 2);
}

// ---------------------------------------------------------------------------------------
// queries

int TKestrixView::GetSelX1()
{
    if (SelectionInProgress() || FMovingRect)
        return GetSelectionPolygon()->X1;
    return FSelectionMask->X1;
}

int TKestrixView::GetSelY1()
{
    if (SelectionInProgress() || FMovingRect)
        return GetSelectionPolygon()->Y1;
    return FSelectionMask->Y1;
}

int TKestrixView::GetSelX2()
{
    if (SelectionInProgress() || FMovingRect)
        return GetSelectionPolygon()->X2 - 1;
    return FSelectionMask->X2;
}

int TKestrixView::GetSelY2()
{
    if (SelectionInProgress() || FMovingRect)
        return GetSelectionPolygon()->Y2 - 1;
    return FSelectionMask->Y2;
}

int TKestrixView::GetPolySelCount() const
{
    return FAnimPolygons.empty() ? 0 : static_cast<int>(FAnimPolygons.front()->Points.size());
}

TPoint TKestrixView::GetPolySel(int Index) const
{
    if (Index < 0 || Index >= GetPolySelCount())
        return TPoint{0, 0};
    return FAnimPolygons.front()->Points[static_cast<size_t>(Index)];
}

const TPoint* TKestrixView::GetPolySelArray() const
{
    return FAnimPolygons.empty() ? nullptr : FAnimPolygons.front()->Points.data();
}

bool TKestrixView::IsPointInsideSelection(int X, int Y)
{
    if (SelectionBase == kxsbClientArea) {
        X = XScr2Bmp(X);
        Y = YScr2Bmp(Y);
    }
    return FSelectionMask->IsPointInside(X, Y);
}

bool TKestrixView::GetSelectionForProcessing(TKXMask*& Mask, const TPoint*& PolySel, int& PolySelCount)
{
    Mask = nullptr;
    PolySel = nullptr;
    PolySelCount = 0;
    if (!FSelected || !FSelectionMask || FSelectionMask->IsEmpty())
        return false;
    Mask = FSelectionMask.get();
    PolySel = GetPolySelArray();
    PolySelCount = GetPolySelCount();
    return true;
}

void TKestrixView::SelectionPointToBitmap(int& X, int& Y)
{
    if (SelectionBase == kxsbClientArea) {
        X = XScr2Bmp(X);
        Y = YScr2Bmp(Y);
    }
}

// ---------------------------------------------------------------------------------------
// mask settings and display

void TKestrixView::SetSelectionMaskDepth(int Depth)
{
    if ((Depth != 1 && Depth != 8) || Depth == FSelectionMaskDepth)
        return;
    if (FSelected)
        DeSelect();
    FSelectionMaskDepth = Depth;
    AllocSelectionMask();
    FSelectionIntensity = Depth == 1 ? 1 : 255;
}

void TKestrixView::SetSelectionIntensity(int Value)
{
    FSelectionIntensity = Value;
    if (!FSelected || FSelectionMask->GetBitsPerPixel() != 8 || FSelectionMask->IsEmpty())
        return;
    const uint8_t v = static_cast<uint8_t>(std::clamp(Value, 0, 255));
    const int x1 = std::max(FSelectionMask->X1, 0), y1 = std::max(FSelectionMask->Y1, 0);
    const int x2 = std::min(FSelectionMask->X2, FSelectionMask->GetWidth() - 1);
    const int y2 = std::min(FSelectionMask->Y2, FSelectionMask->GetHeight() - 1);
    for (int y = y1; y <= y2; ++y) {
        uint8_t* row = FSelectionMask->GetScanLine(y);
        for (int x = x1; x <= x2; ++x)
            if (row[x])
                row[x] = v;
    }
    Invalidate();
}

void TKestrixView::SetSelectionOptions(TKXSelectionOptions Value)
{
    FSelectionOptions = Value;
    TKXAnimPolygon* p = GetSelectionPolygon();
    p->Animated = (Value & kxsoAnimated) != 0;
    p->Sizeable = (Value & kxsoSizeable) != 0;
    Update();
}

void TKestrixView::SetSelectionAspectRatio(double Value)
{
    if (Value == FSelectionAspectRatio)
        return;
    FSelectionAspectRatio = Value;
    if (Value != 0)
        SetSelectionOptions(FSelectionOptions | kxsoSizeable);
    else
        SetSelectionOptions(FSelectionOptions & ~kxsoSizeable);
}

void TKestrixView::SetVisibleSelection(bool Value)
{
    FVisibleSelection = Value;
    if (Value)
        ShowSelectionEx(true);
    else
        HideSelectionEx(true);
    Update();
}

void TKestrixView::ShowSelectionEx(bool Redraw)
{
    GetSelectionPolygon()->Visible = true;
    if (Redraw)
        Invalidate();
}

void TKestrixView::HideSelectionEx(bool Repaint)
{
    GetSelectionPolygon()->Visible = false;
    if (Repaint && FPaintLock == 0)
        Invalidate();
}

int TKestrixView::GetSelectionPhase() const { return FAnimPolygons.empty() ? 0 : FAnimPolygons.front()->Phase; }

// ---------------------------------------------------------------------------------------
// animated polygons

TKXAnimPolygon* TKestrixView::AnimPolygonNew(TColor Color1, TColor Color2, bool Animated, bool Sizeable)
{
    auto p = std::make_unique<TKXAnimPolygon>();
    p->Color1 = Color1;
    p->Color2 = Color2;
    p->Animated = Animated;
    p->Sizeable = Sizeable;
    FAnimPolygons.push_back(std::move(p));
    return FAnimPolygons.back().get();
}

void TKestrixView::AnimPolygonDel(TKXAnimPolygon* P)
{
    // The selection polygon lives as long as the view.
    if (!P || P == GetSelectionPolygon())
        return;
    std::erase_if(FAnimPolygons, [P](const std::unique_ptr<TKXAnimPolygon>& q) { return q.get() == P; });
    if (FPaintLock == 0)
        Invalidate();
}

void TKestrixView::AnimPolygonClear(TKXAnimPolygon* P)
{
    P->Points.clear();
    if (FPaintLock == 0)
        Invalidate();
}

void TKestrixView::AnimPolygonAddPtEx(TKXAnimPolygon* P, int X, int Y)
{
    P->Points.push_back(TPoint{X, Y});
    const TPoint pt{X, Y};
    if (!IsBreak(pt)) {
        // The first point after a clear starts the box; breaks never reach it.
        if (P->Points.size() == 1) {
            P->X1 = P->X2 = X;
            P->Y1 = P->Y2 = Y;
        } else {
            P->X1 = std::min(P->X1, X);
            P->Y1 = std::min(P->Y1, Y);
            P->X2 = std::max(P->X2, X);
            P->Y2 = std::max(P->Y2, Y);
        }
    }
    FSelected = true;
}

void TKestrixView::AnimPolygonAddPt(TKXAnimPolygon* P, int X, int Y)
{
    AnimPolygonAddPtEx(P, X, Y);
    if (FPaintLock == 0)
        Invalidate();
}

void TKestrixView::AnimPolygonAddBreak(TKXAnimPolygon* P)
{
    if (!P->Points.empty() && IsBreak(P->Points.back()))
        return;
    P->Points.push_back(TPoint{TKXMask::PolygonSeparator, TKXMask::PolygonSeparator});
}

void TKestrixView::AnimPolygonRemoveLastPoint(TKXAnimPolygon* P)
{
    if (P->Points.empty())
        return;
    P->Points.pop_back();
    while (!P->Points.empty() && IsBreak(P->Points.back()))
        P->Points.pop_back();
    if (FPaintLock == 0)
        Invalidate();
}

void TKestrixView::AnimPolygonRemoveLast(TKXAnimPolygon* P)
{
    size_t cut = 0;
    for (size_t k = P->Points.size(); k > 0; --k)
        if (IsBreak(P->Points[k - 1])) {
            cut = k - 1;
            break;
        }
    P->Points.resize(cut);
    if (FPaintLock == 0)
        Invalidate();
}

void TKestrixView::AnimPolygonEnabled(TKXAnimPolygon* P, bool Value)
{
    P->Visible = Value;
    // The outline is redrawn as every outline is: never while painting is locked.
    if (FPaintLock == 0)
        Invalidate();
}

void TKestrixView::AnimPolygonMove(TKXAnimPolygon* P, int DX, int DY, int MaxX, int MaxY, bool CutBorders)
{
    if (DX == 0 && DY == 0)
        return;
    int64_t dx = DX, dy = DY;
    const int64_t x1 = P->X1, y1 = P->Y1, x2 = P->X2, y2 = P->Y2;
    auto limit = [](int64_t& d, int64_t a1, int64_t a2, int64_t Max) {
        if (a1 + d < 0)
            d = -a1;
        if (a2 + d >= Max)
            d = Max - a2;
    };
    if (!CutBorders || x1 + dx >= MaxX || y1 + dy >= MaxY || x2 + dx <= 0 || y2 + dy <= 0) {
        limit(dx, x1, x2, MaxX);
        limit(dy, y1, y2, MaxY);
        if (!CutBorders && (x1 + dx < 0 || y1 + dy < 0 || x2 + dx > MaxX || y2 + dy > MaxY))
            return;  // larger than the image: it cannot stay inside
    }
    auto cx = [&](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, MaxX)); };
    auto cy = [&](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, MaxY)); };
    P->X1 = cx(x1 + dx);
    P->Y1 = cy(y1 + dy);
    P->X2 = cx(x2 + dx);
    P->Y2 = cy(y2 + dy);
    for (TPoint& q : P->Points)
        if (!IsBreak(q)) {
            q.X = cx(int64_t(q.X) + dx);
            q.Y = cy(int64_t(q.Y) + dy);
        }
    if (FPaintLock == 0)
        Invalidate();
}

bool TKestrixView::AnimatedSelection() const
{
    if (!FVisibleSelection)
        return false;
    for (const auto& p : FAnimPolygons)
        if (p->Visible && p->Animated && (p.get() != FAnimPolygons.front().get() ? !p->Points.empty() : FSelected))
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------
// drawing: over the window copy only, the back buffer keeps the bare image

namespace {

void PutPixel(TBitmap* B, int64_t x, int64_t y, TColor C)
{
    if (x < 0 || y < 0 || x >= B->GetWidth() || y >= B->GetHeight())
        return;
    uint8_t* row = B->ScanLine(static_cast<int>(y));
    const uint32_t c = static_cast<uint32_t>(C);
    row[x * 3 + 0] = static_cast<uint8_t>(c >> 16);
    row[x * 3 + 1] = static_cast<uint8_t>(c >> 8);
    row[x * 3 + 2] = static_cast<uint8_t>(c);
}

// One dashed line; Counter carries the dash position to the next line.
void DashLine(TBitmap* B, int x0, int y0, int x1, int y1, int& Counter, TColor C1, TColor C2)
{
    const int64_t w = B->GetWidth(), h = B->GetHeight();
    int64_t dx = std::abs(int64_t(x1) - x0), dy = -std::abs(int64_t(y1) - y0);
    // A line far off the bitmap is not walked pixel by pixel.
    if (std::max(dx, -dy) > 4 * (w + h) + 64)
        return;
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy, x = x0, y = y0;
    while (x != x1 || y != y1) {
        PutPixel(B, x, y, Counter <= 3 ? C1 : C2);
        Counter = Counter >= 7 ? 0 : Counter + 1;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// A grip square of 2 x Size + 1 pixels around (x, y), with the canvas's pen and brush.
void Grip(TCanvas* C, int x, int y, int Size)
{
    const int64_t l = int64_t(x) - Size, t = int64_t(y) - Size, r = int64_t(x) + Size + 1, b = int64_t(y) + Size + 1;
    auto c = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -0x40000000, 0x40000000)); };
    C->Rectangle(c(l), c(t), c(r), c(b));
}

}  // namespace

void TKestrixView::SetSelColor1(TColor Value)
{
    FSelColor1 = Value;
    if (TKXAnimPolygon* p = GetSelectionPolygon())
        p->Color1 = Value;
}

void TKestrixView::SetSelColor2(TColor Value)
{
    FSelColor2 = Value;
    if (TKXAnimPolygon* p = GetSelectionPolygon())
        p->Color2 = Value;
}

void TKestrixView::SetSelectionGripStyle(TColor PenColor, TColor BrushColor, TBrushStyle BrushStyle, int Size,
                                         bool Extended)
{
    FGripPenColor = PenColor;
    FGripBrushColor = BrushColor;
    FGripBrushStyle = BrushStyle;
    GripSize = Size;
    ExtendedGrips = Extended;
}

void TKestrixView::DoOnDrawPolygon(int polygon, int point, TCanvas* Canvas, int x, int y)
{
    if (OnDrawPolygon)
        OnDrawPolygon(this, polygon, point, Canvas, x, y);
}

void TKestrixView::DrawDashedPolygon(TBitmap* Frame, int Index)
{
    const TKXAnimPolygon* p = FAnimPolygons[static_cast<size_t>(Index)].get();
    const std::vector<TPoint>& pts = p->Points;
    int counter = p->Phase;
    auto line = [&](int x0, int y0, int x1, int y1, int Point) {
        DashLine(Frame, x0, y0, x1, y1, counter, p->Color1, p->Color2);
        DoOnDrawPolygon(Index, Point, Frame->GetCanvas(), x1, y1);
    };
    if (IsRectangle(pts)) {
        // Point 2 is the exclusive corner: the outline runs on the last pixel inside.
        const int x1 = XBmp2Scr(pts[0].X), y1 = YBmp2Scr(pts[0].Y);
        const int x2 = XBmp2Scr(pts[2].X) - 1, y2 = YBmp2Scr(pts[2].Y) - 1;
        const int sides[4][5] = {{x1, y1, x2, y1, 1}, {x2, y1, x2, y2, 2}, {x2, y2, x1, y2, 3}, {x1, y1, x1, y2, 3}};
        for (const auto& d : sides) {
            // The selection's own rectangle starts every side with a full dash.
            if (Index == 0)
                counter = 0;
            line(d[0], d[1], d[2], d[3], d[4]);
        }
        return;
    }
    size_t first = 0;
    auto close = [&](size_t Last) {
        if (Last > first)
            line(XBmp2Scr(pts[Last].X), YBmp2Scr(pts[Last].Y), XBmp2Scr(pts[first].X), YBmp2Scr(pts[first].Y),
                 static_cast<int>(first));
    };
    for (size_t k = 0; k < pts.size(); ++k) {
        if (IsBreak(pts[k])) {
            if (k > first)
                close(k - 1);
            first = k + 1;
        } else if (k > first) {
            line(XBmp2Scr(pts[k - 1].X), YBmp2Scr(pts[k - 1].Y), XBmp2Scr(pts[k].X), YBmp2Scr(pts[k].Y),
                 static_cast<int>(k));
        }
    }
    // The polygon the user is still drawing stays open at its end.
    if (!FPolySel && first < pts.size())
        close(pts.size() - 1);
}

void TKestrixView::PaintSelection(TCanvas* Canvas)
{
    if (!Canvas || !FVisibleSelection || FAnimPolygons.empty() || !FBackBuffer || FBackBuffer->Empty())
        return;
    TKXAnimPolygon* sel = GetSelectionPolygon();
    bool anything = FSelected && sel->Visible;
    for (size_t i = 1; i < FAnimPolygons.size(); ++i)
        anything = anything || (FAnimPolygons[i]->Visible && !FAnimPolygons[i]->Points.empty());
    if (!anything)
        return;
    // A copy of the back buffer takes the marks and goes to the window.
    TBitmap frame;
    frame.Assign(FBackBuffer.get());
    int dx, dy, dw, dh, sx, sy, sw, sh;
    GetRenderRectangles(dx, dy, dw, dh, sx, sy, sw, sh);
    const bool maskShown = FSelected && sel->Visible && !FSelectionMask->IsEmpty();
    if (maskShown && (FSelectionOptions & kxsoFilled))
        FSelectionMask->InvertCanvas(frame.GetCanvas(), dx, dy, dw, dh, sx, sy, sw, sh);
    if (maskShown && (FSelectionOptions & kxsoMarkOuter))
        FSelectionMask->DrawOuter(&frame, dx, dy, dw, dh, sx, sy, sw, sh);
    for (size_t i = 0; i < FAnimPolygons.size(); ++i) {
        TKXAnimPolygon* p = FAnimPolygons[i].get();
        if (!p->Visible || (i == 0 && !FSelected))
            continue;
        if (i == 0 && maskShown && !SelectionInProgress() && !FMovingRect) {
            if (!(DelayOutline && FOutlineHoldCountdown > 0)) {
                QElapsedTimer clock;
                clock.start();
                FSelectionMask->DrawOutline(&frame, dx, dy, dw, dh, sx, sy, sw, sh, FOutlinePhase, FSelColor1,
                                            FSelColor2);
                // A slow outline slows the ants down instead of taking all the time.
                if (FDelayTimer < 0 && FTimer)
                    FTimer->setInterval(static_cast<int>(std::clamp<int64_t>(
                        clock.elapsed() * 100 / -int64_t(FDelayTimer), 210, INT_MAX)));
            }
        } else if (!p->Points.empty()) {
            DrawDashedPolygon(&frame, static_cast<int>(i));
        }
        if (p->Sizeable && IsRectangle(p->Points) && !FRectSel && FMovingGrip == -1) {
            const int x1 = XBmp2Scr(p->X1), y1 = YBmp2Scr(p->Y1), x2 = XBmp2Scr(p->X2), y2 = YBmp2Scr(p->Y2);
            TCanvas* c = frame.GetCanvas();
            c->GetPen()->SetColor(FGripPenColor);
            c->GetPen()->SetStyle(psSolid);
            c->GetPen()->SetMode(pmCopy);
            c->GetPen()->SetWidth(1);
            c->GetBrush()->SetColor(FGripBrushColor);
            c->GetBrush()->SetStyle(FGripBrushStyle);
            for (const TPoint& q : p->Points)
                Grip(c, XBmp2Scr(q.X), YBmp2Scr(q.Y), GripSize);
            if (ExtendedGrips) {
                Grip(c, (x1 + x2) / 2, y1, GripSize);
                Grip(c, (x1 + x2) / 2, y2, GripSize);
                Grip(c, x1, (y1 + y2) / 2, GripSize);
                Grip(c, x2, (y1 + y2) / 2, GripSize);
            }
        }
    }
    Canvas->Draw(0, 0, &frame);
}

TKXGrip TKestrixView::GetGripAt(int X, int Y)
{
    TKXAnimPolygon* p = GetSelectionPolygon();
    if (!p->Visible || !p->Sizeable || !IsRectangle(p->Points) || FRectSel)
        return kxNone;
    for (size_t i = 0; i < 4; ++i) {
        const int gx = XBmp2Scr(p->Points[i].X), gy = YBmp2Scr(p->Points[i].Y);
        if (std::abs(int64_t(X) - gx) <= GripSize && std::abs(int64_t(Y) - gy) <= GripSize)
            return static_cast<TKXGrip>(i + 1);
    }
    const int x1 = XBmp2Scr(p->X1), y1 = YBmp2Scr(p->Y1), x2 = XBmp2Scr(p->X2), y2 = YBmp2Scr(p->Y2);
    if (_DistPoint2Seg(X, Y, x1, y1, x1, y2) < 3)
        return kxLeftSide;
    if (_DistPoint2Seg(X, Y, x2, y1, x2, y2) < 3)
        return kxRightSide;
    if (_DistPoint2Seg(X, Y, x1, y1, x2, y1) < 3)
        return kxTopSide;
    if (_DistPoint2Seg(X, Y, x1, y2, x2, y2) < 3)
        return kxBottomSide;
    return kxNone;
}
