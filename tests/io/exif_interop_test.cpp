// EXIF through the I/O component, checked by exiftool and Pillow: saved with a JPEG,
// injected into a cjpeg file, read from exiftool's files in both byte orders, orientation,
// the thumbnail path of the open dialog's preview, and EXIF in a TIFF.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/exif.h"
#include "codecs/tiff/tiff_write_support.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/stream.h"
#include "test_support.h"

using kxtest::TempDir;

namespace {

std::unique_ptr<TKXBitmap> Picture(int W, int H)
{
    auto b = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t(x < W / 2 ? 30 : 220), uint8_t(y * 255 / H), uint8_t(x * 255 / W)});
    return b;
}

void FillExif(TIOParamsVals& P)
{
    kxtiffwrite::FillExif(P);
    P.EXIF_THUMBNAIL = Picture(160, 120);
}

// exiftool's values of Tags (with -n; "-" for a tag it does not find), from one run.
std::map<std::string, std::string> Tool(const std::string& File, const std::vector<std::string>& Tags)
{
    std::string cmd = "exiftool -s3 -n -f";
    for (const std::string& t : Tags)
        cmd += " -" + t;
    std::string out;
    kxtest::RunCommand(cmd + " '" + File + "' 2>/dev/null", &out);
    std::map<std::string, std::string> values;
    std::istringstream in(out);
    std::string line;
    for (const std::string& t : Tags) {
        std::getline(in, line);
        values[t] = line;
    }
    return values;
}

// The size of the thumbnail exiftool extracts, as Pillow measures it.
std::string ThumbnailSize(const TempDir& D, const std::string& File)
{
    kxtest::RunCommand("exiftool -b -ThumbnailImage '" + File + "' > " + D.file("thumb.jpg"));
    std::string out;
    kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image; im = Image.open('" +
                           D.file("thumb.jpg") + "'); print('%dx%d' % im.size)\"",
                       &out);
    return out.substr(0, out.find('\n'));
}

void ExpectTheFields(const TempDir& D, const std::string& File)
{
    SCOPED_TRACE(File);
    auto t = Tool(File, {"Make", "Model", "DateTimeOriginal", "ExposureTime", "XPTitle", "UserComment"});
    EXPECT_EQ(t["Make"], "Quillmark");
    EXPECT_EQ(t["Model"], "Q-1 Mark II");
    EXPECT_EQ(t["DateTimeOriginal"], "2024:05:06 07:08:09");
    EXPECT_EQ(t["ExposureTime"], "0.008");
    EXPECT_EQ(t["XPTitle"], "Morph title");
    EXPECT_EQ(t["UserComment"], "made by the tests");
    EXPECT_EQ(ThumbnailSize(D, File), "160x120");

    TKXBitmap image;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.LoadFromFile(File);
    ASSERT_FALSE(io.Aborting);
    const TIOParamsVals* p = io.GetParams();
    EXPECT_TRUE(p->EXIF_HASEXIF);
    EXPECT_EQ(p->EXIF_MAKE, "Quillmark");
    EXPECT_EQ(p->EXIF_MODEL, "Q-1 Mark II");
    EXPECT_EQ(p->EXIF_DATETIMEORIGINAL, "2024:05:06 07:08:09");
    EXPECT_NEAR(p->EXIF_EXPOSURETIME, 0.008, 1e-9);
    EXPECT_EQ(p->EXIF_XPTITLE, u"Morph title");
    EXPECT_EQ(p->EXIF_USERCOMMENT, "made by the tests");
    ASSERT_TRUE(p->EXIF_THUMBNAIL);
    EXPECT_EQ(p->EXIF_THUMBNAIL->GetWidth(), 160);
    EXPECT_EQ(p->EXIF_THUMBNAIL->GetHeight(), 120);
}

}  // namespace

