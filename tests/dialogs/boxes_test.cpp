// The dialogs' self-drawn boxes: the HSV colour picker, the ruler with its grips and the
// histogram (its bars checked against Pillow's histogram of the same picture).
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "dialogs/histogrambox.h"
#include "dialogs/hsvbox.h"
#include "dialogs/rulerbox.h"
#include "proc/kestrixproc.h"
#include "test_support.h"

namespace {

std::string BitmapBytes(TBitmap* B)
{
    std::string s;
    for (int y = 0; y < B->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B->ScanLine(y)), size_t(B->GetWidth()) * 3);
    return s;
}

// Red, green, blue of a pixel of a 24-bit bitmap.
std::array<int, 3> Px(TBitmap* B, int X, int Y)
{
    const uint8_t* p = B->ScanLine(Y) + X * 3;
    return {p[2], p[1], p[0]};
}

void Press(TKXControl* W, int X, int Y) { QTest::mousePress(W->viewport(), Qt::LeftButton, {}, QPoint(X, Y)); }
void Move(TKXControl* W, int X, int Y) { QTest::mouseMove(W->viewport(), QPoint(X, Y)); }
void Release(TKXControl* W, int X, int Y) { QTest::mouseRelease(W->viewport(), Qt::LeftButton, {}, QPoint(X, Y)); }

}  // namespace

// ---- THSVBox ----

TEST(HSVBox, ClampsAndPicks)
{
    QWidget parent;
    THSVBox box(nullptr, &parent);
    parent.show();
    box.SetHue(400);
    EXPECT_EQ(box.GetHue(), 359);
    box.SetSat(-5);
    EXPECT_EQ(box.GetSat(), 0);
    box.SetVal(1000);
    EXPECT_EQ(box.GetVal(), 99);

    int changes = 0;
    box.OnChange = [&](TObject*) { ++changes; };
    const int W = box.width(), H = box.height();
    const int S = W - box.GetBarsDistance() - box.GetHueBarWidth();
    Press(&box, W - 3, 0);
    Release(&box, W - 3, 0);
    EXPECT_EQ(box.GetHue(), 359);
    Press(&box, W - 3, H - 1);
    Release(&box, W - 3, H - 1);
    EXPECT_EQ(box.GetHue(), 0);
    Press(&box, S - 1, 0);
    Release(&box, S - 1, 0);
    EXPECT_EQ(box.GetSat(), 99);
    EXPECT_EQ(box.GetVal(), 99);
    EXPECT_EQ(changes, 3);
    // A drag in the square leaves it clamped to the square's edges.
    Press(&box, 5, 5);
    Move(&box, -40, H + 40);
    Release(&box, -40, H + 40);
    EXPECT_EQ(box.GetSat(), 0);
    EXPECT_EQ(box.GetVal(), 0);
    // The gap picks nothing.
    const int before = changes;
    Press(&box, S + 1, 10);
    Release(&box, S + 1, 10);
    EXPECT_EQ(changes, before);
}

TEST(HSVBox, WhiteAndGrips)
{
    THSVBox box;
    box.SetHue(200);
    box.SetSat(40);
    box.SetVal(70);
    const std::string start = BitmapBytes(box.GetBitmap());
    // Erasing the grips restores the square exactly: the grips invert.
    box.SetHue(20);
    box.SetHue(200);
    EXPECT_TRUE(BitmapBytes(box.GetBitmap()) == start);

    box.SetRGB(255, 255, 255);
    EXPECT_EQ(box.GetSat(), 0);
    EXPECT_EQ(box.GetVal(), 99);
    EXPECT_EQ(box.GetColor(), clWhite);
    // The colour grip's outline at the top-left corner: (x - 3, y - 4) .. (x + 3, y + 2)
    // around x = 0, y = 1, so its right column runs through (2, 0) and (2, 1).
    TBitmap* b = box.GetBitmap();
    for (int y : {0, 1}) {
        const auto p = Px(b, 2, y);
        EXPECT_LT(p[0] + p[1] + p[2], 60) << y;
    }
    const auto inside = Px(b, 1, 0);
    EXPECT_GT(inside[0] + inside[1] + inside[2], 700);
    // GetColorAt: the top-left is white, the bottom is black.
    EXPECT_EQ(box.GetColorAt(0, 0), clWhite);
    EXPECT_EQ(box.GetColorAt(10, box.height() - 1), clBlack);
    EXPECT_EQ(box.GetColorAt(box.width() - 1, 0), box.GetColor());
}

