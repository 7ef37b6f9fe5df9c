// Histogram corrections and white balance: every routine against a numpy transcription
// (kx48RGB where it applies), the equalisation against Pillow, the edges the routines
// leave alone, and the luminosity difference of a large image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "core/bitmap.h"
#include "kestrixproc_support.h"
#include "proc/corrections.h"
#include "proc/kestrixproc.h"
#include "test_support.h"

using namespace Kestrixproc;
using kxproctest::Img;

namespace {

std::string Pixels(TKXBitmap* b)
{
    std::string s;
    const size_t n = size_t(b->GetWidth()) * (b->GetPixelFormat() == kx48RGB ? 6 : 3);
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), n);
    return s;
}

// Noise with a narrow range in each channel, some light grey pixels (the automatic white
// counts those) and a few zeros.
Img Scene(int W, int H, TKXPixelFormat pf, uint32_t Seed)
{
    Img b = kxproctest::Make(W, H, pf, Seed);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t n = kxproctest::Noise(uint32_t(y * W + x) + Seed * 101);
            TRGB c{uint8_t(30 + n % 150), uint8_t(60 + n / 3), uint8_t(20 + (n * 7) % 190)};
            if (n % 11 == 0)
                c = TRGB{uint8_t(200 + n % 40), uint8_t(205 + n % 37), uint8_t(210 + n % 30)};
            if (n % 29 == 0)
                c.b = 0;
            if (pf == kx24RGB)
                b->SetPixels_kx24RGB(x, y, c);
            else
                b->SetPixels_kx48RGB(x, y, TRGB48{uint16_t(c.r * 256 + n), uint16_t(c.g * 257), uint16_t(c.b * 250 + 3)});
        }
    return b;
}

}  // namespace

TEST(CorrectionsInterop, RoutinesEqualNumPyTranscription)
{
    kxtest::TempDir dir;
    std::ostringstream cases;
    cases << "weights " << gRedToGrayCoef << ' ' << gGreenToGrayCoef << ' ' << gBlueToGrayCoef << '\n';
    int k = 0;
    auto run = [&](const std::string& Op, TKXPixelFormat pf, uint32_t Seed, const std::function<void(TKXBitmap*)>& Work) {
        Img b = Scene(23, 17, pf, Seed);
        kxtest::WriteFileBytes(dir.file("img_" + std::to_string(k) + ".raw"), Pixels(b.get()));
        Work(b.get());
        kxtest::WriteFileBytes(dir.file("out_" + std::to_string(k) + ".raw"), Pixels(b.get()));
        const std::string head = Op.substr(0, Op.find(' '));
        const std::string rest = Op.find(' ') == std::string::npos ? "" : Op.substr(Op.find(' ') + 1);
        cases << k << ' ' << head << " 23 17 " << (pf == kx48RGB ? 6 : 3) << ' ' << rest << '\n';
        ++k;
    };
    const TKXProgressEvent none;
    run("histeq 0 0 0 255 255 255 0 0 23 17", kx24RGB, 1,
        [&](TKXBitmap* b) { _HistEqualize(b, {0, 0, 0}, {255, 255, 255}, 0, 0, 23, 17, none, nullptr); });
    run("histeq 40 100 10 200 0 250 -3 2 15 99", kx24RGB, 2,
        [&](TKXBitmap* b) { _HistEqualize(b, {40, 100, 10}, {200, 0, 250}, -3, 2, 15, 99, none, nullptr); });
    run("histeq 255 30 30 255 90 20 0 0 23 17", kx24RGB, 3,
        [&](TKXBitmap* b) { _HistEqualize(b, {255, 30, 30}, {255, 90, 20}, 0, 0, 23, 17, none, nullptr); });
    run("autoeq 0 0 23 17", kx24RGB, 4, [&](TKXBitmap* b) { _HistAutoEqualize(b, 0, 0, 23, 17, none, nullptr); });
    run("autoeq -2 3 12 30", kx24RGB, 5, [&](TKXBitmap* b) { _HistAutoEqualize(b, -2, 3, 12, 30, none, nullptr); });
    for (float a : {1.0f, 0.0f, 2.0f, -1.0f, 0.5f})
        run("contrast2 " + std::to_string(a), kx24RGB, 6, [&](TKXBitmap* b) { KXContrast2(b, a, none, nullptr); });
    for (auto [s0, br0] : {std::pair{1.0f, 1.0f}, {0.5f, 2.0f}, {-1.0f, 0.0f}}) {
        const float s = s0, br = br0;  // lambdas capture variables, not bindings
        run("sbhist " + std::to_string(s) + " " + std::to_string(br), kx24RGB, 7,
            [&](TKXBitmap* b) { KXAutoSBHist(b, s, br, none, nullptr); });
    }
    for (auto c : {std::array{1.0, 1.0, 1.0}, std::array{0.0, 1.0, 1.0}, std::array{1.3, 0.7, 2.5}})
        run("coef " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]), kx24RGB, 8,
            [&](TKXBitmap* b) { KXApplyCoefficients(b, c.data(), none, nullptr); });
    run("grayworld", kx24RGB, 9, [&](TKXBitmap* b) { KXWhiteBalance_grayworld(b, none, nullptr); });
    run("autowhite", kx24RGB, 10, [&](TKXBitmap* b) { KXWhiteBalance_2(b, none, nullptr); });
    run("whiteat 5 6", kx24RGB, 11, [&](TKXBitmap* b) { KXWhiteBalance_3(b, 5, 6, none, nullptr); });
    run("whiteat 23 6", kx24RGB, 11, [&](TKXBitmap* b) { KXWhiteBalance_3(b, 23, 6, none, nullptr); });
    for (TKXPixelFormat pf : {kx24RGB, kx48RGB})
        run("gainoffset", pf, 12, [&](TKXBitmap* b) { KXAdjustGainOffset(b, none, nullptr); });
    for (TKXPixelFormat pf : {kx24RGB, kx48RGB}) {
        Img ref = Scene(31, 9, kx24RGB, 77);
        kxtest::WriteFileBytes(dir.file("ref_" + std::to_string(k) + ".raw"), Pixels(ref.get()));
        run("adjustcolors 31 9", pf, 13, [&](TKXBitmap* b) { KXAdjustColors(ref.get(), b); });
    }
    kxtest::WriteFileBytes(dir.file("cases.txt"), cases.str());
    std::string text;
    const std::string script = kxtest::BesideSource(__FILE__, "corrections_check.py");
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + script + " " + dir.path() + " 2>&1", &text), 0)
        << text;
    EXPECT_NE(text.find("checked " + std::to_string(k) + " cases"), std::string::npos) << text;
}

