// Layers under hostile sizes, positions and indexes: nothing may crash or write outside.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <climits>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "view/kestrixview.h"
#include "view/kxlayer.h"

namespace {

void Paint(TKestrixView& V)
{
    TBitmap bb;
    bb.SetPixelFormat(pf24bit);
    bb.SetSize(V.GetClientWidth(), V.GetClientHeight());
    V.PaintToEx(&bb, nullptr, nullptr);
}

}  // namespace

TEST(HostileLayers, ExtremePositionsAndSizesPaintSafely)
{
    TKestrixView v;
    v.SetBounds(0, 0, 80, 60);
    v.show();
    QCoreApplication::processEvents();
    v.GetKXBitmap()->Allocate(30, 20, kx24RGB);
    v.Update();
    v.LayersAdd();
    TKXLayer* l = v.GetCurrentLayer();
    const struct {
        int PosX, PosY, W, H;
        bool Cropped;
    } cases[] = {{INT_MAX, INT_MAX, 0, 0, false}, {INT_MIN, INT_MIN, 0, 0, true}, {-5, -5, INT_MAX, INT_MAX, true},
                 {10, 10, 1, 1, false},           {0, 0, -7, -3, false},          {-100000, 5, 3, 100000000, true},
                 {29, 19, 2, 2, true}};
    for (const auto& c : cases) {
        l->PosX = c.PosX;
        l->PosY = c.PosY;
        l->Width = c.W;
        l->Height = c.H;
        l->Cropped = c.Cropped;
        for (bool mag : {false, true}) {
            l->Magnify.Enabled = mag;
            l->Magnify.Source = mag ? kxmCanvas : kxmBackgroundLayer;
            v.Update();
            Paint(v);
            v.FindLayerAt(5, 5);
            v.FindLayerGrip(5, 5);
        }
    }
    l->Magnify.Enabled = false;
    l->Width = 0;
    l->Height = 0;
    l->Bitmap->Allocate(0, 0, kx24RGB);
    v.Update();
    Paint(v);
    v.BeginLayerResize(kxBottomRight, 0, 0);
    v.MouseResizeLayer(INT_MAX, INT_MIN, true);
    SUCCEED();
}

TEST(HostileLayers, ZeroSizedMaskAndMagnifierAreSkipped)
{
    TKestrixView v;
    v.SetBounds(0, 0, 80, 60);
    v.show();
    QCoreApplication::processEvents();
    v.GetKXBitmap()->Allocate(30, 20, kx24RGB);
    v.Update();
    v.LayersAdd();
    v.LayersAdd();
    TKXLayer* m = v.GetCurrentLayer();
    m->IsMask = true;
    m->Bitmap->Allocate(0, 0, kx8g);
    v.EnableAlphaChannel = true;
    v.Update();
    Paint(v);
    m->Bitmap->Allocate(5, 5, kx8g);
    m->Width = -3;
    Paint(v);
    TKXLayer* l = v.GetLayer(1);
    l->Magnify.Enabled = true;
    l->Magnify.Rate = 1e300;
    l->Width = 3;
    l->Height = 3;
    Paint(v);
    l->Magnify.Rate = 1;
    l->Magnify.Style = kxmEllipse;
    Paint(v);
    SUCCEED();
}

TEST(HostileLayers, MergeRefusesEmptyAndHugeLayers)
{
    TKXLayer a(nullptr, nullptr, false), b(nullptr, nullptr, false);
    TKXBitmap dest;
    KXLayersMerge(&a, &b, nullptr, &dest, rfNone, 0, false);
    EXPECT_EQ(dest.GetWidth(), 0);
    a.Bitmap->Allocate(4, 4, kx8g);
    b.Bitmap->Allocate(4, 4, kx48RGB);
    b.Width = INT_MAX;
    b.Height = INT_MAX;
    KXLayersMerge(&a, &b, nullptr, &dest, rfNone, 0, false);
    EXPECT_EQ(dest.GetWidth(), 0);
    b.Width = 0;
    b.Height = 0;
    b.PosX = INT_MAX;
    KXLayersMerge(&a, &b, nullptr, &dest, rfNone, 0, true);
    b.PosX = INT_MIN;
    b.PosY = INT_MIN;
    KXLayersMerge(&a, &b, &a, &dest, rfNone, 0, false);
    KXLayersMerge(&a, &b, nullptr, a.Bitmap, rfNone, 0, false);  // Dest is a source: nothing
    EXPECT_EQ(a.Bitmap->GetWidth(), 4);
    KXLayersMerge(nullptr, &b, nullptr, &dest, rfNone, 0, false);
    b.PosX = 2;
    b.PosY = 1;
    KXLayersMerge(&a, &b, &a, &dest, rfNone, 0, false);  // other formats merge from a kx24RGB copy
    EXPECT_EQ(dest.GetWidth(), 6);
    EXPECT_EQ(dest.GetHeight(), 5);
}

TEST(HostileLayers, IndexesOutOfRangeAreIgnored)
{
    TKestrixView v;
    for (int i : {INT_MIN, -1, 1, 5, INT_MAX}) {
        v.LayersRemove(i);
        v.LayersMove(0, i);
        v.LayersMove(i, 0);
        v.SetLayersCurrent(i);
        v.LayersMerge(0, i, true);
        TKXBitmap d;
        v.LayersMergeTo(i, 0, &d);
        TRect r[8];
        v.CalcLayerGripCoords(i, r);
        v.DrawLayerOuter(nullptr, i);
    }
    v.LayersInsert(INT_MAX);
    v.LayersInsert(INT_MIN);
    EXPECT_EQ(v.LayersCount(), 3);
    v.LayersClear();
    EXPECT_EQ(v.LayersCount(), 1);
    EXPECT_EQ(v.GetKXBitmap(), v.GetLayer(0)->Bitmap);
}
