// The index of a media file's coded frames on its own: where decoding starts for a frame
// (an open group's B-frames shown before its I-frame need the group before), and where a run
// of frames a seek hands on lies (its first frame cut by the landing, frames alike, a run
// that ends with the file, frames in no place).
#include <gtest/gtest.h>

#include "mediadev/gst/gstframeindex.h"

using namespace Kxgst;

namespace {

constexpr uint64_t kFrame = 40000000;  // ns

// An index of frames in decoding order: Kinds ("I", "P", "B"), each shown as the MPEG order
// says (the program stream's way: no times of their own but the decoding times), Marks
// their marks (their indexes where none are given).
TKXFrameIndex IndexOf(const std::string& Kinds, std::vector<uint64_t> Marks = {})
{
    std::vector<TKXCounted> coded;
    for (size_t i = 0; i < Kinds.size(); ++i) {
        const char k = Kinds[i];
        coded.push_back({i * kFrame, kKXNoTime, kFrame, Marks.empty() ? i + 100 : Marks[i], 10,
                         k == 'B' ? TKXVopKind::Bidirectional : TKXVopKind::Reference, k == 'I'});
    }
    TKXFrameIndex index;
    std::string why;
    const auto shown = [](uint64_t Pts, uint64_t, int64_t& Time) {
        Time = int64_t(Pts);
        return 1;
    };
    EXPECT_TRUE(index.Build(coded, TKXCodec::Mpeg12, false, int64_t(kFrame), shown, 1000, why)) << why;
    return index;
}

}  // namespace

TEST(GstFrameIndex, DecodingStartsWhereEveryFrameShownFromThereOnCanBeDecoded)
{
    // Decoding order I0 P3 B1 B2 P6 B4 B5 I9 B7 B8 P12 B10 B11: the group of I9 is open, its
    // B7 and B8 show before it and need P6.
    const TKXFrameIndex index = IndexOf("IPBBPBBIBBPBB");
    ASSERT_EQ(index.Frames(), 13);
    const struct {
        int64_t Frame;
        size_t Start;
    } cases[] = {{0, 0}, {2, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 7}, {10, 7}, {12, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Frame);
        EXPECT_EQ(index.StartFor(c.Frame), c.Start);
    }
}

TEST(GstFrameIndex, ARunIsFoundByItsMarks)
{
    // Frames 2 to 7 and 10 to 15 are alike (a still, twice): a run that starts in either is
    // told apart only by the frame after it.
    const std::vector<uint64_t> marks = {1, 2, 9, 9, 9, 9, 9, 9, 3, 4, 9, 9, 9, 9, 9, 9, 5};
    const TKXFrameIndex index = IndexOf(std::string(marks.size(), 'I'), marks);
    const struct {
        const char* Name;
        std::vector<uint64_t> Run;
        bool Ends;  // the demultiplexer ends after the run
        TKXLanding::TState State;
        size_t Entry, First;
    } cases[] = {
        {"unique at once", {3}, false, TKXLanding::TState::Found, 8, 0},
        {"first frame cut by the landing", {77, 4, 9}, false, TKXLanding::TState::Found, 9, 1},
        {"alike until the frame after", {9, 9, 9, 3}, false, TKXLanding::TState::Found, 5, 0},
        {"alike still", {9, 9, 9}, false, TKXLanding::TState::Looking, 0, 0},
        {"alike to the file's end", {9, 9, 9, 9, 5}, true, TKXLanding::TState::Found, 12, 0},
        {"alike, the file ending elsewhere", {9, 9, 9}, true, TKXLanding::TState::Lost, 0, 0},
        {"in no place", {77, 78}, true, TKXLanding::TState::Lost, 0, 0},
        {"in no place for long (the file changed)", std::vector<uint64_t>(16, 77), false, TKXLanding::TState::Lost, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKXLanding landing(index);
        TKXLanding::TState state = TKXLanding::TState::Looking;
        for (uint64_t m : c.Run)
            state = landing.Add(m, 10);
        if (c.Ends && state == TKXLanding::TState::Looking)
            state = landing.End();
        ASSERT_EQ(state, c.State);
        if (state == TKXLanding::TState::Found) {
            EXPECT_EQ(landing.Entry(), c.Entry);
            EXPECT_EQ(landing.First(), c.First);
        }
    }
}
