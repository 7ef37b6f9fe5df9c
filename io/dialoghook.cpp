// The file dialogs the I/O components call: set once by the dialogs layer at start.
#include "io/dialoghook.h"

#include <atomic>

namespace Kestrixio {

namespace {
std::atomic<IKXFileDialogs*> gFileDialogs{nullptr};
std::atomic<IKXPreviewForms*> gPreviewForms{nullptr};
}  // namespace

void KXSetPreviewForms(IKXPreviewForms* Forms) { gPreviewForms = Forms; }

IKXPreviewForms* KXGetPreviewForms() { return gPreviewForms; }

void KXSetFileDialogs(IKXFileDialogs* Dialogs) { gFileDialogs = Dialogs; }

IKXFileDialogs* KXGetFileDialogs() { return gFileDialogs; }

TKXFileDialogRequest KXMakeFileDialogRequest(const std::string& InitialDir, const std::string& InitialFileName,
                                             bool AlwaysAnimate, int FilterIndex, const std::string& ExtendedFilters,
                                             bool AutoAdjustDPI, bool FilteredAdjustDPI, TMsgLanguage MsgLanguage)
{
    TKXFileDialogRequest r;
    r.InitialDir = InitialDir;
    r.InitialFileName = InitialFileName;
    r.AlwaysAnimate = AlwaysAnimate;
    r.FilterIndex = FilterIndex;
    r.ExtendedFilters = ExtendedFilters;
    r.AutoAdjustDPI = AutoAdjustDPI;
    r.FilteredAdjustDPI = FilteredAdjustDPI;
    r.MsgLanguage = MsgLanguage;
    return r;
}

}  // namespace Kestrixio
