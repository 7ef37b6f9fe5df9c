#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/pcx/pcx.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "tests/codecs/codec_support.h"
#include "tests/codecs/pcx/pcx_support.h"
#include "test_support.h"

using namespace kxpcxtest;

namespace {

std::string Written(int Bits, int Samples, int W, int H)
{
    TKXBitmap src;
    FillPicture(src, W, H);
    return WrittenPcx(&src, Bits, Samples);
}

std::string Planar16(int W, int H)
{
    TPcxLayout l;
    l.Bits = 1;
    l.Planes = 4;
    l.Xmax = W - 1;
    l.Ymax = H - 1;
    l.BytesPerLine = ((W + 7) / 8 + 1) & ~1;
    for (int i = 0; i < H * 4; ++i)
        l.Data += RunsOfOne(std::string(size_t(l.BytesPerLine), char(0x5A + i)));
    return MakePcx(l);
}

// A 5 x 6 picture of 8-bit indices (coded as runs of one, or not) with its 256 colours
// (index i: 255 - i, i / 2, 99) after Padding bytes of 0 past the lines; Lines gets the
// indices, 6 a row.
std::string Indexed8(int Encoding, size_t Padding, std::string& Lines, TPcxLayout* Layout = nullptr)
{
    TPcxLayout l;
    l.Encoding = Encoding;
    l.Xmax = 4;
    l.Ymax = 5;
    l.BytesPerLine = 6;
    Lines.clear();
    for (int i = 0; i < 6 * 6; ++i)
        Lines += char((i * 37 + 5) & 0xFF);
    l.Data = Encoding ? RunsOfOne(Lines) : Lines;
    l.Trailer = std::string(Padding, '\0') + std::string(1, char(12));
    for (int i = 0; i < 256; ++i)
        l.Trailer += std::string{char(255 - i), char(i / 2), char(99)};
    if (Layout)
        *Layout = l;
    return MakePcx(l);
}

// The colour of index I in the 256 colours of Indexed8.
TRGB Indexed8Colour(uint8_t I) { return TRGB{99, uint8_t(I / 2), uint8_t(255 - I)}; }

}  // namespace

// Every prefix of a file reads without touching memory outside its buffers and is
// refused as cut short once it starts as a PCX does (its mark and version, 2 bytes), the
// 256-colour trailer cut too.
TEST(HostilePcx, EveryPrefix)
{
    const std::string files[] = {Written(8, 1, 19, 7), Written(8, 3, 19, 7), Planar16(19, 7)};
    for (const std::string& file : files) {
        for (size_t n = 0; n < file.size(); ++n) {
            auto r = ReadPcxBytes(file.substr(0, n));
            EXPECT_TRUE(r->Aborting) << n;
            EXPECT_EQ(r->Why, n >= 2 ? Kestrixio::kxCutShort : "") << n;
        }
        auto whole = ReadPcxBytes(file);
        EXPECT_FALSE(whole->Aborting);
        EXPECT_EQ(whole->Why, "");
    }
    // A length beyond the stream counts to its end.
    const std::string f = Written(8, 3, 19, 7);
    auto r = ReadPcxBytes(f, false, int64_t(f.size()) * 100);
    EXPECT_FALSE(r->Aborting);
    // A stream that cannot tell its size, given a huge length: only the bytes that arrive
    // are held, and the rows they do not reach are flagged.
    TPcxLayout l;
    l.Encoding = 0;
    l.Planes = 3;
    l.Xmax = 999;
    l.Ymax = 999;
    l.BytesPerLine = 1000;
    l.Data = std::string(5000, '\x21');
    kxtest::TPipeStream pipe(MakePcx(l));
    TKXBitmap b;
    TIOParamsVals p;
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    Pcxfilter::ReadPcxStream(&pipe, &b, p, int64_t(1) << 40, pr, false);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(b.GetWidth(), 1000);
}

