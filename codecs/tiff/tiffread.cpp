// The TIFF reader: one page's tags into the parameter record, the choice of pixel format,
// and the dispatch to the strip, tile and old-style JPEG decoders; page counting.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "codecs/codecimage.h"
#include "codecs/tiff/tiffcodes.h"
#include "codecs/ioparams.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiffdecode.h"
#include "codecs/tiff/tifftags.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "core/orientation.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace Tiffilt {

namespace {

TIOTIFFCompression CompressionOf(int64_t Code, uint32_t T4Options)
{
    switch (Code) {
    case 1: return ioTIFF_UNCOMPRESSED;
    case 2: return ioTIFF_CCITT1D;
    case 3: return (T4Options & 1) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    case 4: return ioTIFF_G4FAX;
    case 5: return ioTIFF_LZW;
    case 6: return ioTIFF_OLDJPEG;
    case 7: return ioTIFF_JPEG;
    case 32773: return ioTIFF_PACKBITS;
    default: return ioTIFF_UNKNOWN;
    }
}

// Trunc of a resolution: non-finite values give 0, others saturate at the int32 range.
int32_t TruncDpi(double V)
{
    if (!std::isfinite(V))
        return 0;
    V = std::clamp(V, -2147483648.0, 2147483647.0);
    return static_cast<int32_t>(V);
}

void ReadExifIFD(TTIFFEnv& E, TIOParamsVals& P)
{
    P.EXIF_EXPOSURETIME = TIFFReadSingleRational(E, 33434);
    P.EXIF_FNUMBER = TIFFReadSingleRational(E, 33437);
    P.EXIF_EXPOSUREPROGRAM = static_cast<int32_t>(TIFFReadSingleValDef(E, 34850, 0));
    P.SetEXIF_ISOSpeedRatings(0, static_cast<int32_t>(TIFFReadIndexValN(E, 34855, 0)));
    P.SetEXIF_ISOSpeedRatings(1, static_cast<int32_t>(TIFFReadIndexValN(E, 34855, 1)));
    TIFFReadMiniString(E, 36864, P.EXIF_EXIFVERSION);
    TIFFReadString(E, 36867, P.EXIF_DATETIMEORIGINAL);
    TIFFReadString(E, 36868, P.EXIF_DATETIMEDIGITIZED);
    P.EXIF_COMPRESSEDBITSPERPIXEL = TIFFReadSingleRational(E, 37122);
    P.EXIF_SHUTTERSPEEDVALUE = TIFFReadSingleRational(E, 37377);
    P.EXIF_APERTUREVALUE = TIFFReadSingleRational(E, 37378);
    P.EXIF_BRIGHTNESSVALUE = TIFFReadSingleRational(E, 37379);
    P.EXIF_EXPOSUREBIASVALUE = TIFFReadSingleRational(E, 37380);
    P.EXIF_MAXAPERTUREVALUE = TIFFReadSingleRational(E, 37381);
    P.EXIF_SUBJECTDISTANCE = TIFFReadSingleRational(E, 37382);
    P.EXIF_METERINGMODE = static_cast<int32_t>(TIFFReadSingleValDef(E, 37383, 0));
    P.EXIF_LIGHTSOURCE = static_cast<int32_t>(TIFFReadSingleValDef(E, 37384, 0));
    P.EXIF_FLASH = static_cast<int32_t>(TIFFReadSingleValDef(E, 37385, 0));
    P.EXIF_FOCALLENGTH = TIFFReadSingleRational(E, 37386);
    TIFFReadString(E, 37520, P.EXIF_SUBSECTIME);
    TIFFReadString(E, 37521, P.EXIF_SUBSECTIMEORIGINAL);
    TIFFReadString(E, 37522, P.EXIF_SUBSECTIMEDIGITIZED);
    TIFFReadMiniString(E, 40960, P.EXIF_FLASHPIXVERSION);
    P.EXIF_COLORSPACE = static_cast<int32_t>(TIFFReadSingleValDef(E, 40961, 0));
    P.EXIF_EXIFIMAGEWIDTH = static_cast<int32_t>(TIFFReadSingleValDef(E, 40962, 0));
    P.EXIF_EXIFIMAGEHEIGHT = static_cast<int32_t>(TIFFReadSingleValDef(E, 40963, 0));
    TIFFReadString(E, 40964, P.EXIF_RELATEDSOUNDFILE);
    P.EXIF_FOCALPLANEXRESOLUTION = TIFFReadSingleRational(E, 41486);
    P.EXIF_FOCALPLANEYRESOLUTION = TIFFReadSingleRational(E, 41487);
    P.EXIF_FOCALPLANERESOLUTIONUNIT = static_cast<int32_t>(TIFFReadSingleValDef(E, 41488, 0));
    P.EXIF_EXPOSUREINDEX = TIFFReadSingleRational(E, 41493);
    P.EXIF_SENSINGMETHOD = static_cast<int32_t>(TIFFReadSingleValDef(E, 41495, 0));
    P.EXIF_FILESOURCE = static_cast<int32_t>(TIFFReadSingleValDef(E, 41728, 0));
    P.EXIF_SCENETYPE = static_cast<int32_t>(TIFFReadSingleValDef(E, 41729, 0));
    std::string comment;
    TIFFReadString(E, 37510, comment);
    P.EXIF_USERCOMMENTCODE = comment.substr(0, std::min<size_t>(8, comment.size()));
    P.EXIF_USERCOMMENT = comment.size() > 8 ? comment.substr(8) : std::string();
    TIFFReadTagIFD(E, 37500, P.EXIF_TAGS);
}

void ReadPageParams(TTIFFEnv& E, TTIFFVars& V, TIOParamsVals& P, int PageCount)
{
    P.BITSPERSAMPLE = static_cast<int32_t>(V.BitsPerSample);
    P.SAMPLESPERPIXEL = static_cast<int32_t>(V.SamplesPerPixel);
    P.WIDTH = static_cast<int32_t>(std::min<int64_t>(V.ImageWidth, INT32_MAX));
    P.HEIGHT = static_cast<int32_t>(std::min<int64_t>(V.ImageLength, INT32_MAX));
    P.SetImageCount(PageCount);
    P.SetTIFF_Orientation(V.Orientation);
    P.SetEXIF_Orientation(V.Orientation);
    P.TIFF_PLANARCONF = V.PlanarConfig;
    TIFFReadString(E, tgDocumentName, P.TIFF_DOCUMENTNAME);
    TIFFReadString(E, tgImageDescription, P.TIFF_IMAGEDESCRIPTION);
    TIFFReadString(E, tgPageName, P.TIFF_PAGENAME);
    const bool pages = TIFFFindTAG(tgPageNumber, E) >= 0;
    P.TIFF_PAGENUMBER = pages ? static_cast<int32_t>(TIFFReadIndexValN(E, tgPageNumber, 0)) : -1;
    P.TIFF_PAGECOUNT = pages ? static_cast<int32_t>(TIFFReadIndexValN(E, tgPageNumber, 1)) : -1;
    P.TIFF_FILLORDER = V.FillOrder;
    TIFFReadString(E, tgMake, P.EXIF_MAKE);
    TIFFReadString(E, tgModel, P.EXIF_MODEL);
    TIFFReadString(E, tgDateTime, P.EXIF_DATETIME);
    P.SetEXIF_XResolution(TIFFReadSingleRational(E, tgXResolution));
    P.SetEXIF_YResolution(TIFFReadSingleRational(E, tgYResolution));
    P.EXIF_RESOLUTIONUNIT = static_cast<int32_t>(TIFFReadSingleValDef(E, tgResolutionUnit, 2));
    P.EXIF_SOFTWARE = V.Software;
    TIFFReadString(E, tgArtist, P.EXIF_ARTIST);
    TIFFReadWideString(E, 40091, P.EXIF_XPTITLE);
    TIFFReadWideString(E, 40092, P.EXIF_XPCOMMENT);
    TIFFReadWideString(E, 40093, P.EXIF_XPAUTHOR);
    TIFFReadWideString(E, 40094, P.EXIF_XPKEYWORDS);
    TIFFReadWideString(E, 40095, P.EXIF_XPSUBJECT);
    for (int i = 0; i < 2; ++i)
        P.SetEXIF_WhitePoint(i, TIFFReadRationalIndex(E, tgWhitePoint, i));
    P.EXIF_YCBCRPOSITIONING = static_cast<int32_t>(TIFFReadSingleValDef(E, tgYCbCrPositioning, 0));
    for (int i = 0; i < 6; ++i)
        P.SetEXIF_PrimaryChromaticities(i, TIFFReadRationalIndex(E, tgPrimaryChromaticities, i));
    for (int i = 0; i < 3; ++i)
        P.SetEXIF_YCbCrCoefficients(i, TIFFReadRationalIndex(E, tgYCbCrCoefficients, i));
    for (int i = 0; i < 6; ++i)
        P.SetEXIF_ReferenceBlackWhite(i, TIFFReadRationalIndex(E, tgReferenceBlackWhite, i));
    TIFFReadString(E, tgCopyright, P.EXIF_COPYRIGHT);
    P.FreeColorMap();
    if (!V.ColorMap.empty())
        P.SetColorMap(V.ColorMap.data(), static_cast<int32_t>(V.ColorMap.size()));
    P.TIFF_COMPRESSION = CompressionOf(V.Compression, V.T4Options);
    if ((V.Photometric >= 0 && V.Photometric <= 6) || V.Photometric == 8)
        P.TIFF_PHOTOMETINTEPRET =
            V.Photometric == 8 ? ioTIFF_CIELAB : static_cast<TIOTIFFPhotometInterpret>(V.Photometric);

    // Resolution: centimetres give dots per inch through 2.54.
    const double factor = TIFFReadSingleValDef(E, tgResolutionUnit, 2) == 3 ? 2.54 : 1.0;
    int32_t dx = TruncDpi(TIFFReadSingleRational(E, tgXResolution) * factor);
    int32_t dy = TruncDpi(TIFFReadSingleRational(E, tgYResolution) * factor);
    P.SetDpiX(dx != 0 ? dx : gDefaultDPIX);
    P.SetDpiY(dy != 0 ? dy : gDefaultDPIY);
    P.TIFF_XPOS = TruncDpi(TIFFReadSingleRational(E, tgXPosition) * factor);
    P.TIFF_YPOS = TruncDpi(TIFFReadSingleRational(E, tgYPosition) * factor);
}

// The colour map: 2^bps entries from the red, green and blue blocks of the tag.
void ReadColorMap(TTIFFEnv& E, TTIFFVars& V)
{
    V.ColorMap.clear();
    if (TIFFFindTAG(tgColorMap, E) < 0 || V.BitsPerSample < 1 || V.BitsPerSample > 16)
        return;
    std::vector<uint32_t> values;
    const int64_t count = TIFFReadArrayIntegers(E, values, tgColorMap);
    if (count <= 0)
        return;
    const int64_t n = int64_t(1) << V.BitsPerSample;
    auto at = [&](int64_t i) -> uint32_t { return i < count ? values[static_cast<size_t>(i)] : 0; };
    bool wide = false;
    for (int64_t i = 0; i < std::min(count, 3 * n) && !wide; ++i)
        wide = values[static_cast<size_t>(i)] >= 256;
    const int shift = wide ? 8 : 0;
    V.ColorMap.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        TRGB& c = V.ColorMap[static_cast<size_t>(i)];
        c.r = static_cast<uint8_t>(at(i) >> shift);
        c.g = static_cast<uint8_t>(at(n + i) >> shift);
        c.b = static_cast<uint8_t>(at(2 * n + i) >> shift);
    }
}

