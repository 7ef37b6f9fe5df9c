// LoadFromFile of a 4:2:0 JPEG through the whole I/O frame (dispatch, file, reader,
// resolution rules, view-less update, end of work) beside a plain libjpeg-turbo decode of
// the same file into one buffer (B, G, R, integer DCT), with the ratio printed after the
// table. Both decode into fresh memory each time, as a load makes a new image: ours into
// its image, the plain one into a block taken as an image's pixels are. Size 4000 x 3000
// (small with KX_BENCH_SMALL), or --size=WxH / KX_BENCH_SIZE=WxH.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench_common.h"
#include "codecs/formats.h"
#include "io/kestrixio.h"

namespace {

// Gradients with mild noise, compressing like a photograph.
std::vector<uint8_t> EncodePicture(int w, int h)
{
    auto b = KXBenchNoise(w, h, 5);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (int y = 0; y < h; ++y) {
        const uint8_t* n = b->GetScanLine(y);
        uint8_t* row = &pixels[static_cast<size_t>(y) * static_cast<size_t>(w) * 3];
        for (int x = 0; x < w; ++x) {
            row[x * 3] = static_cast<uint8_t>((x * 255 / w + (n[x * 3] & 15)) & 255);
            row[x * 3 + 1] = static_cast<uint8_t>((y * 255 / h + (n[x * 3 + 1] & 15)) & 255);
            row[x * 3 + 2] = static_cast<uint8_t>(((x + y) * 255 / (w + h) + (n[x * 3 + 2] & 15)) & 255);
        }
    }
    return KXBenchJpeg(pixels.data(), w, h, JCS_EXT_BGR);
}

std::string g_file;

void MakeFile(int w, int h)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx_bench_jpeg_frame_XXXXXX.jpg";
    const int fd = mkstemps(templ.data(), 4);
    if (fd < 0) {
        std::perror("mkstemps");
        std::exit(1);
    }
    const std::vector<uint8_t> data = EncodePicture(w, h);
    if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        std::perror("write");
        std::exit(1);
    }
    close(fd);
    g_file = templ;
}

// The file read and decoded into a fresh buffer each time, as a load makes a fresh image.
void BM_PlainFileDecode(benchmark::State& State)
{
    TKXBenchPixels pixels;
    for (auto _ : State) {
        FILE* f = std::fopen(g_file.c_str(), "rb");
        jpeg_decompress_struct c;
        jpeg_error_mgr e;
        c.err = jpeg_std_error(&e);
        jpeg_create_decompress(&c);
        jpeg_stdio_src(&c, f);
        jpeg_read_header(&c, TRUE);
        c.out_color_space = JCS_EXT_BGR;
        c.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&c);
        const size_t stride = static_cast<size_t>(c.output_width) * 3;
        pixels.Reset(stride * c.output_height);
        while (c.output_scanline < c.output_height) {
            JSAMPROW row = pixels.get() + stride * c.output_scanline;
            jpeg_read_scanlines(&c, &row, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        std::fclose(f);
        benchmark::DoNotOptimize(pixels.get());
    }
}

void BM_FrameLoadFromFile(benchmark::State& State)
{
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // keep the pixels in memory, as the plain decode does
    for (auto _ : State) {
        State.PauseTiming();
        auto io = std::make_unique<TKestrixIO>();
        State.ResumeTiming();
        io->LoadFromFile(g_file);
        benchmark::DoNotOptimize(io->GetKXBitmap()->GetScanLine(0));
        if (io->Aborting)
            State.SkipWithError("load aborted");
        State.PauseTiming();
        io.reset();
        State.ResumeTiming();
    }
    Kxcoreutils::KXDefMinFileSize = old;
}

class RatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ours = FTimes.find("BM_FrameLoadFromFile");
        const auto plain = FTimes.find("BM_PlainFileDecode");
        if (ours != FTimes.end() && plain != FTimes.end() && plain->second > 0)
            std::printf("LoadFromFile: %.3fx plain libjpeg file decode\n", ours->second / plain->second);
    }
};

}  // namespace

BENCHMARK(BM_PlainFileDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameLoadFromFile)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(4000, 320), KXBenchSize(3000, 240)}});
    Kestrixio::KXFormatsStart();
    MakeFile(sizes[0].first, sizes[0].second);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::remove(g_file.c_str());
    return 0;
}
