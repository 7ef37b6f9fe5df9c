// View operations on the selected pixels and the alpha layer: copies of the selection,
// colour and alpha fills, flattening onto the background, rendering with alpha, polygon
// copies and the resolution change.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/image.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixview.h"

namespace {

TRGB Rgb(int r, int g, int b)
{
    TRGB c;
    c.r = static_cast<uint8_t>(r);
    c.g = static_cast<uint8_t>(g);
    c.b = static_cast<uint8_t>(b);
    return c;
}

bool Same(TRGB a, TRGB b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// A view with a W x H kx24RGB image whose pixel (x, y) is (x*7+y, x+y*5, x^y) mod 256.
struct ContentView {
    TKestrixView View;
    ContentView(int W, int H)
    {
        View.SetBorderStyle(bsNone);
        View.SetBounds(0, 0, 100, 100);
        TKXBitmap* b = View.GetKXBitmap();
        b->Allocate(W, H, kx24RGB);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                b->SetPixels_kx24RGB(x, y, Pattern(x, y));
        View.SelectionBase = kxsbBitmap;
        View.Update();
    }
    static TRGB Pattern(int x, int y) { return Rgb((x * 7 + y) & 255, (x + y * 5) & 255, (x ^ y) & 255); }
    TKXBitmap* Image() { return View.GetKXBitmap(); }
};

std::string ToPPM(TKXBitmap* B)
{
    const int w = B->GetWidth(), h = B->GetHeight();
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TRGB c = B->GetPixels_kx24RGB(x, y);
            s += static_cast<char>(c.r);
            s += static_cast<char>(c.g);
            s += static_cast<char>(c.b);
        }
    return s;
}

}  // namespace

TEST(ViewSelectionContent, RemoveAlphaMergeOntoBackgroundTable)
{
    struct Case {
        TColor Bg;
        TRGB Pixel;
        int Alpha;
        TRGB Want;
    };
    // Each channel: bg + floor((c - bg) * alpha / 256).
    const Case cases[] = {
        {clWhite, Rgb(0, 0, 0), 128, Rgb(127, 127, 127)},
        {clWhite, Rgb(0, 0, 0), 0, Rgb(255, 255, 255)},
        {clWhite, Rgb(0, 0, 0), 255, Rgb(0, 0, 0)},
        {clWhite, Rgb(10, 200, 77), 255, Rgb(10, 200, 77)},
        {clBlack, Rgb(255, 255, 255), 128, Rgb(127, 127, 127)},
        {clBlack, Rgb(255, 255, 255), 255, Rgb(254, 254, 254)},
        {0x00FF0000 /* blue */, Rgb(255, 0, 0), 64, Rgb(63, 0, 191)},
    };
    for (const Case& c : cases) {
        ContentView f(3, 2);
        f.View.SetBackGround(c.Bg);
        f.Image()->Fill(0);
        f.Image()->SetPixels_kx24RGB(1, 1, c.Pixel);
        f.Image()->GetAlphaChannel()->Fill(255);
        f.Image()->SetAlpha(1, 1, c.Alpha);
        f.View.RemoveAlphaChannel(true);
        EXPECT_FALSE(f.View.GetHasAlphaChannel());
        const TRGB got = f.Image()->GetPixels_kx24RGB(1, 1);
        EXPECT_TRUE(Same(got, c.Want)) << "alpha " << c.Alpha << " got " << int(got.r) << "," << int(got.g) << ","
                                       << int(got.b);
        // Full alpha elsewhere leaves black black.
        EXPECT_TRUE(Same(f.Image()->GetPixels_kx24RGB(0, 0), Rgb(0, 0, 0)));
    }
}

TEST(ViewSelectionContent, RemoveAlphaWithoutMergeKeepsPixels)
{
    ContentView f(4, 4);
    f.View.SetBackGround(clWhite);
    f.Image()->GetAlphaChannel()->Fill(0);
    f.View.RemoveAlphaChannel(false);
    EXPECT_FALSE(f.View.GetHasAlphaChannel());
    EXPECT_TRUE(Same(f.Image()->GetPixels_kx24RGB(3, 2), ContentView::Pattern(3, 2)));
}

