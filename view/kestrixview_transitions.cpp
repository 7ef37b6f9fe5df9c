// TKestrixView: transitions between what the view shows now and its next image, the
// rectangle helpers of the pan-and-zoom, and the navigator view.
#include <algorithm>
#include <cmath>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "view/kestrixview.h"

// ---------------------------------------------------------------------------------------
// transitions

TKXTransitionEffects* TKestrixView::GetTransitionEffects()
{
    if (!FTransitionEffects) {
        FTransitionEffects = std::make_unique<TKXTransitionEffects>(this);
        // Where the pan-and-zoom leaves the frame uncovered, the view's background shows.
        FTransitionEffects->OnClearFrame = [this](TBitmap* Frame) {
            TCanvas* c = Frame->GetCanvas();
            c->ResetClip();
            Kestrixview::KXDrawBackground(false, c, Frame, FBackgroundStyle, GetBackground(), 0, 0, Frame->GetWidth(),
                                          Frame->GetHeight(), 0, 0, 0, 0, FChessboardSize, FChessboardBrushStyle,
                                          FGradientEndColor, FWallPaper.get(), FWallPaperStyle);
        };
    }
    return FTransitionEffects.get();
}

void TKestrixView::PrepareTransition()
{
    const int cw = GetClientWidth(), ch = GetClientHeight();
    if (cw <= 0 || ch <= 0)
        return;
    TKXTransitionEffects* e = GetTransitionEffects();
    e->SetSizes(cw, ch);
    PaintToEx(e->GetSource(), nullptr, nullptr);
}

void TKestrixView::RunTransition(TKXTransitionType Effect, int Duration)
{
    const int cw = GetClientWidth(), ch = GetClientHeight();
    if (cw <= 0 || ch <= 0)
        return;
    TKXTransitionEffects* e = GetTransitionEffects();
    FTransitionRunningType = Effect;
    FTransitionDuration = Duration < 1 ? 1 : Duration;
    e->SetTransition(Effect);
    e->SetDuration(FTransitionDuration);
    // The new look: the image as it will be painted, at the size the source was taken.
    PaintToEx(e->GetTarget(), nullptr, nullptr);
    e->SetImage(GetKXBitmap());
    e->Run(true);
    FTransitionRunningType = kxttNone;
}

void TKestrixView::PrepareTransitionBitmap(TBitmap* SourceBitmap, TBitmap* TargetBitmap, TKXTransitionType Effect)
{
    TKXTransitionEffects* e = GetTransitionEffects();
    e->SetTransition(Effect);
    e->SetImage(GetKXBitmap());
    e->PrepareBitmap(SourceBitmap, TargetBitmap);
}

void TKestrixView::CreateTransitionBitmapFrame(int Step, TBitmap* Bitmap)
{
    GetTransitionEffects()->CreateBitmapFrame(Step, Bitmap);
}

void TKestrixView::AbortTransition()
{
    if (FTransitionEffects)
        FTransitionEffects->Stop();
}

void TKestrixView::SetTransitionStartRect(const TRect& Value)
{
    GetTransitionEffects()->SetStartRect(FTransitionRectMaintainAspectRatio ? AdjustRectToAspectRatio(Value) : Value);
}

void TKestrixView::SetTransitionEndRect(const TRect& Value)
{
    GetTransitionEffects()->SetEndRect(FTransitionRectMaintainAspectRatio ? AdjustRectToAspectRatio(Value) : Value);
}

void TKestrixView::SetTransitionRectMaintainAspectRatio(bool Value)
{
    if (Value == FTransitionRectMaintainAspectRatio)
        return;
    FTransitionRectMaintainAspectRatio = Value;
    if (Value) {
        TKXTransitionEffects* e = GetTransitionEffects();
        e->SetStartRect(AdjustRectToAspectRatio(e->GetStartRect()));
        e->SetEndRect(AdjustRectToAspectRatio(e->GetEndRect()));
    }
}

