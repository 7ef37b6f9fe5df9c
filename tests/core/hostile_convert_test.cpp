// Hostile values for the image copies and conversions: NaN and huge floats through every
// conversion, coordinates far outside, masks of other sizes and broken rectangles, and
// quantizer colour counts out of range. Run under the sanitizers.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/mask.h"
#include "core/workbitmap.h"
#include "platform/exceptions.h"

namespace {

constexpr TKXPixelFormat kAllFormats[] = {kx1g, kx8p, kx8g, kx16g, kx24RGB, kx32f, kxCMYK, kx48RGB, kxCIELab};

const float kHostileFloats[] = {std::numeric_limits<float>::quiet_NaN(),
                                1e30f,
                                -1e30f,
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                FLT_MAX,
                                -FLT_MAX,
                                -0.0f,
                                FLT_TRUE_MIN,
                                -1.5f};
constexpr int kN = sizeof(kHostileFloats) / sizeof(kHostileFloats[0]);

// One row holding every hostile value, with an alpha layer.
std::unique_ptr<TKXBitmap> HostileFloats()
{
    auto b = std::make_unique<TKXBitmap>(kN, 2, kx32f);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < kN; ++x) {
            b->SetPixels_kx32f(x, y, kHostileFloats[x]);
            b->SetAlpha(x, y, x * 20);
        }
    return b;
}

TRGB RGB(uint8_t r, uint8_t g, uint8_t b) { return Kestrixproc::CreateRGB(r, g, b); }

}  // namespace

TEST(KXBitmapHostileConvert, FloatsThroughEveryConversion)
{
    for (TKXDitherMethod dither : {kxOrdered, kxThreshold})
        for (TKXPixelFormat df : kAllFormats) {
            SCOPED_TRACE(std::to_string(df));
            auto b = HostileFloats();
            b->DitherMethod = dither;
            b->ConvertToPixelFormat(df);
            ASSERT_EQ(b->GetPixelFormat(), df);
            for (int x = 0; x < kN; ++x) {
                ASSERT_EQ(b->GetAlpha(x, 1), x * 20);
                (void)b->GetPixels(x, 1);
            }
            TBitmap bmp;
            if (df != kxCMYK && df != kx48RGB && df != kxCIELab)
                b->CopyToTBitmap(&bmp);
        }

    // NaN counts as 0; huge values are clamped to the integers before their low bits are
    // kept: +1e30 is full white, -1e30 black.
    const struct {
        TKXPixelFormat df;
        uint32_t nan, big, small;
    } levels[] = {{kx8g, 0, 255, 0}, {kx16g, 0, 65535, 0}, {kx8p, 0, 255, 0}};
    for (const auto& l : levels) {
        auto b = HostileFloats();
        b->ConvertToPixelFormat(l.df);
        const auto level = [&](int x) {
            return l.df == kx16g ? uint32_t(b->GetPixels_kx16g(x, 0)) : uint32_t(b->GetPixels_kx8(x, 0));
        };
        EXPECT_EQ(level(0), l.nan) << int(l.df);
        EXPECT_EQ(level(1), l.big) << int(l.df);
        EXPECT_EQ(level(2), l.small) << int(l.df);
    }
    auto rgb = HostileFloats();
    rgb->ConvertToPixelFormat(kx48RGB);
    EXPECT_EQ(rgb->GetPixels_kx48RGB(1, 0).g, 65535);
    EXPECT_EQ(rgb->GetPixels_kx48RGB(0, 0).g, 0);
    auto bw = HostileFloats();
    bw->DitherMethod = kxOrdered;
    bw->ConvertToPixelFormat(kx1g);
    EXPECT_FALSE(bw->GetPixels_kx1g(0, 0));  // NaN is black
    EXPECT_TRUE(bw->GetPixels_kx1g(1, 0));

    TBitmap bmp;
    HostileFloats()->CopyToTBitmap(&bmp);
    EXPECT_EQ(bmp.ScanLine(0)[0], 0);
    EXPECT_EQ(bmp.ScanLine(0)[1], 255);

    auto range = HostileFloats();
    range->AutoCalcBWValues();
    EXPECT_FALSE(std::isnan(range->BlackValue));
    EXPECT_FALSE(std::isnan(range->WhiteValue));
}