std::string BitsOf(int64_t Bits) { return std::to_string(Bits) + (Bits == 1 ? " bit" : " bits"); }

// The name of a compression no decoder here takes, as the README names those it refuses.
std::string CompressionName(int Code)
{
    switch (Code) {
    case 8:
    case 32946: return "Deflate";
    case 34925: return "LZMA";
    case 50001: return "WebP";
    case 34676:
    case 34677: return "SGILog";
    default: return "compression " + std::to_string(Code);
    }
}

// Why a page whose layout the decoders do not take is refused, in the words of the kinds
// the reader refuses ("its page is compressed with Deflate, which is not read"); empty for
// a layout of no such kind.
std::string RefusedKind(const TTIFFVars& V, bool Tiled)
{
    const int c = V.Compression, pi = V.Photometric;
    const int64_t bps = V.BitsPerSample, spp = V.SamplesPerPixel;
    if (c != 1 && !(c >= 2 && c <= 7) && c != 32773)
        return Kestrixio::KXKindNotRead("its page is compressed with " + CompressionName(c));
    if (V.FloatSamples)
        return Kestrixio::KXKindNotRead("its samples are floating-point", true);
    if (bps > 8 && bps != 16)
        return Kestrixio::KXKindNotRead("its samples are of " + BitsOf(bps), true);
    if (bps < 8 && (pi == 2 || pi == 5 || pi == 8))
        return Kestrixio::KXKindNotRead("its colour samples are of " + BitsOf(bps), true);
    if (bps < 8 && spp > 1 && (pi == 0 || pi == 1 || pi == 3))
        return Kestrixio::KXKindNotRead("its samples with alpha are of " + BitsOf(bps), true);
    if (V.PlanarConfig == 2 && spp > 1)
        return Kestrixio::KXKindNotRead(Tiled ? "its samples are in separate planes in tiles"
                                              : "its samples are in separate planes",
                                        true);
    if (pi == 6 && c != 7)
        return Kestrixio::KXKindNotRead("its page is YCbCr without JPEG compression");
    return "";
}

