// Polygon geometry of the vector view: measures, point reduction, straightening of
// magic-wand staircases (checked by brute force), rotation of objects and image objects
// cut out of the selection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "view/kestrixvect.h"

namespace {

struct GeoView {
    TKestrixVect View;
    GeoView(int W = 200, int H = 100)
    {
        View.SetBounds(0, 0, W, H);
        View.GetKXBitmap()->Allocate(W, H, kx24RGB);
        View.GetKXBitmap()->Fill(0);
        View.Update();
    }
    int Polyline(const std::vector<TPoint>& P)
    {
        const int h = View.AddNewObject();
        View.GetObj(h)->Kind = kxkPOLYLINE;
        View.SetObjPolylinePoints(h, P);
        return h;
    }
    std::vector<TPoint> Points(int h)
    {
        std::vector<TPoint> r;
        for (int i = 0; i < View.GetObjPolylinePointsCount(h); ++i)
            r.push_back(View.GetObjPolylinePoints(h, i));
        return r;
    }
};

double SegDist(double px, double py, TPoint a, TPoint b)
{
    const double dx = b.X - a.X, dy = b.Y - a.Y, l2 = dx * dx + dy * dy;
    double t = l2 == 0 ? 0 : ((px - a.X) * dx + (py - a.Y) * dy) / l2;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (a.X + t * dx), py - (a.Y + t * dy));
}

// Brute force: the segments cross, or the nearest end point.
double SegSegDist(TPoint A, TPoint B, TPoint C, TPoint D)
{
    auto cross = [](TPoint o, TPoint a, TPoint b) {
        return double(a.X - o.X) * (b.Y - o.Y) - double(a.Y - o.Y) * (b.X - o.X);
    };
    const double d1 = cross(C, D, A), d2 = cross(C, D, B), d3 = cross(A, B, C), d4 = cross(A, B, D);
    if (d1 * d2 < 0 && d3 * d4 < 0)
        return 0;
    return std::min({SegDist(A.X, A.Y, C, D), SegDist(B.X, B.Y, C, D), SegDist(C.X, C.Y, A, B), SegDist(D.X, D.Y, A, B)});
}

}  // namespace

TEST(VectGeometry, SquareMeasuresAndCentroid)
{
    GeoView g;
    const int h = g.Polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    EXPECT_DOUBLE_EQ(g.View.GetPolylineArea(h), 100);
    EXPECT_DOUBLE_EQ(g.View.GetPolylineLen(h), 30);
    EXPECT_EQ(g.View.GetPolylineCentroid(h), (TPoint{5, 5}));
    const int line = g.View.AddNewObject();
    g.View.SetObjKind(line, kxkLINE);
    EXPECT_EQ(g.View.GetPolylineArea(line), 0);
    EXPECT_EQ(g.View.GetPolylineLen(line), 0);
}

TEST(VectGeometry, SimplifyPolygonKeepsPointsOnTheCircle)
{
    GeoView g;
    std::vector<TPoint> circle;
    for (int i = 0; i < 100; ++i)
        circle.push_back({static_cast<int>(std::lround(100 + 40 * std::cos(i * 2 * std::numbers::pi / 100))),
                          static_cast<int>(std::lround(50 + 40 * std::sin(i * 2 * std::numbers::pi / 100)))});
    for (int maxPoints : {0, 2, 50}) {
        const int h = g.Polyline(circle);
        g.View.SimplifyPolygon(h, maxPoints);
        const std::vector<TPoint> p = g.Points(h);
        EXPECT_LE(static_cast<int>(p.size()), std::max(maxPoints, 2)) << maxPoints;
        EXPECT_GE(p.size(), 2u);
        for (const TPoint& q : p) {
            EXPECT_NEAR(std::hypot(q.X - 100, q.Y - 50), 40, 0.5 + 0.75) << maxPoints;
        }
        if (maxPoints == 50) {
            EXPECT_GT(p.size(), 10u);
        }
    }
}