// Contrast2(1) is a histogram equalisation of brightness: on a grey image it stays close
// to Pillow's equalize.
TEST(CorrectionsInterop, Contrast2OfGreyIsNearPillowEqualize)
{
    kxtest::TempDir dir;
    Img b = std::make_unique<TKXBitmap>(64, 48, kx24RGB);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const auto v = uint8_t(60 + (x * x + y * 3) % 90 + kxproctest::Noise(uint32_t(x + y * 64)) % 8);
            b->SetPixels_kx24RGB(x, y, TRGB{v, v, v});
        }
    std::string grey;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            grey.push_back(char(b->GetPixels_kx24RGB(x, y).g));
    kxtest::WriteFileBytes(dir.file("in.raw"), grey);
    TKestrixProc proc;
    proc.SetAttachedKXBitmap(b.get());
    proc.Contrast2(1);
    std::string out;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            out.push_back(char(b->GetPixels_kx24RGB(x, y).g));
    kxtest::WriteFileBytes(dir.file("out.raw"), out);
    const std::string script =
        "import numpy as np\nfrom PIL import Image, ImageOps\n"
        "a = np.fromfile('" + dir.file("in.raw") + "', dtype=np.uint8).reshape(48, 64)\n"
        "o = np.fromfile('" + dir.file("out.raw") + "', dtype=np.uint8).reshape(48, 64).astype(int)\n"
        "e = np.asarray(ImageOps.equalize(Image.fromarray(a, 'L'))).astype(int)\n"
        "d = np.abs(o - e)\nprint('mean %.3f max %d' % (d.mean(), d.max()))\n"
        "raise SystemExit(0 if d.mean() <= 2 and d.max() <= 4 else 1)\n";
    kxtest::WriteFileBytes(dir.file("eq.py"), script);
    std::string text;
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("eq.py") + " 2>&1", &text), 0) << text;
}

