// TKXQuantizer: strategy choice and index lookup; the nearest-colour search.
#include "proc/quantizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "proc/neurquant.h"
#include "proc/stdquant.h"

namespace {

inline uint32_t Key(TRGB c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

}  // namespace

namespace Kestrixproc {

int _GetSimilColor(const TRGB* Palette, int Count, TRGB Color)
{
    if (!Palette || Count < 1)
        return 0;
    int best = 0, bestd = INT32_MAX;
    for (int i = 0; i < Count; ++i) {
        const int d = std::abs(Palette[i].r - Color.r) + std::abs(Palette[i].g - Color.g) +
                      std::abs(Palette[i].b - Color.b);
        if (d < bestd) {
            bestd = d;
            best = i;
            if (d == 0)
                break;
        }
    }
    return best;
}

uint8_t GreyRampLevel(int i, int Count)
{
    if (Count < 2 || i <= 0)
        return 0;
    if (i >= Count - 1)
        return 255;
    return static_cast<uint8_t>(std::nearbyint(255.0 * i / (Count - 1)));
}

int GreyRampIndex(int Grey, int Count)
{
    if (Count < 2)
        return 0;
    Grey = std::clamp(Grey, 0, 255);
    // The entries never decrease; entry Trunc(Grey x (Count - 1) / 255) lies at or below
    // Grey and the next one at or above it.
    int i = static_cast<int>(int64_t(Grey) * (Count - 1) / 255);
    if (i + 1 < Count && GreyRampLevel(i + 1, Count) - Grey < Grey - GreyRampLevel(i, Count))
        ++i;
    while (i > 0 && GreyRampLevel(i - 1, Count) == GreyRampLevel(i, Count))
        --i;
    return i;
}

TKXOpaqueRow OpaqueWhereAlphaIsFull(TKXBitmap* Alpha, int Width)
{
    if (!Alpha)
        return {};
    return [Alpha, Width](int y, uint8_t* Row) {
        const uint8_t* a = Alpha->GetScanLine(y);
        for (int x = 0; x < Width; ++x)
            Row[x] = a[x] == 255;
    };
}

bool OneColourTable(TKXBitmap* Bitmap, TRGB (&Table)[2])
{
    if (!Bitmap || Bitmap->IsEmpty() || Bitmap->GetPixelFormat() == kx1g)
        return false;
    const TKXAccessGuard guard(Bitmap, kxdRead);
    const TRGB first = Bitmap->GetPixels(0, 0);
    if (first == TRGB{0, 0, 0} || first == TRGB{255, 255, 255})
        return false;
    for (int y = 0; y < Bitmap->GetHeight(); ++y)
        for (int x = 0; x < Bitmap->GetWidth(); ++x)
            if (!(Bitmap->GetPixels(x, y) == first))
                return false;
    Table[0] = Table[1] = first;
    return true;
}

}  // namespace Kestrixproc

TKXQuantizer::TKXQuantizer(TKXBitmap* Bitmap, TRGB* ColorMap, int MapLen, int NColors, int Quality, int Method,
                           const TKXOpaqueRow& Opaque)
    : FBitmap(Bitmap)
{
    (void)Method;  // the strategy follows from the image and the colour count
    if (!ColorMap)
        MapLen = 0;
    FNColors = std::min(NColors, MapLen);
    if (!Bitmap || FNColors < 1) {
        FNColors = std::max(FNColors, 0);
        return;
    }
    FGray = Bitmap->IsGrayScale();
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();

    if (pf == kx8p) {
        // Only the entries put into the map are looked up, so an index never points past it.
        FStrategy = kxqPalette;
        FFilled = std::min(FNColors, Bitmap->GetPaletteLen());
        FTable.resize(static_cast<size_t>(FFilled));
        for (int i = 0; i < FFilled; ++i) {
            FTable[i] = Bitmap->GetPalette(i);
            ColorMap[i] = FTable[i];
            FLookup.emplace(Key(FTable[i]), i);
        }
        return;
    }
    if (FGray || pf != kx24RGB) {
        if (!FGray)
            return;
        if ((pf == kx8g || pf == kx24RGB) && CollectExactGreys(Opaque)) {
            FStrategy = kxqExact;
            FFilled = static_cast<int>(FTable.size());
            std::copy(FTable.begin(), FTable.end(), ColorMap);
            return;
        }
        FStrategy = kxqGrayRamp;
        FFilled = FNColors;
        // Black and white are both entries, so a picture whose greys are ramp levels keeps them.
        for (int i = 0; i < FNColors; ++i) {
            const uint8_t g = Kestrixproc::GreyRampLevel(i, FNColors);
            ColorMap[i] = Kestrixproc::CreateRGB(g, g, g);
        }
        for (int g = 0; g < 256; ++g)
            FGreyIndex[g] = Kestrixproc::GreyRampIndex(g, FNColors);
        return;
    }
    if (CollectExactColors(Opaque)) {
        FStrategy = kxqExact;
        FFilled = static_cast<int>(FTable.size());
        std::copy(FTable.begin(), FTable.end(), ColorMap);
        return;
    }
    FTable.clear();
    FLookup.clear();
    if (FNColors >= 128) {
        FMethod = 0;
        FStrategy = kxqNeuQuant;
        FSamplingFactor = Neurquant::SamplingFactor(Bitmap->GetWidth(), Bitmap->GetHeight(), Quality);
        FNet = std::make_unique<Neurquant::TNeuQuantNet>(std::min(FNColors, MaxNeuQuantColors), FSamplingFactor);
        FNet->Learn(Bitmap);
        FNet->WriteColorMap(ColorMap, FNColors);
        FFilled = FNet->GetNetSize();
        FCache.assign(size_t(1) << CacheBits, TCacheEntry{0, 0});
    } else {
        FMethod = 1;
        FStrategy = kxqMedianCut;
        FMedian = Stdquant::CreateMedianCutQuantizer(Bitmap, ColorMap, FNColors, FNColors);
        FFilled = FMedian ? FMedian->NumBoxes : 0;
    }
}

TKXQuantizer::~TKXQuantizer() = default;

// The distinct greys of a grey kx8g or kx24RGB image in scan order (of the kept pixels with
// Opaque), when they fit NColors but some are no level of the ramp of NColors entries, which
// would move them; false otherwise: the ramp holds every grey of a picture of its levels, and
// one of more greys than entries takes them to their nearest levels.
bool TKXQuantizer::CollectExactGreys(const TKXOpaqueRow& Opaque)
{
    const int w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    const int step = FBitmap->GetPixelFormat() == kx8g ? 1 : 3;  // a grey RGB pixel: three equal bytes
    const TKXAccessGuard guard(FBitmap, kxdRead);
    const bool masked = static_cast<bool>(Opaque);
    std::vector<uint8_t> kept(masked ? static_cast<size_t>(w) : 0);
    std::array<bool, 256> seen{};
    std::vector<uint8_t> order;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = FBitmap->GetScanLine(y);
        if (masked)
            Opaque(y, kept.data());
        for (int x = 0; x < w; ++x, p += step) {
            if ((masked && !kept[static_cast<size_t>(x)]) || seen[*p])
                continue;
            seen[*p] = true;
            order.push_back(*p);
        }
    }
    if (static_cast<int>(order.size()) > FNColors)
        return false;
    const bool levels = std::all_of(order.begin(), order.end(), [&](uint8_t g) {
        return Kestrixproc::GreyRampLevel(Kestrixproc::GreyRampIndex(g, FNColors), FNColors) == g;
    });
    if (levels)
        return false;
    for (const uint8_t g : order) {
        const TRGB c = Kestrixproc::CreateRGB(g, g, g);
        FLookup.emplace(Key(c), static_cast<int>(FTable.size()));
        FTable.push_back(c);
    }
    return true;
}

