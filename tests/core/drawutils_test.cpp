// Geometry and drawing helpers: rectangle tests, distances, angles, curves, fitting,
// shadows, the hint box and the scroll-bar wrappers.
#include <gtest/gtest.h>

#include <QScrollBar>

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <vector>

#include "core/drawutils.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "platform/bitmap.h"
#include "platform/control.h"
#include "test_support.h"

using namespace Kxcoreutils;

// ---------------------------------------------------------------- rectangles

TEST(GeomRect, InRectAndOrdered)
{
    struct Case {
        int x, y, x1, y1, x2, y2;
        bool in, inO;
    };
    const Case Cases[] = {
        {5, 5, 0, 0, 5, 5, true, true},     // borders count
        {5, 5, 5, 5, 0, 0, false, true},    // reversed corners: only the ordering test sees it
        {0, 0, 0, 0, 5, 5, true, true},
        {6, 5, 0, 0, 5, 5, false, false},
        {-1, 2, 0, 0, 5, 5, false, false},
        {3, 2, 5, 0, 0, 5, false, true},
        {3, 6, 5, 0, 0, 5, false, false},
        {INT32_MIN, INT32_MAX, INT32_MIN, 0, 0, INT32_MAX, true, true},
    };
    for (const Case& c : Cases) {
        EXPECT_EQ(_InRect(c.x, c.y, c.x1, c.y1, c.x2, c.y2), c.in) << c.x << "," << c.y;
        EXPECT_EQ(_InRectO(c.x, c.y, c.x1, c.y1, c.x2, c.y2), c.inO) << c.x << "," << c.y;
    }
}

TEST(GeomRect, RectXRectAndRectPRect)
{
    struct X {
        int r[8];
        bool touch;
    };
    const X XCases[] = {
        {{0, 0, 10, 10, 10, 10, 20, 20}, true},    // one shared corner
        {{10, 10, 0, 0, 11, 0, 20, 20}, false},    // first rectangle reversed, apart in x
        {{10, 10, 0, 0, 2, 2, 3, 3}, true},
        {{0, 0, 10, 10, -5, 11, 20, 20}, false},   // below
        {{0, 0, 10, 10, -5, -9, 20, -1}, false},   // above
        {{0, 0, 10, 10, -20, -20, -1, 20}, false}, // left
    };
    for (const X& c : XCases)
        EXPECT_EQ(_RectXRect(c.r[0], c.r[1], c.r[2], c.r[3], c.r[4], c.r[5], c.r[6], c.r[7]), c.touch)
            << c.r[4] << "," << c.r[5];

    struct P {
        int r[4];
        int result;
    };
    const P PCases[] = {
        {{2, 2, 5, 5}, 2},       // inside
        {{0, 0, 10, 10}, 2},     // the same rectangle
        {{5, 5, 20, 20}, 1},     // one corner inside
        {{-5, -5, 20, 20}, 0},   // encloses the first
        {{-5, 2, 20, 5}, 0},     // a band across, no corner inside
        {{2, -5, 5, 5}, 1},      // crosses the top edge
        {{20, 20, 30, 30}, 0},   // apart
    };
    for (const P& c : PCases)
        EXPECT_EQ(_RectPRect(0, 0, 10, 10, c.r[0], c.r[1], c.r[2], c.r[3]), c.result) << c.r[0] << "," << c.r[1];
}

// ---------------------------------------------------------------- distances

