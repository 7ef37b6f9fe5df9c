// View backgrounds: fills, chessboard on both paths, diagonals, cropped frame, crop
// shadow, gradient against NumPy, wallpapers, and the image view's settings drawn on
// another canvas.
#include <gtest/gtest.h>

#include <cstring>

#include <QCoreApplication>
#include <QImage>

#include <memory>
#include <sstream>
#include <string>

#include "core/kxfuncs.h"
#include "core/kxview.h"
#include "platform/bitmap.h"
#include "platform/image.h"
#include "test_support.h"
#include "view/background.h"
#include "view/kestrixview.h"

using namespace Kestrixview;

namespace {

QRgb Q(TColor c)
{
    const TColor v = ColorToRGB(c);
    return qRgb(GetRValue(v), GetGValue(v), GetBValue(v));
}

QImage Filled(int W, int H, QRgb c)
{
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Draws Style over the area with everything else at its default.
void Draw(TCanvas* Canvas, TKXBackgroundStyle Style, TColor Color, int X, int Y, int W, int H, int IX1 = 0,
          int IY1 = 0, int IX2 = 0, int IY2 = 0, bool Designing = false, TBitmap* Bitmap = nullptr, int Cell = 16,
          TBrushStyle CellStyle = bsSolid)
{
    KXDrawBackground(Designing, Canvas, Bitmap, Style, Color, X, Y, W, H, IX1, IY1, IX2, IY2, Cell, CellStyle, clBlue,
                     nullptr, kxwoNormal);
}

// Every pixel outside (X, Y, W, H) still has colour Outside.
void ExpectUntouchedOutside(const QImage& img, int X, int Y, int W, int H, QRgb Outside)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (x < X || x >= X + W || y < Y || y >= Y + H) {
                ASSERT_EQ(img.pixel(x, y), Outside) << x << "," << y;
            }
        }
}

}  // namespace

TEST(Background, SolidAndHatchedFillsStayInTheArea)
{
    for (TKXBackgroundStyle s : {kxbsSolid, kxbsHorizontal, kxbsVertical, kxbsFDiagonal, kxbsBDiagonal, kxbsCross,
                                 kxbsDiagCross}) {
        QImage img = Filled(60, 50, qRgb(1, 2, 3));
        TCanvas canvas(&img);
        Draw(&canvas, s, clRed, 7, 9, 30, 20);
        ExpectUntouchedOutside(img, 7, 9, 30, 20, qRgb(1, 2, 3));
        int red = 0;
        for (int y = 9; y < 29; ++y)
            for (int x = 7; x < 37; ++x)
                red += img.pixel(x, y) == qRgb(255, 0, 0);
        if (s == kxbsSolid)
            EXPECT_EQ(red, 600);
        else
            EXPECT_TRUE(red > 20 && red < 600) << int(s) << " " << red;  // hatch lines only
    }
}

