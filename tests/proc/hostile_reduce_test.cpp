// Colour reduction and the quantizer on hostile input: float pixels that are NaN or far
// outside 0..1, colour counts of 0 and 10^9, palettes shorter than the indexes that read
// them, rectangles outside the image, empty and degenerate images.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "proc/neurquant.h"
#include "proc/quantizer.h"
#include "proc/reduce.h"
#include "proc/stdquant.h"

#include "image_support.h"

using namespace Kestrixproc;
using kxtest::Grey;
using kxtest::Image24;

namespace {

TRGB Distinct(int x, int y, int w)
{
    const int i = y * w + x;
    return CreateRGB(uint8_t(i & 255), uint8_t(((i >> 8) * 37 + 11) & 255), uint8_t((i * 7 + 1) & 255));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kFloats[] = {kNaN, 1e30f, -1e30f, kInf, -kInf, 0.5f, -0.0f, 1e-40f};

std::unique_ptr<TKXBitmap> HostileFloats()
{
    auto b = std::make_unique<TKXBitmap>(8, 3, kx32f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
            b->SetPixels_kx32f(x, y, kFloats[x]);
    return b;
}

}  // namespace

TEST(HostileReduce, FloatPixelsThroughTheThresholds)
{
    // NaN counts as 0, huge values are limited: only the order against the threshold matters.
    struct Case {
        int threshold;
        bool white[8];  // NaN, 1e30, -1e30, inf, -inf, 0.5, -0, denormal
    };
    const Case cases[] = {
        {128, {false, true, false, true, false, false, false, false}},
        {0, {true, true, false, true, false, true, true, true}},
        {INT_MAX, {false, false, false, false, false, false, false, false}},
        {INT_MIN, {true, true, true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        auto src = HostileFloats();
        TKXBitmap dst(8, 3, kx1g);
        TProgressRec p;
        _ConvertToBWThresholdEx(src.get(), &dst, c.threshold, p);
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(dst.GetPixels_kx1g(x, 1), c.white[x]) << "threshold " << c.threshold << " pixel " << x;
    }
    for (const int automatic : {-1, -2}) {
        auto src = HostileFloats();
        TKXBitmap dst(8, 3, kx1g);
        TProgressRec p;
        _ConvertToBWThresholdEx(src.get(), &dst, automatic, p);
        // The histogram clamps to 0..255: huge values count at the ends.
        EXPECT_TRUE(dst.GetPixels_kx1g(1, 0)) << automatic;
        EXPECT_FALSE(dst.GetPixels_kx1g(2, 0)) << automatic;
    }
}

TEST(HostileReduce, FloatPixelsThroughNegativeAndTwoColours)
{
    auto b = HostileFloats();
    _Negative(b.get(), 0, 0, 8, 3, nullptr, nullptr);
    EXPECT_TRUE(std::isnan(b->GetPixels_kx32f(0, 0)));
    EXPECT_EQ(b->GetPixels_kx32f(3, 0), -kInf);
    EXPECT_EQ(b->GetPixels_kx32f(5, 0), 0.5f);

    // Every value reads as 0 or 255 except 0.5.
    TKXBitmap two(4, 2, kx32f);
    const float vals[4] = {kNaN, 1e30f, -1e30f, 7.0f};
    for (int x = 0; x < 4; ++x)
        two.SetPixels_kx32f(x, 1, vals[x]);
    TRGB bg, fg;
    auto bw = _ConvertTo1bitEx(&two, bg, fg);
    ASSERT_TRUE(bw);
    EXPECT_EQ(bg.r, 0);
    EXPECT_EQ(fg.r, 255);
    EXPECT_FALSE(bw->GetPixels_kx1g(0, 1));
    EXPECT_TRUE(bw->GetPixels_kx1g(1, 1));
    EXPECT_FALSE(bw->GetPixels_kx1g(2, 1));
    EXPECT_TRUE(bw->GetPixels_kx1g(3, 1));
}

TEST(HostileQuantizer, ColourCountsZeroAndHuge)
{
    auto b = Image24(40, 30, [](int x, int y) { return Distinct(x, y, 40); });
    struct Case {
        int mapLen, ncolors, filledAtMost;
    };
    const Case cases[] = {
        {256, 0, 0},
        {256, -1000000000, 0},
        {256, 1000000000, 256},
        {0, 1000000000, 0},
        {5000, 1000000000, TKXQuantizer::MaxNeuQuantColors},
        {3, 1000000000, 3},
        {1, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<TRGB> map(static_cast<size_t>(std::max(c.mapLen, 1)));
        TKXQuantizer q(b.get(), map.data(), c.mapLen, c.ncolors, -1, 0);
        EXPECT_LE(q.GetFilledCount(), c.filledAtMost) << c.mapLen << "/" << c.ncolors;
        const int limit = std::max(q.GetFilledCount(), 1);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const int i = q.GetRGBIndex(b->GetPixels_kx24RGB(x, y));
                ASSERT_TRUE(i >= 0 && i < limit) << c.mapLen << "/" << c.ncolors << ": " << i;
            }
    }
    for (const int quality : {INT_MIN, -2, 0, 101, INT_MAX}) {
        TRGB map[256];
        TKXQuantizer q(b.get(), map, 256, 256, quality, 0);
        EXPECT_GE(q.GetSamplingFactor(), 1);
        EXPECT_LE(q.GetSamplingFactor(), 30);
    }
}

TEST(HostileQuantizer, ImageConversionWithOddQuantizerColours)
{
    for (const int32_t colours : {0, -7, 1, 1000000000}) {
        auto b = Image24(37, 23, [](int x, int y) { return Distinct(x, y, 37); });
        b->QuantizerColors = colours;
        b->ConvertToPixelFormat(kx8p);
        ASSERT_EQ(b->GetPixelFormat(), kx8p) << colours;
    }
}

TEST(HostileQuantizer, SmallImagesAndOddSources)
{
    // Fewer pixels than the sampling stride, every network size up to the map.
    auto tiny = Image24(20, 20, [](int x, int y) { return Distinct(x, y, 20); });
    for (const int n : {128, 129, 399}) {
        std::vector<TRGB> map(static_cast<size_t>(n));
        TKXQuantizer q(tiny.get(), map.data(), n, n, -1, 0);
        ASSERT_EQ(q.GetStrategy(), kxqNeuQuant) << n;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_LT(q.GetRGBIndex(tiny->GetPixels_kx24RGB(x, y)), n);
    }
    Neurquant::TNeuQuantNet wide(1024, 1);
    wide.Learn(tiny.get());
    TRGB wideMap[1024];
    wide.WriteColorMap(wideMap, 1024);
    EXPECT_LT(wide.Search(3, 200, 90), 1024);
    Neurquant::TNeuQuantNet lonely(1, 1);
    lonely.Learn(tiny.get());
    EXPECT_EQ(lonely.Search(255, 255, 255), 0);
    Neurquant::TNeuQuantNet untrained(0, -4);
    EXPECT_EQ(untrained.Search(1000, -1000, 5), 0);

    TRGB map[8];
    EXPECT_FALSE(Stdquant::CreateMedianCutQuantizer(nullptr, map, 8, 8));
    EXPECT_FALSE(Stdquant::CreateMedianCutQuantizer(tiny.get(), nullptr, 8, 8));
    EXPECT_FALSE(Stdquant::CreateMedianCutQuantizer(tiny.get(), map, 0, 8));
    TKXBitmap grey(4, 4, kx8g), empty;
    EXPECT_FALSE(Stdquant::CreateMedianCutQuantizer(&grey, map, 8, 8));
    EXPECT_FALSE(Stdquant::CreateMedianCutQuantizer(&empty, map, 8, 8));
    TBitmap vcl;
    EXPECT_FALSE(Stdquant::CreateMedianCutQuantizer(&vcl, map, 8, 8));
    EXPECT_EQ(Stdquant::MedianCutFindIndex(nullptr, TRGB{}), 0);
    // MaxColors beyond the 256 boxes and the map.
    std::vector<TRGB> big(1000);
    auto rec = Stdquant::CreateMedianCutQuantizer(tiny.get(), big.data(), 1000, 100000);
    ASSERT_TRUE(rec);
    EXPECT_LE(rec->NumBoxes, 256);

    for (TKXBitmap* odd : {&empty, static_cast<TKXBitmap*>(nullptr)}) {
        TKXQuantizer q(odd, map, 8, 8, -1, 0);
        EXPECT_EQ(q.GetRGBIndex(TRGB{}), 0);
    }
}

TEST(HostileQuantizer, PaletteShorterThanTheIndexes)
{
    TKXBitmap b(16, 16, kx8p);
    for (int i = 0; i < 256; ++i) {
        b.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(i * 3), uint8_t(i * 7)));
        b.SetPixels_kx8(i % 16, i / 16, uint8_t(i));
    }
    TRGB map[4];
    TKXQuantizer q(&b, map, 4, 256, -1, 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_LT(q.GetRGBIndex(b.GetPalette(i)), 4);

    const uint8_t indexes[6] = {0, 1, 2, 255, 17, 3};
    const TRGB pal[2] = {CreateRGB(1, 1, 1), CreateRGB(2, 2, 2)};
    for (const int src : {8, 4, 1}) {
        std::vector<uint8_t> out(6 * 3 + 8, 0xAA);
        EXPECT_EQ(_ConvertXBitsToYBits(indexes, out.data(), src, 24, 6, pal, 2, nullptr), 18);
        EXPECT_EQ(_ConvertXBitsToYBits(indexes, out.data(), src, 24, 6, nullptr, 100, nullptr), 18);
        EXPECT_EQ(out[18], 0xAA);
        for (int k = 0; k < 18; ++k)
            EXPECT_EQ(out[k], 0);  // no palette: black
    }
    uint8_t row[4] = {};
    EXPECT_EQ(_ConvertXBitsToYBits(indexes, row, 24, 8, 0, pal, 2, nullptr), 0);
    EXPECT_EQ(_ConvertXBitsToYBits(indexes, row, 24, 8, -5, pal, 2, nullptr), 0);
    EXPECT_EQ(_ConvertXBitsToYBits(nullptr, nullptr, 8, 1, 3, pal, 2, nullptr), 1);

    // A palette buffer shorter than the colour count gets only its own entries.
    auto img = Image24(30, 20, [](int x, int y) { return Distinct(x, y, 30); });
    TRGB three[3] = {};
    _ConvertToEx(img.get(), 64, three, 3, nullptr, nullptr);
    _ConvertToEx(img.get(), 64, nullptr, 1000, nullptr, nullptr);
    _ConvertToEx(img.get(), 8, three, -1, nullptr, nullptr);
}

TEST(HostileReduce, RectanglesOutsideTheImage)
{
    struct Rect {
        int x1, y1, x2, y2;
    };
    const Rect rects[] = {{-5, -5, 3, 3},   {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {5, 5, 2, 2},
                          {20, 0, 30, 5},   {0, 20, 5, 30},                       {-10, -10, -1, -1},
                          {INT_MAX, 0, INT_MAX, 3}};
    for (const TKXPixelFormat pf : {kx1g, kx8g, kx16g, kx24RGB, kx32f, kxCMYK, kx48RGB, kxCIELab}) {
        for (const Rect& r : rects) {
            TKXBitmap b(10, 8, pf);
            std::vector<int> reports;
            _Negative(&b, r.x1, r.y1, r.x2, r.y2, [&](TObject*, int per) { reports.push_back(per); }, nullptr);
            _ConvertToGray(&b, r.x1, r.y1, r.x2, r.y2, nullptr, nullptr);
        }
    }
    auto b = Image24(10, 8, [](int, int) { return CreateRGB(9, 9, 9); });
    _Negative(b.get(), -5, -5, 3, 3, nullptr, nullptr);
    EXPECT_EQ(b->GetPixels_kx24RGB(0, 0).r, 246);
    EXPECT_EQ(b->GetPixels_kx24RGB(3, 3).r, 9);
}

TEST(HostileReduce, EmptyAndDegenerateImages)
{
    TKXBitmap empty;
    TProgressRec p;
    _ConvertToBWOrdered(&empty, p);
    _ConvertToBWThreshold(&empty, -2, p);
    _KXfsdither(&empty, nullptr, nullptr);
    _ConvertToEx(&empty, 16, nullptr, 0, nullptr, nullptr);
    _Negative(&empty, 0, 0, 10, 10, nullptr, nullptr);
    _Negative1BitEx(&empty);
    TRGB bg, fg;
    EXPECT_FALSE(_ConvertTo1bitEx(&empty, bg, fg));
    TKXBitmap dst(4, 4, kx1g);
    _ConvertToBWThresholdEx(&empty, &dst, 128, p);
    _ConvertToBWThresholdEx(&dst, &dst, 128, p);
    _ConvertToBWThresholdEx(nullptr, &dst, 128, p);
    TKXBitmap out;
    _Conv1to24Ex(&empty, &out, p);
    _Conv1to24Ex(&dst, &dst, p);
    EXPECT_EQ(dst.GetPixelFormat(), kx1g);
    _ConvRow1To24(nullptr, nullptr, 10);
    uint8_t row[3] = {1, 2, 3};
    _ConvRow1To24(row, row, -1);
    EXPECT_EQ(row[0], 1);
    TBitmap vcl, vclOut;
    _Conv1to24(&vcl, &vclOut, p);  // not 1-bit: nothing
    _Negative1Bit(&vcl);
    _NegativeBuffer(nullptr, 100);
    _NegativeBuffer(row, -4);
    EXPECT_EQ(row[0], 1);

    // Long single rows and single columns.
    for (const auto& [w, h] : {std::pair{100000, 1}, std::pair{1, 5000}}) {
        for (int k = 0; k < 4; ++k) {
            auto b = Image24(w, h, [](int x, int y) { return CreateRGB(uint8_t(x * 7 + y), uint8_t(x), uint8_t(y)); });
            switch (k) {
            case 0: _ConvertToBWOrdered(b.get(), p); break;
            case 1: _ConvertToBWThreshold(b.get(), -2, p); break;
            case 2: _KXfsdither(b.get(), nullptr, nullptr); break;
            default: _ConvertToEx(b.get(), 200, nullptr, 0, nullptr, nullptr); break;
            }
            EXPECT_EQ(b->GetPixelFormat(), k < 3 ? kx1g : kx24RGB);
            EXPECT_EQ(b->GetWidth(), w);
        }
    }
}
