// View selections: shapes and their masks, queries, invert and move, mask depth, the
// selection record (round trip, an independent reader, fitting and merging), the saved
// stack, the marching ants drawn over the window only, the dashed outlines of other
// polygons and the grip style.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixview.h"

namespace {

struct SelView {
    TKestrixView View;
    SelView(int W, int H, int ClientW = 120, int ClientH = 120)
    {
        View.SetBorderStyle(bsNone);
        View.SetBounds(0, 0, ClientW, ClientH);
        View.GetKXBitmap()->Allocate(W, H, kx24RGB);
        View.GetKXBitmap()->Fill(0x00808080);
        View.Update();
        View.SelectionBase = kxsbBitmap;
        View.show();
        QCoreApplication::processEvents();
    }
};

int64_t CountMask(TKXMask* M)
{
    int64_t n = 0;
    for (int y = 0; y < M->GetHeight(); ++y)
        for (int x = 0; x < M->GetWidth(); ++x)
            n += M->GetPixel(x, y) != 0;
    return n;
}

std::vector<TPoint> Poly(TKestrixView& V)
{
    std::vector<TPoint> p;
    for (int i = 0; i < V.GetPolySelCount(); ++i)
        p.push_back(V.GetPolySel(i));
    return p;
}

std::string Record(TKestrixView& V)
{
    TMemoryStream s;
    V.SaveSelectionToStream(&s);
    return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

void LoadBytes(TKestrixView& V, const std::string& Bytes)
{
    TMemoryStream s;
    s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    s.SetPosition(0);
    V.LoadSelectionFromStream(&s);
}

constexpr TPoint kBreak{TKXMask::PolygonSeparator, TKXMask::PolygonSeparator};

}  // namespace

// ---------------------------------------------------------------------------------------
// shapes

TEST(ViewSelection, RectangleReplaceAndAddBuildPolygonAndMask)
{
    SelView f(40, 40);
    TKestrixView& v = f.View;
    v.Select(10, 10, 20, 20, kxspReplace);
    EXPECT_TRUE(v.GetSelected());
    const std::vector<TPoint> want{{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    EXPECT_EQ(Poly(v), want);
    EXPECT_EQ(v.GetSelX1(), 10);
    EXPECT_EQ(v.GetSelY1(), 10);
    EXPECT_EQ(v.GetSelX2(), 19);
    EXPECT_EQ(v.GetSelY2(), 19);
    EXPECT_EQ(CountMask(v.GetSelectionMask()), 100);
    EXPECT_TRUE(v.IsPointInsideSelection(19, 19));
    EXPECT_FALSE(v.IsPointInsideSelection(20, 19));

    v.Select(25, 30, 35, 32, kxspAdd);
    const std::vector<TPoint> both{{10, 10}, {20, 10}, {20, 20}, {10, 20}, kBreak,
                                   {25, 30}, {35, 30}, {35, 32}, {25, 32}};
    EXPECT_EQ(Poly(v), both);
    EXPECT_EQ(CountMask(v.GetSelectionMask()), 100 + 20);
    EXPECT_EQ(v.GetSelX2(), 34);
    EXPECT_EQ(v.GetSelY2(), 31);

    v.Select(25, 30, 35, 32, kxspReplace);
    EXPECT_EQ(CountMask(v.GetSelectionMask()), 20);
    EXPECT_EQ(v.GetPolySelCount(), 4);
    EXPECT_FALSE(v.IsPointInsideSelection(15, 15));
}

TEST(ViewSelection, RectangleEdgeCasesTable)
{
    struct Case {
        int x1, y1, x2, y2;
        bool selected;
        int64_t pixels;
    } cases[] = {
        {5, 5, 5, 20, false, 0},       // zero width ignored
        {20, 20, 10, 10, true, 100},   // corners ordered
        {-10, -10, 5, 5, true, 25},    // limited to the image
        {35, 35, 100, 100, true, 25},  // right and bottom limited to the size
        {0, 0, 40, 40, true, 1600},
    };
    for (const Case& c : cases) {
        SelView f(40, 40);
        f.View.Select(c.x1, c.y1, c.x2, c.y2, kxspReplace);
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
        EXPECT_EQ(f.View.GetSelected(), c.selected);
        EXPECT_EQ(CountMask(f.View.GetSelectionMask()), c.pixels);
    }
}

TEST(ViewSelection, AspectRatioAndKeepInside)
{
    SelView f(200, 200);
    TKestrixView& v = f.View;
    v.SetSelectionAspectRatio(0.5);
    v.SelectEx(0, 0, 100, 10, kxspReplace, false, false);
    const std::vector<TPoint> want{{0, 0}, {100, 0}, {100, 50}, {0, 50}};
    EXPECT_EQ(Poly(v), want);
    v.SetSelectionAspectRatio(-1);
    v.SelectEx(-5, 190, 15, 210, kxspReplace, false, true);
    const std::vector<TPoint> inside{{0, 179}, {20, 179}, {20, 199}, {0, 199}};
    EXPECT_EQ(Poly(v), inside);
    v.SelectEx(0, 0, 30, 5, kxspReplace, true, false);  // square
    EXPECT_EQ(v.GetPolySel(2), (TPoint{30, 30}));
}

TEST(ViewSelection, EllipseAndRoundRect)
{
    SelView f(100, 100);
    TKestrixView& v = f.View;
    v.SelectEllipse(50, 50, 2, 2, kxspReplace);
    EXPECT_EQ(v.GetPolySelCount(), 3);
    v.SelectEllipse(50, 50, 40, 20, kxspReplace);
    // n = Trunc(10 x 2 pi) div 4 = 62 div 4.
    EXPECT_EQ(v.GetPolySelCount(), 15);
    EXPECT_TRUE(v.IsPointInsideSelection(50, 50));
    EXPECT_FALSE(v.IsPointInsideSelection(50, 65));
    v.SelectEllipse(50, 50, 0, 20, kxspReplace);  // ignored
    EXPECT_EQ(v.GetPolySelCount(), 15);

    // A zero radius is the plain rectangle (no division by zero).
    SelView g(40, 40);
    g.View.Select(10, 10, 20, 20, kxspReplace);
    const std::string plain = Record(g.View);
    for (auto [rw, rh] : {std::pair{0, 0}, {0, 5}, {5, 0}}) {
        SelView h(40, 40);
        h.View.SelectRoundRect(10, 10, 20, 20, rw, rh, kxspReplace);
        const std::vector<TPoint> want{{10, 10}, {20, 10}, {20, 20}, {10, 20}};
        EXPECT_EQ(Poly(h.View), want);
        EXPECT_EQ(CountMask(h.View.GetSelectionMask()), 100);
    }
    // Huge radii stay bounded: 1024 points per corner.
    SelView k(100, 100);
    k.View.SelectRoundRect(0, 0, 100, 100, 50000, 50000, kxspReplace);
    EXPECT_EQ(k.View.GetPolySelCount(), 4 * 1024);
    k.View.SelectRoundRect(10, 10, 90, 90, 10, 10, kxspReplace);
    EXPECT_EQ(k.View.GetPolySelCount(), 400);
    EXPECT_TRUE(k.View.IsPointInsideSelection(50, 50));
    EXPECT_FALSE(k.View.IsPointInsideSelection(11, 11));  // the corner is cut
    EXPECT_TRUE(k.View.IsPointInsideSelection(50, 11));
}

TEST(ViewSelection, PolygonPointByPoint)
{
    SelView f(40, 40);
    TKestrixView& v = f.View;
    v.AddSelPoint(0, 0);
    v.AddSelPoint(20, 0);
    v.AddSelPoint(0, 20);
    v.AddSelBreak();
    v.AddSelBreak();  // never two breaks in a row
    v.AddSelPoint(30, 30);
    v.AddSelPoint(39, 30);
    v.AddSelPoint(39, 39);
    EXPECT_EQ(v.GetPolySelCount(), 7);
    EXPECT_EQ(v.GetPolySel(3), kBreak);
    EXPECT_EQ(v.GetPolySel(-1), (TPoint{0, 0}));
    EXPECT_EQ(v.GetPolySel(7), (TPoint{0, 0}));
    v.EndSelect();
    EXPECT_TRUE(v.IsPointInsideSelection(3, 3));
    EXPECT_TRUE(v.IsPointInsideSelection(37, 33));
    EXPECT_FALSE(v.IsPointInsideSelection(20, 20));
    // The last point and the break before it go together.
    v.AnimPolygonRemoveLastPoint(v.GetSelectionPolygon());
    v.AnimPolygonRemoveLastPoint(v.GetSelectionPolygon());
    v.AnimPolygonRemoveLastPoint(v.GetSelectionPolygon());
    EXPECT_EQ(v.GetPolySelCount(), 3);
}

TEST(ViewSelection, InvertDeselectMoveDepth)
{
    SelView f(40, 40);
    TKestrixView& v = f.View;
    v.Select(0, 0, 40, 40, kxspReplace);
    v.InvertSelection();
    EXPECT_FALSE(v.GetSelected());
    EXPECT_TRUE(v.GetSelectionMask()->IsEmpty());
    EXPECT_EQ(v.GetPolySelCount(), 0);

    v.Select(10, 10, 20, 20, kxspReplace);
    v.InvertSelection();
    EXPECT_TRUE(v.GetSelected());
    EXPECT_EQ(CountMask(v.GetSelectionMask()), 1600 - 100);
    EXPECT_FALSE(v.IsPointInsideSelection(15, 15));

    v.Select(10, 10, 20, 20, kxspReplace);
    v.MoveSelection(5, -3);
    EXPECT_EQ(v.GetSelX1(), 15);
    EXPECT_EQ(v.GetSelY1(), 7);
    EXPECT_EQ(v.GetSelX2(), 24);
    EXPECT_EQ(v.GetSelY2(), 16);
    EXPECT_EQ(CountMask(v.GetSelectionMask()), 100);
    v.MoveSelection(100, 0);  // kept inside
    EXPECT_EQ(v.GetSelX2(), 39);
    EXPECT_EQ(CountMask(v.GetSelectionMask()), 100);

    // A non-rectangle moves its mask bits.
    v.SelectEllipse(20, 20, 10, 10, kxspReplace);
    const int64_t n = CountMask(v.GetSelectionMask());
    const int x1 = v.GetSelX1();
    v.MoveSelection(3, 0);
    EXPECT_EQ(v.GetSelX1(), x1 + 3);
    EXPECT_EQ(CountMask(v.GetSelectionMask()), n);

    v.DeSelect();
    EXPECT_FALSE(v.GetSelected());
    EXPECT_EQ(CountMask(v.GetSelectionMask()), 0);

    v.SetSelectionMaskDepth(3);  // ignored
    EXPECT_EQ(v.GetSelectionMaskDepth(), 1);
    v.SetSelectionMaskDepth(8);
    EXPECT_EQ(v.GetSelectionIntensity(), 255);
    EXPECT_EQ(v.GetSelectionMask()->GetBitsPerPixel(), 8);
    v.Select(10, 10, 20, 20, kxspReplace);
    EXPECT_EQ(v.GetSelectionMask()->GetPixel(12, 12), 255);
    v.SetSelectionIntensity(100);
    EXPECT_EQ(v.GetSelectionMask()->GetPixel(12, 12), 100);
    EXPECT_EQ(v.GetSelectionMask()->GetPixel(9, 12), 0);
    v.SetSelectionMaskDepth(1);
    EXPECT_FALSE(v.GetSelected());
    EXPECT_EQ(v.GetSelectionIntensity(), 1);
}

TEST(ViewSelection, ImageResizeDeselects)
{
    SelView f(40, 40);
    f.View.Select(10, 10, 20, 20, kxspReplace);
    f.View.GetKXBitmap()->Allocate(30, 50, kx24RGB);
    f.View.Update();
    EXPECT_FALSE(f.View.GetSelected());
    EXPECT_EQ(f.View.GetSelectionMask()->GetWidth(), 30);
    EXPECT_EQ(f.View.GetSelectionMask()->GetHeight(), 50);
}

// ---------------------------------------------------------------------------------------
// records

TEST(ViewSelectionRecord, ExactRoundTripForEveryKind)
{
    for (int depth : {1, 8}) {
        SelView a(37, 23);
        a.View.SetSelectionMaskDepth(depth);
        a.View.Select(3, 4, 20, 15, kxspReplace);
        a.View.SelectEllipse(25, 12, 12, 10, kxspAdd);
        const std::string rec = Record(a.View);
        SelView b(37, 23);
        LoadBytes(b.View, rec);
        EXPECT_EQ(Record(b.View), rec);
        EXPECT_TRUE(b.View.GetSelected());
        EXPECT_EQ(b.View.GetSelectionMaskDepth(), depth);
        EXPECT_EQ(Poly(b.View), Poly(a.View));
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(b.View.GetSelectionMask()->GetPixel(x, y), a.View.GetSelectionMask()->GetPixel(x, y));
    }
    // An empty selection: N = 0, and it loads as no selection.
    SelView e(10, 10);
    const std::string rec = Record(e.View);
    EXPECT_EQ(rec.size(), 4 + 4 + 4 + 16 + 1 + 4 + 16 + 1 + 10 * 4u);
    SelView g(10, 10);
    g.View.Select(1, 1, 5, 5, kxspReplace);
    LoadBytes(g.View, rec);
    EXPECT_FALSE(g.View.GetSelected());
    EXPECT_EQ(g.View.GetPolySelCount(), 0);
    EXPECT_TRUE(g.View.GetSelectionMask()->IsEmpty());
}

TEST(ViewSelectionRecordInterop, IndependentReaderParsesRecord)
{
    SelView a(45, 7);
    a.View.Select(40, 1, 45, 3, kxspReplace);
    a.View.Select(0, 6, 2, 7, kxspAdd);
    kxtest::TempDir dir;
    const std::string file = dir.file("sel.bin");
    kxtest::WriteFileBytes(file, Record(a.View));
    std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "selection_record_check.py";
    if (script.is_relative())  // relative to the build folder
        script = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / script;
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + script.string() + " " + file, &out), 0) << out;
    // width height n selected depth box full, then the set pixels top-down.
    std::string want = "45 7 9 1 1 0 1 44 6 0\n";
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 45; ++x)
            if (a.View.GetSelectionMask()->GetPixel(x, y))
                want += std::to_string(x) + "," + std::to_string(y) + " ";
    want += "\n";
    EXPECT_EQ(out, want);
}

