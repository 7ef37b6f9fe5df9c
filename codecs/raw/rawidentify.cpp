// Camera identification: the container parsers (Phase One, TIFF with its sub-IFDs, EXIF and
// maker notes, CIFF, Minolta, EXIF-JPEG, Nucore, Contax, Fuji, Rollei, Foveon, the file-size
// table), the make normalisation and the per-model rule chain.
#include "codecs/raw/rawidentify.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>

#include "codecs/codecimage.h"
#include "codecs/raw/rawmatrix.h"
#include "platform/exceptions.h"

namespace Kxraw {

namespace {

// Limits on walks through hostile containers.
constexpr int kMaxIFDs = 64;
constexpr int kMaxSubIFDs = 16;
// Entries over all IFDs of one identification: real files hold a few hundred; the cap keeps
// a file of junk IFDs from being read for megabytes.
constexpr int kMaxTiffEntries = 4096;
constexpr int kMaxCiffDepth = 8;
constexpr int kMaxCiffRecords = 4096;
constexpr int kMaxRolleiRecords = 1024;
constexpr int64_t kMaxFoveonNames = 1 << 20;

bool StartsWith(const char* s, const char* p) { return std::strncmp(s, p, std::strlen(p)) == 0; }
bool Equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
bool EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}
void SetName(char (&Dst)[kRawNameLen], const char* Src)
{
    std::strncpy(Dst, Src, kRawNameLen - 1);
    Dst[kRawNameLen - 1] = 0;
}

// 64 bytes of text at the position; at most 63 characters are kept.
void ReadName(TCameraRAWState& S, char (&Dst)[kRawNameLen])
{
    RawRead(S, Dst, kRawNameLen);
    Dst[kRawNameLen - 1] = 0;
}

float Ratio(double a, double b) { return b != 0 ? static_cast<float>(a / b) : 0.0f; }

// What the TIFF parser remembers over its IFDs, and the guards of one walk.
struct TTiffWalk {
    std::set<int64_t> Visited;
    int IFDs = 0, SubIFDs = 0, Entries = 0;
    int64_t FSize = 0;
    // Marks an IFD position; false when it was read before or a limit is reached.
    bool Enter(int64_t At)
    {
        if (At < 0 || At >= FSize)
            return false;
        return Visited.insert(At).second;
    }
};

struct TTiffEntry {
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0, Value = 0;
};

// Reads one entry; the 16-bit form of the value for short counts of type 3.
TTiffEntry ReadEntry(TCameraRAWState& S, bool ShortAlways)
{
    TTiffEntry e;
    e.Tag = get2(S);
    e.Type = get2(S);
    e.Count = get4(S);
    if (e.Type == 3 && (ShortAlways || e.Count < 3)) {
        e.Value = get2(S);
        get2(S);
    } else
        e.Value = get4(S);
    return e;
}

// The entry count of the IFD at the position, 0 when its entries do not fit in the stream
// or the walk has used up its entries.
int IFDEntries(TCameraRAWState& S, TTiffWalk& W)
{
    const int n = get2(S);
    if (RawTell(S) + int64_t(n) * 12 > W.FSize)
        return 0;
    if (W.Entries + n > kMaxTiffEntries)
        return 0;
    W.Entries += n;
    return n;
}

void parse_makernote(TCameraRAWState& S, TTiffWalk& W)
{
    const uint16_t SavedOrder = S.Order;
    char Buf[11] = {};
    RawRead(S, Buf, 10);
    int64_t Base = 0;
    if (Equal(Buf, "Nikon")) {
        Base = RawTell(S);
        S.Order = get2(S);
        get2(S);
        const int64_t Off = get4(S);
        RawSeek(S, RawTell(S) + Off - 8);
    } else if (Equal(Buf, "OLYMP"))
        RawSeek(S, RawTell(S) - 2);
    else
        RawSeek(S, RawTell(S) - 10);
    const int n = IFDEntries(S, W);
    for (int i = 0; i < n; i++) {
        const TTiffEntry e = ReadEntry(S, true);
        const int64_t Save = RawTell(S);
        RawSeek(S, int64_t(e.Value) + Base);
        switch (e.Tag) {
        case 12: {
            const uint32_t a = get4(S), b = get4(S), c = get4(S), d = get4(S);
            S.CameraRed = Ratio(a, b);
            S.CameraBlue = Ratio(c, d);
            break;
        }
        case 140: S.CurveOffset = static_cast<int32_t>(int64_t(e.Value) + Base + 2112); break;
        case 150: S.CurveOffset = static_cast<int32_t>(int64_t(e.Value) + Base + 2); break;
        case 151:
            if (Equal(S.Model, "NIKON D100 ")) {
                RawSkip(S, 72);
                S.CameraRed = get2(S) / 256.0f;
                S.CameraBlue = get2(S) / 256.0f;
            } else if (Equal(S.Model, "NIKON D2H")) {
                RawSkip(S, 10);
                const uint16_t a = get2(S), b = get2(S), c = get2(S), d = get2(S);
                S.CameraRed = Ratio(a, b);
                S.CameraBlue = Ratio(d, c);
            } else if (Equal(S.Model, "NIKON D70")) {
                RawSkip(S, 20);
                const uint16_t a = get2(S), b = get2(S), c = get2(S), d = get2(S);
                S.CameraRed = Ratio(a, b);
                S.CameraBlue = Ratio(c, d);
            }
            break;
        case 4119: S.CameraRed = e.Value / 256.0f; break;
        case 4120: S.CameraBlue = e.Value / 256.0f; break;
        default: break;
        }
        RawSeek(S, Save);
    }
    S.Order = SavedOrder;
}

void parse_exif(TCameraRAWState& S, int64_t Base, TTiffWalk& W)
{
    const int n = IFDEntries(S, W);
    for (int i = 0; i < n; i++) {
        const TTiffEntry e = ReadEntry(S, false);
        const int64_t Save = RawTell(S);
        RawSeek(S, int64_t(e.Value) + Base);
        if (e.Tag == 37500 && (StartsWith(S.Make, "NIKON") || StartsWith(S.Make, "OLYMPUS")))
            parse_makernote(S, W);
        RawSeek(S, Save);
    }
}

void parse_tiff_subifd(TCameraRAWState& S, int64_t Base, TTiffWalk& W)
{
    const int n = IFDEntries(S, W);
    for (int i = 0; i < n; i++) {
        const TTiffEntry e = ReadEntry(S, false);
        const int64_t Save = RawTell(S);
        switch (e.Tag) {
        case 256: S.RawWidth = static_cast<int32_t>(e.Value); break;
        case 257: S.RawHeight = static_cast<int32_t>(e.Value); break;
        case 259: S.TIFFCompression = static_cast<int32_t>(e.Value); break;
        case 262: S.PhotometricKind = static_cast<int32_t>(e.Value); break;
        case 273:
            if (e.Count == 1)
                S.DataOffset = static_cast<int32_t>(e.Value);
            else {
                RawSeek(S, Base + e.Value);
                S.DataOffset = static_cast<int32_t>(get4(S));
            }
            break;
        case 291:
            S.CurveOffset = static_cast<int32_t>(e.Value);
            S.CurveLength = static_cast<int32_t>(e.Count);
            break;
        default: break;
        }
        RawSeek(S, Save);
    }
}

// A sub-IFD at Pos when it is new and the walk has room for it; every try counts.
void SubIFDAt(TCameraRAWState& S, int64_t Pos, int64_t Base, TTiffWalk& W)
{
    if (W.SubIFDs >= kMaxSubIFDs)
        return;
    W.SubIFDs++;
    if (!W.Enter(Pos))
        return;
    RawSeek(S, Pos);
    parse_tiff_subifd(S, Base, W);
}

struct TTiffMain {
    int32_t Width = 0, Height = 0;
    int64_t StripOffset = 0, StripValue = 0;
};

void parse_tiff_ifd(TCameraRAWState& S, int64_t Base, TTiffWalk& W, TTiffMain& M)
{
    const int n = IFDEntries(S, W);
    for (int i = 0; i < n; i++) {
        const TTiffEntry e = ReadEntry(S, false);
        const int64_t Save = RawTell(S);
        const int64_t At = int64_t(e.Value) + Base;
        RawSeek(S, At);
        switch (e.Tag) {
        case 17: S.CameraRed = e.Value / 256.0f; break;
        case 18: S.CameraBlue = e.Value / 256.0f; break;
        case 256: M.Width = static_cast<int32_t>(e.Value); break;
        case 257: M.Height = static_cast<int32_t>(e.Value); break;
        case 271: ReadName(S, S.Make); break;
        case 272: ReadName(S, S.Model); break;
        case 273:
            M.StripOffset = e.Value;
            M.StripValue = get4(S);
            break;
        case 291:
            S.CurveOffset = static_cast<int32_t>(e.Value);
            S.CurveLength = static_cast<int32_t>(e.Count);
            break;
        case 305: {
            char Software[kRawNameLen];
            ReadName(S, Software);
            if (StartsWith(Software, "Adobe")) {
                S.Make[0] = 0;  // converted files are not read
                S.Unsupported = Kestrixio::KXKindNotRead("it is a file converted by Adobe software");
            }
            break;
        }
        case 324:
            SetName(S.Make, "Leaf");
            S.RawWidth = M.Width;
            S.RawHeight = M.Height;
            S.DataOffset = e.Count < 2 ? static_cast<int32_t>(e.Value) : static_cast<int32_t>(get4(S));
            break;
        case 330: {
            uint32_t Count = e.Count;
            if (Equal(S.Make, "Kodak") && Count > 2)
                Count = 2;
            if (Count < 2)
                SubIFDAt(S, At, Base, W);
            else
                for (uint32_t k = 0; k < Count && W.SubIFDs < kMaxSubIFDs; k++) {
                    RawSeek(S, At + 4 * int64_t(k));
                    SubIFDAt(S, int64_t(get4(S)) + Base, Base, W);
                }
            break;
        }
        case 33405: ReadName(S, S.Model2); break;
        case 34665:
            if (W.Enter(At))
                parse_exif(S, Base, W);
            break;
        default: break;
        }
        RawSeek(S, Save);
    }
}

void parse_tiff(TCameraRAWState& S, int64_t Base, TTiffWalk& W)
{
    RawSeek(S, Base);
    S.Order = get2(S);
    get2(S);
    TTiffMain M;
    for (int k = 0; k < kMaxIFDs; k++) {
        const int64_t Off = get4(S);
        if (Off == 0 || !W.Enter(Off + Base))
            break;
        RawSeek(S, Off + Base);
        parse_tiff_ifd(S, Base, W, M);
    }
    if (StartsWith(S.Make, "OLYMPUS"))
        S.Make[7] = 0;
    // The main image gives the sensor area unless a sub-IFD described it.
    if (S.RawWidth == 0) {
        S.RawWidth = M.Width;
        S.RawHeight = M.Height + (M.Height & 1);
        S.DataOffset = static_cast<int32_t>(M.StripValue);
    }
    if (Equal(S.Make, "Canon") && !Equal(S.Model2, "EOS D2000C"))
        S.DataOffset = static_cast<int32_t>(M.StripOffset);
    if (!S.Make[0] && M.Width == 680 && M.Height == 680) {
        SetName(S.Make, "Imacon");
        SetName(S.Model, "Ixpress");
    }
}

void parse_tiff(TCameraRAWState& S, int64_t Base)
{
    TTiffWalk W;
    W.FSize = S.Stream->GetSize();
    parse_tiff(S, Base, W);
}

// Reads a, b, c, d and sets the camera balance from them.
void CameraBalance(TCameraRAWState& S)
{
    const uint16_t a = get2(S), b = get2(S), c = get2(S), d = get2(S);
    S.CameraRed = a;
    if (a)
        S.CameraRed = static_cast<float>(b) / a;
    S.CameraBlue = c;
    if (d)
        S.CameraBlue = static_cast<float>(c) / d;
}

// The 64 white samples of record 0x1030 (the position is after the record's start).
void CiffWhiteSample(TCameraRAWState& S)
{
    get2(S);
    if (get4(S) != 0x80008u || get4(S) == 0)
        return;
    const int Bpp = get2(S);
    if (Bpp != 10 && Bpp != 12)
        return;
    static const uint16_t Key[2] = {0x2E91, 0x74C6};
    uint32_t Bits = 0;
    int VBits = 0, k = 0;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            while (VBits < Bpp) {
                Bits = (Bits << 16) | (get2(S) ^ Key[k++ & 1]);
                VBits += 16;
            }
            VBits -= Bpp;
            S.White[r][c] = static_cast<int16_t>(((Bits >> VBits) & ((1u << Bpp) - 1)) << (14 - Bpp));
        }
}

