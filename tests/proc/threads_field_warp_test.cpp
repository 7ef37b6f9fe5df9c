// Field warp on its row threads, run again under the thread sanitizer: frames of two warps
// made in turn, each with its team of threads alive across frames, and the frames of
// several line sets at several thread counts, with every kernel, against the plain
// transcription.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/warp_reference.h"
#include "core/bitmap.h"
#include "field_warp_support.h"
#include "proc/field_warp.h"

using namespace kxwarptest;

TEST(FieldWarpThreads, TwoWarpsFrameByFrame)
{
    constexpr int W = 45, H = 37, F = 6;
    auto a = Noise(W, H, 1), b = Noise(W, H, 2);
    const std::vector<TKXLine> from = {{3, 4, 40, 9}, {10, 30, 20, 5}, {30, 30, 30, 30}};
    const std::vector<TKXLine> to = {{6, 2, 38, 14}, {12, 28, 25, 8}, {28, 25, 35, 33}};
    std::vector<std::unique_ptr<TKXBitmap>> wantA, wantB;
    kxwarpref::KXFields_warp_reference(a.get(), from.data(), to.data(), 3, F, wantA);
    kxwarpref::KXFields_warp_reference(b.get(), to.data(), from.data(), 3, F, wantB);
    // The reference the next test takes, with each KXPower once per line and frame, gives
    // these frames, and those of awkward pairs (lines of equal and of no length).
    TFrames sameA;
    ExactReference(a.get(), from.data(), to.data(), 3, F, sameA);
    ExpectSameFrames(sameA, wantA, "reference with the powers once per line");
    {
        auto src = Noise(161, 97, 6);
        const TPairs p = AwkwardPairs(161, 97);
        TFrames plain, once;
        kxwarpref::KXFields_warp_reference(src.get(), p.From.data(), p.To.data(), 20, 3, plain);
        ExactReference(src.get(), p.From.data(), p.To.data(), 20, 3, once);
        ExpectSameFrames(once, plain, "awkward pairs, reference with the powers once per line");
    }
    const int widest = Kestrixproc::fieldwarp::VectorLevel();
    for (int level = 0; level <= widest; ++level) {
        Kestrixproc::fieldwarp::SetVectorLevel(level);
        for (int threads : {2, 5, 0}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(threads) + " threads");
            Kestrixproc::fieldwarp::TKXFrameWarp wa(a.get(), from.data(), to.data(), 3, F, threads);
            Kestrixproc::fieldwarp::TKXFrameWarp wb(b.get(), to.data(), from.data(), 3, F, threads);
            TKXBitmap fa, fb;  // one image each, frame after frame
            for (int k = 1; k < F; ++k) {
                wa.Frame(k, &fa);
                wb.Frame(F - k, &fb);
                EXPECT_TRUE(Pixels(&fa) == Pixels(wantA[size_t(k - 1)].get())) << "frame " << k;
                EXPECT_TRUE(Pixels(&fb) == Pixels(wantB[size_t(F - k - 1)].get())) << "frame " << F - k;
            }
        }
    }
    Kestrixproc::fieldwarp::SetVectorLevel(widest);
}

// The frames are the plain transcription's, byte for byte, whatever the thread count and
// the kernel; Source stays as it was.
TEST(FieldWarpThreads, MatchesThePlainTranscriptionAtAnyThreadCount)
{
    constexpr int W = 161, H = 97, F = 16;
    auto src = Noise(W, H, 6);
    const std::string before = Pixels(src.get());
    const struct {
        const char* name;
        TPairs pairs;
    } cases[] = {
        {"20 awkward pairs", AwkwardPairs(W, H)},
        {"150 pairs", RandomPairs(150, W, H, 11)},
        {"1 pair", RandomPairs(1, W, H, 12)},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.pairs.From.size());
        TFrames want;
        ExactReference(src.get(), c.pairs.From.data(), c.pairs.To.data(), n, F, want);
        ASSERT_EQ(want.size(), size_t(F - 1));
        for (int level : VectorLevels()) {
            VectorLevelScope scope(level);
            for (int threads : {1, 2, 3, 8}) {
                TFrames got;
                Kestrixproc::KXFields_warp(src.get(), c.pairs.From.data(), c.pairs.To.data(), n, F, got, threads);
                ExpectSameFrames(got, want,
                                 std::string(c.name) + ", " + kKernelNames[level] + ", " +
                                     std::to_string(threads) + " threads");
            }
        }
        EXPECT_TRUE(Pixels(src.get()) == before) << c.name;
    }
}

