#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "../test_support.h"
#include "bench/gblur_reference.h"
#include "core/bitmap.h"
#include "image_support.h"
#include "kestrixproc_support.h"
#include "proc/gaussblur.h"
#include "proc/kestrixproc.h"

using namespace Kestrixproc;

namespace {

std::unique_ptr<TKXBitmap> Grey(int w, int h, uint8_t (*f)(int, int))
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx8g);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->GetScanLine(y)[x] = f(x, y);
    return b;
}

std::vector<uint8_t> Pixels(TKXBitmap* b)
{
    std::vector<uint8_t> v;
    for (int y = 0; y < b->GetHeight(); ++y)
        v.insert(v.end(), b->GetScanLine(y), b->GetScanLine(y) + b->GetWidth());
    return v;
}

// The inclusive rectangle, clamped to the image, blurred as a picture of its own by the
// written-out whole-image blur.
std::unique_ptr<TKXBitmap> RectReference(int W, int H, int x1, int y1, int x2, int y2, double Radius)
{
    auto ref = Grey(W, H, [](int x, int y) { return uint8_t((x * 37 + y * 91) & 255); });
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, W - 1);
    y2 = std::min(y2, H - 1);
    TKXBitmap part(x2 - x1 + 1, y2 - y1 + 1, kx8g);
    for (int y = y1; y <= y2; ++y)
        std::memcpy(part.GetScanLine(y - y1), ref->GetScanLine(y) + x1, size_t(x2 - x1 + 1));
    kxgblurref::PlainBlur(&part, Radius);
    for (int y = y1; y <= y2; ++y)
        std::memcpy(ref->GetScanLine(y) + x1, part.GetScanLine(y - y1), size_t(x2 - x1 + 1));
    return ref;
}

}  // namespace

TEST(GaussBlur, KernelWeights)
{
    std::vector<uint32_t> w;
    int n = 0;
    // Tiny radius: only the centre, n stays 1 with zero side weights.
    ASSERT_TRUE(KXGaussKernel(0.1, w, n));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(w, (std::vector<uint32_t>{0, 65536, 0}));
    // Radius 1, worked by hand: g(k) = exp(-k^2/2), weights rounded half to even.
    ASSERT_TRUE(KXGaussKernel(1.0, w, n));
    double sum = 0;
    for (int i = -100; i <= 100; ++i)
        sum += std::exp(-(i * i) / 2.0);
    ASSERT_EQ(size_t(2 * n + 1), w.size());
    for (int k = -n; k <= n; ++k)
        EXPECT_EQ(w[size_t(k + n)], uint32_t(std::nearbyint(std::exp(-(k * k) / 2.0) * 65536 / sum))) << k;
    EXPECT_NE(w.front(), 0u);
    EXPECT_GT(n, 3);
    EXPECT_LT(n, 10);
    EXPECT_NEAR(double(std::accumulate(w.begin(), w.end(), 0u)), 65536.0, 4.0);
    // Very wide: all 201 taps.
    ASSERT_TRUE(KXGaussKernel(1e9, w, n));
    EXPECT_EQ(n, 100);
    for (const double bad : std::vector<double>{0.0, -1.0, std::nan(""), INFINITY, -INFINITY})
        EXPECT_FALSE(KXGaussKernel(bad, w, n)) << bad;
}

TEST(GaussBlur, LineAgainstHandSums)
{
    // A step of 0 | 255: each output is (32768 + sum w * v) >> 16 with the ends repeated.
    std::vector<uint32_t> w;
    int n = 0;
    ASSERT_TRUE(KXGaussKernel(1.5, w, n));
    std::vector<uint8_t> line = {0, 0, 0, 0, 255, 255, 255, 255}, work, orig = line;
    KXGaussBlurLine(line.data(), 8, 1, w, n, work);
    for (int x = 0; x < 8; ++x) {
        uint32_t s = 32768;
        for (int j = -n; j <= n; ++j)
            s += w[size_t(j + n)] * orig[size_t(std::clamp(x + j, 0, 7))];
        EXPECT_EQ(line[size_t(x)], s >> 16) << x;
    }
    EXPECT_LT(line[3], line[4]);
}

