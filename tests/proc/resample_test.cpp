// Resampling: the size rule, the edge cases of each algorithm, byte-exact comparisons
// with independent transcriptions (Python math, NumPy, Pillow), the format fallbacks,
// alpha layers, file-kept images and progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/kxfuncs.h"
#include "core/sysutils.h"
#include "platform/bitmap.h"
#include "proc/resample.h"
#include "test_support.h"

using namespace Kestrixproc;

namespace {

using TImage = std::unique_ptr<TKXBitmap>;

uint8_t Noise(uint32_t i)
{
    i = i * 2654435761u;
    return static_cast<uint8_t>((i >> 16) ^ (i >> 7));
}

int BytesPerPixel(TKXPixelFormat pf)
{
    return KXPixelFormatBitCount[pf] / 8;
}

// An image of noise (every byte of every pixel), Seed choosing the pattern.
TImage NoiseImage(int w, int h, TKXPixelFormat pf, uint32_t Seed)
{
    auto b = std::make_unique<TKXBitmap>(w, h, pf);
    const int n = pf == kx1g ? (w + 7) / 8 : w * BytesPerPixel(pf);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < n; ++i)
            row[i] = Noise(static_cast<uint32_t>(y * n + i) + Seed * 7919u);
    }
    return b;
}

TImage Filled(int w, int h, TKXPixelFormat pf, uint8_t Byte)
{
    auto b = std::make_unique<TKXBitmap>(w, h, pf);
    for (int y = 0; y < h; ++y)
        std::memset(b->GetScanLine(y), Byte, static_cast<size_t>(b->GetRowLen()));
    return b;
}

// The pixel bytes, rows top-down without padding (whole bytes for kx1g).
std::string Pixels(TKXBitmap* b)
{
    const int w = b->GetWidth();
    const int n = b->GetPixelFormat() == kx1g ? (w + 7) / 8 : w * BytesPerPixel(b->GetPixelFormat());
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(n));
    return s;
}

// One channel of every pixel of a kx24RGB image.
std::string Channel(TKXBitmap* b, int c)
{
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y) {
        const uint8_t* row = b->GetScanLine(y);
        for (int x = 0; x < b->GetWidth(); ++x)
            s.push_back(static_cast<char>(row[x * 3 + c]));
    }
    return s;
}

// A kx1g image expanded to one byte per pixel, 0 or 255.
std::string Expanded(TKXBitmap* b)
{
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y)
        for (int x = 0; x < b->GetWidth(); ++x)
            s.push_back(b->GetPixels_kx1g(x, y) ? static_cast<char>(255) : 0);
    return s;
}

TRGB Px(TKXBitmap* b, int x, int y)
{
    return b->GetPixels_kx24RGB(x, y);
}

// Images made while one lives go to temporary files.
class FileKept {
public:
    FileKept() : FOldSize(Kxcoreutils::KXDefMinFileSize), FOldDir(DefTEMPPATH)
    {
        Kxcoreutils::KXDefMinFileSize = 1;
        DefTEMPPATH = FDir.path();
    }
    ~FileKept()
    {
        Kxcoreutils::KXDefMinFileSize = FOldSize;
        DefTEMPPATH = FOldDir;
    }

private:
    kxtest::TempDir FDir;
    int64_t FOldSize;
    std::string FOldDir;
};

std::string Script()
{
    namespace fs = std::filesystem;
    fs::path script = fs::path(__FILE__).parent_path() / "resample_check.py";
    if (script.is_relative())
        script = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / script;
    return script.string();
}

// Runs a mode of the check script; "" when it found the bytes equal, else its report.
std::string RunCheck(const std::string& Args)
{
    std::string out;
    const int rc = kxtest::RunCommand(std::string(kxtest::kPython) + " " + Script() + " " + Args + " 2>&1", &out);
    return rc == 0 ? std::string() : "exit " + std::to_string(rc) + ": " + out;
}

std::string Num(int v)
{
    return std::to_string(v);
}

struct TProgressLog {
    std::vector<int> Values;
    TKXProgressEvent Event()
    {
        return [this](TObject*, int per) { Values.push_back(per); };
    }
};

const TResampleFilter kAllFilters[] = {rfNone,    rfTriangle,   rfHermite,  rfBell,    rfBSpline,
                                       rfLanczos3, rfMitchell,  rfNearest,  rfLinear,  rfFastLinear,
                                       rfBilinear, rfBicubic,   rfProjectBW, rfProjectWB};

bool IsProjection(TResampleFilter f)
{
    return f == rfProjectBW || f == rfProjectWB;
}

}  // namespace

// ---------------------------------------------------------------------------
// The size of a resample request

