// A media file's sound through the GStreamer layer: the pipeline that decodes its sound
// only, and the thread that builds it, holds it, seeks it and lets it go as asked.
#include "mediadev/gst/gstsound.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "acquire/media/mediadevice.h"

namespace Kxgst {

namespace {

// How long the player waits at a time before it looks whether it must quit, reads the
// pipeline's errors, or takes a new target.
constexpr int kSliceMs = 50;
// How long a sound may take to stand ready at a time (opened, or after a seek).
constexpr auto kReadyLimit = std::chrono::seconds(10);

constexpr const char* kTestSink = "KX_MEDIA_GST_TEST_AUDIO_SINK";

// What decodebin's signal handlers write on its streaming threads and the player reads,
// under one lock made before any of those threads runs (they may be ones GStreamer made
// long before and kept, which would not see a lock of the record's own being made).
std::mutex gStreamsLock;

// Only sound is decoded: a decoder or parser of pictures or text is not plugged, its
// stream handed out as it is (and dropped, unlinked). Demultiplexers are, whatever their
// streams.
int OnAutoplugSelect(GstElement*, GstPad*, GstCaps*, GstElementFactory* Factory, gpointer)
{
    const char* klass = gst_element_factory_get_metadata(Factory, GST_ELEMENT_METADATA_KLASS);
    const bool pictures = klass && !std::strstr(klass, "Demuxer") && !std::strstr(klass, "Audio") &&
                          (std::strstr(klass, "Video") || std::strstr(klass, "Image") ||
                           std::strstr(klass, "Subtitle"));
    return pictures ? kxAutoplugExpose : kxAutoplugTry;
}

}  // namespace

struct TKXGstSound::TStreams {
    bool AllPads = false;   // decodebin has handed out every stream
    std::string Undecoded;  // the caps of a sound no decoder takes
};

namespace {

// A decoder's record, held by each of its signal handlers until the handler goes with the
// decoder: a streaming thread may outlive the pipeline's teardown (an element the decoder
// added while the pipeline went down runs on) and still say what it found.
using TStreamsRef = std::shared_ptr<TKXGstSound::TStreams>;

void FreeStreamsRef(gpointer Data, GClosure*)
{
    std::lock_guard<std::mutex> g(gStreamsLock);
    delete static_cast<TStreamsRef*>(Data);
}

void OnNoMorePads(GstElement*, gpointer Data)
{
    std::lock_guard<std::mutex> g(gStreamsLock);
    (*static_cast<TStreamsRef*>(Data))->AllPads = true;
}

void OnUnknownType(GstElement*, GstPad*, GstCaps* Caps, gpointer Data)
{
    if (!Caps || gst_caps_get_size(Caps) == 0 ||
        !g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(Caps, 0)), "audio/"))
        return;
    TGCharPtr text(gst_caps_to_string(Caps));
    std::lock_guard<std::mutex> g(gStreamsLock);
    TKXGstSound::TStreams* s = static_cast<TStreamsRef*>(Data)->get();
    // On a streaming thread: a copy that cannot be made leaves the caps unnamed, never an
    // exception through GStreamer's C.
    try {
        if (s->Undecoded.empty())
            s->Undecoded = text ? text.get() : "";
    } catch (const std::bad_alloc&) {
        s->Undecoded = "";
    }
}

// The sink: the automatic one, or the tests' (see the header), playing in time.
GstElement* OutputSink(std::string& Description, std::string& Error)
{
    const char* test = std::getenv(kTestSink);
    if (!test || !*test) {
        Description = "autoaudiosink";
        return KXGstMake("autoaudiosink", Error);
    }
    Description = test;
    GstElementFactory* f = gst_element_factory_find(test);
    const char* klass = f ? gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS) : nullptr;
    const bool sink = klass && std::strstr(klass, "Sink");
    if (f)
        gst_object_unref(f);
    if (!sink) {
        Error = std::string("GStreamer has no sink element ") + test;
        return nullptr;
    }
    GstElement* e = KXGstMake(test, Error);
    if (e && g_object_class_find_property(G_OBJECT_GET_CLASS(e), "sync"))
        g_object_set(e, "sync", TRUE, nullptr);
    return e;
}

// Whether the automatic sink found no audio output and stands in for one with a sink that
// plays nothing; the reason it gives (the first output it tried) goes into Why.
bool NoOutput(GstElement* Auto, GstElement* Pipeline, std::string& Why)
{
    bool none = false;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(Auto));
    GValue v = G_VALUE_INIT;
    if (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
        GstElementFactory* f = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&v)));
        const char* name = f ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)) : nullptr;
        none = name && std::strstr(name, "fake");
        g_value_reset(&v);
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    if (!none)
        return false;
    std::string reason;
    GstBus* bus = gst_element_get_bus(Pipeline);
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING)) {
        GError* err = nullptr;
        gst_message_parse_warning(m, &err, nullptr);
        reason = KXGstTakeError(err);
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    Why = "there is no audio output" + (reason.empty() ? std::string() : " (" + reason + ")");
    return true;
}

