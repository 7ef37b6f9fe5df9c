// The media tests' surroundings: the simulated capture devices with a scenario, waiting
// for frames and events on the GUI thread, and the simulated picture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <QCoreApplication>

#include "acquire/directshow.h"
#include "acquire/media/mediagraph.h"
#include "core/bitmap.h"
#include "mediadev/sim/simpattern.h"
#include "platform/messages.h"
#include "test_support.h"
#include "view/kestrixview.h"

namespace kxtest {

class MediaEnv {
public:
    explicit MediaEnv(const std::string& Scenario = "")
    {
        Kxds::DefMEDIADEVICES = KX_MEDIA_SIM;
        setenv("KX_MEDIA_SIM_SCENARIO", Scenario.c_str(), 1);
    }
    ~MediaEnv()
    {
        Kxds::DefMEDIADEVICES.clear();
        unsetenv("KX_MEDIA_SIM_SCENARIO");
    }
    MediaEnv(const MediaEnv&) = delete;
    MediaEnv& operator=(const MediaEnv&) = delete;
    TempDir Dir;
};

// A graph that plays media file File (connected by the caller) into a view, with its
// grabber on; Frames counts the new frames the view is told of.
struct FileGraph {
    explicit FileGraph(const std::string& File)
    {
        View.OnDShowNewFrame = [this](TObject*) { ++Frames; };
        Ds.SetNotifyWindow(&View, KXM_DSHOWNEWFRAME, KXM_DSHOWEVENT);
        Ds.MediaFileName = File;
        Ds.EnableSampleGrabber = true;
    }
    TKestrixView View;
    TKXDirectShow Ds;
    std::atomic<int> Frames{0};
};

// Runs the GUI thread's events for Ms milliseconds.
inline void PumpFor(int Ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
}

// Whether B is frame Frame of simulated device Device at W x H.
inline ::testing::AssertionResult IsSimFrame(TKXBitmap& B, int64_t Frame, int Device, int W = 320, int H = 240)
{
    if (B.GetPixelFormat() != kx24RGB || B.GetWidth() != W || B.GetHeight() != H)
        return ::testing::AssertionFailure() << "image " << B.GetWidth() << " x " << B.GetHeight() << " format "
                                             << int(B.GetPixelFormat());
    for (int y = 0; y < H; ++y) {
        const uint8_t* p = B.GetScanLine(y);
        for (int x = 0; x < W; ++x) {
            const Kxmediasim::TPixel c = Kxmediasim::SimPixel(Frame, Device, x, y);
            if (p[x * 3] != c.B || p[x * 3 + 1] != c.G || p[x * 3 + 2] != c.R)
                return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// The frame number the simulated picture carries (its red channel).
inline int SimFrameOf(TKXBitmap& B) { return B.GetHeight() > 0 ? B.GetScanLine(0)[2] : -1; }

}  // namespace kxtest