// A page in the old LZW, whose codes run lowest bit first: its first block starts with a
// Clear code (256) stored that way, where a writer of the LZW read here starts with 0x80.
bool OldLzw(TTIFFEnv& E, const TTIFFVars& V)
{
    const std::vector<uint32_t>& offsets = V.TileOffsets.empty() ? V.StripOffsets : V.TileOffsets;
    uint8_t b[2];
    return V.Compression == 5 && !offsets.empty() && TIFFReadAt(E, E.StreamBase + int64_t(offsets[0]), b, 2) &&
           b[0] == 0 && (b[1] & 1) != 0;
}

TKXPixelFormat PixelFormatOf(const TTIFFVars& V, const TIOParamsVals& P)
{
    const int64_t bps = V.BitsPerSample, spp = V.SamplesPerPixel;
    const int pi = V.Photometric;
    if (bps == 1 && spp == 1 && pi != 3)
        return kx1g;
    if (!P.ISNATIVEPIXELFORMAT)
        return kx24RGB;
    if (bps == 8 && spp == 1 && pi == 3)
        return kx8p;
    if (bps == 8 && spp == 1 && (pi == 0 || pi == 1))
        return kx8g;
    if (bps == 16 && spp == 1 && (pi == 0 || pi == 1))
        return kx16g;
    if (pi == 5 && ((bps == 8 && spp >= 4) || (bps == 16 && spp == 4)))
        return kxCMYK;
    if (bps == 16 && spp == 3 && pi == 2)
        return kx48RGB;
    return kx24RGB;
}

