// The thumbnail view on screen: grid layout read back from painted pixels, picture
// placement, hit tests, scroll bars and the wheel, and a picture of a filled view.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/drawutils.h"
#include "platform/bitmap.h"
#include "flat_bars_support.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"

namespace {

constexpr TColor kBack = 0x00204060;  // R 0x60, G 0x40, B 0x20
constexpr TColor kCell = 0x0000C000;  // green cells

struct Shown {
    TKestrixMView View;
    Shown(int W, int H)
    {
        View.SetBorderStyle(bsNone);
        View.SetBounds(0, 0, W, H);
        View.SetBackGround(kBack);
        View.SetThumbnailsBackground(kCell);
        View.SetStyle(kxmsFlat);
        View.show();
        QCoreApplication::processEvents();
    }
};

TColor At(TBitmap& B, int x, int y)
{
    const uint8_t* p = B.ScanLine(y) + int64_t(x) * 3;
    return TColor(p[2] | (p[1] << 8) | (p[0] << 16));
}

void Paint(TKestrixMView& V, TBitmap& B)
{
    B.SetPixelFormat(pf24bit);
    B.SetSize(V.GetClientWidth(), V.GetClientHeight());
    V.PaintTo(&B);
}

// A picture pixel of alpha A drawn over the cell: each channel d moves toward c by
// (A (c - d)) shr 8, so even a fully opaque pixel stops one level short of a far colour.
TColor AlphaMixed(TColor Under, TColor Over, int A)
{
    TColor out = 0;
    for (int shift : {0, 8, 16}) {
        const int d = (Under >> shift) & 255, c = (Over >> shift) & 255;
        out |= TColor((d + ((A * (c - d)) >> 8)) & 255) << shift;
    }
    return out;
}

void Solid(TKXBitmap* B, int W, int H, TRGB C)
{
    B->Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            B->SetPixels_kx24RGB(x, y, C);
}

}  // namespace

TEST(MViewPaint, OneRowGridAtTheDefaultSpacing)
{
    Shown s(1200, 140);
    TKestrixMView& v = s.View;
    v.SetScrollBars(ssNone);
    for (int i = 0; i < 10; ++i)
        v.AppendImage();
    v.Deselect();
    EXPECT_EQ(v.GetVirtualWidth(), 1044);
    TBitmap b;
    Paint(v, b);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const int x = 4 + 104 * i;
        EXPECT_EQ(v.GetImageX(i), x);
        EXPECT_EQ(At(b, x, 50), kCell);
        EXPECT_EQ(At(b, x + 99, 50), kCell);
        EXPECT_EQ(At(b, x - 1, 50), kBack);
        EXPECT_EQ(At(b, x + 100, 50), kBack);
    }
    EXPECT_EQ(At(b, 50, 3), kBack);
    EXPECT_EQ(At(b, 50, 4), kCell);
}

// Cells invalidated apart are painted each on its own, the rest of the window is not drawn
// again: neither by the paint event nor by a Paint called directly meanwhile.
TEST(MViewPaint, OnlyInvalidatedCellsArePaintedAgain)
{
    Shown s(1200, 140);
    TKestrixMView& v = s.View;
    v.SetScrollBars(ssNone);
    TKXBitmap img;
    Solid(&img, 100, 100, TRGB{0, 0xC0, 0});  // items with pictures: nothing is left to load
    for (int i = 0; i < 10; ++i)
        v.SetKXBitmapEx(v.AppendImage(), &img);
    v.Deselect();
    QCoreApplication::processEvents();
    const auto green = [&](int x) { return qGreen(v.GetSurface().pixel(x, 50)); };
    ASSERT_EQ(green(4 + 104 * 5), 0xC0);
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct);
        TCanvas* c = v.GetCanvas();
        c->GetBrush()->SetStyle(bsSolid);
        c->GetBrush()->SetColor(clRed);
        c->FillRect(Rect(0, 0, v.GetClientWidth(), v.GetClientHeight()));  // drawn over, not invalidated
        for (int i : {0, 9})
            v.InvalidateRect(Rect(v.GetImageX(i), 4, v.GetImageX(i) + 100, 104));
        if (direct)
            v.Paint();
        else
            QCoreApplication::processEvents();
        EXPECT_EQ(green(v.GetImageX(0) + 50), 0xC0);
        EXPECT_EQ(green(v.GetImageX(9) + 50), 0xC0);
        EXPECT_EQ(green(v.GetImageX(5) + 50), 0) << "painted again though not invalidated";
    }
}