TEST(Corrections, EdgesLeaveTheImage)
{
    Img flat = kxproctest::Solid(9, 7, 90);
    const std::string before = Pixels(flat.get());
    const TKXProgressEvent none;
    struct Case {
        const char* Name;
        std::function<void(TKXBitmap*)> Run;
    } const cases[] = {
        {"gain offset of flat channels", [&](TKXBitmap* b) { KXAdjustGainOffset(b, none, nullptr); }},
        {"auto equalise of one colour", [&](TKXBitmap* b) { _HistAutoEqualize(b, 0, 0, 9, 7, none, nullptr); }},
        {"white at outside", [&](TKXBitmap* b) { KXWhiteBalance_3(b, -1, 3, none, nullptr); }},
        {"white at past the width", [&](TKXBitmap* b) { KXWhiteBalance_3(b, 9, 3, none, nullptr); }},
        {"auto white without light pixels", [&](TKXBitmap* b) { KXWhiteBalance_2(b, none, nullptr); }},
        {"equalise black to white", [&](TKXBitmap* b) { _HistEqualize(b, {0, 0, 0}, {255, 255, 255}, 0, 0, 9, 7, none, nullptr); }},
    };
    for (const Case& c : cases) {
        Img b = kxproctest::Copy(flat.get());
        c.Run(b.get());
        EXPECT_TRUE(Pixels(b.get()) == before) << c.Name;
    }
    // A channel that is zero everywhere keeps its zeros under grey world; the others stay.
    Img noBlue = kxproctest::Solid(4, 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            noBlue->SetPixels_kx24RGB(x, y, TRGB{0, 100, 50});
    KXWhiteBalance_grayworld(noBlue.get(), none, nullptr);
    EXPECT_TRUE(EqualRGB(noBlue->GetPixels_kx24RGB(1, 1), (TRGB{0, 100, 100})));
    // A negative power weighs empty bins 0, so the levels used still spread over the range.
    Img two = kxproctest::Solid(4, 2, 40);
    two->SetPixels_kx24RGB(0, 0, TRGB{200, 200, 200});
    KXContrast2(two.get(), -1, none, nullptr);
    EXPECT_EQ(two->GetPixels_kx24RGB(0, 0).g, 255);
    EXPECT_GT(two->GetPixels_kx24RGB(1, 1).g, 0);
    // Gain and offset stretch red 20..220 to 0..255.
    Img red = kxproctest::Solid(2, 1, 0);
    red->SetPixels_kx24RGB(0, 0, TRGB{5, 5, 20});
    red->SetPixels_kx24RGB(1, 0, TRGB{9, 9, 220});
    KXAdjustGainOffset(red.get(), none, nullptr);
    EXPECT_EQ(red->GetPixels_kx24RGB(0, 0).r, 0);
    EXPECT_EQ(red->GetPixels_kx24RGB(1, 0).r, 255);
    int mn[3], mx[3];
    Img grey = std::make_unique<TKXBitmap>(3, 3, kx8g);
    KXGetChannelRange(grey.get(), mn, mx);
    EXPECT_EQ(mn[0], 65535);
    EXPECT_EQ(mx[2], 0);
}

TEST(Corrections, MethodsTakeTheirCaptionsAndFormats)
{
    Img src = Scene(12, 8, kx48RGB, 3);
    TKestrixProc proc;
    proc.SetAttachedKXBitmap(src.get());
    proc.AdjustGainOffset();
    EXPECT_EQ(src->GetPixelFormat(), kx48RGB);
    EXPECT_EQ(proc.GetUndoCaptions(0), "AdjustGainOffset");
    proc.WhiteBalance_coef(1, 1, 0);  // converts to kx24RGB and removes blue
    EXPECT_EQ(src->GetPixelFormat(), kx24RGB);
    EXPECT_EQ(proc.GetUndoCaptions(0), "WhiteBalance_coef");
    EXPECT_EQ(src->GetPixels_kx24RGB(3, 3).b, 0);
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"HistEqualize", [&] { proc.HistEqualize({10, 10, 10}, {250, 250, 250}); }},
        {"HistAutoEqualize", [&] { proc.HistAutoEqualize(); }},
        {"Contrast2", [&] { proc.Contrast2(1); }},
        {"AdjustLumSatHistogram", [&] { proc.AdjustLumSatHistogram(1, 1); }},
        {"WhiteBalance_GrayWorld", [&] { proc.WhiteBalance_GrayWorld(); }},
        {"WhiteBalance_WhiteAt", [&] { proc.WhiteBalance_WhiteAt(2, 2); }},
        {"WhiteBalance_AutoWhite", [&] { proc.WhiteBalance_AutoWhite(); }},
    };
    for (const auto& [caption, call] : calls) {
        call();
        EXPECT_EQ(proc.GetUndoCaptions(0), caption);
    }
}

TEST(Corrections, LuminosityDifference)
{
    // 4000 x 3000 sums overflow 32 bits; one more red everywhere is a difference of 1.
    Img a = kxproctest::Solid(4000, 3000, 200), b = kxproctest::Solid(4000, 3000, 200);
    for (int y = 0; y < 3000; ++y) {
        uint8_t* row = a->GetScanLine(y);
        for (int x = 0; x < 4000; ++x)
            row[x * 3 + 2] = 201;
    }
    int r = -9, g = -9, bl = -9;
    KXGetLuminosityDiff(a.get(), b.get(), r, g, bl);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(bl, 0);
    KXGetLuminosityDiff(a.get(), a.get(), r, g, bl);
    EXPECT_EQ(r, 0);
    Img small = kxproctest::Solid(5, 5, 0);
    KXGetLuminosityDiff(a.get(), small.get(), r, g, bl);
    EXPECT_EQ(r + g + bl, 0);
    Img w1 = Scene(5, 4, kx48RGB, 1), w2 = Scene(5, 4, kx48RGB, 1);
    w1->SetPixels_kx48RGB(0, 0, TRGB48{uint16_t(w1->GetPixels_kx48RGB(0, 0).r + 20), 0, 0});
    KXGetLuminosityDiff(w1.get(), w2.get(), r, g, bl);
    EXPECT_EQ(r, 1);
}
