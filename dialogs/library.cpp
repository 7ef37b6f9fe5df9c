// Start and stop of the whole library, layer by layer.
#include "dialogs/library.h"

#include <mutex>

#include "proc/start.h"

namespace {
std::mutex gStartLock;
bool gStarted = false;
}  // namespace

void KXStartLibrary()
{
    std::lock_guard<std::mutex> g(gStartLock);
    if (gStarted)
        return;
    Kestrixproc::KXProcStart();
    gStarted = true;
}

void KXStopLibrary()
{
    std::lock_guard<std::mutex> g(gStartLock);
    gStarted = false;
}
