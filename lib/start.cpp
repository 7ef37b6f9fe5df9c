// Start and stop of the whole library, layer by layer.
#include "lib/start.h"

#include <mutex>

#include "acquire/imscan.h"
#include "acquire/media/medialink.h"
#include "acquire/wia/kxwia_link.h"
#include "codecs/bmp/bmp.h"
#include "codecs/formats.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/lzw/giflzw.h"
#include "codecs/lzw/tifflzw.h"
#include "codecs/png/png.h"
#include "core/kxview.h"
#include "dialogs/dialogs_install.h"
#include "dialogs/words.h"
#include "io/avi.h"
#include "io/kestrixio.h"
#include "io/plugins.h"
#include "io/poolio.h"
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
    // The coders before the registry: it offers GIF only as far as they are set, and every
    // parameter record copies them when it is made.
    Giflzw::InstallGIFLZWHooks();
    Tiflzw::InstallTIFFLZWHooks();
    Jpegfilt::InstallEmbeddedJpeg();
    Pngfilt::InstallEmbeddedPng();
    Bmpfilt::InstallEmbeddedBmp();
    Kestrixio::KXAVIStart();
    Kestrixio::KXFormatsStart();
    Kestrixio::KXSetMediaFramesCounter(&TKestrixIO::MediaFileFramesCount);
    Kestrixio::KXInstallPoolImageIO();
    Kxdialogs::KXInstallFileDialogs();
    Kxdialogs::KXInstallPrintForms();
    Kxdialogs::KXInstallPreviewDialog();
    Imscan::KXInstallTWain();
    Kxwia::KXInstallWia();
    Kxds::KXInstallMediaLink();
    gStarted = true;
}

void KXStopLibrary()
{
    std::lock_guard<std::mutex> g(gStartLock);
    if (gStarted) {
        Kxdialogs::KXUninstallFileDialogs();
        Kxdialogs::KXUninstallPrintForms();
        Kxdialogs::KXUninstallPreviewDialog();
        Kestrixio::KXExtIOPluginsStop();
        Kestrixio::KXFormatsStop();
        Kestrixio::KXAVIStop();
    }
    gStarted = false;
}
