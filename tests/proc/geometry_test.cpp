// Mirroring, rotation and the canvas operations of the processing component: exact turns
// and flips against numpy, crops, tiles and the radial stretch against numpy and Pillow,
// the three-shear sizes, the rotation mode, the interpolating rotation and its edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/rotate_reference.h"
#include "core/bitmap.h"
#include "kestrixproc_support.h"
#include "proc/geometry.h"
#include "proc/kestrixproc.h"
#include "test_support.h"

using namespace Kestrixproc;
using kxproctest::Img;

namespace {

int RawBytes(TKXPixelFormat pf)
{
    return pf == kx1g ? 1 : Kxcoreutils::pixels::BytesPerPixel(pf);
}

// The pixels as the check script reads them: a byte 0 or 255 per 1-bit pixel.
std::string Raw(TKXBitmap* b)
{
    std::string s;
    const int w = b->GetWidth(), bpp = RawBytes(b->GetPixelFormat());
    for (int y = 0; y < b->GetHeight(); ++y) {
        const uint8_t* row = b->GetScanLine(y);
        if (b->GetPixelFormat() == kx1g)
            for (int x = 0; x < w; ++x)
                s.push_back(_GetPixelbw(row, x) ? char(255) : char(0));
        else
            s.append(reinterpret_cast<const char*>(row), size_t(w) * bpp);
    }
    return s;
}

// Cases for geometry_check.py, written to a folder and checked at the end.
class Checker {
public:
    void Add(const std::string& Op, TKXBitmap* Before, TKXBitmap* After, const std::string& Params = "")
    {
        const int k = FCount++;
        kxtest::WriteFileBytes(FDir.file("in_" + std::to_string(k) + ".raw"), Raw(Before));
        kxtest::WriteFileBytes(FDir.file("out_" + std::to_string(k) + ".raw"), Raw(After));
        FCases << k << ' ' << Op << ' ' << Before->GetWidth() << ' ' << Before->GetHeight() << ' '
               << RawBytes(Before->GetPixelFormat()) << ' ' << After->GetWidth() << ' ' << After->GetHeight() << ' '
               << Params << '\n';
    }
    // Runs the script; Output receives what it printed.
    void Check(std::string* Output = nullptr)
    {
        kxtest::WriteFileBytes(FDir.file("cases.txt"), FCases.str());
        std::string text;
        const std::string script = kxtest::BesideSource(__FILE__, "geometry_check.py");
        const int rc = kxtest::RunCommand(std::string(kxtest::kPython) + " " + script + " " + FDir.path() + " 2>&1", &text);
        EXPECT_EQ(rc, 0) << text;
        EXPECT_NE(text.find("checked " + std::to_string(FCount) + " cases"), std::string::npos) << text;
        if (Output)
            *Output = text;
    }

private:
    kxtest::TempDir FDir;
    std::ostringstream FCases;
    int FCount = 0;
};

// A processor working on a copy of Source.
struct Worked {
    Img Image;
    TKestrixProc Proc;
    explicit Worked(TKXBitmap* Source) : Image(kxproctest::Copy(Source)) { Proc.SetAttachedKXBitmap(Image.get()); }
};

// Gentle gradients with a soft blob: what bilinear interpolation reproduces well.
Img Smooth(int W, int H)
{
    Img b = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double d = std::hypot(x - W * 0.4, y - H * 0.6);
            const auto blob = static_cast<uint8_t>(120 * std::exp(-d * d / 200));
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t(40 + x * 2), uint8_t(30 + y * 3), uint8_t(blob + 60)});
        }
    return b;
}

}  // namespace

TEST(GeometryInterop, QuarterTurnsAndFlipsEqualNumPy)
{
    Checker check;
    struct Shape {
        TKXPixelFormat Format;
        int W, H;
    } const shapes[] = {{kx24RGB, 37, 23}, {kx8g, 37, 23}, {kx48RGB, 37, 23}, {kx1g, 13, 9}};
    for (const Shape& s : shapes) {
        Img src = kxproctest::Make(s.W, s.H, s.Format, 5);
        for (double angle : {90.0, -90.0, 180.0, 270.0, 360.0}) {
            const int k = (static_cast<int>(angle) / 90 % 4 + 4) % 4;
            for (int aa = 0; aa < 4; ++aa) {  // every Antialias and mode says the same
                Worked w(src.get());
                w.Proc.Rotate(angle, aa > 0, TKXAntialiasMode(aa > 0 ? aa - 1 : 0), clWhite);
                EXPECT_EQ(w.Image->GetPixelFormat(), s.Format);
                check.Add("rot", src.get(), w.Image.get(), std::to_string(k));
            }
        }
        for (TFlipDir d : {fdHorizontal, fdVertical}) {
            Worked w(src.get());
            w.Proc.Flip(d);
            check.Add(d == fdHorizontal ? "fliplr" : "flipud", src.get(), w.Image.get());
        }
    }
    check.Check();
}