struct TCiffWalk {
    int Records = 0;
    int64_t FSize = 0;
};

void parse_ciff(TCameraRAWState& S, int64_t Offset, int64_t Length, int Depth, TCiffWalk& W)
{
    if (Depth > kMaxCiffDepth || Length < 4 || Offset < 0 || Offset + Length > W.FSize)
        return;
    RawSeek(S, Offset + Length - 4);
    const int64_t Table = Offset + get4(S);
    if (Table < Offset || Table + 2 > Offset + Length)
        return;
    RawSeek(S, Table);
    int n = get2(S);
    // The records must lie inside the heap too.
    n = static_cast<int>(std::min<int64_t>(n, (Offset + Length - Table - 2) / 10));
    int w = -1;
    for (int i = 0; i < n && W.Records < kMaxCiffRecords; i++, W.Records++) {
        const uint16_t Type = get2(S);
        const uint32_t Len = get4(S);
        const uint32_t Pos = get4(S);
        const int64_t Save = RawTell(S);
        const int64_t At = Offset + Pos;
        if (int64_t(Pos) + Len > Length) {
            RawSeek(S, Save);
            continue;  // a record outside its heap
        }
        const int64_t End = At + Len;
        RawSeek(S, At);
        if (Type == 0x080A) {
            ReadName(S, S.Make);
            RawSeek(S, At + std::strlen(S.Make) + 1);
            ReadName(S, S.Model);
        } else if (Type == 0x102A) {
            RawSeek(S, At + 14);
            w = get2(S);
            if (w == 6 && (Equal(S.Model, "Canon EOS DIGITAL REBEL") || Equal(S.Model, "Canon EOS 300D DIGITAL")))
                w = 7;
        } else if (Type == 0x102C) {
            if (Equal(S.Model, "Canon PowerShot G1") || Equal(S.Model, "Canon PowerShot Pro90 IS")) {
                RawSeek(S, At + 120);
                static const int Pos2[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
                for (const auto& p : Pos2)
                    S.White[p[0]][p[1]] = static_cast<int16_t>(get2(S) << 4);
            } else {
                RawSeek(S, At + 100);
                const uint32_t v = get4(S);
                if (w == 6 && v == 0)
                    w = 15;
                else {
                    RawSeek(S, At + 100);
                    CameraBalance(S);
                }
            }
        } else if (Type == 0x0032) {
            if (Equal(S.Model, "Canon EOS D30")) {
                RawSeek(S, At + 72);
                CameraBalance(S);
            } else {
                static const int Step[6] = {1, 2, 3, 4, 5, 1};
                RawSeek(S, At + 80 + (w >= 0 && w < 6 ? 8 * Step[w] : 0));
                if (S.CameraRed == 0)
                    CameraBalance(S);
            }
        } else if (Type == 0x10A9) {
            if (Equal(S.Model, "Canon EOS 10D") && w >= 0 && w <= 9) {
                static const int Remap[10] = {0, 1, 3, 4, 5, 6, 0, 0, 2, 8};
                w = Remap[w];
            }
            const int64_t p = At + 8 * int64_t(w) + 2;
            if (w >= 0 && p + 8 <= End) {
                RawSeek(S, p);
                const uint16_t a = get2(S), b = get2(S), c = get2(S), d = get2(S);
                S.CameraRed = Ratio(a, b);
                S.CameraBlue = Ratio(d, c);
            }
        } else if (Type == 0x1030) {
            if (w > 14)
                CiffWhiteSample(S);
        } else if (Type == 0x1031) {
            RawSeek(S, At + 2);
            S.RawWidth = get2(S);
            S.RawHeight = get2(S);
        } else if (Type == 0x1835) {
            S.CanonTableSet = static_cast<int32_t>(get4(S));
        } else if ((Type >> 8) == 0x28 || (Type >> 8) == 0x30) {
            // Sub-heaps lie strictly inside their parent and are shorter.
            if (Len < Length && !(Pos == 0 && Len == Length))
                parse_ciff(S, At, Len, Depth + 1, W);
        }
        RawSeek(S, Save);
    }
    if (w == 0 && !Equal(S.Model, "Canon EOS D30"))
        S.CameraRed = -1;
}

void parse_rollei(TCameraRAWState& S)
{
    const int64_t FSize = S.Stream->GetSize();
    int64_t ThumbW = 0, ThumbH = 0;
    for (int k = 0; k < kMaxRolleiRecords && int64_t(k) * 128 < FSize; k++) {
        char Line[129] = {};
        RawSeek(S, int64_t(k) * 128);
        RawRead(S, Line, 128);
        if (std::strncmp(Line, "EOHD", 4) == 0)
            break;
        char* Eq = std::strchr(Line, '=');
        if (!Eq)
            continue;
        *Eq = 0;
        const long v = std::strtol(Eq + 1, nullptr, 10);
        const int32_t Value = v < 0 || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
        if (Equal(Line, "HDR"))
            S.DataOffset = Value;
        else if (Equal(Line, "X  "))
            S.RawWidth = Value;
        else if (Equal(Line, "Y  "))
            S.RawHeight = Value;
        else if (Equal(Line, "TX "))
            ThumbW = Value;
        else if (Equal(Line, "TY "))
            ThumbH = Value;
    }
    const int64_t Off = S.DataOffset + ThumbW * ThumbH * 2;
    S.DataOffset = Off > INT32_MAX ? INT32_MAX : static_cast<int32_t>(Off);
    SetName(S.Make, "Rollei");
    SetName(S.Model, "d530flex");
}

void parse_foveon(TCameraRAWState& S)
{
    S.Order = 0x4949;
    const int64_t FSize = S.Stream->GetSize();
    RawSeek(S, FSize - 4);
    const int64_t p = get4(S);
    if (p >= FSize)
        return;
    RawSeek(S, p);
    bool Found = false;
    while (RawTell(S) + 4 <= FSize)
        if (get4(S) == 0x464D4143u) {
            Found = true;
            break;
        }
    if (!Found)
        return;
    int64_t o = get4(S);
    RawSeek(S, o + 8);
    o += 8 * int64_t(get4(S)) + 24;
    const int64_t Chars = (p - o) / 2;
    // The name area lies inside the stream and is not huge.
    if (o < 0 || Chars <= 0 || o + Chars * 2 > FSize || Chars * 2 > kMaxFoveonNames)
        return;
    std::vector<char> Names;
    try {
        Names.resize(static_cast<size_t>(Chars) + 1);
    } catch (const std::bad_alloc&) {
        throw Exception(": Out of memory in parse_foveon()");
    }
    RawSeek(S, o);
    for (int64_t i = 0; i < Chars; i++)
        Names[static_cast<size_t>(i)] = static_cast<char>(get2(S) & 0xFF);
    Names[static_cast<size_t>(Chars)] = 0;
    // Zero-terminated name and value pairs.
    size_t i = 0;
    while (i < Names.size() - 1) {
        const char* Name = &Names[i];
        i += std::strlen(Name) + 1;
        if (i >= Names.size())
            break;
        const char* Value = &Names[i];
        i += std::strlen(Value) + 1;
        if (Equal(Name, "CAMMANUF"))
            SetName(S.Make, Value);
        else if (Equal(Name, "CAMMODEL"))
            SetName(S.Model, Value);
    }
    RawSeek(S, 248);
    S.RawWidth = static_cast<int32_t>(get4(S));
    S.RawHeight = static_cast<int32_t>(get4(S));
}

void nucore_header(TCameraRAWState& S)
{
    SetName(S.Make, "Nucore");
    S.Order = 0x4949;
    RawSeek(S, 10);
    S.DataOffset += static_cast<int32_t>(get4(S));
    get4(S);
    S.RawWidth = static_cast<int32_t>(get4(S));
    S.RawHeight = static_cast<int32_t>(get4(S));
    if (S.Model[0] == 'B' && S.RawWidth == 2597) {
        S.RawWidth++;
        S.DataOffset -= 4096;
    }
}

struct TSizeRow {
    int32_t FSize;
    const char* Make;
    const char* Model;
};

const TSizeRow kSizeTable[] = {
    {62464, "Kodak", "DC20"},         {124928, "Kodak", "DC20"},       {2465792, "NIKON", "E950"},
    {2940928, "NIKON", "E2100"},      {4771840, "NIKON", "E990"},      {5865472, "NIKON", "E4500"},
    {5869568, "NIKON", "E4300"},      {787456, "Creative", "PC-CAM 600"}, {1976352, "Casio", "QV-2000UX"},
    {3217760, "Casio", "QV-3*00EX"},  {6218368, "Casio", "QV-5700"},   {7684000, "Casio", "QV-4000"},
    {9313536, "Casio", "EX-P600"},    {4841984, "Pentax", "Optio S"},  {6114240, "Pentax", "Optio S4"},
    {12582980, "Sinar", ""},
};

const char* const kMakers[] = {"Canon", "NIKON", "Kodak", "PENTAX", "MINOLTA", "Minolta", "Konica"};

void TrimRight(char* s)
{
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ')
        s[--n] = 0;
}

void SetPreMul(TCameraRAWState& S, float a, float b, float c, float d = 1.0f)
{
    S.PreMul[0] = a;
    S.PreMul[1] = b;
    S.PreMul[2] = c;
    S.PreMul[3] = d;
}

// The outcome of the model rules.
enum TRuleResult { rrNone, rrBuilt, rrUnsupported };

TRuleResult CanonRules(TCameraRAWState& S)
{
    const char* m = S.Model;
    if (Equal(m, "PowerShot 600")) {
        S.Height = 613;
        S.Width = 854;
        S.Colors = 4;
        S.Filters = 0xE1E4E1E4;
        S.LoadRaw = lrCanon600;
        S.PreMul[0] = 1.137f;
        S.PreMul[1] = 1.257f;
        return rrBuilt;
    }
    if (Equal(m, "PowerShot A5") || Equal(m, "PowerShot A5 Zoom")) {
        S.Height = 776;
        S.Width = 960;
        S.RawWidth = 992;
        S.Colors = 4;
        S.Filters = 0x1E4E1E4E;
        S.LoadRaw = lrCanonA5;
        SetPreMul(S, 1.5842f, 1.2966f, 1.0419f);
        return rrBuilt;
    }
    if (Equal(m, "PowerShot A50") || Equal(m, "PowerShot Pro70") || Equal(m, "PowerShot Pro90 IS"))
        return rrUnsupported;
    switch (S.RawWidth) {
    case 2144: case 2224: case 2376: case 2672: case 3160: case 3344: return rrUnsupported;
    case 3152:
        S.Height = 2056;
        S.Width = 3088;
        S.TopMargin = 12;
        S.LeftMargin = 64;
        if (Equal(m, "EOS Kiss Digital")) {
            S.PreMul[0] = 1.882f;
            S.PreMul[2] = 1.094f;
        } else {
            S.PreMul[0] = 2.242f;
            S.PreMul[2] = 1.245f;
        }
        S.RGBMax = 16000;
        return rrBuilt;
    default: break;
    }
    if (Equal(m, "EOS-1D") || Equal(m, "EOS-1DS") || Equal(m, "EOS-1D Mark II") || Equal(m, "EOS 20D") ||
        Equal(m, "EOS D2000C"))
        return rrUnsupported;
    if (Equal(m, "EOS-1Ds Mark II")) {
        S.RawHeight = 3349;
        S.RawWidth = 5108;
        S.TopMargin = 13;
        S.LeftMargin = 98;
        S.Height = S.RawHeight - S.TopMargin;
        S.Width = S.RawWidth - S.LeftMargin;
        S.Filters = 0x94949494;
        S.LoadRaw = lrLosslessJpeg;
        S.PreMul[0] = 1.609f;
        S.PreMul[2] = 1.848f;
        S.RGBMax = 0x3A00;
        return rrBuilt;
    }
    return rrNone;
}

TRuleResult NikonRules(TCameraRAWState& S)
{
    const char* m = S.Model;
    if (Equal(m, "D1") || Equal(m, "D1H") || Equal(m, "D2H") || Equal(m, "D70"))
        return rrUnsupported;
    if (Equal(m, "D1X")) {
        S.Width = 4024;
        S.Filters = 0x16161616;
        S.PreMul[0] = 1.910f;
        S.PreMul[2] = 1.220f;
        S.YMag = 2;
        return rrBuilt;
    }
    if (Equal(m, "D100")) {
        // Packed (not Huffman-coded) 34713 data carries a few more columns.
        if (S.TIFFCompression == 34713 && S.LoadRaw == lrNikon) {
            S.RawWidth = S.Width + 6;
            S.Width += 3;
        }
        S.Filters = 0x61616161;
        S.PreMul[0] = 2.374f;
        S.PreMul[2] = 1.677f;
        S.RGBMax = 15632;
        return rrBuilt;
    }
    if (Equal(m, "E950")) {
        S.Height = 1203;
        S.Width = 1616;
        S.Colors = 4;
        S.Filters = 0x4B4B4B4B;
        S.LoadRaw = lrNikonE950;
        SetPreMul(S, 1.18193f, 1.0f, 1.16452f, 1.17250f);
        nikon_e950_coeff(S);
        return rrBuilt;
    }
    if (Equal(m, "E990")) {
        if (!nikon_e990(S))
            SetName(S.Model, "E995");
        return rrUnsupported;
    }
    if (Equal(m, "E2100")) {
        if (!nikon_e2100(S))
            SetName(S.Model, "E2500");
        return rrUnsupported;
    }
    if (Equal(m, "E4300")) {
        if (minolta_z2(S)) {
            SetName(S.Make, "Minolta");
            SetName(S.Model, "DiMAGE Z2");
        }
        return rrUnsupported;
    }
    if (Equal(m, "E4500") || Equal(m, "E5000") || Equal(m, "E5700") || Equal(m, "E5400") || Equal(m, "E8700") ||
        Equal(m, "E8800"))
        return rrUnsupported;
    return rrNone;
}

TRuleResult FujiKonicaRules(TCameraRAWState& S)
{
    const char* m = S.Model;
    if (Equal(m, "FinePixS2Pro")) {
        S.Height = 3584;
        S.Width = 3583;
        S.Filters = 0x61616161;
        S.LoadRaw = lrFujiS2;
        S.PreMul[0] = 1.424f;
        S.PreMul[2] = 1.718f;
        S.Black = 512;
        return rrBuilt;
    }
    if (Equal(m, "FinePix S5000") || Equal(m, "FinePix S7000") || Equal(m, "FinePix E550"))
        return rrUnsupported;
    if (Equal(m, "FinePix F700") || Equal(m, "FinePix S20Pro")) {
        S.Height = 2523;
        S.Width = 2524;
        S.Filters = 0x49494949;
        S.LoadRaw = lrFujiF700;
        S.PreMul[0] = 1.639f;
        S.PreMul[2] = 1.438f;
        S.RGBMax = 0x3E00;
        return rrBuilt;
    }
    if (Equal(m, "Digital Camera KD-400Z")) {
        S.Height = 1712;
        S.Width = 2312;
        S.RawWidth = 2336;
        S.DataOffset = 4034;
        S.LoadRaw = lrBeLow10;
        S.PreMul[0] = 1.42f;
        S.PreMul[2] = 1.25f;
        S.RGBMax = 15856;
        S.Order = 0x4D4D;
        return rrBuilt;
    }
    if (Equal(m, "Digital Camera KD-510Z") || EqualNoCase(S.Make, "MINOLTA"))
        return rrUnsupported;
    return rrNone;
}

TRuleResult OtherRules(TCameraRAWState& S, const uint8_t* Head)
{
    const char* m = S.Model;
    if (Equal(m, "*ist D") || Equal(m, "Optio S") || Equal(m, "Optio S4"))
        return rrUnsupported;
    if (Equal(S.Make, "Phase One")) {
        switch (S.RawHeight) {
        case 2060:
            SetName(S.Model, "LightPhase");
            S.Height = 2048;
            S.Width = 3080;
            S.TopMargin = 5;
            S.LeftMargin = 22;
            S.Filters = (S.TopMargin & 1) ? 0x94949494 : 0x49494949;
            S.LoadRaw = lrPhaseOne;
            S.PreMul[0] = 1.331f;
            S.PreMul[2] = 1.154f;
            S.RGBMax = 0xFFFF;
            return rrBuilt;
        case 2682: case 4128: case 5488: return rrUnsupported;
        default: break;
        }
    }
    if (Equal(m, "Ixpress"))
        return rrUnsupported;
    if (Equal(S.Make, "Sinar") && std::memcmp(Head, "8BPS", 4) == 0) {
        S.Order = 0x4D4D;
        RawSeek(S, 14);
        S.Height = static_cast<int32_t>(get4(S));
        S.Width = static_cast<int32_t>(get4(S));
        S.DataOffset = 68;
        S.LoadRaw = lrBe16;
        return rrBuilt;
    }
    if (Equal(S.Make, "Leaf"))
        return rrUnsupported;
    if (Equal(m, "DIGILUX 2") || Equal(m, "DMC-LC1") || Equal(m, "E-1") || Equal(m, "E-10") ||
        StartsWith(m, "E-20") || Equal(m, "C5050Z") || Equal(m, "C5060WZ") || Equal(m, "C8080WZ"))
        return rrUnsupported;
    if (Equal(m, "N DIGITAL"))
        return rrUnsupported;
    if (Equal(m, "DSC-F828")) {
        S.Height = 2460;
        S.Width = 3288;
        S.RawWidth = 3360;
        S.LeftMargin = 5;
        S.Colors = 4;
        S.Filters = 0xB4B4B4B4;
        S.LoadRaw = lrSony;
        SetPreMul(S, 1.512f, 1.020f, 1.405f);
        sony_rgbe_coeff(S);
        return rrBuilt;
    }
    if (Equal(S.Make, "Rollei") && (S.RawWidth == 1316 || S.RawWidth == 2568))
        return rrUnsupported;
    if (Equal(S.Make, "SIGMA")) {
        const bool Rows = S.RawHeight == 763 || S.RawHeight == 1531;
        const bool Cols = S.RawWidth == 1152 || S.RawWidth == 2304;
        if (Rows && Cols) {
            if (S.RawHeight == 763) {
                S.Height = 756;
                S.TopMargin = 2;
            } else {
                S.Height = 1514;
                S.TopMargin = 7;
            }
            if (S.RawWidth == 1152) {
                S.Width = 1136;
                S.LeftMargin = 8;
            } else {
                S.Width = 2271;
                S.LeftMargin = 17;
            }
            S.Colors = 3;
            S.Filters = 0;
            S.LoadRaw = lrFoveon;
            S.IsFoveon = 1;
            S.PreMul[0] = 1.179f;
            S.PreMul[2] = 0.713f;
            if (Equal(m, "SD10")) {
                S.PreMul[0] *= 2.07f;
                S.PreMul[2] *= 2.3f;
            }
            if (S.Height * 2 < S.Width)
                S.YMag = 2;
            foveon_coeff(S);
            S.RGBMax = 5600;
            return rrBuilt;
        }
    }
    if (Equal(m, "PC-CAM 600") || Equal(m, "QV-2000UX") || Equal(m, "QV-3*00EX") || Equal(m, "QV-4000") ||
        Equal(m, "QV-5700") || Equal(m, "EX-P600") || Equal(S.Make, "Nucore"))
        return rrUnsupported;
    return rrNone;
}

// Rule group 13: the model rules, then the decoder by compression, then the DC series.
TRuleResult KodakRules(TCameraRAWState& S, int64_t FSize)
{
    const char* m = S.Model;
    S.Colors = 3;
    S.Filters = 0x61616161;
    static const char* const Unbuilt[] = {"NC2000F", "EOSDCS3B", "EOSDCS1", "DCS315C", "DCS330C", "DCS420",
                                          "DCS460",  "DCS460A",  "DCS520C", "DCS560C", "DCS620C", nullptr};
    for (int i = 0; Unbuilt[i]; i++)
        if (Equal(m, Unbuilt[i]))
            return rrUnsupported;
    if (StartsWith(m, "DCS62")) {
        S.PreMul[0] = 1.486f;
        S.PreMul[2] = 1.280f;
        S.Black = 740;
        S.IsCMY = 1;
    } else if (Equal(m, "DCS660C"))
        return rrUnsupported;
    else if (Equal(m, "DCS660M")) {
        S.Colors = 1;
        S.Filters = 0;
        S.Black = 855;
    } else if (StartsWith(m, "DCS72") || Equal(m, "DCS760C") || Equal(m, "DCS760M") || Equal(m, "ProBack") ||
               StartsWith(S.Model2, "PB645C") || StartsWith(S.Model2, "PB645H") || StartsWith(S.Model2, "PB645M") ||
               EqualNoCase(m, "DCS Pro 14n") || EqualNoCase(m, "DCS Pro 14nx") || EqualNoCase(m, "DCS Pro SLR/c") ||
               EqualNoCase(m, "DCS Pro SLR/n"))
        return rrUnsupported;

    switch (S.TIFFCompression) {
    case 0: case 1: S.LoadRaw = lrKodakEasy; break;
    case 7: S.LoadRaw = lrLosslessJpeg; break;
    case 32867: break;
    case 65000:
        if (S.PhotometricKind == 32803)
            S.LoadRaw = lrKodakCompressed;
        else {
            S.LoadRaw = lrKodakYuv;
            S.Height += S.Height & 1;
            S.Width += S.Width & 1;
            S.Filters = 0;
        }
        break;
    default:
        S.Unsupported = Kestrixio::KXKindNotRead("its compression is " + std::to_string(S.TIFFCompression));
        return rrUnsupported;
    }

    if (Equal(m, "DC20")) {
        S.Height = 242;
        if (FSize < 100000) {
            S.RawWidth = 256;
            S.Width = 249;
        } else {
            S.RawWidth = 512;
            S.Width = 501;
        }
        S.DataOffset = S.RawWidth + 1;
        S.Colors = 4;
        S.Filters = 0x8D8D8D8D;
        S.PreMul[1] = 1.179f;
        S.PreMul[2] = 1.209f;
        S.PreMul[3] = 1.036f;
        S.LoadRaw = lrKodakEasy;
        dc20_coeff(S, 0.5f);
    } else if (std::strstr(m, "DC25")) {
        SetName(S.Model, "DC25");
        S.Height = 242;
        if (FSize < 100000) {
            S.RawWidth = 256;
            S.Width = 249;
            S.DataOffset = 15681;
        } else {
            S.RawWidth = 512;
            S.Width = 501;
            S.DataOffset = 15937;
        }
        S.Colors = 4;
        S.Filters = 0xB4B4B4B4;
        S.LoadRaw = lrKodakEasy;
    } else if (Equal(m, "Digital Camera 40")) {
        SetName(S.Model, "DC40");
        S.Height = 512;
        S.Width = 768;
        S.DataOffset = 1152;
        S.LoadRaw = lrKodakRadc;
    } else if (std::strstr(m, "DC50")) {
        SetName(S.Model, "DC50");
        S.Height = 512;
        S.Width = 768;
        S.DataOffset = 19712;
        S.LoadRaw = lrKodakRadc;
    } else if (std::strstr(m, "DC120")) {
        SetName(S.Model, "DC120");
        S.Height = 976;
        S.Width = 848;
        S.LoadRaw = S.TIFFCompression == 7 ? lrKodakJpeg : lrKodakDC120;
    }
    return rrBuilt;
}

}  // namespace