// Restores an image's access mode on every path.
class TAccessRestore {
public:
    explicit TAccessRestore(TKXBitmap* Bitmap) : FBitmap(Bitmap), FSaved(Bitmap->Access) {}
    ~TAccessRestore() { FBitmap->Access = FSaved; }
    TAccessRestore(const TAccessRestore&) = delete;
    TAccessRestore& operator=(const TAccessRestore&) = delete;

private:
    TKXBitmap* FBitmap;
    TKXDataAccess FSaved;
};

// The header at the stream's position, bound to Env in its byte order, and the offset of its
// first directory. False, the read stopped, for a header cut short or of no TIFF, a BigTIFF,
// and a header that names no directory (the file holds no page: a writer stopped before it
// wrote one).
bool ReadPageHeader(TTIFFEnv& Env, TStream* Stream, bool RelativeBase, uint32_t& First, const TProgressRec& Progress)
{
    const int64_t start = Stream->GetPosition();
    TIFFBindStream(Env, Stream, RelativeBase ? start : 0);
    uint8_t h[8] = {};
    const bool whole = TIFFReadAt(Env, start, h, 8);
    if (!whole)
        TIFFReadAt(Env, start, h, 4);
    const bool intel = std::memcmp(h, "II", 2) == 0, motorola = std::memcmp(h, "MM", 2) == 0;
    if (!whole || !(intel || motorola)) {
        // The signature, and less than the header after it.
        Kestrixio::KXStopRead(Progress, std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0);
        return false;
    }
    Env.Intel = intel;
    if ((intel && h[2] == 43 && h[3] == 0) || (motorola && h[2] == 0 && h[3] == 43)) {
        Progress.Refuse(Kestrixio::KXKindNotRead("it is a BigTIFF file"));
        return false;
    }
    First = TIFFGet32(Env, h + 4);
    if (First == 0) {
        Progress.Abort();
        return false;
    }
    return true;
}

// The EXIF directory the page points to, into the record.
void ReadPageExif(const TTIFFEnv& Env, TStream* Stream, TIOParamsVals& P)
{
    const int64_t exifAt = TIFFReadSingleValDef(Env, tgExifIFD, 0);
    if (exifAt <= 0)
        return;
    TTIFFEnv exif;
    TIFFBindStream(exif, Stream, Env.StreamBase);
    exif.Intel = Env.Intel;
    int exifPages = 0;
    if (TIFFReadIFD(0, static_cast<uint32_t>(exifAt), exif, exifPages)) {
        P.EXIF_HASEXIF = true;
        ReadExifIFD(exif, P);
    }
}

// BitsPerSample: one value, or equal values for every sample. True when the values differ
// or cannot be read.
bool ReadBitsPerSample(TTIFFEnv& Env, TTIFFVars& V)
{
    if (TIFFFindTAG(tgBitsPerSample, Env) < 0) {
        V.BitsPerSample = 1;
        return false;
    }
    if (TIFFGetDataLength(Env, tgBitsPerSample) == 1) {
        V.BitsPerSample = TIFFReadSingleValDef(Env, tgBitsPerSample, 1);
        return false;
    }
    std::vector<uint32_t> bits;
    if (TIFFReadArrayIntegers(Env, bits, tgBitsPerSample) <= 0)
        return true;
    V.BitsPerSample = bits[0];
    return std::any_of(bits.begin(), bits.end(), [&](uint32_t b) { return b != bits[0]; });
}

