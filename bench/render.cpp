// Rendering a 1920 x 1080 image the way the views paint it: 1:1 kx24RGB beside a plain
// memcpy of the same rows (the ratio printed at the end should stay at most 1.5), then
// nearest zooms of 33 % and 250 %, rfTriangle at 50 %, kx8g, kx48RGB and an alpha layer.
// KX_BENCH_SMALL=1 uses 320 x 180, so CI can run it quickly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/sysutils.h"
#include "lib/start.h"
#include "bench_common.h"

namespace {

int gW = 1920, gH = 1080;

std::unique_ptr<TKXBitmap> InMemory(int w, int h, TKXPixelFormat pf)
{
    auto b = std::make_unique<TKXBitmap>();
    b->SetMinFileSize(int64_t(1) << 40);
    b->Allocate(w, h, pf);
    uint32_t s = 12345;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < b->GetRowLen(); ++i) {
            s = s * 1664525u + 1013904223u;
            row[i] = static_cast<uint8_t>(((i / 3 + y) & 255) ^ ((s >> 28) & 15));
        }
    }
    return b;
}

// The plain counterpart: the same rows copied with memcpy, row addresses taken beforehand.
void MemcpyRows(benchmark::State& State)
{
    auto src = InMemory(gW, gH, kx24RGB);
    auto dst = InMemory(gW, gH, kx24RGB);
    std::vector<const uint8_t*> s(static_cast<size_t>(gH));
    std::vector<uint8_t*> d(static_cast<size_t>(gH));
    for (int y = 0; y < gH; ++y) {
        s[static_cast<size_t>(y)] = src->GetScanLine(y);
        d[static_cast<size_t>(y)] = dst->GetScanLine(y);
    }
    const size_t bytes = static_cast<size_t>(gW) * 3;
    for (auto _ : State) {
        for (int y = 0; y < gH; ++y)
            std::memcpy(d[static_cast<size_t>(y)], s[static_cast<size_t>(y)], bytes);
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * gH * int64_t(bytes));
}

struct TCase {
    const char* name;
    TKXPixelFormat format;
    double zoom;  // destination size per source size
    TResampleFilter filter;
    bool alpha;
};

void Render(benchmark::State& State, const TCase& c)
{
    // The source part that fills the destination (a zoom above 1 shows a part of it).
    const int sw = c.zoom > 1 ? static_cast<int>(gW / c.zoom) : gW;
    const int sh = c.zoom > 1 ? static_cast<int>(gH / c.zoom) : gH;
    const int dw = c.zoom > 1 ? gW : std::max(1, static_cast<int>(gW * c.zoom));
    const int dh = c.zoom > 1 ? gH : std::max(1, static_cast<int>(gH * c.zoom));
    auto src = InMemory(gW, gH, c.format);
    if (c.alpha)
        for (int y = 0; y < gH; ++y)
            for (int x = 0; x < gW; x += 7)
                src->SetAlpha(x, y, (x + y) & 255);
    auto dst = InMemory(gW, gH, kx24RGB);
    for (auto _ : State) {
        src->RenderToTKXBitmapEx(dst.get(), 0, 0, dw, dh, 0, 0, sw, sh, 255, c.filter, kxlNormal);
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * dw * dh);
}

class RatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto plain = FTimes.find("memcpy_rows");
        const auto render = FTimes.find("kx24RGB_1to1");
        if (plain != FTimes.end() && render != FTimes.end() && plain->second > 0) {
            const double ratio = render->second / plain->second;
            std::printf("kx24RGB 1:1 render: %.2fx the memcpy of its rows (limit 1.5x): %s\n", ratio,
                        ratio <= 1.5 ? "ok" : "TOO SLOW");
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const char* small = std::getenv("KX_BENCH_SMALL");
    if (small && std::strcmp(small, "1") == 0) {
        gW = 320;
        gH = 180;
    }
    KXStartLibrary();
    static const TCase cases[] = {
        {"kx24RGB_1to1", kx24RGB, 1, rfNone, false},        {"kx24RGB_nearest_33", kx24RGB, 0.33, rfNone, false},
        {"kx24RGB_nearest_250", kx24RGB, 2.5, rfNone, false}, {"kx24RGB_triangle_50", kx24RGB, 0.5, rfTriangle, false},
        {"kx8g_1to1", kx8g, 1, rfNone, false},              {"kx48RGB_1to1", kx48RGB, 1, rfNone, false},
        {"kx24RGB_alpha_1to1", kx24RGB, 1, rfNone, true},
    };
    benchmark::RegisterBenchmark("memcpy_rows", MemcpyRows)->Unit(benchmark::kMicrosecond);
    for (const TCase& c : cases)
        benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { Render(s, c); })->Unit(benchmark::kMicrosecond);
    std::printf("source %d x %d\n", gW, gH);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    KXStopLibrary();
    return 0;
}
