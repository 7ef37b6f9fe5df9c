// The TIFF file editor: a multi-page LZW file read and written in memory, against libtiff
// copying the same pages raw (baseline tags, raw strips) over a memory client stream; and
// the annotation buffer of many marks read and written. Both write into new memory each
// run (a new memory stream, a new vector). After the table, ours over libtiff.
#include <tiffio.h>

#include "bench_common.h"
#include "codecs/imagingannot.h"
#include "codecs/tiff/tiffhandler.h"
#include "core/streams.h"
#include "libtiff_mem.h"
#include "platform/stream.h"

namespace {

using kxbenchtiff::TMem;

// Pages of W x H RGB, LZW, 16 rows a strip, written by libtiff.
TMem MakeFile(int Pages, int W, int H)
{
    TMem m;
    TIFF* t = kxbenchtiff::Open(m, "w");
    std::vector<uint8_t> row(size_t(W) * 3);
    for (int p = 0; p < Pages; ++p) {
        kxbenchtiff::SetRgbPage(t, W, H, COMPRESSION_LZW, 16);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                row[size_t(3 * x)] = uint8_t(x + p);
                row[size_t(3 * x + 1)] = uint8_t(y);
                row[size_t(3 * x + 2)] = uint8_t((x * y) >> 4);
            }
            TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return m;
}

int Pages() { return KXBenchSize(200, 8); }

void BM_HandlerReadWrite(benchmark::State& State)
{
    TMem src = MakeFile(Pages(), 640, 480);
    for (auto _ : State) {
        TKXMemStream in(src.Bytes.data(), int64_t(src.Bytes.size()));
        TKXTIFFHandler h;
        h.ReadStream(&in);
        TMemoryStream out;
        h.WriteStream(&out);
        benchmark::DoNotOptimize(out.GetSize());
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(src.Bytes.size()));
}

void BM_LibtiffRawCopy(benchmark::State& State)
{
    TMem src = MakeFile(Pages(), 640, 480);
    for (auto _ : State) {
        TIFF* in = kxbenchtiff::Open(src, "r");
        TMem dst;
        TIFF* out = kxbenchtiff::Open(dst, "w");
        std::vector<uint8_t> buf;
        do {
            uint32_t w = 0, h = 0, rps = 0;
            uint16_t bps = 0, spp = 0, photo = 0, comp = 0, planar = 0;
            TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
            TIFFGetField(in, TIFFTAG_BITSPERSAMPLE, &bps);
            TIFFGetField(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
            TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photo);
            TIFFGetField(in, TIFFTAG_COMPRESSION, &comp);
            TIFFGetField(in, TIFFTAG_PLANARCONFIG, &planar);
            TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &rps);
            TIFFSetField(out, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bps);
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, spp);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photo);
            TIFFSetField(out, TIFFTAG_COMPRESSION, comp);
            TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar);
            TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rps);
            const tstrip_t n = TIFFNumberOfStrips(in);
            uint64_t* counts = nullptr;
            TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts);
            for (tstrip_t s = 0; s < n; ++s) {
                buf.resize(size_t(counts[s]));
                const tmsize_t got = TIFFReadRawStrip(in, s, buf.data(), tmsize_t(buf.size()));
                TIFFWriteRawStrip(out, s, buf.data(), got);
            }
            TIFFWriteDirectory(out);
        } while (TIFFReadDirectory(in));
        TIFFClose(in);
        TIFFClose(out);
        benchmark::DoNotOptimize(dst.Bytes.size());
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(src.Bytes.size()));
}

void BM_AnnotationBuffer(benchmark::State& State)
{
    TKXImagingAnnot marks;
    const int n = KXBenchSize(10000, 500);
    for (int i = 0; i < n; ++i) {
        auto m = std::make_unique<TKXImagingObject>();
        m->attrib.uType = i % 3 == 0 ? 4 : i % 3 == 1 ? 5 : 7;
        m->attrib.lrBounds[2] = i % 500;
        m->attrib.lrBounds[3] = i % 300;
        if (m->attrib.uType == 4)
            m->points = {{0, 0}, {5, 5}, {10, 3}, {20, 8}};
        if (m->attrib.uType == 7)
            m->text = "A note\r\nof two lines";
        marks.AddObject(std::move(m));
    }
    const std::vector<uint8_t> b = marks.SaveToStandardBuffer();
    for (auto _ : State) {
        TKXImagingAnnot a;
        a.LoadFromStandardBuffer(b.data(), int64_t(b.size()));
        benchmark::DoNotOptimize(a.SaveToStandardBuffer().size());
    }
    State.counters["marks"] = n;
}

}  // namespace

int main(int argc, char** argv)
{
    // At full size the copies run three times each, interleaved; after the table, the
    // fastest of ours over the fastest of libtiff's, in processor time.
    const int repetitions = KXBenchSmall() ? 1 : 3;
    benchmark::RegisterBenchmark("BM_HandlerReadWrite", BM_HandlerReadWrite)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("BM_LibtiffRawCopy", BM_LibtiffRawCopy)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("BM_AnnotationBuffer", BM_AnnotationBuffer)->Unit(benchmark::kMillisecond);
    class TRatio : public TKXFastestReporter {
    public:
        TRatio() : TKXFastestReporter(true) {}
        void Finalize() override
        {
            ConsoleReporter::Finalize();
            const auto ours = FBest.find("BM_HandlerReadWrite"), lib = FBest.find("BM_LibtiffRawCopy");
            if (ours != FBest.end() && lib != FBest.end() && lib->second > 0)
                std::printf("ReadStream + WriteStream of the pages: %.3fx libtiff's raw strip copy (limit 1.2)\n",
                            ours->second / lib->second);
        }
    };
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    TRatio reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
