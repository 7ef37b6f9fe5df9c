// Shared by the TIFF coder tests: bilevel row patterns, a minimal TIFF wrapper for coded
// strips (so libtiff and Pillow can read what our coders write), a reader of the first
// page's strips (so ours can read what libtiff writes), and row-by-row coder drivers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "codecs/lzw/tifflzw.h"
#include "platform/stream.h"
#include "test_support.h"

namespace tiffctest {

using TBytes = std::vector<uint8_t>;

inline std::string StreamBytes(TMemoryStream& s)
{
    return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

inline int RowBytes(int Width)
{
    return (Width + 7) / 8;
}

inline uint32_t NextRandom(uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// Bilevel images as packed rows, 1 bits black.
enum class TPattern { Random, White, Black, Checker, Text };

inline const char* PatternName(TPattern p)
{
    switch (p) {
    case TPattern::Random: return "random";
    case TPattern::White: return "white";
    case TPattern::Black: return "black";
    case TPattern::Checker: return "checker";
    case TPattern::Text: return "text";
    }
    return "?";
}

inline bool Bit(const TBytes& Img, int Width, int x, int y)
{
    return (Img[size_t(y) * size_t(RowBytes(Width)) + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
}

inline void SetBit(TBytes& Img, int Width, int x, int y, bool Black)
{
    uint8_t& b = Img[size_t(y) * size_t(RowBytes(Width)) + size_t(x >> 3)];
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    b = Black ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b & ~m);
}

// Text: runs of black strokes on white like a scanned page, so the 2D modes all occur;
// Random: runs of random length (1..40) of random colour, plus some single pixels.
inline TBytes MakeBilevel(TPattern p, int w, int h, uint32_t Seed = 7)
{
    TBytes img(size_t(RowBytes(w)) * size_t(h), 0);
    uint32_t s = Seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        int x = 0;
        while (x < w) {
            int run = 1;
            bool black = false;
            switch (p) {
            case TPattern::Random:
                run = 1 + int(NextRandom(s) % (NextRandom(s) % 4 == 0 ? 2 : 40));
                black = NextRandom(s) & 1;
                break;
            case TPattern::White: run = w; break;
            case TPattern::Black:
                run = w;
                black = true;
                break;
            case TPattern::Checker:
                black = ((x + y) & 1) != 0;
                break;
            case TPattern::Text:
                // Lines of 20 rows with glyph-like strokes, 12 rows of white between.
                if (y % 32 < 20 && (x / 9 + y / 32) % 7 != 0) {
                    const uint32_t g = uint32_t(x / 9) * 2654435761u + uint32_t(y / 32) * 40503u;
                    const int col = x % 9;
                    const int row = y % 32;
                    black = col < 7 && (((g >> (col + row % 5)) & 1) || col == 0 || row == 0 || row == 19) &&
                            ((g >> 20) & 3) != 0;
                } else {
                    run = std::max(1, 9 - x % 9);
                }
                break;
            }
            for (int i = 0; i < run && x < w; ++i, ++x)
                SetBit(img, w, x, y, black);
        }
    }
    return img;
}

// ---------------------------------------------------------------------------
// A minimal TIFF around coded strips.

struct TStripTIFF {
    int Width = 0, Height = 0;
    int Bps = 1, Spp = 1;
    int Compression = 1;
    int Photometric = 0;
    int FillOrder = 1;
    int Predictor = 1;
    int64_t T4Options = -1;  // -1: no tag
    int RowsPerStrip = 0;
    bool BigEndian = false;
    std::vector<std::string> Strips;
};

inline std::string MakeTIFF(const TStripTIFF& T)
{
    std::string out;
    auto put16 = [&](uint32_t v) {
        if (T.BigEndian) {
            out += char(v >> 8);
            out += char(v);
        } else {
            out += char(v);
            out += char(v >> 8);
        }
    };
    auto put32 = [&](uint32_t v) {
        if (T.BigEndian) {
            put16(v >> 16);
            put16(v & 0xFFFF);
        } else {
            put16(v & 0xFFFF);
            put16(v >> 16);
        }
    };
    out += T.BigEndian ? "MM" : "II";
    put16(42);
    put32(8);
    // The strips follow the IFD, the arrays after them.
    struct TEntry {
        uint16_t Tag, Type;
        uint32_t Count;
        std::vector<uint32_t> Values;
    };
    std::vector<TEntry> e;
    auto shortTag = [&](uint16_t tag, std::vector<uint32_t> v) { e.push_back({tag, 3, uint32_t(v.size()), v}); };
    auto longTag = [&](uint16_t tag, std::vector<uint32_t> v) { e.push_back({tag, 4, uint32_t(v.size()), v}); };
    longTag(256, {uint32_t(T.Width)});
    longTag(257, {uint32_t(T.Height)});
    shortTag(258, std::vector<uint32_t>(size_t(T.Spp), uint32_t(T.Bps)));
    shortTag(259, {uint32_t(T.Compression)});
    shortTag(262, {uint32_t(T.Photometric)});
    if (T.FillOrder != 1)
        shortTag(266, {uint32_t(T.FillOrder)});
    const size_t n = T.Strips.size();
    longTag(273, std::vector<uint32_t>(n, 0));  // offsets, filled below
    shortTag(277, {uint32_t(T.Spp)});
    longTag(278, {uint32_t(T.RowsPerStrip ? T.RowsPerStrip : T.Height)});
    std::vector<uint32_t> counts;
    for (const auto& s : T.Strips)
        counts.push_back(uint32_t(s.size()));
    longTag(279, counts);
    shortTag(284, {1});
    if (T.T4Options >= 0)
        longTag(292, {uint32_t(T.T4Options)});
    if (T.Predictor != 1)
        shortTag(317, {uint32_t(T.Predictor)});
    const uint32_t ifdSize = 2 + 12 * uint32_t(e.size()) + 4;
    uint32_t at = 8 + ifdSize;
    std::vector<uint32_t> offsets;
    for (const auto& s : T.Strips) {
        offsets.push_back(at);
        at += uint32_t(s.size());
    }
    for (auto& x : e)
        if (x.Tag == 273)
            x.Values = offsets;
    // Arrays that do not fit in an entry go behind the strips.
    std::string extra;
    std::vector<uint32_t> extraAt(e.size(), 0);
    for (size_t i = 0; i < e.size(); ++i) {
        const uint32_t size = e[i].Count * (e[i].Type == 3 ? 2 : 4);
        if (size > 4) {
            extraAt[i] = at + uint32_t(extra.size());
            std::string save;
            std::swap(save, out);
            for (uint32_t v : e[i].Values)
                e[i].Type == 3 ? put16(v) : put32(v);
            std::swap(save, out);
            extra += save;
        }
    }
    put16(uint16_t(e.size()));
    for (size_t i = 0; i < e.size(); ++i) {
        put16(e[i].Tag);
        put16(e[i].Type);
        put32(e[i].Count);
        if (extraAt[i]) {
            put32(extraAt[i]);
        } else if (e[i].Type == 3) {
            put16(e[i].Values[0]);
            put16(e[i].Count > 1 ? e[i].Values[1] : 0);
        } else {
            put32(e[i].Values[0]);
        }
    }
    put32(0);
    for (const auto& s : T.Strips)
        out += s;
    return out + extra;
}

// The first page of a TIFF file: the tags the coders need and its strips' bytes.
struct TParsedTIFF {
    int Width = 0, Height = 0, Bps = 1, Spp = 1, Compression = 1, Photometric = 0, FillOrder = 1;
    int Predictor = 1, RowsPerStrip = 0;
    int64_t T4Options = 0, T6Options = 0;
    bool BigEndian = false;
    std::vector<std::string> Strips;
};

// Test files only: no hostile input, but bounds are still checked.
inline bool ParseTIFF(const std::string& F, TParsedTIFF& P)
{
    if (F.size() < 8)
        return false;
    P.BigEndian = F[0] == 'M';
    auto u16 = [&](size_t o) -> uint32_t {
        if (o + 2 > F.size())
            return 0;
        const uint8_t a = uint8_t(F[o]), b = uint8_t(F[o + 1]);
        return P.BigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    auto u32 = [&](size_t o) -> uint32_t {
        return P.BigEndian ? (u16(o) << 16 | u16(o + 2)) : (u16(o + 2) << 16 | u16(o));
    };
    const size_t ifd = u32(4);
    const uint32_t n = u16(ifd);
    std::vector<uint32_t> offsets, counts;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t en = ifd + 2 + 12 * size_t(i);
        const uint32_t tag = u16(en), type = u16(en + 2), count = u32(en + 4);
        const size_t size = type == 3 ? 2 : 4;
        const size_t at = count * size > 4 ? u32(en + 8) : en + 8;
        auto value = [&](uint32_t k) { return type == 3 ? u16(at + k * 2) : u32(at + k * 4); };
        switch (tag) {
        case 256: P.Width = int(value(0)); break;
        case 257: P.Height = int(value(0)); break;
        case 258: P.Bps = int(value(0)); break;
        case 259: P.Compression = int(value(0)); break;
        case 262: P.Photometric = int(value(0)); break;
        case 266: P.FillOrder = int(value(0)); break;
        case 277: P.Spp = int(value(0)); break;
        case 278: P.RowsPerStrip = int(value(0)); break;
        case 292: P.T4Options = value(0); break;
        case 293: P.T6Options = value(0); break;
        case 317: P.Predictor = int(value(0)); break;
        case 273:
        case 279: {
            auto& v = tag == 273 ? offsets : counts;
            for (uint32_t k = 0; k < count; ++k)
                v.push_back(value(k));
            break;
        }
        default: break;
        }
    }
    if (offsets.size() != counts.size() || P.Width <= 0 || P.Height <= 0)
        return false;
    if (P.RowsPerStrip <= 0 || P.RowsPerStrip > P.Height)
        P.RowsPerStrip = P.Height;
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (uint64_t(offsets[i]) + counts[i] > F.size())
            return false;
        P.Strips.push_back(F.substr(offsets[i], counts[i]));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Row-by-row drivers, as the TIFF reader and writer use the coders.

// The CCITT schemes by TIFF compression and T4Options bit 0.
enum class TFax { MH, G3, G3_2D, G4 };

inline const char* FaxName(TFax f)
{
    switch (f) {
    case TFax::MH: return "mh";
    case TFax::G3: return "g3";
    case TFax::G3_2D: return "g3_2d";
    case TFax::G4: return "g4";
    }
    return "?";
}

inline int FaxCompression(TFax f)
{
    return f == TFax::MH ? 2 : f == TFax::G4 ? 4 : 3;
}

// Encodes rows [y0, y1) of Img (1 bits black) as one strip.
inline std::string EncodeFaxStrip(TFax f, const TBytes& Img, int w, int y0, int y1, int FillOrder)
{
    TMemoryStream s;
    std::atomic<bool> aborting{false};
    uint8_t partial = 0;
    int bits = 0;
    std::vector<uint8_t> ref;
    const size_t rb = size_t(RowBytes(w));
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = Img.data() + size_t(y) * rb;
        switch (f) {
        case TFax::MH: Tifccitt::CCITTHuffmanPutLine(row, w, &s, aborting, FillOrder); break;
        case TFax::G3: Tifccitt::CCITTHuffmanPutLineG3(row, w, &s, partial, bits, aborting, FillOrder); break;
        case TFax::G3_2D:
            Tifccitt::CCITTHuffmanPutLineG32D(row, w, &s, partial, bits, ref, aborting, FillOrder);
            break;
        case TFax::G4: Tifccitt::CCITTHuffmanPutLineG4(row, w, &s, partial, bits, ref, aborting, FillOrder); break;
        }
    }
    switch (f) {
    case TFax::MH: break;
    case TFax::G3: Tifccitt::CCITTHuffmanPutLineG3(nullptr, w, &s, partial, bits, aborting, FillOrder); break;
    case TFax::G3_2D:
        Tifccitt::CCITTHuffmanPutLineG32D(nullptr, w, &s, partial, bits, ref, aborting, FillOrder);
        break;
    case TFax::G4: Tifccitt::CCITTHuffmanPutLineG4(nullptr, w, &s, partial, bits, ref, aborting, FillOrder); break;
    }
    return StreamBytes(s);
}

// Decodes Rows rows of one strip, as the reader does; rows come back 1 bits black.
// RanOutAt, when given, receives the first row the data ended in (-1 for none).
inline TBytes DecodeFaxStrip(TFax f, const std::string& Strip, int w, int Rows, int FillOrder,
                             int* RanOutAt = nullptr)
{
    if (RanOutAt)
        *RanOutAt = -1;
    const size_t rb = size_t(RowBytes(w));
    TBytes out(rb * size_t(Rows));
    // Exact sizes, so the sanitizer sees any write past a row.
    std::vector<uint8_t> ref(rb, 0xFF);
    std::vector<uint8_t> row(rb);
    std::vector<uint8_t> data(Strip.begin(), Strip.end());
    const uint8_t* src = data.data();
    int64_t len = int64_t(data.size());
    int64_t pos = 0;
    for (int y = 0; y < Rows; ++y) {
        bool ranOut = false;
        switch (f) {
        case TFax::MH: {
            const int64_t used = Tifccitt::CCITTHuffmanGetLine(row.data(), src, len, w, FillOrder, &ranOut);
            src += used;
            len -= used;
            break;
        }
        case TFax::G3: pos = Tifccitt::_CCITTHuffmanGetLine(row.data(), src, len, w, pos, FillOrder, &ranOut); break;
        case TFax::G3_2D:
        case TFax::G4:
            pos = Tifccitt::CCITT3_2D_GetLine(row.data(), src, len, w, ref.data(), pos, FillOrder, f == TFax::G3_2D,
                                              &ranOut);
            break;
        }
        if (ranOut && RanOutAt && *RanOutAt < 0)
            *RanOutAt = y;
        for (size_t i = 0; i < rb; ++i)
            out[size_t(y) * rb + i] = uint8_t(~row[i]);
        if (w & 7)
            out[size_t(y) * rb + rb - 1] &= uint8_t(0xFF << (8 - (w & 7)));
    }
    return out;
}

// Clears the bits past the width in each row.
inline TBytes MaskPadding(TBytes Img, int w)
{
    if (w & 7) {
        const size_t rb = size_t(RowBytes(w));
        for (size_t i = rb - 1; i < Img.size(); i += rb)
            Img[i] &= uint8_t(0xFF << (8 - (w & 7)));
    }
    return Img;
}

// LZW over strips of RowsPerStrip rows of RowLength bytes.
inline std::vector<std::string> EncodeLZWStrips(const TBytes& Data, int RowLength, int Rows, int RowsPerStrip)
{
    std::vector<std::string> strips;
    for (int y0 = 0; y0 < Rows; y0 += RowsPerStrip) {
        TMemoryStream s;
        intptr_t state = 0;
        for (int y = y0; y < std::min(Rows, y0 + RowsPerStrip); ++y)
            Tiflzw::TIFFLZWCompress(Data.data() + size_t(y) * size_t(RowLength), RowLength, &s, state);
        Tiflzw::TIFFLZWCompress(nullptr, 0, &s, state);
        strips.push_back(StreamBytes(s));
    }
    return strips;
}

// Decodes Rows rows of one strip; false when a row comes back nil.
inline bool DecodeLZWStrip(const std::string& Strip, int RowLength, int Rows, TBytes& Out)
{
    std::vector<uint8_t> data(Strip.begin(), Strip.end());
    intptr_t state = 0;
    bool ok = true;
    for (int y = 0; y < Rows && ok; ++y) {
        const uint8_t* r = Tiflzw::TIFFLZWDecompress(data.data(), int64_t(data.size()), RowLength, state);
        if (!r)
            ok = false;
        else
            Out.insert(Out.end(), r, r + RowLength);
    }
    Tiflzw::TIFFLZWDecompress(nullptr, 0, RowLength, state);
    return ok;
}

// Pillow's pixels of every "*.tif" in Dir, written beside each as "<name>.L" (mode L:
// bilevel pages come out 0 black and 255 white) or "<name>.raw" (the mode's own bytes).
inline std::string PillowDecodeAll(const std::string& Dir, bool Grey)
{
    const std::string script =
        "import glob,sys\n"
        "from PIL import Image\n"
        "grey=sys.argv[2]=='1'\n"
        "bad=[]\n"
        "for f in sorted(glob.glob(sys.argv[1]+'*.tif')):\n"
        "    try:\n"
        "        im=Image.open(f)\n"
        "        im.load()\n"
        "    except Exception as e:\n"
        "        bad.append(f.split('/')[-1]+': '+str(e))\n"
        "        continue\n"
        "    if grey:\n"
        "        open(f[:-4]+'.L','wb').write(im.convert('L').tobytes())\n"
        "    else:\n"
        "        open(f[:-4]+'.raw','wb').write(im.tobytes())\n"
        "print('\\n'.join(bad))\n"
        "sys.exit(1 if bad else 0)\n";
    kxtest::WriteFileBytes(Dir + "pil_decode.py", script);
    std::string out;
    const int rc = kxtest::RunCommand(std::string(kxtest::kPython) + " " + Dir + "pil_decode.py " + Dir + " " +
                                          (Grey ? "1" : "0") + " 2>&1",
                                      &out);
    return rc == 0 ? std::string() : "Pillow cannot read:\n" + out;
}

// Pillow's grey bytes of a bilevel page as packed rows, 1 bits black.
inline TBytes PackGrey(const std::string& L, int w, int h)
{
    TBytes img(size_t(RowBytes(w)) * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (i < L.size() && uint8_t(L[i]) < 128)
                SetBit(img, w, x, y, true);
        }
    return img;
}

}  // namespace tiffctest
