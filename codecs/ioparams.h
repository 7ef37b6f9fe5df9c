// TIOParamsVals, the parameter and metadata record of the file I/O layer: readers fill it
// with what they find, writers take their choices from it. Also the small holders it owns
// (colour profiles, the maker-note tag block, annotations) and the TIFF LZW hook types.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/icc.h"
#include "codecs/imagingannot.h"
#include "codecs/lzw/giflzw.h"
#include "codecs/tiff/tifftags.h"
#include "core/coredefs.h"
#include "core/iptclist.h"
#include "core/markerlist.h"
#include "platform/object.h"
#include "platform/stream.h"

class TKXBitmap;

// ---------------------------------------------------------------------------
// Enumerations of the record; each is stored in one byte, by ordinal.

enum TIOTIFFCompression : uint8_t {
    ioTIFF_UNCOMPRESSED, ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX,
    ioTIFF_LZW, ioTIFF_OLDJPEG, ioTIFF_JPEG, ioTIFF_PACKBITS, ioTIFF_UNKNOWN
};
enum TIOTIFFPhotometInterpret : uint8_t {
    ioTIFF_WHITEISZERO, ioTIFF_BLACKISZERO, ioTIFF_RGB, ioTIFF_RGBPALETTE, ioTIFF_TRANSPMASK,
    ioTIFF_CMYK, ioTIFF_YCBCR, ioTIFF_CIELAB
};
enum TIOJPEGColorspace : uint8_t { ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK };
enum TIOJPEGDctMethod : uint8_t { ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT };
enum TIOJPEGScale : uint8_t { ioJPEG_AUTOCALC, ioJPEG_FULLSIZE, ioJPEG_HALF, ioJPEG_QUARTER, ioJPEG_EIGHTH };
enum TIOJ2000ColorSpace : uint8_t { ioJ2000_GRAYLEV, ioJ2000_RGB, ioJ2000_YCbCr };
enum TIOJ2000ScalableBy : uint8_t { ioJ2000_Rate, ioJ2000_Resolution };
enum TIOBMPVersion : uint8_t { ioBMP_BM, ioBMP_BM3, ioBMP_BMOS2V1, ioBMP_BMOS2V2 };
enum TIOBMPCompression : uint8_t { ioBMP_UNCOMPRESSED, ioBMP_RLE };
enum TIOPCXCompression : uint8_t { ioPCX_UNCOMPRESSED, ioPCX_RLE };
enum TIOPNGFilter : uint8_t { ioPNG_FILTER_NONE, ioPNG_FILTER_SUB, ioPNG_FILTER_PAETH };
// GIF frame disposal, methods 0 to 3.
enum TKXGIFAction : uint8_t { ioGIF_None, ioGIF_DontRemove, ioGIF_DrawBackground, ioGIF_RestorePrev };
enum TIOPSCompression : uint8_t { ioPS_RLE, ioPS_G4FAX, ioPS_G3FAX2D, ioPS_JPEG };
enum TIOPDFCompression : uint8_t {
    ioPDF_UNCOMPRESSED, ioPDF_RLE, ioPDF_G4FAX, ioPDF_G3FAX2D, ioPDF_JPEG, ioPDF_LZW
};
enum TIOBMPRAWChannelOrder : uint8_t { coRGB, coBGR };
enum TIOBMPRAWPlanes : uint8_t { plInterleaved, plPlanar };

// ---------------------------------------------------------------------------
// LZW hooks: the GIF and TIFF codecs hold no LZW code and call whatever is installed
// (the record's own hook first, else the global default). The GIF hook types and
// defaults live with the GIF coder (codecs/lzw/giflzw.h).

namespace Kestrixio {

// Returns the next RowLength decoded bytes of a strip (DataLength bytes at Data), or
// nullptr at the end or on bad data. State 0 starts a strip; Data nullptr frees the state.
using TTIFFLZWDecompFunc = uint8_t* (*)(const uint8_t* Data, int64_t DataLength, int RowLength,
                                        intptr_t& State);
// Compresses Length bytes of one strip into Stream; Data nullptr ends the code stream and
// frees the state.
using TTIFFLZWCompFunc = void (*)(const uint8_t* Data, int Length, TStream* Stream, intptr_t& State);

// The process-wide TIFF coders, installed at library start; new records take them (and
// the GIF ones) as their own.
extern TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC;
extern TTIFFLZWCompFunc DefTIFF_LZWCOMPFUNC;

}  // namespace Kestrixio

