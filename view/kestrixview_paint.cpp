// TKestrixView: Update, the back buffer, painting, locks, the timer and the view messages.
#include <algorithm>
#include <cstring>

#include <QTimer>

#include "acquire/directshow.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/image.h"
#include "proc/clipboard.h"
#include "proc/quantizer.h"
#include "view/kestrixview.h"
#include "view/kestrixview_internal.h"

using Kestrixview::Detail::TruncI;
namespace ku = Kxcoreutils;

// ---------------------------------------------------------------------------------------
// Update

void TKestrixView::Update()
{
    if (FUpdateLock > 0)
        return;
    const bool wasInUpdate = FInUpdate;
    FInUpdate = true;
    struct TReset {
        bool& Flag;
        bool Value;
        ~TReset() { Flag = Value; }
    } reset{FInUpdate, wasInUpdate};
    DoLayersSync();

    const int bw = FBitmapWidth, bh = FBitmapHeight;
    if ((FAutoStretch || FAutoShrink || FAutoFit) && bw != 0 && bh != 0) {
        int mx, my;
        if (FBackgroundStyle == kxbsCropped) {
            mx = gEdgeX;
            my = gEdgeY;
        } else if (FBackgroundStyle == kxbsCropShadow) {
            mx = my = 5;
        } else {
            mx = (GetWidth() - GetClientWidth()) / 2;
            my = (GetHeight() - GetClientHeight()) / 2;
        }
        double z = 100;
        if (bw > 1 || bh > 1)
            z = GetOptimalZoom(bw, bh, GetClientWidth() - 2 * mx, GetClientHeight() - 2 * my,
                               FAutoStretch || FAutoFit, FAutoShrink || FAutoFit);
        if (!(z >= 1))
            z = 1;
        if (!ZoomAcceptable(z, true, true))
            z = FZoomX;
        StoreZoomX(z);
        StoreZoomY(z);
        UpdateLimits();
        CalcPaintCoords();
        CreateCoordConvLUT();
        ViewChange(1);
        FZoomFilterCountdown = 0;
        FOutlineHoldCountdown = 0;
    }

    const int iw = FBitmap->GetWidth(), ih = FBitmap->GetHeight();
    if (iw != FLastImageWidth || ih != FLastImageHeight) {
        FLastImageWidth = iw;
        FLastImageHeight = ih;
        // A selection of another size means nothing on the new image.
        if (FSelectionMask && (FSelectionMask->GetWidth() != iw || FSelectionMask->GetHeight() != ih)) {
            DeSelect();
            AllocSelectionMask();
        }
    }
    // An alpha layer of another size is made again, fully opaque, at the image size. It is
    // checked on every Update, not only when the image size changed: a layer resized on its
    // own would otherwise keep the image from being painted for good.
    if (FBitmap->GetHasAlphaChannel() && iw > 0 && ih > 0) {
        TKXBitmap* alpha = FBitmap->GetAlphaChannel();
        if (alpha->GetWidth() != iw || alpha->GetHeight() != ih) {
            alpha->Allocate(iw, ih, kx8g);
            alpha->Fill(255);
            alpha->Full = true;
        }
    }

    const int cw0 = GetClientWidth(), ch0 = GetClientHeight();
    int mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    bool lowered = false;
    if (FViewX > mx) {
        FViewX = mx;
        lowered = true;
    }
    if (FViewY > my) {
        FViewY = my;
        lowered = true;
    }
    if (lowered)
        ViewChange(0);
    if (HasParentWindow()) {
        try {
            auto bar = [&](int Bar, int Max, int Client, int Origin, double& Scale, bool& Shown) {
                if (Max < 1) {
                    if (FScrollBarsAlwaysVisible) {
                        ku::KXShowScrollBar(this, Bar, true, FFlatScrollBars);
                        ku::KXEnableScrollBar(this, Bar, ku::ESB_DISABLE_BOTH, FFlatScrollBars);
                        Shown = true;
                    } else {
                        ku::KXShowScrollBar(this, Bar, false, FFlatScrollBars);
                        Shown = false;
                    }
                    return;
                }
                Shown = true;
                Scale = (static_cast<double>(Client) + Max) / 65536.0;
                ku::KXSetScrollRange(this, Bar, 0, 65535, false, FFlatScrollBars);
                ku::KXSetSBPageSize(this, Bar, TruncI(Client / Scale), false, FFlatScrollBars);
                ku::KXSetScrollPos(this, Bar, TruncI(Origin / Scale), false, FFlatScrollBars);
                ku::KXEnableScrollBar(this, Bar, ku::ESB_ENABLE_BOTH, FFlatScrollBars);
                ku::KXShowScrollBar(this, Bar, true, FFlatScrollBars);
            };
            if (FScrollBars == ssHorizontal || FScrollBars == ssBoth)
                bar(ku::SB_HORZ, mx, cw0, FViewX, FHScrollScale, FHBarShown);
            if (FScrollBars == ssVertical || FScrollBars == ssBoth)
                bar(ku::SB_VERT, my, ch0, FViewY, FVScrollScale, FVBarShown);
        } catch (...) {
            // The bars are a convenience; the view stays usable without them.
        }
        if ((GetClientWidth() != cw0 || GetClientHeight() != ch0) && !FUpdateReentry) {
            FUpdateReentry = true;
            struct TUnguard {
                bool& Flag;
                ~TUnguard() { Flag = false; }
            } unguard{FUpdateReentry};
            Update();
        }
    }

    UpdateLimits();
    CalcPaintCoords();
    CreateCoordConvLUT();
    FBackBufferDirty = true;
    FRepaintAll = true;
    if (HasParentWindow() && !FUpdateWithoutPaint)
        Invalidate();
    if (TKestrixView* nav = FNavigator.data()) {
        nav->Update();
        SetNavigatorRect();
    }
}

