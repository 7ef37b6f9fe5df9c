// A media file's sound played beside its video (TKXDirectShow::RenderAudio), through the
// GStreamer module, files made by ffmpeg: a sink of the tests' own in the audio output's
// place records what it is given and when; the sound follows the graph (run, pause, seeks,
// rate, stop) while the video's frames and their times stay as they are without it, also
// for a file without sound, one whose sound is broken, an output that takes no sound, and
// the default audio output, which this machine may lack.
#include <gtest/gtest.h>

#include <gst/base/gstbasesink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>

#include "../io/avi_support.h"
#include "acquire/directshow.h"
#include "acquire/media/mediagraph.h"
#include "gst_support.h"
#include "media_support.h"
#include "platform/messages.h"
#include "view/kestrixview.h"

using kxtest::GstEnv;
using kxtest::PumpUntil;

namespace {

using Clock = std::chrono::steady_clock;

// One buffer the sink played: when, and the file's time it runs from and to (ns).
struct TPlayed {
    Clock::time_point At;
    int64_t From, To;
};

// What every sink of the tests' kind was given, under one lock made before GStreamer's
// threads run.
std::mutex gSinkLock;
std::condition_variable gSinkWake;
int gSinksMade = 0;
std::vector<TPlayed> gPlayed;
uint64_t gBytes = 0;
bool gHold = false;  // the sinks take no sound: each holds what it is given until let go
int gHolding = 0;    // how many sinks hold a buffer
bool gKeepDecoder = false;       // a sink that starts takes a reference to its pipeline's decoder
GstElement* gKeptDecoder = nullptr;

struct KxTestSoundSink {
    GstBaseSink Parent;
    bool LetGo;  // told to stop waiting (a flush, a stop)
};
struct KxTestSoundSinkClass {
    GstBaseSinkClass Parent;
};

G_DEFINE_TYPE(KxTestSoundSink, kx_test_sound_sink, GST_TYPE_BASE_SINK)

// While the sinks take no sound, a sink holds what it is given until it is let go, or until
// they take sound again: whether it was let go.
bool Held(GstBaseSink* Sink)
{
    auto* self = reinterpret_cast<KxTestSoundSink*>(Sink);
    std::unique_lock<std::mutex> l(gSinkLock);
    if (!gHold)
        return false;
    ++gHolding;
    gSinkWake.wait(l, [&] { return self->LetGo || !gHold; });
    --gHolding;
    return self->LetGo;
}

GstFlowReturn SinkRender(GstBaseSink* Sink, GstBuffer* Buffer)
{
    if (Held(Sink))
        return GST_FLOW_FLUSHING;
    GstSegment segment;
    GST_OBJECT_LOCK(Sink);
    gst_segment_copy_into(&Sink->segment, &segment);
    GST_OBJECT_UNLOCK(Sink);
    const GstClockTime pts = GST_BUFFER_PTS(Buffer), d = GST_BUFFER_DURATION(Buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts))
        return GST_FLOW_OK;
    const guint64 from = gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, pts);
    const guint64 to =
        gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, pts + (GST_CLOCK_TIME_IS_VALID(d) ? d : 0));
    std::lock_guard<std::mutex> g(gSinkLock);
    gPlayed.push_back({Clock::now(), int64_t(from), int64_t(to)});
    gBytes += gst_buffer_get_size(Buffer);
    return GST_FLOW_OK;
}

// The decoder bin of the pipeline Sink plays in, with a reference; nullptr for none.
GstElement* PipelineDecoder(GstBaseSink* Sink)
{
    GstObject* pipeline = gst_object_get_parent(GST_OBJECT(Sink));
    if (!pipeline)
        return nullptr;
    GstElement* decoder = nullptr;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
    GValue v = G_VALUE_INIT;
    while (!decoder && gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&v));
        GstElementFactory* f = gst_element_get_factory(e);
        if (f && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), "decodebin") == 0)
            decoder = GST_ELEMENT(gst_object_ref(e));
        g_value_reset(&v);
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    gst_object_unref(pipeline);
    return decoder;
}

