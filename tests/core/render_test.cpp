// Rendering with zoom: the geometry against Pillow and a NumPy transcription, the display
// settings and mixes of every format, caller tables, the filtered branch, StretchRectTo
// and canvas output.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/sysutils.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "proc/resample.h"
#include "test_support.h"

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
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < b->GetRowLen(); ++i)
            row[i] = Noise(static_cast<uint32_t>(y * 7919 + i) + Seed * 104729u);
    }
    return b;
}

TImage Filled24(int w, int h, uint8_t Byte)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        std::memset(b->GetScanLine(y), Byte, static_cast<size_t>(b->GetRowLen()));
    return b;
}

// The pixel bytes of a kx24RGB image, rows top-down without padding.
std::string Packed(TKXBitmap* b)
{
    std::string out;
    for (int y = 0; y < b->GetHeight(); ++y)
        out.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(b->GetWidth()) * 3);
    return out;
}

::testing::AssertionResult SameBytes(const std::string& a, const std::string& b)
{
    if (a == b)
        return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
                                         << i;
}

std::string Describe(TRGB c)
{
    std::ostringstream s;
    s << "(r " << int(c.r) << ", g " << int(c.g) << ", b " << int(c.b) << ")";
    return s.str();
}

TRGB Rgb(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }
TRGB Grey(int v) { return Rgb(v, v, v); }

// Recomputes rendered geometry independently: Pillow's NEAREST for whole-number zooms, and
// the clipping and tables transcribed in NumPy for every case.
const char* kGeometryCheck = R"PY(
import sys
import numpy as np
from PIL import Image

def rect(d, dl, s, sl, sc, lim, size):
    if d < 0:
        k = int(-d * sc); dl += d; sl -= k; s += k; d = 0
    if d + dl > lim:
        sl -= int((d + dl - lim) * sc); dl = lim - d
    d = min(max(d, 0), lim - 1); dl = min(max(dl, 0), lim)
    s = min(max(s, 0), size - 1); sl = min(max(sl, 0), size); sl = min(sl, size - s)
    return d, dl, s, sl

def render(src, dst, xD, yD, dxD, dyD, xS, yS, dxS, dyS):
    H, W = src.shape[:2]; DH, DW = dst.shape[:2]
    out = dst.copy()
    if min(dxD, dyD, dxS, dyS) <= 0 or yD > DH - 1 or xD > DW - 1:
        return out
    sx = dxS / dxD; sy = dyS / dyD
    xd, dxd, xs, dxs = rect(xD, dxD, xS, dxS, sx, DW, W)
    yd, dyd, ys, dys = rect(yD, dyD, yS, dyS, sy, DH, H)
    if 0 in (dxd, dyd, dxs, dys):
        return out
    one = int(dxs / dxd * 16384) == 16384 and int(dys / dyd * 16384) == 16384
    for y in range(yd, min(yd + dyd - 1, DH - 1) + 1):
        r = y - yd + ys if one else int((y - yd) * sy + ys)
        if r >= ys + dys:
            continue
        for x in range(xd, min(xd + dxd - 1, DW - 1) + 1):
            c = x - xd + xs if one else int((x - xd) * sx + xs)
            if c < xs + dxs:
                out[y, x] = src[r, c]
    return out

bad = 0
for line in open(sys.argv[1]):
    f = line.split()
    name, mode = f[0], f[1]
    W, H, DW, DH, xD, yD, dxD, dyD, xS, yS, dxS, dyS = map(int, f[2:14])
    src = np.fromfile(f[14], np.uint8).reshape(H, W, 3)
    dst = np.fromfile(f[15], np.uint8).reshape(DH, DW, 3)
    got = np.fromfile(f[16], np.uint8).reshape(DH, DW, 3)
    if mode == "pillow":
        rgb = Image.frombytes("RGB", (W, H), src[:, :, ::-1].tobytes())
        want = np.asarray(rgb.resize((dxD, dyD), Image.NEAREST))[:, :, ::-1]
        part = got[yD:yD + dyD, xD:xD + dxD]
        if not np.array_equal(part, want):
            bad += 1; print(name, "differs from Pillow at", np.argwhere(part != want)[:3].tolist())
    want = render(src, dst, xD, yD, dxD, dyD, xS, yS, dxS, dyS)
    if not np.array_equal(got, want):
        bad += 1; print(name, "differs from the transcription at", np.argwhere(got != want)[:3].tolist())