void TKestrixView::UpdateNoPaint()
{
    FUpdateWithoutPaint = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FUpdateWithoutPaint};
    Update();
}

void TKestrixView::UpdateRect(const TRect& R)
{
    FBackBufferDirty = true;
    InvalidateRect(R);
}

// ---------------------------------------------------------------------------------------
// painting

void TKestrixView::Paint()
{
    if (!HasParentWindow())
        return;
    const int cw = GetClientWidth(), ch = GetClientHeight();
    if (cw <= 0 || ch <= 0)
        return;
    try {
        if (FPaintLock == 0) {
            TRect r = Rect(0, 0, cw, ch);
            if (!FRepaintAll) {
                r = GetCanvas()->GetClipRect();
                if (r.Right == 0 || r.Bottom == 0) {
                    r.Right = cw;
                    r.Bottom = ch;
                }
            }
            PaintRect(r);
            if (OnDrawCanvas)
                OnDrawCanvas(this, GetCanvas(), Rect(0, 0, cw, ch));
        }
        FRepaintAll = false;
        AnimPass();
        if (OnPaint)
            OnPaint(this);
    } catch (...) {
        // A failed paint leaves the view usable; the next one tries again.
    }
}

void TKestrixView::PaintRect(const TRect& R)
{
    if (!HasParentWindow())
        return;
    const int cw = GetClientWidth(), ch = GetClientHeight();
    if (cw <= 0 || ch <= 0)
        return;
    if (FBackBuffer->GetWidth() != cw || FBackBuffer->GetHeight() != ch ||
        FBackBuffer->GetPixelFormat() != pf24bit) {
        FBackBuffer->SetPixelFormat(pf24bit);
        FBackBuffer->SetSize(cw, ch);
        FRowTable.resize(static_cast<size_t>(ch));
        for (int i = 0; i < ch; ++i)
            FRowTable[static_cast<size_t>(i)] = FBackBuffer->ScanLine(i);
        FBackBufferDirty = true;
    }
    if (FBackBufferDirty) {
        PaintToEx(FBackBuffer.get(), &FRowTable, &R);
        if (OnDrawBackBuffer)
            OnDrawBackBuffer(this);
        FBackBufferDirty = false;
    }
    // The plain window copy: BGR rows of the back buffer into the RGB32 surface.
    TCanvas* canvas = GetCanvas();
    QImage* surface = canvas->GetImage();
    if (!surface || surface->isNull())
        return;
    const TRect r = IntersectRect(
        Rect(R.Left, R.Top, R.Left + std::min(R.Right - R.Left, cw), R.Top + std::min(R.Bottom - R.Top, ch)),
        Rect(0, 0, std::min({cw, surface->width(), FBackBuffer->GetWidth()}),
             std::min({ch, surface->height(), FBackBuffer->GetHeight()})));
    if (r.IsEmpty())
        return;
    for (int y = r.Top; y < r.Bottom; ++y)
        BGR24ToRGB32(FBackBuffer->ScanLine(y) + int64_t(r.Left) * 3,
                     reinterpret_cast<uint32_t*>(surface->scanLine(y)) + r.Left, r.Right - r.Left);
    if (canvas->OnChange)
        canvas->OnChange(r);
}

