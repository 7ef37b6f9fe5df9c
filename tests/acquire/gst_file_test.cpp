// Media files through the media module (FFmpeg's libraries), made by ffmpeg at test time:
// frame counts and frames after seeks against ffprobe's count and ffmpeg's decode (every
// byte of every frame ffmpeg's, in every container), the
// I/O component's frame time, the frame count of "name::n" items, and a frame that cannot
// be read; clips as users have them (a sound track, B-frames in AVI, phones' and action
// cameras', cut, damaged, without times, an ASF capture of the program's own). (The graph
// playing a file on its streaming thread: threads_gst_test.cpp.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "../io/avi_support.h"
#include "acquire/directshow.h"
#include "codecs/formats.h"
#include "gst_support.h"
#include "io/kestrixio.h"
#include "mediadev/ff/ffinput.h"

using kxtest::GstEnv;

namespace {

constexpr int kW = 64, kH = 48;
constexpr size_t kFrameBytes = size_t(kW) * kH * 3;

// A clip of Frames frames written with Codec into Name; "" when ffmpeg fails.
std::string MakeClip(GstEnv& Env, const std::string& Name, int Frames, const std::string& Codec)
{
    const std::string path = Env.Dir.file(Name);
    return kxtest::MakeWavesClip(path, Frames, Codec) ? path : "";
}

using kxtest::FfCount;

using kxtest::MeanDiff;

// Frame I of ffmpeg's frames, back to back.
std::string FrameOf(const std::string& All, int I) { return All.substr(size_t(I) * kFrameBytes, kFrameBytes); }

using kxtest::NearFrame;

// Frames asked for out of order: backward, far forward, next, the same again.
const int kOrder[] = {7, 0, 11, 3, 4, 5, 5, 9, 1, 10, 2, 6, 8};

// Frames of a file of Count asked for out of order: the last, the first, seeks back and
// forth through the middle, and the next after some.
std::vector<int> OutOfOrder(int Count)
{
    const int h = Count / 2;
    return {Count - 1, 0, h, 1, h + 1, Count - 2, 2, h - 1, 3, Count - 3, h + 2, 4};
}

// The devices of the capture the table reads back: colour bars that move 3 pixels a frame
// (no two of its 40 frames alike), and a microphone.
const std::string kCaptureDevices =
    "video|Test Clip|videotestsrc is-live=true pattern=smpte75 horizontal-speed=3 num-buffers=40"
    "|video/x-raw,format=BGR,width=64,height=48,framerate=25/1\n"
    "audio|Test Microphone|audiotestsrc is-live=true wave=sine";

// An ASF capture of those devices through the graph (Windows Media video and sound, by the
// module's muxer) into Path, run to the clip's end; false when it does not end so.
bool CaptureAsf(const std::string& Path)
{
    TKXDirectShow ds;
    ds.SetVideoInput(0, 0);
    ds.SetAudioInput(0, 0);
    ds.CaptureFileName = Path;
    ds.Connect();
    ds.Run();
    int code = 0;
    bool ended = false, failed = false;
    const bool done = kxtest::PumpUntil([&] {
        while (ds.GetEventCode(code))
            (code == Kxds::EC_COMPLETE ? ended : failed) = true;
        return ended || failed;
    });
    ds.Disconnect();
    return done && ended && !failed;
}

}  // namespace

TEST(GstMediaFilesInterop, MatroskaFfv1FramesEqualFfmpegsAfterEverySeek)
{
    GstEnv env("");
    // Lossless and in RGB: every pixel must be ffmpeg's.
    const std::string clip = MakeClip(env, "clip.mkv", 12, "-c:v ffv1 -pix_fmt bgr0");
    ASSERT_FALSE(clip.empty());
    ASSERT_EQ(FfCount(clip), 12);
    const std::string all = avitest::FfFrames(clip, "bgr24");
    ASSERT_EQ(all.size(), 12 * kFrameBytes);

    TKestrixIO io;
    ASSERT_EQ(io.OpenMediaFile(clip), 12);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(io.GetParams()->MEDIAFILE_FRAMECOUNT, 12);
    EXPECT_EQ(io.GetParams()->WIDTH, kW);
    EXPECT_EQ(io.GetParams()->HEIGHT, kH);
    for (int n : kOrder) {
        SCOPED_TRACE(n);
        io.LoadFromMediaFile(n);
        EXPECT_EQ(io.GetParams()->MEDIAFILE_FRAMEDELAYTIME, 4);  // hundredths of a second
        EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(*io.GetKXBitmap()), FrameOf(all, n)));
    }
    EXPECT_EQ(Kestrixio::KXGetFileFramesCount(clip), 12);
}

