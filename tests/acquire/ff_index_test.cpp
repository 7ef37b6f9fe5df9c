// The index of a media file's packets on its own: where decoding starts for a frame (an
// open group's B-frames shown before its I-frame need the group before; an H.264 recovery
// point serves from its recovery picture on, found by frame_num, once the next refresh has
// passed too), the order frames are shown in by their times or picture order counts from
// each start on, and where a run of packets a seek hands on stands (its first packet cut by
// the landing, packets alike, a position that tells alike packets apart, a run that ends with
// the file, packets in no place).
#include <gtest/gtest.h>

#include "mediadev/ff/ffcoded.h"
#include "mediadev/ff/ffindex.h"

using namespace Kxff;

namespace {

// H.264 units written bit by bit, Exp-Golomb codes and all, each as a packet with its start
// code (emulation prevention bytes put in).
class TH264Writer {
public:
    void Bits(uint32_t V, int N)
    {
        for (int i = N - 1; i >= 0; --i)
            FBits.push_back((V >> i) & 1);
    }
    void Ue(uint32_t V)
    {
        int n = 0;
        while ((V + 1) >> (n + 1))
            ++n;
        Bits(0, n);
        Bits(V + 1, n + 1);
    }
    void Se(int32_t V) { Ue(V > 0 ? uint32_t(2 * V - 1) : uint32_t(-2 * V)); }
    // The unit of header byte Header with the bits written since the last, and its stop bit.
    std::vector<uint8_t> Unit(uint8_t Header)
    {
        Bits(1, 1);
        while (FBits.size() % 8)
            FBits.push_back(0);
        std::vector<uint8_t> out = {0, 0, 0, 1, Header};
        int zeros = 0;
        for (size_t i = 0; i < FBits.size(); i += 8) {
            uint8_t b = 0;
            for (int k = 0; k < 8; ++k)
                b = uint8_t(b << 1 | FBits[i + size_t(k)]);
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            out.push_back(b);
        }
        FBits.clear();
        return out;
    }

private:
    std::vector<int> FBits;
};

// An index of packets in decoding order: Kinds ("I", "P", "B"), each shown as MPEG's order
// says (by its time), Marks their marks (their indexes where none are given).
TKXFfIndex IndexOf(const std::string& Kinds, std::vector<uint64_t> Marks = {}, std::vector<int64_t> Pos = {})
{
    std::vector<TKXFfCounted> coded;
    // Times as MPEG shows them: a reference frame after the B-frames that follow it.
    int64_t next = 0;
    std::vector<int64_t> pts(Kinds.size());
    size_t held = Kinds.size();
    for (size_t i = 0; i < Kinds.size(); ++i) {
        if (Kinds[i] == 'B') {
            pts[i] = next++;
            continue;
        }
        if (held < Kinds.size())
            pts[held] = next++;
        held = i;
    }
    if (held < Kinds.size())
        pts[held] = next++;
    for (size_t i = 0; i < Kinds.size(); ++i) {
        TKXFfCounted c;
        c.Pts = pts[i];
        c.Dts = int64_t(i);
        c.Mark = Marks.empty() ? i + 100 : Marks[i];
        c.Pos = Pos.empty() ? -1 : Pos[i];
        c.Start = Kinds[i] == 'I';
        coded.push_back(c);
    }
    TKXFfIndex index;
    std::string why;
    EXPECT_TRUE(index.Build(coded, TKXFfIndex::TOrder::Times, {}, why)) << why;
    return index;
}

}  // namespace

TEST(FfIndex, DecodingStartsWhereEveryFrameShownFromThereOnCanBeDecoded)
{
    // Decoding order I0 P3 B1 B2 P6 B4 B5 I9 B7 B8 P12 B10 B11: the group of I9 is open, its
    // B7 and B8 show before it and need P6.
    const TKXFfIndex index = IndexOf("IPBBPBBIBBPBBPPPPP");
    ASSERT_EQ(index.Frames(), 18);
    const struct {
        int64_t Frame;
        size_t Start;
    } cases[] = {{0, 0}, {2, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 7}, {10, 7}, {12, 7}, {13, 7}, {15, 7}, {16, 7}, {17, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Frame);
        EXPECT_EQ(index.StartFor(c.Frame), c.Start);
    }
}

