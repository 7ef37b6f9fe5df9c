// CCITT fax coders: the code words of T.4, rows that end early, both fill orders, and
// both ways against libtiff (through Pillow, tiffcp, fax2tiff and pbmtog3).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../codec_support.h"
#include "../tiff/tiff_coder_support.h"

using namespace tiffctest;

namespace {

// "0101 1" -> bytes, most significant bit first, zero-padded.
std::string Bits(const std::string& s)
{
    std::string out;
    int n = 0;
    uint8_t acc = 0;
    for (char c : s) {
        if (c != '0' && c != '1')
            continue;
        acc = static_cast<uint8_t>(acc << 1 | (c == '1'));
        if (++n == 8) {
            out += char(acc);
            n = 0;
            acc = 0;
        }
    }
    if (n)
        out += char(acc << (8 - n));
    return out;
}

std::string Reversed(std::string s)
{
    for (char& c : s) {
        uint8_t b = uint8_t(c), r = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i))
                r |= uint8_t(0x80 >> i);
        c = char(r);
    }
    return s;
}

// A row of Width pixels with black spans [from, to).
TBytes Row(int Width, std::vector<std::pair<int, int>> Black = {})
{
    TBytes r(size_t(RowBytes(Width)), 0);
    for (auto [a, b] : Black)
        for (int x = a; x < b; ++x)
            SetBit(r, Width, x, 0, true);
    return r;
}

std::string EncodeMH(const TBytes& r, int w, int FillOrder = 1)
{
    TMemoryStream s;
    std::atomic<bool> aborting{false};
    Tifccitt::CCITTHuffmanPutLine(r.data(), w, &s, aborting, FillOrder);
    EXPECT_FALSE(aborting);
    return StreamBytes(s);
}

// Decodes one 1D row; pixels 1 bits black. RanOut: whether the data ended inside the row.
TBytes DecodeRow1D(const std::string& Data, int w, int FillOrder = 1, int64_t* End = nullptr, bool* RanOut = nullptr)
{
    std::vector<uint8_t> src(Data.begin(), Data.end());
    TBytes row(size_t(RowBytes(w)));
    const int64_t pos =
        Tifccitt::_CCITTHuffmanGetLine(row.data(), src.data(), int64_t(src.size()), w, 0, FillOrder, RanOut);
    if (End)
        *End = pos;
    for (auto& b : row)
        b = uint8_t(~b);
    return MaskPadding(row, w);
}

}  // namespace

// The code words of T.4 for rows of one-dimensional coding, and their decoding.
TEST(Ccitt, OneDimensionalCodeWords)
{
    struct Case {
        const char* name;
        int w;
        std::vector<std::pair<int, int>> black;
        const char* bits;
    } cases[] = {
        // make-up 1728, terminating 0
        {"1728 white", 1728, {}, "010011011 00110101"},
        // a row that starts black begins with the white terminating code 0
        {"starts black", 8, {{0, 8}}, "00110101 000101"},
        // 2560 + 384 + 56
        {"3000 white", 3000, {}, "000000011111 00110111 01011001"},
        {"singles", 5, {{0, 1}, {2, 3}}, "00110101 010 000111 010 0111"},
        // black make-up 64 and the extended make-up 1792, both colours
        {"long runs", 2000, {{10, 74}, {100, 1900}},
         "00111 0000001111 0000110111 0010011 00000001000 000101 11011 00010101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TBytes r = Row(c.w, c.black);
        EXPECT_EQ(EncodeMH(r, c.w), Bits(c.bits));
        EXPECT_EQ(EncodeMH(r, c.w, 2), Reversed(Bits(c.bits)));
        // Into a bit buffer after three bits already there.
        std::vector<uint8_t> buf(size_t(Tifccitt::CCITTRowBufferSize(c.w)) + 1, 0);
        buf[0] = 0xA0;  // 101
        int64_t bitCount = 3;
        Tifccitt::_CCITTHuffmanPutLine(r.data(), c.w, buf.data(), bitCount, 1);
        const std::string expect = Bits(std::string("101 ") + c.bits);
        EXPECT_EQ(bitCount, 3 + int64_t(std::count_if(c.bits, c.bits + std::strlen(c.bits),
                                                        [](char ch) { return ch == '0' || ch == '1'; })));
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + long(expect.size())), expect);
        EXPECT_EQ(DecodeRow1D(Bits(c.bits), c.w), MaskPadding(r, c.w));
        // Fill order 2 reads the same codes from bit-reversed bytes.
        EXPECT_EQ(DecodeRow1D(Reversed(Bits(c.bits)), c.w, 2), MaskPadding(r, c.w));
    }
}

