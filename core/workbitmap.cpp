// The DIB and work rasters, and the block copy between row buffers and platform bitmaps.
#include "core/workbitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/asan.h"
#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "platform/exceptions.h"

namespace Kxcoreutils {

namespace {

constexpr size_t kBlockAlign = 32;

using Kxcoreutils::pixels::CopyBits;
using Kxcoreutils::pixels::GetBit;

}  // namespace

void TKXPixelBlockFree::operator()(uint8_t* P) const noexcept
{
    if (!P)
        return;
#ifdef KX_ASAN
    ASAN_UNPOISON_MEMORY_REGION(P - 1, 1);
#endif
    std::free(P - P[-1]);
}

TKXPixelBlock KXAllocPixelBlock(int64_t RowLen, int64_t Height)
{
    if (RowLen <= 0 || Height <= 0)
        return TKXPixelBlock();
    // RowLen <= 2^31-1 and Height < 2^31 keep the product far from overflowing.
    if (RowLen > INT32_MAX || Height > INT32_MAX || RowLen * Height > kxgMaxImageBytes)
        throw EOutOfMemory("Out of memory for " + std::to_string(Height) + " rows of " + std::to_string(RowLen) +
                           " bytes");
    const auto size = static_cast<size_t>(RowLen * Height);
    // calloc hands a large block over as fresh pages that the system zeroes when they are
    // first touched, so the rows of an image a reader never reaches (a truncated file) cost
    // neither the clearing nor the memory. The block starts at the first aligned byte past
    // the allocation's start; the byte before it holds that distance (1 to 32).
    auto* raw = static_cast<uint8_t*>(std::calloc(size + kBlockAlign, 1));
    if (!raw)
        throw EOutOfMemory("Out of memory for " + std::to_string(size) + " bytes of pixels");
    const auto gap = kBlockAlign - (reinterpret_cast<uintptr_t>(raw) & (kBlockAlign - 1));
    uint8_t* p = raw + gap;
    p[-1] = static_cast<uint8_t>(gap);
    // The slack on either side stays outside the block for the sanitizer's checks.
    KXPoisonAround(raw, size + kBlockAlign, p, size);
    return TKXPixelBlock(p);
}

void KXBitmapMapXCopy(uint8_t* Data, int64_t Step, int BufferBits, TBitmap* Bitmap, int BufX, int BufRow,
                      int BitmapX, int BitmapY, int Width, int Height, int Direction)
{
    if (!Data || !Bitmap || Width <= 0 || Height <= 0 || (Direction != 0 && Direction != 1))
        return;
    const TPixelFormat format = Bitmap->GetPixelFormat();
    if (format != pf1bit && format != pf8bit && format != pf24bit)
        return;
    // Columns i of the block that land inside the bitmap and inside the buffer row.
    const int64_t first = std::max<int64_t>({0, -int64_t(BitmapX), -int64_t(BufX)});
    const int64_t last = std::min<int64_t>(Width, int64_t(Bitmap->GetWidth()) - BitmapX);
    if (first >= last)
        return;
    const int64_t count = last - first;
    const int64_t bx = int64_t(BitmapX) + first;
    const int64_t ux = int64_t(BufX) + first;
    const bool expand = format == pf1bit && Direction == 1 && BufferBits == 24;

    for (int64_t k = 0; k < Height; ++k) {
        const int64_t y = int64_t(BitmapY) + Height - 1 - k;
        const int64_t r = int64_t(BufRow) + k;
        if (y < 0 || y >= Bitmap->GetHeight() || r < 0)
            continue;
        uint8_t* buf = Data + r * Step;
        uint8_t* row = Bitmap->ScanLine(static_cast<int>(y));
        if (expand) {
            uint8_t* p = buf + ux * 3;
            for (int64_t i = 0; i < count; ++i, p += 3)
                p[0] = p[1] = p[2] = GetBit(row, bx + i) ? 255 : 0;
            continue;
        }
        switch (format) {
        case pf1bit:
            if (Direction == 0)
                CopyBits(buf, ux, row, bx, count);
            else
                CopyBits(row, bx, buf, ux, count);
            break;
        case pf8bit:
        case pf24bit: {
            const int n = format == pf8bit ? 1 : 3;
            uint8_t* b = buf + ux * n;
            uint8_t* m = row + bx * n;
            if (Direction == 0)
                std::memmove(m, b, static_cast<size_t>(count * n));
            else
                std::memmove(b, m, static_cast<size_t>(count * n));
            break;
        }
        default: break;
        }
    }
}

}  // namespace Kxcoreutils

