// Capture through the GStreamer module, GStreamer's test sources standing for the devices:
// grabbed frames against the same pipelines run by gst-launch, frame times, run, pause and
// stop, capture files read back by ffprobe and by our reader, with the encoders GStreamer
// offers and an audio input, and the graph's description; and a media file the module
// reads, played by the graph on its streaming thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "../io/avi_support.h"
#include "acquire/directshow.h"
#include "acquire/media/mediagraph.h"
#include "acquire/media/mediatypes.h"
#include "gst_support.h"
#include "media_support.h"
#include "io/avi.h"
#include "platform/messages.h"
#include "view/kestrixview.h"

using kxtest::GstEnv;
using kxtest::GstLaunchFrame;
using kxtest::PumpUntil;

namespace {

// A static picture (plain "smpte" has a corner of noise); its first frame for gst-launch.
const std::string kSmpte = "videotestsrc is-live=true pattern=smpte-rp-219";
const std::string kOneFrame = "videotestsrc pattern=smpte-rp-219 num-buffers=1";
// Device 0 and 1 share a name; 2 sends Motion JPEG (see gst_test.cpp); 3 ends after 12
// frames, made as fast as they are taken; 4 after 6, live. (YUY2 frames of an odd width
// leave their last pixel's chroma to chance: the widths are even.)
const std::string kDevices =
    "video|Test Camera|" + kSmpte +
    "|video/x-raw,format=YUY2,width=160,height=120,framerate=25/1;video/x-raw,format=BGR,width=161,height=120,"
    "framerate=25/1;video/x-raw,format=I420,width=160,height=120,framerate=25/1\n"
    "video|Test Camera|videotestsrc is-live=true pattern=solid-color foreground-color=0xff204080"
    "|video/x-raw,format=BGR,width=64,height=48,framerate=25/1\n"
    "video|Test MJPEG Camera|" + kSmpte + " ! video/x-raw,format=I420 ! jpegenc|image/jpeg,width=160,height=120,"
    "framerate=25/1\n"
    "video|Test Clip|videotestsrc pattern=smpte-rp-219 num-buffers=12|video/x-raw,format=BGR,width=161,height=120,"
    "framerate=25/1\n"
    "video|Test Live Clip|" + kSmpte + " num-buffers=6|video/x-raw,format=BGR,width=64,height=48,framerate=25/1\n"
    "audio|Test Microphone|audiotestsrc is-live=true wave=sine";

// The first frame the device grabs in its current format (the graph has a grabber).
bool Grab(TKXDirectShow& Ds, TKXBitmap& B)
{
    Ds.Run();
    const bool got = PumpUntil([&] {
        Ds.GetSample(&B);
        return B.GetWidth() > 0;
    });
    Ds.Stop();
    return got;
}

// Runs Ds until its stream ends (a device with an end) and Enough holds, then lets it go.
void CaptureToEnd(TKXDirectShow& Ds, const std::function<bool()>& Enough = [] { return true; })
{
    Ds.Connect();
    Ds.Run();
    bool ended = false;
    int code = 0;
    EXPECT_TRUE(PumpUntil([&] {
        ended = ended || (Ds.GetEventCode(code) && code == Kxds::EC_COMPLETE);
        return ended && Enough();
    }));
    Ds.Disconnect();
}

int CodecIndex(TKXDirectShow& Ds, const std::string& Name)
{
    const std::vector<std::string>& c = Ds.GetVideoCodecs();
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i] == Name)
            return static_cast<int>(i);
    return -1;
}

// ffprobe's kinds, codecs, widths and sound formats of File's streams.
std::string Streams(const std::string& File)
{
    std::string streams;
    kxtest::RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name,width,sample_rate,channels "
                       "-of default=noprint_wrappers=1 '" + File + "'",
                       &streams);
    return streams;
}

// An ASF capture of a 64-pixel-wide camera and a microphone.
const std::string kAsfStreams =
    "codec_name=wmv2\ncodec_type=video\nwidth=64\ncodec_name=wmav2\ncodec_type=audio\nsample_rate=44100\nchannels=2\n";

}  // namespace

