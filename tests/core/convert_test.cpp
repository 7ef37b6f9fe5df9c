// Pixel-format conversion: the values of each pair, the routes through kx24RGB, the alpha
// layer, dithering, the palette and threshold hooks, platform-bitmap and file-kept
// images, and CIE L*a*b* against ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/colorconv.h"
#include "core/kxfuncs.h"
#include "core/prochooks.h"
#include "core/sysutils.h"
#include "test_support.h"

namespace {

using Kxcoreutils::pixels::BytesPerPixel;

constexpr TKXPixelFormat kAllFormats[] = {kx1g, kx8p, kx8g, kx16g, kx24RGB, kx32f, kxCMYK, kx48RGB, kxCIELab};

TRGB RGB(uint8_t r, uint8_t g, uint8_t b) { return Kestrixproc::CreateRGB(r, g, b); }

uint64_t Raw(TKXBitmap& b, int x, int y)
{
    const uint8_t* row = b.GetScanLine(y);
    if (b.GetPixelFormat() == kx1g)
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    uint64_t v = 0;
    std::memcpy(&v, row + x * BytesPerPixel(b.GetPixelFormat()), size_t(BytesPerPixel(b.GetPixelFormat())));
    return v;
}

void SetRaw(TKXBitmap& b, int x, int y, uint64_t v)
{
    uint8_t* row = b.GetScanLine(y);
    if (b.GetPixelFormat() == kx1g) {
        Kxcoreutils::pixels::PutBit(row, x, v & 1);
        return;
    }
    std::memcpy(row + x * BytesPerPixel(b.GetPixelFormat()), &v, size_t(BytesPerPixel(b.GetPixelFormat())));
}

// Lawful pixels of every format (floats inside 0..1, Lab inside the sRGB gamut), varied,
// with a palette for kx8p and an alpha layer holding its own gradient.
void Paint(TKXBitmap& b)
{
    const TKXPixelFormat f = b.GetPixelFormat();
    if (f == kx8p)
        for (int i = 0; i < 256; ++i)
            b.SetPalette(i, RGB(uint8_t(i * 5), uint8_t(255 - i), uint8_t(i * 11)));
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) {
            const uint32_t h = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u + 17u);
            const TRGB c = RGB(uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16));
            switch (f) {
            case kx1g: b.SetPixels_kx1g(x, y, (h >> 3) & 1); break;
            case kx8p: case kx8g: b.SetPixels_kx8(x, y, uint8_t(h >> 5)); break;
            case kx16g: b.SetPixels_kx16g(x, y, uint16_t(h)); break;
            case kx24RGB: b.SetPixels_kx24RGB(x, y, c); break;
            case kx32f: b.SetPixels_kx32f(x, y, float(h % 1000) / 999.0f); break;
            case kxCMYK: b.SetPixels_kxCMYK(x, y, TCMYK{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)}); break;
            case kx48RGB: b.SetPixels_kx48RGB(x, y, TRGB48{uint16_t(h), uint16_t(h >> 7), uint16_t(h >> 14)}); break;
            case kxCIELab: b.SetPixels_kxCIELab(x, y, Kxcoreutils::KXRGB2CIELAB(c)); break;
            default: break;
            }
            b.SetAlpha(x, y, int((x * 37 + y * 11) & 0xFF));
        }
}

// A deep copy that keeps the palette and alpha layer.
std::unique_ptr<TKXBitmap> Copy(TKXBitmap& b)
{
    auto c = std::make_unique<TKXBitmap>();
    c->Assign(&b);
    return c;
}

bool HaveImageMagick() { return kxtest::RunCommand("command -v convert >/dev/null 2>&1") == 0; }

