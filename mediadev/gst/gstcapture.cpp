// Video and audio capture pipelines and encoder pipelines of the GStreamer layer.
#include "mediadev/gst/gstcapture.h"

#include <gst/video/colorbalance.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace Kxgst {

namespace {

// A sample's time since its pipeline started, in 100 ns units; -1 when it has none.
int64_t RunningTime(GstSample* S)
{
    GstBuffer* b = gst_sample_get_buffer(S);
    const GstSegment* seg = gst_sample_get_segment(S);
    if (!b || !seg || !GST_CLOCK_TIME_IS_VALID(GST_BUFFER_PTS(b)))
        return -1;
    const guint64 t = gst_segment_to_running_time(seg, GST_FORMAT_TIME, GST_BUFFER_PTS(b));
    return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<int64_t>(t / 100) : -1;
}

// The pipeline state of a streaming state of the capture interface.
GstState PipelineState(int State)
{
    return State == KXMD_RUNNING ? GST_STATE_PLAYING : State == KXMD_PAUSED ? GST_STATE_PAUSED : GST_STATE_NULL;
}

bool Running(const std::unique_ptr<TKXGstPipeline>& P, std::string& Error)
{
    if (P && P->State() == GST_STATE_PLAYING)
        return true;
    Error = "the device is not running";
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Video

TKXGstVideoCapture::TKXGstVideoCapture(TKXGstDevice Device, std::vector<TKXGstVideoFormat> Formats)
    : FDevice(std::move(Device)), FFormats(std::move(Formats))
{
    FWidth = FFormats.front().Format.Width;
    FHeight = FFormats.front().Format.Height;
}

KXMD_FORMAT TKXGstVideoCapture::Current() const
{
    KXMD_FORMAT f = FFormats[FFormat].Format;
    f.Width = FWidth;
    f.Height = FHeight;
    return f;
}

bool TKXGstVideoCapture::SetCurrent(const KXMD_FORMAT& Format)
{
    if (FPipeline && FPipeline->State() == GST_STATE_PLAYING) {
        FError = "the format cannot change while the device runs";
        return false;
    }
    // Of the formats with that subtype and size, the one of the same frame time first.
    size_t pick = FFormats.size();
    for (size_t i = 0; i < FFormats.size(); ++i)
        if (KXGstFormatFits(FFormats[i], Format.Subtype, Format.Width, Format.Height) &&
            (pick == FFormats.size() || FFormats[i].Format.AvgTimePerFrame == Format.AvgTimePerFrame))
            pick = i;
    if (pick == FFormats.size()) {
        FError = "the device has no format of that subtype at " + std::to_string(Format.Width) + " x " +
                 std::to_string(Format.Height);
        return false;
    }
    FFormat = pick;
    FWidth = Format.Width;
    FHeight = Format.Height;
    FPipeline.reset();  // the next start builds it for the new format
    FSink = nullptr;
    return true;
}

bool TKXGstVideoCapture::Build()
{
    auto p = std::make_unique<TKXGstPipeline>();
    std::string desc;
    GstElement* src = KXGstDeviceElement(FDevice, desc, FError);
    if (!src || !p->Chain(src, desc, FError))
        return false;
    const TKXGstVideoFormat& f = FFormats[FFormat];
    TCapsPtr asked = KXGstFormatCaps(f, FWidth, FHeight);
    TCapsPtr bgr(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr));
    if (!p->ChainCaps(asked.get(), FError)) {
        TGCharPtr text(gst_caps_to_string(asked.get()));
        FError = std::string("the device cannot give frames of ") + text.get();
        return false;
    }
    // Compressed frames (Motion JPEG) through whichever decoder GStreamer has for them.
    if (f.MediaType != "video/x-raw" && !p->ChainNew("decodebin", FError))
        return false;
    GstAppSink* sink = nullptr;
    if (!p->ChainNew("videoconvert", FError) || !p->ChainCaps(bgr.get(), FError) || !(sink = p->ChainSink(4, FError)))
        return false;
    FPipeline = std::move(p);
    FSink = sink;
    return true;
}

bool TKXGstVideoCapture::SetState(int State)
{
    if (State == KXMD_STOPPED) {
        // The device is let go; the pipeline stays for its description and the next start.
        if (FPipeline)
            FPipeline->SetState(GST_STATE_NULL, FError);
        return true;
    }
    if (!FPipeline && !Build())
        return false;
    return FPipeline->SetState(PipelineState(State), FError);
}

int TKXGstVideoCapture::ReadSample(uint8_t* Buffer, uint64_t Size, int64_t* Time, int WaitMs)
{
    if (!Running(FPipeline, FError))
        return KXMD_FAILED;
    TSamplePtr s;
    const int r = FPipeline->Pull(FSink, s, WaitMs, FError);
    if (r <= 0)
        return r == 0 ? KXMD_NOSAMPLE : r == -2 ? KXMD_ENDED : KXMD_FAILED;
    if (!KXGstSampleToRows(s.get(), FWidth, FHeight, Buffer, Size, FError))
        return KXMD_FAILED;
    if (Time)
        *Time = RunningTime(s.get());
    return KXMD_SAMPLE;
}

GstElement* TKXGstVideoCapture::Balance()
{
    if (!FPipeline && !Build())
        return nullptr;
    // A device tells its controls once it is open.
    if (FPipeline->State() == GST_STATE_NULL && !FPipeline->SetState(GST_STATE_READY, FError))
        return nullptr;
    return gst_bin_get_by_interface(GST_BIN(FPipeline->Get()), GST_TYPE_COLOR_BALANCE);
}

std::vector<KXMD_CONTROL> TKXGstVideoCapture::Controls()
{
    std::vector<KXMD_CONTROL> out;
    TElementPtr e(Balance());
    if (!e)
        return out;
    GstColorBalance* b = GST_COLOR_BALANCE(e.get());
    for (const GList* l = gst_color_balance_list_channels(b); l && out.size() < 256; l = l->next) {
        auto* c = static_cast<GstColorBalanceChannel*>(l->data);
        if (!c || !c->label || c->min_value > c->max_value)
            continue;
        KXMD_CONTROL k{};
        std::snprintf(k.Name, sizeof(k.Name), "%s", c->label);
        k.Min = c->min_value;
        k.Max = c->max_value;
        k.Value = std::clamp(gst_color_balance_get_value(b, c), k.Min, k.Max);
        out.push_back(k);
    }
    return out;
}

bool TKXGstVideoCapture::SetControl(int Index, int Value)
{
    TElementPtr e(Balance());
    if (!e) {
        FError = "the device has no controls";
        return false;
    }
    GstColorBalance* b = GST_COLOR_BALANCE(e.get());
    const GList* l = gst_color_balance_list_channels(b);
    for (int i = 0; l && i < Index; ++i)
        l = l->next;
    auto* c = l && Index >= 0 ? static_cast<GstColorBalanceChannel*>(l->data) : nullptr;
    if (!c || Value < c->min_value || Value > c->max_value) {
        FError = "the device has no such control or value";
        return false;
    }
    gst_color_balance_set_value(b, c, Value);
    return true;
}

std::string TKXGstVideoCapture::Describe()
{
    if (!FPipeline && !Build())
        return "";
    return FPipeline->Describe();
}

// ---------------------------------------------------------------------------
// Audio

TKXGstAudioCapture::TKXGstAudioCapture(TKXGstDevice Device)
    : FDevice(std::move(Device)), FFormat(KXGstAudioFormat(FDevice.Caps.get()))
{
}

bool TKXGstAudioCapture::SetState(int State)
{
    if (State == KXMD_STOPPED) {
        if (FPipeline)
            FPipeline->SetState(GST_STATE_NULL, FError);
        FPending.clear();
        FPendingAt = 0;
        return true;
    }
    if (!FPipeline) {
        auto p = std::make_unique<TKXGstPipeline>();
        std::string desc;
        GstElement* src = KXGstDeviceElement(FDevice, desc, FError);
        TCapsPtr caps = KXGstAudioCaps(FFormat);
        GstAppSink* sink = nullptr;
        if (!src || !p->Chain(src, desc, FError) || !p->ChainNew("audioconvert", FError) ||
            !p->ChainNew("audioresample", FError) || !p->ChainCaps(caps.get(), FError) ||
            !(sink = p->ChainSink(64, FError)))
            return false;
        FPipeline = std::move(p);
        FSink = sink;
    }
    return FPipeline->SetState(PipelineState(State), FError);
}

int64_t TKXGstAudioCapture::Read(uint8_t* Buffer, uint64_t Size, int64_t* Time, int WaitMs)
{
    const uint64_t frame = uint64_t(FFormat.Channels) * 2;
    if (Size < frame) {
        FError = "the buffer holds no sample";
        return -1;
    }
    if (FPendingAt >= FPending.size()) {
        if (!Running(FPipeline, FError))
            return -1;
        TSamplePtr s;
        const int r = FPipeline->Pull(FSink, s, WaitMs, FError);
        if (r <= 0)
            return r == 0 ? 0 : -1;
        GstBuffer* b = gst_sample_get_buffer(s.get());
        const gsize n = b ? gst_buffer_get_size(b) / frame * frame : 0;
        FPending.resize(n);
        if (n)
            gst_buffer_extract(b, 0, FPending.data(), n);
        FPendingAt = 0;
        FPendingTime = RunningTime(s.get());
        if (n == 0)
            return 0;
    }
    const uint64_t n = std::min<uint64_t>(Size / frame * frame, FPending.size() - FPendingAt);
    std::copy_n(FPending.data() + FPendingAt, n, Buffer);
    if (Time) {
        const int64_t into = static_cast<int64_t>(FPendingAt / frame * 10000000 / FFormat.SamplesPerSec);
        *Time = FPendingTime < 0 ? -1 : FPendingTime + into;
    }
    FPendingAt += n;
    return static_cast<int64_t>(n);
}

// ---------------------------------------------------------------------------
// Encoders

TKXGstEncoder::TKXGstEncoder(const TKXGstEncoderInfo& Info, int Width, int Height, int64_t AvgTimePerFrame)
    : FWidth(Width), FHeight(Height), FAvg(AvgTimePerFrame)
{
    const uint64_t frame = KXGstRowsBytes(Width, Height);
    if (frame == 0 || AvgTimePerFrame <= 0) {
        FError = "no frames of that size or rate can be encoded";
        return;
    }
    GstElement* src = KXGstMake("appsrc", FError);
    GstElement* enc = src ? KXGstMake(Info.Factory.c_str(), FError) : nullptr;
    if (!enc) {
        if (src)
            gst_object_unref(gst_object_ref_sink(src));
        return;
    }
    const int64_t g = std::gcd<int64_t>(10000000, AvgTimePerFrame);
    TCapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT, Width,
                                      "height", G_TYPE_INT, Height, "framerate", GST_TYPE_FRACTION,
                                      int(10000000 / g), int(AvgTimePerFrame / g), nullptr));
    // Live: the pipeline starts without waiting for a first frame.
    g_object_set(src, "caps", caps.get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "max-bytes", guint64(0), nullptr);
    // Image encoders end the stream after one picture unless told otherwise.
    if (GParamSpec* p = g_object_class_find_property(G_OBJECT_GET_CLASS(enc), "snapshot");
        p && p->value_type == G_TYPE_BOOLEAN)
        g_object_set(enc, "snapshot", FALSE, nullptr);
    if (!FPipeline.Chain(src, "appsrc", FError)) {
        gst_object_unref(gst_object_ref_sink(enc));
        return;
    }
    if (!FPipeline.ChainNew("videoconvert", FError) || !FPipeline.Chain(enc, Info.Factory, FError))
        return;
    // AVI holds H.264 and H.265 as a byte stream of whole pictures.
    const bool annexB = Info.FourCC == KXMakeFourCC("H264") || Info.FourCC == KXMakeFourCC("HEVC");
    if (annexB) {
        TCapsPtr bs(gst_caps_new_simple(Info.FourCC == KXMakeFourCC("H264") ? "video/x-h264" : "video/x-h265",
                                        "stream-format", G_TYPE_STRING, "byte-stream", "alignment", G_TYPE_STRING,
                                        "au", nullptr));
        if (!FPipeline.ChainCaps(bs.get(), FError))
            return;
    }
    GstAppSink* sink = FPipeline.ChainSink(0, FError);
    if (!sink)
        return;
    // Nothing comes before the first frame is pushed: the start waits for none.
    g_object_set(sink, "async", FALSE, nullptr);
    if (!FPipeline.SetState(GST_STATE_PLAYING, FError))
        return;
    FSink = sink;
    FSrc = GST_APP_SRC(src);
}

