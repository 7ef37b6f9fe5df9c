// PNG against independent tools: the PngSuite decoded by Pillow, and our files checked by
// pngcheck, Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "codecs/decode_support.h"
#include "codecs/png/png.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxcodectest;

namespace {

const std::string kSuite = "/usr/share/go-1.19/src/image/png/testdata/pngsuite/";
const std::string kGoPng = "/usr/share/go-1.19/src/image/png/testdata/";

struct TPngRead {
    bool aborted = false;
    Pngfilt::TPNGParams params;
};

TPngRead ReadPng(const std::string& Path, TKXBitmap* Bmp, bool Native = false)
{
    TPngRead r;
    r.params.IsNativePixelFormat = Native;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TFileStream f(Path, fmOpenRead);
    Pngfilt::ReadPNGStream(&f, Bmp, r.params, progress, false);
    r.aborted = aborting;
    return r;
}

TEST(PngInterop, PngSuiteEqualsPillow)
{
    kxtest::TempDir dir;
    std::vector<std::string> names, paths;
    for (const std::string& name : kxtest::DirEntries(kSuite)) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".png" || name[0] == 'x')
            continue;
        names.push_back(name);
        paths.push_back(kSuite + name);
    }
    const std::vector<TRgba> refs = ToolDecodeEach("pillow", paths, dir.path());
    int files = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        ++files;
        TKXBitmap bmp;
        const TPngRead r = ReadPng(kSuite + name, &bmp);
        EXPECT_FALSE(r.aborted) << name;
        const TRgba& ref = refs[i];
        // Alpha is compared where our image has one (files with an alpha channel); colour
        // where Pillow's is not transparent (it blanks tRNS colours of some grey files).
        // Pillow compares the 4-bit transparent grey of ftbbn0g04 with 8-bit samples and
        // finds no transparent pixel: its alpha is not compared there.
        const bool alpha = bmp.GetHasAlphaChannel() && name != "ftbbn0g04.png";
        EXPECT_EQ(CountDiffs(OurRgba(bmp), ref, alpha, 0, true), 0) << name;
    }
    EXPECT_GT(files, 30);

    // A two-colour palette that is not black and white keeps its colours; the native
    // 8-bit palette file stays indexed.
    TKXBitmap p1;
    ReadPng(kSuite + "basn3p01.png", &p1);
    EXPECT_EQ(p1.GetPixelFormat(), kx24RGB);
    TKXBitmap p8;
    const TPngRead n = ReadPng(kSuite + "basn3p08.png", &p8, true);
    EXPECT_EQ(p8.GetPixelFormat(), kx8p);
    EXPECT_EQ(n.params.ColorMap.size(), 256u);
    EXPECT_EQ(CountDiffs(OurRgba(p8), ToolDecode("pillow", kSuite + "basn3p08.png", dir.file("p8.raw")), false), 0);
}

TEST(PngInterop, BrokenFilesAbortKeepingRows)
{
    // A file cut inside its image data ends as truncated; bad compressed data abort.
    TKXBitmap t;
    const TPngRead trunc = ReadPng(kGoPng + "invalid-trunc.png", &t);
    EXPECT_TRUE(trunc.params.Truncated || trunc.aborted);
    EXPECT_GT(t.GetWidth(), 0);
    TKXBitmap z;
    const TPngRead zlib = ReadPng(kGoPng + "invalid-zlib.png", &z);
    EXPECT_TRUE(zlib.aborted || zlib.params.Truncated);
}

// An image for each write case: 1-bit, palette (from colour), grey 16, RGB.
std::unique_ptr<TKXBitmap> Source(TKXPixelFormat Pf)
{
    const int w = 21, h = 9;
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 12), uint8_t(y * 28), uint8_t((x * y) % 7 * 36)});
    if (Pf != kx24RGB)
        b->ConvertToPixelFormat(Pf);
    return b;
}