// What the header gives is refused before anything is allocated, saying why where the
// reader knows: the pixel limit, a layout not read, data that cannot fill the lines.
TEST(HostilePcx, HeaderValuesRefusedBeforeAllocating)
{
    const std::string over = "65535 x 65535 is over the limit of 268,435,456 pixels";
    struct Case {
        const char* name;
        int xmin, xmax, ymax, bpl, bits, planes;
        size_t pad;
        std::string why;
    } cases[] = {
        {"bytes per line 0", 0, 9, 9, 0, 8, 3, 400, ""},
        {"bytes per line 1", 0, 9, 9, 1, 8, 3, 400, ""},
        {"Xmax < Xmin", 10, 9, 9, 10, 8, 3, 400, ""},
        {"65535 x 65535 in 300 bytes", 0, 65534, 65534, 65535, 8, 3, 172, over},
        {"65535 x 65535 at 1 bit", 0, 65534, 65534, 8192, 1, 1, 172, over},
        {"1000 x 1000 in 300 bytes", 0, 999, 999, 1000, 8, 3, 172, Kestrixio::kxCutShort},
        {"2 bits in 1 plane", 0, 9, 9, 4, 2, 1, 400,
         "it holds 2-bit pixels in 1 plane, which are not read"},
        {"8 bits in 4 planes", 0, 9, 9, 10, 8, 4, 400,
         "it holds 8-bit pixels in 4 planes, which are not read"},
        {"5 bits in 1 plane", 0, 9, 9, 10, 5, 1, 1200, ""},
    };
    for (const Case& c : cases) {
        TPcxLayout l;
        l.Xmin = c.xmin;
        l.Xmax = c.xmax;
        l.Ymax = c.ymax;
        l.BytesPerLine = c.bpl;
        l.Bits = c.bits;
        l.Planes = c.planes;
        l.Data = std::string(c.pad, '\xC1');
        auto r = ReadPcxBytes(MakePcx(l));
        EXPECT_TRUE(r->Aborting) << c.name;
        EXPECT_TRUE(r->Bitmap.IsEmpty()) << c.name;
        EXPECT_EQ(r->Why, c.why) << c.name;
    }
}

// An 8-bit picture whose 256 colours at the end are cut away (a cut in the lines, in the
// trailer, or a file too short to hold it) keeps the rows read, each index the grey of its
// value, and is refused as cut short; the whole file has its colours.
TEST(HostilePcx, The256ColoursCutAwayLeaveTheRowsInGrey)
{
    for (const int encoding : {0, 1}) {
        SCOPED_TRACE(encoding);
        TPcxLayout l;
        std::string lines;
        const std::string file = Indexed8(encoding, 0, lines, &l);
        auto index = [&](int x, int y) { return uint8_t(lines[size_t(y) * 6 + size_t(x)]); };
        auto whole = ReadPcxBytes(file);
        ASSERT_FALSE(whole->Aborting);
        EXPECT_EQ(whole->Bitmap.GetPixels_kx24RGB(1, 2), Indexed8Colour(index(1, 2)));
        const size_t rows = 128 + l.Data.size();
        for (const size_t n : {file.size() - 1, file.size() - 768, rows + 1, rows, rows - 1, size_t(140)}) {
            SCOPED_TRACE(n);
            auto r = ReadPcxBytes(file.substr(0, n));
            EXPECT_TRUE(r->Aborting);
            EXPECT_EQ(r->Why, Kestrixio::kxCutShort);
            ASSERT_EQ(r->Bitmap.GetWidth(), 5);
            ASSERT_EQ(r->Bitmap.GetHeight(), 6);
            // The bytes of the lines read (each a run of one when coded); those after a cut
            // inside them read as 0.
            const size_t read = std::min<size_t>(n - 128, l.Data.size()) / (encoding ? 2 : 1);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 5; ++x) {
                    const uint8_t g = size_t(y) * 6 + size_t(x) < read ? index(x, y) : 0;
                    ASSERT_EQ(r->Bitmap.GetPixels_kx24RGB(x, y), (TRGB{g, g, g})) << x << "," << y;
                }
            EXPECT_EQ(r->Params.GetColorMapItem(200), (TRGB{200, 200, 200}));
        }
        // A file too short for the 256 colours says so to a read of its parameters too.
        auto preview = ReadPcxBytes(file.substr(0, rows), true);
        EXPECT_TRUE(preview->Aborting);
        EXPECT_EQ(preview->Why, Kestrixio::kxCutShort);
    }
}