sys.exit(1 if bad else 0)
)PY";

}  // namespace

// Nearest-neighbour geometry: zooms in and out, clipped origins and far edges, source
// rectangles, each against the NumPy transcription; the 2x zoom also against Pillow's
// NEAREST, whose centre sampling gives the same columns for whole-number factors only.
TEST(RenderInterop, GeometryMatchesPillowAndTranscription)
{
    struct Case {
        const char* name;
        bool pillow;
        int W, H, DW, DH, xD, yD, dxD, dyD, xS, yS, dxS, dyS;
    };
    const Case cases[] = {
        {"zoom_200", true, 100, 100, 200, 200, 0, 0, 200, 200, 0, 0, 100, 100},
        {"zoom_33", false, 100, 100, 60, 60, 5, 5, 33, 33, 0, 0, 100, 100},
        {"zoom_250", false, 100, 100, 300, 300, 0, 0, 250, 250, 0, 0, 100, 100},
        {"origin_minus_10", false, 100, 100, 120, 100, -10, 0, 100, 100, 0, 0, 100, 100},
        {"origin_negative_zoomed", false, 40, 30, 90, 70, -25, -17, 120, 90, 0, 0, 40, 30},
        {"far_edges_cut", false, 100, 100, 200, 150, 150, 100, 200, 200, 0, 0, 100, 100},
        {"source_part", false, 100, 100, 160, 120, 7, 9, 130, 77, 20, 30, 50, 40},
        {"one_to_one_offset", false, 64, 48, 80, 80, 3, 4, 64, 48, 0, 0, 64, 48},
        {"odd_ratio", false, 97, 61, 211, 133, 1, 2, 203, 129, 3, 1, 91, 58},
    };
    kxtest::TempDir dir;
    std::string manifest;
    for (const Case& c : cases) {
        TImage src = NoiseImage(c.W, c.H, kx24RGB, 3);
        TImage dst = NoiseImage(c.DW, c.DH, kx24RGB, 9);
        const std::string before = Packed(dst.get());
        src->RenderToTKXBitmapEx(dst.get(), c.xD, c.yD, c.dxD, c.dyD, c.xS, c.yS, c.dxS, c.dyS, 255, rfNone,
                                 kxlNormal);
        const std::string base = dir.file(c.name);
        kxtest::WriteFileBytes(base + ".src", Packed(src.get()));
        kxtest::WriteFileBytes(base + ".dst", before);
        kxtest::WriteFileBytes(base + ".out", Packed(dst.get()));
        std::ostringstream line;
        line << c.name << ' ' << (c.pillow ? "pillow" : "text") << ' ' << c.W << ' ' << c.H << ' ' << c.DW << ' '
             << c.DH << ' ' << c.xD << ' ' << c.yD << ' ' << c.dxD << ' ' << c.dyD << ' ' << c.xS << ' ' << c.yS
             << ' ' << c.dxS << ' ' << c.dyS << ' ' << base << ".src " << base << ".dst " << base << ".out\n";
        manifest += line.str();

        if (std::string(c.name) == "zoom_200") {
            // Every source pixel becomes a 2 x 2 block.
            for (int y = 0; y < 200; y += 37)
                for (int x = 0; x < 200; x += 23)
                    ASSERT_TRUE(dst->GetPixels_kx24RGB(x, y) == src->GetPixels_kx24RGB(x / 2, y / 2)) << x << "," << y;
        }
        if (std::string(c.name) == "origin_minus_10") {
            // The first ten source columns are skipped; drawing starts at column 0.
            EXPECT_TRUE(dst->GetPixels_kx24RGB(0, 5) == src->GetPixels_kx24RGB(10, 5));
            EXPECT_TRUE(dst->GetPixels_kx24RGB(89, 5) == src->GetPixels_kx24RGB(99, 5));
        }
    }
    kxtest::WriteFileBytes(dir.file("check.py"), kGeometryCheck);
    kxtest::WriteFileBytes(dir.file("cases.txt"), manifest);
    std::string out;
    const int rc = kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("check.py") + " " +
                                          dir.file("cases.txt") + " 2>&1",
                                      &out);
    EXPECT_EQ(rc, 0) << out;
}