// The 16-level RGB cube, 4096 colours in one row.
std::vector<TRGB> Cube()
{
    std::vector<TRGB> c;
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 16; ++g)
            for (int b = 0; b < 16; ++b)
                c.push_back(RGB(uint8_t(r * 17), uint8_t(g * 17), uint8_t(b * 17)));
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(KXBitmapConvert, ValuesOfThePairs)
{
    auto f32 = [](float v) {
        uint64_t r = 0;
        std::memcpy(&r, &v, 4);
        return r;
    };
    struct Case {
        const char* name;
        TKXPixelFormat src;
        uint64_t in;
        TKXPixelFormat dst;
        double want;  // an integer pixel (raw bytes, little-endian) or a float level
    };
    const Case cases[] = {
        {"8g_128_to_24", kx8g, 128, kx24RGB, 0x808080},
        {"8g_128_to_16g", kx8g, 128, kx16g, 32896},
        {"8g_128_to_32f", kx8g, 128, kx32f, 0.50196},
        {"red_to_8g", kx24RGB, 0xFF0000, kx8g, 53},
        {"red_to_16g", kx24RGB, 0xFF0000, kx16g, 13893},
        {"red_to_32f", kx24RGB, 0xFF0000, kx32f, 0.2126},
        {"16g_max_to_8g", kx16g, 65535, kx8g, 255},
        {"48_red_to_24", kx48RGB, 0xFFFF, kx24RGB, 0xFF0000},
        {"32f_1.5_to_8g_wraps", kx32f, f32(1.5f), kx8g, 126},
        {"32f_1.5_to_16g_wraps", kx32f, f32(1.5f), kx16g, 32766},  // 98302 in 16 bits
        {"32f_half_to_48", kx32f, f32(0.5f), kx48RGB, double(0x7FFF7FFF7FFFull)},
        {"1g_to_16g", kx1g, 1, kx16g, 65535},
        {"1g_to_32f", kx1g, 1, kx32f, 1.0},
        {"16g_to_48", kx16g, 0x1234, kx48RGB, double(0x123412341234ull)},
        {"16g_to_8p_index", kx16g, 0xABCD, kx8p, 0xAB},
        {"48_white_to_16g", kx48RGB, 0xFFFFFFFFFFFFull, kx16g, 65535},
        {"48_red_to_8g", kx48RGB, 0xFFFF, kx8g, 53},
        {"48_red_to_32f", kx48RGB, 0xFFFF, kx32f, 0.2126 * 65535 / 256 / 255},
        {"cmyk_to_24", kxCMYK, 0x80FF40FFu, kx24RGB, 0x802080},  // c 255 m 64 y 255 k 128
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKXBitmap b(3, 2, c.src);
        for (int x = 0; x < 3; ++x)
            SetRaw(b, x, 1, c.in);
        b.ConvertToPixelFormat(c.dst);
        ASSERT_EQ(b.GetPixelFormat(), c.dst);
        if (c.dst == kx32f)
            EXPECT_NEAR(b.GetPixels_kx32f(2, 1), c.want, 1e-5);
        else
            EXPECT_EQ(Raw(b, 2, 1), uint64_t(c.want));
    }

    // Palette sources: each index through its colour.
    TKXBitmap p(2, 1, kx8p);
    p.SetPalette(5, RGB(10, 20, 30));
    p.SetPixels_kx8(1, 0, 5);
    const struct {
        TKXPixelFormat dst;
        uint64_t want;
    } pal[] = {{kx16g, (10 * 54484 + 20 * 183241 + 30 * 19275) / 1000},
               {kx8g, (10 * 21 + 20 * 71 + 30 * 8) / 100},
               {kx48RGB, 0x1E1E14140A0Aull},
               {kx24RGB, 0x0A141E}};
    for (const auto& c : pal) {
        auto q = Copy(p);
        q->ConvertToPixelFormat(c.dst);
        EXPECT_EQ(Raw(*q, 1, 0), c.want) << int(c.dst);
    }
    // kx1g and grey sources write their own palettes.
    TKXBitmap bw(9, 1, kx1g);
    bw.SetPixels_kx1g(8, 0, true);
    bw.ConvertToPixelFormat(kx8p);
    EXPECT_EQ(bw.GetPixels(8, 0), RGB(255, 255, 255));
    EXPECT_EQ(bw.GetPixels(7, 0), RGB(0, 0, 0));
    TKXBitmap g(2, 1, kx8g);
    g.SetPixels_kx8(1, 0, 77);
    g.ConvertToPixelFormat(kx8p);
    EXPECT_EQ(g.GetPixels_kx8(1, 0), 77);
    EXPECT_EQ(g.GetPixels(1, 0), RGB(77, 77, 77));
}

