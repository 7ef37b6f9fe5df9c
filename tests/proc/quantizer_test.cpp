// The colour quantizer: strategy choice, NeuQuant, median cut and the nearest-colour search.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/sysutils.h"
#include "proc/neurquant.h"
#include "proc/quantizer.h"
#include "proc/stdquant.h"
#include "image_support.h"
#include "test_support.h"

using namespace Kestrixproc;
using kxtest::Grey;
using kxtest::Image24;

namespace {

// Every pixel a colour of its own (for up to 65536 pixels), none of them grey.
TRGB Distinct(int x, int y, int w)
{
    const int i = y * w + x;
    return CreateRGB(uint8_t(i & 255), uint8_t(((i >> 8) * 37 + 11) & 255), uint8_t((i * 7 + 1) & 255));
}

int L1(TRGB a, TRGB b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// PSNR of an image against its colours mapped through a quantizer.
double Psnr(TKXBitmap* b, TKXQuantizer& q, const TRGB* map)
{
    double se = 0;
    for (int y = 0; y < b->GetHeight(); ++y)
        for (int x = 0; x < b->GetWidth(); ++x) {
            const TRGB c = b->GetPixels_kx24RGB(x, y);
            const TRGB m = map[q.GetRGBIndex(c)];
            se += double(c.r - m.r) * (c.r - m.r) + double(c.g - m.g) * (c.g - m.g) + double(c.b - m.b) * (c.b - m.b);
        }
    const double mse = se / (3.0 * b->GetWidth() * b->GetHeight());
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// A binary PPM (P6, maxval 255) as a kx24RGB image; nullptr when it is not one.
std::unique_ptr<TKXBitmap> ReadPpm(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || w <= 0 || h <= 0 || w > 4096 || h > 4096)
        return nullptr;
    const size_t offset = static_cast<size_t>(in.tellg());
    if (bytes.size() < offset + size_t(w) * h * 3)
        return nullptr;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
    return Image24(w, h, [&](int x, int y) {
        const uint8_t* q = p + (size_t(y) * w + x) * 3;
        return CreateRGB(q[0], q[1], q[2]);
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Strategy choice

TEST(Quantizer, StrategyFollowsImageAndColourCount)
{
    auto colours300 = Image24(20, 15, [](int x, int y) { return Distinct(x, y, 20); });
    auto five = Image24(10, 10, [](int x, int y) { return CreateRGB(uint8_t((x + y) % 5 * 50), 9, 0); });
    auto grey = Image24(10, 10, [](int x, int) { return Grey(x * 25); });
    auto rampGrey = Image24(10, 10, [](int x, int) { return Grey(x % 4 * 85); });
    TKXBitmap palette(4, 4, kx8p);
    palette.SetPalette(3, CreateRGB(1, 2, 3));
    TKXBitmap g8(4, 4, kx8g), g16(4, 4, kx16g), f32(4, 4, kx32f);

    struct Case {
        const char* name;
        TKXBitmap* image;
        int ncolors;
        TKXQuantizerStrategy strategy;
        int method;  // -1: not a learning strategy
    };
    const Case cases[] = {
        {"300 colours, 128", colours300.get(), 128, kxqNeuQuant, 0},
        {"300 colours, 127", colours300.get(), 127, kxqMedianCut, 1},
        {"300 colours, 299", colours300.get(), 299, kxqNeuQuant, 0},
        {"300 colours, 300", colours300.get(), 300, kxqExact, -1},
        {"300 colours, 2", colours300.get(), 2, kxqMedianCut, 1},
        {"5 colours, 5", five.get(), 5, kxqExact, -1},
        {"5 colours, 4", five.get(), 4, kxqMedianCut, 1},
        {"grey true colour", grey.get(), 200, kxqExact, -1},  // 25 is no level of the ramp of 200
        {"grey true colour, ramp levels", rampGrey.get(), 4, kxqGrayRamp, -1},
        {"grey true colour, more greys than entries", grey.get(), 8, kxqGrayRamp, -1},
        {"palette image", &palette, 256, kxqPalette, -1},
        {"kx8g", &g8, 16, kxqGrayRamp, -1},
        {"kx16g", &g16, 16, kxqGrayRamp, -1},
        {"kx32f", &f32, 16, kxqGrayRamp, -1},
        {"no colours", five.get(), 0, kxqNone, -1},
    };
    for (const Case& c : cases) {
        std::vector<TRGB> map(512);
        TKXQuantizer q(c.image, map.data(), int(map.size()), c.ncolors, -1, 0);
        EXPECT_EQ(q.GetStrategy(), c.strategy) << c.name;
        if (c.method >= 0) {
            EXPECT_EQ(q.GetMethod(), c.method) << c.name;
        }
        EXPECT_LE(q.GetFilledCount(), std::max(c.ncolors, 0)) << c.name;
    }
}

TEST(Quantizer, SamplingFactorByQualityAndSize)
{
    struct Case {
        int64_t w, h;
        int quality, factor;
    };
    const Case cases[] = {
        {40, 40, -1, 1},       // below 2000 pixels every pixel is learned
        {200, 200, -1, 5},     // Round(494000 / 148000 + 2)
        {1000, 1000, -1, 30},  // 90, limited to 30
        {380, 200, -1, 8},     // exactly 8.5: halves go to the even integer
        {0, 0, -1, 1},
        {1 << 30, 1 << 30, -1, 30},
        {10, 10, 100, 1},
        {10, 10, 50, 15},
        {10, 10, 0, 30},
        {10, 10, 1, 29},
        {10, 10, 250, 1},
        {10, 10, -50, 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Neurquant::SamplingFactor(c.w, c.h, c.quality), c.factor) << c.w << "x" << c.h << " q" << c.quality;

    for (const auto& [side0, factor] : {std::pair{40, 1}, std::pair{200, 5}}) {
        const int side = side0;  // lambdas capture variables, not bindings
        auto b = Image24(side, side, [&](int x, int y) { return Distinct(x, y, side); });
        TRGB map[256];
        TKXQuantizer q(b.get(), map, 256, 256, -1, 0);
        ASSERT_EQ(q.GetStrategy(), kxqNeuQuant);
        EXPECT_EQ(q.GetSamplingFactor(), factor);
    }
}

// ---------------------------------------------------------------------------
// Exact colours, grey ramp, palette

TEST(Quantizer, ExactColoursInScanOrder)
{
    const TRGB colours[5] = {CreateRGB(200, 10, 10), CreateRGB(10, 200, 10), CreateRGB(10, 10, 200),
                             CreateRGB(90, 90, 0), CreateRGB(0, 1, 2)};
    // Scan order: the top row holds colours 2, 0, 4 first; the second row brings 1 and 3.
    const int layout[2][4] = {{2, 0, 2, 4}, {1, 4, 3, 0}};
    auto b = Image24(4, 2, [&](int x, int y) { return colours[layout[y][x]]; });
    TRGB map[256];
    for (TRGB& m : map)
        m = Grey(7);
    TKXQuantizer q(b.get(), map, 256, 256, -1, 0);
    ASSERT_EQ(q.GetStrategy(), kxqExact);
    EXPECT_EQ(q.GetFilledCount(), 5);
    const int order[5] = {2, 0, 4, 1, 3};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(EqualRGB(map[i], colours[order[i]])) << i;
        EXPECT_EQ(q.GetRGBIndex(colours[order[i]]), i);
    }
    EXPECT_TRUE(EqualRGB(map[5], Grey(7)));  // the rest keep their values
    // A colour the image lacks gets the nearest filled entry.
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(190, 20, 5)), 1);
    EXPECT_EQ(q.GetRGBIndex(Grey(255)), 0);
}

TEST(Quantizer, GreyRampRunsFromBlackToWhite)
{
    auto b = Image24(16, 16, [](int x, int y) { return Grey(x * 16 + y); });
    struct Case {
        int n;
        std::vector<int> levels;  // the entries; empty: checked by the rule alone
    };
    const Case cases[] = {
        {1, {0}},
        {2, {0, 255}},
        {3, {0, 128, 255}},  // 127.5 goes to the even integer
        {4, {0, 85, 170, 255}},
        {8, {0, 36, 73, 109, 146, 182, 219, 255}},
        {10, {0, 28, 57, 85, 113, 142, 170, 198, 227, 255}},
        {16, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
        {255, {}},  // 8 bits with an entry kept for transparency: only 127 is no entry
        {256, {}},
        {1000, {}},  // more entries than levels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<TRGB> map(static_cast<size_t>(c.n));
        TKXQuantizer q(b.get(), map.data(), c.n, c.n, -1, 0);
        ASSERT_EQ(q.GetStrategy(), kxqGrayRamp);
        ASSERT_EQ(q.GetFilledCount(), c.n);
        for (int i = 0; i < c.n; ++i) {
            const int want = c.levels.empty() ? int(std::nearbyint(255.0 * i / std::max(c.n - 1, 1))) : c.levels[i];
            ASSERT_TRUE(EqualRGB(map[i], Grey(want))) << "entry " << i;
        }
        EXPECT_EQ(map[c.n - 1].r, c.n > 1 ? 255 : 0);
        // Every grey goes to its nearest entry (the first of equal ones), so a ramp level
        // comes back as itself.
        for (int r = 0; r < 256; ++r) {
            const int i = q.GetRGBIndex(Grey(r));
            ASSERT_TRUE(i >= 0 && i < c.n) << r;
            for (int k = 0; k < c.n; ++k) {
                const int d = std::abs(map[k].r - r), best = std::abs(map[i].r - r);
                ASSERT_TRUE(d > best || (d == best && k >= i)) << r << " went to " << i << ", not " << k;
            }
        }
    }
    std::vector<TRGB> map(255);
    TKXQuantizer q255(b.get(), map.data(), 255, 255, -1, 0);
    EXPECT_EQ(map[126].r, 126);
    EXPECT_EQ(map[127].r, 128);
    EXPECT_EQ(map[q255.GetRGBIndex(Grey(127))].r, 126);
    EXPECT_EQ(map[q255.GetRGBIndex(Grey(200))].r, 200);
}

// A grey picture keeps the ramp where its greys are ramp levels (or outnumber the entries);
// otherwise greys that fit the entries are its table, so none of them moves: 255 greys
// without 128 lack 127 in the ramp of 255 entries (an icon's, beside its transparent one).
TEST(Quantizer, GreysOffTheRampThatFitAreTheTable)
{
    const int w = 16, h = 17;
    // The 256 pixels above the last row take the levels in turn (shuffled); the last row is
    // the one Opaque hides.
    auto picture = [&](const std::vector<int>& Levels, TKXPixelFormat Format, int Hidden) {
        auto b = std::make_unique<TKXBitmap>(w, h, Format);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = (y * w + x) * 37 % (w * (h - 1));
                const int v = y == h - 1 ? Hidden : Levels[size_t(i) % Levels.size()];
                if (Format == kx8g)
                    b->SetPixels_kx8(x, y, uint8_t(v));
                else
                    b->SetPixels_kx24RGB(x, y, Grey(v));
            }
        return b;
    };
    std::vector<int> all255, ramp16, off15, all256;
    for (int v = 0; v < 256; ++v) {
        if (v != 128)
            all255.push_back(v);
        all256.push_back(v);
    }
    for (int i = 0; i < 16; ++i)
        ramp16.push_back(i * 17);
    for (int i = 0; i < 15; ++i)
        off15.push_back(3 + 17 * i);
    const TKXOpaqueRow topRows = [](int y, uint8_t* Row) { std::memset(Row, y < h - 1, w); };
    struct Case {
        const char* name;
        std::vector<int> levels;
        TKXPixelFormat format;
        int hidden;  // the last row's grey
        bool masked;
        int ncolors;
        TKXQuantizerStrategy strategy;
        bool held;  // every kept grey comes back as itself
    };
    const Case cases[] = {
        {"255 greys, 255 entries", all255, kx24RGB, 0, false, 255, kxqExact, true},
        {"255 greys of kx8g, 255 entries", all255, kx8g, 0, false, 255, kxqExact, true},
        {"255 greys over hidden 128, 255 entries", all255, kx24RGB, 128, true, 255, kxqExact, true},
        {"255 greys and 128, 255 entries", all255, kx24RGB, 128, false, 255, kxqGrayRamp, false},
        {"256 greys, 256 entries", all256, kx8g, 0, false, 256, kxqGrayRamp, true},
        {"16 ramp levels, 16 entries", ramp16, kx24RGB, 0, false, 16, kxqGrayRamp, true},
        {"16 ramp levels over a hidden grey off it", ramp16, kx8g, 100, true, 16, kxqGrayRamp, true},
        {"15 greys off the ramp, 16 entries", off15, kx24RGB, 3, false, 16, kxqExact, true},
        {"15 greys off the ramp of kx8g, 15 entries", off15, kx8g, 3, false, 15, kxqExact, true},
        {"15 greys off the ramp, 8 entries", off15, kx24RGB, 3, false, 8, kxqGrayRamp, false},
        {"one grey, 1 entry", {200}, kx8g, 200, false, 1, kxqExact, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = picture(c.levels, c.format, c.hidden);
        std::vector<TRGB> map(256, Grey(7));
        TKXQuantizer q(b.get(), map.data(), 256, c.ncolors, -1, 0, c.masked ? topRows : TKXOpaqueRow{});
        ASSERT_EQ(q.GetStrategy(), c.strategy);
        EXPECT_TRUE(q.GetGray());
        if (c.strategy == kxqGrayRamp) {
            ASSERT_EQ(q.GetFilledCount(), c.ncolors);
            for (int i = 0; i < c.ncolors; ++i)
                ASSERT_EQ(map[i].r, GreyRampLevel(i, c.ncolors)) << i;
        } else {
            ASSERT_EQ(q.GetFilledCount(), int(c.levels.size()));
            EXPECT_TRUE(EqualRGB(map[c.levels.size()], Grey(7)));  // the rest keep their values
        }
        for (int y = 0; y < (c.masked ? h - 1 : h); ++y)
            for (int x = 0; x < w; ++x) {
                const TRGB g = b->GetPixels(x, y);
                const int i = q.GetRGBIndex(g);
                ASSERT_TRUE(i >= 0 && i < q.GetFilledCount()) << x << "," << y;
                if (c.held)
                    ASSERT_TRUE(EqualRGB(map[i], g)) << "grey " << int(g.r) << " came back " << int(map[i].r);
            }
    }
}

// A writer that masks pixels writes them as its transparent entry: their colours take no
// entry, so a picture of 255 kept colours keeps an exact palette whatever lies beneath.
TEST(Quantizer, ExactColoursOfKeptPixelsOnly)
{
    const int w = 32, h = 16;
    // Left half: 255 colours; right half, hidden: 256 others.
    auto b = Image24(w, h, [](int x, int y) {
        const int i = y * 16 + (x & 15);
        return x < 16 ? CreateRGB(uint8_t(i % 255), 7, uint8_t(i % 255 / 3)) : CreateRGB(9, uint8_t(i), 200);
    });
    const TKXOpaqueRow leftHalf = [](int, uint8_t* Row) {
        for (int x = 0; x < w; ++x)
            Row[x] = x < 16;
    };
    TRGB map[256];
    TKXQuantizer all(b.get(), map, 256, 255, -1, 0);
    EXPECT_EQ(all.GetStrategy(), kxqNeuQuant);
    TKXQuantizer kept(b.get(), map, 256, 255, -1, 0, leftHalf);
    ASSERT_EQ(kept.GetStrategy(), kxqExact);
    EXPECT_EQ(kept.GetFilledCount(), 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 16; ++x) {
            const TRGB c = b->GetPixels_kx24RGB(x, y);
            ASSERT_TRUE(EqualRGB(map[kept.GetRGBIndex(c)], c)) << x << "," << y;
        }
    // Keeping every pixel is the same as no mask.
    std::vector<TRGB> big(512);
    TKXQuantizer every(b.get(), big.data(), 512, 511, -1, 0, [](int, uint8_t* Row) { std::memset(Row, 1, w); });
    EXPECT_EQ(every.GetStrategy(), kxqExact);
    EXPECT_EQ(every.GetFilledCount(), 511);
}

TEST(Quantizer, PaletteImageUsesItsOwnPalette)
{
    TKXBitmap b(4, 4, kx8p);
    for (int i = 0; i < 256; ++i)
        b.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(255 - i), 40));
    TRGB map[256];
    TKXQuantizer q(&b, map, 256, 256, -1, 0);
    ASSERT_EQ(q.GetStrategy(), kxqPalette);
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(EqualRGB(map[i], b.GetPalette(i)));
        ASSERT_EQ(q.GetRGBIndex(b.GetPalette(i)), i);
    }

    // With fewer colours than the palette, indexes stay inside the map.
    TRGB small[8];
    TKXQuantizer q8(&b, small, 8, 8, -1, 0);
    EXPECT_EQ(q8.GetRGBIndex(b.GetPalette(3)), 3);
    EXPECT_EQ(q8.GetRGBIndex(b.GetPalette(200)), 7);

    // A grey palette that is not the identity ramp: the entry of the colour, not its level.
    TKXBitmap g(2, 2, kx8p);
    for (int i = 0; i < 256; ++i)
        g.SetPalette(i, Grey(i < 16 ? i * 17 : 0));
    TRGB gmap[256];
    TKXQuantizer qg(&g, gmap, 256, 256, -1, 0);
    EXPECT_TRUE(qg.GetGray());
    EXPECT_EQ(qg.GetRGBIndex(Grey(255)), 15);
    EXPECT_EQ(qg.GetRGBIndex(Grey(34)), 2);
}

TEST(Quantizer, NoColoursFillsNothing)
{
    auto b = Image24(8, 8, [](int x, int y) { return Distinct(x, y, 8); });
    TRGB map[4];
    for (TRGB& m : map)
        m = Grey(3);
    for (const int n : {0, -5}) {
        TKXQuantizer q(b.get(), map, 4, n, -1, 0);
        EXPECT_EQ(q.GetStrategy(), kxqNone);
        EXPECT_EQ(q.GetRGBIndex(CreateRGB(1, 2, 3)), 0);
    }
    TKXQuantizer none(b.get(), nullptr, 100, 100, -1, 0);
    EXPECT_EQ(none.GetStrategy(), kxqNone);
    for (const TRGB& m : map)
        EXPECT_TRUE(EqualRGB(m, Grey(3)));
}

// ---------------------------------------------------------------------------
// NeuQuant

// The green-sorted search stops only when the green distance alone cannot win, so it
// finds the nearest entry of the map (sum of channel differences).
TEST(QuantizerNeuQuant, SearchFindsTheNearestEntry)
{
    const int w = 160, h = 120;
    auto b = Image24(w, h, [](int x, int y) {
        return CreateRGB(uint8_t(x * 255 / 159), uint8_t(y * 2), uint8_t((x * y / 7) & 255));
    });
    for (const int n : {256, 128, 1000}) {
        std::vector<TRGB> map(static_cast<size_t>(n));
        TKXQuantizer q(b.get(), map.data(), n, n, -1, 0);
        ASSERT_EQ(q.GetStrategy(), kxqNeuQuant);
        for (int y = 0; y < h; y += 3)
            for (int x = 0; x < w; ++x) {
                const TRGB c = b->GetPixels_kx24RGB(x, y);
                const int i = q.GetRGBIndex(c);
                ASSERT_TRUE(i >= 0 && i < n);
                int best = INT_MAX;
                for (const TRGB& m : map)
                    best = std::min(best, L1(m, c));
                ASSERT_EQ(L1(map[size_t(i)], c), best) << n << " colours at " << x << "," << y;
            }
    }
}

TEST(QuantizerNeuQuant, FileKeptImageLearnsAsInMemory)
{
    auto f = [](int x, int y) { return CreateRGB(uint8_t(x * 3), uint8_t(y * 3 + x), uint8_t((x ^ y) * 2)); };
    auto mem = Image24(83, 71, f);
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = 1;
    auto file = Image24(83, 71, f);
    Kxcoreutils::KXDefMinFileSize = old;
    ASSERT_EQ(file->GetLocation(), kxFile);
    for (const int quality : {-1, 100, 20}) {
        TRGB a[256], b[256];
        TKXQuantizer qa(mem.get(), a, 256, 256, quality, 0), qb(file.get(), b, 256, 256, quality, 0);
        ASSERT_EQ(qa.GetStrategy(), kxqNeuQuant);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "quality " << quality;
    }
}

// ---------------------------------------------------------------------------
// Median cut

TEST(QuantizerMedianCut, OneColourGivesOneBox)
{
    auto b = Image24(9, 9, [](int, int) { return CreateRGB(100, 50, 200); });
    TRGB map[16];
    for (TRGB& m : map)
        m = Grey(1);
    auto rec = Stdquant::CreateMedianCutQuantizer(b.get(), map, 16, 16);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->NumBoxes, 1);
    // Bin means 12, 6, 25 give levels 96, 48, 200.
    EXPECT_TRUE(EqualRGB(map[0], CreateRGB(96, 48, 200)));
    EXPECT_TRUE(EqualRGB(map[1], Grey(1)));
    EXPECT_EQ(Stdquant::MedianCutFindIndex(rec.get(), CreateRGB(100, 50, 200)), 0);

