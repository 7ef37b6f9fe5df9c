// The image view's transitions on an offscreen window (driven ticks, the stop, what stops
// them), the rectangle helpers of the pan-and-zoom, and the navigator view.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "proc/transitions.h"
#include "view/kestrixview.h"

namespace {

// A view whose mouse handlers the tests may call.
class NavView : public TKestrixView {
public:
    using TKestrixView::TKestrixView;
    void Drag(int X1, int Y1, int X2, int Y2)
    {
        MouseDown(mbLeft, ssLeft, X1, Y1);
        MouseMove(ssLeft, (X1 + X2) / 2, (Y1 + Y2) / 2);
        MouseMove(ssLeft, X2, Y2);
        MouseUp(mbLeft, 0, X2, Y2);
    }
};

void Pattern(TKXBitmap* B, int W, int H, int Seed)
{
    B->Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = B->GetScanLine(y) + x * 3;
            p[0] = uint8_t(x * 3 + Seed * 50);
            p[1] = uint8_t(y * 5 + Seed * 90);
            p[2] = uint8_t((x ^ y) + Seed * 20);
        }
}

struct ShownView {
    QObject Owner;
    NavView* View = new NavView(&Owner);
    uint32_t Now = 0;

    ShownView(int W, int H)
    {
        View->SetBorderStyle(bsNone);
        View->SetScrollBars(ssNone);  // the client stays W x H
        View->SetBounds(0, 0, W, H);
        View->SetBackGround(0x00336699);
        View->show();
        QCoreApplication::processEvents();
        View->GetTransitionEffects()->Clock = [this] { return Now; };
    }
    QImage Grab()
    {
        return View->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // What a plain repaint of the current image shows.
    QImage Repainted()
    {
        View->Update();
        View->FlushPaint();
        return Grab();
    }
    // A tick Elapsed ms after the start.
    void Tick(uint32_t Elapsed)
    {
        Now = View->GetTransitionEffects()->GetStartTick() + Elapsed;
        View->GetTransitionEffects()->TimerEvent();
    }
};

bool SameColumns(const QImage& A, const QImage& B, int X1, int X2)
{
    for (int y = 0; y < A.height(); ++y)
        for (int x = X1; x < X2; ++x)
            if (A.pixel(x, y) != B.pixel(x, y))
                return false;
    return true;
}

}  // namespace

TEST(ViewTransitions, DrivenTicksShowInTheWindowAndTheStopRepaints)
{
    ShownView s(200, 150);
    TKestrixView& v = *s.View;
    Pattern(v.GetKXBitmap(), 200, 150, 1);
    const QImage before = s.Repainted();
    v.PrepareTransition();
    Pattern(v.GetKXBitmap(), 200, 150, 2);
    int stops = 0;
    v.SetOnTransitionStop([&](TObject* Sender) {
        ++stops;
        EXPECT_EQ(Sender, &v);
    });
    v.RunTransition(kxttLeftRight1, 1000);
    ASSERT_TRUE(v.TransitionRunning());
    EXPECT_EQ(v.GetTransitionRunningType(), kxttNone);
    EXPECT_EQ(v.GetPaintLockCount(), 1);
    QTimer* timer = v.GetTransitionEffects()->GetTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1);

    s.Tick(0);
    EXPECT_EQ(s.Grab(), before);  // the first tick shows progress 0
    s.Tick(500);                  // shows 0 again, computes 512
    s.Tick(510);                  // shows the frame of 512: half new
    const QImage half = s.Grab();
    EXPECT_TRUE(SameColumns(half, before, 100, 200));
    EXPECT_FALSE(SameColumns(half, before, 0, 100));
    s.Tick(1000);
    EXPECT_FALSE(v.TransitionRunning());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(v.GetPaintLockCount(), 0);
    EXPECT_FALSE(timer->isActive());
    QCoreApplication::processEvents();
    const QImage after = s.Grab();
    EXPECT_TRUE(SameColumns(half, after, 0, 100));
    EXPECT_EQ(after, s.Repainted());
}

TEST(ViewTransitions, DurationZeroIsOneMillisecondAndNoClientDoesNothing)
{
    ShownView s(120, 90);
    TKestrixView& v = *s.View;
    Pattern(v.GetKXBitmap(), 120, 90, 1);
    v.Update();
    v.PrepareTransition();
    v.RunTransition(kxttCrossDissolve, 0);
    EXPECT_EQ(v.GetTransitionDuration(), 1);
    EXPECT_EQ(v.GetTransitionEffects()->GetDuration(), 1);
    s.Tick(0);
    EXPECT_TRUE(v.TransitionRunning());
    s.Tick(1);
    EXPECT_FALSE(v.TransitionRunning());

    // A view of no width neither captures nor runs.
    QObject owner;
    TKestrixView* empty = new TKestrixView(&owner);
    empty->SetBounds(0, 0, 0, 40);
    empty->show();
    QCoreApplication::processEvents();
    empty->PrepareTransition();
    empty->RunTransition(kxttCrossDissolve, 100);
    EXPECT_FALSE(empty->TransitionRunning());
    EXPECT_EQ(empty->GetTransitionDuration(), 1000);
}

TEST(ViewTransitions, ResizeAndBlankStopARunningTransition)
{
    for (int how = 0; how < 3; ++how) {
        ShownView s(160, 120);
        TKestrixView& v = *s.View;
        Pattern(v.GetKXBitmap(), 160, 120, 3);
        v.Update();
        v.PrepareTransition();
        v.RunTransition(kxttCenter1, 1000);
        s.Tick(0);
        ASSERT_TRUE(v.TransitionRunning());
        if (how == 0)
            v.SetBounds(0, 0, 140, 100);
        else if (how == 1)
            v.Blank();
        else
            v.AbortTransition();
        EXPECT_FALSE(v.TransitionRunning()) << how;
        EXPECT_EQ(v.GetPaintLockCount(), 0) << how;
    }
}

