// The platform bitmap: raw rows against what Qt reads from them, resizing, format
// conversion, deep copies, stable rows and the colour table.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/system.h"

namespace {

struct FormatInfo {
    TPixelFormat Format;
    int Bits;  // bits of one pixel in a row
    const char* Name;
};

const FormatInfo kFormats[] = {
    {pf1bit, 1, "pf1bit"},   {pf4bit, 4, "pf4bit"},   {pf8bit, 8, "pf8bit"},
    {pf15bit, 16, "pf15bit"}, {pf16bit, 16, "pf16bit"}, {pf24bit, 24, "pf24bit"},
    {pf32bit, 32, "pf32bit"}, {pfDevice, 32, "pfDevice"},
};

int BitsOf(TPixelFormat f)
{
    for (const auto& i : kFormats)
        if (i.Format == f)
            return i.Bits;
    return 0;
}

const char* NameOf(TPixelFormat f)
{
    for (const auto& i : kFormats)
        if (i.Format == f)
            return i.Name;
    return "?";
}

// The raw value of pixel x of a row: bits MSB-first for 1 and 4 bits, bytes little-endian
// (so a 24-bit value is B | G << 8 | R << 16).
uint32_t GetRaw(const uint8_t* row, int bits, int x)
{
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (row[x >> 1] & 0xF) : (row[x >> 1] >> 4);
    default: {
        const int n = bits / 8;
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint32_t(row[x * n + i]) << (8 * i);
        return v;
    }
    }
}

void SetRaw(uint8_t* row, int bits, int x, uint32_t v)
{
    switch (bits) {
    case 1: {
        const uint8_t m = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = (v & 1) ? (row[x >> 3] | m) : (row[x >> 3] & ~m);
        break;
    }
    case 4: {
        const int shift = (x & 1) ? 0 : 4;
        row[x >> 1] = uint8_t((row[x >> 1] & ~(0xF << shift)) | ((v & 0xF) << shift));
        break;
    }
    default:
        for (int i = 0; i < bits / 8; ++i)
            row[x * (bits / 8) + i] = uint8_t(v >> (8 * i));
    }
}

// A value per pixel that differs between neighbours and uses the high bits too.
uint32_t Pattern(int x, int y, int bits)
{
    const uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y + 1) * 40503u;
    const uint32_t v = h ^ (h >> 13);
    return bits >= 32 ? v : v & ((1u << bits) - 1);
}

void FillPattern(TBitmap& bm)
{
    const int bits = BitsOf(bm.GetPixelFormat());
    for (int y = 0; y < bm.GetHeight(); ++y)
        for (int x = 0; x < bm.GetWidth(); ++x)
            SetRaw(bm.ScanLine(y), bits, x, Pattern(x, y, bits));
}

std::vector<std::vector<uint32_t>> RawPixels(TBitmap& bm)
{
    const int bits = BitsOf(bm.GetPixelFormat());
    std::vector<std::vector<uint32_t>> out(bm.GetHeight());
    for (int y = 0; y < bm.GetHeight(); ++y)
        for (int x = 0; x < bm.GetWidth(); ++x)
            out[y].push_back(GetRaw(bm.ScanLine(y), bits, x));
    return out;
}

void Shape(TBitmap& bm, TPixelFormat f, int w, int h)
{
    bm.SetPixelFormat(f);
    bm.SetSize(w, h);
}

class LimitGuard {
public:
    explicit LimitGuard(int64_t v) : FOld(TBitmap::MaxBytes) { TBitmap::MaxBytes = v; }
    ~LimitGuard() { TBitmap::MaxBytes = FOld; }

private:
    int64_t FOld;
};

}  // namespace

