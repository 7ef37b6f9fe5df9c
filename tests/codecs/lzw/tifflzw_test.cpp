// TIFF LZW: the code-stream rules (widths, Clear, EndOfInformation, bad codes), round
// trips over many row lengths, and both ways against libtiff (Pillow and tiffcp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "../tiff/tiff_coder_support.h"
#include "../codec_support.h"

using namespace tiffctest;

namespace {

// Codes written most significant bit first at the width a TIFF decoder expects: the
// width follows the table size, which grows by one per code except the first after a
// Clear. Width() may be forced for a bad stream.
class TCodeWriter {
public:
    void Code(int v, int ForceWidth = 0)
    {
        const int w = ForceWidth ? ForceWidth : Width();
        FAcc = (FAcc << w) | uint64_t(v);
        FBits += w;
        while (FBits >= 8) {
            FBits -= 8;
            FOut += char(FAcc >> FBits);
        }
        if (v == 256) {
            FSize = 258;
            FFirst = true;
        } else {
            if (!FFirst)
                ++FSize;
            FFirst = false;
        }
    }
    int Width() const { return FSize >= 2047 ? 12 : FSize >= 1023 ? 11 : FSize >= 511 ? 10 : 9; }
    int Size() const { return FSize; }
    std::string Bytes() const { return FBits ? FOut + char(FAcc << (8 - FBits)) : FOut; }

private:
    std::string FOut;
    uint64_t FAcc = 0;
    int FBits = 0;
    int FSize = 258;
    bool FFirst = true;
};

// Rows of RowLength bytes decoded from Data until nil or Max rows; "nil" marks a nil row.
std::vector<std::string> DecodeRows(const std::string& Data, int RowLength, int Max)
{
    std::vector<uint8_t> d(Data.begin(), Data.end());
    std::vector<std::string> rows;
    intptr_t st = 0;
    for (int i = 0; i < Max; ++i) {
        const uint8_t* r = Tiflzw::TIFFLZWDecompress(d.data(), int64_t(d.size()), RowLength, st);
        if (!r) {
            rows.push_back("nil");
            break;
        }
        rows.emplace_back(reinterpret_cast<const char*>(r), size_t(RowLength));
    }
    Tiflzw::TIFFLZWDecompress(nullptr, 0, RowLength, st);
    EXPECT_EQ(st, 0);
    return rows;
}

std::string Encode(const std::string& Data, const std::vector<int>& Pieces = {})
{
    TMemoryStream s;
    intptr_t st = 0;
    size_t at = 0;
    for (int n : Pieces) {
        Tiflzw::TIFFLZWCompress(reinterpret_cast<const uint8_t*>(Data.data()) + at, n, &s, st);
        at += size_t(n);
    }
    if (at < Data.size() || Pieces.empty())
        Tiflzw::TIFFLZWCompress(reinterpret_cast<const uint8_t*>(Data.data()) + at, int(Data.size() - at), &s, st);
    Tiflzw::TIFFLZWCompress(nullptr, 0, &s, st);
    EXPECT_EQ(st, 0);
    return StreamBytes(s);
}

// Every code of a stream, read at the widths a decoder uses; -1 when the stream is bad.
std::vector<int> ReadCodes(const std::string& Data)
{
    std::vector<int> codes;
    int64_t bit = 0;
    const int64_t bits = int64_t(Data.size()) * 8;
    int size = 258;
    bool first = true;
    for (;;) {
        const int w = size >= 2047 ? 12 : size >= 1023 ? 11 : size >= 511 ? 10 : 9;
        if (bit + w > bits)
            return {-1};
        int v = 0;
        for (int i = 0; i < w; ++i, ++bit)
            v = v << 1 | ((uint8_t(Data[size_t(bit >> 3)]) >> (7 - (bit & 7))) & 1);
        codes.push_back(v);
        if (v == 257)
            return codes;
        if (v == 256) {
            size = 258;
            first = true;
        } else {
            if (v > size)
                return {-1};
            if (!first)
                ++size;
            first = false;
        }
    }
}

// Data kinds of the round trips and the benchmark: noise, smooth "photo" rows and two
// values in long runs.
TBytes Noise(size_t n, uint32_t seed)
{
    TBytes v(n);
    for (auto& b : v)
        b = uint8_t(NextRandom(seed) >> 4);
    return v;
}

TBytes Photo(int w, int h, int Channels)
{
    TBytes v(size_t(w) * size_t(h) * size_t(Channels));
    uint32_t s = 5;
    size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < Channels; ++c)
                v[i++] = uint8_t((x * (c + 1) / 3 + y * 2 + ((x / 17 + y / 13) % 3) * 40 + (NextRandom(s) & 3)) & 0xFF);
    return v;
}