TEST(GaussBlur, RectOnlyTouchesItsRectangle)
{
    auto b = Grey(20, 16, [](int x, int y) { return uint8_t((x * 37 + y * 91) & 255); });
    const auto before = Pixels(b.get());
    _KXGBlurRect8(b.get(), 4, 3, 11, 9, 2.0);
    const auto after = Pixels(b.get());
    int changed = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 4 && x <= 11 && y >= 3 && y <= 9;
            if (!inside) {
                EXPECT_EQ(after[size_t(y * 20 + x)], before[size_t(y * 20 + x)]) << x << ',' << y;
            }
            changed += after[size_t(y * 20 + x)] != before[size_t(y * 20 + x)];
        }
    EXPECT_GT(changed, 30);

    EXPECT_EQ(after, Pixels(RectReference(20, 16, 4, 3, 11, 9, 2.0).get()));
}

TEST(GaussBlur, RectEqualsTheLineBlurForEveryReachAndShape)
{
    // Rectangles narrower than the kernel, wider than a block of outputs, and reaching past
    // the image; radii from a few taps to the widest kernel (equal weights).
    struct Case {
        int x1, y1, x2, y2;
        double radius;
    };
    const Case cases[] = {{4, 3, 11, 9, 9.0},  {3, 1, 70, 40, 2.0},      {3, 1, 70, 40, 1e300},
                          {0, 0, 0, 49, 4.0},  {-5, -7, 200, 300, 6.5}, {60, 10, 61, 11, 1e300}};
    for (const Case& c : cases) {
        auto b = Grey(90, 50, [](int x, int y) { return uint8_t((x * 37 + y * 91) & 255); });
        _KXGBlurRect8(b.get(), c.x1, c.y1, c.x2, c.y2, c.radius);
        EXPECT_EQ(Pixels(b.get()), Pixels(RectReference(90, 50, c.x1, c.y1, c.x2, c.y2, c.radius).get()))
            << c.x1 << ',' << c.y1 << ' ' << c.x2 << ',' << c.y2 << " radius " << c.radius;
    }
}

TEST(GaussBlur, RectRefusals)
{
    struct Case {
        const char* name;
        double radius;
        TKXPixelFormat format;
    } cases[] = {{"zero", 0, kx8g},         {"negative", -3, kx8g}, {"nan", std::nan(""), kx8g},
                 {"inf", INFINITY, kx8g},   {"rgb", 2, kx24RGB},    {"tiny radius", 0.1, kx8g}};
    for (const Case& c : cases) {
        auto b = std::make_unique<TKXBitmap>(9, 7, c.format);
        const int rowBytes = 9 * (c.format == kx8g ? 1 : 3);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < rowBytes; ++x)
                b->GetScanLine(y)[x] = uint8_t(x * 29 + y * 13);
        std::vector<uint8_t> before, after;
        for (int y = 0; y < 7; ++y)
            before.insert(before.end(), b->GetScanLine(y), b->GetScanLine(y) + rowBytes);
        _KXGBlurRect8(b.get(), 0, 0, 8, 6, c.radius);
        for (int y = 0; y < 7; ++y)
            after.insert(after.end(), b->GetScanLine(y), b->GetScanLine(y) + rowBytes);
        EXPECT_EQ(after, before) << c.name;
    }
    // A uniform image stays uniform up to the weights' rounding.
    auto u = Grey(12, 12, [](int, int) { return uint8_t(200); });
    _KXGBlurRect8(u.get(), 0, 0, 11, 11, 3.0);
    for (uint8_t v : Pixels(u.get()))
        EXPECT_NEAR(v, 200, 1);
}

// ---------------------------------------------------------------------------
// Whole-image blur, sharpening and red-eye removal

namespace {

using kxproctest::Dump;
using kxproctest::Make;

std::string RawRows(TKXBitmap* b)
{
    const int64_t n = (int64_t(b->GetWidth()) * KXPixelFormatBitCount[b->GetPixelFormat()] + 7) / 8;
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), size_t(n));
    return s;
}