TEST(FfIndex, AnH264RecoveryPointServesFromItsRecoveryPictureOnceTheNextRefreshPassed)
{
    // H.264 pictures in decoding order, each shown as decoded: "I" an IDR picture, "P" a
    // reference picture, "b" one that is not (it does not step frame_num), "Rn" a recovery
    // point of count n (frame_num steps), "?" a picture whose frame_num is not known.
    const struct {
        const char* Name;
        std::vector<std::string> Pictures;
        std::vector<size_t> Starts;  // each frame's
    } cases[] = {
        // R3 at 2 names frame_num 5: entry 7, not three packets on; its refresh is taken as
        // whole from the next one's recovery picture, entry 12 (R2's frame_num 8), on. The
        // last recovery point has no refresh after it: not a start.
        {"frame_num steps, the next refresh",
         {"I", "P", "R3", "b", "P", "b", "P", "P", "R2", "b", "P", "b", "P", "P", "P"},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2}},
        // A count of 0 (an intra picture): whole at once.
        {"intra", {"I", "P", "R0", "b", "P", "R2", "P", "P", "P"}, {0, 0, 2, 2, 2, 2, 2, 2, 2}},
        // An IDR picture before the next refresh's recovery picture: whole from there.
        {"an IDR picture first", {"I", "P", "R2", "P", "P", "R3", "P", "I", "P"}, {0, 0, 0, 0, 0, 0, 0, 7, 7}},
        // frame_num unknown on the way: the first one's recovery picture is not found; the
        // second serves from the third's on.
        {"frame_num unknown", {"I", "P", "R1", "?", "P", "R1", "P", "P", "R1", "P", "P"}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TKXFfCounted> coded;
        int32_t frameNum = 0;
        for (size_t i = 0; i < c.Pictures.size(); ++i) {
            const std::string& p = c.Pictures[i];
            TKXFfCounted k;
            k.Mark = i + 1;
            k.H264.FrameNumBits = 4;
            if (p == "I")
                frameNum = 0;
            k.H264.FrameNum = p == "?" ? -1 : frameNum;
            k.H264.Reference = p != "b";
            k.Start = p == "I" || p[0] == 'R';
            if (p[0] == 'R')
                k.H264.RecoverAt = (frameNum + (p[1] - '0')) % 16;
            if (k.H264.Reference)
                frameNum = (frameNum + 1) % 16;
            coded.push_back(k);
        }
        TKXFfIndex index;
        std::string why;
        ASSERT_TRUE(index.Build(coded, TKXFfIndex::TOrder::Decoding, {}, why)) << why;
        ASSERT_EQ(index.Frames(), int64_t(c.Starts.size()));
        for (size_t n = 0; n < c.Starts.size(); ++n)
            EXPECT_EQ(index.StartFor(int64_t(n)), c.Starts[n]) << n;
    }
}

