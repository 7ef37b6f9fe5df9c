// Media files of the GStreamer layer: the counting pass over a file's first video stream,
// which makes the index of its coded frames, and the reading of a frame: the demultiplexer
// brought near it, where it landed found in the index, the coded frames from there given to
// the decoder with the index's times until the frame comes out.
#include "mediadev/gst/gstfile.h"

#include "mediadev/gst/gstavitail.h"

#include <gst/video/video.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace Kxgst {

namespace {

// How long the counting pass may go without a frame or a byte read before the file is
// given up (a demultiplexer that fails while it is being set up may say nothing), and how
// often it may read the file over.
constexpr auto kStall = std::chrono::seconds(3);
constexpr uint64_t kReadsOver = 4;
// How long the demultiplexer may take to hand on the next coded frame.
constexpr int kCodedWaitMs = 10000;
// Coded frames the demultiplexer hands on ahead of the decoder.
constexpr unsigned kCodedQueue = 16;
// What a landing may hold before it is found (frames alike for longer are given up, and
// the demultiplexer brought from further back).
constexpr size_t kMaxHeld = 4096;
constexpr uint64_t kMaxHeldBytes = uint64_t(256) << 20;
// A start this many coded frames ahead or fewer is read on to rather than sought.
constexpr int64_t kReadOn = 64;
// The first step back after a seek landed past the start wanted.
constexpr int64_t kFirstStepBack = GST_SECOND;
// Seeks before the demultiplexer is started again from the file's start.
constexpr int kMaxSeeks = 8;
// The decoder's time of stream time 0: what the decoder is told is the stream's time, never
// negative (a frame may start before the stream does).
constexpr int64_t kTimeBase = kMaxFileTime;
// Coded frames given past a frame's own before the decoder, having given nothing later, is
// told the stream ended: no decoder holds more back (reordering and frame threads).
constexpr int64_t kMaxLatency = 256;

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

// The codec of caps structure S. MPEG-4 Part 2 is "video/mpeg" of version 4, or what
// GStreamer's AVI reader names the streams tagged DIVX and DX50 (DivX 4 and 5: the same
// video; DivX 3 is another codec).
TKXCodec CodecOf(const GstStructure* S)
{
    int version = 0;
    if (gst_structure_has_name(S, "video/mpeg") && gst_structure_get_int(S, "mpegversion", &version))
        return version == 4 ? TKXCodec::Mpeg4 : version == 1 || version == 2 ? TKXCodec::Mpeg12 : TKXCodec::Other;
    if (gst_structure_has_name(S, "video/x-divx") && gst_structure_get_int(S, "divxversion", &version) &&
        (version == 4 || version == 5))
        return TKXCodec::Mpeg4;
    const struct {
        const char* Name;
        TKXCodec Codec;
    } names[] = {{"video/x-h264", TKXCodec::H264}, {"video/x-h265", TKXCodec::H265}, {"video/x-vp8", TKXCodec::Vp8},
                 {"video/x-vp9", TKXCodec::Vp9},   {"video/x-av1", TKXCodec::Av1},   {"video/x-theora", TKXCodec::Theora}};
    for (const auto& n : names)
        if (gst_structure_has_name(S, n.Name))
            return n.Codec;
    return TKXCodec::Other;
}

// Reader read for the stream Caps describe: its codec and codec data.
void SetStream(TKXCodedReader& Reader, GstCaps* Caps)
{
    const GstStructure* st = Caps && gst_caps_get_size(Caps) > 0 ? gst_caps_get_structure(Caps, 0) : nullptr;
    if (!st) {
        Reader.SetStream(TKXCodec::Other, nullptr, 0);
        return;
    }
    const GValue* v = gst_structure_get_value(st, "codec_data");
    GstBuffer* data = v && G_VALUE_HOLDS(v, GST_TYPE_BUFFER) ? gst_value_get_buffer(v) : nullptr;
    GstMapInfo m;
    if (data && gst_buffer_map(data, &m, GST_MAP_READ)) {
        Reader.SetStream(CodecOf(st), m.data, m.size);
        gst_buffer_unmap(data, &m);
    } else {
        Reader.SetStream(CodecOf(st), nullptr, 0);
    }
}

// Codec headers sent ahead of the frames (Ogg's): no frames, in no place of the index.
bool IsHeader(GstBuffer* B)
{
    return !GST_BUFFER_PTS_IS_VALID(B) && !GST_BUFFER_DTS_IS_VALID(B) && GST_BUFFER_FLAG_IS_SET(B, GST_BUFFER_FLAG_HEADER);
}

// What the coded frame in B says of itself, as Reader reads it.
TKXCodedFrame ReadCoded(TKXCodedReader& Reader, GstBuffer* B)
{
    const bool key = !GST_BUFFER_FLAG_IS_SET(B, GST_BUFFER_FLAG_DELTA_UNIT);
    GstMapInfo m;
    if (!gst_buffer_map(B, &m, GST_MAP_READ))
        return Reader.Read(nullptr, 0, key);
    const TKXCodedFrame f = Reader.Read(m.data, m.size, key);
    gst_buffer_unmap(B, &m);
    return f;
}

// What the counting passes gather on their streaming threads, under one lock made before
// any thread runs (those threads may be ones GStreamer made long before and kept, which
// would not see a lock of the record's own being made).
std::mutex gCountLock;
std::condition_variable gCountWake;

struct TCount {
    GstSegment Segment;
    int64_t Interval = -1;  // ns between frames, from the stream's rate; -1 unknown
    std::vector<TKXCounted> Coded;
    TKXCodedReader Reader;
    GstPad* Pad = nullptr;  // the counting sink's
    int Streams = 0, StreamsEnded = 0;
    uint64_t Bytes = 0;  // read from the file
    bool Ended = false;
    std::string Turn;     // how the track says to turn its pictures
    std::string Refused;  // why the stream is not believed
    TCapsPtr Caps;        // the stream's, as the parser hands them on