// Time (ns), asked at At, where it stands now at Rate.
int64_t RunOn(int64_t Time, std::chrono::steady_clock::time_point At, double Rate)
{
    const auto ran = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - At);
    return std::clamp<int64_t>(Time + int64_t(std::min(double(ran.count()) * Rate, double(kMaxFileTime))), 0,
                               kMaxFileTime);
}

}  // namespace

TKXGstSound::TKXGstSound(std::string FileName, TSay Say, void* Data)
    : FFileName(std::move(FileName)), FSay(Say), FData(Data)
{
    FThread = std::thread([this] { Play(); });
}

TKXGstSound::~TKXGstSound()
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FQuit = true;
    }
    FWake.notify_all();
    FThread.join();
}

bool TKXGstSound::SetState(int State)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FGaveUp)
            return false;
        // The time asked runs on while the sound plays, and stands still while it does not.
        const bool running = FTarget.At != TClock::time_point{};
        if (State == KXMD_RUNNING && !running) {
            FTarget.At = TClock::now();
        } else if (State != KXMD_RUNNING && running) {
            FTarget.Time = RunOn(FTarget.Time, FTarget.At, FTarget.Rate);
            FTarget.At = {};
        }
        FTarget.State = State;
        ++FTarget.Changes;
    }
    FWake.notify_all();
    return true;
}

bool TKXGstSound::Seek(int64_t Time, double Rate)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FGaveUp)
            return false;
        FTarget.Time = std::clamp<int64_t>(Time, 0, kMaxFileTime);
        FTarget.Rate = Rate;
        FTarget.At = FTarget.State == KXMD_RUNNING ? TClock::now() : TClock::time_point{};
        ++FTarget.Seeks;
        ++FTarget.Changes;
    }
    FWake.notify_all();
    return true;
}

bool TKXGstSound::Quitting()
{
    std::lock_guard<std::mutex> g(FLock);
    return FQuit;
}

void TKXGstSound::Play()
{
    uint64_t seen = 0;
    std::string why;
    for (;;) {
        TTarget t;
        {
            std::unique_lock<std::mutex> l(FLock);
            FWake.wait_for(l, std::chrono::milliseconds(kSliceMs), [&] { return FQuit || FTarget.Changes != seen; });
            if (FQuit)
                break;
            t = FTarget;
        }
        // An error the pipeline met while it played (a sound that cannot be decoded).
        if (FPipeline && !(why = FPipeline->TakeError()).empty())
            break;
        if (t.Changes == seen)
            continue;
        if (!Apply(t, why))
            break;
        seen = t.Changes;
    }
    FPipeline.reset();
    {
        std::lock_guard<std::mutex> g(gStreamsLock);
        FStreams.reset();
    }
    if (why.empty())
        return;
    {
        std::lock_guard<std::mutex> g(FLock);
        FGaveUp = true;
    }
    if (FSay)
        FSay(FData, why.c_str());
}

bool TKXGstSound::Build(std::string& Why)
{
    if (!KXGstStart(Why))
        return false;
    // Each decoder has a record of its own: that of an earlier pipeline may still write
    // into the one it was given.
    {
        std::lock_guard<std::mutex> g(gStreamsLock);
        FStreams = std::make_shared<TStreams>();
    }
    auto p = std::make_unique<TKXGstPipeline>();
    GstElement* file = KXGstMake("filesrc", Why);
    if (file)
        g_object_set(file, "location", FFileName.c_str(), nullptr);
    GstElement *decoder = nullptr, *convert = nullptr;
    if (!p->Chain(file, "filesrc", Why) || !(decoder = p->ChainNew("decodebin", Why)) ||
        !(convert = p->ChainNew("audioconvert", Why, TKXGstLatePads::FirstSound)) ||
        !p->ChainNew("audioresample", Why))
        return false;
    // The system's monotonic clock, which paces the video too: an audio sink follows it
    // (skewing its output) rather than its device's own, so that the sound does not drift
    // from the video over a long play.
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(p->Get()), clock);
    gst_object_unref(clock);
    g_signal_connect(decoder, "autoplug-select", G_CALLBACK(OnAutoplugSelect), nullptr);
    for (const auto& [signal, handler] : {std::pair{"no-more-pads", G_CALLBACK(OnNoMorePads)},
                                          std::pair{"unknown-type", G_CALLBACK(OnUnknownType)}}) {
        TStreamsRef* ref = nullptr;
        {
            std::lock_guard<std::mutex> g(gStreamsLock);
            ref = new TStreamsRef(FStreams);
        }
        g_signal_connect_data(decoder, signal, handler, ref, FreeStreamsRef, GConnectFlags(0));
    }
    FPipeline = std::move(p);
    FConvert = convert;
    FSeeks = 0;
    // The file's sound is looked for before an output is opened: a file without one opens
    // none (an automatic sink tries every output there is). Until then the converter holds
    // what decodebin hands it, and nothing after it is made.
    GstPad* in = gst_element_get_static_pad(convert, "sink");
    const gulong hold =
        gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
                          [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
    const bool found = FindSound(Why) && OpenOutput(Why);
    if (found)
        gst_pad_remove_probe(in, hold);
    gst_object_unref(in);
    return found && Settle(Why);
}

