// GStreamer started once for the process, and what the layer needs of its plug-ins.
#include "mediadev/gst/gstlayer.h"

#include <mutex>

namespace Kxgst {

namespace {

std::once_flag gStartOnce;
bool gStarted = false;
std::string gStartError;

// Every pipeline of the layer ends in an application sink after a converter; capture
// pipelines also pass a caps filter.
constexpr const char* kNeeded[] = {"capsfilter", "videoconvert", "appsink", "appsrc"};

}  // namespace

std::string KXGstTakeError(GError* Error)
{
    std::string s = Error && Error->message ? Error->message : "unknown error";
    if (Error)
        g_error_free(Error);
    return s;
}

bool KXGstHasElement(const char* Factory)
{
    GstElementFactory* f = gst_element_factory_find(Factory);
    if (!f)
        return false;
    gst_object_unref(f);
    return true;
}

bool KXGstStart(std::string& Error)
{
    std::call_once(gStartOnce, [] {
        GError* err = nullptr;
        if (!gst_init_check(nullptr, nullptr, &err)) {
            gStartError = "GStreamer cannot start: " + KXGstTakeError(err);
            return;
        }
        std::string missing;
        for (const char* f : kNeeded)
            if (!KXGstHasElement(f))
                missing += std::string(missing.empty() ? "" : ", ") + f;
        if (!missing.empty()) {
            gStartError = "GStreamer lacks the elements " + missing +
                          " (its base plug-ins, gstreamer1.0-plugins-base, are not installed)";
            return;
        }
        gStarted = true;
    });
    if (!gStarted)
        Error = gStartError;
    return gStarted;
}

}  // namespace Kxgst
