// KXV object streams and files, the "KESTRIX VECT" clipboard payload and object undo:
// round trips, an independent Python decoder of our files, streams of every older layout,
// refused versions, failed saves and the paste rules.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/fileformats.h"
#include "core/iohook.h"
#include "io/poolio.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixvect.h"

namespace {

class VectFile : public ::testing::Test {
protected:
    void SetUp() override { Kestrixio::KXInstallPoolImageIO(); }
};

TKXVObject Obj(TKXVObjectKind Kind, int x1, int y1, int x2, int y2)
{
    TKXVObject o;
    o.Kind = Kind;
    o.x1 = x1;
    o.y1 = y1;
    o.x2 = x2;
    o.y2 = y2;
    return o;
}

std::unique_ptr<TKXBitmap> Pattern(int W, int H, int Seed)
{
    auto b = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int x = 0; x < W * 3; ++x)
            row[x] = static_cast<uint8_t>(x * 7 + y * 13 + Seed * 31);
    }
    return b;
}

std::string StreamBytes(TMemoryStream& ms)
{
    return std::string(static_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.GetSize()));
}

std::string SaveBytes(TKestrixVect& v)
{
    TMemoryStream ms;
    EXPECT_TRUE(v.SaveToStreamKXV(&ms));
    return StreamBytes(ms);
}

bool LoadBytes(TKestrixVect& v, const std::string& bytes)
{
    TMemoryStream ms;
    ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(0);
    return v.LoadFromStreamKXV(&ms);
}

// Everything a failed load must leave as it was.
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
    s += "|tpl " + std::to_string(v.GetObj(-1)->BitmapIndex);
    return s;
}

// ---- an independent writer of older layouts, from the format table ----

class W {
public:
    void I32(int32_t v) { Bytes(&v, 4); }
    void U8(uint8_t v) { S.push_back(static_cast<char>(v)); }
    void F64(double v) { Bytes(&v, 8); }
    void Bytes(const void* p, size_t n) { S.append(static_cast<const char*>(p), n); }
    void Str(const std::string& t)
    {
        I32(static_cast<int32_t>(t.size()));
        S += t;
    }
    std::string S;
};

TKXLogFontA TestFont(int Height, const char* Face)
{
    TKXLogFontA lf;
    lf.lfHeight = Height;
    lf.lfWeight = 700;
    std::strncpy(lf.lfFaceName, Face, 31);
    return lf;
}

