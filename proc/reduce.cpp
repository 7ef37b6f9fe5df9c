// Colour reduction and dithering, negatives, 1-bit expansion and row repacking.
#include "proc/reduce.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/colorconv.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "core/lists.h"
#include "core/prochooks.h"
#include "proc/histogram.h"
#include "proc/quantizer.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

namespace {

using Kxcoreutils::ClipRect;

// Progress of a rectangle worker: Trunc((row - y1 + 1) x (100 / (y2 - 1 - y1 + 0.5))).
class TRectProgress {
public:
    TRectProgress(const TKXProgressEvent& OnProgress, TObject* Sender, int y1, int y2)
        : FOnProgress(OnProgress), FSender(Sender), FY1(y1), FFactor(100.0 / (y2 - 1 - y1 + 0.5))
    {
    }
    void Row(int y) const
    {
        if (FOnProgress)
            FOnProgress(FSender, static_cast<int>((y - FY1 + 1) * FFactor));
    }

private:
    const TKXProgressEvent& FOnProgress;
    TObject* FSender;
    int FY1;
    double FFactor;
};

inline int64_t GreyWide(int64_t r, int64_t g, int64_t b)
{
    return (r * gRedToGrayCoef + g * gGreenToGrayCoef + b * gBlueToGrayCoef) / 100;
}

// Trunc(v x Scale) for a float pixel: NaN counts as 0 and the product is limited to
// +-Limit before the conversion.
inline int64_t FloatLevel(float v, double Scale, double Limit)
{
    if (std::isnan(v))
        return 0;
    const double p = std::clamp(static_cast<double>(v) * Scale, -Limit, Limit);
    return static_cast<int64_t>(p);
}

inline uint16_t ReadWord(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline float ReadFloat(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// The 256 palette entries of a kx8p image (black beyond its palette).
std::vector<TRGB> PaletteOf(TKXBitmap* Bitmap)
{
    std::vector<TRGB> pal(256);
    if (Bitmap->GetPixelFormat() == kx8p)
        for (int i = 0; i < 256; ++i)
            pal[i] = Bitmap->GetPalette(i);
    return pal;
}

// The colour of pixel x of a row, as TKXBitmap::GetPixels gives it.
TRGB PixelRGB(const uint8_t* Row, int x, TKXPixelFormat Format, const TRGB* Palette)
{
    auto grey = [](int v) { return CreateRGB(uint8_t(v), uint8_t(v), uint8_t(v)); };
    switch (Format) {
    case kx1g: return grey((Row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0);
    case kx8p: return Palette[Row[x]];
    case kx8g: return grey(Row[x]);
    case kx16g: return grey(ReadWord(Row + int64_t(x) * 2) >> 8);
    case kx24RGB: {
        TRGB c;
        std::memcpy(&c, Row + int64_t(x) * 3, 3);
        return c;
    }
    case kx32f: {
        const int64_t t = FloatLevel(ReadFloat(Row + int64_t(x) * 4), 255.0, 255.0);
        return grey(t < 0 ? 0 : static_cast<int>(t));
    }
    case kxCMYK: {
        TCMYK c;
        std::memcpy(&c, Row + int64_t(x) * 4, 4);
        return Kestrixio::KXCMYK2RGB(c);
    }
    case kx48RGB: {
        const uint8_t* p = Row + int64_t(x) * 6;
        return CreateRGB(uint8_t(ReadWord(p) >> 8), uint8_t(ReadWord(p + 2) >> 8), uint8_t(ReadWord(p + 4) >> 8));
    }
    case kxCIELab: {
        TCIELab c;
        std::memcpy(&c, Row + int64_t(x) * 3, 3);
        return Kxcoreutils::KXCIELAB2RGB(c);
    }
    default: return TRGB{};
    }
}

// The grey a threshold is compared with. kx32f keeps levels outside 0..255 (limited to
// +-2^24) so that a threshold outside that range still splits them.
int64_t ThresholdGrey(const uint8_t* Row, int x, TKXPixelFormat Format, const TRGB* Palette)
{
    switch (Format) {
    case kx8g: return GreyWide(Row[x], Row[x], Row[x]);
    case kx16g: return ReadWord(Row + int64_t(x) * 2) >> 8;
    case kx32f: {
        const int64_t t = FloatLevel(ReadFloat(Row + int64_t(x) * 4), 255.0, 16777216.0);
        return GreyWide(t, t, t);
    }
    default: {
        const TRGB c = PixelRGB(Row, x, Format, Palette);
        return GreyWide(c.r, c.g, c.b);
    }
    }
}

// The maximum-entropy threshold of a grey histogram; -2 when no split has a positive score.
int EntropyThreshold(const TGrayHistogram& Counts, int64_t Pixels)
{
    if (Pixels <= 0)
        return -2;
    long double p[256];
    long double ht = 0;
    for (int i = 0; i < 256; ++i) {
        p[i] = static_cast<long double>(Counts[i]) / Pixels;
        if (p[i] != 0)
            ht -= p[i] * std::log(p[i]);
    }
    int t = -2;
    long double phi = 0, best = 0;
    for (int k = 1; k <= 255; ++k) {
        long double pk = 0, hk = 0;
        for (int i = 0; i < k; ++i) {
            pk += p[i];
            if (p[i] > 0)
                hk -= p[i] * std::log(p[i]);
        }
        if (pk > 0 && pk < 1)
            phi = std::log(pk * (1 - pk)) + hk / pk + (ht - hk) / (1 - pk);
        if (phi > best) {
            best = phi;
            t = k;
        }
    }
    return t;
}

// Whether every pixel of Source has the same threshold grey; stops at the first that differs.
bool OneGrey(TKXBitmap* Source, TKXPixelFormat Format, const TRGB* Palette)
{
    const int w = Source->GetWidth(), h = Source->GetHeight();
    const int64_t first = ThresholdGrey(Source->GetScanLine(0), 0, Format, Palette);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = Source->GetScanLine(y);
        for (int x = 0; x < w; ++x)
            if (ThresholdGrey(row, x, Format, Palette) != first)
                return false;
    }
    return true;
}

inline void SetBit(uint8_t* Row, int x) { Row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }

// A kx1g image of Bitmap's size, or nullptr when the size cannot hold one.
std::unique_ptr<TKXBitmap> NewBW(TKXBitmap* Bitmap)
{
    auto bw = std::make_unique<TKXBitmap>();
    bw->Allocate(Bitmap->GetWidth(), Bitmap->GetHeight(), kx1g);
    if (bw->IsEmpty())
        return nullptr;
    return bw;
}

}  // namespace

// ---------------------------------------------------------------------------
// Grey and palette reduction

void _ConvertToGray(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, const TKXProgressEvent& OnProgress,
                    TObject* Sender)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || !ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    const TRectProgress progress(OnProgress, Sender, y1, y2);
    for (int y = y1; y < y2; ++y) {
        auto* px = reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y));
        for (int x = x1; x < x2; ++x) {
            const uint8_t g = static_cast<uint8_t>(_RGBToGray(px[x]));
            px[x] = CreateRGB(g, g, g);
        }
        progress.Row(y);
    }
}