TEST(ResampleSize, EachKindOfRequestGivesItsSize)
{
    struct Case {
        int w, h, nw, nh;
        bool ok;
        int ew, eh;
    } cases[] = {
        {200, 100, -1, 0, true, 200, 100},   // both kept
        {200, 100, -1, 50, true, 100, 50},   // width from the height
        {200, 100, 300, -1, true, 300, 150}, // height from the width
        {200, 100, -300, 0, true, 300, 100}, // absolute value
        {200, 100, -1, -1, false, 0, 0},     // both negative: nothing
        {200, 100, -5, -7, false, 0, 0},
        {1000, 1, 0, -1, true, 1000, 1},
        {1000, 1, 10, -1, true, 10, 1},      // 1 x 10 / 1000 = 0, at least 1
        {1, 1000, -1, 10, true, 1, 10},
        {200, 100, 0, 0, true, 200, 100},
        {200, 100, 0, -40, true, 200, 40},
        {7, 3, INT32_MIN, 5, true, INT32_MAX, 5},       // |INT_MIN| saturates
        {30000, 1, -1, 100000, true, INT32_MAX, 100000}, // a product past 32 bits
        {0, 10, 5, 5, false, 0, 0},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(_KXResampleSize(c.w, c.h, c.nw, c.nh, w, h), c.ok) << c.w << "x" << c.h << " " << c.nw << "," << c.nh;
        if (c.ok) {
            EXPECT_EQ(w, c.ew) << c.nw << "," << c.nh;
            EXPECT_EQ(h, c.eh) << c.nw << "," << c.nh;
        }
    }
}

// ---------------------------------------------------------------------------
// Edge cases of the algorithms

TEST(Resample, TriangleKeepsTheCornersOf2x2EnlargedTo3x3)
{
    auto src = std::make_unique<TKXBitmap>(2, 2, kx24RGB);
    src->SetPixels_kx24RGB(0, 0, CreateRGB(10, 20, 30));
    src->SetPixels_kx24RGB(1, 0, CreateRGB(200, 100, 0));
    src->SetPixels_kx24RGB(0, 1, CreateRGB(0, 255, 7));
    src->SetPixels_kx24RGB(1, 1, CreateRGB(99, 1, 250));
    TKXBitmap dest(3, 3, kx24RGB);
    _KXResampleKXBitmap(src.get(), &dest, rfTriangle);
    EXPECT_EQ(Px(&dest, 0, 0), Px(src.get(), 0, 0));
    EXPECT_EQ(Px(&dest, 2, 0), Px(src.get(), 1, 0));
    EXPECT_EQ(Px(&dest, 0, 2), Px(src.get(), 0, 1));
    EXPECT_EQ(Px(&dest, 2, 2), Px(src.get(), 1, 1));
    // The centre weighs 128 + 128 each way, truncating after each pass.
    EXPECT_EQ(Px(&dest, 1, 1).r, ((10 + 200) / 2 + (0 + 99) / 2) / 2);
}

TEST(Resample, FastLinearToHalfHeightAveragesEachPixelWithItsRightNeighbour)
{
    // Columns only vary, so the rows that the height reduction averages are all alike.
    auto src = std::make_unique<TKXBitmap>(100, 100, kx24RGB);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            src->SetPixels_kx24RGB(x, y, CreateRGB(Noise(x), Noise(x + 1000), Noise(x + 2000)));
    TKXBitmap dest(100, 50, kx24RGB);
    _KXResampleKXBitmap(src.get(), &dest, rfFastLinear);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            const TRGB a = Px(src.get(), x, 0), b = Px(src.get(), std::min(x + 1, 99), 0);
            const TRGB d = Px(&dest, x, y);
            ASSERT_EQ(d.r, (a.r + b.r) / 2) << x << "," << y;
            ASSERT_EQ(d.g, (a.g + b.g) / 2) << x << "," << y;
            ASSERT_EQ(d.b, (a.b + b.b) / 2) << x << "," << y;
        }
}

TEST(Resample, ProjectionKeepsAOnePixelLineAtAQuarter)
{
    struct Case {
        TResampleFilter f;
        uint8_t ground, line;
        bool lineBit;
    } cases[] = {{rfProjectBW, 255, 0, false}, {rfProjectWB, 0, 255, true}};
    for (const Case& c : cases) {
        auto src = Filled(100, 100, kx24RGB, c.ground);
        for (int i = 0; i < 100; ++i) {
            src->SetPixels_kx24RGB(50, i, CreateRGB(c.line, c.line, c.line));  // vertical line
            src->SetPixels_kx24RGB(i, 37, CreateRGB(c.line, c.line, c.line));  // horizontal line
        }
        TKXBitmap dest(25, 25, kx24RGB);
        _KXResampleKXBitmap(src.get(), &dest, c.f);
        ASSERT_EQ(dest.GetPixelFormat(), kx1g);
        ASSERT_EQ(dest.GetWidth(), 25);
        // Column 13 covers source columns 48..52, row 10 covers rows 36..40.
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 25; ++x) {
                const bool onLine = x == 13 || y == 10;
                EXPECT_EQ(dest.GetPixels_kx1g(x, y), onLine ? c.lineBit : !c.lineBit) << c.f << " " << x << "," << y;
            }
    }
}

TEST(Resample, ProjectionCountsAChannelOf128NeitherWay)
{
    for (const TResampleFilter f : {rfProjectBW, rfProjectWB}) {
        auto src = Filled(8, 8, kx24RGB, 128);
        TKXBitmap dest(2, 2, kx24RGB);
        _KXResampleKXBitmap(src.get(), &dest, f);
        // Black wins starts white, white wins starts black; grey 128 changes neither.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(dest.GetPixels_kx1g(x, y), f == rfProjectBW);
    }
}

