// CopyAndConvertFormat on a 4000 x 3000 image against a plain per-pixel transcription
// through GetPixels and SetPixels_*, run side by side; the ratios are printed at the end.
// File-kept images are measured too (the plain loop would map a row per pixel there).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/sysutils.h"
#include "bench_common.h"

namespace {

const int kW = KXBenchSize(4000, 200), kH = KXBenchSize(3000, 150);

struct Pair {
    const char* name;
    TKXPixelFormat src, dst;
};
const Pair kPairs[] = {{"24RGB_to_8g", kx24RGB, kx8g}, {"8g_to_24RGB", kx8g, kx24RGB}, {"24RGB_to_1g_ordered", kx24RGB, kx1g}};

void Paint(TKXBitmap& b)
{
    for (int y = 0; y < kH; ++y) {
        uint8_t* row = b.GetScanLine(y);
        for (int i = 0; i < b.GetRowLen(); ++i)
            row[i] = static_cast<uint8_t>(i * 7 + y * 3);
    }
}

// Source and target made with the memory/file threshold given.
struct Images {
    TKXBitmap src, dst;
    Images(const Pair& p, int64_t MinFileSize)
    {
        const int64_t old = Kxcoreutils::KXDefMinFileSize;
        Kxcoreutils::KXDefMinFileSize = MinFileSize;
        TKXBitmap s(kW, kH, p.src), d(kW, kH, p.dst);
        Kxcoreutils::KXDefMinFileSize = old;
        s.SwitchTo(&src);
        d.SwitchTo(&dst);
        Paint(src);
        dst.DitherMethod = kxOrdered;
    }
};

void BM_Convert(benchmark::State& State, Pair p, int64_t MinFileSize)
{
    Images im(p, MinFileSize);
    State.SetLabel(im.dst.GetLocation() == kxFile ? "file" : "memory");
    for (auto _ : State) {
        im.dst.CopyAndConvertFormat(&im.src);
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * kW * kH);
}

// The transcription: one accessor call per pixel read and per pixel written.
void BM_Plain(benchmark::State& State, Pair p)
{
    Images im(p, int64_t(1) << 40);
    TKXBitmap& s = im.src;
    TKXBitmap& d = im.dst;
    for (auto _ : State) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const TRGB c = s.GetPixels(x, y);
                switch (p.dst) {
                case kx8g: d.SetPixels_kx8(x, y, static_cast<uint8_t>(Kestrixproc::_RGBToGray(c))); break;
                case kx24RGB: d.SetPixels_kx24RGB(x, y, c); break;
                default:
                    d.SetPixels_kx1g(x, y,
                                     Kestrixproc::BWORDERPATTERN[x & 7][y & 7] <
                                         static_cast<int>(static_cast<uint32_t>(Kestrixproc::_RGBToGray(c)) >> 2));
                    break;
                }
            }
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * kW * kH);
}

// Prints each run as the console does and keeps its time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Times;
    void ReportRuns(const std::vector<Run>& Runs) override
    {
        for (const Run& r : Runs)
            if (!r.error_occurred)
                Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(Runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    for (const Pair& p : kPairs) {
        benchmark::RegisterBenchmark((std::string("Plain/") + p.name).c_str(), BM_Plain, p)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Convert/") + p.name + "/memory").c_str(), BM_Convert, p,
                                     int64_t(1) << 40)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Convert/") + p.name + "/file").c_str(), BM_Convert, p, int64_t(1))
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nplain transcription time / CopyAndConvertFormat time (target >= 3):\n");
    for (const Pair& p : kPairs) {
        const auto plain = reporter.Times.find(std::string("Plain/") + p.name);
        if (plain == reporter.Times.end())
            continue;
        for (const char* where : {"memory", "file"}) {
            const auto ours = reporter.Times.find(std::string("Convert/") + p.name + "/" + where);
            if (ours != reporter.Times.end() && ours->second > 0)
                std::printf("  %-22s %-6s %6.1fx\n", p.name, where, plain->second / ours->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
