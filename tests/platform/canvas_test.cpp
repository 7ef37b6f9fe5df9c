// The canvas: exact lines in the three pen modes, rectangles, clipping, pixels, copies,
// stretching, text and hatches, on every target format the library draws on.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

// Formats the canvas must draw on, with a colour every one of them stores exactly.
struct TFormatCase {
    const char* Name;
    QImage::Format Format;
};

const TFormatCase kFormats[] = {
    {"RGB32", QImage::Format_RGB32},
    {"BGR888", QImage::Format_BGR888},
    {"Indexed8", QImage::Format_Indexed8},
    {"Mono", QImage::Format_Mono},
};

QImage MakeImage(QImage::Format Format, int W, int H)
{
    QImage img(W, H, Format);
    if (Format == QImage::Format_Indexed8) {
        QList<QRgb> t;
        for (int i = 0; i < 256; ++i)
            t.push_back(qRgb(i, i, i));
        img.setColorTable(t);
    } else if (Format == QImage::Format_Mono) {
        img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    }
    // Start black everywhere (index 0 on the palette formats).
    if (img.depth() <= 8)
        img.fill(0);
    else
        img.fill(qRgb(0, 0, 0));
    return img;
}

// Pixels of the canvas's image that differ from black (read without its clip).
Pixels Lit(const TCanvas& C)
{
    const TCanvas reader(C.GetImage());
    Pixels p;
    for (int y = 0; y < reader.GetHeight(); ++y)
        for (int x = 0; x < reader.GetWidth(); ++x)
            if (reader.GetPixel(x, y) != clBlack)
                p.insert({x, y});
    return p;
}

std::vector<TColor> Snapshot(const TCanvas& C)
{
    std::vector<TColor> v;
    for (int y = 0; y < C.GetHeight(); ++y)
        for (int x = 0; x < C.GetWidth(); ++x)
            v.push_back(C.GetPixel(x, y));
    return v;
}

// A pattern of greys (black and white on Mono) to draw over.
void Scribble(TCanvas& C, unsigned Seed)
{
    std::mt19937 rng(Seed);
    for (int y = 0; y < C.GetHeight(); ++y)
        for (int x = 0; x < C.GetWidth(); ++x) {
            const int g = (rng() & 1) ? 255 : int(rng() % 256);
            C.SetPixel(x, y, g | (g << 8) | (g << 16));
        }
}

// ---------------------------------------------------------------------------------------
// lines

struct TLineCase {
    int X0, Y0, X1, Y1;
    Pixels Expected;
};

TEST(TCanvasLines, CopyModeDrawsExactPixelsWithoutTheEndPoint)
{
    const TLineCase cases[] = {
        {1, 1, 5, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {5, 1, 1, 1, {{5, 1}, {4, 1}, {3, 1}, {2, 1}}},
        {2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}}},
        {2, 3, 2, 0, {{2, 3}, {2, 2}, {2, 1}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}}},
        {0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {0, 0, 1, 4, {{0, 0}, {0, 1}, {0, 2}, {1, 3}}},  // halves round towards the start
        {3, 3, 3, 3, {}},  // a zero-length line draws nothing
        // Partly off the target: only the pixels on it.
        {-2, 2, 2, 2, {{0, 2}, {1, 2}}},
    };
    for (const TFormatCase& f : kFormats) {
        for (const TLineCase& c : cases) {
            QImage img = MakeImage(f.Format, 8, 6);
            TCanvas canvas(&img);
            canvas.GetPen()->SetColor(clWhite);
            canvas.MoveTo(c.X0, c.Y0);
            canvas.LineTo(c.X1, c.Y1);
            EXPECT_EQ(Lit(canvas), c.Expected)
                << f.Name << " (" << c.X0 << "," << c.Y0 << ")-(" << c.X1 << "," << c.Y1 << ")";
            EXPECT_EQ(canvas.GetPenPos(), (TPoint{c.X1, c.Y1}));
        }
    }
}

