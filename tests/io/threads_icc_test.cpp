// Colour-managed loads on job threads: two components with their own views load JPEGs that
// carry an a98 profile at once; each image equals the same file loaded on the calling thread.
#include <gtest/gtest.h>

#include <string>

#include "codecs/convertcolor.h"
#include "jobs_support.h"
#include "test_support.h"

using kxtest::TempDir;

namespace {

std::string MakeJpeg(const TempDir& D, const std::string& Name, int W, int H)
{
    const std::string out = D.file(Name + ".jpg");
    const std::string py = std::string(kxtest::kPython) + " -c 'from PIL import Image; " +
                           "Image.effect_mandelbrot((" + std::to_string(W) + ", " + std::to_string(H) +
                           "), (-2, -1.2, 1, 1.2), 60).convert(\"RGB\").save(\"" + out +
                           "\", quality=90, icc_profile=open(\"/usr/share/color/icc/ghostscript/a98.icc\", \"rb\").read())'";
    EXPECT_EQ(kxtest::RunCommand(py), 0);
    return out;
}

}  // namespace

TEST(ICCJobs, TwoViewsConvertThroughTheirProfilesAtOnce)
{
    TempDir d;
    const std::string files[2] = {MakeJpeg(d, "a", 640, 480), MakeJpeg(d, "b", 500, 700)};
    const bool old = Kestrixio::kxgEnableCMS;
    Kestrixio::kxgEnableCMS = true;
    kxjobs::LoadTwoAtOnce(
        files, [](TKestrixIO* IO, const std::string& File, bool) { IO->LoadFromFileJpeg(File); },
        [](int, TKestrixIO* IO, TKXBitmap*) {
            EXPECT_TRUE(IO->GetParams()->GetInputICC()->GetHasConverted());
            EXPECT_LT(IO->GetParams()->JPEG_MARKERLIST.IndexOf(226), 0);
        });
    Kestrixio::kxgEnableCMS = old;
}
