// The parameter record's stream form (version 26, readable from version 0) and its text
// keys.
#include "codecs/ioparams.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/streams.h"
#include "core/sysutils.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"

namespace {

// ---------------------------------------------------------------------------
// Little-endian items

class TParamsWriter {
public:
    explicit TParamsWriter(TStream* Stream) : S(Stream) {}
    void I32(int32_t v)
    {
        const auto u = static_cast<uint32_t>(v);
        const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
        S->WriteBuffer(b, 4);
    }
    void U8(uint8_t v) { S->WriteBuffer(&v, 1); }
    void Rgb(TRGB c)
    {
        const uint8_t b[3] = {c.b, c.g, c.r};
        S->WriteBuffer(b, 3);
    }
    void Dbl(double v)
    {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = uint8_t(u >> (8 * i));
        S->WriteBuffer(b, 8);
    }
    void Str(const std::string& v) { Kxcoreutils::SaveStringToStream(S, v); }
    void List(const std::vector<std::string>& v) { Kxcoreutils::SaveStringListToStream(S, v); }

private:
    TStream* S;
};

// Every read raises EReadError when the stream ends early; counts and lengths are checked
// against the bytes left before anything is allocated for them.
class TReader {
public:
    explicit TReader(TStream* Stream) : S(Stream) {}
    int32_t I32()
    {
        uint8_t b[4] = {};
        S->ReadBuffer(b, 4);
        return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                    uint32_t(b[3]) << 24);
    }
    uint8_t U8()
    {
        uint8_t b = 0;
        S->ReadBuffer(&b, 1);
        return b;
    }
    bool Bool() { return U8() != 0; }
    TRGB Rgb()
    {
        uint8_t b[3] = {};
        S->ReadBuffer(b, 3);
        return TRGB{b[0], b[1], b[2]};
    }
    double Dbl()
    {
        uint8_t b[8] = {};
        S->ReadBuffer(b, 8);
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i)
            u |= uint64_t(b[i]) << (8 * i);
        double v;
        std::memcpy(&v, &u, 8);
        return v;
    }
    void Str(std::string& v) { Kxcoreutils::LoadStringFromStream(S, v); }
    void List(std::vector<std::string>& v) { Kxcoreutils::LoadStringListFromStream(S, v); }
    // A value outside the enumeration leaves the field as it was.
    template <class E>
    void Enum(E& Field, int Count)
    {
        const uint8_t v = U8();
        if (v < Count)
            Field = static_cast<E>(v);
    }
    void Skip(int64_t n)
    {
        uint8_t b[16];
        while (n > 0) {
            const int64_t k = std::min<int64_t>(n, sizeof b);
            S->ReadBuffer(b, k);
            n -= k;
        }
    }
    // Bytes left, or -1 when the stream cannot tell.
    int64_t Left()
    {
        const int64_t size = S->GetSize();
        const int64_t pos = S->GetPosition();
        if (size < 0 || pos < 0)
            return -1;
        return pos >= size ? 0 : size - pos;
    }
    TStream* Stream() { return S; }

private:
    TStream* S;
};

// ---------------------------------------------------------------------------
// Texts

using Kxcoreutils::StrToIntDef;
using Kxcoreutils::KXTrim;

std::string UpperCase(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A finite decimal number with "." as separator (no infinities, no NaN).
bool TryStrToFloat(const std::string& Text, double& Value)
{
    const std::string s = KXTrim(Text);
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (first != last && *first == '+')
        ++first;
    const char* digits = first != last && *first == '-' ? first + 1 : first;
    if (digits == last || !(std::isdigit(static_cast<unsigned char>(*digits)) || *digits == '.'))
        return false;
    double v = 0;
    const auto res = std::from_chars(first, last, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v))
        return false;
    Value = v;
    return true;
}

// Doubles of the keys: "2,8" is taken as 2.8; text that is no number gives 0.
double KeyStrToFloat(const std::string& Text)
{
    double v = 0;
    if (TryStrToFloat(Text, v))
        return v;
    std::string s = Text;
    size_t p = s.find(',');
    if (p != std::string::npos) {
        s[p] = '.';
    } else if ((p = s.find('.')) != std::string::npos) {
        s[p] = ',';
    } else {
        return 0;
    }
    return TryStrToFloat(s, v) ? v : 0;
}

// ---- dates: days since 30 December 1899, shown as yyyy-mm-dd whatever the locale ----

using Kxcoreutils::KXDaysFromCivil;

const int64_t kDateOffset = KXDaysFromCivil(1899, 12, 30);

// Years 1 to 9999 only; "" for anything else.
std::string DateToStr(double DateTime)
{
    if (!std::isfinite(DateTime) || DateTime < -693594.0 || DateTime > 2958466.0)
        return "";
    // The date part is the value truncated toward zero (-1.25 is 29 December 1899, 6:00).
    const int64_t z = static_cast<int64_t>(std::trunc(DateTime)) + kDateOffset + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    if (y < 1 || y > 9999)
        return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", int(y), int(m), int(d));
    return buf;
}