TEST(GstMediaFilesInterop, H264InMp4FramesAreFfmpegs)
{
    GstEnv env("");
    // Key frames 10 apart and B-frames: frames are shown in another order than stored.
    const std::string clip = MakeClip(env, "clip.mp4", 30, "-c:v libx264 -pix_fmt yuv420p -g 10 -bf 2");
    ASSERT_FALSE(clip.empty());
    ASSERT_EQ(FfCount(clip), 30);
    const std::string all = avitest::FfFrames(clip, "bgr24");
    TKestrixIO io;
    ASSERT_EQ(io.OpenMediaFile(clip), 30);
    for (int n : {17, 0, 29, 12, 13, 14, 25, 3, 2}) {
        SCOPED_TRACE(n);
        io.LoadFromMediaFile(n);
        EXPECT_TRUE(NearFrame(avitest::Bgr(*io.GetKXBitmap()), all, n, 0));
    }
}

TEST(GstMediaFilesInterop, EveryContainerOpensWithFfprobesFrameCount)
{
    GstEnv env("");
    const struct {
        const char* Name;
        const char* Codec;
    } cases[] = {
        {"clip.webm", "-c:v libvpx -b:v 1M"},
        {"vp9.webm", "-c:v libvpx-vp9 -b:v 1M"},
        {"clip.mov", "-c:v mjpeg -pix_fmt yuvj420p -q:v 2"},
        {"clip.ogv", "-c:v libtheora -q:v 9"},
        {"clip.vob", "-c:v mpeg2video -q:v 2 -f vob"},
        {"clip.mpg", "-c:v mpeg1video -q:v 2 -f mpeg"},
        {"clip.ts", "-c:v mpeg2video -q:v 2"},
        {"mpeg4.mkv", "-c:v mpeg4 -q:v 2 -bf 2"},
        {"clip.mp4", "-c:v libx264 -pix_fmt yuv420p -g 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string clip = MakeClip(env, c.Name, 15, c.Codec);
        ASSERT_FALSE(clip.empty());
        const std::string all = avitest::FfFrames(clip, "bgr24");
        const int count = FfCount(clip);
        ASSERT_EQ(all.size(), size_t(count) * kFrameBytes);
        TKestrixIO io;
        EXPECT_EQ(io.OpenMediaFile(clip), count);
        EXPECT_EQ(Kestrixio::KXGetFileFramesCount(clip), count);
        for (int n : {count - 1, 0, count / 2, count / 2 + 1}) {
            SCOPED_TRACE(n);
            io.LoadFromMediaFile(n);
            EXPECT_TRUE(NearFrame(avitest::Bgr(*io.GetKXBitmap()), all, n, 0));
        }
    }
}

TEST(GstMediaFilesInterop, AFrameThatCannotBeReadLeavesTheImageAndSaysSo)
{
    GstEnv env("");
    const std::string clip = MakeClip(env, "clip.mkv", 12, "-c:v mjpeg -pix_fmt yuvj420p");
    ASSERT_FALSE(clip.empty());
    ASSERT_TRUE(kxtest::DamageFrame(clip, 5, env.Dir.file("damaged.mkv")));
    TKestrixIO io;
    ASSERT_EQ(io.OpenMediaFile(env.Dir.file("damaged.mkv")), 12);
    io.LoadFromMediaFile(4);
    EXPECT_FALSE(io.Aborting);
    const std::string four = avitest::Bgr(*io.GetKXBitmap());
    kxtest::WarningLog log;
    io.LoadFromMediaFile(5);
    EXPECT_TRUE(io.Aborting);
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(*io.GetKXBitmap()), four));
    EXPECT_NE(log.Text().find("Frame 5 of " + env.Dir.file("damaged.mkv") + " cannot be read: the decoder gives no frame 5"),
              std::string::npos)
        << log.Text();
    io.Aborting = false;
    io.LoadFromMediaFile(6);
    EXPECT_FALSE(io.Aborting);
    EXPECT_NE(avitest::Bgr(*io.GetKXBitmap()), four);
}

// The file is read through what was opened: another file renamed over its name meanwhile
// changes none of the frames read after it, whether a jump seeks the demultiplexer or makes
// a new one to read from the file's start. The MP4's table of sync samples names its last
// frame only, so that no seek gets before it: every jump falls back to a new demultiplexer.
TEST(GstMediaFilesInterop, AFileRenamedOverTheOneOpenedChangesNothing)
{
    GstEnv env("");
    const struct {
        const char* Name;
        int Frames;
        const char* Codec;
        bool LastSyncOnly;
        std::vector<int> Order;
    } cases[] = {
        {"clip.mkv", 12, "-c:v ffv1 -pix_fmt bgr0", false, {11, 3, 7, 0}},
        {"seekless.mp4", 150, "-c:v libx264 -pix_fmt yuv420p -g 10 -bf 2", true, {140, 100, 40, 141, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string clip = MakeClip(env, c.Name, c.Frames, c.Codec);
        const std::string other = env.Dir.file(std::string("other-") + c.Name);
        ASSERT_FALSE(clip.empty());
        ASSERT_TRUE(kxtest::MakeWavesClipWith(other, c.Frames, "25", "", std::string("-vf negate ") + c.Codec));
        if (c.LastSyncOnly) {
            // stss: size, name, version and flags, the count, then the samples (from 1).
            std::string bytes = kxtest::ReadFileBytes(clip);
            const size_t stss = bytes.find("stss"), stsz = bytes.find("stsz");
            ASSERT_NE(stss, std::string::npos);
            ASSERT_NE(stsz, std::string::npos);
            ASSERT_LE(stsz + 16, bytes.size());
            bytes.replace(stss + 8, 4, std::string("\0\0\0\1", 4));
            bytes.replace(stss + 12, 4, bytes.substr(stsz + 12, 4));  // the sample count: the last
            kxtest::WriteFileBytes(clip, bytes);
        }
        ASSERT_EQ(FfCount(clip), c.Frames);
        const std::string all = avitest::FfFrames(clip, "bgr24");
        ASSERT_EQ(all.size(), size_t(c.Frames) * kFrameBytes);
        TKestrixIO io;
        ASSERT_EQ(io.OpenMediaFile(clip), c.Frames);
        io.LoadFromMediaFile(0);
        ASSERT_EQ(std::rename(other.c_str(), clip.c_str()), 0);
        for (int n : c.Order) {
            SCOPED_TRACE(n);
            io.LoadFromMediaFile(n);
            EXPECT_FALSE(io.Aborting);
            io.Aborting = false;
            EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(*io.GetKXBitmap()), FrameOf(all, n)));
        }
    }
}

