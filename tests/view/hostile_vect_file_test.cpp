// Hostile KXV streams and clipboard payloads: every truncation, seeded byte flips (raw and
// inside the inflated records) and crafted streams either load fully or answer false
// with the view exactly as it was.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/fileformats.h"
#include "core/iohook.h"
#include "io/poolio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixvect.h"

namespace {

// One view serves every load of a test and another every reload of what it wrote (views
// are costly to make); each load puts the first back in a known state, and a load that
// succeeds replaces all of the second.
TKestrixVect* gSubject = nullptr;
TKestrixVect* gReloaded = nullptr;

class HostileVect : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kestrixio::KXInstallPoolImageIO();
        FSubject = std::make_unique<TKestrixVect>();
        FReloaded = std::make_unique<TKestrixVect>();
        gSubject = FSubject.get();
        gReloaded = FReloaded.get();
    }
    void TearDown() override
    {
        gSubject = gReloaded = nullptr;
        FSubject.reset();
        FReloaded.reset();
    }
    std::unique_ptr<TKestrixVect> FSubject, FReloaded;
};

std::string StreamBytes(TMemoryStream& ms)
{
    return std::string(static_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.GetSize()));
}

bool LoadBytes(TKestrixVect& v, const std::string& bytes)
{
    TMemoryStream ms;
    if (!bytes.empty())
        ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(0);
    return v.LoadFromStreamKXV(&ms);
}

std::string Fingerprint(TKestrixVect& v)
{
    TMemoryStream ms;
    for (int i = 0; i < v.GetObjCount(); ++i) {
        const int h = v.GetObjFromIndex(i);
        ms.WriteBuffer(&h, 4);
        v.SaveObj(&ms, h);
    }
    std::string s = StreamBytes(ms);
    s += "|sel";
    for (int i = 0; i < v.GetSelObjCount(); ++i)
        s += " " + std::to_string(v.GetSelObjects(i));
    s += "|pool";
    for (int i = 0; i < v.GetBitmapPoolCount(); ++i) {
        TKXBitmap* b = v.GetBitmap(i);
        s += " " + std::to_string(v.GetBitmapRefCount(i)) + ":" + (b ? std::to_string(b->GetWidth()) : "-");
    }
    s += "|scale " + std::to_string(v.GetScale()) + "|share " + std::to_string(v.GetShareBitmaps());
    s += "|tpl " + std::to_string(v.GetObj(-1)->BitmapIndex) + "|n " + std::to_string(v.GetObjCount());
    return s;
}

// A view in a known state: two objects, one selected, no sharing.
void Prepare(TKestrixVect& v)
{
    v.SetShareBitmaps(true);
    v.RemoveAllObjects();
    TKXVObject o;
    o.Kind = kxkBOX;
    o.x2 = 9;
    o.y2 = 9;
    v.AddVObject(o);
    o.Kind = kxkLINE;
    v.AddVObject(o);
    v.AddSelObject(1);
    v.SetShareBitmaps(false);
}

// What a successful load must give: records that can be used and written again.
void CheckConsistent(TKestrixVect& v)
{
    for (int i = 0; i < v.GetObjCount(); ++i) {
        const int h = v.GetObjFromIndex(i);
        TKXVObject* o = v.GetObj(h);
        ASSERT_NE(o, nullptr);
        ASSERT_LE(o->Kind, kxkLINELABEL);
        if (o->BitmapIndex >= 0) {
            ASSERT_NE(v.GetBitmap(o->BitmapIndex), nullptr);
        }
        for (int32_t e : o->MemoCharIndex)
            ASSERT_TRUE(e >= 0 && e < static_cast<int32_t>(o->MemoCharFormats.size()));
        ASSERT_LE(o->MemoCharIndex.size(), o->Text.size());
        (void)v.GetObjFontName(h);
        (void)v.GetObjPolylinePoints(h, 0);
    }
    EXPECT_TRUE(std::isfinite(v.GetScale()));
    TMemoryStream ms;
    ASSERT_TRUE(v.SaveToStreamKXV(&ms));
    ms.SetPosition(0);
    TKestrixVect& again = *gReloaded;
    ASSERT_TRUE(again.LoadFromStreamKXV(&ms));
    ASSERT_EQ(again.GetObjCount(), v.GetObjCount());
}

