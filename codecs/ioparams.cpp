// The parameter record: defaults, reset, copies, the coupled setters, the palette and the
// file-type text; and the small holders it owns.
#include "codecs/ioparams.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "codecs/formats.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/sysutils.h"
#include "platform/exceptions.h"

namespace Kestrixio {

TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC = nullptr;
TTIFFLZWCompFunc DefTIFF_LZWCOMPFUNC = nullptr;

}  // namespace Kestrixio

namespace {

using Kxcoreutils::KXDaysFromCivil;

// Today (local time) as a date-time value: whole days since 30 December 1899.
double CurrentDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return static_cast<double>(KXDaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) -
                               KXDaysFromCivil(1899, 12, 30));
}

// Trunc toward zero into an int32, with NaN as 0 and the limits for huge values.
int32_t TruncToInt32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(std::trunc(v));
}

template <class T, size_t N>
T GetIndexed(const std::array<T, N>& a, int Index)
{
    return Index >= 0 && static_cast<size_t>(Index) < N ? a[static_cast<size_t>(Index)] : T{};
}

template <class T, size_t N>
void SetIndexed(std::array<T, N>& a, int Index, T Value)
{
    if (Index >= 0 && static_cast<size_t>(Index) < N)
        a[static_cast<size_t>(Index)] = Value;
}

}  // namespace

// ---------------------------------------------------------------------------
// TKXTagsHandler

TKXTagsHandler::TKXTagsHandler() { Update(); }

void TKXTagsHandler::Update()
{
    FCount = 0;
    Tiffilt::TIFFBindStream(FEnv, &FStream, 0);
    FEnv.Intel = true;
    const int64_t size = FStream.GetSize();
    if (size < 2)
        return;
    const auto* p = static_cast<const uint8_t*>(FStream.Memory());
    FCount = p[0] | p[1] << 8;
    const int64_t whole = std::min<int64_t>(FCount, (size - 2) / 12);
    FEnv.Tags.resize(static_cast<size_t>(whole));
    for (int64_t i = 0; i < whole; ++i) {
        const uint8_t* e = p + 2 + 12 * i;
        Tiffilt::TTIFFTAG& t = FEnv.Tags[static_cast<size_t>(i)];
        t.Tag = Tiffilt::TIFFGet16(FEnv, e);
        t.FieldType = Tiffilt::TIFFGet16(FEnv, e + 2);
        t.Count = Tiffilt::TIFFGet32(FEnv, e + 4);
        t.Value = Tiffilt::TIFFGet32(FEnv, e + 8);
    }
    FEnv.NumTags = static_cast<uint16_t>(whole);
}

void TKXTagsHandler::Clear()
{
    FStream.Clear();
    Update();
}

void TKXTagsHandler::Assign(TKXTagsHandler* Source)
{
    if (Source == this)
        return;
    FStream.Clear();
    if (Source && Source->FStream.GetSize() > 0)
        FStream.WriteBuffer(Source->FStream.Memory(), Source->FStream.GetSize());
    FStream.SetPosition(0);
    Update();
}

// ---------------------------------------------------------------------------
// TIOParamsVals

TIOParamsVals::TIOParamsVals(IKXIOParamsOwner* Owner) : FOwner(Owner) { SetDefaultParams(); }

TIOParamsVals::~TIOParamsVals() = default;

TKXImagingAnnot* TIOParamsVals::GetImagingAnnot()
{
    if (!FImagingAnnot)
        FImagingAnnot = std::make_unique<TKXImagingAnnot>();
    return FImagingAnnot.get();
}

TKXICC* TIOParamsVals::GetInputICC()
{
    if (!FInputICC)
        FInputICC = std::make_unique<TKXICC>();
    return FInputICC.get();
}

TKXICC* TIOParamsVals::GetOutputICC()
{
    if (!FOutputICC) {
        FOutputICC = std::make_unique<TKXICC>();
        FOutputICC->Assign_sRGBProfile();
    }
    return FOutputICC.get();
}

