// The selection mask: pixels and flags, polygon fill, moving, combining, the shading and
// outline on a view, and copies through it, for both depths.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/bitmap.h"

namespace {

struct Rect {
    int x1, y1, x2, y2;
    bool operator==(const Rect&) const = default;
};

Rect RectOf(const TKXMask& m) { return {m.X1, m.Y1, m.X2, m.Y2}; }

std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "(" << r.x1 << ", " << r.y1 << ", " << r.x2 << ", " << r.y2 << ")";
}

// The set pixels as (x, y) pairs.
std::set<std::pair<int, int>> SetPixels(const TKXMask& m)
{
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < m.GetHeight(); ++y)
        for (int x = 0; x < m.GetWidth(); ++x)
            if (m.GetPixel(x, y))
                s.insert({x, y});
    return s;
}

std::set<std::pair<int, int>> Box(int x1, int y1, int x2, int y2)
{
    std::set<std::pair<int, int>> s;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            s.insert({x, y});
    return s;
}

std::vector<TPoint> Square(int x, int y, int size)
{
    return {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
}

// A 1-bit or 8-bit mask with box (x1, y1)-(x2, y2) set to Value and its rectangle synced.
void SelectBox(TKXMask& m, int x1, int y1, int x2, int y2, int Value = 255)
{
    for (int y = y1; y <= y2; ++y)
        m.DrawHorizontalLine(Value, x1, y, x2);
    m.SyncRect();
}

TBitmap* NewBitmap24(TBitmap& b, int w, int h, uint8_t fill)
{
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        std::memset(b.ScanLine(y), fill, static_cast<size_t>(w) * 3);
    return &b;
}

TRGB Px(TBitmap& b, int x, int y)
{
    const uint8_t* p = b.ScanLine(y) + x * 3;
    return TRGB{p[0], p[1], p[2]};
}

}  // namespace

class MaskDepth : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Depths, MaskDepth, ::testing::Values(1, 8),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

TEST(Mask, NewAndAllocated)
{
    TKXMask m;
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.GetBits(), nullptr);
    EXPECT_EQ(m.GetBitsPerPixel(), 0);
    EXPECT_FALSE(m.Full);

    struct Case {
        int w, h, bpp, rowLen;
    };
    for (const Case c : {Case{20, 10, 1, 4}, Case{33, 2, 1, 8}, Case{5, 3, 8, 8}, Case{8, 1, 8, 8}}) {
        m.AllocateBits(c.w, c.h, c.bpp);
        EXPECT_EQ(m.GetWidth(), c.w);
        EXPECT_EQ(m.GetHeight(), c.h);
        EXPECT_EQ(m.GetBitsPerPixel(), c.bpp);
        EXPECT_EQ(m.GetRowLen(), c.rowLen);
        EXPECT_TRUE(m.IsEmpty());
        EXPECT_TRUE(SetPixels(m).empty());
        // Row 0 is the top row, stored last.
        EXPECT_EQ(m.GetScanLine(0), m.GetBits() + (c.h - 1) * c.rowLen);
        EXPECT_EQ(m.GetScanLine(c.h), nullptr);
    }
    for (const Case c : {Case{0, 5, 1, 0}, Case{5, -1, 8, 0}, Case{5, 5, 4, 0}}) {
        m.AllocateBits(c.w, c.h, c.bpp);
        EXPECT_EQ(m.GetBits(), nullptr);
        EXPECT_EQ(m.GetWidth(), 0);
    }
    m.FreeBits();
    EXPECT_EQ(m.GetBitsPerPixel(), 0);
}

