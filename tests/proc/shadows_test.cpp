// Shadows, rounded corners, marks, fills and the pen marker, as free routines and as
// methods of the processing component.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../test_support.h"
#include "core/bitmap.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "core/mask.h"
#include "image_support.h"
#include "kestrixproc_support.h"
#include "platform/canvas.h"
#include "test_view_support.h"
#include "proc/kestrixproc.h"
#include "proc/shadows.h"
#include "view/kestrixview.h"
#include "../view/rect_recording_view.h"

using namespace Kestrixproc;
using kxproctest::Dump;
using kxproctest::Make;

namespace {

std::string RawRows(TKXBitmap* b)
{
    const int64_t n = (int64_t(b->GetWidth()) * KXPixelFormatBitCount[b->GetPixelFormat()] + 7) / 8;
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), size_t(n));
    return s;
}

std::string AlphaRows(TKXBitmap* b)
{
    return RawRows(b->GetAlphaChannel());
}

// Cases for effects_check.py: input pixels and alpha, our pixels and alpha.
class Oracle {
public:
    void Add(const std::string& Op, TKXBitmap* Before, TKXBitmap* After, const std::string& Args)
    {
        FCases << FCount << ' ' << Op << ' ' << Before->GetWidth() << ' ' << Before->GetHeight() << " 3 " << Args
               << '\n';
        const std::string k = std::to_string(FCount++);
        kxtest::WriteFileBytes(FDir.file("in_" + k + ".raw"), RawRows(Before));
        kxtest::WriteFileBytes(FDir.file("alpha_" + k + ".raw"), AlphaRows(Before));
        kxtest::WriteFileBytes(FDir.file("out_" + k + ".raw"), RawRows(After));
        kxtest::WriteFileBytes(FDir.file("outa_" + k + ".raw"), AlphaRows(After));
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

// Noise pixels with an alpha layer: transparent border of Border pixels, an opaque block
// inside with a few half-transparent pixels.
std::unique_ptr<TKXBitmap> Sprite(int w, int h, int Border, uint32_t Seed = 1)
{
    auto b = Make(w, h, kx24RGB, Seed);
    TKXBitmap* a = b->GetAlphaChannel();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool in = x >= Border && y >= Border && x < w - Border && y < h - Border;
            a->SetPixels_kx8(x, y, !in ? 0 : ((x * 7 + y) % 11 == 0 ? 128 : 255));
        }
    a->Full = false;
    return b;
}

std::string Num(double v)
{
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

}  // namespace

TEST(SoftShadow, MarginFormula)
{
    EXPECT_EQ(KXShadowMargin(3, 4, -2), 23);
    EXPECT_EQ(KXShadowMargin(0, 0, 0), 1);
    EXPECT_EQ(KXShadowMargin(2, -7, 3), 24);
    EXPECT_EQ(KXShadowMargin(-10, 1, 1), 1);
    EXPECT_EQ(KXShadowMargin(std::nan(""), 3, 0), 6);
    EXPECT_EQ(KXShadowMargin(INFINITY, 0, 0), INT32_MAX);
    EXPECT_EQ(KXShadowMargin(1, INT32_MIN, 0), INT32_MAX);
}

TEST(SoftShadowInterop, MatchesTranscription)
{
    Oracle oracle;
    struct Case {
        int w, h, border;
        double radius;
        int ox, oy;
        bool adapt;
    } cases[] = {{24, 18, 4, 2, 0, 0, false}, {24, 18, 4, 2, 3, 2, false},  {24, 18, 3, 1.5, -2, 4, true},
                 {16, 12, 0, 3, 4, -2, true}, {20, 20, 5, 0.7, 0, 0, true}, {5, 4, 1, 6, 9, 9, false}};
    uint32_t seed = 3;
    for (const Case& c : cases) {
        auto b = Sprite(c.w, c.h, c.border, seed++);
        auto before = kxproctest::Copy(b.get());
        _KXAddSoftShadow(b.get(), c.radius, c.ox, c.oy, c.adapt, CreateRGB(200, 40, 10), nullptr, nullptr);
        oracle.Add("soft", before.get(), b.get(),
                   Num(c.radius) + ' ' + std::to_string(c.ox) + ' ' + std::to_string(c.oy) + ' ' +
                       std::to_string(c.adapt) + " 200 40 10");
    }
    oracle.Check();
}

TEST(SoftShadow, EdgeCases)
{
    // Fully opaque, no offset: nothing visible changes.
    auto opaque = Make(12, 9, kx24RGB);
    const std::string pixels = RawRows(opaque.get());
    _KXAddSoftShadow(opaque.get(), 2, 0, 0, false, CreateRGB(255, 0, 0), nullptr, nullptr);
    EXPECT_EQ(RawRows(opaque.get()), pixels);
    EXPECT_EQ(AlphaRows(opaque.get()), std::string(12 * 9, char(255)));
    EXPECT_FALSE(opaque->GetAlphaChannel()->Full);

    // AdaptSize with Radius 3 and offsets (4, -2) grows both sides by 23.
    auto grow = Make(10, 7, kx24RGB);
    std::vector<int> seen;
    _KXAddSoftShadow(grow.get(), 3, 4, -2, true, TRGB{}, [&](TObject*, int p) { seen.push_back(p); }, nullptr);
    EXPECT_EQ(grow->GetWidth(), 33);
    EXPECT_EQ(grow->GetHeight(), 30);
    EXPECT_EQ(seen.size(), size_t(33 + 30));

    // kx1g: the shadow clears bits; kx8g keeps its levels and gets the shadow alpha.
    auto bw = std::make_unique<TKXBitmap>(16, 16, kx1g);
    bw->Fill(1);
    auto gr = Make(16, 16, kx8g);
    const std::string levels = RawRows(gr.get());
    for (TKXBitmap* b : {bw.get(), gr.get()})
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                b->SetAlpha(x, y, x >= 5 && x < 11 && y >= 5 && y < 11 ? 255 : 0);
    _KXAddSoftShadow(bw.get(), 1.5, 2, 2, false, TRGB{}, nullptr, nullptr);
    _KXAddSoftShadow(gr.get(), 1.5, 2, 2, false, TRGB{}, nullptr, nullptr);
    EXPECT_FALSE(bw->GetPixels_kx1g(12, 12));
    EXPECT_GT(bw->GetAlpha(12, 12), 0);
    EXPECT_TRUE(bw->GetPixels_kx1g(1, 1));
    EXPECT_TRUE(bw->GetPixels_kx1g(7, 7));
    EXPECT_EQ(bw->GetAlpha(7, 7), 255);
    // Other formats keep their levels and take the blurred, moved alpha everywhere.
    EXPECT_EQ(RawRows(gr.get()), levels);
    EXPECT_LT(gr->GetAlpha(5, 5), 255);
    EXPECT_GT(gr->GetAlpha(12, 12), 0);
}

TEST(InnerShadowInterop, MatchesTranscription)
{
    Oracle oracle;
    struct Case {
        int w, h, border;
        double radius;
        int ox, oy;
    } cases[] = {{24, 18, 3, 2, 0, 0}, {24, 18, 0, 2, 3, 2}, {20, 14, 2, 1.5, -3, 1}, {6, 5, 0, 4, 0, 0}};
    uint32_t seed = 21;
    for (const Case& c : cases) {
        auto b = Sprite(c.w, c.h, c.border, seed++);
        auto before = kxproctest::Copy(b.get());
        _KXAddInnerShadow(b.get(), c.radius, c.ox, c.oy, CreateRGB(0, 0, 90), nullptr, nullptr);
        oracle.Add("inner", before.get(), b.get(),
                   Num(c.radius) + ' ' + std::to_string(c.ox) + ' ' + std::to_string(c.oy) + " 0 0 90");
    }
    oracle.Check();
    // Other formats keep their pixels.
    auto g = Make(10, 10, kx8g);
    const std::string levels = RawRows(g.get());
    _KXAddInnerShadow(g.get(), 2, 1, 1, TRGB{}, nullptr, nullptr);
    EXPECT_EQ(RawRows(g.get()), levels);
}

TEST(SoftShadowRectInterop, MatchesTranscriptionAndReturnsMargin)
{
    Oracle oracle;
    struct Case {
        double radius;
        int ox, oy, x1, y1, x2, y2, margin;
    } cases[] = {{0, 0, 0, 8, 6, 15, 12, 10},    {0, 3, 2, 8, 6, 15, 12, 16},   {2.5, 2, 2, 8, 6, 15, 12, 16},
                 {1.5, -3, 1, 2, 2, 30, 22, 13}, {2, 0, 0, -5, -5, 40, 40, 10}, {3, 1, 1, 20, 15, 9, 4, 17}};
    uint32_t seed = 31;
    for (const Case& c : cases) {
        // What was drawn: an opaque block inside a transparent image.
        auto b = Make(32, 24, kx24RGB, seed++);
        TKXBitmap* a = b->GetAlphaChannel();
        a->Fill(0);
        a->FillRect(std::max(c.x1, 0), std::max(c.y1, 0), std::min(c.x2, 31), std::min(c.y2, 23), 255);
        auto before = kxproctest::Copy(b.get());
        EXPECT_EQ(_KXAddSoftShadowRect(b.get(), c.radius, c.ox, c.oy, c.x1, c.y1, c.x2, c.y2), c.margin);
        oracle.Add("rect", before.get(), b.get(),
                   Num(c.radius) + ' ' + std::to_string(c.ox) + ' ' + std::to_string(c.oy) + ' ' +
                       std::to_string(c.x1) + ' ' + std::to_string(c.y1) + ' ' + std::to_string(c.x2) + ' ' +
                       std::to_string(c.y2));
    }
    oracle.Check();
}

namespace {

// The stamped shadow written out plainly: full kernel table, stamps limited to the image
// and then to the box.
void StampReference(TKXBitmap* B, int Size, double Amount, int ox, int oy, int x1, int y1, int x2, int y2)
{
    const int w = B->GetWidth(), h = B->GetHeight(), half = Size / 2;
    const double P = (100 - Amount) / 100;
    std::vector<double> v(static_cast<size_t>(Size));
    for (int i = 0; i < Size; ++i)
        v[size_t(i)] = std::exp(-std::pow((i - half) / (Size / 5.0), 2) / 2 - P);
    const int bx1 = std::max(x1 - half, 0), by1 = std::max(y1 - half, 0);
    const int bx2 = std::min(x2 + half, w - 1), by2 = std::min(y2 + half, h - 1);
    std::vector<std::vector<int>> work(size_t(by2 - by1 + 1), std::vector<int>(size_t(bx2 - bx1 + 1), 0));
    auto A = [&](int x, int y) { return B->GetAlpha(x, y); };
    for (int y = std::max(by1, 1); y <= std::min(by2, h - 2); ++y)
        for (int x = std::max(bx1, 1); x <= std::min(bx2, w - 2); ++x) {
            const int a = A(x, y);
            if (a == 0)
                continue;
            const int s = A(x - 1, y - 1) + A(x, y - 1) + A(x + 1, y - 1) + A(x - 1, y) + A(x + 1, y) +
                          A(x - 1, y + 1) + A(x, y + 1) + A(x + 1, y + 1);
            if (s < 2040)
                for (int i = 0; i < Size; ++i)
                    for (int j = 0; j < Size; ++j) {
                        const int r = y + oy - half + i, c = x + ox - half + j;
                        if (i >= 2 * half || j >= 2 * half || r < by1 || r > by2 || c < bx1 || c > bx2)
                            continue;
                        const int k = int(v[size_t(i)] * v[size_t(j)] * 65536);
                        int& d = work[size_t(r - by1)][size_t(c - bx1)];
                        d = std::max(d, (a * k) >> 16);
                    }
            work[size_t(y - by1)][size_t(x - bx1)] = a;
        }
    for (int y = by1; y <= by2; ++y)
        for (int x = bx1; x <= bx2; ++x) {
            if (A(x, y) == 0)
                B->SetPixels_kx24RGB(x, y, TRGB{});
            B->SetAlpha(x, y, work[size_t(y - by1)][size_t(x - bx1)]);
        }
}

}  // namespace

TEST(SoftShadowRect2, MatchesPlainStamping)
{
    struct Case {
        int size;
        double amount;
        int ox, oy, x1, y1, x2, y2;
    } cases[] = {{6, 100, 0, 0, 8, 6, 14, 11}, {9, 80, 3, 2, 8, 6, 14, 11},  {10, 60, 6, 6, 18, 12, 26, 20},
                 {5, 100, -4, 2, 1, 1, 10, 8}, {4, 100, 0, 0, 0, 0, 29, 21}, {12, 90, 40, 40, 5, 5, 12, 12}};
    uint32_t seed = 41;
    for (const Case& c : cases) {
        auto b = Make(30, 22, kx24RGB, seed++);
        TKXBitmap* a = b->GetAlphaChannel();
        a->Fill(0);
        a->FillRect(c.x1 + 1, c.y1 + 1, c.x2 - 1, c.y2 - 1, 255);
        a->SetPixels_kx8(c.x1 + 2, c.y1 + 1, 90);
        auto ref = kxproctest::Copy(b.get());
        StampReference(ref.get(), c.size, c.amount, c.ox, c.oy, c.x1, c.y1, c.x2, c.y2);
        _KXAddSoftShadowRect2(b.get(), c.size, c.amount, c.ox, c.oy, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(Dump(b.get()), Dump(ref.get())) << c.size << ' ' << c.ox;
    }
}

namespace {

// Rounded corners written out as the loops over every curve point.
void RoundReference(TKXBitmap* B, int Rx, int Ry)
{
    const int w = B->GetWidth(), h = B->GetHeight(), n = Rx + Ry;
    std::vector<TPoint> p(static_cast<size_t>(n));
    Kxcoreutils::KXBezier2D4Controls({0, Ry}, {0, 0}, {Rx, 0}, {Rx, 0}, p, n);
    for (const TPoint& q : p)
        for (int y = 0; y <= std::min(q.Y, h - 1); ++y)
            for (int x = 0; x <= std::min(q.X, w - 1); ++x) {
                B->SetAlpha(x, y, 0);
                B->SetAlpha(w - 1 - x, y, 0);
            }
    Kxcoreutils::KXBezier2D4Controls({w, h - Ry}, {w, h}, {w - Rx, h}, {w - Rx, h}, p, n);
    for (const TPoint& q : p)
        for (int y = h - 1; y >= std::max(q.Y, 0); --y)
            for (int x = w - 1; x >= std::max(q.X, 0); --x) {
                B->SetAlpha(x, y, 0);
                B->SetAlpha(w - 1 - x, y, 0);
            }
    B->GetAlphaChannel()->SyncFull();
}

}  // namespace

TEST(RoundImage, MatchesCurveLoops)
{
    struct Case {
        int w, h, rx, ry;
    } cases[] = {{30, 20, 6, 6}, {30, 20, 10, 4}, {17, 25, 3, 9}, {12, 8, 20, 20}, {1, 1, 1, 1}, {40, 3, 5, 2}};
    for (const Case& c : cases) {
        auto b = Make(c.w, c.h, kx24RGB);
        auto ref = kxproctest::Copy(b.get());
        ref->GetAlphaChannel();
        RoundReference(ref.get(), c.rx, c.ry);
        _KXRoundImage(b.get(), c.rx, c.ry, nullptr, nullptr);
        EXPECT_EQ(Dump(b.get()), Dump(ref.get())) << c.w << 'x' << c.h << ' ' << c.rx << ',' << c.ry;
        EXPECT_EQ(b->GetAlphaChannel()->Full, ref->GetAlphaChannel()->Full);
    }
    // Mirror images: the left and right corners of each edge agree.
    auto m = Make(31, 21, kx8g);
    _KXRoundImage(m.get(), 7, 5, nullptr, nullptr);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 31; ++x)
            EXPECT_EQ(m->GetAlpha(x, y), m->GetAlpha(30 - x, y));
    EXPECT_EQ(m->GetAlpha(0, 0), 0);
    EXPECT_EQ(m->GetAlpha(0, 20), 0);
    EXPECT_EQ(m->GetAlpha(15, 10), 255);
    // Zero radii or an empty image change nothing.
    for (auto [rx, ry] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 4}}) {
        auto z = Make(10, 10, kx24RGB);
        const std::string before = Dump(z.get());
        _KXRoundImage(z.get(), rx, ry, nullptr, nullptr);
        EXPECT_EQ(Dump(z.get()), before);
    }
    TKXBitmap empty;
    _KXRoundImage(&empty, 4, 4, nullptr, nullptr);
    EXPECT_FALSE(empty.GetHasAlphaChannel());
}

