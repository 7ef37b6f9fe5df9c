// Shared by the GIF LZW tests: memory streams, a code-stream builder of the tests' own
// and a GIF wrapper so that Pillow can read a code stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codecs/lzw/giflzw.h"
#include "platform/stream.h"

namespace gifltest {

inline std::string StreamBytes(TMemoryStream& s)
{
    return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

inline void Load(TMemoryStream& s, const std::string& Bytes)
{
    s.Clear();
    if (!Bytes.empty())
        s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    s.SetPosition(0);
}

// Indices below 2^Bits from a seed.
inline std::vector<uint8_t> Noise(int w, int h, int Bits, uint32_t Seed)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * static_cast<size_t>(h));
    uint32_t s = Seed * 2654435761u + 11;
    for (auto& v : p) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<uint8_t>((s >> 24) & ((1u << Bits) - 1));
    }
    return p;
}

// Codes packed least significant bit first, cut into sub-blocks of up to 255 bytes.
class TCodeBuilder {
public:
    void Code(int Value, int Width)
    {
        FAcc |= uint64_t(Value) << FBits;
        FBits += Width;
        while (FBits >= 8) {
            FData.push_back(static_cast<char>(FAcc & 0xFF));
            FAcc >>= 8;
            FBits -= 8;
        }
    }
    void RawByte(uint8_t b) { FData.push_back(static_cast<char>(b)); }
    // Minimum code size, the sub-blocks and (when Terminate) the 0 block.
    std::string Finish(int MinCodeSize, bool Terminate = true)
    {
        if (FBits > 0)
            FData.push_back(static_cast<char>(FAcc & 0xFF));
        FAcc = 0;
        FBits = 0;
        std::string out(1, static_cast<char>(MinCodeSize));
        for (size_t i = 0; i < FData.size(); i += 255) {
            const size_t n = std::min<size_t>(255, FData.size() - i);
            out += static_cast<char>(n);
            out += FData.substr(i, n);
        }
        if (Terminate)
            out += '\0';
        return out;
    }

private:
    std::string FData;
    uint64_t FAcc = 0;
    int FBits = 0;
};

// A code stream of minimum code size m (0..8) from a plain dictionary coder of the tests'
// own, each code at the width giflib reads it at: the width grows once the next free code
// no longer fits, checked after every code (so with m below 2 the second code after a clear
// is already one bit wider). With ClearWhenFull false a full table is kept as it is and
// codes go on without a clear (GIF89a's deferred clear); CodesWhileFull then counts them.
inline std::string ReferenceCodeStream(const std::vector<uint8_t>& Pixels, int m, bool ClearWhenFull,
                                       int* CodesWhileFull = nullptr)
{
    TCodeBuilder b;
    const int clear = 1 << m, eoi = clear + 1;
    // What the decoder knows after each code: its next free code and its width.
    int next = clear + 2, width = m + 1;
    bool first = true;
    int whileFull = 0;
    auto put = [&](int Code) {
        if (next >= 4096 && Code != clear)
            ++whileFull;
        b.Code(Code, width);
        if (Code == clear) {
            next = clear + 2;
            width = m + 1;
            first = true;
            return;
        }
        if (!first && next < 4096)
            ++next;
        first = false;
        while (next >= (1 << width) && width < 12)
            ++width;
    };
    std::map<std::pair<int, int>, int> dict;
    int free = clear + 2;
    put(clear);
    if (!Pixels.empty()) {
        int ent = Pixels[0];
        for (size_t i = 1; i < Pixels.size(); ++i) {
            const int p = Pixels[i];
            const auto it = dict.find({ent, p});
            if (it != dict.end()) {
                ent = it->second;
                continue;
            }
            put(ent);
            if (free < 4096) {
                dict[{ent, p}] = free++;
            } else if (ClearWhenFull) {
                put(clear);
                dict.clear();
                free = clear + 2;
            }
            ent = p;
        }
        put(ent);
    }
    put(eoi);
    if (CodesWhileFull)
        *CodesWhileFull = whileFull;
    return b.Finish(m);
}

inline void PutU16(std::string& s, int v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

// A one-frame GIF around a code stream, with a 256-entry colour table that is not grey (so
// Pillow keeps palette indices).
inline std::string WrapGif(int w, int h, bool Interlaced, const std::string& CodeStream)
{
    std::string g = "GIF89a";
    PutU16(g, w);
    PutU16(g, h);
    g += static_cast<char>(0xF7);
    g += '\0';
    g += '\0';
    for (int i = 0; i < 256; ++i) {
        g += static_cast<char>(i);
        g += static_cast<char>((i * 3 + 17) & 0xFF);
        g += static_cast<char>(255 - i);
    }
    g += ',';
    PutU16(g, 0);
    PutU16(g, 0);
    PutU16(g, w);
    PutU16(g, h);
    g += static_cast<char>(Interlaced ? 0x40 : 0);
    g += CodeStream;
    g += ';';
    return g;
}

// The first image of a GIF: where its code stream starts, its size and interlace flag.
struct TGifFrame {
    size_t Offset = 0;
    int Width = 0, Height = 0;
    bool Interlaced = false;
    bool Found = false;
};

inline TGifFrame FindFirstFrame(const std::string& g)
{
    TGifFrame f;
    auto u8 = [&](size_t i) { return i < g.size() ? static_cast<uint8_t>(g[i]) : 0; };
    if (g.size() < 13)
        return f;
    size_t p = 13;
    if (u8(10) & 0x80)
        p += 3u * (2u << (u8(10) & 7));
    while (p < g.size()) {
        const uint8_t b = u8(p);
        if (b == 0x21) {
            p += 2;
            while (p < g.size() && u8(p) != 0)
                p += u8(p) + 1u;
            ++p;
        } else if (b == 0x2C) {
            f.Width = u8(p + 5) | (u8(p + 6) << 8);
            f.Height = u8(p + 7) | (u8(p + 8) << 8);
            const uint8_t packed = u8(p + 9);
            f.Interlaced = (packed & 0x40) != 0;
            p += 10;
            if (packed & 0x80)
                p += 3u * (2u << (packed & 7));
            f.Offset = p;
            f.Found = p < g.size();
            return f;
        } else {
            return f;
        }
    }
    return f;
}

}  // namespace gifltest