TEST(ViewSelectionContent, ChangeResolutionResamplesAndSetsDPI)
{
    ContentView f(200, 600);
    f.View.SetDPI(300, 300);
    f.View.ChangeResolution(150, rfNone);
    EXPECT_EQ(f.Image()->GetHeight(), 300);
    EXPECT_EQ(f.Image()->GetWidth(), 100);
    EXPECT_EQ(f.View.GetDPIX(), 150);
    EXPECT_EQ(f.View.GetDPIY(), 150);
}

TEST(ViewSelectionContent, ChangeResolutionKeepsAspectOfDPIAndIgnoresBadInput)
{
    {
        ContentView f(100, 100);
        f.View.SetDPI(200, 100);
        f.View.ChangeResolution(50, rfNone);
        EXPECT_EQ(f.Image()->GetHeight(), 50);
        EXPECT_EQ(f.View.GetDPIY(), 50);
        EXPECT_EQ(f.View.GetDPIX(), 100);
    }
    for (int bad : {0, -5}) {
        ContentView f(40, 60);
        f.View.SetDPI(300, 300);
        f.View.ChangeResolution(bad, rfNone);
        EXPECT_EQ(f.Image()->GetHeight(), 60);
        EXPECT_EQ(f.View.GetDPIX(), 300);
    }
    // A DPI of 0 cannot be set; a negative one counts as missing too.
    for (const TPoint dpi : {TPoint{300, -1}, TPoint{-2, 300}}) {
        ContentView f(40, 60);
        f.View.SetDPI(dpi.X, dpi.Y);
        f.View.ChangeResolution(150, rfNone);
        EXPECT_EQ(f.Image()->GetHeight(), 60);
        EXPECT_EQ(f.View.GetDPIX(), dpi.X);
        EXPECT_EQ(f.View.GetDPIY(), dpi.Y);
    }
}

TEST(ViewSelectionContentInterop, CopiedSelectionEqualsPillowCrop)
{
    ContentView f(30, 25);
    f.View.Select(5, 5, 15, 15, kxspReplace);
    TKXBitmap out;
    f.View.CopySelectionToKXBitmap(&out);
    ASSERT_EQ(out.GetWidth(), 10);
    ASSERT_EQ(out.GetHeight(), 10);

    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("in.ppm"), ToPPM(f.Image()));
    kxtest::WriteFileBytes(dir.file("crop.py"),
                           "import sys\nfrom PIL import Image\n"
                           "im = Image.open(sys.argv[1]).convert('RGB').crop((5, 5, 15, 15))\n"
                           "sys.stdout.buffer.write(im.tobytes())\n");
    std::string want;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("crop.py") + " " + dir.file("in.ppm"),
                                 &want),
              0);
    const std::string got = ToPPM(&out);
    ASSERT_EQ(want.size(), 300u);
    EXPECT_EQ(got.substr(got.size() - 300), want);
}

TEST(ViewSelectionContent, CopySelectionOfEllipseFillsOutsideWithBackground)
{
    ContentView f(20, 20);
    f.View.SetBackGround(0x00123456);
    f.View.SelectEllipse(10, 10, 10, 10, kxspReplace);
    TKXBitmap out;
    f.View.CopySelectionToKXBitmap(&out);
    ASSERT_GT(out.GetWidth(), 0);
    const int ox = f.View.GetSelX1(), oy = f.View.GetSelY1();
    const TRGB bg = Rgb(0x56, 0x34, 0x12);
    EXPECT_TRUE(Same(out.GetPixels_kx24RGB(0, 0), bg));
    const int cx = out.GetWidth() / 2, cy = out.GetHeight() / 2;
    EXPECT_TRUE(Same(out.GetPixels_kx24RGB(cx, cy), ContentView::Pattern(cx + ox, cy + oy)));
}

TEST(ViewSelectionContent, CopySelectionEmptyMaskLeavesDest)
{
    ContentView f(10, 10);
    TKXBitmap out(3, 4, kx24RGB);
    f.View.CopySelectionToKXBitmap(&out);
    EXPECT_EQ(out.GetWidth(), 3);
    EXPECT_EQ(out.GetHeight(), 4);
}