TEST(PaintMark, GridAndProgress)
{
    struct Case {
        int gap, x1, y1, x2, y2;
    } cases[] = {{0, 0, 0, 10, 8}, {2, 0, 0, 10, 8}, {2, 3, 1, 9, 7}, {1, 2, 2, 50, 50}, {-4, 1, 1, 5, 5}};
    const TRGB mark = CreateRGB(250, 1, 2);
    for (const Case& c : cases) {
        auto b = kxproctest::Solid(10, 8, 7);
        _PaintMark(b.get(), c.x1, c.y1, c.x2, c.y2, c.gap, mark, nullptr, nullptr);
        const int step = std::max(c.gap, 0) + 1;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                const bool in = x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2;
                const bool marked = in && (x - c.x1) % step == 0 && (y - c.y1) % step == 0;
                EXPECT_EQ(b->GetPixels_kx24RGB(x, y), marked ? mark : kxtest::Grey(7))
                    << "gap " << c.gap << " at " << x << ',' << y;
            }
    }
    std::vector<int> seen;
    auto b = kxproctest::Solid(4, 3, 0);
    _PaintMark(b.get(), 0, 0, 4, 3, 1, mark, [&](TObject*, int p) { seen.push_back(p); }, nullptr);
    EXPECT_EQ(seen, (std::vector<int>{40, 80, 120}));
    auto g = Make(6, 6, kx8g);
    const std::string levels = Dump(g.get());
    _PaintMark(g.get(), 0, 0, 6, 6, 0, mark, nullptr, nullptr);
    EXPECT_EQ(Dump(g.get()), levels);
}