void OldRecord(W& w, char v, int kind, int handle)
{
    if (v >= '<')
        w.I32(handle);
    w.I32(10);
    w.I32(20);
    w.I32(30);
    w.I32(40);
    w.U8(static_cast<uint8_t>(kind));
    if (v >= '=') {
        w.U8(1);
        w.F64(5.5);
        w.I32(3);
        w.I32(4);
    }
    w.Str("n" + std::to_string(kind));
    w.I32(kind * 10);
    w.I32(0x123456);
    w.U8(psDash);
    w.I32(3);
    w.I32(0x654321);
    w.U8(bsCross);
    w.U8(0x0F);
    if (v >= '=')
        w.I32(100);
    if (v >= '@')
        w.U8(1);
    if (v >= 'I')
        w.Str("udx");
    if (kind == kxkLINELABEL) {
        w.I32(0xABCDEF);
        w.U8(bsSolid);
        w.U8(kxlBegin);
    }
    if (kind == kxkLINE || kind == kxkLINELABEL) {
        w.U8(kxsINARROW);
        w.U8(kxsOUTARROW);
        w.I32(7);
        w.I32(8);
    }
    if (kind == kxkARC) {
        w.F64(0.5);
        w.F64(1.5);
    }
    if (kind == kxkBITMAP) {
        w.I32(0);
        if (v >= 'B')
            w.U8(1);
        if (v >= 'F')
            w.Str("bt");
    }
    const TKXLogFontA font = TestFont(-20, "Courier");
    if (kind == kxkTEXT || kind == kxkLINELABEL) {
        if (v >= '4')
            w.U8(kxjCenter);
        if (v >= '9')
            w.U8(1);
        w.Str("hello");
        w.U8(1);
        w.Bytes(&font, 60);
        if (v >= '?') {
            w.I32(2);
            for (double d : {0.0, 0.25, 1.0, 0.75})
                w.F64(d);
            w.I32(55);
        }
    }
    if (kind == kxkMEMO) {
        w.Str("memo");
        w.U8(1);
        w.Bytes(&font, 60);
        if (v >= 'C')
            w.U8(1);
        for (int e : {0, 0, 1, 1})
            w.I32(e);
        w.I32(2);
        TKXCharInfo ci[2];
        ci[1].FontHeight = -33;
        w.Bytes(ci, sizeof ci);
        w.U8(0);
        w.U8(1);
        w.I32(6);
        w.I32(0x111111);
        w.U8(psDot);
        w.U8(kxjJustify);
        w.I32(9);
        if (v >= 'I') {
            w.U8(1);
            w.I32(0);
            if (v >= 'B')
                w.U8(1);
        }
        if (v >= 'H')
            for (double d : {1.0, 2.0, 3.0, 4.0})
                w.F64(d);
    }
    if (v >= 'J')
        w.U8(0);
    if (kind == kxkRULER) {
        if (v >= '5') {
            w.U8(kxuMILLIMETERS);
            w.U8(kxrtRULER);
        }
        if (v >= 'A') {
            w.U8(1);
            w.Bytes(&font, 60);
        }
    }
    if (kind == kxkPOLYLINE && v >= '8') {
        w.I32(3);
        for (int c : {1, 1, 5, 1, 5, 9})
            w.I32(c);
        for (int c : {1, 1, 5, 9})
            w.I32(c);
        if (v >= ';')
            w.U8(1);
    }
    if (kind == kxkANGLE) {
        if (v >= ':')
            for (int c : {0, 10, 0, 0, 10, 0})
                w.I32(c);
        if (v >= 'K') {
            w.U8(1);
            w.Bytes(&font, 60);
        }
    }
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

// A 2 x 2 24-bit BMP, bottom-up.
std::string TinyBmp()
{
    W w;
    w.Bytes("BM", 2);
    w.I32(54 + 16);
    w.I32(0);
    w.I32(54);
    w.I32(40);
    w.I32(2);
    w.I32(2);
    w.U8(1);
    w.U8(0);
    w.U8(24);
    w.U8(0);
    w.I32(0);
    w.I32(16);
    w.I32(2835);
    w.I32(2835);
    w.I32(0);
    w.I32(0);
    // Bottom row: blue, green; top row: red, white (B, G, R order), each padded to 8.
    const uint8_t rows[16] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
    w.Bytes(rows, 16);
    return w.S;
}

// A stream of version v holding one object of each kind 1 to 11 and one pool image.
std::string OldStream(char v)
{
    W w;
    w.Bytes("KXV", 3);
    w.U8(static_cast<uint8_t>(v));
    w.I32(0);
    if (v == '1')
        w.I32(3);
    else
        w.F64(2.5);
    w.I32(1);
    w.I32(2);
    if (v <= '2') {
        w.S += TinyBmp();
    } else {
        auto img = Pattern(3, 2, 4);
        TMemoryStream png;
        EXPECT_TRUE(Kxcoreutils::KXSaveImageToStream(&png, ioPNG, img.get()));
        w.S += StreamBytes(png);
        if (v >= '7' && v <= '<') {
            std::string rows(8, '\0');
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    rows[static_cast<size_t>((1 - y) * 4 + x)] = static_cast<char>(100 + y * 10 + x);
            w.Str(Deflate(rows));
        }
    }
    W objs;
    objs.I32(11);
    for (int k = 1; k <= 11; ++k)
        OldRecord(objs, v, k, k - 1);
    w.S += Deflate(objs.S);
    return w.S;
}

}  // namespace

TEST_F(VectFile, TwoLinesRoundTrip)
{
    TKestrixVect a;
    const int h0 = a.AddVObject(Obj(kxkLINE, 110, 60, 10, 20));  // right to left
    const int h1 = a.AddVObject(Obj(kxkLINE, 5, 6, 7, 8));
    a.SetObjPenColor(h0, clRed);
    a.SetObjPenWidth(h1, 4);
    a.SetObjFrontOf(h0, h1);  // drawing order 1, 0
    const std::string bytes = SaveBytes(a);

    TKestrixVect b;
    b.AddVObject(Obj(kxkBOX, 1, 1, 2, 2));
    int changed = 0;
    b.OnVectorialChanged = [&](TObject*) { ++changed; };
    ASSERT_TRUE(LoadBytes(b, bytes));
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(b.GetObjCount(), 2);
    EXPECT_EQ(b.GetObjFromIndex(0), 0);
    EXPECT_EQ(b.GetObjFromIndex(1), 1);
    // Handles follow the stream, which is the drawing order.
    EXPECT_EQ(b.GetObjRect(0), (TRect{5, 6, 7, 8}));
    EXPECT_EQ(b.GetObjPenWidth(0), 4);
    EXPECT_EQ(b.GetObjRect(1), (TRect{110, 60, 10, 20}));
    EXPECT_EQ(b.GetObjPenColor(1), clRed);
    // No image objects: the pool keeps the template's image only.
    EXPECT_EQ(b.GetBitmapPoolCount(), 1);
    ASSERT_NE(b.GetObjBitmap(-1), nullptr);
    EXPECT_EQ(b.GetObjBitmap(-1)->GetWidth(), 64);
    EXPECT_EQ(bytes.substr(0, 4), "KXVK");
    EXPECT_EQ(bytes.substr(20, 4), std::string(4, '\0')) << "template entry U = 0";
}

// The fixture again for the tests that check against outside tools.
using VectFileInterop = VectFile;

