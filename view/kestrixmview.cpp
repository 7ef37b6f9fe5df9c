// TKestrixMView: construction, properties, the item operations, the stored images and the
// single selection.
#include "view/kestrixmview.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/bitmap.h"
#include "core/geomutils.h"
#include "core/sysutils.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "proc/kestrixproc.h"
#include "proc/resample.h"

namespace Kxmview {

void KXFitThumbnail(int Width, int Height, int MaxWidth, int MaxHeight, int& NewWidth, int& NewHeight)
{
    if (Width == 0 || Height == 0)
        return;
    const long double f = std::min(static_cast<long double>(MaxWidth) / Width,
                                   static_cast<long double>(MaxHeight) / Height);
    auto side = [](long double v) {
        if (!(v >= 1))  // also NaN
            return 1;
        if (v >= static_cast<long double>(std::numeric_limits<int>::max()))
            return std::numeric_limits<int>::max();
        return static_cast<int>(std::nearbyint(v));
    };
    NewWidth = side(static_cast<long double>(Width) * f);
    NewHeight = side(static_cast<long double>(Height) * f);
}

namespace {

// The size of the thumbnail-sized copy the settings ask for of a picture of Width x Height;
// false when it is kept whole.
bool ThumbnailSize(int Width, int Height, const TKXStoreSettings& Settings, int& NewWidth, int& NewHeight)
{
    const int tw = std::max(Settings.ThumbWidth, 1), th = std::max(Settings.ThumbHeight, 1);
    // An image with no pixels is kept as it is: it stores and copies back as empty.
    if (Settings.StoreType == kxtNormal || Width <= 0 || Height <= 0 ||
        (!Settings.EnableResamplingOnMinor && Width <= tw && Height <= th))
        return false;
    NewWidth = tw;
    NewHeight = th;
    KXFitThumbnail(Width, Height, tw, th, NewWidth, NewHeight);
    return NewWidth != Width || NewHeight != Height;
}

}  // namespace

int64_t KXStoredBytes(int Width, int Height, int BitsPerPixel, bool HasAlpha, const TKXStoreSettings& Settings)
{
    int nw = 0, nh = 0;
    if (!ThumbnailSize(Width, Height, Settings, nw, nh))
        return Kxcoreutils::KXVirtualImageBlockSize(Width, Height, BitsPerPixel, HasAlpha);
    // A thumbnail of one bit a pixel is made in colour; the others keep their bit count.
    return Kxcoreutils::KXVirtualImageBlockSize(nw, nh, BitsPerPixel == 1 ? 24 : BitsPerPixel, HasAlpha);
}

std::unique_ptr<TKXBitmap> KXMakeStoredCopy(TKXBaseBitmap* Bitmap, const TKXStoreSettings& Settings)
{
    const int bw = Bitmap->GetWidth(), bh = Bitmap->GetHeight();
    int nw = 0, nh = 0;
    if (!ThumbnailSize(bw, bh, Settings, nw, nh))
        return nullptr;
    auto* kx = dynamic_cast<TKXBitmap*>(Bitmap);
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    auto thumb = std::make_unique<TKXBitmap>();
    TKXBaseBitmap* source = Bitmap;
    std::unique_ptr<TKXBitmap> grey;  // the caller's image is never changed
    if (kx && kx->GetHasAlphaChannel() && pf == kx24RGB) {
        grey = std::make_unique<TKXBitmap>();
        grey->Assign(kx);
        Kestrixproc::_KXSetAlpha0Color(grey.get(), TRGB{128, 128, 128});
        source = grey.get();
    }
    if (pf == kx1g) {
        thumb->Allocate(nw, nh, kx24RGB);
        Kestrixproc::_SubResample1bitFilteredEx(source, 0, 0, bw - 1, bh - 1, thumb.get());
    } else if (pf == kx24RGB) {
        thumb->Allocate(nw, nh, kx24RGB);
        if (Settings.Filter == rfNone)
            Kestrixproc::_KXBmpStretchEx(source, thumb.get());
        else
            Kestrixproc::_ResampleEx(source, thumb.get(), Settings.Filter);
    } else {
        thumb->Allocate(nw, nh, pf == kxnull ? kx24RGB : pf);
        Kestrixproc::_KXBmpStretchEx(source, thumb.get());
    }
    if (kx && kx->GetHasAlphaChannel()) {
        TKXBitmap* sa = kx->GetAlphaChannel();
        TKXBitmap* da = thumb->GetAlphaChannel();
        Kestrixproc::_ResampleAlphaEx(sa, da,
                                      Settings.Filter == rfNone ? rfFastLinear : Settings.Filter);
        da->Full = sa->Full;
    }
    return thumb;
}

}  // namespace Kxmview

using Kxmview::TFlagScope;

