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

namespace {

// Equal rows, or where the first difference is.
testing::AssertionResult SameRows(const std::string& A, const std::string& B, int RowBytes)
{
    if (A == B)
        return testing::AssertionSuccess();
    if (A.size() != B.size())
        return testing::AssertionFailure() << A.size() << " bytes against " << B.size();
    size_t i = 0;
    while (A[i] == B[i])
        ++i;
    return testing::AssertionFailure() << "first difference at row " << i / size_t(RowBytes) << ", pixel "
                                       << i % size_t(RowBytes) / 3;
}

std::string ImageRows(TKXBitmap* B)
{
    std::string s;
    for (int y = 0; y < B->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B->GetScanLine(y)), size_t(B->GetWidth()) * 3);
    return s;
}

// The scene's picture burnt with antialiasing by the view and by the plain way; the pixels
// of each as rows.
void BurnBoth(TScene& Scene, std::string& Ours, std::string& Plain)
{
    TKXBitmap* img = Scene.View->GetKXBitmap();
    TKXBitmap ours, plain;
    for (TKXBitmap* t : {&ours, &plain}) {
        t->Assign(img);
        t->SetLocation(kxTBitmap);
    }
    Scene.View->DrawObjectsToBitmap(&ours, true);
    TPlainPainter painter;
    painter.Burn(*Scene.View, plain.GetVclBitmap(), &plain, true);
    Ours = ImageRows(&ours);
    Plain = ImageRows(&plain);
}

}  // namespace

// Objects of every kind, partly past the picture and against its edges, burnt and painted
// with antialiasing: the pixels of the plain way, which fills the whole work image for every
// object. The part of the work image each object needs is all that is filled, whatever the
// picture's size: the same objects on a picture 64 times as large fill no more than twice
// as many work pixels (those against the small picture's edges are cut there).
TEST(VectDrawFast, ObjectsOfEveryKindFillOnlyWhatTheyReachWithThePixelsOfTheWholeImageWay)
{
    const int kObjects = 77;
    {
        TScene scene(240, 180);
        kxvectref::AddVariedObjects(*scene.View, kObjects, 240, 180, 100, 7);
        const std::string before = ImageRows(scene.View->GetKXBitmap());
        std::string ours, plain;
        BurnBoth(scene, ours, plain);
        EXPECT_NE(ours, before);
        EXPECT_TRUE(SameRows(ours, plain, 240 * 3));
        // On the screen, at two zooms, and with a draw event that draws far from its object.
        for (const int zoom : {100, 50}) {
            scene.View->SetZoom(zoom);
            scene.View->SetViewXY(0, 0);
            TPlainPainter painter;
            TBitmap a, b;
            scene.Paint(a, true, painter);
            const int drawn = scene.View->GetDrawnObjectsCount();
            scene.Paint(b, false, painter);
            EXPECT_TRUE(SameRows(Rows(a), Rows(b), a.GetWidth() * 3)) << zoom;
            // Objects drawn again are counted once (the plain way adds its own count).
            EXPECT_EQ(scene.View->GetDrawnObjectsCount() - drawn, drawn) << zoom;
        }
        scene.View->SetZoom(100);
        scene.View->OnAfterDrawObject = [](TObject*, int hobj, TBitmap* Dest, const TRect&, bool, bool&) {
            if (hobj % 5 == 0)
                Dest->GetCanvas()->FrameRect(Rect(2, 2, 200, 150));
        };
        BurnBoth(scene, ours, plain);
        EXPECT_TRUE(SameRows(ours, plain, 240 * 3));
        scene.View->OnAfterDrawObject = nullptr;
    }
    // Each object burnt alone onto a fresh work image, among them objects lying just past
    // the picture whose shadows reach into it.
    {
        TScene scene(240, 180);
        kxvectref::AddVariedObjects(*scene.View, kObjects, 240, 180, 100, 3);
        std::vector<uint8_t> styles;
        for (int i = 0; i < kObjects; ++i)
            styles.push_back(scene.View->GetObj(scene.View->GetObjFromIndex(i))->Style);
        for (int i = 0; i < kObjects; ++i) {
            TKXBitmap ours, plain;
            for (TKXBitmap* t : {&ours, &plain}) {
                t->Assign(scene.View->GetKXBitmap());
                t->SetLocation(kxTBitmap);
            }
            scene.View->DrawOneObjectToBitmap(scene.View->GetObjFromIndex(i), &ours, true);
            for (int k = 0; k < kObjects; ++k)
                scene.View->GetObj(scene.View->GetObjFromIndex(k))->Style =
                    k == i ? styles[size_t(k)] : uint8_t(styles[size_t(k)] & ~kxvsVisible);
            TPlainPainter painter;
            painter.Burn(*scene.View, plain.GetVclBitmap(), &plain, true);
            for (int k = 0; k < kObjects; ++k)
                scene.View->GetObj(scene.View->GetObjFromIndex(k))->Style = styles[size_t(k)];
            EXPECT_TRUE(SameRows(ImageRows(&ours), ImageRows(&plain), 240 * 3)) << "object " << i;
        }
    }
    int64_t filled[2] = {};
    for (const int scale : {1, 8}) {
        TScene scene(320 * scale, 240 * scale);
        kxvectref::AddVariedObjects(*scene.View, kObjects, 320, 240, 100, 7);
        const int64_t at = scene.View->GetWorkPixelsPrepared();
        TKXBitmap out;
        out.Assign(scene.View->GetKXBitmap());
        scene.View->DrawObjectsToBitmap(&out, true);
        filled[scale == 8] = scene.View->GetWorkPixelsPrepared() - at;
    }
    EXPECT_GT(filled[0], 0);
    EXPECT_LE(filled[1], 2 * filled[0]);
}
