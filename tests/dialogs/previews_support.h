// Opening the processing preview dialog from a processor in the tests: the body runs on
// the shown form and ends it with OK or Cancel.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

#include "dialogs/previews.h"
#include "proc/kestrixproc.h"

namespace kxtest {

// A form left open is cancelled after a while so a failing check cannot hang the suite.
inline bool OpenPreviews(TKestrixProc& Proc, TPreviewEffects Effects, std::function<void(TfPreviews*)> Body)
{
    Proc.OnPreview = [Body](TObject*, QWidget* W) {
        auto* f = static_cast<TfPreviews*>(W);
        QTimer::singleShot(0, f, [f, Body] {
            QTimer::singleShot(60000, f, [f] { f->reject(); });
            Body(f);
            if (f->isVisible())
                f->reject();
        });
    };
    return Proc.DoPreviews(Effects);
}

}  // namespace kxtest
