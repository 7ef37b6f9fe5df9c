// TKestrixView: construction, the image, zoom, fitting, origin and scroll bars.
#include "view/kestrixview.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QTimer>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/image.h"
#include "platform/stream.h"
#include "proc/kestrixproc.h"
#include "view/kestrixview_internal.h"

using Kestrixview::Detail::RoundI;
using Kestrixview::Detail::TruncI;

namespace {

// A zoomed side may not pass this many pixels: beyond it the tables and the scroll
// arithmetic would leave the 32-bit range.
constexpr double kMaxZoomedSide = 16777216.0;  // 2^24

}  // namespace

TKestrixView::TKestrixView(QObject* Owner, QWidget* Parent)
    : TKXView(Owner, Parent), FWallPaper(std::make_unique<TPicture>())
{
    ++FUpdateLock;
    TKXControl::SetBounds(x(), y(), 105, 105);
    SetDPI(gDefaultDPIX, gDefaultDPIY);
    // The view's own image lives in a platform bitmap, so that GetFBitmap can hand it out.
    FOwnBitmap = std::make_unique<TKXBitmap>(105, 105, kx24RGB);
    FOwnBitmap->SetLocation(kxTBitmap);
    FOwnBitmap->Fill(ColorToRGB(GetBackground()));
    FBitmap = FOwnBitmap.get();
    // Layer 0 shows the view's own image; the view keeps ownership of it.
    FLayers.push_back(std::make_unique<TKXLayer>(this, nullptr, false));
    FLayers[0]->ShowExternal(FBitmap);
    FLayers[0]->VisibleBox = false;
    FLayers[0]->Locked = true;
    FBackBuffer = std::make_unique<TBitmap>();
    FBackBuffer->SetPixelFormat(pf24bit);
    // The selection polygon is the first animated polygon; the mask follows the image size.
    AnimPolygonNew(FSelColor1, FSelColor2, true, true);
    AllocSelectionMask();
    FTimer = new QTimer(this);
    FTimer->setInterval(210);
    QObject::connect(FTimer, &QTimer::timeout, FTimer, [this] { TimerEvent(); });
    DoLayersSync();
    --FUpdateLock;
}

TKestrixView::~TKestrixView()
{
    SetNavigator(nullptr);
    // The companion works on our image: it goes first.
    FProc.reset();
    if (FTimer)
        FTimer->stop();
}

// ---------------------------------------------------------------------------------------
// the image

TBitmap* TKestrixView::GetFBitmap()
{
    if (!FLegacyBitmap || FBitmap->GetLocation() != kxTBitmap)
        return nullptr;
    return FBitmap->GetVclBitmap();
}

void TKestrixView::SetLegacyBitmap(bool Value)
{
    if (Value == FLegacyBitmap)
        return;
    FLegacyBitmap = Value;
    FBitmap->SetLocation(Value ? kxTBitmap : kxFile);
    CallBitmapChangeEvents();
    Update();
}

void TKestrixView::SetKXBitmap(TKXBitmap* Bitmap)
{
    TKXBitmap* next = Bitmap ? Bitmap : FOwnBitmap.get();
    if (next == FBitmap)
        return;
    FBitmap = next;
    ImageReplaced();
}

void TKestrixView::ImageReplaced()
{
    // Companions follow through the bitmap-change callbacks.
    CallBitmapChangeEvents();
    Update();
}

TKXBitmap* TKestrixView::GetAlphaChannel() { return FBitmap->GetAlphaChannel(); }

bool TKestrixView::GetHasAlphaChannel() { return FBitmap->GetHasAlphaChannel(); }

void TKestrixView::RemoveAlphaChannel(bool Merge)
{
    if (!FBitmap->GetHasAlphaChannel())
        return;
    TKXBitmap* alpha = FBitmap->GetAlphaChannel();
    if (Merge && FBitmap->GetPixelFormat() == kx24RGB && alpha) {
        const TColor bg = ColorToRGB(GetBackground());
        const int bgc[3] = {GetBValue(bg), GetGValue(bg), GetRValue(bg)};  // row byte order
        const int w = std::min(FBitmap->GetWidth(), alpha->GetWidth());
        const int h = std::min(FBitmap->GetHeight(), alpha->GetHeight());
        TKXAccessGuard g(FBitmap, kxdReadWrite);
        TKXAccessGuard ga(alpha, kxdRead);
        for (int y = 0; y < h; ++y) {
            uint8_t* p = FBitmap->GetScanLine(y);
            const uint8_t* a = alpha->GetScanLine(y);
            for (int x = 0; x < w; ++x, p += 3)
                for (int c = 0; c < 3; ++c)  // arithmetic shift: floor also below zero
                    p[c] = static_cast<uint8_t>(bgc[c] + (((p[c] - bgc[c]) * a[x]) >> 8));
        }
    }
    FBitmap->RemoveAlphaChannel();
    Update();
}

