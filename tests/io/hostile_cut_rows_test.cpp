// Pictures of files cut short, and what the BMP and camera RAW readers say of files they
// cannot read, through both components: the one-image component keeps a picture its reader
// allocated, flagged; the many-image component keeps it only where its reader wrote a row
// of it, and otherwise shows the mark of a file that does not load (or, for an icon file,
// which it reads itself, no item).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/raw/camraw_support.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "test_support.h"
#include "view/kestrixmview.h"

using kxtest::TempDir;

namespace {

bool SameCutPicture(TKXBitmap& A, TKXBitmap& B)
{
    if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight())
        return false;
    for (int y = 0; y < A.GetHeight(); ++y)
        for (int x = 0; x < A.GetWidth(); ++x)
            if (!(A.GetPixels(x, y) == B.GetPixels(x, y)))
                return false;
    return true;
}

// The lines "<name><TAB><words>" of a maker's manifest.
std::vector<std::pair<std::string, std::string>> KeptRowsManifest(const std::string& Path)
{
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(kxtest::ReadFileBytes(Path));
    std::string line;
    while (std::getline(in, line))
        if (const size_t tab = line.find('\t'); tab != std::string::npos)
            lines.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    return lines;
}

struct TManyImageLoad {
    bool Aborting = false;
    std::string Why;
    std::vector<std::unique_ptr<TKXBitmap>> Items;
};

// Path through the many-image component's LoadFromFile (Auto: LoadFromFileAuto).
TManyImageLoad LoadManyImages(const std::string& Path, bool Auto)
{
    TKestrixMView view;
    TKestrixMIO* mio = view.GetKestrixMIO();
    if (Auto)
        mio->LoadFromFileAuto(Path);
    else
        mio->LoadFromFile(Path);
    TManyImageLoad r;
    r.Aborting = mio->Aborting;
    r.Why = mio->GetLoadFailure();
    for (int i = 0; i < view.GetImageCount(); ++i) {
        r.Items.push_back(std::make_unique<TKXBitmap>());
        view.CopyToKXBitmap(i, r.Items.back().get());
    }
    return r;
}

// The rows of A and B from the top that are the same, and whether every row of B from
// From on is black.
int LeadingRowsOfWhole(TKXBitmap& A, TKXBitmap& B)
{
    int y = 0;
    for (; y < A.GetHeight() && y < B.GetHeight(); ++y)
        for (int x = 0; x < A.GetWidth(); ++x)
            if (!(A.GetPixels(x, y) == B.GetPixels(x, y)))
                return y;
    return y;
}

bool BlackFromRow(TKXBitmap& B, int From)
{
    for (int y = From; y < B.GetHeight(); ++y)
        for (int x = 0; x < B.GetWidth(); ++x)
            if (!(B.GetPixels(x, y) == TRGB{0, 0, 0}))
                return false;
    return true;
}

}  // namespace