TEST(Fill, ColourBitsAndClipping)
{
    auto b = Make(8, 6, kx24RGB);
    auto orig = kxproctest::Copy(b.get());
    std::vector<int> seen;
    _Fill(b.get(), 2, 1, 100, 4, CreateRGB(9, 8, 7), [&](TObject*, int p) { seen.push_back(p); }, nullptr);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(b->GetPixels_kx24RGB(x, y),
                      x >= 2 && y >= 1 && y < 4 ? CreateRGB(9, 8, 7) : orig->GetPixels_kx24RGB(x, y));
    EXPECT_EQ(seen, (std::vector<int>{40, 80, 120}));

    // kx1g: red 0 clears, any red sets; no progress.
    for (auto [color, value] : {std::pair{CreateRGB(0, 0, 255), false}, std::pair{CreateRGB(1, 0, 0), true}}) {
        auto bw = std::make_unique<TKXBitmap>(21, 5, kx1g);
        bw->Fill(value ? 0 : 1);
        seen.clear();
        _Fill(bw.get(), 3, 1, 19, 4, color, [&](TObject*, int p) { seen.push_back(p); }, nullptr);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 21; ++x)
                EXPECT_EQ(bw->GetPixels_kx1g(x, y), (x >= 3 && x < 19 && y >= 1 && y < 4) ? value : !value);
        EXPECT_TRUE(seen.empty());
    }
    auto g = Make(5, 5, kx8g);
    const std::string levels = Dump(g.get());
    _Fill(g.get(), 0, 0, 5, 5, CreateRGB(1, 2, 3), nullptr, nullptr);
    EXPECT_EQ(Dump(g.get()), levels);
}