TBytes TwoValued(int w, int h)
{
    TBytes v(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[size_t(y) * size_t(w) + size_t(x)] = ((x / 40 + y / 25) % 3 == 0) ? 0 : 255;
    return v;
}

}  // namespace

// The code stream's own cases: one byte; a code equal to the table size; the width
// switch one code before 512; Clear straight before EndOfInformation.
TEST(TiffLzw, CodeStreamRules)
{
    EXPECT_EQ(Encode("A"), std::string("\x80\x10\x60\x20", 4));
    EXPECT_EQ(Encode(""), Encode("", {0}));

    TCodeWriter kwk;
    kwk.Code(256);
    kwk.Code(65);
    kwk.Code(258);
    kwk.Code(257);
    EXPECT_EQ(DecodeRows(kwk.Bytes(), 3, 1), std::vector<std::string>{"AAA"});

    // 254 single bytes fill the table to 511 codes: the next code has 10 bits.
    TCodeWriter w;
    w.Code(256);
    std::string expect;
    for (int i = 0; i < 254; ++i) {
        w.Code(i);
        expect += char(i);
    }
    EXPECT_EQ(w.Size(), 511);
    EXPECT_EQ(w.Width(), 10);
    w.Code(65);
    w.Code(257);
    EXPECT_EQ(DecodeRows(w.Bytes(), 255, 1), std::vector<std::string>{expect + "A"});
    // Written at 9 bits instead, the code reads as something else.
    TCodeWriter late;
    late.Code(256);
    for (int i = 0; i < 254; ++i)
        late.Code(i);
    late.Code(65, 9);
    late.Code(257, 10);
    EXPECT_NE(DecodeRows(late.Bytes(), 255, 1)[0], expect + "A");

    // Clear then EndOfInformation: one row of zeros, then nil.
    TCodeWriter ce;
    ce.Code(256);
    ce.Code(257);
    EXPECT_EQ(DecodeRows(ce.Bytes(), 4, 3), (std::vector<std::string>{std::string(4, '\0'), "nil"}));
}

