// Rendering on hostile geometry: source rectangles past the image, caller tables pointing
// anywhere, extreme arguments and settings, file-kept images, an image drawn onto itself
// and alpha layers of another size. Run under the address and undefined-behaviour checks.
#include <gtest/gtest.h>

#include <QImage>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/canvas.h"

namespace {

using TImage = std::unique_ptr<TKXBitmap>;

constexpr TKXPixelFormat kFormats[] = {kx1g, kx8p, kx8g, kx16g, kx24RGB, kx32f, kxCMYK, kx48RGB, kxCIELab};

uint8_t Noise(uint32_t i)
{
    i = i * 2654435761u;
    return static_cast<uint8_t>((i >> 16) ^ (i >> 7));
}

// An image of noise at the location its threshold gives (0: a temporary file).
TImage NoiseImage(int w, int h, TKXPixelFormat pf, uint32_t Seed, int64_t MinFileSize = int64_t(1) << 40)
{
    auto b = std::make_unique<TKXBitmap>();
    b->SetMinFileSize(MinFileSize);
    b->Allocate(w, h, pf);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < b->GetRowLen(); ++i)
            row[i] = Noise(static_cast<uint32_t>(y * 7919 + i) + Seed * 104729u);
        if (pf == kx32f)
            for (int x = 0; x < w; ++x) {
                const float v = static_cast<float>(Noise(static_cast<uint32_t>(x + y * w)) / 200.0);
                std::memcpy(row + x * 4, &v, 4);
            }
    }
    if (pf == kx8p)
        for (int i = 0; i < 256; ++i)
            b->SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    return b;
}

TImage Dest24(int w, int h, uint8_t Byte, int64_t MinFileSize = int64_t(1) << 40)
{
    auto b = std::make_unique<TKXBitmap>();
    b->SetMinFileSize(MinFileSize);
    b->Allocate(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        std::memset(b->GetScanLine(y), Byte, static_cast<size_t>(b->GetRowLen()));
    return b;
}

std::string Packed(TKXBitmap* b)
{
    std::string out;
    for (int y = 0; y < b->GetHeight(); ++y)
        out.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(b->GetWidth()) * 3);
    return out;
}

// Equal byte strings, or where they first differ.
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

// Every row byte of any format.
std::string RawRows(TKXBitmap* b)
{
    std::string out;
    for (int y = 0; y < b->GetHeight(); ++y)
        out.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(b->GetRowLen()));
    return out;
}

void AddAlpha(TKXBitmap* b)
{
    for (int y = 0; y < b->GetHeight(); ++y)
        for (int x = 0; x < b->GetWidth(); ++x)
            b->SetAlpha(x, y, (x * 37 + y * 11) & 255);
}

}  // namespace

// xSrc = Width - 5 with dxSrc = 50 (and the same on rows): only the five columns that
// exist are read, at 1:1, zoomed and reduced, plain and mixed, for every format.
TEST(HostileRender, SourceRectanglePastTheEdge)
{
    for (TKXPixelFormat pf : kFormats) {
        SCOPED_TRACE(int(pf));
        TImage src = NoiseImage(37, 23, pf, 1);
        AddAlpha(src.get());
        struct Call {
            int dxDst, dyDst, opacity;
            TResampleFilter filter;
        };
        for (const Call& c : {Call{50, 50, 255, rfNone}, Call{100, 90, 255, rfNone}, Call{20, 20, 128, rfNone},
                              Call{50, 50, 255, rfTriangle}, Call{120, 70, 200, rfBilinear}}) {
            TImage dst = Dest24(130, 110, 9);
            src->RenderToTKXBitmapEx(dst.get(), 2, 3, c.dxDst, c.dyDst, 32, 18, 50, 50, c.opacity, c.filter,
                                     kxlNormal);
            src->StretchRectTo(dst.get(), 2, 3, c.dxDst, c.dyDst, 32, 18, 50, 50, c.filter, c.opacity);
        }
    }
    // At 1:1 exactly the five columns and rows are drawn.
    TImage src = NoiseImage(37, 23, kx24RGB, 2);
    TImage dst = Dest24(60, 60, 9);
    src->RenderToTKXBitmapEx(dst.get(), 2, 3, 50, 50, 32, 18, 50, 50, 255, rfNone, kxlNormal);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            const bool in = x >= 2 && x < 7 && y >= 3 && y < 8;
            const TRGB want = in ? src->GetPixels_kx24RGB(32 + x - 2, 18 + y - 3) : TRGB{9, 9, 9};
            ASSERT_TRUE(dst->GetPixels_kx24RGB(x, y) == want) << x << "," << y;
        }
}

