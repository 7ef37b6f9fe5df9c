// Grey-level and 1-bit morphology, the adaptive rank filter and the Wallis filter, against
// hand-made cases and against NumPy and Pillow transcriptions of their rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "image_support.h"
#include "proc/kestrixproc.h"
#include "proc/rankfilters.h"
#include "test_support.h"

using namespace Kestrixproc;

namespace {

std::string Raw24(TKXBitmap& B)
{
    std::string s;
    for (int y = 0; y < B.GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B.GetScanLine(y)), size_t(B.GetWidth()) * 3);
    return s;
}

std::string Raw1(TKXBitmap& B)
{
    std::string s;
    for (int y = 0; y < B.GetHeight(); ++y)
        for (int x = 0; x < B.GetWidth(); ++x)
            s += char(B.GetPixels_kx1g(x, y) ? 1 : 0);
    return s;
}

// The expected image from rankfilters_check.py for the image in Raw.
std::string Oracle(const std::string& Mode, const std::string& Raw, const std::string& Args)
{
    kxtest::TempDir d;
    kxtest::WriteFileBytes(d.file("in.raw"), Raw);
    const std::string cmd = std::string(kxtest::kPython) + " " +
                            kxtest::BesideSource(__FILE__, "rankfilters_check.py") + " " + Mode + " " +
                            d.file("in.raw") + " " + d.file("out.raw") + " " + Args;
    EXPECT_EQ(kxtest::RunCommand(cmd), 0) << cmd;
    return kxtest::ReadFileBytes(d.file("out.raw"));
}

// "" when equal, else where the first difference lies (pixel index of 3-byte pixels).
std::string Diff(const std::string& Got, const std::string& Want)
{
    if (Got == Want)
        return "";
    if (Got.size() != Want.size())
        return "sizes " + std::to_string(Got.size()) + " and " + std::to_string(Want.size());
    size_t i = 0;
    while (Got[i] == Want[i])
        ++i;
    return "first difference at byte " + std::to_string(i) + " (" + std::to_string(uint8_t(Got[i])) + " for " +
           std::to_string(uint8_t(Want[i])) + ")";
}

uint32_t Hash(uint32_t i)
{
    i = i * 2654435761u + 97u;
    return (i >> 13) ^ (i * 40503u);
}

std::unique_ptr<TKXBitmap> Noise24(int w, int h, uint32_t seed, bool grey)
{
    return kxtest::Image24(w, h, [&](int x, int y) {
        const uint32_t v = Hash(uint32_t(y * w + x) + seed * 7919u);
        // Few levels, so that ties in the window are common.
        if (grey)
            return kxtest::Grey(int(v % 7) * 40);
        return CreateRGB(uint8_t((v % 5) * 60), uint8_t((v >> 5) % 4 * 80), uint8_t((v >> 9) % 6 * 50));
    });
}

}  // namespace

TEST(MorphFilter, SmallCases)
{
    // WinSize 0 and negative sizes leave the image for every type.
    for (int type = 0; type < 4; ++type)
        for (int ws : {0, -1, -2147483647 - 1}) {
            auto b = Noise24(9, 7, 3, false);
            const std::string before = Raw24(*b);
            _MorphFilter(b.get(), ws, type, 0, 0, 9, 7, {}, nullptr);
            EXPECT_EQ(Raw24(*b), before) << type << " " << ws;
        }
    // A single bright pixel: maximum spreads it to 3 x 3, minimum removes it.
    auto dot = [] { return kxtest::Image24(7, 7, [](int x, int y) { return kxtest::Grey(x == 3 && y == 3 ? 200 : 10); }); };
    auto b = dot();
    _MorphFilter(b.get(), 1, 0, 0, 0, 7, 7, {}, nullptr);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(b->GetPixels_kx24RGB(x, y).g, std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1 ? 200 : 10);
    b = dot();
    _MorphFilter(b.get(), 1, 1, 0, 0, 7, 7, {}, nullptr);
    EXPECT_EQ(b->GetPixels_kx24RGB(3, 3).g, 10);
    // Only the rectangle changes, and its window stops at its edge; a rectangle starting
    // before the image is clipped there.
    b = dot();
    _MorphFilter(b.get(), 1, 0, -5, -5, 3, 7, {}, nullptr);
    EXPECT_EQ(b->GetPixels_kx24RGB(2, 3).g, 10);
    EXPECT_EQ(b->GetPixels_kx24RGB(4, 3).g, 10);
    // Black pixels of another colour keep their colour: no grey beats 0.
    auto dark = kxtest::Image24(4, 4, [](int x, int) { return CreateRGB(uint8_t(x), 0, 0); });
    const std::string before = Raw24(*dark);
    _MorphFilter(dark.get(), 2, 0, 0, 0, 4, 4, {}, nullptr);
    EXPECT_EQ(Raw24(*dark), before);
    // Progress of a two-pass type over 10 rows: Trunc(k x 100 / 9.5 / 2), last 105.
    std::vector<int> got;
    b = dot();
    auto tall = Noise24(3, 10, 5, false);
    _MorphFilter(tall.get(), 1, 2, 0, 0, 3, 10, [&](TObject*, int p) { got.push_back(p); }, nullptr);
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(got.front(), 5);
    EXPECT_EQ(got.back(), 105);
}

