// Colour quantizer: NeuQuant's green-indexed lookup against a brute-force nearest search
// over the same 256-colour map on 1024 x 768 images, and the build times of the strategies.
#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "proc/quantizer.h"
#include "bench_common.h"

namespace {

const int kWidth = KXBenchSize(1024, 128), kHeight = KXBenchSize(768, 96);

// Two 1024 x 768 images with many thousands of colours, none of them grey:
// "texture": ramps with an xor pattern and a hashed speckle of +-8 levels (little
// repetition between neighbours); "photo": smooth colour fields with soft discs and
// +-2 levels of speckle, closer to what a palette writer gets.
TKXBitmap& Image(int Kind)
{
    static std::unique_ptr<TKXBitmap> images[2];
    if (images[Kind])
        return *images[Kind];
    auto b = std::make_unique<TKXBitmap>(kWidth, kHeight, kx24RGB);
    for (int y = 0; y < kHeight; ++y) {
        auto* px = reinterpret_cast<TRGB*>(b->GetScanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t h = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u);
            int r, g, bl;
            if (Kind == 0) {
                const int n = int(h >> 28) - 8;
                r = x / 4 + n;
                g = y / 3 + n;
                bl = ((x ^ y) & 255) / 2 + 60 + n;
            } else {
                const int n = int(h >> 30) - 2;
                const double u = x / double(kWidth), v = y / double(kHeight);
                r = int(127.5 + 127.5 * std::sin(5.1 * u + 1.3 * v)) + n;
                g = int(255 * (0.6 * u + 0.4 * v)) + n;
                bl = int(127.5 + 127.5 * std::cos(3.7 * v - 4.2 * u * u)) + n;
                // Soft discs on a grid, each with its own tint.
                const int cx = x / 128 * 128 + 64, cy = y / 128 * 128 + 64;
                const double d2 = double(x - cx) * (x - cx) + double(y - cy) * (y - cy);
                if (d2 < 48 * 48) {
                    const double w = 1 - d2 / (48 * 48);
                    const uint32_t tint = (uint32_t(cx) * 73856093u) ^ (uint32_t(cy) * 19349663u);
                    r = int(r * (1 - w) + (tint & 255) * w);
                    g = int(g * (1 - w) + ((tint >> 8) & 255) * w);
                    bl = int(bl * (1 - w) + ((tint >> 16) & 255) * w);
                }
            }
            px[x] = Kestrixproc::CreateRGB(uint8_t(Kestrixproc::blimit(r)), uint8_t(Kestrixproc::blimit(g)),
                                           uint8_t(Kestrixproc::blimit(bl)));
        }
    }
    images[Kind] = std::move(b);
    return *images[Kind];
}

struct TMapped {
    TRGB Map[256];
    std::unique_ptr<TKXQuantizer> Quantizer;
};

TMapped& NeuQuant256(int Kind)
{
    static std::unique_ptr<TMapped> maps[2];
    if (!maps[Kind]) {
        maps[Kind] = std::make_unique<TMapped>();
        maps[Kind]->Quantizer = std::make_unique<TKXQuantizer>(&Image(Kind), maps[Kind]->Map, 256, 256, -1, 0);
    }
    return *maps[Kind];
}

void BM_NeuQuantLookup(benchmark::State& State, int Kind)
{
    TKXBitmap& b = Image(Kind);
    TKXQuantizer& q = *NeuQuant256(Kind).Quantizer;
    int64_t sum = 0;
    for (auto _ : State)
        for (int y = 0; y < kHeight; ++y) {
            const auto* px = reinterpret_cast<const TRGB*>(b.GetScanLine(y));
            for (int x = 0; x < kWidth; ++x)
                sum += q.GetRGBIndex(px[x]);
        }
    benchmark::DoNotOptimize(sum);
    State.SetItemsProcessed(int64_t(State.iterations()) * kWidth * kHeight);
}

// The plain counterpart: every map entry for every pixel, the same distance.
void BM_BruteForceLookup(benchmark::State& State, int Kind)
{
    TKXBitmap& b = Image(Kind);
    const TRGB* map = NeuQuant256(Kind).Map;
    int64_t sum = 0;
    for (auto _ : State)
        for (int y = 0; y < kHeight; ++y) {
            const auto* px = reinterpret_cast<const TRGB*>(b.GetScanLine(y));
            for (int x = 0; x < kWidth; ++x) {
                const TRGB c = px[x];
                int best = 0, bestd = INT_MAX;
                for (int i = 0; i < 256; ++i) {
                    const int d = std::abs(map[i].r - c.r) + std::abs(map[i].g - c.g) + std::abs(map[i].b - c.b);
                    if (d < bestd) {
                        bestd = d;
                        best = i;
                    }
                }
                sum += best;
            }
        }
    benchmark::DoNotOptimize(sum);
    State.SetItemsProcessed(int64_t(State.iterations()) * kWidth * kHeight);
}

void BM_Build(benchmark::State& State, int Colors, int Quality)
{
    TKXBitmap& b = Image(1);
    std::vector<TRGB> map(static_cast<size_t>(Colors));
    for (auto _ : State) {
        TKXQuantizer q(&b, map.data(), Colors, Colors, Quality, 0);
        benchmark::DoNotOptimize(map.data());
    }
}

// Prints each run as usual and, at the end, the lookup speed-up of the index.
class TRatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* kind : {"texture", "photo"}) {
            const auto neu = FTimes.find(std::string("BM_NeuQuantLookup/") + kind);
            const auto brute = FTimes.find(std::string("BM_BruteForceLookup/") + kind);
            if (neu != FTimes.end() && brute != FTimes.end() && neu->second > 0)
                std::printf("%s: lookup speed-up of the NeuQuant index over brute force: %.1fx\n", kind,
                            brute->second / neu->second);
        }
    }
};

}  // namespace

BENCHMARK_CAPTURE(BM_NeuQuantLookup, texture, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BruteForceLookup, texture, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NeuQuantLookup, photo, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BruteForceLookup, photo, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Build, NeuQuant256_auto, 256, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Build, NeuQuant256_quality100, 256, 100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Build, NeuQuant1024_auto, 1024, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Build, MedianCut64, 64, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Build, MedianCut127, 127, -1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