// Every pair: format and size as asked, the alpha layer kept (also through kx24RGB),
// and to kx24RGB exactly what GetPixels says each source pixel is.
TEST(KXBitmapConvert, EveryPairKeepsAlphaAndAgreesWithGetPixels)
{
    const bool quantizer = bool(Kxcoreutils::KXProcHooks().CreateQuantizer);
    for (TKXPixelFormat sf : kAllFormats)
        for (TKXPixelFormat df : kAllFormats) {
            SCOPED_TRACE(std::to_string(sf) + " -> " + std::to_string(df));
            TKXBitmap src(13, 6, sf);
            src.DitherMethod = kxOrdered;
            Paint(src);
            auto b = Copy(src);
            b->ConvertToPixelFormat(df);
            ASSERT_EQ(b->GetPixelFormat(), df);
            ASSERT_EQ(b->GetWidth(), 13);
            ASSERT_EQ(b->GetHeight(), 6);
            ASSERT_TRUE(b->GetHasAlphaChannel());
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 13; ++x) {
                    ASSERT_EQ(b->GetAlpha(x, y), src.GetAlpha(x, y));
                    if (df == kx24RGB || (df == sf && df != kx8p)) {
                        ASSERT_EQ(b->GetPixels(x, y), src.GetPixels(x, y)) << x << "," << y;
                    }
                }
            // kx8p from colour holds the source's few colours exactly (when the quantizer
            // is installed).
            if (df == kx8p && (sf == kx24RGB || sf == kx8p) && quantizer) {
                for (int y = 0; y < 6; ++y)
                    for (int x = 0; x < 13; ++x)
                        ASSERT_EQ(b->GetPixels(x, y), src.GetPixels(x, y)) << x << "," << y;
            }
        }
}

TEST(KXBitmapConvert, RoutesThroughRGBEqualTwoSteps)
{
    for (TKXPixelFormat sf : {kx1g, kx8p, kx8g, kx16g, kx32f, kx48RGB, kxCMYK, kxCIELab})
        for (TKXPixelFormat df : {kxCMYK, kxCIELab, kx8g}) {
            if (sf == df)
                continue;
            SCOPED_TRACE(std::to_string(sf) + " -> " + std::to_string(df));
            TKXBitmap src(11, 3, sf);
            Paint(src);
            auto direct = Copy(src), twoStep = Copy(src);
            direct->ConvertToPixelFormat(df);
            twoStep->ConvertToPixelFormat(kx24RGB);
            twoStep->ConvertToPixelFormat(df);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 11; ++x)
                    ASSERT_EQ(Raw(*direct, x, y), Raw(*twoStep, x, y));
        }
}

TEST(KXBitmapConvert, CopyAndConvertFormatConsumesItsSource)
{
    // kx8g to kxCMYK goes through kx24RGB: the source is left there, without its alpha.
    TKXBitmap src(4, 3, kx8g), dst(4, 3, kxCMYK);
    src.Fill(200);
    src.SetAlpha(1, 1, 33);
    dst.CopyAndConvertFormat(&src);
    EXPECT_EQ(src.GetPixelFormat(), kx24RGB);
    EXPECT_FALSE(src.GetHasAlphaChannel());
    ASSERT_TRUE(dst.GetHasAlphaChannel());
    EXPECT_EQ(dst.GetAlpha(1, 1), 33);
    EXPECT_EQ(dst.GetPixels(2, 2), RGB(200, 200, 200));

    // Equal formats: no pixel written, the alpha layer still handed over.
    TKXBitmap a(3, 3, kx24RGB), b(3, 3, kx24RGB);
    a.Fill(clRed);
    b.Fill(clBlue);
    a.SetAlpha(0, 0, 7);
    b.SetAlpha(0, 0, 9);
    b.CopyAndConvertFormat(&a);
    EXPECT_EQ(b.GetPixels(1, 1), RGB(0, 0, 255));
    EXPECT_EQ(b.GetAlpha(0, 0), 7);
    EXPECT_FALSE(a.GetHasAlphaChannel());

    // Other sizes and platform-bitmap targets: nothing at all.
    TKXBitmap small(2, 3, kx8g), c(3, 3, kx24RGB);
    small.SetAlpha(0, 0, 1);
    c.Fill(clBlue);
    c.CopyAndConvertFormat(&small);
    EXPECT_TRUE(small.GetHasAlphaChannel());
    EXPECT_FALSE(c.GetHasAlphaChannel());
    TKXBitmap t;
    t.SetLocation(kxTBitmap);
    t.Allocate(2, 3, kx24RGB);
    t.CopyAndConvertFormat(&small);
    EXPECT_TRUE(small.GetHasAlphaChannel());
}