uint32_t FourColorFilters(uint32_t Filters)
{
    for (int i = 0; i < 32; i += 4) {
        const uint32_t Code = (Filters >> i) & 15;
        if (Code == 9)
            Filters |= 2u << i;
        if (Code == 6)
            Filters |= 8u << i;
    }
    return Filters;
}

bool nikon_is_compressed(TCameraRAWState& S)
{
    if (S.TIFFCompression != 34713)
        return false;
    if (!Equal(S.Model, "D100"))
        return true;
    uint8_t Test[256];
    RawSeek(S, S.DataOffset);
    RawRead(S, Test, 256);
    for (int i = 15; i < 256; i += 16)
        if (Test[i])
            return true;
    return false;
}

bool nikon_e990(TCameraRAWState& S)
{
    static const uint8_t Often[] = {0x00, 0x55, 0xAA, 0xFF};
    int Histo[256] = {};
    uint8_t Buf[2000];
    RawSeek(S, 2383920);
    RawRead(S, Buf, 2000);
    for (uint8_t b : Buf)
        Histo[b]++;
    for (uint8_t v : Often)
        if (Histo[v] > 400)
            return true;
    return false;
}

bool nikon_e2100(TCameraRAWState& S)
{
    uint8_t t[12];
    RawSeek(S, 0);
    for (int i = 0; i < 1024; i++) {
        RawRead(S, t, 12);
        if ((((t[2] & t[4] & t[7] & t[9]) >> 4) & t[1] & t[6] & t[8] & t[11] & 3) != 3)
            return false;
    }
    return true;
}

