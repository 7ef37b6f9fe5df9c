// The image view: what it shows against Pillow, zoom and origin rules, fits, the wheel,
// coordinate round trips, paint locks, the grid, the countdowns and the view messages.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "acquire/directshow.h"
#include "core/bitmap.h"
#include "core/prochooks.h"
#include "platform/bitmap.h"
#include "platform/messages.h"
#include "proc/kestrixproc.h"
#include "flat_bars_support.h"
#include "test_support.h"
#include "view/kestrix.h"
#include "view/kestrixview.h"
#include "rect_recording_view.h"

namespace {

constexpr TColor kBack = 0x00336699;  // R 0x99, G 0x66, B 0x33

// A shown view of W x H, by default without a border (so the client is W x H until bars
// appear).
struct ViewFixture {
    TKestrixView View;
    ViewFixture(int W, int H, TBorderStyle Border = bsNone)
    {
        View.SetBorderStyle(Border);
        View.SetBounds(0, 0, W, H);
        View.SetBackGround(kBack);
        View.show();
        QCoreApplication::processEvents();
    }
};

// Fills the view's image with a deterministic pattern.
void FillPattern(TKXBitmap* B, int W, int H)
{
    B->Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = B->GetScanLine(y);
        for (int x = 0; x < W; ++x) {
            row[x * 3 + 0] = static_cast<uint8_t>((x * 37 + y * 11) & 255);
            row[x * 3 + 1] = static_cast<uint8_t>((x * 5 + y * 71 + 13) & 255);
            row[x * 3 + 2] = static_cast<uint8_t>((x * y + 101) & 255);
        }
    }
}

QImage Shown(TKestrixView& V)
{
    V.FlushPaint();
    return V.GetSurface().copy();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// what the view shows

TEST(KestrixViewShowInterop, ZoomedImageMatchesPillowNearestAtCentredOffset)
{
    ViewFixture f(200, 150);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 64, 48);
    v.Update();
    v.SetZoom(200);
    ASSERT_EQ(v.GetClientWidth(), 200);
    ASSERT_EQ(v.GetClientHeight(), 150);
    EXPECT_EQ(v.GetOffsetX(), (200 - 128) / 2);
    EXPECT_EQ(v.GetOffsetY(), (150 - 96) / 2);

    kxtest::TempDir dir;
    std::string raw;
    TKXBitmap* b = v.GetKXBitmap();
    for (int y = 0; y < 48; ++y) {
        const uint8_t* row = b->GetScanLine(y);
        for (int x = 0; x < 64; ++x)
            raw += {static_cast<char>(row[x * 3 + 2]), static_cast<char>(row[x * 3 + 1]),
                    static_cast<char>(row[x * 3])};
    }
    kxtest::WriteFileBytes(dir.file("in.rgb"), raw);
    const std::string script = dir.file("ref.py");
    kxtest::WriteFileBytes(script,
                           "import sys\n"
                           "from PIL import Image\n"
                           "src = Image.frombytes('RGB', (64, 48), open(sys.argv[1], 'rb').read())\n"
                           "big = src.resize((128, 96), Image.NEAREST)\n"
                           "out = Image.new('RGB', (200, 150), (0x99, 0x66, 0x33))\n"
                           "out.paste(big, ((200 - 128) // 2, (150 - 96) // 2))\n"
                           "open(sys.argv[2], 'wb').write(out.tobytes())\n");
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + script + " " + dir.file("in.rgb") + " " +
                                 dir.file("ref.rgb")),
              0);
    const std::string ref = kxtest::ReadFileBytes(dir.file("ref.rgb"));
    ASSERT_EQ(ref.size(), size_t(200 * 150 * 3));

    const QImage surface = Shown(v);
    const QImage grabbed = v.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(surface.size(), QSize(200, 150));
    ASSERT_EQ(grabbed.size(), QSize(200, 150));
    int bad = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            const size_t i = (size_t(y) * 200 + x) * 3;
            const QRgb want = qRgb(uint8_t(ref[i]), uint8_t(ref[i + 1]), uint8_t(ref[i + 2]));
            if ((surface.pixel(x, y) & 0xFFFFFF) != (want & 0xFFFFFF) ||
                (grabbed.pixel(x, y) & 0xFFFFFF) != (want & 0xFFFFFF))
                ++bad;
        }
    EXPECT_EQ(bad, 0);
}

// ---------------------------------------------------------------------------------------
// origin limits

