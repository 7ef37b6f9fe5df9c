// NeuQuant: network learning, index build and search.
#include "proc/neurquant.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/bitmap.h"
#include "core/kxfuncs.h"

namespace Neurquant {

namespace {

constexpr int kNetBiasShift = 4;      // colour values are held x 16 while learning
constexpr int kIntBiasShift = 16;     // bias and frequency fixed point
constexpr int kBetaShift = 10;        // frequency decay 1/1024
constexpr int kBeta = (1 << kIntBiasShift) >> kBetaShift;
constexpr int kBetaGamma = (1 << kIntBiasShift) << (10 - kBetaShift);
constexpr int kCycles = 100;          // learning phases
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusDec = 30;
constexpr int kInitAlpha = 1 << 10;
constexpr int kRadBias = 1 << 8;
constexpr int64_t kAlphaRadBias = int64_t(1) << 18;

// Rows a learning pass reads in sample order; file-kept images are read once, row by
// row, into a sample buffer instead of mapping a row per sample.
class TSampleSource {
public:
    TSampleSource(TKXBitmap* Bitmap, int64_t Samples, int64_t Step)
        : FBitmap(Bitmap), FWidth(Bitmap->GetWidth()), FHeight(Bitmap->GetHeight())
    {
        if (Bitmap->GetLocation() != kxFile)
            return;
        const int64_t count = int64_t(FWidth) * FHeight;
        // Bucket the sample numbers by row, then fill them row by row.
        std::vector<int64_t> rowStart(static_cast<size_t>(FHeight) + 1, 0);
        int64_t pos = 0;
        for (int64_t k = 0; k < Samples; ++k) {
            ++rowStart[static_cast<size_t>(pos / FWidth) + 1];
            pos = (pos + Step) % count;
        }
        for (int y = 0; y < FHeight; ++y)
            rowStart[y + 1] += rowStart[y];
        std::vector<int64_t> fill(rowStart.begin(), rowStart.end() - 1);
        std::vector<int64_t> order(static_cast<size_t>(Samples));
        std::vector<int32_t> column(static_cast<size_t>(Samples));
        pos = 0;
        for (int64_t k = 0; k < Samples; ++k) {
            const int64_t slot = fill[static_cast<size_t>(pos / FWidth)]++;
            order[static_cast<size_t>(slot)] = k;
            column[static_cast<size_t>(slot)] = static_cast<int32_t>(pos % FWidth);
            pos = (pos + Step) % count;
        }
        FGathered.resize(static_cast<size_t>(Samples));
        const TKXAccessGuard guard(Bitmap, kxdRead);
        for (int y = 0; y < FHeight; ++y) {
            if (rowStart[y] == rowStart[y + 1])
                continue;
            const uint8_t* row = Bitmap->GetScanLine(y);
            for (int64_t s = rowStart[y]; s < rowStart[y + 1]; ++s)
                std::memcpy(&FGathered[static_cast<size_t>(order[static_cast<size_t>(s)])],
                            row + int64_t(column[static_cast<size_t>(s)]) * 3, 3);
        }
    }