TEST(ViewSelectionContent, CopySelectionToBitmapFormatTable)
{
    struct Case {
        TPixelFormat In, Want;
    };
    const Case cases[] = {{pf1bit, pf1bit}, {pf8bit, pf24bit}, {pf32bit, pf24bit}, {pf24bit, pf24bit}};
    for (const Case& c : cases) {
        ContentView f(12, 12);
        f.View.Select(2, 3, 8, 7, kxspReplace);
        TBitmap b;
        b.SetSize(2, 2);
        b.SetPixelFormat(c.In);
        f.View.CopySelectionToBitmap(&b);
        EXPECT_EQ(b.GetPixelFormat(), c.Want);
        EXPECT_EQ(b.GetWidth(), 6);
        EXPECT_EQ(b.GetHeight(), 4);
        if (c.Want == pf24bit) {
            const uint8_t* row = b.ScanLine(1);
            const TRGB p = ContentView::Pattern(2 + 2, 3 + 1);
            EXPECT_EQ(row[6], p.b);
            EXPECT_EQ(row[7], p.g);
            EXPECT_EQ(row[8], p.r);
        }
    }
}

TEST(ViewSelectionContent, AssignSelToViewBitmapAndImage)
{
    ContentView f(16, 12);
    f.View.SetBackGround(0x00010203);
    f.View.SetDPI(72, 96);
    // Whole image without a selection.
    TKestrixView other;
    f.View.AssignSelTo(&other);
    EXPECT_EQ(other.GetKXBitmap()->GetWidth(), 16);
    EXPECT_EQ(other.GetKXBitmap()->GetHeight(), 12);
    EXPECT_EQ(other.GetBackground(), TColor(0x00010203));
    EXPECT_EQ(other.GetDPIX(), 72);
    EXPECT_EQ(other.GetDPIY(), 96);
    EXPECT_TRUE(Same(other.GetKXBitmap()->GetPixels_kx24RGB(9, 7), ContentView::Pattern(9, 7)));
    TBitmap whole;
    f.View.AssignSelTo(&whole);
    EXPECT_EQ(whole.GetWidth(), 16);
    EXPECT_EQ(whole.GetHeight(), 12);

    // Selection only.
    f.View.Select(4, 2, 10, 5, kxspReplace);
    f.View.AssignSelTo(&other);
    EXPECT_EQ(other.GetKXBitmap()->GetWidth(), 6);
    EXPECT_EQ(other.GetKXBitmap()->GetHeight(), 3);
    EXPECT_TRUE(Same(other.GetKXBitmap()->GetPixels_kx24RGB(0, 0), ContentView::Pattern(4, 2)));
    TImage img;
    f.View.AssignSelTo(&img);
    EXPECT_EQ(img.GetPicture()->GetBitmap()->GetWidth(), 6);
    EXPECT_EQ(img.GetPicture()->GetBitmap()->GetHeight(), 3);
    // Self and other destinations are ignored.
    f.View.AssignSelTo(&f.View);
    f.View.AssignSelTo(nullptr);
    TMemoryStream s;
    f.View.AssignSelTo(&s);
    EXPECT_EQ(f.Image()->GetWidth(), 16);
}

TEST(ViewSelectionContent, AssignSelToBitmapWithoutLegacyBitmap)
{
    ContentView f(9, 7);
    f.View.SetLegacyBitmap(false);
    TBitmap b;
    f.View.AssignSelTo(&b);
    ASSERT_EQ(b.GetWidth(), 9);
    ASSERT_EQ(b.GetHeight(), 7);
    const TRGB p = ContentView::Pattern(5, 3);
    EXPECT_EQ(b.ScanLine(3)[15], p.b);
    EXPECT_EQ(b.ScanLine(3)[17], p.r);
}

