// Objects of TKestrixVect in streams: the "KXV" stream and file (a header, the image pool
// as PNG images, the object records through zlib), the "KESTRIX VECT" clipboard payload
// and the object undo list.
//
// Every reader parses into a temporary model and checks every count, length, kind,
// enumeration, float, coordinate and index against what is left of the data; only a
// stream read and checked to its end replaces the view's objects.
#include "view/kestrixvect.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codecs/zstreams.h"
#include "core/bitmap.h"
#include "core/fileformats.h"
#include "core/iohook.h"
#include "core/streams.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"

namespace {

constexpr int64_t kMaxObjectSection = int64_t(256) << 20;  // inflated object records
constexpr int kMaxGroupDepth = 16;
constexpr int32_t kMaxFileCoord = 1000000000;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// ---- little-endian record writing ----

class TVectRecWriter {
public:
    void I32(int32_t v)
    {
        const uint32_t u = static_cast<uint32_t>(v);
        const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 24)};
        FBuf.append(reinterpret_cast<const char*>(b), 4);
    }
    void U8(uint8_t v) { FBuf.push_back(static_cast<char>(v)); }
    void F64(double v)
    {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i)
            FBuf.push_back(static_cast<char>(static_cast<uint8_t>(u >> (8 * i))));
    }
    void Bytes(const void* p, size_t n) { FBuf.append(static_cast<const char*>(p), n); }
    void Str(const std::string& s)
    {
        const std::string t = s.substr(0, std::min(s.find('\0'), s.size()));
        I32(static_cast<int32_t>(std::min<size_t>(t.size(), INT32_MAX)));
        Bytes(t.data(), std::min<size_t>(t.size(), INT32_MAX));
    }
    std::string& Data() { return FBuf; }

private:
    std::string FBuf;
};

// ---- bounded record reading: every read checks the bytes left ----

class TRecReader {
public:
    TRecReader(const uint8_t* Data, size_t Size) : FP(Data), FLeft(Size) {}
    bool Ok() const { return FOk; }
    // The data ran out (as opposed to a value out of range).
    bool Short() const { return FShort; }
    void Fail() { FOk = false; }
    size_t Left() const { return FOk ? FLeft : 0; }
    size_t Consumed(const uint8_t* Start) const { return static_cast<size_t>(FP - Start); }

