// The image record: locations and thresholds, row order, maps, alpha layer, copies,
// platform-bitmap images and the size limit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <dirent.h>
#include <regex>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/sysutils.h"
#include "platform/exceptions.h"
#include "test_support.h"

namespace {

std::vector<std::string> ListDir(const std::string& Dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(Dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace

TEST(KXBitmap, NewImageAndDefaultAllocation)
{
    TKXBitmap b;
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetPixelFormat(), kxnull);
    EXPECT_EQ(b.GetLocation(), kxFile);
    b.Allocate(10, 10, kx24RGB);
    EXPECT_EQ(b.GetLocation(), kxMemory);
    EXPECT_EQ(b.GetRowLen(), 32);
    EXPECT_EQ(b.GetBitCount(), 24);
    EXPECT_EQ(b.GetChannelCount(), 3);
    // New pixels are black.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(b.GetPixels_kx24RGB(x, y), TRGB{});
}

TEST(KXBitmap, ThresholdDecidesTheLocation)
{
    kxtest::ThresholdScope scope(1000);
    TKXBitmap b;
    b.Allocate(100, 10, kx8g);  // exactly 1000 bytes keeps the current location
    EXPECT_EQ(b.GetLocation(), kxFile);
    b.Allocate(101, 10, kx8g);  // 1040 bytes
    EXPECT_EQ(b.GetLocation(), kxFile);
    b.Allocate(10, 10, kx8g);  // 120 bytes
    EXPECT_EQ(b.GetLocation(), kxMemory);
    b.Allocate(100, 10, kx8g);
    EXPECT_EQ(b.GetLocation(), kxMemory);
    b.SetLocation(kxFile);  // the size says otherwise only above the threshold
    EXPECT_EQ(b.GetLocation(), kxFile);
}

TEST(KXBitmap, RowLengthsAndAlignment)
{
    TKXBitmap b(33, 2, kx1g);
    EXPECT_EQ(b.GetRowLen(), 8);
    ASSERT_EQ(b.GetLocation(), kxMemory);
    b.SetPixels_kx1g(32, 1, true);
    b.SetBitAlignment(8);
    EXPECT_EQ(b.GetRowLen(), 5);
    EXPECT_TRUE(b.GetPixels_kx1g(32, 1));
    b.SetBitAlignment(12);  // not an alignment: ignored
    EXPECT_EQ(b.GetBitAlignment(), 8);

    kxtest::ThresholdScope scope(1);
    TKXBitmap f(33, 2, kx1g);
    ASSERT_EQ(f.GetLocation(), kxFile);
    f.SetBitAlignment(8);  // only memory images change alignment
    EXPECT_EQ(f.GetRowLen(), 8);
    EXPECT_EQ(f.GetBitAlignment(), 32);
}

TEST(KXBitmap, SetBitAlignmentKeepsPaletteAndAlpha)
{
    TKXBitmap b(3, 2, kx8p);
    b.SetPalette(7, Kestrixproc::CreateRGB(1, 2, 3));
    b.SetPixels_kx8(2, 1, 7);
    b.SetAlpha(1, 1, 40);
    b.SetBitAlignment(8);
    EXPECT_EQ(b.GetRowLen(), 3);
    EXPECT_EQ(b.GetPixels(2, 1), Kestrixproc::CreateRGB(1, 2, 3));
    EXPECT_EQ(b.GetAlpha(1, 1), 40);
}

TEST(KXBitmap, MemoryRowsLieBottomUp)
{
    TKXBitmap b(5, 4, kx8g);
    ASSERT_EQ(b.GetLocation(), kxMemory);
    EXPECT_EQ(b.GetScanLine(0) - b.GetScanLine(3), 3 * b.GetRowLen());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetScanLine(3)) % 32, 0u);
}

