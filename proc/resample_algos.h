// The resampling algorithms behind the public routines of proc/resample.h, each in three
// variants: 24-bit colour, 1-bit source read as 0 or 255 into grey kx24RGB, and one byte
// per pixel (alpha layers).
#pragma once

#include <cstdint>
#include <vector>

#include "core/basebitmap.h"
#include "core/coredefs.h"
#include "proc/resample_rows.h"

namespace Kestrixproc::detail {

enum TVariant { kvColor, kv1Bit, kvByte };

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

}  // namespace Kestrixproc::detail
