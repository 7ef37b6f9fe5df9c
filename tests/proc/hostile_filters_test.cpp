// Hostile ".flt" files (truncated, foreign headers, random bytes) and the filters they
// carry applied with hostile rectangles; hostile parameters of the colour adjustments.
// Runs under the sanitizers too.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "kestrixproc_support.h"
#include "platform/exceptions.h"
#include "proc/coloradjust.h"
#include "proc/filters.h"
#include "test_support.h"

using namespace Kestrixproc;
using namespace kxproctest;

namespace {

constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();

std::string Le32(int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    return {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
}

std::string Pixels(TKXBitmap* b)
{
    const int64_t n = (int64_t(b->GetWidth()) * KXPixelFormatBitCount[b->GetPixelFormat()] + 7) / 8;
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(n));
    return s;
}

// Applies F to a copy of Source over the rectangle and checks that nothing outside the
// rectangle (clipped to the image) changed.
void ApplyAndCheckOutside(TKXBitmap* Source, const TGraphFilter& F, int x1, int y1, int x2, int y2)
{
    Img b = Copy(Source);
    TProgressRec progress;
    progress.OnProgress = [](TObject*, int) {};
    if (b->GetPixelFormat() == kx8g)
        _ApplyFilter8(b.get(), F, x1, y1, x2, y2);
    else
        _ApplyFilter(b.get(), F, x1, y1, x2, y2, progress);
    const int bpp = b->GetPixelFormat() == kx8g ? 1 : 3;
    const int64_t cx1 = std::max(x1, 0), cy1 = std::max(y1, 0);
    const int64_t cx2 = std::min(x2, b->GetWidth()), cy2 = std::min(y2, b->GetHeight());
    for (int y = 0; y < b->GetHeight(); ++y)
        for (int x = 0; x < b->GetWidth(); ++x) {
            if (x >= cx1 && x < cx2 && y >= cy1 && y < cy2)
                continue;
            ASSERT_EQ(std::memcmp(b->GetScanLine(y) + x * bpp, Source->GetScanLine(y) + x * bpp, size_t(bpp)), 0)
                << x << "," << y << " rect " << x1 << "," << y1 << "," << x2 << "," << y2;
        }
}

}  // namespace

TEST(HostileFilterFile, TruncationsAndForeignHeadersRaiseTheReadError)
{
    kxtest::TempDir dir;
    std::string valid = "\x01\x03\x03";
    for (int k = 0; k < 9; ++k)
        valid += Le32(k * 1000 - 4000);
    valid += Le32(-9);
    ASSERT_EQ(valid.size(), 43u);
    const std::string path = dir.file("f.flt");

    for (size_t n = 0; n < valid.size(); ++n) {
        kxtest::WriteFileBytes(path, valid.substr(0, n));
        EXPECT_THROW(LoadFilterFromFile(path), EReadError) << n << " bytes";
    }
    for (size_t i = 0; i < 3; ++i)
        for (int v : {0, 2, 4, 0xFF}) {
            std::string bad = valid;
            bad[i] = static_cast<char>(v);
            if (bad == valid)
                continue;
            kxtest::WriteFileBytes(path, bad + std::string(20, '\x00'));
            EXPECT_THROW(LoadFilterFromFile(path), EReadError) << "byte " << i << " = " << v;
        }
    kxtest::WriteFileBytes(path, valid);
    const TGraphFilter f = LoadFilterFromFile(path);
    EXPECT_EQ(f.Values[0][0], -4000);
    EXPECT_EQ(f.Values[2][2], 4000);
    EXPECT_EQ(f.Divisor, -9);

    EXPECT_THROW(LoadFilterFromFile(dir.file("absent.flt")), EFOpenError);
    EXPECT_THROW(LoadFilterFromFile(dir.path()), EFOpenError);
    EXPECT_THROW(LoadFilterFromFile(""), EFOpenError);
}

TEST(HostileFilterFile, RandomFilesLoadOrRaiseAndTheirFiltersStayInBounds)
{
    kxtest::TempDir dir;
    const std::string path = dir.file("r.flt");
    std::mt19937 rng(7);
    Img rgb = Make(13, 9, kx24RGB, 3);
    Img grey = Make(11, 7, kx8g, 4);
    int loaded = 0;
    for (int round = 0; round < 400; ++round) {
        std::string bytes(static_cast<size_t>(rng() % 80), '\0');
        for (auto& c : bytes)
            c = static_cast<char>(rng());
        // Most files get the right header so that their coefficients are exercised.
        if (round % 4 != 0 && bytes.size() >= 3)
            bytes.replace(0, 3, "\x01\x03\x03");
        kxtest::WriteFileBytes(path, bytes);
        TGraphFilter f;
        try {
            f = LoadFilterFromFile(path);
        } catch (const EReadError&) {
            EXPECT_TRUE(bytes.size() < 43 || bytes.compare(0, 3, "\x01\x03\x03") != 0) << round;
            continue;
        }
        ASSERT_GE(bytes.size(), 43u);
        ++loaded;
        for (int k = 0; k < 9; ++k)
            ASSERT_EQ(Le32(f.Values[k / 3][k % 3]), bytes.substr(size_t(3 + 4 * k), 4));
        ASSERT_EQ(Le32(f.Divisor), bytes.substr(39, 4));
        if (round % 8 == 1) {
            ApplyAndCheckOutside(rgb.get(), f, 0, 0, 13, 9);
            ApplyAndCheckOutside(grey.get(), f, 2, 1, 9, 6);
        }
    }
    EXPECT_GT(loaded, 100);
}