// The 256 colours are those after the byte 12 that ends the file 769 bytes before its end:
// bytes a writer left between the lines and the colours are passed over, and a file cut in
// those bytes or in the colours (whose last 768 bytes hold no colours of the file's own)
// reads its rows as the greys of their indices, refused as cut short, as where the colours
// are cut away whole; so does a file whose mark is not where the colours would start.
TEST(HostilePcx, The256ColoursAreTakenOnlyAfterTheirMark)
{
    for (const int encoding : {0, 1}) {
        for (const size_t padding : {size_t(1), size_t(7), size_t(900)}) {
            SCOPED_TRACE(std::to_string(encoding) + " " + std::to_string(padding));
            std::string lines;
            const std::string file = Indexed8(encoding, padding, lines);
            auto whole = ReadPcxBytes(file);
            ASSERT_FALSE(whole->Aborting);
            ASSERT_EQ(whole->Bitmap.GetHeight(), 6);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 5; ++x)
                    ASSERT_EQ(whole->Bitmap.GetPixels_kx24RGB(x, y), Indexed8Colour(uint8_t(lines[size_t(y) * 6 + x])));
            EXPECT_EQ(whole->Params.GetColorMapItem(200), Indexed8Colour(200));
            // Cut past the lines: in the padding, at the mark, in the colours; and a byte
            // after the colours, so that the mark is not 769 bytes before the end. A cut that
            // leaves a 12 of the colours there by chance takes colours from it: not judged.
            const size_t rows = file.size() - 769 - padding;
            std::vector<std::string> damaged;
            for (size_t n = rows + 1; n < file.size(); ++n)
                damaged.push_back(file.substr(0, n));
            damaged.push_back(file + char(0));
            for (const std::string& d : damaged) {
                SCOPED_TRACE(d.size());
                if (d.size() >= 128 + 769 && d[d.size() - 769] == 12)
                    continue;
                auto r = ReadPcxBytes(d);
                EXPECT_TRUE(r->Aborting);
                EXPECT_EQ(r->Why, Kestrixio::kxCutShort);
                ASSERT_EQ(r->Bitmap.GetHeight(), 6);
                for (int y = 0; y < 6; ++y)
                    for (int x = 0; x < 5; ++x) {
                        const uint8_t g = uint8_t(lines[size_t(y) * 6 + x]);
                        ASSERT_EQ(r->Bitmap.GetPixels_kx24RGB(x, y), (TRGB{g, g, g})) << x << "," << y;
                    }
                EXPECT_EQ(r->Params.GetColorMapItem(200), (TRGB{200, 200, 200}));
                auto preview = ReadPcxBytes(d, true);
                EXPECT_TRUE(preview->Aborting);
                EXPECT_EQ(preview->Why, Kestrixio::kxCutShort);
            }
        }
    }
}

