// Media files of the GStreamer layer: the counting pass over a file's first video stream,
// and the paused decoding pipeline that seeks and steps to the frame asked for.
#include "mediadev/gst/gstfile.h"

#include <gst/video/video.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Kxgst {

namespace {

// How long the counting pass may go without a frame or a byte read before the file is
// given up (a demultiplexer that fails while it is being set up may say nothing), and how
// often it may read the file over.
constexpr auto kStall = std::chrono::seconds(3);
constexpr uint64_t kReadsOver = 4;
// How long a frame may take to come after a seek or a step.
constexpr int kFrameWaitMs = 10000;

// Frame times are kept as (time + kMaxFileTime) x 2 + key while counting: sorting them
// sorts by time, eight bytes a frame.
int64_t Pack(int64_t Time, bool Key) { return (Time + kMaxFileTime) * 2 + (Key ? 1 : 0); }
int64_t PackedTime(int64_t V) { return V / 2 - kMaxFileTime; }
bool PackedKey(int64_t V) { return (V & 1) != 0; }

// A buffer's time in the stream (ns, negative before its start); false when it has none
// or one beyond what any file lasts.
bool StreamTime(const GstSegment& Segment, GstClockTime Pts, int64_t& Time)
{
    guint64 t = 0;
    const int sign = gst_segment_to_stream_time_full(&Segment, GST_FORMAT_TIME, Pts, &t);
    if (sign == 0 || t > guint64(kMaxFileTime))
        return false;
    Time = sign > 0 ? int64_t(t) : -int64_t(t);
    return true;
}

// What the counting passes gather on their streaming threads, under one lock made before
// any thread runs (those threads may be ones GStreamer made long before and kept, which
// would not see a lock of the record's own being made).
std::mutex gCountLock;
std::condition_variable gCountWake;

struct TCount {
    GstSegment Segment;
    int64_t Interval = -1;  // ns between frames, from the stream's rate; -1 unknown
    std::vector<int64_t> Frames;  // packed
    GstClockTime PrevPts = GST_CLOCK_TIME_NONE, PrevDuration = GST_CLOCK_TIME_NONE;  // in decoding order
    int64_t Last = INT64_MIN;  // the latest frame's time
    int64_t LastDuration = -1;
    GstPad* Pad = nullptr;  // the counting sink's
    int Streams = 0, StreamsEnded = 0;
    uint64_t Bytes = 0;  // read from the file
    bool Ended = false;
    std::string Refused;  // why the stream is not believed