// Known values: one source pixel per column drawn 1:1 onto a row of DestGrey, each
// case with its format, settings and the colours expected.
TEST(Render, DisplaySettingsAndMixesPerFormat)
{
    struct Case {
        const char* name;
        TKXPixelFormat format;
        std::function<void(TKXBitmap&)> setup;  // pixels and settings
        int opacity;
        int destGrey;
        std::vector<TRGB> want;
    };
    auto grey8 = [](std::vector<uint8_t> v) {
        return [v](TKXBitmap& b) {
            for (size_t i = 0; i < v.size(); ++i)
                b.SetPixels_kx8(static_cast<int>(i), 0, v[i]);
        };
    };
    auto rgb = [](std::vector<TRGB> v) {
        return [v](TKXBitmap& b) {
            for (size_t i = 0; i < v.size(); ++i)
                b.SetPixels_kx24RGB(static_cast<int>(i), 0, v[i]);
        };
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"kx8g window 100..200", kx8g,
         [&](TKXBitmap& b) {
             grey8({100, 50, 150, 200, 250})(b);
             b.BlackValue = 100;
             b.WhiteValue = 200;
         },
         255, 9, {Grey(0), Grey(0), Grey(127), Grey(255), Grey(255)}},
        {"kx8g both values 0 shows the level", kx8g, grey8({0, 77, 255}), 255, 9, {Grey(0), Grey(77), Grey(255)}},
        {"Contrast 10 doubles the distance from 128", kx24RGB,
         [&](TKXBitmap& b) {
             rgb({Grey(192), Grey(160), Grey(128), Grey(64)})(b);
             b.Contrast = 10;
         },
         255, 9, {Grey(255), Grey(192), Grey(128), Grey(0)}},
        {"Contrast -100 makes every channel 128", kx24RGB,
         [&](TKXBitmap& b) {
             rgb({Grey(0), Rgb(200, 10, 90), Grey(255)})(b);
             b.Contrast = -100;
         },
         255, 9, {Grey(128), Grey(128), Grey(128)}},
        {"ChannelOffset 20 adds to red only", kx24RGB,
         [&](TKXBitmap& b) {
             rgb({Rgb(100, 100, 100), Rgb(250, 7, 9)})(b);
             b.SetChannelOffset(0, 20);
         },
         255, 9, {Rgb(120, 100, 100), Rgb(255, 7, 9)}},
        {"Opacity 128 over black", kx24RGB, rgb({Grey(255), Rgb(255, 0, 128)}), 128, 0,
         {Grey(127), Rgb(127, 0, 64)}},
        {"Opacity 0 leaves the destination", kx24RGB, rgb({Grey(255)}), 0, 33, {Grey(33)}},
        {"a Full alpha layer takes the plain renderer", kx24RGB,
         [&](TKXBitmap& b) {
             rgb({Grey(255), Grey(3)})(b);
             b.GetAlphaChannel();
         },
         255, 0, {Grey(255), Grey(3)}},
        {"alpha 128 over black", kx24RGB,
         [&](TKXBitmap& b) {
             rgb({Grey(255), Grey(255)})(b);
             b.SetAlpha(0, 0, 128);
             b.SetAlpha(1, 0, 0);
         },
         255, 0, {Grey(127), Grey(0)}},
        {"alpha and Opacity take the smaller", kx8g,
         [&](TKXBitmap& b) {
             grey8({255, 255})(b);
             b.SetAlpha(0, 0, 200);
             b.SetAlpha(1, 0, 64);
         },
         128, 0, {Grey(127), Grey(63)}},
        {"kx1g white and black", kx1g, [](TKXBitmap& b) { b.SetPixels_kx1g(0, 0, true); }, 255, 77,
         {Grey(255), Grey(0)}},
        {"kx1g moves toward white or black", kx1g, [](TKXBitmap& b) { b.SetPixels_kx1g(0, 0, true); }, 128, 101,
         {Grey(178), Grey(50)}},
        {"kx8p palette colours", kx8p,
         [](TKXBitmap& b) {
             b.SetPalette(5, Rgb(10, 20, 30));
             b.SetPalette(255, Rgb(1, 2, 3));
             b.SetPixels_kx8(0, 0, 5);
             b.SetPixels_kx8(1, 0, 255);
         },
         255, 9, {Rgb(10, 20, 30), Rgb(1, 2, 3)}},
        {"kx16g window and high byte", kx16g,
         [](TKXBitmap& b) {
             b.SetPixels_kx16g(0, 0, 2000);
             b.SetPixels_kx16g(1, 0, 500);
             b.BlackValue = 1000;
             b.WhiteValue = 3000;
         },
         255, 9, {Grey(127), Grey(0)}},
        {"kx16g unstretched", kx16g, [](TKXBitmap& b) { b.SetPixels_kx16g(0, 0, 0x80FF); }, 255, 9, {Grey(0x80)}},
        {"kx32f window; NaN black", kx32f,
         [&](TKXBitmap& b) {
             b.SetPixels_kx32f(0, 0, 0.5f);
             b.SetPixels_kx32f(1, 0, 0.9f);
             b.SetPixels_kx32f(2, 0, nan);
             b.SetPixels_kx32f(3, 0, 0.1f);
             b.BlackValue = 0.25;
             b.WhiteValue = 0.75;
         },
         255, 9, {Grey(127), Grey(255), Grey(0), Grey(0)}},
        {"kx32f unstretched values clamp", kx32f,
         [&](TKXBitmap& b) {
             b.SetPixels_kx32f(0, 0, 0.5f);
             b.SetPixels_kx32f(1, 0, 2.0f);
             b.SetPixels_kx32f(2, 0, -1.0f);
             b.SetPixels_kx32f(3, 0, nan);
         },
         255, 9, {Grey(127), Grey(255), Grey(0), Grey(0)}},
        {"kxCMYK", kxCMYK, [](TKXBitmap& b) { b.SetPixels_kxCMYK(0, 0, TCMYK{255, 128, 0, 255}); }, 255, 9,
         {Rgb(255, 128, 0)}},
        {"kx48RGB high bytes", kx48RGB, [](TKXBitmap& b) { b.SetPixels_kx48RGB(0, 0, TRGB48{0x1234, 0xABCD, 0xFF00}); },
         255, 9, {Rgb(0x12, 0xAB, 0xFF)}},
        {"kx48RGB Contrast 10 and offset", kx48RGB,
         [](TKXBitmap& b) {
             b.SetPixels_kx48RGB(0, 0, TRGB48{0xC000, 0xA000, 0x8000});
             b.SetPixels_kx48RGB(1, 0, TRGB48{0x1000, 0x8000, 0x8000});
             b.Contrast = 10;
             b.SetChannelOffset(2, 256);
         },
         255, 9, {Rgb(255, 192, 130), Rgb(0, 128, 130)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.want.size());
        TKXBitmap src(n, 1, c.format);
        for (int y = 0; y < src.GetHeight(); ++y)
            std::memset(src.GetScanLine(y), 0, static_cast<size_t>(src.GetRowLen()));
        c.setup(src);
        TImage dst = Filled24(n + 2, 3, static_cast<uint8_t>(c.destGrey));
        src.RenderToTKXBitmapEx(dst.get(), 1, 1, n, 1, 0, 0, n, 1, c.opacity, rfNone, kxlNormal);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(Describe(dst->GetPixels_kx24RGB(1 + i, 1)), Describe(c.want[static_cast<size_t>(i)]))
                << "column " << i;
        // Nothing around the rectangle.
        EXPECT_EQ(Describe(dst->GetPixels_kx24RGB(0, 1)), Describe(Grey(c.destGrey)));
        EXPECT_EQ(Describe(dst->GetPixels_kx24RGB(n + 1, 1)), Describe(Grey(c.destGrey)));
        EXPECT_EQ(Describe(dst->GetPixels_kx24RGB(1, 0)), Describe(Grey(c.destGrey)));
        EXPECT_EQ(Describe(dst->GetPixels_kx24RGB(1, 2)), Describe(Grey(c.destGrey)));
    }
}