bool minolta_z2(TCameraRAWState& S)
{
    uint8_t Tail[424];
    RawSeek(S, S.Stream->GetSize() - 424);
    RawRead(S, Tail, 424);
    for (uint8_t b : Tail)
        if (b)
            return true;
    return false;
}

int identify(TCameraRAWState& S)
{
    S.RawHeight = S.RawWidth = 0;
    S.HeaderCut = false;
    S.Make[0] = S.Model[0] = S.Model2[0] = 0;
    std::memset(S.White, 0, sizeof S.White);
    S.CameraRed = S.CameraBlue = 0;
    S.DataOffset = S.CurveOffset = S.TIFFCompression = S.ZeroAfterFF = 0;

    RawSeek(S, 0);
    S.Order = get2(S);
    const int64_t HLen = get4(S);
    uint8_t Head[32];
    RawSeek(S, 0);
    RawRead(S, Head, 32);
    const int64_t FSize = S.Stream->GetSize();
    const bool Heap = std::memcmp(Head + 6, "HEAPCCDR", 8) == 0;

    const uint8_t* Phase = nullptr;
    for (int i = 0; i + 8 <= 32 && !Phase; i++)
        if (std::memcmp(Head + i, "MMMMRawT", 8) == 0)
            Phase = Head + i;
    if (Phase) {
        SetName(S.Make, "Phase One");
        S.DataOffset = static_cast<int32_t>(Phase - Head);
        RawSeek(S, S.DataOffset + 8);
        const int64_t v = get4(S);
        RawSkip(S, v + 136);
        S.RawWidth = static_cast<int32_t>(get4(S));
        RawSkip(S, 12);
        S.RawHeight = static_cast<int32_t>(get4(S));
    } else if (S.Order == 0x4949 || S.Order == 0x4D4D) {
        if (!Heap) {
            parse_tiff(S, 0);
            if (StartsWith(S.Make, "NIKON") && S.RawWidth == 0)
                S.Make[0] = 0;
        } else {
            S.DataOffset = static_cast<int32_t>(HLen);
            // A heap holds at least its table's offset (its last 4 bytes) and the table's
            // count: a file that ends before them, after a header of a CIFF header's size
            // (the mark's 14 bytes, a version and reserved bytes), is cut short.
            S.HeaderCut = HLen >= 14 && HLen <= 26 && FSize < HLen + 6;
            TCiffWalk W;
            W.FSize = FSize;
            parse_ciff(S, HLen, FSize - HLen, 0, W);
        }
    } else if (std::memcmp(Head, "\0MRM", 4) == 0) {
        parse_tiff(S, 48);
        RawSeek(S, 4);
        S.DataOffset = static_cast<int32_t>(get4(S) + 8);
        RawSeek(S, 24);
        S.RawHeight = get2(S);
        S.RawWidth = get2(S);
        RawSeek(S, 12);
        const int64_t l1 = get4(S);
        RawSkip(S, l1 + 4);
        const int64_t l2 = get4(S);
        RawSkip(S, l2 + 12);
        const uint16_t a = get2(S), b = get2(S), c = get2(S), d = get2(S);
        S.CameraRed = Ratio(a, b);
        S.CameraBlue = Ratio(d, c);
    } else if (Head[0] == 0xFF && Head[1] == 0xD8 && Head[2] == 0xFF && Head[3] == 0xE1 &&
               std::memcmp(Head + 6, "Exif", 4) == 0) {
        RawSeek(S, 4);
        const int64_t Len = get2(S);
        RawSeek(S, 4 + Len);
        if (RawGetc(S) != 0xFF)
            parse_tiff(S, 12);
    } else if (Head[0] == 'B' && (Head[1] == 'M' || Head[1] == 'R')) {
        S.DataOffset = 4096;
        S.Order = 0x4949;
        if (Head[1] == 'M') {
            RawSeek(S, 38);
            const uint32_t a = get4(S), b = get4(S);
            if (a == 2834 && b == 2834) {
                SetName(S.Model, "BMQ");
                nucore_header(S);
            }
        } else {
            SetName(S.Model, "RAW");
            nucore_header(S);
        }
    } else if (std::memcmp(Head + 25, "ARECOYK", 7) == 0) {
        SetName(S.Make, "CONTAX");
        SetName(S.Model, "N DIGITAL");
    } else if (std::memcmp(Head, "FUJIFILM", 8) == 0) {
        RawSeek(S, 84);
        parse_tiff(S, int64_t(get4(S)) + 12);
        S.Order = 0x4D4D;
        RawSeek(S, 100);
        S.DataOffset = static_cast<int32_t>(get4(S));
    } else if (std::memcmp(Head, "DSC-Image", 9) == 0)
        parse_rollei(S);
    else if (std::memcmp(Head, "FOVb", 4) == 0)
        parse_foveon(S);
    else
        for (const auto& r : kSizeTable)
            if (FSize == r.FSize) {
                SetName(S.Make, r.Make);
                SetName(S.Model, r.Model);
            }

    for (const char* Maker : kMakers)
        if (std::strstr(S.Make, Maker)) {
            SetName(S.Make, Maker);
            break;
        }
    if (StartsWith(S.Make, "KODAK")) {
        S.Make[16] = 0;
        S.Model[16] = 0;
    }
    TrimRight(S.Make);
    TrimRight(S.Model);
    const size_t MakeLen = std::strlen(S.Make);
    if (MakeLen && std::strncmp(S.Model, S.Make, MakeLen) == 0) {
        const size_t Skip = std::min(MakeLen + 1, std::strlen(S.Model));
        std::memmove(S.Model, S.Model + Skip, std::strlen(S.Model + Skip) + 1);
    }
    if (!S.Make[0])
        return 1;
    S.Unsupported.clear();  // a make named after Adobe's software named it

    S.LoadRaw = lrNone;
    S.Height = S.RawHeight;
    S.Width = S.RawWidth;
    S.TopMargin = S.LeftMargin = 0;
    S.Colors = 3;
    S.Filters = 0x94949494;
    S.Black = 0;
    S.IsCMY = S.IsFoveon = S.UseCoeff = 0;
    SetPreMul(S, 1, 1, 1, 1);
    std::memset(S.Coeff, 0, sizeof S.Coeff);
    S.YMag = 1;
    S.RGBMax = 0x4000;
    S.IsCanon = Equal(S.Make, "Canon");
    if (S.IsCanon) {
        if (!Heap) {
            S.Filters = 0x61616161;
            S.LoadRaw = lrLosslessJpeg;
        } else if (S.RawWidth)
            S.LoadRaw = lrCanonCompressed;
    }
    if (Equal(S.Make, "NIKON"))
        S.LoadRaw = nikon_is_compressed(S) ? lrNikonCompressed : lrNikon;

    TRuleResult r = rrNone;
    if (S.IsCanon)
        r = CanonRules(S);
    if (r == rrNone && Equal(S.Make, "NIKON"))
        r = NikonRules(S);
    if (r == rrNone)
        r = FujiKonicaRules(S);
    if (r == rrNone)
        r = OtherRules(S, Head);
    if (r == rrNone && EqualNoCase(S.Make, "KODAK"))
        r = KodakRules(S, FSize);
    if (r == rrUnsupported) {
        if (S.Unsupported.empty())
            S.Unsupported = Kestrixio::KXKindNotRead("its camera model is " + std::string(S.Make) +
                                                     (S.Model[0] ? " " : "") + S.Model);
        return 1;
    }

    if (S.LoadRaw == lrNone || S.Height == 0)
        return 1;
    if (!S.RawHeight)
        S.RawHeight = S.Height;
    if (!S.RawWidth)
        S.RawWidth = S.Width;
    // Fewer than 3 x 3 visible pixels leave nothing inside the interpolation border.
    if (S.Height < 3 || S.Width < 3)
        return 1;
    if (S.Colors == 4 && !S.UseCoeff)
        cmy_coeff(S);
    if (S.UseCoeff)
        for (int c = 0; c < S.Colors && c < 4; c++) {
            S.Coeff[0][c] *= S.RedScale;
            S.Coeff[2][c] *= S.BlueScale;
        }
    if (S.FourColorRGB && S.Colors == 3 && S.Filters) {
        S.Filters = FourColorFilters(S.Filters);
        S.Colors = 4;
        S.PreMul[3] = S.PreMul[1];
        if (S.UseCoeff)
            for (int r2 = 0; r2 < 3; r2++)
                S.Coeff[r2][3] = S.Coeff[r2][1] /= 2;
    }
    RawSeek(S, S.DataOffset);
    return 0;
}

}  // namespace Kxraw
