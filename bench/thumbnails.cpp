// The thumbnail view's heavy paths beside their plain counterparts, in one run:
// CreateMorphingSequence (640 x 480, FramesCount 16, 20 line pairs) against the same two
// warps and fifteen merges made directly (limit 1.10x); storing and copying out 200
// frames of 1000 x 1000 against pwrite/pread of the same bytes (limit 1.5x, peak memory
// within MaxMapped + 2 frames of the plain run). KX_BENCH_SMALL=1 uses 160 x 120 and 20
// frames of 200 x 200. KX_BENCH_HUGE=1 runs instead the hand-run 3000 x 2000 symmetric 100-frame
// sequence (a temporary file of about 3.6 GB) and prints its time, file size and peak
// memory. Loading 200 JPEG files into 100 x 100 cells with ThreadPoolSize 5 against 0
// (limit: at least 2.5x faster on 4 or more cores). A folder of 200 photos of 4000 x 3000
// (KX_BENCH_SMALL: 20 of 400 x 300) shown as a photo browser shows it, in a 1600 x 1000
// window of the default cells, pictures kept whole: the window's thread busy for a while
// at first (as while it loads the selected picture), then scrolled through page by page,
// each page shown whole; ThreadPoolSize 5 against 1, time and peak memory (limit: the
// peak within 5 pictures, a picture a thread, of the one with 1 thread).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "bench_common.h"
#include "line_pairs.h"
#include "peak_memory.h"
#include "core/bitmap.h"
#include "core/filebuffer.h"
#include "lib/start.h"
#include "proc/field_warp.h"
#include "proc/merge.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"