TEST(Resample, NoneStretchesTheAlphaLayerAndCopiesItsFullFlag)
{
    auto src = NoiseImage(5, 4, kx24RGB, 1);
    TKXBitmap* alpha = src->GetAlphaChannel();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            alpha->SetPixels_kx8(x, y, static_cast<uint8_t>(10 + x * 40 + y));
    for (const bool full : {false, true}) {
        alpha->Full = full;
        TKXBitmap dest(10, 16, kx24RGB);
        _KXResampleKXBitmap(src.get(), &dest, rfNone);
        ASSERT_TRUE(dest.GetHasAlphaChannel());
        TKXBitmap* da = dest.GetAlphaChannel();
        ASSERT_EQ(da->GetWidth(), 10);
        ASSERT_EQ(da->GetHeight(), 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 10; ++x)
                ASSERT_EQ(da->GetPixels_kx8(x, y), alpha->GetPixels_kx8(x / 2, y / 4));
        EXPECT_EQ(da->Full, full);
    }
}

// Transparent pixels are read as grey 128 by every filter; the source keeps its pixels.
TEST(Resample, TransparentPixelsReadAsGrey128WithoutChangingTheSource)
{
    auto src = NoiseImage(23, 17, kx24RGB, 2);
    TKXBitmap* alpha = src->GetAlphaChannel();
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x)
            alpha->SetPixels_kx8(x, y, (x * 7 + y * 3) % 5 == 0 ? 0 : static_cast<uint8_t>(1 + (x * y) % 255));
    const std::string before = Pixels(src.get()), alphaBefore = Pixels(alpha);

    // The same picture with the substitution made by hand, without an alpha layer.
    auto substituted = NoiseImage(23, 17, kx24RGB, 2);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x)
            if (alpha->GetPixels_kx8(x, y) == 0)
                substituted->SetPixels_kx24RGB(x, y, CreateRGB(128, 128, 128));

    for (const TResampleFilter f : kAllFilters) {
        TKXBitmap dest(31, 9, kx24RGB), expect(31, 9, kx24RGB);
        _KXResampleKXBitmap(src.get(), &dest, f);
        _KXResampleKXBitmap(substituted.get(), &expect, f);
        EXPECT_EQ(Pixels(src.get()), before) << f;
        EXPECT_EQ(Pixels(alpha), alphaBefore) << f;
        EXPECT_EQ(dest.GetPixelFormat(), expect.GetPixelFormat()) << f;
        EXPECT_EQ(Pixels(&dest), Pixels(&expect)) << f;
        ASSERT_TRUE(dest.GetHasAlphaChannel()) << f;
        EXPECT_EQ(dest.GetAlphaChannel()->GetWidth(), 31);
    }
    // Same size with rfNone: each transparent pixel shows as grey 128.
    TKXBitmap same(23, 17, kx24RGB);
    _KXResampleKXBitmap(src.get(), &same, rfNone);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x)
            ASSERT_EQ(Px(&same, x, y), alpha->GetPixels_kx8(x, y) ? Px(src.get(), x, y) : CreateRGB(128, 128, 128));
}

TEST(Resample, AlphaLayerGoesThroughTheByteVariantOfEachFilter)
{
    auto src = NoiseImage(13, 11, kx24RGB, 3);
    TKXBitmap* alpha = src->GetAlphaChannel();
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 13; ++x)
            alpha->SetPixels_kx8(x, y, Noise(x * 31 + y));
    for (const TResampleFilter f : kAllFilters) {
        TKXBitmap dest(29, 5, kx24RGB);
        _KXResampleKXBitmap(src.get(), &dest, f);
        // The layer resampled on its own, one byte per pixel.
        TKXBitmap expect(29, 5, kx8g);
        if (f == rfNone)
            _KXBmpStretchEx(alpha, &expect);
        else
            _ResampleAlphaEx(alpha, &expect, f);
        ASSERT_TRUE(dest.GetHasAlphaChannel());
        EXPECT_EQ(Pixels(dest.GetAlphaChannel()), Pixels(&expect)) << f;
    }
}

// ---------------------------------------------------------------------------
// Independent transcriptions

TEST(ResampleInterop, NoneAt3xEqualsPillowNearest)
{
    // Pillow samples at pixel centres, floor((x + 0.5) / 3); at a whole factor that is
    // floor(x / 3), the rule here.
    auto src = NoiseImage(21, 13, kx24RGB, 4);
    TKXBitmap dest(63, 39, kx24RGB);
    _KXResampleKXBitmap(src.get(), &dest, rfNone);
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("s.raw"), Pixels(src.get()));
    kxtest::WriteFileBytes(dir.file("d.raw"), Pixels(&dest));
    EXPECT_EQ(RunCheck("pillow-nearest 21 13 63 39 " + dir.file("s.raw") + " " + dir.file("d.raw")), "");
}