// ---------------------------------------------------------------------------------------
// captions

TKXMText::TKXMText(TObject* Owner, TKXMTextPos Position)
    : Background(clBtnFace), FFont(std::make_unique<TFont>()), FOwner(Owner), FPosition(Position)
{
    if (auto* view = dynamic_cast<TKestrixMView*>(Owner)) {
        FFont->Assign(view->GetCanvas()->GetFont());
        Background = view->GetBackground();
    }
}

TKXMText::~TKXMText() = default;

void TKXMText::SetCaption(const QString& Value)
{
    FCaption = Value;
    auto* view = dynamic_cast<TKestrixMView*>(FOwner);
    if (!view || FPosition == kxmtpInfo)
        return;
    TBitmap scratch;
    scratch.SetPixelFormat(pf24bit);
    scratch.SetSize(1, 1);
    TCanvas* c = scratch.GetCanvas();
    c->SetFont(FFont.get());
    const int th = c->TextHeight(FCaption.toStdString());
    if (FPosition == kxmtpTop)
        view->FUpperGap = std::max(view->FUpperGap, th + 2);
    else
        view->FBottomGap = std::max(view->FBottomGap, th + (view->FStyle == kxmsACD ? 4 : 2));
}

// ---------------------------------------------------------------------------------------
// life

TKestrixMView::TKestrixMView(QObject* Owner, QWidget* Parent)
    : TKXView(Owner, Parent), FOffScreen(std::make_unique<TKXBitmap>()), FWallPaper(std::make_unique<TPicture>())
{
    FOffScreen->SetLocation(kxTBitmap);
    FPaintByRects = true;  // only the cells meeting the clip are drawn
    SetBounds(GetLeft(), GetTop(), 180, 90);
    FSoftShadow.OffsetX = 3;
    FSoftShadow.OffsetY = 3;
    CreateLists();
}

TKestrixMView::~TKestrixMView()
{
    FDestroying = true;
    FPlayTimer.stop();
    FTransitionEffects.reset();
    try {
        DeselectNU();
    } catch (...) {
    }
    ClearThreadsAndRequests();
    // Every job is cancelled and joined, then the loader thread.
    FLoader.reset();
    FOnDemandIO.clear();
    FProc.reset();
    FDroppingLists = true;
    for (int i = GetImageCount() - 1; i >= 0; --i)
        FreeItem(FImageInfo[static_cast<size_t>(i)].get());
    FImageInfo.clear();
    FImageList.reset();
    FCacheList.reset();
}

void TKestrixMView::CreateLists()
{
    FKeptBitmap = nullptr;
    FCacheList.reset();
    FImageList.reset();
    // The files are made by the first picture stored: an empty view keeps none.
    FImageList = std::make_unique<TKXVirtualImageList>("ILIST", false);
    FImageList->SetMaxMapped(std::max(FImageCacheSize, 1));
    FCacheList = std::make_unique<TKXVirtualImageList>("ICACHE", false);
}

TKestrixProc* TKestrixMView::GetKestrixProc()
{
    if (!FProc) {
        FProc = std::make_unique<TKestrixProc>();
        FProc->SetAttachedKestrix(this);
        FProc->OnProgress = FOnProgress;
    }
    return FProc.get();
}

void TKestrixMView::SetOnProgress(TKXProgressEvent Value)
{
    FOnProgress = std::move(Value);
    if (FProc)
        FProc->OnProgress = FOnProgress;
}

// ---------------------------------------------------------------------------------------
// TKXView

void TKestrixMView::SetBackGround(TColor Value)
{
    TKXView::SetBackGround(Value);
    Update();
}

TKXBitmap* TKestrixMView::GetKXBitmap()
{
    if (FSelectedItem < 0 || FSelectedItem >= GetImageCount())
        return nullptr;
    if (!FKeptBitmap)
        FKeptBitmap = GetTKXBitmap(FSelectedItem);
    return FKeptBitmap;
}

TBitmap* TKestrixMView::GetFBitmap()
{
    TKXBitmap* b = GetKXBitmap();
    return b ? b->GetVclBitmap() : nullptr;
}

void TKestrixMView::LockPaint()
{
    ++FLockPaint;
}

int TKestrixMView::UnLockPaint()
{
    if (FLockPaint > 0) {
        --FLockPaint;
        if (FLockPaint == 0)
            Update();
    }
    return FLockPaint;
}

int TKestrixMView::NPUnLockPaint()
{
    if (FLockPaint > 0)
        --FLockPaint;
    return FLockPaint;
}

void TKestrixMView::CallBitmapChangeEvents()
{
    TKXView::CallBitmapChangeEvents();
    LastOp = 0;
}

// ---------------------------------------------------------------------------------------
// items

