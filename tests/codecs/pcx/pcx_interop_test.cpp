#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/pcx/pcx.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "tests/codecs/codec_support.h"
#include "tests/codecs/image_support.h"
#include "tests/codecs/pcx/pcx_support.h"
#include "test_support.h"

using namespace kxpcxtest;

namespace {

std::string PcxTool()
{
    return std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "pcx_tool.py");
}

}  // namespace

// Files Pillow, ImageMagick, netpbm and ffmpeg wrote read as Pillow decodes them, one with
// bytes between its lines and its 256 colours among them.
TEST(PcxInterop, ReadsWhatOtherToolsWrite)
{
    kxtest::TempDir dir;
    ASSERT_EQ(kxtest::RunCommand(PcxTool() + " make " + dir.path()), 0);
    struct Case {
        const char* name;
        TKXPixelFormat format;
        int bits, samples;
    } cases[] = {
        {"pil_1", kx1g, 1, 1},       {"pil_L", kx24RGB, 8, 1},  {"pil_P", kx24RGB, 8, 1},
        {"pil_RGB", kx24RGB, 8, 3},  {"im_8", kx24RGB, 8, 1},   {"im_24", kx24RGB, 8, 3},
        {"planar16", kx24RGB, 4, 1}, {"np_8", kx24RGB, 8, 1},    {"ff_8", kx24RGB, 8, 1},
        {"pil_P_pad", kx24RGB, 8, 1},
    };
    for (const Case& c : cases) {
        const std::string bytes = kxtest::ReadFileBytes(dir.file(std::string(c.name) + ".pcx"));
        auto r = ReadPcxBytes(bytes);
        ASSERT_FALSE(r->Aborting) << c.name;
        EXPECT_EQ(r->Bitmap.GetPixelFormat(), c.format) << c.name;
        EXPECT_EQ(r->Params.BITSPERSAMPLE, c.bits) << c.name;
        EXPECT_EQ(r->Params.SAMPLESPERPIXEL, c.samples) << c.name;
        EXPECT_EQ(RgbBytes(r->Bitmap), kxtest::ReadFileBytes(dir.file(std::string(c.name) + ".rgb"))) << c.name;
    }
    auto planar = ReadPcxBytes(kxtest::ReadFileBytes(dir.file("planar16.pcx")));
    EXPECT_EQ(planar->Params.COLORMAPCOUNT, 16);
    EXPECT_EQ(planar->Params.DPIX, 150);
}

// An 8-bit file with bytes between its lines and its 256 colours, cut in those bytes or in
// the colours, reads as Pillow decodes it: the colours are not taken without the 12 that
// marks them, and the rows are the greys of their indices; it is refused as cut short.
TEST(PcxInterop, ACutPastTheLinesReadsAsPillowReadsIt)
{
    kxtest::TempDir dir;
    ASSERT_EQ(kxtest::RunCommand(PcxTool() + " padded " + dir.file("padded.pcx")), 0);
    const std::string padded = kxtest::ReadFileBytes(dir.file("padded.pcx"));
    const size_t colours = padded.size() - 769;
    for (const size_t n : {colours - 3, colours, colours + 1, colours + 400, padded.size() - 6, padded.size() - 1}) {
        SCOPED_TRACE(n);
        const std::string file = dir.file("cut.pcx");
        kxtest::WriteFileBytes(file, padded.substr(0, n));
        ASSERT_EQ(kxtest::RunCommand(PcxTool() + " decode " + file + " " + file + ".rgb"), 0);
        auto r = ReadPcxBytes(padded.substr(0, n));
        EXPECT_TRUE(r->Aborting);
        EXPECT_EQ(r->Why, Kestrixio::kxCutShort);
        EXPECT_EQ(RgbBytes(r->Bitmap), kxtest::ReadFileBytes(file + ".rgb"));
    }
}

// Pillow's 64 x 48 8-bit file with bytes after its 256 colours (a zero byte; five bytes, a 12
// among them) reads in its colours, flag clear, as ImageMagick reads it (it takes the colours
// right after the lines) and as Pillow reads the file without those bytes (Pillow reads such
// a file in greys); its parameters too. Each page of a DCX of such files, a page ending at the
// next one's offset, reads the same.
TEST(PcxInterop, ColoursWithBytesAfterThemReadAsImageMagickReadsThem)
{
    kxtest::TempDir dir;
    ASSERT_EQ(kxtest::RunCommand(PcxTool() + " trailing " + dir.path()), 0);
    const std::string pillow = kxtest::ReadFileBytes(dir.file("trail.rgb"));
    ASSERT_EQ(pillow.size(), 64u * 48 * 3);
    std::vector<std::string> pages;
    for (const char* name : {"trail1", "trail5"}) {
        SCOPED_TRACE(name);
        const std::string bytes = kxtest::ReadFileBytes(dir.file(std::string(name) + ".pcx"));
        pages.push_back(bytes);
        auto r = ReadPcxBytes(bytes);
        EXPECT_FALSE(r->Aborting) << r->Why;
        EXPECT_EQ(RgbBytes(r->Bitmap), pillow);
        EXPECT_EQ(RgbBytes(r->Bitmap), kxtest::ReadFileBytes(dir.file(std::string(name) + ".im.rgb")));
        auto preview = ReadPcxBytes(bytes, true);
        EXPECT_FALSE(preview->Aborting) << preview->Why;
        EXPECT_EQ(preview->Params.COLORMAPCOUNT, 256);
    }
    const std::string dcx = MakeDcx(pages);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto r = ReadDcxBytes(dcx, i);
        EXPECT_FALSE(r->Aborting) << r->Why;
        EXPECT_EQ(RgbBytes(r->Bitmap), pillow);
    }
}

