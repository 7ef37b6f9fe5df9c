// Lossless JPEG transforms beside libjpeg-turbo's tjTransform (with trimming) on the same
// 4000 x 3000 4:2:0 file in memory (small with KX_BENCH_SMALL=1): rotate 90, horizontal
// flip and a crop. Both write their output into memory taken from the heap for each call
// (ours a new memory stream, tjTransform its own new buffer), from the same reused heap
// (see main). After the table: ours relative to tjTransform.
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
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

struct TCase {
    std::string Name;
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

void BM_Ours(benchmark::State& St, TCase* C)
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

void BM_Tj(benchmark::State& St, TCase* C)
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

std::string Ready(TCase&) { return ""; }

class TRatioReporter : public TKXFastestReporter {
public:
    TRatioReporter() : TKXFastestReporter(true) {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nFastest repetition by CPU time; ours relative to tjTransform (<= 1.15 wanted):\n");
        for (const TCase& c : Cases()) {
            const auto ours = FBest.find("ours/" + c.Name), theirs = FBest.find("tjTransform/" + c.Name);
            if (ours != FBest.end() && theirs != FBest.end() && theirs->second > 0)
                std::printf("%-10s ours takes %.2fx tjTransform's time (%zu bytes in)\n", c.Name.c_str(),
                            ours->second / theirs->second, File().size());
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
    File() = KXBenchJpeg(KXBenchPhotoLike(w, h, 3).data(), w, h, JCS_RGB);
    Cases() = {
        {"rotate90", Jpegfilt::jtRotate90, TJXOP_ROT90, {}},
        {"hflip", Jpegfilt::jtHorizFlip, TJXOP_HFLIP, {}},
        {"crop", Jpegfilt::jtCut, TJXOP_NONE, {w / 4 + 3, h / 4 + 5, w * 3 / 4, h * 3 / 4}},
    };
    TRatioReporter reporter;
    return KXRunCases<TCase>(argc, argv, Cases(), Ready, {{"ours", BM_Ours}, {"tjTransform", BM_Tj}}, reporter);
}
