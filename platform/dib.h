// The header of a packed device-independent bitmap, as bitmap files, video frames and
// the clipboard carry it (little-endian, 40 bytes).
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct TKXDibInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // positive: rows bottom-up
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;  // uncompressed
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(TKXDibInfoHeader) == 40);

constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;

// Bytes of one row of Width pixels at BitCount bits, rows padded to 32 bits; computed in
// 64 bits, so any int32 width and bit count fits.
constexpr int64_t KXDibRowLen(int64_t Width, int64_t BitCount) { return ((Width * BitCount + 31) / 32) * 4; }
