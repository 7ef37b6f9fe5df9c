// The blend of the morph: _Merge at Percent 37 over a whole image (no selection) beside a
// plain memcpy of the same pixel rows, and their ratio. Sizes: 4096 x 3072 and
// 1024 x 768, or the one given by --size=WxH or KX_BENCH_SIZE=WxH (CI runs a small one).
// Each runs in 12 repetitions, interleaved at random with the others.
#include <benchmark/benchmark.h>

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
#include "proc/merge.h"
#include "bench_common.h"

namespace {

// Each iteration starts from the same picture: the merge is in place.
void Run(benchmark::State& State, int w, int h, bool Merge)
{
    auto pristine = KXBenchNoise(w, h, 1);
    auto dest = KXBenchNoise(w, h, 1);
    auto source = KXBenchNoise(w, h, 2);
    for (auto _ : State) {
        State.PauseTiming();
        KXBenchCopyRows(pristine.get(), dest.get());
        State.ResumeTiming();
        if (Merge)
            Kestrixproc::_Merge(dest.get(), source.get(), 37, 0, 0, w, h);
        else
            KXBenchCopyRows(source.get(), dest.get());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * w * h * 3);
}

// Prints each merge's time over its copy's after the table, in processor time: both run
// on one thread, and on a shared machine the wall clock also counts the waits for a turn.
class RatioReporter : public TKXFastestReporter {
public:
    RatioReporter() : TKXFastestReporter(true) {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [name, t] : FBest) {
            const auto at = name.find("Merge37/");
            if (at == std::string::npos)
                continue;
            const std::string copy = name.substr(0, at) + "Memcpy/" + name.substr(at + 8);
            const auto it = FBest.find(copy);
            if (it != FBest.end() && it->second > 0)
                std::printf("%s: %.2fx the copy in processor time (limit 1.5x; fastest of each)\n", name.c_str(),
                            t / it->second);
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{4096, 3072}, {1024, 768}});
    const int reps = KXBenchSmall() ? 1 : 12;
    for (const auto& [sw, sh] : sizes) {
        const std::string tag = std::to_string(sw) + "x" + std::to_string(sh);
        const int bw = sw, bh = sh;
        benchmark::RegisterBenchmark(("Memcpy/" + tag).c_str(), [bw, bh](benchmark::State& s) { Run(s, bw, bh, false); })
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(reps);
        benchmark::RegisterBenchmark(("Merge37/" + tag).c_str(), [bw, bh](benchmark::State& s) { Run(s, bw, bh, true); })
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(reps);
    }
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
