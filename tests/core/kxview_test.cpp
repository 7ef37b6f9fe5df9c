// The view base: bitmap-change callbacks (order, handles, removal during a notification,
// destruction), resolution setters, border re-creation, mouse enter/leave and the
// display globals.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QEvent>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/kxview.h"

namespace {

// The smallest concrete view; records what the base calls on it.
class TTestView : public TKXView {
public:
    using TKXView::TKXView;
    TKXBitmap* GetAlphaChannel() override { return nullptr; }
    bool GetHasAlphaChannel() override { return false; }
    void RemoveAlphaChannel(bool) override {}
    void LockPaint() override { ++Locks; }
    int UnLockPaint() override { return --Locks; }
    int NPUnLockPaint() override { return --Locks; }
    void SetDPIX(int Value) override
    {
        Calls.push_back("X" + std::to_string(Value));
        TKXView::SetDPIX(Value);
    }
    void SetDPIY(int Value) override
    {
        Calls.push_back("Y" + std::to_string(Value));
        TKXView::SetDPIY(Value);
    }
    int Recreated = 0;
    int Locks = 0;
    std::vector<std::string> Calls;

protected:
    void RecreateWnd() override { ++Recreated; }
};

struct TCall {
    std::string Who;
    TObject* Sender;
    bool Destroying;
};

// A callback that logs its name with the arguments it got.
TKXBitmapChangeEvent Logger(std::vector<TCall>& Log, const std::string& Who)
{
    return [&Log, Who](TObject* Sender, bool Destroying) { Log.push_back({Who, Sender, Destroying}); };
}

std::string Names(const std::vector<TCall>& Log)
{
    std::string s;
    for (const TCall& c : Log)
        s += c.Who + (c.Destroying ? "!" : "") + " ";
    return s;
}

}  // namespace

TEST(KXView, CreationDefaults)
{
    TTestView view;
    EXPECT_EQ(view.GetBackground(), clBtnFace);
    EXPECT_EQ(view.GetBorderStyle(), bsSingle);
    EXPECT_TRUE(view.GetCtl3D());
    EXPECT_EQ(view.frameWidth(), 2);  // the sunken client edge
    EXPECT_EQ(view.GetDPIX(), 0);
    EXPECT_EQ(view.GetDPIY(), 0);
    EXPECT_EQ(view.GetFBitmap(), nullptr);
    EXPECT_EQ(view.GetKXBitmap(), nullptr);
    EXPECT_EQ(view.BitmapChangeEventCount(), 0);
    EXPECT_EQ(view.GetCanvas(), static_cast<TKXControl&>(view).GetCanvas());
    view.SetBackGround(clRed);
    EXPECT_EQ(view.GetBackground(), clRed);
}

TEST(KXView, ResolutionSettersKeepZeroOut)
{
    TTestView view;
    view.SetDPIX(0);
    view.SetDPIY(0);
    EXPECT_EQ(view.GetDPIX(), 0);
    EXPECT_EQ(view.GetDPIY(), 0);
    view.SetDPI(72, 96);
    EXPECT_EQ(view.GetDPIX(), 72);
    EXPECT_EQ(view.GetDPIY(), 96);
    view.Calls.clear();
    view.SetDPI(0, 200);  // only DPIY changes, through the overridable setters, X first
    EXPECT_EQ(view.GetDPIX(), 72);
    EXPECT_EQ(view.GetDPIY(), 200);
    EXPECT_EQ(view.Calls, (std::vector<std::string>{"X0", "Y200"}));
    view.SetDPIX(-5);  // only 0 is refused
    EXPECT_EQ(view.GetDPIX(), -5);
}

