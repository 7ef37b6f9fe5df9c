// DIB and work rasters: row layout, refused sizes, copies, typed addresses, and the block
// copy between bottom-up row buffers and platform bitmaps.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/workbitmap.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"

using Kxcoreutils::KXBitmapMapXCopy;

namespace {

class MaxBytesGuard {
public:
    explicit MaxBytesGuard(int64_t v) : FOld(kxgMaxImageBytes) { kxgMaxImageBytes = v; }
    ~MaxBytesGuard() { kxgMaxImageBytes = FOld; }

private:
    int64_t FOld;
};

uint8_t Noise(uint32_t i)
{
    i = i * 2654435761u;
    return static_cast<uint8_t>((i >> 16) ^ (i >> 7));
}

void FillNoise(uint8_t* p, int64_t n, uint32_t seed)
{
    for (int64_t i = 0; i < n; ++i)
        p[i] = Noise(static_cast<uint32_t>(i) + seed * 7919u);
}

// Pixel x of a row of 1, 8 or 24 bits (24: B | G << 8 | R << 16).
uint32_t GetPx(const uint8_t* row, int bits, int64_t x)
{
    if (bits == 1)
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    if (bits == 8)
        return row[x];
    return row[x * 3] | row[x * 3 + 1] << 8 | row[x * 3 + 2] << 16;
}

void SetPx(uint8_t* row, int bits, int64_t x, uint32_t v)
{
    if (bits == 1) {
        const auto m = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>(v ? row[x >> 3] | m : row[x >> 3] & ~m);
    } else if (bits == 8) {
        row[x] = static_cast<uint8_t>(v);
    } else {
        for (int i = 0; i < 3; ++i)
            row[x * 3 + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

std::vector<uint8_t> BitmapBytes(TBitmap& bm)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < bm.GetHeight(); ++y)
        out.insert(out.end(), bm.ScanLine(y), bm.ScanLine(y) + bm.RowBytes());
    return out;
}

}  // namespace

// ---- TKXDibbitmap ----

TEST(TKXDibbitmap, RowsAreBottomUpIn32BitAlignedRows)
{
    struct Case {
        int W, H, Bits, RowLen;
        TKXPixelFormat Format;
    };
    const Case cases[] = {
        {33, 2, 1, 8, kx1g}, {32, 1, 1, 4, kx1g}, {5, 3, 24, 16, kx24RGB}, {1, 1, 24, 4, kx24RGB}, {10, 4, 8, 12, kxnull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + "x" + std::to_string(c.Bits));
        TKXDibbitmap dib;
        dib.AllocateBits(c.W, c.H, c.Bits);
        EXPECT_EQ(dib.GetWidth(), c.W);
        EXPECT_EQ(dib.GetHeight(), c.H);
        EXPECT_EQ(dib.GetBitCount(), c.Bits);
        EXPECT_EQ(dib.GetRowLen(), c.RowLen);
        EXPECT_EQ(dib.GetPixelFormat(), c.Format);
        uint8_t* bits = dib.GetBits();
        ASSERT_NE(bits, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bits) % 32, 0u);
        // Row 0 is the last row of the block.
        for (int y = 0; y < c.H; ++y)
            EXPECT_EQ(dib.GetScanLine(y), bits + (c.H - 1 - y) * c.RowLen) << y;
        EXPECT_EQ(dib.GetScanLine(-1), nullptr);
        EXPECT_EQ(dib.GetScanLine(c.H), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(bits, bits + c.RowLen * c.H), std::vector<uint8_t>(c.RowLen * c.H, 0));
        const TKXDibInfo& info = dib.GetInfo();
        EXPECT_EQ(info.Header.biSize, 40u);
        EXPECT_EQ(info.Header.biWidth, c.W);
        EXPECT_EQ(info.Header.biHeight, c.H);
        EXPECT_EQ(info.Header.biPlanes, 1);
        EXPECT_EQ(info.Header.biBitCount, c.Bits);
        EXPECT_EQ(info.Header.biCompression, 0u);
        EXPECT_EQ(info.Header.biSizeImage, uint32_t(c.RowLen * c.H));
        EXPECT_EQ(info.Colors[0].r + info.Colors[0].g + info.Colors[0].b, 0);
        EXPECT_EQ(info.Colors[1].r & info.Colors[1].g & info.Colors[1].b, 255);
        EXPECT_EQ(dib.GetPaletteLen(), 0);

        dib.FreeBits();
        EXPECT_EQ(dib.GetBits(), nullptr);
        EXPECT_EQ(dib.GetScanLine(0), nullptr);
        EXPECT_EQ(dib.GetWidth() + dib.GetHeight() + dib.GetBitCount() + dib.GetRowLen(), 0);
        EXPECT_EQ(dib.GetPixelFormat(), kxnull);
    }
}

