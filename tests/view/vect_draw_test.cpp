// Drawing of vector objects: the direct and off-screen paths, transparency, pen widths
// under zoom, antialiasing, hidden and invisible objects, draw events, image objects,
// highlight boxes, soft shadows, line ends, grips and burning objects into the image.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QObject>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "view/kestrixvect.h"

namespace {

struct DrawFixture {
    QObject Owner;
    TKestrixVect* View;
    explicit DrawFixture(int W = 200, int H = 150, TColor Background = clWhite)
    {
        View = new TKestrixVect(&Owner);
        View->SetBorderStyle(bsNone);
        View->SetBounds(0, 0, W, H);
        View->GetKXBitmap()->Allocate(W, H, kx24RGB);
        View->GetKXBitmap()->Fill(Background);
        View->Update();
        View->show();
        QCoreApplication::processEvents();
        View->Update();
        View->SetViewXY(0, 0);
    }
    int Add(TKXVObjectKind Kind, int x1, int y1, int x2, int y2, TColor Pen = clBlack, int PenWidth = 1)
    {
        TKXVObject o = *View->GetObj(kxhTemplate);
        o.Kind = Kind;
        o.x1 = x1;
        o.y1 = y1;
        o.x2 = x2;
        o.y2 = y2;
        o.PenColor = Pen;
        o.PenWidth = PenWidth;
        return View->AddVObject(o);
    }
    // The back buffer as a paint composes it.
    TBitmap& Paint()
    {
        Buffer.SetPixelFormat(pf24bit);
        Buffer.SetSize(View->GetClientWidth(), View->GetClientHeight());
        View->PaintToEx(&Buffer, nullptr, nullptr);
        return Buffer;
    }
    TBitmap Buffer;
};

// Red, green, blue of a pf24bit pixel.
struct Px {
    int R, G, B;
};
Px At(TBitmap& B, int X, int Y)
{
    const uint8_t* p = B.ScanLine(Y) + int64_t(X) * 3;
    return Px{p[2], p[1], p[0]};
}
bool Dark(TBitmap& B, int X, int Y) { return At(B, X, Y).R < 128; }
int DarkInColumn(TBitmap& B, int X, int Y1, int Y2)
{
    int n = 0;
    for (int y = Y1; y <= Y2; ++y)
        n += Dark(B, X, y);
    return n;
}

}  // namespace

TEST(VectDraw, TransparencyCountsOnlyOnTheOffscreenPath)
{
    for (bool render : {false, true}) {
        DrawFixture f;
        const int h = f.Add(kxkBOX, 20, 20, 60, 60);
        f.View->SetObjBrushColor(h, clBlack);
        f.View->SetObjBrushStyle(h, bsSolid);
        f.View->SetObjTransparency(h, 128);
        f.View->SetObjGraphicRender(render);
        TBitmap& b = f.Paint();
        const Px p = At(b, 40, 40);
        if (render) {
            EXPECT_NEAR(p.R, 127, 1);
            EXPECT_NEAR(p.G, 127, 1);
            EXPECT_NEAR(p.B, 127, 1);
        } else {
            EXPECT_EQ(p.R + p.G + p.B, 0);
        }
        EXPECT_EQ(At(b, 10, 10).R, 255);  // outside stays
        EXPECT_EQ(f.View->GetDrawnObjectsCount(), 1);
    }
}

TEST(VectDraw, PenWidthFollowsTheZoom)
{
    const struct {
        double Zoom;
        bool ZoomWidth;
        bool Render;
        int Expect;
    } cases[] = {{200, true, false, 6}, {10, true, false, 1}, {200, false, false, 3}, {100, true, false, 3},
                 {200, true, true, 6}};
    for (const auto& c : cases) {
        DrawFixture f;
        f.Add(kxkLINE, 10, 50, 150, 50, clBlack, 3);
        f.View->SetZoomObjectsWidth(c.ZoomWidth);
        f.View->SetObjGraphicRender(c.Render);
        f.View->SetZoom(c.Zoom);
        f.View->SetViewXY(0, 0);
        TBitmap& b = f.Paint();
        const int x = f.View->XBmp2Scr(80);
        EXPECT_EQ(DarkInColumn(b, x, 0, b.GetHeight() - 1), c.Expect) << c.Zoom << " " << c.ZoomWidth;
    }
}

