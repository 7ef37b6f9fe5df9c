// A processor outliving its view, and views outliving processors: nothing of a destroyed
// view's image or bitmap may be touched again, and no callback may reach a destroyed
// processor. Run under the address sanitizer.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "core/bitmap.h"
#include "core/kxview.h"
#include "kestrixproc_support.h"
#include "test_view_support.h"
#include "platform/bitmap.h"
#include "proc/kestrixproc.h"

using namespace kxproctest;

namespace {

TEST(HostileKestrixProcView, ProcessorOutlivesItsView)
{
    for (bool plainOnly : {false, true}) {
        SCOPED_TRACE(plainOnly);
        auto proc = std::make_unique<TKestrixProc>();
        proc->SetUndoLimit(3);
        {
            auto view = std::make_unique<TTestView>();
            if (plainOnly) {
                view->Plain = std::make_unique<TBitmap>();
                FillBitmap(*view->Plain, 6, 5, pf24bit);
            } else {
                view->Image = Make(6, 5, kx24RGB);
            }
            proc->SetAttachedKestrix(view.get());
            proc->Negative();
            proc->SaveRedo();
            proc->Negative();
            EXPECT_EQ(proc->GetUndoCount(), 2);
        }
        // Every operation now works on the processor's own empty image or does nothing.
        EXPECT_EQ(proc->GetAttachedKestrix(), nullptr);
        proc->Negative();
        proc->SetReBackground(7);
        EXPECT_EQ(proc->GetReBackground(), 7);
        proc->UndoRect(0, 0, 5, 4);
        proc->Undo();
        proc->UndoAt(1);
        proc->Redo();
        proc->Negative();
        proc->SetAttachedKestrix(nullptr);
        proc->SetAttachedKXBitmap(nullptr);
        proc->SetAttachedBitmap(nullptr);
        proc.reset();
    }
}

TEST(HostileKestrixProcView, ViewOutlivesItsProcessors)
{
    TTestView view(Make(4, 4, kx24RGB));
    for (int i = 0; i < 3; ++i) {
        TKestrixProc a, b;
        a.SetAttachedKestrix(&view);
        b.SetAttachedKestrix(&view);
        a.SetAttachedKestrix(&view);  // re-attached: still one registration each
        EXPECT_EQ(view.BitmapChangeEventCount(), 2);
        a.Negative();
    }
    EXPECT_EQ(view.BitmapChangeEventCount(), 0);
    // Nobody is called any more, neither on a replacement nor at the end.
    view.Replace(Make(3, 3, kx24RGB));
}

// A processor destroyed from inside a notification of its own view, and one attached to
// another view from inside the destroying call.
TEST(HostileKestrixProcView, ChangesMadeDuringNotifications)
{
    auto view = std::make_unique<TTestView>(Make(4, 4, kx24RGB));
    TTestView other(Make(2, 2, kx24RGB));
    auto victim = std::make_unique<TKestrixProc>();
    TKestrixProc mover;
    victim->SetAttachedKestrix(view.get());
    mover.SetAttachedKestrix(view.get());
    const int killer = view->RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
        if (!Destroying)
            victim.reset();
    });
    view->Replace(Make(5, 5, kx24RGB));
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(mover.GetKXBitmap(), view->GetKXBitmap());
    view->RemoveBitmapChangeEvent(killer);

    view->RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
        if (Destroying)
            mover.SetAttachedKestrix(&other);
    });
    view.reset();
    EXPECT_EQ(mover.GetAttachedKestrix(), &other);
    EXPECT_EQ(mover.GetKXBitmap(), other.Image.get());
    EXPECT_EQ(other.BitmapChangeEventCount(), 1);
    mover.Negative();
    EXPECT_EQ(other.Updates, 1);
}

}  // namespace