    bool Get(void* Dst, size_t n)
    {
        if (!FOk || n > FLeft) {
            FShort = FShort || (FOk && n > FLeft);
            FOk = false;
            if (Dst && n > 0)
                std::memset(Dst, 0, n);
            return false;
        }
        if (n > 0)
            std::memcpy(Dst, FP, n);
        FP += n;
        FLeft -= n;
        return true;
    }
    int32_t I32()
    {
        uint8_t b[4];
        Get(b, 4);
        return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                    (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
    }
    uint8_t U8()
    {
        uint8_t b = 0;
        Get(&b, 1);
        return b;
    }
    // A byte holding an ordinal 0..Max.
    uint8_t Enum(uint8_t Max)
    {
        const uint8_t v = U8();
        if (v > Max)
            FOk = false;
        return v;
    }
    double F64()
    {
        uint8_t b[8];
        Get(b, 8);
        uint64_t u = 0;
        for (int i = 7; i >= 0; --i)
            u = (u << 8) | b[i];
        double v;
        std::memcpy(&v, &u, 8);
        if (!std::isfinite(v)) {
            FOk = false;
            return 0;
        }
        return v;
    }
    int32_t Coord()
    {
        const int32_t v = I32();
        if (v < -kMaxFileCoord || v > kMaxFileCoord)
            FOk = false;
        return v;
    }
    // A count of items of ItemSize bytes that must fit in what is left.
    int32_t Count(size_t ItemSize)
    {
        const int32_t n = I32();
        if (n < 0) {
            FOk = false;
        } else if (ItemSize > 0 && static_cast<uint64_t>(n) * ItemSize > Left()) {
            FShort = FShort || FOk;
            FOk = false;
        }
        return FOk ? n : 0;
    }
    std::string Str()
    {
        const int32_t n = Count(1);
        std::string s(static_cast<size_t>(n), '\0');
        if (n > 0)
            Get(s.data(), static_cast<size_t>(n));
        return s;
    }
    // N more bytes must be left.
    void Need(uint64_t n)
    {
        if (FOk && n > FLeft) {
            FShort = true;
            FOk = false;
        }
    }
    void Skip(size_t n)
    {
        if (!FOk || n > FLeft) {
            FShort = FShort || (FOk && n > FLeft);
            FOk = false;
            return;
        }
        FP += n;
        FLeft -= n;
    }

private:
    const uint8_t* FP;
    size_t FLeft;
    bool FOk = true;
    bool FShort = false;
};

// ---- stream helpers ----

int64_t BytesLeft(TStream* S) { return std::max<int64_t>(0, Kxcoreutils::KXStreamBytesLeft(S)); }

bool ReadExact(TStream* S, void* Buf, int64_t n)
{
    return n == 0 || S->Read(Buf, n) == n;
}

bool ReadI32(TStream* S, int32_t& v)
{
    uint8_t b[4];
    if (!ReadExact(S, b, 4))
        return false;
    v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                             (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
    return true;
}

void WriteAll(TStream* S, const std::string& Bytes)
{
    S->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

uint32_t BE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The length of the PNG at Data (signature, chunks up to IEND), within Size bytes; 0 when
// it is not a whole PNG there. Width and height come from IHDR.
size_t PngExtent(const uint8_t* Data, size_t Size, uint32_t& Width, uint32_t& Height)
{
    Width = Height = 0;
    if (Size < 8 || std::memcmp(Data, kPngSignature, 8) != 0)
        return 0;
    size_t pos = 8;
    bool first = true;
    for (;;) {
        if (Size - pos < 12)
            return 0;
        const uint32_t len = BE32(Data + pos);
        if (len > 0x7FFFFFFFu || Size - pos - 12 < len)
            return 0;
        const uint8_t* type = Data + pos + 4;
        if (first) {
            if (std::memcmp(type, "IHDR", 4) != 0 || len < 8)
                return 0;
            Width = BE32(Data + pos + 8);
            Height = BE32(Data + pos + 12);
            first = false;
        }
        pos += 12 + static_cast<size_t>(len);
        if (std::memcmp(type, "IEND", 4) == 0)
            return pos;
    }
}

bool WithinPixelLimit(int64_t W, int64_t H)
{
    return W > 0 && H > 0 && W <= INT32_MAX && H <= INT32_MAX && W * H <= kxgMaxImagePixels;
}

// Decodes the image of Bytes (exactly one PNG or BMP) through the I/O hook.
std::unique_ptr<TKXBitmap> DecodeImage(const uint8_t* Data, size_t Size, int Format)
{
    TMemoryStream ms;
    ms.WriteBuffer(Data, static_cast<int64_t>(Size));
    ms.SetPosition(0);
    auto bmp = std::make_unique<TKXBitmap>();
    if (!Kxcoreutils::KXLoadImageFromStream(&ms, Format, bmp.get()) || bmp->IsEmpty())
        return nullptr;
    if (!WithinPixelLimit(bmp->GetWidth(), bmp->GetHeight()))
        return nullptr;
    return bmp;
}

// One PNG read from a reader: its exact extent is found first, so the decoder never sees
// bytes beyond it.
std::unique_ptr<TKXBitmap> ReadPngFrom(TRecReader& r, const uint8_t* Cursor)
{
    uint32_t w, h;
    const size_t n = PngExtent(Cursor, r.Left(), w, h);
    if (n == 0 || !WithinPixelLimit(w, h)) {
        r.Fail();
        return nullptr;
    }
    std::unique_ptr<TKXBitmap> bmp = DecodeImage(Cursor, n, ioPNG);
    if (!bmp) {
        r.Fail();
        return nullptr;
    }
    r.Skip(n);
    return bmp;
}

// A BMP (versions "1" and "2"): its length from the file header, its size from the info
// header, both within what is left.
std::unique_ptr<TKXBitmap> ReadBmpFrom(TRecReader& r, const uint8_t* Cursor)
{
    const size_t left = r.Left();
    if (left < 26 || Cursor[0] != 'B' || Cursor[1] != 'M') {
        r.Fail();
        return nullptr;
    }
    const uint32_t size = static_cast<uint32_t>(Cursor[2]) | (static_cast<uint32_t>(Cursor[3]) << 8) |
                          (static_cast<uint32_t>(Cursor[4]) << 16) | (static_cast<uint32_t>(Cursor[5]) << 24);
    if (size < 26 || size > left) {
        r.Fail();
        return nullptr;
    }
    std::unique_ptr<TKXBitmap> bmp = DecodeImage(Cursor, size, ioBMP);
    if (!bmp) {
        r.Fail();
        return nullptr;
    }
    r.Skip(size);
    return bmp;
}

// A read-only stream over bytes owned elsewhere.
class TSpanStream : public TCustomMemoryStream {
public:
    TSpanStream(const uint8_t* Data, size_t Size) { SetPointer(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size)); }
};

// A source stream that notes when it ran dry: the decompression stream then met the end
// of the data before the end of the zlib stream.
class TEndWatchStream : public TStream {
public:
    explicit TEndWatchStream(TStream* S) : FS(S) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t n = FS->Read(Buffer, Count);
        if (n <= 0 && Count > 0)
            RanDry = true;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FS->Seek(Offset, Origin); }
    int64_t GetSize() override { return FS->GetSize(); }
    bool RanDry = false;

private:
    TStream* FS;
};

// Inflates the zlib data at S's position, up to Cap bytes; false for damaged, truncated
// or oversized data.
bool InflateSection(TStream* S, int64_t Cap, std::string& Out)
{
    Out.clear();
    TEndWatchStream watch(S);
    try {
        TZDecompressionStream z(&watch);
        std::string chunk(65536, '\0');
        for (;;) {
            const int64_t n = z.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
            if (n > 0) {
                if (static_cast<int64_t>(Out.size()) + n > Cap)
                    return false;
                Out.append(chunk.data(), static_cast<size_t>(n));
            }
            if (n < static_cast<int64_t>(chunk.size()))
                break;
        }
    } catch (const Exception&) {
        return false;
    }
    return !watch.RanDry;
}

TKXLogFontA ReadFont(TRecReader& r)
{
    TKXLogFontA lf;
    r.Get(&lf, sizeof(lf));
    return lf;
}

}  // namespace

// ---------------------------------------------------------------------------
// The temporary model a reader fills

struct TKestrixVect::TParsedModel {
    struct TObj {
        TKXVObject Rec;
        std::string UserData;
        std::unique_ptr<TKXBitmap> Image;  // clipboard entries carry their image
    };
    double Scale = 1.0;
    std::vector<std::unique_ptr<TKXBitmap>> Pool;
    std::vector<TObj> Objects;
};

struct TKestrixVect::TKXVReader {
    TRecReader& R;
    const uint8_t* Start;
    char Version;
    bool UsePoolIndex;
    const std::vector<std::unique_ptr<TKXBitmap>>* Pool;
    const TKXVObject& Template;
    std::vector<TParsedModel::TObj>& Out;
    bool WasGroup;  // the last top-level record was a group header

