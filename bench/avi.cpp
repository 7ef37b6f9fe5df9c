// AVI files beside their plain counterparts: 300 frames written through SaveToAVI
// ("DIB ") against a plain write of the same bytes to a file, and 300 Motion-JPEG frames
// loaded through LoadFromAVI against a plain libjpeg decode of the same frame bytes into one
// buffer; the ratios are printed after the table. Both decoders write into memory already
// touched: ours into its image, made again for each frame from the block the last one
// freed, the plain one into its buffer. Frames 640 x 480, or the size given by
// --size=WxH or KX_BENCH_SIZE=WxH; files go to the system's temporary folder. At full size
// each benchmark runs five times, interleaved, and the ratios compare the fastest runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench_common.h"
#include "core/bitmap.h"
#include "io/avi.h"
#include "io/kestrixio.h"
#include "platform/dib.h"
#include "platform/stream.h"

namespace {

int Frames() { return KXBenchSmall() ? 10 : 300; }

std::string TempFile(const std::string& Name)
{
    return (std::filesystem::temp_directory_path() / ("kxbench-avi-" + std::to_string(getpid()) + "-" + Name))
        .string();
}

// A photograph-like frame: gradients, a moving square and mild noise.
std::unique_ptr<TKXBitmap> Picture(int w, int h, int i)
{
    auto b = KXBenchNoise(w, h, static_cast<uint32_t>(3 + i));
    for (int y = 0; y < h; ++y) {
        uint8_t* r = b->GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            const bool square = x / 64 == i % 8 && y / 64 == 2;
            r[x * 3] = static_cast<uint8_t>(square ? 30 : (x * 255 / w + (r[x * 3] & 15)) & 255);
            r[x * 3 + 1] = static_cast<uint8_t>((y * 255 / h + (r[x * 3 + 1] & 15)) & 255);
            r[x * 3 + 2] = static_cast<uint8_t>(((x + y + i * 8) * 255 / (w + h) + (r[x * 3 + 2] & 15)) & 255);
        }
    }
    return b;
}

struct Fixture {
    std::vector<std::unique_ptr<TKXBitmap>> Images;  // eight, used in turn
    std::vector<std::vector<uint8_t>> Rows;          // their DIB rows, bottom-up
    std::string Mjpg;                                // an MJPG file of Frames() frames
    std::vector<std::vector<uint8_t>> Chunks;        // its frames' bytes
};

uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The frame chunks of our own file, by its idx1 (offsets from the "movi" code).
std::vector<std::vector<uint8_t>> FrameChunks(const std::string& Path)
{
    const std::string s = [&] {
        TFileStream f(Path, fmOpenRead);
        std::string b(static_cast<size_t>(f.GetSize()), '\0');
        f.ReadBuffer(b.data(), static_cast<int64_t>(b.size()));
        return b;
    }();
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const size_t movi = s.find("movi"), idx = s.rfind("idx1");
    std::vector<std::vector<uint8_t>> out;
    for (size_t e = idx + 8; e + 16 <= s.size(); e += 16) {
        const size_t at = movi + LE32(p + e + 8) + 8;
        const uint32_t size = LE32(p + e + 12);
        if (std::memcmp(p + e, "00dc", 4) == 0 && at + size <= s.size())
            out.emplace_back(p + at, p + at + size);
    }
    return out;
}