TEST_P(MaskDepth, SetPixelGrowsTheRectangle)
{
    TKXMask m;
    m.AllocateBits(10, 8, GetParam());
    m.SetPixel(3, 4, 1);
    EXPECT_EQ(RectOf(m), (Rect{3, 4, 3, 4}));
    EXPECT_EQ(m.GetPixel(3, 4), 1);
    EXPECT_TRUE(m.IsPointInside(3, 4));
    m.SetPixel(7, 2, 200);
    EXPECT_EQ(RectOf(m), (Rect{3, 2, 7, 4}));
    EXPECT_EQ(m.GetPixel(7, 2), GetParam() == 1 ? 1 : 200);
    // Outside: ignored, and read as 0.
    for (auto [x, y] : {std::pair{-1, 0}, {10, 0}, {0, -1}, {0, 8}}) {
        m.SetPixel(x, y, 1);
        EXPECT_EQ(m.GetPixel(x, y), 0);
    }
    EXPECT_EQ(RectOf(m), (Rect{3, 2, 7, 4}));
    // Clearing keeps the rectangle; SyncRect shrinks it.
    m.SetPixel(7, 2, 0);
    EXPECT_EQ(RectOf(m), (Rect{3, 2, 7, 4}));
    m.SyncRect();
    EXPECT_EQ(RectOf(m), (Rect{3, 4, 3, 4}));
}

TEST_P(MaskDepth, FullFlag)
{
    TKXMask m;
    m.AllocateBits(13, 3, GetParam());  // 13 bits: the last byte is partly padding
    m.Fill(255);
    EXPECT_TRUE(m.Full);
    m.SetPixel(12, 2, 0);
    EXPECT_FALSE(m.Full);
    m.SetPixel(12, 2, 255);
    m.SyncFull();
    EXPECT_TRUE(m.Full);
    m.SetPixel(12, 2, GetParam() == 1 ? 1 : 254);
    m.SyncFull();
    EXPECT_EQ(m.Full, GetParam() == 1);
    m.Empty();
    EXPECT_FALSE(m.Full);
    EXPECT_TRUE(m.IsEmpty());

    // Pixels drawn one by one make it full; padding bits play no part.
    SelectBox(m, 0, 0, 12, 2);
    m.SyncFull();
    EXPECT_TRUE(m.Full);
    EXPECT_EQ(RectOf(m), (Rect{0, 0, 12, 2}));
}

TEST(Mask, SyncRectLooksOnlyAtPixels)
{
    // Fill sets the padding bits too; clearing every pixel must still read as empty.
    TKXMask m;
    m.AllocateBits(13, 4, 1);
    m.Fill(255);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 13; ++x)
            m.SetPixel(x, y, 0);
    m.SyncRect();
    EXPECT_TRUE(m.IsEmpty());
    struct Case {
        int x, y;
    };
    for (const Case c : {Case{0, 0}, Case{12, 3}, Case{8, 1}, Case{7, 2}}) {
        m.Empty();
        m.SetPixel(c.x, c.y, 1);
        m.SyncRect();
        EXPECT_EQ(RectOf(m), (Rect{c.x, c.y, c.x, c.y}));
    }
}

TEST_P(MaskDepth, HorizontalLineClamps)
{
    TKXMask m;
    m.AllocateBits(12, 5, GetParam());
    m.DrawHorizontalLine(200, -5, 2, 100);
    EXPECT_EQ(SetPixels(m), Box(0, 2, 11, 2));
    EXPECT_EQ(m.GetPixel(5, 2), GetParam() == 1 ? 1 : 200);
    EXPECT_TRUE(m.IsEmpty()) << "the rectangle is the caller's business";
    // Rows outside go onto the edge rows.
    m.Empty();
    m.DrawHorizontalLine(1, 3, -7, 4);
    m.DrawHorizontalLine(1, 3, 70, 4);
    EXPECT_EQ(SetPixels(m), (std::set<std::pair<int, int>>{{3, 0}, {4, 0}, {3, 4}, {4, 4}}));
    m.Empty();
    m.DrawHorizontalLine(1, 8, 1, 3);
    EXPECT_TRUE(SetPixels(m).empty());
    m.Fill(255);
    m.DrawHorizontalLine(0, 0, 0, 3);
    EXPECT_EQ(m.Full, GetParam() == 1);
}

