// The parameter record: defaults, coupled setters, reset and copies, the file-type text,
// the version-26 stream (also read by an independent Python reader) and the text keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "codecs/formats.h"
#include "codecs/ioparams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"

namespace {

// An owner with an image of its own, recording what reaches its view.
struct TFakeOwner : IKXIOParamsOwner {
    TKXBitmap* Bitmap = nullptr;
    std::vector<std::pair<char, int>> ViewDPI;
    TKXBitmap* GetParamsBitmap() override { return Bitmap; }
    void ParamsSetViewDPIX(int Value) override { ViewDPI.push_back({'x', Value}); }
    void ParamsSetViewDPIY(int Value) override { ViewDPI.push_back({'y', Value}); }
};

std::string StreamBytes(TIOParamsVals& p)
{
    TMemoryStream s;
    p.SaveToStream(&s);
    return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

void LoadBytes(TIOParamsVals& p, const std::string& b)
{
    TMemoryStream s;
    s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    s.SetPosition(0);
    p.LoadFromStream(&s);
}

// A record with a distinct value in every stored field group.
void FillStoredFields(TIOParamsVals& p)
{
    p.FILENAME = "photo.jpg";
    p.FILETYPE = 3;
    p.BITSPERSAMPLE = 5;
    p.SAMPLESPERPIXEL = 4;
    p.WIDTH = 640;
    p.HEIGHT = 480;
    p.SetDpiX(72);
    p.SetDpiY(96);
    const TRGB pal[3] = {{1, 2, 3}, {4, 5, 6}, {250, 251, 252}};
    p.SetColorMap(pal, 3);
    p.SetImageIndex(2);
    p.SetImageCount(7);
    p.SetGetThumbnail(true);
    p.TIFF_COMPRESSION = ioTIFF_LZW;
    p.TIFF_PHOTOMETINTEPRET = ioTIFF_CMYK;
    p.TIFF_PLANARCONF = 2;
    p.TIFF_XPOS = -3;
    p.TIFF_DOCUMENTNAME = "doc";
    p.TIFF_PAGENAME = "page";
    p.TIFF_PAGENUMBER = 4;
    p.SetTIFF_Orientation(6);
    p.TIFF_JPEGQUALITY = 55;
    p.TIFF_JPEGCOLORSPACE = ioJPEG_CMYK;
    p.TIFF_FILLORDER = 2;
    p.GIF_VERSION = "GIF87a";
    p.GIF_DELAYTIME = 25;
    p.GIF_TRANSPARENT = true;
    p.GIF_TRANSPCOLOR = TRGB{10, 20, 30};
    p.GIF_BACKGROUND = TRGB{40, 50, 60};
    p.GIF_COMMENTS = {"first", "", "third"};
    p.GIF_ACTION = ioGIF_RestorePrev;
    p.JPEG_QUALITY = 93;
    p.JPEG_DCTMETHOD = ioJPEG_FLOAT;
    p.JPEG_PROGRESSIVE = true;
    p.JPEG_SCALE = ioJPEG_QUARTER;
    p.JPEG_MARKERLIST.AddMarker(0xFE, "hello", 5);
    p.JPEG_ORIGINALWIDTH = 1600;
    p.JPEG_ENABLEADJUSTORIENTATION = true;
    p.J2000_RATE = 0.25;
    p.J2000_SCALABLEBY = ioJ2000_Resolution;
    p.PCX_COMPRESSION = ioPCX_UNCOMPRESSED;
    p.BMP_VERSION = ioBMP_BMOS2V2;
    p.ICO_BACKGROUND = TRGB{7, 8, 9};
    p.ICO_SIZES[1] = TIOICOSize{32, 16};
    p.ICO_BITCOUNT[1] = 24;
    p.CUR_XHOTSPOT = 5;
    p.CUR_YHOTSPOT = 6;
    p.PNG_FILTER = ioPNG_FILTER_PAETH;
    p.PNG_COMPRESSION = 9;
    p.PNG_TEXTKEYS = {"Title", "Author"};
    p.PNG_TEXTVALUES = {"t", "a"};
    p.TGA_AUTHOR = "me";
    p.TGA_DATE = 45000.5;
    p.TGA_GAMMA = 1.8;
    p.IPTC_INFO.AddStringItem(2, 120, "abc");
    p.PXM_COMMENTS = {"made here"};
    p.AVI_FRAMEDELAYTIME = 40;
    p.PS_PAPERWIDTH = 612;
    p.PS_COMPRESSION = ioPS_JPEG;
    p.PS_TITLE = "ps";
    p.PDF_COMPRESSION = ioPDF_LZW;
    p.PDF_PRODUCER = "Lineshift";
    p.GetInputICC()->LoadFromBuffer("ICCDATA", 7);
    p.RAW_GAMMA = 0.45;
    p.RAW_CAMERA = "cam";
    p.RAW_AUTOADJUSTCOLORS = true;
    p.MEDIAFILE_FRAMEDELAYTIME = 4;
    p.BMPRAW_CHANNELORDER = coBGR;
    p.BMPRAW_PLANES = plPlanar;
    p.BMPRAW_ROWALIGN = 32;
    p.BMPRAW_HEADERSIZE = 12;
}

// Little-endian builder for hand-made old-version streams.
struct TBuilder {
    std::string b;
    TBuilder& I32(int32_t v)
    {
        const auto u = static_cast<uint32_t>(v);
        b += {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
        return *this;
    }
    TBuilder& U8(uint8_t v)
    {
        b += char(v);
        return *this;
    }
    TBuilder& Rgb(uint8_t r, uint8_t g, uint8_t bl)
    {
        b += {char(bl), char(g), char(r)};
        return *this;
    }
    TBuilder& Dbl(double v)
    {
        char c[8];
        std::memcpy(c, &v, 8);
        b.append(c, 8);
        return *this;
    }
    TBuilder& Str(const std::string& s)
    {
        I32(static_cast<int32_t>(s.size()));
        b += s;
        return *this;
    }
    TBuilder& Fill(int n, int32_t v)
    {
        for (int i = 0; i < n; ++i)
            I32(v);
        return *this;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Defaults and coupled fields

TEST(IOParamsVals, DefaultsWithoutAndWithAnOwner)
{
    TIOParamsVals lone;
    EXPECT_EQ(lone.WIDTH, 0);
    EXPECT_EQ(lone.HEIGHT, 0);
    EXPECT_EQ(lone.DPIX, 0);
    EXPECT_EQ(lone.DPIY, 0);
    lone.WIDTH = 5;
    lone.SetDefaultParams();
    EXPECT_EQ(lone.WIDTH, 5);  // no owner: unchanged

    TKXBitmap bmp(40, 30, kx24RGB);
    TFakeOwner owner;
    owner.Bitmap = &bmp;
    TIOParamsVals p(&owner);
    EXPECT_EQ(p.GetOwner(), &owner);
    EXPECT_EQ(p.WIDTH, 40);
    EXPECT_EQ(p.HEIGHT, 30);
    EXPECT_EQ(p.DPIX, 300);
    EXPECT_EQ(p.DPIY, 300);
    EXPECT_EQ(owner.ViewDPI, (std::vector<std::pair<char, int>>{{'x', 300}, {'y', 300}}));
    // The EXIF group is cleared after the resolution was set.
    EXPECT_EQ(p.EXIF_XRESOLUTION, 0.0);
    EXPECT_EQ(p.EXIF_YRESOLUTION, 0.0);
    EXPECT_EQ(p.TIFF_ORIENTATION, 1);
    EXPECT_EQ(p.EXIF_ORIENTATION, 0);
    EXPECT_EQ(p.ICO_SIZES[0].ww, 64);
    EXPECT_EQ(p.ICO_SIZES[0].hh, 64);
    EXPECT_EQ(p.ICO_SIZES[15].ww, 0);
    EXPECT_EQ(p.ICO_BITCOUNT[0], 8);
    EXPECT_EQ(p.ICO_BITCOUNT[1], 0);
    EXPECT_EQ(p.GIF_ACTION, ioGIF_DrawBackground);
    EXPECT_EQ(p.BMPRAW_ROWALIGN, 8);
    EXPECT_FALSE(p.HasInputICC());
    EXPECT_FALSE(p.HasOutputICC());
    EXPECT_FALSE(p.HasImagingAnnot());
    EXPECT_GT(p.TGA_DATE, 40000.0);  // today, as a whole day
    EXPECT_EQ(p.TGA_DATE, std::floor(p.TGA_DATE));

    // The warnings and the media-file counts survive a reset to defaults.
    p.JPEG_WARNINGTOT = 3;
    p.MEDIAFILE_FRAMECOUNT = 9;
    p.CUR_XHOTSPOT = 4;
    p.SetDefaultParams();
    EXPECT_EQ(p.JPEG_WARNINGTOT, 3);
    EXPECT_EQ(p.MEDIAFILE_FRAMECOUNT, 9);
    EXPECT_EQ(p.CUR_XHOTSPOT, 0);
}

TEST(IOParamsVals, DefaultsAsTheKeysReadThem)
{
    TIOParamsVals p;
    const std::pair<const char*, const char*> cases[] = {
        {"BITSPERSAMPLE", "8"},     {"SAMPLESPERPIXEL", "3"},       {"TIFF_COMPRESSION", "0"},
        {"TIFF_PHOTOMETINTEPRET", "2"}, {"TIFF_PLANARCONF", "1"},   {"TIFF_PAGENUMBER", "-1"},
        {"TIFF_PAGECOUNT", "-1"},   {"TIFF_JPEGQUALITY", "80"},     {"TIFF_JPEGCOLORSPACE", "2"},
        {"TIFF_FILLORDER", "1"},    {"GIF_VERSION", "GIF89a"},      {"GIF_BACKGROUND", "0,0,0"},
        {"JPEG_COLORSPACE", "2"},   {"JPEG_QUALITY", "80"},         {"JPEG_SCALE", "1"},
        {"JPEG_SCALE_USED", "1"},   {"J2000_COLORSPACE", "1"},      {"J2000_RATE", "1"},
        {"PCX_VERSION", "5"},       {"PCX_COMPRESSION", "1"},       {"BMP_VERSION", "1"},
        {"ICO_BACKGROUND", "255,255,255"}, {"CUR_BACKGROUND", "255,255,255"},
        {"PNG_COMPRESSION", "5"},   {"TGA_COMPRESSED", "1"},        {"TGA_ASPECTRATIO", "1"},
        {"TGA_GAMMA", "2.2"},       {"PS_PAPERWIDTH", "595"},       {"PS_PAPERHEIGHT", "842"},
        {"PS_COMPRESSION", "1"},    {"PS_TITLE", "No Title"},       {"PDF_PAPERWIDTH", "595"},
        {"PDF_PAPERHEIGHT", "842"}, {"PDF_COMPRESSION", "2"},       {"RAW_GAMMA", "0.6"},
        {"RAW_BRIGHT", "1"},        {"RAW_QUICKINTERPOLATE", "1"},  {"RAW_USEAUTOWB", "0"},
        {"FILETYPESTR", ""},        {"COLORMAPCOUNT", "0"},
    };
    for (const auto& [key, value] : cases)
        EXPECT_EQ(p.GetProperty(key), value) << key;
}

TEST(IOParamsVals, CoupledSetters)
{
    TFakeOwner owner;
    TIOParamsVals p(&owner);
    owner.ViewDPI.clear();

    p.SetEXIF_Orientation(6);
    EXPECT_EQ(p.TIFF_ORIENTATION, 6);
    EXPECT_EQ(p.EXIF_ORIENTATION, 6);
    p.SetTIFF_Orientation(3);
    EXPECT_EQ(p.EXIF_ORIENTATION, 3);

    p.SetDpiX(72);
    EXPECT_EQ(p.DPIX, 72);
    EXPECT_EQ(p.EXIF_XRESOLUTION, 72.0);
    p.SetEXIF_XResolution(71.9);
    EXPECT_EQ(p.DPIX, 71);
    EXPECT_EQ(p.EXIF_XRESOLUTION, 71.0);
    p.SetEXIF_YResolution(-2.7);
    EXPECT_EQ(p.DPIY, -2);
    p.SetEXIF_YResolution(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(p.DPIY, 0);
    p.SetEXIF_YResolution(1e300);
    EXPECT_EQ(p.DPIY, std::numeric_limits<int32_t>::max());
    p.SetDpi(150);
    EXPECT_EQ(owner.ViewDPI, (std::vector<std::pair<char, int>>{{'x', 72},
                                                                  {'x', 71},
                                                                  {'y', -2},
                                                                  {'y', 0},
                                                                  {'y', std::numeric_limits<int32_t>::max()},
                                                                  {'x', 150},
                                                                  {'y', 150}}));

    p.SetImageCount(12);
    for (int32_t v : {p.IMAGECOUNT, p.TIFF_IMAGECOUNT, p.GIF_IMAGECOUNT, p.AVI_FRAMECOUNT, p.MEDIAFILE_FRAMECOUNT})
        EXPECT_EQ(v, 12);
    p.SetImageIndex(4);
    for (int32_t v : {p.IMAGEINDEX, p.TIFF_IMAGEINDEX, p.DCX_IMAGEINDEX, p.GIF_IMAGEINDEX, p.ICO_IMAGEINDEX,
                      p.CUR_IMAGEINDEX})
        EXPECT_EQ(v, 4);

    p.SetGetThumbnail(true);
    EXPECT_TRUE(p.GETTHUMBNAIL && p.JPEG_GETEXIFTHUMBNAIL && p.RAW_GETEXIFTHUMBNAIL);
    p.SetJPEG_GetExifThumbnail(false);
    EXPECT_FALSE(p.GETTHUMBNAIL || p.JPEG_GETEXIFTHUMBNAIL);
    EXPECT_TRUE(p.RAW_GETEXIFTHUMBNAIL);
    p.SetRAW_GetExifThumbnail(false);
    EXPECT_FALSE(p.RAW_GETEXIFTHUMBNAIL);

    // Indexed values and the palette ignore writes outside their range and read 0.
    p.SetEXIF_PrimaryChromaticities(5, 0.3);
    p.SetEXIF_PrimaryChromaticities(6, 9.0);
    p.SetEXIF_ISOSpeedRatings(-1, 5);
    EXPECT_EQ(p.GetEXIF_PrimaryChromaticities(5), 0.3);
    EXPECT_EQ(p.GetEXIF_PrimaryChromaticities(6), 0.0);
    EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(-1), 0);
    p.SetColorMap(nullptr, 2);
    p.SetColorMapItem(1, TRGB{1, 2, 3});
    p.SetColorMapItem(2, TRGB{9, 9, 9});
    EXPECT_EQ(p.GetColorMapItem(1), (TRGB{1, 2, 3}));
    EXPECT_EQ(p.GetColorMapItem(2), TRGB{});
    EXPECT_EQ(p.COLORMAPCOUNT, 2);
}

TEST(IOParamsVals, ResetEXIFAndResetInfo)
{
    TIOParamsVals p;
    p.JPEG_MARKERLIST.AddMarker(0xE0, "a", 1);
    p.JPEG_MARKERLIST.AddMarker(0xE1, "exif1", 5);
    p.JPEG_MARKERLIST.AddMarker(0xE1, "exif2", 5);
    p.EXIF_MAKE = "maker";
    p.EXIF_FNUMBER = 2.8;
    p.SetEXIF_WhitePoint(1, 0.5);
    p.EXIF_XPTITLE = u"title";
    p.EXIF_THUMBNAIL = std::make_unique<TKXBitmap>(4, 4, kx24RGB);
    p.EXIF_TAGS.GetStream()->WriteBuffer("\x02\x00", 2);
    p.EXIF_TAGS.Update();
    EXPECT_EQ(p.EXIF_TAGS.GetTagsCount(), 2);
    p.SetTIFF_Orientation(8);

    p.ResetEXIF();
    EXPECT_EQ(p.EXIF_MAKE, "");
    EXPECT_EQ(p.EXIF_FNUMBER, 0.0);
    EXPECT_EQ(p.GetEXIF_WhitePoint(1), 0.0);
    EXPECT_EQ(p.EXIF_XPTITLE, u"");
    EXPECT_EQ(p.EXIF_THUMBNAIL, nullptr);
    EXPECT_EQ(p.EXIF_TAGS.GetStream()->GetSize(), 0);
    EXPECT_EQ(p.EXIF_TAGS.GetTagsCount(), 0);
    EXPECT_EQ(p.EXIF_ORIENTATION, 0);
    EXPECT_EQ(p.TIFF_ORIENTATION, 8);
    // Only the first APP1 marker goes.
    ASSERT_EQ(p.JPEG_MARKERLIST.GetCount(), 2);
    EXPECT_EQ(p.JPEG_MARKERLIST.GetMarkerType(1), 0xE1);
    EXPECT_EQ(p.JPEG_MARKERLIST.GetMarkerLength(1), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.JPEG_MARKERLIST.GetMarkerData(1)), 5), "exif2");

    // ResetInfo forgets what a read found and keeps the writing choices.
    p.IPTC_INFO.AddStringItem(2, 120, "x");
    p.GIF_COMMENTS = {"c"};
    p.PNG_TEXTKEYS = {"k"};
    p.PNG_TEXTVALUES = {"v"};
    p.TIFF_DOCUMENTNAME = p.TIFF_IMAGEDESCRIPTION = p.TIFF_PAGENAME = "t";
    p.TGA_DESCRIPTOR = p.TGA_AUTHOR = p.TGA_IMAGENAME = "g";
    p.PXM_COMMENTS = {"p"};
    p.GetImagingAnnot();
    p.GetInputICC()->LoadFromBuffer("icc", 3);
    p.GetOutputICC();
    p.JPEG_QUALITY = 42;
    p.GIF_DELAYTIME = 7;
    p.PDF_TITLE = "kept";
    p.ResetInfo();
    EXPECT_EQ(p.IPTC_INFO.GetCount(), 0);
    EXPECT_EQ(p.JPEG_MARKERLIST.GetCount(), 0);
    EXPECT_TRUE(p.GIF_COMMENTS.empty() && p.PNG_TEXTKEYS.empty() && p.PNG_TEXTVALUES.empty() &&
                p.PXM_COMMENTS.empty());
    EXPECT_EQ(p.TIFF_DOCUMENTNAME + p.TIFF_IMAGEDESCRIPTION + p.TIFF_PAGENAME, "");
    EXPECT_EQ(p.TGA_DESCRIPTOR + p.TGA_AUTHOR + p.TGA_IMAGENAME, "");
    EXPECT_FALSE(p.HasImagingAnnot());
    EXPECT_FALSE(p.HasInputICC());
    EXPECT_TRUE(p.HasOutputICC());
    EXPECT_EQ(p.JPEG_QUALITY, 42);
    EXPECT_EQ(p.GIF_DELAYTIME, 7);
    EXPECT_EQ(p.PDF_TITLE, "kept");
}

TEST(IOParamsVals, AssignCopiesAllButTheExceptionsThroughTheSetters)
{
    TIOParamsVals src;
    FillStoredFields(src);
    src.ISNATIVEPIXELFORMAT = true;
    src.JPEG_WARNINGTOT = 5;
    src.MEDIAFILE_FRAMECOUNT = 50;
    src.MEDIAFILE_FRAMEDELAYTIME = 51;
    src.TIFF_IMAGEINDEX = 1;
    src.GIF_IMAGEINDEX = 2;
    src.CUR_IMAGEINDEX = 9;
    src.EXIF_ORIENTATION = 5;  // differs from TIFF_ORIENTATION (6)
    src.EXIF_XRESOLUTION = 71.5;
    src.GETTHUMBNAIL = true;
    src.JPEG_GETEXIFTHUMBNAIL = false;
    src.EXIF_MAKE = "maker";
    src.EXIF_TAGS.GetStream()->WriteBuffer("\x01\x00zz", 4);
    src.EXIF_TAGS.Update();

    TFakeOwner owner;
    TIOParamsVals dst(&owner);
    dst.JPEG_WARNINGTOT = 1;
    dst.MEDIAFILE_FRAMECOUNT = 2;
    dst.EXIF_THUMBNAIL = std::make_unique<TKXBitmap>(3, 2, kx24RGB);
    dst.GetOutputICC();
    dst.GetImagingAnnot();
    owner.ViewDPI.clear();

    dst.Assign(&src);
    EXPECT_FALSE(dst.ISNATIVEPIXELFORMAT);
    EXPECT_EQ(dst.JPEG_WARNINGTOT, 1);
    EXPECT_EQ(dst.MEDIAFILE_FRAMECOUNT, 2);
    EXPECT_EQ(dst.MEDIAFILE_FRAMEDELAYTIME, 0);
    EXPECT_EQ(owner.ViewDPI, (std::vector<std::pair<char, int>>{{'x', 72}, {'y', 96}}));
    EXPECT_EQ(dst.EXIF_XRESOLUTION, 71.5);
    for (int32_t v : {dst.IMAGEINDEX, dst.TIFF_IMAGEINDEX, dst.GIF_IMAGEINDEX, dst.DCX_IMAGEINDEX,
                      dst.ICO_IMAGEINDEX, dst.CUR_IMAGEINDEX})
        EXPECT_EQ(v, 9);
    EXPECT_EQ(dst.TIFF_ORIENTATION, 6);
    EXPECT_EQ(dst.EXIF_ORIENTATION, 6);
    EXPECT_FALSE(dst.GETTHUMBNAIL);
    EXPECT_EQ(dst.EXIF_MAKE, "maker");
    EXPECT_EQ(dst.GIF_COMMENTS, src.GIF_COMMENTS);
    EXPECT_EQ(dst.GetColorMapItem(2), (TRGB{250, 251, 252}));
    EXPECT_EQ(dst.JPEG_MARKERLIST.GetCount(), 1);
    EXPECT_EQ(dst.IPTC_INFO.GetStrings(0), "abc");
    EXPECT_EQ(dst.EXIF_TAGS.GetTagsCount(), 1);
    EXPECT_EQ(dst.EXIF_TAGS.GetStream()->GetSize(), 4);
    // Source has an input profile but no output profile and no annotations.
    ASSERT_TRUE(dst.HasInputICC());
    EXPECT_EQ(dst.GetInputICC()->GetRawLength(), 7);
    EXPECT_FALSE(dst.HasOutputICC());
    EXPECT_FALSE(dst.HasImagingAnnot());
    // Source has no thumbnail: this record keeps its own.
    ASSERT_NE(dst.EXIF_THUMBNAIL, nullptr);
    EXPECT_EQ(dst.EXIF_THUMBNAIL->GetWidth(), 3);

    // A source thumbnail is copied; the copy is independent.
    src.EXIF_THUMBNAIL = std::make_unique<TKXBitmap>(5, 4, kx8g);
    dst.Assign(&src);
    src.EXIF_THUMBNAIL.reset();
    src.SetColorMapItem(0, TRGB{99, 99, 99});
    ASSERT_NE(dst.EXIF_THUMBNAIL, nullptr);
    EXPECT_EQ(dst.EXIF_THUMBNAIL->GetWidth(), 5);
    EXPECT_EQ(dst.GetColorMapItem(0), (TRGB{1, 2, 3}));
}

TEST(IOParamsVals, AssignCompressionInfoCopiesOnlyTheWritingChoices)
{
    TIOParamsVals src, dst;
    FillStoredFields(src);
    src.GIF_INTERLACED = true;
    src.TGA_GRAYLEVEL = true;
    dst.AssignCompressionInfo(&src);
    EXPECT_EQ(dst.BITSPERSAMPLE, 5);
    EXPECT_EQ(dst.SAMPLESPERPIXEL, 4);
    EXPECT_EQ(dst.TIFF_COMPRESSION, ioTIFF_LZW);
    EXPECT_EQ(dst.TIFF_ORIENTATION, 6);
    EXPECT_EQ(dst.EXIF_ORIENTATION, 6);
    EXPECT_EQ(dst.TIFF_FILLORDER, 2);
    EXPECT_EQ(dst.JPEG_QUALITY, 93);
    EXPECT_TRUE(dst.JPEG_PROGRESSIVE);
    EXPECT_EQ(dst.J2000_RATE, 0.25);
    EXPECT_EQ(dst.BMP_VERSION, ioBMP_BMOS2V2);
    EXPECT_EQ(dst.PNG_COMPRESSION, 9);
    EXPECT_TRUE(dst.GIF_INTERLACED);
    EXPECT_TRUE(dst.TGA_GRAYLEVEL);
    // Not writing choices of this kind: delay, paper, metadata, size.
    EXPECT_EQ(dst.GIF_DELAYTIME, 0);
    EXPECT_EQ(dst.PS_PAPERWIDTH, 595);
    EXPECT_EQ(dst.PDF_COMPRESSION, ioPDF_G4FAX);
    EXPECT_EQ(dst.WIDTH, 0);
    EXPECT_EQ(dst.FILENAME, "");
    EXPECT_EQ(dst.JPEG_MARKERLIST.GetCount(), 0);
}

TEST(IOParamsVals, FileTypeText)
{
    // The names come from the format registry; build it when the library start has not.
    const bool built = Kestrixio::kxgFileFormats().empty();
    if (built)
        Kestrixio::KXFormatsStart();
    struct Case {
        int Type;
        void (*Setup)(TIOParamsVals&);
        const char* Expected;
    };
    const Case cases[] = {
        {0, [](TIOParamsVals&) {}, ""},
        {15, [](TIOParamsVals&) {}, ""},
        {1, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_LZW; }, "TIFF Bitmap (TIF) LZW"},
        {1, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_G3FAX2D; }, "TIFF Bitmap (TIF) Group 3 Fax 2D"},
        {1, [](TIOParamsVals& p) { p.TIFF_COMPRESSION = ioTIFF_UNKNOWN; }, "TIFF Bitmap (TIF)"},
        {3, [](TIOParamsVals& p) { p.JPEG_COLORSPACE = ioJPEG_RGB; }, "JPEG Bitmap (JPG)"},
        {3, [](TIOParamsVals& p) { p.JPEG_COLORSPACE = ioJPEG_GRAYLEV; }, "JPEG Bitmap (JPG) Gray level"},
        {5, [](TIOParamsVals& p) { p.BMP_VERSION = ioBMP_BMOS2V1; }, "Windows Bitmap (BMP) OS/2 v.1"},
        {11, [](TIOParamsVals& p) { p.TGA_COMPRESSED = false; }, "Targa Bitmap (TGA) Uncompressed"},
        {20, [](TIOParamsVals& p) { p.RAW_CAMERA = "Canon"; }, "Camera RAW (CRW) (Canon)"},
    };
    for (const Case& c : cases) {
        TIOParamsVals p;
        p.FILETYPE = c.Type;
        c.Setup(p);
        EXPECT_EQ(p.GetFileTypeStr(), c.Expected) << c.Type;
        EXPECT_EQ(p.GetProperty("FILETYPESTR"), c.Expected);
    }
    if (built)
        Kestrixio::KXFormatsStop();
}

// ---------------------------------------------------------------------------
// Stream form

TEST(IOParamsVals, StreamRoundTripKeepsEveryStoredFieldAndNoEXIF)
{
    TIOParamsVals src;
    FillStoredFields(src);
    src.EXIF_MAKE = "not stored";
    src.JPEG_WARNINGTOT = 4;
    EXPECT_FALSE(src.HasOutputICC());
    const std::string bytes = StreamBytes(src);
    // Saving asks for the annotations and both profiles.
    EXPECT_TRUE(src.HasImagingAnnot());
    ASSERT_TRUE(src.HasOutputICC());
    EXPECT_EQ(src.GetOutputICC()->GetRawLength(), 0);

    TIOParamsVals back;
    LoadBytes(back, bytes);
    EXPECT_EQ(StreamBytes(back), bytes);
    EXPECT_EQ(back.FILENAME, "photo.jpg");
    EXPECT_EQ(back.DPIX, 72);
    EXPECT_EQ(back.COLORMAPCOUNT, 3);
    EXPECT_EQ(back.GetColorMapItem(2), (TRGB{250, 251, 252}));
    EXPECT_EQ(back.IMAGEINDEX, 2);
    EXPECT_EQ(back.GIF_COMMENTS, src.GIF_COMMENTS);
    EXPECT_EQ(back.GIF_ACTION, ioGIF_RestorePrev);
    EXPECT_EQ(back.ICO_SIZES[1].ww, 32);
    EXPECT_EQ(back.ICO_BITCOUNT[1], 24);
    EXPECT_EQ(back.JPEG_MARKERLIST.GetMarkerType(0), 0xFE);
    EXPECT_EQ(back.IPTC_INFO.GetStrings(0), "abc");
    EXPECT_EQ(back.GetInputICC()->GetRawLength(), 7);
    EXPECT_EQ(back.TGA_DATE, 45000.5);
    EXPECT_EQ(back.BMPRAW_HEADERSIZE, 12);
    // Not stored: the EXIF group and the warnings.
    EXPECT_EQ(back.EXIF_MAKE, "");
    EXPECT_EQ(back.EXIF_XRESOLUTION, 0.0);
    EXPECT_EQ(back.JPEG_WARNINGTOT, 0);
}

TEST(IOParamsValsInterop, PythonStructReaderReadsTheStream)
{
    TIOParamsVals p;
    FillStoredFields(p);
    kxtest::TempDir dir;
    p.SaveToFile(dir.file("params.bin"));

    // Written from the layout table alone; prints the values it read.
    const std::string script = R"PY(
import struct, sys
d = open(sys.argv[1], 'rb').read()
pos = 0
def take(fmt):
    global pos
    v = struct.unpack_from('<' + fmt, d, pos)
    pos += struct.calcsize('<' + fmt)
    return v if len(v) > 1 else v[0]
def s():
    global pos
    n = take('i'); v = d[pos:pos + n].decode(); pos += n; return v
def lst(): return [s() for _ in range(take('i'))]
def rgb(): b, g, r = take('3B'); return (r, g, b)
out = {}
out['version'] = take('i'); out['FILENAME'] = s(); out['FILETYPE'] = take('i')
out['BPS'], out['SPP'], out['W'], out['H'], out['DPIX'], out['DPIY'] = take('6i')
out['PAL'] = [rgb() for _ in range(take('i'))]
out['IMAGEINDEX'], out['IMAGECOUNT'], out['GETTHUMB'] = take('iiB')
take('BiBiii'); s(); s(); s(); take('ii')
out['TIFF_IMAGECOUNT'], out['TIFF_ORIENTATION'], out['TIFF_JPEGQUALITY'] = take('iii')
take('B'); out['TIFF_FILLORDER'] = take('i')
out['GIF_VERSION'] = s(); take('iiii'); take('B'); rgb(); take('B'); take('ii'); rgb(); take('i')
take('i'); out['GIF_COMMENTS'] = lst(); take('B')
take('BiBBiB'); take('B')
take('B'); markers = []
for _ in range(take('i')):
    t = take('B'); n = take('i'); markers.append((t, d[pos:pos + n].decode())); pos += n
out['MARKERS'] = markers
take('ii'); take('BB'); take('B'); out['J2000_RATE'] = take('d'); take('B')
take('iBBB'); take('i'); rgb()
out['ICO_SIZES'] = [take('ii') for _ in range(16)][:2]
out['ICO_BITCOUNT'] = list(take('16i'))[:2]
take('iii'); rgb()
take('B'); rgb(); take('B'); take('i'); out['PNG_KEYS'] = lst(); lst()
take('iiB'); s(); s(); out['TGA_DATE'] = take('d'); s(); rgb(); take('dd'); take('B')
take('i'); items = []
for _ in range(take('i')):
    r, ds, n = take('iii'); items.append((r, ds, d[pos:pos + n].decode())); pos += n
out['IPTC'] = items
lst(); take('ii'); take('iiB'); out['PS_TITLE'] = s(); take('iiB'); [s() for _ in range(6)]
take('i')
icc_in = take('i'); pos += icc_in; out['ICC'] = (icc_in, take('i'))
take('B'); out['RAW_GAMMA'] = take('d'); take('ddd'); take('BBBB'); s(); take('BB'); take('ii')
out['BMPRAW'] = take('BBii')
out['rest'] = len(d) - pos
for k, v in out.items(): print(k, v)
)PY";
    kxtest::WriteFileBytes(dir.file("read.py"), script);
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("read.py") + " " +
                                     dir.file("params.bin"),
                                 &out),
              0);
    EXPECT_EQ(out,
              "version 26\n"
              "FILENAME photo.jpg\n"
              "FILETYPE 3\n"
              "BPS 5\nSPP 4\nW 640\nH 480\nDPIX 72\nDPIY 96\n"
              "PAL [(3, 2, 1), (6, 5, 4), (252, 251, 250)]\n"
              "IMAGEINDEX 2\nIMAGECOUNT 7\nGETTHUMB 1\n"
              "TIFF_IMAGECOUNT 7\nTIFF_ORIENTATION 6\nTIFF_JPEGQUALITY 55\nTIFF_FILLORDER 2\n"
              "GIF_VERSION GIF87a\n"
              "GIF_COMMENTS ['first', '', 'third']\n"
              "MARKERS [(254, 'hello')]\n"
              "J2000_RATE 0.25\n"
              "ICO_SIZES [(64, 64), (32, 16)]\n"
              "ICO_BITCOUNT [8, 24]\n"
              "PNG_KEYS ['Title', 'Author']\n"
              "TGA_DATE 45000.5\n"
              "IPTC [(2, 120, 'abc')]\n"
              "PS_TITLE ps\n"
              "ICC (7, 0)\n"
              "RAW_GAMMA 0.45\n"
              "BMPRAW (1, 1, 32, 12)\n"
              "rest 0\n");
}

