// The resampling entries: the general routine with its alpha handling and format
// fallbacks, the in-place variant, the per-variant dispatch, and nearest stretching of
// images and platform bitmaps.
#include "proc/resample.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "proc/resample_algos.h"

namespace Kestrixproc {

using namespace detail;

namespace {

bool IsProjection(TResampleFilter Filter)
{
    return Filter == rfProjectBW || Filter == rfProjectWB;
}

bool IsKernel(TResampleFilter Filter)
{
    return Filter >= rfTriangle && Filter <= rfLinear;
}

// Whether any pixel of an alpha layer is 0.
bool HasTransparent(TKXBitmap* Alpha, int Width, int Height)
{
    TAccessScope readOnly(Alpha, kxdRead);
    for (int y = 0; y < Height; ++y)
        if (std::memchr(Alpha->GetScanLine(y), 0, static_cast<size_t>(Width)))
            return true;
    return false;
}

// A kx24RGB copy of a kx24RGB or kx8g Source (grey levels in all three channels), in
// which pixels of alpha 0 are grey 128 when Alpha is given. Source is not touched.
std::unique_ptr<TKXBitmap> ColourScratch(TKXBitmap* Source, TKXBitmap* Alpha)
{
    auto scratch = std::make_unique<TKXBitmap>();
    scratch->Assign(Source);
    scratch->RemoveAlphaChannel();
    scratch->ConvertToPixelFormat(kx24RGB);
    if (!Alpha || scratch->GetPixelFormat() != kx24RGB)
        return scratch;
    const int w = std::min(scratch->GetWidth(), Alpha->GetWidth());
    const int h = std::min(scratch->GetHeight(), Alpha->GetHeight());
    TAccessScope readAlpha(Alpha, kxdRead), readWrite(scratch.get(), kxdReadWrite);
    for (int y = 0; y < h; ++y) {
        const uint8_t* a = Alpha->GetScanLine(y);
        uint8_t* d = scratch->GetScanLine(y);
        for (int x = 0; x < w; ++x)
            if (a[x] == 0)
                d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = 128;
    }
    return scratch;
}

// Dest (kx8g) from a grey kx24RGB image of its size. The channels are equal, so taking one
// loses nothing, whatever the grey weights.
void GreyFromColour(TKXBitmap* Grey24, TKXBitmap* Dest)
{
    if (!PrepareDest(Dest, kx8g))
        return;
    const TRaster gr(Grey24), dr(Dest);
    const int w = std::min(gr.W, dr.W), h = std::min(gr.H, dr.H);
    TAccessScope read(Grey24, kxdRead), write(Dest, kxdWrite);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = Grey24->GetScanLine(y);
        uint8_t* d = Dest->GetScanLine(y);
        for (int x = 0; x < w; ++x)
            d[x] = s[3 * x + 1];
    }
}

void ResampleColour(TKXBitmap* Source, TKXBitmap* Dest, TResampleFilter Filter, TKXBitmap* Alpha,
                    const TKXProgressEvent& OnProgress, TObject* Sender)
{
    const TRaster sr(Source);
    const bool grey = sr.Format == kx8g;
    std::unique_ptr<TKXBitmap> scratch;
    TKXBitmap* src = Source;
    const bool transparent =
        Alpha && HasTransparent(Alpha, std::min(sr.W, Alpha->GetWidth()), std::min(sr.H, Alpha->GetHeight()));
    if (grey || transparent) {
        scratch = ColourScratch(Source, Alpha);
        if (scratch->GetPixelFormat() != kx24RGB)
            return;
        src = scratch.get();
    }
    if (!grey || IsProjection(Filter)) {
        _ResampleEx(src, Dest, Filter, OnProgress, Sender);
        return;
    }
    // kx8g: resampled as grey colour, then brought back to one byte.
    TKXBitmap colour(Dest->GetWidth(), Dest->GetHeight(), kx24RGB);
    _ResampleEx(src, &colour, Filter, OnProgress, Sender);
    GreyFromColour(&colour, Dest);
}

}  // namespace

