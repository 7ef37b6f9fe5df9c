// Field warp on hostile input: many pairs, lines of length 0, coordinates at the ends of
// the int32 range (on every kernel), wrong formats, odd counts and a failing allocation.
// Run under the address and undefined-behaviour sanitizers.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "bench/warp_reference.h"
#include "core/bitmap.h"
#include "platform/exceptions.h"
#include "proc/field_warp.h"

namespace {

using Kestrixproc::KXFields_warp;
using TFrames = std::vector<std::unique_ptr<TKXBitmap>>;

constexpr int32_t kMax = INT32_MAX;
constexpr int32_t kMin = -INT32_MAX;

std::unique_ptr<TKXBitmap> Noise(int W, int H, uint32_t Seed, TKXPixelFormat Format = kx24RGB)
{
    auto b = std::make_unique<TKXBitmap>(W, H, Format);
    std::mt19937 rng(Seed);
    const int bytes = static_cast<int>((int64_t(W) * KXPixelFormatBitCount[Format] + 7) / 8);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < bytes; ++i)
            row[i] = static_cast<uint8_t>(rng());
    }
    return b;
}

std::string Pixels(TKXBitmap* b)
{
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), size_t(b->GetWidth()) * 3);
    return s;
}

// Coordinates drawn from the extremes and from small values.
std::vector<TKXLine> WildLines(int Count, uint32_t Seed)
{
    std::mt19937 rng(Seed);
    const int32_t picks[] = {kMax, kMin, INT32_MIN, 0, 1, -1, 5, 20, kMax - 1, kMin + 1, 1 << 30};
    auto pick = [&] { return picks[rng() % (sizeof picks / sizeof picks[0])]; };
    std::vector<TKXLine> v(static_cast<size_t>(Count));
    for (TKXLine& l : v)
        l = TKXLine{pick(), pick(), pick(), pick()};
    return v;
}

}  // namespace

TEST(HostileFieldWarp, ExtremeAndDegenerateLines)
{
    auto src = Noise(37, 23, 1);
    const std::string before = Pixels(src.get());
    std::vector<TKXLine> wildFrom = WildLines(150, 2), wildTo = WildLines(150, 3);
    wildFrom[0] = {kMax, kMax, kMax, kMax};  // length 0 at the corner of the range
    wildTo[0] = {kMin, kMin, kMax, kMax};
    wildFrom[1] = {kMin, kMin, kMax, kMax};  // the longest line there is
    wildTo[1] = {kMax, kMax, kMin, kMin};    // turns round: length 0 at t = 1/2
    wildFrom[2] = {INT32_MIN, 0, kMax, 0};
    wildTo[2] = {3, 3, 3, 3};
    const struct {
        const char* name;
        std::vector<TKXLine> from, to;
    } cases[] = {
        {"150 wild pairs", wildFrom, wildTo},
        {"only lines of length 0", {{1, 1, 1, 1}, {kMax, kMin, kMax, kMin}}, {{1, 1, 1, 1}, {0, 0, 0, 0}}},
        {"far away", {{kMax, kMax, kMax - 1, kMax}}, {{kMin, kMin, kMin + 1, kMin}}},
        {"tiny and huge", {{0, 0, 1, 0}, {kMin, 0, kMax, 0}}, {{0, 0, 0, 1}, {0, kMin, 0, kMax}}},
    };
    // Every kernel the processor runs, each forced in turn (level 0 is the scalar one).
    const int widest = Kestrixproc::fieldwarp::VectorLevel();
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.from.size());
        TFrames want;
        kxwarpref::KXFields_warp_reference(src.get(), c.from.data(), c.to.data(), n, 5, want);
        for (int level = 0; level <= widest; ++level) {
            Kestrixproc::fieldwarp::SetVectorLevel(level);
            for (int threads : {1, 3}) {
                TFrames frames;
                KXFields_warp(src.get(), c.from.data(), c.to.data(), n, 5, frames, threads);
                ASSERT_EQ(frames.size(), 4u) << c.name;
                for (size_t k = 0; k < frames.size(); ++k)
                    EXPECT_TRUE(Pixels(frames[k].get()) == Pixels(want[k].get()))
                        << c.name << ", level " << level << ", frame " << k + 1;
            }
        }
    }
    Kestrixproc::fieldwarp::SetVectorLevel(widest);
    EXPECT_TRUE(Pixels(src.get()) == before);
}