TEST(IOParamsVals, VersionZeroStream)
{
    TBuilder b;
    b.I32(0).Str("old.pcx").U8(4);  // FILETYPE as one byte
    b.Fill(6, 8);                    // bits, samples, size, resolution
    b.I32(1).Rgb(9, 8, 7);           // palette
    b.U8(ioTIFF_PACKBITS).I32(0).U8(ioTIFF_RGB).Fill(3, 0).Str("").Str("").Str("").Fill(2, -1);
    b.Str("GIF87a").Fill(4, 0).U8(0).Rgb(0, 0, 0).U8(1).Fill(2, 0).Rgb(0, 0, 0).I32(0);
    b.U8(ioJPEG_GRAYLEV).I32(60).U8(0).U8(0).I32(0).U8(0);
    b.I32(5).U8(ioPCX_UNCOMPRESSED).U8(ioBMP_BM).U8(ioBMP_RLE);
    b.I32(11).I32(12);  // icon words of version 0: skipped
    b.I32(13).I32(14);  // cursor words of version 0: skipped
    b.U8(1).Rgb(1, 1, 1).U8(ioPNG_FILTER_SUB).I32(3);

    TIOParamsVals p;
    p.SetImageIndex(5);
    p.CUR_XHOTSPOT = 6;
    p.CUR_YHOTSPOT = 7;
    p.TGA_AUTHOR = "kept";
    LoadBytes(p, b.b);
    EXPECT_EQ(p.FILENAME, "old.pcx");
    EXPECT_EQ(p.FILETYPE, 4);
    EXPECT_EQ(p.COLORMAPCOUNT, 1);
    EXPECT_EQ(p.GetColorMapItem(0), (TRGB{7, 8, 9}));
    EXPECT_EQ(p.TIFF_COMPRESSION, ioTIFF_PACKBITS);
    EXPECT_TRUE(p.GIF_INTERLACED);
    EXPECT_EQ(p.JPEG_QUALITY, 60);
    EXPECT_EQ(p.BMP_COMPRESSION, ioBMP_RLE);
    EXPECT_EQ(p.ICO_IMAGEINDEX, 0);
    EXPECT_EQ(p.CUR_IMAGEINDEX, 0);
    EXPECT_EQ(p.CUR_XHOTSPOT, 0);
    EXPECT_EQ(p.CUR_YHOTSPOT, 0);
    EXPECT_EQ(p.PNG_COMPRESSION, 3);
    EXPECT_EQ(p.IMAGEINDEX, 5);  // not in version 0
    EXPECT_EQ(p.JPEG_SCALE, ioJPEG_FULLSIZE);
    EXPECT_EQ(p.TGA_AUTHOR, "kept");
}

