// Colour reduction and dithering: black-and-white reductions, error diffusion, negatives,
// two-colour detection, 1-bit expansion and row repacking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

#include "core/bitmap.h"
#include "core/colorconv.h"
#include "core/kxfuncs.h"
#include "core/prochooks.h"
#include "core/sysutils.h"
#include "proc/quantizer.h"
#include "proc/reduce.h"
#include "image_support.h"
#include "test_support.h"

using namespace Kestrixproc;
using kxtest::Grey;
using kxtest::Image24;

namespace {

std::vector<int> Reports(std::function<void(TProgressRec&)> Run)
{
    std::vector<int> got;
    TProgressRec p;
    p.OnProgress = [&](TObject*, int per) { got.push_back(per); };
    Run(p);
    return got;
}

double WhiteShare(TKXBitmap* b)
{
    int64_t white = 0;
    for (int y = 0; y < b->GetHeight(); ++y)
        for (int x = 0; x < b->GetWidth(); ++x)
            white += b->GetPixels_kx1g(x, y);
    return double(white) / (int64_t(b->GetWidth()) * b->GetHeight());
}

}  // namespace

// ---------------------------------------------------------------------------
// Ordered dither

TEST(ReduceOrdered, FlatColoursAgainstTheMatrix)
{
    struct Case {
        TRGB colour;
        int v;  // the level compared with the matrix
    };
    // 251 is beyond every matrix value (64); 250 is its grey div 4 = 62, so 62 and 63 stay black.
    const Case cases[] = {{Grey(251), 64}, {Grey(250), 62}, {Grey(128), 32}, {Grey(0), 0},
                          {CreateRGB(255, 255, 240), (255 * 21 + 255 * 71 + 240 * 8) / 100 / 4}};
    for (const Case& c : cases) {
        auto b = Image24(19, 13, [&](int, int) { return c.colour; });
        TProgressRec p;
        _ConvertToBWOrdered(b.get(), p);
        ASSERT_EQ(b->GetPixelFormat(), kx1g);
        ASSERT_EQ(b->GetWidth(), 19);
        ASSERT_EQ(b->GetHeight(), 13);
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 19; ++x)
                ASSERT_EQ(b->GetPixels_kx1g(x, y), c.v > BWORDERPATTERN[x & 7][y & 7])
                    << "level " << c.v << " at " << x << "," << y;
    }
}

TEST(ReduceOrdered, OnlyTrueColourAndProgressPerRow)
{
    TKXBitmap g(8, 8, kx8g);
    TProgressRec p;
    _ConvertToBWOrdered(&g, p);
    EXPECT_EQ(g.GetPixelFormat(), kx8g);

    auto b = Image24(5, 10, [](int, int) { return Grey(77); });
    const std::vector<int> got = Reports([&](TProgressRec& r) { _ConvertToBWOrdered(b.get(), r); });
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got.front(), int(100 / 10.5));
    EXPECT_EQ(got.back(), int(10 * (100 / 10.5)));
}

// ---------------------------------------------------------------------------
// Threshold

TEST(ReduceThreshold, SplitsAt128InEveryFormat)
{
    // Each format gets one pixel just below and one at the threshold's grey.
    struct Case {
        TKXPixelFormat pf;
        std::function<void(TKXBitmap&, int x, int level)> set;
    };
    const Case cases[] = {
        {kx24RGB, [](TKXBitmap& b, int x, int l) { b.SetPixels_kx24RGB(x, 0, Grey(l)); }},
        {kx8g, [](TKXBitmap& b, int x, int l) { b.SetPixels_kx8(x, 0, uint8_t(l)); }},
        {kx8p,
         [](TKXBitmap& b, int x, int l) {
             b.SetPalette(x + 7, CreateRGB(uint8_t(l), uint8_t(l), uint8_t(l)));
             b.SetPixels_kx8(x, 0, uint8_t(x + 7));
         }},
        {kx16g, [](TKXBitmap& b, int x, int l) { b.SetPixels_kx16g(x, 0, uint16_t(l * 256 + (l == 127 ? 255 : 0))); }},
        {kx32f, [](TKXBitmap& b, int x, int l) { b.SetPixels_kx32f(x, 0, float((l + 0.5) / 255.0)); }},
        {kx48RGB,
         [](TKXBitmap& b, int x, int l) {
             const uint16_t v = uint16_t(l * 256 + 200);
             b.SetPixels_kx48RGB(x, 0, TRGB48{v, v, v});
         }},
    };
    for (const Case& c : cases) {
        TKXBitmap src(2, 1, c.pf);
        c.set(src, 0, 127);
        c.set(src, 1, 128);
        TKXBitmap dst(2, 1, kx1g);
        TProgressRec p;
        _ConvertToBWThresholdEx(&src, &dst, 128, p);
        EXPECT_FALSE(dst.GetPixels_kx1g(0, 0)) << "format " << int(c.pf);
        EXPECT_TRUE(dst.GetPixels_kx1g(1, 0)) << "format " << int(c.pf);
    }
}