void kx_test_sound_sink_class_init(KxTestSoundSinkClass* Class)
{
    static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                               GST_STATIC_CAPS("audio/x-raw"));
    gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(Class), &sink);
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(Class), "The tests' sound sink", "Sink/Audio",
                                          "Records the sound it plays", "Lineshift");
    GST_BASE_SINK_CLASS(Class)->render = SinkRender;
    GST_BASE_SINK_CLASS(Class)->preroll = [](GstBaseSink* Sink, GstBuffer*) {
        return Held(Sink) ? GST_FLOW_FLUSHING : GST_FLOW_OK;
    };
    GST_BASE_SINK_CLASS(Class)->start = [](GstBaseSink* Sink) {
        std::lock_guard<std::mutex> g(gSinkLock);
        if (gKeepDecoder && !gKeptDecoder)
            gKeptDecoder = PipelineDecoder(Sink);
        return gboolean(TRUE);
    };
    GST_BASE_SINK_CLASS(Class)->unlock = [](GstBaseSink* Sink) {
        std::lock_guard<std::mutex> g(gSinkLock);
        reinterpret_cast<KxTestSoundSink*>(Sink)->LetGo = true;
        gSinkWake.notify_all();
        return gboolean(TRUE);
    };
    GST_BASE_SINK_CLASS(Class)->unlock_stop = [](GstBaseSink* Sink) {
        std::lock_guard<std::mutex> g(gSinkLock);
        reinterpret_cast<KxTestSoundSink*>(Sink)->LetGo = false;
        return gboolean(TRUE);
    };
}

void kx_test_sound_sink_init(KxTestSoundSink* Sink)
{
    std::lock_guard<std::mutex> g(gSinkLock);
    ++gSinksMade;
    Sink->LetGo = false;
}

// The audio output while the object lives: the tests' sink, one that takes no sound, or the
// default output; the sinks' record emptied.
enum class TOutput { Recording, Stuck, Default };
class SoundSink {
public:
    explicit SoundSink(TOutput Output = TOutput::Recording)
    {
        static const bool registered = [] {
            gst_init(nullptr, nullptr);
            return gst_element_register(nullptr, "kxtestsoundsink", GST_RANK_NONE, kx_test_sound_sink_get_type());
        }();
        EXPECT_TRUE(registered);
        if (Output != TOutput::Default)
            setenv("KX_MEDIA_GST_TEST_AUDIO_SINK", "kxtestsoundsink", 1);
        std::lock_guard<std::mutex> g(gSinkLock);
        gHold = Output == TOutput::Stuck;
        gSinksMade = 0;
        gPlayed.clear();
        gBytes = 0;
    }
    ~SoundSink()
    {
        unsetenv("KX_MEDIA_GST_TEST_AUDIO_SINK");
        Hold(false);
        if (GstElement* e = KeptDecoder())
            gst_object_unref(e);
    }
    SoundSink(const SoundSink&) = delete;
    SoundSink& operator=(const SoundSink&) = delete;

    int Made() const
    {
        std::lock_guard<std::mutex> g(gSinkLock);
        return gSinksMade;
    }
    uint64_t Bytes() const
    {
        std::lock_guard<std::mutex> g(gSinkLock);
        return gBytes;
    }
    std::vector<TPlayed> Played() const
    {
        std::lock_guard<std::mutex> g(gSinkLock);
        return gPlayed;
    }
    // The sinks take no sound from now on (Yes), or take it again.
    void Hold(bool Yes)
    {
        {
            std::lock_guard<std::mutex> g(gSinkLock);
            gHold = Yes;
        }
        gSinkWake.notify_all();
    }
    // Whether a sink holds a buffer it was given.
    bool Holding() const
    {
        std::lock_guard<std::mutex> g(gSinkLock);
        return gHolding > 0;
    }
    // The next sink that starts keeps its pipeline's decoder alive for the test, which takes
    // it with KeptDecoder (a reference; nullptr before).
    void KeepDecoder()
    {
        std::lock_guard<std::mutex> g(gSinkLock);
        gKeepDecoder = true;
    }
    GstElement* KeptDecoder()
    {
        std::lock_guard<std::mutex> g(gSinkLock);
        GstElement* e = gKeptDecoder;
        gKeptDecoder = nullptr;
        gKeepDecoder = false;
        return e;
    }
};