    bool PoolIndexOk(int32_t Index) const
    {
        if (Index == -1)
            return true;
        return Pool && Index >= 0 && Index < static_cast<int32_t>(Pool->size()) &&
               (*Pool)[static_cast<size_t>(Index)] != nullptr;
    }

    TKXLogFontA DefaultFont(int32_t Height) const
    {
        TKXLogFontA lf = Template.Font.value_or(TKXLogFontA());
        lf.lfHeight = Height;
        std::memset(lf.lfFaceName, 0, sizeof(lf.lfFaceName));
        std::strncpy(lf.lfFaceName, "Arial", 31);
        return lf;
    }

    // One record (a group header with its records); false on any fault.
    bool Record(int Depth)
    {
        const char v = Version;
        TParsedModel::TObj item;
        TKXVObject& o = item.Rec;
        o = TKXVObject();
        o.FontLocked = true;
        o.BitmapBorder = false;
        o.BoxHighLight = false;
        o.MemoHasBitmap = false;
        o.Font.reset();
        if (v >= '<')
            R.I32();  // the handle when written; handles follow the stream order
        o.x1 = R.Coord();
        o.y1 = R.Coord();
        o.x2 = R.Coord();
        o.y2 = R.Coord();
        const uint8_t kind = R.U8();
        if (kind > kxkLAST)
            R.Fail();
        o.Kind = static_cast<TKXVObjectKind>(kind <= kxkLAST ? kind : 0);
        if (v >= '=') {
            o.SoftShadow.Enabled = R.U8() != 0;
            o.SoftShadow.Radius = R.F64();
            o.SoftShadow.OffsetX = R.Coord();
            o.SoftShadow.OffsetY = R.Coord();
        } else {
            o.SoftShadow = TKXVSoftShadow{false, 3.0, 2, 2};
        }
        o.Name = R.Str();
        o.ID = R.I32();
        o.PenColor = R.I32();
        o.PenStyle = static_cast<TPenStyle>(R.Enum(psInsideFrame));
        o.PenWidth = R.I32();
        o.BrushColor = R.I32();
        o.BrushStyle = static_cast<TBrushStyle>(R.Enum(bsDiagCross));
        o.Style = R.Enum(kxvsAll);
        o.Transparency = 255;
        if (v >= '=')
            o.Transparency = std::clamp(R.I32(), 0, 255);
        if (v >= '@')
            o.BoxHighLight = R.U8() != 0;
        if (v >= 'I') {
            const int32_t u = R.Count(1);
            item.UserData.resize(static_cast<size_t>(u));
            if (u > 0)
                R.Get(item.UserData.data(), static_cast<size_t>(u));
        }
        if (!R.Ok())
            return false;
        if (Depth == 0)
            WasGroup = false;

        if (o.Kind == kxkNONE) {
            // A group header: its records follow; no object for the header itself.
            if (Depth == 0)
                WasGroup = true;
            if (Depth + 1 > kMaxGroupDepth)
                return false;
            const int32_t n = R.Count(1);
            if (!R.Ok())
                return false;
            for (int32_t i = 0; i < n; ++i)
                if (!Record(Depth + 1))
                    return false;
            return true;
        }

        if (o.Kind == kxkLINELABEL) {
            o.LabelBrushColor = R.I32();
            o.LabelBrushStyle = static_cast<TBrushStyle>(R.Enum(bsDiagCross));
            o.LabelPos = static_cast<TKXLabelPos>(R.Enum(kxlEnd));
        }
        if (o.Kind == kxkLINE || o.Kind == kxkLINELABEL) {
            o.BeginShape = static_cast<TKXShape>(R.Enum(kxsOUTARROW));
            o.EndShape = static_cast<TKXShape>(R.Enum(kxsOUTARROW));
            o.ShapeWidth = R.I32();
            o.ShapeHeight = R.I32();
        }
        if (o.Kind == kxkARC) {
            o.ArcStartingAngle = R.F64();
            o.ArcEndingAngle = R.F64();
        }
        if (o.Kind == kxkBITMAP) {
            o.BitmapIndex = R.I32();
            if (v >= 'B')
                o.BitmapBorder = R.U8() != 0;
            if (v >= 'F')
                (void)R.Str();  // an image object's text is not kept
        }
        if (o.Kind == kxkTEXT || o.Kind == kxkLINELABEL) {
            if (v >= '4')
                o.TextAlign = static_cast<TKXAlignment>(R.Enum(kxjJustify));
            if (v >= '9')
                o.TextAutoSize = R.U8() != 0;
            o.Text = R.Str();
            if (R.U8() != 0)
                o.Font = ReadFont(R);
            o.CurveCharRotation = -10;
            if (v >= '?') {
                const int32_t c = R.Count(16);
                if (c > 0) {
                    o.CurvePoints.resize(static_cast<size_t>(c));
                    for (auto& p : o.CurvePoints) {
                        p.X = R.F64();
                        p.Y = R.F64();
                    }
                    o.CurveCharRotation = R.I32();
                }
            }
        }
        if (o.Kind == kxkMEMO) {
            o.Text = R.Str();
            const size_t t = o.Text.size();
            if (R.U8() != 0)
                o.Font = ReadFont(R);
            bool hasIndex = true;
            if (v >= 'C')
                hasIndex = R.U8() != 0;
            if (hasIndex) {
                R.Need(static_cast<uint64_t>(t) * 4);
                if (R.Ok()) {
                    o.MemoCharIndex.resize(t);
                    for (auto& e : o.MemoCharIndex)
                        e = R.I32();
                }
            }
            const int32_t rc = R.Count(sizeof(TKXCharInfo));
            o.MemoCharFormats.resize(static_cast<size_t>(rc));
            for (auto& f : o.MemoCharFormats)
                R.Get(&f, sizeof(f));
            if (rc == 0) {
                o.MemoCharIndex.clear();
            } else {
                for (int32_t e : o.MemoCharIndex)
                    if (e < 0 || e >= rc)
                        R.Fail();
            }
            o.FontLocked = R.U8() != 0;
            o.TextAutoSize = R.U8() != 0;
            o.MemoLineSpace = R.I32();
            o.MemoBorderColor = R.I32();
            o.MemoBorderStyle = static_cast<TPenStyle>(R.Enum(psInsideFrame));
            o.TextAlign = static_cast<TKXAlignment>(R.Enum(kxjJustify));
            o.MemoFixedHeight = R.I32();
            if (v >= 'I') {
                o.MemoHasBitmap = R.U8() != 0;
                if (o.MemoHasBitmap) {
                    o.BitmapIndex = R.I32();
                    if (v >= 'B')
                        o.BitmapBorder = R.U8() != 0;
                }
            }
            if (v >= 'H') {
                o.MemoMarginLeft = R.F64();
                o.MemoMarginTop = R.F64();
                o.MemoMarginRight = R.F64();
                o.MemoMarginBottom = R.F64();
            }
        }
        o.TextEditable = true;
        if (v >= 'J')
            o.TextEditable = R.U8() != 0;
        if (o.Kind == kxkRULER) {
            if (v >= '5') {
                o.RulerUnit = static_cast<TKXUnits>(R.Enum(kxuLAST));
                o.RulerType = static_cast<TKXVRulerType>(R.Enum(kxrtQUOTEEND));
            }
            if (v >= 'A' && R.U8() != 0)
                o.Font = ReadFont(R);
            if (!o.Font)
                o.Font = DefaultFont(12);
        }
        if (o.Kind == kxkPOLYLINE && v >= '8') {
            const int32_t p = R.Count(8);
            o.PolyPoints.resize(static_cast<size_t>(p));
            for (auto& pt : o.PolyPoints) {
                pt.X = R.Coord();
                pt.Y = R.Coord();
            }
            for (auto& b : o.PolyRefBox)
                b = R.Coord();
            if (v >= ';')
                o.PolylineClosed = R.U8() != 0;
        }
        if (o.Kind == kxkANGLE) {
            if (v >= ':') {
                for (auto& pt : o.AnglePoints) {
                    pt.X = R.Coord();
                    pt.Y = R.Coord();
                }
            } else {
                o.AnglePoints.fill(TPoint{kxAnglePointUnset, kxAnglePointUnset});
            }
            if (v >= 'K' && R.U8() != 0)
                o.Font = ReadFont(R);
            if (!o.Font)
                o.Font = DefaultFont(10);
        }
        if (!R.Ok())
            return false;

        const bool image = o.Kind == kxkBITMAP || (o.Kind == kxkMEMO && o.MemoHasBitmap);
        if (image) {
            if (!UsePoolIndex)
                o.BitmapIndex = -1;
            else if (!PoolIndexOk(o.BitmapIndex))
                return false;
        } else {
            o.BitmapIndex = -1;
        }
        Out.push_back(std::move(item));
        return true;
    }
};