// How rows end: EndOfInformation inside a row gives it once, zero-filled; data that ends
// inside a row, codes above the next free code, a first code that is not a byte and a
// full table not cleared give nil; a stream without Clear starts as after one.
TEST(TiffLzw, RowsAndBadCodes)
{
    struct Case {
        const char* name;
        std::vector<int> codes;
        int rowLength;
        std::vector<std::string> rows;
    } cases[] = {
        {"eoi inside a row", {256, 65, 66, 257}, 4, {std::string("AB\0\0", 4), "nil"}},
        {"eoi at a row's end", {256, 65, 66, 257}, 2, {"AB", std::string(2, '\0'), "nil"}},
        {"no clear", {65, 66, 258, 257}, 4, {"ABAB", std::string(4, '\0'), "nil"}},
        {"repeated clears", {256, 256, 65, 256, 66, 257}, 2, {"AB", std::string(2, '\0'), "nil"}},
        {"data ends in the row", {256, 65, 66}, 4, {"nil"}},
        {"code above next free", {256, 65, 66, 300}, 4, {"nil"}},
        {"first code not a byte", {256, 258}, 1, {"nil"}},
        {"string across rows", {256, 65, 258, 259, 257}, 2, {"AA", "AA", "AA", std::string(2, '\0'), "nil"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCodeWriter w;
        for (int v : c.codes)
            w.Code(v);
        EXPECT_EQ(DecodeRows(w.Bytes(), c.rowLength, 10), c.rows);
    }
    // A table filled to 4096 codes must be cleared; Clear at that point is fine.
    for (bool clear : {false, true}) {
        TCodeWriter w;
        w.Code(256);
        std::string expect;
        for (int i = 0; w.Size() < 4096; ++i) {
            w.Code(i & 0xFF);
            expect += char(i & 0xFF);
        }
        if (clear)
            w.Code(256);
        w.Code(65);
        w.Code(257, 12);
        const auto rows = DecodeRows(w.Bytes(), int(expect.size()) + 1, 2);
        if (clear)
            EXPECT_EQ(rows[0], expect + "A");
        else
            EXPECT_EQ(rows, std::vector<std::string>{"nil"});
        // The table filled by the last code of a row: the next row starts with it full.
        if (!clear)
            EXPECT_EQ(DecodeRows(w.Bytes(), int(expect.size()), 2), (std::vector<std::string>{expect, "nil"}));
    }
}

// Our strips decode back over many row lengths and data kinds, the rows of a strip given
// in one call or row by row; 1 MB of noise writes no code above 4093.
TEST(TiffLzw, RoundTripAndCodeRange)
{
    struct Kind {
        const char* name;
        TBytes data;
    } kinds[] = {
        {"noise", Noise(60000, 1)},
        {"photo", Photo(200, 100, 3)},
        {"two-valued", TwoValued(300, 200)},
        {"constant", TBytes(70000, 7)},
    };
    for (const auto& k : kinds)
        for (int rowLength : {1, 3, 7, 1000, 3 * 1024}) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(rowLength));
            const int rows = int(k.data.size() / size_t(rowLength));
            const TBytes src(k.data.begin(), k.data.begin() + long(rows) * rowLength);
            const std::string s(src.begin(), src.end());
            const std::string whole = Encode(s);
            EXPECT_EQ(Encode(s, std::vector<int>(size_t(rows), rowLength)), whole);
            TBytes back;
            ASSERT_TRUE(DecodeLZWStrip(whole, rowLength, rows, back));
            ASSERT_EQ(back, src);
        }
    const TBytes noise = Noise(1 << 20, 9);
    const std::string code = Encode(std::string(noise.begin(), noise.end()));
    const std::vector<int> codes = ReadCodes(code);
    ASSERT_GT(codes.size(), 1u);
    ASSERT_NE(codes[0], -1);
    int top = 0, clears = 0;
    for (int c : codes) {
        if (c != 256 && c != 257)
            top = std::max(top, c);
        clears += c == 256;
    }
    EXPECT_LE(top, 4093);
    EXPECT_GT(top, 4000);
    EXPECT_GT(clears, 100);
    TBytes back;
    ASSERT_TRUE(DecodeLZWStrip(code, 1 << 20, 1, back));
    EXPECT_EQ(back, noise);
}

// A short write raises EWriteError; the final call still frees the state.
TEST(TiffLzw, ShortWriteRaises)
{
    kxcodectest::TLimitedStream s(100);
    const TBytes noise = Noise(100000, 3);
    intptr_t st = 0;
    EXPECT_THROW(Tiflzw::TIFFLZWCompress(noise.data(), int(noise.size()), &s, st), EWriteError);
    EXPECT_NE(st, 0);
    Tiflzw::TIFFLZWCompress(noise.data(), 10, &s, st);
    Tiflzw::TIFFLZWCompress(nullptr, 0, &s, st);
    EXPECT_EQ(st, 0);
}

namespace {

struct TLzwImage {
    std::string name;
    int w, h, spp;
    TBytes data;
};

std::vector<TLzwImage> InteropImages()
{
    return {
        {"grey_37x23", 37, 23, 1, Photo(37, 23, 1)},
        {"rgb_37x23", 37, 23, 3, Photo(37, 23, 3)},
        {"noise_rgb", 300, 70, 3, Noise(300 * 70 * 3, 4)},
        {"two_valued", 640, 200, 1, TwoValued(640, 200)},
    };
}

}  // namespace

