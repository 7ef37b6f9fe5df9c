// Pipelines of the GStreamer layer: chaining, states, errors, samples, and frames copied
// between GStreamer's top-down BGR rows and the capture interface's bottom-up ones.
#include "mediadev/gst/gstpipeline.h"

#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "mediadev/gst/gstcaps.h"

namespace Kxgst {

namespace {

// Waits are cut into slices of this length, so that an error an element posts ends them.
constexpr int kSliceMs = 100;

// A source pad that came later (a decoder's): linked to the next element when that takes
// it, otherwise left unlinked with its buffers dropped, so that the stream it carries
// (audio beside the video) does not stop the others.
struct TLateLink {
    GstElement* Next;
    TKXGstLatePads Pads;
};
// Hands the records to the streaming threads, which may be ones GStreamer made long before
// and kept in its pool, and back for freeing: one lock made before any thread runs, as a
// lock of the record's own would be made where those threads cannot see it.
std::mutex gLateLinks;

// Whether the pad carries what Pads asks for: pictures (raw or coded video, or images), or
// sound (raw or coded).
bool Carries(GstPad* Pad, TKXGstLatePads Pads)
{
    GstCaps* caps = gst_pad_get_current_caps(Pad);
    if (!caps)
        caps = gst_pad_query_caps(Pad, nullptr);
    bool carries = false;
    // Nothing allocated here: it runs on a streaming thread, where a failure could not be
    // told to anyone.
    if (caps && gst_caps_get_size(caps) > 0) {
        const gchar* type = gst_structure_get_name(gst_caps_get_structure(caps, 0));
        carries = Pads == TKXGstLatePads::FirstSound ? g_str_has_prefix(type, "audio/")
                                                     : g_str_has_prefix(type, "video/") || g_str_has_prefix(type, "image/");
    }
    if (caps)
        gst_caps_unref(caps);
    return carries;
}

// Buffers of a stream nobody reads: dropped where they leave, the element that sends them
// told they were taken. No sink takes that stream: a sink holds the first buffer it gets
// while the pipeline is paused, and so the thread that sends it, which the streams of a
// demultiplexer share (the video would wait for a sound nobody plays); and a sink is sent
// the pipeline's seeks and steps too, which some demultiplexers would then do twice.
GstPadProbeReturn DropBuffers(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }

void OnPadAdded(GstElement*, GstPad* Pad, gpointer Data)
{
    TLateLink l;
    {
        std::lock_guard<std::mutex> g(gLateLinks);
        l = *static_cast<TLateLink*>(Data);
    }
    GstPad* sink = gst_element_get_static_pad(l.Next, "sink");
    const bool linked = sink && !gst_pad_is_linked(sink) &&
                        (l.Pads == TKXGstLatePads::First || Carries(Pad, l.Pads)) &&
                        GST_PAD_LINK_SUCCESSFUL(gst_pad_link(Pad, sink));
    if (sink)
        gst_object_unref(sink);
    if (!linked)
        gst_pad_add_probe(Pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          DropBuffers, nullptr, nullptr);
}

void FreeLateLink(gpointer Data, GClosure*)
{
    {
        std::lock_guard<std::mutex> g(gLateLinks);  // after the streaming thread's last look
    }
    delete static_cast<TLateLink*>(Data);
}

bool HasLaterPads(GstElement* E)
{
    const GList* t = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(E));
    for (; t; t = t->next) {
        auto* tmpl = static_cast<GstPadTemplate*>(t->data);
        if (GST_PAD_TEMPLATE_DIRECTION(tmpl) == GST_PAD_SRC && GST_PAD_TEMPLATE_PRESENCE(tmpl) == GST_PAD_SOMETIMES)
            return true;
    }
    return false;
}

std::string FactoryName(GstElement* E)
{
    GstElementFactory* f = gst_element_get_factory(E);
    return f ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)) : GST_OBJECT_NAME(E);
}

}  // namespace

TSamplePtr KXGstOwnSample(GstSample* Sample)
{
    TSamplePtr own(gst_sample_new(gst_sample_get_buffer(Sample), gst_sample_get_caps(Sample),
                                  gst_sample_get_segment(Sample), nullptr));
    gst_sample_unref(Sample);
    return own;
}

GstElement* KXGstMake(const char* Factory, std::string& Error)
{
    GstElement* e = gst_element_factory_make(Factory, nullptr);
    if (!e)
        Error = std::string("GStreamer has no element ") + Factory;
    return e;
}

uint64_t KXGstRowsBytes(int64_t Width, int64_t Height)
{
    if (Width < 1 || Height < 1 || Width > kMaxFrameSide || Height > kMaxFrameSide)
        return 0;
    return static_cast<uint64_t>((Width * 3 + 3) / 4 * 4 * Height);
}

TKXGstPipeline::TKXGstPipeline() : FPipeline(gst_pipeline_new(nullptr))
{
    gst_object_ref_sink(FPipeline);
}

TKXGstPipeline::~TKXGstPipeline()
{
    gst_element_set_state(FPipeline, GST_STATE_NULL);
    gst_object_unref(FPipeline);
}