TEST(HSVBox, TooSmall)
{
    QWidget parent;
    // Narrower than the bar and the gap: no square, the mouse ignored.
    auto* narrow = new THSVBox(nullptr, &parent);
    narrow->resize(25, 60);
    // One pixel high: presses and drags do nothing harmful.
    auto* flat = new THSVBox(nullptr, &parent);
    flat->move(0, 70);
    flat->resize(105, 1);
    parent.show();
    int changes = 0;
    for (THSVBox* b : {narrow, flat}) {
        b->Update();
        b->OnChange = [&](TObject*) { ++changes; };
        const TColor c = b->GetColor();
        Press(b, 0, 0);
        Move(b, 30, 0);
        Move(b, -5, 5);
        Release(b, 3, 0);
        Press(b, b->width() - 1, 0);
        Release(b, b->width() - 1, 0);
        EXPECT_EQ(b->GetColorAt(0, 0), c);
        EXPECT_EQ(b->GetColor(), c);
    }
    EXPECT_EQ(changes, 0);
    // No square drawn: the narrow box shows only the gap and the bar.
    EXPECT_EQ(narrow->GetBitmap()->GetWidth(), 25);
    const TColor gap = ColorToRGB(clBtnFace);
    EXPECT_EQ(Px(narrow->GetBitmap(), 0, 30), (std::array<int, 3>{GetRValue(gap), GetGValue(gap), GetBValue(gap)}));
}

// ---- TRulerBox ----

TEST(RulerBox, Geometry)
{
    TRulerBox r;
    r.resize(289, 40);
    r.SetViewMax(255);
    r.SetFitInView(true);
    EXPECT_DOUBLE_EQ(r.GetDotPerUnit(), 289.0 / 255.0);
    r.SetHexLabels(true);
    EXPECT_EQ(r.LabelText(255), "FF");
    EXPECT_EQ(r.LabelText(-16), "-10");
    EXPECT_EQ(r.LabelText(0), "0");
    EXPECT_EQ(r.LabelText(1e300), "7FFFFFFFFFFFFFFF");
    r.SetHexLabels(false);
    EXPECT_EQ(r.LabelText(32), "32");
    EXPECT_EQ(r.LabelText(0.1), "0.1");

    // Reducing the count keeps grip 0 with its settings.
    r.SetGripsCount(3);
    r.SetGripsPos(0, 77);
    r.SetGripsCol(0, clRed);
    r.SetGripsKind(0, gkArrow);
    r.SetGripsCount(1);
    EXPECT_EQ(r.GetGripsCount(), 1);
    EXPECT_EQ(r.GetGripsPos(0), 77);
    EXPECT_EQ(r.GetGripsCol(0), clRed);
    EXPECT_EQ(r.GetGripsKind(0), gkArrow);
    r.SetGripsCount(-4);
    EXPECT_EQ(r.GetGripsCount(), 0);
    // Out of range: nothing stored, nothing fired.
    int fired = 0;
    r.OnRulerPosChange = [&](TObject*, int) { ++fired; };
    r.SetGripsPos(2, 5);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(r.GetGripsPos(2), 0);
}

TEST(RulerBox, MouseOnGrips)
{
    QWidget parent;
    auto* r = new TRulerBox(nullptr, &parent);
    r->resize(300, 40);
    parent.show();
    r->SetDPU(2);
    r->SetGripsCount(2);
    r->SetGripsPos(0, 50);
    r->SetGripsPos(1, 50);
    const int x = r->GetXGripPos(1), y = r->height() - 3;
    EXPECT_EQ(x, 100);
    EXPECT_EQ(r->GetClickedGrip(x, y), 1);

    std::vector<int> moved, clicked;
    std::vector<double> rulerClicks;
    r->OnRulerPosChange = [&](TObject*, int g) { moved.push_back(g); };
    r->OnRulerGripClick = [&](TObject*, int g) { clicked.push_back(g); };
    r->OnRulerClick = [&](TObject*, double p) { rulerClicks.push_back(p); };
    Press(r, x, y);
    Release(r, x, y);
    EXPECT_EQ(clicked, std::vector<int>{1});
    EXPECT_TRUE(moved.empty());

    // A drag of dx moves the pressed grip by dx / DotPerUnit.
    Press(r, x + 1, y);
    Move(r, x + 31, y);
    Release(r, x + 31, y);
    EXPECT_DOUBLE_EQ(r->GetGripsPos(1), 50 + 30 / 2.0);
    EXPECT_EQ(r->GetGripsPos(0), 50);
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(moved.back(), 1);
    EXPECT_EQ(clicked.size(), 1u);

    // A press away from the grips reports the unit there.
    Press(r, 20, y);
    Release(r, 20, y);
    EXPECT_EQ(rulerClicks, std::vector<double>{10.0});

    // Held past the right edge: each tick scrolls by one pixel's worth.
    const int g0 = r->GetXGripPos(0);
    Press(r, g0, y);
    Move(r, r->width() + 10, y);
    EXPECT_TRUE(r->Scrolling());
    const double start = r->GetViewPos();
    for (int i = 0; i < 5; ++i)
        r->ScrollTick();
    EXPECT_DOUBLE_EQ(r->GetViewPos(), start + 5 / 2.0);
    EXPECT_DOUBLE_EQ(r->GetGripsPos(0), (r->width() - 1) / 2.0 + r->GetViewPos());
    Release(r, r->width() + 10, y);
    EXPECT_FALSE(r->Scrolling());
    r->ScrollTick();
    EXPECT_DOUBLE_EQ(r->GetViewPos(), start + 5 / 2.0);
}

