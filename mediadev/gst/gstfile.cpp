// Media files of the GStreamer layer: the counting pass over a file's first video stream,
// and the paused decoding pipeline that seeks and steps to the frame asked for.
#include "mediadev/gst/gstfile.h"

#include <gst/video/video.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "mediadev/gst/gstmpegkinds.h"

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

// A buffer of MPEG video as the counting pass meets it: its own times, its kind.
struct TVop {
    GstClockTime Dts, Pts, Duration;
    TKXVopKind Kind;
    bool Key;
};

// A key frame of MPEG-1 or MPEG-2 video known by the mark of its picture, with the times
// the file gives it. A seek in a program stream may land between a key frame's headers and
// its picture (the time given in the packet before), or on a key frame whose packet gives
// none: the frame then comes without a time, which the decoder would make up.
struct TMarked {
    uint64_t Mark;
    GstClockTime Dts, Pts;
};

struct TCount {
    GstSegment Segment;
    int64_t Interval = -1;  // ns between frames, from the stream's rate; -1 unknown
    std::vector<int64_t> Frames;  // packed
    GstClockTime PrevPts = GST_CLOCK_TIME_NONE, PrevDuration = GST_CLOCK_TIME_NONE;  // in decoding order
    int64_t Last = INT64_MIN;  // the latest frame's time
    int64_t LastDuration = -1;
    // The times the pass gave frames that carry none of their own.
    std::vector<TKXGstMediaFile::TStamp> Stamps;
    // MPEG video (MPEG-4 Part 2; MPEG-1 and 2): its buffers, and whether any MPEG-4 frame but
    // a key frame carries a time.
    bool Mpeg4 = false, Mpeg4Timed = false, Mpeg12 = false;
    TKXMpeg4Vops Vops;
    std::vector<TVop> Coded;
    std::vector<TMarked> Marks;  // MPEG-1 and MPEG-2 key frames with a time
    GstPad* Pad = nullptr;  // the counting sink's
    int Streams = 0, StreamsEnded = 0;
    uint64_t Bytes = 0;  // read from the file
    bool Ended = false;
    bool Turned = false;  // the track says to turn its pictures to show them
    std::string Refused;  // why the stream is not believed

