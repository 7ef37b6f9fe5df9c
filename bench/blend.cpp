// KXBlend throughput per family of modes over a million pixels, beside a plain pixel
// copy as the baseline (items per second = pixels per second).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/blend.h"
#include "bench_common.h"

namespace {

const size_t kPixels = size_t(1) << KXBenchSize(20, 12);

struct Buffers {
    std::vector<TRGB> src, dst;
    Buffers() : src(kPixels), dst(kPixels)
    {
        std::mt19937 rng(7);
        for (size_t i = 0; i < kPixels; ++i) {
            src[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            dst[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        }
    }
};

Buffers& Data()
{
    static Buffers b;
    return b;
}

void RunFamily(benchmark::State& State, std::initializer_list<TKXRenderOperation> Ops)
{
    Buffers& b = Data();
    std::vector<TRGB> dst = b.dst;
    for (auto _ : State)
        for (TKXRenderOperation op : Ops) {
            for (size_t i = 0; i < kPixels; ++i)
                Kxcoreutils::KXBlend(b.src[i], dst[i], op);
            benchmark::ClobberMemory();
        }
    State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(kPixels) * int64_t(Ops.size()));
}

void BM_PlainCopy(benchmark::State& State)
{
    Buffers& b = Data();
    std::vector<TRGB> dst = b.dst;
    for (auto _ : State) {
        for (size_t i = 0; i < kPixels; ++i)
            dst[i] = b.src[i];
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(kPixels));
}

void BM_Bitwise(benchmark::State& s)
{
    RunFamily(s, {kxlNormal, kxlOR, kxlAND, kxlXOR, kxlMAX, kxlMIN});
}
void BM_AddSubAverage(benchmark::State& s)
{
    RunFamily(s, {kxlAdd, kxlSub, kxlAverage, kxlNegation, kxlSubtractive, kxlStamp});
}
void BM_MultiplyShift(benchmark::State& s)
{
    RunFamily(s, {kxlMul, kxlScreen, kxlExclusion, kxlOverlay, kxlHardLight, kxlXFader});
}
void BM_Dividing(benchmark::State& s)
{
    RunFamily(s, {kxlDiv, kxlColorEdge, kxlColorBurn, kxlInverseColorDodge, kxlInverseColorBurn, kxlSoftDodge,
                  kxlSoftBurn, kxlReflect, kxlGlow, kxlFreeze, kxlEat});
}
void BM_Interpolation(benchmark::State& s) { RunFamily(s, {kxlInterpolation}); }
void BM_Channel(benchmark::State& s) { RunFamily(s, {kxlRed, kxlGreen, kxlBlue}); }
void BM_SoftLight(benchmark::State& s) { RunFamily(s, {kxlSoftLight}); }
void BM_Hsl(benchmark::State& s) { RunFamily(s, {kxlHue, kxlSaturation, kxlColor, kxlLuminosity}); }

}  // namespace

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitwise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddSubAverage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiplyShift)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dividing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interpolation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Channel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftLight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hsl)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