TEST(KestrixViewOrigin, MaxViewRules)
{
    struct Case {
        const char* Name;
        int ViewW, ViewH, ImgW, ImgH;
        double Zoom;
        int WantMaxX, WantMaxY;
        TBorderStyle Border = bsNone;
    };
    // 300 wide at 100 % in 200: the width passes the client by more than 10, so it counts
    // one extra pixel: 301 - 200.
    const Case cases[] = {
        {"wide image, one extra pixel", 200, 150, 300, 40, 100, 101, 0},
        {"fits", 200, 150, 150, 100, 100, 0, 0},
        {"within 10 pixels: no extra pixel", 200, 150, 205, 100, 100, 5, 0},
        {"1 x 1", 200, 150, 1, 1, 100, 0, 0},
        // Wider than the client but not than the control with its border: no scrolling.
        {"fits the outer size", 200, 150, 198, 144, 100, 0, 0, bsSingle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ViewFixture f(c.ViewW, c.ViewH, c.Border);
        TKestrixView& v = f.View;
        FillPattern(v.GetKXBitmap(), c.ImgW, c.ImgH);
        v.Update();
        v.SetZoom(c.Zoom);
        if (c.Border == bsSingle) {
            ASSERT_LT(v.GetClientWidth(), c.ImgW);
        }
        int mx = -1, my = -1;
        v.GetMaxViewXY(mx, my);
        EXPECT_EQ(mx, c.WantMaxX);
        EXPECT_EQ(my, c.WantMaxY);
        v.SetViewXY(100000, 100000);
        EXPECT_EQ(v.GetViewX(), c.WantMaxX);
        EXPECT_EQ(v.GetViewY(), c.WantMaxY);
        v.SetViewXY(-5, -5);
        EXPECT_EQ(v.GetViewX(), 0);
        EXPECT_EQ(v.GetViewY(), 0);
    }
    // Equal zooms: one axis that fits the outer size still scrolls when the other does not.
    ViewFixture f(200, 150, bsSingle);
    FillPattern(f.View.GetKXBitmap(), 198, 400);
    f.View.Update();
    int mx = 0, my = 0;
    f.View.GetMaxViewXY(mx, my);
    EXPECT_GT(mx, 0);
    EXPECT_GT(my, 0);
}

TEST(KestrixViewOrigin, ScrollCommandsAndBars)
{
    ViewFixture f(200, 150);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 800, 600);
    v.Update();
    int mx = 0, my = 0;
    v.GetMaxViewXY(mx, my);
    ASSERT_GT(mx, 0);
    ASSERT_GT(my, 0);
    const int cw = v.GetClientWidth();
    struct Step {
        TKXScrollCommand Cmd;
        int Value, WantX;
    };
    const Step steps[] = {
        {kxscLineDown, 0, 1}, {kxscLineDown, 0, 2}, {kxscPageDown, 0, 2 + cw}, {kxscLineUp, 0, 1 + cw},
        {kxscPageUp, 0, 1},   {kxscPosition, 37, 37}, {kxscBottom, 0, mx},    {kxscTop, 0, 0},
        {kxscLineUp, 0, 0},
    };
    for (const Step& s : steps) {
        v.DoHorizScroll(s.Cmd, s.Value);
        EXPECT_EQ(v.GetViewX(), s.WantX) << "command " << s.Cmd;
    }
    // Steps in units of the zoom, and a LineStep of its own.
    v.SetZoom(300);
    v.SetViewXY(0, 0);
    v.DoVertScroll(kxscLineDown, 0);
    EXPECT_EQ(v.GetViewY(), 3);
    v.GetVScrollBarParams()->LineStep = 5;
    v.DoVertScroll(kxscLineDown, 0);
    EXPECT_EQ(v.GetViewY(), 18);
    // The bars run over 0..65535 whatever the image size.
    const Kxcoreutils::TScrollInfo hi = Kxcoreutils::KXGetScrollInfo(&v, Kxcoreutils::SB_HORZ);
    EXPECT_EQ(hi.nMin, 0);
    EXPECT_EQ(hi.nMax, 65535);
    EXPECT_TRUE(v.ScrollBarShown(sbHorizontal));
    EXPECT_TRUE(v.ScrollBarShown(sbVertical));
}

// ---------------------------------------------------------------------------------------
// zoom

TEST(KestrixViewZoom, RejectedAndRepeatedZoomsDoNothing)
{
    ViewFixture f(200, 150);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 64, 48);
    v.Update();
    v.SetZoom(150);
    int changes = 0, paints = 0;
    v.OnViewChange = [&](TObject*, int) { ++changes; };
    v.OnPaint = [&](TObject*) { ++paints; };
    const double bad[] = {150, 0, -5, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e12};
    for (double z : bad) {
        v.SetZoom(z);
        v.SetZoomX(z);
        v.SetZoomY(z);
        EXPECT_EQ(v.GetZoomX(), 150) << z;
        EXPECT_EQ(v.GetZoomY(), 150) << z;
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(paints, 0);
    v.SetZoom(250);
    EXPECT_EQ(v.GetZoom(), 250);
    EXPECT_GE(changes, 1);
    EXPECT_GE(paints, 1);
}

TEST(KestrixViewZoom, ZoomKeepsOriginOfFittedImageAndZoomAtKeepsPixel)
{
    {
        ViewFixture f(200, 150);
        TKestrixView& v = f.View;
        FillPattern(v.GetKXBitmap(), 150, 100);
        v.Update();
        v.SetZoom(200);
        // The centre was limited by the limits of the old (fitting) zoom.
        EXPECT_EQ(v.GetViewX(), 0);
        EXPECT_EQ(v.GetViewY(), 0);
    }
    struct Case {
        int X, Y;
        double Z;
        bool Center;
    };
    const Case cases[] = {{50, 40, 200, false}, {120, 90, 300, false}, {10, 10, 150, false}, {60, 70, 200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.X << "," << c.Y << " z " << c.Z << " centre " << c.Center);
        ViewFixture f(200, 150);
        TKestrixView& v = f.View;
        FillPattern(v.GetKXBitmap(), 400, 300);
        v.Update();
        const int bx = v.XScr2Bmp(c.X), by = v.YScr2Bmp(c.Y);
        v.ZoomAt(c.X, c.Y, c.Z, c.Center);
        const double s = c.Z / 100;
        if (c.Center) {
            EXPECT_EQ(v.GetViewX(), int(std::trunc(bx * s - v.GetClientWidth() / 2)));
            EXPECT_EQ(v.GetViewY(), int(std::trunc(by * s - v.GetClientHeight() / 2)));
        } else {
            EXPECT_EQ(v.GetViewX(), int(std::trunc(bx * s - c.X + s)));
            EXPECT_EQ(v.GetViewY(), int(std::trunc(by * s - c.Y + s)));
            // The pixel that was under the mouse is one zoomed pixel up and left of it.
            EXPECT_EQ(v.XScr2Bmp(c.X - int(s)), bx);
            EXPECT_EQ(v.YScr2Bmp(c.Y - int(s)), by);
        }
        EXPECT_EQ(v.GetPaintLockCount(), 0);
    }
}

