// Copies, canvas changes and fills of the image: sizes and alignment, rectangles, fills,
// whole-image tests, and the exchange with platform bitmaps, DIBs and masks.
#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/colorconv.h"
#include "core/kxfuncs.h"
#include "core/mask.h"
#include "core/sysutils.h"
#include "core/workbitmap.h"
#include "platform/exceptions.h"
#include "test_support.h"

namespace {

using Kxcoreutils::pixels::BytesPerPixel;

// A pixel's raw bytes as one number (kx1g: the bit).
uint64_t Px(TKXBitmap& b, int x, int y)
{
    const TKXPixelFormat f = b.GetPixelFormat();
    const uint8_t* row = b.GetScanLine(y);
    if (f == kx1g)
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    uint64_t v = 0;
    std::memcpy(&v, row + x * BytesPerPixel(f), static_cast<size_t>(BytesPerPixel(f)));
    return v;
}

void SetPx(TKXBitmap& b, int x, int y, uint64_t v)
{
    const TKXPixelFormat f = b.GetPixelFormat();
    uint8_t* row = b.GetScanLine(y);
    if (f == kx1g) {
        Kxcoreutils::pixels::PutBit(row, x, v & 1);
        return;
    }
    std::memcpy(row + x * BytesPerPixel(f), &v, static_cast<size_t>(BytesPerPixel(f)));
}

// Distinct, deterministic pixels (every byte varies), written row by row.
void Paint(TKXBitmap& b, uint32_t Seed = 1)
{
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) {
            const uint64_t v = (uint64_t(x) * 0x9E3779B1u + uint64_t(y) * 0x85EBCA77u + Seed) * 0x2545F4914F6CDD1Dull;
            SetPx(b, x, y, b.GetPixelFormat() == kx1g ? (v >> 40) & 1 : v >> 8);
        }
}

std::vector<uint64_t> Snapshot(TKXBitmap& b)
{
    std::vector<uint64_t> s;
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x)
            s.push_back(Px(b, x, y));
    return s;
}

// The pixel Fill(Value) gives in Format.
uint64_t FilledPx(TKXPixelFormat Format, double Value)
{
    TKXBitmap one(1, 1, Format);
    one.Fill(Value);
    return Px(one, 0, 0);
}

TRGB RGB(uint8_t r, uint8_t g, uint8_t b) { return Kestrixproc::CreateRGB(r, g, b); }

}  // namespace

// ---------------------------------------------------------------------------
// Size changes

