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

// A palette of N greys from black.
inline std::vector<uint32_t> GreyPalette(int N)
{
    std::vector<uint32_t> p;
    for (int i = 0; i < N; ++i)
        p.push_back(uint32_t(i) * 0x010101);
    return p;
}

// One valid 9 x 5 file per depth and compression: 1, 4, 8, 16 (and 16 with bit fields), 24
// and 32 bits, 8 bits under a core header, 4- and 8-bit run-length coding.
inline std::vector<std::string> ValidBmpFiles()
{
    std::vector<std::string> files;
    struct Kind {
        int bits;
        uint32_t compression;
        uint32_t header;
    };
    for (const Kind& k : {Kind{1, 0, 40}, Kind{4, 0, 40}, Kind{8, 0, 40}, Kind{16, 0, 40}, Kind{16, 3, 40},
                          Kind{24, 0, 40}, Kind{32, 0, 40}, Kind{8, 0, 12}, Kind{4, 2, 40}, Kind{8, 1, 40}}) {
        TBmpLayout s;
        s.HeaderSize = k.header;
        s.Width = 9;
        s.Height = 5;
        s.BitCount = uint16_t(k.bits);
        s.Compression = k.compression;
        if (k.bits <= 8)
            s.Palette = GreyPalette(1 << k.bits);
        if (k.compression == 3)
            s.Masks = {0xF800, 0x07E0, 0x001F};
        if (k.compression == 1 || k.compression == 2) {
            // A delta, a run, a literal and a run per row; the last row ends the bitmap.
            for (int r = 0; r < 5; ++r)
                s.Pixels += std::string("\x00\x02\x01\x00\x02\x01\x00\x04\x01\x02\x03\x04\x02\x07\x00", 15) +
                            (r < 4 ? '\0' : '\1');
        } else {
            const int64_t rowLen = (9 * k.bits + 31) / 32 * 4;
            for (int64_t i = 0; i < rowLen * 5; ++i)
                s.Pixels += char((i * 37) & 0xFF);
        }
        files.push_back(MakeBMP(s));
    }
    return files;
}

}  // namespace kxcodectest
