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

TKXPreviewsRequest KXMakePreviewsRequest(TIOParamsVals* Params, TKXBitmap* Image, bool ShareImage,
                                         TPreviewParams Pages, TIOPreviewsParams PreviewsParams, bool Simplified,
                                         int SimplifiedHeightPer48, TKXDitherMethod DitherMethod,
                                         TMsgLanguage MsgLanguage, const QFont& Font)
{
    TKXPreviewsRequest r;
    r.Params = Params;
    r.Image = Image;
    r.ShareImage = ShareImage;
    r.Pages = Pages;
    r.DefaultLockPreview = (PreviewsParams & ioppDefaultLockPreview) != 0;
    r.ApplyButton = (PreviewsParams & ioppApplyButton) != 0;
    r.Simplified = Simplified;
    r.SimplifiedHeightPer48 = SimplifiedHeightPer48;
    r.DitherMethod = DitherMethod;
    r.MsgLanguage = MsgLanguage;
    r.Font = Font;
    return r;
}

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