TEST(ViewTransitions, OfflineFramesUseTheViewsBackground)
{
    ShownView s(40, 30);
    TKestrixView& v = *s.View;
    v.SetBackGround(0x00102030);
    TBitmap a, b, out;
    for (TBitmap* m : {&a, &b}) {
        m->SetPixelFormat(pf24bit);
        m->SetSize(40, 30);
    }
    v.PrepareTransitionBitmap(&a, &b, kxttFadeOutIn);
    v.CreateTransitionBitmapFrame(500, &out);
    ASSERT_EQ(out.GetWidth(), 40);
    const uint8_t* p = out.ScanLine(17) + 9 * 3;
    EXPECT_EQ(p[0], 0x10);
    EXPECT_EQ(p[1], 0x20);
    EXPECT_EQ(p[2], 0x30);
}

TEST(ViewTransitions, AspectRatioAndImageRectangles)
{
    ShownView s(200, 100);
    TKestrixView& v = *s.View;
    // An empty view keeps the rectangle.
    v.Blank();
    EXPECT_EQ(v.AdjustRectToAspectRatio(Rect(0, 0, 100, 100)), Rect(0, 0, 100, 100));
    Pattern(v.GetKXBitmap(), 800, 600, 1);
    v.Update();
    EXPECT_EQ(v.AdjustRectToAspectRatio(Rect(0, 0, 100, 100)), Rect(-50, 0, 150, 100));
    EXPECT_EQ(v.AdjustRectToAspectRatio(Rect(10, 10, 410, 60)), Rect(10, -65, 410, 135));

    // The pan-and-zoom rectangles follow the proportions while asked to.
    v.SetTransitionStartRect(Rect(0, 0, 100, 100));
    EXPECT_EQ(v.GetTransitionStartRect(), Rect(-50, 0, 150, 100));
    v.SetTransitionRectMaintainAspectRatio(false);
    v.SetTransitionEndRect(Rect(0, 0, 100, 100));
    EXPECT_EQ(v.GetTransitionEndRect(), Rect(0, 0, 100, 100));
    v.SetTransitionRectMaintainAspectRatio(true);
    EXPECT_EQ(v.GetTransitionEndRect(), Rect(-50, 0, 150, 100));

    // DisplayImageRect fills the client height with the rectangle.
    v.DisplayImageRect(Rect(100, 100, 200, 150));
    EXPECT_DOUBLE_EQ(v.GetZoom(), 200);
    EXPECT_EQ(v.GetViewX(), 200);
    EXPECT_EQ(v.GetViewY(), 200);
    v.DisplayImageRect(Rect(5, 5, 5, 50));  // empty: nothing
    EXPECT_DOUBLE_EQ(v.GetZoom(), 200);
}

TEST(ViewNavigator, ScrollingMovesTheRectangleAndDraggingItScrolls)
{
    ShownView s(200, 150);
    TKestrixView& v = *s.View;
    Pattern(v.GetKXBitmap(), 400, 300, 1);
    v.Update();
    NavView* nav = new NavView(&s.Owner);
    nav->SetBorderStyle(bsNone);
    nav->SetBounds(0, 0, 100, 75);
    nav->show();
    QCoreApplication::processEvents();
    v.SetNavigator(nav);
    ASSERT_EQ(v.GetNavigator(), nav);
    EXPECT_EQ(nav->GetKXBitmap(), v.GetKXBitmap());
    EXPECT_EQ(nav->GetSelX1(), 0);
    EXPECT_EQ(nav->GetSelX2(), v.XScr2Bmp(200) - 1);  // the last pixel inside
    EXPECT_EQ(nav->GetSelY2(), v.YScr2Bmp(150) - 1);

    int changes = 0;
    v.OnViewChange = [&](TObject*, int) { ++changes; };
    v.SetViewXY(100, 50);
    EXPECT_EQ(nav->GetSelX1(), 100);
    EXPECT_EQ(nav->GetSelY1(), 50);
    EXPECT_EQ(nav->GetSelX2(), v.XScr2Bmp(200) - 1);  // the last pixel inside
    const int afterScroll = changes;
    EXPECT_GE(afterScroll, 1);

    // The navigator shows the image at 25 %: dragging its rectangle by (10, 5) client
    // pixels scrolls this view by (40, 20).
    nav->Drag(30, 20, 40, 25);
    EXPECT_EQ(v.GetViewX(), nav->GetSelX1());
    EXPECT_EQ(v.GetViewY(), nav->GetSelY1());
    EXPECT_EQ(v.GetViewX(), 140);
    EXPECT_EQ(v.GetViewY(), 70);
    EXPECT_LE(changes - afterScroll, 4);  // once per move, no loop back

    // A replaced image is handed on at once.
    TKXBitmap other(64, 64, kx24RGB);
    v.SetExternalBitmap(&other);
    EXPECT_EQ(nav->GetKXBitmap(), &other);
    v.SetExternalBitmap(nullptr);
    EXPECT_EQ(nav->GetKXBitmap(), v.GetKXBitmap());

    // Freeing the navigator clears the reference; the view goes on working.
    delete nav;
    EXPECT_EQ(v.GetNavigator(), nullptr);
    v.SetViewXY(10, 10);
    v.Update();
}