bool TKestrixView::GetIsEmpty() { return FBitmap->GetWidth() < 2 && FBitmap->GetHeight() < 2; }

void TKestrixView::Clear()
{
    FBitmap->Fill(ColorToRGB(GetBackground()));
    RemoveAlphaChannel(false);
    Update();
}

void TKestrixView::Blank()
{
    AbortTransition();
    const TKXPixelFormat pf = FBitmap->GetPixelFormat() == kxnull ? kx24RGB : FBitmap->GetPixelFormat();
    FBitmap->Allocate(1, 1, pf);
    Clear();
}

void TKestrixView::Assign(TObject* Source)
{
    if (!Source) {
        Clear();
        return;
    }
    if (auto* view = dynamic_cast<TKestrixView*>(Source)) {
        if (view == this)
            return;
        FBitmap->Assign(view->GetKXBitmap());
        TKXView::SetBackGround(view->GetBackground());
        SetDPI(view->GetDPIX(), view->GetDPIY());
    } else if (auto* bmp = dynamic_cast<TBitmap*>(Source)) {
        FBitmap->CopyFromTBitmap(bmp);
        if (FBitmap->GetPixelFormat() != kx1g && FBitmap->GetPixelFormat() != kx24RGB)
            FBitmap->ConvertToPixelFormat(kx24RGB);
    } else {
        return;
    }
    Update();
    ImageChange();
}

void TKestrixView::SetBackGround(TColor Value)
{
    TKXView::SetBackGround(Value);
    Update();
    ImageChange();
}

void TKestrixView::ImageChange()
{
    TKXView::ImageChange();
    if (OnImageChange)
        OnImageChange(this);
}

int TKestrixView::GetIdealComponentWidth()
{
    DoLayersSync();
    int w = TruncI(FBitmapWidth * FZoomX / 100.0) + 1;
    if (FScrollBars == ssHorizontal || FScrollBars == ssBoth)
        w += GetWidth() - GetClientWidth();
    return w;
}

int TKestrixView::GetIdealComponentHeight()
{
    DoLayersSync();
    int h = TruncI(FBitmapHeight * FZoomY / 100.0) + 1;
    if (FScrollBars == ssVertical || FScrollBars == ssBoth)
        h += GetHeight() - GetClientHeight();
    return h;
}

// ---------------------------------------------------------------------------------------
// zoom

void TKestrixView::StoreZoomX(double Z)
{
    FZoomX = Z;
    FZoomFactorX = Z / 100.0;
    FInvZoomX = 100.0 / Z;
}

void TKestrixView::StoreZoomY(double Z)
{
    FZoomY = Z;
    FZoomFactorY = Z / 100.0;
    FInvZoomY = 100.0 / Z;
}

bool TKestrixView::ZoomAcceptable(double Z, bool AxisX, bool AxisY) const
{
    if (!std::isfinite(Z) || Z <= 0)
        return false;
    const int bw = std::max(FBitmap->GetWidth(), 0), bh = std::max(FBitmap->GetHeight(), 0);
    if (AxisX && (static_cast<double>(bw) + 1) * Z / 100.0 > kMaxZoomedSide)
        return false;
    if (AxisY && (static_cast<double>(bh) + 1) * Z / 100.0 > kMaxZoomedSide)
        return false;
    return true;
}

void TKestrixView::StartCountdowns(bool OldZoomNot100)
{
    if (FDelayZoomFilter && FZoomFilter != rfNone && OldZoomNot100)
        FZoomFilterCountdown = ZoomFilterDelayTicks;
    FOutlineHoldCountdown = OutlineHoldTicks;
    AnimPass();
}