TEST(KestrixViewZoom, FitsAndAutoFit)
{
    ViewFixture f(200, 150);
    TKestrixView& v = f.View;
    // Empty images answer 100 instead of dividing by zero.
    v.GetKXBitmap()->Allocate(1, 1, kx24RGB);
    v.Update();
    double fx = 0, fy = 0;
    v.GetFitValueXY(fx, fy);
    EXPECT_EQ(fx, 100);
    EXPECT_EQ(fy, 100);
    EXPECT_EQ(v.GetFitValue(), 100);
    EXPECT_EQ(v.GetIdealZoom(), 100);
    EXPECT_EQ(v.GetOptimalZoom(0, 10, 10, 10, true, true), 100);
    EXPECT_TRUE(v.IsEmpty());
    v.SetAutoFit(true);
    EXPECT_EQ(v.GetZoom(), 100);

    FillPattern(v.GetKXBitmap(), 400, 300);
    v.Update();
    EXPECT_DOUBLE_EQ(v.GetZoom(), 50);  // min(200 / 4, 150 / 3)
    EXPECT_FALSE(v.IsEmpty());
    // With AutoFit the wheel does nothing.
    v.DoMouseWheelScroll(120, 10, 10, false);
    EXPECT_DOUBLE_EQ(v.GetZoom(), 50);
    v.SetAutoFit(false);

    FillPattern(v.GetKXBitmap(), 100, 30);
    v.Update();
    v.Fit();
    EXPECT_DOUBLE_EQ(v.GetZoom(), 200);  // min(200 / 1, 150 / 0.3)
    v.Stretch();
    EXPECT_DOUBLE_EQ(v.GetZoomX(), 200);
    EXPECT_DOUBLE_EQ(v.GetZoomY(), 500);
}

// With a border, Fit leaves the edges out: the whole image shows in the client area,
// sunken edge (2 pixels) or plain border (1) alike.
TEST(KestrixViewZoom, FitWithABorderShowsTheWholeImage)
{
    for (bool ctl3D : {true, false}) {
        ViewFixture f(251, 251, bsSingle);
        TKestrixView& v = f.View;
        v.SetCtl3D(ctl3D);
        QCoreApplication::processEvents();
        FillPattern(v.GetKXBitmap(), 400, 400);
        v.Update();
        v.Fit();
        const int edge = ctl3D ? 2 : 1;
        EXPECT_EQ(v.GetClientHeight(), 251 - 2 * edge) << ctl3D;
        EXPECT_DOUBLE_EQ(v.GetZoom(), (251 - 2 * edge) / 4.0) << ctl3D;
        EXPECT_LE(400 * v.GetZoom() / 100, v.GetClientHeight()) << ctl3D;
    }
}

