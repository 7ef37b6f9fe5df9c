// Icon and cursor reading and icon writing, on files built byte by byte and round trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/ico/ico_support.h"

using namespace kxcodectest;

namespace {

TEST(IcoRead, TransparentCornerTakesTheBackground)
{
    const std::string file = MakeIcon({TIconEntry{}});
    TIconRead r;
    r.params.ICO_BACKGROUND = TRGB{1, 2, 3};
    ReadIcon(file, 0, r);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.bmp.GetWidth(), 32);
    EXPECT_EQ(r.bmp.GetPixels(0, 0), (TRGB{1, 2, 3}));
    EXPECT_EQ(r.bmp.GetPixels(2, 0), (TRGB{0x30, 0x20, 0x10}));
    ASSERT_TRUE(r.mask);
    EXPECT_EQ(r.mask->GetPixel(1, 1), 0);
    EXPECT_EQ(r.mask->GetPixel(2, 2), 255);
    EXPECT_EQ(r.params.BITSPERSAMPLE, 4);
    EXPECT_EQ(r.params.COLORMAPCOUNT, 16);
    EXPECT_EQ(r.params.DPIX, 96);
    EXPECT_EQ(r.params.ICO_SIZES[0].ww, 32);
    EXPECT_EQ(r.params.ICO_BITCOUNT[0], 4);

    TIconRead ignore;
    ignore.params.ICO_BACKGROUND = TRGB{1, 2, 3};
    ReadIcon(file, 0, ignore, false, false, true);
    EXPECT_EQ(ignore.bmp.GetPixels(0, 0), (TRGB{1, 2, 3}));
    EXPECT_FALSE(ignore.mask);

    // No transparent pixel: no mask.
    TIconEntry opaque;
    opaque.TransparentCorner = false;
    TIconRead o;
    ReadIcon(MakeIcon({opaque}), 0, o);
    EXPECT_FALSE(o.mask);
}

TEST(IcoRead, SizesDepthsAndIndexes)
{
    TIconEntry big;  // a 256 x 256 entry stores 0 in its size bytes
    big.Width = 0;
    big.Height = 0;
    big.HeaderWidth = 256;
    big.Bits = 8;
    big.ColorCount = 0;
    TIconEntry one;
    one.Width = one.Height = 16;
    one.Bits = 1;
    one.ColorCount = 2;
    const std::string file = MakeIcon({one, big});
    TIconRead r;
    ReadIcon(file, 1, r);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.bmp.GetWidth(), 256);
    EXPECT_EQ(r.bmp.GetHeight(), 256);
    EXPECT_EQ(r.params.ICO_SIZES[1].ww, 256);
    EXPECT_EQ(r.params.ICO_BITCOUNT[0], 1);
    EXPECT_EQ(r.params.ICO_BITCOUNT[1], 24);  // neither bit count nor colours given

    // 1 bit: its table's colours (entry 1 blue-ish); black and white where the table is.
    TIconRead b;
    b.params.ICO_BACKGROUND = TRGB{1, 2, 3};
    ReadIcon(file, 0, b);
    EXPECT_EQ(b.params.BITSPERSAMPLE, 1);
    EXPECT_EQ(b.bmp.GetPixelFormat(), kx24RGB);
    EXPECT_EQ(b.bmp.GetPixels(5, 5), (TRGB{0x30, 0x20, 0x10}));
    EXPECT_EQ(b.bmp.GetPixels(0, 0), (TRGB{1, 2, 3}));  // the transparent corner
    std::string bw = file;
    const size_t entry1 = 6 + 16 * 2 + 40 + 4;  // the first image's header, then its table
    bw.replace(entry1, 3, "\xFF\xFF\xFF");
    TIconRead k;
    ReadIcon(bw, 0, k);
    EXPECT_EQ(k.bmp.GetPixelFormat(), kx1g);
    EXPECT_EQ(k.bmp.GetPixels(5, 5), (TRGB{255, 255, 255}));

    TIconRead bad;
    ReadIcon(file, 2, bad);
    EXPECT_TRUE(bad.aborted);
    EXPECT_EQ(Bmpfilt::_EnumICOImStream(nullptr), 0);
    TMemoryStream m;
    SetBytes(m, file);
    EXPECT_EQ(Bmpfilt::_EnumICOImStream(&m), 2);
    EXPECT_EQ(m.GetPosition(), 0);
}