// What we write through ScanLine is what Qt reads back, format by format.
TEST(TBitmapRows, RawRowsAgreeWithQImagePixels)
{
    for (const auto& fi : kFormats) {
        if (fi.Format == pf4bit)
            continue;  // our own raster; covered by the resize and conversion tests
        SCOPED_TRACE(fi.Name);
        TBitmap bm;
        Shape(bm, fi.Format, 13, 5);  // odd width: rows carry padding
        ASSERT_EQ(bm.GetWidth(), 13);
        ASSERT_EQ(bm.GetHeight(), 5);
        EXPECT_GE(bm.RowBytes(), (13 * fi.Bits + 7) / 8);
        EXPECT_EQ(bm.RowBytes() % 4, 0);
        EXPECT_EQ(bm.ScanLine(-1), nullptr);
        EXPECT_EQ(bm.ScanLine(5), nullptr);
        if (fi.Format == pf8bit) {
            std::vector<TPaletteEntry> pal(256);
            for (int i = 0; i < 256; ++i)
                pal[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
            bm.SetPaletteEntries(0, pal.data(), 256);
        }
        FillPattern(bm);
        const QImage q = bm.ToQImage();
        ASSERT_EQ(q.width(), 13);
        ASSERT_EQ(q.height(), 5);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 13; ++x) {
                const uint32_t v = Pattern(x, y, fi.Bits);
                const QRgb p = q.pixel(x, y);
                SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
                switch (fi.Format) {
                case pf1bit:
                    EXPECT_EQ(p & 0xFFFFFF, v ? 0xFFFFFFu : 0u);  // default table: 0 black, 1 white
                    break;
                case pf8bit:
                    EXPECT_EQ(qRed(p), int(v));
                    EXPECT_EQ(qGreen(p), int(255 - v));
                    EXPECT_EQ(qBlue(p), int(uint8_t(v * 7)));
                    break;
                case pf15bit:
                    EXPECT_EQ(qRed(p) >> 3, int((v >> 10) & 31));
                    EXPECT_EQ(qGreen(p) >> 3, int((v >> 5) & 31));
                    EXPECT_EQ(qBlue(p) >> 3, int(v & 31));
                    break;
                case pf16bit:
                    EXPECT_EQ(qRed(p) >> 3, int(v >> 11));
                    EXPECT_EQ(qGreen(p) >> 2, int((v >> 5) & 63));
                    EXPECT_EQ(qBlue(p) >> 3, int(v & 31));
                    break;
                default:  // 24 and 32 bits: bytes B, G, R (, unused)
                    EXPECT_EQ(p & 0xFFFFFF, v & 0xFFFFFF);
                }
            }
        }
    }
}

// Growing and shrinking keep the top-left pixels and zero the new ones, even when the old
// rows' padding was dirtied by a caller writing whole rows.
TEST(TBitmapResize, KeepsTopLeftPixelsAndZeroesNewOnes)
{
    struct Case {
        int W, H;
    };
    const Case sizes[] = {{5, 4}, {20, 10}, {9, 3}, {3, 12}};
    for (const auto& fi : kFormats) {
        for (const auto& c : sizes) {
            SCOPED_TRACE(std::string(fi.Name) + " to " + std::to_string(c.W) + "x" + std::to_string(c.H));
            TBitmap bm;
        Shape(bm, fi.Format, 9, 6);
            for (int y = 0; y < 6; ++y)
                std::memset(bm.ScanLine(y), 0xFF, static_cast<size_t>(bm.RowBytes()));
            FillPattern(bm);
            const auto before = RawPixels(bm);
            bm.SetSize(c.W, c.H);
            ASSERT_EQ(bm.GetWidth(), c.W);
            ASSERT_EQ(bm.GetHeight(), c.H);
            ASSERT_EQ(bm.GetPixelFormat(), fi.Format);
            const auto after = RawPixels(bm);
            for (int y = 0; y < c.H; ++y)
                for (int x = 0; x < c.W; ++x)
                    ASSERT_EQ(after[y][x], (x < 9 && y < 6) ? before[y][x] : 0u) << x << "," << y;
        }
    }
}

TEST(TBitmapResize, OversizeIsRefusedAndLeavesTheBitmapAlone)
{
    for (TPixelFormat f : {pf1bit, pf4bit, pf24bit, pf32bit}) {
        SCOPED_TRACE(NameOf(f));
        TBitmap bm;
        Shape(bm, f, 4, 4);
        FillPattern(bm);
        const auto before = RawPixels(bm);
        EXPECT_THROW(bm.SetSize(INT_MAX, INT_MAX), EOutOfMemory);
        {
            LimitGuard limit(1 << 20);
            EXPECT_THROW(bm.SetSize(4096, 4096), EOutOfMemory);
            bm.SetSize(64, 64);  // within the limit
            bm.SetSize(4, 4);
        }
        EXPECT_EQ(bm.GetWidth(), 4);
        EXPECT_EQ(bm.GetHeight(), 4);
        EXPECT_EQ(RawPixels(bm), before);
    }
}