// The tags of the page's directory that the decoders read into V: its size and sample
// layout, its blocks' places and sizes, its colour map and JPEG tables. JpegProc takes the
// old-style JPEG process; BadBits whether the sample sizes differ or cannot be read.
void ReadPageTags(TTIFFEnv& Env, TTIFFVars& V, int64_t& JpegProc, bool& BadBits)
{
    V.Intel = Env.Intel;
    V.ImageWidth = TIFFReadSingleValDef(Env, tgImageWidth, 0);
    V.ImageLength = TIFFReadSingleValDef(Env, tgImageLength, 0);
    V.SamplesPerPixel = TIFFReadSingleValDef(Env, tgSamplesPerPixel, 1);
    V.RowsPerStrip = TIFFReadSingleValDef(Env, tgRowsPerStrip, V.ImageLength);
    if (V.RowsPerStrip == 0xFFFFFFFF)
        V.RowsPerStrip = V.ImageLength;
    V.TileWidth = TIFFReadSingleValDef(Env, tgTileWidth, -1);
    V.TileLength = TIFFReadSingleValDef(Env, tgTileLength, -1);
    V.Photometric = static_cast<int>(TIFFReadSingleValDef(Env, tgPhotometric, 2));
    V.PlanarConfig = static_cast<int>(TIFFReadSingleValDef(Env, tgPlanarConfig, 1));
    V.Orientation = static_cast<int>(TIFFReadSingleValDef(Env, tgOrientation, 1));
    V.Compression = static_cast<int>(TIFFReadSingleValDef(Env, tgCompression, 1));
    V.Predictor = static_cast<int>(TIFFReadSingleValDef(Env, tgPredictor, 1));
    V.T4Options = static_cast<uint32_t>(TIFFReadSingleValDef(Env, tgT4Options, 0));
    V.T6Options = static_cast<uint32_t>(TIFFReadSingleValDef(Env, tgT6Options, 0));
    V.FillOrder = static_cast<int>(TIFFReadSingleValDef(Env, tgFillOrder, 1));
    V.JPEGInterchangeFormat = static_cast<uint32_t>(TIFFReadSingleValDef(Env, tgJPEGInterchangeFormat, 0));
    V.ExtraSamples = static_cast<int>(TIFFReadSingleValDef(Env, tgExtraSamples, 0));
    std::vector<uint32_t> formats;
    TIFFReadArrayIntegers(Env, formats, tgSampleFormat);
    V.FloatSamples = std::find(formats.begin(), formats.end(), 3u) != formats.end();
    JpegProc = TIFFReadSingleValDef(Env, tgJPEGProc, 0);
    TIFFReadString(Env, tgSoftware, V.Software);
    TIFFReadArrayIntegers(Env, V.StripOffsets, tgStripOffsets);
    TIFFReadArrayIntegers(Env, V.StripByteCounts, tgStripByteCounts);
    TIFFReadArrayIntegers(Env, V.TileOffsets, tgTileOffsets);
    TIFFReadArrayIntegers(Env, V.TileByteCounts, tgTileByteCounts);
    BadBits = ReadBitsPerSample(Env, V);
    if (V.SamplesPerPixel == 1 && V.BitsPerSample == 1 && V.Compression >= 1 && V.Compression <= 4 &&
        V.Photometric == 2)
        V.Photometric = 0;  // a bilevel page without the tag: WhiteIsZero
    ReadColorMap(Env, V);
    V.JPEGTables = TIFFReadRawData(Env, tgJPEGTables);
}

// Stops the read of a page whose sample sizes no decoder takes, saying why where it is known:
// values past the file's end, floating-point samples, samples too deep. The page's record is
// filled all the same.
void RefuseSampleSizes(TTIFFEnv& Env, const TTIFFVars& V, bool BadBits, const TProgressRec& Progress)
{
    const bool samplesOk = V.SamplesPerPixel >= 1 && V.SamplesPerPixel <= 0xFFFF;
    if (!BadBits && samplesOk && V.BitsPerSample >= 1 && V.BitsPerSample <= 16)
        return;
    if (TIFFTagCut(Env, tgBitsPerSample))
        Progress.Refuse(Kestrixio::kxCutShort);
    else if (V.FloatSamples)
        Progress.Refuse(Kestrixio::KXKindNotRead("its samples are floating-point", true));
    else if (!BadBits && V.BitsPerSample > 16 && samplesOk)
        Progress.Refuse(Kestrixio::KXKindNotRead("its samples are of " + BitsOf(V.BitsPerSample), true));
    else
        Progress.Abort();
}

// The metadata blocks of the page into the record: IPTC, imaging annotations (the page's
// marks replace those held) and the ICC profile.
void ReadMetadataBlocks(TTIFFEnv& Env, TIOParamsVals& P)
{
    const int iptc = TIFFFindTAG(tgIPTC, Env);
    std::vector<uint8_t> bytes;
    if (iptc >= 0 && TIFFReadValueBytes(Env, Env.Tags[static_cast<size_t>(iptc)], bytes, Env.StreamSize))
        P.IPTC_INFO.LoadFromStandardBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    else
        P.IPTC_INFO.Clear();
    if (TIFFFindTAG(tgImagingAnnot, Env) >= 0) {
        const std::vector<uint8_t> marks = TIFFReadRawData(Env, tgImagingAnnot);
        TKXImagingAnnot* annot = P.GetImagingAnnot();
        annot->Clear();
        annot->LoadFromStandardBuffer(marks.data(), static_cast<int64_t>(marks.size()));
    }
    if (TIFFFindTAG(tgICC, Env) >= 0) {
        const std::vector<uint8_t> profile = TIFFReadRawData(Env, tgICC);
        P.GetInputICC()->LoadFromBuffer(profile.data(), static_cast<int64_t>(profile.size()));
    }
}

