// The resampling algorithms behind the public routines of proc/resample.h, each in three
// variants: 24-bit colour, 1-bit source read as 0 or 255 into grey kx24RGB, and one byte
// per pixel (alpha layers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/basebitmap.h"
#include "core/coredefs.h"
#include "proc/resample_rows.h"

namespace Kestrixproc::detail {

enum TVariant : int { kvColor, kv1Bit, kvByte };

// Channels the algorithms compute with, and bytes per Dest pixel.
inline int VariantChannels(TVariant V) { return V == kvColor ? 3 : 1; }
inline int VariantDestBytes(TVariant V) { return V == kvByte ? 1 : 3; }

// Source rows as bytes, VariantChannels per pixel (1-bit rows expanded to 0 or 255).
class TByteRows {
public:
    TByteRows(TKXBaseBitmap* B, const TRaster& R, TVariant V, int Slots);
    const uint8_t* Row(int y, int Slot = 0);

private:
    TRowReader FReader;
    int FWidth;
    bool FOneBit;
    std::vector<std::vector<uint8_t>> FExpanded;
};

// Writes Count computed pixels (VariantChannels each) at column x0 of a Dest row.
void PutPixels(uint8_t* DestRow, int x0, const uint8_t* Values, int Count, TVariant V);

// The checks every variant shares: both images have pixels, the source has the variant's
// format and Dest can be given the format the variant writes.
bool PrepareVariant(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TVariant V);

// Two-pass kernel resampling with 8-bit integer weights; Filter rfTriangle to rfLinear.
void KernelResample(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TResampleFilter Filter, TVariant V,
                    const TKXProgressEvent& OnProgress, TObject* Sender);

// Fast linear resampling in 17-bit fixed point (kvColor and kvByte).
void LinearResample(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TVariant V, const TKXProgressEvent& OnProgress,
                    TObject* Sender);

// Row copy of a Source of Dest's size and format.
void CopyRows(TKXBaseBitmap* Source, TKXBaseBitmap* Dest);

// The kernel table: the function and its support, nullptr for filters without a row.
struct TKernelSpec {
    double (*Fn)(double);
    double Support;
    double MaxAbs;  // largest |k(x)|, to skip lists whose weights all round to 0
};
const TKernelSpec* KernelFor(TResampleFilter Filter);

// One axis of contributors: for output i, pairs (source index, weight) from First[i] to
// First[i + 1] - 1 and the sum of the weights in Total[i].
struct TContributors {
    std::vector<int32_t> First;
    std::vector<int32_t> Index;
    std::vector<int32_t> Weight;
    std::vector<int32_t> Total;
};
TContributors BuildContributors(int SrcSize, int DstSize, const TKernelSpec& Kernel);

// sum div total, or the sum shifted right by 8 as an unsigned number when the weights
// cancel; then limited to a byte. The division is a multiplication by the reciprocal,
// corrected by one where the double product lands beside an exact quotient.
struct TDivisor {
    int32_t Total = 0;
    double Inverse = 0;
    explicit TDivisor(int32_t T) : Total(T), Inverse(T > 0 ? 1.0 / T : 0) {}
};

inline uint8_t Finish(int32_t Sum, const TDivisor& D)
{
    const int32_t t = D.Total;
    if (t <= 0) {
        const int32_t v = t != 0 ? Sum / t : static_cast<int32_t>(static_cast<uint32_t>(Sum) >> 8);
        return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    if (Sum <= 0)
        return 0;
    if (Sum >= 255 * int64_t(t))
        return 255;
    int32_t q = static_cast<int32_t>(Sum * D.Inverse);
    if ((q + 1) * t <= Sum)
        ++q;
    else if (q * t > Sum)
        --q;
    return static_cast<uint8_t>(q);
}

// Adds Weight x Row[t] to Acc[t]; in runs of 16 so that the compiler makes vector code.
inline void Accumulate(int32_t* __restrict Acc, const uint8_t* __restrict Row, int32_t Weight, size_t Count)
{
    size_t t = 0;
    for (; t + 16 <= Count; t += 16)
        for (size_t k = 0; k < 16; ++k)
            Acc[t + k] += Weight * Row[t + k];
    for (; t < Count; ++t)
        Acc[t] += Weight * Row[t];
}

// The two kernel passes from Src rows (Sw x Sh pixels of Channels bytes, 3 or 1) into
// Dst rows (Dw x Dh), as KernelResample computes them; outputs whose contributors are all
// equal to the first pixel of their row are that pixel without being weighed.
void RectResample(const uint8_t* const* Src, int Sw, int Sh, uint8_t* const* Dst, int Dw, int Dh, int Channels,
                  const TKernelSpec& Kernel);
// The same, and with the same contributor lists also one byte per pixel from SrcByte rows
// into DstByte rows (an alpha layer beside its colour) when both are given.
void RectResample2(const uint8_t* const* Src, const uint8_t* const* SrcByte, int Sw, int Sh, uint8_t* const* Dst,
                   uint8_t* const* DstByte, int Dw, int Dh, int Channels, const TKernelSpec& Kernel);

}  // namespace Kestrixproc::detail