    // Refuses a file of more than kMaxFileFrames of something.
    bool Full(size_t Count)
    {
        if (int64_t(Count) < kMaxFileFrames)
            return false;
        Refused = "it has more than " + std::to_string(kMaxFileFrames) + " frames";
        return true;
    }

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
        const bool key = !GST_BUFFER_FLAG_IS_SET(B, GST_BUFFER_FLAG_DELTA_UNIT);
        if (Mpeg4 || Mpeg12) {
            if (Full(Coded.size()))
                return;
            GstMapInfo m;
            TKXVopKind kind = TKXVopKind::None;
            uint64_t mark = 0;
            if (gst_buffer_map(B, &m, GST_MAP_READ)) {
                kind = Mpeg4 ? Vops.Kind(m.data, m.size) : KXMpeg12Kind(m.data, m.size);
                mark = Mpeg12 && key ? KXMpeg12PictureMark(m.data, m.size) : 0;
                gst_buffer_unmap(B, &m);
            }
            Coded.push_back({GST_BUFFER_DTS(B), pts, duration, kind, key});
            if (mark && (GST_CLOCK_TIME_IS_VALID(pts) || GST_BUFFER_DTS_IS_VALID(B))) {
                if (Full(Marks.size()))
                    return;
                Marks.push_back({mark, GST_BUFFER_DTS(B), pts});
            }
            Mpeg4Timed = Mpeg4Timed || (Mpeg4 && !key && GST_CLOCK_TIME_IS_VALID(pts));
        }
        // A frame without a time of its own follows the one before, as decoders place it
        // (MPEG streams time only some of their frames); else it is shown when decoded.
        // The time given is kept for the decoder, which places such a frame by frames it
        // has seen (after a seek, none).
        if (!GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(PrevPts) && GST_CLOCK_TIME_IS_VALID(PrevDuration)) {
            pts = PrevPts + PrevDuration;
            if (GST_BUFFER_DTS_IS_VALID(B)) {
                if (Full(Stamps.size()))
                    return;
                Stamps.push_back({GST_BUFFER_DTS(B), pts});
            }
        }
        if (!GST_CLOCK_TIME_IS_VALID(pts))
            pts = GST_BUFFER_DTS(B);
        if (!GST_CLOCK_TIME_IS_VALID(pts)) {
            Refused = "its frames carry no times";
            return;
        }
        PrevPts = pts;
        PrevDuration = duration;
        Add(pts, duration, key);
    }

    // A frame shown at Pts (buffer time) for Duration.
    void Add(GstClockTime Pts, GstClockTime Duration, bool Key)
    {
        // Frames outside the segment are never shown.
        guint64 start = 0, stop = 0;
        if (!gst_segment_clip(&Segment, GST_FORMAT_TIME, Pts,
                              GST_CLOCK_TIME_IS_VALID(Duration) ? Pts + Duration : GST_CLOCK_TIME_NONE, &start, &stop))
            return;
        int64_t t = 0;
        if (!StreamTime(Segment, Pts, t)) {
            Refused = "it places a frame beyond a thousand hours";
            return;
        }
        if (Full(Frames.size()))
            return;
        Frames.push_back(Pack(t, Key));
        if (t >= Last) {
            Last = t;
            LastDuration = GST_CLOCK_TIME_IS_VALID(Duration) && Duration <= guint64(kMaxFileTime) ? int64_t(Duration) : -1;
        }
    }

    // The frames and the times given forgotten, for a second look at the buffers kept.
    void StartOver()
    {
        Frames.clear();
        Last = INT64_MIN;
        LastDuration = -1;
        Stamps.clear();
    }

    // MPEG-1 or MPEG-2 video with B-frames, some of its frames without a time of their own
    // (a program stream's): the frames again, a B-frame shown when it is decoded, a
    // reference frame when the next one is (the frame before in decoding order is not the
    // one before on the screen), and those times kept. False, with nothing changed, where
    // there is nothing to do, or the frames' decoding times are not known.
    bool TimeMpeg12()
    {
        if (!Mpeg12 || Coded.empty() || !Refused.empty())
            return false;
        bool reordered = false, untimed = false;
        for (const TVop& v : Coded) {
            reordered = reordered || v.Kind == TKXVopKind::Bidirectional;
            if (!GST_CLOCK_TIME_IS_VALID(v.Pts)) {
                untimed = true;
                if (!GST_CLOCK_TIME_IS_VALID(v.Dts))
                    return false;
            }
        }
        if (!reordered || !untimed)
            return false;
        StartOver();
        // The decoding time of the next reference frame, from the last one back.
        GstClockTime next = GST_CLOCK_TIME_NONE;
        std::vector<GstClockTime> shown(Coded.size());
        for (size_t i = Coded.size(); i-- > 0;) {
            const TVop& v = Coded[i];
            GstClockTime pts = v.Pts;
            if (!GST_CLOCK_TIME_IS_VALID(pts)) {
                if (v.Kind != TKXVopKind::Reference)
                    pts = v.Dts;
                else if (GST_CLOCK_TIME_IS_VALID(next))
                    pts = next;
                else  // the last one, after the frames decoded after it
                    pts = Coded.back().Dts + (GST_CLOCK_TIME_IS_VALID(Coded.back().Duration) ? Coded.back().Duration : 0);
            }
            if (v.Kind == TKXVopKind::Reference && GST_CLOCK_TIME_IS_VALID(v.Dts))
                next = v.Dts;
            shown[i] = pts;
        }
        for (size_t i = 0; i < Coded.size() && Refused.empty(); ++i) {
            const TVop& v = Coded[i];
            if (!GST_CLOCK_TIME_IS_VALID(v.Pts)) {
                if (Full(Stamps.size()))
                    return true;
                Stamps.push_back({v.Dts, shown[i]});
            }
            Add(shown[i], v.Duration, v.Key);
        }
        return true;
    }

    // MPEG-4 Part 2 video from a container that keeps no times but of its key frames
    // (AVI's): the frames again, shown in the order the decoder shows them, one interval
    // apart from the first one's decoding time on, and those times kept for every buffer.
    // False, with nothing changed, where that order cannot be told.
    bool ReorderMpeg4()
    {
        if (!Mpeg4 || Mpeg4Timed || Coded.empty() || !Refused.empty())
            return false;
        const GstClockTime step =
            Interval > 0 ? GstClockTime(Interval) : Coded.front().Duration;
        std::vector<TKXVopKind> kinds;
        kinds.reserve(Coded.size());
        for (const TVop& v : Coded) {
            if (!GST_CLOCK_TIME_IS_VALID(v.Dts) || v.Kind == TKXVopKind::Several)
                return false;
            kinds.push_back(v.Kind);
        }
        // The last of packed B-frames, which ffmpeg's decoder keeps to the end: no frame.
        const size_t kept = Vops.Packed() ? KXMpeg4KeptAtEnd(kinds) : kinds.size();
        if (kept < kinds.size())
            kinds[kept] = TKXVopKind::NotCoded;
        const std::vector<size_t> order = KXMpeg4ShowOrder(kinds);
        if (!GST_CLOCK_TIME_IS_VALID(step) || step == 0 || order.empty() ||
            step > guint64(kMaxFileTime) / order.size())
            return false;
        StartOver();
        Stamps.reserve(Coded.size());
        for (const TVop& v : Coded)
            Stamps.push_back({v.Dts, GST_CLOCK_TIME_NONE});
        if (kept < Stamps.size())
            Stamps[kept].Kept = true;
        const GstClockTime first = Coded.front().Dts;
        for (size_t k = 0; k < order.size() && Refused.empty(); ++k) {
            const TVop& v = Coded[order[k]];
            Stamps[order[k]].Pts = first + k * step;
            Add(first + k * step, step, v.Key && v.Kind == TKXVopKind::Reference);
        }
        return true;
    }
};