TEST(EXIFInterop, SavedWithAJpegAndInjectedIntoOne)
{
    TempDir d;
    auto image = Picture(200, 150);
    TKestrixIO io;
    io.SetAttachedKXBitmap(image.get());
    FillExif(*io.GetParams());
    io.SaveToFileJpeg(d.file("saved.jpg"));
    ASSERT_FALSE(io.Aborting);
    ExpectTheFields(d, d.file("saved.jpg"));

    // Into a file cjpeg made; the image data stay as they were.
    const std::string ppm = "P6\n64 48\n255\n" + std::string(64 * 48 * 3, '\x60');
    kxtest::WriteFileBytes(d.file("c.ppm"), ppm);
    ASSERT_EQ(kxtest::RunCommand("cjpeg -quality 90 " + d.file("c.ppm") + " > " + d.file("c.jpg")), 0);
    const std::string plain = kxtest::ReadFileBytes(d.file("c.jpg"));
    TKestrixIO inject;
    FillExif(*inject.GetParams());
    ASSERT_TRUE(inject.InjectJpegEXIF(d.file("c.jpg")));
    ExpectTheFields(d, d.file("c.jpg"));
    const std::string done = kxtest::ReadFileBytes(d.file("c.jpg"));
    EXPECT_EQ(done.substr(done.size() - 200), plain.substr(plain.size() - 200));

    // A JPEG without APP0 or APP1 takes no segment, and the file stays as it was.
    const std::string noApp0 = "\xFF\xD8" + plain.substr(4 + (uint8_t(plain[4]) << 8 | uint8_t(plain[5])));
    kxtest::WriteFileBytes(d.file("n.jpg"), noApp0);
    EXPECT_FALSE(inject.InjectJpegEXIF(d.file("n.jpg")));
    EXPECT_TRUE(kxtest::ReadFileBytes(d.file("n.jpg")) == noApp0);

    // The stream form writes to the output only on success.
    TMemoryStream in, out;
    in.WriteBuffer(plain.data(), int64_t(plain.size()));
    in.SetPosition(0);
    EXPECT_TRUE(inject.InjectJpegEXIFStream(&in, &out));
    EXPECT_TRUE(std::string(static_cast<const char*>(out.Memory()), size_t(out.GetSize())) == done);
}

TEST(EXIFInterop, ExiftoolFilesInBothByteOrdersAndOrientation)
{
    TempDir d;
    const std::string script =
        "import sys\nfrom PIL import Image, ImageOps\n"
        "im = Image.new('RGB', (48, 32))\n"
        "im.putdata([((x * 5) % 256, (y * 7) % 256, 255 if x < 24 else 0) for y in range(32) for x in range(48)])\n"
        "im.save(sys.argv[1], quality=95)\n";
    kxtest::WriteFileBytes(d.file("make.py"), script);
    for (const char* order : {"Little-endian", "Big-endian"}) {
        SCOPED_TRACE(order);
        const std::string f = d.file(std::string(order) + ".jpg");
        ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + d.file("make.py") + " " + f), 0);
        ASSERT_EQ(kxtest::RunCommand("exiftool -q -overwrite_original -ExifByteOrder=" + std::string(order) +
                                     " -Make=Maker -Model='Model 7' -ExposureTime=1/250 -FNumber=2.8 -ISO=400"
                                     " -DateTimeOriginal='2020:01:02 03:04:05' -Orientation#=6"
                                     " -ExposureCompensation=-0.7 -UserComment=hello -XPTitle=Tit"
                                     " -FocalLength=35 -EXIF:Flash#=16 -Artist=Someone '" +
                                     f + "'"),
                  0);
        auto t = Tool(f, {"ExifByteOrder", "Make", "Model", "Artist", "DateTimeOriginal", "ExposureTime", "FNumber",
                          "ExposureCompensation", "FocalLength", "ISO", "EXIF:Flash"});
        EXPECT_EQ(t["ExifByteOrder"], order[0] == 'L' ? "II" : "MM");
        TKXBitmap image;
        TKestrixIO io;
        io.SetAttachedKXBitmap(&image);
        io.GetParams()->JPEG_ENABLEADJUSTORIENTATION = true;
        io.LoadFromFile(f);
        ASSERT_FALSE(io.Aborting);
        const TIOParamsVals* p = io.GetParams();
        EXPECT_EQ(p->EXIF_MAKE, t["Make"]);
        EXPECT_EQ(p->EXIF_MODEL, t["Model"]);
        EXPECT_EQ(p->EXIF_ARTIST, t["Artist"]);
        EXPECT_EQ(p->EXIF_DATETIMEORIGINAL, t["DateTimeOriginal"]);
        EXPECT_NEAR(p->EXIF_EXPOSURETIME, std::atof(t["ExposureTime"].c_str()), 1e-9);
        EXPECT_NEAR(p->EXIF_FNUMBER, std::atof(t["FNumber"].c_str()), 1e-9);
        EXPECT_NEAR(p->EXIF_EXPOSUREBIASVALUE, std::atof(t["ExposureCompensation"].c_str()), 1e-6);
        EXPECT_NEAR(p->EXIF_FOCALLENGTH, std::atof(t["FocalLength"].c_str()), 1e-9);
        EXPECT_EQ(p->GetEXIF_ISOSpeedRatings(0), std::atoi(t["ISO"].c_str()));
        EXPECT_EQ(p->EXIF_FLASH, std::atoi(t["EXIF:Flash"].c_str()));
        EXPECT_EQ(p->EXIF_FLASH, 16);
        EXPECT_EQ(p->EXIF_ORIENTATION, 6);
        EXPECT_EQ(p->EXIF_USERCOMMENT, "hello");
        EXPECT_EQ(p->EXIF_XPTITLE, u"Tit");

        // Turned as Pillow's exif_transpose turns it.
        ASSERT_EQ(image.GetWidth(), 32);
        ASSERT_EQ(image.GetHeight(), 48);
        std::string rgb;
        kxtest::RunCommand(std::string(kxtest::kPython) +
                               " -c \"import sys; from PIL import Image, ImageOps; "
                               "sys.stdout.buffer.write(ImageOps.exif_transpose(Image.open('" +
                               f + "')).convert('RGB').tobytes())\"",
                           &rgb);
        ASSERT_EQ(rgb.size(), size_t(32 * 48 * 3));
        int worst = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 32; ++x) {
                const TRGB p = image.GetPixels(x, y);
                const auto* e = reinterpret_cast<const uint8_t*>(rgb.data()) + (y * 32 + x) * 3;
                worst = std::max({worst, std::abs(p.r - e[0]), std::abs(p.g - e[1]), std::abs(p.b - e[2])});
            }
        EXPECT_LE(worst, 2);
    }
}