// A Group 3 2D strip of three rows: EOL+1, the row, EOL+0, the row, EOL+0, the row and a
// final EOL, padded; Group 4 ends with an EOFB instead.
TEST(Ccitt, TwoDimensionalStripLayout)
{
    const TBytes white(3, 0);
    EXPECT_EQ(EncodeFaxStrip(TFax::G3_2D, white, 8, 0, 3, 1),
              Bits("000000000001 1 10011  000000000001 0 1  000000000001 0 1  000000000001"));
    EXPECT_EQ(EncodeFaxStrip(TFax::G4, white, 8, 0, 3, 1), Bits("1 1 1 000000000001 000000000001"));
    // One-dimensional Group 3 leads each row with an EOL, and adds nothing at the end.
    EXPECT_EQ(EncodeFaxStrip(TFax::G3, white, 8, 0, 2, 1), Bits("000000000001 10011 000000000001 10011"));
    // Rows against a reference, with every kind of mode.
    TBytes img = Row(16, {{4, 8}});
    for (const TBytes& r : {Row(16, {{5, 6}, {12, 14}}), Row(16)})
        img.insert(img.end(), r.begin(), r.end());
    const std::string g4 = Bits(
        // row 1 against white: horizontal 4 white 4 black, V0 at the end
        "001 1011 011  1 "
        // row 2 (black 5..6, 12..14) against row 1: VR1, VL2, horizontal 6 white 2 black, V0
        "011 000010 001 1110 11 1 "
        // row 3 (white) against row 2: pass, pass, V0
        "0001 0001 1 "
        "000000000001 000000000001");
    EXPECT_EQ(EncodeFaxStrip(TFax::G4, img, 16, 0, 3, 1), g4);
    EXPECT_EQ(DecodeFaxStrip(TFax::G4, g4, 16, 3, 1), img);
}