TEST_F(VectFileInterop, PythonDecoderReadsOurFiles)
{
    TKestrixVect v;
    const int l0 = v.AddVObject(Obj(kxkLINE, 10, 20, 110, 60));
    const int l1 = v.AddVObject(Obj(kxkLINE, 300, 5, -7, 40));
    v.SetObjPenColor(l1, 0x00332211);
    v.SetObjBeginShape(l1, kxsOUTARROW);
    v.SetObjShapeWidth(l1, 12);
    v.SetObjName(l0, "left");
    void* ud = std::malloc(3);
    std::memcpy(ud, "uvw", 3);
    v.SetObjUserData(l0, ud);
    v.SetObjUserDataLength(l0, 3);
    v.GetObjSoftShadow(l1)->Enabled = true;
    v.GetObjSoftShadow(l1)->Radius = 4.25;
    for (int k = kxkBOX; k <= kxkLINELABEL; ++k) {
        const int h = v.AddVObject(Obj(static_cast<TKXVObjectKind>(k), k, k * 2, k + 50, k * 2 + 60));
        v.SetObjKind(h, static_cast<TKXVObjectKind>(k));
        v.SetObjID(h, k * 100);
        v.SetObjTransparency(h, 200 - k);
        v.SetObjBrushStyle(h, bsSolid);
        v.SetObjBrushColor(h, 0x00ABCDEF);
        v.SetObjStyle(h, kxvsVisible | kxvsSelectable);
    }
    auto img = Pattern(6, 5, 1);
    const int hb = v.GetObjFromIndex(2 + (kxkBITMAP - kxkBOX));
    v.SetObjBitmap(hb, img.get());
    v.SetObjBitmapBorder(hb, true);
    const int ht = v.GetObjFromIndex(2 + (kxkTEXT - kxkBOX));
    v.SetObjText(ht, "Hi");
    v.SetObjTextAlign(ht, kxjRight);
    v.GetObj(ht)->CurvePoints = {{0.0, 0.5}, {1.0, 0.5}};
    v.SetObjTextCurveCharRot(ht, 2.5);
    v.SetObjArcEndingAngle(v.GetObjFromIndex(2 + (kxkARC - kxkBOX)), 1.25);
    const int hp = v.GetObjFromIndex(2 + (kxkPOLYLINE - kxkBOX));
    v.SetObjPolylinePoints(hp, {{1, 2}, {30, 4}, {15, 40}});
    v.SetObjPolylineClosed(hp, true);
    const int hm = v.GetObjFromIndex(2 + (kxkMEMO - kxkBOX));
    v.SetObjText(hm, "memo");
    v.SetObjMemoMarginTop(hm, 2.5);
    const int hr = v.GetObjFromIndex(2 + (kxkRULER - kxkBOX));
    v.SetObjRulerUnit(hr, kxuCENTIMETERS);
    v.SetObjRulerType(hr, kxrtQUOTEEND);
    const int hl = v.GetObjFromIndex(2 + (kxkLINELABEL - kxkBOX));
    v.SetObjText(hl, "lbl");
    v.SetObjLabelPos(hl, kxlBegin);
    const int ha = v.GetObjFromIndex(2 + (kxkANGLE - kxkBOX));
    v.GetObj(ha)->AnglePoints = {TPoint{0, 10}, TPoint{0, 0}, TPoint{10, 0}};

    kxtest::TempDir dir;
    const std::string file = dir.file("objects.kxv");
    v.SaveToFileKXV(file);

    // Written from the format table alone.
    const char* script = R"PY(
import io, json, struct, sys, zlib
from PIL import Image
data = open(sys.argv[1], 'rb').read()
assert data[:4] == b'KXVK', data[:4]
assert struct.unpack_from('<i', data, 4)[0] == len(data)
scale = struct.unpack_from('<d', data, 8)[0]
n = struct.unpack_from('<i', data, 16)[0]
pos = 20
pool = []
for i in range(n):
    u = struct.unpack_from('<i', data, pos)[0]; pos += 4
    e = {'U': u}
    if u > 0:
        assert data[pos:pos + 8] == b'\x89PNG\r\n\x1a\n'
        p = pos + 8
        while True:
            ln = struct.unpack_from('>I', data, p)[0]; typ = data[p + 4:p + 8]; p += 12 + ln
            if typ == b'IEND':
                break
        im = Image.open(io.BytesIO(data[pos:p])); im.load()
        e['size'] = list(im.size)
        e['pixels'] = [list(im.convert('RGB').getpixel((x, y))) for y in range(im.size[1]) for x in range(im.size[0])]
        pos = p
    pool.append(e)
body = zlib.decompress(data[pos:])
q = 0
def take(fmt):
    global q
    v = struct.unpack_from('<' + fmt, body, q); q += struct.calcsize('<' + fmt)
    return v if len(v) > 1 else v[0]
def text():
    global q
    n = take('i'); s = body[q:q + n]; q += n
    return s.decode('latin-1')
def font():
    global q
    f = body[q:q + 60]; q += 60
    return {'height': struct.unpack_from('<i', f, 0)[0], 'weight': struct.unpack_from('<i', f, 16)[0],
            'face': f[28:60].split(b'\0')[0].decode('latin-1')}
objs = []
m = take('i')
for i in range(m):
    o = {}
    o['handle'] = take('i'); o['rect'] = list(take('4i')); k = o['kind'] = take('B')
    o['shadow'] = [take('B'), take('d'), take('i'), take('i')]
    o['name'] = text(); o['id'] = take('i'); o['pencolor'] = take('i'); o['penstyle'] = take('B')
    o['penwidth'] = take('i'); o['brushcolor'] = take('i'); o['brushstyle'] = take('B'); o['style'] = take('B')
    o['transparency'] = take('i'); o['boxhighlight'] = take('B')
    u = take('i'); o['userdata'] = body[q:q + u].decode('latin-1'); q += u
    if k == 11:
        o['label'] = [take('i'), take('B'), take('B')]
    if k in (1, 11):
        o['shapes'] = [take('B'), take('B'), take('i'), take('i')]
    if k == 4:
        o['arc'] = [take('d'), take('d')]
    if k == 5:
        o['bitmapindex'] = take('i'); o['border'] = take('B'); o['bitmaptext'] = text()
    if k in (6, 11):
        o['align'] = take('B'); o['autosize'] = take('B'); o['text'] = text()
        if take('B'):
            o['font'] = font()
        c = take('i'); o['curve'] = [take('2d') for _ in range(c)]
        o['rotation'] = take('i') if c > 0 else None
    if k == 10:
        o['text'] = text(); t = len(o['text'])
        if take('B'):
            o['font'] = font()
        if take('B'):
            o['index'] = [take('i') for _ in range(t)]
        r = take('i'); q += 280 * r
        o['memo'] = [take('B'), take('B'), take('i'), take('i'), take('B'), take('B'), take('i')]
        h = take('B')
        if h:
            o['bitmapindex'] = take('i'); o['border'] = take('B')
        o['margins'] = list(take('4d'))
    o['editable'] = take('B')
    if k == 7:
        o['ruler'] = [take('B'), take('B')]
        if take('B'):
            o['font'] = font()
    if k == 8:
        p = take('i'); o['points'] = [list(take('2i')) for _ in range(p)]
        o['refbox'] = list(take('4i')); o['closed'] = take('B')
    if k == 9:
        o['angle'] = list(take('6i'))
        if take('B'):
            o['font'] = font()
    objs.append(o)
assert q == len(body), (q, len(body))
print(json.dumps({'scale': scale, 'pool': pool, 'objects': objs}))
)PY";
    kxtest::WriteFileBytes(dir.file("decode.py"), script);
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("decode.py") + " " + file, &out), 0)
        << out;
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    EXPECT_DOUBLE_EQ(doc["scale"].toDouble(), 1.0);
    const QJsonArray pool = doc["pool"].toArray();
    ASSERT_EQ(pool.size(), 2);
    EXPECT_EQ(pool[0].toObject()["U"].toInt(), 0) << "the template's own image";
    const QJsonObject p1 = pool[1].toObject();
    EXPECT_EQ(p1["U"].toInt(), 1);
    EXPECT_EQ(p1["size"].toArray()[0].toInt(), 6);
    const QJsonArray px = p1["pixels"].toArray();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const TRGB c = img->GetPixels_kx24RGB(x, y);
            const QJsonArray rgb = px[y * 6 + x].toArray();
            EXPECT_EQ(rgb[0].toInt(), c.r);
            EXPECT_EQ(rgb[2].toInt(), c.b);
        }

    const QJsonArray objs = doc["objects"].toArray();
    ASSERT_EQ(objs.size(), v.GetObjCount());
    for (int i = 0; i < objs.size(); ++i) {
        const QJsonObject j = objs[i].toObject();
        const int h = v.GetObjFromIndex(i);
        const TKXVObject& o = *v.GetObj(h);
        SCOPED_TRACE("object " + std::to_string(i) + " kind " + std::to_string(o.Kind));
        EXPECT_EQ(j["handle"].toInt(), h);
        const QJsonArray r = j["rect"].toArray();
        EXPECT_EQ((TRect{r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()}), (TRect{o.x1, o.y1, o.x2, o.y2}));
        EXPECT_EQ(j["kind"].toInt(), o.Kind);
        const QJsonArray sh = j["shadow"].toArray();
        EXPECT_EQ(sh[0].toInt(), o.SoftShadow.Enabled ? 1 : 0);
        EXPECT_DOUBLE_EQ(sh[1].toDouble(), o.SoftShadow.Radius);
        EXPECT_EQ(j["name"].toString().toStdString(), o.Name);
        EXPECT_EQ(j["id"].toInt(), o.ID);
        EXPECT_EQ(j["pencolor"].toInt(), o.PenColor);
        EXPECT_EQ(j["penstyle"].toInt(), o.PenStyle);
        EXPECT_EQ(j["penwidth"].toInt(), o.PenWidth);
        EXPECT_EQ(j["brushcolor"].toInt(), o.BrushColor);
        EXPECT_EQ(j["brushstyle"].toInt(), o.BrushStyle);
        EXPECT_EQ(j["style"].toInt(), o.Style);
        EXPECT_EQ(j["transparency"].toInt(), o.Transparency);
        EXPECT_EQ(j["editable"].toInt(), o.TextEditable ? 1 : 0);
        if (h == l0) {
            EXPECT_EQ(j["userdata"].toString(), "uvw");
        }
        if (o.Kind == kxkLINE) {
            const QJsonArray s = j["shapes"].toArray();
            EXPECT_EQ(s[0].toInt(), o.BeginShape);
            EXPECT_EQ(s[2].toInt(), o.ShapeWidth);
        }
        if (o.Kind == kxkARC) {
            EXPECT_DOUBLE_EQ(j["arc"].toArray()[1].toDouble(), 1.25);
        }
        if (o.Kind == kxkBITMAP) {
            EXPECT_EQ(j["bitmapindex"].toInt(), 1);
            EXPECT_EQ(j["border"].toInt(), 1);
        }
        if (o.Kind == kxkTEXT || o.Kind == kxkLINELABEL || o.Kind == kxkMEMO) {
            EXPECT_EQ(j["text"].toString().toStdString(), o.Text);
            EXPECT_EQ(j["font"].toObject()["face"].toString(), "Arial");
        }
        if (o.Kind == kxkTEXT) {
            EXPECT_EQ(j["align"].toInt(), kxjRight);
            EXPECT_EQ(j["curve"].toArray().size(), 2);
            EXPECT_EQ(j["rotation"].toInt(), 25);
        }
        if (o.Kind == kxkLINELABEL) {
            EXPECT_EQ(j["label"].toArray()[2].toInt(), kxlBegin);
        }
        if (o.Kind == kxkMEMO) {
            EXPECT_DOUBLE_EQ(j["margins"].toArray()[1].toDouble(), 2.5);
        }
        if (o.Kind == kxkRULER) {
            EXPECT_EQ(j["ruler"].toArray()[0].toInt(), kxuCENTIMETERS);
            EXPECT_EQ(j["ruler"].toArray()[1].toInt(), kxrtQUOTEEND);
        }
        if (o.Kind == kxkPOLYLINE) {
            EXPECT_EQ(j["points"].toArray().size(), 3);
            EXPECT_EQ(j["points"].toArray()[2].toArray()[1].toInt(), 40);
            EXPECT_EQ(j["closed"].toInt(), 1);
        }
        if (o.Kind == kxkANGLE) {
            EXPECT_EQ(j["angle"].toArray()[1].toInt(), 10);
        }
    }

    // And it reads back as it was written.
    TKestrixVect w;
    ASSERT_TRUE(w.LoadFromFileKXV(file));
    const std::string fw = Fingerprint(w), fv = Fingerprint(v);
    EXPECT_EQ(fw.substr(0, fw.find("|pool")), fv.substr(0, fv.find("|pool")));
    EXPECT_EQ(w.GetObjText(ht), "Hi");
    EXPECT_EQ(w.GetObj(ht)->CurvePoints.size(), 2u);
    ASSERT_NE(w.GetObjBitmap(hb), nullptr);
    EXPECT_EQ(w.GetObjBitmap(hb)->GetPixels_kx24RGB(5, 4).g, img->GetPixels_kx24RGB(5, 4).g);
    EXPECT_EQ(std::string(static_cast<char*>(w.GetObjUserData(l0)), 3), "uvw");
}