// TKXDibbitmap

TKXDibbitmap::~TKXDibbitmap()
{
    FreeBits();
}

void TKXDibbitmap::AllocateBits(int Width, int Height, int BitCount)
{
    if (Width <= 0 || Height <= 0 || (BitCount != 1 && BitCount != 8 && BitCount != 24))
        return;
    FreeBits();
    const int64_t rowLen = Kxcoreutils::KXBitmapRowLen(Width, BitCount, 32);
    FBits = Kxcoreutils::KXAllocPixelBlock(rowLen, Height);  // raises with the object empty
    FWidth = Width;
    FHeight = Height;
    FBitCount = BitCount;
    FRowLen = static_cast<int>(rowLen);
    const int64_t image = rowLen * Height;
    FInfo.Header.biWidth = Width;
    FInfo.Header.biHeight = Height;
    FInfo.Header.biBitCount = static_cast<uint16_t>(BitCount);
    // The header's field is 32 bits; 0 is the lawful value of an uncompressed image.
    FInfo.Header.biSizeImage = image <= int64_t(UINT32_MAX) ? static_cast<uint32_t>(image) : 0;
}

void TKXDibbitmap::FreeBits()
{
    FBits.reset();
    FWidth = FHeight = FBitCount = FRowLen = 0;
    FInfo = TKXDibInfo();
}

const uint8_t* TKXDibbitmap::Row(int Y) const
{
    if (!FBits || Y < 0 || Y >= FHeight)
        return nullptr;
    return FBits.get() + int64_t(FHeight - 1 - Y) * FRowLen;
}

uint8_t* TKXDibbitmap::GetScanLine(int Row)
{
    return const_cast<uint8_t*>(this->Row(Row));
}

TKXPixelFormat TKXDibbitmap::GetPixelFormat()
{
    switch (FBitCount) {
    case 1: return kx1g;
    case 24: return kx24RGB;
    default: return kxnull;
    }
}

TRGB TKXDibbitmap::GetPalette(int)
{
    return TRGB();
}

void TKXDibbitmap::SetPalette(int, TRGB) {}

void TKXDibbitmap::Allocate(int Width, int Height, TKXPixelFormat PixelFormat)
{
    if (PixelFormat == kx1g)
        AllocateBits(Width, Height, 1);
    else if (PixelFormat == kx24RGB)
        AllocateBits(Width, Height, 24);
}

void TKXDibbitmap::Assign(TObject* Source)
{
    auto* src = dynamic_cast<TKXDibbitmap*>(Source);
    if (!src || src == this)
        return;
    if (!src->FBits) {
        FreeBits();
        return;
    }
    AllocateBits(src->FWidth, src->FHeight, src->FBitCount);
    std::memcpy(FBits.get(), src->FBits.get(), static_cast<size_t>(int64_t(FRowLen) * FHeight));
}

