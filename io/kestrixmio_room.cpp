// The frames of a many-image load against the room of the temporary folder that the view
// keeps them in.
#include <algorithm>

#include "codecs/codecimage.h"
#include "core/bitmap.h"
#include "core/filebuffer.h"
#include "io/kestrixmio.h"
#include "io/mviewhost.h"

namespace {

// The part of a disk a load leaves free for other programs: a few percent of it, no more than
// they need of a large one (where the few percent could be more than all the room that is
// free, and nothing would load).
constexpr int64_t kRoomMarginPercent = 5;
constexpr int64_t kRoomMarginMost = int64_t(1) << 30;
// A ceiling no disk reaches, where sums stop.
constexpr int64_t kRoomCeiling = int64_t(1) << 62;

std::string RoomKeptText(int Kept)
{
    if (Kept == 0)
        return "none of them is kept";
    if (Kept == 1)
        return "the first is kept";
    return "the first " + Kestrixio::KXGroupedDigits(Kept) + " are kept";
}

}  // namespace

int TKestrixMIO::RoomForFrames(int Count, int Width, int Height, const std::function<int64_t(int)>& Bytes,
                               std::string& Why)
{
    Why.clear();
    if (!FHost || Count < 1)
        return std::max(Count, 0);
    std::string folder;
    int64_t free = 0, disk = 0;
    const bool known = FHost->MViewStoreRoom(folder, free, disk);
    const int64_t margin = std::min(std::min(disk, kRoomCeiling / 100) * kRoomMarginPercent / 100, kRoomMarginMost);
    const int64_t room = known ? free - margin : kRoomCeiling;
    // The frames that fit, and what all of them need.
    int kept = Count;
    int64_t need = 0, keptNeed = 0;
    for (int i = 0; i < Count; ++i) {
        need = std::min(need + std::max<int64_t>(Bytes(i), 0), kRoomCeiling);
        if (kept == Count && need > room)
            kept = i;
        if (kept == Count)
            keptNeed = need;
    }
    if (kept < Count)
        Why = "its " + Kestrixio::KXGroupedDigits(Count) + " frames of " + std::to_string(Width) + " x " +
              std::to_string(Height) + " need " + Kxcoreutils::KXRoomText(need) + " in the temporary folder \"" +
              folder + "\", which has " + Kxcoreutils::KXRoomText(free) + " free: " + RoomKeptText(kept);
    try {
        FHost->MViewPrepareSpace(keptNeed);
    } catch (...) {
        // Another program took the room since, or a quota the folder's room does not show
        // holds less: the frames take their room one by one.
    }
    return kept;
}

int TKestrixMIO::RoomForFramesLike(int Count, TKXBitmap& First, std::string& Why)
{
    const int w = First.GetWidth(), h = First.GetHeight();
    const int64_t one = FHost ? FHost->MViewStoredBytes(w, h, First.GetBitCount(), First.GetHasAlphaChannel()) : 0;
    return RoomForFrames(Count, w, h, [one](int) { return one; }, Why);
}
