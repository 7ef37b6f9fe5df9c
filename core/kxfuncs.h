// Small colour, integer, numeric, bit and pixel-format functions shared by every
// subsystem. The per-pixel ones are inline: pixel loops call them millions of times.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/basebitmap.h"
#include "core/coredefs.h"
#include "platform/bitmap.h"
#include "platform/color.h"

namespace Kestrixproc {

// ---- colour ----

inline TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b)
{
    TRGB c;
    c.r = r;
    c.g = g;
    c.b = b;
    return c;
}

inline TColor TRGB2TColor(TRGB c) { return c.r | (c.g << 8) | (c.b << 16); }

// No masking: out-of-range arguments spill into the neighbouring bytes.
inline TColor RGB2TColor(int r, int g, int b)
{
    return static_cast<TColor>(static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) |
                               (static_cast<uint32_t>(b) << 16));
}

// System colours are resolved to their current value first.
inline TRGB TColor2TRGB(TColor c)
{
    const TColor v = ColorToRGB(c);
    return CreateRGB(GetRValue(v), GetGValue(v), GetBValue(v));
}

inline bool EqualRGB(TRGB a, TRGB b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Reads the global weights at each call: an application may change them.
inline int _RGBToGray(TRGB c)
{
    return (c.r * gRedToGrayCoef + c.g * gGreenToGrayCoef + c.b * gBlueToGrayCoef) / 100;
}

// ---- integers and ordering ----

inline int imin(int a, int b) { return a < b ? a : b; }
inline int imax(int a, int b) { return a > b ? a : b; }

// A 64-bit value limited to the int range.
inline int ClampInt(int64_t v) { return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : static_cast<int>(v)); }

// The lower limit wins when the limits are crossed.
inline int ilimit(int v, int lo, int hi) { return v <= lo ? lo : (v >= hi ? hi : v); }
inline int blimit(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// On equality (and when a is NaN) the first argument.
inline double dmin(double a, double b) { return b < a ? b : a; }
inline double dmax(double a, double b) { return b > a ? b : a; }

inline void iswap(int& a, int& b) { const int t = a; a = b; b = t; }
inline void dwswap(uint32_t& a, uint32_t& b) { const uint32_t t = a; a = b; b = t; }
inline void bswap(uint8_t& a, uint8_t& b) { const uint8_t t = a; a = b; b = t; }
inline void kxdswap(double& a, double& b) { const double t = a; a = b; b = t; }

// Orders a rectangle's corners so that x1 <= x2 and y1 <= y2.
inline void OrdCor(int& x1, int& y1, int& x2, int& y2)
{
    if (x2 < x1)
        iswap(x1, x2);
    if (y2 < y1)
        iswap(y1, y2);
}

// ---- numeric ----

// NaN as 0 and values beyond the int range saturated: true when x needs no rounding.
inline bool KXIntOutOfRange(long double x, int& Out)
{
    if (std::isnan(x))
        Out = 0;
    else if (x >= 2147483647.0L)
        Out = 2147483647;
    else if (x <= -2147483648.0L)
        Out = -2147483647 - 1;
    else
        return false;
    return true;
}

// Trunc, plus 1 for a positive fraction.
inline int KXCeil(long double x)
{
    int r;
    if (KXIntOutOfRange(x, r))
        return r;
    const long double t = std::trunc(x);
    return static_cast<int>(t) + (x - t > 0 ? 1 : 0);
}

// Trunc, minus 1 for a negative fraction.
inline int ifloor(long double x)
{
    int r;
    if (KXIntOutOfRange(x, r))
        return r;
    const long double t = std::trunc(x);
    return static_cast<int>(t) - (x - t < 0 ? 1 : 0);
}

// Defined for -1 <= x <= 1.
inline long double darccos(long double x) { return std::atan2(std::sqrt(1.0L - x * x), x); }
inline long double darcsin(long double x) { return std::atan2(x, std::sqrt(1.0L - x * x)); }
inline long double dtan(long double x) { return std::tan(x); }
inline long double dlog10(long double x) { return std::log2(x) * std::log10(2.0L); }

}  // namespace Kestrixproc

namespace Kxcoreutils {

// ---- tables ----

// One-bit masks; the leftmost pixel of a kx1g byte is its most significant bit.
inline constexpr uint8_t kxbitmask1[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

namespace detail {
struct ReverseTable {
    uint8_t v[256];
    constexpr ReverseTable() : v()
    {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int k = 0; k < 8; ++k)
                if (i & (1 << k))
                    r |= 0x80 >> k;
            v[i] = static_cast<uint8_t>(r);
        }
    }
};
}  // namespace detail