TEST(PenMarker, RingsToleranceAndReach)
{
    // Ring 1 has 12 points.
    std::vector<std::pair<int, int>> pts;
    KXPenMarkerPoints(10, 10, 3, 40, 40, [&](int x, int y) { pts.emplace_back(x, y); });
    EXPECT_EQ(pts.size(), size_t(13));
    EXPECT_EQ(pts[1], std::make_pair(11, 10));

    // Rings are walked no further than the image's diagonal, and no pixel is lost by it.
    for (auto [w, h, x, y] : {std::array{7, 5, 1, 3}, std::array{1, 1, 0, 0}, std::array{9, 2, 8, 0}}) {
        std::set<std::pair<int, int>> capped, plain;
        KXPenMarkerPoints(x, y, 400, w, h, [&](int px, int py) { capped.emplace(px, py); });
        plain.emplace(x, y);
        for (int c = 1; c <= 200; ++c) {
            const int n = 2 * int(std::nearbyint(2 * std::numbers::pi * c));
            for (int k = 0; k < n; ++k) {
                const double a = k * 2 * std::numbers::pi / n;
                plain.emplace(std::clamp(int(std::nearbyint(std::cos(a) * c + x)), 0, w - 1),
                              std::clamp(int(std::nearbyint(std::sin(a) * c + y)), 0, h - 1));
            }
        }
        EXPECT_EQ(capped, plain) << w << 'x' << h;
    }

    kxproctest::TProbe proc;
    auto img = kxtest::Image24(20, 20, [](int x, int) { return x % 2 ? kxtest::Grey(100) : kxtest::Grey(101); });
    img->GetAlphaChannel()->Fill(0);
    proc.SetKXBitmap(img.get());
    kxproctest::Events events;
    events.Hook(proc);
    const int undo = proc.GetUndoCount();
    // Tolerance 0 paints only exact matches; Width 1 only the centre.
    proc.PaintPenMarker(10, 10, 7, RGB2TColor(255, 0, 0), RGB2TColor(101, 101, 101), 0);
    int painted = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const TRGB p = img->GetPixels_kx24RGB(x, y);
            if (p == CreateRGB(255, 0, 0)) {
                ++painted;
                EXPECT_EQ(x % 2, 0);
                EXPECT_LE(std::hypot(x - 10, y - 10), 3.7);
                EXPECT_EQ(img->GetAlpha(x, y), 255);
            } else {
                EXPECT_EQ(img->GetAlpha(x, y), 0);
            }
        }
    EXPECT_GT(painted, 10);
    proc.PaintPenMarker(3, 3, 1, RGB2TColor(0, 0, 255), RGB2TColor(100, 100, 100), 1);
    EXPECT_EQ(img->GetPixels_kx24RGB(3, 3), CreateRGB(0, 0, 255));
    EXPECT_EQ(img->GetPixels_kx24RGB(5, 3), kxtest::Grey(100));
    EXPECT_EQ(img->GetPixels_kx24RGB(4, 3), kxtest::Grey(101));
    // Outside the image: nothing.
    const std::string before = Dump(img.get());
    proc.PaintPenMarker(20, 5, 9, RGB2TColor(0, 0, 0), RGB2TColor(100, 100, 100), 255);
    proc.PaintPenMarker(-1, 5, 9, RGB2TColor(0, 0, 0), RGB2TColor(100, 100, 100), 255);
    EXPECT_EQ(Dump(img.get()), before);
    EXPECT_EQ(proc.GetUndoCount(), undo);
    EXPECT_EQ(events.Count("finish"), 0);
}

