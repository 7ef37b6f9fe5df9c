// Packed DIBs into images: every RGB layout through its table or masks, both row orders,
// and headers, tables and rows that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/workbitmap.h"
#include "platform/dib.h"
#include "proc/dibimport.h"

#include "image_support.h"

using Kestrixproc::_CopyDIB2BitmapEx;
using Kestrixproc::_KXCopyDIB2Bitmap2Ex;

namespace {

// A packed DIB: header, Extra (table entries or masks, as 32-bit words), then Rows.
std::vector<uint8_t> Dib(int W, int H, int Bits, uint32_t Compression, const std::vector<uint32_t>& Extra,
                         const std::vector<uint8_t>& Rows, uint32_t ClrUsed = 0)
{
    std::vector<uint8_t> after;
    for (uint32_t e : Extra)
        for (int i = 0; i < 4; ++i)
            after.push_back(static_cast<uint8_t>(e >> (8 * i)));
    after.insert(after.end(), Rows.begin(), Rows.end());
    return kxtest::PackedDib(W, H, Bits, Compression, after, ClrUsed);
}

std::string Pixel(TKXBitmap& B, int X, int Y)
{
    const TRGB c = B.GetPixels(X, Y);
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

}  // namespace

TEST(DibImport, EveryLayoutThroughItsTableOrMasks)
{
    struct TCase {
        const char* Name;
        std::vector<uint8_t> D;
        std::vector<std::string> Row0;  // the top row, left to right, as r,g,b
    };
    const uint32_t white = 0xFFFFFF, black = 0, red = 0xFF0000, green = 0x00FF00;
    const std::vector<TCase> cases = {
        // 1 bit: a table {white, black} comes out right; rows bottom-up.
        {"1-bit white black", Dib(3, 2, 1, BI_RGB, {white, black}, {0x40, 0, 0, 0, 0xA0, 0, 0, 0}),
         {"0,0,0", "255,255,255", "0,0,0"}},
        {"1-bit black white", Dib(3, 2, 1, BI_RGB, {black, white}, {0, 0, 0, 0, 0xA0, 0, 0, 0}),
         {"255,255,255", "0,0,0", "255,255,255"}},
        // 4 bits of width 5: three bytes a row, the last low nibble unused.
        {"4-bit", Dib(5, 1, 4, BI_RGB, {black, red, green}, {0x12, 0x01, 0x2F, 0}, 3),
         {"255,0,0", "0,255,0", "0,0,0", "255,0,0", "0,255,0"}},
        // Entries past the table are black.
        {"8-bit", Dib(3, 1, 8, BI_RGB, {red, green}, {1, 0, 7, 0}, 2), {"0,255,0", "255,0,0", "0,0,0"}},
        {"16-bit 555", Dib(2, 1, 16, BI_RGB, {}, {0xFF, 0x7F, 0x00, 0x7C}), {"248,248,248", "248,0,0"}},
        {"16-bit 565", Dib(2, 1, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, {0xFF, 0xFF, 0xE0, 0x07}),
         {"248,252,248", "0,252,0"}},
        {"24-bit", Dib(1, 1, 24, BI_RGB, {}, {1, 2, 3, 0}), {"3,2,1"}},
        {"32-bit", Dib(2, 1, 32, BI_RGB, {}, {1, 2, 3, 99, 4, 5, 6, 99}), {"3,2,1", "6,5,4"}},
        // Red in the low byte: the masks decide.
        {"32-bit fields", Dib(1, 1, 32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}, {10, 20, 30, 0}), {"10,20,30"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKXBitmap b;
        const int bits = _CopyDIB2BitmapEx(c.D.data(), static_cast<int64_t>(c.D.size()), &b);
        TKXDibInfoHeader h;
        std::memcpy(&h, c.D.data(), 40);
        EXPECT_EQ(bits, h.biBitCount);
        ASSERT_EQ(b.GetWidth(), h.biWidth);
        EXPECT_EQ(b.GetPixelFormat(), h.biBitCount == 1 ? kx1g : kx24RGB);
        for (size_t x = 0; x < c.Row0.size(); ++x)
            EXPECT_EQ(Pixel(b, static_cast<int>(x), 0), c.Row0[x]) << "x " << x;
        // The same into a device-independent bitmap.
        TKXDibbitmap dib;
        EXPECT_EQ(_KXCopyDIB2Bitmap2Ex(c.D.data(), static_cast<int64_t>(c.D.size()), &dib), bits);
        EXPECT_EQ(dib.GetBitCount(), h.biBitCount == 1 ? 1 : 24);
        EXPECT_EQ(dib.GetWidth(), h.biWidth);
    }
}

TEST(DibImport, RowOrderAndRowsGivenApart)
{
    // Two rows of one pixel: first in memory blue, then green.
    const std::vector<uint8_t> rows = {255, 0, 0, 0, 0, 255, 0, 0};
    for (int height : {2, -2}) {
        const auto d = Dib(1, height, 24, BI_RGB, {}, rows);
        TKXBitmap b;
        _CopyDIB2BitmapEx(d.data(), static_cast<int64_t>(d.size()), &b);
        ASSERT_EQ(b.GetHeight(), 2);
        // Bottom-up: the first row in memory is the bottom one; top-down the top one.
        EXPECT_EQ(Pixel(b, 0, 0), height > 0 ? "0,255,0" : "0,0,255");
    }
    const auto header = Dib(1, 2, 24, BI_RGB, {}, {});
    TKXBitmap b;
    _CopyDIB2BitmapEx(header.data(), 40, &b, rows.data(), static_cast<int64_t>(rows.size()));
    EXPECT_EQ(Pixel(b, 0, 1), "0,0,255");
}

TEST(DibImport, WhatDoesNotFitLeavesTheImage)
{
    const auto good = Dib(2, 2, 8, BI_RGB, {0x112233}, std::vector<uint8_t>(8, 0), 1);
    struct TCase {
        const char* Name;
        std::vector<uint8_t> D;
    };
    std::vector<TCase> cases = {
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 39)},
        {"rows cut", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"table past the end", Dib(1, 1, 8, BI_RGB, {1, 2}, {}, 200)},
        {"more entries than bits", Dib(1, 1, 1, BI_RGB, {1, 2, 3}, {0, 0, 0, 0}, 3)},
        {"bit count 7", Dib(1, 1, 7, BI_RGB, {}, std::vector<uint8_t>(4, 0))},
        {"run-length", Dib(1, 1, 8, BI_RLE8, {}, std::vector<uint8_t>(8, 0))},
        {"YUY2 short", Dib(2, 1, 16, 0x32595559, {}, std::vector<uint8_t>(3, 0))},
        {"masks missing", Dib(1, 1, 16, BI_BITFIELDS, {0xF800}, {})},
        {"width 0", Dib(0, 1, 24, BI_RGB, {}, std::vector<uint8_t>(4, 0))},
        {"width 70000", Dib(70000, 1, 24, BI_RGB, {}, std::vector<uint8_t>(210000, 0))},
        {"height INT_MIN", Dib(1, INT32_MIN, 24, BI_RGB, {}, std::vector<uint8_t>(4, 0))},
    };
    auto huge = Dib(1, 1, 24, BI_RGB, {}, std::vector<uint8_t>(4, 0));
    huge[0] = 0xFF;  // biSize past the whole
    cases.push_back({"header size", huge});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKXBitmap b(3, 3, kx24RGB);
        _CopyDIB2BitmapEx(c.D.data(), static_cast<int64_t>(c.D.size()), &b);
        EXPECT_EQ(b.GetWidth(), 3);
        EXPECT_EQ(b.GetHeight(), 3);
        TKXDibbitmap dib;
        _KXCopyDIB2Bitmap2Ex(c.D.data(), static_cast<int64_t>(c.D.size()), &dib);
        EXPECT_EQ(dib.GetWidth(), 0);
    }
    TKXBitmap b;
    EXPECT_EQ(_CopyDIB2BitmapEx(nullptr, 100, &b), 0);
    EXPECT_EQ(_CopyDIB2BitmapEx(good.data(), static_cast<int64_t>(good.size()), &b), 8);
    EXPECT_EQ(Pixel(b, 1, 1), "17,34,51");
}
