// The multi-image component's TIFF saves: every image of a thumbnail view as a page of
// one file, checked by tiffinfo, tiffdump, Pillow and our own loader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace {

std::unique_ptr<TKXBitmap> Frame(int i, int W, int H)
{
    auto b = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 3 + i), uint8_t(y * 5 + i * 7), uint8_t((x ^ y) + i * 11)});
    return b;
}

// Frame i gets size Sizes[i % Sizes.size()].
void Fill(TKestrixMView& V, int Count, const std::vector<std::pair<int, int>>& Sizes)
{
    for (int i = 0; i < Count; ++i) {
        const auto [w, h] = Sizes[size_t(i) % Sizes.size()];
        const int k = V.AppendImage();
        V.SetKXBitmapEx(k, Frame(i, w, h).get());
    }
}

int Occurrences(const std::string& Text, const std::string& Part)
{
    int n = 0;
    for (size_t p = Text.find(Part); p != std::string::npos; p = Text.find(Part, p + 1))
        ++n;
    return n;
}

// tiffdump's view of every directory: entries in ascending tag order, even directory
// offsets, and every strip inside the file.
::testing::AssertionResult DumpIsSound(const std::string& File, int Pages)
{
    std::string dump;
    if (kxtest::RunCommand("tiffdump '" + File + "' 2>&1", &dump) != 0)
        return ::testing::AssertionFailure() << dump;
    const int64_t size = int64_t(kxtest::ReadFileBytes(File).size());
    std::istringstream in(dump);
    std::string line;
    int dirs = 0, lastTag = -1;
    int64_t offset = 0, count = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Directory ", 0) == 0) {
            ++dirs;
            lastTag = -1;
            const size_t at = line.find("offset ");
            if (at == std::string::npos || std::atoll(line.c_str() + at + 7) % 2 != 0)
                return ::testing::AssertionFailure() << line;
            continue;
        }
        const size_t open = line.find(" (");
        if (open == std::string::npos || line.find(") ", open) == std::string::npos)
            continue;
        const int tag = std::atoi(line.c_str() + open + 2);
        if (tag <= lastTag)
            return ::testing::AssertionFailure() << "entry " << tag << " after " << lastTag;
        lastTag = tag;
        const size_t value = line.find('<');
        if (tag == 273)
            offset = std::atoll(line.c_str() + value + 1);
        if (tag == 279) {
            count = std::atoll(line.c_str() + value + 1);
            if (offset < 8 || count < 1 || offset + count > size)
                return ::testing::AssertionFailure() << "strip " << offset << "+" << count << " in " << size;
        }
    }
    if (dirs != Pages)
        return ::testing::AssertionFailure() << dirs << " directories";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(KestrixMIOTIFFInterop, AnimationAsMultipageTIFF)
{
    kxtest::TempDir dir;
    TKestrixMView V;
    Fill(V, 17, {{64, 48}});
    TKestrixMIO* mio = V.GetKestrixMIO();
    const std::string name = dir.file("t.TIF");
    mio->SaveToFile(name);
    ASSERT_FALSE(mio->Aborting);

    std::string info;
    ASSERT_EQ(kxtest::RunCommand("tiffinfo '" + name + "' 2>&1", &info), 0);
    EXPECT_EQ(Occurrences(info, "TIFF Directory at offset"), 17);
    EXPECT_EQ(Occurrences(info, "Image Width: 64 Image Length: 48"), 17);
    EXPECT_EQ(Occurrences(info, "Bits/Sample: 8"), 17);
    EXPECT_EQ(Occurrences(info, "Samples/Pixel: 3"), 17);
    EXPECT_EQ(Occurrences(info, "Photometric Interpretation: RGB color"), 17);
    EXPECT_EQ(Occurrences(info, "rror") + Occurrences(info, "arning"), 0) << info;
    EXPECT_TRUE(DumpIsSound(name, 17));

    // Pillow: 17 frames, each the view's image.
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nprint(im.n_frames)\n"
        "out = open(sys.argv[2], 'wb')\nfor i in range(im.n_frames):\n    im.seek(i)\n"
        "    out.write(im.convert('RGB').tobytes())\n";
    kxtest::WriteFileBytes(dir.file("pages.py"), script);
    std::string said;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("pages.py") + " '" + name + "' " +
                                     dir.file("pages.rgb"),
                                 &said),
              0);
    EXPECT_EQ(std::atoi(said.c_str()), 17);
    const std::string pages = kxtest::ReadFileBytes(dir.file("pages.rgb"));
    std::string want;
    for (int i = 0; i < 17; ++i) {
        auto f = Frame(i, 64, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const TRGB p = f->GetPixels_kx24RGB(x, y);
                want += char(p.r);
                want += char(p.g);
                want += char(p.b);
            }
    }
    EXPECT_TRUE(pages == want);

    // Our own multi-image loader reads the same images back.
    TKestrixMView back;
    back.GetKestrixMIO()->LoadFromFile(name);
    ASSERT_FALSE(back.GetKestrixMIO()->Aborting);
    ASSERT_EQ(back.GetImageCount(), 17);
    for (int i = 0; i < 17; ++i) {
        TKXBitmap a, b;
        back.CopyToKXBitmap(i, &a);
        V.CopyToKXBitmap(i, &b);
        ASSERT_EQ(a.GetWidth(), 64);
        bool same = true;
        for (int y = 0; y < 48; ++y)
            same = same && std::memcmp(a.GetScanLine(y), b.GetScanLine(y), 64 * 3) == 0;
        EXPECT_TRUE(same) << i;
    }
}