TEST(VectDraw, AntialiasingGivesIntermediateLevels)
{
    for (bool aa : {false, true}) {
        DrawFixture f;
        f.Add(kxkLINE, 10, 10, 150, 90, clBlack, 2);
        f.View->SetObjGraphicRender(true);
        f.View->SetObjAntialias(aa);
        TBitmap& b = f.Paint();
        std::set<int> levels;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 160; ++x)
                levels.insert(At(b, x, y).G);
        if (aa)
            EXPECT_GT(levels.size(), 4u);
        else
            EXPECT_EQ(levels, (std::set<int>{0, 255}));
    }
}

TEST(VectDraw, HiddenAndInvisibleObjectsDrawNothing)
{
    DrawFixture f;
    const int h = f.Add(kxkBOX, 20, 20, 60, 60);
    int events = 0;
    f.View->OnBeforeDrawObject = [&](TObject*, int, TBitmap*, TRect, bool, bool&) { ++events; };
    f.View->SetAllObjectsHidden(true);
    EXPECT_FALSE(Dark(f.Paint(), 20, 40));
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(100, 100);
    EXPECT_FALSE(f.View->DrawObject(*f.View->GetObj(h), h, &b, false, false, nullptr, 1, false));
    f.View->SetAllObjectsHidden(false);
    EXPECT_TRUE(Dark(f.Paint(), 20, 40));
    EXPECT_EQ(events, 1);
    f.View->SetObjStyle(h, kxvsSelectable | kxvsMoveable | kxvsSizeable);
    EXPECT_FALSE(Dark(f.Paint(), 20, 40));
    EXPECT_EQ(events, 1);
    const TRect db = f.View->GetObj(h)->DrawnBox;
    EXPECT_GT(db.Left, db.Right);
}

TEST(VectDraw, DrawEventsCanTakeOverAnObject)
{
    for (bool render : {false, true}) {
        DrawFixture f;
        f.Add(kxkBOX, 20, 20, 60, 60);
        f.View->SetObjGraphicRender(render);
        std::vector<std::string> log;
        f.View->OnBeforeDrawObject = [&](TObject*, int h, TBitmap*, TRect R, bool Alpha, bool& Handled) {
            EXPECT_EQ(R, Rect(20, 20, 60, 60));
            log.push_back("before " + std::to_string(h) + (Alpha ? " alpha" : ""));
            Handled = true;
        };
        f.View->OnAfterDrawObject = [&](TObject*, int, TBitmap*, TRect, bool, bool& Handled) {
            log.push_back(Handled ? "after handled" : "after");
        };
        TBitmap& b = f.Paint();
        EXPECT_FALSE(Dark(b, 20, 40));
        if (render)
            EXPECT_EQ(log, (std::vector<std::string>{"before 0", "after handled", "before 0 alpha", "after handled"}));
        else
            EXPECT_EQ(log, (std::vector<std::string>{"before 0", "after handled"}));
    }
}

TEST(VectDraw, ImageObjectsAndTheirPlaceholder)
{
    for (bool render : {false, true}) {
        DrawFixture f;
        f.View->SetObjGraphicRender(render);
        const int h = f.Add(kxkBITMAP, 20, 20, 39, 39);
        TKXBitmap red(10, 10, kx24RGB);
        red.Fill(clRed);
        f.View->SetObjBitmap(h, &red);
        const int e = f.Add(kxkBITMAP, 100, 20, 140, 60);
        f.View->SetObjBitmapIdxNU(e, -1);
        TBitmap& b = f.Paint();
        const Px p = At(b, 30, 30);
        EXPECT_EQ(p.R, 255);
        EXPECT_EQ(p.G, 0);
        EXPECT_TRUE(Dark(b, 120, 40));   // the diagonals cross at the centre
        EXPECT_TRUE(Dark(b, 100, 50));   // the frame
        EXPECT_FALSE(Dark(b, 110, 40));  // inside, off the diagonals
        // Half transparent on the off-screen path.
        f.View->SetObjTransparency(h, 128);
        const Px q = At(f.Paint(), 30, 30);
        if (render) {
            EXPECT_EQ(q.R, 255);
            EXPECT_NEAR(q.G, 127, 1);
        }
    }
}

