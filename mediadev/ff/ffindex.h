// The index of a media file's video: every coded frame (packet) in the order it is decoded,
// as the file gives it read once in order, with where it lies, the frame it is shown as,
// whether a decoder may start there, and a mark of its bytes. It is where frames are: a seek
// is only a way to get near one, and where the seek landed is found here, by the marks of
// the packets it hands on (TKXFfTracker), never by the times the demultiplexer gives after
// it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mediadev/ff/ffcoded.h"

namespace Kxff {

// A packet as the counting pass reads it, in decoding order.
struct TKXFfCounted {
    int64_t Pts = kKXFfNoTime;  // the times the file gives it (stream time base)
    int64_t Dts = kKXFfNoTime;
    int64_t Duration = 0;       // how long it is shown (0 unknown)
    int64_t Pos = -1;           // its byte position, as the demultiplexer says (-1 unknown)
    uint64_t Mark = 0;
    TKXFfH264Picture H264;      // (a recovery point's RecoverAt -1: the start is whole at once)
    bool Start = false;         // a decoder may start here (by its own headers)
    bool Odd = false;           // where it is shown cannot be told from the headers
    bool Bidirectional = false; // an MPEG B-frame
    int8_t Closed = -1;         // MPEG-1/2: the group it starts is closed (1), open (0); -1 none
    bool Shown = true;          // a frame of its own comes out of the decoder
};

// A packet in the index: 32 bytes.
struct TKXFfEntry {
    int64_t Pos;        // -1 unknown
    int64_t Aim;        // the stream time a seek is aimed at to get before it; kKXFfNoTime: none
    uint64_t Mark;
    int32_t Frame;      // the frame it is shown as; -1: none
    uint32_t Recovery : 31;  // for a start, the packets on to the one whose frame is whole first
    uint32_t Start : 1;
};

class TKXFfIndex {
public:
    // How the order frames are shown in is known.
    enum class TOrder {
        Decoding,  // as they are decoded: the codec never holds a frame back
        Times,     // by their times, from each start on (the frames decoded after a start are
                   // shown after those decoded before it)
        Given,     // as Shown lists them: a decoder's output read at the open
        Mpeg,      // as an MPEG decoder shows them: an I- or P-frame once the next one is
                   // decoded, a B-frame at once once two came before it (or one, in a closed
                   // group); a B-frame before them is not shown
        Counts,    // by their picture order counts, from each reset of the counts on
    };

    // Builds the index of Counted; Shown (for Given): the entries in the order their frames
    // came out (an entry twice for a packet that came out twice). False, with the reason,
    // when the order cannot be told (times missing or twice).
    bool Build(const std::vector<TKXFfCounted>& Counted, TOrder Order, const std::vector<uint32_t>& Shown,
               std::string& Refused);

    size_t Entries() const { return FEntries.size(); }
    const TKXFfEntry& Entry(size_t I) const { return FEntries[I]; }
    int64_t Frames() const { return int64_t(FEntryOf.size()); }
    // The frame a packet is shown as when it comes out for the Times-th time (0 the first): a
    // damaged packet may come out more than once; -1 for none.
    int64_t FrameOf(size_t Entry, int Times) const;
    // Whether a packet comes out more than once.
    bool Repeats() const { return !FMore.empty(); }
    size_t EntryOf(int64_t N) const { return FEntryOf[size_t(N)]; }
    // The entry decoding must start at for frame N to come out whole: the last start before
    // it whose first whole frame is not shown after it (an open group's I-frame shows after
    // the B-frames decoded after it, which need the frames before it; an H.264 recovery
    // point's pictures are whole from its recovery picture on, as they are shown). The first
    // entry at worst.
    size_t StartFor(int64_t N) const;
    // The entries whose mark is Mark, in order.
    std::vector<size_t> WithMark(uint64_t Mark) const;

private:
    std::vector<TKXFfEntry> FEntries;
    std::vector<uint32_t> FEntryOf;  // each frame's entry
    std::vector<uint32_t> FStarts;   // the entries that are starts
    // (mark, entry), sorted: made at the first look, as only a seek needs it.
    mutable std::vector<std::pair<uint64_t, uint32_t>> FMarks;
    std::map<uint32_t, std::vector<int32_t>> FMore;     // the frames a packet gives after its first
};

// Where the demultiplexer stands in the index, from the packets it hands on after a seek:
// the first packet that is in the index is found by its mark (and its position where that
// tells it from others alike); packets alike (a still, black frames) leave several places
// it may stand at, each following packet ruling out those where the index has another. Any
// place left is as good as another for decoding: packets alike from a start on decode to
// the same pictures. A packet before the first found that is in no place (cut by the
// landing) is passed over.
class TKXFfTracker {
public:
    explicit TKXFfTracker(const TKXFfIndex& Index) : FIndex(Index) {}
    enum class TState { Looking, Found, Lost };
    // After a seek, looking for entry Wanted: places at or before it are preferred.
    void Seeked(size_t Wanted);
    // Reading from the file's start: the next packet is entry 0.
    void FromStart();
    // The next packet handed on.
    TState Add(uint64_t Mark, int64_t Pos);
    // The demultiplexer ended.
    TState End();
    // Once found: the entry of the packet added last, as the place kept says.
    size_t At() const { return FPlace - 1; }
    // Whether the place kept may change (nothing decoded yet): else a packet that rules it
    // out loses the place.
    void Hold() { FHeld = true; }
    TState State() const { return FState; }

private:
    void Choose();

    const TKXFfIndex& FIndex;
    std::vector<size_t> FPlaces;  // the entries the next packet may be
    size_t FPlace = 0;            // the one kept
    size_t FWanted = 0;
    int FMisses = 0;
    bool FHeld = false;
    TState FState = TState::Looking;
};

}  // namespace Kxff