// ---------------------------------------------------------------------------
// Writing

void TKestrixVect::WriteRecord(TStream* Stream, int hobj, const TKXVObject& o)
{
    TVectRecWriter w;
    w.I32(hobj);
    w.I32(o.x1);
    w.I32(o.y1);
    w.I32(o.x2);
    w.I32(o.y2);
    w.U8(o.Kind);
    w.U8(o.SoftShadow.Enabled ? 1 : 0);
    w.F64(o.SoftShadow.Radius);
    w.I32(o.SoftShadow.OffsetX);
    w.I32(o.SoftShadow.OffsetY);
    w.Str(o.Name);
    w.I32(o.ID);
    w.I32(o.PenColor);
    w.U8(static_cast<uint8_t>(o.PenStyle));
    w.I32(o.PenWidth);
    w.I32(o.BrushColor);
    w.U8(static_cast<uint8_t>(o.BrushStyle));
    w.U8(o.Style);
    w.I32(o.Transparency);
    w.U8(o.BoxHighLight ? 1 : 0);
    const int32_t u = (o.UserDataLength > 0 && o.UserData) ? o.UserDataLength : 0;
    w.I32(u);
    if (u > 0)
        w.Bytes(o.UserData, static_cast<size_t>(u));
    if (o.Kind == kxkLINELABEL) {
        w.I32(o.LabelBrushColor);
        w.U8(static_cast<uint8_t>(o.LabelBrushStyle));
        w.U8(o.LabelPos);
    }
    if (o.Kind == kxkLINE || o.Kind == kxkLINELABEL) {
        w.U8(o.BeginShape);
        w.U8(o.EndShape);
        w.I32(o.ShapeWidth);
        w.I32(o.ShapeHeight);
    }
    if (o.Kind == kxkARC) {
        w.F64(o.ArcStartingAngle);
        w.F64(o.ArcEndingAngle);
    }
    if (o.Kind == kxkBITMAP) {
        w.I32(o.BitmapIndex);
        w.U8(o.BitmapBorder ? 1 : 0);
        w.Str(o.Text);
    }
    if (o.Kind == kxkTEXT || o.Kind == kxkLINELABEL) {
        w.U8(o.TextAlign);
        w.U8(o.TextAutoSize ? 1 : 0);
        w.Str(o.Text);
        w.U8(o.Font ? 1 : 0);
        if (o.Font)
            w.Bytes(&*o.Font, sizeof(TKXLogFontA));
        w.I32(o.GetCurvePointsCount());
        if (!o.CurvePoints.empty()) {
            for (const auto& p : o.CurvePoints) {
                w.F64(p.X);
                w.F64(p.Y);
            }
            w.I32(o.CurveCharRotation);
        }
    }
    if (o.Kind == kxkMEMO) {
        const std::string text = o.Text.substr(0, std::min(o.Text.find('\0'), o.Text.size()));
        w.Str(text);
        w.U8(o.Font ? 1 : 0);
        if (o.Font)
            w.Bytes(&*o.Font, sizeof(TKXLogFontA));
        // The index is written only when it covers the text and the formats exist.
        const bool index = !o.MemoCharFormats.empty() && o.MemoCharIndex.size() >= text.size();
        w.U8(index ? 1 : 0);
        if (index)
            for (size_t i = 0; i < text.size(); ++i)
                w.I32(o.MemoCharIndex[i]);
        w.I32(index ? static_cast<int32_t>(o.MemoCharFormats.size()) : 0);
        if (index)
            for (const auto& f : o.MemoCharFormats)
                w.Bytes(&f, sizeof(f));
        w.U8(o.FontLocked ? 1 : 0);
        w.U8(o.TextAutoSize ? 1 : 0);
        w.I32(o.MemoLineSpace);
        w.I32(o.MemoBorderColor);
        w.U8(static_cast<uint8_t>(o.MemoBorderStyle));
        w.U8(o.TextAlign);
        w.I32(o.MemoFixedHeight);
        w.U8(o.MemoHasBitmap ? 1 : 0);
        if (o.MemoHasBitmap) {
            w.I32(o.BitmapIndex);
            w.U8(o.BitmapBorder ? 1 : 0);
        }
        w.F64(o.MemoMarginLeft);
        w.F64(o.MemoMarginTop);
        w.F64(o.MemoMarginRight);
        w.F64(o.MemoMarginBottom);
    }
    w.U8(o.TextEditable ? 1 : 0);
    if (o.Kind == kxkRULER) {
        w.U8(o.RulerUnit);
        w.U8(o.RulerType);
        w.U8(o.Font ? 1 : 0);
        if (o.Font)
            w.Bytes(&*o.Font, sizeof(TKXLogFontA));
    }
    if (o.Kind == kxkPOLYLINE) {
        w.I32(o.GetPolyPointsCount());
        for (const auto& p : o.PolyPoints) {
            w.I32(p.X);
            w.I32(p.Y);
        }
        for (int32_t b : o.PolyRefBox)
            w.I32(b);
        w.U8(o.PolylineClosed ? 1 : 0);
    }
    if (o.Kind == kxkANGLE) {
        for (const auto& p : o.AnglePoints) {
            w.I32(p.X);
            w.I32(p.Y);
        }
        w.U8(o.Font ? 1 : 0);
        if (o.Font)
            w.Bytes(&*o.Font, sizeof(TKXLogFontA));
    }
    WriteAll(Stream, w.Data());
}