TEST(KestrixMIOTIFFInterop, ManyPagesEachOfItsOwnSize)
{
    kxtest::TempDir dir;
    {
        // The strip of a morph between a 64 x 48 source and an 80 x 60 target, into a
        // stream 3 bytes on (positions count from the stream's start).
        TKestrixMView V;
        Fill(V, 5, {{64, 48}, {80, 60}});
        TMemoryStream m;
        const char lead[3] = {'a', 'b', 'c'};
        m.WriteBuffer(lead, 3);
        m.WriteBuffer(std::string(200000, 'z').data(), 200000);  // old bytes past the new file go
        m.SetPosition(3);
        V.GetKestrixMIO()->SaveToStreamTIFF(&m);
        ASSERT_FALSE(V.GetKestrixMIO()->Aborting);
        const std::string bytes(static_cast<const char*>(m.Memory()), size_t(m.GetSize()));
        ASSERT_LT(bytes.size(), 200003u);
        TMemoryStream again;
        again.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        again.SetPosition(3);
        TKestrixMView back;
        back.GetKestrixMIO()->LoadFromStreamTIFF(&again);
        ASSERT_EQ(back.GetImageCount(), 5);
        for (int i = 0; i < 5; ++i) {
            TKXBitmap b;
            back.CopyToKXBitmap(i, &b);
            EXPECT_EQ(b.GetWidth(), i % 2 ? 80 : 64);
            EXPECT_EQ(b.GetHeight(), i % 2 ? 60 : 48);
        }
    }
    {
        // 202 pages (640 x 480 in the benchmark).
        TKestrixMView V;
        Fill(V, 202, {{64, 48}});
        V.GetKestrixMIO()->SaveToFile(dir.file("many.tiff"));
        ASSERT_FALSE(V.GetKestrixMIO()->Aborting);
        EXPECT_EQ(Kestrixio::EnumTIFFIm(dir.file("many.tiff")), 202);
        std::string info;
        ASSERT_EQ(kxtest::RunCommand("tiffinfo " + dir.file("many.tiff") + " 2>&1", &info), 0);
        EXPECT_EQ(Occurrences(info, "TIFF Directory at offset"), 202);
        EXPECT_TRUE(DumpIsSound(dir.file("many.tiff"), 202));
    }
}
