// Caps and the capture interface's media types: raw layouts and compressed media types as
// published subtypes, a device's sizes and rates checked before they are believed.
#include "mediadev/gst/gstcaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "acquire/media/mediatypes.h"

namespace Kxgst {

namespace {

struct TLayout {
    const char* Gst;      // GStreamer's name of the raw layout; nullptr for a media type
    const char* Media;    // the media type
    const char* Subtype;  // the subtype's name: a row of the subtype table or a FOURCC
    int Bits;             // per pixel; 0 for compressed frames
};

// DirectShow's RGB24, RGB32 and ARGB32 are blue, green, red (alpha) in memory, as
// GStreamer's BGR, BGRx and BGRA; its AYUV is GStreamer's VUYA.
constexpr TLayout kLayouts[] = {
    {"YUY2", "video/x-raw", "YUY2", 16},  {"YVYU", "video/x-raw", "YVYU", 16},
    {"UYVY", "video/x-raw", "UYVY", 16},  {"YV12", "video/x-raw", "YV12", 12},
    {"I420", "video/x-raw", "I420", 12},  {"NV12", "video/x-raw", "NV12", 12},
    {"NV21", "video/x-raw", "NV21", 12},  {"YVU9", "video/x-raw", "YVU9", 9},
    {"VUYA", "video/x-raw", "AYUV", 32},  {"GRAY8", "video/x-raw", "Y800", 8},
    {"BGR", "video/x-raw", "RGB24", 24},  {"BGRx", "video/x-raw", "RGB32", 32},
    {"BGRA", "video/x-raw", "ARGB32", 32}, {"RGB16", "video/x-raw", "RGB565", 16},
    {"RGB15", "video/x-raw", "RGB555", 16}, {nullptr, "image/jpeg", "MJPG", 0},
};

// Subtypes that name the same layout as a row above under another code.
constexpr std::pair<const char*, const char*> kAliases[] = {{"YUYV", "YUY2"}, {"IYUV", "I420"}};

KXMD_GUID SubtypeOf(const char* Name)
{
    // The RGB rows have GUIDs of their own; the others are FOURCC subtypes.
    const Kxds::TKXGUID table = Kxds::KXSubtypeGUID(Name);
    if (Kxds::KXSubtypeName(table) == Name)
        return Kxds::KXGuidToDevice(table);
    return Kxds::KXGuidToDevice(Kxds::KXFourCCSubtype(Name));
}

const TLayout* LayoutOf(const std::string& MediaType, const std::string& RawFormat)
{
    for (const TLayout& l : kLayouts)
        if (MediaType == l.Media && (l.Gst ? RawFormat == l.Gst : RawFormat.empty()))
            return &l;
    return nullptr;
}

bool SameGuid(const KXMD_GUID& A, const KXMD_GUID& B)
{
    return Kxds::KXGuidFromDevice(A) == Kxds::KXGuidFromDevice(B);
}

// The layout's subtype, with the aliases of that layout.
bool SubtypeMatches(const KXMD_GUID& Layout, const KXMD_GUID& Asked)
{
    if (SameGuid(Layout, Asked))
        return true;
    for (const auto& a : kAliases)
        if (SameGuid(Layout, SubtypeOf(a.second)) && SameGuid(Asked, SubtypeOf(a.first)))
            return true;
    return false;
}

// The sizes a width or height field offers: fixed values, or one range with its step.
struct TSide {
    std::vector<int> Fixed;
    bool Range = false;
    int Min = 0, Max = 0, Step = 1;
};

// False when the field is missing, of another type, or reports a side no frame can have
// (Why then says so).
bool ReadSide(const GstStructure* S, const char* Field, TSide& Out, std::string& Why)
{
    const GValue* v = gst_structure_get_value(S, Field);
    if (!v)
        return false;
    const auto bad = [&](long long N) {
        Why = "it reports frames " + std::to_string(N) + " pixels across or high";
        return false;
    };
    auto fixed = [&](int N) {
        if (N < 1 || N > kMaxFrameSide)
            return bad(N);
        Out.Fixed.push_back(N);
        return true;
    };
    if (G_VALUE_HOLDS_INT(v))
        return fixed(g_value_get_int(v));
    if (GST_VALUE_HOLDS_INT_RANGE(v)) {
        Out.Range = true;
        Out.Min = gst_value_get_int_range_min(v);
        Out.Max = std::min(gst_value_get_int_range_max(v), kMaxFrameSide);  // "any" is as large as we take
        Out.Step = gst_value_get_int_range_step(v);
        if (Out.Min < 1 || Out.Min > kMaxFrameSide || Out.Step < 1)
            return bad(Out.Min);
        return true;
    }
    if (GST_VALUE_HOLDS_LIST(v)) {
        const guint n = gst_value_list_get_size(v);
        if (n > static_cast<guint>(kMaxFormats)) {
            Why = "it reports " + std::to_string(n) + " sizes";
            return false;
        }
        for (guint i = 0; i < n; ++i) {
            const GValue* e = gst_value_list_get_value(v, i);
            if (!G_VALUE_HOLDS_INT(e) || !fixed(g_value_get_int(e)))
                return false;
        }
        return !Out.Fixed.empty();
    }
    return false;
}

// The frame rate to ask for: the device's fixed rate, its highest listed, or 30 a second
// within its range. False for a rate no device has.
bool ReadRate(const GstStructure* S, int& Num, int& Den)
{
    Num = 0;
    Den = 1;
    const GValue* v = gst_structure_get_value(S, "framerate");
    if (!v)
        return true;  // the device's own
    auto sane = [](int N, int D) { return N >= 0 && D > 0 && double(N) / D <= kMaxFrameRate; };
    if (GST_VALUE_HOLDS_FRACTION(v)) {
        Num = gst_value_get_fraction_numerator(v);
        Den = gst_value_get_fraction_denominator(v);
        return sane(Num, Den);
    }
    if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
        const GValue* lo = gst_value_get_fraction_range_min(v);
        const GValue* hi = gst_value_get_fraction_range_max(v);
        const auto rate = [](const GValue* F) {
            return double(gst_value_get_fraction_numerator(F)) / std::max(1, gst_value_get_fraction_denominator(F));
        };
        const double a = rate(lo), b = rate(hi);
        const GValue* pick = a <= 30 && b >= 30 ? nullptr : (b < 30 ? hi : lo);
        if (!pick) {
            Num = 30;
            Den = 1;
        } else {
            Num = gst_value_get_fraction_numerator(pick);
            Den = gst_value_get_fraction_denominator(pick);
        }
        return sane(Num, Den);
    }
    if (GST_VALUE_HOLDS_LIST(v)) {
        bool any = false;
        for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
            const GValue* e = gst_value_list_get_value(v, i);
            if (!GST_VALUE_HOLDS_FRACTION(e))
                continue;
            const int n = gst_value_get_fraction_numerator(e), d = gst_value_get_fraction_denominator(e);
            if (sane(n, d) && (!any || double(n) / d > double(Num) / Den)) {
                Num = n;
                Den = d;
                any = true;
            }
        }
        return any;
    }
    return false;
}