TEST(GstCapture, GrabbedFramesEqualTheSamePipelineThroughGstLaunch)
{
    GstEnv env(kDevices);
    const struct {
        int Device, Instance;
        const char* Format;  // "" keeps the device's first
        int W, H;
        std::string Reference;
    } cases[] = {
        {0, 0, "", 160, 120,
         kOneFrame + " ! video/x-raw,format=YUY2,width=160,height=120,framerate=25/1 ! videoconvert ! "
                     "video/x-raw,format=BGR"},
        // Of an odd width: rows padded to 4 bytes.
        {0, 0, "RGB24", 161, 120, kOneFrame + " ! video/x-raw,format=BGR,width=161,height=120"},
        // IYUV is the I420 layout.
        {0, 0, "IYUV", 160, 120,
         kOneFrame + " ! video/x-raw,format=I420,width=160,height=120 ! videoconvert ! video/x-raw,format=BGR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Format) + " " + std::to_string(c.Device));
        TKXDirectShow ds;
        ds.SetVideoInput(c.Device, c.Instance);
        ds.EnableSampleGrabber = true;
        ds.Connect();
        if (*c.Format)
            ds.SetCurrentVideoFormat(c.W, c.H, c.Format);
        int w = 0, h = 0;
        std::string f;
        ds.GetCurrentVideoFormat(w, h, f);
        EXPECT_EQ(w, c.W);
        EXPECT_EQ(h, c.H);
        TKXBitmap b;
        ASSERT_TRUE(Grab(ds, b));
        const std::string want = GstLaunchFrame(c.Reference, c.W, c.H, env.Dir.file("ref.raw"));
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), want));
    }
    // The second device of the name: one colour, known in every pixel.
    TKXDirectShow ds;
    ds.SetVideoInput(1, 1);
    ds.EnableSampleGrabber = true;
    ds.Connect();
    TKXBitmap b;
    ASSERT_TRUE(Grab(ds, b));
    ASSERT_EQ(b.GetWidth(), 64);
    ASSERT_EQ(b.GetHeight(), 48);
    std::string solid;
    for (int i = 0; i < 64 * 48; ++i)
        solid += "\x80\x40\x20";
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), solid));
}

TEST(GstCapture, FormatsAndFrameTimesFollowTheCaps)
{
    GstEnv env(kDevices + "\nvideo|Any Size|" + kSmpte);
    TKXDirectShow ds;
    ASSERT_EQ(ds.GetVideoInputs(), (std::vector<std::string>{"Test Camera", "Test Camera", "Test MJPEG Camera",
                                                              "Test Clip", "Test Live Clip", "Any Size"}));
    EXPECT_EQ(ds.GetAudioInputs(), std::vector<std::string>{"Test Microphone"});
    ds.SetVideoInput(0, 0);
    ds.Connect();
    ASSERT_EQ(ds.GetVideoFormatsCount(), 3);
    EXPECT_EQ(ds.GetVideoFormats(0)->Format, "YUY2");
    EXPECT_EQ(ds.GetVideoFormats(0)->MaxWidth, 160);
    EXPECT_EQ(ds.GetVideoFormats(0)->BitRate, 160 * 120 * 16 * 25);
    EXPECT_EQ(ds.GetVideoFormats(1)->Format, "RGB24");
    EXPECT_EQ(ds.GetVideoFormats(2)->Format, "");  // I420: a published subtype outside the table
    EXPECT_EQ(ds.GetAverageTimePerFrame(), 400000);

    // The subtypes as the module gives them, and frame times 1/25 s apart.
    std::unique_ptr<Kxds::IKXDeviceSource> dev = Kxds::KXOpenVideoDevice(0);
    ASSERT_TRUE(dev);
    KXMD_FORMAT f{};
    ASSERT_TRUE(dev->GetFormat(2, f));
    EXPECT_EQ(Kxds::KXGuidFromDevice(f.Subtype), Kxds::KXFourCCSubtype("I420"));
    ASSERT_TRUE(dev->Live());
    ASSERT_TRUE(dev->SetState(Kxds::gstRunning));
    std::vector<uint8_t> frame;
    std::vector<int64_t> times;
    while (times.size() < 4) {
        int64_t t = -1;
        const int r = dev->ReadNext(frame, t, 2000);
        ASSERT_EQ(r, 1) << dev->Error();
        times.push_back(t);
    }
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 400000);
    EXPECT_TRUE(dev->SetState(Kxds::gstStopped));

    // A source of any size: one format a layout, its sizes a range, 640 x 480 to start.
    TKXDirectShow any;
    any.SetVideoInput(5, 0);
    any.Connect();
    bool yuy2 = false, rgb = false;
    for (int i = 0; i < any.GetVideoFormatsCount(); ++i) {
        const TKXVideoFormat& v = *any.GetVideoFormats(i);
        EXPECT_EQ(v.MinWidth, 1);
        EXPECT_EQ(v.MaxWidth, 16384);
        EXPECT_EQ(v.GranularityX, 1);
        yuy2 = yuy2 || v.Format == "YUY2";
        rgb = rgb || v.Format == "RGB24";
    }
    EXPECT_TRUE(yuy2 && rgb);
    int w = 0, h = 0;
    std::string name;
    any.GetCurrentVideoFormat(w, h, name);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(any.GetAverageTimePerFrame(), 333333);  // 30 a second within the range
}