TEST_P(MaskDepth, PolygonSquaresAndSeparators)
{
    TKXMask m;
    m.AllocateBits(40, 30, GetParam());
    m.DrawPolygon(255, Square(0, 0, 10));
    EXPECT_EQ(SetPixels(m), Box(0, 0, 9, 9));
    EXPECT_EQ(RectOf(m), (Rect{0, 0, 9, 9}));

    m.Empty();
    std::vector<TPoint> two = Square(2, 3, 5);
    two.push_back({TKXMask::PolygonSeparator, 0});
    for (const TPoint& p : Square(20, 10, 8))
        two.push_back(p);
    m.DrawPolygon(255, two);
    auto want = Box(2, 3, 6, 7);
    want.merge(Box(20, 10, 27, 17));
    EXPECT_EQ(SetPixels(m), want);
    EXPECT_EQ(RectOf(m), (Rect{2, 3, 27, 17}));

    // Value 0 cuts a hole into an 8-bit mask; 1-bit spans always set. The rectangle stays.
    m.DrawPolygon(0, Square(21, 11, 2));
    EXPECT_EQ(m.GetPixel(21, 11), GetParam() == 1 ? 1 : 0);
    EXPECT_EQ(m.GetPixel(23, 13), GetParam() == 1 ? 1 : 255);
    EXPECT_EQ(RectOf(m), (Rect{2, 3, 27, 17}));
}

TEST(Mask, PolygonShapes)
{
    TKXMask m;
    m.AllocateBits(30, 30, 1);
    // A U: the notch between the arms stays clear.
    m.DrawPolygon(1, {{0, 0}, {4, 0}, {4, 6}, {8, 6}, {8, 0}, {12, 0}, {12, 10}, {0, 10}});
    auto want = Box(0, 0, 3, 5);
    want.merge(Box(8, 0, 11, 5));
    want.merge(Box(0, 6, 11, 9));
    EXPECT_EQ(SetPixels(m), want);

    // A right triangle with an exact 45-degree side: row y holds columns 0..y-1 of y.
    m.Empty();
    m.DrawPolygon(1, {{0, 0}, {10, 10}, {0, 10}});
    std::set<std::pair<int, int>> tri;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < y; ++x)
            tri.insert({x, y});
    EXPECT_EQ(SetPixels(m), tri);
}

// Rows above the mask only move the edges on: row 0 holds the polygon's own row 0.
TEST_P(MaskDepth, PolygonCrossingTheTopSelectsNothingOutside)
{
    TKXMask m;
    m.AllocateBits(40, 20, GetParam());
    // The right side runs from (30, -20) to (10, 0) and on to (0, 10): x = 10 - y.
    m.DrawPolygon(255, {{0, -20}, {30, -20}, {0, 10}});
    std::set<std::pair<int, int>> want;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10 - y; ++x)
            want.insert({x, y});
    EXPECT_EQ(SetPixels(m), want);
    EXPECT_EQ(RectOf(m), (Rect{0, 0, 29, 9}));  // from the points, clamped

    // The same through the bottom edge.
    m.Empty();
    m.DrawPolygon(255, Square(5, 15, 10));
    EXPECT_EQ(SetPixels(m), Box(5, 15, 14, 19));
}

TEST_P(MaskDepth, PolygonWithoutSpanKeepsTheRectangle)
{
    TKXMask m;
    m.AllocateBits(20, 20, GetParam());
    m.SetPixel(3, 4, 1);
    const std::vector<std::vector<TPoint>> nothing = {
        {{2, 5}, {9, 5}, {15, 5}},            // flat
        {{2, 2}, {8, 8}},                     // a line
        {{6, 6}},                             // a point
        {{4, 4}, {4, 4}, {4, 4}},             // all the same
        {{-30, 2}, {-20, 2}, {-20, 9}, {-30, 9}},  // left of the mask
        {{2, 30}, {9, 30}, {9, 40}},          // below it
        {{2, -9}, {9, -9}, {9, -3}},          // above it
    };
    for (const auto& poly : nothing) {
        m.DrawPolygon(255, poly);
        EXPECT_EQ(RectOf(m), (Rect{3, 4, 3, 4})) << poly.size() << " points from (" << poly[0].X << ", "
                                                 << poly[0].Y << ")";
        EXPECT_EQ(SetPixels(m).size(), 1u);
    }
    // On a new mask the rectangle stays empty.
    TKXMask e;
    e.AllocateBits(20, 20, GetParam());
    e.DrawPolygon(1, nothing[0]);
    EXPECT_TRUE(e.IsEmpty());
}

