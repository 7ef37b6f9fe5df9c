// Image acquisition whose device events come from the provider's own threads, and the
// asynchronous acquisition whose transfer runs on the GUI thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QWidget>

#include "acquire/wia/kxwia.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "twain_support.h"
#include "view/kestrixview.h"
#include "wia_support.h"

using kxtest::WiaEnv;

using kxtest::PumpUntil;

TEST(ThreadsWia, CameraCaptureAnnouncedFromAProviderThread)
{
    WiaEnv env;
    env.Pages(24, 16);
    env.Scenario("device camera C1 Camera One\nitem DCIM folder\nitem DCIM/old image file=jpeg:" + env.P("page.jpg") +
                 "\ncapture jpeg " + env.P("page2.jpg") + " delay=300\n");
    TKXWia w(nullptr);
    ASSERT_TRUE(w.ConnectTo(0));
    EXPECT_TRUE(w.CaptureNewPicture);
    w.DeleteCapturedPicture = true;
    const std::thread::id gui = std::this_thread::get_id();
    int updates = 0;
    bool offGui = false;
    w.OnItemsTreeUpdated = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &w);
        ++updates;
        offGui |= std::this_thread::get_id() != gui;
    };
    TKXBitmap b;
    w.TargetBitmap = &b;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(w.Transfer(nullptr, false));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_EQ(w.GetLastDeviceEvent(), kxeItemCreated);
    // The notification is queued to this thread: the camera's wait may end on the event before
    // it runs, so it may still be pending here.
    EXPECT_TRUE(PumpUntil([&] { return updates >= 1; }));
    EXPECT_EQ(updates, 1);
    EXPECT_FALSE(offGui);
    EXPECT_EQ(kxtest::Pixels(b, false), env.Raw("page2.jpg.raw"));
    EXPECT_TRUE(env.Traced("CMD TAKE_PICTURE"));
    EXPECT_TRUE(env.Traced("CMD SYNCHRONIZE"));
    EXPECT_TRUE(env.Traced("EVENT ITEM_CREATED"));
    EXPECT_TRUE(env.Traced("XFER Picture 1 128 1"));
    EXPECT_TRUE(env.Traced("DELETE Picture 1"));
}

// An event whose notification is still queued when the object goes reaches nobody.
TEST(ThreadsWia, EventAfterTheObjectWentIsDropped)
{
    WiaEnv env;
    env.Pages(8, 8);
    env.Scenario("device video V1 Video One\ncapture jpeg " + env.P("page.jpg") + " delay=50\n");
    int updates = 0;
    {
        TKXWia w(nullptr);
        ASSERT_TRUE(w.ConnectTo(0));
        w.OnItemsTreeUpdated = [&](TObject*) { ++updates; };
        w.CaptureNewPicture = true;
        // Not a camera: no wait, and no item to transfer; the event comes afterwards.
        TKXBitmap b;
        w.TargetBitmap = &b;
        EXPECT_FALSE(w.Transfer(nullptr, false));
        // Until the object has the event (the provider traces it before it tells the object),
        // no events run: its notification stays queued.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (w.GetLastDeviceEvent() != kxeItemCreated && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(env.Traced("EVENT ITEM_CREATED"));
        EXPECT_EQ(w.GetLastDeviceEvent(), kxeItemCreated);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(updates, 0);
}

TEST(ThreadsWia, AsynchronousAcquireRunsTheTransferOnTheGuiThread)
{
    WiaEnv env;
    env.Pages(30, 20);
    env.Scenario("device scanner S1 Flat Scanner\nitem Scan image\nband 400\npage flatbed bmp " + env.P("page.bmp") + "\n");
    QWidget parent;
    TKestrixView view(nullptr, &parent);
    TKestrixIO io;
    io.SetAttachedKestrix(&view);
    io.SetAsyncMode(true);
    const std::thread::id gui = std::this_thread::get_id();
    int finished = 0, pages = 0;
    bool offGui = false;
    io.OnFinishWork = [&](TObject*) {
        ++finished;
        offGui |= std::this_thread::get_id() != gui;
    };
    io.GetWIAParams()->OnPageAcquired = [&](TKXBitmap*, TIOParamsVals*&) {
        ++pages;
        offGui |= std::this_thread::get_id() != gui;
    };
    EXPECT_TRUE(io.Acquire(kxaWIA));
    EXPECT_EQ(pages, 0);
    ASSERT_TRUE(PumpUntil([&] { return finished == 1 && io.GetAsyncRunning() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(pages, 1);
    EXPECT_FALSE(offGui);
    EXPECT_EQ(kxtest::Pixels(*io.GetKXBitmap(), false), env.Raw("page.bmp.raw"));
}