// Data that ends inside a row ends the row: the rest stays white, or turns black when
// the row was in its black colour (as after an EOL). The decoders tell that end (the data
// ran out) from a row that ends at its width or at an EOL.
TEST(Ccitt, RowEndsWithTheData)
{
    bool ranOut = false;
    // white 10, black 10, then the data ends
    EXPECT_EQ(DecodeRow1D(Bits("00111 0000100"), 100, 1, nullptr, &ranOut), Row(100, {{10, 20}}));
    EXPECT_TRUE(ranOut);
    // white 10, then the data ends
    EXPECT_EQ(DecodeRow1D(Bits("00111"), 100, 1, nullptr, &ranOut), Row(100, {{10, 100}}));
    EXPECT_TRUE(ranOut);
    // a whole row
    DecodeRow1D(Bits("010011011 00110101"), 1728, 1, nullptr, &ranOut);
    EXPECT_FALSE(ranOut);
    // an EOL before the row is skipped, one after a code ends it (consumed)
    int64_t end = 0;
    EXPECT_EQ(DecodeRow1D(Bits("000000000001 00111 0000100 000000000001 0111"), 100, 1, &end, &ranOut),
              Row(100, {{10, 20}}));
    EXPECT_EQ(end, 36);
    EXPECT_FALSE(ranOut);
    // Nothing at all: a white row, and the position stays.
    EXPECT_EQ(DecodeRow1D("", 20, 1, &end, &ranOut), Row(20));
    EXPECT_EQ(end, 0);
    EXPECT_TRUE(ranOut);
    // A Group 4 row whose data ends: white from there.
    std::vector<uint8_t> ref(2, 0xFF), row(2);
    const std::string h = Bits("001 1011 011");  // horizontal 4 white, 4 black; no V0 after
    const int64_t pos = Tifccitt::CCITT3_2D_GetLine(row.data(), reinterpret_cast<const uint8_t*>(h.data()),
                                                    int64_t(h.size()), 16, ref.data(), 0, 1, false, &ranOut);
    EXPECT_EQ(pos, 16);  // the padding bits are skipped up to the data's end
    EXPECT_EQ(row, (std::vector<uint8_t>{0xF0, 0xFF}));
    EXPECT_EQ(ref, row);
    EXPECT_TRUE(ranOut);
    // The same row closed by V0, and one ended by the end-of-block.
    for (const char* bits : {"001 1011 011 1", "000000000001"}) {
        const std::string d = Bits(bits);
        std::vector<uint8_t> white(2, 0xFF);
        Tifccitt::CCITT3_2D_GetLine(row.data(), reinterpret_cast<const uint8_t*>(d.data()), int64_t(d.size()), 16,
                                    white.data(), 0, 1, false, &ranOut);
        EXPECT_FALSE(ranOut) << bits;
    }
}

// Every scheme and fill order: a whole strip's rows end as rows, and a strip cut at every
// fifth byte (short of its closing codes) says which row its data ended in, the rows before
// it as coded: no bits near the cut, the padding of its last byte among them, are taken for
// codes that end a row.
TEST(Ccitt, AStripCutShortSaysWhereItsDataEnded)
{
    for (const TPattern p : {TPattern::Text, TPattern::Random})
        for (const TFax f : {TFax::MH, TFax::G3, TFax::G3_2D, TFax::G4})
            for (const int fo : {1, 2}) {
                SCOPED_TRACE(std::string(FaxName(f)) + " " + PatternName(p) + " fill order " + std::to_string(fo));
                const int w = 1728, rows = 12;
                const TBytes img = MaskPadding(MakeBilevel(p, w, rows, 3), w);
                const size_t rb = size_t(RowBytes(w));
                const std::string strip = EncodeFaxStrip(f, img, w, 0, rows, fo);
                int at = 0;
                EXPECT_EQ(DecodeFaxStrip(f, strip, w, rows, fo, &at), img);
                EXPECT_EQ(at, -1);
                for (size_t cut = 1; cut + 4 < strip.size(); cut += 5) {
                    SCOPED_TRACE("cut to " + std::to_string(cut));
                    const TBytes got = DecodeFaxStrip(f, strip.substr(0, cut), w, rows, fo, &at);
                    ASSERT_GE(at, 0);
                    ASSERT_LT(at, rows);
                    ASSERT_TRUE(std::equal(got.begin(), got.begin() + long(rb) * at, img.begin()));
                }
            }
}

// A row that ends black leaves the bits past it in its last byte white, whichever coder.
TEST(Ccitt, BitsPastTheRowStayWhite)
{
    // white 3, black 10 in a row of 13
    const std::string oneD = Bits("1000 0000100");
    std::vector<uint8_t> row(2);
    Tifccitt::_CCITTHuffmanGetLine(row.data(), reinterpret_cast<const uint8_t*>(oneD.data()), int64_t(oneD.size()),
                                   13, 0, 1);
    EXPECT_EQ(row, (std::vector<uint8_t>{0xE0, 0x07}));
    // Group 4, horizontal: white 3, black 67 (make-up 64 and 3) in a row of 70
    const std::string twoD = Bits("001 1000 0000001111 10");
    std::vector<uint8_t> ref(9, 0xFF), row2(9);
    Tifccitt::CCITT3_2D_GetLine(row2.data(), reinterpret_cast<const uint8_t*>(twoD.data()), int64_t(twoD.size()), 70,
                                ref.data(), 0, 1, false);
    EXPECT_EQ(row2, (std::vector<uint8_t>{0xE0, 0, 0, 0, 0, 0, 0, 0, 0x03}));
}

