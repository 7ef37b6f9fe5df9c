// Colour adjustments. Operations that map a channel to a channel build their 256-entry
// tables once per call; only the HSL, HSV, colourise and tint operations compute per
// pixel in floating point.
#include "proc/coloradjust.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/bitmap.h"
#include "core/colorconv.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "proc/colorspace.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

using namespace detail;
using Kxcoreutils::ClipRect;

namespace {

using TTable = uint8_t[256];

bool IsRGB24(TKXBitmap* Bitmap)
{
    return Bitmap && Bitmap->GetPixelFormat() == kx24RGB && !Bitmap->IsEmpty();
}

// Calls Row(pixels from x1, count) for each row of the rectangle of a kx24RGB image and
// reports Trunc((row - y1 + 1) x 100 / (y2 - 1 - y1 + 0.5)) after each.
template <typename Fn>
void ForRectRows(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, const TKXProgressEvent& OnProgress,
                 TObject* Sender, Fn&& Row)
{
    if (!IsRGB24(Bitmap) || !ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    const double per = 100.0 / (y2 - 1 - y1 + 0.5);
    TAccessScope readWrite(Bitmap, kxdReadWrite);
    for (int y = y1; y < y2; ++y) {
        Row(reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y)) + x1, x2 - x1);
        Report(OnProgress, Sender, (y - y1 + 1) * per);
    }
}

// The same over the whole image, reporting Trunc(row / Height x 100) with row from 0.
template <typename Fn>
void ForAllRows(TKXBitmap* Bitmap, const TKXProgressEvent& OnProgress, TObject* Sender, Fn&& Row)
{
    if (!IsRGB24(Bitmap))
        return;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    TAccessScope readWrite(Bitmap, kxdReadWrite);
    for (int y = 0; y < h; ++y) {
        Row(reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y)), w);
        Report(OnProgress, Sender, static_cast<double>(y) / h * 100);
    }
}

// Applies one table per channel.
void MapChannels(TRGB* p, int n, const TTable& R, const TTable& G, const TTable& B)
{
    for (int x = 0; x < n; ++x) {
        p[x].r = R[p[x].r];
        p[x].g = G[p[x].g];
        p[x].b = B[p[x].b];
    }
}

// Trunc into the int range (NaN as 0, beyond the range saturated).
int TruncInt(long double v)
{
    int r;
    if (KXIntOutOfRange(v, r))
        return r;
    return static_cast<int>(v);
}

// blimit of a 64-bit value.
uint8_t Clamp8(int64_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// blimit(Round(v)) without converting NaN or a huge value.
uint8_t RoundClamp8(long double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 255)
        return 255;
    return static_cast<uint8_t>(std::nearbyint(v));
}

// Round(n / d) for d > 0, exact halves to the even integer.
int64_t RoundDiv(int64_t n, int64_t d)
{
    int64_t q = n / d;
    const int64_t r = n % d;
    const int64_t twice = 2 * (r < 0 ? -r : r);
    if (twice > d || (twice == d && (q & 1) != 0))
        q += n < 0 ? -1 : 1;
    return q;
}

// Luma and the two colour differences of the saturation and tint operations.
struct TLumaChroma {
    int64_t Y, U, V;
};

TLumaChroma Split(TRGB c)
{
    const int64_t r = c.r, g = c.g, b = c.b;
    return {RoundDiv(59 * g + 30 * r + 11 * b, 100), RoundDiv(89 * b - 30 * r - 59 * g, 100),
            RoundDiv(70 * r - 59 * g - 11 * b, 100)};
}

}  // namespace

void _ContrastRGB(TKXBitmap* Bitmap, int Contrast, int RMean, int GMean, int BMean, int x1, int y1, int x2, int y2,
                  const TKXProgressEvent& OnProgress, TObject* Sender)
{
    // 16.16 factor; 64-bit so that large contrasts neither overflow the factor nor the
    // products below.
    const long double f = Contrast >= 0 ? (Contrast / 10.0L + 1) * 65536
                                        : (1 - std::sqrt(-static_cast<long double>(Contrast)) / 10) * 65536;
    const auto g = static_cast<int64_t>(f);
    TTable t[3];
    // A mean is a level: clamped to 0..255, which keeps (i - mean) x factor within 64 bits.
    const int means[3] = {blimit(RMean), blimit(GMean), blimit(BMean)};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            t[c][i] = Clamp8((int64_t(i) - means[c]) * g / 65536 + means[c]);
    ForRectRows(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB* p, int n) { MapChannels(p, n, t[0], t[1], t[2]); });
}

void _HSLvar(TKXBitmap* Bitmap, int Hue, int Sat, int Lum, int x1, int y1, int x2, int y2,
             const TKXProgressEvent& OnProgress, TObject* Sender)
{
    const double dh = Hue / 360.0, ds = Sat / 100.0, dl = Lum / 100.0;
    ForRectRows(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB* p, int n) {
        for (int x = 0; x < n; ++x) {
            double h, s, l;
            RGB2HSL(p[x], h, s, l);
            HSL2RGB(p[x], h + dh, s + ds, l + dl);
        }
    });
}