struct ResizeCase {
    const char* name;
    int w, h, nw, nh;
    TKXHAlign ha;
    TKXVAlign va;
    TKXPixelFormat format;
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class KXBitmapResize : public ::testing::TestWithParam<ResizeCase> {};

// The old content lands at the offset the alignment gives ((new - old) div 2 for centre,
// new - old for right and bottom); everything else is the background, in the image and
// in its alpha layer.
TEST_P(KXBitmapResize, PlacesContentAndPaintsBackground)
{
    const ResizeCase& c = GetParam();
    TKXBitmap b(c.w, c.h, c.format);
    Paint(b, 7);
    TKXBitmap* alpha = b.GetAlphaChannel();
    Paint(*alpha, 9);
    const std::vector<uint64_t> old = Snapshot(b), oldAlpha = Snapshot(*alpha);
    const double bg = c.format == kx1g ? 1 : c.format == kx32f ? 0.75 : double(clRed);

    b.Resize(c.nw, c.nh, bg, 77, c.ha, c.va);

    ASSERT_EQ(b.GetWidth(), c.nw);
    ASSERT_EQ(b.GetHeight(), c.nh);
    ASSERT_EQ(b.GetAlphaChannel()->GetWidth(), c.nw);
    ASSERT_EQ(b.GetAlphaChannel()->GetHeight(), c.nh);
    const int ox = c.ha == kxhLeft ? 0 : c.ha == kxhCenter ? (c.nw - c.w) / 2 : c.nw - c.w;
    const int oy = c.va == kxvTop ? 0 : c.va == kxvCenter ? (c.nh - c.h) / 2 : c.nh - c.h;
    const uint64_t bgPx = FilledPx(c.format, bg);
    int mismatches = 0;
    for (int y = 0; y < c.nh; ++y)
        for (int x = 0; x < c.nw; ++x) {
            const int sx = x - ox, sy = y - oy;
            const bool inside = sx >= 0 && sx < c.w && sy >= 0 && sy < c.h;
            const uint64_t want = inside ? old[size_t(sy) * c.w + sx] : bgPx;
            const uint64_t wantA = inside ? oldAlpha[size_t(sy) * c.w + sx] : 77;
            if (Px(b, x, y) != want || Px(*b.GetAlphaChannel(), x, y) != wantA)
                if (++mismatches < 5)
                    ADD_FAILURE() << c.name << " at (" << x << ", " << y << ")";
        }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KXBitmapResize,
    ::testing::Values(ResizeCase{"centre_grow_even", 12, 6, 22, 6, kxhCenter, kxvTop, kx24RGB},
                      ResizeCase{"centre_grow_odd", 12, 6, 23, 6, kxhCenter, kxvTop, kx24RGB},
                      ResizeCase{"right_shrink", 15, 5, 9, 5, kxhRight, kxvTop, kx24RGB},
                      ResizeCase{"centre_shrink_odd", 15, 5, 8, 5, kxhCenter, kxvTop, kx8g},
                      ResizeCase{"bottom_grow", 7, 5, 7, 12, kxhLeft, kxvBottom, kx24RGB},
                      ResizeCase{"bottom_shrink", 7, 12, 7, 5, kxhLeft, kxvBottom, kx16g},
                      ResizeCase{"centre_both_mixed", 20, 9, 13, 16, kxhCenter, kxvCenter, kx48RGB},
                      ResizeCase{"right_grow_bits", 13, 4, 30, 7, kxhRight, kxvCenter, kx1g},
                      ResizeCase{"left_top_float", 6, 6, 9, 3, kxhLeft, kxvTop, kx32f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KXBitmapOps, ResizeCentreGrowsBackgroundFiveEachSide)
{
    // w + 10 centred puts 5 background columns on each side.
    TKXBitmap b(4, 2, kx24RGB);
    b.Fill(clBlue);
    b.Resize(14, 2, clLime, 0, kxhCenter, kxvTop);
    for (int x = 0; x < 14; ++x) {
        const TRGB p = b.GetPixels_kx24RGB(x, 1);
        EXPECT_EQ(p == RGB(0, 0, 255), x >= 5 && x < 9) << x;
    }
}

TEST(KXBitmapOps, SetWidthAndHeightKeepTopLeftAndZeroTheRest)
{
    kxtest::TempDir dir;
    for (int64_t threshold : {int64_t(1) << 30, int64_t(1)}) {  // memory, then file-kept
        kxtest::ThresholdScope scope(threshold, dir.path());
        // kx1g filled with 1 sets the row padding too: it must not reappear as pixels.
        TKXBitmap bits(10, 3, kx1g);
        bits.Fill(1);
        bits.SetWidth(40);
        EXPECT_EQ(bits.GetLocation(), threshold == 1 ? kxFile : kxMemory);
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(bits.GetPixels_kx1g(x, 2), x < 10) << x;
        EXPECT_FALSE(bits.Full);

        TKXBitmap rgb(5, 4, kx24RGB);
        Paint(rgb);
        const std::vector<uint64_t> old = Snapshot(rgb);
        rgb.SetHeight(7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(Px(rgb, x, y), y < 4 ? old[size_t(y) * 5 + x] : 0u) << x << "," << y;
        rgb.SetHeight(2);  // the top rows stay, not the bottom of the block
        rgb.SetWidth(3);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(Px(rgb, x, y), old[size_t(y) * 5 + x]);
    }
}

TEST(KXBitmapOps, SetWidthKeepsPaletteAndResizesAlpha)
{
    TKXBitmap b(4, 4, kx8p);
    b.SetPalette(3, RGB(10, 20, 30));
    b.SetPixels_kx8(1, 1, 3);
    b.SetAlpha(1, 1, 9);
    b.SetWidth(6);
    EXPECT_EQ(b.GetPalette(3), RGB(10, 20, 30));
    EXPECT_EQ(b.GetPixels(1, 1), RGB(10, 20, 30));
    ASSERT_TRUE(b.GetHasAlphaChannel());
    EXPECT_EQ(b.GetAlphaChannel()->GetWidth(), 6);
    EXPECT_EQ(b.GetAlpha(1, 1), 9);
    EXPECT_EQ(b.GetAlpha(5, 1), 0);  // new alpha columns are 0, like every new column
}

TEST(KXBitmapOps, SetWidthOnPlatformBitmapKeepsContent)
{
    for (TKXPixelFormat f : {kx1g, kx24RGB}) {
        TKXBitmap b;
        b.SetLocation(kxTBitmap);
        b.Allocate(9, 3, f);
        Paint(b);
        const std::vector<uint64_t> old = Snapshot(b);
        b.SetWidth(20);
        ASSERT_EQ(b.GetWidth(), 20);
        EXPECT_EQ(b.GetVclBitmap()->GetWidth(), 20);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 20; ++x)
                EXPECT_EQ(Px(b, x, y), x < 9 ? old[size_t(y) * 9 + x] : 0u);
    }
}

// ---------------------------------------------------------------------------
// Rectangles

TEST(KXBitmapOps, CopyRectToClipsAndConverts)
{
    struct Case {
        const char* name;
        TKXPixelFormat src, dst;
        int sx, sy, dx, dy, w, h;
        // Expected: source (x - shiftX, y - shiftY) copied into destination columns
        // [x1, x2) and rows [y1, y2); nothing else changes.
        int x1, x2, y1, y2;
    };
    const Case cases[] = {
        {"dstx_minus3", kx24RGB, kx24RGB, 2, 1, -3, 0, 8, 3, 0, 5, 0, 3},
        {"bits_odd_offsets", kx1g, kx1g, 3, 2, 5, 1, 17, 4, 5, 22, 1, 5},
        {"bits_to_rgb", kx1g, kx24RGB, 0, 0, 1, 1, 9, 3, 1, 10, 1, 4},
        {"grey_to_rgb_nothing", kx8g, kx24RGB, 0, 0, 0, 0, 5, 5, 0, 0, 0, 0},
        {"clipped_right_bottom", kx48RGB, kx48RGB, 0, 0, 20, 6, 50, 50, 20, 24, 6, 8},
        {"src_negative", kx16g, kx16g, -2, -1, 4, 4, 6, 5, 6, 10, 5, 8},
        {"outside_dest", kx8g, kx8g, 0, 0, 24, 0, 3, 3, 0, 0, 0, 0},
        {"outside_source", kxCMYK, kxCMYK, 30, 0, 0, 0, 3, 3, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKXBitmap src(26, 9, c.src), dst(24, 8, c.dst);
        Paint(src, 3);
        Paint(dst, 5);
        const std::vector<uint64_t> before = Snapshot(dst);
        src.CopyRectTo(&dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 24; ++x) {
                uint64_t want = before[size_t(y) * 24 + x];
                if (x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2) {
                    const uint64_t s = Px(src, x - c.dx + c.sx, y - c.dy + c.sy);
                    want = c.src == kx1g && c.dst == kx24RGB ? (s ? 0xFFFFFFu : 0u) : s;
                }
                ASSERT_EQ(Px(dst, x, y), want) << x << "," << y;
            }
    }
}

TEST(KXBitmapOps, CopyRectToSelfOverlapAndFileImages)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(1, dir.path());
    TKXBitmap b(30, 20, kx24RGB), ref(30, 20, kx24RGB);
    ASSERT_EQ(b.GetLocation(), kxFile);
    Paint(b, 11);
    Paint(ref, 11);
    b.CopyRectTo(&b, 0, 0, 3, 2, 30, 20);  // overlapping, down and right
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(Px(b, x, y), x >= 3 && y >= 2 ? Px(ref, x - 3, y - 2) : Px(ref, x, y)) << x << "," << y;
}

TEST(KXBitmapOps, MergeAlphaRectToTakesTheMaximum)
{
    TKXBitmap a(6, 4, kx24RGB), b(6, 4, kx24RGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            a.SetAlpha(x, y, x * 40);
            b.SetAlpha(x, y, 100);
        }
    a.MergeAlphaRectTo(&b, 0, 0, 0, 0, 6, 4);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(b.GetAlpha(x, 3), std::max(x * 40, 100));
}

TEST(KXBitmapOps, MoveRegionLeavesBackgroundAndKeepsAlpha)
{
    TKXBitmap b(8, 6, kx8g);
    Paint(b);
    b.SetAlpha(1, 1, 5);
    TKXBitmap ref;
    ref.Assign(&b);
    b.MoveRegion(1, 1, 3, 2, 5, 4, 200);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            uint64_t want = Px(ref, x, y);
            if (x >= 1 && x <= 3 && y >= 1 && y <= 2)
                want = 200;
            if (x >= 5 && y >= 4 && y <= 5)
                want = Px(ref, x - 4, y - 3);
            ASSERT_EQ(Px(b, x, y), want) << x << "," << y;
        }
    EXPECT_EQ(b.GetAlpha(1, 1), 5);
}

// ---------------------------------------------------------------------------
// Fills

TEST(KXBitmapOps, FillPerFormat)
{
    const TRGB red = RGB(255, 0, 0), white = RGB(255, 255, 255);
    struct Case {
        TKXPixelFormat f;
        double v;
        uint64_t px;
        bool full;
    };
    auto bytes = [](const void* p, int n) {
        uint64_t v = 0;
        std::memcpy(&v, p, static_cast<size_t>(n));
        return v;
    };
    const float half = 0.5f, one = 1.0f;
    const TCMYK cmykWhite = Kestrixio::KXRGB2CMYK(white);
    const TCIELab labRed = Kxcoreutils::KXRGB2CIELAB(red);
    const TRGB48 red48{65535, 0, 0};
    const Case cases[] = {
        {kx1g, 0.9, 0, false},  // Trunc(0.9) = 0
        {kx1g, -2, 1, true},
        {kx8g, 0.5, 0, false},
        {kx8g, 255.7, 255, true},
        {kx8p, 258, 2, false},  // the low byte
        {kx16g, 65535, 65535, true},
        {kx24RGB, double(clRed), bytes(&red, 3), false},
        {kx24RGB, double(clWhite), bytes(&white, 3), true},
        {kx32f, 0.5, bytes(&half, 4), false},
        {kx32f, 1.0, bytes(&one, 4), true},
        {kxCMYK, double(clWhite), bytes(&cmykWhite, 4), true},
        {kx48RGB, double(clRed), bytes(&red48, 6), false},
        {kxCIELab, double(clRed), bytes(&labRed, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.f) + " " + std::to_string(c.v));
        TKXBitmap b(5, 3, c.f);
        b.Fill(c.v);
        EXPECT_EQ(b.Full, c.full);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(Px(b, x, y), c.px);
    }
}

TEST(KXBitmapOps, FillRectClipsAndLeavesFull)
{
    TKXBitmap f(12, 12, kx32f);
    f.Fill(0);
    f.FillRect(0, 0, 10, 10, 0.25);
    EXPECT_EQ(f.GetPixels_kx32f(10, 10), 0.25f);
    EXPECT_EQ(f.GetPixels_kx32f(11, 10), 0.0f);
    f.FillRect(5, 0, 4, 11, 1.0);  // x1 > x2: nothing
    f.FillRect(-100, -100, 1, 1, 0.75);
    EXPECT_EQ(f.GetPixels_kx32f(0, 0), 0.75f);
    EXPECT_EQ(f.GetPixels_kx32f(2, 2), 0.25f);

    TKXBitmap b(40, 3, kx1g);
    b.Fill(0);
    b.FillRect(3, 1, 37, 1, 1);
    for (int x = 0; x < 40; ++x)
        EXPECT_EQ(b.GetPixels_kx1g(x, 1), x >= 3 && x <= 37) << x;
    EXPECT_FALSE(b.GetPixels_kx1g(5, 0));

    TKXBitmap img(4, 4, kx24RGB);
    TKXBitmap* alpha = img.GetAlphaChannel();
    ASSERT_TRUE(alpha->Full);
    alpha->FillRect(0, 0, 1, 1, 0);
    EXPECT_TRUE(alpha->Full);  // stale until SyncFull
    alpha->SyncFull();
    EXPECT_FALSE(alpha->Full);
}

// ---------------------------------------------------------------------------
// Whole-image tests

TEST(KXBitmapOps, WholeImageTests)
{
    TKXBitmap g(7, 5, kx8g);
    g.Fill(0);
    EXPECT_TRUE(g.IsAllBlack());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            g.SetPixels_kx8(x, y, static_cast<uint8_t>(20 + (x * 29 + y * 13) % 181));
    g.SetPixels_kx8(3, 3, 200);
    g.SetPixels_kx8(0, 0, 20);
    EXPECT_FALSE(g.IsAllBlack());
    g.AutoCalcBWValues();
    EXPECT_EQ(g.BlackValue, 20);
    EXPECT_EQ(g.WhiteValue, 200);

    TKXBitmap f(3, 1, kx32f);
    f.SetPixels_kx32f(0, 0, -0.5f);
    f.SetPixels_kx32f(1, 0, std::nanf(""));
    f.SetPixels_kx32f(2, 0, 2.5f);
    f.AutoCalcBWValues();
    EXPECT_EQ(f.BlackValue, -0.5);
    EXPECT_EQ(f.WhiteValue, 2.5);

    TKXBitmap rgb(4, 4, kx24RGB);
    rgb.Fill(clGray);
    EXPECT_TRUE(rgb.IsGrayScale());
    rgb.SetPixels_kx24RGB(3, 3, RGB(1, 2, 2));
    EXPECT_FALSE(rgb.IsGrayScale());
    TKXBitmap pal(2, 2, kx8p);
    for (int i = 0; i < 256; ++i)
        pal.SetPalette(i, RGB(uint8_t(i), uint8_t(i), uint8_t(i)));
    EXPECT_TRUE(pal.IsGrayScale());
    pal.SetPalette(200, RGB(0, 0, 1));
    EXPECT_FALSE(pal.IsGrayScale());

    TKXBitmap a(5, 2, kx8g);
    a.Fill(255);
    a.Full = false;
    a.SyncFull();
    EXPECT_TRUE(a.Full);
}

// ---------------------------------------------------------------------------
// Platform bitmaps

TEST(KXBitmapOps, CopyToTBitmapByFormat)
{
    TBitmap bmp;
    const struct {
        TKXPixelFormat f;
        const char* message;
    } refused[] = {{kxCMYK, "CMYK to TBitmap not supported"},
                   {kx48RGB, "RGB48 to TBitmap not supported"},
                   {kxCIELab, "CIELab to TBitmap not supported"}};
    for (const auto& r : refused) {
        TKXBitmap b(6, 5, r.f);
        bmp.SetPixelFormat(pf24bit);
        bmp.SetSize(30, 30);
        try {
            b.CopyToTBitmap(&bmp);
            ADD_FAILURE() << "no exception for " << r.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), r.message);
        }
        EXPECT_EQ(bmp.GetWidth(), 1);
        EXPECT_EQ(bmp.GetHeight(), 1);
        EXPECT_EQ(bmp.GetPixelFormat(), pf24bit);
    }