TEST(GeomDistance, PointLineAndSegment)
{
    EXPECT_DOUBLE_EQ(_DistPoint2Point(0, 0, 3, 4), 5);
    // Squares beyond 32 bits.
    EXPECT_DOUBLE_EQ(_DistPoint2Point(-2000000000, 0, 2000000000, 0), 4e9);
    EXPECT_DOUBLE_EQ(_DistPoint2Point(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX),
                     std::sqrt(2.0) * 4294967295.0);

    EXPECT_DOUBLE_EQ(_DistPoint2Line(0, 10, -5, 0, 5, 0), 10);
    EXPECT_DOUBLE_EQ(_DistPoint2Line(100, 10, -5, 0, 5, 0), 10);  // the line, not the segment
    EXPECT_NEAR(_DistPoint2Line(0, 0, 0, 2, 2, 0), std::sqrt(2.0), 1e-12);
    EXPECT_DOUBLE_EQ(_DistPoint2Line(0, 0, 3, 4, 3, 4), 5);  // a line of one point

    struct S {
        int x, y, x1, y1, x2, y2;
        double d;
    };
    const S Cases[] = {
        {0, 0, 3, 4, 3, 4, 5},              // coincident ends
        {0, 10, -5, 0, 5, 0, 10},           // above the middle
        {8, 4, -5, 0, 5, 0, 5},             // beyond the second end
        {-8, -4, -5, 0, 5, 0, 5},           // before the first end
        {5, 0, -5, 0, 5, 0, 0},             // on an end
        {45005, 0, -5, 0, 5, 0, 45000},     // just inside the horizon
        {45006, 0, -5, 0, 5, 0, 1000000},   // on the line, beyond the horizon
        {-45006, 0, -5, 0, 5, 0, 1000000},
        {6, 45001, -5, 0, 5, 0, 1000000},
        {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN + 1, INT32_MIN, 1000000},
    };
    for (const S& c : Cases)
        EXPECT_NEAR(_DistPoint2Seg(c.x, c.y, c.x1, c.y1, c.x2, c.y2), c.d, 1e-9) << c.x << "," << c.y;
    // Huge but valid coordinates in the middle of a segment: a finite answer.
    EXPECT_NEAR(_DistPoint2Seg(0, 1000, INT32_MIN, 0, INT32_MAX, 0), 1000, 1e-6);
}

TEST(GeomDistance, PolylineMapsPointsThenTakesTheNearestSegment)
{
    const std::vector<TPoint> pts = {{0, 0}, {10, 0}, {10, 10}};
    EXPECT_DOUBLE_EQ(_DistPoint2Polyline(5, 3, pts, 3, 0, 0, 0, 0, 1, 1), 3);
    EXPECT_DOUBLE_EQ(_DistPoint2Polyline(12, 5, pts, 3, 0, 0, 0, 0, 1, 1), 2);
    // Origin 10,0 and zoom 2 put the corner at 0,0 and the end at 0,20; shifted by 100,100.
    EXPECT_DOUBLE_EQ(_DistPoint2Polyline(103, 110, pts, 3, 10, 0, 100, 100, 2, 2), 3);
    // Round half to even: 0.5 x 5 = 2.5 maps the second point to x = 2, not 3.
    const std::vector<TPoint> two = {{0, 0}, {5, 0}};
    EXPECT_DOUBLE_EQ(_DistPoint2Polyline(3, 0, two, 2, 0, 0, 0, 0, 0.5, 0.5), 1);
    // Fewer than two points, a count beyond the array, and a NaN zoom.
    EXPECT_EQ(_DistPoint2Polyline(0, 0, pts, 1, 0, 0, 0, 0, 1, 1), 1000000);
    EXPECT_EQ(_DistPoint2Polyline(0, 0, {}, 5, 0, 0, 0, 0, 1, 1), 1000000);
    EXPECT_DOUBLE_EQ(_DistPoint2Polyline(5, 3, pts, 1000, 0, 0, 0, 0, 1, 1), 3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_GE(_DistPoint2Polyline(5, 3, pts, 3, 0, 0, 0, 0, nan, 1e300), 0);
}

// ---------------------------------------------------------------- angles and curves

TEST(GeomAngle, ArcCosAndAngle)
{
    EXPECT_EQ(KXArcCos(1), 0);
    EXPECT_EQ(KXArcCos(-1), 0);
    EXPECT_EQ(KXArcCos(1.5L), 0);
    EXPECT_EQ(KXArcCos(std::numeric_limits<long double>::quiet_NaN()), 0);
    EXPECT_NEAR(static_cast<double>(KXArcCos(0)), std::numbers::pi / 2, 1e-15);
    EXPECT_NEAR(static_cast<double>(KXArcCos(0.5L)), std::numbers::pi / 3, 1e-15);
    EXPECT_NEAR(static_cast<double>(KXArcCos(-0.5L)), 2 * std::numbers::pi / 3, 1e-15);

    struct A {
        int p[6];
        double angle;
    };
    const A Cases[] = {
        {{0, 0, 1, 0, 1, 1}, std::numbers::pi / 2},
        {{0, 0, 1, 0, 2, 0}, 0},                       // straight on
        {{0, 0, 1, 0, 0, 0}, 0},                       // reversed: no turn
        {{0, 0, 1, 1, 0, 0}, 0},                       // reversed on a diagonal (cos not exactly -1)
        {{0, 0, 7, 3, -14, -6}, 0},                    // reversed, other lengths
        {{0, 0, 0, 0, 5, 5}, 0},                       // zero first vector
        {{0, 0, 5, 5, 5, 5}, 0},                       // zero second vector
        {{0, 0, 1, 0, 2, 1}, std::numbers::pi / 4},
        {{0, 0, 1, 0, 0, 1}, 3 * std::numbers::pi / 4},
        {{INT32_MIN, 0, INT32_MAX, 0, INT32_MAX, INT32_MAX}, std::numbers::pi / 2},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, 0},
    };
    for (const A& c : Cases)
        EXPECT_NEAR(KXAngle(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5]), c.angle, 1e-12)
            << c.p[2] << "," << c.p[3] << " " << c.p[4] << "," << c.p[5];
}