TEST_F(VectFile, EveryOlderLayoutLoadsWithDefaults)
{
    const std::string versions = "12345789:;<=?@ABCFHIJK";
    for (char v : versions) {
        SCOPED_TRACE(std::string("version ") + v);
        TKestrixVect view;
        ASSERT_TRUE(LoadBytes(view, OldStream(v)));
        ASSERT_EQ(view.GetObjCount(), 11);
        EXPECT_DOUBLE_EQ(view.GetScale(), v == '1' ? 3.0 : 2.5);
        for (int k = 1; k <= 11; ++k) {
            const TKXVObject& o = *view.GetObj(k - 1);
            SCOPED_TRACE("kind " + std::to_string(k));
            ASSERT_EQ(o.Kind, k);
            EXPECT_EQ(o.Name, "n" + std::to_string(k));
            EXPECT_EQ(o.PenStyle, psDash);
            EXPECT_EQ(o.BrushStyle, bsCross);
            EXPECT_EQ(o.Transparency, v >= '=' ? 100 : 255);
            EXPECT_EQ(o.SoftShadow.Enabled, v >= '=');
            EXPECT_DOUBLE_EQ(o.SoftShadow.Radius, v >= '=' ? 5.5 : 3.0);
            EXPECT_EQ(o.SoftShadow.OffsetX, v >= '=' ? 3 : 2);
            EXPECT_EQ(o.BoxHighLight, v >= '@');
            EXPECT_EQ(o.UserDataLength, v >= 'I' ? 3 : 0);
            EXPECT_EQ(o.TextEditable, v < 'J');
        }
        const TKXVObject& text = *view.GetObj(kxkTEXT - 1);
        EXPECT_EQ(text.TextAlign, v >= '4' ? kxjCenter : kxjLeft);
        EXPECT_EQ(text.TextAutoSize, v >= '9');
        EXPECT_EQ(text.Text, "hello");
        EXPECT_EQ(text.CurvePoints.size(), v >= '?' ? 2u : 0u);
        EXPECT_EQ(text.CurveCharRotation, v >= '?' ? 55 : -10);
        const TKXVObject& bmp = *view.GetObj(kxkBITMAP - 1);
        EXPECT_EQ(bmp.BitmapBorder, v >= 'B');
        TKXBitmap* image = view.GetBitmap(bmp.BitmapIndex);
        ASSERT_NE(image, nullptr);
        if (v <= '2') {
            EXPECT_EQ(image->GetWidth(), 2);
            EXPECT_EQ(image->GetPixels(0, 0).r, 255);  // top-left red
            EXPECT_EQ(image->GetPixels(0, 1).b, 255);  // bottom-left blue
        } else {
            EXPECT_EQ(image->GetWidth(), 3);
        }
        if (v >= '7' && v <= '<') {
            ASSERT_TRUE(image->GetHasAlphaChannel());
            EXPECT_EQ(image->GetAlpha(0, 0), 100);
            EXPECT_EQ(image->GetAlpha(2, 1), 112);
        }
        const TKXVObject& memo = *view.GetObj(kxkMEMO - 1);
        EXPECT_EQ(memo.Text, "memo");
        EXPECT_EQ(memo.MemoCharIndex, (std::vector<int32_t>{0, 0, 1, 1}));
        ASSERT_EQ(memo.MemoCharFormats.size(), 2u);
        EXPECT_EQ(memo.MemoCharFormats[1].FontHeight, -33);
        EXPECT_FALSE(memo.FontLocked);
        EXPECT_EQ(memo.MemoBorderStyle, psDot);
        EXPECT_EQ(memo.MemoHasBitmap, v >= 'I');
        EXPECT_DOUBLE_EQ(memo.MemoMarginRight, v >= 'H' ? 3.0 : 0.0);
        const TKXVObject& ruler = *view.GetObj(kxkRULER - 1);
        EXPECT_EQ(ruler.RulerUnit, v >= '5' ? kxuMILLIMETERS : kxuPIXELS);
        ASSERT_TRUE(ruler.Font.has_value());
        EXPECT_EQ(ruler.Font->lfHeight, v >= 'A' ? -20 : 12);
        EXPECT_STREQ(ruler.Font->lfFaceName, v >= 'A' ? "Courier" : "Arial");
        const TKXVObject& poly = *view.GetObj(kxkPOLYLINE - 1);
        EXPECT_EQ(poly.PolyPoints.size(), v >= '8' ? 3u : 0u);
        EXPECT_EQ(poly.PolylineClosed, v >= ';');
        const TKXVObject& angle = *view.GetObj(kxkANGLE - 1);
        EXPECT_EQ(angle.AnglePoints[0].Y, v >= ':' ? 10 : kxAnglePointUnset);
        ASSERT_TRUE(angle.Font.has_value());
        EXPECT_EQ(angle.Font->lfHeight, v >= 'K' ? -20 : 10);
        const TKXVObject& label = *view.GetObj(kxkLINELABEL - 1);
        EXPECT_EQ(label.LabelBrushColor, 0xABCDEF);
        EXPECT_EQ(label.EndShape, kxsOUTARROW);
        EXPECT_EQ(label.ShapeHeight, 8);
    }
}

