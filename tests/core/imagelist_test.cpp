// The virtual image list: block placement, growth, LRU write-back, check-outs, copies of
// every pixel format, 64-bit positions and a full disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/filebuffer.h"
#include "core/imagelist.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "test_support.h"

namespace {

// Bitmaps in memory, temporary files in a folder of the test's own.
struct ListFixture : ::testing::Test {
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope{int64_t(1) << 40, dir.path()};
};

int64_t FileSizeOf(const std::string& Name)
{
    struct stat st;
    return ::stat(Name.c_str(), &st) == 0 ? st.st_size : -1;
}

// Every byte of every row (padding included) from a seed.
std::unique_ptr<TKXBitmap> Pattern(int w, int h, TKXPixelFormat pf, uint32_t seed)
{
    auto b = std::make_unique<TKXBitmap>(w, h, pf);
    uint32_t s = seed * 2654435761u + 7;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < b->GetRowLen(); ++i) {
            s = s * 1664525u + 1013904223u;
            row[i] = static_cast<uint8_t>(s >> 24);
        }
    }
    return b;
}

void AddAlpha(TKXBitmap* b, uint32_t seed)
{
    TKXBitmap* a = b->GetAlphaChannel();
    for (int y = 0; y < b->GetHeight(); ++y)
        for (int x = 0; x < b->GetWidth(); ++x)
            a->SetPixels_kx8(x, y, static_cast<uint8_t>((x * 7 + y * 13 + seed) & 0xFF));
    a->Full = false;
}

// Rows of the pixels proper (Width x bits), so images of other row alignments compare.
std::string PixelBytes(TKXBitmap* b)
{
    std::string out;
    const int64_t n = (int64_t(b->GetWidth()) * b->GetBitCount() + 7) / 8;
    for (int y = 0; y < b->GetHeight(); ++y)
        out.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(n));
    return out;
}

std::string AllRows(TKXBitmap* b)
{
    std::string out;
    for (int y = 0; y < b->GetHeight(); ++y)
        out.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(b->GetRowLen()));
    return out;
}

std::string AlphaBytes(TKXBitmap* b)
{
    return b->GetHasAlphaChannel() ? PixelBytes(b->GetAlphaChannel()) : std::string();
}

std::string Python(const std::string& Script)
{
    std::string out;
    const int rc = kxtest::RunCommand(std::string(kxtest::kPython) + " -c '" + Script + "'", &out);
    EXPECT_EQ(rc, 0) << Script;
    return out;
}

// Bytes [Pos, Pos + Count) of a file, read by Debian's python3 (hex).
std::string PyReadHex(const std::string& File, int64_t Pos, int64_t Count)
{
    return Python("f=open(\"" + File + "\",\"rb\"); f.seek(" + std::to_string(Pos) + "); print(f.read(" +
                  std::to_string(Count) + ").hex(), end=\"\")");
}

std::string Hex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// The block of an image as the list lays it out: rows bottom row first, 32-bit aligned.
std::string BlockRows(TKXBitmap* b)
{
    std::string out;
    const int64_t len = ((int64_t(b->GetWidth()) * b->GetBitCount() + 31) / 32) * 4;
    for (int y = b->GetHeight() - 1; y >= 0; --y) {
        std::string row(reinterpret_cast<const char*>(b->GetScanLine(y)),
                        static_cast<size_t>(std::min<int64_t>(len, b->GetRowLen())));
        row.resize(static_cast<size_t>(len), '\0');
        out += row;
    }
    return out;
}

// Reaches the placement state, for positions no test could fill with real bytes.
class TTestImageList : public TKXVirtualImageList {
public:
    using TKXVirtualImageList::TKXVirtualImageList;
    void MoveEnd(int64_t UsedEnd, int64_t FileSize)
    {
        FUsedEnd = UsedEnd;
        FFileSize = FileSize;
    }
};

}  // namespace

