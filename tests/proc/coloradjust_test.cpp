// The colour adjustments: the table-driven and luma-chroma ones against an independent
// NumPy transcription, the documented identities and fixed points, progress, and the
// component's methods with their captions, conversion, undo and selection.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/mask.h"
#include "kestrixproc_support.h"
#include "proc/coloradjust.h"
#include "proc/colorspace.h"
#include "proc/histogram.h"
#include "proc/kestrixproc.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace Kestrixproc;
using namespace kxproctest;

namespace {

std::string Packed(TKXBitmap* b)
{
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(b->GetWidth()) * 3);
    return s;
}

TRGB Px(TKXBitmap* b, int x, int y)
{
    return b->GetPixels_kx24RGB(x, y);
}

fs::path Script(const char* Name)
{
    fs::path script = fs::path(__FILE__).parent_path() / Name;
    if (script.is_relative())
        script = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / script;
    return script;
}

// A kx24RGB image where every level of every channel occurs (plus noise rows).
Img AllLevels(uint32_t Seed)
{
    Img b = Make(64, 12, kx24RGB, Seed);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        b->SetPixels_kx24RGB(i % 64, i / 64, TRGB{v, static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
    }
    return b;
}

}  // namespace

TEST(ColorAdjustInterop, MatchPythonTranscriptionByteForByte)
{
    kxtest::TempDir dir;
    std::ostringstream cases;
    int k = 0;
    auto run = [&](const std::string& Line, const std::function<void(TKXBitmap*)>& Work) {
        Img b = AllLevels(static_cast<uint32_t>(k + 1));
        kxtest::WriteFileBytes(dir.file("img_" + std::to_string(k) + ".raw"), Packed(b.get()));
        Work(b.get());
        kxtest::WriteFileBytes(dir.file("out_" + std::to_string(k) + ".raw"), Packed(b.get()));
        cases << k << ' ' << Line.substr(0, Line.find(' ')) << " 64 12" << Line.substr(Line.find(' ')) << '\n';
        ++k;
    };
    auto s = [](auto... v) {
        std::ostringstream o;
        ((o << ' ' << v), ...);
        return o.str();
    };
    for (int c : {0, 7, 35, -1, -37, -100, -250, 400}) {
        for (auto r : {std::array{0, 0, 64, 12}, std::array{5, 2, 40, 9}, std::array{-3, -1, 99, 5}}) {
            run("contrast" + s(c, 100, 30, 200, r[0], r[1], r[2], r[3]), [&](TKXBitmap* b) {
                _ContrastRGB(b, c, 100, 30, 200, r[0], r[1], r[2], r[3], {}, nullptr);
            });
        }
    }
    for (auto v : {std::array{300, -20, 0}, std::array{-255, 255, 17}}) {
        run("intensityrgb" + s(v[0], v[1], v[2], 3, 1, 50, 11),
            [&](TKXBitmap* b) { _IntensityRGBall(b, v[0], v[1], v[2], 3, 1, 50, 11, {}, nullptr); });
    }
    for (double g : {0.3, 0.45, 1.0, 1.8, 2.2, 7.5})
        for (int ch : {7, 2, 5}) {
            std::ostringstream gs;
            gs.precision(17);
            gs << g;
            run("gamma " + gs.str() + s(ch), [&](TKXBitmap* b) {
                TKXChannels set = 0;
                if (ch & 1)
                    set |= 1u << kxcRed;
                if (ch & 2)
                    set |= 1u << kxcGreen;
                if (ch & 4)
                    set |= 1u << kxcBlue;
                _KXGammaCorrect(b, g, set, {}, nullptr);
            });
        }
    for (int a : {0, 50, 100, 137, 200, -60})
        run("saturation" + s(a), [&](TKXBitmap* b) { KXAdjustSaturation(b, a, {}, nullptr); });
    for (int a : {0, 15, 90, -45, 180, 359, 1000})
        run("tint" + s(a), [&](TKXBitmap* b) { KXAdjustTint(b, a, {}, nullptr); });
    for (auto v : {std::array{256, 0, 256}, std::array{300, 40, 128}, std::array{128, -60, 512},
                   std::array{512, 100, 0}, std::array{0, -100, 300}, std::array{-100, 73, 256}}) {
        run("bcs" + s(v[0], v[1], v[2]),
            [&](TKXBitmap* b) { KXAdjustBrightnessContrastSaturation(b, v[0], v[1], v[2], {}, nullptr); });
    }
    for (auto v : {std::array{-100, 0}, std::array{60, -40}, std::array{400, 30}, std::array{-300, 150},
                   std::array{-1, 100}}) {
        run("contrast3" + s(v[0], v[1], 1, 0, 1),
            [&](TKXBitmap* b) { _Contrast3(b, v[0], v[1], true, false, true, {}, nullptr); });
    }
    for (auto v : {std::array{0, 100, 50}, std::array{20, 200, -70}, std::array{0, 255, 300},
                   std::array{100, 103, 9}, std::array{30, 31, 5}, std::array{10, 250, -500}})
        for (int lum : {0, 1}) {
            run("intensity" + s(v[0], v[1], v[2], lum, 1, 1, 0), [&](TKXBitmap* b) {
                _Intensity(b, v[0], v[1], v[2], lum != 0, true, true, false, {}, nullptr);
            });
        }
    kxtest::WriteFileBytes(dir.file("cases.txt"), cases.str());

    const fs::path script = Script("coloradjust_check.py");
    ASSERT_TRUE(fs::exists(script)) << script;
    std::string text;
    const int rc =
        kxtest::RunCommand(std::string(kxtest::kPython) + " " + script.string() + " " + dir.path() + " 2>&1", &text);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_NE(text.find("checked " + std::to_string(k) + " cases"), std::string::npos) << text;
}