TEST(KXBitmapHostileConvert, FillsWithHostileValues)
{
    const double values[] = {std::nan(""), 1e300, -1e300, HUGE_VAL, -HUGE_VAL, 9.3e18, -9.3e18};
    for (TKXPixelFormat f : kAllFormats)
        for (double v : values) {
            TKXBitmap b(9, 3, f);
            b.Fill(v);
            b.FillRect(-5, -5, 100, 1, v);
            b.FillRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX, v);
            (void)b.GetPixels(8, 2);
        }
    TKXBitmap g(2, 1, kx8g);
    g.Fill(std::nan(""));
    EXPECT_EQ(g.GetPixels_kx8(1, 0), 0);
    TKXBitmap f(2, 1, kx32f);
    f.Fill(1e300);
    EXPECT_TRUE(std::isinf(f.GetPixels_kx32f(1, 0)));
}

TEST(KXBitmapHostileConvert, RectanglesFarOutside)
{
    const int coords[] = {INT_MIN, -100000, -1, 0, 5, 1000000, INT_MAX};
    TKXBitmap a(20, 10, kx24RGB), b(15, 12, kx24RGB), bits(20, 10, kx1g), bits2(15, 12, kx1g);
    a.Fill(clRed);
    bits.Fill(1);
    for (int s : coords)
        for (int d : coords)
            for (int w : {INT_MIN, -1, 0, 3, INT_MAX}) {
                b.Fill(clBlue);
                a.CopyRectTo(&b, s, s, d, d, w, w);
                a.CopyRectTo(&a, s, d, d, s, w, w);
                bits.CopyRectTo(&bits2, s, d, d, s, w, w);
                bits.CopyRectTo(&b, d, s, s, d, w, w);
                a.MergeAlphaRectTo(&b, s, d, d, s, w, w);
                a.MoveRegion(s, d, w, w, d, s, clGreen);
                // A rectangle wholly outside the destination writes nothing.
                if (d >= 15 || d <= -3) {
                    TKXBitmap c(15, 12, kx24RGB);
                    c.Fill(clBlue);
                    TKXBitmap src(20, 10, kx24RGB);
                    src.Fill(clRed);
                    src.CopyRectTo(&c, 0, 0, d, d, std::min(w, 3), std::min(w, 3));
                    for (int y = 0; y < 12; ++y)
                        for (int x = 0; x < 15; ++x)
                            ASSERT_EQ(c.GetPixels_kx24RGB(x, y), RGB(0, 0, 255));
                }
            }
}

TEST(KXBitmapHostileConvert, DibCopiesAtNegativeOffsets)
{
    for (int bits : {1, 8, 24}) {
        const TKXPixelFormat f = bits == 1 ? kx1g : bits == 8 ? kx8g : kx24RGB;
        TKXBitmap img(17, 9, f);
        img.Fill(0);
        TKXDibbitmap dib;
        dib.AllocateBits(6, 5, bits);
        for (int y = 0; y < 5; ++y)
            std::memset(dib.GetScanLine(y), 0xFF, size_t(dib.GetRowLen()));
        for (int x : {INT_MIN, -7, -6, -5, -1, 0, 16, 17, INT_MAX})
            for (int y : {INT_MIN, -5, -4, -1, 0, 8, 9, INT_MAX}) {
                img.MergeFromTDibBitmap(&dib, x, y);
                img.CopyToTDibBitmap(&dib, x, y, 6, 5);
                img.CopyToTDibBitmap(&dib, x, y, INT_MAX, INT_MIN);
            }
        // 8-bit DIBs are not pasted (1 and 24 bits only); the others landed inside.
        if (bits != 8) {
            TKXBitmap fresh(17, 9, f);
            fresh.Fill(0);
            for (int y = 0; y < 5; ++y)
                std::memset(dib.GetScanLine(y), 0xFF, size_t(dib.GetRowLen()));
            fresh.MergeFromTDibBitmap(&dib, -4, -3);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 17; ++x)
                    ASSERT_EQ(fresh.GetPixels(x, y).r, x < 2 && y < 2 ? 255 : 0) << x << "," << y;
        }
    }
    TKXDibbitmap none;  // no bits
    TKXBitmap img(4, 4, kx24RGB);
    img.CopyFromTDibBitmap(&none);
    img.MergeFromTDibBitmap(&none, 0, 0);
    img.CopyToTDibBitmap(&none, 0, 0, 4, 4);
    EXPECT_EQ(img.GetWidth(), 4);
}

