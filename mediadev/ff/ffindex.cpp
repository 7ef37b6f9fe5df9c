// The index of a media file's packets and the tracker that finds a seek's landing in it.
#include "mediadev/ff/ffindex.h"

#include <algorithm>

namespace Kxff {

namespace {

// Packets before the first one found that are in no place of the index: past these the
// file is not the one that was read at the open.
constexpr int kMaxMisses = 16;
// The most frames a decoder holds back to show them in another order than it decodes them
// (H.264's and H.265's largest picture buffer).
constexpr size_t kMaxReorder = 16;

// Packets past a recovery point its recovery picture is looked for in (a refresh takes as
// many frames as a picture has columns of macroblocks, or its key frame interval).
constexpr size_t kMaxRecoveryWalk = 1024;

// The entry of H.264 recovery point From's recovery picture: the first reference picture
// from it on whose frame_num is the one it names, as a decoder started there finds it (a
// later recovery point that names a nearer frame_num taking its place; an IDR picture whole
// at once). -1 when none comes: frame_num unknown, passed by, or too far.
int64_t RecoveryPicture(const std::vector<TKXFfCounted>& Counted, size_t From)
{
    const TKXFfCounted& s = Counted[From];
    if (s.H264.FrameNumBits == 0 || s.H264.FrameNumBits > 16)
        return -1;
    const uint32_t mask = (uint32_t(1) << s.H264.FrameNumBits) - 1;
    const auto ahead = [&](int64_t To, int64_t At) { return uint32_t(To - At) & mask; };
    int64_t target = s.H264.RecoverAt;
    uint32_t left = UINT32_MAX;
    for (size_t k = From; k < Counted.size() && k - From <= kMaxRecoveryWalk; ++k) {
        const TKXFfCounted& c = Counted[k];
        if (k > From && c.Start && c.H264.RecoverAt < 0)
            return int64_t(k);
        if (c.H264.FrameNum < 0 || c.H264.FrameNumBits != s.H264.FrameNumBits)
            return -1;
        const TKXFfH264Picture& p = c.H264;
        if (k > From && p.RecoverAt >= 0 && ahead(target, p.FrameNum) > ahead(p.RecoverAt, p.FrameNum)) {
            target = p.RecoverAt;
            left = UINT32_MAX;
        }
        if (!c.H264.Reference)
            continue;
        if (c.H264.FrameNum == target)
            return int64_t(k);
        // Each reference picture comes nearer; one further than the one before went past.
        const uint32_t d = ahead(target, c.H264.FrameNum);
        if (d > left)
            return -1;
        left = d;
    }
    return -1;
}

}  // namespace

bool TKXFfIndex::Build(const std::vector<TKXFfCounted>& Counted, TOrder Order, const std::vector<uint32_t>& Shown,
                       std::string& Refused)
{
    FEntries.clear();
    FEntryOf.clear();
    FStarts.clear();
    FMarks.clear();
    FMore.clear();
    const size_t n = Counted.size();
    FEntries.reserve(n);
    int64_t aim = kKXFfNoTime;
    for (size_t i = 0; i < n; ++i) {
        const TKXFfCounted& c = Counted[i];
        // A seek to the earlier of its times gets before it; one without times is aimed as
        // the packet before it.
        int64_t t = c.Dts;
        if (c.Pts != kKXFfNoTime && (t == kKXFfNoTime || c.Pts < t))
            t = c.Pts;
        if (t != kKXFfNoTime)
            aim = t;
        TKXFfEntry e{};
        e.Pos = c.Pos;
        e.Aim = aim;
        e.Mark = c.Mark;
        e.Frame = -1;
        e.Recovery = 0;
        e.Start = c.Start || i == 0;
        if (c.Start && c.H264.RecoverAt >= 0 && i > 0) {
            int64_t whole = RecoveryPicture(Counted, i);
            // A refresh spread over frames (a count above 0) may leave behind what its
            // encoder's prediction and filtering took from parts not yet refreshed (x264's
            // does, now and then): its pictures are taken as whole once the next refresh has
            // passed too. An intra picture's own (a count of 0) is whole at once.
            const TKXFfCounted& found = whole >= 0 ? Counted[size_t(whole)] : c;
            if (whole >= 0 && c.H264.RecoverAt != c.H264.FrameNum && !(found.Start && found.H264.RecoverAt < 0)) {
                size_t next = i + 1;
                while (next < n && !Counted[next].Start)
                    ++next;
                whole = next >= n                           ? -1
                        : Counted[next].H264.RecoverAt < 0 ? int64_t(next)
                                                           : RecoveryPicture(Counted, next);
            }
            e.Start = whole >= 0 && uint64_t(whole) - i < (1u << 31);
            e.Recovery = e.Start ? uint32_t(uint64_t(whole) - i) : 0;
        }
        FEntries.push_back(e);
        if (e.Start)
            FStarts.push_back(uint32_t(i));
    }
    std::vector<uint32_t> order;
    switch (Order) {
    case TOrder::Decoding:
        for (size_t i = 0; i < n; ++i)
            if (Counted[i].Shown)
                order.push_back(uint32_t(i));
        break;
    case TOrder::Given:
        order = Shown;
        break;
    case TOrder::Mpeg: {
        int64_t held = -1;
        int references = 0;
        bool closed = false;
        for (size_t i = 0; i < n; ++i) {
            const TKXFfCounted& c = Counted[i];
            if (c.Closed >= 0)
                closed = c.Closed == 1;
            if (!c.Shown)
                continue;
            if (!c.Bidirectional) {
                if (held >= 0)
                    order.push_back(uint32_t(held));
                held = int64_t(i);
                references = std::min(references + 1, 2);
            } else if (references == 2 || (references == 1 && closed)) {
                order.push_back(uint32_t(i));
            }
        }
        if (held >= 0)
            order.push_back(uint32_t(held));
        break;
    }
    case TOrder::Times:
    case TOrder::Counts: {
        // From each start on (each reset of the counts), the frames sorted by their times
        // (their counts).
        const bool times = Order == TOrder::Times;
        const auto key = [&](uint32_t I) { return times ? Counted[I].Pts : Counted[I].H264.Order; };
        std::vector<uint32_t> segment, decodedOrder;
        auto close = [&]() -> bool {
            std::stable_sort(segment.begin(), segment.end(), [&](uint32_t A, uint32_t B) { return key(A) < key(B); });
            for (size_t k = 1; k < segment.size(); ++k)
                if (key(segment[k]) == key(segment[k - 1])) {
                    Refused = times ? "two of its frames are shown at one time" : "two of its frames have one order count";
                    return false;
                }
            // No decoder holds more frames back than that: a time that puts a frame further
            // from its place is not the decoder's order (a damaged time).
            for (size_t k = 0; k < segment.size(); ++k) {
                const size_t decoded = size_t(std::lower_bound(decodedOrder.begin(), decodedOrder.end(), segment[k]) -
                                              decodedOrder.begin());
                if ((decoded > k ? decoded - k : k - decoded) > kMaxReorder) {
                    Refused = "its frames' times are not in step with their order";
                    return false;
                }
            }
            decodedOrder.clear();
            order.insert(order.end(), segment.begin(), segment.end());
            segment.clear();
            return true;
        };
        for (size_t i = 0; i < n; ++i) {
            if ((times ? bool(FEntries[i].Start) : Counted[i].H264.Reset) && !close())
                return false;
            if (!Counted[i].Shown)
                continue;
            if (key(uint32_t(i)) == kKXFfNoTime) {
                Refused = times ? "its frames carry no times" : "its frames' order counts are not known";
                return false;
            }
            segment.push_back(uint32_t(i));
            decodedOrder.push_back(uint32_t(i));
        }
        if (!close())
            return false;
        break;
    }
    }
    for (uint32_t e : order) {
        if (e >= n) {
            Refused = "its frames come out of the decoder in no order";
            return false;
        }
        // A packet a decoder shows twice (a damaged one) gives a frame each time.
        if (FEntries[e].Frame >= 0)
            FMore[e].push_back(int32_t(FEntryOf.size()));
        else
            FEntries[e].Frame = int32_t(FEntryOf.size());
        FEntryOf.push_back(e);
    }
    return true;
}

int64_t TKXFfIndex::FrameOf(size_t Entry, int Times) const
{
    if (Times == 0)
        return FEntries[Entry].Frame;
    const auto it = FMore.find(uint32_t(Entry));
    return it != FMore.end() && Times > 0 && size_t(Times) <= it->second.size() ? it->second[size_t(Times) - 1] : -1;
}

size_t TKXFfIndex::StartFor(int64_t N) const
{
    const size_t e = EntryOf(N);
    auto it = std::upper_bound(FStarts.begin(), FStarts.end(), uint32_t(e));
    while (it != FStarts.begin()) {
        const size_t j = *--it;
        if (j == 0)
            return 0;
        const size_t w = j + FEntries[j].Recovery;
        const int32_t whole = FEntries[w].Frame;
        if (whole < 0 ? e >= w : whole <= N)
            return j;
    }
    return 0;
}

std::vector<size_t> TKXFfIndex::WithMark(uint64_t Mark) const
{
    if (FMarks.size() != FEntries.size()) {
        FMarks.clear();
        FMarks.reserve(FEntries.size());
        for (size_t i = 0; i < FEntries.size(); ++i)
            FMarks.emplace_back(FEntries[i].Mark, uint32_t(i));
        std::sort(FMarks.begin(), FMarks.end());
    }
    std::vector<size_t> out;
    auto it = std::lower_bound(FMarks.begin(), FMarks.end(), std::make_pair(Mark, uint32_t(0)));
    for (; it != FMarks.end() && it->first == Mark; ++it)
        out.push_back(it->second);
    return out;
}

void TKXFfTracker::Seeked(size_t Wanted)
{
    FPlaces.clear();
    FPlace = 0;
    FWanted = Wanted;
    FMisses = 0;
    FHeld = false;
    FState = TState::Looking;
}

void TKXFfTracker::FromStart()
{
    Seeked(0);
    FPlaces = {0};
    FPlace = 0;
    FState = TState::Found;
    // Not yet a packet added: At() is the one before the first.
}

void TKXFfTracker::Choose()
{
    // The last place at or before the wanted entry's, else the first: a landing past it is
    // seen as such.
    auto it = std::upper_bound(FPlaces.begin(), FPlaces.end(), FWanted + 1);
    FPlace = it != FPlaces.begin() ? *(it - 1) : FPlaces.front();
}

TKXFfTracker::TState TKXFfTracker::Add(uint64_t Mark, int64_t Pos)
{
    if (FState == TState::Lost)
        return FState;
    if (FPlaces.empty()) {
        std::vector<size_t> with = FIndex.WithMark(Mark);
        if (with.empty()) {
            if (++FMisses >= kMaxMisses)
                FState = TState::Lost;
            return FState;
        }
        if (Pos >= 0) {
            std::vector<size_t> there;
            for (size_t e : with)
                if (FIndex.Entry(e).Pos == Pos)
                    there.push_back(e);
            if (!there.empty())
                with.swap(there);
        }
        for (size_t& e : with)
            ++e;  // the entry the next packet is
        FPlaces = std::move(with);
        Choose();
        FState = TState::Found;
        return FState;
    }
    // Each place goes on where the index has this packet next.
    size_t kept = 0;
    bool placeKept = false;
    for (size_t e : FPlaces) {
        if (e < FIndex.Entries() && FIndex.Entry(e).Mark == Mark) {
            if (e == FPlace)
                placeKept = true;
            FPlaces[kept++] = e + 1;
        }
    }
    FPlaces.resize(kept);
    if (FPlaces.empty() || (!placeKept && FHeld)) {
        FState = TState::Lost;
        return FState;
    }
    if (placeKept)
        ++FPlace;
    else
        Choose();
    return FState;
}

TKXFfTracker::TState TKXFfTracker::End()
{
    if (FState != TState::Found)
        return FState = TState::Lost;
    // Only places where the index ends too.
    const size_t end = FIndex.Entries();
    const bool placeKept = FPlace == end;
    FPlaces.erase(std::remove_if(FPlaces.begin(), FPlaces.end(), [&](size_t e) { return e != end; }), FPlaces.end());
    if (FPlaces.empty() || (!placeKept && FHeld))
        return FState = TState::Lost;
    FPlace = end;
    return FState;
}

}  // namespace Kxff