TEST(GeometryInterop, CanvasOperationsEqualPillowAndNumPy)
{
    Checker check;
    Img src = kxproctest::Make(40, 30, kx24RGB, 9);
    {
        Worked w(src.get());
        w.Proc.Crop(10, 10, 19, 19);
        EXPECT_EQ(w.Image->GetWidth(), 10);
        check.Add("crop", src.get(), w.Image.get(), "10 10 19 19");
    }
    {
        Worked w(src.get());
        w.Proc.MakeTile(3, 2);
        check.Add("tile", src.get(), w.Image.get(), "3 2");
    }
    {
        Worked w(src.get());
        w.Proc.SetReBackground(RGB2TColor(10, 20, 30));
        w.Proc.ImageResize(50, 30, kxhCenter, kxvTop);
        check.Add("resize", src.get(), w.Image.get(), "5 0 50 30 10 20 30");
    }
    {
        Worked w(src.get());
        w.Proc.RadialStretch(0, 0, 0, 0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5);
        check.Add("radial", src.get(), w.Image.get());
    }
    // Sparse dark pixels on white, cropped to their bounding box.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        Img sparse = kxproctest::Solid(31, 27, 255);
        const int n = 1 + int(seed % 5);
        for (int i = 0; i < n; ++i) {
            const uint8_t v = kxproctest::Noise(seed * 31 + i);
            sparse->SetPixels_kx24RGB(kxproctest::Noise(seed * 7 + i) % 31, kxproctest::Noise(seed * 13 + i) % 27,
                                      TRGB{v, uint8_t(v / 2), 0});
        }
        Worked w(sparse.get());
        w.Proc.AutoCrop(0, TRGB{255, 255, 255});
        check.Add("autocrop", sparse.get(), w.Image.get());
    }
    check.Check();
}

TEST(GeometryInterop, BilinearRotationAgreesWithPillow)
{
    // A smooth image: gentle gradients with a soft blob.
    Img src = Smooth(64, 48);
    Worked w(src.get());
    w.Proc.Rotate(30, true, kxrBilinear, clBlack);
    EXPECT_EQ(w.Image->GetWidth(), 80);
    EXPECT_EQ(w.Image->GetHeight(), 74);
    Checker check;
    check.Add("bilinear", src.get(), w.Image.get(), "30");
    check.Check();
}

TEST(Geometry, ThreeShearSizesCornersAndModes)
{
    Img src = kxproctest::Make(100, 100, kx24RGB, 3);
    const TRGB c{10, 200, 30};
    const TColor color = TRGB2TColor(c);
    {
        Worked w(src.get());
        w.Proc.Rotate(45, true, kxrFast, color);
        ASSERT_EQ(w.Image->GetWidth(), 143);
        ASSERT_EQ(w.Image->GetHeight(), 141);
        for (auto [x, y] : {std::pair{0, 0}, {142, 0}, {0, 140}, {142, 140}})
            EXPECT_TRUE(EqualRGB(w.Image->GetPixels_kx24RGB(x, y), c)) << x << "," << y;
    }
    {
        Worked w(src.get());
        w.Proc.SetRotMode(1);
        EXPECT_EQ(KXGetRotMode(), 1);
        w.Proc.Rotate(30, false, kxrFast, color);
        EXPECT_EQ(w.Image->GetHeight(), 100);
        EXPECT_GT(w.Image->GetWidth(), 100);
        w.Proc.SetRotMode(7);  // not a mode: kept
        EXPECT_EQ(KXGetRotMode(), 1);
        w.Proc.SetRotMode(2);
        Img again = kxproctest::Copy(src.get());
        _RotateEx(again.get(), 30, true, c, {}, nullptr);
        EXPECT_EQ(again->GetWidth(), 100);
        TKestrixProc another;  // a new processor: plain rotation again
        EXPECT_EQ(KXGetRotMode(), 0);
    }
    // Negative angles and the smoothing both keep the size of the positive ones.
    for (bool aa : {false, true}) {
        Img a = kxproctest::Copy(src.get()), b = kxproctest::Copy(src.get());
        _RotateEx(a.get(), 45, aa, c, {}, nullptr);
        _RotateEx(b.get(), -45, aa, c, {}, nullptr);
        EXPECT_EQ(a->GetWidth(), b->GetWidth());
        EXPECT_EQ(a->GetHeight(), b->GetHeight());
    }
}