// Caller tables with entries outside the image skip those columns and rows; short tables
// and short or holed row tables limit the drawing.
TEST(HostileRender, OutOfRangeCallerTables)
{
    const int W = 16, H = 12;
    const int32_t bad[] = {-1, W, INT32_MAX, INT32_MIN, -100000};
    for (TKXPixelFormat pf : kFormats) {
        SCOPED_TRACE(int(pf));
        TImage src = NoiseImage(W, H, pf, 3);
        for (int opacity : {255, 77}) {
            std::vector<int32_t> xt(20), yt(15);
            for (size_t i = 0; i < xt.size(); ++i)
                xt[i] = i % 3 == 1 ? bad[i % 5] : static_cast<int32_t>(i * 5 % W);
            for (size_t i = 0; i < yt.size(); ++i)
                yt[i] = i % 4 == 2 ? bad[i % 5] : static_cast<int32_t>(i * 7 % H);
            yt.back() = H;  // the last row is cut as well
            TImage dst = Dest24(40, 30, 9);
            TImage plain = Dest24(40, 30, 9);
            std::vector<uint8_t*> rows;
            src->RenderToTKXBitmap(dst.get(), rows, xt, yt, nullptr, 5, 4, 30, 25, 0, 0, W, H, true, false, opacity,
                                   rfNone, true, kxlAdd);
            // Each drawn pixel equals a 1x1 render of its source pixel; skipped ones stay.
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) {
                    const int i = x - 5, j = y - 4;
                    const bool ok = i >= 0 && i < 20 && j >= 0 && j < 15 && xt[size_t(i)] >= 0 && xt[size_t(i)] < W &&
                                    yt[size_t(j)] >= 0 && yt[size_t(j)] < H;
                    if (ok)
                        src->RenderToTKXBitmapEx(plain.get(), x, y, 1, 1, xt[size_t(i)], yt[size_t(j)], 1, 1, opacity,
                                                 rfNone, kxlAdd);
                }
            ASSERT_TRUE(SameBytes(Packed(dst.get()), Packed(plain.get())));
        }
    }
    // A short row table with holes: only the rows it has are drawn.
    TImage src = NoiseImage(W, H, kx24RGB, 4);
    TImage dst = Dest24(W, H, 9);
    std::vector<uint8_t*> rows(5);
    for (int r = 0; r < 5; ++r)
        rows[size_t(r)] = r == 2 ? nullptr : dst->GetScanLine(r);
    std::vector<int32_t> xt, yt;
    src->RenderToTKXBitmap(dst.get(), rows, xt, yt, nullptr, 0, 0, W, H, 0, 0, W, H, true, true, 255, rfNone, true,
                           kxlNormal);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool drawn = y < 5 && y != 2;
            ASSERT_TRUE(dst->GetPixels_kx24RGB(x, y) == (drawn ? src->GetPixels_kx24RGB(x, y) : TRGB{9, 9, 9}))
                << x << "," << y;
        }
}