TEST(IOParamsVals, Version24StreamKeepsTheLaterFields)
{
    // A version 26 stream without its version 25 and 26 items is a version 24 stream.
    TIOParamsVals src;
    FillStoredFields(src);
    std::string b = StreamBytes(src);
    TBuilder head;
    head.I32(24);
    b.replace(0, 4, head.b);
    // Item 6 (image index, count, thumbnail flag) follows the palette.
    const size_t item6 = 4 + 4 + 9 + 4 + 6 * 4 + 4 + 3 * 3;
    b.erase(item6, 9);
    // TIFF_FILLORDER is the last word of the TIFF part, right before GIF_VERSION.
    const size_t gif = b.find(std::string("\x06\x00\x00\x00GIF87a", 10));
    ASSERT_NE(gif, std::string::npos);
    b.erase(gif - 4, 4);

    TIOParamsVals p;
    p.SetImageIndex(11);
    p.IMAGECOUNT = 12;
    p.GETTHUMBNAIL = false;
    p.TIFF_FILLORDER = 1;
    LoadBytes(p, b);
    EXPECT_EQ(p.IMAGEINDEX, 11);
    EXPECT_EQ(p.IMAGECOUNT, 12);
    EXPECT_FALSE(p.GETTHUMBNAIL);
    EXPECT_EQ(p.TIFF_FILLORDER, 1);
    // Everything else was read, up to the headerless-pixel fields at the end.
    EXPECT_EQ(p.TIFF_IMAGEINDEX, 2);
    EXPECT_EQ(p.TIFF_JPEGQUALITY, 55);
    EXPECT_EQ(p.GIF_VERSION, "GIF87a");
    EXPECT_EQ(p.PNG_TEXTKEYS, src.PNG_TEXTKEYS);
    EXPECT_EQ(p.BMPRAW_ROWALIGN, 32);
}