TEST(TCanvasLines, XorAndNotUndoThemselvesAndWorkOnStoredValues)
{
    for (const TFormatCase& f : kFormats) {
        QImage img = MakeImage(f.Format, 40, 30);
        TCanvas canvas(&img);
        Scribble(canvas, 7);
        const std::vector<TColor> before = Snapshot(canvas);
        for (TPenMode mode : {pmXor, pmNot}) {
            canvas.GetPen()->SetMode(mode);
            canvas.GetPen()->SetColor(clWhite);
            const int lines[][4] = {{0, 0, 39, 29}, {39, 0, 0, 29}, {5, 5, 30, 5}, {-100000, 3, 100000, 17},
                                    {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {20, -5, 21, 60}};
            for (int pass = 0; pass < 2; ++pass) {
                for (const auto& l : lines) {
                    canvas.MoveTo(l[0], l[1]);
                    canvas.LineTo(l[2], l[3]);
                }
                if (pass == 0) {
                    EXPECT_NE(Snapshot(canvas), before) << f.Name << " mode " << mode;
                }
            }
            EXPECT_EQ(Snapshot(canvas), before) << f.Name << " mode " << mode;
        }
    }
    // The stored value itself: NOT of (10, 20, 30) and XOR of (0x0F, 0xF0, 0x55).
    QImage img = MakeImage(QImage::Format_RGB32, 4, 1);
    TCanvas canvas(&img);
    canvas.SetPixel(0, 0, 0x1E140A);
    canvas.SetPixel(1, 0, 0x1E140A);
    canvas.GetPen()->SetMode(pmNot);
    canvas.MoveTo(0, 0);
    canvas.LineTo(1, 0);
    canvas.GetPen()->SetMode(pmXor);
    canvas.GetPen()->SetColor(0x55F00F);
    canvas.LineTo(2, 0);
    EXPECT_EQ(canvas.GetPixel(0, 0), 0xE1EBF5);
    EXPECT_EQ(canvas.GetPixel(1, 0), 0x1E140A ^ 0x55F00F);
    EXPECT_EQ(img.pixel(0, 0), 0xFFF5EBE1u);  // the unused byte stays 255
}

TEST(TCanvasLines, WideAndStyledPensCoverMoreOrLessThanAThinOne)
{
    QImage img = MakeImage(QImage::Format_BGR888, 40, 40);
    TCanvas canvas(&img);
    canvas.GetPen()->SetColor(clWhite);
    canvas.MoveTo(5, 20);
    canvas.LineTo(35, 20);
    const size_t thin = Lit(canvas).size();
    EXPECT_EQ(thin, 30u);
    img.fill(0);
    canvas.GetPen()->SetWidth(5);
    canvas.MoveTo(5, 20);
    canvas.LineTo(35, 20);
    const Pixels wide = Lit(canvas);
    EXPECT_GT(wide.size(), 4 * thin);
    for (const auto& [x, y] : wide)
        EXPECT_TRUE(y >= 17 && y <= 23 && x >= 2 && x <= 38) << x << "," << y;
    img.fill(0);
    canvas.GetPen()->SetWidth(1);
    canvas.GetPen()->SetStyle(psDot);
    canvas.MoveTo(5, 20);
    canvas.LineTo(35, 20);
    const size_t dotted = Lit(canvas).size();
    EXPECT_GT(dotted, 5u);
    EXPECT_LT(dotted, thin);
    // A wide XOR line drawn twice leaves nothing.
    img.fill(0);
    canvas.GetPen()->SetStyle(psSolid);
    canvas.GetPen()->SetWidth(4);
    canvas.GetPen()->SetMode(pmXor);
    for (int i = 0; i < 2; ++i) {
        canvas.MoveTo(3, 3);
        canvas.LineTo(30, 36);
    }
    EXPECT_TRUE(Lit(canvas).empty());
}

// ---------------------------------------------------------------------------------------
// rectangles

Pixels Box(int x1, int y1, int x2, int y2)  // inclusive
{
    Pixels p;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            p.insert({x, y});
    return p;
}

Pixels Minus(Pixels a, const Pixels& b)
{
    for (const auto& q : b)
        a.erase(q);
    return a;
}

TEST(TCanvasRectangles, OutlineFillAndFrameCoverExactPixels)
{
    for (const TFormatCase& f : kFormats) {
        QImage img = MakeImage(f.Format, 12, 10);
        TCanvas canvas(&img);
        canvas.GetPen()->SetColor(clWhite);
        canvas.GetBrush()->SetColor(clBlack);
        canvas.Rectangle(2, 1, 8, 6);
        EXPECT_EQ(Lit(canvas), Minus(Box(2, 1, 7, 5), Box(3, 2, 6, 4))) << f.Name;

        img = MakeImage(f.Format, 12, 10);
        canvas.SetImage(&img);
        canvas.GetPen()->SetColor(clBlack);
        canvas.GetBrush()->SetColor(clWhite);
        canvas.Rectangle(2, 1, 8, 6);
        EXPECT_EQ(Lit(canvas), Box(3, 2, 6, 4)) << f.Name;

        // No outline: the brush covers one pixel less on the right and bottom.
        img = MakeImage(f.Format, 12, 10);
        canvas.SetImage(&img);
        canvas.GetPen()->SetStyle(psClear);
        canvas.Rectangle(2, 1, 8, 6);
        EXPECT_EQ(Lit(canvas), Box(2, 1, 6, 4)) << f.Name;
        canvas.GetPen()->SetStyle(psSolid);

        img = MakeImage(f.Format, 12, 10);
        canvas.SetImage(&img);
        canvas.FillRect(Rect(2, 1, 8, 6));
        EXPECT_EQ(Lit(canvas), Box(2, 1, 7, 5)) << f.Name;

        img = MakeImage(f.Format, 12, 10);
        canvas.SetImage(&img);
        canvas.FrameRect(Rect(2, 1, 8, 6));
        EXPECT_EQ(Lit(canvas), Minus(Box(2, 1, 7, 5), Box(3, 2, 6, 4))) << f.Name;

        // A clear brush fills and frames nothing.
        img = MakeImage(f.Format, 12, 10);
        canvas.SetImage(&img);
        canvas.GetBrush()->SetStyle(bsClear);
        canvas.FillRect(Rect(2, 1, 8, 6));
        canvas.FrameRect(Rect(2, 1, 8, 6));
        EXPECT_TRUE(Lit(canvas).empty()) << f.Name;
        canvas.GetBrush()->SetStyle(bsSolid);
    }
}

TEST(TCanvasRectangles, XorRectanglesOfAnySizeUndoThemselves)
{
    QImage img = MakeImage(QImage::Format_RGB32, 20, 20);
    TCanvas canvas(&img);
    Scribble(canvas, 3);
    const std::vector<TColor> before = Snapshot(canvas);
    canvas.GetPen()->SetMode(pmXor);
    canvas.GetPen()->SetColor(clWhite);
    canvas.GetBrush()->SetColor(0x123456);
    const TRect rects[] = {Rect(2, 2, 10, 10), Rect(5, 5, 6, 12), Rect(3, 7, 15, 8), Rect(4, 4, 5, 5),
                           Rect(15, 15, 3, 3), Rect(-5, -5, 30, 30)};
    for (int pass = 0; pass < 2; ++pass)
        for (const TRect& r : rects) {
            canvas.Rectangle(r);
            canvas.GetPen()->SetWidth(3);
            canvas.Ellipse(r);
            canvas.GetPen()->SetWidth(1);
        }
    EXPECT_EQ(Snapshot(canvas), before);
}

TEST(TCanvasRectangles, HatchedBrushDrawsLinesOverWhatIsThere)
{
    QImage img = MakeImage(QImage::Format_RGB32, 32, 32);
    TCanvas canvas(&img);
    canvas.GetBrush()->SetColor(clRed);
    canvas.GetBrush()->SetStyle(bsCross);
    canvas.FillRect(Rect(0, 0, 32, 32));
    int red = 0, black = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const TColor c = canvas.GetPixel(x, y);
            red += c == clRed;
            black += c == clBlack;
        }
    EXPECT_EQ(red + black, 32 * 32);
    EXPECT_GT(red, 32 * 2);
    EXPECT_GT(black, 32 * 16);
    // Every row and every column of a cross hatch has a red pixel.
    for (int i = 0; i < 32; ++i) {
        bool row = false, col = false;
        for (int j = 0; j < 32; ++j) {
            row |= canvas.GetPixel(j, i) == clRed;
            col |= canvas.GetPixel(i, j) == clRed;
        }
        EXPECT_TRUE(row && col) << i;
    }
}