TEST(MorphFilterInterop, GreyEqualsPillowAndColourEqualsNumPy)
{
    for (int type = 0; type < 4; ++type)
        for (int r = 1; r <= 3; ++r) {
            auto g = Noise24(23, 17, uint32_t(type * 10 + r), true);
            const std::string want = Oracle("grey", Raw24(*g), "23 17 " + std::to_string(type) + " " + std::to_string(r));
            _MorphFilter(g.get(), r, type, 0, 0, 23, 17, {}, nullptr);
            EXPECT_EQ(Diff(Raw24(*g), want), "") << "grey type " << type << " r " << r;

            auto c = Noise24(13, 9, uint32_t(type * 10 + r + 100), false);
            const std::string wantc = Oracle("morph", Raw24(*c), "13 9 " + std::to_string(type) + " " + std::to_string(r));
            _MorphFilter(c.get(), r, type, 0, 0, 13, 9, {}, nullptr);
            EXPECT_EQ(Diff(Raw24(*c), wantc), "") << "colour type " << type << " r " << r;
        }
}

TEST(Morph1bitInterop, MethodsGrowShrinkAndCleanAsNumPy)
{
    // Black (0) is the foreground: a white image with a black block, specks and holes.
    auto make = [] {
        auto b = std::make_unique<TKXBitmap>(30, 24, kx1g);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 30; ++x) {
                bool black = x >= 8 && x < 20 && y >= 6 && y < 16;      // block
                if ((x == 12 && y == 10) || (x == 16 && y == 12))         // holes in it
                    black = false;
                if ((x == 24 && y == 4) || (x == 4 && y == 19) || (x == 25 && y == 18))  // specks
                    black = true;
                b->SetPixels_kx1g(x, y, !black);
            }
        return b;
    };
    struct Case {
        void (TKestrixProc::*Method)(int);
        const char* Ops;
    };
    for (const Case& c : {Case{&TKestrixProc::Maximum, "d"}, Case{&TKestrixProc::Minimum, "e"},
                          Case{&TKestrixProc::Opening, "ed"}, Case{&TKestrixProc::Closing, "de"}}) {
        for (int ws : {3, 4}) {
            auto img = make();
            // The oracle works on the inverted image: set = black.
            std::string inv = Raw1(*img);
            for (char& ch : inv)
                ch = char(1 - ch);
            std::string want = Oracle("morph1", inv, std::string("30 24 ") + c.Ops + " " + std::to_string(ws / 2));
            for (char& ch : want)
                ch = char(1 - ch);
            TKestrixProc proc;
            proc.SetAttachedKXBitmap(img.get());
            (proc.*c.Method)(ws);
            EXPECT_EQ(Diff(Raw1(*img), want), "") << c.Ops << " " << ws;
            if (c.Ops == std::string("d") && ws == 3) {
                // One pixel of growth, and a white border of two pixels.
                EXPECT_FALSE(img->GetPixels_kx1g(7, 5));
                EXPECT_TRUE(img->GetPixels_kx1g(6, 5));
                for (int y = 0; y < 24; ++y)
                    EXPECT_TRUE(img->GetPixels_kx1g(1, y) && img->GetPixels_kx1g(28, y));
            }
            if (c.Ops == std::string("ed") && ws == 3) {
                EXPECT_TRUE(img->GetPixels_kx1g(24, 4));   // speck gone
                EXPECT_FALSE(img->GetPixels_kx1g(9, 7));   // block kept
            }
            if (c.Ops == std::string("de") && ws == 3) {
                EXPECT_FALSE(img->GetPixels_kx1g(12, 10));  // hole filled
            }
        }
    }
}