    // Sample number k, at pixel position Pos.
    TRGB Get(int64_t k, int64_t Pos)
    {
        if (!FGathered.empty())
            return FGathered[static_cast<size_t>(k)];
        const int row = static_cast<int>((Pos / FWidth) % FHeight);
        const int col = static_cast<int>(Pos % FWidth);
        TRGB c;
        std::memcpy(&c, FBitmap->GetScanLine(row) + int64_t(col) * 3, 3);
        return c;
    }

private:
    TKXBitmap* FBitmap;
    int FWidth, FHeight;
    std::vector<TRGB> FGathered;
};

}  // namespace

int SamplingFactor(int64_t Width, int64_t Height, int Quality)
{
    if (Quality == -1) {
        const long double pixels = static_cast<long double>(std::max<int64_t>(Width, 0)) *
                                   static_cast<long double>(std::max<int64_t>(Height, 0));
        if (pixels < 2000)
            return 1;
        const long double s = std::nearbyint((13 * pixels - 26000) / 148000 + 2);
        return s >= 30 ? 30 : Kestrixproc::ilimit(static_cast<int>(s), 1, 30);
    }
    const long double s = std::trunc((100 - static_cast<long double>(Quality)) / 100 * 29) + 1;
    return s >= 30 ? 30 : (s <= 1 ? 1 : static_cast<int>(s));
}

TNeuQuantNet::TNeuQuantNet(int NetSize, int SampleFac)
    : FNetSize(std::max(NetSize, 1)), FSampleFac(Kestrixproc::ilimit(SampleFac, 1, 30))
{
    const int n = FNetSize;
    FNetwork.resize(static_cast<size_t>(n));
    FBias.assign(static_cast<size_t>(n), 0);
    FFreq.assign(static_cast<size_t>(n), (1 << kIntBiasShift) / n);
    FRadPower.assign(static_cast<size_t>(n / 8), 0);
    for (int i = 0; i < n; ++i) {
        const int32_t v = static_cast<int32_t>((int64_t(i) << (kNetBiasShift + 8)) / n);
        FNetwork[i] = {v, v, v, 0};
    }
    FColorMap.resize(static_cast<size_t>(n));
}

// Finds the closest neuron (least distance) and updates its frequency, and returns the
// best neuron once the bias against frequent winners is taken off.
int TNeuQuantNet::Contest(int b, int g, int r)
{
    int32_t bestd = INT32_MAX, bestbiasd = INT32_MAX;
    int bestpos = 0, bestbiaspos = 0;
    for (int i = 0; i < FNetSize; ++i) {
        const TNeuron& n = FNetwork[i];
        const int32_t dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
        if (dist < bestd) {
            bestd = dist;
            bestpos = i;
        }
        // Arithmetic shift: the bias may be negative.
        const int32_t biasdist = dist - (FBias[i] >> (kIntBiasShift - kNetBiasShift));
        if (biasdist < bestbiasd) {
            bestbiasd = biasdist;
            bestbiaspos = i;
        }
        const int32_t betafreq = FFreq[i] >> kBetaShift;
        FFreq[i] -= betafreq;
        FBias[i] += betafreq << 10;
    }
    FFreq[bestpos] += kBeta;
    FBias[bestpos] -= kBetaGamma;
    return bestbiaspos;
}

void TNeuQuantNet::AlterSingle(int alpha, int i, int b, int g, int r)
{
    TNeuron& n = FNetwork[i];
    n[0] -= static_cast<int32_t>(int64_t(n[0] - b) * alpha / kInitAlpha);
    n[1] -= static_cast<int32_t>(int64_t(n[1] - g) * alpha / kInitAlpha);
    n[2] -= static_cast<int32_t>(int64_t(n[2] - r) * alpha / kInitAlpha);
}

// Moves the neighbours within rad of neuron i, alternately above and below, by the
// falling weights of FRadPower.
void TNeuQuantNet::AlterNeigh(int rad, int i, int b, int g, int r)
{
    const int lo = std::max(i - rad, -1);
    const int hi = std::min(i + rad, FNetSize);
    int j = i + 1, k = i - 1, q = 0;
    auto move = [&](TNeuron& n, int64_t a) {
        n[0] -= static_cast<int32_t>(a * (n[0] - b) / kAlphaRadBias);
        n[1] -= static_cast<int32_t>(a * (n[1] - g) / kAlphaRadBias);
        n[2] -= static_cast<int32_t>(a * (n[2] - r) / kAlphaRadBias);
    };
    while (j < hi || k > lo) {
        const int64_t a = FRadPower[static_cast<size_t>(++q)];
        if (j < hi)
            move(FNetwork[j++], a);
        if (k > lo)
            move(FNetwork[k--], a);
    }
}

void TNeuQuantNet::SetRadPower(int alpha, int rad)
{
    const int64_t rad2 = int64_t(rad) * rad;
    for (int i = 0; i < rad && i < static_cast<int>(FRadPower.size()); ++i)
        FRadPower[i] = static_cast<int32_t>(alpha * (((rad2 - int64_t(i) * i) * kRadBias) / rad2));
}

void TNeuQuantNet::Learn(TKXBitmap* Bitmap)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || Bitmap->IsEmpty())
        return;
    const int64_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    const int64_t count = w * h;
    const int64_t length = count * 3;
    const int alphadec = 30 + (FSampleFac - 1) / 3;
    const int64_t samples = length / (int64_t(3) * FSampleFac);
    const int64_t delta = std::max<int64_t>(samples / kCycles, 1);
    int alpha = kInitAlpha;
    int radius = (FNetSize / 8) << kRadiusBiasShift;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1)
        rad = 0;
    SetRadPower(alpha, rad);

    // A prime stride that does not divide the length spreads the samples over the image.
    int64_t step = 503;
    for (const int64_t prime : {499, 491, 487})
        if (length % prime != 0) {
            step = prime;
            break;
        }

    TSampleSource source(Bitmap, samples, step);
    int64_t pos = 0;
    for (int64_t i = 0; i < samples;) {
        const TRGB c = source.Get(i, pos);
        const int b = c.b << kNetBiasShift, g = c.g << kNetBiasShift, r = c.r << kNetBiasShift;
        const int j = Contest(b, g, r);
        AlterSingle(alpha, j, b, g, r);
        if (rad)
            AlterNeigh(rad, j, b, g, r);
        pos = (pos + step) % count;
        ++i;
        if (i % delta == 0) {
            alpha -= alpha / alphadec;
            radius -= radius / kRadiusDec;
            rad = radius >> kRadiusBiasShift;
            if (rad <= 1)
                rad = 0;
            SetRadPower(alpha, rad);
        }
    }
    Unbias();
    BuildIndex();
}