TEST(FfIndex, H264FramesAreShownByThePictureOrderCountsOfTheirSliceHeaders)
{
    // Pictures in decoding order: "I" an IDR picture, "P" a reference picture, "B" one that
    // is not; the display order each kind of count gives them (types 0 and 1 with B-frames
    // shown between the reference pictures around them; type 2 as decoded, a sequence that
    // says no frame is held back).
    const struct {
        int Type;
        std::string Pictures;
        std::vector<size_t> Entries;
        int8_t Reorder;
    } cases[] = {
        {0, "IPBBPBBPBBIPBB", {0, 2, 3, 1, 5, 6, 4, 8, 9, 7, 10, 12, 13, 11}, 2},
        {1, "IPBBPBBPBBIPBB", {0, 2, 3, 1, 5, 6, 4, 8, 9, 7, 10, 12, 13, 11}, -1},
        // No two pictures that are not reference pictures follow each other.
        {2, "IPBPBPIPB", {0, 1, 2, 3, 4, 5, 6, 7, 8}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        TH264Writer w;
        std::vector<std::vector<uint8_t>> packets;
        // The sequence: main profile, 4 bits of frame_num, frame pictures 48 x 32.
        w.Bits(77, 8);
        w.Bits(0, 8);
        w.Bits(30, 8);
        w.Ue(0);
        w.Ue(0);
        w.Ue(uint32_t(c.Type));
        if (c.Type == 0) {
            w.Ue(0);  // 4 bits of order count: it wraps
        } else if (c.Type == 1) {
            // Each reference frame on by 6, a picture that is not one 4 back from it; its
            // slices add their own.
            w.Bits(0, 1);
            w.Se(-4);
            w.Se(0);
            w.Ue(1);
            w.Se(6);
        }
        w.Ue(2);
        w.Bits(0, 1);
        w.Ue(2);
        w.Ue(1);
        w.Bits(1, 1);
        w.Bits(1, 1);
        w.Bits(0, 1);
        w.Bits(c.Type == 0 ? 1 : 0, 1);  // VUI with its bitstream restriction, for type 0
        if (c.Type == 0) {
            w.Bits(0, 5);  // no aspect, overscan, signal type, chroma place, timing
            w.Bits(0, 3);  // no HRD, no picture structure
            w.Bits(1, 1);
            w.Bits(1, 1);
            w.Ue(2);
            w.Ue(1);
            w.Ue(16);
            w.Ue(16);
            w.Ue(2);  // max_num_reorder_frames
            w.Ue(4);
        }
        packets.push_back(w.Unit(0x67));
        w.Ue(0);
        w.Ue(0);
        w.Bits(0, 2);
        w.Ue(0);
        w.Ue(0);
        w.Ue(0);
        w.Bits(0, 3);
        w.Se(0);
        w.Se(0);
        w.Se(0);
        w.Bits(0, 3);
        packets.push_back(w.Unit(0x68));
        // The slices: frame_num steps after each reference picture; the order counts of
        // type 0 are the display times doubled, of type 1 the cycle's and each B-frame's own
        // (0 or 2 on).
        int frameNum = 0, poc = 0, group = 0, bs = 0;
        for (size_t i = 0; i < c.Pictures.size(); ++i) {
            const char k = c.Pictures[i];
            if (k == 'I')
                frameNum = group = 0;
            const bool b = k == 'B';
            bs = b ? bs + 1 : 0;
            // Twice the display position: a reference picture three on from the one before,
            // the B-frames after it shown between them.
            if (k == 'I')
                poc = 0;
            else if (!b)
                poc = group + 6;
            const int shown = b ? group - 6 + 2 * bs : poc;
            if (!b)
                group = poc;
            w.Ue(0);
            w.Ue(k == 'I' ? 7 : b ? 6 : 5);
            w.Ue(0);
            w.Bits(uint32_t(frameNum), 4);
            if (k == 'I')
                w.Ue(0);
            if (c.Type == 0)
                w.Bits(uint32_t(shown) & 15, 4);
            else if (c.Type == 1)
                w.Se(b ? 2 * (bs - 1) : 0);
            if (b)
                w.Bits(1, 1);
            if (k != 'I') {
                w.Bits(0, 1);  // no override of the reference counts
                w.Bits(0, b ? 2 : 1);  // no list changes
            }
            if (!b)
                w.Bits(0, k == 'I' ? 2 : 1);
            w.Bits(0x5A5A, 16);  // the slice's data
            std::vector<uint8_t> unit = w.Unit(k == 'I' ? 0x65 : b ? 0x01 : 0x41);
            if (i == 0)  // the parameter sets with the first picture
                for (auto it = packets.rbegin(); it != packets.rend(); ++it)
                    unit.insert(unit.begin(), it->begin(), it->end());
            packets.push_back(unit);
            if (!b)
                frameNum = (frameNum + 1) % 16;
        }
        packets.erase(packets.begin(), packets.begin() + 2);
        TKXFfCodedReader reader;
        reader.SetStream(TKXFfCodec::H264, nullptr, 0);
        std::vector<TKXFfCounted> counted;
        for (const auto& p : packets) {
            const TKXFfCoded f = reader.Read(p.data(), p.size(), false);
            ASSERT_NE(f.H264.Order, kKXFfNoTime) << counted.size();
            EXPECT_EQ(f.H264.Reorder, c.Reorder);
            TKXFfCounted k;
            k.Mark = counted.size() + 1;
            k.Start = f.Start;
            k.H264 = f.H264;
            counted.push_back(k);
        }
        TKXFfIndex index;
        std::string why;
        ASSERT_TRUE(index.Build(counted, TKXFfIndex::TOrder::Counts, {}, why)) << why;
        ASSERT_EQ(index.Frames(), int64_t(c.Entries.size()));
        for (size_t n = 0; n < c.Entries.size(); ++n)
            EXPECT_EQ(index.EntryOf(int64_t(n)), c.Entries[n]) << n;
    }
}

TEST(FfIndex, FramesAreShownByTheirTimesFromEachStartOn)
{
    // Two recordings joined: the second's times start again lower, after its start.
    std::vector<TKXFfCounted> coded;
    const int64_t pts[] = {100, 103, 101, 102, 10, 13, 11, 12};
    for (size_t i = 0; i < 8; ++i) {
        TKXFfCounted c;
        c.Pts = pts[i];
        c.Mark = i + 1;
        c.Start = i == 0 || i == 4;
        coded.push_back(c);
    }
    TKXFfIndex index;
    std::string why;
    ASSERT_TRUE(index.Build(coded, TKXFfIndex::TOrder::Times, {}, why)) << why;
    const size_t entries[] = {0, 2, 3, 1, 4, 6, 7, 5};
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(index.EntryOf(n), entries[n]) << n;
    // Times missing, two frames at one time, or a time that puts a frame further from its
    // place than a decoder holds frames back (a damaged time), leave the order to a decoder.
    for (const int64_t other : {kKXFfNoTime, int64_t(101)}) {
        coded[1].Pts = other;
        EXPECT_FALSE(index.Build(coded, TKXFfIndex::TOrder::Times, {}, why));
    }
    std::vector<TKXFfCounted> group(40);
    for (size_t i = 0; i < group.size(); ++i)
        group[i].Pts = int64_t(i);
    group[0].Start = true;
    ASSERT_TRUE(index.Build(group, TKXFfIndex::TOrder::Times, {}, why)) << why;
    group[0].Pts = 100000;
    EXPECT_FALSE(index.Build(group, TKXFfIndex::TOrder::Times, {}, why));
}

TEST(FfIndex, ARunIsFoundByItsMarks)
{
    // Frames 2 to 7 and 10 to 15 are alike (a still, twice): a run that starts in either is
    // told apart only by the frame after it, or by its position.
    const std::vector<uint64_t> marks = {1, 2, 9, 9, 9, 9, 9, 9, 3, 4, 9, 9, 9, 9, 9, 9, 5};
    std::vector<int64_t> pos;
    for (size_t i = 0; i < marks.size(); ++i)
        pos.push_back(int64_t(i) * 1000);
    const TKXFfIndex index = IndexOf(std::string(marks.size(), 'I'), marks, pos);
    using S = TKXFfTracker::TState;
    const struct {
        const char* Name;
        std::vector<uint64_t> Run;
        std::vector<int64_t> Pos;  // -1 where none is given
        size_t Wanted;
        bool Ends;  // the demultiplexer ends after the run
        S State;
        size_t At;
    } cases[] = {
        {"unique at once", {3}, {}, 8, false, S::Found, 8},
        {"first packet cut by the landing", {77, 4, 9}, {}, 10, false, S::Found, 10},
        // Alike: the place kept is the last at or before the packet wanted.
        {"alike, before the wanted", {9, 9}, {}, 12, false, S::Found, 13},
        {"alike, told apart by the packet after", {9, 9, 9, 3}, {}, 12, false, S::Found, 8},
        {"alike, told apart by position", {9}, {4000}, 12, false, S::Found, 4},
        {"alike to the file's end", {9, 9, 9, 9, 5}, {}, 12, true, S::Found, 16},
        {"alike, the file ending elsewhere", {9, 9, 9}, {}, 12, true, S::Lost, 0},
        {"in no place", {77, 78}, {}, 5, true, S::Lost, 0},
        {"in no place for long (the file changed)", std::vector<uint64_t>(16, 77), {}, 5, false, S::Lost, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKXFfTracker t(index);
        t.Seeked(c.Wanted);
        S state = S::Looking;
        for (size_t i = 0; i < c.Run.size(); ++i)
            state = t.Add(c.Run[i], i < c.Pos.size() ? c.Pos[i] : -1);
        if (c.Ends)
            state = t.End();
        ASSERT_EQ(state, c.State);
        if (state == S::Found && !c.Ends)
            EXPECT_EQ(t.At(), c.At);
    }
}

TEST(FfIndex, APlaceKeptOnceDecodingStartedIsLostWhenAPacketRulesItOut)
{
    // A still: the place kept is ruled out by the 3, another place is not.
    const std::vector<uint64_t> marks = {1, 9, 9, 9, 3, 9, 9, 9, 9, 4};
    const TKXFfIndex index = IndexOf(std::string(marks.size(), 'I'), marks);
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held);
        TKXFfTracker t(index);
        t.Seeked(6);
        ASSERT_EQ(t.Add(9, -1), TKXFfTracker::TState::Found);
        EXPECT_EQ(t.At(), 6u);
        if (held)
            t.Hold();
        // Truly entry 2: entry 3 next, then the 3 at entry 4.
        t.Add(9, -1);
        EXPECT_EQ(t.Add(3, -1), held ? TKXFfTracker::TState::Lost : TKXFfTracker::TState::Found);
        if (!held)
            EXPECT_EQ(t.At(), 4u);
    }
}

