// The TIFF file editor against libtiff's tools, exiftool and Pillow: files copied by
// tiffcp from Pillow images are read and written back unchanged; edits are seen by all.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/tiff/tiffhandler.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "test_support.h"

namespace {

int Sh(const std::string& C, std::string* Out = nullptr) { return kxtest::RunCommand(C, Out); }

std::string Py(const kxtest::TempDir& D, const std::string& Script, const std::string& Args)
{
    kxtest::WriteFileBytes(D.file("s.py"), Script);
    std::string out;
    EXPECT_EQ(Sh(std::string(kxtest::kPython) + " " + D.file("s.py") + " " + Args + " 2>&1", &out), 0) << out;
    return out;
}

// Reads In and writes Out with the editor.
void RoundTrip(const std::string& In, const std::string& Out)
{
    TKXTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(In)) << In;
    ASSERT_TRUE(h.WriteFile(Out)) << Out;
}

uint32_t U16(const std::string& B, size_t At, bool M)
{
    return M ? uint32_t(uint8_t(B[At])) << 8 | uint8_t(B[At + 1]) : uint8_t(B[At]) | uint32_t(uint8_t(B[At + 1])) << 8;
}
uint32_t U32(const std::string& B, size_t At, bool M)
{
    return M ? U16(B, At, true) << 16 | U16(B, At + 2, true) : U16(B, At, false) | U16(B, At + 2, false) << 16;
}

// Every IFD of a file: entries ascending, IFDs and value blocks at even positions.
void CheckLayout(const std::string& B, const std::string& What)
{
    const bool m = B[0] == 'M';
    uint32_t ifd = U32(B, 4, m);
    int pages = 0;
    while (ifd && pages < 100) {
        EXPECT_EQ(ifd % 2, 0u) << What;
        const uint32_t n = U16(B, ifd, m);
        uint32_t last = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            const uint32_t tag = U16(B, e, m), type = U16(B, e + 2, m), count = U32(B, e + 4, m);
            EXPECT_GT(tag, last) << What;
            last = tag;
            static const int size[13] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
            if (type <= 12 && uint64_t(count) * size[type] > 4)
                EXPECT_EQ(U32(B, e + 8, m) % 2, 0u) << What << " tag " << tag;
        }
        ifd = U32(B, ifd + 2 + 12 * n, m);
        ++pages;
    }
}

const char* kMake =
    "import sys\n"
    "from PIL import Image\n"
    "im = Image.new('RGB', (40, 30))\n"
    "im.putdata([((x * 6) % 256, (y * 8) % 256, (x * y) % 256) for y in range(30) for x in range(40)])\n"
    "im.save(sys.argv[1], tiffinfo={270: 'A page', 305: 'Pillow'})\n"
    "im.save(sys.argv[2])\n";

}  // namespace

TEST(TIFFHandlerInterop, TiffcpFilesSurviveTwoRoundTrips)
{
    kxtest::TempDir d;
    Py(d, kMake, d.file("src.tif") + " " + d.file("src.png"));
    struct Case {
        const char* Name;
        std::string Make;
        bool Pixels;  // compared by tiffcmp; else through tiff2rgba
    };
    const std::string src = d.file("src.tif");
    {
        // An old-style JPEG page of our own writer.
        TKXBitmap image;
        TKestrixIO io;
        io.SetAttachedKXBitmap(&image);
        io.LoadFromFile(d.file("src.png"));
        io.GetParams()->TIFF_COMPRESSION = ioTIFF_OLDJPEG;
        io.SaveToFileTIFF(d.file("ours.tif"));
        ASSERT_FALSE(io.Aborting);
    }
    const std::vector<Case> cases = {
        {"ii", "tiffcp -L " + src, true},
        {"mm3", "tiffcp -B " + src + " " + src + " " + src, true},
        {"tiles", "tiffcp -t -w 16 -l 16 " + src, false},
        {"lzw", "tiffcp -c lzw:2 " + src, true},
        {"jpeg", "tiffcp -c jpeg " + src, false},
        {"exif", "tiffcp -L " + src, true},
        {"ojpeg", "cp " + d.file("ours.tif"), false},
    };
    for (const Case& c : cases) {
        const std::string in = d.file(std::string(c.Name) + ".tif");
        ASSERT_EQ(Sh(c.Make + " " + in), 0) << c.Name;
        std::string before;
        if (std::string(c.Name) == "exif") {
            ASSERT_EQ(Sh("exiftool -q -overwrite_original -ExposureTime=0.008 -FNumber=2.8 -GPSLatitude=48.5 "
                          "-GPSLatitudeRef=N -GPSAltitude=120 " + in),
                      0);
            Sh("exiftool -s -s -ExposureTime -FNumber -GPSLatitude -GPSAltitude -Warning " + in, &before);
        }
        const std::string out1 = d.file(std::string(c.Name) + "_1.tif"), out2 = d.file(std::string(c.Name) + "_2.tif");
        RoundTrip(in, out1);
        RoundTrip(out1, out2);
        const std::string b1 = kxtest::ReadFileBytes(out1);
        EXPECT_EQ(b1, kxtest::ReadFileBytes(out2)) << c.Name;
        EXPECT_EQ(b1.substr(0, 2), kxtest::ReadFileBytes(in).substr(0, 2)) << c.Name;
        CheckLayout(b1, c.Name);
        // libtiff says what it thinks of old-style JPEG for the source as well: the copy
        // adds nothing to what it reports.
        std::string info, infoIn;
        EXPECT_EQ(Sh("tiffinfo -D " + out1 + " 2>&1 >/dev/null", &info), 0) << c.Name;
        Sh("tiffinfo -D " + in + " 2>&1 >/dev/null", &infoIn);
        EXPECT_EQ(info, infoIn) << c.Name;
        EXPECT_EQ(info.find("rror"), std::string::npos) << c.Name << info;
        if (c.Pixels) {
            EXPECT_EQ(Sh("tiffcmp " + in + " " + out1), 0) << c.Name;
        } else {
            ASSERT_EQ(Sh("tiff2rgba " + in + " " + d.file("a.tif") + " && tiff2rgba " + out1 + " " + d.file("b.tif")), 0);
            EXPECT_EQ(Sh("tiffcmp " + d.file("a.tif") + " " + d.file("b.tif")), 0) << c.Name;
        }
        if (!before.empty()) {
            std::string after;
            Sh("exiftool -s -s -ExposureTime -FNumber -GPSLatitude -GPSAltitude -Warning " + out1, &after);
            EXPECT_EQ(after, before);
            // The EXIF sub-reader, also once its parent is gone.
            auto page = std::make_unique<TKXTIFTagsReader>(out1, 0);
            TKXTIFTagsReader exif(page.get(), 34665);
            page.reset();
            EXPECT_DOUBLE_EQ(exif.GetRational(33434), 0.008);
            EXPECT_DOUBLE_EQ(exif.GetRational(33437), 2.8);
        }
    }
}

