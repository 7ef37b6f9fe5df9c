// Hostile inputs to the measuring and channel routines: non-finite and huge floats,
// rectangles far outside the image, masks of another size, extreme weights and arguments.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/mask.h"
#include "proc/channels.h"
#include "proc/colorspace.h"
#include "proc/histogram.h"

using namespace Kestrixproc;

namespace {

std::unique_ptr<TKXBitmap> NoiseRGB(int w, int h)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    uint32_t s = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1103515245u + 12345u;
            b->SetPixels_kx24RGB(x, y, CreateRGB(uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8)));
        }
    return b;
}

int64_t Total(const THistogram& h, int Channel)
{
    int64_t n = 0;
    for (const THistogramItem& i : h)
        n += Channel == 0 ? i.R : (Channel == 1 ? i.G : (Channel == 2 ? i.B : i.Gray));
    return n;
}

}  // namespace

TEST(HostileHistogram, NonFiniteAndHugeFloats)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {std::nanf(""), -std::nanf(""), 1e30f, -1e30f, inf, -inf, 0.5f, -0.0f,
                            std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()};
    const int n = static_cast<int>(std::size(values));
    TKXBitmap b(n, 3, kx32f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < n; ++x)
            b.SetPixels_kx32f(x, y, values[x]);

    // NaN, -1e30, -inf, -0 and the denormal count as 0; 1e30, inf and max as 255.
    TGrayHistogram counts;
    _GetGrayHistogram(&b, counts);
    EXPECT_EQ(counts[0], 3 * 6);
    EXPECT_EQ(counts[255], 3 * 3);
    EXPECT_EQ(counts[127], 3);

    int r, g, bl;
    _GetMediaContrastRGB(&b, r, g, bl);
    EXPECT_EQ(r, (3 * 255 + 127) / n);
    EXPECT_EQ(r, g);
    EXPECT_EQ(r, bl);

    // kx24RGB-only routines leave everything alone.
    THistogram h;
    h[0].R = 99;
    _GetHistogram(&b, &h, 0, 0, n, 3, nullptr);
    EXPECT_EQ(h[0].R, 99);
    EXPECT_EQ(_GetImageNumColors(&b, 0, 0, n, 3), 0);
    _SetTransparentColors(&b, 0, 0, n, 3, CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), 0, nullptr, nullptr);
    EXPECT_EQ(b.GetAlpha(0, 0), 255);
}

TEST(HostileHistogram, RectanglesFarOutside)
{
    auto img = NoiseRGB(13, 9);
    struct {
        int x1, y1, x2, y2;
        int64_t pixels;
    } const rects[] = {
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 13 * 9},
        {INT_MAX, INT_MAX, INT_MIN, INT_MIN, 0},
        {1000, 1000, 2000, 2000, 0},
        {-50, -50, -1, -1, 0},
        {-50, 2, 3, INT_MAX, 3 * 7},
        {12, 8, INT_MAX, INT_MAX, 1},
        {5, 5, 5, 5, 0},
        {8, 3, 2, 7, 0},
    };
    for (const auto& r : rects) {
        SCOPED_TRACE(std::to_string(r.x1) + "," + std::to_string(r.y1) + "," + std::to_string(r.x2) + "," +
                     std::to_string(r.y2));
        THistogram h;
        _GetHistogram(img.get(), &h, r.x1, r.y1, r.x2, r.y2, nullptr);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(Total(h, k), r.pixels);
        const int colours = _GetImageNumColors(img.get(), r.x1, r.y1, r.x2, r.y2);
        EXPECT_TRUE(r.pixels == 0 ? colours == 0 : colours >= 1 && colours <= r.pixels);

        TKXBitmap copy;
        copy.Assign(img.get());
        std::vector<int> reports;
        _SetTransparentColors(&copy, r.x1, r.y1, r.x2, r.y2, CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), 0,
                              [&](TObject*, int per) { reports.push_back(per); }, nullptr);
        int64_t cleared = 0;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x)
                cleared += copy.GetAlpha(x, y) == 0;
        EXPECT_EQ(cleared, r.pixels);
        for (int per : reports)
            EXPECT_TRUE(per >= 0 && per <= 200);
    }
    TKXBitmap bits(13, 9, kx1g);
    _SetTransparentColors(&bits, INT_MIN, INT_MIN, INT_MAX, INT_MAX, CreateRGB(0, 0, 0), CreateRGB(0, 0, 0), 1,
                          nullptr, nullptr);
    EXPECT_EQ(bits.GetAlpha(12, 8), 1);
}

