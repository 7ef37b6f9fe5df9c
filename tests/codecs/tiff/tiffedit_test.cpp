// TIFF page edits: pages deleted, extracted and inserted without decoding, checked against
// libtiff's tiffcp, tiffsplit and tiffcmp, and by reading the pages back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/codec_support.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_support.h"
#include "codecs/tiff/tiff_write_support.h"
#include "platform/stream.h"
#include "test_support.h"

using kxtest::TempDir;
using kxtiffwrite::MakeImage;
using kxtiffwrite::TPageTags;
using kxtiffwrite::WritePage;

namespace {

// A one-page LZW TIFF of page i (its width 20 + 3i tells the pages apart), with a two-letter
// DocumentName and, when Exif, an EXIF sub-IFD with ExposureTime 1/125.
std::string OnePage(int i, bool Exif = false)
{
    TIOParamsVals p;
    p.TIFF_COMPRESSION = ioTIFF_LZW;
    p.TIFF_DOCUMENTNAME = "ab";
    if (Exif) {
        p.EXIF_HASEXIF = true;
        p.EXIF_EXPOSURETIME = 1.0 / 125;
    }
    auto b = MakeImage(i % 2 ? kx8g : kx24RGB, 20 + 3 * i, 10 + i, false, uint32_t(i + 1));
    return WritePage(b.get(), p).Bytes;
}

// Pages First..First+Count-1 as one file, appended by the writer.
std::string Pages(int First, int Count, bool Exif = false)
{
    std::string f = OnePage(First, Exif);
    for (int i = First + 1; i < First + Count; ++i) {
        TIOParamsVals p;
        p.TIFF_COMPRESSION = ioTIFF_LZW;
        p.TIFF_DOCUMENTNAME = "ab";
        p.EXIF_HASEXIF = Exif;
        p.EXIF_EXPOSURETIME = Exif ? 1.0 / 125 : 0;
        p.SetImageIndex(1000);
        auto b = MakeImage(i % 2 ? kx8g : kx24RGB, 20 + 3 * i, 10 + i, false, uint32_t(i + 1));
        f = WritePage(b.get(), p, true, f, 0).Bytes;
    }
    return f;
}

std::vector<int> Widths(const std::string& Bytes)
{
    std::vector<int> w;
    for (int i = 0;; ++i) {
        auto r = kxtifftest::ReadTIFF(Bytes, i);
        if (r->Aborted || i >= r->Pages)
            break;
        w.push_back(r->Bitmap.GetWidth());
    }
    return w;
}

std::string Delete(const std::string& Bytes, std::vector<int> Indexes, int& Kept)
{
    TMemoryStream m;
    kxcodectest::SetBytes(m, Bytes);
    m.SetPosition(0);
    Kept = Tiffilt::_DeleteTIFFImStreamGroup(&m, Indexes.data(), int(Indexes.size()));
    return kxcodectest::StreamBytes(m);
}

std::string Extract(const std::string& Bytes, int Index, bool* Wrote = nullptr)
{
    std::string copy = Bytes;
    TKXMemStream in(copy.data(), int64_t(copy.size()));
    TMemoryStream out;
    const bool w = Tiffilt::_ExtractTIFFImStream(&in, Index, &out);
    if (Wrote)
        *Wrote = w;
    return kxcodectest::StreamBytes(out);
}

std::string Insert(const std::string& Source, const std::string& Insertion, int Index, bool* Wrote = nullptr,
                   const std::string& Before = "")
{
    std::string source = Source, insertion = Insertion;
    TKXMemStream s(source.data(), int64_t(source.size())), i(insertion.data(), int64_t(insertion.size()));
    TMemoryStream out;
    kxcodectest::SetBytes(out, Before);
    out.SetPosition(0);
    const bool w = Tiffilt::_InsertTIFFImStream(&s, &i, Index, &out);
    if (Wrote)
        *Wrote = w;
    return kxcodectest::StreamBytes(out);
}

// tiffinfo -D reads every directory and all data without an error.
::testing::AssertionResult Clean(const TempDir& D, const std::string& Bytes, int Directories)
{
    const std::string f = D.file("clean.tif");
    kxtest::WriteFileBytes(f, Bytes);
    std::string out;
    if (kxtest::RunCommand("tiffinfo -D '" + f + "' 2>&1", &out) != 0 || out.find("rror") != std::string::npos)
        return ::testing::AssertionFailure() << out;
    int dirs = 0;
    for (size_t p = out.find("TIFF Directory"); p != std::string::npos; p = out.find("TIFF Directory", p + 1))
        ++dirs;
    if (dirs != Directories)
        return ::testing::AssertionFailure() << dirs << " directories\n" << out;
    return ::testing::AssertionSuccess();
}

bool SameRows(TKXBitmap& A, TKXBitmap& B)
{
    if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight() || A.GetPixelFormat() != B.GetPixelFormat())
        return false;
    for (int y = 0; y < A.GetHeight(); ++y)
        if (std::memcmp(A.GetScanLine(y), B.GetScanLine(y), size_t(A.GetRowLen())) != 0)
            return false;
    return true;
}