TEST(ViewSelectionRecord, LoadFitsAResizedImage)
{
    SelView big(200, 200);
    big.View.Select(150, 150, 200, 200, kxspReplace);
    ASSERT_EQ(big.View.GetSelX1(), 150);
    ASSERT_EQ(big.View.GetSelX2(), 199);
    const std::string rec = Record(big.View);
    SelView small(100, 100);
    LoadBytes(small.View, rec);
    EXPECT_TRUE(small.View.GetSelected());
    EXPECT_EQ(small.View.GetSelX1(), 50);
    EXPECT_EQ(small.View.GetSelY1(), 50);
    EXPECT_EQ(small.View.GetSelX2(), 99);
    EXPECT_EQ(small.View.GetSelY2(), 99);
    EXPECT_EQ(small.View.GetSelectionMask()->GetWidth(), 100);
    EXPECT_EQ(CountMask(small.View.GetSelectionMask()), 2500);

    // A box ending exactly on the last column of the new image moves too.
    SelView c(200, 200);
    c.View.Select(150, 10, 200, 20, kxspReplace);
    SelView d(199, 200);
    LoadBytes(d.View, Record(c.View));
    EXPECT_EQ(d.View.GetSelX2(), 198);
    EXPECT_EQ(CountMask(d.View.GetSelectionMask()), 500);

    // From a smaller image nothing moves.
    SelView e(20, 20);
    e.View.Select(5, 5, 10, 10, kxspReplace);
    SelView g(100, 100);
    LoadBytes(g.View, Record(e.View));
    EXPECT_EQ(g.View.GetSelX1(), 5);
    EXPECT_EQ(g.View.GetSelectionMask()->GetWidth(), 100);
    EXPECT_EQ(CountMask(g.View.GetSelectionMask()), 25);
}

