// Resampling and merging given hostile sizes, ratios, percentages and rectangles: every
// call returns (or raises EOutOfMemory before touching anything) without reading or
// writing outside a buffer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/kxfuncs.h"
#include "core/sysutils.h"
#include "core/workbitmap.h"  // TKXDibbitmap
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "proc/merge.h"
#include "proc/resample.h"
#include "test_support.h"

using namespace Kestrixproc;

namespace {

const TResampleFilter kFilters[] = {rfNone,     rfTriangle, rfHermite,   rfBell,     rfBSpline,
                                    rfLanczos3, rfMitchell, rfNearest,   rfLinear,   rfFastLinear,
                                    rfBilinear, rfBicubic,  rfProjectBW, rfProjectWB};

std::unique_ptr<TKXBitmap> Image(int w, int h, TKXPixelFormat pf, uint8_t Byte)
{
    auto b = std::make_unique<TKXBitmap>(w, h, pf);
    for (int y = 0; y < h; ++y)
        std::memset(b->GetScanLine(y), Byte, static_cast<size_t>(b->GetRowLen()));
    return b;
}

std::string Pixels(TKXBitmap* b)
{
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(b->GetRowLen()));
    return s;
}

class MaxBytesGuard {
public:
    explicit MaxBytesGuard(int64_t v) : FOld(kxgMaxImageBytes) { kxgMaxImageBytes = v; }
    ~MaxBytesGuard() { kxgMaxImageBytes = FOld; }

private:
    int64_t FOld;
};

}  // namespace

TEST(HostileResample, ExtremeRatiosAndSinglePixels)
{
    struct Size {
        int sw, sh, dw, dh;
    } sizes[] = {{1, 1, 1, 1},      {1, 1, 700, 3},  {1, 1, 2, 900},  {5000, 1, 1, 1}, {1, 5000, 1, 1},
                 {4000, 2, 3, 2},   {2, 3000, 2, 7}, {1, 3, 1000, 1}, {3, 1, 1, 1000}, {2, 2, 1, 1},
                 {1, 2, 1, 1},      {2, 1, 1, 3}};
    for (const TKXPixelFormat pf : {kx24RGB, kx1g, kx8g, kx48RGB})
        for (const Size& s : sizes)
            for (const TResampleFilter f : kFilters) {
                auto src = Image(s.sw, s.sh, pf, 0xB7);
                if (pf == kx24RGB)
                    src->GetAlphaChannel()->SetPixels_kx8(0, 0, 0);
                TKXBitmap dest(s.dw, s.dh, pf);
                _KXResampleKXBitmap(src.get(), &dest, f);
                ASSERT_EQ(dest.GetWidth(), s.dw);
                ASSERT_EQ(dest.GetHeight(), s.dh);
            }
}

TEST(HostileResample, FileKeptImagesOfOddSizes)
{
    kxtest::TempDir dir;
    const int64_t oldSize = Kxcoreutils::KXDefMinFileSize;
    const std::string oldDir = DefTEMPPATH;
    Kxcoreutils::KXDefMinFileSize = 1;
    DefTEMPPATH = dir.path();
    {
        for (const TKXPixelFormat pf : {kx24RGB, kx1g, kx8g})
            for (const auto& [sw, sh, dw, dh] :
                 {std::tuple{1, 1, 9, 2}, std::tuple{33, 17, 5, 40}, std::tuple{7, 300, 301, 3}})
                for (const TResampleFilter f : kFilters) {
                    auto src = Image(sw, sh, pf, 0x6D);
                    if (pf != kx1g)
                        src->GetAlphaChannel()->SetPixels_kx8(0, 0, 0);
                    TKXBitmap dest(dw, dh, pf);
                    ASSERT_EQ(dest.GetLocation(), kxFile);
                    _KXResampleKXBitmap(src.get(), &dest, f);
                    ASSERT_EQ(dest.GetWidth(), dw);
                }
        auto b = Image(333, 5, kx24RGB, 1);
        auto s = Image(17, 3, kx8g, 2);
        for (const int p : {37, 10, 50, 20, -5, 300})
            Kestrixproc::_Merge(b.get(), s.get(), p, -3, 1, 400, 4);
    }
    Kxcoreutils::KXDefMinFileSize = oldSize;
    DefTEMPPATH = oldDir;
}

