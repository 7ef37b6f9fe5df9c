// A team of threads that fills the rows of one job at a time beside the calling thread:
// the field warp's frames and the interpolating rotation share it.
#pragma once

#include <functional>
#include <memory>

namespace Kestrixproc {

class TKXRowTeam {
public:
    // Starts up to Helpers threads beside the caller's; may raise (std::system_error), the
    // threads started before are joined.
    explicit TKXRowTeam(int Helpers);
    ~TKXRowTeam();
    TKXRowTeam(const TKXRowTeam&) = delete;
    TKXRowTeam& operator=(const TKXRowTeam&) = delete;

    // Calls Work(y) once for every y in [First, Last), rows handed out one by one to the
    // helpers and the calling thread; returns when all are done and raises what a call
    // raised (the rows not yet started are then skipped).
    void Run(int First, int Last, const std::function<void(int y)>& Work);

    int Helpers() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// Threads for a job of Rows rows: Threads, or with 0 one per processor this thread may run
// on (a process limited to some of them, as by taskset, starts no more); at least 1, at
// most Rows and a sane cap.
int KXRowThreadCount(int Threads, int Rows);

}  // namespace Kestrixproc