void TKestrixView::SetZoomNoUpdate(double Value)
{
    if (!ZoomAcceptable(Value, true, true))
        return;
    const int cx = GetClientWidth() / 2, cy = GetClientHeight() / 2;
    const int bx = RoundI((cx + static_cast<double>(FViewX) - FOffsetX) * 100.0 / FZoomX);
    const int by = RoundI((cy + static_cast<double>(FViewY) - FOffsetY) * 100.0 / FZoomY);
    const int nx = TruncI(bx * Value / 100.0 - cx), ny = TruncI(by * Value / 100.0 - cy);
    // The limits of the zoom before the change.
    int mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    FViewX = std::clamp(nx, 0, mx);
    FViewY = std::clamp(ny, 0, my);
    StoreZoomX(Value);
    StoreZoomY(Value);
}

void TKestrixView::SetZoomXNoUpdate(double Value)
{
    if (!ZoomAcceptable(Value, true, false))
        return;
    const int cx = GetClientWidth() / 2;
    const int bx = RoundI((cx + static_cast<double>(FViewX) - FOffsetX) * 100.0 / FZoomX);
    const int nx = TruncI(bx * Value / 100.0 - cx);
    int mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    FViewX = std::clamp(nx, 0, mx);
    StoreZoomX(Value);
}

void TKestrixView::SetZoomYNoUpdate(double Value)
{
    if (!ZoomAcceptable(Value, false, true))
        return;
    const int cy = GetClientHeight() / 2;
    const int by = RoundI((cy + static_cast<double>(FViewY) - FOffsetY) * 100.0 / FZoomY);
    const int ny = TruncI(by * Value / 100.0 - cy);
    int mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    FViewY = std::clamp(ny, 0, my);
    StoreZoomY(Value);
}

// The common end of the zoom setters, under the paint lock they took: the layout twice
// (the first may show or hide a bar), fresh tables, one repaint, the change event.
void TKestrixView::FinishZoomChange()
{
    Update();
    Update();
    CalcPaintCoords();
    CreateCoordConvLUT();
    NPUnLockPaint();
    Paint();
    ViewChange(1);
}

void TKestrixView::SetZoom(double Value)
{
    if (!ZoomAcceptable(Value, true, true) || (Value == FZoomX && Value == FZoomY))
        return;
    StartCountdowns(FZoomX != 100 || FZoomY != 100);
    LockPaint();
    SetZoomNoUpdate(Value);
    FinishZoomChange();
}

void TKestrixView::SetZoomX(double Value)
{
    if (!ZoomAcceptable(Value, true, false) || Value == FZoomX)
        return;
    StartCountdowns(FZoomX != 100);
    LockPaint();
    SetZoomXNoUpdate(Value);
    FinishZoomChange();
}

void TKestrixView::SetZoomY(double Value)
{
    if (!ZoomAcceptable(Value, false, true) || Value == FZoomY)
        return;
    StartCountdowns(FZoomY != 100);
    LockPaint();
    SetZoomYNoUpdate(Value);
    FinishZoomChange();
}

void TKestrixView::ZoomAt(int X, int Y, double Zoom, bool Center)
{
    LockPaint();
    const int bx = XScr2Bmp(X), by = YScr2Bmp(Y);
    SetZoom(Zoom);
    const double f = FZoomX / 100.0;
    int vx, vy;
    if (Center) {
        vx = TruncI(bx * f - GetClientWidth() / 2);
        vy = TruncI(by * f - GetClientHeight() / 2);
    } else {
        vx = TruncI(bx * f - X + f);
        vy = TruncI(by * f - Y + f);
    }
    SetViewXY(vx, vy);
    UnLockPaint();
    CalcPaintCoords();
    CreateCoordConvLUT();
    ViewChange(1);
}

void TKestrixView::CalcEdges(int& EdgeX, int& EdgeY, bool BorderX, bool BorderY)
{
    if (FBackgroundStyle == kxbsCropped) {
        EdgeX = gEdgeX;
        EdgeY = gEdgeY;
        return;
    }
    if (FBackgroundStyle == kxbsCropShadow) {
        EdgeX = EdgeY = 5;
        return;
    }
    auto edge = [&](bool Border, int Edge, int Thin, int Outer, int Client) {
        if (!Border)
            return (Outer - Client) / 2;
        if (GetBorderStyle() == bsNone)
            return 0;
        return GetCtl3D() ? Edge : Thin;
    };
    EdgeX = edge(BorderX, gEdgeX, gBorderX, GetWidth(), GetClientWidth());
    EdgeY = edge(BorderY, gEdgeY, gBorderY, GetHeight(), GetClientHeight());
}

