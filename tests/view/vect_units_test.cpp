// Measurement in the vector view: unit coefficients, the scale, selection length, area and
// centroid, angles, the measure hint's text, and graduated rulers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "view/kestrixvect.h"

namespace {

class UnitsView : public TKestrixVect {
public:
    using TKestrixVect::TKestrixVect;
    using TKestrixVect::MouseDown;
    using TKestrixVect::MouseMove;
    using TKestrixVect::MouseUp;
};

struct UnitsFixture {
    QObject Owner;
    UnitsView* View;
    UnitsFixture()
    {
        View = new UnitsView(&Owner);
        View->SetBorderStyle(bsNone);
        View->SetBounds(0, 0, 300, 200);
        View->GetKXBitmap()->Allocate(400, 300, kx24RGB);
        View->GetKXBitmap()->Fill(0x00FFFFFF);
        View->Update();
        View->show();
        QCoreApplication::processEvents();
        View->Update();
        View->SelectionBase = kxsbBitmap;
    }
    void Polygon(const std::vector<TPoint>& Points)
    {
        for (const TPoint& p : Points)
            View->AddSelPoint(p.X, p.Y);
    }
};

int AddAngle(TKestrixVect* V, TPoint P0, TPoint P1, TPoint P2)
{
    TKXVObject o = *V->GetObj(kxhTemplate);
    o.Kind = kxkANGLE;
    o.AnglePoints = {P0, P1, P2};
    return V->AddVObject(o);
}

}  // namespace

TEST(VectUnits, MillimetresAt300DpiAndTheOtherUnits)
{
    UnitsFixture f;
    f.View->SetDPI(300, 300);
    f.View->SetMUnit(kxuMILLIMETERS);
    EXPECT_DOUBLE_EQ(f.View->GetCoefX(), 25.4 / 300);
    EXPECT_EQ(f.View->GetObj(kxhTemplate)->RulerUnit, kxuMILLIMETERS);
    f.Polygon({{0, 0}, {300, 0}});
    EXPECT_NEAR(f.View->GetSelectionLen(), 25.4, 1e-9);
    const struct {
        TKXUnits Unit;
        double PerInch;
    } cases[] = {{kxuINCHES, 1}, {kxuKM, 2.54 / 100000}, {kxuMETERS, 0.0254}, {kxuCENTIMETERS, 2.54},
                 {kxuMICRONS, 25400}, {kxuNANOMETERS, 25400000}};
    for (const auto& c : cases) {
        f.View->SetMUnit(c.Unit);
        EXPECT_NEAR(f.View->GetSelectionLen() / c.PerInch, 1.0, 1e-12) << int(c.Unit);
    }
    // The DPI change recomputes the coefficients.
    f.View->SetMUnit(kxuINCHES);
    f.View->SetDPIX(150);
    EXPECT_NEAR(f.View->GetSelectionLen(), 2.0, 1e-12);
}

TEST(VectUnits, ScaleFromPixelsAndItsGuards)
{
    UnitsFixture f;
    f.View->SetScaleFromPixels(100, 5);
    EXPECT_DOUBLE_EQ(f.View->GetScale(), 0.05);
    f.Polygon({{0, 0}, {100, 0}});
    EXPECT_NEAR(f.View->GetSelectionLen(), 5, 1e-12);
    f.View->SetScaleFromPixels(0, 7);  // ignored
    f.View->SetScaleFromPixels(-3, 7);
    EXPECT_DOUBLE_EQ(f.View->GetScale(), 0.05);
    f.View->SetScale(0);
    f.View->SetScaleFromPixels(50, 2);  // works from a zero scale too
    EXPECT_DOUBLE_EQ(f.View->GetScale(), 0.04);
    f.View->SetScale(std::nan(""));
    EXPECT_DOUBLE_EQ(f.View->GetScale(), 0.04);
    f.View->SetScaleFromSelectionLen(10);
    EXPECT_DOUBLE_EQ(f.View->GetScale(), 0.1);
}

TEST(VectUnits, SquareAreaLengthAndCentroid)
{
    UnitsFixture f;
    f.Polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    EXPECT_DOUBLE_EQ(f.View->GetSelectionArea(), 100);
    EXPECT_DOUBLE_EQ(f.View->GetSelectionLen(), 40);
    EXPECT_EQ(f.View->GetSelectionCentroid(), (TPoint{5, 5}));
    f.View->SetDPI(10, 10);
    f.View->SetMUnit(kxuINCHES);
    EXPECT_DOUBLE_EQ(f.View->GetSelectionArea(), 1);
    EXPECT_EQ(f.View->GetSelectionCentroid(), (TPoint{5, 5}));  // pixels whatever the unit
    EXPECT_EQ(f.View->GetMUnit(), kxuINCHES);
    // Two sub-polygons: both areas count.
    UnitsFixture g;
    g.Polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    g.View->AddSelBreak();
    g.Polygon({{20, 0}, {30, 0}, {30, 10}, {20, 10}});
    EXPECT_DOUBLE_EQ(g.View->GetSelectionArea(), 200);
    EXPECT_DOUBLE_EQ(g.View->GetSelectionLen(), 80);
}