    void Buffer(GstBuffer* B)
    {
        if (!Refused.empty() || IsHeader(B))
            return;
        if (int64_t(Coded.size()) >= kMaxFileFrames) {
            Refused = "it has more than " + std::to_string(kMaxFileFrames) + " frames";
            return;
        }
        const GstClockTime duration =
            GST_BUFFER_DURATION_IS_VALID(B) ? GST_BUFFER_DURATION(B) : Interval > 0 ? GstClockTime(Interval) : GST_CLOCK_TIME_NONE;
        const TKXCodedFrame f = ReadCoded(Reader, B);
        Coded.push_back({GST_BUFFER_DTS(B), GST_BUFFER_PTS(B), duration, f.Mark, f.Size, f.Kind, f.Start});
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
            SetStream(c->Reader, caps);
            c->Caps.reset(gst_caps_ref(caps));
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
            if (tags && gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &turn) && turn)
                c->Turn = std::strcmp(turn, "rotate-0") != 0 ? turn : "";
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

// A demultiplexer's word that a stream has nothing for a while (a gap: MPEG program
// streams say it of the video while sound comes) has the parser after it hand on the frame
// it is gathering as it stands, cut short, and the rest of that frame is then thrown away as
// no frame: gaps are kept from the parsers of a parsing bin.
GstPadProbeReturn DropGap(GstPad*, GstPadProbeInfo* Info, gpointer)
{
    GstEvent* e = GST_PAD_PROBE_INFO_EVENT(Info);
    return e && GST_EVENT_TYPE(e) == GST_EVENT_GAP ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

void OnDemuxPad(GstElement*, GstPad* Pad, gpointer)
{
    gst_pad_add_probe(Pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, DropGap, nullptr, nullptr);
}

void OnParseElement(GstBin*, GstBin*, GstElement* Element, gpointer)
{
    GstElementFactory* f = gst_element_get_factory(Element);
    const char* klass = f ? gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (klass && std::strstr(klass, "Demux"))
        g_signal_connect(Element, "pad-added", G_CALLBACK(OnDemuxPad), nullptr);
}

// A parsing bin chained to P, its parsers kept from gaps.
GstElement* ChainParser(TKXGstPipeline& P, std::string& Error)
{
    GstElement* parser = P.ChainNew("parsebin", Error);
    if (parser)
        g_signal_connect(parser, "deep-element-added", G_CALLBACK(OnParseElement), nullptr);
    return parser;
}

// An application sink, chained to P: samples taken as they come, its end of stream not
// waiting for them to be taken, and no preroll (nothing waits on it to change state).
GstAppSink* ChainQueueSink(TKXGstPipeline& P, unsigned MaxBuffers, std::string& Error,
                           TKXGstLatePads Pads = TKXGstLatePads::First)
{
    GstAppSink* sink = P.ChainSink(MaxBuffers, Error, Pads);
    if (sink)
        g_object_set(sink, "async", FALSE, "wait-on-eos", FALSE, nullptr);
    return sink;
}

// The decoder's probes share their record under one lock made before any streaming thread
// runs.
std::mutex gProbeLock;

}  // namespace

struct TKXGstMediaFile::TDecoding {
    // The colours the container says the video has, its range among them (kept where the
    // stream says none); Said: it says any.
    GstVideoColorimetry Colours{};
    bool Said = false;
    // The range the stream's own headers say (VP9's key frames, AV1's sequence header),
    // which GStreamer's decoders of those do not read.
    GstVideoColorRange StreamRange = GST_VIDEO_COLOR_RANGE_UNKNOWN;
};

namespace {

// The colorimetry field of Caps (its first structure) parsed; false without one.
bool ColorimetryOf(GstCaps* Caps, GstVideoColorimetry& Colours)
{
    const GstStructure* st = Caps && gst_caps_get_size(Caps) > 0 ? gst_caps_get_structure(Caps, 0) : nullptr;
    const char* text = st ? gst_structure_get_string(st, "colorimetry") : nullptr;
    return text && gst_video_colorimetry_from_string(&Colours, text);
}

// A copy of Caps with Colours for its colorimetry.
GstCaps* WithColorimetry(GstCaps* Caps, const GstVideoColorimetry& Colours)
{
    GstCaps* caps = gst_caps_copy(Caps);
    TGCharPtr text(gst_video_colorimetry_to_string(&Colours));
    gst_caps_set_simple(caps, "colorimetry", G_TYPE_STRING, text.get(), nullptr);
    return caps;
}

// The decoder of the stream Caps describe: the highest ranked of the decoders that take
// it (as decodebin would choose), made; nullptr, with the reason, for none. Chosen here
// rather than by decodebin, so that nothing in the decoding pipeline waits to know its
// stream before it plays: what the decoder gives out goes to the sink on the thread that
// gives it its frames, and never waits there.
GstElement* MakeDecoder(GstCaps* Caps, std::string& Error)
{
    GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    GList* taking = Caps ? gst_element_factory_list_filter(all, Caps, GST_PAD_SINK, FALSE) : nullptr;
    taking = g_list_sort(taking, gst_plugin_feature_rank_compare_func);
    GstElement* decoder = nullptr;
    for (GList* l = taking; l && !decoder; l = l->next) {
        auto* f = GST_ELEMENT_FACTORY(l->data);
        const char* klass = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS);
        if (!klass || std::strstr(klass, "Parser"))
            continue;
        // One whose template only looks like it takes the stream (a decoder of VP8 with an
        // alpha channel beside it) refuses the caps themselves.
        decoder = gst_element_factory_create(f, nullptr);
        GstPad* in = decoder ? gst_element_get_static_pad(decoder, "sink") : nullptr;
        if (!in || !gst_pad_query_accept_caps(in, Caps)) {
            if (decoder)
                gst_object_unref(gst_object_ref_sink(decoder));
            decoder = nullptr;
        }
        if (in)
            gst_object_unref(in);
    }
    gst_plugin_feature_list_free(taking);
    gst_plugin_feature_list_free(all);
    if (!decoder) {
        const GstStructure* st = Caps && gst_caps_get_size(Caps) > 0 ? gst_caps_get_structure(Caps, 0) : nullptr;
        Error = std::string("GStreamer has no decoder of its video (") + (st ? gst_structure_get_name(st) : "unknown") + ")";
    }
    return decoder;
}

// The decoded frames, as they come out of the decoder (before the next element checks
// their caps): a range still unknown is the container's. A decoder that says no colours
// (GStreamer's VP9 decoder, which reads none from the stream, handed none once the range
// was taken out; the AV1 decoder, which hands on what it was handed) has its frames in the
// range the stream's headers say, with the other colours the container says. Full-range
// video that names no matrix (an action camera's H.264) is of JPEG's kind, BT.601, as JPEG
// has it and ffmpeg takes it: the converter would take a colorimetry without a matrix for
// none at all, and convert the values as limited.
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
        if (d->StreamRange != GST_VIDEO_COLOR_RANGE_UNKNOWN && (!decoded || c.range == GST_VIDEO_COLOR_RANGE_UNKNOWN)) {
            if (!yuv)
                return GST_PAD_PROBE_OK;
            if (!decoded && d->Said)
                c = d->Colours;
            c.range = d->StreamRange;
        } else if (!decoded) {
            return GST_PAD_PROBE_OK;
        } else if (c.range == GST_VIDEO_COLOR_RANGE_UNKNOWN && d->Said) {
            c.range = d->Colours.range;
        }
    }
    if (yuv && c.matrix == GST_VIDEO_COLOR_MATRIX_UNKNOWN && c.range == GST_VIDEO_COLOR_RANGE_0_255)
        c.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
    if (!gst_video_colorimetry_is_equal(&c, &said)) {
        GstCaps* changed = WithColorimetry(caps, c);
        gst_event_unref(e);
        GST_PAD_PROBE_INFO_DATA(Info) = gst_event_new_caps(changed);
        gst_caps_unref(changed);
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

TKXGstMediaFile::TKXGstMediaFile(const std::string& FileName, bool Marks)
{
    std::string why;
    if (!KXGstStart(why)) {
        FError = why;
        return;
    }
    FDecoding = std::make_unique<TDecoding>();
    FReader.SetMarks(Marks);
    if (!Count(FileName, Marks) || !Build(FileName))
        FSink = nullptr;
}

TKXGstMediaFile::~TKXGstMediaFile()
{
    FLast.reset();
    FOut.clear();
    FHeld.clear();
    FDemux.reset();  // its streaming threads stopped
    FDecoder.reset();
    if (FFeed) {
        gst_pad_set_active(FFeed, FALSE);
        gst_object_unref(FFeed);
    }
    // The probes' record goes after their last look at it, under their lock.
    std::lock_guard<std::mutex> g(gProbeLock);
    FDecoding.reset();
}

bool TKXGstMediaFile::Count(const std::string& FileName, bool Marks)
{
    // The record outlives the pipeline, whose streaming thread writes it.
    TCount c;
    {
        std::lock_guard<std::mutex> g(gCountLock);
        gst_segment_init(&c.Segment, GST_FORMAT_TIME);
        c.Reader.SetMarks(Marks);
    }
    TKXGstPipeline p;
    GstElement *file = FileSource(FileName), *parser = nullptr, *sink = nullptr;
    if (!p.Chain(file, "filesrc", FError) || !(parser = ChainParser(p, FError)) ||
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
            if (c.Coded.size() != seen || c.Bytes != read) {
                seen = c.Coded.size();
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
    int64_t interval = -1;
    {
        std::lock_guard<std::mutex> g(gCountLock);
        std::string why = c.Refused;
        // Frames outside the segment are never shown.
        const auto shownAt = [&](uint64_t Pts, uint64_t Duration, int64_t& Time) {
            guint64 start = 0, stop = 0;
            if (!gst_segment_clip(&c.Segment, GST_FORMAT_TIME, Pts,
                                  GST_CLOCK_TIME_IS_VALID(Duration) ? Pts + Duration : GST_CLOCK_TIME_NONE, &start, &stop))
                return 0;
            return StreamTime(c.Segment, Pts, Time) ? 1 : -1;
        };
        // The frame the file's end cuts short, which the demultiplexer leaves out: the last,
        // split as the parser splits frames (MPEG-4's packed pairs), where what is left of it
        // holds a picture (MPEG's: its header).
        std::vector<uint8_t> cut;
        if (why.empty() && !c.Coded.empty() && KXAviCutFrame(FileName, cut)) {
            const TKXCodec codec = c.Reader.Codec();
            const uint64_t step = c.Interval > 0 ? uint64_t(c.Interval) : c.Coded.back().Duration;
            const uint64_t dts = c.Coded.back().Dts != kKXNoTime && step != kKXNoTime ? c.Coded.back().Dts + step
                                                                                      : kKXNoTime;
            for (std::vector<uint8_t>& piece : KXSplitFrames(codec, cut)) {
                const TKXCodedFrame f = c.Reader.Read(piece.data(), piece.size(), false);
                if ((codec == TKXCodec::Mpeg4 || codec == TKXCodec::Mpeg12) && f.Kind == TKXVopKind::None)
                    break;
                c.Coded.push_back({dts, kKXNoTime, step, f.Mark, f.Size, f.Kind, f.Start});
                FTail.push_back(std::move(piece));
            }
        }
        if (why.empty())
            FIndex.Build(c.Coded, c.Reader.Codec(), c.Reader.Packed(), c.Interval, shownAt, kMaxFileFrames, why);
        if (!why.empty()) {
            FError = "the file's video is not believed: " + why;
            return false;
        }
        FSegment = c.Segment;
        FTurn = c.Turn;
        FCodedCaps = std::move(c.Caps);
        interval = c.Interval;
    }
    const int64_t n = FIndex.Frames();
    if (n == 0) {
        FError = "the file has no video stream";
        return false;
    }
    const std::vector<int64_t>& times = FIndex.Times();
    // The last frame lasts as long as it says, else as the rate says, else as the others do.
    int64_t last = FIndex.LastDuration();
    if (last < 0)
        last = interval > 0 ? interval : n > 1 ? (times.back() - times.front()) / (n - 1) : -1;
    FDuration = last < 0 ? 0 : times.back() - times.front() + last;
    if (FDuration <= 0 || FDuration > kMaxFileTime) {
        FError = "the file's video has no duration";
        return false;
    }
    // The rate from the first frame's start to the last one's, so that a long last frame
    // does not hide frames packed closer than any video has them.
    const int64_t span = n > 1 ? times.back() - times.front() : FDuration;
    const int64_t gaps = n > 1 ? n - 1 : 1;
    if (span <= 0 || double(gaps) / (double(span) / GST_SECOND) > kMaxFileFrameRate) {
        FError = "the file's video is not believed: " + std::to_string(n) + " frames in " +
                 std::to_string((span + 500) / 1000) + " microseconds";
        return false;
    }
    return true;
}

bool TKXGstMediaFile::StartDemux()
{
    // The same stream the counting pass counted, the first that carries pictures, parsed as
    // it was. A pipeline made anew rather than started again: an application sink stopped
    // while its queue is full may still hand on a frame it had before.
    FHeld.clear();
    FDemuxAt = -1;
    FTailGiven = 0;
    FCoded = nullptr;
    FDemux.reset();
    auto demux = std::make_unique<TKXGstPipeline>();
    GstAppSink* coded = nullptr;
    if (!demux->Chain(FileSource(FFileName), "filesrc", FError) || !ChainParser(*demux, FError) ||
        !(coded = ChainQueueSink(*demux, kCodedQueue, FError, TKXGstLatePads::FirstVideo)) ||
        !demux->SetState(GST_STATE_PLAYING, FError))
        return false;
    FDemux = std::move(demux);
    FCoded = coded;
    return true;
}

bool TKXGstMediaFile::Build(const std::string& FileName)
{
    FFileName = FileName;
    // The decoder, turning its frames as the file says they are shown (a phone's upright clip
    // is stored on its side) where it says so (videoflip copies every frame, even those it
    // leaves as they are).
    auto decoder = std::make_unique<TKXGstPipeline>();
    TCapsPtr bgr(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr));
    GstElement *made = nullptr, *flip = nullptr;
    GstAppSink* sink = nullptr;
    if (!decoder->Chain(made = MakeDecoder(FCodedCaps.get(), FError), "", FError) ||
        !decoder->ChainNew("videoconvert", FError) || !decoder->ChainCaps(bgr.get(), FError) ||
        (!FTurn.empty() && !(flip = decoder->ChainNew("videoflip", FError))) ||
        !(sink = ChainQueueSink(*decoder, 0, FError)) || !decoder->SetState(GST_STATE_PLAYING, FError))
        return false;
    if (flip)
        gst_util_set_object_arg(G_OBJECT(flip), "video-direction", "auto");
    // The decoded frames' colours looked at.
    GstPad* out = gst_element_get_static_pad(made, "src");
    if (out) {
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnDecoded, FDecoding.get(), nullptr);
        gst_object_unref(out);
    }
    FFeed = gst_pad_new("feed", GST_PAD_SRC);
    gst_object_ref_sink(FFeed);
    GstPad* in = gst_element_get_static_pad(made, "sink");
    const bool linked = in && gst_pad_set_active(FFeed, TRUE) && gst_pad_link(FFeed, in) == GST_PAD_LINK_OK;
    if (in)
        gst_object_unref(in);
    if (!linked) {
        FError = "the decoder cannot be given the file's frames";
        return false;
    }
    gst_pad_push_event(FFeed, gst_event_new_stream_start("kx-media-file"));
    FDecoder = std::move(decoder);
    FSink = sink;
    // The frame it stands on gives the size of all.
    if (!Show(0))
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

int64_t TKXGstMediaFile::Aim(size_t Entry) const
{
    // The decoding time the file gives the entry, else the time it is shown at, else those
    // of the entries before it.
    for (size_t i = Entry + 1; i-- > 0;) {
        const TKXIndexEntry& e = FIndex.Entry(i);
        int64_t t = 0;
        if (e.Dts != kKXNoTime && StreamTime(FSegment, e.Dts, t))
            return t;
        if (e.Frame >= 0)
            return FIndex.Time(e.Frame);
    }
    return 0;
}

int TKXGstMediaFile::PullCoded(TSamplePtr& Sample)
{
    for (;;) {
        const int r = FDemux->Pull(FCoded, Sample, kCodedWaitMs, FError);
        if (r == -2 && FTailGiven < FTail.size()) {
            // The frame the file's end cuts short, after the others.
            const std::vector<uint8_t>& piece = FTail[FTailGiven++];
            GstBuffer* b = gst_buffer_new_memdup(piece.data(), piece.size());
            Sample.reset(gst_sample_new(b, FReaderCaps.get(), nullptr, nullptr));
            gst_buffer_unref(b);
            return 1;
        }
        if (r == -2)
            return 0;
        if (r != 1) {
            if (r == 0)
                FError = "the file gives no more frames in time";
            return -1;
        }
        GstBuffer* b = gst_sample_get_buffer(Sample.get());
        if (!b)
            continue;
        if (!IsHeader(b))
            return 1;
        // Codec headers go to the decoder as they come, in no place of the index.
        if (!FDrained) {
            Prepare(Sample.get());
            FFed = true;
            gst_pad_push(FFeed, gst_buffer_ref(b));
        }
    }
}

TKXCodedFrame TKXGstMediaFile::ReadSample(GstSample* Sample)
{
    GstCaps* caps = gst_sample_get_caps(Sample);
    if (caps && !(FReaderCaps && gst_caps_is_equal(caps, FReaderCaps.get()))) {
        FReaderCaps.reset(gst_caps_ref(caps));
        SetStream(FReader, caps);
    }
    return ReadCoded(FReader, gst_sample_get_buffer(Sample));
}

bool TKXGstMediaFile::Land()
{
    // Frames handed on but in no place yet come first.
    std::deque<TSamplePtr> pending;
    pending.swap(FHeld);
    FDemuxAt = -1;
    TKXLanding landing(FIndex);
    std::deque<TSamplePtr> run;
    uint64_t bytes = 0;
    TKXLanding::TState state = TKXLanding::TState::Looking;
    while (state == TKXLanding::TState::Looking) {
        TSamplePtr s;
        if (!pending.empty()) {
            s = std::move(pending.front());
            pending.pop_front();
        } else if (const int r = PullCoded(s); r < 0) {
            return false;
        } else if (r == 0) {
            state = landing.End();
            break;
        }
        const TKXCodedFrame f = ReadSample(s.get());
        bytes += gst_buffer_get_size(gst_sample_get_buffer(s.get()));
        run.push_back(std::move(s));
        state = landing.Add(f.Mark, f.Size);
        if (state == TKXLanding::TState::Looking && (run.size() > kMaxHeld || bytes > kMaxHeldBytes))
            state = TKXLanding::TState::Lost;
    }
    if (state != TKXLanding::TState::Found)
        return false;
    run.erase(run.begin(), run.begin() + std::ptrdiff_t(landing.First()));
    FHeld.swap(run);
    FDemuxAt = int64_t(landing.Entry());
    return true;
}

int TKXGstMediaFile::NextCoded(TSamplePtr& Sample)
{
    if (!FHeld.empty()) {
        Sample = std::move(FHeld.front());
        FHeld.pop_front();
        ++FDemuxAt;
        return 1;
    }
    const int r = PullCoded(Sample);
    if (r != 1)
        return r;
    const TKXCodedFrame f = ReadSample(Sample.get());
    if (FDemuxAt < 0 || size_t(FDemuxAt) >= FIndex.Entries() || FIndex.Entry(size_t(FDemuxAt)).Mark != f.Mark) {
        FHeld.push_back(std::move(Sample));
        FDemuxAt = -1;
        return -1;
    }
    ++FDemuxAt;
    return 1;
}

void TKXGstMediaFile::Prepare(GstSample* Sample)
{
    GstCaps* caps = gst_sample_get_caps(Sample);
    if (caps && !(FCaps && gst_caps_is_equal(caps, FCaps.get()))) {
        FCaps.reset(gst_caps_ref(caps));
        // A container that says a range of values (MP4's colour box as GStreamer reads it:
        // limited, whatever its flag) has the decoder keep it over the one the stream itself
        // signals (a camera's full-range H.264): the range is taken out, for the decoder to
        // read the stream's, and kept for a stream that says none.
        GstVideoColorimetry c;
        const bool said = ColorimetryOf(caps, c);
        {
            std::lock_guard<std::mutex> g(gProbeLock);
            FDecoding->Said = said;
            if (said)
                FDecoding->Colours = c;
        }
        GstCaps* given = gst_caps_ref(caps);
        if (said && c.range != GST_VIDEO_COLOR_RANGE_UNKNOWN) {
            c.range = GST_VIDEO_COLOR_RANGE_UNKNOWN;
            gst_caps_unref(given);
            given = WithColorimetry(caps, c);
        }
        gst_pad_push_event(FFeed, gst_event_new_caps(given));
        gst_caps_unref(given);
    }
    if (!FSegmentGiven) {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(FFeed, gst_event_new_segment(&segment));
        FSegmentGiven = true;
    }
    if (!FTagGiven && !FTurn.empty()) {
        gst_pad_push_event(FFeed, gst_event_new_tag(gst_tag_list_new(GST_TAG_IMAGE_ORIENTATION, FTurn.c_str(), nullptr)));
        FTagGiven = true;
    }
}

bool TKXGstMediaFile::Feed(GstSample* Sample, size_t Entry)
{
    const TKXIndexEntry& e = FIndex.Entry(Entry);
    if (e.Drop)
        return true;
    Prepare(Sample);
    {
        const TKXRange range = FReader.Range();
        std::lock_guard<std::mutex> g(gProbeLock);
        FDecoding->StreamRange = range == TKXRange::Full      ? GST_VIDEO_COLOR_RANGE_0_255
                                 : range == TKXRange::Limited ? GST_VIDEO_COLOR_RANGE_16_235
                                                              : GST_VIDEO_COLOR_RANGE_UNKNOWN;
    }
    // The times the index gives it, in the stream's time from kTimeBase on: a frame never
    // shown is given none, so that the decoder can take no other frame's time for it.
    GstBuffer* b = gst_buffer_make_writable(gst_buffer_ref(gst_sample_get_buffer(Sample)));
    int64_t dts = 0;
    const bool timed = e.Frame >= 0;
    GST_BUFFER_PTS(b) = timed ? GstClockTime(FIndex.Time(e.Frame) + kTimeBase) : GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(b) =
        timed && e.Dts != kKXNoTime && StreamTime(FSegment, e.Dts, dts) ? GstClockTime(dts + kTimeBase) : GST_CLOCK_TIME_NONE;
    if (int64_t(Entry) == FSession) {
        GST_BUFFER_FLAG_UNSET(b, GST_BUFFER_FLAG_DELTA_UNIT);
        GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
    }
    FFed = true;
    const GstFlowReturn r = gst_pad_push(FFeed, b);
    if (r == GST_FLOW_OK || r == GST_FLOW_NOT_LINKED)
        return true;
    FError = FDecoder->TakeError();
    if (FError.empty())
        FError = std::string("the decoder stops: ") + gst_flow_get_name(r);
    return false;
}

void TKXGstMediaFile::Flush()
{
    if (FFed) {
        gst_pad_push_event(FFeed, gst_event_new_flush_start());
        gst_pad_push_event(FFeed, gst_event_new_flush_stop(TRUE));
    }
    FFed = false;
    FSegmentGiven = false;
    FDrained = false;
    FOut.clear();
    FLastOut = -1;
    FSession = -1;
    // Errors of what it was given before are past.
    FDecoder->TakeError();
}

bool TKXGstMediaFile::Collect(int64_t Number)
{
    bool got = false;
    while (GstSample* s = gst_app_sink_try_pull_sample(FSink, 0)) {
        TSamplePtr sample = KXGstOwnSample(s);
        GstBuffer* b = gst_sample_get_buffer(sample.get());
        if (!b || !GST_BUFFER_PTS_IS_VALID(b))
            continue;
        const int64_t k = FIndex.FrameAt(int64_t(GST_BUFFER_PTS(b)) - kTimeBase, FLastOut);
        if (k < 0)
            continue;
        FLastOut = k;
        if (k == Number) {
            FLast = std::move(sample);
            FAt = Number;
            got = true;
        } else if (k > Number) {
            FOut.emplace_back(k, std::move(sample));
        }
    }
    return got;
}

bool TKXGstMediaFile::TakeOut(int64_t Number)
{
    while (!FOut.empty() && FOut.front().first < Number)
        FOut.pop_front();
    if (FOut.empty() || FOut.front().first != Number)
        return false;
    FLast = std::move(FOut.front().second);
    FAt = Number;
    FOut.pop_front();
    return true;
}

bool TKXGstMediaFile::ReadOn(int64_t Entry)
{
    while (FDemuxAt >= 0 && FDemuxAt < Entry) {
        TSamplePtr skipped;
        const int r = NextCoded(skipped);
        if (r == 0)
            return false;
        // Frames the demultiplexer leaves out after a seek (a transport stream's, up to the
        // time sought): found again where it goes on.
        if (r < 0 && (FDemuxAt >= 0 || !Land()))
            return false;
    }
    return FDemuxAt == Entry;
}

bool TKXGstMediaFile::Position(size_t Start, bool FromStart)
{
    Flush();
    FSession = int64_t(Start);
    FNext = int64_t(Start);
    const int64_t s = int64_t(Start);
    FromStart = FromStart || Start == 0;
    // Near enough ahead: read on to it.
    if (!FromStart && FDemuxAt >= 0 && FDemuxAt <= s && s - FDemuxAt <= kReadOn && ReadOn(s))
        return true;
    int64_t back = 0;
    for (int tries = 0;; ++tries) {
        const int64_t aim = FromStart ? 0 : Aim(Start) - back;
        bool sought = false;
        if (aim <= 0 || tries >= kMaxSeeks) {
            // From the start, as the file was read when it was opened.
            FromStart = true;
            FError.clear();
            sought = FDemuxAt == 0 || StartDemux();
        } else {
            FHeld.clear();
            FTailGiven = 0;
            sought = FDemux->SeekNear(aim, FError);
        }
        const bool landed = sought && (FDemuxAt == 0 || Land());
        if (landed && FDemuxAt <= s && ReadOn(s))
            return true;
        if (FromStart) {
            if (FError.empty())
                FError = "the file's frames are not where they were when it was opened";
            return false;
        }
        // A seek the file refuses, or a demultiplexer that fails after it: once more from
        // the start.
        if (!sought || !FError.empty()) {
            FromStart = true;
            continue;
        }
        // Landed past the start (or lost): further back, the step doubling.
        const int64_t over = FDemuxAt >= 0 ? Aim(size_t(FDemuxAt)) - Aim(Start) : 0;
        back = back == 0 ? std::max(kFirstStepBack, over) : back * 2;
    }
}

int TKXGstMediaFile::Decode(int64_t Number)
{
    const int64_t entry = int64_t(FIndex.EntryOf(Number));
    const std::string none = "the decoder gives no frame " + std::to_string(Number);
    for (;;) {
        if (Collect(Number))
            return 1;
        if (FLastOut > Number || FDrained) {
            FError = none;
            return 0;
        }
        TSamplePtr s;
        const int64_t at = FDemuxAt;
        const int r = FNext > entry + kMaxLatency ? 0 : NextCoded(s);
        if (r < 0)
            return FDemuxAt < 0 ? -1 : 0;
        if (r == 0) {
            // The end (or nothing more to wait for): what the decoder holds back comes out.
            gst_pad_push_event(FFeed, gst_event_new_eos());
            FFed = true;
            FDrained = true;
            continue;
        }
        if (!Feed(s.get(), size_t(at)))
            return 0;
        FNext = at + 1;
    }
}

bool TKXGstMediaFile::Show(int64_t Number)
{
    if (FAt == Number && FLast)
        return true;
    if (TakeOut(Number))
        return true;
    // On from what the decoder was given where it decodes the frame; else from its start.
    const size_t start = FIndex.StartFor(Number);
    bool onward = FSession >= 0 && !FDrained && FSession <= int64_t(start) && int64_t(start) <= FNext &&
                  Number > FLastOut && FDemuxAt == FNext;
    for (int attempt = 0; attempt < 2; ++attempt) {
        FError.clear();
        if (!onward && !Position(start, attempt > 0))
            return false;
        onward = false;
        const int r = Decode(Number);
        if (r >= 0)
            return r == 1;
    }
    FError = "the file's frames are not where they were when it was opened";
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
    if (!Show(Number)) {
        FAt = -1;
        FLast.reset();
        return false;
    }
    FError.clear();
    return KXGstSampleToRows(FLast.get(), FWidth, FHeight, Buffer, Size, FError);
}

}  // namespace Kxgst
