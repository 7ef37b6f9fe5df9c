// BMP against independent tools: files ImageMagick and Pillow wrote read as their own
// decoders read them; gdk-pixbuf's bit-field reference; layouts no tool here writes
// (bit fields beside a colour table, RLE4 rows longer than the width) as Pillow or
// ImageMagick read them; our files read by both tools.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "bmp_support.h"
#include "codecs/bmp/bmp.h"
#include "codecs/decode_support.h"
#include "codecs/image_support.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxcodectest;

namespace {

struct TBmpRead {
    TKXBitmap bmp;
    std::unique_ptr<TKXMask> mask;
    Bmpfilt::TBMPParams params;
    bool aborted = false;
};

void ReadBmpFile(const std::string& Path, TBmpRead& R)
{
    TFileStream f(Path, fmOpenRead);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Bmpfilt::BMPReadStream(&f, &R.bmp, 0, R.params, progress, false, false, R.mask, false);
    R.aborted = aborting;
}

TEST(BmpInterop, OtherToolsFilesEqualTheirDecoders)
{
    kxtest::TempDir dir;
    const std::string src = dir.file("src.png");
    ASSERT_EQ(RunDecodeTool("pattern " + src + " 23 9 1"), 0);
    // ImageMagick's RLE8 rows run to a multiple of four pixels: 40 for 37, whose last
    // three are past the width.
    const std::string wide = dir.file("wide.png");
    ASSERT_EQ(RunDecodeTool("pattern " + wide + " 37 23 0"), 0);
    struct Case {
        const char* name;
        const char* args;
        uint8_t colourMask;  // 5- and 6-bit fields: their top bits
        bool alpha;
    };
    const Case cases[] = {
        {"core header", "-alpha off BMP2:", 0xFF, false},
        {"1 bit", "-type bilevel BMP3:", 0xFF, false},
        {"4 bit", "-colors 12 -type palette -compress none BMP3:", 0xFF, false},
        {"8 bit", "-colors 100 -type palette -compress none BMP3:", 0xFF, false},
        {"RLE8", "-colors 100 -type palette -compress RLE BMP3:", 0xFF, false},
        {"24 bit", "-alpha off BMP3:", 0xFF, false},
        {"RGB565", "-alpha off -define bmp:subtype=RGB565 BMP:", 0xF8, false},
        {"ARGB8888", "-define bmp:subtype=ARGB8888 BMP:", 0xFF, true},
        {"32 bit", "BMP:", 0xFF, true},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) {
        files.push_back(dir.file("im" + std::to_string(files.size()) + ".bmp"));
        const bool rle = std::string(c.name) == "RLE8";
        ASSERT_EQ(kxtest::RunCommand("convert " + (rle ? wide : src) + " " + c.args + files.back()), 0) << c.name;
    }
    kxtest::TempDir magick;
    const std::vector<TRgba> refs = ToolDecodeEach("magick", files, magick.path());
    for (size_t i = 0; i < files.size(); ++i) {
        const Case& c = cases[i];
        TBmpRead r;
        ReadBmpFile(files[i], r);
        EXPECT_FALSE(r.aborted) << c.name;
        EXPECT_EQ(CountDiffs(OurRgba(r.bmp, r.mask.get()), refs[i], c.alpha, 0, false, c.colourMask), 0) << c.name;
    }
    ASSERT_EQ(RunDecodeTool("pilbmp " + dir.path()), 0);
    const std::vector<std::string> names = {"pil_rgb24.bmp", "pil_rgba32.bmp", "pil_pal8.bmp", "pil_grey8.bmp",
                                            "pil_bw1.bmp"};
    std::vector<std::string> pil;
    for (const std::string& name : names)
        pil.push_back(dir.file(name));
    kxtest::TempDir pillow;
    const std::vector<TRgba> pilRefs = ToolDecodeEach("pillow", pil, pillow.path());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        TBmpRead r;
        ReadBmpFile(dir.file(name), r);
        EXPECT_FALSE(r.aborted) << name;
        const TRgba& ref = pilRefs[i];
        // Pillow reads 32-bit files without their fourth byte.
        EXPECT_EQ(CountDiffs(OurRgba(r.bmp), ref, false), 0) << name;
    }
}

// Writes Bytes to Dir/Name and returns the path.
std::string Fixture(const kxtest::TempDir& Dir, const std::string& Name, const std::string& Bytes)
{
    const std::string path = Dir.file(Name);
    kxtest::WriteFileBytes(path, Bytes);
    return path;
}