TEST(Background, ChessboardDirectAndCanvasPathsSwapColours)
{
    const int X = 3, Y = 5, W = 70, H = 50;
    auto cellColour = [&](int x, int y, bool whiteFirst) {
        const bool first = (((x - X) / 16 + (y - Y) / 16) & 1) == 0;
        return first == whiteFirst ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    };

    // On a 24-bit bitmap the pixels are written directly: white at (X, Y).
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(80, 60);
    for (int y = 0; y < 60; ++y)
        std::fill(bmp.ScanLine(y), bmp.ScanLine(y) + 240, uint8_t(77));
    TCanvas bc(&bmp);
    int changes = 0;
    bc.OnChange = [&](const TRect&) { ++changes; };
    Draw(&bc, kxbsChessboard, clWhite, X, Y, W, H, 0, 0, 0, 0, false, &bmp);
    EXPECT_GE(changes, 1);
    const QImage direct = bmp.ToQImage().convertToFormat(QImage::Format_RGB32);
    ExpectUntouchedOutside(direct, X, Y, W, H, qRgb(77, 77, 77));
    for (int y = Y; y < Y + H; ++y)
        for (int x = X; x < X + W; ++x)
            ASSERT_EQ(direct.pixel(x, y), cellColour(x, y, true)) << x << "," << y;

    // Without the bitmap (and for other brush styles or formats) the canvas draws the
    // cells, the complement first.
    QImage img = Filled(80, 60, qRgb(77, 77, 77));
    TCanvas canvas(&img);
    Draw(&canvas, kxbsChessboard, clWhite, X, Y, W, H);
    ExpectUntouchedOutside(img, X, Y, W, H, qRgb(77, 77, 77));
    for (int y = Y; y < Y + H; ++y)
        for (int x = X; x < X + W; ++x)
            ASSERT_EQ(img.pixel(x, y), cellColour(x, y, false)) << x << "," << y;

    TBitmap bmp32;
    bmp32.SetPixelFormat(pf32bit);
    bmp32.SetSize(80, 60);
    TCanvas c32(&bmp32);
    Draw(&c32, kxbsChessboard, clWhite, X, Y, W, H, 0, 0, 0, 0, false, &bmp32);
    const QImage canvasPath = bmp32.ToQImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(canvasPath.pixel(X, Y), qRgb(0, 0, 0));
    EXPECT_EQ(canvasPath.pixel(X + 16, Y), qRgb(255, 255, 255));
    EXPECT_EQ(canvasPath.pixel(X, Y + 16), qRgb(255, 255, 255));

    // A system colour is resolved before its complement is taken.
    QImage sys = Filled(40, 40, qRgb(0, 0, 0));
    TCanvas sc(&sys);
    Draw(&sc, kxbsChessboard, clBtnFace, 0, 0, 40, 40);
    const TColor face = ColorToRGB(clBtnFace);
    EXPECT_EQ(sys.pixel(0, 0), qRgb(255 - GetRValue(face), 255 - GetGValue(face), 255 - GetBValue(face)));
    EXPECT_EQ(sys.pixel(16, 0), Q(clBtnFace));
}

TEST(Background, ChessboardWithoutUsableCellsDrawsNothing)
{
    QImage img = Filled(40, 40, qRgb(5, 5, 5));
    TCanvas canvas(&img);
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(40, 40);
    TCanvas bc(&bmp);
    for (int cell : {0, -1, INT32_MIN}) {
        Draw(&canvas, kxbsChessboard, clWhite, 0, 0, 40, 40, 0, 0, 0, 0, false, nullptr, cell);
        Draw(&bc, kxbsChessboard, clWhite, 0, 0, 40, 40, 0, 0, 0, 0, false, &bmp, cell);
    }
    EXPECT_EQ(img, Filled(40, 40, qRgb(5, 5, 5)));
    EXPECT_EQ(bmp.ToQImage().pixel(10, 10) & 0xFFFFFF, 0u);
    // Huge areas and one-pixel cells finish: only the target's pixels are visited.
    Draw(&canvas, kxbsChessboard, clWhite, -1000000000, -1000000001, 2000000000, 2000000000, 0, 0, 0, 0, false,
         nullptr, 1);
    Draw(&bc, kxbsChessboard, clWhite, -1000000000, -5, 2000000000, 2000000000, 0, 0, 0, 0, false, &bmp, 1);
    // Cell parity still counts from (X, Y): an odd sum of offsets gives the colour itself.
    EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(1, 0), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(39, 39), qRgb(255, 255, 255));
    const QImage direct = bmp.ToQImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(direct.pixel(0, 0), qRgb(0, 0, 0));  // offsets 10^9 + 5: odd, the complement
    EXPECT_EQ(direct.pixel(1, 0), qRgb(255, 255, 255));
}

