// The JPEG 2000 reader beside a plain OpenJPEG decode of the same file in memory:
// J2KReadStream (header checks, decoding over our stream, conversion into a kx24RGB
// image) against opj_read_header + opj_decode + opj_end_decompress on a memory stream, both
// not strict (a code stream that ends early decodes from what it holds).
// Both decode into new memory each time (ours into its new image, OpenJPEG into the
// planes of its new image).
// The file: a 2000 x 2000 lossless RGB JP2 of a photo-like picture (small with
// KX_BENCH_SMALL=1). After the table: ours relative to the plain decode, from the fastest
// repetition of each in CPU time (the machine may be shared).
#include <benchmark/benchmark.h>

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "core/streams.h"
#include "platform/stream.h"

namespace {

struct TCase {
    std::string Name;
    int W = 0, H = 0;
    std::vector<uint8_t> Bytes;
};

std::vector<TCase>& Cases()
{
    static std::vector<TCase> cases;
    return cases;
}

// The shared photo-like picture, coded losslessly by our writer.
std::string PrepareCase(TCase& C)
{
    auto image = std::make_unique<TKXBitmap>(C.W, C.H, kx24RGB);
    const std::vector<uint8_t> px = KXBenchPhotoLike(C.W, C.H, 3);
    for (int y = 0; y < C.H; ++y)
        std::memcpy(image->GetScanLine(y), px.data() + size_t(y) * size_t(C.W) * 3, size_t(C.W) * 3);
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
    if (abort)
        return "our writer failed";
    C.Bytes.assign(static_cast<const uint8_t*>(m.Memory()), static_cast<const uint8_t*>(m.Memory()) + m.GetSize());
    return "";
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

void BM_Ours(benchmark::State& St, TCase* C)
{
    std::vector<uint8_t> bytes = C->Bytes;
    for (auto _ : St) {
        TKXMemStream s(bytes.data(), int64_t(bytes.size()));
        TKXBitmap image;
        TIOParamsVals params;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        Kxj2000::J2KReadStream(&s, &image, params, progress, false);
        if (aborting || image.GetWidth() != C->W)
            St.SkipWithError("our read failed");
        benchmark::DoNotOptimize(image.GetScanLine(C->H - 1));
    }
    St.counters["pixels/s"] = benchmark::Counter(double(C->W) * C->H, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Plain(benchmark::State& St, TCase* C)
{
    for (auto _ : St) {
        TMem m{&C->Bytes, 0};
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
        if (!opj_setup_decoder(c, &dp) || !opj_decoder_set_strict_mode(c, OPJ_FALSE) || !opj_read_header(s, c, &im) ||
            !opj_decode(c, s, im) || !opj_end_decompress(c, s))
            St.SkipWithError("plain decode failed");
        if (im)
            benchmark::DoNotOptimize(im->comps[0].data);
        opj_image_destroy(im);
        opj_destroy_codec(c);
        opj_stream_destroy(s);
    }
    St.counters["pixels/s"] = benchmark::Counter(double(C->W) * C->H, benchmark::Counter::kIsIterationInvariantRate);
}

class TRatioReporter : public TKXFastestReporter {
public:
    TRatioReporter() : TKXFastestReporter(true) {}
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const TCase& c : Cases()) {
            const auto ours = FBest.find("ours/" + c.Name), plain = FBest.find("opj_decode/" + c.Name);
            if (ours != FBest.end() && plain != FBest.end() && plain->second > 0)
                std::printf("%s: ours takes %.3fx the plain decode's CPU time (%d x %d, %zu bytes)\n", c.Name.c_str(),
                            ours->second / plain->second, c.W, c.H, c.Bytes.size());
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // images in memory, as OpenJPEG's are
    Cases().push_back({"jp2_lossless_rgb", KXBenchSize(2000, 200), KXBenchSize(2000, 150), {}});
    TRatioReporter reporter;
    return KXRunCases<TCase>(argc, argv, Cases(), PrepareCase, {{"ours", BM_Ours}, {"opj_decode", BM_Plain}},
                             reporter);
}