TEST(KestrixProcEffects, CaptionsUndoAndSelection)
{
    kxproctest::TProbe proc;
    proc.SetUndoLimit(20);
    auto img = Sprite(20, 16, 3);
    proc.SetKXBitmap(img.get());
    const std::string before = Dump(img.get());
    kxproctest::Events events;
    events.Hook(proc);
    struct Step {
        const char* caption;
        std::function<void()> run;
    } steps[] = {
        {"AddSoftShadow", [&] { proc.AddSoftShadow(2, 2, 2, true, RGB2TColor(0, 0, 0)); }},
        {"AddInnerShadow", [&] { proc.AddInnerShadow(2, 1, 1, RGB2TColor(0, 0, 0)); }},
        {"RoundImage", [&] { proc.RoundImage(16, 16); }},
        {"PaintMark", [&] { proc.PaintMark(3, CreateRGB(1, 2, 3)); }},
        {"Fill", [&] { proc.Fill(CreateRGB(1, 2, 3)); }},
    };
    int finishes = 0;
    for (const Step& s : steps) {
        s.run();
        EXPECT_EQ(proc.GetUndoCaptions(0), s.caption);
        EXPECT_EQ(events.Count("finish"), ++finishes) << s.caption;
        EXPECT_TRUE(Dump(img.get()) != before) << s.caption;
        proc.Undo();
        EXPECT_EQ(Dump(img.get()), before) << s.caption;
    }
    // The soft shadow's worker result, through the method.
    auto ref = Sprite(20, 16, 3);
    _KXAddSoftShadow(ref.get(), 2, 2, 2, true, TRGB{}, nullptr, nullptr);
    proc.AddSoftShadow(2, 2, 2, true, RGB2TColor(0, 0, 0));
    EXPECT_EQ(Dump(img.get()), Dump(ref.get()));
    proc.Undo();

    // A selection: Fill changes only the selected pixels.
    TKXMask mask;
    mask.AllocateBits(20, 16, 1);
    for (int y = 4; y < 9; ++y)
        for (int x = 5; x < 12; ++x)
            mask.SetPixel(x, y, 1);
    proc.Selection = &mask;
    auto orig = Sprite(20, 16, 3);
    proc.Fill(CreateRGB(9, 9, 9));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(img->GetPixels_kx24RGB(x, y), x >= 5 && x < 12 && y >= 4 && y < 9 ? CreateRGB(9, 9, 9)
                                                                                      : orig->GetPixels_kx24RGB(x, y));
}

