// The processing component: construction, attachment and the frame every operation uses.
#include "proc/kestrixproc.h"

#include <algorithm>
#include <cstdint>

#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/image.h"

namespace {

// The conversions tried, in order, when the current format is not allowed; kxnull ends a row.
constexpr TKXPixelFormat kPreference[kxPixelFormatCount][7] = {
    /* kxnull   */ {},
    /* kx1g     */ {kx8g, kx16g, kx32f, kx24RGB},
    /* kx8p     */ {kx24RGB, kxCMYK, kx48RGB, kxCIELab},
    /* kx8g     */ {kx16g, kx32f, kx24RGB, kxCMYK, kx48RGB},
    /* kx16g    */ {kx32f, kx8g, kx48RGB, kx24RGB, kxCMYK},
    /* kx24RGB  */ {kxCMYK, kxCIELab, kx48RGB, kx8p, kx16g, kx8g},
    /* kx32f    */ {kx16g, kx8g, kx24RGB, kx48RGB, kxCIELab},
    /* kxCMYK   */ {kx24RGB, kx48RGB, kxCIELab, kx8g},
    /* kx48RGB  */ {kx24RGB, kxCMYK, kxCIELab, kx16g},
    /* kxCIELab */ {kx24RGB, kxCMYK, kx48RGB, kx8g},
};

// The formats a platform bitmap keeps as they are.
bool PlatformHolds(TKXPixelFormat Format)
{
    return Format == kx1g || Format == kx8p || Format == kx8g || Format == kx24RGB;
}

}  // namespace

TKestrixProc::TKestrixProc()
{
    FOwnedBitmap = std::make_unique<TKXBitmap>();
    FBitmap = FOwnedBitmap.get();
    // Every new processor starts plain rotation again, for all callers.
    Kestrixproc::KXSetRotMode(0);
}

TKestrixProc::~TKestrixProc()
{
    // A registration may remove itself while it is told.
    for (auto notifications = std::move(FFreeNotifications); auto& n : notifications)
        n.second(this);
    // The view must not call into a processor that is gone.
    UnregisterView();
    // Snapshots first: their temporary files go with them.
    ClearAllUndo();
    ClearAllRedo();
}

int TKestrixProc::AddFreeNotification(std::function<void(TKestrixProc*)> Call)
{
    FFreeNotifications.emplace_back(++FNextFreeNotification, std::move(Call));
    return FNextFreeNotification;
}

void TKestrixProc::RemoveFreeNotification(int Handle)
{
    std::erase_if(FFreeNotifications, [Handle](const auto& n) { return n.first == Handle; });
}

// ---------------------------------------------------------------------------
// Attachment

void TKestrixProc::SetAttachedKestrix(TKXView* View)
{
    TKXView* previous = FAttachedKestrix;
    UnregisterView();
    FAttachedKestrix = View;
    if (!View) {
        // A fresh empty image; the view's image, or a bitmap the view held, is left behind.
        if (previous)
            FAttachedBitmap = nullptr;
        FOwnedBitmap = std::make_unique<TKXBitmap>();
        FBitmap = FOwnedBitmap.get();
        return;
    }
    FollowView();
    FAttachedTImage = nullptr;
    FBitmapChangeHandle =
        View->RegisterBitmapChangeEvent([this](TObject* Sender, bool Destroying) { OnBitmapChange(Sender, Destroying); });
}

void TKestrixProc::OnBitmapChange(TObject* Sender, bool Destroying)
{
    if (!FAttachedKestrix || Sender != static_cast<TObject*>(FAttachedKestrix))
        return;
    if (Destroying) {
        // The view's image and bitmap die with it; nothing of them may be touched.
        SetAttachedKestrix(nullptr);
        return;
    }
    // Re-decided each time: the view may have moved between its own image and a plain
    // platform bitmap.
    FollowView();
}

void TKestrixProc::RewrapAttached(bool Restart)
{
    if (!FAttachedBitmap || !FBitmap)
        return;
    if (WrapsAttached()) {
        // Picks up a new size or format given to the bitmap outside.
        FBitmap->EncapsulateTBitmap(FAttachedBitmap, false);
    } else if (Restart) {
        // Left in memory by an earlier operation: the bitmap holds the truth.
        FBitmap->EncapsulateTBitmap(FAttachedBitmap, true);
    } else {
        return;
    }
    // The wrapper learns an 8-bit bitmap's format (grey or palette) when asked.
    FBitmap->GetPixelFormat();
}

