// CreateMorphingSequence on two 4000 x 3000 pictures with 20 line pairs at 10 and 100
// frames. The peak memory of each build (its ratio across frame counts is the figure that
// must stay at most 1.3) comes from one build per frame count: it does not vary from run
// to run. The wall time is compared with the same work done holding every warped frame
// until the merges (both warps first, then the blends) at the first frame count only,
// the least of --reps runs of each, interleaved (the machine may be busy with other work).
// Each build runs in a child process of its own, so that its peak resident size is its own.
// --size=WxH (or KX_BENCH_SIZE), --frames=10,100, --reps=N (3), --no-holdall;
// KX_BENCH_SMALL=1 runs 320 x 240 once.
#include <QApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "line_pairs.h"
#include "peak_memory.h"
#include "core/bitmap.h"
#include "lib/start.h"
#include "platform/system.h"
#include "proc/field_warp.h"
#include "proc/kestrixproc.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"
#include "view/kestrixview.h"

namespace {

constexpr int kPairs = 20;

// The morph as it was built before frames went to the strip one at a time: every warped
// frame of both directions held until the blends.
void HoldAllSequence(TKestrixMView& View, TKestrixVect* Source, TKestrixVect* Target, int FramesCount)
{
    const int n = Source->GetObjCount();
    std::vector<TKXLine> ls(static_cast<size_t>(n)), lt(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const TRect a = Source->GetObjRect(Source->GetObjFromIndex(i));
        const TRect b = Target->GetObjRect(Target->GetObjFromIndex(i));
        ls[static_cast<size_t>(i)] = TKXLine{a.Left, a.Top, a.Right, a.Bottom};
        lt[static_cast<size_t>(i)] = TKXLine{b.Left, b.Top, b.Right, b.Bottom};
    }
    TKXBitmap* si = Source->GetKXBitmap();
    TKXBitmap* ti = Target->GetKXBitmap();
    std::vector<std::unique_ptr<TKXBitmap>> fs, ft;
    Kestrixproc::KXFields_warp(si, ls.data(), lt.data(), n, FramesCount, fs);
    Kestrixproc::KXFields_warp(ti, lt.data(), ls.data(), n, FramesCount, ft);
    View.SetKXBitmapEx(View.AppendImage(), si);
    TKestrixView work;
    work.GetKestrixProc()->SetAutoUndo(false);
    const int m = static_cast<int>(fs.size());
    for (int i = 0; i < m; ++i) {
        work.GetKXBitmap()->Assign(fs[static_cast<size_t>(i)].get());
        work.Update();
        const long double q = static_cast<long double>(m - i) / static_cast<long double>(m);
        const int percent = static_cast<int>(q * 100.0L);
        work.GetKestrixProc()->MergeKXBitmap(ft[static_cast<size_t>(m - 1 - i)].get(), percent);
        View.SetKXBitmapEx(View.AppendImage(), work.GetKXBitmap());
    }
    View.SetKXBitmapEx(View.AppendImage(), ti);
    View.Update();
}

// One build in this process; prints "seconds peak_bytes items".
int RunChild(int argc, char** argv, int W, int H, int Frames, bool HoldAll)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    KXStartLibrary();
    TKestrixVect va, vb;
    {
        auto a = KXBenchNoise(W, H, 1);
        auto b = KXBenchNoise(W, H, 2);
        va.GetKXBitmap()->Assign(a.get());
        vb.GetKXBitmap()->Assign(b.get());
    }
    KXBenchLinePairs(va, vb, W, H, kPairs, 20240917, W / 10, H / 10);
    int items = 0;
    const int64_t before = KXStatusBytes("VmRSS");
    KXResetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    {
        TKestrixMView view;
        if (HoldAll)
            HoldAllSequence(view, &va, &vb, Frames);
        else
            view.CreateMorphingSequence(&va, &vb, Frames);
        items = view.GetImageCount();
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.4f %lld %d\n", secs, static_cast<long long>(KXStatusBytes("VmHWM") - before), items);
    KXStopLibrary();
    return 0;
}

struct TResult {
    double Seconds = 0;
    int64_t Peak = 0;
    bool Ok = false;
};

TResult RunInChild(const char* Self, int W, int H, int Frames, bool HoldAll)
{
    const std::string cmd = std::string("'") + Self + "' --child=" + (HoldAll ? "holdall" : "build") +
                            " --size=" + std::to_string(W) + "x" + std::to_string(H) +
                            " --frames=" + std::to_string(Frames);
    TResult r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    long long peak = 0;
    int items = 0;
    r.Ok = std::fscanf(p, "%lf %lld %d", &r.Seconds, &peak, &items) == 3 && items == Frames + 1;
    r.Peak = peak;
    r.Ok = pclose(p) == 0 && r.Ok;
    return r;
}

std::vector<int> ParseFrames(const char* Text)
{
    std::vector<int> v;
    for (const char* s = Text; *s;) {
        char* end = nullptr;
        const long f = std::strtol(s, &end, 10);
        if (end == s)
            break;
        if (f >= 2 && f <= 1000)
            v.push_back(static_cast<int>(f));
        s = *end == ',' ? end + 1 : end;
    }
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    int W = KXBenchSize(4000, 320), H = KXBenchSize(3000, 240);
    std::vector<int> frames = {10, 100};
    int reps = KXBenchSmall() ? 1 : 3;
    bool holdAll = true;
    std::string child;
    int w = 0, h = 0;
    if (!KXBenchSmall() && KXParseBenchSize(std::getenv("KX_BENCH_SIZE"), w, h))
        W = w, H = h;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--size=", 7) == 0 && KXParseBenchSize(a + 7, w, h))
            W = w, H = h;
        else if (std::strncmp(a, "--frames=", 9) == 0)
            frames = ParseFrames(a + 9);
        else if (std::strncmp(a, "--reps=", 7) == 0)
            reps = std::clamp(std::atoi(a + 7), 1, 50);
        else if (std::strcmp(a, "--no-holdall") == 0)
            holdAll = false;
        else if (std::strncmp(a, "--child=", 8) == 0)
            child = a + 8;
    }
    if (!child.empty())
        return frames.empty() ? 2 : RunChild(1, argv, W, H, frames[0], child == "holdall");
    if (frames.empty()) {
        std::fprintf(stderr, "--frames takes counts of 2 to 1000, separated by commas\n");
        return 2;
    }

