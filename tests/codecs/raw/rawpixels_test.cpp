// Headerless raw pixels: row lengths by alignment, ImageMagick's raw layouts, and a
// round trip of every pixel format, plane mode, channel order and alignment with the
// source image unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "codecs/codec_support.h"
#include "codecs/ioparams.h"
#include "codecs/raw/rawpixels.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxcodectest;

namespace {

std::string WriteRaw(TKXBitmap& Image, TIOParamsVals& Params, bool* Aborted = nullptr)
{
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Bmpfilt::KXRealRAWWriteStream(&m, &Image, Params, progress);
    if (Aborted)
        *Aborted = aborting;
    return StreamBytes(m);
}

bool ReadRaw(const std::string& Bytes, TKXBitmap& Image, TIOParamsVals& Params)
{
    TMemoryStream m;
    SetBytes(m, Bytes);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Bmpfilt::KXRealRAWReadStream(&m, &Image, Params, progress);
    return !aborting;
}

// Every byte of the image's rows (pixels only).
std::string Pixels(TKXBitmap& B)
{
    std::string s;
    const int64_t n = (int64_t(B.GetWidth()) * B.GetBitCount() + 7) / 8;
    for (int y = 0; y < B.GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B.GetScanLine(y)), size_t(n));
    return s;
}

void Fill(TKXBitmap& B, int W, int H, TKXPixelFormat F)
{
    B.Allocate(W, H, F);
    const int64_t n = (int64_t(W) * B.GetBitCount() + 7) / 8;
    for (int y = 0; y < H; ++y) {
        uint8_t* r = B.GetScanLine(y);
        for (int64_t i = 0; i < n; ++i)
            r[i] = uint8_t(i * 13 + y * 7 + 1);
    }
}

}  // namespace

TEST(RawPixels, RowLengthsHeaderAndBadLayouts)
{
    TKXBitmap b;
    Fill(b, 3, 2, kx24RGB);
    TIOParamsVals p;
    p.BMPRAW_CHANNELORDER = coBGR;
    p.BMPRAW_ROWALIGN = 32;
    const std::string a32 = WriteRaw(b, p);
    EXPECT_EQ(a32.size(), 24u);  // rows of 12 bytes, the last one full length too
    EXPECT_EQ(a32.substr(9, 3), std::string(3, '\0'));
    p.BMPRAW_ROWALIGN = 8;
    const std::string a8 = WriteRaw(b, p);
    EXPECT_EQ(a8, Pixels(b));
    // A header of 128 bytes is skipped on reading; writing ignores it.
    p.BMPRAW_HEADERSIZE = 128;
    EXPECT_EQ(WriteRaw(b, p), a8);
    TKXBitmap back;
    back.Allocate(3, 2, kx24RGB);
    EXPECT_TRUE(ReadRaw(std::string(128, 'h') + a8, back, p));
    EXPECT_EQ(Pixels(back), Pixels(b));
    // A negative header counts as 0; an alignment below 1 or a short stream sets the flag.
    p.BMPRAW_HEADERSIZE = -5;
    EXPECT_TRUE(ReadRaw(a8, back, p));
    EXPECT_EQ(Pixels(back), Pixels(b));
    EXPECT_FALSE(ReadRaw(a8.substr(0, 10), back, p));
    p.BMPRAW_ROWALIGN = 0;
    EXPECT_FALSE(ReadRaw(a8, back, p));
    bool aborted = false;
    EXPECT_EQ(WriteRaw(b, p, &aborted), "");
    EXPECT_TRUE(aborted);
    TKXBitmap empty;
    p.BMPRAW_ROWALIGN = 8;
    EXPECT_FALSE(ReadRaw(a8, empty, p));
}

