// Video frames of 1920 x 1080 (small with KX_BENCH_SMALL=1) in I420 and YUY2 through the
// DIB decoder, against a plain transcription of the copiers (every pixel through YUV2RGB in
// extended precision). The table shows frames per second ("fps"); after it, ours relative to
// the plain copiers. Both outputs are checked equal first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bench_common.h"
#include "platform/dib.h"
#include "proc/dibimport.h"

namespace {

// A packed DIB (header then samples) of a moving gradient in the layout.
std::vector<uint8_t>& Frame(const char (&FourCC)[5], int w, int h)
{
    static std::map<std::pair<uint32_t, std::pair<int, int>>, std::vector<uint8_t>> all;
    const uint32_t code = KXDibFourCC(FourCC);
    std::vector<uint8_t>& d = all[{code, {w, h}}];
    if (d.empty()) {
        TKXDibInfoHeader hd;
        hd.biWidth = w;
        hd.biHeight = h;
        hd.biBitCount = 16;
        hd.biCompression = code;
        d.resize(40 + size_t(KXDibYUVBytes(KXDibYUVLayout(code), w, h)));
        std::memcpy(d.data(), &hd, 40);
        for (size_t i = 40; i < d.size(); ++i)
            d[i] = uint8_t((i * 7 + (i / 1920) * 3) & 0xFF);
    }
    return d;
}

// The plain yardstick: pointer steps and the floating-point YUV2RGB for every pixel.
void PlainI420(const uint8_t* s, int w, int h, TKXBitmap& out)
{
    const uint8_t* u0 = s + w * h;
    const uint8_t* v0 = u0 + (w / 2) * (h / 2);
    for (int y = 0; y < h; ++y) {
        TRGB* row = reinterpret_cast<TRGB*>(out.GetScanLine(y));
        const uint8_t* ys = s + size_t(w) * y;
        const uint8_t* us = u0 + (w / 2) * (y / 2);
        const uint8_t* vs = v0 + (w / 2) * (y / 2);
        for (int x = 0; x < w; ++x)
            Kestrixproc::YUV2RGB(ys[x], us[x / 2], vs[x / 2], row[x]);
    }
}

void PlainYUY2(const uint8_t* s, int w, int h, TKXBitmap& out)
{
    for (int y = 0; y < h; ++y) {
        TRGB* row = reinterpret_cast<TRGB*>(out.GetScanLine(y));
        for (int x = 0; x < w; x += 2, s += 4) {
            Kestrixproc::YUV2RGB(s[0], s[1], s[3], row[x]);
            Kestrixproc::YUV2RGB(s[2], s[1], s[3], row[x + 1]);
        }
    }
}

template <const char (&Code)[5]>
void Ours(benchmark::State& State, int w, int h)
{
    std::vector<uint8_t>& d = Frame(Code, w, h);
    TKXBitmap out;
    for (auto _ : State) {
        if (Kestrixproc::_CopyDIB2BitmapEx(d.data(), int64_t(d.size()), &out) == 0)
            State.SkipWithError("refused");
        benchmark::DoNotOptimize(out.GetScanLine(0));
    }
    State.counters["fps"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
}

template <const char (&Code)[5]>
void Plain(benchmark::State& State, int w, int h)
{
    std::vector<uint8_t>& d = Frame(Code, w, h);
    TKXBitmap out(w, h, kx24RGB);
    const bool i420 = std::strcmp(Code, "I420") == 0;
    for (auto _ : State) {
        if (i420)
            PlainI420(d.data() + 40, w, h, out);
        else
            PlainYUY2(d.data() + 40, w, h, out);
        benchmark::DoNotOptimize(out.GetScanLine(0));
    }
    State.counters["fps"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
}

constexpr char kI420[5] = "I420";
constexpr char kYUY2[5] = "YUY2";

// Ours and the transcription give the same pixels (positive heights run top-down).
bool Same(const char (&Code)[5], int w, int h)
{
    std::vector<uint8_t>& d = Frame(Code, w, h);
    TKXBitmap a, b(w, h, kx24RGB);
    Kestrixproc::_CopyDIB2BitmapEx(d.data(), int64_t(d.size()), &a);
    if (std::strcmp(Code, "I420") == 0)
        PlainI420(d.data() + 40, w, h, b);
    else
        PlainYUY2(d.data() + 40, w, h, b);
    for (int y = 0; y < h; ++y)
        if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), size_t(w) * 3) != 0)
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(1920, 320), KXBenchSize(1080, 180)}});
    for (const auto& [w, h] : sizes)
        if (!Same(kI420, w, h) || !Same(kYUY2, w, h)) {
            std::fprintf(stderr, "the decoder and the plain copiers disagree at %dx%d\n", w, h);
            return 1;
        }
    return KXRunPairs(argc, argv, sizes,
                      {{"I420", "the plain copier", Plain<kI420>, Ours<kI420>},
                       {"YUY2", "the plain copier", Plain<kYUY2>, Ours<kYUY2>}});
}