TEST(TCanvasRectangles, PolygonAndEllipseStayInsideTheirBounds)
{
    QImage img = MakeImage(QImage::Format_RGB32, 40, 40);
    TCanvas canvas(&img);
    canvas.GetPen()->SetColor(clWhite);
    canvas.GetBrush()->SetColor(clRed);
    canvas.Ellipse(5, 5, 25, 15);
    const Pixels e = Lit(canvas);
    ASSERT_FALSE(e.empty());
    for (const auto& [x, y] : e)
        EXPECT_TRUE(x >= 5 && x < 25 && y >= 5 && y < 15) << x << "," << y;
    EXPECT_EQ(canvas.GetPixel(15, 10), clRed);  // filled inside
    EXPECT_EQ(canvas.GetPixel(5, 5), clBlack);  // corner outside the curve
    img.fill(qRgb(0, 0, 0));
    const std::vector<TPoint> tri = {{10, 30}, {30, 30}, {20, 20}};
    canvas.Polygon(tri);
    EXPECT_EQ(canvas.GetPixel(20, 28), clRed);
    EXPECT_EQ(canvas.GetPixel(20, 30), clWhite);
    EXPECT_EQ(canvas.GetPixel(12, 22), clBlack);
}

// ---------------------------------------------------------------------------------------
// clipping and pixels

