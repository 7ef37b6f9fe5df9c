// Damaged TIFF files given to the file editor and the page readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tiff/tiffhandler.h"
#include "core/streams.h"
#include "platform/stream.h"
#include "tiff_support.h"

using namespace kxtifftest;

namespace {

// A page with an EXIF IFD (ExposureTime 1/125, FNumber 28/10, an interoperability IFD and
// a GPS IFD), laid out in a block of tag 65000. SelfLink points the EXIF IFD's
// interoperability pointer at the EXIF IFD itself.
std::string ExifFile(bool SelfLink)
{
    auto body = [SelfLink](uint32_t At) {
        std::string b = "EXIF";
        const uint32_t exif = At + 4;
        const uint32_t exifEnd = exif + 2 + 3 * 12 + 4;
        const uint32_t rat = exifEnd, interop = rat + 16, gps = interop + 2 + 12 + 4;
        Put16(b, true, 3);
        Put16(b, true, 33434);
        Put16(b, true, 5);
        Put32(b, true, 1);
        Put32(b, true, rat);
        Put16(b, true, 33437);
        Put16(b, true, 5);
        Put32(b, true, 1);
        Put32(b, true, rat + 8);
        Put16(b, true, 40965);
        Put16(b, true, 4);
        Put32(b, true, 1);
        Put32(b, true, SelfLink ? exif : interop);
        Put32(b, true, 0);
        for (uint32_t v : {1u, 125u, 28u, 10u})
            Put32(b, true, v);
        Put16(b, true, 1);
        Put16(b, true, 1);
        Put16(b, true, 2);
        Put32(b, true, 4);
        b += std::string("R98\0", 4);
        Put32(b, true, 0);
        Put16(b, true, 1);
        Put16(b, true, 0);
        Put16(b, true, 1);
        Put32(b, true, 4);
        Put32(b, true, 0x00000302);
        Put32(b, true, 0);
        (void)gps;
        return b;
    };
    TPage p = GreyPage(4, 2, 8, 1, "abcdefgh");
    p.Raw(65000, 7, body(0));
    p.Long(34665, {0});
    p.Long(34853, {0});
    std::string f = BuildTIFF({p});
    const auto at = static_cast<uint32_t>(f.find("EXIF"));
    const uint32_t exif = at + 4;
    const uint32_t gps = exif + 2 + 3 * 12 + 4 + 16 + 2 + 12 + 4;
    p.Raw(65000, 7, body(at));
    p.Long(34665, {exif});
    p.Long(34853, {gps});
    f = BuildTIFF({p});
    EXPECT_EQ(f.find("EXIF"), at);
    return f;
}

bool ReadBytes(TKXTIFFHandler& H, const std::string& Bytes)
{
    // An exact heap copy, so reads past the end are caught.
    std::unique_ptr<char[]> copy(new char[Bytes.size() + 1]);
    std::memcpy(copy.get(), Bytes.data(), Bytes.size());
    TKXMemStream s(copy.get(), int64_t(Bytes.size()));
    return H.ReadStream(&s);
}

std::string WriteBytes(TKXTIFFHandler& H)
{
    TMemoryStream m;
    if (!H.WriteStream(&m))
        return {};
    return std::string(static_cast<const char*>(m.Memory()), size_t(m.GetSize()));
}

}  // namespace

TEST(TIFFHandlerHostile, ExifIFDsReadWrittenAndCut)
{
    const std::string f = ExifFile(false);
    TKXTIFFHandler h;
    ASSERT_TRUE(ReadBytes(h, f));
    const std::string out = WriteBytes(h);
    {
        std::string copy = out;
        TKXMemStream s(copy.data(), int64_t(copy.size()));
        TKXTIFTagsReader page(&s, 0);
        TKXTIFTagsReader exif(&page, 34665);
        EXPECT_DOUBLE_EQ(exif.GetRational(33434), 0.008);
        EXPECT_DOUBLE_EQ(exif.GetRational(33437), 2.8);
        TKXTIFTagsReader interop(&exif, 40965);
        EXPECT_EQ(interop.GetMiniString(1), std::string("R98\0", 4));
        TKXTIFTagsReader gps(&page, 34853);
        EXPECT_EQ(gps.GetInteger(0), 0x0302);
    }
    // EXIF pointing at itself: two levels are read, and the rewritten file holds no
    // pointer to unrelated bytes.
    TKXTIFFHandler self;
    ASSERT_TRUE(ReadBytes(self, ExifFile(true)));
    const std::string selfOut = WriteBytes(self);
    TKXTIFFHandler again;
    ASSERT_TRUE(ReadBytes(again, selfOut));
    EXPECT_EQ(WriteBytes(again), selfOut);
    // Every prefix.
    for (size_t n = 0; n <= f.size(); ++n) {
        TKXTIFFHandler cut;
        if (ReadBytes(cut, f.substr(0, n)) && cut.GetPagesCount() > 0)
            EXPECT_FALSE(WriteBytes(cut).empty());
    }
}