void TKestrixProc::SyncAttached()
{
    if (!FAttachedBitmap || !FBitmap || WrapsAttached())
        return;
    // Some conversions take the wrapper to memory; the pixels go back into the bitmap
    // (one it can hold: the others stay in memory until the next operation starts over).
    const TKXPixelFormat pf = FBitmap->GetPixelFormat();
    if (pf == kxCMYK || pf == kx48RGB || pf == kxCIELab)
        return;
    FBitmap->CopyToTBitmap(FAttachedBitmap);
    FBitmap->EncapsulateTBitmap(FAttachedBitmap, true);
    FBitmap->GetPixelFormat();
}

// ---------------------------------------------------------------------------
// Frame

bool TKestrixProc::CheckFormat(TKXPixelFormatSet Allowed)
{
    if (Allowed.Empty())
        return true;
    if (!FBitmap)
        return false;
    const TKXPixelFormat current = FBitmap->GetPixelFormat();
    if (Allowed.Contains(current))
        return true;
    if (!FAutoConvertFormat)
        return false;
    // kxnull is never a target (it would empty the image), nor is a format an attached
    // platform bitmap cannot hold.
    auto usable = [&](TKXPixelFormat f) {
        return f != kxnull && Allowed.Contains(f) && (!FAttachedBitmap || PlatformHolds(f));
    };
    TKXPixelFormat target = kxnull;
    if (current < kxPixelFormatCount)
        for (TKXPixelFormat f : kPreference[current])
            if (usable(f)) {
                target = f;
                break;
            }
    for (int f = kxCIELab; target == kxnull && f > kxnull; --f)
        if (usable(static_cast<TKXPixelFormat>(f)))
            target = static_cast<TKXPixelFormat>(f);
    if (target == kxnull)
        return false;
    FBitmap->SetPixelFormat(target);
    SyncAttached();
    return true;
}

bool TKestrixProc::MakeConsistentBitmap(TKXPixelFormatSet Allowed)
{
    if (!FBitmap)
        return false;
    RewrapAttached(true);
    return CheckFormat(Allowed);
}

bool TKestrixProc::GetReSel(int& x1, int& y1, int& x2, int& y2, TPoint*& PolySel, int& PolySelCount, TKXMask*& Mask)
{
    RewrapAttached(false);
    PolySel = nullptr;
    PolySelCount = 0;
    Mask = nullptr;
    x1 = 0;
    y1 = 0;
    x2 = FBitmap ? FBitmap->GetWidth() : 0;
    y2 = FBitmap ? FBitmap->GetHeight() : 0;
    const TPoint* poly = nullptr;
    int polyCount = 0;
    TKXMask* mask = nullptr;
    if (!FAttachedKestrix || !FBitmap || !FAttachedKestrix->GetSelectionForProcessing(mask, poly, polyCount) ||
        !mask || mask->IsEmpty())
        return false;
    // The mask's inclusive box, made exclusive in 64 bits (X2 may be INT32_MAX) and kept
    // inside the image.
    const int64_t w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    x1 = static_cast<int>(std::clamp<int64_t>(mask->X1, 0, w));
    y1 = static_cast<int>(std::clamp<int64_t>(mask->Y1, 0, h));
    x2 = static_cast<int>(std::clamp<int64_t>(int64_t(mask->X2) + 1, 0, w));
    y2 = static_cast<int>(std::clamp<int64_t>(int64_t(mask->Y2) + 1, 0, h));
    PolySel = const_cast<TPoint*>(poly);
    PolySelCount = polyCount;
    Mask = mask;
    return true;
}

bool TKestrixProc::BeginImageProcessing(TKXPixelFormatSet Allowed, int& x1, int& y1, int& x2, int& y2,
                                        const std::string& OpName, TKXBitmap*& ProcBitmap, TKXMask*& Mask)
{
    // Before any conversion, so that undo gives back the original format.
    if (FAutoUndo)
        SaveUndoCaptioned(OpName, kxuImage);
    return BeginImageAnalysis(Allowed, x1, y1, x2, y2, ProcBitmap, Mask);
}

