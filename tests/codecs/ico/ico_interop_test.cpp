// Icons and cursors against independent tools: icotool's icons and its extracted PNGs,
// gdk-pixbuf's reference images, and our icons listed by icotool and opened by Pillow.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "codecs/decode_support.h"
#include "codecs/ico/ico_support.h"
#include "codecs/image_support.h"
#include "test_support.h"

using namespace kxcodectest;

namespace {

const std::string kRef = "/usr/libexec/installed-tests/gdk-pixbuf/test-images/reftests/";

// Colour compared where the reference is not transparent; our mask against its alpha
// (1-bit transparency: 0 where the reference alpha is 0, 255 elsewhere).
void ExpectIconEquals(TIconRead& R, const TRgba& Ref, bool BinaryAlpha, const std::string& What)
{
    TRgba ours = OurRgba(R.bmp, R.mask.get());
    if (BinaryAlpha) {
        TRgba ref = Ref;
        for (size_t i = 3; i < ref.Bytes.size(); i += 4)
            ref.Bytes[i] = char(uint8_t(ref.Bytes[i]) > 127 ? 255 : 0);
        EXPECT_EQ(CountDiffs(ours, ref, true, 0, true), 0) << What;
    } else {
        EXPECT_EQ(CountDiffs(ours, Ref, true, 0, true), 0) << What;
    }
}

TEST(IcoInterop, IcotoolIconsEqualTheirExtractedImages)
{
    kxtest::TempDir dir;
    ASSERT_EQ(RunDecodeTool("iconsrc " + dir.path()), 0);
    for (int depth : {1, 4, 8, 32}) {
        const std::string d = std::to_string(depth);
        const std::string ico = dir.file("d" + d + ".ico");
        ASSERT_EQ(kxtest::RunCommand("icotool -c -b " + d + " -o " + ico + " " + dir.file("src_16_" + d + ".png") + " " +
                                     dir.file("src_32_" + d + ".png") + " " + dir.file("src_48_" + d + ".png")),
                  0);
        ASSERT_EQ(kxtest::RunCommand("icotool -x -o " + dir.path() + " " + ico), 0);
        const std::string bytes = kxtest::ReadFileBytes(ico);
        const int sizes[] = {16, 32, 48};
        for (int i = 0; i < 3; ++i) {
            const std::string s = std::to_string(sizes[i]);
            const std::string png =
                dir.file("d" + d + "_" + std::to_string(i + 1) + "_" + s + "x" + s + "x" + d + ".png");
            TIconRead r;
            ReadIcon(bytes, i, r);
            EXPECT_FALSE(r.aborted) << png;
            EXPECT_EQ(r.params.ICO_BITCOUNT[i], depth);
            ExpectIconEquals(r, ToolDecode("pillow", png, dir.file("ref.raw")), depth != 32, png);
        }
    }
    // A cursor with its hot spot.
    const std::string cur = dir.file("c.cur");
    ASSERT_EQ(kxtest::RunCommand("icotool -c --cursor -X 5 -Y 7 -b 32 -o " + cur + " " + dir.file("src_32_32.png")), 0);
    TIconRead c;
    ReadIcon(kxtest::ReadFileBytes(cur), 0, c, true);
    EXPECT_FALSE(c.aborted);
    EXPECT_EQ(c.params.CUR_XHOTSPOT, 5);
    EXPECT_EQ(c.params.CUR_YHOTSPOT, 7);
    ExpectIconEquals(c, ToolDecode("pillow", dir.file("src_32_32.png"), dir.file("c.raw")), false, "cursor");
}

// Entries whose data-size field (8) is smaller than the 40-byte header after it, as in
// some cursors other projects ship: icotool's files with that field patched. ImageMagick
// reads them all; Pillow reads the cursors (without their transparency) and not the icon,
// whose transparency rows it finds through that field.
TEST(IcoInterop, EntryDataSizeBelowTheHeader)
{
    kxtest::TempDir dir;
    ASSERT_EQ(RunDecodeTool("iconsrc " + dir.path()), 0);
    struct Case {
        const char* name;
        const char* args;
        const char* source;
        bool cursor;
    };
    const Case cases[] = {
        {"1-bit cursor", "--cursor -X 3 -Y 4 -b 1", "src_32_1.png", true},
        {"8-bit cursor", "--cursor -X 3 -Y 4 -b 8", "src_32_8.png", true},
        {"8-bit icon", "-b 8", "src_32_8.png", false},
    };
    std::vector<std::string> files, cursors;
    for (const Case& c : cases) {
        const std::string file = dir.file("e" + std::to_string(files.size()) + (c.cursor ? ".cur" : ".ico"));
        ASSERT_EQ(kxtest::RunCommand(std::string("icotool -c ") + c.args + " -o " + file + " " + dir.file(c.source)), 0);
        std::string bytes = kxtest::ReadFileBytes(file);
        ASSERT_GT(bytes.size(), 22u);
        bytes.replace(14, 4, std::string("\x08\0\0\0", 4));
        kxtest::WriteFileBytes(file, bytes);
        files.push_back(file);
        if (c.cursor)
            cursors.push_back(file);
    }
    kxtest::TempDir magick, pillow;
    const std::vector<TRgba> im = ToolDecodeEach("magick", files, magick.path());
    const std::vector<TRgba> pil = ToolDecodeEach("pillow", cursors, pillow.path());
    size_t nextCursor = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const Case& c = cases[i];
        TIconRead r;
        ReadIcon(kxtest::ReadFileBytes(files[i]), 0, r, c.cursor);
        EXPECT_FALSE(r.aborted) << c.name;
        ExpectIconEquals(r, im[i], true, std::string(c.name) + " ImageMagick");
        if (c.cursor) {
            EXPECT_EQ(r.params.CUR_XHOTSPOT, 3) << c.name;
            EXPECT_EQ(r.params.CUR_YHOTSPOT, 4) << c.name;
            // Pillow's colours, where ImageMagick's transparency leaves them seen.
            TRgba ref = pil[nextCursor++];
            for (size_t k = 3; k < ref.Bytes.size() && k < im[i].Bytes.size(); k += 4)
                ref.Bytes[k] = im[i].Bytes[k];
            ExpectIconEquals(r, ref, true, std::string(c.name) + " Pillow");
        }
    }
}

