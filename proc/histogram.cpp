// Histograms, mean colour, colour count and transparent colour ranges.
#include "proc/histogram.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/colorconv.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "core/lists.h"
#include "core/mask.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

namespace {

using Kxcoreutils::ClipRect;

bool HasPixels(TKXBitmap* Bitmap)
{
    return Bitmap && !Bitmap->IsEmpty() && Bitmap->GetWidth() > 0 && Bitmap->GetHeight() > 0;
}

// The global grey weights, read once per call; 64-bit so that any weights an application
// sets cannot overflow, and clamped so that the level always indexes 256 counters.
struct TGrayWeights {
    int64_t r = gRedToGrayCoef, g = gGreenToGrayCoef, b = gBlueToGrayCoef;
    int Level(int red, int green, int blue) const
    {
        const int64_t v = (red * r + green * g + blue * b) / 100;
        return static_cast<int>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    int Level(TRGB c) const { return Level(c.r, c.g, c.b); }
};

// Trunc(v x 255) within 0..255; NaN counts as 0.
int FloatLevel(float v)
{
    const double x = static_cast<double>(v) * 255.0;
    if (!(x > 0))
        return 0;
    return x >= 255 ? 255 : static_cast<int>(x);
}

template <class T>
T Load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

int32_t Saturate32(uint64_t v) { return static_cast<int32_t>(std::min<uint64_t>(v, INT32_MAX)); }

bool BitSet(const uint8_t* Row, int x) { return (Row[x >> 3] & Kxcoreutils::kxbitmask1[x & 7]) != 0; }

// Calls Fn(x, pixel as TRGB) for every pixel of row y, the colour taken as the mean colour
// reads it (kx1g 0 or 255, high bytes of 16-bit values, kx48RGB scaled by 255 / 65535).
template <class Fn>
void ForEachRGB(TKXBitmap* Bitmap, const TRGB* Palette, int y, Fn fn)
{
    const int w = Bitmap->GetWidth();
    const uint8_t* p = Bitmap->GetScanLine(y);
    switch (Bitmap->GetPixelFormat()) {
    case kx1g:
        for (int x = 0; x < w; ++x) {
            const uint8_t v = BitSet(p, x) ? 255 : 0;
            fn(CreateRGB(v, v, v));
        }
        break;
    case kx8p:
        for (int x = 0; x < w; ++x)
            fn(Palette[p[x]]);
        break;
    case kx8g:
        for (int x = 0; x < w; ++x)
            fn(CreateRGB(p[x], p[x], p[x]));
        break;
    case kx16g:
        for (int x = 0; x < w; ++x) {
            const uint8_t v = static_cast<uint8_t>(Load<uint16_t>(p + 2 * x) >> 8);
            fn(CreateRGB(v, v, v));
        }
        break;
    case kx24RGB:
        for (int x = 0; x < w; ++x)
            fn(Load<TRGB>(p + 3 * x));
        break;
    case kx32f:
        for (int x = 0; x < w; ++x) {
            const uint8_t v = static_cast<uint8_t>(FloatLevel(Load<float>(p + 4 * x)));
            fn(CreateRGB(v, v, v));
        }
        break;
    case kxCMYK:
        for (int x = 0; x < w; ++x)
            fn(Kestrixio::KXCMYK2RGB(Load<TCMYK>(p + 4 * x)));
        break;
    case kx48RGB:
        for (int x = 0; x < w; ++x) {
            const TRGB48 c = Load<TRGB48>(p + 6 * x);
            fn(CreateRGB(static_cast<uint8_t>(c.r * 255 / 65535), static_cast<uint8_t>(c.g * 255 / 65535),
                         static_cast<uint8_t>(c.b * 255 / 65535)));
        }
        break;
    case kxCIELab:
        for (int x = 0; x < w; ++x)
            fn(Kxcoreutils::KXCIELAB2RGB(Load<TCIELab>(p + 3 * x)));
        break;
    default: break;
    }
}

// The palette of a kx8p image as a full table (entries beyond its length are black).
std::array<TRGB, 256> PaletteTable(TKXBitmap* Bitmap)
{
    std::array<TRGB, 256> pal{};
    if (Bitmap->GetPixelFormat() == kx8p)
        for (int i = 0; i < 256; ++i)
            pal[i] = Bitmap->GetPalette(i);
    return pal;
}

}  // namespace

void _GetHistogram(TKXBitmap* Bitmap, PHistogram Hist, int x1, int y1, int x2, int y2, TKXMask* Mask)
{
    if (!Hist || !Bitmap || Bitmap->GetPixelFormat() != kx24RGB)
        return;
    // R, G, B, Gray per level, in 64 bits until the end.
    std::vector<std::array<uint64_t, 4>> counts(256, std::array<uint64_t, 4>{});
    if (HasPixels(Bitmap) && ClipRect(Bitmap, x1, y1, x2, y2)) {
        TKXAccessGuard readOnly(Bitmap, kxdRead);
        const TGrayWeights weights;
        const bool useMask = Mask && !Mask->IsEmpty();
        for (int y = y1; y < y2; ++y) {
            const TRGB* row = reinterpret_cast<const TRGB*>(Bitmap->GetScanLine(y));
            for (int x = x1; x < x2; ++x) {
                if (useMask && !Mask->IsPointInside(x, y))
                    continue;
                const TRGB c = row[x];
                ++counts[c.r][0];
                ++counts[c.g][1];
                ++counts[c.b][2];
                ++counts[weights.Level(c)][3];
            }
        }
    }
    for (int i = 0; i < 256; ++i) {
        (*Hist)[i].R = Saturate32(counts[i][0]);
        (*Hist)[i].G = Saturate32(counts[i][1]);
        (*Hist)[i].B = Saturate32(counts[i][2]);
        (*Hist)[i].Gray = Saturate32(counts[i][3]);
    }
}

void _GetGrayHistogram(TKXBitmap* Bitmap, TGrayHistogram& Counts)
{
    std::array<uint64_t, 256> counts{};
    if (HasPixels(Bitmap)) {
        TKXAccessGuard readOnly(Bitmap, kxdRead);
        const TGrayWeights weights;
        const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
        const TKXPixelFormat pf = Bitmap->GetPixelFormat();
        std::array<uint8_t, 256> palGray{};
        if (pf == kx8p) {
            const std::array<TRGB, 256> pal = PaletteTable(Bitmap);
            for (int i = 0; i < 256; ++i)
                palGray[i] = static_cast<uint8_t>(weights.Level(pal[i]));
        }
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = Bitmap->GetScanLine(y);
            switch (pf) {
            case kx1g:
                for (int x = 0; x < w; ++x)
                    ++counts[BitSet(p, x) ? 1 : 0];
                break;
            case kx8p:
                for (int x = 0; x < w; ++x)
                    ++counts[palGray[p[x]]];
                break;
            case kx8g:
                for (int x = 0; x < w; ++x)
                    ++counts[p[x]];
                break;
            case kx16g:
                for (int x = 0; x < w; ++x)
                    ++counts[Load<uint16_t>(p + 2 * x) >> 8];
                break;
            case kx24RGB:
                for (int x = 0; x < w; ++x)
                    ++counts[weights.Level(Load<TRGB>(p + 3 * x))];
                break;
            case kx32f:
                for (int x = 0; x < w; ++x)
                    ++counts[FloatLevel(Load<float>(p + 4 * x))];
                break;
            case kxCMYK:
                for (int x = 0; x < w; ++x)
                    ++counts[weights.Level(Kestrixio::KXCMYK2RGB(Load<TCMYK>(p + 4 * x)))];
                break;
            case kx48RGB:
                for (int x = 0; x < w; ++x) {
                    const TRGB48 c = Load<TRGB48>(p + 6 * x);
                    ++counts[weights.Level(c.r >> 8, c.g >> 8, c.b >> 8)];
                }
                break;
            case kxCIELab:
                for (int x = 0; x < w; ++x)
                    ++counts[weights.Level(Kxcoreutils::KXCIELAB2RGB(Load<TCIELab>(p + 3 * x)))];
                break;
            default: break;
            }
        }
    }
    for (int i = 0; i < 256; ++i)
        Counts[i] = Saturate32(counts[i]);
}