TEST(VectDraw, ImageBorderShowsOverTheImage)
{
    DrawFixture f;
    const int h = f.Add(kxkBITMAP, 20, 20, 59, 59, clBlue, 2);
    TKXBitmap red(10, 10, kx24RGB);
    red.Fill(clRed);
    f.View->SetObjBitmap(h, &red);
    f.View->SetObjBitmapBorder(h, true);
    for (bool render : {false, true}) {
        f.View->SetObjGraphicRender(render);
        TBitmap& b = f.Paint();
        EXPECT_EQ(At(b, 20, 40).B, 255);
        EXPECT_EQ(At(b, 21, 40).B, 255);
        EXPECT_EQ(At(b, 22, 40).R, 255);
        EXPECT_EQ(At(b, 22, 40).B, 0);
    }
}

TEST(VectDraw, HighlightBoxCombinesTheBrushWithTheImage)
{
    for (TColor background : {clWhite, clBlack}) {
        DrawFixture f(200, 150, background);
        const int h = f.Add(kxkBOX, 20, 20, 60, 60, clRed, 5);
        f.View->SetObjBrushColor(h, clYellow);
        f.View->SetObjBoxHighLight(h, true);
        for (bool render : {false, true}) {
            f.View->SetObjGraphicRender(render);
            TBitmap& b = f.Paint();
            const Px p = At(b, 40, 40);
            EXPECT_EQ(p.R, background == clWhite ? 255 : 0) << render;
            EXPECT_EQ(p.G, background == clWhite ? 255 : 0) << render;
            EXPECT_EQ(p.B, 0);
            EXPECT_EQ(At(b, 20, 40).R, p.R);  // no outline
            EXPECT_EQ(f.View->GetObjPenWidth(h), 1);
        }
    }
}

TEST(VectDraw, SoftShadowDarkensBesideTheObject)
{
    for (bool shadow : {false, true}) {
        DrawFixture f;
        const int h = f.Add(kxkBOX, 20, 20, 60, 60);
        f.View->SetObjBrushColor(h, clBlack);
        f.View->SetObjBrushStyle(h, bsSolid);
        f.View->SetObjGraphicRender(true);
        TKXVSoftShadow* s = f.View->GetObjSoftShadow(h);
        s->Enabled = shadow;
        s->Radius = 3;
        s->OffsetX = 6;
        s->OffsetY = 6;
        TBitmap& b = f.Paint();
        const Px p = At(b, 64, 64);
        if (shadow)
            EXPECT_LT(p.R, 200);
        else
            EXPECT_EQ(p.R, 255);
        EXPECT_EQ(At(b, 150, 120).R, 255);
    }
}

TEST(VectDraw, LineEndsDrawArrows)
{
    DrawFixture f;
    const int h = f.Add(kxkLINE, 20, 50, 150, 50);
    f.View->SetObjBrushColor(h, clBlack);
    f.View->SetObjBrushStyle(h, bsSolid);
    f.View->SetObjEndShape(h, kxsOUTARROW);
    f.View->SetObjShapeWidth(h, 10);
    f.View->SetObjShapeHeight(h, 20);
    f.View->SetObjBeginShape(h, kxsINARROW);
    TBitmap& b = f.Paint();
    // The outward arrow: tip at the end, base 20 pixels back, 10 wide.
    EXPECT_TRUE(Dark(b, 132, 46));
    EXPECT_TRUE(Dark(b, 132, 54));
    EXPECT_FALSE(Dark(b, 148, 46));
    // The inward arrow: base at the start.
    EXPECT_TRUE(Dark(b, 21, 46));
    EXPECT_FALSE(Dark(b, 38, 46));
    EXPECT_FALSE(Dark(b, 80, 46));
}

TEST(VectDraw, SelectionGripsGoIntoTheBackBuffer)
{
    DrawFixture f;
    const int h = f.Add(kxkBOX, 40, 40, 100, 80, clRed);
    f.View->AddSelObject(h);
    TBitmap& b = f.Paint();
    for (TPoint p : {TPoint{40, 40}, TPoint{100, 80}, TPoint{70, 40}, TPoint{40, 60}})
        EXPECT_EQ(At(b, p.X, p.Y).G, 0) << p.X << "," << p.Y;
    EXPECT_EQ(At(b, 70, 60).G, 255);
}

