// The whole-image Gaussian blur works on blocks of bytes, pairs the taps at -k and +k and
// walks the columns in strips. Against a plain per-pixel transcription: images wider than
// a strip, heights and widths below the kernel's reach, widths that leave partial blocks,
// and the largest kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/gblur_reference.h"
#include "core/bitmap.h"
#include "proc/gaussblur.h"

using namespace Kestrixproc;

namespace {

std::unique_ptr<TKXBitmap> NoiseImage(int W, int H, TKXPixelFormat Pf, uint32_t Seed)
{
    auto b = std::make_unique<TKXBitmap>(W, H, Pf);
    const int bytes = W * (Pf == kx24RGB ? 3 : 1);
    uint32_t s = Seed * 2654435761u + 1;
    for (int y = 0; y < H; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < bytes; ++i) {
            s = s * 1664525u + 1013904223u;
            // Mostly noise, with runs of 0 and 255 so that the sums reach both ends.
            const uint8_t v = static_cast<uint8_t>(s >> 24);
            row[i] = (i / 50) % 4 == 1 ? 255 : ((i / 50) % 4 == 2 ? 0 : v);
        }
    }
    return b;
}

std::string Bytes(TKXBitmap* B)
{
    const int n = B->GetWidth() * (B->GetPixelFormat() == kx24RGB ? 3 : 1);
    std::string s;
    for (int y = 0; y < B->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B->GetScanLine(y)), size_t(n));
    return s;
}

}  // namespace

TEST(GaussBlurBlocks, MatchesThePlainBlurAcrossStripsBlocksAndShortLines)
{
    struct Case {
        int W, H;
        TKXPixelFormat Pf;
        double Radius;
    } cases[] = {
        {2100, 5, kx24RGB, 3},  // rows of 6300 bytes: two column strips
        {6200, 3, kx8g, 2},     // wider than a strip of grey pixels
        {37, 41, kx24RGB, 5},   // 111-byte rows: a partial last block
        {31, 33, kx8g, 5},      // rows shorter than one block
        {33, 3, kx24RGB, 5},    // far fewer rows than the kernel reaches
        {2, 70, kx8g, 4},       // far fewer columns than the kernel reaches
        {45, 30, kx24RGB, 40},  // the kernel cut at offset 100
        {64, 64, kx8g, 0.5},    // a narrow kernel
        {1, 1, kx24RGB, 7},
    };
    uint32_t seed = 11;
    for (const Case& c : cases) {
        auto ours = NoiseImage(c.W, c.H, c.Pf, seed);
        auto plain = NoiseImage(c.W, c.H, c.Pf, seed++);
        _KXGBlur(ours.get(), c.Radius, nullptr, nullptr);
        kxgblurref::PlainBlur(plain.get(), c.Radius);
        EXPECT_EQ(Bytes(ours.get()), Bytes(plain.get()))
            << c.W << "x" << c.H << (c.Pf == kx24RGB ? " colour" : " grey") << ", radius " << c.Radius;
    }
}
