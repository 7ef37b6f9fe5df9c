// Histograms, mean colour and colour count against Pillow and numpy; grey levels and means
// of every pixel format; transparent colour ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/mask.h"
#include "core/sysutils.h"
#include "proc/histogram.h"
#include "test_support.h"

using namespace Kestrixproc;

namespace {

class FileImages {
public:
    explicit FileImages(int64_t Bytes) : FOld(Kxcoreutils::KXDefMinFileSize) { Kxcoreutils::KXDefMinFileSize = Bytes; }
    ~FileImages() { Kxcoreutils::KXDefMinFileSize = FOld; }

private:
    int64_t FOld;
};

// A binary PNM (P5 or P6, maxval 255): width, height and the samples.
struct Pnm {
    int w = 0, h = 0, channels = 0;
    std::vector<uint8_t> data;
};

Pnm ReadPnm(const std::string& Path)
{
    const std::string bytes = kxtest::ReadFileBytes(Path);
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    Pnm p;
    in >> magic >> p.w >> p.h >> maxval;
    in.get();  // the one whitespace byte before the samples
    p.channels = magic == "P6" ? 3 : 1;
    const size_t n = size_t(p.w) * p.h * p.channels;
    const size_t at = static_cast<size_t>(in.tellg());
    if (maxval != 255 || at + n > bytes.size())
        return {};
    p.data.assign(bytes.begin() + at, bytes.begin() + at + n);
    return p;
}

std::unique_ptr<TKXBitmap> BitmapFromPpm(const Pnm& p)
{
    auto b = std::make_unique<TKXBitmap>(p.w, p.h, kx24RGB);
    for (int y = 0; y < p.h; ++y) {
        TRGB* row = reinterpret_cast<TRGB*>(b->GetScanLine(y));
        for (int x = 0; x < p.w; ++x) {
            const uint8_t* s = &p.data[(size_t(y) * p.w + x) * 3];
            row[x] = CreateRGB(s[0], s[1], s[2]);
        }
    }
    return b;
}

// Non-zero samples of a PGM become mask pixels of Bits bits.
void MaskFromPgm(const Pnm& p, int Bits, TKXMask& m)
{
    m.AllocateBits(p.w, p.h, Bits);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            if (const uint8_t v = p.data[size_t(y) * p.w + x])
                m.SetPixel(x, y, Bits == 1 ? 1 : v);
}

// Lines "name v1 v2 ..." of the reference script.
std::map<std::string, std::vector<int64_t>> ParseLines(const std::string& Text)
{
    std::map<std::string, std::vector<int64_t>> out;
    std::istringstream in(Text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string name;
        ls >> name;
        int64_t v;
        while (ls >> v)
            out[name].push_back(v);
    }
    return out;
}

// The histogram as Pillow's 768 counts (red, green, blue) and the 256 grey counts.
std::vector<int64_t> RGBCounts(const THistogram& h)
{
    std::vector<int64_t> v;
    for (int k = 0; k < 3; ++k)
        for (const THistogramItem& i : h)
            v.push_back(k == 0 ? i.R : (k == 1 ? i.G : i.B));
    return v;
}
std::vector<int64_t> GrayCounts(const THistogram& h)
{
    std::vector<int64_t> v;
    for (const THistogramItem& i : h)
        v.push_back(i.Gray);
    return v;
}

// A photo-like picture: smooth gradients, noise, and a flat block so colours repeat.
const char* kReferenceScript = R"(
import sys
import numpy as np
from PIL import Image, ImageDraw
d = sys.argv[1]
W, H = 97, 61
rng = np.random.default_rng(7)
yy, xx = np.mgrid[0:H, 0:W]
a = np.stack([xx * 255 // (W - 1), yy * 255 // (H - 1), (xx + yy) * 2 % 256], axis=2).astype(np.int32)
a = np.clip(a + rng.integers(-12, 13, a.shape), 0, 255).astype(np.uint8)
a[40:55, 10:30] = (12, 200, 77)
img = Image.fromarray(a, "RGB")
img.save(d + "img.ppm")
mask = Image.new("L", (W, H), 0)
ImageDraw.Draw(mask).ellipse((8, 5, 70, 50), fill=255)
m = np.array(mask)
m[rng.random(m.shape) < 0.1] = rng.integers(1, 255)
mask = Image.fromarray(m, "L")
mask.save(d + "mask.pgm")
small = Image.new("L", (40, 30), 0)
ImageDraw.Draw(small).rectangle((3, 2, 39, 20), fill=1)
small.save(d + "small.pgm")
padded = Image.new("L", (W, H), 0)
padded.paste(small, (0, 0))
rect = (5, 7, 80, 50)
def out(name, values):
    print(name, *[int(v) for v in values])
out("hist", img.histogram())
out("rect", img.crop(rect).histogram())
out("masked", img.histogram(mask))
out("maskedrect", img.crop(rect).histogram(mask.crop(rect)))
out("small", img.histogram(padded))
out("colors", [len(img.getcolors(2 ** 24)), len(img.crop(rect).getcolors(2 ** 24))])
i = a.astype(np.int64)
grey = (i[..., 0] * 21 + i[..., 1] * 71 + i[..., 2] * 8) // 100
out("grey", np.bincount(grey.ravel(), minlength=256))
out("greymasked", np.bincount(grey[m != 0].ravel(), minlength=256))
out("mean", [(i[..., k].sum(axis=1) // W).sum() // H for k in range(3)])
)";

class AgainstPillow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Dir = new kxtest::TempDir;
        kxtest::WriteFileBytes(Dir->file("ref.py"), kReferenceScript);
        std::string out;
        ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + Dir->file("ref.py") + " " + Dir->path(), &out), 0);
        Ref = new std::map<std::string, std::vector<int64_t>>(ParseLines(out));
    }
    static void TearDownTestSuite()
    {
        delete Ref;
        delete Dir;
    }
    static Pnm Load(const char* Name) { return ReadPnm(Dir->file(Name)); }
    static const std::vector<int64_t>& R(const char* Name) { return (*Ref)[Name]; }

    static kxtest::TempDir* Dir;
    static std::map<std::string, std::vector<int64_t>>* Ref;
};
kxtest::TempDir* AgainstPillow::Dir = nullptr;
std::map<std::string, std::vector<int64_t>>* AgainstPillow::Ref = nullptr;

}  // namespace