void TKestrixView::PaintToEx(TBitmap* ABitmap, std::vector<uint8_t*>* ABitmapScanline, const TRect* UpdRect)
{
    DoLayersSync();
    CalcPaintCoords();
    CreateCoordConvLUT();
    if (!ABitmap || ABitmap->GetPixelFormat() != pf24bit || ABitmap->Empty())
        return;
    // Nothing until Update has made a stale alpha layer again.
    if (FBitmap->GetWidth() <= 0 || FBitmap->GetHeight() <= 0)
        return;
    if (FBitmap->GetHasAlphaChannel()) {
        TKXBitmap* alpha = FBitmap->GetAlphaChannel();
        if (alpha->GetWidth() != FBitmap->GetWidth() || alpha->GetHeight() != FBitmap->GetHeight())
            return;
    }
    {
        std::vector<uint8_t*> ownRows;
        PaintLayers(ABitmap, ABitmapScanline ? *ABitmapScanline : ownRows, UpdRect);
    }
    PaintGrid(ABitmap);
}

void TKestrixView::PaintGrid(TBitmap* ABitmap)
{
    if (!FDisplayGrid || (FZoomX < 400 && FZoomY < 400) || !(FBitmapWidth > 1 || FBitmapHeight > 1) || !ABitmap)
        return;
    TCanvas* c = ABitmap->GetCanvas();
    TCanvasToolsGuard tools(c);
    c->GetPen()->SetMode(pmNot);
    c->GetPen()->SetStyle(psSolid);
    c->GetPen()->SetWidth(1);
    const int x1 = XBmp2Scr(FSrcX), x2 = XBmp2Scr(FSrcX + FSrcW);
    const int y1 = YBmp2Scr(FSrcY), y2 = YBmp2Scr(FSrcY + FSrcH);
    for (int y = FSrcY; y <= FSrcY + FSrcH; ++y) {
        const int sy = YBmp2Scr(y);
        c->MoveTo(x1, sy);
        c->LineTo(x2, sy);
    }
    for (int x = FSrcX; x <= FSrcX + FSrcW; ++x) {
        const int sx = XBmp2Scr(x);
        c->MoveTo(sx, y1);
        c->LineTo(sx, y2);
    }
}

void TKestrixView::DrawTo(TCanvas* Canvas)
{
    if (!Canvas || !FBackBuffer || FBackBuffer->Empty())
        return;
    Canvas->CopyRect(Rect(0, 0, FDstW, FDstH), FBackBuffer->GetCanvas(),
                     Rect(FOffsetX, FOffsetY, FOffsetX + FDstW, FOffsetY + FDstH));
}

// ---------------------------------------------------------------------------------------
// locks

void TKestrixView::LockPaint() { ++FPaintLock; }

int TKestrixView::UnLockPaint()
{
    if (FPaintLock > 0 && --FPaintLock == 0)
        Update();
    return FPaintLock;
}

int TKestrixView::NPUnLockPaint()
{
    if (FPaintLock > 0)
        --FPaintLock;
    return FPaintLock;
}

void TKestrixView::LockUpdate() { ++FUpdateLock; }

void TKestrixView::UnLockUpdate()
{
    if (FUpdateLock > 0 && --FUpdateLock == 0)
        Update();
}

void TKestrixView::SetDisplayGrid(bool Value)
{
    FDisplayGrid = Value;
    Update();
}

void TKestrixView::SetDrawVersion(bool Value)
{
    FDrawVersion = Value;
    Update();
    UpdateOverlay();
}

void TKestrixView::ViewChange(int Change)
{
    if (OnViewChange)
        OnViewChange(this, Change);
    SetNavigatorRect();
}

void TKestrixView::PaintOverlay(TCanvas* Canvas)
{
    PaintSelection(Canvas);
    PolyDraw1(Canvas);
    DoDrawVersion(Canvas);
}

void TKestrixView::DoDrawVersion(TCanvas* Canvas)
{
    // Drawn over the window, so it shows even when painting the image failed.
    if (!FDrawVersion || !Canvas)
        return;
    TCanvasToolsGuard tools(Canvas);
    Canvas->GetBrush()->SetColor(clWhite);
    Canvas->GetBrush()->SetStyle(bsSolid);
    Canvas->GetFont()->SetColor(clBlack);
    Canvas->TextOut(2, 2, std::string("Kestrix ") + KestrixVersion);
}

// ---------------------------------------------------------------------------------------
// timer

void TKestrixView::AnimPass()
{
    if (!FTimer)
        return;
    const bool run = FZoomFilterCountdown > 0 || FOutlineHoldCountdown > 0 || AnimatedSelection();
    if (run && !FTimer->isActive())
        FTimer->start();
    else if (!run && FTimer->isActive())
        FTimer->stop();
}

