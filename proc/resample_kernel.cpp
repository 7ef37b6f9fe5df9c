// Two-pass kernel resampling: contributor lists with integer weights scaled by 256, a
// horizontal pass into a work image of Dest's width, then a vertical pass into Dest.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/kxfuncs.h"
#include "proc/resample_algos.h"

namespace Kestrixproc::detail {

namespace {


double Triangle(double x)
{
    const double ax = std::fabs(x);
    return ax < 1 ? 1 - ax : 0;
}

double Hermite(double x)
{
    const double ax = std::fabs(x);
    return ax < 1 ? (2 * ax - 3) * ax * ax + 1 : 0;
}

double Bell(double x)
{
    const double ax = std::fabs(x);
    if (ax < 0.5)
        return 0.75 - x * x;
    if (ax < 1.5) {
        const double t = ax - 1.5;
        return 0.5 * t * t;
    }
    return 0;
}

double BSpline(double x)
{
    const double ax = std::fabs(x);
    if (ax < 1)
        return 0.5 * ax * ax * ax - x * x + 2.0 / 3.0;
    if (ax < 2) {
        const double t = 2 - ax;
        return t * t * t / 6;
    }
    return 0;
}

double Sinc(double x)
{
    if (x == 0)
        return 1;
    return std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

double Lanczos3(double x)
{
    return std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0;
}

double Mitchell(double x)
{
    const double ax = std::fabs(x);
    if (ax < 1)
        return (7 * ax * ax * ax - 12 * x * x + 16.0 / 3.0) / 6;
    if (ax < 2)
        return (-7.0 / 3.0 * ax * ax * ax + 12 * x * x - 20 * ax + 32.0 / 3.0) / 6;
    return 0;
}

double Box(double x)
{
    return (x > -0.5 && x <= 0.5) ? 1 : 0;
}

double Linear(double x)
{
    if (x >= -1 && x < 0)
        return 1 + x;
    if (x >= 0 && x < 1)
        return 1 - x;
    return 0;
}

// The bounds carry a small margin: they only decide that every weight rounds to 0.
const TKernelSpec kKernels[] = {
    {Triangle, 1.0, 1.000001}, {Hermite, 1.0, 1.000001},  {Bell, 1.5, 0.750001},
    {BSpline, 2.0, 0.666668},  {Lanczos3, 3.0, 1.000001}, {Mitchell, 2.0, 0.888890},
    {Box, 1.0, 1.000001},      {Linear, 1.0, 1.000001},
};

// Columns of the vertical pass computed together: rows of the work image are read as
// runs, and the per-column progress is reported after each group.
constexpr int kColumnGroup = 256;

template <int C>
void HorizontalPass(TByteRows& Rows, int Sh, int Dw, const TContributors& H, uint8_t* Work,
                    const TKXProgressEvent& OnProgress, TObject* Sender)
{
    std::vector<TDivisor> divisors;
    divisors.reserve(static_cast<size_t>(Dw));
    for (int i = 0; i < Dw; ++i)
        divisors.emplace_back(H.Total[static_cast<size_t>(i)]);
    const double per = 100.0 / (Sh + Dw + 0.5);
    for (int y = 0; y < Sh; ++y) {
        const uint8_t* s = Rows.Row(y);
        uint8_t* w = Work + static_cast<size_t>(y) * Dw * C;
        for (int i = 0; i < Dw; ++i) {
            // Sums in registers (an array would chain every addition through memory).
            int32_t s0 = 0, s1 = 0, s2 = 0;
            for (int32_t k = H.First[i]; k < H.First[i + 1]; ++k) {
                const uint8_t* p = s + static_cast<size_t>(H.Index[k]) * C;
                const int32_t wt = H.Weight[k];
                s0 += wt * p[0];
                if constexpr (C == 3) {
                    s1 += wt * p[1];
                    s2 += wt * p[2];
                }
            }
            const TDivisor& divisor = divisors[static_cast<size_t>(i)];
            uint8_t* out = w + static_cast<size_t>(i) * C;
            out[0] = Finish(s0, divisor);
            if constexpr (C == 3) {
                out[1] = Finish(s1, divisor);
                out[2] = Finish(s2, divisor);
            }
        }
        Report(OnProgress, Sender, (y + 1) * per);
    }
}

template <int C>
void VerticalPass(TKXBaseBitmap* Dest, bool Direct, TVariant V, int Sh, int Dw, int Dh, const TContributors& Vc,
                  const uint8_t* Work, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    const size_t stride = static_cast<size_t>(Dw) * C;
    std::vector<uint8_t> all;
    if (!Direct)
        all.resize(CheckedBytes(static_cast<int64_t>(stride), Dh));
    std::vector<int32_t> acc(static_cast<size_t>(kColumnGroup) * C);
    std::vector<uint8_t> seg(static_cast<size_t>(kColumnGroup) * C);
    const double per = 100.0 / (Sh + Dw + 0.5);
    for (int x0 = 0; x0 < Dw; x0 += kColumnGroup) {
        const int bw = std::min(kColumnGroup, Dw - x0);
        const size_t n = static_cast<size_t>(bw) * C;
        for (int i = 0; i < Dh; ++i) {
            std::fill(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(n), 0);
            for (int32_t k = Vc.First[i]; k < Vc.First[i + 1]; ++k)
                Accumulate(acc.data(), Work + static_cast<size_t>(Vc.Index[k]) * stride + static_cast<size_t>(x0) * C,
                           Vc.Weight[k], n);
            const TDivisor divisor(Vc.Total[i]);
            uint8_t* out = Direct ? seg.data() : all.data() + size_t(i) * stride + size_t(x0) * C;
            for (size_t t = 0; t < n; ++t)
                out[t] = Finish(acc[t], divisor);
            if (Direct)
                PutPixels(Dest->GetScanLine(i), x0, out, bw, V);
        }
        for (int x = x0; x < x0 + bw; ++x)
            Report(OnProgress, Sender, (x + Sh + 1) * per);
    }
    if (!Direct) {
        TAccessScope access(Dest, kxdWrite);
        for (int i = 0; i < Dh; ++i)
            PutPixels(Dest->GetScanLine(i), 0, all.data() + static_cast<size_t>(i) * stride, Dw, V);
    }
}

}  // namespace

const TKernelSpec* KernelFor(TResampleFilter Filter)
{
    if (Filter < rfTriangle || Filter > rfLinear)
        return nullptr;
    return &kKernels[Filter - rfTriangle];
}

TContributors BuildContributors(int SrcSize, int DstSize, const TKernelSpec& Kernel)
{
    TContributors c;
    const int64_t n = SrcSize;
    // Corner pixels map onto corner pixels.
    const double scale = (SrcSize == 1 || DstSize == 1) ? static_cast<double>(DstSize) / SrcSize
                                                        : static_cast<double>(DstSize - 1) / (SrcSize - 1);
    const bool shrink = scale < 1;
    const double width = shrink ? Kernel.Support / scale : Kernel.Support;
    // Shrinking by more than about 512 rounds every weight to 0.
    const bool allZero = shrink && Kernel.MaxAbs * 256 * scale <= 0.5;
    const int64_t perOutput = allZero ? 1 : static_cast<int64_t>(2 * width) + 3;
    const size_t room = CheckedBytes(perOutput, DstSize);
    CheckedBytes(static_cast<int64_t>(room), 8);
    c.First.reserve(static_cast<size_t>(DstSize) + 1);
    c.Total.reserve(static_cast<size_t>(DstSize));
    for (int i = 0; i < DstSize; ++i) {
        c.First.push_back(static_cast<int32_t>(c.Index.size()));
        const double center = i / scale;
        int32_t total = 0;
        if (!allZero) {
            const auto lo = static_cast<int64_t>(std::floor(center - width));
            const auto hi = static_cast<int64_t>(std::ceil(center + width));
            for (int64_t j = lo; j <= hi; ++j) {
                const double x = center - static_cast<double>(j);
                const double w = shrink ? Kernel.Fn(x * scale) * 256 * scale : Kernel.Fn(x) * 256;
                const double r = std::nearbyint(w);
                if (r == 0)
                    continue;
                // Mirror at the edges, then keep inside.
                int64_t m = j < 0 ? -j : (j >= n ? 2 * n - 1 - j : j);
                m = std::clamp<int64_t>(m, 0, n - 1);
                c.Index.push_back(static_cast<int32_t>(m));
                c.Weight.push_back(static_cast<int32_t>(r));
                total += static_cast<int32_t>(r);
            }
        }
        if (c.Index.size() == static_cast<size_t>(c.First.back())) {
            // Every weight rounded to 0: take the nearest pixel rather than black.
            const double nearest = std::floor(center + 0.5);
            c.Index.push_back(static_cast<int32_t>(std::clamp<double>(nearest, 0, static_cast<double>(n - 1))));
            c.Weight.push_back(1);
            total = 1;
        }
        c.Total.push_back(total);
    }
    c.First.push_back(static_cast<int32_t>(c.Index.size()));
    return c;
}

void KernelResample(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TResampleFilter Filter, TVariant V,
                    const TKXProgressEvent& OnProgress, TObject* Sender)
{
    const TKernelSpec* kernel = KernelFor(Filter);
    if (!kernel || !PrepareVariant(Source, Dest, V))
        return;
    const TRaster sr(Source), dr(Dest);
    const int Sw = sr.W, Sh = sr.H, Dw = dr.W, Dh = dr.H;
    const int C = VariantChannels(V);
    TAccessScope readOnly(Source, kxdRead);
    TByteRows rows(Source, sr, V, 1);

    if (Sw == 1 && Sh == 1) {
        // A single pixel has no neighbours to weigh: Dest is that pixel everywhere.
        const uint8_t* p = rows.Row(0);
        std::vector<uint8_t> line(CheckedBytes(Dw, C));
        for (int x = 0; x < Dw; ++x)
            std::copy(p, p + C, line.begin() + static_cast<std::ptrdiff_t>(x) * C);
        TAccessScope access(Dest, kxdWrite);
        for (int y = 0; y < Dh; ++y)
            PutPixels(Dest->GetScanLine(y), 0, line.data(), Dw, V);
        return;
    }

    const TContributors h = BuildContributors(Sw, Dw, *kernel);
    const TContributors v = BuildContributors(Sh, Dh, *kernel);
    std::vector<uint8_t> work(CheckedBytes(static_cast<int64_t>(Dw) * C, Sh));
    if (C == 3) {
        HorizontalPass<3>(rows, Sh, Dw, h, work.data(), OnProgress, Sender);
        VerticalPass<3>(Dest, dr.Stable, V, Sh, Dw, Dh, v, work.data(), OnProgress, Sender);
    } else {
        HorizontalPass<1>(rows, Sh, Dw, h, work.data(), OnProgress, Sender);
        VerticalPass<1>(Dest, dr.Stable, V, Sh, Dw, Dh, v, work.data(), OnProgress, Sender);
    }
}

}  // namespace Kestrixproc::detail
