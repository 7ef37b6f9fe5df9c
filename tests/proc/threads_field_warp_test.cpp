// Field warp on its row threads, run again under the thread sanitizer: frames of two warps
// made in turn, each with its team of threads alive across frames, at several thread
// counts and with every kernel, against the plain transcription.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/warp_reference.h"
#include "core/bitmap.h"
#include "proc/field_warp.h"

namespace {

std::unique_ptr<TKXBitmap> Noise(int W, int H, uint32_t Seed)
{
    auto b = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    std::mt19937 rng(Seed);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < W * 3; ++i)
            row[i] = static_cast<uint8_t>(rng());
    }
    return b;
}

std::string Pixels(TKXBitmap* B)
{
    std::string s;
    for (int y = 0; y < B->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B->GetScanLine(y)), size_t(B->GetWidth()) * 3);
    return s;
}

}  // namespace

TEST(FieldWarpThreads, TwoWarpsFrameByFrame)
{
    constexpr int W = 45, H = 37, F = 6;
    auto a = Noise(W, H, 1), b = Noise(W, H, 2);
    const std::vector<TKXLine> from = {{3, 4, 40, 9}, {10, 30, 20, 5}, {30, 30, 30, 30}};
    const std::vector<TKXLine> to = {{6, 2, 38, 14}, {12, 28, 25, 8}, {28, 25, 35, 33}};
    std::vector<std::unique_ptr<TKXBitmap>> wantA, wantB;
    kxwarpref::KXFields_warp_reference(a.get(), from.data(), to.data(), 3, F, wantA);
    kxwarpref::KXFields_warp_reference(b.get(), to.data(), from.data(), 3, F, wantB);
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