TEST(KXView, DestructionCallsEveryCallbackInOrder)
{
    std::vector<TCall> log;
    TObject* sender = nullptr;
    {
        auto view = std::make_unique<TTestView>();
        sender = view.get();
        view->RegisterBitmapChangeEvent(Logger(log, "a"));
        view->RegisterBitmapChangeEvent(Logger(log, "b"));
        const TKXBitmapChangeEvent same = Logger(log, "c");
        view->RegisterBitmapChangeEvent(same);
        view->RegisterBitmapChangeEvent(same);  // twice: called twice
        view->CallBitmapChangeEvents();
        EXPECT_EQ(Names(log), "a b c c ");
        log.clear();
    }
    EXPECT_EQ(Names(log), "a! b! c! c! ");
    for (const TCall& c : log)
        EXPECT_EQ(c.Sender, sender);
}

TEST(KXView, HandlesArePositiveAndDistinctAndBadOnesAreIgnored)
{
    std::vector<TCall> log;
    TTestView view;
    const int a = view.RegisterBitmapChangeEvent(Logger(log, "a"));
    const int b = view.RegisterBitmapChangeEvent(Logger(log, "b"));
    const int c = view.RegisterBitmapChangeEvent(Logger(log, "c"));
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_GT(c, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);

    for (int bad : {-1, 0, INT32_MIN, a + b + c + 1000})
        view.RemoveBitmapChangeEvent(bad);
    EXPECT_EQ(view.BitmapChangeEventCount(), 3);

    view.RemoveBitmapChangeEvent(b);
    view.RemoveBitmapChangeEvent(b);  // twice: the second finds nothing
    EXPECT_EQ(view.BitmapChangeEventCount(), 2);
    view.CallBitmapChangeEvents();
    EXPECT_EQ(Names(log), "a c ");

    // A removed handle is not handed out again while others are in use.
    const int d = view.RegisterBitmapChangeEvent(Logger(log, "d"));
    EXPECT_NE(d, a);
    EXPECT_NE(d, c);
}

TEST(KXView, RemovalAndRegistrationDuringANotification)
{
    std::vector<TCall> log;
    TTestView view;
    int selfHandle = 0, victimHandle = 0, added = 0;
    view.RegisterBitmapChangeEvent(Logger(log, "first"));
    selfHandle = view.RegisterBitmapChangeEvent([&](TObject* Sender, bool) {
        log.push_back({"self", Sender, false});
        view.RemoveBitmapChangeEvent(selfHandle);  // removes itself
        view.RemoveBitmapChangeEvent(victimHandle);  // and one that has not run yet
        added = view.RegisterBitmapChangeEvent(Logger(log, "late"));
    });
    view.RegisterBitmapChangeEvent(Logger(log, "middle"));
    victimHandle = view.RegisterBitmapChangeEvent(Logger(log, "victim"));
    view.RegisterBitmapChangeEvent(Logger(log, "last"));

    view.CallBitmapChangeEvents();
    // The others run exactly once; the new one waits for the next pass.
    EXPECT_EQ(Names(log), "first self middle last ");
    EXPECT_GT(added, 0);
    EXPECT_EQ(view.BitmapChangeEventCount(), 4);

    log.clear();
    view.CallBitmapChangeEvents();
    EXPECT_EQ(Names(log), "first middle last late ");
}

TEST(KXView, NestedNotificationAndThrowingCallback)
{
    std::vector<TCall> log;
    TTestView view;
    bool nested = false;
    view.RegisterBitmapChangeEvent([&](TObject*, bool) {
        log.push_back({"outer", nullptr, false});
        if (!nested) {
            nested = true;
            view.CallBitmapChangeEvents();  // a callback that changes the image again
        }
    });
    const int h = view.RegisterBitmapChangeEvent([&](TObject*, bool) {
        log.push_back({"remover", nullptr, false});
    });
    view.CallBitmapChangeEvents();
    EXPECT_EQ(Names(log), "outer outer remover remover ");

    // A throwing callback leaves the list consistent for the next call.
    log.clear();
    view.RemoveBitmapChangeEvent(h);
    const int t = view.RegisterBitmapChangeEvent([&](TObject*, bool) {
        view.RemoveBitmapChangeEvent(h);
        throw std::runtime_error("boom");
    });
    EXPECT_THROW(view.CallBitmapChangeEvents(), std::runtime_error);
    view.RemoveBitmapChangeEvent(t);
    log.clear();
    view.CallBitmapChangeEvents();
    EXPECT_EQ(Names(log), "outer ");
    EXPECT_EQ(view.BitmapChangeEventCount(), 1);
}