// Whether the page's record describes a page that can be read: one of pixels, and (LZW) a
// decoder for its strips. Stops the read otherwise.
bool PageReadable(TTIFFVars& V, const TIOParamsVals& P, bool ThumbnailMode, const TProgressRec& Progress)
{
    if ((P.WIDTH == 0 || P.HEIGHT == 0) && !ThumbnailMode) {
        Progress.Refuse("its size, " + std::to_string(V.ImageWidth) + " x " + std::to_string(V.ImageLength) +
                        ", holds no pixel");
        return false;
    }
    if (V.Compression == 5) {
        V.LZWDecompress = P.TIFF_LZWDECOMPFUNC ? P.TIFF_LZWDECOMPFUNC : Kestrixio::DefTIFF_LZWDECOMPFUNC;
        if (!V.LZWDecompress) {
            Progress.Abort();
            return false;
        }
    }
    return true;
}

// Whether the page's size is one a picture may have (an embedded thumbnail's limits in
// ThumbnailMode); sizes are checked before anything is allocated. Stops the read otherwise.
bool PageWithinLimits(const TTIFFVars& V, bool ThumbnailMode, const TProgressRec& Progress)
{
    const int64_t W = V.ImageWidth, H = V.ImageLength;
    if (W > INT32_MAX || H > INT32_MAX || W * H > kxgMaxImagePixels) {
        Progress.Refuse(Kestrixio::KXOverPixelLimit(W, H));
        return false;
    }
    if (W <= 0 || H <= 0 || (ThumbnailMode && (W > 400 || H > 400))) {
        Progress.Abort();
        return false;
    }
    return true;
}

// How the page's pixels are stored: in strips or tiles (else as one old-style JPEG), the tag
// of the blocks' offsets, and whether the tags of their sizes (or the JPEG tables) lie past
// the file's end, which flags the page once its rows are read.
struct TPageBlocks {
    bool StripPath = false;
    bool Tiled = false;
    uint16_t OffsetsTag = tgStripOffsets;
    bool TagsCut = false;
};

TPageBlocks PageBlocksOf(TTIFFEnv& Env, const TTIFFVars& V, int64_t JpegProc)
{
    TPageBlocks b;
    b.StripPath = (V.Compression != 6 && V.JPEGInterchangeFormat == 0) || JpegProc > 1;
    b.Tiled = V.TileWidth > 0 || V.TileLength > 0;
    b.OffsetsTag = b.Tiled && (!V.TileOffsets.empty() || TIFFTagCut(Env, tgTileOffsets)) ? tgTileOffsets
                                                                                          : tgStripOffsets;
    const uint16_t countsTag = b.OffsetsTag == tgTileOffsets ? tgTileByteCounts : tgStripByteCounts;
    b.TagsCut = TIFFTagCut(Env, countsTag) || (V.Compression == 7 && TIFFTagCut(Env, tgJPEGTables));
    return b;
}

// Whether the strips or tiles of the page can be decoded: the tags the page cannot be read
// without lie in the file, the layout is one the decoders take, the blocks have their sizes
// and their rows fit what one image may take, and the data present could fill the page.
// Stops the read otherwise, saying why where it is known.
bool CheckBlockLayout(TTIFFEnv& Env, const TTIFFVars& V, const TPageBlocks& B, const TProgressRec& Progress)
{
    // The colour map of a palette page, the offsets of its blocks.
    if ((V.Photometric == 3 && TIFFTagCut(Env, tgColorMap)) || TIFFTagCut(Env, B.OffsetsTag)) {
        Progress.Refuse(Kestrixio::kxCutShort);
        return false;
    }
    const bool oldLzw = OldLzw(Env, V);
    bool ok = TIFFLayoutSupported(V) && !(B.Tiled && V.PlanarConfig == 2 && V.SamplesPerPixel > 1) && !oldLzw;
    if (!ok) {
        const std::string kind =
            oldLzw ? Kestrixio::KXKindNotRead("its page is compressed with the old LZW whose codes run lowest bit first")
                   : RefusedKind(V, B.Tiled);
        Progress.Refuse(kind);
        return false;
    }
    const int64_t W = V.ImageWidth, H = V.ImageLength;
    if (B.Tiled) {
        // Tiles need both sides. The pixel limit is the picture's: edge tiles are decoded
        // a row at a time and cut at the picture's edges, so their padding takes no room;
        // a tile itself holds no more pixels than a picture may, which bounds its rows.
        ok = V.TileWidth > 0 && V.TileLength > 0;
        if (ok && (V.TileWidth > INT32_MAX || V.TileLength > INT32_MAX ||
                   V.TileWidth * V.TileLength > kxgMaxImagePixels)) {
            Progress.Refuse("its tile size " + Kestrixio::KXOverPixelLimit(V.TileWidth, V.TileLength));
            return false;
        }
        ok = ok && (!V.TileOffsets.empty() || !V.StripOffsets.empty());
    } else {
        ok = !V.StripOffsets.empty() && V.RowsPerStrip > 0;
    }
    // The decoded rows, as wide as a strip or tile, stay within what one image may take
    // (and within the LZW hook's row length).
    const int64_t rowLen = TIFFRowLength(V, B.Tiled ? std::max(W, V.TileWidth) : W);
    ok = ok && rowLen <= INT32_MAX - 8192 && rowLen <= kxgMaxImageBytes / H;
    if (!ok) {
        Progress.Abort();
        return false;
    }
    // A page far larger than its data could fill is refused, as cut short where it is.
    std::string why;
    if (!TIFFDataCanFill(Env, V, why)) {
        Progress.Refuse(why);
        return false;
    }
    return true;
}

