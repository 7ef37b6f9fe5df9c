// Linear resampling in 17-bit fixed point (colour and one byte per pixel), its 1-bit
// variant, and the area average of 1-bit rectangles into grey.
#include <algorithm>
#include <cmath>

#include "core/bitmap.h"
#include "proc/resample.h"
#include "proc/resample_algos.h"

namespace Kestrixproc {

using namespace detail;

namespace {

constexpr int64_t kOne = 131072;  // 1.0 in 17-bit fixed point

// Trunc of a non-negative position, limited to 0..Last.
inline int TruncIndex(double v, int Last)
{
    if (!(v > 0))
        return 0;
    return v >= Last ? Last : static_cast<int>(v);
}

// The column (or row) tables: index ix = Trunc(i / s), fraction fx of the step to ix + 1,
// and the last index ix2 = Trunc(min(i + 1, n - 1) / s + Extra) that an average takes in.
struct TLinearTable {
    std::vector<int> Ix, Fx, Ix2;
};

TLinearTable BuildTable(int Src, int Dst, double s, double Extra)
{
    TLinearTable t;
    const size_t n = CheckedBytes(Dst, 1);
    t.Ix.resize(n);
    t.Fx.resize(n);
    t.Ix2.resize(n);
    for (int i = 0; i < Dst; ++i) {
        const double p = i / s;
        const int ix = TruncIndex(p, Src - 1);
        const double frac = (p - ix) * static_cast<double>(kOne);
        t.Ix[static_cast<size_t>(i)] = ix;
        t.Fx[static_cast<size_t>(i)] = frac > 0 ? static_cast<int>(std::min(frac, static_cast<double>(kOne))) : 0;
        t.Ix2[static_cast<size_t>(i)] = std::max(ix, TruncIndex(std::min(i + 1, Dst - 1) / s + Extra, Src - 1));
    }
    return t;
}

// a + ((b - a) x f) / 1.0, the division truncating toward zero.
inline int Lerp(int a, int b, int f)
{
    return a + static_cast<int>((static_cast<int64_t>(b - a) * f) / kOne);
}

// The 1-bit variant shifts instead: the quotient rounds toward minus infinity.
inline int LerpShift(int a, int b, int f)
{
    return a + static_cast<int>((static_cast<int64_t>(b - a) * f) >> 17);
}

int64_t CountBits(const uint8_t* Row, int64_t a, int64_t b)
{
    int64_t n = 0;
    for (int64_t x = a; x <= b;) {
        if ((x & 7) == 0 && x + 7 <= b) {
            n += __builtin_popcount(Row[x >> 3]);
            x += 8;
        } else {
            n += (Row[x >> 3] >> (7 - (x & 7))) & 1;
            ++x;
        }
    }
    return n;
}

// Sum div Count for the small sums of averages: a multiplication by the reciprocal,
// corrected by one where the double product lands beside an exact quotient.
inline uint8_t Average(uint32_t Sum, uint32_t Count, double Inverse)
{
    uint32_t q = static_cast<uint32_t>(Sum * Inverse);
    if (uint64_t(q + 1) * Count <= Sum)
        ++q;
    else if (uint64_t(q) * Count > Sum)
        --q;
    return static_cast<uint8_t>(q);
}

// In runs of 16 so that the compiler makes vector code.
inline void AddRow(uint32_t* __restrict Sum, const uint8_t* __restrict Row, size_t Count)
{
    size_t t = 0;
    for (; t + 16 <= Count; t += 16)
        for (size_t k = 0; k < 16; ++k)
            Sum[t + k] += Row[t + k];
    for (; t < Count; ++t)
        Sum[t] += Row[t];
}

// Trunc of v limited to Lo..Hi, limited in double so that no value overflows.
inline int64_t TruncLimit(double v, int64_t Lo, int64_t Hi)
{
    if (!(v > static_cast<double>(Lo)))
        return Lo;
    if (v >= static_cast<double>(Hi))
        return Hi;
    return static_cast<int64_t>(v);
}

template <int C>
void LinearPasses(TByteRows& Rows, TKXBaseBitmap* Dest, TVariant V, int Sw, int Sh, int Dw, int Dh,
                  const TKXProgressEvent& OnProgress, TObject* Sender)
{
    const double xs = static_cast<double>(Dw) / Sw, ys = static_cast<double>(Dh) / Sh;
    const TLinearTable cols = BuildTable(Sw, Dw, xs, 1e-10);
    const size_t stride = static_cast<size_t>(Dw) * C;
    std::vector<uint8_t> work(CheckedBytes(static_cast<int64_t>(stride), Sh));
    const double per = 100.0 / (Sh + Dh + 0.5);

    for (int y = 0; y < Sh; ++y) {
        const uint8_t* s = Rows.Row(y);
        uint8_t* w = work.data() + static_cast<size_t>(y) * stride;
        if (xs > 1) {
            for (int i = 0; i < Dw; ++i) {
                const int ix = cols.Ix[static_cast<size_t>(i)];
                const uint8_t* a = s + static_cast<size_t>(ix) * C;
                const uint8_t* b = s + static_cast<size_t>(std::min(ix + 1, Sw - 1)) * C;
                for (int c = 0; c < C; ++c)
                    w[static_cast<size_t>(i) * C + c] =
                        static_cast<uint8_t>(Lerp(a[c], b[c], cols.Fx[static_cast<size_t>(i)]));
            }
        } else {
            for (int i = 0; i < Dw; ++i) {
                const int ix = cols.Ix[static_cast<size_t>(i)], ix2 = cols.Ix2[static_cast<size_t>(i)];
                // Up to 2^23 bytes a 32-bit sum holds.
                if (ix2 - ix >= (1 << 23)) {
                    int64_t sum[C] = {};
                    for (int j = ix; j <= ix2; ++j)
                        for (int c = 0; c < C; ++c)
                            sum[c] += s[static_cast<size_t>(j) * C + c];
                    for (int c = 0; c < C; ++c)
                        w[static_cast<size_t>(i) * C + c] = static_cast<uint8_t>(sum[c] / (ix2 - ix + 1));
                    continue;
                }
                // Sums in registers (an array would chain every addition through memory).
                uint32_t s0 = 0, s1 = 0, s2 = 0;
                for (int j = ix; j <= ix2; ++j) {
                    const uint8_t* p = s + static_cast<size_t>(j) * C;
                    s0 += p[0];
                    if constexpr (C == 3) {
                        s1 += p[1];
                        s2 += p[2];
                    }
                }
                const auto count = static_cast<uint32_t>(ix2 - ix + 1);
                const double inverse = 1.0 / count;
                uint8_t* out = w + static_cast<size_t>(i) * C;
                out[0] = Average(s0, count, inverse);
                if constexpr (C == 3) {
                    out[1] = Average(s1, count, inverse);
                    out[2] = Average(s2, count, inverse);
                }
            }
        }
        Report(OnProgress, Sender, y * per);
    }

    std::vector<uint8_t> line(stride);
    std::vector<uint32_t> sum;
    std::vector<int64_t> wideSum;
    TAccessScope access(Dest, kxdWrite);
    for (int y = 0; y < Dh; ++y) {
        const double p = y / ys;
        const int iy = TruncIndex(p, Sh - 1);
        if (ys > 1) {
            const double frac = (p - iy) * static_cast<double>(kOne);
            const int fy = frac > 0 ? static_cast<int>(std::min(frac, static_cast<double>(kOne))) : 0;
            const uint8_t* a = work.data() + static_cast<size_t>(iy) * stride;
            const uint8_t* b = work.data() + static_cast<size_t>(std::min(iy + 1, Sh - 1)) * stride;
            for (size_t t = 0; t < stride; ++t)
                line[t] = static_cast<uint8_t>(Lerp(a[t], b[t], fy));
        } else {
            // No small addend on this axis.
            const int iy2 = std::max(iy, TruncIndex(std::min(y + 1, Dh - 1) / ys, Sh - 1));
            if (iy2 - iy >= (1 << 23)) {
                wideSum.assign(stride, 0);
                for (int r = iy; r <= iy2; ++r) {
                    const uint8_t* a = work.data() + static_cast<size_t>(r) * stride;
                    for (size_t t = 0; t < stride; ++t)
                        wideSum[t] += a[t];
                }
                for (size_t t = 0; t < stride; ++t)
                    line[t] = static_cast<uint8_t>(wideSum[t] / (iy2 - iy + 1));
            } else {
                sum.assign(stride, 0);
                for (int r = iy; r <= iy2; ++r)
                    AddRow(sum.data(), work.data() + static_cast<size_t>(r) * stride, stride);
                const auto count = static_cast<uint32_t>(iy2 - iy + 1);
                const double inverse = 1.0 / count;
                for (size_t t = 0; t < stride; ++t)
                    line[t] = Average(sum[t], count, inverse);
            }
        }
        PutPixels(Dest->GetScanLine(y), 0, line.data(), Dw, V);
        Report(OnProgress, Sender, (y + Sh) * per);
    }
}

}  // namespace

namespace detail {

void LinearResample(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TVariant V, const TKXProgressEvent& OnProgress,
                    TObject* Sender)
{
    if (V == kv1Bit || !PrepareVariant(Source, Dest, V))
        return;
    const TRaster sr(Source), dr(Dest);
    if (sr.W == dr.W && sr.H == dr.H) {
        // Both scales exactly 1: a copy.
        CopyRows(Source, Dest);
        return;
    }
    TAccessScope readOnly(Source, kxdRead);
    TByteRows rows(Source, sr, V, 1);
    if (V == kvColor)
        LinearPasses<3>(rows, Dest, V, sr.W, sr.H, dr.W, dr.H, OnProgress, Sender);
    else
        LinearPasses<1>(rows, Dest, V, sr.W, sr.H, dr.W, dr.H, OnProgress, Sender);
}

}  // namespace detail

void _ResampleLinearEx(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, const TKXProgressEvent& OnProgress,
                       TObject* Sender)
{
    LinearResample(Source, Dest, kvColor, OnProgress, Sender);
}

void _ResampleLinearAlpha(TKXBaseBitmap* Source, TKXBaseBitmap* Dest)
{
    LinearResample(Source, Dest, kvByte, {}, nullptr);
}

void _ResampleLinear1BitEx(TKXBaseBitmap* Source, TKXBaseBitmap* Dest)
{
    if (!Source || !Dest || Source == Dest)
        return;
    const TRaster sr(Source);
    if (sr.Empty() || sr.Format != kx1g || Dest->GetWidth() <= 0 || Dest->GetHeight() <= 0)
        return;
    const int Sw = sr.W, Sh = sr.H, Dw = Dest->GetWidth(), Dh = Dest->GetHeight();
    const double xs = static_cast<double>(Dw) / Sw, ys = static_cast<double>(Dh) / Sh;
    if (xs == 1 && ys == 1) {
        if (PrepareDest(Dest, kx1g))
            CopyRows(Source, Dest);
        return;
    }
    if (xs < 1 && ys < 1) {
        _SubResample1bitFilteredEx(Source, 0, 0, Sw - 1, Sh - 1, Dest);
        return;
    }
    if (!PrepareVariant(Source, Dest, kv1Bit))
        return;
    // Both axes interpolate, shrinking ones too.
    const TLinearTable cols = BuildTable(Sw, Dw, xs, 1e-10);
    std::vector<uint8_t> work(CheckedBytes(Dw, Sh));
    TAccessScope readOnly(Source, kxdRead);
    TByteRows rows(Source, sr, kv1Bit, 1);
    for (int y = 0; y < Sh; ++y) {
        const uint8_t* s = rows.Row(y);
        uint8_t* w = work.data() + static_cast<size_t>(y) * Dw;
        for (int i = 0; i < Dw; ++i) {
            const int ix = cols.Ix[static_cast<size_t>(i)];
            w[i] = static_cast<uint8_t>(LerpShift(s[ix], s[std::min(ix + 1, Sw - 1)], cols.Fx[static_cast<size_t>(i)]));
        }
    }
    std::vector<uint8_t> line(static_cast<size_t>(Dw));
    TAccessScope access(Dest, kxdWrite);
    for (int y = 0; y < Dh; ++y) {
        const double p = y / ys;
        const int iy = TruncIndex(p, Sh - 1);
        const double frac = (p - iy) * static_cast<double>(kOne);
        const int fy = frac > 0 ? static_cast<int>(std::min(frac, static_cast<double>(kOne))) : 0;
        const uint8_t* a = work.data() + static_cast<size_t>(iy) * Dw;
        const uint8_t* b = work.data() + static_cast<size_t>(std::min(iy + 1, Sh - 1)) * Dw;
        for (int i = 0; i < Dw; ++i)
            line[static_cast<size_t>(i)] = static_cast<uint8_t>(LerpShift(a[i], b[i], fy));
        PutPixels(Dest->GetScanLine(y), 0, line.data(), Dw, kv1Bit);
    }
}

void _SubResample1bitFilteredEx(TKXBaseBitmap* Source, int x1, int y1, int x2, int y2, TKXBaseBitmap* Dest)
{
    if (!Source || !Dest || Source == Dest)
        return;
    const TRaster sr(Source);
    if (sr.Empty() || sr.Format != kx1g || Dest->GetWidth() <= 0 || Dest->GetHeight() <= 0)
        return;
    const int Sw = sr.W, Sh = sr.H;
    const double ex = static_cast<double>(int64_t(x2) - x1 + 1) / Dest->GetWidth();
    const double ey = static_cast<double>(int64_t(y2) - y1 + 1) / Dest->GetHeight();
    if (!(ex > 0) || !(ey > 0) || !PrepareDest(Dest, kx24RGB))
        return;
    const int Dw = Dest->GetWidth(), Dh = Dest->GetHeight();

    // Source columns of each destination column, and rows of each destination row.
    std::vector<int64_t> c0(CheckedBytes(Dw, 1)), c1(static_cast<size_t>(Dw));
    for (int j = 0; j < Dw; ++j) {
        c0[static_cast<size_t>(j)] = std::clamp<int64_t>(x1 + TruncLimit(ex * j - ex / 2, -Sw, Sw), 0, Sw - 1);
        c1[static_cast<size_t>(j)] = std::clamp<int64_t>(x1 + TruncLimit(ex / 2 + ex * j, -Sw, Sw), 0, Sw - 1);
    }
    std::vector<int64_t> bits(static_cast<size_t>(Dw));
    std::vector<uint8_t> line(CheckedBytes(Dw, 3));
    TAccessScope readOnly(Source, kxdRead), writeOnly(Dest, kxdWrite);
    TRowReader rows(Source, sr, 1);
    for (int i = 0; i < Dh; ++i) {
        const int64_t r0 = std::clamp<int64_t>(y1 + TruncLimit(ey * i - ey / 2, 0, Sh - 1), 0, Sh - 1);
        const int64_t r1 = std::clamp<int64_t>(y1 + TruncLimit(std::trunc(ey) / 2 + ey * i, 0, Sh - 1), 0, Sh - 1);
        std::fill(bits.begin(), bits.end(), 0);
        for (int64_t r = r0; r <= r1; ++r) {
            const uint8_t* row = rows.Row(static_cast<int>(r));
            for (int j = 0; j < Dw; ++j)
                bits[static_cast<size_t>(j)] += CountBits(row, c0[static_cast<size_t>(j)], c1[static_cast<size_t>(j)]);
        }
        for (int j = 0; j < Dw; ++j) {
            const int64_t pixels = (r1 - r0 + 1) * (c1[static_cast<size_t>(j)] - c0[static_cast<size_t>(j)] + 1);
            const auto grey = static_cast<uint8_t>(pixels > 0 ? 255 * bits[static_cast<size_t>(j)] / pixels : 0);
            uint8_t* p = line.data() + size_t(j) * 3;
            p[0] = p[1] = p[2] = grey;
        }
        std::memcpy(Dest->GetScanLine(i), line.data(), line.size());
    }
}

}  // namespace Kestrixproc