void TKestrixVect::SaveObj(TStream* Stream, int hobj)
{
    if (hobj == kxhAll) {
        for (int h : FObjOrder)
            if (TKXVObject* o = GetObj(h); o && o->Kind != kxkNONE)
                WriteRecord(Stream, h, *o);
        return;
    }
    const int h = ResolveHandle(hobj);
    TKXVObject* o = h >= 0 ? GetObj(h) : nullptr;
    // A kind-0 record would be read back as a group header: such objects stay out.
    if (o && o->Kind != kxkNONE)
        WriteRecord(Stream, h, *o);
}

bool TKestrixVect::SaveToStreamKXV(TStream* Stream)
{
    SyncEditedMemo();
    PackBMP();
    const int64_t start = Stream->GetPosition();
    TVectRecWriter head;
    head.Bytes("KXV", 3);
    head.U8(static_cast<uint8_t>(KXVVER));
    head.I32(0);  // the length, patched below
    head.F64(FScale);
    head.I32(static_cast<int32_t>(FBitmaps.size()));
    WriteAll(Stream, head.Data());
    for (size_t i = 0; i < FBitmaps.size(); ++i) {
        int32_t u = FBitmaps[i].RefCount;
        if (static_cast<int>(i) == FTemplate.BitmapIndex)
            --u;
        if (!FBitmaps[i].Bitmap)
            u = 0;
        TVectRecWriter w;
        w.I32(std::max(u, 0));
        WriteAll(Stream, w.Data());
        if (u > 0 && !Kxcoreutils::KXSaveImageToStream(Stream, ioPNG, FBitmaps[i].Bitmap.get()))
            return false;
    }
    int32_t count = 0;
    for (int h : FObjOrder)
        if (TKXVObject* o = GetObj(h); o && o->Kind != kxkNONE)
            ++count;
    {
        TZCompressionStream z(Stream, zcDefault);
        TVectRecWriter w;
        w.I32(count);
        WriteAll(&z, w.Data());
        SaveObj(&z, kxhAll);
        z.Finish();
    }
    const int64_t end = Stream->GetPosition();
    Stream->SetPosition(start + 4);
    TVectRecWriter len;
    len.I32(static_cast<int32_t>(std::min<int64_t>(end - start, INT32_MAX)));
    WriteAll(Stream, len.Data());
    Stream->SetPosition(end);
    return true;
}