TEST(GstCapture, RunPauseAndStop)
{
    GstEnv env(kDevices);
    TKestrixView view;
    TKXDirectShow ds;
    ds.SetNotifyWindow(&view, KXM_DSHOWNEWFRAME, KXM_DSHOWEVENT);
    ds.SetVideoInput(0, 0);
    ds.EnableSampleGrabber = true;
    ds.Connect();
    std::atomic<int> frames{0};
    view.OnDShowNewFrame = [&](TObject*) { ++frames; };
    ds.Run();
    EXPECT_EQ(ds.GetState(), gsRunning);
    ASSERT_TRUE(PumpUntil([&] { return frames >= 3; }));
    ds.Pause();
    EXPECT_EQ(ds.GetState(), gsPaused);
    kxtest::PumpFor(100);  // the frames posted before the pause
    const int paused = frames;
    kxtest::PumpFor(200);  // five frames' time
    EXPECT_EQ(frames, paused);
    ds.Run();
    EXPECT_TRUE(PumpUntil([&] { return frames >= paused + 2; }));
    ds.Stop();
    EXPECT_EQ(ds.GetState(), gsStopped);
    // Stopped, the device is let go and starts again.
    ds.Run();
    EXPECT_TRUE(PumpUntil([&] { return frames >= paused + 4; }));
    int code = 0;
    EXPECT_FALSE(ds.GetEventCode(code));  // no error on the way
    ds.Disconnect();
}

TEST(GstCaptureInterop, CaptureFilesReadBackByFfprobeAndOurReader)
{
    GstEnv env(kDevices);
    const std::string plain = env.Dir.file("plain.avi"), mjpg = env.Dir.file("mjpg.avi");
    {
        TKXDirectShow ds;
        ds.SetVideoInput(3, 0);
        ds.CaptureFileName = plain;
        CaptureToEnd(ds);
    }
    EXPECT_EQ(avitest::Probe(plain, "codec_name,width,height,r_frame_rate,nb_read_frames"),
              "codec_name=rawvideo\nwidth=161\nheight=120\nr_frame_rate=25/1\nnb_read_frames=12\n");
    Kestrixio::TKXAVIReader r;
    ASSERT_EQ(r.Open(plain), Kestrixio::TKXAVIReader::orOpened);
    EXPECT_EQ(r.FrameCount(), 12);
    TKXBitmap b;
    ASSERT_EQ(r.ReadFrame(0, &b), 24);
    const std::string want =
        GstLaunchFrame(kOneFrame + " ! video/x-raw,format=BGR,width=161,height=120", 161, 120, env.Dir.file("ref.raw"));
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), want));
    r.Close();

    // Motion JPEG through the AVI layer's own codec.
    TKXDirectShow ds;
    ds.SetVideoInput(3, 0);
    ds.SetVideoCodec(CodecIndex(ds, "Motion JPEG"));
    ds.CaptureFileName = mjpg;
    CaptureToEnd(ds);
    EXPECT_EQ(avitest::Probe(mjpg, "codec_name,width,height,nb_read_frames"),
              "codec_name=mjpeg\nwidth=161\nheight=120\nnb_read_frames=12\n");
}