void TKestrixView::GetFitValueXY(double& FitX, double& FitY)
{
    DoLayersSync();
    if (FBitmapWidth == 0 || FBitmapHeight == 0 || GetIsEmpty()) {
        FitX = FitY = 100;
        return;
    }
    int ex = 0, ey = 0;
    CalcEdges(ex, ey, true, true);
    FitX = (GetWidth() - 2.0 * ex) / (FBitmapWidth / 100.0);
    FitY = (GetHeight() - 2.0 * ey) / (FBitmapHeight / 100.0);
}

double TKestrixView::GetFitValue()
{
    double fx = 100, fy = 100;
    GetFitValueXY(fx, fy);
    return std::min(fx, fy);
}

double TKestrixView::GetIdealZoom()
{
    DoLayersSync();
    if (FBitmapWidth == 0 || FBitmapHeight == 0 || GetIsEmpty())
        return 100;
    return std::min(GetHeight() / (FBitmapHeight / 100.0), GetWidth() / (FBitmapWidth / 100.0));
}

double TKestrixView::GetOptimalZoom(int Width, int Height, int AvailWidth, int AvailHeight, bool Stretch,
                                    bool Shrink)
{
    if (Width == 0 || Height == 0 || AvailWidth == 0 || AvailHeight == 0)
        return 100;
    try {
        bool decide;
        if (static_cast<double>(Width) / AvailWidth > static_cast<double>(Height) / AvailHeight)
            decide = AvailWidth < Width ? Shrink : Stretch;
        else
            decide = AvailHeight < Height ? Shrink : Stretch;
        return decide ? GetFitValue() : 100.0;
    } catch (...) {
        return 100;
    }
}

void TKestrixView::Fit()
{
    DoLayersSync();
    if (FBitmapWidth == 0 || FBitmapHeight == 0)
        return;
    HideHorizScrollBar();
    HideVertScrollBar();
    SetZoom(GetFitValue());
}

void TKestrixView::Stretch()
{
    DoLayersSync();
    if (FBitmapWidth == 0 || FBitmapHeight == 0)
        return;
    HideHorizScrollBar();
    HideVertScrollBar();
    double fx = 100, fy = 100;
    GetFitValueXY(fx, fy);
    LockPaint();
    SetZoomX(fx);
    SetZoomY(fy);
    UnLockPaint();
    HideHorizScrollBar();
    HideVertScrollBar();
}

void TKestrixView::FitToWidth()
{
    int ex = 0, ey = 0;
    CalcEdges(ex, ey, true, false);
    DoLayersSync();
    if (FBitmapWidth == 0 || FBitmapHeight == 0)
        return;
    LockPaint();
    SetZoom((GetWidth() - 2.0 * ex) / (FBitmapWidth / 100.0));
    SetZoom(GetClientWidth() / (FBitmapWidth / 100.0));
    UnLockPaint();
}

void TKestrixView::FitToHeight()
{
    int ex = 0, ey = 0;
    CalcEdges(ex, ey, false, true);
    DoLayersSync();
    if (FBitmapWidth == 0 || FBitmapHeight == 0)
        return;
    LockPaint();
    SetZoom((GetHeight() - 2.0 * ey) / (FBitmapHeight / 100.0));
    SetZoom(GetClientHeight() / (FBitmapHeight / 100.0));
    UnLockPaint();
}

void TKestrixView::SetZoomFilter(TResampleFilter Value)
{
    FRestoredZoomFilter = Value;
    if (Value == FZoomFilter)
        return;
    FZoomFilter = Value;
    Update();
}

void TKestrixView::SetAutoFit(bool Value)
{
    FAutoFit = Value;
    Update();
}

void TKestrixView::SetAutoStretch(bool Value)
{
    FAutoStretch = Value;
    Update();
}

void TKestrixView::SetAutoShrink(bool Value)
{
    FAutoShrink = Value;
    Update();
}

void TKestrixView::SetCenter(bool Value)
{
    if (Value == FCenter)
        return;
    FCenter = Value;
    Update();
}

// ---------------------------------------------------------------------------------------
// origin and scrolling

