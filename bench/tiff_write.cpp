// The TIFF writer: TIFFWriteStream of a 4000 x 3000 RGB page into memory (uncompressed,
// LZW with the horizontal predictor, PackBits) against libtiff writing the same rows with
// the same compression and rows per strip; a multi-image save of 202 frames of 640 x 480
// against 202 one-page writes of the same frames, into files; deleting page 0 of a 200-page file
// against copying its bytes. Small sizes with KX_BENCH_SMALL=1. In memory both sides
// write into new memory each run (a new memory stream, a new vector). After the table:
// the ratios and the sizes written.
#include <QApplication>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "codecs/ioparams.h"
#include "codecs/lzw/tifflzw.h"
#include "codecs/tiff/tiff.h"
#include "core/streams.h"
#include "io/kestrixmio.h"
#include "libtiff_mem.h"
#include "platform/stream.h"
#include "view/kestrixmview.h"

namespace {

using kxbenchtiff::Open;
using kxbenchtiff::TMem;

struct TSetup {
    int W = 4000, H = 3000;
    std::unique_ptr<TKXBitmap> Page;  // BGR in memory
    std::vector<uint8_t> Rgb;         // the same rows in file order, for libtiff
    int FrameW = 640, FrameH = 480, Frames = 202;
    std::unique_ptr<TKestrixMView> View;
    std::vector<uint8_t> Pages200;  // 200 pages of 160 x 120
    std::map<std::string, int64_t> Sizes;
    std::map<std::string, int> RowsPerStrip;
};

TSetup& Setup()
{
    static TSetup s;
    return s;
}

struct TCompression {
    const char* Name;
    TIOTIFFCompression Ours;
    int Libtiff;
};
const TCompression kCompressions[] = {{"none", ioTIFF_UNCOMPRESSED, COMPRESSION_NONE},
                                      {"lzw_predictor", ioTIFF_LZW, COMPRESSION_LZW},
                                      {"packbits", ioTIFF_PACKBITS, COMPRESSION_PACKBITS}};

int64_t WriteOurs(TStream* S, TKXBitmap* B, TIOTIFFCompression C, bool Append = false, int Index = 0)
{
    TIOParamsVals p;
    p.TIFF_COMPRESSION = C;
    p.SetImageIndex(Index);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Tiffilt::TIFFWriteStream(S, Append, B, p, progress);
    return aborting ? -1 : S->GetSize();
}

void BM_Ours(benchmark::State& St, const TCompression* C)
{
    TSetup& s = Setup();
    for (auto _ : St) {
        TMemoryStream m;
        if (WriteOurs(&m, s.Page.get(), C->Ours) < 0)
            St.SkipWithError("our write failed");
        s.Sizes[std::string("ours/") + C->Name] = m.GetSize();
    }
    St.counters["pixels/s"] = benchmark::Counter(double(s.W) * s.H, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Libtiff(benchmark::State& St, const TCompression* C)
{
    TSetup& s = Setup();
    const int rows = s.RowsPerStrip[C->Name];
    const size_t rowLen = size_t(s.W) * 3;
    for (auto _ : St) {
        TMem m;
        TIFF* t = Open(m, "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.W);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.H);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, C->Libtiff);
        if (C->Libtiff == COMPRESSION_LZW)
            TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
        for (int y = 0, strip = 0; y < s.H; y += rows, ++strip) {
            const int n = std::min(rows, s.H - y);
            if (TIFFWriteEncodedStrip(t, uint32_t(strip), s.Rgb.data() + size_t(y) * rowLen, tmsize_t(n * rowLen)) < 0)
                St.SkipWithError("libtiff write failed");
        }
        TIFFClose(t);
        s.Sizes[std::string("libtiff/") + C->Name] = int64_t(m.Bytes.size());
    }
    St.counters["pixels/s"] = benchmark::Counter(double(s.W) * s.H, benchmark::Counter::kIsIterationInvariantRate);
}

// Every frame of the view as one multipage file, as "Save animation" writes it, against
// the same frames copied out of the view and written as files of their own.
std::string BenchDir()
{
    static std::string dir = [] {
        char t[] = "/tmp/kx_tiff_write_XXXXXX";
        const char* d = mkdtemp(t);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

void BM_MultiImageFile(benchmark::State& St)
{
    TSetup& s = Setup();
    const std::string f = BenchDir() + "/all.tif";
    for (auto _ : St) {
        s.View->GetKestrixMIO()->SaveToFileTIFF(f);
        if (s.View->GetKestrixMIO()->Aborting)
            St.SkipWithError("multi-image save failed");
    }
    std::remove(f.c_str());
}

void BM_SinglePagesFile(benchmark::State& St)
{
    TSetup& s = Setup();
    for (auto _ : St)
        for (int i = 0; i < s.Frames; ++i) {
            TKXBitmap frame;
            s.View->CopyToKXBitmap(i, &frame);
            TFileStream file(BenchDir() + "/p" + std::to_string(i) + ".tif", fmCreate);
            if (WriteOurs(&file, &frame, ioTIFF_UNCOMPRESSED) < 0)
                St.SkipWithError("page write failed");
        }
    for (int i = 0; i < s.Frames; ++i)
        std::remove((BenchDir() + "/p" + std::to_string(i) + ".tif").c_str());
}

void BM_DeletePage0(benchmark::State& St)
{
    TSetup& s = Setup();
    for (auto _ : St) {
        St.PauseTiming();
        TMemoryStream m;
        m.WriteBuffer(s.Pages200.data(), int64_t(s.Pages200.size()));
        m.SetPosition(0);
        St.ResumeTiming();
        if (Tiffilt::_DeleteTIFFImStream(&m, 0) != 199)
            St.SkipWithError("delete failed");
    }
}

void BM_CopyBytes(benchmark::State& St)
{
    TSetup& s = Setup();
    for (auto _ : St) {
        St.PauseTiming();
        TMemoryStream m;
        m.WriteBuffer(s.Pages200.data(), int64_t(s.Pages200.size()));
        St.ResumeTiming();
        TMemoryStream copy;
        copy.WriteBuffer(m.Memory(), m.GetSize());
        benchmark::DoNotOptimize(copy.Memory());
    }
}

void Prepare()
{
    TSetup& s = Setup();
    s.W = KXBenchSize(4000, 400);
    s.H = KXBenchSize(3000, 300);
    s.FrameW = KXBenchSize(640, 64);
    s.FrameH = KXBenchSize(480, 48);
    s.Rgb = KXBenchPhotoLike(s.W, s.H, 3);
    s.Page = std::make_unique<TKXBitmap>(s.W, s.H, kx24RGB);
    for (int y = 0; y < s.H; ++y) {
        uint8_t* row = s.Page->GetScanLine(y);
        const uint8_t* rgb = s.Rgb.data() + size_t(y) * s.W * 3;
        for (int x = 0; x < s.W; ++x) {
            row[3 * x] = rgb[3 * x + 2];
            row[3 * x + 1] = rgb[3 * x + 1];
            row[3 * x + 2] = rgb[3 * x];
        }
    }
    // libtiff gets the rows per strip our writer chose.
    for (const TCompression& c : kCompressions) {
        TMemoryStream m;
        WriteOurs(&m, s.Page.get(), c.Ours);
        TMem mem;
        mem.Bytes.assign(static_cast<const uint8_t*>(m.Memory()), static_cast<const uint8_t*>(m.Memory()) + m.GetSize());
        TIFF* t = Open(mem, "r");
        uint32_t rows = 0;
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
        TIFFClose(t);
        s.RowsPerStrip[c.Name] = int(rows);
    }
    s.View = std::make_unique<TKestrixMView>();
    for (int i = 0; i < s.Frames; ++i) {
        auto f = KXBenchNoise(s.FrameW, s.FrameH, uint32_t(i + 1));
        s.View->SetKXBitmapEx(s.View->AppendImage(), f.get());
    }
    TMemoryStream pages;
    auto small = KXBenchNoise(160, 120, 7);
    for (int i = 0; i < 200; ++i) {
        pages.SetPosition(0);
        WriteOurs(&pages, small.get(), ioTIFF_UNCOMPRESSED, i > 0, i);
    }
    s.Pages200.assign(static_cast<const uint8_t*>(pages.Memory()),
                      static_cast<const uint8_t*>(pages.Memory()) + pages.GetSize());
}

class TReporter : public TKXFastestReporter {
public:
    using TKXFastestReporter::TKXFastestReporter;
    double Best(const std::string& Name) const
    {
        const auto it = FBest.find(Name);
        return it == FBest.end() ? 0 : it->second;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    Tiflzw::InstallTIFFLZWHooks();
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // images in memory, as libtiff's buffer is
    TIFFSetWarningHandler(nullptr);
    Prepare();
    const int reps = KXBenchSmall() ? 1 : 5;
    for (const TCompression& c : kCompressions) {
        benchmark::RegisterBenchmark((std::string("ours/") + c.Name).c_str(), BM_Ours, &c)
            ->Unit(benchmark::kMillisecond)->Repetitions(reps);
        benchmark::RegisterBenchmark((std::string("libtiff/") + c.Name).c_str(), BM_Libtiff, &c)
            ->Unit(benchmark::kMillisecond)->Repetitions(reps);
    }
    benchmark::RegisterBenchmark("multi_image_save_file", BM_MultiImageFile)->Unit(benchmark::kMillisecond)->Repetitions(reps);
    benchmark::RegisterBenchmark("single_page_writes_file", BM_SinglePagesFile)->Unit(benchmark::kMillisecond)->Repetitions(reps);
    benchmark::RegisterBenchmark("delete_page0_of_200", BM_DeletePage0)->Unit(benchmark::kMillisecond)->Repetitions(reps);
    benchmark::RegisterBenchmark("copy_bytes_of_200", BM_CopyBytes)->Unit(benchmark::kMillisecond)->Repetitions(reps);
    benchmark::Initialize(&argc, argv);
    TReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    TSetup& s = Setup();
    std::printf("\nFastest CPU time of each (machine shared):\n");
    for (const TCompression& c : kCompressions) {
        const std::string o = std::string("ours/") + c.Name, l = std::string("libtiff/") + c.Name;
        std::printf("%-15s ours at %.2fx libtiff's rate; %lld bytes against %lld (%d rows a strip)\n", c.Name,
                    reporter.Best(l) / reporter.Best(o), (long long)s.Sizes[o], (long long)s.Sizes[l],
                    s.RowsPerStrip[c.Name]);
    }
    std::printf("%d frames of %d x %d into files: multi-image save at %.2fx the time of single-page writes\n",
                s.Frames, s.FrameW, s.FrameH,
                reporter.Best("multi_image_save_file") / reporter.Best("single_page_writes_file"));
    ::rmdir(BenchDir().c_str());
    std::printf("page 0 of 200 (%zu bytes) deleted in %.3f ms; its bytes copied in %.3f ms\n", s.Pages200.size(),
                reporter.Best("delete_page0_of_200"), reporter.Best("copy_bytes_of_200"));
    return 0;
}
