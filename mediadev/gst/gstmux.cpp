// ASF capture files through GStreamer's muxer: frames and samples pushed with times from
// their counts, the muxer's bytes pulled from an application sink with their places.
#include "mediadev/gst/gstmux.h"

#include <strings.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <vector>

namespace Kxgst {

namespace {

// FFmpeg's ASF muxer (gstreamer1.0-libav): FFmpeg reads its files whole, while of the
// files of asfmux (plugins-bad) it loses the frames that share a packet with another.
constexpr const char* kMuxer = "avmux_asf";
// Windows Media video, the newer first, and audio (gstreamer1.0-libav).
constexpr const char* kVideoEncoders[] = {"avenc_wmv2", "avenc_wmv1"};
constexpr const char* kAudioEncoder = "avenc_wmav2";

// What our code writes into buffers and reads from them on the pipeline's threads: GStreamer
// hands buffers between threads under locks of its own, which the thread sanitizer does not
// see (as it does not see its allocator reuse a buffer's memory).
std::mutex gBufferLock;

bool IsAsf(const std::string& Format) { return strcasecmp(Format.c_str(), "asf") == 0; }

const char* WmvEncoder()
{
    for (const char* e : kVideoEncoders)
        if (KXGstHasElement(e))
            return e;
    return nullptr;
}

// Whether the muxer's video pads take what Factory makes.
bool MuxerTakes(const std::string& Factory)
{
    TElementPtr mux(gst_element_factory_make(kMuxer, nullptr));
    GstElementFactory* f = gst_element_factory_find(Factory.c_str());
    if (!mux || !f) {
        if (f)
            gst_object_unref(f);
        return false;
    }
    gst_object_ref_sink(mux.get());
    GstPadTemplate* t = gst_element_get_pad_template(mux.get(), "video_%u");
    TCapsPtr in(t ? gst_pad_template_get_caps(t) : nullptr);
    bool takes = false;
    for (const GList* l = gst_element_factory_get_static_pad_templates(f); l && in && !takes; l = l->next) {
        auto* tmpl = static_cast<GstStaticPadTemplate*>(l->data);
        if (tmpl->direction != GST_PAD_SRC)
            continue;
        TCapsPtr out(gst_static_pad_template_get_caps(tmpl));
        takes = gst_caps_can_intersect(out.get(), in.get());
    }
    gst_object_unref(f);
    return takes;
}

// A buffer of the muxer's, made writable, gets the place it goes as its offset.
void Place(GstBuffer*& Buffer, int64_t& Position)
{
    Buffer = gst_buffer_make_writable(Buffer);
    GST_BUFFER_OFFSET(Buffer) = guint64(Position);
    Position += int64_t(gst_buffer_get_size(Buffer));
}

// Each buffer the muxer sends goes after the last, or where a byte segment (the header
// rewritten at the end) starts.
GstPadProbeReturn PlaceBytes(GstPad*, GstPadProbeInfo* Info, gpointer Data)
{
    std::lock_guard<std::mutex> g(gBufferLock);
    int64_t& pos = *static_cast<int64_t*>(Data);
    if (Info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* e = GST_PAD_PROBE_INFO_EVENT(Info);
        if (GST_EVENT_TYPE(e) == GST_EVENT_SEGMENT) {
            const GstSegment* s = nullptr;
            gst_event_parse_segment(e, &s);
            if (s && s->format == GST_FORMAT_BYTES)
                pos = int64_t(s->start);
        }
    } else if (Info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(Info);
        Place(b, pos);
        GST_PAD_PROBE_INFO_DATA(Info) = b;
    } else if (Info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* l = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(Info));
        gst_buffer_list_foreach(
            l,
            [](GstBuffer** B, guint, gpointer Pos) -> gboolean {
                Place(*B, *static_cast<int64_t*>(Pos));
                return TRUE;
            },
            &pos);
        GST_PAD_PROBE_INFO_DATA(Info) = l;
    }
    return GST_PAD_PROBE_OK;
}

// The file is written where the caller seeks: told so, the muxer rewrites its header at the
// end with the file's length and its streams' (else it writes a stream readers count short).
GstPadProbeReturn Seekable(GstPad*, GstPadProbeInfo* Info, gpointer)
{
    GstQuery* q = GST_PAD_PROBE_INFO_QUERY(Info);
    if (GST_QUERY_TYPE(q) != GST_QUERY_SEEKING)
        return GST_PAD_PROBE_OK;
    GstFormat format = GST_FORMAT_UNDEFINED;
    gst_query_parse_seeking(q, &format, nullptr, nullptr, nullptr);
    if (format != GST_FORMAT_BYTES)
        return GST_PAD_PROBE_OK;
    gst_query_set_seeking(q, GST_FORMAT_BYTES, TRUE, 0, -1);
    return GST_PAD_PROBE_HANDLED;
}

// An encoder's output in running time from 0: the muxer takes its buffers' times as they
// are, and encoders start their segments far on (to leave room for decoding times before
// the first frame's).
GstPadProbeReturn FromZero(GstPad*, GstPadProbeInfo* Info, gpointer Data)
{
    GstSegment& seg = *static_cast<GstSegment*>(Data);
    std::lock_guard<std::mutex> g(gBufferLock);
    if (Info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* e = GST_PAD_PROBE_INFO_EVENT(Info);
        const GstSegment* s = nullptr;
        if (GST_EVENT_TYPE(e) != GST_EVENT_SEGMENT)
            return GST_PAD_PROBE_OK;
        gst_event_parse_segment(e, &s);
        if (!s || s->format != GST_FORMAT_TIME)
            return GST_PAD_PROBE_OK;
        gst_segment_copy_into(s, &seg);
        GstSegment zero;
        gst_segment_init(&zero, GST_FORMAT_TIME);
        GstEvent* n = gst_event_new_segment(&zero);
        gst_event_set_seqnum(n, gst_event_get_seqnum(e));
        gst_event_unref(e);
        GST_PAD_PROBE_INFO_DATA(Info) = n;
    } else if (Info->type & GST_PAD_PROBE_TYPE_BUFFER && seg.format == GST_FORMAT_TIME) {
        GstBuffer* b = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(Info));
        for (GstClockTime* t : {&GST_BUFFER_PTS(b), &GST_BUFFER_DTS(b)})
            if (GST_CLOCK_TIME_IS_VALID(*t))
                *t = gst_segment_to_running_time(&seg, GST_FORMAT_TIME, *t);
        GST_PAD_PROBE_INFO_DATA(Info) = b;
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

std::string KXGstMuxerStatus(const std::string& Format)
{
    std::string error;
    if (!KXGstStart(error))
        return error;
    if (!IsAsf(Format))
        return "no " + Format + " files are written here";
    if (!KXGstHasElement(kMuxer))
        return std::string("GStreamer has no ASF muxer (") + kMuxer + ")";
    if (!WmvEncoder())
        return std::string("GStreamer has no Windows Media video encoder (") + kVideoEncoders[0] + ")";
    return {};
}

TKXGstMuxer::TKXGstMuxer(const std::string& Format, int Width, int Height, int64_t AvgTimePerFrame,
                         const TKXGstEncoderInfo* Encoder, const KXMD_AUDIOFORMAT* Audio)
    : FWidth(Width), FHeight(Height), FAvg(AvgTimePerFrame)
{
    FError = KXGstMuxerStatus(Format);
    const uint64_t frame = KXGstRowsBytes(Width, Height);
    if (FError.empty() && (frame == 0 || AvgTimePerFrame <= 0))
        FError = "no frames of that size or rate can be written";
    if (!FError.empty())
        return;
    // The chosen encoder when ASF holds what it makes; Windows Media video otherwise.
    const std::string video = Encoder && MuxerTakes(Encoder->Factory) ? Encoder->Factory : WmvEncoder();
    // Frames wait for the sound they go with; a frame that would queue past two seconds'
    // worth (at least 8 frames, at most 256 MB) is dropped, as a capture too slow to keep up drops it.
    const uint64_t frames = std::clamp<uint64_t>(uint64_t(20000000 / AvgTimePerFrame), 8, 120);
    FQueueLimit = std::max<uint64_t>(std::min<uint64_t>(frames * frame, uint64_t(256) << 20), 2 * frame);
    if (Audio)
        FFormat = *Audio;
    if (!Build(video, Audio)) {
        FVideo = FSound = nullptr;
        FSink = nullptr;
        if (FError.empty())
            FError = "the ASF pipeline cannot be built";
    }
}

TKXGstMuxer::~TKXGstMuxer()
{
    // The pipeline's threads end first; the lock then orders their last probe before the
    // object goes.
    std::string error;
    FPipeline.SetState(GST_STATE_NULL, error);
    std::lock_guard<std::mutex> g(gBufferLock);
}

bool TKXGstMuxer::Build(const std::string& Video, const KXMD_AUDIOFORMAT* Audio)
{
    GstElement* src = KXGstMake("appsrc", FError);
    if (!src || !FPipeline.Chain(src, "appsrc", FError))
        return false;
    const int64_t g = std::gcd<int64_t>(10000000, FAvg);
    TCapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT, FWidth,
                                      "height", G_TYPE_INT, FHeight, "framerate", GST_TYPE_FRACTION,
                                      int(10000000 / g), int(FAvg / g), nullptr));
    // Live: the pipeline starts without waiting for a first frame.
    g_object_set(src, "caps", caps.get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "max-bytes", guint64(0), nullptr);
    // Windows Media video has even sizes only: an odd width or height loses its last
    // column or row.
    if (FWidth % 2 || FHeight % 2) {
        GstElement* crop = FPipeline.ChainNew("videocrop", FError);
        if (!crop)
            return false;
        g_object_set(crop, "right", FWidth % 2, "bottom", FHeight % 2, nullptr);
    }
    GstElement *enc = nullptr, *mux = nullptr;
    if (!FPipeline.ChainNew("videoconvert", FError) || !(enc = FPipeline.ChainNew(Video.c_str(), FError)) ||
        !(mux = FPipeline.ChainNew(kMuxer, FError)))
        return false;
    FromZeroOn(enc, FVideoSegment);
    GstAppSink* sink = FPipeline.ChainSink(0, FError);
    if (!sink)
        return false;
    // Nothing comes before the first frame is pushed: the start waits for none.
    g_object_set(sink, "async", FALSE, nullptr);
    GstPad* out = gst_element_get_static_pad(mux, "src");
    gst_pad_add_probe(out,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                      GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      PlaceBytes, &FPosition, nullptr);
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, Seekable, nullptr, nullptr);
    gst_object_unref(out);
    GstElement* asrc = nullptr;
    if (Audio) {
        // The sound: 16-bit samples, mixed down to the encoder's channels and rates.
        asrc = KXGstMake("appsrc", FError);
        GstElement* conv = asrc ? KXGstMake("audioconvert", FError) : nullptr;
        GstElement* res = conv ? KXGstMake("audioresample", FError) : nullptr;
        GstElement* aenc = res ? KXGstMake(kAudioEncoder, FError) : nullptr;
        if (!aenc) {
            for (GstElement* e : {asrc, conv, res})
                if (e)
                    gst_object_unref(gst_object_ref_sink(e));
            return false;
        }
        TCapsPtr ac(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                        "interleaved", "rate", G_TYPE_INT, int(Audio->SamplesPerSec), "channels",
                                        G_TYPE_INT, int(Audio->Channels), nullptr));
        g_object_set(asrc, "caps", ac.get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "max-bytes", guint64(0),
                     nullptr);
        gst_bin_add_many(GST_BIN(FPipeline.Get()), asrc, conv, res, aenc, nullptr);
        FromZeroOn(aenc, FSoundSegment);
        if (!gst_element_link_many(asrc, conv, res, aenc, mux, nullptr)) {
            FError = std::string("the ASF muxer takes no sound of ") + kAudioEncoder;
            return false;
        }
    }
    if (!FPipeline.SetState(GST_STATE_PLAYING, FError))
        return false;
    FVideo = GST_APP_SRC(src);
    FSound = asrc ? GST_APP_SRC(asrc) : nullptr;
    FSink = sink;
    return true;
}