TEST(KestrixViewZoom, MouseWheel)
{
    struct Case {
        const char* Name;
        TKXMouseWheelParamsAction Action;
        TKXMouseWheelParamsVariation Variation;
        int Value;
        bool Invert;
        int Delta;
        double WantZoom;
        int WantViewY;
    };
    const Case cases[] = {
        {"away zooms out", kxmwZoom, kxmwPercentage, 8, false, 120, 92, -2},
        {"toward zooms in", kxmwZoom, kxmwPercentage, 8, false, -120, 108, -2},
        {"inverted", kxmwZoom, kxmwPercentage, 8, true, 120, 108, -2},
        {"absolute", kxmwZoom, kxmwAbsolute, 25, false, -120, 125, -2},
        {"scroll toward", kxmwVScroll, kxmwAbsolute, 7, false, -120, 100, 7},
        {"scroll away at top", kxmwVScroll, kxmwAbsolute, 7, false, 120, 100, 0},
        {"scroll percentage", kxmwVScroll, kxmwPercentage, 10, false, -120, 100, -1},
        {"none", kxmwNone, kxmwAbsolute, 7, false, -120, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ViewFixture f(200, 150);
        TKestrixView& v = f.View;
        FillPattern(v.GetKXBitmap(), 800, 600);
        v.Update();
        TKXMouseWheelParams* p = v.GetMouseWheelParams();
        p->Action = c.Action;
        p->Variation = c.Variation;
        p->Value = c.Value;
        p->InvertDirection = c.Invert;
        v.DoMouseWheelScroll(c.Delta, 100, 75, false);
        EXPECT_DOUBLE_EQ(v.GetZoom(), c.WantZoom);
        // -1: 10 % of the client height; -2: whatever the centred zoom gives.
        if (c.WantViewY != -2) {
            const int want = c.WantViewY >= 0 ? c.WantViewY : int(std::nearbyint(v.GetClientHeight() * 0.1));
            EXPECT_EQ(v.GetViewY(), want);
        }
    }
    // OnZoomIn may change the new zoom.
    ViewFixture f(200, 150);
    FillPattern(f.View.GetKXBitmap(), 800, 600);
    f.View.Update();
    f.View.OnZoomIn = [](TObject*, double& z) { z = 400; };
    f.View.DoMouseWheelScroll(-120, 0, 0, false);
    EXPECT_DOUBLE_EQ(f.View.GetZoom(), 400);
}

// ---------------------------------------------------------------------------------------
// coordinates

TEST(KestrixViewCoords, RoundTripsAtManyZooms)
{
    const double zooms[] = {25, 33.3, 50, 100, 150, 400, 1000};
    for (double z : zooms) {
        for (int view : {0, 37}) {
            SCOPED_TRACE(testing::Message() << "zoom " << z << " origin " << view);
            ViewFixture f(200, 150);
            TKestrixView& v = f.View;
            FillPattern(v.GetKXBitmap(), 900, 700);
            v.Update();
            v.SetZoom(z);
            v.SetViewXY(view, view);
            Shown(v);
            int dx, dy, dw, dh, sx, sy, sw, sh;
            v.GetRenderRectangles(dx, dy, dw, dh, sx, sy, sw, sh);
            ASSERT_GT(sw, 0);
            if (z >= 100) {
                // Each bitmap column has a client column of its own.
                for (int x = sx; x < sx + sw; ++x)
                    ASSERT_EQ(v.XScr2Bmp(v.XBmp2Scr(x)), x) << x;
                for (int y = sy; y < sy + sh; ++y)
                    ASSERT_EQ(v.YScr2Bmp(v.YBmp2Scr(y)), y) << y;
            } else {
                // Several bitmap columns share a client column: the client side round-trips.
                for (int x = dx; x < dx + dw; ++x)
                    ASSERT_EQ(v.XBmp2Scr(v.XScr2Bmp(x)), x) << x;
                for (int y = dy; y < dy + dh; ++y)
                    ASSERT_EQ(v.YBmp2Scr(v.YScr2Bmp(y)), y) << y;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// painting

TEST(KestrixViewPaint, PaintLockFiresOnPaintKeepsSurfaceAndLastUnlockRepaints)
{
    ViewFixture f(200, 150);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 64, 48);
    v.Update();
    const QImage before = Shown(v);
    int paints = 0;
    v.OnPaint = [&](TObject*) { ++paints; };

    v.GetKXBitmap()->Fill(0x0000FF00);  // green
    v.LockPaint();
    v.LockPaint();
    v.Update();
    v.FlushPaint();
    EXPECT_GE(paints, 1);
    EXPECT_EQ(v.GetSurface(), before);
    EXPECT_EQ(v.UnLockPaint(), 1);
    v.FlushPaint();
    EXPECT_EQ(v.GetSurface(), before);
    EXPECT_EQ(v.UnLockPaint(), 0);
    const QImage after = Shown(v);
    EXPECT_EQ(after.pixel(100, 75) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(v.UnLockPaint(), 0);  // never below 0
    EXPECT_EQ(v.NPUnLockPaint(), 0);
}

TEST(KestrixViewPaint, UpdateLockHoldsUpdate)
{
    ViewFixture f(200, 150);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 64, 48);
    v.Update();
    v.SetAutoFit(false);
    v.LockUpdate();
    v.SetAutoFit(true);  // its Update waits
    EXPECT_EQ(v.GetZoom(), 100);
    v.UnLockUpdate();
    EXPECT_GT(v.GetZoom(), 100);
}

TEST(KestrixViewPaint, GridAt400InvertsItsPixels)
{
    ViewFixture f(200, 150);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 16, 12);
    v.Update();
    v.SetZoom(400);
    const QImage plain = Shown(v);
    v.SetDisplayGrid(true);
    const QImage grid = Shown(v);
    const int gx = v.XBmp2Scr(3), gy = v.YBmp2Scr(5);
    ASSERT_EQ(v.XBmp2Scr(4) - gx, 4);
    auto inv = [](QRgb c) { return ~c & 0xFFFFFFu; };
    // On a horizontal line, on a vertical line, inside a cell, at a crossing (twice inverted).
    EXPECT_EQ(grid.pixel(gx + 2, gy) & 0xFFFFFF, inv(plain.pixel(gx + 2, gy)));
    EXPECT_EQ(grid.pixel(gx, gy + 2) & 0xFFFFFF, inv(plain.pixel(gx, gy + 2)));
    EXPECT_EQ(grid.pixel(gx + 2, gy + 2), plain.pixel(gx + 2, gy + 2));
    EXPECT_EQ(grid.pixel(gx, gy), plain.pixel(gx, gy));
    // Below 400 % there is no grid.
    v.SetZoom(300);
    const QImage plain300 = Shown(v);
    v.SetDisplayGrid(false);
    EXPECT_EQ(Shown(v), plain300);
}

TEST(KestrixViewPaint, OneByOneImageShowsOnlyBackground)
{
    ViewFixture f(120, 90);
    TKestrixView& v = f.View;
    v.GetKXBitmap()->Allocate(1, 1, kx24RGB);
    v.GetKXBitmap()->Fill(0x000000FF);
    v.Update();
    const QImage s = Shown(v);
    EXPECT_EQ(s.pixel(60, 45) & 0xFFFFFF, 0x996633u);
    EXPECT_EQ(s.pixel(0, 0) & 0xFFFFFF, 0x996633u);
}

TEST(KestrixViewPaint, DelayZoomFilterCountsDownFourTicks)
{
    ViewFixture f(200, 150);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 64, 48);
    v.Update();
    v.SetDelayZoomFilter(true);
    v.SetZoomFilter(rfTriangle);
    // From 100 % the filter is not delayed; the outline hold always starts.
    v.SetZoom(200);
    EXPECT_EQ(v.GetZoomFilterCountdown(), 0);
    EXPECT_EQ(v.GetOutlineHoldCountdown(), 2);
    EXPECT_TRUE(v.GetTimerActive());
    v.SetZoom(300);
    EXPECT_EQ(v.GetZoomFilterCountdown(), 4);
    for (int tick = 1; tick <= 4; ++tick) {
        v.TimerEvent();
        EXPECT_EQ(v.GetZoomFilterCountdown(), 4 - tick);
        EXPECT_TRUE(v.GetTimerActive());
    }
    v.TimerEvent();
    EXPECT_FALSE(v.GetTimerActive());
}

// ---------------------------------------------------------------------------------------
// messages

namespace {

class TLiveGraph : public TKXDirectShow {
public:
    bool GetGraphCreated() const override { return true; }
};

}  // namespace

TEST(KestrixViewMessages, ProgressThenFinishFromThreadArriveInOrder)
{
    ViewFixture f(100, 100);
    TKestrixView& v = f.View;
    std::vector<std::string> seen;
    v.SetOnProgress([&](TObject* s, int per) {
        EXPECT_EQ(s, &v);
        seen.push_back("progress " + std::to_string(per));
    });
    v.SetOnFinishWork([&](TObject*) { seen.push_back("finish"); });
    std::thread worker([&] {
        KXPostMessage(&v, KXM_PROGRESS, 40);
        KXPostMessage(&v, KXM_FINISHWORK);
    });
    worker.join();
    EXPECT_TRUE(seen.empty());  // handled on the view's thread only
    for (int i = 0; i < 1000 && seen.size() < 2; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"progress 40", "finish"}));
}