TEST(TCanvasClip, DrawingStaysInsideTheClip)
{
    for (const TFormatCase& f : kFormats) {
        QImage img = MakeImage(f.Format, 20, 12);
        TCanvas canvas(&img);
        EXPECT_EQ(canvas.GetClipRect(), Rect(0, 0, 20, 12));
        QRegion region(2, 2, 4, 4);
        region += QRect(10, 6, 5, 3);
        canvas.SetClipRegion(region);
        EXPECT_EQ(canvas.GetClipRect(), Rect(2, 2, 15, 9));
        canvas.GetBrush()->SetColor(clWhite);
        canvas.FillRect(Rect(0, 0, 20, 12));
        EXPECT_EQ(Lit(canvas), [] {
            Pixels p = Box(2, 2, 5, 5);
            for (const auto& q : Box(10, 6, 14, 8))
                p.insert(q);
            return p;
        }()) << f.Name;
        EXPECT_EQ(canvas.GetPixel(0, 0), -1);  // outside the clip
        canvas.SetPixel(0, 0, clWhite);
        canvas.IntersectClipRect(Rect(3, 3, 12, 12));
        EXPECT_EQ(canvas.GetClipRect(), Rect(3, 3, 12, 9));
        canvas.ResetClip();
        EXPECT_EQ(canvas.GetPixel(0, 0), clBlack);
        EXPECT_EQ(canvas.GetClipRect(), Rect(0, 0, 20, 12));
        // The line through the whole clip and a rectangle over it.
        canvas.SetClipRect(Rect(4, 0, 8, 12));
        img = MakeImage(f.Format, 20, 12);
        canvas.SetImage(&img);  // a new target drops the clip
        canvas.SetClipRect(Rect(4, 0, 8, 12));
        canvas.GetPen()->SetColor(clWhite);
        canvas.MoveTo(0, 1);
        canvas.LineTo(20, 1);
        canvas.Rectangle(0, 3, 20, 9);
        for (const auto& [x, y] : Lit(canvas))
            EXPECT_TRUE(x >= 4 && x < 8) << f.Name << " " << x << "," << y;
        EXPECT_EQ(canvas.GetPixel(5, 1), clWhite) << f.Name;
    }
}

