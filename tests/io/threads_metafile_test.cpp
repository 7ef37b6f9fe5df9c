// A metafile import as a background job equals the same import on the calling thread.
#include <gtest/gtest.h>

#include <string>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "jobs_support.h"
#include "metafile_support.h"
#include "test_support.h"

namespace {

TEST(MetafileJobs, TwoViewsImportAtOnce)
{
    kxtest::TempDir dir;
    kxmeta::MakeFixtures(dir);
    const std::string files[2] = {dir.file("ellipse.emf"), dir.file("shapes.wmf")};
    // the drawing lies on the background colour: the same one for the view and the plain load
    auto load = [](TKestrixIO* IO, const std::string& File, bool) {
        IO->SetViewBackground(true);
        IO->SetReBackground(0x00FFFFFF);
        IO->LoadFromFile(File);
    };
    kxjobs::LoadTwoAtOnce(files, load,
                          [](int Index, TKestrixIO* IO, TKXBitmap* Image) {
                              EXPECT_EQ(IO->GetParams()->FILETYPE, Index == 0 ? 10 : 9);
                              EXPECT_TRUE(Image->GetHasAlphaChannel());
                          });
}

}  // namespace