TEST(ViewSelectionContent, SetSelectedPixelsColorOnlyInsideAndOnly24Bit)
{
    ContentView f(10, 10);
    f.View.Select(2, 2, 5, 4, kxspReplace);
    const TRGB red = Rgb(255, 0, 0);
    f.View.SetSelectedPixelsColor(red);
    int painted = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool in = x >= 2 && x < 5 && y >= 2 && y < 4;
            const TRGB got = f.Image()->GetPixels_kx24RGB(x, y);
            painted += Same(got, red);
            EXPECT_TRUE(Same(got, in ? red : ContentView::Pattern(x, y))) << x << "," << y;
        }
    EXPECT_EQ(painted, 6);

    ContentView g(10, 10);
    g.Image()->ConvertToPixelFormat(kx8g);
    g.View.Select(0, 0, 10, 10, kxspReplace);
    const uint8_t before = g.Image()->GetPixels_kx8(3, 3);
    g.View.SetSelectedPixelsColor(red);
    EXPECT_EQ(g.Image()->GetPixels_kx8(3, 3), before);
}

TEST(ViewSelectionContent, SetAlphaRangePixelsColorTable)
{
    ContentView f(4, 1);
    const int alphas[4] = {0, 50, 100, 255};
    for (int x = 0; x < 4; ++x)
        f.Image()->SetAlpha(x, 0, alphas[x]);
    f.View.SetAlphaRangePixelsColor(50, 100, Rgb(1, 2, 3));
    const bool want[4] = {false, true, true, false};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(Same(f.Image()->GetPixels_kx24RGB(x, 0), Rgb(1, 2, 3)), want[x]) << x;

    ContentView g(4, 1);  // no alpha layer: nothing, and none is made
    g.View.SetAlphaRangePixelsColor(0, 255, Rgb(1, 2, 3));
    EXPECT_FALSE(g.View.GetHasAlphaChannel());
    EXPECT_TRUE(Same(g.Image()->GetPixels_kx24RGB(2, 0), ContentView::Pattern(2, 0)));
}

TEST(ViewSelectionContent, SetSelectedAreaAlphaWholeAndSelectionAndLowByte)
{
    {
        ContentView f(8, 6);
        f.View.SetSelectedAreaAlpha(0);
        ASSERT_TRUE(f.View.GetHasAlphaChannel());
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(f.Image()->GetAlpha(x, y), 0);
    }
    {
        ContentView f(8, 6);
        f.View.Select(1, 1, 4, 3, kxspReplace);
        f.View.SetSelectedAreaAlpha(0x1FF);  // the low byte: 255
        f.View.SetSelectedAreaAlpha(0x140);  // 64
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool in = x >= 1 && x < 4 && y >= 1 && y < 3;
                EXPECT_EQ(f.Image()->GetAlpha(x, y), in ? 64 : 255) << x << "," << y;
            }
    }
}

TEST(ViewSelectionContent, CopyToBitmapWithAlphaBlendsOrDrawsNothing)
{
    ContentView f(2, 1);
    f.Image()->SetPixels_kx24RGB(0, 0, Rgb(0, 0, 0));
    f.Image()->SetPixels_kx24RGB(1, 0, Rgb(0, 0, 0));
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(4, 2);
    for (int y = 0; y < 2; ++y)
        std::fill(b.ScanLine(y), b.ScanLine(y) + b.RowBytes(), uint8_t(200));
    // No alpha layer: made 24-bit, nothing drawn.
    f.View.CopyToBitmapWithAlpha(&b, 1, 1);
    EXPECT_EQ(b.GetPixelFormat(), pf24bit);
    EXPECT_EQ(b.ScanLine(1)[3], 200);

    f.Image()->SetAlpha(0, 0, 255);
    f.Image()->SetAlpha(1, 0, 0);
    f.View.CopyToBitmapWithAlpha(&b, 1, 1);
    EXPECT_LE(b.ScanLine(1)[3], 1);   // opaque black at (1, 1)
    EXPECT_EQ(b.ScanLine(1)[6], 200);  // transparent at (2, 1)
    EXPECT_EQ(b.ScanLine(0)[3], 200);  // outside the target
    // Off the bitmap: nothing, no crash.
    f.View.CopyToBitmapWithAlpha(&b, 100000, -100000);
    f.View.CopyToBitmapWithAlpha(nullptr, 0, 0);
}

