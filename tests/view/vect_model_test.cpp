// The vector-object model: handles as slots, drawing order, selection and its events,
// accessors, normalisation, the shared image pool and copies between views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "test_support.h"
#include "view/kestrixvect.h"

namespace {

TKXVObject Line(int x1, int y1, int x2, int y2)
{
    TKXVObject o;
    o.Kind = kxkLINE;
    o.x1 = x1;
    o.y1 = y1;
    o.x2 = x2;
    o.y2 = y2;
    return o;
}

// A deterministic 24-bit image; Seed changes its pixels.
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

bool SamePixels(TKXBitmap* a, TKXBitmap* b)
{
    if (!a || !b || a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight() ||
        a->GetPixelFormat() != b->GetPixelFormat())
        return false;
    for (int y = 0; y < a->GetHeight(); ++y)
        if (std::memcmp(a->GetScanLine(y), b->GetScanLine(y), static_cast<size_t>(a->GetWidth()) * 3) != 0)
            return false;
    return true;
}

struct EventLog {
    std::vector<std::string> Events;
    void Attach(TKestrixVect& V)
    {
        V.OnSelectObject = [this](TObject*) { Events.push_back("select"); };
        V.OnVectorialChanged = [this](TObject*) { Events.push_back("changed"); };
        V.OnBeforeVectorialChanged = [this](TObject*) { Events.push_back("before"); };
        V.OnNewObject = [this](TObject*, int h) { Events.push_back("new " + std::to_string(h)); };
    }
};

}  // namespace

TEST(VectModel, TemplateDefaults)
{
    TKestrixVect v;
    TKXVObject* t = v.GetObj(kxhTemplate);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(v.GetObjRect(-1), (TRect{0, 0, 63, 63}));
    EXPECT_EQ(t->Kind, kxkNONE);
    EXPECT_EQ(t->Transparency, 255);
    EXPECT_EQ(t->ShapeWidth, 10);
    EXPECT_EQ(t->ShapeHeight, 20);
    EXPECT_EQ(t->PenColor, clWindowText);
    EXPECT_EQ(t->BrushStyle, bsClear);
    EXPECT_DOUBLE_EQ(t->ArcEndingAngle, 2 * 3.14159265358979323846);
    EXPECT_EQ(v.GetObjFontName(-1), "Arial");
    EXPECT_EQ(t->CurveCharRotation, -10);
    EXPECT_EQ(t->Style, kxvsAll);
    EXPECT_EQ(t->RulerType, kxrtQUOTECENTER);
    EXPECT_EQ(t->AnglePoints[1], (TPoint{50, 0}));
    EXPECT_DOUBLE_EQ(t->SoftShadow.Radius, 3.0);
    // The template's 64 x 64 icon is the pool's only entry.
    ASSERT_EQ(v.GetBitmapPoolCount(), 1);
    TKXBitmap* icon = v.GetObjBitmap(-1);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->GetWidth(), 64);
    EXPECT_EQ(icon->GetPixelFormat(), kx24RGB);
    EXPECT_EQ(v.GetObjCount(), 0);
}

TEST(VectModel, HandlesAreSlots)
{
    TKestrixVect v;
    EXPECT_EQ(v.AddVObject(Line(0, 0, 1, 1)), 0);
    EXPECT_EQ(v.AddVObject(Line(0, 0, 2, 2)), 1);
    EXPECT_EQ(v.AddVObject(Line(0, 0, 3, 3)), 2);
    v.RemoveObject(2);
    EXPECT_EQ(v.AddVObject(Line(0, 0, 4, 4)), 2);  // the highest slot is reused
    v.RemoveObject(1);
    EXPECT_EQ(v.AddVObject(Line(0, 0, 5, 5)), 3);  // a lower slot is not
    EXPECT_EQ(v.GetObjCount(), 3);
    EXPECT_EQ(v.GetObjFromIndex(0), 0);
    EXPECT_EQ(v.GetObjFromIndex(1), 2);
    EXPECT_EQ(v.GetObjFromIndex(2), 3);
    EXPECT_EQ(v.GetObjFromIndex(3), -1);
    EXPECT_EQ(v.GetObjPos(3), 2);
    EXPECT_EQ(v.GetObjPos(1), -1);

    // Removing twice changes nothing and fires nothing the second time.
    EventLog log;
    log.Attach(v);
    v.RemoveObject(1);
    EXPECT_TRUE(log.Events.empty());
    EXPECT_EQ(v.GetObjCount(), 3);
    EXPECT_EQ(v.AddVObject(Line(0, 0, 6, 6)), 4);

    // -2 is the highest slot.
    EXPECT_EQ(v.GetObj(kxhLast), v.GetObj(4));
    v.RemoveAllObjects();
    EXPECT_EQ(v.AddVObject(Line(0, 0, 1, 1)), 0);
}