// Cases for effects_check.py: the input and our result of each, checked in one run.
class Oracle {
public:
    void Add(const std::string& Op, TKXBitmap* Before, TKXBitmap* After, const std::string& Args)
    {
        const int c = Before->GetPixelFormat() == kx24RGB ? 3 : 1;
        FCases << FCount << ' ' << Op << ' ' << Before->GetWidth() << ' ' << Before->GetHeight() << ' ' << c << ' '
               << Args << '\n';
        kxtest::WriteFileBytes(FDir.file("in_" + std::to_string(FCount) + ".raw"), RawRows(Before));
        kxtest::WriteFileBytes(FDir.file("out_" + std::to_string(FCount) + ".raw"), RawRows(After));
        ++FCount;
    }
    void Check()
    {
        kxtest::WriteFileBytes(FDir.file("cases.txt"), FCases.str());
        namespace fs = std::filesystem;
        fs::path script = fs::path(__FILE__).parent_path() / "effects_check.py";
        if (script.is_relative())
            script = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / script;
        ASSERT_TRUE(fs::exists(script)) << script;
        std::string text;
        const std::string command = std::string(kxtest::kPython) + " " + script.string() + " " + FDir.path();
        const int rc = kxtest::RunCommand(command + " 2>&1", &text);
        EXPECT_EQ(rc, 0) << text;
        EXPECT_NE(text.find("checked " + std::to_string(FCount) + " cases"), std::string::npos) << text;
    }

private:
    kxtest::TempDir FDir;
    std::ostringstream FCases;
    int FCount = 0;
};

}  // namespace

TEST(GaussBlurInterop, WholeImageMatchesTranscription)
{
    Oracle oracle;
    struct Case {
        int w, h;
        TKXPixelFormat pf;
        double radius;
    } cases[] = {{37, 23, kx24RGB, 0.7}, {37, 23, kx24RGB, 2},  {37, 23, kx24RGB, 5},   {50, 40, kx8g, 0.7},
                 {50, 40, kx8g, 2},      {50, 40, kx8g, 5},     {1, 1, kx24RGB, 3},     {1, 9, kx8g, 2},
                 {9, 1, kx24RGB, 2},     {5, 4, kx8g, 30},      {1500, 3, kx24RGB, 1.5}, {12, 9, kx24RGB, 0.1}};
    uint32_t seed = 1;
    for (const Case& c : cases) {
        auto b = Make(c.w, c.h, c.pf, seed++);
        auto before = kxproctest::Copy(b.get());
        _KXGBlur(b.get(), c.radius, nullptr, nullptr);
        std::ostringstream r;
        r.precision(17);
        r << c.radius;
        oracle.Add("blur", before.get(), b.get(), r.str());
        if (c.radius == 0.1) {
            EXPECT_EQ(Dump(b.get()), Dump(before.get()));
        }
    }
    oracle.Check();
}

TEST(GaussBlur, WholeImageProgressAndRefusals)
{
    // F = 100 / (2 + 3): rows report r x F, columns (2 + c) x F.
    auto b = Make(3, 2, kx24RGB);
    std::vector<int> seen;
    TObject sender;
    TObject* got = nullptr;
    _KXGBlur(b.get(), 1.0, [&](TObject* s, int p) { seen.push_back(p); got = s; }, &sender);
    EXPECT_EQ(seen, (std::vector<int>{0, 20, 40, 60, 80}));
    EXPECT_EQ(got, &sender);

    struct Refusal {
        const char* name;
        TKXPixelFormat pf;
        double radius;
    } refusals[] = {{"zero", kx24RGB, 0},   {"negative", kx8g, -2},  {"nan", kx24RGB, std::nan("")},
                    {"infinite", kx8g, INFINITY}, {"1-bit", kx1g, 2}, {"palette", kx8p, 2}, {"48-bit", kx48RGB, 2}};
    for (const Refusal& r : refusals) {
        auto img = Make(8, 6, r.pf);
        const std::string before = Dump(img.get());
        _KXGBlur(img.get(), r.radius, nullptr, nullptr);
        EXPECT_EQ(Dump(img.get()), before) << r.name;
    }
}

