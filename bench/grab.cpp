// The grabber's frame into an image (GetSample) against a plain memcpy of the same bytes:
// a frame whose rows match the image's goes straight into the pixel block; for the record
// the mismatched path (an image with byte-aligned rows of an odd width) goes through a
// temporary block, row by row.
#include "bench_common.h"

#include <map>
#include <memory>

#include <QApplication>

#include "acquire/directshow.h"
#include "core/bitmap.h"
#include "io/avi.h"
#include "lib/start.h"
#include "platform/dib.h"

namespace {

std::string gDir;

// A graph paused on the one frame of a W x H file of our own.
struct TGrabber {
    TKXDirectShow Ds;
    explicit TGrabber(int W, int H)
    {
        const std::string name = gDir + "/f" + std::to_string(W) + "x" + std::to_string(H) + ".avi";
        {
            Kestrixio::TKXAVIWriter w(name, 25, Kxvfw::KXFOURCC_DIB, Kxvfw::ICQUALITY_DEFAULT, W, H, false);
            std::unique_ptr<TKXBitmap> frame = KXBenchNoise(W, H, 7);
            w.Write(frame.get());
            w.Close(true);
        }
        Ds.MediaFileName = name;
        Ds.EnableSampleGrabber = true;
        Ds.Connect();
        Ds.Pause();
        std::remove(name.c_str());
    }
};

std::map<std::pair<int, int>, std::unique_ptr<TGrabber>> gGrabbers;

TGrabber& Grabber(int W, int H)
{
    auto& g = gGrabbers[{W, H}];
    if (!g)
        g = std::make_unique<TGrabber>(W, H);
    return *g;
}

void Ours(benchmark::State& State, int W, int H)
{
    TGrabber& g = Grabber(W, H);
    TKXBitmap b(W, H, kx24RGB);
    for (auto _ : State) {
        g.Ds.GetSample(&b);
        benchmark::DoNotOptimize(b.GetScanLine(0));
        benchmark::ClobberMemory();
    }
    if (b.GetWidth() != W)
        State.SkipWithError("no frame");
    State.SetBytesProcessed(State.iterations() * int64_t(KXDibRowLen(W, 24)) * H);
}

// Rows of 3 x odd width bytes: the frame's padded rows cannot be copied as one block.
void MismatchPlain(benchmark::State& State, int W, int H) { KXBenchFrameCopy(State, W - 1 + (W & 1), H); }

void MismatchOurs(benchmark::State& State, int W, int H)
{
    const int w = W - 1 + (W & 1);
    TGrabber& g = Grabber(w, H);
    TKXBitmap b;
    b.SetBitAlignment(8);
    b.Allocate(w, H, kx24RGB);
    for (auto _ : State) {
        g.Ds.GetSample(&b);
        benchmark::DoNotOptimize(b.GetScanLine(0));
        benchmark::ClobberMemory();
    }
    if (b.GetWidth() != w)
        State.SkipWithError("no frame");
    State.SetBytesProcessed(State.iterations() * int64_t(KXDibRowLen(w, 24)) * H);
}

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(1920, 320), KXBenchSize(1080, 240)}});
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    KXStartLibrary();
    char dir[] = "/tmp/kx-grab-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    gDir = dir;
    const int r = KXRunPairs(argc, argv, sizes,
                             {{"Grab", "memcpy", KXBenchFrameCopy, Ours},
                              {"GrabMismatched", "memcpy", MismatchPlain, MismatchOurs}});
    gGrabbers.clear();
    rmdir(dir);
    KXStopLibrary();
    return r;
}