TEST(ColorAdjust, IdentitiesAndFixedPoints)
{
    const Img source = AllLevels(3);
    const std::string before = Packed(source.get());
    const int w = source->GetWidth(), h = source->GetHeight();
    struct Identity {
        const char* Name;
        std::function<void(TKXBitmap*)> Work;
    } const identities[] = {
        {"Contrast 0", [&](TKXBitmap* b) { _ContrastRGB(b, 0, 17, 99, 200, 0, 0, w, h, {}, nullptr); }},
        {"gamma 1", [](TKXBitmap* b) { _KXGammaCorrect(b, 1, kxcAllChannels, {}, nullptr); }},
        {"gamma 0", [](TKXBitmap* b) { _KXGammaCorrect(b, 0, kxcAllChannels, {}, nullptr); }},
        {"gamma -2", [](TKXBitmap* b) { _KXGammaCorrect(b, -2, kxcAllChannels, {}, nullptr); }},
        {"gamma NaN",
         [](TKXBitmap* b) { _KXGammaCorrect(b, std::numeric_limits<double>::quiet_NaN(), kxcAllChannels, {}, nullptr); }},
        {"gamma on no channel", [](TKXBitmap* b) { _KXGammaCorrect(b, 2.2, 0, {}, nullptr); }},
        {"brightness-contrast-saturation 0",
         [](TKXBitmap* b) { KXAdjustBrightnessContrastSaturation(b, 256, 0, 256, {}, nullptr); }},
        {"IntensityRGBall 0", [&](TKXBitmap* b) { _IntensityRGBall(b, 0, 0, 0, 0, 0, w, h, {}, nullptr); }},
        {"Contrast3 0", [](TKXBitmap* b) { _Contrast3(b, 0, 50, true, true, true, {}, nullptr); }},
        {"Intensity from 255", [](TKXBitmap* b) { _Intensity(b, 255, 300, 50, false, true, true, true, {}, nullptr); }},
        {"Intensity band of 1", [](TKXBitmap* b) { _Intensity(b, 40, 41, 50, false, true, true, true, {}, nullptr); }},
        {"Intensity to 0", [](TKXBitmap* b) { _Intensity(b, -10, 0, 50, false, true, true, true, {}, nullptr); }},
        {"Intensity amount 0", [](TKXBitmap* b) { _Intensity(b, 0, 100, 0, true, true, true, true, {}, nullptr); }},
        {"empty rectangle", [&](TKXBitmap* b) { _IntensityRGBall(b, 50, 50, 50, 10, 3, 10, h, {}, nullptr); }},
    };
    for (const Identity& c : identities) {
        Img b = Copy(source.get());
        c.Work(b.get());
        EXPECT_TRUE(Packed(b.get()) == before) << c.Name;
    }

    // One full turn of hue gives what no turn gives.
    for (bool hsl : {true, false}) {
        Img turned = Copy(source.get()), plain = Copy(source.get());
        if (hsl) {
            _HSLvar(turned.get(), 360, 0, 0, 0, 0, w, h, {}, nullptr);
            _HSLvar(plain.get(), 0, 0, 0, 0, 0, w, h, {}, nullptr);
        } else {
            _HSVvar(turned.get(), 360, 0, 0, 0, 0, w, h, {}, nullptr);
            _HSVvar(plain.get(), 0, 0, 0, 0, 0, w, h, {}, nullptr);
        }
        EXPECT_TRUE(Packed(turned.get()) == Packed(plain.get())) << hsl;
    }

    // Contrast -100: every channel its mean.
    {
        Img b = Copy(source.get());
        int r, g, bl;
        _GetMediaContrastRGB(b.get(), r, g, bl);
        _ContrastRGB(b.get(), -100, r, g, bl, 0, 0, w, h, {}, nullptr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_TRUE(EqualRGB(Px(b.get(), x, y), CreateRGB(uint8_t(r), uint8_t(g), uint8_t(bl)))) << x << "," << y;
    }
    // IntensityRGBall with R 300: red 255, the others kept.
    {
        Img b = Copy(source.get());
        _IntensityRGBall(b.get(), 300, 0, 0, 0, 0, w, h, {}, nullptr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TRGB was = Px(source.get(), x, y), now = Px(b.get(), x, y);
                ASSERT_EQ(now.r, 255);
                ASSERT_EQ(now.g, was.g);
                ASSERT_EQ(now.b, was.b);
            }
    }
    // Gamma on green only; saturation 0 gives the luma in every channel; saturation 100
    // and tint 0 move a channel by at most the rounding of luma and differences.
    {
        Img gamma = Copy(source.get()), grey = Copy(source.get()), tint = Copy(source.get()), keep = Copy(source.get());
        _KXGammaCorrect(gamma.get(), 2.2, 1u << kxcGreen, {}, nullptr);
        KXAdjustSaturation(grey.get(), 0, {}, nullptr);
        KXAdjustSaturation(keep.get(), 100, {}, nullptr);
        KXAdjustTint(tint.get(), 0, {}, nullptr);
        int greenChanged = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TRGB was = Px(source.get(), x, y);
                const TRGB g = Px(gamma.get(), x, y);
                EXPECT_EQ(g.r, was.r);
                EXPECT_EQ(g.b, was.b);
                greenChanged += g.g != was.g;
                const int lumaX100 = 59 * was.g + 30 * was.r + 11 * was.b;
                const TRGB y0 = Px(grey.get(), x, y);
                EXPECT_EQ(y0.r, y0.g);
                EXPECT_EQ(y0.g, y0.b);
                EXPECT_LE(std::abs(y0.r * 100 - lumaX100), 50);
                const TRGB s = Px(keep.get(), x, y);
                EXPECT_LE(std::abs(s.r - was.r), 1);
                EXPECT_LE(std::abs(s.g - was.g), 1);
                EXPECT_LE(std::abs(s.b - was.b), 1);
                const TRGB t = Px(tint.get(), x, y);
                EXPECT_LE(std::abs(t.r - was.r), 2);
                EXPECT_LE(std::abs(t.g - was.g), 2);
                EXPECT_LE(std::abs(t.b - was.b), 2);
            }
        EXPECT_GT(greenChanged, 200);
    }
    // The level band (0, 100, 50): +1 at level 0, +51 at level 50, +1 at level 100, by
    // level and by the pixel's mean.
    for (bool lum : {false, true}) {
        auto b = std::make_unique<TKXBitmap>(3, 1, kx24RGB);
        b->SetPixels_kx24RGB(0, 0, CreateRGB(0, 0, 0));
        b->SetPixels_kx24RGB(1, 0, CreateRGB(50, 50, 50));
        b->SetPixels_kx24RGB(2, 0, CreateRGB(100, 100, 100));
        _Intensity(b.get(), 0, 100, 50, lum, true, true, true, {}, nullptr);
        EXPECT_TRUE(EqualRGB(Px(b.get(), 0, 0), CreateRGB(1, 1, 1))) << lum;
        EXPECT_TRUE(EqualRGB(Px(b.get(), 1, 0), CreateRGB(101, 101, 101))) << lum;
        EXPECT_TRUE(EqualRGB(Px(b.get(), 2, 0), CreateRGB(101, 101, 101))) << lum;
    }
}

