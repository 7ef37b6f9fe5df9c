#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/pcx/pcx.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "platform/stream.h"
#include "tests/codecs/codec_support.h"
#include "tests/codecs/pcx/pcx_support.h"
#include "test_support.h"

using namespace kxpcxtest;

namespace {

std::string Palette256()
{
    std::string t(1, char(12));
    for (int i = 0; i < 256; ++i) {
        t += char(i);
        t += char(255 - i);
        t += char((i * 7) & 255);
    }
    return t;
}

// Writes Bitmap with the record's choices; the file's bytes, the flag in Aborted.
std::string Write(TKXBitmap& Bitmap, TIOParamsVals& Params, bool* Aborted = nullptr)
{
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec p;
    p.Aborting = &aborting;
    Pcxfilter::WritePcxStream(&m, &Bitmap, Params, p);
    if (Aborted)
        *Aborted = aborting;
    return kxcodectest::StreamBytes(m);
}

void SetChoices(TIOParamsVals& p, int Bits, int Samples, bool Rle)
{
    p.BITSPERSAMPLE = Bits;
    p.SAMPLESPERPIXEL = Samples;
    p.PCX_COMPRESSION = Rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
    p.PCX_VERSION = 5;
    p.DPIX = 150;
    p.DPIY = 200;
}

}  // namespace

TEST(PcxRead, LayoutsAndParameters)
{
    // 8 bits, one plane, run-length coded, 256-colour trailer: 3 x 2.
    TPcxLayout l;
    l.Xmax = 2;
    l.Ymax = 1;
    l.BytesPerLine = 4;
    l.Data = std::string("\xC3\x05\x00", 3) + RunsOfOne(std::string("\x01\x02\xC8\x00", 4));
    l.Trailer = Palette256();
    auto r = ReadPcxBytes(MakePcx(l));
    ASSERT_FALSE(r->Aborting);
    EXPECT_EQ(r->Bitmap.GetPixelFormat(), kx24RGB);
    EXPECT_EQ(r->Params.WIDTH, 3);
    EXPECT_EQ(r->Params.HEIGHT, 2);
    EXPECT_EQ(r->Params.BITSPERSAMPLE, 8);
    EXPECT_EQ(r->Params.SAMPLESPERPIXEL, 1);
    EXPECT_EQ(r->Params.PCX_VERSION, 5);
    EXPECT_EQ(r->Params.DPIX, 72);
    EXPECT_EQ(r->Params.COLORMAPCOUNT, 256);
    auto rgb = [](int i) { return std::string{char(i), char(255 - i), char((i * 7) & 255)}; };
    EXPECT_EQ(RgbBytes(r->Bitmap), rgb(5) + rgb(5) + rgb(5) + rgb(1) + rgb(2) + rgb(200));

    // 24 bits in three planes, plain: red, green, blue lines.
    TPcxLayout c;
    c.Encoding = 0;
    c.Planes = 3;
    c.Xmax = 1;
    c.BytesPerLine = 2;
    c.Data = std::string("\x10\x11\x20\x21\x30\x31", 6);
    r = ReadPcxBytes(MakePcx(c));
    ASSERT_FALSE(r->Aborting);
    EXPECT_EQ(RgbBytes(r->Bitmap), std::string("\x10\x20\x30\x11\x21\x31", 6));
    EXPECT_EQ(r->Params.COLORMAPCOUNT, 0);

    // 4 bits in one plane: high nibble first through the header palette.
    TPcxLayout n;
    n.Bits = 4;
    n.Xmax = 2;
    n.BytesPerLine = 2;
    n.HeaderPalette.assign(48, 0);
    for (int i = 0; i < 16; ++i)
        n.HeaderPalette[3 * i] = uint8_t(i * 10);
    n.Data = RunsOfOne(std::string("\x3A\x50", 2));
    r = ReadPcxBytes(MakePcx(n));
    ASSERT_FALSE(r->Aborting);
    EXPECT_EQ(RgbBytes(r->Bitmap), std::string("\x1E\0\0\x64\0\0\x32\0\0", 9));
    EXPECT_EQ(r->Params.COLORMAPCOUNT, 16);

    // 1 bit: kx1g, bytes as they stand.
    TPcxLayout m;
    m.Bits = 1;
    m.Xmax = 9;
    m.Ymax = 1;
    m.BytesPerLine = 2;
    m.Data = RunsOfOne(std::string("\xA5\xC0\x0F\x00", 4));
    r = ReadPcxBytes(MakePcx(m));
    ASSERT_FALSE(r->Aborting);
    EXPECT_EQ(r->Bitmap.GetPixelFormat(), kx1g);
    EXPECT_EQ(r->Bitmap.GetScanLine(0)[0], 0xA5);
    EXPECT_EQ(r->Bitmap.GetScanLine(1)[0], 0x0F);
    EXPECT_EQ(r->Params.COLORMAPCOUNT, 2);
}