TKXImageInfo* TKestrixMView::GetImageInfo(int Index) const
{
    if (Index < 0 || Index >= GetImageCount())
        return nullptr;
    return FImageInfo[static_cast<size_t>(Index)].get();
}

std::unique_ptr<TKXImageInfo> TKestrixMView::NewItem()
{
    auto info = std::make_unique<TKXImageInfo>();
    info->Parent = this;
    info->Key = FNextKey++;
    info->Background = GetBackground();
    info->TopText = std::make_unique<TKXMText>(this, kxmtpTop);
    info->BottomText = std::make_unique<TKXMText>(this, kxmtpBottom);
    info->InfoText = std::make_unique<TKXMText>(this, kxmtpInfo);
    return info;
}

void TKestrixMView::FreeItem(TKXImageInfo* Info)
{
    if (!Info)
        return;
    ForgetKey(Info->Key);
    if (FDroppingLists) {
        // Both lists go next with their files: their blocks need no giving back, and
        // the last one given back would first shrink a file about to be deleted.
        if (FKeptBitmap && GetImageInfo(FSelectedItem) == Info)
            FKeptBitmap = nullptr;
        Info->Image = nullptr;
        Info->CacheImage = nullptr;
        return;
    }
    if (Info->Image) {
        if (FKeptBitmap && Info->Image->CheckedOut && FSelectedItem >= 0 &&
            GetImageInfo(FSelectedItem) == Info)
            FKeptBitmap = nullptr;  // the check-out goes with the image
        FImageList->Delete(Info->Image);
        Info->Image = nullptr;
    }
    if (Info->CacheImage) {
        FCacheList->Delete(Info->CacheImage);
        Info->CacheImage = nullptr;
    }
}

void TKestrixMView::InsertImage(int Index)
{
    StopPlaying();
    auto info = NewItem();
    int at = Index;
    if (at < 0)
        at = 0;
    if (at >= GetImageCount()) {
        FImageInfo.push_back(std::move(info));
        at = GetImageCount() - 1;
    } else {
        FImageInfo.insert(FImageInfo.begin() + at, std::move(info));
    }
    SetSelectedItemNU(at);
    LastOp = 1;
    LastOpIdx = FSelectedItem;
    CallBitmapChangeEvents();
    UpdateEx(false);
}

void TKestrixMView::InsertImageEx(int Index)
{
    StopPlaying();
    auto info = NewItem();
    int at = std::max(Index, 0);
    if (at >= GetImageCount()) {
        FImageInfo.push_back(std::move(info));
        at = GetImageCount() - 1;
    } else {
        FImageInfo.insert(FImageInfo.begin() + at, std::move(info));
    }
    // The selected index stays; when the item it named moved up, its kept image is
    // returned so that GetKXBitmap gives the image of the item now at that index.
    if (FKeptBitmap && at <= FSelectedItem)
        ReleaseKept(true);
    // The listeners insert their own per-item records where the item really went.
    LastOp = 1;
    LastOpIdx = at;
    CallBitmapChangeEvents();
    UpdateEx(false);
}

int TKestrixMView::AppendImage()
{
    InsertImage(GetImageCount());
    return GetImageCount() - 1;
}

int TKestrixMView::AppendImage2(int Width, int Height, TKXPixelFormat PixelFormat)
{
    const int idx = AppendImage();
    if (PixelFormat == kxnull || PixelFormat >= kxPixelFormatCount)
        return idx;
    TKXVirtualImageInfo* image =
        FImageList->AddBlankImage(Width, Height, KXPixelFormatBitCount[PixelFormat], PixelFormat, false);
    if (image) {
        FImageInfo[static_cast<size_t>(idx)]->Image = image;
        FImageList->SetImageOriginalWidth(image, Width);
        FImageList->SetImageOriginalHeight(image, Height);
    }
    return idx;
}

std::unique_ptr<TKXBitmap> TKestrixMView::MakeThumbnail(TKXBaseBitmap* Bitmap)
{
    return Kxmview::KXMakeStoredCopy(Bitmap, StoreSettings());
}

void TKestrixMView::SetKXBitmapEx(int Index, TKXBaseBitmap* Bitmap) { StoreItemImage(Index, Bitmap, false); }

