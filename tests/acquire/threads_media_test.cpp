// The capture object with its streaming thread: device frames into the grabber and the
// view's events, capture files checked by ffprobe, ffmpeg and Pillow, and media files
// played at their rate to the end; media files' frames decoded and converted on threads
// the same as on one, and Theora's decoded on threads within a frame only.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include <QCoreApplication>
#include <QThread>

#include "../io/avi_support.h"
#include "acquire/directshow.h"
#include "acquire/media/mediatypes.h"
#include "gst_support.h"
#include "media_support.h"
#include "mediadev/ff/ffmediafile.h"
#include "platform/avifile.h"
#include "platform/messages.h"
#include "view/kestrixview.h"

using kxtest::IsSimFrame;
using kxtest::MediaEnv;
using kxtest::PumpUntil;

namespace {

// The index of the AVI layer's codec Handler in the capture object's list.
int CodecIndex(TKXDirectShow& Ds, Kxvfw::FOURCC Handler)
{
    const std::vector<Kxvfw::TAVICodec> codecs = Kxvfw::AVICodecList();
    Ds.GetVideoCodecs();
    for (size_t i = 0; i < codecs.size(); ++i)
        if (codecs[i].Handler == Handler)
            return static_cast<int>(i);
    return -1;
}

// Frame Index of Path through ffmpeg (as PNG) and Pillow, blue, green, red, top row first.
std::string FfFramePillow(const std::string& Path, int Index, const std::string& Png)
{
    if (avitest::Ff("-i '" + Path + "' -vf 'select=eq(n\\," + std::to_string(Index) + ")' -frames:v 1 '" + Png + "'") != 0)
        return "";
    std::string out;
    kxtest::RunCommand(std::string(kxtest::kPython) +
                           " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                           "r, g, b = im.split(); sys.stdout.buffer.write(Image.merge('RGB', (b, g, r)).tobytes())\" '" +
                           Png + "'",
                       &out);
    return out;
}

}  // namespace

TEST(MediaCapture, SecondDeviceOfOneNameGivesItsFrames)
{
    MediaEnv env;
    TKXDirectShow ds;
    ds.SetVideoInput(1, 1);
    ds.EnableSampleGrabber = true;
    ds.Connect();
    ds.Run();
    EXPECT_EQ(ds.GetState(), gsRunning);
    TKXBitmap b;
    ASSERT_TRUE(PumpUntil([&] {
        ds.GetSample(&b);
        return b.GetWidth() > 0;
    }));
    ds.Stop();
    EXPECT_EQ(ds.GetState(), gsStopped);
    EXPECT_TRUE(IsSimFrame(b, kxtest::SimFrameOf(b), 1));
}

TEST(MediaCapture, GrabberNotifiesTheViewOnTheGuiThread)
{
    MediaEnv env;
    TKestrixView view;
    TKXDirectShow ds;
    ds.SetNotifyWindow(&view, KXM_DSHOWNEWFRAME, KXM_DSHOWEVENT);
    ds.SetVideoInput(0, 0);
    ds.EnableSampleGrabber = true;
    ds.Connect();
    int frames = 0;
    bool onGui = true, matches = true;
    view.OnDShowNewFrame = [&](TObject* Sender) {
        onGui = onGui && QThread::currentThread() == QCoreApplication::instance()->thread() && Sender == &view;
        // Only the frames waited for are compared: a comparison slower than the frame rate (as under
        // the thread sanitizer on a busy machine) would otherwise keep the event queue from draining.
        if (frames < 5) {
            TKXBitmap b;
            ds.GetSample(&b);
            matches = matches && IsSimFrame(b, kxtest::SimFrameOf(b), 0);
        }
        ++frames;
    };
    ds.Run();
    EXPECT_TRUE(PumpUntil([&] { return frames >= 5; }));
    ds.Disconnect();
    EXPECT_TRUE(onGui);
    EXPECT_TRUE(matches);
}

TEST(MediaCapture, ChosenCodecLeavesNoGrabber)
{
    MediaEnv env;
    TKXDirectShow ds;
    ds.SetVideoInput(0, 0);
    ds.SetVideoCodec(CodecIndex(ds, Kxvfw::KXFOURCC_MJPG));
    ds.EnableSampleGrabber = true;
    ds.Connect();
    ds.Run();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TKXBitmap b(7, 5, kx8g);
    ds.GetSample(&b);
    ds.Disconnect();
    EXPECT_EQ(b.GetWidth(), 7);
    EXPECT_EQ(b.GetPixelFormat(), kx8g);
}

