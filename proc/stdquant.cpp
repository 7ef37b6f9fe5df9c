// Median cut: histogram, variance-driven box splits, colour map and inverse map.
#include "proc/stdquant.h"

#include <algorithm>
#include <cmath>

#include "core/bitmap.h"
#include "platform/bitmap.h"

namespace Stdquant {

namespace {

// Score of an axis that cannot be split; above any reachable variance sum.
constexpr double kNoSplit = 17523.6;

inline int Cell(int r5, int g5, int b5) { return (r5 << 10) | (g5 << 5) | b5; }

void Statistics(TMedianBox& Box, int64_t Pixels)
{
    Box.Variance = 0;
    if (Box.Count == 0)
        return;
    for (int a = 0; a < 3; ++a) {
        double s1 = 0, s2 = 0;
        for (int j = Box.Lower[a]; j < Box.Upper[a]; ++j) {
            s1 += double(j) * Box.Hist[a][j];
            s2 += double(j) * j * Box.Hist[a][j];
        }
        const double mean = s1 / Box.Count;
        Box.Mean[a] = mean;
        Box.Variance += s2 - mean * mean * Box.Count;
    }
    Box.Variance /= Pixels;
}

// Narrows every axis of a box to its non-empty bins.
void Shrink(TMedianBox& Box)
{
    for (int a = 0; a < 3; ++a) {
        int lo = Box.Lower[a], hi = Box.Upper[a];
        while (lo < hi && Box.Hist[a][lo] == 0)
            ++lo;
        while (hi > lo && Box.Hist[a][hi - 1] == 0)
            --hi;
        Box.Lower[a] = lo;
        Box.Upper[a] = hi;
    }
}

// Cuts Box across axis a where the weighted distance of the lower part's mean from the
// box mean is greatest, searching between the midpoints of each side and the mean.
bool AxisSplit(const TMedianCut& Rec, const TMedianBox& Box, int a, TMedianBox& Low, TMedianBox& High)
{
    const int lo = Box.Lower[a], hi = Box.Upper[a];
    if (hi - lo <= 1)
        return false;
    const double m = Box.Mean[a];
    const int start = static_cast<int>(std::nearbyint((lo + m) / 2));
    const int end = static_cast<int>(std::nearbyint((m + hi) / 2));
    int64_t sum = 0;
    for (int j = lo; j < start && j < hi; ++j)
        sum += Box.Hist[a][j];
    double acc = 0, best = 0;
    int chosen = -1;
    int64_t lowCount = 0;
    for (int e = std::max(start, lo); e <= end && e < hi; ++e) {
        sum += Box.Hist[a][e];
        if (sum == Box.Count)
            break;
        acc += double(Box.Hist[a][e]) * e / Box.Count;
        const double candidate = double(sum) / double(Box.Count - sum) * (m - acc) * (m - acc);
        if (candidate > best) {
            best = candidate;
            chosen = e;
            lowCount = sum;
        }
    }
    if (chosen < 0)
        return false;
    Low = Box;
    High = Box;
    Low.Count = lowCount;
    Low.Upper[a] = chosen + 1;
    High.Count = Box.Count - lowCount;
    High.Lower[a] = chosen + 1;
    if (Low.Count <= 0 || High.Count <= 0)
        return false;
    for (auto& axis : Low.Hist)
        std::fill(std::begin(axis), std::end(axis), int64_t(0));
    for (int r = Low.Lower[0]; r < Low.Upper[0]; ++r)
        for (int g = Low.Lower[1]; g < Low.Upper[1]; ++g)
            for (int b = Low.Lower[2]; b < Low.Upper[2]; ++b) {
                const int64_t v = Rec.Histogram[Cell(r, g, b)];
                Low.Hist[0][r] += v;
                Low.Hist[1][g] += v;
                Low.Hist[2][b] += v;
            }
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 32; ++j)
            High.Hist[k][j] -= Low.Hist[k][j];
    Shrink(Low);
    Shrink(High);
    Statistics(Low, Rec.Pixels);
    Statistics(High, Rec.Pixels);
    return true;
}

// Splits across the axis whose parts have the smallest summed variance (red first on ties).
bool SplitBox(const TMedianCut& Rec, const TMedianBox& Box, TMedianBox& Low, TMedianBox& High)
{
    TMedianBox low[3], high[3];
    double score[3];
    for (int a = 0; a < 3; ++a)
        score[a] = AxisSplit(Rec, Box, a, low[a], high[a]) ? low[a].Variance + high[a].Variance : kNoSplit;
    for (int a = 0; a < 3; ++a)
        if (score[a] < kNoSplit && score[a] <= score[(a + 1) % 3] && score[a] <= score[(a + 2) % 3]) {
            Low = low[a];
            High = high[a];
            return true;
        }
    return false;
}

void CountRow(TMedianCut& Rec, const uint8_t* Row, int Width)
{
    TMedianBox& all = Rec.Boxes[0];
    for (int x = 0; x < Width; ++x) {
        const int b5 = Row[x * 3] >> 3, g5 = Row[x * 3 + 1] >> 3, r5 = Row[x * 3 + 2] >> 3;
        ++Rec.Histogram[Cell(r5, g5, b5)];
        ++all.Hist[0][r5];
        ++all.Hist[1][g5];
        ++all.Hist[2][b5];
    }
}

}  // namespace