TEST(HostileFilterFile, HostileRectanglesAndCoefficients)
{
    Img rgb = Make(9, 6, kx24RGB, 2);
    Img grey = Make(1, 1, kx8g, 5);
    Img empty = std::make_unique<TKXBitmap>();
    TGraphFilter extreme;
    for (int k = 0; k < 9; ++k)
        extreme.Values[k / 3][k % 3] = k % 2 ? kMin : kMax;
    extreme.Divisor = kMin;
    const std::array<int, 4> rects[] = {
        {kMin, kMin, kMax, kMax}, {-5, -5, 3, 3},  {kMax, kMax, kMax, kMax}, {5, 2, kMin, kMin},
        {8, 5, 9, 6},             {0, 0, 0, 0},    {-1, -1, 0, 0},           {kMax - 1, 0, kMax, 6},
    };
    for (const TGraphFilter& f : {extreme, *KXGetFilter(2), *KXGetFilter(5)})
        for (const auto& r : rects) {
            ApplyAndCheckOutside(rgb.get(), f, r[0], r[1], r[2], r[3]);
            ApplyAndCheckOutside(grey.get(), f, r[0], r[1], r[2], r[3]);
            TProgressRec progress;
            _ApplyFilter(empty.get(), f, r[0], r[1], r[2], r[3], progress);
            _ApplyFilter8(empty.get(), f, r[0], r[1], r[2], r[3]);
            _ApplyFilter(nullptr, f, r[0], r[1], r[2], r[3], progress);
        }
}

TEST(HostileColorAdjust, ExtremeParametersStayInRange)
{
    // Values far outside their scales must neither overflow nor index outside a table.
    Img b = Make(17, 5, kx24RGB, 9);
    const int w = b->GetWidth(), h = b->GetHeight();
    for (int v : {kMax, kMin, kMax - 99, -256}) {
        _ContrastRGB(b.get(), v, v, v, v, kMin, kMin, kMax, kMax, {}, nullptr);
        _HSLvar(b.get(), v, v, v, kMin, 0, kMax, h, {}, nullptr);
        _HSVvar(b.get(), v, v, v, 0, kMin, w, kMax, {}, nullptr);
        _IntensityRGBall(b.get(), v, v, v, 0, 0, w, h, {}, nullptr);
        _Colorize(b.get(), v, v, 3, {}, nullptr);
        KXAdjustSaturation(b.get(), v, {}, nullptr);
        KXAdjustTint(b.get(), v, {}, nullptr);
        KXAdjustBrightnessContrastSaturation(b.get(), v, v, v, {}, nullptr);
        _Contrast3(b.get(), v, v, true, true, true, {}, nullptr);
    }
    for (double g : {1e-300, 4.9e-324, 1e300, std::numeric_limits<double>::infinity()})
        _KXGammaCorrect(b.get(), g, kxcAllChannels, {}, nullptr);
    for (double lum : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()})
        _Colorize(b.get(), 10, 50, lum, {}, nullptr);
    // Level bands reaching past 0..255 only touch the levels that exist.
    for (auto band : {std::array{-100, 100}, std::array{200, 600}, std::array{kMin, kMax}, std::array{-5, 3},
                      std::array{kMin, kMin + 5}, std::array{kMax - 5, kMax}})
        for (bool lum : {false, true})
            for (int amount : {40, kMax, kMin})
                _Intensity(b.get(), band[0], band[1], amount, lum, true, true, true, {}, nullptr);
    // (-100, 100, 40): Mid 0, step 0.4; level 0 gets Trunc(0.4 x 101), level 10 ten steps less.
    auto one = std::make_unique<TKXBitmap>(2, 1, kx24RGB);
    one->SetPixels_kx24RGB(0, 0, CreateRGB(0, 0, 0));
    one->SetPixels_kx24RGB(1, 0, CreateRGB(10, 10, 10));
    _Intensity(one.get(), -100, 100, 40, false, true, true, true, {}, nullptr);
    EXPECT_EQ(one->GetPixels_kx24RGB(0, 0).r, 40);
    EXPECT_EQ(one->GetPixels_kx24RGB(1, 0).r, 46);
    // A band starting far below level 0 still ends: its lower part is skipped in one step.
    const std::string before = Pixels(b.get());
    _Intensity(b.get(), kMin, 300, 1, false, true, true, true, {}, nullptr);
    EXPECT_EQ(Pixels(b.get()).size(), before.size());
}