void TKestrixMView::StoreItemImage(int Index, TKXBaseBitmap* Bitmap, bool Dropped)
{
    TKXImageInfo* info = GetImageInfo(Index);
    if (!info || !Bitmap)
        return;
    const int bw = Bitmap->GetWidth(), bh = Bitmap->GetHeight();
    // The thumbnail is made before the old picture goes, so that running out of memory
    // leaves the item as it was.
    std::unique_ptr<TKXBitmap> thumb = MakeThumbnail(Bitmap);
    TKXBaseBitmap* store = thumb ? thumb.get() : Bitmap;
    // Bitmap may be this item's own checked-out image, which the delete below frees.
    std::unique_ptr<TKXBitmap> hold;
    if (!thumb && info->Image && info->Image->CheckedOut) {
        hold = std::make_unique<TKXBitmap>();
        hold->Assign(Bitmap);
        store = hold.get();
    }
    if (info->Image) {
        if (Index == FSelectedItem)
            FKeptBitmap = nullptr;
        FImageList->Delete(info->Image);
        info->Image = nullptr;
        ClearImageCache(Index);
    }
    TKXVirtualImageInfo* stored =
        Dropped && store == Bitmap ? FImageList->AddDroppedKXBitmap(store) : FImageList->AddKXBitmap(store);
    info->Image = stored;
    if (stored) {
        FImageList->SetImageOriginalWidth(stored, bw);
        FImageList->SetImageOriginalHeight(stored, bh);
    }
    if (Index == FSelectedItem) {
        FKeptBitmap = nullptr;
        CallBitmapChangeEvents();
    }
}

void TKestrixMView::SetKXBitmap(int Index, TKXBaseBitmap* Bitmap)
{
    SetKXBitmapEx(Index, Bitmap);
    ClearImageCache(Index);
    UpdateEx(false);
}

void TKestrixMView::SetImageEx(int Index, TBitmap* Bitmap)
{
    if (!Bitmap || !GetImageInfo(Index))
        return;
    std::unique_ptr<TBitmap> converted;
    if (Bitmap->GetPixelFormat() != pf1bit && Bitmap->GetPixelFormat() != pf24bit) {
        converted = std::make_unique<TBitmap>();
        converted->Assign(Bitmap);
        converted->SetPixelFormat(pf24bit);
        Bitmap = converted.get();
    }
    TKXBitmap wrap;
    wrap.EncapsulateTBitmap(Bitmap, false);
    SetKXBitmapEx(Index, &wrap);
}

void TKestrixMView::SetImage(int Index, TBitmap* Bitmap)
{
    SetImageEx(Index, Bitmap);
    ClearImageCache(Index);
    UpdateEx(false);
}

