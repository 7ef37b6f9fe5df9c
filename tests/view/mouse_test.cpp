// View mouse interaction: mode combination rules, zoom clicks, drag scrolling, rectangle,
// polygon and fixed-size selections, moving a selection, layers and cursors. Handlers are
// called directly, as the control's event translation would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QObject>

#include <climits>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "view/kestrixview.h"

namespace {

class MouseView : public TKestrixView {
public:
    using TKestrixView::TKestrixView;
    using TKestrixView::KeyDown;
    using TKestrixView::KeyUp;
    using TKestrixView::MouseDown;
    using TKestrixView::MouseMove;
    using TKestrixView::MouseUp;
    using TKestrixView::WMLButtonDblClk;

    void Click(int X, int Y, TMouseButton B = mbLeft, TShiftState S = 0)
    {
        MouseDown(B, S, X, Y);
        MouseUp(B, S, X, Y);
    }
    void Drag(int X1, int Y1, const std::vector<TPoint>& Path, TShiftState S = 0)
    {
        MouseDown(mbLeft, S | ssLeft, X1, Y1);
        for (const TPoint& p : Path)
            MouseMove(S | ssLeft, p.X, p.Y);
        MouseUp(mbLeft, S, Path.back().X, Path.back().Y);
    }
};

// A 400 x 300 image in a 200 x 150 client: at 100 % it starts at the client origin.
struct MouseFixture {
    QObject Owner;
    MouseView* View;
    int Changes = 0;
    MouseFixture()
    {
        View = new MouseView(&Owner);
        View->SetBorderStyle(bsNone);
        View->SetBounds(0, 0, 200, 150);
        View->GetKXBitmap()->Allocate(400, 300, kx24RGB);
        View->GetKXBitmap()->Fill(0x00808080);
        View->Update();
        View->show();
        QCoreApplication::processEvents();
        View->Update();  // limits for the shown client size
        View->CursorPosHook = [] { return TPoint{50, 50}; };  // over the drawn area
        View->OnSelectionChange = [this](TObject*) { ++Changes; };
    }
};

constexpr TKXMouseInteract Z = miZoom, S = miScroll, Sel = miSelect, Poly = miSelectPolygon,
                           Circ = miSelectCircle, SZ = miSelectZoom, Wand = miSelectMagicWand,
                           Lasso = miSelectLasso, ML = miMoveLayers, RL = miResizeLayers;

// The layers' drawn rectangles come from a paint.
void PaintOnce(TKestrixView& V)
{
    TBitmap bb;
    bb.SetPixelFormat(pf24bit);
    bb.SetSize(V.GetClientWidth(), V.GetClientHeight());
    V.PaintToEx(&bb, nullptr, nullptr);
}

}  // namespace

TEST(ViewMouse, SetMouseInteractCombinesModesByTheFirstRuleThatApplies)
{
    struct Case {
        TKXMouseInteract From, To, Expect;
    };
    const Case cases[] = {
        {0, Z | S | Sel, Z | S},          // scroll newly added wins
        {Z, ML | Z, ML},                  // zoom not new: layer modes alone
        {0, Sel | Poly, Sel},             // select before polygon
        {0, Poly | Z, Poly},              // polygon alone
        {0, Circ | Z | Wand, Circ | Z},   // circle keeps zoom
        {0, Lasso | Z, Lasso | Z},
        {0, SZ | Z | Wand, SZ | Z},
        {0, Z | ML | RL | Wand, Z},       // zoom drops wand and layer modes
        {Z, Z | Wand, Wand},              // wand alone
        {Sel, Sel | RL, RL},              // layer modes only
        {ML, ML | RL, ML | RL},
        {Z | S, Z, Z},                    // nothing new: kept as given
    };
    for (const Case& c : cases) {
        MouseFixture f;
        f.View->SetMouseInteract(c.From);
        f.View->SetMouseInteract(c.To);
        EXPECT_EQ(f.View->GetMouseInteract(), c.Expect) << c.From << " -> " << c.To;
    }
}