// ---------------------------------------------------------------------------
// Holders owned by the record.

// The IFD of the EXIF maker note, kept as a byte stream in Intel order: the 16-bit entry
// count, the 12-byte entries, then the value blocks (offsets from the stream's start). The
// queries answer over the entries read by the last Update.
class TKXTagsHandler : public TObject, public TKXTIFFTagQueries {
public:
    TKXTagsHandler();
    ~TKXTagsHandler() override = default;
    TKXTagsHandler(const TKXTagsHandler&) = delete;
    TKXTagsHandler& operator=(const TKXTagsHandler&) = delete;

    TMemoryStream* GetStream() { return &FStream; }
    // Re-reads the entry count and the entries from the start of the stream (no entries when
    // it is too short; only the entries wholly inside it are read).
    void Update();
    // Empties the stream and re-reads.
    void Clear();
    // A whole copy of Source's stream, then Update; nullptr clears.
    void Assign(TKXTagsHandler* Source);
    int32_t GetTagsCount() const { return FCount; }

private:
    TMemoryStream FStream;
    int32_t FCount = 0;
};

// ---------------------------------------------------------------------------
// The record

// What the record asks of the component that owns it (TKestrixIO).
class IKXIOParamsOwner {
public:
    // The owner's image, nullptr when it has none.
    virtual TKXBitmap* GetParamsBitmap() = 0;
    // Called by SetDpiX/SetDpiY: the owner hands the value to its attached view, if any.
    virtual void ParamsSetViewDPIX(int Value) = 0;
    virtual void ParamsSetViewDPIY(int Value) = 0;

protected:
    ~IKXIOParamsOwner() = default;
};

// Width and height of one image of an icon file.
struct TIOICOSize {
    int32_t ww = 0;
    int32_t hh = 0;
};