    // Every pixel read back through Qt equals GetPixels (the grey formats through their
    // one-byte level).
    for (TKXPixelFormat f : {kx1g, kx8p, kx8g, kx16g, kx24RGB, kx32f}) {
        SCOPED_TRACE(int(f));
        TKXBitmap b(11, 7, f);
        Paint(b, 21);
        if (f == kx8p)
            for (int i = 0; i < 256; ++i)
                b.SetPalette(i, RGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
        if (f == kx32f)
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 11; ++x)
                    b.SetPixels_kx32f(x, y, float(x * 7 + y) / 80.0f);
        b.CopyToTBitmap(&bmp);
        ASSERT_EQ(bmp.GetWidth(), 11);
        const QImage q = bmp.ToQImage();
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 11; ++x) {
                const TRGB want = b.GetPixels(x, y);
                const QRgb got = q.pixel(x, y);
                ASSERT_EQ(qRed(got), want.r) << x << "," << y;
                ASSERT_EQ(qGreen(got), want.g);
                ASSERT_EQ(qBlue(got), want.b);
            }
    }
}

TEST(KXBitmapOps, CopyFromTBitmapAgreesWithQt)
{
    std::mt19937 rng(5);
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        SCOPED_TRACE(int(pf));
        TBitmap bmp;
        bmp.SetPixelFormat(pf);
        bmp.SetSize(13, 6);
        for (int y = 0; y < 6; ++y) {
            uint8_t* row = bmp.ScanLine(y);
            for (int64_t i = 0; i < bmp.RowBytes(); ++i)
                row[i] = static_cast<uint8_t>(rng());
        }
        if (pf == pf8bit) {
            std::vector<TPaletteEntry> pal(256);
            for (int i = 0; i < 256; ++i)
                pal[i] = {uint8_t(i * 3), uint8_t(i), uint8_t(255 - i), 0};
            bmp.SetPaletteEntries(0, pal.data(), 256);
        }
        if (pf == pf32bit)  // Qt's RGB32 has 255 in the fourth byte
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 13; ++x)
                    bmp.ScanLine(y)[4 * x + 3] = 255;
        TKXBitmap b;
        b.Assign(&bmp);  // a platform bitmap source goes to CopyFromTBitmap
        ASSERT_EQ(b.GetWidth(), 13);
        EXPECT_EQ(b.GetPixelFormat(), pf == pf1bit ? kx1g : (pf == pf4bit || pf == pf8bit) ? kx8p : kx24RGB);
        EXPECT_FALSE(b.Full);
        const QImage q = bmp.ToQImage();
        // RGB555 and RGB565 channels are compared in the bits the bitmap has.
        const int rb = pf == pf15bit || pf == pf16bit ? 5 : 8, gb = pf == pf15bit ? 5 : pf == pf16bit ? 6 : 8;
        auto top = [](int v, int bits) { return v >> (8 - bits); };
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 13; ++x) {
                const TRGB p = b.GetPixels(x, y);
                const QRgb want = q.pixel(x, y);
                ASSERT_EQ(top(p.r, rb), top(qRed(want), rb)) << x << "," << y;
                ASSERT_EQ(top(p.g, gb), top(qGreen(want), gb));
                ASSERT_EQ(top(p.b, rb), top(qBlue(want), rb));
            }
    }
}