void _GetMediaContrastRGB(TKXBitmap* Bitmap, int& R, int& G, int& B)
{
    R = G = B = 0;
    if (!HasPixels(Bitmap))
        return;
    TKXAccessGuard readOnly(Bitmap, kxdRead);
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    const std::array<TRGB, 256> pal = PaletteTable(Bitmap);
    int64_t totR = 0, totG = 0, totB = 0;
    for (int y = 0; y < h; ++y) {
        int64_t sumR = 0, sumG = 0, sumB = 0;
        ForEachRGB(Bitmap, pal.data(), y, [&](TRGB c) {
            sumR += c.r;
            sumG += c.g;
            sumB += c.b;
        });
        totR += sumR / w;
        totG += sumG / w;
        totB += sumB / w;
    }
    R = static_cast<int>(totR / h);
    G = static_cast<int>(totG / h);
    B = static_cast<int>(totB / h);
}

int _GetImageNumColors(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2)
{
    if (!HasPixels(Bitmap) || Bitmap->GetPixelFormat() != kx24RGB || !ClipRect(Bitmap, x1, y1, x2, y2))
        return 0;
    TKXAccessGuard readOnly(Bitmap, kxdRead);
    THash1 hash(13);
    for (int y = y1; y < y2; ++y) {
        const TRGB* row = reinterpret_cast<const TRGB*>(Bitmap->GetScanLine(y));
        for (int x = x1; x < x2; ++x) {
            const TRGB c = row[x];
            hash.Insert(intptr_t(c.r) << 16 | intptr_t(c.g) << 8 | c.b);
        }
    }
    return hash.GetCount();
}