void _ConvertToEx(TKXBitmap* Bitmap, int NColors, TRGB* Palette, int PaletteLen, const TKXProgressEvent& OnProgress,
                  TObject* Sender)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || NColors < 1 || NColors > 1024 || Bitmap->IsEmpty())
        return;
    if (!Palette)
        PaletteLen = 0;
    PaletteLen = std::clamp(PaletteLen, 0, NColors);
    // Entries the quantizer does not fill keep the caller's values.
    std::vector<TRGB> map(static_cast<size_t>(NColors));
    std::copy(Palette, Palette + PaletteLen, map.begin());
    {
        TKXQuantizer q(Bitmap, map.data(), NColors, NColors, -1, 0);
        const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
        const double factor = 100.0 / (h + 0.5);
        for (int y = 0; y < h; ++y) {
            auto* px = reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y));
            for (int x = 0; x < w; ++x) {
                const int i = q.GetRGBIndex(px[x]);
                px[x] = map[static_cast<size_t>(std::clamp(i, 0, NColors - 1))];
            }
            if (OnProgress)
                OnProgress(Sender, static_cast<int>((y + 1) * factor));
        }
    }
    std::copy(map.begin(), map.begin() + PaletteLen, Palette);
}

// ---------------------------------------------------------------------------
// Black and white

