// Kernel resampling of a rectangle of an image and of its alpha layer, read in place. It
// gives the pixels of the two-pass kernel resampling (resample_kernel.cpp) of a copy of
// the rectangle, but skips the weighing wherever every contributor of an output lies in
// a run of equal pixels: the off-screen drawing of vector objects halves work images
// that are one flat colour except along the object.
#include <algorithm>
#include <cstring>

#include "core/bitmap.h"
#include "proc/resample.h"
#include "proc/resample_algos.h"

namespace Kestrixproc::detail {

namespace {

// Index of the first byte where A and B differ, or Count.
size_t FirstDiff(const uint8_t* A, const uint8_t* B, size_t Count)
{
    size_t i = 0;
    for (; i + 8 <= Count; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, A + i, 8);
        std::memcpy(&b, B + i, 8);
        if (a != b)
            break;
    }
    for (; i < Count; ++i)
        if (A[i] != B[i])
            return i;
    return Count;
}

// Index of the last byte where A and B differ; Count when they are equal.
size_t LastDiff(const uint8_t* A, const uint8_t* B, size_t Count)
{
    size_t i = Count;
    for (; i >= 8; i -= 8) {
        uint64_t a, b;
        std::memcpy(&a, A + i - 8, 8);
        std::memcpy(&b, B + i - 8, 8);
        if (a != b)
            break;
    }
    while (i > 0) {
        --i;
        if (A[i] != B[i])
            return i;
    }
    return Count;
}

// A row of Count pixels all equal to the C bytes at Pixel, rebuilt only when they change.
template <int C>
class TFlatRow {
public:
    explicit TFlatRow(int Count) : FRow(CheckedBytes(Count, C)) {}
    const uint8_t* Of(const uint8_t* Pixel)
    {
        if (!FValid || std::memcmp(FPixel, Pixel, C) != 0) {
            std::memcpy(FPixel, Pixel, C);
            for (size_t i = 0; i < FRow.size(); i += C)
                std::memcpy(FRow.data() + i, Pixel, C);
            FValid = true;
        }
        return FRow.data();
    }

private:
    std::vector<uint8_t> FRow;
    uint8_t FPixel[C] = {};
    bool FValid = false;
};

// Per output of one axis: the divisor, and the lowest and highest source index weighed.
struct TAxis {
    TContributors Contributors;
    std::vector<TDivisor> Divisors;
    std::vector<int32_t> Lo, Hi;
    // HiUpTo[i]: the largest Hi of outputs 0..i; LoFrom[i]: the smallest Lo of outputs
    // i..Dst - 1. Both are monotonic, so the outputs that can reach a source range are
    // found by binary search.
    std::vector<int32_t> HiUpTo, LoFrom;
    // Every total above 0: then a flat run gives back its own value (sum = value x total).
    bool Positive = true;

