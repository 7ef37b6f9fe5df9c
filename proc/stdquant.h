// The median-cut colour quantizer: a 32 x 32 x 32 histogram of the image cut into boxes,
// always splitting the box of greatest variance where the split separates its pixels
// best, with a cell-to-box table for the lookup.
#pragma once

#include <cstdint>
#include <memory>

#include "core/coredefs.h"

class TObject;

namespace Stdquant {

constexpr int kMaxBoxes = 256;

struct TMedianBox {
    double Variance = 0;
    double Mean[3] = {0, 0, 0};  // red, green, blue in 5-bit units
    int64_t Count = 0;
    int64_t Hist[3][32] = {};    // per-axis histograms: red, green, blue
    int Lower[3] = {0, 0, 0};    // bounds in 5-bit units, upper exclusive
    int Upper[3] = {32, 32, 32};
};

struct TMedianCut {
    int64_t Histogram[32768] = {};  // (r5 shl 10) or (g5 shl 5) or b5
    TMedianBox Boxes[kMaxBoxes];
    uint8_t InverseMap[32768] = {};
    int64_t Pixels = 0;
    int MaxColors = 0;
    int NumBoxes = 0;
};

// Builds the boxes of a kx24RGB TKXBitmap or a pf24bit TBitmap (nullptr for anything
// else or MaxColors below 1) and writes one ColorMap entry per box, at most MapLen.
// MaxColors is limited to 256 and MapLen.
std::unique_ptr<TMedianCut> CreateMedianCutQuantizer(TObject* Source, TRGB* ColorMap, int MapLen, int MaxColors);
// The box of a colour; 0 without a record.
int MedianCutFindIndex(const TMedianCut* Record, TRGB Color);
void FreeMedianCutQuantizer(std::unique_ptr<TMedianCut>& Record);

}  // namespace Stdquant