bool TKXGstPipeline::Chain(GstElement* Element, const std::string& Description, std::string& Error,
                           TKXGstLatePads Pads)
{
    if (!Element) {
        Error = "an element of the pipeline cannot be made";
        return false;
    }
    const std::string text = Description.empty() ? FactoryName(Element) : Description;
    if (!gst_bin_add(GST_BIN(FPipeline), Element)) {
        gst_object_ref_sink(Element);
        gst_object_unref(Element);
        Error = "the element " + text + " cannot join the pipeline";
        return false;
    }
    if (!FChain.empty()) {
        GstElement* prev = FChain.back().Element;
        if (Pads != TKXGstLatePads::First || !gst_element_link(prev, Element)) {
            if (!HasLaterPads(prev)) {
                Error = "the element " + text + " cannot follow " + FChain.back().Description;
                return false;
            }
            TLateLink* link = nullptr;
            {
                std::lock_guard<std::mutex> g(gLateLinks);
                link = new TLateLink{Element, Pads};
            }
            g_signal_connect_data(prev, "pad-added", G_CALLBACK(OnPadAdded), link, FreeLateLink, GConnectFlags(0));
        }
    }
    FChain.push_back({Element, text});
    return true;
}

GstElement* TKXGstPipeline::ChainNew(const char* Factory, std::string& Error, TKXGstLatePads Pads)
{
    GstElement* e = KXGstMake(Factory, Error);
    return e && Chain(e, Factory, Error, Pads) ? e : nullptr;
}

GstElement* TKXGstPipeline::ChainCaps(GstCaps* Caps, std::string& Error)
{
    GstElement* e = KXGstMake("capsfilter", Error);
    if (!e)
        return nullptr;
    g_object_set(e, "caps", Caps, nullptr);
    return Chain(e, "capsfilter", Error) ? e : nullptr;
}

GstAppSink* TKXGstPipeline::ChainSink(unsigned MaxBuffers, std::string& Error, TKXGstLatePads Pads)
{
    GstElement* e = KXGstMake("appsink", Error);
    if (!e)
        return nullptr;
    // Samples as they come: the pace is the source's, and our thread pulls them.
    g_object_set(e, "sync", FALSE, "max-buffers", MaxBuffers, "drop", FALSE, "enable-last-sample", FALSE, nullptr);
    return Chain(e, "appsink", Error, Pads) ? GST_APP_SINK(e) : nullptr;
}

std::string TKXGstPipeline::TakeError()
{
    GstBus* bus = gst_element_get_bus(FPipeline);
    std::string text;
    // Other messages are dropped on the way: nobody else reads this bus.
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* err = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(m, &err, &debug);
        // The element's name copied under its lock: an element a streaming thread made
        // (a decoder a decoding bin plugged) was named there.
        TGCharPtr name(GST_MESSAGE_SRC(m) ? gst_object_get_name(GST_MESSAGE_SRC(m)) : nullptr);
        text = std::string(name ? name.get() : "pipeline") + ": " + KXGstTakeError(err);
        g_free(debug);
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    return text;
}

GstStateChangeReturn TKXGstPipeline::WaitState(int TimeoutMs, std::string& Error)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        const GstStateChangeReturn r =
            gst_element_get_state(FPipeline, nullptr, nullptr, GstClockTime(kSliceMs) * GST_MSECOND);
        Error = TakeError();
        if (!Error.empty())
            return GST_STATE_CHANGE_FAILURE;
        if (r != GST_STATE_CHANGE_ASYNC || std::chrono::steady_clock::now() >= until)
            return r;
    }
}

bool TKXGstPipeline::SetState(GstState State, std::string& Error, int TimeoutMs)
{
    GstStateChangeReturn r = gst_element_set_state(FPipeline, State);
    std::string e;
    if (r == GST_STATE_CHANGE_ASYNC)
        r = WaitState(TimeoutMs, e);
    else
        e = TakeError();
    if (r == GST_STATE_CHANGE_FAILURE || r == GST_STATE_CHANGE_ASYNC || !e.empty()) {
        if (e.empty())
            e = r == GST_STATE_CHANGE_ASYNC ? "the pipeline did not start in time" : "the pipeline cannot start";
        Error = e;
        gst_element_set_state(FPipeline, GST_STATE_NULL);
        FState = GST_STATE_NULL;
        return State == GST_STATE_NULL;
    }
    FState = State;
    return true;
}

bool TKXGstPipeline::SeekNear(int64_t StreamTime, std::string& Error)
{
    if (FState != GST_STATE_PLAYING) {
        Error = "the pipeline is not playing";
        return false;
    }
    if (!gst_element_seek(FPipeline, 1.0, GST_FORMAT_TIME,
                          GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE),
                          GST_SEEK_TYPE_SET, std::max<int64_t>(StreamTime, 0), GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE)) {
        Error = TakeError();
        if (Error.empty())
            Error = "the file cannot seek";
        return false;
    }
    return true;
}