bool Same(const TempDir& D, const std::string& A, const std::string& BFile)
{
    kxtest::WriteFileBytes(D.file("a.tif"), A);
    std::string out;
    const int rc = kxtest::RunCommand("tiffcmp '" + D.file("a.tif") + "' '" + BFile + "' 2>&1", &out);
    EXPECT_EQ(rc, 0) << out;
    return rc == 0;
}

}  // namespace

TEST(TIFFEditInterop, DeleteExtractAndInsertMatchLibtiff)
{
    TempDir d;
    for (int i = 0; i < 4; ++i)
        kxtest::WriteFileBytes(d.file("p" + std::to_string(i) + ".tif"), OnePage(i));
    auto run = [&](const std::string& c) { ASSERT_EQ(kxtest::RunCommand("cd '" + d.path() + "' && " + c), 0) << c; };
    run("tiffcp p0.tif p1.tif p2.tif p3.tif all.tif && tiffcp p1.tif p3.tif odd.tif");
    run("tiffcp p0.tif p1.tif p2.tif three.tif && tiffcp p3.tif p0.tif two.tif && tiffsplit three.tif x");
    const std::string all = kxtest::ReadFileBytes(d.file("all.tif"));

    int kept = 0;
    const std::string odd = Delete(all, {0, 2}, kept);
    EXPECT_EQ(kept, 2);
    EXPECT_TRUE(Clean(d, odd, 2));
    EXPECT_TRUE(Same(d, odd, d.file("odd.tif")));

    const std::string one = Extract(kxtest::ReadFileBytes(d.file("three.tif")), 1);
    EXPECT_TRUE(Clean(d, one, 1));
    EXPECT_TRUE(Same(d, one, d.file("xaab.tif")));

    // Two pages in at 3 (the end) and at 1: five pages in order, each marked as a page.
    const std::string three = kxtest::ReadFileBytes(d.file("three.tif"));
    const std::string two = kxtest::ReadFileBytes(d.file("two.tif"));
    const struct {
        int At;
        std::vector<int> Widths;
    } inserts[] = {{3, {20, 23, 26, 29, 20}}, {1, {20, 29, 20, 23, 26}}};
    for (const auto& c : inserts) {
        SCOPED_TRACE(c.At);
        bool wrote = false;
        const std::string five = Insert(three, two, c.At, &wrote);
        EXPECT_TRUE(wrote);
        EXPECT_TRUE(Clean(d, five, 5));
        EXPECT_EQ(Widths(five), c.Widths);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(TPageTags(five, i).Value(254), 2) << i;
    }

    // An insertion in the other byte order is refused; the output keeps what it held.
    run("tiffcp -B two.tif mm.tif");
    bool wrote = true;
    EXPECT_EQ(Insert(three, kxtest::ReadFileBytes(d.file("mm.tif")), 1, &wrote, "kept"), "kept");
    EXPECT_FALSE(wrote);
    // Index past the end inserts nothing.
    EXPECT_EQ(Widths(Insert(three, two, 4)), (std::vector<int>{20, 23, 26}));
}

TEST(TIFFEdit, CopiedPagesKeepTheirTagsAndSubIFDs)
{
    // The pages carry DocumentName "ab" inside their entries and an EXIF sub-IFD.
    const std::string three = Pages(0, 3, true);
    int kept = 0;
    const std::string two = Delete(three, {1}, kept);
    ASSERT_EQ(kept, 2);
    const int widths[] = {20, 26};
    for (int i = 0; i < 2; ++i) {
        TPageTags t(two, i);
        EXPECT_EQ(t.Text(269), "ab");
        EXPECT_GT(t.Value(34665), 0);
        auto r = kxtifftest::ReadTIFF(two, i);
        ASSERT_FALSE(r->Aborted);
        EXPECT_EQ(r->Bitmap.GetWidth(), widths[i]);
        EXPECT_NEAR(r->Params.EXIF_EXPOSURETIME, 1.0 / 125, 1e-9) << i;
        auto o = kxtifftest::ReadTIFF(three, i * 2);
        EXPECT_TRUE(SameRows(r->Bitmap, o->Bitmap)) << i;
    }

    // A file further into a stream: offsets from the stream's start, the bytes before kept.
    TIOParamsVals p;
    auto a = MakeImage(kx24RGB, 9, 4), b = MakeImage(kx8g, 7, 4);
    const std::string first = WritePage(a.get(), p, false, "prefix").Bytes;
    const std::string twoIn = WritePage(b.get(), p, true, first, 6).Bytes;
    TMemoryStream m;
    kxcodectest::SetBytes(m, twoIn);
    m.SetPosition(6);
    EXPECT_EQ(Tiffilt::_DeleteTIFFImStream(&m, 0), 1);
    std::string moved = kxcodectest::StreamBytes(m);
    EXPECT_EQ(moved.substr(0, 6), "prefix");
    TKXMemStream s(moved.data(), int64_t(moved.size()));
    s.SetPosition(6);
    EXPECT_EQ(Tiffilt::_EnumTIFFImStream(&s), 1);
    EXPECT_EQ(TPageTags(moved, 0, 6).Value(256), 9);  // the page appended at 0 went first
}