TEST(KestrixViewMessages, DirectShowNoticesOnlyFromLiveGraph)
{
    ViewFixture f(100, 100);
    TKestrixView& v = f.View;
    int frames = 0, events = 0;
    v.OnDShowNewFrame = [&](TObject*) { ++frames; };
    v.OnDShowEvent = [&](TObject*) { ++events; };
    TKXDirectShow idle;
    TLiveGraph live;
    QObject other;
    KXSendMessage(&v, KXM_DSHOWNEWFRAME, 0, &idle);
    KXSendMessage(&v, KXM_DSHOWEVENT, 0, &other);
    KXSendMessage(&v, KXM_DSHOWNEWFRAME, 0, nullptr);
    EXPECT_EQ(frames + events, 0);
    KXSendMessage(&v, KXM_DSHOWNEWFRAME, 0, &live);
    KXSendMessage(&v, KXM_DSHOWEVENT, 0, &live);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(events, 1);
    // 8024 runs Update: a changed image size is picked up.
    FillPattern(v.GetKXBitmap(), 500, 20);
    KXSendMessage(&v, KXM_UPDATE);
    EXPECT_EQ(v.GetBitmapWidth(), 500);
    EXPECT_TRUE(v.RequiresScrollBars());
}

// ---------------------------------------------------------------------------------------
// companions

TEST(KestrixCompanions, ProcessorExistsFromConstructionAndFollowsEvents)
{
    TKestrix k;
    TKestrixProc* p = k.GetKestrixProc();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(k.GetKestrixProc(), p);
    EXPECT_EQ(p->GetAttachedKestrix(), &k);
    EXPECT_EQ(p->GetKXBitmap(), k.GetKXBitmap());
    int per = -1;
    k.SetOnProgress([&](TObject*, int v) { per = v; });
    ASSERT_TRUE(p->OnProgress);
    p->OnProgress(p, 55);
    EXPECT_EQ(per, 55);
    EXPECT_GE(Kestrix::UnitInitCount(), 1);

    // A lazily made processor takes the stored events.
    TKestrixView v;
    bool finished = false;
    v.SetOnFinishWork([&](TObject*) { finished = true; });
    TKestrixProc* q = v.GetKestrixProc();
    ASSERT_TRUE(q->OnFinishWork);
    q->OnFinishWork(q);
    EXPECT_TRUE(finished);
}

TEST(KestrixViewImage, OwnImageLivesInPlatformBitmapAndOutsideImageIsBorrowed)
{
    TKestrixView v;
    ASSERT_NE(v.GetKXBitmap(), nullptr);
    EXPECT_EQ(v.GetKXBitmap()->GetWidth(), 105);
    ASSERT_NE(v.GetFBitmap(), nullptr);
    EXPECT_EQ(v.GetFBitmap()->GetWidth(), 105);
    EXPECT_EQ(v.GetDPIX(), gDefaultDPIX);
    int calls = 0;
    v.RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
        if (!Destroying)
            ++calls;
    });
    TKXBitmap outside(30, 20, kx24RGB);
    v.SetKXBitmap(&outside);
    EXPECT_EQ(v.GetKXBitmap(), &outside);
    EXPECT_EQ(v.GetFBitmap(), nullptr);  // a memory image has no platform bitmap
    EXPECT_EQ(v.GetBitmapWidth(), 30);
    v.SetKXBitmap(nullptr);
    EXPECT_EQ(v.GetKXBitmap()->GetWidth(), 105);
    EXPECT_EQ(calls, 2);
    // Without a window the client counts as 50 and painting does nothing.
    EXPECT_EQ(v.GetClientWidth(), 50);
    v.Paint();
    v.Blank();
    EXPECT_TRUE(v.IsEmpty());
}

// ---------------------------------------------------------------------------------------
// bar messages, alpha layers, overlay and small operations

namespace {

class TBarView : public TKestrixView {
public:
    using TKestrixView::CMWantSpecialKey;
    using TKestrixView::WMHScroll;
    using TKestrixView::WMVScroll;
};

}  // namespace