bool TKXGstEncoder::Encode(const uint8_t* Rows, uint64_t Size)
{
    if (!FSrc || FEnded) {
        FError = FSrc ? "the encoder's stream has ended" : FError;
        return false;
    }
    if (!Rows) {
        FEnded = true;
        return gst_app_src_end_of_stream(FSrc) == GST_FLOW_OK;
    }
    if (Size < KXGstRowsBytes(FWidth, FHeight)) {
        FError = "the frame is shorter than its rows";
        return false;
    }
    // A push waits while a few frames are queued, so memory stays bounded whatever the
    // encoder's pace; a stream that stopped on an error is no reason to wait.
    const uint64_t queued = 4 * KXGstRowsBytes(FWidth, FHeight);
    for (int waited = 0; gst_app_src_get_current_level_bytes(FSrc) > queued; waited += 2) {
        FError = FPipeline.TakeError();
        if (!FError.empty() || waited > 10000) {
            if (FError.empty())
                FError = "the encoder takes no more frames";
            return false;
        }
        g_usleep(2000);
    }
    GstBuffer* b = KXGstRowsToBuffer(Rows, FWidth, FHeight);
    if (!b) {
        FError = "no memory for the frame";
        return false;
    }
    GST_BUFFER_PTS(b) = GstClockTime(FFrames * FAvg * 100);
    GST_BUFFER_DURATION(b) = GstClockTime(FAvg * 100);
    ++FFrames;
    if (gst_app_src_push_buffer(FSrc, b) != GST_FLOW_OK) {
        FError = FPipeline.TakeError();
        if (FError.empty())
            FError = "the encoder took no frame";
        return false;
    }
    return true;
}

int64_t TKXGstEncoder::ReadChunk(uint8_t* Buffer, uint64_t Size, int32_t* KeyFrame, int WaitMs)
{
    if (!FSink)
        return -1;
    TSamplePtr s;
    const int64_t n = FPipeline.PullBytes(FSink, FHeld, Size, FEnded, WaitMs, s, FError);
    if (n <= 0 || uint64_t(n) > Size)
        return n;
    GstBuffer* b = gst_sample_get_buffer(s.get());
    gst_buffer_extract(b, 0, Buffer, size_t(n));
    if (KeyFrame)
        *KeyFrame = GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT) ? 0 : 1;
    return n;
}

}  // namespace Kxgst
