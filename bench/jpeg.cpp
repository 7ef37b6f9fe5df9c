// The JPEG codec beside plain libjpeg-turbo on the same data: decoding a 4:2:0 JPEG held in
// memory into an image against a decode into one buffer (both B, G, R, integer DCT), and
// encoding likewise, with the ratios printed after the table. The decoders write into fresh
// memory each time (an image's block for ours, a block taken as an image's for the plain
// one, as a load makes a new image); the encoders into memory already touched (see below). Size 4000 x 3000, or the one
// given by --size=WxH or KX_BENCH_SIZE=WxH. At full size each benchmark runs five times,
// the repetitions of all four interleaved, and the ratios compare the fastest runs, so that
// other work on the machine sways them less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "bench_common.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/ioparams.h"
#include "platform/stream.h"

namespace {

// A picture with gradients and mild noise, compressing like a photograph.
std::unique_ptr<TKXBitmap> Picture(int w, int h)
{
    auto b = KXBenchNoise(w, h, 3);
    for (int y = 0; y < h; ++y) {
        uint8_t* r = b->GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            r[x * 3] = static_cast<uint8_t>((x * 255 / w + (r[x * 3] & 15)) & 255);
            r[x * 3 + 1] = static_cast<uint8_t>((y * 255 / h + (r[x * 3 + 1] & 15)) & 255);
            r[x * 3 + 2] = static_cast<uint8_t>(((x + y) * 255 / (w + h) + (r[x * 3 + 2] & 15)) & 255);
        }
    }
    return b;
}

// The JPEG of B through libjpeg's memory destination into Out (Capacity bytes, or a block
// of libjpeg's own when Out is null or too small: then Out is replaced, and the caller frees
// the new block); returns the size written.
unsigned long PlainEncodeInto(TKXBitmap* B, unsigned char*& Out, unsigned long Capacity = 0)
{
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned long size = Out ? Capacity : 0;
    jpeg_mem_dest(&c, &Out, &size);
    c.image_width = static_cast<JDIMENSION>(B->GetWidth());
    c.image_height = static_cast<JDIMENSION>(B->GetHeight());
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < B->GetHeight(); ++y) {
        JSAMPROW row = B->GetScanLine(y);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return size;
}

std::vector<uint8_t> PlainEncode(TKXBitmap* B)
{
    unsigned char* out = nullptr;
    const unsigned long size = PlainEncodeInto(B, out);
    std::vector<uint8_t> v(out, out + size);
    free(out);
    return v;
}

// A fresh buffer each time, as a load makes a fresh image.
void PlainDecode(const std::vector<uint8_t>& Data, TKXBenchPixels& Pixels)
{
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, Data.data(), static_cast<unsigned long>(Data.size()));
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_BGR;
    c.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&c);
    const size_t stride = static_cast<size_t>(c.output_width) * 3;
    Pixels.Reset(stride * c.output_height);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = Pixels.get() + stride * c.output_scanline;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

struct Fixture {
    std::unique_ptr<TKXBitmap> Image;
    std::vector<uint8_t> Jpeg;
};

Fixture& Get(int w, int h)
{
    static std::map<std::pair<int, int>, Fixture> all;
    Fixture& f = all[{w, h}];
    if (!f.Image) {
        f.Image = Picture(w, h);
        f.Jpeg = PlainEncode(f.Image.get());
    }
    return f;
}

void DecodeOurs(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    TMemoryStream s;
    s.Write(f.Jpeg.data(), static_cast<int64_t>(f.Jpeg.size()));
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;
    TKXBitmap b;
    for (auto _ : State) {
        s.SetPosition(0);
        TIOParamsVals p;
        p.JPEG_SCALE = ioJPEG_FULLSIZE;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        Jpegfilt::ReadJPegStream(&s, nullptr, &b, p, pr, false, false, true, false, true);
        benchmark::DoNotOptimize(b.GetScanLine(0));
    }
    Kxcoreutils::KXDefMinFileSize = old;
}

void DecodePlain(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    TKXBenchPixels pixels;
    for (auto _ : State) {
        PlainDecode(f.Jpeg, pixels);
        benchmark::DoNotOptimize(pixels.get());
    }
}

// Both encoders write into memory already touched: ours into a stream kept from the last
// run (its block stays allocated), the plain one into a block of the same size kept
// likewise, so that neither pays for fresh pages.
void EncodeOurs(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    TMemoryStream s;
    for (auto _ : State) {
        s.SetSize(0);
        TIOParamsVals p;
        p.JPEG_QUALITY = 85;
        p.JPEG_COLORSPACE = ioJPEG_YCbCr;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        Jpegfilt::WriteJPegStream(&s, f.Image.get(), p, pr);
        benchmark::DoNotOptimize(s.Memory());
    }
}

void EncodePlain(benchmark::State& State, int w, int h)
{
    Fixture& f = Get(w, h);
    // Room for the JPEG with a margin, touched once before timing.
    const unsigned long capacity = static_cast<unsigned long>(f.Jpeg.size() * 2 + 65536);
    std::vector<unsigned char> block(capacity, 1);
    for (auto _ : State) {
        unsigned char* out = block.data();
        PlainEncodeInto(f.Image.get(), out, capacity);
        benchmark::DoNotOptimize(out);
        if (out != block.data()) {
            free(out);
            State.SkipWithError("the plain encoder outgrew its block");
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Decoded pictures stay in memory, as the plain decoders' do, whatever memory is free.
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;
    const auto sizes = KXBenchSizes(argc, argv, {{4000, 3000}});
    return KXRunPairs(argc, argv, sizes,
                      {{"Decode", "plain libjpeg", DecodePlain, DecodeOurs},
                       {"Encode", "plain libjpeg", EncodePlain, EncodeOurs}});
}