TEST(VectGeometry, JaggedEdgesBecomeStraightWithinHalfAPixel)
{
    {
        GeoView g;
        // The pixel-border outline of a square, every unit step a point.
        std::vector<TPoint> sq;
        for (int x = 10; x < 20; ++x)
            sq.push_back({x, 10});
        for (int y = 10; y < 20; ++y)
            sq.push_back({20, y});
        for (int x = 20; x > 10; --x)
            sq.push_back({x, 20});
        for (int y = 20; y > 10; --y)
            sq.push_back({10, y});
        const int h = g.Polyline(sq);
        ASSERT_TRUE(g.View.RemovePolygonJaggedEdges(h));
        std::vector<TPoint> p = g.Points(h);
        if (p.size() > 1 && p.front() == p.back())
            p.pop_back();
        EXPECT_EQ(p, (std::vector<TPoint>{{10, 10}, {20, 10}, {20, 20}, {10, 20}}));
        const int two = g.Polyline({{1, 1}, {5, 5}});
        EXPECT_FALSE(g.View.RemovePolygonJaggedEdges(two));
        EXPECT_EQ(g.View.GetObjPolylinePointsCount(two), 2);
    }
    // Seeded blobs traced by the magic wand: every step of the staircase stays within half
    // a pixel of the straightened outline.
    std::mt19937 rng(77);
    for (int blob = 0; blob < 12; ++blob) {
        GeoView g(80, 60);
        TKXBitmap* img = g.View.GetKXBitmap();
        const double cx = 40, cy = 30, rx = 8 + rng() % 20, ry = 6 + rng() % 15, tilt = (rng() % 100) / 30.0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x) {
                const double u = (x - cx) * std::cos(tilt) + (y - cy) * std::sin(tilt);
                const double v = -(x - cx) * std::sin(tilt) + (y - cy) * std::cos(tilt);
                if (u * u / (rx * rx) + v * v / (ry * ry) <= 1)
                    std::memset(img->GetScanLine(y) + x * 3, 255, 3);
            }
        const int h = g.View.CreatePolygonFromEdge(40, 30, false, 0);
        ASSERT_GE(h, 0) << blob;
        std::vector<TPoint> stairs = g.Points(h);
        ASSERT_EQ(stairs.front(), stairs.back());
        ASSERT_TRUE(g.View.RemovePolygonJaggedEdges(h)) << blob;
        const std::vector<TPoint> out = g.Points(h);
        EXPECT_LT(out.size(), stairs.size());
        // Every unit step of the staircase, against every output segment.
        for (size_t i = 0; i + 1 < stairs.size(); ++i) {
            const TPoint a = stairs[i], b = stairs[i + 1];
            const int n = std::max(std::abs(b.X - a.X), std::abs(b.Y - a.Y));
            const int sx = (b.X > a.X) - (b.X < a.X), sy = (b.Y > a.Y) - (b.Y < a.Y);
            for (int k = 0; k < n; ++k) {
                const TPoint p{a.X + sx * k, a.Y + sy * k}, q{a.X + sx * (k + 1), a.Y + sy * (k + 1)};
                double best = 1e9;
                for (size_t j = 0; j + 1 < out.size(); ++j)
                    best = std::min(best, SegSegDist(p, q, out[j], out[j + 1]));
                ASSERT_LE(best, 0.5 + 1e-9) << blob << " step " << p.X << "," << p.Y;
            }
        }
    }
}