int TKXGstPipeline::Pull(GstAppSink* Sink, TSamplePtr& Sample, int WaitMs, std::string& Error)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(WaitMs, 0));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const GstClockTime wait = GstClockTime(std::clamp<int64_t>(left.count(), 0, kSliceMs)) * GST_MSECOND;
        GstSample* s = FState == GST_STATE_PLAYING ? gst_app_sink_try_pull_sample(Sink, wait)
                                                   : gst_app_sink_try_pull_preroll(Sink, wait);
        if (s) {
            Sample = KXGstOwnSample(s);
            return 1;
        }
        const std::string e = TakeError();
        if (!e.empty()) {
            Error = e;
            return -1;
        }
        if (gst_app_sink_is_eos(Sink)) {
            Error = "the stream ended";
            return -2;
        }
        if (std::chrono::steady_clock::now() >= until)
            return 0;
    }
}

int64_t TKXGstPipeline::PullBytes(GstAppSink* Sink, TSamplePtr& Held, uint64_t Size, bool Ended, int WaitMs,
                                  TSamplePtr& Sample, std::string& Error)
{
    for (;;) {
        Sample = std::move(Held);
        if (!Sample) {
            const int r = Pull(Sink, Sample, WaitMs, Error);
            if (r == 0)
                return 0;
            if (r < 0) {
                if (Ended && gst_app_sink_is_eos(Sink))
                    Error.clear();
                return -1;
            }
        }
        GstBuffer* b = gst_sample_get_buffer(Sample.get());
        const gsize n = b ? gst_buffer_get_size(b) : 0;
        if (n == 0)
            continue;  // a frame an encoder dropped: the stream goes on without it
        if (n > Size)
            Held = std::move(Sample);
        return static_cast<int64_t>(n);
    }
}

std::string TKXGstPipeline::Describe() const
{
    std::string s;
    for (const TLink& l : FChain) {
        if (!s.empty())
            s += " ! ";
        s += l.Description;
        if (l.Description == "capsfilter") {
            GstCaps* c = nullptr;
            g_object_get(l.Element, "caps", &c, nullptr);
            if (c) {
                TGCharPtr text(gst_caps_to_string(c));
                s += std::string(" caps=\"") + text.get() + "\"";
                gst_caps_unref(c);
            }
        }
    }
    return s;
}

bool KXGstSampleToRows(GstSample* Sample, int Width, int Height, uint8_t* Buffer, uint64_t Size, std::string& Error)
{
    GstCaps* caps = gst_sample_get_caps(Sample);
    GstBuffer* buf = gst_sample_get_buffer(Sample);
    GstVideoInfo info;
    if (!caps || !buf || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGR) {
        Error = "the frame is not 24-bit RGB";
        return false;
    }
    if (GST_VIDEO_INFO_WIDTH(&info) != Width || GST_VIDEO_INFO_HEIGHT(&info) != Height) {
        Error = "a frame of " + std::to_string(GST_VIDEO_INFO_WIDTH(&info)) + " x " +
                std::to_string(GST_VIDEO_INFO_HEIGHT(&info)) + " came where " + std::to_string(Width) + " x " +
                std::to_string(Height) + " was set";
        return false;
    }
    const uint64_t need = KXGstRowsBytes(Width, Height);
    if (need == 0 || Size < need) {
        Error = "the frame does not fit the buffer";
        return false;
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buf, GST_MAP_READ)) {
        Error = "the frame's buffer is shorter than its caps say";
        return false;
    }
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int64_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const int64_t rowBytes = int64_t(Width) * 3;
    // What the mapping holds from the first row on, whatever strides and offsets a meta gave.
    const auto* base = static_cast<const uint8_t*>(frame.map[0].data);
    const int64_t have =
        data >= base ? int64_t(frame.map[0].size) - (data - base) : -1;
    if (stride < rowBytes || have < stride * (Height - 1) + rowBytes) {
        gst_video_frame_unmap(&frame);
        Error = "the frame's buffer is shorter than its rows";
        return false;
    }
    const uint64_t row = need / uint64_t(Height);
    for (int y = 0; y < Height; ++y) {
        uint8_t* d = Buffer + row * uint64_t(Height - 1 - y);
        std::memcpy(d, data + stride * y, size_t(rowBytes));
        if (row > uint64_t(rowBytes))
            std::memset(d + rowBytes, 0, size_t(row - rowBytes));
    }
    gst_video_frame_unmap(&frame);
    return true;
}

GstBuffer* KXGstRowsToBuffer(const uint8_t* Rows, int Width, int Height)
{
    const uint64_t bytes = KXGstRowsBytes(Width, Height);
    if (bytes == 0)
        return nullptr;
    // GStreamer's BGR rows are padded to 4 bytes too: only their order differs.
    GstBuffer* b = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    GstMapInfo m;
    if (!b || !gst_buffer_map(b, &m, GST_MAP_WRITE)) {
        if (b)
            gst_buffer_unref(b);
        return nullptr;
    }
    const uint64_t row = bytes / uint64_t(Height);
    for (int y = 0; y < Height; ++y)
        std::memcpy(m.data + row * uint64_t(y), Rows + row * uint64_t(Height - 1 - y), row);
    gst_buffer_unmap(b, &m);
    return b;
}

}  // namespace Kxgst