    void Buffer(GstBuffer* B)
    {
        if (!Refused.empty())
            return;
        GstClockTime pts = GST_BUFFER_PTS(B);
        // Codec headers sent ahead of the frames (Ogg's) are no frames.
        if (!GST_CLOCK_TIME_IS_VALID(pts) && !GST_BUFFER_DTS_IS_VALID(B) && GST_BUFFER_FLAG_IS_SET(B, GST_BUFFER_FLAG_HEADER))
            return;
        const GstClockTime duration =
            GST_BUFFER_DURATION_IS_VALID(B) ? GST_BUFFER_DURATION(B) : Interval > 0 ? GstClockTime(Interval) : GST_CLOCK_TIME_NONE;
        // A frame without a time of its own follows the one before, as decoders place it
        // (MPEG streams time only some of their frames); else it is shown when decoded.
        if (!GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(PrevPts) && GST_CLOCK_TIME_IS_VALID(PrevDuration))
            pts = PrevPts + PrevDuration;
        if (!GST_CLOCK_TIME_IS_VALID(pts))
            pts = GST_BUFFER_DTS(B);
        if (!GST_CLOCK_TIME_IS_VALID(pts)) {
            Refused = "its frames carry no times";
            return;
        }
        PrevPts = pts;
        PrevDuration = duration;
        // Frames outside the segment are never shown.
        guint64 start = 0, stop = 0;
        if (!gst_segment_clip(&Segment, GST_FORMAT_TIME, pts,
                              GST_CLOCK_TIME_IS_VALID(duration) ? pts + duration : GST_CLOCK_TIME_NONE, &start, &stop))
            return;
        int64_t t = 0;
        if (!StreamTime(Segment, pts, t)) {
            Refused = "it places a frame beyond a thousand hours";
            return;
        }
        if (int64_t(Frames.size()) >= kMaxFileFrames) {
            Refused = "it has more than " + std::to_string(kMaxFileFrames) + " frames";
            return;
        }
        Frames.push_back(Pack(t, !GST_BUFFER_FLAG_IS_SET(B, GST_BUFFER_FLAG_DELTA_UNIT)));
        if (t >= Last) {
            Last = t;
            LastDuration = GST_CLOCK_TIME_IS_VALID(duration) && duration <= guint64(kMaxFileTime) ? int64_t(duration) : -1;
        }
    }
};

GstPadProbeReturn OnCounted(GstPad*, GstPadProbeInfo* Info, gpointer Data)
{
    auto* c = static_cast<TCount*>(Data);
    std::lock_guard<std::mutex> g(gCountLock);
    if (GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(Info); b && (Info->type & GST_PAD_PROBE_TYPE_BUFFER)) {
        c->Buffer(b);
    } else if (GstBufferList* l = GST_PAD_PROBE_INFO_BUFFER_LIST(Info); l && (Info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST)) {
        const guint n = gst_buffer_list_length(l);
        for (guint i = 0; i < n; ++i)
            c->Buffer(gst_buffer_list_get(l, i));
    } else if (GstEvent* e = GST_PAD_PROBE_INFO_EVENT(Info); e && (Info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM)) {
        switch (GST_EVENT_TYPE(e)) {
        case GST_EVENT_SEGMENT:
            gst_event_copy_segment(e, &c->Segment);
            break;
        case GST_EVENT_CAPS: {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(e, &caps);
            if (!caps || gst_caps_get_size(caps) == 0)
                break;
            const GstStructure* st = gst_caps_get_structure(caps, 0);
            int n = 0, d = 0;
            if (gst_structure_get_fraction(st, "framerate", &n, &d) && n > 0 && d > 0)
                c->Interval = int64_t(gst_util_uint64_scale_int(GST_SECOND, d, n));
            // A size no frame has is refused before a decoder makes room for it.
            int w = 0, h = 0;
            if (gst_structure_get_int(st, "width", &w) && gst_structure_get_int(st, "height", &h) &&
                KXGstRowsBytes(w, h) == 0 && c->Refused.empty())
                c->Refused = "its frames are " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
            break;
        }
        case GST_EVENT_EOS:
            c->Ended = true;
            gCountWake.notify_all();
            break;
        default:
            break;
        }
    }
    return GST_PAD_PROBE_OK;
}

// Each stream the file has: its end is looked for, so that a file without a stream of
// pictures, where nothing comes to be counted, ends when all the others have.
GstPadProbeReturn OnStreamEvent(GstPad*, GstPadProbeInfo* Info, gpointer Data)
{
    GstEvent* e = GST_PAD_PROBE_INFO_EVENT(Info);
    if (!e || GST_EVENT_TYPE(e) != GST_EVENT_EOS)
        return GST_PAD_PROBE_OK;
    auto* c = static_cast<TCount*>(Data);
    std::lock_guard<std::mutex> g(gCountLock);
    if (++c->StreamsEnded == c->Streams && !gst_pad_is_linked(c->Pad)) {
        c->Ended = true;
        gCountWake.notify_all();
    }
    return GST_PAD_PROBE_OK;
}

void OnStream(GstElement*, GstPad* Pad, gpointer Data)
{
    auto* c = static_cast<TCount*>(Data);
    {
        std::lock_guard<std::mutex> g(gCountLock);
        ++c->Streams;
    }
    gst_pad_add_probe(Pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnStreamEvent, c, nullptr);
}

// What the file's element hands on, pulled or pushed.
GstPadProbeReturn OnRead(GstPad*, GstPadProbeInfo* Info, gpointer Data)
{
    if (GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(Info); b && (Info->type & GST_PAD_PROBE_TYPE_BUFFER)) {
        auto* c = static_cast<TCount*>(Data);
        std::lock_guard<std::mutex> g(gCountLock);
        c->Bytes += gst_buffer_get_size(b);
    }
    return GST_PAD_PROBE_OK;
}

// The file's element, reading FileName.
GstElement* FileSource(const std::string& FileName)
{
    GstElement* e = gst_element_factory_make("filesrc", nullptr);
    if (e)
        g_object_set(e, "location", FileName.c_str(), nullptr);
    return e;
}

}  // namespace

TKXGstMediaFile::TKXGstMediaFile(const std::string& FileName)
{
    std::string why;
    if (!KXGstStart(why)) {
        FError = why;
        return;
    }
    if (!Count(FileName) || !Build(FileName))
        FSink = nullptr;
}