TEST(KXBitmapOps, CopyFromTBitmapOneBitColours)
{
    TBitmap bmp;
    bmp.SetPixelFormat(pf1bit);
    bmp.SetSize(9, 2);
    const TPaletteEntry pal[2] = {{255, 255, 255, 0}, {200, 0, 0, 0}};  // inverted and coloured
    bmp.SetPaletteEntries(0, pal, 2);
    bmp.ScanLine(1)[0] = 0xA0;
    TKXBitmap b;
    b.CopyFromTBitmap(&bmp);
    ASSERT_EQ(b.GetPixelFormat(), kx8p);
    EXPECT_EQ(b.GetPixels(0, 1), RGB(200, 0, 0));
    EXPECT_EQ(b.GetPixels(1, 1), RGB(255, 255, 255));
    EXPECT_EQ(b.GetPixels(2, 1), RGB(200, 0, 0));

    // A platform-bitmap image takes a copy of the bitmap, widened to 24 bits when its
    // rows are not 1, 8 or 24 bits per pixel.
    TKXBitmap t;
    t.SetLocation(kxTBitmap);
    TBitmap wide;
    wide.SetPixelFormat(pf32bit);
    wide.SetSize(3, 2);
    std::memset(wide.ScanLine(1), 0x40, 12);
    t.CopyFromTBitmap(&wide);
    EXPECT_EQ(t.GetLocation(), kxTBitmap);
    EXPECT_EQ(t.GetPixelFormat(), kx24RGB);
    EXPECT_EQ(t.GetWidth(), 3);
    EXPECT_EQ(t.GetPixels(2, 1), RGB(0x40, 0x40, 0x40));
}