void TKestrixView::GetMaxViewXY(int& MaxX, int& MaxY)
{
    DoLayersSync();
    const int cw = GetClientWidth(), ch = GetClientHeight();
    int zw = TruncI(FBitmapWidth * FZoomX / 100.0), zh = TruncI(FBitmapHeight * FZoomY / 100.0);
    const int zw1 = TruncI((FBitmapWidth + 1.0) * FZoomX / 100.0);
    const int zh1 = TruncI((FBitmapHeight + 1.0) * FZoomY / 100.0);
    const bool equal = FZoomX == FZoomY;
    if (!equal) {
        if (zw > cw + 10)
            zw = zw1;
        if (zh > ch + 10)
            zh = zh1;
    } else if (zw > cw + 10 || zh > ch + 10) {
        zw = zw1;
        zh = zh1;
    }
    MaxX = MaxY = 0;
    if (zw < 1 || zh < 1)
        return;
    MaxX = zw - cw;
    if (MaxX < 0 || XScr2Bmp(MaxX) == 0)
        MaxX = 0;
    MaxY = zh - ch;
    if (MaxY < 0 || YScr2Bmp(MaxY) == 0)
        MaxY = 0;
    // Fitting inside the control's outer size needs no scrolling, bars or not.
    if (!equal) {
        if (zw <= GetWidth())
            MaxX = 0;
        if (zh <= GetHeight())
            MaxY = 0;
    } else if (zw <= GetWidth() && zh <= GetHeight()) {
        MaxX = MaxY = 0;
    }
}

void TKestrixView::SetViewXY(int X, int Y)
{
    if (X == FViewX && Y == FViewY)
        return;
    int mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    const int nx = std::clamp(X, 0, mx), ny = std::clamp(Y, 0, my);
    if (nx == FViewX && ny == FViewY)
        return;
    MoveOrigin(nx, ny, true, true);
}

// Moves to an origin already clamped, repaints, and sets the bars named.
void TKestrixView::MoveOrigin(int X, int Y, bool Horz, bool Vert)
{
    FViewX = X;
    FViewY = Y;
    StartCountdowns(FZoomX != 100 || FZoomY != 100);
    FBackBufferDirty = true;
    FRepaintAll = true;
    // The conversions follow the origin even when nothing is painted now.
    CalcPaintCoords();
    CreateCoordConvLUT();
    if (!FPaintHold)
        Paint();
    ViewChange(0);
    if (Horz && (FScrollBars == ssHorizontal || FScrollBars == ssBoth))
        Kxcoreutils::KXSetScrollPos(this, Kxcoreutils::SB_HORZ, TruncI(FViewX / FHScrollScale), true,
                                    FFlatScrollBars);
    if (Vert && (FScrollBars == ssVertical || FScrollBars == ssBoth))
        Kxcoreutils::KXSetScrollPos(this, Kxcoreutils::SB_VERT, TruncI(FViewY / FVScrollScale), true,
                                    FFlatScrollBars);
}

void TKestrixView::SetViewX(int Value)
{
    if (Value == FViewX)
        return;
    int mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    const int nx = std::clamp(Value, 0, mx);
    if (nx != FViewX)
        MoveOrigin(nx, FViewY, true, false);
}

void TKestrixView::SetViewY(int Value)
{
    if (Value == FViewY)
        return;
    int mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    const int ny = std::clamp(Value, 0, my);
    if (ny != FViewY)
        MoveOrigin(FViewX, ny, false, true);
}

namespace {

// The step of a line or page command; saturated so that a huge option cannot overflow.
int ScrollStep(int Unit, int Option, int Default)
{
    if (Option == -1)
        return Default;
    return static_cast<int>(std::clamp<int64_t>(int64_t(Unit) * Option, INT_MIN / 2, INT_MAX / 2));
}

int AddSat(int a, int b) { return static_cast<int>(std::clamp<int64_t>(int64_t(a) + b, INT_MIN, INT_MAX)); }

}  // namespace

void TKestrixView::DoHorizScroll(TKXScrollCommand Command, int Value)
{
    const int u = std::max(TruncI(FZoomX / 100.0), 1);
    int mx = 0, my = 0;
    switch (Command) {
    case kxscPosition: SetViewX(Value); break;
    case kxscBottom: GetMaxViewXY(mx, my); SetViewX(mx); break;
    case kxscLineDown: SetViewX(AddSat(FViewX, ScrollStep(u, FHScrollBarParams.LineStep, u))); break;
    case kxscLineUp: SetViewX(AddSat(FViewX, -ScrollStep(u, FHScrollBarParams.LineStep, u))); break;
    case kxscPageDown:
        SetViewX(AddSat(FViewX, ScrollStep(u, FHScrollBarParams.PageStep, GetClientWidth())));
        break;
    case kxscPageUp:
        SetViewX(AddSat(FViewX, -ScrollStep(u, FHScrollBarParams.PageStep, GetClientWidth())));
        break;
    default: SetViewX(0); break;
    }
}