TEST(VectUnits, NothingToMeasureGivesZero)
{
    UnitsFixture f;
    EXPECT_EQ(f.View->GetSelectionLen(), 0);
    EXPECT_EQ(f.View->GetSelectionArea(), 0);
    EXPECT_EQ(f.View->GetSelectionCentroid(), (TPoint{0, 0}));
}

TEST(VectUnits, AnglesInBothOrdersAndUnsetPoints)
{
    UnitsFixture f;
    const int a = AddAngle(f.View, {10, 0}, {0, 0}, {0, 10});
    const int b = AddAngle(f.View, {0, 10}, {0, 0}, {10, 0});
    EXPECT_NEAR(f.View->GetAngleValue(a) + f.View->GetAngleValue(b), 360, 1e-9);
    EXPECT_NEAR(std::min(f.View->GetAngleValue(a), f.View->GetAngleValue(b)), 90, 1e-9);
    EXPECT_NEAR(f.View->GetAngleValue(a), 270, 1e-9);
    const int c = AddAngle(f.View, {10, 0}, {0, 0}, {kxAnglePointUnset, kxAnglePointUnset});
    EXPECT_EQ(f.View->GetAngleValue(c), 0);
    // Coincident points do not divide by zero.
    const int d = AddAngle(f.View, {5, 5}, {5, 5}, {5, 5});
    EXPECT_TRUE(std::isfinite(f.View->GetAngleValue(d)));
    const TPoint pts[3] = {{1, 1}, {kxAnglePointUnset, 0}, {3, 3}};
    EXPECT_EQ(TKestrixVect::CountAnglePoints(pts, 2), 1);
}

TEST(VectUnits, DiagonalLength)
{
    UnitsFixture f;
    TKXVObject o = *f.View->GetObj(kxhTemplate);
    o.Kind = kxkBOX;
    o.x1 = 0;
    o.y1 = 0;
    o.x2 = 2;
    o.y2 = 3;
    const int h = f.View->AddVObject(o);
    EXPECT_DOUBLE_EQ(f.View->GetObjDiagLen(h), 5);
}

TEST(VectUnits, HintShowsTheMeasureAndKeepsTheLastValueForZero)
{
    UnitsFixture f;
    std::vector<double> values;
    f.View->OnMeasureHint = [&](TObject*, std::string& Text, double V) {
        values.push_back(V);
        if (V == 40)
            Text += "!";
    };
    f.Polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    f.View->SetMouseInteractVt(miLineLen);
    EXPECT_TRUE(f.View->GetHintVisible());
    EXPECT_EQ(f.View->GetHintText(), "40.00 pixels!");
    f.View->SetMouseInteractVt(miArea);
    EXPECT_EQ(f.View->GetHintText(), "100.00 pixels\xB2");
    f.View->DeSelect();
    f.View->HintShow(-1000000, -1000000);
    EXPECT_EQ(f.View->GetHintText(), "100.00 pixels\xB2");  // 0 shows the previous value
    f.View->SetFloatDigits(0);
    EXPECT_EQ(f.View->GetHintText(), "100 pixels\xB2");
    f.View->SetMouseInteractVt(miPutLine);
    EXPECT_FALSE(f.View->GetHintVisible());
    EXPECT_EQ(f.View->GetLastMeasure(), 0);
}

TEST(VectUnits, MeasureFormatting)
{
    UnitsFixture f;
    EXPECT_EQ(f.View->FormatMeasure(25.4), "25.40");
    EXPECT_EQ(f.View->FormatMeasure(2.0 / 3), "0.67");
    f.View->SetFloatDigits(4);
    EXPECT_EQ(f.View->FormatMeasure(-1.5), "-1.5000");
    f.View->SetFloatPrecision(3);
    EXPECT_EQ(f.View->FormatMeasure(3.14159), "3.1400");
}

namespace {

// Dark pixels of column X between rows Y1 and Y2.
// B becomes a white 24-bit bitmap of W x H.
void White(TBitmap& B, int W, int H)
{
    B.SetPixelFormat(pf24bit);
    B.SetSize(W, H);
    B.GetCanvas()->GetBrush()->SetColor(clWhite);
    B.GetCanvas()->FillRect(Rect(0, 0, W, H));
}

int DarkInColumn(TBitmap& B, int X, int Y1, int Y2)
{
    int n = 0;
    for (int y = Y1; y <= Y2; ++y)
        n += B.GetCanvas()->GetPixel(X, y) == clBlack;
    return n;
}

}  // namespace

