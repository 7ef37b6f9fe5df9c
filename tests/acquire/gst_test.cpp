// A Motion JPEG capture device of the GStreamer module: its frames, decoded by whichever
// decoder GStreamer picks, against the same pipeline run by gst-launch. (Outside the
// thread-sanitizer run: the decoder runs libjpeg on GStreamer's threads.)
#include <gtest/gtest.h>

#include "../io/avi_support.h"
#include "acquire/directshow.h"
#include "gst_support.h"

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
