// Mouse and key interaction of the image view: the MouseInteract modes, zoom clicks, drag
// scrolling, rectangle, circle, polygon, lasso and magic-wand selections, moving and
// resizing selections and layers, and the cursors that go with them.
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "core/mask.h"
#include "view/kestrixview.h"
#include "view/kestrixview_internal.h"

using Kestrixview::Detail::RoundI;
using Kestrixview::Detail::TruncI;
using Kxcoreutils::_CastPolySelCC;

namespace {

constexpr double kZoomSteps[] = {2, 5, 10, 25, 33, 50, 75, 100};
// A circle gets no more points than this, however large the drag.
constexpr int kMaxCirclePoints = 1 << 16;

using Kestrixproc::ClampInt;

bool IsSep(const TPoint& P) { return P.X == TKXMask::PolygonSeparator && P.Y == TKXMask::PolygonSeparator; }

Qt::CursorShape ShapeOf(TCursor C)
{
    switch (C) {
    case crHourGlass: return Qt::WaitCursor;
    case 1778:
    case 1779:
    case 1780:
    case crKXCross:
    case 1784:
    case crKXCross2: return Qt::CrossCursor;
    case crKXHand: return Qt::ClosedHandCursor;
    case crKXMove: return Qt::SizeAllCursor;
    case crKXSizeNWSE: return Qt::SizeFDiagCursor;
    case crKXSizeNESW: return Qt::SizeBDiagCursor;
    case crKXSizeWE: return Qt::SizeHorCursor;
    case crKXSizeNS: return Qt::SizeVerCursor;
    case crKXCrossAdd:
    case crKXCross2Add: return Qt::DragCopyCursor;
    case 1783: return Qt::PointingHandCursor;
    default: return Qt::ArrowCursor;
    }
}

TCursor GripCursor(int Grip)
{
    switch (Grip) {
    case kxTopLeft:
    case kxBottomRight: return crKXSizeNWSE;
    case kxTopRight:
    case kxBottomLeft: return crKXSizeNESW;
    case kxLeftSide:
    case kxRightSide: return crKXSizeWE;
    case kxTopSide:
    case kxBottomSide: return crKXSizeNS;
    default: return crKXCross;
    }
}

bool MultiAdd(TShiftState Shift, bool Enable) { return (Shift & ssShift) && Enable; }

}  // namespace

// ---------------------------------------------------------------------------------------
// modes

TKestrixView::TKXModeFlag& TKestrixView::TKXModeFlag::operator=(bool Value)
{
    const TKXMouseInteract cur = View->GetMouseInteract();
    View->SetMouseInteract(Value ? TKXMouseInteract(cur | Bit) : TKXMouseInteract(cur & ~Bit));
    return *this;
}

TKestrixView::TKXModeFlag::operator bool() const { return (View->GetMouseInteract() & Bit) != 0; }

void TKestrixView::SetMouseInteract(TKXMouseInteract Value)
{
    if (Value == FMouseInteract)
        return;
    if (FPolySel && (FMouseInteract & miSelectPolygon)) {
        AnimPolygonRemoveLastPoint(GetSelectionPolygon());
        FSelectionMask->Empty();
        EndSelect();
        FPolySel = false;
        FLassoSel = false;
        Invalidate();
    }
    const TKXMouseInteract added = Value & TKXMouseInteract(~(FMouseInteract & 0xFF));
    TKXMouseInteract v;
    if (added & miScroll)
        v = Value & (miScroll | miZoom);
    else if (added & miSelect)
        v = Value & (miSelect | miZoom);
    else if (added & miSelectPolygon)
        v = miSelectPolygon;
    else if (added & miSelectCircle)
        v = Value & (miSelectCircle | miZoom);
    else if (added & miSelectLasso)
        v = Value & (miSelectLasso | miZoom);
    else if (added & miSelectZoom)
        v = Value & (miSelectZoom | miZoom);
    else if (added & miZoom)
        v = Value & TKXMouseInteract(~(miSelectPolygon | miSelectMagicWand | miMoveLayers | miResizeLayers));
    else if (added & miSelectMagicWand)
        v = miSelectMagicWand;
    else if (Value & (miMoveLayers | miResizeLayers))
        v = Value & (miMoveLayers | miResizeLayers);
    else
        v = Value;
    FMouseInteract = v;
    // The current layer's box and grips follow the layer modes.
    FBackBufferDirty = true;
    Invalidate();
}