// A 40-byte header with bit fields and a colour table: the masks come first, then the
// table (which true-colour pixels do not use).
TEST(BmpInterop, BitFieldsBesideAColourTable)
{
    struct Case {
        const char* name;
        uint16_t bits;
        std::vector<uint32_t> masks;
        uint32_t colours;
        uint8_t colourMask;  // 5- and 6-bit fields: their top bits
    };
    const Case cases[] = {
        {"RGB565, 256 colours", 16, {0xF800, 0x07E0, 0x001F}, 256, 0xF8},
        {"32-bit red on top, 16 colours", 32, {0xFF000000u, 0x00FF0000, 0x0000FF00}, 16, 0xFF},
    };
    kxtest::TempDir dir;
    std::vector<std::string> files;
    for (const Case& c : cases) {
        TBmpLayout s;
        s.Width = 23;
        s.Height = 9;
        s.BitCount = c.bits;
        s.Compression = 3;
        s.Masks = c.masks;
        s.ColorsUsed = c.colours;
        for (uint32_t i = 0; i < c.colours; ++i)
            s.Palette.push_back(i * 0x010203u);
        const int rowLen = (23 * c.bits + 31) / 32 * 4;
        for (int y = 0; y < 9; ++y)
            for (int i = 0; i < rowLen; ++i)
                s.Pixels += char((i * 37 + y * 91 + (i >> 2) * 13) & 0xFF);
        files.push_back(Fixture(dir, "bf" + std::to_string(files.size()) + ".bmp", MakeBMP(s)));
    }
    kxtest::TempDir pillow;
    const std::vector<TRgba> refs = ToolDecodeEach("pillow", files, pillow.path());
    for (size_t i = 0; i < files.size(); ++i) {
        TBmpRead r;
        ReadBmpFile(files[i], r);
        EXPECT_FALSE(r.aborted) << cases[i].name;
        EXPECT_EQ(CountDiffs(OurRgba(r.bmp), refs[i], false, 0, false, cases[i].colourMask), 0) << cases[i].name;
    }
}

// RLE4 rows of 40 pixels in a 37-pixel image, through runs and a literal that cross the
// width: the pixels past it are dropped, as ImageMagick does (Pillow carries them into
// the next row).
TEST(BmpInterop, Rle4RowsLongerThanTheWidth)
{
    TBmpLayout s;
    s.Width = 37;
    s.Height = 5;
    s.BitCount = 4;
    s.Compression = 2;
    for (uint32_t i = 0; i < 16; ++i)
        s.Palette.push_back(((255 - i * 9) << 16) | (((i * 37) & 0xFF) << 8) | (i * 16));
    for (int r = 0; r < 5; ++r) {
        // A run of 30 alternating nibbles, a literal of 10 and the end of the line.
        s.Pixels += char(30);
        s.Pixels += char(r << 4 | ((r + 5) & 15));
        s.Pixels += std::string("\0\x0A", 2);
        for (int k = 0; k < 10; k += 2)
            s.Pixels += char(((r + k) & 15) << 4 | ((r + k + 1) & 15));
        s.Pixels += std::string("\0\0\0", 3);  // the literal's pad byte, end of line
    }
    s.Pixels += std::string("\0\x01", 2);
    kxtest::TempDir dir;
    const std::string file = Fixture(dir, "rle4.bmp", MakeBMP(s));
    TBmpRead r;
    ReadBmpFile(file, r);
    EXPECT_FALSE(r.aborted);
    EXPECT_FALSE(r.params.Truncated);
    EXPECT_EQ(CountDiffs(OurRgba(r.bmp), ToolDecode("magick", file, dir.file("m.raw")), false), 0);
}

TEST(BmpInterop, GdkPixbufBitFieldsReference)
{
    const std::string ref = "/usr/libexec/installed-tests/gdk-pixbuf/test-images/reftests/mandatory-bitmasks.bmp";
    kxtest::TempDir dir;
    TBmpRead r;
    ReadBmpFile(ref, r);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(CountDiffs(OurRgba(r.bmp, r.mask.get()), ToolDecode("pillow", ref + ".ref.png", dir.file("r.raw")), true),
              0);
}

