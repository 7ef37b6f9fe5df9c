// The file dialogs as the I/O components reach them (io/dialoghook.h): the dialogs layer
// installs its open and save dialogs at library start and takes them away at stop.
#pragma once

namespace Kxdialogs {

void KXInstallFileDialogs();
void KXUninstallFileDialogs();

}  // namespace Kxdialogs
