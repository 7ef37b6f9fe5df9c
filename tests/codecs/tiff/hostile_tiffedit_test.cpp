// Page edits and appends on cut, looping and oversized TIFF chains: they end, stay inside
// their buffers, and either write a sound file or leave the stream as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "codecs/codec_support.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_support.h"
#include "codecs/tiff/tiff_write_support.h"
#include "platform/stream.h"
#include "test_support.h"

using kxtiffwrite::MakeImage;
using kxtiffwrite::WritePage;

namespace {

// Three small pages, the middle one with an EXIF sub-IFD and a long DocumentName.
std::string ThreePages()
{
    std::string f;
    for (int i = 0; i < 3; ++i) {
        TIOParamsVals p;
        p.TIFF_COMPRESSION = i == 1 ? ioTIFF_PACKBITS : ioTIFF_UNCOMPRESSED;
        p.TIFF_DOCUMENTNAME = i == 1 ? "a longer document name" : "ab";
        p.EXIF_HASEXIF = i == 1;
        p.EXIF_EXPOSURETIME = 0.01;
        p.SetImageIndex(i);
        auto b = MakeImage(i == 2 ? kx8g : kx24RGB, 6 + i, 4, false, uint32_t(i + 1));
        f = i == 0 ? WritePage(b.get(), p).Bytes : WritePage(b.get(), p, true, f, 0).Bytes;
    }
    return f;
}

uint32_t Get32(const std::string& S, size_t At)
{
    return uint32_t(uint8_t(S[At])) | uint32_t(uint8_t(S[At + 1])) << 8 | uint32_t(uint8_t(S[At + 2])) << 16 |
           uint32_t(uint8_t(S[At + 3])) << 24;
}

// The positions of the link fields of a sound Intel file's chain.
std::vector<size_t> Links(const std::string& S)
{
    std::vector<size_t> links;
    for (uint32_t at = Get32(S, 4); at != 0 && links.size() < 100;) {
        const size_t link = at + 2 + 12 * size_t(uint8_t(S[at]) | uint8_t(S[at + 1]) << 8);
        links.push_back(link);
        at = Get32(S, link);
    }
    return links;
}

void Set32(std::string& S, size_t At, uint32_t V) { kxtifftest::detail::Set32(S, At, true, V); }

// Every edit on Bytes: each either refuses or writes something our reader walks.
void EveryEdit(const std::string& Bytes, const std::string& Sound)
{
    std::string in = Bytes, other = Sound;
    {
        TMemoryStream m;
        kxcodectest::SetBytes(m, Bytes);
        m.SetPosition(0);
        int kept = 0;
        const std::vector<int> drop{1};
        if (Tiffilt::TIFFDeletePages(&m, drop, kept)) {
            m.SetPosition(0);
            EXPECT_LE(Tiffilt::_EnumTIFFImStream(&m), 3);
            kxtifftest::ReadTIFF(kxcodectest::StreamBytes(m), 0);
        } else {
            EXPECT_EQ(kxcodectest::StreamBytes(m), Bytes);
        }
    }
    for (int index : {0, 1, 2}) {
        TKXMemStream s(in.data(), int64_t(in.size()));
        TMemoryStream out;
        if (Tiffilt::_ExtractTIFFImStream(&s, index, &out))
            kxtifftest::ReadTIFF(kxcodectest::StreamBytes(out), 0);
        else
            EXPECT_EQ(out.GetSize(), 0);
    }
    for (int way = 0; way < 2; ++way) {
        TKXMemStream a(in.data(), int64_t(in.size())), b(other.data(), int64_t(other.size()));
        TMemoryStream out;
        if (Tiffilt::_InsertTIFFImStream(way ? &b : &a, way ? &a : &b, 1, &out))
            kxtifftest::ReadTIFF(kxcodectest::StreamBytes(out), 1);
        else
            EXPECT_EQ(out.GetSize(), 0);
    }
}

}  // namespace

TEST(HostileTIFFEdit, EveryPrefixOfAThreePageFile)
{
    const std::string full = ThreePages();
    for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        EveryEdit(full.substr(0, n), full);
    }
}