TEST(Background, DiagonalsCroppedAndCropShadow)
{
    // Diagonals: the fill, then the two diagonals in the complement.
    QImage img = Filled(40, 40, qRgb(1, 1, 1));
    TCanvas canvas(&img);
    Draw(&canvas, kxbsDiagonals, clRed, 5, 5, 20, 20);
    EXPECT_EQ(img.pixel(5, 5), qRgb(0, 255, 255));
    EXPECT_EQ(img.pixel(15, 15), qRgb(0, 255, 255));
    EXPECT_EQ(img.pixel(24, 6), qRgb(0, 255, 255));
    EXPECT_EQ(img.pixel(10, 6), qRgb(255, 0, 0));
    ExpectUntouchedOutside(img, 5, 5, 20, 20, qRgb(1, 1, 1));

    // Cropped: the colour at design time; the button face at run time, with a sunken edge
    // round the image.
    img = Filled(60, 60, qRgb(1, 1, 1));
    Draw(&canvas, kxbsCropped, clRed, 0, 0, 60, 60, 20, 20, 40, 40, true);
    EXPECT_EQ(img, Filled(60, 60, qRgb(255, 0, 0)));
    Draw(&canvas, kxbsCropped, clRed, 0, 0, 60, 60, 20, 20, 40, 40);
    EXPECT_EQ(img.pixel(2, 2), Q(clBtnFace));
    const int ex = gEdgeX, ey = gEdgeY;
    EXPECT_EQ(img.pixel(20 - ex, 30), Q(clBtnShadow));
    EXPECT_EQ(img.pixel(30, 20 - ey), Q(clBtnShadow));
    EXPECT_EQ(img.pixel(40 + ex - 1, 30), Q(clBtnHighlight));
    EXPECT_EQ(img.pixel(30, 40 + ey - 1), Q(clBtnHighlight));
    if (ex >= 2) {
        EXPECT_EQ(img.pixel(20 - ex + 1, 30), Q(cl3DDkShadow));
        EXPECT_EQ(img.pixel(40 + ex - 2, 30), Q(cl3DLight));
    }
    // An image of one pixel either way: no edge.
    for (const TRect& r : {Rect(20, 20, 21, 40), Rect(20, 20, 40, 21)}) {
        Draw(&canvas, kxbsCropped, clRed, 0, 0, 60, 60, r.Left, r.Top, r.Right, r.Bottom);
        EXPECT_EQ(img, Filled(60, 60, Q(clBtnFace)));
    }

    // Crop shadow on (200, 200, 200): right band starts at the image's right edge, six rows
    // down; the bottom band likewise.
    const TColor grey = Kestrixproc::RGB2TColor(200, 200, 200);
    img = Filled(60, 60, qRgb(1, 1, 1));
    Draw(&canvas, kxbsCropShadow, grey, 0, 0, 60, 60, 10, 10, 30, 30);
    EXPECT_EQ(img.pixel(30, 16), qRgb(40, 40, 40));
    EXPECT_EQ(img.pixel(30, 15), qRgb(200, 200, 200));
    EXPECT_EQ(img.pixel(16, 30), qRgb(40, 40, 40));
    EXPECT_EQ(img.pixel(15, 30), qRgb(200, 200, 200));
    EXPECT_LT(qRed(img.pixel(30, 20)), qRed(img.pixel(33, 20)));
    EXPECT_LT(qRed(img.pixel(33, 20)), qRed(img.pixel(35, 20)));
    EXPECT_EQ(img.pixel(36, 20), qRgb(200, 200, 200));
    EXPECT_EQ(img.pixel(20, 20), qRgb(200, 200, 200));  // under the image: the fill only

    // One-pixel images and design time: the fill without a shadow.
    for (const TRect& r : {Rect(10, 10, 11, 30), Rect(10, 10, 30, 11), Rect(10, 10, 10, 10)}) {
        Draw(&canvas, kxbsCropShadow, grey, 0, 0, 60, 60, r.Left, r.Top, r.Right, r.Bottom);
        EXPECT_EQ(img, Filled(60, 60, qRgb(200, 200, 200))) << r.Left << "," << r.Top << "," << r.Right;
    }
    Draw(&canvas, kxbsCropShadow, grey, 0, 0, 60, 60, 10, 10, 30, 30, true);
    EXPECT_EQ(img, Filled(60, 60, qRgb(200, 200, 200)));

    // Styles outside the enumeration draw nothing.
    img = Filled(20, 20, qRgb(1, 1, 1));
    Draw(&canvas, TKXBackgroundStyle(12), clRed, 0, 0, 20, 20);
    Draw(&canvas, TKXBackgroundStyle(255), clRed, 0, 0, 20, 20);
    EXPECT_EQ(img, Filled(20, 20, qRgb(1, 1, 1)));
}

