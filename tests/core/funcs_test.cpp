// The shared small functions: colour, integer, numeric, bit and pixel-format helpers,
// the progress contract, and the CMYK and Lab pixel conversions.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

#include <cmath>
#include <bit>
#include <limits>
#include <vector>

#include "core/colorconv.h"
#include "core/kxfuncs.h"

using namespace Kestrixproc;
using namespace Kxcoreutils;

namespace {

TRGB Rgb(int r, int g, int b)
{
    return CreateRGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
}

}  // namespace

TEST(KxColor, TColorConversionsKeepByteOrder)
{
    const TRGB c = CreateRGB(0x12, 0x34, 0x56);
    EXPECT_EQ(c.r, 0x12);
    EXPECT_EQ(c.g, 0x34);
    EXPECT_EQ(c.b, 0x56);
    // Memory order is blue, green, red.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&c)[0], 0x56);
    EXPECT_EQ(TRGB2TColor(c), 0x563412);
    EXPECT_TRUE(EqualRGB(TColor2TRGB(0x563412), c));
    EXPECT_EQ(RGB2TColor(0x12, 0x34, 0x56), 0x563412);
    // No masking: a too-large red spills into green.
    EXPECT_EQ(RGB2TColor(0x1FF, 0, 0), 0x1FF);
    EXPECT_FALSE(EqualRGB(Rgb(1, 2, 3), Rgb(1, 2, 4)));
    EXPECT_FALSE(EqualRGB(Rgb(1, 2, 3), Rgb(0, 2, 3)));
}

TEST(KxColor, SystemColourResolvesThroughApplicationPalette)
{
    ASSERT_NE(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr);
    const QColor button = QGuiApplication::palette().color(QPalette::Active, QPalette::Button);
    const TRGB c = TColor2TRGB(clBtnFace);
    EXPECT_EQ(c.r, button.red());
    EXPECT_EQ(c.g, button.green());
    EXPECT_EQ(c.b, button.blue());
}

TEST(KxColor, GrayUsesCurrentGlobalWeights)
{
    EXPECT_EQ(_RGBToGray(Rgb(255, 255, 255)), 255);
    EXPECT_EQ(_RGBToGray(Rgb(255, 0, 0)), 53);
    EXPECT_EQ(_RGBToGray(Rgb(0, 255, 0)), 181);
    EXPECT_EQ(_RGBToGray(Rgb(0, 0, 255)), 20);
    const int r = gRedToGrayCoef, g = gGreenToGrayCoef, b = gBlueToGrayCoef;
    gRedToGrayCoef = 30;
    gGreenToGrayCoef = 59;
    gBlueToGrayCoef = 11;
    EXPECT_EQ(_RGBToGray(Rgb(255, 0, 0)), 76);
    gRedToGrayCoef = r;
    gGreenToGrayCoef = g;
    gBlueToGrayCoef = b;
}

TEST(KxColor, YCbCrForward)
{
    struct Case {
        TRGB in;
        int y, cb, cr;
    };
    const Case cases[] = {
        {Rgb(0, 0, 0), 0, 128, 128},
        // Extended precision keeps greys whole (in double, 0.299 x 128 + ... is 127.999...).
        {Rgb(255, 255, 255), 255, 128, 128},
        {Rgb(128, 128, 128), 128, 128, 128},
        {Rgb(255, 0, 0), 76, 84, 255},  // Cr 255.5 clamps
        {Rgb(0, 255, 0), 149, 43, 21},
        {Rgb(0, 0, 255), 29, 255, 107},
        {Rgb(100, 150, 200), 140, 161, 98},  // Cr 98.93 truncates
    };
    for (const Case& c : cases) {
        int y, cb, cr;
        KXRGB2YCbCr(c.in, y, cb, cr);
        EXPECT_EQ(y, c.y) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
        EXPECT_EQ(cb, c.cb) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
        EXPECT_EQ(cr, c.cr) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
    }
}

TEST(KxColor, YCbCrBackTruncatesAndClamps)
{
    struct Case {
        int y, cb, cr;
        TRGB out;
    };
    const Case cases[] = {
        {255, 128, 128, Rgb(255, 255, 255)},
        {0, 128, 255, Rgb(178, 0, 0)},
        {0, 128, 128, Rgb(0, 0, 0)},
        {100, 0, 0, Rgb(0, 235, 0)},     // g = 100 + 44.05 + 91.41 truncated
        {-1000, 5000, -5000, Rgb(0, 255, 255)},
        {1000, 128, 128, Rgb(255, 255, 255)},
    };
    for (const Case& c : cases) {
        TRGB out;
        KXYCbCr2RGB(out, c.y, c.cb, c.cr);
        EXPECT_TRUE(EqualRGB(out, c.out)) << c.y << "," << c.cb << "," << c.cr << " -> " << int(out.r) << ","
                                          << int(out.g) << "," << int(out.b);
    }
}