bool StrToDate(const std::string& Text, double& DateTime)
{
    const std::string s = KXTrim(Text);
    int y = 0, m = 0, d = 0;
    const char* p = s.data();
    const char* end = p + s.size();
    auto num = [&](int& v) {
        const auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc() || r.ptr == p)
            return false;
        p = r.ptr;
        return true;
    };
    if (!num(y) || p == end || *p++ != '-' || !num(m) || p == end || *p++ != '-' || !num(d) || p != end)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0))
        return false;
    DateTime = static_cast<double>(KXDaysFromCivil(y, m, d) - kDateOffset);
    return true;
}

// ---------------------------------------------------------------------------
// The key table: one getter and one setter per key, the key being the field's name.

using TGetter = std::string (*)(TIOParamsVals& p);
using TSetter = void (*)(TIOParamsVals& p, const std::string& v);
struct TKeyDef {
    const char* Name;
    TGetter Get;
    TSetter Set;
};

void ReadOnly(TIOParamsVals&, const std::string&) {}

template <class E>
void SetEnum(E& Field, const std::string& v, int Count)
{
    const int32_t n = StrToIntDef(v, 0);
    if (n >= 0 && n < Count)
        Field = static_cast<E>(n);
}

void SetBool1(bool& Field, const std::string& v)
{
    switch (StrToIntDef(v, 0)) {
    case 0: Field = false; break;
    case 1: Field = true; break;
    default: break;
    }
}

#define KX_INT(F, DEF)                                                       \
    {#F, [](TIOParamsVals& p) { return std::to_string(p.F); },              \
     [](TIOParamsVals& p, const std::string& v) { p.F = StrToIntDef(v, DEF); }}
#define KX_INT_SET(F, SETTER, DEF)                                           \
    {#F, [](TIOParamsVals& p) { return std::to_string(p.F); },              \
     [](TIOParamsVals& p, const std::string& v) { p.SETTER(StrToIntDef(v, DEF)); }}
#define KX_INT_RO(F) {#F, [](TIOParamsVals& p) { return std::to_string(p.F); }, ReadOnly}
#define KX_ENUM(F, COUNT)                                                    \
    {#F, [](TIOParamsVals& p) { return std::to_string(int(p.F)); },         \
     [](TIOParamsVals& p, const std::string& v) { SetEnum(p.F, v, COUNT); }}
#define KX_BOOL1(F)                                                          \
    {#F, [](TIOParamsVals& p) { return Kxcoreutils::KXbool2str(p.F); },     \
     [](TIOParamsVals& p, const std::string& v) { SetBool1(p.F, v); }}
#define KX_BOOL2(F)                                                          \
    {#F, [](TIOParamsVals& p) { return Kxcoreutils::KXbool2str(p.F); },     \
     [](TIOParamsVals& p, const std::string& v) { p.F = Kxcoreutils::KXstr2bool(v); }}
#define KX_BOOL2_SET(F, SETTER)                                              \
    {#F, [](TIOParamsVals& p) { return Kxcoreutils::KXbool2str(p.F); },     \
     [](TIOParamsVals& p, const std::string& v) { p.SETTER(Kxcoreutils::KXstr2bool(v)); }}
#define KX_RGB(F)                                                            \
    {#F, [](TIOParamsVals& p) { return Kxcoreutils::KXrgb2str(p.F); },      \
     [](TIOParamsVals& p, const std::string& v) { p.F = Kxcoreutils::KXstr2rgb(v); }}
#define KX_DBL(F)                                                            \
    {#F, [](TIOParamsVals& p) { return Kxcoreutils::KXFloatToStr(p.F); },   \
     [](TIOParamsVals& p, const std::string& v) { p.F = KeyStrToFloat(v); }}
#define KX_DBL_SET(F, SETTER)                                                \
    {#F, [](TIOParamsVals& p) { return Kxcoreutils::KXFloatToStr(p.F); },   \
     [](TIOParamsVals& p, const std::string& v) { p.SETTER(KeyStrToFloat(v)); }}
