// TRulerBox: the band with its ticks and labels, the grips, and the mouse (drags, clicks
// and scrolling past the ends while a grip is held outside).
#include "dialogs/rulerbox.h"

#include <QImage>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/canvas.h"

namespace rulerbox_detail {

bool FinitePositive(double V) { return std::isfinite(V) && V > 0; }

// Pixel positions further out than this are far off the control anyway.
constexpr double kxMaxPixel = double(int64_t(1) << 30);

}  // namespace rulerbox_detail

using namespace rulerbox_detail;

TRulerBox::TRulerBox(QObject* Owner, QWidget* Parent) : TKXBoxControl(Owner, Parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    FScrollTimer = new QTimer(this);
    FScrollTimer->setInterval(20);
    connect(FScrollTimer, &QTimer::timeout, this, [this] { ScrollTick(); });
    FGrips.resize(1);
    FGrips[0].Col = FBackground;
    resize(300, 40);
    Update();
}

TRulerBox::~TRulerBox() = default;

int TRulerBox::Along() const { return FRulerDir == rdVertical ? FBitmap.GetHeight() : FBitmap.GetWidth(); }
int TRulerBox::Across() const { return FRulerDir == rdVertical ? FBitmap.GetWidth() : FBitmap.GetHeight(); }

// ---- properties ----

void TRulerBox::SetViewPos(double Value)
{
    if (std::isnan(Value))
        return;
    FViewPos = Value;
    ApplyViewLimits();
    Update();
}

#define KX_RULER_SETTER(Name, Type, Field) \
    void TRulerBox::Set##Name(Type Value)  \
    {                                      \
        Field = Value;                     \
        Update();                          \
    }
KX_RULER_SETTER(Background, TColor, FBackground)
KX_RULER_SETTER(GripBaseDim, int, FGripBaseDim)
KX_RULER_SETTER(GripsDir, TGripsDir, FGripsDir)
KX_RULER_SETTER(Ruler, bool, FRuler)
KX_RULER_SETTER(RulerColor, TColor, FRulerColor)
KX_RULER_SETTER(RulerDir, TRulerDir, FRulerDir)
KX_RULER_SETTER(FitInView, bool, FFitInView)
KX_RULER_SETTER(HexLabels, bool, FHexLabels)
#undef KX_RULER_SETTER

void TRulerBox::SetPositive(double& Field, double Value)
{
    if (!FinitePositive(Value))
        return;
    Field = Value;
    Update();
}

void TRulerBox::SetDPU(double Value) { SetPositive(FDPU, Value); }
void TRulerBox::SetFrequency(double Value) { SetPositive(FFrequency, Value); }
void TRulerBox::SetLabelFreq(double Value) { SetPositive(FLabelFreq, Value); }

void TRulerBox::SetViewMin(double Value)
{
    if (std::isnan(Value))
        return;
    FViewMin = Value;
    ApplyViewLimits();
    for (TGrip& g : FGrips)
        g.Min = Value;
    Update();
}

void TRulerBox::SetViewMax(double Value)
{
    if (std::isnan(Value))
        return;
    FViewMax = Value;
    ApplyViewLimits();
    for (TGrip& g : FGrips)
        g.Max = Value;
    Update();
}

void TRulerBox::SetGripsCount(int Value)
{
    const size_t n = size_t(std::max(Value, 0));
    const size_t old = FGrips.size();
    FGrips.resize(n);
    for (size_t i = old; i < n; ++i)
        FGrips[i] = TGrip{0, FBackground, gkTriangle, FViewMin, FViewMax};
    if (FPressed >= int(n))
        FPressed = -1;
    Update();
}

double TRulerBox::GetGripsPos(int Index) const { return InRange(Index) ? FGrips[size_t(Index)].Pos : 0; }
TColor TRulerBox::GetGripsCol(int Index) const { return InRange(Index) ? FGrips[size_t(Index)].Col : 0; }
TGripKind TRulerBox::GetGripsKind(int Index) const
{
    return InRange(Index) ? FGrips[size_t(Index)].Kind : gkTriangle;
}
double TRulerBox::GetGripsMin(int Index) const { return InRange(Index) ? FGrips[size_t(Index)].Min : 0; }
double TRulerBox::GetGripsMax(int Index) const { return InRange(Index) ? FGrips[size_t(Index)].Max : 0; }

double TRulerBox::Limited(const TGrip& G, double V) const
{
    if (G.Max > G.Min)
        return std::clamp(V, G.Min, G.Max);
    return V;
}

void TRulerBox::SetGripsPos(int Index, double Value)
{
    if (!InRange(Index) || std::isnan(Value))
        return;
    TGrip& g = FGrips[size_t(Index)];
    g.Pos = Limited(g, Value);
    if (OnRulerPosChange)
        OnRulerPosChange(this, Index);
    Update();
}