// ---------------------------------------------------------------------------
// DIBs

TEST(KXBitmapOps, DibExchange)
{
    for (int bits : {1, 8, 24}) {
        SCOPED_TRACE(bits);
        TKXDibbitmap dib;
        dib.AllocateBits(19, 5, bits);
        std::mt19937 rng(bits);
        for (int y = 0; y < 5; ++y)
            for (int i = 0; i < dib.GetRowLen(); ++i)
                dib.GetScanLine(y)[i] = static_cast<uint8_t>(rng());
        TKXBitmap b;
        b.CopyFromTDibBitmap(&dib);
        ASSERT_EQ(b.GetPixelFormat(), bits == 1 ? kx1g : bits == 8 ? kx8g : kx24RGB);
        const int n = (19 * bits + 7) / 8;
        for (int y = 0; y < 5; ++y)
            ASSERT_EQ(std::memcmp(b.GetScanLine(y), dib.GetScanLine(y), size_t(n - (bits == 1))), 0);

        TKXBitmap t;
        t.SetLocation(kxTBitmap);
        t.CopyFromTDibBitmap(&dib);
        EXPECT_EQ(t.GetLocation(), kxTBitmap);
        EXPECT_EQ(t.GetPixelFormat(), b.GetPixelFormat());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 19; ++x)
                ASSERT_EQ(Px(t, x, y), Px(b, x, y));
    }

    // Paste and copy back at clipped places, for both depths.
    for (int bits : {1, 24}) {
        SCOPED_TRACE(bits);
        const TKXPixelFormat f = bits == 1 ? kx1g : kx24RGB;
        TKXBitmap img(20, 10, f);
        Paint(img, 2);
        TKXDibbitmap dib;
        dib.AllocateBits(6, 4, bits);
        TKXBitmap pattern(6, 4, f);
        Paint(pattern, 8);
        for (int y = 0; y < 4; ++y)
            std::memcpy(dib.GetScanLine(y), pattern.GetScanLine(y), size_t(dib.GetRowLen()));
        const std::vector<uint64_t> before = Snapshot(img);
        for (auto [px, py] : {std::pair{3, 2}, std::pair{-2, -1}, std::pair{17, 8}}) {
            TKXBitmap work;
            work.Assign(&img);
            work.MergeFromTDibBitmap(&dib, px, py);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 20; ++x) {
                    const bool in = x - px >= 0 && x - px < 6 && y - py >= 0 && y - py < 4;
                    ASSERT_EQ(Px(work, x, y), in ? Px(pattern, x - px, y - py) : before[size_t(y) * 20 + x])
                        << px << "," << py << " at " << x << "," << y;
                }
        }
        TKXDibbitmap out;
        out.AllocateBits(5, 3, bits);
        img.CopyToTDibBitmap(&out, 13, 4, 50, 50);
        TKXBitmap back;
        back.CopyFromTDibBitmap(&out);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(Px(back, x, y), Px(img, 13 + x, 4 + y));
    }
}

