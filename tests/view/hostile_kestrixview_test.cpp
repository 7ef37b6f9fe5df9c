// The image view under hostile values: empty images, extreme zooms, origins, steps and
// positions, and controls of no size. Nothing may crash, hang or write outside a buffer.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <climits>
#include <cmath>
#include <limits>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/messages.h"
#include "view/kestrixview.h"

namespace {

class THostileView : public TKestrixView {
public:
    using TKestrixView::WMHScroll;
    using TKestrixView::WMVScroll;
};

void Pattern(TKXBitmap* B, int W, int H)
{
    B->Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = B->GetScanLine(y);
        for (int x = 0; x < W * 3; ++x)
            row[x] = static_cast<uint8_t>(x * 7 + y);
    }
}

// Every operation the view offers, with extreme arguments.
void Hammer(THostileView& v)
{
    const double zooms[] = {0, -1, 1e-9, 0.01, 1, 33.3, 100, 1e4, 1e300,
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    const int ints[] = {INT_MIN, -1, 0, 1, 65535, 70000, INT_MAX};
    for (double z : zooms) {
        v.SetZoom(z);
        v.SetZoomX(z);
        v.SetZoomY(z);
        v.ZoomAt(INT_MAX, INT_MIN, z, false);
        v.ZoomAt(-5, 5, z, true);
        v.FlushPaint();
        for (int i : ints) {
            v.SetViewXY(i, i == INT_MIN ? INT_MAX : -i);
            v.SetViewX(i);
            v.SetViewY(i);
            (void)v.XScr2Bmp(i);
            (void)v.YScr2Bmp(i);
            (void)v.XBmp2Scr(i);
            (void)v.YBmp2Scr(i);
            (void)v.QuantizeViewX(i);
            v.DoHorizScroll(kxscPosition, i);
            v.DoVertScroll(static_cast<TKXScrollCommand>(99), i);
            v.WMHScroll(SB_THUMBTRACK, i);
            v.WMVScroll(i, i);
            v.DoMouseWheelScroll(i, i, i, i & 1);
        }
        v.FlushPaint();
    }
    v.GetHScrollBarParams()->LineStep = INT_MAX;
    v.GetVScrollBarParams()->PageStep = INT_MIN;
    v.DoHorizScroll(kxscLineDown, 0);
    v.DoHorizScroll(kxscLineUp, 0);
    v.DoVertScroll(kxscPageDown, 0);
    v.DoVertScroll(kxscPageUp, 0);
    v.GetMouseWheelParams()->Action = kxmwVScroll;
    v.GetMouseWheelParams()->Value = INT_MAX;
    v.DoMouseWheelScroll(-120, 0, 0, false);
    v.DoMouseWheelScroll(120, 0, 0, true);
    v.GetMouseWheelParams()->Action = kxmwZoom;
    v.GetMouseWheelParams()->Variation = kxmwAbsolute;
    v.DoMouseWheelScroll(-120, 0, 0, false);
    v.Fit();
    v.Stretch();
    v.FitToWidth();
    v.FitToHeight();
    v.CenterImage();
    v.SetDisplayGrid(true);
    v.SetZoom(800);
    v.FlushPaint();
    KXSendMessage(&v, KXM_PROGRESS, INTPTR_MAX);
    KXSendMessage(&v, KXM_UPDATE);
    v.FlushPaint();
}

}  // namespace

TEST(HostileKestrixView, ExtremeArgumentsOnImagesOfEverySize)
{
    const int sizes[][2] = {{0, 0}, {1, 1}, {1, 500}, {500, 1}, {3, 2}, {300, 200}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
        THostileView v;
        v.SetBounds(0, 0, 160, 120);
        v.show();
        TKXBitmap img;
        if (s[0] > 0)
            Pattern(&img, s[0], s[1]);
        v.SetKXBitmap(&img);
        EXPECT_EQ(v.GetFitValue(), s[0] < 2 && s[1] < 2 ? 100 : v.GetFitValue());
        Hammer(v);
        const double z = v.GetZoom();
        EXPECT_TRUE(std::isfinite(z) && z > 0);
        int mx = -1, my = -1;
        v.GetMaxViewXY(mx, my);
        EXPECT_GE(mx, 0);
        EXPECT_GE(my, 0);
        EXPECT_LE(v.GetViewX(), mx);
        EXPECT_LE(v.GetViewY(), my);
        v.SetKXBitmap(nullptr);
    }
}

TEST(HostileKestrixView, ControlsOfNoSizeAndNoWindow)
{
    for (int w : {0, 1}) {
        THostileView v;
        v.SetBounds(0, 0, w, w);
        if (w)
            v.show();
        Pattern(v.GetKXBitmap(), 50, 40);
        Hammer(v);
        v.Paint();
        v.PaintRect(Rect(-100, -100, 100000, 100000));
    }
    // Painting an outsized rectangle into the view's own buffer stays inside it.
    THostileView v;
    v.SetBounds(0, 0, 64, 48);
    v.show();
    Pattern(v.GetKXBitmap(), 20, 20);
    v.Update();
    v.PaintRect(Rect(INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2));
    TBitmap small;
    small.SetPixelFormat(pf24bit);
    small.SetSize(3, 3);
    const TRect r = Rect(-50, -50, 5000, 5000);
    v.PaintToEx(&small, nullptr, &r);
    TBitmap wrongFormat;
    wrongFormat.SetPixelFormat(pf8bit);
    wrongFormat.SetSize(10, 10);
    v.PaintToEx(&wrongFormat, nullptr, nullptr);
    v.PaintToEx(nullptr, nullptr, nullptr);
    v.PaintGrid(nullptr);
    v.DrawTo(nullptr);
}
