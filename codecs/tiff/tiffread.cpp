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
        return "its page is compressed with " + CompressionName(c) + ", which is not read";
    if (V.FloatSamples)
        return "its samples are floating-point, which are not read";
    if (bps > 8 && bps != 16)
        return "its samples are of " + BitsOf(bps) + ", which are not read";
    if (bps < 8 && (pi == 2 || pi == 5 || pi == 8))
        return "its colour samples are of " + BitsOf(bps) + ", which are not read";
    if (bps < 8 && spp > 1 && (pi == 0 || pi == 1 || pi == 3))
        return "its samples with alpha are of " + BitsOf(bps) + ", which are not read";
    if (V.PlanarConfig == 2 && spp > 1)
        return Tiled ? "its samples are in separate planes in tiles, which are not read"
                     : "its samples are in separate planes, which are not read";
    if (pi == 6 && c != 7)
        return "its page is YCbCr without JPEG compression, which is not read";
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

void ReadPage(TKXBitmap* Bitmap, TStream* Stream, int& PageCount, TIOParamsVals* Params, TProgressRec& Progress,
              bool Preview, std::unique_ptr<TKXMask>& AlphaMask, bool RelativeBase, bool NoAlpha, bool ThumbnailMode)
{
    TTIFFEnv env;
    const int64_t start = Stream->GetPosition();
    TIFFBindStream(env, Stream, RelativeBase ? start : 0);
    uint8_t h[8] = {};
    const bool whole = TIFFReadAt(env, start, h, 8);
    if (!whole)
        TIFFReadAt(env, start, h, 4);
    const bool intel = std::memcmp(h, "II", 2) == 0, motorola = std::memcmp(h, "MM", 2) == 0;
    if (!whole || !(intel || motorola)) {
        // The signature, and less than the header after it.
        Kestrixio::KXStopRead(Progress, std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0);
        return;
    }
    env.Intel = intel;
    if ((intel && h[2] == 43 && h[3] == 0) || (motorola && h[2] == 0 && h[3] == 43)) {
        Progress.Refuse("it is a BigTIFF file, which is not read");
        return;
    }
    // No first directory: the file holds no page (a writer stopped before it wrote one).
    const uint32_t first = TIFFGet32(env, h + 4);
    if (first == 0) {
        Progress.Abort();
        return;
    }
    const int64_t page = Params ? Params->TIFF_IMAGEINDEX : -1;
    bool chainCut = false;
    if (!TIFFReadIFD(page, first, env, PageCount, &chainCut) || !Params) {
        // The page's directory, or a link on the way to it, lies past the file's end.
        Kestrixio::KXStopRead(Progress, chainCut && Params);
        return;
    }
    TIOParamsVals& P = *Params;

    const int64_t exifAt = TIFFReadSingleValDef(env, tgExifIFD, 0);
    if (exifAt > 0) {
        TTIFFEnv exif;
        TIFFBindStream(exif, Stream, env.StreamBase);
        exif.Intel = env.Intel;
        int exifPages = 0;
        if (TIFFReadIFD(0, static_cast<uint32_t>(exifAt), exif, exifPages)) {
            P.EXIF_HASEXIF = true;
            ReadExifIFD(exif, P);
        }
    }

    TTIFFVars V;
    V.Intel = env.Intel;
    V.Params = Params;
    V.NoAlpha = NoAlpha;
    V.ImageWidth = TIFFReadSingleValDef(env, tgImageWidth, 0);
    V.ImageLength = TIFFReadSingleValDef(env, tgImageLength, 0);
    V.SamplesPerPixel = TIFFReadSingleValDef(env, tgSamplesPerPixel, 1);
    V.RowsPerStrip = TIFFReadSingleValDef(env, tgRowsPerStrip, V.ImageLength);
    if (V.RowsPerStrip == 0xFFFFFFFF)
        V.RowsPerStrip = V.ImageLength;
    V.TileWidth = TIFFReadSingleValDef(env, tgTileWidth, -1);
    V.TileLength = TIFFReadSingleValDef(env, tgTileLength, -1);
    V.Photometric = static_cast<int>(TIFFReadSingleValDef(env, tgPhotometric, 2));
    V.PlanarConfig = static_cast<int>(TIFFReadSingleValDef(env, tgPlanarConfig, 1));
    V.Orientation = static_cast<int>(TIFFReadSingleValDef(env, tgOrientation, 1));
    V.Compression = static_cast<int>(TIFFReadSingleValDef(env, tgCompression, 1));
    V.Predictor = static_cast<int>(TIFFReadSingleValDef(env, tgPredictor, 1));
    V.T4Options = static_cast<uint32_t>(TIFFReadSingleValDef(env, tgT4Options, 0));
    V.T6Options = static_cast<uint32_t>(TIFFReadSingleValDef(env, tgT6Options, 0));
    V.FillOrder = static_cast<int>(TIFFReadSingleValDef(env, tgFillOrder, 1));
    V.JPEGInterchangeFormat = static_cast<uint32_t>(TIFFReadSingleValDef(env, tgJPEGInterchangeFormat, 0));
    V.ExtraSamples = static_cast<int>(TIFFReadSingleValDef(env, tgExtraSamples, 0));
    std::vector<uint32_t> formats;
    TIFFReadArrayIntegers(env, formats, tgSampleFormat);
    V.FloatSamples = std::find(formats.begin(), formats.end(), 3u) != formats.end();
    const int64_t jpegProc = TIFFReadSingleValDef(env, tgJPEGProc, 0);
    TIFFReadString(env, tgSoftware, V.Software);
    TIFFReadArrayIntegers(env, V.StripOffsets, tgStripOffsets);
    TIFFReadArrayIntegers(env, V.StripByteCounts, tgStripByteCounts);
    TIFFReadArrayIntegers(env, V.TileOffsets, tgTileOffsets);
    TIFFReadArrayIntegers(env, V.TileByteCounts, tgTileByteCounts);

    // BitsPerSample: one value, or equal values for every sample.
    bool badBits = false;
    if (TIFFFindTAG(tgBitsPerSample, env) < 0) {
        V.BitsPerSample = 1;
    } else if (TIFFGetDataLength(env, tgBitsPerSample) == 1) {
        V.BitsPerSample = TIFFReadSingleValDef(env, tgBitsPerSample, 1);
    } else {
        std::vector<uint32_t> bits;
        if (TIFFReadArrayIntegers(env, bits, tgBitsPerSample) > 0) {
            V.BitsPerSample = bits[0];
            badBits = std::any_of(bits.begin(), bits.end(), [&](uint32_t b) { return b != bits[0]; });
        } else {
            badBits = true;
        }
    }
    if (V.SamplesPerPixel == 1 && V.BitsPerSample == 1 && V.Compression >= 1 && V.Compression <= 4 &&
        V.Photometric == 2)
        V.Photometric = 0;  // a bilevel page without the tag: WhiteIsZero
    if (badBits || V.SamplesPerPixel < 1 || V.SamplesPerPixel > 0xFFFF || V.BitsPerSample < 1 ||
        V.BitsPerSample > 16) {
        if (TIFFTagCut(env, tgBitsPerSample))
            Progress.Refuse(Kestrixio::kxCutShort);
        else if (V.FloatSamples)
            Progress.Refuse("its samples are floating-point, which are not read");
        else if (!badBits && V.BitsPerSample > 16 && V.SamplesPerPixel >= 1 && V.SamplesPerPixel <= 0xFFFF)
            Progress.Refuse("its samples are of " + BitsOf(V.BitsPerSample) + ", which are not read");
        else
            Progress.Abort();
    }
    ReadColorMap(env, V);
    V.JPEGTables = TIFFReadRawData(env, tgJPEGTables);

    // Metadata blocks.
    const int iptc = TIFFFindTAG(tgIPTC, env);
    if (iptc >= 0) {
        std::vector<uint8_t> bytes;
        if (TIFFReadValueBytes(env, env.Tags[static_cast<size_t>(iptc)], bytes, env.StreamSize))
            P.IPTC_INFO.LoadFromStandardBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        else
            P.IPTC_INFO.Clear();
    } else {
        P.IPTC_INFO.Clear();
    }
    if (TIFFFindTAG(tgImagingAnnot, env) >= 0) {
        // The page's marks replace those held.
        const std::vector<uint8_t> bytes = TIFFReadRawData(env, tgImagingAnnot);
        TKXImagingAnnot* annot = P.GetImagingAnnot();
        annot->Clear();
        annot->LoadFromStandardBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    if (TIFFFindTAG(tgICC, env) >= 0) {
        const std::vector<uint8_t> bytes = TIFFReadRawData(env, tgICC);
        P.GetInputICC()->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }

    ReadPageParams(env, V, P, PageCount);
    struct TFreeTransform {
        TIOParamsVals& P;
        ~TFreeTransform()
        {
            if (P.HasInputICC())
                P.GetInputICC()->FreeTransform();
        }
    } freeTransform{P};

    if (Progress.Aborted())
        return;
    if ((P.WIDTH == 0 || P.HEIGHT == 0) && !ThumbnailMode) {
        Progress.Refuse("its size, " + std::to_string(V.ImageWidth) + " x " + std::to_string(V.ImageLength) +
                        ", holds no pixel");
        return;
    }
    if (V.Compression == 5) {
        V.LZWDecompress = P.TIFF_LZWDECOMPFUNC ? P.TIFF_LZWDECOMPFUNC : Kestrixio::DefTIFF_LZWDECOMPFUNC;
        if (!V.LZWDecompress) {
            Progress.Abort();
            return;
        }
    }
    if (Preview || !Bitmap)
        return;

    // Sizes are checked before anything is allocated.
    const int64_t W = V.ImageWidth, H = V.ImageLength;
    if (W > INT32_MAX || H > INT32_MAX || W * H > kxgMaxImagePixels) {
        Progress.Refuse(Kestrixio::KXOverPixelLimit(W, H));
        return;
    }
    if (W <= 0 || H <= 0 || (ThumbnailMode && (W > 400 || H > 400))) {
        Progress.Abort();
        return;
    }
    const bool stripPath = (V.Compression != 6 && V.JPEGInterchangeFormat == 0) || jpegProc > 1;
    const bool tiled = V.TileWidth > 0 || V.TileLength > 0;
    // Tags whose values lie past the file's end: those the page cannot be read without refuse
    // it, the others (the blocks' sizes) flag it once its rows are read.
    const uint16_t offsetsTag =
        tiled && (!V.TileOffsets.empty() || TIFFTagCut(env, tgTileOffsets)) ? tgTileOffsets : tgStripOffsets;
    const uint16_t countsTag = offsetsTag == tgTileOffsets ? tgTileByteCounts : tgStripByteCounts;
    const bool tagsCut = TIFFTagCut(env, countsTag) || (V.Compression == 7 && TIFFTagCut(env, tgJPEGTables));
    if (stripPath) {
        // The colour map of a palette page, the offsets of its blocks.
        if ((V.Photometric == 3 && TIFFTagCut(env, tgColorMap)) || TIFFTagCut(env, offsetsTag)) {
            Progress.Refuse(Kestrixio::kxCutShort);
            return;
        }
        const bool oldLzw = OldLzw(env, V);
        bool ok = TIFFLayoutSupported(V) && !(tiled && V.PlanarConfig == 2 && V.SamplesPerPixel > 1) && !oldLzw;
        if (!ok) {
            const std::string kind = oldLzw ? "its page is compressed with the old LZW whose codes run lowest bit "
                                              "first, which is not read"
                                            : RefusedKind(V, tiled);
            Progress.Refuse(kind);
            return;
        }
        if (tiled) {
            // Tiles need both sides. The pixel limit is the picture's: edge tiles are decoded
            // a row at a time and cut at the picture's edges, so their padding takes no room;
            // a tile itself holds no more pixels than a picture may, which bounds its rows.
            ok = V.TileWidth > 0 && V.TileLength > 0;
            if (ok && (V.TileWidth > INT32_MAX || V.TileLength > INT32_MAX ||
                       V.TileWidth * V.TileLength > kxgMaxImagePixels)) {
                Progress.Refuse("its tile size " + Kestrixio::KXOverPixelLimit(V.TileWidth, V.TileLength));
                return;
            }
            ok = ok && (!V.TileOffsets.empty() || !V.StripOffsets.empty());
        } else {
            ok = !V.StripOffsets.empty() && V.RowsPerStrip > 0;
        }
        // The decoded rows, as wide as a strip or tile, stay within what one image may take
        // (and within the LZW hook's row length).
        const int64_t rowLen = TIFFRowLength(V, tiled ? std::max(W, V.TileWidth) : W);
        ok = ok && rowLen <= INT32_MAX - 8192 && rowLen <= kxgMaxImageBytes / H;
        if (!ok) {
            Progress.Abort();
            return;
        }
        // A page far larger than its data could fill is flagged as a file cut short.
        if (!TIFFDataCanFill(env, V)) {
            Progress.Refuse(Kestrixio::kxCutShort);
            return;
        }
    }

    const bool hasAlpha = (V.SamplesPerPixel == 4 && V.ExtraSamples == 2) ||
                          (V.SamplesPerPixel == 2 && V.BitsPerSample == 8) ||
                          (V.SamplesPerPixel == 4 && V.Photometric == 2);
    if (!NoAlpha) {
        if (hasAlpha && !AlphaMask)
            AlphaMask = std::make_unique<TKXMask>();
        if (AlphaMask) {
            AlphaMask->AllocateBits(static_cast<int>(W), static_cast<int>(H), 8);
            AlphaMask->Fill(255);
            AlphaMask->Full = true;
        }
    }
    V.AlphaMask = NoAlpha ? nullptr : AlphaMask.get();

    TAccessRestore restore(Bitmap);
    Bitmap->Access = kxdWrite;
    if (stripPath) {
        const TKXPixelFormat pf = PixelFormatOf(V, P);
        Bitmap->Allocate(static_cast<int>(W), static_cast<int>(H), pf);
        if (pf == kx8p) {
            for (int i = 0; i < std::min(P.COLORMAPCOUNT, 256); ++i)
                Bitmap->SetPalette(i, P.GetColorMapItem(i));
            Bitmap->PaletteColors = std::clamp(P.COLORMAPCOUNT, 1, 256);
        }
        if (ThumbnailMode)
            Bitmap->Fill(0);
        if (tiled) {
            const bool own = !V.TileOffsets.empty();
            TIFFReadTiles(env, V, Bitmap, own ? V.TileOffsets : V.StripOffsets,
                          own ? V.TileByteCounts : V.StripByteCounts, Progress);
        } else {
            TIFFReadStrips(env, V, Bitmap, Progress);
        }
    } else {
        TIFFReadOldJpeg(env, V, Bitmap, Progress);
    }
    if (AlphaMask && !NoAlpha)
        AlphaMask->SyncFull();
    if (tagsCut)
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
    if (!TIFFLoadTags(Stream, pages, 0, env))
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