bool TKestrixView::GetTimerActive() const { return FTimer && FTimer->isActive(); }

void TKestrixView::TimerEvent() { AniPolyFunc(this, true); }

void TKestrixView::AniPolyFunc(TObject* /*Sender*/, bool Redraw)
{
    AnimPass();
    // The ants march: state only, drawn by the next paint. They hold still while a shape is
    // drawn, resized or moved.
    bool any = false;
    const bool busy = FPolySel || FRectSel || FCircleSel || FResizingGrip != kxNone || FMovingGrip >= 0;
    if (FVisibleSelection && !busy)
        for (auto& p : FAnimPolygons)
            if (p->Visible && p->Animated && (p.get() != GetSelectionPolygon() || FSelected)) {
                p->Phase = p->Phase >= 9 ? 0 : p->Phase + 1;
                // 40 is a multiple of the 8-pixel pattern: no jump when it wraps.
                FOutlinePhase = (FOutlinePhase + 1) % 40;
                any = true;
            }
    if (any && Redraw)
        Invalidate();
    if (FZoomFilterCountdown > 0 && --FZoomFilterCountdown == 0)
        Update();  // scrolling or zooming has stopped: draw with the filter again
    if (FOutlineHoldCountdown > 0)
        --FOutlineHoldCountdown;
}

void TKestrixView::SetDelayTimer(int Value)
{
    FDelayTimer = Value;
    if (Value > 0 && FTimer)
        FTimer->setInterval(Value);
}

int TKestrixView::GetTimerInterval() const { return FTimer ? FTimer->interval() : 0; }

// ---------------------------------------------------------------------------------------
// messages

void TKestrixView::WndMessage(TKXMessage& Message)
{
    switch (Message.Msg) {
    case KXM_UPDATE: Update(); break;
    case KXM_DSHOWNEWFRAME:
    case KXM_DSHOWEVENT: {
        auto* ds = dynamic_cast<TKXDirectShow*>(Message.LParam);
        if (!ds || !ds->GetGraphCreated())
            break;
        const TKXViewNotifyEvent& e = Message.Msg == KXM_DSHOWNEWFRAME ? OnDShowNewFrame : OnDShowEvent;
        if (e)
            e(this);
        break;
    }
    case KXM_PROGRESS:
        if (FOnProgress)
            FOnProgress(this, static_cast<int>(std::clamp<intptr_t>(Message.WParam, INT_MIN, INT_MAX)));
        break;
    case KXM_FINISHWORK:
        if (FOnFinishWork)
            FOnFinishWork(this);
        break;
    default: TKXView::WndMessage(Message); break;
    }
}

// ---------------------------------------------------------------------------------------
// background settings

void TKestrixView::SetBackgroundStyle(TKXBackgroundStyle Value)
{
    FBackgroundStyle = Value;
    Invalidate();
    Update();
}

void TKestrixView::SetChessboardStyle(int Size, TBrushStyle BrushStyle)
{
    FChessboardSize = Size;
    FChessboardBrushStyle = BrushStyle;
}

void TKestrixView::SetGradientEndColor(TColor Value)
{
    FGradientEndColor = Value;
    Update();
}

void TKestrixView::SetWallPaperStyle(TKXWallPaperStyle Value)
{
    if (Value == FWallPaperStyle)
        return;
    FWallPaperStyle = Value;
    Update();
}

void TKestrixView::SetWallPaper(TPicture* Value)
{
    if (Value != FWallPaper.get())
        FWallPaper->SetGraphic(Value ? Value->GetGraphic() : nullptr);
    Update();
}

void TKestrixView::DrawBackgroundToCanvas(TCanvas* Canvas)
{
    if (!Canvas)
        return;
    Kestrixview::KXDrawBackground(false, Canvas, nullptr, FBackgroundStyle, GetBackground(), 0, 0, GetWidth(),
                                  GetHeight(), 0, 0, 0, 0, FChessboardSize, FChessboardBrushStyle, FGradientEndColor,
                                  FWallPaper.get(), FWallPaperStyle);
}

std::vector<TPaletteEntry> TKestrixView::_CreatePalette()
{
    TRGB map[256] = {};
    if (FBitmap && !FBitmap->IsEmpty()) {
        TKXBitmap* source = FBitmap;
        TKXBitmap rgb;
        if (source->GetPixelFormat() != kx24RGB) {
            rgb.Assign(source);
            rgb.SetPixelFormat(kx24RGB);
            source = &rgb;
        }
        TKXQuantizer quantizer(source, map, 256, 256, -1, 0);
    }
    return Kestrixproc::_CreateWinPalette(map, 256);
}