// ---------------------------------------------------------------------------------------
// events

TKestrixView::TBaseGuard::TBaseGuard(TKestrixView& View) : V(View)
{
    if (V.FBaseForced++ == 0) {
        V.FSavedSelectionBase = V.SelectionBase;
        V.SelectionBase = kxsbClientArea;
    }
}

TKestrixView::TBaseGuard::~TBaseGuard()
{
    if (--V.FBaseForced == 0)
        V.SelectionBase = V.FSavedSelectionBase;
}

void TKestrixView::DoZoomIn(double& Zoom)
{
    if (OnZoomIn)
        SwapSelectionBase([&] { OnZoomIn(this, Zoom); });
}

void TKestrixView::DoZoomOut(double& Zoom)
{
    if (OnZoomOut)
        SwapSelectionBase([&] { OnZoomOut(this, Zoom); });
}

void TKestrixView::DoMouseInResizingGrip(TKXGrip Grip)
{
    if (OnMouseInResizingGrip)
        SwapSelectionBase([&] { OnMouseInResizingGrip(this, Grip); });
}

void TKestrixView::DoMouseInSel()
{
    if (OnMouseInSel)
        SwapSelectionBase([&] { OnMouseInSel(this); });
}

void TKestrixView::DoBeforeSelectionChange()
{
    if (OnBeforeSelectionChange)
        SwapSelectionBase([&] { OnBeforeSelectionChange(this); });
}

void TKestrixView::DoSelectionChanging()
{
    if (OnSelectionChanging)
        SwapSelectionBase([&] { OnSelectionChanging(this); });
}

void TKestrixView::DoSelectionChange()
{
    SelectionChanged();
    if (OnSelectionChange)
        OnSelectionChange(this);
}

// ---------------------------------------------------------------------------------------
// hit tests

int TKestrixView::GetMovingGrip(int X, int Y, TShiftState Shift)
{
    if (!(FSelectionOptions & kxsoMoveable) || !FSelected || MultiAdd(Shift, EnableMultiSelect) ||
        (FPolySel && !FLassoSel))
        return -1;
    return FSelectionMask->IsPointInside(XScr2Bmp(X), YScr2Bmp(Y)) ? 0 : -1;
}

TKXGrip TKestrixView::GetResizingGrip(int X, int Y, TShiftState Shift)
{
    if (!(FSelectionOptions & kxsoSizeable) || !FSelected || MultiAdd(Shift, EnableMultiSelect))
        return kxNone;
    return GetGripAt(X, Y);
}

void TKestrixView::ClampToLayer(int& X, int& Y)
{
    const TKXLayer* l = GetCurrentLayer();
    if (!l)
        return;
    // The image's drawn rectangle from the current geometry, not from the last paint.
    const TRect r = FLayersCurrent == 0 ? Rect(FOffsetX, FOffsetY, FOffsetX + FDstW, FOffsetY + FDstH) : l->DrawnRect;
    if (r.Left <= r.Right)
        X = std::clamp(X, r.Left, r.Right);
    if (r.Top <= r.Bottom)
        Y = std::clamp(Y, r.Top, r.Bottom);
}