void _SetTransparentColors(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, TRGB MinColor, TRGB MaxColor,
                           int Alpha, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!HasPixels(Bitmap))
        return;
    TKXBitmap* alpha = Bitmap->GetAlphaChannel();
    if (!alpha)
        return;  // the image is itself an alpha layer
    if (ClipRect(Bitmap, x1, y1, x2, y2)) {
        TKXAccessGuard readOnly(Bitmap, kxdRead);
        const TKXPixelFormat pf = Bitmap->GetPixelFormat();
        const uint8_t a = static_cast<uint8_t>(Alpha & 0xFF);
        const bool blackPixels = MinColor.r == 0;
        const double step = 100 / (y2 - 1 - y1 + 0.5);
        for (int y = y1; y < y2; ++y) {
            // The image and its alpha layer are two images: both row pointers stay valid.
            const uint8_t* p = Bitmap->GetScanLine(y);
            uint8_t* out = alpha->GetScanLine(y);
            if (pf == kx24RGB) {
                const TRGB* row = reinterpret_cast<const TRGB*>(p);
                for (int x = x1; x < x2; ++x) {
                    const TRGB c = row[x];
                    if (c.r >= MinColor.r && c.r <= MaxColor.r && c.g >= MinColor.g && c.g <= MaxColor.g &&
                        c.b >= MinColor.b && c.b <= MaxColor.b)
                        out[x] = a;
                }
            } else if (pf == kx1g) {
                for (int x = x1; x < x2; ++x)
                    if (BitSet(p, x) != blackPixels)
                        out[x] = a;
            }
            if (OnProgress)
                OnProgress(Sender, static_cast<int>(step * (y - y1 + 1)));
        }
    }
    alpha->SyncFull();
}

}  // namespace Kestrixproc