TEST(VectGeometry, RotationOfObjects)
{
    GeoView g(200, 100);
    const int line = g.View.AddNewObject();
    g.View.SetObjKind(line, kxkLINE);
    g.View.SetObjRect(line, TRect{10, 20, 190, 20});
    g.View.RotateAllObjects(90, kxrImage);
    EXPECT_EQ(g.View.GetObjRect(line), (TRect{20, 190, 20, 10}));
    // Non-finite angles do nothing.
    g.View.RotateObject(line, std::numeric_limits<double>::quiet_NaN(), kxrObject);
    g.View.RotateAllObjects(HUGE_VAL, kxrImage);
    EXPECT_EQ(g.View.GetObjRect(line), (TRect{20, 190, 20, 10}));
    // Other angles about the image's centre: 45 degrees turns (100, 50) + (10, 0) up.
    const int l2 = g.View.AddNewObject();
    g.View.SetObjKind(l2, kxkLINE);
    g.View.SetObjRect(l2, TRect{100, 50, 110, 50});
    g.View.RotateObject(l2, 45, kxrImage);
    EXPECT_EQ(g.View.GetObjRect(l2), (TRect{100, 50, 107, 43}));
    // A text's escapement follows in tenths of a degree.
    const int t = g.View.AddNewObject();
    g.View.SetObjKind(t, kxkTEXT);
    TKXVObject* to = g.View.GetObj(t);
    to->Font.emplace();
    to->Font->lfEscapement = 100;
    g.View.RotateObject(t, 30.5, kxrObject);
    EXPECT_EQ(to->Font->lfEscapement, 405);
}

TEST(VectGeometry, RotatingASharedImageObjectLeavesTheOtherAlone)
{
    GeoView g(100, 100);
    TKXBitmap img(20, 10, kx24RGB);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 60; ++x)
            img.GetScanLine(y)[x] = static_cast<uint8_t>(x * 4 + y);
    const int a = g.View.AddNewObject();
    g.View.SetObjKind(a, kxkBITMAP);
    g.View.SetObjBitmap(a, &img);
    const int b = g.View.AddNewObject();
    g.View.SetObjKind(b, kxkBITMAP);
    g.View.SetObjBitmap(b, &img);
    ASSERT_EQ(g.View.GetObj(a)->BitmapIndex, g.View.GetObj(b)->BitmapIndex);
    g.View.RotateObject(a, 90, kxrObject);
    ASSERT_NE(g.View.GetObj(a)->BitmapIndex, g.View.GetObj(b)->BitmapIndex);
    TKXBitmap* rb = g.View.GetBitmap(g.View.GetObj(b)->BitmapIndex);
    TKXBitmap* ra = g.View.GetBitmap(g.View.GetObj(a)->BitmapIndex);
    ASSERT_EQ(rb->GetWidth(), 20);
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(std::memcmp(rb->GetScanLine(y), img.GetScanLine(y), 60), 0);
    EXPECT_EQ(ra->GetWidth(), 10);
    EXPECT_EQ(ra->GetHeight(), 20);
}

TEST(VectGeometry, ImageFromSelectionFeathersAndSmooths)
{
    auto alphaOf = [](int Feather, bool Smooth) {
        GeoView g(60, 40);
        g.View.Select(10, 5, 50, 35, kxspReplace);
        g.View.EndSelect();
        const int h = g.View.CreateImageFromSelectedArea(Feather, Smooth);
        std::vector<int> r;
        if (h < 0)
            return r;
        TKXBitmap* img = g.View.GetBitmap(g.View.GetObj(h)->BitmapIndex);
        TKXBitmap* a = img->GetAlphaChannel();
        for (int y = 0; y < a->GetHeight(); ++y)
            for (int x = 0; x < a->GetWidth(); ++x)
                r.push_back(a->GetScanLine(y)[x]);
        return r;
    };
    const std::vector<int> none = alphaOf(0, false), f256 = alphaOf(256, false), f300 = alphaOf(300, false);
    ASSERT_FALSE(none.empty());
    EXPECT_EQ(f300, f256);
    EXPECT_NE(f256, none);
    // A step of 1 from every edge: the first pixel 1, the second 2.
    EXPECT_EQ(f256[0], 1);
    const std::vector<int> smooth = alphaOf(0, true);
    EXPECT_EQ(smooth.size(), none.size());
    // The corner has two neighbours outside the image: (0 + 0 + 255 + 255) / 4.
    EXPECT_EQ(smooth[0], 127);
}