// Uncompressed mode (T.4 extension 0000001111) draws its pixels: a black pixel alone,
// two white and a black, five white, then the exit with the next colour black; the
// horizontal code after it starts black.
TEST(Ccitt, UncompressedModeDrawsItsPixels)
{
    const std::string g4 = Bits("0000001111 1 001 000001 0000001 1  001 0000100 1100");
    std::vector<uint8_t> ref(3, 0xFF), row(3);
    Tifccitt::CCITT3_2D_GetLine(row.data(), reinterpret_cast<const uint8_t*>(g4.data()), int64_t(g4.size()), 24,
                                ref.data(), 0, 1, false);
    for (auto& v : row)
        v = uint8_t(~v);
    // pixel 0 black, 1-2 white, 3 black, 4-8 white, then horizontal: 10 black, 5 white
    EXPECT_EQ(row, Row(24, {{0, 1}, {3, 4}, {9, 19}}));
}

// A short write sets the abort flag, and nothing more is written after it; the final
// call still frees the reference line.
TEST(Ccitt, ShortWriteSetsAborting)
{
    const TBytes img = MakeBilevel(TPattern::Random, 300, 20, 9);
    kxcodectest::TLimitedStream s(50);
    std::atomic<bool> aborting{false};
    uint8_t partial = 0;
    int bits = 0;
    std::vector<uint8_t> ref;
    for (int y = 0; y < 20; ++y)
        Tifccitt::CCITTHuffmanPutLineG4(img.data() + size_t(y) * 38, 300, &s, partial, bits, ref, aborting, 1);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(s.GetSize(), 50);
    Tifccitt::CCITTHuffmanPutLineG4(nullptr, 300, &s, partial, bits, ref, aborting, 1);
    EXPECT_TRUE(ref.empty());
    EXPECT_EQ(bits, 0);
}

