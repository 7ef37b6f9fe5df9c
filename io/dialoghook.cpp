// The file dialogs the I/O components call: set once by the dialogs layer at start.
#include "io/dialoghook.h"

#include <atomic>

namespace Kestrixio {

namespace {
std::atomic<IKXFileDialogs*> gFileDialogs{nullptr};
}  // namespace

void KXSetFileDialogs(IKXFileDialogs* Dialogs) { gFileDialogs = Dialogs; }

IKXFileDialogs* KXGetFileDialogs() { return gFileDialogs; }

}  // namespace Kestrixio
