// Packed device-independent bitmaps (video frames, clipboard data) into images: the
// uncompressed RGB layouts of 1, 4, 8, 16, 24 and 32 bits and the 16- and 32-bit bit-field
// layouts.
#pragma once

#include <cstdint>

class TKXBaseBitmap;
class TKXDibbitmap;

namespace Kestrixproc {

// The packed DIB at DIB (DIBSize bytes: header, colour table or masks, then rows unless
// Bits is given, where BitsSize bytes of rows lie) into Bitmap, allocated at the DIB's size
// (an image already of that size and format is written in place, its alpha layer kept):
// kx1g for 1 bit, kx24RGB for the others. Colour tables are applied (a 1-bit entry is
// white when its grey level is 128 or more); rows run bottom-up for a positive height,
// top-down for a negative one. Returns biBitCount (0 when there is no whole header). A
// header, table, masks or rows that do not fit, a size past kxgMaxImagePixels, or a
// layout other than those above leave Bitmap untouched.
int _CopyDIB2BitmapEx(const void* DIB, int64_t DIBSize, TKXBaseBitmap* Bitmap, const uint8_t* Bits = nullptr,
                      int64_t BitsSize = 0);

// The same into a device-independent bitmap of 1 bit (1-bit DIBs) or 24 bits (the
// others); Dest is left empty when nothing could be drawn.
int _KXCopyDIB2Bitmap2Ex(const void* DIB, int64_t DIBSize, TKXDibbitmap* Dest, const uint8_t* Bits = nullptr,
                         int64_t BitsSize = 0);

}  // namespace Kestrixproc
