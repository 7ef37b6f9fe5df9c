// Media files through the GStreamer layer: the first video stream of any file GStreamer
// can demultiplex and decode (Matroska, WebM, MP4, MOV, MPEG, Ogg...), read frame by frame
// as 24-bit bottom-up rows, any frame reached exactly, shown as the file says (turned as
// its track says, its colours by the range the stream signals). Its other streams (the
// sound) are read past.
//
// Frames are counted, not estimated: opening the file runs it once through its
// demultiplexer and parsers (nothing is decoded) and keeps an index of every coded frame
// (TKXFrameIndex): the time it is shown at, whether decoding may start there, a mark of
// its bytes. Reading a frame, the coded frames go from the demultiplexer to the decoder
// through this object, each known by its place in the index and given the index's times; a
// seek of the demultiplexer only gets near, and where it landed is found by the marks.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "mediadev/gst/gstcoded.h"
#include "mediadev/gst/gstframeindex.h"
#include "mediadev/gst/gstpipeline.h"

namespace Kxgst {

// What a file's video may say of itself: more frames, a higher average rate or a longer
// time than these are not believed.
constexpr int64_t kMaxFileFrames = 10000000;
constexpr double kMaxFileFrameRate = 10000;
constexpr int64_t kMaxFileTime = int64_t(1000) * 3600 * GST_SECOND;  // a thousand hours

class TKXGstMediaFile {
public:
    // Opens FileName on its first frame; Ok says whether it could, Error why not. Marks
    // false (a benchmark's yardstick only): the coded frames are marked by their sizes
    // alone, their bytes not hashed, and seeks may not find where they landed.
    explicit TKXGstMediaFile(const std::string& FileName, bool Marks = true);
    ~TKXGstMediaFile();
    bool Ok() const { return FSink != nullptr; }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int64_t FrameCount() const { return FIndex.Frames(); }
    // From the first frame's start to the last frame's end, in ns.
    int64_t Duration() const { return FDuration; }

    // Frame Number as KXGstSampleToRows writes it into Buffer (Size bytes); false, with
    // the reason in Error, when it cannot be read.
    bool ReadFrame(int64_t Number, uint8_t* Buffer, uint64_t Size);
    const std::string& Error() const { return FError; }

    // What the decoder's probes share.
    struct TDecoding;

private:
    bool Count(const std::string& FileName, bool Marks);
    bool Build(const std::string& FileName);
    // Brings frame Number out of the decoder: FLast then holds it.
    bool Show(int64_t Number);
    // Has the decoder start at entry Start: the demultiplexer brought to it, what came before
    // it not given.
    bool Position(size_t Start, bool FromStart);
    // Where the demultiplexer stands: the coded frames it hands on (those held in no place
    // first) matched to the index, FHeld then holding them from the first found on; false
    // when they are not found.
    bool Land();
    // The demultiplexer made and started at the file's start; false when it cannot be.
    bool StartDemux();
    // Takes the coded frames the demultiplexer hands on, not given, up to entry Entry;
    // false when it does not come next.
    bool ReadOn(int64_t Entry);
    // The next coded frame the demultiplexer hands on: 1 with it, 0 at the end of the
    // stream, -1 on an error or when none comes.
    int PullCoded(TSamplePtr& Sample);
    // The next coded frame in its place: 1 with it (its entry FDemuxAt before the call), 0
    // at the end, -1 when it is not the frame the index has there, or on an error.
    int NextCoded(TSamplePtr& Sample);
    // Gives the decoder coded frames from FNext on until frame Number comes out: 1 when it
    // did, 0 when it cannot (Error says why), -1 when the demultiplexer lost its place.
    int Decode(int64_t Number);
    // Takes what the decoder gave so far; true once frame Number came.
    bool Collect(int64_t Number);
    // A decoded frame kept in FOut, taken as FLast.
    bool TakeOut(int64_t Number);
    // Gives the decoder Sample, shown as the index's entry Entry says.
    bool Feed(GstSample* Sample, size_t Entry);
    // Has the decoder ready for Sample: its caps (their colours as the probes want them)
    // where they differ from those given last, a segment after a flush, the turn the file
    // says.
    void Prepare(GstSample* Sample);
    // The mark of Sample's coded frame.
    TKXCodedFrame ReadSample(GstSample* Sample);
    // The decoder emptied of what it was given, ready for a new start.
    void Flush();
    // The stream time (ns) the demultiplexer is asked to seek to for entry Entry.
    int64_t Aim(size_t Entry) const;

    std::string FFileName;
    TKXFrameIndex FIndex;
    GstSegment FSegment{};  // the stream's segment, as the counting pass read it
    int64_t FDuration = 0;
    int FWidth = 0, FHeight = 0;
    std::string FTurn;  // how the track says to turn its pictures ("" for not at all)
    TCapsPtr FCodedCaps;  // the stream's caps, as the counting pass read them
    std::unique_ptr<TDecoding> FDecoding;  // outlives the pipelines, whose probes use it

    // The demultiplexer: the file's coded video, pulled from FCoded.
    std::unique_ptr<TKXGstPipeline> FDemux;
    GstAppSink* FCoded = nullptr;
    TKXCodedReader FReader;  // marks the frames it hands on
    TCapsPtr FReaderCaps;    // the caps FReader reads by
    // The frame the file's end cuts short (KXAviCutFrame), as the parser would split it, and
    // how much of it was handed on since the last seek.
    std::vector<std::vector<uint8_t>> FTail;
    size_t FTailGiven = 0;
    std::deque<TSamplePtr> FHeld;  // handed on, not yet given to the decoder
    int64_t FDemuxAt = -1;  // the entry it hands on next (FHeld's first, if any); -1 unknown

    // The decoder: coded frames pushed through FFeed on this thread, which it decodes on it
    // and hands to FSink, where they are pulled.
    std::unique_ptr<TKXGstPipeline> FDecoder;
    GstPad* FFeed = nullptr;
    GstAppSink* FSink = nullptr;
    TCapsPtr FCaps;            // the coded caps given last
    int64_t FSession = -1;     // the entry decoding started at; -1: none since the flush
    int64_t FNext = -1;        // the entry the decoder is given next
    bool FDrained = false;     // it was told the stream ended
    bool FFed = false;         // it was given something since the last flush
    bool FSegmentGiven = false, FTagGiven = false;
    int64_t FLastOut = -1;     // the last frame it gave
    std::deque<std::pair<int64_t, TSamplePtr>> FOut;  // frames it gave, not yet asked for

    TSamplePtr FLast;    // the frame shown last
    int64_t FAt = -1;    // its number; -1 for none
    std::string FError;
};

}  // namespace Kxgst