TEST(PngInterop, WrittenFilesPassPngcheckAndDecodeEqual)
{
    struct Case {
        const char* name;
        TKXPixelFormat pf;
        int bits, samples;
        bool mask;
        int ctype;  // expected colour type
    };
    const Case cases[] = {
        {"grey1", kx1g, 1, 1, false, 0},
        {"pal1", kx24RGB, 1, 1, false, 0},
        {"pal2", kx24RGB, 2, 1, false, 3},
        {"pal4", kx24RGB, 4, 1, false, 3},
        {"pal8", kx24RGB, 8, 1, false, 3},
        {"pal2 mask", kx24RGB, 2, 1, true, 3},
        {"pal4 mask", kx24RGB, 4, 1, true, 3},
        {"pal8 mask", kx24RGB, 8, 1, true, 3},
        {"rgb", kx24RGB, 8, 3, false, 2},
        {"rgba", kx24RGB, 8, 3, true, 6},
        {"grey16", kx16g, 16, 1, false, 0},
        {"odd depth", kx24RGB, 3, 1, false, 3},
    };
    kxtest::TempDir dir;
    for (const Case& c : cases) {
        auto img = Source(c.pf);
        TKXMask mask;
        if (c.mask) {
            mask.AllocateBits(img->GetWidth(), img->GetHeight(), 8);
            mask.Fill(255);
            for (int x = 0; x < 6; ++x)
                mask.SetPixel(x, 2, 0);
            mask.SyncFull();
        }
        Pngfilt::TPNGParams p;
        p.BitsPerSample = c.bits;
        p.SamplesPerPixel = c.samples;
        p.Compression = 42;  // clamped to 9
        p.TextKeys = {"Title", "", std::string(100, 'k')};
        p.TextValues = {"a", "b", "c"};
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        const std::string file = dir.file("w.png");
        {
            TFileStream f(file, fmCreate);
            Pngfiltw::WritePNGStream(&f, img.get(), p, progress, c.mask ? &mask : nullptr);
        }
        ASSERT_FALSE(aborting) << c.name;
        std::string out;
        EXPECT_EQ(kxtest::RunCommand("pngcheck -v " + file, &out), 0) << c.name << out;
        // The two non-empty keywords, the long one cut to 79 bytes.
        EXPECT_NE(out.find("tEXt"), std::string::npos) << c.name;
        const char* type = c.ctype == 0   ? "-bit grayscale"
                           : c.ctype == 2 ? "-bit RGB,"
                           : c.ctype == 3 ? "-bit palette"
                                          : "RGB+alpha";
        EXPECT_NE(out.find(type), std::string::npos) << c.name << out;
        TKXBitmap back;
        const TPngRead r = ReadPng(file, &back);
        EXPECT_FALSE(r.aborted) << c.name;
        ASSERT_EQ(r.params.TextKeys.size(), 2u) << c.name;
        EXPECT_EQ(r.params.TextKeys[1], std::string(79, 'k')) << c.name;
        const TRgba ref = ToolDecode("pillow", file, dir.file("w.raw"));
        EXPECT_EQ(CountDiffs(OurRgba(back), ref, c.mask), 0) << c.name;
        if (c.mask && c.ctype == 6) {
            EXPECT_EQ(back.GetAlpha(0, 2), 0);
            EXPECT_EQ(back.GetAlpha(7, 2), 255);
        }
        if (c.pf == kx16g) {
            // 16-bit grey loaded and saved again decodes equal.
            EXPECT_EQ(r.params.BitsPerSample, 16);
            Pngfilt::TPNGParams q;
            {
                TFileStream f(dir.file("again.png"), fmCreate);
                Pngfiltw::WritePNGStream(&f, &back, q, progress, nullptr);
            }
            EXPECT_EQ(CountDiffs(ToolDecode("pillow", dir.file("again.png"), dir.file("a.raw")), ref, false), 0);
        }
    }
}

TEST(PngInterop, ResolutionReachesImageMagick)
{
    auto img = Source(kx24RGB);
    Pngfilt::TPNGParams p;
    p.DPIX = p.DPIY = 300;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    kxtest::TempDir dir;
    {
        TFileStream f(dir.file("dpi.png"), fmCreate);
        Pngfiltw::WritePNGStream(&f, img.get(), p, progress, nullptr);
    }
    std::string out;
    ASSERT_EQ(kxtest::RunCommand("identify -units PixelsPerInch -format %x " + dir.file("dpi.png"), &out), 0);
    EXPECT_EQ(std::lround(std::stod(out)), 300) << out;
}

// Grey files of 1, 2 and 4 bits made by other tools, loaded and saved again at the depth
// they were read with: Pillow decodes the copy as it decodes the file.
TEST(PngInterop, LowDepthGreyFilesSavedAgainDecodeAsTheOriginals)
{
    kxtest::TempDir dir;
    std::vector<std::string> files;
    for (const char* name : {"basn0g01.png", "basn0g02.png", "basn0g04.png", "basn0g02-29.png", "basn0g04-31.png"})
        files.push_back(kSuite + name);
    // ImageMagick's 2- and 4-bit grey of a gradient, plain and interlaced.
    for (const std::string args : {"-depth 2", "-depth 4", "-depth 4 -interlace PNG"}) {
        const std::string f = dir.file("im" + std::to_string(files.size()) + ".png");
        ASSERT_EQ(kxtest::RunCommand("convert -size 40x20 gradient:white-black " + args + " " + f), 0);
        files.push_back(f);
    }
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        TKXBitmap bmp;
        const TPngRead r = ReadPng(file, &bmp);
        ASSERT_FALSE(r.aborted);
        Pngfilt::TPNGParams p;
        p.BitsPerSample = r.params.BitsPerSample;
        p.SamplesPerPixel = r.params.SamplesPerPixel;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        const std::string copy = dir.file("copy.png");
        {
            TFileStream f(copy, fmCreate);
            Pngfiltw::WritePNGStream(&f, &bmp, p, progress, nullptr);
        }
        ASSERT_FALSE(aborting);
        const TRgba original = ToolDecode("pillow", file, dir.file("o.raw"));
        const TRgba again = ToolDecode("pillow", copy, dir.file("c.raw"));
        ASSERT_GT(original.Width, 0);
        EXPECT_EQ(CountDiffs(again, original, false), 0);
        std::string out;
        EXPECT_EQ(kxtest::RunCommand("pngcheck -v " + copy, &out), 0) << out;
        EXPECT_NE(out.find(std::to_string(r.params.BitsPerSample) + "-bit grayscale"), std::string::npos) << out;
    }
}

}  // namespace
