// The selection mask under hostile sizes, coordinates and partners: it refuses, clips
// or does nothing, and never reads or writes outside its rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"

namespace {

int CountSet(const TKXMask& m)
{
    int n = 0;
    for (int y = 0; y < m.GetHeight(); ++y)
        for (int x = 0; x < m.GetWidth(); ++x)
            n += m.GetPixel(x, y) != 0;
    return n;
}

}  // namespace

TEST(HostileMask, OversizedMasksAreRefused)
{
    struct Case {
        int w, h, bpp;
    };
    const Case cases[] = {
        {INT_MAX, INT_MAX, 8},  // 2^62 bytes
        {INT_MAX, 2, 8},        // a row over 2^31 - 1 bytes once aligned
        {1 << 30, 1 << 30, 1},  // 2^57 bytes
        {200000, 200000, 8},    // past the image limit
    };
    for (const Case& c : cases) {
        TKXMask m;
        m.AllocateBits(4, 4, 1);
        m.SetPixel(1, 1, 1);
        EXPECT_THROW(m.AllocateBits(c.w, c.h, c.bpp), EOutOfMemory) << c.w << " x " << c.h;
        EXPECT_EQ(m.GetBits(), nullptr);
        EXPECT_EQ(m.GetWidth(), 0);
        EXPECT_TRUE(m.IsEmpty());
        // A bare mask takes every call quietly.
        int dx = 5, dy = 5;
        m.SetPixel(0, 0, 1);
        m.Fill(255);
        m.SyncRect();
        m.SyncFull();
        m.DrawHorizontalLine(1, 0, 0, 10);
        m.DrawPolygon(1, {{0, 0}, {4, 0}, {4, 4}});
        m.TranslateBitmap(dx, dy, false);
        m.Negative(1);
        m.Resize(10, 10);
        EXPECT_EQ(m.GetPixel(0, 0), 0);
        EXPECT_EQ(m.GetScanLine(0), nullptr);
        // And is usable again.
        m.AllocateBits(3, 3, c.bpp);
        m.SetPixel(2, 2, 1);
        EXPECT_EQ(CountSet(m), 1);
    }
    TKXMask m;
    m.AllocateBits(10, 10, 8);
    EXPECT_THROW(m.Resize(INT_MAX, INT_MAX), EOutOfMemory);
    EXPECT_EQ(m.GetWidth(), 10);  // unchanged
}

TEST(HostileMask, HugePolygonsDrawNothingAndReturn)
{
    TKXMask m;
    m.AllocateBits(64, 64, 1);
    m.SetPixel(5, 6, 1);
    const int big = 1 << 30;
    const std::vector<std::vector<TPoint>> polys = {
        {{-big, -big}, {big, -big}, {big, big}, {-big, big}},
        {{0, -big}, {10, 0}, {0, 10}},
        {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}},
        {{0, 0}, {(1 << 24) + 1, 5}, {0, 10}},
    };
    for (const auto& p : polys) {
        m.DrawPolygon(1, p);
        EXPECT_EQ(CountSet(m), 1);
        EXPECT_EQ(m.X1, 5);
        EXPECT_EQ(m.Y2, 6);
    }
    // At the limit it still draws, clipped to the mask.
    const int lim = 1 << 24;
    m.DrawPolygon(1, {{-lim, -lim}, {lim, -lim}, {lim, lim}, {-lim, lim}});
    EXPECT_EQ(CountSet(m), 64 * 64);
    EXPECT_TRUE(m.Full);
}

TEST(HostileMask, RandomPolygonsStayInside)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> coord(-40, 80), count(0, 40), sep(0, 9);
    for (int depth : {1, 8}) {
        TKXMask m;
        m.AllocateBits(37, 29, depth);
        for (int round = 0; round < 300; ++round) {
            std::vector<TPoint> pts(static_cast<size_t>(count(rng)));
            for (TPoint& p : pts) {
                p = {coord(rng), coord(rng)};
                if (sep(rng) == 0)
                    p.X = TKXMask::PolygonSeparator;
            }
            m.DrawPolygon(round % 3 ? 255 : 0, pts);
            if (!m.IsEmpty()) {
                EXPECT_GE(m.X1, 0);
                EXPECT_GE(m.Y1, 0);
                EXPECT_LT(m.X2, 37);
                EXPECT_LT(m.Y2, 29);
            }
        }
        // The kept rectangle covers every set pixel.
        const int32_t x1 = m.X1, y1 = m.Y1, x2 = m.X2, y2 = m.Y2;
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 37; ++x)
                if (m.GetPixel(x, y)) {
                    EXPECT_TRUE(x >= x1 && x <= x2 && y >= y1 && y <= y2) << x << ", " << y;
                }
    }
}