void TKestrixVect::SaveToFileKXV(const std::string& FileName)
{
    TKXSafeFileWriter file(FileName);
    if (!SaveToStreamKXV(file.Stream()))
        throw EWriteError(FileName, "the image pool could not be written");
    file.Commit();
}

// ---------------------------------------------------------------------------
// Reading

bool TKestrixVect::ParseKXV(TStream* Stream, TParsedModel& Model)
{
    uint8_t head[4];
    if (!ReadExact(Stream, head, 4) || std::memcmp(head, "KXV", 3) != 0)
        return false;
    const char v = static_cast<char>(head[3]);
    if (v < KXVVERMIN || v > KXVVER)
        return false;
    int32_t length;
    if (!ReadI32(Stream, length))
        return false;
    if (v == '1') {
        int32_t s;
        if (!ReadI32(Stream, s))
            return false;
        Model.Scale = s;
    } else {
        uint8_t b[8];
        if (!ReadExact(Stream, b, 8))
            return false;
        TRecReader r(b, 8);
        Model.Scale = r.F64();
        if (!r.Ok())
            return false;
    }
    // The rest of the stream is parsed from memory, every size checked against it.
    const int64_t base = Stream->GetPosition();
    const int64_t left = BytesLeft(Stream);
    std::string rest(static_cast<size_t>(left), '\0');
    if (!ReadExact(Stream, rest.data(), left))
        return false;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(rest.data());
    TRecReader r(data, rest.size());
    const int32_t n = r.Count(4);
    if (!r.Ok())
        return false;
    Model.Pool.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t u = r.I32();
        if (!r.Ok())
            return false;
        if (u <= 0)
            continue;
        const uint8_t* cur = data + r.Consumed(data);
        std::unique_ptr<TKXBitmap> img = (v <= '2') ? ReadBmpFrom(r, cur) : ReadPngFrom(r, cur);
        if (!r.Ok() || !img)
            return false;
        if (v >= '7' && v <= '<') {
            // The separate alpha block: rows of the alpha image, the last row first.
            const int32_t l = r.Count(1);
            if (!r.Ok())
                return false;
            const uint8_t* z = data + r.Consumed(data);
            const int64_t w = img->GetWidth(), h = img->GetHeight();
            const int64_t rowLen = (w + 3) / 4 * 4;
            const int64_t expected = rowLen * h;
            std::vector<uint8_t> out;
            int64_t outBytes = 0;
            try {
                Kxzlib::ZDecompress(z, l, out, outBytes, expected, expected);
            } catch (const Exception&) {
                return false;
            }
            if (outBytes != expected)
                return false;
            r.Skip(static_cast<size_t>(l));
            TKXBitmap* alpha = img->GetAlphaChannel();
            if (!alpha || alpha->GetWidth() != w || alpha->GetHeight() != h)
                return false;
            for (int64_t y = 0; y < h; ++y)
                std::memcpy(alpha->GetScanLine(static_cast<int>(h - 1 - y)), out.data() + y * rowLen,
                            static_cast<size_t>(w));
        }
        Model.Pool[static_cast<size_t>(i)] = std::move(img);
    }

    // The object records: one zlib stream, inflated within the cap.
    const size_t sectionStart = r.Consumed(data);
    TSpanStream zsrc(data + sectionStart, rest.size() - sectionStart);
    std::string section;
    if (!InflateSection(&zsrc, kMaxObjectSection, section))
        return false;
    Stream->SetPosition(base + static_cast<int64_t>(sectionStart) + zsrc.GetPosition());
    const uint8_t* sdata = reinterpret_cast<const uint8_t*>(section.data());
    TRecReader sr(sdata, section.size());
    const int32_t m = sr.Count(1);
    if (!sr.Ok())
        return false;
    TKXVReader reader{sr, sdata, v, true, &Model.Pool, FTemplate, Model.Objects, false};
    for (int32_t i = 0; i < m; ++i)
        if (!reader.Record(0))
            return false;
    // Checked to its end: nothing may follow the records.
    return sr.Ok() && sr.Left() == 0;
}

void TKestrixVect::CommitModel(TParsedModel& Model)
{
    const bool share = FShareBitmaps;
    FShareBitmaps = true;
    std::unique_ptr<TKXBitmap> templateImage;
    if (TKXBitmap* t = GetBitmap(FTemplate.BitmapIndex)) {
        templateImage = std::make_unique<TKXBitmap>();
        templateImage->Assign(t);
        FreeBitmap(FTemplate.BitmapIndex);
        FTemplate.BitmapIndex = -1;
    }
    const bool autoUndo = FObjAutoUndo;
    FObjAutoUndo = false;
    RemoveAllObjects();
    FObjAutoUndo = autoUndo;

    FScale = Model.Scale;
    CalcCoef(FCoefX, FCoefY, FMUnit);
    FBitmaps.clear();
    for (auto& img : Model.Pool)
        FBitmaps.push_back(TKXVBitmap{std::move(img), 0});
    for (auto& item : Model.Objects) {
        const int h = AddVObject(item.Rec);
        if (!item.UserData.empty()) {
            void* block = std::malloc(item.UserData.size());
            if (!block)
                throw std::bad_alloc();
            std::memcpy(block, item.UserData.data(), item.UserData.size());
            TKXVObject* o = GetObj(h);
            o->UserData = block;
            o->UserDataLength = static_cast<int32_t>(item.UserData.size());
        }
    }
    // Pool images that no object uses are not kept.
    for (auto& e : FBitmaps)
        if (e.RefCount <= 0) {
            e.Bitmap.reset();
            e.RefCount = 0;
        }
    FShareBitmaps = share;
    if (templateImage)
        SetObjBitmapNU(kxhTemplate, templateImage.get());
    Update();
}