// Extreme integers for every argument, out-of-range opacities and settings at their limits
// draw something or nothing, never outside a buffer.
TEST(HostileRender, ExtremeArgumentsAndSettings)
{
    const int M = INT_MAX, m = INT_MIN;
    struct Geo {
        int xD, yD, dxD, dyD, xS, yS, dxS, dyS;
    };
    const Geo geos[] = {
        {m, m, M, M, 0, 0, 10, 10},   {-5, -5, M, M, m, m, M, M},    {0, 0, 40, 40, M, M, M, M},
        {M, M, M, M, 0, 0, 10, 10},   {-M, 0, M, 1, 0, 0, M, 1},     {0, 0, 1, 1, 0, 0, M, M},
        {39, 29, M, M, 9, 9, 1, 1},   {-1000000, -3, 1000010, 30, 0, 0, 10, 10}, {0, 0, 40, 30, -3, -7, 13, 17},
        {1, 1, 38, 28, 0, 0, 1, 1},   {0, 0, 1, 1, 0, 0, 10, 10},
    };
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Settings {
        double black, white;
        int contrast, offset, opacity;
    };
    const Settings settings[] = {
        {0, 0, 0, 0, 255},         {nan, 200, INT_MAX, INT_MAX, -5},  {-inf, inf, INT_MIN, INT_MIN, 1000},
        {1e300, -1e300, -101, 7, 128}, {200, 100, 1000000, -1000000, 254}, {0.5, 0.5000001, 10, 300, 1},
    };
    const TRect updates[] = {{m, m, M, M}, {M, M, m, m}, {5, 5, 5, 5}};
    for (TKXPixelFormat pf : kFormats) {
        SCOPED_TRACE(int(pf));
        TImage src = NoiseImage(10, 10, pf, 5);
        AddAlpha(src.get());
        for (const Settings& s : settings) {
            src->BlackValue = s.black;
            src->WhiteValue = s.white;
            src->Contrast = s.contrast;
            for (int i = 0; i < 4; ++i)
                src->SetChannelOffset(i, s.offset);
            for (const Geo& g : geos) {
                TImage dst = Dest24(40, 30, 9);
                for (TResampleFilter f : {rfNone, rfTriangle, rfProjectWB}) {
                    src->RenderToTKXBitmapEx(dst.get(), g.xD, g.yD, g.dxD, g.dyD, g.xS, g.yS, g.dxS, g.dyS, s.opacity,
                                             f, kxlOverlay);
                    src->StretchRectTo(dst.get(), g.xD, g.yD, g.dxD, g.dyD, g.xS, g.yS, g.dxS, g.dyS, f, s.opacity);
                }
                for (const TRect& u : updates) {
                    std::vector<uint8_t*> rows;
                    std::vector<int32_t> xt, yt;
                    src->RenderToTKXBitmap(dst.get(), rows, xt, yt, &u, g.xD, g.yD, g.dxD, g.dyD, g.xS, g.yS, g.dxS,
                                           g.dyS, true, true, s.opacity, rfNone, false, kxlNormal);
                    // Tables handed back are reusable at the same geometry.
                    src->RenderToTKXBitmap(dst.get(), rows, xt, yt, &u, g.xD, g.yD, g.dxD, g.dyD, g.xS, g.yS, g.dxS,
                                           g.dyS, true, true, s.opacity, rfNone, true, kxlNormal);
                }
            }
        }
    }
    // Canvas rectangles beyond the coordinates draw nothing; a huge stretched copy is made of
    // the part on the canvas only.
    TImage src = NoiseImage(10, 10, kx24RGB, 6);
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(0);
    TCanvas canvas(&img);
    src->RenderToCanvas(&canvas, M, M, M, M, rfNone, 1);
    src->RenderToCanvas(&canvas, m, m, M, M, rfNone, 1);
    src->RenderToCanvas(&canvas, -5, -5, 0, -3, rfTriangle, 2);
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_NO_THROW(src->RenderToCanvas(&canvas, 0, 0, 2000000000, 2000000000, rfTriangle, 2));
    EXPECT_NE(img.pixel(19, 19), qRgb(0, 0, 0));
    img.fill(0);
    src->RenderToCanvas(&canvas, -1000000, -1000000, 1000010, 1000010, rfNone, 3);
    EXPECT_NE(img.pixel(5, 5), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(15, 15), qRgb(0, 0, 0));
}

