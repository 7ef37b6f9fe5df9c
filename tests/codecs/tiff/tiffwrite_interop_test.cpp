// The TIFF writer against libtiff, Pillow and exiftool: every pixel format in every
// compression offered, the layout tiffdump sees, and the EXIF tags.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "codecs/decode_support.h"
#include "codecs/tiff/tiff_support.h"
#include "codecs/tiff/tiff_write_support.h"
#include "core/mask.h"
#include "test_support.h"

using kxtest::TempDir;
using kxtiffwrite::MakeImage;
using kxtiffwrite::WritePage;

namespace {

// Our reader's pixels as R, G, B, A bytes; for "cmyk" the stored ink amounts.
std::string OursRGBA(const std::string& File, const std::string& Mode)
{
    auto r = kxtifftest::ReadTIFF(File, 0, Mode == "cmyk");
    EXPECT_FALSE(r->Aborted);
    std::string out;
    TKXBitmap& b = r->Bitmap;
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) {
            if (Mode == "cmyk") {
                const uint8_t* p = b.GetScanLine(y) + 4 * x;
                for (int k = 0; k < 4; ++k)
                    out += char(255 - p[k]);  // kxCMYK keeps the inks inverted
                continue;
            }
            const TRGB p = b.GetPixels(x, y);
            out += char(p.r);
            out += char(p.g);
            out += char(p.b);
            out += char(r->Mask ? r->Mask->GetPixel(x, y) : 255);
        }
    return out;
}

// Native read back equals the source, alpha included.
::testing::AssertionResult SameAsSource(TKXBitmap* Source, const std::string& File)
{
    auto r = kxtifftest::ReadTIFF(File, 0, true);
    TKXBitmap& b = r->Bitmap;
    if (r->Aborted || b.GetWidth() != Source->GetWidth() || b.GetHeight() != Source->GetHeight())
        return ::testing::AssertionFailure() << "read back " << b.GetWidth() << "x" << b.GetHeight();
    const TKXPixelFormat pf = Source->GetPixelFormat();
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) {
            bool same;
            if (pf == kx48RGB || pf == kxCMYK || pf == kx16g) {
                const int n = KXPixelFormatBitCount[pf] / 8;
                same = b.GetPixelFormat() == pf &&
                       std::memcmp(b.GetScanLine(y) + n * x, Source->GetScanLine(y) + n * x, size_t(n)) == 0;
            } else {
                const TRGB p = b.GetPixels(x, y), q = Source->GetPixels(x, y);
                same = p.r == q.r && p.g == q.g && p.b == q.b;
            }
            const int a = r->Mask ? r->Mask->GetPixel(x, y) : 255;
            const int sa = Source->GetHasAlphaChannel() ? Source->GetAlpha(x, y) : 255;
            if (!same || a != sa)
                return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") differs";
        }
    return ::testing::AssertionSuccess();
}

struct TSource {
    const char* Name;
    TKXPixelFormat Format;
    bool Alpha;
    int Bps, Spp;
    const char* Mode;
    std::vector<TRGB> Colours = {};  // the picture's only colours, where it has few
};

}  // namespace

