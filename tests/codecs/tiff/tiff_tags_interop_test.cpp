// Tags set by libtiff's tiffset and Pillow, an EXIF IFD, IPTC and ICC bytes: what the TIFF
// reader puts into the parameter record.
#include <gtest/gtest.h>

#include "codecs/tiff/tiff_support.h"
#include "test_support.h"

TEST(TIFFTagsInterop, TiffsetAndPillowTagsReachTheRecord)
{
    kxtest::TempDir d;
    const std::string f = d.file("tags.tif");
    // Pillow writes the IPTC and ICC blocks; an EXIF IFD goes at the end, linked by
    // tiffset, which then sets the plain tags.
    const std::string script =
        "import struct, sys\n"
        "from PIL import Image\n"
        "im = Image.new('RGB', (8, 6), (10, 20, 30))\n"
        "im.save(sys.argv[1], icc_profile=b'ICCPROFILEBYTES!' * 4,\n"
        "        tiffinfo={33723: bytes([0x1c, 2, 120, 0, 5]) + b'hello'})\n"
        "b = open(sys.argv[1], 'rb').read()\n"
        "b += b'\\0' * (len(b) % 2)\n"
        "off = len(b)\n"
        "ifd = struct.pack('<HHHII', 1, 33434, 5, 1, off + 18) + struct.pack('<I', 0) + struct.pack('<II', 1, 125)\n"
        "open(sys.argv[1], 'wb').write(b + ifd)\n"
        "print(off)\n";
    kxtest::WriteFileBytes(d.file("make.py"), script);
    std::string off;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + d.file("make.py") + " " + f, &off), 0);
    off.erase(off.find_last_not_of("\n") + 1);
    for (const std::string& set : {"34665 " + off, std::string("270 'A test page'"), std::string("271 Quillmark"),
                                   std::string("274 6"), std::string("282 118.11"), std::string("296 3")})
        ASSERT_EQ(kxtest::RunCommand("tiffset -s " + set + " " + f), 0) << set;

    auto r = kxtifftest::ReadTIFF(kxtest::ReadFileBytes(f));
    ASSERT_FALSE(r->Aborted);
    const TIOParamsVals& p = r->Params;
    EXPECT_EQ(p.TIFF_IMAGEDESCRIPTION, "A test page");
    EXPECT_EQ(p.EXIF_MAKE, "Quillmark");
    EXPECT_EQ(p.TIFF_ORIENTATION, 6);
    EXPECT_EQ(p.EXIF_ORIENTATION, 6);
    EXPECT_EQ(p.DPIX, 299);  // Trunc(118.11 x 2.54); the EXIF value follows the DPI
    EXPECT_EQ(p.EXIF_XRESOLUTION, 299);
    EXPECT_EQ(p.EXIF_RESOLUTIONUNIT, 3);
    EXPECT_TRUE(p.EXIF_HASEXIF);
    EXPECT_DOUBLE_EQ(p.EXIF_EXPOSURETIME, 1.0 / 125);
    ASSERT_EQ(p.IPTC_INFO.GetCount(), 1);
    EXPECT_EQ(p.IPTC_INFO.GetRecordNumber(0), 2);
    EXPECT_EQ(p.IPTC_INFO.GetDataSet(0), 120);
    EXPECT_EQ(p.IPTC_INFO.GetStrings(0), "hello");
    ASSERT_TRUE(p.HasInputICC());
    TIOParamsVals& mp = r->Params;
    std::string icc;
    for (int i = 0; i < 4; ++i)
        icc += "ICCPROFILEBYTES!";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mp.GetInputICC()->GetRaw()),
                          size_t(mp.GetInputICC()->GetRawLength())),
              icc);

    // With the orientation fix on, the 8 x 6 page stands upright as 6 x 8.
    auto turned = std::make_unique<kxtifftest::TRead>();
    {
        std::string bytes = kxtest::ReadFileBytes(f);
        TKXMemStream s(bytes.data(), int64_t(bytes.size()));
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        turned->Params.TIFF_ENABLEADJUSTORIENTATION = true;
        Tiffilt::TIFFReadStream(&turned->Bitmap, &s, turned->Pages, &turned->Params, progress, false, turned->Mask,
                                false, false, false);
        EXPECT_FALSE(aborting);
    }
    EXPECT_EQ(turned->Bitmap.GetWidth(), 6);
    EXPECT_EQ(turned->Bitmap.GetHeight(), 8);
}
