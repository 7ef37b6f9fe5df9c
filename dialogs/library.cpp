// Start and stop of the whole library, layer by layer.
#include "dialogs/library.h"

#include <mutex>

#include "core/kxview.h"
#include "dialogs/words.h"
#include "platform/messages.h"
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
    KXRegisterMessageNumbers();
    Kxview::KXInitDisplayGlobals();  // needs the application object: callers create it first
    Kestrixproc::KXProcStart();
    Kxwords::KXSetDefaultTranslationWords();
    gStarted = true;
}

void KXStopLibrary()
{
    std::lock_guard<std::mutex> g(gStartLock);
    gStarted = false;
}