// Whether caps structure S is MPEG-4 Part 2 video: "video/mpeg" of version 4, or what
// GStreamer's AVI reader names the streams tagged DIVX and DX50 (DivX 4 and 5: the same
// video; DivX 3 is another codec).
bool IsMpeg4Part2(const GstStructure* S)
{
    int version = 0;
    if (gst_structure_has_name(S, "video/mpeg"))
        return gst_structure_get_int(S, "mpegversion", &version) && version == 4;
    return gst_structure_has_name(S, "video/x-divx") && gst_structure_get_int(S, "divxversion", &version) &&
           (version == 4 || version == 5);
}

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
            // MPEG video, parsed: a frame a buffer, its headers maybe beside.
            int version = 0;
            const bool mpeg = gst_structure_has_name(st, "video/mpeg") &&
                              gst_structure_get_int(st, "mpegversion", &version);
            c->Mpeg4 = IsMpeg4Part2(st);
            c->Mpeg12 = mpeg && (version == 1 || version == 2);
            if (const GValue* v = c->Mpeg4 ? gst_structure_get_value(st, "codec_data") : nullptr;
                v && G_VALUE_HOLDS(v, GST_TYPE_BUFFER)) {
                GstBuffer* data = gst_value_get_buffer(v);
                GstMapInfo m;
                if (data && gst_buffer_map(data, &m, GST_MAP_READ)) {
                    c->Vops.ReadHeaders(m.data, m.size);
                    gst_buffer_unmap(data, &m);
                }
            }
            // A size no frame has is refused before a decoder makes room for it.
            int w = 0, h = 0;
            if (gst_structure_get_int(st, "width", &w) && gst_structure_get_int(st, "height", &h) &&
                KXGstRowsBytes(w, h) == 0 && c->Refused.empty())
                c->Refused = "its frames are " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
            break;
        }
        case GST_EVENT_TAG: {
            GstTagList* tags = nullptr;
            gst_event_parse_tag(e, &tags);
            gchar* turn = nullptr;
            if (tags && gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &turn) && turn &&
                std::strcmp(turn, "rotate-0") != 0)
                c->Turned = true;
            g_free(turn);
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