TEST(BackgroundInterop, GradientMatchesNumPyRamp)
{
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("ramp.py"), R"(import numpy as np
for n in (256, 100, 7, 2):
    r = np.linspace(255, 0, n)
    b = np.linspace(0, 255, n)
    print(n, ' '.join('%d,%d' % (int(np.rint(x)), int(np.rint(y))) for x, y in zip(r, b)))
)");
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("ramp.py"), &out), 0);
    std::istringstream lines(out);
    int n;
    int cases = 0;
    while (lines >> n) {
        // Vertical through the background style (red at the top), horizontal directly.
        QImage v = Filled(12, n + 6, qRgb(9, 9, 9));
        TCanvas vc(&v);
        KXDrawBackground(false, &vc, nullptr, kxbsGradient, clRed, 1, 3, 10, n, 0, 0, 0, 0, 16, bsSolid, clBlue,
                         nullptr, kxwoNormal);
        QImage h = Filled(n + 4, 5, qRgb(9, 9, 9));
        TCanvas hc(&h);
        EXPECT_TRUE(KXDrawGradient(Rect(2, 1, 2 + n, 4), &hc, clRed, clBlue, false));
        for (int k = 0; k < n; ++k) {
            std::string pair;
            lines >> pair;
            const int r = std::stoi(pair.substr(0, pair.find(','))), b = std::stoi(pair.substr(pair.find(',') + 1));
            for (int x = 1; x < 11; ++x) {
                const QRgb p = v.pixel(x, 3 + k);
                ASSERT_LE(std::abs(qRed(p) - r), 1) << n << " row " << k;
                ASSERT_LE(std::abs(qBlue(p) - b), 1) << n << " row " << k;
                ASSERT_EQ(qGreen(p), 0);
            }
            for (int y = 1; y < 4; ++y) {
                const QRgb p = h.pixel(2 + k, y);
                ASSERT_LE(std::abs(qRed(p) - r), 1) << n << " column " << k;
                ASSERT_LE(std::abs(qBlue(p) - b), 1) << n << " column " << k;
            }
        }
        // The ends are exact, and nothing outside the rectangle changed.
        EXPECT_EQ(v.pixel(1, 3), qRgb(255, 0, 0));
        EXPECT_EQ(v.pixel(10, 3 + n - 1), qRgb(0, 0, 255));
        ExpectUntouchedOutside(v, 1, 3, 10, n, qRgb(9, 9, 9));
        ExpectUntouchedOutside(h, 2, 1, n, 3, qRgb(9, 9, 9));
        ++cases;
    }
    EXPECT_EQ(cases, 4);
}

TEST(Background, GradientEdgeCases)
{
    QImage img = Filled(10, 10, qRgb(9, 9, 9));
    TCanvas canvas(&img);
    canvas.GetBrush()->SetColor(clLime);
    EXPECT_FALSE(KXDrawGradient(Rect(0, 0, 5, 5), nullptr, clRed, clBlue, true));
    EXPECT_TRUE(KXDrawGradient(Rect(5, 5, 5, 9), &canvas, clRed, clBlue, true));   // empty
    EXPECT_TRUE(KXDrawGradient(Rect(5, 5, 2, 9), &canvas, clRed, clBlue, false));  // reversed
    EXPECT_EQ(img, Filled(10, 10, qRgb(9, 9, 9)));
    EXPECT_TRUE(KXDrawGradient(Rect(0, 0, 10, 1), &canvas, clRed, clBlue, true));  // one row: the start colour
    EXPECT_EQ(img.pixel(9, 0), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.GetBrush()->GetColor(), clLime);  // the brush is left as it was
    // Rectangles far beyond the canvas finish at once.
    EXPECT_TRUE(KXDrawGradient(Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), &canvas, clRed, clBlue, true));
    EXPECT_TRUE(KXDrawGradient(Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), &canvas, clRed, clBlue, false));
    EXPECT_EQ(qGreen(img.pixel(5, 5)), 0);
}

