// BMP reader: Pillow's files and crafted ones for each bit depth and compression.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "bmp_support.h"
#include "codecs/codec_support.h"
#include "codecs/bmp/bmp.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxcodectest;

namespace {

struct TRead {
    bool aborted = false;
    Bmpfilt::TBMPParams params;
    TKXBitmap bmp;
    std::unique_ptr<TKXMask> mask;
};

void Read(const std::string& bytes, TRead& r, bool native = false, bool headerless = false)
{
    TMemoryStream m;
    SetBytes(m, bytes);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    r.params.IsNativePixelFormat = native;
    Bmpfilt::BMPReadStream(&m, &r.bmp, 0, r.params, progress, false, headerless, r.mask, false);
    r.aborted = aborting;
}

}  // namespace

TEST(BmpReadInterop, PillowFiles)
{
    kxtest::TempDir dir;
    ASSERT_EQ(RunTool("fixtures " + dir.path()), 0);
    struct Case {
        const char* file;
        bool native;
        TKXPixelFormat format;
        int bps, spp;
    };
    for (const Case& c : {Case{"rgb24.bmp", false, kx24RGB, 8, 3}, Case{"pal8.bmp", true, kx8p, 8, 1},
                          Case{"pal8.bmp", false, kx24RGB, 8, 1}}) {
        TRead r;
        Read(kxtest::ReadFileBytes(dir.file(c.file)), r, c.native);
        EXPECT_FALSE(r.aborted) << c.file;
        EXPECT_FALSE(r.params.Truncated) << c.file;
        EXPECT_EQ(r.bmp.GetPixelFormat(), c.format) << c.file;
        EXPECT_EQ(r.params.BitsPerSample, c.bps) << c.file;
        EXPECT_EQ(r.params.SamplesPerPixel, c.spp) << c.file;
        const std::string rgba = kxtest::ReadFileBytes(dir.file(std::string(c.file) + ".rgba"));
        ASSERT_EQ(rgba.size(), size_t(r.bmp.GetWidth()) * r.bmp.GetHeight() * 4);
        for (int y = 0; y < r.bmp.GetHeight(); ++y)
            for (int x = 0; x < r.bmp.GetWidth(); ++x) {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (y * r.bmp.GetWidth() + x) * 4;
                EXPECT_EQ(r.bmp.GetPixels(x, y), (TRGB{p[2], p[1], p[0]})) << c.file << " " << x << "," << y;
            }
    }
    // Pillow's 32-bit file: colours and alpha as in the PNG of the same pixels.
    TRead rgba;
    Read(kxtest::ReadFileBytes(dir.file("rgba32.bmp")), rgba);
    ASSERT_TRUE(rgba.mask);
    const std::string ref = kxtest::ReadFileBytes(dir.file("rgba8.png.rgba"));
    ASSERT_EQ(ref.size(), size_t(rgba.bmp.GetWidth()) * rgba.bmp.GetHeight() * 4);
    for (int y = 0; y < rgba.bmp.GetHeight(); ++y)
        for (int x = 0; x < rgba.bmp.GetWidth(); ++x) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(ref.data()) + (y * rgba.bmp.GetWidth() + x) * 4;
            EXPECT_EQ(rgba.bmp.GetPixels(x, y), (TRGB{p[2], p[1], p[0]})) << x << "," << y;
            EXPECT_EQ(rgba.mask->GetPixel(x, y), p[3]) << x << "," << y;
        }
    // Pillow's 1-bit file: black, white keeps its bits.
    TRead one;
    Read(kxtest::ReadFileBytes(dir.file("bw1.bmp")), one);
    ASSERT_EQ(one.bmp.GetPixelFormat(), kx1g);
    ASSERT_EQ(one.params.ColorMap.size(), 2u);
    for (int y = 0; y < one.bmp.GetHeight(); ++y)
        for (int x = 0; x < one.bmp.GetWidth(); ++x)
            EXPECT_EQ(one.bmp.GetPixels_kx1g(x, y), (x + y) % 2 == 1);
}

TEST(BmpRead, OneBitWhiteBlackTableIsInverted)
{
    for (bool whiteFirst : {true, false}) {
        TBmpLayout s;
        s.Width = 8;
        s.BitCount = 1;
        s.Palette = whiteFirst ? std::vector<uint32_t>{0xFFFFFF, 0x000000} : std::vector<uint32_t>{0, 0xFFFFFF};
        s.Pixels = std::string("\xF0\0\0\0", 4);
        TRead r;
        Read(MakeBMP(s), r);
        ASSERT_EQ(r.bmp.GetPixelFormat(), kx1g);
        EXPECT_EQ(r.bmp.GetScanLine(0)[0], whiteFirst ? 0x0F : 0xF0);
    }
}