    // Src 0 builds nothing (a single source pixel is copied, not weighed).
    TAxis(int Src, int Dst, const TKernelSpec& Kernel)
    {
        if (Src <= 0)
            return;
        Contributors = BuildContributors(Src, Dst, Kernel);
        const TContributors& c = Contributors;
        Divisors.reserve(size_t(Dst));
        Lo.resize(size_t(Dst));
        Hi.resize(size_t(Dst));
        for (int i = 0; i < Dst; ++i) {
            Divisors.emplace_back(c.Total[size_t(i)]);
            Positive = Positive && c.Total[size_t(i)] > 0;
            int32_t lo = INT32_MAX, hi = INT32_MIN;
            for (int32_t k = c.First[size_t(i)]; k < c.First[size_t(i) + 1]; ++k) {
                lo = std::min(lo, c.Index[size_t(k)]);
                hi = std::max(hi, c.Index[size_t(k)]);
            }
            Lo[size_t(i)] = lo;
            Hi[size_t(i)] = hi;
        }
        HiUpTo = Hi;
        LoFrom = Lo;
        for (int i = 1; i < Dst; ++i)
            HiUpTo[size_t(i)] = std::max(HiUpTo[size_t(i)], HiUpTo[size_t(i) - 1]);
        for (int i = Dst - 2; i >= 0; --i)
            LoFrom[size_t(i)] = std::min(LoFrom[size_t(i)], LoFrom[size_t(i) + 1]);
    }
};

// A row of the horizontal pass: flat at Flat (C bytes) outside the outputs First..Last.
template <int C>
struct TWorkRow {
    uint8_t Flat[C] = {};
    int First = 0, Last = -1;  // First > Last: the whole row is flat
};

template <int C>
void RectPasses(const uint8_t* const* Src, int Sw, int Sh, uint8_t* const* Dst, int Dw, int Dh, const TAxis& h,
                const TAxis& v)
{
    if (Sw == 1 && Sh == 1) {
        // A single pixel has no neighbours to weigh: it fills the whole output.
        TFlatRow<C> flat(Dw);
        const uint8_t* row = flat.Of(Src[0]);
        for (int y = 0; y < Dh; ++y)
            std::memcpy(Dst[y], row, size_t(Dw) * C);
        return;
    }
    const size_t stride = size_t(Dw) * C;
    std::vector<uint8_t> work(CheckedBytes(int64_t(stride), Sh));
    std::vector<TWorkRow<C>> info(static_cast<size_t>(Sh));
    TFlatRow<C> srcFlat(Sw), outFlat(Dw);

    // Horizontal pass: outputs whose contributors all lie outside a row's differing middle
    // are the row's first pixel.
    for (int y = 0; y < Sh; ++y) {
        const uint8_t* s = Src[y];
        uint8_t* w = work.data() + size_t(y) * stride;
        TWorkRow<C>& r = info[size_t(y)];
        std::memcpy(r.Flat, s, C);
        r.First = Dw;
        const size_t bytes = size_t(Sw) * C;
        const uint8_t* flat = srcFlat.Of(s);
        const size_t fb = FirstDiff(s, flat, bytes);
        int a = fb == bytes ? Sw : int(fb / C);
        int b = fb == bytes ? -1 : int(LastDiff(s, flat, bytes) / C);
        if (!h.Positive) {
            a = 0;
            b = Sw - 1;
        }
        std::memcpy(w, outFlat.Of(s), stride);
        if (a > b)
            continue;
        // Outputs before i0 weigh only pixels left of a, those after i1 only right of b.
        const int i0 = int(std::lower_bound(h.HiUpTo.begin(), h.HiUpTo.end(), a) - h.HiUpTo.begin());
        const int i1 = int(std::upper_bound(h.LoFrom.begin(), h.LoFrom.end(), b) - h.LoFrom.begin()) - 1;
        for (int i = i0; i <= i1; ++i) {
            if (h.Hi[size_t(i)] < a || h.Lo[size_t(i)] > b)
                continue;
            int32_t s0 = 0, s1 = 0, s2 = 0;
            for (int32_t k = h.Contributors.First[size_t(i)]; k < h.Contributors.First[size_t(i) + 1]; ++k) {
                const uint8_t* p = s + size_t(h.Contributors.Index[size_t(k)]) * C;
                const int32_t wt = h.Contributors.Weight[size_t(k)];
                s0 += wt * p[0];
                if constexpr (C == 3) {
                    s1 += wt * p[1];
                    s2 += wt * p[2];
                }
            }
            const TDivisor& d = h.Divisors[size_t(i)];
            uint8_t* out = w + size_t(i) * C;
            out[0] = Finish(s0, d);
            if constexpr (C == 3) {
                out[1] = Finish(s1, d);
                out[2] = Finish(s2, d);
            }
            r.First = std::min(r.First, i);
            r.Last = i;
        }
    }

    // Vertical pass: where the rows weighed for an output row share their flat value, only
    // the union of their differing outputs is weighed.
    std::vector<int32_t> acc(stride);
    for (int i = 0; i < Dh; ++i) {
        const int32_t k0 = v.Contributors.First[size_t(i)], k1 = v.Contributors.First[size_t(i) + 1];
        const TWorkRow<C>& first = info[size_t(v.Contributors.Index[size_t(k0)])];
        bool same = h.Positive && v.Positive;
        int u0 = Dw, u1 = -1;
        for (int32_t k = k0; k < k1 && same; ++k) {
            const TWorkRow<C>& r = info[size_t(v.Contributors.Index[size_t(k)])];
            same = std::memcmp(r.Flat, first.Flat, C) == 0;
            u0 = std::min(u0, r.First);
            u1 = std::max(u1, r.Last);
        }
        uint8_t* out = Dst[i];
        if (same) {
            std::memcpy(out, outFlat.Of(first.Flat), stride);
        } else {
            u0 = 0;
            u1 = Dw - 1;
        }
        if (u0 > u1)
            continue;
        const size_t from = size_t(u0) * C, n = size_t(u1 - u0 + 1) * C;
        std::fill_n(acc.data(), n, 0);
        for (int32_t k = k0; k < k1; ++k)
            Accumulate(acc.data(), work.data() + size_t(v.Contributors.Index[size_t(k)]) * stride + from,
                       v.Contributors.Weight[size_t(k)], n);
        const TDivisor& d = v.Divisors[size_t(i)];
        for (size_t t = 0; t < n; ++t)
            out[from + t] = Finish(acc[t], d);
    }
}

}  // namespace