TEST(GeomCurve, BezierPoints)
{
    const TPoint P0{0, 0}, P1{0, 100}, P2{100, 100}, P3{100, 0};
    std::vector<TPoint> one(1);
    KXBezier2D4Controls(P0, P1, P2, P3, one, 1);
    EXPECT_EQ(one[0], P3);

    std::vector<TPoint> pts(4, TPoint{-1, -1});
    KXBezier2D4Controls(P0, P1, P2, P3, pts, 4);
    // t = 0.25: x = 100 (3 t^2 (1-t) + t^3) = 15.625 -> 16, y = 100 (3t(1-t)^2 + 3t^2(1-t)) = 56.25 -> 56.
    EXPECT_EQ(pts[0], (TPoint{16, 56}));
    EXPECT_EQ(pts[1], (TPoint{50, 75}));
    EXPECT_EQ(pts[2], (TPoint{84, 56}));
    EXPECT_EQ(pts[3], P3);

    // Never past the array; nothing for N <= 0.
    std::vector<TPoint> small(2, TPoint{-1, -1});
    KXBezier2D4Controls(P0, P1, P2, P3, std::span<TPoint>(small).first(1), 10);
    EXPECT_NE(small[0], (TPoint{-1, -1}));
    EXPECT_EQ(small[1], (TPoint{-1, -1}));
    KXBezier2D4Controls(P0, P1, P2, P3, small, 0);
    KXBezier2D4Controls(P0, P1, P2, P3, small, -3);
    EXPECT_EQ(small[1], (TPoint{-1, -1}));
}

TEST(GeomFit, FitResample)
{
    struct F {
        int w, h, mw, mh, nw, nh;
    };
    const F Cases[] = {
        {400, 200, 100, 100, 100, 50},
        {1, 1000, 50, 50, 1, 50},       // 0.05 raised to 1
        {10, 20, 100, 100, 50, 100},    // enlarged
        {3, 3, 10, 10, 10, 10},
        {100, 100, 0, 0, 1, 1},
        {4, 2, 1000000000, 1000000000, 1000000000, 500000000},
    };
    for (const F& c : Cases) {
        int nw = -7, nh = -7;
        KXFitResample(c.w, c.h, c.mw, c.mh, nw, nh);
        EXPECT_EQ(nw, c.nw) << c.w << "x" << c.h;
        EXPECT_EQ(nh, c.nh) << c.w << "x" << c.h;
    }
    int nw = -7, nh = -9;
    KXFitResample(0, 10, 100, 100, nw, nh);
    KXFitResample(10, 0, 100, 100, nw, nh);
    EXPECT_EQ(nw, -7);
    EXPECT_EQ(nh, -9);
    // Huge ratios saturate instead of wrapping.
    KXFitResample(1, 1, INT32_MAX, INT32_MAX, nw, nh);
    EXPECT_EQ(nw, INT32_MAX);
}

TEST(GeomCast, PolygonSegmentSnaps)
{
    struct C {
        int x, y, ex, ey;
    };
    const C Cases[] = {
        {50, 10, 50, 0},      // horizontal
        {10, 50, 0, 50},      // vertical
        {40, 30, 40, 40},     // lower right: the smaller grows
        {30, 40, 40, 40},
        {-40, -30, -30, -30}, // upper left: the larger shrinks
        {-30, -40, -30, -30},
        {-40, 30, -40, 40},   // lower left
        {-30, 40, -40, 40},
        {40, -30, 40, -40},   // upper right
        {30, -40, 40, -40},
        {0, -30, 30, -30},    // on the axis above: X >= X0 branch
        {-30, 0, -30, 30},    // on the axis left: Y >= Y0 branch
        {30, 0, 30, 0},       // on the axis right: no quadrant rule applies
        {0, 0, 0, 0},
    };
    for (const C& c : Cases) {
        int X = c.x, Y = c.y;
        _CastPolySelCC(0, 0, X, Y);
        EXPECT_EQ(X, c.ex) << c.x << "," << c.y;
        EXPECT_EQ(Y, c.ey) << c.x << "," << c.y;
    }
    // Relative to another start point, and saturating at the int range.
    int X = 140, Y = 230;
    _CastPolySelCC(100, 200, X, Y);
    EXPECT_EQ(X, 140);
    EXPECT_EQ(Y, 240);
    X = INT32_MAX;
    Y = INT32_MAX - 20;
    _CastPolySelCC(INT32_MIN, INT32_MIN, X, Y);
    EXPECT_EQ(X, INT32_MAX);
    EXPECT_EQ(Y, INT32_MAX);
}

