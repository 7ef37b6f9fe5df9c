// The codecs' row converter: fixed conversions by colour-space pair.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/convertcolor.h"
#include "core/colorconv.h"

using namespace Kestrixio;

TEST(ConvertColor, CmykPairInvertsEachOther)
{
    EXPECT_EQ(KXCMYK2RGB(TCMYK{255, 255, 255, 255}), (TRGB{255, 255, 255}));
    EXPECT_EQ(KXCMYK2RGB(TCMYK{255, 255, 255, 0}), (TRGB{0, 0, 0}));
    const TCMYK red = KXRGB2CMYK(TRGB{0, 0, 255});  // TRGB is b, g, r
    EXPECT_EQ(red.c, 255);
    EXPECT_EQ(red.m, 0);
    EXPECT_EQ(red.y, 0);
    EXPECT_EQ(red.k, 255);
    EXPECT_EQ(KXRGB2CMYK(TRGB{0, 0, 0}).k, 1);
}

TEST(ConvertColor, RowsByPair)
{
    ASSERT_EQ(KXConvertColorFunction, &KXDefaultConvertColorFunction);
    struct Case {
        TKXColorSpace In, Out;
        int Pixels;
        std::vector<uint8_t> Src, Expected;
    };
    const Case cases[] = {
        {kxcmsRGB, kxcmsBGR, 2, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        {kxcmsBGR, kxcmsBGR, 1, {1, 2, 3}, {1, 2, 3}},
        {kxcmsBGR, kxcmsGray8, 2, {100, 100, 100, 0, 0, 200}, {100, 42}},  // (200 x 21) div 100
        {kxcmsBGR, kxcmsCMYK, 1, {0, 0, 255}, {255, 0, 0, 255}},
        {kxcmsCMYK, kxcmsBGR, 1, {255, 0, 255, 255}, {255, 0, 255}},
        {kxcmsRGB48, kxcmsBGR, 1, {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC}, {0xCC, 0xBB, 0xAA}},
        {kxcmsRGB48_SE, kxcmsBGR, 1, {0xAA, 0x11, 0xBB, 0x22, 0xCC, 0x33}, {0xCC, 0xBB, 0xAA}},
        // Pairs the converter does not know leave the output as it was.
        {kxcmsGray8, kxcmsBGR, 1, {7, 8, 9}, {0xEE, 0xEE, 0xEE}},
        {kxcmsYCBCR, kxcmsBGR, 1, {7, 8, 9}, {0xEE, 0xEE, 0xEE}},
        {kxcmsBGR, kxcmsYCBCR, 1, {7, 8, 9}, {0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> src = c.Src, out(c.Expected.size(), 0xEE);
        KXConvertColorFunction(src.data(), c.In, out.data(), c.Out, c.Pixels, nullptr);
        EXPECT_EQ(out, c.Expected) << c.In << " -> " << c.Out;
    }
}

TEST(ConvertColor, Cmyk6InvertsTheInputRowInPlace)
{
    std::vector<uint8_t> src = {0, 0, 0, 0, 9, 9, 255, 255, 255, 255, 9, 9};
    std::vector<uint8_t> out(6, 0);
    KXDefaultConvertColorFunction(src.data(), kxcmsCMYK6, out.data(), kxcmsBGR, 2, nullptr);
    EXPECT_EQ(src, (std::vector<uint8_t>{255, 255, 255, 255, 9, 9, 0, 0, 0, 0, 9, 9}));
    EXPECT_EQ(out, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
}