// Path with every byte of its sound's packets changed, into Out; false when ffprobe finds
// no sound.
bool DamageSound(const std::string& Path, const std::string& Out)
{
    std::string list;
    kxtest::RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size -of compact=p=0:nk=1 '" +
                           Path + "'",
                       &list);
    std::string bytes = kxtest::ReadFileBytes(Path);
    std::istringstream lines(list);
    std::string line;
    int packets = 0;
    while (std::getline(lines, line)) {
        size_t size = 0, pos = 0;
        if (std::sscanf(line.c_str(), "%zu|%zu", &size, &pos) != 2 || pos > bytes.size() || size > bytes.size() - pos)
            continue;
        for (size_t i = pos; i < pos + size; ++i)
            bytes[i] = char(bytes[i] ^ 0x5A);
        ++packets;
    }
    kxtest::WriteFileBytes(Out, bytes);
    return packets > 0;
}

// The sound's time where the sink stands: the end of the last buffer it played (ns); -1
// before any.
int64_t SoundAt(const SoundSink& Sink)
{
    const std::vector<TPlayed> p = Sink.Played();
    return p.empty() ? -1 : p.back().To;
}

// The sound is roughly in step with the video: the two start a few milliseconds apart, and
// each stands on a frame or a buffer of some tens of milliseconds. A busy machine may hold
// one of them back for a moment, so they are given to be seen in step while the video runs
// on two seconds of its time (a sound that does not follow it falls behind meanwhile).
::testing::AssertionResult InStep(TKXDirectShow& Ds, const SoundSink& Sink)
{
    const int64_t start = Ds.GetPosition() * 100;
    int64_t video = 0, sound = -1;
    bool inStep = false;
    PumpUntil(
        [&] {
            video = Ds.GetPosition() * 100;
            sound = SoundAt(Sink);
            inStep = sound >= 0 && std::abs(video - sound) <= 250000000;
            return inStep || video >= start + 2000000000;
        },
        10);
    if (inStep)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the video stands at " << video / 1000000 << " ms, the sound at "
                                         << sound / 1000000 << " ms";
}

// Waits Ms milliseconds for the last buffers on their way, then as long again: whether the
// sink played nothing more meanwhile.
bool Silent(const SoundSink& Sink, int Ms = 150)
{
    kxtest::PumpFor(Ms);
    const uint64_t bytes = Sink.Bytes();
    kxtest::PumpFor(Ms);
    return Sink.Bytes() == bytes;
}

// The first buffer the sink played after its first Count that starts before Before (ns):
// after a seek back, the first of the new place (a buffer of the old one may still come).
bool FirstAfter(const SoundSink& Sink, size_t Count, TPlayed& First, int64_t Before = INT64_MAX)
{
    return PumpUntil(
        [&] {
            const std::vector<TPlayed> p = Sink.Played();
            for (size_t i = Count; i < p.size(); ++i)
                if (p[i].From < Before) {
                    First = p[i];
                    return true;
                }
            return false;
        },
        5);
}

// The lines of the media layer's warnings that say a sound is not played.
std::vector<std::string> NotPlayed(kxtest::WarningLog& Log)
{
    std::vector<std::string> out;
    std::istringstream lines(Log.Text());
    for (std::string l; std::getline(lines, l);)
        if (l.find("The sound of ") == 0)
            out.push_back(l);
    return out;
}

