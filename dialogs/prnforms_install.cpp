// Serves io/'s print form interface with the three print preview forms, one form per call,
// set up from the calling component's settings.
#include <memory>

#include "dialogs/dialogs_install.h"
#include "dialogs/prnforms.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "io/printforms.h"

namespace Kxdialogs {

namespace {

class TKXPrintForms : public IKXPrintForms {
public:
    bool ExecutePrintForm(TKestrixIO* IO, TKXDialogType Type, const std::string& TaskName, bool PrintAnnotations,
                          const std::string& Caption) override
    {
        std::unique_ptr<TKXPrnForm> form;
        if (Type == kxdtMaxi)
            form = std::make_unique<TfkxPrnForm1>();
        else
            form = std::make_unique<TfkxPrnForm2>();
        form->IO = IO;
        form->SetMeasureUnit(IO->DialogsMeasureUnit);
        form->SetLanguage(IO->GetMsgLanguage());
        form->setFont(IO->PreviewFont);
        form->TaskName = TaskName;
        if (Type == kxdtMaxi)
            form->move(0, 0);
        form->PrintParams = IO->GetPrintPreviewParams();
        form->PrintAnnotations = PrintAnnotations;
        form->setWindowTitle(QString::fromStdString(Caption));
        if (IO->OnIOPreview)
            IO->OnIOPreview(IO, form.get());
        return form->exec() == 1;
    }

    bool ExecuteMultiPrintForm(TKestrixMIO* MIO, const std::string& TaskName, bool PrintAnnotations,
                               const std::string& Caption) override
    {
        auto form = std::make_unique<TfkxPrnForm3>();
        form->MIO = MIO;
        form->SetLanguage(MIO->MsgLanguage);
        form->setFont(MIO->PreviewFont);
        form->TaskName = TaskName;
        form->SetMeasureUnit(MIO->DialogsMeasureUnit);
        form->PrintAnnotations = PrintAnnotations;
        form->setWindowTitle(QString::fromStdString(Caption));
        if (OnMultiPrintForm)
            OnMultiPrintForm(form.get());
        return form->exec() == 1;
    }

    std::function<void(TfkxPrnForm3*)> OnMultiPrintForm;
};

TKXPrintForms gPrintForms;

}  // namespace

void KXInstallPrintForms() { Kestrixio::KXSetPrintForms(&gPrintForms); }

void KXUninstallPrintForms()
{
    if (Kestrixio::KXGetPrintForms() == &gPrintForms)
        Kestrixio::KXSetPrintForms(nullptr);
}

void KXSetMultiPrintFormHook(std::function<void(TfkxPrnForm3*)> Hook) { gPrintForms.OnMultiPrintForm = std::move(Hook); }

}  // namespace Kxdialogs