TEST(HostileMerge, BlendsOfEveryLengthWithEveryInstructionSet)
{
    // Exact-size buffers, so that the sanitizer sees any read or write past either end.
    const int best = Kestrixproc::detail::MergeVectorLevel();
    for (int level = best; level >= 0; --level) {
        Kestrixproc::detail::SetMergeVectorLevel(level);
        for (const size_t n : {size_t(1), size_t(31), size_t(63), size_t(64), size_t(65), size_t(4095), size_t(4096),
                               size_t(8191), size_t(8193), size_t(20000), size_t(70001)})
            for (const int p : {37, 10, 6, 50, 25, 20, 0, 100, -7, 130}) {
                std::vector<uint8_t> d(n), s(n);
                for (size_t i = 0; i < n; ++i) {
                    d[i] = static_cast<uint8_t>(i * 7);
                    s[i] = static_cast<uint8_t>(i * 13 + 5);
                }
                Kestrixproc::_MergeBytes(d.data(), s.data(), n, p);
                // Overlapping rows blend as if the source were read first.
                std::vector<uint8_t> both(n + 3, 9);
                Kestrixproc::_MergeBytes(both.data(), both.data() + 3, n, p);
                Kestrixproc::_MergeBytes(both.data() + 3, both.data(), n, p);
            }
        // Whole images whose rows are not whole vectors.
        auto b = Image(101, 9, kx24RGB, 3);
        auto src = Image(50, 20, kx24RGB, 4);
        Kestrixproc::_Merge(b.get(), src.get(), 37, 0, 0, 101, 9);
    }
    Kestrixproc::detail::SetMergeVectorLevel(best);
    Kestrixproc::_MergeBytes(nullptr, nullptr, 10, 37);
}

TEST(HostileResample, EmptyMismatchedAndSameImages)
{
    auto src = Image(20, 10, kx24RGB, 9);
    TKXBitmap empty;
    for (const TResampleFilter f : kFilters) {
        TKXBitmap dest(5, 5, kx24RGB);
        _KXResampleKXBitmap(&empty, &dest, f);
        _KXResampleKXBitmap(src.get(), &empty, f);
        _KXResampleKXBitmap(nullptr, &dest, f);
        _KXResampleKXBitmap(src.get(), nullptr, f);
        EXPECT_TRUE(empty.IsEmpty());
        // Source and Dest the same image: read from a copy.
        TKXBitmap same;
        same.Assign(src.get());
        _KXResampleKXBitmap(&same, &same, f);
        EXPECT_EQ(same.GetWidth(), 20);
        // A Dest of another format is given the right one at its own size.
        for (const TKXPixelFormat pf : {kx1g, kx8g, kx48RGB, kxCMYK}) {
            TKXBitmap other(7, 3, pf);
            _KXResampleKXBitmap(src.get(), &other, f);
            EXPECT_EQ(other.GetWidth(), 7);
            EXPECT_EQ(other.GetHeight(), 3);
            EXPECT_EQ(other.GetPixelFormat(), (f == rfProjectBW || f == rfProjectWB) ? kx1g : kx24RGB);
        }
    }
    // Filter values outside the enumeration do nothing.
    TKXBitmap dest(5, 5, kx24RGB);
    const std::string before = Pixels(&dest);
    _KXResampleKXBitmap(src.get(), &dest, static_cast<TResampleFilter>(14));
    _KXResampleKXBitmap(src.get(), &dest, static_cast<TResampleFilter>(-1));
    EXPECT_EQ(Pixels(&dest), before);
}

