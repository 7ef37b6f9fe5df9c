// TKXBitmap pixel-format conversion: every pair of formats, one pass over the rows, with
// the black-and-white and palette cases through the processing layer's hooks.
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/bitmap.h"
#include "core/colorconv.h"
#include "core/kxfuncs.h"
#include "core/prochooks.h"
#include "core/sysutils.h"

using namespace Kxcoreutils::pixels;

namespace {

// Pairs without a direct path: the source goes to kx24RGB first.
bool GoesVia24(TKXPixelFormat Src, TKXPixelFormat Dst, TKXDitherMethod Dither)
{
    if (Src == kx24RGB)
        return false;
    if (Src == kxCMYK || Src == kxCIELab)
        return Dst != kx24RGB;
    if (Dst == kxCMYK || Dst == kxCIELab)
        return true;
    if (Src == kx48RGB)
        return Dst == kx8p || (Dst == kx1g && Dither == kxThreshold);
    return false;
}

// The global grey weights, read once per conversion, as tables per channel (64-bit, so
// odd weights cannot overflow).
struct TGreyWeights {
    int64_t r[256], g[256], b[256];
    TGreyWeights()
    {
        for (int i = 0; i < 256; ++i) {
            r[i] = int64_t(i) * gRedToGrayCoef;
            g[i] = int64_t(i) * gGreenToGrayCoef;
            b[i] = int64_t(i) * gBlueToGrayCoef;
        }
    }
    // (r R + g G + b B) div 100.
    int32_t Grey(unsigned R, unsigned G, unsigned B) const
    {
        return static_cast<int32_t>((r[R] + g[G] + b[B]) / 100);
    }
};

inline int32_t Grey16(unsigned r, unsigned g, unsigned b)
{
    return static_cast<int32_t>((int64_t(r) * 54484 + int64_t(g) * 183241 + int64_t(b) * 19275) / 1000);
}

inline float GreyF(unsigned r, unsigned g, unsigned b)
{
    return static_cast<float>((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0);
}

inline void StoreU16(uint8_t* p, uint32_t v)
{
    const auto w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
}

inline void StoreF32(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

inline void StoreRGB48(uint8_t* p, uint32_t r, uint32_t g, uint32_t b)
{
    StoreU16(p, r);
    StoreU16(p + 2, g);
    StoreU16(p + 4, b);
}

// Trunc(v x Scale) of a float pixel: NaN 0, huge values clamped, then the caller keeps
// the low bits.
inline int32_t FloatLevel(const uint8_t* p, double Scale) { return TruncSat(double(LoadF32(p)) * Scale); }

// One kx1g row by the ordered rule: white where BWORDERPATTERN[x and 7][y and 7] < Level,
// Level being g shr 2 (on 32 bits) or, for 16-bit grey, v shr 10.
template <typename TLevel>
inline void OrderedRow(const uint8_t* Src, uint8_t* Dst, int Width, int y, TLevel Level)
{
    uint32_t pat[8];
    for (int k = 0; k < 8; ++k)
        pat[k] = static_cast<uint32_t>(Kestrixproc::BWORDERPATTERN[k][y & 7]);
    int x = 0;
    for (; x + 8 <= Width; x += 8) {
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k)
            byte = (byte << 1) | (pat[k] < Level(Src, x + k) ? 1u : 0u);
        Dst[x >> 3] = static_cast<uint8_t>(byte);
    }
    if (x < Width) {
        unsigned byte = 0;
        for (int k = 0; x + k < Width; ++k)
            byte |= (pat[k] < Level(Src, x + k) ? 0x80u : 0u) >> k;
        Dst[x >> 3] = static_cast<uint8_t>(byte);
    }
}

}  // namespace

// ---------------------------------------------------------------------------

void TKXBitmap::CopyAndConvertFormat(TKXBitmap* Source)
{
    if (!Source || Source == this)
        return;
    if (Source->GetWidth() != GetWidth() || Source->GetHeight() != GetHeight() || FLocation == kxTBitmap)
        return;
    const TKXPixelFormat sf = Source->GetPixelFormat(), df = GetPixelFormat();
    if (sf != kxnull && sf != df && df != kxnull) {
        if (GoesVia24(sf, df, DitherMethod)) {
            Source->ConvertToPixelFormat(kx24RGB);
            if (Source->GetPixelFormat() == kx24RGB)
                CopyAndConvertFormat(Source);  // hands the alpha layer over too
            return;
        }
        if (df == kx1g)
            ConvertToBW(Source);
        else
            ConvertDirect(Source);
    }
    if (!IsAlpha)
        FAlphaChannel = std::move(Source->FAlphaChannel);
    UpdateTBitmapPalette();
}

void TKXBitmap::ConvertToBW(TKXBitmap* Source)
{
    const TKXPixelFormat sf = Source->GetPixelFormat();
    if (DitherMethod == kxThreshold) {
        if (auto& hook = Kxcoreutils::KXProcHooks().ConvertToBWThresholdEx) {
            TProgressRec progress;
            hook(Source, this, -1, progress);
        }
        return;
    }
    const TGreyWeights w;
    int32_t palGrey[256] = {};
    if (sf == kx8p)
        for (int i = 0; i < 256; ++i) {
            const TRGB c = Source->GetPalette(i);
            palGrey[i] = w.Grey(c.r, c.g, c.b);
        }
    TKXAccessGuard sg(Source, kxdRead), dg(this, kxdWrite);
    for (int y = 0; y < FHeight; ++y) {
        const uint8_t* s = Source->GetScanLine(y);
        uint8_t* d = GetScanLine(y);
        switch (sf) {
        case kx8p: OrderedRow(s, d, FWidth, y, [&](const uint8_t* r, int x) { return uint32_t(palGrey[r[x]]) >> 2; }); break;
        case kx8g: OrderedRow(s, d, FWidth, y, [](const uint8_t* r, int x) { return uint32_t(r[x]) >> 2; }); break;
        case kx16g: OrderedRow(s, d, FWidth, y, [](const uint8_t* r, int x) { return uint32_t(LoadU16(r + 2 * x)) >> 10; }); break;
        case kx24RGB:
            OrderedRow(s, d, FWidth, y, [&](const uint8_t* r, int x) {
                const uint8_t* p = r + 3 * x;
                return static_cast<uint32_t>(w.Grey(p[2], p[1], p[0])) >> 2;
            });
            break;
        case kx32f:
            OrderedRow(s, d, FWidth, y,
                       [](const uint8_t* r, int x) { return static_cast<uint32_t>(FloatLevel(r + 4 * x, 255.0)) >> 2; });
            break;
        case kx48RGB:
            OrderedRow(s, d, FWidth, y, [&](const uint8_t* r, int x) {
                const uint8_t* p = r + 6 * x;
                return static_cast<uint32_t>(w.Grey(LoadU16(p) >> 8, LoadU16(p + 2) >> 8, LoadU16(p + 4) >> 8)) >> 2;
            });
            break;
        default: break;
        }
    }
}

void TKXBitmap::ConvertDirect(TKXBitmap* Source)
{
    const TKXPixelFormat sf = Source->GetPixelFormat(), df = FPixelFormat;
    const int width = FWidth;

    if (sf == kx24RGB && df == kx8p) {
        // The palette comes from the quantizer; the rows from its colour lookup.
        auto& create = Kxcoreutils::KXProcHooks().CreateQuantizer;
        if (!create || !FPalette)
            return;
        TRGB map[256] = {};
        const int colors = std::clamp(QuantizerColors, 1, 256);
        std::unique_ptr<IKXColorIndexer> q = create(Source, map, 256, colors, -1, 0);
        if (!q)
            return;
        for (int i = 0; i < 256 && i < FPaletteLen; ++i)
            FPalette[i] = map[i];
        TKXAccessGuard sg(Source, kxdRead), dg(this, kxdWrite);
        for (int y = 0; y < FHeight; ++y) {
            const uint8_t* s = Source->GetScanLine(y);
            uint8_t* d = GetScanLine(y);
            for (int x = 0; x < width; ++x, s += 3) {
                TRGB c;
                std::memcpy(&c, s, 3);
                d[x] = static_cast<uint8_t>(q->GetRGBIndex(c));
            }
        }
        return;
    }

    if (df == kx8p && FPalette) {
        if (sf == kx1g) {
            FPalette[0] = Kestrixproc::CreateRGB(0, 0, 0);
            FPalette[1] = Kestrixproc::CreateRGB(255, 255, 255);
        } else {
            for (int i = 0; i < 256 && i < FPaletteLen; ++i)
                FPalette[i] = Kestrixproc::CreateRGB(uint8_t(i), uint8_t(i), uint8_t(i));
        }
    }

    // A palette source converts each of its 256 colours once.
    const TGreyWeights w;
    TRGB pal[256];
    uint8_t palGrey[256];
    int32_t palGrey16[256];
    float palGreyF[256];
    if (sf == kx8p)
        for (int i = 0; i < 256; ++i) {
            const TRGB c = Source->GetPalette(i);
            pal[i] = c;
            palGrey[i] = static_cast<uint8_t>(w.Grey(c.r, c.g, c.b));
            palGrey16[i] = Grey16(c.r, c.g, c.b);
            palGreyF[i] = GreyF(c.r, c.g, c.b);
        }

    TKXAccessGuard sg(Source, kxdRead), dg(this, kxdWrite);
    const size_t rowCopy = static_cast<size_t>(std::min(FRowLen, Source->FRowLen));
    for (int y = 0; y < FHeight; ++y) {
        const uint8_t* s = Source->GetScanLine(y);
        uint8_t* d = GetScanLine(y);
        switch (sf) {
        case kx1g:
            for (int x = 0; x < width; ++x) {
                const bool b = GetBit(s, x);
                switch (df) {
                case kx8p: d[x] = b ? 1 : 0; break;
                case kx8g: d[x] = b ? 255 : 0; break;
                case kx16g: StoreU16(d + 2 * x, b ? 65535 : 0); break;
                case kx24RGB: std::memset(d + 3 * x, b ? 255 : 0, 3); break;
                case kx32f: StoreF32(d + 4 * x, b ? 1.0f : 0.0f); break;
                case kx48RGB: std::memset(d + 6 * x, b ? 255 : 0, 6); break;
                default: break;
                }
            }
            break;
        case kx8p:
            for (int x = 0; x < width; ++x) {
                const uint8_t i = s[x];
                switch (df) {
                case kx8g: d[x] = palGrey[i]; break;
                case kx16g: StoreU16(d + 2 * x, static_cast<uint32_t>(palGrey16[i])); break;
                case kx24RGB: std::memcpy(d + 3 * x, &pal[i], 3); break;
                case kx32f: StoreF32(d + 4 * x, palGreyF[i]); break;
                case kx48RGB: StoreRGB48(d + 6 * x, pal[i].r * 257u, pal[i].g * 257u, pal[i].b * 257u); break;
                default: break;
                }
            }
            break;
        case kx8g:
            switch (df) {
            case kx8p: std::memcpy(d, s, rowCopy); break;
            case kx16g:
                for (int x = 0; x < width; ++x)
                    StoreU16(d + 2 * x, s[x] * 257u);
                break;
            case kx24RGB:
                for (int x = 0; x < width; ++x, d += 3)
                    d[0] = d[1] = d[2] = s[x];
                break;
            case kx32f:
                for (int x = 0; x < width; ++x)
                    StoreF32(d + 4 * x, static_cast<float>(s[x] / 255.0));
                break;
            case kx48RGB:
                for (int x = 0; x < width; ++x)
                    StoreRGB48(d + 6 * x, s[x] * 257u, s[x] * 257u, s[x] * 257u);
                break;
            default: break;
            }
            break;
        case kx16g:
            for (int x = 0; x < width; ++x) {
                const uint32_t v = LoadU16(s + 2 * x);
                switch (df) {
                case kx8p:
                case kx8g: d[x] = static_cast<uint8_t>(v >> 8); break;
                case kx24RGB: std::memset(d + 3 * x, static_cast<int>(v >> 8), 3); break;
                case kx32f: StoreF32(d + 4 * x, static_cast<float>(v / 65535.0)); break;
                case kx48RGB: StoreRGB48(d + 6 * x, v, v, v); break;
                default: break;
                }
            }
            break;
        case kx24RGB:
            switch (df) {
            case kx8g:
                for (int x = 0; x < width; ++x, s += 3)
                    d[x] = static_cast<uint8_t>(w.Grey(s[2], s[1], s[0]));
                break;
            case kx16g:
                for (int x = 0; x < width; ++x, s += 3)
                    StoreU16(d + 2 * x, static_cast<uint32_t>(Grey16(s[2], s[1], s[0])));
                break;
            case kx32f:
                for (int x = 0; x < width; ++x, s += 3)
                    StoreF32(d + 4 * x, GreyF(s[2], s[1], s[0]));
                break;
            case kxCMYK:
                for (int x = 0; x < width; ++x, s += 3) {
                    TRGB c;
                    std::memcpy(&c, s, 3);
                    const TCMYK k = Kestrixio::KXRGB2CMYK(c);
                    std::memcpy(d + 4 * x, &k, 4);
                }
                break;
            case kx48RGB:
                for (int x = 0; x < width; ++x, s += 3)
                    StoreRGB48(d + 6 * x, s[2] * 257u, s[1] * 257u, s[0] * 257u);
                break;
            case kxCIELab:
                for (int x = 0; x < width; ++x, s += 3) {
                    TRGB c;
                    std::memcpy(&c, s, 3);
                    const TCIELab l = Kxcoreutils::KXRGB2CIELAB(c);
                    std::memcpy(d + 3 * x, &l, 3);
                }
                break;
            default: break;
            }
            break;
        case kx32f:
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = s + 4 * x;
                switch (df) {
                case kx8p:
                case kx8g: d[x] = static_cast<uint8_t>(FloatLevel(p, 255.0)); break;
                case kx16g: StoreU16(d + 2 * x, static_cast<uint32_t>(FloatLevel(p, 65535.0))); break;
                case kx24RGB: std::memset(d + 3 * x, static_cast<uint8_t>(FloatLevel(p, 255.0)), 3); break;
                case kx48RGB: {
                    const auto v = static_cast<uint32_t>(FloatLevel(p, 65535.0));
                    StoreRGB48(d + 6 * x, v, v, v);
                    break;
                }
                default: break;
                }
            }
            break;
        case kxCMYK:
            for (int x = 0; x < width; ++x) {
                TCMYK k;
                std::memcpy(&k, s + 4 * x, 4);
                const TRGB c = Kestrixio::KXCMYK2RGB(k);
                std::memcpy(d + 3 * x, &c, 3);
            }
            break;
        case kx48RGB:
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = s + 6 * x;
                const uint32_t r = LoadU16(p), g = LoadU16(p + 2), b = LoadU16(p + 4);
                switch (df) {
                case kx8g: d[x] = static_cast<uint8_t>(w.Grey(r >> 8, g >> 8, b >> 8)); break;
                case kx16g: StoreU16(d + 2 * x, (r * 212 + g * 713 + b * 75) / 1000); break;
                case kx24RGB:
                    d[3 * x] = static_cast<uint8_t>(b >> 8);
                    d[3 * x + 1] = static_cast<uint8_t>(g >> 8);
                    d[3 * x + 2] = static_cast<uint8_t>(r >> 8);
                    break;
                case kx32f:
                    StoreF32(d + 4 * x, static_cast<float>((0.2126 * r / 256 + 0.7152 * g / 256 + 0.0722 * b / 256) / 255));
                    break;
                default: break;
                }
            }
            break;
        case kxCIELab:
            for (int x = 0; x < width; ++x) {
                TCIELab l;
                std::memcpy(&l, s + 3 * x, 3);
                const TRGB c = Kxcoreutils::KXCIELAB2RGB(l);
                std::memcpy(d + 3 * x, &c, 3);
            }
            break;
        default: break;
        }
    }
}

