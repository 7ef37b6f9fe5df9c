// Merging and thresholds: the blend rule byte for byte (NumPy, and every pair of values
// against the plain formula), source fitting, rectangles, progress, the level tables and
// the colour casts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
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
#include "proc/merge.h"
#include "test_support.h"

using namespace Kestrixproc;

namespace {

using TImage = std::unique_ptr<TKXBitmap>;

uint8_t Noise(uint32_t i)
{
    i = i * 2654435761u;
    return static_cast<uint8_t>((i >> 16) ^ (i >> 7));
}

TImage NoiseImage(int w, int h, TKXPixelFormat pf, uint32_t Seed)
{
    auto b = std::make_unique<TKXBitmap>(w, h, pf);
    const int n = w * KXPixelFormatBitCount[pf] / 8;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < n; ++i)
            b->GetScanLine(y)[i] = Noise(static_cast<uint32_t>(y * n + i) + Seed * 7919u);
    return b;
}

TImage Solid(int w, int h, TRGB c)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixels_kx24RGB(x, y, c);
    return b;
}

std::string Pixels(TKXBitmap* b)
{
    const int n = b->GetWidth() * KXPixelFormatBitCount[b->GetPixelFormat()] / 8;
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(n));
    return s;
}

TRGB Px(TKXBitmap* b, int x, int y)
{
    return b->GetPixels_kx24RGB(x, y);
}

// The blend rule: blimit(Round(D x a + S x b)), clamped in double.
uint8_t Reference(int D, int S, int P)
{
    const double a = P / 100.0, b = (100.0 - P) / 100.0;
    const double v = std::nearbyint(D * a + S * b);
    return static_cast<uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : v));
}

std::string Script()
{
    namespace fs = std::filesystem;
    fs::path script = fs::path(__FILE__).parent_path() / "resample_check.py";
    if (script.is_relative())
        script = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / script;
    return script.string();
}

struct TProgressLog {
    std::vector<int> Values;
    TKXProgressEvent Event()
    {
        return [this](TObject*, int per) { Values.push_back(per); };
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Merge

TEST(Merge, HalvesRoundToEvenAndResultsClamp)
{
    struct Case {
        TRGB d, s;
        int p;
        TRGB expect;
    } cases[] = {
        {CreateRGB(10, 20, 30), CreateRGB(11, 21, 31), 50, CreateRGB(10, 20, 30)},  // halves go to even
        {CreateRGB(10, 20, 30), CreateRGB(12, 22, 32), 50, CreateRGB(11, 21, 31)},
        {CreateRGB(200, 200, 200), CreateRGB(0, 0, 0), 150, CreateRGB(255, 255, 255)},  // 300 clamped
        {CreateRGB(200, 200, 200), CreateRGB(100, 100, 100), -50, CreateRGB(50, 50, 50)},  // -100 + 150
        {CreateRGB(1, 2, 3), CreateRGB(250, 251, 252), 100, CreateRGB(1, 2, 3)},
        {CreateRGB(1, 2, 3), CreateRGB(250, 251, 252), 0, CreateRGB(250, 251, 252)},
        {CreateRGB(0, 255, 7), CreateRGB(255, 0, 9), 37, CreateRGB(161, 94, 8)},
    };
    for (const Case& c : cases) {
        auto b = Solid(3, 2, c.d);
        auto s = Solid(3, 2, c.s);
        _Merge(b.get(), s.get(), c.p, 0, 0, 3, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(Px(b.get(), x, y), c.expect) << c.p << " " << int(c.d.r) << "," << int(c.s.r);
        EXPECT_EQ(Px(s.get(), 1, 1), c.s);  // the source is only read
    }
}

TEST(Merge, SourceTwiceAsWideGivesEverySecondColumn)
{
    auto b = Solid(8, 3, CreateRGB(0, 0, 0));
    auto s = NoiseImage(16, 3, kx24RGB, 1);
    _Merge(b.get(), s.get(), 0, 0, 0, 8, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(Px(b.get(), x, y), Px(s.get(), 2 * x, y)) << x << "," << y;
    // Into a rectangle: the source is fitted onto the rectangle, not the image.
    auto b2 = Solid(10, 6, CreateRGB(9, 9, 9));
    auto s2 = NoiseImage(4, 2, kx24RGB, 2);
    _Merge(b2.get(), s2.get(), 0, 2, 1, 10, 5);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && y >= 1 && y < 5;
            ASSERT_EQ(Px(b2.get(), x, y), inside ? Px(s2.get(), (x - 2) / 2, (y - 1) / 2) : CreateRGB(9, 9, 9))
                << x << "," << y;
        }
}

// Every (D, S) pair of bytes, in each channel, for the morph's percentages and beyond.
TEST(MergeInterop, EveryPairOfValuesMatchesNumpy)
{
    auto d = std::make_unique<TKXBitmap>(256, 256, kx24RGB);
    auto s = std::make_unique<TKXBitmap>(256, 256, kx24RGB);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            d->SetPixels_kx24RGB(x, y, CreateRGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                                 static_cast<uint8_t>(x ^ y)));
            s->SetPixels_kx24RGB(x, y, CreateRGB(static_cast<uint8_t>(y), static_cast<uint8_t>(x),
                                                 static_cast<uint8_t>(255 - x)));
        }
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("d.raw"), Pixels(d.get()));
    kxtest::WriteFileBytes(dir.file("s.raw"), Pixels(s.get()));
    for (const int p : {-50, 0, 1, 6, 13, 37, 50, 93, 99, 100, 150}) {
        TKXBitmap out;
        out.Assign(d.get());
        _Merge(&out, s.get(), p, 0, 0, 256, 256);
        kxtest::WriteFileBytes(dir.file("o.raw"), Pixels(&out));
        std::string report;
        const int rc = kxtest::RunCommand(std::string(kxtest::kPython) + " " + Script() + " merge 256 256 " +
                                              std::to_string(p) + " " + dir.file("d.raw") + " " + dir.file("s.raw") +
                                              " " + dir.file("o.raw") + " 2>&1",
                                          &report);
        EXPECT_EQ(rc, 0) << "Percent " << p << ": " << report;
    }
}