TEST(ReduceThreshold, MeanThresholdUsesTheMeanColourGrey)
{
    // Left half 50, right half 150 on the red channel only: mean red 100, grey 21.
    auto b = Image24(10, 4, [](int x, int) { return CreateRGB(x < 5 ? 50 : 150, 0, 0); });
    TKXBitmap dst(10, 4, kx1g);
    TProgressRec p;
    _ConvertToBWThresholdEx(b.get(), &dst, -1, p);
    // Greys are 10 and 31 against a threshold of 21.
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(dst.GetPixels_kx1g(x, 2), x >= 5);
}

// The mean of a picture of one grey is that grey: such a picture keeps its side of the
// middle in every format, also through the conversion 1-bit writers take.
TEST(ReduceThreshold, MeanThresholdKeepsAPictureOfOneGreyOnItsSide)
{
    struct Case {
        const char* name;
        TKXPixelFormat pf;
        std::function<void(TKXBitmap&, int x, int y)> set;
        bool white;
    };
    auto rgb = [](TRGB c) { return [c](TKXBitmap& b, int x, int y) { b.SetPixels_kx24RGB(x, y, c); }; };
    const Case cases[] = {
        {"black", kx24RGB, rgb(Grey(0)), false},
        {"dark colour", kx24RGB, rgb(CreateRGB(60, 40, 30)), false},
        {"127", kx24RGB, rgb(Grey(127)), false},
        {"128", kx24RGB, rgb(Grey(128)), true},
        {"light colour", kx24RGB, rgb(CreateRGB(200, 220, 180)), true},
        {"white", kx24RGB, rgb(Grey(255)), true},
        // Two colours of one grey (21): the threshold sees one grey.
        {"two colours, one grey", kx24RGB,
         [](TKXBitmap& b, int x, int y) {
             b.SetPixels_kx24RGB(x, y, (x + y) % 2 ? CreateRGB(100, 0, 0) : CreateRGB(0, 29, 6));
         },
         false},
        {"kx8g", kx8g, [](TKXBitmap& b, int x, int y) { b.SetPixels_kx8(x, y, 10); }, false},
        {"kx8p", kx8p,
         [](TKXBitmap& b, int x, int y) {
             b.SetPalette(3, CreateRGB(20, 20, 40));
             b.SetPixels_kx8(x, y, 3);
         },
         false},
        {"kx16g", kx16g, [](TKXBitmap& b, int x, int y) { b.SetPixels_kx16g(x, y, 300); }, false},
        {"kx48RGB", kx48RGB, [](TKXBitmap& b, int x, int y) { b.SetPixels_kx48RGB(x, y, TRGB48{60000, 65535, 50000}); },
         true},
        {"kx32f", kx32f, [](TKXBitmap& b, int x, int y) { b.SetPixels_kx32f(x, y, 0.2f); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKXBitmap src(9, 5, c.pf);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                c.set(src, x, y);
        TKXBitmap dst(9, 5, kx1g);
        TProgressRec p;
        _ConvertToBWThresholdEx(&src, &dst, -1, p);
        EXPECT_DOUBLE_EQ(WhiteShare(&dst), c.white ? 1.0 : 0.0);
        TKXBitmap copy;
        copy.Assign(&src);
        copy.DitherMethod = kxThreshold;
        copy.ConvertToPixelFormat(kx1g);
        ASSERT_EQ(copy.GetPixelFormat(), kx1g);
        EXPECT_DOUBLE_EQ(WhiteShare(&copy), c.white ? 1.0 : 0.0);
    }
}

TEST(ReduceThreshold, EntropyOnOneColourIsAllWhite)
{
    for (const TKXPixelFormat pf : {kx24RGB, kx8g, kx16g, kx32f, kx48RGB}) {
        TKXBitmap src(6, 3, pf);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x)
                switch (pf) {
                case kx24RGB: src.SetPixels_kx24RGB(x, y, Grey(90)); break;
                case kx8g: src.SetPixels_kx8(x, y, 90); break;
                case kx16g: src.SetPixels_kx16g(x, y, 90 * 257); break;
                case kx32f: src.SetPixels_kx32f(x, y, 0.35f); break;
                default: src.SetPixels_kx48RGB(x, y, TRGB48{90 * 257, 90 * 257, 90 * 257}); break;
                }
        TKXBitmap dst(6, 3, kx1g);
        TProgressRec p;
        _ConvertToBWThresholdEx(&src, &dst, -2, p);
        EXPECT_DOUBLE_EQ(WhiteShare(&dst), 1.0) << "format " << int(pf);
    }
}

// The maximum-entropy threshold agrees with numpy computing the same criterion.
TEST(ReduceThresholdInterop, EntropyMatchesAnIndependentComputation)
{
    const int w = 64, h = 48;
    auto level = [](int x, int y) { return (x * x / 17 + y * 5 + ((x * y) % 23) * 3) % 256; };
    std::ostringstream values;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            values << level(x, y) << ' ';
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("levels.txt"), values.str());
    kxtest::WriteFileBytes(dir.file("kapur.py"), R"(
import sys, numpy as np
v = np.array(open(sys.argv[1]).read().split(), dtype=np.int64)
p = np.bincount(v, minlength=256) / v.size
nz = p > 0
ht = -np.sum(p[nz] * np.log(p[nz]))
best, t, phi = 0.0, -2, 0.0
for k in range(1, 256):
    q = p[:k]; P = q.sum(); H = -np.sum(q[q > 0] * np.log(q[q > 0]))
    if 0 < P < 1:
        phi = np.log(P * (1 - P)) + H / P + (ht - H) / (1 - P)
    if phi > best:
        best, t = phi, k
print(t)
)");
    std::string out;
    if (kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("kapur.py") + " " + dir.file("levels.txt"),
                           &out) != 0)
        GTEST_SKIP() << "python3 with numpy is not available";
    const int t = std::stoi(out);
    ASSERT_GT(t, 0);
    TKXBitmap src(w, h, kx8g);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src.SetPixels_kx8(x, y, uint8_t(level(x, y)));
    TKXBitmap dst(w, h, kx1g);
    TProgressRec p;
    _ConvertToBWThresholdEx(&src, &dst, -2, p);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(dst.GetPixels_kx1g(x, y), level(x, y) >= t) << x << "," << y << " threshold " << t;
}

