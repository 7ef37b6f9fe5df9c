// TGA reader on hostile input: every truncation of valid files, seeded byte flips,
// crafted sizes, counts and offsets, run-length packets past the row and the image,
// colour maps too short for their indexes, empty streams.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "codecs/codec_support.h"
#include "codecs/ioparams.h"
#include "codecs/tga/tga.h"
#include "tga_support.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxcodectest;
using kxtgatest::Header;

namespace {

// Reads Bytes (also in preview and through the detection); true when the abort flag was set.
bool HostileTga(const std::string& Bytes)
{
    kxtest::TBytesStream m(Bytes);
    (void)Kxtgafil::TryTGA(&m);
    EXPECT_EQ(m.GetPosition(), 0);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TIOParamsVals params;
    TKXBitmap image;
    std::unique_ptr<TKXMask> mask;
    Kxtgafil::ReadTGAStream(&m, &image, params, progress, true, mask, false);
    m.SetPosition(0);
    Kxtgafil::ReadTGAStream(&m, &image, params, progress, false, mask, false);
    if (mask) {
        EXPECT_EQ(mask->GetWidth(), image.GetWidth());
        EXPECT_EQ(mask->GetHeight(), image.GetHeight());
    }
    return aborting;
}

std::string ValidFile(int Spp, int Bps, bool Rle, bool Alpha)
{
    TKXBitmap b;
    b.Allocate(11, 5, kx24RGB);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 11; ++x)
            b.SetPixels_kx24RGB(x, y, x < 6 ? TRGB{9, 9, 9} : TRGB{uint8_t(x * 20), uint8_t(y * 40), 7});
    TKXMask mask;
    mask.AllocateBits(11, 5, 8);
    mask.Fill(200);
    mask.SyncFull();
    TIOParamsVals p;
    p.SAMPLESPERPIXEL = Spp;
    p.BITSPERSAMPLE = Bps;
    p.TGA_COMPRESSED = Rle;
    p.TGA_DESCRIPTOR = "id";
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Kxtgafil::WriteTGAStream(&m, &b, p, progress, Alpha ? &mask : nullptr);
    return StreamBytes(m);
}

}  // namespace

TEST(HostileTga, EveryTruncationOfValidFiles)
{
    for (const std::string& f : {ValidFile(3, 8, true, false), ValidFile(1, 8, true, false),
                                 ValidFile(3, 8, false, true), ValidFile(1, 1, false, false)}) {
        EXPECT_FALSE(HostileTga(f));
        // The image data end before the extension area.
        for (size_t n = 0; n + 26 + 495 < f.size(); ++n)
            EXPECT_TRUE(HostileTga(f.substr(0, n))) << n;
        for (size_t n = f.size() - 26 - 495; n < f.size(); ++n)
            HostileTga(f.substr(0, n));
    }
}

TEST(HostileTga, SeededByteFlips)
{
    const std::string files[] = {ValidFile(3, 8, true, false), ValidFile(1, 8, true, false),
                                 ValidFile(3, 8, false, true)};
    uint32_t seed = 12345;
    for (const std::string& f : files)
        for (int round = 0; round < 400; ++round) {
            std::string g = f;
            for (int k = 0; k < 3; ++k) {
                seed = seed * 1103515245u + 12345u;
                const size_t at = (seed >> 8) % g.size();
                seed = seed * 1103515245u + 12345u;
                g[at] = char(seed >> 16);
            }
            HostileTga(g);
        }
}