// The fast blend against the plain rule: every pair, every percentage from -300 to 400
// and the int extremes, at odd lengths and offsets, with each instruction set this
// processor has (AVX-512, AVX2, none) and in pieces shorter than a vector.
TEST(Merge, FastBlendEqualsThePlainRuleForEveryPercent)
{
    std::vector<int> percents;
    for (int p = -300; p <= 400; ++p)
        percents.push_back(p);
    for (const int p : {INT_MIN, INT_MIN + 1, -1000000, 1000000, INT_MAX - 1, INT_MAX})
        percents.push_back(p);
    const int best = detail::MergeVectorLevel();
    std::vector<uint8_t> dv(65536 + 64), sv(65536 + 64);
    for (int level = best; level >= 0; --level) {
        detail::SetMergeVectorLevel(level);
        ASSERT_EQ(detail::MergeVectorLevel(), level);
        for (const int p : percents) {
            const size_t offset = static_cast<size_t>(p & 7);
            for (int i = 0; i < 65536; ++i) {
                dv[offset + i] = static_cast<uint8_t>(i >> 8);
                sv[offset + i] = static_cast<uint8_t>(i);
            }
            std::vector<uint8_t> d2(dv);
            const size_t count = 65536 - static_cast<size_t>(p & 31);  // a tail that is no whole vector
            _MergeBytes(dv.data() + offset, sv.data() + offset, count, p);
            for (size_t i = 0; i < count; i += 31)
                _MergeBytes(d2.data() + offset + i, sv.data() + offset + i, std::min<size_t>(31, count - i), p);
            for (size_t i = 0; i < count; ++i) {
                const uint8_t want = Reference(static_cast<int>(i >> 8), static_cast<int>(i & 255), p);
                if (dv[offset + i] != want || d2[offset + i] != want) {
                    ADD_FAILURE() << "level " << level << " Percent " << p << " D " << (i >> 8) << " S "
                                  << (i & 255) << ": " << int(dv[offset + i]) << " and " << int(d2[offset + i])
                                  << " instead of " << int(want);
                    break;
                }
            }
        }
    }
    detail::SetMergeVectorLevel(best);
}