TEST(Morph1bit, IterationsAndSizesAtTheLimits)
{
    auto b = std::make_unique<TKXBitmap>(12, 9, kx1g);
    b->Fill(0);
    b->SetPixels_kx1g(5, 4, true);
    const std::string before = Raw1(*b);
    KXmorph1bit(b.get(), 1, 1, -1, true, {}, nullptr);
    KXmorph1bit(b.get(), 0, 1, 3, true, {}, nullptr);
    EXPECT_EQ(Raw1(*b), before);
    // Endless iterations end at once: the states repeat.
    auto c = std::make_unique<TKXBitmap>();
    c->Assign(b.get());
    KXmorph1bit(b.get(), 2147483647, 3, 3, false, {}, nullptr);
    KXmorph1bit(c.get(), 3, 3, 3, false, {}, nullptr);
    EXPECT_EQ(Raw1(*b), Raw1(*c));
    KXmorph1bit(b.get(), 2147483647, 1, 2147483647, false, {}, nullptr);
    EXPECT_EQ(Raw1(*b).find('\1'), std::string::npos);
}

TEST(MedianFilterInterop, AllTypesEqualNumPyRanks)
{
    struct Case {
        int ww, wh, offset, gain, sharpness, threshold, type;
    };
    for (const Case& c : {Case{3, 3, 50, 10, 50, 0, 0}, Case{3, 3, 50, 10, 50, 60, 0}, Case{5, 3, 40, 10, 50, 90, 0},
                          Case{4, 4, 50, 10, 50, 30, 0}, Case{3, 5, 50, 10, 100, 0, 1}, Case{5, 5, 60, 10, 20, 0, 1},
                          Case{3, 3, 50, 40, 0, 50, 2}, Case{5, 4, 55, 200, 0, 70, 2}}) {
        auto b = Noise24(21, 15, uint32_t(c.ww * 31 + c.type + c.threshold), c.type == 2);
        if (c.type != 2)
            b = kxtest::Image24(21, 15, [&](int x, int y) {
                const uint32_t v = Hash(uint32_t(y * 21 + x + c.threshold * 1000));
                return CreateRGB(uint8_t(v & 255), uint8_t((v >> 8) & 255), uint8_t((v >> 16) & 255));
            });
        char args[128];
        std::snprintf(args, sizeof args, "21 15 %d %d %d %d %d %d %d", c.ww, c.wh, c.offset, c.gain, c.sharpness,
                      c.threshold, c.type);
        const std::string want = Oracle("median", Raw24(*b), args);
        _KXMedianFilter(b.get(), c.ww, c.wh, c.offset, c.gain, c.sharpness, c.threshold, TKXMedFilType(c.type), {},
                        nullptr);
        EXPECT_EQ(Diff(Raw24(*b), want), "") << args;
    }
}

TEST(MedianFilter, UniformEdgesAndRefusedWindows)
{
    // Uniform grey: g = M, so V = blimit(Trunc(O)), white where 255 - V >= T.
    for (int offset : {0, 50, 60, 100})
        for (int threshold : {0, 40, 100}) {
            auto b = kxtest::Image24(9, 9, [](int, int) { return kxtest::Grey(77); });
            _KXMedianFilter(b.get(), 3, 3, offset, 10, 0, threshold, mfEdgeExtract, {}, nullptr);
            const int V = blimit(int((offset - 50) * 5.1));
            const int T = int(threshold * 2.56);
            EXPECT_EQ(b->GetPixels_kx24RGB(4, 4).g, 255 - V >= T ? 255 : 0) << offset << " " << threshold;
            EXPECT_EQ(b->GetPixels_kx24RGB(0, 0).g, 255);  // the border is white
        }
    for (auto [ww, wh, sharp, type] : {std::tuple{0, 3, 50, mfMedianFilter}, std::tuple{3, -1, 50, mfMedianFilter},
                                       std::tuple{1, 1, 50, mfSharpen}, std::tuple{3, 3, 109, mfSharpen}}) {
        auto b = Noise24(8, 8, 9, false);
        const std::string before = Raw24(*b);
        _KXMedianFilter(b.get(), ww, wh, 50, 10, sharp, 0, type, {}, nullptr);
        EXPECT_EQ(Raw24(*b), before) << ww << "x" << wh << " " << sharp;
    }
}

