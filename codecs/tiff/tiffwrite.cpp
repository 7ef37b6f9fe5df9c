// The TIFF writer: one image as a page of a new Intel file or linked into the page chain
// of an existing one, with the baseline, EXIF, IPTC and annotation tags, and strips of
// about 512 KiB in every compression the record offers.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "codecs/tiff/tiffcodes.h"
#include "codecs/convertcolor.h"
#include "codecs/embeddedjpeg.h"
#include "codecs/ioparams.h"
#include "codecs/ccitt/ccitt.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tifftags.h"
#include "codecs/codecimage.h"
#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/kxview.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "proc/quantizer.h"

namespace Tiffilt {

void TIFFFloatToRational(double Value, int32_t& Numerator, int32_t& Denominator)
{
    Numerator = 0;
    Denominator = 1;
    if (std::isnan(Value))
        return;
    int64_t den = 1000000;
    const double a = std::fabs(Value);
    while (den > 1 && static_cast<double>(den) * a > 2147483640.0)
        den /= 10;
    const double n = std::clamp(std::nearbyint(static_cast<double>(den) * Value), -2147483647.0, 2147483647.0);
    Numerator = static_cast<int32_t>(n);
    Denominator = static_cast<int32_t>(den);
}

namespace {

enum : uint16_t {
    ftByte = 1, ftAscii = 2, ftShort = 3, ftLong = 4, ftRational = 5, ftUndefined = 7, ftSRational = 10
};

constexpr int64_t kStripBytes = 524288;

void Le16(uint8_t* P, uint32_t V)
{
    P[0] = uint8_t(V);
    P[1] = uint8_t(V >> 8);
}

void Le32(uint8_t* P, uint32_t V)
{
    for (int k = 0; k < 4; ++k)
        P[k] = uint8_t(V >> (8 * k));
}

uint32_t GetLe16(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8; }

uint32_t GetLe32(const uint8_t* P)
{
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

// Where a page's bytes go: positions counted from the stream's start. A short write or
// a position past 32 bits sets Failed, after which nothing more is written.
struct TSink {
    TStream* Stream;
    int64_t Pos;
    std::atomic<bool>& Failed;

    void Put(const void* Data, int64_t N)
    {
        if (Failed || N <= 0)
            return;
        if (Pos + N > kTIFFMaxOffset) {
            Failed = true;
            return;
        }
        Kxcoreutils::SafeStreamWrite(Stream, Failed, Data, N);
        Pos += N;
    }
    void PadEven()
    {
        if (Pos & 1) {
            const uint8_t z = 0;
            Put(&z, 1);
        }
    }
    uint32_t Here() const { return static_cast<uint32_t>(Pos); }
};

struct TTagEntry {
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t Value[4] = {};
};

// The entries of one IFD; values longer than 4 bytes are written to the sink as the
// entries are made, each at an even position.
class TIFDBuilder {
public:
    explicit TIFDBuilder(TSink& Sink) : S(Sink) {}

    void Add(uint16_t Tag, uint16_t Type, uint32_t Count, const uint8_t* Bytes, int64_t N)
    {
        TTagEntry e;
        e.Type = Type;
        e.Count = Count;
        if (N <= 4) {
            if (N > 0)
                std::memcpy(e.Value, Bytes, static_cast<size_t>(N));
        } else {
            S.PadEven();
            Le32(e.Value, S.Here());
            S.Put(Bytes, N);
        }
        FEntries[Tag] = e;
    }
    void Short(uint16_t Tag, uint32_t V)
    {
        uint8_t b[2];
        Le16(b, std::min<uint32_t>(V, 0xFFFF));
        Add(Tag, ftShort, 1, b, 2);
    }
    void Long(uint16_t Tag, uint32_t V)
    {
        uint8_t b[4];
        Le32(b, V);
        Add(Tag, ftLong, 1, b, 4);
    }
    void Shorts(uint16_t Tag, const std::vector<uint32_t>& V)
    {
        std::vector<uint8_t> b(V.size() * 2);
        for (size_t i = 0; i < V.size(); ++i)
            Le16(b.data() + 2 * i, std::min<uint32_t>(V[i], 0xFFFF));
        Add(Tag, ftShort, static_cast<uint32_t>(V.size()), b.data(), static_cast<int64_t>(b.size()));
    }
    // One LONG is held in the entry; more are written out (none: count 0).
    void Longs(uint16_t Tag, const std::vector<uint32_t>& V)
    {
        std::vector<uint8_t> b(V.size() * 4);
        for (size_t i = 0; i < V.size(); ++i)
            Le32(b.data() + 4 * i, V[i]);
        Add(Tag, ftLong, static_cast<uint32_t>(V.size()), b.data(), static_cast<int64_t>(b.size()));
    }
    // Texts of 1 to 4 characters are held in the entry without a NUL; longer ones are
    // written with it. An empty text gives no entry.
    void Text(uint16_t Tag, const std::string& T)
    {
        if (T.empty())
            return;
        if (T.size() >= 0xFFFFFFFF) {
            S.Failed = true;
            return;
        }
        const bool inEntry = T.size() <= 4;
        const int64_t n = static_cast<int64_t>(T.size()) + (inEntry ? 0 : 1);
        Add(Tag, ftAscii, static_cast<uint32_t>(n), reinterpret_cast<const uint8_t*>(T.c_str()), n);
    }
    // The text held in the entry (at most 4 characters), also when empty.
    void MiniText(uint16_t Tag, const std::string& T)
    {
        const std::string v = T.substr(0, 4);
        Add(Tag, ftAscii, static_cast<uint32_t>(v.size()), reinterpret_cast<const uint8_t*>(v.data()),
            static_cast<int64_t>(v.size()));
    }
    // UTF-16LE with a NUL character, as BYTEs; empty: no entry.
    void WideText(uint16_t Tag, const std::u16string& T)
    {
        if (T.empty())
            return;
        if (T.size() >= 0x7FFFFFFF) {
            S.Failed = true;
            return;
        }
        std::vector<uint8_t> b(T.size() * 2 + 2, 0);
        for (size_t i = 0; i < T.size(); ++i)
            Le16(b.data() + 2 * i, T[i]);
        Add(Tag, ftByte, static_cast<uint32_t>(b.size()), b.data(), static_cast<int64_t>(b.size()));
    }
    // SRATIONAL when Signed; else a negative value is written as 0.
    void Rationals(uint16_t Tag, const double* V, size_t N, bool Signed = false)
    {
        std::vector<uint8_t> b(N * 8);
        for (size_t i = 0; i < N; ++i) {
            int32_t num, den;
            TIFFFloatToRational(V[i], num, den);
            if (!Signed && num < 0)
                num = 0;
            Le32(b.data() + 8 * i, static_cast<uint32_t>(num));
            Le32(b.data() + 8 * i + 4, static_cast<uint32_t>(den));
        }
        Add(Tag, Signed ? ftSRational : ftRational, static_cast<uint32_t>(N), b.data(),
            static_cast<int64_t>(b.size()));
    }
    void Rational(uint16_t Tag, double V, bool Signed = false) { Rationals(Tag, &V, 1, Signed); }
    void RationalRaw(uint16_t Tag, uint32_t Num, uint32_t Den)
    {
        uint8_t b[8];
        Le32(b, Num);
        Le32(b + 4, Den);
        Add(Tag, ftRational, 1, b, 8);
    }

    // Pads to an even position and writes the entries in tag order with Next as the
    // link. The IFD's position and that of its link field.
    void Write(uint32_t Next, uint32_t& At, int64_t& LinkAt)
    {
        S.PadEven();
        At = S.Here();
        const size_t n = FEntries.size();
        std::vector<uint8_t> b(2 + n * 12 + 4);
        Le16(b.data(), static_cast<uint32_t>(n));
        uint8_t* p = b.data() + 2;
        for (const auto& [tag, e] : FEntries) {
            Le16(p, tag);
            Le16(p + 2, e.Type);
            Le32(p + 4, e.Count);
            std::memcpy(p + 8, e.Value, 4);
            p += 12;
        }
        Le32(p, Next);
        LinkAt = S.Pos + 2 + int64_t(n) * 12;
        S.Put(b.data(), static_cast<int64_t>(b.size()));
    }

private:
    TSink& S;
    std::map<uint16_t, TTagEntry> FEntries;
};

// ---------------------------------------------------------------------------------------
// Metadata

void WriteExifTags(TIFDBuilder& Main, TSink& S, TIOParamsVals& P)
{
    Main.Text(270, P.EXIF_IMAGEDESCRIPTION);
    if (std::trunc(P.EXIF_XRESOLUTION) != 0)
        Main.Rational(282, std::trunc(P.EXIF_XRESOLUTION));
    if (std::trunc(P.EXIF_YRESOLUTION) != 0)
        Main.Rational(283, std::trunc(P.EXIF_YRESOLUTION));
    // Readers refuse an orientation outside 1..8.
    if (P.TIFF_ORIENTATION >= 1 && P.TIFF_ORIENTATION <= 8)
        Main.Short(274, static_cast<uint32_t>(P.TIFF_ORIENTATION));
    Main.Short(296, 2);
    Main.Text(305, P.EXIF_SOFTWARE);
    Main.WideText(40091, P.EXIF_XPTITLE);
    Main.WideText(40092, P.EXIF_XPCOMMENT);
    Main.WideText(40093, P.EXIF_XPAUTHOR);
    Main.WideText(40094, P.EXIF_XPKEYWORDS);
    Main.WideText(40095, P.EXIF_XPSUBJECT);
    Main.Text(315, P.EXIF_ARTIST);
    Main.Text(271, P.EXIF_MAKE);
    Main.Text(272, P.EXIF_MODEL);
    Main.Text(306, P.EXIF_DATETIME);
    // The colour description only when set: zeros would tell a reader converting YCbCr
    // or calibrating colours to divide by nothing.
    auto set = [](const auto& A) { return std::any_of(A.begin(), A.end(), [](double V) { return V != 0; }); };
    if (set(P.EXIF_WhitePoint))
        Main.Rationals(318, P.EXIF_WhitePoint.data(), 2);
    auto shortOf = [](int32_t V) { return static_cast<uint32_t>(std::clamp(V, 0, 0xFFFF)); };
    if (P.EXIF_YCBCRPOSITIONING > 0)
        Main.Short(531, shortOf(P.EXIF_YCBCRPOSITIONING));
    if (set(P.EXIF_PrimaryChromaticities))
        Main.Rationals(319, P.EXIF_PrimaryChromaticities.data(), 6);
    if (set(P.EXIF_YCbCrCoefficients))
        Main.Rationals(529, P.EXIF_YCbCrCoefficients.data(), 3);
    if (set(P.EXIF_ReferenceBlackWhite))
        Main.Rationals(532, P.EXIF_ReferenceBlackWhite.data(), 6);
    Main.Text(33432, P.EXIF_COPYRIGHT);

    TIFDBuilder X(S);
    X.Rational(33434, P.EXIF_EXPOSURETIME);
    X.Rational(33437, P.EXIF_FNUMBER);
    X.Short(34850, shortOf(P.EXIF_EXPOSUREPROGRAM));
    X.Shorts(34855, {shortOf(P.EXIF_ISOSpeedRatings[0]), shortOf(P.EXIF_ISOSpeedRatings[1])});
    X.MiniText(36864, P.EXIF_EXIFVERSION);
    X.Text(36867, P.EXIF_DATETIMEORIGINAL);
    X.Text(36868, P.EXIF_DATETIMEDIGITIZED);
    X.Rational(37122, P.EXIF_COMPRESSEDBITSPERPIXEL);
    X.Rational(37377, P.EXIF_SHUTTERSPEEDVALUE, true);
    X.Rational(37378, P.EXIF_APERTUREVALUE);
    X.Rational(37379, P.EXIF_BRIGHTNESSVALUE, true);
    X.Rational(37380, P.EXIF_EXPOSUREBIASVALUE, true);
    X.Rational(37381, P.EXIF_MAXAPERTUREVALUE);
    X.Rational(37382, P.EXIF_SUBJECTDISTANCE);
    X.Short(37383, shortOf(P.EXIF_METERINGMODE));
    X.Short(37384, shortOf(P.EXIF_LIGHTSOURCE));
    X.Short(37385, shortOf(P.EXIF_FLASH));
    X.Rational(37386, P.EXIF_FOCALLENGTH);
    X.Text(37520, P.EXIF_SUBSECTIME);
    X.Text(37521, P.EXIF_SUBSECTIMEORIGINAL);
    X.Text(37522, P.EXIF_SUBSECTIMEDIGITIZED);
    X.MiniText(40960, P.EXIF_FLASHPIXVERSION);
    X.Short(40961, shortOf(P.EXIF_COLORSPACE));
    X.Short(40962, shortOf(P.EXIF_EXIFIMAGEWIDTH));
    X.Short(40963, shortOf(P.EXIF_EXIFIMAGEHEIGHT));
    X.Text(40964, P.EXIF_RELATEDSOUNDFILE);
    X.Rational(41486, P.EXIF_FOCALPLANEXRESOLUTION);
    X.Rational(41487, P.EXIF_FOCALPLANEYRESOLUTION);
    X.Short(41488, shortOf(P.EXIF_FOCALPLANERESOLUTIONUNIT));
    X.Rational(41493, P.EXIF_EXPOSUREINDEX);
    X.Short(41495, shortOf(P.EXIF_SENSINGMETHOD));
    X.Short(41728, shortOf(P.EXIF_FILESOURCE));
    X.Short(41729, shortOf(P.EXIF_SCENETYPE));
    X.Text(37510, P.EXIF_USERCOMMENTCODE + P.EXIF_USERCOMMENT);

    // The maker note: the handler's IFD, its value offsets moved by where it lands.
    TMemoryStream* tags = P.EXIF_TAGS.GetStream();
    const int64_t len = tags->GetSize();
    if (len >= 12 && len < kTIFFMaxOffset) {
        const auto* m = static_cast<const uint8_t*>(tags->Memory());
        std::vector<uint8_t> note(m, m + len);
        S.PadEven();
        const int64_t at = S.Pos;
        const int64_t n = std::min<int64_t>(GetLe16(note.data()), (len - 2) / 12);
        for (int64_t i = 0; i < n; ++i) {
            uint8_t* e = note.data() + 2 + 12 * i;
            if (int64_t(GetLe32(e + 4)) * TIFFTypeSize(static_cast<int>(GetLe16(e + 2))) > 4) {
                const int64_t moved = int64_t(GetLe32(e + 8)) + at;
                if (moved > kTIFFMaxOffset)
                    S.Failed = true;
                Le32(e + 8, static_cast<uint32_t>(moved));
            }
        }
        X.Add(37500, ftUndefined, static_cast<uint32_t>(len), note.data(), len);
    }
    uint32_t ifd = 0;
    int64_t link = 0;
    X.Write(0, ifd, link);
    Main.Long(34665, ifd);
}

// ---------------------------------------------------------------------------------------
// What is written

// How rows become samples.
enum TRowKind : uint8_t {
    rkBits,      // kx1g rows (1 = white), inverted for the fax codes
    rkGrey8,     // kx8g bytes
    rkGrey16,    // kx16g words
    rkIndex8,    // kx8p indexes
    rkIndexed,   // kx24RGB through the quantizer: palette indexes of Bps bits
    rkGreyLevel, // grey kx24RGB as samples of Bps bits, the reader's levels undone
    rkRGB,       // kx24RGB as R, G, B (and A)
    rkToCMYK,    // kx24RGB through the colour converter, inverted
    rkToLab,     // kx24RGB through the colour converter
    rkCMYK,      // kxCMYK, inverted
    rkRGB48,     // kx48RGB words
};

struct TPlan {
    TKXBitmap* Image = nullptr;  // the working image
    std::unique_ptr<TKXBitmap> Owned;
    int Bps = 8;
    int Spp = 3;
    int Photometric = 2;  // as written
    int Code = 1;         // TIFF compression
    bool G32D = false;
    bool Predictor = false;
    bool Alpha = false;
    TRowKind Kind = rkRGB;
    std::unique_ptr<TKXQuantizer> Quant;
    TRGB Map[256] = {};
    int MapCount = 0;
    uint8_t GreySample[256] = {};  // rkGreyLevel: the sample of each grey
    TIOJPEGColorspace JpegSpace = ioJPEG_RGB;
};

void UseCopy(TPlan& L, TKXPixelFormat PixelFormat)
{
    if (L.Image->GetPixelFormat() == PixelFormat)
        return;
    L.Owned = Kestrixio::KXCodecCopyAs(L.Image, PixelFormat);
    L.Image = L.Owned.get();
}

bool HasPartialAlpha(TKXBitmap* Bitmap)
{
    if (!Bitmap->GetHasAlphaChannel())
        return false;
    TKXBitmap* a = Bitmap->GetAlphaChannel();
    if (a->GetWidth() != Bitmap->GetWidth() || a->GetHeight() != Bitmap->GetHeight())
        return false;
    const TKXAccessGuard guard(a, kxdRead);
    const int w = a->GetWidth();
    for (int y = 0; y < a->GetHeight(); ++y) {
        const uint8_t* r = a->GetScanLine(y);
        for (int x = 0; x < w; ++x)
            if (r[x] < 255)
                return true;
    }
    return false;
}

// The reader spreads a grey sample of Bits bits over 0..255 (KXSpreadSample); each grey is
// written as the sample whose level lies nearest (the lower one of two as near), so a level
// read comes back as the sample it was read from.
void GreySamples(int Bits, uint8_t* Sample)
{
    const int top = (1 << Bits) - 1;
    const auto level = [Bits](int S) { return int(Kestrixio::KXSpreadSample(uint32_t(S), Bits)); };
    for (int g = 0, s = 0; g < 256; ++g) {
        while (s < top && std::abs(level(s + 1) - g) < std::abs(level(s) - g))
            ++s;
        Sample[g] = static_cast<uint8_t>(s);
    }
}

// Bilevel output only when asked for with one sample of one bit: a picture not kx1g
// becomes a kx1g copy, which keeps its colours as L.Map where they are not black and white
// (a picture of two, the darker as bit 0, or of one in both entries; true then). Any other
// depth takes a kx1g picture as 24 bits.
bool ChooseBilevel(TPlan& L, int Bps, int Spp)
{
    if (!(Bps == 1 && Spp == 1)) {
        if (L.Image->GetPixelFormat() == kx1g)
            UseCopy(L, kx24RGB);
        return false;
    }
    if (L.Image->GetPixelFormat() == kx1g)
        return false;
    TRGB table[2];
    const bool own = Kestrixio::KXCodecOneBitCopy(L.Image, L.Owned, table);
    L.Image = L.Owned.get();
    if (own) {
        L.Map[0] = table[0];
        L.Map[1] = table[1];
        L.MapCount = 2;
    }
    return own;
}

// Indexed output: one sample of 2 to 8 or 16 bits, grey levels or a palette from the
// quantizer (16-bit palettes take 8); other compressions than LZW and PackBits are not used
// for them. True where the page is of such samples.
bool ChooseIndexed(TPlan& L, int& Bps, int Spp, TIOTIFFPhotometInterpret& Pi, TIOTIFFCompression& Comp)
{
    if (!(Spp == 1 && ((Bps >= 2 && Bps <= 8) || Bps == 16)))
        return false;
    const TKXPixelFormat pf = L.Image->GetPixelFormat();
    // The image's own samples are written where they are the output; anything else goes
    // through the quantizer from 24 bits.
    if (pf == kx8g && Bps == 8)
        L.Kind = rkGrey8;
    else if (pf == kx16g && Bps == 16)
        L.Kind = rkGrey16;
    else if (pf == kx8p && Bps == 8 && !L.Image->IsGrayScale())
        L.Kind = rkIndex8;
    else {
        UseCopy(L, kx24RGB);
        L.Kind = rkIndexed;
    }
    L.MapCount = std::min(1 << std::min(Bps, 8), 256);
    L.Quant = std::make_unique<TKXQuantizer>(L.Image, L.Map, 256, L.MapCount, -1, 0);
    if (Comp != ioTIFF_LZW && Comp != ioTIFF_PACKBITS)
        Comp = ioTIFF_UNCOMPRESSED;
    if (L.Quant->GetGray()) {
        Pi = ioTIFF_BLACKISZERO;
        if (L.Kind == rkIndexed) {
            L.Kind = rkGreyLevel;
            GreySamples(std::min(Bps, 8), L.GreySample);
        }
    } else {
        Pi = ioTIFF_RGBPALETTE;
        if (Bps == 16)
            Bps = 8;
    }
    return true;
}

// The samples and photometric interpretation asked, made to agree with each other
// and with the working image's format PixelFormat.
void SettleSamples(TKXPixelFormat PixelFormat, int& Bps, int& Spp, TIOTIFFPhotometInterpret& Pi,
                   TIOTIFFCompression Comp)
{
    if (Pi == ioTIFF_RGBPALETTE && Spp > 1)  // 3
        Pi = ioTIFF_RGB;
    if (PixelFormat == kx48RGB) {  // 4
        Spp = 3;
        Bps = 16;
        Pi = ioTIFF_RGB;
    }
    if (Bps > 8 && Spp != 1) {  // 5
        Spp = 3;
        Bps = 8;
        Pi = ioTIFF_RGB;
    }
    if ((Pi == ioTIFF_WHITEISZERO || Pi == ioTIFF_BLACKISZERO) && Bps == 8 && Spp == 3)  // 6
        Pi = ioTIFF_RGB;
    if (Pi == ioTIFF_RGB && Spp == 1 && Bps == 1)  // 7
        Pi = ioTIFF_BLACKISZERO;
    if (Pi == ioTIFF_YCBCR && Comp != ioTIFF_JPEG)  // 8
        Pi = ioTIFF_RGB;
    if (Pi == ioTIFF_RGB && Spp > 3)  // 9
        Spp = 3;
    if (PixelFormat == kx48RGB) {  // 10
        Spp = 3;
        Bps = 16;
        Pi = ioTIFF_RGB;
    } else if (PixelFormat == kxCMYK) {
        Spp = 4;
        Bps = 8;
        Pi = ioTIFF_CMYK;
    }
}

// The compression code and what it implies; the fax codes take bilevel pages only.
void ChooseCode(TPlan& L, TIOTIFFCompression Comp, const TIOParamsVals& P)
{
    switch (Comp) {
    case ioTIFF_CCITT1D: L.Code = 2; break;
    case ioTIFF_G3FAX1D: L.Code = 3; break;
    case ioTIFF_G3FAX2D: L.Code = 3; L.G32D = true; break;
    case ioTIFF_G4FAX: L.Code = 4; break;
    case ioTIFF_LZW: {
        const bool coder = P.TIFF_LZWCOMPFUNC || Kestrixio::DefTIFF_LZWCOMPFUNC;
        L.Code = coder ? 5 : 1;
        L.Predictor = coder;
        break;
    }
    case ioTIFF_OLDJPEG: L.Code = 6; break;
    case ioTIFF_JPEG: L.Code = 7; break;
    case ioTIFF_PACKBITS: L.Code = 32773; break;
    default: L.Code = 1; break;
    }
    if (L.Code >= 2 && L.Code <= 4 && L.Image->GetPixelFormat() != kx1g) {  // 13
        L.Code = 1;
        L.G32D = false;
    }
}

// The samples written and how rows become them: the JPEG data's, bilevel ones (OwnTable: a
// palette of L.Map), the indexed ones of ChooseIndexed, CMYK, 48 bits, or else 24 bits as RGB,
// CMYK or CIELab (Pi), with the alpha channel of Bitmap where it is partial.
void ChooseRows(TPlan& L, TKXBitmap* Bitmap, const TIOParamsVals& P, TIOTIFFPhotometInterpret Pi, int Bps,
                bool Indexed, bool OwnTable)
{
    const TKXPixelFormat pf = L.Image->GetPixelFormat();
    if (L.Code == 6 || L.Code == 7) {
        // The JPEG data decide the samples: 8 bits in the JPEG's colour space.
        L.JpegSpace = P.TIFF_JPEGCOLORSPACE;
        switch (L.JpegSpace) {
        case ioJPEG_GRAYLEV: L.Spp = 1; L.Photometric = 1; break;
        case ioJPEG_YCbCr: L.Spp = 3; L.Photometric = 6; break;
        case ioJPEG_CMYK: L.Spp = 4; L.Photometric = 5; break;
        default: L.Spp = 3; L.Photometric = 2; L.JpegSpace = ioJPEG_RGB; break;
        }
        L.Bps = 8;
        L.Predictor = false;
        if (pf != kx24RGB && pf != kx1g)
            UseCopy(L, kx24RGB);
    } else if (pf == kx1g) {
        L.Kind = rkBits;
        L.Spp = 1;
        L.Bps = 1;
        // The fax codes hold black and white only: there two colours are written as such.
        const bool fax = L.Code >= 2 && L.Code <= 4;
        L.Photometric = fax ? 0 : OwnTable ? 3 : 1;
    } else if (Indexed) {
        L.Spp = 1;
        L.Bps = Bps;
        L.Photometric = Pi == ioTIFF_RGBPALETTE ? 3 : 1;
    } else if (pf == kxCMYK) {
        L.Kind = rkCMYK;
        L.Spp = 4;
        L.Bps = 8;
        L.Photometric = 5;
    } else if (pf == kx48RGB) {
        L.Kind = rkRGB48;
        L.Spp = 3;
        L.Bps = 16;
        L.Photometric = 2;
    } else {
        // Everything else is written from 24 bits: RGB unless CMYK or CIELab is asked.
        UseCopy(L, kx24RGB);
        L.Bps = 8;
        if (Pi == ioTIFF_CMYK) {
            L.Kind = rkToCMYK;
            L.Spp = 4;
            L.Photometric = 5;
        } else if (Pi == ioTIFF_CIELAB) {
            L.Kind = rkToLab;
            L.Spp = 3;
            L.Photometric = 8;
        } else {
            L.Kind = rkRGB;
            L.Spp = 3;
            L.Photometric = 2;
            if ((L.Code == 1 || L.Code == 5 || L.Code == 32773) && HasPartialAlpha(Bitmap)) {
                L.Alpha = true;
                L.Spp = 4;
            }
        }
    }
    // The predictor differences bytes of one or three samples of colour.
    L.Predictor = L.Predictor && L.Code == 5 && L.Bps == 8 && L.Spp == 3 && !L.Alpha &&
                  (L.Kind == rkRGB || L.Kind == rkToLab);
}

// The record describes the page as written.
void RecordPage(const TPlan& L, TIOParamsVals& P)
{
    P.BITSPERSAMPLE = L.Bps;
    P.SAMPLESPERPIXEL = L.Spp;
    switch (L.Photometric) {
    case 0: P.TIFF_PHOTOMETINTEPRET = ioTIFF_WHITEISZERO; break;
    case 1: P.TIFF_PHOTOMETINTEPRET = ioTIFF_BLACKISZERO; break;
    case 3: P.TIFF_PHOTOMETINTEPRET = ioTIFF_RGBPALETTE; break;
    case 5: P.TIFF_PHOTOMETINTEPRET = ioTIFF_CMYK; break;
    case 6: P.TIFF_PHOTOMETINTEPRET = ioTIFF_YCBCR; break;
    case 8: P.TIFF_PHOTOMETINTEPRET = ioTIFF_CIELAB; break;
    default: P.TIFF_PHOTOMETINTEPRET = ioTIFF_RGB; break;
    }
    switch (L.Code) {
    case 2: P.TIFF_COMPRESSION = ioTIFF_CCITT1D; break;
    case 3: P.TIFF_COMPRESSION = L.G32D ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D; break;
    case 4: P.TIFF_COMPRESSION = ioTIFF_G4FAX; break;
    case 5: P.TIFF_COMPRESSION = ioTIFF_LZW; break;
    case 6: P.TIFF_COMPRESSION = ioTIFF_OLDJPEG; break;
    case 7: P.TIFF_COMPRESSION = ioTIFF_JPEG; break;
    case 32773: P.TIFF_COMPRESSION = ioTIFF_PACKBITS; break;
    default: P.TIFF_COMPRESSION = ioTIFF_UNCOMPRESSED; break;
    }
}

// The choices of what to write, in their order; Params is left describing the page.
void Choose(TKXBitmap* Bitmap, TIOParamsVals& P, TPlan& L)
{
    L.Image = Bitmap;
    int bps = P.BITSPERSAMPLE, spp = P.SAMPLESPERPIXEL;
    TIOTIFFPhotometInterpret pi = P.TIFF_PHOTOMETINTEPRET;
    TIOTIFFCompression comp = P.TIFF_COMPRESSION;
    const bool ownTable = ChooseBilevel(L, bps, spp);
    const bool indexed = ChooseIndexed(L, bps, spp, pi, comp);
    SettleSamples(L.Image->GetPixelFormat(), bps, spp, pi, comp);
    ChooseCode(L, comp, P);
    ChooseRows(L, Bitmap, P, pi, bps, indexed, ownTable);
    RecordPage(L, P);
}

// ---------------------------------------------------------------------------------------
// Rows and strips

// Bytes of one written row.
int64_t RowBytes(const TPlan& L, int64_t Width)
{
    return (Width * L.Bps * L.Spp + 7) / 8;
}

// Row y of the working image as the samples written, into Out (RowBytes long).
void MakeRow(TPlan& L, TKXBitmap* Alpha, int y, int Width, uint8_t* Out, int64_t OutLen, TIOParamsVals& P)
{
    const uint8_t* in = L.Image->GetScanLine(y);
    switch (L.Kind) {
    case rkBits:
        std::memcpy(Out, in, static_cast<size_t>(OutLen));
        if (L.Code >= 2 && L.Code <= 4)
            for (int64_t i = 0; i < OutLen; ++i)
                Out[i] = static_cast<uint8_t>(~Out[i]);
        else if (Width & 7)
            Out[OutLen - 1] &= static_cast<uint8_t>(0xFF00 >> (Width & 7));
        break;
    case rkGrey8:
    case rkIndex8:
    case rkGrey16: std::memcpy(Out, in, static_cast<size_t>(OutLen)); break;
    case rkIndexed:
    case rkGreyLevel: {
        std::memset(Out, 0, static_cast<size_t>(OutLen));
        TRGB last{};
        int index = -1;
        for (int x = 0; x < Width; ++x) {
            TRGB c;
            std::memcpy(&c, in + 3 * x, 3);
            if (index < 0 || !(c == last)) {
                last = c;
                index = L.Kind == rkGreyLevel ? L.GreySample[c.r]
                                              : std::clamp(L.Quant->GetRGBIndex(c), 0, L.MapCount - 1);
            }
            if (L.Bps == 8) {
                Out[x] = static_cast<uint8_t>(index);
            } else if (L.Bps == 16) {
                Le16(Out + 2 * x, static_cast<uint32_t>(index) * 257);
            } else {
                const int64_t bit = int64_t(x) * L.Bps;
                // Most significant bit first; a sample never straddles more than two bytes.
                const uint32_t v = static_cast<uint32_t>(index) << (16 - L.Bps - (bit & 7));
                Out[bit >> 3] |= static_cast<uint8_t>(v >> 8);
                if ((bit & 7) + L.Bps > 8)
                    Out[(bit >> 3) + 1] |= static_cast<uint8_t>(v);
            }
        }
        break;
    }
    case rkRGB:
        if (L.Alpha) {
            const uint8_t* a = Alpha->GetScanLine(y);
            for (int x = 0; x < Width; ++x, in += 3, Out += 4) {
                Out[0] = in[2];
                Out[1] = in[1];
                Out[2] = in[0];
                Out[3] = a[x];
            }
        } else if (L.Predictor) {
            uint8_t pr = 0, pg = 0, pb = 0;
            for (int x = 0; x < Width; ++x, in += 3, Out += 3) {
                Out[0] = static_cast<uint8_t>(in[2] - pr);
                Out[1] = static_cast<uint8_t>(in[1] - pg);
                Out[2] = static_cast<uint8_t>(in[0] - pb);
                pr = in[2];
                pg = in[1];
                pb = in[0];
            }
        } else {
            for (int x = 0; x < Width; ++x, in += 3, Out += 3) {
                Out[0] = in[2];
                Out[1] = in[1];
                Out[2] = in[0];
            }
        }
        break;
    case rkToCMYK:
        Kestrixio::KXConvertColorFunction(const_cast<uint8_t*>(in), kxcmsBGR, Out, kxcmsCMYK, Width, &P);
        for (int64_t i = 0; i < OutLen; ++i)
            Out[i] = static_cast<uint8_t>(255 - Out[i]);
        break;
    case rkToLab:
        Kestrixio::KXConvertColorFunction(const_cast<uint8_t*>(in), kxcmsBGR, Out, kxcmsCIELab, Width, &P);
        if (L.Predictor)
            for (int64_t i = OutLen - 1; i >= 3; --i)
                Out[i] = static_cast<uint8_t>(Out[i] - Out[i - 3]);
        break;
    case rkCMYK:
        for (int64_t i = 0; i < OutLen; ++i)
            Out[i] = static_cast<uint8_t>(255 - in[i]);
        break;
    case rkRGB48: std::memcpy(Out, in, static_cast<size_t>(OutLen)); break;
    }
}

// PackBits of one row: runs of 4 or more equal bytes, literals of at most 128.
void PackBitsRow(const uint8_t* Row, int64_t N, std::vector<uint8_t>& Out)
{
    int64_t i = 0, litStart = 0;
    auto flush = [&](int64_t End) {
        while (litStart < End) {
            const int64_t k = std::min<int64_t>(128, End - litStart);
            Out.push_back(static_cast<uint8_t>(k - 1));
            Out.insert(Out.end(), Row + litStart, Row + litStart + k);
            litStart += k;
        }
    };
    while (i < N) {
        int64_t run = 1;
        while (i + run < N && run < 128 && Row[i + run] == Row[i])
            ++run;
        if (run >= 4) {
            flush(i);
            Out.push_back(static_cast<uint8_t>(1 - run));
            Out.push_back(Row[i]);
            i += run;
            litStart = i;
        } else {
            if (i + 1 - litStart > 128)
                flush(i);
            ++i;
        }
    }
    flush(N);
}

struct TStrips {
    std::vector<uint32_t> Offsets;
    std::vector<uint32_t> Counts;
    int64_t RowsPerStrip = 0;
};

// Strip bytes being coded; the coders write into it as into any stream.
class TStripBuffer : public TStream {
public:
    std::vector<uint8_t> Data;
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* Buffer, int64_t Count) override
    {
        if (Count <= 0)
            return 0;
        const auto* b = static_cast<const uint8_t*>(Buffer);
        Data.insert(Data.end(), b, b + Count);
        return Count;
    }
    // Always at its end.
    int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(Data.size()); }
    int64_t GetSize() override { return static_cast<int64_t>(Data.size()); }
};

// All rows as strips of about 512 KiB (codes 1 to 5 and 32773).
void WriteStrips(TPlan& L, TKXBitmap* Bitmap, TIOParamsVals& P, TProgressRec& Progress, TSink& S, TStrips& Out)
{
    const int W = L.Image->GetWidth(), H = L.Image->GetHeight();
    const int64_t rowLen = RowBytes(L, W);
    Out.RowsPerStrip = std::max<int64_t>(H / std::max<int64_t>(int64_t(H) * rowLen / kStripBytes, 1), 1);
    const TKXAccessGuard guard(L.Image, kxdRead);
    TKXBitmap* alpha = L.Alpha ? Bitmap->GetAlphaChannel() : nullptr;
    std::unique_ptr<TKXAccessGuard> alphaGuard;
    if (alpha)
        alphaGuard = std::make_unique<TKXAccessGuard>(alpha, kxdRead);
    const Kestrixio::TTIFFLZWCompFunc lzw =
        P.TIFF_LZWCOMPFUNC ? P.TIFF_LZWCOMPFUNC : Kestrixio::DefTIFF_LZWCOMPFUNC;
    const int fill = P.TIFF_FILLORDER == 2 ? 2 : 1;

    TStripBuffer strip;
    strip.Data.reserve(static_cast<size_t>(std::min<int64_t>(Out.RowsPerStrip * rowLen, 64 * kStripBytes)) + 64);
    std::vector<uint8_t> row(static_cast<size_t>(rowLen) + 8);
    intptr_t lzwState = 0;
    uint8_t partial = 0;
    int bits = 0;
    std::vector<uint8_t> reference;
    std::atomic<bool>& failed = S.Failed;
    struct TLzwEnd {
        Kestrixio::TTIFFLZWCompFunc F;
        intptr_t& State;
        ~TLzwEnd()
        {
            if (State && F) {
                try {
                    F(nullptr, 0, nullptr, State);
                } catch (...) {
                }
            }
            State = 0;
        }
    } lzwEnd{lzw, lzwState};

    auto endStrip = [&] {
        switch (L.Code) {
        case 3:
            if (L.G32D)
                Tifccitt::CCITTHuffmanPutLineG32D(nullptr, W, &strip, partial, bits, reference, failed, fill);
            else
                Tifccitt::CCITTHuffmanPutLineG3(nullptr, W, &strip, partial, bits, failed, fill);
            break;
        case 4: Tifccitt::CCITTHuffmanPutLineG4(nullptr, W, &strip, partial, bits, reference, failed, fill); break;
        case 5: lzw(nullptr, 0, &strip, lzwState); lzwState = 0; break;
        default: break;
        }
        partial = 0;
        bits = 0;
        reference.clear();
        S.Put(strip.Data.data(), static_cast<int64_t>(strip.Data.size()));
        Out.Offsets.push_back(static_cast<uint32_t>(S.Pos - static_cast<int64_t>(strip.Data.size())));
        Out.Counts.push_back(static_cast<uint32_t>(strip.Data.size()));
        strip.Data.clear();
    };

    for (int y = 0; y < H; ++y) {
        if (Progress.OnProgress)
            Progress.OnProgress(Progress.Sender, static_cast<int>(int64_t(y) * 100 / H));
        uint8_t* dst = row.data();
        if (L.Code == 1) {
            // Straight into the strip.
            const size_t at = strip.Data.size();
            strip.Data.resize(at + static_cast<size_t>(rowLen));
            dst = strip.Data.data() + at;
        }
        MakeRow(L, alpha, y, W, dst, rowLen, P);
        switch (L.Code) {
        case 2: Tifccitt::CCITTHuffmanPutLine(dst, W, &strip, failed, fill); break;
        case 3:
            if (L.G32D)
                Tifccitt::CCITTHuffmanPutLineG32D(dst, W, &strip, partial, bits, reference, failed, fill);
            else
                Tifccitt::CCITTHuffmanPutLineG3(dst, W, &strip, partial, bits, failed, fill);
            break;
        case 4: Tifccitt::CCITTHuffmanPutLineG4(dst, W, &strip, partial, bits, reference, failed, fill); break;
        case 5: lzw(dst, static_cast<int>(rowLen), &strip, lzwState); break;
        case 32773: PackBitsRow(dst, rowLen, strip.Data); break;
        default: break;
        }
        if ((y + 1) % Out.RowsPerStrip == 0 || y + 1 == H)
            endStrip();
        if (failed || Progress.Aborted())
            return;
    }
}

// The whole image as one JPEG stream, into a memory block.
bool EncodeJpeg(TPlan& L, std::vector<uint8_t>& Jpeg, TIOParamsVals& P, TProgressRec& Progress)
{
    if (!Kestrixio::KXEmbeddedJpeg.Write)
        return false;
    TIOParamsVals jp;
    jp.JPEG_QUALITY = P.TIFF_JPEGQUALITY;
    jp.JPEG_COLORSPACE = L.JpegSpace;
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    pr.OnProgress = Progress.OnProgress;
    pr.Sender = Progress.Sender;
    try {
        // TIFF keeps CMYK as ink amounts.
        Kestrixio::KXEmbeddedJpeg.Write(&m, L.Image, jp, pr, true);
    } catch (const Exception&) {
        return false;
    }
    if (aborting || m.GetSize() <= 0)
        return false;
    const auto* b = static_cast<const uint8_t*>(m.Memory());
    Jpeg.assign(b, b + m.GetSize());
    return true;
}

// ---------------------------------------------------------------------------------------
// The page chain

// The chain of the Intel file whose header is at Start: the link field that is to take
// the new page (link number Index, or the last one), its value, and the pages counted.
// False for a loop or a link or directory outside the stream.
bool FindLink(TStream* Stream, int64_t Start, int Index, int64_t& LinkAt, uint32_t& Old, int& Pages)
{
    const int64_t size = Stream->GetSize();
    auto read = [&](int64_t At, uint8_t* B, int64_t N) {
        if (At < 0 || At > size - N)
            return false;
        Stream->SetPosition(At);
        return Stream->Read(B, N) == N;
    };
    Pages = 0;
    LinkAt = -1;
    std::unordered_set<uint32_t> seen;
    int64_t link = Start + 4;
    for (int n = 0;; ++n) {
        uint8_t b[4];
        if (!read(link, b, 4))
            return false;
        const uint32_t v = GetLe32(b);
        if (LinkAt < 0 && (n == Index || v == 0)) {
            LinkAt = link;
            Old = v;
        }
        if (v == 0)
            return true;
        if (!seen.insert(v).second)
            return false;
        uint8_t c[2];
        if (!read(v, c, 2))
            return false;
        ++Pages;
        link = int64_t(v) + 2 + int64_t(GetLe16(c)) * 12;
    }
}

// Ends a page write that failed or was aborted.
struct TPageAborted {};

// Cuts the stream back to Size; a stream that cannot be cut keeps what was written.
void CutBack(TStream* Stream, int64_t Size)
{
    try {
        Stream->SetSize(Size);
    } catch (...) {
    }
}

}  // namespace