TEST(HostileFieldWarp, CountsAndPointers)
{
    auto src = Noise(9, 7, 4);
    const std::string copy = Pixels(src.get());
    const TKXLine one[] = {{1, 1, 8, 6}};
    const struct {
        const char* name;
        const TKXLine* from;
        const TKXLine* to;
        int lineCount;
        int frameCount;
        size_t frames;
    } cases[] = {
        {"no line", nullptr, nullptr, 0, 3, 2},
        {"negative line count", nullptr, nullptr, -5, 3, 2},
        {"INT_MIN lines", one, one, INT_MIN, 3, 2},
        {"missing arrays", nullptr, nullptr, 1, 3, 2},
        {"one missing array", one, nullptr, 1, 3, 2},
        {"frame count 0", one, one, 1, 0, 0},
        {"frame count INT_MIN", one, one, 1, INT_MIN, 0},
    };
    for (const auto& c : cases) {
        TFrames frames;
        KXFields_warp(src.get(), c.from, c.to, c.lineCount, c.frameCount, frames, 2);
        ASSERT_EQ(frames.size(), c.frames) << c.name;
        for (const auto& f : frames)
            EXPECT_TRUE(Pixels(f.get()) == copy) << c.name;
    }
}

TEST(HostileFieldWarp, OtherFormatsAreLeftAlone)
{
    const TKXLine from[] = {{0, 0, 30, 30}, {5, 5, 5, 5}};
    const TKXLine to[] = {{kMin, 0, kMax, 30}, {6, 6, 6, 6}};
    for (TKXPixelFormat f : {kx8g, kx1g, kx8p, kx16g, kx32f, kxCMYK, kx48RGB, kxCIELab}) {
        auto src = Noise(31, 5, 5, f);
        TFrames frames;
        KXFields_warp(src.get(), from, to, 2, 4, frames, 0);
        EXPECT_TRUE(frames.empty()) << int(f);
    }
}

TEST(HostileFieldWarp, ManyThreadsFewRows)
{
    auto src = Noise(3, 2, 6);
    const TKXLine from[] = {{0, 0, 2, 1}};
    const TKXLine to[] = {{1, 0, 2, 2}};
    for (int threads : {-7, 0, 1, 64, INT_MAX}) {
        TFrames frames, want;
        KXFields_warp(src.get(), from, to, 1, 6, frames, threads);
        kxwarpref::KXFields_warp_reference(src.get(), from, to, 1, 6, want);
        ASSERT_EQ(frames.size(), 5u);
        for (size_t k = 0; k < 5; ++k)
            EXPECT_TRUE(Pixels(frames[k].get()) == Pixels(want[k].get())) << threads;
    }
}

// The first frame's allocation fails: the exception reaches the caller, nothing leaks and
// the list is as it was.
TEST(HostileFieldWarp, FailedAllocationLeaksNothing)
{
    auto src = Noise(50, 50, 7);
    const TKXLine lines[] = {{1, 1, 40, 40}};
    TFrames frames;
    frames.push_back(std::make_unique<TKXBitmap>(1, 1, kx24RGB));
    const int64_t old = kxgMaxImageBytes;
    kxgMaxImageBytes = 100;
    EXPECT_THROW(KXFields_warp(src.get(), lines, lines, 1, 1000, frames, 4), EOutOfMemory);
    kxgMaxImageBytes = old;
    EXPECT_EQ(frames.size(), 1u);
}

// Lines shifted to the ends of the int32 range map every pixel far outside: the
// position is clamped as a double, so the frames repeat the edge column.
TEST(HostileFieldWarp, HugeShiftsClampToTheEdge)
{
    auto src = Noise(13, 11, 8);
    const TKXLine from[] = {{0, 0, 10, 0}};
    const struct {
        const char* name;
        TKXLine to;
        int column;
    } cases[] = {
        {"to the right", {kMax - 10, 0, kMax, 0}, 0},
        {"to the left", {kMin, 0, kMin + 10, 0}, 12},
    };
    for (const auto& c : cases) {
        TFrames frames;
        KXFields_warp(src.get(), from, &c.to, 1, 4, frames, 2);
        ASSERT_EQ(frames.size(), 3u) << c.name;
        for (const auto& f : frames)
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 13; ++x)
                    ASSERT_EQ(f->GetPixels_kx24RGB(x, y), src->GetPixels_kx24RGB(c.column, y)) << c.name;
    }
}