// Allocate takes kx1g and kx24RGB; anything else leaves the DIB as it was.
TEST(TKXDibbitmap, AllocateTakesOnlyOneAndTwentyFourBitFormats)
{
    for (int f = 0; f < kxPixelFormatCount; ++f) {
        const auto pf = static_cast<TKXPixelFormat>(f);
        SCOPED_TRACE(f);
        TKXDibbitmap fresh;
        fresh.Allocate(10, 10, pf);
        const int want = pf == kx1g ? 1 : pf == kx24RGB ? 24 : 0;
        EXPECT_EQ(fresh.GetBitCount(), want);
        EXPECT_EQ(fresh.GetScanLine(0) != nullptr, want != 0);
        EXPECT_EQ(fresh.GetWidth(), want ? 10 : 0);

        TKXDibbitmap used;
        used.AllocateBits(3, 2, 24);
        used.GetScanLine(1)[0] = 77;
        used.Allocate(10, 10, pf);
        if (!want) {
            EXPECT_EQ(used.GetWidth(), 3);
            EXPECT_EQ(used.GetScanLine(1)[0], 77);
        }
    }
}

TEST(TKXDibbitmap, RefusedSizes)
{
    struct Case {
        int W, H, Bits;
    };
    // Nothing happens: the DIB keeps what it had.
    const Case ignored[] = {{0, 5, 24}, {5, 0, 1}, {-1, 5, 24}, {5, -3, 1}, {4, 4, 0}, {4, 4, 2}, {4, 4, 32}};
    for (const auto& c : ignored) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + "x" + std::to_string(c.Bits));
        TKXDibbitmap fresh;
        fresh.AllocateBits(c.W, c.H, c.Bits);
        EXPECT_EQ(fresh.GetBits(), nullptr);
        EXPECT_EQ(fresh.GetWidth() + fresh.GetHeight() + fresh.GetBitCount(), 0);
        TKXDibbitmap used;
        used.AllocateBits(2, 2, 1);
        used.AllocateBits(c.W, c.H, c.Bits);
        EXPECT_EQ(used.GetWidth(), 2);
        EXPECT_NE(used.GetBits(), nullptr);
    }
    // Too large: raises and leaves the DIB empty, even when it had pixels.
    TKXDibbitmap dib;
    dib.AllocateBits(2, 2, 24);
    EXPECT_THROW(dib.AllocateBits(INT_MAX, INT_MAX, 24), EOutOfMemory);
    EXPECT_EQ(dib.GetBits(), nullptr);
    EXPECT_EQ(dib.GetWidth(), 0);
    {
        MaxBytesGuard limit(1000);
        EXPECT_THROW(dib.AllocateBits(100, 100, 24), EOutOfMemory);
        EXPECT_EQ(dib.GetBits(), nullptr);
        dib.AllocateBits(10, 10, 24);  // 400 bytes
        EXPECT_NE(dib.GetBits(), nullptr);
    }
}

TEST(TKXDibbitmap, AssignTakesOnlyDibs)
{
    TKXDibbitmap dib;
    dib.AllocateBits(3, 2, 24);
    FillNoise(dib.GetBits(), 12 * 2, 1);
    const std::vector<uint8_t> own(dib.GetBits(), dib.GetBits() + 24);

    TKXBitmap image;
    TKXWorkBitmap work(4, 4, 24);
    for (TObject* other : std::initializer_list<TObject*>{&image, &work, nullptr, &dib}) {
        dib.Assign(other);
        EXPECT_EQ(dib.GetWidth(), 3);
        EXPECT_EQ(dib.GetBitCount(), 24);
        EXPECT_EQ(std::vector<uint8_t>(dib.GetBits(), dib.GetBits() + 24), own);
    }

    // A DIB source: size, bit count and pixels, in a block of the copy's own.
    TKXDibbitmap src;
    src.AllocateBits(33, 3, 1);
    FillNoise(src.GetBits(), 8 * 3, 2);
    const std::vector<uint8_t> pixels(src.GetBits(), src.GetBits() + 24);
    TKXBaseBitmap* asBase = &dib;
    asBase->Assign(&src);
    EXPECT_EQ(dib.GetWidth(), 33);
    EXPECT_EQ(dib.GetHeight(), 3);
    EXPECT_EQ(dib.GetBitCount(), 1);
    EXPECT_EQ(dib.GetRowLen(), 8);
    ASSERT_NE(dib.GetBits(), src.GetBits());
    std::memset(src.GetBits(), 0, 24);
    EXPECT_EQ(std::vector<uint8_t>(dib.GetBits(), dib.GetBits() + 24), pixels);

    // An empty DIB source empties the copy.
    TKXDibbitmap empty;
    dib.Assign(&empty);
    EXPECT_EQ(dib.GetBits(), nullptr);
    EXPECT_EQ(dib.GetWidth(), 0);
}