#define KX_STR(F)                                                            \
    {#F, [](TIOParamsVals& p) { return p.F; }, [](TIOParamsVals& p, const std::string& v) { p.F = v; }}
#define KX_STR_RO(F) {#F, [](TIOParamsVals& p) { return p.F; }, ReadOnly}

const TKeyDef kKeys[] = {
    // common
    KX_STR_RO(FILENAME),
    {"FILETYPESTR", [](TIOParamsVals& p) { return p.GetFileTypeStr(); }, ReadOnly},
    KX_INT_RO(FILETYPE),
    KX_INT(BITSPERSAMPLE, 8),
    KX_INT(SAMPLESPERPIXEL, 8),
    KX_INT(WIDTH, 1),
    KX_INT(HEIGHT, 1),
    KX_INT_SET(DPIX, SetDpiX, 1),
    KX_INT_SET(DPIY, SetDpiY, 1),
    KX_INT_RO(COLORMAPCOUNT),
    KX_BOOL2(ISNATIVEPIXELFORMAT),
    KX_INT_SET(IMAGEINDEX, SetImageIndex, 0),
    KX_INT_SET(IMAGECOUNT, SetImageCount, 0),
    KX_BOOL2_SET(GETTHUMBNAIL, SetGetThumbnail),
    // TIFF
    KX_ENUM(TIFF_COMPRESSION, 10),
    KX_INT_SET(TIFF_IMAGEINDEX, SetImageIndex, 0),
    KX_INT_RO(TIFF_IMAGECOUNT),
    KX_INT(TIFF_JPEGQUALITY, 0),
    KX_ENUM(TIFF_PHOTOMETINTEPRET, 8),
    KX_INT(TIFF_PLANARCONF, 0),
    KX_INT(TIFF_XPOS, 0),
    KX_INT(TIFF_YPOS, 0),
    KX_STR(TIFF_DOCUMENTNAME),
    KX_STR(TIFF_IMAGEDESCRIPTION),
    KX_STR(TIFF_PAGENAME),
    KX_INT(TIFF_PAGENUMBER, 0),
    KX_INT(TIFF_PAGECOUNT, 0),
    KX_ENUM(TIFF_JPEGCOLORSPACE, 5),
    KX_INT(TIFF_FILLORDER, 1),
    KX_INT_SET(TIFF_ORIENTATION, SetTIFF_Orientation, 1),
    KX_BOOL2(TIFF_ENABLEADJUSTORIENTATION),
    // DCX
    KX_INT_SET(DCX_IMAGEINDEX, SetImageIndex, 0),
    // GIF
    KX_STR(GIF_VERSION),
    KX_INT_SET(GIF_IMAGEINDEX, SetImageIndex, 0),
    KX_INT_RO(GIF_IMAGECOUNT),
    KX_INT(GIF_XPOS, 0),
    KX_INT(GIF_YPOS, 0),
    KX_INT(GIF_DELAYTIME, 0),
    KX_BOOL1(GIF_TRANSPARENT),
    KX_RGB(GIF_TRANSPCOLOR),
    KX_BOOL1(GIF_INTERLACED),
    KX_INT(GIF_WINWIDTH, 0),
    KX_INT(GIF_WINHEIGHT, 0),
    KX_RGB(GIF_BACKGROUND),
    KX_INT(GIF_RATIO, 0),
    // JPEG
    KX_ENUM(JPEG_COLORSPACE, 5),
    KX_INT(JPEG_QUALITY, 0),
    KX_ENUM(JPEG_DCTMETHOD, 3),
    KX_BOOL1(JPEG_OPTIMALHUFFMAN),
    KX_INT(JPEG_SMOOTH, 0),
    KX_BOOL1(JPEG_PROGRESSIVE),
    KX_INT(JPEG_SCALE_USED, 0),
    KX_ENUM(JPEG_SCALE, 5),
    KX_BOOL2(JPEG_ENABLEADJUSTORIENTATION),
    KX_BOOL2_SET(JPEG_GETEXIFTHUMBNAIL, SetJPEG_GetExifThumbnail),
    KX_INT(JPEG_WARNINGTOT, 0),
    KX_INT(JPEG_WARNINGCODE, 0),
    KX_INT(JPEG_ORIGINALWIDTH, 0),
    KX_INT(JPEG_ORIGINALHEIGHT, 0),
    // PCX, BMP, ICO, CUR, PNG
    KX_INT(PCX_VERSION, 0),
    KX_ENUM(PCX_COMPRESSION, 2),
    KX_ENUM(BMP_VERSION, 4),
    KX_ENUM(BMP_COMPRESSION, 2),
    KX_INT_SET(ICO_IMAGEINDEX, SetImageIndex, 0),
    KX_RGB(ICO_BACKGROUND),
    KX_INT_SET(CUR_IMAGEINDEX, SetImageIndex, 0),
    KX_INT(CUR_XHOTSPOT, 0),
    KX_INT(CUR_YHOTSPOT, 0),
    KX_RGB(CUR_BACKGROUND),
    KX_BOOL1(PNG_INTERLACED),
    KX_RGB(PNG_BACKGROUND),
    KX_ENUM(PNG_FILTER, 3),
    KX_INT(PNG_COMPRESSION, 1),
    // TGA
    KX_INT(TGA_XPOS, 0),
    KX_INT(TGA_YPOS, 0),
    KX_BOOL1(TGA_COMPRESSED),
    KX_STR(TGA_DESCRIPTOR),
    KX_STR(TGA_AUTHOR),
    {"TGA_DATE", [](TIOParamsVals& p) { return DateToStr(p.TGA_DATE); },
     [](TIOParamsVals& p, const std::string& v) {
         double d;
         if (StrToDate(v, d))
             p.TGA_DATE = d;
     }},
    KX_STR(TGA_IMAGENAME),
    KX_RGB(TGA_BACKGROUND),
    KX_DBL(TGA_ASPECTRATIO),
    KX_DBL(TGA_GAMMA),
    KX_BOOL1(TGA_GRAYLEVEL),
    // JPEG 2000
    KX_ENUM(J2000_COLORSPACE, 3),
    KX_DBL(J2000_RATE),
    KX_ENUM(J2000_SCALABLEBY, 2),
    // PostScript and PDF
    KX_INT(PS_PAPERWIDTH, 595),
    KX_INT(PS_PAPERHEIGHT, 842),
    KX_ENUM(PS_COMPRESSION, 4),
    KX_STR(PS_TITLE),
    KX_INT(PDF_PAPERWIDTH, 595),
    KX_INT(PDF_PAPERHEIGHT, 842),
    KX_ENUM(PDF_COMPRESSION, 6),
    KX_STR(PDF_TITLE),
    KX_STR(PDF_AUTHOR),
    KX_STR(PDF_SUBJECT),
    KX_STR(PDF_KEYWORDS),
    KX_STR(PDF_CREATOR),
    KX_STR(PDF_PRODUCER),
    // EXIF
    KX_BOOL2(EXIF_HASEXIF),
    KX_STR(EXIF_IMAGEDESCRIPTION),
    KX_STR(EXIF_MAKE),
    KX_STR(EXIF_MODEL),
    KX_INT_SET(EXIF_ORIENTATION, SetEXIF_Orientation, 0),
    KX_DBL_SET(EXIF_XRESOLUTION, SetEXIF_XResolution),
    KX_DBL_SET(EXIF_YRESOLUTION, SetEXIF_YResolution),
    KX_INT(EXIF_RESOLUTIONUNIT, 0),
    KX_STR(EXIF_SOFTWARE),
    KX_STR(EXIF_DATETIME),
    KX_STR(EXIF_COPYRIGHT),
    KX_DBL(EXIF_EXPOSURETIME),
    KX_DBL(EXIF_FNUMBER),
    KX_INT(EXIF_EXPOSUREPROGRAM, 0),
    KX_STR(EXIF_EXIFVERSION),
    KX_STR(EXIF_DATETIMEORIGINAL),
    KX_STR(EXIF_DATETIMEDIGITIZED),
    KX_DBL(EXIF_COMPRESSEDBITSPERPIXEL),
    KX_DBL(EXIF_SHUTTERSPEEDVALUE),
    KX_DBL(EXIF_APERTUREVALUE),
    KX_DBL(EXIF_BRIGHTNESSVALUE),
    KX_DBL(EXIF_EXPOSUREBIASVALUE),
    KX_DBL(EXIF_MAXAPERTUREVALUE),
    KX_DBL(EXIF_SUBJECTDISTANCE),
    KX_INT(EXIF_METERINGMODE, 0),
    KX_INT(EXIF_LIGHTSOURCE, 0),
    KX_INT(EXIF_FLASH, 0),
    KX_DBL(EXIF_FOCALLENGTH),
    KX_STR(EXIF_SUBSECTIME),
    KX_STR(EXIF_SUBSECTIMEORIGINAL),
    KX_STR(EXIF_SUBSECTIMEDIGITIZED),
    KX_STR(EXIF_FLASHPIXVERSION),
    KX_INT(EXIF_COLORSPACE, 0),
    KX_INT(EXIF_EXIFIMAGEWIDTH, 0),
    KX_INT(EXIF_EXIFIMAGEHEIGHT, 0),
    KX_STR(EXIF_RELATEDSOUNDFILE),
    KX_DBL(EXIF_FOCALPLANEXRESOLUTION),
    KX_DBL(EXIF_FOCALPLANEYRESOLUTION),
    KX_INT(EXIF_FOCALPLANERESOLUTIONUNIT, 0),
    KX_DBL(EXIF_EXPOSUREINDEX),
    KX_INT(EXIF_SENSINGMETHOD, 0),
    KX_INT(EXIF_FILESOURCE, 0),
    KX_INT(EXIF_SCENETYPE, 0),
    KX_STR(EXIF_USERCOMMENT),
    KX_STR(EXIF_USERCOMMENTCODE),
    // camera RAW
    KX_BOOL2(RAW_HALFSIZE),
    KX_DBL(RAW_GAMMA),
    KX_DBL(RAW_BRIGHT),
    KX_DBL(RAW_REDSCALE),
    KX_DBL(RAW_BLUESCALE),
    KX_BOOL2(RAW_QUICKINTERPOLATE),
    KX_BOOL2(RAW_USEAUTOWB),
    KX_BOOL2(RAW_USECAMERAWB),
    KX_BOOL2(RAW_FOURCOLORRGB),
    KX_STR(RAW_CAMERA),
    KX_BOOL2_SET(RAW_GETEXIFTHUMBNAIL, SetRAW_GetExifThumbnail),
    KX_BOOL2(RAW_AUTOADJUSTCOLORS),
    // media files
    KX_INT(MEDIAFILE_FRAMECOUNT, 0),
    KX_INT(MEDIAFILE_FRAMEDELAYTIME, 0),
};

#undef KX_INT
#undef KX_INT_SET
#undef KX_INT_RO
#undef KX_ENUM
#undef KX_BOOL1
#undef KX_BOOL2
#undef KX_BOOL2_SET
#undef KX_RGB
#undef KX_DBL
#undef KX_DBL_SET
#undef KX_STR
#undef KX_STR_RO

const TKeyDef* FindKey(const std::string& Key)
{
    static const std::unordered_map<std::string, const TKeyDef*> kMap = [] {
        std::unordered_map<std::string, const TKeyDef*> m;
        for (const TKeyDef& k : kKeys)
            m.emplace(k.Name, &k);
        return m;
    }();
    const auto it = kMap.find(Key);
    return it == kMap.end() ? nullptr : it->second;
}

const char kColorMapItem[] = "COLORMAPITEM";
constexpr size_t kColorMapItemLen = sizeof kColorMapItem - 1;

// The palette entry of a COLORMAPITEM key, or -1 when Key is not one.
int32_t ColorMapIndex(const std::string& Key)
{
    if (Key.compare(0, kColorMapItemLen, kColorMapItem) != 0)
        return -1;
    return StrToIntDef(Key.substr(kColorMapItemLen), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Text keys

std::string TIOParamsVals::GetProperty(const std::string& Key)
{
    const std::string key = UpperCase(Kxcoreutils::KXRemoveCtrlChars(Key));
    if (const TKeyDef* k = FindKey(key))
        return k->Get(*this);
    if (key.compare(0, kColorMapItemLen, kColorMapItem) == 0) {
        const int32_t n = ColorMapIndex(key);
        if (n >= 0 && n < COLORMAPCOUNT && static_cast<size_t>(n) < COLORMAP.size())
            return Kxcoreutils::KXrgb2str(COLORMAP[static_cast<size_t>(n)]);
    }
    return "INVALID PROPERTY";
}

void TIOParamsVals::SetProperty(const std::string& Key, const std::string& Value)
{
    const std::string key = UpperCase(Kxcoreutils::KXRemoveCtrlChars(Key));
    const std::string value = Kxcoreutils::KXRemoveCtrlChars(Value);
    if (const TKeyDef* k = FindKey(key)) {
        k->Set(*this, value);
        return;
    }
    if (key.compare(0, kColorMapItemLen, kColorMapItem) == 0)
        SetColorMapItem(ColorMapIndex(key), Kxcoreutils::KXstr2rgb(value));
}

// ---------------------------------------------------------------------------
// Stream form

void TIOParamsVals::SaveToStream(TStream* Stream)
{
    TParamsWriter w(Stream);
    w.I32(StreamVersion);
    w.Str(FILENAME);
    w.I32(FILETYPE);
    w.I32(BITSPERSAMPLE);
    w.I32(SAMPLESPERPIXEL);
    w.I32(WIDTH);
    w.I32(HEIGHT);
    w.I32(DPIX);
    w.I32(DPIY);
    const int32_t mapCount = std::max<int32_t>(COLORMAPCOUNT, 0);
    w.I32(mapCount);
    for (int32_t i = 0; i < mapCount; ++i)
        w.Rgb(GetColorMapItem(i));
    w.I32(IMAGEINDEX);
    w.I32(IMAGECOUNT);
    w.U8(GETTHUMBNAIL);
    // TIFF
    w.U8(TIFF_COMPRESSION);
    w.I32(TIFF_IMAGEINDEX);
    w.U8(TIFF_PHOTOMETINTEPRET);
    w.I32(TIFF_PLANARCONF);
    w.I32(TIFF_XPOS);
    w.I32(TIFF_YPOS);
    w.Str(TIFF_DOCUMENTNAME);
    w.Str(TIFF_IMAGEDESCRIPTION);
    w.Str(TIFF_PAGENAME);
    w.I32(TIFF_PAGENUMBER);
    w.I32(TIFF_PAGECOUNT);
    w.I32(TIFF_IMAGECOUNT);
    w.I32(TIFF_ORIENTATION);
    w.I32(TIFF_JPEGQUALITY);
    w.U8(TIFF_JPEGCOLORSPACE);
    w.I32(TIFF_FILLORDER);
    // GIF
    w.Str(GIF_VERSION);
    w.I32(GIF_IMAGEINDEX);
    w.I32(GIF_XPOS);
    w.I32(GIF_YPOS);
    w.I32(GIF_DELAYTIME);
    w.U8(GIF_TRANSPARENT);
    w.Rgb(GIF_TRANSPCOLOR);
    w.U8(GIF_INTERLACED);
    w.I32(GIF_WINWIDTH);
    w.I32(GIF_WINHEIGHT);
    w.Rgb(GIF_BACKGROUND);
    w.I32(GIF_RATIO);
    w.I32(GIF_IMAGECOUNT);
    w.List(GIF_COMMENTS);
    w.U8(GIF_ACTION);
    // JPEG
    w.U8(JPEG_COLORSPACE);
    w.I32(JPEG_QUALITY);
    w.U8(JPEG_DCTMETHOD);
    w.U8(JPEG_OPTIMALHUFFMAN);
    w.I32(JPEG_SMOOTH);
    w.U8(JPEG_PROGRESSIVE);
    w.U8(JPEG_SCALE);
    JPEG_MARKERLIST.SaveToStream(Stream);
    w.I32(JPEG_ORIGINALWIDTH);
    w.I32(JPEG_ORIGINALHEIGHT);
    w.U8(JPEG_ENABLEADJUSTORIENTATION);
    w.U8(JPEG_GETEXIFTHUMBNAIL);
    // JPEG 2000
    w.U8(J2000_COLORSPACE);
    w.Dbl(J2000_RATE);
    w.U8(J2000_SCALABLEBY);
    // PCX, BMP
    w.I32(PCX_VERSION);
    w.U8(PCX_COMPRESSION);
    w.U8(BMP_VERSION);
    w.U8(BMP_COMPRESSION);
    // icon and cursor
    w.I32(ICO_IMAGEINDEX);
    w.Rgb(ICO_BACKGROUND);
    for (const TIOICOSize& s : ICO_SIZES) {
        w.I32(s.ww);
        w.I32(s.hh);
    }
    for (const int32_t b : ICO_BITCOUNT)
        w.I32(b);
    w.I32(CUR_IMAGEINDEX);
    w.I32(CUR_XHOTSPOT);
    w.I32(CUR_YHOTSPOT);
    w.Rgb(CUR_BACKGROUND);
    // PNG
    w.U8(PNG_INTERLACED);
    w.Rgb(PNG_BACKGROUND);
    w.U8(PNG_FILTER);
    w.I32(PNG_COMPRESSION);
    w.List(PNG_TEXTKEYS);
    w.List(PNG_TEXTVALUES);
    // TGA
    w.I32(TGA_XPOS);
    w.I32(TGA_YPOS);
    w.U8(TGA_COMPRESSED);
    w.Str(TGA_DESCRIPTOR);
    w.Str(TGA_AUTHOR);
    w.Dbl(TGA_DATE);
    w.Str(TGA_IMAGENAME);
    w.Rgb(TGA_BACKGROUND);
    w.Dbl(TGA_ASPECTRATIO);
    w.Dbl(TGA_GAMMA);
    w.U8(TGA_GRAYLEVEL);
    IPTC_INFO.SaveToStream(Stream);
    w.List(PXM_COMMENTS);
    w.I32(AVI_FRAMECOUNT);
    w.I32(AVI_FRAMEDELAYTIME);
    // PostScript and PDF
    w.I32(PS_PAPERWIDTH);
    w.I32(PS_PAPERHEIGHT);
    w.U8(PS_COMPRESSION);
    w.Str(PS_TITLE);
    w.I32(PDF_PAPERWIDTH);
    w.I32(PDF_PAPERHEIGHT);
    w.U8(PDF_COMPRESSION);
    w.Str(PDF_TITLE);
    w.Str(PDF_AUTHOR);
    w.Str(PDF_SUBJECT);
    w.Str(PDF_KEYWORDS);
    w.Str(PDF_CREATOR);
    w.Str(PDF_PRODUCER);
    w.I32(DCX_IMAGEINDEX);
    GetImagingAnnot()->SaveToStream(Stream);
    GetInputICC()->SaveToStream(Stream, false);
    GetOutputICC()->SaveToStream(Stream, false);
    // camera RAW
    w.U8(RAW_HALFSIZE);
    w.Dbl(RAW_GAMMA);
    w.Dbl(RAW_BRIGHT);
    w.Dbl(RAW_REDSCALE);
    w.Dbl(RAW_BLUESCALE);
    w.U8(RAW_QUICKINTERPOLATE);
    w.U8(RAW_USEAUTOWB);
    w.U8(RAW_USECAMERAWB);
    w.U8(RAW_FOURCOLORRGB);
    w.Str(RAW_CAMERA);
    w.U8(RAW_GETEXIFTHUMBNAIL);
    w.U8(RAW_AUTOADJUSTCOLORS);
    w.I32(MEDIAFILE_FRAMECOUNT);
    w.I32(MEDIAFILE_FRAMEDELAYTIME);
    // headerless raw pixels
    w.U8(BMPRAW_CHANNELORDER);
    w.U8(BMPRAW_PLANES);
    w.I32(BMPRAW_ROWALIGN);
    w.I32(BMPRAW_HEADERSIZE);
}

void TIOParamsVals::LoadFromStream(TStream* Stream)
{
    TReader r(Stream);
    // Everything is read into copies; the record changes only once the whole stream
    // has been read.
    TIOParamsData d = *this;
    TKXMarkerList markers;
    TKXIPTCInfoList iptc;
    std::unique_ptr<TKXICC> inputICC, outputICC;

    int32_t v = r.I32();
    if (v < 0)
        throw EReadError("Bad parameter stream version");
    v = std::min(v, StreamVersion);

    r.Str(d.FILENAME);
    d.FILETYPE = v <= 1 ? r.U8() : r.I32();
    d.BITSPERSAMPLE = r.I32();
    d.SAMPLESPERPIXEL = r.I32();
    d.WIDTH = r.I32();
    d.HEIGHT = r.I32();
    d.DPIX = r.I32();
    d.DPIY = r.I32();
    const int32_t mapCount = r.I32();
    // A count of 0 or below means no palette.
    d.COLORMAP.clear();
    d.COLORMAPCOUNT = std::max(mapCount, 0);
    if (mapCount > 0) {
        const int64_t left = r.Left();
        if (left >= 0 && int64_t(mapCount) * 3 > left)
            throw EReadError("Palette past the end of the stream");
        std::vector<TRGB> map;
        for (int32_t i = 0; i < mapCount; ++i)
            map.push_back(r.Rgb());
        d.COLORMAP = std::move(map);
    }
    if (v >= 25) {
        d.IMAGEINDEX = r.I32();
        d.IMAGECOUNT = r.I32();
        d.GETTHUMBNAIL = r.Bool();
    }
    // TIFF
    r.Enum(d.TIFF_COMPRESSION, 10);
    d.TIFF_IMAGEINDEX = r.I32();
    r.Enum(d.TIFF_PHOTOMETINTEPRET, 8);
    d.TIFF_PLANARCONF = r.I32();
    d.TIFF_XPOS = r.I32();
    d.TIFF_YPOS = r.I32();
    r.Str(d.TIFF_DOCUMENTNAME);
    r.Str(d.TIFF_IMAGEDESCRIPTION);
    r.Str(d.TIFF_PAGENAME);
    d.TIFF_PAGENUMBER = r.I32();
    d.TIFF_PAGECOUNT = r.I32();
    if (v >= 4)
        d.TIFF_IMAGECOUNT = r.I32();
    if (v >= 6)
        d.TIFF_ORIENTATION = r.I32();
    if (v >= 10)
        d.TIFF_JPEGQUALITY = r.I32();
    if (v >= 16)
        r.Enum(d.TIFF_JPEGCOLORSPACE, 5);
    if (v >= 26)
        d.TIFF_FILLORDER = r.I32();
    // GIF
    r.Str(d.GIF_VERSION);
    d.GIF_IMAGEINDEX = r.I32();
    d.GIF_XPOS = r.I32();
    d.GIF_YPOS = r.I32();
    d.GIF_DELAYTIME = r.I32();
    d.GIF_TRANSPARENT = r.Bool();
    d.GIF_TRANSPCOLOR = r.Rgb();
    d.GIF_INTERLACED = r.Bool();
    d.GIF_WINWIDTH = r.I32();
    d.GIF_WINHEIGHT = r.I32();
    d.GIF_BACKGROUND = r.Rgb();
    d.GIF_RATIO = r.I32();
    if (v >= 4)
        d.GIF_IMAGECOUNT = r.I32();
    if (v >= 9)
        r.List(d.GIF_COMMENTS);
    if (v >= 12)
        r.Enum(d.GIF_ACTION, 4);
    // JPEG
    r.Enum(d.JPEG_COLORSPACE, 5);
    d.JPEG_QUALITY = r.I32();
    r.Enum(d.JPEG_DCTMETHOD, 3);
    d.JPEG_OPTIMALHUFFMAN = r.Bool();
    d.JPEG_SMOOTH = r.I32();
    d.JPEG_PROGRESSIVE = r.Bool();
    if (v >= 1)
        r.Enum(d.JPEG_SCALE, 5);
    if (v >= 4)
        markers.LoadFromStream(Stream);
    if (v >= 7) {
        d.JPEG_ORIGINALWIDTH = r.I32();
        d.JPEG_ORIGINALHEIGHT = r.I32();
    }
    if (v >= 20) {
        d.JPEG_ENABLEADJUSTORIENTATION = r.Bool();
        d.JPEG_GETEXIFTHUMBNAIL = r.Bool();
    }
    // JPEG 2000
    if (v >= 8) {
        r.Enum(d.J2000_COLORSPACE, 3);
        d.J2000_RATE = r.Dbl();
        r.Enum(d.J2000_SCALABLEBY, 2);
    }
    // PCX, BMP
    d.PCX_VERSION = r.I32();
    r.Enum(d.PCX_COMPRESSION, 2);
    r.Enum(d.BMP_VERSION, 4);
    r.Enum(d.BMP_COMPRESSION, 2);
    // icon and cursor: version 0 kept two words of each that mean nothing now
    if (v == 0) {
        r.Skip(8);
        d.ICO_IMAGEINDEX = 0;
        r.Skip(8);
        d.CUR_IMAGEINDEX = 0;
        d.CUR_XHOTSPOT = 0;
        d.CUR_YHOTSPOT = 0;
    } else {
        d.ICO_IMAGEINDEX = r.I32();
        if (v >= 3)
            d.ICO_BACKGROUND = r.Rgb();
        if (v >= 11) {
            for (TIOICOSize& s : d.ICO_SIZES) {
                s.ww = r.I32();
                s.hh = r.I32();
            }
            for (int32_t& b : d.ICO_BITCOUNT)
                b = r.I32();
        }
        d.CUR_IMAGEINDEX = r.I32();
        d.CUR_XHOTSPOT = r.I32();
        d.CUR_YHOTSPOT = r.I32();
        if (v >= 3)
            d.CUR_BACKGROUND = r.Rgb();
    }
    // PNG
    d.PNG_INTERLACED = r.Bool();
    d.PNG_BACKGROUND = r.Rgb();
    r.Enum(d.PNG_FILTER, 3);
    d.PNG_COMPRESSION = r.I32();
    if (v >= 23) {
        r.List(d.PNG_TEXTKEYS);
        r.List(d.PNG_TEXTVALUES);
    }
    // TGA
    if (v >= 3) {
        d.TGA_XPOS = r.I32();
        d.TGA_YPOS = r.I32();
        d.TGA_COMPRESSED = r.Bool();
        r.Str(d.TGA_DESCRIPTOR);
        r.Str(d.TGA_AUTHOR);
        d.TGA_DATE = r.Dbl();
        r.Str(d.TGA_IMAGENAME);
        d.TGA_BACKGROUND = r.Rgb();
        d.TGA_ASPECTRATIO = r.Dbl();
        d.TGA_GAMMA = r.Dbl();
        d.TGA_GRAYLEVEL = r.Bool();
    }
    if (v >= 4)
        iptc.LoadFromStream(Stream);
    if (v >= 5)
        r.List(d.PXM_COMMENTS);
    if (v >= 6) {
        d.AVI_FRAMECOUNT = r.I32();
        d.AVI_FRAMEDELAYTIME = r.I32();
    }
    // PostScript and PDF
    if (v >= 14) {
        d.PS_PAPERWIDTH = r.I32();
        d.PS_PAPERHEIGHT = r.I32();
        r.Enum(d.PS_COMPRESSION, 4);
        r.Str(d.PS_TITLE);
        d.PDF_PAPERWIDTH = r.I32();
        d.PDF_PAPERHEIGHT = r.I32();
        r.Enum(d.PDF_COMPRESSION, 6);
    }
    if (v >= 15) {
        r.Str(d.PDF_TITLE);
        r.Str(d.PDF_AUTHOR);
        r.Str(d.PDF_SUBJECT);
        r.Str(d.PDF_KEYWORDS);
        r.Str(d.PDF_CREATOR);
        r.Str(d.PDF_PRODUCER);
    }
    if (v >= 18)
        d.DCX_IMAGEINDEX = r.I32();
    // v >= 13: the annotations, whose stream form holds no bytes
    if (v >= 17) {
        inputICC = std::make_unique<TKXICC>();
        inputICC->LoadFromStream(Stream, false);
        outputICC = std::make_unique<TKXICC>();
        outputICC->LoadFromStream(Stream, false);
        // The built-in sRGB is stored without bytes.
        if (outputICC->GetRawLength() == 0)
            outputICC->Assign_sRGBProfile();
    }
    // camera RAW
    if (v >= 18) {
        d.RAW_HALFSIZE = r.Bool();
        d.RAW_GAMMA = r.Dbl();
        d.RAW_BRIGHT = r.Dbl();
        d.RAW_REDSCALE = r.Dbl();
        d.RAW_BLUESCALE = r.Dbl();
        d.RAW_QUICKINTERPOLATE = r.Bool();
        d.RAW_USEAUTOWB = r.Bool();
        d.RAW_USECAMERAWB = r.Bool();
        d.RAW_FOURCOLORRGB = r.Bool();
        r.Str(d.RAW_CAMERA);
        d.RAW_GETEXIFTHUMBNAIL = r.Bool();
    }
    if (v >= 22)
        d.RAW_AUTOADJUSTCOLORS = r.Bool();
    if (v >= 21) {
        d.MEDIAFILE_FRAMECOUNT = r.I32();
        d.MEDIAFILE_FRAMEDELAYTIME = r.I32();
    }
    if (v >= 23) {
        r.Enum(d.BMPRAW_CHANNELORDER, 2);
        r.Enum(d.BMPRAW_PLANES, 2);
        d.BMPRAW_ROWALIGN = r.I32();
        d.BMPRAW_HEADERSIZE = r.I32();
    }

    // The whole stream was read: take it.
    static_cast<TIOParamsData&>(*this) = std::move(d);
    if (v >= 4) {
        JPEG_MARKERLIST.Assign(&markers);
        IPTC_INFO.Assign(&iptc);
    }
    if (v >= 13)
        GetImagingAnnot()->LoadFromStream(Stream);
    if (v >= 17) {
        FInputICC = std::move(inputICC);
        FOutputICC = std::move(outputICC);
    }
}

void TIOParamsVals::SaveToFile(const std::string& FileName)
{
    TKXSafeFileWriter file(FileName);
    SaveToStream(file.Stream());
    file.Commit();
}

void TIOParamsVals::LoadFromFile(const std::string& FileName)
{
    TFileStream f(FileName, fmOpenRead);
    LoadFromStream(&f);
}