// A probe of Type on Element's sink pad.
void AddProbe(GstElement* Element, GstPadProbeType Type, GstPadProbeCallback Probe, gpointer Data)
{
    GstPad* pad = gst_element_get_static_pad(Element, "sink");
    gst_pad_add_probe(pad, Type, Probe, Data, nullptr);
    gst_object_unref(pad);
}

// The probes of the decoding pipelines hand their records on under one lock made before
// any streaming thread runs.
std::mutex gProbeLock;

}  // namespace

struct TKXGstMediaFile::TDecoding {
    // The times the counting pass gave frames the file leaves without one, by decoding
    // time; all frames' where AllStamped (MPEG-4 Part 2 in AVI).
    std::vector<TStamp> Stamps;
    bool AllStamped = false;
    // The colours the container says the video has, its range among them (kept where the
    // stream says none); Said: it says any.
    GstVideoColorimetry Colours{};
    bool Said = false;
    // VP9, whose decoder reads no colours from the stream: the range its key frames say.
    bool Vp9 = false;
    GstVideoColorRange StreamRange = GST_VIDEO_COLOR_RANGE_UNKNOWN;
    // The decoding time of the last buffer, and how many before it had the same (a pair
    // of frames stored as one, split by the parser).
    GstClockTime LastDts = GST_CLOCK_TIME_NONE;
    size_t Same = 0;
    // MPEG-1 and MPEG-2 key frames by the marks of their pictures, by mark; and whether a
    // key frame came without a time and is not among them since the last seek (the frames
    // shown after it are not where their times say).
    std::vector<TMarked> Marks;
    bool Unplaced = false;

    // The times Buffer, a key frame that comes without any (after a seek), has in the file:
    // true with Dts and Pts (either may be none).
    bool Restore(GstBuffer* Buffer, GstClockTime& Dts, GstClockTime& Pts)
    {
        if (GST_BUFFER_PTS_IS_VALID(Buffer) || GST_BUFFER_DTS_IS_VALID(Buffer) ||
            GST_BUFFER_FLAG_IS_SET(Buffer, GST_BUFFER_FLAG_DELTA_UNIT) || Marks.empty())
            return false;
        uint64_t mark = 0;
        GstMapInfo m;
        if (gst_buffer_map(Buffer, &m, GST_MAP_READ)) {
            mark = KXMpeg12PictureMark(m.data, m.size);
            gst_buffer_unmap(Buffer, &m);
        }
        const auto it = std::lower_bound(Marks.begin(), Marks.end(), mark,
                                         [](const TMarked& M, uint64_t V) { return M.Mark < V; });
        if (mark == 0 || it == Marks.end() || it->Mark != mark) {
            Unplaced = true;
            return false;
        }
        Dts = it->Dts;
        Pts = it->Pts;
        return true;
    }

    // The time Buffer is shown at where the counting pass gave it one: true with Pts, and
    // Kept for a frame never shown.
    bool StampOf(GstBuffer* Buffer, GstClockTime& Pts, bool& Kept)
    {
        const GstClockTime dts = GST_BUFFER_DTS(Buffer);
        if (!GST_CLOCK_TIME_IS_VALID(dts))
            return false;
        Same = dts == LastDts ? Same + 1 : 0;
        LastDts = dts;
        if (Stamps.empty() || (!AllStamped && GST_BUFFER_PTS_IS_VALID(Buffer)))
            return false;
        const auto it = std::lower_bound(Stamps.begin(), Stamps.end(), dts,
                                         [](const TStamp& S, GstClockTime T) { return S.Dts < T; });
        // Of frames stored as one, the one in its place; otherwise the first of that time.
        const size_t i = size_t(it - Stamps.begin()) + (AllStamped ? Same : 0);
        if (i >= Stamps.size() || Stamps[i].Dts != dts)
            return false;
        Pts = Stamps[i].Pts;
        Kept = Stamps[i].Kept;
        return true;
    }
};

