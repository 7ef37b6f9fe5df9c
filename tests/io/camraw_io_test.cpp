// Camera files through the I/O component: loads by name and stream, parameter reads, the file
// type text, the full-size JPEG of a CIFF file, and one end of work per call.
#include <gtest/gtest.h>

#include "codecs/formats.h"
#include "codecs/ioparams.h"
#include "codecs/raw/camraw_support.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxrawtest;

namespace {

TEST(CamRawIO, ParamsFromFileShowsTheCamera)
{
    kxtest::TempDir Dir;
    const std::string Nef = Dir.file("d100.nef");
    kxtest::WriteFileBytes(Nef, kxtest::ReadFileBytes(FixturePath("nikon_d100_packed_34713_widens")));
    TKXBitmap Image(5, 5, kx24RGB);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&Image);
    int Finished = 0;
    io.OnFinishWork = [&](TObject*) { ++Finished; };
    io.ParamsFromFile(Nef);
    const TIOParamsVals* p = io.GetParams();
    EXPECT_EQ(p->FILETYPE, ioRAW);
    EXPECT_EQ(p->RAW_CAMERA, "NIKON D100 ");
    EXPECT_EQ(p->WIDTH, 3035);
    EXPECT_EQ(p->HEIGHT, 2022);
    EXPECT_NE(p->GetFileTypeStr().find("(NIKON D100 )"), std::string::npos) << p->GetFileTypeStr();
    EXPECT_EQ(Image.GetWidth(), 5);
    EXPECT_EQ(Finished, 1);
}

TEST(CamRawIO, LoadsEndOnceAndFlagWhatTheyCannotDecode)
{
    for (const char* Name : {"nikon_e950_by_size", "rule_nikon_D70", "no_rule_no_signature", "tiff_ifd_one_cycle"}) {
        SCOPED_TRACE(Name);
        TKXBitmap Image(4, 4, kx24RGB);
        TKestrixIO io;
        io.SetAttachedKXBitmap(&Image);
        int Finished = 0;
        io.OnFinishWork = [&](TObject*) { ++Finished; };
        io.LoadFromFileRAW(FixturePath(Name));
        EXPECT_EQ(Finished, 1);
        // A file no rule supports never decodes and leaves the image.
        if (std::string(Name) != "nikon_e950_by_size") {
            EXPECT_TRUE(io.Aborting);
            EXPECT_EQ(Image.GetWidth(), 4);
        }
        TFileStream s(FixturePath(Name), fmOpenRead);
        Finished = 0;
        io.LoadFromStreamRAW(&s);
        EXPECT_EQ(Finished, 1);
    }
}

TEST(CamRawIO, ThumbnailLoadByName)
{
    TKXBitmap Image;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&Image);
    io.GetParams()->SetRAW_GetExifThumbnail(true);
    io.LoadFromFileRAW(FixturePath("nikon_d70_thumbnail_ifd0_unsupported"));
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(Image.GetWidth(), 160);
    EXPECT_EQ(Image.GetHeight(), 120);
    EXPECT_EQ(io.GetParams()->FILETYPE, ioRAW);
}

TEST(CamRawIO, JpegOfACiffFile)
{
    TKXBitmap Image(3, 3, kx24RGB);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&Image);
    int Finished = 0;
    io.OnFinishWork = [&](TObject*) { ++Finished; };
    io.LoadJpegFromFileCRW(FixturePath("ciff_exif_MM"));
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(Image.GetWidth(), 640);
    EXPECT_EQ(Image.GetHeight(), 480);
    EXPECT_EQ(io.GetParams()->FILETYPE, ioRAW);
    EXPECT_EQ(Finished, 1);

    // Nothing to decode is a failed load; the image stays.
    io.LoadJpegFromFileCRW(FixturePath("ciff_exif_nojpeg_II"));
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(Image.GetWidth(), 640);
    EXPECT_EQ(Finished, 2);
    io.LoadJpegFromFileCRW("");
    EXPECT_EQ(Finished, 2);
}

}  // namespace
