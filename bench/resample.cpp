// Resampling a 4000 x 3000 kx24RGB image to 1000 x 750 with the common filters, beside
// the nearest stretch (rfNone) as the plain counterpart, and each one's ratio to it.
// --size=WxH or KX_BENCH_SIZE=WxH gives another source size (the target stays a quarter
// of each side, at least 1), so CI can run a small one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/sysutils.h"
#include "proc/resample.h"
#include "bench_common.h"

namespace {

int gW = 4000, gH = 3000;

std::unique_ptr<TKXBitmap> InMemory(int w, int h)
{
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    Kxcoreutils::KXDefMinFileSize = old;
    return b;
}

void Run(benchmark::State& State, TResampleFilter Filter)
{
    auto src = InMemory(gW, gH);
    uint32_t s = 12345;
    for (int y = 0; y < gH; ++y) {
        uint8_t* row = src->GetScanLine(y);
        for (int i = 0; i < gW * 3; ++i) {
            s = s * 1664525u + 1013904223u;
            // A smooth picture with some noise, so no filter meets only flat colour.
            row[i] = static_cast<uint8_t>(((i / 3 + y) & 255) ^ ((s >> 28) & 15));
        }
    }
    auto dest = InMemory(std::max(gW / 4, 1), std::max(gH / 4, 1));
    for (auto _ : State) {
        Kestrixproc::_KXResampleKXBitmap(src.get(), dest.get(), Filter);
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * gW * gH);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override
    {
        for (const Run& r : Runs)
            FTimes.emplace_back(r.benchmark_name(), r.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(Runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The same size (and aggregate, with repetitions) of rfNone.
        std::map<std::string, double> plain;
        for (const auto& [name, t] : FTimes)
            if (name.rfind("rfNone/", 0) == 0)
                plain[name.substr(name.find('/'))] = t;
        for (const auto& [name, t] : FTimes) {
            const auto it = plain.find(name.substr(name.find('/')));
            if (name.rfind("rfNone/", 0) != 0 && it != plain.end() && it->second > 0)
                std::printf("%s: %.1fx the nearest stretch\n", name.c_str(), t / it->second);
        }
    }

private:
    std::vector<std::pair<std::string, double>> FTimes;
};

}  // namespace

int main(int argc, char** argv)
{
    const auto size = KXBenchSizes(argc, argv, {{gW, gH}}).front();
    gW = size.first;
    gH = size.second;
    const std::string tag = "/" + std::to_string(gW) + "x" + std::to_string(gH) + "->" +
                            std::to_string(std::max(gW / 4, 1)) + "x" + std::to_string(std::max(gH / 4, 1));
    const std::pair<const char*, TResampleFilter> filters[] = {{"rfNone", rfNone},
                                                               {"rfTriangle", rfTriangle},
                                                               {"rfLanczos3", rfLanczos3},
                                                               {"rfFastLinear", rfFastLinear},
                                                               {"rfBilinear", rfBilinear}};
    for (const auto& [name, f] : filters) {
        const TResampleFilter filter = f;
        benchmark::RegisterBenchmark((std::string(name) + tag).c_str(),
                                     [filter](benchmark::State& s) { Run(s, filter); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
