// Hostile TIFF input through the I/O component: truncated files, huge counts, offsets and
// sizes, lone tile sizes, empty fax data and bad LZW codes. Each load flags or reads,
// never crashes or reads outside a buffer, and reports the end of work once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "codecs/codec_support.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff_support.h"
#include "io/kestrixio.h"
#include "test_support.h"

using kxtifftest::BuildTIFF;
using kxtifftest::GreyPage;
using kxtifftest::Lzw;
using kxtifftest::TPage;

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
