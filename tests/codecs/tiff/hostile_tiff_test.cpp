// Hostile TIFF input through the I/O component: truncated files, huge counts, offsets and
// sizes, lone tile sizes, empty fax data and bad LZW codes. Each load flags or reads,
// never crashes or reads outside a buffer, and reports the end of work once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <regex>

#include "bench/counting_stream.h"
#include "codecs/ccitt/ccitt.h"
#include "codecs/codec_support.h"
#include "codecs/convertcolor.h"
#include "codecs/embeddedjpeg.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff_support.h"
#include "io/kestrixio.h"
#include "test_support.h"

using kxtifftest::BuildTIFF;
using kxtifftest::GreyPage;
using kxtifftest::Lzw;
using kxtifftest::PlanarRgbPage;
using kxtifftest::TPage;
using kxtifftest::detail::Set32;

namespace {

// A 3-page LZW file: 16 x 8 RGB pages in two strips each, with a description.
std::string ThreePageLzw()
{
    std::vector<TPage> pages;
    for (int i = 0; i < 3; ++i) {
        TPage p = GreyPage(16, 8, 8, 2, "");
        p.Strips.clear();
        p.Short(258, {8, 8, 8});
        p.Short(277, {3});
        p.Short(259, {5});
        p.Short(278, {4});
        p.Short(317, {2});
        p.Ascii(270, "page " + std::to_string(i));
        for (int s = 0; s < 2; ++s)
            p.Strips.push_back(Lzw(kxcodectest::Pattern(16 * 4 * 3, uint32_t(i * 2 + s + 1)), 48));
        pages.push_back(p);
    }
    return BuildTIFF(pages);
}

// Sets the count and the value of Tag in the first IFD of an "II" file.
void Patch(std::string& F, uint16_t Tag, uint32_t Count, uint32_t Value)
{
    const uint32_t ifd = uint8_t(F[4]) | uint8_t(F[5]) << 8 | uint8_t(F[6]) << 16 | uint32_t(uint8_t(F[7])) << 24;
    const int n = uint8_t(F[ifd]) | uint8_t(F[ifd + 1]) << 8;
    for (int i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + size_t(i) * 12;
        if ((uint8_t(F[e]) | uint8_t(F[e + 1]) << 8) != Tag)
            continue;
        for (int k = 0; k < 4; ++k) {
            F[e + 4 + size_t(k)] = char((Count >> (8 * k)) & 255);
            F[e + 8 + size_t(k)] = char((Value >> (8 * k)) & 255);
        }
        return;
    }
    ADD_FAILURE() << "no tag " << Tag;
}

struct TLoad {
    bool Aborted = false;
    int Finished = 0;
    int Pages = 0;
    int Width = 0;
};

// One load through the component, as an application makes it.
TLoad Load(const std::string& Bytes, int Index)
{
    TLoad r;
    std::string copy = Bytes;
    TKXMemStream s(copy.data(), int64_t(copy.size()));
    TKXBitmap image;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.OnFinishWork = [&](TObject*) { ++r.Finished; };
    io.GetParams()->TIFF_IMAGEINDEX = Index;
    try {
        r.Pages = io.LoadFromStreamTIFF(&s);
    } catch (const EKXJpegException&) {
        io.Aborting = true;  // a broken JPEG table stream leaves the reader this way
    }
    r.Aborted = io.Aborting;
    r.Width = image.GetWidth();
    return r;
}

}  // namespace

TEST(HostileTIFF, EveryPrefixOfAThreePageLzwFile)
{
    const std::string f = ThreePageLzw();
    ASSERT_FALSE(Load(f, 2).Aborted);
    for (size_t n = 0; n < f.size(); ++n)
        for (int index : {0, 2}) {
            const TLoad r = Load(f.substr(0, n), index);
            ASSERT_EQ(r.Finished, 1) << n;
            ASSERT_LE(r.Pages, 3);
        }
}

TEST(HostileTIFF, EveryPrefixOfATiledJpegFile)
{
    kxtest::TempDir d;
    const std::string src = d.file("src.tif"), tif = d.file("tiled.tif");
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) +
                                 " -c 'from PIL import Image; Image.effect_mandelbrot((40, 24), (-2, -1, 1, 1), 30)"
                                 ".convert(\"RGB\").save(\"" + src + "\")'"),
              0);
    ASSERT_EQ(kxtest::RunCommand("tiffcp -c jpeg -t -w 16 -l 16 " + src + " " + tif), 0);
    const std::string f = kxtest::ReadFileBytes(tif);
    const TLoad whole = Load(f, 0);
    ASSERT_FALSE(whole.Aborted);
    ASSERT_EQ(whole.Width, 40);
    for (size_t n = 0; n < f.size(); ++n)
        ASSERT_EQ(Load(f.substr(0, n), 0).Finished, 1) << n;
}

// Grey pages of 3 and 7 bits (read since they spread over the whole range): every prefix of
// a file of two LZW strips, of a PackBits one and of a tiled one flags or reads.
TEST(HostileTIFF, EveryPrefixOfShallowGreyPages)
{
    for (const int bits : {3, 7})
        for (const int layout : {5, 32773, 0}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, layout " + std::to_string(layout));
            const int w = 21, h = 6, rowLen = (w * bits + 7) / 8;
            const std::string rows = kxcodectest::Pattern(size_t(rowLen) * h, uint32_t(bits + layout));
            TPage p = GreyPage(w, h, bits, bits == 3 ? 0 : 1, rows);
            p.Short(278, {3});
            if (layout == 5)
                p.Strips = {Lzw(rows.substr(0, size_t(rowLen) * 3), rowLen), Lzw(rows.substr(size_t(rowLen) * 3), rowLen)};
            if (layout == 32773) {
                // Rows are packed one by one: a run does not cross into the next row.
                p.Strips = {"", ""};
                for (int y = 0; y < h; ++y)
                    p.Strips[size_t(y / 3)] += char(rowLen - 1) + rows.substr(size_t(rowLen) * size_t(y), size_t(rowLen));
            }
            if (layout == 0) {
                p.Tiled = true;
                p.Tags.erase(278);
                p.Long(322, {16});
                p.Long(323, {16});
                const int tileLen = (16 * bits + 7) / 8 * 16;
                p.Strips = {rows.substr(0, size_t(tileLen)), rows.substr(0, size_t(tileLen))};
            }
            if (layout != 0)
                p.Short(259, {uint32_t(layout)});
            const std::string f = BuildTIFF({p});
            const TLoad whole = Load(f, 0);
            ASSERT_FALSE(whole.Aborted);
            ASSERT_EQ(whole.Width, w);
            for (size_t n = 0; n < f.size(); ++n)
                ASSERT_EQ(Load(f.substr(0, n), 0).Finished, 1) << n;
        }
}