TEST(IOParamsVals, VersionsAboveTheCurrentOneReadAsIt)
{
    TIOParamsVals src;
    FillStoredFields(src);
    std::string b = StreamBytes(src);
    b[0] = 99;
    TIOParamsVals p;
    LoadBytes(p, b);
    EXPECT_EQ(p.TIFF_FILLORDER, 2);
    EXPECT_EQ(p.BMPRAW_HEADERSIZE, 12);
}

TEST(IOParamsVals, FilesRoundTripAndMissingFilesRaise)
{
    kxtest::TempDir dir;
    TIOParamsVals src;
    FillStoredFields(src);
    src.SaveToFile(dir.file("p.bin"));
    TIOParamsVals p;
    p.LoadFromFile(dir.file("p.bin"));
    EXPECT_EQ(p.PDF_PRODUCER, "Lineshift");
    EXPECT_THROW(p.LoadFromFile(dir.file("missing.bin")), EFOpenError);
    EXPECT_THROW(p.SaveToFile(dir.file("no/such/dir/p.bin")), EFCreateError);
}

// ---------------------------------------------------------------------------
// Text keys

TEST(IOParamsVals, EveryKeyIsKnown)
{
    static const char* const kKeys[] = {
        "FILENAME", "FILETYPESTR", "FILETYPE", "BITSPERSAMPLE", "SAMPLESPERPIXEL", "WIDTH", "HEIGHT", "DPIX",
        "DPIY", "COLORMAPCOUNT", "ISNATIVEPIXELFORMAT", "IMAGEINDEX", "IMAGECOUNT", "GETTHUMBNAIL",
        "TIFF_COMPRESSION", "TIFF_IMAGEINDEX", "TIFF_IMAGECOUNT", "TIFF_JPEGQUALITY", "TIFF_PHOTOMETINTEPRET",
        "TIFF_PLANARCONF", "TIFF_XPOS", "TIFF_YPOS", "TIFF_DOCUMENTNAME", "TIFF_IMAGEDESCRIPTION",
        "TIFF_PAGENAME", "TIFF_PAGENUMBER", "TIFF_PAGECOUNT", "TIFF_JPEGCOLORSPACE", "TIFF_FILLORDER",
        "TIFF_ORIENTATION", "TIFF_ENABLEADJUSTORIENTATION", "DCX_IMAGEINDEX", "GIF_VERSION", "GIF_IMAGEINDEX",
        "GIF_IMAGECOUNT", "GIF_XPOS", "GIF_YPOS", "GIF_DELAYTIME", "GIF_TRANSPARENT", "GIF_TRANSPCOLOR",
        "GIF_INTERLACED", "GIF_WINWIDTH", "GIF_WINHEIGHT", "GIF_BACKGROUND", "GIF_RATIO", "JPEG_COLORSPACE",
        "JPEG_QUALITY", "JPEG_DCTMETHOD", "JPEG_OPTIMALHUFFMAN", "JPEG_SMOOTH", "JPEG_PROGRESSIVE",
        "JPEG_SCALE_USED", "JPEG_SCALE", "JPEG_ENABLEADJUSTORIENTATION", "JPEG_GETEXIFTHUMBNAIL",
        "JPEG_WARNINGTOT", "JPEG_WARNINGCODE", "JPEG_ORIGINALWIDTH", "JPEG_ORIGINALHEIGHT", "PCX_VERSION",
        "PCX_COMPRESSION", "BMP_VERSION", "BMP_COMPRESSION", "ICO_IMAGEINDEX", "ICO_BACKGROUND",
        "CUR_IMAGEINDEX", "CUR_XHOTSPOT", "CUR_YHOTSPOT", "CUR_BACKGROUND", "PNG_INTERLACED", "PNG_BACKGROUND",
        "PNG_FILTER", "PNG_COMPRESSION", "TGA_XPOS", "TGA_YPOS", "TGA_COMPRESSED", "TGA_DESCRIPTOR",
        "TGA_AUTHOR", "TGA_DATE", "TGA_IMAGENAME", "TGA_BACKGROUND", "TGA_ASPECTRATIO", "TGA_GAMMA",
        "TGA_GRAYLEVEL", "J2000_COLORSPACE", "J2000_RATE", "J2000_SCALABLEBY", "PS_PAPERWIDTH",
        "PS_PAPERHEIGHT", "PS_COMPRESSION", "PS_TITLE", "PDF_PAPERWIDTH", "PDF_PAPERHEIGHT", "PDF_COMPRESSION",
        "PDF_TITLE", "PDF_AUTHOR", "PDF_SUBJECT", "PDF_KEYWORDS", "PDF_CREATOR", "PDF_PRODUCER", "EXIF_HASEXIF",
        "EXIF_IMAGEDESCRIPTION", "EXIF_MAKE", "EXIF_MODEL", "EXIF_ORIENTATION", "EXIF_XRESOLUTION",
        "EXIF_YRESOLUTION", "EXIF_RESOLUTIONUNIT", "EXIF_SOFTWARE", "EXIF_DATETIME", "EXIF_COPYRIGHT",
        "EXIF_EXPOSURETIME", "EXIF_FNUMBER", "EXIF_EXPOSUREPROGRAM", "EXIF_EXIFVERSION",
        "EXIF_DATETIMEORIGINAL", "EXIF_DATETIMEDIGITIZED", "EXIF_COMPRESSEDBITSPERPIXEL",
        "EXIF_SHUTTERSPEEDVALUE", "EXIF_APERTUREVALUE", "EXIF_BRIGHTNESSVALUE", "EXIF_EXPOSUREBIASVALUE",
        "EXIF_MAXAPERTUREVALUE", "EXIF_SUBJECTDISTANCE", "EXIF_METERINGMODE", "EXIF_LIGHTSOURCE", "EXIF_FLASH",
        "EXIF_FOCALLENGTH", "EXIF_SUBSECTIME", "EXIF_SUBSECTIMEORIGINAL", "EXIF_SUBSECTIMEDIGITIZED",
        "EXIF_FLASHPIXVERSION", "EXIF_COLORSPACE", "EXIF_EXIFIMAGEWIDTH", "EXIF_EXIFIMAGEHEIGHT",
        "EXIF_RELATEDSOUNDFILE", "EXIF_FOCALPLANEXRESOLUTION", "EXIF_FOCALPLANEYRESOLUTION",
        "EXIF_FOCALPLANERESOLUTIONUNIT", "EXIF_EXPOSUREINDEX", "EXIF_SENSINGMETHOD", "EXIF_FILESOURCE",
        "EXIF_SCENETYPE", "EXIF_USERCOMMENT", "EXIF_USERCOMMENTCODE", "RAW_HALFSIZE", "RAW_GAMMA", "RAW_BRIGHT",
        "RAW_REDSCALE", "RAW_BLUESCALE", "RAW_QUICKINTERPOLATE", "RAW_USEAUTOWB", "RAW_USECAMERAWB",
        "RAW_FOURCOLORRGB", "RAW_CAMERA", "RAW_GETEXIFTHUMBNAIL", "RAW_AUTOADJUSTCOLORS",
        "MEDIAFILE_FRAMECOUNT", "MEDIAFILE_FRAMEDELAYTIME",
    };
    TIOParamsVals p;
    p.SetColorMap(nullptr, 1);
    for (const char* k : kKeys)
        EXPECT_NE(p.GetProperty(k), "INVALID PROPERTY") << k;
    EXPECT_NE(p.GetProperty("COLORMAPITEM0"), "INVALID PROPERTY");
    for (const char* k : {"NOPE", "", "EXIF_ARTIST", "GIF_ACTION", "TIFF_LZWCOMPFUNC", "EXIF_XPTITLE"})
        EXPECT_EQ(p.GetProperty(k), "INVALID PROPERTY") << k;
}