TEST_F(VectFile, RefusedVersionsChangeNothing)
{
    TKestrixVect v;
    v.AddVObject(Obj(kxkLINE, 1, 2, 3, 4));
    v.AddSelObject(0);
    const std::string before = Fingerprint(v);
    for (char bad : {'L', '0', 'k'}) {
        std::string s = OldStream('K');
        s[3] = bad;
        EXPECT_FALSE(LoadBytes(v, s)) << bad;
        EXPECT_EQ(Fingerprint(v), before);
    }
    EXPECT_FALSE(LoadBytes(v, "KXW" + OldStream('K').substr(3)));
    EXPECT_EQ(Fingerprint(v), before);
}

TEST_F(VectFile, FilesSaveBesideAndLoad)
{
    kxtest::TempDir dir;
    const std::string file = dir.file("a.kxv");
    TKestrixVect v;
    v.AddVObject(Obj(kxkLINE, 1, 2, 3, 4));
    v.SaveToFileKXV(file);
    const std::string good = kxtest::ReadFileBytes(file);
    EXPECT_EQ(good.size(), static_cast<size_t>(static_cast<uint8_t>(good[4]) | (static_cast<uint8_t>(good[5]) << 8)));

    // A save that fails (the image pool cannot be written) keeps the old file and
    // leaves no temporary file behind.
    TKXVObject b = Obj(kxkBITMAP, 0, 0, 9, 9);
    const int hb = v.AddVObject(b);
    auto img = Pattern(4, 4, 3);
    v.SetObjBitmap(hb, img.get());
    Kxcoreutils::KXSetImageIO(nullptr);
    EXPECT_THROW(v.SaveToFileKXV(file), EWriteError);
    Kestrixio::KXInstallPoolImageIO();
    EXPECT_EQ(kxtest::ReadFileBytes(file), good);
    std::string listing;
    kxtest::RunCommand("ls -A " + dir.path(), &listing);
    EXPECT_EQ(listing, "a.kxv\n");

    TKestrixVect w;
    EXPECT_TRUE(w.LoadFromFileKXV(file));
    EXPECT_EQ(w.GetObjCount(), 1);
    EXPECT_THROW(w.LoadFromFileKXV(dir.file("missing.kxv")), EFOpenError);
    EXPECT_EQ(w.GetObjCount(), 1);
}