TEST(ResampleInterop, NoneAtOtherRatiosFollowsTheTruncRule)
{
    struct Case {
        TKXPixelFormat pf;
        int sw, sh, dw, dh;
    } cases[] = {{kx24RGB, 61, 37, 100, 20}, {kx24RGB, 61, 37, 17, 53}, {kx8g, 7, 5, 3, 11},
                 {kx48RGB, 9, 4, 14, 7},     {kx16g, 30, 2, 7, 9},       {kxCMYK, 5, 5, 12, 3}};
    kxtest::TempDir dir;
    for (const Case& c : cases) {
        auto src = NoiseImage(c.sw, c.sh, c.pf, 5);
        TKXBitmap dest(c.dw, c.dh, c.pf);
        _KXResampleKXBitmap(src.get(), &dest, rfNone);
        kxtest::WriteFileBytes(dir.file("s.raw"), Pixels(src.get()));
        kxtest::WriteFileBytes(dir.file("d.raw"), Pixels(&dest));
        const int ch = BytesPerPixel(c.pf);
        EXPECT_EQ(RunCheck("nearest " + Num(c.sw) + " " + Num(c.sh) + " " + Num(c.dw) + " " + Num(c.dh) + " " +
                           Num(ch) + " " + dir.file("s.raw") + " " + dir.file("d.raw")),
                  "")
            << c.pf << " " << c.dw << "x" << c.dh;
    }
    // Pillow's centre sampling is another rule: at 61 -> 100 it picks other columns.
    auto src = NoiseImage(61, 37, kx24RGB, 5);
    TKXBitmap dest(100, 20, kx24RGB);
    _KXResampleKXBitmap(src.get(), &dest, rfNone);
    kxtest::WriteFileBytes(dir.file("s.raw"), Pixels(src.get()));
    kxtest::WriteFileBytes(dir.file("d.raw"), Pixels(&dest));
    EXPECT_NE(RunCheck("pillow-nearest 61 37 100 20 " + dir.file("s.raw") + " " + dir.file("d.raw")), "");
}

TEST(ResampleInterop, KernelFiltersMatchATranscriptionWithPythonWeights)
{
    struct Case {
        TResampleFilter f;
        const char* name;
    } filters[] = {{rfTriangle, "triangle"}, {rfLanczos3, "lanczos3"}, {rfHermite, "hermite"},
                   {rfBell, "bell"},         {rfBSpline, "bspline"},   {rfMitchell, "mitchell"},
                   {rfNearest, "nearest"},   {rfLinear, "linear"}};
    struct Size {
        int dw, dh;
    } sizes[] = {{100, 20}, {17, 53}};
    auto src = NoiseImage(61, 37, kx24RGB, 6);
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("s.raw"), Pixels(src.get()));
    for (const Case& c : filters)
        for (const Size& s : sizes) {
            TKXBitmap dest(s.dw, s.dh, kx24RGB);
            _KXResampleKXBitmap(src.get(), &dest, c.f);
            kxtest::WriteFileBytes(dir.file("d.raw"), Pixels(&dest));
            EXPECT_EQ(RunCheck(std::string("kernel ") + c.name + " 61 37 " + Num(s.dw) + " " + Num(s.dh) + " 3 " +
                               dir.file("s.raw") + " " + dir.file("d.raw")),
                      "")
                << c.name << " " << s.dw << "x" << s.dh;
        }
}

TEST(ResampleInterop, KernelByteAndOneBitVariantsMatchTheTranscription)
{
    kxtest::TempDir dir;
    // One byte per pixel (alpha layers).
    auto bytes = NoiseImage(19, 23, kx8g, 7);
    TKXBitmap destBytes(40, 9, kx8g);
    _ResampleAlphaEx(bytes.get(), &destBytes, rfLanczos3);
    kxtest::WriteFileBytes(dir.file("s.raw"), Pixels(bytes.get()));
    kxtest::WriteFileBytes(dir.file("d.raw"), Pixels(&destBytes));
    EXPECT_EQ(RunCheck("kernel lanczos3 19 23 40 9 1 " + dir.file("s.raw") + " " + dir.file("d.raw")), "");

    // 1 bit, read as 0 or 255, written as grey kx24RGB.
    auto bits = NoiseImage(19, 23, kx1g, 8);
    TKXBitmap destGrey(11, 30, kx24RGB);
    _KXResampleKXBitmap(bits.get(), &destGrey, rfTriangle);
    ASSERT_EQ(destGrey.GetPixelFormat(), kx24RGB);
    EXPECT_EQ(Channel(&destGrey, 0), Channel(&destGrey, 1));
    EXPECT_EQ(Channel(&destGrey, 0), Channel(&destGrey, 2));
    kxtest::WriteFileBytes(dir.file("s.raw"), Expanded(bits.get()));
    kxtest::WriteFileBytes(dir.file("d.raw"), Channel(&destGrey, 0));
    EXPECT_EQ(RunCheck("kernel triangle 19 23 11 30 1 " + dir.file("s.raw") + " " + dir.file("d.raw")), "");
}

// ---------------------------------------------------------------------------
// Formats: Dest is always written

