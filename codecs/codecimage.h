// Shared by the image codecs: a decoded image allocated within the pixel limit, the check
// that a file's data could fill the raster its header names, and the copy a writer
// converts when its output cannot take the image's pixel format.
#pragma once

#include <cstdint>
#include <memory>

#include "core/basebitmap.h"
#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixio {

// Allocates Bitmap; false, with the abort flag set, for a size of 0, one past
// kxgMaxImagePixels or one there is no memory for.
bool KXCodecAllocate(TKXBitmap* Bitmap, int64_t Width, int64_t Height, TKXPixelFormat Format, TProgressRec& Progress);

// Whether Bytes bytes of coded data could give RasterBytes bytes of raster when the coder
// gives at most Out raster bytes for every In data bytes. Readers ask before they allocate,
// so a few bytes of header cannot make a huge image, and refuse as for a file cut short.
// Bytes -1 (a stream that cannot tell its size, as KXStreamBytesLeft answers) is not
// judged: the rows arrive or not, and the pixel limit still holds.
bool KXDataCanFill(int64_t RasterBytes, int64_t Bytes, int64_t Out, int64_t In = 1);

// Uncoded rows give one raster byte per data byte, but a file cut short keeps the rows it
// holds: data down to 1/32 of the raster count as a cut file, not as a lying header.
constexpr int64_t kxUncodedExpansion = 32;
// deflate at best: 258 bytes from a length and a distance code of one bit each.
constexpr int64_t kxDeflateExpansion = 1032;

// A copy of Source in memory, converted to Format.
std::unique_ptr<TKXBitmap> KXCodecCopyAs(TKXBitmap* Source, TKXPixelFormat Format);

// Source when it has Format, else a copy converted to Format, kept in Copy.
TKXBitmap* KXCodecConvertedCopy(TKXBitmap* Source, TKXPixelFormat Format, std::unique_ptr<TKXBitmap>& Copy);

}  // namespace Kestrixio