TEST(VectDraw, ShapesOfEveryKindDraw)
{
    DrawFixture f(320, 240);
    f.View->SetDPI(100, 100);
    int ell = f.Add(kxkELLIPSE, 10, 10, 70, 50);
    int arc = f.Add(kxkARC, 80, 10, 140, 50);
    f.View->SetObjArcStartingAngle(arc, 0);
    f.View->SetObjArcEndingAngle(arc, 3.14159265358979 / 2);
    int poly = f.Add(kxkPOLYLINE, 0, 0, 0, 0);
    f.View->SetObjPolylinePoints(poly, {{150, 10}, {200, 50}, {250, 10}});
    int text = f.Add(kxkTEXT, 10, 100, 120, 130);
    f.View->SetObjText(text, "Hello");
    int ruler = f.Add(kxkRULER, 150, 100, 250, 100);
    f.View->SetObjRulerType(ruler, kxrtRULER);
    f.View->SetObjRulerUnit(ruler, kxuINCHES);
    TKXVObject a = *f.View->GetObj(kxhTemplate);
    a.Kind = kxkANGLE;
    a.PenColor = clBlack;
    a.AnglePoints = {TPoint{100, 200}, TPoint{20, 200}, TPoint{20, 150}};
    f.View->AddVObject(a);
    for (int h : {ell, arc, poly, text})
        f.View->SetObjPenColor(h, clBlack);
    f.View->SetObjPenColor(ruler, clBlack);
    TBitmap& b = f.Paint();
    QImage shot(b.GetWidth(), b.GetHeight(), QImage::Format_RGB32);
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) {
            const Px p = At(b, x, y);
            shot.setPixel(x, y, qRgb(p.R, p.G, p.B));
        }
    if (const char* out = std::getenv("KX_VECT_SHOT"))
        shot.save(out);
    EXPECT_TRUE(Dark(b, 10, 30));     // ellipse's left
    EXPECT_FALSE(Dark(b, 40, 30));    // hollow
    EXPECT_TRUE(Dark(b, 140, 30));    // the arc's start, right of its box
    EXPECT_TRUE(Dark(b, 80, 30));     // counter-clockwise from the right over the top
    EXPECT_FALSE(Dark(b, 131, 44));   // to the bottom: the lower right stays open
    EXPECT_TRUE(Dark(b, 175, 30));    // polyline's first leg
    int textDark = 0;
    for (int y = 100; y < 125; ++y)
        for (int x = 10; x < 60; ++x)
            textDark += Dark(b, x, y);
    EXPECT_GT(textDark, 15);
    EXPECT_TRUE(Dark(b, 160, 105));   // a ruler tick below its line
    EXPECT_TRUE(Dark(b, 60, 200));    // the angle's first arm
    EXPECT_TRUE(Dark(b, 20, 170));    // its second arm
    EXPECT_EQ(f.View->GetDrawnObjectsCount(), 6);
}

TEST(VectDraw, BurningKeepsThePixelFormatAndTheObjects)
{
    DrawFixture f;
    TKXBitmap* img = f.View->GetKXBitmap();
    img->Allocate(100, 80, kx8g);
    img->Fill(255);
    f.View->Update();
    const int h = f.Add(kxkBOX, 10, 10, 30, 30);
    f.View->SetObjBrushColor(h, clBlack);
    f.View->SetObjBrushStyle(h, bsSolid);
    f.View->CopyObjectsToBack(false);
    EXPECT_EQ(img->GetPixelFormat(), kx8g);
    EXPECT_EQ(img->GetPixels_kx8(20, 20), 0);
    EXPECT_EQ(img->GetPixels_kx8(50, 50), 255);
    EXPECT_EQ(f.View->GetObjCount(), 1);
    // Antialiased burning goes through the off-screen path in image pixels.
    TKXBitmap rgb(60, 60, kx24RGB);
    rgb.Fill(clWhite);
    f.View->SetObjTransparency(h, 128);
    f.View->DrawOneObjectToBitmap(h, &rgb, true);
    EXPECT_NEAR(rgb.GetPixels_kx24RGB(20, 20).r, 127, 2);
    EXPECT_FALSE(f.View->GetObjGraphicRender());
}
