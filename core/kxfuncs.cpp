// The shared small functions that are too large to inline.
#include "core/kxfuncs.h"

namespace Kxcoreutils {

namespace {

// Repeated squaring over the bits of n (n >= 0).
template <typename T>
T IntPower(T Base, uint64_t n)
{
    T acc = 1, sq = Base;
    while (n) {
        if (n & 1)
            acc *= sq;
        n >>= 1;
        if (n)
            sq *= sq;
    }
    return acc;
}

constexpr long double kMaxIntExponent = 2147483647.0L;

}  // namespace

long double KXPower(long double Base, long double Exponent)
{
    if (Exponent == 0)
        return 1;
    if (Base == 0 && Exponent > 0)
        return 0;
    if (std::trunc(Exponent) == Exponent && std::fabs(Exponent) <= kMaxIntExponent) {
        const int64_t n = static_cast<int64_t>(Exponent);
        const long double p = IntPower(Base, static_cast<uint64_t>(n < 0 ? -n : n));
        return n < 0 ? 1 / p : p;
    }
    return std::exp(Exponent * std::log(Base));
}

double KXPower2(double Base, double Exponent)
{
    const double limit = 2147483647.0;
    if (std::fabs(Exponent) >= limit)
        return Base == 0 ? 0 : std::exp2(Exponent * std::log2(Base));
    if (Exponent == std::nearbyint(Exponent)) {
        const int64_t n = static_cast<int64_t>(Exponent);
        if (Base == 0)
            return n == 0 ? 1 : 0;
        switch (n) {
        case 0: return 1;
        case 1: return Base;
        case 2: return Base * Base;
        case -1: return 1 / Base;
        case -2: return 1 / (Base * Base);
        default: {
            const double p = IntPower(Base, static_cast<uint64_t>(n < 0 ? -n : n));
            return n < 0 ? 1 / p : p;
        }
        }
    }
    // Not whole (NaN lands here too and stays NaN).
    return std::exp2(Exponent * std::log2(Base));
}

int _NColToBitsPixel(int Colors)
{
    const uint32_t c = static_cast<uint32_t>(Colors);
    if (c == 0)
        return -1;
    int high = 31;
    while (!(c & (1u << high)))
        --high;
    return (c & (c - 1)) == 0 ? high : high + 1;
}

int _GetNumCol(int BitsPerSample, int Samples)
{
    constexpr int64_t kMax = 2147483647;
    if (Samples <= 0 || BitsPerSample <= 0)
        return 1;
    if (BitsPerSample >= 31)
        return static_cast<int>(kMax);
    const int64_t factor = int64_t(1) << BitsPerSample;
    int64_t n = 1;
    for (int i = 0; i < Samples; ++i) {
        n *= factor;
        if (n >= kMax)
            return static_cast<int>(kMax);
    }
    return static_cast<int>(n);
}

int64_t KXBitmapRowLen(int64_t Width, int64_t BitCount, int Align)
{
    if (Align <= 0 || Align % 8 != 0)
        Align = 32;
    const int64_t bits = Width * BitCount;
    return ((bits + Align - 1) / Align) * (Align / 8);
}

int _Pixelformat2BitCount(TPixelFormat pf)
{
    switch (pf) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
    }
}

int64_t _PixelFormat2RowLen(int Width, TPixelFormat pf)
{
    return KXBitmapRowLen(Width, _Pixelformat2BitCount(pf), 32);
}

TPixelFormat _Bitcount2Pixelformat(int BitCount)
{
    switch (BitCount) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 15: return pf15bit;
    case 16: return pf16bit;
    case 24: return pf24bit;
    case 32: return pf32bit;
    default: return pfCustom;
    }
}

TKXPixelFormat KXVCLPixelFormat2KestrixPixelFormat(TPixelFormat pf)
{
    switch (pf) {
    case pf1bit: return kx1g;
    case pf4bit:
    case pf8bit: return kx8p;
    default: return kx24RGB;
    }
}

}  // namespace Kxcoreutils