// Loads Bytes into a prepared view: either true, or false with nothing changed.
bool LoadOrUnchanged(const std::string& Bytes)
{
    TKestrixVect& v = *gSubject;
    Prepare(v);
    const std::string before = Fingerprint(v);
    const bool ok = LoadBytes(v, Bytes);
    if (ok)
        CheckConsistent(v);
    else
        EXPECT_EQ(Fingerprint(v), before);
    return ok;
}

std::string Deflate(const std::string& in)
{
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
              static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION);
    out.resize(n);
    return out;
}

// Deflates Prefix followed by Zeros zero bytes without holding them.
std::string DeflatePadded(const std::string& Prefix, int64_t Zeros)
{
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    std::string out;
    std::string buf(1 << 16, '\0');
    const std::string zeros(1 << 20, '\0');
    auto pump = [&](const char* p, size_t n, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            out.append(buf.data(), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    pump(Prefix.data(), Prefix.size(), Z_NO_FLUSH);
    for (int64_t left = Zeros; left > 0; left -= static_cast<int64_t>(zeros.size()))
        pump(zeros.data(), static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size()))),
             Z_NO_FLUSH);
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

class W {
public:
    W& I32(int32_t v) { return Bytes(&v, 4); }
    W& U8(uint8_t v)
    {
        S.push_back(static_cast<char>(v));
        return *this;
    }
    W& F64(double v) { return Bytes(&v, 8); }
    W& Bytes(const void* p, size_t n)
    {
        S.append(static_cast<const char*>(p), n);
        return *this;
    }
    std::string S;
};

constexpr int32_t kAuto = std::numeric_limits<int32_t>::min();

// Every field of a current-layout record, lengths overridable.
struct Fields {
    int32_t Coords[4] = {1, 2, 3, 4};
    uint8_t Kind = kxkLINE;
    double ShadowRadius = 3;
    int32_t ShadowX = 0;
    int32_t NameLen = kAuto;
    std::string Name = "nm";
    uint8_t PenStyle = 0, BrushStyle = 1, Style = 15;
    int32_t Transparency = 255;
    int32_t UserLen = kAuto;
    std::string User;
    uint8_t LabelStyle = 0, LabelPos = 1;
    uint8_t Shape = 0;
    double Arc[2] = {0, 1};
    int32_t BitmapIndex = -1;
    uint8_t Align = 0;
    int32_t TextLen = kAuto;
    std::string Text = "txt";
    uint8_t HasFont = 1;
    TKXLogFontA Font;
    int32_t CurveLen = kAuto;
    std::vector<double> Curve = {0, 0, 1, 1};
    uint8_t HasIndex = 1;
    std::vector<int32_t> Index = {0, 1, 1};
    int32_t FormatLen = kAuto;
    int Formats = 2;
    uint8_t MemoBorderStyle = 0, MemoHasBitmap = 0;
    double Margins[4] = {0, 0, 0, 0};
    uint8_t Unit = 0, RulerType = 0;
    int32_t PointsLen = kAuto;
    std::vector<int32_t> Points = {0, 0, 5, 5};
    int32_t Angle[6] = {0, 10, 0, 0, 10, 0};
    int GroupCount = 0;  // kind 0: the count written after the user data
};

