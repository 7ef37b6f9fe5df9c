// The BMP writer: exact bytes of the run-length rows and headers, and round trips of
// every depth, header and compression through our reader.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "codecs/bmp/bmp.h"
#include "codecs/codec_support.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "platform/stream.h"

using namespace kxcodectest;

namespace {

std::string Write(TKXBitmap& Img, Bmpfilt::TBMPParams& P, bool* Aborted = nullptr)
{
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Bmpfilt::BMPWriteStream(&m, &Img, P, progress);
    if (Aborted)
        *Aborted = aborting;
    return StreamBytes(m);
}

uint32_t At32(const std::string& s, size_t i)
{
    return uint8_t(s[i]) | uint8_t(s[i + 1]) << 8 | uint8_t(s[i + 2]) << 16 | uint32_t(uint8_t(s[i + 3])) << 24;
}

TEST(BmpWrite, RunLengthRowsAndHeaders)
{
    // A 3-pixel 4-bit row of indexes 1, 2, 3: a literal of two bytes, no padding.
    TKXBitmap four(3, 1, kx8p);
    for (int i = 0; i < 16; ++i)
        four.SetPalette(i, TRGB{uint8_t(i * 16), 0, 0});
    four.GetScanLine(0)[0] = 1;
    four.GetScanLine(0)[1] = 2;
    four.GetScanLine(0)[2] = 3;
    Bmpfilt::TBMPParams p4;
    p4.BitsPerSample = 4;
    p4.SamplesPerPixel = 1;
    p4.Compression = 1;
    const std::string f4 = Write(four, p4);
    const uint32_t off4 = At32(f4, 10);
    EXPECT_EQ(f4.substr(off4), std::string("\x00\x03\x12\x30\x00\x00\x00\x01", 8));
    EXPECT_EQ(At32(f4, 14 + 16), 2u);  // RLE4

    // Ten equal 8-bit indexes: one run.
    TKXBitmap eight(10, 1, kx8p);
    std::memset(eight.GetScanLine(0), 5, 10);
    Bmpfilt::TBMPParams p8;
    p8.BitsPerSample = 8;
    p8.SamplesPerPixel = 1;
    p8.Compression = 1;
    const std::string f8 = Write(eight, p8);
    EXPECT_EQ(f8.substr(At32(f8, 10)), std::string("\x0A\x05\x00\x00\x00\x01", 6));

    // 640 x 480 at 24 bits: 54 header bytes, 96 dpi as 3780 pixels per metre.
    TKXBitmap big(640, 480, kx24RGB);
    Bmpfilt::TBMPParams p24;
    p24.DPIX = p24.DPIY = 96;
    const std::string f24 = Write(big, p24);
    EXPECT_EQ(At32(f24, 10), 54u);
    EXPECT_EQ(At32(f24, 2), 54u + 1920u * 480u);
    EXPECT_EQ(f24.size(), 54u + 1920u * 480u);
    EXPECT_EQ(At32(f24, 14 + 24), 3780u);
    EXPECT_EQ(At32(f24, 14 + 20), 1920u * 480u);
}

std::unique_ptr<TKXBitmap> Colours(int W, int H, int Levels)
{
    auto b = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int k = (x / 2 + y) % Levels;
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t(k * 13), uint8_t(255 - k * 9), uint8_t(k * 5)});
        }
    return b;
}

TEST(BmpWrite, EveryLayoutRoundTrips)
{
    struct Case {
        const char* name;
        int bits, samples, version, compression;
        TKXPixelFormat pf;
        bool alpha;
    };
    const Case cases[] = {
        {"1 bit", 1, 1, 1, 0, kx1g, false},
        {"4 bit", 4, 1, 1, 0, kx24RGB, false},
        {"8 bit", 8, 1, 1, 0, kx24RGB, false},
        {"RLE4", 4, 1, 1, 1, kx24RGB, false},
        {"RLE8", 8, 1, 1, 1, kx24RGB, false},
        {"24 bit", 8, 3, 1, 0, kx24RGB, false},
        {"32 bit", 8, 3, 1, 0, kx24RGB, true},
        {"core 8", 8, 1, 2, 0, kx24RGB, false},
        {"core 24", 8, 3, 2, 0, kx24RGB, false},
        {"64-byte header", 8, 3, 3, 0, kx24RGB, false},
        {"grey image at 8 bits", 8, 1, 1, 0, kx8g, false},
        {"16-bit grey at 24 bits", 8, 3, 1, 0, kx16g, false},
        {"48-bit at 24 bits", 8, 3, 1, 0, kx48RGB, false},
    };
    for (const Case& c : cases) {
        auto img = Colours(37, 11, c.bits == 4 ? 16 : 200);
        if (c.pf != kx24RGB)
            img->ConvertToPixelFormat(c.pf);
        if (c.alpha)
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 37; ++x)
                    img->SetAlpha(x, y, (x * 7 + y) & 0xFF);
        TKXBitmap before;
        before.Assign(img.get());
        Bmpfilt::TBMPParams p;
        p.BitsPerSample = c.bits;
        p.SamplesPerPixel = c.samples;
        p.Version = c.version;
        p.Compression = c.compression;
        bool aborted = true;
        const std::string file = Write(*img, p, &aborted);
        ASSERT_FALSE(aborted) << c.name;
        // The caller's image is never changed.
        ASSERT_EQ(img->GetPixelFormat(), before.GetPixelFormat()) << c.name;
        TMemoryStream m;
        SetBytes(m, file);
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        Bmpfilt::TBMPParams q;
        TKXBitmap back;
        std::unique_ptr<TKXMask> mask;
        Bmpfilt::BMPReadStream(&m, &back, 0, q, progress, false, false, mask, false);
        ASSERT_FALSE(aborting) << c.name;
        EXPECT_FALSE(q.Truncated) << c.name;
        EXPECT_EQ(q.Version, c.version == 2 ? 2 : c.version == 3 ? 3 : 1) << c.name;
        TKXBitmap ref;
        ref.Assign(img.get());
        if (ref.GetPixelFormat() != kx24RGB && ref.GetPixelFormat() != kx1g)
            ref.ConvertToPixelFormat(kx24RGB);
        int bad = 0;
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 37; ++x) {
                bad += !(back.GetPixels(x, y) == ref.GetPixels(x, y));
                if (c.alpha)
                    bad += !mask || mask->GetPixel(x, y) != img->GetAlpha(x, y);
            }
        EXPECT_EQ(bad, 0) << c.name;
    }
}

TEST(BmpWrite, ShortWritesAbortAndLeaveTheHeaderUnfinished)
{
    auto img = Colours(50, 20, 100);
    Bmpfilt::TBMPParams p;
    TLimitedStream out(300);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Bmpfilt::BMPWriteStream(&out, img.get(), p, progress);
    EXPECT_TRUE(aborting);
    const std::string s = StreamBytes(out);
    EXPECT_EQ(At32(s, 2), 0u);
}

}  // namespace