TEST(ReduceThreshold, OneBitSourceIsCopiedAndMismatchedDestLeftAlone)
{
    TKXBitmap src(9, 2, kx1g);
    src.SetPixels_kx1g(3, 1, true);
    TKXBitmap dst(9, 2, kx1g);
    TProgressRec p;
    _ConvertToBWThresholdEx(&src, &dst, 128, p);
    EXPECT_TRUE(dst.GetPixels_kx1g(3, 1));
    EXPECT_FALSE(dst.GetPixels_kx1g(4, 1));

    // A destination that is not kx1g of the source's size is not written.
    auto white = Image24(9, 2, [](int, int) { return Grey(255); });
    TKXBitmap small(4, 2, kx1g);
    _ConvertToBWThresholdEx(white.get(), &small, 128, p);
    EXPECT_DOUBLE_EQ(WhiteShare(&small), 0.0);
}

TEST(ReduceThreshold, ReplacesTrueColourImages)
{
    auto b = Image24(12, 5, [](int x, int) { return Grey(x * 20); });
    TProgressRec p;
    _ConvertToBWThreshold(b.get(), 100, p);
    ASSERT_EQ(b->GetPixelFormat(), kx1g);
    for (int x = 0; x < 12; ++x)
        EXPECT_EQ(b->GetPixels_kx1g(x, 4), x * 20 >= 100);
}

// ---------------------------------------------------------------------------
// Floyd-Steinberg

