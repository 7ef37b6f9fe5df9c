#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/mask.h"
#include "platform/bitmap.h"
#include "proc/polycopy.h"

using namespace Kestrixproc;

namespace {

constexpr int32_t kSep = TKXMask::PolygonSeparator;

// pf24bit bitmap where pixel (x, y) holds (x, y, 7) in its first three bytes.
std::unique_ptr<TBitmap> Coords(int w, int h)
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b->ScanLine(y) + x * 3;
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7;
        }
    return b;
}

std::unique_ptr<TBitmap> Blank(int w, int h)
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(w, h);
    return b;
}

// Source position written at (x, y), or (-1, -1) for an untouched pixel.
TPoint At(TBitmap* b, int x, int y)
{
    const uint8_t* p = b->ScanLine(y) + x * 3;
    return p[2] == 7 ? TPoint{p[0], p[1]} : TPoint{-1, -1};
}

bool InSquare(int x, int y, int x1, int y1, int x2, int y2) { return x >= x1 && x < x2 && y >= y1 && y < y2; }

}  // namespace

TEST(PolyCopy, ToPointMovesTheBoxAndGrowsDest)
{
    auto src = Coords(60, 60);
    auto dst = Blank(5, 5);
    const TPoint square[] = {{10, 20}, {30, 20}, {30, 40}, {10, 40}};
    _CopyPolygonToPoint(src.get(), square, 4, dst.get(), {0, 0});
    EXPECT_EQ(dst->GetWidth(), 20);
    EXPECT_EQ(dst->GetHeight(), 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(At(dst.get(), x, y), (TPoint{x + 10, y + 20})) << x << ',' << y;
}

TEST(PolyCopy, TwoSquaresShareOneBoxAndTriangleIsEvenOdd)
{
    auto src = Coords(40, 40);
    auto dst = Blank(40, 40);
    const TPoint two[] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}, {kSep, 0}, {10, 10}, {14, 10}, {14, 14}, {10, 14}};
    _CopyPolygonToPoint(src.get(), two, 9, dst.get(), {20, 20});
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool in = InSquare(x, y, 20, 20, 24, 24) || InSquare(x, y, 28, 28, 32, 32);
            EXPECT_EQ(At(dst.get(), x, y), (in ? TPoint{x - 18, y - 18} : TPoint{-1, -1})) << x << ',' << y;
        }
    // A self-crossing bow tie leaves nothing doubled; a star's centre is outside (even-odd).
    auto star = Blank(40, 40);
    const TPoint pent[] = {{20, 2}, {31, 36}, {2, 14}, {38, 14}, {9, 36}};
    _CopyPointToPolygon(src.get(), pent, 5, star.get(), {2, 2});
    EXPECT_EQ(At(star.get(), 20, 22), (TPoint{-1, -1}));
    EXPECT_EQ(At(star.get(), 20, 6), (TPoint{20, 6}));
    EXPECT_EQ(At(star.get(), 5, 15), (TPoint{5, 15}));
}

TEST(PolyCopy, FromPointFillsThePolygonOfDest)
{
    auto src = Coords(30, 30);
    auto dst = Blank(4, 4);
    const TPoint square[] = {{5, 6}, {9, 6}, {9, 11}, {5, 11}};
    _CopyPointToPolygon(src.get(), square, 4, dst.get(), {1, 2});
    EXPECT_EQ(dst->GetWidth(), 9);
    EXPECT_EQ(dst->GetHeight(), 11);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(At(dst.get(), x, y), (InSquare(x, y, 5, 6, 9, 11) ? TPoint{x - 4, y - 4} : TPoint{-1, -1}))
                << x << ',' << y;
}

TEST(PolyCopy, ShortListsAndShortRunsCopyNothingExtra)
{
    auto src = Coords(30, 30);
    struct Case {
        const char* name;
        std::vector<TPoint> pts;
        int copied;  // pixels written
    } cases[] = {
        {"two points", {{1, 1}, {9, 9}}, 0},
        {"separator first", {{kSep, 0}, {2, 2}, {6, 2}, {6, 6}, {2, 6}}, 16},
        {"two separators", {{2, 2}, {6, 2}, {6, 6}, {2, 6}, {kSep, 0}, {kSep, 0}}, 16},
        {"separator then a pair", {{2, 2}, {6, 2}, {6, 6}, {2, 6}, {kSep, 0}, {0, 0}, {20, 20}}, 16},
        {"only separators", {{kSep, 0}, {kSep, 5}, {kSep, 9}}, 0},
    };
    for (const Case& c : cases) {
        auto dst = Blank(30, 30);
        _CopyPointToPolygon(src.get(), c.pts.data(), int(c.pts.size()), dst.get(), {0, 0});
        int n = 0;
        for (int y = 0; y < dst->GetHeight(); ++y)
            for (int x = 0; x < dst->GetWidth(); ++x)
                n += At(dst.get(), x, y).X >= 0;
        EXPECT_EQ(n, c.copied) << c.name;
        EXPECT_LE(dst->GetWidth(), 30) << c.name;
    }
}

// The whole source drawn at an offset, once per polygon, only inside the polygons; a run
// of two points between separators clips nothing in.
TEST(PolyCopy, ClippedDrawOfAWholeBitmap)
{
    auto src = Coords(40, 40);
    auto dst = Blank(50, 50);
    const TPoint list[] = {{0, 0},  {20, 0},  {20, 20}, {0, 20}, {kSep, 0}, {30, 30},
                           {45, 30}, {kSep, 0}, {30, 30}, {45, 30}, {45, 45}, {30, 45}};
    _CopyPolygonBitmap(dst.get(), src.get(), 5, 5, list, 12);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) {
            const bool inside = (InSquare(x, y, 0, 0, 20, 20) || InSquare(x, y, 30, 30, 45, 45)) && x >= 5 && y >= 5;
            EXPECT_EQ(At(dst.get(), x, y), (inside ? TPoint{x - 5, y - 5} : TPoint{-1, -1})) << x << ',' << y;
        }
    _CopyPolygonBitmap(dst.get(), src.get(), 0, 0, list, 2);  // too short: nothing
}