TEST(KXBitmapHostileConvert, MasksOfAnotherSize)
{
    for (int bpp : {1, 8})
        for (auto [mw, mh] : {std::pair{50, 40}, std::pair{3, 2}, std::pair{10, 60}}) {
            SCOPED_TRACE(std::to_string(bpp) + " " + std::to_string(mw) + "x" + std::to_string(mh));
            TKXMask m;
            m.AllocateBits(mw, mh, bpp);
            m.Fill(255);
            m.SyncRect();
            m.X1 = 0;
            m.Y1 = 0;
            m.X2 = mw - 1;
            m.Y2 = mh - 1;
            for (TKXPixelFormat f : kAllFormats) {
                TKXBitmap img(10, 8, f), box, target(10, 8, f);
                img.SetAlpha(0, 0, 7);
                img.CopyWithMask1(&box, &m, clRed);
                ASSERT_EQ(box.GetWidth(), mw);
                box.CopyWithMask2(&target, &m);
                img.CopyWithMask2(&target, &m);
            }
            // Broken rectangles written by a caller are clipped to the mask.
            for (auto r : {std::array{-5, -5, INT_MAX, INT_MAX}, std::array{INT_MAX - 1, 0, INT_MAX, 3},
                           std::array{4, 4, 2, 2}}) {
                m.X1 = r[0];
                m.Y1 = r[1];
                m.X2 = r[2];
                m.Y2 = r[3];
                TKXBitmap img(10, 8, kx24RGB), box(2, 2, kx8g), target(10, 8, kx24RGB);
                img.CopyWithMask1(&box, &m, clRed);
                EXPECT_LE(box.GetWidth(), mw);
                target.CopyWithMask2(&img, &m);
            }
            TKXBitmap fromMask;
            fromMask.CopyFromTKXMask(&m);
            EXPECT_EQ(fromMask.GetWidth(), mw);
        }
    TKXMask empty;  // no bits at all
    TKXBitmap img(3, 3, kx24RGB), box;
    img.CopyWithMask1(&box, &empty, clRed);
    img.CopyWithMask2(&box, &empty);
    img.CopyFromTKXMask(&empty);
    EXPECT_EQ(img.GetWidth(), 3);
    EXPECT_TRUE(box.IsEmpty());
}

TEST(KXBitmapHostileConvert, QuantizerColoursOutOfRange)
{
    for (int colours : {0, -5, 1000000000, INT_MIN, INT_MAX}) {
        TKXBitmap b(40, 10, kx24RGB);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 40; ++x)
                b.SetPixels_kx24RGB(x, y, RGB(uint8_t(x * 6), uint8_t(y * 25), uint8_t(x ^ y)));
        b.QuantizerColors = colours;
        b.ConvertToPixelFormat(kx8p);
        ASSERT_EQ(b.GetPixelFormat(), kx8p);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 40; ++x)
                (void)b.GetPixels(x, y);
    }
}

TEST(KXBitmapHostileConvert, SizesOutOfRange)
{
    TKXBitmap b(6, 4, kx24RGB);
    b.Fill(clRed);
    b.SetAlpha(1, 1, 5);
    b.SetWidth(-3);
    EXPECT_EQ(b.GetWidth(), 0);
    b.Resize(6, 4, clRed, 255, kxhCenter, kxvCenter);
    b.Resize(-1, -1, 0, 0, kxhRight, kxvBottom);

    // A width whose rows cannot exist is refused, and the image is left as it was.
    TKXBitmap c(6, 4, kx24RGB);
    c.Fill(clRed);
    c.SetAlpha(1, 1, 5);
    EXPECT_THROW(c.SetWidth(INT_MAX), EOutOfMemory);
    EXPECT_EQ(c.GetWidth(), 6);
    EXPECT_EQ(c.GetPixels(5, 3), RGB(255, 0, 0));
    EXPECT_EQ(c.GetAlpha(1, 1), 5);

    TKXBitmap d(3, 3, kx8g);
    d.ConvertToPixelFormat(static_cast<TKXPixelFormat>(200));
    d.CopyAndConvertFormat(nullptr);
    d.CopyRectTo(nullptr, 0, 0, 0, 0, 3, 3);
    d.CopyToTBitmap(nullptr);
    d.CopyFromTBitmap(nullptr);
    EXPECT_EQ(d.GetPixelFormat(), kx8g);
}
