// Profile conversion of a whole image: TKXICC::Apply2 from a98 (Ghostscript's profile) to
// the built-in sRGB on a 4000 x 3000 image (small with KX_BENCH_SMALL=1), beside plain
// Little CMS: cmsDoTransform row by row on the same pixels already in 16-bit form, with
// the same formats and flags. Both write the whole image into memory already touched
// (ours converts its image in place, the plain one into an image-sized block kept between
// runs). After the table: ours relative to plain.
#include <benchmark/benchmark.h>

#include <lcms2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"
#include "codecs/convertcolor.h"
#include "codecs/icc.h"
#include "core/sysutils.h"

namespace {

const char* kProfile = "/usr/share/color/icc/ghostscript/a98.icc";

struct TSetup {
    int W = 0, H = 0;
    std::string Bytes;
    std::unique_ptr<TKXBitmap> Source;
};

TSetup& Setup()
{
    static TSetup s;
    return s;
}

std::string ReadAll(const char* Path)
{
    std::string out;
    if (FILE* f = std::fopen(Path, "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

void BM_Apply2(benchmark::State& St)
{
    TSetup& s = Setup();
    TKXICC in, out;
    if (!in.LoadFromBuffer(s.Bytes.data(), static_cast<int64_t>(s.Bytes.size())) || !out.Assign_sRGBProfile()) {
        St.SkipWithError("profile");
        return;
    }
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;
    TKXBitmap image(s.W, s.H, kx24RGB);
    Kxcoreutils::KXDefMinFileSize = old;
    for (auto _ : St) {
        St.PauseTiming();
        KXBenchCopyRows(s.Source.get(), &image);
        St.ResumeTiming();
        if (!in.Apply2(&image, kxcmsBGR, kxcmsBGR, &out, 0, 0))
            St.SkipWithError("Apply2 failed");
    }
    St.counters["pixels/s"] = benchmark::Counter(double(s.W) * s.H, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Plain(benchmark::State& St)
{
    TSetup& s = Setup();
    cmsHPROFILE in = cmsOpenProfileFromMem(s.Bytes.data(), static_cast<cmsUInt32Number>(s.Bytes.size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    const cmsUInt32Number flags = cmsIsMatrixShaper(in) && cmsIsMatrixShaper(out) ? cmsFLAGS_NOOPTIMIZE : 0;
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_BGR_16, out, TYPE_BGR_16, INTENT_PERCEPTUAL, flags);
    const size_t row = static_cast<size_t>(s.W) * 3;
    // The whole image written, into memory touched before, as ours converts its image
    // in place.
    std::vector<uint16_t> src(row * static_cast<size_t>(s.H)), dst(row * static_cast<size_t>(s.H), 1);
    for (int y = 0; y < s.H; ++y) {
        const uint8_t* p = s.Source->GetScanLine(y);
        for (size_t i = 0; i < row; ++i)
            src[static_cast<size_t>(y) * row + i] = static_cast<uint16_t>(p[i] * 257);
    }
    for (auto _ : St)
        for (int y = 0; y < s.H; ++y) {
            cmsDoTransform(t, &src[static_cast<size_t>(y) * row], &dst[static_cast<size_t>(y) * row],
                           static_cast<cmsUInt32Number>(s.W));
            benchmark::DoNotOptimize(dst.data());
        }
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    St.counters["pixels/s"] = benchmark::Counter(double(s.W) * s.H, benchmark::Counter::kIsIterationInvariantRate);
}

class TRatioReporter : public TKXFastestReporter {
public:
    TRatioReporter() : TKXFastestReporter(true) {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ours = FBest.find("ours/Apply2_a98_to_sRGB"), plain = FBest.find("plain/cmsDoTransform_rows");
        if (ours != FBest.end() && plain != FBest.end() && plain->second > 0)
            std::printf("\nFastest repetition by CPU time: Apply2 takes %.2fx plain cmsDoTransform's time (%d x %d; "
                        "<= 1.15 wanted)\n",
                        ours->second / plain->second, Setup().W, Setup().H);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    TSetup& s = Setup();
    s.W = KXBenchSize(4000, 200);
    s.H = KXBenchSize(3000, 150);
    s.Bytes = ReadAll(kProfile);
    if (s.Bytes.empty()) {
        std::fprintf(stderr, "%s is missing (scripts/setup installs it)\n", kProfile);
        return 1;
    }
    s.Source = KXBenchNoise(s.W, s.H, 7);
    benchmark::RegisterBenchmark("ours/Apply2_a98_to_sRGB", BM_Apply2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("plain/cmsDoTransform_rows", BM_Plain)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
