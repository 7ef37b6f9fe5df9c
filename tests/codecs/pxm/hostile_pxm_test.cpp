// PXM, WBMP and raw pixel readers on hostile input: every truncation, seeded byte flips,
// crafted sizes, maxima and integers, empty streams.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "codecs/codec_support.h"
#include "codecs/ioparams.h"
#include "codecs/pxm/pxm.h"
#include "codecs/raw/rawpixels.h"
#include "codecs/wbmp/wbmp.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxcodectest;

namespace {

enum THostileKind { kPxm, kWbmp };

bool HostileRead(const std::string& Bytes, THostileKind Kind)
{
    kxtest::TBytesStream m(Bytes);
    if (Kind == kPxm) {
        (void)Bmpfilt::TryPXM(&m);
        EXPECT_EQ(m.GetPosition(), 0);
    }
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TIOParamsVals params;
    TKXBitmap image;
    for (const bool preview : {true, false}) {
        m.SetPosition(0);
        params.ISNATIVEPIXELFORMAT = !preview;
        if (Kind == kPxm)
            Bmpfilt::PXMReadStream(&m, &image, params, progress, preview);
        else
            Bmpfilt::WBMPReadStream(&m, &image, params, progress, preview);
    }
    return aborting;
}

std::string Written(int Bps, int Spp, bool Wbmp)
{
    TKXBitmap b;
    b.Allocate(13, 4, kx24RGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 13; ++x)
            b.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 19), uint8_t(y * 60), uint8_t(x * y)});
    TIOParamsVals p;
    p.BITSPERSAMPLE = Bps;
    p.SAMPLESPERPIXEL = Spp;
    p.PXM_COMMENTS = {"c"};
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    if (Wbmp)
        Bmpfilt::WBMPWriteStream(&m, &b, p, progress);
    else
        Bmpfilt::PXMWriteStream(&m, &b, p, progress);
    return StreamBytes(m);
}

}  // namespace

TEST(HostilePxm, EveryTruncationAndByteFlips)
{
    const std::pair<std::string, THostileKind> files[] = {
        {Written(1, 1, false), kPxm},    {Written(8, 1, false), kPxm}, {Written(16, 3, false), kPxm},
        {Written(8, 3, false), kPxm},    {"P3 2 2 1000\n1 2 3 4 5 6 7 8 9 10 11 999\n", kPxm},
        {"P1 3 2\n0 1 0\n1 1 0\n", kPxm}, {Written(1, 1, true), kWbmp}};
    for (const auto& [f, kind] : files) {
        EXPECT_FALSE(HostileRead(f, kind));
        // A text file cut inside its last number still reads (a shorter number).
        const bool text = f[0] == 'P' && (f[1] == '1' || f[1] == '2' || f[1] == '3');
        const size_t lastToken = f.find_last_of(" \n", f.size() - 2) + 1;
        for (size_t n = 0; n < f.size(); ++n)
            if (!text || n < lastToken) {
                EXPECT_TRUE(HostileRead(f.substr(0, n), kind)) << n;
            }
        uint32_t seed = 99;
        for (int round = 0; round < 300; ++round) {
            std::string g = f;
            seed = seed * 1103515245u + 12345u;
            g[(seed >> 8) % g.size()] = char(seed >> 20);
            HostileRead(g, kind);
        }
    }
}

TEST(HostilePxm, CraftedHeaders)
{
    for (const std::string& f :
         {std::string("P6 2147483647 2147483647 255\n"), std::string("P5 99999 99999 65535\n\x01"),
          std::string("P6 4294967295 1 255\n"), std::string("P2 1 1 0 1"), std::string("P5 1 1 0\n"),
          std::string("P4 ") + std::string(100000, ' ') + "1 1\n", std::string("P1 1 1 ") + std::string(50, '#'),
          std::string("P3 1 1 255 99999999999 1 1")}) {
        SCOPED_TRACE(f.substr(0, 30));
        EXPECT_TRUE(HostileRead(f, kPxm));
    }
    for (const std::string& f : {std::string{0, 0, char(0xFF), char(0xFF), char(0xFF), 0x7F, char(0xFF), char(0xFF),
                                             char(0xFF), 0x7F},
                                 std::string{0, 0, char(0x8F), char(0xFF), char(0xFF), 0x7F, 1, 0},
                                 std::string{0, 0, char(0x84), 0, char(0x84), 0, 1}}) {
        EXPECT_TRUE(HostileRead(f, kWbmp));
    }
}

TEST(HostileRawPixels, ShortStreamsAndHugeHeaders)
{
    TKXBitmap image;
    image.Allocate(7, 5, kx48RGB);
    // 7 x 5 at 48 bits, rows padded to 32 bits: interleaved rows of 44 bytes (the last
    // needs only its 42 pixel bytes), planar rows of 16 bytes (the last needs 14).
    for (const int header : {0, 3, 1 << 30, -100})
        for (const TIOBMPRAWPlanes planes : {plInterleaved, plPlanar}) {
            const size_t needed = (planes == plPlanar ? 14 * 16 + 14 : 4 * 44 + 42) + (header > 0 ? header : 0);
            for (size_t n : {size_t(0), size_t(1), size_t(40), needed - 1, needed}) {
                if (n > 1000)
                    continue;
                TIOParamsVals p;
                p.BMPRAW_HEADERSIZE = header;
                p.BMPRAW_PLANES = planes;
                p.BMPRAW_ROWALIGN = 32;
                kxtest::TBytesStream m(std::string(n, 'r'));
                std::atomic<bool> aborting{false};
                TProgressRec progress;
                progress.Aborting = &aborting;
                Bmpfilt::KXRealRAWReadStream(&m, &image, p, progress);
                EXPECT_EQ(aborting.load(), n < needed) << n;
            }
        }
}