TEST(TIFFWriteInterop, EveryCompressionReadsAsLibtiffAndPillow)
{
    TempDir d;
    const int W = 37, H = 23;
    const TSource sources[] = {
        {"rgb", kx24RGB, false, 8, 3, "rgba"},  {"rgba", kx24RGB, true, 8, 3, "alpha"},
        {"pal", kx8p, false, 8, 1, "rgba"},     {"grey", kx8g, false, 8, 1, "rgba"},
        {"bw", kx1g, false, 1, 1, "rgba"},      {"cmyk", kxCMYK, false, 8, 3, "cmyk"},
        {"rgb48", kx48RGB, false, 8, 3, "rgba"},
        // Two colours at one bit: a page of two palette entries.
        {"two", kx24RGB, false, 1, 1, "rgba", {{190, 60, 30}, {30, 40, 200}}},
        {"twogreys", kx24RGB, false, 1, 1, "rgba", {{90, 90, 90}, {0, 0, 0}}},
        // One colour at one bit: both entries of the page's palette.
        {"red", kx24RGB, false, 1, 1, "rgba", {{0, 0, 255}}},
        {"grey90", kx24RGB, false, 1, 1, "rgba", {{90, 90, 90}}},
    };
    std::ofstream manifest(d.file("manifest.txt"));
    int cases = 0;
    for (const TSource& s : sources) {
        auto image = MakeImage(s.Format, W, H, s.Alpha);
        for (int y = 0; y < H && !s.Colours.empty(); ++y)
            for (int x = 0; x < W; ++x)
                image->SetPixels_kx24RGB(x, y, s.Colours[size_t((x / 3 + y) % 3 == 0) % s.Colours.size()]);
        std::vector<std::pair<TIOTIFFCompression, int>> runs = {
            {ioTIFF_UNCOMPRESSED, 1}, {ioTIFF_LZW, 1}, {ioTIFF_PACKBITS, 1}};
        if (s.Format == kx1g)
            for (int fill : {1, 2})
                for (TIOTIFFCompression c : {ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX})
                    runs.push_back({c, fill});
        if (s.Format == kx24RGB && !s.Alpha && s.Colours.empty())
            for (TIOJPEGColorspace cs : {ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK})
                runs.push_back({ioTIFF_JPEG, int(cs)});
        for (const auto& [comp, extra] : runs) {
            TIOParamsVals p;
            p.BITSPERSAMPLE = s.Bps;
            p.SAMPLESPERPIXEL = s.Spp;
            p.TIFF_COMPRESSION = comp;
            const bool jpeg = comp == ioTIFF_JPEG;
            if (jpeg)
                p.TIFF_JPEGCOLORSPACE = static_cast<TIOJPEGColorspace>(extra);
            else
                p.TIFF_FILLORDER = extra;  // the fax codes' bit order
            const std::string name = std::string(s.Name) + "_" + std::to_string(int(comp)) + "_" + std::to_string(extra);
            SCOPED_TRACE(name);
            const auto w = WritePage(image.get(), p);
            ASSERT_FALSE(w.Aborted);
            kxtest::WriteFileBytes(d.file(name + ".tif"), w.Bytes);
            kxtest::WriteFileBytes(d.file(name + ".ours"), OursRGBA(w.Bytes, s.Mode));
            const bool lossless = !jpeg;
            if (lossless) {
                EXPECT_TRUE(SameAsSource(image.get(), w.Bytes));
            }
            // libtiff converts 16 bits to 8 with rounding where we take the high byte.
            const int tolerance = jpeg || s.Format == kx48RGB ? 1 : 0;
            manifest << name << " " << W << " " << H << " " << tolerance << " " << s.Mode << " "
                     << (lossless ? 1 : 0) << "\n";
            ++cases;
        }
    }
    {
        // Old-style JPEG: libtiff decodes the YCbCr samples itself, taking each chroma
        // sample for its 2 x 2 pixels where libjpeg interpolates, so a smooth picture whose
        // sides hold whole chroma blocks is compared, within that difference.
        TKXBitmap smooth(32, 32, kx24RGB);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                smooth.SetPixels_kx24RGB(x, y, TRGB{uint8_t(100 + x + y), uint8_t(y * 6), uint8_t(x * 5)});
        TIOParamsVals p;
        p.TIFF_COMPRESSION = ioTIFF_OLDJPEG;
        const auto w = WritePage(&smooth, p);
        ASSERT_FALSE(w.Aborted);
        EXPECT_EQ(p.TIFF_PHOTOMETINTEPRET, ioTIFF_YCBCR);
        kxtest::WriteFileBytes(d.file("ojpeg.tif"), w.Bytes);
        kxtest::WriteFileBytes(d.file("ojpeg.ours"), OursRGBA(w.Bytes, "rgba"));
        manifest << "ojpeg 32 32 8 rgba 0\n";
    }
    manifest.close();
    EXPECT_GT(cases, 30);
    std::string said;
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " +
                                     kxtest::BesideSource(__FILE__, "tiff_write_check.py") + " " + d.path() + " 2>&1",
                                 &said),
              0)
        << said;
}

