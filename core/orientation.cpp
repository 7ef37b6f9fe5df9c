// EXIF orientation: exact flips and quarter turns of any pixel format, with the alpha
// layer.
#include "core/orientation.h"

#include <cstring>
#include <vector>

#include "core/bitmap.h"

namespace Kxcoreutils {

namespace {

// Source pixel of destination (x, y) for an orientation; Wd, Hd the destination size.
struct TMap {
    int Orientation;
    int64_t W, H;  // source size
    void Source(int64_t x, int64_t y, int64_t& sx, int64_t& sy) const
    {
        switch (Orientation) {
        case 2: sx = W - 1 - x; sy = y; break;
        case 3: sx = W - 1 - x; sy = H - 1 - y; break;
        case 4: sx = x; sy = H - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = H - 1 - x; break;
        case 7: sx = W - 1 - y; sy = H - 1 - x; break;
        case 8: sx = W - 1 - y; sy = x; break;
        default: sx = x; sy = y; break;
        }
    }
};

void Transform(TKXBitmap* Bitmap, int Orientation)
{
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    if (W < 1 || H < 1 || pf == kxnull)
        return;
    const bool swap = Orientation >= 5;
    const int Wd = swap ? H : W, Hd = swap ? W : H;
    const int64_t srcRow = pf == kx1g ? (int64_t(W) + 7) / 8 : int64_t(W) * pixels::BytesPerPixel(pf);
    const int64_t dstRow = pf == kx1g ? (int64_t(Wd) + 7) / 8 : int64_t(Wd) * pixels::BytesPerPixel(pf);
    const int bpp = pixels::BytesPerPixel(pf);

    // The source, read once; the image is then re-allocated at the turned size.
    std::vector<uint8_t> src(static_cast<size_t>(srcRow * H));
    {
        const TKXAccessGuard g(Bitmap, kxdRead);
        for (int y = 0; y < H; ++y)
            std::memcpy(src.data() + y * srcRow, Bitmap->GetScanLine(y), static_cast<size_t>(srcRow));
    }
    TRGB palette[256];
    const int paletteColors = Bitmap->PaletteColors;
    if (pf == kx8p)
        for (int i = 0; i < 256; ++i)
            palette[i] = Bitmap->GetPalette(i);
    std::unique_ptr<TKXBitmap> alpha;
    if (Bitmap->GetHasAlphaChannel()) {
        alpha = std::make_unique<TKXBitmap>();
        alpha->Assign(Bitmap->GetAlphaChannel());
        Transform(alpha.get(), Orientation);
    }
    const bool full = alpha ? Bitmap->GetAlphaChannel()->Full : false;

    Bitmap->Allocate(Wd, Hd, pf);
    if (pf == kx8p) {
        for (int i = 0; i < 256; ++i)
            Bitmap->SetPalette(i, palette[i]);
        Bitmap->PaletteColors = paletteColors;
    }
    const TMap map{Orientation, W, H};
    std::vector<uint8_t> row(static_cast<size_t>(dstRow), 0);
    {
        const TKXAccessGuard g(Bitmap, kxdWrite);
        for (int y = 0; y < Hd; ++y) {
            std::memset(row.data(), 0, row.size());
            for (int x = 0; x < Wd; ++x) {
                int64_t sx = 0, sy = 0;
                map.Source(x, y, sx, sy);
                const uint8_t* s = src.data() + sy * srcRow;
                if (pf == kx1g) {
                    if ((s[sx >> 3] >> (7 - (sx & 7))) & 1)
                        row[static_cast<size_t>(x >> 3)] |= uint8_t(0x80 >> (x & 7));
                } else {
                    std::memcpy(row.data() + int64_t(x) * bpp, s + sx * bpp, static_cast<size_t>(bpp));
                }
            }
            std::memcpy(Bitmap->GetScanLine(y), row.data(), row.size());
        }
    }
    if (alpha) {
        Bitmap->GetAlphaChannel()->Assign(alpha.get());
        Bitmap->GetAlphaChannel()->Full = full;
    }
}

}  // namespace

void KXAdjustEXIFOrientation(TKXBitmap* Bitmap, int Orientation)
{
    if (!Bitmap || Orientation < 2 || Orientation > 8)
        return;
    Transform(Bitmap, Orientation);
}

}  // namespace Kxcoreutils