// A file cut inside its strips keeps the rows its data holds, as the whole file reads them,
// and is flagged, at every depth and layout of uncompressed samples (and PackBits): the
// directory comes first and the strips last, as a writer that puts its directory first
// leaves a file it did not finish.
TEST(HostileTIFF, StripsCutShortKeepTheirRowsAndAreFlagged)
{
    struct TKind {
        const char* What;
        int Photometric, Samples, Bits;
        bool PackBits = false;
    };
    const TKind kinds[] = {
        {"bilevel", 1, 1, 1},      {"grey 2", 1, 1, 2},     {"grey 4", 0, 1, 4},  {"grey 8", 1, 1, 8},
        {"grey 16", 1, 1, 16},     {"palette 4", 3, 1, 4},  {"palette 8", 3, 1, 8}, {"grey alpha", 1, 2, 8},
        {"RGB", 2, 3, 8},          {"RGBA", 2, 4, 8},       {"RGB 16", 2, 3, 16}, {"grey 8 PackBits", 1, 1, 8, true},
    };
    const int w = 13, h = 6, rps = 2;
    for (const TKind& k : kinds) {
        SCOPED_TRACE(k.What);
        const size_t rowLen = (size_t(w) * k.Samples * k.Bits + 7) / 8;
        TPage p = GreyPage(w, h, k.Bits, k.Photometric, "");
        p.Strips.clear();
        p.Short(258, std::vector<uint32_t>(size_t(k.Samples), uint32_t(k.Bits)));
        p.Short(277, {uint32_t(k.Samples)});
        p.Short(278, {uint32_t(rps)});
        if (k.Samples == 2 || k.Samples == 4)
            p.Short(338, {2});
        if (k.Photometric == 3) {
            std::vector<uint32_t> map;
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < (1 << k.Bits); ++i)
                    map.push_back(uint32_t((i * (40 + 70 * c)) % 65536));
            p.Short(320, map);
        }
        std::vector<std::string> strips;
        for (int s = 0; s < h / rps; ++s) {
            const std::string rows = kxcodectest::Pattern(rowLen * rps, uint32_t(s + 7 * k.Bits));
            strips.push_back(k.PackBits ? char(rowLen - 1) + rows.substr(0, rowLen) + char(rowLen - 1) + rows.substr(rowLen)
                                        : rows);
        }
        // The directory first: its size does not hang on the offsets' values.
        std::vector<uint32_t> counts, offsets(strips.size(), 0);
        for (const std::string& s : strips)
            counts.push_back(uint32_t(s.size()));
        if (k.PackBits)
            p.Short(259, {32773});
        p.Long(273, offsets);
        p.Long(279, counts);
        uint32_t at = uint32_t(BuildTIFF({p}).size());
        for (size_t i = 0; i < strips.size(); ++i, at += counts[i - 1])
            offsets[i] = at;
        p.Long(273, offsets);
        std::string f = BuildTIFF({p});
        const size_t dataAt = f.size();
        for (const std::string& s : strips)
            f += s;

        auto load = [](const std::string& Bytes, TKXBitmap& Image) {
            std::string copy = Bytes;
            TKXMemStream st(copy.data(), int64_t(copy.size()));
            TKestrixIO io;
            io.SetAttachedKXBitmap(&Image);
            io.LoadFromStreamTIFF(&st);
            return bool(io.Aborting);
        };
        TKXBitmap whole;
        ASSERT_FALSE(load(f, whole));
        ASSERT_EQ(whole.GetWidth(), w);
        const size_t pixelRow = (size_t(w) * whole.GetBitCount() + 7) / 8;
        // Cuts at a strip's start, in its first row and in its last row.
        for (size_t s = 0; s < strips.size(); ++s) {
            const size_t start = dataAt + s * strips[0].size();
            for (const size_t cut : {start, start + rowLen / 2 + (k.PackBits ? 1 : 0), start + strips[s].size() - 1}) {
                SCOPED_TRACE("cut at " + std::to_string(cut));
                TKXBitmap image;
                EXPECT_TRUE(load(f.substr(0, cut), image));
                // A file cut before its first strip's first row is refused whole, as a page
                // far larger than its data.
                if (s == 0 && cut == start && image.GetWidth() == 0)
                    continue;
                ASSERT_EQ(image.GetWidth(), w);
                ASSERT_EQ(image.GetHeight(), h);
                const int kept = int(s) * rps + (cut == start + strips[s].size() - 1 ? rps - 1 : 0);
                for (int y = 0; y < kept; ++y)
                    ASSERT_EQ(std::memcmp(image.GetScanLine(y), whole.GetScanLine(y), pixelRow), 0) << "row " << y;
            }
        }
    }
}

TEST(HostileTIFF, HugeCountsOffsetsAndSizes)
{
    const std::string px = std::string(64, 'x');
    const TPage grey = GreyPage(8, 8, 8, 1, px);
    struct TCase {
        const char* Name;
        std::function<std::string()> File;
    };
    auto patched = [&](TPage P, uint16_t Tag, uint32_t Count, uint32_t Value) {
        return [=] {
            std::string f = BuildTIFF({P});
            Patch(f, Tag, Count, Value);
            return f;
        };
    };
    TPage rgb = grey;
    rgb.Short(258, {8, 8, 8});
    rgb.Short(277, {3});
    TPage tiled = grey;
    tiled.Short(322, {16});
    TPage palette = GreyPage(8, 8, 8, 3, px);
    palette.Short(320, std::vector<uint32_t>(768, 7));
    TPage text = grey;
    text.Ascii(270, "a description");
    const std::vector<TCase> cases = {
        {"strip offsets count 2^32-1", patched(grey, 273, 0xFFFFFFFF, 8)},
        {"byte counts count 2^32-1", patched(grey, 279, 0xFFFFFFFF, 8)},
        {"bits count 2^32-1", patched(rgb, 258, 0xFFFFFFFF, 8)},
        {"colour map count 2^32-1", patched(palette, 320, 0xFFFFFFFF, 8)},
        {"text count 2^32-1", patched(text, 270, 0xFFFFFFFF, 8)},
        {"strip offset past the end", patched(grey, 273, 1, 0xFFFFFF00)},
        {"a 4 GB byte count", patched(grey, 279, 1, 0xFFFFFFFF)},
        {"width 2^31", [&] {
             TPage p = grey;
             p.Long(256, {0x80000000u});
             return BuildTIFF({p});
         }},
        {"width times height past the limit", [&] {
             TPage p = grey;
             p.Long(256, {1u << 20});
             p.Long(257, {1u << 20});
             return BuildTIFF({p});
         }},
        {"bps 65535", [&] {
             TPage p = grey;
             p.Short(258, {65535});
             return BuildTIFF({p});
         }},
        {"samples 65535", [&] {
             TPage p = grey;
             p.Short(277, {65535});
             return BuildTIFF({p});
         }},
        {"CMYK of 65535 samples on a wide page", [&] {
             TPage p = GreyPage(60000, 4000, 8, 5, Lzw(std::string(16, 'x'), 16));
             p.Short(277, {65535});
             p.Short(259, {5});
             return BuildTIFF({p});
         }},
        {"a lone TileWidth", [&] { return BuildTIFF({tiled}); }},
        {"huge tiles", [&] {
             TPage p = grey;
             p.Long(322, {0x7FFFFFF0});
             p.Long(323, {0x7FFFFFF0});
             return BuildTIFF({p});
         }},
        {"IFD entry count past the end", [&] {
             std::string f = BuildTIFF({grey});
             const uint32_t ifd = uint8_t(f[4]) | uint8_t(f[5]) << 8;
             f[ifd] = char(0xFF);
             f[ifd + 1] = char(0xFF);
             return f;
         }},
        {"first IFD past the end", [&] {
             std::string f = BuildTIFF({grey});
             f[7] = char(0x7F);
             return f;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TLoad r = Load(c.File(), 0);
        EXPECT_EQ(r.Finished, 1);
    }
}

TEST(HostileTIFF, EmptyFaxDataAndBadLzwCodes)
{
    std::mt19937 rnd(7);
    std::vector<std::string> files;
    for (int compression : {2, 3, 4})
        for (const std::string& data : {std::string(), std::string(64, '\0'), std::string(3, '\xFF')}) {
            TPage p = GreyPage(1728, 40, 1, 0, data);
            p.Short(259, {uint32_t(compression)});
            p.Long(292, {compression == 3 ? 1u : 0u});
            files.push_back(BuildTIFF({p}));
        }
    for (int i = 0; i < 50; ++i) {
        std::string noise(size_t(1 + rnd() % 300), '\0');
        for (char& c : noise)
            c = char(rnd());
        if (i % 2)
            noise[0] = char(0x80);  // starting with a Clear code
        TPage p = GreyPage(24, 16, 8, 1, noise);
        p.Short(259, {5});
        if (i % 3 == 0)
            p.Short(317, {2});
        files.push_back(BuildTIFF({p}));
    }
    for (const std::string& f : files) {
        const TLoad r = Load(f, 0);
        EXPECT_EQ(r.Finished, 1);
    }
}

namespace {

// A page laid out header, directory, tag values, then its blocks (strips, tiles, or the JPEG
// an old-style page names through Offsets and Counts): a cut inside the blocks keeps the
// directory, as a writer that puts its directory first leaves a file it did not finish.
std::string DirectoryFirst(TPage P, const std::vector<std::string>& Blocks, uint16_t Offsets = 273,
                           uint16_t Counts = 279)
{
    P.Strips.clear();
    std::vector<uint32_t> offsets(Blocks.size(), 0), counts;
    for (const std::string& b : Blocks)
        counts.push_back(uint32_t(b.size()));
    P.Long(Offsets, offsets);
    P.Long(Counts, counts);
    uint32_t at = uint32_t(BuildTIFF({P}).size());
    for (size_t i = 0; i < Blocks.size(); ++i) {
        offsets[i] = at;
        at += counts[i];
    }
    P.Long(Offsets, offsets);
    std::string f = BuildTIFF({P});
    for (const std::string& b : Blocks)
        f += b;
    return f;
}

// W x H of colour as the JPEG writer the TIFF writer uses codes it.
std::string JpegOf(int W, int H, uint32_t Seed)
{
    TKXBitmap b(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 4 + Seed), uint8_t(y * 5), uint8_t((x + y) * 3 + Seed)});
    TMemoryStream m;
    TIOParamsVals params;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Kestrixio::KXEmbeddedJpeg.Write(&m, &b, params, progress, false);
    EXPECT_FALSE(aborting);
    return kxcodectest::StreamBytes(m);
}

// A page of colour in JPEG strips, tiles (Tiled: 16 x 16) or as one old-style JPEG.
TPage JpegPage(int W, int H, int Compression)
{
    TPage p = GreyPage(W, H, 8, 2, "");
    p.Strips.clear();
    p.Short(258, {8, 8, 8});
    p.Short(259, {uint32_t(Compression)});
    p.Short(277, {3});
    return p;
}

// W x H rows of a fax page (1 bits black) coded as one strip in compression 2, 3 (T4Options
// bit 0: two-dimensional) or 4.
std::string FaxStrip(int Compression, bool TwoD, int W, int H)
{
    const size_t rb = size_t(W + 7) / 8;
    std::vector<uint8_t> img(rb * size_t(H), 0);
    for (int y = 0; y < H; ++y)
        for (int x = (y * 7) % 40; x < W; x += 45)
            img[size_t(y) * rb + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    TMemoryStream s;
    std::atomic<bool> aborting{false};
    uint8_t partial = 0;
    int bits = 0;
    std::vector<uint8_t> ref;
    for (int y = 0; y <= H; ++y) {
        const uint8_t* row = y < H ? img.data() + size_t(y) * rb : nullptr;
        if (Compression == 2 && row)
            Tifccitt::CCITTHuffmanPutLine(row, W, &s, aborting, 1);
        else if (Compression == 3 && !TwoD)
            Tifccitt::CCITTHuffmanPutLineG3(row, W, &s, partial, bits, aborting, 1);
        else if (Compression == 3)
            Tifccitt::CCITTHuffmanPutLineG32D(row, W, &s, partial, bits, ref, aborting, 1);
        else if (Compression == 4)
            Tifccitt::CCITTHuffmanPutLineG4(row, W, &s, partial, bits, ref, aborting, 1);
    }
    return kxcodectest::StreamBytes(s);
}

struct TSaid {
    bool Aborted = false;
    std::string Why;   // the load failure, less "Cannot read the stream: "
    TKXBitmap Picture;  // 5 x 3 before the load
};

void LoadSaying(const std::string& Bytes, TSaid& R)
{
    std::string copy = Bytes;
    TKXMemStream s(copy.data(), int64_t(copy.size()));
    R.Picture.Allocate(5, 3, kx24RGB);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&R.Picture);
    io.LoadFromStreamTIFF(&s);
    R.Aborted = io.Aborting;
    const std::string head = "Cannot read the stream: ", why = io.GetLoadFailure();
    R.Why = why.rfind(head, 0) == 0 ? why.substr(head.size()) : why;
}

}  // namespace