TEST_F(VectFile, KindNoneObjectsAreNotWritten)
{
    TKestrixVect v;
    v.AddVObject(Obj(kxkLINE, 1, 2, 3, 4));
    v.AddNewObject();  // the template's kind 0
    v.AddVObject(Obj(kxkBOX, 5, 6, 7, 8));
    TKestrixVect w;
    ASSERT_TRUE(LoadBytes(w, SaveBytes(v)));
    ASSERT_EQ(w.GetObjCount(), 2);
    EXPECT_EQ(w.GetObjKind(0), kxkLINE);
    EXPECT_EQ(w.GetObjKind(1), kxkBOX);
}

TEST_F(VectFile, GroupsAreRead)
{
    // A kind-0 group header holding two lines, written by hand.
    W objs;
    objs.I32(1);
    W rec;
    OldRecord(rec, 'K', kxkLINE, 0);
    W group;
    group.I32(0);
    for (int c : {0, 0, 0, 0})
        group.I32(c);
    group.U8(kxkNONE);
    group.U8(0);
    group.F64(3);
    group.I32(0);
    group.I32(0);
    group.Str("");
    for (int c : {0, 0})
        group.I32(c);
    group.U8(0);
    group.I32(1);
    group.I32(0);
    group.U8(0);
    group.U8(15);
    group.I32(255);
    group.U8(0);
    group.I32(0);
    group.I32(2);  // its records
    objs.S += group.S + rec.S + rec.S;
    W s;
    s.Bytes("KXVK", 4);
    s.I32(0);
    s.F64(1);
    s.I32(0);
    s.S += Deflate(objs.S);
    TKestrixVect v;
    ASSERT_TRUE(LoadBytes(v, s.S));
    EXPECT_EQ(v.GetObjCount(), 2);
    EXPECT_EQ(v.GetObjKind(1), kxkLINE);

    TMemoryStream ms;
    ms.WriteBuffer(group.S.data(), static_cast<int64_t>(group.S.size()));
    ms.WriteBuffer(rec.S.data(), static_cast<int64_t>(rec.S.size()));
    ms.WriteBuffer(rec.S.data(), static_cast<int64_t>(rec.S.size()));
    ms.SetPosition(0);
    EXPECT_EQ(v.ReadObj(&ms, 'K', true), kxhNone);
    EXPECT_EQ(v.GetObjCount(), 4);
    EXPECT_EQ(ms.GetPosition(), ms.GetSize());
}

