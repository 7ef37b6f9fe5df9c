// Single-pixel colour conversions: CIE L*a*b* (sRGB, D65 white) and HSL.
#include "core/colorconv.h"

#include <algorithm>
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

namespace Kestrixproc {

namespace {

double HueToChannel(double m1, double m2, double t)
{
    if (t < 0)
        t += 1;
    else if (t > 1)
        t -= 1;
    if (6 * t < 1)
        return m1 + (m2 - m1) * 6 * t;
    if (2 * t < 1)
        return m2;
    if (3 * t < 2)
        return m1 + (m2 - m1) * (2.0 / 3.0 - t) * 6;
    return m1;
}

}  // namespace

void RGB2HSL(TRGB Color, double& H, double& S, double& L)
{
    const double r = Color.r / 255.0, g = Color.g / 255.0, b = Color.b / 255.0;
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    L = (mx + mn) / 2;
    if (mx == mn) {
        S = 0;
        H = 0;
        return;
    }
    const double d = mx - mn;
    S = L < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    double h;
    if (mx == r)
        h = (g - b) / d;
    else if (mx == g)
        h = (b - r) / d + 2;
    else
        h = (r - g) / d + 4;
    H = h / 6;
    if (H < 0)
        H += 1;
}

void HSL2RGB(TRGB& Color, double H, double S, double L)
{
    if (std::isnan(H))
        H = 0;
    if (std::isnan(S))
        S = 0;
    if (std::isnan(L))
        L = 0;
    if (H < 0)
        H += 1;
    else if (H > 1)
        H -= 1;
    S = std::clamp(S, 0.0, 1.0);
    L = std::clamp(L, 0.0, 1.0);
    if (S == 0) {
        const uint8_t v = UnitToByte(L);
        Color = TRGB{v, v, v};
        return;
    }
    const double m2 = L <= 0.5 ? L * (1 + S) : L + S - L * S;
    const double m1 = 2 * L - m2;
    Color.r = UnitToByte(HueToChannel(m1, m2, H + 1.0 / 3.0));
    Color.g = UnitToByte(HueToChannel(m1, m2, H));
    Color.b = UnitToByte(HueToChannel(m1, m2, H - 1.0 / 3.0));
}

}  // namespace Kestrixproc
