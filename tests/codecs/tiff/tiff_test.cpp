// The TIFF reader on hand-made pages: tag access, the IFD chain, the page state, the
// decoders' edge cases and what is flagged; the probes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "codecs/ioparams.h"
#include "codecs/ccitt/ccitt.h"
#include "codecs/tiff/tiff_support.h"
#include "codecs/tiff/tifftags.h"
#include "core/streams.h"
#include "test_support.h"

using kxtifftest::BuildTIFF;
using kxtifftest::GreyPage;
using kxtifftest::Lzw;
using kxtifftest::ReadTIFF;
using kxtifftest::TPage;

namespace {

// One Group 3 two-dimensional strip of rows (1 bits black), as a fax writer makes it.
std::string G32D(const std::vector<std::string>& Rows, int Width)
{
    TMemoryStream m;
    uint8_t partial = 0;
    int bits = 0;
    std::vector<uint8_t> ref;
    std::atomic<bool> aborting{false};
    for (const std::string& r : Rows)
        Tifccitt::CCITTHuffmanPutLineG32D(reinterpret_cast<const uint8_t*>(r.data()), Width, &m, partial, bits, ref,
                                          aborting, 1);
    Tifccitt::CCITTHuffmanPutLineG32D(nullptr, Width, &m, partial, bits, ref, aborting, 1);
    return std::string(static_cast<const char*>(m.Memory()), size_t(m.GetSize()));
}

TPage RGBPage(int W, int H, const std::string& Data)
{
    TPage p = GreyPage(W, H, 8, 2, Data);
    p.Short(258, {8, 8, 8});
    p.Short(277, {3});
    return p;
}

TPage PalettePage(int W, int H, int Bits, int Spp, const std::string& Data, const std::vector<uint32_t>& Map)
{
    TPage p = GreyPage(W, H, Bits, 3, Data);
    p.Short(277, {uint32_t(Spp)});
    if (Spp > 1)
        p.Short(258, std::vector<uint32_t>(size_t(Spp), uint32_t(Bits)));
    p.Short(320, Map);
    return p;
}

// A colour map of 2^Bits entries: red i * RedStep, green and blue fixed.
std::vector<uint32_t> Map(int Bits, uint32_t RedStep, uint32_t Green, uint32_t Blue)
{
    const uint32_t n = 1u << Bits;
    std::vector<uint32_t> m;
    for (uint32_t i = 0; i < n; ++i)
        m.push_back(i * RedStep);
    m.insert(m.end(), n, Green);
    m.insert(m.end(), n, Blue);
    return m;
}

TRGB Px(kxtifftest::TRead& R, int X, int Y) { return R.Bitmap.GetPixels(X, Y); }

}  // namespace

// ---------------------------------------------------------------------------
// The edge cases of the reader and the decoders, one row each.