TEST(KXBitmapConvert, OrderedDither)
{
    // The matrix is Bayer's of order 8: M2n(i, j) = 4 Mn(i mod n, j mod n) + M2(i div n, j div n).
    int m[8][8] = {{0}};
    for (int n = 1; n < 8; n *= 2)
        for (int i = 2 * n - 1; i >= 0; --i)
            for (int j = 2 * n - 1; j >= 0; --j) {
                static const int m2[2][2] = {{0, 2}, {3, 1}};
                m[i][j] = 4 * m[i % n][j % n] + m2[i / n][j / n];
            }
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            ASSERT_EQ(Kestrixproc::BWORDERPATTERN[i][j], m[i][j]) << i << "," << j;

    // kx8g 255: white except where the pattern holds 63, row index x and 7, column y and 7.
    TKXBitmap w(21, 19, kx8g);
    w.Fill(255);
    w.DitherMethod = kxOrdered;
    w.ConvertToPixelFormat(kx1g);
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 21; ++x)
            ASSERT_EQ(w.GetPixels_kx1g(x, y), !((x & 7) == 7 && (y & 7) == 0)) << x << "," << y;

    // Every source format dithers its grey: 16-bit v shr 10 is the 8-bit high byte shr 2,
    // colours and palettes go through the global weights, floats through Trunc(v x 255).
    for (TKXPixelFormat sf : {kx8p, kx16g, kx24RGB, kx32f, kx48RGB}) {
        SCOPED_TRACE(int(sf));
        TKXBitmap src(37, 9, sf);
        Paint(src);
        auto viaGrey = Copy(src), direct = Copy(src);
        viaGrey->ConvertToPixelFormat(kx8g);
        viaGrey->DitherMethod = kxOrdered;
        viaGrey->ConvertToPixelFormat(kx1g);
        direct->DitherMethod = kxOrdered;
        direct->ConvertToPixelFormat(kx1g);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(direct->GetPixels_kx1g(x, y), viaGrey->GetPixels_kx1g(x, y)) << x << "," << y;
    }
}

TEST(KXBitmapConvert, ThresholdAndQuantizerHooks)
{
    auto& hooks = Kxcoreutils::KXProcHooks();
    if (!hooks.ConvertToBWThresholdEx || !hooks.CreateQuantizer)
        GTEST_SKIP() << "processing hooks not installed";

    // Automatic threshold of a half-black, half-white image: the halves stay.
    for (TKXPixelFormat sf : {kx8g, kx24RGB, kx48RGB}) {
        TKXBitmap b(10, 4, sf);
        b.Fill(0);
        b.FillRect(5, 0, 9, 3, sf == kx8g ? 255 : double(clWhite));
        b.DitherMethod = kxThreshold;
        b.ConvertToPixelFormat(kx1g);
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(b.GetPixels_kx1g(x, 2), x >= 5) << int(sf) << " " << x;
    }

    // Up to 256 colours come through kx8p exactly.
    for (int colours : {2, 17, 256}) {
        SCOPED_TRACE(colours);
        TKXBitmap b(64, 8, kx24RGB);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 64; ++x) {
                const int k = (y * 64 + x) % colours;
                b.SetPixels_kx24RGB(x, y, RGB(uint8_t(k * 37), uint8_t(k), uint8_t(255 - k)));
            }
        auto q = Copy(b);
        q->ConvertToPixelFormat(kx8p);
        ASSERT_EQ(q->GetPixelFormat(), kx8p);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(q->GetPixels(x, y), b.GetPixels(x, y)) << x << "," << y;
    }
}