TEST(VectUnits, AnInchRulerAt100DpiHasElevenTicksTenApart)
{
    UnitsFixture f;
    f.View->SetDPI(100, 100);
    TBitmap b;
    White(b, 200, 120);
    TRect box{2000000000, 2000000000, -2000000000, -2000000000};
    f.View->DrawRuler(b.GetCanvas(), 20, 80, 120, 80, kxuINCHES, clBlack, 1, kxrtRULER, 1, 1, box, nullptr);
    std::vector<int> ticks, lengths;
    for (int x = 0; x < 200; ++x) {
        // Below the line: the labels are above it.
        const int n = DarkInColumn(b, x, 81, 100);
        if (n > 0) {
            ticks.push_back(x);
            lengths.push_back(n);
        }
    }
    ASSERT_EQ(ticks.size(), 11u);
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i], 20 + 10 * int(i));
    EXPECT_GT(lengths[0], lengths[5]);
    EXPECT_GT(lengths[5], lengths[1]);
    EXPECT_EQ(lengths[0], lengths[10]);
    EXPECT_LE(box.Left, 20);
    EXPECT_GE(box.Right, 120);

    // Far too many ticks for the length: the line alone.
    TBitmap c;
    White(c, 200, 120);
    f.View->DrawRuler(c.GetCanvas(), 20, 80, 120, 80, kxuNANOMETERS, clBlack, 1, kxrtRULER, 1, 1, box, nullptr);
    EXPECT_EQ(DarkInColumn(c, 50, 0, 119), 1);
    // Coincident ends draw nothing.
    f.View->DrawRuler(c.GetCanvas(), 30, 30, 30, 30, kxuINCHES, clBlack, 1, kxrtRULER, 1, 1, box, nullptr);
    EXPECT_EQ(DarkInColumn(c, 30, 0, 60), 0);
}

TEST(VectUnits, ARulerObjectOnAnUnevenlyZoomedViewTicksByTheHorizontalZoom)
{
    // A horizontal inch ruler of 60 image pixels at 100 DPI, the view at 200 % across and
    // 100 % down: a tick every tenth of an inch is 10 image pixels, 20 screen pixels apart.
    UnitsFixture f;
    f.View->SetDPI(100, 100);
    f.View->SetZoomX(200);
    f.View->SetZoomY(100);
    f.View->SetViewXY(0, 0);
    TKXVObject o = *f.View->GetObj(kxhTemplate);
    o.Kind = kxkRULER;
    o.RulerType = kxrtRULER;
    o.RulerUnit = kxuINCHES;
    o.PenColor = clBlack;
    o.PenWidth = 1;
    o.x1 = 10;
    o.y1 = 60;
    o.x2 = 70;
    o.y2 = 60;
    const int h = f.View->AddVObject(o);
    TBitmap b;
    White(b, 300, 200);
    ASSERT_TRUE(f.View->DrawObject(*f.View->GetObj(h), h, &b, false, true, nullptr, 1, false));
    const int x1 = f.View->XBmp2Scr(10), x2 = f.View->XBmp2Scr(70), y = f.View->YBmp2Scr(60);
    ASSERT_EQ(x2 - x1, 120);
    std::vector<int> ticks;
    for (int x = 0; x < 300; ++x)
        if (DarkInColumn(b, x, y + 1, y + 20) > 0)
            ticks.push_back(x - x1);
    EXPECT_EQ(ticks, (std::vector<int>{0, 20, 40, 60, 80, 100, 120}));
}

TEST(VectUnits, DimensionLineWritesItsLength)
{
    UnitsFixture f;
    TBitmap b;
    White(b, 200, 120);
    TKXLogFontA lf;
    lf.lfHeight = -12;
    std::strncpy(lf.lfFaceName, "Arial", 31);
    TRect box{2000000000, 2000000000, -2000000000, -2000000000};
    f.View->DrawRuler(b.GetCanvas(), 20, 60, 180, 60, kxuPIXELS, clBlack, 1, kxrtQUOTECENTER, 1, 1, box, &lf);
    // End marks across both ends, and text pixels between them away from the line.
    EXPECT_GE(DarkInColumn(b, 20, 50, 70), 17);
    EXPECT_GE(DarkInColumn(b, 180, 50, 70), 17);
    int text = 0;
    for (int x = 40; x < 160; ++x)
        text += DarkInColumn(b, x, 62, 80);
    EXPECT_GT(text, 20);
}

TEST(VectUnits, LengthOfAPolygonBeingDrawnRunsToTheMouse)
{
    UnitsFixture f;
    f.View->SelectionBase = kxsbClientArea;
    f.View->CursorPosHook = [] { return TPoint{50, 50}; };
    f.View->SetMouseInteract(miSelectPolygon);
    f.View->SetMouseInteractVt(miLineLen);
    for (TPoint p : {TPoint{10, 10}, TPoint{40, 10}}) {
        f.View->MouseDown(mbLeft, ssLeft, p.X, p.Y);
        f.View->MouseUp(mbLeft, 0, p.X, p.Y);
    }
    f.View->MouseMove(0, 40, 50);
    EXPECT_DOUBLE_EQ(f.View->GetSelectionLen(), 70);
    EXPECT_EQ(f.View->GetHintText(), "70.00 pixels");
    f.View->SelLenToMouse = false;
    EXPECT_DOUBLE_EQ(f.View->GetSelectionLen(), 30);
}