TEST(ViewSelectionRecord, MergeAddsStoredPixels)
{
    SelView a(30, 30);
    a.View.Select(5, 5, 15, 15, kxspReplace);
    const std::string rec = Record(a.View);
    SelView b(30, 30);
    {
        TMemoryStream s;
        s.WriteBuffer(rec.data(), static_cast<int64_t>(rec.size()));
        s.SetPosition(0);
        EXPECT_TRUE(b.View.MergeSelectionFromStream(&s));
    }
    EXPECT_TRUE(b.View.GetSelected());
    EXPECT_EQ(CountMask(b.View.GetSelectionMask()), 100);
    b.View.Select(20, 20, 25, 25, kxspReplace);
    {
        TMemoryStream s;
        s.WriteBuffer(rec.data(), static_cast<int64_t>(rec.size()));
        s.SetPosition(0);
        b.View.MergeSelectionFromStream(&s);
    }
    EXPECT_EQ(CountMask(b.View.GetSelectionMask()), 125);
    EXPECT_EQ(b.View.GetPolySelCount(), 0);

    SelView big(60, 60);
    big.View.Select(20, 20, 40, 40, kxspReplace);
    SelView c(30, 30);
    TMemoryStream s;
    big.View.SaveSelectionToStream(&s);
    s.SetPosition(0);
    c.View.MergeSelectionFromStream(&s);
    EXPECT_EQ(CountMask(c.View.GetSelectionMask()), 100);  // 20..29 both ways
}