TEST(TCanvasPixels, SetAndGetOnEveryFormat)
{
    struct TCase {
        QImage::Format Format;
        TColor Set, Expected;
    };
    const TCase cases[] = {
        {QImage::Format_RGB32, 0x123456, 0x123456},
        {QImage::Format_ARGB32, 0x123456, 0x123456},
        {QImage::Format_BGR888, 0x123456, 0x123456},
        {QImage::Format_RGB888, 0x123456, 0x123456},
        {QImage::Format_RGB16, 0xFF8000, 0xFF8200},  // 5-6-5 bits, expanded back
        {QImage::Format_RGB555, 0x08F0FF, 0x08F7FF},
        {QImage::Format_Indexed8, 0x656565, 0x656565},
        {QImage::Format_Indexed8, 0x000030, 0x101010},  // the nearest grey of the palette
        {QImage::Format_Mono, 0xC0C0C0, clWhite},
        {QImage::Format_MonoLSB, 0xD0D0D0, clWhite},
    };
    for (const TCase& c : cases) {
        QImage img = MakeImage(c.Format, 9, 3);
        if (c.Format == QImage::Format_MonoLSB)
            img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        TCanvas canvas(&img);
        canvas.SetPixel(8, 2, c.Set);
        EXPECT_EQ(canvas.GetPixel(8, 2), c.Expected) << c.Format;
        EXPECT_EQ(canvas.Pixels(8, 2), c.Expected) << c.Format;
        if (img.depth() == 1) {
            EXPECT_EQ(img.pixelIndex(8, 2), 1) << c.Format;  // the right bit of the right byte
        }
        // Off the raster: ignored on writes, -1 on reads.
        canvas.SetPixel(9, 2, clWhite);
        canvas.SetPixel(-1, 0, clWhite);
        EXPECT_EQ(canvas.GetPixel(9, 0), -1);
        EXPECT_EQ(canvas.GetPixel(0, -1), -1);
    }
    // The bytes of a 24-bit target are blue, green, red.
    QImage img = MakeImage(QImage::Format_BGR888, 2, 1);
    TCanvas canvas(&img);
    canvas.SetPixel(1, 0, 0x332211);  // red 0x11, green 0x22, blue 0x33
    EXPECT_EQ(img.constScanLine(0)[3], 0x33);
    EXPECT_EQ(img.constScanLine(0)[4], 0x22);
    EXPECT_EQ(img.constScanLine(0)[5], 0x11);
    // A canvas without a target, or with a null image, does nothing and answers -1.
    TCanvas none;
    none.FillRect(Rect(0, 0, 5, 5));
    none.LineTo(5, 5);
    none.TextOut(0, 0, "x");
    EXPECT_EQ(none.GetPixel(0, 0), -1);
    QImage null;
    TCanvas onNull(&null);
    onNull.Rectangle(0, 0, 3, 3);
    EXPECT_EQ(onNull.GetClipRect(), TRect{});
}

// ---------------------------------------------------------------------------------------
// copies

TEST(TCanvasCopies, CopyRectOneToOneBetween32And24Bits)
{
    QImage a = MakeImage(QImage::Format_RGB32, 16, 10), b = MakeImage(QImage::Format_BGR888, 16, 10);
    TCanvas ca(&a), cb(&b);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 16; ++x)
            ca.SetPixel(x, y, (x * 15) | ((y * 25) << 8) | ((x ^ y) << 16));
    cb.CopyRect(Rect(2, 1, 12, 7), &ca, Rect(4, 3, 14, 9));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 2 && x < 12 && y >= 1 && y < 7;
            EXPECT_EQ(cb.GetPixel(x, y), inside ? ca.GetPixel(x + 2, y + 2) : clBlack) << x << "," << y;
        }
    // And back, as stored bytes, with XOR as copy mode undoing itself.
    QImage c = MakeImage(QImage::Format_RGB32, 16, 10);
    TCanvas cc(&c);
    cc.CopyRect(Rect(0, 0, 16, 10), &cb, Rect(0, 0, 16, 10));
    EXPECT_EQ(cc.GetPixel(2, 1), ca.GetPixel(4, 3));
    const QImage saved = c.copy();
    cc.SetCopyMode(cmSrcInvert);
    cc.CopyRect(Rect(0, 0, 16, 10), &ca, Rect(0, 0, 16, 10));
    EXPECT_NE(c, saved);
    cc.CopyRect(Rect(0, 0, 16, 10), &ca, Rect(0, 0, 16, 10));
    EXPECT_EQ(c, saved);
}

TEST(TCanvasCopies, OverlappingCopyWithinOneCanvasReadsTheOldPixels)
{
    QImage img = MakeImage(QImage::Format_BGR888, 10, 10);
    TCanvas canvas(&img);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            canvas.SetPixel(x, y, x + 10 * y);
    QImage before = img.copy();
    canvas.CopyRect(Rect(1, 2, 9, 10), &canvas, Rect(0, 0, 8, 8));
    TCanvas old(&before);
    for (int y = 2; y < 10; ++y)
        for (int x = 1; x < 9; ++x)
            EXPECT_EQ(canvas.GetPixel(x, y), old.GetPixel(x - 1, y - 2)) << x << "," << y;
}