TEST(ColorAdjust, ColorizeGivesTheHueAtTheGreyLevel)
{
    Img b = AllLevels(5);
    const Img before = Copy(b.get());
    _Colorize(b.get(), 120, 99, 1.0, {}, nullptr);
    for (int y = 0; y < b->GetHeight(); ++y)
        for (int x = 0; x < b->GetWidth(); ++x) {
            const TRGB was = Px(before.get(), x, y);
            const int level = (was.r * gRedToGrayCoef + was.g * gGreenToGrayCoef + was.b * gBlueToGrayCoef) >> 8;
            TRGB want{};
            HSV2RGB(want, 120, 99, level);
            ASSERT_TRUE(EqualRGB(Px(b.get(), x, y), want)) << x << "," << y;
            // Pure green at full saturation: red and blue are 0.
            ASSERT_EQ(want.r, 0);
        }
    // Saturation 0 and luminosity 0 give black; a huge or NaN luminosity stays defined.
    for (double lum : {0.0, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN()}) {
        Img c = Copy(before.get());
        _Colorize(c.get(), 0, 0, lum, {}, nullptr);
        const TRGB p = Px(c.get(), 5, 5);
        EXPECT_EQ(p.r, p.g);
        EXPECT_EQ(p.g, p.b);
        if (lum == 0) {
            EXPECT_EQ(p.r, 0);
        }
    }
}