TEST(ReduceFloydSteinberg, FlatLevelsKeepTheirBrightness)
{
    for (const int level : {32, 64, 128, 200}) {
        auto b = Image24(120, 100, [&](int, int) { return Grey(level); });
        _KXfsdither(b.get(), nullptr, nullptr);
        ASSERT_EQ(b->GetPixelFormat(), kx1g);
        EXPECT_NEAR(WhiteShare(b.get()), level / 255.0, 0.01) << "level " << level;
    }
}

TEST(ReduceFloydSteinberg, HalfGreyAlternates)
{
    auto b = Image24(64, 64, [](int, int) { return Grey(128); });
    _KXfsdither(b.get(), nullptr, nullptr);
    EXPECT_NEAR(WhiteShare(b.get()), 0.5, 0.01);
    // Mostly alternating: few horizontal neighbours are equal.
    int equal = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 1; x < 64; ++x)
            equal += b->GetPixels_kx1g(x, y) == b->GetPixels_kx1g(x - 1, y);
    EXPECT_LT(equal, 64 * 63 / 10);
}

TEST(ReduceFloydSteinberg, ProgressCountsRowsFromZero)
{
    auto b = Image24(3, 4, [](int, int) { return Grey(10); });
    std::vector<int> got;
    _KXfsdither(b.get(), [&](TObject*, int per) { got.push_back(per); }, nullptr);
    EXPECT_EQ(got, (std::vector<int>{0, 25, 50, 75}));
}

// ---------------------------------------------------------------------------
// Grey and palette reduction

TEST(ReduceGray, RectangleOnlyWithTheGlobalWeights)
{
    const TRGB c = CreateRGB(200, 100, 50);
    auto b = Image24(6, 4, [&](int, int) { return c; });
    _ConvertToGray(b.get(), 1, 1, 100, 3, nullptr, nullptr);
    const int g = (200 * 21 + 100 * 71 + 50 * 8) / 100;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && y >= 1 && y < 3;
            EXPECT_TRUE(EqualRGB(b->GetPixels_kx24RGB(x, y), inside ? Grey(g) : c)) << x << "," << y;
        }
}

TEST(ReduceToPalette, FewColoursStayAndPaletteIsFilled)
{
    const TRGB colours[3] = {CreateRGB(10, 200, 30), CreateRGB(250, 0, 9), CreateRGB(1, 2, 3)};
    auto b = Image24(7, 5, [&](int x, int y) { return colours[(x + y) % 3]; });
    TRGB pal[8];
    for (TRGB& p : pal)
        p = Grey(77);
    _ConvertToEx(b.get(), 8, pal, 8, nullptr, nullptr);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_TRUE(EqualRGB(b->GetPixels_kx24RGB(x, y), colours[(x + y) % 3]));
    EXPECT_TRUE(EqualRGB(pal[0], colours[0]));
    EXPECT_TRUE(EqualRGB(pal[1], colours[1]));
    EXPECT_TRUE(EqualRGB(pal[2], colours[2]));
    EXPECT_TRUE(EqualRGB(pal[3], Grey(77)));  // entries the quantizer did not fill keep theirs
}

TEST(ReduceToPalette, ReducesToAtMostNColoursAndIgnoresCountsOutside1To1024)
{
    auto make = [] { return Image24(40, 30, [](int x, int y) { return CreateRGB(x * 6, y * 8, (x * y) % 256); }); };
    for (const int n : {0, -3, 1025}) {
        auto b = make();
        auto ref = make();
        _ConvertToEx(b.get(), n, nullptr, 0, nullptr, nullptr);
        for (int y = 0; y < 30; ++y)
            ASSERT_EQ(std::memcmp(b->GetScanLine(y), ref->GetScanLine(y), 40 * 3), 0) << "n " << n;
    }
    for (const int n : {1, 2, 16, 200}) {
        auto b = make();
        _ConvertToEx(b.get(), n, nullptr, 0, nullptr, nullptr);
        std::vector<uint32_t> seen;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const TRGB c = b->GetPixels_kx24RGB(x, y);
                const uint32_t k = (c.r << 16) | (c.g << 8) | c.b;
                if (std::find(seen.begin(), seen.end(), k) == seen.end())
                    seen.push_back(k);
            }
        EXPECT_LE(int(seen.size()), n);
        EXPECT_GE(int(seen.size()), 1);
    }
}

// ---------------------------------------------------------------------------
// Negative

