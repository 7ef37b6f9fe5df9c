// Serves io/'s dialog interface with TOpenKestrixDialog and TSaveKestrixDialog, one
// dialog per call, set up from the calling component's settings.
#include "dialogs/dialogs_install.h"

#include "dialogs/opendialog.h"
#include "dialogs/savedialog.h"
#include "io/dialoghook.h"

namespace Kxdialogs {

namespace {

// The settings every call hands over, in the order the components set them.
void Prepare(TOpenKestrixDialog& Dialog, const TKXFileDialogRequest& Request)
{
    Dialog.SetInitialDir(Request.InitialDir);
    Dialog.SetFileName(Request.InitialFileName);
    Dialog.SetAlwaysAnimate(Request.AlwaysAnimate);
    if (Request.EnableSizing)
        Dialog.SetOptions(Dialog.GetOptions() | OpenOption(ofEnableSizing));
    Dialog.SetPreviewBorderStyle(kxpsCropShadow);
    Dialog.SetFilterIndex(Request.FilterIndex);
    Dialog.SetAutoAdjustDPI(Request.AutoAdjustDPI);
    Dialog.SetFilteredAdjustDPI(Request.FilteredAdjustDPI);
    Dialog.SetExtraFilter(Request.ExtendedFilters);
}

class TKXFileDialogs : public IKXFileDialogs {
public:
    std::string ExecuteOpen(const TKXFileDialogRequest& Request, int& SelectedFrame) override
    {
        SelectedFrame = 0;
        TOpenKestrixDialog dialog;
        Prepare(dialog, Request);
        dialog.SetMsgLanguage(Request.MsgLanguage);
        if (!dialog.Execute())
            return {};
        SelectedFrame = dialog.GetSelectedFrame();
        return dialog.GetFileName();
    }

    std::string ExecuteSave(const TKXFileDialogRequest& Request, TObject* Attached) override
    {
        TSaveKestrixDialog dialog;
        Prepare(dialog, Request);
        dialog.SetAttachedKestrixIO(Attached);
        dialog.SetMsgLanguage(Request.MsgLanguage);
        if (!dialog.Execute())
            return {};
        return dialog.GetFileName();
    }
};

TKXFileDialogs gDialogs;

}  // namespace

void KXInstallFileDialogs() { Kestrixio::KXSetFileDialogs(&gDialogs); }

void KXUninstallFileDialogs()
{
    if (Kestrixio::KXGetFileDialogs() == &gDialogs)
        Kestrixio::KXSetFileDialogs(nullptr);
}

}  // namespace Kxdialogs
