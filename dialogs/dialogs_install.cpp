// Serves io/'s dialog interface with TOpenKestrixDialog and TSaveKestrixDialog, one
// dialog per call, set up from the calling component's settings.
#include "dialogs/dialogs_install.h"

#include <QPushButton>
#include <QTabWidget>

#include "dialogs/iopreviews.h"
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

class TKXPreviewForms : public IKXPreviewForms {
public:
    TKXPreviewsResult ExecutePreviews(const TKXPreviewsRequest& Request) override
    {
        TfIOPreviews form;
        form.DefaultLockPreview = Request.DefaultLockPreview;
        form.Button4->setVisible(Request.ApplyButton);
        form.fParams = Request.Params;
        form.Simplified = Request.Simplified;
        if (Request.Simplified) {
            const int ppi = form.logicalDpiY();
            // Both the page control and the form follow the screen's pixels per inch.
            form.PageControl1->resize(form.PageControl1->width(), ppi * 61 / 48);
            form.resize(form.width(), ppi * Request.SimplifiedHeightPer48 / 48);
        }
        form.DitherMethod = Request.DitherMethod;
        form.SetLanguage(Request.MsgLanguage);
        form.setFont(Request.Font);
        form.SetSourceImage(Request.Image, Request.ShareImage);
        if (!form.SetPreviewParams(Request.Pages))
            return kxprNotShown;
        if (Request.OnShow)
            Request.OnShow(static_cast<TObject*>(&form));
        return form.exec() == QDialog::Accepted ? kxprConfirmed : kxprCancelled;
    }
};

TKXPreviewForms gPreviewForms;

}  // namespace

void KXInstallFileDialogs()
{
    Kestrixio::KXSetFileDialogs(&gDialogs);
    Kestrixio::KXSetPreviewForms(&gPreviewForms);
}

void KXUninstallFileDialogs()
{
    if (Kestrixio::KXGetFileDialogs() == &gDialogs)
        Kestrixio::KXSetFileDialogs(nullptr);
    if (Kestrixio::KXGetPreviewForms() == &gPreviewForms)
        Kestrixio::KXSetPreviewForms(nullptr);
}

}  // namespace Kxdialogs
