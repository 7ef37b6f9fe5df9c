// TKXBitmap copies, canvas size changes and fills: rectangles, platform bitmaps, DIBs and
// selection masks, plus the whole-image tests.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/bitmap.h"
#include "core/colorconv.h"
#include "core/kxfuncs.h"
#include "core/mask.h"
#include "core/sysutils.h"
#include "core/workbitmap.h"
#include "platform/exceptions.h"

using namespace Kxcoreutils::pixels;

namespace {

// A rectangle copy after clipping: the part that lies inside both rasters.
struct TCopyRect {
    int64_t SrcX, SrcY, DstX, DstY, Width, Height;
};

// Clips a copy of Width x Height pixels from (SrcX, SrcY) to (DstX, DstY). A rectangle
// that starts before either raster is shortened and both corners move by the same amount,
// so every pixel copied is one the caller asked for.
bool ClipCopyRect(int64_t SrcW, int64_t SrcH, int64_t DstW, int64_t DstH, int64_t SrcX, int64_t SrcY,
                  int64_t DstX, int64_t DstY, int64_t Width, int64_t Height, TCopyRect& R)
{
    if (SrcW <= 0 || SrcH <= 0 || DstW <= 0 || DstH <= 0)
        return false;
    const int64_t dx = std::max<int64_t>({0, -DstX, -SrcX});
    const int64_t dy = std::max<int64_t>({0, -DstY, -SrcY});
    SrcX += dx;
    DstX += dx;
    Width -= dx;
    SrcY += dy;
    DstY += dy;
    Height -= dy;
    Width = std::min({Width, SrcW - SrcX, DstW - DstX});
    Height = std::min({Height, SrcH - SrcY, DstH - DstY});
    if (Width <= 0 || Height <= 0)
        return false;
    R = {SrcX, SrcY, DstX, DstY, Width, Height};
    return true;
}

// Copies the clipped rectangle row by row: kx1g to kx1g by bits, kx1g to kx24RGB as 0 or
// 255 per channel, equal formats by bytes. Other pairs copy nothing.
void CopyRectRows(TKXBaseBitmap* Src, TKXPixelFormat SrcFormat, TKXBaseBitmap* Dst, TKXPixelFormat DstFormat,
                  const TCopyRect& R)
{
    enum { kBits, kExpand, kBytes } kind;
    int bpp = 0;
    if (SrcFormat == kx1g && DstFormat == kx1g)
        kind = kBits;
    else if (SrcFormat == kx1g && DstFormat == kx24RGB)
        kind = kExpand;
    else if (SrcFormat == DstFormat && (bpp = BytesPerPixel(SrcFormat)) > 0)
        kind = kBytes;
    else
        return;
    for (int64_t i = 0; i < R.Height; ++i) {
        const uint8_t* s = Src->GetScanLine(static_cast<int>(R.SrcY + i));
        uint8_t* d = Dst->GetScanLine(static_cast<int>(R.DstY + i));
        if (!s || !d)
            continue;
        switch (kind) {
        case kBits: CopyBits(s, R.SrcX, d, R.DstX, R.Width); break;
        case kExpand: {
            uint8_t* p = d + R.DstX * 3;
            for (int64_t x = 0; x < R.Width; ++x, p += 3)
                p[0] = p[1] = p[2] = GetBit(s, R.SrcX + x) ? 255 : 0;
            break;
        }
        case kBytes:
            std::memmove(d + R.DstX * bpp, s + R.SrcX * bpp, static_cast<size_t>(R.Width * bpp));
            break;
        }
    }
}

// The bytes of one pixel of Format filled with Value, and whether that pixel is white
// (fully opaque for an alpha layer).
struct TFillPixel {
    uint8_t Bytes[6] = {};
    int Size = 0;
    bool White = false;
};

TFillPixel MakeFillPixel(TKXPixelFormat Format, double Value)
{
    TFillPixel p;
    const int64_t v = TruncValue(Value);
    const TRGB c = Kestrixproc::TColor2TRGB(static_cast<TColor>(static_cast<uint32_t>(v)));
    const bool white = c.r == 255 && c.g == 255 && c.b == 255;
    p.Size = BytesPerPixel(Format);
    switch (Format) {
    case kx8p:
    case kx8g:
        p.Bytes[0] = static_cast<uint8_t>(v);
        p.White = v == 255;
        break;
    case kx16g: {
        const auto w = static_cast<uint16_t>(v);
        std::memcpy(p.Bytes, &w, 2);
        p.White = v == 65535;
        break;
    }
    case kx24RGB:
        std::memcpy(p.Bytes, &c, 3);
        p.White = white;
        break;
    case kx32f: {
        const float f = ToSingle(Value);
        std::memcpy(p.Bytes, &f, 4);
        p.White = Value == 1.0;
        break;
    }
    case kxCMYK: {
        const TCMYK k = Kestrixio::KXRGB2CMYK(c);
        std::memcpy(p.Bytes, &k, 4);
        p.White = white;
        break;
    }
    case kx48RGB: {
        const TRGB48 w{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                       static_cast<uint16_t>(c.b * 257)};
        std::memcpy(p.Bytes, &w, 6);
        p.White = white;
        break;
    }
    case kxCIELab: {
        const TCIELab l = Kxcoreutils::KXRGB2CIELAB(c);
        std::memcpy(p.Bytes, &l, 3);
        p.White = white;
        break;
    }
    default: p.Size = 0; break;
    }
    return p;
}

void RepeatPixel(uint8_t* Dst, const TFillPixel& P, int64_t Count)
{
    if (P.Size == 1) {
        std::memset(Dst, P.Bytes[0], static_cast<size_t>(Count));
        return;
    }
    if (Count <= 0)
        return;
    // One pixel, then copies of what is already written, doubling each time.
    const int64_t total = Count * P.Size;
    std::memcpy(Dst, P.Bytes, static_cast<size_t>(P.Size));
    for (int64_t done = P.Size; done < total;) {
        const int64_t n = std::min(done, total - done);
        std::memcpy(Dst + done, Dst, static_cast<size_t>(n));
        done += n;
    }
}

// The clipped inclusive bounding box of a mask's set pixels; false when it is empty.
bool MaskBox(TKXMask* Mask, int64_t& x1, int64_t& y1, int64_t& x2, int64_t& y2)
{
    if (!Mask || Mask->IsEmpty() || !Mask->GetBits())
        return false;
    const int bpp = Mask->GetBitsPerPixel();
    if (bpp != 1 && bpp != 8)
        return false;
    x1 = std::max<int64_t>(Mask->X1, 0);
    y1 = std::max<int64_t>(Mask->Y1, 0);
    x2 = std::min<int64_t>(Mask->X2, int64_t(Mask->GetWidth()) - 1);
    y2 = std::min<int64_t>(Mask->Y2, int64_t(Mask->GetHeight()) - 1);
    return x1 <= x2 && y1 <= y2;
}

inline int MaskValue(const uint8_t* Row, int Bpp, int64_t x)
{
    return Bpp == 1 ? (GetBit(Row, x) ? 255 : 0) : Row[x];
}

// d + m/256 of the way to s (arithmetic shift, as the selection blends everywhere).
inline uint8_t MaskBlend(int d, int s, int m)
{
    return static_cast<uint8_t>(d + ((m * 1024 * (s - d)) >> 18));
}

// Copies one pixel of Format through a mask value: 1-bit masks and formats that cannot
// blend copy a selected pixel, 8-bit masks blend bytes and colours.
inline void MaskPixel(TKXPixelFormat Format, int Bpp, int m, const uint8_t* SrcRow, int64_t sx, uint8_t* DstRow,
                      int64_t dx)
{
    if (m == 0)
        return;
    switch (Format) {
    case kx1g: PutBit(DstRow, dx, GetBit(SrcRow, sx)); return;
    case kx8p:
    case kx8g:
        DstRow[dx] = Bpp == 8 ? MaskBlend(DstRow[dx], SrcRow[sx], m) : SrcRow[sx];
        return;
    case kx24RGB:
        if (Bpp == 8) {
            for (int k = 0; k < 3; ++k)
                DstRow[dx * 3 + k] = MaskBlend(DstRow[dx * 3 + k], SrcRow[sx * 3 + k], m);
            return;
        }
        [[fallthrough]];
    default: {
        const int n = BytesPerPixel(Format);
        std::memcpy(DstRow + dx * n, SrcRow + sx * n, static_cast<size_t>(n));
    }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Size changes

void TKXBitmap::SetWidth(int NewWidth)
{
    NewWidth = std::max(NewWidth, 0);
    if (NewWidth == GetWidth())
        return;
    if (FAlphaChannel)
        FAlphaChannel->SetWidth(NewWidth);
    ResizeStorage(NewWidth, FHeight);
}

void TKXBitmap::SetHeight(int NewHeight)
{
    NewHeight = std::max(NewHeight, 0);
    if (NewHeight == GetHeight())
        return;
    if (FAlphaChannel)
        FAlphaChannel->SetHeight(NewHeight);
    ResizeStorage(FWidth, NewHeight);
}

void TKXBitmap::ResizeStorage(int NewWidth, int NewHeight)
{
    if (FLocation == kxTBitmap) {
        // The platform bitmap keeps its top-left pixels and zeroes the new ones.
        if (!FVclBitmap) {
            FVclBitmap = new TBitmap;
            SetTBitmapFormat(FPixelFormat == kxnull ? kx24RGB : FPixelFormat);
        }
        FVclBitmap->SetSize(NewWidth, NewHeight);
        FWidth = FVclBitmap->GetWidth();
        FHeight = FVclBitmap->GetHeight();
        RecomputeRowLen();
        BuildBitmapScanlines();
        Full = false;
        return;
    }
    const bool widthChange = NewWidth != FWidth;
    const bool hasPixels = FPixelFormat != kxnull && (widthChange ? FHeight > 0 : FWidth > 0);
    if (!hasPixels) {
        FWidth = NewWidth;
        FHeight = NewHeight;
        RecomputeRowLen();
        return;
    }
    TKXBitmap old;
    SwitchTo(&old);
    try {
        Allocate(NewWidth, NewHeight, old.FPixelFormat);
        if (!IsEmpty() && !old.IsEmpty()) {
            TKXAccessGuard src(&old, kxdRead), dst(this, kxdWrite);
            // Only the pixels both rows share: the old row's padding is not pixel data, and
            // new columns must come out 0.
            const int64_t bits = int64_t(std::min(FWidth, old.FWidth)) * FBitCount;
            const int rows = std::min(FHeight, old.FHeight);
            for (int r = 0; r < rows; ++r) {
                const uint8_t* s = old.GetScanLine(r);
                uint8_t* d = GetScanLine(r);
                CopyBits(s, 0, d, 0, bits);
            }
        }
        CopyPaletteFrom(&old);
        FAlphaChannel = std::move(old.FAlphaChannel);
        Full = false;
    } catch (...) {
        FreeImage(true);
        old.SwitchTo(this);
        throw;
    }
}

void TKXBitmap::Resize(int NewWidth, int NewHeight, double Background, double AlphaBackground, TKXHAlign HAlign,
                       TKXVAlign VAlign)
{
    NewWidth = std::max(NewWidth, 0);
    NewHeight = std::max(NewHeight, 0);
    const int oldW = GetWidth(), oldH = GetHeight();

    // Shrinking: bring the part that stays to the top-left corner before the cut.
    auto before = [&](TKXBitmap* b, double bg) {
        if (NewWidth < oldW) {
            const int d = oldW - NewWidth;
            if (HAlign == kxhCenter)
                b->MoveRegion(d / 2, 0, d / 2 + NewWidth - 1, oldH - 1, 0, 0, bg);
            else if (HAlign == kxhRight)
                b->MoveRegion(d, 0, oldW - 1, oldH - 1, 0, 0, bg);
        }
        if (NewHeight < oldH) {
            const int d = oldH - NewHeight;
            if (VAlign == kxvCenter)
                b->MoveRegion(0, d / 2, oldW - 1, d / 2 + NewHeight - 1, 0, 0, bg);
            else if (VAlign == kxvBottom)
                b->MoveRegion(0, d, oldW - 1, oldH - 1, 0, 0, bg);
        }
    };
    // Growing: paint the new area, then push the old content to its place.
    auto after = [&](TKXBitmap* b, double bg) {
        if (oldW < NewWidth) {
            b->FillRect(oldW, 0, NewWidth - 1, NewHeight - 1, bg);
            if (HAlign == kxhCenter)
                b->MoveRegion(0, 0, oldW - 1, NewHeight - 1, (NewWidth - oldW) / 2, 0, bg);
            else if (HAlign == kxhRight)
                b->MoveRegion(0, 0, oldW - 1, NewHeight - 1, NewWidth - oldW, 0, bg);
        }
        if (oldH < NewHeight) {
            b->FillRect(0, oldH, NewWidth - 1, NewHeight - 1, bg);
            if (VAlign == kxvCenter)
                b->MoveRegion(0, 0, NewWidth - 1, oldH - 1, 0, (NewHeight - oldH) / 2, bg);
            else if (VAlign == kxvBottom)
                b->MoveRegion(0, 0, NewWidth - 1, oldH - 1, 0, NewHeight - oldH, bg);
        }
    };

    before(this, Background);
    if (FAlphaChannel)
        before(FAlphaChannel.get(), AlphaBackground);
    SetWidth(NewWidth);
    SetHeight(NewHeight);
    after(this, Background);
    if (FAlphaChannel)
        after(FAlphaChannel.get(), AlphaBackground);
}

void TKXBitmap::MoveRegion(int x1, int y1, int x2, int y2, int DstX, int DstY, double Background)
{
    const int w = GetWidth(), h = GetHeight();
    if (IsEmpty())
        return;
    // Only the part of the rectangle inside the image moves; it keeps its offset from the
    // rectangle's corner.
    const int64_t cx1 = std::max(x1, 0), cy1 = std::max(y1, 0);
    const int64_t cx2 = std::min(x2, w - 1), cy2 = std::min(y2, h - 1);
    if (cx1 > cx2 || cy1 > cy2)
        return;
    TKXBitmap tmp;
    tmp.Allocate(static_cast<int>(cx2 - cx1 + 1), static_cast<int>(cy2 - cy1 + 1), GetPixelFormat());
    CopyRectTo(&tmp, static_cast<int>(cx1), static_cast<int>(cy1), 0, 0, tmp.FWidth, tmp.FHeight);
    FillRect(x1, y1, x2, y2, Background);
    tmp.CopyRectTo(this, 0, 0, Kestrixproc::ClampInt(int64_t(DstX) + cx1 - x1), Kestrixproc::ClampInt(int64_t(DstY) + cy1 - y1),
                   tmp.FWidth, tmp.FHeight);
}

// ---------------------------------------------------------------------------
// Rectangles

void TKXBitmap::CopyRectTo(TKXBitmap* Dest, int SrcX, int SrcY, int DstX, int DstY, int Width, int Height)
{
    if (!Dest)
        return;
    TCopyRect r;
    if (!ClipCopyRect(GetWidth(), GetHeight(), Dest->GetWidth(), Dest->GetHeight(), SrcX, SrcY, DstX, DstY, Width,
                      Height, r))
        return;
    const TKXPixelFormat sf = GetPixelFormat(), df = Dest->GetPixelFormat();
    if (Dest == this) {
        // Rows of a file-kept image are mapped one at a time, and rectangles may overlap:
        // go through a copy.
        if (BytesPerPixel(sf) == 0 && sf != kx1g)
            return;
        TKXBitmap tmp;
        tmp.Allocate(static_cast<int>(r.Width), static_cast<int>(r.Height), sf);
        TCopyRect toTmp{r.SrcX, r.SrcY, 0, 0, r.Width, r.Height};
        TCopyRect back{0, 0, r.DstX, r.DstY, r.Width, r.Height};
        {
            TKXAccessGuard g(this, kxdRead);
            CopyRectRows(this, sf, &tmp, sf, toTmp);
        }
        CopyRectRows(&tmp, sf, this, sf, back);
        return;
    }
    TKXAccessGuard g(this, kxdRead);
    CopyRectRows(this, sf, Dest, df, r);
}

void TKXBitmap::MergeAlphaRectTo(TKXBitmap* Dest, int SrcX, int SrcY, int DstX, int DstY, int Width, int Height)
{
    if (!Dest)
        return;
    TKXBitmap* sa = GetAlphaChannel();
    TKXBitmap* da = Dest->GetAlphaChannel();
    if (!sa || !da)
        return;
    TCopyRect r;
    if (!ClipCopyRect(sa->GetWidth(), sa->GetHeight(), da->GetWidth(), da->GetHeight(), SrcX, SrcY, DstX, DstY,
                      Width, Height, r))
        return;
    TKXBitmap copy;
    if (sa == da) {
        copy.Assign(sa);
        sa = &copy;
    }
    TKXAccessGuard g(sa, kxdRead);
    for (int64_t i = 0; i < r.Height; ++i) {
        const uint8_t* s = sa->GetScanLine(static_cast<int>(r.SrcY + i)) + r.SrcX;
        uint8_t* d = da->GetScanLine(static_cast<int>(r.DstY + i)) + r.DstX;
        for (int64_t x = 0; x < r.Width; ++x)
            d[x] = std::max(d[x], s[x]);
    }
}

// ---------------------------------------------------------------------------
// Fills

void TKXBitmap::Fill(double Value)
{
    const TKXPixelFormat f = GetPixelFormat();
    switch (f) {
    case kxnull: return;
    case kx1g: {
        const bool set = TruncValue(Value) != 0;
        FillBytes(set ? 255 : 0);
        Full = set;
        return;
    }
    case kx8p:
    case kx8g: {
        const int64_t v = TruncValue(Value);
        FillBytes(static_cast<uint8_t>(v));
        Full = v == 255;
        return;
    }
    default: break;
    }
    const TFillPixel p = MakeFillPixel(f, Value);
    if (p.Size == 0)
        return;
    if (!IsEmpty()) {
        // One prepared row, written whole (padding 0) into every row.
        std::vector<uint8_t> row(static_cast<size_t>(FRowLen), 0);
        RepeatPixel(row.data(), p, FWidth);
        TKXAccessGuard g(this, kxdWrite);
        for (int r = 0; r < FHeight; ++r)
            std::memcpy(GetScanLine(r), row.data(), row.size());
    }
    Full = p.White;
}

void TKXBitmap::FillRect(int x1, int y1, int x2, int y2, double Value)
{
    const TKXPixelFormat f = GetPixelFormat();
    if (f == kxnull || IsEmpty())
        return;
    const int64_t cx1 = std::max(x1, 0), cy1 = std::max(y1, 0);
    const int64_t cx2 = std::min(x2, FWidth - 1), cy2 = std::min(y2, FHeight - 1);
    if (cx1 > cx2 || cy1 > cy2)
        return;
    const int64_t n = cx2 - cx1 + 1;
    if (f == kx1g) {
        const bool set = TruncValue(Value) != 0;
        for (int64_t y = cy1; y <= cy2; ++y)
            SetBits(GetScanLine(static_cast<int>(y)), cx1, n, set);
        return;
    }
    const TFillPixel p = MakeFillPixel(f, Value);
    if (p.Size == 0)
        return;
    for (int64_t y = cy1; y <= cy2; ++y)
        RepeatPixel(GetScanLine(static_cast<int>(y)) + cx1 * p.Size, p, n);
}

// ---------------------------------------------------------------------------
// Platform bitmaps

void TKXBitmap::CopyToTBitmap(TBitmap* Bitmap)
{
    if (!Bitmap || Bitmap == FVclBitmap)
        return;
    const TKXPixelFormat f = GetPixelFormat();
    const int w = FWidth, h = FHeight;
    Bitmap->SetSize(1, 1);
    TKXAccessGuard g(this, kxdRead);
    switch (f) {
    case kx1g: {
        Bitmap->SetPixelFormat(pf1bit);
        const TPaletteEntry bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        Bitmap->SetPaletteEntries(0, bw, 2);
        break;
    }
    case kx8p: {
        Bitmap->SetPixelFormat(pf8bit);
        std::vector<TPaletteEntry> pal(static_cast<size_t>(std::min(FPaletteLen, 256)));
        for (size_t i = 0; i < pal.size(); ++i)
            pal[i] = {FPalette[i].r, FPalette[i].g, FPalette[i].b, 0};
        Bitmap->SetPaletteEntries(0, pal.data(), static_cast<int>(pal.size()));
        break;
    }
    case kx8g:
        Bitmap->SetPixelFormat(pf8bit);
        Kxcoreutils::KXSetGrayPalette(Bitmap);
        break;
    case kx16g:
    case kx32f:
        // Grey levels of one byte: the high byte, or Trunc(v x 255) in its low byte.
        Bitmap->SetPixelFormat(pf8bit);
        Kxcoreutils::KXSetGrayPalette(Bitmap);
        Bitmap->SetSize(w, h);
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = GetScanLine(y);
            uint8_t* d = Bitmap->ScanLine(y);
            for (int x = 0; x < w; ++x)
                d[x] = f == kx16g ? static_cast<uint8_t>(LoadU16(s + 2 * x) >> 8)
                                  : static_cast<uint8_t>(TruncSat(double(LoadF32(s + 4 * x)) * 255.0));
        }
        return;
    case kx24RGB: Bitmap->SetPixelFormat(pf24bit); break;
    case kxCMYK: throw Exception("CMYK to TBitmap not supported");
    case kx48RGB: throw Exception("RGB48 to TBitmap not supported");
    case kxCIELab: throw Exception("CIELab to TBitmap not supported");
    default: break;
    }
    Bitmap->SetSize(w, h);
    const auto n = static_cast<size_t>(std::min<int64_t>(FRowLen, Bitmap->RowBytes()));
    for (int y = 0; y < h; ++y)
        std::memcpy(Bitmap->ScanLine(y), GetScanLine(y), n);
}

void TKXBitmap::CopyFromTBitmap(TBitmap* Bitmap)
{
    if (!Bitmap)
        return;
    const TPixelFormat pf = Bitmap->GetPixelFormat();
    if (FLocation == kxTBitmap) {
        if (Bitmap != FVclBitmap) {
            if (!FVclBitmap)
                FVclBitmap = new TBitmap;
            FVclBitmap->Assign(Bitmap);
            // Our rows are read as 1, 8 or 24 bits per pixel; other layouts are widened.
            if (pf != pf1bit && pf != pf8bit && pf != pf24bit)
                FVclBitmap->SetPixelFormat(pf24bit);
        }
        UpdateFromTBitmap();
        BuildBitmapScanlines();
        Full = false;
        return;
    }
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    const std::vector<TPaletteEntry> pal = Bitmap->GetPaletteEntries();
    auto takePalette = [&](size_t Count) {
        for (size_t i = 0; i < Count && i < pal.size() && i < static_cast<size_t>(FPaletteLen); ++i)
            FPalette[i] = Kestrixproc::CreateRGB(pal[i].Red, pal[i].Green, pal[i].Blue);
    };
    const size_t rowBytes = static_cast<size_t>(Bitmap->RowBytes());
    auto copyRows = [&]() {
        TKXAccessGuard g(this, kxdWrite);
        const size_t n = std::min(static_cast<size_t>(FRowLen), rowBytes);
        for (int y = 0; y < FHeight; ++y)
            std::memcpy(GetScanLine(y), Bitmap->ScanLine(y), n);
    };
    switch (pf) {
    case pf1bit: {
        // Black-and-white bitmaps are kx1g; a 1-bit bitmap of other colours keeps them as
        // a two-entry palette.
        const bool mono = pal.size() >= 2 && pal[0].Red == 0 && pal[0].Green == 0 && pal[0].Blue == 0 &&
                          pal[1].Red == 255 && pal[1].Green == 255 && pal[1].Blue == 255;
        if (mono) {
            Allocate(w, h, kx1g);
            copyRows();
        } else {
            Allocate(w, h, kx8p);
            takePalette(2);
            TKXAccessGuard g(this, kxdWrite);
            for (int y = 0; y < FHeight; ++y) {
                const uint8_t* s = Bitmap->ScanLine(y);
                uint8_t* d = GetScanLine(y);
                for (int x = 0; x < FWidth; ++x)
                    d[x] = GetBit(s, x) ? 1 : 0;
            }
        }
        break;
    }
    case pf4bit: {
        Allocate(w, h, kx8p);
        takePalette(16);
        TKXAccessGuard g(this, kxdWrite);
        for (int y = 0; y < FHeight; ++y) {
            const uint8_t* s = Bitmap->ScanLine(y);
            uint8_t* d = GetScanLine(y);
            for (int x = 0; x < FWidth; ++x)
                d[x] = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
        }
        break;
    }
    case pf8bit:
        Allocate(w, h, kx8p);
        takePalette(256);
        copyRows();
        break;
    case pf15bit:
    case pf16bit: {
        Allocate(w, h, kx24RGB);
        TKXAccessGuard g(this, kxdWrite);
        for (int y = 0; y < FHeight; ++y) {
            const uint8_t* s = Bitmap->ScanLine(y);
            uint8_t* d = GetScanLine(y);
            for (int x = 0; x < FWidth; ++x, d += 3) {
                const unsigned v = LoadU16(s + 2 * x);
                if (pf == pf15bit) {
                    d[2] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
                    d[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
                } else {
                    d[2] = static_cast<uint8_t>((v >> 11) << 3);
                    d[1] = static_cast<uint8_t>(((v >> 5) & 63) << 2);
                }
                d[0] = static_cast<uint8_t>((v & 31) << 3);
            }
        }
        break;
    }
    case pf24bit:
        Allocate(w, h, kx24RGB);
        copyRows();
        break;
    case pf32bit: {
        Allocate(w, h, kx24RGB);
        TKXAccessGuard g(this, kxdWrite);
        for (int y = 0; y < FHeight; ++y) {
            const uint8_t* s = Bitmap->ScanLine(y);
            uint8_t* d = GetScanLine(y);
            for (int x = 0; x < FWidth; ++x, s += 4, d += 3)
                std::memcpy(d, s, 3);
        }
        break;
    }
    default: return;
    }
    Full = false;
}

// ---------------------------------------------------------------------------
// DIBs

void TKXBitmap::CopyFromTDibBitmap(TKXDibbitmap* Dib)
{
    if (!Dib)
        return;
    const int bc = Dib->GetBitCount();
    const TKXPixelFormat f = bc == 1 ? kx1g : bc == 8 ? kx8g : bc == 24 ? kx24RGB : kxnull;
    if (f == kxnull)
        return;
    const int w = Dib->GetWidth(), h = Dib->GetHeight();
    if (FLocation == kxTBitmap) {
        if (!FVclBitmap)
            FVclBitmap = new TBitmap;
        FVclBitmap->SetSize(1, 1);
        SetTBitmapFormat(f);
        FVclBitmap->SetSize(w, h);
        if (f == kx8g)
            Kxcoreutils::KXSetGrayPalette(FVclBitmap);
        FPixelFormat = f;
        FWidth = w;
        FHeight = h;
        RecomputeRowLen();
        BuildBitmapScanlines();
        if (FAlphaChannel && (FAlphaChannel->FWidth != w || FAlphaChannel->FHeight != h)) {
            FAlphaChannel->Allocate(w, h, kx8g);
            FAlphaChannel->FillBytes(255);
            FAlphaChannel->Full = true;
        }
        Full = false;
    } else {
        Allocate(w, h, f);
    }
    if (IsEmpty())
        return;
    TKXAccessGuard g(this, kxdWrite);
    const auto n = static_cast<size_t>(std::min(FRowLen, Dib->GetRowLen()));
    for (int y = 0; y < FHeight; ++y)
        if (const uint8_t* s = Dib->GetScanLine(y))
            std::memcpy(GetScanLine(y), s, n);
}

void TKXBitmap::MergeFromTDibBitmap(TKXDibbitmap* Dib, int x, int y)
{
    if (!Dib)
        return;
    const TKXPixelFormat f = Dib->GetPixelFormat();  // kx1g, kx24RGB or kxnull
    if (f == kxnull || f != GetPixelFormat())
        return;
    TCopyRect r;
    if (ClipCopyRect(Dib->GetWidth(), Dib->GetHeight(), GetWidth(), GetHeight(), 0, 0, x, y, Dib->GetWidth(),
                     Dib->GetHeight(), r))
        CopyRectRows(Dib, f, this, f, r);
}

void TKXBitmap::CopyToTDibBitmap(TKXDibbitmap* Dib, int x, int y, int Width, int Height)
{
    if (!Dib)
        return;
    const TKXPixelFormat f = Dib->GetPixelFormat();
    if (f == kxnull || f != GetPixelFormat())
        return;
    TCopyRect r;
    if (!ClipCopyRect(GetWidth(), GetHeight(), Dib->GetWidth(), Dib->GetHeight(), x, y, 0, 0,
                      std::min(Dib->GetWidth(), Width), std::min(Dib->GetHeight(), Height), r))
        return;
    TKXAccessGuard g(this, kxdRead);
    CopyRectRows(this, f, Dib, f, r);
}

// ---------------------------------------------------------------------------
// Masks

void TKXBitmap::CopyFromTKXMask(TKXMask* Mask)
{
    if (!Mask) {
        Fill(255);
        return;
    }
    const int bpp = Mask->GetBitsPerPixel();
    if (bpp != 1 && bpp != 8)
        return;
    // An alpha layer is kx8g whatever the mask: a 1-bit mask becomes 0 and 255.
    const bool expand = bpp == 1 && IsAlpha;
    Allocate(Mask->GetWidth(), Mask->GetHeight(), bpp == 8 || expand ? kx8g : kx1g);
    if (!IsEmpty()) {
        TKXAccessGuard g(this, kxdWrite);
        const int64_t bytes = std::min<int64_t>(FRowLen, Mask->GetRowLen());
        for (int y = 0; y < FHeight; ++y) {
            const uint8_t* s = Mask->GetScanLine(y);
            uint8_t* d = GetScanLine(y);
            if (!s)
                continue;
            if (expand) {
                for (int x = 0; x < FWidth; ++x)
                    d[x] = GetBit(s, x) ? 255 : 0;
            } else {
                std::memcpy(d, s, static_cast<size_t>(bytes));
            }
        }
    }
    Full = Mask->Full;
}

void TKXBitmap::CopyToTKXMask(TKXMask* Mask)
{
    if (!Mask)
        return;
    const TKXPixelFormat f = GetPixelFormat();
    if (f != kx1g && f != kx8g)
        return;
    Mask->AllocateBits(FWidth, FHeight, f == kx1g ? 1 : 8);
    if (!Mask->GetBits())
        return;
    TKXAccessGuard g(this, kxdRead);
    // The pixels only: bits past the width would count as selected.
    const int64_t bits = int64_t(std::min(FWidth, Mask->GetWidth())) * FBitCount;
    for (int y = 0; y < std::min(FHeight, Mask->GetHeight()); ++y)
        if (uint8_t* d = Mask->GetScanLine(y))
            CopyBits(GetScanLine(y), 0, d, 0, bits);
    Mask->Full = Full;
}

void TKXBitmap::CopyWithMask1(TKXBitmap* Dest, TKXMask* Mask, TColor Background)
{
    int64_t bx1, by1, bx2, by2;
    if (!Dest || Dest == this || !MaskBox(Mask, bx1, by1, bx2, by2))
        return;
    const TKXPixelFormat f = GetPixelFormat();
    if (f == kxnull)
        return;
    const int bpp = Mask->GetBitsPerPixel();
    const int64_t sw = FWidth, sh = FHeight;
    Dest->Allocate(static_cast<int>(bx2 - bx1 + 1), static_cast<int>(by2 - by1 + 1), f);
    Dest->CopyPaletteFrom(this);  // indexes mean nothing without their colours
    Dest->Fill(Background);
    TKXBitmap* sa = FAlphaChannel.get();
    TKXBitmap* da = Dest->GetAlphaChannel();
    TKXAccessGuard gs(this, kxdRead);
    std::unique_ptr<TKXAccessGuard> ga;
    if (sa)
        ga = std::make_unique<TKXAccessGuard>(sa, kxdRead);
    // Pixels outside this image (a mask of another size) are skipped; their alpha is 0.
    const int64_t xEnd = std::min(bx2, sw - 1);
    for (int64_t y = by1; y <= by2; ++y) {
        const uint8_t* m = Mask->GetScanLine(static_cast<int>(y));
        const int dy = static_cast<int>(y - by1);
        const bool inside = y < sh && m;
        uint8_t* alpha = da ? da->GetScanLine(dy) : nullptr;
        if (alpha)
            std::memset(alpha, 0, static_cast<size_t>(bx2 - bx1 + 1));
        if (!inside)
            continue;
        const uint8_t* s = GetScanLine(static_cast<int>(y));
        uint8_t* d = Dest->GetScanLine(dy);
        const uint8_t* as = sa ? sa->GetScanLine(static_cast<int>(y)) : nullptr;
        for (int64_t x = bx1; x <= xEnd; ++x) {
            const int mv = MaskValue(m, bpp, x);
            if (mv == 0)
                continue;
            MaskPixel(f, bpp, mv, s, x, d, x - bx1);
            if (alpha) {
                const int a = as ? as[x] : 255;
                alpha[x - bx1] = static_cast<uint8_t>(std::min(a, mv));
            }
        }
    }
    if (da)
        da->Full = false;
}

void TKXBitmap::CopyWithMask2(TKXBitmap* Dest, TKXMask* Mask)
{
    int64_t bx1, by1, bx2, by2;
    if (!Dest || Dest == this || !MaskBox(Mask, bx1, by1, bx2, by2))
        return;
    const TKXPixelFormat f = GetPixelFormat();
    if (f == kxnull || f != Dest->GetPixelFormat())
        return;
    const int bpp = Mask->GetBitsPerPixel();
    // Mask pixel (x, y) takes our pixel (x - bx1, y - by1) into Dest (x, y): both must
    // exist, so the loop runs over the part inside this image and inside Dest.
    const int64_t xEnd = std::min({bx2, int64_t(Dest->FWidth) - 1, bx1 + FWidth - 1});
    const int64_t yEnd = std::min({by2, int64_t(Dest->FHeight) - 1, by1 + FHeight - 1});
    TKXBitmap* sa = FAlphaChannel.get();
    TKXBitmap* da = sa ? Dest->GetAlphaChannel() : nullptr;
    TKXAccessGuard gs(this, kxdRead);
    std::unique_ptr<TKXAccessGuard> ga;
    if (sa)
        ga = std::make_unique<TKXAccessGuard>(sa, kxdRead);
    for (int64_t y = by1; y <= yEnd; ++y) {
        const uint8_t* m = Mask->GetScanLine(static_cast<int>(y));
        if (!m)
            continue;
        const uint8_t* s = GetScanLine(static_cast<int>(y - by1));
        uint8_t* d = Dest->GetScanLine(static_cast<int>(y));
        const uint8_t* as = da ? sa->GetScanLine(static_cast<int>(y - by1)) : nullptr;
        uint8_t* ad = da ? da->GetScanLine(static_cast<int>(y)) : nullptr;
        for (int64_t x = bx1; x <= xEnd; ++x) {
            const int mv = MaskValue(m, bpp, x);
            if (mv == 0)
                continue;
            MaskPixel(f, bpp, mv, s, x - bx1, d, x);
            if (ad)
                MaskPixel(kx8g, bpp, mv, as, x - bx1, ad, x);
        }
    }
    if (da)
        da->Full = false;
}

// ---------------------------------------------------------------------------
// Whole-image tests

void TKXBitmap::SyncFull()
{
    TKXAccessGuard g(this, kxdRead);
    bool full = true;
    for (int r = 0; r < GetHeight() && full; ++r) {
        const uint8_t* p = GetScanLine(r);
        for (int i = 0; i < FRowLen; ++i)
            if (p[i] != 255) {
                full = false;
                break;
            }
    }
    Full = full;
}

bool TKXBitmap::IsAllBlack()
{
    TKXAccessGuard g(this, kxdRead);
    for (int r = 0; r < GetHeight(); ++r) {
        const uint8_t* p = GetScanLine(r);
        for (int i = 0; i < FRowLen; ++i)
            if (p[i] != 0)
                return false;
    }
    return true;
}

bool TKXBitmap::IsGrayScale()
{
    const TKXPixelFormat f = GetPixelFormat();
    if (f == kx8p) {
        for (int i = 0; i < FPaletteLen; ++i)
            if (FPalette[i].r != FPalette[i].g || FPalette[i].g != FPalette[i].b)
                return false;
        return true;
    }
    if (f == kx24RGB) {
        TKXAccessGuard g(this, kxdRead);
        for (int r = 0; r < FHeight; ++r) {
            const uint8_t* p = GetScanLine(r);
            for (int x = 0; x < FWidth; ++x, p += 3)
                if (p[0] != p[1] || p[1] != p[2])
                    return false;
        }
    }
    return true;
}

void TKXBitmap::AutoCalcBWValues()
{
    const TKXPixelFormat f = GetPixelFormat();
    double lo, hi;
    switch (f) {
    case kx8g: lo = 255; hi = -255; break;
    case kx16g: lo = 65535; hi = -65535; break;
    case kx32f: lo = 1e8; hi = -1e8; break;
    default: return;
    }
    TKXAccessGuard g(this, kxdRead);
    for (int r = 0; r < FHeight; ++r) {
        const uint8_t* p = GetScanLine(r);
        for (int x = 0; x < FWidth; ++x) {
            const double v = f == kx8g ? p[x] : f == kx16g ? LoadU16(p + 2 * x) : double(LoadF32(p + 4 * x));
            // NaN fails both tests and is passed over.
            if (v < lo)
                lo = v;
            if (v > hi)
                hi = v;
        }
    }
    BlackValue = lo;
    WhiteValue = hi;
}