// Where the end of the file holds no colours after their 12, the colours are those after the
// 12 that follows the bytes of the last line, as ImageMagick takes them: a whole file with
// bytes after its colours (a zero byte, five bytes, 769 bytes) reads in its colours, flag
// clear, its parameters too; so does one whose last run gives more than the last line takes
// (the rest of the run is not data), and a DCX page whose bytes run on to the next page's
// offset. Where the byte after the lines is not 12, or the data end before the last line
// (the lines take the 12 and the colours: ImageMagick finds the file cut short too), the
// rows are the greys of their indices, refused as cut short.
TEST(HostilePcx, ColoursRightAfterTheLinesAreTakenWhereTheFileDoesNotEndWithThem)
{
    for (const int encoding : {0, 1}) {
        SCOPED_TRACE(encoding);
        std::string lines;
        TPcxLayout l;
        const std::string file = Indexed8(encoding, 0, lines, &l);
        TPcxLayout overshoot = l, noMark = l, shortData = l;
        // The last index as a run of 5 where 1 is left (run-length coded only).
        if (encoding)
            overshoot.Data = l.Data.substr(0, l.Data.size() - 2) + "\xC5" + l.Data.back();
        noMark.Trailer[0] = '\0';
        shortData.Data.resize(l.Data.size() - 2);  // the last index (coded) or two
        std::string many(769, '\x0C');
        many[0] = '\0';
        const struct {
            const char* Name;
            std::string File;
            bool Dcx;       // page 0 of File, a DCX
            bool Coloured;  // read in its colours, flag clear
            size_t Known;   // indices the lines give, in order
        } cases[] = {
            {"a zero byte after the colours", file + '\0', false, true, 36},
            {"five bytes after the colours", file + "\x01\x02\x0C\x04\x05", false, true, 36},
            {"769 bytes after the colours", file + many, false, true, 36},
            {"a last run past the last line", MakePcx(overshoot) + '\0', false, true, 36},
            {"a DCX page before another", MakeDcx({file + "\x07\x07", file}), true, true, 36},
            {"no 12 after the lines", MakePcx(noMark) + '\0', false, false, 36},
            {"data that end before the last line", MakePcx(shortData) + '\0', false, false, 34},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            auto r = c.Dcx ? ReadDcxBytes(c.File, 0) : ReadPcxBytes(c.File);
            EXPECT_EQ(bool(r->Aborting), !c.Coloured);
            if (!c.Coloured) {
                EXPECT_EQ(r->Why, Kestrixio::kxCutShort);
            }
            ASSERT_EQ(r->Bitmap.GetHeight(), 6);
            const TRGB entry200 = c.Coloured ? Indexed8Colour(200) : TRGB{200, 200, 200};
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 5; ++x) {
                    const size_t i = size_t(y) * 6 + size_t(x);
                    const uint8_t g = uint8_t(lines[i]);
                    const TRGB want = c.Coloured ? Indexed8Colour(g) : TRGB{g, g, g};
                    if (i < c.Known) {
                        ASSERT_EQ(r->Bitmap.GetPixels_kx24RGB(x, y), want) << x << "," << y;
                    }
                }
            EXPECT_EQ(r->Params.GetColorMapItem(200), entry200);
            if (c.Dcx)
                continue;
            auto preview = ReadPcxBytes(c.File, true);
            EXPECT_EQ(bool(preview->Aborting), !c.Coloured);
            EXPECT_EQ(preview->Params.GetColorMapItem(200), entry200);
        }
    }
}

