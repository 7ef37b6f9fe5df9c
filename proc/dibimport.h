// Packed device-independent bitmaps (video frames, clipboard data) into images: the
// uncompressed RGB layouts of 1, 4, 8, 16, 24 and 32 bits, the 16- and 32-bit bit-field
// layouts and the YUV video layouts named by a FOURCC.
#pragma once

#include <cstdint>

#include "core/coredefs.h"

class TBitmap;
class TKXBaseBitmap;
class TKXDibbitmap;

namespace Kestrixproc {

// The packed DIB at DIB (DIBSize bytes: header, colour table or masks, then rows unless
// Bits is given, where BitsSize bytes of rows lie) into Bitmap, allocated at the DIB's size
// (an image already of that size and format is written in place, its alpha layer kept):
// kx1g for 1 bit, kx24RGB for the others. Colour tables are applied (a 1-bit entry is
// white when its grey level is 128 or more); RGB rows run bottom-up for a positive height,
// top-down for a negative one. A YUV layout reads its samples from Bits, or after the
// header when Bits is nullptr. Returns biBitCount; 0, with Bitmap untouched, when the
// header, table, masks, rows or planes do not fit, the size is past kxgMaxImagePixels, or
// the layout is run-length or unknown.
int _CopyDIB2BitmapEx(const void* DIB, int64_t DIBSize, TKXBaseBitmap* Bitmap, const uint8_t* Bits = nullptr,
                      int64_t BitsSize = 0);

// The same into a platform bitmap (pf1bit or pf24bit afterwards).
int _CopyDIB2Bitmap(const void* DIB, int64_t DIBSize, TBitmap* Bitmap, const uint8_t* Bits = nullptr,
                    int64_t BitsSize = 0);

// The same into a device-independent bitmap of 1 bit (1-bit DIBs) or 24 bits (the
// others); Dest is left empty when nothing could be drawn.
int _KXCopyDIB2Bitmap2Ex(const void* DIB, int64_t DIBSize, TKXDibbitmap* Dest, const uint8_t* Bits = nullptr,
                         int64_t BitsSize = 0);

// Video YUV (studio range, BT.601) to a pixel: y = (Y - 16) x 1.164, blue = y + (U - 128) x
// 2.018, green = y - (V - 128) x 0.813 - (U - 128) x 0.391, red = y + (V - 128) x 1.596, each
// rounded half to even and limited to 0..255.
void YUV2RGB(int Y, int U, int V, TRGB& Color);

// The layout copiers: Source holds SourceSize bytes of one frame the size of Bitmap, which
// is an allocated kx24RGB image. With TopDown the first source row is image row 0; without
// it the last. A last group that is only partly inside the width is decoded as far as it
// goes. False, with nothing written, when the frame does not fit SourceSize or Bitmap is
// not such an image.
bool _CopyIYU1ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown);
bool _CopyIYU2ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown);
bool _CopyUYVYToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown);
bool _CopyYUY2ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown);
bool _CopyYVYUToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown);
bool _CopyY41PToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown);
bool _CopyY211ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown);
// The 5-bit luma fields are scaled by 8 and the 6-bit chroma fields by 4 to reach 8 bits.
bool _CopyCLJRToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown);
// Planar: one chroma sample per 4 x 4 (YVU9) or 2 x 2 (YV12, I420) block; source row r takes
// chroma row r div 4 (r div 2).
bool _CopyYVU9ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown);
bool _CopyYV12ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown);
bool _CopyI420ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown);

}  // namespace Kestrixproc
