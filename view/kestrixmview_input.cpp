// TKestrixMView: the multiple selection, selection by mouse and keys, drags and the
// frame player.
#include <algorithm>
#include <cstdint>

#include <QTimerEvent>

#include "core/kxfuncs.h"
#include "view/kestrixmview.h"

using Kxmview::TFlagScope;
using Kestrixproc::ClampInt;

// ---------------------------------------------------------------------------------------
// multiple selection

bool TKestrixMView::IsSelected(int Index) const
{
    return std::find(FMultiSelectedImages.begin(), FMultiSelectedImages.end(), Index) != FMultiSelectedImages.end();
}

int TKestrixMView::GetMultiSelectedImages(int I) const
{
    if (I < 0 || I >= GetMultiSelectedImagesCount())
        return -1;
    return FMultiSelectedImages[static_cast<size_t>(I)];
}

void TKestrixMView::MultiSelectSortList()
{
    std::sort(FMultiSelectedImages.begin(), FMultiSelectedImages.end());
}

void TKestrixMView::UnSelectImage(int Index)
{
    if (Index < 0 || Index >= GetImageCount())
        return;
    auto it = std::find(FMultiSelectedImages.begin(), FMultiSelectedImages.end(), Index);
    if (Index == FSelectedItem) {
        ReleaseKept(true);
        ClearImageCache(Index);
        FSelectedItem = -1;
    }
    if (it != FMultiSelectedImages.end())
        FMultiSelectedImages.erase(it);
    DoImageDeselect(Index);
    UpdateEx(false);
}

void TKestrixMView::BeginSelectImages()
{
    DeselectNU();
    FBatch = true;
    FToggle = true;
}

void TKestrixMView::EndSelectImages()
{
    FBatch = false;
    FToggle = false;
    if (!FMultiSelectedImages.empty()) {
        FSelectedItem = FMultiSelectedImages.back();
        DropKept();
    }
    CallBitmapChangeEvents();
    UpdateEx(false);
}

void TKestrixMView::SelectAll()
{
    if (!FEnableMultiSelect)
        return;
    DeselectNU();
    const int n = GetImageCount();
    if (n > 0 && !FPlaying) {
        const bool toggle = FToggle;
        FToggle = true;
        for (int i = 0; i < n - 1; ++i)
            FMultiSelectedImages.push_back(i);
        SetSelectedItemNU(n - 1);
        FToggle = toggle;
    }
    UpdateEx(false);
}

// ---------------------------------------------------------------------------------------
// clicks

void TKestrixMView::SelectAtPos(int X, int Y, TShiftState Shift)
{
    TFlagScope toggle(FToggle);
    FToggle = toggle.Old || (Shift & (ssCtrl | ssShift)) != 0;
    const int a = ImageAtPos(X, Y);
    if (a < 0)
        return;
    const int s = FSelectedItem;
    if ((Shift & ssShift) && (a != s || (FToggle && FEnableMultiSelect))) {
        if (FMultiSelectionOptions & kxmoRegion) {
            const TKXImageInfo* si = GetImageInfo(s);
            const TKXImageInfo* ai = GetImageInfo(a);
            if (si && ai) {
                const int r1 = std::min(si->Row, ai->Row), r2 = std::max(si->Row, ai->Row);
                const int c1 = std::min(si->Col, ai->Col), c2 = std::max(si->Col, ai->Col);
                for (int r = r1; r <= r2; ++r)
                    for (int c = c1; c <= c2; ++c) {
                        const int i = ImageAtGridPos(r, c);
                        if (i != s && i != a && GetImageInfo(i) && !IsSelected(i))
                            SetSelectedItemNU(i);
                    }
            }
        } else {
            const int lo = std::min(s, a), hi = std::max(s, a);
            for (int i = lo + 1; i < hi; ++i)
                if (i >= 0 && !IsSelected(i))
                    SetSelectedItemNU(i);
        }
    }
    SetSelectedItemNU(a);
    if (FVisibleSelection)
        UpdateEx(false);
    CallBitmapChangeEvents();
}

void TKestrixMView::SelectRangeFrom(int From, int X, int Y)
{
    const bool toggle = FToggle, keep = FKeep;
    FToggle = false;
    FKeep = true;
    DeselectNU();
    SetSelectedItemNU(From < 0 ? 0 : From);
    FToggle = toggle;
    SelectAtPos(X, Y, ssShift);
    FKeep = keep;
    FRangeDone = true;
}