void _ConvertToBWOrdered(TKXBitmap* Bitmap, TProgressRec& Progress)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB)
        return;
    std::unique_ptr<TKXBitmap> bw = NewBW(Bitmap);
    if (!bw)
        return;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    std::vector<uint8_t> out(static_cast<size_t>(bw->GetRowLen()));
    Progress.Per = 100.0 / (h + 0.5);
    {
        const TKXAccessGuard ra(Bitmap, kxdRead), wa(bw.get(), kxdWrite);
        for (int y = 0; y < h; ++y) {
            const auto* px = reinterpret_cast<const TRGB*>(Bitmap->GetScanLine(y));
            std::fill(out.begin(), out.end(), uint8_t(0));
            for (int x = 0; x < w; ++x) {
                const TRGB c = px[x];
                // Near-white goes beyond every matrix value: white whatever the position.
                const int v = (c.r > 250 && c.g > 250 && c.b > 250) ? 64 : _RGBToGray(c) / 4;
                if (v > BWORDERPATTERN[x & 7][y & 7])
                    SetBit(out.data(), x);
            }
            std::memcpy(bw->GetScanLine(y), out.data(), out.size());
            Progress.Report(y + 1);
        }
    }
    Bitmap->AssignImage(bw.get());
}

void _ConvertToBWThresholdEx(TKXBitmap* Source, TKXBitmap* Dest, int Threshold, TProgressRec& Progress)
{
    if (!Source || !Dest || Source == Dest)
        return;
    const TKXPixelFormat pf = Source->GetPixelFormat();
    if (pf == kx1g) {
        Dest->AssignImage(Source);
        return;
    }
    const int w = Source->GetWidth(), h = Source->GetHeight();
    if (pf == kxnull || pf >= kxPixelFormatCount || w <= 0 || h <= 0 || Dest->GetPixelFormat() != kx1g ||
        Dest->GetWidth() != w || Dest->GetHeight() != h)
        return;
    const std::vector<TRGB> pal = PaletteOf(Source);
    const TKXAccessGuard ra(Source, kxdRead);

    int64_t t = Threshold;
    if (Threshold == -1) {
        // The mean of a picture of one grey is that grey, which would turn it all white:
        // such a picture keeps its side of the middle instead.
        if (OneGrey(Source, pf, pal.data())) {
            t = 128;
        } else {
            int r = 0, g = 0, b = 0;
            _GetMediaContrastRGB(Source, r, g, b);
            t = GreyWide(r, g, b);
        }
    } else if (Threshold == -2) {
        TGrayHistogram counts{};
        _GetGrayHistogram(Source, counts);
        t = EntropyThreshold(counts, int64_t(w) * h);
    }

    std::vector<uint8_t> out(static_cast<size_t>(Dest->GetRowLen()));
    const TKXAccessGuard wa(Dest, kxdWrite);
    Progress.Per = 100.0 / (h + 0.5);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = Source->GetScanLine(y);
        std::fill(out.begin(), out.end(), uint8_t(0));
        for (int x = 0; x < w; ++x)
            if (ThresholdGrey(row, x, pf, pal.data()) >= t)
                SetBit(out.data(), x);
        std::memcpy(Dest->GetScanLine(y), out.data(), out.size());
        Progress.Report(y + 1);
    }
}

void _ConvertToBWThreshold(TKXBitmap* Bitmap, int Threshold, TProgressRec& Progress)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB)
        return;
    std::unique_ptr<TKXBitmap> bw = NewBW(Bitmap);
    if (!bw)
        return;
    _ConvertToBWThresholdEx(Bitmap, bw.get(), Threshold, Progress);
    Bitmap->AssignImage(bw.get());
}

