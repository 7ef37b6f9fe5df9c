// Blend modes: the documented cases, one three-channel sample per mode, the channel and
// HSL modes, and the interpolation curve.
#include <gtest/gtest.h>

#include <cmath>

#include "core/blend.h"

using Kxcoreutils::KXBlend;
using Kxcoreutils::KXBlendRGBA;

namespace {

TRGB Grey(int v) { return TRGB{uint8_t(v), uint8_t(v), uint8_t(v)}; }
TRGB Rgb(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }

TRGB Blend(TRGB s, TRGB d, TKXRenderOperation op)
{
    KXBlend(s, d, op);
    return d;
}

::testing::AssertionResult Same(TRGB got, TRGB want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << int(got.r) << ", " << int(got.g) << ", " << int(got.b)
                                         << "), want (" << int(want.r) << ", " << int(want.g) << ", "
                                         << int(want.b) << ")";
}

}  // namespace

// The corner cases of single channels, including the low-byte results that are kept.
TEST(Blend, DocumentedChannelCases)
{
    struct Case {
        TKXRenderOperation op;
        int s, d, want;
    };
    const Case cases[] = {
        {kxlSub, 10, 3, 7},          {kxlDiv, 0, 200, 200},      {kxlDiv, 100, 200, 2},
        {kxlScreen, 255, 0, 255},    {kxlScreen, 255, 77, 255},  {kxlScreen, 255, 255, 255},
        {kxlScreen, 0, 100, 101},    {kxlExclusion, 255, 255, 2}, {kxlColorEdge, 255, 0, 255},
        {kxlColorEdge, 255, 90, 255}, {kxlColorBurn, 0, 255, 0},  {kxlColorBurn, 0, 90, 0},
        {kxlInterpolation, 0, 0, 0}, {kxlInterpolation, 255, 255, 255}, {kxlStamp, 128, 0, 0},
        {kxlStamp, 128, 100, 100},   {kxlAdd, 200, 100, 255},    {kxlSubtractive, 100, 100, 0},
        {kxlSoftDodge, 255, 0, 255}, {kxlSoftBurn, 0, 255, 255},  {kxlReflect, 255, 3, 255},
        {kxlGlow, 3, 255, 255},      {kxlFreeze, 0, 40, 0},       {kxlEat, 40, 0, 0},
        {kxlMul, 255, 255, 254},     {kxlNegation, 0, 0, 0},      {kxlNegation, 128, 127, 255},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Same(Blend(Grey(c.s), Grey(c.d), c.op), Grey(c.want)))
            << "mode " << int(c.op) << ", S " << c.s << ", D " << c.d;
}

// Source (200, 60, 100) into Dest (100, 180, 30): each channel by its own formula.
TEST(Blend, EveryChannelModeOnThreeChannels)
{
    struct Case {
        TKXRenderOperation op;
        int r, g, b;
    };
    const Case cases[] = {
        {kxlNormal, 200, 60, 100},      {kxlAdd, 255, 240, 130},        {kxlSub, 100, 120, 70},
        {kxlDiv, 0, 3, 0},              {kxlMul, 78, 42, 11},           {kxlOR, 236, 188, 126},
        {kxlAND, 64, 52, 4},            {kxlXOR, 172, 136, 122},        {kxlMAX, 200, 180, 100},
        {kxlMIN, 100, 60, 30},          {kxlAverage, 150, 120, 65},     {kxlScreen, 222, 198, 119},
        {kxlNegation, 210, 240, 130},   {kxlExclusion, 144, 156, 107},  {kxlOverlay, 156, 141, 23},
        {kxlHardLight, 189, 84, 23},    {kxlSoftLight, 133, 151, 24},   {kxlXFader, 134, 151, 23},
        {kxlColorEdge, 255, 236, 49},   {kxlColorBurn, 57, 0, 0},       {kxlInverseColorDodge, 255, 204, 113},
        {kxlInverseColorBurn, 115, 0, 0}, {kxlSoftDodge, 185, 118, 24}, {kxlSoftBurn, 156, 102, 56},
        {kxlReflect, 181, 166, 5},      {kxlGlow, 255, 48, 44},         {kxlFreeze, 135, 162, 0},
        {kxlEat, 225, 44, 0},           {kxlSubtractive, 44, 0, 0},     {kxlInterpolation, 157, 120, 47},
        {kxlStamp, 244, 44, 0},         {kxlRed, 200, 180, 30},         {kxlGreen, 100, 60, 30},
        {kxlBlue, 100, 180, 100},
    };
    const TRGB s = Rgb(200, 60, 100), d = Rgb(100, 180, 30);
    for (const Case& c : cases)
        EXPECT_TRUE(Same(Blend(s, d, c.op), Rgb(c.r, c.g, c.b))) << "mode " << int(c.op);
}

TEST(Blend, HslModesTakeTheirPartsFromEachSide)
{
    const TRGB red = Rgb(255, 0, 0), blue = Rgb(0, 0, 255), grey = Grey(128);
    struct Case {
        TKXRenderOperation op;
        TRGB s, d, want;
    };
    const Case cases[] = {
        {kxlHue, blue, red, blue},            // blue's hue, red's saturation and lightness
        {kxlHue, red, grey, grey},            // a grey destination has no saturation to give
        {kxlSaturation, grey, red, grey},     // lightness 0.5 gives 127.5, rounded to the even 128
        {kxlColor, red, grey, Rgb(255, 1, 1)},
        {kxlLuminosity, grey, red, Rgb(255, 1, 1)},  // hue from the source, as laid down
        {kxlLuminosity, blue, grey, Grey(128)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Same(Blend(c.s, c.d, c.op), c.want)) << "mode " << int(c.op);
}

TEST(Blend, UnknownOperationAndSourceAreLeftAlone)
{
    const TRGB s = Rgb(1, 2, 3);
    for (int op : {38, 39, 100, 255}) {
        TRGB d = Rgb(9, 8, 7);
        KXBlend(s, d, static_cast<TKXRenderOperation>(op));
        EXPECT_TRUE(Same(d, Rgb(9, 8, 7))) << op;
    }
    TRGB src = Rgb(200, 60, 100), d = Rgb(100, 180, 30);
    KXBlend(src, d, kxlScreen);
    EXPECT_TRUE(Same(src, Rgb(200, 60, 100)));
}

TEST(Blend, RgbaBlendsColourAndKeepsAlpha)
{
    for (int op = 0; op < kxRenderOperationCount; ++op) {
        const auto o = static_cast<TKXRenderOperation>(op);
        const TRGBA s{100, 60, 200, 11};
        TRGBA d{30, 180, 100, 222};
        KXBlendRGBA(s, d, o);
        const TRGB want = Blend(Rgb(200, 60, 100), Rgb(100, 180, 30), o);
        EXPECT_EQ(d.a, 222) << op;
        EXPECT_TRUE(Same(TRGB{d.b, d.g, d.r}, want)) << op;
    }
}

TEST(Blend, InterpolationCurveIsTheRoundedCosine)
{
    const int32_t* t = Kxcoreutils::KXInterpolationTable();
    for (int i = 0; i < 256; ++i) {
        const double want = std::nearbyint(64.0 - 64.0 * std::cos(i * M_PI / 255.0));
        EXPECT_EQ(t[i], want) << i;
        if (i > 0) {
            EXPECT_GE(t[i], t[i - 1]) << i;
        }
    }
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 128);
}