// Extents and update rectangles that leave nothing to draw, and destinations that are not
// 24-bit, change no byte.
TEST(Render, NothingToDraw)
{
    TImage src = NoiseImage(20, 20, kx24RGB, 1);
    struct Case {
        const char* name;
        TRect update;  // Right and Bottom inclusive; Left > Right means none
        int xD, yD, dxD, dyD, dxS, dyS;
    };
    const TRect none{1, 0, 0, 0};
    const Case cases[] = {
        {"update rectangle right of the drawing", {25, 0, 29, 29}, 0, 0, 20, 20, 20, 20},
        {"update rectangle left of the destination", {-50, 0, -10, 29}, 0, 0, 20, 20, 20, 20},
        {"update rectangle above the destination", {0, -9, 29, -1}, 0, 0, 20, 20, 20, 20},
        {"zero width", none, 0, 0, 0, 20, 20, 20},
        {"negative height", none, 0, 0, 20, -20, 20, 20},
        {"negative source width", none, 0, 0, 20, 20, -20, 20},
        {"origin past the right edge", none, 30, 0, 20, 20, 20, 20},
        {"origin past the bottom", none, 0, 30, 20, 20, 20, 20},
        {"drawing left of the destination", none, -40, 0, 20, 20, 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImage dst = Filled24(30, 30, 7);
        std::vector<uint8_t*> rows;
        std::vector<int32_t> xt, yt;
        const bool hasUpdate = c.update.Left <= c.update.Right;
        src->RenderToTKXBitmap(dst.get(), rows, xt, yt, hasUpdate ? &c.update : nullptr, c.xD, c.yD, c.dxD, c.dyD,
                               0, 0, c.dxS, c.dyS, true, false, 255, rfNone, true, kxlNormal);
        EXPECT_TRUE(SameBytes(Packed(dst.get()), Packed(Filled24(30, 30, 7).get())));
    }
    // A destination that is not kx24RGB is left alone.
    TKXBitmap grey(30, 30, kx8g);
    grey.Fill(7);
    src->RenderToTKXBitmapEx(&grey, 0, 0, 30, 30, 0, 0, 20, 20, 255, rfNone, kxlNormal);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(grey.GetPixels_kx8(x, y), 7);
}

// An update rectangle draws its part only, the same pixels as a full render there.
TEST(Render, UpdateRectDrawsItsPart)
{
    TImage src = NoiseImage(50, 40, kx24RGB, 4);
    TImage full = Filled24(120, 90, 0);
    TImage part = Filled24(120, 90, 0);
    src->RenderToTKXBitmapEx(full.get(), 3, 2, 110, 85, 0, 0, 50, 40, 255, rfNone, kxlNormal);
    const TRect update{17, 11, 60, 47};
    std::vector<uint8_t*> rows;
    std::vector<int32_t> xt, yt;
    src->RenderToTKXBitmap(part.get(), rows, xt, yt, &update, 3, 2, 110, 85, 0, 0, 50, 40, true, true, 255, rfNone,
                           true, kxlNormal);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
            const bool inside = x >= 17 && x <= 60 && y >= 11 && y <= 47;
            const TRGB want = inside ? full->GetPixels_kx24RGB(x, y) : TRGB{};
            ASSERT_TRUE(part->GetPixels_kx24RGB(x, y) == want) << x << "," << y;
        }
}

