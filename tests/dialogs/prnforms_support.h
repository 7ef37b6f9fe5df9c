// Driving the print forms from tests: each form is handed over by the component's
// preview event (or the many-image hook), acted on once its event loop runs, and closed.
#pragma once

#include <functional>
#include <string>

#include <QTimer>

#include "dialogs/dialogs_install.h"
#include "dialogs/prnforms.h"
#include "io/kestrixio.h"
#include "io/printparams.h"
#include "platform/stream.h"

namespace kxprnformtest {

// Opens IO's form of Type; Act runs inside the shown form and gives the modal result it
// closes with (0: left open for Act to close). Returns DoPrintPreviewDialog's answer.
template <class Form>
bool RunForm(TKestrixIO& IO, TKXDialogType Type, const std::function<int(Form&)>& Act, bool Annotations = false)
{
    IO.OnIOPreview = [&](TObject*, TObject* F) {
        auto* form = dynamic_cast<Form*>(F);
        ASSERT_NE(form, nullptr);
        QTimer::singleShot(0, form, [form, &Act] {
            const int r = Act(*form);
            if (r)
                form->done(r);
        });
    };
    const bool ok = IO.DoPrintPreviewDialog(Type, "task", Annotations, "Printing");
    IO.OnIOPreview = nullptr;
    return ok;
}

inline bool RunForm3(TKestrixMIO& MIO, const std::function<int(TfkxPrnForm3&)>& Act, bool Annotations = false)
{
    Kxdialogs::KXSetMultiPrintFormHook([&](TfkxPrnForm3* form) {
        QTimer::singleShot(0, form, [form, &Act] {
            const int r = Act(*form);
            if (r)
                form->done(r);
        });
    });
    const bool ok = MIO.DoPrintPreviewDialog("task", Annotations, "Printing");
    Kxdialogs::KXSetMultiPrintFormHook(nullptr);
    return ok;
}

inline std::string ParamsBytes(const TIOPrintPreviewParams& P)
{
    TMemoryStream s;
    P.SaveToStream(&s);
    std::string b(static_cast<size_t>(s.GetSize()), '\0');
    s.SetPosition(0);
    s.ReadBuffer(b.data(), s.GetSize());
    return b;
}

}  // namespace kxprnformtest