TEST(Resample, EveryFilterWritesAllOfDestForEveryFormat)
{
    struct Case {
        TKXPixelFormat pf;
        uint8_t byte;
    } cases[] = {{kx24RGB, 77}, {kx1g, 0xFF}, {kx8g, 200}, {kx8p, 3},      {kx16g, 0x5A},
                 {kx32f, 0x3C}, {kxCMYK, 9},  {kx48RGB, 0xC3}, {kxCIELab, 64}};
    for (const Case& c : cases)
        for (const TResampleFilter f : kAllFilters) {
            auto src = Filled(13, 7, c.pf, c.byte);
            // Dest starts as another picture of the source's format, which must vanish.
            auto dest = NoiseImage(30, 4, c.pf, 9);
            _KXResampleKXBitmap(src.get(), dest.get(), f);
            const std::string what = std::to_string(c.pf) + " filter " + std::to_string(f);
            ASSERT_EQ(dest->GetWidth(), 30) << what;
            ASSERT_EQ(dest->GetHeight(), 4) << what;
            TKXPixelFormat want = c.pf;
            if (IsProjection(f) && (c.pf == kx24RGB || c.pf == kx1g || c.pf == kx8g))
                want = kx1g;
            else if (c.pf == kx1g && f != rfNone)
                want = kx24RGB;
            ASSERT_EQ(dest->GetPixelFormat(), want) << what;
            if (want == kx1g && c.pf != kx1g) {
                // 77 and 200 are neither all below nor all above 128 in the same way.
                const bool white = f == rfProjectBW ? c.byte >= 128 : c.byte > 128;
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 30; ++x)
                        ASSERT_EQ(dest->GetPixels_kx1g(x, y), white) << what;
                continue;
            }
            const uint8_t expect = (c.pf == kx1g && want == kx24RGB) ? 255 : c.byte;
            const int n = want == kx1g ? 30 / 8 : 30 * BytesPerPixel(want);
            for (int y = 0; y < 4; ++y) {
                const uint8_t* row = dest->GetScanLine(y);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(row[i], expect) << what << " byte " << i << " row " << y;
            }
        }
}

TEST(Resample, GreyImagesGoThroughColourAndBackLosslessly)
{
    auto grey = NoiseImage(37, 29, kx8g, 10);
    auto colour = std::make_unique<TKXBitmap>(37, 29, kx24RGB);
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 37; ++x) {
            const uint8_t v = grey->GetPixels_kx8(x, y);
            colour->SetPixels_kx24RGB(x, y, CreateRGB(v, v, v));
        }
    for (const TResampleFilter f : kAllFilters) {
        TKXBitmap dest(50, 13, kx8g), expect(50, 13, kx24RGB);
        _KXResampleKXBitmap(grey.get(), &dest, f);
        _KXResampleKXBitmap(colour.get(), &expect, f);
        if (IsProjection(f)) {
            ASSERT_EQ(dest.GetPixelFormat(), kx1g) << f;
            EXPECT_EQ(Pixels(&dest), Pixels(&expect)) << f;
            continue;
        }
        ASSERT_EQ(dest.GetPixelFormat(), kx8g) << f;
        EXPECT_EQ(Pixels(&dest), Channel(&expect, 1)) << f;
        EXPECT_EQ(Channel(&expect, 0), Channel(&expect, 2)) << f;
    }
}

TEST(Resample, FormatsWithoutAFilterAreStretchedKeepingEverySample)
{
    for (const TKXPixelFormat pf : {kx48RGB, kx16g, kx32f, kxCMYK, kxCIELab, kx8p}) {
        auto src = NoiseImage(17, 9, pf, 11);
        if (pf == kx8p)
            for (int i = 0; i < 256; ++i)
                src->SetPalette(i, CreateRGB(static_cast<uint8_t>(i), Noise(i), static_cast<uint8_t>(255 - i)));
        TKXBitmap stretched(40, 21, pf);
        _KXBmpStretchEx(src.get(), &stretched);
        for (const TResampleFilter f : kAllFilters) {
            TKXBitmap dest(40, 21, pf);
            _KXResampleKXBitmap(src.get(), &dest, f);
            ASSERT_EQ(dest.GetPixelFormat(), pf);
            EXPECT_EQ(Pixels(&dest), Pixels(&stretched)) << pf << " " << f;
            if (pf == kx8p) {
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ(dest.GetPalette(i), src->GetPalette(i)) << i;
            }
        }
    }
}

TEST(Resample, FileKeptImagesGiveTheSameResultAsImagesInMemory)
{
    auto src = NoiseImage(45, 31, kx24RGB, 12);
    auto bits = NoiseImage(45, 31, kx1g, 13);
    TKXBitmap* alpha = src->GetAlphaChannel();
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 45; ++x)
            alpha->SetPixels_kx8(x, y, static_cast<uint8_t>((x + y) % 7 == 0 ? 0 : Noise(x + 100 * y)));
    const std::pair<int, int> sizes[] = {{70, 12}, {20, 50}};
    struct Result {
        TKXPixelFormat pf;
        std::string pixels, alpha;
    };
    auto run = [&](TKXBitmap* s, int dw, int dh, TResampleFilter f) {
        TKXBitmap dest(dw, dh, kx24RGB);
        _KXResampleKXBitmap(s, &dest, f);
        return Result{dest.GetPixelFormat(), Pixels(&dest),
                      dest.GetHasAlphaChannel() ? Pixels(dest.GetAlphaChannel()) : std::string()};
    };
    std::vector<Result> inMemory;
    for (const TResampleFilter f : kAllFilters)
        for (TKXBitmap* s : {src.get(), bits.get()})
            for (const auto& [dw, dh] : sizes)
                inMemory.push_back(run(s, dw, dh, f));

    FileKept fileKept;
    TKXBitmap fileSrc, fileBits;
    fileSrc.Assign(src.get());
    fileBits.Assign(bits.get());
    ASSERT_EQ(fileSrc.GetLocation(), kxFile);
    ASSERT_EQ(fileSrc.GetAlphaChannel()->GetLocation(), kxFile);
    ASSERT_EQ(TKXBitmap(70, 12, kx24RGB).GetLocation(), kxFile);
    size_t k = 0;
    for (const TResampleFilter f : kAllFilters)
        for (TKXBitmap* s : {&fileSrc, &fileBits})
            for (const auto& [dw, dh] : sizes) {
                const Result r = run(s, dw, dh, f);
                const Result& m = inMemory[k++];
                EXPECT_EQ(r.pf, m.pf) << f << " " << dw;
                EXPECT_EQ(r.pixels, m.pixels) << f << " " << dw;
                EXPECT_EQ(r.alpha, m.alpha) << f << " " << dw;
            }
    // The file-kept source is as it was.
    EXPECT_EQ(Pixels(&fileSrc), Pixels(src.get()));
}