TEST(ViewMouse, LegacyLayerSwitchesAreViewsOfTheModeBits)
{
    MouseFixture f;
    f.View->MouseResizeLayers = true;
    EXPECT_EQ(f.View->GetMouseInteract(), RL);
    EXPECT_TRUE(bool(f.View->MouseResizeLayers));
    EXPECT_FALSE(bool(f.View->MouseMoveLayers));
    f.View->MouseMoveLayers = true;
    EXPECT_EQ(f.View->GetMouseInteract(), ML | RL);
    f.View->MouseResizeLayers = false;
    EXPECT_EQ(f.View->GetMouseInteract(), ML);
}

TEST(ViewMouse, ZoomClicksStepInAndOut)
{
    struct Case {
        double From;
        TMouseButton Button;
        double Expect;
    };
    const Case cases[] = {
        {50, mbLeft, 75},   {150, mbLeft, 250}, {1, mbLeft, 2},    {33, mbLeft, 50},  {100, mbLeft, 200},
        {150, mbRight, 100}, {300, mbRight, 200}, {2, mbRight, 2}, {60, mbRight, 50}, {25, mbRight, 10},
        {3, mbRight, 2},     {200, mbRight, 100},
    };
    for (const Case& c : cases) {
        MouseFixture f;
        f.View->SetMouseInteract(Z);
        f.View->SetZoom(c.From);
        ASSERT_EQ(f.View->GetZoom(), c.From);
        f.View->Click(40, 30, c.Button);
        EXPECT_EQ(f.View->GetZoomX(), c.Expect) << c.From << " button " << c.Button;
        EXPECT_EQ(f.View->GetZoomY(), c.Expect);
    }
}

TEST(ViewMouse, ZoomClickHonoursEventsBoundMovementAndButtons)
{
    MouseFixture f;
    f.View->SetMouseInteract(Z);
    f.View->OnZoomIn = [](TObject*, double& z) { z = 400; };
    f.View->Click(40, 30);
    EXPECT_EQ(f.View->GetZoom(), 400);
    // A side past 2^24 pixels: ignored.
    f.View->OnZoomIn = [](TObject*, double& z) { z = 1e7; };
    f.View->Click(40, 30);
    EXPECT_EQ(f.View->GetZoom(), 400);
    f.View->OnZoomIn = nullptr;
    // Movement between down and up is no click.
    f.View->MouseDown(mbLeft, ssLeft, 40, 30);
    f.View->MouseUp(mbLeft, 0, 45, 30);
    EXPECT_EQ(f.View->GetZoom(), 400);
    // A right press while the left is held is ignored, and so is its release.
    f.View->MouseDown(mbLeft, ssLeft, 40, 30);
    f.View->MouseDown(mbRight, ssLeft | ssRight, 40, 30);
    f.View->MouseUp(mbRight, ssLeft, 40, 30);
    EXPECT_EQ(f.View->GetZoom(), 400);
    f.View->MouseUp(mbLeft, 0, 40, 30);
    EXPECT_EQ(f.View->GetZoom(), 500);
    // Without miZoom no button zooms.
    f.View->SetMouseInteract(Sel);
    f.View->Click(40, 30, mbRight);
    EXPECT_EQ(f.View->GetZoom(), 500);
}

TEST(ViewMouse, DragScrollsByTheMouseOffset)
{
    MouseFixture f;
    f.View->SetMouseInteract(S);
    f.View->SetViewXY(50, 40);
    f.View->MouseDown(mbLeft, ssLeft, 100, 100);
    f.View->MouseMove(ssLeft, 80, 90);
    EXPECT_EQ(f.View->GetViewX(), 70);
    EXPECT_EQ(f.View->GetViewY(), 50);
    f.View->MouseMove(ssLeft, 130, 120);
    EXPECT_EQ(f.View->GetViewX(), 20);
    EXPECT_EQ(f.View->GetViewY(), 20);
    f.View->MouseUp(mbLeft, 0, 60, 70);
    EXPECT_EQ(f.View->GetViewX(), 90);
    EXPECT_EQ(f.View->GetViewY(), 70);
    f.View->MouseScrollRate = 2;
    f.View->Drag(100, 100, {{95, 100}});
    EXPECT_EQ(f.View->GetViewX(), 100);
    EXPECT_EQ(f.View->GetViewY(), 70);
}