// Where the reader stops it says why, in its own words: a page over the pixel limit or of no
// pixel, a kind it does not read, and a file cut short, however the cut shows: a header, a
// directory or a tag's values past the end, a strip, tile or JPEG whose data ends before its
// rows, a fax strip whose data ends inside a row (once read on, flag clear, in white rows),
// a colour map lost to a cut (once read all black, flag clear), an old-style JPEG or a JPEG
// strip cut inside (once completed by the JPEG reader with made-up rows, flag clear). A page
// refused before it is made leaves the picture held before; one cut inside its data keeps
// the rows it holds, the first as the whole file has it.
TEST(HostileTIFF, ReadersSayWhyTheyStop)
{
    const std::string px = kxcodectest::Pattern(64, 3);
    const TPage grey = GreyPage(8, 8, 8, 1, px);
    auto with = [&](TPage P, uint16_t Tag, std::vector<uint32_t> Values, bool Long = true) {
        if (Long)
            P.Long(Tag, std::move(Values));
        else
            P.Short(Tag, std::move(Values));
        return BuildTIFF({P});
    };
    auto patched = [](std::string F, uint16_t Tag, uint32_t Count, uint32_t Value) {
        Patch(F, Tag, Count, Value);
        return F;
    };
    TPage huge = grey;
    huge.Long(256, {1u << 20});
    huge.Long(257, {1u << 20});
    TPage hugeTiles = grey;
    hugeTiles.Long(322, {0x7FFFFFF0});
    hugeTiles.Long(323, {0x7FFFFFF0});
    TPage twoStrips = grey;
    twoStrips.Short(278, {4});
    twoStrips.Strips = {px.substr(0, 32), px.substr(32)};
    TPage rgb = GreyPage(4, 2, 8, 2, kxcodectest::Pattern(24, 5));
    rgb.Short(258, {8, 8, 8});
    rgb.Short(277, {3});
    std::string bigTiff("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16);
    bigTiff += std::string(64, '\0');
    std::string lost = BuildTIFF({grey});
    Set32(lost, 4, true, uint32_t(lost.size() + 100));  // the first directory past the end

    // A palette page whose colour map is the last thing in its file.
    std::vector<uint32_t> map;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            map.push_back(uint32_t(((i * (40 + 70 * c)) % 256) * 257));
    TPage palette = GreyPage(37, 23, 8, 3, kxcodectest::Pattern(37 * 23, 9));
    palette.Short(320, map);
    std::string mapped = BuildTIFF({palette});
    std::string mapBytes;
    for (const uint32_t v : map)
        mapBytes += std::string{char(v & 255), char(v >> 8)};
    const size_t mapAt = mapped.size();
    mapped += mapBytes;
    Patch(mapped, 320, 768, uint32_t(mapAt));

    // A grey page in two LZW strips, the directory first.
    TPage lzw = GreyPage(24, 16, 8, 1, "");
    lzw.Short(259, {5});
    lzw.Short(278, {8});
    const std::string lzwRows = kxcodectest::Pattern(24 * 16, 4);
    const std::string lzwFile = DirectoryFirst(lzw, {Lzw(lzwRows.substr(0, 192), 24), Lzw(lzwRows.substr(192), 24)});

    // JPEG: one strip whose data ends before its image does, an old-style page cut inside its
    // JPEG, and a tiled page cut inside its last tile.
    const std::string jpeg = JpegOf(256, 192, 0);
    TPage jpegStrip = JpegPage(256, 192, 7);
    jpegStrip.Strips = {jpeg.substr(0, jpeg.size() * 6 / 10)};
    const std::string jpegStripWhole = [&] {
        TPage p = jpegStrip;
        p.Strips = {jpeg};
        return BuildTIFF({p});
    }();
    const std::string oldJpeg = DirectoryFirst(JpegPage(256, 192, 6), {jpeg}, 513, 514);
    TPage tiled = JpegPage(32, 32, 7);
    tiled.Short(322, {16});
    tiled.Short(323, {16});
    std::vector<std::string> tiles;
    for (uint32_t i = 0; i < 4; ++i)
        tiles.push_back(JpegOf(16, 16, 20 * i));
    const std::string tiledFile = DirectoryFirst(tiled, tiles, 324, 325);

    struct TCase {
        const char* Name;
        std::string Bytes;
        std::string Why;
        std::string Whole;  // the file uncut, whose first row a cut page keeps; "" for one refused
    };
    std::vector<TCase> cases = {
        {"a page over the pixel limit", BuildTIFF({huge}), "1048576 x 1048576 is over the limit of 268,435,456 pixels",
         ""},
        {"tiles over the pixel limit", BuildTIFF({hugeTiles}),
         "its tile size 2147483632 x 2147483632 is over the limit of 268,435,456 pixels", ""},
        {"a page of no pixel", with(grey, 256, {0}), "its size, 0 x 8, holds no pixel", ""},
        {"a page of 32-bit samples", with(grey, 258, {32}, false), "its samples are of 32 bits, which are not read", ""},
        {"a compression no reader takes", with(grey, 259, {34892}, false),
         "its page is compressed with compression 34892, which is not read", ""},
        {"a BigTIFF header", bigTiff, "it is a BigTIFF file, which is not read", ""},
        {"a header cut short", std::string("II*\0\x08\0", 6), "it is cut short", ""},
        {"the first directory past the end", lost, "it is cut short", ""},
        {"a directory cut short", BuildTIFF({grey}).substr(0, BuildTIFF({grey}).size() - 20), "it is cut short", ""},
        {"strip offsets past the end", patched(BuildTIFF({twoStrips}), 273, 2, 4000), "it is cut short", ""},
        {"samples' sizes past the end", patched(BuildTIFF({rgb}), 258, 3, 4000), "it is cut short", ""},
        {"strips' sizes past the end", patched(BuildTIFF({twoStrips}), 279, 2, 4000), "it is cut short",
         BuildTIFF({twoStrips})},
        {"a colour map cut by a byte", mapped.substr(0, mapped.size() - 1), "it is cut short", ""},
        {"a colour map cut away", mapped.substr(0, mapAt), "it is cut short", ""},
        {"an LZW strip cut short", lzwFile.substr(0, lzwFile.size() - 40), "it is cut short", lzwFile},
        {"a JPEG strip whose data ends before its image", BuildTIFF({jpegStrip}), "it is cut short", jpegStripWhole},
        {"an old-style JPEG cut inside", oldJpeg.substr(0, oldJpeg.size() - jpeg.size() / 3), "it is cut short",
         oldJpeg},
        {"a tiled JPEG page cut inside its last tile", tiledFile.substr(0, tiledFile.size() - tiles[3].size() / 2),
         "it is cut short", tiledFile},
    };
    // Fax strips whose data ends inside a row (at eighths of it), their byte counts true to the
    // data.
    for (const auto& [compression, twoD, name] :
         {std::tuple{2, false, "modified Huffman"}, std::tuple{3, false, "Group 3"}, std::tuple{3, true, "Group 3 2D"},
          std::tuple{4, false, "Group 4"}}) {
        const std::string strip = FaxStrip(compression, twoD, 300, 40);
        TPage p = GreyPage(300, 40, 1, 0, strip);
        p.Short(259, {uint32_t(compression)});
        if (compression == 3)
            p.Long(292, {twoD ? 1u : 0u});
        const std::string whole = BuildTIFF({p});
        for (size_t k = 1; k < 8; ++k) {
            p.Strips = {strip.substr(0, strip.size() * k / 8)};
            cases.push_back({name, BuildTIFF({p}), "it is cut short", whole});
        }
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSaid r;
        LoadSaying(c.Bytes, r);
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(r.Why, c.Why);
        if (c.Whole.empty()) {
            EXPECT_EQ(r.Picture.GetWidth(), 5);
            EXPECT_EQ(r.Picture.GetHeight(), 3);
            continue;
        }
        TSaid whole;
        LoadSaying(c.Whole, whole);
        ASSERT_FALSE(whole.Aborted) << whole.Why;
        ASSERT_EQ(r.Picture.GetWidth(), whole.Picture.GetWidth());
        ASSERT_EQ(r.Picture.GetHeight(), whole.Picture.GetHeight());
        for (int x = 0; x < r.Picture.GetWidth(); ++x) {
            const TRGB a = r.Picture.GetPixels(x, 0), b = whole.Picture.GetPixels(x, 0);
            ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x;
        }
    }
}

namespace {

// What a read of page 0 told: the rows it said it wrote (-1: never told), whether it stopped
// and why, and the picture.
struct TTold {
    int64_t Rows = -1;
    bool Aborted = false;
    std::string Why;
    TKXBitmap Picture;
    int Events = 0;        // progress events
    int64_t BytesRead = 0;  // from the file, by the reader
};

// A counting stream that gives no byte more once Cap bytes are read: a read that would take
// far more than its file ends at once, not minutes later.
class TCappedStream : public TKXCountingStream {
public:
    TCappedStream(void* Data, int64_t Size, int64_t Cap) : TKXCountingStream(Data, Size), FCap(Cap) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        return TKXCountingStream::Read(Buffer, std::clamp<int64_t>(FCap - Total, 0, Count));
    }

private:
    int64_t FCap;
};

// Reads page 0 of Bytes through the reader, stopping it at its first progress event when
// StopAtFirstEvent (a read that should never start its rows ends at once if it does); the
// stream gives no more than ReadCap bytes.
void ReadTelling(std::string Bytes, TTold& R, bool StopAtFirstEvent = false, int64_t ReadCap = INT64_MAX)
{
    TCappedStream s(Bytes.data(), int64_t(Bytes.size()), ReadCap);
    std::atomic<bool> aborting{false};
    std::atomic<int64_t> rows{-1};
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.RowsWritten = &rows;
    progress.OnRefuse = [&](const std::string& Why) {
        if (R.Why.empty())
            R.Why = Why;
    };
    progress.OnProgress = [&](TObject*, int) {
        ++R.Events;
        if (StopAtFirstEvent)
            aborting = true;
    };
    TIOParamsVals params;
    params.ISNATIVEPIXELFORMAT = true;
    std::unique_ptr<TKXMask> mask;
    int pages = 0;
    Tiffilt::TIFFReadStream(&R.Picture, &s, pages, &params, progress, false, mask, false, false, false);
    R.Rows = rows;
    R.Aborted = aborting;
    R.BytesRead = s.Total;
}

}  // namespace

