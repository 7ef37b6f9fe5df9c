// Objects with extreme values, as a crafted object file can hold them: every drawing path,
// hit test and mouse edit must finish without touching memory outside its buffers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "view/kestrixvect.h"

namespace {

class HostileView : public TKestrixVect {
public:
    using TKestrixVect::TKestrixVect;
    using TKestrixVect::MouseDown;
    using TKestrixVect::MouseMove;
    using TKestrixVect::MouseUp;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<TKXVObject> ExtremeObjects(const TKXVObject& Template)
{
    std::vector<TKXVObject> out;
    const int coords[][4] = {{INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                             {INT_MAX, INT_MAX, INT_MIN, INT_MIN},
                             {-1000000000, 5, 1000000000, 7},
                             {5, -1000000000, 7, 1000000000},
                             {10, 10, 10, 10},
                             {20, 30, 60, 80}};
    const int widths[] = {INT_MIN, -5, 0, 1, 7, INT_MAX};
    for (int kind = kxkNONE; kind <= kxkLAST; ++kind)
        for (const auto& c : coords)
            for (int w : widths) {
                TKXVObject o = Template;
                o.Kind = static_cast<TKXVObjectKind>(kind);
                o.x1 = c[0];
                o.y1 = c[1];
                o.x2 = c[2];
                o.y2 = c[3];
                o.PenWidth = w;
                o.ShapeWidth = w;
                o.ShapeHeight = w / -2;
                o.BeginShape = kxsINARROW;
                o.EndShape = kxsOUTARROW;
                o.BrushStyle = w > 1 ? bsSolid : bsClear;
                o.Transparency = w == INT_MAX ? 1000 : (w < 0 ? -5 : 128);
                o.ArcStartingAngle = w == 7 ? kNaN : -kInf;
                o.ArcEndingAngle = kInf;
                o.RulerType = static_cast<TKXVRulerType>(w == 1 ? kxrtRULER : kxrtQUOTEEND);
                o.RulerUnit = w == 7 ? kxuNANOMETERS : kxuPIXELS;
                o.SoftShadow.Enabled = w == 7 || w == -5 || (w == INT_MAX && kind == kxkBOX);
                o.SoftShadow.Radius = w == 7 ? kNaN : (w == INT_MAX ? 1e300 : (w < 0 ? -3 : 2.5));
                o.SoftShadow.OffsetX = w;
                o.SoftShadow.OffsetY = w / -3;
                o.BoxHighLight = w == 7;
                o.BitmapBorder = true;
                o.BitmapIndex = w == 1 ? 0 : -1;
                o.Text = std::string(2000, '\n') + "x\xB2";
                TKXLogFontA lf;
                lf.lfHeight = w;
                lf.lfEscapement = w;
                std::memset(lf.lfFaceName, 'A', sizeof lf.lfFaceName);  // no terminating zero
                o.Font = lf;
                o.PolyPoints = {{INT_MIN, 0}, {0, INT_MAX}, {c[0], c[1]}, {c[2], c[3]}};
                o.PolyRefBox[0] = c[0];
                o.PolyRefBox[1] = c[1];
                o.PolyRefBox[2] = (w & 1) ? c[2] : c[0];
                o.PolyRefBox[3] = c[3];
                o.PolylineClosed = w > 0;
                o.AnglePoints = {TPoint{c[0], c[1]}, TPoint{c[2], c[3]}, TPoint{c[1], c[2]}};
                out.push_back(o);
            }
    return out;
}

struct HostileFixture {
    QObject Owner;
    HostileView* View;
    HostileFixture()
    {
        View = new HostileView(&Owner);
        View->SetBorderStyle(bsNone);
        View->SetBounds(0, 0, 160, 120);
        View->GetKXBitmap()->Allocate(200, 150, kx24RGB);
        View->GetKXBitmap()->Fill(0x00FFFFFF);
        View->Update();
        View->show();
        QCoreApplication::processEvents();
        View->Update();
        View->CursorPosHook = [] { return TPoint{50, 50}; };
    }
    void Paint()
    {
        TBitmap bb;
        bb.SetPixelFormat(pf24bit);
        bb.SetSize(View->GetClientWidth(), View->GetClientHeight());
        View->PaintToEx(&bb, nullptr, nullptr);
    }
};

}  // namespace

TEST(HostileVectDraw, ExtremeObjectsDrawOnEveryPathAndZoom)
{
    HostileFixture f;
    const std::vector<TKXVObject> objs = ExtremeObjects(*f.View->GetObj(kxhTemplate));
    // A few at a time keeps every object's own failure visible and the run short.
    for (size_t i = 0; i < objs.size(); i += 9) {
        f.View->RemoveAllObjects();
        for (size_t j = i; j < std::min(objs.size(), i + 9); ++j)
            f.View->AddVObject(objs[j]);
        f.View->SelAllObjects();
        for (const double zoom : {1000.0, 3.0}) {
            f.View->SetZoom(zoom);
            for (int mode = 0; mode < 3; ++mode) {
                f.View->SetObjGraphicRender(mode > 0);
                f.View->SetObjAntialias(mode == 2);
                f.Paint();
            }
        }
        f.View->SetZoom(100);
        TKXBitmap img(50, 40, kx8g);
        img.Fill(128);
        f.View->DrawObjectsToBitmap(&img, true);
        EXPECT_EQ(img.GetPixelFormat(), kx8g);
    }
}

TEST(HostileVectDraw, ExtremeObjectsSurviveHitTestsAndMouseEdits)
{
    HostileFixture f;
    const std::vector<TKXVObject> objs = ExtremeObjects(*f.View->GetObj(kxhTemplate));
    for (size_t i = 0; i < objs.size(); i += 17) {
        f.View->RemoveAllObjects();
        for (size_t j = i; j < std::min(objs.size(), i + 17); ++j)
            f.View->AddVObject(objs[j]);
        double d = 0;
        f.View->FindNearObj(INT_MIN, INT_MAX, false, d);
        f.View->FindNearObj(40, 40, true, d);
        f.View->SetMouseInteractVt(miObjectSelect);
        f.View->SelAllObjects();
        for (int g : {1, 2, 3, 4, 9}) {
            (void)g;
            f.View->MouseDown(mbLeft, ssLeft | ssAlt, 40, 40);
            f.View->MouseMove(ssLeft | ssAlt | ssCtrl, 159, 0);
            f.View->MouseMove(ssLeft | ssAlt, 0, 119);
            f.View->MouseUp(mbLeft, ssAlt, 0, 119);
        }
        for (int h = 0; h < f.View->GetObjCount(); ++h) {
            f.View->ChangeObjectCoor(f.View->GetObjFromIndex(h), INT_MAX, INT_MIN, INT_MIN, INT_MAX, true, 1);
            f.View->TraslateObject(f.View->GetObjFromIndex(h), INT_MIN, INT_MAX);
        }
        f.Paint();
        f.View->SetMouseInteractVt(miEditPolyline);
        f.Paint();
        f.View->MouseDown(mbLeft, ssLeft | ssCtrl, 40, 40);
        f.View->MouseMove(ssLeft, 100, 100);
        f.View->MouseUp(mbLeft, ssCtrl, 100, 100);
    }
    SUCCEED();
}

TEST(HostileVectDraw, RulersAndAnglesWithExtremeInput)
{
    HostileFixture f;
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(100, 80);
    TRect box{0, 0, 0, 0};
    TKXLogFontA lf;
    lf.lfHeight = INT_MIN;
    for (TKXVRulerType t : {kxrtRULER, kxrtQUOTEBEGIN, kxrtQUOTECENTER, kxrtQUOTEEND})
        for (double pix : {0.0, 1e-300, 1.0, kNaN, kInf})
            for (TKXUnits u : {kxuPIXELS, kxuKM, kxuNANOMETERS}) {
                f.View->DrawRuler(b.GetCanvas(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, u, clBlack, 3, t, pix, pix, box,
                                  &lf);
                f.View->DrawRuler(b.GetCanvas(), 0, 0, 1, 0, u, clBlack, 1, t, pix, pix, box, nullptr);
            }
    const TPoint pts[3] = {{INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}, {0, 0}};
    for (double pix : {0.0, 1.0, kNaN})
        f.View->DrawAngle(b.GetCanvas(), pts, 2, clBlack, INT_MAX, box, false, 2, pix, pix, &lf);
    f.View->SetScale(1e308);
    f.View->SetMUnit(kxuNANOMETERS);
    f.View->SetFloatDigits(INT_MAX);
    f.View->SetFloatPrecision(INT_MIN);
    EXPECT_FALSE(f.View->FormatMeasure(1e308 * 10).empty());
    EXPECT_FALSE(f.View->FormatMeasure(-1e300).empty());
    f.View->SetMouseInteractVt(miLineLen);
    f.View->HintShow(INT_MIN, INT_MAX);
}
