// The multi-image component's TIFF load on damaged and crafted IFD chains: loops, links
// outside the file, empty and cut directories, refused pages, strips laid over the header
// and the links, every prefix of a file. Each load gives what the reader gives reading
// each page on its own; a load cut short keeps its pages (and their alpha) and says so.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codecs/codec_support.h"
#include "codecs/tiff/tiff_support.h"
#include "io/kestrixio.h"
#include "io/tiffpages_support.h"
#include "test_support.h"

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

namespace {

struct TLoaded {
    bool Aborted = false;
    std::string Why;
    std::vector<std::unique_ptr<TKXBitmap>> Pages;  // with their alpha
};

// The file through the one-image component (page Index) and through the many-image one.
TLoaded LoadOne(const std::string& Path, int Index)
{
    TLoaded r;
    auto b = std::make_unique<TKXBitmap>();
    TKestrixIO io;
    io.SetAttachedKXBitmap(b.get());
    io.GetParams()->TIFF_IMAGEINDEX = Index;
    io.LoadFromFile(Path);
    r.Aborted = io.Aborting;
    r.Why = io.Aborting ? io.GetLoadFailure() : "";
    r.Pages.push_back(std::move(b));
    return r;
}

TLoaded LoadMany(const std::string& Path)
{
    TLoaded r;
    TKestrixMView view;
    TKestrixMIO* mio = view.GetKestrixMIO();
    mio->LoadFromFile(Path);
    r.Aborted = mio->Aborting;
    r.Why = mio->Aborting ? mio->GetLoadFailure() : "";
    for (int k = 0; k < view.GetImageCount(); ++k) {
        r.Pages.push_back(std::make_unique<TKXBitmap>());
        view.CopyToKXBitmap(k, r.Pages.back().get());
    }
    return r;
}

}  // namespace

// A file whose next directory lies past its end (cut inside the last page's data, before its
// directory, as writers that put each directory after its data leave it): the many-image
// component keeps the pages before the cut and says the file is cut short; the one-image
// component reads page 0 whole, unflagged, and refuses the lost page with the same reason.
TEST(HostileKestrixMIOTIFFPages, PagesBeforeALostDirectoryStayAndTheLoadSaysItIsCutShort)
{
    kxtest::TempDir d;
    const std::string whole = ThreePages(true, 0, 16, 8);
    const std::vector<size_t> ifd = Ifds(whole, true);
    const std::string path = d.file("cut.tif");
    kxtest::WriteFileBytes(path, whole.substr(0, ifd[2] - 10));
    const std::string said = "Cannot read \"" + path + "\": it is cut short";

    const TLoaded many = LoadMany(path);
    EXPECT_TRUE(many.Aborted);
    EXPECT_EQ(many.Why, said);
    ASSERT_EQ(many.Pages.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(Rows(*many.Pages[i]), Rows(*LoadOne(path, int(i)).Pages[0])) << i;
    EXPECT_EQ(many.Pages[1]->GetPixels(15, 7).g, 0x70);

    const TLoaded first = LoadOne(path, 0);
    EXPECT_FALSE(first.Aborted);
    const TLoaded lost = LoadOne(path, 2);
    EXPECT_TRUE(lost.Aborted);
    EXPECT_EQ(lost.Why, said);

    // The whole file: three pages, unflagged.
    kxtest::WriteFileBytes(path, whole);
    const TLoaded all = LoadMany(path);
    EXPECT_FALSE(all.Aborted);
    EXPECT_EQ(all.Pages.size(), 3u);
}

// An RGBA page cut inside its strip keeps its rows and their alpha through both components,
// flagged as cut short: the rows read as the whole file has them, the rows not read black
// and opaque, as the reader leaves them.
TEST(HostileKestrixMIOTIFFPages, APageCutInItsStripKeepsItsAlpha)
{
    const int w = 13, h = 6;
    std::string px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px += std::string{char(x * 19), char(y * 40), char(x + y), char(20 + x * 10 + y * 5)};
    kxtifftest::TPage p = GreyPage(w, h, 8, 2, "");
    p.Strips.clear();
    p.Short(258, {8, 8, 8, 8});
    p.Short(277, {4});
    p.Short(338, {2});
    p.Long(273, {0});
    p.Long(279, {uint32_t(px.size())});
    // The directory first, the strip after it.
    p.Long(273, {uint32_t(BuildTIFF({p}).size())});
    const std::string whole = BuildTIFF({p}) + px;
    const int rows = 3;
    kxtest::TempDir d;
    const std::string path = d.file("rgba.tif");
    kxtest::WriteFileBytes(path, whole.substr(0, whole.size() - px.size() + size_t(w * 4 * rows + 7)));

    for (const bool many : {false, true}) {
        SCOPED_TRACE(many ? "many-image" : "one-image");
        const TLoaded r = many ? LoadMany(path) : LoadOne(path, 0);
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(r.Why, "Cannot read \"" + path + "\": it is cut short");
        ASSERT_EQ(r.Pages.size(), 1u);
        TKXBitmap& b = *r.Pages[0];
        ASSERT_EQ(b.GetWidth(), w);
        ASSERT_EQ(b.GetHeight(), h);
        ASSERT_TRUE(b.GetHasAlphaChannel());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                const TRGB c = b.GetPixels(x, y);
                const uint8_t* s = reinterpret_cast<const uint8_t*>(px.data()) + (y * w + x) * 4;
                const bool read = y < rows;
                EXPECT_EQ(c.r, read ? s[0] : 0);
                EXPECT_EQ(c.g, read ? s[1] : 0);
                EXPECT_EQ(c.b, read ? s[2] : 0);
                EXPECT_EQ(b.GetAlpha(x, y), read ? s[3] : 255);
            }
    }
}