TEST_F(ListFixture, PlacementGrowthAndReset)
{
    TKXVirtualImageList list("ILIST");
    ASSERT_TRUE(list.IsAllocated());
    EXPECT_EQ(list.GetFileName().rfind(dir.path() + "ILIST-", 0), 0u);
    EXPECT_EQ(FileSizeOf(list.GetOpenPath()), 262144);

    auto a = Pattern(100, 100, kx24RGB, 1);
    TKXVirtualImageInfo* i1 = list.AddKXBitmap(a.get());
    ASSERT_NE(i1, nullptr);
    EXPECT_EQ(i1->Position, 0);
    EXPECT_EQ(i1->Size, 30000);
    EXPECT_EQ(list.GetUsedEnd(), 30000);
    EXPECT_EQ(FileSizeOf(list.GetOpenPath()), 262144);

    // Freed space is reused first fit by an equal or smaller image; a larger one goes to the end.
    auto small = Pattern(50, 50, kx24RGB, 2);
    TKXVirtualImageInfo* i2 = list.AddKXBitmap(a.get());
    EXPECT_EQ(i2->Position, 30000);
    list.Delete(i1);
    EXPECT_EQ(list.GetFreeBlockCount(), 1);
    TKXVirtualImageInfo* i3 = list.AddKXBitmap(small.get());
    EXPECT_EQ(i3->Position, 0);
    EXPECT_EQ(list.GetFreeBlockCount(), 0);
    list.Delete(i3);
    auto large = Pattern(101, 100, kx24RGB, 3);
    TKXVirtualImageInfo* i4 = list.AddKXBitmap(large.get());
    EXPECT_EQ(i4->Position, 60000);
    EXPECT_EQ(list.GetUsedEnd(), 60000 + 30400);
    // The tail of the reused block stays lost: the next equal image does not fit the rest.
    TKXVirtualImageInfo* i5 = list.AddKXBitmap(a.get());
    EXPECT_EQ(i5->Position, 90400);

    TKXBitmap out;
    list.CopyToKXBitmap(i2, &out);
    EXPECT_EQ(AllRows(&out), AllRows(a.get()));
    list.CopyToKXBitmap(i4, &out);
    EXPECT_EQ(AllRows(&out), AllRows(large.get()));

    // Emptied: the next image lies at 0 again and the file is one growth step.
    list.Delete(i2);
    list.Delete(i4);
    list.Delete(i5);
    EXPECT_EQ(list.GetImageCount(), 0);
    EXPECT_EQ(list.GetUsedEnd(), 0);
    EXPECT_EQ(list.GetFreeBlockCount(), 0);
    EXPECT_EQ(FileSizeOf(list.GetOpenPath()), 262144);
    TKXVirtualImageInfo* i6 = list.AddKXBitmap(small.get());
    EXPECT_EQ(i6->Position, 0);
}

TEST_F(ListFixture, GrowthStepAdaptsToLargeImages)
{
    TKXVirtualImageList list("ILIST");
    auto big = Pattern(1000, 1000, kx24RGB, 4);
    TKXVirtualImageInfo* i1 = list.AddKXBitmap(big.get());
    EXPECT_EQ(list.GetGrowthStep(), 3000000);
    EXPECT_EQ(list.GetFileSize(), 3262144);
    EXPECT_EQ(FileSizeOf(list.GetOpenPath()), 3262144);
    // The second large image fits the step just added; the third grows by two images' worth.
    list.AddKXBitmap(big.get());
    EXPECT_EQ(list.GetFileSize(), 6262144);
    list.AddKXBitmap(big.get());
    EXPECT_EQ(list.GetGrowthStep(), 3000000);
    EXPECT_EQ(list.GetFileSize(), 9262144);
    TKXBitmap out;
    list.CopyToKXBitmap(i1, &out);
    EXPECT_EQ(AllRows(&out), AllRows(big.get()));

    // 10 x 10 with alpha: rows of 30 bytes padded to 32, alpha rows of 10 padded to 12, a flag.
    TKXVirtualImageList small("ICACHE");
    auto a = Pattern(10, 10, kx24RGB, 5);
    AddAlpha(a.get(), 1);
    EXPECT_EQ(small.AddKXBitmap(a.get())->Size, 441);
    EXPECT_EQ(Kxcoreutils::KXVirtualImageBlockSize(10, 10, 24, true), 441);
}

// The fixture again for the tests that check against outside tools.
using ListFixtureInterop = ListFixture;

TEST_F(ListFixtureInterop, LeastRecentlyUsedIsWrittenBack)
{
    TKXVirtualImageList list("ILIST");
    ASSERT_EQ(list.GetMaxMapped(), 10);
    std::vector<std::unique_ptr<TKXBitmap>> src;
    std::vector<TKXVirtualImageInfo*> im;
    for (int i = 0; i < 10; ++i) {
        src.push_back(Pattern(20, 10, kx24RGB, 100 + i));
        im.push_back(list.AddKXBitmap(src.back().get()));
    }
    EXPECT_EQ(list.GetMappedCount(), 10);
    // Nothing has reached the file yet.
    EXPECT_EQ(PyReadHex(list.GetOpenPath(), im[1]->Position, 600), std::string(1200, '0'));
    // Touching image 0 makes it the most recent; the eleventh mapping then drops image 1.
    ASSERT_NE(list.GetImageBits(im[0]), nullptr);
    src.push_back(Pattern(20, 10, kx24RGB, 110));
    im.push_back(list.AddKXBitmap(src.back().get()));
    EXPECT_EQ(list.GetMappedCount(), 10);
    EXPECT_NE(im[0]->Data, nullptr);
    EXPECT_EQ(im[1]->Data, nullptr);
    const std::string rows = BlockRows(src[1].get());
    EXPECT_EQ(PyReadHex(list.GetOpenPath(), im[1]->Position, 600),
              Hex(reinterpret_cast<const uint8_t*>(rows.data()), rows.size()));
    for (size_t i = 0; i < im.size(); ++i) {
        TKXBitmap out;
        list.CopyToKXBitmap(im[i], &out);
        EXPECT_EQ(AllRows(&out), AllRows(src[i].get())) << i;
        EXPECT_LE(list.GetMappedCount(), 10);
    }
}