TEST(ViewMouse, RectangleDragSelectsAndReportsOnce)
{
    MouseFixture f;
    f.View->SetMouseInteract(Sel);
    f.View->Drag(10, 10, {{30, 20}, {60, 40}});
    EXPECT_EQ(f.Changes, 1);
    EXPECT_TRUE(f.View->GetSelected());
    EXPECT_EQ(f.View->GetSelX1(), 10);
    EXPECT_EQ(f.View->GetSelY1(), 10);
    EXPECT_EQ(f.View->GetSelX2(), 59);
    EXPECT_EQ(f.View->GetSelY2(), 39);
    TKXMask* m = f.View->GetSelectionMask();
    EXPECT_NE(m->GetPixel(59, 39), 0);
    EXPECT_EQ(m->GetPixel(60, 39), 0);
    EXPECT_EQ(m->GetPixel(9, 10), 0);
}

TEST(ViewMouse, ClickOutsideDeselectsClickInsideKeeps)
{
    MouseFixture f;
    f.View->SetMouseInteract(Sel);
    f.View->Drag(10, 10, {{60, 40}});
    f.Changes = 0;
    f.View->Click(30, 25);  // inside: a move by nothing
    EXPECT_TRUE(f.View->GetSelected());
    EXPECT_EQ(f.View->GetSelX2(), 59);
    EXPECT_EQ(f.Changes, 1);
    f.View->Click(150, 120);
    EXPECT_FALSE(f.View->GetSelected());
    EXPECT_EQ(f.View->GetPolySelCount(), 0);
    EXPECT_EQ(f.Changes, 2);
}

TEST(ViewMouse, DraggingInsideMovesTheSelection)
{
    MouseFixture f;
    f.View->SetMouseInteract(Sel);
    f.View->Drag(10, 10, {{60, 40}});
    f.Changes = 0;
    f.View->Drag(30, 25, {{33, 26}, {35, 28}});
    EXPECT_EQ(f.Changes, 1);
    EXPECT_EQ(f.View->GetSelX1(), 15);
    EXPECT_EQ(f.View->GetSelY1(), 13);
    EXPECT_EQ(f.View->GetSelX2(), 64);
    EXPECT_EQ(f.View->GetSelY2(), 42);
    EXPECT_NE(f.View->GetSelectionMask()->GetPixel(64, 42), 0);
    EXPECT_EQ(f.View->GetSelectionMask()->GetPixel(10, 10), 0);
}

TEST(ViewMouse, ShiftDragReplacesOnlyItsOwnRectangle)
{
    MouseFixture f;
    f.View->SetMouseInteract(Sel);
    f.View->Drag(10, 10, {{30, 30}});
    f.View->Drag(100, 100, {{150, 140}, {120, 120}}, ssShift);
    const TPoint brk{TKXMask::PolygonSeparator, TKXMask::PolygonSeparator};
    ASSERT_EQ(f.View->GetPolySelCount(), 9);
    EXPECT_EQ(f.View->GetPolySel(0), (TPoint{10, 10}));
    EXPECT_EQ(f.View->GetPolySel(4), brk);
    EXPECT_EQ(f.View->GetPolySel(5), (TPoint{100, 100}));
    EXPECT_EQ(f.View->GetPolySel(7), (TPoint{120, 120}));
    TKXMask* m = f.View->GetSelectionMask();
    EXPECT_NE(m->GetPixel(20, 20), 0);
    EXPECT_NE(m->GetPixel(110, 110), 0);
    EXPECT_EQ(m->GetPixel(130, 130), 0);
}

TEST(ViewMouse, FixedSizeClickPlacesACentredSquare)
{
    MouseFixture f;
    f.View->SetMouseInteract(Sel);
    f.View->SetZoom(200);
    f.View->SetViewXY(0, 0);
    f.View->SetSelectionAspectRatio(0);
    f.View->SelectionAbsWidth = f.View->SelectionAbsHeight = 100;
    f.View->Click(150, 130);  // bitmap (75, 65)
    EXPECT_TRUE(f.View->GetSelected());
    EXPECT_EQ(f.View->GetSelX1(), 25);
    EXPECT_EQ(f.View->GetSelY1(), 15);
    EXPECT_EQ(f.View->GetSelX2() - f.View->GetSelX1() + 1, 100);
    EXPECT_EQ(f.View->GetSelY2() - f.View->GetSelY1() + 1, 100);
}