TEST(HostileHistogram, MasksOfAnotherSize)
{
    auto img = NoiseRGB(20, 10);
    struct {
        int w, h, bits;
        int64_t inside;  // pixels of the image the full mask covers
    } const masks[] = {
        {5, 3, 1, 15},
        {5, 3, 8, 15},
        {200, 100, 1, 200},
        {200, 100, 8, 200},
        {1, 1000, 8, 10},
        {1000, 1, 1, 20},
    };
    for (const auto& m : masks) {
        SCOPED_TRACE(std::to_string(m.w) + "x" + std::to_string(m.h) + "/" + std::to_string(m.bits));
        TKXMask mask;
        mask.AllocateBits(m.w, m.h, m.bits);
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x)
                mask.SetPixel(x, y, 255);
        THistogram h;
        _GetHistogram(img.get(), &h, INT_MIN, INT_MIN, INT_MAX, INT_MAX, &mask);
        EXPECT_EQ(Total(h, 0), m.inside);
        EXPECT_EQ(Total(h, 3), m.inside);
    }
    // A mask without bits whose rectangle a caller made non-empty selects nothing.
    TKXMask bare;
    bare.X1 = 0;
    bare.Y1 = 0;
    bare.X2 = 5;
    bare.Y2 = 5;
    THistogram h;
    _GetHistogram(img.get(), &h, 0, 0, 20, 10, &bare);
    EXPECT_EQ(Total(h, 0), 0);
}

TEST(HostileHistogram, ExtremeGreyWeights)
{
    const int oldR = gRedToGrayCoef, oldG = gGreenToGrayCoef, oldB = gBlueToGrayCoef;
    auto img = NoiseRGB(16, 16);
    struct {
        int r, g, b;
    } const weights[] = {{INT_MAX, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, INT_MIN}, {INT_MAX, INT_MIN, 0}};
    for (const auto& w : weights) {
        gRedToGrayCoef = w.r;
        gGreenToGrayCoef = w.g;
        gBlueToGrayCoef = w.b;
        THistogram h;
        _GetHistogram(img.get(), &h, 0, 0, 16, 16, nullptr);
        EXPECT_EQ(Total(h, 3), 256);
        TGrayHistogram counts;
        _GetGrayHistogram(img.get(), counts);
        int64_t n = 0;
        for (int c : counts)
            n += c;
        EXPECT_EQ(n, 256);
        TKXBitmap pal(4, 4, kx8p);
        _GetGrayHistogram(&pal, counts);
    }
    gRedToGrayCoef = oldR;
    gGreenToGrayCoef = oldG;
    gBlueToGrayCoef = oldB;
}

TEST(HostileChannels, ExtremeArguments)
{
    auto img = NoiseRGB(7, 5);
    for (int d : {INT_MIN, INT_MIN + 1, -8, 8, INT_MAX})
        for (int fill : {-1, 0, INT_MAX, INT_MIN})
            KXShift(img.get(), d, ~d, 1, fill, nullptr, nullptr);
    for (int ch : {INT_MIN, -1, 3, INT_MAX}) {
        KXShift(img.get(), 1, 1, ch, 0, nullptr, nullptr);
        EXPECT_TRUE(_GetRGBChannel(img.get(), ch, nullptr, nullptr));
        EXPECT_TRUE(_GetHSVChannel(img.get(), ch, nullptr, nullptr));
    }
    _DisposeChannels(img.get(), std::string("\0\0\0", 3), nullptr, nullptr);
    _DisposeChannels(img.get(), "\xff\xfe\xfd", nullptr, nullptr);

    TRGB c = CreateRGB(1, 2, 3);
    for (int v : {INT_MIN, -1, 0, 359, 360, 719, 720, INT_MAX})
        for (int s : {INT_MIN, 0, 50, INT_MAX}) {
            HSV2RGB(c, v, s, s);
            HSV2RGB(c, s, v, v);
        }
    const double odd[] = {NAN, INFINITY, -INFINITY, 1e308, -1e308, 5e-324};
    for (double a : odd)
        for (double b : odd) {
            HSL2RGB(c, a, b, 0.5);
            HSL2RGB(c, 0.5, a, b);
        }
    uint8_t r = 0, g = 0, b = 0;
    for (int v : {0, 255, 359, 360, 361, 65535})
        KXHSBtoRGB(static_cast<uint16_t>(v), 65535, 65535, r, g, b);
    KXHSBtoRGB(0, 65535, 65535, r, g, b);
    EXPECT_EQ(r, 255);  // clamped, not wrapped
    TKXBitmap rgb(3, 3, kx24RGB);
    KXChangeYCbCrCoefficients(&rgb, NAN, 1e308, -1e308, INFINITY, 1e-308, NAN);
    KXChangeYCbCrCoefficients(&rgb, 0.3, 0.6, 0.1, 0.3, 5e-324, 0.1);
}