TEST(ReduceNegative, EveryFormatInsideTheRectangle)
{
    struct Case {
        TKXPixelFormat pf;
        std::function<void(TKXBitmap&, int, int)> set;          // the starting value
        std::function<bool(TKXBitmap&, int, int, bool)> check;  // inverted or not
    };
    const TCMYK cmyk{200, 100, 50, 180};
    const TCIELab lab{150, 20, -30};
    auto rgbInv = [](TRGB c) { return CreateRGB(255 - c.r, 255 - c.g, 255 - c.b); };
    const Case cases[] = {
        {kx1g, [](TKXBitmap& b, int x, int y) { b.SetPixels_kx1g(x, y, (x + y) & 1); },
         [](TKXBitmap& b, int x, int y, bool inv) { return b.GetPixels_kx1g(x, y) == (((x + y) & 1) != inv); }},
        {kx8g, [](TKXBitmap& b, int x, int y) { b.SetPixels_kx8(x, y, 10); },
         [](TKXBitmap& b, int x, int y, bool inv) { return b.GetPixels_kx8(x, y) == (inv ? 245 : 10); }},
        {kx16g, [](TKXBitmap& b, int x, int y) { b.SetPixels_kx16g(x, y, 1000); },
         [](TKXBitmap& b, int x, int y, bool inv) { return b.GetPixels_kx16g(x, y) == (inv ? 64535 : 1000); }},
        {kx24RGB, [](TKXBitmap& b, int x, int y) { b.SetPixels_kx24RGB(x, y, CreateRGB(1, 2, 3)); },
         [](TKXBitmap& b, int x, int y, bool inv) {
             return EqualRGB(b.GetPixels_kx24RGB(x, y), inv ? CreateRGB(254, 253, 252) : CreateRGB(1, 2, 3));
         }},
        {kx32f, [](TKXBitmap& b, int x, int y) { b.SetPixels_kx32f(x, y, 0.25f); },
         [](TKXBitmap& b, int x, int y, bool inv) { return b.GetPixels_kx32f(x, y) == (inv ? 0.75f : 0.25f); }},
        {kx48RGB, [](TKXBitmap& b, int x, int y) { b.SetPixels_kx48RGB(x, y, TRGB48{1000, 2000, 3000}); },
         [](TKXBitmap& b, int x, int y, bool inv) {
             const TRGB48 v = b.GetPixels_kx48RGB(x, y);
             return inv ? (v.r == 64535 && v.g == 63535 && v.b == 62535) : (v.r == 1000 && v.g == 2000 && v.b == 3000);
         }},
        {kxCMYK, [&](TKXBitmap& b, int x, int y) { b.SetPixels_kxCMYK(x, y, cmyk); },
         [&](TKXBitmap& b, int x, int y, bool inv) {
             const TCMYK want = inv ? Kestrixio::KXRGB2CMYK(rgbInv(Kestrixio::KXCMYK2RGB(cmyk))) : cmyk;
             const TCMYK v = b.GetPixels_kxCMYK(x, y);
             return std::memcmp(&v, &want, 4) == 0;
         }},
        {kxCIELab, [&](TKXBitmap& b, int x, int y) { b.SetPixels_kxCIELab(x, y, lab); },
         [&](TKXBitmap& b, int x, int y, bool inv) {
             const TCIELab want = inv ? Kxcoreutils::KXRGB2CIELAB(rgbInv(Kxcoreutils::KXCIELAB2RGB(lab))) : lab;
             const TCIELab v = b.GetPixels_kxCIELab(x, y);
             return std::memcmp(&v, &want, 3) == 0;
         }},
    };
    for (const Case& c : cases) {
        TKXBitmap b(13, 6, c.pf);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 13; ++x)
                c.set(b, x, y);
        _Negative(&b, 2, 1, 11, 4, nullptr, nullptr);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_TRUE(c.check(b, x, y, x >= 2 && x < 11 && y >= 1 && y < 4))
                    << "format " << int(c.pf) << " at " << x << "," << y;
    }
}