TEST(KestrixViewOrigin, BarMessagesMapToCommands)
{
    TBarView v;
    v.SetBorderStyle(bsNone);
    v.SetBounds(0, 0, 200, 150);
    v.show();
    FillPattern(v.GetKXBitmap(), 2000, 1500);
    v.Update();
    int mx = 0, my = 0;
    v.GetMaxViewXY(mx, my);
    const double scale = (v.GetClientWidth() + mx) / 65536.0;
    v.WMHScroll(SB_THUMBPOSITION, 1000);
    EXPECT_EQ(v.GetViewX(), int(std::trunc(1000 * scale)));
    v.WMHScroll(SB_LINEDOWN, 0);
    EXPECT_EQ(v.GetViewX(), int(std::trunc(1000 * scale)) + 1);
    v.WMHScroll(SB_ENDSCROLL, 0);
    EXPECT_EQ(v.GetViewX(), int(std::trunc(1000 * scale)) + 1);
    v.WMHScroll(SB_BOTTOM, 0);
    EXPECT_EQ(v.GetViewX(), mx);
    v.WMHScroll(SB_TOP, 0);
    EXPECT_EQ(v.GetViewX(), 0);
    // The bar follows the origin.
    v.SetViewX(mx / 2);
    EXPECT_EQ(Kxcoreutils::KXGetScrollInfo(&v, Kxcoreutils::SB_HORZ).nPos, int(std::trunc((mx / 2) / scale)));
    // Dragging without tracking waits for the release.
    v.GetVScrollBarParams()->Tracking = false;
    v.WMVScroll(SB_THUMBTRACK, 3000);
    EXPECT_EQ(v.GetViewY(), 0);
    v.WMVScroll(SB_THUMBPOSITION, 3000);
    EXPECT_GT(v.GetViewY(), 0);
}

TEST(KestrixViewPaint, AlphaLayerOfAnotherSizeWaitsForUpdate)
{
    ViewFixture f(100, 80);
    TKestrixView& v = f.View;
    TKXBitmap* b = v.GetKXBitmap();
    b->Allocate(40, 30, kx24RGB);
    b->Fill(0x000000FF);  // red
    v.EnableAlphaChannel = true;
    v.Update();
    EXPECT_EQ(Shown(v).pixel(50, 40) & 0xFFFFFF, 0xFF0000u);
    // The alpha layer resized on its own: the image waits for Update.
    b->GetAlphaChannel()->Allocate(10, 10, kx8g);
    b->GetAlphaChannel()->Fill(255);
    b->Fill(0x00FF0000);  // blue
    v.UpdateRect(Rect(0, 0, 100, 80));
    EXPECT_EQ(Shown(v).pixel(50, 40) & 0xFFFFFF, 0xFF0000u);
    v.Update();
    ASSERT_TRUE(b->GetHasAlphaChannel());
    EXPECT_EQ(b->GetAlphaChannel()->GetWidth(), 40);
    EXPECT_EQ(b->GetAlphaChannel()->GetHeight(), 30);
    EXPECT_EQ(Shown(v).pixel(50, 40) & 0xFFFFFF, 0x0000FFu);
}

TEST(KestrixViewPaint, VersionDrawnOverTheWindowAndDrawToCopiesDrawnArea)
{
    ViewFixture f(200, 150);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 64, 48);
    v.Update();
    const QImage plain = Shown(v);
    v.SetDrawVersion(true);
    const QImage withText = v.ComposeClient();
    EXPECT_EQ(Shown(v), plain);  // the back buffer and surface hold no text
    int differ = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            differ += withText.pixel(x, y) != plain.pixel(x, y);
    EXPECT_GT(differ, 0);

    TBitmap out;
    out.SetPixelFormat(pf24bit);
    out.SetSize(64, 48);
    v.DrawTo(out.GetCanvas());
    for (int y : {0, 20, 47})
        for (int x : {0, 33, 63}) {
            const uint8_t* src = v.GetKXBitmap()->GetScanLine(y) + x * 3;
            const uint8_t* dst = out.ScanLine(y) + x * 3;
            EXPECT_EQ(std::vector<uint8_t>(src, src + 3), std::vector<uint8_t>(dst, dst + 3)) << x << "," << y;
        }
}

TEST(KestrixViewImage, AssignFromViewAndPlatformBitmap)
{
    TKestrixView a, b;
    FillPattern(a.GetKXBitmap(), 30, 20);
    a.SetBackGround(0x00123456);
    a.SetDPI(72, 96);
    int changes = 0;
    b.OnImageChange = [&](TObject*) { ++changes; };
    b.Assign(&a);
    EXPECT_EQ(b.GetKXBitmap()->GetWidth(), 30);
    EXPECT_EQ(b.GetKXBitmap()->GetHeight(), 20);
    EXPECT_EQ(b.GetBackground(), TColor(0x00123456));
    EXPECT_EQ(b.GetDPIX(), 72);
    EXPECT_EQ(b.GetDPIY(), 96);
    EXPECT_EQ(std::memcmp(b.GetKXBitmap()->GetScanLine(7), a.GetKXBitmap()->GetScanLine(7), 90), 0);
    EXPECT_EQ(changes, 1);

    TBitmap gray;
    gray.SetPixelFormat(pf8bit);
    gray.SetSize(12, 9);
    b.Assign(&gray);
    EXPECT_EQ(b.GetKXBitmap()->GetWidth(), 12);
    EXPECT_EQ(b.GetKXBitmap()->GetPixelFormat(), kx24RGB);
    EXPECT_EQ(changes, 2);
    b.Assign(nullptr);
    EXPECT_EQ(b.GetKXBitmap()->GetWidth(), 12);  // cleared, not resized
}