TEST(VectModel, DeadHandlesAreInert)
{
    TKestrixVect v;
    v.AddVObject(Line(0, 0, 1, 1));
    v.AddVObject(Line(5, 5, 9, 9));
    v.AddVObject(Line(7, 7, 8, 8));
    v.RemoveObject(1);
    for (int h : {1, 3, 99, -3, -4, -100}) {
        EXPECT_EQ(v.GetObj(h), nullptr) << h;
        v.SetObjPenColor(h, clRed);
        v.SetObjText(h, "x");
        v.AddPolyLinePoint(h, 1, 1);
        EXPECT_EQ(v.GetObjPenColor(h), 0);
        EXPECT_EQ(v.GetObjRect(h), (TRect{0, 0, 0, 0}));
        v.AddSelObject(h);
        v.AddSelObjectNS(h);
    }
    EXPECT_EQ(v.GetSelObjCount(), 0);
    // The application's Delete loop always ends.
    v.AddSelObject(0);
    v.AddSelObject(2);
    int guard = 0;
    while (v.GetSelObjCount() > 0 && guard++ < 10)
        v.RemoveObject(v.GetSelObjects(0));
    EXPECT_EQ(v.GetSelObjCount(), 0);
    EXPECT_EQ(v.GetObjCount(), 0);
    // Out of range still answers 0, which is also a handle.
    EXPECT_EQ(v.GetSelObjects(0), 0);
    EXPECT_EQ(v.GetSelObjects(-1), 0);
}

TEST(VectModel, EventsOfTheModel)
{
    TKestrixVect v;
    EventLog log;
    log.Attach(v);
    const int h = v.AddVObject(Line(0, 0, 10, 10));
    v.SetObjPenColor(h, clRed);
    v.SetObjRect(h, TRect{1, 2, 3, 4});
    v.AddNewObject();
    EXPECT_TRUE(log.Events.empty()) << "accessors and additions fire no event";

    v.UnSelAllObjectsNU();
    EXPECT_EQ(log.Events, std::vector<std::string>{"select"}) << "fires even with nothing selected";
    log.Events.clear();
    v.AddSelObject(h);
    v.AddSelObject(h);  // already selected: nothing
    EXPECT_EQ(log.Events, std::vector<std::string>{"select"});
    log.Events.clear();

    v.RemoveObject(h);
    EXPECT_EQ(log.Events, (std::vector<std::string>{"select", "changed"}));
    log.Events.clear();

    // One before-change per change.
    v.DoBeforeVectorialChange();
    v.DoBeforeVectorialChange();
    v.DoVectorialChanged();
    v.DoBeforeVectorialChange();
    EXPECT_EQ(log.Events, (std::vector<std::string>{"before", "changed", "before"}));
}

TEST(VectModel, NormalisationByKind)
{
    struct Case {
        TKXVObjectKind Kind;
        TRect Expected;
    };
    const Case cases[] = {
        {kxkLINE, {100, 80, 20, 10}},     {kxkRULER, {100, 80, 20, 10}},  {kxkPOLYLINE, {100, 80, 20, 10}},
        {kxkLINELABEL, {100, 80, 20, 10}}, {kxkBOX, {20, 10, 100, 80}},    {kxkELLIPSE, {20, 10, 100, 80}},
        {kxkTEXT, {20, 10, 100, 80}},      {kxkANGLE, {20, 10, 100, 80}},  {kxkARC, {20, 10, 100, 80}},
    };
    TKestrixVect v;
    for (const Case& c : cases) {
        TKXVObject o = Line(100, 80, 20, 10);
        o.Kind = c.Kind;
        const int h = v.AddVObject(o);
        EXPECT_EQ(v.GetObjRect(h), c.Expected) << int(c.Kind);
    }
}