// Tables handed back (FreeTables false) line up as caller tables and give the same
// picture; a caller's own tables choose the source pixels (a mirror here); SolidBackground
// row copies give the rows they replace.
TEST(Render, CallerTablesAndRowRepetition)
{
    TImage src = NoiseImage(40, 30, kx24RGB, 5);
    TImage first = Filled24(100, 80, 50);
    std::vector<uint8_t*> rows;
    std::vector<int32_t> xt, yt;
    const TRect update{20, 10, 70, 60};
    src->RenderToTKXBitmap(first.get(), rows, xt, yt, &update, 4, 3, 90, 70, 0, 0, 40, 30, true, false, 200, rfNone,
                           false, kxlNormal);
    ASSERT_EQ(rows.size(), 80u);
    ASSERT_FALSE(xt.empty());
    ASSERT_FALSE(yt.empty());
    EXPECT_EQ(xt[0], 0);  // from the origin, not from the update rectangle
    TImage again = Filled24(100, 80, 50);
    std::vector<uint8_t*> rows2;
    std::vector<int32_t> xt2 = xt, yt2 = yt;
    src->RenderToTKXBitmap(again.get(), rows2, xt2, yt2, &update, 4, 3, 90, 70, 0, 0, 40, 30, true, false, 200,
                           rfNone, true, kxlNormal);
    EXPECT_TRUE(SameBytes(Packed(again.get()), Packed(first.get())));
    EXPECT_EQ(xt2, xt);  // caller tables are never replaced

    // A mirror through caller tables.
    TImage mirror = Filled24(40, 30, 0);
    std::vector<int32_t> mx(40), my(30);
    for (int i = 0; i < 40; ++i)
        mx[static_cast<size_t>(i)] = 39 - i;
    for (int i = 0; i < 30; ++i)
        my[static_cast<size_t>(i)] = i;
    std::vector<uint8_t*> none;
    src->RenderToTKXBitmap(mirror.get(), none, mx, my, nullptr, 0, 0, 40, 30, 0, 0, 40, 30, true, false, 255, rfNone,
                           true, kxlAdd);
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 40; x += 3) {
            const TRGB s = src->GetPixels_kx24RGB(39 - x, y);
            ASSERT_TRUE(mirror->GetPixels_kx24RGB(x, y) == s) << x << "," << y;
        }

    // Row repetition on a flat background at 3x and with a mix.
    for (int opacity : {255, 99}) {
        TImage plain = Filled24(120, 90, 20), solid = Filled24(120, 90, 20);
        std::vector<uint8_t*> r1, r2;
        std::vector<int32_t> a1, b1, a2, b2;
        src->RenderToTKXBitmap(plain.get(), r1, a1, b1, nullptr, 0, 0, 120, 90, 0, 0, 40, 30, true, false, opacity,
                               rfNone, true, kxlNormal);
        src->RenderToTKXBitmap(solid.get(), r2, a2, b2, nullptr, 0, 0, 120, 90, 0, 0, 40, 30, true, true, opacity,
                               rfNone, true, kxlNormal);
        EXPECT_TRUE(SameBytes(Packed(solid.get()), Packed(plain.get()))) << "opacity " << opacity;
    }
}