// The smoothed three-shear rotation equals the plain per-pixel transcription kept beside
// the benchmark, for both directions, steep and shallow angles, a quarter turn first, and
// on grey images (an 8-bit image turns as each channel of its 24-bit twin).
TEST(Geometry, SmoothShearEqualsThePlainTranscription)
{
    const TRGB bg{200, 17, 90};
    for (double angle : {30.0, -30.0, 44.9, -7.25, 0.5, 120.0}) {
        SCOPED_TRACE(angle);
        Img src = kxproctest::Make(37, 23, kx24RGB, 11);
        Img ours = kxproctest::Copy(src.get());
        _RotateEx(ours.get(), angle, true, bg, {}, nullptr);
        Img base = angle > 45 ? kxrotateref::Rot90(src.get()) : kxproctest::Copy(src.get());
        const auto plain = kxrotateref::ShearRotate(base.get(), angle > 45 ? angle - 90 : angle, bg);
        ASSERT_EQ(ours->GetWidth(), plain->GetWidth());
        ASSERT_EQ(ours->GetHeight(), plain->GetHeight());
        for (int y = 0; y < ours->GetHeight(); ++y)
            ASSERT_EQ(std::memcmp(ours->GetScanLine(y), plain->GetScanLine(y), size_t(ours->GetWidth()) * 3), 0) << y;

        Img grey = kxproctest::Make(37, 23, kx8g, 12), twin = std::make_unique<TKXBitmap>(37, 23, kx24RGB);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                const uint8_t v = grey->GetPixels_kx8(x, y);
                twin->SetPixels_kx24RGB(x, y, TRGB{v, v, v});
            }
        _RotateEx8(grey.get(), angle, true, 77, {}, nullptr);
        _RotateEx(twin.get(), angle, true, TRGB{77, 77, 77}, {}, nullptr);
        ASSERT_EQ(grey->GetWidth(), twin->GetWidth());
        ASSERT_EQ(grey->GetHeight(), twin->GetHeight());
        for (int y = 0; y < grey->GetHeight(); ++y)
            for (int x = 0; x < grey->GetWidth(); ++x)
                ASSERT_EQ(grey->GetPixels_kx8(x, y), twin->GetPixels_kx24RGB(x, y).g) << x << "," << y;
    }
}

// Rotation keeps every format; 8-bit palettes keep their palette and use the entry nearest
// the background around the turned image.
TEST(Geometry, RotationKeepsTheFormat)
{
    for (TKXPixelFormat pf : {kx8g, kx8p, kx16g, kx32f, kxCMYK, kx48RGB, kxCIELab, kx24RGB}) {
        Img src = kxproctest::Make(21, 17, pf, 4);
        if (pf == kx8p) {
            src->SetPalette(200, TRGB{255, 255, 255});
            src->SetPalette(201, TRGB{250, 250, 250});
        }
        Worked w(src.get());
        w.Proc.Rotate(30, true, kxrBilinear, clWhite);
        EXPECT_EQ(w.Image->GetPixelFormat(), pf) << pf;
        EXPECT_GT(w.Image->GetWidth(), 21) << pf;
        if (pf == kx8p) {
            EXPECT_EQ(w.Image->GetPixels_kx8(0, 0), 200);
            EXPECT_TRUE(EqualRGB(w.Image->GetPalette(5), src->GetPalette(5)));
        }
        if (pf == kx48RGB) {
            const TRGB48 corner = w.Image->GetPixels_kx48RGB(0, 0);
            EXPECT_EQ(corner.r, 65535);
        }
    }
}