TEST(BmpRead, ThirtyTwoBitsTopDownWithAlpha)
{
    TBmpLayout s;
    s.Width = 2;
    s.Height = -2;
    s.BitCount = 32;
    // Top row first: (1,2,3,a=10) (4,5,6,20); bottom row (7,8,9,30) (10,11,12,40).
    s.Pixels = std::string("\x01\x02\x03\x0A\x04\x05\x06\x14\x07\x08\x09\x1E\x0A\x0B\x0C\x28", 16);
    TRead r;
    Read(MakeBMP(s), r);
    ASSERT_EQ(r.bmp.GetPixelFormat(), kx24RGB);
    EXPECT_EQ(r.bmp.GetPixels(1, 0), (TRGB{4, 5, 6}));
    EXPECT_EQ(r.bmp.GetPixels(0, 1), (TRGB{7, 8, 9}));
    ASSERT_TRUE(r.mask);
    EXPECT_EQ(r.mask->GetPixel(0, 0), 10);
    EXPECT_EQ(r.mask->GetPixel(1, 1), 40);
    EXPECT_EQ(r.params.SamplesPerPixel, 4);

    // All 0 or all 255: no mask.
    for (char a : {'\0', '\xFF'}) {
        TBmpLayout t = s;
        for (int i = 3; i < 16; i += 4)
            t.Pixels[i] = a;
        TRead q;
        q.mask = std::make_unique<TKXMask>();
        Read(MakeBMP(t), q);
        EXPECT_FALSE(q.mask) << int(uint8_t(a));
    }
}

TEST(BmpRead, HeaderVersionsAndResolution)
{
    // A 108-byte header: version BM, the table right after it.
    TBmpLayout s;
    s.HeaderSize = 108;
    s.Width = 1;
    s.BitCount = 8;
    s.ColorsUsed = 2;
    s.Palette = {0x102030, 0xA0B0C0};
    s.Pixels = std::string("\x01\0\0\0", 4);
    s.PpmX = 3780;
    s.PpmY = 11811;
    TRead r;
    Read(MakeBMP(s), r);
    EXPECT_EQ(r.params.Version, 0);
    EXPECT_EQ(r.bmp.GetPixels(0, 0), (TRGB{0xC0, 0xB0, 0xA0}));
    EXPECT_EQ(r.params.DPIX, 96);
    EXPECT_EQ(r.params.DPIY, 300);

    struct Case {
        uint32_t size;
        int version;
    };
    for (const Case& c : {Case{40, 1}, Case{64, 3}, Case{124, 0}}) {
        TBmpLayout t = s;
        t.HeaderSize = c.size;
        t.PpmX = 0;
        TRead q;
        Read(MakeBMP(t), q);
        EXPECT_EQ(q.params.Version, c.version) << c.size;
        EXPECT_EQ(q.params.DPIX, gDefaultDPIX);
        EXPECT_EQ(q.bmp.GetPixels(0, 0), (TRGB{0xC0, 0xB0, 0xA0})) << c.size;
    }

    // OS/2 1.x: 16-bit sizes, three-byte table of 2^bits entries.
    TBmpLayout os2;
    os2.HeaderSize = 12;
    os2.Width = 3;
    os2.BitCount = 4;
    for (uint32_t i = 0; i < 16; ++i)
        os2.Palette.push_back(i * 0x0F0F0F);
    os2.Pixels = std::string("\x12\x30\0\0", 4);
    TRead o;
    Read(MakeBMP(os2), o, true);
    EXPECT_EQ(o.params.Version, 2);
    ASSERT_EQ(o.bmp.GetPixelFormat(), kx8p);
    EXPECT_EQ(o.bmp.PaletteColors, 16);
    EXPECT_EQ(o.bmp.GetPixels_kx8(0, 0), 1);
    EXPECT_EQ(o.bmp.GetPixels_kx8(1, 0), 2);
    EXPECT_EQ(o.bmp.GetPixels_kx8(2, 0), 3);
    EXPECT_EQ(o.bmp.GetPalette(3), (TRGB{0x2D, 0x2D, 0x2D}));
}

TEST(BmpRead, SixteenBitFields)
{
    struct Case {
        uint32_t compression;
        std::vector<uint32_t> masks;
        uint16_t value;
        TRGB expected;
        uint32_t colours = 0;  // a colour table after the masks
    };
    const Case cases[] = {
        {0, {}, 0x7FFF, TRGB{248, 248, 248}},
        {0, {}, 0x7C00, TRGB{0, 0, 248}},
        {3, {0xF800, 0x07E0, 0x001F}, 0xFFFF, TRGB{248, 252, 248}},
        {3, {0xF800, 0x07E0, 0x001F}, 0x07E0, TRGB{0, 252, 0}},
        {3, {0xF800, 0x07E0, 0x001F}, 0xF800, TRGB{0, 0, 248}, 4},
    };
    for (const Case& c : cases) {
        TBmpLayout s;
        s.BitCount = 16;
        s.Compression = c.compression;
        s.Masks = c.masks;
        s.ColorsUsed = c.colours;
        for (uint32_t i = 0; i < c.colours; ++i)
            s.Palette.push_back(0x00FF00u >> i);
        s.Pixels = std::string(4, '\0');
        s.Pixels[0] = char(c.value & 0xFF);
        s.Pixels[1] = char(c.value >> 8);
        TRead r;
        Read(MakeBMP(s), r);
        EXPECT_EQ(r.bmp.GetPixels(0, 0), c.expected) << std::hex << c.value;
        EXPECT_EQ(r.params.BitsPerSample, 5);
    }
}