TEST(ViewSelectionRecord, SavedSelectionStack)
{
    SelView f(40, 40);
    TKestrixView& v = f.View;
    EXPECT_FALSE(v.RestoreSelection());
    EXPECT_FALSE(v.DiscardSavedSelection());
    v.Select(1, 1, 5, 5, kxspReplace);
    v.SaveSelection();
    v.Select(10, 10, 30, 30, kxspReplace);
    v.SaveSelection();
    v.DeSelect();
    EXPECT_EQ(v.SavedSelectionsCount(), 2);
    EXPECT_TRUE(v.DiscardSavedSelection());
    EXPECT_TRUE(v.RestoreSelection());
    EXPECT_EQ(v.SavedSelectionsCount(), 0);
    EXPECT_EQ(v.GetSelX1(), 1);
    EXPECT_EQ(v.GetSelX2(), 4);
    EXPECT_EQ(CountMask(v.GetSelectionMask()), 16);
}

// ---------------------------------------------------------------------------------------
// marching ants

TEST(ViewSelectionPaint, AntsMarchInTheOverlayOnly)
{
    SelView f(40, 40, 60, 60);
    TKestrixView& v = f.View;
    v.SetSelectionOptions(kxsoAnimated);  // no grips over the outline
    v.Select(10, 10, 20, 20, kxspReplace);
    v.FlushPaint();
    TBitmap* bb = v.GetBackBuffer();
    ASSERT_FALSE(bb->Empty());
    auto bytes = [&] {
        std::string s;
        for (int y = 0; y < bb->GetHeight(); ++y)
            s.append(reinterpret_cast<const char*>(bb->ScanLine(y)), static_cast<size_t>(bb->GetWidth() * 3));
        return s;
    };
    const std::string before = bytes();
    const int p0 = v.GetSelectionPhase();
    std::vector<QImage> shots;
    for (int n = 1; n <= 23; ++n) {
        v.TimerEvent();
        EXPECT_EQ(v.GetSelectionPhase(), (p0 + n) % 10);
        if (n <= 8)
            shots.push_back(v.ComposeClient());
    }
    EXPECT_EQ(bytes(), before);
    // The window shows an outline the back buffer does not have, and it moves.
    const int ox = v.GetOffsetX(), oy = v.GetOffsetY();
    const QImage& s0 = shots[0];
    int differsFromBuffer = 0;
    for (int x = 10; x < 20; ++x) {
        const uint8_t* row = bb->ScanLine(oy + 10);
        const QRgb c = s0.pixel(ox + x, oy + 10);
        differsFromBuffer += qRed(c) != row[(ox + x) * 3 + 2] || qGreen(c) != row[(ox + x) * 3 + 1];
    }
    EXPECT_GT(differsFromBuffer, 0);
    for (size_t k = 1; k < shots.size(); ++k) {
        int d = 0;
        for (int y = 0; y < shots[0].height(); ++y)
            for (int x = 0; x < shots[0].width(); ++x)
                d += shots[0].pixel(x, y) != shots[k].pixel(x, y);
        EXPECT_GT(d, 0) << k;  // 8 steps of the 8-pixel pattern: all different
    }
    // Hidden: the window is the back buffer again.
    v.SetVisibleSelection(false);
    const QImage hidden = v.ComposeClient();
    const QRgb c = hidden.pixel(ox + 10, oy + 10);
    EXPECT_EQ(qRed(c), 0x80);
    EXPECT_EQ(qGreen(c), 0x80);
}