bool TKXGstMediaFile::Count(const std::string& FileName)
{
    // The record outlives the pipeline, whose streaming thread writes it.
    TCount c;
    {
        std::lock_guard<std::mutex> g(gCountLock);
        gst_segment_init(&c.Segment, GST_FORMAT_TIME);
    }
    TKXGstPipeline p;
    GstElement *file = FileSource(FileName), *parser = nullptr, *sink = nullptr;
    if (!p.Chain(file, "filesrc", FError) || !(parser = p.ChainNew("parsebin", FError)) ||
        !(sink = p.ChainNew("fakesink", FError, TKXGstLatePads::FirstVideo)))
        return false;
    struct stat st {};
    const uint64_t size = ::stat(FileName.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    GstPad* out = gst_element_get_static_pad(file, "src");
    gst_pad_add_probe(out, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_PUSH | GST_PAD_PROBE_TYPE_PULL),
                      OnRead, &c, nullptr);
    gst_object_unref(out);
    // Nothing waits for a first frame: a file without video simply ends.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    {
        std::lock_guard<std::mutex> g(gCountLock);
        c.Pad = pad;
    }
    gst_pad_add_probe(pad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                      GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      OnCounted, &c, nullptr);
    gst_object_unref(pad);  // the sink keeps it
    g_signal_connect(parser, "pad-added", G_CALLBACK(OnStream), &c);
    if (!p.SetState(GST_STATE_PLAYING, FError))
        return false;
    size_t seen = 0;
    uint64_t read = 0;
    auto still = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> l(gCountLock);
            gCountWake.wait_for(l, std::chrono::milliseconds(100), [&] { return c.Ended || !c.Refused.empty(); });
            if (c.Ended || !c.Refused.empty())
                break;
            if (c.Frames.size() != seen || c.Bytes != read) {
                seen = c.Frames.size();
                read = c.Bytes;
                still = std::chrono::steady_clock::now();
            }
            if (c.Bytes > kReadsOver * size + (uint64_t(16) << 20)) {
                FError = "the file is read over and over without an end";
                return false;
            }
        }
        if (std::string e = p.TakeError(); !e.empty()) {
            FError = e;
            return false;
        }
        if (std::chrono::steady_clock::now() - still > kStall) {
            FError = "the file gives no more frames and no end";
            return false;
        }
    }
    p.SetState(GST_STATE_NULL, FError);
    FError.clear();
    std::vector<int64_t> frames;
    int64_t last = -1, interval = -1;
    {
        std::lock_guard<std::mutex> g(gCountLock);
        if (!c.Refused.empty()) {
            FError = "the file's video is not believed: " + c.Refused;
            return false;
        }
        frames.swap(c.Frames);
        last = c.LastDuration;
        interval = c.Interval;
    }
    if (frames.empty()) {
        FError = "the file has no video stream";
        return false;
    }
    std::sort(frames.begin(), frames.end());
    const size_t n = frames.size();
    FTimes.resize(n);
    FKeyFrame.resize(n);
    int32_t key = 0;
    for (size_t i = 0; i < n; ++i) {
        FTimes[i] = PackedTime(frames[i]);
        if (PackedKey(frames[i]))
            key = int32_t(i);
        FKeyFrame[i] = key;
    }
    // The last frame lasts as long as it says, else as the rate says, else as the others do.
    if (last < 0)
        last = interval > 0 ? interval : n > 1 ? (FTimes.back() - FTimes.front()) / int64_t(n - 1) : -1;
    FDuration = last < 0 ? 0 : FTimes.back() - FTimes.front() + last;
    if (FDuration <= 0 || FDuration > kMaxFileTime) {
        FError = "the file's video has no duration";
        return false;
    }
    // The rate from the first frame's start to the last one's, so that a long last frame
    // does not hide frames packed closer than any video has them.
    const int64_t span = n > 1 ? FTimes.back() - FTimes.front() : FDuration;
    const int64_t gaps = n > 1 ? int64_t(n - 1) : 1;
    if (span <= 0 || double(gaps) / (double(span) / GST_SECOND) > kMaxFileFrameRate) {
        FError = "the file's video is not believed: " + std::to_string(n) + " frames in " +
                 std::to_string((span + 500) / 1000) + " microseconds";
        return false;
    }
    return true;
}

