// Shared by the benchmark programs: CI runs each one once on small inputs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/sysutils.h"

// True when KX_BENCH_SMALL is set (and not "0"): use small sizes, the run is a smoke test.
inline bool KXBenchSmall()
{
    const char* v = std::getenv("KX_BENCH_SMALL");
    return v && *v && std::strcmp(v, "0") != 0;
}

// Full size, or the small one in a smoke run.
inline int KXBenchSize(int Full, int Small)
{
    return KXBenchSmall() ? Small : Full;
}

// "WxH" with both sides 1..32768.
inline bool KXParseBenchSize(const char* Text, int& w, int& h)
{
    return Text && std::sscanf(Text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 32768 && h <= 32768;
}

// The sizes to run: Defaults, or the one given by KX_BENCH_SIZE=WxH or --size=WxH. The
// --size arguments are taken out of argv, so Google Benchmark never sees them.
inline std::vector<std::pair<int, int>> KXBenchSizes(int& argc, char** argv, std::vector<std::pair<int, int>> Defaults)
{
    int w = 0, h = 0;
    if (KXParseBenchSize(std::getenv("KX_BENCH_SIZE"), w, h))
        Defaults = {{w, h}};
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size=", 7) == 0) {
            if (KXParseBenchSize(argv[i] + 7, w, h))
                Defaults = {{w, h}};
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    return Defaults;
}

// A console reporter that also keeps each run's real time by name, for the ratios a
// program prints after the table.
class TKXTimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override
    {
        for (const Run& r : Runs)
            FTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(Runs);
    }

protected:
    std::map<std::string, double> FTimes;
};

// Starts Google Benchmark with the repetitions of all benchmarks interleaved at random, so
// that a busy spell of the machine (other work, the page cache writing back) falls on both
// sides of a ratio alike. False after reporting arguments it does not know.
inline bool KXBenchInitializeInterleaved(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// A console reporter that keeps the fastest repetition of each benchmark by name, for the
// ratios a program prints after the table: the machine may be busy with other work, and
// the least disturbed run is the fairest for both sides of a ratio.
class TKXFastestReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override
    {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& r : Runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            const std::string& name = r.run_name.function_name;
            const double t = r.GetAdjustedRealTime();
            const auto it = FTimes.find(name);
            if (it == FTimes.end() || t < it->second)
                FTimes[name] = t;
        }
    }

protected:
    std::map<std::string, double> FTimes;
};

// A kx24RGB noise image of w x h kept in memory, the same for the same Seed.
inline std::unique_ptr<TKXBitmap> KXBenchNoise(int w, int h, uint32_t Seed)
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

// Copies the pixel bytes of every row of a kx24RGB image into another of its size.
inline void KXBenchCopyRows(TKXBitmap* From, TKXBitmap* To)
{
    for (int y = 0; y < To->GetHeight(); ++y)
        std::memcpy(To->GetScanLine(y), From->GetScanLine(y), static_cast<size_t>(To->GetWidth()) * 3);
}
