// The NeuQuant colour quantizer (Dekker's Kohonen network, 1994): a one-dimensional
// self-organising map of colours trained on a prime-stride sample of the image, then
// searched through an index sorted on green.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/coredefs.h"

class TKXBitmap;

namespace Neurquant {

// One pixel in this many is learned. Quality 1..100 (100 = every pixel) or -1 for a
// choice by image size; the result is always 1..30.
int SamplingFactor(int64_t Width, int64_t Height, int Quality);

class TNeuQuantNet {
public:
    // NetSize colours (at least 1), learning one pixel in SampleFac.
    TNeuQuantNet(int NetSize, int SampleFac);

    // Trains on a kx24RGB image, then builds the search index. Nothing for other formats.
    void Learn(TKXBitmap* Bitmap);
    // Entry i of the first min(MapLen, NetSize) entries is neuron i.
    void WriteColorMap(TRGB* Map, int MapLen) const;
    // The index of the colour map entry nearest to (b, g, r) (sum of channel differences).
    int Search(int b, int g, int r) const;

    int GetNetSize() const { return FNetSize; }
    int GetSampleFac() const { return FSampleFac; }

private:
    using TNeuron = std::array<int32_t, 4>;  // blue, green, red, index

    int Contest(int b, int g, int r);
    void AlterSingle(int alpha, int i, int b, int g, int r);
    void AlterNeigh(int rad, int i, int b, int g, int r);
    void SetRadPower(int alpha, int rad);
    void Unbias();
    void BuildIndex();

    int FNetSize;
    int FSampleFac;
    std::vector<TNeuron> FNetwork;
    std::vector<TRGB> FColorMap;  // neurons in their learned order
    std::vector<int32_t> FBias;
    std::vector<int32_t> FFreq;
    std::vector<int32_t> FRadPower;
    std::vector<int32_t> FGreen, FBlue, FRed;  // the sorted network, channel by channel
    int32_t FNetIndex[256] = {};
    bool FReady = false;
};

}  // namespace Neurquant