void TRulerBox::SetGripsCol(int Index, TColor Value)
{
    if (!InRange(Index))
        return;
    FGrips[size_t(Index)].Col = Value;
    Update();
}

void TRulerBox::SetGripsKind(int Index, TGripKind Value)
{
    if (!InRange(Index))
        return;
    FGrips[size_t(Index)].Kind = Value;
    Update();
}

void TRulerBox::SetGripsMin(int Index, double Value)
{
    if (!InRange(Index) || std::isnan(Value))
        return;
    FGrips[size_t(Index)].Min = Value;
    for (int i = 0; i < GetGripsCount(); ++i)
        if (const double p = Limited(FGrips[size_t(i)], FGrips[size_t(i)].Pos); p != FGrips[size_t(i)].Pos)
            SetGripsPos(i, p);
    Update();
}

void TRulerBox::SetGripsMax(int Index, double Value)
{
    if (!InRange(Index) || std::isnan(Value))
        return;
    FGrips[size_t(Index)].Max = Value;
    for (int i = 0; i < GetGripsCount(); ++i)
        if (const double p = Limited(FGrips[size_t(i)], FGrips[size_t(i)].Pos); p != FGrips[size_t(i)].Pos)
            SetGripsPos(i, p);
    Update();
}

// ---- geometry ----

double TRulerBox::GetWidthInUnit() const { return Along() / FDPU; }

int TRulerBox::GetRulerHeight() const { return FRuler ? int(FontHeight() * 1.7) + 3 : 0; }

void TRulerBox::ApplyViewLimits()
{
    if (!(FViewMin < FViewMax))
        return;
    if (FViewPos < FViewMin)
        FViewPos = FViewMin;
    const double last = FViewMax - GetWidthInUnit();
    if (FViewPos > last)
        FViewPos = std::max(last, 0.0);
}

bool TRulerBox::ToPixel(double V, int64_t& Pixel) const
{
    const double d = (V - FViewPos) * FDPU;
    if (std::isnan(d))
        return false;
    Pixel = int64_t(std::nearbyint(std::clamp(d, -kxMaxPixel, kxMaxPixel)));
    return true;
}

int TRulerBox::GetXGripPos(int Index) const
{
    int64_t p = 0;
    if (!InRange(Index) || !ToPixel(FGrips[size_t(Index)].Pos, p))
        return 0;
    return int(p);
}

std::vector<TPoint> TRulerBox::GripPoints(int Index) const
{
    const int x = GetXGripPos(Index);
    const int d = FGripBaseDim / 2, q = FGripBaseDim / 4;
    const int rh = GetRulerHeight();
    const int across = Across();
    const int base = FGripsDir == gdUp ? across - 1 : 0;
    const int tip = FGripsDir == gdUp ? rh : across - 1 - rh;
    std::vector<TPoint> p;
    switch (FGrips[size_t(Index)].Kind) {
    case gkTriangle: p = {{x - d, base}, {x + d, base}, {x, tip}}; break;
    case gkLeftTriangle: p = {{x - d, base}, {x, base}, {x, tip}}; break;
    case gkRightTriangle: p = {{x, base}, {x + d, base}, {x, tip}}; break;
    case gkArrow: {
        const int m = FGripsDir == gdUp ? tip + (base - tip) / 3 : base + ((tip - base) / 3) * 2;
        p = {{x - q, base}, {x + q, base}, {x + q, m}, {x + d, m}, {x, tip}, {x - d, m}, {x - q, m}};
        break;
    }
    case gkArrow2: {
        const int m = (base + tip) / 2;
        p = {{x - d, base}, {x + d, base}, {x + d, m}, {x, tip}, {x - d, m}};
        break;
    }
    }
    if (FRulerDir == rdVertical)
        for (TPoint& t : p)
            std::swap(t.X, t.Y);
    return p;
}

TRect TRulerBox::GetGripRect(int Index)
{
    if (!InRange(Index))
        return Rect(0, 0, 0, 0);
    const std::vector<TPoint> p = GripPoints(Index);
    TRect r = Rect(p[0].X, p[0].Y, p[0].X, p[0].Y);
    for (const TPoint& t : p) {
        r.Left = std::min(r.Left, t.X);
        r.Top = std::min(r.Top, t.Y);
        r.Right = std::max(r.Right, t.X);
        r.Bottom = std::max(r.Bottom, t.Y);
    }
    ++r.Right;
    ++r.Bottom;
    return r;
}