// Our strips wrapped in minimal TIFF files read back in Pillow and in tiffcp to the
// source.
TEST(TiffLzwInterop, OurStripsDecodeInPillowAndTiffcp)
{
    kxtest::TempDir dir;
    const auto images = InteropImages();
    std::string script = "set -e\ncd " + dir.path() + "\n";
    for (const auto& im : images)
        for (int rps : {im.h, 8}) {
            TStripTIFF t;
            t.Width = im.w;
            t.Height = im.h;
            t.Bps = 8;
            t.Spp = im.spp;
            t.Compression = 5;
            t.Photometric = im.spp == 3 ? 2 : 1;
            t.RowsPerStrip = rps;
            t.Strips = EncodeLZWStrips(im.data, im.w * im.spp, im.h, rps);
            const std::string name = im.name + "_" + std::to_string(rps);
            kxtest::WriteFileBytes(dir.file(name + ".tif"), MakeTIFF(t));
            script += "tiffcp -c none " + name + ".tif " + name + ".none\n";
        }
    kxtest::WriteFileBytes(dir.file("run.sh"), script);
    std::string out;
    ASSERT_EQ(kxtest::RunCommand("sh " + dir.file("run.sh") + " 2>&1", &out), 0) << out;
    ASSERT_EQ(PillowDecodeAll(dir.path(), false), "");
    for (const auto& im : images)
        for (int rps : {im.h, 8}) {
            const std::string name = im.name + "_" + std::to_string(rps);
            SCOPED_TRACE(name);
            const std::string src(im.data.begin(), im.data.end());
            EXPECT_EQ(kxtest::ReadFileBytes(dir.file(name + ".raw")), src);
            TParsedTIFF p;
            ASSERT_TRUE(ParseTIFF(kxtest::ReadFileBytes(dir.file(name + ".none")), p));
            EXPECT_EQ(p.Compression, 1);
            std::string joined;
            for (const auto& s : p.Strips)
                joined += s;
            EXPECT_EQ(joined, src);
        }
}

// libtiff's strips (tiffcp and Pillow, both byte orders) decode in ours.
TEST(TiffLzwInterop, LibtiffStripsDecodeInOurs)
{
    kxtest::TempDir dir;
    const auto images = InteropImages();
    std::string script = "set -e\ncd " + dir.path() + "\n";
    std::vector<std::pair<std::string, const TLzwImage*>> made;
    for (const auto& im : images) {
        TStripTIFF t;
        t.Width = im.w;
        t.Height = im.h;
        t.Bps = 8;
        t.Spp = im.spp;
        t.Photometric = im.spp == 3 ? 2 : 1;
        t.Strips.push_back(std::string(im.data.begin(), im.data.end()));
        kxtest::WriteFileBytes(dir.file(im.name + "_src.tiff"), MakeTIFF(t));
        const char* opts[] = {"-c lzw", "-c lzw -r 5", "-c lzw -B -r 16"};
        int i = 0;
        for (const char* o : opts) {
            const std::string f = im.name + "_" + std::to_string(i++) + ".tif";
            script += std::string("tiffcp ") + o + " " + im.name + "_src.tiff " + f + "\n";
            made.push_back({f, &im});
        }
        script += std::string(kxtest::kPython) + " -c \"from PIL import Image; Image.open('" + im.name +
                  "_src.tiff').save('" + im.name + "_pil.tif', compression='tiff_lzw')\"\n";
        made.push_back({im.name + "_pil.tif", &im});
    }
    kxtest::WriteFileBytes(dir.file("run.sh"), script);
    std::string out;
    ASSERT_EQ(kxtest::RunCommand("sh " + dir.file("run.sh") + " 2>&1", &out), 0) << out;
    for (const auto& [f, im] : made) {
        SCOPED_TRACE(f);
        TParsedTIFF p;
        ASSERT_TRUE(ParseTIFF(kxtest::ReadFileBytes(dir.file(f)), p));
        ASSERT_EQ(p.Compression, 5);
        ASSERT_EQ(p.Predictor, 1);
        TBytes back;
        int y = 0;
        for (const auto& s : p.Strips) {
            const int rows = std::min(p.RowsPerStrip, im->h - y);
            ASSERT_TRUE(DecodeLZWStrip(s, im->w * im->spp, rows, back));
            y += rows;
        }
        EXPECT_EQ(back, im->data);
    }
}