int TIFFWriteStream(TStream* Stream, bool Append, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    return TIFFWriteStream(Stream, Append, Bitmap, Params, Progress, nullptr);
}

int TIFFWriteStream(TStream* Stream, bool Append, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    TTIFFChainEnd* End)
{
    if (!Stream) {
        Progress.Abort();
        return 0;
    }
    if (Bitmap && (Bitmap->GetWidth() < 1 || Bitmap->GetHeight() < 1)) {
        Progress.Abort();
        return 0;
    }
    std::atomic<bool> failed{false};
    int result = 1;
    int64_t start = 0, oldSize = 0, linkAt = 0;
    uint32_t oldLink = 0;
    try {
        start = Stream->GetPosition();
        oldSize = Stream->GetSize();
        if (Append) {
            uint8_t h[4];
            int pages = 0;
            bool known = false;
            if (End && End->LinkAt >= start + 4 && End->LinkAt <= oldSize - 4 && Params.TIFF_IMAGEINDEX >= End->Pages) {
                Stream->SetPosition(End->LinkAt);
                known = Stream->Read(h, 4) == 4 && GetLe32(h) == 0;
                Stream->SetPosition(start);
                if (known) {
                    linkAt = End->LinkAt;
                    oldLink = 0;
                    pages = End->Pages;
                }
            }
            if (Stream->Read(h, 4) != 4 || h[0] != 'I' || h[1] != 'I' ||
                (!known && !FindLink(Stream, start, Params.TIFF_IMAGEINDEX, linkAt, oldLink, pages))) {
                Stream->SetPosition(start);
                Progress.Abort();
                return 0;
            }
            result = pages + 1;
            Stream->SetPosition(oldSize);
        }
    } catch (const Exception&) {
        Progress.Abort();
        return 0;
    }

    TSink S{Stream, Append ? oldSize : start, failed};
    TIFDBuilder T(S);
    bool done = false;
    try {
        if (!Append) {
            const uint8_t placeholder[8] = {};
            S.Put(placeholder, 8);
        }
        TIOParamsVals& P = Params;
        if (P.EXIF_HASEXIF) {
            WriteExifTags(T, S, P);
        } else {
            T.Text(270, P.TIFF_IMAGEDESCRIPTION);
            // A resolution of 0 is no valid rational: an image that carries none gets the
            // resolution the readers give such images.
            T.RationalRaw(282, static_cast<uint32_t>(P.DPIX > 0 ? P.DPIX : gDefaultDPIX), 1);
            T.RationalRaw(283, static_cast<uint32_t>(P.DPIY > 0 ? P.DPIY : gDefaultDPIY), 1);
            T.Short(296, 2);
        }

        TPlan L;
        if (Bitmap) {
            Choose(Bitmap, P, L);
            TKXBitmap* img = L.Image;
            T.Long(256, static_cast<uint32_t>(img->GetWidth()));
            T.Long(257, static_cast<uint32_t>(img->GetHeight()));
            T.Shorts(258, std::vector<uint32_t>(static_cast<size_t>(L.Spp), static_cast<uint32_t>(L.Bps)));
            T.Short(259, static_cast<uint32_t>(L.Code));
            T.Short(262, static_cast<uint32_t>(L.Photometric));
            T.Text(269, P.TIFF_DOCUMENTNAME);
            if (L.Code >= 2 && L.Code <= 4) {
                T.Short(266, P.TIFF_FILLORDER == 2 ? 2 : 1);
                T.Short(284, 1);
                T.Short(327, 0);
            }
            if (L.Code == 6 || L.Code == 7) {
                std::vector<uint8_t> jpeg;
                if (!EncodeJpeg(L, jpeg, P, Progress)) {
                    failed = true;
                } else if (L.Code == 7) {
                    S.Put(jpeg.data(), static_cast<int64_t>(jpeg.size()));
                    T.Long(273, static_cast<uint32_t>(S.Pos - static_cast<int64_t>(jpeg.size())));
                    T.Long(279, static_cast<uint32_t>(jpeg.size()));
                    T.Long(278, static_cast<uint32_t>(img->GetHeight()));
                } else {
                    // Old style: the whole interchange stream, the strip from its scan on.
                    S.PadEven();
                    const uint32_t at = S.Here();
                    S.Put(jpeg.data(), static_cast<int64_t>(jpeg.size()));
                    size_t sos = 0;
                    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
                        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
                            sos = i;
                            break;
                        }
                    T.Long(513, at);
                    T.Long(514, static_cast<uint32_t>(jpeg.size()));
                    T.Long(278, static_cast<uint32_t>(img->GetHeight()));
                    T.Long(273, static_cast<uint32_t>(at + sos));
                    T.Long(279, static_cast<uint32_t>(jpeg.size() - sos));
                    T.Short(512, 1);
                    T.Shorts(530, {2, 2});
                }
                if (L.Code == 7 && L.Photometric == 6)
                    T.Shorts(530, {2, 2});
            } else {
                TStrips strips;
                WriteStrips(L, Bitmap, P, Progress, S, strips);
                T.Long(278, static_cast<uint32_t>(std::min<int64_t>(strips.RowsPerStrip, 0xFFFFFFFF)));
                T.Longs(273, strips.Offsets);
                T.Longs(279, strips.Counts);
            }
        }
        if (failed || Progress.Aborted())
            throw TPageAborted{};

        if (Bitmap) {
            T.Short(277, static_cast<uint32_t>(L.Spp));
            if (L.Predictor)
                T.Short(317, 2);
            if (L.Alpha)
                T.Short(338, 2);  // unassociated alpha
        }
        T.Text(285, P.TIFF_PAGENAME);
        if (P.TIFF_XPOS != 0)
            T.RationalRaw(286, static_cast<uint32_t>(std::clamp<int64_t>(int64_t(P.TIFF_XPOS) * 10000, 0, 0xFFFFFFFF)),
                          10000);
        if (P.TIFF_YPOS != 0)
            T.RationalRaw(287, static_cast<uint32_t>(std::clamp<int64_t>(int64_t(P.TIFF_YPOS) * 10000, 0, 0xFFFFFFFF)),
                          10000);
        if (Bitmap) {
            // Each fax option tag on its own compression only: readers take either one
            // elsewhere as an unknown field.
            if (L.Code == 3)
                T.Long(292, L.G32D ? 1 : 0);
            if (L.Code == 4)
                T.Long(293, 0);
            T.Long(254, 0);
        }
        if (P.TIFF_PAGENUMBER >= 0 || P.TIFF_PAGECOUNT >= 0)
            T.Shorts(297, {static_cast<uint32_t>(std::clamp(P.TIFF_PAGENUMBER, 0, 0xFFFF)),
                           static_cast<uint32_t>(std::clamp(P.TIFF_PAGECOUNT, 0, 0xFFFF))});
        const std::vector<uint8_t> iptc = P.IPTC_INFO.SaveToStandardBuffer(false);
        if (!iptc.empty()) {
            // LONGs: the block is padded with zeros to whole values.
            const uint32_t count = static_cast<uint32_t>((iptc.size() + 3) / 4);
            std::vector<uint8_t> padded(iptc);
            padded.resize(size_t(count) * 4, 0);
            T.Add(33723, ftLong, count, padded.data(), static_cast<int64_t>(padded.size()));
        }
        if (P.HasImagingAnnot()) {
            const std::vector<uint8_t> annot = P.GetImagingAnnot()->SaveToStandardBuffer();
            if (!annot.empty())
                T.Add(32932, ftByte, static_cast<uint32_t>(annot.size()), annot.data(),
                      static_cast<int64_t>(annot.size()));
        }
        if (Bitmap && L.Photometric == 3) {
            std::vector<uint32_t> map(static_cast<size_t>(3 * L.MapCount));
            for (int i = 0; i < L.MapCount; ++i) {
                map[static_cast<size_t>(i)] = uint32_t(L.Map[i].r) * 257;
                map[static_cast<size_t>(L.MapCount + i)] = uint32_t(L.Map[i].g) * 257;
                map[static_cast<size_t>(2 * L.MapCount + i)] = uint32_t(L.Map[i].b) * 257;
            }
            T.Shorts(320, map);
        }

        uint32_t ifd = 0;
        int64_t ifdLink = 0;
        T.Write(Append ? oldLink : 0, ifd, ifdLink);
        if (failed)
            throw TPageAborted{};
        // The page is complete before anything points at it.
        uint8_t b[8] = {'I', 'I', 42, 0};
        Le32(b + 4, ifd);
        const int64_t end = S.Pos;
        if (Append) {
            Stream->SetPosition(linkAt);
            Kxcoreutils::SafeStreamWrite(Stream, failed, b + 4, 4);
        } else {
            Stream->SetPosition(start);
            Kxcoreutils::SafeStreamWrite(Stream, failed, b, 8);
        }
        Stream->SetPosition(end);
        done = !failed;
        if (done && End && (!Append || oldLink == 0)) {
            End->LinkAt = ifdLink;
            End->Pages = result;
        } else if (End) {
            *End = TTIFFChainEnd{};
        }
    } catch (const TPageAborted&) {
    } catch (const Exception&) {
    } catch (const std::bad_alloc&) {
    }
    if (!done) {
        Progress.Abort();
        if (Append)
            CutBack(Stream, oldSize);  // the pages already there stay as they were
        return 0;
    }
    return result;
}

}  // namespace Tiffilt