TEST_P(MaskDepth, TranslateWithoutClipLimitsTheMove)
{
    struct Case {
        int dx, dy, wantDx, wantDy;
    };
    // Selection (2, 3)-(5, 6) in 20 x 12.
    const Case cases[] = {{-5, 0, -2, 0}, {0, -9, 0, -3}, {30, 30, 14, 5}, {4, 1, 4, 1}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        TKXMask m;
        m.AllocateBits(20, 12, GetParam());
        SelectBox(m, 2, 3, 5, 6, 255);
        int dx = c.dx, dy = c.dy;
        m.TranslateBitmap(dx, dy, false);
        EXPECT_EQ(dx, c.wantDx);
        EXPECT_EQ(dy, c.wantDy);
        EXPECT_EQ(SetPixels(m), Box(2 + dx, 3 + dy, 5 + dx, 6 + dy)) << c.dx << ", " << c.dy;
        EXPECT_EQ(RectOf(m), (Rect{2 + dx, 3 + dy, 5 + dx, 6 + dy}));
    }
}

TEST_P(MaskDepth, TranslateWithClipCutsTheSelection)
{
    struct Case {
        int dx, dy;
        Rect want;  // x2 < x1 for nothing left
    };
    // Selection (2, 3)-(9, 10) in 20 x 12; the pixels cut away are gone, not left behind.
    const Case cases[] = {
        {-4, 0, {0, 3, 5, 10}},  {15, 0, {17, 3, 19, 10}}, {0, 3, {2, 6, 9, 11}}, {0, 8, {2, 11, 9, 11}},
        {0, -5, {2, 0, 9, 5}},   {-5, -5, {0, 0, 4, 5}},   {40, 0, {1, 1, 0, 0}},
        {0, -20, {1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        TKXMask m;
        m.AllocateBits(20, 12, GetParam());
        SelectBox(m, 2, 3, 9, 10);
        int dx = c.dx, dy = c.dy;
        m.TranslateBitmap(dx, dy, true);
        EXPECT_EQ(dx, c.dx);
        EXPECT_EQ(dy, c.dy);
        if (c.want.x2 < c.want.x1) {
            EXPECT_TRUE(SetPixels(m).empty()) << c.dx << ", " << c.dy;
            EXPECT_TRUE(m.IsEmpty());
        } else {
            EXPECT_EQ(SetPixels(m), Box(c.want.x1, c.want.y1, c.want.x2, c.want.y2)) << c.dx << ", " << c.dy;
            EXPECT_EQ(RectOf(m), c.want);
        }
    }
}

TEST(Mask, TranslateMovesUnevenBits)
{
    // A pattern that is not a box, moved by amounts that are not byte multiples.
    TKXMask m;
    m.AllocateBits(50, 8, 1);
    const std::set<std::pair<int, int>> shape = {{3, 1}, {5, 1}, {11, 1}, {4, 2}, {12, 3}, {20, 3}, {3, 4}};
    for (auto [x, y] : shape)
        m.SetPixel(x, y, 1);
    int dx = 13, dy = 2;
    m.TranslateBitmap(dx, dy, false);
    std::set<std::pair<int, int>> want;
    for (auto [x, y] : shape)
        want.insert({x + 13, y + 2});
    EXPECT_EQ(SetPixels(m), want);
    EXPECT_EQ(RectOf(m), (Rect{16, 3, 33, 6}));
}

TEST_P(MaskDepth, NegativeSwapsSelection)
{
    TKXMask m;
    m.AllocateBits(11, 7, GetParam());
    m.Negative(255);  // empty: nothing
    EXPECT_TRUE(SetPixels(m).empty());
    m.SetPixel(4, 5, 1);
    m.Negative(GetParam() == 1 ? 1 : 77);
    auto want = Box(0, 0, 10, 6);
    want.erase({4, 5});
    EXPECT_EQ(SetPixels(m), want);
    EXPECT_EQ(m.GetPixel(0, 0), GetParam() == 1 ? 1 : 77);
    EXPECT_EQ(RectOf(m), (Rect{0, 0, 10, 6}));
    EXPECT_FALSE(m.Full);
}

TEST_P(MaskDepth, CombineWithAlpha)
{
    TKXMask m;
    m.AllocateBits(10, 8, GetParam());
    const uint8_t on = GetParam() == 1 ? 255 : 200;  // every bit, or degree 200
    m.Fill(on);
    m.SyncRect();
    TKXBitmap zero(10, 8, kx8g);
    for (int y = 0; y < 8; ++y)
        std::memset(zero.GetScanLine(y), 0, 10);
    m.CombineWithAlpha(&zero, 0, 0, true);
    EXPECT_TRUE(SetPixels(m).empty());
    EXPECT_TRUE(m.IsEmpty());

    // A 3 x 2 image at (6, 5), hanging over the right edge, and one at negative x.
    m.Fill(on);
    m.SyncRect();
    TKXBitmap a(5, 2, kx8g);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            a.SetPixels_kx8(x, y, static_cast<uint8_t>(x == 1 ? 0 : 100));
    m.CombineWithAlpha(&a, 6, 5, false);
    m.CombineWithAlpha(&a, -1, 0, true);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            int want = GetParam() == 1 ? 1 : 200;
            const bool underA = x >= 6 && y >= 5 && y <= 6, underB = x <= 3 && y <= 1;
            if ((underA && x == 7) || (underB && x == 0))
                want = 0;
            else if ((underA || underB) && GetParam() == 8)
                want = 100;
            EXPECT_EQ(m.GetPixel(x, y), want) << x << ", " << y;
        }
    EXPECT_FALSE(m.Full);

    // Only 8-bit images count.
    TKXBitmap rgb(10, 8, kx24RGB);
    m.Fill(255);
    m.CombineWithAlpha(&rgb, 0, 0, true);
    EXPECT_EQ(SetPixels(m).size(), 80u);
}

TEST_P(MaskDepth, ResizeAndAssign)
{
    TKXMask m;
    m.AllocateBits(20, 10, GetParam());
    SelectBox(m, 2, 1, 17, 8, 130);
    m.Resize(12, 14);
    EXPECT_EQ(m.GetWidth(), 12);
    EXPECT_EQ(m.GetHeight(), 14);
    EXPECT_EQ(SetPixels(m), Box(2, 1, 11, 8));
    EXPECT_EQ(RectOf(m), (Rect{2, 1, 11, 8}));
    EXPECT_EQ(m.GetPixel(2, 1), GetParam() == 1 ? 1 : 130);

    TKXMask c;
    c.Assign(nullptr);
    EXPECT_EQ(c.GetBits(), nullptr);
    c.Assign(&m);
    EXPECT_EQ(c.GetWidth(), 12);
    EXPECT_EQ(c.GetBitsPerPixel(), GetParam());
    EXPECT_EQ(SetPixels(c), SetPixels(m));
    EXPECT_EQ(RectOf(c), RectOf(m));
    EXPECT_NE(c.GetBits(), m.GetBits());
}

// ---- view drawing ----

TEST_P(MaskDepth, OuterShadesEverySecondPixelOutside)
{
    struct Case {
        const char* name;
        int maskSize, sel;  // selection (0, 0)-(sel - 1, sel - 1)
        int xDst, yDst, dxDst, dyDst, dxSrc, dySrc;
        int bitmap;
        int greys;
    };
    const Case cases[] = {
        {"1:1", 20, 10, 0, 0, 20, 20, 20, 20, 20, 150},
        {"2x", 10, 5, 0, 0, 20, 20, 10, 10, 20, 150},
        {"offset, half outside the bitmap", 20, 10, 10, 0, 20, 20, 20, 20, 20, 50},
    };
    for (const Case& c : cases) {
        TKXMask m;
        m.AllocateBits(c.maskSize, c.maskSize, GetParam());
        SelectBox(m, 0, 0, c.sel - 1, c.sel - 1);
        TBitmap b;
        NewBitmap24(b, c.bitmap, c.bitmap, 255);
        m.DrawOuter(&b, c.xDst, c.yDst, c.dxDst, c.dyDst, 0, 0, c.dxSrc, c.dySrc);
        int greys = 0;
        for (int y = 0; y < c.bitmap; ++y)
            for (int x = 0; x < c.bitmap; ++x) {
                const TRGB p = Px(b, x, y);
                const int cx = x - c.xDst, cy = y - c.yDst;
                const bool inView = cx >= 0 && cy >= 0 && cx < c.dxDst && cy < c.dyDst;
                const bool inside = cx * c.dxSrc / c.dxDst < c.sel && cy * c.dySrc / c.dyDst < c.sel;
                const bool grey = inView && !inside && (cx + cy) % 2 == 0;
                EXPECT_EQ(p, grey ? (TRGB{97, 97, 97}) : (TRGB{255, 255, 255})) << c.name << " " << x << ", " << y;
                greys += grey;
            }
        EXPECT_EQ(greys, c.greys) << c.name;
    }
}

TEST_P(MaskDepth, OuterAndOutlineDoNothingWithoutAView)
{
    TKXMask m;
    m.AllocateBits(10, 10, GetParam());
    TBitmap b;
    NewBitmap24(b, 10, 10, 255);
    m.DrawOuter(&b, 0, 0, 10, 10, 0, 0, 10, 10);  // empty mask
    SelectBox(m, 2, 2, 5, 5);
    m.DrawOuter(&b, 0, 0, 0, 10, 0, 0, 10, 10);
    m.DrawOuter(&b, 0, 0, 10, 10, 0, 0, 0, 10);
    m.DrawOuter(&b, 0, 0, 10, 10, 0, 0, 10, -3);
    m.DrawOutline(&b, 0, 0, 10, -1, 0, 0, 10, 10, 0, clRed, clBlue);
    m.DrawOutline(&b, 0, 0, 10, 10, 0, 0, -10, 10, 0, clRed, clBlue);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(Px(b, x, y), (TRGB{255, 255, 255}));
}

namespace {

// Draws the outline of Mask for a view on a black bitmap; returns the drawn pixels.
std::set<std::pair<int, int>> Outline(TKXMask& m, TBitmap& b, int xSrc, int ySrc, int dxSrc, int dySrc, int Phase)
{
    NewBitmap24(b, dxSrc, dySrc, 0);
    m.DrawOutline(&b, 0, 0, dxSrc, dySrc, xSrc, ySrc, dxSrc, dySrc, Phase, clRed, clBlue);
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < dySrc; ++y)
        for (int x = 0; x < dxSrc; ++x)
            if (!(Px(b, x, y) == TRGB{0, 0, 0}))
                s.insert({x, y});
    return s;
}

}  // namespace