TEST(VectModel, TextNameAndFontAccessors)
{
    TKestrixVect v;
    const int h = v.AddVObject(Line(0, 0, 5, 5));
    v.SetObjKind(h, kxkTEXT);
    EXPECT_EQ(v.GetObjFontName(h), "Arial") << "a text gets the template's font";
    v.SetObjText(h, std::string("a\r\nb"));
    EXPECT_EQ(v.GetObjText(h), "a\nb");

    const std::string longName(40, 'F');
    v.SetObjFontName(h, longName);
    EXPECT_EQ(v.GetObjFontName(h), longName.substr(0, 31));
    // A face name without its zero (as a file may hold it) is read within its 32 bytes.
    std::memset(v.GetObj(h)->Font->lfFaceName, 'Z', 32);
    EXPECT_EQ(v.GetObjFontName(h), std::string(32, 'Z'));

    v.SetObjFontStyles(h, Kxcoreutils::fsBold | Kxcoreutils::fsStrikeOut);
    EXPECT_EQ(v.GetObj(h)->Font->lfWeight, 700);
    EXPECT_EQ(v.GetObjFontStyles(h), Kxcoreutils::fsBold | Kxcoreutils::fsStrikeOut);
    v.SetObjFontAngle(h, 12.37);
    EXPECT_EQ(v.GetObj(h)->Font->lfEscapement, 123);
    v.SetObjFontAngle(h, std::nan(""));
    EXPECT_EQ(v.GetObj(h)->Font->lfEscapement, 0);
    v.SetObjTextCurveCharRot(h, -1.55);
    EXPECT_EQ(v.GetObj(h)->CurveCharRotation, -15);

    // SetObjFont stores the font's whole record: a font has no angle, so the text stands
    // upright again; its colour becomes the pen colour.
    v.SetObjFontAngle(h, 30);
    TFont f;
    f.SetName("Courier");
    f.SetHeight(-17);
    f.SetStyle(fsItalicBit);
    f.SetCharset(GREEK_CHARSET);
    f.SetColor(0x123456);
    v.SetObjFont(h, &f);
    const TKXLogFontA& lf = *v.GetObj(h)->Font;
    EXPECT_EQ(v.GetObjFontAngle(h), 0);
    EXPECT_EQ(v.GetObjFontName(h), "Courier");
    EXPECT_EQ(lf.lfHeight, -17);
    EXPECT_EQ(lf.lfWeight, 400);
    EXPECT_EQ(v.GetObjFontStyles(h), Kxcoreutils::fsItalic);
    EXPECT_EQ(lf.lfCharSet, GREEK_CHARSET);
    EXPECT_EQ(v.GetObjPenColor(h), TColor(0x123456));

    // A line has no font: the font accessors do nothing.
    const int l = v.AddVObject(Line(0, 0, 5, 5));
    v.SetObjFontName(l, "Courier");
    EXPECT_EQ(v.GetObjFontName(l), "");
    EXPECT_EQ(v.GetObjFontHeight(l), 0);

    v.SetObjName(l, "first");
    const int l2 = v.AddVObject(Line(0, 0, 5, 5));
    v.SetObjName(l2, "first");
    v.SetObjID(l, 77);
    EXPECT_EQ(v.GetObjFromName("first"), l2) << "the last in drawing order";
    EXPECT_EQ(v.GetObjFromName("First"), -1);
    EXPECT_EQ(v.GetObjFromID(77), l);
}