void _HSVvar(TKXBitmap* Bitmap, int Hue, int Sat, int Val, int x1, int y1, int x2, int y2,
             const TKXProgressEvent& OnProgress, TObject* Sender)
{
    // Offsets far outside any scale act as at 10^9 either way (a hue still outside after one wrap
    // keeps the colour, saturation and value clamp), so the sums stay inside int.
    constexpr int kLimit = 1000000000;
    Hue = std::clamp(Hue, -kLimit, kLimit);
    Sat = std::clamp(Sat, -kLimit, kLimit);
    Val = std::clamp(Val, -kLimit, kLimit);
    ForRectRows(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB* p, int n) {
        for (int x = 0; x < n; ++x) {
            int h, s, v;
            RGB2HSV(p[x], h, s, v);
            HSV2RGB(p[x], h + Hue, s + Sat, v + Val);
        }
    });
}

void _IntensityRGBall(TKXBitmap* Bitmap, int R, int G, int B, int x1, int y1, int x2, int y2,
                      const TKXProgressEvent& OnProgress, TObject* Sender)
{
    TTable t[3];
    const int add[3] = {R, G, B};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            t[c][i] = Clamp8(int64_t(i) + add[c]);
    ForRectRows(Bitmap, x1, y1, x2, y2, OnProgress, Sender, [&](TRGB* p, int n) { MapChannels(p, n, t[0], t[1], t[2]); });
}

void _KXGammaCorrect(TKXBitmap* Bitmap, double Gamma, TKXChannels Channels, const TKXProgressEvent& OnProgress,
                     TObject* Sender)
{
    if (!(Gamma > 0))
        return;
    TTable gamma, same;
    for (int i = 0; i < 256; ++i) {
        gamma[i] = RoundClamp8(Kxcoreutils::KXPower(i / 255.0L, 1.0L / Gamma) * 255);
        same[i] = static_cast<uint8_t>(i);
    }
    const TTable& r = (Channels & (1u << kxcRed)) ? gamma : same;
    const TTable& g = (Channels & (1u << kxcGreen)) ? gamma : same;
    const TTable& b = (Channels & (1u << kxcBlue)) ? gamma : same;
    ForAllRows(Bitmap, OnProgress, Sender, [&](TRGB* p, int n) { MapChannels(p, n, r, g, b); });
}

void _Colorize(TKXBitmap* Bitmap, int Hue, int Saturation, double Luminosity, const TKXProgressEvent& OnProgress,
               TObject* Sender)
{
    const int64_t cR = gRedToGrayCoef, cG = gGreenToGrayCoef, cB = gBlueToGrayCoef;
    ForAllRows(Bitmap, OnProgress, Sender, [&](TRGB* p, int n) {
        for (int x = 0; x < n; ++x) {
            const int64_t level = (p[x].r * cR + p[x].g * cG + p[x].b * cB) >> 8;
            HSV2RGB(p[x], Hue, Saturation, TruncInt(static_cast<long double>(Luminosity) * level));
        }
    });
}

void KXAdjustSaturation(TKXBitmap* Bitmap, int Amount, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    const int64_t a = Amount;
    ForAllRows(Bitmap, OnProgress, Sender, [&](TRGB* p, int n) {
        for (int x = 0; x < n; ++x) {
            const TRGB c = p[x];
            const TLumaChroma s = Split(c);
            const int64_t gd = RoundDiv(41 * int64_t(c.g) - 30 * int64_t(c.r) - 11 * int64_t(c.b), 100);
            p[x].r = Clamp8(s.Y + RoundDiv(a * s.V, 100));
            p[x].g = Clamp8(s.Y + RoundDiv(a * gd, 100));
            p[x].b = Clamp8(s.Y + RoundDiv(a * s.U, 100));
        }
    });
}

void KXAdjustTint(TKXBitmap* Bitmap, int Angle, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    // The angle and both factors in single precision, with 3.14159 for pi, as the tint
    // has always been computed.
    const float t = static_cast<float>(Angle * 3.14159 / 180);
    const float C = static_cast<float>(std::cos(static_cast<double>(t)) * 256);
    const float S = static_cast<float>(std::sin(static_cast<double>(t)) * 256);
    const double c = C, s = S;
    ForAllRows(Bitmap, OnProgress, Sender, [&](TRGB* p, int n) {
        for (int x = 0; x < n; ++x) {
            const TLumaChroma y = Split(p[x]);
            const auto v2 = static_cast<int64_t>(std::nearbyint((y.U * s + c * y.V) / 256));
            const auto u2 = static_cast<int64_t>(std::nearbyint((y.U * c - s * y.V) / 256));
            p[x].r = Clamp8(y.Y + v2);
            p[x].g = Clamp8(y.Y + RoundDiv(-51 * v2 - 19 * u2, 100));
            p[x].b = Clamp8(y.Y + u2);
        }
    });
}