void TIOParamsVals::SetDefaultParams()
{
    FreeColorMap();
    FILENAME.clear();
    FILETYPE = 0;
    BITSPERSAMPLE = 8;
    SAMPLESPERPIXEL = 3;
    ISNATIVEPIXELFORMAT = false;
    if (FOwner) {
        if (TKXBitmap* bmp = FOwner->GetParamsBitmap()) {
            WIDTH = bmp->GetWidth();
            HEIGHT = bmp->GetHeight();
        }
        SetDpiX(gDefaultDPIX);
        SetDpiY(gDefaultDPIY);
    }
    IMAGEINDEX = 0;
    IMAGECOUNT = 0;
    GETTHUMBNAIL = false;

    // GIF
    GIF_VERSION = "GIF89a";
    SetImageIndex(0);
    GIF_XPOS = 0;
    GIF_YPOS = 0;
    GIF_DELAYTIME = 0;
    GIF_TRANSPARENT = false;
    GIF_TRANSPCOLOR = TRGB{};
    GIF_INTERLACED = false;
    GIF_WINWIDTH = 0;
    GIF_WINHEIGHT = 0;
    GIF_BACKGROUND = TRGB{};
    GIF_RATIO = 0;
    GIF_COMMENTS.clear();
    GIF_ACTION = ioGIF_DrawBackground;
    GIF_LZWDECOMPFUNC = Kestrixio::DefGIF_LZWDECOMPFUNC;
    GIF_LZWCOMPFUNC = Kestrixio::DefGIF_LZWCOMPFUNC;
    GIF_IMAGECOUNT = 0;

    // TIFF
    TIFF_COMPRESSION = ioTIFF_UNCOMPRESSED;
    TIFF_PHOTOMETINTEPRET = ioTIFF_RGB;
    TIFF_PLANARCONF = 1;
    TIFF_XPOS = 0;
    TIFF_YPOS = 0;
    TIFF_DOCUMENTNAME.clear();
    TIFF_IMAGEDESCRIPTION.clear();
    TIFF_PAGENAME.clear();
    TIFF_PAGENUMBER = -1;
    TIFF_PAGECOUNT = -1;
    SetTIFF_Orientation(1);
    TIFF_LZWDECOMPFUNC = Kestrixio::DefTIFF_LZWDECOMPFUNC;
    TIFF_LZWCOMPFUNC = Kestrixio::DefTIFF_LZWCOMPFUNC;
    TIFF_ENABLEADJUSTORIENTATION = false;
    TIFF_JPEGQUALITY = 80;
    TIFF_JPEGCOLORSPACE = ioJPEG_YCbCr;
    TIFF_IMAGECOUNT = 0;
    TIFF_FILLORDER = 1;

    // JPEG and JPEG 2000
    JPEG_COLORSPACE = ioJPEG_YCbCr;
    JPEG_QUALITY = 80;
    JPEG_DCTMETHOD = ioJPEG_ISLOW;
    JPEG_OPTIMALHUFFMAN = false;
    JPEG_SMOOTH = 0;
    JPEG_PROGRESSIVE = false;
    JPEG_SCALE = ioJPEG_FULLSIZE;
    JPEG_MARKERLIST.Clear();
    JPEG_SCALE_USED = 1;
    JPEG_ORIGINALWIDTH = 0;
    JPEG_ORIGINALHEIGHT = 0;
    JPEG_ENABLEADJUSTORIENTATION = false;
    SetJPEG_GetExifThumbnail(false);
    J2000_COLORSPACE = ioJ2000_RGB;
    J2000_RATE = 1.0;
    J2000_SCALABLEBY = ioJ2000_Rate;

    // PCX, BMP, ICO, CUR
    PCX_VERSION = 5;
    PCX_COMPRESSION = ioPCX_RLE;
    BMP_VERSION = ioBMP_BM3;
    BMP_COMPRESSION = ioBMP_UNCOMPRESSED;
    ICO_BACKGROUND = TRGB{255, 255, 255};
    ICO_SIZES.fill(TIOICOSize{});
    ICO_SIZES[0] = TIOICOSize{64, 64};
    ICO_BITCOUNT.fill(0);
    ICO_BITCOUNT[0] = 8;
    CUR_XHOTSPOT = 0;
    CUR_YHOTSPOT = 0;
    CUR_BACKGROUND = TRGB{255, 255, 255};

    // PNG, TGA
    PNG_INTERLACED = false;
    PNG_BACKGROUND = TRGB{};
    PNG_FILTER = ioPNG_FILTER_NONE;
    PNG_COMPRESSION = 5;
    PNG_TEXTKEYS.clear();
    PNG_TEXTVALUES.clear();
    TGA_XPOS = 0;
    TGA_YPOS = 0;
    TGA_COMPRESSED = true;
    TGA_DESCRIPTOR.clear();
    TGA_AUTHOR.clear();
    TGA_DATE = CurrentDate();
    TGA_IMAGENAME.clear();
    TGA_BACKGROUND = TRGB{};
    TGA_ASPECTRATIO = 1.0;
    TGA_GAMMA = 2.2;
    TGA_GRAYLEVEL = false;

    AVI_FRAMECOUNT = 0;
    AVI_FRAMEDELAYTIME = 0;
    IPTC_INFO.Clear();
    PXM_COMMENTS.clear();
    ResetEXIF();

    // PostScript and PDF
    PS_PAPERWIDTH = 595;
    PS_PAPERHEIGHT = 842;
    PS_COMPRESSION = ioPS_G4FAX;
    PS_TITLE = "No Title";
    PDF_PAPERWIDTH = 595;
    PDF_PAPERHEIGHT = 842;
    PDF_COMPRESSION = ioPDF_G4FAX;
    PDF_TITLE.clear();
    PDF_AUTHOR.clear();
    PDF_SUBJECT.clear();
    PDF_KEYWORDS.clear();
    PDF_CREATOR.clear();
    PDF_PRODUCER.clear();

    FreeImagingAnnot();
    FreeInputICC();
    FreeOutputICC();

    // camera RAW and headerless pixels
    RAW_HALFSIZE = false;
    RAW_GAMMA = 0.6;
    RAW_BRIGHT = 1.0;
    RAW_REDSCALE = 1.0;
    RAW_BLUESCALE = 1.0;
    RAW_QUICKINTERPOLATE = true;
    RAW_USEAUTOWB = false;
    RAW_USECAMERAWB = false;
    RAW_FOURCOLORRGB = false;
    RAW_CAMERA.clear();
    RAW_GETEXIFTHUMBNAIL = false;
    RAW_AUTOADJUSTCOLORS = false;
    BMPRAW_CHANNELORDER = coRGB;
    BMPRAW_PLANES = plInterleaved;
    BMPRAW_ROWALIGN = 8;
    BMPRAW_HEADERSIZE = 0;
}