TEST(RulerBox, LimitsAndBadValues)
{
    TRulerBox r;
    // Equal limits (the defaults): nothing is limited.
    r.SetGripsPos(0, -1000);
    EXPECT_EQ(r.GetGripsPos(0), -1000);
    r.SetViewPos(-50);
    EXPECT_EQ(r.GetViewPos(), -50);
    r.SetViewPos(0);
    // Limits from the view range.
    r.SetViewMin(0);
    r.SetViewMax(255);
    r.SetGripsPos(0, 300);
    EXPECT_EQ(r.GetGripsPos(0), 255);
    r.SetGripsMax(0, 100);
    EXPECT_EQ(r.GetGripsPos(0), 100);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double dpu = r.GetDotPerUnit();
    for (double bad : {0.0, -1.0, nan, std::numeric_limits<double>::infinity()}) {
        r.SetDPU(bad);
        r.SetFrequency(bad);
        r.SetLabelFreq(bad);
    }
    EXPECT_EQ(r.GetDotPerUnit(), dpu);
    EXPECT_EQ(r.GetFrequency(), 10.0);
    EXPECT_EQ(r.GetLabelFreq(), 40.0);
    r.SetGripsPos(0, nan);
    EXPECT_EQ(r.GetGripsPos(0), 100);
    // Ticks closer than a pixel fill the band; huge positions and far views stay bounded.
    r.SetFrequency(1e-300);
    r.SetLabelFreq(1e-300);
    r.SetViewMin(0);
    r.SetViewMax(0);
    r.SetGripsPos(0, 1e300);
    r.SetViewPos(-1e300);
    r.SetDPU(1e-300);
    r.SetFrequency(1e300);
    r.SetLabelFreq(1e300);
    r.SetViewPos(1e308);
    r.SetFitInView(true);
    r.SetRulerDir(rdVertical);
    r.SetGripsDir(gdDown);
    r.SetHexLabels(true);
    SUCCEED();
}

// ---- THistogramBox ----

namespace {

// Height of the run of Color at the bottom of column X, above row Bottom (exclusive).
int BarHeight(TBitmap* B, int X, int Bottom, std::array<int, 3> Color)
{
    int h = 0;
    for (int y = Bottom - 1; y >= 0 && Px(B, X, y) == Color; --y)
        ++h;
    return h;
}

void AllocRGB(TKXBitmap& B, int W, int H, TRGB C)
{
    B.Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            B.SetPixels_kx24RGB(x, y, C);
}

}  // namespace