// ---------------------------------------------------------------------------

void TKXBitmap::ConvertToPixelFormat(TKXPixelFormat PixelFormat)
{
    if (PixelFormat >= kxPixelFormatCount)
        return;
    if (FLocation == kxTBitmap) {
        const TKXPixelFormat cur = GetPixelFormat();
        if (cur == PixelFormat)
            return;
        const bool platform = (cur == kx1g && PixelFormat == kx24RGB) ||
                              (cur == kx24RGB && (PixelFormat == kx1g || PixelFormat == kx8g));
        if (platform) {
            ConvertTBitmapFormat(PixelFormat);
            return;
        }
        // The platform bitmap cannot hold every format: convert in memory instead, so the
        // image always holds the format it declares.
        SetLocation(kxMemory);
        if (FLocation != kxTBitmap)
            ConvertToPixelFormat(PixelFormat);
        return;
    }
    // Same format: nothing to do (a re-allocation would throw the pixels away).
    if (PixelFormat == FPixelFormat)
        return;
    TKXBitmap old;
    SwitchTo(&old);
    try {
        FWidth = old.FWidth;
        FHeight = old.FHeight;
        FPixelFormat = PixelFormat;
        AllocateImage();
        if (old.FPixelFormat != kxnull)
            CopyAndConvertFormat(&old);
    } catch (...) {
        FreeImage(true);
        old.SwitchTo(this);
        throw;
    }
}

