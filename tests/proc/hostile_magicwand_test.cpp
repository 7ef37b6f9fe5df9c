// Hostile inputs for the magic wand, the rectangle blur and the polygon copies.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "proc/gaussblur.h"
#include "proc/magicwand.h"
#include "proc/polycopy.h"

using namespace Kestrixproc;

namespace {

std::unique_ptr<TKXMask> NewMask(int w, int h)
{
    auto m = std::make_unique<TKXMask>();
    m->AllocateBits(w, h, 8);
    m->Fill(0);
    return m;
}

int Count(TKXMask* m)
{
    int n = 0;
    for (int y = 0; y < m->GetHeight(); ++y)
        for (int x = 0; x < m->GetWidth(); ++x)
            n += m->GetPixel(x, y) != 0;
    return n;
}

}  // namespace

TEST(HostileMagicWand, ExtremeTolerancesSeedsAndSizes)
{
    auto b = std::make_unique<TKXBitmap>(7, 5, kx24RGB);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 21; ++x)
            b->GetScanLine(y)[x] = uint8_t(x * 40 + y * 7);
    for (int tol : {INT_MIN, -1, 0, 255, 256, INT_MAX}) {
        auto m = NewMask(7, 5);
        _MakeMagicWandPointsEx(b.get(), 3, 2, true, tol, m.get(), 255);
        EXPECT_EQ(Count(m.get()) == 35, tol >= 255) << tol;
        auto g = NewMask(7, 5);
        _MakeMagicWandPointsEx2(b.get(), 3, 2, tol, g.get(), 255);
        EXPECT_GE(Count(g.get()), 1);
        int n = -1;
        TPoint* p = _MakeMagicWandPoints(b.get(), 3, 2, true, tol, n);
        ASSERT_NE(p, nullptr);
        EXPECT_GE(n, 4);
        delete[] p;
    }
    for (const TPoint s : {TPoint{7, 0}, TPoint{0, 5}, TPoint{INT_MIN, INT_MIN}, TPoint{INT_MAX, INT_MAX}}) {
        int n = 5;
        EXPECT_EQ(_MakeMagicWandPoints(b.get(), s.X, s.Y, false, 300, n), nullptr);
        EXPECT_EQ(n, 0);
        auto m = NewMask(7, 5);
        for (int mode = 0; mode < 3; ++mode)
            KXMagicWandSelect(b.get(), s.X, s.Y, TKXMagicWandMode(mode), true, 300, m.get(), 255);
        EXPECT_EQ(Count(m.get()), 0);
    }
    // 1 x 1 and empty images; a mask smaller than the image is never written past.
    TKXBitmap one(1, 1, kx24RGB), empty;
    auto small = NewMask(1, 1);
    int n = 0;
    TPoint* p = _MakeMagicWandPoints(&one, 0, 0, true, 0, n);
    ASSERT_EQ(n, 8);
    EXPECT_EQ(p[1].X, 1);
    delete[] p;
    EXPECT_EQ(_MakeMagicWandPoints(&empty, 0, 0, false, 0, n), nullptr);
    EXPECT_EQ(_MakeMagicWandPoints(nullptr, 0, 0, false, 0, n), nullptr);
    _MakeMagicWandPointsEx(&empty, 0, 0, true, 0, small.get(), 255);
    _MakeMagicWandPointsEx2(nullptr, 0, 0, 0, small.get(), 255);
    _MakeMagicWandPointsEx(&one, 0, 0, true, 0, nullptr, 255);
    EXPECT_EQ(Count(small.get()), 0);
    auto tiny = NewMask(2, 2);
    _MakeMagicWandPointsEx(b.get(), 3, 2, true, 255, tiny.get(), 255);
    _MakeMagicWandPointsEx2(b.get(), 3, 2, 255, tiny.get(), 255);
    EXPECT_EQ(Count(tiny.get()), 4);
}

TEST(HostileMagicWand, LongThinAreasAndCheckerboards)
{
    // A one-pixel serpentine: deep stacks, a long outline, equal to the mask when drawn.
    const int w = 61, h = 61;
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(b->GetScanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool on = y % 2 == 0 || (y % 4 == 1 ? x == w - 1 : x == 0);
            row[x] = on ? TRGB{1, 2, 3} : TRGB{200, 200, 200};
        }
    }
    auto m = NewMask(w, h), pm = NewMask(w, h);
    _MakeMagicWandPointsEx(b.get(), 0, 0, false, 0, m.get(), 255);
    EXPECT_EQ(Count(m.get()), 31 * 61 + 30);
    KXMagicWandSelect(b.get(), 0, 0, kxwInclusive, false, 0, pm.get(), 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(pm->GetPixel(x, y), m->GetPixel(x, y)) << x << ',' << y;
    // Checkerboard: every area is a single pixel.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<TRGB*>(b->GetScanLine(y))[x] = ((x + y) & 1) ? TRGB{0, 0, 0} : TRGB{255, 255, 255};
    auto c = NewMask(w, h);
    _MakeMagicWandPointsEx(b.get(), 30, 30, false, 10, c.get(), 255);
    EXPECT_EQ(Count(c.get()), 1);
}

