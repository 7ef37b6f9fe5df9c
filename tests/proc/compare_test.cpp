// Image comparison (statistics against NumPy and ImageMagick, grey similarity) and the
// pattern search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../test_support.h"
#include "analysis_support.h"
#include "core/bitmap.h"
#include "image_support.h"
#include "kestrixproc_support.h"
#include "platform/exceptions.h"
#include "proc/compare.h"
#include "proc/kestrixproc.h"

using namespace Kestrixproc;
using namespace kxanalysistest;
using kxproctest::Copy;
using kxproctest::Make;

namespace {

struct Stats {
    double v[10] = {-7, -7, -7, -7, -7, -7, -7, -7, -7, -7};  // PSNR, MSE, RMSE, PAE, MAE: min, max
    bool Run(TKXBitmap* Image, TKXBitmap* Other)
    {
        return ProcOn(Image)->ComputeImageEquality(Other, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
    }
};

// Red of every pixel moved by Delta (clamped).
std::unique_ptr<TKXBitmap> RedShifted(TKXBitmap* b, int Delta)
{
    auto c = Copy(b);
    for (int y = 0; y < c->GetHeight(); ++y)
        for (int x = 0; x < c->GetWidth(); ++x)
            c->GetPPixels_kx24RGB(x, y)->r = uint8_t(std::clamp(c->GetPixels_kx24RGB(x, y).r + Delta, 0, 255));
    return c;
}

TEST(CompareImages, IdenticalShiftedAndRefused)
{
    auto a = kxproctest::Solid(9, 7, 100);
    auto same = Copy(a.get());
    Stats s;
    EXPECT_TRUE(s.Run(a.get(), same.get()));
    for (double v : s.v)
        EXPECT_EQ(v, 0);  // PSNR 0, not infinite
    for (int delta : {10, -10}) {
        auto b = RedShifted(a.get(), delta);
        Stats d;
        EXPECT_FALSE(d.Run(a.get(), b.get())) << delta;  // darker everywhere is not equal either
        EXPECT_EQ(d.v[6], 0);
        EXPECT_EQ(d.v[7], 10);
    }
    auto other = kxproctest::Solid(9, 8, 100);
    Stats r;
    EXPECT_FALSE(r.Run(a.get(), other.get()));
    EXPECT_EQ(r.v[0], -7);

    EXPECT_EQ(KXCompareImages(a.get(), same.get(), nullptr), 1);
    auto black = kxproctest::Solid(4, 4, 0), white = kxproctest::Solid(5, 3, 255);
    TKXBitmap diff;
    EXPECT_EQ(KXCompareImages(black.get(), white.get(), &diff), 0);
    EXPECT_EQ(diff.GetPixelFormat(), kx8g);
    EXPECT_EQ(diff.GetWidth(), 4);
    EXPECT_EQ(diff.GetHeight(), 3);
    EXPECT_EQ(diff.GetPixels_kx8(2, 2), 255);
    TKXBitmap empty;
    EXPECT_EQ(KXCompareImages(black.get(), &empty, nullptr), 0);
}

TEST(CompareImagesInterop, StatisticsEqualNumPyAndImageMagick)
{
    auto a = Make(31, 17, kx24RGB, 1), b = Make(31, 17, kx24RGB, 2);
    Stats s;
    EXPECT_FALSE(s.Run(a.get(), b.get()));
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("a.raw"), RawRows(a.get()));
    kxtest::WriteFileBytes(dir.file("b.raw"), RawRows(b.get()));
    std::istringstream out(RunCheck("stats " + dir.path() + " 31 17"));
    double mn[5] = {1e9, 1e9, 1e9, 1e9, 1e9}, mx[5] = {0, 0, 0, 0, 0};
    int lines = 0;
    for (double mse, rmse, mae, pae, psnr; out >> mse >> rmse >> mae >> pae >> psnr; ++lines) {
        const double v[5] = {psnr, mse, rmse, pae, mae};
        for (int i = 0; i < 5; ++i) {
            mn[i] = std::min(mn[i], v[i]);
            mx[i] = std::max(mx[i], v[i]);
        }
    }
    ASSERT_EQ(lines, 3);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(s.v[2 * i], mn[i], 1e-9 * std::max(1.0, mn[i])) << i;
        EXPECT_NEAR(s.v[2 * i + 1], mx[i], 1e-9 * std::max(1.0, mx[i])) << i;
    }
    EXPECT_NEAR(ProcOn(a.get())->CompareWith(b.get(), nullptr),
                std::stod(RunCheck("compare " + dir.path() + " 31 17")), 1e-12);