TEST(KXBitmap, FileRowsLieTopDownAndMapsFollowTheRules)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(1, dir.path());
    TKXBitmap b(7, 3, kx8g);
    ASSERT_EQ(b.GetLocation(), kxFile);
    const std::string name = b.GetFileBuffer()->GetOpenPath();
    for (int r = 0; r < 3; ++r)
        std::memset(b.GetScanLine(r), 'a' + r, 7);
    // A row pointer is good until the next GetScanLine: writes through it afterwards are lost.
    uint8_t* first = b.GetScanLine(0);
    b.GetScanLine(1);
    (void)first;  // writing through it would be a use after release
    // GetRow pointers stay valid together until released.
    uint8_t* r0 = b.GetRow(0);
    uint8_t* r2 = b.GetRow(2);
    r0[0] = 'X';
    r2[0] = 'Y';
    b.FreeRow(1);  // index 1 = the second GetRow, row 2
    b.FreeRow(0);
    b.FreeAllMaps();
    const std::string bytes = kxtest::ReadFileBytes(name);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("Xaaaaaa") + '\0');
    EXPECT_EQ(bytes.substr(8, 7), "bbbbbbb");
    EXPECT_EQ(bytes.substr(16, 7), "Ycccccc");
}

TEST(KXBitmap, AlphaLayer)
{
    TKXBitmap b(4, 3, kx24RGB);
    EXPECT_FALSE(b.GetHasAlphaChannel());
    TKXBitmap* a = b.GetAlphaChannel();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetAlphaChannel(), nullptr);
    EXPECT_TRUE(a->IsAlpha);
    EXPECT_TRUE(a->Full);
    EXPECT_EQ(a->GetPixelFormat(), kx8g);
    EXPECT_EQ(a->GetWidth(), 4);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(b.GetAlpha(x, y), 255);
    b.Full = true;
    b.SetAlpha(1, 1, 255);
    EXPECT_TRUE(a->Full);
    EXPECT_TRUE(b.Full);
    b.SetAlpha(1, 1, 128);
    EXPECT_FALSE(a->Full);
    EXPECT_FALSE(b.Full);
    EXPECT_EQ(b.GetAlpha(1, 1), 128);
    b.RemoveAlphaChannel();
    EXPECT_FALSE(b.GetHasAlphaChannel());
}

TEST(KXBitmap, AssignBetweenFileImagesCopiesTheFile)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(1, dir.path());
    TKXBitmap src(9, 5, kx24RGB), dst(2, 2, kx8g);
    ASSERT_EQ(src.GetLocation(), kxFile);
    ASSERT_EQ(dst.GetLocation(), kxFile);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            src.SetPixels_kx24RGB(x, y, Kestrixproc::CreateRGB(x, y, x + y));
    src.SetAlpha(3, 3, 9);
    src.DitherMethod = kxOrdered;
    dst.Assign(&src);
    EXPECT_EQ(dst.GetPixelFormat(), kx24RGB);
    EXPECT_EQ(dst.GetLocation(), kxFile);
    dst.FreeAllMaps();
    src.FreeAllMaps();
    EXPECT_EQ(kxtest::ReadFileBytes(dst.GetFileBuffer()->GetOpenPath()),
              kxtest::ReadFileBytes(src.GetFileBuffer()->GetOpenPath()));
    EXPECT_EQ(dst.GetAlpha(3, 3), 9);
    EXPECT_EQ(dst.DitherMethod, kxOrdered);
    // The copy is independent.
    src.SetPixels_kx24RGB(0, 0, Kestrixproc::CreateRGB(200, 0, 0));
    EXPECT_EQ(dst.GetPixels_kx24RGB(0, 0), TRGB{});
}

TEST(KXBitmap, AssignImageKeepsTheTargetsAlpha)
{
    TKXBitmap src(3, 3, kx8p), dst(5, 5, kx24RGB);
    src.SetPalette(4, Kestrixproc::CreateRGB(10, 20, 30));
    src.SetPixels_kx8(2, 2, 4);
    src.SetAlpha(0, 0, 1);
    dst.SetAlpha(4, 4, 77);
    TKXBitmap* alpha = dst.GetAlphaChannel();
    dst.Full = true;
    dst.AssignImage(&src);
    EXPECT_EQ(dst.GetAlphaChannel(), alpha);
    EXPECT_EQ(alpha->GetWidth(), 5);
    EXPECT_EQ(alpha->GetPixels_kx8(4, 4), 77);
    EXPECT_FALSE(dst.Full);
    EXPECT_EQ(dst.GetPixels(2, 2), Kestrixproc::CreateRGB(10, 20, 30));
}

