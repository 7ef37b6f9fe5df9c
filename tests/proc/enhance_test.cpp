// Automatic enhancement: the look-up-table transfer, colour equalisation, retinex and the
// recursive Gaussian beneath it (against a NumPy transcription and a sampled Gaussian).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "image_support.h"
#include "proc/enhance.h"
#include "proc/kestrixproc.h"
#include "test_support.h"

using namespace Kestrixproc;

namespace {

std::unique_ptr<TKXBitmap> Picture(int w, int h, int seed = 0)
{
    return kxtest::Image24(w, h, [=](int x, int y) {
        return CreateRGB(uint8_t(40 + x * 5 + seed), uint8_t(60 + y * 6), uint8_t(30 + ((x * 7 + y * 3 + seed) % 90)));
    });
}

std::string Raw(TKXBitmap& B) { return kxtest::RgbBytes(B); }

}  // namespace

TEST(Enhance, LookUpTransferIdentityAndRefusals)
{
    auto low = Picture(8, 6, 3), high = Picture(8, 6, 3);
    auto target = Picture(32, 24);
    const std::string before = Raw(*target);
    KXLLLUT(low.get(), high.get(), target.get(), 2, {}, nullptr, 0, 100.0);
    EXPECT_EQ(Raw(*target), before);
    // An inverted High inverts a Target made of Low's own colours.
    auto inv = kxtest::Image24(8, 6, [&](int x, int y) {
        const TRGB c = low->GetPixels_kx24RGB(x, y);
        return CreateRGB(uint8_t(255 - c.r), uint8_t(255 - c.g), uint8_t(255 - c.b));
    });
    auto same = Picture(8, 6, 3);
    KXLLLUT(low.get(), inv.get(), same.get(), 1, {}, nullptr, 0, 100.0);
    EXPECT_TRUE(same->GetPixels_kx24RGB(3, 2) == inv->GetPixels_kx24RGB(3, 2));
    // Unequal or empty tables, and other formats, change nothing.
    auto other = Picture(7, 6);
    TKXBitmap empty;
    KXLLLUT(low.get(), other.get(), target.get(), 2, {}, nullptr, 0, 100.0);
    KXLLLUT(&empty, &empty, target.get(), 2, {}, nullptr, 0, 100.0);
    KXLLLUT(low.get(), inv.get(), target.get(), -5, {}, nullptr, 0, 100.0);
    EXPECT_EQ(Raw(*target), before);
}

TEST(Enhance, LookUpTransferWindowClampedAtBothEnds)
{
    // A Target taller than Low's shape: the small row Trunc(y / b) runs past Low's last row,
    // and the window rows from that row - 1 to that row + 1, each clamped, are Low's last row,
    // never an empty window.
    auto low = kxtest::Image24(4, 2, [](int, int) { return kxtest::Grey(100); });
    auto high = kxtest::Image24(4, 2, [](int, int) { return kxtest::Grey(200); });
    auto target = kxtest::Image24(4, 8, [](int, int) { return kxtest::Grey(100); });
    KXLLLUT(low.get(), high.get(), target.get(), 1, {}, nullptr, 0, 100.0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_TRUE(target->GetPixels_kx24RGB(x, y) == kxtest::Grey(200)) << x << "," << y;
}

TEST(Enhance, ColourEqualisationStretchesAndRefuses)
{
    // A dull image gains contrast; a sample wider than the image works on a full copy.
    auto b = kxtest::Image24(12, 10, [](int x, int y) { return kxtest::Grey(100 + (x + y) % 20); });
    std::vector<int> per;
    KXACE(b.get(), 50, 45, 100, 1, [&](TObject*, int p) { per.push_back(p); }, nullptr);
    int lo = 255, hi = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            lo = std::min<int>(lo, b->GetPixels_kx24RGB(x, y).g);
            hi = std::max<int>(hi, b->GetPixels_kx24RGB(x, y).g);
        }
    EXPECT_LT(lo, 30);
    EXPECT_GT(hi, 225);
    ASSERT_FALSE(per.empty());
    EXPECT_EQ(per.front(), 0);
    EXPECT_EQ(per.back(), 50 + int(50.0 * 9 / 10));
    for (int sw : {0, -3}) {
        auto c = Picture(10, 10);
        const std::string before = Raw(*c);
        KXACE(c.get(), sw, 45, 100, 1, {}, nullptr);
        EXPECT_EQ(Raw(*c), before);
    }
    // A copy with a zero side (10 x 1 image, factor 10 gives 1 x 0) changes nothing.
    auto flat = Picture(10, 1);
    const std::string before = Raw(*flat);
    KXACE(flat.get(), 1, 45, 100, 1, {}, nullptr);
    EXPECT_EQ(Raw(*flat), before);
}