void TKestrixView::PolyDraw1(TCanvas* Canvas)
{
    if (!Canvas || !FPolySel || FLassoSel || FCaptured)
        return;
    const TKXAnimPolygon* p = GetSelectionPolygon();
    if (!p || p->Points.empty() || IsSep(p->Points.back()))
        return;
    const TKXLayer* l = GetCurrentLayer();
    const TPoint b = p->Points.back();
    TCanvasToolsGuard tools(Canvas);
    Canvas->GetPen()->SetStyle(psSolid);
    Canvas->GetPen()->SetMode(pmNot);
    Canvas->GetPen()->SetWidth(1);
    Canvas->MoveTo(l ? l->ConvXBmp2Scr(b.X) : XBmp2Scr(b.X), l ? l->ConvYBmp2Scr(b.Y) : YBmp2Scr(b.Y));
    Canvas->LineTo(FLastX, FLastY);
}

// ---------------------------------------------------------------------------------------
// cursors

void TKestrixView::ApplyCursor(TCursor C)
{
    viewport()->setCursor(ShapeOf(C));
    // The wait cursor shows over the whole application while it is the shown one.
    const bool wait = C == crHourGlass;
    if (wait && !FWaitOverride)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!wait && FWaitOverride)
        QGuiApplication::restoreOverrideCursor();
    FWaitOverride = wait;
}

void TKestrixView::SetCursor(TCursor Value)
{
    FViewCursor = Value;
    FShownCursor = Value;
    ApplyCursor(Value);
}

void TKestrixView::SetTempCursor(TCursor Value)
{
    if (!GetHasOwner())
        return;
    FShownCursor = Value;
    ApplyCursor(Value);
}

void TKestrixView::RestoreCursor() { SetTempCursor(FViewCursor); }

void TKestrixView::KeyDown(uint16_t& Key, TShiftState Shift)
{
    TKXView::KeyDown(Key, Shift);
    if (!MultiAdd(Shift, EnableMultiSelect))
        return;
    if (FShownCursor == crKXCross)
        SetTempCursor(crKXCrossAdd);
    else if (FShownCursor == crKXCross2)
        SetTempCursor(crKXCross2Add);
}

void TKestrixView::KeyUp(uint16_t& Key, TShiftState Shift)
{
    TKXView::KeyUp(Key, Shift);
    if (!(Shift & ssShift) && EnableMultiSelect)
        RestoreCursor();
}

// ---------------------------------------------------------------------------------------
// scrolling while dragging

void TKestrixView::DragScroll(int RawX, int RawY)
{
    SetViewXY(TruncI(FDownViewX - (double(RawX) - FDownRawX) * MouseScrollRate),
              TruncI(FDownViewY - (double(RawY) - FDownRawY) * MouseScrollRate));
}

void TKestrixView::SubMouseMoveScroll(int DX, int DY)
{
    FLastX -= DX;
    FLastY -= DY;
    FPrevX -= DX;
    FPrevY -= DY;
    FPrevRawX -= DX;
    FPrevRawY -= DY;
}