// The fixture again for the tests that check against outside tools.
using AgainstPillowInterop = AgainstPillow;

TEST_F(AgainstPillowInterop, HistogramMatchesPillow)
{
    const Pnm ppm = Load("img.ppm");
    ASSERT_EQ(ppm.w, 97);
    for (int64_t threshold : {int64_t(-1), int64_t(0)}) {  // in memory, then file-kept
        FileImages files(threshold);
        auto img = BitmapFromPpm(ppm);
        SCOPED_TRACE(img->GetLocation() == kxFile ? "file" : "memory");
        THistogram h;
        _GetHistogram(img.get(), &h, 0, 0, 97, 61, nullptr);
        EXPECT_EQ(RGBCounts(h), R("hist"));
        EXPECT_EQ(GrayCounts(h), R("grey"));
        // Corners beyond the image are clipped.
        _GetHistogram(img.get(), &h, -50, -3, 1000, 61000, nullptr);
        EXPECT_EQ(RGBCounts(h), R("hist"));
        _GetHistogram(img.get(), &h, 5, 7, 80, 50, nullptr);
        EXPECT_EQ(RGBCounts(h), R("rect"));
        // An empty rectangle counts nothing.
        _GetHistogram(img.get(), &h, 50, 7, 50, 50, nullptr);
        EXPECT_EQ(RGBCounts(h), std::vector<int64_t>(768, 0));
    }
}