TEST(SoftShadow, FileKeptImagesGiveTheSameResults)
{
    // Images kept in temporary files hand out one row at a time.
    kxtest::TempDir dir;
    const std::vector<std::pair<const char*, std::function<void(TKXBitmap*)>>> runs = {
        {"soft", [](TKXBitmap* b) { _KXAddSoftShadow(b, 2, 3, 1, true, CreateRGB(9, 9, 9), nullptr, nullptr); }},
        {"inner", [](TKXBitmap* b) { _KXAddInnerShadow(b, 2, 3, 1, CreateRGB(9, 9, 9), nullptr, nullptr); }},
        {"rect", [](TKXBitmap* b) { _KXAddSoftShadowRect(b, 0, 2, 2, 5, 5, 14, 11); }},
        {"stamps", [](TKXBitmap* b) { _KXAddSoftShadowRect2(b, 6, 100, 2, 2, 5, 5, 14, 11); }},
        {"round", [](TKXBitmap* b) { _KXRoundImage(b, 6, 4, nullptr, nullptr); }},
    };
    for (const auto& [name, run] : runs) {
        auto mem = Sprite(22, 17, 4);
        std::unique_ptr<TKXBitmap> file;
        {
            kxtest::ThresholdScope inFiles(0, dir.path());
            file = std::make_unique<TKXBitmap>(22, 17, kx24RGB);
            file->Assign(mem.get());
        }
        ASSERT_EQ(file->GetLocation(), kxFile);
        ASSERT_EQ(file->GetAlphaChannel()->GetLocation(), kxFile);
        run(mem.get());
        run(file.get());
        EXPECT_EQ(Dump(file.get()), Dump(mem.get())) << name;
    }
}