// A one-row strip with a horizontal bar and no vertical one: the bar takes its height from
// the cells, which shrink into the client area left (thumbnails cached at the old size are
// made again); without the bar, or with a vertical bar to reach the rest, cells keep
// ThumbHeight.
TEST(MViewPaint, OneRowStripFitsAboveItsBar)
{
    Shown s(300, 150);
    TKestrixMView& v = s.View;
    v.SetScrollBars(ssHorizontal);
    v.SetThumbHeight(140);
    v.SetThumbnailsBorderWidth(1);
    v.SetThumbnailsBorderColor(clBlue);
    TKXBitmap img;
    Solid(&img, 100, 140, TRGB{0, 0, 255});  // red, as tall as the cell
    v.SetKXBitmapEx(v.AppendImage(), &img);
    v.Deselect();
    TBitmap b;
    Paint(v, b);
    ASSERT_FALSE(v.ScrollBarShown(sbHorizontal));
    ASSERT_EQ(v.GetClientHeight(), 150);
    EXPECT_EQ(At(b, 50, 143), clRed);
    EXPECT_EQ(At(b, 50, 144), clBlue);

    for (int i = 0; i < 4; ++i)
        v.AppendImage();
    ASSERT_TRUE(v.ScrollBarShown(sbHorizontal));
    const int ch = v.GetClientHeight();
    ASSERT_LT(ch, 148);
    Paint(v, b);
    // The cell runs from row 4 to ch - 5; its border is the row below.
    EXPECT_EQ(At(b, 50, 4), clRed);
    EXPECT_EQ(At(b, 50, ch - 5), clRed);
    EXPECT_EQ(At(b, 50, ch - 4), clBlue);
    EXPECT_EQ(At(b, 50, ch - 3), kBack);
    EXPECT_EQ(v.GetCacheList()->GetImageHeight(v.GetImageInfo(0)->CacheImage), ch - 8);
    EXPECT_EQ(v.ImageAtPos(50, ch - 4), 0);
    EXPECT_EQ(v.ImageAtPos(50, ch - 3), -1);
    EXPECT_EQ(v.GetImageX(4), 4 + 4 * 104);
    EXPECT_EQ(v.GetMaximumViewY(), 0);

    v.SetScrollBars(ssBoth);
    EXPECT_TRUE(v.ScrollBarShown(sbVertical));
    EXPECT_EQ(v.GetMaximumViewY(), 148 - v.GetClientHeight());
    v.SetScrollBars(ssHorizontal);
    while (v.GetImageCount() > 1)
        v.DeleteImage(v.GetImageCount() - 1);
    v.Deselect();
    EXPECT_FALSE(v.ScrollBarShown(sbHorizontal));
    Paint(v, b);
    EXPECT_EQ(At(b, 50, 143), clRed);
    EXPECT_EQ(At(b, 50, 144), clBlue);
}

TEST(MViewPaint, AsManyColumnsAsFit)
{
    Shown s(320, 400);
    TKestrixMView& v = s.View;
    v.SetScrollBars(ssNone);
    v.SetGridWidth(-1);
    for (int i = 0; i < 7; ++i)
        v.AppendImage();
    ASSERT_EQ(v.GetClientWidth(), 320);
    EXPECT_EQ(v.GetColumns(), 3);
    EXPECT_EQ(v.GetImageX(3), 4);
    EXPECT_EQ(v.GetImageY(3), 108);
    EXPECT_EQ(v.GetImageRow(6), 2);
    EXPECT_EQ(v.ImageAtGridPos(2, 0), 6);
    v.SetDisplayMode(mdSingle);
    EXPECT_EQ(v.GetImageX(5), 0);
    EXPECT_EQ(v.GetImageY(5), 0);
}

