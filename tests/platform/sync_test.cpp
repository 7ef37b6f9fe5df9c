// Threads start only when told and are always joined; work reaches the GUI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>

#include "platform/sync.h"

namespace {

class CountingThread : public TThread {
public:
    explicit CountingThread(std::atomic<int>& Runs) : FRuns(Runs) {}
    ~CountingThread() override { TerminateAndWait(); }

protected:
    void Execute() override
    {
        ++FRuns;
        while (!Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<int>& FRuns;
};

}  // namespace

TEST(Thread, StartsSuspendedAndIsJoinedOnDestruction)
{
    std::atomic<int> runs{0};
    {
        CountingThread t(runs);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(runs, 0);
        EXPECT_FALSE(t.Started());
        t.Start();
        while (runs == 0)
            std::this_thread::yield();
        EXPECT_FALSE(t.Finished());
    }  // the destructor stops and joins it
    EXPECT_EQ(runs, 1);
    CountingThread never(runs);  // destroying a thread that never started is fine
}

TEST(Thread, CriticalSectionIsRecursive)
{
    TCriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
    cs.Leave();
    TCSLock lock(cs);
}

TEST(GuiThread, WorkerPostsAndGuiRunsIt)
{
    ASSERT_TRUE(isGuiThread());
    bool ranHere = false;
    runOnGuiThread([&] { ranHere = true; });
    EXPECT_TRUE(ranHere);  // on the GUI thread: at once

    std::atomic<bool> ranOnGui{false};
    std::thread worker([&] {
        EXPECT_FALSE(isGuiThread());
        runOnGuiThread([&] { ranOnGui = isGuiThread(); });
    });
    worker.join();
    QElapsedTimer timer;
    timer.start();
    while (!ranOnGui && timer.elapsed() < 5000)
        QCoreApplication::processEvents();
    EXPECT_TRUE(ranOnGui);
}
