// THSVBox: the square, the hue bar and the grips, all drawn into the off-screen bitmap.
#include "dialogs/hsvbox.h"

#include <algorithm>
#include <cmath>

#include "core/kxfuncs.h"
#include "platform/canvas.h"
#include "proc/colorspace.h"

namespace hsvbox_detail {

int Nearest(double V) { return int(std::nearbyint(V)); }

}  // namespace hsvbox_detail

using namespace hsvbox_detail;

THSVBox::THSVBox(QObject* Owner, QWidget* Parent) : TKXBoxControl(Owner, Parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(105, 105);
    SyncBitmapSize();
    Update();
}

int64_t THSVBox::SquareWidth() const { return int64_t(FBitmap.GetWidth()) - FBarsDistance - FHueBarWidth; }

void THSVBox::Redraw()
{
    // What the square and the bar leave (all of a box too narrow for them) is background.
    TCanvas* c = FBitmap.GetCanvas();
    c->GetBrush()->SetStyle(bsSolid);
    c->GetBrush()->SetColor(FBackground);
    c->FillRect(Rect(0, 0, FBitmap.GetWidth(), FBitmap.GetHeight()));
    DrawHue();
    DrawValSat();
    DrawGrips();
}

void THSVBox::DrawHue()
{
    const int64_t S = SquareWidth();
    const int W = FBitmap.GetWidth(), H = FBitmap.GetHeight();
    if (S <= 0 || H <= 0)
        return;
    const TRGB back = Kestrixproc::TColor2TRGB(FBackground);
    for (int r = 0; r < H; ++r) {
        const int y = H - 1 - r;
        TRGB hue{};
        Kestrixproc::HSV2RGB(hue, int(int64_t(r) * 360 / H), 99, 99);
        for (int64_t x = S; x < W; ++x)
            PutPixel(int(x), y, Kestrixproc::TRGB2TColor(x < S + FBarsDistance ? back : hue));
    }
}

void THSVBox::DrawValSat()
{
    const int64_t S = std::min<int64_t>(SquareWidth(), FBitmap.GetWidth());
    const int H = FBitmap.GetHeight();
    if (S < 1 || H <= 0)
        return;
    // The steps stay single-precision, as the box has always drawn: in double precision
    // some rows and columns land one value higher (row 3 of 6: 50 in place of 49).
    const float vstep = 100.0f / float(H), sstep = 100.0f / float(S);
    for (int r = 0; r < H; ++r) {
        const int value = int(double(r) * double(vstep));
        for (int c = 0; c < S; ++c) {
            TRGB p{};
            Kestrixproc::HSV2RGB(p, FHue, int(double(c) * double(sstep)), value);
            PutPixel(c, H - 1 - r, Kestrixproc::TRGB2TColor(p));
        }
    }
}

void THSVBox::DrawGrips()
{
    const int64_t S = SquareWidth();
    const int H = FBitmap.GetHeight();
    if (S < 2 || H < 2)
        return;
    TCanvas* c = FBitmap.GetCanvas();
    c->GetPen()->SetStyle(psSolid);
    c->GetPen()->SetWidth(1);
    c->GetPen()->SetMode(pmNot);
    c->GetBrush()->SetStyle(bsClear);
    const int hy = Nearest(double(H - 1) * (359 - FHue) / 360);
    c->Rectangle(int(S + FBarsDistance), hy - 2, FBitmap.GetWidth(), hy + 2);
    const int x = Nearest(FSat / 99.0 * double(S - 1));
    const int y = H - Nearest(double(H - 1) * FVal / 99);
    c->Rectangle(x - 3, y - 4, x + 3, y + 2);
    c->GetPen()->SetMode(pmCopy);
}

void THSVBox::ColorFromHSV()
{
    TRGB p{};
    Kestrixproc::HSV2RGB(p, FHue, FSat, FVal);
    FRed = p.r;
    FGreen = p.g;
    FBlue = p.b;
    FColor = Kestrixproc::TRGB2TColor(p);
}

template <class F> void THSVBox::Regrip(F&& Change)
{
    DrawGrips();
    Change();
    DrawGrips();
    Invalidate();
    TKXControl::Update();
}

