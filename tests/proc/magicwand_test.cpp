#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "proc/magicwand.h"
#include "test_support.h"

using namespace Kestrixproc;

namespace {

constexpr TRGB kInk{50, 100, 200};

// w x h black kx24RGB image with the listed pixels in kInk.
std::unique_ptr<TKXBitmap> Shape(int w, int h, const std::vector<TPoint>& On)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        std::memset(b->GetScanLine(y), 0, size_t(w) * 3);
    for (const TPoint& p : On)
        reinterpret_cast<TRGB*>(b->GetScanLine(p.Y))[p.X] = kInk;
    return b;
}

std::vector<TPoint> Polygon(TKXBitmap* b, int x, int y, bool MaxFilter = false)
{
    int count = -1;
    TPoint* p = _MakeMagicWandPoints(b, x, y, MaxFilter, 0, count);
    std::vector<TPoint> out(p, p + (p ? count : 0));
    delete[] p;
    return out;
}

std::string Text(const std::vector<TPoint>& v)
{
    std::ostringstream s;
    for (const TPoint& p : v)
        s << '(' << p.X << ',' << p.Y << ')';
    return s.str();
}

std::unique_ptr<TKXMask> NewMask(int w, int h)
{
    auto m = std::make_unique<TKXMask>();
    m->AllocateBits(w, h, 8);
    m->Fill(0);
    return m;
}

std::vector<uint8_t> MaskBytes(TKXMask* m)
{
    std::vector<uint8_t> v;
    for (int y = 0; y < m->GetHeight(); ++y)
        for (int x = 0; x < m->GetWidth(); ++x)
            v.push_back(uint8_t(m->GetPixel(x, y)));
    return v;
}

// Seeded image of four colours in patches, so areas are of every size.
std::unique_ptr<TKXBitmap> FourColours(int w, int h, unsigned seed)
{
    static const TRGB pal[4] = {{10, 10, 10}, {12, 9, 11}, {200, 30, 30}, {30, 200, 90}};
    std::mt19937 rng(seed);
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    const int cell = 1 + int(seed % 3);
    std::vector<int> grid(size_t((w / cell + 1) * (h / cell + 1)));
    for (int& g : grid)
        g = int(rng() % 4);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(b->GetScanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = (rng() % 8 == 0) ? pal[rng() % 4] : pal[grid[size_t((y / cell) * (w / cell + 1) + x / cell)]];
    }
    return b;
}

}  // namespace

TEST(MagicWand, OutlineVertexLists)
{
    struct Case {
        const char* name;
        int w, h;
        std::vector<TPoint> on;
        TPoint seed;
        std::vector<TPoint> want;
    };
    const std::vector<TPoint> ring = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
    const Case cases[] = {
        {"pixel", 12, 12, {{5, 7}}, {5, 7}, {{5, 7}, {6, 7}, {6, 7}, {6, 8}, {6, 8}, {5, 8}, {5, 8}, {5, 7}}},
        {"pair", 12, 12, {{5, 7}, {6, 7}}, {6, 7}, {{5, 7}, {7, 7}, {7, 7}, {7, 8}, {7, 8}, {5, 8}, {5, 8}, {5, 7}}},
        {"L", 4, 4, {{0, 0}, {0, 1}, {1, 1}}, {0, 1},
         {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 1}, {2, 2}, {2, 2}, {0, 2}, {0, 2}, {0, 0}}},
        {"ring", 3, 3, ring, {1, 0}, {{0, 0}, {3, 0}, {3, 0}, {3, 3}, {3, 3}, {0, 3}, {0, 3}, {0, 0}}},
        {"diagonal neighbour left out", 12, 12, {{5, 7}, {6, 8}}, {5, 7},
         {{5, 7}, {6, 7}, {6, 7}, {6, 8}, {6, 8}, {5, 8}, {5, 8}, {5, 7}}},
    };
    for (const Case& c : cases) {
        auto b = Shape(c.w, c.h, c.on);
        EXPECT_EQ(Text(Polygon(b.get(), c.seed.X, c.seed.Y)), Text(c.want)) << c.name;
    }
    // The dilation is clipped to the box: one pixel keeps its square.
    auto one = Shape(12, 12, {{5, 7}});
    EXPECT_EQ(Polygon(one.get(), 5, 7, true).size(), 8u);
    EXPECT_EQ(Text(Polygon(one.get(), 5, 7, true)), Text(Polygon(one.get(), 5, 7)));
}

TEST(MagicWand, SeedOutsideGivesNothing)
{
    auto b = Shape(6, 4, {{1, 1}});
    const TPoint seeds[] = {{-1, 0}, {0, -1}, {6, 0}, {0, 4}, {INT32_MIN, 0}, {0, INT32_MAX}};
    for (const TPoint& s : seeds) {
        int count = 77;
        EXPECT_EQ(_MakeMagicWandPoints(b.get(), s.X, s.Y, false, 0, count), nullptr);
        EXPECT_EQ(count, 0);
        auto m = NewMask(6, 4);
        m->SetPixel(2, 2, 9);
        const auto before = MaskBytes(m.get());
        _MakeMagicWandPointsEx(b.get(), s.X, s.Y, false, 0, m.get(), 255);
        _MakeMagicWandPointsEx2(b.get(), s.X, s.Y, 0, m.get(), 255);
        EXPECT_EQ(MaskBytes(m.get()), before) << s.X << ',' << s.Y;
    }
}

