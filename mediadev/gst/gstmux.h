// Capture files GStreamer multiplexes (FFmpeg's muxer): ASF of Windows Media video (or of the chosen
// encoder's video, when ASF holds it) and Windows Media audio. The file's bytes are handed
// out with the place each piece goes, for the caller to write: the muxer rewrites its
// header at the end. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "acquire/media/mediadevice.h"
#include "mediadev/gst/gstdevices.h"
#include "mediadev/gst/gstpipeline.h"

namespace Kxgst {

// Why no capture file of Format ("asf", any case) can be written here (an element it
// needs is missing, or no such format); "" when one can.
std::string KXGstMuxerStatus(const std::string& Format);

class TKXGstMuxer {
public:
    // Encoder: the chosen one, nullptr for none; taken when the muxer takes its output.
    // Audio: the samples Audio takes, nullptr for no sound. Error says why it cannot be made.
    TKXGstMuxer(const std::string& Format, int Width, int Height, int64_t AvgTimePerFrame,
                const TKXGstEncoderInfo* Encoder, const KXMD_AUDIOFORMAT* Audio);
    ~TKXGstMuxer();
    TKXGstMuxer(const TKXGstMuxer&) = delete;
    TKXGstMuxer& operator=(const TKXGstMuxer&) = delete;

    // The next frame (Rows nullptr: no more), the next samples (nullptr: no more; a sound
    // that gave none is given a sample of silence, without which the muxer writes no file).
    bool Frame(const uint8_t* Rows, uint64_t Size);
    bool Audio(const uint8_t* Samples, uint64_t Size);
    // As ReadMuxed of the module's surface.
    int64_t Read(uint8_t* Buffer, uint64_t Size, int64_t* Offset, int WaitMs);
    const std::string& Error() const { return FError; }

private:
    bool Build(const std::string& Video, const KXMD_AUDIOFORMAT* Audio);
    bool Push(GstAppSrc* Src, GstBuffer* Buffer);
    // Encoder's output from time 0 (its segment kept in Segment).
    static void FromZeroOn(GstElement* Encoder, GstSegment& Segment);

    // Where the muxer's next byte goes: kept by a probe on its source pad, which runs on
    // the thread of whichever input the muxer took last; outlives the pipeline.
    int64_t FPosition = 0;
    GstSegment FVideoSegment{}, FSoundSegment{};  // the encoders' own, kept by their probes
    TKXGstPipeline FPipeline;
    GstAppSrc* FVideo = nullptr;
    GstAppSrc* FSound = nullptr;
    GstAppSink* FSink = nullptr;
    int FWidth, FHeight;
    int64_t FAvg;
    uint64_t FQueueLimit = 0;  // bytes of frames waiting, past which a frame is dropped
    int64_t FFrames = 0;
    uint64_t FSamples = 0;
    KXMD_AUDIOFORMAT FFormat{};
    bool FVideoEnded = false, FSoundEnded = false;
    TSamplePtr FHeld;  // a piece that did not fit the caller's buffer
    std::string FError;
};

}  // namespace Kxgst
