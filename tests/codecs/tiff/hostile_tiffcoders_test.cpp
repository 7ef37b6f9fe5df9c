// The TIFF coders on hostile data: bad LZW codes, cut and damaged LZW strips, zero-bit
// and random fax data, and fax data made to make the decoder rescan wide rows. Buffers
// have their exact sizes, so the sanitizer sees any access outside them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tiff_coder_support.h"

using namespace tiffctest;

namespace {

// Decodes up to MaxRows rows of a strip; the rows until the first nil.
std::vector<TBytes> LzwRows(const TBytes& Data, int RowLength, int MaxRows)
{
    std::vector<TBytes> rows;
    intptr_t st = 0;
    for (int i = 0; i < MaxRows; ++i) {
        const uint8_t* r = Tiflzw::TIFFLZWDecompress(Data.data(), int64_t(Data.size()), RowLength, st);
        if (!r) {
            // Once nil, always nil.
            EXPECT_EQ(Tiflzw::TIFFLZWDecompress(Data.data(), int64_t(Data.size()), RowLength, st), nullptr);
            break;
        }
        rows.emplace_back(r, r + RowLength);
    }
    Tiflzw::TIFFLZWDecompress(nullptr, 0, RowLength, st);
    EXPECT_EQ(st, 0);
    return rows;
}

TBytes RandomBytes(size_t n, uint32_t seed)
{
    TBytes v(n);
    for (auto& b : v)
        b = uint8_t(NextRandom(seed) >> 7);
    return v;
}

}  // namespace

// Every prefix of a strip: the rows it holds come back as they were, then nil; damaged
// bits and random bytes give rows or nil, never more than asked.
TEST(HostileTiffLzw, CutDamagedAndRandomStrips)
{
    TBytes src(40 * 30);
    uint32_t s = 3;
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t((i % 40) / 3 + ((NextRandom(s) & 7) == 0 ? NextRandom(s) & 0xFF : 0));
    const std::string strip = EncodeLZWStrips(src, 40, 30, 30)[0];
    for (size_t n = 0; n <= strip.size(); ++n) {
        const TBytes cut(strip.begin(), strip.begin() + long(n));
        const auto rows = LzwRows(cut, 40, 32);
        ASSERT_LE(rows.size(), 31u);  // the rows, and one more after EndOfInformation
        for (size_t y = 0; y < rows.size() && y < 30; ++y)
            ASSERT_EQ(rows[y], TBytes(src.begin() + long(y) * 40, src.begin() + long(y + 1) * 40)) << n;
    }
    for (uint32_t k = 0; k < 300; ++k) {
        TBytes bad(strip.begin(), strip.end());
        uint32_t seed = k;
        bad[NextRandom(seed) % bad.size()] ^= uint8_t(1u << (k & 7));
        LzwRows(bad, 40, 40);
        LzwRows(RandomBytes(1 + k * 7, k), int(1 + k % 50), 100);
    }
}

// Bad codes by value, and sizes the decoder refuses or takes without reading more.
TEST(HostileTiffLzw, BadCodesAndSizes)
{
    // 9-bit codes: Clear, 'A', then a code far above the next free one.
    const TBytes above = {0x80, 0x10, 0x7F, 0xF0};
    EXPECT_TRUE(LzwRows(above, 2, 3).empty());
    // Clear, then 511 at once.
    EXPECT_TRUE(LzwRows({0x80, 0x7F, 0xC0}, 1, 3).empty());
    // All ones: codes of 511 with no Clear before.
    EXPECT_TRUE(LzwRows(TBytes(4096, 0xFF), 8, 3).empty());
    // All zeros: code 0 again and again is valid data, until it ends inside a row.
    const auto zeros = LzwRows(TBytes(4096, 0), 64, 1000);
    EXPECT_FALSE(zeros.empty());
    EXPECT_LT(zeros.size(), 1000u);

    intptr_t st = 0;
    const TBytes d = {0x80, 0x10, 0x60, 0x20};
    EXPECT_EQ(Tiflzw::TIFFLZWDecompress(d.data(), 4, 0, st), nullptr);
    EXPECT_EQ(Tiflzw::TIFFLZWDecompress(d.data(), 4, -5, st), nullptr);
    EXPECT_EQ(Tiflzw::TIFFLZWDecompress(d.data(), -1, 4, st), nullptr);
    EXPECT_EQ(st, 0);
    // A row far longer than the data (Clear, 'A' and no more): nil, without touching a
    // row's worth of memory.
    EXPECT_TRUE(LzwRows({0x80, 0x10, 0x40}, 1 << 28, 2).empty());
    // An empty strip.
    EXPECT_TRUE(LzwRows({}, 4, 2).empty());
}