TEST(GaussBlur, FileKeptImagesGiveTheSameResults)
{
    // Images kept in temporary files hand out one row at a time.
    auto ref24 = Make(30, 20, kx24RGB, 5);
    auto ref8 = Make(30, 20, kx8g, 6);
    auto sharp = Make(30, 20, kx24RGB, 7);
    auto red = Make(30, 20, kx24RGB, 8);
    kxtest::TempDir dir;
    std::unique_ptr<TKXBitmap> f24, f8, fsharp, fred;
    {
        kxtest::ThresholdScope inFiles(0, dir.path());
        f24 = kxproctest::Copy(ref24.get());
        f8 = kxproctest::Copy(ref8.get());
        fsharp = kxproctest::Copy(sharp.get());
        fred = kxproctest::Copy(red.get());
    }
    ASSERT_EQ(f24->GetLocation(), kxFile);
    _KXGBlur(ref24.get(), 2.5, nullptr, nullptr);
    _KXGBlur(f24.get(), 2.5, nullptr, nullptr);
    _KXGBlur(ref8.get(), 4, nullptr, nullptr);
    _KXGBlur(f8.get(), 4, nullptr, nullptr);
    _Sharpen(sharp.get(), 3, 2, 25, 19, 12, 5, nullptr, nullptr);
    _Sharpen(fsharp.get(), 3, 2, 25, 19, 12, 5, nullptr, nullptr);
    _KXRemoveRedEyes(red.get(), 0, 0, 30, 20, nullptr, nullptr);
    _KXRemoveRedEyes(fred.get(), 0, 0, 30, 20, nullptr, nullptr);
    EXPECT_EQ(Dump(f24.get()), Dump(ref24.get()));
    EXPECT_EQ(Dump(f8.get()), Dump(ref8.get()));
    EXPECT_EQ(Dump(fsharp.get()), Dump(sharp.get()));
    EXPECT_EQ(Dump(fred.get()), Dump(red.get()));
}

TEST(SharpenInterop, MatchesTranscription)
{
    Oracle oracle;
    struct Case {
        int w, h, x1, y1, x2, y2, amount, size;
    } cases[] = {{20, 15, 0, 0, 20, 15, 10, 3},   {20, 15, 0, 0, 20, 15, 25, 2},   {20, 15, 3, 4, 17, 11, 7, 5},
                 {20, 15, 0, 0, 20, 15, 50, 64},  {20, 15, 5, 5, 99, 99, 30, 4},  {20, 15, 0, 0, 20, 15, 10, 0},
                 {20, 15, 0, 0, 20, 15, 10, 1},   {20, 15, 0, 0, 20, 15, -10, 3}, {1, 1, 0, 0, 1, 1, 20, 3},
                 {1, 12, 0, 0, 1, 12, 15, 3},     {12, 1, 0, 0, 12, 1, 15, 7},    {20, 15, 0, 0, 20, 15, 10, -5}};
    uint32_t seed = 11;
    for (const Case& c : cases) {
        auto b = Make(c.w, c.h, kx24RGB, seed++);
        auto before = kxproctest::Copy(b.get());
        _Sharpen(b.get(), c.x1, c.y1, c.x2, c.y2, c.amount, c.size, nullptr, nullptr);
        oracle.Add("sharpen", before.get(), b.get(),
                   std::to_string(c.x1) + ' ' + std::to_string(c.y1) + ' ' + std::to_string(c.x2) + ' ' +
                       std::to_string(c.y2) + ' ' + std::to_string(c.amount) + ' ' + std::to_string(c.size));
    }
    oracle.Check();
}

TEST(Sharpen, EdgeCasesAndProgress)
{
    // Amount 0 changes nothing; an empty neighbourhood scales by 1 + k.
    auto b = Make(9, 7, kx24RGB, 3);
    const std::string before = Dump(b.get());
    _Sharpen(b.get(), 0, 0, 9, 7, 0, 5, nullptr, nullptr);
    EXPECT_EQ(Dump(b.get()), before);
    auto c = Make(9, 7, kx24RGB, 3);
    auto orig = kxproctest::Copy(c.get());
    _Sharpen(c.get(), 0, 0, 9, 7, 5, 1, nullptr, nullptr);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 27; ++x)
            EXPECT_EQ(c->GetScanLine(y)[x], std::min(255, int(orig->GetScanLine(y)[x] * 1.5)));
    // Other formats are left alone.
    auto g = Make(9, 7, kx8g, 3);
    const std::string grey = Dump(g.get());
    _Sharpen(g.get(), 0, 0, 9, 7, 20, 3, nullptr, nullptr);
    EXPECT_EQ(Dump(g.get()), grey);
    // Four rows: Trunc(j x 100 / 3.5).
    std::vector<int> seen;
    _Sharpen(b.get(), 0, 2, 9, 6, 10, 3, [&](TObject*, int p) { seen.push_back(p); }, nullptr);
    EXPECT_EQ(seen, (std::vector<int>{28, 57, 85, 114}));
}