// The raw layouts a structure offers.
std::vector<std::string> RawFormats(const GstStructure* S)
{
    std::vector<std::string> out;
    const GValue* v = gst_structure_get_value(S, "format");
    if (!v)
        return out;
    if (G_VALUE_HOLDS_STRING(v)) {
        out.emplace_back(g_value_get_string(v));
    } else if (GST_VALUE_HOLDS_LIST(v)) {
        for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
            const GValue* e = gst_value_list_get_value(v, i);
            if (G_VALUE_HOLDS_STRING(e))
                out.emplace_back(g_value_get_string(e));
        }
    }
    return out;
}

int StartSide(const TSide& S, int Wanted)
{
    if (!S.Range)
        return S.Fixed.front();
    const int64_t v = std::clamp<int64_t>(Wanted, S.Min, S.Max);
    const int64_t stepped = S.Min + (v - S.Min) / S.Step * S.Step;
    return static_cast<int>(stepped);
}

void Refuse(std::string& Refused, const std::string& Why)
{
    if (Refused.find(Why) == std::string::npos)
        Refused += (Refused.empty() ? "" : "; ") + Why;
}

}  // namespace

int64_t KXGstFrameTime(int Num, int Den)
{
    if (Num <= 0 || Den <= 0)
        return 0;
    return static_cast<int64_t>(std::llround(10000000.0 * Den / Num));
}