TEST(HostileTIFFEdit, LoopingChainsAndWildLinks)
{
    const std::string full = ThreePages();
    const std::vector<size_t> links = Links(full);
    ASSERT_EQ(links.size(), 3u);
    const uint32_t first = Get32(full, 4), second = Get32(full, links[0]);
    struct TCase {
        const char* Name;
        size_t At;
        uint32_t Value;
    };
    const TCase cases[] = {
        {"last links back to the first", links[2], first},
        {"second links to itself", links[1], second},
        {"link far past the end", links[0], 0xFFFFFFF0u},
        {"link into the middle of an entry", links[0], first + 7},
        {"first IFD past the end", 4, uint32_t(full.size()) + 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string s = full;
        Set32(s, c.At, c.Value);
        EveryEdit(s, full);
        // An append refuses a loop or a link outside, and leaves the bytes as they were.
        auto image = MakeImage(kx24RGB, 5, 5);
        TIOParamsVals p;
        p.SetImageIndex(9);
        const auto w = WritePage(image.get(), p, true, s, 0);
        if (w.Aborted) {
            EXPECT_EQ(w.Bytes, s);
        }
    }
    // Entry counts and byte counts reaching far past the end.
    const uint32_t ifd = first;
    std::string counts = full;
    counts[ifd] = char(0xFF);
    counts[ifd + 1] = char(0xFF);
    EveryEdit(counts, full);
    std::string strips = full;
    for (size_t e = ifd + 2; e + 12 <= links[0]; e += 12)
        if (uint8_t(strips[e]) == (279 & 255) && uint8_t(strips[e + 1]) == (279 >> 8))
            Set32(strips, e + 8, 0x7FFFFFFF);
    EveryEdit(strips, full);
}

TEST(HostileTIFFEdit, AppendsIntoEveryPrefixLeaveItOrLinkAPage)
{
    const std::string full = ThreePages();
    auto image = MakeImage(kx8g, 5, 3);
    int linked = 0;
    for (size_t n = 0; n <= full.size(); n += full.size() - n < 3 ? 1 : 3) {
        SCOPED_TRACE(n);
        const std::string s = full.substr(0, n);
        TIOParamsVals p;
        p.SetImageIndex(1);
        const auto w = WritePage(image.get(), p, true, s, 0);
        if (w.Aborted) {
            EXPECT_EQ(w.Bytes, s);
            EXPECT_EQ(w.Result, 0);
        } else {
            auto r = kxtifftest::ReadTIFF(w.Bytes, 1);
            EXPECT_EQ(r->Pages, w.Result);
            ++linked;
        }
    }
    EXPECT_GT(linked, 0);
}

TEST(HostileTIFFEdit, AppendNearFourGigabytesIsRefused)
{
    kxtest::TempDir d;
    const std::string f = d.file("sparse.tif");
    auto image = MakeImage(kx24RGB, 64, 64);
    TIOParamsVals p;
    const std::string page = WritePage(image.get(), p).Bytes;
    kxtest::WriteFileBytes(f, page);
    p.SetImageIndex(1);
    ASSERT_FALSE(WritePage(image.get(), p, true, page, 0).Aborted);  // appends where there is room
    const int64_t size = int64_t(0xFFFFFFFFu) - 4096;  // the new strips would pass 2^32 - 1
    ASSERT_EQ(::truncate(f.c_str(), size), 0);
    {
        TFileStream s(f, fmOpenReadWrite);
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        p.SetImageIndex(1);
        EXPECT_EQ(Tiffilt::TIFFWriteStream(&s, true, image.get(), p, progress), 0);
        EXPECT_TRUE(aborting);
        EXPECT_EQ(s.GetSize(), size);
    }
    std::string head(page.size(), '\0');
    const int fd = ::open(f.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::read(fd, head.data(), head.size()), ssize_t(head.size()));
    ::close(fd);
    EXPECT_TRUE(head == page);
}

// Pages whose strip or tile offsets hold no value (count 0): every edit copies them with
// their empty lists and keeps the pages around them.
TEST(HostileTIFFEdit, PagesWithoutStripsOrTiles)
{
    using kxtifftest::TPage;
    TPage grey = kxtifftest::GreyPage(2, 2, 8, 1, "\x10\x20\x30\x40");
    TPage stripless = kxtifftest::GreyPage(2, 2, 8, 1, "");
    stripless.Strips.clear();
    stripless.Long(273, {});
    stripless.Long(279, {});
    TPage tileless = stripless;
    tileless.Tags.erase(273);
    tileless.Tags.erase(279);
    tileless.Long(322, {16});
    tileless.Long(323, {16});
    tileless.Long(324, {});
    tileless.Long(325, {});
    const std::string file = kxtifftest::BuildTIFF({grey, stripless, tileless});
    auto pages = [](const std::string& Bytes) {
        std::string copy = Bytes;
        TKXMemStream s(copy.data(), int64_t(copy.size()));
        return Tiffilt::_EnumTIFFImStream(&s);
    };
    for (int index : {0, 1, 2}) {
        SCOPED_TRACE(index);
        TMemoryStream m;
        kxcodectest::SetBytes(m, file);
        m.SetPosition(0);
        EXPECT_EQ(Tiffilt::_DeleteTIFFImStream(&m, index), 2);
        std::string in = file;
        TKXMemStream s(in.data(), int64_t(in.size()));
        TMemoryStream one;
        ASSERT_TRUE(Tiffilt::_ExtractTIFFImStream(&s, index, &one));
        EXPECT_EQ(pages(kxcodectest::StreamBytes(one)), 1);
        std::string other = kxtifftest::BuildTIFF({grey});
        TKXMemStream a(other.data(), int64_t(other.size())), b(in.data(), int64_t(in.size()));
        TMemoryStream both;
        ASSERT_TRUE(Tiffilt::_InsertTIFFImStream(&a, &b, index == 0 ? 0 : 1, &both));
        EXPECT_EQ(pages(kxcodectest::StreamBytes(both)), 4);
    }
}