TEST(MagicWand, MaskFillKeepsOtherPixelsAndDilates)
{
    auto b = Shape(10, 10, {{0, 0}, {5, 5}, {6, 6}});
    // Connected, no filter: one pixel; the rest of the mask keeps its values.
    auto m = NewMask(10, 10);
    m->SetPixel(9, 9, 7);
    _MakeMagicWandPointsEx(b.get(), 5, 5, false, 0, m.get(), 200);
    EXPECT_EQ(m->GetPixel(5, 5), 200);
    EXPECT_EQ(m->GetPixel(6, 6), 0);
    EXPECT_EQ(m->GetPixel(9, 9), 7);
    // MaxFilter: the 3 x 3 block, clipped at the image corner.
    auto d = NewMask(10, 10);
    _MakeMagicWandPointsEx(b.get(), 0, 0, true, 0, d.get(), 255);
    int set = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            set += d->GetPixel(x, y) != 0;
    EXPECT_EQ(set, 4);
    EXPECT_EQ(d->GetPixel(1, 1), 255);
    // Global, tolerance 0: exactly the ink pixels, connected or not.
    auto g = NewMask(10, 10);
    _MakeMagicWandPointsEx2(b.get(), 0, 0, 0, g.get(), 255);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(g->GetPixel(x, y) != 0, (x == y && (x == 0 || x == 5 || x == 6))) << x << ',' << y;
}

TEST(MagicWand, ToleranceAndOtherFormats)
{
    // Channels within Tolerance of the seed match, one more does not; negative counts as 0.
    auto b = std::make_unique<TKXBitmap>(4, 1, kx24RGB);
    auto* p = reinterpret_cast<TRGB*>(b->GetScanLine(0));
    p[0] = {100, 100, 100};
    p[1] = {105, 95, 100};
    p[2] = {100, 100, 106};
    p[3] = {100, 100, 100};
    struct Case {
        int tol;
        std::vector<uint8_t> want;
    } cases[] = {{-5, {255, 0, 0, 0}}, {0, {255, 0, 0, 0}}, {5, {255, 255, 0, 0}}, {6, {255, 255, 255, 255}},
                 {1 << 30, {255, 255, 255, 255}}};
    for (const Case& c : cases) {
        auto m = NewMask(4, 1);
        _MakeMagicWandPointsEx(b.get(), 0, 0, false, c.tol, m.get(), 255);
        EXPECT_EQ(MaskBytes(m.get()), c.want) << c.tol;
    }
    // A grey image goes through its TRGB reading.
    auto g = std::make_unique<TKXBitmap>(5, 1, kx8g);
    const uint8_t v[5] = {9, 9, 10, 9, 9};
    std::memcpy(g->GetScanLine(0), v, 5);
    auto m = NewMask(5, 1);
    _MakeMagicWandPointsEx(g.get(), 0, 0, false, 0, m.get(), 255);
    EXPECT_EQ(MaskBytes(m.get()), (std::vector<uint8_t>{255, 255, 0, 0, 0}));
}

