// A scanned page through the source manager and the simulated source, against a plain loop
// that swaps the same bytes into an image: the buffered 24-bit transfer, and for the record
// the native and the 1-bit ones; after the table, the buffered transfer over the loop.
#include "bench_common.h"

#include <fstream>

#include <QApplication>

#include "acquire/imscan.h"
#include "core/bitmap.h"
#include "io/twainparams.h"
#include "lib/start.h"

namespace {

int gW = 5100, gH = 7000;
std::string gDir;

void Scenario(const std::string& Page)
{
    std::ofstream(gDir + "/scenario") << "sources Bench\nstrip 1048576\n" << Page << "\n";
}

// The bytes the simulated source generates for a page ("synth"), in transfer order.
uint8_t PageByte(size_t I) { return static_cast<uint8_t>(I * 7 + (I >> 9)); }

void Transfer(benchmark::State& State, const std::string& Page, bool Buffered)
{
    Scenario(Page);
    TKXTWainParams p(nullptr);
    p.ShowSourceDialog = false;
    p.SetBufferedTransfer(Buffered);
    TKXBitmap b;
    // One untimed transfer first, as the plain loop has its page and its image ready
    // before the clock starts: the source makes its page and the image gets its memory.
    if (!Imscan::KXTW_Acquire(&b, false, nullptr, &p, nullptr, nullptr, p.Shared(), nullptr, false))
        State.SkipWithError("no image");
    for (auto _ : State) {
        if (!Imscan::KXTW_Acquire(&b, false, nullptr, &p, nullptr, nullptr, p.Shared(), nullptr, false))
            State.SkipWithError("no image");
        benchmark::DoNotOptimize(b.GetScanLine(0));
    }
    p.FreeResources();
    // What was timed must be the page: every pixel, red and blue swapped.
    if (Buffered && b.GetPixelFormat() == kx24RGB) {
        bool same = b.GetWidth() == gW && b.GetHeight() == gH;
        for (int y = 0; y < gH && same; ++y) {
            const uint8_t* d = b.GetScanLine(y);
            const size_t row = size_t(y) * gW * 3;
            for (int x = 0; x < gW && same; ++x)
                same = d[3 * x] == PageByte(row + 3 * x + 2) && d[3 * x + 1] == PageByte(row + 3 * x + 1) &&
                       d[3 * x + 2] == PageByte(row + 3 * x);
        }
        if (!same)
            State.SkipWithError("the transferred image is not the page");
    }
    State.SetBytesProcessed(State.iterations() * int64_t(gW) * gH * 3);
}

void BM_Memory24(benchmark::State& State)
{
    Transfer(State, "page synth=" + std::to_string(gW) + "x" + std::to_string(gH), true);
}

void BM_Native24(benchmark::State& State)
{
    Transfer(State, "page synth=" + std::to_string(gW) + "x" + std::to_string(gH), false);
}

void BM_Memory1Bit(benchmark::State& State)
{
    Transfer(State, "page synth=" + std::to_string(gW) + "x" + std::to_string(gH) + " depth=1", true);
}

// The yardstick: the same bytes, red and blue swapped, into an image of our own.
void BM_PlainSwapLoop(benchmark::State& State)
{
    std::vector<uint8_t> page(size_t(gW) * gH * 3);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = PageByte(i);
    TKXBitmap b;
    for (auto _ : State) {
        // A fresh image each time, as each transfer makes one.
        b.Allocate(gW, gH, kx24RGB);
        for (int y = 0; y < gH; ++y) {
            const uint8_t* s = page.data() + size_t(y) * gW * 3;
            uint8_t* d = b.GetScanLine(y);
            for (int x = 0; x < gW; ++x) {
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        }
        benchmark::DoNotOptimize(b.GetScanLine(0));
    }
    State.SetBytesProcessed(State.iterations() * int64_t(gW) * gH * 3);
}

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{5100, 7000}});
    gW = sizes.front().first;
    gH = sizes.front().second;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    KXStartLibrary();
    char dir[] = "/tmp/kx-twain-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    gDir = dir;
    setenv("KX_TWAIN_SIM_SCENARIO", (gDir + "/scenario").c_str(), 1);
    Imscan::DefTWAINMANAGER = KX_TWAIN_DSM;
    Imscan::DefTWAINSOURCES = KX_TWAIN_TEST_SOURCES;
    benchmark::RegisterBenchmark("PlainSwapLoop", BM_PlainSwapLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("TwainMemory24", BM_Memory24)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("TwainNative24", BM_Native24)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("TwainMemory1Bit", BM_Memory1Bit)->Unit(benchmark::kMillisecond)->Iterations(3);
    // After the table: the buffered 24-bit transfer against the plain loop.
    class TRatio : public TKXTimesReporter {
    public:
        void Finalize() override
        {
            ConsoleReporter::Finalize();
            const auto plain = FTimes.find("PlainSwapLoop/iterations:3"), ours = FTimes.find("TwainMemory24/iterations:3");
            if (plain != FTimes.end() && ours != FTimes.end() && plain->second > 0)
                std::printf("TwainMemory24: %.3fx the plain swap loop (limit 1.5x)\n", ours->second / plain->second);
        }
    };
    benchmark::Initialize(&argc, argv);
    TRatio reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::remove((gDir + "/scenario").c_str());
    rmdir(dir);
    KXStopLibrary();
    return 0;
}
