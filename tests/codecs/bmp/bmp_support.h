// Builds BMP files byte by byte for the reader tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxcodectest {

inline void Put16(std::string& s, uint32_t v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

inline void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

struct TBmpLayout {
    uint32_t HeaderSize = 40;
    int32_t Width = 1;
    int32_t Height = 1;
    uint16_t BitCount = 24;
    uint32_t Compression = 0;
    uint32_t ImageSize = 0;  // 0: the pixel bytes' length
    int32_t PpmX = 0, PpmY = 0;
    uint32_t ColorsUsed = 0;
    std::vector<uint32_t> Palette;  // 0x00RRGGBB; three bytes each after a core header
    std::vector<uint32_t> Masks;    // written right after the header, before the palette
    std::string Pixels;
    int64_t OffsetDelta = 0;        // added to the true pixel offset
};

inline std::string MakeBMP(const TBmpLayout& s)
{
    std::string head;
    Put32(head, s.HeaderSize);
    if (s.HeaderSize == 12) {
        Put16(head, uint32_t(s.Width));
        Put16(head, uint32_t(s.Height));
        Put16(head, 1);
        Put16(head, s.BitCount);
    } else {
        Put32(head, uint32_t(s.Width));
        Put32(head, uint32_t(s.Height));
        Put16(head, 1);
        Put16(head, s.BitCount);
        Put32(head, s.Compression);
        Put32(head, s.ImageSize ? s.ImageSize : uint32_t(s.Pixels.size()));
        Put32(head, uint32_t(s.PpmX));
        Put32(head, uint32_t(s.PpmY));
        Put32(head, s.ColorsUsed);
        Put32(head, 0);
        head.resize(s.HeaderSize < 40 ? 40 : s.HeaderSize, '\0');
    }
    for (uint32_t m : s.Masks)
        Put32(head, m);
    for (uint32_t c : s.Palette) {
        head += char(c & 0xFF);
        head += char((c >> 8) & 0xFF);
        head += char((c >> 16) & 0xFF);
        if (s.HeaderSize != 12)
            head += '\0';
    }
    std::string file = "BM";
    const uint32_t offset = uint32_t(14 + head.size() + s.OffsetDelta);
    Put32(file, uint32_t(14 + head.size() + s.Pixels.size()));
    Put32(file, 0);
    Put32(file, offset);
    return file + head + s.Pixels;
}

}  // namespace kxcodectest