TEST(IOParamsVals, KeyCases)
{
    struct Case {
        const char* SetKey;
        const char* Value;
        const char* GetKey;
        const char* Expected;
    };
    const Case cases[] = {
        {"gif_delaytime", "25", "GIF_DELAYTIME", "25"},
        {"GIF_\tDELAY\x7FTIME", " 26\r\n", "Gif_DelayTime", "26"},
        {"GIF_INTERLACED", "1", "GIF_INTERLACED", "1"},
        {"GIF_INTERLACED", "2", "GIF_INTERLACED", "1"},     // neither 0 nor 1: unchanged
        {"GIF_INTERLACED", "TRUE", "GIF_INTERLACED", "0"},  // not a number: 0
        {"TIFF_ENABLEADJUSTORIENTATION", "t", "TIFF_ENABLEADJUSTORIENTATION", "1"},
        {"RAW_HALFSIZE", "yes", "RAW_HALFSIZE", "0"},
        {"DPIX", "many", "DPIX", "1"},
        {"DPIX", "many", "EXIF_XRESOLUTION", "1"},
        {"EXIF_XRESOLUTION", "300.7", "DPIX", "300"},
        {"EXIF_FNUMBER", "2,8", "EXIF_FNUMBER", "2.8"},
        {"EXIF_FNUMBER", "1.25e1", "EXIF_FNUMBER", "12.5"},
        {"TGA_GAMMA", "fast", "TGA_GAMMA", "0"},
        {"TGA_GAMMA", "nan", "TGA_GAMMA", "0"},
        {"SAMPLESPERPIXEL", "x", "SAMPLESPERPIXEL", "8"},
        {"PDF_PAPERHEIGHT", "x", "PDF_PAPERHEIGHT", "842"},
        {"PNG_COMPRESSION", "99999999999", "PNG_COMPRESSION", "1"},
        {"FILETYPE", "3", "FILETYPE", "0"},
        {"FILENAME", "x.jpg", "FILENAME", ""},
        {"GIF_IMAGECOUNT", "4", "GIF_IMAGECOUNT", "0"},
        {"IMAGECOUNT", "4", "GIF_IMAGECOUNT", "4"},
        {"ICO_IMAGEINDEX", "3", "TIFF_IMAGEINDEX", "3"},
        {"EXIF_ORIENTATION", "6", "TIFF_ORIENTATION", "6"},
        {"JPEG_GETEXIFTHUMBNAIL", "true", "GETTHUMBNAIL", "1"},
        {"JPEG_SCALE", "4", "JPEG_SCALE", "4"},
        {"JPEG_SCALE", "5", "JPEG_SCALE", "4"},  // out of the enumeration: unchanged
        {"JPEG_SCALE", "-1", "JPEG_SCALE", "4"},
        {"PDF_COMPRESSION", "256", "PDF_COMPRESSION", "2"},
        {"GIF_BACKGROUND", "1, 2 ,3", "GIF_BACKGROUND", "1,2,3"},
        {"PNG_BACKGROUND", "300,x", "PNG_BACKGROUND", "44,0,0"},
        {"PS_TITLE", "Title\twith tab", "PS_TITLE", "Titlewith tab"},
        {"TGA_DATE", "2024-02-29", "TGA_DATE", "2024-02-29"},
        {"TGA_DATE", "2023-02-29", "TGA_DATE", "2024-02-29"},  // not a date: unchanged
        {"TGA_DATE", "yesterday", "TGA_DATE", "2024-02-29"},
        {"UNKNOWN_KEY", "1", "UNKNOWN_KEY", "INVALID PROPERTY"},
    };
    TIOParamsVals p;
    for (const Case& c : cases) {
        p.SetProperty(c.SetKey, c.Value);
        EXPECT_EQ(p.GetProperty(c.GetKey), c.Expected) << c.SetKey << " = " << c.Value;
    }
    EXPECT_EQ(p.TGA_DATE, 45351.0);  // 29 February 2024
}