TEST_F(ListFixture, ManyAddsKeepAtMostMaxMapped)
{
    for (int limit : {3, 0, -4}) {
        TKXVirtualImageList list("ILIST");
        list.SetMaxMapped(limit);
        const int expected = std::max(limit, 1);
        const int n = limit == 3 ? 300 : 20;
        std::vector<TKXVirtualImageInfo*> im;
        for (int i = 0; i < n; ++i) {
            auto b = Pattern(17 + i % 5, 9, kx24RGB, i);
            im.push_back(list.AddKXBitmap(b.get()));
            ASSERT_LE(list.GetMappedCount(), expected);
        }
        for (int i = 0; i < n; i += 7) {
            auto b = Pattern(17 + i % 5, 9, kx24RGB, i);
            TKXBitmap out;
            list.CopyToKXBitmap(im[i], &out);
            ASSERT_EQ(AllRows(&out), AllRows(b.get())) << limit << " " << i;
        }
        EXPECT_EQ(list.GetMappedCount(), expected);
    }
}

// Block memory goes from one mapped image to the next: a blank block reads as zeros and every
// image copies back as stored, for heap blocks and for blocks of their own mapping (2 MB up).
TEST_F(ListFixture, ReusedBlockMemoryCarriesNothingOver)
{
    struct Case {
        int w, h, limit;
    };
    for (const Case c : {Case{30, 20, 1}, Case{30, 20, 3}, Case{1000, 1000, 1}, Case{1000, 1000, 2},
                         Case{1101, 701, 1}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", MaxMapped " + std::to_string(c.limit));
        TKXVirtualImageList list("ILIST");
        list.SetMaxMapped(c.limit);
        const int64_t block = int64_t(c.h) * (((int64_t(c.w) * 24 + 31) / 32) * 4);
        auto a = Pattern(c.w, c.h, kx24RGB, 1), d = Pattern(c.w, c.h, kx24RGB, 4);
        TKXVirtualImageInfo* ia = list.AddKXBitmap(a.get());
        TKXVirtualImageInfo* ib = list.AddBlankImage(c.w, c.h, 24, kx24RGB, false);
        auto zeroBlank = [&] {
            const uint8_t* bits = list.GetImageBits(ib);
            ASSERT_NE(bits, nullptr);
            EXPECT_EQ(std::count(bits, bits + block, uint8_t(0)), block);
        };
        zeroBlank();
        auto b = Pattern(c.w, c.h, kx24RGB, 3);
        TKXVirtualImageInfo* ic = list.AddKXBitmap(b.get());
        TKXBitmap out;
        for (int round = 0; round < 2; ++round) {
            list.CopyToKXBitmap(ia, &out);
            EXPECT_EQ(AllRows(&out), AllRows(a.get()));
            zeroBlank();
            list.CopyToKXBitmap(ic, &out);
            EXPECT_EQ(AllRows(&out), AllRows(b.get()));
            EXPECT_LE(list.GetMappedCount(), c.limit);
        }
        list.CopyFromKXBitmap(ib, d.get());
        list.CopyToKXBitmap(ia, &out);
        list.CopyToKXBitmap(ib, &out);
        EXPECT_EQ(AllRows(&out), AllRows(d.get()));
        list.Delete(ic);
        TKXVirtualImageInfo* ie = list.AddBlankImage(c.w, c.h, 24, kx24RGB, false);
        const uint8_t* bits = list.GetImageBits(ie);
        ASSERT_NE(bits, nullptr);
        EXPECT_EQ(std::count(bits, bits + block, uint8_t(0)), block);
    }
}