TEST(TCanvasCopies, StretchDrawNearestAndSmoothed)
{
    QImage src(2, 2, QImage::Format_RGB32);
    src.setPixel(0, 0, qRgb(255, 0, 0));
    src.setPixel(1, 0, qRgb(0, 255, 0));
    src.setPixel(0, 1, qRgb(0, 0, 255));
    src.setPixel(1, 1, qRgb(255, 255, 255));
    for (const TFormatCase& f : {kFormats[0], kFormats[1]}) {
        QImage dst = MakeImage(f.Format, 8, 8);
        TCanvas canvas(&dst);
        canvas.StretchDraw(Rect(1, 1, 7, 7), src);  // 3 x 3 blocks
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                TColor want = clBlack;
                if (x >= 1 && x < 7 && y >= 1 && y < 7) {
                    const QRgb s = src.pixel((x - 1) / 3, (y - 1) / 3);
                    want = qRed(s) | (qGreen(s) << 8) | (qBlue(s) << 16);
                }
                EXPECT_EQ(canvas.GetPixel(x, y), want) << f.Name << " " << x << "," << y;
            }
        // Reducing takes every other pixel.
        TCanvas big(&dst);
        QImage half = MakeImage(f.Format, 4, 4);
        TCanvas ch(&half);
        ch.CopyRect(Rect(0, 0, 4, 4), &big, Rect(0, 0, 8, 8));
        EXPECT_EQ(ch.GetPixel(1, 1), big.GetPixel(2, 2));
        EXPECT_EQ(ch.GetPixel(3, 0), big.GetPixel(6, 0));
    }
    // Smoothed stretching mixes neighbours; nearest never does.
    QImage dst = MakeImage(QImage::Format_RGB32, 16, 16);
    TCanvas canvas(&dst);
    canvas.SetStretchMode(smHalftone);
    canvas.StretchDraw(Rect(0, 0, 16, 16), src);
    std::set<TColor> colours;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            colours.insert(canvas.GetPixel(x, y));
    EXPECT_GT(colours.size(), 4u);
    // A huge destination is clipped, not allocated or walked.
    canvas.SetStretchMode(smColorOnColor);
    canvas.StretchDraw(Rect(INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2), src);
    EXPECT_EQ(canvas.GetPixel(0, 0), clWhite);
    canvas.SetStretchMode(smHalftone);
    canvas.StretchDraw(Rect(-1000000, -1000000, 1000000, 1000000), src);
}

TEST(TCanvasCopies, DrawBitmapsOfEveryPixelFormat)
{
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        TBitmap bmp;
        bmp.SetPixelFormat(pf);
        bmp.SetSize(5, 4);
        TCanvas* bc = bmp.GetCanvas();
        bc->GetBrush()->SetColor(clWhite);
        bc->FillRect(Rect(1, 1, 4, 3));
        QImage dst = MakeImage(QImage::Format_RGB32, 7, 6);
        TCanvas canvas(&dst);
        canvas.Draw(2, 2, &bmp);
        EXPECT_EQ(Lit(canvas), Box(3, 3, 5, 4)) << pf;
    }
}

// ---------------------------------------------------------------------------------------
// text

TEST(TCanvasText, TextOutDrawsGlyphsOnTheBrushInsideItsCell)
{
    QImage img = MakeImage(QImage::Format_BGR888, 120, 40);
    TCanvas canvas(&img);
    canvas.GetFont()->SetColor(clWhite);
    canvas.GetFont()->SetHeight(-16);
    canvas.GetBrush()->SetColor(clRed);
    const int w = canvas.TextWidth("Hamburg"), h = canvas.TextHeight("Hamburg");
    ASSERT_GT(w, 20);
    ASSERT_GE(h, 16);
    canvas.TextOut(10, 5, "Hamburg");
    int white = 0, red = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) {
            const TColor c = canvas.GetPixel(x, y);
            const bool inCell = x >= 10 && x < 10 + w && y >= 5 && y < 5 + h;
            if (c == clWhite) {
                ++white;
                EXPECT_TRUE(y >= 5 && y < 5 + h) << x << "," << y;
            } else if (c == clRed) {
                ++red;
                EXPECT_TRUE(inCell) << x << "," << y;
            } else {
                EXPECT_EQ(c, clBlack) << "no smoothing: " << x << "," << y;
                EXPECT_FALSE(inCell) << x << "," << y;
            }
        }
    EXPECT_GT(white, 30);
    EXPECT_GT(red, w * h / 2);
    // A clear brush keeps the background; TextRect clips.
    img.fill(qRgb(0, 0, 0));
    canvas.GetBrush()->SetStyle(bsClear);
    canvas.TextRect(Rect(0, 0, 30, 40), 10, 5, "Hamburg");
    for (const auto& [x, y] : Lit(canvas)) {
        EXPECT_EQ(canvas.GetPixel(x, y), clWhite);
        EXPECT_LT(x, 30);
    }
    EXPECT_FALSE(Lit(canvas).empty());
}