TEST(KestrixViewImage, IdealComponentSizeAddsFrameAndBars)
{
    ViewFixture f(200, 150, bsSingle);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 64, 48);
    v.Update();
    v.SetZoom(150);
    const int frameW = v.GetWidth() - v.GetClientWidth(), frameH = v.GetHeight() - v.GetClientHeight();
    EXPECT_EQ(v.GetIdealComponentWidth(), 96 + 1 + frameW);
    EXPECT_EQ(v.GetIdealComponentHeight(), 72 + 1 + frameH);
    v.SetScrollBars(ssNone);
    EXPECT_EQ(v.GetIdealComponentWidth(), 97);
    EXPECT_EQ(v.GetIdealComponentHeight(), 73);
}

TEST(KestrixViewImage, LegacyBitmapMovesTheImageAndKeepsItsPixels)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(0, dir.path());
    TKestrixView v;
    FillPattern(v.GetKXBitmap(), 30, 20);
    const uint8_t* first = v.GetKXBitmap()->GetScanLine(5);
    const std::vector<uint8_t> row(first, first + 90);
    int calls = 0;
    v.RegisterBitmapChangeEvent([&](TObject*, bool Destroying) { calls += !Destroying; });
    ASSERT_NE(v.GetFBitmap(), nullptr);
    v.SetLegacyBitmap(false);
    EXPECT_EQ(v.GetFBitmap(), nullptr);
    EXPECT_EQ(v.GetKXBitmap()->GetLocation(), kxFile);
    const uint8_t* kept = v.GetKXBitmap()->GetScanLine(5);  // one mapping, used at once
    EXPECT_EQ(std::vector<uint8_t>(kept, kept + 90), row);
    v.SetLegacyBitmap(false);
    EXPECT_EQ(calls, 1);
    v.SetLegacyBitmap(true);
    ASSERT_NE(v.GetFBitmap(), nullptr);
    EXPECT_EQ(v.GetFBitmap()->GetWidth(), 30);
    const uint8_t* back = v.GetFBitmap()->ScanLine(5);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 90), row);
    EXPECT_EQ(calls, 2);
}

TEST(KestrixViewPaint, FlatScrollBarsRestartOverTheFullRange)
{
    ViewFixture f(200, 150);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 400, 300);
    v.Update();
    v.SetViewXY(50, 40);
    // Turned on, both bars are hidden over 0..65535; hiding them resizes the client, and
    // the size handler's Update shows again what the image needs, at the same position.
    v.SetFlatScrollBars(true);
    EXPECT_TRUE(v.GetFlatScrollBars());
    kxtest::ExpectFlatBarsOverTheFullRange(&v);
    EXPECT_TRUE(v.ScrollBarShown(sbHorizontal));
    EXPECT_TRUE(v.ScrollBarShown(sbVertical));
    EXPECT_EQ(v.GetViewX(), 50);
    EXPECT_EQ(v.GetViewY(), 40);
    v.SetFlatScrollBars(false);
    EXPECT_TRUE(v.ScrollBarShown(sbHorizontal));
    EXPECT_EQ(v.GetViewX(), 50);
}


TEST(KestrixViewPaint, PenMarkerRepaintsItsScreenRectangle)
{
    kxtest::TRectRecordingView v;
    v.SetBorderStyle(bsNone);
    v.SetBounds(0, 0, 200, 150);
    FillPattern(v.GetKXBitmap(), 400, 300);
    v.show();
    QCoreApplication::processEvents();
    v.SetZoom(200);
    v.SetViewXY(100, 60);
    TKestrixProc proc;
    proc.SetAttachedKestrix(&v);
    v.Rects.clear();
    proc.PaintPenMarker(80, 50, 5, 0, 0, 255);
    ASSERT_EQ(v.Rects.size(), size_t(1));
    // Pixel (80, 50) at zoom 200 starts at client (60, 40); r = 2, d = 6.
    const int sx = v.XBmp2Scr(80), sy = v.YBmp2Scr(50);
    EXPECT_EQ(sx, 60);
    EXPECT_EQ(sy, 40);
    EXPECT_EQ(v.Rects[0], Rect(sx - 6, sy - 6, sx + 7, sy + 7));
    // Zoomed more down than across: the square takes the larger zoom, so the rings painted
    // two pixels above and below the point (six rows each way at 300 %) lie inside it.
    v.SetZoomY(300);
    v.Rects.clear();
    proc.PaintPenMarker(80, 50, 5, 0, 0, 255);
    ASSERT_EQ(v.Rects.size(), size_t(1));
    EXPECT_LE(v.Rects[0].Top, v.YBmp2Scr(48));
    EXPECT_GE(v.Rects[0].Bottom, v.YBmp2Scr(53));
}

TEST(KestrixViewPaint, ResizeRerunsUpdateAndBarsCanStayVisible)
{
    ViewFixture f(200, 150);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 400, 300);
    v.SetAutoFit(true);
    EXPECT_DOUBLE_EQ(v.GetZoom(), 50);
    v.SetBounds(0, 0, 100, 75);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(v.GetZoom(), 25);
    v.SetAutoFit(false);

    // An image that fits: bars hidden, or shown disabled when asked to stay.
    EXPECT_FALSE(v.ScrollBarShown(sbHorizontal));
    v.SetScrollBarsAlwaysVisible(true);
    EXPECT_TRUE(v.ScrollBarShown(sbHorizontal));
    EXPECT_TRUE(v.ScrollBarShown(sbVertical));
    EXPECT_FALSE(v.GetScrollBar(sbHorizontal)->isEnabled());
    v.SetScrollBarsAlwaysVisible(false);
    EXPECT_FALSE(v.ScrollBarShown(sbHorizontal));
}