// Pillow and netpbm (1, 8 and 24 bits, run-length coded: they read no other) and
// ImageMagick (every depth; it shows set 1-bit pixels black) decode our files as our
// reader does; 24 bits give the source exactly.
TEST(PcxInterop, OtherToolsReadWhatWeWrite)
{
    kxtest::TempDir dir;
    TKXBitmap src;
    FillPicture(src, 37, 23);
    for (int depth : {1, 4, 8, 24})
        for (bool rle : {false, true}) {
            TIOParamsVals p;
            p.BITSPERSAMPLE = depth == 24 ? 8 : depth;
            p.SAMPLESPERPIXEL = depth == 24 ? 3 : 1;
            p.PCX_COMPRESSION = rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
            TMemoryStream m;
            std::atomic<bool> aborting{false};
            TProgressRec pr;
            pr.Aborting = &aborting;
            Pcxfilter::WritePcxStream(&m, &src, p, pr);
            ASSERT_FALSE(aborting);
            const std::string file = dir.file("d" + std::to_string(depth) + (rle ? "r" : "p") + ".pcx");
            const std::string bytes = kxcodectest::StreamBytes(m);
            kxtest::WriteFileBytes(file, bytes);
            auto ours = ReadPcxBytes(bytes);
            ASSERT_FALSE(ours->Aborting);
            const std::string mine = RgbBytes(ours->Bitmap);
            if (depth == 24) {
                EXPECT_EQ(mine, RgbBytes(src));
            }
            // Pillow and netpbm read run-length data only.
            if (depth != 4 && rle) {
                ASSERT_EQ(kxtest::RunCommand(PcxTool() + " decode " + file + " " + file + ".pil"), 0);
                EXPECT_EQ(kxtest::ReadFileBytes(file + ".pil"), mine) << "Pillow " << depth << rle;
                ASSERT_EQ(kxtest::RunCommand(PcxTool() + " pnmdecode " + file + " " + file + ".pnm"), 0);
                EXPECT_EQ(kxtest::ReadFileBytes(file + ".pnm"), mine) << "netpbm " << depth << rle;
            }
            // ImageMagick 6.9 shows set 1-bit pixels black: the inverse of ours.
            std::string seen = mine;
            if (depth == 1)
                for (char& c : seen)
                    c = char(~c);
            ASSERT_EQ(kxtest::RunCommand(PcxTool() + " imdecode " + file + " " + file + ".im"), 0);
            EXPECT_EQ(kxtest::ReadFileBytes(file + ".im"), seen) << "ImageMagick " << depth << rle;
        }
}

// Pictures the table holds whole (greys of the 4-bit ramp, one colour at 1 bit) come back
// as they were, to us and to Pillow (1 bit: it reads run-length data only) or ImageMagick
// (4 bits: it shows set 1-bit pixels black).
TEST(PcxInterop, HeldPicturesComeBackExact)
{
    kxtest::TempDir dir;
    for (kximagetest::THeldPicture& h : kximagetest::HeldPictures(19, 17)) {
        SCOPED_TRACE(h.Name);
        std::string want;
        for (size_t i = 0; i < h.Want.size(); i += 4)
            want += h.Want.substr(i, 3);
        const std::string bytes = WrittenPcx(h.Image.get(), h.Bits, 1);
        ASSERT_FALSE(bytes.empty());
        const std::string file = dir.file("held.pcx");
        kxtest::WriteFileBytes(file, bytes);
        auto ours = ReadPcxBytes(bytes);
        ASSERT_FALSE(ours->Aborting);
        // The first byte that differs (-2 for another size), or -1.
        auto differs = [&](const std::string& got) -> int64_t {
            if (got.size() != want.size())
                return -2;
            const auto d = std::mismatch(got.begin(), got.end(), want.begin());
            return d.first == got.end() ? -1 : d.first - got.begin();
        };
        EXPECT_EQ(differs(RgbBytes(ours->Bitmap)), -1) << "ours";
        const std::string tool = h.Bits == 1 ? " decode " : " imdecode ";
        ASSERT_EQ(kxtest::RunCommand(PcxTool() + tool + file + " " + file + ".rgb"), 0);
        EXPECT_EQ(differs(kxtest::ReadFileBytes(file + ".rgb")), -1) << tool;
    }
}