void TKestrixMView::SetImageRect(int Index, TBitmap* Bitmap, int x1, int y1, int x2, int y2)
{
    TKXImageInfo* info = GetImageInfo(Index);
    if (!info || !Bitmap || Bitmap->Empty() || x2 < x1 || y2 < y1)
        return;
    const int mx = Bitmap->GetWidth() - 1, my = Bitmap->GetHeight() - 1;
    x1 = std::clamp(x1, 0, mx);
    x2 = std::clamp(x2, 0, mx);
    y1 = std::clamp(y1, 0, my);
    y2 = std::clamp(y2, 0, my);
    if (x2 < x1 || y2 < y1)
        return;
    if (info->Image) {
        if (Index == FSelectedItem)
            FKeptBitmap = nullptr;
        FImageList->Delete(info->Image);
        info->Image = nullptr;
        ClearImageCache(Index);
    }
    info->Image = FImageList->AddBitmapRect(Bitmap, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
    if (info->Image) {
        FImageList->SetImageOriginalWidth(info->Image, Bitmap->GetWidth());
        FImageList->SetImageOriginalHeight(info->Image, Bitmap->GetHeight());
    }
}

void TKestrixMView::CopyToKXBitmap(int Index, TKXBitmap* Bitmap)
{
    TKXImageInfo* info = GetImageInfo(Index);
    if (!info)
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    if (!Bitmap)
        return;
    if (!info->Image) {
        ObtainImageNow(Index);
        info = GetImageInfo(Index);
        if (!info || !info->Image)
            return;
    }
    FImageList->CopyToKXBitmap(info->Image, Bitmap);
}

TKXBitmap* TKestrixMView::GetTKXBitmap(int Index)
{
    TKXImageInfo* info = GetImageInfo(Index);
    if (info && !info->Image) {
        ObtainImageNow(Index);
        info = GetImageInfo(Index);
    }
    if (!info || !info->Image)
        return nullptr;
    return FImageList->GetBitmap(info->Image);
}

TBitmap* TKestrixMView::GetBitmap(int Index)
{
    TKXBitmap* b = GetTKXBitmap(Index);
    return b ? b->GetVclBitmap() : nullptr;
}

void TKestrixMView::ReleaseBitmap(int Index, bool SaveChanges)
{
    TKXImageInfo* info = GetImageInfo(Index);
    if (!info || !info->Image)
        return;
    FImageList->ReleaseBitmapByImage(info->Image, SaveChanges);
    ClearImageCache(Index);
}

void TKestrixMView::ReleaseKept(bool Changed)
{
    TKXBitmap* kept = FKeptBitmap;
    FKeptBitmap = nullptr;
    if (kept)
        FImageList->ReleaseBitmap(kept, Changed);
}

void TKestrixMView::DropKept()
{
    FKeptBitmap = nullptr;
}

bool TKestrixMView::DeleteImageNU(int Index)
{
    if (Index < 0 || Index >= GetImageCount())
        return false;
    StopPlaying();
    const int s = FSelectedItem;
    DeselectNU();
    std::unique_ptr<TKXImageInfo> info = std::move(FImageInfo[static_cast<size_t>(Index)]);
    FImageInfo.erase(FImageInfo.begin() + Index);
    FreeItem(info.get());
    info.reset();
    if (s >= 0) {
        int n = s;
        if (Index < s)
            n = s - 1;
        else if (Index == s && s >= GetImageCount())
            n = GetImageCount() - 1;
        SetSelectedItemNU(n);
    }
    LastOp = 2;
    LastOpIdx = Index;
    CallBitmapChangeEvents();
    return true;
}

void TKestrixMView::DeleteImage(int Index)
{
    if (DeleteImageNU(Index))
        UpdateEx(false);
}

void TKestrixMView::DeleteSelectedImages()
{
    MultiSelectSortList();
    // A copy: each deletion deselects, which empties the list.
    const std::vector<int> doomed = FMultiSelectedImages;
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        DeleteImageNU(*it);
    UpdateEx(false);
}

void TKestrixMView::Clear()
{
    DeselectNU();
    ClearThreadsAndRequests();
    {
        TFlagScope dropping(FDroppingLists);
        for (int i = GetImageCount() - 1; i >= 0; --i)
            DeleteImageNU(i);
        CreateLists();
    }
    ClearOnDemandIOList();
    Update();
}

void TKestrixMView::MoveImage(int Index, int NewIndex)
{
    const int count = GetImageCount();
    if (Index < 0 || Index >= count || NewIndex < 0 || NewIndex == Index)
        return;
    StopPlaying();
    const int s = FSelectedItem;
    DeselectNU();
    std::unique_ptr<TKXImageInfo> info = std::move(FImageInfo[static_cast<size_t>(Index)]);
    FImageInfo.erase(FImageInfo.begin() + Index);
    if (NewIndex >= static_cast<int>(FImageInfo.size()))
        FImageInfo.push_back(std::move(info));
    else
        FImageInfo.insert(FImageInfo.begin() + NewIndex, std::move(info));
    LastOp = 3;
    LastOpIdx = Index;
    LastOpP1 = NewIndex;
    CallBitmapChangeEvents();
    // A selected item moved past the end stays selected where it went.
    SetSelectedItemNU(s == Index ? std::min(NewIndex, GetImageCount() - 1) : s);
    UpdateEx(false);
}

void TKestrixMView::SwapImages(int Index1, int Index2)
{
    if (!GetImageInfo(Index1) || !GetImageInfo(Index2))
        return;
    // The kept image follows its item: the selected index now names the other one.
    if (FKeptBitmap && (FSelectedItem == Index1 || FSelectedItem == Index2))
        ReleaseKept(true);
    std::swap(FImageInfo[static_cast<size_t>(Index1)], FImageInfo[static_cast<size_t>(Index2)]);
    LastOp = 4;
    LastOpIdx = Index1;
    LastOpP1 = Index2;
    CallBitmapChangeEvents();
}

void TKestrixMView::Sort(const std::function<int(int, int)>& Compare)
{
    if (GetImageCount() < 1 || !Compare)
        return;
    StopPlaying();
    const int s = FSelectedItem;
    DeselectNU();
    Kxcoreutils::KXQuickSort(GetImageCount(), Compare, [this](int a, int b) { SwapImages(a, b); });
    SetSelectedItemNU(s);
    UpdateEx(false);
}

void TKestrixMView::PrepareSpaceFor(int Width, int Height, int BitsPerPixel, int ImageCount)
{
    FImageList->PrepareSpaceFor(Width, Height, BitsPerPixel, ImageCount);
}

void TKestrixMView::ClearImageCache(int Index)
{
    TKXImageInfo* info = GetImageInfo(Index);
    if (info && info->CacheImage) {
        FCacheList->Delete(info->CacheImage);
        info->CacheImage = nullptr;
    }
}

void TKestrixMView::ClearCache()
{
    for (int i = 0; i < GetImageCount(); ++i)
        ClearImageCache(i);
}

void TKestrixMView::ReloadImage(int Index)
{
    TKXImageInfo* info = GetImageInfo(Index);
    if (info && IsOnDemand(info) && info->Image) {
        if (Index == FSelectedItem)
            FKeptBitmap = nullptr;
        FImageList->Delete(info->Image);
        info->Image = nullptr;
    }
    Update();
}

void TKestrixMView::UpdateImage(int Index)
{
    ClearImageCache(Index);
    UpdateEx(false);
}

bool TKestrixMView::IsOnDemand(const TKXImageInfo* Info) const
{
    if (!Info)
        return false;
    return !Info->Name.empty() || (Info->ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx));
}