void _KXfsdither(TKXBitmap* Bitmap, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB)
        return;
    std::unique_ptr<TKXBitmap> bw = NewBW(Bitmap);
    if (!bw)
        return;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    std::vector<double> err(static_cast<size_t>(w), 0.0), next(static_cast<size_t>(w), 0.0);
    std::vector<uint8_t> out(static_cast<size_t>(bw->GetRowLen()));
    const double factor = 100.0 / h;
    int d = 1;
    {
        const TKXAccessGuard ra(Bitmap, kxdRead), wa(bw.get(), kxdWrite);
        for (int y = 0; y < h; ++y) {
            const auto* px = reinterpret_cast<const TRGB*>(Bitmap->GetScanLine(y));
            std::fill(next.begin(), next.end(), 0.0);
            std::fill(out.begin(), out.end(), uint8_t(0));
            for (int k = 0; k < w; ++k) {
                const int c = d > 0 ? k : w - 1 - k;
                const int l = _RGBToGray(px[c]);
                const int m = Kxcoreutils::KXFloor(l + err[c] + 0.5) >= 128 ? 255 : 0;
                if (m)
                    SetBit(out.data(), c);
                const double e = l + err[c] - m;
                next[c] += e * 5 / 16;
                if (c + d >= 0 && c + d < w) {
                    err[c + d] += e * 7 / 16;
                    next[c + d] += e * 1 / 16;
                }
                if (c - d >= 0 && c - d < w)
                    next[c - d] += e * 3 / 16;
            }
            std::memcpy(bw->GetScanLine(y), out.data(), out.size());
            err.swap(next);
            d = -d;
            if (OnProgress)
                OnProgress(Sender, static_cast<int>(y * factor));
        }
    }
    Bitmap->Assign(bw.get());
}

// ---------------------------------------------------------------------------
// 1-bit expansion

void _ConvRow1To24(const uint8_t* Source, uint8_t* Dest, int Width)
{
    if (!Source || !Dest || Width <= 0)
        return;
    const int full = Width / 8;
    for (int i = 0; i < full; ++i)
        std::memcpy(Dest + int64_t(i) * 24, C1TO24.v[Source[i]], 24);
    if (const int rest = Width % 8)
        std::memcpy(Dest + int64_t(full) * 24, C1TO24.v[Source[full]], static_cast<size_t>(rest) * 3);
}

void _Conv1to24(TBitmap* Source, TBitmap* Dest, TProgressRec& Progress)
{
    if (!Source || !Dest || Source == Dest || Source->GetPixelFormat() != pf1bit)
        return;
    const int w = Source->GetWidth(), h = Source->GetHeight();
    Dest->SetSize(1, 1);
    Dest->SetPixelFormat(pf24bit);
    Dest->SetSize(w, h);
    Progress.Per = 100.0 / (h + 0.5);
    for (int y = 0; y < h; ++y) {
        _ConvRow1To24(Source->ScanLine(y), Dest->ScanLine(y), w);
        Progress.Report(y + 1);
    }
}

void _Conv1to24Ex(TKXBitmap* Source, TKXBitmap* Dest, TProgressRec& Progress)
{
    if (!Source || !Dest || Source == Dest || Source->GetPixelFormat() != kx1g)
        return;
    const int w = Source->GetWidth(), h = Source->GetHeight();
    Dest->Allocate(w, h, kx24RGB);
    if (Dest->IsEmpty())
        return;
    const TKXAccessGuard ra(Source, kxdRead), wa(Dest, kxdWrite);
    Progress.Per = 100.0 / (h + 0.5);
    for (int y = 0; y < h; ++y) {
        _ConvRow1To24(Source->GetScanLine(y), Dest->GetScanLine(y), w);
        Progress.Report(y + 1);
    }
}

// ---------------------------------------------------------------------------
// Negative

void _NegativeBuffer(uint8_t* Buffer, int64_t Count)
{
    if (!Buffer)
        return;
    for (int64_t i = 0; i < Count; ++i)
        Buffer[i] = static_cast<uint8_t>(~Buffer[i]);
}

void _Negative1Bit(TBitmap* Bitmap)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != pf1bit)
        return;
    const int64_t n = Bitmap->RowBytes();
    for (int y = 0; y < Bitmap->GetHeight(); ++y)
        _NegativeBuffer(Bitmap->ScanLine(y), n);
}

void _Negative1BitEx(TKXBitmap* Bitmap)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx1g)
        return;
    const int64_t n = Bitmap->GetRowLen();
    for (int y = 0; y < Bitmap->GetHeight(); ++y)
        _NegativeBuffer(Bitmap->GetScanLine(y), n);
}

