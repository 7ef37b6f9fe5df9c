// The file dialogs as the I/O components reach them (io/dialoghook.h): the dialogs layer
// installs its open and save dialogs at library start and takes them away at stop.
#pragma once

#include <functional>

class TfkxPrnForm3;

namespace Kxdialogs {

void KXInstallFileDialogs();
void KXUninstallFileDialogs();

// The print preview forms (io/printforms.h), installed and taken away likewise. The many-
// image form has no event of its own: the hook sees it just before it shows (tests).
void KXInstallPrintForms();
void KXUninstallPrintForms();
void KXSetMultiPrintFormHook(std::function<void(TfkxPrnForm3*)> Hook);

// The processor's preview dialog (proc/previewdialog.h), installed and taken away likewise.
void KXInstallPreviewDialog();
void KXUninstallPreviewDialog();

}  // namespace Kxdialogs