TEST(MediaCapture, CaptureFilesAreAVIOnly)
{
    MediaEnv env("frames=12;fps=200");
    auto capture = [&](const std::string& Name, Kxvfw::FOURCC Codec) {
        TKXDirectShow ds;
        ds.SetVideoInput(0, 0);
        if (Codec)
            ds.SetVideoCodec(CodecIndex(ds, Codec));
        ds.CaptureFileName = env.Dir.file(Name);
        ds.Connect();
        ds.Run();
        int code = 0;
        EXPECT_TRUE(PumpUntil([&] { return ds.GetEventCode(code) && code == Kxds::EC_COMPLETE; })) << Name;
        EXPECT_TRUE(ds.GetEndOfStream());
        ds.Disconnect();
    };
    capture("OUT.AVI", 0);
    const std::string out = env.Dir.file("OUT.AVI");
    std::string streams;
    kxtest::RunCommand("ffprobe -v error -show_entries format=nb_streams -of default=noprint_wrappers=1 '" + out + "'",
                       &streams);
    EXPECT_EQ(streams, "nb_streams=1\n");
    EXPECT_EQ(avitest::Probe(out, "codec_type,width,height,nb_read_frames"),
              "codec_type=video\nwidth=320\nheight=240\nnb_read_frames=12\n");
    // Frame 5 through ffmpeg and Pillow is the device's frame 5.
    TKXBitmap want;
    want.Allocate(320, 240, kx24RGB);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const Kxmediasim::TPixel c = Kxmediasim::SimPixel(5, 0, x, y);
            uint8_t* p = want.GetScanLine(y) + x * 3;
            p[0] = c.B;
            p[1] = c.G;
            p[2] = c.R;
        }
    EXPECT_TRUE(avitest::SameBytes(FfFramePillow(out, 5, env.Dir.file("f5.png")), avitest::Bgr(want)));

    capture("mjpg.avi", Kxvfw::KXFOURCC_MJPG);
    EXPECT_EQ(avitest::Probe(env.Dir.file("mjpg.avi"), "codec_name,nb_read_frames"),
              "codec_name=mjpeg\nnb_read_frames=12\n");
    // No module here writes ASF: no file, and that said once, not at every capture.
    {
        kxtest::WarningLog log;
        capture("out.asf", 0);
        capture("OUT.ASF", 0);
        const std::string said = log.Text();
        const std::string line = "No ASF capture file can be written: no capture-device module writes one\n";
        EXPECT_NE(said.find(line), std::string::npos) << said;
        EXPECT_EQ(said.find(line), said.rfind(line)) << said;
    }
    capture("out.mkv", 0);
    EXPECT_EQ(kxtest::DirEntries(env.Dir.path()), (std::vector<std::string>{"OUT.AVI", "f5.png", "mjpg.avi"}));
}