void _Negative(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, const TKXProgressEvent& OnProgress,
               TObject* Sender)
{
    if (!Bitmap)
        return;
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    if (pf == kx8p) {
        // The palette is shared by every pixel: the whole image changes.
        for (int i = 0; i < Bitmap->GetPaletteLen(); ++i) {
            const TRGB c = Bitmap->GetPalette(i);
            Bitmap->SetPalette(i, CreateRGB(uint8_t(255 - c.r), uint8_t(255 - c.g), uint8_t(255 - c.b)));
        }
        return;
    }
    if (pf == kxnull || pf >= kxPixelFormatCount || !ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    const TRectProgress progress(OnProgress, Sender, y1, y2);
    for (int y = y1; y < y2; ++y) {
        uint8_t* row = Bitmap->GetScanLine(y);
        switch (pf) {
        case kx1g:
            for (int x = x1; x < x2; ++x)
                row[x >> 3] ^= static_cast<uint8_t>(0x80 >> (x & 7));
            break;
        case kx8g: _NegativeBuffer(row + x1, x2 - x1); break;
        case kx24RGB: _NegativeBuffer(row + int64_t(x1) * 3, int64_t(x2 - x1) * 3); break;
        case kx16g:
        case kx48RGB: {
            // Every word 65535 - v, which is the bitwise complement.
            const int64_t words = pf == kx16g ? 1 : 3;
            _NegativeBuffer(row + int64_t(x1) * words * 2, int64_t(x2 - x1) * words * 2);
            break;
        }
        case kx32f:
            for (int x = x1; x < x2; ++x) {
                float v;
                std::memcpy(&v, row + int64_t(x) * 4, 4);
                v = 1 - v;
                std::memcpy(row + int64_t(x) * 4, &v, 4);
            }
            break;
        case kxCMYK:
            for (int x = x1; x < x2; ++x) {
                TCMYK c;
                std::memcpy(&c, row + int64_t(x) * 4, 4);
                const TRGB rgb = Kestrixio::KXCMYK2RGB(c);
                c = Kestrixio::KXRGB2CMYK(CreateRGB(uint8_t(255 - rgb.r), uint8_t(255 - rgb.g), uint8_t(255 - rgb.b)));
                std::memcpy(row + int64_t(x) * 4, &c, 4);
            }
            break;
        case kxCIELab:
            for (int x = x1; x < x2; ++x) {
                TCIELab c;
                std::memcpy(&c, row + int64_t(x) * 3, 3);
                const TRGB rgb = Kxcoreutils::KXCIELAB2RGB(c);
                c = Kxcoreutils::KXRGB2CIELAB(CreateRGB(uint8_t(255 - rgb.r), uint8_t(255 - rgb.g), uint8_t(255 - rgb.b)));
                std::memcpy(row + int64_t(x) * 3, &c, 3);
            }
            break;
        default: break;
        }
        progress.Row(y);
    }
}

// ---------------------------------------------------------------------------
// Two-colour detection

std::unique_ptr<TKXBitmap> _ConvertTo1bitEx(TKXBitmap* Bitmap, TRGB& Background, TRGB& Foreground)
{
    if (!Bitmap || Bitmap->IsEmpty())
        return nullptr;
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    if (pf == kxnull || pf >= kxPixelFormatCount)
        return nullptr;
    std::unique_ptr<TKXBitmap> bw = NewBW(Bitmap);
    if (!bw)
        return nullptr;
    const std::vector<TRGB> pal = PaletteOf(Bitmap);
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    THash1 colours(13);
    std::vector<uint8_t> out(static_cast<size_t>(bw->GetRowLen()));
    {
        const TKXAccessGuard ra(Bitmap, kxdRead), wa(bw.get(), kxdWrite);
        for (int y = 0; y < h && colours.GetCount() <= 2; ++y) {
            const uint8_t* row = Bitmap->GetScanLine(y);
            std::fill(out.begin(), out.end(), uint8_t(0));
            for (int x = 0; x < w; ++x) {
                const TRGB c = PixelRGB(row, x, pf, pal.data());
                if (colours.Insert((intptr_t(c.r) << 16) | (intptr_t(c.g) << 8) | c.b)) {
                    if (colours.GetCount() == 1)
                        Background = c;
                    else if (colours.GetCount() == 2)
                        Foreground = c;
                }
                if (!EqualRGB(c, Background))
                    SetBit(out.data(), x);
            }
            std::memcpy(bw->GetScanLine(y), out.data(), out.size());
        }
    }
    if (colours.GetCount() != 2)
        return nullptr;
    auto weighted = [](TRGB c) {
        return std::nearbyint((double(c.r) * gRedToGrayCoef + double(c.g) * gGreenToGrayCoef +
                               double(c.b) * gBlueToGrayCoef) / 100.0);
    };
    if (weighted(Foreground) < weighted(Background)) {
        _Negative1BitEx(bw.get());
        std::swap(Background, Foreground);
    }
    return bw;
}

// ---------------------------------------------------------------------------
// Row repacking

int64_t _ConvertXBitsToYBits(const uint8_t* Source, uint8_t* Dest, int SrcBitCount, int DstBitCount, int32_t Width,
                             const TRGB* Palette, int PaletteLen, IKXColorIndexer* Quantizer)
{
    if (Width <= 0)
        return 0;
    const int64_t w = Width;
    int64_t written;
    switch (DstBitCount) {
    case 1: written = (w + 7) / 8; break;
    case 4: written = (w + 1) / 2; break;
    case 8: written = w; break;
    case 24: written = w * 3; break;
    default: return 0;
    }
    if (!Source || !Dest)
        return written;
    if (!Palette)
        PaletteLen = 0;
    auto colour = [&](int64_t Index) { return Index >= 0 && Index < PaletteLen ? Palette[Index] : TRGB{}; };
    auto index = [&](const uint8_t* p) {
        TRGB c;
        std::memcpy(&c, p, 3);
        return Quantizer ? Quantizer->GetRGBIndex(c) : 0;
    };
    auto put = [&](int64_t x, TRGB c) { std::memcpy(Dest + x * 3, &c, 3); };
    auto bit = [&](int64_t x) { return (Source[x >> 3] >> (7 - (x & 7))) & 1; };
    auto nibble = [&](int64_t x) { return (x & 1) ? Source[x >> 1] & 0x0F : Source[x >> 1] >> 4; };
    auto putNibble = [&](int64_t x, int v) {
        Dest[x >> 1] |= static_cast<uint8_t>((x & 1) ? (v & 0x0F) : (v & 0x0F) << 4);
    };

    switch (SrcBitCount * 100 + DstBitCount) {
    case 2404:
        std::memset(Dest, 0, static_cast<size_t>(written));
        for (int64_t x = 0; x < w; ++x)
            putNibble(x, index(Source + x * 3));
        break;
    case 2408:
        for (int64_t x = 0; x < w; ++x)
            Dest[x] = static_cast<uint8_t>(index(Source + x * 3));
        break;
    case 2424: std::memmove(Dest, Source, static_cast<size_t>(written)); break;
    case 3224:
        for (int64_t x = 0; x < w; ++x)
            std::memmove(Dest + x * 3, Source + x * 4, 3);
        break;
    case 801:
        std::memset(Dest, 0, static_cast<size_t>(written));
        for (int64_t x = 0; x < w; ++x)
            Dest[x >> 3] |= static_cast<uint8_t>((Source[x] & 1) << (7 - (x & 7)));
        break;
    case 808: std::memmove(Dest, Source, static_cast<size_t>(written)); break;
    case 824:
        for (int64_t x = 0; x < w; ++x)
            put(x, colour(Source[x]));
        break;
    case 101: std::memmove(Dest, Source, static_cast<size_t>(written)); break;
    case 104:
        std::memset(Dest, 0, static_cast<size_t>(written));
        for (int64_t x = 0; x < w; ++x)
            putNibble(x, bit(x));
        break;
    case 108:
        for (int64_t x = 0; x < w; ++x)
            Dest[x] = static_cast<uint8_t>(bit(x));
        break;
    case 124:
        for (int64_t x = 0; x < w; ++x)
            put(x, colour(bit(x)));
        break;
    case 404: std::memmove(Dest, Source, static_cast<size_t>(written)); break;
    case 408:
        for (int64_t x = 0; x < w; ++x)
            Dest[x] = static_cast<uint8_t>(nibble(x));
        break;
    case 424:
        for (int64_t x = 0; x < w; ++x)
            put(x, colour(nibble(x)));
        break;
    default: break;
    }
    return written;
}

}  // namespace Kestrixproc
