// GIF fixtures made by the tests: a small builder of frames and files over our LZW
// encoder, shared by the codec and the I/O tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/lzw/giflzw.h"
#include "core/coredefs.h"
#include "platform/stream.h"

namespace giftest {

struct TFrame {
    int x = 0, y = 0, w = 1, h = 1;
    std::vector<uint8_t> idx;
    int codeBits = 8;
    std::string localTable;  // stored bytes; empty: none
    bool gce = false;
    uint8_t packed = 0;      // graphic control packed byte
    int delay = 0;
    uint8_t transparent = 0;
    bool interlaced = false;
};

inline void U16(std::string& s, int v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

inline int TableCode(size_t Bytes)
{
    int code = 0;
    while ((size_t(3) << (code + 1)) < Bytes)
        ++code;
    return code;
}

// Stored colour table of 2^Bits entries: entry i from Fn(i) as (r, g, b).
template <typename Fn>
inline std::string Table(int Bits, Fn&& F)
{
    std::string t;
    for (int i = 0; i < (1 << Bits); ++i) {
        const TRGB c = F(i);
        t += static_cast<char>(c.r);
        t += static_cast<char>(c.g);
        t += static_cast<char>(c.b);
    }
    return t;
}

inline TRGB Rgb(int r, int g, int b)
{
    return TRGB{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)};
}

inline TRGB ColourOf(int i)
{
    return Rgb((i * 37 + 11) & 0xFF, (i * 91 + 5) & 0xFF, (255 - i * 13) & 0xFF);
}

inline std::string CodeStream(const TFrame& f)
{
    TMemoryStream m;
    Giflzw::GIFLZWCompress(&m, f.h, f.w, f.interlaced, f.idx.data(), f.codeBits);
    return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
}

inline std::string FrameBytes(const TFrame& f)
{
    std::string g;
    if (f.gce) {
        g += "\x21\xF9\x04";
        g += static_cast<char>(f.packed);
        U16(g, f.delay);
        g += static_cast<char>(f.transparent);
        g += '\0';
    }
    g += ',';
    U16(g, f.x);
    U16(g, f.y);
    U16(g, f.w);
    U16(g, f.h);
    uint8_t packed = f.interlaced ? 0x40 : 0;
    if (!f.localTable.empty())
        packed |= static_cast<uint8_t>(0x80 | TableCode(f.localTable.size()));
    g += static_cast<char>(packed);
    g += f.localTable;
    g += CodeStream(f);
    return g;
}

inline std::string Comment(const std::string& Text)
{
    std::string g = "\x21\xFE";
    g += static_cast<char>(Text.size());
    g += Text;
    g += '\0';
    return g;
}

// Header, screen, global table (empty: none), the blocks, the trailer.
inline std::string Gif(int sw, int sh, const std::string& Global, const std::string& Blocks, bool Trailer = true)
{
    std::string g = "GIF89a";
    U16(g, sw);
    U16(g, sh);
    g += static_cast<char>(Global.empty() ? 0 : 0x80 | 0x70 | TableCode(Global.size()));
    g += '\0';
    g += '\0';
    g += Global;
    g += Blocks;
    if (Trailer)
        g += ';';
    return g;
}

}  // namespace giftest
