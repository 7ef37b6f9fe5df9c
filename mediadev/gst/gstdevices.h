// The capture devices and video encoders GStreamer offers: video and audio sources from
// its device monitor (V4L2, PipeWire, PulseAudio...), or, for the tests, the sources a
// test list names; each device's caps and the element that captures from it.
//
// The test list: KX_MEDIA_GST_TEST_DEVICES, when set, replaces the monitor. One device a
// line: "video|Name|launch description" or "audio|Name|launch description", with an
// optional fourth field "|caps" standing for what the device reports (otherwise the
// description's own caps).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mediadev/gst/gstlayer.h"

namespace Kxgst {

struct TKXGstDevice {
    std::string Name;
    std::string Launch;                  // a test device's source; "" for a monitored one
    std::shared_ptr<GstDevice> Device;   // a monitored one
    std::shared_ptr<GstCaps> Caps;       // what it reports
};

// The video (or audio) capture devices, in the monitor's order; Error tells why there
// are none when GStreamer cannot be asked.
std::vector<TKXGstDevice> KXGstDevices(bool Audio, std::string& Error);

// A new element that captures from Device (floating), with its launch-line text; nullptr,
// with the reason, when it cannot be made.
GstElement* KXGstDeviceElement(const TKXGstDevice& Device, std::string& Description, std::string& Error);

struct TKXGstEncoderInfo {
    std::string Name;     // the factory's long name
    std::string Factory;
    uint32_t FourCC = 0;  // of the AVI stream its output makes
};

// The video encoders whose output an AVI stream can hold, by rank.
std::vector<TKXGstEncoderInfo> KXGstEncoders();

}  // namespace Kxgst