void TKXDibbitmap::CopyToTBitmap(TBitmap* Bitmap)
{
    if (!Bitmap)
        return;
    // Shrink first, so the format change converts one pixel rather than the old picture.
    Bitmap->SetSize(1, 1);
    if (FBitCount == 1) {
        Bitmap->SetPixelFormat(pf1bit);
        const TPaletteEntry bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        Bitmap->SetPaletteEntries(0, bw, 2);
    } else if (FBitCount == 8) {
        Bitmap->SetPixelFormat(pf8bit);
        TPaletteEntry grey[256];
        for (int i = 0; i < 256; ++i)
            grey[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
        Bitmap->SetPaletteEntries(0, grey, 256);
    } else if (FBitCount == 24) {
        Bitmap->SetPixelFormat(pf24bit);
    }
    Bitmap->SetSize(FWidth, FHeight);
    const auto n = static_cast<size_t>(std::min<int64_t>(FRowLen, Bitmap->RowBytes()));
    for (int y = 0; y < FHeight; ++y)
        std::memcpy(Bitmap->ScanLine(y), Row(y), n);
}

QImage TKXDibbitmap::ToQImage() const
{
    if (!FBits)
        return QImage();
    const QImage::Format format = FBitCount == 1   ? QImage::Format_Mono
                                  : FBitCount == 8 ? QImage::Format_Indexed8
                                                   : QImage::Format_BGR888;
    QImage img(FWidth, FHeight, format);
    if (img.isNull())
        throw EOutOfMemory("Out of memory for a " + std::to_string(FWidth) + " x " + std::to_string(FHeight) +
                           " image");
    if (FBitCount == 1) {
        img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    } else if (FBitCount == 8) {
        QList<QRgb> grey;
        for (int i = 0; i < 256; ++i)
            grey.push_back(qRgb(i, i, i));
        img.setColorTable(grey);
    }
    const auto n = static_cast<size_t>(std::min<int64_t>(FRowLen, img.bytesPerLine()));
    for (int y = 0; y < FHeight; ++y)
        std::memcpy(img.scanLine(y), Row(y), n);
    return img;
}

void TKXDibbitmap::CopyFromQImage(const QImage& Image)
{
    if (!FBits || Image.isNull())
        return;
    const int w = std::min(FWidth, Image.width());
    const int h = std::min(FHeight, Image.height());
    if (FBitCount == 24) {
        const QImage src = Image.convertToFormat(QImage::Format_BGR888);
        for (int y = 0; y < h; ++y)
            std::memcpy(GetScanLine(y), src.constScanLine(y), static_cast<size_t>(w) * 3);
        return;
    }
    const QImage src = Image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        uint8_t* d = GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            const int grey = qGray(s[x]);
            if (FBitCount == 8)
                d[x] = static_cast<uint8_t>(grey);
            else
                Kxcoreutils::pixels::PutBit(d, x, grey >= 128);
        }
    }
}

// TKXWorkBitmap

TKXWorkBitmap::TKXWorkBitmap(int Width, int Height, int BitsPerPixel)
{
    if (Width > 0 && Height > 0)
        AllocateBits(Width, Height, BitsPerPixel);
}

void TKXWorkBitmap::AllocateBits(int Width, int Height, int BitsPerPixel)
{
    if (Width == FWidth && Height == FHeight && BitsPerPixel == FBitsPerPixel)
        return;
    FreeBits();
    if (Width <= 0 || Height <= 0 || BitsPerPixel <= 0)
        return;
    const int64_t rowLen = Kxcoreutils::KXBitmapRowLen(Width, BitsPerPixel, 32);
    FBits = Kxcoreutils::KXAllocPixelBlock(rowLen, Height);  // raises with the object empty
    FWidth = Width;
    FHeight = Height;
    FBitsPerPixel = BitsPerPixel;
    FRowLen = static_cast<int>(rowLen);
}

void TKXWorkBitmap::FreeBits()
{
    FBits.reset();
    FWidth = FHeight = FBitsPerPixel = FRowLen = 0;
}

void TKXWorkBitmap::SetBit(int Row, int Col, bool Value)
{
    uint8_t* row = GetScanline(Row);
    if (!row || Col < 0 || Col / 8 >= FRowLen)
        return;
    Kxcoreutils::pixels::PutBit(row, Col, Value);
}