bool TKXGstSound::FindSound(std::string& Why)
{
    gst_element_set_state(FPipeline->Get(), GST_STATE_PAUSED);
    return WaitUntil([this](GstStateChangeReturn) { return SoundLinked(); }, Why);
}

bool TKXGstSound::OpenOutput(std::string& Why)
{
    std::string sinkText;
    GstElement* sink = OutputSink(sinkText, Why);
    if (!sink || !FPipeline->Chain(sink, sinkText, Why))
        return false;
    // Ready, the output is open: an automatic sink that found none is known.
    if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        Why = FPipeline->TakeError();
        if (Why.empty())
            Why = "the audio output cannot be opened";
        return false;
    }
    if (sinkText == "autoaudiosink" && NoOutput(sink, FPipeline->Get(), Why))
        return false;
    // Paused with the rest, the sink waits for the sound the converter will let through.
    if (!gst_element_sync_state_with_parent(sink)) {
        Why = FPipeline->TakeError();
        if (Why.empty())
            Why = "the audio output cannot be started";
        return false;
    }
    return true;
}

bool TKXGstSound::SoundLinked()
{
    GstPad* in = gst_element_get_static_pad(FConvert, "sink");
    const bool linked = in && gst_pad_is_linked(in);
    if (in)
        gst_object_unref(in);
    return linked;
}

bool TKXGstSound::NoSound(std::string& Why)
{
    // Every stream handed out, and none of them sound that the pipeline takes: none will
    // come (the link is made before decodebin says it has handed out all).
    bool all = false;
    std::string undecoded;
    {
        std::lock_guard<std::mutex> g(gStreamsLock);
        all = FStreams->AllPads;
        undecoded = FStreams->Undecoded;
    }
    if (!all || SoundLinked())
        return false;
    Why = undecoded.empty() ? "it has no sound track" : "GStreamer has no decoder for its sound (" + undecoded + ")";
    return true;
}

bool TKXGstSound::Settle(std::string& Why)
{
    return WaitUntil(
        [](GstStateChangeReturn R) { return R == GST_STATE_CHANGE_SUCCESS || R == GST_STATE_CHANGE_NO_PREROLL; },
        Why);
}

bool TKXGstSound::WaitUntil(const std::function<bool(GstStateChangeReturn)>& Done, std::string& Why)
{
    const auto until = TClock::now() + kReadyLimit;
    for (;;) {
        // Waits a slice for the change of state (decodebin's ends once it has handed out its
        // streams).
        const GstStateChangeReturn r =
            gst_element_get_state(FPipeline->Get(), nullptr, nullptr, GstClockTime(kSliceMs) * GST_MSECOND);
        if (!(Why = FPipeline->TakeError()).empty())
            return false;
        if (Done(r))
            return true;
        if (r == GST_STATE_CHANGE_FAILURE) {
            Why = "its sound cannot be played";
            return false;
        }
        if (Quitting() || NoSound(Why))
            return false;
        if (TClock::now() > until) {
            Why = "its sound did not start in time";
            return false;
        }
        // A change already ended returns at once: the next look waits a slice all the same.
        if (r != GST_STATE_CHANGE_ASYNC)
            std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
}

bool TKXGstSound::Apply(const TTarget& Target, std::string& Why)
{
    if (Target.State == KXMD_STOPPED) {
        FPipeline.reset();
        return true;
    }
    if (!FPipeline && !Build(Why))
        return false;
    GstElement* p = FPipeline->Get();
    const bool playing = Target.State == KXMD_RUNNING;
    if (Target.Seeks != FSeeks) {
        // Held while it moves; playing, it is aimed where the sound will stand when it is
        // ready, as far on as the last seek took.
        gst_element_set_state(p, GST_STATE_PAUSED);
        const int64_t at = playing && Target.At != TClock::time_point{}
                               ? RunOn(Target.Time, Target.At - FSeekTook, Target.Rate)
                               : Target.Time;
        const auto start = TClock::now();
        const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        if (!gst_element_seek(p, Target.Rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, at, GST_SEEK_TYPE_NONE,
                              GST_CLOCK_TIME_NONE)) {
            Why = FPipeline->TakeError();
            if (Why.empty()) {
                char text[128];
                std::snprintf(text, sizeof(text), "GStreamer cannot seek its sound to %.3f s at %g times its speed",
                              double(at) / GST_SECOND, Target.Rate);
                Why = text;
            }
            return false;
        }
        if (!Settle(Why))
            return false;
        FSeekTook = TClock::now() - start;
        FSeeks = Target.Seeks;
    }
    gst_element_set_state(p, playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    return true;
}

}  // namespace Kxgst