int TRulerBox::GetClickedGrip(int X, int Y)
{
    for (int i = GetGripsCount() - 1; i >= 0; --i) {
        const TRect r = GetGripRect(i);
        if (X >= r.Left && X < r.Right && Y >= r.Top && Y < r.Bottom)
            return i;
    }
    return -1;
}

std::string TRulerBox::LabelText(double V) const
{
    char buf[64];
    if (FHexLabels) {
        const double a = std::fabs(V);
        // Trunc, saturated at the largest 64-bit value.
        const uint64_t t = a >= 9223372036854775807.0 ? uint64_t(INT64_MAX) : uint64_t(a);
        std::snprintf(buf, sizeof buf, "%s%" PRIX64, V < 0 && t != 0 ? "-" : "", t);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.15G", V);
    // The general format writes the exponent without a sign for positive powers and
    // without leading zeros: 1E20, 1E-5.
    std::string s = buf;
    if (const size_t e = s.find('E'); e != std::string::npos) {
        std::string mant = s.substr(0, e), exp = s.substr(e + 1);
        const bool neg = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-'))
            exp.erase(0, 1);
        exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
        s = mant + "E" + (neg ? "-" : "") + exp;
    }
    return s;
}

// ---- drawing ----

void TRulerBox::Redraw()
{
    if (FFitInView && FViewMax > FViewMin) {
        const double dpu = Along() / (FViewMax - FViewMin);
        if (FinitePositive(dpu))
            FDPU = dpu;
    }
    ApplyViewLimits();
    TCanvas* c = FBitmap.GetCanvas();
    c->GetBrush()->SetStyle(bsSolid);
    c->GetBrush()->SetColor(FBackground);
    c->FillRect(Rect(0, 0, FBitmap.GetWidth(), FBitmap.GetHeight()));
    DrawRuler();
    DrawGrips();
}

void TRulerBox::DrawRuler()
{
    if (!FRuler)
        return;
    const int rh = GetRulerHeight();
    const int across = Across(), along = Along();
    // The band: rows 0..rh with grips below, the last rh rows with grips above.
    const int b1 = FGripsDir == gdUp ? 0 : across - rh, b2 = FGripsDir == gdUp ? rh + 1 : across;
    TCanvas* c = FBitmap.GetCanvas();
    c->GetBrush()->SetStyle(bsSolid);
    c->GetBrush()->SetColor(FRulerColor);
    c->FillRect(FRulerDir == rdVertical ? Rect(b1, 0, b2, along) : Rect(0, b1, along, b2));
    DrawTicks(FFrequency, rh / 4, false);
    DrawTicks(FLabelFreq, rh / 2, true);
}

void TRulerBox::DrawTicks(double Freq, int Length, bool Labels)
{
    const int rh = GetRulerHeight();
    const int across = Across(), along = Along();
    const TColor pen = ColorToRGB(FBitmap.GetCanvas()->GetFont()->GetColor());
    // One tick: Length pixels from the band's grip-side edge into the band.
    auto tick = [&](int64_t At) {
        if (At < 0 || At >= along)
            return;
        for (int k = 0; k < Length; ++k) {
            const int a = FGripsDir == gdUp ? rh - k : across - rh + k;
            if (a < 0 || a >= across)
                continue;
            const int x = FRulerDir == rdVertical ? a : int(At), y = FRulerDir == rdVertical ? int(At) : a;
            PutPixel(x, y, pen);
        }
    };
    // Ticks closer than a pixel: every column is one, and no label could be read.
    if (Freq * FDPU < 1) {
        for (int a = 0; a < along; ++a)
            tick(a);
        return;
    }
    const double n = std::trunc(along / FDPU / Freq);
    const double f = Freq * (FViewPos / Freq - std::trunc(FViewPos / Freq));
    const int fh = FontHeight();
    for (double i = 0; i <= n + 1; ++i) {
        const double v = i * Freq + FViewPos - f;
        int64_t x = 0;
        if (!ToPixel(v, x))
            continue;
        tick(x);
        if (!Labels || x < -along || x > 2 * int64_t(along))
            continue;
        const std::string text = LabelText(v);
        const int tw = FBitmap.GetCanvas()->TextWidth(text);
        if (FRulerDir == rdHorizontal)
            DrawLabel(int(x) - tw / 2, FGripsDir == gdUp ? 0 : across - fh, text, 0);
        else if (FGripsDir == gdUp)
            DrawLabel(0, int(x) + tw / 2, text, 90);
        else
            DrawLabel(across, int(x) - tw / 2, text, -90);
    }
}

void TRulerBox::DrawLabel(int X, int Y, const std::string& Text, int Angle)
{
    TCanvas* c = FBitmap.GetCanvas();
    if (Angle == 0) {
        c->GetBrush()->SetStyle(bsClear);
        c->TextOut(X, Y, Text);
        return;
    }
    // Rotated text: drawn upright into a mask, which is turned as it is written.
    const int tw = c->TextWidth(Text), th = c->TextHeight(Text);
    if (tw <= 0 || th <= 0)
        return;
    QImage mask(tw, th, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setFont(font());
        p.setPen(Qt::black);
        p.drawText(QRect(0, 0, tw, th), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(Text));
    }
    const TColor fc = ColorToRGB(c->GetFont()->GetColor());
    const int fr = GetRValue(fc), fg = GetGValue(fc), fb = GetBValue(fc);
    for (int v = 0; v < th; ++v)
        for (int u = 0; u < tw; ++u) {
            const int a = qAlpha(mask.pixel(u, v));
            if (a == 0)
                continue;
            // Turned a quarter left (90) the text runs upwards from (X, Y); turned right,
            // downwards from it.
            const int x = Angle > 0 ? X + v : X - 1 - v, y = Angle > 0 ? Y - 1 - u : Y + u;
            if (x < 0 || y < 0 || x >= FBitmap.GetWidth() || y >= FBitmap.GetHeight())
                continue;
            uint8_t* p = FBitmap.ScanLine(y) + int64_t(x) * 3;
            p[0] = uint8_t((p[0] * (255 - a) + fb * a) / 255);
            p[1] = uint8_t((p[1] * (255 - a) + fg * a) / 255);
            p[2] = uint8_t((p[2] * (255 - a) + fr * a) / 255);
        }
}

void TRulerBox::DrawGrips()
{
    TCanvas* c = FBitmap.GetCanvas();
    c->GetPen()->SetStyle(psSolid);
    c->GetPen()->SetMode(pmCopy);
    c->GetPen()->SetColor(clBlack);
    c->GetBrush()->SetStyle(bsSolid);
    for (int i = 0; i < GetGripsCount(); ++i) {
        c->GetBrush()->SetColor(FGrips[size_t(i)].Col);
        c->Polygon(GripPoints(i));
    }
}

// ---- mouse ----

void TRulerBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TKXControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft)
        return;
    FLeftHeld = true;
    FPressX = X;
    FPressY = Y;
    FPressed = GetClickedGrip(X, Y);
    if (FPressed >= 0) {
        if ((Shift & ssDouble) && OnRulerGripDblClick)
            OnRulerGripDblClick(this, FPressed);
        FGripPixel = GetXGripPos(FPressed);
    } else if (OnRulerClick) {
        OnRulerClick(this, (FRulerDir == rdVertical ? Y : X) / FDPU + FViewPos);
    }
}

