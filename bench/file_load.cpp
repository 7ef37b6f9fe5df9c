// LoadFromFile of a GIF and of a PNG through the whole I/O frame beside the plain library
// reading the same file: giflib's DGifSlurp (the whole file into its own fresh buffers)
// and libpng's simplified API (B, G, R rows into a fresh buffer). Both sides read the file
// from the page cache and fill new blocks from the C library's allocator each time, as a
// load makes a new image (ours its image, giflib its raster, libpng a block taken as an
// image's pixels are): after the first run, memory the last one gave back. The
// GIF is a photo-like 8-bit picture, the PNG gradients with grain (filter sub, level 6),
// alone and with a few bytes after its end chunk.
// Size 2400 x 1800 (small with KX_BENCH_SMALL), or --size=WxH / KX_BENCH_SIZE=WxH; the
// ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <gif_lib.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "codecs/formats.h"
#include "codecs/lzw/giflzw.h"
#include "io/kestrixio.h"

namespace {

std::map<std::string, std::string> g_files;  // "<ext>/<W>x<H>" -> file name

std::string TempName(const char* Ext)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx_bench_file_load_XXXXXX." + Ext;
    const int fd = mkstemps(templ.data(), int(std::strlen(Ext)) + 1);
    if (fd < 0) {
        std::perror("mkstemps");
        std::exit(1);
    }
    close(fd);
    return templ;
}

std::string GifFile(int w, int h)
{
    std::string& name = g_files["gif/" + std::to_string(w) + "x" + std::to_string(h)];
    if (!name.empty())
        return name;
    name = TempName("gif");
    std::vector<uint8_t> pixels = KXBenchPhotoLike(w, h);
    int err = 0;
    GifFileType* g = EGifOpenFileName(name.c_str(), false, &err);
    std::vector<GifColorType> colours(256);
    for (int i = 0; i < 256; ++i)
        colours[size_t(i)] = {GifByteType(i), GifByteType(255 - i), GifByteType(i / 2)};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    bool ok = g && map && EGifPutScreenDesc(g, w, h, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(g, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y)
        ok = EGifPutLine(g, pixels.data() + size_t(y) * size_t(w), w) == GIF_OK;
    GifFreeMapObject(map);
    if (!g || EGifCloseFile(g, &err) != GIF_OK || !ok) {
        std::fprintf(stderr, "writing the GIF failed\n");
        std::exit(1);
    }
    return name;
}

std::string PngFile(int w, int h)
{
    std::string& name = g_files["png/" + std::to_string(w) + "x" + std::to_string(h)];
    if (!name.empty())
        return name;
    name = TempName("png");
    auto b = KXBenchNoise(w, h, 3);
    std::vector<uint8_t> rows(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y) {
        const uint8_t* n = b->GetScanLine(y);
        uint8_t* r = rows.data() + size_t(y) * size_t(w) * 3;
        for (int x = 0; x < w; ++x) {
            r[x * 3] = uint8_t((x * 255 / w + (n[x * 3] & 7)) & 255);
            r[x * 3 + 1] = uint8_t((y * 255 / h + (n[x * 3 + 1] & 7)) & 255);
            r[x * 3 + 2] = uint8_t(((x + y) * 255 / (w + h)) & 255);
        }
    }
    FILE* f = std::fopen(name.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!f || !png || !info || setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "writing the PNG failed\n");
        std::exit(1);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y)
        png_write_row(png, rows.data() + size_t(y) * size_t(w) * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return name;
}

void LoadOurs(benchmark::State& State, const std::string& Name)
{
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // the pixels in memory, as the plain side keeps them
    for (auto _ : State) {
        State.PauseTiming();
        auto io = std::make_unique<TKestrixIO>();
        State.ResumeTiming();
        io->LoadFromFile(Name);
        if (io->Aborting || io->GetKXBitmap()->GetWidth() < 1) {
            State.SkipWithError("load aborted");
            break;
        }
        benchmark::DoNotOptimize(io->GetKXBitmap()->GetScanLine(0));
        State.PauseTiming();
        io.reset();
        State.ResumeTiming();
    }
    Kxcoreutils::KXDefMinFileSize = old;
}

void GifPlain(benchmark::State& State, int w, int h)
{
    const std::string name = GifFile(w, h);
    for (auto _ : State) {
        int err = 0;
        GifFileType* g = DGifOpenFileName(name.c_str(), &err);
        if (!g || DGifSlurp(g) != GIF_OK)
            State.SkipWithError("DGifSlurp failed");
        else
            benchmark::DoNotOptimize(g->SavedImages[0].RasterBits);
        DGifCloseFile(g, &err);
    }
}

void GifOurs(benchmark::State& State, int w, int h) { LoadOurs(State, GifFile(w, h)); }

// libpng's own simplified reader on the file Name, to BGR.
void PngReadPlain(benchmark::State& State, const std::string& Name)
{
    TKXBenchPixels pixels;
    for (auto _ : State) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, Name.c_str())) {
            State.SkipWithError("png_image_begin_read_from_file failed");
            break;
        }
        image.format = PNG_FORMAT_BGR;
        pixels.Reset(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr))
            State.SkipWithError("png_image_finish_read failed");
        benchmark::DoNotOptimize(pixels.get());
    }
}

void PngPlain(benchmark::State& State, int w, int h) { PngReadPlain(State, PngFile(w, h)); }

void PngOurs(benchmark::State& State, int w, int h) { LoadOurs(State, PngFile(w, h)); }

// The same PNG with a few bytes after its end chunk, as some writers and downloads leave.
std::string PngTrailingFile(int w, int h)
{
    std::string& name = g_files["pngtail/" + std::to_string(w) + "x" + std::to_string(h)];
    if (!name.empty())
        return name;
    const std::string whole = PngFile(w, h);
    name = TempName("png");
    FILE* in = std::fopen(whole.c_str(), "rb");
    FILE* out = std::fopen(name.c_str(), "wb");
    std::vector<char> block(1 << 20);
    size_t n = 0;
    bool ok = in && out;
    while (ok && (n = std::fread(block.data(), 1, block.size(), in)) > 0)
        ok = std::fwrite(block.data(), 1, n, out) == n;
    ok = ok && std::fwrite("\0\0\0\0\0\0\0\n", 1, 8, out) == 8;
    if (in)
        std::fclose(in);
    if (!out || std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "writing the PNG with trailing bytes failed\n");
        std::exit(1);
    }
    return name;
}

void PngTrailingPlain(benchmark::State& State, int w, int h) { PngReadPlain(State, PngTrailingFile(w, h)); }

void PngTrailingOurs(benchmark::State& State, int w, int h) { LoadOurs(State, PngTrailingFile(w, h)); }

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(2400, 240), KXBenchSize(1800, 180)}});
    Giflzw::InstallGIFLZWHooks();  // before the registry, as the library's start does
    Kestrixio::KXFormatsStart();
    const int rc = KXRunPairs(argc, argv, sizes,
                              {{"GifFile", "giflib DGifSlurp of the file", GifPlain, GifOurs},
                               {"PngFile", "libpng simplified read of the file", PngPlain, PngOurs},
                               {"PngTrailingFile", "libpng simplified read of the file", PngTrailingPlain,
                                PngTrailingOurs}});
    for (const auto& [key, name] : g_files)
        if (!std::getenv("KX_BENCH_KEEP")) std::remove(name.c_str());
    return rc;
}