TEST(PcxRead, PlanarSixteenColoursAndRunsAcrossLines)
{
    // Four 1-bit planes: pixel x has index x (bit p from plane p).
    TPcxLayout l;
    l.Bits = 1;
    l.Planes = 4;
    l.Xmax = 15;
    l.BytesPerLine = 2;
    l.HeaderPalette.assign(48, 0);
    for (int i = 0; i < 16; ++i)
        l.HeaderPalette[3 * i + 1] = uint8_t(i * 16);
    for (int p = 0; p < 4; ++p) {
        std::string line(2, '\0');
        for (int x = 0; x < 16; ++x)
            if ((x >> p) & 1)
                line[size_t(x >> 3)] = char(line[size_t(x >> 3)] | (0x80 >> (x & 7)));
        l.Data += RunsOfOne(line);
    }
    auto r = ReadPcxBytes(MakePcx(l));
    ASSERT_FALSE(r->Aborting);
    EXPECT_EQ(r->Bitmap.GetPixelFormat(), kx24RGB);
    EXPECT_EQ(r->Params.BITSPERSAMPLE, 4);
    EXPECT_EQ(r->Params.SAMPLESPERPIXEL, 1);
    EXPECT_EQ(r->Params.COLORMAPCOUNT, 16);
    const std::string rgb = RgbBytes(r->Bitmap);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(uint8_t(rgb[size_t(3 * x + 1)]), x * 16) << x;

    // A run that carries over from one line into the next (two rows of 4 bytes).
    TPcxLayout c;
    c.Xmax = 3;
    c.Ymax = 1;
    c.BytesPerLine = 4;
    c.Data = std::string("\xC6\x07\x01\x02", 4);
    c.Trailer = Palette256();
    r = ReadPcxBytes(MakePcx(c));
    ASSERT_FALSE(r->Aborting);
    const std::string px = RgbBytes(r->Bitmap);
    EXPECT_EQ(px.substr(15, 3), (std::string{char(7), char(248), char(49)}));
    EXPECT_EQ(px.substr(18, 3), (std::string{char(1), char(254), char(7)}));
}

