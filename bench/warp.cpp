// Field warp against its plain transcriptions, in one run: 1024 x 768 kx24RGB noise, 20
// line pairs from a fixed seed, FrameCount 16 (15 frames). The yardstick is the plain
// transcription with std::pow per pixel and line, as the algorithm is written; the
// transcription with the extended-precision KXPower is the exactness reference, and every
// warp run checks its frames against it before it reports. The warp runs on 1, 2 and
// every hardware thread with the widest kernel, and on 1 thread with each narrower one.
// Each figure is the least of several runs (the machine may be busy with other work);
// x_plain and x_kxpower are the speed-ups, ns_per_pixel_line the wall time over
// width x height x pairs x frames.
// KX_WARP_BENCH_SIZE=WxH picks another size (e.g. 64x48 for a quick run in CI),
// KX_WARP_BENCH_REPS=N the number of runs of each warp (plain: half as many, KXPower once).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "bench/bench_common.h"
#include "bench/warp_reference.h"
#include "core/bitmap.h"
#include "proc/field_warp.h"

namespace {

using TFrames = std::vector<std::unique_ptr<TKXBitmap>>;
using TClock = std::chrono::steady_clock;

constexpr int kFrameCount = 16;
constexpr int kPairs = 20;
const char* const kKernelNames[] = {"scalar", "AVX2", "AVX-512"};

struct TSetup {
    int W = 1024, H = 768;
    int Reps = 5;
    std::unique_ptr<TKXBitmap> Source;
    std::vector<TKXLine> From, To;
};

TSetup MakeSetup()
{
    TSetup s;
    KXParseBenchSize(std::getenv("KX_WARP_BENCH_SIZE"), s.W, s.H);
    if (const char* e = std::getenv("KX_WARP_BENCH_REPS"))
        s.Reps = std::clamp(std::atoi(e), 1, 100);
    if (KXBenchSmall())
        s.Reps = 1;
    s.Source = std::make_unique<TKXBitmap>(s.W, s.H, kx24RGB);
    std::mt19937 rng(20240601);
    for (int y = 0; y < s.H; ++y) {
        uint8_t* row = s.Source->GetScanLine(y);
        for (int i = 0; i < s.W * 3; ++i)
            row[i] = static_cast<uint8_t>(rng());
    }
    // Lines inside the picture that move by up to a tenth of its size.
    std::uniform_int_distribution<int> xs(0, s.W - 1), ys(0, s.H - 1);
    std::uniform_int_distribution<int> dx(-s.W / 10, s.W / 10), dy(-s.H / 10, s.H / 10);
    for (int i = 0; i < kPairs; ++i) {
        const TKXLine f{xs(rng), ys(rng), xs(rng), ys(rng)};
        s.From.push_back(f);
        s.To.push_back(TKXLine{f.sx + dx(rng), f.sy + dy(rng), f.ex + dx(rng), f.ey + dy(rng)});
    }
    return s;
}

TSetup& Setup()
{
    static TSetup s = MakeSetup();
    return s;
}

double PixelLines()
{
    const TSetup& s = Setup();
    return double(s.W) * s.H * kPairs * (kFrameCount - 1);
}

using TWarp = std::function<void(TFrames&)>;

// The least wall time of Reps runs; Frames keeps the last run's frames.
double LeastTime(int Reps, const TWarp& Warp, TFrames& Frames)
{
    double best = 0;
    for (int r = 0; r < Reps; ++r) {
        Frames.clear();
        const auto t0 = TClock::now();
        Warp(Frames);
        const double sec = std::chrono::duration<double>(TClock::now() - t0).count();
        best = r == 0 ? sec : std::min(best, sec);
    }
    return best;
}

TFrames gReference;
double gReferenceSeconds = 0, gPlainSeconds = 0;
std::vector<std::pair<std::string, double>> gSeconds;  // in run order

void RunReference()
{
    TSetup& s = Setup();
    gReferenceSeconds = LeastTime(
        1,
        [&](TFrames& f) {
            kxwarpref::KXFields_warp_reference(s.Source.get(), s.From.data(), s.To.data(), kPairs, kFrameCount, f);
        },
        gReference);
}

// Pixels of Frames that differ from the exactness reference's.
int64_t PixelsOffReference(const TFrames& Frames)
{
    const TSetup& s = Setup();
    if (Frames.size() != gReference.size())
        return -1;
    int64_t off = 0;
    for (size_t k = 0; k < Frames.size(); ++k)
        for (int y = 0; y < s.H; ++y) {
            const uint8_t* a = Frames[k]->GetScanLine(y);
            const uint8_t* b = gReference[k]->GetScanLine(y);
            for (int x = 0; x < s.W; ++x)
                off += std::memcmp(a + 3 * x, b + 3 * x, 3) != 0;
        }
    return off;
}

void Report(benchmark::State& State, const std::string& Name, double Seconds)
{
    State.SetIterationTime(Seconds);
    State.counters["ns_per_pixel_line"] = Seconds * 1e9 / PixelLines();
    if (gPlainSeconds > 0)
        State.counters["x_plain"] = gPlainSeconds / Seconds;
    if (gReferenceSeconds > 0)
        State.counters["x_kxpower"] = gReferenceSeconds / Seconds;
    gSeconds.emplace_back(Name, Seconds);
}

void BM_WarpKXPower(benchmark::State& State)
{
    for (auto _ : State) {
        RunReference();
        Report(State, "KXPower transcription", gReferenceSeconds);
    }
}

void BM_WarpPlain(benchmark::State& State)
{
    TSetup& s = Setup();
    for (auto _ : State) {
        TFrames frames;
        gPlainSeconds = LeastTime(
            std::max(1, s.Reps / 2),
            [&](TFrames& f) {
                kxwarpref::KXFields_warp_plain(s.Source.get(), s.From.data(), s.To.data(), kPairs, kFrameCount, f);
            },
            frames);
        Report(State, "plain transcription", gPlainSeconds);
        if (gReference.empty())
            RunReference();
        State.counters["pixels_off_kxpower"] = double(PixelsOffReference(frames));
    }
}

void BM_Warp(benchmark::State& State, int Threads, int Level, const std::string& Name)
{
    if (gReference.empty())
        RunReference();  // untimed here
    const int old = Kestrixproc::fieldwarp::VectorLevel();
    Kestrixproc::fieldwarp::SetVectorLevel(Level);
    TSetup& s = Setup();
    for (auto _ : State) {
        TFrames frames;
        const double sec = LeastTime(
            s.Reps,
            [&](TFrames& f) {
                Kestrixproc::KXFields_warp(s.Source.get(), s.From.data(), s.To.data(), kPairs, kFrameCount, f,
                                           Threads);
            },
            frames);
        if (PixelsOffReference(frames) != 0) {
            State.SkipWithError("frames differ from the KXPower reference");
            break;
        }
        Report(State, Name, sec);
    }
    Kestrixproc::fieldwarp::SetVectorLevel(old);
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned hw = std::thread::hardware_concurrency();
    const int widest = Kestrixproc::fieldwarp::VectorLevel();
    auto add = [](const std::string& Name, std::function<void(benchmark::State&)> Fn) {
        benchmark::RegisterBenchmark(Name.c_str(), std::move(Fn))
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    add("BM_WarpKXPower", BM_WarpKXPower);
    add("BM_WarpPlain", BM_WarpPlain);
    struct TRun {
        int Threads, Level;
        std::string Name;
    };
    std::vector<TRun> runs = {{1, widest, "BM_Warp/threads:1"},
                              {2, widest, "BM_Warp/threads:2"},
                              {0, widest, "BM_Warp/threads:all(" + std::to_string(hw) + ")"}};
    for (int level = widest - 1; level >= 0; --level)
        runs.push_back({1, level, std::string("BM_Warp/threads:1/") + kKernelNames[level]});
    for (const TRun& r : runs)
        add(r.Name, [r](benchmark::State& st) { BM_Warp(st, r.Threads, r.Level, r.Name); });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TSetup& s = Setup();
    std::printf("field warp: %d x %d, %d pairs, %d frames, %u hardware threads, widest kernel %s; least of %d "
                "run(s) each\n",
                s.W, s.H, kPairs, kFrameCount - 1, hw, kKernelNames[widest], s.Reps);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gPlainSeconds > 0 && gReferenceSeconds > 0) {
        std::printf("%-28s %9s %12s %9s %10s\n", "", "seconds", "ns/pix-line", "x plain", "x KXPower");
        for (const auto& [name, sec] : gSeconds)
            std::printf("%-28s %9.3f %12.3f %9.2f %10.2f\n", name.c_str(), sec, sec * 1e9 / PixelLines(),
                        gPlainSeconds / sec, gReferenceSeconds / sec);
        std::printf("targets against the plain transcription: >= 5x on 1 thread, >= 10x on 2 threads\n");
    }
    return 0;
}