// The EXIF group: everything here is cleared by ResetEXIF (the thumbnail, the maker-note
// tags and the APP1 marker are handled there too).
struct TIOParamsEXIFData {
    bool EXIF_HASEXIF = false;
    std::string EXIF_IMAGEDESCRIPTION;
    std::string EXIF_MAKE;
    std::string EXIF_MODEL;
    int32_t EXIF_ORIENTATION = 0;  // coupled with TIFF_ORIENTATION by their setters
    double EXIF_XRESOLUTION = 0;   // follows DPIX when that is set
    double EXIF_YRESOLUTION = 0;   // follows DPIY
    int32_t EXIF_RESOLUTIONUNIT = 0;
    std::string EXIF_SOFTWARE;
    std::string EXIF_ARTIST;  // tag 315
    std::string EXIF_DATETIME;
    // The arrays: use the checked accessors of TIOParamsVals for untrusted indexes.
    std::array<double, 2> EXIF_WhitePoint{};
    std::array<double, 6> EXIF_PrimaryChromaticities{};
    std::array<double, 3> EXIF_YCbCrCoefficients{};
    int32_t EXIF_YCBCRPOSITIONING = 0;  // tag 531
    std::array<double, 6> EXIF_ReferenceBlackWhite{};
    std::string EXIF_COPYRIGHT;
    double EXIF_EXPOSURETIME = 0;
    double EXIF_FNUMBER = 0;
    int32_t EXIF_EXPOSUREPROGRAM = 0;
    std::array<int32_t, 2> EXIF_ISOSpeedRatings{};
    std::string EXIF_EXIFVERSION;
    std::string EXIF_DATETIMEORIGINAL;
    std::string EXIF_DATETIMEDIGITIZED;
    double EXIF_COMPRESSEDBITSPERPIXEL = 0;
    double EXIF_SHUTTERSPEEDVALUE = 0;
    double EXIF_APERTUREVALUE = 0;
    double EXIF_BRIGHTNESSVALUE = 0;
    double EXIF_EXPOSUREBIASVALUE = 0;
    double EXIF_MAXAPERTUREVALUE = 0;
    double EXIF_SUBJECTDISTANCE = 0;
    int32_t EXIF_METERINGMODE = 0;
    int32_t EXIF_LIGHTSOURCE = 0;
    int32_t EXIF_FLASH = 0;
    double EXIF_FOCALLENGTH = 0;
    std::string EXIF_SUBSECTIME;
    std::string EXIF_SUBSECTIMEORIGINAL;
    std::string EXIF_SUBSECTIMEDIGITIZED;
    std::string EXIF_FLASHPIXVERSION;
    int32_t EXIF_COLORSPACE = 0;
    int32_t EXIF_EXIFIMAGEWIDTH = 0;
    int32_t EXIF_EXIFIMAGEHEIGHT = 0;
    std::string EXIF_RELATEDSOUNDFILE;
    double EXIF_FOCALPLANEXRESOLUTION = 0;
    double EXIF_FOCALPLANEYRESOLUTION = 0;
    int32_t EXIF_FOCALPLANERESOLUTIONUNIT = 0;
    double EXIF_EXPOSUREINDEX = 0;
    int32_t EXIF_SENSINGMETHOD = 0;
    int32_t EXIF_FILESOURCE = 0;
    int32_t EXIF_SCENETYPE = 0;
    std::string EXIF_USERCOMMENT;
    std::string EXIF_USERCOMMENTCODE;
    // Tags 40091 to 40095, UTF-16.
    std::u16string EXIF_XPTITLE;
    std::u16string EXIF_XPCOMMENT;
    std::u16string EXIF_XPAUTHOR;
    std::u16string EXIF_XPKEYWORDS;
    std::u16string EXIF_XPSUBJECT;
};

// The plain fields of the record (everything but the objects it owns). The values here
// are those of a new record before SetDefaultParams runs; the defaults proper are set by
// SetDefaultParams.
struct TIOParamsData : TIOParamsEXIFData {
    // ---- common ----
    int32_t BITSPERSAMPLE = 0;
    std::string FILENAME;
    int32_t SAMPLESPERPIXEL = 0;
    int32_t WIDTH = 0;
    int32_t HEIGHT = 0;
    int32_t DPIX = 0;  // set through SetDpiX, so the EXIF value and the view follow
    int32_t DPIY = 0;
    int32_t FILETYPE = 0;    // format id; 0 = none
    int32_t IMAGEINDEX = 0;  // SetImageIndex sets every per-format index too
    int32_t IMAGECOUNT = 0;  // SetImageCount sets every per-format count too
    bool GETTHUMBNAIL = false;
    bool ISNATIVEPIXELFORMAT = false;
    // The file's palette: COLORMAPCOUNT entries (SetColorMap keeps the two in step).
    std::vector<TRGB> COLORMAP;
    int32_t COLORMAPCOUNT = 0;

    // ---- TIFF ----
    TIOTIFFCompression TIFF_COMPRESSION = ioTIFF_UNCOMPRESSED;
    int32_t TIFF_IMAGEINDEX = 0;
    TIOTIFFPhotometInterpret TIFF_PHOTOMETINTEPRET = ioTIFF_WHITEISZERO;
    int32_t TIFF_PLANARCONF = 0;
    int32_t TIFF_XPOS = 0;
    int32_t TIFF_YPOS = 0;
    std::string TIFF_DOCUMENTNAME;
    std::string TIFF_IMAGEDESCRIPTION;
    std::string TIFF_PAGENAME;
    int32_t TIFF_PAGENUMBER = 0;  // -1 = absent
    int32_t TIFF_PAGECOUNT = 0;   // -1 = absent
    int32_t TIFF_ORIENTATION = 0;
    Kestrixio::TTIFFLZWDecompFunc TIFF_LZWDECOMPFUNC = nullptr;
    Kestrixio::TTIFFLZWCompFunc TIFF_LZWCOMPFUNC = nullptr;
    bool TIFF_ENABLEADJUSTORIENTATION = false;
    int32_t TIFF_JPEGQUALITY = 0;
    TIOJPEGColorspace TIFF_JPEGCOLORSPACE = ioJPEG_RGB;
    int32_t TIFF_IMAGECOUNT = 0;
    int32_t TIFF_FILLORDER = 0;

