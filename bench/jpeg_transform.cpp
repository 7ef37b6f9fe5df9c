// Lossless JPEG transforms beside libjpeg-turbo's tjTransform (with trimming) on the same
// 4000 x 3000 4:2:0 file in memory (small with KX_BENCH_SMALL=1): rotate 90, horizontal
// flip and a crop. After the table: ours relative to tjTransform.
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <jpeglib.h>
#include <string>
#include <vector>

#include "bench_common.h"
#include "codecs/jpeg/jpeg.h"
#include "core/streams.h"
#include "platform/canvas.h"
#include "platform/stream.h"

namespace {

std::vector<uint8_t>& File()
{
    static std::vector<uint8_t> bytes;
    return bytes;
}

// A photo-like picture: smooth waves, edges and a little noise, quality 85, 4:2:0.
std::vector<uint8_t> MakeJpeg(int W, int H)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(W);
    c.image_height = static_cast<JDIMENSION>(H);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(W) * 3);
    uint32_t s = 3;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) {
                s = s * 1664525u + 1013904223u;
                const double v = 128 + 70 * std::sin((x + 50 * k) / 83.0) * std::cos((y - 20 * k) / 61.0) +
                                 ((x / 40 + y / 40) % 2 ? 25 : -25);
                row[static_cast<size_t>(x) * 3 + static_cast<size_t>(k)] =
                    static_cast<JSAMPLE>(std::min(255, std::max(0, static_cast<int>(v) + static_cast<int>(s >> 29))));
            }
        JSAMPROW r[1] = {row.data()};
        jpeg_write_scanlines(&c, r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    free(mem);
    return out;
}

struct TCase {
    const char* Name;
    Jpegfilt::TKXJpegTransform Ours;
    int TjOp;
    TRect Crop;  // ours, inclusive
};

// The crop rectangle as tjTransform takes it: the iMCU-aligned region ours produces.
tjregion TjCrop(const TRect& R)
{
    const int l = R.Left / 16 * 16, t = R.Top / 16 * 16;
    const int w = (R.Left % 16 + R.Right - R.Left + 1 + 15) / 16 * 16;
    const int h = (R.Top % 16 + R.Bottom - R.Top + 1 + 15) / 16 * 16;
    return {l, t, w, h};
}

std::vector<TCase>& Cases()
{
    static std::vector<TCase> cases;
    return cases;
}

void BM_Ours(benchmark::State& St, const TCase* C)
{
    std::vector<uint8_t>& bytes = File();
    for (auto _ : St) {
        TKXMemStream src(bytes.data(), static_cast<int64_t>(bytes.size()));
        TMemoryStream dst;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        Jpegfilt::KXJpegLosslessTransform(&src, &dst, progress, C->Ours, false, Jpegfilt::jcCopyNone, C->Crop);
        if (aborting || dst.GetSize() < 100)
            St.SkipWithError("our transform failed");
        benchmark::DoNotOptimize(dst.Memory());
    }
}

void BM_Tj(benchmark::State& St, const TCase* C)
{
    std::vector<uint8_t>& bytes = File();
    tjhandle h = tjInitTransform();
    tjtransform t{};
    t.op = C->TjOp;
    t.options = TJXOPT_TRIM | TJXOPT_COPYNONE;
    if (C->Ours == Jpegfilt::jtCut) {
        t.options |= TJXOPT_CROP;
        t.r = TjCrop(C->Crop);
    }
    for (auto _ : St) {
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (tjTransform(h, bytes.data(), bytes.size(), 1, &out, &size, &t, 0) != 0)
            St.SkipWithError(tjGetErrorStr2(h));
        benchmark::DoNotOptimize(out);
        tjFree(out);
    }
    tjDestroy(h);
}

class TRatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The medians when the runs were repeated.
        auto time = [&](const std::string& Name) {
            return FTimes.count(Name + "_median") ? FTimes[Name + "_median"] : FTimes[Name];
        };
        for (const TCase& c : Cases()) {
            const double ours = time(std::string("ours/") + c.Name), theirs = time(std::string("tjTransform/") + c.Name);
            if (ours > 0 && theirs > 0)
                std::printf("%-10s ours takes %.2fx tjTransform's time (%zu bytes in)\n", c.Name, ours / theirs,
                            File().size());
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // Both sides allocate tens of megabytes of coefficient arrays per call. With glibc's
    // sliding thresholds whichever runs first pays for fresh pages and lifts the threshold
    // for the other; fixed ones let both reuse the heap alike.
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    const int w = KXBenchSize(4000, 400), h = KXBenchSize(3000, 300);
    File() = MakeJpeg(w, h);
    Cases() = {
        {"rotate90", Jpegfilt::jtRotate90, TJXOP_ROT90, {}},
        {"hflip", Jpegfilt::jtHorizFlip, TJXOP_HFLIP, {}},
        {"crop", Jpegfilt::jtCut, TJXOP_NONE, {w / 4 + 3, h / 4 + 5, w * 3 / 4, h * 3 / 4}},
    };
    for (const TCase& c : Cases()) {
        benchmark::RegisterBenchmark((std::string("ours/") + c.Name).c_str(), BM_Ours, &c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("tjTransform/") + c.Name).c_str(), BM_Tj, &c)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