bool TKestrixView::MouseMoveScroll()
{
    if (FInAutoScroll)
        return false;
    struct TFlag {
        bool& F;
        explicit TFlag(bool& f) : F(f) { F = true; }
        ~TFlag() { F = false; }
        TFlag(const TFlag&) = delete;
        TFlag& operator=(const TFlag&) = delete;
    } flag(FInAutoScroll);
    bool result = false;
    for (;;) {
        TPoint c;
        if (CursorPosHook) {
            c = CursorPosHook();
        } else {
            const QPoint q = viewport()->mapFromGlobal(QCursor::pos());
            c = TPoint{q.x(), q.y()};
        }
        const int64_t right = int64_t(FOffsetX) + FVisibleW - 1, bottom = int64_t(FOffsetY) + FVisibleH - 1;
        const int64_t dx = c.X < FOffsetX ? int64_t(c.X) - FOffsetX : (c.X > right ? c.X - right : 0);
        const int64_t dy = c.Y < FOffsetY ? int64_t(c.Y) - FOffsetY : (c.Y > bottom ? c.Y - bottom : 0);
        if (dx == 0 && dy == 0)
            break;
        const int ox = FViewX, oy = FViewY;
        SetViewXY(ClampInt(ox + dx), ClampInt(oy + dy));
        if (FViewX == ox && FViewY == oy)
            break;
        result = true;
        // By what the origin really moved, so positions stay on the same image pixels.
        const int mx = ClampInt(int64_t(FViewX) - ox), my = ClampInt(int64_t(FViewY) - oy);
        FDownX = ClampInt(int64_t(FDownX) - mx);
        FDownY = ClampInt(int64_t(FDownY) - my);
        SubMouseMoveScroll(mx, my);
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// shapes

void TKestrixView::MouseSelectRectangle(int X, int Y, TShiftState Shift)
{
    MouseMoveScroll();
    if (FSelectionAspectRatio == 0) {
        // The far corner is exclusive in SelectEx, so it lies at X + hw: a 100 x 100 size
        // gives 100 x 100 bitmap pixels at every zoom (X + hw - 1 would lose a column at 200%).
        const int hw = RoundI(SelectionAbsWidth * FZoomX / 100.0) / 2;
        const int hh = RoundI(SelectionAbsHeight * FZoomY / 100.0) / 2;
        FDownX = ClampInt(int64_t(X) - hw);
        FDownY = ClampInt(int64_t(Y) - hh);
        X = ClampInt(int64_t(X) + hw);
        Y = ClampInt(int64_t(Y) + hh);
    }
    const bool square = (Shift & ssAlt) || KeepSelectionProportional;
    const bool inside = !(FSelectionOptions & kxsoSizeable);
    TKXAnimPolygon* p = GetSelectionPolygon();
    if (MultiAdd(Shift, EnableMultiSelect)) {
        // Only the rectangle of this drag is replaced.
        if (GetPolySelCount() > FDownPolyLen)
            p->Points.resize(static_cast<size_t>(std::max(FDownPolyLen, 0)));
        SelectEx(FDownX, FDownY, X, Y, kxspAdd, square, inside);
    } else {
        SelectEx(FDownX, FDownY, X, Y, kxspReplace, square, inside);
    }
    DoSelectionChanging();
}

void TKestrixView::MouseSelectCircle(int X, int Y, TShiftState Shift)
{
    MouseMoveScroll();
    int ox = X, oy = Y;
    if (FSelectionAspectRatio == 0) {
        const int hw = RoundI(SelectionAbsWidth * FZoomX / 100.0) / 2;
        const int hh = RoundI(SelectionAbsHeight * FZoomY / 100.0) / 2;
        FDownX = X;
        FDownY = Y;
        ox = ClampInt(int64_t(X) + hw);
        oy = ClampInt(int64_t(Y) + hh);
    }
    TKXAnimPolygon* p = GetSelectionPolygon();
    if (MultiAdd(Shift, EnableMultiSelect)) {
        if (GetPolySelCount() > FDownPolyLen)
            p->Points.resize(static_cast<size_t>(std::max(FDownPolyLen, 0)));
        AddSelBreakEx();
    } else {
        p->Points.clear();
    }
    const double ax = std::abs(double(FDownX) - ox), ay = std::abs(double(FDownY) - oy);
    double rx = ax, ry = ay;
    if (((Shift & ssAlt) || KeepSelectionProportional) && FSelectionAspectRatio == -1) {
        rx = ry = std::max(ax, ay);
    } else if (FSelectionAspectRatio > 0) {
        rx = std::max(ax, ay);
        ry = RoundI(rx * FSelectionAspectRatio);
    }
    const int bx = TruncI(rx * 100.0 / FZoomX), by = TruncI(ry * 100.0 / FZoomY);
    const double twoPi = 2 * std::numbers::pi;
    const int n = std::clamp(TruncI(std::min(bx, by) * twoPi), 50, kMaxCirclePoints);
    const TKXLayer* l = GetCurrentLayer();
    const double cx = l ? l->ConvXScr2Bmp(FDownX) : XScr2Bmp(FDownX);
    const double cy = l ? l->ConvYScr2Bmp(FDownY) : YScr2Bmp(FDownY);
    for (int i = 0; i < n; ++i) {
        const double a = twoPi * i / n;
        AnimPolygonAddPtEx(p, ClampX(RoundI(cx + std::cos(a) * bx)), ClampY(RoundI(cy + std::sin(a) * by)));
    }
    FBackBufferDirty = true;
    Invalidate();
    DoSelectionChanging();
}

// ---------------------------------------------------------------------------------------
// mouse handlers

void TKestrixView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TKXView::MouseDown(Button, Shift, X, Y);
    if (window()->isVisible() && focusPolicy() != Qt::NoFocus && isEnabled())
        setFocus();
    FMouseZoomFilter = FZoomFilter;
    if (Button == mbRight && (Shift & ssLeft))
        return;
    if (Button != mbLeft && !(FMouseInteract & miZoom))
        return;
    if (!(FMouseInteract & miScroll) && FDelayZoomFilter)
        FZoomFilter = rfNone;
    TBaseGuard base(*this);
    const int rawX = X, rawY = Y;
    ClampToLayer(X, Y);
    FCaptured = true;
    FDownButton = Button;
    FPrevRawX = FDownRawX = rawX;
    FPrevRawY = FDownRawY = rawY;
    FPrevX = FDownX = FLastX = X;
    FPrevY = FDownY = FLastY = Y;
    FDownViewX = FViewX;
    FDownViewY = FViewY;
    FDownPolyLen = GetPolySelCount();
    const TKXMouseInteract mi = FMouseInteract;
    if (Button == mbLeft) {
        if (mi & (miSelectPolygon | miSelectLasso)) {
            DoBeforeSelectionChange();
            FMovingGrip = GetMovingGrip(X, Y, Shift);
            if (FMovingGrip == -1) {
                TKXAnimPolygon* p = GetSelectionPolygon();
                if (((Shift & ssAlt) || KeepSelectionProportional) && !p->Points.empty() && !IsSep(p->Points.back())) {
                    const TKXLayer* l = GetCurrentLayer();
                    const TPoint b = p->Points.back();
                    _CastPolySelCC(l ? l->ConvXBmp2Scr(b.X) : XBmp2Scr(b.X), l ? l->ConvYBmp2Scr(b.Y) : YBmp2Scr(b.Y),
                                   X, Y);
                }
                if (!FPolySel) {
                    if (MultiAdd(Shift, EnableMultiSelect))
                        AddSelBreakEx();
                    else
                        DeSelect();
                }
                AddSelPointEx(X, Y);
                FPolySel = true;
                FLassoSel = (mi & miSelectLasso) != 0;
                FBackBufferDirty = true;
                Invalidate();
                DoSelectionChanging();
            }
        } else if (mi & miSelect) {
            DoBeforeSelectionChange();
            FMouseResizeGrip = GetResizingGrip(rawX, rawY, Shift);
            if (FMouseResizeGrip == kxNone)
                FMovingGrip = GetMovingGrip(rawX, rawY, Shift);
            if (FMouseResizeGrip == kxNone && FMovingGrip == -1) {
                FRectSel = true;
                if (FSelectionAspectRatio == 0)
                    MouseSelectRectangle(X, Y, Shift);
                DoSelectionChanging();
            } else if (FMouseResizeGrip != kxNone) {
                BeginSelectResize(FMouseResizeGrip);
            }
        } else if (mi & miSelectZoom) {
            FRectSel = true;
            DoSelectionChanging();
            SaveSelection();
        } else if (mi & miSelectCircle) {
            DoBeforeSelectionChange();
            FMovingGrip = GetMovingGrip(X, Y, Shift);
            if (FMovingGrip == -1) {
                FCircleSel = true;
                ShowSelectionEx(false);
                if (FSelectionAspectRatio == 0)
                    MouseSelectCircle(X, Y, Shift);
                DoSelectionChanging();
            }
        } else if (mi & miSelectMagicWand) {
            DoBeforeSelectionChange();
            FMovingGrip = GetMovingGrip(X, Y, Shift);
        } else if (mi & (miMoveLayers | miResizeLayers)) {
            const TKXGrip g = (mi & miResizeLayers) ? static_cast<TKXGrip>(FindLayerGrip(rawX, rawY)) : kxNone;
            if (g != kxNone) {
                BeginLayerResize(g, rawX, rawY);  // refuses a Locked layer
            } else if (mi & miMoveLayers) {
                FMovingLayer = FindLayerAt(rawX, rawY);
                if (FMovingLayer >= 0) {
                    SetLayersCurrent(FMovingLayer);
                    TKXLayer* l = GetCurrentLayer();
                    DoLayerNotify(l, kxlSelected);
                    if (l && !l->Locked)
                        SetTempCursor(crKXMove);
                }
            }
        }
        if ((mi & miScroll) && RequiresScrollBars())
            SetTempCursor(crKXHand);
    }
}

void TKestrixView::MouseMove(TShiftState Shift, int X, int Y)
{
    TKXView::MouseMove(Shift, X, Y);
    TBaseGuard base(*this);
    const int rawX = X, rawY = Y;
    ClampToLayer(X, Y);
    const TKXMouseInteract mi = FMouseInteract;
    TKXLayer* cur = GetCurrentLayer();
    const bool keep = (Shift & ssAlt) || KeepSelectionProportional;
    if (FCaptured && FDownButton == mbLeft) {
        if (mi & miScroll) {
            DragScroll(rawX, rawY);
        } else if (FMouseResizeGrip != kxNone) {
            MouseMoveScroll();
            FMouseResizeGrip = SelectResizeEx(FMouseResizeGrip, X, Y, keep || FSelectionAspectRatio > 0);
            FBackBufferDirty = true;
            Invalidate();
            DoSelectionChanging();
        } else if (FMovingGrip == -1) {
            if (FRectSel) {
                MouseSelectRectangle(X, Y, Shift);
            } else if (FPolySel) {
                // Dragging with the button held draws freehand.
                MouseMoveScroll();
                const int bx = cur ? cur->ConvXScr2Bmp(X) : XScr2Bmp(X);
                const int by = cur ? cur->ConvYScr2Bmp(Y) : YScr2Bmp(Y);
                AnimPolygonAddPtEx(GetSelectionPolygon(), ClampX(bx), ClampY(by));
                FBackBufferDirty = true;
                Invalidate();
                DoSelectionChanging();
            } else if (FCircleSel) {
                MouseSelectCircle(X, Y, Shift);
            } else if (FLayerGrip != kxNone && cur && !cur->Locked) {
                MouseMoveScroll();
                MouseResizeLayer(rawX, rawY, keep);  // notifies kxlResizing and updates
            } else if (FMovingLayer >= 0 && GetLayer(FMovingLayer) && !GetLayer(FMovingLayer)->Locked) {
                MouseMoveScroll();
                TKXLayer* l = GetLayer(FMovingLayer);
                l->PosX = ClampInt(int64_t(l->PosX) + XScr2Bmp(rawX) - XScr2Bmp(FPrevRawX));
                l->PosY = ClampInt(int64_t(l->PosY) + YScr2Bmp(rawY) - YScr2Bmp(FPrevRawY));
                Update();
                DoLayerNotify(GetCurrentLayer(), kxlMoving);
            }
        } else {
            if (FSelectionOptions & kxsoCanScroll)
                MouseMoveScroll();
            const int dx = cur ? cur->ConvXScr2Bmp(X) - cur->ConvXScr2Bmp(FPrevX) : XScr2Bmp(X) - XScr2Bmp(FPrevX);
            const int dy = cur ? cur->ConvYScr2Bmp(Y) - cur->ConvYScr2Bmp(FPrevY) : YScr2Bmp(Y) - YScr2Bmp(FPrevY);
            FMovingGrip = SelectMoveEx(FMovingGrip, dx, dy);
            FBackBufferDirty = true;
            Invalidate();
            DoSelectionChanging();
        }
    } else if (!FCaptured && (!FPolySel || FLassoSel)) {
        if (mi & (miSelect | miSelectPolygon | miSelectCircle | miSelectMagicWand | miSelectLasso)) {
            const TKXGrip g = GetResizingGrip(rawX, rawY, Shift);
            DoMouseInResizingGrip(g);
            if (g == kxNone) {
                if (GetMovingGrip(rawX, rawY, Shift) >= 0)
                    SetTempCursor(crKXMove);
                else
                    RestoreCursor();
            } else {
                SetTempCursor(GripCursor(g));
            }
        } else if (mi & (miResizeLayers | miMoveLayers)) {
            const int g = ((mi & miResizeLayers) && cur && !cur->Locked) ? FindLayerGrip(rawX, rawY) : 0;
            if (g != kxNone) {
                SetTempCursor(GripCursor(g));
            } else {
                const int i = (mi & miMoveLayers) ? FindLayerAt(rawX, rawY) : -1;
                if (i >= 0 && !GetLayer(i)->Locked)
                    SetTempCursor(crKXMove);
                else
                    RestoreCursor();
            }
        }
    } else if (!FCaptured && FPolySel && !FLassoSel) {
        TKXAnimPolygon* p = GetSelectionPolygon();
        if (keep && !p->Points.empty() && !IsSep(p->Points.back())) {
            const TPoint b = p->Points.back();
            _CastPolySelCC(cur ? cur->ConvXBmp2Scr(b.X) : XBmp2Scr(b.X), cur ? cur->ConvYBmp2Scr(b.Y) : YBmp2Scr(b.Y), X,
                           Y);
        }
        FLastX = X;
        FLastY = Y;
        UpdateOverlay();
        DoSelectionChanging();
    }
    if (FSelected && FSelectionMask->IsPointInside(XScr2Bmp(X), YScr2Bmp(Y)))
        DoMouseInSel();
    FLastX = FPrevX = X;
    FLastY = FPrevY = Y;
    FPrevRawX = rawX;
    FPrevRawY = rawY;
}

void TKestrixView::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TKXView::MouseUp(Button, Shift, X, Y);
    // Only the button that started the operation ends it.
    if (!FCaptured || Button != FDownButton)
        return;
    FCaptured = false;
    const int rawX = X, rawY = Y;
    ClampToLayer(X, Y);
    TBaseGuard base(*this);
    const TKXMouseInteract mi = FMouseInteract;
    const bool moved = rawX != FDownRawX || rawY != FDownRawY;
    const bool multi = MultiAdd(Shift, EnableMultiSelect);
    bool changed = false;
    if ((mi & miZoom) && !moved && !IsEmpty() && Button != mbMiddle) {
        double z = FZoomX;
        if (Button == mbLeft) {
            if (mi & miScroll)
                RestoreCursor();
            if (FZoomX >= 100) {
                z = FZoomX + 100;
            } else {
                for (double s : kZoomSteps)
                    if (s > FZoomX) {
                        z = s;
                        break;
                    }
            }
            DoZoomIn(z);
        } else {
            if (FZoomX >= 200) {
                z = FZoomX - 100;
            } else {
                z = 2;
                for (double s : kZoomSteps)
                    if (s < FZoomX)
                        z = s;
            }
            DoZoomOut(z);
        }
        // A zoom past the view's size bound is ignored.
        if ((z != FZoomX || z != FZoomY) && ZoomAcceptable(z, true, true))
            ZoomAt(X, Y, z, false);
        FPolySel = false;
    } else if (Button == mbLeft) {
        if ((mi & miScroll) && RequiresScrollBars()) {
            DragScroll(rawX, rawY);
            RestoreCursor();
        } else if (mi & miSelectZoom) {
            // The dragged rectangle is only a polygon so far; its box is read from the mask.
            if (FRectSel && FSelected) {
                FSelectionMask->Empty();
                EndSelect();
            }
            ZoomSelection(SelectZoomKeepAspect);
            FRectSel = false;
            RestoreSelection();
        } else if (mi & miSelect) {
            if (moved || FMouseResizeGrip != kxNone || FMovingGrip != -1 || FSelectionAspectRatio == 0) {
                if (FRectSel || FMouseResizeGrip != kxNone) {
                    if (!multi)
                        FSelectionMask->Empty();
                    EndSelect();
                }
                FRectSel = false;
                FMouseResizeGrip = kxNone;
                FResizingGrip = kxNone;
                FMovingGrip = -1;
                changed = true;
                Update();
            } else {
                DeSelect();
                changed = true;
            }
        } else if (mi & miSelectCircle) {
            if (!moved && FMovingGrip == -1 && FSelectionAspectRatio != 0) {
                DeSelect();
            } else {
                if (FCircleSel) {
                    if (!multi)
                        FSelectionMask->Empty();
                    EndSelect();
                }
                FCircleSel = false;
                FMovingGrip = -1;
                Update();
            }
            changed = true;
        } else if (mi & miSelectPolygon) {
            if (FMovingGrip >= 0) {
                FMovingGrip = -1;
                changed = true;
            }
            Update();
        } else if (mi & miSelectMagicWand) {
            if (FMovingGrip == -1) {
                SetTempCursor(crHourGlass);
                SelectMagicWand(X, Y, multi ? kxspAdd : kxspReplace);
                RestoreCursor();
            } else {
                FMovingGrip = -1;
            }
            changed = true;
            Update();
        } else if (mi & miSelectLasso) {
            if (!moved && FMovingGrip == -1) {
                DeSelect();
            } else {
                if (!multi)
                    FSelectionMask->Empty();
                EndSelect();
            }
            FLassoSel = false;
            FPolySel = false;
            FMovingGrip = -1;
            changed = true;
            Update();
        }
    }
    if (Button == mbLeft) {
        if (FMovingRect) {
            FSelectionMask->Empty();
            EndSelect();
            FMovingRect = false;
        }
        if (FMovingLayer >= 0) {
            FMovingLayer = -1;
            RestoreCursor();
            DoLayerNotify(GetCurrentLayer(), kxlMoved);
        }
        if (FLayerGrip != kxNone) {
            EndLayerResize();
            DoLayerNotify(GetCurrentLayer(), kxlResized);
            Update();
        }
        if (FMouseResizeGrip != kxNone)
            FResizingGrip = kxNone;
        FMovingGrip = -1;
        FMouseResizeGrip = kxNone;
        FRectSel = FCircleSel = FLassoSel = false;
        if (changed)
            DoSelectionChange();
    }
    if (FZoomFilter != FMouseZoomFilter) {
        FZoomFilter = FMouseZoomFilter;
        FBackBufferDirty = true;
        Invalidate();
    }
}

void TKestrixView::WMLButtonDblClk(TShiftState Shift, int X, int Y)
{
    TKXView::WMLButtonDblClk(Shift, X, Y);
    DoDoubleClickEx((Shift & ssShift) != 0);
}

void TKestrixView::DoDoubleClickEx(bool Shift)
{
    if (!FPolySel || FLassoSel)
        return;
    // The double click's own mouse-down added its point once more.
    AnimPolygonRemoveLastPoint(GetSelectionPolygon());
    if (!(Shift && EnableMultiSelect))
        FSelectionMask->Empty();
    EndSelect();
    Update();
    FPolySel = false;
    DoSelectionChange();
}
