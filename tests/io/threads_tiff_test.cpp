// TIFF loads on job threads: two components with their own views load an LZW and a G4
// file at once; each image equals the same file loaded on the calling thread.
#include <gtest/gtest.h>

#include <string>

#include "jobs_support.h"
#include "test_support.h"

using kxtest::TempDir;

namespace {

// A Pillow picture put through tiffcp with Compression (several strips).
std::string MakeTIFF(const TempDir& D, const std::string& Name, const std::string& Mode, const std::string& Compression)
{
    const std::string src = D.file(Name + "_src.tif"), out = D.file(Name + ".tif");
    const std::string py = std::string(kxtest::kPython) +
                           " -c 'from PIL import Image; Image.effect_mandelbrot((400, 300), (-2, -1.2, 1, 1.2), 60)"
                           ".convert(\"" + Mode + "\").save(\"" + src + "\")'";
    EXPECT_EQ(kxtest::RunCommand(py), 0);
    EXPECT_EQ(kxtest::RunCommand("tiffcp -r 16 -c " + Compression + " " + src + " " + out), 0);
    return out;
}

}  // namespace

TEST(TIFFJobs, TwoViewsLoadInParallelAsOnTheCallingThread)
{
    TempDir d;
    const std::string files[2] = {MakeTIFF(d, "lzw", "RGB", "lzw"), MakeTIFF(d, "g4", "1", "g4")};
    kxjobs::LoadTwoAtOnce(
        files, [](TKestrixIO* IO, const std::string& File, bool Async) {
            EXPECT_EQ(IO->LoadFromFileTIFF(File), Async ? -1 : 1);
        },
        [](int Index, TKestrixIO* IO, TKXBitmap* Image) {
            EXPECT_EQ(IO->GetParams()->FILETYPE, ioTIFF);
            EXPECT_EQ(IO->GetParams()->TIFF_COMPRESSION, Index == 0 ? ioTIFF_LZW : ioTIFF_G4FAX);
            EXPECT_EQ(Image->GetPixelFormat(), Index == 0 ? kx24RGB : kx1g);
        });
}