TEST_F(AgainstPillowInterop, MaskedHistogramMatchesPillow)
{
    auto img = BitmapFromPpm(Load("img.ppm"));
    THistogram h;
    for (int bits : {8, 1}) {
        SCOPED_TRACE(bits);
        TKXMask mask;
        MaskFromPgm(Load("mask.pgm"), bits, mask);
        _GetHistogram(img.get(), &h, 0, 0, 97, 61, &mask);
        EXPECT_EQ(RGBCounts(h), R("masked"));
        EXPECT_EQ(GrayCounts(h), R("greymasked"));
        _GetHistogram(img.get(), &h, 5, 7, 80, 50, &mask);
        EXPECT_EQ(RGBCounts(h), R("maskedrect"));
    }
    // A mask smaller than the image: pixels beyond it are outside the selection.
    TKXMask small;
    MaskFromPgm(Load("small.pgm"), 1, small);
    _GetHistogram(img.get(), &h, 0, 0, 97, 61, &small);
    EXPECT_EQ(RGBCounts(h), R("small"));
    // An empty mask counts every pixel of the rectangle.
    TKXMask empty;
    empty.AllocateBits(97, 61, 8);
    _GetHistogram(img.get(), &h, 5, 7, 80, 50, &empty);
    EXPECT_EQ(RGBCounts(h), R("rect"));
}

TEST_F(AgainstPillowInterop, ColourCountGreyAndMeanMatchReferences)
{
    for (int64_t threshold : {int64_t(-1), int64_t(0)}) {
        FileImages files(threshold);
        auto img = BitmapFromPpm(Load("img.ppm"));
        EXPECT_EQ(_GetImageNumColors(img.get(), 0, 0, 97, 61), R("colors")[0]);
        EXPECT_EQ(_GetImageNumColors(img.get(), 5, 7, 80, 50), R("colors")[1]);
        EXPECT_EQ(_GetImageNumColors(img.get(), 5, 7, 5, 50), 0);
        TGrayHistogram grey;
        _GetGrayHistogram(img.get(), grey);
        EXPECT_EQ(std::vector<int64_t>(grey.begin(), grey.end()), R("grey"));
        int r, g, b;
        _GetMediaContrastRGB(img.get(), r, g, b);
        EXPECT_EQ((std::vector<int64_t>{r, g, b}), R("mean"));
    }
    TKXBitmap flat(20, 20, kx24RGB);
    EXPECT_EQ(_GetImageNumColors(&flat, 0, 0, 20, 20), 1);
    TKXBitmap grey(20, 20, kx8g);
    EXPECT_EQ(_GetImageNumColors(&grey, 0, 0, 20, 20), 0);
    THistogram sentinel;
    sentinel[3].R = 42;
    _GetHistogram(&grey, &sentinel, 0, 0, 20, 20, nullptr);  // other formats leave it alone
    EXPECT_EQ(sentinel[3].R, 42);
}

