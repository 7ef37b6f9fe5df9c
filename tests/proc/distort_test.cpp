// Bump mapping, lens and wave: the parameter values that change nothing, the light spot's
// centre, the lens's magnification and the wave's sampling at the edges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "image_support.h"
#include "proc/distort.h"
#include "proc/kestrixproc.h"

using namespace Kestrixproc;

namespace {

std::unique_ptr<TKXBitmap> Picture(int w, int h)
{
    return kxtest::Image24(w, h, [](int x, int y) {
        return CreateRGB(uint8_t(x * 9 + y), uint8_t(y * 7 + 3), uint8_t((x * y) & 255));
    });
}

std::string Raw(TKXBitmap& B) { return kxtest::RgbBytes(B); }

}  // namespace

TEST(DistortEffects, IdentityParametersChangeNothing)
{
    TProgressRec p;
    std::vector<std::function<void(TKXBitmap*)>> cases = {
        [&](TKXBitmap* b) { _BumpMapping(b, 10, 8, 30, 20, 100, CreateRGB(255, 0, 0), 0, 0, 40, 30, p); },
        [&](TKXBitmap* b) { _BumpMapping(b, 10, 8, 0, 20, 0, CreateRGB(255, 255, 255), 0, 0, 40, 30, p); },
        [&](TKXBitmap* b) { _lens(b, 20, 15, 30, 24, 1.0, p); },
        [&](TKXBitmap* b) { _lens(b, 20, 15, 30, 24, 0.3, p); },
        [&](TKXBitmap* b) { _lens(b, 20, 15, 30, 24, NAN, p); },
        [&](TKXBitmap* b) { _wave(b, 0, 10, 0, false, p); },
        [&](TKXBitmap* b) { _wave(b, 5, 0, 30, true, p); },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto b = Picture(40, 30);
        const std::string before = Raw(*b);
        cases[i](b.get());
        EXPECT_EQ(Raw(*b), before) << i;
    }
}

TEST(DistortEffects, BumpLightCentreAndProgress)
{
    auto b = kxtest::Image24(21, 11, [](int, int) { return kxtest::Grey(90); });
    TProgressRec p;
    std::vector<int> per;
    p.OnProgress = [&](TObject*, int v) { per.push_back(v); };
    _BumpMapping(b.get(), 10, 5, 40, 40, 0, CreateRGB(255, 255, 255), 0, 0, 21, 11, p);
    EXPECT_TRUE(b->GetPixels_kx24RGB(10, 5) == CreateRGB(255, 255, 255));
    // The light falls off away from the spot.
    EXPECT_LT(b->GetPixels_kx24RGB(0, 0).r, 255);
    ASSERT_EQ(per.size(), 11u);
    EXPECT_EQ(per.back(), int(11 * 100 / 10.5));
    // A coloured light on half the image's own colour.
    auto c = kxtest::Image24(5, 5, [](int, int) { return kxtest::Grey(100); });
    TProgressRec none;
    _BumpMapping(c.get(), 2, 2, 10, 10, 50, CreateRGB(255, 0, 0), 0, 0, 5, 5, none);
    EXPECT_TRUE(c->GetPixels_kx24RGB(2, 2) == CreateRGB(178, 50, 50));  // 50 + Round(255 x 0.5)
}

TEST(DistortEffects, LensMagnifiesAroundAFixedCentre)
{
    // Vertical stripes: the lens pulls samples towards its centre.
    auto b = kxtest::Image24(41, 41, [](int x, int) { return kxtest::Grey(x * 6); });
    auto before = kxtest::Image24(41, 41, [](int x, int) { return kxtest::Grey(x * 6); });
    TProgressRec p;
    _lens(b.get(), 20, 20, 30, 30, 1.7, p);
    EXPECT_TRUE(b->GetPixels_kx24RGB(20, 20) == before->GetPixels_kx24RGB(20, 20));
    for (int x = 8; x < 18; ++x)
        EXPECT_GE(b->GetPixels_kx24RGB(x, 20).r, before->GetPixels_kx24RGB(x, 20).r) << x;
    EXPECT_GT(b->GetPixels_kx24RGB(10, 20).r, before->GetPixels_kx24RGB(10, 20).r);
    // Outside the box nothing moves; a box past the border is clamped and still works.
    EXPECT_TRUE(b->GetPixels_kx24RGB(2, 2) == before->GetPixels_kx24RGB(2, 2));
    _lens(b.get(), 0, 0, 30, 30, 2.0, p);
    _lens(b.get(), 40, 40, 2147483647, 2147483647, 2.0, p);
}

TEST(DistortEffects, WaveReflectKeepsCrestsAndEdgesSampleInside)
{
    // Every sample of a 2 x 2 image lies inside it: a bilinear mix of its own colours.
    auto b = kxtest::Image24(2, 2, [](int x, int y) { return CreateRGB(uint8_t(10 + x * 100), uint8_t(y * 100), 7); });
    TProgressRec p;
    _wave(b.get(), 1, 1, 90, true, p);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const TRGB c = b->GetPixels_kx24RGB(x, y);
            EXPECT_LE(c.r, 110);
            EXPECT_GE(c.b, 6);  // 7 mixed with weights summing to 1, truncated
            EXPECT_LE(c.b, 7);
        }
    // One pixel wide: column -1 counts as 0, so the colour comes from column 0 at fx.
    auto thin = kxtest::Image24(1, 9, [](int, int y) { return kxtest::Grey(200 - y); });
    _wave(thin.get(), 3, 4, 0, false, p);
    for (int y = 0; y < 9; ++y)
        EXPECT_LE(thin->GetPixels_kx24RGB(0, y).r, 200);
    // Amplitude 1 with reflection on a wide image: crests keep their colour.
    auto wide = Picture(9, 9);
    auto same = Picture(9, 9);
    _wave(wide.get(), 1, 2, 90, true, p);  // w = cos(pi d / 2): |w| = 1 at d = 0
    EXPECT_TRUE(wide->GetPixels_kx24RGB(4, 4) == same->GetPixels_kx24RGB(4, 4));
}

TEST(DistortEffects, MethodsConvertAndCaption)
{
    TKestrixProc proc;
    proc.GetKXBitmap()->Allocate(20, 20, kx8g);
    proc.GetKXBitmap()->Fill(80);
    proc.Wave(2, 5, 0, false);
    EXPECT_EQ(proc.GetKXBitmap()->GetPixelFormat(), kx24RGB);
    EXPECT_EQ(proc.GetUndoCaptions(0), "Wave");
    proc.Lens(10, 10, 8, 8, 1.5);
    EXPECT_EQ(proc.GetUndoCaptions(0), "Lens");
    proc.BumpMapping(10, 10, 20, 20, 0, CreateRGB(255, 255, 255));
    EXPECT_EQ(proc.GetUndoCaptions(0), "BumpMapping");
    EXPECT_TRUE(proc.GetKXBitmap()->GetPixels_kx24RGB(10, 10) == CreateRGB(255, 255, 255));
}