TEST_F(ListFixture, EveryFormatCopiesBackIntoAnEmptyBitmap)
{
    struct Case {
        TKXPixelFormat pf;
        int w, h;
        int alpha;  // 0 none, 1 partial, 2 full
    };
    const Case cases[] = {
        {kx1g, 13, 5, 0},      {kx1g, 33, 4, 1},    {kx8p, 7, 3, 0},    {kx8g, 9, 6, 1},
        {kx16g, 5, 5, 0},      {kx24RGB, 11, 7, 1}, {kx24RGB, 6, 6, 2}, {kx32f, 3, 4, 0},
        {kxCMYK, 5, 2, 1},     {kx48RGB, 7, 5, 0},  {kx48RGB, 3, 3, 1}, {kxCIELab, 4, 4, 0},
    };
    TKXVirtualImageList list("ILIST");
    list.SetMaxMapped(2);  // most copies come back from the file
    std::vector<std::unique_ptr<TKXBitmap>> src;
    std::vector<TKXVirtualImageInfo*> im;
    for (const Case& c : cases) {
        src.push_back(Pattern(c.w, c.h, c.pf, c.w * 31 + c.h));
        if (c.alpha)
            AddAlpha(src.back().get(), c.w);
        if (c.alpha == 2)
            src.back()->GetAlphaChannel()->Full = true;
        im.push_back(list.AddKXBitmap(src.back().get()));
        ASSERT_NE(im.back(), nullptr);
        EXPECT_EQ(im.back()->HasAlpha, c.alpha != 0);
    }
    for (size_t i = 0; i < im.size(); ++i) {
        const Case& c = cases[i];
        TKXBitmap out;
        list.CopyToKXBitmap(im[i], &out);
        EXPECT_EQ(out.GetPixelFormat(), c.pf) << i;
        EXPECT_EQ(out.GetWidth(), c.w);
        EXPECT_EQ(out.GetHeight(), c.h);
        EXPECT_EQ(AllRows(&out), AllRows(src[i].get())) << i;
        // A set full flag brings the image back without an alpha layer.
        EXPECT_EQ(out.GetHasAlphaChannel(), c.alpha == 1) << i;
        if (c.alpha == 1) {
            EXPECT_EQ(AlphaBytes(&out), AlphaBytes(src[i].get())) << i;
        }
        EXPECT_EQ(list.GetAlphaBits(im[i]) != nullptr, c.alpha == 1) << i;
    }
}

TEST_F(ListFixture, RowsOfOtherAlignmentsArePaddedWithZeros)
{
    auto b = Pattern(5, 3, kx24RGB, 9);
    b->SetBitAlignment(8);  // rows of 15 bytes
    ASSERT_EQ(b->GetRowLen(), 15);
    TKXVirtualImageList list("ILIST");
    TKXVirtualImageInfo* im = list.AddKXBitmap(b.get());
    const uint8_t* bits = list.GetImageBits(im);
    ASSERT_NE(bits, nullptr);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(std::memcmp(bits + k * 16, b->GetScanLine(2 - k), 15), 0);
        EXPECT_EQ(bits[k * 16 + 15], 0);
    }
    TKXBitmap out;
    list.CopyToKXBitmap(im, &out);
    EXPECT_EQ(PixelBytes(&out), PixelBytes(b.get()));
}

TEST_F(ListFixture, CheckOutCountsAndWritesBack)
{
    TKXVirtualImageList list("ILIST");
    auto a = Pattern(8, 6, kx24RGB, 21);
    TKXVirtualImageInfo* im = list.AddKXBitmap(a.get());
    TKXBitmap* b1 = list.GetBitmap(im);
    TKXBitmap* b2 = list.GetBitmap(im);
    ASSERT_NE(b1, nullptr);
    EXPECT_EQ(b1, b2);
    EXPECT_TRUE(im->CheckedOut);
    EXPECT_EQ(AllRows(b1), AllRows(a.get()));
    b1->SetPixels_kx24RGB(3, 2, TRGB{1, 2, 3});
    // A copy of a checked-out image is the bitmap as it is now, unreleased changes included.
    TKXBitmap out;
    list.CopyToKXBitmap(im, &out);
    EXPECT_EQ(AllRows(&out), AllRows(b1));
    EXPECT_EQ(list.GetImageBits(im), b1->GetScanLine(5));

    list.ReleaseBitmap(b1, true);
    EXPECT_TRUE(im->CheckedOut);
    list.ReleaseBitmap(b2, false);
    EXPECT_FALSE(im->CheckedOut);
    list.ReleaseBitmap(nullptr, true);
    list.CopyToKXBitmap(im, &out);
    a->SetPixels_kx24RGB(3, 2, TRGB{1, 2, 3});
    EXPECT_EQ(AllRows(&out), AllRows(a.get()));

    // A new size moves the image to a new block and frees the old one for reuse.
    TKXBitmap* b = list.GetBitmap(im);
    const int64_t oldPos = im->Position;
    b->Allocate(20, 10, kx24RGB);
    AddAlpha(b, 3);
    EXPECT_EQ(list.GetImageWidth(im), 20);
    list.ReleaseBitmapByImage(im, true);
    EXPECT_FALSE(im->CheckedOut);
    EXPECT_NE(im->Position, oldPos);
    EXPECT_EQ(list.GetFreeBlockCount(), 1);
    EXPECT_TRUE(im->HasAlpha);
    EXPECT_EQ(list.GetImageWidth(im), 20);
    TKXVirtualImageInfo* reuse = list.AddKXBitmap(Pattern(8, 6, kx24RGB, 1).get());
    EXPECT_EQ(reuse->Position, oldPos);

    // Deleting a checked-out image frees its check-out.
    TKXBitmap* c = list.GetBitmap(reuse);
    ASSERT_NE(c, nullptr);
    list.Delete(reuse);
    EXPECT_EQ(list.GetImageCount(), 1);
}