// Whole images at each instruction set: rows that follow each other in memory backwards,
// a fitted source, and percentages of each kind of tie.
TEST(Merge, ImagesBlendAlikeWithEveryInstructionSet)
{
    // Above 64K channels, so that the tie tables are built.
    auto d = NoiseImage(301, 80, kx24RGB, 21);
    auto s = NoiseImage(301, 80, kx24RGB, 22);
    auto wide = NoiseImage(602, 40, kx24RGB, 23);
    const int best = detail::MergeVectorLevel();
    for (const int p : {37, 10, 6, 50, 25, 20, 99, 1})
        for (TKXBitmap* src : {s.get(), wide.get()}) {
            std::string results[3];
            for (int level = best; level >= 0; --level) {
                detail::SetMergeVectorLevel(level);
                TKXBitmap out;
                out.Assign(d.get());
                _Merge(&out, src, p, 0, 0, 301, 80);
                results[level] = Pixels(&out);
            }
            for (int level = best; level > 0; --level)
                EXPECT_EQ(results[level], results[0]) << "Percent " << p << " level " << level;
            // And the plain rule on a few pixels.
            TKXBitmap out;
            out.Assign(d.get());
            _Merge(&out, src, p, 0, 0, 301, 80);
            for (const auto& [x, y] : {std::pair{0, 0}, std::pair{300, 79}, std::pair{150, 17}})
                for (int c = 0; c < 3; ++c) {
                    const int sx = src == s.get() ? x : 2 * x, sy = src == s.get() ? y : y / 2;
                    EXPECT_EQ(out.GetScanLine(y)[x * 3 + c],
                              Reference(d->GetScanLine(y)[x * 3 + c], src->GetScanLine(sy)[sx * 3 + c], p));
                }
        }
    detail::SetMergeVectorLevel(best);
}

// Whole rows back to back in memory are blended in runs of many rows (here three runs, the
// last a short one): every byte by the plain rule, the row above the rectangle untouched,
// progress after each row.
TEST(Merge, RunsOfWholeRowsBlendByThePlainRule)
{
    constexpr int W = 1024, H = 700;
    auto d = NoiseImage(W, H, kx24RGB, 24);
    auto s = NoiseImage(W, H - 1, kx24RGB, 25);
    for (const int p : {37, 10, 50, 4}) {
        TKXBitmap out;
        out.Assign(d.get());
        TProgressLog log;
        _Merge(&out, s.get(), p, 0, 1, W, H, log.Event(), nullptr);
        ASSERT_EQ(log.Values.size(), size_t(H - 1));
        EXPECT_EQ(log.Values.back(), static_cast<int>((H - 1) * (100 / (H - 2 + 0.5))));
        EXPECT_EQ(std::memcmp(out.GetScanLine(0), d->GetScanLine(0), size_t(W) * 3), 0);
        for (int y = 1; y < H; ++y)
            for (int i = 0; i < W * 3; ++i)
                ASSERT_EQ(out.GetScanLine(y)[i], Reference(d->GetScanLine(y)[i], s->GetScanLine(y - 1)[i], p))
                    << "Percent " << p << " byte " << i << " row " << y;
    }
}

TEST(Merge, RectangleIsClippedOnAllSides)
{
    struct Case {
        int x1, y1, x2, y2;
        int cx1, cy1, cx2, cy2;  // the part that changes
    } cases[] = {
        {-3, -2, 4, 3, 0, 0, 4, 3},
        {5, 4, 100, 100, 5, 4, 9, 7},
        {-1000, -1000, 1000, 1000, 0, 0, 9, 7},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 9, 7},
        {3, 3, 3, 6, 0, 0, 0, 0},     // empty
        {4, 2, 2, 5, 0, 0, 0, 0},     // crossed
        {9, 0, 20, 7, 0, 0, 0, 0},    // right of the image
        {-10, -10, 0, 5, 0, 0, 0, 0}, // left of it
        {0, 7, 9, INT_MAX, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto b = Solid(9, 7, CreateRGB(100, 100, 100));
        auto s = Solid(2, 2, CreateRGB(0, 0, 0));
        TProgressLog log;
        _Merge(b.get(), s.get(), 50, c.x1, c.y1, c.x2, c.y2, log.Event(), nullptr);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                const bool inside = x >= c.cx1 && x < c.cx2 && y >= c.cy1 && y < c.cy2;
                ASSERT_EQ(Px(b.get(), x, y).g, inside ? 50 : 100) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
            }
        EXPECT_EQ(log.Values.size(), static_cast<size_t>(c.cy2 - c.cy1));
    }
}

