// Row walks over a 4000 x 3000 kx24RGB image kept in memory and in a temporary file.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/bitmap.h"
#include "core/sysutils.h"
#include "bench_common.h"

namespace {

void WalkRows(benchmark::State& State, int64_t MinFileSize)
{
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = MinFileSize;
    TKXBitmap b(KXBenchSize(4000, 200), KXBenchSize(3000, 150), kx24RGB);
    Kxcoreutils::KXDefMinFileSize = old;
    State.SetLabel(b.GetLocation() == kxFile ? "file" : "memory");
    uint64_t sum = 0;
    for (auto _ : State) {
        for (int y = 0; y < b.GetHeight(); ++y) {
            uint8_t* row = b.GetScanLine(y);
            row[y % 100] += 1;  // read and write each row once
            sum += row[0];
        }
    }
    benchmark::DoNotOptimize(sum);
    State.SetBytesProcessed(int64_t(State.iterations()) * b.GetRowLen() * b.GetHeight());
}

void BM_RowWalkMemory(benchmark::State& State) { WalkRows(State, int64_t(1) << 40); }
void BM_RowWalkFile(benchmark::State& State) { WalkRows(State, 1); }

}  // namespace

BENCHMARK(BM_RowWalkMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowWalkFile)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
