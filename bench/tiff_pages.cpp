// A TIFF of many small pages into a thumbnail view: the multi-image component's load of
// every page (the IFD chain walked once, each page then read on its own) against libtiff's
// own page walk over the same file in memory, TIFFReadDirectory page after page with each
// page's strip read into new memory as an image's is. 20,000 pages of 16 x 16 grey (300
// with KX_BENCH_SMALL=1), written by libtiff. Five repetitions of each, interleaved; after
// the table, ours relative to libtiff from the fastest of each.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "libtiff_mem.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "core/sysutils.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "view/kestrixmview.h"

namespace {

using kxbenchtiff::Open;
using kxbenchtiff::TMem;

constexpr int kSide = 16;

TMem& File()
{
    static TMem file;
    return file;
}

int& Pages()
{
    static int pages = 0;
    return pages;
}

void MakeFile(int Count)
{
    TIFF* t = Open(File(), "w");
    std::vector<uint8_t> px(kSide * kSide);
    for (int i = 0; i < Count; ++i) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kSide);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, i, Count);
        for (size_t k = 0; k < px.size(); ++k)
            px[k] = uint8_t(i + k);
        TIFFWriteEncodedStrip(t, 0, px.data(), tmsize_t(px.size()));
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    Pages() = Count;
}

void BM_Ours(benchmark::State& St)
{
    TKestrixMView view;
    for (auto _ : St) {
        St.PauseTiming();
        view.Clear();
        TKXMemStream s(File().Bytes.data(), int64_t(File().Bytes.size()));
        St.ResumeTiming();
        view.GetKestrixMIO()->LoadFromStreamTIFF(&s);
        if (view.GetKestrixMIO()->Aborting || view.GetImageCount() != Pages())
            St.SkipWithError("our load failed");
    }
    St.counters["pages/s"] = benchmark::Counter(Pages(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Libtiff(benchmark::State& St)
{
    TMem m = File();
    TKXBenchPixels page;
    for (auto _ : St) {
        TIFF* t = Open(m, "r");
        int pages = 0;
        do {
            const tmsize_t size = TIFFStripSize(t);
            page.Reset(size_t(size));
            if (TIFFReadEncodedStrip(t, 0, page.get(), size) < 0)
                St.SkipWithError("libtiff read failed");
            benchmark::DoNotOptimize(page.get());
            ++pages;
        } while (TIFFReadDirectory(t));
        TIFFClose(t);
        if (pages != Pages())
            St.SkipWithError("libtiff walked another chain");
    }
    St.counters["pages/s"] = benchmark::Counter(Pages(), benchmark::Counter::kIsIterationInvariantRate);
}

class TRatioReporter : public TKXFastestReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double ours = FBest["ours"], theirs = FBest["libtiff"];
        if (ours > 0 && theirs > 0)
            std::printf("%d pages (%zu bytes): ours in %.2fx libtiff's page walk\n", Pages(), File().Bytes.size(),
                        ours / theirs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // pages in memory, as libtiff's are
    TIFFSetWarningHandler(nullptr);
    MakeFile(KXBenchSmall() ? 300 : 20000);
    const int reps = KXBenchSmall() ? 1 : 5;
    benchmark::RegisterBenchmark("ours", BM_Ours)->Unit(benchmark::kMillisecond)->Repetitions(reps);
    benchmark::RegisterBenchmark("libtiff", BM_Libtiff)->Unit(benchmark::kMillisecond)->Repetitions(reps);
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
