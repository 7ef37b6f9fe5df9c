// Metafile import and merge: the size rule, header sizes against Pillow, shapes against
// wmf2gd, an ellipse with alpha, merging into a rectangle, and the name and id paths.
#include <gtest/gtest.h>

#include <string>

#include "codecs/formats.h"
#include "codecs/ioparams.h"
#include "codecs/metafile/metafile.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "metafile_support.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace {

struct Imported {
    TKXBitmap Image{7, 5, kx24RGB};
    TKestrixIO IO;
    int Finished = 0;
    Imported()
    {
        IO.SetKXBitmap(&Image);
        IO.OnFinishWork = [this](TObject*) { ++Finished; };
    }
};

TEST(MetafileImport, SizeRuleTable)
{
    kxtest::TempDir dir;
    kxmeta::MakeFixtures(dir);
    struct Case {
        const char* File;
        int W, H;
        int OutW, OutH;  // 7 x 5: nothing happened
    };
    const Case cases[] = {
        {"size400.wmf", -1, -1, 400, 300}, {"size400.wmf", 200, -1, 200, 150}, {"size400.wmf", -1, 150, 200, 150},
        {"size400.wmf", 0, 100, 7, 5},     {"size400.wmf", 33, 44, 33, 44},    {"big.emf", -1, -1, 16000, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.File) + " " + std::to_string(c.W) + " " + std::to_string(c.H));
        Imported t;
        t.IO.ImportMetafile(dir.file(c.File), c.W, c.H, false);
        EXPECT_FALSE(t.IO.Aborting);
        EXPECT_EQ(t.Finished, 1);
        EXPECT_EQ(t.Image.GetWidth(), c.OutW);
        EXPECT_EQ(t.Image.GetHeight(), c.OutH);
        if (c.OutW != 7) {
            EXPECT_EQ(t.Image.GetPixelFormat(), kx24RGB);
            EXPECT_EQ(t.IO.GetParams()->FILETYPE, std::string(c.File).find(".emf") != std::string::npos ? 10 : 9);
            EXPECT_EQ(t.IO.GetParams()->WIDTH, c.OutW);
        }
    }
}

TEST(MetafileImportInterop, HeaderSizesAndShapesMatchPillowAndWmf2gd)
{
    kxtest::TempDir dir;
    kxmeta::MakeFixtures(dir);
    // Pillow's size at its own resolution, rescaled to the screen's
    for (const char* f : {"shapes.wmf", "size400.wmf", "ellipse.emf"}) {
        SCOPED_TRACE(f);
        std::string out;
        ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image\nim = Image.open('" +
                                         dir.file(f) + "')\nd = im.info['dpi']\nd = d if isinstance(d, tuple) else (d, d)\n"
                                         "print(im.size[0] * " + std::to_string(gSystemDPIX) + " / d[0], im.size[1] * " +
                                         std::to_string(gSystemDPIY) + " / d[1])\"",
                                     &out),
                  0);
        double pw = 0, ph = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%lf %lf", &pw, &ph), 2);
        TMetafile m;
        m.LoadFromFile(dir.file(f));
        EXPECT_NEAR(m.GetWidth(), pw, 1.0);
        EXPECT_NEAR(m.GetHeight(), ph, 1.0);
    }
    // the shapes at wmf2gd's size; pixels within 1 of an edge of its picture are not compared
    ASSERT_EQ(kxtest::RunCommand("cd '" + dir.path() + "' && wmf2gd --maxpect --maxwidth=200 --maxheight=150 -o ref.png shapes.wmf > /dev/null"), 0);
    std::string size;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image; print(*Image.open('" +
                                     dir.file("ref.png") + "').size)\"", &size), 0);
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%d %d", &w, &h), 2);
    Imported t;
    t.IO.ImportMetafile(dir.file("shapes.wmf"), w, h, false);
    ASSERT_FALSE(t.IO.Aborting);
    t.IO.SaveToFile(dir.file("ours.png"));
    const std::string compare = std::string(kxtest::kPython) + " -c \"\n"
        "from PIL import Image\n"
        "import numpy as np\n"
        "a = np.asarray(Image.open('" + dir.file("ours.png") + "').convert('RGB')).astype(int)\n"
        "b = np.asarray(Image.open('" + dir.file("ref.png") + "').convert('RGB')).astype(int)\n"
        "assert a.shape == b.shape, (a.shape, b.shape)\n"
        "edge = np.zeros(b.shape[:2], bool)\n"
        "edge[:-1, :] |= (b[:-1] != b[1:]).any(2); edge[1:, :] |= (b[1:] != b[:-1]).any(2)\n"
        "edge[:, :-1] |= (b[:, :-1] != b[:, 1:]).any(2); edge[:, 1:] |= (b[:, 1:] != b[:, :-1]).any(2)\n"
        "near = edge.copy()\n"
        "near[1:] |= edge[:-1]; near[:-1] |= edge[1:]; near[:, 1:] |= edge[:, :-1]; near[:, :-1] |= edge[:, 1:]\n"
        "near[0, :] = near[-1, :] = True; near[:, 0] = near[:, -1] = True\n"
        "bad = ((a != b).any(2) & ~near).sum()\n"
        "assert bad == 0, bad\n\"";
    EXPECT_EQ(kxtest::RunCommand(compare), 0);
}