TEST(RedEyesInterop, MatchesTranscriptionAndKeepsGrey)
{
    Oracle oracle;
    // Noise plus reddish pixels, which the noise alone seldom gives.
    auto b = kxtest::Image24(40, 30, [](int x, int y) {
        const uint8_t n = kxproctest::Noise(uint32_t(x * 31 + y * 7));
        return (x + y) % 3 == 0 ? CreateRGB(uint8_t(150 + n % 100), uint8_t(n % 60), uint8_t(n % 90))
                                : CreateRGB(n, kxproctest::Noise(n + 1u), kxproctest::Noise(n + 2u));
    });
    auto before = kxproctest::Copy(b.get());
    _KXRemoveRedEyes(b.get(), 0, 0, 40, 30, nullptr, nullptr);
    oracle.Add("redeye", before.get(), b.get(), "0 0 40 30");
    auto part = Make(25, 20, kx24RGB, 9);
    auto partBefore = kxproctest::Copy(part.get());
    _KXRemoveRedEyes(part.get(), 4, 3, 80, 11, nullptr, nullptr);
    oracle.Add("redeye", partBefore.get(), part.get(), "4 3 80 11");
    oracle.Check();

    auto special = kxtest::Image24(256, 2, [](int x, int y) {
        return y == 0 ? kxtest::Grey(x) : (x == 0 ? CreateRGB(255, 0, 0) : CreateRGB(uint8_t(x), 0, 1));
    });
    _KXRemoveRedEyes(special.get(), 0, 0, 256, 2, nullptr, nullptr);
    for (int x = 0; x < 256; ++x)
        EXPECT_EQ(special->GetPixels_kx24RGB(x, 0), kxtest::Grey(x)) << x;
    EXPECT_EQ(special->GetPixels_kx24RGB(0, 1), CreateRGB(0, 0, 0));
}

TEST(KestrixProcBlur, MethodsSaveUndoAndKeepToTheSelection)
{
    kxproctest::TProbe proc;
    auto img = Make(16, 12, kx24RGB, 4);
    proc.SetKXBitmap(img.get());
    const std::string before = Dump(img.get());
    kxproctest::Events events;
    events.Hook(proc);

    proc.SetUndoLimit(10);
    proc.Blur(2.5);
    EXPECT_EQ(proc.GetUndoCaptions(0), "Blur 2.5");
    EXPECT_EQ(events.Count("finish"), 1);
    auto ref = Make(16, 12, kx24RGB, 4);
    _KXGBlur(ref.get(), 2.5, nullptr, nullptr);
    EXPECT_EQ(Dump(img.get()), Dump(ref.get()));
    proc.Undo();
    EXPECT_EQ(Dump(img.get()), before);

    proc.Sharpen(20, 3);
    EXPECT_EQ(proc.GetUndoCaptions(0), "Sharpen");
    proc.Undo();
    proc.RemoveRedEyes();
    EXPECT_EQ(proc.GetUndoCaptions(0), "RemoveRedEyes");
    proc.Undo();
    EXPECT_EQ(Dump(img.get()), before);

    // A selection: only its pixels change, each blurred within the selection's box.
    TKXMask mask;
    mask.AllocateBits(16, 12, 1);
    for (int y = 3; y < 8; ++y)
        for (int x = 2; x < 9; ++x)
            mask.SetPixel(x, y, 1);
    proc.Selection = &mask;
    proc.Blur(1.5);
    auto box = std::make_unique<TKXBitmap>(7, 5, kx24RGB);
    auto orig = Make(16, 12, kx24RGB, 4);
    orig->CopyRectTo(box.get(), 2, 3, 0, 0, 7, 5);
    _KXGBlur(box.get(), 1.5, nullptr, nullptr);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 2 && x < 9 && y >= 3 && y < 8;
            const TRGB want = inside ? box->GetPixels_kx24RGB(x - 2, y - 3) : orig->GetPixels_kx24RGB(x, y);
            EXPECT_EQ(img->GetPixels_kx24RGB(x, y), want) << x << ',' << y;
        }
}