TEST(HistogramBox, PlainPlotAndRamp)
{
    QWidget parent;
    auto* box = new THistogramBox(nullptr, &parent);
    box->move(7, 3);
    TKXBitmap image;
    AllocRGB(image, 1000, 1000, TRGB{0, 0, 10});
    image.SetPixels_kx24RGB(3, 4, TRGB{0, 0, 200});
    TKestrixProc proc;
    proc.SetKXBitmap(&image);
    box->SetLabels(0);
    box->SetCompBar(false);
    box->SetHistogramKind(1u << hkRed);
    box->SetAttachedKestrixProc(&proc);
    EXPECT_EQ(box->PlotLeft, 7);
    TBitmap* b = box->GetBitmap();
    ASSERT_EQ(b->GetWidth(), 256);
    ASSERT_EQ(b->GetHeight(), 105);
    // One pixel among a million still gets a bar.
    EXPECT_EQ(BarHeight(b, 200, 105, {255, 0, 0}), 1);
    EXPECT_EQ(BarHeight(b, 10, 105, {255, 0, 0}), 105);
    EXPECT_EQ(BarHeight(b, 11, 105, {255, 0, 0}), 0);

    // Red and blue: a magenta ramp.
    box->SetHistogramKind((1u << hkRed) | (1u << hkBlue));
    box->SetCompBar(true);
    const int B = int(1.2 * 11);
    for (int e : {0, 1, 100, 255}) {
        const int v = std::min(int(std::nearbyint(e / 256.0 * 256)), 255);
        EXPECT_EQ(Px(b, e, 104), (std::array<int, 3>{v, 0, v})) << e;
        EXPECT_EQ(Px(b, e, 105 - B), (std::array<int, 3>{v, 0, v})) << e;
    }

    // Resizing redraws at the new size.
    box->resize(300, 80);
    QApplication::processEvents();
    box->Update();
    EXPECT_EQ(b->GetWidth(), 300);
    EXPECT_EQ(b->GetHeight(), 80);

    // Labels that leave no room to plot draw no bars.
    box->SetLabels((1u << hlVertical) | (1u << hlHorizontal));
    box->resize(20, 12);
    box->Update();
    // A processor that goes is forgotten: background only.
    {
        auto gone = std::make_unique<TKestrixProc>();
        gone->SetKXBitmap(&image);
        box->SetAttachedKestrixProc(gone.get());
    }
    EXPECT_EQ(box->GetAttachedKestrixProc(), nullptr);
    box->resize(256, 105);
    box->Update();
    const std::string bytes = BitmapBytes(b);
    EXPECT_EQ(bytes.find_first_not_of(char(255)), std::string::npos);
}

TEST(HistogramBoxInterop, BarsMatchPillow)
{
    kxtest::TempDir dir;
    const std::string script = R"(import sys, numpy as np
from PIL import Image
d = sys.argv[1]
rng = np.random.default_rng(7)
a = np.zeros((120, 170, 3), np.uint8)
a[..., 0] = np.clip(rng.normal(100, 40, (120, 170)), 0, 255)
a[..., 1] = rng.integers(0, 256, (120, 170))
a[..., 2] = np.clip(rng.normal(200, 15, (120, 170)), 0, 255)
a[0, 0, 0] = 255
im = Image.fromarray(a, 'RGB')
open(d + 'pixels.raw', 'wb').write(im.tobytes())
h = np.array(im.histogram(), dtype=np.int64)
W, H = 300, 105
for name, ch in (('red', 0), ('blue', 2)):
    c = h[ch * 256:(ch + 1) * 256]
    m = c.max()
    lv = np.array([int(x / W * 256) for x in range(W)])
    hh = np.rint(c[lv] / m * H).astype(np.int64)
    hh[(c[lv] > 0) & (hh == 0)] = 1
    open(d + name + '.txt', 'w').write(' '.join(map(str, hh)))
)";
    kxtest::WriteFileBytes(dir.file("make.py"), script);
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("make.py") + " " + dir.path() + " 2>&1", &out), 0)
        << out;
    const std::string raw = kxtest::ReadFileBytes(dir.file("pixels.raw"));
    ASSERT_EQ(raw.size(), size_t(170 * 120 * 3));
    TKXBitmap image;
    image.Allocate(170, 120, kx24RGB);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 170; ++x) {
            const char* p = raw.data() + (size_t(y) * 170 + x) * 3;
            image.SetPixels_kx24RGB(x, y, TRGB{uint8_t(p[2]), uint8_t(p[1]), uint8_t(p[0])});
        }
    TKestrixProc proc;
    proc.SetKXBitmap(&image);
    THistogramBox box;
    box.resize(300, 105);
    box.SetLabels(0);
    box.SetCompBar(false);
    box.SetAttachedKestrixProc(&proc);
    for (auto [name, kind, color] : {std::tuple{"red", hkRed, std::array<int, 3>{255, 0, 0}},
                                     std::tuple{"blue", hkBlue, std::array<int, 3>{0, 0, 255}}}) {
        box.SetHistogramKind(uint8_t(1u << kind));
        std::istringstream expected(kxtest::ReadFileBytes(dir.file(std::string(name) + ".txt")));
        for (int x = 0; x < 300; ++x) {
            int h = -1;
            expected >> h;
            ASSERT_EQ(BarHeight(box.GetBitmap(), x, 105, color), h) << name << " column " << x;
        }
    }
}
