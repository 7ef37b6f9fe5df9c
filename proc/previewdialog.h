// The image-processing preview dialog as the processor sees it: an interface declared here
// and served by the dialogs layer, which installs a factory at library start (proc/ never
// includes dialogs/). Without one, DoPreviews answers as if the user had cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QFont>

#include "core/coredefs.h"
#include "platform/color.h"

class QWidget;
class TKXBitmap;
class TIPDialogParams;
class TKestrixProc;

// The dialog pages to offer.
enum TPreviewEffectsItem : uint8_t {
    peAll, peContrast, peHSV, peHSL, peRGB, peUserFilt, peEqualize, peBumpMap, peLens, peWave, peMorph,
    peRotate, peFFT, peGamma, peSharpen
};
// A set of TPreviewEffectsItem: bit (1 << item).
using TPreviewEffects = uint16_t;

constexpr TPreviewEffects PreviewEffect(TPreviewEffectsItem Item) { return TPreviewEffects(1u << Item); }

// What the processor hands to the dialog before showing it.
struct TKXPreviewDialogSetup {
    bool LockPreview = false;
    TMsgLanguage Language = msSystem;
    QFont Font;
    TKXProgressEvent OnProgress;
    TKestrixProc* Processor = nullptr;  // also the Sender of OnProgress
    TColor Background = 0;             // of both views
    std::string FilterFolder;          // of the filter open and save dialogs
    TPreviewEffects Effects = 0;
    TIPDialogParams* Params = nullptr;  // borrowed; OK writes the changed pages back
};

class IKXPreviewDialog {
public:
    virtual ~IKXPreviewDialog() = default;
    virtual void Setup(const TKXPreviewDialogSetup& Setup) = 0;
    // The image of the source view (owned by the dialog): the processor fills it before
    // showing, and after OK it holds the processed result (kx24RGB, any size).
    virtual TKXBitmap* SourceImage() = 0;
    // Refreshes the views and the dialog after the source image was filled.
    virtual void UpdateViews() = 0;
    // The form, handed to the processor's OnPreview event.
    virtual QWidget* Form() = 0;
    // Shows the dialog modally; true when it was closed with OK.
    virtual bool Execute() = 0;
    // Read after OK.
    virtual std::string MacroText() = 0;
    virtual std::string OperationName() = 0;
    virtual bool LockPreview() = 0;
};

using TKXPreviewDialogFactory = std::function<std::unique_ptr<IKXPreviewDialog>(TKestrixProc* Owner)>;

namespace Kestrixproc {

// The factory in use; an empty one (the default) means there is no dialog.
void KXSetPreviewDialogFactory(TKXPreviewDialogFactory Factory);
const TKXPreviewDialogFactory& KXGetPreviewDialogFactory();

}  // namespace Kestrixproc
