// Transition frames beside their plain counterparts: the engine's cross-dissolve frame
// against a plain row loop of the same formula (limit 1.5x), and "Bars Left then Right" at
// 50 percent against a plain copy of the target's rows (limit 2x). Size: 1920 x 1080, or
// the one given by --size=WxH or KX_BENCH_SIZE=WxH (CI runs a small one). Each runs in 12
// repetitions, interleaved at random with the others.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "proc/transition_routines.h"
#include "proc/transitions.h"
#include "bench_common.h"

namespace {

std::unique_ptr<TBitmap> Noise(int w, int h, uint32_t Seed)
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(w, h);
    std::mt19937 gen(Seed);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 3; ++i)
            b->ScanLine(y)[i] = uint8_t(gen());
    return b;
}

void Dissolve(benchmark::State& State, int w, int h)
{
    auto s = Noise(w, h, 1), t = Noise(w, h, 2);
    TKXTransitionEffects e(nullptr);
    e.SetTransition(kxttCrossDissolve);
    e.PrepareBitmap(s.get(), t.get());
    for (auto _ : State) {
        e.CrossDissolve(512);
        benchmark::ClobberMemory();
    }
}

// The formula as anyone would write it: every byte of every row.
void PlainDissolve(benchmark::State& State, int w, int h)
{
    auto s = Noise(w, h, 1), t = Noise(w, h, 2), f = Noise(w, h, 3);
    // The progress comes at run time, as the engine's does: no folding into shifts.
    uint32_t p = 512;
    benchmark::DoNotOptimize(p);
    const uint32_t q = 1024 - p;
    for (auto _ : State) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* a = s->ScanLine(y);
            const uint8_t* b = t->ScanLine(y);
            uint8_t* o = f->ScanLine(y);
            for (int i = 0; i < w * 3; ++i)
                o[i] = uint8_t((a[i] * q + b[i] * p) >> 10);
        }
        benchmark::ClobberMemory();
    }
}

void Bars(benchmark::State& State, int w, int h)
{
    auto canvas = Noise(w, h, 1), t = Noise(w, h, 2);
    TCanvas* c = canvas->GetCanvas();
    c->SetStretchMode(smHalftone);
    int row = 0;
    while (std::string(Kxxtratransitions::KXTransitionList[row].Name) != "Bars Left then Right")
        ++row;
    for (auto _ : State) {
        Kxxtratransitions::KXTransitionList[row].Proc(c, nullptr, t.get(), Rect(0, 0, w, h), 1, 50);
        benchmark::ClobberMemory();
    }
}

void PlainCopy(benchmark::State& State, int w, int h)
{
    auto canvas = Noise(w, h, 1), t = Noise(w, h, 2);
    for (auto _ : State) {
        for (int y = 0; y < h; ++y)
            std::memcpy(canvas->ScanLine(y), t->ScanLine(y), size_t(w) * 3);
        benchmark::ClobberMemory();
    }
}

// Prints each transition's time over its plain counterpart's after the table.
class RatioReporter : public TKXFastestReporter {
public:
    RatioReporter() : TKXFastestReporter(true) {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const struct {
            const char* Name;
            const char* Plain;
            double Limit;
        } pairs[] = {{"CrossDissolve/", "PlainDissolve/", 1.5}, {"BarsLeftThenRight50/", "TargetRowsCopy/", 2.0}};
        for (const auto& [name, t] : FBest)
            for (const auto& pr : pairs) {
                if (name.rfind(pr.Name, 0) != 0)
                    continue;
                const auto it = FBest.find(pr.Plain + name.substr(std::strlen(pr.Name)));
                if (it != FBest.end() && it->second > 0)
                    std::printf("%s: %.2fx %s in processor time (limit %.1fx; fastest of each)\n", name.c_str(),
                                t / it->second, it->first.c_str(), pr.Limit);
            }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{1920, 1080}});
    const int reps = KXBenchSmall() ? 1 : 12;
    for (const auto& [sw, sh] : sizes) {
        const std::string tag = std::to_string(sw) + "x" + std::to_string(sh);
        const int w = sw, h = sh;
        const struct {
            const char* Name;
            void (*Fn)(benchmark::State&, int, int);
        } runs[] = {{"CrossDissolve/", Dissolve},
                    {"PlainDissolve/", PlainDissolve},
                    {"BarsLeftThenRight50/", Bars},
                    {"TargetRowsCopy/", PlainCopy}};
        for (const auto& r : runs) {
            auto fn = r.Fn;
            benchmark::RegisterBenchmark((r.Name + tag).c_str(), [fn, w, h](benchmark::State& s) { fn(s, w, h); })
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(reps);
        }
    }
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