TEST(HostileResample, LowLevelRoutinesRefuseWhatTheyCannotRead)
{
    auto rgb = Image(9, 9, kx24RGB, 50);
    auto bits = Image(9, 9, kx1g, 0x55);
    auto grey = Image(9, 9, kx8g, 7);
    TKXBitmap d(4, 4, kx16g);
    const std::string before = Pixels(&d);
    _ResampleEx(bits.get(), &d, rfTriangle);
    _ResampleEx(grey.get(), &d, rfBilinear);
    _Resample1bitEx(rgb.get(), &d, rfTriangle);
    _KXQResample(grey.get(), &d, 1);
    _ResampleProject24Bit(bits.get(), &d, true);
    _ResampleProject1Bit(rgb.get(), &d, true);
    _ResampleLinear1BitEx(rgb.get(), &d);
    _SubResample1bitFilteredEx(rgb.get(), 0, 0, 8, 8, &d);
    EXPECT_EQ(Pixels(&d), before);
    EXPECT_EQ(d.GetPixelFormat(), kx16g);
    // Rectangles of the area average outside the source, crossed or huge.
    TKXBitmap g(3, 3, kx24RGB);
    for (const auto& r : {std::vector<int>{-100, -100, -50, -50}, std::vector<int>{100, 100, 200, 200},
                          std::vector<int>{8, 8, 0, 0}, std::vector<int>{INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                          std::vector<int>{0, 0, INT_MAX, 8}})
        _SubResample1bitFilteredEx(bits.get(), r[0], r[1], r[2], r[3], &g);
    // A DIB as Dest.
    TKXDibbitmap dib;
    dib.AllocateBits(5, 5, 24);
    _ResampleEx(rgb.get(), &dib, rfLanczos3);
    _ResampleEx(rgb.get(), &dib, rfBicubic);
    _KXBmpStretchEx(rgb.get(), &dib);
}

TEST(HostileResample, InPlaceSizesTooLargeOrNegative)
{
    auto b = Image(30, 20, kx24RGB, 33);
    b->GetAlphaChannel()->SetPixels_kx8(3, 4, 17);
    const std::string before = Pixels(b.get());
    {
        // Sizes refused before anything is allocated (a small limit keeps the test light).
        MaxBytesGuard limit(1 << 22);
        for (const auto& [w, h] : {std::pair{INT_MAX, 1}, std::pair{1, INT_MAX}, std::pair{100000, 100000},
                                   std::pair{INT_MAX, INT_MAX}, std::pair{2000, 2000}})
            EXPECT_THROW(_KXResampleKXBitmap2(b.get(), rfTriangle, w, h), EOutOfMemory) << w << "x" << h;
    }
    {
        // The new image fits, its work buffer does not: the image is put back.
        MaxBytesGuard limit(10000);
        EXPECT_THROW(_KXResampleKXBitmap2(b.get(), rfLanczos3, 2000, 1), EOutOfMemory);
    }
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{-1, 5}, std::pair{5, -1}, std::pair{INT_MIN, INT_MIN}})
        _KXResampleKXBitmap2(b.get(), rfTriangle, w, h);
    EXPECT_EQ(b->GetWidth(), 30);
    EXPECT_EQ(b->GetHeight(), 20);
    EXPECT_EQ(Pixels(b.get()), before);
    ASSERT_TRUE(b->GetHasAlphaChannel());
    EXPECT_EQ(b->GetAlphaChannel()->GetPixels_kx8(3, 4), 17);
    // Work buffers past the image size limit raise before anything is written.
    auto src = Image(30, 20, kx24RGB, 1);
    auto dest = Image(30, 40, kx24RGB, 2);
    const std::string destBefore = Pixels(dest.get());
    MaxBytesGuard limit(1000);
    for (const TResampleFilter f : {rfLanczos3, rfTriangle, rfFastLinear})
        EXPECT_THROW(_KXResampleKXBitmap(src.get(), dest.get(), f), EOutOfMemory) << f;
    EXPECT_EQ(Pixels(dest.get()), destBefore);
}

TEST(HostileResample, PlatformBitmapStretchOfEmptyBitmaps)
{
    TBitmap a, b;
    _KXBmpStretch(&a, &b);
    _KXBmpStretch(nullptr, &b);
    _KXBmpStretch(&a, nullptr);
    a.SetPixelFormat(pf24bit);
    a.SetSize(3, 3);
    _KXBmpStretch(&a, &b);  // Dest without pixels
    _KXBmpStretch(&a, &a);
    b.SetSize(1, 1);
    _KXBmpStretch(&a, &b);
    EXPECT_EQ(b.GetPixelFormat(), pf24bit);
}