TEST(TIFFEdit, PointersStripOffsetsAndRefusals)
{
    // A page with SHORT strip offsets and pointers to what a copy does not carry.
    kxtifftest::TPage page;
    page.Short(256, {4});
    page.Short(257, {2});
    page.Short(258, {8});
    page.Short(259, {1});
    page.Short(262, {1});
    page.Short(278, {1});
    page.Long(330, {8});
    page.Long(40965, {8});
    // The strips' bytes are the first value laid out, at 8.
    page.Raw(50000, 7, "abcdefgh");
    page.Short(273, {8, 12});
    page.Short(279, {4, 4});
    const std::string small = kxtifftest::BuildTIFF({page});
    ASSERT_EQ(TPageTags(small).Entry(273).FieldType, 3);
    bool wrote = false;
    const std::string alone = Extract(small, 0, &wrote);
    ASSERT_TRUE(wrote);
    TPageTags a(alone);
    EXPECT_FALSE(a.Has(330));
    EXPECT_FALSE(a.Has(40965));
    EXPECT_EQ(a.Entry(273).FieldType, 3);
    EXPECT_EQ(kxtifftest::ReadTIFF(alone)->Bitmap.GetPixels(3, 1).r, 'h');

    // Behind a page of more than 64 KiB the offsets no longer fit a SHORT.
    auto big = MakeImage(kx24RGB, 200, 120);
    TIOParamsVals p;
    const std::string large = WritePage(big.get(), p).Bytes;
    const std::string both = Insert(large, small, 1);
    TPageTags b(both, 1);
    EXPECT_EQ(b.Entry(273).FieldType, 4);
    EXPECT_GT(b.At(273, 0), 65535);
    EXPECT_EQ(kxtifftest::ReadTIFF(both, 1)->Bitmap.GetPixels(3, 1).r, 'h');

    // No TIFF: nothing kept, nothing written; no such page: nothing written.
    int kept = -1;
    EXPECT_EQ(Delete("GIF89a not a tiff", {0}, kept), "GIF89a not a tiff");
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(Extract(small, 1, &wrote), "");
    EXPECT_FALSE(wrote);
    EXPECT_EQ(Insert("no", small, 0, &wrote, "kept"), "kept");
    EXPECT_FALSE(wrote);

    // Fifty pages sharing one 40 KB strip would copy it fifty times: refused, unchanged.
    kxtifftest::TPage shared;
    shared.Short(256, {200});
    shared.Short(257, {200});
    shared.Short(258, {8});
    shared.Short(259, {1});
    shared.Short(262, {1});
    shared.Strips = {std::string(40000, 'x')};
    std::string many = kxtifftest::BuildTIFF({shared});
    {
        // Forty-nine more IFDs, copies of the first one, each linked from the one before.
        const uint32_t ifd = uint32_t(uint8_t(many[4]) | uint8_t(many[5]) << 8 | uint8_t(many[6]) << 16);
        const size_t n = size_t(uint8_t(many[ifd]));
        const std::string entries = many.substr(ifd, 2 + 12 * n);
        size_t link = ifd + entries.size();
        many.resize(many.size() + (many.size() & 1));
        for (int i = 1; i < 50; ++i) {
            kxtifftest::detail::Set32(many, link, true, uint32_t(many.size()));
            link = many.size() + entries.size();
            many += entries + std::string(4, '\0');
        }
    }
    std::string manyCopy = many;
    TKXMemStream counted(manyCopy.data(), int64_t(many.size()));
    ASSERT_EQ(Tiffilt::_EnumTIFFImStream(&counted), 50);
    EXPECT_EQ(Delete(many, {0}, kept), many);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(Insert(small, many, 0, &wrote, "kept"), "kept");
    EXPECT_FALSE(wrote);
}