// The reader tells the rows of the picture it has written (TProgressRec::Wrote), whatever
// holds them: strips, tiles (a row of tiles counts its rows once), separate planes, every
// compression, JPEG strips and tiles, an old-style JPEG page. A page cut short tells the
// rows its data gave; a page none of whose rows decode (an LZW strip of junk, strips of 0
// bytes) tells none, saying why where it knows; a page refused before it is made tells
// nothing.
TEST(HostileTIFF, ReadersTellTheRowsTheyWrote)
{
    const std::string px = kxcodectest::Pattern(64 * 3, 3);
    TPage strips = GreyPage(8, 8, 8, 1, "");
    strips.Short(278, {4});
    const std::string stripsFile = DirectoryFirst(strips, {px.substr(0, 32), px.substr(32, 32)});
    const TPage planar = PlanarRgbPage(8, 8, 4);
    const std::string planarFile =
        DirectoryFirst(planar, {px.substr(0, 32), px.substr(32, 32), px.substr(64, 32), px.substr(96, 32),
                                px.substr(128, 32), px.substr(160, 32)});
    TPage tiles = GreyPage(20, 32, 8, 1, "");
    tiles.Short(322, {16});
    tiles.Short(323, {16});
    std::vector<std::string> tileData;
    for (uint32_t i = 0; i < 4; ++i)
        tileData.push_back(kxcodectest::Pattern(256, i + 1));
    const std::string tilesFile = DirectoryFirst(tiles, tileData, 324, 325);
    TPage lzw = GreyPage(24, 16, 8, 1, std::string(40, '\xFF'));
    lzw.Short(259, {5});
    std::string runs;  // a literal run a row
    for (size_t y = 0; y < 8; ++y)
        runs += '\x07' + px.substr(8 * y, 8);
    TPage packBits = GreyPage(8, 8, 8, 1, runs);
    packBits.Short(259, {32773});
    const std::string fax = FaxStrip(4, false, 300, 40);
    TPage g4 = GreyPage(300, 40, 1, 0, fax);
    g4.Short(259, {4});
    const std::string jpeg = JpegOf(64, 48, 0);
    TPage jpegStrip = JpegPage(64, 48, 7);
    jpegStrip.Strips = {jpeg};
    TPage jpegTiles = JpegPage(32, 32, 7);
    jpegTiles.Short(322, {16});
    jpegTiles.Short(323, {16});
    std::vector<std::string> jpegTileData;
    for (uint32_t i = 0; i < 4; ++i)
        jpegTileData.push_back(JpegOf(16, 16, 20 * i));
    const std::string oldJpeg = DirectoryFirst(JpegPage(64, 48, 6), {jpeg}, 513, 514);
    // A JPEG page whose two strips are of 0 bytes at offset 0, as tiffcp left one it could not
    // copy: the reader reads on to the file's end from there, and finds no JPEG.
    TPage noBytes = JpegPage(16, 16, 7);
    noBytes.Short(278, {8});
    noBytes.Long(273, {0, 0});
    noBytes.Long(279, {0, 0});
    TPage huge = GreyPage(8, 8, 8, 1, px.substr(0, 64));
    huge.Long(256, {1u << 20});
    huge.Long(257, {1u << 20});

    struct TCase {
        const char* Name;
        std::string Bytes;
        int64_t Rows;
        std::string Why;  // "-" the read does not stop
    };
    const TCase cases[] = {
        {"strips", stripsFile, 8, "-"},
        {"strips cut in the second strip's second row", stripsFile.substr(0, stripsFile.size() - 20), 5,
         "it is cut short"},
        {"the second strip lost to a cut", stripsFile.substr(0, stripsFile.size() - 32), 4, "it is cut short"},
        {"separate planes", planarFile, 8, "-"},
        {"separate planes cut in the last plane", planarFile.substr(0, planarFile.size() - 20), 5,
         "it is cut short"},
        {"tiles", tilesFile, 32, "-"},
        {"tiles cut in the first tile of their second row", tilesFile.substr(0, tilesFile.size() - 256 - 250), 16,
         "it is cut short"},
        {"tiles cut in the last tile", tilesFile.substr(0, tilesFile.size() - 200), 32, "it is cut short"},
        {"PackBits", BuildTIFF({packBits}), 8, "-"},
        {"a Group 4 strip", BuildTIFF({g4}), 40, "-"},
        {"JPEG strips", BuildTIFF({jpegStrip}), 48, "-"},
        {"JPEG tiles", DirectoryFirst(jpegTiles, jpegTileData, 324, 325), 32, "-"},
        {"an old-style JPEG page", oldJpeg, 48, "-"},
        {"an LZW strip of junk", BuildTIFF({lzw}), 0, ""},
        {"JPEG strips of 0 bytes", BuildTIFF({noBytes}), 0, "its strips are of 0 bytes"},
        {"a page over the pixel limit", BuildTIFF({huge}), -1,
         "1048576 x 1048576 is over the limit of 268,435,456 pixels"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTold r;
        ReadTelling(c.Bytes, r);
        EXPECT_EQ(r.Rows, c.Rows);
        EXPECT_EQ(r.Aborted, c.Why != "-");
        if (c.Why != "-")
            EXPECT_EQ(r.Why, c.Why);
    }
}

namespace {

// P laid out header, Block, Padding bytes of zeros, directory, tag values: its strips (or
// tiles, given their tags) start at the bytes At of Block (at byte 8 of the file), their
// counts Counts.
std::string SharedBlocks(TPage P, const std::string& Block, std::vector<uint32_t> At, std::vector<uint32_t> Counts,
                         uint16_t Offsets = 273, uint16_t CountsTag = 279, size_t Padding = 0)
{
    P.Strips.clear();
    for (uint32_t& a : At)
        a += 8;
    P.Long(Offsets, At);
    P.Long(CountsTag, Counts);
    // The page the builder lays out moves past the block; made in place, as copies of a
    // block of many megabytes take a while.
    const std::string f = BuildTIFF({P}, true, uint32_t(Block.size() + Padding));
    std::string out;
    out.reserve(f.size() + Block.size() + Padding);
    out.append(f, 0, 8);
    out += Block;
    out.append(Padding, '\0');
    out.append(f, 8);
    return out;
}

// N blocks at the start of Block, each of Count bytes (Block's size where 0).
std::string SharedBlocks(TPage P, const std::string& Block, uint32_t N, uint16_t Offsets = 273,
                         uint16_t CountsTag = 279, uint32_t Count = 0)
{
    return SharedBlocks(std::move(P), Block, std::vector<uint32_t>(N, 0),
                        std::vector<uint32_t>(N, Count ? Count : uint32_t(Block.size())), Offsets, CountsTag);
}

// A grey page of Strips one-row strips 4096 pixels wide whose counts each say 4,096 bytes
// while the file holds one byte of each, their offsets one byte apart, the strips before
// their offsets and counts (StripsLast: after them, ending the file).
std::string OverstatedStrips(uint32_t Strips, bool StripsLast)
{
    TPage p = GreyPage(4096, int(Strips), 8, 1, "");
    p.Strips.clear();
    p.Long(256, {4096});
    p.Long(257, {Strips});
    p.Short(278, {1});
    p.Long(273, std::vector<uint32_t>(Strips, 0));
    p.Long(279, std::vector<uint32_t>(Strips, 4096));
    std::string data;
    for (uint32_t i = 0; i < Strips; ++i)
        data += char(i * 7);
    const uint32_t before = 8, after = uint32_t(BuildTIFF({p}).size());
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < Strips; ++i)
        offsets.push_back((StripsLast ? after : before) + i);
    p.Long(273, offsets);
    if (StripsLast)
        return BuildTIFF({p}) + data;
    // The strips first, after the header: the page the builder lays out moves past them.
    const std::string f = BuildTIFF({p}, true, Strips);
    return f.substr(0, 8) + data + f.substr(8);
}

}  // namespace