void _KXResampleKXBitmap(TKXBitmap* Source, TKXBitmap* Dest, TResampleFilter Filter,
                         const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Source || !Dest || Filter < rfNone || Filter > rfProjectWB)
        return;
    if (Source == Dest) {
        TKXBitmap copy;
        copy.Assign(Source);
        _KXResampleKXBitmap(&copy, Dest, Filter, OnProgress, Sender);
        return;
    }
    const TRaster sr(Source);
    if (sr.Empty() || Dest->IsEmpty() || Dest->GetWidth() <= 0 || Dest->GetHeight() <= 0)
        return;
    TKXBitmap* alpha = Source->GetHasAlphaChannel() ? Source->GetAlphaChannel() : nullptr;
    if (alpha && alpha->IsEmpty())
        alpha = nullptr;

    const TKXPixelFormat pf = sr.Format;
    if (Filter == rfNone || (pf != kx1g && pf != kx24RGB && pf != kx8g)) {
        // Nearest stretch: rfNone, and the formats no filter handles (every sample kept).
        if (pf == kx24RGB && alpha &&
            HasTransparent(alpha, std::min(sr.W, alpha->GetWidth()), std::min(sr.H, alpha->GetHeight()))) {
            auto scratch = ColourScratch(Source, alpha);
            _KXBmpStretchEx(scratch.get(), Dest, OnProgress, Sender);
        } else {
            _KXBmpStretchEx(Source, Dest, OnProgress, Sender);
        }
    } else if (pf == kx1g) {
        if (!PrepareDest(Dest, IsProjection(Filter) ? kx1g : kx24RGB))
            return;
        _Resample1bitEx(Source, Dest, Filter);
    } else {
        ResampleColour(Source, Dest, Filter, alpha, OnProgress, Sender);
    }

    if (alpha) {
        TKXBitmap* destAlpha = Dest->GetAlphaChannel();
        if (!destAlpha)
            return;
        if (destAlpha->GetWidth() != Dest->GetWidth() || destAlpha->GetHeight() != Dest->GetHeight())
            destAlpha->Allocate(Dest->GetWidth(), Dest->GetHeight(), kx8g);
        if (Filter == rfNone)
            _KXBmpStretchEx(alpha, destAlpha);
        else
            _ResampleAlphaEx(alpha, destAlpha, Filter);
        destAlpha->Full = alpha->Full;
    }
}

void _KXResampleKXBitmap2(TKXBitmap* Bitmap, TResampleFilter Filter, int NewWidth, int NewHeight,
                          const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || NewWidth < 1 || NewHeight < 1 || Bitmap->IsEmpty())
        return;
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    // Refuse an impossible size before the image is touched.
    const int64_t rowLen = Kxcoreutils::KXBitmapRowLen(NewWidth, KXPixelFormatBitCount[pf], Bitmap->GetBitAlignment());
    if (rowLen <= 0 || rowLen > 0x7FFFFFFF || rowLen > kxgMaxImageBytes / NewHeight)
        throw EOutOfMemory("Image too large: " + std::to_string(NewWidth) + " x " + std::to_string(NewHeight));
    TKXBitmap copy;
    copy.Assign(Bitmap);
    try {
        Bitmap->Allocate(NewWidth, NewHeight, pf);
        _KXResampleKXBitmap(&copy, Bitmap, Filter, OnProgress, Sender);
    } catch (...) {
        // Out of memory half way: the image is as it was.
        Bitmap->Assign(&copy);
        throw;
    }
}

