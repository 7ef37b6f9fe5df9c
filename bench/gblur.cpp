// _KXGBlur at radius 5 on a 4000 x 3000 kx24RGB image beside a plain blur written out
// pixel by pixel through the image's pixel accessors: the kernel built from its formula,
// each row gathered, blurred into a buffer and written back, then each column. Before
// timing, one blur of each is compared byte for byte ("identical" or "DIFFERENT"); the
// ratio is printed after the table. KX_BENCH_SIZE=WxH or --size=WxH sets the size
// (KX_BENCH_SMALL=1 alone: 400 x 300).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_common.h"
#include "core/bitmap.h"
#include "proc/gaussblur.h"

namespace {

constexpr double kRadius = 5;

// The plain blur. Weights of offsets -100..100 are exp(-(i / Radius)^2 / 2) scaled to
// 65536 over their sum and rounded half to even; only -n..n are used, n being the largest
// offset from 100 down to 2 with a non-zero weight on either side (else 1).
void PlainBlur(TKXBitmap* Bitmap, double Radius)
{
    double g[201], sum = 0;
    for (int i = -100; i <= 100; ++i) {
        g[i + 100] = std::exp(-((i / Radius) * (i / Radius)) / 2);
        sum += g[i + 100];
    }
    uint32_t w[201];
    for (int i = 0; i < 201; ++i)
        w[i] = uint32_t(std::nearbyint(g[i] * 65536 / sum));
    int n = 1;
    for (int k = 100; k >= 2; --k)
        if (w[100 + k] != 0 || w[100 - k] != 0) {
            n = k;
            break;
        }
    const int width = Bitmap->GetWidth(), height = Bitmap->GetHeight();

    // One line of L pixels: every output reads the unblurred line, the ends repeat.
    auto blurLine = [&](std::vector<TRGB>& Line, std::vector<TRGB>& Out, int L) {
        for (int x = 0; x < L; ++x) {
            uint32_t sr = 32768, sg = 32768, sb = 32768;
            for (int j = -n; j <= n; ++j) {
                int p = x + j;
                if (p < 0)
                    p = 0;
                if (p > L - 1)
                    p = L - 1;
                sr += w[100 + j] * Line[p].r;
                sg += w[100 + j] * Line[p].g;
                sb += w[100 + j] * Line[p].b;
            }
            Out[x].r = uint8_t(sr >> 16);
            Out[x].g = uint8_t(sg >> 16);
            Out[x].b = uint8_t(sb >> 16);
        }
    };

    std::vector<TRGB> line(size_t(std::max(width, height))), out(line.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            line[x] = Bitmap->GetPixels_kx24RGB(x, y);
        blurLine(line, out, width);
        for (int x = 0; x < width; ++x)
            Bitmap->SetPixels_kx24RGB(x, y, out[x]);
    }
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y)
            line[y] = Bitmap->GetPixels_kx24RGB(x, y);
        blurLine(line, out, height);
        for (int y = 0; y < height; ++y)
            Bitmap->SetPixels_kx24RGB(x, y, out[y]);
    }
}

bool SameRows(TKXBitmap* A, TKXBitmap* B)
{
    for (int y = 0; y < A->GetHeight(); ++y)
        if (std::memcmp(A->GetScanLine(y), B->GetScanLine(y), size_t(A->GetWidth()) * 3) != 0)
            return false;
    return true;
}

std::map<std::string, bool> gIdentical;

// Each iteration starts from the same noise: the blur is in place.
void Run(benchmark::State& State, int w, int h, bool Ours)
{
    auto pristine = KXBenchNoise(w, h, 7);
    auto image = KXBenchNoise(w, h, 7);
    for (auto _ : State) {
        State.PauseTiming();
        KXBenchCopyRows(pristine.get(), image.get());
        State.ResumeTiming();
        if (Ours)
            Kestrixproc::_KXGBlur(image.get(), kRadius, nullptr, nullptr);
        else
            PlainBlur(image.get(), kRadius);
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
            const auto ours = FTimes.find("KXGBlur5/" + tag);
            const auto plain = FTimes.find("PlainBlur5/" + tag);
            if (ours != FTimes.end() && plain != FTimes.end() && ours->second > 0)
                std::printf("KXGBlur5/%s: %.2fx faster than the plain blur (target 2x), %s\n", tag.c_str(),
                            plain->second / ours->second, same ? "identical" : "DIFFERENT");
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(4000, 400), KXBenchSize(3000, 300)}});
    for (const auto& [sw, sh] : sizes) {
        const std::string tag = std::to_string(sw) + "x" + std::to_string(sh);
        const int bw = sw, bh = sh;
        {
            auto a = KXBenchNoise(bw, bh, 7);
            auto b = KXBenchNoise(bw, bh, 7);
            Kestrixproc::_KXGBlur(a.get(), kRadius, nullptr, nullptr);
            PlainBlur(b.get(), kRadius);
            gIdentical[tag] = SameRows(a.get(), b.get());
            std::printf("KXGBlur5/%s against the plain blur: %s\n", tag.c_str(),
                        gIdentical[tag] ? "identical" : "DIFFERENT");
        }
        benchmark::RegisterBenchmark(("PlainBlur5/" + tag).c_str(), [bw, bh](benchmark::State& s) { Run(s, bw, bh, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("KXGBlur5/" + tag).c_str(), [bw, bh](benchmark::State& s) { Run(s, bw, bh, true); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
