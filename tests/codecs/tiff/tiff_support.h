// Shared helpers of the TIFF tests: a small TIFF builder for hand-made pages and a reader
// call with its abort flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "platform/stream.h"

namespace kxtifftest {

// One IFD entry of a page being built: type and values (offsets of data blocks are laid
// out by the builder).
struct TEntry {
    uint16_t Type = 3;
    std::vector<uint32_t> Values;  // SHORT, LONG, BYTE
    std::string Bytes;             // ASCII, UNDEFINED, RATIONAL (raw, in file order)
};

// A page: its tags and its strips (the builder writes StripOffsets/StripByteCounts, or
// TileOffsets/TileByteCounts when Tiled).
struct TPage {
    std::map<uint16_t, TEntry> Tags;
    std::vector<std::string> Strips;
    bool Tiled = false;
    void Short(uint16_t Tag, std::vector<uint32_t> V) { Tags[Tag] = TEntry{3, std::move(V), {}}; }
    void Long(uint16_t Tag, std::vector<uint32_t> V) { Tags[Tag] = TEntry{4, std::move(V), {}}; }
    void Ascii(uint16_t Tag, const std::string& S) { Tags[Tag] = TEntry{2, {}, S + std::string(1, '\0')}; }
    void Raw(uint16_t Tag, uint16_t Type, const std::string& B) { Tags[Tag] = TEntry{Type, {}, B}; }
    void Rational(uint16_t Tag, uint32_t Num, uint32_t Den, bool Intel = true);
};

struct TRead {
    TKXBitmap Bitmap;
    std::unique_ptr<TKXMask> Mask;
    TIOParamsVals Params;
    int Pages = 0;
    bool Aborted = false;
};

namespace detail {

inline void Put16(std::string& S, bool Intel, uint32_t V)
{
    if (Intel) {
        S += char(V & 255);
        S += char((V >> 8) & 255);
    } else {
        S += char((V >> 8) & 255);
        S += char(V & 255);
    }
}

inline void Put32(std::string& S, bool Intel, uint32_t V)
{
    if (Intel) {
        Put16(S, true, V & 0xFFFF);
        Put16(S, true, V >> 16);
    } else {
        Put16(S, false, V >> 16);
        Put16(S, false, V & 0xFFFF);
    }
}

inline void Set32(std::string& S, size_t At, bool Intel, uint32_t V)
{
    std::string b;
    Put32(b, Intel, V);
    S.replace(At, 4, b);
}

inline int TypeSize(uint16_t Type)
{
    static const int kSize[13] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return Type <= 12 ? kSize[Type] : 1;
}

}  // namespace detail
using namespace detail;

inline void TPage::Rational(uint16_t Tag, uint32_t Num, uint32_t Den, bool Intel)
{
    std::string b;
    Put32(b, Intel, Num);
    Put32(b, Intel, Den);
    Tags[Tag] = TEntry{5, {}, b};
}

// Builds a TIFF of Pages in byte order "II" (Intel) or "MM"; Base is added to every
// offset written (for a TIFF placed Base bytes into a stream).
inline std::string BuildTIFF(const std::vector<TPage>& Pages, bool Intel = true, uint32_t Base = 0)
{
    std::string out = Intel ? "II" : "MM";
    Put16(out, Intel, 42);
    const size_t firstLink = out.size();
    Put32(out, Intel, 0);
    size_t link = firstLink;
    for (TPage page : Pages) {
        // Strip data first.
        std::vector<uint32_t> offsets, counts;
        for (const std::string& s : page.Strips) {
            offsets.push_back(static_cast<uint32_t>(out.size()) + Base);
            counts.push_back(static_cast<uint32_t>(s.size()));
            out += s;
        }
        if (!page.Strips.empty()) {
            page.Long(page.Tiled ? 324 : 273, offsets);
            page.Long(page.Tiled ? 325 : 279, counts);
        }
        // Values longer than 4 bytes.
        std::map<uint16_t, uint32_t> at;
        std::map<uint16_t, std::string> bytes;
        for (auto& [tag, e] : page.Tags) {
            std::string b = e.Bytes;
            if (b.empty())
                for (uint32_t v : e.Values) {
                    if (e.Type == 3)
                        Put16(b, Intel, v);
                    else if (e.Type == 1)
                        b += char(v);
                    else
                        Put32(b, Intel, v);
                }
            bytes[tag] = b;
            if (b.size() > 4) {
                if (out.size() % 2)
                    out += '\0';
                at[tag] = static_cast<uint32_t>(out.size()) + Base;
                out += b;
            }
        }
        if (out.size() % 2)
            out += '\0';
        Set32(out, link, Intel, static_cast<uint32_t>(out.size()) + Base);
        Put16(out, Intel, static_cast<uint32_t>(page.Tags.size()));
        for (auto& [tag, e] : page.Tags) {
            const std::string& b = bytes[tag];
            Put16(out, Intel, tag);
            Put16(out, Intel, e.Type);
            const uint32_t count = e.Bytes.empty() ? static_cast<uint32_t>(e.Values.size())
                                                   : static_cast<uint32_t>(b.size() / TypeSize(e.Type));
            Put32(out, Intel, count);
            if (b.size() > 4) {
                Put32(out, Intel, at[tag]);
            } else {
                std::string v = b;
                v.resize(4, '\0');
                out += v;
            }
        }
        link = out.size();
        Put32(out, Intel, 0);
    }
    return out;
}

// A grey page: W x H, bits, photometric, uncompressed, one strip of Data.
inline TPage GreyPage(int W, int H, int Bits, int Photometric, const std::string& Data)
{
    TPage p;
    p.Short(256, {uint32_t(W)});
    p.Short(257, {uint32_t(H)});
    p.Short(258, {uint32_t(Bits)});
    p.Short(259, {1});
    p.Short(262, {uint32_t(Photometric)});
    p.Short(277, {1});
    p.Short(278, {uint32_t(H)});
    p.Strips.push_back(Data);
    return p;
}

// An RGB page of 8-bit samples in separate planes (photometric 2, planar configuration 2):
// W x H, uncompressed, RowsPerStrip rows a strip, with GreyPage's one empty strip.
inline TPage PlanarRgbPage(int W, int H, int RowsPerStrip)
{
    TPage p = GreyPage(W, H, 8, 2, "");
    p.Short(258, {8, 8, 8});
    p.Short(277, {3});
    p.Short(278, {uint32_t(RowsPerStrip)});
    p.Short(284, {2});
    return p;
}

// One LZW strip of Raw through the installed coder, RowLen bytes a row.
inline std::string Lzw(const std::string& Raw, int RowLen)
{
    TMemoryStream m;
    intptr_t state = 0;
    for (size_t at = 0; at < Raw.size(); at += size_t(RowLen))
        Kestrixio::DefTIFF_LZWCOMPFUNC(reinterpret_cast<const uint8_t*>(Raw.data()) + at, RowLen, &m, state);
    Kestrixio::DefTIFF_LZWCOMPFUNC(nullptr, 0, &m, state);
    return std::string(static_cast<const char*>(m.Memory()), size_t(m.GetSize()));
}

// Reads page Index of Bytes (offsets from the stream's start).
inline std::unique_ptr<TRead> ReadTIFF(const std::string& Bytes, int Index = 0, bool Native = false,
                                       bool Preview = false)
{
    auto r = std::make_unique<TRead>();
    std::string copy = Bytes;
    TKXMemStream s(copy.data(), static_cast<int64_t>(copy.size()));
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    r->Params.ISNATIVEPIXELFORMAT = Native;
    r->Params.SetImageIndex(Index);
    Tiffilt::TIFFReadStream(&r->Bitmap, &s, r->Pages, &r->Params, progress, Preview, r->Mask, false, false, false);
    r->Aborted = aborting;
    return r;
}

}  // namespace kxtifftest