TEST(Geometry, AnglesThatDoNothingAndSnapshots)
{
    Img src = kxproctest::Make(20, 10, kx24RGB, 2);
    const std::string before = kxproctest::Dump(src.get());
    for (double a : {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        Worked w(src.get());
        w.Proc.Rotate(a, true, kxrBicubic, clWhite);
        EXPECT_EQ(w.Proc.GetUndoCount(), 0) << a;
        EXPECT_TRUE(kxproctest::Dump(w.Image.get()) == before) << a;
    }
    // A ten-thousandth of a degree truncates to nothing, but is an operation all the same.
    {
        Worked w(src.get());
        w.Proc.Rotate(0.0001, false, kxrFast, clWhite);
        EXPECT_EQ(w.Proc.GetUndoCount(), 1);
        EXPECT_EQ(w.Proc.GetUndoCaptions(0), "Rotate 0.0001");
        EXPECT_TRUE(kxproctest::Dump(w.Image.get()) == before);
    }
    // Huge angles reduce like small ones: 1e300 is a whole number of turns plus a multiple
    // of 90 here or not, but always a sane size.
    for (double a : {1e300, -1e300, 3.6e16 + 90, 9.2e18}) {
        Worked w(src.get());
        w.Proc.Rotate(a, true, kxrFast, clWhite);
        EXPECT_LT(w.Image->GetWidth(), 40) << a;
        EXPECT_LT(w.Image->GetHeight(), 40) << a;
        Worked q(src.get());
        q.Proc.Rotate(a + 0.5, true, kxrBicubic, clWhite);
        EXPECT_LT(q.Image->GetWidth(), 40) << a;
    }
}

TEST(Geometry, AlphaLayerTurnsWithTheImage)
{
    Img src = kxproctest::Make(30, 20, kx24RGB, 6);
    src->GetAlphaChannel()->Fill(255);
    src->GetAlphaChannel()->SetPixels_kx8(0, 0, 7);
    for (TKXAntialiasMode mode : {kxrFast, kxrBilinear}) {
        Worked w(src.get());
        w.Proc.Rotate(30, true, mode, clWhite);
        TKXBitmap* a = w.Image->GetAlphaChannel();
        EXPECT_EQ(a->GetWidth(), w.Image->GetWidth());
        EXPECT_EQ(a->GetHeight(), w.Image->GetHeight());
        EXPECT_EQ(a->GetPixels_kx8(0, 0), 0);  // uncovered corners are transparent
        EXPECT_EQ(a->GetPixels_kx8(a->GetWidth() / 2, a->GetHeight() / 2), 255);
    }
    {
        Worked w(src.get());
        w.Proc.Rotate(90, false, kxrFast, clWhite);
        EXPECT_EQ(w.Image->GetAlphaChannel()->GetPixels_kx8(0, 29), 7);  // top-left went to bottom-left
        w.Proc.Crop(0, 25, 4, 29);
        EXPECT_EQ(w.Image->GetAlphaChannel()->GetWidth(), 5);
        EXPECT_EQ(w.Image->GetAlphaChannel()->GetPixels_kx8(0, 4), 7);
    }
}

// The interpolating rotation of a vertical step by a hair: every result pixel lies half a
// pixel right of a source pixel, so the cubic kernel reaches across the step from the dark
// side with a negative weight. The dark side stays black.
TEST(Geometry, BicubicKeepsTheDarkSideDark)
{
    Img step = std::make_unique<TKXBitmap>(40, 10, kx24RGB);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x)
            step->SetPixels_kx24RGB(x, y, x < 20 ? TRGB{0, 0, 0} : TRGB{255, 255, 255});
    _KXQRotate(step.get(), 1e-9, clBlack, kxrBicubic, {}, nullptr);
    ASSERT_EQ(step->GetWidth(), 39);
    for (int y = 0; y < step->GetHeight(); ++y) {
        for (int x = 0; x < 19; ++x)
            ASSERT_EQ(step->GetPixels_kx24RGB(x, y).g, 0) << x << "," << y;
        EXPECT_GE(step->GetPixels_kx24RGB(19, y).g, 100);
    }
}

TEST(Geometry, OneBitRotation)
{
    Img src = std::make_unique<TKXBitmap>(30, 20, kx1g);  // all black
    TProgressRec progress;
    std::vector<int> reports;
    progress.OnProgress = [&](TObject*, int per) { reports.push_back(per); };
    _rotate1bitEx(src.get(), 30, 1, progress);
    EXPECT_EQ(src->GetPixelFormat(), kx1g);
    const int w = src->GetWidth(), h = src->GetHeight();
    EXPECT_EQ(w, int(std::trunc(20 * 0.5 + 30 * 0.866)));
    for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
        EXPECT_TRUE(src->GetPixels_kx1g(x, y)) << x << "," << y;  // white outside
    EXPECT_FALSE(src->GetPixels_kx1g(w / 2, h / 2));
    ASSERT_EQ(reports.size(), size_t(h));
    EXPECT_EQ(reports.back(), (h - 1) * 100 / h);

    // The platform bitmap variant turns the same.
    TBitmap vcl;
    kxproctest::FillBitmap(vcl, 13, 7, pf1bit, 3);
    Img same = std::make_unique<TKXBitmap>();
    same->CopyFromTBitmap(&vcl);
    TProgressRec none;
    _rotate1bit(&vcl, 90, 0, none);
    _rotate1bitEx(same.get(), 90, 0, none);
    ASSERT_EQ(vcl.GetWidth(), 7);
    ASSERT_EQ(vcl.GetHeight(), 13);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(_GetPixelbw(vcl.ScanLine(y), x), same->GetPixels_kx1g(x, y)) << x << "," << y;
}