// A 4096 x 65535 grey page of one-row strips whose counts each say 4,096 bytes while their
// offsets lie one byte apart (590 KB): judged on the bytes each strip holds up to the next
// one's start, its data could not fill a 32nd of the page, and it is refused at once, before
// its picture is made or a row read (a read that starts them is stopped at its first progress
// event). With its strips before its directory, every count lies within the file, which
// libtiff and Pillow read whole (each strip from the bytes of the strips after it): the
// reason names the bound, not a cut. With its strips ending the file, the counts of the last
// ones run past its end, which libtiff and Pillow refuse as truncated: it is cut short. A page
// whose strips all name the same byte, each counting it once, is refused at once too. The
// same page with its strips where its counts say is read.
TEST(HostileTIFF, CountsOverstatedPastTheBytesPresentAreRefusedAtOnce)
{
    const std::string bound = "the bytes its strips hold could fill less than a 32nd of its 4096 x 65535 pixels";
    TPage oneByte = GreyPage(4096, 65535, 8, 1, "");
    oneByte.Long(256, {4096});
    oneByte.Long(257, {65535});
    oneByte.Short(278, {1});
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Why;
    } cases[] = {
        {"strips first", OverstatedStrips(65535, false), bound},
        {"strips last", OverstatedStrips(65535, true), "it is cut short"},
        {"strips naming one byte", SharedBlocks(oneByte, std::string(2, '\x40'), 65535, 273, 279, 1), bound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_LT(c.Bytes.size(), 600000u);
        TTold r;
        ReadTelling(c.Bytes, r, true);
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(r.Why, c.Why);
        EXPECT_EQ(r.Picture.GetWidth(), 0);
        EXPECT_EQ(r.Rows, -1);
        EXPECT_EQ(r.Events, 0);
    }
    // Strips of their full 4,096 bytes each, one after another.
    TPage whole = GreyPage(4096, 64, 8, 1, "");
    whole.Short(278, {1});
    whole.Strips.clear();
    for (int i = 0; i < 64; ++i)
        whole.Strips.push_back(std::string(4096, char(i)));
    TTold r;
    ReadTelling(BuildTIFF({whole}), r);
    EXPECT_FALSE(r.Aborted) << r.Why;
    EXPECT_EQ(r.Rows, 64);
    ASSERT_EQ(r.Picture.GetHeight(), 64);
    EXPECT_EQ(r.Picture.GetScanLine(63)[4095], 63);
}