TEST(HostileTga, CraftedHeaders)
{
    struct Case {
        const char* Name;
        std::string File;
    };
    const std::string px(64, '\x55');
    const Case cases[] = {
        {"empty", ""},
        {"header only", Header(0, 0, 2, 0, 0, 0, 10, 10, 24, 0)},
        {"65535 square", Header(0, 0, 2, 0, 0, 0, 65535, 65535, 24, 0) + px},
        {"65535 square RLE", Header(0, 0, 10, 0, 0, 0, 65535, 65535, 32, 8) + std::string(40, '\xFF')},
        {"map of 65535 entries", Header(0, 1, 1, 0, 65535, 32, 4, 4, 8, 0) + px},
        {"map first index 65000", Header(0, 1, 1, 65000, 10, 24, 2, 2, 8, 0) + std::string(30, 1) + px},
        {"map too short for indexes", Header(0, 1, 1, 0, 2, 24, 4, 4, 8, 0) + std::string(6, 1) + std::string(16, '\xEE')},
        {"run past row and image", Header(0, 0, 10, 0, 0, 0, 3, 2, 24, 0) + std::string(1, char(255)) + "abc" +
                                       std::string(1, char(255)) + "def"},
        {"raw packet past the image", Header(0, 0, 9, 0, 0, 0, 2, 1, 8, 0) + std::string(1, char(127)) + px},
        {"ID of 255 bytes", Header(255, 0, 2, 0, 0, 0, 1, 1, 24, 0) + std::string(10, 'i')},
        {"depth 16 indexes", Header(0, 1, 1, 0, 2, 24, 2, 2, 16, 0) + std::string(6, 1) + px},
        {"footer pointing outside", Header(0, 0, 2, 0, 0, 0, 1, 1, 24, 0) + "abc" +
                                        std::string{char(0xF0), char(0xFF), char(0xFF), char(0x7F), 0, 0, 0, 0} +
                                        "TRUEVISION-XFILE." + '\0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        HostileTga(c.File);
    }
    EXPECT_TRUE(HostileTga(""));
    EXPECT_TRUE(HostileTga(cases[2].File));  // short data
}

// A kind of TGA the reader refuses says what it refuses in the words every reader shares
// (a TGA has no mark: the field and its value), before anything is allocated; values no TGA
// has say nothing.
TEST(HostileTga, AKindNotReadSaysWhatItIs)
{
    const std::string px(64, '\x55');
    const std::string map(6, '\x40');
    const struct {
        const char* Name;
        std::string File;
        std::string Why;
    } cases[] = {
        {"image type 32", Header(0, 1, 32, 0, 2, 24, 4, 4, 8, 0) + map + px, "its image type is 32, which is not read"},
        {"image type 33", Header(0, 1, 33, 0, 2, 24, 4, 4, 8, 0) + map + px, "its image type is 33, which is not read"},
        {"8-bit map entries", Header(0, 1, 1, 0, 2, 8, 4, 4, 8, 0) + map + px,
         "its colour-map entries are of 8 bits, which are not read"},
        {"1-bit map entries", Header(0, 1, 1, 0, 2, 1, 4, 4, 8, 0) + map + px,
         "its colour-map entries are of 1 bit, which are not read"},
        {"4-bit pixels", Header(0, 0, 3, 0, 0, 0, 4, 4, 4, 0) + px, "its pixels are of 4 bits, which are not read"},
        {"run-length 1-bit pixels", Header(0, 0, 11, 0, 0, 0, 8, 4, 1, 0) + px,
         "its 1-bit pixels are run-length coded, which is not read"},
        {"16-bit indexes", Header(0, 1, 1, 0, 2, 24, 4, 4, 16, 0) + map + px,
         "its colour indexes are of 16 bits, which are not read"},
        {"image type 34", Header(0, 1, 34, 0, 2, 24, 4, 4, 8, 0) + map + px, ""},
        {"image type 32 at depth 7", Header(0, 1, 32, 0, 2, 24, 4, 4, 7, 0) + map + px, ""},
        {"image type 32, colour map type 2", Header(0, 2, 32, 0, 2, 24, 4, 4, 8, 0) + map + px, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        kxtgatest::TTgaRead r;
        kxtgatest::ReadTga(c.File, r);
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(r.Why, c.Why);
        EXPECT_TRUE(r.Image.IsEmpty());
    }
}

TEST(HostileTga, HeadersTheDataCannotFillAllocateNothing)
{
    // 16384 x 16384, under the pixel limit, named by 18 bytes of header with a few dozen
    // bytes behind it: refused before the image or its alpha mask is allocated.
    const std::string data(60, '\x81');
    struct Case {
        const char* Name;
        std::string File;
    };
    const Case cases[] = {
        {"raw 24 bits", Header(0, 0, 2, 0, 0, 0, 16384, 16384, 24, 0x20) + data},
        {"raw 1 bit", Header(0, 0, 3, 0, 0, 0, 16384, 16384, 1, 0) + data},
        {"raw 8-bit grey", Header(0, 0, 3, 0, 0, 0, 16384, 16384, 8, 0) + data},
        {"run-length 32 bits with alpha", Header(0, 0, 10, 0, 0, 0, 16384, 16384, 32, 8) + data},
        {"run-length 8-bit indexes", Header(0, 1, 9, 0, 2, 24, 16384, 16384, 8, 0) + std::string(6, 1) + data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        kxtgatest::TTgaRead r;
        kxtgatest::ReadTga(c.File, r);
        EXPECT_TRUE(r.Aborted);
        EXPECT_TRUE(r.Image.IsEmpty());
        EXPECT_EQ(r.Mask, nullptr);
    }
}

// The reader tells the rows of its picture that hold pixels read, from its allocation on,
// bottom-up or top-down, raw or run-length: a row the data end in holds the pixels they gave
// at 24 bits (they go straight into it) and none at 8 (it stays black); a file whose data end
// in its first row has a picture that holds no row at 8 bits.
TEST(HostileTga, TheRowsThatHoldPixelsAreTold)
{
    constexpr int kW = 16, kH = 6;
    for (const int depth : {24, 8})
        for (const bool rle : {false, true})
            for (const bool topDown : {false, true}) {
                SCOPED_TRACE(std::to_string(depth) + (rle ? " run-length" : " raw") + (topDown ? " top-down" : ""));
                const int bytes = depth / 8;
                const size_t row = size_t(kW * bytes) + (rle ? 1 : 0);  // a raw packet of the row
                std::string data;
                for (int y = 0; y < kH; ++y) {
                    if (rle)
                        data += char(kW - 1);
                    for (int i = 0; i < kW * bytes; ++i)
                        data += char(y * 40 + i + 1);
                }
                const int type = depth == 8 ? (rle ? 11 : 3) : (rle ? 10 : 2);
                const std::string file = Header(0, 0, type, 0, 0, 0, kW, kH, depth, topDown ? 0x20 : 0) + data;
                const size_t half = row / 2;
                const struct {
                    size_t Bytes;  // of the data
                    int64_t Rows;  // -1: nothing allocated
                } cuts[] = {
                    {data.size(), kH},
                    {2 * row, 2},
                    {2 * row + half, depth == 24 ? 3 : 2},
                    {half, depth == 24 ? 1 : 0},
                    {0, -1},
                };
                for (const auto& c : cuts) {
                    SCOPED_TRACE(c.Bytes);
                    kxtgatest::TTgaRead r;
                    kxtgatest::ReadTga(file.substr(0, 18 + c.Bytes), r);
                    EXPECT_EQ(r.Rows, c.Rows);
                    EXPECT_EQ(r.Aborted, c.Rows < kH);
                    EXPECT_EQ(r.Image.IsEmpty(), c.Rows < 0);
                }
            }
}

TEST(HostileTga, CutFilesOfPlausibleSizeKeepTheirRows)
{
    // Run-length packets give at most 128 pixels from a header byte and a value: 128 x 128
    // grey pixels in 128 packets of 128 are the densest coding. The whole reads; cut in
    // half it keeps its first 64 rows (flagged); with one packet of the 128 left its data
    // cannot fill a 32nd of the picture, and nothing is allocated.
    std::string runs;
    for (int i = 0; i < 128; ++i)
        runs += std::string{char(0xFF), char(i + 1)};
    const struct {
        size_t Bytes;
        int Rows;  // kept; -1: refused
    } cuts[] = {{256, 128}, {128, 64}, {2, -1}};
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.Bytes);
        kxtgatest::TTgaRead r;
        kxtgatest::ReadTga(Header(0, 0, 11, 0, 0, 0, 128, 128, 8, 0x20) + runs.substr(0, c.Bytes), r);
        EXPECT_EQ(r.Aborted, c.Rows < 128);
        if (c.Rows < 0) {
            EXPECT_TRUE(r.Image.IsEmpty());
            continue;
        }
        ASSERT_EQ(r.Image.GetHeight(), 128);
        for (int y = 0; y < 128; ++y)
            EXPECT_EQ(r.Image.GetPixels_kx24RGB(127, y).g, y < c.Rows ? y + 1 : 0) << y;
    }
    // A raw file cut to a third of its rows keeps them (top-down, so the first rows).
    std::string rows;
    for (int i = 0; i < 64 * 48; ++i)
        rows += std::string{char(i), char(i >> 4), 9};
    kxtgatest::TTgaRead cut;
    kxtgatest::ReadTga(Header(0, 0, 2, 0, 0, 0, 64, 48, 24, 0x20) + rows.substr(0, rows.size() / 3), cut);
    EXPECT_TRUE(cut.Aborted);
    ASSERT_EQ(cut.Image.GetWidth(), 64);
    ASSERT_EQ(cut.Image.GetHeight(), 48);
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(cut.Image.GetPixels_kx24RGB(5, y).g, uint8_t((y * 64 + 5) >> 4)) << y;
}
