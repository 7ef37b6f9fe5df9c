// Threads and the GUI-thread hand-over.
#include "platform/sync.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

TThread::~TThread()
{
    TerminateAndWait();
}

void TThread::Start()
{
    if (FThread.joinable())
        return;
    FThread = std::thread([this] {
        try {
            Execute();
        } catch (...) {
            // A worker never takes the process down; its owner sees Finished.
        }
        FFinished = true;
        if (OnTerminate)
            OnTerminate(this);
    });
}

void TThread::WaitFor()
{
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TThread::TerminateAndWait()
{
    Terminate();
    WaitFor();
}

bool isGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

namespace {

// Work handed to the GUI thread waits in this queue; the posted event only says "drain it".
// Everything a job thread builds reaches the GUI thread through the queue's mutex, so the
// hand-over is ordered without relying on the event loop's own locking.
std::mutex gGuiQueueLock;
std::deque<std::function<void()>> gGuiQueue;

void DrainGuiQueue()
{
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(gGuiQueueLock);
            if (gGuiQueue.empty())
                return;
            fn = std::move(gGuiQueue.front());
            gGuiQueue.pop_front();
        }
        fn();
    }
}

// The GUI thread is woken through an event counter it watches, so a posting thread hands
// over nothing but the count (no event object is made on its side).
int gWakeFd = -1;
std::atomic<bool> gWakerReady{false};

void PostToGuiQueue(std::function<void()> Fn)
{
    {
        std::lock_guard<std::mutex> lock(gGuiQueueLock);
        gGuiQueue.push_back(std::move(Fn));
    }
    if (gWakerReady.load(std::memory_order_acquire)) {
        const uint64_t one = 1;
        if (::write(gWakeFd, &one, sizeof one) == static_cast<ssize_t>(sizeof one))
            return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { DrainGuiQueue(); }, Qt::QueuedConnection);
}

}  // namespace

void KXStartGuiQueue()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (gWakerReady.load(std::memory_order_acquire) || !app || QThread::currentThread() != app->thread())
        return;
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd] {
        uint64_t count = 0;
        while (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
        }
        DrainGuiQueue();
    });
    gWakeFd = fd;
    gWakerReady.store(true, std::memory_order_release);
}

namespace {

}  // namespace

void postToGuiThread(std::function<void()> Fn)
{
    if (!Fn)
        return;
    if (!QCoreApplication::instance()) {
        Fn();
        return;
    }
    if (isGuiThread())
        KXStartGuiQueue();
    PostToGuiQueue(std::move(Fn));
}

bool waitForGuiQueue(const std::function<bool()>& GiveUp)
{
    if (isGuiThread())
        return true;
    struct TDone {
        std::mutex Lock;
        std::condition_variable Cond;
        bool Done = false;
    };
    auto done = std::make_shared<TDone>();
    PostToGuiQueue([done] {
        {
            std::lock_guard<std::mutex> lock(done->Lock);
            done->Done = true;
        }
        done->Cond.notify_all();
    });
    std::unique_lock<std::mutex> lock(done->Lock);
    while (!done->Done) {
        if (GiveUp && GiveUp())
            return false;
        done->Cond.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

void runOnGuiThread(std::function<void()> Fn, bool Wait)
{
    if (!Fn)
        return;
    if (isGuiThread()) {
        Fn();
        return;
    }
    if (!Wait) {
        PostToGuiQueue(std::move(Fn));
        return;
    }
    PostToGuiQueue(std::move(Fn));
    waitForGuiQueue(nullptr);
}
