// The GStreamer layer under the capture-device module (and any other reader of media
// through GStreamer): the framework started once for the process, and holders of its
// reference-counted objects.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

namespace Kxgst {

// Starts GStreamer once for the process and checks that the elements the layer builds
// pipelines of are installed. False, with the reason in Error, when it cannot run.
bool KXGstStart(std::string& Error);

// Whether an element of that factory can be made.
bool KXGstHasElement(const char* Factory);

struct TObjectUnref {
    void operator()(void* P) const
    {
        if (P)
            gst_object_unref(P);
    }
};
struct TCapsUnref {
    void operator()(GstCaps* P) const
    {
        if (P)
            gst_caps_unref(P);
    }
};
struct TSampleUnref {
    void operator()(GstSample* P) const
    {
        if (P)
            gst_sample_unref(P);
    }
};
struct TGFree {
    void operator()(void* P) const { g_free(P); }
};

using TElementPtr = std::unique_ptr<GstElement, TObjectUnref>;
using TCapsPtr = std::unique_ptr<GstCaps, TCapsUnref>;
using TSamplePtr = std::unique_ptr<GstSample, TSampleUnref>;
using TGCharPtr = std::unique_ptr<gchar, TGFree>;

// decodebin's answers to its "autoplug-select" signal (its GstAutoplugSelectResult, which
// no installed header declares): plug the element, hand the stream out as it is, or try the
// next element.
enum TKXAutoplug : int { kxAutoplugTry = 0, kxAutoplugExpose = 1, kxAutoplugSkip = 2 };

// A GError's message, the error freed.
std::string KXGstTakeError(GError* Error);

}  // namespace Kxgst