TEST(MetafileImport, EllipseWithAlphaAndTheKeyColour)
{
    kxtest::TempDir dir;
    kxmeta::MakeFixtures(dir);
    Imported t;
    t.IO.ImportMetafile(dir.file("ellipse.emf"), 100, 80, true);
    ASSERT_FALSE(t.IO.Aborting);
    ASSERT_EQ(t.Image.GetWidth(), 100);
    ASSERT_TRUE(t.Image.GetHasAlphaChannel());
    int wrong = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            const double dx = (x + 0.5 - 50) / 40, dy = (y + 0.5 - 40) / 30;
            const double r = dx * dx + dy * dy;
            // one pixel of slack at the border: about 1/40 of the radius
            if (std::abs(r - 1) < 0.06 || (x < 6 && y < 6))
                continue;
            const bool inside = r < 1;
            const TRGB c = t.Image.GetPixels_kx24RGB(x, y);
            wrong += t.Image.GetAlpha(x, y) != (inside ? 255 : 0);
            wrong += inside && !(c.r == 255 && c.g == 0 && c.b == 0);
        }
    EXPECT_EQ(wrong, 0);
    // the (3, 2, 1) square drawn over (0, 0)-(5, 5) is transparent like the background
    EXPECT_EQ(t.Image.GetAlpha(2, 2), 0);
    EXPECT_EQ(t.IO.GetParams()->FILETYPE, 10);
}

TEST(MetafileImport, MergeChangesOnlyItsRectangle)
{
    kxtest::TempDir dir;
    kxmeta::MakeFixtures(dir);
    TKXBitmap image(150, 120, kx24RGB);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 150; ++x)
            image.SetPixels_kx24RGB(x, y, TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 77});
    TKestrixIO io;
    io.SetKXBitmap(&image);
    io.MergeMetafile(dir.file("ellipse.emf"), 10, 10, 100, 100);
    ASSERT_FALSE(io.Aborting);
    int outside = 0, red = 0, through = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 150; ++x) {
            const TRGB c = image.GetPixels_kx24RGB(x, y);
            const bool orig = c.b == x && c.g == y && c.r == 77;
            if (x < 10 || y < 10 || x >= 110 || y >= 110)
                outside += !orig;
            else if (c.r == 255 && c.g == 0 && c.b == 0)
                ++red;
            else
                through += orig;
        }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(red, 3000);      // the ellipse
    EXPECT_GT(through, 2000);  // the image around it
}

TEST(MetafileImport, EmfLoadsByNameIdAndInTheMultiImageComponent)
{
    kxtest::TempDir dir;
    kxmeta::MakeFixtures(dir);
    EXPECT_TRUE(Kestrixio::IsKnownFormat("a.emf"));
    EXPECT_TRUE(Kestrixio::IsKnownFormat("a.WMF"));
    for (int byId = 0; byId < 2; ++byId) {
        Imported t;
        if (byId)
            t.IO.LoadFromFileFormat(dir.file("ellipse.emf"), 10);
        else
            t.IO.LoadFromFile(dir.file("ellipse.emf"));
        EXPECT_FALSE(t.IO.Aborting);
        EXPECT_EQ(t.IO.GetParams()->FILETYPE, 10);
        EXPECT_TRUE(t.Image.GetHasAlphaChannel());
        EXPECT_EQ(t.Image.GetWidth(), 3125 * gSystemDPIX / 2540);
    }
    TKestrixMView view;
    view.GetKestrixMIO()->LoadFromFile(dir.file("ellipse.emf"));
    EXPECT_FALSE(view.GetKestrixMIO()->Aborting);
    EXPECT_EQ(view.GetImageCount(), 1);
    // EMF+ records only: nothing drawn, nothing changed
    Imported plus;
    plus.IO.GetParams()->JPEG_QUALITY = 12;
    plus.IO.ImportMetafile(dir.file("plus.emf"), -1, -1, true);
    EXPECT_TRUE(plus.IO.Aborting);
    EXPECT_EQ(plus.Finished, 1);
    EXPECT_EQ(plus.Image.GetWidth(), 7);
    EXPECT_EQ(plus.IO.GetParams()->JPEG_QUALITY, 12);
}

}  // namespace