TEST(GstCaptureInterop, EncodersOfGStreamerWriteTheirStreams)
{
    GstEnv env(kDevices);
    TKXDirectShow ds;
    const std::vector<std::string>& codecs = ds.GetVideoCodecs();
    // GStreamer's JPEG encoder makes Motion JPEG, which the AVI layer writes itself.
    EXPECT_EQ(std::count(codecs.begin(), codecs.end(), "JPEG image encoder"), 0);
    const int vp8 = CodecIndex(ds, "On2 VP8 Encoder");
    ASSERT_GE(vp8, 0);
    ds.SetVideoInput(3, 0);
    ds.SetVideoCodec(vp8);
    ds.EnableSampleGrabber = true;  // the encoder takes the grabber's place
    ds.CaptureFileName = env.Dir.file("vp8.avi");
    CaptureToEnd(ds);
    EXPECT_EQ(avitest::Probe(env.Dir.file("vp8.avi"), "codec_name,width,height,nb_read_frames"),
              "codec_name=vp8\nwidth=161\nheight=120\nnb_read_frames=12\n");
}

// The sound goes into the file for as long as the capture runs, after the video's end too:
// the capture goes on until the file being written holds the sound the test reads back (a
// live source may be slow to give its first, and one here gives it only after the video).
TEST(GstCaptureInterop, AudioInputGoesIntoTheCaptureFile)
{
    GstEnv env(kDevices + "\naudio|Late Microphone|audiotestsrc is-live=true wave=sine ! "
                          "queue min-threshold-time=500000000");
    ASSERT_EQ(kxtest::RunCommand("gst-launch-1.0 -q audiotestsrc wave=sine num-buffers=1 ! "
                                 "audio/x-raw,format=S16LE,channels=2,rate=44100 ! filesink location='" +
                                 env.Dir.file("ref.raw") + "'"),
              0);
    const std::string want = kxtest::ReadFileBytes(env.Dir.file("ref.raw"));
    ASSERT_GE(want.size(), 4000u);
    for (const int mic : {0, 1}) {
        SCOPED_TRACE(mic ? "its first sound after the video's end" : "a microphone");
        const std::string out = env.Dir.file("av" + std::to_string(mic) + ".avi");
        TKXDirectShow ds;
        ds.SetVideoInput(4, 0);
        ds.SetAudioInput(mic, 0);
        ds.CaptureFileName = out;
        CaptureToEnd(ds, [&] {
            const std::vector<std::string> open = kxtest::OpenFilePathsIn(env.Dir.path());
            return open.size() == 1 && avitest::SoundChunkBytes(kxtest::ReadFileBytes(open[0])) >= want.size();
        });
        std::string audio;
        kxtest::RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                           "-of default=noprint_wrappers=1 '" + out + "'",
                           &audio);
        EXPECT_EQ(audio, "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\n");
        // The samples are the test source's from its first on, as gst-launch writes them.
        std::string pcm;
        avitest::Ff("-i '" + out + "' -map 0:a -f s16le pipe:1", &pcm);
        ASSERT_GE(pcm.size(), want.size());
        EXPECT_TRUE(avitest::SameBytes(pcm.substr(0, want.size()), want));
    }
}