// Wherever the target keeps its pixels, TakeImage gives what AssignImage gives; only two
// images in memory hand the block over, leaving the source empty.
TEST(KXBitmap, TakeImageEqualsAssignImageInEveryLocation)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(int64_t(1) << 40, dir.path());
    for (TKXLocation loc : {kxMemory, kxFile, kxTBitmap}) {
        SCOPED_TRACE(loc);
        TKXBitmap src(3, 5, kx8p);
        src.SetLocation(kxMemory);
        src.SetPalette(4, Kestrixproc::CreateRGB(10, 20, 30));
        src.PaletteColors = 5;
        src.SetPixels_kx8(2, 4, 4);
        const uint8_t* block = src.GetScanLine(0);
        TKXBitmap dst(7, 2, kx24RGB);
        dst.SetMinFileSize(loc == kxFile ? 0 : int64_t(1) << 40);
        dst.SetLocation(loc);
        dst.SetAlpha(6, 1, 77);
        dst.TakeImage(&src);
        EXPECT_EQ(dst.GetWidth(), 3);
        EXPECT_EQ(dst.GetHeight(), 5);
        EXPECT_EQ(dst.GetPixelFormat(), kx8p);
        EXPECT_EQ(dst.PaletteColors, 5);
        EXPECT_EQ(dst.GetPixels(2, 4), Kestrixproc::CreateRGB(10, 20, 30));
        EXPECT_EQ(dst.GetAlphaChannel()->GetPixels_kx8(6, 1), 77);
        EXPECT_EQ(dst.GetLocation(), loc);
        EXPECT_EQ(src.IsEmpty(), loc == kxMemory);
        if (loc == kxMemory) {
            EXPECT_EQ(dst.GetScanLine(0), block);
        }
    }
}

// A new image starts out kept in a file; one small enough for memory takes the block too.
TEST(KXBitmap, TakeImageIntoANewImageMovesTheBlock)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(int64_t(1) << 40, dir.path());
    TKXBitmap src(3, 5, kx24RGB);
    src.SetPixels_kx24RGB(2, 4, Kestrixproc::CreateRGB(10, 20, 30));
    const uint8_t* block = src.GetScanLine(0);
    TKXBitmap dst;
    ASSERT_EQ(dst.GetLocation(), kxFile);
    dst.TakeImage(&src);
    EXPECT_TRUE(src.IsEmpty());
    EXPECT_EQ(dst.GetLocation(), kxMemory);
    EXPECT_EQ(dst.GetScanLine(0), block);
    EXPECT_EQ(dst.GetPixels(2, 4), Kestrixproc::CreateRGB(10, 20, 30));
}

TEST(KXBitmap, SetLocationMovesPixelsEveryWay)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(-1, dir.path());
    TKXBitmap b(6, 4, kx8p);
    b.SetPalette(3, Kestrixproc::CreateRGB(9, 8, 7));
    b.SetPixels_kx8(5, 3, 3);
    b.SetAlpha(2, 2, 5);
    for (TKXLocation loc : {kxTBitmap, kxMemory, kxTBitmap}) {
        b.SetLocation(loc);
        EXPECT_EQ(b.GetLocation(), loc);
        EXPECT_EQ(b.GetPixelFormat(), kx8p);
        EXPECT_EQ(b.GetPixels(5, 3), Kestrixproc::CreateRGB(9, 8, 7));
        EXPECT_EQ(b.GetAlpha(2, 2), 5);
    }
    EXPECT_EQ(b.GetVclBitmap()->GetPixelFormat(), pf8bit);
}