// Strips or tiles that all name the same bytes, as libtiff and Pillow read them, are judged
// each by the bytes it names: a grey page of 16 x 33 whose 33 one-row strips name the same 16
// bytes, and one of 96 x 96 whose 36 tiles of 16 x 16 name the same 256, read whole, every
// strip or tile the shared bytes, every row told. A planar page whose strips of each plane
// name that plane's one strip reads the same way.
TEST(HostileTIFF, BlocksThatNameTheSameBytesEachReadThem)
{
    const std::string row = kxcodectest::Pattern(16, 3), tile = kxcodectest::Pattern(256, 5);
    TPage strips = GreyPage(16, 33, 8, 1, "");
    strips.Short(278, {1});
    TPage tiles = GreyPage(96, 96, 8, 1, "");
    tiles.Short(322, {16});
    tiles.Short(323, {16});
    const TPage planar = PlanarRgbPage(16, 33, 1);
    std::vector<uint32_t> planeAt;
    for (uint32_t p = 0; p < 3; ++p)
        planeAt.insert(planeAt.end(), 33, 16 * p);
    const std::string planes = row + kxcodectest::Pattern(16, 4) + kxcodectest::Pattern(16, 6);
    const struct {
        const char* Name;
        std::string Bytes;
        int W, H;
        std::function<uint8_t(int, int)> Pixel;
    } cases[] = {
        {"one-row strips", SharedBlocks(strips, row, 33), 16, 33, [&](int x, int) { return uint8_t(row[size_t(x)]); }},
        {"tiles", SharedBlocks(tiles, tile, 36, 324, 325), 96, 96,
         [&](int x, int y) { return uint8_t(tile[size_t(y % 16 * 16 + x % 16)]); }},
        {"separate planes", SharedBlocks(planar, planes, planeAt, std::vector<uint32_t>(99, 16)), 16, 33,
         [&](int x, int) { return uint8_t(planes[size_t(x)]); }},  // red, in the last byte of the pixel
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTold r;
        ReadTelling(c.Bytes, r);
        EXPECT_FALSE(r.Aborted) << r.Why;
        EXPECT_EQ(r.Rows, c.H);
        ASSERT_EQ(r.Picture.GetWidth(), c.W);
        ASSERT_EQ(r.Picture.GetHeight(), c.H);
        int wrong = 0;
        const int bpp = r.Picture.GetPixelFormat() == kx24RGB ? 3 : 1;
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x)
                wrong += r.Picture.GetScanLine(y)[bpp * x + bpp - 1] != c.Pixel(x, y);
        EXPECT_EQ(wrong, 0);
    }
}

namespace {

// SharedBlocks with each block's count running from its start to the file's end.
std::string SharedToTheEnd(const TPage& P, const std::string& Block, const std::vector<uint32_t>& At,
                           uint16_t Offsets = 273, uint16_t CountsTag = 279, size_t Padding = 0)
{
    const size_t size = SharedBlocks(P, "", At, std::vector<uint32_t>(At.size(), 0), Offsets, CountsTag).size() +
                        Block.size() + Padding;
    std::vector<uint32_t> counts;
    for (const uint32_t a : At)
        counts.push_back(uint32_t(size - 8 - a));
    return SharedBlocks(P, Block, At, counts, Offsets, CountsTag, Padding);
}

// Puts a colour converter in place that clears its input row once it has converted it, as a
// converter an application installs may write its input; the library's comes back after.
struct TScribblingConverter {
    Kestrixio::TKXConvertColorFunction Kept = Kestrixio::KXConvertColorFunction;
    TScribblingConverter()
    {
        Kestrixio::KXConvertColorFunction = [](void* In, TKXColorSpace InSpace, void* Out, TKXColorSpace OutSpace,
                                               int32_t Pixels, TIOParamsVals* Params) {
            Kestrixio::KXDefaultConvertColorFunction(In, InSpace, Out, OutSpace, Pixels, Params);
            if (InSpace == kxcmsRGB)
                std::memset(In, 0, size_t(Pixels) * 3);
        };
    }
    ~TScribblingConverter() { Kestrixio::KXConvertColorFunction = Kept; }
    TScribblingConverter(const TScribblingConverter&) = delete;
    TScribblingConverter& operator=(const TScribblingConverter&) = delete;
};

// The bytes of Picture (grey or kx24RGB) that are not Pixel(X, Y, K), byte K of pixel (X, Y).
int WrongPixelBytes(TKXBitmap& Picture, const std::function<uint8_t(int, int, int)>& Pixel)
{
    const int bpp = Picture.GetPixelFormat() == kx24RGB ? 3 : 1;
    int wrong = 0;
    for (int y = 0; y < Picture.GetHeight(); ++y)
        for (int x = 0; x < Picture.GetWidth(); ++x)
            for (int k = 0; k < bpp; ++k)
                wrong += Picture.GetScanLine(y)[bpp * x + k] != Pixel(x, y, k);
    return wrong;
}

}  // namespace