// Each clip with a sound track opens as its video does: its frame count ffprobe's, its
// first frame's size ffmpeg's, and so the count of the I/O component's frames. Every frame
// asked for is ffmpeg's frame n (as ffmpeg shows it: upright, by the range the stream
// says, the n-th its decoder gives), asked out of order after the open, then every frame
// once, each right after a jump of half the clip forward or back (where a demultiplexer's
// seek may land elsewhere than it says, on a key frame without a time, or leave frames out
// after it), then every frame in order.
TEST(GstMediaFilesInterop, UsersClipsReadAsFfmpegShowsThem)
{
    GstEnv env(kCaptureDevices);
    std::vector<kxtest::TUsersClip> clips = kxtest::UsersClips();
    for (const auto& more :
         {kxtest::ProgramStreamClips(), kxtest::SeekClips(), kxtest::HardClips(), kxtest::HeaderOrderClips(),
          kxtest::GapClips()})
        clips.insert(clips.end(), more.begin(), more.end());
    const std::vector<kxtest::TUsersClip> pictures = kxtest::PictureClips();
    clips.insert(clips.end(), pictures.begin(), pictures.end());
    // The program's own capture file, Windows Media video 64 x 48 and its sound.
    kxtest::TUsersClip asf{"capture.asf", "", "25", "", "", 64, 48, 40};
    asf.Make = CaptureAsf;
    clips.push_back(asf);
    for (const kxtest::TUsersClip& c : clips) {
        SCOPED_TRACE(c.Name);
        if (!kxtest::FfCanMake(c))
            continue;
        const std::string clip = kxtest::MakeUsersClip(env.Dir, c);
        ASSERT_FALSE(clip.empty());
        if (c.Holds) {
            const auto holds = c.Holds(clip);
            if (!holds) {
                ADD_FAILURE() << "the clip is not the case it stands for: " << holds.message();
                continue;
            }
        }
        const int count = FfCount(clip);
        const size_t bytes = size_t(c.Width) * size_t(c.Height) * 3;
        const std::string all = avitest::FfFrames(clip, "bgr24", "-fps_mode passthrough");
        ASSERT_GT(count, 12);
        ASSERT_EQ(all.size(), size_t(count) * bytes);
        TKestrixIO io;
        if (io.OpenMediaFile(clip) != count) {
            ADD_FAILURE() << "the clip did not open with " << count << " frames";
            continue;
        }
        EXPECT_EQ(io.GetParams()->WIDTH, c.Width);
        EXPECT_EQ(io.GetParams()->HEIGHT, c.Height);
        EXPECT_EQ(Kestrixio::KXGetFileFramesCount(clip), count);
        std::vector<int> order = OutOfOrder(count);
        const int half = (count + 1) / 2;
        for (int k = 0; k < half; ++k)
            for (int n : {k, k + half})
                if (n < count)
                    order.push_back(n);
        for (int n = 0; n < count; ++n)
            order.push_back(n);
        int wrong = 0;
        std::set<int> cut;
        for (int n : order) {
            io.LoadFromMediaFile(n);
            // A frame whose bytes the file's end cut is read as its decoder makes it of what is
            // left, flagged.
            if (io.Aborting && c.Kept < 100) {
                cut.insert(n);
                EXPECT_EQ(io.GetLoadFailure(), "Cannot read \"" + clip + "\": " + Kxff::kKXFfCutShort) << "frame " << n;
            } else {
                EXPECT_FALSE(io.Aborting) << "frame " << n;
            }
            const auto near = NearFrame(avitest::Bgr(*io.GetKXBitmap()), all, n, c.Tolerance, bytes);
            if (!near && ++wrong <= 3)
                ADD_FAILURE() << near.message();
        }
        EXPECT_EQ(wrong, 0) << "frames that were not ffmpeg's, of " << order.size() << " asked for";
        EXPECT_LE(cut.size(), 1u);
    }
}
