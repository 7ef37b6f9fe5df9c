// Capture devices from GStreamer's device monitor or from the tests' list, and the video
// encoders an AVI stream can hold.
#include "mediadev/gst/gstdevices.h"

#include <algorithm>
#include <cstdlib>

#include "mediadev/gst/gstcaps.h"

namespace Kxgst {

namespace {

constexpr size_t kMaxName = 256;

std::vector<std::string> Split(const std::string& Text, char Sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = Text.find(Sep, start);
        out.push_back(Text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

std::shared_ptr<GstCaps> SharedCaps(GstCaps* C)
{
    return std::shared_ptr<GstCaps>(C, [](GstCaps* P) {
        if (P)
            gst_caps_unref(P);
    });
}

// The caps the launch description's source offers.
GstCaps* LaunchCaps(const std::string& Launch)
{
    GError* err = nullptr;
    GstElement* bin = gst_parse_bin_from_description(Launch.c_str(), TRUE, &err);
    if (!bin) {
        KXGstTakeError(err);
        return nullptr;
    }
    gst_object_ref_sink(bin);
    GstCaps* caps = nullptr;
    if (GstPad* pad = gst_element_get_static_pad(bin, "src")) {
        caps = gst_pad_query_caps(pad, nullptr);
        gst_object_unref(pad);
    }
    gst_object_unref(bin);
    return caps;
}

std::vector<TKXGstDevice> TestDevices(const std::string& List, bool Audio)
{
    std::vector<TKXGstDevice> out;
    for (const std::string& line : Split(List, '\n')) {
        const std::vector<std::string> f = Split(line, '|');
        if (f.size() < 3 || f[0] != (Audio ? "audio" : "video"))
            continue;
        TKXGstDevice d;
        d.Name = f[1].substr(0, kMaxName);
        d.Launch = f[2];
        d.Caps = SharedCaps(f.size() > 3 ? gst_caps_from_string(f[3].c_str()) : LaunchCaps(d.Launch));
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace

std::vector<TKXGstDevice> KXGstDevices(bool Audio, std::string& Error)
{
    if (!KXGstStart(Error))
        return {};
    if (const char* test = std::getenv("KX_MEDIA_GST_TEST_DEVICES"))
        return TestDevices(test, Audio);
    std::vector<TKXGstDevice> out;
    GstDeviceMonitor* mon = gst_device_monitor_new();
    gst_device_monitor_add_filter(mon, Audio ? "Audio/Source" : "Video/Source", nullptr);
    // Without a provider for the class there is nothing to list.
    if (gst_device_monitor_start(mon)) {
        GList* devices = gst_device_monitor_get_devices(mon);
        for (GList* l = devices; l; l = l->next) {
            auto* dev = static_cast<GstDevice*>(l->data);
            TKXGstDevice d;
            TGCharPtr name(gst_device_get_display_name(dev));
            d.Name = std::string(name ? name.get() : "").substr(0, kMaxName);
            d.Device = std::shared_ptr<GstDevice>(GST_DEVICE(gst_object_ref(dev)), TObjectUnref());
            d.Caps = SharedCaps(gst_device_get_caps(dev));
            out.push_back(std::move(d));
        }
        g_list_free_full(devices, gst_object_unref);
        gst_device_monitor_stop(mon);
    }
    gst_object_unref(mon);
    return out;
}

GstElement* KXGstDeviceElement(const TKXGstDevice& Device, std::string& Description, std::string& Error)
{
    if (!Device.Launch.empty()) {
        GError* err = nullptr;
        GstElement* bin = gst_parse_bin_from_description(Device.Launch.c_str(), TRUE, &err);
        if (!bin)
            Error = "the device's source \"" + Device.Launch + "\" cannot be made: " + KXGstTakeError(err);
        Description = Device.Launch;
        return bin;
    }
    GstElement* e = Device.Device ? gst_device_create_element(Device.Device.get(), nullptr) : nullptr;
    if (!e) {
        Error = "the device \"" + Device.Name + "\" gives no element to capture from";
        return nullptr;
    }
    GstElementFactory* f = gst_element_get_factory(e);
    Description = f ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)) : "source";
    // The property that names the device on the launch line (V4L2's device, PipeWire's path).
    for (const char* prop : {"device", "path", "target-object"}) {
        GParamSpec* p = g_object_class_find_property(G_OBJECT_GET_CLASS(e), prop);
        if (!p || p->value_type != G_TYPE_STRING)
            continue;
        gchar* v = nullptr;
        g_object_get(e, prop, &v, nullptr);
        if (v && *v)
            Description += std::string(" ") + prop + "=" + v;
        g_free(v);
        if (v)
            break;
    }
    return e;
}

std::vector<TKXGstEncoderInfo> KXGstEncoders()
{
    std::vector<TKXGstEncoderInfo> out;
    std::string error;
    if (!KXGstStart(error))
        return out;
    GList* list = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_VIDEO_ENCODER, GST_RANK_MARGINAL);
    list = g_list_sort(list, gst_plugin_feature_rank_compare_func);
    for (GList* l = list; l; l = l->next) {
        auto* f = static_cast<GstElementFactory*>(l->data);
        uint32_t code = 0;
        for (const GList* t = gst_element_factory_get_static_pad_templates(f); t && !code; t = t->next) {
            auto* tmpl = static_cast<GstStaticPadTemplate*>(t->data);
            if (tmpl->direction != GST_PAD_SRC)
                continue;
            TCapsPtr caps(gst_static_pad_template_get_caps(tmpl));
            code = KXGstCapsFourCC(caps.get());
        }
        if (!code)
            continue;
        const char* longName = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME);
        out.push_back({longName ? longName : "", gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), code});
    }
    gst_plugin_feature_list_free(list);
    return out;
}

}  // namespace Kxgst