// Converting to each format and back to 24 bits keeps colours the target can hold.
TEST(TBitmapFormat, SetPixelFormatConvertsPixels)
{
    const QRgb primaries[] = {qRgb(0, 0, 0),     qRgb(255, 255, 255), qRgb(255, 0, 0),
                              qRgb(0, 255, 0),   qRgb(0, 0, 255),     qRgb(255, 255, 0)};
    const QRgb blackWhite[] = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    struct Case {
        TPixelFormat Format;
        bool OnlyBlackWhite;
    };
    const Case cases[] = {{pf1bit, true},   {pf4bit, false},  {pf8bit, false}, {pf15bit, false},
                          {pf16bit, false}, {pf32bit, false}, {pfDevice, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(NameOf(c.Format));
        const QRgb* colours = c.OnlyBlackWhite ? blackWhite : primaries;
        const int n = c.OnlyBlackWhite ? 2 : 6;
        TBitmap bm;
        Shape(bm, pf24bit, 7, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                SetRaw(bm.ScanLine(y), 24, x, colours[(x + y) % n] & 0xFFFFFF);
        bm.SetPixelFormat(c.Format);
        ASSERT_EQ(bm.GetPixelFormat(), c.Format);
        ASSERT_EQ(bm.GetWidth(), 7);
        ASSERT_EQ(bm.GetHeight(), 3);
        const QImage q = bm.ToQImage();
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(q.pixel(x, y) & 0xFFFFFF, colours[(x + y) % n] & 0xFFFFFF) << x << "," << y;
        bm.SetPixelFormat(pf24bit);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(GetRaw(bm.ScanLine(y), 24, x), colours[(x + y) % n] & 0xFFFFFF) << x << "," << y;
    }
}

TEST(TBitmapFormat, PaletteFormatsConvertThroughTheirTable)
{
    TBitmap bm;
    Shape(bm, pf8bit, 3, 1);
    const TPaletteEntry pal[3] = {{10, 20, 30, 0}, {200, 100, 50, 0}, {1, 2, 3, 0}};
    bm.SetPaletteEntries(0, pal, 3);
    for (int x = 0; x < 3; ++x)
        bm.ScanLine(0)[x] = uint8_t(2 - x);
    bm.SetPixelFormat(pf24bit);
    EXPECT_EQ(bm.GetPaletteCount(), 0);
    EXPECT_EQ(GetRaw(bm.ScanLine(0), 24, 0), 3u | 2u << 8 | 1u << 16);
    EXPECT_EQ(GetRaw(bm.ScanLine(0), 24, 1), 50u | 100u << 8 | 200u << 16);
    EXPECT_EQ(GetRaw(bm.ScanLine(0), 24, 2), 30u | 20u << 8 | 10u << 16);
}

// A copy owns its rows and table: writes on either side never show on the other.
TEST(TBitmapAssign, IsDeep)
{
    for (const auto& fi : kFormats) {
        SCOPED_TRACE(fi.Name);
        TBitmap src;
        Shape(src, fi.Format, 11, 4);
        FillPattern(src);
        const auto pixels = RawPixels(src);
        TBitmap copy;
        copy.Assign(&src);
        ASSERT_EQ(copy.GetPixelFormat(), fi.Format);
        ASSERT_EQ(copy.GetWidth(), 11);
        ASSERT_EQ(copy.GetHeight(), 4);
        EXPECT_EQ(RawPixels(copy), pixels);
        const auto table = copy.GetPaletteEntries();

        for (int y = 0; y < 4; ++y)
            std::memset(src.ScanLine(y), 0x5A, static_cast<size_t>(src.RowBytes()));
        const TPaletteEntry red{255, 0, 0, 0};
        src.SetPaletteEntries(0, &red, 1);
        EXPECT_EQ(RawPixels(copy), pixels);
        EXPECT_EQ(copy.GetPaletteEntries().size(), table.size());
        if (!table.empty()) {
            EXPECT_EQ(copy.GetPaletteEntries()[0].Red, table[0].Red);
        }

        const auto srcNow = RawPixels(src);
        for (int y = 0; y < 4; ++y)
            std::memset(copy.ScanLine(y), 0, static_cast<size_t>(copy.RowBytes()));
        EXPECT_EQ(RawPixels(src), srcNow);

        copy.Assign(&copy);  // onto itself: nothing
        EXPECT_EQ(copy.GetWidth(), 11);
    }
}

// Drawing code holds a ToQImage() result while filters write through ScanLine: the rows
// must stay where they are, since the bitmap never shares its pixels.
TEST(TBitmapRows, AddressesStayWhileAQImageIsAlive)
{
    for (const auto& fi : kFormats) {
        SCOPED_TRACE(fi.Name);
        TBitmap bm;
        Shape(bm, fi.Format, 10, 6);
        std::vector<uint8_t*> rows;
        for (int y = 0; y < 6; ++y)
            rows.push_back(bm.ScanLine(y));
        const QImage held = bm.ToQImage();
        QImage another = held;  // a second owner of whatever ToQImage returned
        FillPattern(bm);
        const TPaletteEntry e{9, 9, 9, 0};
        bm.SetPaletteEntries(0, &e, 1);
        for (int y = 0; y < 6; ++y)
            EXPECT_EQ(bm.ScanLine(y), rows[y]) << "row " << y;
        // Writing into the QImage we were given must not reach the bitmap.
        const auto pixels = RawPixels(bm);
        another.fill(0);
        EXPECT_EQ(RawPixels(bm), pixels);
        for (int y = 0; y < 6; ++y)
            EXPECT_EQ(bm.ScanLine(y), rows[y]) << "row " << y;
    }
}

TEST(TBitmapPalette, EntriesRoundTrip)
{
    struct Case {
        TPixelFormat Format;
        int Count;
    };
    const Case cases[] = {{pf1bit, 2}, {pf4bit, 16}, {pf8bit, 256}, {pf24bit, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(NameOf(c.Format));
        TBitmap bm;
        Shape(bm, c.Format, 4, 2);
        ASSERT_EQ(bm.GetPaletteCount(), c.Count);
        if (c.Count == 0)
            continue;
        std::vector<TPaletteEntry> pal(c.Count);
        for (int i = 0; i < c.Count; ++i)
            pal[i] = {uint8_t(i * 3 + 1), uint8_t(250 - i), uint8_t(i ^ 0x55), 0};
        // Entries outside the table are dropped, the rest land.
        bm.SetPaletteEntries(-1, pal.data(), 1);
        bm.SetPaletteEntries(0, pal.data(), c.Count);
        bm.SetPaletteEntries(c.Count - 1, pal.data(), 3);
        pal[c.Count - 1] = pal[0];
        const auto got = bm.GetPaletteEntries();
        ASSERT_EQ(int(got.size()), c.Count);
        for (int i = 0; i < c.Count; ++i) {
            EXPECT_EQ(got[i].Red, pal[i].Red) << i;
            EXPECT_EQ(got[i].Green, pal[i].Green) << i;
            EXPECT_EQ(got[i].Blue, pal[i].Blue) << i;
        }
        // Qt draws the pixels with the same table, and it survives a resize.
        bm.SetSize(5, 3);
        const int bits = BitsOf(c.Format);
        for (int x = 0; x < 5; ++x)
            SetRaw(bm.ScanLine(2), bits, x, uint32_t(x) % c.Count);
        const QImage q = bm.ToQImage();
        for (int x = 0; x < 5; ++x) {
            const auto& e = pal[x % c.Count];
            EXPECT_EQ(q.pixel(x, 2) & 0xFFFFFF, qRgb(e.Red, e.Green, e.Blue) & 0xFFFFFF) << x;
        }
    }
}

// Rows of a 24-bit back buffer copied into a window surface give what Qt's own
// conversion gives, at lengths around the vector widths and from unaligned starts, and
// write nothing past the row.
TEST(TBitmapRows, BGR24ToRGB32MatchesQtAndStaysInTheRow)
{
    for (const int w : {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 64, 1921}) {
        SCOPED_TRACE(w);
        QImage bgr(std::max(w, 1) + 1, 1, QImage::Format_BGR888);
        uint32_t s = 12345;
        for (int i = 0; i < bgr.bytesPerLine(); ++i) {
            s = s * 1664525u + 1013904223u;
            bgr.bits()[i] = static_cast<uint8_t>(s >> 24);
        }
        // From the second pixel, so that the source is not aligned.
        const QImage want = bgr.copy(1, 0, std::max(w, 1), 1).convertToFormat(QImage::Format_RGB32);
        std::vector<uint32_t> got(size_t(w) + 2, 0xDEADBEEFu);
        BGR24ToRGB32(bgr.constBits() + 3, got.data() + 1, w);
        EXPECT_EQ(got.front(), 0xDEADBEEFu);
        EXPECT_EQ(got.back(), 0xDEADBEEFu);
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(got[size_t(x) + 1], reinterpret_cast<const uint32_t*>(want.constScanLine(0))[x]) << x;
    }
}

// Blocks of a large page or more start on a large-page boundary, so that all of their whole
// large pages can be mapped as such; the images over them are zeroed and writable.
TEST(SystemBlocks, LargeOnesStartOnLargePages)
{
    constexpr int64_t kLarge = int64_t(2) << 20;
    for (int64_t size : {kLarge, kLarge + 4096 * 3 + 5, 5 * kLarge - 1}) {
        SCOPED_TRACE(size);
        auto* p = static_cast<uint8_t*>(platform::SystemAlloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kLarge, 0u);
        EXPECT_EQ(p[0] | p[size - 1], 0);
        std::memset(p, 0x5A, static_cast<size_t>(size));
        platform::SystemFree(p, size);
    }
    const QImage img = SystemImage(1000, 700, 4000, QImage::Format_RGB32);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.bytesPerLine(), 4000);
    EXPECT_EQ(img.pixel(999, 699), qRgb(0, 0, 0));
    EXPECT_TRUE(SystemImage(0, 5, 16, QImage::Format_RGB32).isNull());
    EXPECT_TRUE(SystemImage(5, 5, INT64_MAX / 2, QImage::Format_RGB32).isNull());
}