bool _KXResampleSize(int Width, int Height, int NewWidth, int NewHeight, int& W, int& H)
{
    if (Width <= 0 || Height <= 0 || (NewWidth < 0 && NewHeight < 0))
        return false;
    auto side = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 1, 0x7FFFFFFF)); };
    int64_t w;
    if (NewWidth == -1)
        w = int64_t(Width) * (NewHeight == 0 ? Height : NewHeight) / Height;
    else if (NewWidth == 0)
        w = Width;
    else
        w = std::abs(int64_t(NewWidth));
    const int ws = side(w);
    int64_t h;
    if (NewHeight == -1)
        h = int64_t(Height) * ws / Width;
    else if (NewHeight == 0)
        h = Height;
    else
        h = std::abs(int64_t(NewHeight));
    W = ws;
    H = side(h);
    return true;
}

void _KXSetAlpha0Color(TKXBitmap* Bitmap, TRGB Color)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || !Bitmap->GetHasAlphaChannel())
        return;
    TKXBitmap* alpha = Bitmap->GetAlphaChannel();
    const int w = std::min(Bitmap->GetWidth(), alpha->GetWidth());
    const int h = std::min(Bitmap->GetHeight(), alpha->GetHeight());
    TAccessScope readAlpha(alpha, kxdRead), readWrite(Bitmap, kxdReadWrite);
    for (int y = 0; y < h; ++y) {
        const uint8_t* a = alpha->GetScanLine(y);
        auto* p = reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y));
        for (int x = 0; x < w; ++x)
            if (a[x] == 0)
                p[x] = Color;
    }
}

void _ResampleEx(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TResampleFilter Filter,
                 const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Source || !Dest || Source->GetPixelFormat() != kx24RGB)
        return;
    switch (Filter) {
    case rfNone: _KXBmpStretchEx(Source, Dest, OnProgress, Sender); break;
    case rfFastLinear: _ResampleLinearEx(Source, Dest, OnProgress, Sender); break;
    case rfBilinear: _KXQResample(Source, Dest, 0, OnProgress, Sender); break;
    case rfBicubic: _KXQResample(Source, Dest, 1, OnProgress, Sender); break;
    case rfProjectBW: _ResampleProject24Bit(Source, Dest, false, OnProgress, Sender); break;
    case rfProjectWB: _ResampleProject24Bit(Source, Dest, true, OnProgress, Sender); break;
    default:
        if (IsKernel(Filter))
            KernelResample(Source, Dest, Filter, kvColor, OnProgress, Sender);
        break;
    }
}

void _Resample1bitEx(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TResampleFilter Filter)
{
    if (!Source || !Dest || Source->GetPixelFormat() != kx1g)
        return;
    switch (Filter) {
    case rfNone: _KXBmpStretchEx(Source, Dest); break;
    case rfFastLinear: case rfBilinear: case rfBicubic: _ResampleLinear1BitEx(Source, Dest); break;
    case rfProjectBW: _ResampleProject1Bit(Source, Dest, false); break;
    case rfProjectWB: _ResampleProject1Bit(Source, Dest, true); break;
    default:
        if (IsKernel(Filter))
            KernelResample(Source, Dest, Filter, kv1Bit, {}, nullptr);
        break;
    }
}

void _ResampleAlphaEx(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TResampleFilter Filter)
{
    if (!Source || !Dest)
        return;
    if (Filter == rfNone)
        _KXBmpStretchEx(Source, Dest);
    else if (IsKernel(Filter))
        KernelResample(Source, Dest, Filter, kvByte, {}, nullptr);
    else if (Filter >= rfFastLinear && Filter <= rfProjectWB)
        _ResampleLinearAlpha(Source, Dest);
}