namespace {

struct TFaxRun {
    int64_t firstEnd = 0;
    bool allWhite = true;
};

// Decodes Rows rows with every decoder in both fill orders; checks the positions stay
// inside the data and never move back.
void FaxAllDecoders(const TBytes& Data, int Width, int Rows, TFaxRun* WhiteCheck = nullptr)
{
    const int64_t bits = int64_t(Data.size()) * 8;
    const size_t rb = size_t(RowBytes(Width));
    for (int fo : {1, 2})
        for (int mode = 0; mode < 4; ++mode) {
            std::vector<uint8_t> row(rb), ref(rb, 0xFF);
            const uint8_t* src = Data.data();
            int64_t len = int64_t(Data.size());
            int64_t pos = 0;
            for (int y = 0; y < Rows; ++y) {
                int64_t next = 0;
                switch (mode) {
                case 0: {
                    const int64_t used = Tifccitt::CCITTHuffmanGetLine(row.data(), src, len, Width, fo);
                    ASSERT_GE(used, 0);
                    ASSERT_LE(used, len);
                    src += used;
                    len -= used;
                    next = pos + used * 8;
                    break;
                }
                case 1: next = Tifccitt::_CCITTHuffmanGetLine(row.data(), Data.data(), int64_t(Data.size()), Width, pos, fo); break;
                default:
                    next = Tifccitt::CCITT3_2D_GetLine(row.data(), Data.data(), int64_t(Data.size()), Width, ref.data(),
                                                        pos, fo, mode == 2);
                    break;
                }
                ASSERT_GE(next, pos);
                ASSERT_LE(next, bits);
                pos = next;
                if (WhiteCheck)
                    for (uint8_t b : row)
                        WhiteCheck->allWhite &= b == 0xFF;
            }
        }
}

}  // namespace

// Zero-bit data (empty, all zeros) gives white rows and never hangs on the EOL it looks
// for; all ones and random bytes decode to something, within the row and the data.
TEST(HostileCcitt, ZeroBitAndRandomData)
{
    for (int w : {1, 7, 8, 1728, 1 << 16}) {
        SCOPED_TRACE(w);
        for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(4096)}) {
            TFaxRun r;
            FaxAllDecoders(TBytes(n, 0), w, 200, &r);
            EXPECT_TRUE(r.allWhite) << n;
        }
        FaxAllDecoders(TBytes(777, 0xFF), w, 50);
        for (uint32_t k = 0; k < 20; ++k)
            FaxAllDecoders(RandomBytes(50 + k * 97, k), w, 40);
    }
}

// Every prefix and damaged copies of real strips decode within bounds.
TEST(HostileCcitt, CutAndDamagedStrips)
{
    const int w = 333;
    const TBytes img = MakeBilevel(TPattern::Text, w, 40, 5);
    for (TFax f : {TFax::MH, TFax::G3, TFax::G3_2D, TFax::G4}) {
        SCOPED_TRACE(FaxName(f));
        const std::string strip = EncodeFaxStrip(f, img, w, 0, 40, 1);
        for (size_t n = 0; n <= strip.size(); n += 1 + n / 16)
            FaxAllDecoders(TBytes(strip.begin(), strip.begin() + long(n)), w, 41);
        for (uint32_t k = 0; k < 40; ++k) {
            TBytes bad(strip.begin(), strip.end());
            uint32_t seed = k;
            bad[NextRandom(seed) % bad.size()] ^= uint8_t(1u << (k & 7));
            FaxAllDecoders(bad, w, 41);
        }
    }
}

// Vertical codes that cannot move a0 (VL3 again and again) and pass codes over a wide
// row: each row costs its width once, not once per code.
TEST(HostileCcitt, WideRowsDoNotRescan)
{
    const int w = 1 << 22;
    TBytes vl3;  // 0000010 repeated
    {
        uint64_t acc = 0;
        int n = 0;
        for (int i = 0; i < 150000; ++i) {
            acc = acc << 7 | 0x02;
            n += 7;
            while (n >= 8) {
                n -= 8;
                vl3.push_back(uint8_t(acc >> n));
            }
        }
    }
    const size_t rb = size_t(RowBytes(w));
    std::vector<uint8_t> row(rb), ref(rb, 0xFF);
    ref[rb - 1] = 0;  // one change, far right
    int64_t pos = 0;
    for (int y = 0; y < 3; ++y) {
        pos = Tifccitt::CCITT3_2D_GetLine(row.data(), vl3.data(), int64_t(vl3.size()), w, ref.data(), pos, 1, false);
        ASSERT_LE(pos, int64_t(vl3.size()) * 8);
    }
    TBytes pass(vl3.size(), 0x11);  // 0001 0001: pass codes
    pos = 0;
    std::fill(ref.begin(), ref.end(), 0xAA);  // a change at every pixel
    for (int y = 0; y < 3; ++y)
        pos = Tifccitt::CCITT3_2D_GetLine(row.data(), pass.data(), int64_t(pass.size()), w, ref.data(), pos, 1, false);
    EXPECT_GT(pos, 0);
}

// The encoders' worst rows (one-pixel runs, rows starting black) at every small width
// fit the buffer they size from the width, in every scheme and fill order.
TEST(HostileCcitt, EncoderWorstRowsFitTheirBuffer)
{
    for (int w = 1; w <= 80; ++w)
        for (TPattern p : {TPattern::Checker, TPattern::Random, TPattern::Black})
            for (TFax f : {TFax::MH, TFax::G3, TFax::G3_2D, TFax::G4})
                for (int fo : {1, 2}) {
                    const TBytes img = MakeBilevel(p, w, 6, uint32_t(w));
                    const std::string strip = EncodeFaxStrip(f, img, w, 0, 6, fo);
                    ASSERT_EQ(DecodeFaxStrip(f, strip, w, 6, fo), MaskPadding(img, w)) << w << FaxName(f);
                }
}