    // ImageMagick's peak absolute error of a red channel moved by 10 (in 16-bit units).
    auto c = RedShifted(a.get(), -10);
    auto d = RedShifted(a.get(), 10);
    for (TKXBitmap* other : {c.get(), d.get()}) {
        Stats p;
        p.Run(a.get(), other);
        for (int k = 0; k < 2; ++k) {
            TKXBitmap* pic = k ? other : a.get();
            std::string ppm = "P6\n31 17\n255\n";
            for (int y = 0; y < 17; ++y)
                for (int x = 0; x < 31; ++x) {
                    const TRGB px = pic->GetPixels_kx24RGB(x, y);
                    ppm += {char(px.r), char(px.g), char(px.b)};
                }
            kxtest::WriteFileBytes(dir.file(std::to_string(k) + ".ppm"), ppm);
        }
        std::string im;
        kxtest::RunCommand("/usr/bin/compare -metric PAE " + dir.file("0.ppm") + " " + dir.file("1.ppm") +
                               " null: 2>&1",
                           &im);
        int moved = 0;
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 31; ++x)
                moved += std::abs(other->GetPixels_kx24RGB(x, y).r - a->GetPixels_kx24RGB(x, y).r) == 10;
        ASSERT_GT(moved, 0);
        EXPECT_EQ(std::lround(std::stod(im) / 257), std::lround(p.v[7])) << im;
        EXPECT_EQ(std::stoi(im), 2570) << im;
    }
}

TEST(PatternSearch, FindsACutOutAndOutlinesIt)
{
    auto img = Make(120, 90, kx24RGB, 11);
    TKXBitmap pattern(20, 15, kx24RGB);
    img->CopyRectTo(&pattern, 40, 30, 0, 0, 20, 15);
    auto searched = Copy(img.get());
    TRect r;
    KXPatternSearch(searched.get(), &pattern, r, 1, 0);
    EXPECT_EQ(r, Rect(40, 30, 60, 45));
    // The outline: columns 40..59, rows 30..44, in red; the inside untouched.
    EXPECT_EQ(searched->GetPixels_kx24RGB(40, 30), CreateRGB(255, 0, 0));
    EXPECT_EQ(searched->GetPixels_kx24RGB(59, 44), CreateRGB(255, 0, 0));
    EXPECT_EQ(searched->GetPixels_kx24RGB(60, 45), img->GetPixels_kx24RGB(60, 45));
    EXPECT_EQ(searched->GetPixels_kx24RGB(50, 37), img->GetPixels_kx24RGB(50, 37));

    // More steps than sizes: the search still ends (one size).
    auto again = Copy(img.get());
    KXPatternSearch(again.get(), &pattern, r, 1, 1000);
    EXPECT_EQ(r, Rect(40, 30, 60, 45));

    // No candidate: the index error, before anything is written.
    auto other = Make(120, 90, kx24RGB, 12);
    const std::string before = RawRows(other.get());
    TRect kept = Rect(1, 2, 3, 4);
    EXPECT_THROW(KXPatternSearch(other.get(), &pattern, kept, 1, 0), EListError);
    EXPECT_EQ(kept, Rect(1, 2, 3, 4));
    EXPECT_EQ(RawRows(other.get()), before);
    TKXBitmap big(200, 200, kx24RGB);
    EXPECT_THROW(KXPatternSearch(other.get(), &big, kept, 0, 3), EListError);
}

TEST(PatternSearch, LargerSizesAreSearchedWithSteps)
{
    // A framed pattern drawn at twice its size is found at the enlargement that fits it.
    auto pattern = kxproctest::Solid(10, 10, 0);
    for (int y = 1; y < 9; ++y)
        for (int x = 1; x < 9; ++x)
            pattern->SetPixels_kx24RGB(x, y, kxtest::Grey(x < 5 ? 255 : 128));
    auto img = kxproctest::Solid(60, 50, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            img->SetPixels_kx24RGB(20 + x, 10 + y, pattern->GetPixels_kx24RGB(x / 2, y / 2));
    TRect r;
    KXPatternSearch(img.get(), pattern.get(), r, 0.999, 4);  // sizes 10, 20, 30, 40
    EXPECT_EQ(r, Rect(20, 10, 40, 30));
}

}  // namespace