void TKestrixMView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // A drag that ended with the last release leaves no trace.
    if (!Dragging())
        FDragging = false;
    TKXView::MouseDown(Button, Shift, X, Y);
    TFlagScope input(FUserInput);
    FCaptured = true;
    if (FDoubleClick) {
        // The press of a double click never changes the selection.
        FDoubleClick = false;
        return;
    }
    if (focusPolicy() != Qt::NoFocus && isEnabled())
        setFocus(Qt::MouseFocusReason);
    FPressX = X;
    FPressY = Y;
    FPressViewX = FViewX;
    FPressViewY = FViewY;
    FPressedItem = ImageAtPos(X, Y);
    FLastDragItem = FPressedItem;
    FRangeDone = false;
    FChanged = false;
    FPressPending = true;
    if (Button != mbLeft || !(FMouseInteract & mmiSelect) || (FMultiSelectionOptions & kxmoSelectOnMouseUp))
        return;
    if (Shift & ssShift) {
        SelectRangeFrom(FAnchor, X, Y);
    } else if (FPressedItem >= 0 && IsSelected(FPressedItem)) {
        // Kept as it is, so that the selection can be dragged.
        FAnchor = FPressedItem;
    } else {
        FAnchor = FPressedItem;
        SelectAtPos(X, Y, Shift);
    }
}

void TKestrixMView::MouseMove(TShiftState Shift, int X, int Y)
{
    TKXView::MouseMove(Shift, X, Y);
    TFlagScope input(FUserInput);
    if (!FCaptured)
        return;
    if ((FMouseInteract & mmiSelect) && FEnableMultiSelect) {
        const int i = ImageAtPos(X, Y);
        if (i >= 0 && i != FLastDragItem) {
            FLastDragItem = i;
            SelectRangeFrom(FPressedItem, X, Y);
        }
    }
    if (FMouseInteract & mmiScroll) {
        SetViewXY(ClampInt(int64_t(FPressViewX) + FPressX - X), ClampInt(int64_t(FPressViewY) + FPressY - Y));
        ViewChange(0);
    }
}

void TKestrixMView::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TKXView::MouseUp(Button, Shift, X, Y);
    TFlagScope input(FUserInput);
    FCaptured = false;
    if (!FPressPending)
        return;
    FPressPending = false;
    if (FDragging || Dragging() || FPlaying || Button != mbLeft)
        return;
    if (FMultiSelectionOptions & kxmoSelectOnMouseUp) {
        if (!FRangeDone && (FMouseInteract & mmiSelect))
            SelectAtPos(X, Y, Shift);
    } else if (!FChanged) {
        SelectAtPos(X, Y, Shift);
    }
    if (FMouseInteract & mmiScroll)
        SetViewXY(ClampInt(int64_t(FPressViewX) + FPressX - X), ClampInt(int64_t(FPressViewY) + FPressY - Y));
}

void TKestrixMView::WMLButtonDblClk(TShiftState Shift, int X, int Y)
{
    FDoubleClick = true;
    TKXView::WMLButtonDblClk(Shift, X, Y);
}

void TKestrixMView::KXBeginDrag(bool Immediate, int Threshold)
{
    FDragging = true;
    BeginDrag(Immediate, Threshold);
    FDragging = Dragging();
}

void TKestrixMView::KXEndDrag()
{
    EndDrag(true);
    FDragging = false;
}

// ---------------------------------------------------------------------------------------
// keys

bool TKestrixMView::CMWantSpecialKey(uint16_t CharCode, TShiftState Shift)
{
    const bool base = TKXView::CMWantSpecialKey(CharCode, Shift);
    return base || (CharCode >= VK_PRIOR && CharCode <= VK_DOWN);
}

void TKestrixMView::KeyDown(uint16_t& Key, TShiftState Shift)
{
    TKXView::KeyDown(Key, Shift);
    TFlagScope input(FUserInput);
    if (FPlaying || !(FKeyInteract & mkiMoveSelected))
        return;
    TKXSeek seek;
    switch (Key) {
    case VK_PRIOR: seek = iskPagUp; break;
    case VK_NEXT: seek = iskPagDown; break;
    case VK_END: seek = iskLast; break;
    case VK_HOME: seek = iskFirst; break;
    case VK_LEFT: seek = iskLeft; break;
    case VK_UP: seek = iskUp; break;
    case VK_RIGHT: seek = iskRight; break;
    case VK_DOWN: seek = iskDown; break;
    default: return;
    }
    TFlagScope toggle(FToggle), keep(FKeep);
    const bool multi = FEnableMultiSelect && (Shift & (ssCtrl | ssShift));
    FToggle = toggle.Old || multi;
    FKeep = keep.Old || multi;
    SelectSeek(seek);
    ViewChange(0);
    FToggle = toggle.Old;
    FKeep = keep.Old;
    UpdateEx(false);
}

void TKestrixMView::ScrollToShow(int Index, bool Down)
{
    const TKXImageInfo* info = GetImageInfo(Index);
    if (!info || GetImageVisibility(Index) == 2)
        return;
    const int64_t x = info->X, y = info->Y, cw = GetClientWidth(), ch = GetClientHeight();
    if (Down) {
        SetViewY(ClampInt(y + TH() + VB() - ch));
        if (GetImageVisibility(Index) != 2)
            SetViewX(ClampInt(x + TW() + HB() - cw));
    } else {
        SetViewY(ClampInt(y - VB()));
        if (GetImageVisibility(Index) != 2)
            SetViewX(ClampInt(x - HB()));
    }
}

