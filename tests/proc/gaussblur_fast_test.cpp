// The whole-image Gaussian blur works on blocks of bytes, pairs the taps at -k and +k and
// walks the columns in strips. Against a plain per-pixel transcription: images wider than
// a strip, heights and widths below the kernel's reach, widths that leave partial blocks,
// and the largest kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// The blur written out from its definition: kernel of offsets -100..100 rounded half to
// even, cut at the outermost non-zero weight (at least 1), each line blurred from an
// unblurred copy with its end values repeated, rows first, then columns.
void PlainBlur(TKXBitmap* B, double Radius)
{
    double g[201], sum = 0;
    for (int i = -100; i <= 100; ++i) {
        g[i + 100] = std::exp(-((i / Radius) * (i / Radius)) / 2);
        sum += g[i + 100];
    }
    uint32_t w[201];
    for (int i = 0; i < 201; ++i)
        w[i] = uint32_t(std::nearbyint(g[i] * 65536 / sum));
    int n = 1;
    for (int k = 100; k >= 2; --k)
        if (w[100 + k] != 0 || w[100 - k] != 0) {
            n = k;
            break;
        }
    const int C = B->GetPixelFormat() == kx24RGB ? 3 : 1;
    const int width = B->GetWidth(), height = B->GetHeight();
    auto line = [&](auto get, auto set, int L) {
        std::vector<uint8_t> in(size_t(L) * C), out(in.size());
        for (int x = 0; x < L; ++x)
            for (int c = 0; c < C; ++c)
                in[size_t(x) * C + c] = get(x, c);
        for (int x = 0; x < L; ++x)
            for (int c = 0; c < C; ++c) {
                uint32_t s = 32768;
                for (int j = -n; j <= n; ++j)
                    s += w[100 + j] * in[size_t(std::clamp(x + j, 0, L - 1)) * C + c];
                out[size_t(x) * C + c] = uint8_t(s >> 16);
            }
        for (int x = 0; x < L; ++x)
            for (int c = 0; c < C; ++c)
                set(x, c, out[size_t(x) * C + c]);
    };
    for (int y = 0; y < height; ++y)
        line([&](int x, int c) { return B->GetScanLine(y)[x * C + c]; },
             [&](int x, int c, uint8_t v) { B->GetScanLine(y)[x * C + c] = v; }, width);
    for (int x = 0; x < width; ++x)
        line([&](int y, int c) { return B->GetScanLine(y)[x * C + c]; },
             [&](int y, int c, uint8_t v) { B->GetScanLine(y)[x * C + c] = v; }, height);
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
        PlainBlur(plain.get(), c.Radius);
        EXPECT_EQ(Bytes(ours.get()), Bytes(plain.get()))
            << c.W << "x" << c.H << (c.Pf == kx24RGB ? " colour" : " grey") << ", radius " << c.Radius;
    }
}
