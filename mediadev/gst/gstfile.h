// Media files through the GStreamer layer: the first video stream of any file GStreamer
// can demultiplex and decode (Matroska, WebM, MP4, MOV, MPEG, Ogg...), read frame by frame
// as 24-bit bottom-up rows, any frame reached exactly, shown as the file says (turned as
// its track says, its colours by the range the stream signals). Its other streams (the
// sound) are read past.
//
// Frames are counted, not estimated: opening the file runs it once through its
// demultiplexer and parsers (nothing is decoded) and keeps the time of every frame of the
// stream's segment, so that the frame count is the stream's own and frame n is found by
// its own time, whatever the container says of its rate, and variable rates too. Frames
// the file gives no time of their own (MPEG streams, AVI) are timed there by the kinds of
// the frames, and those times handed to the decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mediadev/gst/gstpipeline.h"

namespace Kxgst {

// What a file's video may say of itself: more frames, a higher average rate or a longer
// time than these are not believed.
constexpr int64_t kMaxFileFrames = 10000000;
constexpr double kMaxFileFrameRate = 10000;
constexpr int64_t kMaxFileTime = int64_t(1000) * 3600 * GST_SECOND;  // a thousand hours

class TKXGstMediaFile {
public:
    // Opens FileName, paused on its first frame; Ok says whether it could, Error why not.
    explicit TKXGstMediaFile(const std::string& FileName);
    ~TKXGstMediaFile();
    bool Ok() const { return FSink != nullptr; }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int64_t FrameCount() const { return static_cast<int64_t>(FTimes.size()); }
    // From the first frame's start to the last frame's end, in ns.
    int64_t Duration() const { return FDuration; }

    // Frame Number as KXGstSampleToRows writes it into Buffer (Size bytes); false, with
    // the reason in Error, when it cannot be read.
    bool ReadFrame(int64_t Number, uint8_t* Buffer, uint64_t Size);
    const std::string& Error() const { return FError; }

    // A frame's decoding time and the time it is shown at (GST_CLOCK_TIME_NONE: never),
    // where the file leaves the latter out: the counting pass finds it, and the reader
    // gives it to the decoder. Kept: a frame a decoder never gets to show (the last of
    // packed B-frames), not handed to the decoder.
    struct TStamp {
        GstClockTime Dts, Pts;
        bool Kept = false;
    };
    // What the probes of the decoding pipeline share.
    struct TDecoding;

private:
    bool Count(const std::string& FileName);
    bool Build(const std::string& FileName);
    // Brings frame Number to the sink: FLast then holds it.
    bool Show(int64_t Number);
    // Steps from the frame shown to frame Number, a later one.
    bool StepTo(int64_t Number);
    // Pulls the frame the paused pipeline stands on into FLast, and finds its number.
    bool PullShown();
    // The frame whose time is nearest StreamTime.
    int64_t FrameAt(int64_t StreamTime) const;

    std::vector<int64_t> FTimes;     // stream time of every frame (ns), in order of showing
    std::vector<int32_t> FKeyFrame;  // for each frame, the last key frame at or before it
    int64_t FDuration = 0;
    int FWidth = 0, FHeight = 0;
    bool FTurned = false;  // the track says to turn its pictures to show them
    std::unique_ptr<TDecoding> FDecoding;  // outlives the pipeline, whose probes use it
    std::unique_ptr<TKXGstPipeline> FPipeline;
    GstAppSink* FSink = nullptr;
    TSamplePtr FLast;    // the frame shown last
    int64_t FAt = -1;    // its number; -1 for none
    std::string FError;
};

}  // namespace Kxgst