// Grey pages of every depth the writer writes (1 to 8 and 16 bits), as ImageMagick writes
// them uncompressed, in LZW and in PackBits: ours reads them as ImageMagick does (white is
// 255 at every depth); written again at the depth read, they hold that depth and read back
// as loaded, by us, by ImageMagick, and by libtiff and Pillow where they read the depth.
TEST(TIFFWriteInterop, GreyOfEveryDepthComesBackAsLoaded)
{
    TempDir d;
    const int W = 37, H = 9;
    std::string pgm = "P5\n37 9\n255\n";
    for (int i = 0; i < W * H; ++i)
        pgm += char(i * 7 % 256);  // every grey, black and white among them
    kxtest::WriteFileBytes(d.file("src.pgm"), pgm);
    struct TCase {
        int Bits;
        const char* Compression;  // ImageMagick's name
        int Code;
    };
    std::vector<TCase> cases;
    for (const int bits : {1, 2, 3, 4, 5, 6, 7, 8, 16})
        for (const TCase c : {TCase{bits, "None", 1}, TCase{bits, "LZW", 5}, TCase{bits, "RLE", 32773}})
            cases.push_back(c);
    std::vector<std::string> files;  // each loaded file, then ours
    std::vector<std::string> loaded;
    std::ofstream manifest(d.file("manifest.txt"));
    for (const TCase& c : cases) {
        const std::string name = "g" + std::to_string(c.Bits) + c.Compression;
        SCOPED_TRACE(name);
        ASSERT_EQ(kxtest::RunCommand("convert " + d.file("src.pgm") + " -depth " + std::to_string(c.Bits) +
                                     " -compress " + c.Compression + " " + d.file(name + ".tif")),
                  0);
        auto r = kxtifftest::ReadTIFF(kxtest::ReadFileBytes(d.file(name + ".tif")));
        ASSERT_FALSE(r->Aborted);
        EXPECT_EQ(r->Params.BITSPERSAMPLE, c.Bits);
        const std::string rgba = kxcodectest::OurRgba(r->Bitmap).Bytes;
        EXPECT_EQ(rgba.substr(4 * 73, 3), "\xFF\xFF\xFF");  // sample 73 x 7 = 511: 255

        const auto w = WritePage(&r->Bitmap, r->Params);
        ASSERT_FALSE(w.Aborted);
        kxtiffwrite::TPageTags t(w.Bytes);
        EXPECT_EQ(t.Value(258), c.Bits);
        EXPECT_EQ(t.Value(262), 1);
        EXPECT_EQ(t.Value(259), c.Code);
        kxtest::WriteFileBytes(d.file("ours-" + name + ".tif"), w.Bytes);
        auto back = kxtifftest::ReadTIFF(w.Bytes);
        ASSERT_FALSE(back->Aborted);
        EXPECT_EQ(kxcodectest::OurRgba(back->Bitmap).Bytes, rgba);
        files.push_back(d.file(name + ".tif"));
        files.push_back(d.file("ours-" + name + ".tif"));
        loaded.push_back(rgba);
        if ((c.Bits & (c.Bits - 1)) == 0) {  // 1, 2, 4, 8, 16: libtiff's RGBA reader takes them
            kxtest::WriteFileBytes(d.file("ours-" + name + ".ours"), rgba);
            // Pillow turns 16-bit grey into 8 bits by clipping, not scaling: libtiff alone.
            manifest << "ours-" << name << " " << W << " " << H << " 0 rgba " << (c.Bits == 16 ? 0 : 1) << "\n";
        }
    }
    manifest.close();
    TempDir raw;
    const std::vector<kxcodectest::TRgba> magick = kxcodectest::ToolDecodeEach("magick", files, raw.path());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(magick[i].Bytes, loaded[i / 2]);
    }
    std::string said;
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " +
                                     kxtest::BesideSource(__FILE__, "tiff_write_check.py") + " " + d.path() + " 2>&1",
                                 &said),
              0)
        << said;
}