namespace {

// The colorimetry field of Caps (its first structure) parsed; false without one.
bool ColorimetryOf(GstCaps* Caps, GstVideoColorimetry& Colours)
{
    const GstStructure* st = Caps && gst_caps_get_size(Caps) > 0 ? gst_caps_get_structure(Caps, 0) : nullptr;
    const char* text = st ? gst_structure_get_string(st, "colorimetry") : nullptr;
    return text && gst_video_colorimetry_from_string(&Colours, text);
}

// Info's caps event with Colours for its colorimetry.
void SetColorimetry(GstPadProbeInfo* Info, GstCaps* Caps, const GstVideoColorimetry& Colours)
{
    GstCaps* caps = gst_caps_copy(Caps);
    TGCharPtr text(gst_video_colorimetry_to_string(&Colours));
    gst_caps_set_simple(caps, "colorimetry", G_TYPE_STRING, text.get(), nullptr);
    gst_event_unref(GST_PAD_PROBE_INFO_EVENT(Info));
    GST_PAD_PROBE_INFO_DATA(Info) = gst_event_new_caps(caps);
    gst_caps_unref(caps);
}

// The time the counting pass gave the buffer Get returns, set on the buffer Writable
// returns: Get's own, or one that may be written. False for a buffer the decoder is not
// to have.
template <class G, class W>
bool Stamp(TKXGstMediaFile::TDecoding& D, G&& Get, W&& Writable)
{
    GstClockTime dts = GST_CLOCK_TIME_NONE, pts = GST_CLOCK_TIME_NONE;
    if (D.Restore(Get(), dts, pts)) {
        auto* b = static_cast<GstBuffer*>(Writable());
        GST_BUFFER_DTS(b) = dts;
        GST_BUFFER_PTS(b) = pts;
        pts = GST_CLOCK_TIME_NONE;
    }
    bool kept = false;
    if (!D.StampOf(Get(), pts, kept))
        return true;
    if (kept)
        return false;
    if (pts != GST_BUFFER_PTS(Get()))
        GST_BUFFER_PTS(static_cast<GstBuffer*>(Writable())) = pts;
    return true;
}

// The range a VP9 key frame says, kept for its decoder's frames.
void ReadStreamRange(TKXGstMediaFile::TDecoding& D, GstBuffer* Buffer)
{
    if (!D.Vp9 || GST_BUFFER_FLAG_IS_SET(Buffer, GST_BUFFER_FLAG_DELTA_UNIT))
        return;
    GstMapInfo m;
    if (!gst_buffer_map(Buffer, &m, GST_MAP_READ))
        return;
    bool full = false;
    if (KXVp9Range(m.data, m.size, full))
        D.StreamRange = full ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
    gst_buffer_unmap(Buffer, &m);
}

// The coded stream, as it goes into the decoder.
// - A key frame that comes without a time after a seek is given those the file gives it
//   (an MPEG program stream's: see TMarked); one not known is said (Unplaced).
// - A frame the file gives no time of its own (an MPEG stream's, after a seek; any of
//   MPEG-4 Part 2 in AVI) is given the one the counting pass found: the decoder would take
//   its decoding time, which is another frame's. A frame the counting pass found never
//   shown (the last of packed B-frames, which ffmpeg's decoder keeps to the end) is left
//   out.
// - A container that says a range of values (MP4's colour box as GStreamer reads it:
//   limited, whatever its flag) has the decoder keep it over the one the stream itself
//   signals (a camera's full-range H.264): the range is taken out, for the decoder to read
//   the stream's, and kept for a stream that says none. The range of VP9's key frames is
//   read, as its decoder does not.
GstPadProbeReturn OnCoded(GstPad*, GstPadProbeInfo* Info, gpointer Data)
{
    auto* d = static_cast<TKXGstMediaFile::TDecoding*>(Data);
    if (Info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        std::lock_guard<std::mutex> g(gProbeLock);
        ReadStreamRange(*d, GST_PAD_PROBE_INFO_BUFFER(Info));
        const bool on = Stamp(
            *d, [&] { return GST_PAD_PROBE_INFO_BUFFER(Info); },
            [&] { return GST_PAD_PROBE_INFO_DATA(Info) = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(Info)); });
        return on ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    }
    if (Info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        std::lock_guard<std::mutex> g(gProbeLock);
        auto writable = [&] {
            return GST_PAD_PROBE_INFO_DATA(Info) = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(Info));
        };
        for (guint i = 0; i < gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(Info));) {
            ReadStreamRange(*d, gst_buffer_list_get(GST_PAD_PROBE_INFO_BUFFER_LIST(Info), i));
            const bool on = Stamp(
                *d, [&] { return gst_buffer_list_get(GST_PAD_PROBE_INFO_BUFFER_LIST(Info), i); },
                [&] { return gst_buffer_list_get_writable(static_cast<GstBufferList*>(writable()), i); });
            if (on)
                ++i;
            else
                gst_buffer_list_remove(static_cast<GstBufferList*>(writable()), i, 1);
        }
        return gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(Info)) > 0 ? GST_PAD_PROBE_OK
                                                                                : GST_PAD_PROBE_DROP;
    }
    GstEvent* e = GST_PAD_PROBE_INFO_EVENT(Info);
    if (e && GST_EVENT_TYPE(e) == GST_EVENT_SEGMENT) {
        // After a seek, or a new start: the next buffer is the first of its time.
        std::lock_guard<std::mutex> g(gProbeLock);
        d->LastDts = GST_CLOCK_TIME_NONE;
        d->Unplaced = false;
        return GST_PAD_PROBE_OK;
    }
    if (!e || GST_EVENT_TYPE(e) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(e, &caps);
    GstVideoColorimetry c;
    const bool said = ColorimetryOf(caps, c);
    {
        std::lock_guard<std::mutex> g(gProbeLock);
        d->Said = said;
        if (said)
            d->Colours = c;
        d->Vp9 = caps && gst_caps_get_size(caps) > 0 &&
                 gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-vp9");
        d->StreamRange = GST_VIDEO_COLOR_RANGE_UNKNOWN;
    }
    if (!said || c.range == GST_VIDEO_COLOR_RANGE_UNKNOWN)
        return GST_PAD_PROBE_OK;
    c.range = GST_VIDEO_COLOR_RANGE_UNKNOWN;
    SetColorimetry(Info, caps, c);
    return GST_PAD_PROBE_OK;
}