void TIOParamsVals::ResetInfo()
{
    IPTC_INFO.Clear();
    FreeImagingAnnot();
    JPEG_MARKERLIST.Clear();
    ResetEXIF();
    GIF_COMMENTS.clear();
    PNG_TEXTKEYS.clear();
    PNG_TEXTVALUES.clear();
    TIFF_DOCUMENTNAME.clear();
    TIFF_IMAGEDESCRIPTION.clear();
    TIFF_PAGENAME.clear();
    TGA_DESCRIPTOR.clear();
    TGA_AUTHOR.clear();
    TGA_IMAGENAME.clear();
    PXM_COMMENTS.clear();
    FreeInputICC();
}

void TIOParamsVals::ResetEXIF()
{
    static_cast<TIOParamsEXIFData&>(*this) = TIOParamsEXIFData{};
    EXIF_THUMBNAIL.reset();
    EXIF_TAGS.Clear();
    const int32_t app1 = JPEG_MARKERLIST.IndexOf(kJpegAPP1);
    if (app1 >= 0)
        JPEG_MARKERLIST.DeleteMarker(app1);
}

void TIOParamsVals::Assign(TIOParamsVals* Source)
{
    if (!Source || Source == this)
        return;
    // Kept from this record.
    const bool nativePixelFormat = ISNATIVEPIXELFORMAT;
    const int32_t warningTot = JPEG_WARNINGTOT, warningCode = JPEG_WARNINGCODE;
    const int32_t mediaCount = MEDIAFILE_FRAMECOUNT, mediaDelay = MEDIAFILE_FRAMEDELAYTIME;

    static_cast<TIOParamsData&>(*this) = static_cast<const TIOParamsData&>(*Source);

    ISNATIVEPIXELFORMAT = nativePixelFormat;
    JPEG_WARNINGTOT = warningTot;
    JPEG_WARNINGCODE = warningCode;
    MEDIAFILE_FRAMECOUNT = mediaCount;
    MEDIAFILE_FRAMEDELAYTIME = mediaDelay;

    // The owner's view follows the resolution; the EXIF values stay as in Source.
    SetDpiX(Source->DPIX);
    SetDpiY(Source->DPIY);
    EXIF_XRESOLUTION = Source->EXIF_XRESOLUTION;
    EXIF_YRESOLUTION = Source->EXIF_YRESOLUTION;
    // The per-format indexes go through the one setter in turn: the last one wins.
    SetImageIndex(Source->TIFF_IMAGEINDEX);
    SetImageIndex(Source->GIF_IMAGEINDEX);
    SetImageIndex(Source->DCX_IMAGEINDEX);
    SetImageIndex(Source->ICO_IMAGEINDEX);
    SetImageIndex(Source->CUR_IMAGEINDEX);
    SetTIFF_Orientation(Source->TIFF_ORIENTATION);
    SetJPEG_GetExifThumbnail(Source->JPEG_GETEXIFTHUMBNAIL);

    JPEG_MARKERLIST.Assign(&Source->JPEG_MARKERLIST);
    IPTC_INFO.Assign(&Source->IPTC_INFO);

    if (Source->FImagingAnnot)
        GetImagingAnnot()->Assign(Source->FImagingAnnot.get());
    else
        FreeImagingAnnot();
    if (Source->FInputICC) {
        if (!FInputICC)
            FInputICC = std::make_unique<TKXICC>();
        FInputICC->Assign(Source->FInputICC.get());
    } else {
        FreeInputICC();
    }
    if (Source->FOutputICC) {
        if (!FOutputICC)
            FOutputICC = std::make_unique<TKXICC>();
        FOutputICC->Assign(Source->FOutputICC.get());
    } else {
        FreeOutputICC();
    }
    // A source without a thumbnail leaves this record's own in place.
    if (Source->EXIF_THUMBNAIL) {
        if (!EXIF_THUMBNAIL)
            EXIF_THUMBNAIL = std::make_unique<TKXBitmap>();
        EXIF_THUMBNAIL->Assign(Source->EXIF_THUMBNAIL.get());
    }
    EXIF_TAGS.Assign(&Source->EXIF_TAGS);
}

