// The PNG and BMP codecs beside plain counterparts on the same data in memory: PNG
// decoding and encoding against plain libpng with the same transforms (B, G, R rows),
// filter (sub) and level (6), and 24-bit BMP reading against a plain transcription of the
// file into one buffer. Ratios are printed after the table. Every side writes into new
// memory each time: the decoders into an image (ours) or a block taken as an image's
// pixels are (plain), the encoders into a new memory stream (ours) or vector (plain). Size 4000 x 3000, or the one
// given by --size=WxH or KX_BENCH_SIZE=WxH.
#include <benchmark/benchmark.h>

#include <png.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bench_common.h"
#include "codecs/bmp/bmp.h"
#include "codecs/png/png.h"
#include "core/mask.h"
#include "platform/stream.h"

namespace {

std::unique_ptr<TKXBitmap> Picture(int w, int h)
{
    auto b = KXBenchNoise(w, h, 3);
    for (int y = 0; y < h; ++y) {
        uint8_t* r = b->GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            r[x * 3] = static_cast<uint8_t>((x * 255 / w + (r[x * 3] & 7)) & 255);
            r[x * 3 + 1] = static_cast<uint8_t>((y * 255 / h + (r[x * 3 + 1] & 7)) & 255);
            r[x * 3 + 2] = static_cast<uint8_t>(((x + y) * 255 / (w + h)) & 255);
        }
    }
    return b;
}

struct TMemWrite {
    std::vector<uint8_t> Data;
};

void PlainWriteFn(png_structp png, png_bytep data, size_t length)
{
    auto* m = static_cast<TMemWrite*>(png_get_io_ptr(png));
    m->Data.insert(m->Data.end(), data, data + length);
}

void PlainFlush(png_structp) {}

std::vector<uint8_t> PlainPngEncode(TKXBitmap* B)
{
    TMemWrite m;
    m.Data.reserve(static_cast<size_t>(B->GetWidth()) * B->GetHeight());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &m, PlainWriteFn, PlainFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(B->GetWidth()), static_cast<png_uint_32>(B->GetHeight()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < B->GetHeight(); ++y)
        png_write_row(png, B->GetScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return m.Data;
}

struct TMemRead {
    const uint8_t* Data;
    size_t Size, Pos;
};

void PlainReadFn(png_structp png, png_bytep data, size_t length)
{
    auto* m = static_cast<TMemRead*>(png_get_io_ptr(png));
    const size_t n = std::min(length, m->Size - m->Pos);
    std::memcpy(data, m->Data + m->Pos, n);
    m->Pos += n;
}

void PlainPngDecode(const std::vector<uint8_t>& Data, TKXBenchPixels& Pixels)
{
    TMemRead m{Data.data(), Data.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &m, PlainReadFn);
    png_read_info(png, info);
    png_set_bgr(png);
    png_read_update_info(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    Pixels.Reset(stride * h);
    for (png_uint_32 y = 0; y < h; ++y)
        png_read_row(png, Pixels.get() + stride * y, nullptr);
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
}

// The 24-bit file read plainly: headers checked, rows copied bottom-up into one buffer.
void PlainBmpDecode(const std::vector<uint8_t>& Data, TKXBenchPixels& Pixels)
{
    auto u32 = [&](size_t i) {
        return uint32_t(Data[i]) | Data[i + 1] << 8 | Data[i + 2] << 16 | uint32_t(Data[i + 3]) << 24;
    };
    const uint32_t offset = u32(10);
    const int w = static_cast<int>(u32(18));
    const int h = static_cast<int>(u32(22));
    const size_t stride = (static_cast<size_t>(w) * 24 + 31) / 32 * 4;
    Pixels.Reset(static_cast<size_t>(w) * 3 * h);
    for (int r = 0; r < h; ++r)
        std::memcpy(Pixels.get() + static_cast<size_t>(h - 1 - r) * w * 3, Data.data() + offset + stride * r,
                    static_cast<size_t>(w) * 3);
}

struct Fixture {
    std::unique_ptr<TKXBitmap> Image;
    std::vector<uint8_t> Png, Bmp;
};

Fixture& Get(int w, int h)
{
    static std::map<std::pair<int, int>, Fixture> all;
    Fixture& f = all[{w, h}];
    if (!f.Image) {
        f.Image = Picture(w, h);
        f.Png = PlainPngEncode(f.Image.get());
        TMemoryStream s;
        Bmpfilt::TBMPParams p;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        Bmpfilt::BMPWriteStream(&s, f.Image.get(), p, pr);
        const uint8_t* d = static_cast<const uint8_t*>(s.Memory());
        f.Bmp.assign(d, d + s.GetSize());
    }
    return f;
}

void PngDecodeOurs(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    TMemoryStream s;
    s.Write(f.Png.data(), static_cast<int64_t>(f.Png.size()));
    for (auto _ : State) {
        s.SetPosition(0);
        TKXBitmap b;
        Pngfilt::TPNGParams p;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        Pngfilt::ReadPNGStream(&s, &b, p, pr, false);
        benchmark::DoNotOptimize(b.GetScanLine(0));
    }
}

void PngDecodePlain(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    TKXBenchPixels pixels;
    for (auto _ : State) {
        PlainPngDecode(f.Png, pixels);
        benchmark::DoNotOptimize(pixels.get());
    }
}

void PngEncodeOurs(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    for (auto _ : State) {
        TMemoryStream s;
        Pngfilt::TPNGParams p;
        p.Filter = 1;
        p.Compression = 6;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        Pngfiltw::WritePNGStream(&s, f.Image.get(), p, pr, nullptr);
        benchmark::DoNotOptimize(s.Memory());
    }
}

void PngEncodePlain(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    for (auto _ : State) {
        auto v = PlainPngEncode(f.Image.get());
        benchmark::DoNotOptimize(v.data());
    }
}

void BmpReadOurs(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    TMemoryStream s;
    s.Write(f.Bmp.data(), static_cast<int64_t>(f.Bmp.size()));
    for (auto _ : State) {
        s.SetPosition(0);
        TKXBitmap b;
        Bmpfilt::TBMPParams p;
        std::unique_ptr<TKXMask> mask;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        Bmpfilt::BMPReadStream(&s, &b, 0, p, pr, false, false, mask, false);
        benchmark::DoNotOptimize(b.GetScanLine(0));
    }
}

void BmpReadPlain(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    TKXBenchPixels pixels;
    for (auto _ : State) {
        PlainBmpDecode(f.Bmp, pixels);
        benchmark::DoNotOptimize(pixels.get());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Decoded pictures stay in memory, as the plain decoders' do, whatever memory is free.
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;
    const auto sizes = KXBenchSizes(argc, argv, {{4000, 3000}});
    return KXRunPairs(argc, argv, sizes,
                      {{"PngDecode", "plain libpng", PngDecodePlain, PngDecodeOurs},
                       {"PngEncode", "plain libpng", PngEncodePlain, PngEncodeOurs},
                       {"Bmp24Read", "plain transcription", BmpReadPlain, BmpReadOurs}});
}
