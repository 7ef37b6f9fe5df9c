// Cut files and small-header bombs, one rule for every reader: the densest valid file an
// outside encoder writes (a flat picture) loads whole; cut to a half and to a tenth of its
// length it keeps the rows its data holds, as many as an outside decoder keeps of the same
// cut, flagged as that reader flags a short file; a small file of the same encoder under a
// header that names 16384 x 16384 pixels allocates nothing. The files, and the rows the
// outside decoder keeps, come from cut_files.py (Pillow, netpbm, ImageMagick, tiffcp,
// cjpeg, opj_compress; Pillow's truncated load); every load goes through the I/O component
// by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "test_support.h"

using kxtest::TempDir;

namespace {

enum TCut {
    kRows,       // the picture allocated, flagged as the reader flags a short file, and rows kept
    kNothing,    // flagged, no picture: the cut holds no coded data, or the reader decodes no cut stream
    kAnyCut,     // not judged (said where)
};

enum TColour { kRGB, kGrey, kWhite };  // of the flat picture: 70, 130, 200; grey 77; white

// How the rows the outside decoder keeps of a cut bound the reader's, kRowMargin apart (a
// row the cut falls in may be kept in part by one and not at all by the other).
enum TBound {
    kAbout,    // as many
    kAtLeast,  // at least as many: libtiff drops the whole strip a cut falls in
};
constexpr int kRowMargin = 4;

struct TCase {
    TCut Half, Tenth;
    bool CutFlagged;  // a cut file that keeps its picture is flagged (false: read quietly)
    TColour Colour;
    int Tolerance = 0;
    TBound Bound = kAbout;
};

// Expectations by the case names cut_files.py prints.
const std::map<std::string, TCase>& Cases()
{
    static const std::map<std::string, TCase> cases = {
        {"png_pillow", {kRows, kRows, true, kRGB}},
        {"png_netpbm", {kRows, kNothing, true, kRGB}},  // a tenth of 222 bytes holds no image data
        {"bmp_pillow", {kRows, kRows, true, kGrey}},
        {"bmp_rle8_magick", {kRows, kRows, true, kRGB}},
        {"tga_pillow", {kRows, kRows, true, kRGB}},
        {"tga_rle_pillow", {kRows, kRows, true, kRGB}},
        {"tga_rle_magick", {kRows, kRows, true, kRGB}},
        {"pcx_pillow", {kRows, kRows, true, kRGB}},
        {"pcx_magick", {kRows, kRows, true, kGrey}},
        {"ppm_netpbm", {kRows, kRows, true, kRGB}},
        {"pgm_netpbm", {kRows, kRows, true, kGrey}},
        {"pbm_netpbm", {kRows, kRows, true, kWhite}},
        {"pgm_plain_netpbm", {kRows, kRows, true, kGrey}},
        {"wbmp_netpbm", {kRows, kRows, true, kWhite}},
        // TIFF strips and tiles that end early keep their rows and are flagged.
        {"tiff_none", {kRows, kRows, true, kGrey}},
        {"tiff_lzw", {kRows, kRows, true, kGrey, 0, kAtLeast}},
        {"tiff_lzw_predictor", {kRows, kRows, true, kGrey, 0, kAtLeast}},
        {"tiff_packbits", {kRows, kRows, true, kGrey, 0, kAtLeast}},
        {"tiff_g3", {kRows, kRows, true, kWhite, 0, kAtLeast}},
        // A white page codes a row in a bit: a tenth of these files is their directory alone.
        {"tiff_g4", {kRows, kNothing, true, kWhite, 0, kAtLeast}},
        {"tiff_jpeg", {kRows, kRows, true, kGrey, 2, kAtLeast}},
        {"tiff_lzw_tiles", {kRows, kRows, true, kGrey}},
        {"tiff_g4_tiles", {kRows, kNothing, true, kWhite}},
        // A cut JPEG is completed by the library and read whole, with a warning.
        {"jpeg_cjpeg", {kRows, kRows, false, kRGB, 3}},
        // Half this file ends inside a scan's header, which libjpeg refuses as djpeg does.
        {"jpeg_progressive_cjpeg", {kAnyCut, kRows, false, kRGB, 3}},
        {"jpeg_arithmetic_cjpeg", {kNothing, kNothing, false, kGrey}},  // 128 bytes: a cut is header
        // A cut code stream keeps what OpenJPEG decodes of it, as opj_decompress
        // -allow-partial does (the JPEG 2000 tests compare the two): nothing of these cuts
        // of one tile, nor of a tenth of the tiled file. Half the tiled file keeps its tiles
        // before the cut and the one it falls in at a lower quality, whose rows are not the
        // whole file's (Pillow writes none of that tile): not judged here.
        {"j2k_opj", {kNothing, kNothing, true, kRGB}},
        {"jp2_tiles_opj", {kAnyCut, kNothing, true, kRGB}},
    };
    return cases;
}

struct TLoad {
    bool Flagged = false;
    TKXBitmap Image;
};

void Load(const std::string& File, TLoad& L)
{
    TKestrixIO io;
    io.SetAttachedKXBitmap(&L.Image);
    io.LoadFromFile(File);
    L.Flagged = io.Aborting;
}

std::string Row(TKXBitmap& B, int Y)
{
    const size_t n = (size_t(B.GetWidth()) * B.GetBitCount() + 7) / 8;
    return std::string(reinterpret_cast<const char*>(B.GetScanLine(Y)), n);
}

// A row of a cut file holds the whole file's bytes where it is not blank (a tile left of
// the cut, and none right of it), and some of them.
bool Kept(const std::string& Cut, const std::string& Whole)
{
    bool any = false;
    for (size_t i = 0; i < Cut.size(); ++i) {
        if (Cut[i] == 0)
            continue;
        if (Cut[i] != Whole[i])
            return false;
        any = true;
    }
    return any;
}

bool Near(int A, int B, int Tolerance) { return std::abs(A - B) <= Tolerance; }

}  // namespace