void TKXBitmap::SetPixelFormat(TKXPixelFormat PixelFormat)
{
    if (PixelFormat != GetPixelFormat())
        ConvertToPixelFormat(PixelFormat);
}

void TKXBitmap::ConvertTBitmapFormat(TKXPixelFormat PixelFormat)
{
    auto& hooks = Kxcoreutils::KXProcHooks();
    TProgressRec progress;
    const bool hasPixels = FVclBitmap && !FVclBitmap->Empty();
    if (!hasPixels) {
        if (!FVclBitmap)
            FVclBitmap = new TBitmap;
        FVclBitmap->SetPixelFormat(PixelFormat == kx1g ? pf1bit : PixelFormat == kx8g ? pf8bit : pf24bit);
        if (PixelFormat == kx8g)
            Kxcoreutils::KXSetGrayPalette(FVclBitmap);
    } else if (PixelFormat == kx24RGB) {
        if (hooks.Conv1to24) {
            TBitmap expanded;
            hooks.Conv1to24(FVclBitmap, &expanded, progress);
            FVclBitmap->Assign(&expanded);
        }
        // Without the routine (or should it fail) the platform converts by itself.
        if (FVclBitmap->GetPixelFormat() != pf24bit)
            FVclBitmap->SetPixelFormat(pf24bit);
    } else if (PixelFormat == kx1g) {
        {
            // The routines replace the image that wraps our platform bitmap, in place.
            TKXBitmap wrap;
            wrap.EncapsulateTBitmap(FVclBitmap, false);
            wrap.DitherMethod = DitherMethod;
            if (DitherMethod == kxOrdered && hooks.ConvertToBWOrdered)
                hooks.ConvertToBWOrdered(&wrap, progress);
            else if (DitherMethod == kxThreshold && hooks.ConvertToBWThreshold)
                hooks.ConvertToBWThreshold(&wrap, -1, progress);
        }
        if (FVclBitmap->GetPixelFormat() != pf1bit)
            FVclBitmap->SetPixelFormat(pf1bit);
    } else {
        TKXBitmap tmp;
        tmp.AssignImage(this);
        tmp.ConvertToPixelFormat(kx8g);
        AssignImage(&tmp);  // the platform bitmap becomes pf8bit with the grey palette
    }
    FPixelFormat = PixelFormat;
    FWidth = FVclBitmap->GetWidth();
    FHeight = FVclBitmap->GetHeight();
    RecomputeRowLen();
    BuildBitmapScanlines();
}
