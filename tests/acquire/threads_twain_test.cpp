// Scanner sessions whose events come from the source's own thread, and the asynchronous
// acquisition whose session runs on the GUI thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QWidget>

#include "acquire/imscan.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "twain_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

using kxtest::TwainEnv;

namespace {

using kxtest::PumpUntil;

class TCountingMIO : public TKestrixMIO {
public:
    int Closes = 0;
    void TWCloseCallBack() override
    {
        ++Closes;
        TKestrixMIO::TWCloseCallBack();
    }
};

}  // namespace

TEST(ThreadsTwain, ModelessPagesThenCloseRequestFromTheSource)
{
    TwainEnv env;
    env.Pages(12, 9);
    const std::string page = "page file=" + env.P("rgb.ppm") + "\n";
    env.Scenario("sources Scan A\n" + page + page);
    TKestrixMView view;
    TCountingMIO mio;
    mio.SetAttachedMView(&view);
    int pages = 0;
    mio.OnAcquireBitmap = [&](TObject*, TKXBitmap*, bool&) { ++pages; };
    // The source's dialog is shown: it asks to be closed after the batch.
    ASSERT_TRUE(mio.AcquireOpen());
    EXPECT_TRUE(mio.Acquire(kxaTWain));  // open: answered at once, nothing else
    ASSERT_TRUE(PumpUntil([&] { return !mio.IsAcquireOpen(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(mio.Closes, 1);
    EXPECT_EQ(dynamic_cast<IKXMViewHost*>(&view)->MViewImageCount(), 2);
    EXPECT_EQ(env.Trace().back(), "PARENT CLOSEDSM SUCCESS");
}

TEST(ThreadsTwain, ModelessClosedByTheCaller)
{
    TwainEnv env;
    env.Pages(12, 9);
    const std::string page = "page file=" + env.P("rgb.ppm") + "\n";
    env.Scenario("sources Scan A\n" + page + page);
    TKestrixMView view;
    TCountingMIO mio;
    mio.SetAttachedMView(&view);
    mio.GetTWainParams()->ShowSourceDialog = false;
    ASSERT_TRUE(mio.AcquireOpen());
    IKXMViewHost* host = dynamic_cast<IKXMViewHost*>(&view);
    ASSERT_TRUE(PumpUntil([&] { return host->MViewImageCount() == 2; }));
    EXPECT_TRUE(mio.IsAcquireOpen());
    mio.AcquireClose();
    EXPECT_FALSE(mio.IsAcquireOpen());
    EXPECT_EQ(host->MViewImageCount(), 2);
    EXPECT_EQ(env.Trace().back(), "PARENT CLOSEDSM SUCCESS");
}

TEST(ThreadsTwain, AsynchronousAcquireRunsTheSessionOnTheGuiThread)
{
    TwainEnv env;
    env.Pages(30, 20);
    env.Scenario("sources Scan A\nstrip 500\npage file=" + env.P("rgb.ppm") + " dpi=300\n");
    QWidget parent;
    TKestrixView view(nullptr, &parent);
    TKestrixIO io;
    io.SetAttachedKestrix(&view);
    io.GetTWainParams()->ShowSourceDialog = false;
    io.SetAsyncMode(true);
    const std::thread::id gui = std::this_thread::get_id();
    int finished = 0, progress = 0;
    bool offGui = false;
    io.OnProgress = [&](TObject*, int) {
        ++progress;
        offGui |= std::this_thread::get_id() != gui;
    };
    io.OnFinishWork = [&](TObject*) {
        ++finished;
        offGui |= std::this_thread::get_id() != gui;
    };
    EXPECT_TRUE(io.Acquire(kxaTWain));
    ASSERT_TRUE(PumpUntil([&] { return finished == 1 && io.GetAsyncRunning() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_GT(progress, 1);
    EXPECT_FALSE(offGui);
    EXPECT_EQ(io.GetKXBitmap()->GetWidth(), 30);
    EXPECT_EQ(view.GetDPIX(), 300);
}