TEST(BmpRead, RunLengthData)
{
    struct Case {
        const char* name;
        int width, height, bits;
        uint32_t compression;
        std::string data;
        std::vector<std::vector<int>> rows;  // top row first
    };
    const Case cases[] = {
        // Pixels past the width are dropped: the third pixel of a width-2 row, and a
        // literal's last two.
        {"rle8 overflow", 2, 1, 8, 1, std::string("\x02\x07\x01\x09\x00\x00\x00\x01", 8), {{7, 7}}},
        {"rle8 literal overflow", 2, 1, 8, 1, std::string("\x00\x04\x03\x04\x05\x06\x00\x01", 8), {{3, 4}}},
        // Literal of 3 with a pad byte, a delta, end of line, then the bottom-up second row.
        {"rle8 literal delta", 4, 2, 8, 1,
         std::string("\x00\x03\x01\x02\x03\x00\x00\x00\x00\x02\x01\x00\x01\x05\x00\x01", 16), {{0, 5, 0, 0}, {1, 2, 3, 0}}},
        // RLE4 alternates nibbles and drops what passes the row.
        {"rle4 runs", 3, 1, 4, 2, std::string("\x05\x12\x00\x00\x00\x01", 6), {{1, 2, 1}}},
        {"rle4 literal", 3, 1, 4, 2, std::string("\x00\x03\x12\x30\x00\x01", 6), {{1, 2, 3}}},
    };
    for (const Case& c : cases) {
        TBmpLayout s;
        s.Width = c.width;
        s.Height = c.height;
        s.BitCount = uint16_t(c.bits);
        s.Compression = c.compression;
        for (uint32_t i = 0; i < (1u << c.bits); ++i)
            s.Palette.push_back(i);  // blue = index
        s.Pixels = c.data;
        TRead r;
        Read(MakeBMP(s), r, true);
        ASSERT_EQ(r.bmp.GetPixelFormat(), kx8p) << c.name;
        EXPECT_EQ(r.params.Compression, 1) << c.name;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                EXPECT_EQ(r.bmp.GetPixels_kx8(x, y), c.rows[y][x]) << c.name << " " << x << "," << y;
        // Not native: the colour map's colours.
        TRead rgb;
        Read(MakeBMP(s), rgb);
        EXPECT_EQ(rgb.bmp.GetPixels(0, 0).b, c.rows[0][0]) << c.name;
    }
}

TEST(BmpRead, HeaderlessAndPreview)
{
    TBmpLayout s;
    s.Width = 2;
    s.Height = 1;
    s.Pixels = std::string("\x01\x02\x03\x04\x05\x06\0\0", 8);
    const std::string info = MakeBMP(s).substr(14);
    TRead r;
    Read(info, r, false, true);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.bmp.GetPixels(1, 0), (TRGB{4, 5, 6}));

    TMemoryStream m;
    SetBytes(m, MakeBMP(s));
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Bmpfilt::TBMPParams params;
    TKXBitmap bmp;
    std::unique_ptr<TKXMask> mask;
    Bmpfilt::BMPReadStream(&m, &bmp, 0, params, progress, true, false, mask, false);
    EXPECT_TRUE(bmp.IsEmpty());
    EXPECT_EQ(params.Width, 2);
    EXPECT_EQ(params.SamplesPerPixel, 3);

    TRead notBmp;
    Read("XM" + MakeBMP(s).substr(2), notBmp);
    EXPECT_TRUE(notBmp.aborted);
}

TEST(BmpRead, ProgressAndAbortStopTheRows)
{
    TBmpLayout s;
    s.Width = 4;
    s.Height = 10;
    s.Pixels = std::string(size_t(12 * 10), '\x09');
    TMemoryStream m;
    SetBytes(m, MakeBMP(s));
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    std::vector<int> seen;
    progress.OnProgress = [&](TObject*, int per) {
        seen.push_back(per);
        if (per >= 50)
            aborting = true;
    };
    Bmpfilt::TBMPParams params;
    TKXBitmap bmp;
    std::unique_ptr<TKXMask> mask;
    Bmpfilt::BMPReadStream(&m, &bmp, 0, params, progress, false, false, mask, false);
    EXPECT_EQ(seen, (std::vector<int>{0, 10, 20, 30, 40, 50}));
    // Rows are stored bottom up: the five bottom rows were read, the top ones not.
    EXPECT_EQ(bmp.GetPixels(0, 9), (TRGB{9, 9, 9}));
    EXPECT_EQ(bmp.GetPixels(0, 5), (TRGB{9, 9, 9}));
    EXPECT_EQ(bmp.GetPixels(0, 4), (TRGB{0, 0, 0}));
}