TEST(Enhance, RetinexRefusesBadParametersAndSpreadsLevels)
{
    struct Case {
        int NScales, ScalesMode;
        float Dynamic;
        int Scale;
    };
    for (const Case& c : {Case{0, 0, 1.2f, 40}, Case{3, 3, 1.2f, 40}, Case{3, -1, 1.2f, 40}, Case{3, 0, 1.2f, 2},
                          Case{2, 0, NAN, 40}, Case{2, 0, INFINITY, 40}}) {
        auto b = Picture(16, 12);
        const std::string before = Raw(*b);
        KXRetinex(b.get(), c.NScales, c.ScalesMode, c.Dynamic, c.Scale, false, {}, nullptr);
        EXPECT_EQ(Raw(*b), before) << c.NScales << " " << c.ScalesMode << " " << c.Scale;
    }
    for (bool luma : {false, true})
        for (int mode = 0; mode < 3; ++mode) {
            auto b = Picture(24, 18);
            std::vector<int> per;
            KXRetinex(b.get(), 3, mode, 1.2f, 20, luma, [&](TObject*, int p) { per.push_back(p); }, nullptr);
            EXPECT_EQ(per, (std::vector<int>{0, 10, 20, 36, 53, 80, 90, 100}));
            int lo = 255, hi = 0;
            for (int y = 0; y < 18; ++y)
                for (int x = 0; x < 24; ++x) {
                    lo = std::min<int>(lo, b->GetPixels_kx24RGB(x, y).g);
                    hi = std::max<int>(hi, b->GetPixels_kx24RGB(x, y).g);
                }
            EXPECT_LT(lo, hi);
        }
    // One scale (Scale / 2 only) runs too; the processor converts other formats first.
    TKestrixProc proc;
    proc.GetKXBitmap()->Allocate(10, 10, kx8g);
    proc.GetKXBitmap()->Fill(90);
    proc.AutoImageEnhance2(1, 0, 1.0, 10, false);
    EXPECT_EQ(proc.GetKXBitmap()->GetPixelFormat(), kx24RGB);
    EXPECT_EQ(proc.GetUndoCaptions(0), "AutoImageEnhance2");
    proc.AutoImageEnhance1(5, 30, 50, 1);
    EXPECT_EQ(proc.GetUndoCaptions(0), "AutoImageEnhance1");
}

TEST(EnhanceInterop, RecursiveGaussianEqualsNumPyAndASampledGaussian)
{
    const int W = 41, H = 23;
    for (float sigma : {0.3f, 1.0f, 2.0f, 3.5f, 6.0f}) {
        std::vector<float> plane(size_t(W) * H);
        for (int i = 0; i < W * H; ++i)
            plane[size_t(i)] = float((i * 37) % 101) + 1.5f;
        kxtest::TempDir d;
        std::string bytes(reinterpret_cast<const char*>(plane.data()), plane.size() * 4);
        kxtest::WriteFileBytes(d.file("in.f32"), bytes);
        char cmd[512];
        std::snprintf(cmd, sizeof cmd, "%s %s %s %s %d %d %.9g", kxtest::kPython,
                      kxtest::BesideSource(__FILE__, "enhance_check.py").c_str(), d.file("in.f32").c_str(),
                      d.file("out.f32").c_str(), W, H, double(sigma));
        ASSERT_EQ(kxtest::RunCommand(cmd), 0) << cmd;
        const std::string want = kxtest::ReadFileBytes(d.file("out.f32"));
        ASSERT_EQ(want.size(), plane.size() * 4);
        KXRecursiveGaussian(plane.data(), W, H, sigma);
        for (size_t i = 0; i < plane.size(); ++i) {
            float w;
            std::memcpy(&w, want.data() + i * 4, 4);
            ASSERT_NEAR(plane[i], w, 1e-5 * std::max(1.0f, std::fabs(w))) << sigma << " @" << i;
        }
    }
    // A one-pixel line down the middle of a plane: each row shows the impulse response,
    // which is about the sampled Gaussian (the coefficients widen small kernels by some
    // percent, so the match within 2 % of the peak holds from sigma 16 on).
    for (float sigma : {16.0f, 30.0f}) {
        const int n = 301, c = 150;
        std::vector<float> plane(size_t(n) * n, 0.0f);
        for (int y = 0; y < n; ++y)
            plane[size_t(y) * n + c] = 1.0f;
        KXRecursiveGaussian(plane.data(), n, n, sigma);
        std::vector<double> g(static_cast<size_t>(n));
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += g[size_t(i)] = std::exp(-(i - c) * (i - c) / (2.0 * sigma * sigma));
        for (int x = 0; x < n; ++x)
            ASSERT_NEAR(plane[size_t(c) * n + x], g[size_t(x)] / sum, 0.02 / sum) << sigma << " @" << x;
    }
}

TEST(Enhance, AutoSharpIdentityAndSharpening)
{
    auto b = Picture(20, 16);
    const std::string before = Raw(*b);
    KXAutoSharp(b.get(), 0, 0.5, {}, nullptr);
    EXPECT_EQ(Raw(*b), before);
    // A one-pixel-wide image has no window off the pixel's column: it stays.
    auto thin = Picture(1, 9);
    const std::string thinBefore = Raw(*thin);
    KXAutoSharp(thin.get(), 80, 0.5, {}, nullptr);
    EXPECT_EQ(Raw(*thin), thinBefore);
    // A soft ramp: the darker side of a step gets darker, the lighter side lighter.
    auto ramp = kxtest::Image24(24, 12, [](int x, int) { return kxtest::Grey(x < 10 ? 80 : x < 14 ? 80 + (x - 9) * 20 : 180); });
    TKestrixProc proc;
    proc.SetAttachedKXBitmap(ramp.get());
    proc.AutoSharp(60, 0.5);
    EXPECT_EQ(proc.GetUndoCaptions(0), "AutoSharp");
    EXPECT_LE(ramp->GetPixels_kx24RGB(9, 6).g, 80);
    EXPECT_GE(ramp->GetPixels_kx24RGB(14, 6).g, 180);
    EXPECT_EQ(ramp->GetPixels_kx24RGB(2, 6).g, 80);
}
