// The TIFF reader beside libtiff on the same files in memory: TIFFReadStream of a whole
// page (tags, decoding, predictor, conversion into the image) against libtiff's
// TIFFReadEncodedStrip over every strip, the directory read outside libtiff's loop.
// Cases: a 4000 x 3000 RGB LZW page with the horizontal predictor in strips of 64 rows,
// and a 2480 x 3508 Group 4 page (small sizes with KX_BENCH_SMALL=1). Both sides write
// the page into fresh memory each time, as a read makes a new image: ours into its image,
// libtiff each strip into its place in a block taken as an image's pixels are (zeroed,
// large pages asked for). Five repetitions of each, interleaved; after the table, ours
// relative to libtiff from the fastest of each.
#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_common.h"
#include "libtiff_mem.h"
#include "codecs/ioparams.h"
#include "codecs/tiff/tiff.h"
#include "core/mask.h"
#include "core/streams.h"
#include "codecs/lzw/tifflzw.h"

namespace {

using kxbenchtiff::Open;
using kxbenchtiff::TMem;

struct TCase {
    std::string Name;
    int W = 0, H = 0;
    TMem File;
};

uint32_t Next(uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

TCase MakeLzw(int W, int H)
{
    TCase c{"lzw_predictor_rgb", W, H, {}};
    TIFF* t = Open(c.File, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
    std::vector<uint8_t> row(size_t(W) * 3);
    uint32_t s = 11;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) {
                const double v = 128 + 60 * std::sin((x + 40 * k) / 97.0) + 50 * std::cos((y - 30 * k) / 71.0);
                row[size_t(x) * 3 + size_t(k)] = uint8_t(std::clamp(int(v) + int(Next(s) % 5) - 2, 0, 255));
            }
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
    return c;
}

TCase MakeG4(int W, int H)
{
    TCase c{"g4_page", W, H, {}};
    TIFF* t = Open(c.File, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, H);
    // A page of text: lines of word-sized black blocks with small gaps.
    std::vector<uint8_t> row(size_t(W + 7) / 8);
    uint32_t s = 5;
    std::vector<int> words;
    for (int y = 0; y < H; ++y) {
        std::fill(row.begin(), row.end(), 0);
        const int line = y / 50, inLine = y % 50;
        if (inLine == 0) {
            words.clear();
            for (int x = 150; x < W - 150;) {
                const int len = 20 + int(Next(s) % 120);
                words.push_back(x);
                words.push_back(std::min(x + len, W - 150));
                x += len + 15 + int(Next(s) % 20);
            }
        }
        if (inLine >= 10 && inLine < 32 && line % 12 != 11)
            for (size_t i = 0; i + 1 < words.size(); i += 2)
                for (int x = words[i]; x < words[i + 1]; ++x)
                    if ((x * 7 + y * 3) % 11 < 8)
                        row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
    return c;
}

std::vector<TCase>& Cases()
{
    static std::vector<TCase> cases;
    return cases;
}

void BM_Ours(benchmark::State& St, const TCase* C)
{
    std::vector<uint8_t> bytes = C->File.Bytes;
    for (auto _ : St) {
        TKXMemStream s(bytes.data(), int64_t(bytes.size()));
        TKXBitmap image;
        TIOParamsVals params;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        std::unique_ptr<TKXMask> mask;
        int pages = 0;
        Tiffilt::TIFFReadStream(&image, &s, pages, &params, progress, false, mask, false, false, false);
        if (aborting || image.GetWidth() != C->W)
            St.SkipWithError("our read failed");
        benchmark::DoNotOptimize(image.GetScanLine(C->H - 1));
    }
    St.counters["pixels/s"] = benchmark::Counter(double(C->W) * C->H, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Libtiff(benchmark::State& St, const TCase* C)
{
    TMem m = C->File;
    TIFF* t = Open(m, "r");
    const tmsize_t stripSize = TIFFStripSize(t);
    const uint32_t strips = TIFFNumberOfStrips(t);
    TKXBenchPixels page;
    for (auto _ : St) {
        page.Reset(size_t(stripSize) * strips);
        for (uint32_t i = 0; i < strips; ++i)
            if (TIFFReadEncodedStrip(t, i, page.get() + size_t(stripSize) * i, stripSize) < 0)
                St.SkipWithError("libtiff read failed");
        benchmark::DoNotOptimize(page.get());
    }
    TIFFClose(t);
    St.counters["pixels/s"] = benchmark::Counter(double(C->W) * C->H, benchmark::Counter::kIsIterationInvariantRate);
}

class TRatioReporter : public TKXFastestReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const TCase& c : Cases()) {
            const double ours = FBest["ours/" + c.Name], theirs = FBest["libtiff/" + c.Name];
            if (ours > 0 && theirs > 0)
                std::printf("%-20s ours at %.2fx libtiff's pixel rate (%d x %d, %zu bytes)\n", c.Name.c_str(),
                            theirs / ours, c.W, c.H, c.File.Bytes.size());
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Tiflzw::InstallTIFFLZWHooks();
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // images in memory, as libtiff's buffer is
    TIFFSetWarningHandler(nullptr);
    Cases().push_back(MakeLzw(KXBenchSize(4000, 200), KXBenchSize(3000, 150)));
    Cases().push_back(MakeG4(KXBenchSize(2480, 248), KXBenchSize(3508, 350)));
    const int reps = KXBenchSmall() ? 1 : 5;
    for (const TCase& c : Cases()) {
        benchmark::RegisterBenchmark(("ours/" + c.Name).c_str(), BM_Ours, &c)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(reps);
        benchmark::RegisterBenchmark(("libtiff/" + c.Name).c_str(), BM_Libtiff, &c)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(reps);
    }
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