TEST(ViewMouse, PolygonClicksCloseOnDoubleClickWithoutADoubledPoint)
{
    MouseFixture f;
    f.View->SetMouseInteract(Poly);
    f.View->Click(10, 10);
    f.View->Click(80, 10);
    f.View->Click(80, 60);
    EXPECT_EQ(f.Changes, 0);
    EXPECT_EQ(f.View->GetPolySelCount(), 3);
    // The double click as the control delivers it: press, release, double click, release.
    f.View->Click(10, 60);
    f.View->WMLButtonDblClk(0, 10, 60);
    f.View->MouseUp(mbLeft, 0, 10, 60);
    const std::vector<TPoint> expect{{10, 10}, {80, 10}, {80, 60}, {10, 60}};
    ASSERT_EQ(f.View->GetPolySelCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.View->GetPolySel(i), expect[size_t(i)]) << i;
    EXPECT_EQ(f.Changes, 1);
    EXPECT_NE(f.View->GetSelectionMask()->GetPixel(40, 30), 0);
    EXPECT_EQ(f.View->GetSelectionMask()->GetPixel(100, 30), 0);
    // A new click starts a new polygon.
    f.View->Click(150, 100);
    EXPECT_EQ(f.View->GetPolySelCount(), 1);
}

TEST(ViewMouse, ChangingModeAbandonsThePolygonInProgress)
{
    MouseFixture f;
    f.View->SetMouseInteract(Poly);
    f.View->Click(10, 10);
    f.View->Click(80, 10);
    f.View->Click(80, 60);
    f.View->Click(10, 60);
    f.View->SetMouseInteract(Sel);
    EXPECT_EQ(f.View->GetPolySelCount(), 3);
    // No polygon left open: a double click does nothing.
    f.Changes = 0;
    f.View->WMLButtonDblClk(0, 150, 120);
    EXPECT_EQ(f.Changes, 0);
}

TEST(ViewMouse, LayersMoveByDragAndResizeByGrip)
{
    MouseFixture f;
    MouseView& v = *f.View;
    const int idx = v.LayersAdd();
    v.GetKXBitmap()->Allocate(20, 10, kx24RGB);
    v.GetKXBitmap()->Fill(0x000000FF);
    TKXLayer* l = v.GetLayer(idx);
    l->PosX = 30;
    l->PosY = 20;
    v.SetLayersCurrent(0);
    v.Update();
    PaintOnce(v);
    std::vector<TKXLayerEvent> ev;
    v.OnLayerNotify = [&](TObject*, TKXLayer*, TKXLayerEvent e) { ev.push_back(e); };
    v.SetMouseInteract(ML);
    v.Drag(35, 25, {{40, 27}, {45, 29}});
    EXPECT_EQ(v.GetLayersCurrent(), idx);
    EXPECT_EQ(l->PosX, 40);
    EXPECT_EQ(l->PosY, 24);
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev.front(), kxlSelected);
    EXPECT_EQ(ev.back(), kxlMoved);
    // Locked: no move.
    l->Locked = true;
    v.Drag(45, 29, {{60, 40}});
    EXPECT_EQ(l->PosX, 40);
    l->Locked = false;
    // Resize by the bottom-right grip.
    v.SetMouseInteract(RL);
    PaintOnce(v);
    const TRect d = l->DrawnRect;
    ev.clear();
    v.Drag(d.Right, d.Bottom, {{d.Right + 10, d.Bottom + 6}});
    EXPECT_EQ(l->Width, 30);
    EXPECT_EQ(l->Height, 16);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back(), kxlResized);
}