TEST(ColorAdjust, ProgressOfRectangleAndWholeImageWorkers)
{
    Img b = Make(5, 10, kx24RGB, 1);
    std::vector<int> reports;
    TObject sender;
    auto hook = [&](TObject* s, int per) {
        EXPECT_EQ(s, &sender);
        reports.push_back(per);
    };
    _IntensityRGBall(b.get(), 1, 1, 1, 0, 2, 5, 6, hook, &sender);
    EXPECT_EQ(reports, (std::vector<int>{28, 57, 85, 114}));  // Trunc(k x 100 / 3.5)
    reports.clear();
    KXAdjustTint(b.get(), 10, hook, &sender);
    EXPECT_EQ(reports, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
}

TEST(ColorAdjust, OtherFormatsAreLeftAlone)
{
    for (TKXPixelFormat pf : {kx1g, kx8g, kx8p, kx16g, kx48RGB, kxCMYK}) {
        Img b = Make(6, 4, pf, 3);
        const std::string before = Dump(b.get());
        _ContrastRGB(b.get(), 30, 1, 2, 3, 0, 0, 6, 4, {}, nullptr);
        _HSLvar(b.get(), 30, 10, 10, 0, 0, 6, 4, {}, nullptr);
        _HSVvar(b.get(), 30, 10, 10, 0, 0, 6, 4, {}, nullptr);
        _IntensityRGBall(b.get(), 30, 10, 10, 0, 0, 6, 4, {}, nullptr);
        _KXGammaCorrect(b.get(), 2, kxcAllChannels, {}, nullptr);
        _Colorize(b.get(), 30, 50, 1, {}, nullptr);
        KXAdjustSaturation(b.get(), 150, {}, nullptr);
        KXAdjustTint(b.get(), 30, {}, nullptr);
        KXAdjustBrightnessContrastSaturation(b.get(), 300, 20, 300, {}, nullptr);
        _Contrast3(b.get(), 30, 0, true, true, true, {}, nullptr);
        _Intensity(b.get(), 0, 200, 30, false, true, true, true, {}, nullptr);
        EXPECT_EQ(Dump(b.get()), before) << int(pf);
    }
}

// ---------------------------------------------------------------------------
// The component's methods

namespace {

struct MethodCase {
    const char* Name;
    const char* Caption;
    std::function<void(TKestrixProc&)> Via;
    std::function<void(TKXBitmap*)> Direct;
};

const std::vector<MethodCase>& Methods()
{
    static const std::vector<MethodCase> cases = {
        {"Contrast", "Contrast -35", [](TKestrixProc& p) { p.Contrast(-35); },
         [](TKXBitmap* b) {
             int r, g, bl;
             _GetMediaContrastRGB(b, r, g, bl);
             _ContrastRGB(b, -35, r, g, bl, 0, 0, b->GetWidth(), b->GetHeight(), {}, nullptr);
         }},
        {"HSLvar", "HSLvar 40,-10,5", [](TKestrixProc& p) { p.HSLvar(40, -10, 5); },
         [](TKXBitmap* b) { _HSLvar(b, 40, -10, 5, 0, 0, b->GetWidth(), b->GetHeight(), {}, nullptr); }},
        {"HSVvar", "HSVvar -30,20,-7", [](TKestrixProc& p) { p.HSVvar(-30, 20, -7); },
         [](TKXBitmap* b) { _HSVvar(b, -30, 20, -7, 0, 0, b->GetWidth(), b->GetHeight(), {}, nullptr); }},
        {"IntensityRGBall", "IntensityRGBall 300,-4,9", [](TKestrixProc& p) { p.IntensityRGBall(300, -4, 9); },
         [](TKXBitmap* b) { _IntensityRGBall(b, 300, -4, 9, 0, 0, b->GetWidth(), b->GetHeight(), {}, nullptr); }},
        {"GammaCorrect", "GammaCorrect", [](TKestrixProc& p) { p.GammaCorrect(1.7, 1u << kxcRed | 1u << kxcBlue); },
         [](TKXBitmap* b) { _KXGammaCorrect(b, 1.7, 1u << kxcRed | 1u << kxcBlue, {}, nullptr); }},
        {"Colorize", "Colorize", [](TKestrixProc& p) { p.Colorize(200, 60, 0.8); },
         [](TKXBitmap* b) { _Colorize(b, 200, 60, 0.8, {}, nullptr); }},
        {"AdjustSaturation", "AdjustSaturation", [](TKestrixProc& p) { p.AdjustSaturation(-40); },
         [](TKXBitmap* b) { KXAdjustSaturation(b, 60, {}, nullptr); }},
        {"AdjustTint", "AdjustTint", [](TKestrixProc& p) { p.AdjustTint(75); },
         [](TKXBitmap* b) { KXAdjustTint(b, 75, {}, nullptr); }},
        {"AdjustBrightnessContrastSaturation", "AdjustBrightnessContrastSaturation",
         [](TKestrixProc& p) { p.AdjustBrightnessContrastSaturation(10, -20, 30); },
         // Trunc(1.1 x 256) = 281, Trunc(1.3 x 256) = 332.
         [](TKXBitmap* b) { KXAdjustBrightnessContrastSaturation(b, 281, -20, 332, {}, nullptr); }},
        {"Contrast3", "Contrast3", [](TKestrixProc& p) { p.Contrast3(-100, 20, false, true, true); },
         [](TKXBitmap* b) { _Contrast3(b, -100, 20, false, true, true, {}, nullptr); }},
        {"Intensity", "Intensity", [](TKestrixProc& p) { p.Intensity(10, 200, 40, true, true, false, true); },
         [](TKXBitmap* b) { _Intensity(b, 10, 200, 40, true, true, false, true, {}, nullptr); }},
    };
    return cases;
}

class AdjustMethod : public ::testing::TestWithParam<size_t> {};

}  // namespace

TEST_P(AdjustMethod, MatchesItsWorkerAfterConversionWithUndo)
{
    const MethodCase& c = Methods()[GetParam()];
    Img image = Make(9, 6, kx48RGB, 4);
    const Img original = Copy(image.get());
    TProbe proc;
    Events events;
    events.Hook(proc);
    proc.SetKXBitmap(image.get());
    c.Via(proc);

    Img expected = Copy(original.get());
    expected->SetPixelFormat(kx24RGB);
    c.Direct(expected.get());
    EXPECT_EQ(Dump(image.get()), Dump(expected.get()));
    EXPECT_EQ(events.Count("finish"), 1);
    ASSERT_FALSE(events.List.empty());
    EXPECT_EQ(events.List.back(), "finish");
    ASSERT_EQ(proc.GetUndoCount(), 1);
    EXPECT_EQ(proc.GetUndoCaptions(0), c.Caption);
    EXPECT_EQ(Dump(proc.UndoImage(0)), Dump(original.get()));

    // Without AutoConvertFormat another format is refused: nothing changes, no finish.
    Img refused = Copy(original.get());
    TProbe strict;
    Events quiet;
    quiet.Hook(strict);
    strict.SetKXBitmap(refused.get());
    strict.SetAutoConvertFormat(false);
    c.Via(strict);
    EXPECT_EQ(Dump(refused.get()), Dump(original.get()));
    EXPECT_EQ(quiet.Count("finish"), 0);
}

INSTANTIATE_TEST_SUITE_P(KestrixProc, AdjustMethod, ::testing::Range<size_t>(0, Methods().size()),
                         [](const auto& info) { return std::string(Methods()[info.param].Name); });

TEST(ColorAdjustMethods, GammaNotAboveZeroDoesNothingAtAll)
{
    for (double g : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        Img image = Make(4, 3, kx8g, 1);
        const std::string before = Dump(image.get());
        TProbe proc;
        Events events;
        events.Hook(proc);
        proc.SetKXBitmap(image.get());
        proc.GammaCorrect(g, kxcAllChannels);
        EXPECT_EQ(Dump(image.get()), before);
        EXPECT_EQ(proc.GetUndoCount(), 0);
        EXPECT_TRUE(events.List.empty());
    }
}

TEST(ColorAdjustMethods, SelectionChangesOnlySelectedPixelsAndContrastUsesWholeImageMeans)
{
    Img image = Make(10, 8, kx24RGB, 12);
    const Img original = Copy(image.get());
    TKXMask mask;
    mask.AllocateBits(10, 8, 1);
    for (int y = 2; y <= 5; ++y)
        for (int x = 1 + y % 2; x <= 7; x += 2)
            mask.SetPixel(x, y, 1);
    TProbe proc;
    proc.SetKXBitmap(image.get());
    proc.Selection = &mask;
    proc.Contrast(40);

    int r, g, b;
    _GetMediaContrastRGB(original.get(), r, g, b);
    Img expected = Copy(original.get());
    _ContrastRGB(expected.get(), 40, r, g, b, 0, 0, 10, 8, {}, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const TRGB want = mask.GetPixel(x, y) ? Px(expected.get(), x, y) : Px(original.get(), x, y);
            EXPECT_TRUE(EqualRGB(Px(image.get(), x, y), want)) << x << "," << y;
        }
    proc.Undo();
    EXPECT_EQ(Dump(image.get()), Dump(original.get()));
}