TEST(Background, WallPaperNormalStretchAndTile)
{
    // A 3 x 2 picture with six distinct colours.
    TPicture paper;
    TBitmap src;
    src.SetPixelFormat(pf24bit);
    src.SetSize(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = src.ScanLine(y) + x * 3;
            p[0] = uint8_t(40 * x);
            p[1] = uint8_t(100 * y);
            p[2] = uint8_t(200);
        }
    paper.SetBitmap(&src);
    auto paperAt = [](int x, int y) { return qRgb(200, 100 * y, 40 * x); };

    auto draw = [&](QImage& img, TKXWallPaperStyle style, int X, int Y, int W, int H, TPicture* p) {
        TCanvas canvas(&img);
        KXDrawBackground(false, &canvas, nullptr, kxbsSolid, clBlack, X, Y, W, H, 0, 0, 0, 0, 16, bsSolid, clBlue, p,
                         style);
    };

    // Normal: once at the canvas origin, whatever X and Y are.
    QImage img = Filled(30, 30, qRgb(9, 9, 9));
    draw(img, kxwoNormal, 10, 10, 15, 15, &paper);
    EXPECT_EQ(img.pixel(0, 0), paperAt(0, 0));
    EXPECT_EQ(img.pixel(2, 1), paperAt(2, 1));
    EXPECT_EQ(img.pixel(3, 0), qRgb(9, 9, 9));
    EXPECT_EQ(img.pixel(12, 12), qRgb(0, 0, 0));

    // Stretch: to the full Width x Height from the origin, even with X and Y not 0.
    img = Filled(60, 60, qRgb(9, 9, 9));
    draw(img, kxwoStretch, 10, 10, 30, 20, &paper);
    EXPECT_EQ(img.pixel(0, 0), paperAt(0, 0));
    EXPECT_EQ(img.pixel(29, 19), paperAt(2, 1));
    EXPECT_EQ(img.pixel(15, 5), paperAt(1, 0));
    EXPECT_EQ(img.pixel(30, 5), qRgb(9, 9, 9));
    EXPECT_EQ(img.pixel(5, 20), qRgb(9, 9, 9));
    EXPECT_EQ(img.pixel(35, 25), qRgb(0, 0, 0));  // the fill beyond the picture

    // Tile: whole tiles from the origin until the rows and columns reach Width and Height.
    img = Filled(40, 40, qRgb(9, 9, 9));
    draw(img, kxwoTile, 0, 0, 10, 5, &paper);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(img.pixel(x, y), paperAt(x % 3, y % 2)) << x << "," << y;
    EXPECT_EQ(img.pixel(12, 0), qRgb(9, 9, 9));  // past the last tile and the fill
    EXPECT_EQ(img.pixel(0, 6), qRgb(9, 9, 9));

    // An empty picture, none, and a tiny tile over a huge area.
    TPicture empty;
    img = Filled(40, 40, qRgb(9, 9, 9));
    draw(img, kxwoTile, 0, 0, 40, 40, &empty);
    draw(img, kxwoStretch, 0, 0, 40, 40, nullptr);
    EXPECT_EQ(img, Filled(40, 40, qRgb(0, 0, 0)));
    draw(img, kxwoTile, 0, 0, INT32_MAX, INT32_MAX, &paper);
    EXPECT_EQ(img.pixel(39, 39), paperAt(39 % 3, 39 % 2));
}