std::string Record(const Fields& f)
{
    auto len = [](int32_t over, size_t n) { return over == kAuto ? static_cast<int32_t>(n) : over; };
    W w;
    w.I32(0);
    for (int32_t c : f.Coords)
        w.I32(c);
    w.U8(f.Kind).U8(0).F64(f.ShadowRadius).I32(f.ShadowX).I32(0);
    w.I32(len(f.NameLen, f.Name.size())).Bytes(f.Name.data(), f.Name.size());
    w.I32(7).I32(0x112233).U8(f.PenStyle).I32(1).I32(0x445566).U8(f.BrushStyle).U8(f.Style).I32(f.Transparency).U8(0);
    w.I32(len(f.UserLen, f.User.size())).Bytes(f.User.data(), f.User.size());
    const int k = f.Kind;
    if (k == kxkNONE) {
        w.I32(f.GroupCount);
        return w.S;
    }
    if (k == kxkLINELABEL)
        w.I32(0).U8(f.LabelStyle).U8(f.LabelPos);
    if (k == kxkLINE || k == kxkLINELABEL)
        w.U8(f.Shape).U8(0).I32(10).I32(20);
    if (k == kxkARC)
        w.F64(f.Arc[0]).F64(f.Arc[1]);
    if (k == kxkBITMAP)
        w.I32(f.BitmapIndex).U8(0).I32(len(f.TextLen, f.Text.size())).Bytes(f.Text.data(), f.Text.size());
    if (k == kxkTEXT || k == kxkLINELABEL) {
        w.U8(f.Align).U8(0).I32(len(f.TextLen, f.Text.size())).Bytes(f.Text.data(), f.Text.size());
        w.U8(f.HasFont);
        if (f.HasFont)
            w.Bytes(&f.Font, 60);
        const size_t c = f.Curve.size() / 2;
        w.I32(len(f.CurveLen, c));
        for (double d : f.Curve)
            w.F64(d);
        if (c > 0)
            w.I32(-10);
    }
    if (k == kxkMEMO) {
        w.I32(len(f.TextLen, f.Text.size())).Bytes(f.Text.data(), f.Text.size());
        w.U8(f.HasFont);
        if (f.HasFont)
            w.Bytes(&f.Font, 60);
        w.U8(f.HasIndex);
        if (f.HasIndex)
            for (int32_t e : f.Index)
                w.I32(e);
        w.I32(len(f.FormatLen, static_cast<size_t>(f.Formats)));
        for (int i = 0; i < f.Formats; ++i) {
            TKXCharInfo ci;
            w.Bytes(&ci, sizeof ci);
        }
        w.U8(1).U8(0).I32(0).I32(0).U8(f.MemoBorderStyle).U8(f.Align).I32(0).U8(f.MemoHasBitmap);
        if (f.MemoHasBitmap)
            w.I32(f.BitmapIndex).U8(0);
        for (double d : f.Margins)
            w.F64(d);
    }
    w.U8(1);
    if (k == kxkRULER) {
        w.U8(f.Unit).U8(f.RulerType).U8(f.HasFont);
        if (f.HasFont)
            w.Bytes(&f.Font, 60);
    }
    if (k == kxkPOLYLINE) {
        w.I32(len(f.PointsLen, f.Points.size() / 2));
        for (int32_t c : f.Points)
            w.I32(c);
        w.I32(0).I32(0).I32(5).I32(5).U8(0);
    }
    if (k == kxkANGLE) {
        for (int32_t c : f.Angle)
            w.I32(c);
        w.U8(f.HasFont);
        if (f.HasFont)
            w.Bytes(&f.Font, 60);
    }
    return w.S;
}

// A current-layout stream: header, pool (by default the template's empty entry) and the
// records, M given or counted.
std::string Stream(const std::vector<std::string>& Records, int32_t M = kAuto, const std::string& Pool = "",
                   double Scale = 1.0, const std::string& Tail = "")
{
    W body;
    body.I32(M == kAuto ? static_cast<int32_t>(Records.size()) : M);
    for (const auto& r : Records)
        body.S += r;
    body.S += Tail;
    W s;
    s.Bytes("KXVK", 4).I32(0).F64(Scale);
    if (Pool.empty())
        s.I32(1).I32(0);
    else
        s.S += Pool;
    s.S += Deflate(body.S);
    return s.S;
}

std::string Png(int W_, int H_)
{
    TKXBitmap b(W_, H_, kx24RGB);
    for (int y = 0; y < H_; ++y)
        std::memset(b.GetScanLine(y), y * 40, static_cast<size_t>(W_) * 3);
    TMemoryStream ms;
    EXPECT_TRUE(Kxcoreutils::KXSaveImageToStream(&ms, ioPNG, &b));
    return StreamBytes(ms);
}