TEST(ViewMouse, TempCursorsNeedAnOwnerAndShiftShowsTheAddVariant)
{
    MouseFixture f;
    MouseView& v = *f.View;
    v.SetCursor(crKXCross);
    v.SetTempCursor(crKXMove);
    EXPECT_EQ(v.GetShownCursor(), crKXMove);
    EXPECT_EQ(v.GetCursor(), crKXCross);
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::SizeAllCursor);
    v.RestoreCursor();
    EXPECT_EQ(v.GetShownCursor(), crKXCross);
    uint16_t key = VK_SHIFT;
    v.KeyDown(key, ssShift);
    EXPECT_EQ(v.GetShownCursor(), crKXCrossAdd);
    key = VK_SHIFT;
    v.KeyUp(key, 0);
    EXPECT_EQ(v.GetShownCursor(), crKXCross);
    // Over a selection the move cursor, over a grip the grip's one.
    v.SetMouseInteract(Sel);
    v.Drag(10, 10, {{60, 40}});
    v.MouseMove(0, 30, 25);
    EXPECT_EQ(v.GetShownCursor(), crKXMove);
    v.MouseMove(0, 60, 40);
    EXPECT_EQ(v.GetShownCursor(), crKXSizeNWSE);
    v.MouseMove(0, 150, 120);
    EXPECT_EQ(v.GetShownCursor(), crKXCross);

    MouseView lone;
    lone.SetCursor(crKXCross);
    lone.SetTempCursor(crKXMove);
    EXPECT_EQ(lone.GetShownCursor(), crKXCross);
}

TEST(ViewMouse, AutoScrollFollowsACursorPastTheDrawnArea)
{
    MouseFixture f;
    MouseView& v = *f.View;
    v.SetMouseInteract(Sel);
    TPoint cursor{250, 50};  // right of the last drawn column
    v.CursorPosHook = [&] {
        const TPoint c = cursor;
        cursor = TPoint{100, 50};  // back over the image once scrolled
        return c;
    };
    EXPECT_TRUE(v.MouseMoveScroll());
    EXPECT_EQ(v.GetViewX(), 250 - (v.GetClientWidth() - 1));
    EXPECT_EQ(v.GetViewY(), 0);
    // Past the end of the image: stops where it can.
    v.CursorPosHook = [] { return TPoint{-1000, -1000}; };
    EXPECT_TRUE(v.MouseMoveScroll());
    EXPECT_EQ(v.GetViewX(), 0);
    EXPECT_FALSE(v.MouseMoveScroll());
}

TEST(ViewMouse, CircleLassoAndZoomSelectionModes)
{
    struct Case {
        TKXMouseInteract Mode;
        std::vector<TPoint> Path;
        TPoint In, Out;
    };
    const Case cases[] = {
        // A circle of radius 30 around (100, 75).
        {Circ, {{115, 90}, {130, 105}}, {100, 100}, {100, 110}},
        // A freehand box.
        {Lasso, {{100, 10}, {100, 60}, {10, 60}}, {70, 45}, {150, 30}},
    };
    for (const Case& c : cases) {
        MouseFixture f;
        f.View->SetMouseInteract(c.Mode);
        const TPoint start = c.Mode == Circ ? TPoint{100, 75} : TPoint{10, 10};
        f.View->Drag(start.X, start.Y, c.Path);
        EXPECT_EQ(f.Changes, 1) << c.Mode;
        TKXMask* m = f.View->GetSelectionMask();
        EXPECT_NE(m->GetPixel(c.In.X, c.In.Y), 0) << c.Mode;
        EXPECT_EQ(m->GetPixel(c.Out.X, c.Out.Y), 0) << c.Mode;
        // A click without movement deselects.
        f.View->Click(180, 140);
        EXPECT_FALSE(f.View->GetSelected()) << c.Mode;
        EXPECT_EQ(f.Changes, 2) << c.Mode;
    }
    MouseFixture f;
    f.View->SetMouseInteract(SZ);
    f.View->Drag(10, 10, {{60, 40}});
    EXPECT_GT(f.View->GetZoom(), 100);  // the dragged rectangle fills the view
    EXPECT_FALSE(f.View->GetSelected());  // the earlier (empty) selection is back
    EXPECT_EQ(f.View->SavedSelectionsCount(), 0);
}

