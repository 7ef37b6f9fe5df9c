// Metafile import and merge: the size rule, header sizes against Pillow, shapes against
// wmf2gd, an ellipse with alpha, merging into a rectangle, and the name and id paths.
#include <gtest/gtest.h>

#include <QPointF>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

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

// Ours equals the reference picture except within 1 pixel of an edge of the reference
// (a change of colour there) or of the picture's border.
bool SameAwayFromEdges(const std::string& Ours, const std::string& Reference)
{
    const std::string compare = std::string(kxtest::kPython) + " -c \"\n"
        "from PIL import Image\n"
        "import numpy as np\n"
        "a = np.asarray(Image.open('" + Ours + "').convert('RGB')).astype(int)\n"
        "b = np.asarray(Image.open('" + Reference + "').convert('RGB')).astype(int)\n"
        "assert a.shape == b.shape, (a.shape, b.shape)\n"
        "edge = np.zeros(b.shape[:2], bool)\n"
        "edge[:-1, :] |= (b[:-1] != b[1:]).any(2); edge[1:, :] |= (b[1:] != b[:-1]).any(2)\n"
        "edge[:, :-1] |= (b[:, :-1] != b[:, 1:]).any(2); edge[:, 1:] |= (b[:, 1:] != b[:, :-1]).any(2)\n"
        "near = edge.copy()\n"
        "near[1:] |= edge[:-1]; near[:-1] |= edge[1:]; near[:, 1:] |= edge[:, :-1]; near[:, :-1] |= edge[:, 1:]\n"
        "near[0, :] = near[-1, :] = True; near[:, 0] = near[:, -1] = True\n"
        "bad = ((a != b).any(2) & ~near).sum()\n"
        "assert bad == 0, bad\n\"";
    return kxtest::RunCommand(compare) == 0;
}

// wmf2gd's rendering of File (in Dir) at its own size within W x H; false when it failed.
bool Wmf2gd(const kxtest::TempDir& Dir, const std::string& File, int W, int H, int& OutW, int& OutH)
{
    if (kxtest::RunCommand("cd '" + Dir.path() + "' && wmf2gd --maxpect --maxwidth=" + std::to_string(W) +
                           " --maxheight=" + std::to_string(H) + " -o ref.png " + File + " > /dev/null") != 0)
        return false;
    std::string size;
    if (kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image; print(*Image.open('" +
                               Dir.file("ref.png") + "').size)\"", &size) != 0)
        return false;
    return std::sscanf(size.c_str(), "%d %d", &OutW, &OutH) == 2;
}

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
    int w = 0, h = 0;
    ASSERT_TRUE(Wmf2gd(dir, "shapes.wmf", 200, 150, w, h));
    Imported t;
    t.IO.ImportMetafile(dir.file("shapes.wmf"), w, h, false);
    ASSERT_FALSE(t.IO.Aborting);
    t.IO.SaveToFile(dir.file("ours.png"));
    EXPECT_TRUE(SameAwayFromEdges(dir.file("ours.png"), dir.file("ref.png")));
}

// A pie of a circle, a clip rectangle and its restore, against wmf2gd. (wmf2gd is no
// reference for the other ellipses: it ends their arcs at the ellipse's own angle of the
// radial, not where the radial crosses it, and fills a chord as a triangle.)
TEST(MetafileImportInterop, ArcsAndClippingMatchWmf2gd)
{
    kxtest::TempDir dir;
    kxmeta::MakeFixtures(dir);
    int w = 0, h = 0;
    ASSERT_TRUE(Wmf2gd(dir, "curves.wmf", 200, 150, w, h));
    Imported t;
    t.IO.ImportMetafile(dir.file("curves.wmf"), w, h, false);
    ASSERT_FALSE(t.IO.Aborting);
    t.IO.SaveToFile(dir.file("ours.png"));
    EXPECT_TRUE(SameAwayFromEdges(dir.file("ours.png"), dir.file("ref.png")));
    // the clipped rectangle stayed inside (20, 90)-(100, 140)
    EXPECT_EQ(t.Image.GetPixels_kx24RGB(60, 115).g, 160);
    EXPECT_EQ(t.Image.GetPixels_kx24RGB(150, 115).g, 255);
    EXPECT_EQ(t.Image.GetPixels_kx24RGB(60, 60).g, 255);
}