TEST_F(ListFixture, PrepareSpaceForSizesTheFileOnce)
{
    TKXVirtualImageList list("ILIST");
    list.PrepareSpaceFor(640, 480, 24, 20);
    const int64_t expected = 262144 + int64_t(20) * 480 * 1920;
    EXPECT_EQ(list.GetFileSize(), expected);
    EXPECT_EQ(FileSizeOf(list.GetOpenPath()), expected);
    auto f = Pattern(640, 480, kx24RGB, 3);
    for (int i = 0; i < 20; ++i)
        list.AddKXBitmap(f.get());
    EXPECT_EQ(FileSizeOf(list.GetOpenPath()), expected);
    list.PrepareSpaceFor(-1, 480, 24, 20);
    list.PrepareSpaceFor(640, 480, 24, 0);
    EXPECT_EQ(list.GetFileSize(), expected);
}

TEST_F(ListFixture, EmptyAndImpossibleSizes)
{
    TKXVirtualImageList list("ILIST");
    TKXBitmap empty;
    TKXVirtualImageInfo* im = list.AddKXBitmap(&empty);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->Size, 0);
    TKXBitmap out(4, 4, kx24RGB);
    list.CopyToKXBitmap(im, &out);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(list.AddBlankImage(-1, 5, 24, kx24RGB, false), nullptr);
    EXPECT_EQ(list.AddBlankImage(5, 5, 0, kx24RGB, false), nullptr);
    EXPECT_EQ(list.AddBlankImage(5, 5, 65, kx24RGB, false), nullptr);
    EXPECT_EQ(list.AddBlankImage(INT32_MAX, INT32_MAX, 64, kx48RGB, true), nullptr);
    EXPECT_EQ(list.GetImageCount(), 1);
    // 8 TiB: no disk here holds it (the file error) and no memory maps it (the allocation
    // error); either way nothing is left behind.
    EXPECT_THROW(list.AddBlankImage(1 << 20, 1 << 20, 64, kx48RGB, false), Exception);
    EXPECT_EQ(list.GetImageCount(), 1);
    EXPECT_EQ(list.GetUsedEnd(), 0);
    EXPECT_EQ(list.GetFileSize(), 262144);
    EXPECT_EQ(FileSizeOf(list.GetOpenPath()), 262144);
    // A blank block reads as zeros.
    TKXVirtualImageInfo* blank = list.AddBlankImage(3, 2, 24, kx24RGB, false);
    list.CopyToKXBitmap(blank, &out);
    EXPECT_EQ(AllRows(&out), std::string(24, '\0'));
}

TEST_F(ListFixture, PlatformBitmapRectangle)
{
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(10, 8);
    for (int y = 0; y < 8; ++y)
        for (int i = 0; i < 30; ++i)
            bmp.ScanLine(y)[i] = static_cast<uint8_t>(y * 30 + i);
    TKXVirtualImageList list("ILIST");
    TKXVirtualImageInfo* im = list.AddBitmapRect(&bmp, 2, 3, 4, 5);
    ASSERT_NE(im, nullptr);
    TKXBitmap out;
    list.CopyToKXBitmap(im, &out);
    ASSERT_EQ(out.GetPixelFormat(), kx24RGB);
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(std::memcmp(out.GetScanLine(y), bmp.ScanLine(3 + y) + 6, 12), 0) << y;
    TKXVirtualImageInfo* whole = list.AddBitmap(&bmp);
    list.CopyToKXBitmap(whole, &out);
    EXPECT_EQ(out.GetWidth(), 10);
    EXPECT_EQ(std::memcmp(out.GetScanLine(7), bmp.ScanLine(7), 30), 0);
}