// Entry i is i with its eight bits in reverse order.
inline constexpr detail::ReverseTable kxReverseBitsTable{};

// ---- colour ----

// Each channel truncated toward zero, then clamped to 0..255.
inline void KXRGB2YCbCr(TRGB c, int& Y, int& Cb, int& Cr)
{
    const long double r = c.r, g = c.g, b = c.b;
    Y = Kestrixproc::blimit(static_cast<int>(0.299L * r + 0.587L * g + 0.114L * b));
    Cb = Kestrixproc::blimit(static_cast<int>(-0.16874L * r - 0.33126L * g + 0.5L * b + 128));
    Cr = Kestrixproc::blimit(static_cast<int>(0.5L * r - 0.41869L * g - 0.08131L * b + 128));
}

namespace detail {
// Trunc of a value that may be far outside int (the arguments are free integers).
inline int TruncClampByte(long double v)
{
    if (!(v > 0))
        return 0;
    return v >= 255 ? 255 : static_cast<int>(v);
}
}  // namespace detail

inline void KXYCbCr2RGB(TRGB& c, int Y, int Cb, int Cr)
{
    const long double y = Y, cb = Cb - 128.0L, cr = Cr - 128.0L;
    c.r = static_cast<uint8_t>(detail::TruncClampByte(y + 1.402L * cr));
    c.g = static_cast<uint8_t>(detail::TruncClampByte(y - 0.34414L * cb - 0.71414L * cr));
    c.b = static_cast<uint8_t>(detail::TruncClampByte(y + 1.772L * cb));
}

// ---- choosers ----

inline int KXIFI(bool Cond, int A, int B) { return Cond ? A : B; }
inline double KXIFD(bool Cond, double A, double B) { return Cond ? A : B; }
inline char KXIFC(bool Cond, char A, char B) { return Cond ? A : B; }

// ---- numeric ----

// The same function as Kestrixproc::ifloor, kept in both units.
inline int KXFloor(long double x) { return Kestrixproc::ifloor(x); }

long double KXPower(long double Base, long double Exponent);
double KXPower2(double Base, double Exponent);

// ---- bits and byte order ----

inline uint16_t KXSwapWord(uint16_t w) { return static_cast<uint16_t>((w >> 8) | (w << 8)); }
inline int32_t KXSwapDWord(int32_t d)
{
    const uint32_t u = static_cast<uint32_t>(d);
    return static_cast<int32_t>((u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24));
}
// Swap is whether the file's byte order differs from ours.
inline uint16_t KXCSwapWord(uint16_t w, bool Swap) { return Swap ? KXSwapWord(w) : w; }
inline int32_t KXCSwapDWord(int32_t d, bool Swap) { return Swap ? KXSwapDWord(d) : d; }

inline void ReverseBitsB(uint8_t& b) { b = kxReverseBitsTable.v[b]; }

inline void ReverseBits(uint32_t& d)
{
    uint32_t v = static_cast<uint32_t>(KXSwapDWord(static_cast<int32_t>(d)));
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    d = v;
}

// The width of the run of 1 bits starting at the lowest set bit (a bit-field channel).
inline int _GetBitCount(int Mask)
{
    uint32_t m = static_cast<uint32_t>(Mask);
    if (m == 0)
        return 0;
    while (!(m & 1u))
        m >>= 1;
    int n = 0;
    while (m & 1u) {
        ++n;
        m >>= 1;
    }
    return n;
}

// Bits needed to index Colors entries; -1 for 0.
int _NColToBitsPixel(int Colors);
// (2^BitsPerSample)^Samples, saturated at 2^31 - 1.
int _GetNumCol(int BitsPerSample, int Samples);

// ---- pixel formats ----

// Bytes per row of Width pixels of BitCount bits, padded to Align bits. Computed in 64
// bits; an Align that is not a positive multiple of 8 counts as 32.
int64_t KXBitmapRowLen(int64_t Width, int64_t BitCount, int Align);

int _Pixelformat2BitCount(TPixelFormat pf);
int64_t _PixelFormat2RowLen(int Width, TPixelFormat pf);
TPixelFormat _Bitcount2Pixelformat(int BitCount);
TKXPixelFormat KXVCLPixelFormat2KestrixPixelFormat(TPixelFormat pf);

}  // namespace Kxcoreutils