void TIOParamsVals::AssignCompressionInfo(TIOParamsVals* Source)
{
    if (!Source || Source == this)
        return;
    BITSPERSAMPLE = Source->BITSPERSAMPLE;
    SAMPLESPERPIXEL = Source->SAMPLESPERPIXEL;
    TIFF_COMPRESSION = Source->TIFF_COMPRESSION;
    TIFF_PHOTOMETINTEPRET = Source->TIFF_PHOTOMETINTEPRET;
    TIFF_PLANARCONF = Source->TIFF_PLANARCONF;
    SetTIFF_Orientation(Source->TIFF_ORIENTATION);
    TIFF_LZWDECOMPFUNC = Source->TIFF_LZWDECOMPFUNC;
    TIFF_LZWCOMPFUNC = Source->TIFF_LZWCOMPFUNC;
    TIFF_ENABLEADJUSTORIENTATION = Source->TIFF_ENABLEADJUSTORIENTATION;
    TIFF_JPEGQUALITY = Source->TIFF_JPEGQUALITY;
    TIFF_JPEGCOLORSPACE = Source->TIFF_JPEGCOLORSPACE;
    TIFF_FILLORDER = Source->TIFF_FILLORDER;
    GIF_INTERLACED = Source->GIF_INTERLACED;
    GIF_LZWDECOMPFUNC = Source->GIF_LZWDECOMPFUNC;
    GIF_LZWCOMPFUNC = Source->GIF_LZWCOMPFUNC;
    JPEG_COLORSPACE = Source->JPEG_COLORSPACE;
    JPEG_QUALITY = Source->JPEG_QUALITY;
    JPEG_DCTMETHOD = Source->JPEG_DCTMETHOD;
    JPEG_OPTIMALHUFFMAN = Source->JPEG_OPTIMALHUFFMAN;
    JPEG_SMOOTH = Source->JPEG_SMOOTH;
    JPEG_PROGRESSIVE = Source->JPEG_PROGRESSIVE;
    J2000_COLORSPACE = Source->J2000_COLORSPACE;
    J2000_RATE = Source->J2000_RATE;
    J2000_SCALABLEBY = Source->J2000_SCALABLEBY;
    PCX_VERSION = Source->PCX_VERSION;
    PCX_COMPRESSION = Source->PCX_COMPRESSION;
    BMP_VERSION = Source->BMP_VERSION;
    BMP_COMPRESSION = Source->BMP_COMPRESSION;
    PNG_INTERLACED = Source->PNG_INTERLACED;
    PNG_FILTER = Source->PNG_FILTER;
    PNG_COMPRESSION = Source->PNG_COMPRESSION;
    TGA_COMPRESSED = Source->TGA_COMPRESSED;
    TGA_GRAYLEVEL = Source->TGA_GRAYLEVEL;
}

