// TKXFtImage::BuildFT (three planes of a 2000 x 1500 kx24RGB image, n = 2048) and
// BuildBitmap beside the plain transform of bench/fft_reference.h, one line at a time.
// Before timing, the planes and the images of both are compared bit for bit ("identical"
// or "DIFFERENT"); the ratios are printed after the table. One thread.
// KX_BENCH_SIZE=WxH or --size=WxH sets the size (KX_BENCH_SMALL=1 alone: 200 x 150).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/fft_reference.h"
#include "bench_common.h"
#include "core/bitmap.h"
#include "proc/fourier.h"

namespace {

bool gIdentical = false;
std::string gTag;

bool SamePlanes(Kxfft::TKXFtImage& Ft, kxfftref::PlainFt& Plain)
{
    if (Ft.GetN() != Plain.N)
        return false;
    const int n = Plain.N;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < n; ++y)
            if (std::memcmp(Ft.GetPlane(c)->Row(y), Plain.Planes[size_t(c)].data() + size_t(y) * 2 * n,
                            sizeof(float) * 2 * size_t(n)) != 0)
                return false;
    return true;
}

bool SameImages(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight())
        return false;
    for (int y = 0; y < A->GetHeight(); ++y)
        if (std::memcmp(A->GetScanLine(y), B->GetScanLine(y), size_t(A->GetWidth()) * 3) != 0)
            return false;
    return true;
}

class RatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* what : {"BuildFT", "BuildBitmap"}) {
            const auto ours = FTimes.find(std::string(what) + "/" + gTag);
            const auto plain = FTimes.find(std::string("Plain") + what + "/" + gTag);
            if (ours != FTimes.end() && plain != FTimes.end() && ours->second > 0)
                std::printf("%s/%s: %.2fx faster than the plain transform (target 2x, one thread), %s\n", what,
                            gTag.c_str(), plain->second / ours->second, gIdentical ? "identical" : "DIFFERENT");
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(2000, 200), KXBenchSize(1500, 150)}});
    const auto [w, h] = sizes.front();
    gTag = std::to_string(w) + "x" + std::to_string(h);
    static auto image = KXBenchNoise(w, h, 11);
    {
        Kxfft::TKXFtImage ft;
        ft.BuildFT(image.get(), Kxfft::kxitRGB);
        kxfftref::PlainFt plain;
        plain.Build(image.get());
        TKXBitmap a, b;
        ft.BuildBitmap(&a);
        plain.Back(&b);
        gIdentical = SamePlanes(ft, plain) && SameImages(&a, &b);
        std::printf("n = %d; planes and images against the plain transform: %s\n", ft.GetN(),
                    gIdentical ? "identical" : "DIFFERENT");
    }
    benchmark::RegisterBenchmark(("PlainBuildFT/" + gTag).c_str(), [](benchmark::State& s) {
        for (auto _ : s) {
            kxfftref::PlainFt plain;
            plain.Build(image.get());
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BuildFT/" + gTag).c_str(), [](benchmark::State& s) {
        for (auto _ : s) {
            Kxfft::TKXFtImage ft;
            ft.BuildFT(image.get(), Kxfft::kxitRGB);
        }
    })->Unit(benchmark::kMillisecond);
    static kxfftref::PlainFt plain;
    static Kxfft::TKXFtImage ft;
    plain.Build(image.get());
    ft.BuildFT(image.get(), Kxfft::kxitRGB);
    benchmark::RegisterBenchmark(("PlainBuildBitmap/" + gTag).c_str(), [](benchmark::State& s) {
        TKXBitmap out;
        for (auto _ : s)
            plain.Back(&out);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BuildBitmap/" + gTag).c_str(), [](benchmark::State& s) {
        TKXBitmap out;
        for (auto _ : s)
            ft.BuildBitmap(&out);
    })->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