    // ---- DCX ----
    int32_t DCX_IMAGEINDEX = 0;

    // ---- GIF ----
    std::string GIF_VERSION;
    int32_t GIF_IMAGEINDEX = 0;
    int32_t GIF_XPOS = 0;
    int32_t GIF_YPOS = 0;
    int32_t GIF_DELAYTIME = 0;  // hundredths of a second
    bool GIF_TRANSPARENT = false;
    TRGB GIF_TRANSPCOLOR;
    bool GIF_INTERLACED = false;
    int32_t GIF_WINWIDTH = 0;
    int32_t GIF_WINHEIGHT = 0;
    TRGB GIF_BACKGROUND;
    int32_t GIF_RATIO = 0;
    std::vector<std::string> GIF_COMMENTS;
    TKXGIFAction GIF_ACTION = ioGIF_None;
    Kestrixio::TGIFLZWDecompFunc GIF_LZWDECOMPFUNC = nullptr;
    Kestrixio::TGIFLZWCompFunc GIF_LZWCOMPFUNC = nullptr;
    int32_t GIF_IMAGECOUNT = 0;

    // ---- JPEG and JPEG 2000 ----
    TIOJPEGColorspace JPEG_COLORSPACE = ioJPEG_RGB;
    int32_t JPEG_QUALITY = 0;
    TIOJPEGDctMethod JPEG_DCTMETHOD = ioJPEG_ISLOW;
    bool JPEG_OPTIMALHUFFMAN = false;
    int32_t JPEG_SMOOTH = 0;
    bool JPEG_PROGRESSIVE = false;
    TIOJPEGScale JPEG_SCALE = ioJPEG_AUTOCALC;
    int32_t JPEG_SCALE_USED = 0;
    int32_t JPEG_WARNINGTOT = 0;  // not touched by SetDefaultParams
    int32_t JPEG_WARNINGCODE = 0;
    int32_t JPEG_ORIGINALWIDTH = 0;
    int32_t JPEG_ORIGINALHEIGHT = 0;
    bool JPEG_ENABLEADJUSTORIENTATION = false;
    bool JPEG_GETEXIFTHUMBNAIL = false;
    TIOJ2000ColorSpace J2000_COLORSPACE = ioJ2000_GRAYLEV;
    double J2000_RATE = 0;
    TIOJ2000ScalableBy J2000_SCALABLEBY = ioJ2000_Rate;

    // ---- PCX, BMP, ICO, CUR ----
    int32_t PCX_VERSION = 0;
    TIOPCXCompression PCX_COMPRESSION = ioPCX_UNCOMPRESSED;
    TIOBMPVersion BMP_VERSION = ioBMP_BM;
    TIOBMPCompression BMP_COMPRESSION = ioBMP_UNCOMPRESSED;
    int32_t ICO_IMAGEINDEX = 0;
    TRGB ICO_BACKGROUND;
    // Images written to an icon file: the leading entries with a width above 0.
    std::array<TIOICOSize, 16> ICO_SIZES{};
    std::array<int32_t, 16> ICO_BITCOUNT{};
    int32_t CUR_IMAGEINDEX = 0;
    int32_t CUR_XHOTSPOT = 0;
    int32_t CUR_YHOTSPOT = 0;
    TRGB CUR_BACKGROUND;

