// The TIFF reader against libtiff and Pillow: every layout put through tiffcp's
// compressions and layouts reads as tiff2rgba (or, for alpha, Pillow) reads it; layouts
// the reader does not take are flagged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <zlib.h>

#include "codecs/tiff/tiff_support.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "test_support.h"
#include "view/kestrixmview.h"

using kxtest::TempDir;

namespace {

struct TCase {
    std::string Name, Expect, Reference, Native;
    int Tolerance = 0;
};

std::vector<TCase> MakeMatrix(const TempDir& D)
{
    const std::string cmd = std::string(kxtest::kPython) + " " +
                            kxtest::BesideSource(__FILE__, "tiff_matrix.py") + " " + D.path();
    EXPECT_EQ(kxtest::RunCommand(cmd), 0);
    std::vector<TCase> cases;
    std::ifstream in(D.file("manifest.txt"));
    TCase c;
    while (in >> c.Name >> c.Expect >> c.Tolerance >> c.Reference >> c.Native)
        cases.push_back(c);
    return cases;
}

// Pixels of a page read (with its mask's alpha when Alpha; 255 without a mask) that differ
// from the reference's RGBA bytes by more than Tolerance; First tells the first of them.
int Mismatches(kxtifftest::TRead& R, const std::string& Ref, int Tolerance, bool Alpha, std::string& First)
{
    TKXBitmap& b = R.Bitmap;
    int bad = 0;
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) {
            const auto* e = reinterpret_cast<const uint8_t*>(Ref.data()) + (int64_t(y) * b.GetWidth() + x) * 4;
            const TRGB p = b.GetPixels(x, y);
            const int got[4] = {p.r, p.g, p.b, R.Mask ? R.Mask->GetPixel(x, y) : 255};
            bool ok = true;
            for (int k = 0; k < (Alpha ? 4 : 3); ++k)
                ok = ok && std::abs(got[k] - e[k]) <= Tolerance;
            if (!ok && bad++ == 0) {
                std::ostringstream o;
                o << "(" << x << "," << y << ") ours " << got[0] << "," << got[1] << "," << got[2] << "," << got[3]
                  << " expected " << int(e[0]) << "," << int(e[1]) << "," << int(e[2]) << "," << int(e[3]);
                First = o.str();
            }
        }
    return bad;
}

}  // namespace

TEST(TIFFReadInterop, MatrixReadsAsLibtiffAndPillow)
{
    TempDir d;
    const std::vector<TCase> cases = MakeMatrix(d);
    ASSERT_GT(cases.size(), 80u);
    int flagged = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = kxtest::ReadFileBytes(d.file(c.Name + ".tif"));
        auto r = kxtifftest::ReadTIFF(file);
        if (c.Expect == "flag") {
            EXPECT_TRUE(r->Aborted);
            ++flagged;
            continue;
        }
        EXPECT_FALSE(r->Aborted);
        if (r->Aborted)
            continue;
        const std::string ref = kxtest::ReadFileBytes(d.file(c.Name + ".rgba"));
        TKXBitmap& b = r->Bitmap;
        EXPECT_EQ(int64_t(ref.size()), int64_t(b.GetWidth()) * b.GetHeight() * 4);
        if (int64_t(ref.size()) != int64_t(b.GetWidth()) * b.GetHeight() * 4)
            continue;
        std::string first;
        EXPECT_EQ(Mismatches(*r, ref, c.Tolerance, c.Reference == "pillow", first), 0) << first;

        if (c.Native == "-")
            continue;
        auto n = kxtifftest::ReadTIFF(file, 0, true);
        EXPECT_FALSE(n->Aborted);
        const std::string want = kxtest::ReadFileBytes(d.file(c.Name + ".native"));
        TKXBitmap& nb = n->Bitmap;
        std::string got;
        for (int y = 0; y < nb.GetHeight(); ++y) {
            const uint8_t* row = nb.GetScanLine(y);
            if (c.Native == "cmyk") {
                ASSERT_EQ(nb.GetPixelFormat(), kxCMYK);
                for (int i = 0; i < nb.GetWidth() * 4; ++i)
                    got += char(255 - row[i]);  // kxCMYK keeps the inks inverted
            } else {
                ASSERT_EQ(nb.GetPixelFormat(), kx16g);
                got.append(reinterpret_cast<const char*>(row), size_t(nb.GetWidth()) * 2);
            }
        }
        EXPECT_EQ(got, want);
    }
    EXPECT_GE(flagged, 3);
}