TEST(IOParamsVals, PaletteKeys)
{
    TIOParamsVals p;
    EXPECT_EQ(p.GetProperty("COLORMAPITEM0"), "INVALID PROPERTY");
    const TRGB pal[2] = {{1, 2, 3}, {4, 5, 6}};
    p.SetColorMap(pal, 2);
    EXPECT_EQ(p.GetProperty("COLORMAPITEM1"), "6,5,4");
    EXPECT_EQ(p.GetProperty("colormapitem"), "3,2,1");     // no number: entry 0
    EXPECT_EQ(p.GetProperty("COLORMAPITEMx"), "3,2,1");    // not a number: entry 0
    EXPECT_EQ(p.GetProperty("COLORMAPITEM2"), "INVALID PROPERTY");
    EXPECT_EQ(p.GetProperty("COLORMAPITEM-1"), "INVALID PROPERTY");
    p.SetProperty("COLORMAPITEM1", "10,20,30");
    p.SetProperty("COLORMAPITEM2", "7,7,7");
    p.SetProperty("COLORMAPITEM-5", "7,7,7");
    EXPECT_EQ(p.GetColorMapItem(1), (TRGB{30, 20, 10}));
    EXPECT_EQ(p.COLORMAPCOUNT, 2);
    EXPECT_EQ(p.COLORMAP.size(), 2u);
}