TEST(PcxRead, ResolutionPreviewAndFlaggedData)
{
    TPcxLayout l;
    l.Encoding = 0;
    l.Planes = 3;
    l.Xmax = 1;
    l.DpiX = 300;
    l.DpiY = 0;
    l.Data = std::string(6, '\x40');
    auto r = ReadPcxBytes(MakePcx(l));
    EXPECT_EQ(r->Params.DPIX, gDefaultDPIX);
    EXPECT_EQ(r->Params.DPIY, gDefaultDPIY);

    // A preview fills the record and leaves the bitmap empty.
    l.DpiY = 96;
    r = ReadPcxBytes(MakePcx(l), true);
    EXPECT_FALSE(r->Aborting);
    EXPECT_EQ(r->Params.WIDTH, 2);
    EXPECT_EQ(r->Params.DPIY, 96);
    EXPECT_TRUE(r->Bitmap.IsEmpty());

    // Rows the data do not reach stay black and flag the read.
    l.Ymax = 2;
    l.Data = std::string(6, '\x40');
    r = ReadPcxBytes(MakePcx(l));
    EXPECT_TRUE(r->Aborting);
    ASSERT_EQ(r->Bitmap.GetHeight(), 3);
    EXPECT_EQ(RgbBytes(r->Bitmap).substr(0, 6), std::string(6, '\x40'));
    EXPECT_EQ(RgbBytes(r->Bitmap).substr(6), std::string(12, '\0'));

    // Layouts outside the five: parameters, then the flag, no pixels.
    l.Ymax = 0;
    l.Bits = 2;
    l.Planes = 1;
    r = ReadPcxBytes(MakePcx(l));
    EXPECT_TRUE(r->Aborting);
    EXPECT_EQ(r->Params.BITSPERSAMPLE, 2);
    EXPECT_TRUE(r->Bitmap.IsEmpty());

    // Header values the reader refuses.
    struct Case {
        const char* name;
        int manufacturer, bits, encoding;
    } bad[] = {{"manufacturer", 11, 8, 1}, {"bits", 10, 16, 1}, {"encoding", 10, 8, 2}};
    for (const Case& c : bad) {
        TPcxLayout b;
        b.Bits = c.bits;
        b.Encoding = c.encoding;
        b.Trailer = Palette256();
        std::string bytes = MakePcx(b);
        bytes[0] = char(c.manufacturer);
        EXPECT_TRUE(ReadPcxBytes(bytes)->Aborting) << c.name;
    }
}

TEST(PcxWrite, HeaderLinesAndRuns)
{
    // 5 pixels at 1 bit: 2 bytes per line; a run-length line of 1 byte gets a 0 byte.
    TKXBitmap mono;
    mono.Allocate(5, 2, kx1g);
    mono.GetScanLine(0)[0] = 0xF8;
    mono.GetScanLine(1)[0] = 0x50;
    TIOParamsVals p;
    SetChoices(p, 1, 1, true);
    std::string f = Write(mono, p);
    ASSERT_GE(f.size(), 128u);
    EXPECT_EQ(uint8_t(f[3]), 1);
    EXPECT_EQ(uint8_t(f[65]), 1);
    EXPECT_EQ(uint8_t(f[66]), 2);
    EXPECT_EQ(uint8_t(f[68]), 1);
    EXPECT_EQ(f.substr(128), std::string("\xC1\xF8\x00\x50\x00", 5));
    // Palette black, white for a kx1g image.
    EXPECT_EQ(f.substr(16, 6), std::string("\0\0\0\xFF\xFF\xFF", 6));
    EXPECT_EQ(uint8_t(f[12]), 150);
    EXPECT_EQ(uint8_t(f[14]), 200);
    auto r = ReadPcxBytes(f);
    EXPECT_EQ(RgbBytes(r->Bitmap), RgbBytes(mono));

    // A run of 100 equal bytes: 63 and 37. 24 bits, lines per plane.
    TKXBitmap wide;
    wide.Allocate(100, 1, kx24RGB);
    for (int x = 0; x < 100; ++x) {
        wide.GetScanLine(0)[3 * x] = 3;
        wide.GetScanLine(0)[3 * x + 1] = 2;
        wide.GetScanLine(0)[3 * x + 2] = 1;
    }
    SetChoices(p, 8, 3, true);
    f = Write(wide, p);
    EXPECT_EQ(uint8_t(f[65]), 3);
    EXPECT_EQ(uint8_t(f[68]), 0);
    EXPECT_EQ(f.substr(128), std::string("\xFF\x01\xE5\x01\xFF\x02\xE5\x02\xFF\x03\xE5\x03", 12));
    // Plain lines are bytes-per-line long.
    SetChoices(p, 8, 3, false);
    f = Write(wide, p);
    EXPECT_EQ(f.size(), 128u + 300u);
    EXPECT_EQ(uint8_t(f[2]), 0);
}