// Alpha pages as ImageMagick writes them: associated (premultiplied) colours are restored,
// 16-bit pages keep their alpha; each against the outside reader that reads it right.
TEST(TIFFAlphaInterop, AssociatedAndSixteenBitAlphaReadAsOutsideReaders)
{
    TempDir d;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " +
                                 kxtest::BesideSource(__FILE__, "tiff_alpha.py") + " " + d.path()),
              0);
    std::ifstream in(d.file("manifest.txt"));
    std::string name, reference;
    int tolerance = 0, cases = 0;
    while (in >> name >> tolerance >> reference) {
        SCOPED_TRACE(name + " against " + reference);
        ++cases;
        auto r = kxtifftest::ReadTIFF(kxtest::ReadFileBytes(d.file(name + ".tif")));
        ASSERT_FALSE(r->Aborted);
        ASSERT_TRUE(r->Mask);
        const std::string ref = kxtest::ReadFileBytes(d.file(name + ".rgba"));
        TKXBitmap& b = r->Bitmap;
        ASSERT_EQ(int64_t(ref.size()), int64_t(b.GetWidth()) * b.GetHeight() * 4);
        std::string first;
        EXPECT_EQ(Mismatches(*r, ref, tolerance, true, first), 0) << first;
    }
    EXPECT_EQ(cases, 15);
}

// Each kind of TIFF the README names as refused, made by tiffcp, ImageMagick or by hand, is
// refused in the README's words, before anything is allocated (the picture held before
// stays); its neighbours that are read stay read. A page over the pixel limit, one cut inside
// its strip and one cut before its directory say so. The manifest's lines are
// "name flag|read [reason]".
TEST(TIFFRefusedInterop, KindsTheReadmeNamesAreRefusedInItsWords)
{
    TempDir d;
    ASSERT_EQ(kxtest::RunCommand("cd " + kxtest::BesideSource(__FILE__, "") + " && " + kxtest::kPython +
                                 " tiff_refused.py " + d.path()),
              0);
    std::ifstream in(d.file("manifest.txt"));
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, expect, reason;
        words >> name >> expect;
        std::getline(words >> std::ws, reason);
        SCOPED_TRACE(line);
        ++cases;
        const std::string path = d.file(name + ".tif");
        auto r = kxtifftest::ReadTIFF(kxtest::ReadFileBytes(path));
        EXPECT_EQ(r->Aborted, expect == "flag");
        TKXBitmap picture(5, 3, kx24RGB);
        TKestrixIO io;
        io.SetAttachedKXBitmap(&picture);
        io.LoadFromFile(path);
        EXPECT_EQ(bool(io.Aborting), expect == "flag");
        if (expect != "flag") {
            EXPECT_EQ(reason, "");
            EXPECT_NE(picture.GetWidth(), 5);
            continue;
        }
        EXPECT_EQ(io.GetLoadFailure(), "Cannot read \"" + path + "\": " + reason);
        // Refused before the page was made; a page cut short keeps its rows.
        if (name != "cut_in_strip")
            EXPECT_EQ(picture.GetWidth(), 5);
    }
    EXPECT_EQ(cases, 44);
}

namespace {

// Rows of a page read that hold the pixels of Whole (one grey byte a pixel) from the top.
int LeadingRowsOf(TKXBitmap& B, const std::string& Whole)
{
    const int w = B.GetWidth(), h = B.GetHeight();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (B.GetPixels(x, y).g != uint8_t(Whole[size_t(y) * size_t(w) + size_t(x)]))
                return y;
    return h;
}

}  // namespace

// Fax pages cut inside their strips (tiffcp's and Pillow's Group 3 one- and two-dimensional
// and Group 4 pages, their directories first) are flagged as cut short through both
// components and keep the rows their data holds, as the whole file reads in Pillow, as many
// as libtiff decodes from the same bytes (within a row: libtiff gives up the row the data
// ends in). One-dimensional pages once read on, the flag clear, with white rows past the cut.
TEST(TIFFFaxCutInterop, PagesCutInTheirStripsKeepTheirRowsAndSaySo)
{
    TempDir d;
    std::string listing;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " +
                                     kxtest::BesideSource(__FILE__, "tiff_fax_cuts.py") + " " + d.path(),
                                 &listing),
              0);
    std::istringstream in(listing);
    std::string name;
    int64_t cut = 0;
    int held = 0, cases = 0;
    while (in >> name >> cut >> held) {
        SCOPED_TRACE(name + " cut to " + std::to_string(cut));
        ++cases;
        const std::string whole = kxtest::ReadFileBytes(d.file(name + ".L"));
        const std::string path = d.file(name + "_" + std::to_string(cut) + ".tif");
        const std::string said = "Cannot read \"" + path + "\": it is cut short";
        TKXBitmap image;
        TKestrixIO io;
        io.SetAttachedKXBitmap(&image);
        io.LoadFromFile(path);
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(io.GetLoadFailure(), said);
        ASSERT_EQ(image.GetWidth(), 1728);
        ASSERT_EQ(image.GetHeight(), 600);
        const int kept = LeadingRowsOf(image, whole);
        EXPECT_NEAR(kept, held, 1);

        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        mio->LoadFromFile(path);
        EXPECT_TRUE(mio->Aborting);
        EXPECT_EQ(mio->GetLoadFailure(), said);
        ASSERT_EQ(view.GetImageCount(), 1);
        TKXBitmap page;
        view.CopyToKXBitmap(0, &page);
        EXPECT_EQ(LeadingRowsOf(page, whole), kept);
    }
    EXPECT_EQ(cases, 35);
}