TEST(HostileMask, ExtremeMovesAndCoordinates)
{
    const int extremes[] = {INT_MIN, INT_MIN + 1, -1000000, -1, 0, 1, 1000000, INT_MAX};
    for (int depth : {1, 8})
        for (bool clip : {false, true})
            for (int ex : extremes)
                for (int ey : extremes) {
                    TKXMask m;
                    m.AllocateBits(9, 7, depth);
                    m.DrawPolygon(255, {{1, 1}, {5, 1}, {5, 4}, {1, 4}});
                    int dx = ex, dy = ey;
                    m.TranslateBitmap(dx, dy, clip);
                    const int n = CountSet(m);
                    EXPECT_LE(n, 12);
                    if (!clip) {
                        EXPECT_EQ(n, 12);
                    }
                }
    TKXMask m;
    m.AllocateBits(9, 7, 8);
    for (int e : extremes) {
        m.SetPixel(e, e, 1);
        m.DrawHorizontalLine(7, e, e, INT_MAX);
        m.DrawHorizontalLine(7, INT_MIN, e, e);
        // Lines clamp onto the mask: one of the two reaches this corner of the clamps.
        EXPECT_EQ(m.GetPixel(std::clamp(e, 0, 8), std::clamp(e, 0, 6)), 7) << e;
        EXPECT_FALSE(m.IsPointInside(e, INT_MIN));
    }
    // A rectangle written by a caller far outside the mask is clipped by every walk.
    m.X1 = INT_MIN;
    m.Y1 = -5;
    m.X2 = INT_MAX;
    m.Y2 = INT_MAX;
    int dx = 3, dy = 3;
    m.TranslateBitmap(dx, dy, true);
    m.X1 = -100;
    m.Y1 = -100;
    m.X2 = 100;
    m.Y2 = 100;
    m.Negative(9);
    TKXBitmap a(9, 7, kx24RGB), b(9, 7, kx24RGB);
    m.X1 = -3;
    m.Y1 = -3;
    m.X2 = 50;
    m.Y2 = 50;
    m.CopyKXBitmap(&b, &a, true, false, true);
    m.CopyKXBitmap(&b, &a, false, true, true);
    SUCCEED();
}

TEST(HostileMask, CombineWithAlphaAnywhere)
{
    TKXBitmap alpha(6, 5, kx8g);
    for (int y = 0; y < 5; ++y)
        std::memset(alpha.GetScanLine(y), 0, 6);
    const int offsets[] = {INT_MIN, -7, -6, -5, -1, 0, 3, 8, 9, INT_MAX};
    for (int depth : {1, 8})
        for (int x : offsets)
            for (int y : offsets) {
                TKXMask m;
                m.AllocateBits(9, 8, depth);
                m.Fill(255);
                m.CombineWithAlpha(&alpha, x, y, true);
                // The overlap of the 6 x 5 image at (x, y) with the 9 x 8 mask is cleared.
                const int64_t ox = std::max<int64_t>(0, std::min<int64_t>(9, int64_t(x) + 6) - std::max(0, x));
                const int64_t oy = std::max<int64_t>(0, std::min<int64_t>(8, int64_t(y) + 5) - std::max(0, y));
                EXPECT_EQ(CountSet(m), 72 - ox * oy) << x << ", " << y;
            }
}

