// A pipeline of the GStreamer layer: elements chained from a source (a device's element, a
// launch description, or a decoder of a file's address) through converters to an
// application sink, or from an application source through an encoder; driven through its
// states, its errors read from its bus, its samples pulled on the caller's thread, and
// its frames copied out as 24-bit bottom-up rows; a playing pipeline seeks near a time.
// Capture devices, encoders and readers of media files are all built of it.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mediadev/gst/gstlayer.h"

namespace Kxgst {

// Which pads that come later a source hands on to the element after it: the first that
// element takes, or only the first that carries pictures (a file's video, whatever streams
// precede it), or only the first that carries sound (a file's sound track). The others are
// left unlinked, their buffers dropped.
enum class TKXGstLatePads { First, FirstVideo, FirstSound };

class TKXGstPipeline {
public:
    TKXGstPipeline();
    // Stops the pipeline (state NULL) before it goes.
    ~TKXGstPipeline();
    TKXGstPipeline(const TKXGstPipeline&) = delete;
    TKXGstPipeline& operator=(const TKXGstPipeline&) = delete;

    GstElement* Get() const { return FPipeline; }

    // Adds Element (its floating reference taken) after the last one chained and links the
    // two; a source whose pads come later (a decoder bin) is linked when they come, each to
    // the first element after it that takes it. Description is the element's part of the
    // launch-line text ("" for its factory's name). Pads says which of a previous element's
    // later pads Element takes. False, with the reason, on failure.
    bool Chain(GstElement* Element, const std::string& Description, std::string& Error,
               TKXGstLatePads Pads = TKXGstLatePads::First);
    // An element of Factory, chained; nullptr on failure.
    GstElement* ChainNew(const char* Factory, std::string& Error, TKXGstLatePads Pads = TKXGstLatePads::First);
    // A caps filter of Caps, chained; nullptr on failure.
    GstElement* ChainCaps(GstCaps* Caps, std::string& Error);
    // An application sink that keeps at most MaxBuffers samples (0: no limit) and takes
    // them as they come, chained.
    GstAppSink* ChainSink(unsigned MaxBuffers, std::string& Error, TKXGstLatePads Pads = TKXGstLatePads::First);

    // Moves to State and waits (at most TimeoutMs) for it; false with the pipeline's error.
    bool SetState(GstState State, std::string& Error, int TimeoutMs = 10000);
    GstState State() const { return FState; }

    // The next sample of Sink, waiting at most WaitMs: 1 with Sample, 0 when none came,
    // -1 on an error (Error says which), -2 at the end of the stream. Paused, the sample
    // the pipeline stands on.
    int Pull(GstAppSink* Sink, TSamplePtr& Sample, int WaitMs, std::string& Error);

    // The next sample of Sink with bytes, Held first (one that did not fit before): its size
    // with Sample, or, larger than Size, its size with the sample back in Held; 0 when none
    // came within WaitMs; -1 on an error, or at the end of the stream (Error cleared when
    // Ended: the end of a stream told to end is no failure).
    int64_t PullBytes(GstAppSink* Sink, TSamplePtr& Held, uint64_t Size, bool Ended, int WaitMs, TSamplePtr& Sample,
                      std::string& Error);

    // The first error the pipeline posted, "" for none; taken off the bus.
    std::string TakeError();

    // A playing pipeline: a flushing seek to the key frame at or before StreamTime (ns), as
    // near as the demultiplexer finds it; false, with the reason, when it cannot seek.
    bool SeekNear(int64_t StreamTime, std::string& Error);

    // The chain in launch-line syntax.
    std::string Describe() const;


private:
    // Waits at most TimeoutMs for a state change to end: its outcome, FAILURE with Error
    // when an element posted an error meanwhile.
    GstStateChangeReturn WaitState(int TimeoutMs, std::string& Error);

    struct TLink {
        GstElement* Element;
        std::string Description;
    };
    GstElement* FPipeline = nullptr;
    GstState FState = GST_STATE_NULL;
    std::vector<TLink> FChain;
};

// The frame of Sample (24-bit BGR rows, top row first) as Width x Height rows padded to 4
// bytes, bottom row first, into Buffer of Size bytes. False, with the reason, when the
// sample is not such a frame or its buffer is short of the rows its caps promise.
bool KXGstSampleToRows(GstSample* Sample, int Width, int Height, uint8_t* Buffer, uint64_t Size, std::string& Error);

// A buffer of BGR rows, top row first, from Width x Height rows as the above writes them.
GstBuffer* KXGstRowsToBuffer(const uint8_t* Rows, int Width, int Height);

// Bytes of Width x Height 24-bit rows padded to 4; 0 outside the sizes a frame may have.
uint64_t KXGstRowsBytes(int64_t Width, int64_t Height);

// A sample of our own with Sample's buffer, caps and segment, Sample let go. The application
// sink hands on one sample it keeps and changes when new caps or a new segment come (and
// cannot while it is held: the change is lost, with a critical warning).
TSamplePtr KXGstOwnSample(GstSample* Sample);

// A new element of Factory; none, with the reason in Error, when GStreamer has no such element.
GstElement* KXGstMake(const char* Factory, std::string& Error);

}  // namespace Kxgst