    // The platform bitmap takes the same path.
    TBitmap vcl;
    vcl.SetPixelFormat(pf24bit);
    vcl.SetSize(3, 3);
    for (int y = 0; y < 3; ++y)
        std::memcpy(vcl.ScanLine(y), b->GetScanLine(y), 9);
    TRGB vmap[4];
    auto vrec = Stdquant::CreateMedianCutQuantizer(&vcl, vmap, 4, 4);
    ASSERT_TRUE(vrec);
    EXPECT_EQ(vrec->NumBoxes, 1);
    EXPECT_TRUE(EqualRGB(vmap[0], map[0]));
}

TEST(QuantizerMedianCut, BoxesPartitionTheImageColours)
{
    auto b = Image24(128, 96, [](int x, int y) {
        return CreateRGB(uint8_t(x * 2), uint8_t(255 - y * 2), uint8_t((x * 3 + y * 5) & 255));
    });
    for (const int n : {2, 7, 64, 127}) {
        std::vector<TRGB> map(static_cast<size_t>(n));
        TKXQuantizer q(b.get(), map.data(), n, n, -1, 0);
        ASSERT_EQ(q.GetStrategy(), kxqMedianCut);
        auto rec = Stdquant::CreateMedianCutQuantizer(b.get(), map.data(), n, n);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->NumBoxes, n);
        EXPECT_EQ(q.GetFilledCount(), n);
        for (const TRGB& m : map)
            EXPECT_TRUE(m.r % 8 == 0 && m.g % 8 == 0 && m.b % 8 == 0);
        // Every colour lies inside the bounds of its box; the boxes hold every pixel once.
        int64_t total = 0;
        for (int i = 0; i < rec->NumBoxes; ++i)
            total += rec->Boxes[i].Count;
        EXPECT_EQ(total, 128 * 96);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 128; ++x) {
                const TRGB c = b->GetPixels_kx24RGB(x, y);
                const int i = q.GetRGBIndex(c);
                ASSERT_TRUE(i >= 0 && i < n);
                const Stdquant::TMedianBox& box = rec->Boxes[i];
                const int v[3] = {c.r >> 3, c.g >> 3, c.b >> 3};
                for (int a = 0; a < 3; ++a)
                    ASSERT_TRUE(v[a] >= box.Lower[a] && v[a] < box.Upper[a]) << n << " boxes, axis " << a;
            }
    }
}

