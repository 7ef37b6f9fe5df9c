#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "core/bitmap.h"
#include "proc/gaussblur.h"

using namespace Kestrixproc;

namespace {

std::unique_ptr<TKXBitmap> Grey(int w, int h, uint8_t (*f)(int, int))
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx8g);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->GetScanLine(y)[x] = f(x, y);
    return b;
}

std::vector<uint8_t> Pixels(TKXBitmap* b)
{
    std::vector<uint8_t> v;
    for (int y = 0; y < b->GetHeight(); ++y)
        v.insert(v.end(), b->GetScanLine(y), b->GetScanLine(y) + b->GetWidth());
    return v;
}

}  // namespace

TEST(GaussBlur, KernelWeights)
{
    std::vector<uint32_t> w;
    int n = 0;
    // Tiny radius: only the centre, n stays 1 with zero side weights.
    ASSERT_TRUE(KXGaussKernel(0.1, w, n));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(w, (std::vector<uint32_t>{0, 65536, 0}));
    // Radius 1, worked by hand: g(k) = exp(-k^2/2), weights rounded half to even.
    ASSERT_TRUE(KXGaussKernel(1.0, w, n));
    double sum = 0;
    for (int i = -100; i <= 100; ++i)
        sum += std::exp(-(i * i) / 2.0);
    ASSERT_EQ(size_t(2 * n + 1), w.size());
    for (int k = -n; k <= n; ++k)
        EXPECT_EQ(w[size_t(k + n)], uint32_t(std::nearbyint(std::exp(-(k * k) / 2.0) * 65536 / sum))) << k;
    EXPECT_NE(w.front(), 0u);
    EXPECT_GT(n, 3);
    EXPECT_LT(n, 10);
    EXPECT_NEAR(double(std::accumulate(w.begin(), w.end(), 0u)), 65536.0, 4.0);
    // Very wide: all 201 taps.
    ASSERT_TRUE(KXGaussKernel(1e9, w, n));
    EXPECT_EQ(n, 100);
    for (const double bad : std::vector<double>{0.0, -1.0, std::nan(""), INFINITY, -INFINITY})
        EXPECT_FALSE(KXGaussKernel(bad, w, n)) << bad;
}

TEST(GaussBlur, LineAgainstHandSums)
{
    // A step of 0 | 255: each output is (32768 + sum w * v) >> 16 with the ends repeated.
    std::vector<uint32_t> w;
    int n = 0;
    ASSERT_TRUE(KXGaussKernel(1.5, w, n));
    std::vector<uint8_t> line = {0, 0, 0, 0, 255, 255, 255, 255}, work, orig = line;
    KXGaussBlurLine(line.data(), 8, 1, w, n, work);
    for (int x = 0; x < 8; ++x) {
        uint32_t s = 32768;
        for (int j = -n; j <= n; ++j)
            s += w[size_t(j + n)] * orig[size_t(std::clamp(x + j, 0, 7))];
        EXPECT_EQ(line[size_t(x)], s >> 16) << x;
    }
    EXPECT_LT(line[3], line[4]);
}

TEST(GaussBlur, RectOnlyTouchesItsRectangle)
{
    auto b = Grey(20, 16, [](int x, int y) { return uint8_t((x * 37 + y * 91) & 255); });
    const auto before = Pixels(b.get());
    _KXGBlurRect8(b.get(), 4, 3, 11, 9, 2.0);
    const auto after = Pixels(b.get());
    int changed = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 4 && x <= 11 && y >= 3 && y <= 9;
            if (!inside) {
                EXPECT_EQ(after[size_t(y * 20 + x)], before[size_t(y * 20 + x)]) << x << ',' << y;
            }
            changed += after[size_t(y * 20 + x)] != before[size_t(y * 20 + x)];
        }
    EXPECT_GT(changed, 30);

    // Rows then columns of the inclusive rectangle, recomputed with the line routine.
    auto ref = Grey(20, 16, [](int x, int y) { return uint8_t((x * 37 + y * 91) & 255); });
    std::vector<uint32_t> w;
    int n = 0;
    KXGaussKernel(2.0, w, n);
    std::vector<uint8_t> work, col(7);
    for (int y = 3; y <= 9; ++y)
        KXGaussBlurLine(ref->GetScanLine(y) + 4, 8, 1, w, n, work);
    for (int x = 4; x <= 11; ++x) {
        for (int y = 3; y <= 9; ++y)
            col[size_t(y - 3)] = ref->GetScanLine(y)[x];
        KXGaussBlurLine(col.data(), 7, 1, w, n, work);
        for (int y = 3; y <= 9; ++y)
            ref->GetScanLine(y)[x] = col[size_t(y - 3)];
    }
    EXPECT_EQ(after, Pixels(ref.get()));
}

TEST(GaussBlur, RectRefusals)
{
    struct Case {
        const char* name;
        double radius;
        TKXPixelFormat format;
    } cases[] = {{"zero", 0, kx8g},         {"negative", -3, kx8g}, {"nan", std::nan(""), kx8g},
                 {"inf", INFINITY, kx8g},   {"rgb", 2, kx24RGB},    {"tiny radius", 0.1, kx8g}};
    for (const Case& c : cases) {
        auto b = std::make_unique<TKXBitmap>(9, 7, c.format);
        const int rowBytes = 9 * (c.format == kx8g ? 1 : 3);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < rowBytes; ++x)
                b->GetScanLine(y)[x] = uint8_t(x * 29 + y * 13);
        std::vector<uint8_t> before, after;
        for (int y = 0; y < 7; ++y)
            before.insert(before.end(), b->GetScanLine(y), b->GetScanLine(y) + rowBytes);
        _KXGBlurRect8(b.get(), 0, 0, 8, 6, c.radius);
        for (int y = 0; y < 7; ++y)
            after.insert(after.end(), b->GetScanLine(y), b->GetScanLine(y) + rowBytes);
        EXPECT_EQ(after, before) << c.name;
    }
    // A uniform image stays uniform up to the weights' rounding.
    auto u = Grey(12, 12, [](int, int) { return uint8_t(200); });
    _KXGBlurRect8(u.get(), 0, 0, 11, 11, 3.0);
    for (uint8_t v : Pixels(u.get()))
        EXPECT_NEAR(v, 200, 1);
}