// The platform bitmap and the QImage copy show the same rows, row 0 at the top.
TEST(TKXDibbitmap, CopyToTBitmapAndToQImageKeepRows)
{
    struct Case {
        int Bits;
        TPixelFormat Format;
    };
    const Case cases[] = {{1, pf1bit}, {8, pf8bit}, {24, pf24bit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bits);
        TKXDibbitmap dib;
        dib.AllocateBits(13, 5, c.Bits);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x)
                SetPx(dib.GetScanLine(y), c.Bits, x, Noise(uint32_t(x * 31 + y)) * 0x010305u);

        // A bitmap that was something else, with a colour table of its own.
        TBitmap bm;
        bm.SetPixelFormat(pf1bit);
        const TPaletteEntry inverted[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
        bm.SetPaletteEntries(0, inverted, 2);
        bm.SetPixelFormat(c.Format == pf1bit ? pf32bit : pf1bit);
        bm.SetSize(40, 40);
        dib.CopyToTBitmap(&bm);
        ASSERT_EQ(bm.GetPixelFormat(), c.Format);
        ASSERT_EQ(bm.GetWidth(), 13);
        ASSERT_EQ(bm.GetHeight(), 5);

        const QImage fromBitmap = bm.ToQImage();
        const QImage fromDib = dib.ToQImage();
        ASSERT_EQ(fromDib.width(), 13);
        ASSERT_EQ(fromDib.height(), 5);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 13; ++x) {
                const uint32_t v = GetPx(dib.GetScanLine(y), c.Bits, x);
                EXPECT_EQ(GetPx(bm.ScanLine(y), c.Bits, x), v) << x << "," << y;
                QRgb want = qRgb(v >> 16, (v >> 8) & 255, v & 255);
                if (c.Bits == 1)
                    want = v ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
                else if (c.Bits == 8)
                    want = qRgb(v, v, v);
                EXPECT_EQ(fromBitmap.pixel(x, y), want) << x << "," << y;
                EXPECT_EQ(fromDib.pixel(x, y), want) << x << "," << y;
            }
        }
    }
    TKXDibbitmap dib;
    dib.CopyToTBitmap(nullptr);
    EXPECT_TRUE(dib.ToQImage().isNull());
}

// Drawing on the QImage copy and taking it back lands in the right rows.
TEST(TKXDibbitmap, DrawingThroughAQImageCopy)
{
    for (int bits : {1, 8, 24}) {
        SCOPED_TRACE(bits);
        TKXDibbitmap dib;
        dib.AllocateBits(9, 6, bits);
        QImage img = dib.ToQImage().convertToFormat(QImage::Format_RGB32);
        {
            QPainter p(&img);
            p.fillRect(2, 1, 3, 2, Qt::white);  // columns 2..4, rows 1..2
        }
        dib.CopyFromQImage(img);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 9; ++x) {
                const bool inside = x >= 2 && x <= 4 && y >= 1 && y <= 2;
                const uint32_t white = bits == 1 ? 1 : bits == 8 ? 0xFF : 0xFFFFFF;
                EXPECT_EQ(GetPx(dib.GetScanLine(y), bits, x), inside ? white : 0u) << x << "," << y;
            }
        }
    }
}

// ---- TKXWorkBitmap ----

