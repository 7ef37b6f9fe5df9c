// Installs TKXDirectShow as the I/O components' capture devices and media files (see
// io/medialink.h); called by the library start.
#pragma once

namespace Kxds {
void KXInstallMediaLink();
}  // namespace Kxds