TEST(KXBitmap, PlatformBitmapRefusesDeepFormatsAndNarrowsGrey16)
{
    const std::pair<TKXPixelFormat, const char*> refused[] = {
        {kx32f, "kx32f pixel format not allowed when Location=kxTBitmap"},
        {kxCMYK, "kxCMYK pixel format not allowed when Location=kxTBitmap"},
        {kx48RGB, "kxRGB48 pixel format not allowed when Location=kxTBitmap"},
        {kxCIELab, "kxCIELab pixel format not allowed when Location=kxTBitmap"},
    };
    for (auto [pf, message] : refused) {
        TKXBitmap t(2, 2, kx24RGB);
        t.SetLocation(kxTBitmap);
        try {
            t.Allocate(4, 4, pf);
            ADD_FAILURE() << message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
        EXPECT_TRUE(t.IsEmpty());

        // SetLocation puts the old pixels back when the move fails.
        TKXBitmap m(3, 3, pf);
        EXPECT_THROW(m.SetLocation(kxTBitmap), Exception);
        EXPECT_EQ(m.GetLocation(), kxMemory);
        EXPECT_EQ(m.GetPixelFormat(), pf);
        EXPECT_EQ(m.GetWidth(), 3);

        // Assign to a platform-bitmap image refuses them the same way.
        TKXBitmap target(1, 1, kx24RGB);
        target.SetLocation(kxTBitmap);
        EXPECT_THROW(target.Assign(&m), Exception);
    }
    TKXBitmap g(3, 1, kx16g);
    g.SetPixels_kx16g(1, 0, 0xABCD);
    g.SetLocation(kxTBitmap);
    EXPECT_EQ(g.GetPixelFormat(), kx8g);
    EXPECT_EQ(g.GetPixels_kx8(1, 0), 0xAB);
    TKXBitmap t;
    t.SetLocation(kxTBitmap);
    t.Allocate(4, 4, kx16g);
    EXPECT_EQ(t.GetPixelFormat(), kx8g);
    TKXBitmap g2(3, 1, kx16g);
    g2.SetPixels_kx16g(2, 0, 0x1234);
    t.Assign(&g2);
    EXPECT_EQ(t.GetPixelFormat(), kx8g);
    EXPECT_EQ(t.GetPixels_kx8(2, 0), 0x12);
}

TEST(KXBitmap, EncapsulatedBitmapSeesTheCallersWrites)
{
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(4, 2);
    {
        TKXBitmap b;
        b.EncapsulateTBitmap(&bmp, true);
        EXPECT_EQ(b.GetPixelFormat(), kx24RGB);
        EXPECT_EQ(b.GetLocation(), kxTBitmap);
        bmp.ScanLine(1)[3] = 0x11;  // pixel (1, 1), blue
        EXPECT_EQ(b.GetPixels_kx24RGB(1, 1).b, 0x11);
        // The platform may move the rows: a resize is noticed.
        bmp.SetSize(8, 3);
        EXPECT_EQ(b.GetWidth(), 8);
        EXPECT_EQ(b.GetScanLine(2), bmp.ScanLine(2));
    }
    EXPECT_EQ(bmp.GetWidth(), 8);  // the caller's bitmap outlives the image
    TBitmap grey;
    grey.SetPixelFormat(pf8bit);
    grey.SetSize(2, 2);
    Kxcoreutils::KXSetGrayPalette(&grey);
    TKXBitmap g;
    g.EncapsulateTBitmap(&grey, true);
    EXPECT_EQ(g.GetPixelFormat(), kx8g);
}

TEST(KXBitmap, EncapsulatedMemoryIsNotFreed)
{
    std::vector<uint8_t> block(8 * 3, 0);
    block[0] = 42;  // first byte of the bottom row
    {
        TKXBitmap b;
        b.EncapsulateMemory(block.data(), 8, 3, kx8g, true);
        EXPECT_EQ(b.GetPixels_kx8(0, 2), 42);
        b.SetPixels_kx8(1, 0, 7);
    }
    EXPECT_EQ(block[16 + 1], 7);
}

TEST(KXBitmap, GetPixelsOfEveryFormat)
{
    TKXBitmap b;
    b.Allocate(2, 1, kx1g);
    b.SetPixels_kx1g(1, 0, true);
    EXPECT_EQ(b.GetPixels(1, 0), Kestrixproc::CreateRGB(255, 255, 255));
    EXPECT_EQ(b.GetPixels(0, 0), TRGB{});
    b.Allocate(1, 1, kx16g);
    b.SetPixels_kx16g(0, 0, 0x80FF);
    EXPECT_EQ(b.GetPixels(0, 0), Kestrixproc::CreateRGB(0x80, 0x80, 0x80));
    b.Allocate(1, 1, kx32f);
    b.SetPixels_kx32f(0, 0, 0.5f);
    EXPECT_EQ(b.GetPixels(0, 0).r, 127);
    b.SetPixels_kx32f(0, 0, 7.0f);
    EXPECT_EQ(b.GetPixels(0, 0).r, 255);
    b.Allocate(1, 1, kx48RGB);
    b.SetPixels_kx48RGB(0, 0, TRGB48{0x1200, 0x3400, 0x5600});
    EXPECT_EQ(b.GetPixels(0, 0), Kestrixproc::CreateRGB(0x12, 0x34, 0x56));
    b.Allocate(1, 1, kxCMYK);
    b.SetPixels_kxCMYK(0, 0, TCMYK{255, 0, 255, 255});  // no cyan, full magenta, no yellow
    EXPECT_EQ(b.GetPixels(0, 0), Kestrixproc::CreateRGB(255, 0, 255));
    b.Allocate(1, 1, kxCIELab);
    b.SetPixels_kxCIELab(0, 0, TCIELab{255, 0, 0});
    EXPECT_EQ(b.GetPixels(0, 0), Kestrixproc::CreateRGB(255, 255, 255));
}

TEST(KXBitmap, FullFlagFollowsPixelWrites)
{
    TKXBitmap b(2, 2, kx24RGB);
    b.Full = true;
    b.SetPixels_kx24RGB(0, 0, Kestrixproc::CreateRGB(255, 255, 255));
    EXPECT_TRUE(b.Full);
    b.SetPixels_kx24RGB(0, 0, Kestrixproc::CreateRGB(255, 254, 255));
    EXPECT_FALSE(b.Full);
    b.Allocate(1, 1, kx32f);
    b.Full = true;
    b.SetPixels_kx32f(0, 0, 1.0f);
    EXPECT_TRUE(b.Full);
    b.SetPixels_kx32f(0, 0, 0.99f);
    EXPECT_FALSE(b.Full);
}

TEST(KXBitmap, ChannelOffsets)
{
    TKXBitmap b;
    b.SetChannelOffset(2, 5);
    EXPECT_TRUE(b.GetHasChannelOffset());
    EXPECT_EQ(b.GetChannelOffset(2), 5);
    EXPECT_EQ(b.GetChannelOffset(4), 0);
    b.SetChannelOffset(4, 9);
    b.SetChannelOffset(2, 0);
    EXPECT_FALSE(b.GetHasChannelOffset());
}

// A noise image made by Pillow reads into an image kept in memory and in a file alike;
// the file, made as one IMG-xxxxxxxx.tmp and unlinked at once, has the exact size, is
// private, holds the top row first, and goes with the image.
TEST(KXBitmapInterop, PillowNoiseThroughMemoryAndFile)
{
    kxtest::TempDir dir;
    const std::string ppm = dir.file("noise.ppm"), raw = dir.file("noise.rgb");
    const std::string script =
        "import numpy, PIL.Image, sys\n"
        "rng = numpy.random.default_rng(7)\n"
        "a = rng.integers(0, 256, (200, 300, 3), dtype=numpy.uint8)\n"
        "PIL.Image.fromarray(a).save(sys.argv[1])\n"
        "open(sys.argv[2], 'wb').write(PIL.Image.open(sys.argv[1]).convert('RGB').tobytes())\n";
    kxtest::WriteFileBytes(dir.file("make.py"), script);
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("make.py") + " " + ppm + " " + raw), 0);
    const std::string file = kxtest::ReadFileBytes(ppm);
    const std::string pixels = kxtest::ReadFileBytes(raw);
    ASSERT_EQ(pixels.size(), 180000u);
    const std::string header = "P6\n300 200\n255\n";
    ASSERT_EQ(file.compare(0, header.size(), header), 0);
    const char* body = file.data() + header.size();

    const std::string tmpDir = dir.path() + "tmp";
    ASSERT_EQ(mkdir(tmpDir.c_str(), 0700), 0);
    for (int64_t threshold : {int64_t(-1), int64_t(1)}) {
        kxtest::ThresholdScope scope(threshold, tmpDir);  // without a final "/": one is added
        {
            TKXBitmap b(300, 200, kx24RGB);
            b.Access = kxdWrite;
            for (int y = 0; y < 200; ++y) {
                uint8_t* row = b.GetScanLine(y);
                for (int x = 0; x < 300; ++x) {
                    row[3 * x + 0] = static_cast<uint8_t>(body[(y * 300 + x) * 3 + 2]);
                    row[3 * x + 1] = static_cast<uint8_t>(body[(y * 300 + x) * 3 + 1]);
                    row[3 * x + 2] = static_cast<uint8_t>(body[(y * 300 + x) * 3 + 0]);
                }
            }
            b.Access = kxdReadWrite;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 300; ++x) {
                    const TRGB c = b.GetPixels(x, y);
                    const size_t i = (size_t(y) * 300 + x) * 3;
                    ASSERT_EQ(c.r, static_cast<uint8_t>(pixels[i]));
                    ASSERT_EQ(c.g, static_cast<uint8_t>(pixels[i + 1]));
                    ASSERT_EQ(c.b, static_cast<uint8_t>(pixels[i + 2]));
                }
            const auto names = ListDir(tmpDir);
            if (threshold == -1) {
                EXPECT_EQ(b.GetLocation(), kxMemory);
                EXPECT_TRUE(names.empty());
                continue;
            }
            EXPECT_EQ(b.GetLocation(), kxFile);
            // Made under that name and unlinked at once: the folder stays empty.
            EXPECT_TRUE(names.empty());
            const std::string made = b.GetFileBuffer()->GetFileName();
            EXPECT_EQ(made.rfind(tmpDir + "/", 0), 0u);
            EXPECT_TRUE(std::regex_match(made.substr(tmpDir.size() + 1), std::regex("IMG-[0-9A-F]{8}\\.tmp")));
            const std::string path = b.GetFileBuffer()->GetOpenPath();
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(st.st_size, 180000);
            b.FreeAllMaps();
            // The top row (900 bytes, BGR) comes first in the file.
            std::string top(900, '\0');
            for (int x = 0; x < 300; ++x)
                for (int c = 0; c < 3; ++c)
                    top[3 * x + c] = body[3 * x + 2 - c];
            kxtest::WriteFileBytes(dir.file("top.bgr"), top);
            EXPECT_EQ(kxtest::RunCommand("cmp -n 900 " + path + " " + dir.file("top.bgr")), 0);
        }
        EXPECT_TRUE(ListDir(tmpDir).empty());
    }
}

TEST(KXBitmap, AssignFromAWrappedBitmapSeesItsFormat)
{
    TBitmap bmp;
    bmp.SetPixelFormat(pf8bit);
    bmp.SetSize(3, 2);
    bmp.ScanLine(1)[2] = 9;
    TKXBitmap wrapper;
    wrapper.EncapsulateTBitmap(&bmp, true);  // pf8bit: the format is read on first use
    TKXBitmap copy;
    copy.Assign(&wrapper);
    EXPECT_EQ(copy.GetPixelFormat(), kx8p);
    EXPECT_EQ(copy.GetPixels_kx8(2, 1), 9);
}
