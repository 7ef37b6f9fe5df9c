// Locks, threads and the hand-over of work to the GUI thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A recursive lock, entered and left by the same thread.
class TCriticalSection {
public:
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    bool TryEnter() { return FMutex.try_lock(); }
    void Acquire() { Enter(); }
    void Release() { Leave(); }

private:
    std::recursive_mutex FMutex;
};

// Enters a critical section for the lifetime of the guard.
class TCSLock {
public:
    explicit TCSLock(TCriticalSection& CS) : FCS(CS) { FCS.Enter(); }
    ~TCSLock() { FCS.Leave(); }
    TCSLock(const TCSLock&) = delete;
    TCSLock& operator=(const TCSLock&) = delete;

private:
    TCriticalSection& FCS;
};

// A worker thread that starts suspended and is always waited for. A derived class whose
// Execute uses its own members calls TerminateAndWait in its destructor, so the thread
// has ended before those members go. The system threads behind it are kept in a pool
// and reused: starting a worker hands Execute to an idle one (or to a new one), and
// waiting for it waits until Execute and OnTerminate have returned.
class TThread {
public:
    TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();

    void Start();
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    bool Finished() const { return FFinished; }
    // Started and not yet waited for.
    bool Started() const;
    void WaitFor();
    void TerminateAndWait();

    // Called on the worker thread after Execute returns.
    std::function<void(TThread*)> OnTerminate;

protected:
    virtual void Execute() = 0;

private:
    struct TRun;
    std::shared_ptr<TRun> FRun;  // the current run, shared with the system thread
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
};

// Runs Fn on the GUI thread: at once when called there (or when no application object
// exists), else posted to the application's event loop; Wait blocks until it has run.
void runOnGuiThread(std::function<void()> Fn, bool Wait = false);
bool isGuiThread();
// Queues Fn for the GUI thread's event loop even when called there, after all work handed
// over before (from any thread); at once only when there is no application object.
void postToGuiThread(std::function<void()> Fn);
// Sets up the GUI thread's wake-up for handed-over work; called on the GUI thread once the
// application object exists (the library start does). Until then work is posted as events.
void KXStartGuiQueue();
// From another thread: waits until the GUI thread has run all work handed over before the
// call, or until GiveUp (polled) answers true; false when it gave up.
bool waitForGuiQueue(const std::function<bool()>& GiveUp);
