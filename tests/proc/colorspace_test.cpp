// Colour-model conversions, the luma-coefficient change, channel extraction, permutation,
// shift and the row byte swappers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/sysutils.h"
#include "proc/channels.h"
#include "proc/colorspace.h"
#include "test_support.h"

using namespace Kestrixproc;

namespace {

using Triple = std::array<int, 3>;

Triple RGBOf(TRGB c) { return {c.r, c.g, c.b}; }

std::unique_ptr<TKXBitmap> MakeRGB(int w, int h, const std::vector<TRGB>& px)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixels_kx24RGB(x, y, px[static_cast<size_t>(y * w + x)]);
    return b;
}

std::vector<TRGB> PixelsOf(TKXBitmap* b)
{
    std::vector<TRGB> v;
    for (int y = 0; y < b->GetHeight(); ++y)
        for (int x = 0; x < b->GetWidth(); ++x)
            v.push_back(b->GetPixels_kx24RGB(x, y));
    return v;
}

// Every pixel grey (three equal bytes); returns the levels.
std::vector<int> GreyLevels(TKXBitmap* b)
{
    std::vector<int> v;
    for (TRGB c : PixelsOf(b)) {
        EXPECT_TRUE(c.r == c.g && c.g == c.b);
        v.push_back(c.r);
    }
    return v;
}

// Keeps images above Bytes in temporary files for one test.
class FileImages {
public:
    explicit FileImages(int64_t Bytes) : FOld(Kxcoreutils::KXDefMinFileSize) { Kxcoreutils::KXDefMinFileSize = Bytes; }
    ~FileImages() { Kxcoreutils::KXDefMinFileSize = FOld; }

private:
    int64_t FOld;
};

// The 16-level cube 0, 17, ..., 255 per channel: 4096 colours.
std::vector<TRGB> Cube16()
{
    std::vector<TRGB> v;
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17)
                v.push_back(CreateRGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)));
    return v;
}

std::string RunPython(const std::string& Script)
{
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("s.py"), Script);
    std::string out;
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("s.py"), &out), 0);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions

TEST(ColorSpaceInterop, RGB2HSLMatchesColorsysOnTheCube)
{
    const std::string out = RunPython(R"(
import colorsys
for r in range(0, 256, 17):
    for g in range(0, 256, 17):
        for b in range(0, 256, 17):
            h, l, s = colorsys.rgb_to_hls(r / 255, g / 255, b / 255)
            print(r, g, b, repr(h), repr(l), repr(s))
)");
    std::istringstream in(out);
    int r, g, b, n = 0;
    double ph, pl, ps;
    while (in >> r >> g >> b >> ph >> pl >> ps) {
        double h, s, l;
        RGB2HSL(CreateRGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)), h, s, l);
        ASSERT_NEAR(h, ph, 1e-12) << r << " " << g << " " << b;
        ASSERT_NEAR(s, ps, 1e-12) << r << " " << g << " " << b;
        ASSERT_NEAR(l, pl, 1e-12) << r << " " << g << " " << b;
        ++n;
    }
    EXPECT_EQ(n, 4096);
}

// colorsys's inverse with Python's round (half to even); a value within 1e-9 of a half
// may go either way, since the two compute the channel in a different order.
TEST(ColorSpaceInterop, HSL2RGBMatchesColorsysAndRoundTrips)
{
    const std::string out = RunPython(R"(
import colorsys
for i in range(-24, 49):
    for j in range(0, 9):
        for k in range(0, 17):
            h, s, l = i / 24, j / 8, k / 16
            print(repr(h), repr(s), repr(l), *[repr(v * 255) for v in colorsys.hls_to_rgb(h, l, s)])
)");
    std::istringstream in(out);
    double h, s, l, pr, pg, pb;
    int n = 0;
    while (in >> h >> s >> l >> pr >> pg >> pb) {
        TRGB c;
        HSL2RGB(c, h, s, l);
        const double want[3] = {pr, pg, pb};
        const int got[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k) {
            const double frac = want[k] - std::floor(want[k]);
            if (std::fabs(frac - 0.5) < 1e-9)
                ASSERT_TRUE(got[k] == std::floor(want[k]) || got[k] == std::ceil(want[k])) << h << " " << s << " " << l;
            else
                ASSERT_EQ(got[k], std::nearbyint(want[k])) << h << " " << s << " " << l << " channel " << k;
        }
        ++n;
    }
    EXPECT_EQ(n, 73 * 9 * 17);

    for (TRGB c : Cube16()) {
        double hh, ss, ll;
        RGB2HSL(c, hh, ss, ll);
        TRGB back;
        HSL2RGB(back, hh, ss, ll);
        ASSERT_EQ(RGBOf(back), RGBOf(c));
    }
}