TEST(ViewSelectionPaint, GripHitTests)
{
    SelView f(40, 40, 60, 60);
    TKestrixView& v = f.View;
    v.Select(10, 10, 30, 30, kxspReplace);
    const int ox = v.GetOffsetX(), oy = v.GetOffsetY();
    struct Case {
        int x, y;
        TKXGrip grip;
    } cases[] = {
        {10, 10, kxTopLeft}, {30, 10, kxTopRight}, {30, 30, kxBottomRight}, {10, 30, kxBottomLeft},
        {10, 20, kxLeftSide}, {30, 20, kxRightSide}, {20, 10, kxTopSide}, {20, 30, kxBottomSide},
        {20, 20, kxNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(v.GetGripAt(ox + c.x, oy + c.y), c.grip) << c.x << "," << c.y;
    v.SelectEllipse(20, 20, 10, 10, kxspReplace);
    EXPECT_EQ(v.GetGripAt(ox + 15, oy + 20), kxNone);
}

// ---------------------------------------------------------------------------------------
// magic wand and feathering

TEST(ViewSelection, MagicWandModesAndSeedsOutside)
{
    SelView f(30, 20);
    TKestrixView& v = f.View;
    // Two separate dark squares on grey.
    TKXBitmap* b = v.GetKXBitmap();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool dark = (x >= 2 && x < 8 && y >= 2 && y < 8) || (x >= 20 && x < 24 && y >= 10 && y < 14);
            std::memset(b->GetScanLine(y) + x * 3, dark ? 0 : 0x80, 3);
        }
    struct Case {
        Kestrixproc::TKXMagicWandMode mode;
        int64_t pixels;
    } cases[] = {{Kestrixproc::kxwInclusive, 36}, {Kestrixproc::kxwExclusive, 36}, {Kestrixproc::kxwGlobal, 52}};
    for (const Case& c : cases) {
        v.DeSelect();
        v.MagicWandMode = c.mode;
        v.SelectMagicWand(4, 4, kxspReplace);
        EXPECT_TRUE(v.GetSelected()) << c.mode;
        EXPECT_EQ(CountMask(v.GetSelectionMask()), c.pixels) << c.mode;
        // Seeds outside, the width and height included, leave the selection.
        for (auto [x, y] : {std::pair{30, 5}, {5, 20}, {-1, 0}, {0, -1}}) {
            v.SelectMagicWand(x, y, kxspReplace);
            EXPECT_EQ(CountMask(v.GetSelectionMask()), c.pixels) << c.mode << " " << x << "," << y;
        }
    }
}

TEST(ViewSelection, FeatherSoftensOnlyEightBitMasks)
{
    SelView f(40, 40);
    TKestrixView& v = f.View;
    v.Select(10, 10, 30, 30, kxspReplace);
    v.MakeSelectionFeather(2);  // 1-bit: nothing
    EXPECT_EQ(CountMask(v.GetSelectionMask()), 400);
    EXPECT_EQ(v.GetPolySelCount(), 4);
    v.SetSelectionMaskDepth(8);
    v.Select(10, 10, 30, 30, kxspReplace);
    v.MakeSelectionFeather(2);
    TKXMask* m = v.GetSelectionMask();
    EXPECT_EQ(v.GetPolySelCount(), 0);
    EXPECT_EQ(m->GetPixel(20, 20), 255);
    EXPECT_GT(m->GetPixel(9, 20), 0);
    EXPECT_LT(m->GetPixel(9, 20), 128);
    EXPECT_GT(m->GetPixel(10, 20), 128);
    EXPECT_LT(m->GetPixel(10, 20), 255);
    EXPECT_EQ(m->GetPixel(0, 0), 0);
    EXPECT_LT(m->X1, 10);
    EXPECT_GT(m->X2, 29);
}

// ---------------------------------------------------------------------------------------
// resizing by grips and zooming to the selection

TEST(ViewSelection, ResizeByGripsTable)
{
    struct Case {
        TKXGrip grip;
        int x, y;
        bool keep;
        TKXGrip held;
        int x1, y1, x2, y2;  // the inclusive box after
    } cases[] = {
        {kxBottomRight, 60, 40, false, kxBottomRight, 10, 10, 60, 40},
        {kxTopLeft, 0, 5, false, kxTopLeft, 0, 5, 49, 29},
        {kxRightSide, 80, 90, false, kxRightSide, 10, 10, 80, 29},
        {kxTopSide, 70, 2, false, kxTopSide, 10, 2, 49, 29},
        // Dragged across the opposite corner: the grip held is mirrored both ways.
        {kxBottomRight, 5, 5, false, kxTopLeft, 6, 6, 9, 9},
        {kxBottomRight, 30, 5, false, kxTopRight, 10, 6, 30, 9},
        // Proportional: 41 x 21 keeps its ratio, y = Round(9 + 61 x 21 / 41) + 1.
        {kxBottomRight, 70, 0, true, kxBottomRight, 10, 10, 70, 40},
    };
    for (const Case& c : cases) {
        SelView f(100, 100, 140, 140);
        TKestrixView& v = f.View;
        v.Select(10, 10, 50, 30, kxspReplace);
        const int ox = v.GetOffsetX(), oy = v.GetOffsetY();
        v.BeginSelectResize(c.grip);
        SCOPED_TRACE(testing::Message() << c.grip << " to " << c.x << "," << c.y);
        EXPECT_EQ(v.SelectResizeEx(c.grip, ox + c.x, oy + c.y, c.keep), c.held);
        EXPECT_EQ(v.GetSelX1(), c.x1);
        EXPECT_EQ(v.GetSelY1(), c.y1);
        EXPECT_EQ(v.GetSelX2(), c.x2);
        EXPECT_EQ(v.GetSelY2(), c.y2);
        v.EndSelectResize();
        EXPECT_EQ(v.GetResizingGrip(), kxNone);
        EXPECT_EQ(CountMask(v.GetSelectionMask()), int64_t(c.x2 - c.x1 + 1) * (c.y2 - c.y1 + 1));
    }
}

TEST(ViewSelection, ZoomSelectionFillsTheClient)
{
    SelView f(100, 100, 100, 100);
    TKestrixView& v = f.View;
    v.SetScrollBars(ssNone);
    v.Select(20, 40, 45, 50, kxspReplace);  // 25 x 10
    v.ZoomSelection(true);
    EXPECT_FALSE(v.GetSelected());
    EXPECT_DOUBLE_EQ(v.GetZoom(), 400);
    EXPECT_EQ(v.GetViewX(), 80);
    EXPECT_EQ(v.GetViewY(), 160 - (100 - 40) / 2);
    v.Select(0, 0, 1, 5, kxspReplace);  // narrower than 2: nothing
    v.ZoomSelection(true);
    EXPECT_TRUE(v.GetSelected());
}

TEST(ViewSelection, AspectRatioAndTimerSettersTakeEffect)
{
    SelView f(40, 40);
    TKestrixView& v = f.View;
    v.SetSelectionAspectRatio(0);  // a fixed size cannot be resized
    EXPECT_FALSE(v.GetSelectionOptions() & kxsoSizeable);
    EXPECT_FALSE(v.GetSelectionPolygon()->Sizeable);
    v.SetSelectionAspectRatio(0.5);
    EXPECT_TRUE(v.GetSelectionOptions() & kxsoSizeable);
    v.SetDelayTimer(55);
    EXPECT_EQ(v.GetTimerInterval(), 55);
    // A negative value lets the outline's drawing time set the pace, never below 210 ms.
    v.SetDelayTimer(-20);
    v.Select(5, 5, 20, 20, kxspReplace);
    v.FlushPaint();
    (void)v.ComposeClient();
    EXPECT_GE(v.GetTimerInterval(), 210);
}

TEST(ViewSelectionPaint, FilledSelectionShowsInvertedPixels)
{
    SelView f(40, 40, 60, 60);
    TKestrixView& v = f.View;
    v.SetSelectionOptions(kxsoFilled);
    v.Select(10, 10, 20, 20, kxspReplace);
    v.FlushPaint();
    const QImage shot = v.ComposeClient();
    const int ox = v.GetOffsetX(), oy = v.GetOffsetY();
    EXPECT_EQ(shot.pixel(ox + 15, oy + 15) & 0xFFFFFF, 0x7F7F7Fu);  // 0x80 inverted
    EXPECT_EQ(shot.pixel(ox + 30, oy + 30) & 0xFFFFFF, 0x808080u);
    TBitmap* bb = v.GetBackBuffer();
    EXPECT_EQ(bb->ScanLine(oy + 15)[(ox + 15) * 3], 0x80);  // only the window shows it
}

TEST(ViewSelectionPaint, DashedOutlinesReportEveryLine)
{
    SelView f(40, 40, 60, 60);
    TKestrixView& v = f.View;
    const int ox = v.GetOffsetX(), oy = v.GetOffsetY();
    struct Line {
        int polygon, point, x, y;
        bool operator==(const Line&) const = default;
    };
    std::vector<Line> got;
    v.OnDrawPolygon = [&](TObject* Sender, int polygon, int point, TCanvas* Canvas, int x, int y) {
        EXPECT_EQ(Sender, &v);
        EXPECT_NE(Canvas, nullptr);
        got.push_back({polygon, point, x - ox, y - oy});
    };
    // Two sub-polygons: each is closed back to its first point.
    TKXAnimPolygon* p = v.AnimPolygonNew(clRed, clBlue, false, false);
    for (TPoint q : {TPoint{5, 5}, TPoint{15, 5}, TPoint{15, 15}, kBreak, TPoint{20, 20}, TPoint{30, 20}})
        v.AnimPolygonAddPt(p, q.X, q.Y);
    v.ComposeClient();
    EXPECT_EQ(got, (std::vector<Line>{{1, 1, 15, 5}, {1, 2, 15, 15}, {1, 0, 5, 5}, {1, 5, 30, 20}, {1, 4, 20, 20}}));

    // A rectangle runs on the last pixel inside its exclusive corner.
    got.clear();
    v.AnimPolygonClear(p);
    for (TPoint q : {TPoint{10, 10}, TPoint{30, 10}, TPoint{30, 30}, TPoint{10, 30}})
        v.AnimPolygonAddPt(p, q.X, q.Y);
    QImage shot = v.ComposeClient();
    EXPECT_EQ(got, (std::vector<Line>{{1, 1, 29, 10}, {1, 2, 29, 29}, {1, 3, 10, 29}, {1, 3, 10, 29}}));
    EXPECT_EQ(shot.pixel(ox + 30, oy + 20), qRgb(0x80, 0x80, 0x80));
    EXPECT_NE(shot.pixel(ox + 29, oy + 20), qRgb(0x80, 0x80, 0x80));
    // Other polygons carry the dash on from side to side: 19 pixels along the top leave
    // the counter at 3, so the right side's second pixel is already Color2.
    EXPECT_EQ(shot.pixel(ox + 29, oy + 10), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(ox + 29, oy + 11), qRgb(0, 0, 255));

    // The selection polygon restarts the dash on every side, in SelColor1 and SelColor2.
    v.AnimPolygonEnabled(p, false);
    v.SetSelColor1(clLime);
    v.SetSelColor2(clFuchsia);
    EXPECT_EQ(v.GetSelectionPolygon()->Color1, clLime);
    EXPECT_EQ(v.GetSelectionPolygon()->Color2, clFuchsia);
    v.SetSelectionOptions(kxsoAnimated);  // no grips over the outline
    for (TPoint q : {TPoint{10, 10}, TPoint{30, 10}, TPoint{30, 30}, TPoint{10, 30}})
        v.AnimPolygonAddPt(v.GetSelectionPolygon(), q.X, q.Y);
    got.clear();
    shot = v.ComposeClient();
    EXPECT_EQ(got.size(), 4u);
    for (const Line& l : got)
        EXPECT_EQ(l.polygon, 0);
    for (TPoint q : {TPoint{29, 11}, TPoint{29, 13}, TPoint{28, 29}, TPoint{10, 13}})
        EXPECT_EQ(shot.pixel(ox + q.X, oy + q.Y), qRgb(0, 255, 0)) << q.X << "," << q.Y;
    EXPECT_EQ(shot.pixel(ox + 29, oy + 14), qRgb(255, 0, 255));
    EXPECT_EQ(shot.pixel(ox + 20, oy + 20), qRgb(0x80, 0x80, 0x80));
}

TEST(ViewSelectionPaint, RemoveLastAndEnabled)
{
    SelView f(40, 40, 60, 60);
    TKestrixView& v = f.View;
    const TPoint a{1, 1}, b{9, 1}, c{9, 9}, d{20, 20}, e{30, 20};
    struct Case {
        const char* name;
        std::vector<TPoint> before, after;
    } cases[] = {
        {"two sub-polygons", {a, b, c, kBreak, d, e}, {a, b, c}},
        {"one sub-polygon", {a, b, c}, {}},
        {"ends with a break", {a, b, kBreak}, {a, b}},
        {"empty", {}, {}},
    };
    TKXAnimPolygon* p = v.AnimPolygonNew(clRed, clBlue, false, false);
    for (const Case& k : cases) {
        p->Points = k.before;
        v.AnimPolygonRemoveLast(p);
        EXPECT_EQ(p->Points, k.after) << k.name;
    }

    const int ox = v.GetOffsetX(), oy = v.GetOffsetY();
    p->Points = {a, b, c};
    EXPECT_NE(v.ComposeClient().pixel(ox + 5, oy + 1), qRgb(0x80, 0x80, 0x80));
    v.AnimPolygonEnabled(p, false);
    EXPECT_FALSE(p->Visible);
    EXPECT_EQ(v.ComposeClient().pixel(ox + 5, oy + 1), qRgb(0x80, 0x80, 0x80));
    v.AnimPolygonEnabled(p, true);
    EXPECT_NE(v.ComposeClient().pixel(ox + 5, oy + 1), qRgb(0x80, 0x80, 0x80));
}

namespace {
// Counts the repaint requests the view makes.
class TCountingView : public TKestrixView {
public:
    int Invalidates = 0;
    void Invalidate() override
    {
        ++Invalidates;
        TKestrixView::Invalidate();
    }
};
}  // namespace

TEST(ViewSelectionPaint, PolygonEditsWaitForThePaintLock)
{
    TCountingView v;
    v.SetBounds(0, 0, 60, 60);
    v.GetKXBitmap()->Allocate(40, 40, kx24RGB);
    v.Update();
    TKXAnimPolygon* keep = v.AnimPolygonNew(clRed, clBlue, false, false);
    TKXAnimPolygon* gone = v.AnimPolygonNew(clRed, clBlue, false, false);
    keep->Points = {TPoint{1, 1}, TPoint{9, 1}, TPoint{9, 9}};
    const std::pair<const char*, std::function<void()>> edits[] = {
        {"AnimPolygonEnabled", [&] { v.AnimPolygonEnabled(keep, false); }},
        {"AnimPolygonDel", [&] { v.AnimPolygonDel(gone); }},
        {"AnimPolygonClear", [&] { v.AnimPolygonClear(keep); }},
    };
    v.LockPaint();
    for (const auto& [name, edit] : edits) {
        v.Invalidates = 0;
        edit();
        EXPECT_EQ(v.Invalidates, 0) << name;
    }
    v.UnLockPaint();
    EXPECT_FALSE(keep->Visible);
    // Unlocked, each edit repaints.
    v.Invalidates = 0;
    v.AnimPolygonEnabled(keep, true);
    EXPECT_GT(v.Invalidates, 0);
    TKXAnimPolygon* third = v.AnimPolygonNew(clRed, clBlue, false, false);
    v.Invalidates = 0;
    v.AnimPolygonDel(third);
    EXPECT_GT(v.Invalidates, 0);
}

TEST(ViewSelectionPaint, GripStyleColoursAndSizes)
{
    SelView f(40, 40, 60, 60);
    TKestrixView& v = f.View;
    const int ox = v.GetOffsetX(), oy = v.GetOffsetY();
    v.Select(10, 10, 30, 30, kxspReplace);
    // Default: black edges, white inside, 11 x 11 squares, side grips too.
    QImage shot = v.ComposeClient();
    EXPECT_EQ(shot.pixel(ox + 5, oy + 7), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(ox + 7, oy + 7), qRgb(255, 255, 255));
    EXPECT_EQ(shot.pixel(ox + 18, oy + 7), qRgb(255, 255, 255));

    v.SetSelectionGripStyle(clRed, clLime, bsSolid, 3, false);
    EXPECT_EQ(v.GripSize, 3);
    EXPECT_FALSE(v.ExtendedGrips);
    shot = v.ComposeClient();
    EXPECT_EQ(shot.pixel(ox + 7, oy + 8), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(ox + 8, oy + 8), qRgb(0, 255, 0));
    EXPECT_EQ(shot.pixel(ox + 6, oy + 8), qRgb(0x80, 0x80, 0x80));
    EXPECT_EQ(shot.pixel(ox + 20, oy + 8), qRgb(0x80, 0x80, 0x80));  // no side grip
    EXPECT_EQ(v.GetGripAt(ox + 13, oy + 10), kxTopLeft);
    EXPECT_EQ(v.GetGripAt(ox + 14, oy + 14), kxNone);

    // A clear brush leaves the inside of the grip as it was.
    v.SetSelectionGripStyle(clRed, clLime, bsClear, 3, true);
    shot = v.ComposeClient();
    EXPECT_EQ(shot.pixel(ox + 8, oy + 8), qRgb(0x80, 0x80, 0x80));
    EXPECT_EQ(shot.pixel(ox + 7, oy + 8), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(ox + 20, oy + 7), qRgb(255, 0, 0));
}

// OnSelectionChange ends a mouse operation; a selection made by a call only repaints, so a
// handler may select on another view (mirroring) without the views calling each other.
struct MirrorView : TKestrixView {
    using TKestrixView::DoSelectionChange;
    MirrorView()
    {
        SetBorderStyle(bsNone);
        SetBounds(0, 0, 120, 120);
        GetKXBitmap()->Allocate(40, 40, kx24RGB);
        GetKXBitmap()->Fill(0x00808080);
        Update();
        SelectionBase = kxsbBitmap;
    }
};

TEST(ViewSelection, CallsDoNotFireSelectionChange)
{
    MirrorView a, b;
    int changesA = 0, changesB = 0;
    a.OnSelectionChange = [&](TObject*) {
        ++changesA;
        b.Select(a.GetSelX1(), a.GetSelY1(), a.GetSelX2() + 1, a.GetSelY2() + 1, kxspReplace);
    };
    b.OnSelectionChange = [&](TObject*) {
        ++changesB;
        a.Select(b.GetSelX1(), b.GetSelY1(), b.GetSelX2() + 1, b.GetSelY2() + 1, kxspReplace);
    };
    MirrorView& v = a;
    const std::function<void()> calls[] = {
        [&] { v.Select(2, 2, 10, 10, kxspReplace); },
        [&] { v.SelectEllipse(20, 20, 10, 10, kxspAdd); },
        [&] { v.SelectRoundRect(5, 5, 30, 30, 3, 3, kxspReplace); },
        [&] { v.SelectMagicWand(1, 1, kxspReplace); },
        [&] { v.InvertSelection(); },
        [&] { v.MoveSelection(1, 1); },
        [&] { v.SelectCustom(); },
        [&] { v.DeSelect(); },
    };
    for (const auto& call : calls)
        call();
    EXPECT_EQ(changesA, 0);
    EXPECT_EQ(changesB, 0);
    // The end of a mouse operation reports once; the mirror follows without reporting back.
    v.Select(2, 2, 10, 10, kxspReplace);
    v.DoSelectionChange();
    EXPECT_EQ(changesA, 1);
    EXPECT_EQ(changesB, 0);
    EXPECT_EQ(b.GetSelX2(), 9);
}