TEST_F(VectFile, LargeCompressibleSectionsReadBack)
{
    // Inflated records far larger than one read of the decompression stream, ending at
    // every kind of boundary.
    for (size_t len : {size_t(65536 * 3), size_t(3000001), size_t(1 << 22)}) {
        TKestrixVect v;
        const int h = v.AddVObject(Obj(kxkLINE, 1, 2, 3, 4));
        v.SetObjName(h, std::string(len, 'a'));
        TKestrixVect w;
        ASSERT_TRUE(LoadBytes(w, SaveBytes(v))) << len;
        EXPECT_EQ(w.GetObjName(0).size(), len);
    }
}

TEST_F(VectFile, ReadObjRecordAfterRecord)
{
    // Records of every size one after the other, one larger than any first read.
    TKestrixVect src;
    src.AddVObject(Obj(kxkLINE, 1, 2, 3, 4));
    const int big = src.AddVObject(Obj(kxkBOX, 5, 6, 7, 8));
    src.SetObjName(big, std::string(300000, 'n'));
    src.AddVObject(Obj(kxkELLIPSE, 9, 10, 11, 12));
    TMemoryStream ms;
    src.SaveObj(&ms, kxhAll);
    ms.SetPosition(0);
    TKestrixVect v;
    EXPECT_EQ(v.ReadObj(&ms, KXVVER, true), 0);
    EXPECT_EQ(v.ReadObj(&ms, KXVVER, true), 1);
    EXPECT_EQ(v.ReadObj(&ms, KXVVER, true), 2);
    EXPECT_EQ(ms.GetPosition(), ms.GetSize());
    EXPECT_EQ(v.GetObjName(1).size(), 300000u);
    EXPECT_EQ(v.GetObjRect(2), (TRect{9, 10, 11, 12}));
    EXPECT_EQ(v.ReadObj(&ms, KXVVER, true), kxhAll) << "nothing left";
}