// The distinct colours of a kx24RGB image in scan order (of the kept pixels with Opaque);
// false as soon as there are more than NColors.
bool TKXQuantizer::CollectExactColors(const TKXOpaqueRow& Opaque)
{
    const int w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    const TKXAccessGuard guard(FBitmap, kxdRead);
    const bool masked = static_cast<bool>(Opaque);
    std::vector<uint8_t> kept(masked ? static_cast<size_t>(w) : 0);
    bool ok = true;
    bool have = false;
    uint32_t last = 0;
    for (int y = 0; y < h && ok; ++y) {
        const uint8_t* p = FBitmap->GetScanLine(y);
        if (masked)
            Opaque(y, kept.data());
        for (int x = 0; x < w; ++x, p += 3) {
            if (masked && !kept[static_cast<size_t>(x)])
                continue;
            TRGB c;
            std::memcpy(&c, p, 3);
            const uint32_t k = Key(c);
            if (have && k == last)
                continue;
            have = true;
            last = k;
            if (FLookup.count(k))
                continue;
            if (static_cast<int>(FTable.size()) >= FNColors) {
                ok = false;
                break;
            }
            FLookup.emplace(k, static_cast<int>(FTable.size()));
            FTable.push_back(c);
        }
    }
    return ok;
}

int TKXQuantizer::NearestOrFirst(TRGB Color) const
{
    const auto it = FLookup.find(Key(Color));
    if (it != FLookup.end())
        return it->second;
    // A colour the table lacks gets its nearest entry rather than an index past the map.
    return Kestrixproc::_GetSimilColor(FTable.data(), static_cast<int>(FTable.size()), Color);
}

int TKXQuantizer::GetRGBIndex(TRGB Color)
{
    switch (FStrategy) {
    case kxqExact:
    case kxqPalette: return NearestOrFirst(Color);
    case kxqGrayRamp: return FGreyIndex[Color.r];
    case kxqNeuQuant: {
        const uint32_t k = Key(Color) | 0x1000000u;
        TCacheEntry& e = FCache[(k * 2654435761u) >> (32 - CacheBits)];
        if (e.Key != k) {
            e.Key = k;
            e.Index = FNet->Search(Color.b, Color.g, Color.r);
        }
        return e.Index;
    }
    case kxqMedianCut: return Stdquant::MedianCutFindIndex(FMedian.get(), Color);
    default: return 0;
    }
}