TEST(ViewSelectionContent, PolygonCopiesRoundTrip)
{
    for (bool legacy : {true, false}) {
        ContentView f(20, 20);
        f.View.SetLegacyBitmap(legacy);
        TBitmap src;
        src.SetPixelFormat(pf24bit);
        src.SetSize(10, 10);
        for (int y = 0; y < 10; ++y)
            std::fill(src.ScanLine(y), src.ScanLine(y) + 30, uint8_t(9));
        const std::vector<TPoint> square{{2, 2}, {6, 2}, {6, 6}, {2, 6}};
        f.View.CopyFromPolygon(&src, square.data(), 4, TPoint{10, 11});
        EXPECT_TRUE(Same(f.Image()->GetPixels_kx24RGB(11, 12), Rgb(9, 9, 9))) << legacy;
        EXPECT_TRUE(Same(f.Image()->GetPixels_kx24RGB(0, 0), ContentView::Pattern(0, 0))) << legacy;

        TBitmap dst;
        dst.SetPixelFormat(pf24bit);
        dst.SetSize(10, 10);
        const TPoint p = {3, 4};
        f.View.CopyToPolygon(&dst, square.data(), 4, p);
        const TRGB want = f.Image()->GetPixels_kx24RGB(p.X + 1, p.Y + 1);
        const uint8_t* row = dst.ScanLine(3);
        EXPECT_EQ(row[9], want.b) << legacy;
        EXPECT_EQ(row[11], want.r) << legacy;
        EXPECT_EQ(dst.ScanLine(0)[0], 0);  // outside the polygon
        // Runs of fewer than three points copy nothing.
        TBitmap before;
        before.Assign(&dst);
        f.View.CopyToPolygon(&dst, square.data(), 2, p);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.ScanLine(5)), 30),
                  std::string(reinterpret_cast<const char*>(before.ScanLine(5)), 30));
        f.View.CopyFromPolygon(nullptr, square.data(), 4, p);
        f.View.CopyToPolygon(&dst, nullptr, 4, p);
    }
}

TEST(ViewSelectionContent, ChangeResolutionHugeTargetIgnoredAndFinishEventFires)
{
    ContentView f(50, 40);
    f.View.SetDPI(10, 10);
    f.View.ChangeResolution(INT_MAX, rfNone);
    EXPECT_EQ(f.Image()->GetHeight(), 40);
    EXPECT_EQ(f.View.GetDPIY(), 10);
    int finished = 0;
    f.View.SetOnFinishWork([&](TObject*) { ++finished; });
    f.View.ChangeResolution(20, rfBilinear);
    EXPECT_EQ(f.Image()->GetHeight(), 80);
    EXPECT_EQ(f.Image()->GetWidth(), 100);
    EXPECT_GE(finished, 1);  // the processor reports its own steps too
    // The selection mask follows the new size.
    f.View.Select(0, 0, 100, 80, kxspReplace);
    EXPECT_EQ(f.View.GetSelX2(), 99);
    EXPECT_EQ(f.View.GetSelY2(), 79);
}

TEST(ViewSelectionContent, MaskLargerThanImageStaysInside)
{
    ContentView f(20, 20);
    f.View.Select(0, 0, 20, 20, kxspReplace);
    // The image shrinks behind the view's back: the operations keep to its pixels.
    f.Image()->Allocate(5, 4, kx24RGB);
    f.Image()->Fill(0);
    f.View.SetSelectedPixelsColor(Rgb(7, 7, 7));
    EXPECT_TRUE(Same(f.Image()->GetPixels_kx24RGB(4, 3), Rgb(7, 7, 7)));
    f.View.SetSelectedAreaAlpha(33);
    EXPECT_EQ(f.Image()->GetAlpha(4, 3), 33);
    TKXBitmap out;
    f.View.CopySelectionToKXBitmap(&out);
    f.View.RemoveAlphaChannel(true);
    EXPECT_FALSE(f.View.GetHasAlphaChannel());
}