// ---------------------------------------------------------------------------
// Progress

TEST(Resample, ProgressFollowsEachAlgorithmsRule)
{
    const int Sw = 9, Sh = 6, Dw = 5, Dh = 4;
    auto src = NoiseImage(Sw, Sh, kx24RGB, 14);
    auto trunc = [](double v) { return static_cast<int>(v); };
    struct Case {
        TResampleFilter f;
        std::vector<int> expect;
    };
    std::vector<int> stretch, kernel, linear, area, project;
    for (int y = 0; y < Dh; ++y)
        stretch.push_back(trunc(y * 100 / (Dh + 0.5)));
    for (int y = 0; y < Sh; ++y)
        kernel.push_back(trunc((y + 1) * 100 / (Sh + Dw + 0.5)));
    for (int x = 0; x < Dw; ++x)
        kernel.push_back(trunc((x + Sh + 1) * 100 / (Sh + Dw + 0.5)));
    for (int y = 0; y < Sh; ++y)
        linear.push_back(trunc(y * 100 / (Sh + Dh + 0.5)));
    for (int y = 0; y < Dh; ++y)
        linear.push_back(trunc((y + Sh) * 100 / (Sh + Dh + 0.5)));
    for (int r = 1; r <= Dh; ++r)
        area.push_back(trunc(static_cast<double>(r) / Dh * 100));
    const Case cases[] = {{rfNone, stretch},      {rfTriangle, kernel}, {rfLanczos3, kernel},
                          {rfFastLinear, linear}, {rfBilinear, area},   {rfBicubic, area},
                          {rfProjectBW, stretch}, {rfProjectWB, stretch}};
    for (const Case& c : cases) {
        TProgressLog log;
        TKXBitmap dest(Dw, Dh, kx24RGB);
        _KXResampleKXBitmap(src.get(), &dest, c.f, log.Event(), nullptr);
        EXPECT_EQ(log.Values, c.expect) << c.f;
    }
    // Kernel progress counts columns of the second pass one by one, also past a group.
    auto wide = NoiseImage(300, 3, kx24RGB, 15);
    TKXBitmap dest(600, 2, kx24RGB);
    TProgressLog log;
    TObject sender;
    TObject* seen = nullptr;
    _KXResampleKXBitmap(wide.get(), &dest, rfTriangle,
                        [&](TObject* s, int per) {
                            seen = s;
                            log.Values.push_back(per);
                        },
                        &sender);
    ASSERT_EQ(log.Values.size(), size_t(3 + 600));
    EXPECT_EQ(log.Values.back(), trunc((599 + 3 + 1) * 100 / (3 + 600 + 0.5)));
    EXPECT_EQ(seen, &sender);
}

// ---------------------------------------------------------------------------
// 1-bit sources

TEST(Resample, OneBitSourcesFollowTheirTable)
{
    auto bits = NoiseImage(16, 12, kx1g, 16);
    // Same size with a linear filter: a 1-bit copy.
    for (const TResampleFilter f : {rfFastLinear, rfBilinear, rfBicubic}) {
        TKXBitmap dest(16, 12, kx24RGB);
        _KXResampleKXBitmap(bits.get(), &dest, f);
        ASSERT_EQ(dest.GetPixelFormat(), kx1g) << f;
        EXPECT_EQ(Pixels(&dest), Pixels(bits.get())) << f;
    }
    // Both sides smaller: the area average of each cell.
    auto checker = std::make_unique<TKXBitmap>(8, 8, kx1g);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            checker->SetPixels_kx1g(x, y, x < 4 && y < 4 ? true : ((x + y) & 1) != 0);
    TKXBitmap quarter(2, 2, kx24RGB);
    _KXResampleKXBitmap(checker.get(), &quarter, rfFastLinear);
    ASSERT_EQ(quarter.GetPixelFormat(), kx24RGB);
    // ex = ey = 4: cell (0, 0) covers rows and columns 0..2 (all set); cell (1, 1)
    // covers 2..6, a checker with a set corner block of 2 x 2.
    EXPECT_EQ(Px(&quarter, 0, 0), CreateRGB(255, 255, 255));
    int set = 0;
    for (int y = 2; y <= 6; ++y)
        for (int x = 2; x <= 6; ++x)
            set += checker->GetPixels_kx1g(x, y);
    EXPECT_EQ(Px(&quarter, 1, 1).r, 255 * set / 25);
    // Enlarging interpolates between 0 and 255 with fractions of 1/2 here.
    auto pair = std::make_unique<TKXBitmap>(2, 1, kx1g);
    pair->SetPixels_kx1g(0, 0, false);
    pair->SetPixels_kx1g(1, 0, true);
    TKXBitmap wide(4, 1, kx24RGB);
    _KXResampleKXBitmap(pair.get(), &wide, rfBilinear);
    EXPECT_EQ(Px(&wide, 0, 0).r, 0);
    EXPECT_EQ(Px(&wide, 1, 0).r, 127);
    EXPECT_EQ(Px(&wide, 2, 0).r, 255);
    EXPECT_EQ(Px(&wide, 3, 0).r, 255);
}

