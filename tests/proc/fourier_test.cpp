// The Fourier transform of images: sizes, the spectrum against NumPy, round trips,
// filters, element access and the processing component's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../test_support.h"
#include "analysis_support.h"
#include "core/bitmap.h"
#include "image_support.h"
#include "kestrixproc_support.h"
#include "platform/exceptions.h"
#include "proc/fourier.h"
#include "proc/kestrixproc.h"

using namespace Kxfft;
using namespace kxanalysistest;

namespace {

std::unique_ptr<TKXBitmap> Levels(int W, int H, int Lo, int Hi, uint32_t Seed)
{
    return kxtest::Image24(W, H, [&](int x, int y) {
        auto level = [&](uint32_t k) {
            return uint8_t(Lo + kxproctest::Noise(uint32_t(y * W + x) * 3 + k + Seed) % (Hi - Lo + 1));
        };
        return Kestrixproc::CreateRGB(level(0), level(1), level(2));
    });
}

TEST(Fourier, SizesOffsetsAndElementAccess)
{
    auto img = kxproctest::Solid(300, 200, 9);
    TKXFtImage ft;
    ft.BuildFT(img.get(), kxitGrayscale);
    EXPECT_EQ(ft.GetN(), 512);
    EXPECT_EQ(ft.GetXOffset(), 106);
    EXPECT_EQ(ft.GetYOffset(), 156);
    const TKXComplexElement e = ft.GetComplexImage(3, 4);
    EXPECT_TRUE(e.GrayReal && e.GrayImag);
    EXPECT_FALSE(e.RedReal || e.RedImag || e.GreenReal || e.GreenImag || e.BlueReal || e.BlueImag);
    for (auto [x, y] : {std::pair{-1, 0}, {0, 512}, {INT_MAX, INT_MIN}}) {
        const TKXComplexElement o = ft.GetComplexImage(x, y);
        EXPECT_FALSE(o.GrayReal || o.GrayImag);
    }
    auto one = kxproctest::Solid(1, 1, 200);
    ft.BuildFT(one.get(), kxitRGB);
    EXPECT_EQ(ft.GetN(), 1);
    EXPECT_FLOAT_EQ(*ft.GetComplexImage(0, 0).RedReal, 1.0f);
}

TEST(FourierInterop, SpectrumEqualsNumPy)
{
    for (auto [w, h] : {std::pair{64, 64}, {50, 37}}) {
        auto img = Levels(w, h, 0, 255, 5);
        TKXFtImage rgb, grey;
        rgb.BuildFT(img.get(), kxitRGB);
        grey.BuildFT(img.get(), kxitGrayscale);
        ASSERT_EQ(rgb.GetN(), 64);
        kxtest::TempDir dir;
        kxtest::WriteFileBytes(dir.file("img.raw"), RawRows(img.get()));
        RunCheck("fft " + dir.path() + " " + std::to_string(w) + " " + std::to_string(h) + " 64");
        const std::string ref = kxtest::ReadFileBytes(dir.file("fft.raw"));
        ASSERT_EQ(ref.size(), 4u * 64 * 64 * 2 * sizeof(double));
        const double* r = reinterpret_cast<const double*>(ref.data());
        for (int p = 0; p < 4; ++p) {
            double peak = 0, worst = 0;
            for (int i = 0; i < 64 * 64 * 2; ++i)
                peak = std::max(peak, std::fabs(r[p * 64 * 64 * 2 + i]));
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    const TKXComplexElement e = (p < 3 ? rgb : grey).GetComplexImage(x, y);
                    float* re[4] = {e.RedReal, e.GreenReal, e.BlueReal, e.GrayReal};
                    float* im[4] = {e.RedImag, e.GreenImag, e.BlueImag, e.GrayImag};
                    const double* want = r + p * 64 * 64 * 2 + (y * 64 + x) * 2;
                    worst = std::max({worst, std::fabs(*re[p] - want[0]), std::fabs(*im[p] - want[1])});
                }
            EXPECT_LE(worst, 1e-4 * peak) << "plane " << p << " of " << w << "x" << h;
        }
    }
}