void TRulerBox::DragTo(int C)
{
    const int press = FRulerDir == rdVertical ? FPressY : FPressX;
    const int along = Along();
    if (C < 0 || C > along) {
        FScrollDir = C < 0 ? -1 : 1;
        if (!FScrollTimer->isActive())
            FScrollTimer->start();
        return;
    }
    FScrollDir = 0;
    FScrollTimer->stop();
    SetGripsPos(FPressed, (double(C) + FGripPixel - press) / FDPU + FViewPos);
}

void TRulerBox::MouseMove(TShiftState Shift, int X, int Y)
{
    TKXControl::MouseMove(Shift, X, Y);
    if (FLeftHeld && InRange(FPressed))
        DragTo(FRulerDir == rdVertical ? Y : X);
}

void TRulerBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TKXControl::MouseUp(Button, Shift, X, Y);
    if (Button != mbLeft)
        return;
    FLeftHeld = false;
    FScrollDir = 0;
    FScrollTimer->stop();
    if (InRange(FPressed) && X == FPressX && Y == FPressY && OnRulerGripClick)
        OnRulerGripClick(this, FPressed);
    FPressed = -1;
}

bool TRulerBox::Scrolling() const { return FScrollDir != 0; }

void TRulerBox::ScrollTick()
{
    if (!FLeftHeld || !InRange(FPressed) || FScrollDir == 0) {
        FScrollTimer->stop();
        return;
    }
    const int press = FRulerDir == rdVertical ? FPressY : FPressX;
    const double step = 1 / FDPU;
    TGrip& g = FGrips[size_t(FPressed)];
    if (FScrollDir < 0) {
        g.Pos = Limited(g, (double(FGripPixel) - press) / FDPU + FViewPos - step);
        FViewPos -= step;
    } else {
        g.Pos = Limited(g, (double(Along()) + FGripPixel - press - 1) / FDPU + FViewPos + step);
        FViewPos += step;
    }
    ApplyViewLimits();
    const int grip = FPressed;
    Update();
    if (OnRulerPosChange)
        OnRulerPosChange(this, grip);
}