TEST(TKXWorkBitmap, RowLenAndTypedAddresses)
{
    struct Case {
        int W, H, Bits, RowLen;
    };
    const Case cases[] = {{5, 4, 32, 20}, {33, 2, 1, 8}, {3, 1, 24, 12}, {7, 2, 64, 56}, {1, 1, 8, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + "x" + std::to_string(c.Bits));
        TKXWorkBitmap wb(c.W, c.H, c.Bits);
        EXPECT_EQ(wb.GetWidth(), c.W);
        EXPECT_EQ(wb.GetHeight(), c.H);
        EXPECT_EQ(wb.GetBitsPerPixel(), c.Bits);
        EXPECT_EQ(wb.GetRowLen(), c.RowLen);
        ASSERT_NE(wb.GetBits(), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(wb.GetBits()) % 32, 0u);
        EXPECT_EQ(std::vector<uint8_t>(wb.GetBits(), wb.GetBits() + c.RowLen * c.H),
                  std::vector<uint8_t>(c.RowLen * c.H, 0));
        for (int y = 0; y < c.H; ++y)
            EXPECT_EQ(wb.GetScanline(y), wb.GetBits() + (c.H - 1 - y) * c.RowLen);
        EXPECT_EQ(wb.GetScanline(-1), nullptr);
        EXPECT_EQ(wb.GetScanline(c.H), nullptr);
    }

    TKXWorkBitmap wb(5, 4, 32);
    uint8_t* row0 = wb.GetScanline(0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(wb.GetPSingle(0, 1)), row0 + 4);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(wb.GetPInteger(0, 4)), row0 + 16);
    EXPECT_EQ(wb.GetPByte(2, 7), wb.GetScanline(2) + 7);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(wb.GetPRGB(3, 2)), wb.GetScanline(3) + 6);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(wb.GetPDouble(1, 1)), wb.GetScanline(1) + 8);
    *wb.GetPSingle(3, 4) = 0.5f;
    EXPECT_EQ(*reinterpret_cast<float*>(wb.GetBits() + 16), 0.5f);
    // Addresses past a row's end or outside the rows are refused.
    EXPECT_EQ(wb.GetPSingle(0, 5), nullptr);
    EXPECT_EQ(wb.GetPDouble(0, 2), nullptr);  // bytes 16..23 of a 20-byte row
    EXPECT_EQ(wb.GetPByte(4, 0), nullptr);
    EXPECT_EQ(wb.GetPByte(0, -1), nullptr);
}

TEST(TKXWorkBitmap, AllocateBitsKeepsPixelsOnlyForTheSameShape)
{
    TKXWorkBitmap wb(6, 3, 8);
    *wb.GetPByte(1, 2) = 42;
    uint8_t* bits = wb.GetBits();
    wb.AllocateBits(6, 3, 8);
    EXPECT_EQ(wb.GetBits(), bits);
    EXPECT_EQ(*wb.GetPByte(1, 2), 42);

    struct Case {
        int W, H, Bits;
    };
    const Case changed[] = {{7, 3, 8}, {6, 4, 8}, {6, 3, 16}};
    for (const auto& c : changed) {
        *wb.GetPByte(1, 2) = 42;
        wb.AllocateBits(c.W, c.H, c.Bits);
        EXPECT_EQ(wb.GetWidth(), c.W);
        EXPECT_EQ(*wb.GetPByte(1, 2), 0);  // a new, zeroed block
        wb.AllocateBits(6, 3, 8);
    }
}

TEST(TKXWorkBitmap, RefusedSizesLeaveItEmpty)
{
    struct Case {
        int W, H, Bits;
    };
    const Case cases[] = {{0, 4, 8}, {4, 0, 8}, {4, 4, 0}, {-2, 4, 8}, {4, -1, 8}, {4, 4, -8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + "x" + std::to_string(c.Bits));
        TKXWorkBitmap created(c.W, c.H, c.Bits);
        EXPECT_EQ(created.GetBits(), nullptr);
        TKXWorkBitmap wb(3, 3, 8);
        wb.AllocateBits(c.W, c.H, c.Bits);
        EXPECT_EQ(wb.GetBits(), nullptr);
        EXPECT_EQ(wb.GetWidth() + wb.GetHeight() + wb.GetBitsPerPixel() + wb.GetRowLen(), 0);
        EXPECT_EQ(wb.GetScanline(0), nullptr);
        wb.SetBit(0, 0, true);  // nothing to write
    }
    TKXWorkBitmap wb(3, 3, 8);
    EXPECT_THROW(wb.AllocateBits(INT_MAX, INT_MAX, 64), EOutOfMemory);
    EXPECT_EQ(wb.GetBits(), nullptr);
    EXPECT_EQ(wb.GetWidth(), 0);
    MaxBytesGuard limit(4096);
    EXPECT_THROW(TKXWorkBitmap(100, 100, 8), EOutOfMemory);
    EXPECT_NO_THROW(TKXWorkBitmap(64, 64, 8));
}