void TNeuQuantNet::Unbias()
{
    for (int i = 0; i < FNetSize; ++i) {
        TNeuron& n = FNetwork[i];
        for (int k = 0; k < 3; ++k)
            n[k] = Kestrixproc::blimit(n[k] / (1 << kNetBiasShift));
        n[3] = i;
        FColorMap[i] = Kestrixproc::CreateRGB(static_cast<uint8_t>(n[2]), static_cast<uint8_t>(n[1]),
                                              static_cast<uint8_t>(n[0]));
    }
}

// Sorts the network on green (selection sort, first of equal values) and points each
// green level at the sorted run where a search for it should start.
void TNeuQuantNet::BuildIndex()
{
    int previous = 0, start = 0;
    const int last = FNetSize - 1;
    for (int i = 0; i < FNetSize; ++i) {
        int smallpos = i;
        int32_t smallval = FNetwork[i][1];
        for (int j = i + 1; j < FNetSize; ++j)
            if (FNetwork[j][1] < smallval) {
                smallpos = j;
                smallval = FNetwork[j][1];
            }
        if (smallpos != i)
            std::swap(FNetwork[i], FNetwork[smallpos]);
        if (smallval != previous) {
            FNetIndex[previous] = (start + i) >> 1;
            for (int j = previous + 1; j < smallval; ++j)
                FNetIndex[j] = i;
            previous = smallval;
            start = i;
        }
    }
    FNetIndex[previous] = (start + last) >> 1;
    for (int j = previous + 1; j < 256; ++j)
        FNetIndex[j] = last;
    // The search reads the sorted channels as separate arrays.
    FGreen.resize(static_cast<size_t>(FNetSize));
    FBlue.resize(static_cast<size_t>(FNetSize));
    FRed.resize(static_cast<size_t>(FNetSize));
    for (int i = 0; i < FNetSize; ++i) {
        FBlue[i] = FNetwork[i][0];
        FGreen[i] = FNetwork[i][1];
        FRed[i] = FNetwork[i][2];
    }
    FReady = true;
}

void TNeuQuantNet::WriteColorMap(TRGB* Map, int MapLen) const
{
    if (!Map)
        return;
    const int n = std::min(MapLen, FNetSize);
    for (int i = 0; i < n; ++i)
        Map[i] = FColorMap[i];
}

// Walks up and down the green-sorted network from the entry for g; a direction ends when
// its green distance alone reaches the best full distance so far. The full distance is
// summed at once: the partial sums of the channels only ever decide the same way.
int TNeuQuantNet::Search(int b, int g, int r) const
{
    if (!FReady)
        return 0;
    const int n = FNetSize;
    const int32_t* green = FGreen.data();
    const int32_t* blue = FBlue.data();
    const int32_t* red = FRed.data();
    int bestd = 1000, best = -1;
    int i = FNetIndex[Kestrixproc::blimit(g)];
    int j = i - 1;
    while (i < n || j >= 0) {
        if (i < n) {
            const int dg = green[i] - g;
            if (dg >= bestd) {
                i = n;
            } else {
                const int d = std::abs(dg) + std::abs(blue[i] - b) + std::abs(red[i] - r);
                if (d < bestd) {
                    bestd = d;
                    best = i;
                }
                ++i;
            }
        }
        if (j >= 0) {
            const int dg = g - green[j];
            if (dg >= bestd) {
                j = -1;
            } else {
                const int d = std::abs(dg) + std::abs(blue[j] - b) + std::abs(red[j] - r);
                if (d < bestd) {
                    bestd = d;
                    best = j;
                }
                --j;
            }
        }
    }
    return best < 0 ? 0 : FNetwork[best][3];
}

}  // namespace Neurquant