// A page none of whose rows decode (its LZW strip of junk) holds nothing, where the load kept
// it as a black page of its size: the many-image load removes it and stops there, flagged,
// the pages before it staying as they read. The same file named as another format's goes
// through the view's one-image load, which shows the mark of a file that does not load.
TEST(HostileKestrixMIOTIFFPages, APageThatHoldsNoRowIsNotKept)
{
    const int w = 64, h = 48;
    auto page = [&](uint32_t Seed, bool Junk) {
        const std::string rows = kxcodectest::Pattern(size_t(w * h), Seed);
        kxtifftest::TPage p = GreyPage(w, h, 8, 1, Junk ? std::string(300, '\xFF') : kxtifftest::Lzw(rows, w));
        p.Short(259, {5});
        return p;
    };
    kxtest::TempDir d;
    const std::string said = "it is damaged or a kind of TIF file that is not read";
    for (const size_t junk : {size_t(0), size_t(1)}) {
        SCOPED_TRACE("junk page " + std::to_string(junk));
        std::vector<kxtifftest::TPage> pages = {page(1, junk == 0), page(2, junk == 1), page(3, false)};
        const std::string path = d.file("junk.tif");
        kxtest::WriteFileBytes(path, BuildTIFF(pages));
        const TLoaded many = LoadMany(path);
        EXPECT_TRUE(many.Aborted);
        EXPECT_EQ(many.Why, "Cannot read \"" + path + "\": " + said);
        ASSERT_EQ(many.Pages.size(), junk);
        if (junk == 1)
            EXPECT_EQ(Rows(*many.Pages[0]), Rows(*LoadOne(path, 0).Pages[0]));
    }

    const std::string path = d.file("junk.png");
    kxtest::WriteFileBytes(path, BuildTIFF({page(1, true)}));
    TKestrixMView view;
    std::vector<int> marked;
    view.OnWrongImage = [&](TObject*, TKXBitmap*, int Index, bool&) { marked.push_back(Index); };
    TKestrixMIO* mio = view.GetKestrixMIO();
    mio->LoadFromFile(path);
    EXPECT_TRUE(mio->Aborting);
    EXPECT_EQ(mio->GetLoadFailure(), "Cannot read \"" + path + "\": " + said);
    EXPECT_EQ(marked, std::vector<int>{0});
    ASSERT_EQ(view.GetImageCount(), 1);
    TKXBitmap item;
    view.CopyToKXBitmap(0, &item);
    EXPECT_NE(item.GetWidth(), w);
}