// Pages within the pixel limit that libtiff and Pillow read, whose data or tiles a bound
// once took for more than they are: a 16384 x 16384 page in 256 x 256 tiles (the limit is
// the picture's, not the picture padded to whole tiles), and a JPEG strip coded
// arithmetically, which spends far less than a bit on a flat 8 x 8 block.
TEST(TIFFBoundsInterop, ValidPagesWithinTheLimitRead)
{
    TempDir d;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image; Image.new('1', (16384, " +
                                 "16384), 1).save('" + d.file("white.tif") + "', compression='group4')\" && tiffcp " +
                                 "-c g4 -t -w 256 -l 256 " + d.file("white.tif") + " " + d.file("tiles.tif")),
              0);
    {
        auto r = kxtifftest::ReadTIFF(kxtest::ReadFileBytes(d.file("tiles.tif")));
        EXPECT_FALSE(r->Aborted);
        ASSERT_EQ(r->Bitmap.GetWidth(), 16384);
        ASSERT_EQ(r->Bitmap.GetHeight(), 16384);
        int black = 0;  // rows with a pixel that is not white
        for (int y = 0; y < 16384; ++y) {
            const uint8_t* row = r->Bitmap.GetScanLine(y);
            black += std::any_of(row, row + 2048, [](uint8_t b) { return b != 0xFF; });
        }
        EXPECT_EQ(black, 0);
    }

    // cjpeg's arithmetic-coded JPEG as the one strip of a grey page.
    ASSERT_EQ(kxtest::RunCommand("pgmmake 0.5 4096 4096 | cjpeg -arithmetic > " + d.file("a.jpg")), 0);
    const std::string jpeg = kxtest::ReadFileBytes(d.file("a.jpg"));
    kxtifftest::TPage page = kxtifftest::GreyPage(4096, 4096, 8, 1, jpeg);
    page.Short(259, {7});
    kxtest::WriteFileBytes(d.file("a.tif"), kxtifftest::BuildTIFF({page}));
    std::string pillow;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image; im = Image.open('" +
                                     d.file("a.tif") + "'); print(im.size, im.getextrema())\"",
                                 &pillow),
              0);
    EXPECT_EQ(pillow, "(4096, 4096) (128, 128)\n");
    auto r = kxtifftest::ReadTIFF(kxtest::ReadFileBytes(d.file("a.tif")));
    EXPECT_FALSE(r->Aborted);
    ASSERT_EQ(r->Bitmap.GetWidth(), 4096);
    ASSERT_EQ(r->Bitmap.GetHeight(), 4096);
    EXPECT_EQ(r->Bitmap.GetPixels(0, 0).g, 128);
    EXPECT_EQ(r->Bitmap.GetPixels(4095, 4095).g, 128);
}

namespace {

// A picture as one of the components loaded it: its flag, its reason and its pixels.
struct TComponentLoad {
    bool Aborting = false;
    std::string Why;
    TKXBitmap Picture;
};

void LoadThroughBoth(const std::string& Path, TComponentLoad& One, TComponentLoad& Many)
{
    TKestrixIO io;
    io.SetAttachedKXBitmap(&One.Picture);
    io.LoadFromFile(Path);
    One.Aborting = io.Aborting;
    One.Why = io.GetLoadFailure();
    TKestrixMView view;
    TKestrixMIO* mio = view.GetKestrixMIO();
    mio->LoadFromFile(Path);
    Many.Aborting = mio->Aborting;
    Many.Why = mio->GetLoadFailure();
    if (view.GetImageCount() == 1)
        view.CopyToKXBitmap(0, &Many.Picture);
}

// Rows of A from the top that are as B has them (both of one size and format).
int LeadingSameRows(TKXBitmap& A, TKXBitmap& B)
{
    const int bytes = (A.GetWidth() * A.GetBitCount() + 7) / 8;
    int y = 0;
    while (y < A.GetHeight() && std::memcmp(A.GetScanLine(y), B.GetScanLine(y), size_t(bytes)) == 0)
        ++y;
    return y;
}

}  // namespace