TEST(Merge, EmptySourceOrOtherBitmapFormatChangesNothing)
{
    auto b = NoiseImage(6, 5, kx24RGB, 3);
    const std::string before = Pixels(b.get());
    TKXBitmap empty;
    _Merge(b.get(), &empty, 20, 0, 0, 6, 5);
    _Merge(b.get(), nullptr, 20, 0, 0, 6, 5);
    EXPECT_EQ(Pixels(b.get()), before);
    // Every rectangle worker leaves a kx8g image untouched.
    auto grey = NoiseImage(6, 5, kx8g, 4);
    const std::string greyBefore = Pixels(grey.get());
    auto s = NoiseImage(6, 5, kx24RGB, 5);
    _Merge(grey.get(), s.get(), 20, 0, 0, 6, 5);
    _Threshold(grey.get(), CreateRGB(100, 100, 100), CreateRGB(150, 150, 150), CreateRGB(0, 0, 0),
               CreateRGB(255, 255, 255), 0, 0, 6, 5);
    _Threshold2(grey.get(), 10, 200, true, true, true, 0, 0, 6, 5);
    _CastColorRange(grey.get(), CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(1, 2, 3), 0, 0, 6, 5);
    KXCastColor(grey.get(), 1, 1, CreateRGB(1, 2, 3), 255);
    EXPECT_EQ(Pixels(grey.get()), greyBefore);
}

TEST(Merge, SourceOfAnotherFormatIsReadAsColour)
{
    auto grey = NoiseImage(7, 4, kx8g, 6);
    auto asColour = std::make_unique<TKXBitmap>(7, 4, kx24RGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x)
            asColour->SetPixels_kx24RGB(x, y, grey->GetPixels(x, y));
    auto a = NoiseImage(7, 4, kx24RGB, 7);
    auto b = NoiseImage(7, 4, kx24RGB, 7);
    _Merge(a.get(), grey.get(), 37, 0, 0, 7, 4);
    _Merge(b.get(), asColour.get(), 37, 0, 0, 7, 4);
    EXPECT_EQ(Pixels(a.get()), Pixels(b.get()));
    EXPECT_EQ(grey->GetPixelFormat(), kx8g);
}

TEST(Merge, SourceThatIsTheBitmapItselfIsReadBeforeAnyChange)
{
    auto b = NoiseImage(8, 8, kx24RGB, 8);
    auto copy = NoiseImage(8, 8, kx24RGB, 8);
    auto expect = NoiseImage(8, 8, kx24RGB, 8);
    _Merge(expect.get(), copy.get(), 30, 2, 2, 8, 8);
    _Merge(b.get(), b.get(), 30, 2, 2, 8, 8);
    EXPECT_EQ(Pixels(b.get()), Pixels(expect.get()));
}

TEST(Merge, FileKeptImagesMergeLikeImagesInMemory)
{
    auto d = NoiseImage(33, 21, kx24RGB, 9);
    auto s = NoiseImage(17, 40, kx24RGB, 10);
    auto expect = NoiseImage(33, 21, kx24RGB, 9);
    _Merge(expect.get(), s.get(), 61, 3, 2, 30, 19);
    kxtest::TempDir dir;
    const int64_t oldSize = Kxcoreutils::KXDefMinFileSize;
    const std::string oldDir = DefTEMPPATH;
    Kxcoreutils::KXDefMinFileSize = 1;
    DefTEMPPATH = dir.path();
    {
        TKXBitmap fd, fs;
        fd.Assign(d.get());
        fs.Assign(s.get());
        ASSERT_EQ(fd.GetLocation(), kxFile);
        _Merge(&fd, &fs, 61, 3, 2, 30, 19);
        EXPECT_EQ(Pixels(&fd), Pixels(expect.get()));
        EXPECT_EQ(Pixels(&fs), Pixels(s.get()));
    }
    Kxcoreutils::KXDefMinFileSize = oldSize;
    DefTEMPPATH = oldDir;
}

TEST(Merge, ProgressIsReportedAfterEachRow)
{
    auto b = NoiseImage(4, 12, kx24RGB, 11);
    auto s = NoiseImage(4, 12, kx24RGB, 12);
    TProgressLog log;
    _Merge(b.get(), s.get(), 40, 0, 2, 4, 12, log.Event(), nullptr);
    std::vector<int> expect;
    for (int k = 1; k <= 10; ++k)
        expect.push_back(static_cast<int>(k * (100 / (10 - 1 + 0.5))));
    EXPECT_EQ(log.Values, expect);
    EXPECT_EQ(log.Values.back(), 105);
}

// ---------------------------------------------------------------------------
// Thresholds and casts

