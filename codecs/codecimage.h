// Shared by the image codecs: a decoded image allocated within the pixel limit, and the
// copy a writer converts when its output cannot take the image's pixel format.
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

// A copy of Source in memory, converted to Format.
std::unique_ptr<TKXBitmap> KXCodecCopyAs(TKXBitmap* Source, TKXPixelFormat Format);

// Source when it has Format, else a copy converted to Format, kept in Copy.
TKXBitmap* KXCodecConvertedCopy(TKXBitmap* Source, TKXPixelFormat Format, std::unique_ptr<TKXBitmap>& Copy);

}  // namespace Kestrixio