bool TKXGstMediaFile::Build(const std::string& FileName)
{
    auto p = std::make_unique<TKXGstPipeline>();
    TCapsPtr bgr(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr));
    GstAppSink* sink = nullptr;
    // The same stream the counting pass counted: the first that carries pictures.
    if (!p->Chain(FileSource(FileName), "filesrc", FError) || !p->ChainNew("parsebin", FError) ||
        !p->ChainNew("decodebin", FError, TKXGstLatePads::FirstVideo) || !p->ChainNew("videoconvert", FError) ||
        !p->ChainCaps(bgr.get(), FError) || !(sink = p->ChainSink(1, FError)))
        return false;
    if (!p->SetState(GST_STATE_PAUSED, FError))
        return false;
    FPipeline = std::move(p);
    FSink = sink;
    // The frame it stands on gives the size of all.
    if (!PullShown())
        return false;
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(FLast.get());
    if (!caps || !gst_video_info_from_caps(&info, caps)) {
        FError = "the file's frames have no size";
        return false;
    }
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    if (KXGstRowsBytes(w, h) == 0) {
        FError = "the file's frames are " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
        return false;
    }
    FWidth = w;
    FHeight = h;
    return true;
}

int64_t TKXGstMediaFile::FrameAt(int64_t Time) const
{
    const auto it = std::lower_bound(FTimes.begin(), FTimes.end(), Time);
    int64_t i = it - FTimes.begin();
    if (i == int64_t(FTimes.size()) || (i > 0 && Time - FTimes[size_t(i - 1)] <= FTimes[size_t(i)] - Time))
        --i;
    return i;
}

bool TKXGstMediaFile::PullShown()
{
    FAt = -1;
    FLast.reset();
    const int r = FPipeline->Pull(FSink, FLast, kFrameWaitMs, FError);
    if (r != 1) {
        if (r == 0)
            FError = "no frame came in time";
        return false;
    }
    GstBuffer* b = gst_sample_get_buffer(FLast.get());
    const GstSegment* seg = gst_sample_get_segment(FLast.get());
    int64_t t = 0;
    if (!b || !seg || !GST_BUFFER_PTS_IS_VALID(b) || !StreamTime(*seg, GST_BUFFER_PTS(b), t)) {
        FLast.reset();
        FError = "a decoded frame has no time";
        return false;
    }
    FAt = FrameAt(t);
    return true;
}

bool TKXGstMediaFile::StepTo(int64_t Number)
{
    while (FAt >= 0 && FAt < Number) {
        const int64_t from = FAt;
        if (!FPipeline->Step(uint64_t(Number - from), FError) || !PullShown())
            return false;
        if (FAt <= from) {
            FError = "the file does not move on from frame " + std::to_string(from);
            return false;
        }
    }
    if (FAt == Number)
        return true;
    FError = "the decoder gives no frame " + std::to_string(Number);
    return false;
}

bool TKXGstMediaFile::Show(int64_t Number)
{
    if (FAt == Number && FLast)
        return true;
    // Forward to a frame a seek would decode from a point not later than this one: step.
    if (FAt >= 0 && Number > FAt && FKeyFrame[size_t(Number)] <= FAt + 1 && StepTo(Number))
        return true;
    // A seek to its time, and on from an earlier frame where the seek lands before it.
    // Demultiplexers that land later (MPEG's, whose seek times run from their first
    // frame's) are asked again as much earlier as they missed by.
    int64_t target = FTimes[size_t(Number)];
    for (int tries = 0; tries < 3; ++tries) {
        if (!FPipeline->Seek(target, FError, kFrameWaitMs) || !PullShown())
            break;
        if (FAt <= Number) {
            if (StepTo(Number))
                return true;
            break;
        }
        if (target == 0)
            break;
        target = std::max<int64_t>(0, target - (FTimes[size_t(FAt)] - FTimes[size_t(Number)]) -
                                          (FTimes[size_t(Number)] - FTimes[size_t(std::max<int64_t>(Number - 1, 0))]));
    }
    // Last, on from the start, as the file plays.
    const std::string why = FError;
    if (FPipeline->Seek(0, FError, kFrameWaitMs) && PullShown() && FAt <= Number && StepTo(Number))
        return true;
    FError = why.empty() ? "frame " + std::to_string(Number) + " cannot be reached" : why;
    return false;
}

bool TKXGstMediaFile::ReadFrame(int64_t Number, uint8_t* Buffer, uint64_t Size)
{
    if (!Ok()) {
        FError = "the file is not open";
        return false;
    }
    if (Number < 0 || Number >= FrameCount()) {
        FError = "the file has no frame " + std::to_string(Number);
        return false;
    }
    if (!Show(Number))
        return false;
    FError.clear();
    return KXGstSampleToRows(FLast.get(), FWidth, FHeight, Buffer, Size, FError);
}

}  // namespace Kxgst