// An icon whose directory gives another height than its bitmap, every byte of the bitmap
// there: read at the bitmap's size, as Pillow reads it (icotool's icons, the directory's
// height patched to more rows than the bitmap holds, and to fewer).
TEST(IcoInterop, ADirectoryHeightOtherThanTheBitmapsReadsAtTheBitmapsSize)
{
    kxtest::TempDir dir;
    ASSERT_EQ(RunDecodeTool("iconsrc " + dir.path()), 0);
    for (int depth : {8, 32}) {
        const std::string d = std::to_string(depth);
        const std::string ico = dir.file("d" + d + ".ico");
        ASSERT_EQ(kxtest::RunCommand("icotool -c -b " + d + " -o " + ico + " " + dir.file("src_32_" + d + ".png")),
                  0);
        for (const char rows : {'\x30', '\x10'}) {
            SCOPED_TRACE(d + " bits, directory height " + std::to_string(int(rows)));
            std::string bytes = kxtest::ReadFileBytes(ico);
            ASSERT_EQ(bytes[7], '\x20');
            bytes[7] = rows;
            const std::string file = dir.file("patched.ico");
            kxtest::WriteFileBytes(file, bytes);
            TIconRead r;
            ReadIcon(bytes, 0, r);
            EXPECT_FALSE(r.aborted) << r.why;
            EXPECT_EQ(r.params.WIDTH, 32);
            EXPECT_EQ(r.params.HEIGHT, 32);
            const TRgba ref = ToolDecode("pillow", file, dir.file("patched.raw"));
            ASSERT_EQ(ref.Height, 32);
            ExpectIconEquals(r, ref, depth != 32, "patched");
        }
    }
}

TEST(IcoInterop, GdkPixbufReferenceIcons)
{
    kxtest::TempDir dir;
    TIconRead sq;
    ReadIcon(kxtest::ReadFileBytes(kRef + "squares.ico"), 0, sq);
    EXPECT_FALSE(sq.aborted);
    ExpectIconEquals(sq, ToolDecode("pillow", kRef + "squares.ico.ref.png", dir.file("sq.raw")), false, "squares");

    const std::string bug = kxtest::ReadFileBytes(kRef + "bug785447.ico");
    TIconRead e9;
    ReadIcon(bug, 9, e9);
    EXPECT_FALSE(e9.aborted);
    ExpectIconEquals(e9, ToolDecode("pillow", kRef + "bug785447.ico.ref.png", dir.file("b.raw")), false, "entry 9");
    // Entry 4 holds a 256 x 256 PNG.
    TIconRead e4;
    ReadIcon(bug, 4, e4);
    EXPECT_FALSE(e4.aborted);
    EXPECT_EQ(e4.bmp.GetWidth(), 256);
    EXPECT_EQ(e4.bmp.GetHeight(), 256);
}