TEST(TCanvasText, CharacterDrawnAgainEqualsAFreshDrawWhereverItLies)
{
    // A canvas that has drawn a character once draws it again from what it measured then;
    // a fresh canvas draws it from scratch. Both give the same pixels, also against the
    // target's edges, after a first draw the edge cut, and for italics overhanging the cell.
    struct TFontCase {
        int Height;
        TFontStylesSet Style;
    };
    const TFontCase fonts[] = {{-16, 0}, {-16, fsItalicBit}, {-30, fsBoldBit | fsItalicBit}};
    const QPoint firsts[] = {{70, 10}, {-3, 10}};
    const QPoint agains[] = {{5, 20}, {-2, 40}, {190, 20}};
    for (const TFontCase& f : fonts)
        for (int c = 0x20; c <= 0xFF; ++c) {
            if (c >= 0x7F && c < 0xA0)
                continue;
            const std::string text = QString(QChar(c)).toStdString();
            for (const QPoint& first : firsts) {
                QImage used = MakeImage(QImage::Format_BGR888, 200, 60);
                TCanvas canvas(&used);
                canvas.GetFont()->SetHeight(f.Height);
                canvas.GetFont()->SetStyle(f.Style);
                canvas.GetFont()->SetColor(clWhite);
                canvas.GetBrush()->SetStyle(bsClear);
                canvas.TextOut(first.x(), first.y(), text);
                for (const QPoint& again : agains) {
                    used.fill(Qt::black);
                    canvas.TextOut(again.x(), again.y(), text);
                    QImage fresh = MakeImage(QImage::Format_BGR888, 200, 60);
                    TCanvas other(&fresh);
                    other.GetFont()->Assign(canvas.GetFont());
                    other.GetBrush()->SetStyle(bsClear);
                    other.TextOut(again.x(), again.y(), text);
                    ASSERT_TRUE(used == fresh) << "character " << c << " height " << f.Height << " style "
                                               << int(f.Style) << " first at " << first.x() << " again at "
                                               << again.x() << "," << again.y();
                }
            }
        }
}

TEST(TCanvasTools, FontSizeHeightAndBrushColourRules)
{
    TFont f;
    f.SetSize(12);
    EXPECT_EQ(f.GetHeight(), -16);
    EXPECT_EQ(f.GetSize(), 12);
    f.SetHeight(-11);
    EXPECT_EQ(f.GetSize(), 8);
    EXPECT_EQ(f.ToQFont().pixelSize(), 11);
    f.SetStyle(fsBoldBit | fsItalicBit);
    EXPECT_TRUE(f.ToQFont().bold());
    EXPECT_TRUE(f.ToQFont().italic());
    TBrush b;
    b.SetStyle(bsClear);
    b.SetColor(clRed);
    EXPECT_EQ(b.GetStyle(), bsSolid);
    b.SetColor(clNone);
    EXPECT_EQ(b.GetStyle(), bsClear);
}

TEST(TCanvasTools, OnChangeReportsTheTouchedRectangle)
{
    QImage img = MakeImage(QImage::Format_RGB32, 20, 20);
    TCanvas canvas(&img);
    std::vector<TRect> seen;
    canvas.OnChange = [&](const TRect& r) { seen.push_back(r); };
    canvas.FillRect(Rect(2, 3, 5, 7));
    canvas.MoveTo(30, 30);
    canvas.LineTo(35, 35);  // off the target: nothing to report
    canvas.SetPixel(19, 19, clWhite);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], Rect(2, 3, 5, 7));
    EXPECT_EQ(seen[1], Rect(19, 19, 20, 20));
}

