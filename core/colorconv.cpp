// CIE L*a*b* conversions of single pixels (sRGB, D65 white).
#include "core/colorconv.h"

#include <cmath>

#include "core/kxfuncs.h"

namespace Kxcoreutils {

namespace {

double Linearize(double c)
{
    return c <= 0.03928 ? c / 12.92 : KXPower2((c + 0.055) / 1.055, 2.4);
}

double LabF(double t)
{
    return t > 0.008856 ? KXPower2(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0;
}

// The input is bounded (bytes), so the truncated value fits an int; the byte keeps its
// low bits like every other store of this library.
uint8_t TruncToByte(double v) { return static_cast<uint8_t>(static_cast<int>(v) & 0xFF); }

double LabFInverse(double f)
{
    const double cube = f * f * f;
    return cube > 0.008856 ? cube : (f - 0.13793103448) / 7.787;
}

double Gamma(double c)
{
    return c > 0.0031308 ? 1.055 * KXPower2(c, 1.0 / 2.4) - 0.055 : 12.92 * c;
}

uint8_t ToByte(double c)
{
    return static_cast<uint8_t>(Kestrixproc::blimit(static_cast<int>(std::nearbyint(c * 255))));
}

}  // namespace

TCIELab KXRGB2CIELAB(TRGB Colour)
{
    const double R = Linearize(Colour.r / 255.0);
    const double G = Linearize(Colour.g / 255.0);
    const double B = Linearize(Colour.b / 255.0);
    const double X = (0.412453 * R + 0.35758 * G + 0.180423 * B) / 0.95047;
    const double Y = (0.212671 * R + 0.71516 * G + 0.072169 * B) / 1.0;
    const double Z = (0.019334 * R + 0.119193 * G + 0.950227 * B) / 1.088883;
    const double fx = LabF(X), fy = LabF(Y), fz = LabF(Z);
    const double L = Y > 0.008856 ? 116 * fy - 16 : 903.3 * Y;
    TCIELab lab;
    lab.l = TruncToByte(L * 255 / 100);
    lab.a = static_cast<int8_t>(TruncToByte(500 * (fx - fy)));
    lab.b = static_cast<int8_t>(TruncToByte(200 * (fy - fz)));
    return lab;
}

TRGB KXCIELAB2RGB(TCIELab Lab)
{
    const double fy = (Lab.l * 0.39215686275 + 16) / 116;
    const double fx = fy + Lab.a / 500.0;
    const double fz = fy - Lab.b / 200.0;
    const double X = LabFInverse(fx) * 0.95047;
    const double Y = LabFInverse(fy);
    const double Z = LabFInverse(fz) * 1.08883;
    const double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    const double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    const double b = 0.0557 * X - 0.204 * Y + 1.057 * Z;
    TRGB c;
    c.r = ToByte(Gamma(r));
    c.g = ToByte(Gamma(g));
    c.b = ToByte(Gamma(b));
    return c;
}

}  // namespace Kxcoreutils