TEST(ReduceNegative, PaletteImageInvertsTheWholePalette)
{
    TKXBitmap b(4, 4, kx8p);
    b.SetPalette(0, CreateRGB(10, 20, 30));
    b.SetPalette(255, CreateRGB(255, 0, 1));
    b.SetPixels_kx8(3, 3, 255);
    _Negative(&b, 0, 0, 1, 1, nullptr, nullptr);
    EXPECT_TRUE(EqualRGB(b.GetPalette(0), CreateRGB(245, 235, 225)));
    EXPECT_TRUE(EqualRGB(b.GetPalette(255), CreateRGB(0, 255, 254)));
    EXPECT_TRUE(EqualRGB(b.GetPixels(3, 3), CreateRGB(0, 255, 254)));
    EXPECT_EQ(b.GetPixels_kx8(3, 3), 255);
}

TEST(ReduceNegative, RectangleProgressAndOneBitHelpers)
{
    TKXBitmap b(4, 20, kx8g);
    std::vector<int> got;
    _Negative(&b, 0, 5, 4, 15, [&](TObject*, int per) { got.push_back(per); }, nullptr);
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got.back(), 105);

    TKXBitmap one(10, 3, kx1g);
    one.SetPixels_kx1g(9, 2, true);
    _Negative1BitEx(&one);
    EXPECT_FALSE(one.GetPixels_kx1g(9, 2));
    EXPECT_TRUE(one.GetPixels_kx1g(0, 0));

    TBitmap vcl;
    vcl.SetPixelFormat(pf1bit);
    vcl.SetSize(10, 2);
    vcl.ScanLine(1)[0] = 0x0F;
    _Negative1Bit(&vcl);
    EXPECT_EQ(vcl.ScanLine(1)[0], 0xF0);
    EXPECT_EQ(vcl.ScanLine(0)[1] & 0xC0, 0xC0);

    uint8_t buf[3] = {0, 0x5A, 0xFF};
    _NegativeBuffer(buf, 2);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0xA5);
    EXPECT_EQ(buf[2], 0xFF);
}

// ---------------------------------------------------------------------------
// Two-colour detection

TEST(ReduceTwoColours, DarkerColourIsTheBackground)
{
    struct Case {
        const char* name;
        TRGB first, second;
        TRGB background;
    };
    const TRGB red = CreateRGB(255, 0, 0), blue = CreateRGB(0, 0, 255);
    const Case cases[] = {
        {"black first", Grey(0), Grey(255), Grey(0)},
        {"white first", Grey(255), Grey(0), Grey(0)},
        {"red and blue", red, blue, blue},  // grey 53 against 20
    };
    for (const Case& c : cases) {
        auto b = Image24(11, 3, [&](int x, int y) { return ((x + y) % 3 == 0) ? c.first : c.second; });
        TRGB bg, fg;
        auto bw = _ConvertTo1bitEx(b.get(), bg, fg);
        ASSERT_TRUE(bw) << c.name;
        EXPECT_TRUE(EqualRGB(bg, c.background)) << c.name;
        EXPECT_FALSE(EqualRGB(fg, c.background)) << c.name;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x)
                ASSERT_EQ(bw->GetPixels_kx1g(x, y), !EqualRGB(b->GetPixels_kx24RGB(x, y), bg)) << c.name;
    }
}

TEST(ReduceTwoColours, OneOrThreeColoursGiveNothing)
{
    auto one = Image24(5, 5, [](int, int) { return Grey(9); });
    auto three = Image24(5, 5, [](int x, int) { return Grey(x % 3 * 40); });
    TRGB bg, fg;
    EXPECT_FALSE(_ConvertTo1bitEx(one.get(), bg, fg));
    EXPECT_FALSE(_ConvertTo1bitEx(three.get(), bg, fg));

    // Any format: a kx16g image of two levels.
    TKXBitmap g(3, 2, kx16g);
    g.SetPixels_kx16g(1, 1, 65535);
    auto bw = _ConvertTo1bitEx(&g, bg, fg);
    ASSERT_TRUE(bw);
    EXPECT_TRUE(bw->GetPixels_kx1g(1, 1));
    EXPECT_FALSE(bw->GetPixels_kx1g(0, 0));
}

// ---------------------------------------------------------------------------
// 1-bit expansion