// ASF capture files: Windows Media video through GStreamer's muxer, the extension taken in
// any case; a chosen encoder whose output ASF holds is used, any other (a GStreamer one
// or the AVI layer's own) gives way to Windows Media video.
TEST(GstCaptureInterop, AsfCaptureHoldsWindowsMediaVideoOfTheDevice)
{
    GstEnv env(kDevices);
    const auto capture = [&](const std::string& Name, const std::string& Codec) {
        TKXDirectShow ds;
        ds.SetVideoInput(3, 0);
        if (!Codec.empty()) {
            ASSERT_GE(CodecIndex(ds, Codec), 0) << Codec;
            ds.SetVideoCodec(CodecIndex(ds, Codec));
        }
        ds.CaptureFileName = env.Dir.file(Name);
        CaptureToEnd(ds);
    };
    capture("name.ASF", "");
    const std::string out = env.Dir.file("name.ASF");
    std::string format;
    kxtest::RunCommand("ffprobe -v error -show_entries format=format_name,nb_streams -of default=noprint_wrappers=1 '" +
                           out + "'",
                       &format);
    EXPECT_EQ(format, "nb_streams=1\nformat_name=asf\n");
    // Windows Media video has even sizes: the odd last column goes.
    EXPECT_EQ(avitest::Probe(out, "codec_name,width,height"), "codec_name=wmv2\nwidth=160\nheight=120\n");
    const int frames = kxtest::FfCount(out);
    EXPECT_EQ(frames, 12);
    // Every frame is the test source's picture, within what a lossy codec at its default
    // rate changes: a mean of at most 6 a byte (3.6 here; the older SMPTE bars are 98 off).
    const std::string want =
        GstLaunchFrame(kOneFrame + " ! video/x-raw,format=BGR,width=161,height=120 ! videocrop right=1", 160, 120,
                       env.Dir.file("ref.raw"));
    ASSERT_EQ(want.size(), 160u * 120 * 3);
    const std::string all = avitest::FfFrames(out, "bgr24");
    ASSERT_EQ(all.size(), want.size() * size_t(frames));
    for (int i = 0; i < frames; ++i)
        EXPECT_LT(kxtest::MeanDiff(all.substr(want.size() * size_t(i), want.size()), want), 6.0) << "frame " << i;

    capture("wmv1.asf", "libav Windows Media Video 7 encoder");
    EXPECT_EQ(avitest::Probe(env.Dir.file("wmv1.asf"), "codec_name"), "codec_name=wmv1\n");
    capture("vp8.asf", "On2 VP8 Encoder");
    capture("mjpg.asf", "Motion JPEG");
    for (const char* name : {"vp8.asf", "mjpg.asf"})
        EXPECT_EQ(avitest::Probe(env.Dir.file(name), "codec_name,width"), "codec_name=wmv2\nwidth=160\n") << name;
}

// The muxer writes the sound beside the video as both come: the capture (of a camera
// without an end) goes on until the file being written holds the sound read back.
TEST(GstCaptureInterop, AsfCaptureHoldsTheAudioInput)
{
    GstEnv env(kDevices);
    const std::string out = env.Dir.file("av.asf");
    TKXDirectShow ds;
    ds.SetVideoInput(1, 1);
    ds.SetAudioInput(0, 0);
    ds.CaptureFileName = out;
    ds.Connect();
    ds.SaveGraph(env.Dir.file("graph.txt"));
    EXPECT_EQ(kxtest::ReadFileBytes(env.Dir.file("graph.txt")).substr(0, 14), "VideoCapture \"");
    EXPECT_NE(kxtest::ReadFileBytes(env.Dir.file("graph.txt")).find("\nAudioCapture \"Test Microphone\"\nASF Writer: " +
                                                                    out + "\n"),
              std::string::npos);
    std::string pcm;
    const auto sound = [&](const std::string& File) {
        pcm.clear();
        // Quiet: the file may be read while a packet of it is half written.
        avitest::Ff("-loglevel quiet -i '" + File + "' -map 0:a -f s16le -ac 1 pipe:1", &pcm);
        return pcm.size() >= 8000u;
    };
    ds.Run();
    EXPECT_TRUE(PumpUntil([&] {
        const std::vector<std::string> open = kxtest::OpenFilePathsIn(env.Dir.path());
        return open.size() == 1 && sound(open[0]);
    }));
    int code = 0;
    EXPECT_FALSE(ds.GetEventCode(code));  // no error on the way
    ds.Disconnect();
    EXPECT_EQ(Streams(out), kAsfStreams);
    // The sound decodes to the test source's sine: loud, not silence.
    ASSERT_TRUE(sound(out));
    int peak = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        peak = std::max(peak, std::abs(int(int16_t(uint8_t(pcm[i]) | uint8_t(pcm[i + 1]) << 8))));
    EXPECT_GT(peak, 8000);
}