TEST(KestrixViewPaint, PaintEventsAndBackgroundHook)
{
    ViewFixture f(120, 90);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 40, 30);
    std::vector<std::string> order;
    v.OnDrawBackground = [&](TObject*, TCanvas* c, TRect r, bool& handled) {
        order.push_back("background");
        EXPECT_EQ(r.Right, 120);
        EXPECT_EQ(r.Bottom, 90);
        c->GetBrush()->SetColor(clLime);
        c->GetBrush()->SetStyle(bsSolid);
        c->FillRect(r);
        handled = true;
    };
    v.OnDrawBackBuffer = [&](TObject*) { order.push_back("backbuffer"); };
    v.OnDrawCanvas = [&](TObject*, TCanvas*, TRect r) {
        order.push_back("canvas");
        EXPECT_EQ(r.Right, 120);
    };
    v.OnPaint = [&](TObject*) { order.push_back("paint"); };
    v.Update();
    const QImage s = Shown(v);
    EXPECT_EQ(order, (std::vector<std::string>{"background", "backbuffer", "canvas", "paint"}));
    EXPECT_EQ(s.pixel(2, 2) & 0xFFFFFF, 0x00FF00u);  // the handler's fill around the image
    // A plain window repaint copies the buffer again without drawing it.
    order.clear();
    v.Invalidate();
    v.FlushPaint();
    EXPECT_EQ(order, (std::vector<std::string>{"canvas", "paint"}));
}

TEST(KestrixViewMessages, SpecialKeysAreClaimedAndReachKeyUp)
{
    TBarView v;
    std::vector<uint16_t> ups;
    v.OnKeyUp = [&](TObject*, uint16_t& k, TShiftState) { ups.push_back(k); };
    for (uint16_t k = VK_PRIOR; k <= VK_DOWN; ++k)
        EXPECT_TRUE(v.CMWantSpecialKey(k, 0)) << k;
    EXPECT_EQ(ups.size(), 8u);
    EXPECT_FALSE(v.CMWantSpecialKey(VK_ESCAPE, 0));
    EXPECT_FALSE(v.CMWantSpecialKey(VK_INSERT, 0));
    v.OnSpecialKey = [](TObject*, uint16_t k, bool& h) { h = k == VK_ESCAPE || k == VK_LEFT; };
    ups.clear();
    EXPECT_TRUE(v.CMWantSpecialKey(VK_ESCAPE, 0));
    EXPECT_TRUE(v.CMWantSpecialKey(VK_LEFT, 0));  // handled: not passed on
    EXPECT_TRUE(ups.empty());
}

TEST(KestrixViewPaint, DelayedZoomFilterPaintsPlainThenFilteredAfterFourTicks)
{
    if (!Kxcoreutils::KXProcHooks().Resample.Installed())
        GTEST_SKIP() << "no resampler installed";
    auto make = [](ViewFixture& f, TResampleFilter Filter, bool Delay) {
        FillPattern(f.View.GetKXBitmap(), 16, 12);
        f.View.Update();
        f.View.SetZoomFilter(Filter);
        f.View.SetDelayZoomFilter(Delay);
        f.View.SetZoom(200);
        f.View.SetZoom(300);
    };
    ViewFixture plainF(200, 150), filteredF(200, 150), delayedF(200, 150);
    make(plainF, rfNone, false);
    make(filteredF, rfTriangle, false);
    make(delayedF, rfTriangle, true);
    const QImage plain = Shown(plainF.View), filtered = Shown(filteredF.View);
    ASSERT_NE(plain, filtered);
    EXPECT_EQ(delayedF.View.GetZoomFilterCountdown(), 4);
    EXPECT_EQ(Shown(delayedF.View), plain);
    for (int tick = 0; tick < 3; ++tick)
        delayedF.View.TimerEvent();
    EXPECT_EQ(Shown(delayedF.View), plain);
    delayedF.View.TimerEvent();
    EXPECT_EQ(Shown(delayedF.View), filtered);
}

TEST(KestrixViewZoom, QtWheelEventReachesTheView)
{
    ViewFixture f(200, 150);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 800, 600);
    v.Update();
    bool seen = false;
    v.OnMouseWheel = [&](TObject*, TShiftState, int Delta, int, int, bool&) { seen = Delta == 120; };
    QWheelEvent away(QPointF(50, 40), QPointF(50, 40), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(v.viewport(), &away);
    EXPECT_TRUE(seen);
    EXPECT_DOUBLE_EQ(v.GetZoom(), 92);
}

// A view sized while hidden learns its real client size when it is shown, without an
// explicit Update: its scroll limits follow the shown client, not the hidden one.
TEST(KestrixViewShow, LimitsFollowTheClientOnceShown)
{
    TKestrixView v;
    v.resize(204, 154);
    v.GetKXBitmap()->Allocate(1000, 800, kx24RGB);
    v.Update();
    int hiddenX = 0, hiddenY = 0;
    v.GetMaxViewXY(hiddenX, hiddenY);
    v.show();
    int mx = 0, my = 0;
    v.GetMaxViewXY(mx, my);
    EXPECT_GT(v.GetClientWidth(), 50);
    EXPECT_NE(mx, hiddenX);
    v.Update();  // what an explicit update would give
    int ux = 0, uy = 0;
    v.GetMaxViewXY(ux, uy);
    EXPECT_EQ(mx, ux);
    EXPECT_EQ(my, uy);
}