TEST(MediaCapture, MediaFilePlaysAtItsRateToTheEnd)
{
    MediaEnv env;
    const std::string clip = env.Dir.file("clip.avi");
    ASSERT_TRUE(avitest::MakeTestsrc(clip, 10, "-c:v rawvideo -pix_fmt bgr24"));
    kxtest::FileGraph graph(clip);
    TKXDirectShow& ds = graph.Ds;
    std::atomic<int>& frames = graph.Frames;
    std::atomic<int> events{0};
    graph.View.OnDShowEvent = [&](TObject*) { ++events; };
    ds.Connect();
    ds.SetXTimeFormat(tfFrame);
    EXPECT_EQ(ds.GetDuration(), 10);
    ds.SetXTimeFormat(tfTime);
    EXPECT_EQ(ds.GetDuration(), 4000000);
    EXPECT_EQ(ds.ConvertTimeFormat(3, tfFrame, tfTime), 1200000);
    EXPECT_EQ(ds.ConvertTimeFormat(3, tfFrame, tfByte), 0);
    const auto start = std::chrono::steady_clock::now();
    ds.Run();
    ASSERT_TRUE(PumpUntil([&] { return events > 0; }));
    const auto took = std::chrono::steady_clock::now() - start;
    // 10 frames at 25 a second: about 0.4 s (the end comes after the last frame's time).
    EXPECT_GE(took, std::chrono::milliseconds(350));
    int code = 0;
    EXPECT_TRUE(ds.GetEventCode(code));
    EXPECT_EQ(code, Kxds::EC_COMPLETE);
    EXPECT_FALSE(ds.GetEventCode(code));
    EXPECT_TRUE(ds.GetEndOfStream());
    PumpUntil([&] { return frames >= 10; }, 2);
    EXPECT_EQ(frames, 10);
    // Paused, seeking back shows the frame at once; stepping moves on from it.
    ds.Pause();
    ds.SetXTimeFormat(tfFrame);
    ds.SetPosition(3);
    EXPECT_EQ(ds.GetPosition(), 3);
    EXPECT_FALSE(ds.GetEndOfStream());
    EXPECT_TRUE(ds.Step(2));
    EXPECT_EQ(ds.GetState(), gsPaused);
    EXPECT_EQ(ds.GetPosition(), 5);
    EXPECT_FALSE(ds.Step(10));
    const std::string all = avitest::FfFrames(clip, "bgr24");
    TKXBitmap b;
    ds.GetSample(&b);
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), all.substr(5 * 64 * 48 * 3, 64 * 48 * 3)));
    ds.SetRate(2.0);
    EXPECT_EQ(ds.GetRate(), 2.0);
}

// Under the thread sanitizer a few reads of each clip show its races; plainly, races that
// show once in ten reads are looked for twenty times.
#if defined(__SANITIZE_THREAD__)
constexpr int kThreadedReads = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kThreadedReads = 3;
#else
constexpr int kThreadedReads = 20;
#endif
#else
constexpr int kThreadedReads = 20;
#endif

// A clip of each codec of the media table (by the encoder that makes it), read with one
// thread, then read again kThreadedReads times with four (frame threads, threads within a
// frame, the converter's) beside a loop that keeps a core busy: every frame, each asked
// right after a jump of half the clip, is the one-thread read's to the byte every time.
TEST(MediaFileThreads, FramesAfterJumpsAreTheSameOnOneThreadAndOnSeveral)
{
    std::map<std::string, kxtest::TUsersClip> codecs;
    for (const auto& group : {kxtest::UsersClips(), kxtest::ProgramStreamClips(), kxtest::SeekClips(),
                              kxtest::HardClips(), kxtest::PictureClips()})
        for (const kxtest::TUsersClip& c : group) {
            const size_t at = c.Codec.find("-c:v ");
            if (at != std::string::npos)
                codecs.emplace(c.Codec.substr(at + 5, c.Codec.find(' ', at + 5) - at - 5), c);
        }
    kxtest::TempDir dir;
    // A core kept busy while the test lasts.
    struct TBusy {
        std::atomic<bool> Stop{false};
        std::thread Loop{[this] {
            for (volatile uint64_t spin = 0; !Stop.load(std::memory_order_relaxed);)
                spin = spin + 1;
        }};
        ~TBusy()
        {
            Stop = true;
            Loop.join();
        }
    } busy;
    for (const auto& [encoder, c] : codecs) {
        SCOPED_TRACE(c.Name);
        if (!kxtest::FfCanMake(c))
            continue;
        const std::string clip = kxtest::MakeUsersClip(dir, c);
        ASSERT_FALSE(clip.empty());
        // Every frame right after the first, then each half the clip away from the one
        // before (decoded from a start anew, then on past the frames asked before it), on
        // Threads: each the first read's (into Frames) every time it comes.
        std::vector<std::string> frames;
        int differing = 0;
        const auto read = [&](int Threads) {
            Kxff::TKXFfMediaFile file(clip);
            if (!file.Ok())
                return ::testing::AssertionFailure() << "it does not open: " << file.Error();
            file.SetThreads(Threads);
            const int count = int(file.FrameCount()), half = (count + 1) / 2;
            std::vector<int> order;
            for (int n = 1; n < count; ++n)
                order.insert(order.end(), {0, n});
            for (int k = 0; k < half; ++k)
                for (int n : {k, k + half})
                    if (n < count)
                        order.push_back(n);
            std::vector<uint8_t> rows(Kxff::KXFfRowsBytes(file.Width(), file.Height()));
            frames.resize(size_t(count));
            for (int n : order) {
                if (!file.ReadFrame(n, rows.data(), rows.size()))
                    return ::testing::AssertionFailure() << "frame " << n << ": " << file.Error();
                const std::string frame(reinterpret_cast<const char*>(rows.data()), rows.size());
                if (frames[size_t(n)].empty())
                    frames[size_t(n)] = frame;
                else if (frames[size_t(n)] != frame && ++differing <= 3)
                    ADD_FAILURE() << "frame " << n << " read on " << Threads << " threads is not the one-thread read's";
            }
            return ::testing::AssertionSuccess();
        };
        ASSERT_TRUE(read(1));
        ASSERT_GT(frames.size(), 12u);
        for (int r = 0; r < kThreadedReads; ++r)
            EXPECT_TRUE(read(4)) << "read " << r;
        EXPECT_EQ(differing, 0) << "frames unlike the one-thread read's in " << kThreadedReads << " reads";
    }
}