TEST(TKXWorkBitmap, SetBitIsMostSignificantFirst)
{
    struct Case {
        int Col, Byte;
        uint8_t Mask;
    };
    const Case cases[] = {{0, 0, 0x80}, {7, 0, 0x01}, {9, 1, 0x40}, {32, 4, 0x80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Col);
        TKXWorkBitmap wb(40, 3, 1);
        std::memset(wb.GetBits(), 0x00, 8 * 3);
        wb.SetBit(1, c.Col, true);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(wb.GetScanline(1)[i], i == c.Byte ? c.Mask : 0) << i;
        std::memset(wb.GetBits(), 0xFF, 8 * 3);
        wb.SetBit(1, c.Col, false);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(wb.GetScanline(1)[i], i == c.Byte ? uint8_t(~c.Mask) : 0xFF) << i;
        EXPECT_EQ(wb.GetScanline(0)[c.Byte], 0xFF);
        EXPECT_EQ(wb.GetScanline(2)[c.Byte], 0xFF);
    }
    TKXWorkBitmap wb(40, 3, 1);  // RowLen 8: bit 64 is past the row
    for (auto [r, col] : {std::pair{0, 64}, {0, -1}, {3, 0}, {-1, 0}})
        wb.SetBit(r, col, true);
    EXPECT_EQ(std::vector<uint8_t>(wb.GetBits(), wb.GetBits() + 24), std::vector<uint8_t>(24, 0));
}

// ---- KXBitmapMapXCopy ----

// Pixel blocks come zeroed and aligned to 32 bytes at every size, from a few bytes to blocks
// of fresh pages, and every byte of them can be written.
TEST(KXAllocPixelBlock, ZeroedAlignedAndWritableAtEverySize)
{
    const std::pair<int64_t, int64_t> shapes[] = {{1, 1}, {4, 3}, {36, 7}, {4096, 17}, {8192, 4099}};
    for (int round = 0; round < 2; ++round) {
        for (const auto& [rowLen, height] : shapes) {
            SCOPED_TRACE(std::to_string(rowLen) + " x " + std::to_string(height));
            const auto size = static_cast<size_t>(rowLen * height);
            Kxcoreutils::TKXPixelBlock b = Kxcoreutils::KXAllocPixelBlock(rowLen, height);
            ASSERT_TRUE(b);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % 32, 0u);
            EXPECT_EQ(std::count(b.get(), b.get() + size, 0), static_cast<std::ptrdiff_t>(size));
            // Dirty memory for the second round: a reused block must still come zeroed.
            std::memset(b.get(), 0xA5, size);
        }
    }
    EXPECT_FALSE(Kxcoreutils::KXAllocPixelBlock(0, 5));
    MaxBytesGuard limit(1000);
    EXPECT_THROW(Kxcoreutils::KXAllocPixelBlock(100, 11), EOutOfMemory);
}

TEST(KXBitmapMapXCopy, BlockIsBottomUpInTheBuffer)
{
    TBitmap bm;
    bm.SetPixelFormat(pf8bit);
    bm.SetSize(4, 6);
    const int64_t step = 8;
    std::vector<uint8_t> buf(step * 5);
    for (int r = 0; r < 5; ++r)
        std::memset(buf.data() + r * step, 10 * (r + 1), step);
    KXBitmapMapXCopy(buf.data(), step, 8, &bm, 0, 2, 0, 1, 4, 3, 0);
    const uint8_t want[6] = {0, 50, 40, 30, 0, 0};  // buffer row 2 (30) lands on bitmap row 1 + 2
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(bm.ScanLine(y)[0], want[y]) << y;
}