const std::string kTone = "-f lavfi -i sine=frequency=440:duration=";
const std::string kMp4 = "-c:v libx264 -pix_fmt yuv420p -c:a aac";

}  // namespace

TEST(GstMediaSound, FollowsRunPauseSeeksRateAndStop)
{
    SoundSink sink;
    GstEnv env("");
    const std::string clip = env.Dir.file("tone.mp4");
    ASSERT_TRUE(kxtest::MakeWavesClipWith(clip, 150, "25", kTone + "6", kMp4));  // 6 s
    kxtest::WarningLog log;
    TKXDirectShow ds;
    ds.MediaFileName = clip;
    ds.RenderAudio = true;
    ds.EnableSampleGrabber = true;
    ds.Connect();
    EXPECT_TRUE(Silent(sink, 100));  // connected: nothing plays yet
    EXPECT_EQ(sink.Bytes(), 0u);

    // Running, the sound plays with the video (which it does not hold back: a busy machine
    // may start it some frames after the video, so it is looked for while the video runs on);
    // paused, it holds.
    ds.Run();
    ASSERT_TRUE(PumpUntil([&] { return ds.GetPosition() >= 4000000; }, 5));
    EXPECT_TRUE(InStep(ds, sink));
    EXPECT_GT(sink.Bytes(), 0u);
    ds.Pause();
    EXPECT_TRUE(Silent(sink));

    // Sought while paused, it starts from the new frame with the next Run.
    ds.SetPosition(10000000);
    size_t played = sink.Played().size();
    EXPECT_TRUE(Silent(sink, 100));
    ds.Run();
    TPlayed first{};
    ASSERT_TRUE(FirstAfter(sink, played, first));
    EXPECT_GE(first.From, 980000000);
    EXPECT_LE(first.From, std::max<int64_t>(1150000000, ds.GetPosition() * 100 + 250000000));
    kxtest::PumpFor(150);
    EXPECT_TRUE(InStep(ds, sink));

    // Twice as fast: the sound keeps up with the video after that has run on two seconds of
    // its time (at its own speed it would be a second behind).
    ds.SetRate(2.0);
    const int64_t from = ds.GetPosition();
    ASSERT_TRUE(PumpUntil([&] { return ds.GetPosition() >= from + 20000000; }, 10));
    EXPECT_TRUE(InStep(ds, sink));

    // Its output taking nothing, the sound holds the video back in nothing: the video runs on.
    sink.Hold(true);
    ASSERT_TRUE(PumpUntil([&] { return sink.Holding(); }, 5));
    const int64_t held = ds.GetPosition();
    EXPECT_TRUE(PumpUntil([&] { return ds.GetPosition() >= held + 10 * 400000; }, 10));
    EXPECT_TRUE(sink.Holding());
    sink.Hold(false);

    // Sought back while running: from the frame the video shows next, at once.
    played = sink.Played().size();
    ds.SetPosition(2000000);
    ASSERT_TRUE(FirstAfter(sink, played, first, 1000000000));
    EXPECT_GE(first.From, 220000000);
    // No further than where the video has come to meanwhile (a busy machine delays both).
    EXPECT_LE(first.From, std::max<int64_t>(450000000, ds.GetPosition() * 100 + 250000000));
    kxtest::PumpFor(100);
    EXPECT_TRUE(InStep(ds, sink));

    // Stopped, it is silent; run again, it goes on from where the video stands.
    ds.Stop();
    EXPECT_TRUE(Silent(sink));
    played = sink.Played().size();
    const int64_t stood = ds.GetPosition() * 100;
    ds.Run();
    ASSERT_TRUE(FirstAfter(sink, played, first));
    EXPECT_GE(first.From, stood - 20000000);
    EXPECT_LE(first.From, std::max(stood, ds.GetPosition() * 100) + 300000000);
    kxtest::PumpFor(100);
    EXPECT_TRUE(InStep(ds, sink));
    ds.Disconnect();
    EXPECT_TRUE(Silent(sink));
    EXPECT_TRUE(NotPlayed(log).empty()) << log.Text();
}