TEST_P(MaskDepth, OutlineDashesMoveWithPhase)
{
    TKXMask m;
    m.AllocateBits(20, 20, GetParam());
    SelectBox(m, 5, 5, 14, 14);
    auto ring = Box(5, 5, 14, 14);
    for (const auto& p : Box(6, 6, 13, 13))
        ring.erase(p);
    const TRGB red{0, 0, 255}, blue{255, 0, 0};
    for (int phase = 0; phase < 9; ++phase) {
        TBitmap b;
        EXPECT_EQ(Outline(m, b, 0, 0, 20, 20, phase), ring) << phase;
        int blues = 0;
        for (auto [x, y] : ring) {
            const TRGB want = ((x + y + phase) & 7) < 4 ? blue : red;
            EXPECT_EQ(Px(b, x, y), want) << phase << ": " << x << ", " << y;
            blues += Px(b, x, y) == blue;
        }
        // Dashes of 4 and 4 pixels along the diagonals: half of a 36-pixel ring, give or take.
        EXPECT_GE(blues, 16);
        EXPECT_LE(blues, 20);
    }
}

TEST_P(MaskDepth, OutlineStopsAtTheViewEdgeWhereTheSelectionGoesOn)
{
    TKXMask m;
    m.AllocateBits(20, 20, GetParam());
    SelectBox(m, 5, 5, 14, 14);
    TBitmap b;
    struct Case {
        const char* name;
        int xSrc, ySrc, dxSrc, dySrc;
        std::set<std::pair<int, int>> want;  // in view pixels
    };
    auto cols = [](int x, int y1, int y2) { return Box(x, y1, x, y2); };
    auto rows = [](int y, int x1, int x2) { return Box(x1, y, x2, y); };
    auto join = [](std::initializer_list<std::set<std::pair<int, int>>> parts) {
        std::set<std::pair<int, int>> s;
        for (const auto& p : parts)
            s.insert(p.begin(), p.end());
        return s;
    };
    const Case cases[] = {
        // Mask columns 8..19: the selection runs off the left, so view column 0 is no border.
        {"runs off left", 8, 0, 12, 20, join({rows(5, 1, 6), rows(14, 1, 6), cols(6, 5, 14)})},
        // Starting exactly at the view's left edge, the border is drawn there.
        {"starts at left", 5, 0, 15, 20, join({rows(5, 0, 9), rows(14, 0, 9), cols(0, 5, 14), cols(9, 5, 14)})},
        // Mask columns 0..9: it runs off the right.
        {"runs off right", 0, 0, 10, 20, join({rows(5, 5, 8), rows(14, 5, 8), cols(5, 5, 14)})},
        // Mask rows 8..19: it runs off the top.
        {"runs off top", 0, 8, 20, 12, join({cols(5, 1, 6), cols(14, 1, 6), rows(6, 5, 14)})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Outline(m, b, c.xSrc, c.ySrc, c.dxSrc, c.dySrc, 0), c.want) << c.name;
}

// ---- copies ----

namespace {

void FillRGB(TKXBitmap& b, TRGB c)
{
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x)
            b.SetPixels_kx24RGB(x, y, c);
}

}  // namespace