TEST(HostileMagicWand, OversizedOutlineFallsBackToTheConnectedFill)
{
    // A ring: the polygon would fill the hole, the connected fill leaves it out.
    auto b = std::make_unique<TKXBitmap>(5, 5, kx24RGB);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            reinterpret_cast<TRGB*>(b->GetScanLine(y))[x] =
                (x == 2 && y == 2) ? TRGB{9, 9, 9} : TRGB{100, 100, 100};
    const int64_t old = KXMagicWandGridLimit;
    struct Case {
        int64_t limit;
        int hole;
    } cases[] = {{old, 255}, {(4 * 5 + 4) * (4 * 5 + 4), 255}, {(4 * 5 + 4) * (4 * 5 + 4) - 1, 0}, {0, 0}};
    for (const Case& c : cases) {
        KXMagicWandGridLimit = c.limit;
        auto m = NewMask(5, 5);
        KXMagicWandSelect(b.get(), 0, 0, kxwInclusive, false, 0, m.get(), 255);
        int n = -1;
        TPoint* p = _MakeMagicWandPoints(b.get(), 0, 0, false, 0, n);
        EXPECT_EQ(p != nullptr, c.hole != 0) << c.limit;
        delete[] p;
        EXPECT_EQ(m->GetPixel(2, 2), c.hole) << c.limit;
        EXPECT_EQ(Count(m.get()), 24 + (c.hole != 0)) << c.limit;
    }
    KXMagicWandGridLimit = old;
}

TEST(HostileGaussBlur, BadRadiiAndRectangles)
{
    auto b = std::make_unique<TKXBitmap>(9, 6, kx8g);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            b->GetScanLine(y)[x] = uint8_t(x * 31 + y * 17);
    std::vector<uint8_t> before;
    for (int y = 0; y < 6; ++y)
        before.insert(before.end(), b->GetScanLine(y), b->GetScanLine(y) + 9);
    const double bad[] = {std::nan(""), INFINITY, -INFINITY, 0.0, -0.0, -1e300,
                          -std::numeric_limits<double>::denorm_min()};
    for (double r : bad) {
        _KXGBlurRect8(b.get(), 0, 0, 8, 5, r);
        std::vector<uint8_t> now;
        for (int y = 0; y < 6; ++y)
            now.insert(now.end(), b->GetScanLine(y), b->GetScanLine(y) + 9);
        EXPECT_EQ(now, before) << r;
    }
    // Huge and tiny positive radii, rectangles far outside or reversed: clamped, no fault.
    const int rects[][4] = {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {-5, -5, 3, 3}, {8, 5, 100, 100},
                            {20, 20, 30, 30},                    {5, 5, 1, 1},   {0, 0, 0, 0}};
    for (double r : {1e300, 1e-300, std::numeric_limits<double>::denorm_min(), 50.0})
        for (const auto& q : rects)
            _KXGBlurRect8(b.get(), q[0], q[1], q[2], q[3], r);
    TKXBitmap empty;
    _KXGBlurRect8(&empty, 0, 0, 10, 10, 2.0);
    _KXGBlurRect8(nullptr, 0, 0, 10, 10, 2.0);
    TKXBitmap one(1, 1, kx8g);
    one.GetScanLine(0)[0] = 77;
    _KXGBlurRect8(&one, 0, 0, 0, 0, 3.0);
    EXPECT_EQ(one.GetScanLine(0)[0], 77);
}

TEST(HostilePolyCopy, SeparatorsAndHugeCoordinates)
{
    TBitmap src, dst;
    src.SetPixelFormat(pf24bit);
    src.SetSize(20, 20);
    dst.SetPixelFormat(pf24bit);
    dst.SetSize(20, 20);
    const int32_t S = TKXMask::PolygonSeparator;
    const std::vector<std::vector<TPoint>> lists = {
        {{S, 0}, {S, 0}, {S, 0}},
        {{0, 0}, {S, 0}, {5, 5}, {S, 0}, {9, 9}, {S, 0}},
        {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}},
        {{-2000000000, 5}, {2000000000, 6}, {3, 2000000000}},
        {{0, 0}, {19, 0}, {S, 7}, {0, 19}},
    };
    for (const auto& l : lists) {
        for (const TPoint at : {TPoint{0, 0}, TPoint{INT_MAX, INT_MAX}, TPoint{INT_MIN, -5}}) {
            _CopyPolygonToPoint(&src, l.data(), int(l.size()), &dst, at);
            _CopyPointToPolygon(&src, l.data(), int(l.size()), &dst, at);
        }
        EXPECT_EQ(dst.GetWidth(), 20);
        EXPECT_EQ(dst.GetHeight(), 20);
    }
    const TPoint one[] = {{1, 1}, {2, 2}, {3, 1}};
    _CopyPolygonToPoint(nullptr, one, 3, &dst, {0, 0});
    _CopyPolygonToPoint(&src, nullptr, 3, &dst, {0, 0});
    _CopyPointToPolygon(&src, one, -4, &dst, {0, 0});
    _CopyPointToPolygon(&src, one, 3, nullptr, {0, 0});
    // Positive but huge growth: refused by the bitmap with its own exception, unchanged.
    const TPoint far[] = {{0, 0}, {2000000000, 0}, {2000000000, 2000000000}};
    EXPECT_THROW(_CopyPointToPolygon(&src, far, 3, &dst, {0, 0}), EOutOfMemory);
    EXPECT_EQ(dst.GetWidth(), 20);
}
