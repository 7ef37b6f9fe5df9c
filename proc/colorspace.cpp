// Colour-model conversions and the luma-coefficient change.
#include "proc/colorspace.h"

#include <algorithm>
#include <cmath>

#include "core/bitmap.h"
#include "core/kxfuncs.h"

namespace Kestrixproc {

namespace {

// Round(c / 99 x 255) of a channel on the 0..99 scale.
uint8_t Scale99ToByte(int c) { return static_cast<uint8_t>(blimit(static_cast<int>(std::nearbyint(c / 99.0 * 255.0)))); }

// 60-degree sector hue shared by HSV and HSB; d = max - min > 0.
int SectorHue(int R, int G, int B, int Max, int d)
{
    int h;
    if (R == Max)
        h = (G - B) * 60 / d;
    else if (G == Max)
        h = (B - R) * 60 / d + 120;
    else
        h = (R - G) * 60 / d + 240;
    return h < 0 ? h + 360 : h;
}

// The six-sector table of HSV and HSB: (red, green, blue) from v, p, q, t.
template <class T>
bool SectorToRGB(int Sector, T v, T p, T q, T t, T& r, T& g, T& b)
{
    switch (Sector) {
    case 0: r = v; g = t; b = p; return true;
    case 1: r = q; g = v; b = p; return true;
    case 2: r = p; g = v; b = t; return true;
    case 3: r = p; g = q; b = v; return true;
    case 4: r = t; g = p; b = v; return true;
    case 5: r = v; g = p; b = q; return true;
    default: return false;
    }
}

uint8_t ClampByte64(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void RGB2HSV(TRGB Color, int& H, int& S, int& V)
{
    const int R = static_cast<int>(std::nearbyint(Color.r / 255.0 * 99.0));
    const int G = static_cast<int>(std::nearbyint(Color.g / 255.0 * 99.0));
    const int B = static_cast<int>(std::nearbyint(Color.b / 255.0 * 99.0));
    V = std::max({R, G, B});
    const int d = V - std::min({R, G, B});
    S = V == 0 ? 0 : d * 99 / V;
    H = S == 0 ? 0 : SectorHue(R, G, B, V, d);
}

void HSV2RGB(TRGB& Color, int H, int S, int V)
{
    if (H < 0)
        H += 360;
    else if (H > 359)
        H -= 360;
    S = ilimit(S, 0, 99);
    V = ilimit(V, 0, 99);
    int r = 0, g = 0, b = 0;
    if (S == 0) {
        r = g = b = V;
    } else {
        if (H == 360)
            H = 0;
        // One wrap only: what is still outside has no sector (a negative hue would
        // otherwise fall into sector 0 with a negative fraction).
        if (H < 0 || H > 359)
            return;
        const int f = H % 60;
        const int p = V - S * V / 99;
        const int q = V - S * V * f / 5940;
        const int t = V - S * V * (60 - f) / 5940;
        SectorToRGB(H / 60, V, p, q, t, r, g, b);
    }
    Color.r = Scale99ToByte(r);
    Color.g = Scale99ToByte(g);
    Color.b = Scale99ToByte(b);
}

void KXRGBtoHSB(uint8_t R, uint8_t G, uint8_t B, uint16_t& H, uint16_t& S, uint16_t& Br)
{
    const int mx = std::max({R, G, B});
    const int d = mx - std::min({R, G, B});
    Br = static_cast<uint16_t>(mx);
    S = static_cast<uint16_t>(mx == 0 ? 0 : d * 255 / mx);
    H = static_cast<uint16_t>(S == 0 ? 0 : SectorHue(R, G, B, mx, d));
}

void KXHSBtoRGB(uint16_t H, uint16_t S, uint16_t Br, uint8_t& R, uint8_t& G, uint8_t& B)
{
    if (S == 0) {
        R = G = B = ClampByte64(Br);
        return;
    }
    const int h = H == 360 ? 0 : H;
    const int64_t v = Br;
    const int64_t sv = int64_t(S) * Br;
    const int64_t p = v - sv / 255;
    const int64_t q = v - sv * (h % 60) / 15300;
    const int64_t t = v - sv * (60 - h % 60) / 15300;
    int64_t r, g, b;
    if (!SectorToRGB(h / 60, v, p, q, t, r, g, b))
        return;  // hue 361 and above: no sector, outputs untouched
    R = ClampByte64(r);
    G = ClampByte64(g);
    B = ClampByte64(b);
}

void KXChangeYCbCrCoefficients(TKXBitmap* Bitmap, double Kr, double Kg, double Kb, double NewKr, double NewKg,
                               double NewKb)
{
    if (!Bitmap || Bitmap->IsEmpty() || Bitmap->GetPixelFormat() != kx24RGB)
        return;
    const double dCb = 2 - 2 * Kb;
    const double dCr = 2 - 2 * Kr;
    if (dCb == 0 || dCr == 0 || NewKg == 0)
        return;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    for (int y = 0; y < h; ++y) {
        TRGB* px = reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y));
        for (int x = 0; x < w; ++x, ++px) {
            const double R = px->r / 255.0, G = px->g / 255.0, B = px->b / 255.0;
            const double Y = Kr * R + Kg * G + Kb * B;
            const double Cb = (B - Y) / dCb;
            const double Cr = (R - Y) / dCr;
            const double R2 = Y + (2 - 2 * NewKr) * Cr;
            const double B2 = Y + (2 - 2 * NewKb) * Cb;
            const double G2 = (Y - NewKb * B2 - NewKr * R2) / NewKg;
            px->r = UnitToByte(R2);
            px->g = UnitToByte(G2);
            px->b = UnitToByte(B2);
        }
    }
}

}  // namespace Kestrixproc
