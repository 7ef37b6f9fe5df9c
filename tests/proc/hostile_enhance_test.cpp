// Automatic enhancement with parameters at the ends of their ranges and on tiny images:
// no read or write outside the images, no hang.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>

#include "core/bitmap.h"
#include "platform/exceptions.h"
#include "proc/enhance.h"

using namespace Kestrixproc;

namespace {

std::unique_ptr<TKXBitmap> Img(int w, int h)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            b->GetScanLine(y)[x] = uint8_t(x * 31 + y * 7);
    return b;
}

}  // namespace

TEST(HostileEnhance, ExtremeParameters)
{
    const int ints[] = {INT_MIN, -1, 0, 1, 2, 3, 90, INT_MAX};
    for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 1}, std::pair{1, 4}, std::pair{6, 5}}) {
        for (int a : ints) {
            auto b = Img(w, h);
            KXACE(b.get(), a, a, a, a, {}, nullptr);
            KXACE(b.get(), 1, a, 100, a, {}, nullptr);
            auto low = Img(2, 2), high = Img(2, 2);
            KXLLLUT(low.get(), high.get(), b.get(), a, {}, nullptr, a, 1e300);
            for (double rate : {-1.0, 0.0, 0.5, 1.0, 2.0, double(NAN)})
                KXAutoSharp(b.get(), a, rate, {}, nullptr);
            for (int mode = -1; mode <= 3; ++mode)
                for (float dyn : {-INFINITY, -1.0f, 0.0f, 1.2f, 3e38f, NAN})
                    KXRetinex(b.get(), a == INT_MAX ? 4 : a, mode, dyn, a, a & 1, {}, nullptr);
        }
        std::vector<float> plane(size_t(w) * h, 1.0f);
        for (float s : {-INFINITY, -5.0f, 0.0f, 0.1f, 1e30f, INFINITY, NAN})
            KXRecursiveGaussian(plane.data(), w, h, s);
    }
    // A copy too large to compare every pixel with every pixel is refused up front.
    auto big = std::make_unique<TKXBitmap>(1200, 1000, kx24RGB);
    EXPECT_THROW(KXACE(big.get(), 5000, 45, 100, 1, {}, nullptr), EOutOfMemory);
}