void TKXGstMuxer::FromZeroOn(GstElement* Encoder, GstSegment& Segment)
{
    GstPad* pad = gst_element_get_static_pad(Encoder, "src");
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), FromZero,
                      &Segment, nullptr);
    gst_object_unref(pad);
}

bool TKXGstMuxer::Push(GstAppSrc* Src, GstBuffer* Buffer)
{
    if (gst_app_src_push_buffer(Src, Buffer) == GST_FLOW_OK)
        return true;
    FError = FPipeline.TakeError();
    if (FError.empty())
        FError = "the ASF muxer took nothing more";
    return false;
}

bool TKXGstMuxer::Frame(const uint8_t* Rows, uint64_t Size)
{
    if (!FVideo || FVideoEnded) {
        FError = FVideo ? "the video has ended" : FError;
        return false;
    }
    if (!Rows) {
        FVideoEnded = true;
        return gst_app_src_end_of_stream(FVideo) == GST_FLOW_OK;
    }
    if (Size < KXGstRowsBytes(FWidth, FHeight)) {
        FError = "the frame is shorter than its rows";
        return false;
    }
    const int64_t n = FFrames++;
    // The frame's time stays taken: the file shows the previous frame longer.
    if (gst_app_src_get_current_level_bytes(FVideo) > FQueueLimit)
        return true;
    GstBuffer* b = KXGstRowsToBuffer(Rows, FWidth, FHeight);
    if (!b) {
        FError = "no memory for the frame";
        return false;
    }
    {
        std::lock_guard<std::mutex> g(gBufferLock);
        GST_BUFFER_PTS(b) = GstClockTime(n * FAvg * 100);
        GST_BUFFER_DURATION(b) = GstClockTime(FAvg * 100);
    }
    return Push(FVideo, b);
}