// Layer blends apply to the colour formats through KXBlend, also under a mix.
TEST(Render, RenderOperationBlendsIntoTheDestination)
{
    TKXBitmap src(2, 1, kx24RGB);
    src.SetPixels_kx24RGB(0, 0, Rgb(200, 60, 100));
    src.SetPixels_kx24RGB(1, 0, Rgb(10, 20, 30));
    TImage dst = Filled24(2, 1, 0);
    dst->SetPixels_kx24RGB(0, 0, Rgb(100, 180, 30));
    dst->SetPixels_kx24RGB(1, 0, Rgb(100, 180, 30));
    src.RenderToTKXBitmapEx(dst.get(), 0, 0, 2, 1, 0, 0, 2, 1, 255, rfNone, kxlMAX);
    EXPECT_EQ(Describe(dst->GetPixels_kx24RGB(0, 0)), Describe(Rgb(200, 180, 100)));
    EXPECT_EQ(Describe(dst->GetPixels_kx24RGB(1, 0)), Describe(Rgb(100, 180, 30)));
    // Half opacity: halfway toward the blended colour.
    TImage mixed = Filled24(1, 1, 0);
    mixed->SetPixels_kx24RGB(0, 0, Rgb(100, 180, 30));
    src.RenderToTKXBitmapEx(mixed.get(), 0, 0, 1, 1, 0, 0, 1, 1, 128, rfNone, kxlMAX);
    EXPECT_EQ(Describe(mixed->GetPixels_kx24RGB(0, 0)), Describe(Rgb(150, 180, 65)));
}

// The filtered branch equals the processing layer's resampler on the visible part drawn
// 1:1; formats without a resampler ignore the filter.
TEST(Render, FilteredBranchUsesTheResamplers)
{
    TImage src = NoiseImage(100, 80, kx24RGB, 6);
    TImage want = std::make_unique<TKXBitmap>(50, 40, kx24RGB);
    Kestrixproc::_ResampleEx(src.get(), want.get(), rfTriangle);
    TImage dst = Filled24(60, 50, 0);
    src->RenderToTKXBitmapEx(dst.get(), 5, 4, 50, 40, 0, 0, 100, 80, 255, rfTriangle, kxlNormal);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_TRUE(dst->GetPixels_kx24RGB(5 + x, 4 + y) == want->GetPixels_kx24RGB(x, y)) << x << "," << y;
    EXPECT_TRUE(dst->GetPixels_kx24RGB(4, 4) == TRGB{});

    // kx1g reduced: the area average of the rectangle.
    TImage bw = NoiseImage(64, 64, kx1g, 2);
    TKXBitmap avg(16, 16, kx24RGB);
    Kestrixproc::_SubResample1bitFilteredEx(bw.get(), 0, 0, 63, 63, &avg);
    TImage bwDst = Filled24(16, 16, 0);
    bw->RenderToTKXBitmapEx(bwDst.get(), 0, 0, 16, 16, 0, 0, 64, 64, 255, rfBicubic, kxlNormal);
    EXPECT_TRUE(SameBytes(Packed(bwDst.get()), Packed(&avg)));

    // kx8g ignores the filter.
    TImage grey = NoiseImage(30, 30, kx8g, 3);
    TImage a = Filled24(70, 70, 0), b = Filled24(70, 70, 0);
    grey->RenderToTKXBitmapEx(a.get(), 0, 0, 70, 70, 0, 0, 30, 30, 255, rfLanczos3, kxlNormal);
    grey->RenderToTKXBitmapEx(b.get(), 0, 0, 70, 70, 0, 0, 30, 30, 255, rfNone, kxlNormal);
    EXPECT_TRUE(SameBytes(Packed(a.get()), Packed(b.get())));
}