TEST(BmpInterop, OurFilesReadInOtherTools)
{
    struct Case {
        const char* name;
        int bits, samples, version, compression;
        bool alpha;
    };
    const Case cases[] = {
        {"1 bit", 1, 1, 1, 0, false}, {"4 bit", 4, 1, 1, 0, false},  {"8 bit", 8, 1, 1, 0, false},
        {"RLE4", 4, 1, 1, 1, false},  {"RLE8", 8, 1, 1, 1, false},   {"24 bit", 8, 3, 1, 0, false},
        {"32 bit", 8, 3, 1, 0, true}, {"core", 8, 3, 2, 0, false},   {"64-byte", 8, 3, 3, 0, false},
    };
    kxtest::TempDir dir;
    std::vector<std::string> files;
    std::vector<TRgba> ours;
    for (const Case& c : cases) {
        TKXBitmap img(29, 7, kx24RGB);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 29; ++x) {
                const int k = (x / 3 + y * 2) % (c.bits == 4 ? 16 : 60);
                img.SetPixels_kx24RGB(x, y, TRGB{uint8_t(k * 4), uint8_t(k * 3), uint8_t(250 - k)});
            }
        if (c.bits == 1)
            img.ConvertToPixelFormat(kx1g);
        if (c.alpha)
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 29; ++x)
                    img.SetAlpha(x, y, (x * 9 + y * 31) & 0xFF);
        Bmpfilt::TBMPParams p;
        p.BitsPerSample = c.bits;
        p.SamplesPerPixel = c.samples;
        p.Version = c.version;
        p.Compression = c.compression;
        const std::string file = dir.file("ours" + std::to_string(files.size()) + ".bmp");
        files.push_back(file);
        {
            TFileStream f(file, fmCreate);
            std::atomic<bool> aborting{false};
            TProgressRec progress;
            progress.Aborting = &aborting;
            Bmpfilt::BMPWriteStream(&f, &img, p, progress);
            ASSERT_FALSE(aborting) << c.name;
        }
        TBmpRead r;
        ReadBmpFile(file, r);
        ours.push_back(OurRgba(r.bmp));
    }
    // Each tool decodes every file in one run.
    kxtest::TempDir magick, pillow;
    const std::vector<TRgba> im = ToolDecodeEach("magick", files, magick.path());
    const std::vector<TRgba> pil = ToolDecodeEach("pillow", files, pillow.path());
    for (size_t i = 0; i < files.size(); ++i) {
        // ImageMagick takes the fourth byte of a 32-bit file as alpha; Pillow does not.
        EXPECT_EQ(CountDiffs(ours[i], im[i], false), 0) << cases[i].name << " ImageMagick";
        EXPECT_EQ(CountDiffs(ours[i], pil[i], false), 0) << cases[i].name << " Pillow";
    }
}

// Pictures the table holds whole (greys of the 4-bit ramp, one or two colours at 1 bit)
// come back as they were, to us, ImageMagick and Pillow.
TEST(BmpInterop, HeldPicturesComeBackExact)
{
    kxtest::TempDir dir;
    std::vector<kximagetest::THeldPicture> held = kximagetest::HeldPictures(19, 17, true);
    std::vector<std::string> files;
    for (kximagetest::THeldPicture& h : held) {
        Bmpfilt::TBMPParams p;
        p.BitsPerSample = h.Bits;
        p.SamplesPerPixel = 1;
        const std::string file = dir.file("held" + std::to_string(files.size()) + ".bmp");
        files.push_back(file);
        {
            TFileStream f(file, fmCreate);
            std::atomic<bool> aborting{false};
            TProgressRec progress;
            progress.Aborting = &aborting;
            Bmpfilt::BMPWriteStream(&f, h.Image.get(), p, progress);
            ASSERT_FALSE(aborting) << h.Name;
        }
        TBmpRead r;
        ReadBmpFile(file, r);
        ASSERT_FALSE(r.aborted) << h.Name;
        EXPECT_EQ(CountDiffs(OurRgba(r.bmp), TRgba{19, 17, h.Want}, false), 0) << h.Name;
    }
    kxtest::TempDir magick, pillow;
    const std::vector<TRgba> im = ToolDecodeEach("magick", files, magick.path());
    const std::vector<TRgba> pil = ToolDecodeEach("pillow", files, pillow.path());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(CountDiffs(im[i], TRgba{19, 17, held[i].Want}, false), 0) << held[i].Name << " ImageMagick";
        EXPECT_EQ(CountDiffs(pil[i], TRgba{19, 17, held[i].Want}, false), 0) << held[i].Name << " Pillow";
    }
}

}  // namespace