TEST(TIFFRead, EdgeCases)
{
    struct TCase {
        const char* Name;
        std::function<std::string()> File;
        int Index;
        bool Abort;
        std::function<void(kxtifftest::TRead&)> Check;
    };
    const std::string px8 = "\x10\x20\x30\x40";
    const std::vector<TCase> cases = {
        {"page past the last of three", [&] { return BuildTIFF({GreyPage(2, 2, 8, 1, px8), GreyPage(2, 2, 8, 1, px8),
                                                                GreyPage(2, 2, 8, 1, px8)}); },
         5, true, [](auto& R) { EXPECT_EQ(R.Pages, 3); }},
        {"next IFD pointing to itself",
         [&] {
             std::string f = BuildTIFF({GreyPage(2, 2, 8, 1, px8)});
             const uint32_t ifd = uint8_t(f[4]) | uint8_t(f[5]) << 8;
             const size_t link = ifd + 2 + 12 * 7;
             for (int k = 0; k < 4; ++k)
                 f[link + size_t(k)] = char((ifd >> (8 * k)) & 255);
             return f;
         },
         0, false, [](auto& R) { EXPECT_EQ(R.Pages, 1); }},
        {"bilevel without photometric reads WhiteIsZero",
         [&] {
             TPage p = GreyPage(8, 1, 1, 0, "\x0F");
             p.Tags.erase(262);
             return BuildTIFF({p});
         },
         0, false,
         [](auto& R) {
             EXPECT_EQ(R.Params.TIFF_PHOTOMETINTEPRET, ioTIFF_WHITEISZERO);
             EXPECT_EQ(R.Bitmap.GetPixelFormat(), kx1g);
             EXPECT_EQ(Px(R, 0, 0).r, 255);  // 0 is white
             EXPECT_EQ(Px(R, 7, 0).r, 0);
         }},
        {"G3 bilevel without photometric, two 2D strips",
         [&] {
             const std::vector<std::string> rows = {std::string("\xF0", 1), std::string("\x3C", 1)};
             TPage p = GreyPage(8, 4, 1, 0, G32D(rows, 8));
             p.Strips.push_back(G32D(rows, 8));  // each strip starts from a white reference line
             p.Tags.erase(262);
             p.Short(259, {3});
             p.Long(292, {1});
             p.Short(278, {2});
             return BuildTIFF({p});
         },
         0, false,
         [](auto& R) {
             for (int y = 0; y < 4; ++y)
                 for (int x = 0; x < 8; ++x) {
                     const bool black = (y % 2 == 0) ? x < 4 : (x >= 2 && x < 6);
                     EXPECT_EQ(Px(R, x, y).r, black ? 0 : 255) << x << "," << y;
                 }
         }},
        {"colour map below 256 used as it is",
         [&] { return BuildTIFF({PalettePage(2, 1, 8, 1, "\x01\x02", Map(8, 1, 200, 0))}); }, 0, false,
         [](auto& R) {
             EXPECT_EQ(Px(R, 0, 0).r, 1);
             EXPECT_EQ(Px(R, 1, 0).g, 200);
         }},
        {"one colour map value of 256 shifts all",
         [&] { return BuildTIFF({PalettePage(2, 1, 8, 1, "\x01\x02", Map(8, 256, 512, 0))}); }, 0, false,
         [](auto& R) {
             EXPECT_EQ(Px(R, 0, 0).r, 1);
             EXPECT_EQ(Px(R, 1, 0).r, 2);
             EXPECT_EQ(Px(R, 1, 0).g, 2);
         }},
        {"RowsPerStrip 4294967295 is one strip",
         [&] {
             TPage p = GreyPage(2, 2, 8, 1, px8);
             p.Long(278, {0xFFFFFFFF});
             return BuildTIFF({p});
         },
         0, false, [](auto& R) { EXPECT_EQ(Px(R, 1, 1).r, 0x40); }},
        {"BitsPerSample 8, 8, 16 aborts",
         [&] {
             TPage p = RGBPage(1, 1, "abc");
             p.Short(258, {8, 8, 16});
             return BuildTIFF({p});
         },
         0, true, nullptr},
        {"ResolutionUnit 3 with 118.11 is 299 DPI",
         [&] {
             TPage p = GreyPage(2, 2, 8, 1, px8);
             p.Rational(282, 11811, 100);
             p.Rational(283, 11811, 100);
             p.Short(296, {3});
             return BuildTIFF({p});
         },
         0, false, [](auto& R) { EXPECT_EQ(R.Params.DPIX, 299); }},
        {"SHORT pair in a Motorola file",
         [&] {
             TPage p = GreyPage(2, 2, 8, 1, px8);
             p.Short(297, {2, 5});
             return BuildTIFF({p}, false);
         },
         0, false,
         [](auto& R) {
             EXPECT_EQ(R.Params.TIFF_PAGENUMBER, 2);
             EXPECT_EQ(R.Params.TIFF_PAGECOUNT, 5);
             EXPECT_EQ(Px(R, 0, 1).r, 0x30);
         }},
        {"2-bit palette rows of 3 and 5 pixels take 1 and 2 bytes",
         [&] {
             // Rows: 3 pixels (indexes 1 2 3) then 5 pixels per row on a second page.
             std::vector<uint32_t> m = Map(2, 60, 0, 0);
             return BuildTIFF({PalettePage(3, 2, 2, 1, "\x6C\xE4", m), PalettePage(5, 2, 2, 1, "\x1B\x80\xE4\x40", m)});
         },
         1, false,
         [](auto& R) {
             const int want[2][5] = {{0, 1, 2, 3, 2}, {3, 2, 1, 0, 1}};
             for (int y = 0; y < 2; ++y)
                 for (int x = 0; x < 5; ++x)
                     EXPECT_EQ(Px(R, x, y).r, want[y][x] * 60) << x << "," << y;
         }},
        {"PackBits header -128 skips that byte only",
         [&] {
             TPage p = GreyPage(4, 1, 8, 1, std::string("\x80\x01\x11\x22\xFF\x33", 6));
             p.Short(259, {32773});
             return BuildTIFF({p});
         },
         0, false,
         [](auto& R) {
             EXPECT_EQ(Px(R, 0, 0).r, 0x11);
             EXPECT_EQ(Px(R, 1, 0).r, 0x22);
             EXPECT_EQ(Px(R, 3, 0).r, 0x33);
         }},
        {"4-bit grey in steps of 17",
         [&] { return BuildTIFF({GreyPage(4, 1, 4, 1, "\x0F\x8A")}); }, 0, false,
         [](auto& R) {
             EXPECT_EQ(Px(R, 0, 0).r, 0);
             EXPECT_EQ(Px(R, 1, 0).r, 255);
             EXPECT_EQ(Px(R, 2, 0).r, 136);
             EXPECT_EQ(Px(R, 3, 0).r, 170);
         }},
        {"4-bit palette keeps indexes 0 to 15",
         [&] { return BuildTIFF({PalettePage(2, 1, 4, 1, "\x0F", Map(4, 10, 0, 0))}); }, 0, false,
         [](auto& R) {
             EXPECT_EQ(Px(R, 0, 0).r, 0);
             EXPECT_EQ(Px(R, 1, 0).r, 150);
         }},
        {"Look@Molli 16-bit grey maps 4095 to 255",
         [&] {
             TPage p = GreyPage(2, 1, 16, 1, std::string("\xFF\x0F\x00\x08", 4));
             p.Ascii(305, "Look@Molli v1.1 beta");
             return BuildTIFF({p});
         },
         0, false,
         [](auto& R) {
             EXPECT_EQ(Px(R, 0, 0).r, 255);
             EXPECT_EQ(Px(R, 1, 0).r, 128);
         }},
        {"palette with two samples: 255 minus the second in the mask",
         [&] { return BuildTIFF({PalettePage(2, 1, 8, 2, std::string("\x01\x00\x02\xC8", 4), Map(8, 1, 0, 0))}); },
         0, false,
         [](auto& R) {
             ASSERT_TRUE(R.Mask);
             EXPECT_EQ(R.Mask->GetPixel(0, 0), 255);
             EXPECT_EQ(R.Mask->GetPixel(1, 0), 55);
             EXPECT_EQ(Px(R, 1, 0).r, 2);
         }},
        {"LZW predictor on 3 samples restores the values",
         [&] {
             TPage p = RGBPage(3, 1, Lzw(std::string("\x10\x20\x30\x01\x01\x01\xFF\x00\x02", 9), 9));
             p.Short(259, {5});
             p.Short(317, {2});
             return BuildTIFF({p});
         },
         0, false,
         [](auto& R) {
             EXPECT_EQ(Px(R, 1, 0).r, 0x11);
             EXPECT_EQ(Px(R, 2, 0).r, 0x10);
             EXPECT_EQ(Px(R, 2, 0).g, 0x21);
             EXPECT_EQ(Px(R, 2, 0).b, 0x33);
         }},
        {"9-bit grey is flagged", [&] { return BuildTIFF({GreyPage(2, 1, 9, 1, "\x1B\x80\x40")}); }, 0, true, nullptr},
        {"4-bit grey with alpha is flagged",
         [&] {
             TPage p = GreyPage(2, 1, 4, 1, "\xF0\x8F");
             p.Short(258, {4, 4});
             p.Short(277, {2});
             p.Short(338, {2});
             return BuildTIFF({p});
         },
         0, true, nullptr},
        {"predictor 3 is flagged",
         [&] {
             TPage p = GreyPage(2, 2, 8, 1, Lzw(px8, 2));
             p.Short(259, {5});
             p.Short(317, {3});
             return BuildTIFF({p});
         },
         0, true, nullptr},
        {"an unknown compression is flagged",
         [&] {
             TPage p = GreyPage(2, 2, 8, 1, px8);
             p.Short(259, {8});
             return BuildTIFF({p});
         },
         0, true, nullptr},
        {"no strip offsets are flagged",
         [&] {
             TPage p = GreyPage(2, 2, 8, 1, px8);
             p.Strips.clear();
             return BuildTIFF({p});
         },
         0, true, nullptr},
        {"RowsPerStrip 0 is flagged",
         [&] {
             TPage p = GreyPage(2, 2, 8, 1, px8);
             p.Short(278, {0});
             return BuildTIFF({p});
         },
         0, true, nullptr},
        {"an old-style JPEG past the end is flagged",
         [&] {
             TPage p = GreyPage(2, 2, 8, 1, std::string("\xFF\xD8\xFF\xE0", 4));
             p.Short(259, {6});
             p.Long(513, {1u << 30});
             return BuildTIFF({p});
         },
         0, true, nullptr},
        {"16-bit floating-point samples are flagged",
         [&] {
             TPage p = GreyPage(2, 2, 16, 1, "\x00\x3C\x00\x38\x00\x34\x00\x00");
             p.Short(339, {3});
             return BuildTIFF({p});
         },
         0, true, nullptr},
        {"a strip cut short keeps the rows it holds, flagged",
         [&] { return BuildTIFF({GreyPage(2, 3, 8, 1, "\x10\x20\x30\x40\x50")}); }, 0, true,
         [](auto& R) {
             EXPECT_EQ(Px(R, 0, 1).r, 0x30);
             EXPECT_EQ(Px(R, 0, 2).r, 0);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = ReadTIFF(c.File(), c.Index);
        EXPECT_EQ(r->Aborted, c.Abort);
        if (c.Check && !HasFatalFailure())
            c.Check(*r);
    }
}

// Grey of 2 to 7 bits, as ImageMagick writes it and as our writer does: each level spread
// over the whole range, Trunc(g x 255 / (2^bits - 1)) with g the grey (2^bits - 1 - v where
// white is zero), so that white is 255 at every depth; uncompressed, LZW and PackBits, in
// strips and tiles, and kept by the native pixel format too.
TEST(TIFFRead, GreyBelowEightBitsSpansTheWholeRange)
{
    for (int bits = 2; bits <= 7; ++bits)
        for (const int photometric : {0, 1})
            for (const int layout : {1, 5, 32773, 0}) {  // compressions; 0: uncompressed tiles
                SCOPED_TRACE(std::to_string(bits) + " bits, photometric " + std::to_string(photometric) + ", " +
                             std::to_string(layout));
                const int m = (1 << bits) - 1, w = m + 3, h = 3;
                std::vector<int> v;  // every level, then black and white again, row by row
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        v.push_back(x <= m ? (x + y) % (m + 1) : (x - m - 1) * m);
                // Rows of Count pixels from X0 packed most significant bit first, each to a
                // whole byte; pixels outside the page are 0.
                auto pack = [&](int X0, int Count, int Rows) {
                    std::string out;
                    for (int y = 0; y < Rows; ++y) {
                        uint32_t acc = 0;
                        int n = 0;
                        for (int x = X0; x < X0 + Count; ++x) {
                            acc = acc << bits | uint32_t(x < w && y < h ? v[size_t(y * w + x)] : 0);
                            for (n += bits; n >= 8; n -= 8)
                                out += char(acc >> (n - 8));
                        }
                        if (n > 0)
                            out += char(acc << (8 - n));
                    }
                    return out;
                };
                const int rowLen = (w * bits + 7) / 8;
                const std::string rows = pack(0, w, h);
                TPage p = GreyPage(w, h, bits, photometric, layout == 5 ? Lzw(rows, rowLen) : rows);
                if (layout == 32773) {
                    std::string packed;  // literal runs of one row each
                    for (size_t at = 0; at < rows.size(); at += size_t(rowLen))
                        packed += char(rowLen - 1) + rows.substr(at, size_t(rowLen));
                    p.Strips = {packed};
                }
                if (layout != 0)
                    p.Short(259, {uint32_t(layout)});
                if (layout == 0) {  // 16 x 16 tiles, the last cut at the right edge
                    p.Tiled = true;
                    p.Tags.erase(278);
                    p.Long(322, {16});
                    p.Long(323, {16});
                    p.Strips.clear();
                    for (int x = 0; x < w; x += 16)
                        p.Strips.push_back(pack(x, 16, 16));
                }
                for (const bool native : {false, true}) {
                    auto r = ReadTIFF(BuildTIFF({p}), 0, native);
                    ASSERT_FALSE(r->Aborted);
                    EXPECT_EQ(r->Params.BITSPERSAMPLE, bits);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const int s = v[size_t(y * w + x)];
                            const int want = (photometric == 0 ? m - s : s) * 255 / m;
                            const TRGB px = Px(*r, x, y);
                            ASSERT_EQ(px.r, want) << x << "," << y;
                            ASSERT_EQ(px.g, want);
                            ASSERT_EQ(px.b, want);
                        }
                }
            }
}

TEST(TIFFRead, PreviewFillsTheRecordOnly)
{
    TPage p = GreyPage(3, 2, 8, 1, "abcdef");
    p.Ascii(270, "described");
    std::string f = BuildTIFF({p, p});
    auto r = ReadTIFF(f, 0, false, true);
    EXPECT_FALSE(r->Aborted);
    EXPECT_TRUE(r->Bitmap.IsEmpty());
    EXPECT_FALSE(r->Mask);
    EXPECT_EQ(r->Params.WIDTH, 3);
    EXPECT_EQ(r->Params.TIFF_IMAGECOUNT, 2);
    EXPECT_EQ(r->Params.TIFF_IMAGEDESCRIPTION, "described");
}

// Chains that come back to an IFD already visited end there (a loop would hang the test).
TEST(TIFFRead, IFDCyclesEndTheChain)
{
    for (int n : {2, 3}) {
        std::vector<TPage> pages(size_t(n), GreyPage(1, 1, 8, 1, "x"));
        std::string f = BuildTIFF(pages);
        // The last link goes back to the first IFD.
        const uint32_t first = uint8_t(f[4]) | uint8_t(f[5]) << 8 | uint8_t(f[6]) << 16;
        const size_t last = f.size() - 4;
        for (int k = 0; k < 4; ++k)
            f[last + size_t(k)] = char((first >> (8 * k)) & 255);
        TKXMemStream s(f.data(), int64_t(f.size()));
        EXPECT_EQ(Tiffilt::_EnumTIFFImStream(&s), n);
        auto r = ReadTIFF(f, n - 1);
        EXPECT_FALSE(r->Aborted);
        EXPECT_EQ(r->Pages, n);
    }
}

// The bytes the reader keeps at once, for blocks that later blocks name again, stay within
// 64 MiB: a 1 x 4000 page whose strip i below 2000 starts at byte i and counts 1 MiB (each
// reaching a byte further than the one before), and whose strip 2000 + i is one byte at byte
// i, would have the reader keep every one of the first 2,000 strips' bytes until the second
// names it, 2 GB for a 1 MB file. Grey and uncompressed, each strip takes the byte its row
// needs and the page reads clear; fax-coded (modified Huffman, every byte 0xFF), each strip's
// decoder takes its whole count, and the page stops where its share of bytes read and decoded
// runs out, saying so. Neither raises the peak of this process by 100 MiB.
TEST(TIFFRead, BytesKeptForBlocksNamedAgainStayWithin64MiB)
{
    TPage grey = GreyPage(1, 4000, 8, 1, "");
    grey.Short(278, {1});
    TPage fax = GreyPage(8, 4000, 1, 0, "");
    fax.Short(259, {2});
    fax.Short(278, {1});
    const std::string block((size_t(1) << 20) + 2000, '\xff');
    const struct {
        const char* Name;
        TPage& Page;
        bool Clear;
    } cases[] = {{"uncompressed", grey, true}, {"modified Huffman", fax, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint32_t> offsets, counts;
        for (uint32_t i = 0; i < 4000; ++i) {
            offsets.push_back(8 + i % 2000);
            counts.push_back(i < 2000 ? uint32_t(1) << 20 : 1);
        }
        c.Page.Strips.clear();
        c.Page.Long(273, offsets);
        c.Page.Long(279, counts);
        const std::string page = BuildTIFF({c.Page}, true, uint32_t(block.size()));
        std::string file = page.substr(0, 8) + block + page.substr(8);
        TKXMemStream s(file.data(), int64_t(file.size()));
        std::atomic<bool> aborting{false};
        std::string why;
        TProgressRec progress;
        progress.Aborting = &aborting;
        progress.OnRefuse = [&](const std::string& Why) {
            if (why.empty())
                why = Why;
        };
        TKXBitmap picture;
        TIOParamsVals params;
        std::unique_ptr<TKXMask> mask;
        int pages = 0;
        const int64_t rise = kxtest::PeakRise([&] {
            Tiffilt::TIFFReadStream(&picture, &s, pages, &params, progress, false, mask, false, false, false);
        });
        EXPECT_LT(rise, int64_t(100) << 20);
        EXPECT_EQ(aborting, !c.Clear) << why;
        if (!c.Clear)
            EXPECT_EQ(why.rfind("its strips name the same bytes over and over", 0), 0u) << why;
        EXPECT_EQ(picture.GetHeight(), 4000);
    }
}

TEST(TIFFTags, ValuesInEveryForm)
{
    TPage p = GreyPage(1, 1, 8, 1, "x");
    p.Raw(700, 2, std::string("abc\0", 4));       // ASCII held in the entry
    p.Raw(701, 2, std::string("abcdefgh\0", 9));  // ASCII at an offset
    p.Raw(40091, 1, std::string("H\0i\0", 4));     // UTF-16LE
    p.Long(702, {7, 8, 9});
    p.Raw(703, 10, std::string("\xFE\xFF\xFF\xFF\x04\x00\x00\x00", 8));  // SRATIONAL -2 / 4
    for (bool intel : {true, false}) {
        SCOPED_TRACE(intel ? "II" : "MM");
        TPage q = p;
        if (!intel)
            q.Raw(703, 10, std::string("\xFF\xFF\xFF\xFE\x00\x00\x00\x04", 8));
        std::string f = BuildTIFF({q}, intel);
        TKXMemStream s(f.data(), int64_t(f.size()));
        Tiffilt::TTIFFEnv env;
        int pages = 0;
        ASSERT_TRUE(Tiffilt::TIFFLoadTags(&s, pages, 0, env));
        std::string t;
        Tiffilt::TIFFReadMiniString(env, 700, t);
        EXPECT_EQ(t, std::string("abc\0", 4));
        Tiffilt::TIFFReadString(env, 701, t);
        EXPECT_EQ(t, "abcdefgh");
        Tiffilt::TIFFReadMiniString(env, 701, t);  // a count above 4 reads as a string
        EXPECT_EQ(t, "abcdefgh");
        std::u16string w;
        Tiffilt::TIFFReadWideString(env, 40091, w);
        EXPECT_EQ(w, u"Hi");
        std::vector<uint32_t> v;
        EXPECT_EQ(Tiffilt::TIFFReadArrayIntegers(env, v, 702), 3);
        EXPECT_EQ(v, (std::vector<uint32_t>{7, 8, 9}));
        EXPECT_EQ(Tiffilt::TIFFReadIndexValN(env, 702, 2), 9);
        EXPECT_EQ(Tiffilt::TIFFReadIndexValN(env, 702, 3), 0);
        EXPECT_DOUBLE_EQ(Tiffilt::TIFFReadSingleRational(env, 703), -0.5);
        EXPECT_EQ(Tiffilt::TIFFReadSingleValDef(env, 256, 0), 1);
        EXPECT_EQ(Tiffilt::TIFFReadSingleValDef(env, 999, -1), -1);
    }
}

TEST(TIFFProbes, TIFFAndDNG)
{
    const std::string tiff = BuildTIFF({GreyPage(1, 1, 8, 1, "x")});
    auto is = [](std::string Bytes, bool Dng) {
        TKXMemStream s(Bytes.data(), int64_t(Bytes.size()));
        const bool r = Dng ? Tiffilt::IsDNGStream(&s) : Tiffilt::IsTIFFStream(&s);
        EXPECT_EQ(s.GetPosition(), 0);
        return r;
    };
    EXPECT_TRUE(is(tiff, false));
    EXPECT_FALSE(is(tiff, true));
    std::string mm = BuildTIFF({GreyPage(1, 1, 8, 1, "x")}, false);
    EXPECT_TRUE(is(mm, false));
    mm[8] = char(0xBA);
    EXPECT_FALSE(is(mm, false));
    TPage dng = GreyPage(160, 120, 8, 1, std::string(160 * 120, 'x'));
    dng.Long(330, {0});
    dng.Raw(37398, 1, std::string("\x01\x00\x00\x00", 4));
    EXPECT_TRUE(is(BuildTIFF({dng}), true));
    TPage version = GreyPage(1, 1, 8, 1, "x");
    version.Raw(50706, 1, std::string("\x01\x04\x00\x00", 4));
    EXPECT_TRUE(is(BuildTIFF({version}), true));
    EXPECT_FALSE(is("II*\0\x08\0\0", false));  // too short
}