TEST(GeomRect, SetplimWidensToThePoint)
{
    struct L {
        int x, y;
        TRect r;
    };
    const L Cases[] = {
        {5, 5, {0, 0, 10, 10}},     // inside: unchanged
        {-3, 4, {-3, 0, 10, 10}},
        {12, -7, {0, -7, 12, 10}},
        {4, 20, {0, 0, 10, 20}},
        {INT32_MIN, INT32_MAX, {INT32_MIN, 0, 10, INT32_MAX}},
    };
    for (const L& c : Cases) {
        TRect r = Rect(0, 0, 10, 10);
        KXSetplim(r, c.x, c.y);
        EXPECT_EQ(r, c.r) << c.x << "," << c.y;
    }
}

// ---------------------------------------------------------------- shadows

namespace {

QImage Filled(int W, int H, QRgb c)
{
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

int Red(const QImage& img, int x, int y) { return qRed(img.pixel(x, y)); }

}  // namespace

TEST(Shadow, Smooth1StartsAt40OnGreyAndLightensOutward)
{
    QImage img = Filled(40, 60, qRgb(200, 200, 200));
    TCanvas canvas(&img);
    // The band the cropped view uses: 6 pixels right of a rectangle with top 0.
    KXRightShadow(&canvas, 10, 0, 15, 40, kxstSmooth1, Kestrixproc::RGB2TColor(200, 200, 200));
    const int W = 6;
    int previous = 0;
    for (int i = 0; i < W; ++i) {
        const double t = (W - i) / (W / 3.0), m = std::exp(-0.1 - t * t / 6);
        const int expected = static_cast<int>(200 * m);
        // Column i runs from row 6 down to, not including, row 40 - 6 + i + 3.
        EXPECT_EQ(Red(img, 10 + i, 5), 200) << i;
        for (int y = W; y < 40 - W + i + 3; ++y)
            ASSERT_EQ(img.pixel(10 + i, y), qRgb(expected, expected, expected)) << i << "," << y;
        EXPECT_EQ(Red(img, 10 + i, 40 - W + i + 3), 200) << i;
        EXPECT_GT(expected, previous);
        previous = expected;
    }
    EXPECT_EQ(Red(img, 10, 6), 40);   // exp(-1.6) of 200
    EXPECT_EQ(Red(img, 15, 6), 173);  // the outer column, exp(-0.1 - 1/24)
    EXPECT_EQ(Red(img, 9, 20), 200);
    EXPECT_EQ(Red(img, 16, 20), 200);

    // The bottom band is the same turned round: row i from x1 + S to x2 - S + i + 3.
    QImage bottom = Filled(60, 40, qRgb(200, 200, 200));
    TCanvas bc(&bottom);
    KXBottomShadow(&bc, 0, 10, 40, 15, kxstSmooth1, Kestrixproc::RGB2TColor(200, 200, 200));
    for (int i = 0; i < W; ++i) {
        for (int x = 0; x < 60; ++x) {
            const int got = Red(bottom, x, 10 + i);
            const int expected = Red(img, 10 + i, 20);
            if (x >= W && x < 40 - W + i + 3)
                ASSERT_EQ(got, expected) << x << "," << i;
            else
                ASSERT_EQ(got, 200) << x << "," << i;
        }
    }
}

TEST(Shadow, SolidNoneAndEmptyBands)
{
    QImage img = Filled(30, 30, qRgb(9, 9, 9));
    TCanvas canvas(&img);
    canvas.GetBrush()->SetColor(clRed);
    KXRightShadow(&canvas, 10, 0, 13, 20, kxstSolid, clWhite);
    // (x1, y1 + W) to (x2, y2 + 1), right and bottom excluded.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool in = x >= 10 && x < 13 && y >= 4 && y < 21;
            ASSERT_EQ(img.pixel(x, y), in ? qRgb(255, 0, 0) : qRgb(9, 9, 9)) << x << "," << y;
        }
    img.fill(qRgb(9, 9, 9));
    KXBottomShadow(&canvas, 0, 10, 20, 13, kxstSolid, clWhite);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool in = x >= 4 && x < 21 && y >= 10 && y < 13;
            ASSERT_EQ(img.pixel(x, y), in ? qRgb(255, 0, 0) : qRgb(9, 9, 9)) << x << "," << y;
        }

    // No shadow type, bands of no width and reversed bands draw nothing.
    img.fill(qRgb(9, 9, 9));
    const QImage before = img;
    for (TKXShadowType t : {kxstNone, kxstSolid, kxstSmooth1, kxstSmooth2}) {
        KXRightShadow(&canvas, 10, 0, 9, 20, t, clWhite);
        KXRightShadow(&canvas, 10, 0, 2, 20, t, clWhite);
        KXBottomShadow(&canvas, 0, 10, 20, 9, t, clWhite);
        KXBottomShadow(&canvas, 0, 10, 20, -50, t, clWhite);
        KXRightShadow(&canvas, INT32_MAX, 0, INT32_MIN, 20, t, clWhite);
    }
    KXRightShadow(&canvas, 0, 10, 5, 9, kxstSmooth2, clWhite);  // Smooth2 needs a height too
    KXRightShadow(&canvas, 0, 0, 5, 5, kxstNone, clWhite);
    KXRightShadow(nullptr, 0, 0, 5, 5, kxstSmooth1, clWhite);
    EXPECT_EQ(img, before);
}