std::string ValidFile()
{
    TKestrixVect v;
    TKXVObject o;
    o.Kind = kxkLINE;
    o.x1 = 10;
    o.y1 = 20;
    o.x2 = 110;
    o.y2 = 60;
    v.AddVObject(o);
    o.x1 = 5;
    v.AddVObject(o);
    o.Kind = kxkBITMAP;
    const int h = v.AddVObject(o);
    TKXBitmap img(5, 4, kx24RGB);
    for (int y = 0; y < 4; ++y)
        std::memset(img.GetScanLine(y), 30 * y, 15);
    v.SetObjBitmap(h, &img);
    TMemoryStream ms;
    EXPECT_TRUE(v.SaveToStreamKXV(&ms));
    return StreamBytes(ms);
}

}  // namespace

TEST_F(HostileVect, EveryTruncationOfAValidFile)
{
    const std::string full = ValidFile();
    ASSERT_TRUE(LoadOrUnchanged(full));
    for (size_t n = 0; n < full.size(); ++n)
        EXPECT_FALSE(LoadOrUnchanged(full.substr(0, n))) << n;
}

TEST_F(HostileVect, SeededByteFlips)
{
    const std::string full = ValidFile();
    std::mt19937 rng(20261212);
    for (int i = 0; i < 5000; ++i) {
        std::string s = full;
        const size_t pos = rng() % s.size();
        s[pos] = static_cast<char>(s[pos] ^ static_cast<char>(1 + rng() % 255));
        LoadOrUnchanged(s);
    }
    // Flips inside the inflated records, compressed again, reach the record checks.
    W body;
    Fields f;
    body.I32(6);
    body.S += Record(f);
    for (uint8_t k : {kxkTEXT, kxkMEMO, kxkPOLYLINE, kxkANGLE, kxkRULER}) {
        Fields g;
        g.Kind = k;
        body.S += Record(g);
    }
    ASSERT_TRUE(LoadOrUnchanged(std::string("KXVK") + std::string(4, '\0') + std::string("\0\0\0\0\0\0\xF0\x3F", 8) +
                                std::string(4, '\0') + Deflate(body.S)));
    for (int i = 0; i < 5000; ++i) {
        std::string b = body.S;
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int j = 0; j < flips; ++j) {
            const size_t pos = rng() % b.size();
            b[pos] = static_cast<char>(b[pos] ^ static_cast<char>(1 + rng() % 255));
        }
        LoadOrUnchanged(std::string("KXVK") + std::string(4, '\0') + std::string("\0\0\0\0\0\0\xF0\x3F", 8) +
                        std::string(4, '\0') + Deflate(b));
    }
}