void TKestrixMView::DoWrongImage(TKXBitmap* Bitmap, int Index)
{
    if (!Bitmap)
        return;
    const int w = TW(), h = TH();
    if (OnWrongImage) {
        Bitmap->Allocate(w, h, kx24RGB);
        bool handled = false;
        OnWrongImage(this, Bitmap, Index, handled);
        if (handled)
            return;
    }
    TBitmap dib;
    dib.SetPixelFormat(pf24bit);
    dib.SetSize(w, h);
    TCanvas* c = dib.GetCanvas();
    c->GetBrush()->SetStyle(bsSolid);
    c->GetBrush()->SetColor(clWhite);
    c->FillRect(Rect(0, 0, w, h));
    c->GetFont()->SetName("Arial");
    c->GetFont()->SetStyle(fsBoldBit);
    c->GetFont()->SetSize(h);
    c->GetBrush()->SetStyle(bsClear);
    const int tw = c->TextWidth("?"), th = c->TextHeight("?");
    c->GetFont()->SetColor(clGray);
    c->TextOut((w - tw) / 2 + 3, (h - th) / 2 + 3, "?");
    c->GetFont()->SetColor(clBlue);
    c->TextOut((w - tw) / 2, (h - th) / 2, "?");
    Bitmap->CopyFromTBitmap(&dib);
}

// ---------------------------------------------------------------------------------------
// per-item properties

int TKestrixMView::GetImageWidth(int Index)
{
    TKXImageInfo* i = GetImageInfo(Index);
    return i && i->Image ? FImageList->GetImageWidth(i->Image) : 0;
}

int TKestrixMView::GetImageHeight(int Index)
{
    TKXImageInfo* i = GetImageInfo(Index);
    return i && i->Image ? FImageList->GetImageHeight(i->Image) : 0;
}

int TKestrixMView::GetImageOriginalWidth(int Index)
{
    TKXImageInfo* i = GetImageInfo(Index);
    if (!i)
        return 0;
    if (i->Image)
        return FImageList->GetImageOriginalWidth(i->Image);
    return i->CacheImage ? FCacheList->GetImageOriginalWidth(i->CacheImage) : 0;
}

int TKestrixMView::GetImageOriginalHeight(int Index)
{
    TKXImageInfo* i = GetImageInfo(Index);
    if (!i)
        return 0;
    if (i->Image)
        return FImageList->GetImageOriginalHeight(i->Image);
    return i->CacheImage ? FCacheList->GetImageOriginalHeight(i->CacheImage) : 0;
}

void TKestrixMView::SetImageOriginalWidth(int Index, int Value)
{
    TKXImageInfo* i = GetImageInfo(Index);
    if (i && i->Image)
        FImageList->SetImageOriginalWidth(i->Image, Value);
}

void TKestrixMView::SetImageOriginalHeight(int Index, int Value)
{
    TKXImageInfo* i = GetImageInfo(Index);
    if (i && i->Image)
        FImageList->SetImageOriginalHeight(i->Image, Value);
}

int TKestrixMView::GetImageBitCount(int Index)
{
    TKXImageInfo* i = GetImageInfo(Index);
    if (!i)
        return 0;
    if (i->Image)
        return FImageList->GetImageBitCount(i->Image);
    return i->CacheImage ? FCacheList->GetImageBitCount(i->CacheImage) : 0;
}

int TKestrixMView::GetImageX(int Index) const
{
    const TKXImageInfo* i = GetImageInfo(Index);
    return i ? i->X : 0;
}

int TKestrixMView::GetImageY(int Index) const
{
    const TKXImageInfo* i = GetImageInfo(Index);
    return i ? i->Y : 0;
}

int TKestrixMView::GetImageRow(int Index) const
{
    const TKXImageInfo* i = GetImageInfo(Index);
    return i ? i->Row : 0;
}

int TKestrixMView::GetImageCol(int Index) const
{
    const TKXImageInfo* i = GetImageInfo(Index);
    return i ? i->Col : 0;
}

std::string TKestrixMView::GetImageFileName(int Index) const
{
    const TKXImageInfo* i = GetImageInfo(Index);
    if (!i)
        return std::string();
    return i->IsFrame ? i->Name + "::" + std::to_string(i->Frame) : i->Name;
}

