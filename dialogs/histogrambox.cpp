// THistogramBox: counts taken from the attached processor, drawn with own pixel writes;
// the labels are the only text.
#include "dialogs/histogrambox.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/bitmap.h"
#include "proc/kestrixproc.h"


THistogramBox::THistogramBox(QObject* Owner, QWidget* Parent) : TKXBoxControl(Owner, Parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(256, 105);
    Update();
}

THistogramBox::~THistogramBox() { Forget(); }

void THistogramBox::Forget()
{
    if (FProc)
        FProc->RemoveFreeNotification(FFreeHandle);
    FProc = nullptr;
}

void THistogramBox::SetAttachedKestrixProc(TKestrixProc* Value)
{
    if (Value == FProc)
        return;
    Forget();
    FProc = Value;
    if (FProc)
        FFreeHandle = FProc->AddFreeNotification([this](TKestrixProc* P) {
            if (P == FProc)
                FProc = nullptr;
        });
    Update();
}

void THistogramBox::SetBackground(TColor Value)
{
    FBackground = Value;
    Update();
}

#define KX_HISTOGRAM_SETTER(Name, Type, Field) \
    void THistogramBox::Set##Name(Type Value)  \
    {                                          \
        if (Value == Field)                    \
            return;                            \
        Field = Value;                         \
        Update();                              \
    }
KX_HISTOGRAM_SETTER(HistogramKind, THistogramKind, FKind)
KX_HISTOGRAM_SETTER(Labels, THistogramLabels, FLabels)
KX_HISTOGRAM_SETTER(CompBar, bool, FCompBar)
KX_HISTOGRAM_SETTER(HistogramStyle, THistogramStyle, FStyle)
KX_HISTOGRAM_SETTER(GrayColor, TColor, FGrayColor)
#undef KX_HISTOGRAM_SETTER

void THistogramBox::Redraw()
{
    TCanvas* c = FBitmap.GetCanvas();
    const int bw = FBitmap.GetWidth(), bh = FBitmap.GetHeight();
    c->GetBrush()->SetColor(FBackground);
    c->GetBrush()->SetStyle(bsSolid);
    c->FillRect(Rect(0, 0, bw, bh));
    PlotLeft = GetLeft();
    TKXBitmap* image = FProc ? FProc->GetKXBitmap() : nullptr;
    if (!image || image->GetWidth() <= 0 || image->GetHeight() <= 0)
        return;
    Kestrixproc::THistogram hist;
    FProc->GetHistogram(&hist);
    // Counts of the shown channels in the order they are drawn.
    const bool show[4] = {(FKind & (1u << hkRed)) != 0, (FKind & (1u << hkGreen)) != 0,
                          (FKind & (1u << hkBlue)) != 0, (FKind & (1u << hkGray)) != 0};
    auto count = [&hist](int Channel, int Level) -> int64_t {
        const auto& h = hist[size_t(Level)];
        return Channel == 0 ? h.R : Channel == 1 ? h.G : Channel == 2 ? h.B : h.Gray;
    };
    int64_t max = 0;
    for (int ch = 0; ch < 4; ++ch)
        if (show[ch])
            for (int i = 0; i < 256; ++i)
                max = std::max(max, count(ch, i));
    if (max == 0)
        return;

    int W = bw, H = bh, L = 0;
    const int fh = FontHeight();
    const int B = int(1.2 * fh);
    if (FCompBar)
        H -= B + 2;
    c->GetBrush()->SetStyle(bsClear);
    const std::string pixels = std::to_string(int64_t(image->GetWidth()) * image->GetHeight());
    if (FLabels & (1u << hlVertical)) {
        const int lw = c->TextWidth(pixels);
        c->TextOut(0, H / 2, std::to_string(max / 2));
        c->TextOut(0, 0, std::to_string(max));
        W -= lw + 2;
        L = lw + 2;
    }
    c->GetPen()->SetColor(c->GetFont()->GetColor());
    c->GetPen()->SetMode(pmCopy);
    c->GetPen()->SetStyle(psSolid);
    if (FLabels & (1u << hlHorizontal)) {
        const int y = H - fh - 1;
        for (int level : {0, 64, 128, 192})
            c->TextOut(int(std::nearbyint(L + level / 256.0 * W)), y, std::to_string(level));
        c->TextOut(L + W - c->TextWidth("255"), y, "255");
        H -= c->TextHeight(pixels) + 2;
        if (W > 0 && H > 0) {
            c->MoveTo(L - 1, 0);
            c->LineTo(L - 1, H);
            c->LineTo(L + W, H);
        }
    }
    PlotLeft = GetLeft() + L;
    // Labels wider or taller than the control leave nothing to plot in.
    if (W <= 0 || H <= 0)
        return;

    if (FCompBar) {
        const bool r = show[0] || show[3], g = show[1] || show[3], b = show[2] || show[3];
        for (int y = std::max(bh - B, 0); y < bh; ++y) {
            uint8_t* row = FBitmap.ScanLine(y);
            for (int e = 0; e < W; ++e) {
                const int x = L + e;
                if (x < 0 || x >= bw)
                    continue;
                const uint8_t v = uint8_t(std::min(std::nearbyint(double(e) / W * 256), 255.0));
                row[x * 3] = b ? v : 0;
                row[x * 3 + 1] = g ? v : 0;
                row[x * 3 + 2] = r ? v : 0;
            }
        }
    }

    static const TColor pens[3] = {clRed, TColor(0x008000), clBlue};
    auto heightOf = [&](int64_t Count) { return int(std::nearbyint(double(Count) / double(max) * H)); };
    for (int ch = 0; ch < 4; ++ch) {
        if (!show[ch])
            continue;
        const TColor pen = ch < 3 ? pens[ch] : FGrayColor;
        if (FStyle == hsBars) {
            for (int x = 0; x < W; ++x) {
                const int64_t n = count(ch, int(double(x) / W * 256));
                int h = heightOf(n);
                if (n != 0 && h == 0)
                    h = 1;
                // The bar from row H - 1 up to row H - h.
                if (x + L >= 0 && x + L < bw)
                    for (int y = std::max(H - h, 0); y <= std::min(H - 1, bh - 1); ++y)
                        PutPixel(x + L, y, ColorToRGB(pen));
            }
        } else {
            c->GetPen()->SetColor(pen);
            c->MoveTo(L, H - 1);
            for (int x = 0; x < W; ++x)
                c->LineTo(x + L, H - heightOf(count(ch, int(double(x) / W * 256))));
        }
    }
}