Fixture& Get(int w, int h)
{
    static std::map<std::pair<int, int>, Fixture> all;
    Fixture& f = all[{w, h}];
    if (!f.Images.empty())
        return f;
    const int64_t rowLen = KXDibRowLen(w, 24);
    for (int i = 0; i < 8; ++i) {
        f.Images.push_back(Picture(w, h, i));
        std::vector<uint8_t> rows(static_cast<size_t>(rowLen * h), 0);
        for (int y = 0; y < h; ++y)
            std::memcpy(rows.data() + rowLen * (h - 1 - y), f.Images.back()->GetScanLine(y), size_t(w) * 3);
        f.Rows.push_back(std::move(rows));
    }
    f.Mjpg = TempFile("mjpg.avi");
    TKestrixIO io;
    io.GetParams()->WIDTH = w;
    io.GetParams()->HEIGHT = h;
    io.CreateAVIFile(f.Mjpg, 25, "MJPG");
    for (int i = 0; i < Frames(); ++i) {
        io.SetKXBitmap(f.Images[size_t(i % 8)].get());
        io.SaveToAVI();
    }
    io.SetKXBitmap(nullptr);
    io.CloseAVIFile();
    f.Chunks = FrameChunks(f.Mjpg);
    if (io.Aborting || static_cast<int>(f.Chunks.size()) != Frames()) {
        std::fprintf(stderr, "bench_avi: the Motion-JPEG file could not be made\n");
        std::exit(1);
    }
    return f;
}

void WriteOurs(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    const std::string path = TempFile("ours.avi");
    for (auto _ : State) {
        TKestrixIO io;
        io.GetParams()->WIDTH = w;
        io.GetParams()->HEIGHT = h;
        io.CreateAVIFile(path, 25, "DIB ");
        for (int i = 0; i < Frames(); ++i) {
            io.SetKXBitmap(f.Images[size_t(i % 8)].get());
            io.SaveToAVI();
        }
        io.SetKXBitmap(nullptr);
        io.CloseAVIFile();
        if (io.Aborting)
            State.SkipWithError("the AVI save failed");
    }
    std::remove(path.c_str());
}

void WritePlain(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    const std::string path = TempFile("plain.raw");
    for (auto _ : State) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (int i = 0; i < Frames(); ++i) {
            const std::vector<uint8_t>& r = f.Rows[size_t(i % 8)];
            if (::write(fd, r.data(), r.size()) != static_cast<ssize_t>(r.size()))
                State.SkipWithError("write failed");
        }
        ::close(fd);
    }
    std::remove(path.c_str());
}

void ReadOurs(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    TKXBitmap image;
    for (auto _ : State) {
        TKestrixIO io;
        io.SetKXBitmap(&image);
        if (io.OpenAVIFile(f.Mjpg) != Frames())
            State.SkipWithError("the AVI file did not open");
        for (int i = 0; i < Frames(); ++i)
            io.LoadFromAVI(i);
        io.CloseAVIFile();
        benchmark::DoNotOptimize(image.GetScanLine(0));
    }
}

void ReadPlain(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(w) * h * 3]);
    for (auto _ : State) {
        for (const std::vector<uint8_t>& c : f.Chunks) {
            jpeg_decompress_struct d;
            jpeg_error_mgr e;
            d.err = jpeg_std_error(&e);
            jpeg_create_decompress(&d);
            jpeg_mem_src(&d, c.data(), static_cast<unsigned long>(c.size()));
            jpeg_read_header(&d, TRUE);
            d.out_color_space = JCS_EXT_BGR;
            d.dct_method = JDCT_ISLOW;
            jpeg_start_decompress(&d);
            while (d.output_scanline < d.output_height) {
                JSAMPROW row = pixels.get() + size_t(w) * 3 * d.output_scanline;
                jpeg_read_scanlines(&d, &row, 1);
            }
            jpeg_finish_decompress(&d);
            jpeg_destroy_decompress(&d);
        }
        benchmark::DoNotOptimize(pixels.get());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Kestrixio::KXAVIStart();  // the Motion-JPEG codec
    const auto sizes = KXBenchSizes(argc, argv, {{640, 480}});
    const int r = KXRunPairs(argc, argv, sizes,
                             {{"Write", "a plain write of the bytes", WritePlain, WriteOurs},
                              {"Read", "plain libjpeg", ReadPlain, ReadOurs}});
    std::remove(TempFile("mjpg.avi").c_str());
    return r;
}