// A file-kept destination (rows mapped for the call and written back) and a file-kept
// source give the bytes a memory destination gets.
TEST(HostileRender, FileKeptImagesRenderLikeMemory)
{
    struct Geo {
        int xD, yD, dxD, dyD, xS, yS, dxS, dyS;
    };
    const Geo geos[] = {{0, 0, 31, 17, 0, 0, 31, 17}, {-7, 3, 80, 45, 2, 1, 29, 15}, {4, 2, 12, 7, 0, 0, 31, 17}};
    for (TKXPixelFormat pf : kFormats) {
        SCOPED_TRACE(int(pf));
        TImage memSrc = NoiseImage(31, 17, pf, 7);
        TImage fileSrc = NoiseImage(31, 17, pf, 7, 0);
        ASSERT_EQ(fileSrc->GetLocation(), kxFile);
        AddAlpha(memSrc.get());
        AddAlpha(fileSrc.get());
        const std::string before = RawRows(fileSrc.get());
        for (const Geo& g : geos)
            for (int opacity : {255, 140})
                for (bool alpha : {false, true})
                    for (bool solid : {false, true}) {
                        TImage mem = Dest24(70, 50, 33);
                        TImage file = Dest24(70, 50, 33, 0);
                        ASSERT_EQ(file->GetLocation(), kxFile);
                        const TRect update{3, 2, 60, 40};
                        std::vector<uint8_t*> r1, r2;
                        std::vector<int32_t> a1, b1, a2, b2;
                        memSrc->RenderToTKXBitmap(mem.get(), r1, a1, b1, &update, g.xD, g.yD, g.dxD, g.dyD, g.xS,
                                                  g.yS, g.dxS, g.dyS, alpha, solid, opacity, rfNone, true, kxlNormal);
                        fileSrc->RenderToTKXBitmap(file.get(), r2, a2, b2, &update, g.xD, g.yD, g.dxD, g.dyD, g.xS,
                                                   g.yS, g.dxS, g.dyS, alpha, solid, opacity, rfNone, false,
                                                   kxlNormal);
                        EXPECT_TRUE(r2.empty());  // mapped rows are never handed back
                        ASSERT_TRUE(SameBytes(Packed(file.get()), Packed(mem.get())))
                            << g.xD << " " << opacity << " " << alpha << " " << solid;
                    }
        // StretchRectTo into a file-kept image, alpha layer included.
        TImage mem = Dest24(50, 30, 1), file = Dest24(50, 30, 1, 0);
        memSrc->StretchRectTo(mem.get(), -3, 2, 60, 25, 1, 1, 29, 15, rfNone, 200);
        fileSrc->StretchRectTo(file.get(), -3, 2, 60, 25, 1, 1, 29, 15, rfNone, 200);
        ASSERT_TRUE(SameBytes(Packed(file.get()), Packed(mem.get())));
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 50; ++x)
                ASSERT_EQ(file->GetAlpha(x, y), mem->GetAlpha(x, y));
        // The source was only read.
        EXPECT_TRUE(SameBytes(RawRows(fileSrc.get()), before));
        EXPECT_TRUE(SameBytes(RawRows(fileSrc.get()), RawRows(memSrc.get())));
    }
}

// An image drawn onto itself reads the pixels it had before the call.
TEST(HostileRender, ImageOntoItself)
{
    TImage img = NoiseImage(40, 30, kx24RGB, 8);
    TImage copy = NoiseImage(40, 30, kx24RGB, 8);
    TImage want = NoiseImage(40, 30, kx24RGB, 8);
    copy->RenderToTKXBitmapEx(want.get(), 5, 3, 60, 45, 0, 0, 40, 30, 150, rfNone, kxlNormal);
    img->RenderToTKXBitmapEx(img.get(), 5, 3, 60, 45, 0, 0, 40, 30, 150, rfNone, kxlNormal);
    EXPECT_TRUE(SameBytes(Packed(img.get()), Packed(want.get())));
    TKXBitmap snapshot;
    snapshot.Assign(img.get());
    snapshot.StretchRectTo(want.get(), 2, 2, 20, 20, 0, 0, 40, 30, rfNone, 90);
    img->StretchRectTo(img.get(), 2, 2, 20, 20, 0, 0, 40, 30, rfNone, 90);
    EXPECT_TRUE(SameBytes(Packed(img.get()), Packed(want.get())));
}

// An alpha layer whose size is not the image's is not used (and never read past its end).
TEST(HostileRender, AlphaLayerOfAnotherSize)
{
    std::vector<uint8_t> block(static_cast<size_t>(64) * 48 * 3 + 64);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = Noise(static_cast<uint32_t>(i));
    TKXBitmap img(6, 5, kx24RGB);
    img.SetAlpha(1, 1, 10);  // a 6 x 5 layer, not Full
    img.EncapsulateMemory(block.data(), 64, 48, kx24RGB, false);
    ASSERT_TRUE(img.GetHasAlphaChannel());
    ASSERT_EQ(img.GetAlphaChannel()->GetWidth(), 6);
    TKXBitmap plain;
    plain.EncapsulateMemory(block.data(), 64, 48, kx24RGB, false);
    for (TResampleFilter f : {rfNone, rfTriangle}) {
        TImage a = Dest24(100, 80, 5), b = Dest24(100, 80, 5);
        img.RenderToTKXBitmapEx(a.get(), 0, 0, 100, 80, 0, 0, 64, 48, 255, f, kxlNormal);
        plain.RenderToTKXBitmapEx(b.get(), 0, 0, 100, 80, 0, 0, 64, 48, 255, f, kxlNormal);
        EXPECT_TRUE(SameBytes(Packed(a.get()), Packed(b.get())));
        img.StretchRectTo(a.get(), 0, 0, 100, 80, 0, 0, 64, 48, f, 200);
        EXPECT_EQ(a->GetAlpha(90, 70), 200);
    }
}
