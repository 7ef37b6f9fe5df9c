// The processing component's undo and redo stacks: image snapshots in temporary files,
// selection snapshots in memory, captions, limits and partial restores.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/kxview.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "proc/kestrixproc.h"

namespace {

// Positions count back from the newest entry; a negative one is outside the list.
void CheckPosition(int Position)
{
    if (Position < 0)
        throw EListError("List index out of bounds (" + std::to_string(Position) + ")");
}

// The list index of Position, or -1 past the oldest entry.
int64_t IndexOf(size_t Count, int Position)
{
    const int64_t i = static_cast<int64_t>(Count) - 1 - Position;
    return i >= 0 ? i : -1;
}

}  // namespace

void TKestrixProc::ReleaseAll(TKXUndoList& List)
{
    // Oldest first.
    for (TKXUndoEntry& entry : List) {
        entry.Image.reset();
        entry.Selection.reset();
    }
    List.clear();
}

bool TKestrixProc::Push(TKXUndoList& List, TKXUndoSource Source)
{
    TKXUndoEntry entry;
    switch (Source) {
    case kxuImage: {
        if (!MakeConsistentBitmap({}) || FBitmap->GetWidth() < 2 || FBitmap->GetHeight() < 2)
            return false;
        // A file whatever the size: snapshots must not crowd memory (memory only when no
        // temporary file can be made).
        auto snapshot = std::make_unique<TKXBitmap>();
        snapshot->SetMinFileSize(0);
        snapshot->SetLocation(FUndoLocation);
        snapshot->Assign(FBitmap);
        entry.Image = std::move(snapshot);
        // The view's selection goes with the pixels, so that undo gives back both.
        if (FAttachedKestrix) {
            auto sel = std::make_unique<TMemoryStream>();
            if (FAttachedKestrix->SaveSelectionToStream(sel.get()))
                entry.Selection = std::move(sel);
        }
        break;
    }
    case kxuSelection: {
        // Selection snapshots need a view that keeps a selection.
        if (!FAttachedKestrix)
            return false;
        auto sel = std::make_unique<TMemoryStream>();
        if (!FAttachedKestrix->SaveSelectionToStream(sel.get()))
            return false;
        entry.Selection = std::move(sel);
        break;
    }
    default:
        return false;
    }
    const size_t limit = static_cast<size_t>(std::max(FUndoLimit, 1));
    if (List.size() >= limit)
        List.erase(List.begin(), List.begin() + static_cast<std::ptrdiff_t>(List.size() - limit + 1));
    List.push_back(std::move(entry));
    ++FPushCount;
    return true;
}

void TKestrixProc::SaveUndo(TKXUndoSource Source)
{
    Push(FUndoList, Source);
}

void TKestrixProc::SaveRedo(TKXUndoSource Source)
{
    Push(FRedoList, Source);
}

void TKestrixProc::Captioned(TKXUndoList& List, const std::string& Caption, TKXUndoSource Source, bool Redo)
{
    if (!MakeConsistentBitmap({}) || FBitmap->GetWidth() < 2 || FBitmap->GetHeight() < 2)
        return;
    const uint64_t before = FPushCount;
    // Through the virtual slots, so that a descendant's own saving is used.
    if (Redo)
        SaveRedo(Source);
    else
        SaveUndo(Source);
    if (FPushCount != before && !List.empty())
        List.back().Caption = Caption;
}

void TKestrixProc::SaveUndoCaptioned(const std::string& Caption, TKXUndoSource Source)
{
    Captioned(FUndoList, Caption, Source, false);
}

void TKestrixProc::SaveRedoCaptioned(const std::string& Caption, TKXUndoSource Source)
{
    Captioned(FRedoList, Caption, Source, true);
}

void TKestrixProc::Restore(TKXUndoList& List, int Position)
{
    CheckPosition(Position);
    if (!MakeConsistentBitmap({}))
        return;
    const int64_t i = IndexOf(List.size(), Position);
    if (i < 0)
        return;
    TKXUndoEntry& entry = List[static_cast<size_t>(i)];
    if (entry.Image) {
        FBitmap->Assign(entry.Image.get());
        Update();
    }
    if (entry.Selection && FAttachedKestrix) {
        entry.Selection->SetPosition(0);
        FAttachedKestrix->LoadSelectionFromStream(entry.Selection.get());
    }
}