TEST_F(HostileVect, CraftedStreams)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto with = [](std::function<void(Fields&)> change) {
        Fields f;
        change(f);
        return Record(f);
    };
    auto kind = [](uint8_t k, std::function<void(Fields&)> change) {
        Fields f;
        f.Kind = k;
        change(f);
        return Record(f);
    };
    // Nested groups: Depth headers around one line.
    auto groups = [](int Depth) {
        std::string s = Record(Fields());
        for (int i = 0; i < Depth; ++i) {
            Fields g;
            g.Kind = kxkNONE;
            g.GroupCount = 1;
            s = Record(g) + s;
        }
        return s;
    };
    W goodPool;
    goodPool.I32(2).I32(0).I32(1);
    goodPool.S += Png(3, 2);
    W emptyPool;
    emptyPool.I32(2).I32(0).I32(0);
    const uint8_t bmp = kxkBITMAP;

    struct Case {
        const char* Name;
        std::string Bytes;
        bool Ok;
    };
    const std::vector<Case> cases = {
        {"plain line", Stream({Record(Fields())}), true},
        {"every kind", Stream({kind(kxkBOX, [](Fields&) {}), kind(kxkTEXT, [](Fields&) {}),
                               kind(kxkMEMO, [](Fields&) {}), kind(kxkPOLYLINE, [](Fields&) {}),
                               kind(kxkANGLE, [](Fields&) {}), kind(kxkRULER, [](Fields&) {}),
                               kind(kxkLINELABEL, [](Fields&) {}), kind(kxkARC, [](Fields&) {})}),
         true},
        {"huge object count", Stream({Record(Fields())}, 0x7FFFFFFF), false},
        {"negative object count", Stream({}, -1), false},
        {"huge pool count", [] { W s; s.Bytes("KXVK", 4).I32(0).F64(1).I32(0x7FFFFFFF).I32(0); return s.S; }(), false},
        {"negative pool count", [] { W s; s.Bytes("KXVK", 4).I32(0).F64(1).I32(-5); return s.S + Deflate(std::string(4, '\0')); }(), false},
        {"kind 12", Stream({kind(12, [](Fields&) {})}), false},
        {"kind 255", Stream({kind(255, [](Fields&) {})}), false},
        {"bitmap index past the pool", Stream({kind(bmp, [](Fields& f) { f.BitmapIndex = 5; })}), false},
        {"bitmap index of an empty entry",
         Stream({kind(bmp, [](Fields& f) { f.BitmapIndex = 1; })}, kAuto, emptyPool.S), false},
        {"bitmap index -2", Stream({kind(bmp, [](Fields& f) { f.BitmapIndex = -2; })}), false},
        {"bitmap index of an image", Stream({kind(bmp, [](Fields& f) { f.BitmapIndex = 1; })}, kAuto, goodPool.S),
         true},
        {"memo bitmap past the pool",
         Stream({kind(kxkMEMO, [](Fields& f) { f.MemoHasBitmap = 1; f.BitmapIndex = 9; })}), false},
        {"16 nested groups", Stream({groups(16)}), true},
        {"17 nested groups", Stream({groups(17)}), false},
        {"group count past the data", Stream({kind(kxkNONE, [](Fields& f) { f.GroupCount = 1000000; })}), false},
        {"NaN scale", Stream({Record(Fields())}, kAuto, "", nan), false},
        {"infinite scale", Stream({Record(Fields())}, kAuto, "", inf), false},
        {"negative name length", Stream({with([](Fields& f) { f.NameLen = -1; })}), false},
        {"name past the data", Stream({with([](Fields& f) { f.NameLen = 1 << 30; })}), false},
        {"negative user data", Stream({with([](Fields& f) { f.UserLen = -4; })}), false},
        {"user data past the data", Stream({with([](Fields& f) { f.UserLen = 0x7FFFFFFF; })}), false},
        {"text past the data", Stream({kind(kxkTEXT, [](Fields& f) { f.TextLen = 1 << 29; })}), false},
        {"negative text", Stream({kind(kxkMEMO, [](Fields& f) { f.TextLen = -1; })}), false},
        {"curve count huge", Stream({kind(kxkTEXT, [](Fields& f) { f.CurveLen = 0x10000000; })}), false},
        {"curve NaN", Stream({kind(kxkTEXT, [=](Fields& f) { f.Curve[1] = nan; })}), false},
        {"points huge", Stream({kind(kxkPOLYLINE, [](Fields& f) { f.PointsLen = 0x20000000; })}), false},
        {"points negative", Stream({kind(kxkPOLYLINE, [](Fields& f) { f.PointsLen = -2; })}), false},
        {"point beyond 1e9", Stream({kind(kxkPOLYLINE, [](Fields& f) { f.Points[2] = 1000000001; })}), false},
        {"formats huge", Stream({kind(kxkMEMO, [](Fields& f) { f.FormatLen = 0x01000000; })}), false},
        {"character index past the formats", Stream({kind(kxkMEMO, [](Fields& f) { f.Index[2] = 2; })}), false},
        {"negative character index", Stream({kind(kxkMEMO, [](Fields& f) { f.Index[0] = -1; })}), false},
        {"no formats drops the index", Stream({kind(kxkMEMO, [](Fields& f) { f.Formats = 0; })}), true},
        {"pen style 7", Stream({with([](Fields& f) { f.PenStyle = 7; })}), false},
        {"brush style 8", Stream({with([](Fields& f) { f.BrushStyle = 8; })}), false},
        {"style 16", Stream({with([](Fields& f) { f.Style = 16; })}), false},
        {"shape 3", Stream({with([](Fields& f) { f.Shape = 3; })}), false},
        {"label position 2", Stream({kind(kxkLINELABEL, [](Fields& f) { f.LabelPos = 2; })}), false},
        {"alignment 4", Stream({kind(kxkTEXT, [](Fields& f) { f.Align = 4; })}), false},
        {"ruler unit 8", Stream({kind(kxkRULER, [](Fields& f) { f.Unit = 8; })}), false},
        {"ruler type 4", Stream({kind(kxkRULER, [](Fields& f) { f.RulerType = 4; })}), false},
        {"memo border style 7", Stream({kind(kxkMEMO, [](Fields& f) { f.MemoBorderStyle = 7; })}), false},
        {"arc NaN", Stream({kind(kxkARC, [=](Fields& f) { f.Arc[1] = nan; })}), false},
        {"shadow radius infinite", Stream({with([=](Fields& f) { f.ShadowRadius = -inf; })}), false},
        {"margin NaN", Stream({kind(kxkMEMO, [=](Fields& f) { f.Margins[3] = nan; })}), false},
        {"coordinate beyond 1e9", Stream({with([](Fields& f) { f.Coords[2] = -1000000001; })}), false},
        {"coordinate at 1e9", Stream({with([](Fields& f) { f.Coords[2] = -1000000000; })}), true},
        {"shadow offset huge", Stream({with([](Fields& f) { f.ShadowX = 0x7FFFFFFF; })}), false},
        {"angle point huge", Stream({kind(kxkANGLE, [](Fields& f) { f.Angle[4] = INT32_MIN; })}), false},
        {"transparency clamped", Stream({with([](Fields& f) { f.Transparency = 9999; })}), true},
        {"bytes after the records", Stream({Record(Fields())}, kAuto, "", 1.0, "x"), false},
        {"records short of the count", Stream({Record(Fields())}, 2), false},
        {"pool PNG of a huge size",
         [&] {
             W p;
             p.I32(1).I32(1);
             std::string png = Png(2, 2);
             // IHDR width and height at 16 and 20 (the CRC no longer matters: the size is
             // refused first).
             const uint8_t big[8] = {0, 1, 0, 0, 0, 1, 0, 0};
             png.replace(16, 8, reinterpret_cast<const char*>(big), 8);
             p.S += png;
             return Stream({}, kAuto, p.S);
         }(),
         false},
        {"pool PNG cut short",
         [&] {
             W p;
             p.I32(1).I32(1);
             p.S += Png(4, 4).substr(0, 40);
             return Stream({}, kAuto, p.S);
         }(),
         false},
        {"zlib cut short", Stream({Record(Fields())}).substr(0, Stream({Record(Fields())}).size() - 2), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadOrUnchanged(c.Bytes), c.Ok) << c.Name;

    // "every kind" loaded as written.
    TKestrixVect v;
    ASSERT_TRUE(LoadBytes(v, cases[1].Bytes));
    EXPECT_EQ(v.GetObjCount(), 8);
    TKestrixVect t;
    ASSERT_TRUE(LoadBytes(t, cases[cases.size() - 6].Bytes));
    EXPECT_EQ(t.GetObjTransparency(0), 255);
}

