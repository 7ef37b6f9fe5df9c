// The processor's side of the image-processing preview dialog: a copy of the image (or of
// the selection's box) goes to the dialog, and the result comes back when the user accepts.
#include <algorithm>
#include <memory>

#include "core/bitmap.h"
#include "core/mask.h"
#include "proc/kestrixproc.h"
#include "proc/previewdialog.h"
#include "proc/previewparams.h"

namespace {

TKXPreviewDialogFactory& Factory()
{
    static TKXPreviewDialogFactory f;
    return f;
}

// The rectangle [x1, x2) x [y1, y2) of Source with its alpha layer into Dest (allocated
// here), then Dest converted to kx24RGB.
void FillSourceImage(TKXBitmap* Source, int x1, int y1, int x2, int y2, TKXBitmap* Dest)
{
    const int w = std::max(x2 - x1, 0), h = std::max(y2 - y1, 0);
    const TKXPixelFormat pf = Source->GetPixelFormat();
    Dest->Allocate(w, h, pf);
    if (pf == kx8p)
        for (int i = 0; i < std::min(Dest->GetPaletteLen(), Source->GetPaletteLen()); ++i)
            Dest->SetPalette(i, Source->GetPalette(i));
    Source->CopyRectTo(Dest, x1, y1, 0, 0, w, h);
    Dest->ConvertToPixelFormat(kx24RGB);
    if (Source->GetHasAlphaChannel()) {
        TKXBitmap* from = Source->GetAlphaChannel();
        TKXBitmap* to = Dest->GetAlphaChannel();
        from->CopyRectTo(to, x1, y1, 0, 0, w, h);
        to->Full = from->Full;
    }
}

}  // namespace

namespace Kestrixproc {

void KXSetPreviewDialogFactory(TKXPreviewDialogFactory Factory_) { Factory() = std::move(Factory_); }
const TKXPreviewDialogFactory& KXGetPreviewDialogFactory() { return Factory(); }

}  // namespace Kestrixproc

bool TKestrixProc::DoPreviews(TPreviewEffects Effects)
{
    bool result = false;
    try {
        result = RunPreviews(Effects);
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
    return result;
}

bool TKestrixProc::RunPreviews(TPreviewEffects Effects)
{
    if (!MakeConsistentBitmap({}) || !FBitmap)
        return false;
    if (FBitmap->GetWidth() < 2 && FBitmap->GetHeight() < 2)
        return false;
    const TKXPreviewDialogFactory& factory = Kestrixproc::KXGetPreviewDialogFactory();
    if (!factory)
        return false;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0, polyCount = 0;
    TPoint* poly = nullptr;
    TKXMask* mask = nullptr;
    GetReSel(x1, y1, x2, y2, poly, polyCount, mask);

    std::unique_ptr<IKXPreviewDialog> dialog = factory(this);
    if (!dialog)
        return false;
    TKXPreviewDialogSetup setup;
    setup.LockPreview = (FPreviewsParams & (1u << prppDefaultLockPreview)) != 0;
    setup.Language = FMsgLanguage;
    setup.Font = FPreviewFont;
    setup.OnProgress = OnProgress;
    setup.Processor = this;
    setup.Background = GetReBackground();
    setup.FilterFolder = FFilterFolder;
    setup.Effects = Effects;
    setup.Params = FPreviewParams.get();
    dialog->Setup(setup);
    TKXBitmap* view = dialog->SourceImage();
    if (!view)
        return false;
    FillSourceImage(FBitmap, x1, y1, x2, y2, view);
    dialog->UpdateViews();

    if (OnPreview)
        OnPreview(this, dialog->Form());
    if (!dialog->Execute())
        return false;

    FMacrosText = dialog->MacroText();
    if (OnPreviewOK)
        OnPreviewOK(this);
    if (dialog->LockPreview())
        FPreviewsParams = static_cast<TPRPreviewsParams>(FPreviewsParams | (1u << prppDefaultLockPreview));
    else
        FPreviewsParams = static_cast<TPRPreviewsParams>(FPreviewsParams & ~(1u << prppDefaultLockPreview));
    if (FAutoUndo)
        SaveUndoCaptioned(dialog->OperationName(), kxuImage);
    TKXBitmap* processed = dialog->SourceImage();
    if (!processed || !MakeConsistentBitmap({kx24RGB}) || FBitmap->GetPixelFormat() != kx24RGB)
        return true;

    const int64_t w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    // A selection of the whole image and beyond takes the result as a whole image does.
    const bool whole = !mask || mask->IsEmpty() ||
                       (mask->X1 <= 0 && mask->Y1 <= 0 && int64_t(mask->X2) + 1 > w && int64_t(mask->Y2) + 1 > h);
    if (whole) {
        const int pw = processed->GetWidth(), ph = processed->GetHeight();
        const int dx = mask && !mask->IsEmpty() ? x1 : 0, dy = mask && !mask->IsEmpty() ? y1 : 0;
        FBitmap->SetWidth(pw);
        FBitmap->SetHeight(ph);
        processed->CopyRectTo(FBitmap, 0, 0, dx, dy, pw, ph);
        if (processed->GetHasAlphaChannel()) {
            TKXBitmap* from = processed->GetAlphaChannel();
            if (TKXBitmap* to = FBitmap->GetAlphaChannel()) {
                from->CopyRectTo(to, 0, 0, dx, dy, pw, ph);
                to->Full = from->Full;
            }
        }
    } else {
        // Through the mask from the selection's corner: only the selection's box can be
        // reached, so a larger result is cut there.
        mask->CopyKXBitmap(FBitmap, processed, false, true, false);
    }
    Update();
    return true;
}