bool TKXGstMuxer::Audio(const uint8_t* Samples, uint64_t Size)
{
    if (!FVideo)
        return false;
    if (!Samples) {
        // No sound, or its end said before: nothing more to say.
        if (!FSound || FSoundEnded)
            return true;
        // The sound's format reaches the muxer with the encoder's first output, and the muxer
        // writes no file without it: a sound that gave nothing (an input slow to start, or
        // stopped at once) ends with a sample of silence.
        const std::vector<uint8_t> silence(size_t(FFormat.Channels) * 2);
        if (FSamples == 0 && !Audio(silence.data(), silence.size()))
            return false;
        FSoundEnded = true;
        return gst_app_src_end_of_stream(FSound) == GST_FLOW_OK;
    }
    const uint64_t frame = uint64_t(FFormat.Channels) * 2;
    if (!FSound || FSoundEnded || Size % frame != 0) {
        FError = !FSound ? "the file has no sound" : FSoundEnded ? "the sound has ended" : "a sample frame is cut";
        return false;
    }
    if (Size == 0)
        return true;
    GstBuffer* b = gst_buffer_new_memdup(Samples, Size);
    const uint64_t n = Size / frame;
    {
        std::lock_guard<std::mutex> g(gBufferLock);
        GST_BUFFER_PTS(b) = gst_util_uint64_scale(FSamples, GST_SECOND, FFormat.SamplesPerSec);
        GST_BUFFER_DURATION(b) =
            gst_util_uint64_scale(FSamples + n, GST_SECOND, FFormat.SamplesPerSec) - GST_BUFFER_PTS(b);
    }
    FSamples += n;
    return Push(FSound, b);
}

int64_t TKXGstMuxer::Read(uint8_t* Buffer, uint64_t Size, int64_t* Offset, int WaitMs)
{
    if (!FSink)
        return -1;
    TSamplePtr s;
    const int64_t n = FPipeline.PullBytes(FSink, FHeld, Size, FVideoEnded, WaitMs, s, FError);
    if (n <= 0 || uint64_t(n) > Size)
        return n;
    GstBuffer* b = gst_sample_get_buffer(s.get());
    guint64 at = GST_BUFFER_OFFSET_NONE;
    {
        // Set by the probe on a streaming thread.
        std::lock_guard<std::mutex> g(gBufferLock);
        at = GST_BUFFER_OFFSET(b);
    }
    if (at == GST_BUFFER_OFFSET_NONE || at > guint64(INT64_MAX)) {
        FError = "the ASF muxer gave bytes with no place in the file";
        return -1;
    }
    gst_buffer_extract(b, 0, Buffer, size_t(n));
    *Offset = int64_t(at);
    return n;
}

}  // namespace Kxgst