// ---------------------------------------------------------------------------
// Quality against Pillow, repeatability

TEST(QuantizerQualityInterop, WithinTwoDecibelsOfPillowMedianCut)
{
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("make.py"), R"(
import sys
import numpy as np
from PIL import Image, ImageDraw, ImageFilter
rng = np.random.default_rng(20240611)
n = 256
y, x = np.mgrid[0:n, 0:n] / (n - 1)
r = 127.5 + 127.5 * np.sin(5.1 * x + 1.3 * y)
g = 255 * (0.6 * x + 0.4 * y)
b = 127.5 + 127.5 * np.cos(3.7 * y - 4.2 * x * x)
img = Image.fromarray(np.clip(np.dstack([r, g, b]), 0, 255).astype(np.uint8), "RGB")
d = ImageDraw.Draw(img)
for _ in range(60):
    x0, y0 = (int(v) for v in rng.integers(0, n, 2))
    w, h = (int(v) for v in rng.integers(8, 80, 2))
    d.ellipse([x0, y0, x0 + w, y0 + h], fill=tuple(int(v) for v in rng.integers(0, 256, 3)))
img = img.filter(ImageFilter.GaussianBlur(2))
a = np.asarray(img).astype(np.int16) + rng.integers(-6, 7, (n, n, 3))
img = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8), "RGB")
img.save(sys.argv[1])
src = np.asarray(img).astype(np.float64)
for colors in (64, 256):
    q = np.asarray(img.quantize(colors=colors, method=Image.MEDIANCUT).convert("RGB")).astype(np.float64)
    print(colors, 10 * np.log10(255.0 ** 2 / np.mean((q - src) ** 2)))
)");
    std::string out;
    if (kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("make.py") + " " + dir.file("img.ppm"),
                           &out) != 0)
        GTEST_SKIP() << "python3 with Pillow and numpy is not available";
    std::istringstream lines(out);
    double pillow64 = 0, pillow256 = 0;
    for (int k = 0; k < 2; ++k) {
        int colors;
        double psnr;
        lines >> colors >> psnr;
        (colors == 64 ? pillow64 : pillow256) = psnr;
    }
    auto b = ReadPpm(kxtest::ReadFileBytes(dir.file("img.ppm")));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->GetWidth(), 256);

    TRGB map256[256], map64[64];
    TKXQuantizer neu(b.get(), map256, 256, 256, -1, 0);
    TKXQuantizer cut(b.get(), map64, 64, 64, -1, 0);
    ASSERT_EQ(neu.GetStrategy(), kxqNeuQuant);
    ASSERT_EQ(cut.GetStrategy(), kxqMedianCut);
    const double ours256 = Psnr(b.get(), neu, map256), ours64 = Psnr(b.get(), cut, map64);
    RecordProperty("neuquant256", std::to_string(ours256) + " dB against Pillow " + std::to_string(pillow256));
    RecordProperty("mediancut64", std::to_string(ours64) + " dB against Pillow " + std::to_string(pillow64));
    EXPECT_GE(ours256, pillow256 - 2) << "NeuQuant 256: " << ours256 << " dB, Pillow " << pillow256;
    EXPECT_GE(ours64, pillow64 - 2) << "median cut 64: " << ours64 << " dB, Pillow " << pillow64;
}