TEST(WallisFilter, UniformBinarizeGivesOneColourAndMethodsConvert)
{
    for (int level : {30, 220}) {
        auto b = kxtest::Image24(20, 14, [&](int, int) { return kxtest::Grey(level); });
        _KXWallisFilter(b.get(), 10, 10, 50, 50, 1.0, 0, 50, true, {}, nullptr);
        const TRGB first = b->GetPixels_kx24RGB(0, 0);
        EXPECT_TRUE(first.r == 0 || first.r == 255);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_TRUE(b->GetPixels_kx24RGB(x, y) == first);
    }
    // With Alpha 100 the mean target sets the offset: a flat image becomes lightness Mean.
    auto b = kxtest::Image24(16, 16, [](int, int) { return CreateRGB(200, 40, 40); });
    _KXWallisFilter(b.get(), 10, 10, 50, 50, 1.0, 100, 50, false, {}, nullptr);
    double h, s, l;
    RGB2HSL(b->GetPixels_kx24RGB(5, 5), h, s, l);
    EXPECT_NEAR(l, 0.5, 0.01);

    TKestrixProc proc;
    proc.GetKXBitmap()->Allocate(12, 12, kx8g);
    proc.GetKXBitmap()->Fill(100);
    proc.WallisFilter(10, 10, 50, 50, 1.0, 0, 50, true);
    EXPECT_EQ(proc.GetKXBitmap()->GetPixelFormat(), kx24RGB);
    EXPECT_EQ(proc.GetUndoCaptions(0), "WallisFilter");
    proc.Maximum(2);
    EXPECT_EQ(proc.GetUndoCaptions(0), "Maximum 2");
}

TEST(WallisFilterInterop, LightnessEqualsNumPyWindowsAndProgressCountsExtendedRows)
{
    const int w = 40, h = 30;
    // Smooth ramps with a few sharp spots, so window means and deviations vary over the image.
    auto source = [&] {
        return kxtest::Image24(w, h, [&](int x, int y) {
            const uint32_t v = Hash(uint32_t(y * w + x));
            const int spot = v % 11 == 0 ? 120 : 0;
            return CreateRGB(uint8_t(std::min(255, x * 5 + spot)), uint8_t(y * 7), uint8_t((x + y) * 3));
        });
    };
    struct Case {
        int ww, wh, mean, stdev;
        double gain;
        int alpha, maxstdev;
    };
    // Windows of 21 (the least), 29, 41 and 44 (even) pixels on the 59-pixel reference side;
    // MaxStDev 10 and 18 limit the deviation everywhere or in part.
    for (const Case& c : {Case{10, 10, 50, 50, 1.0, 0, 50}, Case{50, 70, 40, 80, 2.5, 40, 18},
                          Case{75, 50, 60, 30, 0.5, 100, 10}, Case{70, 75, 50, 50, 1.0, 20, 50}}) {
        char args[128];
        std::snprintf(args, sizeof args, "%d %d %d %d %d %d %g %d %d", w, h, c.ww, c.wh, c.mean, c.stdev, c.gain,
                      c.alpha, c.maxstdev);
        auto b = source();
        const std::string bytes = Oracle("wallis", Raw24(*b), args);
        ASSERT_EQ(bytes.size(), size_t(w) * h * sizeof(double)) << args;
        std::vector<double> want(size_t(w) * h);
        std::memcpy(want.data(), bytes.data(), bytes.size());

        _KXWallisFilter(b.get(), c.ww, c.wh, c.mean, c.stdev, c.gain, c.alpha, c.maxstdev, false, {}, nullptr);
        auto bin = source();
        _KXWallisFilter(bin.get(), c.ww, c.wh, c.mean, c.stdev, c.gain, c.alpha, c.maxstdev, true, {}, nullptr);
        int checked = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double l = want[size_t(y) * w + x];
                double hh, ss, ll;
                RGB2HSL(b->GetPixels_kx24RGB(x, y), hh, ss, ll);
                // The new colour is made of whole bytes: its lightness lies within one level.
                ASSERT_NEAR(ll, l, 1.0 / 255 + 1e-9) << args << " at " << x << "," << y;
                if (std::fabs(l - 0.5) < 1e-9)
                    continue;
                ++checked;
                ASSERT_EQ(bin->GetPixels_kx24RGB(x, y).g, l > 0.5 ? 255 : 0) << args << " at " << x << "," << y;
            }
        EXPECT_GT(checked, w * h / 2) << args;
    }

    // One report per row of the image extended by 15 rows above and below.
    std::vector<int> got;
    auto b = source();
    _KXWallisFilter(b.get(), 10, 10, 50, 50, 1.0, 0, 50, true, [&](TObject*, int p) { got.push_back(p); }, nullptr);
    std::vector<int> want;
    for (int k = 0; k < h + 30; ++k)
        want.push_back(int(double(k) / (h + 30) * 100) + 1);
    EXPECT_EQ(got, want);
}