TEST(IcoInterop, OurIconsListAndOpen)
{
    TKXBitmap img(32, 32, kx24RGB);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            img.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 8), uint8_t(y * 8), 77});
    TIOParamsVals p;
    kxtest::TempDir dir;
    const std::string file = dir.file("ours.ico");
    {
        TFileStream f(file, fmCreate);
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        Bmpfilt::ICOWriteStream(&f, &img, p, progress, {TIOICOSize{16, 16}, TIOICOSize{32, 32}}, {4, 32});
        ASSERT_FALSE(aborting);
    }
    std::string out;
    ASSERT_EQ(kxtest::RunCommand("icotool -l " + file, &out), 0);
    EXPECT_NE(out.find("--width=16 --height=16 --bit-depth=4"), std::string::npos) << out;
    EXPECT_NE(out.find("--width=32 --height=32 --bit-depth=32"), std::string::npos) << out;
    // Pillow opens the largest image; it equals ours.
    TIconRead r;
    ReadIcon(kxtest::ReadFileBytes(file), 1, r);
    const TRgba ref = ToolDecode("pillow", file, dir.file("o.raw"));
    EXPECT_EQ(CountDiffs(OurRgba(r.bmp), ref, false), 0);
}

// Pictures whose colours an icon's table holds come back exact, to Pillow and to us: greys
// of the 8-bit ramp (one entry kept for transparency) and 255 greys off it, 255 colours
// beside transparent pixels of other colours, a picture of one colour at 1 bit on its side
// of the middle, and pictures of two colours at 1 bit, their table.
TEST(IcoInterop, ColoursTheTableHoldsComeBackExact)
{
    const int w = 16, h = 17;
    struct TCase {
        const char* name;
        int bits;
        std::function<TRGB(int x, int y)> colour;
        bool alpha;  // transparent on row 16, in colours of their own
    };
    const TCase cases[] = {
        {"greys of the ramp at 8 bits", 8,
         [](int x, int y) {
             const uint8_t v = uint8_t(std::nearbyint(255.0 * ((y * 16 + x) % 255) / 254));
             return TRGB{v, v, v};
         },
         false},
        // The ramp of 255 entries lacks 127: the greys are the table.
        {"255 greys without 128 at 8 bits", 8,
         [](int x, int y) {
             const int i = (y * 16 + x) * 7 % 255;
             const uint8_t v = uint8_t(i < 128 ? i : i + 1);
             return TRGB{v, v, v};
         },
         false},
        {"255 colours and transparency", 8,
         [](int x, int y) {
             const int i = (y * 16 + x) % 255;
             return y < 16 ? TRGB{uint8_t(i), 3, uint8_t(255 - i)} : TRGB{uint8_t(x), 250, 0};
         },
         true},
        // Pictures of one colour at 1 bit are among the held pictures below.
        {"two colours and transparency at 1 bit", 1,
         [](int x, int y) { return (x + y) % 3 ? TRGB{30, 40, 200} : TRGB{190, 60, 30}; }, true},
    };
    kxtest::TempDir dir;
    // Img written at Bits comes back as Want (RGBA, alpha 0 where transparent).
    auto check = [&](TKXBitmap& Img, int Bits, const TRgba& Want) {
        TIOParamsVals p;
        const std::string file = dir.file("held.ico");
        {
            TFileStream f(file, fmCreate);
            std::atomic<bool> aborting{false};
            TProgressRec progress;
            progress.Aborting = &aborting;
            Bmpfilt::ICOWriteStream(&f, &Img, p, progress, {TIOICOSize{w, h}}, {Bits});
            ASSERT_FALSE(aborting);
        }
        TIconRead r;
        ReadIcon(kxtest::ReadFileBytes(file), 0, r);
        ASSERT_FALSE(r.aborted);
        const TRgba ref = ToolDecode("pillow", file, dir.file("held.raw"));
        ASSERT_EQ(ref.Width, w);
        EXPECT_EQ(CountDiffs(OurRgba(r.bmp, r.mask.get()), Want, true, 0, true), 0);
        EXPECT_EQ(CountDiffs(ref, Want, true, 0, true), 0);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto img = kximagetest::Painted(w, h, c.colour, [&](int, int y) { return y == 16; }, c.alpha);
        TRgba want;
        want.Width = w;
        want.Height = h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TRGB s = img->GetPixels(x, y);
                want.Bytes += {char(s.r), char(s.g), char(s.b), char(c.alpha && y == 16 ? 0 : 255)};
            }
        check(*img, c.bits, want);
    }
    for (kximagetest::THeldPicture& held : kximagetest::HeldPictures(w, h, true))
        if (held.Bits == 1) {
            SCOPED_TRACE(held.Name);
            check(*held.Image, 1, TRgba{w, h, held.Want});
        }
}

}  // namespace