    std::printf("morph sequence: %d x %d, %d pairs, each build in a child process; times at %d frames the "
                "least of %d run(s)\n",
                W, H, kPairs, frames.front(), reps);
    std::printf("%7s  %12s %12s  %12s %12s  %8s\n", "frames", "build s", "peak MB", "hold-all s", "peak MB",
                "time");
    const int64_t frameBytes = int64_t(W) * H * 3;
    std::vector<TResult> built;
    double timeRatio = 0;
    bool ok = true;
    const auto keep = [&ok](TResult& Best, const TResult& Run) {
        ok = ok && Run.Ok;
        if (Run.Ok && (!Best.Ok || Run.Seconds < Best.Seconds))
            Best.Seconds = Run.Seconds, Best.Ok = true;
        Best.Peak = std::max(Best.Peak, Run.Peak);
    };
    for (size_t k = 0; k < frames.size(); ++k) {
        const int f = frames[k];
        TResult best, bestOld;
        // Holding every frame needs about two frames per step: skipped where memory lacks.
        const bool old = k == 0 && holdAll &&
                         double(2 * f + 16) * double(frameBytes) < 0.8 * double(platform::MemAvailable());
        for (int r = 0; r < (k == 0 ? reps : 1); ++r) {
            keep(best, RunInChild(argv[0], W, H, f, false));
            if (old)
                keep(bestOld, RunInChild(argv[0], W, H, f, true));
        }
        built.push_back(best);
        if (bestOld.Ok && best.Ok)
            timeRatio = best.Seconds / bestOld.Seconds;
        if (bestOld.Ok && best.Ok)
            std::printf("%7d  %12.2f %12.0f  %12.2f %12.0f  %7.3fx\n", f, best.Seconds, double(best.Peak) / 1e6,
                        bestOld.Seconds, double(bestOld.Peak) / 1e6, best.Seconds / bestOld.Seconds);
        else
            std::printf("%7d  %12.2f %12.0f  %12s %12s  %8s\n", f, best.Seconds, double(best.Peak) / 1e6, "-", "-",
                        "-");
        std::fflush(stdout);
    }
    if (built.size() >= 2 && built.front().Peak > 0)
        std::printf("peak at %d frames over the peak at %d frames: %.2fx (limit 1.3x)\n", frames.back(),
                    frames.front(), double(built.back().Peak) / double(built.front().Peak));
    if (timeRatio > 0)
        std::printf("build time over holding every frame at %d frames: %.3fx (limit 1.05x)\n", frames.front(),
                    timeRatio);
    if (!ok)
        std::fprintf(stderr, "a build failed or gave the wrong number of items\n");
    return ok ? 0 : 1;
}
