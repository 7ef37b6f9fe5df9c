// Shen-Castan edges, the Hough angle, the two skew searches, density histograms and the
// orientation guess; lines drawn by Pillow, skew made by ImageMagick, turns by NumPy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../test_support.h"
#include "analysis_support.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "image_support.h"
#include "kestrixproc_support.h"
#include "proc/edges.h"
#include "proc/kestrixproc.h"

using namespace Kestrixproc;
using namespace kxanalysistest;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::unique_ptr<TKXBitmap> Square(int W, int H, int X1, int Y1, int X2, int Y2)
{
    return kxtest::Image24(W, H, [&](int x, int y) {
        return kxtest::Grey(x >= X1 && x < X2 && y >= Y1 && y < Y2 ? 0 : 255);
    });
}

// The plain recursive marking that the explicit stack replaces, step by step: the reference
// the stack version must match pixel for pixel.
struct RecursiveMark {
    const float* G;
    int W, H;
    double Low;
    int Thin;
    std::vector<uint8_t>& M;
    int Mark(int i, int j, int level)
    {
        if (i < 0 || j < 0 || i >= H || j >= W)
            return 0;
        const size_t k = size_t(i) * W + j;
        if (M[k] != 0 || G[k] == 0)
            return 0;
        M[k] = G[k] > Low ? 1 : 255;
        int any = 0;
        static const int di[8] = {0, 0, 1, 1, 1, -1, -1, -1}, dj[8] = {1, -1, 1, 0, -1, -1, 0, 1};
        for (int n = 0; n < 8; ++n)
            any |= Mark(i + di[n], j + dj[n], level + 1);
        if (any && level > 0 && Thin > 0 && level % Thin != 0)
            M[k] = 255;
        return 1;
    }
};

TEST(ShenCastan, UniformIsWhiteSquareEdgesLieOnItsOutline)
{
    TProgressRec progress;
    std::vector<int> seen;
    progress.OnProgress = [&](TObject*, int p) { seen.push_back(p); };
    auto flat = kxproctest::Solid(40, 30, 77);
    _KXEdgeDetect_ShenCastan(flat.get(), flat.get(), 0.99, 0.9, 7, 0, true, progress);
    EXPECT_EQ(flat->GetPixelFormat(), kx1g);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_TRUE(flat->GetPixels_kx1g(x, y));
    EXPECT_EQ(seen, (std::vector<int>{16, 33, 50, 66, 83, 100}));

    auto sq = Square(80, 70, 25, 20, 55, 50);
    TKXBitmap edges;
    _KXEdgeDetect_ShenCastan(sq.get(), &edges, 0.99, 0.9, 7, 0, true, progress);
    int sides[4] = {0, 0, 0, 0};
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 80; ++x) {
            if (edges.GetPixels_kx1g(x, y))
                continue;
            const int dl = std::abs(x - 25), dr = std::abs(x - 54), dt = std::abs(y - 20), db = std::abs(y - 49);
            const bool insideX = x >= 23 && x <= 56, insideY = y >= 18 && y <= 51;
            EXPECT_TRUE((insideY && (dl <= 2 || dr <= 2)) || (insideX && (dt <= 2 || db <= 2))) << x << "," << y;
            sides[0] += insideY && dl <= 2;
            sides[1] += insideY && dr <= 2;
            sides[2] += insideX && dt <= 2;
            sides[3] += insideX && db <= 2;
        }
    for (int s : sides)
        EXPECT_GT(s, 20);

    // Parameters out of range leave Dest alone.
    const std::string before = RawRows(&edges);
    for (auto p : std::vector<std::function<void()>>{
             [&] { _KXEdgeDetect_ShenCastan(sq.get(), &edges, 0.99, kNaN, 7, 0, true, progress); },
             [&] { _KXEdgeDetect_ShenCastan(sq.get(), &edges, 0.99, 1.5, 7, 0, true, progress); },
             [&] { _KXEdgeDetect_ShenCastan(sq.get(), &edges, -0.1, 0.9, 7, 0, true, progress); },
             [&] { _KXEdgeDetect_ShenCastan(sq.get(), &edges, 0.99, 0.9, 0, 0, true, progress); },
             [&] { _KXEdgeDetect_ShenCastan(sq.get(), &edges, 0.99, 0.9, 7, -1, true, progress); }}) {
        p();
        EXPECT_EQ(RawRows(&edges), before);
    }
}

