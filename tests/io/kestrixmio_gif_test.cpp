// The many-image component's GIF load on animations as the usual tools make them: every
// frame comes in, however small its change on the screen.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "io/kestrixmio.h"
#include "test_support.h"
#include "view/kestrixmview.h"

// Animations of many frames whose frames after the first code only what changed, down to a
// pixel on a 1920 x 1080 screen (ffmpeg's still picture), are read whole: the data of such
// files justify the screens their frames compose. ffmpeg, gifsicle's smallest coding,
// Pillow's and ImageMagick's optimised frames; Pillow counts the frames.
TEST(KestrixMIOGifInterop, AnimationsOfTheUsualToolsLoadWhole)
{
    kxtest::TempDir dir;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "gif_loads.py") +
                                 " tools " + dir.path()),
              0);
    std::istringstream in(kxtest::ReadFileBytes(dir.file("manifest.txt")));
    std::string name;
    int frames = 0, files = 0;
    while (in >> name >> frames) {
        SCOPED_TRACE(name);
        ++files;
        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        mio->LoadFromFile(dir.file(name));
        EXPECT_FALSE(mio->Aborting) << mio->GetLoadFailure();
        EXPECT_EQ(view.GetImageCount(), frames);
    }
    EXPECT_EQ(files, 5);
}
