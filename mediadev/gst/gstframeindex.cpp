// The index of a media file's coded frames: the times they are shown at, worked out once
// from the file read in order (from the kinds of MPEG frames where the container keeps no
// times of the frames shown), where decoding may start, and the landings of seeks found by
// the marks of the frames.
#include "mediadev/gst/gstframeindex.h"

#include <algorithm>

namespace Kxgst {

namespace {

constexpr uint32_t kMaxSize = (1u << 28) - 1;

bool Timed(uint64_t T) { return T != kKXNoTime; }

// MPEG-4 Part 2 from a container that keeps no times of the frames shown (AVI's: none but
// the key frames', or each frame's decoding time as the time it is shown): the frames
// shown in the order the decoder shows them, one Interval apart from the first one's
// decoding time on. The last of packed B-frames, which ffmpeg's decoder keeps to the end,
// is dropped. False, with nothing changed, where the frames' own times do tell the order
// (some shown at another time than decoded), or none of them is shown out of order, or
// the order cannot be told.
bool ShowMpeg4(const std::vector<TKXCounted>& Coded, bool Packed, int64_t Interval, std::vector<uint64_t>& Shown,
               std::vector<uint64_t>& Lasts, std::vector<bool>& Drop)
{
    bool reordered = false;
    std::vector<TKXVopKind> kinds;
    kinds.reserve(Coded.size());
    for (const TKXCounted& c : Coded) {
        if (!Timed(c.Dts) || c.Kind == TKXVopKind::Several || (Timed(c.Pts) && c.Pts != c.Dts))
            return false;
        reordered = reordered || c.Kind == TKXVopKind::Bidirectional || c.Kind == TKXVopKind::NotCoded;
        kinds.push_back(c.Kind);
    }
    if (!reordered)
        return false;
    const uint64_t step = Interval > 0 ? uint64_t(Interval) : Coded.front().Duration;
    const size_t kept = Packed ? KXMpeg4KeptAtEnd(kinds) : kinds.size();
    if (kept < kinds.size())
        kinds[kept] = TKXVopKind::NotCoded;
    const std::vector<size_t> order = KXMpeg4ShowOrder(kinds);
    constexpr uint64_t kMaxSpan = uint64_t(1000) * 3600 * 1000000000;  // a thousand hours
    if (!Timed(step) || step == 0 || order.empty() || step > kMaxSpan / order.size())
        return false;
    const uint64_t first = Coded.front().Dts;
    for (size_t k = 0; k < order.size(); ++k) {
        Shown[order[k]] = first + k * step;
        Lasts[order[k]] = step;
    }
    if (kept < Drop.size())
        Drop[kept] = true;
    return true;
}

// MPEG-1 or MPEG-2 video with B-frames, some of its frames without a time of their own (a
// program stream's): a B-frame is shown when it is decoded, a reference frame when the next
// one is (the frame before in decoding order is not the one before on the screen). False,
// with nothing changed, where there is nothing to do or the decoding times are not known.
bool ShowMpeg12(const std::vector<TKXCounted>& Coded, std::vector<uint64_t>& Shown)
{
    bool reordered = false, untimed = false;
    for (const TKXCounted& c : Coded) {
        reordered = reordered || c.Kind == TKXVopKind::Bidirectional;
        if (!Timed(c.Pts)) {
            untimed = true;
            if (!Timed(c.Dts))
                return false;
        }
    }
    if (!reordered || !untimed)
        return false;
    // The decoding time of the next reference frame, from the last one back.
    uint64_t next = kKXNoTime;
    for (size_t i = Coded.size(); i-- > 0;) {
        const TKXCounted& c = Coded[i];
        uint64_t pts = c.Pts;
        if (!Timed(pts)) {
            if (c.Kind != TKXVopKind::Reference)
                pts = c.Dts;
            else if (Timed(next))
                pts = next;
            else  // the last one, after the frames decoded after it
                pts = Coded.back().Dts + (Timed(Coded.back().Duration) ? Coded.back().Duration : 0);
        }
        if (c.Kind == TKXVopKind::Reference && Timed(c.Dts))
            next = c.Dts;
        Shown[i] = pts;
    }
    return true;
}

}  // namespace

bool TKXFrameIndex::Build(std::vector<TKXCounted>& Coded, TKXCodec Codec, bool Packed, int64_t Interval,
                          const TShownAt& ShownAt, int64_t MaxFrames, std::string& Refused)
{
    const size_t n = Coded.size();
    std::vector<uint64_t> shown(n, kKXNoTime), lasts(n);
    std::vector<bool> drop(n, false);
    for (size_t i = 0; i < n; ++i)
        lasts[i] = Coded[i].Duration;
    const bool ordered = n > 0 && ((Codec == TKXCodec::Mpeg4 && ShowMpeg4(Coded, Packed, Interval, shown, lasts, drop)) ||
                                   (Codec == TKXCodec::Mpeg12 && ShowMpeg12(Coded, shown)));
    if (!ordered) {
        // A frame without a time of its own follows the one before, as decoders place it
        // (MPEG streams time only some of their frames); else it is shown when decoded.
        uint64_t prev = kKXNoTime, prevDuration = kKXNoTime;
        for (size_t i = 0; i < n; ++i) {
            const TKXCounted& c = Coded[i];
            uint64_t pts = c.Pts;
            if (!Timed(pts) && Timed(prev) && Timed(prevDuration))
                pts = prev + prevDuration;
            if (!Timed(pts))
                pts = c.Dts;
            if (!Timed(pts)) {
                Refused = "its frames carry no times";
                return false;
            }
            shown[i] = prev = pts;
            prevDuration = c.Duration;
        }
    }
    // The frames within the stream, by the time they are shown.
    struct TShown {
        int64_t Time;
        uint32_t Entry;
    };
    std::vector<TShown> frames;
    int64_t last = INT64_MIN;
    FLastDuration = -1;
    for (size_t i = 0; i < n; ++i) {
        if (!Timed(shown[i]))
            continue;
        int64_t t = 0;
        const int where = ShownAt(shown[i], lasts[i], t);
        if (where < 0) {
            Refused = "it places a frame beyond a thousand hours";
            return false;
        }
        if (where == 0)
            continue;
        if (int64_t(frames.size()) >= MaxFrames) {
            Refused = "it has more than " + std::to_string(MaxFrames) + " frames";
            return false;
        }
        frames.push_back({t, uint32_t(i)});
        if (t >= last) {
            last = t;
            FLastDuration = Timed(lasts[i]) && lasts[i] <= uint64_t(INT64_MAX) ? int64_t(lasts[i]) : -1;
        }
    }
    std::stable_sort(frames.begin(), frames.end(), [](const TShown& A, const TShown& B) { return A.Time < B.Time; });
    FEntries.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const TKXCounted& c = Coded[i];
        TKXIndexEntry& e = FEntries[i];
        e.Dts = c.Dts;
        e.Mark = c.Mark;
        e.Frame = -1;
        e.Size = std::min(c.Size, kMaxSize);
        // The file's start is where it plays from.
        e.Start = c.Start || i == 0;
        e.Drop = drop[i];
    }
    FTimes.resize(frames.size());
    FEntryOf.resize(frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        FTimes[k] = frames[k].Time;
        FEntryOf[k] = frames[k].Entry;
        FEntries[frames[k].Entry].Frame = int32_t(k);
    }
    Coded.clear();
    Coded.shrink_to_fit();
    return true;
}