TEST(RawPixels, EveryFormatPlaneModeOrderAndAlignmentRoundTrips)
{
    for (const TKXPixelFormat f : {kx1g, kx8p, kx8g, kx16g, kx24RGB, kx32f, kxCMYK, kx48RGB})
        for (const TIOBMPRAWPlanes planes : {plInterleaved, plPlanar})
            for (const TIOBMPRAWChannelOrder order : {coRGB, coBGR})
                for (const int align : {8, 16, 32, 64}) {
                    SCOPED_TRACE(std::to_string(int(f)) + " " + std::to_string(int(planes)) + " " +
                                 std::to_string(int(order)) + " " + std::to_string(align));
                    TKXBitmap src;
                    Fill(src, 5, 3, f);
                    const std::string before = Pixels(src);
                    TIOParamsVals p;
                    p.BMPRAW_PLANES = planes;
                    p.BMPRAW_CHANNELORDER = order;
                    p.BMPRAW_ROWALIGN = align;
                    const std::string bytes = WriteRaw(src, p);
                    EXPECT_EQ(Pixels(src), before);
                    EXPECT_EQ(bytes.size() % (align / 8), 0u);
                    TKXBitmap back;
                    back.Allocate(5, 3, f);
                    ASSERT_TRUE(ReadRaw(bytes, back, p));
                    EXPECT_EQ(Pixels(back), before);
                }
}

TEST(RawPixels, PlanarRedFirstWithRGB)
{
    TKXBitmap b;
    b.Allocate(2, 1, kx24RGB);
    b.SetPixels_kx24RGB(0, 0, TRGB{1, 2, 3});
    b.SetPixels_kx24RGB(1, 0, TRGB{4, 5, 6});
    TIOParamsVals p;
    p.BMPRAW_PLANES = plPlanar;
    p.BMPRAW_ROWALIGN = 8;
    EXPECT_EQ(WriteRaw(b, p), (std::string{3, 6, 2, 5, 1, 4}));
    p.BMPRAW_CHANNELORDER = coBGR;
    EXPECT_EQ(WriteRaw(b, p), (std::string{1, 4, 2, 5, 3, 6}));
    p.BMPRAW_PLANES = plInterleaved;
    p.BMPRAW_CHANNELORDER = coRGB;
    EXPECT_EQ(WriteRaw(b, p), (std::string{3, 2, 1, 6, 5, 4}));
}

TEST(RawPixelsInterop, ImageMagickRawLayouts)
{
    kxtest::TempDir dir;
    TKXBitmap b;
    b.Allocate(3, 2, kx24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            b.SetPixels_kx24RGB(x, y, TRGB{uint8_t(10 + x), uint8_t(50 + y * 3 + x), uint8_t(200 - x * 40 - y)});
    // A PPM of the image, which ImageMagick turns into its raw layouts.
    std::string ppm = "P6 3 2 255\n";
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const TRGB c = b.GetPixels_kx24RGB(x, y);
            ppm += std::string{char(c.r), char(c.g), char(c.b)};
        }
    kxtest::WriteFileBytes(dir.file("a.ppm"), ppm);
    ASSERT_EQ(kxtest::RunCommand("convert " + dir.file("a.ppm") + " -depth 8 bgr:" + dir.file("bgr.raw") +
                                 " && convert " + dir.file("a.ppm") + " -depth 8 -interlace plane rgb:" +
                                 dir.file("plane.raw")),
              0);
    TIOParamsVals p;
    p.BMPRAW_ROWALIGN = 8;
    p.BMPRAW_CHANNELORDER = coBGR;
    EXPECT_EQ(WriteRaw(b, p), kxtest::ReadFileBytes(dir.file("bgr.raw")));
    p.BMPRAW_CHANNELORDER = coRGB;
    p.BMPRAW_PLANES = plPlanar;
    const std::string plane = kxtest::ReadFileBytes(dir.file("plane.raw"));
    EXPECT_EQ(WriteRaw(b, p), plane);
    TKXBitmap back;
    back.Allocate(3, 2, kx24RGB);
    ASSERT_TRUE(ReadRaw(plane, back, p));
    EXPECT_EQ(Pixels(back), Pixels(b));
}
