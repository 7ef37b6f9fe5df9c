// Layer blend modes: integer per-channel formulas, channel copies and the HSL modes.
#include "core/blend.h"

#include "core/colorconv.h"

#include <cmath>
#include <cstdlib>

#include "core/kxfuncs.h"

namespace Kxcoreutils {

namespace {

// cos on 0..pi by its series, so the table is a compile-time constant. No entry of
// 64 - 64 cos(i pi / 255) lies near a half, so rounding it by adding 0.5 is exact.
constexpr long double ConstCos(long double x)
{
    long double term = 1.0L, sum = 1.0L;
    for (int k = 1; k < 40; ++k) {
        term = -term * x * x / ((2 * k - 1) * (2 * k));
        sum += term;
    }
    return sum;
}

struct InterpolationTable {
    int32_t v[256];
    constexpr InterpolationTable() : v()
    {
        constexpr long double pi = 3.14159265358979323846264338327950288L;
        for (int i = 0; i < 256; ++i) {
            const long double t = 64.0L - 64.0L * ConstCos(i * pi / 255.0L);
            v[i] = static_cast<int32_t>(t + 0.5L);
        }
    }
};
constexpr InterpolationTable kInterpolation{};
static_assert(kInterpolation.v[0] == 0 && kInterpolation.v[255] == 128 && kInterpolation.v[128] == 64);

template <typename F>
inline void PerChannel(const TRGB& s, TRGB& d, F f)
{
    // The low byte is stored unless the formula clamps.
    d.r = static_cast<uint8_t>(f(int(s.r), int(d.r)));
    d.g = static_cast<uint8_t>(f(int(s.g), int(d.g)));
    d.b = static_cast<uint8_t>(f(int(s.b), int(d.b)));
}

inline int Min255(int v) { return v < 255 ? v : 255; }
inline int Max0(int v) { return v > 0 ? v : 0; }

}  // namespace

const int32_t* KXInterpolationTable() { return kInterpolation.v; }

void KXBlend(const TRGB& Source, TRGB& Dest, TKXRenderOperation Operation)
{
    using Kestrixproc::blimit;
    const TRGB& s = Source;
    TRGB& d = Dest;
    switch (Operation) {
    case kxlNormal: d = s; break;
    case kxlAdd: PerChannel(s, d, [](int S, int D) { return blimit(D + S); }); break;
    case kxlSub: PerChannel(s, d, [](int S, int D) { return std::abs(D - S); }); break;
    case kxlDiv: PerChannel(s, d, [](int S, int D) { return D / (S < 1 ? 1 : S); }); break;
    case kxlMul: PerChannel(s, d, [](int S, int D) { return (S * D) >> 8; }); break;
    case kxlOR: PerChannel(s, d, [](int S, int D) { return D | S; }); break;
    case kxlAND: PerChannel(s, d, [](int S, int D) { return D & S; }); break;
    case kxlXOR: PerChannel(s, d, [](int S, int D) { return D ^ S; }); break;
    case kxlMAX: PerChannel(s, d, [](int S, int D) { return D > S ? D : S; }); break;
    case kxlMIN: PerChannel(s, d, [](int S, int D) { return D < S ? D : S; }); break;
    case kxlAverage: PerChannel(s, d, [](int S, int D) { return (D + S) >> 1; }); break;
    case kxlScreen:
        PerChannel(s, d, [](int S, int D) { return 255 - (((255 - D) * (255 - S)) >> 8); });
        break;
    case kxlNegation: PerChannel(s, d, [](int S, int D) { return 255 - std::abs(255 - S - D); }); break;
    case kxlExclusion: PerChannel(s, d, [](int S, int D) { return D + S - ((S * D) >> 7); }); break;
    case kxlOverlay:
        PerChannel(s, d, [](int S, int D) {
            return D < 128 ? (S * D) >> 7 : 255 - (((255 - S) * (255 - D)) >> 7);
        });
        break;
    case kxlHardLight:
        PerChannel(s, d, [](int S, int D) {
            return S < 128 ? (S * D) >> 7 : 255 - (((255 - S) * (255 - D)) >> 7);
        });
        break;
    case kxlSoftLight:
        PerChannel(s, d, [](int S, int D) {
            const double c = S / 255.0, e = D / 255.0;
            const double x = c >= 0.5 ? std::sqrt(e) * (2 * c - 1) + 2 * e * (1 - c)
                                      : e * e * (1 - 2 * c) + 2 * c * e;
            return static_cast<int>(x * 255);  // 0..255, Trunc
        });
        break;
    case kxlXFader:
        PerChannel(s, d, [](int S, int D) {
            const int m = (S * D) >> 8;
            const int n = 255 - (((255 - D) * (255 - S)) >> 8);
            return m + (((n - m) * D) >> 8);  // n >= m for every pair
        });
        break;
    case kxlColorEdge:
        PerChannel(s, d, [](int S, int D) { return S == 255 ? 255 : Min255((D * 256) / (255 - S)); });
        break;
    case kxlColorBurn:
        PerChannel(s, d, [](int S, int D) { return S == 0 ? 0 : Max0(255 - ((255 - D) * 256) / S); });
        break;
    case kxlInverseColorDodge:
        PerChannel(s, d, [](int S, int D) { return D == 255 ? 255 : Min255((S * 256) / (255 - D)); });
        break;
    case kxlInverseColorBurn:
        PerChannel(s, d, [](int S, int D) { return D == 0 ? 0 : Max0(255 - ((255 - S) * 256) / D); });
        break;
    case kxlSoftDodge:
        PerChannel(s, d, [](int S, int D) {
            if (S + D < 256)
                return S == 255 ? 255 : Min255((D * 128) / (255 - S));
            return Max0(255 - ((255 - S) * 128) / D);  // D >= 1 here
        });
        break;
    case kxlSoftBurn:
        PerChannel(s, d, [](int S, int D) {
            if (S + D < 256)
                return D == 255 ? 255 : Min255((S * 128) / (255 - D));
            return Max0(255 - ((255 - D) * 128) / S);  // S >= 1 here
        });
        break;
    case kxlReflect:
        PerChannel(s, d, [](int S, int D) { return S == 255 ? 255 : Min255(D * D / (255 - S)); });
        break;
    case kxlGlow:
        PerChannel(s, d, [](int S, int D) { return D == 255 ? 255 : Min255(S * S / (255 - D)); });
        break;
    case kxlFreeze:
        PerChannel(s, d, [](int S, int D) { return S == 0 ? 0 : Max0(255 - (255 - D) * (255 - D) / S); });
        break;
    case kxlEat:
        PerChannel(s, d, [](int S, int D) { return D == 0 ? 0 : Max0(255 - (255 - S) * (255 - S) / D); });
        break;
    case kxlSubtractive: PerChannel(s, d, [](int S, int D) { return blimit(D + S - 256); }); break;
    case kxlInterpolation:
        PerChannel(s, d, [](int S, int D) { return Min255(kInterpolation.v[S] + kInterpolation.v[D]); });
        break;
    case kxlStamp: PerChannel(s, d, [](int S, int D) { return blimit(D + 2 * S - 256); }); break;
    case kxlRed: d.r = s.r; break;
    case kxlGreen: d.g = s.g; break;
    case kxlBlue: d.b = s.b; break;
    case kxlHue:
    case kxlSaturation:
    case kxlColor:
    case kxlLuminosity: {
        double hs, ss, ls, hd, sd, ld;
        Kestrixproc::RGB2HSL(s, hs, ss, ls);
        Kestrixproc::RGB2HSL(d, hd, sd, ld);
        switch (Operation) {
        case kxlHue: Kestrixproc::HSL2RGB(d, hs, sd, ld); break;
        case kxlSaturation: Kestrixproc::HSL2RGB(d, hd, ss, ld); break;
        case kxlColor: Kestrixproc::HSL2RGB(d, hs, ss, ld); break;
        default: Kestrixproc::HSL2RGB(d, hs, sd, ls); break;
        }
        break;
    }
    default: break;  // not a mode: Dest stays
    }
}

void KXBlendRGBA(const TRGBA& Source, TRGBA& Dest, TKXRenderOperation Operation)
{
    const TRGB s{Source.b, Source.g, Source.r};
    TRGB d{Dest.b, Dest.g, Dest.r};
    KXBlend(s, d, Operation);
    Dest.b = d.b;
    Dest.g = d.g;
    Dest.r = d.r;
}

}  // namespace Kxcoreutils
