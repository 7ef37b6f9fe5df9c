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

// The video layouts a packed DIB may name in biCompression instead of an RGB layout: YUV
// samples in packed groups or in planes, by their FOURCC (first character in the low byte).
constexpr uint32_t KXDibFourCC(const char (&Code)[5])
{
    return uint32_t(uint8_t(Code[0])) | uint32_t(uint8_t(Code[1])) << 8 | uint32_t(uint8_t(Code[2])) << 16 |
           uint32_t(uint8_t(Code[3])) << 24;
}

enum class TKXYUVLayout : uint8_t { None, IYU1, IYU2, UYVY, YUY2, YVYU, Y41P, Y211, CLJR, YVU9, YV12, I420 };

constexpr TKXYUVLayout KXDibYUVLayout(uint32_t Compression)
{
    struct TName {
        uint32_t Code;
        TKXYUVLayout Layout;
    };
    constexpr TName names[] = {
        {KXDibFourCC("IYU1"), TKXYUVLayout::IYU1}, {KXDibFourCC("IYU2"), TKXYUVLayout::IYU2},
        {KXDibFourCC("UYVY"), TKXYUVLayout::UYVY}, {KXDibFourCC("UYNV"), TKXYUVLayout::UYVY},
        {KXDibFourCC("cyuv"), TKXYUVLayout::UYVY}, {KXDibFourCC("YUY2"), TKXYUVLayout::YUY2},
        {KXDibFourCC("YUNV"), TKXYUVLayout::YUY2}, {KXDibFourCC("YVYU"), TKXYUVLayout::YVYU},
        {KXDibFourCC("Y41P"), TKXYUVLayout::Y41P}, {KXDibFourCC("Y211"), TKXYUVLayout::Y211},
        {KXDibFourCC("CLJR"), TKXYUVLayout::CLJR}, {KXDibFourCC("YVU9"), TKXYUVLayout::YVU9},
        {KXDibFourCC("YV12"), TKXYUVLayout::YV12}, {KXDibFourCC("I420"), TKXYUVLayout::I420},
        {KXDibFourCC("IYUV"), TKXYUVLayout::I420},
    };
    for (const TName& n : names)
        if (n.Code == Compression)
            return n.Layout;
    return TKXYUVLayout::None;
}

// Bytes a frame of Width x Height pixels takes in a YUV layout; -1 for another layout or a
// size below 1. Packed rows are whole groups (the last one partly used) with no gap between
// rows; planar chroma planes are rounded up as well, so odd sizes keep their last samples.
constexpr int64_t KXDibYUVBytes(TKXYUVLayout Layout, int64_t Width, int64_t Height)
{
    if (Width < 1 || Height < 1)
        return -1;
    const auto groups = [Width](int64_t Pixels) { return (Width + Pixels - 1) / Pixels; };
    switch (Layout) {
    case TKXYUVLayout::IYU1: return groups(4) * 6 * Height;
    case TKXYUVLayout::IYU2: return Width * 3 * Height;
    case TKXYUVLayout::UYVY:
    case TKXYUVLayout::YUY2:
    case TKXYUVLayout::YVYU: return groups(2) * 4 * Height;
    case TKXYUVLayout::Y41P: return groups(8) * 12 * Height;
    case TKXYUVLayout::Y211:
    case TKXYUVLayout::CLJR: return groups(4) * 4 * Height;
    case TKXYUVLayout::YVU9: return Width * Height + 2 * groups(4) * ((Height + 3) / 4);
    case TKXYUVLayout::YV12:
    case TKXYUVLayout::I420: return Width * Height + 2 * groups(2) * ((Height + 1) / 2);
    case TKXYUVLayout::None: break;
    }
    return -1;
}