TEST(CutFilesInterop, EveryReaderKeepsTheRowsACutFileHolds)
{
    TempDir d;
    std::string listing;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " +
                                     kxtest::BesideSource(__FILE__, "cut_files.py") + " " + d.path(),
                                 &listing),
              0);
    std::istringstream in(listing);
    std::string name, ext, heldHalf, heldTenth;
    size_t seen = 0;
    while (in >> name >> ext >> heldHalf >> heldTenth) {
        SCOPED_TRACE(name);
        ++seen;
        ASSERT_EQ(Cases().count(name), 1u);
        const TCase& c = Cases().at(name);
        const std::string file = d.file(name + "." + ext);

        TLoad whole;
        Load(file, whole);
        EXPECT_FALSE(whole.Flagged);
        ASSERT_EQ(whole.Image.GetWidth(), 1024);
        ASSERT_EQ(whole.Image.GetHeight(), 1024);
        const TRGB want = c.Colour == kRGB ? TRGB{200, 130, 70} : c.Colour == kGrey ? TRGB{77, 77, 77} : TRGB{255, 255, 255};
        const TRGB got = whole.Image.GetPixels(0, 0);
        EXPECT_TRUE(Near(got.r, want.r, c.Tolerance) && Near(got.g, want.g, c.Tolerance) &&
                    Near(got.b, want.b, c.Tolerance))
            << int(got.r) << "," << int(got.g) << "," << int(got.b);
        int flat = 0;
        const std::string first = Row(whole.Image, 0);
        for (int y = 0; y < 1024; ++y)
            flat += Row(whole.Image, y) == first;
        EXPECT_EQ(flat, 1024);

        const std::string bytes = kxtest::ReadFileBytes(file);
        const struct {
            const char* What;
            size_t Length;
            TCut Expect;
            std::string Held;  // the rows the outside decoder keeps; "-": it reads nothing
        } cuts[] = {{"cut in half", bytes.size() / 2, c.Half, heldHalf},
                    {"cut to a tenth", bytes.size() / 10, c.Tenth, heldTenth}};
        for (const auto& cut : cuts) {
            SCOPED_TRACE(cut.What);
            if (cut.Expect == kAnyCut)
                continue;
            const std::string part = d.file("part." + ext);
            kxtest::WriteFileBytes(part, bytes.substr(0, cut.Length));
            TLoad l;
            Load(part, l);
            if (cut.Expect == kNothing) {
                EXPECT_TRUE(l.Flagged);
                EXPECT_TRUE(l.Image.IsEmpty());
                if (cut.Held != "-" && cut.Held != "0")
                    std::printf("%s %s: the reader keeps none of a cut stream, Pillow keeps %s rows\n", name.c_str(),
                                cut.What, cut.Held.c_str());
                continue;
            }
            EXPECT_EQ(l.Flagged, c.CutFlagged);
            ASSERT_EQ(l.Image.GetWidth(), 1024);
            ASSERT_EQ(l.Image.GetHeight(), 1024);
            int kept = 0;  // rows that hold the whole file's bytes, where the data reached them
            for (int y = 0; y < 1024; ++y)
                kept += Kept(Row(l.Image, y), Row(whole.Image, y));
            EXPECT_GT(kept, 0);
            ASSERT_NE(cut.Held, "-") << "no outside decoder read this cut";
            const int held = std::stoi(cut.Held);
            EXPECT_GE(kept, held - kRowMargin) << "the outside decoder keeps " << held;
            // Rows a reader never reached may be painted white: a white picture bounds
            // them from below only.
            if (c.Bound == kAbout && c.Colour != kWhite) {
                EXPECT_LE(kept, held + kRowMargin) << "the outside decoder keeps " << held;
            }
        }

        const std::string bomb = d.file(name + "_bomb." + ext);
        if (kxtest::ReadFileBytes(bomb).empty())
            continue;  // arithmetic-coded JPEG has no bound; a JP2 file's size is also in its boxes
        TLoad b;
        Load(bomb, b);
        EXPECT_TRUE(b.Flagged);
        EXPECT_TRUE(b.Image.IsEmpty());
    }
    EXPECT_EQ(seen, Cases().size());
}
