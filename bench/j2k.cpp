// The JPEG 2000 reader beside a plain OpenJPEG decode of the same file in memory:
// J2KReadStream (header checks, decoding over our stream, conversion into a kx24RGB
// image) against opj_read_header + opj_decode + opj_end_decompress on a memory stream.
// The file: a 2000 x 2000 lossless RGB JP2 of a photo-like picture (small with
// KX_BENCH_SMALL=1). After the table: ours relative to the plain decode.
#include <benchmark/benchmark.h>

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "core/streams.h"
#include "platform/stream.h"

namespace {

struct TFile {
    int W = 0, H = 0;
    std::vector<uint8_t> Bytes;
};

TFile& File()
{
    static TFile f;
    return f;
}

// Smooth waves with a little grain, coded losslessly by our writer.
void MakeFile(int W, int H)
{
    auto image = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    uint32_t s = 17;
    for (int y = 0; y < H; ++y) {
        uint8_t* row = image->GetScanLine(y);
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) {
                s = s * 1664525u + 1013904223u;
                const double v = 128 + 60 * std::sin((x + 40 * k) / 97.0) + 50 * std::cos((y - 30 * k) / 71.0);
                row[size_t(x) * 3 + size_t(k)] = uint8_t(std::clamp(int(v) + int((s >> 24) % 5) - 2, 0, 255));
            }
    }
    TMemoryStream m;
    TIOParamsVals p;
    p.SetDefaultParams();
    p.BITSPERSAMPLE = 8;
    p.J2000_COLORSPACE = ioJ2000_RGB;
    p.J2000_RATE = 1.0;
    std::atomic<bool> abort{false};
    TProgressRec progress;
    progress.Aborting = &abort;
    Kxj2000::J2KWriteStream(&m, image.get(), p, progress, Kxj2000::kJ2KWriteJP2);
    File().W = W;
    File().H = H;
    File().Bytes.assign(static_cast<const uint8_t*>(m.Memory()), static_cast<const uint8_t*>(m.Memory()) + m.GetSize());
}

// A block of memory as OpenJPEG's input stream.
struct TMem {
    const std::vector<uint8_t>* Bytes;
    size_t Pos = 0;
};

OPJ_SIZE_T MemRead(void* Buf, OPJ_SIZE_T N, void* U)
{
    auto* m = static_cast<TMem*>(U);
    const size_t n = std::min<size_t>(N, m->Bytes->size() - m->Pos);
    if (n == 0)
        return static_cast<OPJ_SIZE_T>(-1);
    std::memcpy(Buf, m->Bytes->data() + m->Pos, n);
    m->Pos += n;
    return n;
}

OPJ_OFF_T MemSkip(OPJ_OFF_T N, void* U)
{
    auto* m = static_cast<TMem*>(U);
    m->Pos = size_t(std::clamp<int64_t>(int64_t(m->Pos) + N, 0, int64_t(m->Bytes->size())));
    return N;
}

OPJ_BOOL MemSeek(OPJ_OFF_T N, void* U)
{
    auto* m = static_cast<TMem*>(U);
    if (N < 0 || size_t(N) > m->Bytes->size())
        return OPJ_FALSE;
    m->Pos = size_t(N);
    return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

void BM_Ours(benchmark::State& St)
{
    std::vector<uint8_t> bytes = File().Bytes;
    for (auto _ : St) {
        TKXMemStream s(bytes.data(), int64_t(bytes.size()));
        TKXBitmap image;
        TIOParamsVals params;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        Kxj2000::J2KReadStream(&s, &image, params, progress, false);
        if (aborting || image.GetWidth() != File().W)
            St.SkipWithError("our read failed");
        benchmark::DoNotOptimize(image.GetScanLine(File().H - 1));
    }
    St.counters["pixels/s"] =
        benchmark::Counter(double(File().W) * File().H, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Plain(benchmark::State& St)
{
    for (auto _ : St) {
        TMem m{&File().Bytes, 0};
        opj_stream_t* s = opj_stream_create(64 * 1024, OPJ_TRUE);
        opj_stream_set_user_data(s, &m, nullptr);
        opj_stream_set_user_data_length(s, m.Bytes->size());
        opj_stream_set_read_function(s, MemRead);
        opj_stream_set_skip_function(s, MemSkip);
        opj_stream_set_seek_function(s, MemSeek);
        opj_codec_t* c = opj_create_decompress(OPJ_CODEC_JP2);
        opj_set_info_handler(c, Quiet, nullptr);
        opj_set_warning_handler(c, Quiet, nullptr);
        opj_set_error_handler(c, Quiet, nullptr);
        opj_dparameters_t dp;
        opj_set_default_decoder_parameters(&dp);
        opj_image_t* im = nullptr;
        if (!opj_setup_decoder(c, &dp) || !opj_read_header(s, c, &im) || !opj_decode(c, s, im) ||
            !opj_end_decompress(c, s))
            St.SkipWithError("plain decode failed");
        if (im)
            benchmark::DoNotOptimize(im->comps[0].data);
        opj_image_destroy(im);
        opj_destroy_codec(c);
        opj_stream_destroy(s);
    }
    St.counters["pixels/s"] =
        benchmark::Counter(double(File().W) * File().H, benchmark::Counter::kIsIterationInvariantRate);
}

// Real and CPU time both: the machine may be shared, and the CPU times show the work.
class TRatioReporter : public TKXTimesReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override
    {
        for (const Run& r : Runs)
            FCpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
        TKXTimesReporter::ReportRuns(Runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::string ours = "ours/jp2_lossless_rgb", plain = "opj_decode/jp2_lossless_rgb";
        if (FTimes[ours] > 0 && FTimes[plain] > 0 && FCpu[plain] > 0)
            std::printf("jp2_lossless_rgb: ours takes %.3fx the plain decode's time (%.3fx its CPU time; %d x %d, "
                        "%zu bytes)\n",
                        FTimes[ours] / FTimes[plain], FCpu[ours] / FCpu[plain], File().W, File().H,
                        File().Bytes.size());
    }

private:
    std::map<std::string, double> FCpu;
};

}  // namespace

int main(int argc, char** argv)
{
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // images in memory, as OpenJPEG's are
    MakeFile(KXBenchSize(2000, 200), KXBenchSize(2000, 150));
    benchmark::RegisterBenchmark("ours/jp2_lossless_rgb", BM_Ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("opj_decode/jp2_lossless_rgb", BM_Plain)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