bool TKestrixVect::LoadFromStreamKXV(TStream* Stream)
{
    if (!Stream)
        return false;
    TParsedModel model;
    bool ok = false;
    try {
        ok = ParseKXV(Stream, model);
    } catch (const Exception&) {
        ok = false;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok)
        return false;
    CommitModel(model);
    return true;
}

bool TKestrixVect::LoadFromFileKXV(const std::string& FileName)
{
    TFileStream f(FileName, fmOpenRead);
    return LoadFromStreamKXV(&f);
}

int TKestrixVect::ReadObj(TStream* Stream, char Version, bool UsePoolIndex)
{
    if (!Stream || Version < KXVVERMIN || Version > KXVVER)
        return kxhAll;
    const int64_t pos = Stream->GetPosition();
    const int64_t left = std::min(BytesLeft(Stream), kMaxObjectSection);
    // The view's own pool answers for the indexes: only entries holding an image count.
    std::vector<std::unique_ptr<TKXBitmap>> marks(FBitmaps.size());
    for (size_t i = 0; i < FBitmaps.size(); ++i)
        if (FBitmaps[i].Bitmap)
            marks[i] = std::make_unique<TKXBitmap>();
    // A record is read from a window of the stream that grows only when the record runs
    // past it, so reading record after record does not copy the rest of the stream each
    // time.
    std::vector<TParsedModel::TObj> objs;
    std::string rest;
    size_t consumed = 0;
    bool wasGroup = false;
    for (int64_t window = std::min<int64_t>(left, 65536);; window = std::min<int64_t>(left, window * 4)) {
        Stream->SetPosition(pos);
        rest.assign(static_cast<size_t>(window), '\0');
        if (!ReadExact(Stream, rest.data(), window)) {
            Stream->SetPosition(pos);
            return kxhAll;
        }
        const uint8_t* data = reinterpret_cast<const uint8_t*>(rest.data());
        TRecReader r(data, rest.size());
        objs.clear();
        TKXVReader reader{r, data, Version, UsePoolIndex, &marks, FTemplate, objs, false};
        if (reader.Record(0)) {
            consumed = r.Consumed(data);
            wasGroup = reader.WasGroup;
            break;
        }
        if (!r.Short() || window >= left) {
            Stream->SetPosition(pos);
            return kxhAll;
        }
    }
    Stream->SetPosition(pos + static_cast<int64_t>(consumed));
    int h = kxhNone;
    for (auto& item : objs) {
        h = AddVObject(item.Rec);
        if (!item.UserData.empty()) {
            void* block = std::malloc(item.UserData.size());
            if (!block)
                throw std::bad_alloc();
            std::memcpy(block, item.UserData.data(), item.UserData.size());
            TKXVObject* o = GetObj(h);
            o->UserData = block;
            o->UserDataLength = static_cast<int32_t>(item.UserData.size());
        }
    }
    // A group header yields no object of its own.
    return wasGroup ? kxhNone : h;
}

// ---------------------------------------------------------------------------
// Clipboard

std::string TKestrixVect::ObjSelectionToClipboardData()
{
    SyncEditedMemo();
    TMemoryStream ms;
    int32_t count = 0;
    for (int h : FSelObjects)
        if (TKXVObject* o = GetObj(h); o && o->Kind != kxkNONE)
            ++count;
    TVectRecWriter w;
    w.I32(count);
    WriteAll(&ms, w.Data());
    for (int h : FSelObjects) {
        TKXVObject* o = GetObj(h);
        if (!o || o->Kind == kxkNONE)
            continue;
        WriteRecord(&ms, h, *o);
        // The PNG goes in only when it was written whole.
        if (o->Kind == kxkBITMAP || (o->Kind == kxkMEMO && o->MemoHasBitmap))
            if (TKXBitmap* img = GetBitmap(o->BitmapIndex)) {
                TMemoryStream png;
                if (Kxcoreutils::KXSaveImageToStream(&png, ioPNG, img))
                    ms.WriteBuffer(png.Memory(), png.GetSize());
            }
    }
    return std::string(static_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.GetSize()));
}

bool TKestrixVect::ObjPasteFromClipboardData(const std::string& Data, int OffsetX, int OffsetY)
{
    // The whole payload is parsed before anything changes.
    const uint8_t* data = reinterpret_cast<const uint8_t*>(Data.data());
    TRecReader r(data, Data.size());
    std::vector<TParsedModel::TObj> objs;
    try {
        const int32_t s = r.Count(1);
        if (!r.Ok())
            return false;
        for (int32_t i = 0; i < s; ++i) {
            const size_t before = objs.size();
            TKXVReader reader{r, data, KXVVER, false, nullptr, FTemplate, objs, false};
            if (!reader.Record(0))
                return false;
            if (objs.size() == before + 1) {
                TKXVObject& o = objs.back().Rec;
                const bool image = o.Kind == kxkBITMAP || (o.Kind == kxkMEMO && o.MemoHasBitmap);
                // An image object is followed by the PNG of its image (absent when it had
                // none).
                const uint8_t* cur = data + r.Consumed(data);
                if (image && r.Left() >= 8 && std::memcmp(cur, kPngSignature, 8) == 0) {
                    objs.back().Image = ReadPngFrom(r, cur);
                    if (!r.Ok())
                        return false;
                }
            }
        }
    } catch (const EStreamError&) {
        return false;
    }
    if (!r.Ok() || r.Left() != 0)
        return false;

    if (FObjAutoUndo)
        ObjSaveUndo();
    // One snapshot covers the whole paste.
    const bool autoUndo = FObjAutoUndo;
    FObjAutoUndo = false;
    while (GetSelObjCount() > 0)
        RemoveObject(GetSelObjects(0));
    auto shift = [](int32_t& c, int d) {
        c = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(c) + d, INT32_MIN, INT32_MAX));
    };
    for (auto& item : objs) {
        TKXVObject& o = item.Rec;
        shift(o.x1, OffsetX);
        shift(o.x2, OffsetX);
        shift(o.y1, OffsetY);
        shift(o.y2, OffsetY);
        if (o.Kind == kxkANGLE)
            for (auto& p : o.AnglePoints)
                if (p.X != kxAnglePointUnset) {
                    shift(p.X, OffsetX);
                    shift(p.Y, OffsetY);
                }
        const int h = AddVObject(o);
        if (!item.UserData.empty()) {
            void* block = std::malloc(item.UserData.size());
            if (!block)
                throw std::bad_alloc();
            std::memcpy(block, item.UserData.data(), item.UserData.size());
            TKXVObject* p = GetObj(h);
            p->UserData = block;
            p->UserDataLength = static_cast<int32_t>(item.UserData.size());
        }
        if (item.Image)
            SetObjBitmapNU(h, item.Image.get());
        AddSelObjectNS(h);
    }
    FObjAutoUndo = autoUndo;
    Update();
    return true;
}