TEST(VectModel, GeometryAccessors)
{
    TKestrixVect v;
    const int h = v.AddVObject(Line(10, 20, 30, 60));
    EXPECT_EQ(v.GetObjWidth(h), 21);
    EXPECT_EQ(v.GetObjHeight(h), 41);
    v.SetObjLeft(h, 0);
    EXPECT_EQ(v.GetObjRect(h), (TRect{0, 20, 20, 60}));
    v.SetObjTop(h, 5);
    EXPECT_EQ(v.GetObjRect(h), (TRect{0, 5, 20, 45}));
    v.SetObjWidth(h, 100);
    EXPECT_EQ(v.GetObjRect(h).Right, 99);
    v.SetObjHeight(h, 1);
    EXPECT_EQ(v.GetObjRect(h).Bottom, 5);
    // Far values clamp instead of wrapping.
    v.SetObjLeft(h, INT32_MAX);
    EXPECT_EQ(v.GetObjRect(h).Right, INT32_MAX);

    TKestrixVect w;
    EXPECT_EQ(w.GetObjectsExtents(), (TRect{0, 0, 0, 0}));
    w.AddVObject(Line(10, 20, 3, 4));
    w.AddVObject(Line(-5, 50, 7, 8));
    EXPECT_EQ(w.GetObjectsExtents(), (TRect{0, 0, 11, 51}));
}

TEST(VectModel, DrawingOrderMoves)
{
    TKestrixVect v;
    for (int i = 0; i < 4; ++i)
        v.AddVObject(Line(i, i, i + 1, i + 1));
    auto order = [&] {
        std::vector<int> r;
        for (int i = 0; i < v.GetObjCount(); ++i)
            r.push_back(v.GetObjFromIndex(i));
        return r;
    };
    v.SetObjFrontOf(0, 2);
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 0, 3}));
    v.SetObjFrontOf(1, -1);
    EXPECT_EQ(order(), (std::vector<int>{2, 0, 3, 1}));
    v.SetObjBackTo(1, 0);
    EXPECT_EQ(order(), (std::vector<int>{2, 1, 0, 3}));
    v.SetObjBackTo(3, -1);
    EXPECT_EQ(order(), (std::vector<int>{3, 2, 1, 0}));
}

TEST(VectModel, SelectionRules)
{
    TKestrixVect v;
    EventLog log;
    log.Attach(v);
    const int a = v.AddVObject(Line(10, 10, 20, 20));
    const int b = v.AddVObject(Line(-5, 10, 20, 20));  // a negative coordinate
    TKXVObject fixed = Line(1, 1, 2, 2);
    fixed.Style = kxvsVisible;  // not selectable
    const int c = v.AddVObject(fixed);
    const int d = v.AddVObject(Line(30, 5, 40, 90));

    v.AddSelObjectNS(c);
    EXPECT_FALSE(v.IsSelObject(c));
    v.SelAllObjects();
    EXPECT_EQ(v.GetSelObjCount(), 2);
    EXPECT_TRUE(v.IsSelObject(a));
    EXPECT_FALSE(v.IsSelObject(b));
    EXPECT_TRUE(v.IsSelObject(d));
    EXPECT_TRUE(v.IsSelObject(kxhLast));
    // Starts from (image width, image height, 0, 0).
    EXPECT_EQ(v.GetSelectedObjectsRect(),
              (TRect{std::min(v.GetBitmapWidth(), 10), std::min(v.GetBitmapHeight(), 5), 40, 90}));

    log.Events.clear();
    v.SetObjStyle(a, kxvsVisible | kxvsMoveable);
    EXPECT_FALSE(v.IsSelObject(a));
    EXPECT_EQ(log.Events, std::vector<std::string>{"select"});
    EXPECT_EQ(v.GetSelObjects(0), d);

    log.Events.clear();
    v.UnSelObject(a);  // not selected: nothing
    EXPECT_TRUE(log.Events.empty());
}