// One small image per format: the grey level each pixel counts as and the mean colour.
TEST(Histogram, GreyLevelsAndMeansOfEveryFormat)
{
    struct Case {
        const char* what;
        std::function<std::unique_ptr<TKXBitmap>()> make;
        std::map<int, int> levels;  // level -> count
        std::array<int, 3> mean;
    };
    auto image = [](int w, int h, TKXPixelFormat pf) { return std::make_unique<TKXBitmap>(w, h, pf); };
    const Case cases[] = {
        {"kx1g: set bits count as 1, not 255",
         [&] {
             auto b = image(10, 2, kx1g);
             for (int x = 0; x < 10; ++x)
                 for (int y = 0; y < 2; ++y)
                     b->SetPixels_kx1g(x, y, x < 5);
             return b;
         },
         {{0, 10}, {1, 10}},
         {127, 127, 127}},  // 5 x 255 div 10 per row
        {"kx8p: the palette colour",
         [&] {
             auto b = image(2, 1, kx8p);
             b->SetPalette(3, CreateRGB(100, 200, 50));
             b->SetPalette(4, CreateRGB(0, 0, 255));
             b->SetPixels_kx8(0, 0, 3);
             b->SetPixels_kx8(1, 0, 4);
             return b;
         },
         {{167, 1}, {20, 1}},  // (100 x 21 + 200 x 71 + 50 x 8) div 100; 255 x 8 div 100
         {50, 100, 152}},
        {"kx8g: the value",
         [&] {
             auto b = image(3, 1, kx8g);
             b->SetPixels_kx8(0, 0, 9);
             b->SetPixels_kx8(1, 0, 9);
             b->SetPixels_kx8(2, 0, 250);
             return b;
         },
         {{9, 2}, {250, 1}},
         {89, 89, 89}},
        {"kx16g: the high byte",
         [&] {
             auto b = image(2, 2, kx16g);
             b->SetPixels_kx16g(0, 0, 65535);
             b->SetPixels_kx16g(1, 0, 65535);
             b->SetPixels_kx16g(0, 1, 65535);
             b->SetPixels_kx16g(1, 1, 65535);
             return b;
         },
         {{255, 4}},
         {255, 255, 255}},
        {"kx16g: low bytes are dropped",
         [&] {
             auto b = image(2, 1, kx16g);
             b->SetPixels_kx16g(0, 0, 0x12FF);
             b->SetPixels_kx16g(1, 0, 0x00FF);
             return b;
         },
         {{0x12, 1}, {0, 1}},
         {9, 9, 9}},
        {"kx24RGB: grey of the pixel",
         [&] {
             auto b = image(1, 1, kx24RGB);
             b->SetPixels_kx24RGB(0, 0, CreateRGB(100, 200, 50));
             return b;
         },
         {{167, 1}},
         {100, 200, 50}},
        {"kx32f: Trunc(v x 255)",
         [&] {
             auto b = image(4, 1, kx32f);
             b->SetPixels_kx32f(0, 0, 0.5f);
             b->SetPixels_kx32f(1, 0, 1.0f);
             b->SetPixels_kx32f(2, 0, 0.999f);
             b->SetPixels_kx32f(3, 0, 0.0f);
             return b;
         },
         {{127, 1}, {255, 1}, {254, 1}, {0, 1}},
         {159, 159, 159}},  // (127 + 255 + 254) div 4
        {"kxCMYK: through its RGB",
         [&] {
             auto b = image(1, 1, kxCMYK);
             b->SetPixels_kxCMYK(0, 0, TCMYK{255, 0, 0, 255});  // stored inverted: red
             return b;
         },
         {{53, 1}},
         {255, 0, 0}},
        {"kx48RGB: high bytes for grey, v x 255 / 65535 for the mean",
         [&] {
             auto b = image(3, 1, kx48RGB);
             for (int x = 0; x < 3; ++x)
                 b->SetPixels_kx48RGB(x, 0, TRGB48{65535, 0, 32768});
             return b;
         },
         {{63, 3}},  // (255 x 21 + 128 x 8) div 100
         {255, 0, 127}},
        {"kxCIELab: through its RGB",
         [&] {
             auto b = image(2, 1, kxCIELab);
             b->SetPixels_kxCIELab(0, 0, TCIELab{255, 0, 0});
             b->SetPixels_kxCIELab(1, 0, TCIELab{0, 0, 0});
             return b;
         },
         {{255, 1}, {0, 1}},
         {127, 127, 127}},
    };
    for (const Case& c : cases) {
        for (int64_t threshold : {int64_t(-1), int64_t(0)}) {
            FileImages files(threshold);
            auto b = c.make();
            TGrayHistogram counts;
            counts.fill(-7);
            _GetGrayHistogram(b.get(), counts);
            std::map<int, int> got;
            for (int i = 0; i < 256; ++i)
                if (counts[i])
                    got[i] = counts[i];
            EXPECT_EQ(got, c.levels) << c.what;
            int r, g, bl;
            _GetMediaContrastRGB(b.get(), r, g, bl);
            EXPECT_EQ((std::array<int, 3>{r, g, bl}), c.mean) << c.what;
        }
    }
    // Empty images: zero counts and a black mean.
    TKXBitmap none;
    TGrayHistogram counts;
    counts.fill(5);
    _GetGrayHistogram(&none, counts);
    EXPECT_EQ(counts, TGrayHistogram{});
    int r = 1, g = 1, b = 1;
    _GetMediaContrastRGB(&none, r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{0, 0, 0}));
}

// The mean is the mean of truncated row means.
TEST(Histogram, MeanAveragesRowMeans)
{
    TKXBitmap b(3, 2, kx8g);
    const uint8_t px[2][3] = {{2, 2, 1}, {0, 0, 2}};  // row means 1 and 0; the pixel mean is 7/6
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            b.SetPixels_kx8(x, y, px[y][x]);
    int r, g, bl;
    _GetMediaContrastRGB(&b, r, g, bl);
    EXPECT_EQ(r, 0);
}

