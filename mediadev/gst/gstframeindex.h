// The index of a media file's video: every coded frame in the order it is decoded, as the
// file gives it when it is read once in order, with the time it is shown at, whether a
// decoder may start there, and a mark of its bytes. It is where frames are: a seek is only
// a way to get near one, and where the seek landed is found here, by the marks of the frames
// it hands on (TKXLanding), never by the times the demultiplexer gives after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mediadev/gst/gstcoded.h"

namespace Kxgst {

// No time (GStreamer's GST_CLOCK_TIME_NONE).
constexpr uint64_t kKXNoTime = UINT64_MAX;

// A coded frame as the counting pass reads it, in decoding order: the times the file gives
// it (buffer times, kKXNoTime for none), what its bytes say, and the container's key flag.
struct TKXCounted {
    uint64_t Dts, Pts, Duration;
    uint64_t Mark;
    uint32_t Size;
    TKXVopKind Kind;
    bool Start;
};

// A coded frame in the index: 24 bytes.
struct TKXIndexEntry {
    uint64_t Dts;   // the decoding time the file gives it, read in order (kKXNoTime: none)
    uint64_t Mark;  // of its bytes (TKXCodedReader)
    int32_t Frame;  // the frame it is shown as; -1: none (a placeholder, or outside the stream)
    uint32_t Size : 28;  // the bytes its mark covers, up to 2^28 - 1
    uint32_t Start : 1;  // a decoder may start here
    uint32_t Drop : 1;   // never given to the decoder (a frame it would keep and never show)
};

class TKXFrameIndex {
public:
    // Where a frame shown at buffer time Pts for Duration lies in the stream: 1 with its
    // stream time in Time (ns, negative before the stream's start), 0 outside the stream's
    // segment (never shown), -1 when the time is beyond what any file lasts.
    using TShownAt = std::function<int(uint64_t Pts, uint64_t Duration, int64_t& Time)>;

    // Builds the index of Coded (emptied), frames of Codec, the B-frames packed where Packed
    // says so, Interval ns apart by the stream's rate (-1: unknown). False, with the reason,
    // when the frames' times cannot be believed; at most MaxFrames frames.
    bool Build(std::vector<TKXCounted>& Coded, TKXCodec Codec, bool Packed, int64_t Interval,
               const TShownAt& ShownAt, int64_t MaxFrames, std::string& Refused);

    size_t Entries() const { return FEntries.size(); }
    const TKXIndexEntry& Entry(size_t I) const { return FEntries[I]; }
    int64_t Frames() const { return int64_t(FTimes.size()); }
    // Frame N's stream time (ns), frames in the order they are shown.
    int64_t Time(int64_t N) const { return FTimes[size_t(N)]; }
    const std::vector<int64_t>& Times() const { return FTimes; }
    size_t EntryOf(int64_t N) const { return FEntryOf[size_t(N)]; }
    // How long the last frame lasts (ns; -1 unknown).
    int64_t LastDuration() const { return FLastDuration; }
    // The entry decoding must start at for frame N to come out whole: the last one before
    // it where a decoder may start and that is not shown after it (an open group's I-frame
    // shows after the B-frames decoded after it, which need the frames before it). The
    // first entry at worst.
    size_t StartFor(int64_t N) const;
    // The first frame after frame After (-1: any) shown at stream time Time; -1 for none.
    int64_t FrameAt(int64_t Time, int64_t After) const;

private:
    std::vector<TKXIndexEntry> FEntries;
    std::vector<int64_t> FTimes;    // stream time of every frame, in order of showing
    std::vector<uint32_t> FEntryOf; // its entry
    int64_t FLastDuration = -1;
};

// Where a run of coded frames a seek handed on lies in the index: each frame's mark and
// size given in turn. The first frame that is in the index is found by its mark; frames
// alike (a still, black frames) are told apart by the marks of those that follow them; a
// frame before it that is in no place of the index (cut by the landing) is left out.
class TKXLanding {
public:
    explicit TKXLanding(const TKXFrameIndex& Index) : FIndex(Index) {}
    enum class TState { Looking, Found, Lost };
    // The next frame handed on.
    TState Add(uint64_t Mark, uint32_t Size);
    // The demultiplexer ended: the run ends with the index.
    TState End();
    // Once Found: the entry of the First frame of the run found (frames before it: none).
    size_t Entry() const { return FCandidates.front(); }
    size_t First() const { return FFirst; }
    size_t Held() const { return FRun.size(); }

private:
    bool Same(size_t Entry, size_t Run) const;
    // The candidates for the run from FFirst on (from the first frame after it that has any).
    void Look();
    // The candidates that go on with the run's frame Run.
    void Narrow(size_t Run);
    TState State() const;

    const TKXFrameIndex& FIndex;
    std::vector<std::pair<uint64_t, uint32_t>> FRun;
    size_t FFirst = 0;
    std::vector<size_t> FCandidates;
};

}  // namespace Kxgst