// ---------------------------------------------------------------------------
// Area resampling

TEST(Resample, AreaResamplingAveragesWholeCellsWhenShrinking)
{
    auto src = NoiseImage(12, 8, kx24RGB, 17);
    for (const TResampleFilter f : {rfBilinear, rfBicubic}) {
        TKXBitmap dest(4, 2, kx24RGB);
        _KXResampleKXBitmap(src.get(), &dest, f);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int j = 0; j < 4; ++j)
                        for (int i = 0; i < 3; ++i)
                            sum += src->GetScanLine(y * 4 + j)[(x * 3 + i) * 3 + c];
                    ASSERT_EQ(dest.GetScanLine(y)[x * 3 + c], sum / 12) << f << " " << x << "," << y;
                }
    }
}

// The average is truncated after snapping to 2^-20: rounding errors of the pieces' lengths
// must not turn a flat colour one level darker.
TEST(Resample, AreaResamplingKeepsFlatColours)
{
    const std::pair<int, int> sizes[][2] = {{{13, 7}, {30, 4}},  {{30, 4}, {13, 7}},    {{97, 61}, {33, 40}},
                                            {{3, 3}, {100, 99}}, {{1000, 3}, {7, 11}}, {{7, 1}, {3, 1}}};
    for (const uint8_t level : {1, 77, 128, 254, 255})
        for (const auto& pair : sizes)
            for (const int mode : {0, 1}) {
                const auto [sw, sh] = pair[0];
                const auto [dw, dh] = pair[1];
                auto src = Filled(sw, sh, kx24RGB, level);
                TKXBitmap dest(dw, dh, kx24RGB);
                _KXQResample(src.get(), &dest, mode);
                const std::string px = Pixels(&dest);
                ASSERT_EQ(std::count(px.begin(), px.end(), static_cast<char>(level)), std::ptrdiff_t(px.size()))
                    << int(level) << " " << sw << "x" << sh << " -> " << dw << "x" << dh << " mode " << mode;
            }
}

TEST(Resample, AreaResamplingSamplesAtThePiecesFarCorner)
{
    // 2 -> 4 along x: pieces of 0.5 end half way (H = 0.5) or on the pixel's edge (H = 1).
    auto src = std::make_unique<TKXBitmap>(2, 1, kx24RGB);
    src->SetPixels_kx24RGB(0, 0, CreateRGB(0, 0, 0));
    src->SetPixels_kx24RGB(1, 0, CreateRGB(200, 100, 40));
    TKXBitmap dest(4, 1, kx24RGB);
    _KXQResample(src.get(), &dest, 0);
    const uint8_t expectR[] = {100, 200, 200, 200};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(Px(&dest, x, 0).r, expectR[x]) << x;
    // Bicubic along x only, one row: cubic weights at H = 0.5 are -1/8, 5/8, 5/8, -1/8.
    auto row = std::make_unique<TKXBitmap>(4, 1, kx24RGB);
    const uint8_t v[] = {0, 80, 160, 240};
    for (int x = 0; x < 4; ++x)
        row->SetPixels_kx24RGB(x, 0, CreateRGB(v[x], v[x], v[x]));
    TKXBitmap up(8, 1, kx24RGB);
    _KXQResample(row.get(), &up, 1);
    // Piece 0 of source pixel 1 (destination 2): neighbours 0, 80, 160, 240 -> 120.
    EXPECT_EQ(Px(&up, 2, 0).r, 120);
}

// ---------------------------------------------------------------------------
// Fallbacks and small cases

TEST(Resample, SingleSourcePixelFillsDestWithKernelFilters)
{
    auto one = std::make_unique<TKXBitmap>(1, 1, kx24RGB);
    one->SetPixels_kx24RGB(0, 0, CreateRGB(12, 34, 56));
    one->GetAlphaChannel()->SetPixels_kx8(0, 0, 99);
    auto bit = std::make_unique<TKXBitmap>(1, 1, kx1g);
    bit->SetPixels_kx1g(0, 0, true);
    for (TResampleFilter f = rfTriangle; f <= rfLinear; f = static_cast<TResampleFilter>(f + 1)) {
        TKXBitmap dest(7, 5, kx24RGB);
        _KXResampleKXBitmap(one.get(), &dest, f);
        TKXBitmap grey(3, 4, kx24RGB);
        _KXResampleKXBitmap(bit.get(), &grey, f);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                ASSERT_EQ(Px(&dest, x, y), CreateRGB(12, 34, 56)) << f;
                ASSERT_EQ(dest.GetAlphaChannel()->GetPixels_kx8(x, y), 99) << f;
            }
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 3; ++x)
                ASSERT_EQ(Px(&grey, x, y), CreateRGB(255, 255, 255)) << f;
    }
}