void KXAdjustBrightnessContrastSaturation(TKXBitmap* Bitmap, int BFactor, int Contrast, int SFactor,
                                          const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (Contrast == 100)
        Contrast = 99;
    const double pi = 3.14159265358979323846;
    const double k = Contrast > 0 ? 1 / std::cos(Contrast * pi / 200) : std::cos(Contrast * 0.015708);
    TTable contrast, table;
    for (int i = 0; i < 256; ++i)
        contrast[i] = RoundClamp8((i - 170) * static_cast<long double>(k) + 170);
    for (int j = 0; j < 256; ++j) {
        // Division toward zero, also for negative values.
        const int64_t level = (int64_t(BFactor) * (j - 1) + 256) / 256;
        table[j] = contrast[Clamp8(level)];
    }
    // P[l]: level l scaled by SFactor / 256; D[s] for the channel sum s = 3l .. 3l + 2:
    // the mean level minus its scaled value. Floor division keeps negative factors
    // (inverted chroma) well defined.
    int64_t scaled[256];
    int64_t base[768];
    for (int l = 0; l < 256; ++l) {
        const int64_t prod = int64_t(SFactor) * (l + 1);
        scaled[l] = prod >= 0 ? prod / 256 : -((-prod + 255) / 256);
        base[3 * l] = base[3 * l + 1] = base[3 * l + 2] = l - scaled[l];
    }
    ForAllRows(Bitmap, OnProgress, Sender, [&](TRGB* p, int n) {
        for (int x = 0; x < n; ++x) {
            const int64_t d = base[p[x].r + p[x].g + p[x].b];
            p[x].r = table[Clamp8(d + scaled[p[x].r])];
            p[x].g = table[Clamp8(d + scaled[p[x].g])];
            p[x].b = table[Clamp8(d + scaled[p[x].b])];
        }
    });
}

void _Contrast3(TKXBitmap* Bitmap, int Amount, int Center, bool Red, bool Green, bool Blue,
                const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (Amount == 0)
        return;
    Amount = std::clamp(Amount, -255, 255);
    Center = std::clamp(Center, -100, 100);
    const double k = Amount > 0 ? Amount / 50.0 + 1 : 1 / (5 - (Amount + 100) / 25.0);
    const int d = Center + 100;
    TTable curve, same;
    for (int i = 0; i < 256; ++i) {
        curve[i] = Clamp8(static_cast<int64_t>((i - d) * k + d));
        same[i] = static_cast<uint8_t>(i);
    }
    ForAllRows(Bitmap, OnProgress, Sender,
               [&](TRGB* p, int n) { MapChannels(p, n, Red ? curve : same, Green ? curve : same, Blue ? curve : same); });
}

void _Intensity(TKXBitmap* Bitmap, int FromLevel, int ToLevel, int Amount, bool Luminance, bool Red, bool Green,
                bool Blue, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (FromLevel == 255 || ToLevel == 0 || FromLevel >= ToLevel || Amount == 0)
        return;
    const int64_t from = FromLevel, to = ToLevel;
    if (to - from < 2)
        return;
    const int64_t mid = static_cast<int64_t>(from + (to - from) / 2.0L);
    const double step = Amount / static_cast<double>(mid - from);
    uint8_t map[256];
    int add[256];
    for (int i = 0; i < 256; ++i) {
        map[i] = static_cast<uint8_t>(i);
        add[i] = 0;
    }
    // The band may reach beyond the levels; only levels 0..255 are stored. Levels below 0
    // are skipped in one step (their accumulated amount multiplied out).
    double a = 0;
    auto store = [&](int64_t i) {
        if (i < 0 || i > 255)
            return;
        const int m = TruncInt(static_cast<double>(i) + a);
        map[i] = static_cast<uint8_t>(std::clamp(m, 0, 255));
        add[i] = TruncInt(a);
    };
    int64_t i = from;
    if (i < 0) {
        const int64_t skip = std::min<int64_t>(mid + 1, 0) - i;
        a += step * static_cast<double>(skip);
        i += skip;
    }
    for (; i <= mid && i <= 255; ++i) {
        a += step;
        store(i);
    }
    if (mid < 255) {
        i = mid + 1;
        if (i < 0) {
            const int64_t skip = std::min<int64_t>(to + 1, 0) - i;
            a -= step * static_cast<double>(skip);
            i += skip;
        }
        for (; i <= to && i <= 255; ++i) {
            a -= step;
            store(i);
        }
    }
    ForAllRows(Bitmap, OnProgress, Sender, [&](TRGB* p, int n) {
        for (int x = 0; x < n; ++x) {
            TRGB& c = p[x];
            if (Luminance) {
                const int shift = add[(c.r + c.g + c.b) / 3];
                if (Red)
                    c.r = Clamp8(int64_t(c.r) + shift);
                if (Green)
                    c.g = Clamp8(int64_t(c.g) + shift);
                if (Blue)
                    c.b = Clamp8(int64_t(c.b) + shift);
            } else {
                if (Red)
                    c.r = map[c.r];
                if (Green)
                    c.g = map[c.g];
                if (Blue)
                    c.b = map[c.b];
            }
        }
    });
}

}  // namespace Kestrixproc
