// The view's Paint of a 1920 x 1080 client whose back buffer is clean (an expose never
// re-renders), beside a plain BGR888-to-RGB32 conversion of the same size; the ratio,
// which should stay at most 1.5, is printed at the end. KX_BENCH_SMALL=1 uses 320 x 180.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_common.h"
#include "core/bitmap.h"
#include "lib/start.h"
#include "view/kestrixview.h"

namespace {

int gW = 1920, gH = 1080;

// The plain counterpart: 24-bit rows widened to 32-bit pixels.
void PlainConvert(benchmark::State& State)
{
    // The same pixels as the view's image; both buffers escape, so that the compiler can
    // neither drop the loop nor fold the pixels into constants.
    std::vector<uint8_t> src(size_t(gW) * 3 * gH);
    for (int y = 0; y < gH; ++y)
        for (int i = 0; i < gW * 3; ++i)
            src[size_t(y) * gW * 3 + size_t(i)] = static_cast<uint8_t>(i + y);
    std::vector<uint32_t> dst(size_t(gW) * gH);
    benchmark::DoNotOptimize(src.data());
    benchmark::DoNotOptimize(dst.data());
    for (auto _ : State) {
        for (int y = 0; y < gH; ++y) {
            const uint8_t* s = src.data() + size_t(y) * gW * 3;
            uint32_t* d = dst.data() + size_t(y) * gW;
            for (int x = 0; x < gW; ++x, s += 3)
                d[x] = 0xFF000000u | (uint32_t(s[2]) << 16) | (uint32_t(s[1]) << 8) | s[0];
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * gW * gH);
}

void ViewPaint(benchmark::State& State)
{
    TKestrixView view;
    view.resize(gW + 4, gH + 4);  // the client area inside the frame
    view.show();
    TKXBitmap* b = view.GetKXBitmap();
    b->Allocate(view.GetClientWidth(), view.GetClientHeight(), kx24RGB);
    for (int y = 0; y < b->GetHeight(); ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < b->GetRowLen(); ++i)
            row[i] = static_cast<uint8_t>(i + y);
    }
    view.Update();
    view.Paint();  // renders the back buffer once
    for (auto _ : State) {
        view.Paint();
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * view.GetClientWidth() * view.GetClientHeight());
    State.SetLabel(std::to_string(view.GetClientWidth()) + " x " + std::to_string(view.GetClientHeight()));
}

class RatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto plain = FTimes.find("plain_bgr888_to_rgb32");
        const auto paint = FTimes.find("view_paint_clean");
        if (plain != FTimes.end() && paint != FTimes.end() && plain->second > 0)
            std::printf("view Paint with a clean back buffer: %.2fx the plain conversion (limit 1.5x)\n",
                        paint->second / plain->second);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (KXBenchSmall()) {
        gW = 320;
        gH = 180;
    }
    QApplication app(argc, argv);
    KXStartLibrary();
    benchmark::RegisterBenchmark("plain_bgr888_to_rgb32", PlainConvert)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("view_paint_clean", ViewPaint)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    KXStopLibrary();
    return 0;
}