TEST(Shadow, HugeBandsOnlyTouchTheCanvas)
{
    QImage img = Filled(50, 50, qRgb(200, 200, 200));
    TCanvas canvas(&img);
    // Bands far larger than the canvas finish at once and stay inside it.
    for (TKXShadowType t : {kxstSolid, kxstSmooth1, kxstSmooth2}) {
        KXRightShadow(&canvas, -2000000000, -2000000000, 2000000000, 2000000000, t, clWhite);
        KXBottomShadow(&canvas, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, t, clWhite);
        KXRightShadow(&canvas, 40, INT32_MIN, INT32_MAX, INT32_MAX, t, clWhite);
    }
    SUCCEED();
}

TEST(ShadowInterop, Smooth2MatchesNumPy)
{
    // The grey shadow, written out by NumPy from an independent copy of the loop (255 e^x / e, with
    // k counting up once j passes H - W + 1).
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("s2.py"), R"(import math, sys
def band(W, H):
    out = {}
    k = 0
    for j in range(H + 1):
        lim = max(0, min(255, int(255 * math.exp((H - 3 * j) / H) / math.e)))
        if j > H - W + 1:
            k += 1
        for i in range(k, W + 1):
            out[(i, j)] = max(int(255 * math.exp(i / W) / math.e), lim)
    return out
for (W, H) in [(6, 20), (8, 8), (3, 40)]:
    for (i, j), g in sorted(band(W, H).items()):
        print(W, H, i, j, g)
)");
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("s2.py"), &out), 0);
    std::istringstream lines(out);
    int checked = 0, W, H, i, j, g;
    int lastW = -1, lastH = -1;
    QImage right, bottom;
    while (lines >> W >> H >> i >> j >> g) {
        if (W != lastW || H != lastH) {
            right = Filled(W + 10, H + 10, qRgb(1, 2, 3));
            TCanvas rc(&right);
            KXRightShadow(&rc, 2, 3, 2 + W - 1, 3 + H - 1, kxstSmooth2, clRed);
            bottom = Filled(H + 10, W + 10, qRgb(1, 2, 3));
            TCanvas bc(&bottom);
            // The bottom band: length H along x, thickness W across.
            KXBottomShadow(&bc, 2, 3, 2 + H - 1, 3 + W - 1, kxstSmooth2, clRed);
            lastW = W;
            lastH = H;
        }
        ASSERT_EQ(right.pixel(2 + i, 3 + j), qRgb(g, g, g)) << W << "x" << H << " " << i << "," << j;
        ASSERT_EQ(bottom.pixel(2 + j, 3 + i), qRgb(g, g, g)) << W << "x" << H << " " << i << "," << j;
        ++checked;
    }
    EXPECT_GT(checked, 300);
    // The first row fades in from white; the cut corner keeps the background.
    EXPECT_EQ(right.pixel(2, 3), qRgb(255, 255, 255));
}

