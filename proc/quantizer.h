// TKXQuantizer: picks a palette for an image and maps its colours to palette indexes,
// by the image's own palette, a grey ramp, the exact colours, NeuQuant or median cut.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/coredefs.h"
#include "core/prochooks.h"
#include "platform/object.h"

class TKXBitmap;

namespace Neurquant {
class TNeuQuantNet;
}
namespace Stdquant {
struct TMedianCut;
}

enum TKXQuantizerStrategy : uint8_t {
    kxqNone,       // no colours asked for: nothing filled, every index 0
    kxqPalette,    // a kx8p image's own palette
    kxqGrayRamp,   // an evenly spaced grey ramp from black to white
    kxqExact,      // the image's colours (or greys off the ramp), when there are few enough
    kxqNeuQuant,   // Method 0: 128 colours or more
    kxqMedianCut   // Method 1: below 128 colours
};

// Marks the Width pixels of row y that a writer keeps (non-zero) and those it writes as its
// transparent entry whatever their colour (0).
using TKXOpaqueRow = std::function<void(int y, uint8_t* Row)>;

class TKXQuantizer : public TObject, public IKXColorIndexer {
public:
    // Fills ColorMap[0..n-1], n = NColors limited to MapLen (fewer for the exact colours
    // and the median cut; the rest keep their values). Quality 1..100 or -1 (automatic)
    // matters only for NeuQuant. Method is decided here; callers pass 0. Bitmap must stay
    // alive and unchanged while the quantizer is used. With Opaque, the exact colours are
    // those of the kept pixels only: the others are never looked up. A grey image takes the
    // grey ramp, save a kx8g or kx24RGB one whose greys fit NColors, some of them no ramp
    // level: it takes its greys.
    TKXQuantizer(TKXBitmap* Bitmap, TRGB* ColorMap, int MapLen, int NColors, int Quality, int Method,
                 const TKXOpaqueRow& Opaque = {});
    ~TKXQuantizer() override;

    // An index among the filled colour-map entries.
    int GetRGBIndex(TRGB Color) override;

    TKXQuantizerStrategy GetStrategy() const { return FStrategy; }
    // 0 NeuQuant, 1 median cut; meaningful for those two strategies only.
    int GetMethod() const { return FMethod; }
    bool GetGray() const { return FGray; }
    int GetNColors() const { return FNColors; }
    // Colour-map entries this quantizer filled and indexes into.
    int GetFilledCount() const { return FFilled; }
    int GetSamplingFactor() const { return FSamplingFactor; }

    // The largest network NeuQuant learns; more colours than this leave the rest of the map.
    static constexpr int MaxNeuQuantColors = 4096;

private:
    bool CollectExactGreys(const TKXOpaqueRow& Opaque);
    bool CollectExactColors(const TKXOpaqueRow& Opaque);
    int NearestOrFirst(TRGB Color) const;

    TKXBitmap* FBitmap;
    int FNColors = 0;
    int FFilled = 0;
    int FMethod = 0;
    bool FGray = false;
    int FSamplingFactor = 0;
    TKXQuantizerStrategy FStrategy = kxqNone;
    std::vector<TRGB> FTable;                   // exact colours or palette entries in map order
    std::unordered_map<uint32_t, int> FLookup;  // colour -> first position in FTable
    std::array<int, 256> FGreyIndex{};          // grey level -> its nearest ramp entry
    std::unique_ptr<Neurquant::TNeuQuantNet> FNet;
    // Recent NeuQuant answers by colour: neighbouring pixels repeat their colours.
    struct TCacheEntry {
        uint32_t Key;  // colour with bit 24 set; 0 = empty
        int32_t Index;
    };
    static constexpr int CacheBits = 14;
    std::vector<TCacheEntry> FCache;
    std::unique_ptr<Stdquant::TMedianCut> FMedian;
};

namespace Kestrixproc {

// The index among the first Count entries of Palette with the least sum of absolute channel
// differences to Color (the first of equal minima); 0 when Count is below 1.
int _GetSimilColor(const TRGB* Palette, int Count, TRGB Color);

// Entry i of a grey ramp of Count entries: Round(255 x i / (Count - 1)), from black to
// white (0 for a ramp of one entry).
uint8_t GreyRampLevel(int i, int Count);
// The entry of that ramp nearest to Grey (the first of equal distances).
int GreyRampIndex(int Grey, int Count);

// The kept pixels of an image whose alpha channel is Alpha (Width pixels a row): those of
// alpha 255, which a writer does not turn into its transparent entry; an empty function
// (every pixel kept) for a null Alpha. Alpha must stay readable while the quantizer is built.
TKXOpaqueRow OpaqueWhereAlphaIsFull(TKXBitmap* Alpha, int Width);

// The table of a 1-bit copy of a picture of one colour other than black and white (any pixel
// format, its colour as GetPixels gives it): that colour in both entries, so the copy's bits,
// whatever a threshold made them, read as it. False for any other picture, whose table stays
// the writer's own.
bool OneColourTable(TKXBitmap* Bitmap, TRGB (&Table)[2]);

}  // namespace Kestrixproc