TEST(KXBitmapConvert, PlatformBitmapImages)
{
    TKXBitmap ref(23, 7, kx24RGB);
    Paint(ref);

    // The three pairs the platform bitmap does itself: same pixels as in memory.
    for (TKXDitherMethod dither : {kxOrdered, kxThreshold}) {
        for (TKXPixelFormat df : {kx1g, kx8g}) {
            if (df == kx1g && dither == kxThreshold && !Kxcoreutils::KXProcHooks().ConvertToBWThreshold)
                continue;
            SCOPED_TRACE(std::to_string(df) + " dither " + std::to_string(dither));
            TKXBitmap t;
            t.SetLocation(kxTBitmap);
            t.Assign(&ref);
            t.DitherMethod = dither;
            auto mem = Copy(ref);
            mem->DitherMethod = dither;
            t.ConvertToPixelFormat(df);
            mem->ConvertToPixelFormat(df);
            EXPECT_EQ(t.GetLocation(), kxTBitmap);
            EXPECT_EQ(t.GetPixelFormat(), df);
            EXPECT_EQ(t.GetVclBitmap()->GetPixelFormat(), df == kx1g ? pf1bit : pf8bit);
            EXPECT_TRUE(t.GetHasAlphaChannel());
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 23; ++x)
                    ASSERT_EQ(t.GetPixels(x, y), mem->GetPixels(x, y)) << x << "," << y;
            if (df == kx1g) {
                t.ConvertToPixelFormat(kx24RGB);
                EXPECT_EQ(t.GetVclBitmap()->GetPixelFormat(), pf24bit);
                for (int y = 0; y < 7; ++y)
                    for (int x = 0; x < 23; ++x)
                        ASSERT_EQ(t.GetPixels(x, y), mem->GetPixels(x, y));
            }
        }
    }

    // Formats the platform bitmap cannot hold: the image moves to memory first.
    TKXBitmap t;
    t.SetLocation(kxTBitmap);
    t.Assign(&ref);
    t.ConvertToPixelFormat(kx48RGB);
    EXPECT_NE(t.GetLocation(), kxTBitmap);
    EXPECT_EQ(t.GetPixelFormat(), kx48RGB);
    for (int x = 0; x < 23; ++x)
        EXPECT_EQ(t.GetPixels(x, 3), ref.GetPixels(x, 3));
}

TEST(KXBitmapConvert, FileKeptImagesConvertAsInMemory)
{
    kxtest::TempDir dir;
    const int64_t oldSize = Kxcoreutils::KXDefMinFileSize;
    const std::string oldDir = DefTEMPPATH;
    DefTEMPPATH = dir.path();
    const std::pair<TKXPixelFormat, TKXPixelFormat> pairs[] = {
        {kx24RGB, kx8g}, {kx8g, kx24RGB}, {kx24RGB, kx1g}, {kx16g, kxCIELab}, {kx1g, kx48RGB}};
    for (auto [sf, df] : pairs) {
        SCOPED_TRACE(std::to_string(sf) + " -> " + std::to_string(df));
        Kxcoreutils::KXDefMinFileSize = int64_t(1) << 30;
        TKXBitmap mem(31, 17, sf);
        mem.DitherMethod = kxOrdered;
        Paint(mem);
        Kxcoreutils::KXDefMinFileSize = 1;
        TKXBitmap file;
        file.Assign(&mem);
        ASSERT_EQ(file.GetLocation(), kxFile);
        mem.ConvertToPixelFormat(df);
        file.ConvertToPixelFormat(df);
        EXPECT_EQ(file.GetLocation(), kxFile);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 31; ++x)
                ASSERT_EQ(Raw(file, x, y), Raw(mem, x, y)) << x << "," << y;
    }
    Kxcoreutils::KXDefMinFileSize = oldSize;
    DefTEMPPATH = oldDir;
}

TEST(KXBitmapConvert, SameFormatKeepsPixels)
{
    TKXBitmap b(4, 4, kx24RGB);
    b.Fill(clRed);
    b.ConvertToPixelFormat(kx24RGB);
    b.SetPixelFormat(kx24RGB);
    EXPECT_EQ(b.GetPixels(3, 3), RGB(255, 0, 0));
}

// ---------------------------------------------------------------------------
// CIE L*a*b*

TEST(KXBitmapConvert, LabWhiteAndBack)
{
    const TCIELab w = Kxcoreutils::KXRGB2CIELAB(RGB(255, 255, 255));
    EXPECT_NEAR(w.l, 255, 1);
    EXPECT_NEAR(w.a, 0, 1);
    EXPECT_NEAR(w.b, 0, 1);
    EXPECT_EQ(Kxcoreutils::KXCIELAB2RGB(TCIELab{255, 0, 0}), RGB(255, 255, 255));
}