TEST(TCanvasHostile, ExtremeCoordinatesSizesAndRastersStayOnTheTarget)
{
    for (const TFormatCase& f : kFormats) {
        QImage img = MakeImage(f.Format, 16, 16);
        TCanvas canvas(&img);
        canvas.GetPen()->SetColor(clWhite);
        canvas.GetBrush()->SetColor(clWhite);
        const int v[] = {INT_MIN, INT_MIN + 1, -70000, -1, 0, 7, 15, 16, 70000, INT_MAX - 1, INT_MAX};
        for (int a : v)
            for (int b : v) {
                canvas.MoveTo(a, b);
                canvas.LineTo(b, a);
                canvas.Rectangle(a, b, b, a);
                canvas.FillRect(Rect(a, a, b, b));
                canvas.FrameRect(Rect(a, b, b, a));
                canvas.SetPixel(a, b, clWhite);
                (void)canvas.GetPixel(a, b);
                canvas.TextOut(a, b, "Wg");
                canvas.StretchBlt(Rect(a, b, 8, 8), canvas.GetRaster(), Rect(b, a, 4, 4));
            }
        canvas.GetPen()->SetWidth(INT_MAX);
        EXPECT_EQ(canvas.GetPen()->GetWidth(), 65535);
        canvas.GetPen()->SetWidth(9);
        for (int a : v) {
            const std::vector<TPoint> pts = {{a, 0}, {INT_MAX, a}, {0, INT_MIN}};
            canvas.MoveTo(a, 3);
            canvas.LineTo(3, a);
            canvas.Polygon(pts);
            canvas.Polyline(pts);
            canvas.Ellipse(a, a, 8, 8);
            canvas.Rectangle(a, 2, 9, a);
        }
        canvas.Polygon(nullptr, 5);
        canvas.Polyline(nullptr, 5);
    }
    // Rasters whose rows cannot hold their width, or of unknown depth, are not read.
    QImage img = MakeImage(QImage::Format_RGB32, 8, 8);
    TCanvas canvas(&img);
    const uint8_t bytes[16] = {255, 255, 255, 255, 255, 255, 255, 255};
    TRasterRef bad;
    bad.TopRow = bytes;
    bad.Width = 8;
    bad.Height = 2;
    bad.RowStep = 8;  // 8 pixels of 24 bits need 24 bytes a row
    bad.BitCount = 24;
    canvas.StretchBlt(Rect(0, 0, 8, 8), bad, Rect(0, 0, 8, 2));
    bad.RowStep = 24;
    bad.BitCount = 12;
    canvas.StretchBlt(Rect(0, 0, 8, 8), bad, Rect(0, 0, 8, 2));
    EXPECT_TRUE(Lit(canvas).empty());
}

// ---------------------------------------------------------------------------------------
// the platform bitmap's canvas

TEST(TBitmapCanvas, DrawsOnTheBitmapsOwnRowsThroughResizes)
{
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(6, 4);
    TCanvas* canvas = bmp.GetCanvas();
    EXPECT_EQ(canvas, bmp.GetCanvas());
    uint8_t* row = bmp.ScanLine(1);
    canvas->SetPixel(2, 1, 0x030201);
    EXPECT_EQ(bmp.ScanLine(1), row);  // drawing never moves the rows
    EXPECT_EQ(row[6], 3);
    EXPECT_EQ(row[7], 2);
    EXPECT_EQ(row[8], 1);
    bmp.SetSize(30, 20);
    canvas->GetBrush()->SetColor(clWhite);
    canvas->FillRect(Rect(25, 15, 30, 20));
    EXPECT_EQ(bmp.ScanLine(19)[29 * 3], 255);
    EXPECT_EQ(canvas->GetPixel(2, 1), 0x030201);
    bmp.SetPixelFormat(pf8bit);
    canvas->SetPixel(0, 0, clWhite);
    EXPECT_EQ(canvas->GetPixel(0, 0), clWhite);
    bmp.SetSize(0, 0);
    canvas->FillRect(Rect(0, 0, 5, 5));  // nothing to draw on
    EXPECT_EQ(canvas->GetPixel(0, 0), -1);
}

}  // namespace
