// The whole-image Gaussian blur written out from its definition: the yardstick the tests
// and the benchmark hold Kestrixproc::_KXGBlur to. Kernel of offsets -100..100 from its
// formula, scaled to 65536 over their sum and rounded half to even, cut at the outermost
// non-zero weight (at least 1); each line blurred from an unblurred copy with its end
// values repeated, rows first, then columns; one pixel and one channel at a time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/bitmap.h"

namespace kxgblurref {

// kx24RGB or kx8g, in place.
inline void PlainBlur(TKXBitmap* B, double Radius)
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

}  // namespace kxgblurref