TEST(EXIFInterop, ThumbnailPathAndEXIFInATIFF)
{
    TempDir d;
    {
        // The open dialog's preview of a 4000 x 3000 photo takes its 160 x 120 thumbnail.
        TKXBitmap big(4000, 3000, kx24RGB);
        big.Fill(0);
        TKestrixIO io;
        io.SetAttachedKXBitmap(&big);
        io.GetParams()->EXIF_HASEXIF = true;
        io.GetParams()->EXIF_THUMBNAIL = Picture(160, 120);
        io.SaveToFileJpeg(d.file("photo.jpg"));
        ASSERT_FALSE(io.Aborting);
        TKXBitmap shown;
        TKestrixIO preview;
        preview.SetAttachedKXBitmap(&shown);
        preview.GetParams()->SetJPEG_GetExifThumbnail(true);
        preview.LoadFromFile(d.file("photo.jpg"));
        ASSERT_FALSE(preview.Aborting);
        EXPECT_EQ(shown.GetWidth(), 160);
        EXPECT_EQ(shown.GetHeight(), 120);
    }
    // A TIFF with EXIF: exiftool sees the values, tiffdump the EXIF pointer.
    auto image = Picture(40, 30);
    TKestrixIO io;
    io.SetAttachedKXBitmap(image.get());
    FillExif(*io.GetParams());
    io.GetParams()->EXIF_EXPOSUREBIASVALUE = -1;
    io.SaveToFile(d.file("exif.tif"));
    ASSERT_FALSE(io.Aborting);
    const std::string f = d.file("exif.tif");
    auto t = Tool(f, {"Make", "ExposureTime", "ExposureCompensation", "XPTitle", "UserComment"});
    EXPECT_EQ(t["Make"], "Quillmark");
    EXPECT_EQ(t["ExposureTime"], "0.008");
    EXPECT_EQ(t["ExposureCompensation"], "-1");
    EXPECT_EQ(t["XPTitle"], "Morph title");
    EXPECT_EQ(t["UserComment"], "made by the tests");
    std::string dump;
    kxtest::RunCommand("tiffdump " + f, &dump);
    EXPECT_NE(dump.find("34665 (0x8769) LONG"), std::string::npos) << dump;
}
