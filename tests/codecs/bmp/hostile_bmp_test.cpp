// The BMP reader given cut, damaged and crafted files: it flags them and never crashes.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <random>
#include <string>

#include "bmp_support.h"
#include "codecs/codec_support.h"
#include "codecs/bmp/bmp.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/stream.h"

using namespace kxcodectest;

namespace {

struct TOutcome {
    bool aborted = false;
    bool truncated = false;
    bool empty = true;
    std::string why;
};

TOutcome ReadBytes(const std::string& bytes, bool native = false, bool headerless = false)
{
    TMemoryStream m;
    SetBytes(m, bytes);
    std::atomic<bool> aborting{false};
    TOutcome o;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.OnRefuse = [&o](const std::string& Why) { o.why = Why; };
    Bmpfilt::TBMPParams params;
    params.IsNativePixelFormat = native;
    TKXBitmap bmp;
    std::unique_ptr<TKXMask> mask;
    Bmpfilt::BMPReadStream(&m, &bmp, 0, params, progress, false, headerless, mask, false);
    o.aborted = aborting;
    o.truncated = params.Truncated;
    o.empty = bmp.IsEmpty();
    return o;
}

}  // namespace

// Every cut is refused as cut short (a header cut in its "BM" says nothing). The rows the
// reader tells of each cut are checked with the other readers' (HostileRowsTold).
TEST(HostileBmp, EveryTruncation)
{
    for (const std::string& file : ValidBmpFiles()) {
        const TOutcome whole = ReadBytes(file, true);
        ASSERT_FALSE(whole.aborted);
        ASSERT_FALSE(whole.truncated);
        for (bool native : {false, true}) {
            for (size_t cut = 0; cut < file.size(); ++cut) {
                SCOPED_TRACE(std::to_string(cut) + " of " + std::to_string(file.size()));
                const TOutcome o = ReadBytes(file.substr(0, cut), native);
                EXPECT_TRUE(o.aborted);
                EXPECT_EQ(o.why, cut < 2 ? "" : "it is cut short");
            }
        }
    }
}

TEST(HostileBmp, SeededByteFlips)
{
    std::mt19937 rng(99);
    for (const std::string& file : ValidBmpFiles()) {
        for (int i = 0; i < 400; ++i) {
            std::string bad = file;
            const int flips = 1 + int(rng() % 4);
            for (int f = 0; f < flips; ++f)
                bad[rng() % bad.size()] = static_cast<char>(rng() & 0xFF);
            ReadBytes(bad, i % 2 == 0);
            ReadBytes(bad.substr(14), i % 2 == 1, true);
        }
    }
}

TEST(HostileBmp, CraftedHeaders)
{
    auto with = [](auto edit) {
        TBmpLayout s;
        s.Width = 4;
        s.Height = 4;
        s.BitCount = 8;
        s.Palette = GreyPalette(256);
        s.Pixels = std::string(16, '\x07');
        edit(s);
        return MakeBMP(s);
    };
    auto patch32 = [](std::string f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = char((v >> (8 * i)) & 0xFF);
        return f;
    };
    const std::string base = with([](TBmpLayout&) {});
    struct Case {
        const char* name;
        std::string bytes;
        bool aborted;
    };
    const Case cases[] = {
        {"30000 x 30000", with([](TBmpLayout& s) { s.Width = s.Height = 30000; }), true},
        {"2^31-1 wide", with([](TBmpLayout& s) { s.Width = INT32_MAX; }), true},
        {"negative width", with([](TBmpLayout& s) { s.Width = -4; }), true},
        {"height INT_MIN", with([](TBmpLayout& s) { s.Height = INT32_MIN; }), true},
        {"header size huge", patch32(base, 14, 0xFFFFFFFF), true},
        {"header size 5", patch32(base, 14, 5), true},
        {"header size 0", patch32(base, 14, 0), true},
        {"colours used huge", with([](TBmpLayout& s) { s.ColorsUsed = 0xFFFFFFFF; }), false},
        {"offset past the end", patch32(base, 10, 0xFFFFFFFF), true},
        {"offset into the header", patch32(base, 10, 2), false},
        {"bit count 0", with([](TBmpLayout& s) { s.BitCount = 0; }), true},
        {"bit count 255", with([](TBmpLayout& s) { s.BitCount = 255; }), true},
        {"bit count 64", with([](TBmpLayout& s) { s.BitCount = 64; s.Palette.clear(); }), true},
        {"16-bit odd masks", with([](TBmpLayout& s) {
             s.BitCount = 16;
             s.Compression = 3;
             s.Palette.clear();
             s.Masks = {0xFFFFFFFF, 0x1, 0x80000000};
             s.Pixels = std::string(32, '\xFF');
         }),
         false},
        {"16-bit empty masks", with([](TBmpLayout& s) {
             s.BitCount = 16;
             s.Compression = 3;
             s.Palette.clear();
             s.Masks = {0, 0, 0};
             s.Pixels = std::string(32, '\xFF');
         }),
         false},
        {"RLE8 deltas and runs past every edge", with([](TBmpLayout& s) {
             s.Compression = 1;
             s.Pixels = std::string("\xFF\x01\x00\x02\xFF\xFF\x00\xFF", 8) + std::string(255, '\x02') +
                        std::string("\x00\x02\xFF\x00\xFF\x03\x00\x00\x00\x02\x00\xFF\x05\x05", 14);
         }),
         false},
        {"RLE4 long literal", with([](TBmpLayout& s) {
             s.BitCount = 4;
             s.Compression = 2;
             s.Palette = GreyPalette(16);
             s.Pixels = std::string("\x00\xFF", 2) + std::string(128, '\x12');
         }),
         false},
        {"RLE with a huge size field", with([](TBmpLayout& s) {
             s.Compression = 1;
             s.ImageSize = 0xFFFFFFF0;
             s.Pixels = std::string("\x04\x01", 2);
         }),
         false},
        {"RLE with a wrong compression for the depth", with([](TBmpLayout& s) { s.Compression = 2; }), true},
        // Read as uncompressed rows, which its data cannot fill.
        {"RLE of 24 bits", with([](TBmpLayout& s) {
             s.BitCount = 24;
             s.Palette.clear();
             s.Compression = 1;
         }),
         true},
    };
    for (const Case& c : cases) {
        for (bool native : {false, true}) {
            const TOutcome o = ReadBytes(c.bytes, native);
            EXPECT_EQ(o.aborted, c.aborted) << c.name;
        }
    }
    // An OS/2 header with an 8-bit table cut short, and a headerless stream of junk.
    TBmpLayout os2;
    os2.HeaderSize = 12;
    os2.BitCount = 8;
    os2.Palette = GreyPalette(10);
    EXPECT_TRUE(ReadBytes(MakeBMP(os2)).aborted);
    EXPECT_TRUE(ReadBytes(std::string(3, '\x01'), false, true).aborted);
}