TEST(Threshold, LowerTestThenUpperTest)
{
    auto b = std::make_unique<TKXBitmap>(256, 1, kx24RGB);
    for (int x = 0; x < 256; ++x)
        b->SetPixels_kx24RGB(x, 0, CreateRGB(static_cast<uint8_t>(x), static_cast<uint8_t>(255 - x), 50));
    _Threshold(b.get(), CreateRGB(100, 100, 100), CreateRGB(150, 150, 150), CreateRGB(200, 200, 200),
               CreateRGB(255, 255, 255), 0, 0, 256, 1);
    for (int x = 0; x < 256; ++x) {
        const TRGB p = Px(b.get(), x, 0);
        auto rule = [](int v) {
            const int low = v <= 100 ? 200 : v;
            return low > 150 ? 255 : low;
        };
        ASSERT_EQ(p.r, rule(x)) << x;
        ASSERT_EQ(p.g, rule(255 - x)) << x;
        ASSERT_EQ(p.b, 255) << x;  // 50 -> 200 -> 255
    }
    // Black and white limits leave everything, whatever the values.
    auto n = NoiseImage(9, 4, kx24RGB, 13);
    const std::string before = Pixels(n.get());
    _Threshold(n.get(), CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(7, 7, 7), CreateRGB(9, 9, 9), 0, 0,
               9, 4);
    EXPECT_EQ(Pixels(n.get()), before);
}

TEST(Threshold2, LevelTable)
{
    auto table = [](int down, int up, int i) {
        auto b = std::make_unique<TKXBitmap>(1, 1, kx24RGB);
        const auto v = static_cast<uint8_t>(i);
        b->SetPixels_kx24RGB(0, 0, CreateRGB(v, v, v));
        _Threshold2(b.get(), down, up, true, false, true, 0, 0, 1, 1);
        const TRGB p = b->GetPixels_kx24RGB(0, 0);
        EXPECT_EQ(p.g, i);  // green not chosen
        EXPECT_EQ(p.r, p.b);
        return static_cast<int>(p.r);
    };
    // Both limits 0: level 0 gives 0 (1, then 1 / 255), i gives i div 255.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(table(0, 0, i), i == 255 ? 1 : 0) << i;
    // DownLimit 255: everything 255, whatever UpLimit.
    for (const int up : {0, 1, 100, 255, 1000})
        for (int i = 0; i < 256; i += 5)
            ASSERT_EQ(table(255, up, i), 255) << up << " " << i;
    // The general rule against a transcription.
    for (const auto& [down, up] : {std::pair{40, 200}, std::pair{100, 255}, std::pair{10, 300}, std::pair{-20, 128}}) {
        const double kDown = 255.0 / down, kUp = 255.0 / up;
        for (int i = 0; i < 256; ++i) {
            const double lifted = (255 - i) / kDown + i;
            int v = lifted <= 0 ? 0 : (lifted >= 255 ? 255 : static_cast<int>(lifted));
            if (v > down)
                v = static_cast<int>(std::trunc(v / kUp)) & 0xFF;
            ASSERT_EQ(table(down, up, i), v) << down << " " << up << " " << i;
        }
    }
}

TEST(CastColorRange, BoxOfTheColourCube)
{
    auto b = NoiseImage(16, 16, kx24RGB, 14);
    const std::string before = Pixels(b.get());
    // BeginColor = EndColor = CastColor: nothing changes.
    const TRGB c = Px(b.get(), 3, 3);
    _CastColorRange(b.get(), c, c, c, 0, 0, 16, 16);
    EXPECT_EQ(Pixels(b.get()), before);
    // Crossed bounds: an empty box.
    _CastColorRange(b.get(), CreateRGB(200, 0, 0), CreateRGB(100, 255, 255), CreateRGB(1, 1, 1), 0, 0, 16, 16);
    EXPECT_EQ(Pixels(b.get()), before);
    // A box in the middle, bounds inclusive.
    auto copy = NoiseImage(16, 16, kx24RGB, 14);
    _CastColorRange(b.get(), CreateRGB(50, 60, 70), CreateRGB(200, 210, 220), CreateRGB(1, 2, 3), 2, 3, 14, 15);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const TRGB p = Px(copy.get(), x, y);
            const bool in = x >= 2 && x < 14 && y >= 3 && y < 15 && p.r >= 50 && p.r <= 200 && p.g >= 60 &&
                            p.g <= 210 && p.b >= 70 && p.b <= 220;
            ASSERT_EQ(Px(b.get(), x, y), in ? CreateRGB(1, 2, 3) : p) << x << "," << y;
        }
    // The whole cube paints the whole rectangle.
    _CastColorRange(b.get(), CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(9, 8, 7), 0, 0, 16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(Px(b.get(), x, y), CreateRGB(9, 8, 7));
}