TEST(Geometry, QuarterTurnsIntoASecondImage)
{
    Img src = kxproctest::Make(5, 3, kx24RGB, 8);
    TKXBitmap ccw, cw;
    _Rot90Ex(src.get(), &ccw);
    _Rot90oEx(src.get(), &cw);
    ASSERT_EQ(ccw.GetWidth(), 3);
    ASSERT_EQ(ccw.GetHeight(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_TRUE(EqualRGB(ccw.GetPixels_kx24RGB(x, y), src->GetPixels_kx24RGB(5 - 1 - y, x)));
            EXPECT_TRUE(EqualRGB(cw.GetPixels_kx24RGB(x, y), src->GetPixels_kx24RGB(y, 3 - 1 - x)));
        }
    TKXBitmap untouched;
    _Rot90Ex8(src.get(), &untouched);  // not one byte a pixel: nothing
    EXPECT_TRUE(untouched.IsEmpty());

    TBitmap a, b;
    kxproctest::FillBitmap(a, 6, 4, pf24bit, 2);
    _Rot90o(&a, &b);
    ASSERT_EQ(b.GetWidth(), 4);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(std::memcmp(b.ScanLine(y) + x * 3, a.ScanLine(4 - 1 - x) + y * 3, 3), 0);
}

TEST(Geometry, CanvasEdges)
{
    Img src = kxproctest::Make(20, 10, kx24RGB, 1);
    const std::string before = kxproctest::Dump(src.get());
    struct Case {
        const char* Name;
        std::function<void(TKestrixProc&)> Run;
        int W, H, Undo;
    } const cases[] = {
        {"crop x2 < x1", [](TKestrixProc& p) { p.Crop(5, 0, 4, 9); }, 20, 10, 1},
        {"crop outside", [](TKestrixProc& p) { p.Crop(30, 30, 40, 40); }, 20, 10, 1},
        {"crop limited", [](TKestrixProc& p) { p.Crop(-5, -5, 100, 4); }, 20, 5, 1},
        {"resize 0", [](TKestrixProc& p) { p.ImageResize(0, 100, kxhLeft, kxvTop); }, 20, 10, 0},
        {"resize negative", [](TKestrixProc& p) { p.ImageResize(-5, 100, kxhLeft, kxvTop); }, 20, 10, 0},
        {"tile 0", [](TKestrixProc& p) { p.MakeTile(0, 3); }, 20, 10, 0},
        {"tile -1", [](TKestrixProc& p) { p.MakeTile(2, -1); }, 20, 10, 0},
        {"tile 1 1", [](TKestrixProc& p) { p.MakeTile(1, 1); }, 20, 10, 0},
        {"tile 2 3", [](TKestrixProc& p) { p.MakeTile(2, 3); }, 40, 30, 0},
        {"autocrop plain", [](TKestrixProc& p) { p.AutoCrop(255, TRGB{0, 0, 0}); }, 1, 10, 1},
        {"radial identity", [](TKestrixProc& p) { p.RadialStretch(0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1); }, 20, 10, 1},
    };
    for (const Case& c : cases) {
        Worked w(src.get());
        kxproctest::Events ev;
        ev.Hook(w.Proc);
        c.Run(w.Proc);
        EXPECT_EQ(w.Image->GetWidth(), c.W) << c.Name;
        EXPECT_EQ(w.Image->GetHeight(), c.H) << c.Name;
        EXPECT_EQ(w.Proc.GetUndoCount(), c.Undo) << c.Name;
        if (c.W == 20 && c.H == 10) {
            EXPECT_TRUE(kxproctest::Dump(w.Image.get()) == before) << c.Name;
        }
        if (std::string(c.Name).rfind("crop", 0) == 0) {
            EXPECT_EQ(ev.Count("finish"), 1) << c.Name;
        }
    }
    // A tile count whose canvas the image record cannot hold raises; the image stays.
    Worked w(src.get());
    EXPECT_ANY_THROW(w.Proc.MakeTile(INT32_MAX / 4, 1));
    EXPECT_TRUE(kxproctest::Dump(w.Image.get()) == before);
    EXPECT_ANY_THROW(w.Proc.ImageResize(INT32_MAX, INT32_MAX, kxhLeft, kxvTop));
    EXPECT_EQ(w.Proc.GetUndoCount(), 1);
}