// ---------------------------------------------------------------------------
// Masks

TEST(KXBitmapOps, MaskExchange)
{
    for (int bpp : {1, 8}) {
        SCOPED_TRACE(bpp);
        TKXMask m;
        m.AllocateBits(21, 4, bpp);
        m.SetPixel(0, 0, 255);
        m.SetPixel(20, 3, 128);
        m.SetPixel(9, 2, 1);
        m.Full = true;  // taken over as it is
        TKXBitmap b;
        b.CopyFromTKXMask(&m);
        ASSERT_EQ(b.GetPixelFormat(), bpp == 1 ? kx1g : kx8g);
        EXPECT_TRUE(b.Full);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 21; ++x)
                ASSERT_EQ(Px(b, x, y), uint64_t(m.GetPixel(x, y)));

        // An alpha layer stays kx8g: a 1-bit mask gives 0 and 255.
        TKXBitmap img(3, 3, kx24RGB);
        TKXBitmap* alpha = img.GetAlphaChannel();
        alpha->CopyFromTKXMask(&m);
        EXPECT_EQ(alpha->GetPixelFormat(), kx8g);
        EXPECT_EQ(alpha->GetPixels_kx8(20, 3), bpp == 1 ? 255 : 128);

        b.Fill(bpp == 1 ? 1 : 255);  // padding set too; the mask must not see it
        b.Full = false;
        b.SetPixels_kx8(0, 0, 0);
        if (bpp == 1)
            b.SetPixels_kx1g(4, 1, false);
        TKXMask out;
        b.CopyToTKXMask(&out);
        ASSERT_EQ(out.GetBitsPerPixel(), bpp);
        EXPECT_FALSE(out.Full);
        out.SyncRect();
        EXPECT_EQ(out.X2, 20);
        EXPECT_EQ(out.GetPixel(4, 1), bpp == 1 ? 0 : 255);
        if (bpp == 1) {
            EXPECT_EQ(out.GetScanLine(0)[2] & 0x07, 0);  // bits past the width stay clear
        }
    }
    TKXBitmap g(2, 2, kx8g);
    g.CopyFromTKXMask(nullptr);
    EXPECT_EQ(g.GetPixels_kx8(1, 1), 255);
    EXPECT_TRUE(g.Full);
}