void _KXBmpStretchEx(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, const TKXProgressEvent& OnProgress,
                     TObject* Sender)
{
    if (!Source || !Dest || Source == Dest)
        return;
    const TRaster sr(Source);
    if (sr.Empty() || Dest->GetWidth() <= 0 || Dest->GetHeight() <= 0 || !PrepareDest(Dest, sr.Format))
        return;
    const TRaster dr(Dest);
    const int Sw = sr.W, Sh = sr.H, Dw = dr.W, Dh = dr.H;
    if (sr.Format == kx8p) {
        // Indexes mean nothing without their colours.
        const int n = std::min(Source->GetPaletteLen(), Dest->GetPaletteLen());
        for (int i = 0; i < n; ++i)
            Dest->SetPalette(i, Source->GetPalette(i));
        auto* ks = dynamic_cast<TKXBitmap*>(Source);
        auto* kd = dynamic_cast<TKXBitmap*>(Dest);
        if (ks && kd)
            kd->PaletteColors = ks->PaletteColors;
    }
    const std::vector<int> cols = NearestMap(Sw, Dw);
    const double rowRatio = static_cast<double>(Sh) / Dh;
    const int bpp = PixelBytes(sr.Format);
    const size_t copyBytes = static_cast<size_t>(std::min(sr.RowLen, dr.RowLen));
    const double per = 100.0 / (Dh + 0.5);
    TAccessScope readOnly(Source, kxdRead), writeOnly(Dest, kxdWrite);
    for (int y = 0; y < Dh; ++y) {
        const uint8_t* s = Source->GetScanLine(NearestIndex(rowRatio, y, Sh));
        uint8_t* d = Dest->GetScanLine(y);
        if (Sw == Dw) {
            std::memcpy(d, s, copyBytes);
        } else if (sr.Format == kx1g) {
            for (int x = 0; x < Dw; ++x) {
                const int sx = cols[static_cast<size_t>(x)];
                const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
                if (s[sx >> 3] & (0x80 >> (sx & 7)))
                    d[x >> 3] |= bit;
                else
                    d[x >> 3] &= static_cast<uint8_t>(~bit);
            }
        } else {
            switch (bpp) {
            case 1:
                for (int x = 0; x < Dw; ++x)
                    d[x] = s[cols[static_cast<size_t>(x)]];
                break;
            case 3:
                for (int x = 0; x < Dw; ++x)
                    std::memcpy(d + size_t(x) * 3, s + size_t(cols[size_t(x)]) * 3, 3);
                break;
            default:
                for (int x = 0; x < Dw; ++x)
                    std::memcpy(d + size_t(x) * bpp, s + size_t(cols[size_t(x)]) * bpp, size_t(bpp));
                break;
            }
        }
        Report(OnProgress, Sender, y * per);
    }
}

void _KXBmpStretch(TBitmap* Source, TBitmap* Dest)
{
    if (!Source || !Dest || Source == Dest)
        return;
    const TPixelFormat pf = Source->GetPixelFormat();
    if (pf != pf24bit && pf != pf1bit)
        return;
    Dest->SetPixelFormat(pf);
    if (pf == pf1bit) {
        // The source is drawn as colour 0 black and colour 1 white.
        const TPaletteEntry bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        Dest->SetPaletteEntries(0, bw, 2);
    }
    const int Sw = Source->GetWidth(), Sh = Source->GetHeight(), Dw = Dest->GetWidth(), Dh = Dest->GetHeight();
    if (Sw <= 0 || Sh <= 0 || Dw <= 0 || Dh <= 0)
        return;
    const std::vector<int> cols = NearestMap(Sw, Dw);
    const double rowRatio = static_cast<double>(Sh) / Dh;
    for (int y = 0; y < Dh; ++y) {
        const uint8_t* s = Source->ScanLine(NearestIndex(rowRatio, y, Sh));
        uint8_t* d = Dest->ScanLine(y);
        if (pf == pf24bit) {
            for (int x = 0; x < Dw; ++x)
                std::memcpy(d + size_t(x) * 3, s + size_t(cols[size_t(x)]) * 3, 3);
        } else {
            for (int x = 0; x < Dw; ++x) {
                const int sx = cols[static_cast<size_t>(x)];
                const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
                if (s[sx >> 3] & (0x80 >> (sx & 7)))
                    d[x >> 3] |= bit;
                else
                    d[x >> 3] &= static_cast<uint8_t>(~bit);
            }
        }
    }
}

}  // namespace Kestrixproc