void TKestrixMView::SetImageFileName(int Index, const std::string& Value)
{
    if (TKXImageInfo* i = GetImageInfo(Index)) {
        // "name::n" names frame n of the file; the frame is kept apart from the name.
        const size_t sep = Value.find("::");
        i->Name = sep == std::string::npos ? Value : Value.substr(0, sep);
        i->IsFrame = sep != std::string::npos;
        i->Frame = i->IsFrame ? Kxcoreutils::StrToIntDef(Value.substr(sep + 2), 0) : 0;
        i->ID = -1;
        i->LoadFailed = false;
    }
}

int TKestrixMView::GetImageID(int Index) const
{
    const TKXImageInfo* i = GetImageInfo(Index);
    return i ? i->ID : -1;
}

void TKestrixMView::SetImageID(int Index, int Value)
{
    if (TKXImageInfo* i = GetImageInfo(Index)) {
        i->ID = Value;
        i->Name.clear();
        i->IsFrame = false;
        i->Frame = 0;
        i->LoadFailed = false;
    }
}

TColor TKestrixMView::GetImageBackground(int Index) const
{
    const TKXImageInfo* i = GetImageInfo(Index);
    return i ? i->Background : 0;
}

void TKestrixMView::SetImageBackground(int Index, TColor Value)
{
    if (TKXImageInfo* i = GetImageInfo(Index)) {
        i->Background = Value;
        ClearImageCache(Index);
        UpdateEx(false);
    }
}

int TKestrixMView::GetImageDelayTime(int Index) const
{
    const TKXImageInfo* i = GetImageInfo(Index);
    return i ? i->DTime : 0;
}

void TKestrixMView::SetImageDelayTime(int Index, int Value)
{
    if (TKXImageInfo* i = GetImageInfo(Index))
        i->DTime = Value;
}

TKXMText* TKestrixMView::GetImageTopText(int Index) const
{
    const TKXImageInfo* i = GetImageInfo(Index);
    return i ? i->TopText.get() : nullptr;
}

TKXMText* TKestrixMView::GetImageBottomText(int Index) const
{
    const TKXImageInfo* i = GetImageInfo(Index);
    return i ? i->BottomText.get() : nullptr;
}

TKXMText* TKestrixMView::GetImageInfoText(int Index) const
{
    const TKXImageInfo* i = GetImageInfo(Index);
    return i ? i->InfoText.get() : nullptr;
}

// ---------------------------------------------------------------------------------------
// selection

void TKestrixMView::DoImageSelect(int Index)
{
    if (FUserInput && OnImageSelect)
        OnImageSelect(this, Index);
}

void TKestrixMView::DoImageDeselect(int Index)
{
    if (FUserInput && !FDestroying && OnImageDeselect)
        OnImageDeselect(this, Index);
}

void TKestrixMView::SetSelectedItem(int Index)
{
    if (FPlaying || Index < 0 || Index >= GetImageCount() || (Index == FSelectedItem && !FToggle))
        return;
    SetSelectedItemNU(Index);
    if (!FBatch)
        UpdateEx(false);
}

void TKestrixMView::SetSelectedItemNU(int Index)
{
    FChanged = false;
    if (FPlaying || Index < 0 || Index >= GetImageCount())
        return;
    if (FSelectedItem >= 0 && FKeptBitmap)
        ReleaseKept(true);
    if (FEnableMultiSelect) {
        if (!FToggle) {
            const std::vector<int> old = std::move(FMultiSelectedImages);
            FMultiSelectedImages.clear();
            for (int i : old)
                DoImageDeselect(i);
            FChanged = true;
        } else if (!FBatch) {
            auto it = std::find(FMultiSelectedImages.begin(), FMultiSelectedImages.end(), Index);
            if (it != FMultiSelectedImages.end()) {
                FMultiSelectedImages.erase(it);
                DoImageDeselect(Index);
                FChanged = true;
                if (!FKeep) {
                    FSelectedItem = -1;
                    return;
                }
            }
        }
        FMultiSelectedImages.push_back(Index);
    }
    // Every selection made here counts, so that the release of the press that made it
    // does not select a second time.
    FChanged = true;
    if (FBatch) {
        FSelectedItem = -1;
        return;
    }
    FSelectedItem = Index;
    DropKept();
    CallBitmapChangeEvents();
    DoImageSelect(Index);
}

void TKestrixMView::Deselect()
{
    DeselectNU();
    UpdateEx(false);
}

void TKestrixMView::DeselectNU()
{
    if (FImageList)
        ReleaseKept(true);
    if (FEnableMultiSelect) {
        const std::vector<int> old = std::move(FMultiSelectedImages);
        FMultiSelectedImages.clear();
        for (int i : old)
            DoImageDeselect(i);
    } else {
        DoImageDeselect(FSelectedItem);
    }
    FSelectedItem = -1;
}

// ---------------------------------------------------------------------------------------
// property setters