TRect TKestrixView::AdjustRectToAspectRatio(const TRect& R)
{
    const int64_t cw = GetClientWidth(), ch = GetClientHeight();
    // Without a client area there are no proportions to follow.
    if (IsEmpty() || cw <= 0 || ch <= 0)
        return R;
    const int64_t iw = FBitmap->GetWidth(), ih = FBitmap->GetHeight();
    int64_t x = std::max<int64_t>(0, R.Left), y = std::max<int64_t>(0, R.Top);
    int64_t w = std::min<int64_t>(iw, int64_t(R.Right) - R.Left), h = std::min<int64_t>(ih, int64_t(R.Bottom) - R.Top);
    if (double(w) / double(cw) >= double(h) / double(ch)) {
        const int64_t h2 = std::llrint(double(ch) * double(w) / double(cw));
        y -= (h2 - h) / 2;
        h = h2;
    } else {
        const int64_t w2 = std::llrint(double(cw) * double(h) / double(ch));
        x -= (w2 - w) / 2;
        w = w2;
    }
    auto c32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return Rect(c32(x), c32(y), c32(x + w), c32(y + h));
}

void TKestrixView::DisplayImageRect(const TRect& R)
{
    if (R.IsEmpty())
        return;
    const TRect r = AdjustRectToAspectRatio(R);
    if (r.Bottom <= r.Top)
        return;
    const double f = double(GetClientHeight()) / double(int64_t(r.Bottom) - r.Top);
    if (!(f > 0))
        return;
    SetZoom(f * 100);
    auto round32 = [](double v) { return int(std::clamp(std::nearbyint(v), double(INT32_MIN), double(INT32_MAX))); };
    SetViewX(round32(r.Left * f));
    SetViewY(round32(r.Top * f));
}

// ---------------------------------------------------------------------------------------
// navigator

namespace {

// Held while this view and its navigator update each other, so neither loops back.
struct TNavigatorGuard {
    bool& Flag;
    explicit TNavigatorGuard(bool& Value) : Flag(Value) { Flag = true; }
    ~TNavigatorGuard() { Flag = false; }
};

}  // namespace

void TKestrixView::SetNavigator(TKestrixView* View)
{
    if (View == this)
        return;
    if (FNavigatorBitmapEvent) {
        RemoveBitmapChangeEvent(FNavigatorBitmapEvent);
        FNavigatorBitmapEvent = 0;
    }
    if (TKestrixView* old = FNavigator.data()) {
        old->OnSelectionChanging = nullptr;
        old->SetExternalBitmap(nullptr);
    }
    FNavigator = View;
    if (!View)
        return;
    View->SetAutoFit(true);
    View->SetMouseInteract(miSelect);
    View->SelectionBase = kxsbBitmap;
    View->SetSelectionOptions(kxsoMoveable | kxsoCanScroll);
    View->SetExternalBitmap(GetKXBitmap());
    View->OnSelectionChanging = [this](TObject* Sender) { NavigatorSelectionChanging(Sender); };
    // The navigator shows our image object itself: when it is replaced or freed, the
    // navigator is handed the new one before it could paint the old.
    FNavigatorBitmapEvent = RegisterBitmapChangeEvent([this](TObject*, bool Destroying) {
        TKestrixView* nav = FNavigator.data();
        if (!nav)
            return;
        nav->SetExternalBitmap(Destroying ? nullptr : GetKXBitmap());
        if (!Destroying)
            SetNavigatorRect();
    });
    SetNavigatorRect();
}

void TKestrixView::SetNavigatorRect()
{
    TKestrixView* nav = FNavigator.data();
    if (!nav || FNavigatorGuard)
        return;
    const TNavigatorGuard guard(FNavigatorGuard);
    // The visible part as the next paint shows it.
    CalcPaintCoords();
    CreateCoordConvLUT();
    const int x1 = XScr2Bmp(FOffsetX), y1 = YScr2Bmp(FOffsetY);
    const int x2 = XScr2Bmp(FOffsetX + FVisibleW), y2 = YScr2Bmp(FOffsetY + FVisibleH);
    nav->SelectionAbsWidth = x2 - x1;
    nav->SelectionAbsHeight = y2 - y1;
    nav->SetSelectionAspectRatio(0);
    nav->Select(x1, y1, x2, y2, kxspReplace);
}

void TKestrixView::NavigatorSelectionChanging(TObject*)
{
    TKestrixView* nav = FNavigator.data();
    if (!nav || FNavigatorGuard)
        return;
    const TNavigatorGuard guard(FNavigatorGuard);
    SetViewXY(int(std::nearbyint(nav->GetSelX1() * FZoomX / 100)), int(std::nearbyint(nav->GetSelY1() * FZoomY / 100)));
}
