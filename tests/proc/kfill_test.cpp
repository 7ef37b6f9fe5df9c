// Noise removal on 1-bit images: isolated pixels (against NumPy) and kFill.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../test_support.h"
#include "analysis_support.h"
#include "core/bitmap.h"
#include "kestrixproc_support.h"
#include "proc/kestrixproc.h"
#include "proc/kfill.h"

using namespace Kestrixproc;
using namespace kxanalysistest;

namespace {

// A kx1g image from rows of '#' (black, bit 0) and '.' (white, bit 1).
std::unique_ptr<TKXBitmap> Bw(const std::vector<std::string>& Rows)
{
    auto b = std::make_unique<TKXBitmap>(int(Rows[0].size()), int(Rows.size()), kx1g);
    for (int y = 0; y < b->GetHeight(); ++y)
        for (int x = 0; x < b->GetWidth(); ++x)
            b->SetPixels_kx1g(x, y, Rows[size_t(y)][size_t(x)] == '.');
    return b;
}

std::vector<std::string> Pic(TKXBitmap* b)
{
    std::vector<std::string> rows;
    for (int y = 0; y < b->GetHeight(); ++y) {
        std::string r;
        for (int x = 0; x < b->GetWidth(); ++x)
            r += b->GetPixels_kx1g(x, y) ? '.' : '#';
        rows.push_back(r);
    }
    return rows;
}

TEST(RemoveIsolatedPixels, LonePixelsFlipAndZeroCountDoesNothing)
{
    const std::vector<std::string> start = {"#######", "#.###.#", "#####.#", "#######", "#.#####"};
    auto b = Bw(start);
    ProcOn(b.get())->RemoveIsolatedPixels(1, 0);
    EXPECT_EQ(Pic(b.get()), start);
    ProcOn(b.get())->RemoveIsolatedPixels(1, 1);
    EXPECT_EQ(Pic(b.get()), (std::vector<std::string>{"#######", "#####.#", "#####.#", "#######", "#######"}));
    auto w = Bw({".....", "..#..", ".....", "#...."});
    ProcOn(w.get())->RemoveIsolatedPixels(0, 1);
    EXPECT_EQ(Pic(w.get()), (std::vector<std::string>{".....", ".....", ".....", "....."}));
}

TEST(RemoveIsolatedPixelsInterop, EqualsNumPyOnSparseImages)
{
    for (int seed = 1; seed <= 4; ++seed) {
        const int w = 37, h = 23;
        auto b = std::make_unique<TKXBitmap>(w, h, kx1g);
        std::string bits;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool set = kxproctest::Noise(uint32_t(y * w + x + seed * 1000)) < 40 + 40 * (seed & 1);
                b->SetPixels_kx1g(x, y, set);
                bits += char(set);
            }
        const int value = seed & 1, n = seed, x1 = seed, y1 = 2, x2 = w - seed, y2 = h;
        _KXRemoveIsolatedPixels1Bit(b.get(), x1, y1, x2, y2, value, n);
        std::string ours;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ours += b->GetPixels_kx1g(x, y) ? '1' : '0';
        kxtest::TempDir dir;
        kxtest::WriteFileBytes(dir.file("img.raw"), bits);
        EXPECT_EQ(RunCheck("isolated " + dir.path() + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                           std::to_string(value) + " " + std::to_string(n) + " " + std::to_string(x1) + " " +
                           std::to_string(y1) + " " + std::to_string(x2) + " " + std::to_string(y2)),
                  ours)
            << seed;
    }
}

TEST(RemoveNoise, OffFillThenOnFillAndTheBorderStays)
{
    const std::vector<std::string> start = {
        "##########", "#.########", "##########", "#####.....", "#####.....",
        "#####..#..", "#####.....", "##########", "#########.", "##########"};
    auto one = Bw(start);
    ProcOn(one.get())->RemoveNoise(1, false);
    // One OFF-fill: the lone white speck goes, the black hole in white stays.
    std::vector<std::string> want = start;
    want[1][1] = '#';
    EXPECT_EQ(Pic(one.get()), want);
    auto two = Bw(start);
    ProcOn(two.get())->RemoveNoise(2, false);
    want[5][7] = '.';
    EXPECT_EQ(Pic(two.get()), want);  // the white speck on the border (row 8) is kept
    // Invert swaps the roles: one sub-iteration now fills the black hole only.
    auto inv = Bw(start);
    ProcOn(inv.get())->RemoveNoise(1, true);
    std::vector<std::string> invWant = start;
    invWant[5][7] = '.';
    EXPECT_EQ(Pic(inv.get()), invWant);
    auto none = Bw(start);
    ProcOn(none.get())->RemoveNoise(0, false);
    EXPECT_EQ(Pic(none.get()), start);
}

TEST(RemoveNoise, IterationsAboveTheMarkerLimitActAs252)
{
    auto a = kxproctest::Make(64, 48, kx1g, 4);
    auto b = kxproctest::Copy(a.get());
    _kf_kfill(a.get(), true, false, 1000, 3, false);
    _kf_kfill(b.get(), true, false, 252, 3, false);
    EXPECT_EQ(RawRows(a.get()), RawRows(b.get()));
    auto c = kxproctest::Copy(b.get());
    _kf_kfill(c.get(), true, false, 5, 2, false);  // K outside 3..7 is refused
    _kf_kfill(c.get(), true, false, 5, 8, false);
    EXPECT_EQ(RawRows(c.get()), RawRows(b.get()));
}

}  // namespace