// Strips or tiles whose bytes lie within another block's are read once for the page, whatever
// the order they name them in: with 4,000 one-row strips (or 250 tiles) each counting to the
// file's end, reading every block's count would read the file 4,000 (250) times over; the
// bytes the reader reads from its stream stay within three times the file's size. Every block
// still gives the bytes it names: strips all at one offset, at two offsets in turn (A B A B),
// at seven in turn, at offsets a byte apart, under fill order 2 (the bits of the kept bytes
// reversed once), the strips of separate planes each naming their plane's, tiles; and RGB
// strips read through a converter that writes its input (given a copy, so the bytes the
// strips after read stay as the file has them). Every row is told and the flag stays clear.
TEST(HostileTIFF, BlocksWithinAnotherBlockAreReadOncePerPage)
{
    const int n = 4000;
    const std::string block = kxcodectest::Pattern(n, 9);
    auto at = [&](uint32_t (*Of)(uint32_t), int Count) {
        std::vector<uint32_t> v;
        for (int i = 0; i < Count; ++i)
            v.push_back(Of(uint32_t(i)));
        return v;
    };
    TPage grey = GreyPage(1, n, 8, 1, "");
    grey.Short(278, {1});
    TPage reversed = grey;
    reversed.Short(266, {2});
    const TPage planar = PlanarRgbPage(1, n, 1);
    std::vector<uint32_t> planeAt;
    for (uint32_t p = 0; p < 3; ++p)
        planeAt.insert(planeAt.end(), size_t(n), 5 * p);
    TPage rgb = planar;
    rgb.Short(284, {1});
    rgb.Short(256, {4});
    TPage tiles = GreyPage(16, 16 * 250, 8, 1, "");
    tiles.Short(322, {16});
    tiles.Short(323, {16});
    auto byte = [&](uint32_t I) { return uint8_t(block[I]); };
    auto reverse = [&](uint32_t I) {
        uint8_t r = 0;
        for (int b = 0; b < 8; ++b)
            r = uint8_t(r | ((byte(I) >> b) & 1) << (7 - b));
        return r;
    };
    const struct {
        const char* Name;
        std::string Bytes;
        // Each pixel's bytes in the picture: byte K of pixel (X, Y).
        std::function<uint8_t(int, int, int)> Pixel;
        bool Scribble = false;
    } cases[] = {
        {"one offset", SharedToTheEnd(grey, block, at([](uint32_t) { return 0u; }, n)),
         [&](int, int, int) { return byte(0); }},
        {"two offsets in turn", SharedToTheEnd(grey, block, at([](uint32_t i) { return i % 2 * 8; }, n)),
         [&](int, int y, int) { return byte(uint32_t(y % 2 * 8)); }},
        {"seven offsets in turn", SharedToTheEnd(grey, block, at([](uint32_t i) { return i % 7; }, n)),
         [&](int, int y, int) { return byte(uint32_t(y % 7)); }},
        {"offsets a byte apart", SharedToTheEnd(grey, block, at([](uint32_t i) { return i; }, n)),
         [&](int, int y, int) { return byte(uint32_t(y)); }},
        {"fill order 2", SharedToTheEnd(reversed, block, at([](uint32_t i) { return i % 2 * 8; }, n)),
         [&](int, int y, int) { return reverse(uint32_t(y % 2 * 8)); }},
        {"separate planes", SharedToTheEnd(planar, block, planeAt),
         [&](int, int, int k) { return byte(uint32_t(5 * (2 - k))); }},  // blue, green, red
        {"tiles", SharedToTheEnd(tiles, block, std::vector<uint32_t>(250, 0), 324, 325),
         [&](int x, int y, int) { return byte(uint32_t(y % 16 * 16 + x)); }},
        {"RGB through a converter that writes its input",
         SharedToTheEnd(rgb, block, at([](uint32_t i) { return i % 2 * 12; }, n)),
         [&](int x, int y, int k) { return byte(uint32_t(y % 2 * 12 + 3 * x + 2 - k)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTold r;
        {
            std::unique_ptr<TScribblingConverter> scribbling;
            if (c.Scribble)
                scribbling = std::make_unique<TScribblingConverter>();
            ReadTelling(c.Bytes, r);
        }
        EXPECT_FALSE(r.Aborted) << r.Why;
        EXPECT_LE(r.BytesRead, 3 * int64_t(c.Bytes.size()));
        ASSERT_GT(r.Picture.GetWidth(), 0);
        EXPECT_EQ(r.Rows, r.Picture.GetHeight());
        EXPECT_EQ(WrongPixelBytes(r.Picture, c.Pixel), 0);
    }
}

namespace {

// Counts the strips and tiles the LZW decoder and the JPEG reader are started on, each put in
// place of the library's for the life of the counter.
struct TDecodeCounter {
    static inline std::atomic<int> Lzw{0};
    static inline std::atomic<int> Jpeg{0};
    static inline Kestrixio::TTIFFLZWDecompFunc KeptLzw = nullptr;
    static inline decltype(Kestrixio::TKXEmbeddedJpeg::Read) KeptJpeg = nullptr;
    TDecodeCounter()
    {
        Lzw = 0;
        Jpeg = 0;
        KeptLzw = Kestrixio::DefTIFF_LZWDECOMPFUNC;
        KeptJpeg = Kestrixio::KXEmbeddedJpeg.Read;
        Kestrixio::DefTIFF_LZWDECOMPFUNC = [](const uint8_t* Data, int64_t Length, int RowLength, intptr_t& State) {
            if (Data && State == 0)
                ++Lzw;
            return KeptLzw(Data, Length, RowLength, State);
        };
        Kestrixio::KXEmbeddedJpeg.Read = [](TStream* Stream, TStream* Tables, TKXBitmap* Bitmap, TIOParamsVals& Params,
                                            TProgressRec& Progress, bool Raw, bool InvertCMYK, bool DropProfiles) {
            ++Jpeg;
            KeptJpeg(Stream, Tables, Bitmap, Params, Progress, Raw, InvertCMYK, DropProfiles);
        };
    }
    ~TDecodeCounter()
    {
        Kestrixio::DefTIFF_LZWDECOMPFUNC = KeptLzw;
        Kestrixio::KXEmbeddedJpeg.Read = KeptJpeg;
    }
    TDecodeCounter(const TDecodeCounter&) = delete;
    TDecodeCounter& operator=(const TDecodeCounter&) = delete;
};

}  // namespace

// Strips, tiles or planes that name the same bytes (offset and count) are decoded once for the
// page, each given the rows they give, as the decoders started tell: 4,000 one-row LZW strips
// at one offset are one decode, at two offsets in turn (A B A B) two, 250 LZW tiles one, the
// strips of each of three planes naming their plane's one strip three, 64 JPEG strips naming
// one JPEG one. Where the three planes of every strip of three rows name one strip, the first
// strip's planes decode each (the rows the first is decoding are not there yet for the others), the
// strips after them none. Every block still has its rows, every row is told, the flag stays clear.
TEST(HostileTIFF, BlocksThatNameTheSameBytesAreDecodedOnce)
{
    const TDecodeCounter counter;
    const int n = 4000;
    const std::string rowA = kxcodectest::Pattern(16, 3), rowB = kxcodectest::Pattern(16, 4);
    const std::string a = Lzw(rowA, 16), b = Lzw(rowB, 16);
    TPage grey = GreyPage(16, n, 8, 1, "");
    grey.Short(259, {5});
    grey.Short(278, {1});
    std::vector<uint32_t> turnAt, turnCounts;
    for (int i = 0; i < n; ++i) {
        turnAt.push_back(i % 2 ? uint32_t(a.size()) : 0u);
        turnCounts.push_back(uint32_t(i % 2 ? b.size() : a.size()));
    }
    const std::string tile = kxcodectest::Pattern(256, 5);
    TPage tiles = GreyPage(16, 16 * 250, 8, 1, "");
    tiles.Short(259, {5});
    tiles.Short(322, {16});
    tiles.Short(323, {16});
    TPage planar = PlanarRgbPage(16, 33, 1);
    planar.Short(259, {5});
    const std::string planeRows[3] = {rowA, rowB, kxcodectest::Pattern(16, 6)};
    std::string planes;
    std::vector<uint32_t> planeAt, planeCounts;
    for (const std::string& r : planeRows) {
        const std::string coded = Lzw(r, 16);
        planeAt.insert(planeAt.end(), 33, uint32_t(planes.size()));
        planeCounts.insert(planeCounts.end(), 33, uint32_t(coded.size()));
        planes += coded;
    }
    TPage planarBands = PlanarRgbPage(16, 33, 3);
    planarBands.Short(259, {5});
    const std::string band3 = kxcodectest::Pattern(48, 7);
    TPage jpeg = JpegPage(16, 16 * 64, 7);
    jpeg.Short(278, {16});
    const std::string band = JpegOf(16, 16, 9);
    const struct {
        const char* Name;
        std::string Bytes;
        int Lzw, Jpeg;
        // Byte K of pixel (X, Y); nullptr: as the first band of 16 rows.
        std::function<uint8_t(int, int, int)> Pixel;
    } cases[] = {
        {"LZW strips at one offset", SharedBlocks(grey, a, n), 1, 0,
         [&](int x, int, int) { return uint8_t(rowA[size_t(x)]); }},
        {"LZW strips at two offsets in turn", SharedBlocks(grey, a + b, turnAt, turnCounts), 2, 0,
         [&](int x, int y, int) { return uint8_t((y % 2 ? rowB : rowA)[size_t(x)]); }},
        {"LZW tiles", SharedBlocks(tiles, Lzw(tile, 16), 250, 324, 325), 1, 0,
         [&](int x, int y, int) { return uint8_t(tile[size_t(y % 16 * 16 + x)]); }},
        {"LZW planes", SharedBlocks(planar, planes, planeAt, planeCounts), 3, 0,
         [&](int x, int, int k) { return uint8_t(planeRows[2 - k][size_t(x)]); }},  // blue, green, red
        {"LZW planes naming one strip", SharedBlocks(planarBands, Lzw(band3, 16), 33), 3, 0,
         [&](int x, int y, int) { return uint8_t(band3[size_t(y % 3 * 16 + x)]); }},
        {"JPEG strips", SharedBlocks(jpeg, band, 64), 0, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDecodeCounter::Lzw = 0;
        TDecodeCounter::Jpeg = 0;
        TTold r;
        ReadTelling(c.Bytes, r);
        EXPECT_EQ(TDecodeCounter::Lzw, c.Lzw);
        EXPECT_EQ(TDecodeCounter::Jpeg, c.Jpeg);
        EXPECT_FALSE(r.Aborted) << r.Why;
        TKXBitmap& picture = r.Picture;
        ASSERT_GT(picture.GetWidth(), 0);
        EXPECT_EQ(r.Rows, picture.GetHeight());
        const int bpp = picture.GetPixelFormat() == kx24RGB ? 3 : 1;
        EXPECT_EQ(WrongPixelBytes(picture, c.Pixel ? c.Pixel : [&](int x, int y, int k) {
                      return picture.GetScanLine(y % 16)[bpp * x + k];
                  }),
                  0);
    }
}

// A block past the 64 MiB of bytes kept at once, named by every strip of a 1 x 256 page, is
// read once: the 64 MiB + 64 KiB it names hold the row's byte first (uncompressed: each strip
// takes its one byte) or 64 MiB of PackBits no-op bytes before the row's literal (decoded once,
// its row given to every strip). The page reads clear, every row told, the bytes read within
// twice the file's size (reading each strip's whole block, the stream gives out past four
// times it and the read ends at once).
TEST(HostileTIFFCost, ABlockPastTheBytesKeptAtOnceIsReadOnce)
{
    const uint32_t size = (uint32_t(64) << 20) + (uint32_t(64) << 10);
    TPage uncompressed = GreyPage(1, 256, 8, 1, "");
    uncompressed.Short(278, {1});
    uncompressed.Strips.clear();
    uncompressed.Long(273, std::vector<uint32_t>(256, 8));
    uncompressed.Long(279, std::vector<uint32_t>(256, size));
    TPage packBits = uncompressed;
    packBits.Short(259, {32773});
    const struct {
        const char* Name;
        const TPage& Page;
        std::string First;  // the block's first bytes, then Fill, then its Last
        char Fill;
        std::string Last;
        uint8_t Pixel;
    } cases[] = {
        {"uncompressed", uncompressed, "\x5a", '\x11', "", 0x5a},
        {"PackBits", packBits, "", '\x80', std::string("\x00\x7f", 2), 0x7f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Header, block, the page the builder lays out past it: made in place, as copies of
        // a block this large take seconds.
        const std::string page = BuildTIFF({c.Page}, true, size);
        std::string file = page.substr(0, 8);
        file.reserve(page.size() + size);
        file += c.First;
        file.append(size - c.First.size() - c.Last.size(), c.Fill);
        file += c.Last;
        file.append(page, 8);
        const int64_t fileSize = int64_t(file.size());
        TTold r;
        ReadTelling(std::move(file), r, false, 4 * fileSize);
        EXPECT_FALSE(r.Aborted) << r.Why;
        EXPECT_LE(r.BytesRead, 2 * fileSize);
        EXPECT_EQ(r.Rows, 256);
        ASSERT_EQ(r.Picture.GetHeight(), 256);
        int wrong = 0;
        for (int y = 0; y < 256; ++y)
            wrong += r.Picture.GetScanLine(y)[0] != c.Pixel;
        EXPECT_EQ(wrong, 0);
    }
}

// Strips that name the same bytes, each with a count of its own, are each decoded: 1,000
// one-row PackBits strips at one offset, counting 1 MiB of no-op bytes and the row's literal
// and one byte more each, take 1 GB to decode, as libtiff decodes them. The page stops once
// the bytes it read and decoded pass its share, saying so with the limit, the rows decoded
// before kept and told; the bytes read stay within that limit.
TEST(HostileTIFFCost, BlocksDecodedOverAndOverStopAtThePageShare)
{
    const int n = 1000;
    const std::string block = std::string(size_t(1) << 20, '\x80') + std::string("\x00\x7f", 2) + std::string(n, 'x');
    TPage page = GreyPage(1, n, 8, 1, "");
    page.Short(259, {32773});
    page.Short(278, {1});
    std::vector<uint32_t> counts;
    for (int i = 0; i < n; ++i)
        counts.push_back((uint32_t(1) << 20) + 2 + uint32_t(i));
    const std::string file = SharedBlocks(page, block, std::vector<uint32_t>(size_t(n), 0), counts);
    TTold r;
    ReadTelling(file, r);
    EXPECT_TRUE(r.Aborted);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.Why, m,
                                 std::regex("its strips name the same bytes over and over: reading and decoding them "
                                            "passes the limit of ([0-9,]+) MiB for the page \\(4 times the bytes of "
                                            "the file and of its decoded rows, and 256 MiB\\)")))
        << r.Why;
    const int64_t limit = std::stoll(std::regex_replace(m[1].str(), std::regex(","), "")) << 20;
    EXPECT_LE(r.BytesRead, limit);
    EXPECT_GT(r.Rows, 10);
    EXPECT_LT(r.Rows, n);
    ASSERT_EQ(r.Picture.GetHeight(), n);
    int wrong = 0;
    for (int y = 0; y < r.Rows; ++y)
        wrong += r.Picture.GetScanLine(y)[0] != 0x7f;
    EXPECT_EQ(wrong, 0);
}

// Compressed strips whose counts each run to the end of a file of 64 MiB and more (8 strips of
// 16 rows, then 64 MiB of zeros) read the bytes that are their own, not each the rest of the
// file: the bytes read stay within three times the file's size (the last strip's own bytes
// run to the file's end, and so do those of a strip given the rest; reading each count, the
// stream gives out past four times it). A strip whose own bytes end before its rows do (the next
// strip starts inside it) is given the rest: a JPEG strip holding the next strip's JPEG in a
// comment, a PackBits strip whose no-op byte the next strip starts after. Every strip gives
// the pixels it gives laid out alone, the flag stays clear.
TEST(HostileTIFFCost, StripsCountingToTheEndOfALargeFileReadTheirOwnBytes)
{
    const size_t padding = size_t(64) << 20;
    std::vector<std::string> jpegs, lzw, packBits;
    for (uint32_t i = 0; i < 8; ++i) {
        jpegs.push_back(JpegOf(16, 16, 30 * i));
        const std::string rows = kxcodectest::Pattern(16 * 16, i + 1);
        lzw.push_back(Lzw(rows, 16));
        std::string runs;  // a literal run a row
        for (size_t y = 0; y < 16; ++y)
            runs += '\x0f' + rows.substr(16 * y, 16);
        packBits.push_back(runs);
    }
    // Strip 0's JPEG holds strip 1's in a comment, after its start of image and the
    // comment's marker and length.
    const std::string inner = jpegs[1];
    jpegs[0] = jpegs[0].substr(0, 2) + "\xff\xfe" + char((inner.size() + 2) >> 8) + char((inner.size() + 2) & 255) +
               inner + jpegs[0].substr(2);
    jpegs[1] = "";
    // Strip 3 is a no-op byte before strip 4's rows, which start after it.
    packBits[3] = '\x80';
    TPage jpeg = JpegPage(16, 128, 7);
    jpeg.Short(278, {16});
    TPage grey = GreyPage(16, 128, 8, 1, "");
    grey.Short(278, {16});
    TPage lzwPage = grey, packBitsPage = grey;
    lzwPage.Short(259, {5});
    packBitsPage.Short(259, {32773});
    // The strips one after another; strip 1 of the JPEG page inside strip 0.
    auto laid = [](const std::vector<std::string>& Strips, std::vector<uint32_t>& At) {
        std::string all;
        for (const std::string& s : Strips) {
            At.push_back(uint32_t(all.size()));
            all += s;
        }
        return all;
    };
    std::vector<uint32_t> jpegAt, lzwAt, packBitsAt;
    const std::string jpegBlock = laid(jpegs, jpegAt), lzwBlock = laid(lzw, lzwAt),
                      packBitsBlock = laid(packBits, packBitsAt);
    jpegAt[1] = 6;
    // The pages as they read laid out alone: strip 1's JPEG, strip 3 as strip 4.
    std::vector<std::string> alone = jpegs, alonePackBits = packBits;
    alone[0] = JpegOf(16, 16, 0);
    alone[1] = inner;
    alonePackBits[3] = packBits[4];
    const struct {
        const char* Name;
        const TPage& Page;
        const std::string& Block;
        const std::vector<uint32_t>& At;
        std::string Alone;
    } cases[] = {
        {"JPEG", jpeg, jpegBlock, jpegAt, DirectoryFirst(jpeg, alone)},
        {"LZW", lzwPage, lzwBlock, lzwAt, DirectoryFirst(lzwPage, lzw)},
        {"PackBits", packBitsPage, packBitsBlock, packBitsAt, DirectoryFirst(packBitsPage, alonePackBits)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTold r, alone;
        std::string file = SharedToTheEnd(c.Page, c.Block, c.At, 273, 279, padding);
        const int64_t size = int64_t(file.size());
        ReadTelling(std::move(file), r, false, 4 * size);
        ReadTelling(c.Alone, alone);
        EXPECT_FALSE(r.Aborted) << r.Why;
        ASSERT_FALSE(alone.Aborted) << alone.Why;
        EXPECT_LE(r.BytesRead, 3 * size);
        EXPECT_EQ(r.Rows, 128);
        ASSERT_EQ(r.Picture.GetHeight(), 128);
        ASSERT_EQ(r.Picture.GetPixelFormat(), alone.Picture.GetPixelFormat());
        const int bytes = r.Picture.GetRowLen();
        int wrong = 0;
        for (int y = 0; y < 128; ++y)
            wrong += std::memcmp(r.Picture.GetScanLine(y), alone.Picture.GetScanLine(y), size_t(bytes)) != 0;
        EXPECT_EQ(wrong, 0);
    }
}
