// Hidden data in the least significant bits of a true-colour image: an 8-byte header
// (marker and length) and the data, one bit per channel byte, rows top first.
#pragma once

#include <cstdint>

class TKXBitmap;

namespace Kestrixproc {

// (width x height x 3) div 8 - 8: data bytes a kx24RGB image can carry (may be negative).
int64_t _KXHiddenCapacity(TKXBitmap* Bitmap);

// Writes the header for Size and the Size bytes at Data, as far as the carrier reaches.
// Size -1 writes the invalidating marker only. Returns the data bytes stored; nothing is
// written (0) for Size < -1, a missing Data with Size > 0, or another format than kx24RGB.
int _KXWriteHidden(TKXBitmap* Bitmap, const uint8_t* Data, int Size);

// Reads the header and copies at most Len data bytes into Data (Copied, when given,
// receives how many). Returns the stored size, or 0 when the header is not valid.
int _KXReadHidden(TKXBitmap* Bitmap, uint8_t* Data, int Len, int* Copied = nullptr);

}  // namespace Kestrixproc