void TKestrixVect::ObjCopyToClipboard()
{
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb)
        return;
    const std::string data = ObjSelectionToClipboardData();
    auto* mime = new QMimeData;
    mime->setData(KXVECTCLIPFORMAT, QByteArray(data.data(), static_cast<qsizetype>(data.size())));
    cb->setMimeData(mime);
}

void TKestrixVect::ObjCutToClipboard()
{
    if (FObjAutoUndo)
        ObjSaveUndo();
    ObjCopyToClipboard();
    // One snapshot covers the whole cut.
    const bool autoUndo = FObjAutoUndo;
    FObjAutoUndo = false;
    while (GetSelObjCount() > 0)
        RemoveObject(GetSelObjects(0));
    FObjAutoUndo = autoUndo;
}

void TKestrixVect::ObjPasteFromClipboard(int OffsetX, int OffsetY)
{
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb)
        return;
    const QMimeData* mime = cb->mimeData();
    if (!mime || !mime->hasFormat(KXVECTCLIPFORMAT))
        return;
    const QByteArray bytes = mime->data(KXVECTCLIPFORMAT);
    ObjPasteFromClipboardData(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), OffsetX, OffsetY);
}

// ---------------------------------------------------------------------------
// Object undo

void TKestrixVect::ObjSaveUndo()
{
    SyncEditedMemo();
    auto ms = std::make_unique<TMemoryStream>();
    if (!SaveToStreamKXV(ms.get()))
        return;
    const size_t limit = static_cast<size_t>(std::max(FObjUndoLimit, 1));
    while (FObjUndoList.size() >= limit)
        FObjUndoList.erase(FObjUndoList.begin());
    FObjUndoList.push_back(std::move(ms));
}

bool TKestrixVect::ObjUndoAt(int Index)
{
    if (Index < 0 || Index >= static_cast<int>(FObjUndoList.size()))
        return false;
    TMemoryStream* ms = FObjUndoList[FObjUndoList.size() - 1 - static_cast<size_t>(Index)].get();
    ms->SetPosition(0);
    return LoadFromStreamKXV(ms);
}

bool TKestrixVect::ObjUndo()
{
    return ObjUndoAt(0);
}

void TKestrixVect::ObjClearUndo()
{
    if (!FObjUndoList.empty())
        FObjUndoList.pop_back();
}

void TKestrixVect::ObjClearAllUndo()
{
    FObjUndoList.clear();
}

// ---------------------------------------------------------------------------
// Layers and objects together

void TKestrixVect::SaveToStreamAll(TStream* Stream, int Codec)
{
    if (!Stream)
        return;
    const int64_t start = Stream->GetPosition();
    const int32_t zero = 0;
    if (Stream->Write(&zero, 4) != 4)
        throw EWriteError();
    LayersSaveToStream(Stream, Codec);
    const int64_t p = Stream->GetPosition();
    // P is an int32: a larger layers part cannot be addressed.
    if (p > INT32_MAX)
        throw EWriteError("The layers are too large for the objects file");
    const int32_t p32 = static_cast<int32_t>(p);
    Stream->SetPosition(start);
    if (Stream->Write(&p32, 4) != 4)
        throw EWriteError();
    Stream->SetPosition(p);
    if (!SaveToStreamKXV(Stream))
        throw EWriteError("The image pool could not be written");
}

bool TKestrixVect::LoadFromStreamAll(TStream* Stream)
{
    if (!Stream)
        return false;
    TKXLayerStack layers;
    TParsedModel model;
    try {
        int32_t p;
        if (!ReadI32(Stream, p))
            return false;
        if (!LayersParse(Stream, layers))
            return false;
        if (p < 0 || p > Stream->GetSize())
            return false;
        Stream->SetPosition(p);
        if (!ParseKXV(Stream, model))
            return false;
    } catch (const Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    LayersCommit(layers);
    CommitModel(model);
    return true;
}

void TKestrixVect::SaveToFileAll(const std::string& FileName, int Codec)
{
    TKXSafeFileWriter::Save(FileName, [&](TStream* Stream) { SaveToStreamAll(Stream, Codec); });
}

bool TKestrixVect::LoadFromFileAll(const std::string& FileName)
{
    TFileStream f(FileName, fmOpenRead);
    return LoadFromStreamAll(&f);
}
