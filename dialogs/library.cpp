// Start and stop of the whole library, layer by layer.
#include "dialogs/library.h"

#include <mutex>

namespace {
std::mutex gStartLock;
bool gStarted = false;
}  // namespace

void KXStartLibrary()
{
    std::lock_guard<std::mutex> g(gStartLock);
    if (gStarted)
        return;
    gStarted = true;
}

void KXStopLibrary()
{
    std::lock_guard<std::mutex> g(gStartLock);
    gStarted = false;
}
