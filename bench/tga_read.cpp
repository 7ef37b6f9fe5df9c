// The TGA reader on a run-length 24-bit file in memory (4000 x 3000, a photo-like
// picture with runs; small with KX_BENCH_SMALL=1) against a plain transcription of the
// same decoding: header, packets into bottom-up rows of the image. After the table: ours
// relative to the plain decoder.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_common.h"
#include "codecs/ioparams.h"
#include "codecs/tga/tga.h"
#include "core/mask.h"
#include "platform/stream.h"

namespace {

struct TFixture {
    TMemoryStream File;
};

TFixture& Get(int w, int h)
{
    static std::map<std::pair<int, int>, std::unique_ptr<TFixture>> all;
    std::unique_ptr<TFixture>& f = all[{w, h}];
    if (!f) {
        f = std::make_unique<TFixture>();
        TKXBitmap image;
        image.Allocate(w, h, kx24RGB);
        for (int y = 0; y < h; ++y) {
            TRGB* r = reinterpret_cast<TRGB*>(image.GetScanLine(y));
            for (int x = 0; x < w; ++x) {
                // Flat bands (runs) beside smooth gradients (raw packets).
                const bool flat = (x / 64 + y / 64) % 3 == 0;
                const int v = flat ? 90 : int(128 + 60 * std::sin(x / 37.0) + 50 * std::cos(y / 23.0));
                r[x] = TRGB{uint8_t(v), uint8_t(flat ? 40 : v / 2), uint8_t(255 - v)};
            }
        }
        TIOParamsVals p;
        p.TGA_COMPRESSED = true;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        Kxtgafil::WriteTGAStream(&f->File, &image, p, progress, nullptr);
    }
    return *f;
}

void ReadOurs(benchmark::State& State, int w, int h)
{
    TFixture& f = Get(w, h);
    TKXBitmap image;
    TIOParamsVals p;
    for (auto _ : State) {
        f.File.SetPosition(0);
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        std::unique_ptr<TKXMask> mask;
        Kxtgafil::ReadTGAStream(&f.File, &image, p, progress, false, mask, false);
        if (aborting)
            State.SkipWithError("the TGA did not read");
        benchmark::DoNotOptimize(image.GetScanLine(0));
    }
}

// The same decoding written plainly over the bytes in memory.
void ReadPlain(benchmark::State& State, int w, int h)
{
    TFixture& f = Get(w, h);
    const uint8_t* data = static_cast<const uint8_t*>(f.File.Memory());
    const int64_t size = f.File.GetSize();
    TKXBitmap image;
    for (auto _ : State) {
        const int width = data[12] | data[13] << 8, height = data[14] | data[15] << 8;
        image.Allocate(width, height, kx24RGB);
        int64_t at = 18 + data[0];
        int left = 0;
        bool repeat = false;
        const uint8_t* value = nullptr;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = image.GetScanLine(height - 1 - y);
            for (int x = 0; x < width; ++x) {
                if (left == 0) {
                    if (at >= size)
                        break;
                    const uint8_t hd = data[at++];
                    left = (hd & 127) + 1;
                    repeat = hd & 128;
                    value = data + at;
                    if (repeat)
                        at += 3;
                }
                if (!repeat) {
                    value = data + at;
                    at += 3;
                }
                std::memcpy(row + 3 * x, value, 3);
                --left;
            }
        }
        benchmark::DoNotOptimize(image.GetScanLine(0));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(4000, 400), KXBenchSize(3000, 300)}});
    return KXRunPairs(argc, argv, sizes, {{"RleRead", "a plain transcription", ReadPlain, ReadOurs}});
}