// Connected fill against a breadth-first fill in Python, the global fill against the
// per-pixel rule, and for hole-free areas the outline drawn with DrawPolygon.
TEST(MagicWandInterop, RandomImagesAgainstBreadthFirstFill)
{
    namespace fs = std::filesystem;
    kxtest::TempDir dir;
    std::ostringstream list;
    int holeFree = 0;
    for (int k = 0; k < 50; ++k) {
        const int w = 5 + k % 23, h = 4 + (k * 7) % 19;
        auto b = FourColours(w, h, unsigned(1000 + k));
        std::mt19937 rng{unsigned(k)};
        const int sx = int(rng() % unsigned(w)), sy = int(rng() % unsigned(h));
        const int tol = (k % 5 == 0) ? 0 : (k % 5 == 1 ? 3 : (k % 5 == 2 ? 190 : int(rng() % 60)));
        auto m = NewMask(w, h);
        _MakeMagicWandPointsEx(b.get(), sx, sy, false, tol, m.get(), 255);
        std::string img;
        for (int y = 0; y < h; ++y)
            img.append(reinterpret_cast<const char*>(b->GetScanLine(y)), size_t(w) * 3);
        const auto mask = MaskBytes(m.get());
        kxtest::WriteFileBytes(dir.file("img_" + std::to_string(k) + ".raw"), img);
        kxtest::WriteFileBytes(dir.file("mask_" + std::to_string(k) + ".raw"),
                               std::string(mask.begin(), mask.end()));
        list << k << ' ' << w << ' ' << h << ' ' << sx << ' ' << sy << ' ' << tol << '\n';

        // Global rule, pixel by pixel.
        auto g = NewMask(w, h);
        _MakeMagicWandPointsEx2(b.get(), sx, sy, tol, g.get(), 255);
        const TRGB s = b->GetPixels(sx, sy);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TRGB c = b->GetPixels(x, y);
                const bool want = std::abs(c.r - s.r) <= tol && std::abs(c.g - s.g) <= tol &&
                                  std::abs(c.b - s.b) <= tol;
                ASSERT_EQ(g->GetPixel(x, y) != 0, want) << k << ": " << x << ',' << y;
            }

        // Hole-free: every pixel outside the area reaches the border through 4-neighbours.
        std::vector<uint8_t> out(size_t((w + 2) * (h + 2)), 0);
        auto inArea = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && mask[size_t(y * w + x)]; };
        std::vector<TPoint> todo = {{-1, -1}};
        out[0] = 1;
        while (!todo.empty()) {
            const TPoint p = todo.back();
            todo.pop_back();
            const TPoint nb[4] = {{p.X + 1, p.Y}, {p.X - 1, p.Y}, {p.X, p.Y + 1}, {p.X, p.Y - 1}};
            for (const TPoint& q : nb) {
                if (q.X < -1 || q.Y < -1 || q.X > w || q.Y > h || inArea(q.X, q.Y))
                    continue;
                uint8_t& o = out[size_t((q.Y + 1) * (w + 2) + q.X + 1)];
                if (!o)
                    o = 1, todo.push_back(q);
            }
        }
        bool holes = false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                holes = holes || (!inArea(x, y) && !out[size_t((y + 1) * (w + 2) + x + 1)]);
        if (holes)
            continue;
        ++holeFree;
        int count = 0;
        TPoint* p = _MakeMagicWandPoints(b.get(), sx, sy, false, tol, count);
        std::vector<TPoint> poly(p, p + count);
        delete[] p;
        auto pm = NewMask(w, h);
        pm->DrawPolygon(255, poly);
        EXPECT_EQ(MaskBytes(pm.get()), mask) << "seed " << k << " polygon " << Text(poly);
    }
    EXPECT_GE(holeFree, 10);
    kxtest::WriteFileBytes(dir.file("cases.txt"), list.str());

    fs::path script = fs::path(__FILE__).parent_path() / "magicwand_check.py";
    if (script.is_relative())
        script = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / script;
    ASSERT_TRUE(fs::exists(script)) << script;
    std::string text;
    const int rc = kxtest::RunCommand(std::string(kxtest::kPython) + " " + script.string() + " " + dir.path() + " 2>&1",
                                      &text);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_NE(text.find("checked 50 fills"), std::string::npos) << text;
}

TEST(MagicWand, MaskDepthsAndSizesAgree)
{
    // The same fill into 8-bit, 1-bit and narrower or shorter masks: equal where they overlap.
    auto b = FourColours(23, 17, 7);
    auto full = NewMask(23, 17);
    _MakeMagicWandPointsEx(b.get(), 11, 8, false, 40, full.get(), 255);
    struct Case {
        int w, h, bits;
    } cases[] = {{23, 17, 1}, {10, 17, 8}, {23, 5, 8}, {7, 3, 1}, {40, 30, 8}};
    for (const Case& c : cases) {
        TKXMask m;
        m.AllocateBits(c.w, c.h, c.bits);
        m.Fill(0);
        _MakeMagicWandPointsEx(b.get(), 11, 8, false, 40, &m, 255);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const bool want = x < 23 && y < 17 && full->GetPixel(x, y) != 0;
                ASSERT_EQ(m.GetPixel(x, y) != 0, want) << c.w << 'x' << c.h << '/' << c.bits << ": " << x << ',' << y;
            }
    }
}

TEST(MagicWand, SelectFallsBackOnlyWhenNeeded)
{
    // Inclusive draws the outline (hole filled), exclusive leaves the hole out.
    std::vector<TPoint> ring = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
    auto b = Shape(3, 3, ring);
    auto inc = NewMask(3, 3), exc = NewMask(3, 3), glo = NewMask(3, 3);
    KXMagicWandSelect(b.get(), 0, 0, kxwInclusive, false, 0, inc.get(), 255);
    KXMagicWandSelect(b.get(), 0, 0, kxwExclusive, false, 0, exc.get(), 255);
    KXMagicWandSelect(b.get(), 1, 1, kxwGlobal, false, 0, glo.get(), 255);
    EXPECT_EQ(inc->GetPixel(1, 1), 255);
    EXPECT_EQ(exc->GetPixel(1, 1), 0);
    EXPECT_EQ(exc->GetPixel(0, 0), 255);
    EXPECT_EQ(MaskBytes(glo.get()), (std::vector<uint8_t>{0, 0, 0, 0, 255, 0, 0, 0, 0}));
}