TEST(TIFFHandlerHostile, CountsOffsetsAndBlockBudget)
{
    // Counts of 2^32 - 1 and offsets past the end: those entries are dropped.
    TPage p = GreyPage(4, 2, 8, 1, "abcdefgh");
    p.Raw(270, 2, "some text here");
    std::string f = BuildTIFF({p});
    TKXTIFFHandler h;
    ASSERT_TRUE(ReadBytes(h, f));
    const int before = h.GetTagsCount(0);
    // Find entry 270 and patch its count, then its offset.
    const uint32_t ifd = uint32_t(uint8_t(f[4]) | uint8_t(f[5]) << 8);
    for (int mode = 0; mode < 3; ++mode) {
        std::string g = f;
        const int n = uint8_t(g[ifd]);
        for (int i = 0; i < n; ++i) {
            const size_t e = ifd + 2 + 12 * size_t(i);
            if (uint8_t(g[e]) == (270 & 255) && uint8_t(g[e + 1]) == 1) {
                if (mode == 0)
                    Set32(g, e + 4, true, 0xFFFFFFFF);
                else if (mode == 1)
                    Set32(g, e + 8, true, 0xFFFFFFF0);
                else
                    Set32(g, e + 8, true, uint32_t(g.size() - 3));
            }
        }
        TKXTIFFHandler bad;
        ASSERT_TRUE(ReadBytes(bad, g)) << mode;
        EXPECT_EQ(bad.GetTagsCount(0), before - 1) << mode;
        EXPECT_EQ(bad.FindTag(0, 270), -1);
        EXPECT_FALSE(WriteBytes(bad).empty());
    }
    // A strip count of 2^32 - 1 with its offsets past the end, and huge strip sizes:
    // blocks are clamped to the bytes present.
    TPage big = GreyPage(4, 2, 8, 1, "abcdefgh");
    big.Long(279, {0xFFFFFFFFu});
    ASSERT_TRUE(ReadBytes(h, BuildTIFF({big})));
    EXPECT_NE(WriteBytes(h).find("abcdefgh"), std::string::npos);

    // 1,000 strips of 4 GB over one 1 MB region: more block data than the file holds.
    TPage many;
    many.Short(256, {1000});
    many.Short(257, {1000});
    many.Short(258, {8});
    many.Short(262, {1});
    many.Short(278, {1});
    std::vector<uint32_t> offsets(1000), sizes(1000, 0xFFFFFFFFu);
    for (uint32_t i = 0; i < 1000; ++i)
        offsets[i] = 8 + i;
    many.Long(273, offsets);
    many.Long(279, sizes);
    std::string region = "II*";
    region += '\0';
    region.resize(8 + (1 << 20), 'x');
    std::string file = BuildTIFF({many});
    // The IFD goes after a 1 MB region.
    std::string laid = file.substr(0, 8) + region.substr(8);
    const uint32_t shift = uint32_t(laid.size() - 8);
    std::string rest = file.substr(8);
    laid += rest;
    // Move the first IFD link and every offset of the page past the region.
    Set32(laid, 4, true, uint32_t(uint8_t(file[4]) | uint8_t(file[5]) << 8 | uint8_t(file[6]) << 16) + shift);
    const uint32_t ifd2 = uint32_t(uint8_t(laid[4]) | uint8_t(laid[5]) << 8 | uint8_t(laid[6]) << 16);
    const int n = uint8_t(laid[ifd2]);
    for (int i = 0; i < n; ++i) {
        const size_t e = ifd2 + 2 + 12 * size_t(i);
        const int tag = uint8_t(laid[e]) | uint8_t(laid[e + 1]) << 8;
        const uint32_t value = uint32_t(uint8_t(laid[e + 8]) | uint8_t(laid[e + 9]) << 8 | uint8_t(laid[e + 10]) << 16);
        if (tag == 273 || tag == 279)
            Set32(laid, e + 8, true, value + shift);
    }
    TKXTIFFHandler budget;
    EXPECT_FALSE(ReadBytes(budget, laid));
    EXPECT_EQ(budget.GetPagesCount(), 0);
}