namespace {

// 0 marks the background, other characters areas of one colour each.
TImage Drawing(const std::vector<std::string>& Rows)
{
    auto b = std::make_unique<TKXBitmap>(static_cast<int>(Rows[0].size()), static_cast<int>(Rows.size()), kx24RGB);
    for (size_t y = 0; y < Rows.size(); ++y)
        for (size_t x = 0; x < Rows[y].size(); ++x) {
            const auto v = static_cast<uint8_t>(Rows[y][x] == '0' ? 0 : Rows[y][x] * 2);
            b->SetPixels_kx24RGB(static_cast<int>(x), static_cast<int>(y), CreateRGB(v, v, 10));
        }
    return b;
}

}  // namespace

TEST(CastArea, ColourFillsTheConnectedAreaOnly)
{
    const std::vector<std::string> rows = {
        "0000000000",
        "0aa00000a0",
        "0aaaa0000a",  // the lone a's touch the area only diagonally or not at all
        "000aa00000",
        "0000000bb0",
    };
    auto b = Drawing(rows);
    TProgressLog log;
    KXCastColor(b.get(), 1, 1, CreateRGB(255, 0, 0), 0, log.Event(), nullptr);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) {
            const bool area = rows[y][x] == 'a' && y >= 1 && y <= 3 && x <= 4;
            const TRGB p = Px(b.get(), static_cast<int>(x), static_cast<int>(y));
            EXPECT_EQ(p == CreateRGB(255, 0, 0), area) << x << "," << y;
        }
    // Rows 1..3 of the area's box, progress counted from its first row.
    EXPECT_EQ(log.Values, (std::vector<int>{0, 50, 100}));

    // A tolerance as wide as a channel takes in every colour.
    auto t = Drawing({"000", "0a0", "000"});
    KXCastColor(t.get(), 0, 0, CreateRGB(1, 1, 1), 255);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Px(t.get(), x, y), CreateRGB(1, 1, 1));
}

TEST(CastArea, AreasOfOneRowOrColumnChangeNothing)
{
    for (const std::vector<std::string>& rows :
         {std::vector<std::string>{"000", "0a0", "000"}, std::vector<std::string>{"0000", "aaaa", "0000"},
          std::vector<std::string>{"0a0", "0a0", "0a0"}}) {
        auto b = Drawing(rows);
        const std::string before = Pixels(b.get());
        const int x = rows[1].find('a') != std::string::npos ? static_cast<int>(rows[1].find('a')) : 1;
        KXCastColor(b.get(), x, 1, CreateRGB(1, 2, 3), 0);
        KXCastAlpha(b.get(), x, 1, 0, 0);
        EXPECT_EQ(Pixels(b.get()), before);
    }
    // A seed outside, or a negative tolerance, does nothing.
    auto b = Drawing({"aa", "aa"});
    const std::string before = Pixels(b.get());
    KXCastColor(b.get(), -1, 0, CreateRGB(1, 2, 3), 10);
    KXCastColor(b.get(), 0, 2, CreateRGB(1, 2, 3), 10);
    KXCastColor(b.get(), 0, 0, CreateRGB(1, 2, 3), -1);
    EXPECT_EQ(Pixels(b.get()), before);
    EXPECT_FALSE(b->GetHasAlphaChannel());
}

TEST(CastArea, AlphaOfTheAreaWithANewLayer)
{
    auto b = Drawing({"0000", "0aa0", "0aa0", "0000"});
    ASSERT_FALSE(b->GetHasAlphaChannel());
    KXCastAlpha(b.get(), 1, 1, 300, 0);  // low eight bits: 44
    ASSERT_TRUE(b->GetHasAlphaChannel());
    TKXBitmap* a = b->GetAlphaChannel();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool area = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            EXPECT_EQ(a->GetPixels_kx8(x, y), area ? 44 : 255) << x << "," << y;
        }
    EXPECT_FALSE(a->Full);
    // Back to 255 everywhere: the layer is full again.
    KXCastAlpha(b.get(), 1, 1, 255, 0);
    EXPECT_TRUE(a->Full);
}