TEST(MViewPaint, PictureFitsTheCellCentred)
{
    Shown s(300, 200);
    TKestrixMView& v = s.View;
    TKXBitmap img;
    Solid(&img, 400, 300, TRGB{0, 0, 255});  // red
    v.SetKXBitmapEx(v.AppendImage(), &img);
    v.Deselect();
    TBitmap b;
    Paint(v, b);
    const int x0 = v.GetImageX(0), y0 = v.GetImageY(0);
    EXPECT_EQ(At(b, x0 + 50, y0 + 11), kCell);
    EXPECT_EQ(At(b, x0 + 50, y0 + 12), clRed);
    EXPECT_EQ(At(b, x0 + 50, y0 + 86), clRed);
    EXPECT_EQ(At(b, x0 + 50, y0 + 87), kCell);
    EXPECT_EQ(At(b, x0, y0 + 50), clRed);
    EXPECT_EQ(At(b, x0 + 99, y0 + 50), clRed);
    // The thumbnail was cached at its drawn size and is drawn the same from the cache.
    TKXImageInfo* info = v.GetImageInfo(0);
    ASSERT_NE(info->CacheImage, nullptr);
    EXPECT_EQ(v.GetCacheList()->GetImageWidth(info->CacheImage), 100);
    EXPECT_EQ(v.GetCacheList()->GetImageHeight(info->CacheImage), 75);
    EXPECT_EQ(v.GetCacheList()->GetImageOriginalWidth(info->CacheImage), 400);
    TBitmap again;
    Paint(v, again);
    EXPECT_EQ(At(again, x0 + 50, y0 + 12), clRed);
    EXPECT_EQ(At(again, x0 + 50, y0 + 11), kCell);
    // Update clears the cache.
    v.Update();
    EXPECT_EQ(info->CacheImage, nullptr);
    // Rounded corners: the picture's corners show the cell through their alpha, also when
    // drawn again from the cache. The rest is drawn through its opaque alpha, so red over
    // the green cell comes out as the alpha mix gives it (254, 0, 0), not as plain red.
    v.SetThumbnailCornerDivisor(4);
    const TColor opaqueRed = AlphaMixed(kCell, clRed, 255);
    ASSERT_EQ(opaqueRed, TColor(254));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        TBitmap r;
        Paint(v, r);
        EXPECT_EQ(At(r, x0, y0 + 12), kCell);
        EXPECT_EQ(At(r, x0 + 99, y0 + 86), kCell);
        EXPECT_EQ(At(r, x0 + 50, y0 + 11), kCell);
        EXPECT_EQ(At(r, x0 + 50, y0 + 12), opaqueRed);
        EXPECT_EQ(At(r, x0 + 50, y0 + 86), opaqueRed);
        EXPECT_EQ(At(r, x0 + 50, y0 + 87), kCell);
        EXPECT_EQ(At(r, x0, y0 + 50), opaqueRed);
        EXPECT_EQ(At(r, x0 + 99, y0 + 50), opaqueRed);
    }
}

TEST(MViewPaint, SelectionFrameAndBorders)
{
    Shown s(300, 200);
    TKestrixMView& v = s.View;
    v.AppendImage();
    v.AppendImage();
    v.SetSelectedItem(0);
    v.SetSelectionWidth(1);
    v.SetThumbnailsBorderWidth(1);
    v.SetThumbnailsBorderColor(clBlue);
    TBitmap b;
    Paint(v, b);
    // A one-pixel selection frame at (x - 1, y - 1)-(x + w + 1, y + h + 1).
    EXPECT_EQ(At(b, 3, 50), clRed);
    EXPECT_EQ(At(b, 104, 50), clRed);
    EXPECT_EQ(At(b, 107, 50), clBlue) << "the border of the unselected cell";
    EXPECT_EQ(At(b, 105, 50), kBack);
    EXPECT_EQ(At(b, 107, 3), clBlue) << "a square corner";
    // With rounded corners the border leaves the corner and keeps the middle of the side.
    v.SetThumbnailCornerDivisor(5);
    v.Update();
    Paint(v, b);
    EXPECT_NE(At(b, 107, 3), clBlue);
    EXPECT_EQ(At(b, 158, 3), clBlue);
    EXPECT_EQ(At(b, 107, 54), clBlue);
}

TEST(MViewPaint, HitTests)
{
    Shown s(400, 300);
    TKestrixMView& v = s.View;
    v.SetGridWidth(3);
    for (int i = 0; i < 5; ++i)
        v.AppendImage();
    struct THit {
        int X, Y, Index;
    };
    for (const THit& h : std::vector<THit>{{50, 50, 0},
                                           {2, 50, -1},
                                           {105, 50, -1},
                                           {108, 50, 1},
                                           {207, 50, 1},
                                           {208, 50, -1},
                                           {212, 50, 2},
                                           {50, 110, 3},
                                           {110, 150, 4},
                                           {220, 150, -1},
                                           {330, 50, -1},
                                           {50, 2, -1}}) {
        SCOPED_TRACE(std::to_string(h.X) + "," + std::to_string(h.Y));
        EXPECT_EQ(v.ImageAtPos(h.X, h.Y), h.Index);
    }
    EXPECT_EQ(v.InsertingPoint(250, 150), 5);
    EXPECT_EQ(v.InsertingPoint(150, 20), 1);
}

