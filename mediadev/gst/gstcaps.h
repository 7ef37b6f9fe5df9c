// GStreamer caps and the media types of the capture interface: a device's caps as its
// capture formats (published subtypes, sizes, frame times), the caps that ask a device
// for one of them, audio formats, and the AVI handler of an encoder's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acquire/media/mediadevice.h"
#include "mediadev/gst/gstlayer.h"

namespace Kxgst {

// What a device may report: longer sides, more caps structures or more formats than
// these are not believed.
constexpr int kMaxFrameSide = 16384;
constexpr int kMaxCapsStructures = 1024;
constexpr int kMaxFormats = 4096;
// Frame rates a device may report, in frames a second.
constexpr double kMaxFrameRate = 1000;

// One capture format of a device, with what it takes to ask the device for it.
struct TKXGstVideoFormat {
    KXMD_FORMAT Format{};  // Width and Height: the size it starts with
    std::string MediaType;  // "video/x-raw", "image/jpeg"
    std::string RawFormat;  // GStreamer's name of a raw layout ("YUY2"); "" otherwise
    int FpsN = 0, FpsD = 1;  // 0/1: the device's own rate
};

// The capture formats of a device's caps, one per layout, size (or size range) and rate.
// A structure that reports an impossible size or rate is left out and named in Refused;
// false (and Refused says why) when the caps hold more than any device can mean.
bool KXGstVideoFormats(const GstCaps* Caps, std::vector<TKXGstVideoFormat>& Out, std::string& Refused);

// Whether Subtype at Width x Height is one of Format's sizes.
bool KXGstFormatFits(const TKXGstVideoFormat& Format, const KXMD_GUID& Subtype, int Width, int Height);

// The caps that ask a device for Format at Width x Height.
TCapsPtr KXGstFormatCaps(const TKXGstVideoFormat& Format, int Width, int Height);

// The published subtype of a raw layout or a media type; false for one without.
bool KXGstSubtype(const std::string& MediaType, const std::string& RawFormat, KXMD_GUID& Subtype);

// The format to ask of an audio input whose caps are Caps: its rate and channels where
// they are usable, 16-bit samples.
KXMD_AUDIOFORMAT KXGstAudioFormat(const GstCaps* Caps);
TCapsPtr KXGstAudioCaps(const KXMD_AUDIOFORMAT& Format);

// The AVI stream handler of a video encoder's output caps; 0 when AVI has none.
uint32_t KXGstCapsFourCC(const GstCaps* Caps);

// The little-endian code of four characters ("VP80").
constexpr uint32_t KXMakeFourCC(const char* Code)
{
    return uint32_t(uint8_t(Code[0])) | uint32_t(uint8_t(Code[1])) << 8 | uint32_t(uint8_t(Code[2])) << 16 |
           uint32_t(uint8_t(Code[3])) << 24;
}

// 100 ns units per frame at Num/Den frames a second; 0 for no rate.
int64_t KXGstFrameTime(int Num, int Den);

}  // namespace Kxgst