TEST(Histogram, SetTransparentColorsOnRGB)
{
    const TRGB lo = CreateRGB(10, 20, 30), hi = CreateRGB(50, 60, 70);
    struct {
        TRGB px;
        bool inside;
    } const cases[] = {
        {CreateRGB(10, 20, 30), true},  // both bounds inclusive
        {CreateRGB(50, 60, 70), true},
        {CreateRGB(30, 40, 50), true},
        {CreateRGB(9, 40, 50), false},
        {CreateRGB(30, 61, 50), false},
        {CreateRGB(30, 40, 29), false},
        {CreateRGB(51, 60, 70), false},
    };
    const int n = static_cast<int>(std::size(cases));
    for (int64_t threshold : {int64_t(-1), int64_t(0)}) {
        FileImages files(threshold);
        TKXBitmap b(n, 4, kx24RGB);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < n; ++x)
                b.SetPixels_kx24RGB(x, y, cases[x].px);
        std::vector<int> reports;
        TObject sender;
        _SetTransparentColors(&b, 0, 1, n, 4, lo, hi, 300, [&](TObject* s, int per) {
            EXPECT_EQ(s, &sender);
            reports.push_back(per);
        }, &sender);
        for (int x = 0; x < n; ++x) {
            EXPECT_EQ(b.GetAlpha(x, 0), 255) << x;  // row 0 is outside the rectangle
            for (int y = 1; y < 4; ++y)
                EXPECT_EQ(b.GetAlpha(x, y), cases[x].inside ? 300 & 0xFF : 255) << x << "," << y;
        }
        EXPECT_FALSE(b.GetAlphaChannel()->Full);
        // (100 / (3 - 1 + 0.5)) x k
        EXPECT_EQ(reports, (std::vector<int>{40, 80, 120}));
        // Making everything opaque again brings the full flag back.
        _SetTransparentColors(&b, 0, 0, n, 4, CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), 255, nullptr, nullptr);
        EXPECT_TRUE(b.GetAlphaChannel()->Full);
    }
}

TEST(Histogram, SetTransparentColorsOnOtherFormats)
{
    // kx1g: MinColor's red chooses black (0) or white pixels; MaxColor is not used.
    for (int minRed : {0, 1}) {
        TKXBitmap b(8, 1, kx1g);
        for (int x = 0; x < 8; ++x)
            b.SetPixels_kx1g(x, 0, x % 2 == 1);
        _SetTransparentColors(&b, 1, 0, 7, 1, CreateRGB(static_cast<uint8_t>(minRed), 0, 0), CreateRGB(0, 0, 0), 7,
                              nullptr, nullptr);
        for (int x = 0; x < 8; ++x) {
            const bool chosen = x >= 1 && x < 7 && (x % 2 == 1) == (minRed != 0);
            EXPECT_EQ(b.GetAlpha(x, 0), chosen ? 7 : 255) << minRed << " " << x;
        }
    }
    // kx8g: the alpha layer is created, no value changes, progress still reported.
    TKXBitmap g(3, 2, kx8g);
    ASSERT_FALSE(g.GetHasAlphaChannel());
    std::vector<int> reports;
    _SetTransparentColors(&g, 0, 0, 3, 2, CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), 0,
                          [&](TObject*, int per) { reports.push_back(per); }, nullptr);
    ASSERT_TRUE(g.GetHasAlphaChannel());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(g.GetAlpha(x, y), 255);
    EXPECT_TRUE(g.GetAlphaChannel()->Full);
    EXPECT_EQ(reports, (std::vector<int>{66, 133}));
    // An alpha layer itself has no alpha layer to write.
    TKXBitmap* alpha = g.GetAlphaChannel();
    _SetTransparentColors(alpha, 0, 0, 3, 2, CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), 0, nullptr, nullptr);
    EXPECT_EQ(alpha->GetPixels_kx8(0, 0), 255);
}
