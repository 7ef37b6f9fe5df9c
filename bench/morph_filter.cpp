// _MorphFilter opening at WinSize 5 on a 2000 x 1500 kx24RGB image beside the plain window
// scan (every pixel scans its whole clamped window for the first strictly best grey).
// Before timing, one opening of each is compared byte for byte ("identical" or
// "DIFFERENT"); the ratio is printed after the table. Also timed, one run each: the rank
// filter per type (5 x 5), the Wallis filter, the Shen-Castan edge detector, colour
// equalisation (sample width 100) and retinex (3 scales). KX_BENCH_SIZE=WxH or
// --size=WxH sets the size (KX_BENCH_SMALL=1 alone: 200 x 150).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "proc/edges.h"
#include "proc/enhance.h"
#include "proc/rankfilters.h"

namespace {

constexpr int kWinSize = 5;

// One pass of the plain scan over the whole image.
void PlainPass(TKXBitmap* B, int r, bool Min)
{
    const int w = B->GetWidth(), h = B->GetHeight();
    std::vector<TRGB> copy(size_t(w) * h);
    std::vector<int> grey(copy.size());
    for (int y = 0; y < h; ++y) {
        std::memcpy(copy.data() + size_t(y) * w, B->GetScanLine(y), size_t(w) * 3);
        for (int x = 0; x < w; ++x)
            grey[size_t(y) * w + x] = Kestrixproc::_RGBToGray(copy[size_t(y) * w + x]);
    }
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(B->GetScanLine(y));
        for (int x = 0; x < w; ++x) {
            int best = Min ? 255 : 0;
            int64_t at = -1;
            for (int dy = -r; dy <= r; ++dy) {
                const int yy = std::clamp(y + dy, 0, h - 1);
                for (int dx = -r; dx <= r; ++dx) {
                    const int xx = std::clamp(x + dx, 0, w - 1);
                    const int g = grey[size_t(yy) * w + xx];
                    if (Min ? g < best : g > best) {
                        best = g;
                        at = int64_t(yy) * w + xx;
                    }
                }
            }
            row[x] = at < 0 ? copy[size_t(y) * w + x] : copy[size_t(at)];
        }
    }
}

void PlainOpening(TKXBitmap* B)
{
    PlainPass(B, kWinSize, true);
    PlainPass(B, kWinSize, false);
}

bool SameRows(TKXBitmap* A, TKXBitmap* B)
{
    for (int y = 0; y < A->GetHeight(); ++y)
        if (std::memcmp(A->GetScanLine(y), B->GetScanLine(y), size_t(A->GetWidth()) * 3) != 0)
            return false;
    return true;
}

std::map<std::string, bool> gIdentical;

// Each iteration starts from the same noise: the filters work in place.
template <typename F>
void Run(benchmark::State& State, int w, int h, F Work)
{
    auto pristine = KXBenchNoise(w, h, 7);
    auto image = KXBenchNoise(w, h, 7);
    for (auto _ : State) {
        State.PauseTiming();
        KXBenchCopyRows(pristine.get(), image.get());
        State.ResumeTiming();
        Work(image.get());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * w * h * 3);
}

class RatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [tag, same] : gIdentical) {
            // The runs are named with their fixed iteration count.
            const auto ours = FTimes.find("MorphOpening5/" + tag + "/iterations:1");
            const auto plain = FTimes.find("PlainOpening5/" + tag + "/iterations:1");
            if (ours != FTimes.end() && plain != FTimes.end() && ours->second > 0)
                std::printf("MorphOpening5/%s: %.2fx faster than the plain window scan (target 5x), %s\n", tag.c_str(),
                            plain->second / ours->second, same ? "identical" : "DIFFERENT");
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    using namespace Kestrixproc;
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(2000, 200), KXBenchSize(1500, 150)}});
    for (const auto& [sw, sh] : sizes) {
        const std::string tag = std::to_string(sw) + "x" + std::to_string(sh);
        const int bw = sw, bh = sh;
        {
            auto a = KXBenchNoise(bw, bh, 7);
            auto b = KXBenchNoise(bw, bh, 7);
            _MorphFilter(a.get(), kWinSize, 2, 0, 0, bw, bh, {}, nullptr);
            PlainOpening(b.get());
            gIdentical[tag] = SameRows(a.get(), b.get());
            std::printf("MorphOpening5/%s against the plain window scan: %s\n", tag.c_str(),
                        gIdentical[tag] ? "identical" : "DIFFERENT");
        }
        auto add = [&](const std::string& name, auto work) {
            benchmark::RegisterBenchmark((name + "/" + tag).c_str(),
                                         [bw, bh, work](benchmark::State& s) { Run(s, bw, bh, work); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        };
        add("PlainOpening5", [](TKXBitmap* b) { PlainOpening(b); });
        add("MorphOpening5", [bw, bh](TKXBitmap* b) { _MorphFilter(b, kWinSize, 2, 0, 0, bw, bh, {}, nullptr); });
        add("MedianFilter5x5", [](TKXBitmap* b) { _KXMedianFilter(b, 5, 5, 50, 10, 50, 60, mfMedianFilter, {}, nullptr); });
        add("MedianSharpen5x5", [](TKXBitmap* b) { _KXMedianFilter(b, 5, 5, 50, 10, 50, 0, mfSharpen, {}, nullptr); });
        add("MedianEdges5x5", [](TKXBitmap* b) { _KXMedianFilter(b, 5, 5, 50, 10, 0, 50, mfEdgeExtract, {}, nullptr); });
        add("Wallis", [](TKXBitmap* b) { _KXWallisFilter(b, 10, 10, 50, 50, 1.0, 50, 50, false, {}, nullptr); });
        add("ShenCastan", [](TKXBitmap* b) {
            TKXBitmap edges;
            TProgressRec quiet;
            _KXEdgeDetect_ShenCastan(b, &edges, 0.5, 0.9, 7, 0, true, quiet);
        });
        add("ACE100", [](TKXBitmap* b) { KXACE(b, 100, 45, 100, 1, {}, nullptr); });
        add("Retinex3", [](TKXBitmap* b) { KXRetinex(b, 3, 0, 1.2f, 80, false, {}, nullptr); });
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
