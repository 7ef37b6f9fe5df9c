// The file dialogs as the I/O components see them: an interface declared here and served
// by the dialogs layer, which installs it at library start (io/ never includes dialogs/).
#pragma once

#include <functional>
#include <string>

#include <QFont>

#include "codecs/formats.h"
#include "core/basebitmap.h"
#include "core/coredefs.h"

class TObject;
class TKXBitmap;
class TIOParamsVals;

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

// What an I/O component hands to the save-parameter preview form.
struct TKXPreviewsRequest {
    TIOParamsVals* Params = nullptr;  // edited in place by OK and Apply
    TKXBitmap* Image = nullptr;       // the source shown
    bool ShareImage = true;           // false: the form shows a copy
    TPreviewParams Pages = 0;
    bool DefaultLockPreview = false;
    bool ApplyButton = false;
    bool Simplified = true;
    // Height of the simplified form in 48ths of the pixels per inch.
    int SimplifiedHeightPer48 = 180;
    TKXDitherMethod DitherMethod = kxThreshold;
    TMsgLanguage MsgLanguage = msSystem;
    QFont Font;
    // Runs with the form just before it shows.
    std::function<void(TObject* Form)> OnShow;
};

enum TKXPreviewsResult { kxprNotShown, kxprCancelled, kxprConfirmed };

class IKXPreviewForms {
public:
    virtual ~IKXPreviewForms() = default;
    // Shows the form modally; kxprNotShown when the pages give it nothing to show.
    virtual TKXPreviewsResult ExecutePreviews(const TKXPreviewsRequest& Request) = 0;
};

namespace Kestrixio {

// The preview form in use (held, not owned); nullptr before the dialogs layer started,
// and then DoPreviews answers false.
void KXSetPreviewForms(IKXPreviewForms* Forms);
IKXPreviewForms* KXGetPreviewForms();

// A request with a component's dialog arguments and its DPI and language settings.
TKXFileDialogRequest KXMakeFileDialogRequest(const std::string& InitialDir, const std::string& InitialFileName,
                                             bool AlwaysAnimate, int FilterIndex, const std::string& ExtendedFilters,
                                             bool AutoAdjustDPI, bool FilteredAdjustDPI, TMsgLanguage MsgLanguage);

// A request for Params and Image with a component's form settings: the Lock Preview and
// Apply bits of PreviewsParams, the simplified layout and its height, the dither method,
// the language and the font.
TKXPreviewsRequest KXMakePreviewsRequest(TIOParamsVals* Params, TKXBitmap* Image, bool ShareImage,
                                         TPreviewParams Pages, TIOPreviewsParams PreviewsParams, bool Simplified,
                                         int SimplifiedHeightPer48, TKXDitherMethod DitherMethod,
                                         TMsgLanguage MsgLanguage, const QFont& Font);

// The dialogs in use (held, not owned); nullptr before the dialogs layer has started, and
// then the dialog operations answer "" at once.
void KXSetFileDialogs(IKXFileDialogs* Dialogs);
IKXFileDialogs* KXGetFileDialogs();

}  // namespace Kestrixio