    // ---- PNG, TGA, PBM/PGM/PPM ----
    bool PNG_INTERLACED = false;
    TRGB PNG_BACKGROUND;
    TIOPNGFilter PNG_FILTER = ioPNG_FILTER_NONE;
    int32_t PNG_COMPRESSION = 0;
    std::vector<std::string> PNG_TEXTKEYS;  // parallel to PNG_TEXTVALUES
    std::vector<std::string> PNG_TEXTVALUES;
    int32_t TGA_XPOS = 0;
    int32_t TGA_YPOS = 0;
    bool TGA_COMPRESSED = false;
    std::string TGA_DESCRIPTOR;
    std::string TGA_AUTHOR;
    double TGA_DATE = 0;  // days since 30 December 1899
    std::string TGA_IMAGENAME;
    TRGB TGA_BACKGROUND;
    double TGA_ASPECTRATIO = 0;
    double TGA_GAMMA = 0;
    bool TGA_GRAYLEVEL = false;
    std::vector<std::string> PXM_COMMENTS;  // without the leading "#"

    // ---- video, page and camera formats ----
    int32_t AVI_FRAMECOUNT = 0;
    int32_t AVI_FRAMEDELAYTIME = 0;        // milliseconds
    int32_t MEDIAFILE_FRAMECOUNT = 0;      // not touched by SetDefaultParams
    int32_t MEDIAFILE_FRAMEDELAYTIME = 0;  // hundredths of a second; idem
    int32_t PS_PAPERWIDTH = 0;             // points
    int32_t PS_PAPERHEIGHT = 0;
    TIOPSCompression PS_COMPRESSION = ioPS_RLE;
    std::string PS_TITLE;
    int32_t PDF_PAPERWIDTH = 0;
    int32_t PDF_PAPERHEIGHT = 0;
    TIOPDFCompression PDF_COMPRESSION = ioPDF_UNCOMPRESSED;
    std::string PDF_TITLE;
    std::string PDF_AUTHOR;
    std::string PDF_SUBJECT;
    std::string PDF_KEYWORDS;
    std::string PDF_CREATOR;
    std::string PDF_PRODUCER;
    bool RAW_HALFSIZE = false;
    double RAW_GAMMA = 0;
    double RAW_BRIGHT = 0;
    double RAW_REDSCALE = 0;
    double RAW_BLUESCALE = 0;
    bool RAW_QUICKINTERPOLATE = false;
    bool RAW_USEAUTOWB = false;
    bool RAW_USECAMERAWB = false;
    bool RAW_FOURCOLORRGB = false;
    std::string RAW_CAMERA;
    bool RAW_GETEXIFTHUMBNAIL = false;
    bool RAW_AUTOADJUSTCOLORS = false;
    TIOBMPRAWChannelOrder BMPRAW_CHANNELORDER = coRGB;
    TIOBMPRAWPlanes BMPRAW_PLANES = plInterleaved;
    int32_t BMPRAW_ROWALIGN = 0;  // bits
    int32_t BMPRAW_HEADERSIZE = 0;
};

class TIOParamsVals : public TObject, public TIOParamsData {
public:
    // The version SaveToStream writes; LoadFromStream reads 0 up to it.
    static constexpr int32_t StreamVersion = 26;

    // Owner (held, not owned) may be nullptr. Runs SetDefaultParams.
    explicit TIOParamsVals(IKXIOParamsOwner* Owner = nullptr);
    ~TIOParamsVals() override;

    IKXIOParamsOwner* GetOwner() const { return FOwner; }

    // ---- owned objects ----
    TKXMarkerList JPEG_MARKERLIST;  // APPn and COM markers read, and to be written
    TKXIPTCInfoList IPTC_INFO;
    TKXTagsHandler EXIF_TAGS;                  // maker-note IFD (tag 37500)
    std::unique_ptr<TKXBitmap> EXIF_THUMBNAIL;  // nullptr when none
    // Created empty on first use.
    TKXImagingAnnot* GetImagingAnnot();
    TKXICC* GetInputICC();
    // Created on first use, loaded with the built-in sRGB profile.
    TKXICC* GetOutputICC();
    // Whether the object exists, without creating it.
    bool HasImagingAnnot() const { return FImagingAnnot != nullptr; }
    bool HasInputICC() const { return FInputICC != nullptr; }
    bool HasOutputICC() const { return FOutputICC != nullptr; }
    void FreeImagingAnnot() { FImagingAnnot.reset(); }
    void FreeInputICC() { FInputICC.reset(); }
    void FreeOutputICC() { FOutputICC.reset(); }