// What is written on the standard error while the object lives (an audio output that
// cannot be opened says so there: ALSA and OpenAL do).
class StderrLog {
public:
    StderrLog() { testing::internal::CaptureStderr(); }
    ~StderrLog() { Take(); }
    StderrLog(const StderrLog&) = delete;
    StderrLog& operator=(const StderrLog&) = delete;
    std::string Take()
    {
        if (!FTaken)
            FText = testing::internal::GetCapturedStderr();
        FTaken = true;
        return FText;
    }

private:
    bool FTaken = false;
    std::string FText;
};

// With and without RenderAudio, the video shows the same frames and comes to its end, also
// for a file without sound, one whose sound cannot be decoded, with an output that takes no
// sound (the video does not wait for it), and with the default audio output, which this
// machine may lack (the sound inaudible where there is one); what keeps a sound from being
// played is said once. A file without sound opens no output at all.
TEST(GstMediaSound, TheVideoIsAsWithoutItsSound)
{
    GstEnv env("");
    enum TSays { Nothing, Once, AtMostOnce };
    const struct {
        const char* Name;
        std::string Inputs, Codec;  // ffmpeg's input and output options of the sound
        bool Damaged;               // every byte of the sound's packets changed
        TOutput Output;
        TSays Says;       // that the sound is not played
        const char* Why;  // the reason's start ("" for any)
    } cases[] = {
        {"tone.mp4", kTone + "1", "-c:a aac", false, TOutput::Recording, Nothing, ""},
        {"silent.mp4", "", "-an", false, TOutput::Recording, Once, "it has no sound track"},
        {"silent-default.mp4", "", "-an", false, TOutput::Default, Once, "it has no sound track"},
        {"broken.mp4", kTone + "1", "-c:a aac", true, TOutput::Recording, Once, ""},
        // An output that takes no sound at all: whatever waited for it would wait for ever.
        {"stuck.mp4", kTone + "1", "-c:a aac", false, TOutput::Stuck, Nothing, ""},
        {"default.mp4", kTone + "1", "-af volume=0 -c:a aac", false, TOutput::Default, AtMostOnce,
         "there is no audio output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string clip = env.Dir.file(c.Name);
        const std::string made = c.Damaged ? env.Dir.file("made.mp4") : clip;
        ASSERT_TRUE(kxtest::MakeWavesClipWith(made, 10, "25", c.Inputs, "-c:v libx264 -pix_fmt yuv420p " + c.Codec));
        if (c.Damaged)
            ASSERT_TRUE(DamageSound(made, clip));
        struct TRun {
            int Frames = 0;
            std::vector<int> Codes;
            int64_t Ms = 0;  // from Run to the end of the stream
            std::string Last, Sixth;
        } runs[2];
        const bool sound = !c.Inputs.empty();
        for (bool render : {false, true}) {
            SoundSink sink(c.Output);
            kxtest::WarningLog log;
            std::unique_ptr<StderrLog> err(render && !sound ? new StderrLog : nullptr);
            TRun& r = runs[render];
            kxtest::FileGraph graph(clip);
            TKXDirectShow& ds = graph.Ds;
            std::atomic<int>& frames = graph.Frames;
            ds.RenderAudio = render;
            ds.Connect();
            ds.SetRate(2.0);
            const auto start = Clock::now();
            ds.Run();
            int code = 0;
            ASSERT_TRUE(PumpUntil([&] { return ds.GetEventCode(code); }, 10));
            r.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            r.Codes.push_back(code);
            kxtest::PumpFor(50);  // the last frames told
            while (ds.GetEventCode(code))
                r.Codes.push_back(code);
            r.Frames = frames;
            // The last frame shown, and one sought while paused.
            ds.Pause();
            TKXBitmap b;
            ds.GetSample(&b);
            r.Last = avitest::Bgr(b);
            ds.SetPosition(5 * 400000);
            ds.GetSample(&b);
            r.Sixth = avitest::Bgr(b);
            if (!render) {
                // Nothing of the sound is made.
                ds.Disconnect();
                EXPECT_TRUE(NotPlayed(log).empty()) << log.Text();
                EXPECT_EQ(sink.Made(), 0);
                continue;
            }
            if (c.Says != Nothing)
                PumpUntil([&] { return !NotPlayed(log).empty(); }, 3);
            else if (c.Output == TOutput::Recording)
                EXPECT_TRUE(PumpUntil([&] { return sink.Bytes() > 0; }, 5));
            // Said once, whatever the graph does after.
            ds.SetPosition(0);
            ds.Run();
            kxtest::PumpFor(100);
            ds.Disconnect();
            if (err) {
                // No output was tried: none made, none that wrote why it cannot be opened.
                EXPECT_EQ(sink.Made(), 0);
                EXPECT_EQ(err->Take(), "");
            }
            const std::vector<std::string> said = NotPlayed(log);
            if (c.Says == Nothing) {
                EXPECT_TRUE(said.empty()) << log.Text();
                continue;
            }
            if (c.Says == AtMostOnce && said.empty()) {
                std::printf("%s: its reason left out, as this machine has an audio output\n", c.Name);
                continue;
            }
            ASSERT_EQ(said.size(), 1u) << log.Text();
            const std::string head = "The sound of " + clip + " is not played: ";
            EXPECT_EQ(said[0].substr(0, head.size() + std::strlen(c.Why)), head + c.Why);
            EXPECT_EQ(sink.Bytes(), 0u);
        }
        EXPECT_EQ(runs[1].Frames, 10);
        EXPECT_EQ(runs[1].Frames, runs[0].Frames);
        EXPECT_EQ(runs[1].Codes, std::vector<int>{Kxds::EC_COMPLETE});
        EXPECT_EQ(runs[1].Codes, runs[0].Codes);
        EXPECT_EQ(runs[0].Last.size(), size_t(64 * 48 * 3));
        EXPECT_TRUE(avitest::SameBytes(runs[1].Last, runs[0].Last));
        EXPECT_TRUE(avitest::SameBytes(runs[1].Sixth, runs[0].Sixth));
        // Ten frames at twice 25 a second: no sooner than 200 ms, with the sound too (a busy
        // machine may take longer, with or without it).
        EXPECT_GE(runs[1].Ms, 180);
    }
}

// A decoder whose streaming thread outlives the pipeline's teardown (an element it added
// while the pipeline went down keeps running) may still say that it has handed out its
// streams, or met one it cannot decode, after the sound has gone: what it writes is still
// there (the thread sanitizer, which runs this test, sees a write into freed memory).
TEST(GstMediaSound, ADecoderOutlivingItsSoundWritesIntoNothingFreed)
{
    SoundSink sink;
    GstEnv env("");
    const std::string clip = env.Dir.file("tone.mp4");
    ASSERT_TRUE(kxtest::MakeWavesClipWith(clip, 10, "25", kTone + "1", kMp4));
    sink.KeepDecoder();
    {
        std::unique_ptr<Kxds::TKXMediaSound> sound = Kxds::KXOpenMediaSound(clip);
        ASSERT_TRUE(sound);
        sound->SetState(Kxds::gstRunning);
        ASSERT_TRUE(PumpUntil([&] { return sink.Bytes() > 0; }));
    }
    GstElement* decoder = sink.KeptDecoder();
    ASSERT_TRUE(decoder);
    g_signal_emit_by_name(decoder, "no-more-pads");
    GstPad* pad = gst_pad_new("src", GST_PAD_SRC);
    GstCaps* caps = gst_caps_new_empty_simple("audio/x-unknown");
    g_signal_emit_by_name(decoder, "unknown-type", pad, caps);
    gst_caps_unref(caps);
    gst_object_unref(pad);
    gst_object_unref(decoder);
}