namespace {

class TRectView : public kxproctest::TTestView {
public:
    using TTestView::TTestView;
    std::vector<TRect> Rects;
    void UpdateRect(const TRect& R) override { Rects.push_back(R); }
};

// Shows bitmap pixel (x, y) at client (2x + 7, 2y + 3), zoom 200.
class TMappedView : public TRectView {
public:
    using TRectView::TRectView;
    bool BitmapToClient(int& X, int& Y, double& Zoom) override
    {
        X = 2 * X + 7;
        Y = 2 * Y + 3;
        Zoom = 200;
        return true;
    }
};

}  // namespace

TEST(PenMarker, MappedViewRepaintsTheMarkerRectangleOnly)
{
    TMappedView view(kxtest::Image24(12, 10, [](int, int) { return kxtest::Grey(50); }));
    view.SetBounds(0, 0, 40, 30);
    TKestrixProc proc;
    proc.SetAttachedKestrix(&view);
    // r = Width div 2, d = Round((r + 1) x zoom / 100) around the screen point (17, 13).
    const struct {
        int Width;
        TRect Want;
    } cases[] = {
        {3, Rect(13, 9, 22, 18)},   // r 1, d 4
        {8, Rect(7, 3, 28, 24)},    // r 4, d 10
        {0, Rect(15, 11, 20, 16)},  // r 0, d 2
        {-6, Rect(15, 11, 20, 16)}, // no rings: the pixel itself
    };
    for (const auto& c : cases) {
        view.Rects.clear();
        proc.PaintPenMarker(5, 5, c.Width, RGB2TColor(0, 255, 0), RGB2TColor(50, 50, 50), 255);
        ASSERT_EQ(view.Rects.size(), size_t(1)) << c.Width;
        EXPECT_EQ(view.Rects[0], c.Want) << c.Width;
    }
}