TEST(Fourier, RoundTripsStretchEachChannel)
{
    // Both 0 and 255 in every channel: back unchanged, or one lower.
    auto full = Levels(64, 64, 0, 255, 1);
    full->SetPixels_kx24RGB(0, 0, kxtest::Grey(0));
    full->SetPixels_kx24RGB(1, 0, kxtest::Grey(255));
    TKXFtImage ft;
    ft.BuildFT(full.get(), kxitRGB);
    TKXBitmap back;
    ft.BuildBitmap(&back);
    ASSERT_EQ(back.GetWidth(), 64);
    for (int y = 0; y < 64; ++y)
        for (int i = 0; i < 64 * 3; ++i) {
            const int d = full->GetScanLine(y)[i] - back.GetScanLine(y)[i];
            ASSERT_TRUE(d == 0 || d == 1) << i << "," << y;
        }
    // 50..200 filling the square become 0..255; with a black border 200 becomes 255.
    for (int w : {64, 60}) {
        auto mid = kxtest::Image24(w, 64, [](int x, int y) {
            return kxtest::Grey(50 + kxproctest::Noise(uint32_t(y * 64 + x)) % 151);
        });
        mid->SetPixels_kx24RGB(0, 0, kxtest::Grey(50));
        mid->SetPixels_kx24RGB(1, 0, kxtest::Grey(200));
        ft.BuildFT(mid.get(), kxitGrayscale);
        ft.BuildBitmap(&back);
        ASSERT_EQ(back.GetWidth(), w);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < w; ++x) {
                const int g = Kestrixproc::_RGBToGray(mid->GetPixels_kx24RGB(x, y));
                const double want = w == 64 ? (g - 50) * 255.0 / 150 : g * 255.0 / 200;
                const TRGB c = back.GetPixels_kx24RGB(x, y);
                ASSERT_NEAR(c.r, want, 1.01) << x << "," << y;
                ASSERT_TRUE(c.r == c.g && c.g == c.b);
            }
    }
}

TEST(Fourier, FiltersAndHistogramLevels)
{
    auto img = Levels(32, 32, 0, 255, 3);
    TKXFtImage ft, kept;
    ft.BuildFT(img.get(), kxitRGB);
    kept.Assign(&ft);
    auto same = [&](int x, int y) {
        const TKXComplexElement a = ft.GetComplexImage(x, y), b = kept.GetComplexImage(x, y);
        return *a.RedReal == *b.RedReal && *a.GreenImag == *b.GreenImag && *a.BlueReal == *b.BlueReal;
    };
    ft.LoPass(32);
    ft.ClearZone(5, 5, 4, 9);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_TRUE(same(x, y));
    ft.HiPass(0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(same(x, y), x != 16 || y != 16) << x << "," << y;
    EXPECT_EQ(*ft.GetComplexImage(16, 16).BlueImag, 0);
    ft.ClearZone(INT_MIN, 30, INT_MAX, INT_MAX);
    EXPECT_EQ(*ft.GetComplexImage(0, 31).RedReal, 0);
    EXPECT_TRUE(same(0, 29));

    TKXComplexPlane plane(2);
    const float values[4] = {-3, 1, 2, 2};
    plane.Row(0)[0] = values[0];
    plane.Row(0)[1] = values[1];
    plane.Row(1)[0] = values[2];
    plane.Row(1)[1] = values[3];
    int32_t hist[256] = {1, 2};
    realtoint(plane, hist);
    EXPECT_EQ(plane.Row(0)[1], 0);  // the smallest takes level 0
    EXPECT_EQ(plane.Row(1)[0], 1);  // the next two (equal) level 1
    EXPECT_EQ(plane.Row(1)[1], 1);
    EXPECT_EQ(plane.Row(0)[0], 3);  // past the histogram: the absolute value
}

TEST(Fourier, ProcessingComponentCalls)
{
    auto img = Levels(400, 300, 0, 255, 4);
    auto proc = ProcOn(img.get());
    std::unique_ptr<TKXFtImage> ft = proc->FTCreateImage(kxitGrayscale, 100, -1);
    ASSERT_TRUE(ft);
    EXPECT_EQ(ft->GetWidth(), 100);
    EXPECT_EQ(ft->GetHeight(), 75);
    EXPECT_EQ(ft->GetN(), 128);
    EXPECT_EQ(proc->FTCreateImage(kxitRGB, -5, -1)->GetWidth(), 400);
    EXPECT_EQ(proc->FTCreateImage(kxitRGB, 1, -1), nullptr);  // a side of 0
    proc->FTDisplayFrom(ft.get());
    EXPECT_EQ(img->GetWidth(), 128);
    EXPECT_EQ(img->GetPixelFormat(), kx24RGB);
    proc->FTConvertFrom(ft.get());
    EXPECT_EQ(img->GetWidth(), 100);
    EXPECT_EQ(img->GetHeight(), 75);
    TKXBitmap empty;
    TKestrixProc none;
    none.SetKXBitmap(&empty);
    EXPECT_EQ(none.FTCreateImage(kxitRGB, -1, -1), nullptr);
}

}  // namespace
