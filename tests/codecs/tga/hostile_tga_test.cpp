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
