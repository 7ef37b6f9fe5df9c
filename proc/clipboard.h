// The routines beneath the processing component's clipboard operations: images to packed
// DIBs, bit copies of 1-bit rows, clearing through a selection, copies and comparisons of
// platform bitmaps and colour tables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/coredefs.h"
#include "platform/bitmap.h"
#include "platform/color.h"

class TKXBaseBitmap;
class TKXBitmap;
class TKXMask;

namespace Kestrixproc {

// The clipboard formats of the library: the raw image record (any format, palette and alpha
// layer) and the packed DIB that other programs read, with a bitmap file header first.
extern const char* const KXRAWCLIPFORMAT_NAME;  // "application/x-kestrix-raw-format"
extern const char* const KXDIBCLIPFORMAT_NAME;  // "image/bmp"

// A packed DIB (header, colour table, rows bottom-up, 4 spare bytes) of the rectangle
// [x1, x2) x [y1, y2); x2 = 0 means the width, y2 = 0 the height. The rectangle is limited to
// the image. kx1g gives 1 bit (black, white), kx8g and kx8p 8 bits (the grey ramp or the
// palette), the others 24 bits. Padding, spare bytes and unused table slots are 0; an empty
// rectangle or image gives an empty buffer.
std::vector<uint8_t> _CopyBitmaptoDIBEx(TKXBaseBitmap* Bitmap, int x1, int y1, int x2, int y2);

// The 14-byte bitmap file header that makes a packed DIB a BMP file.
std::vector<uint8_t> KXDibToBMPFile(const std::vector<uint8_t>& Dib);

// Copies BitCount bits (most significant bit first) from bit SrcBitPos of Source to bit
// DestBitPos of Dest, keeping the other bits of the first and last destination bytes.
// At most SourceBytes bytes are read, counted from the byte holding bit SrcBitPos; bits past
// them read as 0. Nothing when BitCount < 1 or a position is negative.
void _CopyBits(uint8_t* Dest, const uint8_t* Source, int DestBitPos, int SrcBitPos, int BitCount, int SourceBytes);

// The selected pixels of Bitmap become Background (an 8-bit mask blends by its value).
void _ClearSelMaskEx(TKXBitmap* Bitmap, TKXMask* Mask, TColor Background);

// Dest becomes the rectangle of Source (x2 = 0 or past the width means the width, y2 alike)
// in Source's pixel format: 24-bit rows byte for byte, 1-bit rows bit for bit; other formats
// are sized only.
void _CopyBitmapRect(TBitmap* Source, TBitmap* Dest, int x1, int y1, int x2, int y2);
// Dest becomes a copy of Source's size, format, colour table and pixels (1 x 1 for an empty
// Source).
void KXCopyBitmap(TBitmap* Source, TBitmap* Dest);
std::unique_ptr<TBitmap> KXCloneBitmap(TBitmap* Source);
// Equal size and equal pixel rows.
bool _BitmapCompareX(TBitmap* A, TBitmap* B);
// Equal size, equal presence of an alpha layer, equal rows of pixels and of alpha.
bool _BitmapCompareXEx(TKXBitmap* A, TKXBitmap* B);
// A colour table of the first Count entries (at most 256).
std::vector<TPaletteEntry> _CreateWinPalette(const TRGB* Palette, int Count);

}  // namespace Kestrixproc