std::unique_ptr<TMedianCut> CreateMedianCutQuantizer(TObject* Source, TRGB* ColorMap, int MapLen, int MaxColors)
{
    if (!ColorMap)
        MapLen = 0;
    MaxColors = std::min({MaxColors, kMaxBoxes, MapLen});
    if (MaxColors < 1 || !Source)
        return nullptr;
    auto* image = dynamic_cast<TKXBitmap*>(Source);
    auto* vcl = dynamic_cast<TBitmap*>(Source);
    if (image && (image->GetPixelFormat() != kx24RGB || image->IsEmpty()))
        return nullptr;
    if (vcl && (vcl->GetPixelFormat() != pf24bit || vcl->Empty()))
        return nullptr;
    if (!image && !vcl)
        return nullptr;

    auto rec = std::make_unique<TMedianCut>();
    rec->MaxColors = MaxColors;
    if (image) {
        const TKXAccessGuard guard(image, kxdRead);
        const int w = image->GetWidth(), h = image->GetHeight();
        for (int y = 0; y < h; ++y)
            CountRow(*rec, image->GetScanLine(y), w);
        rec->Pixels = int64_t(w) * h;
    } else {
        const int w = vcl->GetWidth(), h = vcl->GetHeight();
        for (int y = 0; y < h; ++y)
            CountRow(*rec, vcl->ScanLine(y), w);
        rec->Pixels = int64_t(w) * h;
    }

    TMedianBox& first = rec->Boxes[0];
    first.Count = rec->Pixels;
    Statistics(first, rec->Pixels);
    rec->NumBoxes = 1;
    while (rec->NumBoxes < MaxColors) {
        int pick = -1;
        for (int i = 0; i < rec->NumBoxes; ++i)
            if (rec->Boxes[i].Variance > 0 && (pick < 0 || rec->Boxes[i].Variance > rec->Boxes[pick].Variance))
                pick = i;
        if (pick < 0)
            break;
        TMedianBox low, high;
        if (SplitBox(*rec, rec->Boxes[pick], low, high)) {
            rec->Boxes[pick] = low;
            rec->Boxes[rec->NumBoxes++] = high;
        } else {
            rec->Boxes[pick].Variance = 0;
        }
    }

    for (int i = 0; i < rec->NumBoxes; ++i) {
        const TMedianBox& box = rec->Boxes[i];
        auto level = [&](int a) { return static_cast<uint8_t>(static_cast<int>(std::nearbyint(box.Mean[a])) << 3); };
        ColorMap[i].r = level(0);
        ColorMap[i].g = level(1);
        ColorMap[i].b = level(2);
        for (int r = box.Lower[0]; r < box.Upper[0]; ++r)
            for (int g = box.Lower[1]; g < box.Upper[1]; ++g)
                for (int b = box.Lower[2]; b < box.Upper[2]; ++b)
                    rec->InverseMap[Cell(r, g, b)] = static_cast<uint8_t>(i);
    }
    return rec;
}

int MedianCutFindIndex(const TMedianCut* Record, TRGB Color)
{
    if (!Record)
        return 0;
    return Record->InverseMap[Cell(Color.r >> 3, Color.g >> 3, Color.b >> 3)];
}

void FreeMedianCutQuantizer(std::unique_ptr<TMedianCut>& Record)
{
    Record.reset();
}

}  // namespace Stdquant
