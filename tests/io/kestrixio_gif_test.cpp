// The GIF members of the single-image component: composed frames in, one frame out.
#include <gtest/gtest.h>

#include <QWidget>

#include <string>

#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/fileformats.h"
#include "io/kestrixio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixview.h"

namespace {

using kxtest::TempDir;

// Three 40 x 30 frames made by Pillow: a red canvas, then a blue 10 x 10 patch at (5, 6)
// and a green one at (20, 12), each frame kept under the next.
std::string ThreeFrameGif(const TempDir& D)
{
    const std::string path = D.file("anim.gif");
    const std::string script =
        "from PIL import Image\n"
        "a = Image.new('RGB', (40, 30), (255, 0, 0))\n"
        "b = a.copy(); b.paste((0, 0, 255), (5, 6, 15, 16))\n"
        "c = b.copy(); c.paste((0, 255, 0), (20, 12, 30, 22))\n"
        "a.save('" + path + "', save_all=True, append_images=[b, c], duration=100, loop=0)\n";
    kxtest::WriteFileBytes(D.file("make.py"), script);
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + D.file("make.py")), 0);
    return path;
}

TRGB PixelAt(TKXBitmap* B, int X, int Y)
{
    const auto* row = static_cast<const uint8_t*>(B->GetScanLine(Y));
    TRGB c;
    c.b = row[X * 3];
    c.g = row[X * 3 + 1];
    c.r = row[X * 3 + 2];
    return c;
}

}  // namespace

TEST(KestrixIOGif, LoadsTheComposedFrameFromFileAndStream)
{
    TempDir d;
    const std::string gif = ThreeFrameGif(d);
    TKestrixView view;
    TKestrixIO* io = view.GetKestrixIO();
    int finished = 0;
    io->OnFinishWork = [&](TObject*) { ++finished; };

    io->GetParams()->GIF_IMAGEINDEX = 2;
    EXPECT_EQ(io->LoadFromFileGIF(gif), 3);
    EXPECT_FALSE(io->Aborting);
    EXPECT_EQ(finished, 1);
    TKXBitmap* b = view.GetKXBitmap();
    ASSERT_EQ(b->GetWidth(), 40);
    ASSERT_EQ(b->GetHeight(), 30);
    // Frame 2 as the animation shows it: both patches on the red canvas.
    const TRGB blue = PixelAt(b, 7, 8), green = PixelAt(b, 25, 15), red = PixelAt(b, 1, 1);
    EXPECT_EQ(blue.b, 255);
    EXPECT_EQ(green.g, 255);
    EXPECT_EQ(red.r, 255);
    EXPECT_EQ(io->GetParams()->FILETYPE, ioGIF);
    EXPECT_EQ(io->GetParams()->FILENAME, gif);
    EXPECT_EQ(io->GetParams()->GIF_IMAGEINDEX, 2);

    TFileStream s(gif, fmOpenRead);
    io->GetParams()->GIF_IMAGEINDEX = 0;
    EXPECT_EQ(io->LoadFromStreamGIF(&s), 3);
    EXPECT_EQ(PixelAt(view.GetKXBitmap(), 7, 8).r, 255);  // frame 0: no patch yet
    EXPECT_EQ(io->GetParams()->FILENAME, "");
}

TEST(KestrixIOGifInterop, SavedFrameReadsBackInPillowAndOurs)
{
    TempDir d;
    TKestrixView view;
    TKXBitmap* b = view.GetKXBitmap();
    b->Allocate(16, 8, kx24RGB);
    for (int y = 0; y < 8; ++y) {
        auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
        for (int x = 0; x < 16; ++x) {
            row[x * 3] = static_cast<uint8_t>(x * 16);  // blue
            row[x * 3 + 1] = static_cast<uint8_t>(y * 32);
            row[x * 3 + 2] = 200;
        }
    }
    TKestrixIO* io = view.GetKestrixIO();
    const std::string out = d.file("one.gif");
    io->SaveToFileGIF(out);
    ASSERT_FALSE(io->Aborting);
    std::string info;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image; im = Image.open('" + out +
                                     "').convert('RGB'); print(im.size, im.getpixel((15, 7)))\"",
                                 &info),
              0);
    EXPECT_EQ(info, "(16, 8) (200, 224, 240)\n");

    TKestrixView back;
    EXPECT_EQ(back.GetKestrixIO()->LoadFromFileGIF(out), 1);
    const TRGB p = PixelAt(back.GetKXBitmap(), 15, 7);
    EXPECT_EQ(p.r, 200);
    EXPECT_EQ(p.g, 224);
    EXPECT_EQ(p.b, 240);

    // A failed save leaves an existing file as it was.
    const std::string before = kxtest::ReadFileBytes(out);
    view.GetKXBitmap()->Allocate(0, 0, kx24RGB);
    io->SaveToFileGIF(out);
    EXPECT_TRUE(io->Aborting);
    EXPECT_EQ(kxtest::ReadFileBytes(out), before);
}

// Parameter reads of a GIF: the frame count and the wanted frame's fields, by name and by
// content; the image keeps its pixels, and a name that disagrees with the content reads
// nothing.
TEST(KestrixIOGif, ParamsReadsGiveTheFrameCountAndSize)
{
    TempDir d;
    const std::string gif = ThreeFrameGif(d);
    TKestrixIO io;
    io.GetKXBitmap()->Allocate(3, 2, kx24RGB);
    io.ParamsFromFile(gif);
    TIOParamsVals* p = io.GetParams();
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(p->FILETYPE, ioGIF);
    EXPECT_EQ(p->GIF_IMAGECOUNT, 3);
    EXPECT_EQ(p->WIDTH, 40);
    EXPECT_EQ(p->HEIGHT, 30);
    EXPECT_EQ(p->GIF_WINWIDTH, 40);
    EXPECT_EQ(p->FILENAME, gif);
    EXPECT_EQ(io.GetKXBitmap()->GetWidth(), 3);

    TFileStream s(gif, fmOpenRead);
    p->SetImageIndex(2);
    io.ParamsFromStream(&s);
    EXPECT_EQ(p->FILETYPE, ioGIF);
    EXPECT_EQ(p->GIF_IMAGECOUNT, 3);
    EXPECT_EQ(p->WIDTH, 10);  // Pillow stores only the green patch
    EXPECT_EQ(p->GIF_XPOS, 20);
    EXPECT_EQ(io.GetKXBitmap()->GetWidth(), 3);

    const std::string png = d.file("anim.png");
    kxtest::WriteFileBytes(png, kxtest::ReadFileBytes(gif));
    io.ParamsFromFile(png);
    EXPECT_EQ(p->FILETYPE, 0);
}
