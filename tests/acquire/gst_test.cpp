// Capture devices of the GStreamer module outside the thread-sanitizer run: a Motion JPEG
// device (its decoder runs libjpeg on GStreamer's threads), its frames against the same
// pipeline run by gst-launch; a device's property page and its controls.
#include <gtest/gtest.h>

#include <atomic>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "../io/avi_support.h"
#include "acquire/directshow.h"
#include "gst_support.h"
#include "platform/messages.h"
#include "view/kestrixview.h"

using kxtest::GstEnv;
using kxtest::PumpUntil;

TEST(GstDevices, MotionJpegFramesEqualTheSamePipelineThroughGstLaunch)
{
    GstEnv env("video|Test MJPEG Camera|videotestsrc is-live=true pattern=smpte-rp-219 ! video/x-raw,format=I420 ! "
               "jpegenc|image/jpeg,width=160,height=120,framerate=25/1");
    TKXDirectShow ds;
    ds.SetVideoInput(0, 0);
    ds.EnableSampleGrabber = true;
    ds.Connect();
    ASSERT_EQ(ds.GetVideoFormatsCount(), 1);
    EXPECT_EQ(ds.GetVideoFormats(0)->Format, "MJPG");
    ds.Run();
    TKXBitmap b;
    ASSERT_TRUE(PumpUntil([&] {
        ds.GetSample(&b);
        return b.GetWidth() > 0;
    }));
    ds.Stop();
    const std::string want = kxtest::GstLaunchFrame(
        "videotestsrc pattern=smpte-rp-219 num-buffers=1 ! video/x-raw,format=I420,width=160,height=120,"
        "framerate=25/1 ! jpegenc ! jpegdec ! videoconvert ! video/x-raw,format=BGR",
        160, 120, env.Dir.file("ref.raw"));
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), want));
}

TEST(GstDevices, PropertyPageSetsTheDeviceControls)
{
    // videobalance offers the colour-balance controls a V4L2 camera offers.
    GstEnv env("video|Balanced Camera|videotestsrc is-live=true pattern=smpte-rp-219 ! videobalance"
               "|video/x-raw,format=BGR,width=64,height=48,framerate=25/1");
    TKestrixView view;
    TKXDirectShow ds;
    ds.SetNotifyWindow(&view, KXM_DSHOWNEWFRAME, KXM_DSHOWEVENT);
    std::atomic<int> frames{0};
    view.OnDShowNewFrame = [&](TObject*) { ++frames; };
    ds.SetVideoInput(0, 0);
    ds.EnableSampleGrabber = true;
    EXPECT_TRUE(ds.ShowPropertyPages(kxpVideoInput, kxtFilter, true));  // connects first
    EXPECT_FALSE(ds.ShowPropertyPages(kxpVideoInput, kxtOutput, true));
    EXPECT_FALSE(ds.ShowPropertyPages(kxpAudioInput, kxtFilter, true));
    EXPECT_FALSE(ds.ShowPropertyPages(kxpTuner, kxtFilter, true));
    // The page's answer: the brightness box set to Value, then OK or Cancel.
    const auto answer = [](int Value, QDialogButtonBox::StandardButton Button) {
        kxtest::WhenModal([=](QWidget* Shown) {
            QWidget* page = Shown;
            ASSERT_TRUE(page);
            auto* box = page->findChild<QSpinBox*>("BRIGHTNESS");
            ASSERT_TRUE(box);
            EXPECT_EQ(box->minimum(), -1000);
            EXPECT_EQ(box->maximum(), 1000);
            box->setValue(Value);
            page->findChild<QDialogButtonBox*>()->button(Button)->click();
        });
    };
    // A frame made after the change: the grabber keeps the last frame of the run before.
    const auto grab = [&] {
        const int start = frames;
        ds.Run();
        EXPECT_TRUE(PumpUntil([&] { return frames >= start + 3; }));
        TKXBitmap b;
        ds.GetSample(&b);
        ds.Stop();
        return avitest::Bgr(b);
    };
    const auto reference = [&](const std::string& Balance) {
        return kxtest::GstLaunchFrame("videotestsrc pattern=smpte-rp-219 num-buffers=1 ! "
                                      "video/x-raw,format=BGR,width=64,height=48 ! videobalance " +
                                          Balance + " ! video/x-raw,format=BGR",
                                      64, 48, env.Dir.file("ref.raw"));
    };
    answer(900, QDialogButtonBox::Cancel);
    EXPECT_TRUE(ds.ShowPropertyPages(kxpVideoInput, kxtFilter, false));
    EXPECT_TRUE(avitest::SameBytes(grab(), reference("")));
    answer(500, QDialogButtonBox::Ok);
    EXPECT_TRUE(ds.ShowPropertyPages(kxpVideoInput, kxtFilter, false));
    EXPECT_TRUE(avitest::SameBytes(grab(), reference("brightness=0.5")));
}