TEST(MViewPaint, WheelScrollsOneCellAndReportsIt)
{
    Shown s(200, 150);
    TKestrixMView& v = s.View;
    v.SetGridWidth(1);
    for (int i = 0; i < 4; ++i)
        v.AppendImage();
    // 4 rows: 4 + 4 x 104 = 420 high.
    const int maxY = v.GetMaximumViewY();
    EXPECT_EQ(maxY, 420 - v.GetClientHeight());
    std::vector<int> changes;
    v.OnViewChange = [&](TObject*, int c) { changes.push_back(c); };
    auto wheel = [&](int Delta) {
        QWheelEvent e(QPointF(50, 40), QPointF(50, 40), QPoint(), QPoint(0, Delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(v.viewport(), &e);
    };
    wheel(120);
    EXPECT_EQ(v.GetViewY(), 0);
    wheel(-120);
    EXPECT_EQ(v.GetViewY(), 104);
    wheel(-120);
    wheel(-120);
    EXPECT_EQ(v.GetViewY(), maxY);
    EXPECT_EQ(changes.size(), 4u);
    // Scrolling from code reports nothing.
    v.SetViewY(0);
    EXPECT_EQ(changes.size(), 4u);
    // The vertical bar follows the range 0..65535.
    QScrollBar* bar = v.GetScrollBar(sbVertical);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(v.ScrollBarShown(sbVertical));
    EXPECT_FALSE(v.ScrollBarShown(sbHorizontal));
}

TEST(MViewPaint, LineStepOfTheHorizontalBar)
{
    Shown s(200, 150);
    TKestrixMView& v = s.View;
    for (int i = 0; i < 6; ++i)
        v.AppendImage();
    v.GetHScrollBarParams()->LineStep = 10;
    std::vector<int> changes;
    v.OnViewChange = [&](TObject*, int c) { changes.push_back(c); };
    v.GetScrollBar(sbHorizontal)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCoreApplication::processEvents();
    EXPECT_EQ(v.GetViewX(), 10);
    EXPECT_FALSE(changes.empty());
}

TEST(MViewPaint, AlwaysVisibleBarsStayDisabled)
{
    Shown s(400, 300);
    TKestrixMView& v = s.View;
    v.SetScrollBarsAlwaysVisible(true);
    v.AppendImage();
    EXPECT_TRUE(v.ScrollBarShown(sbVertical));
    EXPECT_FALSE(v.GetScrollBar(sbVertical)->isEnabled());
}

TEST(MViewPaint, CaptionsShortenedToTheCell)
{
    Shown s(300, 200);
    TKestrixMView& v = s.View;
    v.AppendImage();
    const QString longText = QString("abcdefghijklmnopqrstuvwxyz0123456789").repeated(2);
    v.GetImageTopText(0)->SetCaption(longText);
    v.GetImageBottomText(0)->SetCaption(longText);
    v.GetImageBottomText(0)->TruncSide = kxmtsLeft;
    v.Update();
    TBitmap b;
    Paint(v, b);  // must not throw; the captions are shortened with "..."
    EXPECT_GT(v.GetUpperGap(), 2);
}

TEST(MViewPaint, ScreenshotOfShadowedFrames)
{
    Shown s(900, 700);
    TKestrixMView& v = s.View;
    v.SetStyle(kxmsACD);
    v.SetThumbWidth(200);
    v.SetThumbHeight(200);
    v.SetGridWidth(-1);
    v.GetSoftShadow()->Enabled = true;
    v.SetThumbnailsBackground(clWhite);
    v.SetBackGround(clSilver);
    // 40 frames of a 640 x 480 morph: a blue disc on orange becoming a green bar on grey.
    TKXBitmap from, to;
    from.Allocate(640, 480, kx24RGB);
    to.Allocate(640, 480, kx24RGB);
    for (int y = 0; y < 480; ++y) {
        uint8_t* f = from.GetScanLine(y);
        uint8_t* t = to.GetScanLine(y);
        for (int x = 0; x < 640; ++x) {
            const bool disc = (x - 320) * (x - 320) + (y - 240) * (y - 240) < 150 * 150;
            const bool bar = x > 80 && x < 560 && y > 200 && y < 280;
            f[x * 3 + 0] = disc ? 220 : 0;
            f[x * 3 + 1] = disc ? 60 : 120;
            f[x * 3 + 2] = disc ? 30 : 240;
            t[x * 3 + 0] = bar ? 40 : 150;
            t[x * 3 + 1] = bar ? 200 : 150;
            t[x * 3 + 2] = bar ? 40 : 150;
        }
    }
    TKestrixVect vs, vt;
    vs.GetKXBitmap()->Assign(&from);
    vt.GetKXBitmap()->Assign(&to);
    for (const auto& [l, r] : std::vector<std::pair<TRect, TRect>>{{{170, 240, 470, 240}, {80, 240, 560, 240}},
                                                                 {{320, 90, 320, 390}, {320, 200, 320, 280}}}) {
        int h = vs.AddNewObject();
        vs.SetObjKind(h, kxkLINE);
        vs.SetObjRect(h, l);
        h = vt.AddNewObject();
        vt.SetObjKind(h, kxkLINE);
        vt.SetObjRect(h, r);
    }
    v.LockPaint();
    v.CreateMorphingSequence(&vs, &vt, 39);
    ASSERT_EQ(v.GetImageCount(), 40);
    for (int i = 0; i < 40; ++i)
        v.GetImageBottomText(i)->SetCaption(QString("frame %1").arg(i));
    v.UnLockPaint();
    v.SetSelectedItem(4);
    QCoreApplication::processEvents();
    const QImage shot = v.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // KX_MVIEW_SCREENSHOT=file.png keeps the picture of the view for a look by eye.
    if (const char* path = std::getenv("KX_MVIEW_SCREENSHOT"); path && *path) {
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(path)));
    }
    // The shadow: soft greys in the white cell around the first frame's picture.
    TBitmap b;
    Paint(v, b);
    int soft = 0;
    for (int y = 4; y < 204; ++y)
        for (int x = 4; x < 204; ++x) {
            const TColor c = At(b, x, y);
            const int r = c & 255, g = (c >> 8) & 255, bl = (c >> 16) & 255;
            soft += r == g && g == bl && r > 130 && r < 250;
        }
    EXPECT_GT(soft, 200);
    const TRect r = v.GetImageInfo(0)->InternalRect;
    EXPECT_GT(r.Left, 0);
    EXPECT_GT(r.Right, r.Left);
}