TEST(Resample, ShrinkingBeyondTheWeightResolutionKeepsThePicture)
{
    // At 1/512 and below every weight rounds to 0; the nearest pixel stands in for black.
    auto src = Filled(3000, 2, kx24RGB, 200);
    for (const TResampleFilter f : {rfTriangle, rfLanczos3, rfBell}) {
        TKXBitmap dest(3, 2, kx24RGB);
        _KXResampleKXBitmap(src.get(), &dest, f);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Px(&dest, x, 1), CreateRGB(200, 200, 200)) << f;
    }
}

TEST(Resample, InPlaceResampleGivesTheNewSize)
{
    auto src = NoiseImage(40, 30, kx24RGB, 18);
    for (const TResampleFilter f : kAllFilters) {
        TKXBitmap b;
        b.Assign(src.get());
        TKXBitmap expect(17, 33, kx24RGB);
        _KXResampleKXBitmap(src.get(), &expect, f);
        _KXResampleKXBitmap2(&b, f, 17, 33);
        ASSERT_EQ(b.GetWidth(), 17);
        ASSERT_EQ(b.GetHeight(), 33);
        EXPECT_EQ(b.GetPixelFormat(), expect.GetPixelFormat());
        EXPECT_EQ(Pixels(&b), Pixels(&expect)) << f;
    }
    // Sizes below 1 leave the image alone.
    TKXBitmap b;
    b.Assign(src.get());
    _KXResampleKXBitmap2(&b, rfTriangle, 0, 10);
    _KXResampleKXBitmap2(&b, rfTriangle, 10, -3);
    EXPECT_EQ(Pixels(&b), Pixels(src.get()));
}

TEST(Resample, SetAlpha0ColorPaintsOnlyTransparentPixels)
{
    auto b = NoiseImage(6, 5, kx24RGB, 19);
    auto original = NoiseImage(6, 5, kx24RGB, 19);
    _KXSetAlpha0Color(b.get(), CreateRGB(1, 2, 3));  // no alpha layer: nothing
    EXPECT_EQ(Pixels(b.get()), Pixels(original.get()));
    EXPECT_FALSE(b->GetHasAlphaChannel());
    b->GetAlphaChannel()->SetPixels_kx8(2, 3, 0);
    b->GetAlphaChannel()->SetPixels_kx8(5, 0, 0);
    _KXSetAlpha0Color(b.get(), CreateRGB(1, 2, 3));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool hit = (x == 2 && y == 3) || (x == 5 && y == 0);
            EXPECT_EQ(Px(b.get(), x, y), hit ? CreateRGB(1, 2, 3) : Px(original.get(), x, y));
        }
    auto grey = NoiseImage(6, 5, kx8g, 20);
    const std::string before = Pixels(grey.get());
    grey->GetAlphaChannel()->SetPixels_kx8(0, 0, 0);
    _KXSetAlpha0Color(grey.get(), CreateRGB(1, 2, 3));
    EXPECT_EQ(Pixels(grey.get()), before);
}

TEST(Resample, PlatformBitmapStretchKeepsTheSourceFormat)
{
    TBitmap src24, dst;
    src24.SetPixelFormat(pf24bit);
    src24.SetSize(5, 4);
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 15; ++i)
            src24.ScanLine(y)[i] = Noise(y * 15 + i);
    dst.SetPixelFormat(pf8bit);
    dst.SetSize(10, 8);
    _KXBmpStretch(&src24, &dst);
    ASSERT_EQ(dst.GetPixelFormat(), pf24bit);
    ASSERT_EQ(dst.GetWidth(), 10);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(std::memcmp(dst.ScanLine(y) + x * 3, src24.ScanLine(y / 2) + (x / 2) * 3, 3), 0);

    TBitmap src1, dst1;
    src1.SetPixelFormat(pf1bit);
    src1.SetSize(9, 2);
    src1.ScanLine(0)[0] = 0xA5;
    src1.ScanLine(0)[1] = 0x80;
    src1.ScanLine(1)[0] = 0x3C;
    src1.ScanLine(1)[1] = 0x00;
    dst1.SetPixelFormat(pf24bit);
    dst1.SetSize(3, 2);
    _KXBmpStretch(&src1, &dst1);
    ASSERT_EQ(dst1.GetPixelFormat(), pf1bit);
    // Columns 0, 3, 6 of each row.
    auto bit = [](const uint8_t* r, int x) { return (r[x >> 3] >> (7 - (x & 7))) & 1; };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(bit(dst1.ScanLine(y), x), bit(src1.ScanLine(y), x * 3)) << x << "," << y;
    const auto table = dst1.GetPaletteEntries();
    EXPECT_EQ(table[0].Red, 0);
    EXPECT_EQ(table[1].Red, 255);
    // Other formats are not drawn.
    TBitmap src8, keep;
    src8.SetPixelFormat(pf8bit);
    src8.SetSize(2, 2);
    keep.SetPixelFormat(pf24bit);
    keep.SetSize(2, 2);
    _KXBmpStretch(&src8, &keep);
    EXPECT_EQ(keep.GetPixelFormat(), pf24bit);
}