// Which of the elements it can plug decodebin tries: not its own parsers, as the stream
// comes parsed from parsebin, as the counting pass saw it. A second parser would time the
// frames again, and put back the decoding time of a frame the probe before it gave an
// earlier time to be shown at (a B-frame's, in AVI).
int OnAutoplugSelect(GstElement*, GstPad*, GstCaps*, GstElementFactory* Factory, gpointer)
{
    const char* klass = gst_element_factory_get_metadata(Factory, GST_ELEMENT_METADATA_KLASS);
    return klass && std::strstr(klass, "Parser") ? kxAutoplugSkip : kxAutoplugTry;
}

// The decoded frames, as they come out of the decoder (before the next element checks
// their caps): a range still unknown is the container's. A decoder that says no colours
// (GStreamer's VP9 decoder, which reads none from the stream, handed none once the range
// was taken out) has its frames in the full range its key frames say, with the other
// colours the container says. Full-range video that names no matrix (an action camera's
// H.264) is of JPEG's kind, BT.601, as JPEG has it and ffmpeg takes it: the converter
// would take a colorimetry without a matrix for none at all, and convert the values as
// limited.
GstPadProbeReturn OnDecoded(GstPad*, GstPadProbeInfo* Info, gpointer Data)
{
    GstEvent* e = GST_PAD_PROBE_INFO_EVENT(Info);
    if (!e || GST_EVENT_TYPE(e) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(e, &caps);
    if (!caps || gst_caps_get_size(caps) == 0)
        return GST_PAD_PROBE_OK;
    const auto* d = static_cast<TKXGstMediaFile::TDecoding*>(Data);
    const char* format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
    const GstVideoFormatInfo* f = format ? gst_video_format_get_info(gst_video_format_from_string(format)) : nullptr;
    const bool yuv = f && GST_VIDEO_FORMAT_INFO_IS_YUV(f);
    GstVideoColorimetry c{};
    const bool decoded = ColorimetryOf(caps, c);
    const GstVideoColorimetry said = c;
    {
        std::lock_guard<std::mutex> g(gProbeLock);
        if (!decoded) {
            if (!yuv || d->StreamRange != GST_VIDEO_COLOR_RANGE_0_255)
                return GST_PAD_PROBE_OK;
            if (d->Said)
                c = d->Colours;
            c.range = GST_VIDEO_COLOR_RANGE_0_255;
        } else if (c.range == GST_VIDEO_COLOR_RANGE_UNKNOWN && d->Said) {
            c.range = d->Colours.range;
        }
    }
    if (yuv && c.matrix == GST_VIDEO_COLOR_MATRIX_UNKNOWN && c.range == GST_VIDEO_COLOR_RANGE_0_255)
        c.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
    if (!gst_video_colorimetry_is_equal(&c, &said))
        SetColorimetry(Info, caps, c);
    return GST_PAD_PROBE_OK;
}

// An element decodebin plugs in: a decoder has its frames' colours looked at.
void OnDecodeElement(GstBin*, GstElement* Element, gpointer Data)
{
    GstElementFactory* f = gst_element_get_factory(Element);
    const char* klass = f ? gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (!klass || !std::strstr(klass, "Decoder"))
        return;
    if (GstPad* pad = gst_element_get_static_pad(Element, "src")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnDecoded, Data, nullptr);
        gst_object_unref(pad);
    }
}