void TKestrixMView::SelectSeek(TKXSeek Seek)
{
    const int n = GetImageCount();
    if (n == 0)
        return;
    const int s = FSelectedItem;
    const int64_t tw = TW(), th = TH(), hb = HB(), vb = VB();
    int64_t columns = FGridWidth;
    if (FGridWidth == -1)
        columns = (int64_t(GetClientWidth()) - hb) / (hb + tw);
    const int64_t pageItems = columns * ((int64_t(GetClientHeight()) - vb) / (vb + th));
    int64_t next = s;
    switch (Seek) {
    case iskLeft:
    case iskUp:
    case iskPagUp:
        if (s < 0)
            return;
        next = Seek == iskLeft ? s - 1
               : Seek == iskPagUp ? std::max<int64_t>(s - pageItems, 0)
               : (FGridWidth != 0 ? std::max<int64_t>(s - columns, 0) : s - 1);
        break;
    case iskRight: next = int64_t(s) + 1; break;
    case iskDown: next = FGridWidth != 0 ? std::min<int64_t>(int64_t(s) + columns, n - 1) : int64_t(s) + 1; break;
    case iskFirst: next = 0; break;
    case iskLast: next = n - 1; break;
    case iskPagDown: next = std::min<int64_t>(int64_t(s) + pageItems, n - 1); break;
    }
    const int ni = ClampInt(next);
    SetSelectedItem(ni);
    const TKXImageInfo* info = GetImageInfo(ni);
    if (!info || ni != FSelectedItem || GetImageVisibility(ni) == 2)
        return;
    switch (Seek) {
    case iskLeft: SetViewXY(ClampInt(int64_t(info->X) - hb), ClampInt(int64_t(info->Y) - vb)); break;
    case iskRight:
        SetViewXY(ClampInt(int64_t(info->X) + tw + hb - GetClientWidth()),
                  ClampInt(int64_t(info->Y) + th + vb - GetClientHeight()));
        break;
    case iskFirst: SetViewXY(0, 0); break;
    case iskUp:
    case iskPagUp: ScrollToShow(ni, false); break;
    case iskDown:
    case iskLast:
    case iskPagDown: ScrollToShow(ni, true); break;
    }
}

// ---------------------------------------------------------------------------------------
// the player

void TKestrixMView::SetPlaying(bool Value)
{
    if (Value == FPlaying)
        return;
    if (Value) {
        FSavedDisplayMode = FDisplayMode;
        FSavedSelected = FSelectedItem;
        Deselect();
        FPlaying = true;
        PlayFrame();
    } else {
        FPlaying = false;
        FPlayTimer.stop();
        SetDisplayMode(FSavedDisplayMode);
        SetSelectedItem(FSavedSelected);
    }
}

void TKestrixMView::PlayFrame()
{
    if (FPlayGuard || FDestroying)
        return;
    TFlagScope guard(FPlayGuard);
    FPlayTimer.stop();
    if (!FPlaying)
        return;
    if (FDisplayMode != mdSingle) {
        FDisplayMode = mdSingle;
        Update();
    }
    const int n = GetImageCount();
    if (n == 0)
        return;  // nothing to show; items appended later play when started again
    FVisibleFrame = std::clamp(FVisibleFrame, 0, n - 1);
    Paint();
    const int shown = FVisibleFrame;
    if (FVisibleFrame == n - 1) {
        FVisibleFrame = 0;
        CallBitmapChangeEvents();
        if (!FRepeatPlay) {
            FPlaying = false;
            return;
        }
    } else {
        ++FVisibleFrame;
    }
    FPlayInterval = std::max(GetImageDelayTime(shown), 10);
    FPlayTimer.start(FPlayInterval, this);
}

void TKestrixMView::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == FPlayTimer.timerId()) {
        PlayFrame();
        return;
    }
    TKXView::timerEvent(e);
}

void TKestrixMView::SetVisibleFrame(int Index)
{
    if (Index == FVisibleFrame || Index < 0 || Index >= GetImageCount())
        return;
    if (FTransitionEffect != kxttNone) {
        RunFrameTransition(Index);
        return;
    }
    FVisibleFrame = Index;
    UpdateEx(false);
}

TKXTransitionEffects* TKestrixMView::GetTransitionEffects()
{
    if (!FTransitionEffects)
        FTransitionEffects = std::make_unique<TKXTransitionEffects>(this);
    return FTransitionEffects.get();
}

// The view as it is goes into the engine's source, the view with the new frame into its
// target; the engine then plays between them and repaints the view when it ends.
void TKestrixMView::RunFrameTransition(int Index)
{
    TKXTransitionEffects* e = GetTransitionEffects();
    e->SetTransition(FTransitionEffect);
    e->SetDuration(FTransitionDuration);
    e->SetSizes(TW(), TH());
    PaintTo(e->GetSource());
    FVisibleFrame = Index;
    PaintTo(e->GetTarget());
    e->Run(true);
    if (!e->GetRunning())
        UpdateEx(false);  // refused (no size to play at): the new frame shows at once
}

bool TKestrixMView::GetTransitionRunning() const
{
    return FTransitionEffects && FTransitionEffects->GetRunning();
}