TEST(HostileMerge, PercentExtremesAndRectanglesFarOutside)
{
    for (const int p : {INT_MIN, INT_MIN + 1, -1000000, -101, 300, 1000000, INT_MAX}) {
        auto b = Image(7, 5, kx24RGB, 100);
        auto s = Image(3, 9, kx24RGB, 200);
        _Merge(b.get(), s.get(), p, 0, 0, 7, 5);
        // a = p / 100 and b = 1 - a: 100 a + 200 (1 - a) = 200 - 100 a, clamped.
        const uint8_t expect = p < 0 ? 255 : 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                ASSERT_EQ(b->GetPixels_kx24RGB(x, y).g, expect) << p;
    }
    auto b = Image(7, 5, kx24RGB, 100);
    const std::string before = Pixels(b.get());
    auto s = Image(3, 9, kx24RGB, 200);
    for (const auto& r : {std::vector<int>{INT_MIN, INT_MIN, INT_MIN + 1, INT_MIN + 1},
                          std::vector<int>{INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX},
                          std::vector<int>{INT_MAX, INT_MAX, INT_MIN, INT_MIN}, std::vector<int>{7, 0, 8, 5},
                          std::vector<int>{0, 5, 7, 6}}) {
        _Merge(b.get(), s.get(), 37, r[0], r[1], r[2], r[3]);
        _Threshold(b.get(), CreateRGB(1, 1, 1), CreateRGB(2, 2, 2), CreateRGB(3, 3, 3), CreateRGB(4, 4, 4), r[0], r[1],
                   r[2], r[3]);
        _Threshold2(b.get(), 10, 20, true, true, true, r[0], r[1], r[2], r[3]);
        _CastColorRange(b.get(), CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(1, 1, 1), r[0], r[1], r[2],
                        r[3]);
    }
    EXPECT_EQ(Pixels(b.get()), before);
    // A huge rectangle is clipped to the image.
    _Merge(b.get(), s.get(), 0, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    EXPECT_EQ(b->GetPixels_kx24RGB(6, 4).g, 200);
}

TEST(HostileMerge, LevelTableLimitsAtTheIntExtremes)
{
    for (const int down : {INT_MIN, INT_MIN + 1, -1, 0, 1, 254, 255, 256, INT_MAX})
        for (const int up : {INT_MIN, INT_MIN + 1, -1, 0, 1, 255, INT_MAX}) {
            auto b = std::make_unique<TKXBitmap>(256, 1, kx24RGB);
            for (int x = 0; x < 256; ++x)
                b->SetPixels_kx24RGB(x, 0, CreateRGB(static_cast<uint8_t>(x), static_cast<uint8_t>(x), 0));
            _Threshold2(b.get(), down, up, true, false, true, 0, 0, 256, 1);
            for (int x = 0; x < 256; ++x)
                ASSERT_EQ(b->GetPixels_kx24RGB(x, 0).g, x);
        }
}

TEST(HostileMerge, AreaCastsWithWildSeedsAndTolerances)
{
    auto b = Image(12, 9, kx24RGB, 40);
    for (const auto& [x, y] : {std::pair{INT_MIN, 0}, std::pair{0, INT_MIN}, std::pair{INT_MAX, INT_MAX},
                               std::pair{12, 0}, std::pair{0, 9}, std::pair{-1, -1}})
        for (const int tol : {INT_MIN, -1, 0, 255, INT_MAX}) {
            KXCastColor(b.get(), x, y, CreateRGB(1, 2, 3), tol);
            KXCastAlpha(b.get(), x, y, INT_MIN, tol);
        }
    EXPECT_FALSE(b->GetHasAlphaChannel());
    KXCastColor(b.get(), 11, 8, CreateRGB(1, 2, 3), INT_MAX);
    KXCastAlpha(b.get(), 0, 0, INT_MAX, INT_MAX);
    EXPECT_EQ(b->GetPixels_kx24RGB(0, 0), CreateRGB(1, 2, 3));
    EXPECT_EQ(b->GetAlphaChannel()->GetPixels_kx8(11, 8), 255);
    // An alpha layer itself has no layer to cast into.
    TKXBitmap* layer = b->GetAlphaChannel();
    KXCastAlpha(layer, 0, 0, 5, 255);
    KXCastColor(layer, 0, 0, CreateRGB(1, 2, 3), 255);
    EXPECT_EQ(layer->GetPixels_kx8(0, 0), 255);
}