TEST(QuantizerQuality, TwoRunsGiveTheSameResult)
{
    auto b = Image24(150, 110, [](int x, int y) {
        return CreateRGB(uint8_t((x * x + y) & 255), uint8_t(y * 2), uint8_t((x * 5 + y * 3) & 255));
    });
    for (const int n : {256, 64}) {
        std::vector<TRGB> a(static_cast<size_t>(n)), c(static_cast<size_t>(n));
        TKXQuantizer qa(b.get(), a.data(), n, n, -1, 0), qc(b.get(), c.data(), n, n, -1, 0);
        ASSERT_EQ(std::memcmp(a.data(), c.data(), a.size() * 3), 0) << n;
        for (int y = 0; y < 110; ++y)
            for (int x = 0; x < 150; ++x) {
                const TRGB p = b->GetPixels_kx24RGB(x, y);
                ASSERT_EQ(qa.GetRGBIndex(p), qc.GetRGBIndex(p));
            }
    }
}

// ---------------------------------------------------------------------------
// Nearest colour

TEST(QuantizerSimilColor, LeastChannelDistanceFirstOnTies)
{
    const TRGB pal[5] = {CreateRGB(0, 0, 0), CreateRGB(10, 10, 10), CreateRGB(20, 0, 0), CreateRGB(0, 20, 0),
                         CreateRGB(10, 10, 10)};
    struct Case {
        int count;
        TRGB colour;
        int want;
    };
    const Case cases[] = {
        {5, CreateRGB(10, 10, 10), 1},  // exact, first of the two equal entries
        {5, CreateRGB(10, 0, 0), 0},    // 10 from black and from (20, 0, 0): the first
        {5, CreateRGB(18, 0, 0), 2},
        {5, CreateRGB(0, 30, 0), 3},
        {1, CreateRGB(0, 30, 0), 0},
        {0, CreateRGB(9, 9, 9), 0},
        {-4, CreateRGB(9, 9, 9), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_GetSimilColor(pal, c.count, c.colour), c.want) << c.count;
    EXPECT_EQ(_GetSimilColor(nullptr, 5, Grey(1)), 0);
}