TEST(VectModel, PolylinePoints)
{
    TKestrixVect v;
    TKXVObject o = Line(0, 0, 0, 0);
    o.Kind = kxkPOLYLINE;
    const int h = v.AddVObject(o);
    v.SetObjPolylinePoints(h, {{10, 10}, {10, 10}, {30, 10}, {30, 50}});
    EXPECT_EQ(v.GetObjPolylinePointsCount(h), 3) << "a repeated point is dropped";
    EXPECT_EQ(v.GetObjRect(h), (TRect{10, 10, 30, 50}));
    EXPECT_EQ(v.GetObjPolylinePoints(h, 2), (TPoint{30, 50}));
    // Mapped from the reference box into a rectangle of half the size: 2.5 rounds to 2.
    v.SetObjRect(h, TRect{100, 100, 110, 120});
    EXPECT_EQ(v.GetObjPolylinePoints(h, 1), (TPoint{110, 100}));
    EXPECT_EQ(v.GetObjPolylinePoints(h, 2), (TPoint{110, 120}));
    v.GetObj(h)->PolyPoints[1] = TPoint{15, 15};
    EXPECT_EQ(v.GetObjPolylinePoints(h, 1), (TPoint{102, 102}));
    EXPECT_EQ(v.GetObjPolylinePoints(h, 3), (TPoint{0, 0}));
    EXPECT_EQ(v.GetObjPolylinePoints(h, -1), (TPoint{0, 0}));

    // Points belong to polylines only.
    TKXVObject box = v.GetObj(h)[0];
    box.Kind = kxkBOX;
    const int b = v.AddVObject(box);
    EXPECT_EQ(v.GetObjPolylinePointsCount(b), 0);
}

TEST(VectModel, PoolSharing)
{
    TKestrixVect v;
    auto img = Pattern(8, 6, 1);
    TKXVObject o = Line(0, 0, 10, 10);
    o.Kind = kxkBITMAP;
    const int a = v.AddVObject(o);
    const int b = v.AddVObject(o);
    v.SetObjBitmap(a, img.get());
    v.SetObjBitmap(b, img.get());
    EXPECT_EQ(v.GetObj(a)->BitmapIndex, v.GetObj(b)->BitmapIndex);
    EXPECT_EQ(v.GetBitmapRefCount(v.GetObj(a)->BitmapIndex), 2);
    EXPECT_EQ(v.GetBitmapPoolCount(), 2);

    // An object given its own image keeps it.
    v.SetObjBitmap(a, v.GetObjBitmap(a));
    EXPECT_TRUE(SamePixels(v.GetObjBitmap(a), img.get()));

    v.RemoveObject(a);
    EXPECT_EQ(v.GetBitmapRefCount(v.GetObj(b)->BitmapIndex), 1);
    v.RemoveObject(b);
    v.PackBMP();
    EXPECT_EQ(v.GetBitmapPoolCount(), 1);
    EXPECT_EQ(v.GetObj(-1)->BitmapIndex, 0);
    EXPECT_EQ(v.GetObjBitmap(-1)->GetWidth(), 64);

    // Without sharing every object has its own entry.
    v.SetShareBitmaps(false);
    const int c = v.AddVObject(o);
    const int d = v.AddVObject(o);
    v.SetObjBitmap(c, img.get());
    v.SetObjBitmap(d, img.get());
    EXPECT_NE(v.GetObj(c)->BitmapIndex, v.GetObj(d)->BitmapIndex);
    v.SetObjBitmapIdxNU(c, v.GetObj(c)->BitmapIndex);  // onto its own entry
    EXPECT_TRUE(SamePixels(v.GetObjBitmap(c), img.get()));
    v.SetObjBitmapIdxNU(c, 999);  // not an entry
    EXPECT_EQ(v.GetObj(c)->BitmapIndex, -1);
}

TEST(VectModel, AlphaOfASharedImageIsCopiedFirst)
{
    TKestrixVect v;
    auto img = Pattern(4, 3, 2);
    TKXVObject o = Line(0, 0, 10, 10);
    o.Kind = kxkBITMAP;
    const int a = v.AddVObject(o);
    const int b = v.AddVObject(o);
    v.SetObjBitmap(a, img.get());
    v.SetObjBitmap(b, img.get());
    TKXBitmap alpha(4, 3, kx8g);
    for (int y = 0; y < 3; ++y)
        std::memset(alpha.GetScanLine(y), 40, 4);
    v.SetObjBitmapAlpha(a, &alpha);
    EXPECT_NE(v.GetObj(a)->BitmapIndex, v.GetObj(b)->BitmapIndex);
    EXPECT_EQ(v.GetObjBitmap(a)->GetAlpha(1, 1), 40);
    EXPECT_FALSE(v.GetObjBitmap(b)->GetHasAlphaChannel());
    EXPECT_EQ(v.GetBitmapRefCount(v.GetObj(b)->BitmapIndex), 1);
    // An alpha layer of another size is refused.
    TKXBitmap wrong(5, 3, kx8g);
    v.SetObjBitmapAlpha(a, &wrong);
    EXPECT_EQ(v.GetObjBitmap(a)->GetAlphaChannel()->GetWidth(), 4);
}