bool KXGstSubtype(const std::string& MediaType, const std::string& RawFormat, KXMD_GUID& Subtype)
{
    const TLayout* l = LayoutOf(MediaType, RawFormat);
    if (!l)
        return false;
    Subtype = SubtypeOf(l->Subtype);
    return true;
}

bool KXGstVideoFormats(const GstCaps* Caps, std::vector<TKXGstVideoFormat>& Out, std::string& Refused)
{
    Out.clear();
    if (!Caps || gst_caps_is_any(Caps))
        return true;
    const guint n = gst_caps_get_size(Caps);
    if (n > static_cast<guint>(kMaxCapsStructures)) {
        Refused = "it reports " + std::to_string(n) + " kinds of frame";
        return false;
    }
    for (guint i = 0; i < n; ++i) {
        // Frames in other memory than the system's cannot be mapped here.
        GstCapsFeatures* features = gst_caps_get_features(Caps, i);
        if (features && !gst_caps_features_is_any(features) &&
            !gst_caps_features_contains(features, GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY))
            continue;
        const GstStructure* s = gst_caps_get_structure(Caps, i);
        const std::string media = gst_structure_get_name(s);
        std::vector<std::string> layouts;
        if (media == "video/x-raw")
            layouts = RawFormats(s);
        else if (media == "image/jpeg")
            layouts = {""};
        TSide w, h;
        std::vector<const TLayout*> known;
        for (const std::string& f : layouts)
            if (const TLayout* l = LayoutOf(media, f))
                known.push_back(l);
        if (known.empty())
            continue;
        std::string why;
        if (!ReadSide(s, "width", w, why) || !ReadSide(s, "height", h, why)) {
            if (!why.empty())
                Refuse(Refused, why);
            continue;
        }
        int num = 0, den = 1;
        if (!ReadRate(s, num, den)) {
            Refuse(Refused, "it reports a frame rate no device has");
            continue;
        }
        const int64_t frameTime = KXGstFrameTime(num, den);
        // One format per layout and size; a range is one format of its limits.
        std::vector<std::pair<int, int>> sizes;
        if (w.Range || h.Range)
            sizes.emplace_back(StartSide(w, 640), StartSide(h, 480));
        else
            for (int a : w.Fixed)
                for (int b : h.Fixed)
                    sizes.emplace_back(a, b);
        for (const TLayout* l : known)
            for (const auto& [sw, sh] : sizes) {
                if (Out.size() >= static_cast<size_t>(kMaxFormats)) {
                    Refused = "it reports more than " + std::to_string(kMaxFormats) + " formats";
                    Out.clear();
                    return false;
                }
                TKXGstVideoFormat f;
                f.MediaType = media;
                f.RawFormat = l->Gst ? l->Gst : "";
                f.FpsN = num;
                f.FpsD = den;
                KXMD_FORMAT& k = f.Format;
                k.Subtype = SubtypeOf(l->Subtype);
                k.MinWidth = w.Range ? w.Min : sw;
                k.MaxWidth = w.Range ? w.Max : sw;
                k.MinHeight = h.Range ? h.Min : sh;
                k.MaxHeight = h.Range ? h.Max : sh;
                k.GranularityX = w.Range ? w.Step : 0;
                k.GranularityY = h.Range ? h.Step : 0;
                k.Width = sw;
                k.Height = sh;
                k.AvgTimePerFrame = frameTime;
                const double bits = double(l->Bits) * sw * sh * (num > 0 ? double(num) / den : 0);
                k.BitRate = static_cast<int32_t>(std::min<double>(bits, INT32_MAX));
                const bool seen = std::any_of(Out.begin(), Out.end(), [&](const TKXGstVideoFormat& o) {
                    return o.MediaType == f.MediaType && o.RawFormat == f.RawFormat &&
                           std::memcmp(&o.Format, &f.Format, sizeof(KXMD_FORMAT)) == 0;
                });
                if (!seen)
                    Out.push_back(f);
            }
    }
    return true;
}

bool KXGstFormatFits(const TKXGstVideoFormat& Format, const KXMD_GUID& Subtype, int Width, int Height)
{
    const KXMD_FORMAT& f = Format.Format;
    if (!SubtypeMatches(f.Subtype, Subtype))
        return false;
    auto fits = [](int V, int Min, int Max, int Step) {
        return V >= Min && V <= Max && (Step <= 1 || (V - Min) % Step == 0);
    };
    return fits(Width, f.MinWidth, f.MaxWidth, f.GranularityX) &&
           fits(Height, f.MinHeight, f.MaxHeight, f.GranularityY);
}