// Files of Pillow and ImageMagick (kept_rows.py) cut right after their header, where the
// reader has allocated the picture and decoded no row of it, and cut inside their data:
// PNG (interlaced too), run-length and uncompressed BMP, icons of a bitmap and of a PNG,
// and PPM.
TEST(HostileCutRows, APictureIsKeptOnlyWhereItHoldsARow)
{
    TempDir work;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "kept_rows.py") +
                                 " " + work.file("made")),
              0);
    // The mark the view shows for a file that does not load.
    kxtest::WriteFileBytes(work.file("empty.png"), "");
    const TManyImageLoad empty = LoadManyImages(work.file("empty.png"), false);
    ASSERT_EQ(empty.Items.size(), 1u);
    const auto lines = KeptRowsManifest(work.file("made/manifest.txt"));
    ASSERT_GE(lines.size(), 12u);
    for (const auto& [name, rows] : lines) {
        SCOPED_TRACE(name);
        const std::string path = work.file("made/" + name);
        const std::string said = "Cannot read \"" + path + "\": it is cut short";
        const bool icon = name.find(".ico") != std::string::npos;
        const int width = icon ? 32 : 64;

        // The one-image component keeps what its reader allocated.
        TKXBitmap picture;
        TKestrixIO io;
        io.SetAttachedKXBitmap(&picture);
        io.LoadFromFile(path);
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(io.GetLoadFailure(), said);
        ASSERT_EQ(picture.GetWidth(), width);

        for (const bool isAuto : {false, true}) {
            SCOPED_TRACE(isAuto ? "many-image LoadFromFileAuto" : "many-image LoadFromFile");
            TManyImageLoad many = LoadManyImages(path, isAuto);
            EXPECT_TRUE(many.Aborting);
            EXPECT_EQ(many.Why, said);
            if (rows == "rows") {
                ASSERT_EQ(many.Items.size(), 1u);
                EXPECT_TRUE(SameCutPicture(*many.Items[0], picture));
            } else if (icon) {
                EXPECT_TRUE(many.Items.empty());
            } else {
                ASSERT_EQ(many.Items.size(), 1u);
                EXPECT_TRUE(SameCutPicture(*many.Items[0], *empty.Items[0]));
            }
        }
    }
}

// A camera file cut inside its sensor data (the NEF of the camera fixtures, 12-bit rows
// stored top down, cut as the failed-loads table cuts it) keeps its picture at its whole
// size, flagged, through both components: its rows as the whole file gives them but for the
// last two the sensor data reached, which the colour interpolation mixes with the black
// beyond, one more row mixed so, and black rows after them.
TEST(HostileCutRows, ACutCameraFileKeepsItsRowsAndBlackRowsAfterThem)
{
    TempDir work;
    ASSERT_EQ(kxrawtest::RunGenerator("picture " + work.file("whole.nef")), 0);
    const std::string whole = kxtest::ReadFileBytes(work.file("whole.nef"));
    const int64_t rowBytes = 320 * 12 / 8, dataAt = int64_t(whole.size()) - 240 * rowBytes;
    const int64_t size = int64_t(whole.size()) * 6 / 10;
    // The sensor rows the cut leaves whole; picture row y shows sensor row y + 1.
    const int sensorRows = int((size - dataAt) / rowBytes);
    const std::string path = work.file("cut.nef");
    kxtest::WriteFileBytes(path, whole.substr(0, size_t(size)));

    TKXBitmap full;
    TKestrixIO wholeIO;
    wholeIO.SetAttachedKXBitmap(&full);
    wholeIO.LoadFromFile(work.file("whole.nef"));
    ASSERT_FALSE(wholeIO.Aborting);
    ASSERT_EQ(full.GetWidth(), 318);
    ASSERT_EQ(full.GetHeight(), 238);

    auto expectKept = [&](TKXBitmap& Picture) {
        ASSERT_EQ(Picture.GetWidth(), 318);
        ASSERT_EQ(Picture.GetHeight(), 238);
        EXPECT_EQ(LeadingRowsOfWhole(full, Picture), sensorRows - 2);
        EXPECT_TRUE(BlackFromRow(Picture, sensorRows + 1));
        EXPECT_FALSE(BlackFromRow(Picture, sensorRows));
    };
    const std::string said = "Cannot read \"" + path + "\": it is cut short";
    TKXBitmap picture;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&picture);
    io.LoadFromFile(path);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.GetLoadFailure(), said);
    expectKept(picture);
    for (const bool isAuto : {false, true}) {
        SCOPED_TRACE(isAuto ? "many-image LoadFromFileAuto" : "many-image LoadFromFile");
        const TManyImageLoad many = LoadManyImages(path, isAuto);
        EXPECT_TRUE(many.Aborting);
        EXPECT_EQ(many.Why, said);
        ASSERT_EQ(many.Items.size(), 1u);
        expectKept(*many.Items[0]);
    }
}