TEST(ReduceExpand, RowsTableAndImages)
{
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(C1TO24.v[b][k * 3 + c], ((b >> (7 - k)) & 1) ? 255 : 0);

    const uint8_t row[2] = {0xA5, 0xC0};
    uint8_t out[40];
    std::memset(out, 0x11, sizeof out);
    _ConvRow1To24(row, out, 10);
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(out[x * 3 + 1], ((row[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0) << x;
    EXPECT_EQ(out[30], 0x11);  // nothing past Width pixels

    TKXBitmap one(13, 4, kx1g);
    one.SetPixels_kx1g(12, 3, true);
    one.SetPixels_kx1g(0, 0, true);
    TKXBitmap rgb;
    TProgressRec p;
    _Conv1to24Ex(&one, &rgb, p);
    ASSERT_EQ(rgb.GetPixelFormat(), kx24RGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 13; ++x)
            ASSERT_TRUE(EqualRGB(rgb.GetPixels_kx24RGB(x, y), Grey(one.GetPixels_kx1g(x, y) ? 255 : 0)));

    TBitmap src, dst;
    src.SetPixelFormat(pf1bit);
    src.SetSize(13, 4);
    src.ScanLine(2)[1] = 0x08;  // pixel 12
    const std::vector<int> got = Reports([&](TProgressRec& r) { _Conv1to24(&src, &dst, r); });
    ASSERT_EQ(dst.GetPixelFormat(), pf24bit);
    ASSERT_EQ(dst.GetWidth(), 13);
    EXPECT_EQ(dst.ScanLine(2)[12 * 3], 255);
    EXPECT_EQ(dst.ScanLine(2)[11 * 3], 0);
    EXPECT_EQ(got.size(), 4u);
}

// ---------------------------------------------------------------------------
// Row repacking

TEST(ReduceRepack, EveryPairAndItsByteCount)
{
    const TRGB pal[4] = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), CreateRGB(7, 8, 9), CreateRGB(10, 11, 12)};
    struct Case {
        int src, dst, width;
        std::vector<uint8_t> in, want;
        int64_t count;
    };
    auto rgb = [](std::initializer_list<TRGB> cs) {
        std::vector<uint8_t> v;
        for (const TRGB& c : cs)
            v.insert(v.end(), {c.b, c.g, c.r});
        return v;
    };
    const Case cases[] = {
        {8, 1, 10, {1, 0, 1, 1, 0, 0, 0, 1, 1, 0}, {0xB1, 0x80}, 2},
        {8, 8, 3, {9, 8, 7}, {9, 8, 7}, 3},
        {8, 24, 2, {3, 200}, rgb({pal[3], TRGB{}}), 6},  // 200 is past the palette: black
        {1, 1, 12, {0xAB, 0xCD}, {0xAB, 0xCD}, 2},
        {1, 4, 3, {0xA0}, {0x10, 0x10}, 2},
        {1, 8, 4, {0x50}, {0, 1, 0, 1}, 4},
        {1, 24, 2, {0x80}, rgb({pal[1], pal[0]}), 6},
        {4, 4, 3, {0x12, 0x30}, {0x12, 0x30}, 2},
        {4, 8, 3, {0x12, 0x3F}, {1, 2, 3}, 3},
        {4, 24, 3, {0x27, 0x00}, rgb({pal[2], TRGB{}, pal[0]}), 9},  // 7 is past the palette
        {24, 24, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 6},
        {32, 24, 2, {1, 2, 3, 0, 4, 5, 6, 0}, {1, 2, 3, 4, 5, 6}, 6},
        {16, 8, 2, {1, 2, 3, 4}, {0xEE, 0xEE}, 2},  // an unknown pair writes nothing
        {8, 16, 2, {1, 2}, {0xEE, 0xEE}, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(64, 0xEE);
        if (c.dst == 1 || c.dst == 4)
            std::fill(out.begin(), out.end(), 0xFF);  // zeroed before the bits go in
        const int64_t n =
            _ConvertXBitsToYBits(c.in.data(), out.data(), c.src, c.dst, c.width, pal, 4, nullptr);
        EXPECT_EQ(n, c.count) << c.src << "->" << c.dst;
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(out[i], c.want[i]) << c.src << "->" << c.dst << " byte " << i;
        EXPECT_EQ(out[std::max<size_t>(c.want.size(), size_t(c.count))], (c.dst == 1 || c.dst == 4) ? 0xFF : 0xEE)
            << c.src << "->" << c.dst << ": written past the row";
    }
}

TEST(ReduceRepack, TrueColourThroughTheQuantizer)
{
    const TRGB colours[3] = {CreateRGB(200, 0, 0), CreateRGB(0, 200, 0), CreateRGB(0, 0, 200)};
    auto b = Image24(5, 1, [&](int x, int) { return colours[x % 3]; });
    TRGB map[16];
    TKXQuantizer q(b.get(), map, 16, 16, -1, 0);
    uint8_t row8[5], row4[3] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(_ConvertXBitsToYBits(b->GetScanLine(0), row8, 24, 8, 5, nullptr, 0, &q), 5);
    EXPECT_EQ(_ConvertXBitsToYBits(b->GetScanLine(0), row4, 24, 4, 5, nullptr, 0, &q), 3);
    const uint8_t want8[5] = {0, 1, 2, 0, 1};
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(row8[x], want8[x]);
        EXPECT_EQ((x & 1) ? row4[x / 2] & 0x0F : row4[x / 2] >> 4, want8[x]);
    }
    EXPECT_EQ(row4[2] & 0x0F, 0);
}

// ---------------------------------------------------------------------------
// Storage

// Images kept in a temporary file or in a platform bitmap give the same result as in memory.
TEST(ReduceStorage, FileAndPlatformImagesMatchMemory)
{
    auto f = [](int x, int y) { return CreateRGB(uint8_t(x * 9 + y), uint8_t(y * 5), uint8_t((x * y) & 255)); };
    const std::function<void(TKXBitmap*)> ops[] = {
        [](TKXBitmap* b) { TProgressRec p; _ConvertToBWOrdered(b, p); },
        [](TKXBitmap* b) { TProgressRec p; _ConvertToBWThreshold(b, -2, p); },
        [](TKXBitmap* b) { TProgressRec p; _ConvertToBWThreshold(b, -1, p); },
        [](TKXBitmap* b) { _KXfsdither(b, nullptr, nullptr); },
        [](TKXBitmap* b) { _ConvertToEx(b, 64, nullptr, 0, nullptr, nullptr); },
        [](TKXBitmap* b) { _ConvertToEx(b, 300, nullptr, 0, nullptr, nullptr); },
        [](TKXBitmap* b) { _Negative(b, 3, 2, 30, 20, nullptr, nullptr); },
    };
    for (size_t k = 0; k < std::size(ops); ++k) {
        auto mem = Image24(37, 29, f);
        const int64_t old = Kxcoreutils::KXDefMinFileSize;
        Kxcoreutils::KXDefMinFileSize = 1;
        auto file = Image24(37, 29, f);
        Kxcoreutils::KXDefMinFileSize = old;
        ASSERT_EQ(file->GetLocation(), kxFile);
        auto vcl = Image24(37, 29, f);
        vcl->SetLocation(kxTBitmap);
        ops[k](mem.get());
        ops[k](file.get());
        ops[k](vcl.get());
        for (TKXBitmap* other : {file.get(), vcl.get()}) {
            ASSERT_EQ(other->GetPixelFormat(), mem->GetPixelFormat()) << "operation " << k;
            for (int y = 0; y < 29; ++y)
                for (int x = 0; x < 37; ++x)
                    ASSERT_TRUE(EqualRGB(other->GetPixels(x, y), mem->GetPixels(x, y)))
                        << "operation " << k << " location " << int(other->GetLocation()) << " at " << x << "," << y;
        }
    }
}

// ---------------------------------------------------------------------------
// Start-up

TEST(ReduceStart, HooksReachTheseRoutines)
{
    TKXProcHooks& hooks = Kxcoreutils::KXProcHooks();
    ASSERT_TRUE(hooks.CreateQuantizer && hooks.ConvertToBWThresholdEx && hooks.ConvertToBWOrdered &&
                hooks.ConvertToBWThreshold && hooks.Conv1to24);
    auto b = Image24(4, 4, [](int x, int) { return Grey(x * 60); });
    TRGB map[8];
    auto q = hooks.CreateQuantizer(b.get(), map, 8, 8, -1, 0);
    ASSERT_TRUE(q);
    EXPECT_TRUE(EqualRGB(map[q->GetRGBIndex(Grey(180))], Grey(180)));  // its four greys are the table
    TProgressRec p;
    hooks.ConvertToBWThreshold(b.get(), 100, p);
    EXPECT_EQ(b->GetPixelFormat(), kx1g);
}
