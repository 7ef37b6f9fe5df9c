// Packed DIBs into images: the checks on header, table and rows, then one row loop per
// layout.
#include "proc/dibimport.h"

#include <algorithm>
#include <cstring>

#include "core/bitmap.h"
#include "core/workbitmap.h"
#include "platform/bitmap.h"
#include "platform/dib.h"

namespace Kestrixproc {

namespace {

constexpr int64_t kMaxDimension = 65535;

uint32_t LE32(const uint8_t* P)
{
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

// One channel of a bit-field pixel as 8 bits: the mask's bits, shifted down to its lowest
// set bit and scaled to 8 bits (the top bits kept when wider, the value moved up when
// narrower, so 5 bits of 31 give 248).
struct TChannel {
    uint32_t Mask = 0;
    int Shift = 0;
    int Width = 0;
    void Set(uint32_t M)
    {
        Mask = M;
        Shift = M ? __builtin_ctz(M) : 0;
        Width = __builtin_popcount(M);
    }
    uint8_t Get(uint32_t V) const
    {
        if (Width == 0)
            return 0;
        const uint32_t v = (V & Mask) >> Shift;
        return static_cast<uint8_t>(Width >= 8 ? v >> (Width - 8) : v << (8 - Width));
    }
};

// A YUV frame: its samples at Bits, or after the header.
int CopyYUVFrame(const uint8_t* Base, int64_t DIBSize, const TKXDibInfoHeader& H, TKXYUVLayout Layout,
                 TKXBaseBitmap* Bitmap, const uint8_t* Bits, int64_t BitsSize)
{
    const int64_t w = H.biWidth, ah = H.biHeight < 0 ? -int64_t(H.biHeight) : int64_t(H.biHeight);
    const uint8_t* source = Bits ? Bits : Base + H.biSize;
    const int64_t available = Bits ? BitsSize : DIBSize - H.biSize;
    if (available < KXDibYUVBytes(Layout, w, ah))
        return 0;
    // Positive heights run top-down, except in the two layouts that store rows the other way.
    const bool reversed = Layout == TKXYUVLayout::Y41P || H.biCompression == KXDibFourCC("cyuv");
    const bool topDown = reversed ? H.biHeight < 0 : H.biHeight > 0;
    const int width = static_cast<int>(w), height = static_cast<int>(ah);
    // The frame is checked whole first, so an image of the frame's size is written in place.
    if (Bitmap->GetWidth() != width || Bitmap->GetHeight() != height || Bitmap->GetPixelFormat() != kx24RGB)
        Bitmap->Allocate(width, height, kx24RGB);
    if (Bitmap->GetWidth() != width || Bitmap->GetHeight() != height)
        return 0;
    using TCopier = bool (*)(const uint8_t*, int64_t, TKXBaseBitmap*, bool);
    TCopier copier = nullptr;
    switch (Layout) {
    case TKXYUVLayout::IYU1: copier = _CopyIYU1ToBitmap; break;
    case TKXYUVLayout::IYU2: copier = _CopyIYU2ToBitmap; break;
    case TKXYUVLayout::UYVY: copier = _CopyUYVYToBitmap; break;
    case TKXYUVLayout::YUY2: copier = _CopyYUY2ToBitmap; break;
    case TKXYUVLayout::YVYU: copier = _CopyYVYUToBitmap; break;
    case TKXYUVLayout::Y41P: copier = _CopyY41PToBitmap; break;
    case TKXYUVLayout::Y211: copier = _CopyY211ToBitmap; break;
    case TKXYUVLayout::CLJR: copier = _CopyCLJRToBitmap; break;
    case TKXYUVLayout::YVU9: copier = _CopyYVU9ToBitmap; break;
    case TKXYUVLayout::YV12: copier = _CopyYV12ToBitmap; break;
    case TKXYUVLayout::I420: copier = _CopyI420ToBitmap; break;
    case TKXYUVLayout::None: return 0;
    }
    return copier(source, available, Bitmap, topDown) ? H.biBitCount : 0;
}

}  // namespace

int _CopyDIB2BitmapEx(const void* DIB, int64_t DIBSize, TKXBaseBitmap* Bitmap, const uint8_t* Bits, int64_t BitsSize)
{
    if (!DIB || DIBSize < 40 || !Bitmap)
        return 0;
    const auto* base = static_cast<const uint8_t*>(DIB);
    TKXDibInfoHeader h;
    std::memcpy(&h, base, 40);
    const int bits = h.biBitCount;
    if (h.biSize < 40 || h.biSize > DIBSize)
        return 0;
    const int64_t w = h.biWidth;
    const int64_t ah = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    if (w < 1 || w > kMaxDimension || ah < 1 || ah > kMaxDimension || w * ah > kxgMaxImagePixels)
        return 0;
    const TKXYUVLayout yuv = KXDibYUVLayout(h.biCompression);
    if (yuv != TKXYUVLayout::None)
        return CopyYUVFrame(base, DIBSize, h, yuv, Bitmap, Bits, BitsSize);

    // Layout and where the colour table or masks lie.
    int64_t after = h.biSize;  // where the rows start in the DIB
    TRGB table[256];
    bool white[2] = {false, true};
    TChannel r, g, b;
    if (h.biCompression == BI_RGB) {
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return 0;
        if (bits <= 8) {
            const int64_t most = int64_t(1) << bits;
            const int64_t used = h.biClrUsed ? h.biClrUsed : most;
            if (used > most || h.biSize + used * 4 > DIBSize)
                return 0;
            for (int64_t i = 0; i < most; ++i) {
                table[i] = TRGB{};
                if (i < used) {
                    const uint8_t* e = base + h.biSize + 4 * i;
                    table[i] = TRGB{e[0], e[1], e[2]};
                }
            }
            if (bits == 1)
                for (int i = 0; i < 2; ++i)
                    white[i] = (table[i].r * 21 + table[i].g * 71 + table[i].b * 8) / 100 >= 128;
            after += used * 4;
        } else if (bits == 16) {
            r.Set(0x7C00);
            g.Set(0x03E0);
            b.Set(0x001F);
        }
    } else if (h.biCompression == BI_BITFIELDS) {
        if (bits != 16 && bits != 32)
            return 0;
        // The masks follow a 40-byte header, or are its last fields in a longer one.
        const int64_t at = 40;
        if (at + 12 > DIBSize)
            return 0;
        r.Set(LE32(base + at));
        g.Set(LE32(base + at + 4));
        b.Set(LE32(base + at + 8));
        after = std::max<int64_t>(after, at + 12);
    } else {
        return 0;  // run-length layouts are refused, others unknown
    }

    const int64_t rowLen = KXDibRowLen(w, bits);
    const uint8_t* rows = Bits;
    int64_t available = BitsSize;
    if (!rows) {
        rows = base + std::min(after, DIBSize);
        available = DIBSize - std::min(after, DIBSize);
    }
    if (available < rowLen * ah)
        return 0;

    const int width = static_cast<int>(w), height = static_cast<int>(ah);
    // Every row is written whole: an image already of this size and format is kept.
    const TKXPixelFormat format = bits == 1 ? kx1g : kx24RGB;
    if (Bitmap->GetWidth() != width || Bitmap->GetHeight() != height || Bitmap->GetPixelFormat() != format)
        Bitmap->Allocate(width, height, format);
    if (Bitmap->GetWidth() != width || Bitmap->GetHeight() != height)
        return 0;
    const TKXAccessGuard guard(Bitmap, kxdWrite);
    const bool topDown = h.biHeight < 0;
    const int64_t byteCount1 = (w + 7) / 8;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = rows + rowLen * (topDown ? y : height - 1 - y);
        uint8_t* d = Bitmap->GetScanLine(y);
        if (!d)
            continue;
        switch (bits) {
        case 1:
            if (!white[0] && white[1])
                std::memcpy(d, s, static_cast<size_t>(byteCount1));
            else if (white[0] && !white[1])
                for (int64_t i = 0; i < byteCount1; ++i)
                    d[i] = static_cast<uint8_t>(~s[i]);
            else
                std::memset(d, white[0] ? 0xFF : 0, static_cast<size_t>(byteCount1));
            break;
        case 4:
            for (int x = 0; x < width; ++x) {
                const uint8_t v = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
                std::memcpy(d + 3 * x, &table[v], 3);
            }
            break;
        case 8:
            for (int x = 0; x < width; ++x)
                std::memcpy(d + 3 * x, &table[s[x]], 3);
            break;
        case 16:
            for (int x = 0; x < width; ++x) {
                const uint32_t v = uint32_t(s[2 * x]) | uint32_t(s[2 * x + 1]) << 8;
                d[3 * x] = b.Get(v);
                d[3 * x + 1] = g.Get(v);
                d[3 * x + 2] = r.Get(v);
            }
            break;
        case 24: std::memcpy(d, s, static_cast<size_t>(3 * w)); break;
        case 32:
            if (h.biCompression == BI_BITFIELDS) {
                for (int x = 0; x < width; ++x) {
                    const uint32_t v = LE32(s + 4 * x);
                    d[3 * x] = b.Get(v);
                    d[3 * x + 1] = g.Get(v);
                    d[3 * x + 2] = r.Get(v);
                }
            } else {
                for (int x = 0; x < width; ++x)
                    std::memcpy(d + 3 * x, s + 4 * x, 3);
            }
            break;
        }
    }
    return bits;
}

int _CopyDIB2Bitmap(const void* DIB, int64_t DIBSize, TBitmap* Bitmap, const uint8_t* Bits, int64_t BitsSize)
{
    if (!Bitmap)
        return 0;
    TKXBitmap wrapper;
    wrapper.EncapsulateTBitmap(Bitmap, true);
    return _CopyDIB2BitmapEx(DIB, DIBSize, &wrapper, Bits, BitsSize);
}

int _KXCopyDIB2Bitmap2Ex(const void* DIB, int64_t DIBSize, TKXDibbitmap* Dest, const uint8_t* Bits, int64_t BitsSize)
{
    if (!Dest)
        return 0;
    Dest->FreeBits();
    return _CopyDIB2BitmapEx(DIB, DIBSize, Dest, Bits, BitsSize);
}

}  // namespace Kestrixproc