TEST(KxInteger, LimitsAndChoosers)
{
    struct Case {
        int v, lo, hi, expected;
    };
    const Case cases[] = {{5, 10, 0, 10}, {5, 0, 10, 5}, {-3, 0, 10, 0}, {10, 0, 10, 10}, {11, 0, 10, 10},
                          {0, 0, 10, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ilimit(c.v, c.lo, c.hi), c.expected) << c.v << " in " << c.lo << ".." << c.hi;
    const int bl[][2] = {{-1, 0}, {256, 255}, {255, 255}, {0, 0}, {17, 17}, {-100000, 0}};
    for (const auto& c : bl)
        EXPECT_EQ(blimit(c[0]), c[1]) << c[0];
    EXPECT_EQ(imin(-2, 3), -2);
    EXPECT_EQ(imax(-2, 3), 3);
    EXPECT_EQ(KXIFI(true, 1, 2), 1);
    EXPECT_EQ(KXIFI(false, 1, 2), 2);
    EXPECT_EQ(KXIFD(false, 1.5, 2.5), 2.5);
    EXPECT_EQ(KXIFC(true, '=', 'A'), '=');
}

TEST(KxInteger, DminDmaxReturnFirstOnEquality)
{
    // +0 and -0 compare equal, so the sign tells which argument came back.
    EXPECT_TRUE(std::signbit(dmin(-0.0, 0.0)));
    EXPECT_FALSE(std::signbit(dmin(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(dmax(-0.0, 0.0)));
    EXPECT_FALSE(std::signbit(dmax(0.0, -0.0)));
    EXPECT_EQ(dmin(1.5, -2.0), -2.0);
    EXPECT_EQ(dmax(1.5, -2.0), 1.5);
}

TEST(KxInteger, SwapsAndOrdCor)
{
    int a = 1, b = 2;
    iswap(a, b);
    EXPECT_EQ(a * 10 + b, 21);
    uint32_t u = 0xFFFFFFFF, v = 1;
    dwswap(u, v);
    EXPECT_EQ(u, 1u);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    uint8_t x = 7, y = 200;
    bswap(x, y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 7);
    double d = 1.5, e = -2.5;
    kxdswap(d, e);
    EXPECT_EQ(d, -2.5);
    EXPECT_EQ(e, 1.5);

    struct Case {
        int x1, y1, x2, y2, ex1, ey1, ex2, ey2;
    };
    const Case cases[] = {{5, 6, 1, 2, 1, 2, 5, 6}, {1, 6, 5, 2, 1, 2, 5, 6}, {5, 2, 1, 6, 1, 2, 5, 6},
                          {1, 2, 5, 6, 1, 2, 5, 6}, {3, 3, 3, 3, 3, 3, 3, 3}};
    for (const Case& c : cases) {
        int x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
        OrdCor(x1, y1, x2, y2);
        EXPECT_EQ(x1, c.ex1);
        EXPECT_EQ(y1, c.ey1);
        EXPECT_EQ(x2, c.ex2);
        EXPECT_EQ(y2, c.ey2);
    }
}

TEST(KxNumeric, CeilAndFloor)
{
    struct Case {
        long double x;
        int ceil, floor;
    };
    const long double inf = std::numeric_limits<long double>::infinity();
    const Case cases[] = {
        {2.1L, 3, 2},
        {-2.1L, -2, -3},
        {2.0L, 2, 2},
        {-0.5L, 0, -1},
        {0.0L, 0, 0},
        {-2.0L, -2, -2},
        {1e-30L, 1, 0},
        {-1e-30L, 0, -1},
        {2147483646.5L, 2147483647, 2147483646},
        {-2147483647.5L, -2147483647, -2147483647 - 1},
        {1e30L, 2147483647, 2147483647},
        {-1e30L, -2147483647 - 1, -2147483647 - 1},
        {inf, 2147483647, 2147483647},
        {-inf, -2147483647 - 1, -2147483647 - 1},
        {std::numeric_limits<long double>::quiet_NaN(), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KXCeil(c.x), c.ceil) << static_cast<double>(c.x);
        EXPECT_EQ(ifloor(c.x), c.floor) << static_cast<double>(c.x);
        EXPECT_EQ(KXFloor(c.x), c.floor) << static_cast<double>(c.x);
    }
}

TEST(KxNumeric, TrigAndLog)
{
    const long double pi = 3.14159265358979323846264338327950288L;
    EXPECT_NEAR(static_cast<double>(darccos(-1.0L)), static_cast<double>(pi), 1e-15);
    EXPECT_NEAR(static_cast<double>(darccos(0.5L)), static_cast<double>(pi / 3), 1e-15);
    EXPECT_NEAR(static_cast<double>(darcsin(1.0L)), static_cast<double>(pi / 2), 1e-15);
    EXPECT_NEAR(static_cast<double>(darcsin(-0.5L)), static_cast<double>(-pi / 6), 1e-15);
    EXPECT_NEAR(static_cast<double>(dtan(pi / 4)), 1.0, 1e-15);
    EXPECT_NEAR(static_cast<double>(dlog10(1000.0L)), 3.0, 1e-15);
    EXPECT_NEAR(static_cast<double>(dlog10(0.01L)), -2.0, 1e-15);
}

TEST(KxNumeric, Power)
{
    struct Case {
        long double base, exponent, expected;
    };
    const Case cases[] = {
        {2, 0.5L, std::sqrt(2.0L)},
        {0, 3, 0},
        {-2, 3, -8},
        {-2, 4, 16},
        {2, -2, 0.25L},
        {0, 0, 1},
        {-7, 0, 1},
        {10, 10, 1e10L},
        {1, 2147483647.0L, 1},
        {-1, 2147483647.0L, -1},
        {4, 1.5L, 8},
        {1.5L, 2, 2.25L},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(static_cast<double>(KXPower(c.base, c.exponent)), static_cast<double>(c.expected),
                    1e-15 * std::fabs(static_cast<double>(c.expected)) + 1e-18)
            << static_cast<double>(c.base) << "^" << static_cast<double>(c.exponent);
    // Whole exponents are exact products: no rounding drift through exp/log.
    EXPECT_EQ(KXPower(3, 5), 243.0L);
    EXPECT_EQ(KXPower(0.5L, -3), 8.0L);
}

TEST(KxNumeric, Power2)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double base, exponent, expected;
    };
    const Case cases[] = {
        {0, -2, 0},
        {0, 0, 1},
        {0, 5, 0},
        {0, -1, 0},
        {0, 3e9, 0},
        {0, -3e9, 0},
        {3, 0, 1},
        {3, 1, 3},
        {3, 2, 9},
        {4, -1, 0.25},
        {4, -2, 0.0625},
        {-3, 3, -27},
        {2, -10, 1.0 / 1024},
        {2, 10, 1024},
        {1, 3e9, 1},
        {2, 3e9, inf},
        {2, -3e9, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KXPower2(c.base, c.exponent), c.expected) << c.base << "^" << c.exponent;
    EXPECT_NEAR(KXPower2(2, 0.5), std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(KXPower2(27, 1.0 / 3.0), 3.0, 1e-14);
    EXPECT_NEAR(KXPower2(0.5, 2.4), std::pow(0.5, 2.4), 1e-15);
}

TEST(KxBits, ByteOrder)
{
    EXPECT_EQ(KXSwapWord(0x1234), 0x3412);
    EXPECT_EQ(KXSwapDWord(0x12345678), 0x78563412);
    EXPECT_EQ(KXSwapDWord(static_cast<int32_t>(0x80000001u)), 0x01000080);
    EXPECT_EQ(KXCSwapWord(0x1234, true), 0x3412);
    EXPECT_EQ(KXCSwapWord(0x1234, false), 0x1234);
    EXPECT_EQ(KXCSwapDWord(0x12345678, true), 0x78563412);
    EXPECT_EQ(KXCSwapDWord(0x12345678, false), 0x12345678);
}

TEST(KxBits, ReversalAndMasks)
{
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(kxbitmask1[i], 0x80 >> i);
    for (int i = 0; i < 256; ++i) {
        uint8_t b = static_cast<uint8_t>(i);
        ReverseBitsB(b);
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ((b >> k) & 1, (i >> (7 - k)) & 1) << i;
    }
    const uint32_t cases[][2] = {{1u, 0x80000000u}, {0x80000000u, 1u}, {0x12345678u, 0x1E6A2C48u},
                                 {0xFFFF0000u, 0x0000FFFFu}, {0u, 0u}};
    for (const auto& c : cases) {
        uint32_t d = c[0];
        ReverseBits(d);
        EXPECT_EQ(d, c[1]) << std::hex << c[0];
    }
}

TEST(KxBits, CountsAndColours)
{
    const int bitCount[][2] = {{0xF800, 5}, {0x07E0, 6}, {0x001F, 5}, {0, 0}, {0x00FF0000, 8},
                               {static_cast<int>(0xFF000000u), 8}, {0x0505, 1}, {-1, 32}};
    for (const auto& c : bitCount)
        EXPECT_EQ(_GetBitCount(c[0]), c[1]) << std::hex << c[0];

    const int ncol[][2] = {{256, 8}, {255, 8}, {257, 9}, {1, 0}, {0, -1}, {2, 1}, {3, 2}, {16, 4},
                           {65536, 16}, {2147483647, 31}};
    for (const auto& c : ncol)
        EXPECT_EQ(_NColToBitsPixel(c[0]), c[1]) << c[0];

    struct Case {
        int bits, samples, expected;
    };
    const Case numCol[] = {{8, 1, 256}, {8, 3, 16777216}, {1, 1, 2}, {4, 2, 256}, {8, 0, 1}, {8, -1, 1},
                           {16, 2, 2147483647}, {8, 4, 2147483647}, {31, 1, 2147483647}, {1, 30, 1 << 30}};
    for (const Case& c : numCol)
        EXPECT_EQ(_GetNumCol(c.bits, c.samples), c.expected) << c.bits << " x " << c.samples;
}

TEST(KxPixelFormat, RowLengths)
{
    struct Case {
        int64_t width, bits;
        int align;
        int64_t expected;
    };
    const Case cases[] = {
        {3, 24, 32, 12},
        {3, 24, 8, 9},
        {9, 1, 32, 4},
        {0, 24, 32, 0},
        {33, 1, 32, 8},
        {5, 8, 16, 6},
        {3, 24, 0, 12},   // unusable alignments count as 32
        {3, 24, 12, 12},
        {3, 24, -8, 12},
        // A row whose bit count passes 2^31 must not wrap.
        {100000, 48, 32, 600000},
        {int64_t(1) << 30, 48, 32, int64_t(6) << 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KXBitmapRowLen(c.width, c.bits, c.align), c.expected)
            << c.width << " x " << c.bits << " / " << c.align;
}

TEST(KxPixelFormat, PlatformFormatTables)
{
    struct Case {
        TPixelFormat pf;
        int bits;
        TKXPixelFormat kx;
    };
    const Case cases[] = {
        {pfDevice, 0, kx24RGB}, {pf1bit, 1, kx1g},     {pf4bit, 4, kx8p},     {pf8bit, 8, kx8p},
        {pf15bit, 15, kx24RGB}, {pf16bit, 16, kx24RGB}, {pf24bit, 24, kx24RGB}, {pf32bit, 32, kx24RGB},
        {pfCustom, 0, kx24RGB},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_Pixelformat2BitCount(c.pf), c.bits) << c.pf;
        EXPECT_EQ(KXVCLPixelFormat2KestrixPixelFormat(c.pf), c.kx) << c.pf;
        if (c.bits) {
            EXPECT_EQ(_Bitcount2Pixelformat(c.bits), c.pf) << c.bits;
        }
    }
    for (int bits : {0, 2, 3, 12, 48, 64, -1})
        EXPECT_EQ(_Bitcount2Pixelformat(bits), pfCustom) << bits;
    EXPECT_EQ(_PixelFormat2RowLen(3, pf24bit), 12);
    EXPECT_EQ(_PixelFormat2RowLen(9, pf1bit), 4);
    EXPECT_EQ(_PixelFormat2RowLen(3, pf4bit), 4);
    EXPECT_EQ(_PixelFormat2RowLen(100, pfCustom), 0);
}

TEST(KxProgress, RectangleWorkerOvershootsTo105)
{
    std::vector<int> reported;
    TProgressRec rec;
    rec.OnProgress = [&](TObject*, int per) { reported.push_back(per); };
    const int rows = 10;
    rec.Per = 100.0 / (rows - 1 + 0.5);
    for (int k = 1; k <= rows; ++k)
        rec.Report(k);
    const std::vector<int> expected = {10, 21, 31, 42, 52, 63, 73, 84, 94, 105};
    EXPECT_EQ(reported, expected);
}

TEST(KxProgress, UnassignedEventStillHonoursAbort)
{
    std::atomic<bool> aborting{false};
    TProgressRec rec;
    rec.Aborting = &aborting;
    rec.Per = 10;
    int steps = 0;
    for (int k = 1; k <= 10; ++k) {
        if (rec.Aborted())
            break;
        rec.Report(k);  // no event: must not throw
        ++steps;
        if (k == 3)
            rec.Abort();
    }
    EXPECT_EQ(steps, 3);
    EXPECT_TRUE(aborting.load());
}

TEST(KxColorConv, CmykExamples)
{
    struct Case {
        TRGB rgb;
        TCMYK cmyk;
    };
    // Stored inverted: 255 means no ink; K is the brightest channel.
    const Case cases[] = {
        {Rgb(255, 255, 255), {255, 255, 255, 255}},
        {Rgb(255, 0, 0), {255, 0, 0, 255}},
        {Rgb(100, 50, 0), {255, 127, 0, 100}},
        {Rgb(0, 0, 0), {0, 0, 0, 1}},
        {Rgb(10, 20, 40), {63, 127, 255, 40}},
    };
    for (const Case& c : cases) {
        const TCMYK k = Kestrixio::KXRGB2CMYK(c.rgb);
        EXPECT_EQ(k.c, c.cmyk.c);
        EXPECT_EQ(k.m, c.cmyk.m);
        EXPECT_EQ(k.y, c.cmyk.y);
        EXPECT_EQ(k.k, c.cmyk.k);
    }
    struct Back {
        TCMYK cmyk;
        TRGB rgb;
    };
    const Back back[] = {
        {{255, 255, 255, 255}, Rgb(255, 255, 255)},
        {{255, 127, 0, 100}, Rgb(100, 49, 0)},
        {{200, 100, 50, 0}, Rgb(0, 0, 0)},
        {{128, 128, 128, 128}, Rgb(64, 64, 64)},
    };
    for (const Back& c : back)
        EXPECT_TRUE(EqualRGB(Kestrixio::KXCMYK2RGB(c.cmyk), c.rgb));
    // C is the lowest byte of the 32-bit value.
    const uint32_t packed = 0x40302010u;
    const auto raw = std::bit_cast<TCMYK>(packed);
    EXPECT_EQ(raw.c, 0x10);
    EXPECT_EQ(raw.k, 0x40);
}

TEST(KxColorConv, LabWhiteBlackAndRoundTrip)
{
    const TCIELab white = KXRGB2CIELAB(Rgb(255, 255, 255));
    EXPECT_NEAR(white.l, 255, 1);
    EXPECT_EQ(white.a, 0);
    EXPECT_EQ(white.b, 0);
    EXPECT_TRUE(EqualRGB(KXCIELAB2RGB(TCIELab{255, 0, 0}), Rgb(255, 255, 255)));
    EXPECT_TRUE(EqualRGB(KXCIELAB2RGB(white), Rgb(255, 255, 255)));

    const TCIELab black = KXRGB2CIELAB(Rgb(0, 0, 0));
    EXPECT_EQ(black.l, 0);
    EXPECT_EQ(black.a, 0);
    EXPECT_EQ(black.b, 0);
    EXPECT_TRUE(EqualRGB(KXCIELAB2RGB(black), Rgb(0, 0, 0)));

    // Published sRGB Lab values of the primaries (L* x 2.55 and a*, b*, each truncated);
    // the way back loses at most the truncation, which the gamut edge of blue magnifies.
    struct Case {
        TRGB rgb;
        int l, a, b;
    };
    const Case cases[] = {
        {Rgb(255, 0, 0), 135, 80, 67},        // 53.24, 80.09, 67.20
        {Rgb(0, 255, 0), 223, -86, 83},       // 87.73, -86.18, 83.18
        {Rgb(0, 0, 255), 82, 79, -107},       // 32.30, 79.19, -107.86
        {Rgb(255, 255, 0), 247, -21, 94},     // 97.14, -21.55, 94.48
        {Rgb(128, 128, 128), 136, 0, 0},      // 53.59, 0, 0
    };
    for (const Case& c : cases) {
        const TCIELab lab = KXRGB2CIELAB(c.rgb);
        EXPECT_EQ(lab.l, c.l) << c.l;
        EXPECT_EQ(lab.a, c.a) << c.l;
        EXPECT_EQ(lab.b, c.b) << c.l;
        const TRGB back = KXCIELAB2RGB(lab);
        EXPECT_NEAR(back.r, c.rgb.r, 16) << c.l;
        EXPECT_NEAR(back.g, c.rgb.g, 16) << c.l;
        EXPECT_NEAR(back.b, c.rgb.b, 16) << c.l;
    }
}