// A pf24bit platform bitmap receives the same pixels as a memory image; other formats none.
TEST(Render, RenderToTBitmap)
{
    TImage src = NoiseImage(33, 21, kx24RGB, 8);
    TImage mem = Filled24(70, 50, 0);
    src->RenderToTKXBitmapEx(mem.get(), -3, 2, 80, 41, 1, 1, 30, 19, 180, rfNone, kxlNormal);
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(70, 50);
    src->RenderToTBitmapEx(&bmp, -3, 2, 80, 41, 1, 1, 30, 19, 180, rfNone, kxlNormal);
    for (int y = 0; y < 50; ++y)
        ASSERT_EQ(std::memcmp(bmp.ScanLine(y), mem->GetScanLine(y), 70 * 3), 0) << "row " << y;
    TBitmap pal;
    pal.SetPixelFormat(pf8bit);
    pal.SetSize(10, 10);
    const std::vector<uint8_t> before(pal.ScanLine(3), pal.ScanLine(3) + 10);
    src->RenderToTBitmapEx(&pal, 0, 0, 10, 10, 0, 0, 10, 10, 255, rfNone, kxlNormal);
    EXPECT_EQ(std::vector<uint8_t>(pal.ScanLine(3), pal.ScanLine(3) + 10), before);
}

// StretchRectTo: colour for kx1g and kx24RGB, Dest's alpha = min(Opacity, source alpha) or
// Opacity, Full cleared; other formats write alpha only.
TEST(Render, StretchRectToWritesColourAndAlpha)
{
    struct Case {
        const char* name;
        TKXPixelFormat format;
        bool alpha;  // source alpha 0..255 ramp
        int opacity;
        bool colour;
    };
    const Case cases[] = {
        {"kx24RGB no alpha", kx24RGB, false, 200, true},  {"kx24RGB alpha ramp", kx24RGB, true, 150, true},
        {"kx1g no alpha", kx1g, false, 255, true},        {"kx8g writes alpha only", kx8g, true, 90, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImage src = NoiseImage(20, 10, c.format, 11);
        if (c.alpha)
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 20; ++x)
                    src->SetAlpha(x, y, (x * 13 + y * 5) % 256);
        TImage dst = Filled24(50, 30, 66);
        src->StretchRectTo(dst.get(), 5, 3, 40, 20, 0, 0, 20, 10, rfNone, c.opacity);
        ASSERT_TRUE(dst->GetHasAlphaChannel());
        EXPECT_EQ(dst->GetAlphaChannel()->Full, c.opacity == 255 && !c.alpha);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 50; ++x) {
                const bool in = x >= 5 && x < 45 && y >= 3 && y < 23;
                const int sx = (x - 5) / 2, sy = (y - 3) / 2;
                int a = 255;
                if (in)
                    a = c.alpha ? std::min(c.opacity, (sx * 13 + sy * 5) % 256) : c.opacity;
                ASSERT_EQ(dst->GetAlpha(x, y), a) << x << "," << y;
                TRGB want = Grey(66);
                if (in && c.colour)
                    want = src->GetPixels(sx, sy);
                ASSERT_EQ(Describe(dst->GetPixels_kx24RGB(x, y)), Describe(want)) << x << "," << y;
            }
    }
    // With a filter: the resampled rectangle 1:1, alpha at Opacity.
    TImage src = NoiseImage(60, 40, kx24RGB, 12);
    TKXBitmap want(30, 20, kx24RGB);
    Kestrixproc::_ResampleEx(src.get(), &want, rfTriangle);
    TImage dst = Filled24(30, 20, 0);
    src->StretchRectTo(dst.get(), 0, 0, 30, 20, 0, 0, 60, 40, rfTriangle, 77);
    EXPECT_TRUE(SameBytes(Packed(dst.get()), Packed(&want)));
    EXPECT_EQ(dst->GetAlpha(29, 19), 77);
}