// The packets a decoder of many frame threads is given (its own count of them): the first
// frame comes once each thread has had a packet (they decode frames side by side); frames
// read in order take each packet once (the frames its threads hold back come out as the
// packets after them are given; it is not emptied before, to be filled anew for the next
// frame); a jump to a key frame takes its packet alone (it is emptied at once, not filled for
// its threads with packets of frames not asked for).
TEST(MediaFileThreads, FrameThreadsAreFilledOnlyForFramesReadOn)
{
    kxtest::TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(kxtest::MakeWavesClip(clip, 30, "-c:v libx264 -pix_fmt yuv420p -g 10 -bf 2"));
    Kxff::TKXFfMediaFile file(clip);
    ASSERT_TRUE(file.Ok()) << file.Error();
    ASSERT_EQ(file.FrameCount(), 30);
    file.SetThreads(24);
    std::vector<uint8_t> rows(Kxff::KXFfRowsBytes(file.Width(), file.Height()));
    int64_t before = file.PacketsDecoded();
    ASSERT_TRUE(file.ReadFrame(0, rows.data(), rows.size())) << file.Error();
    EXPECT_GE(file.PacketsDecoded() - before, 24);
    for (int n = 1; n < 30; ++n)
        ASSERT_TRUE(file.ReadFrame(n, rows.data(), rows.size())) << n << ": " << file.Error();
    // The end of the stream said once.
    EXPECT_LE(file.PacketsDecoded() - before, 31);
    before = file.PacketsDecoded();
    ASSERT_TRUE(file.ReadFrame(20, rows.data(), rows.size())) << file.Error();
    EXPECT_LE(file.PacketsDecoded() - before, 2);
}

// Theora's decoder is given threads within a frame only, whatever number of threads is
// asked for: its first frame comes out of its first packet, where a decoder of frame threads
// is first given a packet for each of its threads (on which, after jumps, Theora's gave
// frames otherwise now and then). Told by the packets given, not by a race showing: the same
// on a machine of one core as of many. H.264's decoder, beside it, fills its frame threads.
TEST(MediaFileThreads, TheoraIsDecodedOnThreadsWithinAFrameOnly)
{
    kxtest::TempDir dir;
    const std::string theora = dir.file("clip.ogv"), h264 = dir.file("clip.mp4");
    ASSERT_TRUE(kxtest::MakeWavesClip(theora, 30, "-c:v libtheora -q:v 9"));
    ASSERT_TRUE(kxtest::MakeWavesClip(h264, 30, "-c:v libx264 -pix_fmt yuv420p -bf 0"));
    for (const int threads : {2, 4, 16}) {
        SCOPED_TRACE(threads);
        for (const std::string& clip : {theora, h264}) {
            SCOPED_TRACE(clip);
            Kxff::TKXFfMediaFile file(clip);
            ASSERT_TRUE(file.Ok()) << file.Error();
            file.SetThreads(threads);
            std::vector<uint8_t> rows(Kxff::KXFfRowsBytes(file.Width(), file.Height()));
            const int64_t before = file.PacketsDecoded();
            ASSERT_TRUE(file.ReadFrame(0, rows.data(), rows.size())) << file.Error();
            if (clip == theora)
                EXPECT_EQ(file.PacketsDecoded() - before, 1);
            else
                EXPECT_GE(file.PacketsDecoded() - before, threads);
        }
    }
}