TEST(FfIndex, MpegFramesWithoutTimesAreShownAsItsDecoderShowsThem)
{
    // A program stream's packets, most without times, that starts with a group whose first
    // B-frames come after its I-frame: they need the group before it, which an open group
    // does not have at the file's start (not shown), a closed one does not need. The last
    // packet holds no picture (the sequence's end).
    const std::string kinds = "IBBPBBIPx";
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed);
        std::vector<TKXFfCounted> coded(kinds.size());
        for (size_t i = 0; i < kinds.size(); ++i) {
            coded[i].Mark = i + 1;
            coded[i].Start = kinds[i] == 'I';
            coded[i].Bidirectional = kinds[i] == 'B';
            coded[i].Shown = kinds[i] != 'x';
        }
        coded[0].Closed = closed ? 1 : 0;
        coded[6].Closed = 0;
        TKXFfIndex index;
        std::string why;
        ASSERT_TRUE(index.Build(coded, TKXFfIndex::TOrder::Mpeg, {}, why)) << why;
        const std::vector<size_t> entries =
            closed ? std::vector<size_t>{1, 2, 0, 4, 5, 3, 6, 7} : std::vector<size_t>{0, 4, 5, 3, 6, 7};
        ASSERT_EQ(index.Frames(), int64_t(entries.size()));
        for (size_t n = 0; n < entries.size(); ++n)
            EXPECT_EQ(index.EntryOf(int64_t(n)), entries[n]) << n;
    }
}