TEST_F(VectFile, PasteShiftsAndReplacesTheSelection)
{
    TKestrixVect src;
    src.AddVObject(Obj(kxkLINE, 1, 2, 3, 4));
    TKXVObject ang = Obj(kxkANGLE, 0, 0, 10, 10);
    ang.AnglePoints = {TPoint{0, 10}, TPoint{0, 0}, TPoint{kxAnglePointUnset, kxAnglePointUnset}};
    src.AddVObject(ang);
    const int hb = src.AddVObject(Obj(kxkBITMAP, 0, 0, 5, 5));
    auto img = Pattern(5, 4, 8);
    src.SetObjBitmap(hb, img.get());
    src.AddSelObject(0);
    src.AddSelObject(1);
    src.AddSelObject(hb);
    const std::string payload = src.ObjSelectionToClipboardData();

    TKestrixVect dst;
    dst.AddVObject(Obj(kxkBOX, 50, 50, 60, 60));
    dst.AddVObject(Obj(kxkBOX, 70, 70, 80, 80));
    dst.AddSelObject(0);
    std::vector<std::string> events;
    dst.OnSelectObject = [&](TObject*) { events.push_back("select"); };
    dst.OnVectorialChanged = [&](TObject*) { events.push_back("changed"); };
    ASSERT_TRUE(dst.ObjPasteFromClipboardData(payload, 10, 5));
    // Only the removal of the old selection fires.
    EXPECT_EQ(events, (std::vector<std::string>{"select", "changed"}));
    ASSERT_EQ(dst.GetObjCount(), 4);
    ASSERT_EQ(dst.GetSelObjCount(), 3);
    const int p0 = dst.GetSelObjects(0);
    EXPECT_EQ(dst.GetObjRect(p0), (TRect{11, 7, 13, 9}));
    EXPECT_EQ(dst.GetObj(dst.GetSelObjects(1))->AnglePoints[0], (TPoint{10, 15}));
    EXPECT_EQ(dst.GetObj(dst.GetSelObjects(1))->AnglePoints[2].X, kxAnglePointUnset);
    TKXBitmap* pasted = dst.GetObjBitmap(dst.GetSelObjects(2));
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->GetPixels_kx24RGB(4, 3).r, img->GetPixels_kx24RGB(4, 3).r);
    EXPECT_EQ(dst.GetObjRect(1), (TRect{70, 70, 80, 80})) << "the unselected object stays";

    // A damaged payload changes nothing.
    const std::string before = Fingerprint(dst);
    EXPECT_FALSE(dst.ObjPasteFromClipboardData(payload.substr(0, payload.size() - 3), 0, 0));
    EXPECT_EQ(Fingerprint(dst), before);

    // Through the system clipboard.
    src.UnSelAllObjects();
    src.AddSelObject(0);
    src.ObjCopyToClipboard();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->hasFormat("application/x-kestrix-vect"));
    TKestrixVect third;
    third.ObjPasteFromClipboard(0, 0);
    EXPECT_EQ(third.GetObjCount(), 1);
    src.ObjCutToClipboard();
    EXPECT_EQ(src.GetObjCount(), 2);
}

TEST_F(VectFile, ObjectUndo)
{
    TKestrixVect v;
    v.AddVObject(Obj(kxkLINE, 1, 1, 2, 2));
    v.ObjSaveUndo();
    v.AddVObject(Obj(kxkLINE, 3, 3, 4, 4));
    v.ObjSaveUndo();
    EXPECT_EQ(v.GetObjUndoCount(), 1) << "limit 1 keeps the second only";
    v.AddVObject(Obj(kxkLINE, 5, 5, 6, 6));
    EXPECT_TRUE(v.ObjUndo());
    EXPECT_EQ(v.GetObjCount(), 2);
    EXPECT_TRUE(v.GetObjCanUndo()) << "the snapshot stays";
    EXPECT_FALSE(v.ObjUndoAt(1));
    v.ObjClearUndo();
    EXPECT_FALSE(v.ObjUndo());

    v.SetObjUndoLimit(0);  // acts as 1
    v.ObjSaveUndo();
    v.ObjSaveUndo();
    EXPECT_EQ(v.GetObjUndoCount(), 1);
    v.SetObjUndoLimit(3);
    v.ObjSaveUndo();
    v.ObjSaveUndo();
    EXPECT_EQ(v.GetObjUndoCount(), 3);
    v.ObjClearAllUndo();
    EXPECT_EQ(v.GetObjUndoCount(), 0);

    // Automatic snapshots: one per removal, one per cut or paste.
    v.SetObjAutoUndo(true);
    v.SetObjUndoLimit(5);
    v.RemoveObject(0);
    EXPECT_EQ(v.GetObjUndoCount(), 1);
    v.SelAllObjects();
    v.ObjCutToClipboard();
    EXPECT_EQ(v.GetObjCount(), 0);
    EXPECT_EQ(v.GetObjUndoCount(), 2);
    EXPECT_TRUE(v.ObjUndo());
    EXPECT_EQ(v.GetObjCount(), 1) << "the whole cut comes back";
    EXPECT_EQ(v.GetObjUndoCount(), 2) << "loading a snapshot takes none";
}