TEST(MaskCopy, EightBitMaskBlendsByItsWeight)
{
    TKXMask m;
    m.AllocateBits(4, 3, 8);
    m.Fill(128);
    m.SyncRect();
    m.SetPixel(3, 2, 0);
    m.SetPixel(2, 2, 255);
    TKXBitmap src(4, 3, kx24RGB), dst(4, 3, kx24RGB);
    FillRGB(src, TRGB{0, 0, 200});     // blue 0, green 0, red 200
    FillRGB(dst, TRGB{1, 50, 100});
    m.CopyKXBitmap(&dst, &src, false, false, false);
    // Half way: 100 + 50 = 150; 50 - 25 = 25; 1 - 1 = 0 (the shift rounds down).
    EXPECT_EQ(dst.GetPixels_kx24RGB(0, 0), (TRGB{0, 25, 150}));
    EXPECT_EQ(dst.GetPixels_kx24RGB(3, 2), (TRGB{1, 50, 100}));
    // 255 is not quite all the way: 255 x 1024 x 100 >> 18 = 99.
    EXPECT_EQ(dst.GetPixels_kx24RGB(2, 2), (TRGB{0, 0, 199}));

    TKXBitmap gs(4, 3, kx8g), gd(4, 3, kx8g);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            gs.SetPixels_kx8(x, y, 10);
            gd.SetPixels_kx8(x, y, 210);
        }
    m.CopyKXBitmap(&gd, &gs, false, false, false);
    EXPECT_EQ(gd.GetPixels_kx8(0, 0), 110);
    EXPECT_EQ(gd.GetPixels_kx8(3, 2), 210);
}