namespace {

int gMorphW = 640, gMorphH = 480;
int gStoreSide = 1000, gStoreCount = 200;
constexpr int kFrames = 16;
constexpr int kPairs = 20;

struct TMorphSetup {
    std::unique_ptr<TKXBitmap> A, B;
    std::vector<TKXLine> From, To;
    std::unique_ptr<TKestrixVect> VA, VB;
};

TMorphSetup& Setup()
{
    static TMorphSetup s = [] {
        TMorphSetup r;
        r.A = KXBenchNoise(gMorphW, gMorphH, 1);
        r.B = KXBenchNoise(gMorphW, gMorphH, 2);
        r.VA = std::make_unique<TKestrixVect>();
        r.VB = std::make_unique<TKestrixVect>();
        r.VA->GetKXBitmap()->Assign(r.A.get());
        r.VB->GetKXBitmap()->Assign(r.B.get());
        KXBenchLinePairs(*r.VA, *r.VB, gMorphW, gMorphH, kPairs, 20241212, gMorphW / 10, gMorphH / 10, &r.From,
                         &r.To);
        return r;
    }();
    return s;
}

// Left to itself, the allocator moves its threshold for mapping large blocks with the
// blocks freed before, and hands the heap's top back only when no small block sits above
// it: whether the direct side faulted its 45 frames in afresh on every iteration then
// depended on which benchmarks had run before it, and its time doubled from one run to the
// next. So large blocks are mapped and unmapped at a fixed threshold throughout, and inside
// the two morph benchmarks they stay with the allocator: after a warm-up iteration both
// sides run on memory already touched, as a program making sequences one after another.
constexpr int kMapThreshold = 128 * 1024;

class TWarmHeap {
public:
    TWarmHeap()
    {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    ~TWarmHeap()
    {
        mallopt(M_MMAP_THRESHOLD, kMapThreshold);
        mallopt(M_TRIM_THRESHOLD, 2 * kMapThreshold);
        malloc_trim(0);
    }
    TWarmHeap(const TWarmHeap&) = delete;
    TWarmHeap& operator=(const TWarmHeap&) = delete;
};

void MakeSequence(TMorphSetup& s)
{
    TKestrixMView view;
    view.CreateMorphingSequence(s.VA.get(), s.VB.get(), kFrames);
    benchmark::DoNotOptimize(view.GetImageCount());
}

void MorphSequence(benchmark::State& State)
{
    TMorphSetup& s = Setup();
    TWarmHeap heap;
    MakeSequence(s);  // warm-up
    for (auto _ : State)
        MakeSequence(s);
}

// The same work without the view: both warps, then each blend into a copy of the warped
// source frame.
void WarpAndMerge(TMorphSetup& s)
{
    std::vector<std::unique_ptr<TKXBitmap>> fs, ft;
    Kestrixproc::KXFields_warp(s.A.get(), s.From.data(), s.To.data(), kPairs, kFrames, fs);
    Kestrixproc::KXFields_warp(s.B.get(), s.To.data(), s.From.data(), kPairs, kFrames, ft);
    const int m = static_cast<int>(fs.size());
    std::vector<std::unique_ptr<TKXBitmap>> out;
    for (int i = 0; i < m; ++i) {
        auto b = std::make_unique<TKXBitmap>();
        b->Assign(fs[static_cast<size_t>(i)].get());
        const int p = static_cast<int>(static_cast<long double>(m - i) / m * 100.0L);
        Kestrixproc::_Merge(b.get(), ft[static_cast<size_t>(m - 1 - i)].get(), p, 0, 0, b->GetWidth(),
                            b->GetHeight());
        out.push_back(std::move(b));
    }
    benchmark::DoNotOptimize(out.data());
}

void MorphDirect(benchmark::State& State)
{
    TMorphSetup& s = Setup();
    TWarmHeap heap;
    WarpAndMerge(s);  // warm-up
    for (auto _ : State)
        WarpAndMerge(s);
}

int64_t gPeakStore = 0, gPeakPlain = 0, gFrameBytes = 0;

void StoreFrames(benchmark::State& State)
{
    auto frame = KXBenchNoise(gStoreSide, gStoreSide, 3);
    gFrameBytes = int64_t(gStoreSide) * gStoreSide * 3;
    for (auto _ : State) {
        State.PauseTiming();
        const int64_t before = KXStatusBytes("VmRSS");
        KXResetPeak();
        State.ResumeTiming();
        {
            TKestrixMView view;
            for (int i = 0; i < gStoreCount; ++i) {
                frame->GetScanLine(0)[0] = static_cast<uint8_t>(i);
                view.SetKXBitmapEx(view.AppendImage(), frame.get());
            }
            TKXBitmap back;
            for (int i = 0; i < gStoreCount; ++i) {
                view.CopyToKXBitmap(i, &back);
                benchmark::DoNotOptimize(back.GetScanLine(0)[0]);
            }
        }
        State.PauseTiming();
        gPeakStore = std::max(gPeakStore, KXStatusBytes("VmHWM") - before);
        State.ResumeTiming();
    }
    State.counters["peak_MB"] = double(gPeakStore) / 1e6;
}

void PlainFrames(benchmark::State& State)
{
    auto frame = KXBenchNoise(gStoreSide, gStoreSide, 3);
    const int64_t rowBytes = (int64_t(gStoreSide) * 3 + 3) / 4 * 4;
    const int64_t bytes = rowBytes * gStoreSide;
    std::vector<uint8_t> buf(static_cast<size_t>(bytes));
    const std::string name = Kxcoreutils::KXGetTempFileName("PLAIN", "");
    for (auto _ : State) {
        State.PauseTiming();
        const int64_t before = KXStatusBytes("VmRSS");
        KXResetPeak();
        State.ResumeTiming();
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) {
            State.SkipWithError("no temporary file");
            break;
        }
        for (int i = 0; i < gStoreCount; ++i) {
            frame->GetScanLine(0)[0] = static_cast<uint8_t>(i);
            for (int y = 0; y < gStoreSide; ++y)
                std::memcpy(buf.data() + rowBytes * (gStoreSide - 1 - y), frame->GetScanLine(y),
                            static_cast<size_t>(gStoreSide) * 3);
            if (::pwrite(fd, buf.data(), static_cast<size_t>(bytes), off_t(bytes) * i) != bytes)
                State.SkipWithError("short write");
        }
        auto back = std::make_unique<TKXBitmap>(gStoreSide, gStoreSide, kx24RGB);
        for (int i = 0; i < gStoreCount; ++i) {
            if (::pread(fd, buf.data(), static_cast<size_t>(bytes), off_t(bytes) * i) != bytes)
                State.SkipWithError("short read");
            for (int y = 0; y < gStoreSide; ++y)
                std::memcpy(back->GetScanLine(y), buf.data() + rowBytes * (gStoreSide - 1 - y),
                            static_cast<size_t>(gStoreSide) * 3);
            benchmark::DoNotOptimize(back->GetScanLine(0)[0]);
        }
        ::close(fd);
        ::unlink(name.c_str());
        State.PauseTiming();
        gPeakPlain = std::max(gPeakPlain, KXStatusBytes("VmHWM") - before);
        State.ResumeTiming();
    }
    State.counters["peak_MB"] = double(gPeakPlain) / 1e6;
}

// 200 JPEG files of photo-like 1024 x 768 pictures (KX_BENCH_SMALL: 40 of 256 x 192) for
// the loads into 100 x 100 cells.
int gThumbFiles = 200, gThumbSide = 1024;

const std::vector<std::string>& ThumbFiles()
{
    static const std::string dir = [] {
        char t[] = "/tmp/kxthumbsXXXXXX";
        const char* d = mkdtemp(t);
        return std::string(d ? d : "/tmp");
    }();
    static const std::vector<std::string> files = [] {
        const int w = gThumbSide, h = gThumbSide * 3 / 4;
        const std::vector<uint8_t> jpg = KXBenchJpeg(KXBenchPhotoLike(w, h, 3).data(), w, h, JCS_RGB);
        std::vector<std::string> r;
        for (int i = 0; i < gThumbFiles; ++i) {
            char n[64];
            std::snprintf(n, sizeof n, "/t%03d.jpg", i);
            r.push_back(dir + n);
            if (FILE* f = std::fopen(r.back().c_str(), "wb")) {
                std::fwrite(jpg.data(), 1, jpg.size(), f);
                std::fclose(f);
            }
        }
        return r;
    }();
    return files;
}

void RemoveThumbFiles()
{
    std::string dir;
    for (const std::string& f : ThumbFiles()) {
        dir = f.substr(0, f.rfind('/'));
        std::remove(f.c_str());
    }
    if (!dir.empty())
        ::rmdir(dir.c_str());
}

// Every file shown at once in 100 x 100 cells (StoreType kxtThumb), until all are drawn.
void LoadThumbnails(benchmark::State& State, int PoolSize)
{
    const auto& files = ThumbFiles();
    const int columns = 20, rows = (gThumbFiles + columns - 1) / columns;
    for (auto _ : State) {
        QWidget parent;
        auto* view = new TKestrixMView(nullptr, &parent);
        view->SetScrollBars(ssNone);
        view->SetBounds(0, 0, 4 + columns * 104, 4 + rows * 104);
        view->SetGridWidth(columns);  // the default 0 lays every cell out in one row
        view->SetStoreType(kxtThumb);
        view->SetThreadPoolSize(PoolSize);
        view->SetUnloadDistance(-1);
        parent.resize(view->GetWidth(), view->GetHeight());
        parent.show();
        view->LockPaint();
        for (const std::string& f : files)
            view->SetImageFileName(view->AppendImage(), f);
        view->Deselect();
        view->UnLockPaint();
        bool all = false;
        while (!all) {
            view->Paint();
            all = true;
            for (int i = 0; i < view->GetImageCount() && all; ++i)
                all = view->GetImageInfo(i)->Image || view->GetImageInfo(i)->CacheImage;
            if (!all)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        benchmark::DoNotOptimize(view->GetImageCount());
    }
}

void ThumbsPool0(benchmark::State& State) { LoadThumbnails(State, 0); }
void ThumbsPool5(benchmark::State& State) { LoadThumbnails(State, 5); }

int gPhotoFiles = 200, gPhotoW = 4000, gPhotoH = 3000;

// The folder of photos: one photo-like JPEG written gPhotoFiles times.
const std::string& PhotoFolder()
{
    static const std::string dir = [] {
        char t[] = "/tmp/kxphotosXXXXXX";
        const char* d = mkdtemp(t);
        const std::string r = d ? d : "/tmp";
        const std::vector<uint8_t> jpg =
            KXBenchJpeg(KXBenchPhotoLike(gPhotoW, gPhotoH, 3).data(), gPhotoW, gPhotoH, JCS_RGB);
        for (int i = 0; i < gPhotoFiles; ++i) {
            char n[64];
            std::snprintf(n, sizeof n, "/p%03d.jpg", i);
            if (FILE* f = std::fopen((r + n).c_str(), "wb")) {
                std::fwrite(jpg.data(), 1, jpg.size(), f);
                std::fclose(f);
            }
        }
        return r;
    }();
    return dir;
}

void RemovePhotoFolder()
{
    const std::string dir = PhotoFolder();
    for (int i = 0; i < gPhotoFiles; ++i) {
        char n[64];
        std::snprintf(n, sizeof n, "/p%03d.jpg", i);
        std::remove((dir + n).c_str());
    }
    ::rmdir(dir.c_str());
}

std::map<int, int64_t> gFolderPeak;

void BrowseFolder(benchmark::State& State, int PoolSize)
{
    const std::string& dir = PhotoFolder();
    for (auto _ : State) {
        State.PauseTiming();
        const int64_t before = KXStatusBytes("VmRSS");
        KXResetPeak();
        State.ResumeTiming();
        {
            QWidget parent;
            parent.resize(1600, 1000);
            auto* view = new TKestrixMView(nullptr, &parent);
            view->SetBounds(0, 0, 1600, 1000);
            view->SetGridWidth(-1);
            view->SetThreadPoolSize(PoolSize);
            view->FillFromDirectory(dir);
            parent.show();
            view->Paint();
            // Busy: no event is handled until no load runs or can start.
            while (view->GetJobsRunning() > 0 || (view->GetJobsWaiting() > 0 && view->GetJobsDone() < PoolSize))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const int n = view->GetImageCount();
            for (;;) {
                for (;;) {
                    view->Paint();
                    bool all = true;
                    for (int i = 0; i < n && all; ++i)
                        all = !view->IsVisible(i) || view->GetImageInfo(i)->Image;
                    if (all)
                        break;
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                }
                if (view->GetViewY() >= view->GetMaximumViewY())
                    break;
                view->SetViewY(std::min(view->GetMaximumViewY(), view->GetViewY() + 900));
            }
            benchmark::DoNotOptimize(n);
        }
        State.PauseTiming();
        gFolderPeak[PoolSize] = std::max(gFolderPeak[PoolSize], KXStatusBytes("VmHWM") - before);
        State.ResumeTiming();
    }
    State.counters["peak_MB"] = double(gFolderPeak[PoolSize]) / 1e6;
}

void FolderPool1(benchmark::State& State) { BrowseFolder(State, 1); }
void FolderPool5(benchmark::State& State) { BrowseFolder(State, 5); }

// By hand only: the application's symmetric run at 3000 x 2000 with 100 frames.
void HugeSymmetric()
{
    auto a = KXBenchNoise(3000, 2000, 5);
    auto b = KXBenchNoise(3000, 2000, 6);
    TKestrixVect va, vb;
    va.GetKXBitmap()->Assign(a.get());
    vb.GetKXBitmap()->Assign(b.get());
    KXBenchLinePairs(va, vb, 3000, 2000, kPairs, 7, 200, 200);
    const int64_t before = KXStatusBytes("VmRSS");
    KXResetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    TKestrixMView view;
    view.CreateMorphingSequence(&va, &vb, 100);
    view.CreateMorphingSequence(&vb, &va, 100);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("3000 x 2000 symmetric 100 frames: %d items in %.1f s, temporary file %.2f GB, peak memory "
                "+%.0f MB\n",
                view.GetImageCount(), secs, double(view.GetImageList()->GetFileSize()) / 1e9,
                double(KXStatusBytes("VmHWM") - before) / 1e6);
}

// The ratios of the fastest repetitions.
class RatioReporter : public TKXFastestReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto ratio = [&](const char* a, const char* b, const char* what, double limit) {
            const auto x = FBest.find(a), y = FBest.find(b);
            if (x != FBest.end() && y != FBest.end() && y->second > 0)
                std::printf("%s: %.3fx (limit %.2fx)\n", what, x->second / y->second, limit);
        };
        if (KXBenchSmall())
            std::printf("(smoke run on small sizes: the fixed costs of a view and its files dominate, the limits "
                        "apply to the full run)\n");
        ratio("morph_sequence", "morph_direct", "CreateMorphingSequence against warps and merges", 1.10);
        ratio("store_frames", "plain_frames", "store and copy out against pwrite/pread", 1.5);
        const auto p0 = FBest.find("thumbs_pool0"), p5 = FBest.find("thumbs_pool5");
        if (p0 != FBest.end() && p5 != FBest.end() && p5->second > 0) {
            const long cores = sysconf(_SC_NPROCESSORS_ONLN);
            std::printf("%d JPEGs into 100 x 100 cells, ThreadPoolSize 5 against 0: %.2fx faster (at least 2.5x on 4 "
                        "or more cores; %ld here%s)\n",
                        gThumbFiles, p0->second / p5->second, cores, cores < 4 ? ", reported only" : "");
        }
        const auto f1 = FBest.find("folder_pool1"), f5 = FBest.find("folder_pool5");
        if (f1 != FBest.end() && f5 != FBest.end() && f1->second > 0)
            std::printf("photo folder, ThreadPoolSize 5 against 1: %.2fx the time (reported only: the window's "
                        "thread, which stores and draws every picture, sets the pace)\n",
                        f5->second / f1->second);
        if (gFolderPeak[1] > 0 && gFolderPeak[5] > 0)
            std::printf("photo folder, peak memory with ThreadPoolSize 5 against 1: %.0f MB against %.0f MB, %.1f "
                        "pictures more (limit 5: a picture a thread)\n",
                        double(gFolderPeak[5]) / 1e6, double(gFolderPeak[1]) / 1e6,
                        double(gFolderPeak[5] - gFolderPeak[1]) / (double(gPhotoW) * gPhotoH * 3));
        if (gFrameBytes > 0)
            std::printf("peak memory of the store over the plain run: %.1f frames (limit MaxMapped + 2 = 12)\n",
                        double(gPeakStore - gPeakPlain) / double(gFrameBytes));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (KXBenchSmall()) {
        gMorphW = 160;
        gMorphH = 120;
        gStoreSide = 200;
        gStoreCount = 20;
        gThumbFiles = 40;
        gThumbSide = 256;
        gPhotoFiles = 20;
        gPhotoW = 400;
        gPhotoH = 300;
    }
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    QApplication app(argc, argv);
    KXStartLibrary();
    const char* huge = std::getenv("KX_BENCH_HUGE");
    if (huge && *huge && std::strcmp(huge, "0") != 0) {
        HugeSymmetric();
        KXStopLibrary();
        return 0;
    }
    // Several repetitions by hand, one in the CI smoke run.
    const int reps = KXBenchSmall() ? 1 : 7;
    const double minTime = KXBenchSmall() ? 0.05 : 0.5;
    using TFn = void (*)(benchmark::State&);
    const std::pair<const char*, TFn> runs[] = {{"morph_direct", MorphDirect},
                                                {"morph_sequence", MorphSequence},
                                                {"plain_frames", PlainFrames},
                                                {"store_frames", StoreFrames},
                                                {"thumbs_pool0", ThumbsPool0},
                                                {"thumbs_pool5", ThumbsPool5}};
    for (const auto& [name, fn] : runs)
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Repetitions(reps)->MinTime(minTime);
    // Seconds a run: one iteration each, fewer repetitions.
    for (const auto& [name, fn] : {std::pair<const char*, TFn>{"folder_pool1", FolderPool1}, {"folder_pool5", FolderPool5}})
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Repetitions(KXBenchSmall() ? 1 : 3)->Iterations(1);
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    RemoveThumbFiles();
    RemovePhotoFolder();
    KXStopLibrary();
    return 0;
}