// A page whose last strip or tile says more bytes than the file holds after it, while every
// byte its rows need is there (tiffcp's pages in every compression the reader takes, their
// directories first and their blocks last), loads clear through both components, the
// picture of the page with its true counts: a block is cut short only where the bytes
// present do not give its rows. The page cut inside its last block is flagged as cut short
// and keeps the rows of the blocks before it.
TEST(TIFFOverstatedCountInterop, BlocksWhoseRowsDecodeAreWholeWhateverTheirCountSays)
{
    TempDir d;
    std::string listing;
    ASSERT_EQ(kxtest::RunCommand("cd " + kxtest::BesideSource(__FILE__, "") + " && " + kxtest::kPython +
                                     " tiff_overstated.py " + d.path(),
                                 &listing),
              0);
    std::istringstream in(listing);
    std::string name;
    int before = 0, cases = 0;
    while (in >> name >> before) {
        SCOPED_TRACE(name);
        ++cases;
        TComponentLoad one, many;
        LoadThroughBoth(d.file(name + ".tif"), one, many);
        ASSERT_FALSE(one.Aborting) << one.Why;
        ASSERT_FALSE(many.Aborting) << many.Why;
        const int h = one.Picture.GetHeight();
        ASSERT_EQ(h, 61);
        for (const char* over : {".over1", ".over4096"}) {
            SCOPED_TRACE(over);
            TComponentLoad o, m;
            LoadThroughBoth(d.file(name + over + ".tif"), o, m);
            EXPECT_FALSE(o.Aborting) << o.Why;
            EXPECT_FALSE(m.Aborting) << m.Why;
            ASSERT_EQ(o.Picture.GetHeight(), h);
            ASSERT_EQ(m.Picture.GetHeight(), h);
            EXPECT_EQ(LeadingSameRows(o.Picture, one.Picture), h);
            EXPECT_EQ(LeadingSameRows(m.Picture, many.Picture), h);
        }
        const std::string cut = d.file(name + ".cut.tif");
        TComponentLoad o, m;
        LoadThroughBoth(cut, o, m);
        const std::string said = "Cannot read \"" + cut + "\": it is cut short";
        EXPECT_EQ(o.Why, said);
        EXPECT_EQ(m.Why, said);
        ASSERT_EQ(o.Picture.GetHeight(), h);
        ASSERT_EQ(m.Picture.GetHeight(), h);
        EXPECT_GE(LeadingSameRows(o.Picture, one.Picture), before);
        EXPECT_GE(LeadingSameRows(m.Picture, many.Picture), before);
    }
    EXPECT_EQ(cases, 10);
}

namespace {

// The CRC-32 of a picture's grey levels (its green), a byte a pixel, rows top down.
uint32_t GreyCrc(TKXBitmap& Picture)
{
    uLong crc = crc32(0, nullptr, 0);
    std::vector<uint8_t> row(size_t(std::max(Picture.GetWidth(), 0)));
    for (int y = 0; y < Picture.GetHeight(); ++y) {
        const uint8_t* line = Picture.GetScanLine(y);
        for (int x = 0; x < Picture.GetWidth(); ++x)
            row[size_t(x)] = Picture.GetPixelFormat() == kx24RGB ? line[3 * x + 1] : Picture.GetPixels(x, y).g;
        crc = crc32(crc, row.data(), static_cast<uInt>(row.size()));
    }
    return uint32_t(crc);
}

}  // namespace

// Pages whose strips or tiles all name the same bytes, which libtiff and Pillow read whole,
// load clear through both components with Pillow's pixels: each block is judged by the bytes
// it names, shared ones counting for every block that names them. An uncompressed grey page
// of 16 x 33 in 33 one-row strips naming 16 bytes, one of 96 x 96 in 36 tiles naming 256, a
// grey page of 2048 x 4096 in 256 JPEG strips naming one strip of 340 bytes, whose bytes
// counted once could not fill a 32nd of it; PackBits strips and tiles naming one block of
// 100 KB of no-op bytes before their rows (decoded once), such strips each with a count one
// byte more than the last (each decoded), and LZW strips each counting to the file's end (each
// given its own bytes) (tiff_shared.py).
TEST(TIFFSharedBytesInterop, BlocksThatNameTheSameBytesReadAsLibtiffAndPillowReadThem)
{
    TempDir d;
    std::string listing;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "tiff_shared.py") +
                                     " " + d.path(),
                                 &listing),
              0);
    std::istringstream in(listing);
    std::string name;
    int w = 0, h = 0, cases = 0;
    uint32_t crc = 0;
    while (in >> name >> w >> h >> crc) {
        SCOPED_TRACE(name);
        ++cases;
        TComponentLoad one, many;
        LoadThroughBoth(d.file(name + ".tif"), one, many);
        for (TComponentLoad* c : {&one, &many}) {
            EXPECT_FALSE(c->Aborting) << c->Why;
            ASSERT_EQ(c->Picture.GetWidth(), w);
            ASSERT_EQ(c->Picture.GetHeight(), h);
            EXPECT_EQ(GreyCrc(c->Picture), crc);
        }
    }
    EXPECT_EQ(cases, 7);
}
