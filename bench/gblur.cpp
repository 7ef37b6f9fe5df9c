// _KXGBlur at radius 5 on a 4000 x 3000 kx24RGB image beside the plain blur of
// bench/gblur_reference.h, written out pixel by pixel and channel by channel. Before
// timing, one blur of each is compared byte for byte ("identical" or "DIFFERENT"); the
// ratio is printed after the table. KX_BENCH_SIZE=WxH or --size=WxH sets the size
// (KX_BENCH_SMALL=1 alone: 400 x 300).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/gblur_reference.h"
#include "bench_common.h"
#include "core/bitmap.h"
#include "proc/gaussblur.h"

namespace {

constexpr double kRadius = 5;

bool SameRows(TKXBitmap* A, TKXBitmap* B)
{
    for (int y = 0; y < A->GetHeight(); ++y)
        if (std::memcmp(A->GetScanLine(y), B->GetScanLine(y), size_t(A->GetWidth()) * 3) != 0)
            return false;
    return true;
}

std::map<std::string, bool> gIdentical;

// Each iteration starts from the same noise: the blur is in place.
void Run(benchmark::State& State, int w, int h, bool Ours)
{
    auto pristine = KXBenchNoise(w, h, 7);
    auto image = KXBenchNoise(w, h, 7);
    for (auto _ : State) {
        State.PauseTiming();
        KXBenchCopyRows(pristine.get(), image.get());
        State.ResumeTiming();
        if (Ours)
            Kestrixproc::_KXGBlur(image.get(), kRadius, nullptr, nullptr);
        else
            kxgblurref::PlainBlur(image.get(), kRadius);
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * w * h * 3);
}

class RatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [tag, same] : gIdentical) {
            const auto ours = FTimes.find("KXGBlur5/" + tag);
            const auto plain = FTimes.find("PlainBlur5/" + tag);
            if (ours != FTimes.end() && plain != FTimes.end() && ours->second > 0)
                std::printf("KXGBlur5/%s: %.2fx faster than the plain blur (target 2x), %s\n", tag.c_str(),
                            plain->second / ours->second, same ? "identical" : "DIFFERENT");
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(4000, 400), KXBenchSize(3000, 300)}});
    for (const auto& [sw, sh] : sizes) {
        const std::string tag = std::to_string(sw) + "x" + std::to_string(sh);
        const int bw = sw, bh = sh;
        {
            auto a = KXBenchNoise(bw, bh, 7);
            auto b = KXBenchNoise(bw, bh, 7);
            Kestrixproc::_KXGBlur(a.get(), kRadius, nullptr, nullptr);
            kxgblurref::PlainBlur(b.get(), kRadius);
            gIdentical[tag] = SameRows(a.get(), b.get());
            std::printf("KXGBlur5/%s against the plain blur: %s\n", tag.c_str(),
                        gIdentical[tag] ? "identical" : "DIFFERENT");
        }
        benchmark::RegisterBenchmark(("PlainBlur5/" + tag).c_str(), [bw, bh](benchmark::State& s) { Run(s, bw, bh, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("KXGBlur5/" + tag).c_str(), [bw, bh](benchmark::State& s) { Run(s, bw, bh, true); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
