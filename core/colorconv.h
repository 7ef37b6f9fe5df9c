// Pixel colour-space conversions the image model needs: CMYK and CIE L*a*b*.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/coredefs.h"

// The CMYK pair belongs to the I/O unit's namespace (codecs and callers name it so),
// but lives here because the image model converts pixels with it and sits below I/O.
namespace Kestrixio {

// Channels are stored inverted (255 = no ink): red = C x K div 255, and so on.
inline TRGB KXCMYK2RGB(TCMYK Color)
{
    TRGB c;
    c.r = static_cast<uint8_t>(Color.c * Color.k / 255);
    c.g = static_cast<uint8_t>(Color.m * Color.k / 255);
    c.b = static_cast<uint8_t>(Color.y * Color.k / 255);
    return c;
}

// K is the largest channel (1 for black, so the divisions stay defined).
inline TCMYK KXRGB2CMYK(TRGB Color)
{
    int k = Color.r > Color.g ? Color.r : Color.g;
    if (Color.b > k)
        k = Color.b;
    if (k == 0)
        k = 1;
    TCMYK c;
    c.c = static_cast<uint8_t>(Color.r * 255 / k);
    c.m = static_cast<uint8_t>(Color.g * 255 / k);
    c.y = static_cast<uint8_t>(Color.b * 255 / k);
    c.k = static_cast<uint8_t>(k);
    return c;
}

}  // namespace Kestrixio

namespace Kxcoreutils {

// sRGB with D65 white; L 0..255 stands for L* 0..100.
TCIELab KXRGB2CIELAB(TRGB Colour);
TRGB KXCIELAB2RGB(TCIELab Lab);

}  // namespace Kxcoreutils

// The HSL pair of the processing unit, here because the layer blend modes of the image
// model need it too. Hue, saturation and lightness are doubles 0..1.
namespace Kestrixproc {

// blimit(Round(v x 255)) without ever converting NaN or a huge value.
inline uint8_t UnitToByte(double v)
{
    const double x = v * 255.0;
    if (!(x > 0))
        return 0;
    if (x >= 255)
        return 255;
    return static_cast<uint8_t>(std::nearbyint(x));
}

void RGB2HSL(TRGB Color, double& H, double& S, double& L);
// H is wrapped once into 0..1, S and L are clamped to 0..1; NaN counts as 0.
void HSL2RGB(TRGB& Color, double H, double S, double L);

}  // namespace Kestrixproc