TEST(ViewMouse, MagicWandClickSelectsOnceAndLeavesNoWaitCursor)
{
    MouseFixture f;
    f.View->SetMouseInteract(Wand);
    f.View->SetCursor(crKXCross);
    f.View->Click(50, 50);
    EXPECT_TRUE(f.View->GetSelected());
    EXPECT_NE(f.View->GetSelectionMask()->GetPixel(300, 250), 0);  // one uniform colour
    EXPECT_EQ(f.Changes, 1);
    EXPECT_EQ(f.View->GetShownCursor(), crKXCross);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(ViewMouse, QtDoubleClickSequenceClosesThePolygon)
{
    MouseFixture f;
    MouseView& v = *f.View;
    v.SetMouseInteract(Poly);
    auto send = [&](QEvent::Type T, int X, int Y, Qt::MouseButtons Held) {
        const QPointF p(X, Y);
        QMouseEvent e(T, p, v.viewport()->mapToGlobal(p), Qt::LeftButton, Held, Qt::NoModifier);
        QCoreApplication::sendEvent(v.viewport(), &e);
    };
    const TPoint pts[] = {{10, 10}, {80, 10}, {80, 60}, {10, 60}};
    for (const TPoint& p : pts) {
        send(QEvent::MouseButtonPress, p.X, p.Y, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, p.X, p.Y, Qt::NoButton);
    }
    send(QEvent::MouseButtonDblClick, 10, 60, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 10, 60, Qt::NoButton);
    EXPECT_EQ(v.GetPolySelCount(), 4);
    EXPECT_EQ(f.Changes, 1);
    EXPECT_NE(v.GetSelectionMask()->GetPixel(40, 30), 0);
}

TEST(ViewMouse, RubberLineFollowsTheMouseWhileDrawingAPolygon)
{
    MouseFixture f;
    MouseView& v = *f.View;
    v.SetMouseInteract(Poly);
    v.Click(10, 10);
    v.Click(80, 10);
    v.MouseMove(0, 80, 60);
    v.FlushPaint();
    const QImage on = v.ComposeClient();
    EXPECT_NE(on.pixel(80, 35) & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(on.pixel(120, 35) & 0xFFFFFF, 0x808080u);
    v.MouseMove(0, 150, 10);
    v.FlushPaint();
    EXPECT_EQ(v.ComposeClient().pixel(80, 35) & 0xFFFFFF, 0x808080u);  // moved away
}

TEST(ViewMouse, ExtremeCoordinatesInEveryModeStayInBounds)
{
    const TKXMouseInteract modes[] = {Z, S, Sel, Poly, Circ, SZ, Wand, Lasso, ML, RL};
    for (TKXMouseInteract m : modes) {
        MouseFixture f;
        MouseView& v = *f.View;
        v.LayersAdd();
        v.SetLayersCurrent(0);
        PaintOnce(v);
        v.SetMouseInteract(m);
        v.CursorPosHook = [] { return TPoint{INT_MIN, INT_MAX}; };
        v.Drag(INT_MAX, INT_MIN, {{INT_MIN, INT_MAX}, {0, 0}, {INT_MAX, INT_MAX}});
        v.Click(INT_MIN, INT_MIN, mbRight);
        v.WMLButtonDblClk(0, INT_MAX, INT_MAX);
        v.MouseUp(mbLeft, 0, INT_MAX, INT_MAX);
        for (int i = 0; i < v.GetPolySelCount(); ++i) {
            const TPoint p = v.GetPolySel(i);
            if (p.X == TKXMask::PolygonSeparator)
                continue;
            EXPECT_GE(p.X, 0) << m;
            EXPECT_LE(p.X, v.GetBitmapWidth()) << m;
        }
        EXPECT_LE(v.GetZoom(), 1e6) << m;
    }
}

TEST(ViewMouse, HandlersDuringAMouseOperationSeeTheApplicationsSelectionBase)
{
    MouseFixture f;
    MouseView& v = *f.View;
    v.SelectionBase = kxsbBitmap;
    v.SetMouseInteract(Sel);
    std::vector<TKXSelectionBase> seen;
    v.OnBeforeSelectionChange = [&](TObject*) { seen.push_back(v.SelectionBase); };
    v.OnSelectionChanging = [&](TObject*) { seen.push_back(v.SelectionBase); };
    v.Drag(10, 10, {{30, 20}, {60, 40}});
    ASSERT_GE(seen.size(), 2u);
    for (TKXSelectionBase b : seen)
        EXPECT_EQ(b, kxsbBitmap);
    EXPECT_EQ(v.SelectionBase, kxsbBitmap);
    EXPECT_EQ(v.GetSelX1(), 10);  // the drag itself worked in client coordinates (100 %)
    EXPECT_EQ(v.GetSelX2(), 59);
}

TEST(ViewMouse, KeepProportionalSnapsPolygonEdges)
{
    MouseFixture f;
    MouseView& v = *f.View;
    v.SetMouseInteract(Poly);
    v.KeepSelectionProportional = true;
    v.Click(10, 10);
    v.Click(80, 13);  // nearly horizontal: snapped onto the row of the last point
    v.Click(83, 60);  // nearly vertical: snapped onto its column
    v.WMLButtonDblClk(0, 83, 60);
    ASSERT_GE(v.GetPolySelCount(), 3);
    EXPECT_EQ(v.GetPolySel(1).Y, 10);
    EXPECT_EQ(v.GetPolySel(2).X, v.GetPolySel(1).X);
}

// The ants hold still while a shape is dragged, and no grip is offered over a rectangle
// still being drawn; they march again once the mouse is up.
TEST(ViewMouse, AntsAndGripsWaitForTheDragToEnd)
{
    MouseFixture f;
    MouseView& v = *f.View;
    v.SetMouseInteract(Sel);
    v.Drag(10, 10, {{60, 40}});
    v.MouseDown(mbLeft, ssLeft, 100, 80);  // outside: a new rectangle
    v.MouseMove(ssLeft, 150, 120);
    const int phase = v.GetSelectionPhase();
    v.TimerEvent();
    v.TimerEvent();
    EXPECT_EQ(v.GetSelectionPhase(), phase);
    EXPECT_EQ(v.GetGripAt(100, 80), kxNone);
    v.MouseUp(mbLeft, 0, 150, 120);
    EXPECT_EQ(v.GetGripAt(100, 80), kxTopLeft);
    v.TimerEvent();
    EXPECT_EQ(v.GetSelectionPhase(), (phase + 1) % 10);
}

// While a rectangle is dragged its polygon is the selection: the box queries follow the
// mouse, and a rectangle added with Shift shows its dashed outline beside the old selection.
TEST(ViewMouse, RectangleBeingDrawnIsTheSelection)
{
    MouseFixture f;
    MouseView& v = *f.View;
    v.SetMouseInteract(Sel);
    v.SetSelectionOptions(kxsoAnimated);  // no grips over the outlines
    int x2 = -1, y2 = -1;
    v.OnSelectionChanging = [&](TObject*) {
        x2 = v.GetSelX2();
        y2 = v.GetSelY2();
    };
    v.MouseDown(mbLeft, ssLeft, 10, 10);
    v.MouseMove(ssLeft, 60, 40);
    EXPECT_EQ(v.GetSelX1(), 10);
    EXPECT_EQ(v.GetSelY1(), 10);
    EXPECT_EQ(x2, 59);
    EXPECT_EQ(y2, 39);
    v.MouseUp(mbLeft, 0, 60, 40);
    EXPECT_EQ(v.GetSelX2(), 59);

    // A second rectangle with Shift: its top edge shows over the window while dragging.
    v.MouseDown(mbLeft, ssLeft | ssShift, 100, 80);
    v.MouseMove(ssLeft | ssShift, 150, 120);
    v.FlushPaint();
    const QImage shot = v.ComposeClient();
    int marked = 0;
    for (int x = 102; x < 148; ++x)
        marked += shot.pixel(v.XBmp2Scr(x), v.YBmp2Scr(80)) != qRgb(0x80, 0x80, 0x80);
    EXPECT_GT(marked, 20);
    v.MouseUp(mbLeft, ssShift, 150, 120);
    EXPECT_NE(v.GetSelectionMask()->GetPixel(20, 20), 0);
    EXPECT_NE(v.GetSelectionMask()->GetPixel(120, 100), 0);
}
