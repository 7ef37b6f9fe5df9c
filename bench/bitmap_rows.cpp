// Row walks over a 4000 x 3000 kx24RGB image kept in memory and in a temporary file; after
// the table, the file-kept walk over the one in memory.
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

int main(int argc, char** argv)
{
    // After the table: the file-kept walk against the one in memory.
    class TRatio : public TKXTimesReporter {
    public:
        void Finalize() override
        {
            ConsoleReporter::Finalize();
            const auto mem = FTimes.find("BM_RowWalkMemory"), file = FTimes.find("BM_RowWalkFile");
            if (mem != FTimes.end() && file != FTimes.end() && mem->second > 0)
                std::printf("row walk, file-kept image against one in memory: %.3f ms / %.4f ms = %.0fx\n",
                            file->second, mem->second, file->second / mem->second);
        }
    };
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatio reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