// An audio input that ends before it gives a sample leaves the file whole, with its video
// and a sound stream of the input's format; the input's end is said, and nothing of the file.
TEST(GstCaptureInterop, CaptureOfAnAudioInputThatGaveNothingIsWritten)
{
    GstEnv env(kDevices + "\naudio|Mute Microphone|audiotestsrc is-live=true num-buffers=0");
    const struct {
        const char* Name;
        std::string Streams;
    } files[] = {
        {"av.avi", "codec_name=rawvideo\ncodec_type=video\nwidth=64\ncodec_name=pcm_s16le\ncodec_type=audio\n"
                   "sample_rate=44100\nchannels=2\n"},
        {"av.asf", kAsfStreams},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.Name);
        const std::string out = env.Dir.file(f.Name);
        kxtest::WarningLog log;
        {
            TKXDirectShow ds;
            ds.SetVideoInput(4, 0);
            ds.SetAudioInput(1, 0);
            ds.CaptureFileName = out;
            CaptureToEnd(ds);
        }
        EXPECT_NE(log.Text().find("The audio input stopped"), std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().find("The capture file"), std::string::npos) << log.Text();
        EXPECT_EQ(Streams(out), f.Streams);
        EXPECT_EQ(kxtest::FfCount(out), 6);
    }
}

// A capture file that cannot be written, AVI or ASF, into a missing folder, onto a full disk
// or onto one that fills while it is written: the graph queues the error event while it
// captures, one message names the file and the reason, and an older file of that name stays
// as it was with nothing beside it.
TEST(GstCapture, FailedCaptureNamesTheFileAndKeepsTheOldOne)
{
    GstEnv env(kDevices);
    kxtest::SmallDisk disk(1 << 20);
    const struct {
        const char* Where;
        int64_t Room;  // bytes left on the small disk; -1: a missing folder
    } places[] = {{"into a missing folder", -1}, {"onto a full disk", 0}, {"onto a disk that fills", 2048}};
    for (const std::string ext : {".avi", ".asf"})
        for (const auto& p : places) {
            SCOPED_TRACE(ext + " " + p.Where);
            const bool missing = p.Room < 0;
            if (!missing && !disk.Mounted())
                continue;
            const std::string dir = missing ? env.Dir.path() : disk.path();
            const std::string file = missing ? env.Dir.file("none/out" + ext) : disk.file("old" + ext);
            if (!missing) {
                kxtest::WriteFileBytes(file, "an older capture");
                disk.Fill(p.Room);
            }
            kxtest::WarningLog log;
            {
                TKXDirectShow ds;
                ds.SetVideoInput(0, 0);
                ds.CaptureFileName = file;
                ds.Connect();
                ds.Run();
                int code = 0;
                EXPECT_TRUE(PumpUntil([&] { return ds.GetEventCode(code) && code == Kxds::EC_ERRORABORT; }));
                ds.Disconnect();
            }
            if (!missing)
                disk.Empty();
            const std::string said = log.Text();
            const std::string head = "The capture file " + file + " is not written: ";
            const size_t at = said.find(head);
            EXPECT_NE(at, std::string::npos) << said;
            EXPECT_EQ(said.find("The capture file"), said.rfind("The capture file")) << said;
            const std::string line = at == std::string::npos ? "" : said.substr(at, said.find('\n', at) - at);
            EXPECT_NE(line.find(missing ? "No such file or directory" : "No space left on device"), std::string::npos)
                << said;
            if (missing) {
                EXPECT_TRUE(kxtest::DirEntries(dir).empty());
            } else {
                EXPECT_EQ(kxtest::ReadFileBytes(file), "an older capture");
                EXPECT_EQ(kxtest::DirEntries(dir), std::vector<std::string>{"old" + ext});
                EXPECT_EQ(kxtest::OpenFilesIn(dir), 0);
                std::remove(file.c_str());
            }
        }
    if (!disk.Mounted())
        GTEST_SKIP() << kxtest::kNoSmallDisk;
}

