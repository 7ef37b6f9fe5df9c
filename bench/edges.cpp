// Shen-Castan edges of 4000 x 4000 concentric circles: long connected edges that the
// hysteresis marking follows without recursion, so the run ends on the default stack.
// Prints how many edge pixels were found. KX_BENCH_SIZE=WxH or --size=WxH sets the size
// (KX_BENCH_SMALL=1 alone: 400 x 400).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_common.h"
#include "core/bitmap.h"
#include "proc/edges.h"

namespace {

std::unique_ptr<TKXBitmap> Circles(int w, int h)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x - w / 2.0, y - h / 2.0);
            std::memset(row + 3 * x, (int(r) / 12) % 2 ? 230 : 20, 3);
        }
    }
    return b;
}

int64_t EdgePixels(TKXBitmap* b)
{
    int64_t n = 0;
    for (int y = 0; y < b->GetHeight(); ++y)
        for (int x = 0; x < b->GetWidth(); ++x)
            n += !b->GetPixels_kx1g(x, y);
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(4000, 400), KXBenchSize(4000, 400)}});
    const auto [w, h] = sizes.front();
    const std::string tag = std::to_string(w) + "x" + std::to_string(h);
    static auto source = Circles(w, h);
    {
        TKXBitmap edges;
        TProgressRec progress;
        Kestrixproc::_KXEdgeDetect_ShenCastan(source.get(), &edges, 0.99, 0.9, 7, 0, true, progress);
        std::printf("ShenCastan/%s: %lld edge pixels\n", tag.c_str(), static_cast<long long>(EdgePixels(&edges)));
    }
    benchmark::RegisterBenchmark(("ShenCastan/" + tag).c_str(), [](benchmark::State& s) {
        TKXBitmap edges;
        TProgressRec progress;
        for (auto _ : s)
            Kestrixproc::_KXEdgeDetect_ShenCastan(source.get(), &edges, 0.99, 0.9, 7, 0, true, progress);
    })->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
