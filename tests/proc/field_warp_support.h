// Helpers of the field warp's tests: noise images, line pairs, frame comparison and the
// kernel and threshold scopes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/warp_reference.h"
#include "core/bitmap.h"
#include "core/sysutils.h"
#include "proc/field_warp.h"

namespace kxwarptest {

using Kestrixproc::KXFields_warp;
using TFrames = std::vector<std::unique_ptr<TKXBitmap>>;

inline std::unique_ptr<TKXBitmap> Noise(int W, int H, uint32_t Seed, TKXPixelFormat Format = kx24RGB)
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

// The W x H pixels, top row first, packed.
inline std::string Pixels(TKXBitmap* b)
{
    std::string s;
    const int W = b->GetWidth(), H = b->GetHeight();
    for (int y = 0; y < H; ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(W) * 3);
    return s;
}

// Pairs inside (or a little beyond) a W x H image.
inline std::vector<TKXLine> RandomLines(int Count, int W, int H, uint32_t Seed)
{
    std::mt19937 rng(Seed);
    std::uniform_int_distribution<int> xs(-W / 8, W + W / 8), ys(-H / 8, H + H / 8);
    std::vector<TKXLine> v(static_cast<size_t>(Count));
    for (TKXLine& l : v)
        l = TKXLine{xs(rng), ys(rng), xs(rng), ys(rng)};
    return v;
}

struct TPairs {
    std::vector<TKXLine> From, To;
};

inline TPairs RandomPairs(int Count, int W, int H, uint32_t Seed)
{
    return {RandomLines(Count, W, H, Seed), RandomLines(Count, W, H, Seed + 1)};
}

// 20 pairs with the awkward ones first: a line that turns round (length 0 at t = 1/2),
// two lines that meet at t = 1/2, a source line of length 0, a target line of length 0
// and a line that does not move.
inline TPairs AwkwardPairs(int W, int H)
{
    TPairs p = RandomPairs(20, W, H, 7);
    p.From[0] = {30, 20, 90, 60};
    p.To[0] = {90, 60, 30, 20};
    p.From[1] = {20, 10, 120, 10};
    p.To[1] = {20, 80, 120, 80};
    p.From[2] = {20, 80, 120, 80};
    p.To[2] = {20, 10, 120, 10};
    p.From[3] = {50, 50, 50, 50};
    p.To[3] = {40, 40, 60, 60};
    p.From[4] = {10, 80, 40, 80};
    p.To[4] = {25, 80, 25, 80};
    p.From[5] = {140, 5, 150, 90};
    p.To[5] = p.From[5];
    return p;
}

inline void ExpectSameFrames(const TFrames& Got, const TFrames& Want, const std::string& What)
{
    ASSERT_EQ(Got.size(), Want.size()) << What;
    for (size_t k = 0; k < Got.size(); ++k)
        ASSERT_TRUE(Pixels(Got[k].get()) == Pixels(Want[k].get())) << What << ", frame " << k + 1;
}

// Sets the memory/file threshold of new images for one scope.
class MinFileSizeScope {
public:
    explicit MinFileSizeScope(int64_t v) : FOld(Kxcoreutils::KXDefMinFileSize)
    {
        Kxcoreutils::KXDefMinFileSize = v;
    }
    ~MinFileSizeScope() { Kxcoreutils::KXDefMinFileSize = FOld; }

private:
    int64_t FOld;
};

// Runs the warp with the kernel of one vector level (0 scalar, 1 AVX2, 2 AVX-512) for one
// scope.
class VectorLevelScope {
public:
    explicit VectorLevelScope(int Level) : FOld(Kestrixproc::fieldwarp::VectorLevel())
    {
        Kestrixproc::fieldwarp::SetVectorLevel(Level);
    }
    ~VectorLevelScope() { Kestrixproc::fieldwarp::SetVectorLevel(FOld); }

private:
    int FOld;
};

// The levels this processor runs, scalar first.
inline std::vector<int> VectorLevels()
{
    VectorLevelScope widest(99);
    std::vector<int> v;
    for (int level = 0; level <= Kestrixproc::fieldwarp::VectorLevel(); ++level)
        v.push_back(level);
    return v;
}

inline const char* const kKernelNames[] = {"scalar", "AVX2", "AVX-512"};

// KXPower(Length, 0.75) for the lengths a frame's lines have, met in the same order at every
// pixel: worked out once per line and frame, and only ever given back for the very length
// it was worked out for.
class TLengthPowers {
public:
    double operator()(double Length)
    {
        if (FAt == FLength.size() && !FLength.empty() && FLength[0] == Length) {
            FAt = 0;  // the next pixel
            FRecording = false;
        }
        if (FAt < FLength.size() && FLength[FAt] == Length)
            return FPower[FAt++];
        if (!FRecording) {  // the next frame's lines
            FLength.clear();
            FPower.clear();
            FAt = 0;
            FRecording = true;
        }
        FLength.push_back(Length);
        FPower.push_back(static_cast<double>(Kxcoreutils::KXPower(Length, 0.75L)));
        ++FAt;
        return FPower.back();
    }

private:
    std::vector<double> FLength, FPower;
    size_t FAt = 0;
    bool FRecording = true;
};

// The frames of kxwarpref::KXFields_warp_reference, with the same weight from the same
// KXPower values, each computed once per line and frame rather than at every pixel, where
// it costs four fifths of the reference's time.
inline void ExactReference(TKXBitmap* Source, const TKXLine* FromLines, const TKXLine* ToLines, int LineCount,
                           int FrameCount, TFrames& Frames)
{
    TLengthPowers powers;
    kxwarpref::WarpTranscription(Source, FromLines, ToLines, LineCount, FrameCount, Frames,
                                 [&powers](double Len, double Dist) {
                                     const double q = powers(Len) / (0.001 + Dist);
                                     return q * q;
                                 });
}

}  // namespace kxwarptest