TEST(VectModel, CopyBetweenViews)
{
    for (bool share : {true, false}) {
        TKestrixVect src, dst;
        dst.SetShareBitmaps(share);
        // Dest's pool differs: an extra image first.
        auto other = Pattern(3, 3, 9);
        TKXVObject o = Line(0, 0, 10, 10);
        o.Kind = kxkBITMAP;
        dst.SetObjBitmap(dst.AddVObject(o), other.get());
        auto img = Pattern(5, 7, 3);
        const int h = src.AddVObject(o);
        src.SetObjBitmap(h, img.get());
        void* data = std::malloc(4);
        src.SetObjUserData(h, data);
        src.SetObjUserDataLength(h, 4);
        const int poolBefore = dst.GetBitmapPoolCount();
        const int c = src.CopyObjectTo(h, &dst);
        EXPECT_EQ(c, 1);
        EXPECT_TRUE(SamePixels(dst.GetObjBitmap(c), img.get()));
        EXPECT_EQ(dst.GetObjUserData(c), nullptr) << "user data are not carried";
        EXPECT_EQ(dst.GetBitmapRefCount(dst.GetObj(c)->BitmapIndex), 1) << share;
        dst.RemoveObject(c);
        dst.PackBMP();
        EXPECT_EQ(dst.GetBitmapPoolCount(), poolBefore) << "nothing left behind, share " << share;
    }
}

TEST(VectModel, AssignAndPairedViews)
{
    // Two views given the same additions and removals keep each pair under one handle
    // and index.
    TKestrixVect a, b;
    std::mt19937 rng(7);
    for (int step = 0; step < 300; ++step) {
        if (a.GetObjCount() > 0 && rng() % 3 == 0) {
            const int idx = static_cast<int>(rng() % static_cast<unsigned>(a.GetObjCount()));
            const int h = a.GetObjFromIndex(idx);
            a.RemoveObject(h);
            b.RemoveObject(h);
        } else {
            const int x = static_cast<int>(rng() % 500);
            const int h = a.AddVObject(Line(x, 1, x + 5, 9));
            EXPECT_EQ(a.CopyObjectTo(h, &b), h);
        }
    }
    ASSERT_EQ(a.GetObjCount(), b.GetObjCount());
    for (int i = 0; i < a.GetObjCount(); ++i) {
        EXPECT_EQ(a.GetObjFromIndex(i), b.GetObjFromIndex(i));
        EXPECT_EQ(a.GetObjRect(a.GetObjFromIndex(i)), b.GetObjRect(b.GetObjFromIndex(i)));
    }

    TKestrixVect c;
    c.AddVObject(Line(1, 1, 2, 2));
    int changed = 0;
    c.OnVectorialChanged = [&](TObject*) { ++changed; };
    c.Assign(&a);
    EXPECT_EQ(c.GetObjCount(), a.GetObjCount());
    EXPECT_EQ(c.GetObjFromIndex(0), 0) << "handles restart in drawing order";
    EXPECT_EQ(c.GetObjRect(0), a.GetObjRect(a.GetObjFromIndex(0)));
    EXPECT_GE(changed, 1);
    c.Assign(nullptr);
    EXPECT_EQ(c.GetObjCount(), 0);
}

TEST(VectModel, MemoDataFollowTheText)
{
    TKestrixVect v;
    TKXVObject m = Line(0, 0, 50, 20);
    m.Kind = kxkMEMO;
    m.Text = "abc";
    m.MemoCharIndex = {0, 0, 1, 1, 1};  // longer than the text
    m.MemoCharFormats.resize(2);
    const int h = v.AddVObject(m);
    EXPECT_EQ(v.GetObj(h)->MemoCharIndex.size(), 3u);
    v.SetObjText(h, "xy");
    EXPECT_TRUE(v.GetObj(h)->MemoCharIndex.empty());
    EXPECT_TRUE(v.GetObj(h)->MemoCharFormats.empty());
}