// The mask the page's alpha samples go to, opaque until they are read: made when the page
// has alpha and none is given; none at all with NoAlpha.
void PrepareAlphaMask(TTIFFVars& V, std::unique_ptr<TKXMask>& AlphaMask, bool NoAlpha)
{
    const bool hasAlpha = (V.SamplesPerPixel == 4 && V.ExtraSamples == 2) ||
                          (V.SamplesPerPixel == 2 && V.BitsPerSample == 8) ||
                          (V.SamplesPerPixel == 4 && V.Photometric == 2);
    if (!NoAlpha) {
        if (hasAlpha && !AlphaMask)
            AlphaMask = std::make_unique<TKXMask>();
        if (AlphaMask) {
            AlphaMask->AllocateBits(static_cast<int>(V.ImageWidth), static_cast<int>(V.ImageLength), 8);
            AlphaMask->Fill(255);
            AlphaMask->Full = true;
        }
    }
    V.AlphaMask = NoAlpha ? nullptr : AlphaMask.get();
}

// The page's pixels into Bitmap: allocated at the page's size in the pixel format chosen,
// and filled from the strips or tiles; an old-style JPEG page is read by the JPEG reader,
// which makes the picture itself.
void DecodePage(TTIFFEnv& Env, TTIFFVars& V, const TIOParamsVals& P, TKXBitmap* Bitmap, const TPageBlocks& B,
                bool ThumbnailMode, TProgressRec& Progress)
{
    if (!B.StripPath) {
        TIFFReadOldJpeg(Env, V, Bitmap, Progress);
        return;
    }
    const TKXPixelFormat pf = PixelFormatOf(V, P);
    Bitmap->Allocate(static_cast<int>(V.ImageWidth), static_cast<int>(V.ImageLength), pf);
    Progress.Wrote(0);  // the strips or tiles tell the rows they write
    if (pf == kx8p) {
        for (int i = 0; i < std::min(P.COLORMAPCOUNT, 256); ++i)
            Bitmap->SetPalette(i, P.GetColorMapItem(i));
        Bitmap->PaletteColors = std::clamp(P.COLORMAPCOUNT, 1, 256);
    }
    if (ThumbnailMode)
        Bitmap->Fill(0);
    if (B.Tiled) {
        const bool own = !V.TileOffsets.empty();
        TIFFReadTiles(Env, V, Bitmap, own ? V.TileOffsets : V.StripOffsets, own ? V.TileByteCounts : V.StripByteCounts,
                      Progress);
    } else {
        TIFFReadStrips(Env, V, Bitmap, Progress);
    }
}

// Frees the page's colour transform on every path once the page is read.
struct TFreeInputTransform {
    TIOParamsVals& P;
    ~TFreeInputTransform()
    {
        if (P.HasInputICC())
            P.GetInputICC()->FreeTransform();
    }
};

void ReadPage(TKXBitmap* Bitmap, TStream* Stream, int& PageCount, TIOParamsVals* Params, TProgressRec& Progress,
              bool Preview, std::unique_ptr<TKXMask>& AlphaMask, bool RelativeBase, bool NoAlpha, bool ThumbnailMode)
{
    TTIFFEnv env;
    uint32_t first = 0;
    if (!ReadPageHeader(env, Stream, RelativeBase, first, Progress))
        return;
    const int64_t page = Params ? Params->TIFF_IMAGEINDEX : -1;
    bool chainCut = false;
    if (!TIFFReadIFD(page, first, env, PageCount, &chainCut) || !Params) {
        // The page's directory, or a link on the way to it, lies past the file's end.
        Kestrixio::KXStopRead(Progress, chainCut && Params);
        return;
    }
    TIOParamsVals& P = *Params;
    ReadPageExif(env, Stream, P);

    TTIFFVars V;
    V.Params = Params;
    V.NoAlpha = NoAlpha;
    int64_t jpegProc = 0;
    bool badBits = false;
    ReadPageTags(env, V, jpegProc, badBits);
    RefuseSampleSizes(env, V, badBits, Progress);
    ReadMetadataBlocks(env, P);
    ReadPageParams(env, V, P, PageCount);
    const TFreeInputTransform freeTransform{P};

    if (Progress.Aborted() || !PageReadable(V, P, ThumbnailMode, Progress) || Preview || !Bitmap ||
        !PageWithinLimits(V, ThumbnailMode, Progress))
        return;
    const TPageBlocks blocks = PageBlocksOf(env, V, jpegProc);
    if (blocks.StripPath && !CheckBlockLayout(env, V, blocks, Progress))
        return;
    PrepareAlphaMask(V, AlphaMask, NoAlpha);
    const TAccessRestore restore(Bitmap);
    Bitmap->Access = kxdWrite;
    DecodePage(env, V, P, Bitmap, blocks, ThumbnailMode, Progress);
    if (AlphaMask && !NoAlpha)
        AlphaMask->SyncFull();
    if (blocks.TagsCut)
        Progress.Refuse(Kestrixio::kxCutShort);
    if (P.TIFF_ENABLEADJUSTORIENTATION && !Progress.Aborted())
        Kxcoreutils::KXAdjustEXIFOrientation(Bitmap, V.Orientation);
}

}  // namespace