TEST_F(HostileVect, InflationOverTheCap)
{
    // One valid record, then zeros past 256 MiB of inflated data.
    W head;
    head.I32(1);
    head.S += Record(Fields());
    W s;
    s.Bytes("KXVK", 4).I32(0).F64(1).I32(1).I32(0);
    EXPECT_FALSE(LoadOrUnchanged(s.S + DeflatePadded(head.S, (int64_t(256) << 20) + 16)));
    // Just under the cap the data are read, and refused for the bytes after the record.
    EXPECT_FALSE(LoadOrUnchanged(s.S + DeflatePadded(head.S, 1 << 20)));
}

TEST_F(HostileVect, OldLayoutsAlphaAndBmpBounds)
{
    // Version "<": an alpha block after the PNG must inflate to exactly the alpha rows.
    auto stream = [&](char v, const std::string& poolImage) {
        W s;
        s.Bytes("KXV", 3).U8(static_cast<uint8_t>(v)).I32(0);
        if (v == '1')
            s.I32(1);
        else
            s.F64(1);
        s.I32(1).I32(1);
        s.S += poolImage;
        s.S += Deflate(std::string(4, '\0'));
        return s.S;
    };
    const std::string png = Png(3, 2);
    auto alpha = [](size_t n) {
        W w;
        const std::string z = Deflate(std::string(n, '\x7F'));
        w.I32(static_cast<int32_t>(z.size()));
        w.S += z;
        return w.S;
    };
    EXPECT_TRUE(LoadOrUnchanged(stream('<', png + alpha(8))));
    EXPECT_FALSE(LoadOrUnchanged(stream('<', png + alpha(7))));
    EXPECT_FALSE(LoadOrUnchanged(stream('<', png + alpha(9))));
    EXPECT_FALSE(LoadOrUnchanged(stream('<', png + W().I32(-1).S)));
    EXPECT_FALSE(LoadOrUnchanged(stream('<', png + W().I32(1000).S)));
    EXPECT_FALSE(LoadOrUnchanged(stream('<', png + W().I32(4).S + "abcd")));

    // Version "1": a BMP whose declared size runs past the data.
    W bmp;
    bmp.Bytes("BM", 2).I32(1 << 20).I32(0).I32(54).I32(40).I32(1).I32(1).U8(1).U8(0).U8(24).U8(0);
    bmp.S += std::string(28, '\0');
    EXPECT_FALSE(LoadOrUnchanged(stream('1', bmp.S)));
    EXPECT_FALSE(LoadOrUnchanged(stream('2', "BM")));
}