TCapsPtr KXGstFormatCaps(const TKXGstVideoFormat& Format, int Width, int Height)
{
    GstStructure* s = gst_structure_new(Format.MediaType.c_str(), "width", G_TYPE_INT, Width, "height", G_TYPE_INT,
                                        Height, nullptr);
    if (!Format.RawFormat.empty())
        gst_structure_set(s, "format", G_TYPE_STRING, Format.RawFormat.c_str(), nullptr);
    if (Format.FpsN > 0)
        gst_structure_set(s, "framerate", GST_TYPE_FRACTION, Format.FpsN, Format.FpsD, nullptr);
    GstCaps* c = gst_caps_new_empty();
    gst_caps_append_structure(c, s);
    return TCapsPtr(c);
}

KXMD_AUDIOFORMAT KXGstAudioFormat(const GstCaps* Caps)
{
    KXMD_AUDIOFORMAT f{44100, 2, 16};
    const GstStructure* s = nullptr;
    for (guint i = 0; Caps && !gst_caps_is_any(Caps) && i < gst_caps_get_size(Caps); ++i)
        if (std::strcmp(gst_structure_get_name(gst_caps_get_structure(Caps, i)), "audio/x-raw") == 0) {
            s = gst_caps_get_structure(Caps, i);
            break;
        }
    if (!s)
        return f;
    // The device's own rate and channels where it has one: the converter makes the rest.
    GstStructure* fixed = gst_structure_copy(s);
    gst_structure_fixate_field_nearest_int(fixed, "rate", 44100);
    gst_structure_fixate_field_nearest_int(fixed, "channels", 2);
    int rate = 0, channels = 0;
    if (gst_structure_get_int(fixed, "rate", &rate) && rate >= 8000 && rate <= 192000)
        f.SamplesPerSec = static_cast<uint32_t>(rate);
    if (gst_structure_get_int(fixed, "channels", &channels) && channels == 1)
        f.Channels = 1;
    gst_structure_free(fixed);
    return f;
}

TCapsPtr KXGstAudioCaps(const KXMD_AUDIOFORMAT& Format)
{
    return TCapsPtr(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                        "interleaved", "rate", G_TYPE_INT, int(Format.SamplesPerSec), "channels",
                                        G_TYPE_INT, int(Format.Channels), nullptr));
}

uint32_t KXGstCapsFourCC(const GstCaps* Caps)
{
    struct TRow {
        const char* Media;
        const char* Field;  // a version field that must hold Value; nullptr: none
        int Value;
        const char* Code;
    };
    static constexpr TRow kRows[] = {
        {"image/jpeg", nullptr, 0, "MJPG"},       {"image/png", nullptr, 0, "MPNG"},
        {"video/x-vp8", nullptr, 0, "VP80"},      {"video/x-vp9", nullptr, 0, "VP90"},
        {"video/x-h264", nullptr, 0, "H264"},     {"video/x-h265", nullptr, 0, "HEVC"},
        {"video/x-h263", nullptr, 0, "H263"},     {"video/mpeg", "mpegversion", 4, "FMP4"},
        {"video/x-huffyuv", nullptr, 0, "HFYU"},  {"video/x-ffv", "ffvversion", 1, "FFV1"},
        {"video/x-msmpeg", "msmpegversion", 43, "DIV3"}, {"video/x-wmv", "wmvversion", 1, "WMV1"},
        {"video/x-wmv", "wmvversion", 2, "WMV2"}, {"video/x-dv", nullptr, 0, "dvsd"},
    };
    for (guint i = 0; Caps && !gst_caps_is_any(Caps) && i < gst_caps_get_size(Caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(Caps, i);
        for (const TRow& r : kRows) {
            if (std::strcmp(gst_structure_get_name(s), r.Media) != 0)
                continue;
            int v = 0;
            if (r.Field && (!gst_structure_get_int(s, r.Field, &v) || v != r.Value))
                continue;
            return KXMakeFourCC(r.Code);
        }
    }
    return 0;
}

}  // namespace Kxgst