void TKestrixView::DoVertScroll(TKXScrollCommand Command, int Value)
{
    const int u = std::max(TruncI(FZoomY / 100.0), 1);
    int mx = 0, my = 0;
    switch (Command) {
    case kxscPosition: SetViewY(Value); break;
    case kxscBottom: GetMaxViewXY(mx, my); SetViewY(my); break;
    case kxscLineDown: SetViewY(AddSat(FViewY, ScrollStep(u, FVScrollBarParams.LineStep, u))); break;
    case kxscLineUp: SetViewY(AddSat(FViewY, -ScrollStep(u, FVScrollBarParams.LineStep, u))); break;
    case kxscPageDown:
        SetViewY(AddSat(FViewY, ScrollStep(u, FVScrollBarParams.PageStep, GetClientHeight())));
        break;
    case kxscPageUp:
        SetViewY(AddSat(FViewY, -ScrollStep(u, FVScrollBarParams.PageStep, GetClientHeight())));
        break;
    default: SetViewY(0); break;
    }
}

void TKestrixView::DoScroll(bool Horz, int Code, int Pos)
{
    const TKXScrollBarParams& params = Horz ? FHScrollBarParams : FVScrollBarParams;
    const double scale = Horz ? FHScrollScale : FVScrollScale;
    TKXScrollCommand cmd = kxscPosition;
    int value = Horz ? FViewX : FViewY;
    switch (Code) {
    case SB_LINEUP: cmd = kxscLineUp; break;
    case SB_LINEDOWN: cmd = kxscLineDown; break;
    case SB_PAGEUP: cmd = kxscPageUp; break;
    case SB_PAGEDOWN: cmd = kxscPageDown; break;
    case SB_TOP: cmd = kxscTop; break;
    case SB_BOTTOM: cmd = kxscBottom; break;
    case SB_THUMBTRACK:
        if (!params.Tracking)
            return;
        [[fallthrough]];
    case SB_THUMBPOSITION: value = TruncI(static_cast<uint16_t>(Pos) * scale); break;
    default: break;  // end of scroll and unknown codes keep the origin
    }
    if (Horz)
        DoHorizScroll(cmd, value);
    else
        DoVertScroll(cmd, value);
}

void TKestrixView::WMHScroll(int Code, int Pos)
{
    TKXView::WMHScroll(Code, Pos);
    DoScroll(true, Code, Pos);
}

void TKestrixView::WMVScroll(int Code, int Pos)
{
    TKXView::WMVScroll(Code, Pos);
    DoScroll(false, Code, Pos);
}

void TKestrixView::DoMouseWheelScroll(int Delta, int X, int Y, bool CtrlPressed)
{
    const TKXMouseWheelParams& p = FMouseWheelParams;
    if (p.Action == kxmwNone || FAutoFit)
        return;
    int d = Delta > 0 ? -1 : 1;
    if (p.InvertDirection)
        d = -d;
    if (p.Action == kxmwVScroll) {
        int mx = 0, my = 0;
        GetMaxViewXY(mx, my);
        const bool horz = CtrlPressed || (mx > 0 && my == 0);
        const int client = horz ? GetClientWidth() : GetClientHeight();
        const double zoom = horz ? FZoomX : FZoomY;
        int64_t step;
        if (p.Variation == kxmwPercentage)
            step = std::max(RoundI(client * static_cast<double>(p.Value) / 100.0), 1);
        else
            step = int64_t(p.Value) * std::max(TruncI(zoom / 100.0), 1);
        const int delta = static_cast<int>(std::clamp<int64_t>(d * step, INT_MIN / 2, INT_MAX / 2));
        if (horz)
            SetViewX(AddSat(FViewX, delta));
        else
            SetViewY(AddSat(FViewY, delta));
        return;
    }
    double z;
    if (p.Variation == kxmwAbsolute)
        z = FZoomX + d * static_cast<double>(p.Value);
    else
        z = FZoomX + d * static_cast<double>(std::max(RoundI(p.Value * FZoomX / 100.0), 1));
    if (z > FZoomX && OnZoomIn)
        OnZoomIn(this, z);
    else if (z < FZoomX && OnZoomOut)
        OnZoomOut(this, z);
    if (p.ZoomPosition == kxmwMouse)
        ZoomAt(X, Y, z, false);
    else
        SetZoom(z);
}