TEST_F(HostileVect, ClipboardPayloads)
{
    TKestrixVect src;
    TKXVObject o;
    o.Kind = kxkLINE;
    o.x2 = 50;
    src.AddVObject(o);
    o.Kind = kxkBITMAP;
    const int h = src.AddVObject(o);
    TKXBitmap img(4, 3, kx24RGB);
    src.SetObjBitmap(h, &img);
    o.Kind = kxkMEMO;
    o.Text = "abc";
    src.AddVObject(o);
    src.SelAllObjects();
    const std::string payload = src.ObjSelectionToClipboardData();

    TKestrixVect v;
    auto pasteOrUnchanged = [&v](const std::string& data) {
        Prepare(v);
        const std::string before = Fingerprint(v);
        const bool ok = v.ObjPasteFromClipboardData(data, 3, 4);
        if (ok)
            CheckConsistent(v);
        else
            EXPECT_EQ(Fingerprint(v), before);
        return ok;
    };
    EXPECT_TRUE(pasteOrUnchanged(payload));
    for (size_t n = 0; n < payload.size(); ++n)
        EXPECT_FALSE(pasteOrUnchanged(payload.substr(0, n))) << n;
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        std::string s = payload;
        const size_t pos = rng() % s.size();
        s[pos] = static_cast<char>(s[pos] ^ static_cast<char>(1 + rng() % 255));
        pasteOrUnchanged(s);
    }
    EXPECT_FALSE(pasteOrUnchanged(W().I32(-1).S));
    EXPECT_FALSE(pasteOrUnchanged(W().I32(0x7FFFFFFF).S));
    // A pasted offset far out is clamped, not wrapped.
    Prepare(v);
    ASSERT_TRUE(v.ObjPasteFromClipboardData(payload, INT32_MAX, INT32_MIN));
    EXPECT_EQ(v.GetObjRect(v.GetSelObjects(0)).Right, INT32_MAX);
}

TEST_F(HostileVect, ReadObjOnShortStreams)
{
    const std::string rec = Record(Fields());
    for (size_t n = 0; n < rec.size(); ++n) {
        TKestrixVect v;
        TMemoryStream ms;
        if (n > 0)
            ms.WriteBuffer(rec.data(), static_cast<int64_t>(n));
        ms.SetPosition(0);
        EXPECT_EQ(v.ReadObj(&ms, KXVVER, true), kxhAll) << n;
        EXPECT_EQ(v.GetObjCount(), 0);
        EXPECT_EQ(ms.GetPosition(), 0);
    }
    TKestrixVect v;
    TMemoryStream ms;
    ms.WriteBuffer(rec.data(), static_cast<int64_t>(rec.size()));
    ms.SetPosition(0);
    EXPECT_EQ(v.ReadObj(&ms, KXVVER, true), 0);
    EXPECT_EQ(v.ReadObj(&ms, 'Z', true), kxhAll);
}
