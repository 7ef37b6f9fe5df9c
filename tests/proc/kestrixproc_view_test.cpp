// The processing component attached to a view: it works on the view's image, follows the
// view when the image is replaced, repaints the view, lets go when the view is destroyed,
// and never leaves its callback behind with a view it has left.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/bitmap.h"
#include "core/kxview.h"
#include "kestrixproc_support.h"
#include "test_view_support.h"
#include "platform/bitmap.h"
#include "platform/image.h"
#include "proc/kestrixproc.h"

using namespace kxproctest;

namespace {

// The image Negative makes of Source, by a processor working on a copy.
std::string Negated(TKXBitmap* Source)
{
    Img copy = Copy(Source);
    TKestrixProc proc;
    proc.SetKXBitmap(copy.get());
    proc.Negative();
    return Dump(copy.get());
}

TEST(KestrixProcView, WorksOnTheViewsImageAndRepaintsIt)
{
    for (TKXPixelFormat pf : {kx24RGB, kx8g, kx1g}) {
        SCOPED_TRACE(pf);
        TTestView view(Make(5, 4, pf));
        TKXBitmap* image = view.Image.get();
        const std::string original = Dump(image);
        const std::string negated = Negated(image);
        TKestrixProc proc;
        proc.SetAttachedKestrix(&view);
        EXPECT_EQ(proc.GetAttachedKestrix(), &view);
        EXPECT_EQ(proc.GetKXBitmap(), image);
        EXPECT_EQ(proc.GetAttachedBitmap(), nullptr);
        EXPECT_EQ(view.BitmapChangeEventCount(), 1);

        proc.Negative();
        EXPECT_EQ(view.Image.get(), image);  // borrowed, not replaced
        EXPECT_EQ(Dump(image), negated);
        EXPECT_EQ(view.Updates, 1);
        EXPECT_EQ(view.ImageChanges, 1);

        proc.Undo();
        EXPECT_EQ(Dump(image), original);
        EXPECT_EQ(view.Updates, 2);
        EXPECT_EQ(view.ImageChanges, 2);

        // Analysis neither changes nor repaints.
        proc.CalcImageNumColors();
        EXPECT_EQ(view.Updates, 2);
    }
}

TEST(KestrixProcView, FollowsAReplacedImage)
{
    TTestView view(Make(4, 4, kx24RGB, 1));
    TKestrixProc proc;
    proc.SetAttachedKestrix(&view);
    Img old = view.Replace(Make(6, 3, kx24RGB, 2));
    const std::string oldDump = Dump(old.get());
    EXPECT_EQ(proc.GetKXBitmap(), view.Image.get());
    EXPECT_EQ(proc.GetAttachedKestrix(), &view);

    const std::string negated = Negated(view.Image.get());
    proc.Negative();
    EXPECT_EQ(Dump(view.Image.get()), negated);
    EXPECT_EQ(Dump(old.get()), oldDump);
    EXPECT_EQ(view.Updates, 1);
    // Still one registration, still followed.
    EXPECT_EQ(view.BitmapChangeEventCount(), 1);
    view.Replace(Make(2, 2, kx8g, 3));
    EXPECT_EQ(proc.GetKXBitmap(), view.Image.get());
}

TEST(KestrixProcView, AViewShowingOnlyAPlatformBitmapIsWrapped)
{
    TTestView view;
    view.Plain = std::make_unique<TBitmap>();
    FillBitmap(*view.Plain, 5, 3, pf24bit);
    const std::string original = Rows(view.Plain.get());
    TKestrixProc proc;
    proc.SetAttachedKestrix(&view);
    EXPECT_EQ(proc.GetAttachedBitmap(), view.Plain.get());
    ASSERT_NE(proc.GetKXBitmap(), nullptr);
    EXPECT_EQ(proc.GetKXBitmap()->GetWidth(), 5);

    proc.Negative();
    EXPECT_NE(Rows(view.Plain.get()), original);
    EXPECT_EQ(view.Updates, 1);
    EXPECT_EQ(view.ImageChanges, 1);
    proc.Undo();
    EXPECT_EQ(Rows(view.Plain.get()), original);

    // The view moves to an image of its own: the processor follows it there.
    view.Replace(Make(4, 4, kx24RGB));
    EXPECT_EQ(proc.GetKXBitmap(), view.Image.get());
    EXPECT_EQ(proc.GetAttachedBitmap(), nullptr);
    // And back to a plain bitmap: wrapped again, the view's image untouched.
    Img image = view.Replace(nullptr);
    EXPECT_EQ(proc.GetAttachedBitmap(), view.Plain.get());
    EXPECT_NE(proc.GetKXBitmap(), image.get());
    EXPECT_EQ(proc.GetKXBitmap()->GetWidth(), 5);
}

TEST(KestrixProcView, LeavingTheViewUnregistersAndLeavesItsImageAlone)
{
    struct Case {
        const char* Name;
        std::function<void(TKestrixProc&, TKXView& Other)> Leave;
    };
    Img foreign = Make(3, 3, kx24RGB, 9);
    TBitmap plain;
    TImage control;
    const Case cases[] = {
        {"nil view", [](TKestrixProc& p, TKXView&) { p.SetAttachedKestrix(nullptr); }},
        {"other view", [](TKestrixProc& p, TKXView& o) { p.SetAttachedKestrix(&o); }},
        {"kx bitmap", [&](TKestrixProc& p, TKXView&) { p.SetAttachedKXBitmap(foreign.get()); }},
        {"platform bitmap",
         [&](TKestrixProc& p, TKXView&) {
             FillBitmap(plain, 4, 4, pf24bit);
             p.SetAttachedBitmap(&plain);
         }},
        {"image control",
         [&](TKestrixProc& p, TKXView&) {
             FillBitmap(*control.GetPicture()->GetBitmap(), 4, 4, pf24bit);
             p.SetTImage(&control);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestView view(Make(4, 4, kx24RGB));
        TTestView other(Make(3, 2, kx24RGB, 5));
        const std::string original = Dump(view.Image.get());
        TKestrixProc proc;
        proc.SetAttachedKestrix(&view);
        c.Leave(proc, other);
        EXPECT_EQ(view.BitmapChangeEventCount(), 0);
        EXPECT_NE(proc.GetAttachedKestrix(), &view);
        EXPECT_NE(proc.GetKXBitmap(), view.Image.get());
        proc.Negative();
        EXPECT_EQ(Dump(view.Image.get()), original);
        EXPECT_EQ(view.Updates, 0);
        // A replaced image is no longer followed.
        TKXBitmap* working = proc.GetKXBitmap();
        view.Replace(Make(2, 2, kx24RGB));
        EXPECT_EQ(proc.GetKXBitmap(), working);
    }

    // Destroying the processor takes its callback away too.
    TTestView view(Make(4, 4, kx24RGB));
    {
        TKestrixProc proc;
        proc.SetAttachedKestrix(&view);
        EXPECT_EQ(view.BitmapChangeEventCount(), 1);
    }
    EXPECT_EQ(view.BitmapChangeEventCount(), 0);
    view.Replace(Make(2, 2, kx24RGB));
}

TEST(KestrixProcView, NilAttachmentsKeepTheView)
{
    const std::pair<const char*, std::function<void(TKestrixProc&)>> cases[] = {
        {"nil kx bitmap", [](TKestrixProc& p) { p.SetAttachedKXBitmap(nullptr); }},
        {"nil platform bitmap", [](TKestrixProc& p) { p.SetAttachedBitmap(nullptr); }},
        {"nil image control", [](TKestrixProc& p) { p.SetTImage(nullptr); }},
        {"same view again", [](TKestrixProc& p) { p.SetAttachedKestrix(p.GetAttachedKestrix()); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        TTestView view(Make(4, 4, kx24RGB));
        const std::string original = Dump(view.Image.get());
        TKestrixProc proc;
        proc.SetAttachedKestrix(&view);
        call(proc);
        EXPECT_EQ(proc.GetAttachedKestrix(), &view);
        EXPECT_EQ(proc.GetKXBitmap(), view.Image.get());
        EXPECT_EQ(Dump(view.Image.get()), original);  // no pixels released
        EXPECT_EQ(view.BitmapChangeEventCount(), 1);
        view.Replace(Make(3, 3, kx24RGB));
        EXPECT_EQ(proc.GetKXBitmap(), view.Image.get());
    }
}

TEST(KestrixProcView, DestroyedViewLeavesAnOwnedEmptyImage)
{
    for (bool plainOnly : {false, true}) {
        SCOPED_TRACE(plainOnly);
        auto view = std::make_unique<TTestView>();
        if (plainOnly) {
            view->Plain = std::make_unique<TBitmap>();
            FillBitmap(*view->Plain, 4, 4, pf24bit);
        } else {
            view->Image = Make(4, 4, kx24RGB);
        }
        TKestrixProc proc;
        TKestrixProc second;  // every registered processor hears of it
        proc.SetAttachedKestrix(view.get());
        second.SetAttachedKestrix(view.get());
        EXPECT_EQ(view->BitmapChangeEventCount(), 2);
        view.reset();
        for (TKestrixProc* p : {&proc, &second}) {
            EXPECT_EQ(p->GetAttachedKestrix(), nullptr);
            EXPECT_EQ(p->GetAttachedBitmap(), nullptr);
            ASSERT_NE(p->GetKXBitmap(), nullptr);
            EXPECT_TRUE(p->GetKXBitmap()->IsEmpty());
        }
        // Usable again: given an image, it works on it.
        Img image = Make(3, 3, kx24RGB);
        const std::string negated = Negated(image.get());
        proc.SetAttachedKXBitmap(image.get());
        proc.Negative();
        EXPECT_EQ(Dump(image.get()), negated);
    }
}

TEST(KestrixProcView, BackgroundGoesToTheAttachedView)
{
    TTestView view(Make(2, 2, kx24RGB));
    TKestrixProc proc;
    proc.SetReBackground(0x123456);
    EXPECT_EQ(proc.GetReBackground(), TColor(0x123456));

    proc.SetAttachedKestrix(&view);
    EXPECT_EQ(proc.GetReBackground(), view.GetBackground());
    const TColor colours[] = {0, 0x00FF00, clBtnFace, 0x7FFFFFFF};
    for (TColor c : colours) {
        proc.SetReBackground(c);
        EXPECT_EQ(view.GetBackground(), c);
        EXPECT_EQ(proc.GetReBackground(), c);
    }
    EXPECT_EQ(view.BackgroundSets, 4);  // through the view's own setter

    // Detached, the processor's own value is back, untouched by the view's.
    proc.SetAttachedKestrix(nullptr);
    EXPECT_EQ(proc.GetReBackground(), TColor(0x123456));
    proc.SetReBackground(1);
    EXPECT_EQ(view.GetBackground(), TColor(0x7FFFFFFF));
}

}  // namespace