void TKestrixProc::Undo()
{
    UndoAt(0);
}

void TKestrixProc::UndoAt(int Position)
{
    Restore(FUndoList, Position);
}

void TKestrixProc::Redo()
{
    RedoAt(0);
}

void TKestrixProc::RedoAt(int Position)
{
    Restore(FRedoList, Position);
}

void TKestrixProc::UndoRect(int x1, int y1, int x2, int y2)
{
    if (!MakeConsistentBitmap({}) || FUndoList.empty() || !FUndoList.back().Image)
        return;
    TKXBitmap* snapshot = FUndoList.back().Image.get();
    Kestrixproc::OrdCor(x1, y1, x2, y2);
    // Inside both images: the working image may have been resized since the snapshot.
    const int64_t right = std::min<int64_t>({x2, int64_t(snapshot->GetWidth()) - 1, int64_t(FBitmap->GetWidth()) - 1});
    const int64_t bottom =
        std::min<int64_t>({y2, int64_t(snapshot->GetHeight()) - 1, int64_t(FBitmap->GetHeight()) - 1});
    const int64_t left = std::max(x1, 0), top = std::max(y1, 0);
    if (left <= right && top <= bottom) {
        const int l = static_cast<int>(left), t = static_cast<int>(top);
        const int w = static_cast<int>(right - left + 1), h = static_cast<int>(bottom - top + 1);
        snapshot->CopyRectTo(FBitmap, l, t, l, t, w, h);
        if (snapshot->GetHasAlphaChannel())
            if (TKXBitmap* alpha = FBitmap->GetAlphaChannel()) {
                snapshot->GetAlphaChannel()->CopyRectTo(alpha, l, t, l, t, w, h);
                alpha->Full = false;
            }
    }
    Update();
}

void TKestrixProc::ClearUndo()
{
    if (!FUndoList.empty())
        FUndoList.pop_back();
}

void TKestrixProc::ClearRedo()
{
    if (!FRedoList.empty())
        FRedoList.pop_back();
}

void TKestrixProc::ClearAllUndo()
{
    ReleaseAll(FUndoList);
}

void TKestrixProc::ClearAllRedo()
{
    ReleaseAll(FRedoList);
}

void TKestrixProc::ClearUndoAt(int Position)
{
    CheckPosition(Position);
    const int64_t i = IndexOf(FUndoList.size(), Position);
    if (i >= 0)
        FUndoList.erase(FUndoList.begin() + static_cast<std::ptrdiff_t>(i));
}

std::string TKestrixProc::GetUndoCaptions(int Position) const
{
    if (Position < 0)
        return {};
    const int64_t i = IndexOf(FUndoList.size(), Position);
    return i >= 0 ? FUndoList[static_cast<size_t>(i)].Caption : std::string();
}

std::string TKestrixProc::GetRedoCaptions(int Position) const
{
    if (Position < 0)
        return {};
    const int64_t i = IndexOf(FRedoList.size(), Position);
    return i >= 0 ? FRedoList[static_cast<size_t>(i)].Caption : std::string();
}

void TKestrixProc::SetUndoCaptions(int Position, const std::string& Caption)
{
    if (Position < 0)
        return;
    const int64_t i = IndexOf(FUndoList.size(), Position);
    if (i >= 0)
        FUndoList[static_cast<size_t>(i)].Caption = Caption;
}

TKXUndoSource TKestrixProc::UndoPeekAt(int Index) const
{
    if (Index < 0 || static_cast<size_t>(Index) >= FUndoList.size())
        return kxuUnknown;
    return FUndoList[static_cast<size_t>(Index)].Source();
}

TKXUndoSource TKestrixProc::RedoPeekAt(int Index) const
{
    if (Index < 0 || static_cast<size_t>(Index) >= FRedoList.size())
        return kxuUnknown;
    return FRedoList[static_cast<size_t>(Index)].Source();
}

void TKestrixProc::SetUndoLimit(int Value)
{
    FUndoLimit = std::max(Value, 1);
}