// Every rectangle, clipped or not, agrees with a pixel-by-pixel model and writes nothing
// outside the bitmap's pixels or the buffer's rows.
TEST(KXBitmapMapXCopy, AgreesWithAPixelModel)
{
    struct Rect {
        int BufX, BufRow, BitmapX, BitmapY, W, H;
    };
    const Rect rects[] = {
        {1, 1, 2, 1, 5, 3},   // inside
        {0, 0, -2, -1, 6, 4}, // over the top-left corner
        {2, 3, 8, 5, 6, 4},   // over the bottom-right corner
        {3, 0, 20, 0, 4, 2},  // wholly to the right
        {0, 0, 0, 9, 4, 2},   // wholly below
        {-1, 2, 0, 0, 4, 3},  // starts before the buffer row
        {0, -1, 0, 0, 4, 3},  // starts before the first buffer row
        {5, 0, 3, 2, 13, 2},  // odd bit offsets on both sides
        {8, 0, 0, 0, 11, 2},  // byte-aligned bits with a tail
        {0, 0, 0, 0, 11, 7},  // the whole bitmap
    };
    struct Mode {
        TPixelFormat Format;
        int Direction;
        int BufferBits;
    };
    const Mode modes[] = {
        {pf1bit, 0, 1},  {pf1bit, 1, 1}, {pf1bit, 0, 24}, {pf1bit, 1, 24}, {pf8bit, 0, 8},
        {pf8bit, 1, 8},  {pf24bit, 0, 24}, {pf24bit, 1, 24},
    };
    const int bw = 11, bh = 7, rows = 9;
    const int64_t step = 48;
    for (const auto& m : modes) {
        for (const auto& r : rects) {
            SCOPED_TRACE("format " + std::to_string(m.Format) + " dir " + std::to_string(m.Direction) + " buffer " +
                         std::to_string(m.BufferBits) + " rect " + std::to_string(r.BufX) + "," +
                         std::to_string(r.BufRow) + " -> " + std::to_string(r.BitmapX) + "," +
                         std::to_string(r.BitmapY) + " " + std::to_string(r.W) + "x" + std::to_string(r.H));
            TBitmap bm;
            bm.SetPixelFormat(m.Format);
            bm.SetSize(bw, bh);
            for (int y = 0; y < bh; ++y)
                FillNoise(bm.ScanLine(y), bm.RowBytes(), 100 + y);
            // One guard row on each side of the buffer.
            std::vector<uint8_t> storage(static_cast<size_t>(step * (rows + 2)));
            FillNoise(storage.data(), int64_t(storage.size()), 7);
            uint8_t* data = storage.data() + step;

            TBitmap wantBm;
            wantBm.Assign(&bm);
            std::vector<uint8_t> wantBuf = storage;
            const int bits = m.Format == pf1bit ? 1 : m.Format == pf8bit ? 8 : 24;
            const bool expand = m.Format == pf1bit && m.Direction == 1 && m.BufferBits == 24;
            for (int k = 0; k < r.H; ++k) {
                for (int i = 0; i < r.W; ++i) {
                    const int x = r.BitmapX + i, y = r.BitmapY + r.H - 1 - k;
                    const int u = r.BufX + i, row = r.BufRow + k;
                    if (x < 0 || x >= bw || y < 0 || y >= bh || u < 0 || row < 0)
                        continue;
                    uint8_t* b = wantBuf.data() + step * (row + 1);
                    if (expand)
                        SetPx(b, 24, u, GetPx(wantBm.ScanLine(y), 1, x) ? 0xFFFFFF : 0);
                    else if (m.Direction == 0)
                        SetPx(wantBm.ScanLine(y), bits, x, GetPx(b, bits, u));
                    else
                        SetPx(b, bits, u, GetPx(wantBm.ScanLine(y), bits, x));
                }
            }
            KXBitmapMapXCopy(data, step, m.BufferBits, &bm, r.BufX, r.BufRow, r.BitmapX, r.BitmapY, r.W, r.H,
                             m.Direction);
            EXPECT_EQ(BitmapBytes(bm), BitmapBytes(wantBm));
            EXPECT_EQ(storage, wantBuf);
        }
    }
}

TEST(KXBitmapMapXCopy, OtherFormatsAndDirectionsCopyNothing)
{
    struct Case {
        TPixelFormat Format;
        int Direction;
    };
    const Case cases[] = {{pf4bit, 0}, {pf15bit, 1}, {pf16bit, 0}, {pf32bit, 1}, {pfDevice, 0},
                          {pf8bit, 2}, {pf24bit, -1}, {pf1bit, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Format) + " dir " + std::to_string(c.Direction));
        TBitmap bm;
        bm.SetPixelFormat(c.Format);
        bm.SetSize(6, 4);
        for (int y = 0; y < 4; ++y)
            FillNoise(bm.ScanLine(y), bm.RowBytes(), y);
        std::vector<uint8_t> buf(64 * 4);
        FillNoise(buf.data(), int64_t(buf.size()), 9);
        const auto bmBefore = BitmapBytes(bm);
        const auto bufBefore = buf;
        KXBitmapMapXCopy(buf.data(), 64, 24, &bm, 0, 0, 0, 0, 6, 4, c.Direction);
        EXPECT_EQ(BitmapBytes(bm), bmBefore);
        EXPECT_EQ(buf, bufBefore);
    }
    KXBitmapMapXCopy(nullptr, 64, 8, nullptr, 0, 0, 0, 0, 6, 4, 0);
}