// What the readers find, word for word, through the file loads of both components (the
// many-image component goes by the content): a bitmap header of a width or a height of 0
// holds no pixel; a Canon CIFF file cut inside the header of its heap is cut short; 1 KB of
// junk that starts as a bitmap, named as a camera file, holds no camera file the reader
// knows, and no bitmap cut short either; a Canon CIFF file and a Sigma file cut before the
// directory at their end are damaged or of a kind not read, the kind their name's ending
// gives; 1 KB of the bytes 0, 1, 2, ... named as a camera
// file, which starts as no Targa writer's header would (a colour map of 7-bit entries), is
// no camera file through every load, and no Targa cut short.
TEST(HostileReaderWords, WhatTheBitmapAndCameraReadersFindIsSaidThroughBothComponents)
{
    TempDir work;
    auto le16 = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
    auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    // A 24-bit bitmap of W x H with 8 bytes of pixels.
    auto bmp = [&](uint32_t W, uint32_t H) {
        return "BM" + le32(62) + le32(0) + le32(54) + le32(40) + le32(W) + le32(H) + le16(1) + le16(24) + le32(0) +
               le32(8) + le32(2835) + le32(2835) + le32(0) + le32(0) + std::string(8, '\0');
    };
    std::string junk = "BM";
    for (uint32_t seed = 5; junk.size() < 1024;) {
        seed = seed * 1103515245u + 12345u;
        junk += char(seed >> 24 | 0x80);  // a header size far past any bitmap's
    }
    const std::string ciff = std::string("II\x1a\0\0\0HEAPCCDR", 14);
    auto half = [](const std::string& Fixture) {
        const std::string whole = kxtest::ReadFileBytes(kxrawtest::FixturePath(Fixture));
        return whole.substr(0, whole.size() / 2);
    };
    std::string ramp(1024, '\0');
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = char(i);
    struct TCase {
        const char* Name;
        std::string Bytes;
        const char* ByName;     // LoadFromFile of both components
        const char* ByContent;  // LoadFromFileAuto of both components
    };
    const TCase cases[] = {
        {"width0.bmp", bmp(0, 2), "its size, 0 x 2, holds no pixel", "its size, 0 x 2, holds no pixel"},
        {"height0.bmp", bmp(2, 0), "its size, 2 x 0, holds no pixel", "its size, 2 x 0, holds no pixel"},
        {"header.crw", ciff, "it is cut short", "it is cut short"},
        {"junk.raw", junk, "it is not a RAW file", "it is damaged or a kind of BMP file that is not read"},
        {"cut.crw", half("canon_powershot_600_ciff"), "it is damaged or a kind of CRW file that is not read",
         "it is damaged or a kind of CRW file that is not read"},
        {"cut.x3f", half("sigma_sd10_foveon_763x2304"), "it is damaged or a kind of X3F file that is not read",
         "it is damaged or a kind of X3F file that is not read"},
        {"ramp.raw", ramp, "it is not a RAW file", "it is not a RAW file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = work.file(c.Name);
        kxtest::WriteFileBytes(path, c.Bytes);
        const std::string subject = "Cannot read \"" + path + "\": ";
        for (const bool isAuto : {false, true}) {
            SCOPED_TRACE(isAuto ? "LoadFromFileAuto" : "LoadFromFile");
            const std::string said = subject + (isAuto ? c.ByContent : c.ByName);
            TKXBitmap held(3, 2, kx24RGB);
            TKestrixIO io;
            io.SetAttachedKXBitmap(&held);
            if (isAuto)
                io.LoadFromFileAuto(path);
            else
                io.LoadFromFile(path);
            EXPECT_TRUE(io.Aborting);
            EXPECT_EQ(io.GetLoadFailure(), said);
            EXPECT_EQ(held.GetWidth(), 3);
            // The many-image component reads a file of one image by its content.
            const TManyImageLoad many = LoadManyImages(path, isAuto);
            EXPECT_TRUE(many.Aborting);
            EXPECT_EQ(many.Why, subject + c.ByContent);
        }
    }
}
