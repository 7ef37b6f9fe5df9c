// The file dialogs as the I/O components see them: an interface declared here and served
// by the dialogs layer, which installs it at library start (io/ never includes dialogs/).
#pragma once

#include <string>

#include "core/coredefs.h"

class TObject;

// What an I/O component hands to its open or save dialog.
struct TKXFileDialogRequest {
    std::string InitialDir;
    std::string InitialFileName;
    bool AlwaysAnimate = false;
    int FilterIndex = 0;  // 1-based; 0 derives it from the file name's extension
    std::string ExtendedFilters;
    bool AutoAdjustDPI = false;
    bool FilteredAdjustDPI = false;
    TMsgLanguage MsgLanguage = msSystem;
    bool EnableSizing = false;
};

class IKXFileDialogs {
public:
    virtual ~IKXFileDialogs() = default;
    // Shows the open dialog; the chosen file, or "" when the user cancelled. SelectedFrame
    // receives the frame chosen in the preview (0 for single images).
    virtual std::string ExecuteOpen(const TKXFileDialogRequest& Request, int& SelectedFrame) = 0;
    // Shows the save dialog with Attached (the component whose parameters are edited and
    // put back on cancel; may be nullptr); the chosen name, or "" when cancelled.
    virtual std::string ExecuteSave(const TKXFileDialogRequest& Request, TObject* Attached) = 0;
};

namespace Kestrixio {

// A request with a component's dialog arguments and its DPI and language settings.
TKXFileDialogRequest KXMakeFileDialogRequest(const std::string& InitialDir, const std::string& InitialFileName,
                                             bool AlwaysAnimate, int FilterIndex, const std::string& ExtendedFilters,
                                             bool AutoAdjustDPI, bool FilteredAdjustDPI, TMsgLanguage MsgLanguage);

// The dialogs in use (held, not owned); nullptr before the dialogs layer has started, and
// then the dialog operations answer "" at once.
void KXSetFileDialogs(IKXFileDialogs* Dialogs);
IKXFileDialogs* KXGetFileDialogs();

}  // namespace Kestrixio