// Canvas output: Gamma 2 maps 64 to 128 (through the banded path, several bands), Gamma 1
// with rfNone stretches nearest in one piece like the canvas's own copy, and 1:1 drawing
// of the palette and converted formats.
TEST(Render, RenderToCanvas)
{
    TKXBitmap grey(4, 4, kx24RGB);
    grey.Fill(0x404040);  // 64 in every channel
    grey.SetPixels_kx24RGB(3, 3, Grey(255));
    grey.SetMinFileSize(8 * 3 * 3);  // bands of three 24-bit rows of the 8-wide target
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(qRgb(1, 2, 3));
    TCanvas canvas(&img);
    canvas.SetCopyMode(cmSrcInvert);
    grey.RenderToCanvas(&canvas, 1, 1, 8, 8, rfNone, 2.0);
    EXPECT_EQ(img.pixel(1, 1), qRgb(128, 128, 128));
    EXPECT_EQ(img.pixel(8, 8), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(6, 6), qRgb(128, 128, 128));
    EXPECT_EQ(img.pixel(0, 0), qRgb(1, 2, 3));
    EXPECT_EQ(img.pixel(9, 9), qRgb(1, 2, 3));
    EXPECT_EQ(canvas.GetCopyMode(), cmSrcCopy);

    // Gamma 1, rfNone: one nearest stretch, the canvas's StretchBlt rule.
    TImage src = NoiseImage(13, 7, kx24RGB, 13);
    QImage out(40, 30, QImage::Format_RGB32);
    out.fill(0);
    TCanvas c2(&out);
    c2.SetCopyMode(cmSrcInvert);
    src->RenderToCanvas(&c2, 2, 3, 31, 22, rfNone, 1.0);
    EXPECT_EQ(c2.GetCopyMode(), cmSrcInvert);  // kept
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 31; ++x) {
            const TRGB s = src->GetPixels_kx24RGB(x * 13 / 31, y * 7 / 22);
            ASSERT_EQ(out.pixel(2 + x, 3 + y), qRgb(s.r, s.g, s.b)) << x << "," << y;
        }

    // DrawToCanvas 1:1 for formats drawn through a converted raster.
    struct Case {
        TKXPixelFormat format;
        std::function<void(TKXBitmap&)> setup;
        TRGB want;
    };
    const Case cases[] = {
        {kx8p, [](TKXBitmap& b) { b.SetPalette(9, Rgb(1, 200, 3)); b.SetPixels_kx8(1, 1, 9); }, Rgb(1, 200, 3)},
        {kx1g, [](TKXBitmap& b) { b.SetPixels_kx1g(1, 1, true); }, Grey(255)},
        {kx8g, [](TKXBitmap& b) { b.SetPixels_kx8(1, 1, 99); }, Grey(99)},
        {kx16g, [](TKXBitmap& b) { b.SetPixels_kx16g(1, 1, 0x7788); }, Grey(0x77)},
        {kx48RGB, [](TKXBitmap& b) { b.SetPixels_kx48RGB(1, 1, TRGB48{0x1100, 0x2200, 0x3300}); }, Rgb(0x11, 0x22, 0x33)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        TKXBitmap b(3, 3, c.format);
        for (int y = 0; y < 3; ++y)
            std::memset(b.GetScanLine(y), 0, static_cast<size_t>(b.GetRowLen()));
        c.setup(b);
        QImage target(5, 5, QImage::Format_RGB32);
        target.fill(qRgb(5, 5, 5));
        TCanvas tc(&target);
        b.DrawToCanvas(&tc, 1, 1);
        EXPECT_EQ(target.pixel(2, 2), qRgb(c.want.r, c.want.g, c.want.b));
        EXPECT_EQ(target.pixel(1, 1), qRgb(0, 0, 0));
        EXPECT_EQ(target.pixel(0, 0), qRgb(5, 5, 5));
    }
}