// The reader tells the rows of its picture that hold decoded bytes, a row the data end in
// among them, from its allocation on: a file whose data end before its first row has a
// picture that holds none; a DCX page the same. Before the picture is allocated it tells
// nothing.
TEST(HostilePcx, TheRowsThatHoldDataAreTold)
{
    // 10 x 8 indices of 8 bits, not coded, with no 256 colours; 8 x 4 at 24 bits of one colour,
    // coded: each plane line a run of 8 (two bytes).
    TPcxLayout raw;
    raw.Encoding = 0;
    raw.Xmax = 9;
    raw.Ymax = 7;
    raw.BytesPerLine = 10;
    raw.Data = std::string(80, '\x21');
    TPcxLayout runs;
    runs.Planes = 3;
    runs.Xmax = 7;
    runs.Ymax = 3;
    runs.BytesPerLine = 8;
    for (int i = 0; i < 4 * 3; ++i)
        runs.Data += std::string{char(0xC8), char(0x40 + i)};
    const std::string coded = MakePcx(runs);
    const struct {
        const char* Name;
        std::string File;
        int64_t Rows;  // -1: nothing allocated
        bool Whole;
    } cases[] = {
        {"coded", coded, 4, true},
        {"24 bits of our writer", Written(8, 3, 19, 7), 7, true},
        {"two rows", MakePcx(raw).substr(0, 128 + 20), 2, false},
        {"two rows and a half", MakePcx(raw).substr(0, 128 + 25), 3, false},
        {"a red line, no green", coded.substr(0, 128 + 2), 1, false},
        {"a run without its value", coded.substr(0, 128 + 1), 0, false},
        {"the header", coded.substr(0, 128), -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = ReadPcxBytes(c.File);
        EXPECT_EQ(r->Rows, c.Rows);
        EXPECT_EQ(r->Bitmap.IsEmpty(), c.Rows < 0);
        EXPECT_EQ(bool(r->Aborting), !c.Whole);
    }
    // The last page of a DCX cut before its first row: allocated, no row told.
    const std::string dcx = MakeDcx({Written(8, 3, 19, 7), coded});
    auto page = ReadDcxBytes(dcx.substr(0, dcx.size() - coded.size() + 129), 1);
    EXPECT_TRUE(page->Aborting);
    EXPECT_EQ(page->Why, Kestrixio::kxCutShort);
    EXPECT_EQ(page->Bitmap.GetHeight(), 4);
    EXPECT_EQ(page->Rows, 0);
}

TEST(HostileDcx, TablesAndPrefixes)
{
    TKXBitmap a;
    FillPicture(a, 7, 3);
    TIOParamsVals p;
    p.BITSPERSAMPLE = 8;
    p.SAMPLESPERPIXEL = 3;
    p.PCX_COMPRESSION = ioPCX_RLE;
    std::vector<std::string> pages(3, Written(8, 3, 7, 3));
    const std::string dcx = MakeDcx(pages);
    const std::string first = RgbBytes(ReadDcxBytes(dcx, 0)->Bitmap);
    const size_t firstEnd = 4 * 5 + pages[0].size();
    for (size_t n = 0; n < dcx.size(); ++n) {
        const std::string cut = dcx.substr(0, n);
        kxtest::TBytesStream s(cut);
        Pcxfilter::KXDCXTryStream(&s);
        Pcxfilter::KXDCXCountStream(&s);
        for (int i = 0; i < 3; ++i)
            ReadDcxBytes(cut, i);
        if (n < 8) {
            EXPECT_FALSE(Pcxfilter::KXDCXTryStream(&s)) << n;
        }
        // The last page is cut short from the magic on; the first, once it is whole, reads
        // as in the whole file whatever the table says of the pages after it.
        auto last = ReadDcxBytes(cut, 2);
        EXPECT_TRUE(last->Aborting) << n;
        EXPECT_EQ(last->Why, n >= 4 ? Kestrixio::kxCutShort : "") << n;
        if (n >= firstEnd) {
            auto r = ReadDcxBytes(cut, 0);
            EXPECT_FALSE(r->Aborting) << n;
            EXPECT_EQ(RgbBytes(r->Bitmap), first) << n;
        }
        kxtest::TBytesStream d(cut);
        Pcxfilter::KXDCXDeleteStream(&d, 1);
        std::atomic<bool> aborting{false};
        TProgressRec pr;
        pr.Aborting = &aborting;
        kxtest::TBytesStream ins(cut);
        Pcxfilter::KXDCXInsertStream(&ins, &a, p, pr);
    }
    // Tables: empty, 1,025 entries, past the end, inside the table.
    std::string empty = MakeDcx({});
    EXPECT_TRUE(ReadDcxBytes(empty, 0)->Aborting);
    std::string big;
    Put32(big, 987654321u);
    for (int i = 0; i < 1025; ++i)
        Put32(big, 4 + 4 * 1026);
    Put32(big, 0);
    big += pages[0];
    kxtest::TBytesStream bs(big);
    EXPECT_FALSE(Pcxfilter::KXDCXTryStream(&bs));
    EXPECT_EQ(Pcxfilter::KXDCXCountStream(&bs), 1024);
    EXPECT_TRUE(ReadDcxBytes(big, 0)->Aborting);
    std::string past = dcx;
    past[8] = char(0xFF);
    past[9] = char(0xFF);
    kxtest::TBytesStream ps(past);
    EXPECT_FALSE(Pcxfilter::KXDCXTryStream(&ps));
    EXPECT_EQ(ReadDcxBytes(past, 1)->Why, Kestrixio::kxCutShort);
    EXPECT_FALSE(ReadDcxBytes(past, 0)->Aborting);
    // A page that the next one's offset cuts (in its header, in its lines) is not known to
    // be a file cut short.
    for (const uint32_t next : {20u + 60u, 20u + 140u}) {
        std::string overlap = dcx;
        for (int i = 0; i < 4; ++i)
            overlap[size_t(8 + i)] = char((next >> (8 * i)) & 0xFF);
        auto r = ReadDcxBytes(overlap, 0);
        EXPECT_TRUE(r->Aborting) << next;
        EXPECT_EQ(r->Why, "") << next;
    }
    std::string inside = dcx;
    inside[4] = char(6);
    inside[5] = inside[6] = inside[7] = 0;
    EXPECT_TRUE(ReadDcxBytes(inside, 0)->Aborting);
    EXPECT_FALSE(ReadDcxBytes(inside, 1)->Aborting);
}