size_t TKXFrameIndex::StartFor(int64_t N) const
{
    for (size_t s = FEntryOf[size_t(N)]; s > 0; --s) {
        const TKXIndexEntry& e = FEntries[s];
        if (e.Start && !e.Drop && e.Frame >= 0 && FTimes[size_t(e.Frame)] <= FTimes[size_t(N)])
            return s;
    }
    return 0;
}

int64_t TKXFrameIndex::FrameAt(int64_t Time, int64_t After) const
{
    int64_t i = std::lower_bound(FTimes.begin(), FTimes.end(), Time) - FTimes.begin();
    if (i <= After)
        i = After + 1;
    if (i < 0 || i >= int64_t(FTimes.size()) || FTimes[size_t(i)] != Time)
        return -1;
    return i;
}

bool TKXLanding::Same(size_t Entry, size_t Run) const
{
    const TKXIndexEntry& e = FIndex.Entry(Entry);
    return e.Mark == FRun[Run].first && e.Size == std::min(FRun[Run].second, kMaxSize);
}

void TKXLanding::Look()
{
    for (; FFirst < FRun.size(); ++FFirst) {
        FCandidates.clear();
        for (size_t p = 0; p < FIndex.Entries(); ++p)
            if (Same(p, FFirst))
                FCandidates.push_back(p);
        for (size_t k = FFirst + 1; k < FRun.size() && !FCandidates.empty(); ++k)
            Narrow(k);
        if (!FCandidates.empty())
            return;
    }
}

void TKXLanding::Narrow(size_t Run)
{
    const size_t offset = Run - FFirst;
    size_t kept = 0;
    for (size_t p : FCandidates)
        if (p + offset < FIndex.Entries() && Same(p + offset, Run))
            FCandidates[kept++] = p;
    FCandidates.resize(kept);
}

TKXLanding::TState TKXLanding::State() const
{
    // A landing cuts a frame or two; frames in no place beyond those are no landing of this
    // file (it was changed since it was read).
    constexpr size_t kMaxUnplaced = 16;
    if (FCandidates.empty() && FFirst >= kMaxUnplaced)
        return TState::Lost;
    return FCandidates.size() == 1 ? TState::Found : TState::Looking;
}

TKXLanding::TState TKXLanding::Add(uint64_t Mark, uint32_t Size)
{
    FRun.emplace_back(Mark, Size);
    if (!FCandidates.empty())
        Narrow(FRun.size() - 1);
    // The run from FFirst on is in no place: from the frame after it.
    if (FCandidates.empty())
        Look();
    return State();
}

TKXLanding::TState TKXLanding::End()
{
    const size_t length = FRun.size() - FFirst;
    std::vector<size_t> left;
    for (size_t p : FCandidates)
        if (p + length == FIndex.Entries())
            left.push_back(p);
    FCandidates.swap(left);
    return FCandidates.size() == 1 ? TState::Found : TState::Lost;
}

}  // namespace Kxgst