TEST(PenMarker, AttachedViewRepaintsItsClientArea)
{
    TRectView view(kxtest::Image24(12, 10, [](int, int) { return kxtest::Grey(50); }));
    view.SetBounds(0, 0, 40, 30);
    TKestrixProc proc;
    proc.SetAttachedKestrix(&view);
    proc.PaintPenMarker(5, 5, 3, RGB2TColor(0, 255, 0), RGB2TColor(50, 50, 50), 0);
    EXPECT_EQ(view.Image->GetPixels_kx24RGB(5, 5), CreateRGB(0, 255, 0));
    EXPECT_EQ(view.Image->GetPixels_kx24RGB(6, 5), CreateRGB(0, 255, 0));
    ASSERT_EQ(view.Rects.size(), size_t(1));
    EXPECT_EQ(view.Rects[0], Rect(0, 0, view.GetClientWidth(), view.GetClientHeight()));
    EXPECT_EQ(view.Updates, 0);
    // Outside the image: no repaint either.
    proc.PaintPenMarker(12, 5, 3, 0, 0, 255);
    EXPECT_EQ(view.Rects.size(), size_t(1));
}

TEST(PenMarker, ZoomedImageViewRepaintsTheSquareAroundTheMarker)
{
    kxtest::TRectRecordingView view;
    view.SetBounds(0, 0, 200, 150);
    view.GetKXBitmap()->Allocate(30, 20, kx24RGB);
    view.GetKXBitmap()->Fill(RGB2TColor(50, 50, 50));
    view.SetZoom(300);
    view.Update();
    TKestrixProc proc;
    proc.SetAttachedKestrix(&view);
    view.Rects.clear();
    // Width 4: rings up to 2 pixels; at 300 % the square reaches Round(3 x 300 / 100) = 9
    // screen pixels on each side of the point's place.
    proc.PaintPenMarker(5, 4, 4, RGB2TColor(0, 255, 0), RGB2TColor(50, 50, 50), 0);
    EXPECT_EQ(view.GetKXBitmap()->GetPixels_kx24RGB(7, 4), CreateRGB(0, 255, 0));
    const int sx = view.XBmp2Scr(5), sy = view.YBmp2Scr(4);
    ASSERT_EQ(view.Rects.size(), size_t(1));
    EXPECT_EQ(view.Rects[0], Rect(sx - 9, sy - 9, sx + 10, sy + 10));
    // Every painted pixel lies inside it on screen.
    EXPECT_LE(view.Rects[0].Left, view.XBmp2Scr(3));
    EXPECT_GE(view.Rects[0].Right, view.XBmp2Scr(8));
    EXPECT_LE(view.Rects[0].Top, view.YBmp2Scr(2));
    EXPECT_GE(view.Rects[0].Bottom, view.YBmp2Scr(7));
}