TEST(PcxWrite, EveryDepthReadsBack)
{
    TKXBitmap src;
    FillPicture(src, 37, 23, 12);
    struct Case {
        int bits, samples, depth;
    } cases[] = {{1, 1, 1}, {4, 1, 4}, {8, 1, 8}, {8, 3, 24}, {5, 3, 24}, {16, 1, 24}, {0, 0, 24}};
    for (const Case& c : cases)
        for (bool rle : {false, true}) {
            TIOParamsVals p;
            SetChoices(p, c.bits, c.samples, rle);
            bool aborted = true;
            const std::string f = Write(src, p, &aborted);
            ASSERT_FALSE(aborted);
            auto r = ReadPcxBytes(f);
            ASSERT_FALSE(r->Aborting) << c.bits << "x" << c.samples;
            EXPECT_EQ(r->Params.WIDTH, 37);
            EXPECT_EQ(r->Params.HEIGHT, 23);
            const int depth = r->Params.BITSPERSAMPLE * r->Params.SAMPLESPERPIXEL;
            EXPECT_EQ(depth, c.depth);
            if (c.depth >= 8) {  // 12 colours: exact through 256 entries and in 24 bits
                EXPECT_EQ(RgbBytes(r->Bitmap), RgbBytes(src)) << c.depth;
            }
            if (c.depth == 8) {
                EXPECT_EQ(uint8_t(f[f.size() - 769]), 12);
            }
        }
}

TEST(PcxWrite, RefusesWhatTheHeaderCannotHold)
{
    TKXBitmap big;
    big.Allocate(65537, 1, kx1g);
    TIOParamsVals p;
    SetChoices(p, 1, 1, true);
    bool aborted = false;
    EXPECT_TRUE(Write(big, p, &aborted).empty());
    EXPECT_TRUE(aborted);
    TKXBitmap empty;
    EXPECT_TRUE(Write(empty, p, &aborted).empty());
    EXPECT_TRUE(aborted);
    // A short write flags the save.
    TKXBitmap src;
    FillPicture(src, 37, 23);
    kxcodectest::TLimitedStream small(200);
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    SetChoices(p, 8, 3, true);
    Pcxfilter::WritePcxStream(&small, &src, p, pr);
    EXPECT_TRUE(aborting);
}