TEST_F(ListFixtureInterop, PositionsBeyondFourGigabytes)
{
    TTestImageList list("ILIST");
    // A sparse file: grown with ftruncate, so it takes no disk space.
    const int64_t size = (int64_t(5) << 30);
    {
        const int fd = ::open(list.GetOpenPath().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        const int rc = ::ftruncate(fd, size);
        ::close(fd);
        if (rc != 0)
            GTEST_SKIP() << "no sparse files of 5 GiB here";
    }
    const int64_t at = (int64_t(1) << 32) + 12345;
    list.MoveEnd(at, size);
    list.SetMaxMapped(1);
    auto a = Pattern(64, 64, kx24RGB, 77);
    TKXVirtualImageInfo* im = list.AddKXBitmap(a.get());
    EXPECT_EQ(im->Position, at);
    TKXVirtualImageInfo* next = list.AddKXBitmap(a.get());  // writes the first one back
    EXPECT_EQ(next->Position, at + 64 * 192);
    const std::string rows = BlockRows(a.get());
    EXPECT_EQ(PyReadHex(list.GetOpenPath(), at, 192 * 2),
              Hex(reinterpret_cast<const uint8_t*>(rows.data()), 192 * 2));
    EXPECT_EQ(PyReadHex(list.GetOpenPath(), at + int64_t(rows.size()) - 5, 5),
              Hex(reinterpret_cast<const uint8_t*>(rows.data()) + rows.size() - 5, 5));
    TKXBitmap out;
    list.CopyToKXBitmap(im, &out);
    EXPECT_EQ(AllRows(&out), AllRows(a.get()));
}

TEST_F(ListFixture, UnwritableTempFolderRaisesFromTheAdd)
{
    kxtest::ThresholdScope missing(int64_t(1) << 40, dir.path() + "no/such/folder/");
    TKXVirtualImageList list("ILIST");
    EXPECT_FALSE(list.IsAllocated());
    auto a = Pattern(4, 4, kx24RGB, 1);
    EXPECT_THROW(list.AddKXBitmap(a.get()), EStreamError);
    EXPECT_EQ(list.GetImageCount(), 0);
}

// A file size limit stands in for a full disk: growing beyond it fails like ENOSPC does.
// It runs in a child process so that the limit touches nothing else.
TEST_F(ListFixture, FullDiskFailsTheAddAndKeepsTheImages)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        TKXVirtualImageList list("ILIST");
        auto a = Pattern(100, 100, kx24RGB, 1);
        auto b = Pattern(60, 50, kx24RGB, 2);
        TKXVirtualImageInfo* ia = list.AddKXBitmap(a.get());
        TKXVirtualImageInfo* ib = list.AddKXBitmap(b.get());
        const int64_t fileSize = list.GetFileSize(), usedEnd = list.GetUsedEnd();
        rlimit old;
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = 4 << 20;
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto big = Pattern(2000, 1000, kx24RGB, 3);
        bool raised = false;
        try {
            list.AddKXBitmap(big.get());
        } catch (const EStreamError&) {
            raised = true;
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        if (!raised)
            _exit(2);
        if (list.GetImageCount() != 2 || list.GetFileSize() != fileSize || list.GetUsedEnd() != usedEnd ||
            FileSizeOf(list.GetOpenPath()) != fileSize)
            _exit(3);
        TKXBitmap out;
        list.SetMaxMapped(1);
        list.CopyToKXBitmap(ia, &out);
        if (AllRows(&out) != AllRows(a.get()))
            _exit(4);
        list.CopyToKXBitmap(ib, &out);
        if (AllRows(&out) != AllRows(b.get()))
            _exit(5);
        // With room again the same add succeeds at the old end.
        TKXVirtualImageInfo* ic = list.AddKXBitmap(big.get());
        if (!ic || ic->Position != usedEnd)
            _exit(6);
        list.CopyToKXBitmap(ia, &out);
        list.CopyToKXBitmap(ic, &out);
        if (AllRows(&out) != AllRows(big.get()))
            _exit(7);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A write-back that fails (here beyond a file size limit) leaves the image it was writing
// mapped and whole, and fails the add that needed the room.
TEST_F(ListFixture, FailedWriteBackKeepsTheImage)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        TKXVirtualImageList list("ILIST");
        list.SetMaxMapped(2);
        auto a = Pattern(100, 100, kx24RGB, 1);
        auto b = Pattern(60, 50, kx24RGB, 2);
        auto c = Pattern(10, 10, kx24RGB, 3);
        TKXVirtualImageInfo* ia = list.AddKXBitmap(a.get());
        TKXVirtualImageInfo* ib = list.AddKXBitmap(b.get());
        rlimit old;
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = 1000;  // image a's block reaches 30000
        ::setrlimit(RLIMIT_FSIZE, &lim);
        bool raised = false;
        try {
            list.AddKXBitmap(c.get());  // must write a back first
        } catch (const EStreamError&) {
            raised = true;
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        if (!raised)
            _exit(2);
        if (list.GetImageCount() != 2 || ia->Data == nullptr || list.GetMappedCount() != 2 ||
            list.GetUsedEnd() != 39000)
            _exit(3);
        TKXVirtualImageInfo* ic = list.AddKXBitmap(c.get());
        if (!ic || ic->Position != 39000)
            _exit(4);
        TKXBitmap out;
        for (auto [im, src] : {std::pair{ia, a.get()}, std::pair{ib, b.get()}, std::pair{ic, c.get()}}) {
            list.CopyToKXBitmap(im, &out);
            if (AllRows(&out) != AllRows(src))
                _exit(5);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Images added until the disk is full: each block the list places has its room on the disk, so
// the list fills the disk to its last block (the block alone where a whole growth step no
// longer fits), and every image reads back while another program keeps the disk full (the
// images written back to make way need no new room) and again once it gives the room back.
// On a small tmpfs where one can be mounted, and on the disk that stands in for one.
TEST_F(ListFixture, ImagesAddedUntilTheDiskIsFullReadBackWhileItStaysFull)
{
    constexpr int64_t kDisk = 8 << 20;
    for (const bool real : {true, false}) {
        SCOPED_TRACE(real ? "a small tmpfs" : "the stand-in disk");
        std::unique_ptr<kxtest::SmallDisk> disk;
        if (real) {
            disk = std::make_unique<kxtest::SmallDisk>(kDisk);
            if (!disk->Mounted()) {
                std::printf("  (%s)\n", kxtest::kNoSmallDisk);
                continue;
            }
        }
        const kxtest::ThresholdScope temp(int64_t(1) << 40, real ? disk->path() : dir.path());
        if (!real)
            Kxcoreutils::KXStandInDisk(kDisk, kDisk, kDisk);
        {
            TKXVirtualImageList list("ILIST");
            list.SetMaxMapped(2);
            std::vector<std::unique_ptr<TKXBitmap>> sources;
            std::vector<TKXVirtualImageInfo*> images;
            for (;;) {
                auto b = Pattern(1000, 333, kx24RGB, static_cast<uint32_t>(sources.size()));  // 999,000 bytes
                TKXVirtualImageInfo* im = nullptr;
                try {
                    im = list.AddKXBitmap(b.get());
                } catch (const EStreamError& e) {
                    EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
                    break;
                }
                images.push_back(im);
                sources.push_back(std::move(b));
                ASSERT_LT(images.size(), 20u);
            }
            // Eight blocks of 999,000 bytes fit in 8 MiB: the last where a growth step of two no
            // longer does.
            EXPECT_EQ(images.size(), 8u);
            for (const bool full : {true, false}) {
                SCOPED_TRACE(full ? "the disk full" : "room again");
                if (real && full)
                    disk->Fill();
                for (int pass = 0; pass < 2; ++pass)
                    for (size_t i = 0; i < images.size(); ++i) {
                        TKXBitmap out;
                        ASSERT_NO_THROW(list.CopyToKXBitmap(images[i], &out)) << i;
                        EXPECT_EQ(AllRows(&out), AllRows(sources[i].get())) << i;
                    }
                if (real)
                    disk->Empty();
            }
        }
        if (!real)
            Kxcoreutils::KXStandInDisk(-1, 0, 0);
    }
}

namespace {

// The bytes this process has written so far (all its threads, every file); -1 where the
// system does not tell.
int64_t BytesWritten()
{
    const std::string io = kxtest::ReadFileBytes("/proc/self/io");
    const size_t at = io.find("wchar: ");
    return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

}  // namespace

// Reading images writes nothing: not those just added and still in memory, nor those read back
// from the file.
TEST_F(ListFixture, ReadingImagesWritesNothing)
{
    if (BytesWritten() < 0)
        GTEST_SKIP() << "the system does not tell the bytes a process writes";
    TKXVirtualImageList list("ILIST");
    list.SetMaxMapped(4);
    std::vector<std::unique_ptr<TKXBitmap>> sources;
    std::vector<TKXVirtualImageInfo*> images;
    for (uint32_t i = 0; i < 4; ++i) {
        sources.push_back(Pattern(300, 200, kx24RGB, i));
        images.push_back(list.AddKXBitmap(sources.back().get()));
    }
    const auto readAll = [&] {
        const int64_t before = BytesWritten();
        for (size_t i = 0; i < images.size(); ++i) {
            TKXBitmap out;
            list.CopyToKXBitmap(images[i], &out);
            EXPECT_EQ(AllRows(&out), AllRows(sources[i].get())) << i;
            EXPECT_NE(list.GetImageBits(images[i]), nullptr);
            list.ReleaseBitmap(list.GetBitmap(images[i]), false);
        }
        return BytesWritten() - before;
    };
    EXPECT_LT(readAll(), 180000) << "the images just added";
    // Written back to make way for others, then read again from the file.
    list.SetMaxMapped(1);
    readAll();
    EXPECT_LT(readAll(), 180000) << "the images read back";
}

// The list's file is unlinked as soon as it is made: no folder ever lists it, and it goes
// with its descriptor when the list is freed (or the process dies).
TEST_F(ListFixture, FreeingTheListDeletesItsFile)
{
    std::string name;
    {
        TKXVirtualImageList list("ICACHE");
        name = list.GetFileName();
        list.AddKXBitmap(Pattern(30, 30, kx24RGB, 1).get());
        struct stat st;
        ASSERT_EQ(::stat(list.GetOpenPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 262144);
        EXPECT_EQ(st.st_nlink, 0u);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    EXPECT_EQ(FileSizeOf(name), -1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ListFixture, FileMadeByTheFirstAddWhenAskedTo)
{
    {
        TKXVirtualImageList list("ICACHE", false);
        EXPECT_FALSE(list.IsAllocated());
        EXPECT_EQ(list.GetFileName(), "");
        auto a = Pattern(100, 100, kx24RGB, 1);
        TKXVirtualImageInfo* im = list.AddKXBitmap(a.get());
        ASSERT_TRUE(list.IsAllocated());
        EXPECT_EQ(list.GetFileName().rfind(dir.path() + "ICACHE-", 0), 0u);
        EXPECT_EQ(im->Position, 0);
        EXPECT_EQ(FileSizeOf(list.GetOpenPath()), 262144);
    }
    TKXVirtualImageList prepared("ILIST", false);
    prepared.PrepareSpaceFor(640, 480, 24, 2);
    ASSERT_TRUE(prepared.IsAllocated());
    EXPECT_EQ(FileSizeOf(prepared.GetOpenPath()), 262144 + 2 * 921600);
}

namespace {

// A large bitmap of bytes that differ from row to row and along each row, made fast.
std::unique_ptr<TKXBitmap> LargePattern(int w, int h, TKXPixelFormat pf, int Alignment)
{
    auto b = std::make_unique<TKXBitmap>(w, h, pf);
    b->SetBitAlignment(Alignment);
    std::vector<uint8_t> line(size_t(b->GetRowLen()) + 256);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = uint8_t(i * 7 + i / 251);
    for (int y = 0; y < h; ++y)
        std::memcpy(b->GetScanLine(y), line.data() + y % 256, size_t(b->GetRowLen()));
    return b;
}

// Whether Bits hold b's rows as a block lays them out: bottom row first, each padded with
// zeros to 32 bits.
bool BlockHolds(const uint8_t* Bits, TKXBitmap* b)
{
    const int64_t len = ((int64_t(b->GetWidth()) * b->GetBitCount() + 31) / 32) * 4;
    const int64_t n = std::min<int64_t>(len, b->GetRowLen());
    for (int y = b->GetHeight() - 1; y >= 0; --y, Bits += len)
        if (std::memcmp(Bits, b->GetScanLine(y), size_t(n)) != 0 ||
            std::any_of(Bits + n, Bits + len, [](uint8_t v) { return v != 0; }))
            return false;
    return true;
}

}  // namespace

// A bitmap its owner is about to drop: a large one goes to the file from its rows, the list
// mapping none of it, and its block reads as an add lays it out (its rows, rows of another
// alignment padded with zeros, into a freed block taken again; its alpha layer copies back);
// a small one is mapped as an add maps it.
TEST_F(ListFixture, DroppedBitmapsGoToTheFileWhenLarge)
{
    struct Case {
        TKXPixelFormat pf;
        int w, h;
        bool alpha;
        int alignment;
        bool reuse;  // into the block of the first image, deleted
    };
    const Case cases[] = {
        {kx8g, 5800, 5800, false, 32, false},    // 33.6 MB
        {kx8g, 5801, 5800, false, 8, false},     // rows of 5801 bytes for blocks of 5804
        {kx8g, 5800, 5800, false, 32, true},
        {kx24RGB, 3400, 3300, true, 32, false},  // with its alpha layer
        {kx24RGB, 64, 48, true, 32, false},      // small: mapped
    };
    TKXVirtualImageList list("ILIST");
    TKXVirtualImageInfo* first = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        auto b = LargePattern(c.w, c.h, c.pf, c.alignment);
        if (c.alignment == 8)
            ASSERT_EQ(b->GetRowLen(), c.w);
        if (c.alpha)
            AddAlpha(b.get(), 5);
        const bool large = Kxcoreutils::KXVirtualImageBlockSize(c.w, c.h, b->GetBitCount(), c.alpha) >=
                           TKXVirtualImageList::kDroppedUnmappedFrom;
        int64_t at = -1;
        if (c.reuse) {
            ASSERT_NE(first, nullptr);
            at = first->Position;
            list.Delete(first);
        }
        TKXVirtualImageInfo* im = list.AddDroppedKXBitmap(b.get());
        ASSERT_NE(im, nullptr);
        if (!first)
            first = im;
        EXPECT_EQ(im->Data == nullptr, large);
        if (c.reuse)
            EXPECT_EQ(im->Position, at);
        const uint8_t* bits = list.GetImageBits(im);
        ASSERT_NE(bits, nullptr);
        EXPECT_TRUE(BlockHolds(bits, b.get()));
        if (c.alpha) {
            TKXBitmap out;
            list.CopyToKXBitmap(im, &out);
            EXPECT_TRUE(AlphaBytes(&out) == AlphaBytes(b.get()));
        }
    }
}