namespace {

const int kWidths[] = {1, 7, 8, 1728, 2600};
const TPattern kPatterns[] = {TPattern::Random, TPattern::White, TPattern::Black, TPattern::Checker, TPattern::Text};
const TFax kSchemes[] = {TFax::MH, TFax::G3, TFax::G3_2D, TFax::G4};
constexpr int kRows = 9;
constexpr int kRowsPerStrip = 4;  // three strips, the last of one row

struct TFaxCase {
    int w;
    TPattern p;
    TFax f;
    int fillOrder;
    std::string Name() const
    {
        return std::string(FaxName(f)) + "_" + PatternName(p) + "_" + std::to_string(w) + "_fo" +
               std::to_string(fillOrder);
    }
};

std::vector<TFaxCase> Matrix()
{
    std::vector<TFaxCase> m;
    for (int w : kWidths)
        for (TPattern p : kPatterns)
            for (TFax f : kSchemes)
                for (int fo : {1, 2})
                    m.push_back({w, p, f, fo});
    return m;
}

std::vector<std::string> EncodeStrips(const TFaxCase& c, const TBytes& img, int Rows, int RowsPerStrip)
{
    std::vector<std::string> strips;
    for (int y = 0; y < Rows; y += RowsPerStrip)
        strips.push_back(EncodeFaxStrip(c.f, img, c.w, y, std::min(Rows, y + RowsPerStrip), c.fillOrder));
    return strips;
}

// Our decoders over a parsed page; rows 1 bits black as the page shows them.
TBytes DecodePage(const TParsedTIFF& P)
{
    TFax f = TFax::G4;
    if (P.Compression == 2)
        f = TFax::MH;
    else if (P.Compression == 3)
        f = (P.T4Options & 1) ? TFax::G3_2D : TFax::G3;
    TBytes img;
    int y = 0;
    for (const auto& s : P.Strips) {
        const int rows = std::min(P.RowsPerStrip, P.Height - y);
        if (rows <= 0)
            break;
        const TBytes part = DecodeFaxStrip(f, s, P.Width, rows, P.FillOrder);
        img.insert(img.end(), part.begin(), part.end());
        y += rows;
    }
    if (P.Photometric != 0)  // BlackIsZero: black runs are white pixels
        for (auto& b : img)
            b = uint8_t(~b);
    return MaskPadding(img, P.Width);
}

// The top-left W x H pixels of a page W2 wide.
TBytes Crop(const TBytes& img, int W2, int W, int H)
{
    TBytes out(size_t(RowBytes(W)) * size_t(H), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (Bit(img, W2, x, y))
                SetBit(out, W, x, y, true);
    return out;
}

}  // namespace

// Every width, pattern, scheme and fill order through our encoders and decoders, in
// strips of 4 rows.
TEST(Ccitt, RoundTripEverySchemeAndFillOrder)
{
    for (const TFaxCase& c : Matrix()) {
        SCOPED_TRACE(c.Name());
        const TBytes img = MakeBilevel(c.p, c.w, kRows, uint32_t(c.w));
        const auto strips = EncodeStrips(c, img, kRows, kRowsPerStrip);
        TBytes back;
        for (size_t i = 0; i < strips.size(); ++i) {
            const int rows = std::min(kRowsPerStrip, kRows - int(i) * kRowsPerStrip);
            const TBytes part = DecodeFaxStrip(c.f, strips[i], c.w, rows, c.fillOrder);
            back.insert(back.end(), part.begin(), part.end());
        }
        ASSERT_EQ(back, MaskPadding(img, c.w));
    }
}

// The same matrix wrapped in minimal TIFF files decodes in libtiff (through Pillow) to
// the source. Left out: one-dimensional checkerboards 1728 wide, which libtiff 4.5 cannot
// read even when it wrote them itself (its run buffer holds Width runs; a row starting
// black needs one more).
TEST(CcittInterop, OurStripsDecodeInLibtiff)
{
    kxtest::TempDir dir;
    std::vector<TFaxCase> m;
    for (const TFaxCase& c : Matrix())
        if (!(c.p == TPattern::Checker && (c.f == TFax::MH || c.f == TFax::G3) && c.w % 32 == 0))
            m.push_back(c);
    for (const TFaxCase& c : m) {
        const TBytes img = MakeBilevel(c.p, c.w, kRows, uint32_t(c.w));
        TStripTIFF t;
        t.Width = c.w;
        t.Height = kRows;
        t.Compression = FaxCompression(c.f);
        t.Photometric = 0;
        t.FillOrder = c.fillOrder;
        t.RowsPerStrip = kRowsPerStrip;
        if (c.f == TFax::G3 || c.f == TFax::G3_2D)
            t.T4Options = c.f == TFax::G3_2D ? 1 : 0;
        t.Strips = EncodeStrips(c, img, kRows, kRowsPerStrip);
        kxtest::WriteFileBytes(dir.file(c.Name() + ".tif"), MakeTIFF(t));
    }
    ASSERT_EQ(PillowDecodeAll(dir.path(), true), "");
    for (const TFaxCase& c : m) {
        SCOPED_TRACE(c.Name());
        const TBytes img = MakeBilevel(c.p, c.w, kRows, uint32_t(c.w));
        EXPECT_EQ(PackGrey(kxtest::ReadFileBytes(dir.file(c.Name() + ".L")), c.w, kRows), MaskPadding(img, c.w));
    }
}

// Files libtiff writes (tiffcp in every fax compression and fill order, Pillow's
// compression 2, and pbmtog3 output put into TIFF by fax2tiff) decode in ours.
TEST(CcittInterop, LibtiffFilesDecodeInOurs)
{
    kxtest::TempDir dir;
    struct TSource {
        std::string name;
        int w, h;
        TPattern p;
    };
    const TSource sources[] = {
        {"text", 1728, 64, TPattern::Text}, {"random", 2600, 12, TPattern::Random}, {"narrow", 7, 10, TPattern::Random}};
    struct TMade {
        std::string file;
        const TSource* src;
    };
    std::vector<TMade> made;
    std::string script = "set -e\ncd " + dir.path() + "\n";
    for (const TSource& s : sources) {
        const TBytes img = MakeBilevel(s.p, s.w, s.h, 3);
        TStripTIFF t;
        t.Width = s.w;
        t.Height = s.h;
        t.Strips.push_back(std::string(img.begin(), img.end()));
        kxtest::WriteFileBytes(dir.file(s.name + "_src.tiff"), MakeTIFF(t));
        kxtest::WriteFileBytes(dir.file(s.name + ".pbm"), "P4\n" + std::to_string(s.w) + " " + std::to_string(s.h) +
                                                             "\n" + std::string(img.begin(), img.end()));
        const char* opts[] = {"-c g3", "-c g3:2d", "-c g4", "-c g3 -f lsb2msb", "-c g3:2d -f lsb2msb -r 5",
                              "-c g4 -f lsb2msb -r 7", "-c g3:2d:fill"};
        int i = 0;
        for (const char* o : opts) {
            const std::string out = s.name + "_tiffcp" + std::to_string(i++) + ".tif";
            script += std::string("tiffcp ") + o + " " + s.name + "_src.tiff " + out + "\n";
            made.push_back({out, &s});
        }
        script += std::string(kxtest::kPython) + " -c \"from PIL import Image; Image.open('" + s.name +
                  "_src.tiff').save('" + s.name + "_pil2.tif', compression='tiff_ccitt')\"\n";
        made.push_back({s.name + "_pil2.tif", &s});
        if (s.w <= 1728) {
            // pbmtog3 pads the page to 1728 pixels; fax2tiff re-encodes what it reads.
            script += "pbmtog3 " + s.name + ".pbm > " + s.name + ".g3\n";
            const char* faxOpts[] = {"-5", "-6 -m", "-8", "-6 -a -r 9"};
            int k = 0;
            for (const char* o : faxOpts) {
                const std::string out = s.name + "_fax" + std::to_string(k++) + ".tif";
                script += std::string("fax2tiff -M ") + o + " -o " + out + " " + s.name + ".g3 >/dev/null 2>&1\n";
                made.push_back({out, &s});
            }
        }
    }
    kxtest::WriteFileBytes(dir.file("make.sh"), script);
    std::string out;
    ASSERT_EQ(kxtest::RunCommand("sh " + dir.file("make.sh") + " 2>&1", &out), 0) << out;
    int compressions[5] = {};
    for (const TMade& m : made) {
        SCOPED_TRACE(m.file);
        TParsedTIFF p;
        ASSERT_TRUE(ParseTIFF(kxtest::ReadFileBytes(dir.file(m.file)), p));
        ASSERT_GE(p.Compression, 2);
        ASSERT_LE(p.Compression, 4);
        ++compressions[p.Compression];
        ASSERT_GE(p.Width, m.src->w);
        ASSERT_GE(p.Height, m.src->h);
        const TBytes img = MakeBilevel(m.src->p, m.src->w, m.src->h, 3);
        EXPECT_EQ(Crop(DecodePage(p), p.Width, m.src->w, m.src->h), MaskPadding(img, m.src->w));
    }
    EXPECT_GT(compressions[2], 0);
    EXPECT_GT(compressions[3], 0);
    EXPECT_GT(compressions[4], 0);
}
