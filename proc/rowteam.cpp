// The row team: helpers wait for a job, take rows from a shared counter, and report back.
#include "proc/rowteam.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Kestrixproc {

namespace {
// Caps a silly thread request; rows are the unit of work anyway.
constexpr int kRowTeamMaxThreads = 256;
}  // namespace

struct TKXRowTeam::TImpl {
    std::vector<std::thread> Threads;
    std::mutex Lock;
    std::condition_variable Start, Done;
    const std::function<void(int)>* Work = nullptr;
    int Last = 0;
    std::atomic<int> NextRow{0};
    int Busy = 0;
    uint64_t Generation = 0;
    bool Stop = false;
    std::exception_ptr Error;

    void Rows()
    {
        for (int y = NextRow.fetch_add(1); y < Last; y = NextRow.fetch_add(1))
            (*Work)(y);
    }

    void Serve()
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lk(Lock);
        for (;;) {
            Start.wait(lk, [&] { return Stop || Generation != seen; });
            if (Stop)
                return;
            seen = Generation;
            lk.unlock();
            std::exception_ptr err;
            try {
                Rows();
            } catch (...) {
                err = std::current_exception();
                NextRow.store(Last);  // the others stop early
            }
            lk.lock();
            if (err && !Error)
                Error = err;
            if (--Busy == 0)
                Done.notify_one();
        }
    }

    void Join()
    {
        {
            std::lock_guard<std::mutex> lk(Lock);
            Stop = true;
        }
        Start.notify_all();
        for (std::thread& t : Threads)
            t.join();
    }
};

TKXRowTeam::TKXRowTeam(int Helpers) : F(std::make_unique<TImpl>())
{
    const int n = std::clamp(Helpers, 0, kRowTeamMaxThreads);
    F->Threads.reserve(static_cast<size_t>(n));
    try {
        for (int i = 0; i < n; ++i)
            F->Threads.emplace_back([impl = F.get()] { impl->Serve(); });
    } catch (...) {
        F->Join();
        throw;
    }
}

TKXRowTeam::~TKXRowTeam()
{
    F->Join();
}

int TKXRowTeam::Helpers() const
{
    return static_cast<int>(F->Threads.size());
}

void TKXRowTeam::Run(int First, int Last, const std::function<void(int y)>& Work)
{
    if (First >= Last)
        return;
    {
        std::lock_guard<std::mutex> lk(F->Lock);
        F->Work = &Work;
        F->Last = Last;
        F->NextRow.store(First);
        F->Busy = static_cast<int>(F->Threads.size());
        F->Error = nullptr;
        ++F->Generation;
    }
    F->Start.notify_all();
    std::exception_ptr own;
    try {
        F->Rows();
    } catch (...) {
        own = std::current_exception();
        F->NextRow.store(Last);
    }
    std::unique_lock<std::mutex> lk(F->Lock);
    F->Done.wait(lk, [this] { return F->Busy == 0; });
    F->Work = nullptr;
    if (own)
        std::rethrow_exception(own);
    if (F->Error)
        std::rethrow_exception(F->Error);
}

int KXRowThreadCount(int Threads, int Rows)
{
    int n = Threads;
    if (n <= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
            n = CPU_COUNT(&set);
        } else {
            const unsigned hw = std::thread::hardware_concurrency();
            n = hw == 0 ? 1 : static_cast<int>(std::min<unsigned>(hw, kRowTeamMaxThreads));
        }
    }
    return std::max(1, std::min({n, Rows, kRowTeamMaxThreads}));
}

}  // namespace Kestrixproc
