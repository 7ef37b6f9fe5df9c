// Capturing from a device through the GStreamer layer: a video device's formats and its
// frames as 24-bit bottom-up rows, an audio input's samples as 16-bit PCM, and the video
// encoders of capture files. Each object is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "acquire/media/mediadevice.h"
#include "mediadev/gst/gstcaps.h"
#include "mediadev/gst/gstdevices.h"
#include "mediadev/gst/gstpipeline.h"

namespace Kxgst {

class TKXGstVideoCapture {
public:
    // Formats: the device's, as KXGstVideoFormats found them (not empty).
    TKXGstVideoCapture(TKXGstDevice Device, std::vector<TKXGstVideoFormat> Formats);

    const std::vector<TKXGstVideoFormat>& Formats() const { return FFormats; }
    KXMD_FORMAT Current() const;
    // Subtype at Width x Height becomes current when one of the formats has it; taken when
    // the device next starts.
    bool SetCurrent(const KXMD_FORMAT& Format);

    bool SetState(int State);
    int ReadSample(uint8_t* Buffer, uint64_t Size, int64_t* Time, int WaitMs);
    std::string Describe();
    const std::string& Error() const { return FError; }

    // The device's picture controls, as GStreamer's colour balance offers them (the device
    // is opened to read them); Value within the control's range for control Index.
    std::vector<KXMD_CONTROL> Controls();
    bool SetControl(int Index, int Value);

private:
    bool Build();
    // The pipeline's colour balance (a reference), the device opened; nullptr without one.
    GstElement* Balance();

    TKXGstDevice FDevice;
    std::vector<TKXGstVideoFormat> FFormats;
    size_t FFormat = 0;
    int FWidth = 0, FHeight = 0;
    std::unique_ptr<TKXGstPipeline> FPipeline;  // built for the current format
    GstAppSink* FSink = nullptr;
    std::string FError;
};

class TKXGstAudioCapture {
public:
    explicit TKXGstAudioCapture(TKXGstDevice Device);
    const KXMD_AUDIOFORMAT& Format() const { return FFormat; }
    bool SetState(int State);
    int64_t Read(uint8_t* Buffer, uint64_t Size, int64_t* Time, int WaitMs);
    const std::string& Error() const { return FError; }

private:
    TKXGstDevice FDevice;
    KXMD_AUDIOFORMAT FFormat;
    std::unique_ptr<TKXGstPipeline> FPipeline;
    GstAppSink* FSink = nullptr;
    std::vector<uint8_t> FPending;  // bytes of the last sample not yet read
    size_t FPendingAt = 0;
    int64_t FPendingTime = -1;
    std::string FError;
};

class TKXGstEncoder {
public:
    TKXGstEncoder(const TKXGstEncoderInfo& Info, int Width, int Height, int64_t AvgTimePerFrame);
    bool Ok() const { return FSrc != nullptr; }
    bool Encode(const uint8_t* Rows, uint64_t Size);
    int64_t ReadChunk(uint8_t* Buffer, uint64_t Size, int32_t* KeyFrame, int WaitMs);
    const std::string& Error() const { return FError; }

private:
    TKXGstPipeline FPipeline;
    GstAppSrc* FSrc = nullptr;
    GstAppSink* FSink = nullptr;
    int FWidth, FHeight;
    int64_t FAvg;
    int64_t FFrames = 0;
    bool FEnded = false;
    TSamplePtr FHeld;  // a chunk that did not fit the caller's buffer
    std::string FError;
};

}  // namespace Kxgst