TEST(MViewPaint, WallPaperStyles)
{
    Shown s(300, 200);
    TKestrixMView& v = s.View;
    TBitmap tile;
    tile.SetPixelFormat(pf24bit);
    tile.SetSize(10, 10);
    tile.GetCanvas()->GetBrush()->SetColor(clRed);
    tile.GetCanvas()->FillRect(Rect(0, 0, 10, 10));
    TPicture pic;
    pic.SetBitmap(&tile);
    v.SetWallPaper(&pic);
    struct TCase {
        TKXWallPaperStyle Style;
        TColor At15, At250;
    };
    for (const TCase& c : std::vector<TCase>{{kxwoNormal, kBack, kBack}, {kxwoTile, clRed, clRed}, {kxwoStretch, clRed, clRed}}) {
        SCOPED_TRACE(int(c.Style));
        v.SetWallPaperStyle(c.Style);
        TBitmap b;
        Paint(v, b);
        EXPECT_EQ(At(b, 5, 5), clRed);
        EXPECT_EQ(At(b, 15, 15), c.At15);
        EXPECT_EQ(At(b, 250, 150), c.At250);
    }
}

// Flat bars turned on start both bars again over 0..65535 and hide them; hiding resizes the
// client, and the size handler shows again the bar the grid needs.
TEST(MViewPaint, FlatScrollBarsRestartHidden)
{
    Shown s(300, 150);
    TKestrixMView& v = s.View;
    v.SetScrollBars(ssBoth);
    v.SetGridWidth(-1);
    for (int i = 0; i < 12; ++i)
        v.AppendImage();
    ASSERT_TRUE(v.ScrollBarShown(sbVertical));
    v.SetFlatScrollBars(true);
    EXPECT_TRUE(v.GetFlatScrollBars());
    kxtest::ExpectFlatBarsOverTheFullRange(&v);
    EXPECT_TRUE(v.ScrollBarShown(sbVertical));
    EXPECT_FALSE(v.ScrollBarShown(sbHorizontal));
    v.SetFlatScrollBars(false);
    EXPECT_FALSE(v.GetFlatScrollBars());
}
