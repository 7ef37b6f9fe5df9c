// Capture devices of the GStreamer module that report what no device has, or send frames
// that break what they report, and modules the media layer cannot use: each refused with
// a clear word, none taken for frames, nothing taken down.
#include <gtest/gtest.h>

#include <filesystem>

#include "acquire/directshow.h"
#include "acquire/media/mediagraph.h"
#include "gst_support.h"
#include "platform/avifile.h"

using kxtest::GstEnv;
using kxtest::PumpUntil;
using kxtest::WarningLog;

namespace {

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// Runs the device until the graph gives up on it; the error event and the warning said.
// Started: the device started before it failed (the graph stays running, as it was told).
void ExpectStreamRefused(const std::string& Devices, const std::string& Why, bool Started)
{
    GstEnv env(Devices);
    WarningLog log;
    TKXDirectShow ds;
    ds.SetVideoInput(0, 0);
    ds.EnableSampleGrabber = true;
    ds.Connect();
    ds.Run();
    int code = 0;
    EXPECT_TRUE(PumpUntil([&] { return ds.GetEventCode(code); }, 10));
    EXPECT_EQ(code, Kxds::EC_ERRORABORT);
    EXPECT_EQ(ds.GetState(), Started ? gsRunning : gsStopped);
    TKXBitmap b(7, 5, kx8g);
    ds.GetSample(&b);
    EXPECT_EQ(b.GetWidth(), 7);  // no frame was taken
    ds.Disconnect();
    EXPECT_TRUE(Has(log.Text(), Why)) << log.Text();
}

}  // namespace

TEST(HostileGst, DevicesReportingImpossibleFormatsAreRefused)
{
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += std::string(i ? ";" : "") + "video/x-raw,format=YUY2,width=" + std::to_string(16 + i) + ",height=16";
    const struct {
        std::string Caps, Why;
    } cases[] = {
        {"video/x-raw,format=YUY2,width=1073741824,height=1,framerate=30/1", "frames 1073741824 pixels across or high"},
        {"video/x-raw,format=BGR,width=320,height=-240", "frames -240 pixels"},
        {"video/x-raw,format=BGR,width=[0,640],height=120", "frames 0 pixels"},
        {"video/x-raw,format=YUY2,width=320,height=240,framerate=100000/1", "a frame rate no device has"},
        {"video/x-raw,format=ZZZZ,width=320,height=240", "no frame format this program takes"},
        {many, "it reports 2000 kinds of frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        GstEnv env("video|Good|videotestsrc|video/x-raw,format=BGR,width=32,height=16\nvideo|Bad|videotestsrc|" +
                   c.Caps);
        WarningLog log;
        TKXDirectShow ds;
        EXPECT_EQ(ds.GetVideoInputs(), std::vector<std::string>{"Good"});
        EXPECT_TRUE(Has(log.Text(), "Capture device \"Bad\" refused: ")) << log.Text();
        EXPECT_TRUE(Has(log.Text(), c.Why)) << log.Text();
    }
    // One impossible kind of frame among good ones: the device keeps the good ones.
    GstEnv env("video|Mixed|videotestsrc|video/x-raw,format=BGR,width=32,height=16;"
               "video/x-raw,format=BGR,width=99999,height=16");
    WarningLog log;
    TKXDirectShow ds;
    ASSERT_EQ(ds.GetVideoInputs(), std::vector<std::string>{"Mixed"});
    ds.SetVideoInput(0, 0);
    ds.Connect();
    EXPECT_EQ(ds.GetVideoFormatsCount(), 1);
    EXPECT_TRUE(Has(log.Text(), "\"Mixed\": formats left out: it reports frames 99999 pixels")) << log.Text();
    // A size outside the device's formats is not taken.
    ds.SetCurrentVideoFormat(99999, 16, "RGB24");
    int w = 0, h = 0;
    std::string f;
    ds.GetCurrentVideoFormat(w, h, f);
    EXPECT_EQ(w, 32);
}

TEST(HostileGst, FramesShorterThanTheirCapsAreNotRead)
{
    // The caps say 160 x 120; the buffers hold 80 x 60.
    ExpectStreamRefused("video|Liar|videotestsrc is-live=true ! video/x-raw,format=BGR,width=80,height=60 ! "
                        "capssetter join=false caps=\"video/x-raw,format=BGR,width=160,height=120,framerate=25/1\""
                        "|video/x-raw,format=BGR,width=160,height=120,framerate=25/1",
                        "The capture device stopped: the frame's buffer is shorter than", true);
}

TEST(HostileGst, ADeviceThatCannotGiveItsFormat)
{
    ExpectStreamRefused("video|Liar|videotestsrc is-live=true ! video/x-raw,width=100,height=100 ! identity"
                        "|video/x-raw,format=YUY2,width=160,height=120,framerate=25/1",
                        "The capture device cannot start: the device cannot give frames of video/x-raw, width=(int)160",
                        false);
}

TEST(HostileGst, ModulesThatCannotBeUsedGiveNoDevice)
{
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("fake.so"), "not a library");
    for (const std::string& path : {dir.file("fake.so"), std::string("media_devices/libkxmedia.so")}) {
        WarningLog log;
        Kxds::DefMEDIADEVICES = path;
        TKXDirectShow ds;
        EXPECT_TRUE(ds.GetVideoInputs().empty());
        EXPECT_TRUE(ds.GetAudioInputs().empty());
        Kxds::DefMEDIADEVICES.clear();
        EXPECT_TRUE(Has(log.Text(), "Capture-device module " + path)) << log.Text();
    }
}

// Run by the test below in a process of its own, whose GStreamer finds no plug-ins.
TEST(HostileGst, ChildWithoutPlugins)
{
    if (!getenv("KX_GST_CHILD"))
        GTEST_SKIP() << "runs in the process GStreamerWithoutPlugins starts";
    GstEnv env("video|Test Camera|videotestsrc\naudio|Test Microphone|audiotestsrc");
    WarningLog log;
    TKXDirectShow ds;
    EXPECT_TRUE(ds.GetVideoInputs().empty());
    EXPECT_TRUE(ds.GetAudioInputs().empty());
    EXPECT_EQ(ds.GetVideoCodecs().size(), Kxvfw::AVICodecList().size());
    EXPECT_TRUE(Has(log.Text(), "GStreamer lacks the elements capsfilter, videoconvert, appsink, appsrc"))
        << log.Text();
}

TEST(HostileGst, GStreamerWithoutPluginsListsNothingAndSaysSo)
{
    kxtest::TempDir dir;
    std::filesystem::create_directory(dir.file("plugins"));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string out;
    const int status = kxtest::RunCommand("KX_GST_CHILD=1 GST_PLUGIN_SYSTEM_PATH_1_0='" + dir.file("plugins") +
                                              "' GST_PLUGIN_PATH_1_0= GST_REGISTRY_1_0='" + dir.file("registry.bin") +
                                              "' '" + self + "' --gtest_filter=HostileGst.ChildWithoutPlugins 2>&1",
                                          &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Has(out, "[  PASSED  ] 1 test.")) << out;
}