// Masks larger, smaller and shifted against their images: only pixels inside both are
// touched.
TEST(HostileMask, CopiesWithMasksOfAnotherSize)
{
    struct Case {
        int maskW, maskH, srcW, srcH, dstW, dstH;
        bool destAtOrigin, sourceAtOrigin;
    };
    const Case cases[] = {
        {40, 30, 5, 4, 6, 3, false, false}, {40, 30, 50, 60, 7, 7, true, false},
        {40, 30, 7, 7, 50, 60, false, true}, {3, 2, 50, 50, 50, 50, false, false},
        {40, 30, 1, 1, 1, 1, true, true},
    };
    for (int depth : {1, 8})
        for (const Case& c : cases)
            for (TKXPixelFormat f : {kx1g, kx8g, kx24RGB, kx48RGB}) {
                TKXMask m;
                m.AllocateBits(c.maskW, c.maskH, depth);
                m.Fill(200);
                m.SyncRect();
                m.X1 = 2;  // a rectangle that starts off the origin
                m.Y1 = 1;
                TKXBitmap src(c.srcW, c.srcH, f), dst(c.dstW, c.dstH, f);
                for (int y = 0; y < c.srcH; ++y)
                    std::memset(src.GetScanLine(y), 0xFF, static_cast<size_t>(src.GetRowLen()));
                for (int y = 0; y < c.dstH; ++y)
                    std::memset(dst.GetScanLine(y), 0, static_cast<size_t>(dst.GetRowLen()));
                m.CopyKXBitmap(&dst, &src, c.destAtOrigin, c.sourceAtOrigin, true);
                m.CopyKXBitmap(&dst, &dst, c.destAtOrigin, c.sourceAtOrigin, false);
                m.CopyKXBitmapAlpha(&src, &dst, c.sourceAtOrigin, c.destAtOrigin);

                TBitmap s, d;
                s.SetPixelFormat(f == kx1g ? pf1bit : pf24bit);
                d.SetPixelFormat(s.GetPixelFormat());
                s.SetSize(c.srcW, c.srcH);
                d.SetSize(c.dstW, c.dstH);
                m.CopyBitmap(&d, &s, c.destAtOrigin, c.sourceAtOrigin);
                m.CopyBitmap(&d, &d, c.destAtOrigin, c.sourceAtOrigin);
            }
    // Missing partners.
    TKXMask m;
    m.AllocateBits(4, 4, 1);
    m.Fill(255);
    m.SyncRect();
    TKXBitmap a(4, 4, kx24RGB);
    m.CopyKXBitmap(nullptr, &a, false, false, true);
    m.CopyKXBitmap(&a, nullptr, false, false, true);
    m.CopyKXBitmapAlpha(nullptr, &a, false, false);
    m.CopyBitmap(nullptr, nullptr, false, false);
    m.CombineWithAlpha(nullptr, 0, 0, true);
    TKXBitmap empty;
    m.CopyKXBitmap(&a, &empty, false, false, true);
    SUCCEED();
}

TEST(HostileMask, ViewDrawingWithExtremeGeometry)
{
    struct Case {
        int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
    };
    const Case cases[] = {
        {0, 0, 30, 30, INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {0, 0, 30, 30, INT_MAX, INT_MAX, 1, 1},
        {INT_MIN, INT_MIN, 30, 30, 0, 0, 20, 20},
        {INT_MAX, INT_MAX, 30, 30, 0, 0, 20, 20},
        {-5, -5, 100000, 100000, 0, 0, 1, 1},  // zoomed past 16384 times
        {0, 0, 1, 1, 0, 0, INT_MAX, INT_MAX},
        {0, 0, INT_MAX, INT_MAX, 0, 0, 20, 20},  // a cache too large to make
        {0, 0, 30, 30, -10, -10, 5, 5},
        {10, 10, 30, 30, 15, 15, 20, 20},
    };
    for (int depth : {1, 8}) {
        TKXMask m;
        m.AllocateBits(20, 20, depth);
        m.DrawPolygon(255, {{3, 3}, {17, 3}, {10, 17}});
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(25, 25);
        for (const Case& c : cases)
            for (int phase : {INT_MIN, 0, INT_MAX}) {
                m.DrawOuter(&b, c.xDst, c.yDst, c.dxDst, c.dyDst, c.xSrc, c.ySrc, c.dxSrc, c.dySrc);
                m.DrawOutline(&b, c.xDst, c.yDst, c.dxDst, c.dyDst, c.xSrc, c.ySrc, c.dxSrc, c.dySrc, phase,
                              clRed, clBlue);
            }
        // Other bitmap formats are left alone.
        TBitmap b8;
        b8.SetPixelFormat(pf8bit);
        b8.SetSize(20, 20);
        m.DrawOuter(&b8, 0, 0, 20, 20, 0, 0, 20, 20);
        m.DrawOutline(&b8, 0, 0, 20, 20, 0, 0, 20, 20, 0, clRed, clBlue);
        EXPECT_EQ(b8.ScanLine(10)[10], 0);
        m.DrawOuter(nullptr, 0, 0, 20, 20, 0, 0, 20, 20);
    }
}