void TKestrixMView::SetThumbWidth(int Value)
{
    FThumbWidth = Value;
    ClearCache();
    Update();
}

void TKestrixMView::SetThumbHeight(int Value)
{
    FThumbHeight = Value;
    ClearCache();
    Update();
}

void TKestrixMView::SetHorizBorder(int Value)
{
    FHorizBorder = Value;
    Update();
}

void TKestrixMView::SetVertBorder(int Value)
{
    FVertBorder = Value;
    Update();
}

void TKestrixMView::SetUpperGap(int Value)
{
    FUpperGap = Value;
    FSetUpperGap = Value;
    Update();
}

void TKestrixMView::SetBottomGap(int Value)
{
    FBottomGap = Value;
    FSetBottomGap = Value;
    Update();
}

void TKestrixMView::SetVisibleSelection(bool Value)
{
    FVisibleSelection = Value;
    Update();
}

void TKestrixMView::SetDisplayMode(TKXMDisplayMode Value)
{
    if (FPlaying) {
        FSavedDisplayMode = Value;
        return;
    }
    FDisplayMode = Value;
    Update();
}

void TKestrixMView::SetGridWidth(int Value)
{
    FGridWidth = Value;
    Update();
}

void TKestrixMView::SetSelectionWidth(int Value)
{
    FSelectionWidth = Value;
    Update();
}

void TKestrixMView::SetSelectionWidthNoFocus(int Value)
{
    FSelectionWidthNoFocus = Value;
    Update();
}

void TKestrixMView::SetSelectionColor(TColor Value)
{
    FSelectionColor = Value;
    Update();
}

void TKestrixMView::SetRemoveCorrupted(bool Value)
{
    FRemoveCorrupted = Value;
    Update();
}

void TKestrixMView::SetDrawImageBackground(bool Value)
{
    FDrawImageBackground = Value;
    Update();
}

void TKestrixMView::SetImageCacheSize(int Value)
{
    FImageCacheSize = Value;
    FImageList->SetMaxMapped(std::max(Value, 1));
}

void TKestrixMView::SetStyle(TKXMStyle Value) { SetUpdating(FStyle, Value); }

void TKestrixMView::SetSelectionStyle(TKXSStyle Value) { SetUpdating(FSelectionStyle, Value); }

void TKestrixMView::SetThumbnailsBackground(TColor Value)
{
    FThumbnailsBackground = Value;
    Update();
}

void TKestrixMView::SetEnableMultiSelect(bool Value) { SetUpdating(FEnableMultiSelect, Value); }

void TKestrixMView::SetThumbnailsBorderWidth(int Value) { SetUpdating(FThumbnailsBorderWidth, Value); }

void TKestrixMView::SetThumbnailsBorderColor(TColor Value) { SetUpdating(FThumbnailsBorderColor, Value); }

void TKestrixMView::SetThumbnailsInternalBorder(bool Value) { SetUpdating(FThumbnailsInternalBorder, Value); }

void TKestrixMView::SetThumbnailsInternalBorderColor(TColor Value) { SetUpdating(FThumbnailsInternalBorderColor, Value); }

void TKestrixMView::SetWallPaper(TPicture* Value)
{
    FWallPaper->SetBitmap(Value ? Value->GetBitmap() : nullptr);
    Update();
}

void TKestrixMView::SetWallPaperStyle(TKXWallPaperStyle Value) { SetUpdating(FWallPaperStyle, Value); }

void TKestrixMView::SetEnableAlphaChannel(bool Value)
{
    FEnableAlphaChannel = Value;
    Update();
}

void TKestrixMView::SetBackgroundStyle(TKXBackgroundStyle Value)
{
    FBackgroundStyle = Value;
    Update();
}

void TKestrixMView::SetThumbnailsBackgroundStyle(TKXBackgroundStyle Value)
{
    FThumbnailsBackgroundStyle = Value;
    Update();
}

void TKestrixMView::SetEnableImageCaching(bool Value)
{
    FEnableImageCaching = Value;
    if (!Value)
        ClearCache();
}

void TKestrixMView::SetFillThumbnail(bool Value)
{
    FFillThumbnail = Value;
    Update();
}

void TKestrixMView::SetShowText(bool Value)
{
    FShowText = Value;
    Update();
}

void TKestrixMView::SetGradientEndColor(TColor Value)
{
    FGradientEndColor = Value;
    Update();
}

void TKestrixMView::SetChessboardStyle(int Size, TBrushStyle BrushStyle)
{
    FChessboardSize = Size;
    FChessboardBrushStyle = BrushStyle;
}

void TKestrixMView::SetScrollBarsAlwaysVisible(bool Value)
{
    FScrollBarsAlwaysVisible = Value;
    Update();
}