// A raster whose data could not fill a 32nd of it is refused as cut short before it is
// allocated: uncompressed rows need their bytes, run-length data paint at most 255 pixels
// per two bytes. Small pictures, and large ones cut short of a plausible size, keep the
// rows they have, refused as cut short too.
TEST(HostileBmp, RasterLargerThanItsData)
{
    auto bmp = [](int32_t w, int32_t h, uint16_t bits, uint32_t compression, std::string pixels) {
        TBmpLayout s;
        s.Width = w;
        s.Height = h;
        s.BitCount = bits;
        s.Compression = compression;
        if (bits <= 8)
            s.Palette = GreyPalette(16);
        s.ColorsUsed = bits <= 8 ? 16 : 0;
        s.Pixels = std::move(pixels);
        return MakeBMP(s);
    };
    // Every row of a w-pixel RLE8 picture in runs of up to 255, ending with the bitmap.
    auto rle8Rows = [](int w, int h) {
        std::string row;
        for (int x = 0; x < w; x += 255)
            row += std::string{char(std::min(255, w - x)), char(x / 255)};
        row += std::string("\0\0", 2);
        std::string all;
        for (int y = 0; y < h; ++y)
            all += row;
        return all + std::string("\0\x01", 2);
    };
    const std::string eob("\0\x01", 2);
    const std::string bigRle = bmp(1100, 1000, 8, 1, rle8Rows(1100, 1000));
    // RLE4 runs have the same shape: a count and the two indexes of its pixels.
    const std::string bigRle4 = bmp(1100, 1000, 4, 2, rle8Rows(1100, 1000));
    const std::string bigRows = bmp(1101, 1000, 8, 0, std::string(1104 * 1000, '\x05'));
    struct Case {
        const char* name;
        std::string bytes;
        bool refused;  // nothing allocated
        bool cut = true;
    };
    const Case cases[] = {
        {"221 bytes, 13 x 16,711,687", bmp(13, 0xFF0007, 8, 0, std::string(103, '\x01')), true},
        {"RLE8 13 x 16,711,687 ending at once", bmp(13, 0xFF0007, 8, 1, eob), true},
        {"RLE4 2000 x 2000 of 40 runs", bmp(2000, 2000, 4, 2, std::string(80, '\x7F') + eob), true},
        {"24-bit 100000 x 2000", bmp(100000, 2000, 24, 0, std::string(300, '\x40')), true},
        {"RLE8 1100 x 1000 whole", bigRle, false, false},
        {"RLE8 1100 x 1000 cut to nine tenths", bigRle.substr(0, bigRle.size() / 10 * 9), false},
        {"RLE8 1100 x 1000 cut to a tenth", bigRle.substr(0, bigRle.size() / 10), false},
        {"RLE8 1100 x 1000 cut to a hundredth", bigRle.substr(0, bigRle.size() / 100), true},
        {"RLE4 1100 x 1000 cut to a tenth", bigRle4.substr(0, bigRle4.size() / 10), false},
        {"RLE4 1100 x 1000 cut to a hundredth", bigRle4.substr(0, bigRle4.size() / 100), true},
        {"8-bit 1101 x 1000 whole", bigRows, false, false},
        {"8-bit 1101 x 1000 without the last row's padding", bigRows.substr(0, bigRows.size() - 3), false},
        {"8-bit 1101 x 1000 cut in half", bigRows.substr(0, bigRows.size() / 2), false},
        {"8-bit 1101 x 1000 cut to a fortieth", bigRows.substr(0, bigRows.size() / 40), true},
        {"24-bit 37 x 23 cut in half", bmp(37, 23, 24, 0, std::string(112 * 11, '\x40')), false},
        {"RLE8 64 x 64 ending at once", bmp(64, 64, 8, 1, eob), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TOutcome o = ReadBytes(c.bytes);
        EXPECT_EQ(o.aborted, c.cut);
        EXPECT_EQ(o.truncated, c.cut);
        EXPECT_EQ(o.why, c.cut ? "it is cut short" : "");
        EXPECT_EQ(o.empty, c.refused);
    }
}