// ---------------------------------------------------------------------------
// Holders

TEST(IOParamsHolders, ProfileBytesThatDoNotOpenStillRoundTrip)
{
    TKXICC icc;
    EXPECT_FALSE(icc.LoadFromBuffer("\x00\x01profile", 9));
    EXPECT_EQ(icc.GetRawLength(), 9);
    EXPECT_FALSE(icc.IsValid());
    uint8_t px[3] = {1, 2, 3}, out[3] = {};
    EXPECT_FALSE(icc.Transform(&icc, 1, 1, 0, 0, px, out, 1));

    TMemoryStream s;
    icc.SaveToStream(&s, false);
    icc.SaveToStream(&s, true);
    EXPECT_EQ(s.GetSize(), 4 + 9 + 9);
    s.SetPosition(0);
    TKXICC a, b;
    a.LoadFromStream(&s, false);
    b.LoadFromStream(&s, true);  // the rest of the stream
    for (TKXICC* p : {&a, &b}) {
        ASSERT_EQ(p->GetRawLength(), 9);
        EXPECT_EQ(std::memcmp(p->GetRaw(), "\x00\x01profile", 9), 0);
    }

    TKXICC c;
    c.Assign(&a);
    EXPECT_EQ(c.GetRawLength(), 9);
    EXPECT_TRUE(c.Assign_sRGBProfile());
    EXPECT_TRUE(c.IsValid());
    EXPECT_EQ(c.GetRawLength(), 0);
    c.Assign(&a);
    c.Assign(nullptr);
    EXPECT_EQ(c.GetRaw(), nullptr);
}

TEST(IOParamsHolders, TagBlockCopiesAndRereadsItsCount)
{
    TKXTagsHandler t;
    t.Update();
    EXPECT_EQ(t.GetTagsCount(), 0);
    t.GetStream()->WriteBuffer("\x03\x01rest", 6);
    t.Update();
    EXPECT_EQ(t.GetTagsCount(), 0x0103);
    TKXTagsHandler u;
    u.Assign(&t);
    EXPECT_EQ(u.GetTagsCount(), 0x0103);
    EXPECT_EQ(u.GetStream()->GetSize(), 6);
    t.Clear();
    EXPECT_EQ(t.GetTagsCount(), 0);
    EXPECT_EQ(u.GetStream()->GetSize(), 6);
}