TEST(ShenCastan, TheMethodConvertsAndSavesUndo)
{
    auto grey = kxproctest::Make(30, 20, kx8g, 5);
    auto proc = ProcOn(grey.get());
    proc->EdgeDetect_ShenCastan(0.9, 0.8, 5, 2, false);
    EXPECT_EQ(grey->GetPixelFormat(), kx1g);
    ASSERT_EQ(proc->GetUndoCount(), 1);
    EXPECT_EQ(proc->GetUndoCaptions(0), "EdgeDetect");
}

TEST(ShenCastan, StackMarkingEqualsTheRecursion)
{
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        const int w = 52 + int(seed % 9), h = 51 + int(seed % 7), thin = int(seed % 4);
        std::vector<float> g(size_t(w) * h);
        for (size_t k = 0; k < g.size(); ++k) {
            const uint8_t n = kxproctest::Noise(uint32_t(k) + seed * 100003u);
            g[k] = n < 90 ? 0.0f : float(n % 64) - 10.0f;
        }
        std::vector<uint8_t> ours(g.size()), ref(g.size(), 0);
        _KXHysteresisMark(g.data(), w, h, 12, 40, thin, ours.data());
        RecursiveMark r{g.data(), w, h, 12, thin, ref};
        for (int i = 25; i < h - 25; ++i)
            for (int j = 25; j < w - 25; ++j)
                if (g[size_t(i) * w + j] > 40)
                    r.Mark(i, j, 0);
        for (uint8_t& m : ref)
            if (m == 255)
                m = 0;
        ASSERT_EQ(ours, ref) << seed;
    }
}

// Pillow's lines at the given angles in a 1-bit image.
std::unique_ptr<TKXBitmap> PillowLines(int W, int H, const std::string& Angles)
{
    kxtest::TempDir dir;
    RunCheck("lines " + dir.path() + " " + std::to_string(W) + " " + std::to_string(H) + " " + Angles);
    const std::string bits = kxtest::ReadFileBytes(dir.file("lines.raw"));
    auto b = std::make_unique<TKXBitmap>(W, H, kx1g);
    const size_t rowBytes = size_t(W + 7) / 8;
    if (bits.size() != rowBytes * H)
        return nullptr;
    for (int y = 0; y < H; ++y)
        std::memcpy(b->GetScanLine(y), bits.data() + y * rowBytes, rowBytes);
    return b;
}

TEST(HoughInterop, PillowLinesAndParameterCases)
{
    TProgressRec progress;
    // Lines of about 360 pixels tell angles half a degree apart.
    for (int angle : {-10, 0, 5, 30}) {
        auto b = PillowLines(800, 800, std::to_string(angle));
        ASSERT_TRUE(b);
        // A line turned counter-clockwise by a has its normal at 90 - a degrees.
        EXPECT_NEAR(_iehough(b.get(), progress, 180, 0.5), -angle, 0.5 + 1e-9) << angle;
    }
    auto b = PillowLines(240, 180, "30");
    ASSERT_TRUE(b);
    for (double res : {0.05, 1.5, kNaN})
        EXPECT_EQ(_iehough(b.get(), progress, 180, res), 0) << res;
    EXPECT_EQ(_iehough(b.get(), progress, 200, 0.5), 0);
    EXPECT_EQ(_iehough(b.get(), progress, -1, 0.5), 0);
    // Resolutions are cut to tenths and give whole steps per degree.
    EXPECT_EQ(_iehough(b.get(), progress, 180, 0.25), _iehough(b.get(), progress, 180, 0.2));
    EXPECT_EQ(_iehough(b.get(), progress, 180, 0.5), _iehough(b.get(), progress, 180, 0.4));
    const double whole = _iehough(b.get(), progress, 180, 1);
    EXPECT_EQ(whole, std::trunc(whole));
    TKXBitmap white(50, 40, kx1g);
    white.Fill(1);
    EXPECT_EQ(_iehough(&white, progress, 180, 1), -90);
    EXPECT_EQ(_iehough(b.get(), progress, 0, 1), -90);  // no angle row searched
    auto grey = kxproctest::Solid(20, 20, 0);
    EXPECT_EQ(_iehough(grey.get(), progress, 180, 1), 0);
}

