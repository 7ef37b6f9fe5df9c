// The antialiased off-screen drawing of vector objects against a plain version of it: the
// whole work image filled and the whole mask cleared for every object, the covered area
// halved and blended by the filtered render. The view prepares only the part an object
// can reach and halves it in place; the back buffers must be the same byte for byte.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/vect_paint_reference.h"
#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "proc/shadows.h"
#include "view/kestrixvect.h"

namespace {

using kxvectref::TPlainPainter;

struct TScene {
    QObject Owner;
    TKestrixVect* View;
    TBitmap Base;

    TScene(int W, int H)
    {
        View = new TKestrixVect(&Owner);
        View->SetBorderStyle(bsNone);
        View->SetBounds(0, 0, W, H);
        TKXBitmap* img = View->GetKXBitmap();
        img->Allocate(W, H, kx24RGB);
        for (int y = 0; y < H; ++y) {
            uint8_t* row = img->GetScanLine(y);
            for (int x = 0; x < W; ++x) {
                row[x * 3] = uint8_t(x * 3 + y);
                row[x * 3 + 1] = uint8_t(x ^ y);
                row[x * 3 + 2] = uint8_t(255 - 2 * y);
            }
        }
        View->Update();
        View->show();
        QCoreApplication::processEvents();
        View->Update();
        View->SetViewXY(0, 0);
        View->SetObjGraphicRender(true);
        View->SetObjAntialias(true);
    }
    int Add(TKXVObjectKind Kind, int x1, int y1, int x2, int y2, TColor Pen, int PenWidth)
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
    void Paint(TBitmap& Dest, bool Ours, TPlainPainter& Plain)
    {
        Dest.SetPixelFormat(pf24bit);
        Dest.SetSize(View->GetClientWidth(), View->GetClientHeight());
        View->ObjLockPaint();
        View->PaintToEx(&Dest, nullptr, nullptr);
        View->ObjUnLockPaint();
        if (Ours)
            View->VPaintTo(&Dest);
        else
            Plain.Paint(*View, &Dest);
    }
};

std::string Rows(TBitmap& B)
{
    std::string s;
    for (int y = 0; y < B.GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B.ScanLine(y)), size_t(B.GetWidth()) * 3);
    return s;
}

}  // namespace

TEST(VectDrawFast, AntialiasedObjectsOfEveryShapeMatchThePlainPath)
{
    struct Case {
        const char* Name;
        int Zoom;  // percent
        std::function<void(TScene&)> Build;
    } cases[] = {
        {"thin and wide lines, also past the edges", 100,
         [](TScene& s) {
             s.Add(kxkLINE, 5, 5, 90, 60, clRed, 1);
             s.Add(kxkLINE, 100, 10, 20, 70, TColor(0x00FF8040), 2);
             s.Add(kxkLINE, -20, 30, 150, 35, clBlue, 5);
             s.Add(kxkLINE, 60, -10, 62, 200, clGreen, 3);
             s.Add(kxkLINE, 0, 0, 0, 0, clBlack, 2);
         }},
        {"filled box, ellipse, arc and half transparency", 100,
         [](TScene& s) {
             const int b = s.Add(kxkBOX, 10, 10, 50, 40, clBlack, 2);
             s.View->SetObjBrushStyle(b, bsSolid);
             s.View->SetObjBrushColor(b, clYellow);
             const int e = s.Add(kxkELLIPSE, 40, 20, 110, 75, clNavy, 3);
             s.View->SetObjBrushStyle(e, bsSolid);
             s.View->SetObjBrushColor(e, clAqua);
             s.View->SetObjTransparency(e, 128);
             s.Add(kxkARC, 5, 50, 70, 78, clMaroon, 2);
         }},
        {"highlight box and soft shadow", 100,
         [](TScene& s) {
             const int b = s.Add(kxkBOX, 20, 15, 70, 45, clBlack, 1);
             s.View->SetObjBrushColor(b, clYellow);
             s.View->SetObjBoxHighLight(b, true);
             const int l = s.Add(kxkLINE, 30, 60, 100, 20, clPurple, 3);
             TKXVSoftShadow* sh = s.View->GetObjSoftShadow(l);
             sh->Enabled = true;
             sh->Radius = 3;
             sh->OffsetX = 4;
             sh->OffsetY = 5;
         }},
        {"arrows and a polyline at 150 percent", 150,
         [](TScene& s) {
             const int l = s.Add(kxkLINE, 10, 10, 70, 50, clRed, 2);
             s.View->SetObjBeginShape(l, kxsINARROW);
             s.View->SetObjEndShape(l, kxsOUTARROW);
             const int p = s.Add(kxkPOLYLINE, 0, 0, 0, 0, clBlue, 2);
             s.View->SetObjPolylinePoints(p, {{20, 20}, {60, 25}, {30, 50}, {55, 45}});
             const int t = s.Add(kxkTEXT, 5, 55, 70, 75, clBlack, 1);
             s.View->SetObjText(t, "Ag");
         }},
    };
    for (const Case& c : cases) {
        TScene scene(121, 81);
        scene.View->SetZoom(c.Zoom);
        scene.View->SetViewXY(0, 0);
        c.Build(scene);
        scene.View->UnSelAllObjectsNU();
        TPlainPainter plain;
        TBitmap ours, reference, base;
        scene.Paint(ours, true, plain);
        scene.Paint(reference, false, plain);
        base.SetPixelFormat(pf24bit);
        base.SetSize(ours.GetWidth(), ours.GetHeight());
        scene.View->ObjLockPaint();
        scene.View->PaintToEx(&base, nullptr, nullptr);
        scene.View->ObjUnLockPaint();
        EXPECT_NE(Rows(ours), Rows(base)) << c.Name << ": nothing drawn";
        EXPECT_EQ(Rows(ours), Rows(reference)) << c.Name;
    }
}

TEST(VectDrawFast, BurningAntialiasedObjectsMatchesThePlainPath)
{
    TScene scene(97, 63);
    const int b = scene.Add(kxkBOX, 10, 8, 60, 40, clBlack, 3);
    scene.View->SetObjBrushStyle(b, bsSolid);
    scene.View->SetObjBrushColor(b, clLime);
    scene.View->SetObjTransparency(b, 100);
    scene.Add(kxkLINE, 90, 2, 4, 60, clRed, 2);
    scene.Add(kxkELLIPSE, 30, 20, 95, 62, clBlue, 1);
    TKXBitmap* img = scene.View->GetKXBitmap();
    TKXBitmap ours, plain;
    for (TKXBitmap* t : {&ours, &plain}) {
        t->Assign(img);
        t->SetLocation(kxTBitmap);
    }
    scene.View->SetObjGraphicRender(false);  // burning with antialiasing turns it on
    scene.View->DrawObjectsToBitmap(&ours, true);
    TPlainPainter painter;
    painter.Burn(*scene.View, plain.GetVclBitmap(), &plain, true);
    ASSERT_EQ(ours.GetWidth(), plain.GetWidth());
    std::string a, p, before;
    for (int y = 0; y < ours.GetHeight(); ++y) {
        a.append(reinterpret_cast<const char*>(ours.GetScanLine(y)), size_t(ours.GetWidth()) * 3);
        p.append(reinterpret_cast<const char*>(plain.GetScanLine(y)), size_t(plain.GetWidth()) * 3);
        before.append(reinterpret_cast<const char*>(img->GetScanLine(y)), size_t(img->GetWidth()) * 3);
    }
    EXPECT_NE(a, before);
    EXPECT_EQ(a, p);
}