TEST(Dcx, CountTryReadInsertDelete)
{
    TKXBitmap a, b, c;
    FillPicture(a, 8, 4, 3);
    FillPicture(b, 9, 5, 5);
    FillPicture(c, 10, 6, 7);
    TIOParamsVals p;
    SetChoices(p, 8, 3, true);
    // Two pages by insertion into an empty stream, then one at 0.
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    p.SetImageIndex(0);
    Pcxfilter::KXDCXInsertStream(&m, &a, p, pr);
    p.SetImageIndex(7);  // past the end: appended
    m.SetPosition(0);
    Pcxfilter::KXDCXInsertStream(&m, &b, p, pr);
    ASSERT_FALSE(aborting);
    m.SetPosition(0);
    EXPECT_EQ(Pcxfilter::KXDCXCountStream(&m), 2);
    p.SetImageIndex(0);
    Pcxfilter::KXDCXInsertStream(&m, &c, p, pr);
    ASSERT_FALSE(aborting);
    std::string bytes = kxcodectest::StreamBytes(m);
    m.SetPosition(0);
    EXPECT_TRUE(Pcxfilter::KXDCXTryStream(&m));
    EXPECT_EQ(Pcxfilter::KXDCXCountStream(&m), 3);
    EXPECT_EQ(m.GetPosition(), 0);
    // Table: 3 offsets and a 0.
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(u32(0), 987654321u);
    EXPECT_EQ(u32(4), 20u);
    EXPECT_GT(u32(8), u32(4));
    EXPECT_GT(u32(12), u32(8));
    EXPECT_EQ(u32(16), 0u);
    TKXBitmap* want[] = {&c, &a, &b};
    for (int i = 0; i < 3; ++i) {
        auto r = ReadDcxBytes(bytes, i);
        ASSERT_FALSE(r->Aborting) << i;
        EXPECT_EQ(RgbBytes(r->Bitmap), RgbBytes(*want[i])) << i;
        EXPECT_EQ(r->Params.DCX_IMAGEINDEX, i);
    }
    // An index past the pages reads the last and is stored back.
    auto last = ReadDcxBytes(bytes, 9);
    EXPECT_EQ(last->Params.DCX_IMAGEINDEX, 2);
    EXPECT_EQ(last->Params.IMAGEINDEX, 2);

    // Deleting page 5 or -1 changes nothing; page 1 leaves pages 0 and 2.
    for (int index : {5, -1, 3}) {
        kxtest::TBytesStream s(bytes);
        Pcxfilter::KXDCXDeleteStream(&s, index);
        EXPECT_EQ(kxcodectest::StreamBytes(s), bytes) << index;
    }
    kxtest::TBytesStream s(bytes);
    Pcxfilter::KXDCXDeleteStream(&s, 1);
    const std::string two = kxcodectest::StreamBytes(s);
    s.SetPosition(0);
    EXPECT_EQ(Pcxfilter::KXDCXCountStream(&s), 2);
    EXPECT_EQ(RgbBytes(ReadDcxBytes(two, 0)->Bitmap), RgbBytes(c));
    EXPECT_EQ(RgbBytes(ReadDcxBytes(two, 1)->Bitmap), RgbBytes(b));

    // Not a DCX: insert flags and changes nothing, delete changes nothing, count 0.
    kxtest::TBytesStream other(std::string(64, 'x'));
    Pcxfilter::KXDCXInsertStream(&other, &a, p, pr);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(kxcodectest::StreamBytes(other), std::string(64, 'x'));
    Pcxfilter::KXDCXDeleteStream(&other, 0);
    EXPECT_EQ(kxcodectest::StreamBytes(other), std::string(64, 'x'));
    EXPECT_EQ(Pcxfilter::KXDCXCountStream(&other), 0);
    EXPECT_FALSE(Pcxfilter::KXDCXTryStream(&other));
}

TEST(Dcx, EmptyTableAndPageLimit)
{
    // An empty table is a DCX with no pages: reading it flags.
    std::string empty = MakeDcx({});
    kxtest::TBytesStream s(empty);
    EXPECT_TRUE(Pcxfilter::KXDCXTryStream(&s));
    EXPECT_TRUE(ReadDcxBytes(empty, 0)->Aborting);
    // 1,024 pages take no more.
    TPcxLayout l;
    l.Encoding = 0;
    l.Planes = 3;
    l.Data = std::string(6, '\x11');
    std::vector<std::string> pages(1024, MakePcx(l));
    const std::string full = MakeDcx(pages);
    kxtest::TBytesStream f(full);
    EXPECT_EQ(Pcxfilter::KXDCXCountStream(&f), 1024);
    TKXBitmap a;
    FillPicture(a, 2, 1);
    TIOParamsVals p;
    SetChoices(p, 8, 3, true);
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    Pcxfilter::KXDCXInsertStream(&f, &a, p, pr);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(kxcodectest::StreamBytes(f), full);
    EXPECT_FALSE(ReadDcxBytes(full, 1023)->Aborting);
}

TEST(Dcx, WriterInOnePass)
{
    // The one-pass writer gives the bytes page-by-page insertion gives.
    TKXBitmap a, b;
    FillPicture(a, 8, 4, 3);
    FillPicture(b, 9, 5);
    TIOParamsVals p;
    SetChoices(p, 8, 3, true);
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    TMemoryStream inserted;
    for (int i = 0; i < 2; ++i) {
        p.SetImageIndex(i);
        inserted.SetPosition(0);
        Pcxfilter::KXDCXInsertStream(&inserted, i ? &b : &a, p, pr);
    }
    TMemoryStream once;
    Pcxfilter::TDCXWriter w(&once, 2, pr);
    w.Add(&a, p);
    w.Add(&b, p);
    w.Finish();
    ASSERT_FALSE(aborting);
    EXPECT_EQ(kxcodectest::StreamBytes(once), kxcodectest::StreamBytes(inserted));
}