bool TKestrixProc::BeginImageAnalysis(TKXPixelFormatSet Allowed, int& x1, int& y1, int& x2, int& y2,
                                      TKXBitmap*& ProcBitmap, TKXMask*& Mask)
{
    ProcBitmap = nullptr;
    Mask = nullptr;
    if (!MakeConsistentBitmap(Allowed))
        return false;
    TPoint* polySel = nullptr;
    int polySelCount = 0;
    GetReSel(x1, y1, x2, y2, polySel, polySelCount, Mask);
    const int w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    if (!Mask || Mask->IsEmpty()) {
        ProcBitmap = FBitmap;
        x1 = 0;
        y1 = 0;
        x2 = w;
        y2 = h;
        return true;
    }
    // The selection's bounding box, limited to the image; a box starting outside it
    // leaves nothing to work on.
    const int64_t bx1 = Mask->X1, by1 = Mask->Y1;
    const int64_t bx2 = std::min<int64_t>(Mask->X2, int64_t(w) - 1);
    const int64_t by2 = std::min<int64_t>(Mask->Y2, int64_t(h) - 1);
    if (bx1 < 0 || by1 < 0 || bx1 > bx2 || by1 > by2)
        return false;
    const int pw = static_cast<int>(bx2 - bx1 + 1), ph = static_cast<int>(by2 - by1 + 1);
    const TKXPixelFormat pf = FBitmap->GetPixelFormat();
    auto sub = std::make_unique<TKXBitmap>(pw, ph, pf);
    if (pf == kx8p)
        for (int i = 0; i < std::min(sub->GetPaletteLen(), FBitmap->GetPaletteLen()); ++i)
            sub->SetPalette(i, FBitmap->GetPalette(i));
    FBitmap->CopyRectTo(sub.get(), static_cast<int>(bx1), static_cast<int>(by1), 0, 0, pw, ph);
    ProcBitmap = sub.release();
    x1 = 0;
    y1 = 0;
    x2 = pw;
    y2 = ph;
    return true;
}

void TKestrixProc::EndImageProcessing(TKXBitmap* ProcBitmap, TKXMask* Mask)
{
    if (ProcBitmap && ProcBitmap != FBitmap) {
        std::unique_ptr<TKXBitmap> owned(ProcBitmap);
        if (Mask && FBitmap) {
            // A 1-bit mask replaces the selected pixels, an 8-bit one blends by its value.
            Mask->CopyKXBitmap(FBitmap, ProcBitmap, false, true, false);
            if (ProcBitmap->GetHasAlphaChannel() && !ProcBitmap->GetAlphaChannel()->Full) {
                if (TKXBitmap* alpha = FBitmap->GetAlphaChannel()) {
                    Mask->CopyKXBitmap(alpha, ProcBitmap->GetAlphaChannel(), false, true, false);
                    alpha->Full = false;
                }
            }
        }
    }
    Update();
}

void TKestrixProc::EndImageAnalysis(TKXBitmap* ProcBitmap)
{
    if (ProcBitmap != FBitmap)
        delete ProcBitmap;
}

void TKestrixProc::NotifyAttached()
{
    platform::BitmapModified(FAttachedBitmap);
}

void TKestrixProc::Update()
{
    if (FAttachedBitmap && FBitmap) {
        SyncAttached();
        // A platform bitmap has no alpha layer.
        FBitmap->RemoveAlphaChannel();
    }
    if (FAttachedKestrix) {
        FAttachedKestrix->Update();
        FAttachedKestrix->ImageChange();
    } else if (FAttachedBitmap) {
        NotifyAttached();
    }
}

void TKestrixProc::DoFinishWork()
{
    if (OnProgress)
        OnProgress(this, 100);
    if (OnFinishWork)
        OnFinishWork(this);
}

TColor TKestrixProc::GetReBackground() const
{
    return FAttachedKestrix ? FAttachedKestrix->GetBackground() : FBackground;
}

void TKestrixProc::SetReBackground(TColor Color)
{
    if (FAttachedKestrix)
        FAttachedKestrix->SetBackGround(Color);
    else
        FBackground = Color;
}

// ---------------------------------------------------------------------------
// Skeletons of the processing methods

bool TKestrixProc::ProcessSel(TKXPixelFormatSet Allowed, const std::string& Caption, const TRectWork& Work)
{
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TKXBitmap* proc = nullptr;
    TKXMask* mask = nullptr;
    if (!BeginImageProcessing(Allowed, x1, y1, x2, y2, Caption, proc, mask))
        return false;
    try {
        Work(proc, x1, y1, x2, y2);
    } catch (...) {
        EndImageAnalysis(proc);
        throw;
    }
    EndImageProcessing(proc, mask);
    DoFinishWork();
    return true;
}

bool TKestrixProc::ProcessWhole(TKXPixelFormatSet Allowed, const std::string& Caption, const TWholeWork& Work)
{
    if (!MakeConsistentBitmap(Allowed))
        return false;
    if (FAutoUndo)
        SaveUndoCaptioned(Caption, kxuImage);
    Work(FBitmap);
    Update();
    DoFinishWork();
    return true;
}