// A gap in the video (a demultiplexer's word that the sound runs ahead of it) would have
// the paused sink stand on no frame, holding the demultiplexer's thread until the pipeline
// plays: dropped, the sink stands on the next frame, or on the end of the stream.
GstPadProbeReturn OnSinkEvent(GstPad*, GstPadProbeInfo* Info, gpointer)
{
    GstEvent* e = GST_PAD_PROBE_INFO_EVENT(Info);
    return e && GST_EVENT_TYPE(e) == GST_EVENT_GAP ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

}  // namespace

TKXGstMediaFile::TKXGstMediaFile(const std::string& FileName)
{
    std::string why;
    if (!KXGstStart(why)) {
        FError = why;
        return;
    }
    FDecoding = std::make_unique<TDecoding>();
    if (!Count(FileName) || !Build(FileName))
        FSink = nullptr;
}

TKXGstMediaFile::~TKXGstMediaFile()
{
    FLast.reset();
    FPipeline.reset();  // its streaming threads stopped
    // The probes' record goes after their last look at it, under their lock.
    std::lock_guard<std::mutex> g(gProbeLock);
    FDecoding.reset();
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
        const bool reordered = c.ReorderMpeg4();
        c.TimeMpeg12();
        if (!c.Refused.empty()) {
            FError = "the file's video is not believed: " + c.Refused;
            return false;
        }
        frames.swap(c.Frames);
        last = c.LastDuration;
        interval = c.Interval;
        std::stable_sort(c.Stamps.begin(), c.Stamps.end(),
                         [](const TStamp& A, const TStamp& B) { return A.Dts < B.Dts; });
        // Key frames whose pictures are alike (a still) at other times are known by none of
        // them.
        std::sort(c.Marks.begin(), c.Marks.end(), [](const TMarked& A, const TMarked& B) { return A.Mark < B.Mark; });
        std::vector<TMarked> marks;
        for (size_t i = 0, j = 0; i < c.Marks.size(); i = j) {
            bool alike = true;
            for (j = i + 1; j < c.Marks.size() && c.Marks[j].Mark == c.Marks[i].Mark; ++j)
                alike = alike && c.Marks[j].Dts == c.Marks[i].Dts && c.Marks[j].Pts == c.Marks[i].Pts;
            if (alike)
                marks.push_back(c.Marks[i]);
        }
        std::lock_guard<std::mutex> p(gProbeLock);
        FDecoding->Stamps.swap(c.Stamps);
        FDecoding->Marks.swap(marks);
        FDecoding->AllStamped = reordered;
        FTurned = c.Turned;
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
    GstElement *decoder = nullptr, *flip = nullptr;
    // The same stream the counting pass counted: the first that carries pictures, turned
    // as the file says it is shown (a phone's upright clip is stored on its side) where it
    // says so (videoflip copies every frame, even those it leaves as they are).
    if (!p->Chain(FileSource(FileName), "filesrc", FError) || !p->ChainNew("parsebin", FError) ||
        !(decoder = p->ChainNew("decodebin", FError, TKXGstLatePads::FirstVideo)) ||
        !p->ChainNew("videoconvert", FError) || !p->ChainCaps(bgr.get(), FError) ||
        (FTurned && !(flip = p->ChainNew("videoflip", FError))) || !(sink = p->ChainSink(1, FError)))
        return false;
    if (flip)
        gst_util_set_object_arg(G_OBJECT(flip), "video-direction", "auto");
    // The frames' times and colours as the stream says; no gap stands for a frame (see the
    // probes).
    g_signal_connect(decoder, "autoplug-select", G_CALLBACK(OnAutoplugSelect), nullptr);
    AddProbe(decoder,
             GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                             GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
             OnCoded, FDecoding.get());
    g_signal_connect(decoder, "element-added", G_CALLBACK(OnDecodeElement), FDecoding.get());
    AddProbe(GST_ELEMENT(sink), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnSinkEvent, nullptr);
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
    // frame's) are asked again as much earlier as they missed by. The seek aims half way
    // to the next frame: a decoder that lasts frames as the nominal rate says (1/29.97 s)
    // where the file places them closer (1/30 s apart) has the frame before end just after
    // this one's start, and cuts it to start at the seek's time, which, aimed at this
    // frame's own, would have it taken for this one.
    const int64_t next = Number + 1 < FrameCount() ? FTimes[size_t(Number + 1)]
                                                   : FTimes.front() + FDuration;
    int64_t target = FTimes[size_t(Number)] + std::max<int64_t>(0, (next - FTimes[size_t(Number)] - 1) / 2);
    // A seek that lands on a key frame without a time that cannot be told (see TMarked)
    // shows a frame at a time the decoder made up: it is not known where it landed.
    const auto placed = [this] {
        std::lock_guard<std::mutex> g(gProbeLock);
        return !FDecoding->Unplaced;
    };
    for (int tries = 0; tries < 3; ++tries) {
        if (!FPipeline->Seek(target, FError, kFrameWaitMs) || !PullShown())
            break;
        if (!placed()) {
            FAt = -1;
            break;
        }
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
    // Last, on from the start, as the file plays; a pipeline an error stopped on the way is
    // started again.
    const std::string why = FError;
    if (((FPipeline->Seek(0, FError, kFrameWaitMs) && PullShown()) ||
         (FPipeline->Restart(FError, kFrameWaitMs) && PullShown())) &&
        FAt <= Number && StepTo(Number))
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