// ---- coupled setters ----

void TIOParamsVals::SetDpi(int32_t Value)
{
    SetDpiX(Value);
    SetDpiY(Value);
}

void TIOParamsVals::SetDpiX(int32_t Value)
{
    DPIX = Value;
    EXIF_XRESOLUTION = Value;
    if (FOwner)
        FOwner->ParamsSetViewDPIX(Value);
}

void TIOParamsVals::SetDpiY(int32_t Value)
{
    DPIY = Value;
    EXIF_YRESOLUTION = Value;
    if (FOwner)
        FOwner->ParamsSetViewDPIY(Value);
}

void TIOParamsVals::SetImageIndex(int32_t Value)
{
    IMAGEINDEX = Value;
    TIFF_IMAGEINDEX = Value;
    DCX_IMAGEINDEX = Value;
    GIF_IMAGEINDEX = Value;
    ICO_IMAGEINDEX = Value;
    CUR_IMAGEINDEX = Value;
}

void TIOParamsVals::SetImageCount(int32_t Value)
{
    IMAGECOUNT = Value;
    TIFF_IMAGECOUNT = Value;
    AVI_FRAMECOUNT = Value;
    GIF_IMAGECOUNT = Value;
    MEDIAFILE_FRAMECOUNT = Value;
}

void TIOParamsVals::SetGetThumbnail(bool Value)
{
    GETTHUMBNAIL = Value;
    JPEG_GETEXIFTHUMBNAIL = Value;
    RAW_GETEXIFTHUMBNAIL = Value;
}

void TIOParamsVals::SetJPEG_GetExifThumbnail(bool Value)
{
    GETTHUMBNAIL = Value;
    JPEG_GETEXIFTHUMBNAIL = Value;
}

void TIOParamsVals::SetRAW_GetExifThumbnail(bool Value) { RAW_GETEXIFTHUMBNAIL = Value; }

void TIOParamsVals::SetTIFF_Orientation(int32_t Value)
{
    TIFF_ORIENTATION = Value;
    EXIF_ORIENTATION = Value;
}

void TIOParamsVals::SetEXIF_Orientation(int32_t Value) { SetTIFF_Orientation(Value); }

void TIOParamsVals::SetEXIF_XResolution(double Value) { SetDpiX(TruncToInt32(Value)); }

void TIOParamsVals::SetEXIF_YResolution(double Value) { SetDpiY(TruncToInt32(Value)); }

// ---- palette ----

void TIOParamsVals::SetColorMap(const TRGB* Entries, int32_t Count)
{
    if (Count <= 0) {
        COLORMAP.clear();
        COLORMAP.shrink_to_fit();
        COLORMAPCOUNT = 0;
        return;
    }
    std::vector<TRGB> map(static_cast<size_t>(Count));
    if (Entries)
        std::copy(Entries, Entries + Count, map.begin());
    COLORMAP = std::move(map);
    COLORMAPCOUNT = Count;
}

