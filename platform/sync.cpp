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

namespace {

// The system threads behind TThread. A run goes to an idle thread when one waits for work,
// else to a new one, so every started worker runs at once, as if it had a thread of its
// own; a thread left idle for a while ends. The pool is never destroyed: idle threads may
// still wait on it while the process exits.
class TThreadPool {
public:
    static TThreadPool& Get()
    {
        static TThreadPool* pool = new TThreadPool;
        return *pool;
    }

    void Run(std::function<void()> Work)
    {
        std::lock_guard<std::mutex> g(FLock);
        FPending.push_back(std::move(Work));
        // Each pending run needs an idle thread of its own; otherwise one more thread.
        if (FIdle >= static_cast<int>(FPending.size()))
            FWake.notify_one();
        else
            std::thread([this] { Serve(); }).detach();
    }

private:
    void Serve()
    {
        std::unique_lock<std::mutex> l(FLock);
        for (;;) {
            if (!FPending.empty()) {
                std::function<void()> work = std::move(FPending.front());
                FPending.pop_front();
                l.unlock();
                work();
                work = nullptr;  // what it holds goes before the thread looks for more
                l.lock();
                continue;
            }
            ++FIdle;
            const bool more = FWake.wait_for(l, std::chrono::seconds(5), [this] { return !FPending.empty(); });
            --FIdle;
            if (!more)
                return;
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FPending;
    int FIdle = 0;  // threads waiting for work
};

}  // namespace

// One run of a worker: when it has ended, and on which system thread it runs.
struct TThread::TRun {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Done = false;
    std::atomic<bool> Waited{false};  // set once Done was seen by a waiter
    std::thread::id Id;
};

TThread::TThread() = default;

TThread::~TThread()
{
    TerminateAndWait();
}

void TThread::Start()
{
    if (FRun && !FRun->Waited)
        return;
    auto run = std::make_shared<TRun>();
    FRun = run;
    TThreadPool::Get().Run([this, run] {
        {
            std::lock_guard<std::mutex> g(run->Lock);
            run->Id = std::this_thread::get_id();
        }
        try {
            Execute();
        } catch (...) {
            // A worker never takes the process down; its owner sees Finished.
        }
        FFinished = true;
        if (OnTerminate)
            OnTerminate(this);
        // Nothing of this object is touched past this point: a waiter may free it.
        std::lock_guard<std::mutex> g(run->Lock);
        run->Done = true;
        run->Ended.notify_all();
    });
}

bool TThread::Started() const
{
    return FRun && !FRun->Waited;
}

void TThread::WaitFor()
{
    const std::shared_ptr<TRun> run = FRun;
    if (!run || run->Waited)
        return;
    std::unique_lock<std::mutex> l(run->Lock);
    // From the worker itself there is nothing to wait for.
    if (!run->Done && run->Id == std::this_thread::get_id())
        return;
    run->Ended.wait(l, [&] { return run->Done; });
    run->Waited = true;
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