TEST(IcoRead, CursorsAndDetection)
{
    TIconEntry c;
    c.Planes = 5;
    c.BitCountField = 7;
    c.Bits = 8;
    c.ColorCount = 0;
    const std::string cur = MakeIcon({c}, 2);
    TIconRead r;
    ReadIcon(cur, 0, r, true);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.params.CUR_XHOTSPOT, 5);
    EXPECT_EQ(r.params.CUR_YHOTSPOT, 7);
    EXPECT_EQ(r.params.SAMPLESPERPIXEL, 1);
    EXPECT_TRUE(r.mask);

    struct Case {
        const char* name;
        std::string bytes;
        bool icon, cursor;
    };
    std::string intoDir = MakeIcon({TIconEntry{}});
    intoDir[18] = 10;  // the first entry's offset points into the directory
    intoDir[19] = 0;
    std::string reserved = MakeIcon({TIconEntry{}});
    reserved[9] = 1;
    const Case cases[] = {
        {"icon", MakeIcon({TIconEntry{}}), true, false},
        {"cursor", cur, false, true},
        {"entry into the directory", intoDir, false, false},
        {"reserved byte set", reserved, false, false},
        {"too short", MakeIcon({TIconEntry{}}).substr(0, 22), false, false},
        {"no entries", std::string("\0\0\1\0\0\0", 6) + std::string(40, '\0'), false, false},
    };
    for (const Case& k : cases) {
        TMemoryStream m;
        SetBytes(m, k.bytes);
        EXPECT_EQ(Bmpfilt::ICOTryStream(&m), k.icon) << k.name;
        EXPECT_EQ(Bmpfilt::CURTryStream(&m), k.cursor) << k.name;
        EXPECT_EQ(m.GetPosition(), 0) << k.name;
    }
}

TEST(IcoWrite, SizesAndDepthsRoundTrip)
{
    TKXBitmap img(40, 40, kx24RGB);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            img.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x < 20 ? 200 : 10), uint8_t(y < 20 ? 50 : 150), 90});
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            img.SetAlpha(x, y, x < 4 && y < 4 ? 0 : 255);
    TIOParamsVals p;
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Bmpfilt::ICOWriteStream(&m, &img, p, progress, {TIOICOSize{16, 16}, TIOICOSize{32, 32}}, {4, 32});
    ASSERT_FALSE(aborting);
    const std::string bytes = StreamBytes(m);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(bytes.data());
    // Entry 0: 16 x 16, colour count 16, planes 0, bit count 0; entry 1: 32-bit.
    EXPECT_EQ(d[6], 16);
    EXPECT_EQ(d[8], 16);
    EXPECT_EQ(d[10] | d[11] << 8, 0);
    EXPECT_EQ(d[12] | d[13] << 8, 0);
    EXPECT_EQ(d[22], 32);
    EXPECT_EQ(d[24], 0);
    EXPECT_EQ(d[26] | d[27] << 8, 1);
    EXPECT_EQ(d[28] | d[29] << 8, 32);

    TIconRead e0;
    ReadIcon(bytes, 0, e0);
    ASSERT_FALSE(e0.aborted);
    EXPECT_EQ(e0.bmp.GetWidth(), 16);
    ASSERT_TRUE(e0.mask);
    EXPECT_EQ(e0.mask->GetPixel(0, 0), 0);
    EXPECT_EQ(e0.mask->GetPixel(8, 8), 255);
    EXPECT_EQ(e0.bmp.GetPixels(2, 12), (TRGB{200, 150, 90}));
    EXPECT_EQ(e0.bmp.GetPixels(12, 2), (TRGB{10, 50, 90}));
    TIconRead e1;
    ReadIcon(bytes, 1, e1);
    EXPECT_EQ(e1.bmp.GetPixels(31, 31), (TRGB{10, 150, 90}));
    ASSERT_TRUE(e1.mask);
    EXPECT_EQ(e1.mask->GetPixel(1, 1), 0);

    // Sizes outside 1..256 write nothing.
    TMemoryStream none;
    std::atomic<bool> refused{false};
    progress.Aborting = &refused;
    Bmpfilt::ICOWriteStream(&none, &img, p, progress, {TIOICOSize{300, 16}}, {32});
    EXPECT_TRUE(refused);
    EXPECT_EQ(none.GetSize(), 0);
}

TEST(IcoWrite, ImagesOfTheirOwnRecords)
{
    TKXBitmap a(8, 8, kx24RGB), b(24, 24, kx1g);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            a.SetPixels_kx24RGB(x, y, TRGB{1, 200, 3});
    TIOParamsVals pa, pb;
    pa.BITSPERSAMPLE = 8;
    pa.SAMPLESPERPIXEL = 1;
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Bmpfilt::ICOWriteStream2(&m, {{&a, &pa}, {&b, &pb}}, progress);
    ASSERT_FALSE(aborting);
    const std::string bytes = StreamBytes(m);
    TIconRead r0, r1;
    ReadIcon(bytes, 0, r0);
    ReadIcon(bytes, 1, r1);
    EXPECT_EQ(r0.params.BITSPERSAMPLE, 8);
    EXPECT_EQ(r0.bmp.GetPixels(3, 3), (TRGB{1, 200, 3}));
    EXPECT_EQ(r1.bmp.GetPixelFormat(), kx1g);
    EXPECT_EQ(r1.bmp.GetWidth(), 24);
}

}  // namespace