TEST(MaskCopy, OneBitMaskCopiesSelectedPixelsOfEachFormat)
{
    TKXMask m;
    m.AllocateBits(12, 6, 1);
    m.DrawPolygon(1, Square(2, 1, 4));  // (2, 1)-(5, 4)
    m.SetPixel(3, 2, 0);
    for (TKXPixelFormat f : {kx1g, kx8g, kx8p, kx16g, kx24RGB, kx32f, kxCMYK, kx48RGB, kxCIELab}) {
        TKXBitmap src(12, 6, f), dst(12, 6, f);
        const int bytes = src.GetRowLen();
        for (int y = 0; y < 6; ++y) {
            std::memset(src.GetScanLine(y), 0xA5, static_cast<size_t>(bytes));
            std::memset(dst.GetScanLine(y), 0x00, static_cast<size_t>(bytes));
        }
        TKXBitmap zero(1, 1, f);
        std::memset(zero.GetScanLine(0), 0, static_cast<size_t>(zero.GetRowLen()));
        const TRGB none = zero.GetPixels(0, 0);
        m.CopyKXBitmap(&dst, &src, false, false, false);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x) {
                const bool sel = x >= 2 && x <= 5 && y >= 1 && y <= 4 && !(x == 3 && y == 2);
                EXPECT_EQ(dst.GetPixels(x, y), sel ? src.GetPixels(x, y) : none) << int(f) << ": " << x << ", " << y;
            }
    }
    // Formats must match.
    TKXBitmap a(12, 6, kx24RGB), b(12, 6, kx8g);
    FillRGB(a, TRGB{9, 9, 9});
    m.CopyKXBitmap(&b, &a, false, false, false);
    EXPECT_EQ(b.GetPixels_kx8(3, 3), 0);
}