// Black stripes on white, turned clockwise by Degrees by ImageMagick (0: not at all).
std::unique_ptr<TKXBitmap> Stripes(int Degrees, bool Vertical = false)
{
    auto img = kxtest::Image24(400, 300, [&](int x, int y) {
        return kxtest::Grey(((Vertical ? x : y) % 24) < 5 ? 0 : 255);
    });
    if (Degrees == 0)
        return img;
    kxtest::TempDir dir;
    std::string ppm = "P6\n400 300\n255\n" + RawRows(img.get());
    for (size_t i = ppm.size() - 400 * 300 * 3; i < ppm.size(); i += 3)
        std::swap(ppm[i], ppm[i + 2]);
    kxtest::WriteFileBytes(dir.file("in.ppm"), ppm);
    std::string out;
    // ImageMagick's convert wherever the path finds it, as the other tests run it.
    kxtest::RunCommand("convert " + dir.file("in.ppm") + " -background white -rotate " +
                           std::to_string(Degrees) + " -depth 8 ppm:- 2>/dev/null",
                       &out);
    int w = 0, h = 0, maxv = 0, used = 0;
    if (std::sscanf(out.c_str(), "P6 %d %d %d%n", &w, &h, &maxv, &used) != 3 || maxv != 255)
        return nullptr;
    const size_t start = size_t(used) + 1;
    if (out.size() < start + size_t(w) * h * 3)
        return nullptr;
    return kxtest::Image24(w, h, [&](int x, int y) {
        const char* p = out.data() + start + (size_t(y) * w + x) * 3;
        return CreateRGB(uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]));
    });
}

TEST(SkewInterop, BothSearchesFindImageMagicksTurn)
{
    auto img = Stripes(3);
    ASSERT_TRUE(img) << "ImageMagick's convert did not turn the stripes: is it on the path?";
    auto proc = ProcOn(img.get());
    // ImageMagick turns clockwise; the searches give the turn that undoes it.
    EXPECT_NEAR(proc->SkewDetection(0, 20, 0.1, true), 3, 0.1);
    EXPECT_NEAR(proc->SkewDetectionFine(0, 0.25, 10, false), 3, 0.25);
    EXPECT_NEAR(proc->SkewDetectionFine(2, 0.25, 4, true), 3, 0.25);
    EXPECT_EQ(proc->SkewDetectionFine(1.5, 0, 10, false), 1.5);
    EXPECT_EQ(proc->SkewDetectionFine(1.5, 0.1, 0, false), 1.5);
}

TEST(Skew, HorizontalLineAndOrientation)
{
    TKXBitmap line(2100, 100, kx1g);
    line.Fill(1);
    for (int x = 50; x < 2050; ++x)
        line.SetPixels_kx1g(x, 50, false);
    EXPECT_EQ(_KXSkewDetection(&line, 0, 40, 0.1, false), 0);
    EXPECT_EQ(_KXSkewDetection(&line, 1050, 40, 0.2, false), 0);

    auto rows = Stripes(0);
    EXPECT_EQ(ProcOn(rows.get())->CalcOrientation(), 0);
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("img.raw"), RawRows(rows.get()));
    RunCheck("rot90 " + dir.path() + " 400 300");
    const std::string turned = kxtest::ReadFileBytes(dir.file("rot.raw"));
    ASSERT_EQ(turned.size(), 400u * 300 * 3);
    auto cols = std::make_unique<TKXBitmap>(300, 400, kx24RGB);
    for (int y = 0; y < 400; ++y)
        std::memcpy(cols->GetScanLine(y), turned.data() + size_t(y) * 900, 900);
    EXPECT_EQ(ProcOn(cols.get())->CalcOrientation(), 90);
}

