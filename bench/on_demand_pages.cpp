// Pages and frames shown on demand in a thumbnail view (LoadFromFileOnDemand, then each item
// loaded at once, on the window's thread): the first and the last page of a 500-page LZW
// TIFF of 400 x 300 pictures, and the last frame of a GIF animation of 1,000 frames of
// 45 x 45, against libtiff's TIFFSetDirectory and read of that page and giflib's
// DGifSlurp of the whole animation, from the same files. Each row also says the bytes read
// from the file for an item (the thread's read count in /proc). KX_BENCH_SMALL=1 uses 40
// pages of 64 x 48 and 100 frames. After the table, ours relative to the plain reads.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <gif_lib.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "libtiff_mem.h"
#include "core/bitmap.h"
#include "lib/start.h"
#include "view/kestrixmview.h"

namespace {

int gPages = 500, gPageW = 400, gPageH = 300, gFrames = 1000;
constexpr int kFrameSide = 45;

const std::string& Dir()
{
    static const std::string dir = [] {
        char t[] = "/tmp/kxondemandXXXXXX";
        const char* d = mkdtemp(t);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

std::string TiffName() { return Dir() + "/pages.tif"; }
std::string GifName() { return Dir() + "/frames.gif"; }

// Pages of photo-like RGB, each a little shifted, LZW in strips of 16 rows.
bool MakeTiff()
{
    TIFF* t = TIFFOpen(TiffName().c_str(), "w");
    if (!t)
        return false;
    const std::vector<uint8_t> photo = KXBenchPhotoLike(gPageW + gPages, gPageH, 3);
    const size_t row = size_t(gPageW + gPages) * 3;
    for (int i = 0; i < gPages; ++i) {
        kxbenchtiff::SetRgbPage(t, gPageW, gPageH, COMPRESSION_LZW, 16);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, i, gPages);
        for (int y = 0; y < gPageH; ++y)
            if (TIFFWriteScanline(t, const_cast<uint8_t*>(photo.data() + row * size_t(y) + size_t(i) * 3), uint32_t(y)) < 0) {
                TIFFClose(t);
                return false;
            }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return true;
}

// Frames of grey noise on a 256-grey table, each over the whole screen.
bool MakeGif()
{
    int err = 0;
    GifFileType* g = EGifOpenFileName(GifName().c_str(), false, &err);
    if (!g)
        return false;
    GifColorType grey[256];
    for (int i = 0; i < 256; ++i)
        grey[i] = GifColorType{uint8_t(i), uint8_t(i), uint8_t(i)};
    ColorMapObject* map = GifMakeMapObject(256, grey);
    bool ok = map && EGifPutScreenDesc(g, kFrameSide, kFrameSide, 8, 0, map) == GIF_OK;
    uint32_t seed = 11;
    std::vector<GifPixelType> line(kFrameSide);
    for (int f = 0; ok && f < gFrames; ++f) {
        ok = EGifPutImageDesc(g, 0, 0, kFrameSide, kFrameSide, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < kFrameSide; ++y) {
            for (GifPixelType& p : line)
                p = GifPixelType(KXBenchNext(seed) & 0xFF);
            ok = EGifPutLine(g, line.data(), kFrameSide) == GIF_OK;
        }
    }
    GifFreeMapObject(map);
    return EGifCloseFile(g, &err) == GIF_OK && ok;
}

// Bytes this thread has read from files so far.
int64_t ThreadBytesRead()
{
    std::ifstream f("/proc/thread-self/io");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("rchar:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    return 0;
}

// Item Index of a view of the file's frames, loaded again and again.
void OnDemand(benchmark::State& St, const std::string& File, int Index)
{
    TKestrixMView view;
    view.LoadFromFileOnDemand(File);
    if (view.GetImageCount() <= Index) {
        St.SkipWithError("frames missing");
        return;
    }
    view.ObtainImageNow(Index);  // the frame count is taken once, at the first item shown
    int64_t bytes = 0;
    for (auto _ : St) {
        const int64_t before = ThreadBytesRead();
        if (!view.ObtainImageNow(Index))
            St.SkipWithError("our load failed");
        bytes += ThreadBytesRead() - before;
    }
    St.counters["read_KB"] = benchmark::Counter(double(bytes) / 1024, benchmark::Counter::kAvgIterations);
}

void TiffFirst(benchmark::State& St) { OnDemand(St, TiffName(), 0); }
void TiffLast(benchmark::State& St) { OnDemand(St, TiffName(), gPages - 1); }
void GifLast(benchmark::State& St) { OnDemand(St, GifName(), gFrames - 1); }

void LibtiffLast(benchmark::State& St)
{
    TIFFSetWarningHandler(nullptr);
    std::vector<uint8_t> strip;
    int64_t bytes = 0;
    for (auto _ : St) {
        const int64_t before = ThreadBytesRead();
        TIFF* t = TIFFOpen(TiffName().c_str(), "rm");  // read, not mapped, as ours
        if (!t || !TIFFSetDirectory(t, tdir_t(gPages - 1))) {
            St.SkipWithError("libtiff read failed");
            break;
        }
        strip.resize(size_t(TIFFStripSize(t)));
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s)
            if (TIFFReadEncodedStrip(t, s, strip.data(), tmsize_t(strip.size())) < 0)
                St.SkipWithError("libtiff read failed");
        benchmark::DoNotOptimize(strip.data());
        TIFFClose(t);
        bytes += ThreadBytesRead() - before;
    }
    St.counters["read_KB"] = benchmark::Counter(double(bytes) / 1024, benchmark::Counter::kAvgIterations);
}

void GiflibSlurp(benchmark::State& St)
{
    int64_t bytes = 0;
    for (auto _ : St) {
        const int64_t before = ThreadBytesRead();
        int err = 0;
        GifFileType* g = DGifOpenFileName(GifName().c_str(), &err);
        if (!g || DGifSlurp(g) != GIF_OK || g->ImageCount != gFrames)
            St.SkipWithError("giflib read failed");
        if (g)
            DGifCloseFile(g, &err);
        bytes += ThreadBytesRead() - before;
    }
    St.counters["read_KB"] = benchmark::Counter(double(bytes) / 1024, benchmark::Counter::kAvgIterations);
}

class TRatioReporter : public TKXFastestReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ratio = [&](const char* Ours, const char* Plain, const char* What) {
            const double a = FBest[Ours], b = FBest[Plain];
            if (a > 0 && b > 0)
                std::printf("%s: %.2fx\n", What, a / b);
        };
        std::printf("%d pages of %d x %d (%.1f MB), %d frames of %d x %d (%.1f MB)\n", gPages, gPageW, gPageH,
                    double(std::ifstream(TiffName(), std::ios::ate).tellg()) / 1e6, gFrames, kFrameSide, kFrameSide,
                    double(std::ifstream(GifName(), std::ios::ate).tellg()) / 1e6);
        ratio("tiff_last", "libtiff_last", "last page shown against libtiff's TIFFSetDirectory and read");
        ratio("tiff_first", "tiff_last", "first page shown against the last");
        ratio("gif_last", "giflib_slurp", "last frame shown (every frame composed) against giflib's DGifSlurp");
    }
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (KXBenchSmall()) {
        gPages = 40;
        gPageW = 64;
        gPageH = 48;
        gFrames = 100;
    }
    QApplication app(argc, argv);
    KXStartLibrary();
    if (!MakeTiff() || !MakeGif()) {
        std::fprintf(stderr, "cannot write the files in %s\n", Dir().c_str());
        return 1;
    }
    const int reps = KXBenchSmall() ? 1 : 5;
    using TFn = void (*)(benchmark::State&);
    const std::pair<const char*, TFn> runs[] = {{"tiff_first", TiffFirst},     {"tiff_last", TiffLast},
                                                {"libtiff_last", LibtiffLast}, {"gif_last", GifLast},
                                                {"giflib_slurp", GiflibSlurp}};
    for (const auto& [name, fn] : runs)
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Repetitions(reps);
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::remove(TiffName().c_str());
    std::remove(GifName().c_str());
    ::rmdir(Dir().c_str());
    KXStopLibrary();
    return 0;
}