TEST(GstCapture, SaveGraphWritesThePipeline)
{
    GstEnv env(kDevices);
    TKXDirectShow ds;
    ds.SetVideoInput(0, 0);
    ds.EnableSampleGrabber = true;
    ds.SaveGraph(env.Dir.file("none.txt"));  // no graph: no file
    ds.Connect();
    ds.SaveGraph(env.Dir.file("graph.txt"));
    EXPECT_EQ(kxtest::ReadFileBytes(env.Dir.file("graph.txt")),
              "VideoCapture \"Test Camera\": " + kSmpte +
                  " ! capsfilter caps=\"video/x-raw, width=(int)160, height=(int)120, format=(string)YUY2, "
                  "framerate=(fraction)25/1\" ! videoconvert ! capsfilter caps=\"video/x-raw, format=(string)BGR\" ! "
                  "appsink\nSampleGrabber: RGB24\nNullRenderer\n");
    EXPECT_EQ(kxtest::DirEntries(env.Dir.path()), std::vector<std::string>{"graph.txt"});
}

// Silent, and with a sound track beside the video, which the streaming thread reads past.
TEST(GstMediaFilesInterop, GraphSeeksStepsPlaysToTheEndAtItsRate)
{
    GstEnv env("");
    for (const std::string sound : {"", "-f lavfi -i sine=duration=1"}) {
        SCOPED_TRACE(sound);
        const std::string clip = env.Dir.file(sound.empty() ? "clip.mkv" : "sound.mkv");
        const std::string codec = "-c:v ffv1 -pix_fmt bgr0" + std::string(sound.empty() ? "" : " -c:a libvorbis");
        ASSERT_TRUE(kxtest::MakeWavesClipWith(clip, 10, "25", sound, codec));
        const std::string all = avitest::FfFrames(clip, "bgr24");
        const auto frameOf = [&](int I) { return all.substr(size_t(I) * 64 * 48 * 3, 64 * 48 * 3); };
        kxtest::FileGraph graph(clip);
        TKXDirectShow& ds = graph.Ds;
        std::atomic<int>& frames = graph.Frames;
        ds.Connect();
        ds.Pause();
        int w = 0, h = 0;
        std::string f;
        ds.GetCurrentVideoFormat(w, h, f);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        EXPECT_EQ(ds.GetAverageTimePerFrame(), 400000);
        ds.SetXTimeFormat(tfTime);
        EXPECT_EQ(ds.GetDuration(), 4000000);
        ds.SetXTimeFormat(tfFrame);
        EXPECT_EQ(ds.GetDuration(), 10);
        TKXBitmap b;
        ds.GetSample(&b);
        EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), frameOf(0)));  // paused on the first frame
        ds.SetPosition(6);
        ds.GetSample(&b);
        EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), frameOf(6)));
        EXPECT_TRUE(ds.Step(2));
        EXPECT_EQ(ds.GetPosition(), 8);
        ds.GetSample(&b);
        EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), frameOf(8)));
        EXPECT_FALSE(ds.Step(2));  // past the end
        // From frame 2 to the end at twice the rate: 8 frames of 40 ms in about 160 ms.
        ds.SetPosition(2);
        ds.SetRate(2.0);
        EXPECT_EQ(ds.GetRate(), 2.0);
        EXPECT_FALSE(ds.GetEndOfStream());
        QCoreApplication::processEvents();  // the frames shown so far are told
        const int before = frames;
        const auto start = std::chrono::steady_clock::now();
        ds.Run();
        int code = 0;
        ASSERT_TRUE(kxtest::PumpUntil([&] { return ds.GetEventCode(code); }));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
        EXPECT_EQ(code, Kxds::EC_COMPLETE);
        EXPECT_TRUE(ds.GetEndOfStream());
        kxtest::PumpUntil([&] { return frames >= before + 8; }, 2);
        EXPECT_EQ(frames, before + 8);  // frames 2 to 9 came while it played
        ds.GetSample(&b);
        EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), frameOf(9)));
    }
}