// The cube converted as an image agrees with ImageMagick within 2 units in L, a and b
// (ImageMagick's 8-bit a and b carry an offset of 128).
TEST(KXBitmapConvertInterop, LabForwardAgreesWithImageMagick)
{
    if (!HaveImageMagick())
        GTEST_SKIP() << "ImageMagick not installed";
    kxtest::TempDir dir;
    const std::vector<TRGB> cube = Cube();
    std::string ppm = "P6\n4096 1\n255\n";
    for (const TRGB& c : cube)
        ppm += {char(c.r), char(c.g), char(c.b)};
    kxtest::WriteFileBytes(dir.file("cube.ppm"), ppm);
    std::string out;
    ASSERT_EQ(kxtest::RunCommand("convert " + dir.file("cube.ppm") + " -colorspace Lab -depth 8 txt:-", &out), 0);

    TKXBitmap img(4096, 1, kx24RGB);
    for (int x = 0; x < 4096; ++x)
        img.SetPixels_kx24RGB(x, 0, cube[x]);
    img.ConvertToPixelFormat(kxCIELab);

    std::istringstream lines(out);
    std::string line;
    int checked = 0, worst = 0;
    while (std::getline(lines, line)) {
        const size_t hash = line.find('#');
        if (line.empty() || line[0] == '#' || hash == std::string::npos)
            continue;
        const int x = std::atoi(line.c_str());
        const unsigned v = std::stoul(line.substr(hash + 1, 6), nullptr, 16);
        const int L = int(v >> 16), a = int((v >> 8) & 0xFF) - 128, b = int(v & 0xFF) - 128;
        const TCIELab got = img.GetPixels_kxCIELab(x, 0);
        const int d = std::max({std::abs(got.l - L), std::abs(got.a - a), std::abs(got.b - b)});
        worst = std::max(worst, d);
        EXPECT_LE(d, 2) << "colour " << int(cube[x].r) << "," << int(cube[x].g) << "," << int(cube[x].b);
        ++checked;
    }
    EXPECT_EQ(checked, 4096);
    RecordProperty("worst", worst);
}

// KXCIELAB2RGB of the cube's Lab values agrees within 1 with ImageMagick's own inverse.
// (A round trip through bytes cannot: near black, one truncated unit of a or b moves a
// channel by more than 1.)
TEST(KXBitmapConvertInterop, LabInverseAgreesWithImageMagick)
{
    if (!HaveImageMagick())
        GTEST_SKIP() << "ImageMagick not installed";
    kxtest::TempDir dir;
    std::vector<TCIELab> labs;
    for (const TRGB& c : Cube())
        labs.push_back(Kxcoreutils::KXRGB2CIELAB(c));
    // 16-bit samples: L x 65535 / 255, a and b as (v + 127.5) / 255 of full scale.
    std::string ppm = "P6\n4096 1\n65535\n";
    auto put16 = [&](double v) {
        const long s = std::lround(std::clamp(v, 0.0, 65535.0));
        ppm += {char(s >> 8), char(s & 0xFF)};
    };
    for (const TCIELab& l : labs) {
        put16(l.l * 257.0);
        put16((l.a + 127.5) * 257.0);
        put16((l.b + 127.5) * 257.0);
    }
    kxtest::WriteFileBytes(dir.file("lab.ppm"), ppm);
    ASSERT_EQ(kxtest::RunCommand("convert " + dir.file("lab.ppm") + " -set colorspace Lab -colorspace sRGB -depth 8 " +
                                 dir.file("rgb.ppm")),
              0);
    const std::string rgb = kxtest::ReadFileBytes(dir.file("rgb.ppm"));
    ASSERT_GE(rgb.size(), size_t(3 * 4096));
    const char* px = rgb.data() + rgb.size() - 3 * 4096;
    for (int i = 0; i < 4096; ++i) {
        const TRGB got = Kxcoreutils::KXCIELAB2RGB(labs[i]);
        const int r = uint8_t(px[3 * i]), g = uint8_t(px[3 * i + 1]), b = uint8_t(px[3 * i + 2]);
        ASSERT_LE(std::max({std::abs(got.r - r), std::abs(got.g - g), std::abs(got.b - b)}), 1)
            << "Lab " << int(labs[i].l) << "," << int(labs[i].a) << "," << int(labs[i].b);
    }
}