bool TKestrixView::WMMouseWheel(int Delta, TShiftState Shift, int X, int Y)
{
    TKXView::WMMouseWheel(Delta, Shift, X, Y);
    DoMouseWheelScroll(Delta, X, Y, (Shift & ssCtrl) != 0);
    return true;
}

void TKestrixView::CenterImage()
{
    SetViewXY((FBitmap->GetWidth() - GetWidth()) / 2, (FBitmap->GetHeight() - GetHeight()) / 2);
}

bool TKestrixView::RequiresScrollBars()
{
    int mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    return mx > 0 || my > 0;
}

void TKestrixView::HideHorizScrollBar()
{
    if (!FHBarShown)
        return;
    Kxcoreutils::KXShowScrollBar(this, Kxcoreutils::SB_HORZ, false, FFlatScrollBars);
    FHBarShown = false;
}

void TKestrixView::HideVertScrollBar()
{
    if (!FVBarShown)
        return;
    Kxcoreutils::KXShowScrollBar(this, Kxcoreutils::SB_VERT, false, FFlatScrollBars);
    FVBarShown = false;
}

void TKestrixView::SetFlatScrollBars(bool Value)
{
    if (Value == FFlatScrollBars)
        return;
    FFlatScrollBars = Value;
    // Turning flat bars off leaves nothing to undo: they are drawn as the others here.
    if (!Value)
        return;
    // Both bars start again over the full range, hidden until the next Update shows them.
    Kxcoreutils::KXStartFlatScrollBars(this);
    FHBarShown = false;
    FVBarShown = false;
}

void TKestrixView::SetScrollBars(TScrollStyle Value)
{
    FScrollBars = Value;
    if (Value != ssVertical && Value != ssBoth) {
        Kxcoreutils::KXShowScrollBar(this, Kxcoreutils::SB_VERT, false, FFlatScrollBars);
        FVBarShown = false;
    }
    if (Value != ssHorizontal && Value != ssBoth) {
        Kxcoreutils::KXShowScrollBar(this, Kxcoreutils::SB_HORZ, false, FFlatScrollBars);
        FHBarShown = false;
    }
    Update();
}

void TKestrixView::SetScrollBarsAlwaysVisible(bool Value)
{
    FScrollBarsAlwaysVisible = Value;
    Update();
}

void TKestrixView::WMSize()
{
    // The frames were made for the old size.
    AbortTransition();
    TKXView::WMSize();
    // A bar that Update itself shows or hides resizes the client; Update repeats for that.
    if (!FInUpdate)
        Update();
}

bool TKestrixView::CMWantSpecialKey(uint16_t CharCode, TShiftState Shift)
{
    bool handled = false;
    if (OnSpecialKey)
        OnSpecialKey(this, CharCode, handled);
    if (handled)
        return true;
    if (CharCode >= VK_PRIOR && CharCode <= VK_DOWN) {
        uint16_t key = CharCode;
        KeyUp(key, Shift);
        return true;
    }
    return false;
}

void TKestrixView::WMSetFocus()
{
    TKXView::WMSetFocus();
    Invalidate();
}

void TKestrixView::WMKillFocus()
{
    TKXView::WMKillFocus();
    Invalidate();
}

// ---------------------------------------------------------------------------------------
// companions

TKestrixProc* TKestrixView::GetKestrixProc()
{
    if (!FProc) {
        FProc = std::make_unique<TKestrixProc>();
        FProc->SetAttachedKestrix(this);
        FProc->OnProgress = FOnProgress;
        FProc->OnFinishWork = FOnFinishWork;
    }
    return FProc.get();
}

void TKestrixView::SetOnProgress(TKXProgressEvent Value)
{
    FOnProgress = std::move(Value);
    if (FProc)
        FProc->OnProgress = FOnProgress;
}

void TKestrixView::SetOnFinishWork(TKXViewNotifyEvent Value)
{
    FOnFinishWork = std::move(Value);
    if (FProc)
        FProc->OnFinishWork = FOnFinishWork;
}