TEST(DensityHistogram, SumsScalesAndSelection)
{
    auto img = kxtest::Image24(4, 3, [](int x, int y) { return kxtest::Grey(x == 1 ? 0 : 10 * (y + 1)); });
    std::vector<int> rows, cols;
    _CalcDensityHistogram(img.get(), -5, 0, 99, 99, {}, nullptr, rows, cols, 1000, 100);
    EXPECT_EQ(rows, (std::vector<int>{333, 666, 1000}));
    EXPECT_EQ(cols, (std::vector<int>{100, 0, 100, 100}));
    TKXBitmap bw(10, 2, kx1g);  // all black: sums stay 0
    _CalcDensityHistogram(&bw, 0, 0, 10, 2, {}, nullptr, rows, cols, 1000, 1000);
    EXPECT_EQ(rows, (std::vector<int>{0, 0}));
    EXPECT_EQ(cols.size(), 10u);
    auto g16 = kxproctest::Make(5, 4, kx16g);
    _CalcDensityHistogram(g16.get(), 0, 0, 5, 4, {}, nullptr, rows, cols, 1000, 1000);
    EXPECT_EQ(rows, (std::vector<int>(4, 0)));

    kxproctest::TProbe probe;
    probe.SetKXBitmap(img.get());
    TKXMask mask;
    mask.AllocateBits(4, 3, 1);
    mask.SetPixel(2, 1, 255);
    mask.SetPixel(3, 2, 255);
    probe.Selection = &mask;
    probe.CalcDensityHistogram(rows, cols, 1000, 1000);
    EXPECT_EQ(rows, (std::vector<int>{666, 1000}));
    EXPECT_EQ(cols, (std::vector<int>{1000, 1000}));
}

}  // namespace

TEST(ShenCastanInterop, EdgeMapEqualsAStageByStageNumPyTranscription)
{
    // Blobs and ramps with a little noise: zero crossings, thresholds and thinning all act.
    const int w = 36, h = 28;
    auto image = kxtest::Image24(w, h, [&](int x, int y) {
        const uint32_t v = uint32_t(x * 7919 + y * 104729) * 2654435761u;
        const int noise = int(v >> 28);
        const bool blob = (x - 12) * (x - 12) + (y - 10) * (y - 10) < 40 || (x > 22 && x < 31 && y > 14 && y < 24);
        const int g = (blob ? 200 : 40 + x * 2) + noise;
        return CreateRGB(uint8_t(g), uint8_t(blob ? 60 + noise : g), uint8_t(255 - g));
    });
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("img.raw"), RawRows(image.get()));
    struct Case {
        int ratio, smooth, window, thin;
        bool hysteresis;
    };
    for (const Case& c : {Case{990, 900, 7, 0, true}, Case{800, 700, 5, 2, true}, Case{950, 500, 9, 3, false},
                          Case{900, 900, 3, 0, true}}) {
        char args[128];
        std::snprintf(args, sizeof args, "%d %d %d %d %d %d %d", w, h, c.ratio, c.smooth, c.window, c.thin,
                      c.hysteresis ? 1 : 0);
        RunCheck("shencastan " + dir.path() + " " + args);
        const std::string want = kxtest::ReadFileBytes(dir.file("edges.raw"));
        ASSERT_EQ(want.size(), size_t(w) * h) << args;
        TKXBitmap edges;
        TProgressRec progress;
        _KXEdgeDetect_ShenCastan(image.get(), &edges, c.ratio / 1000.0, c.smooth / 1000.0, c.window, c.thin,
                                 c.hysteresis, progress);
        ASSERT_EQ(edges.GetPixelFormat(), kx1g);
        int black = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool white = edges.GetPixels_kx1g(x, y);
                black += !white;
                ASSERT_EQ(white, want[size_t(y) * w + x] == 1) << args << " at " << x << "," << y;
            }
        EXPECT_GT(black, 10) << args;
        std::filesystem::remove(dir.file("edges.raw"));
    }
}