void THSVBox::SetHue(int Value)
{
    Regrip([&] {
        FHue = std::clamp(Value, 0, 359);
        ColorFromHSV();
        DrawValSat();
    });
}

void THSVBox::SetSat(int Value)
{
    Regrip([&] {
        FSat = std::clamp(Value, 0, 99);
        ColorFromHSV();
    });
}

void THSVBox::SetVal(int Value)
{
    Regrip([&] {
        FVal = std::clamp(Value, 0, 99);
        ColorFromHSV();
    });
}

void THSVBox::SetRGB(uint8_t Red, uint8_t Green, uint8_t Blue)
{
    Regrip([&] {
        FRed = Red;
        FGreen = Green;
        FBlue = Blue;
        const TRGB p = Kestrixproc::CreateRGB(Red, Green, Blue);
        Kestrixproc::RGB2HSV(p, FHue, FSat, FVal);
        FColor = Kestrixproc::TRGB2TColor(p);
        DrawValSat();
    });
}

void THSVBox::SetColor(TColor Value)
{
    const TRGB p = Kestrixproc::TColor2TRGB(Value);
    SetRGB(p.r, p.g, p.b);
}

void THSVBox::SetBackground(TColor Value)
{
    FBackground = Value;
    Update();
}

void THSVBox::SetHueBarWidth(int Value)
{
    if (Value < 0)
        return;
    FHueBarWidth = Value;
    Update();
}

void THSVBox::SetBarsDistance(int Value)
{
    if (Value < 0)
        return;
    FBarsDistance = Value;
    Update();
}

TColor THSVBox::GetColorAt(int X, int Y)
{
    const int64_t S = SquareWidth();
    const int H = FBitmap.GetHeight();
    if (S < 2 || H < 2 || X < 0 || X >= S)
        return FColor;
    TRGB p{};
    Kestrixproc::HSV2RGB(p, FHue, Nearest(double(X) / double(S - 1) * 99), 99 - Nearest(double(Y) / (H - 1) * 99));
    return Kestrixproc::TRGB2TColor(p);
}

void THSVBox::MoveTo(int X, int Y)
{
    const int64_t S = SquareWidth();
    const int H = FBitmap.GetHeight();
    if (S < 2 || H < 2)
        return;
    DrawGrips();
    if (FDrag == dmSquare) {
        FSat = std::clamp(Nearest(double(X) / double(S - 1) * 99), 0, 99);
        FVal = std::clamp(99 - Nearest(double(Y) / (H - 1) * 99), 0, 99);
    } else {
        FHue = std::clamp(359 - Nearest(double(Y) / (H - 1) * 359), 0, 359);
        DrawValSat();
    }
    ColorFromHSV();
    if (OnChange)
        OnChange(this);
    DrawGrips();
    Invalidate();
    TKXControl::Update();
}

void THSVBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TKXControl::MouseDown(Button, Shift, X, Y);
    const int64_t S = SquareWidth();
    // Below 2 pixels of height (or of square) there is nothing to pick.
    if (Button != mbLeft || S < 2 || FBitmap.GetHeight() < 2)
        return;
    if (X >= 0 && X < S)
        FDrag = dmSquare;
    else if (X >= S + FBarsDistance && X < FBitmap.GetWidth())
        FDrag = dmHue;
    else
        return;
    MoveTo(X, Y);
}

void THSVBox::MouseMove(TShiftState Shift, int X, int Y)
{
    TKXControl::MouseMove(Shift, X, Y);
    if (FDrag == dmNone)
        return;
    const int64_t S = SquareWidth();
    const int H = FBitmap.GetHeight(), W = FBitmap.GetWidth();
    int64_t x = std::max(X, 0);
    const int y = std::clamp(Y, 0, std::max(H - 1, 0));
    if (FDrag == dmSquare)
        x = std::min<int64_t>(x, S - 1);
    else
        x = std::clamp<int64_t>(x, S + FBarsDistance, std::max<int64_t>(W - 1, S + FBarsDistance));
    MoveTo(int(x), y);
}

void THSVBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TKXControl::MouseUp(Button, Shift, X, Y);
    FDrag = dmNone;
}
