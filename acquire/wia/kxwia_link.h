// Installs TKXWia as the I/O components' image acquisition; called by the library start.
#pragma once

namespace Kxwia {
void KXInstallWia();
}  // namespace Kxwia