namespace {
// A 4 x 3 graphic that is not a bitmap: it fills whatever rectangle it is drawn into.
class TSolidGraphic : public TGraphic {
public:
    static const TGraphicClassInfo ClassInfo;
    TGraphicClass GetGraphicClass() const override { return &ClassInfo; }
    void Assign(TObject* Source) override
    {
        if (!dynamic_cast<TSolidGraphic*>(Source))
            TGraphic::Assign(Source);
    }
    void Draw(TCanvas* Canvas, const TRect& R) override
    {
        Canvas->GetBrush()->SetStyle(bsSolid);
        Canvas->GetBrush()->SetColor(Kestrixproc::RGB2TColor(250, 20, 30));
        Canvas->FillRect(R);
    }
    bool GetEmpty() const override { return false; }
    int GetWidth() const override { return 4; }
    int GetHeight() const override { return 3; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    void LoadFromStream(TStream*) override {}
    void SaveToStream(TStream*) override {}
};
const TGraphicClassInfo TSolidGraphic::ClassInfo{"TSolidGraphic",
                                                 [] { return std::unique_ptr<TGraphic>(new TSolidGraphic); }};
}  // namespace

TEST(Background, WallPaperOfAnotherGraphicClass)
{
    // The picture's own bitmap keeps older pixels; the graphic shown is the other one.
    TPicture paper;
    TBitmap old;
    old.SetPixelFormat(pf24bit);
    old.SetSize(2, 2);
    paper.SetBitmap(&old);
    TSolidGraphic solid;
    paper.SetGraphic(&solid);
    const QRgb red = qRgb(250, 20, 30), fill = qRgb(0, 0, 0);
    auto draw = [&](TKXWallPaperStyle style, int W, int H) {
        QImage img = Filled(30, 30, qRgb(9, 9, 9));
        TCanvas canvas(&img);
        KXDrawBackground(false, &canvas, nullptr, kxbsSolid, clBlack, 0, 0, W, H, 0, 0, 0, 0, 16, bsSolid, clBlue,
                         &paper, style);
        return img;
    };
    QImage img = draw(kxwoNormal, 20, 20);
    EXPECT_EQ(img.pixel(0, 0), red);
    EXPECT_EQ(img.pixel(3, 2), red);
    EXPECT_EQ(img.pixel(4, 0), fill);
    EXPECT_EQ(img.pixel(0, 3), fill);
    img = draw(kxwoStretch, 20, 10);
    EXPECT_EQ(img.pixel(19, 9), red);
    EXPECT_EQ(img.pixel(19, 10), qRgb(9, 9, 9));
    img = draw(kxwoTile, 10, 7);  // whole tiles until the rows and columns reach the size
    EXPECT_EQ(img.pixel(11, 8), red);
    EXPECT_EQ(img.pixel(12, 0), qRgb(9, 9, 9));
    EXPECT_EQ(img.pixel(0, 9), qRgb(9, 9, 9));
}

TEST(Background, ViewDrawsItsSettingsOnAnotherCanvas)
{
    TKestrixView v;
    v.SetBorderStyle(bsNone);
    v.SetBounds(0, 0, 50, 40);
    v.SetBackGround(clWhite);
    EXPECT_EQ(v.GetBackgroundStyle(), kxbsSolid);
    EXPECT_EQ(v.GetChessboardSize(), 16);
    EXPECT_EQ(v.GetGradientEndColor(), TColor(0x00FF0000));
    EXPECT_EQ(v.GetWallPaperStyle(), kxwoNormal);
    v.SetBackgroundStyle(kxbsChessboard);
    v.SetChessboardStyle(8, bsSolid);
    EXPECT_EQ(v.GetChessboardSize(), 8);
    EXPECT_EQ(v.GetChessboardBrushStyle(), bsSolid);

    // The control's whole area, whatever the image, through the canvas path.
    v.GetKXBitmap()->Allocate(10, 10, kx24RGB);
    QImage img = Filled(70, 60, qRgb(77, 77, 77));
    TCanvas canvas(&img);
    v.DrawBackgroundToCanvas(&canvas);
    ExpectUntouchedOutside(img, 0, 0, 50, 40, qRgb(77, 77, 77));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(img.pixel(x, y), ((x / 8 + y / 8) & 1) ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) << x << "," << y;

    v.SetBackgroundStyle(kxbsGradient);
    v.SetGradientEndColor(clLime);
    v.DrawBackgroundToCanvas(&canvas);
    EXPECT_EQ(img.pixel(20, 0), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(20, 39), qRgb(0, 255, 0));
    EXPECT_EQ(img.pixel(60, 50), qRgb(77, 77, 77));
}

TEST(Background, ViewSettersRepaintTheWindow)
{
    TKestrixView v;
    v.SetBorderStyle(bsNone);
    v.SetBounds(0, 0, 64, 64);
    v.SetBackGround(clWhite);
    v.GetKXBitmap()->Allocate(8, 8, kx24RGB);
    v.GetKXBitmap()->Fill(0x00808080);
    v.Update();
    v.show();
    QCoreApplication::processEvents();
    auto shot = [&] {
        v.FlushPaint();
        return v.ComposeClient();
    };
    EXPECT_EQ(shot().pixel(4, 0), qRgb(255, 255, 255));
    v.SetChessboardStyle(4, bsSolid);
    v.SetBackgroundStyle(kxbsChessboard);
    EXPECT_EQ(shot().pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(shot().pixel(4, 0), qRgb(0, 0, 0));
    v.SetBackgroundStyle(kxbsGradient);
    v.SetGradientEndColor(clRed);
    EXPECT_EQ(shot().pixel(0, 63), qRgb(255, 0, 0));
    v.SetGradientEndColor(clBlue);
    EXPECT_EQ(shot().pixel(0, 63), qRgb(0, 0, 255));
    // The wallpaper setter copies the caller's picture and repaints.
    {
        TBitmap src;
        src.SetPixelFormat(pf24bit);
        src.SetSize(2, 2);
        for (int y = 0; y < 2; ++y)
            std::memset(src.ScanLine(y), 0x40, 6);
        TPicture paper;
        paper.SetBitmap(&src);
        v.SetWallPaper(&paper);
    }
    EXPECT_EQ(v.GetWallPaper()->GetBitmap()->GetWidth(), 2);
    EXPECT_EQ(shot().pixel(1, 1), qRgb(0x40, 0x40, 0x40));
    v.SetWallPaper(nullptr);
    EXPECT_TRUE(v.GetWallPaper()->GetBitmap()->Empty());
    EXPECT_NE(shot().pixel(1, 1), qRgb(0x40, 0x40, 0x40));
}