void RectResample(const uint8_t* const* Src, int Sw, int Sh, uint8_t* const* Dst, int Dw, int Dh, int Channels,
                  const TKernelSpec& Kernel)
{
    RectResample2(Src, nullptr, Sw, Sh, Dst, nullptr, Dw, Dh, Channels, Kernel);
}

void RectResample2(const uint8_t* const* Src, const uint8_t* const* SrcByte, int Sw, int Sh, uint8_t* const* Dst,
                   uint8_t* const* DstByte, int Dw, int Dh, int Channels, const TKernelSpec& Kernel)
{
    if (Sw <= 0 || Sh <= 0 || Dw <= 0 || Dh <= 0)
        return;
    // A single pixel needs no contributor lists.
    const bool one = Sw == 1 && Sh == 1;
    const TAxis h(one ? 0 : Sw, Dw, Kernel), v(one ? 0 : Sh, Dh, Kernel);
    if (Channels == 3)
        RectPasses<3>(Src, Sw, Sh, Dst, Dw, Dh, h, v);
    else
        RectPasses<1>(Src, Sw, Sh, Dst, Dw, Dh, h, v);
    if (SrcByte && DstByte)
        RectPasses<1>(SrcByte, Sw, Sh, DstByte, Dw, Dh, h, v);
}

}  // namespace Kestrixproc::detail

namespace Kestrixproc {

using namespace detail;

bool _KXResampleRectAlpha(TKXBitmap* Source, int X, int Y, int W, int H, TKXBitmap* Dest, int Dw, int Dh,
                          TResampleFilter Filter)
{
    const TKernelSpec* kernel = KernelFor(Filter);
    if (!kernel || !Source || !Dest || Source == Dest || W <= 0 || H <= 0 || Dw <= 0 || Dh <= 0)
        return false;
    if (Source->IsEmpty() || Dest->IsEmpty() || Source->GetPixelFormat() != kx24RGB ||
        Dest->GetPixelFormat() != kx24RGB || !Source->GetHasAlphaChannel() || !Dest->GetHasAlphaChannel())
        return false;
    TKXBitmap* sa = Source->GetAlphaChannel();
    TKXBitmap* da = Dest->GetAlphaChannel();
    const TRaster sr(Source), dr(Dest), sar(sa), dar(da);
    if (!sr.Stable || !dr.Stable || !sar.Stable || !dar.Stable)
        return false;
    if (sar.Format != kx8g || sar.W != sr.W || sar.H != sr.H || dar.Format != kx8g || dar.W != dr.W ||
        dar.H != dr.H)
        return false;
    if (X < 0 || Y < 0 || int64_t(X) + W > sr.W || int64_t(Y) + H > sr.H || Dw > dr.W || Dh > dr.H)
        return false;
    TAccessScope readColour(Source, kxdRead), readAlpha(sa, kxdRead);
    TAccessScope writeColour(Dest, kxdReadWrite), writeAlpha(da, kxdReadWrite);
    std::vector<const uint8_t*> src(static_cast<size_t>(H)), srcAlpha(static_cast<size_t>(H));
    for (int y = 0; y < H; ++y) {
        src[size_t(y)] = Source->GetScanLine(Y + y) + int64_t(X) * 3;
        srcAlpha[size_t(y)] = sa->GetScanLine(Y + y) + X;
    }
    std::vector<uint8_t*> dst(static_cast<size_t>(Dh)), dstAlpha(static_cast<size_t>(Dh));
    for (int y = 0; y < Dh; ++y) {
        dst[size_t(y)] = Dest->GetScanLine(y);
        dstAlpha[size_t(y)] = da->GetScanLine(y);
    }
    RectResample2(src.data(), srcAlpha.data(), W, H, dst.data(), dstAlpha.data(), Dw, Dh, 3, *kernel);
    return true;
}

}  // namespace Kestrixproc