TRGB TIOParamsVals::GetColorMapItem(int32_t Index) const
{
    if (Index < 0 || Index >= COLORMAPCOUNT || static_cast<size_t>(Index) >= COLORMAP.size())
        return TRGB{};
    return COLORMAP[static_cast<size_t>(Index)];
}

void TIOParamsVals::SetColorMapItem(int32_t Index, TRGB Value)
{
    if (Index < 0 || Index >= COLORMAPCOUNT || static_cast<size_t>(Index) >= COLORMAP.size())
        return;
    COLORMAP[static_cast<size_t>(Index)] = Value;
}

// ---- indexed EXIF values ----

int32_t TIOParamsVals::GetEXIF_ISOSpeedRatings(int Index) const { return GetIndexed(EXIF_ISOSpeedRatings, Index); }
void TIOParamsVals::SetEXIF_ISOSpeedRatings(int Index, int32_t Value) { SetIndexed(EXIF_ISOSpeedRatings, Index, Value); }
double TIOParamsVals::GetEXIF_WhitePoint(int Index) const { return GetIndexed(EXIF_WhitePoint, Index); }
void TIOParamsVals::SetEXIF_WhitePoint(int Index, double Value) { SetIndexed(EXIF_WhitePoint, Index, Value); }
double TIOParamsVals::GetEXIF_PrimaryChromaticities(int Index) const
{
    return GetIndexed(EXIF_PrimaryChromaticities, Index);
}
void TIOParamsVals::SetEXIF_PrimaryChromaticities(int Index, double Value)
{
    SetIndexed(EXIF_PrimaryChromaticities, Index, Value);
}
double TIOParamsVals::GetEXIF_YCbCrCoefficients(int Index) const { return GetIndexed(EXIF_YCbCrCoefficients, Index); }
void TIOParamsVals::SetEXIF_YCbCrCoefficients(int Index, double Value)
{
    SetIndexed(EXIF_YCbCrCoefficients, Index, Value);
}
double TIOParamsVals::GetEXIF_ReferenceBlackWhite(int Index) const
{
    return GetIndexed(EXIF_ReferenceBlackWhite, Index);
}
void TIOParamsVals::SetEXIF_ReferenceBlackWhite(int Index, double Value)
{
    SetIndexed(EXIF_ReferenceBlackWhite, Index, Value);
}

// ---- file type text ----

std::string TIOParamsVals::GetFileTypeStr() const
{
    std::string s;
    if (const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(FILETYPE)) {
        std::string ext = Kestrixio::KXFileFormatGetExt(FILETYPE, 0);
        for (char& c : ext)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        s = row->DisplayName + " (" + ext + ")";
    }
    switch (FILETYPE) {
    case 1: {
        static const char* const kTIFF[] = {" Uncompressed", " Huffman",  " Group 3 Fax", " Group 3 Fax 2D",
                                            " Group 4 Fax",  " LZW",      " Jpeg v.5",    " Jpeg",
                                            " PackBits RLE"};
        if (TIFF_COMPRESSION < std::size(kTIFF))
            s += kTIFF[TIFF_COMPRESSION];
        break;
    }
    case 2:
        if (GIF_INTERLACED)
            s += " Interlaced";
        break;
    case 3: {
        static const char* const kJPEG[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
        if (JPEG_COLORSPACE < std::size(kJPEG))
            s += kJPEG[JPEG_COLORSPACE];
        break;
    }
    case 4:
        if (PCX_COMPRESSION == ioPCX_UNCOMPRESSED)
            s += " Uncompressed";
        break;
    case 5: {
        static const char* const kBMP[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
        if (BMP_VERSION < std::size(kBMP))
            s += kBMP[BMP_VERSION];
        break;
    }
    case 8:
        if (PNG_INTERLACED)
            s += " Interlaced";
        break;
    case 11:
        s += TGA_COMPRESSED ? " Compressed" : " Uncompressed";
        break;
    case 13:
    case 14: {
        static const char* const kJ2000[] = {" Gray level", " RGB", " YCbCr"};
        if (J2000_COLORSPACE < std::size(kJ2000))
            s += kJ2000[J2000_COLORSPACE];
        break;
    }
    case 20:
        s += " (" + RAW_CAMERA + ")";
        break;
    default:
        break;
    }
    return s;
}
