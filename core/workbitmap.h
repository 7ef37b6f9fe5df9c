// Two light rasters beside TKXBitmap: the DIB (1 or 24 bits, for printing, previews,
// thumbnails and clipboard exchange) and the work bitmap filters use as scratch space;
// plus the block copy between a bottom-up row buffer and a platform bitmap.
#pragma once

#include <cstdint>
#include <memory>

#include <QImage>

#include "core/basebitmap.h"
#include "core/coredefs.h"
#include "platform/bitmap.h"
#include "platform/dib.h"

namespace Kxcoreutils {

// Frees a pixel block made by KXAllocPixelBlock.
struct TKXPixelBlockFree {
    void operator()(uint8_t* P) const noexcept;
};
using TKXPixelBlock = std::unique_ptr<uint8_t[], TKXPixelBlockFree>;

// One zeroed block of RowLen x Height bytes aligned to 32 bytes. Raises EOutOfMemory when
// RowLen exceeds 2^31-1, the block exceeds kxgMaxImageBytes or the heap refuses it.
TKXPixelBlock KXAllocPixelBlock(int64_t RowLen, int64_t Height);

}  // namespace Kxcoreutils

#pragma pack(push, 1)
// The header and the colour table of a 1-bit DIB: 0 black, 1 white.
struct TKXDibInfo {
    TKXDibInfoHeader Header;
    TRGBA Colors[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
};
#pragma pack(pop)
static_assert(sizeof(TKXDibInfoHeader) == 40 && sizeof(TKXDibInfo) == 48);

// A device-independent bitmap: rows bottom-up in one zeroed block, 32-bit aligned rows.
// 1 and 24 bits per pixel (8 bits is kept too, as grey, for DIB imports); it draws
// through a QImage copy of its pixels.
class TKXDibbitmap : public TKXBaseBitmap {
public:
    TKXDibbitmap() = default;
    ~TKXDibbitmap() override;

    // New zeroed pixels. A zero or negative size, or a bit count other than 1, 8 or 24,
    // changes nothing; a size over the limits raises EOutOfMemory and leaves it empty.
    void AllocateBits(int Width, int Height, int BitCount);
    void FreeBits();
    // Bitmap becomes pf1bit (black/white table) or pf24bit (pf8bit with a grey table for
    // 8 bits) of this size, row y receiving row y.
    void CopyToTBitmap(TBitmap* Bitmap);

    // A top-down copy of the pixels (Format_Mono, Format_Indexed8 grey or Format_BGR888);
    // a null image when there are no pixels.
    QImage ToQImage() const;
    // Takes back the top-left part of Image (usually a ToQImage() result drawn on),
    // converted to this bit count: 1 bit is white where the grey level is 128 or more.
    void CopyFromQImage(const QImage& Image);

    uint8_t* GetBits() const { return FBits.get(); }
    const TKXDibInfo& GetInfo() const { return FInfo; }

    // TKXBaseBitmap
    uint8_t* GetScanLine(int Row) override;  // nullptr outside the rows
    int GetBitCount() override { return FBitCount; }
    int GetHeight() override { return FHeight; }
    int GetWidth() override { return FWidth; }
    TKXPixelFormat GetPixelFormat() override;
    int GetRowLen() override { return FRowLen; }
    TRGB GetPalette(int Index) override;
    void SetPalette(int Index, TRGB Value) override;
    int GetPaletteLen() override { return 0; }
    // kx1g and kx24RGB only; other formats are ignored.
    void Allocate(int Width, int Height, TKXPixelFormat PixelFormat) override;
    // Only a TKXDibbitmap is taken (its size, bit count and pixels); other sources are ignored.
    void Assign(TObject* Source) override;

private:
    const uint8_t* Row(int Y) const;

    int FWidth = 0;
    int FHeight = 0;
    int FBitCount = 0;
    int FRowLen = 0;
    Kxcoreutils::TKXPixelBlock FBits;
    TKXDibInfo FInfo;
};

// Scratch raster of any bits per pixel with typed pixel addresses; rows bottom-up, 32-bit
// aligned, zeroed when allocated. Addresses outside the rows or past a row's end are
// nullptr, and SetBit ignores them.
class TKXWorkBitmap : public TObject {
public:
    TKXWorkBitmap() = default;
    TKXWorkBitmap(int Width, int Height, int BitsPerPixel);
    ~TKXWorkBitmap() override = default;

    // Nothing when all three equal the current ones (the pixels stay); otherwise a new
    // zeroed block, or none for a zero or negative value. A size over the limits raises
    // EOutOfMemory and leaves it empty.
    void AllocateBits(int Width, int Height, int BitsPerPixel);
    void FreeBits();

    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    int GetBitsPerPixel() const { return FBitsPerPixel; }
    int GetRowLen() const { return FRowLen; }
    uint8_t* GetBits() const { return FBits.get(); }

    uint8_t* GetScanline(int Row) const
    {
        if (static_cast<unsigned>(Row) >= static_cast<unsigned>(FHeight))
            return nullptr;
        return FBits.get() + int64_t(FHeight - 1 - Row) * FRowLen;
    }
    uint8_t* GetPByte(int Row, int Col) const { return Pixel(Row, Col, 1); }
    TRGB* GetPRGB(int Row, int Col) const { return reinterpret_cast<TRGB*>(Pixel(Row, Col, 3)); }
    float* GetPSingle(int Row, int Col) const { return reinterpret_cast<float*>(Pixel(Row, Col, 4)); }
    int32_t* GetPInteger(int Row, int Col) const { return reinterpret_cast<int32_t*>(Pixel(Row, Col, 4)); }
    double* GetPDouble(int Row, int Col) const { return reinterpret_cast<double*>(Pixel(Row, Col, 8)); }
    // Bit Col of row Row, the most significant bit of each byte first.
    void SetBit(int Row, int Col, bool Value);

private:
    uint8_t* Pixel(int Row, int Col, int Size) const
    {
        uint8_t* row = GetScanline(Row);
        if (!row || Col < 0 || (int64_t(Col) + 1) * Size > FRowLen)
            return nullptr;
        return row + int64_t(Col) * Size;
    }

    int FWidth = 0;
    int FHeight = 0;
    int FBitsPerPixel = 0;
    int FRowLen = 0;
    Kxcoreutils::TKXPixelBlock FBits;
};

namespace Kxcoreutils {

// Moves a Width x Height block between Data (rows of Step bytes, the block bottom-up:
// buffer row BufRow + k is bitmap row BitmapY + Height - 1 - k) and a pf1bit, pf8bit or
// pf24bit Bitmap. Direction 0 writes the bitmap, 1 reads it; with a pf1bit bitmap and
// BufferBits 24, reading turns each bit into (0,0,0) or (255,255,255). Columns and rows
// outside the bitmap, or before the start of a buffer row, are skipped.
void KXBitmapMapXCopy(uint8_t* Data, int64_t Step, int BufferBits, TBitmap* Bitmap, int BufX, int BufRow,
                      int BitmapX, int BitmapY, int Width, int Height, int Direction);

}  // namespace Kxcoreutils