void TIFFReadStream(TKXBitmap* Bitmap, TStream* Stream, int& PageCount, TIOParamsVals* Params,
                    TProgressRec& Progress, bool Preview, std::unique_ptr<TKXMask>& AlphaMask, bool RelativeBase,
                    bool NoAlpha, bool ThumbnailMode)
{
    PageCount = 0;
    if (!Stream) {
        Progress.Abort();
        return;
    }
    try {
        ReadPage(Bitmap, Stream, PageCount, Params, Progress, Preview, AlphaMask, RelativeBase, NoAlpha,
                 ThumbnailMode);
    } catch (const EOutOfMemory&) {
        Progress.Abort();
    } catch (const std::bad_alloc&) {
        Progress.Abort();
    }
}

int _EnumTIFFImStream(TStream* Stream)
{
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    int pages = 0;
    std::unique_ptr<TKXMask> mask;
    TIFFReadStream(nullptr, Stream, pages, nullptr, progress, false, mask, true, true, false);
    return pages;
}

namespace {

// Puts the stream's position back on every path.
struct TKeepPosition {
    TStream* S;
    int64_t P;
    ~TKeepPosition()
    {
        try {
            S->SetPosition(P);
        } catch (...) {
        }
    }
};

}  // namespace

bool IsTIFFStream(TStream* Stream)
{
    if (!Stream)
        return false;
    const TKeepPosition keep{Stream, Stream->GetPosition()};
    const int64_t size = Stream->GetSize();
    if (size <= 8 || keep.P > size - 9)
        return false;
    uint8_t h[9];
    if (Stream->Read(h, 9) != 9)
        return false;
    if (h[0] == 'I' && h[1] == 'I')
        return int64_t(uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24) < size;
    if (h[0] == 'M' && h[1] == 'M')
        return int64_t(uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | uint32_t(h[7])) < size &&
               h[8] != 0xBA;
    return false;
}

bool IsEmptyTIFFStream(TStream* Stream)
{
    if (!Stream)
        return false;
    const TKeepPosition keep{Stream, Stream->GetPosition()};
    uint8_t h[8];
    return Stream->Read(h, 8) == 8 && (std::memcmp(h, "II*\0\0\0\0\0", 8) == 0 || std::memcmp(h, "MM\0*\0\0\0\0", 8) == 0);
}

bool IsDNGStream(TStream* Stream)
{
    if (!Stream)
        return false;
    const TKeepPosition keep{Stream, Stream->GetPosition()};
    TTIFFEnv env;
    int pages = 0;
    // The first page tells: the directories after it are not read.
    if (!TIFFLoadTags(Stream, pages, 0, env, true))
        return false;
    const int version = TIFFFindTAG(50706, env);
    if (version >= 0 && env.Tags[static_cast<size_t>(version)].FieldType == 1 &&
        env.Tags[static_cast<size_t>(version)].Count == 4)
        return true;
    const int pi = TIFFFindTAG(tgPhotometric, env);
    if (pi >= 0) {
        const TTIFFTAG& t = env.Tags[static_cast<size_t>(pi)];
        const int64_t v = TIFFEntryValue(env, t);
        if (t.FieldType == 3 && t.Count == 1 && (v == 32803 || v == 34892))
            return true;
    }
    return TIFFFindTAG(330, env) >= 0 && TIFFFindTAG(37398, env) >= 0 &&
           TIFFReadSingleValDef(env, tgImageWidth, 0) < 200 && TIFFReadSingleValDef(env, tgImageLength, 0) < 200;
}

}  // namespace Tiffilt

namespace Kestrixio {

int EnumTIFFStream(TStream* Stream) { return Tiffilt::_EnumTIFFImStream(Stream); }

int EnumTIFFIm(const std::string& FileName)
{
    TFileStream f(FileName, fmOpenRead);
    return Tiffilt::_EnumTIFFImStream(&f);
}

}  // namespace Kestrixio