TEST(KXView, RemovalDuringDestruction)
{
    std::vector<TCall> log;
    {
        auto view = std::make_unique<TTestView>();
        TTestView* v = view.get();
        int second = 0;
        int first = 0;
        first = v->RegisterBitmapChangeEvent([&, v](TObject* Sender, bool Destroying) {
            log.push_back({"first", Sender, Destroying});
            v->RemoveBitmapChangeEvent(first);   // itself, as components do when told
            v->RemoveBitmapChangeEvent(second);  // and another one
        });
        second = v->RegisterBitmapChangeEvent(Logger(log, "second"));
        v->RegisterBitmapChangeEvent([&](TObject* Sender, bool Destroying) {
            log.push_back({"thrower", Sender, Destroying});
            throw std::runtime_error("ignored at destruction");
        });
        v->RegisterBitmapChangeEvent(Logger(log, "last"));
    }
    EXPECT_EQ(Names(log), "first! thrower! last! ");
}

TEST(KXView, BorderStyleAndCtl3DRecreateOnlyOnChange)
{
    TTestView view;
    view.SetBorderStyle(bsSingle);
    EXPECT_EQ(view.Recreated, 0);
    view.SetBorderStyle(bsNone);
    EXPECT_EQ(view.Recreated, 1);
    EXPECT_EQ(view.frameWidth(), 0);  // no client edge
    view.SetBorderStyle(bsNone);
    EXPECT_EQ(view.Recreated, 1);

    view.SetBorderStyle(bsSingle);
    EXPECT_EQ(view.Recreated, 2);
    EXPECT_EQ(view.frameWidth(), 2);
    view.SetCtl3D(false);  // the plain border
    EXPECT_EQ(view.Recreated, 3);
    EXPECT_EQ(view.frameWidth(), 1);
    view.SetCtl3D(false);
    EXPECT_EQ(view.Recreated, 3);
}

TEST(KXView, MouseEnterAndLeaveFireOnce)
{
    TTestView view;
    int enter = 0, leave = 0;
    TObject* sender = nullptr;
    view.OnMouseEnter = [&](TObject* s) {
        ++enter;
        sender = s;
    };
    view.OnMouseLeave = [&](TObject*) { ++leave; };
    QEnterEvent e(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(&view, &e);
    QEvent l(QEvent::Leave);
    QApplication::sendEvent(&view, &l);
    EXPECT_EQ(enter, 1);
    EXPECT_EQ(leave, 1);
    EXPECT_EQ(sender, static_cast<TObject*>(&view));
}

TEST(KXView, DisplayGlobalsAreFilledOnce)
{
    TTestView view;  // creating a view reads the display
    EXPECT_EQ(gDefaultDPIX, 300);
    EXPECT_EQ(gDefaultDPIY, 300);
    EXPECT_GT(gSystemColors, 0);
    EXPECT_GT(gSystemDPIX, 0);
    EXPECT_GT(gSystemDPIY, 0);
    EXPECT_GE(gEdgeX, 1);
    EXPECT_GE(gEdgeY, 1);
    EXPECT_GE(gBorderX, 1);
    EXPECT_GE(gVScrollWidth, 1);
    EXPECT_GE(gHScrollHeight, 1);
    // Written once: a later call does not undo an application's change.
    const int saved = gSystemDPIX;
    gSystemDPIX = 123;
    Kxview::KXInitDisplayGlobals();
    EXPECT_EQ(gSystemDPIX, 123);
    gSystemDPIX = saved;
}
