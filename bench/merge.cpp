// The blend of the morph: _Merge at Percent 37 over a whole image (no selection) beside a
// plain memcpy of the same pixel rows, and their ratio. Sizes: 4096 x 3072 and
// 1024 x 768, or the one given by --size=WxH or KX_BENCH_SIZE=WxH (CI runs a small one).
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

std::unique_ptr<TKXBitmap> Noise(int w, int h, uint32_t Seed)
{
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // keep the pixels in memory
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    Kxcoreutils::KXDefMinFileSize = old;
    uint32_t s = Seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < w * 3; ++i) {
            s = s * 1664525u + 1013904223u;
            row[i] = static_cast<uint8_t>(s >> 24);
        }
    }
    return b;
}

void CopyRows(TKXBitmap* From, TKXBitmap* To)
{
    for (int y = 0; y < To->GetHeight(); ++y)
        std::memcpy(To->GetScanLine(y), From->GetScanLine(y), static_cast<size_t>(To->GetWidth()) * 3);
}

// Each iteration starts from the same picture: the merge is in place.
void Run(benchmark::State& State, int w, int h, bool Merge)
{
    auto pristine = Noise(w, h, 1);
    auto dest = Noise(w, h, 1);
    auto source = Noise(w, h, 2);
    for (auto _ : State) {
        State.PauseTiming();
        CopyRows(pristine.get(), dest.get());
        State.ResumeTiming();
        if (Merge)
            Kestrixproc::_Merge(dest.get(), source.get(), 37, 0, 0, w, h);
        else
            CopyRows(source.get(), dest.get());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * w * h * 3);
}

// Prints each merge's time over its copy's after the table.
class RatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [name, t] : FTimes) {
            const auto at = name.find("Merge37/");
            if (at == std::string::npos)
                continue;
            const std::string copy = name.substr(0, at) + "Memcpy/" + name.substr(at + 8);
            const auto it = FTimes.find(copy);
            if (it != FTimes.end() && it->second > 0)
                std::printf("%s: %.2fx the copy\n", name.c_str(), t / it->second);
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{4096, 3072}, {1024, 768}});
    for (const auto& [sw, sh] : sizes) {
        const std::string tag = std::to_string(sw) + "x" + std::to_string(sh);
        const int bw = sw, bh = sh;
        benchmark::RegisterBenchmark(("Memcpy/" + tag).c_str(), [bw, bh](benchmark::State& s) { Run(s, bw, bh, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Merge37/" + tag).c_str(), [bw, bh](benchmark::State& s) { Run(s, bw, bh, true); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
