// The multi-image component's TIFF load on damaged and crafted IFD chains: loops, links
// outside the file, empty and cut directories, refused pages, strips laid over the header
// and the links, every prefix of a file. Each load gives what the reader gives reading
// each page on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/tiff/tiff_support.h"
#include "io/tiffpages_support.h"

using namespace kxtiffpages;
using kxtifftest::BuildTIFF;
using kxtifftest::GreyPage;
using kxtifftest::detail::Put32;
using kxtifftest::detail::Set32;

namespace {

uint32_t Get(const std::string& T, size_t At, bool Intel, int Bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < Bytes; ++i) {
        const uint32_t b = uint8_t(T[At + size_t(i)]);
        v |= Intel ? b << (8 * i) : b << (8 * (Bytes - 1 - i));
    }
    return v;
}

// The IFDs of a file BuildTIFF made, At bytes into T.
std::vector<size_t> Ifds(const std::string& T, bool Intel, size_t At = 0)
{
    std::vector<size_t> out;
    for (uint32_t o = Get(T, At + 4, Intel, 4); o != 0; o = Get(T, o + 2 + 12 * Get(T, o, Intel, 2), Intel, 4))
        out.push_back(o);
    return out;
}

size_t LinkOf(const std::string& T, size_t Ifd, bool Intel)
{
    return Ifd + 2 + 12 * Get(T, Ifd, Intel, 2);
}

// Where the value of entry Tag of the IFD at Ifd lies.
size_t EntryValue(const std::string& T, size_t Ifd, bool Intel, uint16_t Tag)
{
    for (size_t e = Ifd + 2; e < LinkOf(T, Ifd, Intel); e += 12)
        if (Get(T, e, Intel, 2) == Tag)
            return e + 8;
    ADD_FAILURE() << "no tag " << Tag;
    return 0;
}

// Three pages of W x H grey (8 bits), each of its own shade.
std::string ThreePages(bool Intel = true, uint32_t Base = 0, int W = 2, int H = 2)
{
    std::vector<kxtifftest::TPage> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(GreyPage(W, H, 8, 1, std::string(size_t(W * H), char(0x40 + 0x30 * i))));
    return BuildTIFF(pages, Intel, Base);
}

}  // namespace

TEST(HostileKestrixMIOTIFFPages, CraftedChainsLoadAsTheReaderReadsEachPage)
{
    struct Case {
        std::string Name;
        std::string Bytes;
        int64_t At = 0;
    };
    std::vector<Case> cases;
    for (const bool intel : {true, false}) {
        const std::string order = intel ? "Intel: " : "Motorola: ";
        const std::string file = ThreePages(intel);
        const std::vector<size_t> ifd = Ifds(file, intel);
        auto link = [&](const std::string& Name, size_t Page, uint32_t To) {
            std::string t = file;
            Set32(t, LinkOf(t, ifd[Page], intel), intel, To);
            cases.push_back({order + Name, t});
        };
        link("the last page links back to the second", 2, uint32_t(ifd[1]));
        link("the first page links to itself", 0, uint32_t(ifd[0]));
        link("a link past the end", 1, uint32_t(file.size() + 100));
        link("a link into the header", 0, 4);
        std::string empty = file;
        empty[ifd[1]] = empty[ifd[1] + 1] = 0;
        cases.push_back({order + "an empty directory", empty});
        std::string refused = file;
        Set32(refused, EntryValue(refused, ifd[1], intel, 258), intel, intel ? 3 : 3u << 16);
        cases.push_back({order + "a page of 3-bit samples", refused});
        // Pixels read from where the walk reads: page 1's strip is its own link, page 2's
        // (2 x 4) the header.
        std::string over = ThreePages(intel, 0, 2, 4);
        const std::vector<size_t> overIfd = Ifds(over, intel);
        Set32(over, EntryValue(over, overIfd[1], intel, 279), intel, 4);
        Set32(over, EntryValue(over, overIfd[1], intel, 273), intel, uint32_t(LinkOf(over, overIfd[1], intel)));
        Set32(over, EntryValue(over, overIfd[2], intel, 273), intel, 0);
        cases.push_back({order + "strips over a link and the header", over});
        std::string none = file;
        Set32(none, 4, intel, 0);
        cases.push_back({order + "no first page", none});
    }
    const std::string shifted = "abc" + ThreePages(true, 3);
    std::string loop = shifted;
    Set32(loop, LinkOf(loop, Ifds(loop, true, 3)[2], true), true, uint32_t(Ifds(loop, true, 3)[0]));
    cases.push_back({"3 bytes into the stream, the last page links back to the first", loop, 3});
    cases.push_back({"no TIFF", "IX*" + std::string(40, '\0')});
    const std::string whole = ThreePages(false);
    for (size_t cut = 0; cut < whole.size(); ++cut)
        cases.push_back({"cut at " + std::to_string(cut), whole.substr(0, cut)});

    TKestrixMView view;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPages loaded = LoadedPages(view, c.Bytes, c.At);
        TPages expected = PagesOneByOne(c.Bytes, c.At);
        ExpectSamePages(loaded, expected);
    }
}