// ---------------------------------------------------------------- hint box and window

TEST(Hint, DrawHintClampsSavesAndFrames)
{
    QImage img(200, 100, QImage::Format_RGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            img.setPixel(x, y, qRgb(x, y, 77));
    const QImage original = img;
    TCanvas canvas(&img);
    TFont font;
    font.SetColor(clBlack);
    TBrush brush;
    brush.SetColor(clYellow);
    std::unique_ptr<TBitmap> save;
    const TColor c1 = Kestrixproc::RGB2TColor(250, 0, 0), c2 = Kestrixproc::RGB2TColor(0, 0, 250);
    const std::string text = "12.5 px";

    struct P {
        int x, y;
        bool clampRight, clampBottom;
    };
    for (const P& p : {P{-10, -20, false, false}, P{30, 20, false, false}, P{1000, 1000, true, true}}) {
        img = original;
        int X = p.x, Y = p.y;
        KXDrawHint(&canvas, X, Y, text, &font, &brush, save, 200, 100, c1, c2);
        const int w = canvas.TextWidth(text) + 12, h = canvas.TextHeight(text) + 12;
        EXPECT_EQ(X, p.clampRight ? 200 - w - 1 : std::max(p.x, 0));
        EXPECT_EQ(Y, p.clampBottom ? 100 - h - 1 : std::max(p.y, 0));
        ASSERT_TRUE(save);
        EXPECT_EQ(save->GetWidth(), w);
        EXPECT_EQ(save->GetHeight(), h);
        EXPECT_EQ(save->GetPixelFormat(), pf24bit);
        // The saved block is what the box covers now.
        const QImage saved = save->ToQImage();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(saved.pixel(x, y) & 0xFFFFFF, original.pixel(X + x, Y + y) & 0xFFFFFF) << x << "," << y;
        // The canvas keeps copies of the tools.
        EXPECT_EQ(canvas.GetBrush()->GetColor(), clYellow);
        // Frame: top-left edges Color1, bottom-right edges Color2; the 6-pixel margin
        // at the top left is left alone.
        EXPECT_EQ(img.pixel(X + 6, Y + 10), qRgb(250, 0, 0));
        EXPECT_EQ(img.pixel(X + 10, Y + 6), qRgb(250, 0, 0));
        EXPECT_EQ(img.pixel(X + w - 1, Y + 10), qRgb(0, 0, 250));
        EXPECT_EQ(img.pixel(X + 10, Y + h - 1), qRgb(0, 0, 250));
        EXPECT_EQ(img.pixel(X + 7, Y + 7), qRgb(255, 255, 0));
        EXPECT_EQ(img.pixel(X + 5, Y + 5), original.pixel(X + 5, Y + 5));
        EXPECT_EQ(img.pixel(X + w, Y + 10), original.pixel(X + w, Y + 10));
        // Drawing the saved block back erases the hint.
        canvas.Draw(X, Y, save.get());
        EXPECT_EQ(img, original);
    }

    // A box larger than the limits ends left of 0 without harm.
    int X = 5, Y = 5;
    KXDrawHint(&canvas, X, Y, text, &font, &brush, save, 10, 10, c1, c2);
    EXPECT_LT(X, 0);
    EXPECT_LT(Y, 0);
}

// ---------------------------------------------------------------- scroll bars

TEST(ScrollBars, ClassicRangePageAndPosition)
{
    TKXControl control;
    QScrollBar* h = control.GetScrollBar(sbHorizontal);
    QScrollBar* v = control.GetScrollBar(sbVertical);

    EXPECT_TRUE(KXSetScrollRange(&control, SB_HORZ, 0, 65535, false, false));
    EXPECT_EQ(h->minimum(), 0);
    EXPECT_EQ(h->maximum(), 65535);  // no page yet: the thumb reaches Max
    EXPECT_EQ(KXSetSBPageSize(&control, SB_HORZ, 1000, true, false), 0);
    EXPECT_EQ(h->maximum(), 65535 - 1000 + 1);
    EXPECT_EQ(h->pageStep(), 1000);
    EXPECT_EQ(KXSetScrollPos(&control, SB_HORZ, 70000, true, false), 0);
    EXPECT_EQ(h->value(), 64536);  // held at the last thumb position
    EXPECT_EQ(KXSetScrollPos(&control, SB_HORZ, 10, true, true), 64536);  // Flat: the same bar
    EXPECT_EQ(h->value(), 10);

    struct I {
        uint32_t mask;
        int min, max;
        uint32_t page;
        int pos;
        int qmax, qpage, value;
    };
    const I Infos[] = {
        {SIF_ALL, 0, 99, 10, 50, 90, 10, 50},
        {SIF_POS, 0, 0, 0, 95, 90, 10, 90},          // position limited to Max - Page + 1
        {SIF_PAGE, 0, 0, 500, 0, 0, 100, 0},         // page limited to the range
        {SIF_PAGE | SIF_POS, 0, 0, 0, 40, 99, 0, 40},
        {SIF_RANGE, -20, -30, 0, 0, -20, 0, -20},    // Max below Min counts as Min
        {SIF_ALL, INT32_MIN, INT32_MAX, 0xFFFFFFFFu, 0, INT32_MIN + 1, INT32_MAX, INT32_MIN + 1},
    };
    for (const I& c : Infos) {
        TScrollInfo si;
        si.fMask = c.mask;
        si.nMin = c.min;
        si.nMax = c.max;
        si.nPage = c.page;
        si.nPos = c.pos;
        EXPECT_EQ(KXSetScrollInfo(&control, SB_VERT, si, true, false), c.value) << c.mask << " " << c.pos;
        EXPECT_EQ(v->maximum(), c.qmax) << c.mask << " " << c.pos;
        EXPECT_EQ(v->pageStep(), c.qpage) << c.mask << " " << c.pos;
        EXPECT_EQ(v->value(), c.value) << c.mask << " " << c.pos;
    }
    const TScrollInfo back = KXGetScrollInfo(&control, SB_VERT);
    EXPECT_EQ(back.nMin, INT32_MIN);
    EXPECT_EQ(back.nMax, INT32_MAX);

    // Unknown bars and no control.
    EXPECT_FALSE(KXSetScrollRange(&control, SB_CTL, 0, 5, false, false));
    EXPECT_FALSE(KXSetScrollRange(nullptr, SB_HORZ, 0, 5, false, false));
    EXPECT_EQ(KXSetScrollPos(&control, 7, 3, false, false), 0);
    EXPECT_EQ(KXSetSBPageSize(nullptr, SB_VERT, 3, false, false), 0);
    EXPECT_FALSE(KXShowScrollBar(&control, SB_CTL, true, false));
    EXPECT_FALSE(KXEnableScrollBar(nullptr, SB_BOTH, ESB_ENABLE_BOTH, false));
}

TEST(ScrollBars, ShowAndEnable)
{
    TKXControl control;
    EXPECT_FALSE(control.ScrollBarShown(sbHorizontal));
    EXPECT_TRUE(KXShowScrollBar(&control, SB_BOTH, true, false));
    EXPECT_TRUE(control.ScrollBarShown(sbHorizontal));
    EXPECT_TRUE(control.ScrollBarShown(sbVertical));
    EXPECT_TRUE(KXShowScrollBar(&control, SB_VERT, false, true));
    EXPECT_TRUE(control.ScrollBarShown(sbHorizontal));
    EXPECT_FALSE(control.ScrollBarShown(sbVertical));

    struct E {
        int flags, arrows;
        bool h, v;
    };
    const E Cases[] = {
        {SB_BOTH, ESB_DISABLE_BOTH, false, false},
        {SB_HORZ, ESB_ENABLE_BOTH, true, false},
        {SB_VERT, ESB_DISABLE_LTUP, true, true},  // one arrow left: the bar stays usable
        {SB_VERT, ESB_DISABLE_BOTH, true, false},
        {SB_BOTH, ESB_DISABLE_RTDN, true, true},
    };
    for (const E& c : Cases) {
        EXPECT_TRUE(KXEnableScrollBar(&control, c.flags, c.arrows, false));
        EXPECT_EQ(control.GetScrollBar(sbHorizontal)->isEnabled(), c.h) << c.flags << " " << c.arrows;
        EXPECT_EQ(control.GetScrollBar(sbVertical)->isEnabled(), c.v) << c.flags << " " << c.arrows;
    }
}

// ---------------------------------------------------------------- DIB drawing

TEST(DrawDibTest, RowsColoursAndStretch)
{
    // A 24-bit 2 x 2 DIB, rows bottom-up: the first stored row is the bottom one.
    TKXDibInfoHeader hdr;
    hdr.biWidth = 2;
    hdr.biHeight = 2;
    hdr.biBitCount = 24;
    const uint8_t px24[16] = {0, 0, 255, 0, 255, 0, 0, 0,   // bottom: red, green, padding
                              255, 0, 0, 255, 255, 255, 0, 0};  // top: blue, white
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(qRgb(9, 9, 9));
    TCanvas canvas(&img);
    EXPECT_EQ(DrawDibDrawEmu(nullptr, &canvas, 0, 0, 4, 4, hdr, {}, px24, sizeof px24, 0, 0, 2, 2, 0), 2);
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(3, 1), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(1, 3), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(2, 2), qRgb(0, 255, 0));
    EXPECT_EQ(canvas.GetCopyMode(), cmSrcCopy);

    // 8 bits, top-down (negative height), through the colour table; a part of the source.
    TKXDibInfoHeader h8 = hdr;
    h8.biBitCount = 8;
    h8.biHeight = -2;
    const uint8_t px8[8] = {0, 1, 0, 0, 2, 3, 0, 0};
    const TRGBA colours[3] = {{0, 0, 10, 0}, {0, 20, 0, 0}, {30, 0, 0, 0}};  // entry 3 missing: black
    img.fill(qRgb(9, 9, 9));
    canvas.SetCopyMode(cmSrcInvert);
    EXPECT_EQ(DrawDib(&canvas, 1, 1, 2, 1, h8, colours, px8, sizeof px8, 0, 1, 2, 1), 1);
    EXPECT_EQ(canvas.GetStretchMode(), smHalftone);
    EXPECT_EQ(canvas.GetCopyMode(), cmSrcInvert);  // put back
    EXPECT_EQ(img.pixel(1, 1), qRgb(0, 0, 30));
    EXPECT_EQ(img.pixel(2, 1), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(1, 2), qRgb(9, 9, 9));

    // Refused: short buffers, odd formats, compression, rectangles outside the DIB.
    img.fill(qRgb(9, 9, 9));
    const QImage before = img;
    canvas.SetCopyMode(cmSrcCopy);
    TKXDibInfoHeader bad = hdr;
    EXPECT_EQ(DrawDibDrawEmu(nullptr, &canvas, 0, 0, 4, 4, hdr, {}, px24, 15, 0, 0, 2, 2, 0), 0);
    EXPECT_EQ(DrawDibDrawEmu(nullptr, &canvas, 0, 0, 4, 4, hdr, {}, nullptr, 16, 0, 0, 2, 2, 0), 0);
    EXPECT_EQ(DrawDibDrawEmu(nullptr, &canvas, 0, 0, 4, 4, hdr, {}, px24, 16, 1, 0, 2, 2, 0), 0);
    EXPECT_EQ(DrawDibDrawEmu(nullptr, &canvas, 0, 0, 4, 4, hdr, {}, px24, 16, 0, -1, 2, 2, 0), 0);
    EXPECT_EQ(DrawDibDrawEmu(nullptr, &canvas, 0, 0, 0, 4, hdr, {}, px24, 16, 0, 0, 2, 2, 0), 0);
    EXPECT_EQ(DrawDibDrawEmu(nullptr, &canvas, 0, 0, 4, 4, hdr, {}, px24, 16, 0, 0, 0, 2, 0), 0);
    bad.biBitCount = 7;
    EXPECT_EQ(DrawDibDrawEmu(nullptr, &canvas, 0, 0, 4, 4, bad, {}, px24, 16, 0, 0, 2, 2, 0), 0);
    bad = hdr;
    bad.biCompression = 1;
    EXPECT_EQ(DrawDibDrawEmu(nullptr, &canvas, 0, 0, 4, 4, bad, {}, px24, 16, 0, 0, 2, 2, 0), 0);
    bad = hdr;
    bad.biWidth = INT32_MAX;
    bad.biHeight = INT32_MAX;
    EXPECT_EQ(DrawDibDrawEmu(nullptr, &canvas, 0, 0, 4, 4, bad, {}, px24, 16, 0, 0, 2, 2, 0), 0);
    bad.biHeight = INT32_MIN;
    EXPECT_EQ(DrawDib(&canvas, 0, 0, 4, 4, bad, {}, px24, 16, 0, 0, 2, 2), 0);
    EXPECT_EQ(DrawDib(nullptr, 0, 0, 4, 4, hdr, {}, px24, 16, 0, 0, 2, 2), 0);
    EXPECT_EQ(img, before);
}
