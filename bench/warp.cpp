// Field warp against its plain transcription, in one run: 1024 x 768 kx24RGB noise, 20
// line pairs from a fixed seed, 16 steps (15 frames). The reference runs first, then the
// warp on 1, 2 and every hardware thread (and on 1 thread without the vector kernel); each
// checks its frames against the reference's before it reports, and the x_reference
// counter is the speed-up.
// KX_WARP_BENCH_SIZE=WxH picks another size (e.g. 128x96 for a quick run in CI).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <thread>

#include "bench/warp_reference.h"
#include "core/bitmap.h"
#include "proc/field_warp.h"

namespace {

using TFrames = std::vector<std::unique_ptr<TKXBitmap>>;
using TClock = std::chrono::steady_clock;

constexpr int kFrameCount = 16;
constexpr int kPairs = 20;

struct TSetup {
    int W = 1024, H = 768;
    std::unique_ptr<TKXBitmap> Source;
    std::vector<TKXLine> From, To;
};

TSetup MakeSetup()
{
    TSetup s;
    if (const char* e = std::getenv("KX_WARP_BENCH_SIZE")) {
        int w = 0, h = 0;
        if (std::sscanf(e, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 16384 && h <= 16384) {
            s.W = w;
            s.H = h;
        }
    }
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

TFrames gReference;
double gReferenceSeconds = 0;
std::vector<std::pair<std::string, double>> gSeconds;  // in run order

void RunReference()
{
    TSetup& s = Setup();
    TFrames frames;
    const auto t0 = TClock::now();
    kxwarpref::KXFields_warp_reference(s.Source.get(), s.From.data(), s.To.data(), kPairs, kFrameCount, frames);
    gReferenceSeconds = std::chrono::duration<double>(TClock::now() - t0).count();
    gReference = std::move(frames);
}

bool SameAsReference(const TFrames& Frames)
{
    const TSetup& s = Setup();
    if (Frames.size() != gReference.size())
        return false;
    for (size_t k = 0; k < Frames.size(); ++k)
        for (int y = 0; y < s.H; ++y)
            if (std::memcmp(Frames[k]->GetScanLine(y), gReference[k]->GetScanLine(y), size_t(s.W) * 3) != 0)
                return false;
    return true;
}

void BM_WarpReference(benchmark::State& State)
{
    for (auto _ : State) {
        RunReference();
        State.SetIterationTime(gReferenceSeconds);
    }
    State.counters["x_reference"] = 1.0;
}

void BM_Warp(benchmark::State& State, int Threads, bool Vector, const std::string& Name)
{
    Kestrixproc::fieldwarp::SetVectorKernel(Vector);
    if (gReference.empty())
        RunReference();  // untimed: only the reference benchmark times it
    TSetup& s = Setup();
    TFrames frames;
    double total = 0;
    for (auto _ : State) {
        frames.clear();
        const auto t0 = TClock::now();
        Kestrixproc::KXFields_warp(s.Source.get(), s.From.data(), s.To.data(), kPairs, kFrameCount, frames,
                                   Threads);
        const double sec = std::chrono::duration<double>(TClock::now() - t0).count();
        total += sec;
        State.SetIterationTime(sec);
    }
    Kestrixproc::fieldwarp::SetVectorKernel(true);
    if (!SameAsReference(frames)) {
        State.SkipWithError("frames differ from the reference");
        return;
    }
    const double mean = total / double(State.iterations());
    State.counters["x_reference"] = gReferenceSeconds / mean;
    gSeconds.emplace_back(Name, mean);
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned hw = std::thread::hardware_concurrency();
    benchmark::RegisterBenchmark("BM_WarpReference", BM_WarpReference)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    const struct {
        int threads;
        bool vector;
        std::string name;
    } runs[] = {
        {1, true, "BM_Warp/threads:1"},
        {2, true, "BM_Warp/threads:2"},
        {0, true, "BM_Warp/threads:all(" + std::to_string(hw) + ")"},
        {1, false, "BM_Warp/threads:1/scalar"},
    };
    for (const auto& r : runs) {
        const int t = r.threads;
        const bool v = r.vector;
        const std::string name = r.name;
        benchmark::RegisterBenchmark(name.c_str(), [t, v, name](benchmark::State& st) { BM_Warp(st, t, v, name); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TSetup& s = Setup();
    std::printf("field warp: %d x %d, %d pairs, %d frames, %u hardware threads, vector kernel %s\n", s.W, s.H,
                kPairs, kFrameCount - 1, hw, Kestrixproc::fieldwarp::VectorKernelAvailable() ? "yes" : "no");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gReferenceSeconds > 0) {
        std::printf("reference %.3f s\n", gReferenceSeconds);
        for (const auto& [name, sec] : gSeconds)
            std::printf("%-28s %.3f s  %.2fx the reference\n", name.c_str(), sec, gReferenceSeconds / sec);
    }
    return 0;
}