TEST(MaskCopy, CutOutAndPasteBack)
{
    TKXMask m;
    m.AllocateBits(10, 10, 1);
    m.DrawPolygon(1, Square(3, 4, 3));  // (3, 4)-(5, 6)
    TKXBitmap full(10, 10, kx24RGB);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            full.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x), uint8_t(y), 7});
    TKXBitmap cut(3, 3, kx24RGB);
    m.CopyKXBitmap(&cut, &full, true, false, false);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(cut.GetPixels_kx24RGB(x, y), (TRGB{uint8_t(x + 3), uint8_t(y + 4), 7}));

    TKXBitmap back(10, 10, kx24RGB);
    FillRGB(back, TRGB{});
    m.CopyKXBitmap(&back, &cut, false, true, false);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool sel = x >= 3 && x <= 5 && y >= 4 && y <= 6;
            EXPECT_EQ(back.GetPixels_kx24RGB(x, y), sel ? full.GetPixels_kx24RGB(x, y) : TRGB{}) << x << ", " << y;
        }
}

TEST(MaskCopy, AlphaFollowsTheMask)
{
    for (int depth : {1, 8}) {
        TKXMask m;
        m.AllocateBits(6, 4, depth);
        SelectBox(m, 1, 1, 4, 2, 90);
        m.SetPixel(2, 1, 0);
        TKXBitmap src(6, 4, kx24RGB), dst(6, 4, kx24RGB);
        // No alpha layer on the source: it counts as 255.
        m.CopyKXBitmap(&dst, &src, false, false, true);
        ASSERT_TRUE(dst.GetHasAlphaChannel());
        EXPECT_FALSE(dst.GetAlphaChannel()->Full);
        const int on = depth == 1 ? 255 : 90;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool inRect = x >= 1 && x <= 4 && y >= 1 && y <= 2;
                const bool sel = inRect && !(x == 2 && y == 1);
                EXPECT_EQ(dst.GetAlpha(x, y), sel ? on : (inRect ? 0 : 255)) << depth << ": " << x << ", " << y;
            }
        // With a source alpha of 40 the smaller value wins.
        src.GetAlphaChannel();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                src.SetAlpha(x, y, 40);
        m.CopyKXBitmapAlpha(&dst, &src, false, false);
        EXPECT_EQ(dst.GetAlpha(1, 1), 40);
        EXPECT_EQ(dst.GetAlpha(2, 1), 0);
    }
}

TEST(MaskCopy, PlatformBitmaps)
{
    TKXMask m;
    m.AllocateBits(16, 4, 1);
    SelectBox(m, 3, 1, 10, 2);
    TBitmap s, d;
    NewBitmap24(s, 16, 4, 200);
    NewBitmap24(d, 16, 4, 10);
    m.CopyBitmap(&d, &s, false, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t want = x >= 3 && x <= 10 && y >= 1 && y <= 2 ? 200 : 10;
            EXPECT_EQ(Px(d, x, y), (TRGB{want, want, want})) << x << ", " << y;
        }

    TBitmap s1, d1;
    s1.SetPixelFormat(pf1bit);
    s1.SetSize(16, 4);
    d1.SetPixelFormat(pf1bit);
    d1.SetSize(16, 4);
    for (int y = 0; y < 4; ++y)
        std::memset(s1.ScanLine(y), 0xFF, 2);
    m.CopyBitmap(&d1, &s1, false, false);
    EXPECT_EQ(d1.ScanLine(1)[0], 0x1F);  // columns 3..7
    EXPECT_EQ(d1.ScanLine(1)[1], 0xE0);  // columns 8..10
    EXPECT_EQ(d1.ScanLine(0)[0], 0);

    // Formats must be equal and one of the two.
    TBitmap s8;
    s8.SetPixelFormat(pf8bit);
    s8.SetSize(16, 4);
    NewBitmap24(d, 16, 4, 10);
    m.CopyBitmap(&d, &s8, false, false);
    EXPECT_EQ(Px(d, 5, 1), (TRGB{10, 10, 10}));
}