TEST(KXBitmapOps, CopyWithMaskOutAndBack)
{
    for (int bpp : {1, 8}) {
        SCOPED_TRACE(bpp);
        TKXBitmap img(12, 9, kx24RGB);
        Paint(img, 4);
        img.SetAlpha(5, 4, 100);
        TKXMask m;
        m.AllocateBits(12, 9, bpp);
        for (int y = 3; y <= 6; ++y)
            for (int x = 2; x <= 7; ++x)
                if ((x + y) % 3)
                    m.SetPixel(x, y, 128);

        TKXBitmap box;
        img.CopyWithMask1(&box, &m, clBlue);
        ASSERT_EQ(box.GetWidth(), m.X2 - m.X1 + 1);
        ASSERT_EQ(box.GetHeight(), m.Y2 - m.Y1 + 1);
        for (int y = m.Y1; y <= m.Y2; ++y)
            for (int x = m.X1; x <= m.X2; ++x) {
                const int mv = m.GetPixel(x, y);
                const TRGB got = box.GetPixels_kx24RGB(x - m.X1, y - m.Y1);
                TRGB want = RGB(0, 0, 255);
                if (mv && bpp == 1) {
                    want = img.GetPixels_kx24RGB(x, y);
                } else if (mv) {  // half way: d + (128 x 1024 x (s - d)) shr 18
                    const TRGB s = img.GetPixels_kx24RGB(x, y);
                    auto half = [](int d, int s) { return uint8_t(d + ((128 * 1024 * (s - d)) >> 18)); };
                    want = RGB(half(0, s.r), half(0, s.g), half(255, s.b));
                }
                ASSERT_EQ(got, want) << x << "," << y;
                const int alpha = mv ? std::min(img.GetAlpha(x, y), bpp == 1 ? 255 : mv) : 0;
                ASSERT_EQ(box.GetAlpha(x - m.X1, y - m.Y1), alpha);
            }
        EXPECT_FALSE(box.GetAlphaChannel()->Full);

        // Back into a blank image: selected pixels and their alpha return (a 1-bit mask
        // exactly), the rest stays.
        if (bpp == 1) {
            TKXBitmap target(12, 9, kx24RGB);
            target.Fill(clBlack);
            box.CopyWithMask2(&target, &m);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 12; ++x) {
                    const bool sel = m.GetPixel(x, y) != 0;
                    ASSERT_EQ(target.GetPixels_kx24RGB(x, y), sel ? img.GetPixels_kx24RGB(x, y) : RGB(0, 0, 0));
                    ASSERT_EQ(target.GetAlpha(x, y), sel ? img.GetAlpha(x, y) : 255);
                }
            EXPECT_FALSE(target.GetAlphaChannel()->Full);
        }
    }
}