TEST(TIFFHandlerInterop, EditsOnAMotorolaPageAreSeenByTheTools)
{
    kxtest::TempDir d;
    Py(d, kMake, d.file("src.tif") + " " + d.file("src.png"));
    const std::string mm = d.file("mm.tif"), out = d.file("edited.tif");
    ASSERT_EQ(Sh("tiffcp -B " + d.file("src.tif") + " " + d.file("src.tif") + " " + d.file("src.tif") + " " + mm), 0);
    TKXTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(mm));
    ASSERT_EQ(h.GetPagesCount(), 3);
    h.SetValue(1, 305, ttAscii, std::string("Lineshift"));
    h.SetValue(1, 274, ttShort, int64_t(6));
    h.SetValue(1, 282, ttRational, 0.5);
    h.DeleteTag(1, h.FindTag(1, 270));
    const std::vector<uint8_t> k(1000, 0x5A);
    h.SetValueRAW(1, 40101, ttByte, 1000, k.data());
    ASSERT_TRUE(h.WriteFile(out));

    const std::string check =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "im.seek(1)\n"
        "r = im.tag_v2[282]\n"
        "print(r.numerator, r.denominator, im.tag_v2[305], im.tag_v2[274], 270 in im.tag_v2)\n";
    EXPECT_EQ(Py(d, check, out), "5000 10000 Lineshift 6 False\n");
    std::string dump;
    Sh("tiffdump " + out, &dump);
    EXPECT_NE(dump.find("40101 (0x9ca5) BYTE (1) 1000<"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("40101", dump.find("40101") + 1), std::string::npos);
    std::string tool;
    Sh("exiftool -s -s -s -IFD1:Software -IFD1:Orientation# " + out, &tool);
    EXPECT_EQ(tool, "Lineshift\n6\n");
    ASSERT_EQ(Sh("cd " + d.file("") + " && tiffsplit " + mm + " part_ && tiffsplit " + out + " edit_"), 0);
    EXPECT_EQ(Sh("tiffcmp " + d.file("part_aaa.tif") + " " + d.file("edit_aaa.tif")), 0);
    EXPECT_EQ(Sh("tiffcmp " + d.file("part_aac.tif") + " " + d.file("edit_aac.tif")), 0);
}

TEST(TIFFHandlerInterop, PagesFromImagesEqualTheirSources)
{
    kxtest::TempDir d;
    Py(d, kMake, d.file("src.tif") + " " + d.file("src.png"));
    TKXTIFFHandler h;
    ASSERT_TRUE(h.InsertPageAsFile(d.file("src.png"), 0));
    TKXBitmap image(24, 12, kx24RGB);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x)
            image.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 10), uint8_t(y * 20), 77});  // b, g, r
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    ASSERT_TRUE(h.InsertPageAsImage(&io, 5));
    EXPECT_FALSE(h.InsertPageAsImage(&image, 0));
    EXPECT_FALSE(h.InsertPageAsFile(d.file("missing.png"), 0));
    kxtest::WriteFileBytes(d.file("junk.bin"), std::string(100, 'j'));
    EXPECT_FALSE(h.InsertPageAsFile(d.file("junk.bin"), 0));
    ASSERT_EQ(h.GetPagesCount(), 2);
    ASSERT_TRUE(h.WriteFile(d.file("pages.tif")));
    ASSERT_EQ(Sh("cd " + d.file("") + " && tiffsplit pages.tif pg_"), 0);
    ASSERT_EQ(Sh("tiff2rgba " + d.file("pg_aaa.tif") + " " + d.file("a.tif") + " && tiff2rgba " + d.file("src.tif") +
                  " " + d.file("b.tif")),
              0);
    EXPECT_EQ(Sh("tiffcmp " + d.file("a.tif") + " " + d.file("b.tif")), 0);
    const std::string pixels =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGB')\n"
        "print(im.size, im.getpixel((3, 2)), im.getpixel((23, 11)))\n";
    EXPECT_EQ(Py(d, pixels, d.file("pg_aab.tif")), "(24, 12) (77, 40, 30) (77, 220, 230)\n");
}