// The chord of a tall ellipse runs between the points where the radials cross it.
TEST(MetafileImport, ChordEndsWhereTheRadialsCrossTheEllipse)
{
    kxtest::TempDir dir;
    kxmeta::MakeFixtures(dir);
    Imported t;
    t.IO.ImportMetafile(dir.file("chord.wmf"), 200, 150, false);
    ASSERT_FALSE(t.IO.Aborting);
    // ellipse centre (155, 80), radii 35 and 60; the radial through (190, 80) meets it at
    // (190, 80), the one through (120, 20) at (155 - 35 / sqrt 2, 80 - 60 / sqrt 2)
    const double cx = 155, cy = 80, rx = 35, ry = 60;
    const QPointF a(190, 80), b(cx - rx / std::sqrt(2.0), cy - ry / std::sqrt(2.0));
    auto side = [&](double X, double Y) { return (b.x() - a.x()) * (Y - a.y()) - (b.y() - a.y()) * (X - a.x()); };
    const double arcSide = side(168, 25);  // a point of the arc between them
    int wrong = 0, blue = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double r = std::hypot((px - cx) / rx, (py - cy) / ry);
            const double lineDistance = std::fabs(side(px, py)) / std::hypot(b.x() - a.x(), b.y() - a.y());
            if (std::fabs(r - 1) < 0.05 || lineDistance < 1.5)
                continue;
            const bool inside = r < 1 && (side(px, py) > 0) == (arcSide > 0);
            const TRGB c = t.Image.GetPixels_kx24RGB(x, y);
            const bool isBlue = c.r == 30 && c.g == 30 && c.b == 220;
            wrong += inside != isBlue;
            blue += isBlue;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(blue, 800);
}

// The point of the cubic P0 P1 P2 P3 at T.
QPointF CubicAt(const QPointF (&P)[4], double T)
{
    const double u = 1 - T;
    return P[0] * (u * u * u) + P[1] * (3 * u * u * T) + P[2] * (3 * u * T * T) + P[3] * (T * T * T);
}

// Inside the closed cubic (P0 P1 P2 P3 and the line back), by a fine flattening.
bool InsideCubic(double X, double Y, const QPointF (&P)[4], double& Distance)
{
    std::vector<QPointF> poly;
    for (int i = 0; i <= 400; ++i)
        poly.push_back(CubicAt(P, i / 400.0));
    bool inside = false;
    Distance = 1e9;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const QPointF a = poly[i], b = poly[j];
        if ((a.y() > Y) != (b.y() > Y) && X < (b.x() - a.x()) * (Y - a.y()) / (b.y() - a.y()) + a.x())
            inside = !inside;
        const QPointF ab = b - a;
        const double len2 = QPointF::dotProduct(ab, ab);
        const double k = len2 > 0 ? std::clamp(QPointF::dotProduct(QPointF(X, Y) - a, ab) / len2, 0.0, 1.0) : 0;
        const QPointF d = a + ab * k - QPointF(X, Y);
        Distance = std::min(Distance, std::hypot(d.x(), d.y()));
    }
    return inside;
}

// A filled Bezier path, a clip rectangle and its restore, a Bezier line and a text of an
// EMF, against the curves computed here.
TEST(MetafileImport, EmfBezierPathClipAndText)
{
    kxtest::TempDir dir;
    kxmeta::MakeFixtures(dir);
    Imported t;
    t.IO.ImportMetafile(dir.file("paths.emf"), 100, 80, false);
    ASSERT_FALSE(t.IO.Aborting);
    ASSERT_EQ(t.Image.GetWidth(), 100);
    const QPointF fill[4] = {{20, 60}, {20, 10}, {80, 10}, {80, 60}};
    const QPointF line[4] = {{55, 75}, {65, 62}, {85, 62}, {95, 75}};
    int wrongFill = 0, wrongClip = 0, lineMissed = 0, textInk = 0, textOutside = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            const TRGB c = t.Image.GetPixels_kx24RGB(x, y);
            double d = 0;
            const bool inFill = InsideCubic(x + 0.5, y + 0.5, fill, d);
            const bool red = c.r == 255 && c.g == 0 && c.b == 0;
            if (d > 1.5 && y < 62)
                wrongFill += inFill != red;
            // the rectangle of a null pen ends a pixel short (row 79), as the platform's does
            const bool blue = c.r == 0 && c.g == 0 && c.b == 255;
            if (y < 62 || x < 51)
                wrongClip += blue != (y >= 65 && y < 79 && x < 50);
            const bool green = c.g >= 100 && c.r < 100 && c.b < 100;
            if (green)
                (x >= 58 && y < 20 ? textInk : textOutside)++;
        }
    // every point of the Bezier line has a black pixel within 1.5 pixels
    for (int i = 0; i <= 40; ++i) {
        const QPointF p = CubicAt(line, i / 40.0);
        bool found = false;
        for (int y = int(p.y()) - 2; y <= int(p.y()) + 2 && !found; ++y)
            for (int x = int(p.x()) - 2; x <= int(p.x()) + 2 && !found; ++x)
                found = x >= 0 && y >= 0 && x < 100 && y < 80 && std::hypot(x + 0.5 - p.x(), y + 0.5 - p.y()) <= 1.5 &&
                        t.Image.GetPixels_kx24RGB(x, y).r < 60;
        lineMissed += !found;
    }
    EXPECT_EQ(wrongFill, 0);
    EXPECT_EQ(wrongClip, 0);
    EXPECT_EQ(lineMissed, 0);
    EXPECT_GT(textInk, 15) << "the text is drawn at its place";
    EXPECT_EQ(textOutside, 0);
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
