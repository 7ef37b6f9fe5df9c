// PXM, WBMP and raw pixel readers on hostile input: every truncation, seeded byte flips,
// crafted sizes, maxima and integers, empty streams.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "codecs/codec_support.h"
#include "codecs/pxm/pxm_support.h"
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

// Whether the read (in preview, then whole) stopped.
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

}  // namespace

TEST(HostilePxm, EveryTruncationAndByteFlips)
{
    const std::pair<std::string, THostileKind> files[] = {
        {WrittenPxm(1, 1, false), kPxm},    {WrittenPxm(8, 1, false), kPxm}, {WrittenPxm(16, 3, false), kPxm},
        {WrittenPxm(8, 3, false), kPxm},    {"P3 2 2 1000\n1 2 3 4 5 6 7 8 9 10 11 999\n", kPxm},
        {"P1 3 2\n0 1 0\n1 1 0\n", kPxm}, {WrittenPxm(1, 1, true), kWbmp}};
    for (const auto& [f, kind] : files) {
        EXPECT_FALSE(HostileRead(f, kind));
        // A text file cut inside its last number still reads (a shorter number); any other
        // cut is flagged. (The rows a cut one tells are checked with the other readers', in
        // HostileRowsTold.)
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

namespace {

struct TBoundRead {
    bool Aborted = false;
    TKXBitmap Image;
};

void BoundRead(TStream& S, THostileKind Kind, TBoundRead& R, bool Native = false)
{
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TIOParamsVals params;
    params.ISNATIVEPIXELFORMAT = Native;
    if (Kind == kPxm)
        Bmpfilt::PXMReadStream(&S, &R.Image, params, progress, false);
    else
        Bmpfilt::WBMPReadStream(&S, &R.Image, params, progress, false);
    R.Aborted = aborting;
}

void BoundRead(const std::string& Bytes, THostileKind Kind, TBoundRead& R, bool Native = false)
{
    kxtest::TBytesStream m(Bytes);
    BoundRead(m, Kind, R, Native);
}

// WBMP's header: type 0, fixed header 0, width and height as 3-byte multi-byte integers.
std::string WbmpHeader(uint32_t W, uint32_t H)
{
    auto mbi = [](uint32_t v) {
        return std::string{char(0x80 | (v >> 14)), char(0x80 | ((v >> 7) & 127)), char(v & 127)};
    };
    return std::string(2, '\0') + mbi(W) + mbi(H);
}

}  // namespace

TEST(HostilePxm, HeadersTheDataCannotFillAllocateNothing)
{
    // 16384 x 16384 pixels, 32 MiB to 1.5 GiB of image, named by a header with a few dozen
    // bytes behind it: refused before anything is allocated, and flagged as a cut file is.
    const std::string data(40, '\x5A');
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "7 ";
    struct Case {
        const char* Name;
        std::string File;
        THostileKind Kind;
        bool Native;
    };
    const Case cases[] = {
        {"P1", "P1 16384 16384\n" + std::string(40, '0'), kPxm, false},
        {"P2", "P2 16384 16384 255\n" + text, kPxm, false},
        {"P3", "P3 16384 16384 255\n" + text, kPxm, false},
        {"P4", "P4 16384 16384\n" + data, kPxm, false},
        {"P5", "P5 16384 16384 255\n" + data, kPxm, false},
        {"P5 two-byte samples", "P5 16384 16384 65535\n" + data, kPxm, false},
        {"P6", "P6 16384 16384 255\n" + data, kPxm, false},
        {"P6 native 48-bit", "P6 16384 16384 65535\n" + data, kPxm, true},
        {"WBMP", WbmpHeader(16384, 16384) + data, kWbmp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBoundRead r;
        BoundRead(c.File, c.Kind, r, c.Native);
        EXPECT_TRUE(r.Aborted);
        EXPECT_TRUE(r.Image.IsEmpty());
        EXPECT_EQ(r.Image.GetWidth(), 0);
    }
    // A stream that cannot tell its size gives the PNM read-ahead nothing: the header never
    // completes, and the read is flagged with nothing allocated.
    kxtest::TPipeStream pipe(cases[6].File);
    TBoundRead r;
    BoundRead(pipe, kPxm, r);
    EXPECT_TRUE(r.Aborted);
    EXPECT_TRUE(r.Image.IsEmpty());
}

TEST(HostilePxm, CutFilesOfPlausibleSizeKeepTheirRows)
{
    // 64 x 64 grey (4,096 bytes of data): a file holding 1/32 of its rows is a cut file and
    // keeps them, one byte less is a header the data cannot fill.
    std::string rows;
    for (int i = 0; i < 4096; ++i)
        rows += char(i * 7);
    for (const size_t n : {size_t(4096), size_t(2048), size_t(128), size_t(127)}) {
        SCOPED_TRACE(n);
        TBoundRead r;
        BoundRead("P5 64 64 255\n" + rows.substr(0, n), kPxm, r);
        EXPECT_EQ(r.Aborted, n < 4096);
        if (n < 128) {
            EXPECT_TRUE(r.Image.IsEmpty());
            continue;
        }
        ASSERT_EQ(r.Image.GetWidth(), 64);
        ASSERT_EQ(r.Image.GetHeight(), 64);
        for (size_t y = 0; y < n / 64; ++y)
            for (int x = 0; x < 64; x += 9)
                EXPECT_EQ(r.Image.GetPixels_kx24RGB(x, int(y)).g, uint8_t(rows[y * 64 + x])) << x << "," << y;
    }
    // The same for WBMP (64 x 64 of 8-byte rows), and for a stream that cannot tell its size,
    // whose rows are read as far as they arrive.
    const std::string wbmp = WbmpHeader(64, 64) + rows.substr(0, 8 * 64);
    for (const size_t cut : {size_t(0), size_t(8 * 40)}) {
        TBoundRead mem, pipe;
        const std::string f = wbmp.substr(0, wbmp.size() - cut);
        BoundRead(f, kWbmp, mem);
        kxtest::TPipeStream p(f);
        BoundRead(p, kWbmp, pipe);
        EXPECT_EQ(mem.Aborted, cut > 0);
        EXPECT_EQ(pipe.Aborted, cut > 0);
        ASSERT_EQ(mem.Image.GetWidth(), 64);
        ASSERT_EQ(pipe.Image.GetWidth(), 64);
        for (int y = 0; y < 24; ++y)
            EXPECT_EQ(std::string(reinterpret_cast<char*>(mem.Image.GetScanLine(y)), 8), rows.substr(size_t(y) * 8, 8));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pipe.Image.GetScanLine(23)), 8), rows.substr(23 * 8, 8));
    }
}
