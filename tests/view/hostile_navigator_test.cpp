// The navigator shows another view's image object itself: removing, replacing and freeing
// that image, or either view, must never leave it drawing a freed one.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "view/kestrixview.h"

namespace {

void PaintNow(TKestrixView& V)
{
    V.Update();
    V.FlushPaint();
    TBitmap bb;
    bb.SetPixelFormat(pf24bit);
    bb.SetSize(V.GetClientWidth(), V.GetClientHeight());
    V.PaintToEx(&bb, nullptr, nullptr);
}

}  // namespace

TEST(HostileNavigator, RemovedLayersAndFreedViews)
{
    QObject owner;
    TKestrixView* v = new TKestrixView(&owner);
    TKestrixView* nav = new TKestrixView(&owner);
    for (TKestrixView* x : {v, nav}) {
        x->SetBounds(0, 0, 120, 90);
        x->show();
    }
    QCoreApplication::processEvents();
    v->GetKXBitmap()->Allocate(300, 200, kx24RGB);
    v->Update();
    v->SetNavigator(nav);

    // A layer made current and then removed: its image is freed while the navigator
    // shows it.
    v->LayersAdd();
    v->GetKXBitmap()->Allocate(500, 40, kx24RGB);
    v->Update();
    ASSERT_EQ(nav->GetKXBitmap(), v->GetKXBitmap());
    v->LayersRemove(1);
    EXPECT_EQ(nav->GetKXBitmap(), v->GetKXBitmap());
    PaintNow(*nav);
    v->LayersAdd();
    v->LayersClear();
    PaintNow(*nav);
    EXPECT_EQ(nav->GetKXBitmap(), v->GetKXBitmap());

    // The view goes first: the navigator gets an image of its own back.
    delete v;
    PaintNow(*nav);
    EXPECT_NE(nav->GetKXBitmap(), nullptr);

    // The navigator goes first.
    TKestrixView* w = new TKestrixView(&owner);
    TKestrixView* nav2 = new TKestrixView(&owner);
    w->SetNavigator(nav2);
    delete nav2;
    EXPECT_EQ(w->GetNavigator(), nullptr);
    w->SetViewXY(5, 5);
    w->LayersAdd();
    w->LayersRemove(1);
    PaintNow(*w);
    delete w;
}
