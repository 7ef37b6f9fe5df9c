// Frames grabbed from a capture device of the GStreamer module against a plain copy of the
// frame: each frame the device delivers is pulled from the pipeline and its rows written
// bottom-up into the buffer the graph hands on, one copy a frame. The device is
// videotestsrc's picture repeated by imagefreeze, so that, as with a camera whose frames
// arrive in memory by themselves, no processor time goes into making them and what is
// measured is the grabbing. (The grabber's frame into an image is grab.cpp's.)
#include "bench_common.h"

#include <map>
#include <memory>

#include <QApplication>

#include "acquire/media/mediagraph.h"
#include "lib/start.h"
#include "platform/dib.h"

namespace {

std::vector<std::pair<int, int>> gSizes;
std::map<std::pair<int, int>, std::unique_ptr<Kxds::IKXDeviceSource>> gDevices;

// The device of that size (one a size in the test list), running.
Kxds::IKXDeviceSource* Device(int W, int H)
{
    auto& d = gDevices[{W, H}];
    if (!d) {
        for (size_t i = 0; i < gSizes.size(); ++i)
            if (gSizes[i] == std::make_pair(W, H))
                d = Kxds::KXOpenVideoDevice(static_cast<int>(i));
        if (d && !d->SetState(Kxds::gstRunning))
            d.reset();
    }
    return d.get();
}

void Ours(benchmark::State& State, int W, int H)
{
    Kxds::IKXDeviceSource* d = Device(W, H);
    if (!d) {
        State.SkipWithError("no GStreamer device");
        return;
    }
    std::vector<uint8_t> frame;
    for (auto _ : State) {
        int64_t time = 0;
        if (d->ReadNext(frame, time, 5000) != 1) {
            State.SkipWithError(d->Error().c_str());
            break;
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(State.iterations() * int64_t(KXDibRowLen(W, 24)) * H);
}

}  // namespace

int main(int argc, char** argv)
{
    gSizes = KXBenchSizes(argc, argv, {{KXBenchSize(1920, 320), KXBenchSize(1080, 240)}});
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    KXStartLibrary();
#ifdef KX_MEDIA_GST
    Kxds::DefMEDIADEVICES = KX_MEDIA_GST;
    // A source that is not live gives frames as fast as they are taken.
    std::string devices;
    for (const auto& [w, h] : gSizes)
        devices += "video|" + std::to_string(w) + "x" + std::to_string(h) +
                   "|videotestsrc num-buffers=1 pattern=smpte-rp-219 ! imagefreeze|video/x-raw,format=BGR,width=" +
                   std::to_string(w) + ",height=" + std::to_string(h) + ",framerate=1000/1\n";
    setenv("KX_MEDIA_GST_TEST_DEVICES", devices.c_str(), 1);
#endif
    const int r = KXRunPairs(argc, argv, gSizes, {{"GstGrab", "memcpy", KXBenchFrameCopy, Ours}});
    gDevices.clear();
    KXStopLibrary();
    return r;
}
