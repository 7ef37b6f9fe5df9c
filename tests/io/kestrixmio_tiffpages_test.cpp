// The multi-image component's TIFF load: every page found in one walk of the file's IFD
// chain, each page as the reader gives it on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/tiff/tiff_support.h"
#include "io/tiffpages_support.h"
#include "test_support.h"

using namespace kxtiffpages;
using kxtifftest::BuildTIFF;
using kxtifftest::GreyPage;

namespace {

// Count pages of 2 x 2 grey, page n's pixels n, n + 1, ...
std::string GreyPages(int Count, bool Intel = true, uint32_t Base = 0)
{
    std::vector<kxtifftest::TPage> pages;
    for (int i = 0; i < Count; ++i) {
        const std::string px{char(i), char(i + 1), char(i + 2), char(i + 3)};
        pages.push_back(GreyPage(2, 2, 8, 1, px));
    }
    return BuildTIFF(pages, Intel, Base);
}

}  // namespace

TEST(KestrixMIOTIFFPages, ThePagesAreFoundInOneWalkOfTheChain)
{
    // Each page read found its page by walking the chain from the first, and counted the
    // pages to the last: 2,000 pages took two million reads of IFDs. Now the load reads the
    // file about once, whatever its pages.
    const int count = 2000;
    const std::string file = GreyPages(count);
    TCountingStream counted;
    TKestrixMView view;
    TPages loaded = LoadedPages(view, file, 0, &counted);
    EXPECT_FALSE(loaded.Aborted);
    ASSERT_EQ(loaded.Pages.size(), size_t(count));
    for (int i = 0; i < count; i += 97) {
        TPage& p = *loaded.Pages[size_t(i)];
        ASSERT_EQ(p.Bitmap.GetPixelFormat(), kx24RGB);
        EXPECT_EQ(p.Bitmap.GetPixels_kx24RGB(1, 1).r, uint8_t(i + 3)) << i;
        EXPECT_EQ(p.Params.IMAGECOUNT, count);
    }
    EXPECT_LT(counted.BytesRead, 2 * int64_t(file.size()));
    EXPECT_LT(counted.Reads, 16 * int64_t(count));
}

TEST(KestrixMIOTIFFPages, EveryPageAsTheReaderGivesItOnItsOwn)
{
    // Pages the component writes (sizes of their own, some with alpha), and hand-made ones
    // in both byte orders with page names and numbers, one file 3 bytes into its stream.
    TKestrixMView V;
    for (int i = 0; i < 5; ++i) {
        const int w = 9 + 4 * i, h = 7 + 3 * (i % 2);
        TKXBitmap b(w, h, kx24RGB);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                b.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 20 + i), uint8_t(y * 30), uint8_t(i * 50 + x * y)});
                if (i % 2)
                    b.SetAlpha(x, y, uint8_t(x * 25 + y));
            }
        V.SetKXBitmapEx(V.AppendImage(), &b);
    }
    TMemoryStream written;
    V.GetKestrixMIO()->SaveToStreamTIFF(&written);
    ASSERT_FALSE(V.GetKestrixMIO()->Aborting);

    std::vector<kxtifftest::TPage> named;
    const int bits[] = {1, 4, 8, 16};
    for (int i = 0; i < 4; ++i) {
        const int w = 6 + i, h = 3;
        const std::string data(size_t((w * bits[i] + 7) / 8 * h), char(0x35 + 40 * i));
        named.push_back(GreyPage(w, h, bits[i], i % 2, data));
        named.back().Ascii(285, "page " + std::to_string(i));
        named.back().Short(297, {uint32_t(i), 4});
        named.back().Ascii(269, "document");
    }
    struct Case {
        const char* Name;
        std::string Bytes;
        int64_t At;
    };
    const Case cases[] = {
        {"written by the component", std::string(static_cast<const char*>(written.Memory()), size_t(written.GetSize())),
         0},
        {"Intel order", BuildTIFF(named, true), 0},
        {"Motorola order", BuildTIFF(named, false), 0},
        {"3 bytes into the stream", "abc" + BuildTIFF(named, true, 3), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPages loaded = LoadedPages(V, c.Bytes, c.At);
        TPages expected = PagesOneByOne(c.Bytes, c.At);
        EXPECT_GE(loaded.Pages.size(), 4u);
        ExpectSamePages(loaded, expected);
    }
}

// A large page (6000 x 6000 colour, 108 MB as the picture is read) is held once: the
// many-image load hands the page over to the view, which keeps it without a second copy in
// memory beside the one the reader made, where the load held both (twice the page). The
// page comes back as the reader reads it on its own.
TEST(KestrixMIOTIFFPages, ALargePageIsHeldOnce)
{
    const int w = 6000, h = 6000;
    const int64_t bytes = int64_t(w) * h * 3;
    // PackBits: each row one colour, in runs of 128 bytes (the last of 96).
    std::string strip;
    for (int y = 0; y < h; ++y) {
        const char v = char(y * 7);
        for (int run = 0; run < 140; ++run)
            strip += std::string{char(-127), v};
        strip += std::string{char(-95), v};
    }
    kxtifftest::TPage page = GreyPage(w, h, 8, 2, strip);
    page.Short(258, {8, 8, 8});
    page.Short(277, {3});
    page.Short(259, {32773});
    const std::string file = BuildTIFF({page});
    strip.clear();
    strip.shrink_to_fit();
    TMemoryStream s;
    s.WriteBuffer(file.data(), int64_t(file.size()));
    s.SetPosition(0);
    TKestrixMView view;
    TKestrixMIO* mio = view.GetKestrixMIO();
    const int64_t rise = kxtest::PeakRise([&] { mio->LoadFromStreamTIFF(&s); });
    ASSERT_FALSE(mio->Aborting) << mio->GetLoadFailure();
    ASSERT_EQ(view.GetImageCount(), 1);
    EXPECT_GT(rise, bytes * 3 / 4);  // the page was made
    EXPECT_LT(rise, bytes * 3 / 2);
    TKXBitmap loaded;
    view.CopyToKXBitmap(0, &loaded);
    ASSERT_EQ(loaded.GetWidth(), w);
    ASSERT_EQ(loaded.GetHeight(), h);
    for (const int y : {0, 1, 2999, 5999})
        for (const int x : {0, 4000, 5999})
            EXPECT_EQ(loaded.GetPixels(x, y).g, uint8_t(y * 7)) << x << "," << y;
}