    // ---- whole-record operations ----
    void SetDefaultParams();
    // Forgets what the last read found, keeping the writing choices.
    void ResetInfo();
    // Clears the EXIF group, the thumbnail, the maker-note tags, the XP strings and the
    // first APP1 marker.
    void ResetEXIF();
    // Copies every field but the owner, ISNATIVEPIXELFORMAT, the JPEG warnings and the
    // media-file counts; coupled fields go through their setters. nullptr does nothing.
    void Assign(TIOParamsVals* Source);
    // Copies the writing choices only (compression, quality, colour spaces, LZW hooks).
    void AssignCompressionInfo(TIOParamsVals* Source);

    // ---- coupled setters ----
    void SetDpi(int32_t Value);
    void SetDpiX(int32_t Value);
    void SetDpiY(int32_t Value);
    void SetImageIndex(int32_t Value);
    void SetImageCount(int32_t Value);
    void SetGetThumbnail(bool Value);
    void SetJPEG_GetExifThumbnail(bool Value);
    void SetRAW_GetExifThumbnail(bool Value);
    void SetTIFF_Orientation(int32_t Value);
    void SetEXIF_Orientation(int32_t Value);
    // Truncated toward zero (NaN gives 0, huge values the int32 limit), then SetDpiX/Y.
    void SetEXIF_XResolution(double Value);
    void SetEXIF_YResolution(double Value);

    // ---- palette ----
    // Replaces the palette by Count entries (copied from Entries, or black when nullptr);
    // Count <= 0 frees it.
    void SetColorMap(const TRGB* Entries, int32_t Count);
    void FreeColorMap() { SetColorMap(nullptr, 0); }
    // Entry Index; black (reads) or nothing (writes) outside 0..COLORMAPCOUNT-1.
    TRGB GetColorMapItem(int32_t Index) const;
    void SetColorMapItem(int32_t Index, TRGB Value);

    // ---- indexed EXIF values: reads outside the range give 0, writes are ignored ----
    int32_t GetEXIF_ISOSpeedRatings(int Index) const;
    void SetEXIF_ISOSpeedRatings(int Index, int32_t Value);
    double GetEXIF_WhitePoint(int Index) const;
    void SetEXIF_WhitePoint(int Index, double Value);
    double GetEXIF_PrimaryChromaticities(int Index) const;
    void SetEXIF_PrimaryChromaticities(int Index, double Value);
    double GetEXIF_YCbCrCoefficients(int Index) const;
    void SetEXIF_YCbCrCoefficients(int Index, double Value);
    double GetEXIF_ReferenceBlackWhite(int Index) const;
    void SetEXIF_ReferenceBlackWhite(int Index, double Value);

    // Registry name, " (", first extension upper-cased, ")" and a per-format detail,
    // e.g. "TIFF Bitmap (TIF) LZW"; "" for an id without a registry row.
    std::string GetFileTypeStr() const;

    // ---- persistence (version 26, little-endian) ----
    // Creates the annotations and both profiles when missing, as they are written.
    void SaveToStream(TStream* Stream);
    // Reads any version 0..26 (above 26 reads as 26). The whole stream is read first;
    // only a complete one is taken, else EReadError is raised and nothing changes.
    void LoadFromStream(TStream* Stream);
    void SaveToFile(const std::string& FileName);
    void LoadFromFile(const std::string& FileName);

    // ---- text keys ----
    // Keys are matched without control characters, in any case. Unknown keys read
    // "INVALID PROPERTY"; setting one does nothing.
    std::string GetProperty(const std::string& Key);
    void SetProperty(const std::string& Key, const std::string& Value);

private:
    IKXIOParamsOwner* FOwner = nullptr;
    std::unique_ptr<TKXImagingAnnot> FImagingAnnot;
    std::unique_ptr<TKXICC> FInputICC;
    std::unique_ptr<TKXICC> FOutputICC;
};