TEST(ColorSpace, HSLEdgeCases)
{
    double h, s, l;
    RGB2HSL(CreateRGB(255, 0, 0), h, s, l);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(l, 0.5);
    RGB2HSL(CreateRGB(0, 0, 255), h, s, l);
    EXPECT_DOUBLE_EQ(h, 2.0 / 3.0);
    RGB2HSL(CreateRGB(128, 128, 128), h, s, l);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(h, 0);

    struct {
        double h, s, l;
        Triple want;
    } const cases[] = {
        {0.3, 0, 0.5, {128, 128, 128}},     // 127.5 rounds to the even 128
        {0.0, 1, 0.5, {255, 0, 0}},
        {-1.0 / 3.0, 1, 0.5, {0, 0, 255}},  // wrapped once to 2/3
        {0.5, 5, -3, {0, 0, 0}},            // S and L clamped
        {0.5, -1, 7, {255, 255, 255}},
        {NAN, NAN, NAN, {0, 0, 0}},         // NaN counts as 0
        {1e300, 1, 0.5, {0, 0, 0}},         // still outside 0..1 after the wrap: every channel m1
        {-INFINITY, 1, 0.5, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        TRGB out;
        HSL2RGB(out, c.h, c.s, c.l);
        EXPECT_EQ(RGBOf(out), c.want) << c.h << " " << c.s << " " << c.l;
    }
}

// HSV and HSB cases with worked values; "keep" cases preset (1, 2, 3).
TEST(ColorSpace, HSVAndHSBTable)
{
    auto hsv = [](int r, int g, int b) {
        int h, s, v;
        RGB2HSV(CreateRGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)), h, s, v);
        return Triple{h, s, v};
    };
    auto fromHsv = [](int h, int s, int v) {
        TRGB c = CreateRGB(1, 2, 3);
        HSV2RGB(c, h, s, v);
        return RGBOf(c);
    };
    auto hsb = [](int r, int g, int b) {
        uint16_t h, s, br;
        KXRGBtoHSB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), h, s, br);
        return Triple{h, s, br};
    };
    auto fromHsb = [](int h, int s, int br) {
        uint8_t r = 1, g = 2, b = 3;
        KXHSBtoRGB(static_cast<uint16_t>(h), static_cast<uint16_t>(s), static_cast<uint16_t>(br), r, g, b);
        return Triple{r, g, b};
    };
    struct {
        const char* what;
        Triple got, want;
    } const cases[] = {
        {"RGB2HSV red", hsv(255, 0, 0), {0, 99, 99}},
        {"RGB2HSV blue", hsv(0, 0, 255), {240, 99, 99}},
        {"RGB2HSV black", hsv(0, 0, 0), {0, 0, 0}},
        {"RGB2HSV (200,100,50)", hsv(200, 100, 50), {20, 74, 78}},
        {"RGB2HSV magenta-ish hue wraps", hsv(255, 0, 128), {330, 99, 99}},
        {"HSV2RGB 360 wraps to 0", fromHsv(360, 99, 99), {255, 0, 0}},
        {"HSV2RGB -30 takes 330", fromHsv(-30, 99, 99), {255, 0, 129}},
        {"HSV2RGB 720 wraps once to 360, then 0", fromHsv(720, 99, 99), {255, 0, 0}},
        {"HSV2RGB grey rounds V/99*255", fromHsv(123, 0, 50), {129, 129, 129}},
        {"HSV2RGB clamps S and V", fromHsv(200, 150, -5), {0, 0, 0}},
        {"HSV2RGB 1000 has no sector", fromHsv(1000, 99, 99), {1, 2, 3}},
        {"HSV2RGB -400 has no sector", fromHsv(-400, 99, 99), {1, 2, 3}},
        {"KXRGBtoHSB red", hsb(255, 0, 0), {0, 255, 255}},
        {"KXRGBtoHSB green", hsb(0, 255, 0), {120, 255, 255}},
        {"KXRGBtoHSB (10,20,30)", hsb(10, 20, 30), {210, 170, 30}},
        {"KXRGBtoHSB grey", hsb(90, 90, 90), {0, 0, 90}},
        {"KXHSBtoRGB (210,170,30)", fromHsb(210, 170, 30), {10, 20, 30}},
        {"KXHSBtoRGB 360 counts as 0", fromHsb(360, 255, 255), {255, 0, 0}},
        {"KXHSBtoRGB 361 keeps outputs", fromHsb(361, 255, 255), {1, 2, 3}},
        {"KXHSBtoRGB 1000 keeps outputs", fromHsb(1000, 1, 1), {1, 2, 3}},
        {"KXHSBtoRGB grey", fromHsb(999, 0, 77), {77, 77, 77}},
        {"KXHSBtoRGB brightness beyond a byte", fromHsb(0, 0, 300), {255, 255, 255}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

// The round trips lose what the coarse scales cannot hold, and no more.
TEST(ColorSpace, HSVAndHSBRoundTripsStayClose)
{
    int worstHsv = 0, worstHsb = 0;
    for (TRGB c : Cube16()) {
        int h, s, v;
        RGB2HSV(c, h, s, v);
        ASSERT_TRUE(h >= 0 && h <= 359 && s >= 0 && s <= 99 && v >= 0 && v <= 99);
        TRGB back = CreateRGB(1, 2, 3);
        HSV2RGB(back, h, s, v);
        uint16_t hh, ss, bb;
        KXRGBtoHSB(c.r, c.g, c.b, hh, ss, bb);
        ASSERT_TRUE(hh <= 359 && ss <= 255 && bb <= 255);
        uint8_t r = 1, g = 2, b = 3;
        KXHSBtoRGB(hh, ss, bb, r, g, b);
        for (int k = 0; k < 3; ++k) {
            worstHsv = std::max(worstHsv, std::abs(RGBOf(back)[k] - RGBOf(c)[k]));
            worstHsb = std::max(worstHsb, std::abs(Triple{r, g, b}[k] - RGBOf(c)[k]));
        }
    }
    // 0..99 channels are 2.6 levels apart, plus whole degrees and truncating divisions.
    EXPECT_LE(worstHsv, 8);
    EXPECT_LE(worstHsb, 5);
}

// ---------------------------------------------------------------------------
// Luma coefficients

TEST(ColorSpace, ChangeYCbCrCoefficients)
{
    const std::vector<TRGB> cube = Cube16();
    auto img = MakeRGB(64, 64, cube);

    // The same set leaves every pixel as it was.
    KXChangeYCbCrCoefficients(img.get(), 0.299, 0.587, 0.114, 0.299, 0.587, 0.114);
    EXPECT_EQ(PixelsOf(img.get()), cube);

    // BT.601 to BT.709: the old luma of the source is the new luma of the result (up to
    // the rounding of each channel), and so are the scaled colour differences.
    const double kr = 0.299, kg = 0.587, kb = 0.114, nr = 0.2126, ng = 0.7152, nb = 0.0722;
    KXChangeYCbCrCoefficients(img.get(), kr, kg, kb, nr, ng, nb);
    const std::vector<TRGB> out = PixelsOf(img.get());
    int checked = 0;
    for (size_t i = 0; i < cube.size(); ++i) {
        const TRGB a = cube[i], c = out[i];
        const double y0 = kr * a.r + kg * a.g + kb * a.b;
        const double y1 = nr * c.r + ng * c.g + nb * c.b;
        const double cb0 = (a.b - y0) / (2 - 2 * kb), cb1 = (c.b - y1) / (2 - 2 * nb);
        const double cr0 = (a.r - y0) / (2 - 2 * kr), cr1 = (c.r - y1) / (2 - 2 * nr);
        // Only colours whose result needed no clamping keep the relation.
        if (c.r == 0 || c.r == 255 || c.g == 0 || c.g == 255 || c.b == 0 || c.b == 255)
            continue;
        ASSERT_NEAR(y1, y0, 0.5) << i;
        ASSERT_NEAR(cb1, cb0, 0.6) << i;
        ASSERT_NEAR(cr1, cr0, 0.6) << i;
        ++checked;
    }
    EXPECT_GT(checked, 1000);

    // Refused: zero divisors and other formats.
    auto keep = MakeRGB(64, 64, cube);
    KXChangeYCbCrCoefficients(keep.get(), 0.299, 0.587, 1.0, nr, ng, nb);
    KXChangeYCbCrCoefficients(keep.get(), 1.0, 0.587, 0.114, nr, ng, nb);
    KXChangeYCbCrCoefficients(keep.get(), kr, kg, kb, nr, 0.0, nb);
    EXPECT_EQ(PixelsOf(keep.get()), cube);
    TKXBitmap grey(4, 4, kx8g);
    grey.SetPixels_kx8(1, 1, 77);
    KXChangeYCbCrCoefficients(&grey, kr, kg, kb, nr, ng, nb);
    EXPECT_EQ(grey.GetPixels_kx8(1, 1), 77);
    KXChangeYCbCrCoefficients(nullptr, kr, kg, kb, nr, ng, nb);
}

// ---------------------------------------------------------------------------
// Channels

namespace {
// Three pixels in one column, so each row has its own progress report.
const std::vector<TRGB> kColumn = {CreateRGB(200, 100, 50), CreateRGB(0, 255, 7), CreateRGB(12, 34, 56)};
}  // namespace

TEST(Channels, ExtractOneChannel)
{
    // HSV of the three: (20, 74, 78), (121, 99, 99), (212, 76, 22).
    struct {
        const char* what;
        std::function<std::unique_ptr<TKXBitmap>(TKXBitmap*)> run;
        std::vector<int> want;
    } const cases[] = {
        {"blue", [](TKXBitmap* b) { return _GetRGBChannel(b, 0, nullptr, nullptr); }, {50, 7, 56}},
        {"green", [](TKXBitmap* b) { return _GetRGBChannel(b, 1, nullptr, nullptr); }, {100, 255, 34}},
        {"red", [](TKXBitmap* b) { return _GetRGBChannel(b, 2, nullptr, nullptr); }, {200, 0, 12}},
        {"7 is red", [](TKXBitmap* b) { return _GetRGBChannel(b, 7, nullptr, nullptr); }, {200, 0, 12}},
        {"-4 is blue", [](TKXBitmap* b) { return _GetRGBChannel(b, -4, nullptr, nullptr); }, {50, 7, 56}},
        {"hue", [](TKXBitmap* b) { return _GetHSVChannel(b, 0, nullptr, nullptr); }, {14, 85, 150}},
        {"saturation", [](TKXBitmap* b) { return _GetHSVChannel(b, 1, nullptr, nullptr); }, {190, 255, 195}},
        {"value", [](TKXBitmap* b) { return _GetHSVChannel(b, 2, nullptr, nullptr); }, {200, 255, 56}},
        {"HSV 3 is hue", [](TKXBitmap* b) { return _GetHSVChannel(b, 3, nullptr, nullptr); }, {14, 85, 150}},
    };
    FileImages files(0);  // file-kept images: one row pointer at a time
    auto src = MakeRGB(1, 3, kColumn);
    ASSERT_EQ(src->GetLocation(), kxFile);
    for (const auto& c : cases) {
        std::unique_ptr<TKXBitmap> out = c.run(src.get());
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(out->GetPixelFormat(), kx24RGB);
        EXPECT_EQ(GreyLevels(out.get()), c.want) << c.what;
    }
    EXPECT_EQ(PixelsOf(src.get()), kColumn);

    TKXBitmap grey(1, 3, kx8g);
    EXPECT_FALSE(_GetRGBChannel(&grey, 0, nullptr, nullptr));
    EXPECT_FALSE(_GetHSVChannel(&grey, 0, nullptr, nullptr));
    EXPECT_FALSE(_GetRGBChannel(nullptr, 0, nullptr, nullptr));
}

TEST(Channels, ExtractAllChannelsAndProgress)
{
    auto src = MakeRGB(1, 3, kColumn);
    TKXBitmap r, g, b(5, 5, kx8g);
    std::vector<int> reports;
    TObject sender;
    auto progress = [&](TObject* s, int per) {
        EXPECT_EQ(s, &sender);
        reports.push_back(per);
    };
    _GetRGBChannelAll(src.get(), &r, &g, &b, progress, &sender);
    EXPECT_EQ(GreyLevels(&r), (std::vector<int>{200, 0, 12}));
    EXPECT_EQ(GreyLevels(&g), (std::vector<int>{100, 255, 34}));
    EXPECT_EQ(GreyLevels(&b), (std::vector<int>{50, 7, 56}));
    EXPECT_EQ(b.GetWidth(), 1);
    EXPECT_EQ(b.GetPixelFormat(), kx24RGB);
    EXPECT_EQ(reports, (std::vector<int>{0, 33, 66}));  // Trunc(y x (100 / 3))

    TKXBitmap h, s, v;
    _GetHSVChannelAll(src.get(), &h, &s, &v, nullptr, nullptr);
    EXPECT_EQ(GreyLevels(&h), (std::vector<int>{14, 85, 150}));
    EXPECT_EQ(GreyLevels(&s), (std::vector<int>{190, 255, 195}));
    EXPECT_EQ(GreyLevels(&v), (std::vector<int>{200, 255, 56}));

    // The source may be one of the destinations; missing destinations are skipped.
    _GetRGBChannelAll(src.get(), nullptr, src.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(GreyLevels(src.get()), (std::vector<int>{100, 255, 34}));

    // Nothing happens for another format.
    TKXBitmap grey(2, 2, kx8g), untouched(3, 3, kx8g);
    _GetRGBChannelAll(&grey, &untouched, nullptr, nullptr, nullptr, nullptr);
    _GetHSVChannelAll(&grey, &untouched, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(untouched.GetPixelFormat(), kx8g);
    EXPECT_EQ(untouched.GetWidth(), 3);
}

TEST(Channels, DisposeChannels)
{
    const TRGB px = CreateRGB(10, 20, 30);  // red 10, green 20, blue 30
    struct {
        const char* order;
        Triple want;  // red, green, blue
    } const cases[] = {
        {"BGR", {10, 20, 30}},
        {"RGB", {30, 20, 10}},
        {"rgb", {30, 20, 10}},
        {"BBB", {30, 30, 30}},
        {"GRBxyz", {30, 10, 20}},  // blue from green, green from red, red from blue
        {"BG", {10, 20, 30}},      // too short: refused
        {"BGX", {10, 20, 30}},     // unknown letter: refused
        {"", {10, 20, 30}},
    };
    FileImages files(0);
    for (const auto& c : cases) {
        auto img = MakeRGB(2, 2, {px, px, px, px});
        std::vector<int> reports;
        _DisposeChannels(img.get(), c.order, [&](TObject*, int per) { reports.push_back(per); }, nullptr);
        for (TRGB out : PixelsOf(img.get()))
            ASSERT_EQ(RGBOf(out), c.want) << c.order;
        if (!reports.empty()) {
            EXPECT_EQ(reports, (std::vector<int>{0, 50})) << c.order;
        }
    }
}

TEST(Channels, ShiftChannel)
{
    // One row 1 x 4 and a second row: red carries the data, green and blue a marker.
    auto make = [] {
        std::vector<TRGB> px;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                px.push_back(CreateRGB(static_cast<uint8_t>(10 * (y * 4 + x) + 10), 7, static_cast<uint8_t>(x)));
        return MakeRGB(4, 2, px);
    };
    auto reds = [](TKXBitmap* b) {
        std::vector<int> v;
        for (TRGB c : PixelsOf(b)) {
            EXPECT_EQ(c.g, 7);
            v.push_back(c.r);
        }
        return v;
    };
    struct {
        const char* what;
        int dx, dy, ch, fill;
        std::vector<int> want;  // red of rows 0 and 1
    } const cases[] = {
        {"right, border repeated", 1, 0, 2, -1, {10, 10, 20, 30, 50, 50, 60, 70}},
        {"right, filled with 0", 1, 0, 2, 0, {0, 10, 20, 30, 0, 50, 60, 70}},
        {"left two", -2, 0, 2, 5, {30, 40, 5, 5, 70, 80, 5, 5}},
        {"down, fill low byte", 0, 1, 2, 0x1FF, {255, 255, 255, 255, 10, 20, 30, 40}},
        {"up, border repeated", 0, -1, 2, -1, {50, 60, 70, 80, 50, 60, 70, 80}},
        {"far away, filled", 1 << 30, -(1 << 30), 2, 9, {9, 9, 9, 9, 9, 9, 9, 9}},
        {"far away, clamped", -2147483647 - 1, 2147483647, 2, -1, {40, 40, 40, 40, 40, 40, 40, 40}},
        {"channel 3 refused", 1, 0, 3, 0, {10, 20, 30, 40, 50, 60, 70, 80}},
    };
    FileImages files(0);
    for (const auto& c : cases) {
        auto img = make();
        img->SetAlpha(3, 1, 99);
        std::vector<int> reports;
        KXShift(img.get(), c.dx, c.dy, c.ch, c.fill, [&](TObject*, int per) { reports.push_back(per); }, nullptr);
        EXPECT_EQ(reds(img.get()), c.want) << c.what;
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(img->GetPixels_kx24RGB(x, 1).b, x) << c.what;  // other channels stay
        EXPECT_EQ(img->GetAlpha(3, 1), 99) << c.what;                 // the alpha layer stays
        if (c.ch <= 2) {
            EXPECT_EQ(reports, (std::vector<int>{0, 50})) << c.what;
        }
    }
    // Blue moved right by one.
    auto img = make();
    KXShift(img.get(), 1, 0, 0, 200, nullptr, nullptr);
    EXPECT_EQ(img->GetPixels_kx24RGB(0, 0).b, 200);
    EXPECT_EQ(img->GetPixels_kx24RGB(3, 0).b, 2);
    TKXBitmap grey(2, 2, kx8g);
    KXShift(&grey, 1, 0, 0, 0, nullptr, nullptr);  // other formats: nothing
}

TEST(Channels, RowSwappers)
{
    const TRGB src[3] = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), CreateRGB(7, 8, 9)};
    TRGB dst[3];
    _CopyBGR_RGB(dst, src, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RGBOf(dst[i]), (Triple{src[i].b, src[i].g, src[i].r}));
    TRGB row[3] = {src[0], src[1], src[2]};
    _BGR2RGB(row, 2);  // only Count pixels
    EXPECT_EQ(RGBOf(row[0]), (Triple{3, 2, 1}));
    EXPECT_EQ(RGBOf(row[2]), (Triple{7, 8, 9}));
    _RGB2BGR(row, 2);
    EXPECT_EQ(RGBOf(row[0]), (Triple{1, 2, 3}));
    _RGB2BGR(row, -5);
    _CopyBGR_RGB(dst, src, 0);

    const TRGB48 w[2] = {{100, 200, 300}, {65535, 0, 1}};
    TRGB48 w2[2];
    _CopyBGR_RGB48(w2, w, 2);
    EXPECT_EQ(w2[1].r, 1);
    EXPECT_EQ(w2[1].g, 0);
    EXPECT_EQ(w2[1].b, 65535);
    _BGR2RGB48(w2, 2);
    EXPECT_EQ(w2[0].r, 100);
    EXPECT_EQ(w2[0].b, 300);
}
