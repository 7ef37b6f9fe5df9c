// The morph's blend through the processing component: MergeKXBitmap at Percent 37 with
// AutoUndo off and no selection, and the cost of one undo snapshot (a copy into a
// temporary file), each beside a plain memcpy of the same pixel rows, with their ratios.
// Sizes: 4096 x 3072 and 1024 x 768, or the one given by --size=WxH or KX_BENCH_SIZE=WxH.
// Each runs in 12 repetitions, interleaved at random with the others.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/sysutils.h"
#include "proc/kestrixproc.h"
#include "bench_common.h"

namespace {

// Times Op alone, with the clock read around it: what is done between the runs (putting
// the picture back) is not counted, and no pause of the framework's timers (several system
// calls, a tenth of the merge at 1024 x 768) is either.
template <class F> void Timed(benchmark::State& State, F&& Op)
{
    const auto t0 = std::chrono::steady_clock::now();
    Op();
    benchmark::ClobberMemory();
    State.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

void Memcpy(benchmark::State& State, int w, int h)
{
    auto dest = KXBenchNoise(w, h, 1);
    auto source = KXBenchNoise(w, h, 2);
    for (auto _ : State)
        Timed(State, [&] { KXBenchCopyRows(source.get(), dest.get()); });
    State.SetBytesProcessed(int64_t(State.iterations()) * w * h * 3);
}

// Each run starts from the same picture: the merge is in place.
void Merge(benchmark::State& State, int w, int h)
{
    auto pristine = KXBenchNoise(w, h, 1);
    auto dest = KXBenchNoise(w, h, 1);
    auto source = KXBenchNoise(w, h, 2);
    TKestrixProc proc;
    proc.SetAutoUndo(false);
    proc.SetKXBitmap(dest.get());
    for (auto _ : State) {
        KXBenchCopyRows(pristine.get(), dest.get());
        Timed(State, [&] { proc.MergeKXBitmap(source.get(), 37); });
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * w * h * 3);
}

// One snapshot of the working image into its temporary file; the previous one is
// released outside the timing.
void Snapshot(benchmark::State& State, int w, int h)
{
    auto image = KXBenchNoise(w, h, 1);
    TKestrixProc proc;
    proc.SetKXBitmap(image.get());
    for (auto _ : State) {
        proc.ClearAllUndo();
        Timed(State, [&] { proc.SaveUndo(); });
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * w * h * 3);
}

// Prints each measured time over its copy's after the table, from the fastest repetition of
// each (the machine may be busy with other work).
class RatioReporter : public TKXFastestReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [name, t] : FBest) {
            const auto slash = name.find('/');
            if (slash == std::string::npos || name.compare(0, slash, "Memcpy") == 0)
                continue;
            const auto it = FBest.find("Memcpy" + name.substr(slash));
            if (it != FBest.end() && it->second > 0)
                std::printf("%s: %.2fx the copy%s\n", name.c_str(), t / it->second,
                            name.compare(0, slash, "MergeKXBitmap37") == 0 ? " (limit 1.5x)" : "");
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{4096, 3072}, {1024, 768}});
    // Several repetitions, interleaved at random with the others.
    const int reps = KXBenchSmall() ? 1 : 12;
    for (const auto& size : sizes) {
        const int sw = size.first, sh = size.second;
        const std::string tag = "/" + std::to_string(sw) + "x" + std::to_string(sh);
        benchmark::RegisterBenchmark(("Memcpy" + tag).c_str(), [sw, sh](benchmark::State& s) { Memcpy(s, sw, sh); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Repetitions(reps);
        benchmark::RegisterBenchmark(("MergeKXBitmap37" + tag).c_str(),
                                     [sw, sh](benchmark::State& s) { Merge(s, sw, sh); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Repetitions(reps);
        benchmark::RegisterBenchmark(("UndoSnapshot" + tag).c_str(),
                                     [sw, sh](benchmark::State& s) { Snapshot(s, sw, sh); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Repetitions(reps);
    }
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
