// Mouse interaction of the vector view: inserting lines and other kinds, the order of the
// events the morphing application pairs lines by, selection by click and rubber band,
// grips, polylines, angles, mode rules and undo bookkeeping. Handlers are called directly,
// as the control's event translation would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "view/kestrixvect.h"

namespace {

class VectView : public TKestrixVect {
public:
    using TKestrixVect::TKestrixVect;
    using TKestrixVect::MouseDown;
    using TKestrixVect::MouseMove;
    using TKestrixVect::MouseUp;

    void Click(int X, int Y, TShiftState S = 0)
    {
        MouseDown(mbLeft, S | ssLeft, X, Y);
        MouseUp(mbLeft, S, X, Y);
    }
    void DoubleClickAt(int X, int Y)
    {
        MouseDown(mbLeft, ssLeft, X, Y);
        MouseUp(mbLeft, 0, X, Y);
        MouseDown(mbLeft, ssLeft | ssDouble, X, Y);
        MouseUp(mbLeft, 0, X, Y);
    }
    void Drag(int X1, int Y1, const std::vector<TPoint>& Path, TShiftState S = 0)
    {
        MouseDown(mbLeft, S | ssLeft, X1, Y1);
        for (const TPoint& p : Path)
            MouseMove(S | ssLeft, p.X, p.Y);
        MouseUp(mbLeft, S, Path.back().X, Path.back().Y);
    }
    // The objects' drawn vertices come from a paint.
    void PaintOnce()
    {
        TBitmap bb;
        bb.SetPixelFormat(pf24bit);
        bb.SetSize(GetClientWidth(), GetClientHeight());
        PaintToEx(&bb, nullptr, nullptr);
    }
};

// A 400 x 300 image in a 300 x 200 client: at 100 % client and image points agree.
struct VectFixture {
    QObject Owner;
    VectView* View;
    std::vector<std::string> Log;
    explicit VectFixture(int CW = 300, int CH = 200)
    {
        View = new VectView(&Owner);
        View->SetBorderStyle(bsNone);
        View->SetBounds(0, 0, CW, CH);
        View->GetKXBitmap()->Allocate(400, 300, kx24RGB);
        View->GetKXBitmap()->Fill(0x00FFFFFF);
        View->Update();
        View->show();
        QCoreApplication::processEvents();
        View->Update();
        View->CursorPosHook = [] { return TPoint{50, 50}; };  // inside: no auto-scroll
    }
    void LogEvents()
    {
        VectView* v = View;
        v->OnBeforeVectorialChanged = [this](TObject*) { Log.push_back("before"); };
        v->OnVectorialChanged = [this](TObject*) { Log.push_back("changed"); };
        v->OnSelectObject = [this, v](TObject*) { Log.push_back("select " + std::to_string(v->GetSelObjCount())); };
        v->OnNewObject = [this](TObject*, int h) { Log.push_back("new " + std::to_string(h)); };
    }
};

TRect R(VectView* V, int h) { return V->GetObjRect(h); }

}  // namespace

TEST(VectMouse, LineDragFiresTheFiveEventsAndSelectsOnlyTheNewLine)
{
    VectFixture f;
    f.View->SetMouseInteractVt(miPutLine);
    f.LogEvents();
    f.View->Drag(10, 20, {{40, 30}, {110, 60}});
    EXPECT_EQ(f.Log, (std::vector<std::string>{"before", "select 0", "new 0", "select 1", "changed"}));
    ASSERT_EQ(f.View->GetObjCount(), 1);
    EXPECT_EQ(f.View->GetObjKind(0), kxkLINE);
    EXPECT_EQ(R(f.View, 0), Rect(10, 20, 110, 60));
    ASSERT_EQ(f.View->GetSelObjCount(), 1);
    EXPECT_EQ(f.View->GetSelObjects(0), 0);
}

TEST(VectMouse, LinesKeepTheirDirectionAndCtrlSnaps)
{
    struct Case {
        TPoint From, To;
        TShiftState Shift;
        TRect Expect;
    };
    const Case cases[] = {
        {{110, 60}, {10, 20}, 0, Rect(110, 60, 10, 20)},      // right to left: not reordered
        {{0, 0}, {100, 20}, ssCtrl, Rect(0, 0, 100, 0)},      // horizontal
        {{0, 0}, {20, 100}, ssCtrl, Rect(0, 0, 0, 100)},      // vertical
    };
    for (const Case& c : cases) {
        VectFixture f;
        f.View->SetMouseInteractVt(miPutLine);
        f.View->Drag(c.From.X, c.From.Y, {c.To}, c.Shift);
        ASSERT_EQ(f.View->GetObjCount(), 1);
        EXPECT_EQ(R(f.View, 0), c.Expect);
    }
    // Neither clearly horizontal nor vertical: 45 degrees.
    VectFixture f;
    f.View->SetMouseInteractVt(miPutLine);
    f.View->Drag(0, 0, {{100, 80}}, ssCtrl);
    const TRect r = R(f.View, 0);
    EXPECT_EQ(std::abs(r.Right - r.Left), std::abs(r.Bottom - r.Top));
    EXPECT_GT(r.Right, 0);
}

TEST(VectMouse, AClickStampsTheTemplateSizeUnlessUnstampMode)
{
    {
        VectFixture f;
        f.View->SetMouseInteractVt(miPutLine);
        f.View->Click(30, 40);
        ASSERT_EQ(f.View->GetObjCount(), 1);
        EXPECT_EQ(R(f.View, 0), Rect(30, 40, 93, 103));  // the template is 0..63
    }
    {
        VectFixture f;
        f.View->ObjPlaceCentered = true;
        f.View->SetMouseInteractVt(miPutBox);
        f.View->Click(100, 100);
        ASSERT_EQ(f.View->GetObjCount(), 1);
        EXPECT_EQ(R(f.View, 0), Rect(69, 69, 132, 132));
    }
    {
        VectFixture f;
        f.View->SetMouseInteractVt(miPutLine | miUnStampMode);
        f.LogEvents();
        f.View->Click(30, 40);
        EXPECT_EQ(f.View->GetObjCount(), 0);
        EXPECT_TRUE(f.Log.empty());
        f.View->Drag(10, 10, {{50, 50}});  // a drag still inserts
        EXPECT_EQ(f.View->GetObjCount(), 1);
    }
}

TEST(VectMouse, ATemplateWithoutSizeablePlacesItsSizeAtTheRelease)
{
    VectFixture f;
    f.View->SetObjStyle(kxhTemplate, kxvsSelectable | kxvsMoveable | kxvsVisible);
    f.View->SetMouseInteractVt(miPutBox);
    f.View->Drag(10, 10, {{50, 30}, {80, 90}});
    ASSERT_EQ(f.View->GetObjCount(), 1);
    EXPECT_EQ(R(f.View, 0), Rect(80, 90, 143, 153));
}

TEST(VectMouse, OtherKindsAreInsertedNormalised)
{
    const struct {
        TKXMouseInteractVt Mode;
        TKXVObjectKind Kind;
    } cases[] = {{miPutBox, kxkBOX},     {miPutEllipse, kxkELLIPSE}, {miPutBitmap, kxkBITMAP},
                 {miPutText, kxkTEXT},   {miPutMemo, kxkMEMO},       {miPutRuler, kxkRULER},
                 {miPutLineLabel, kxkLINELABEL}};
    for (const auto& c : cases) {
        VectFixture f;
        f.View->SetMouseInteractVt(c.Mode);
        f.LogEvents();
        f.View->Drag(120, 90, {{60, 40}});
        ASSERT_EQ(f.View->GetObjCount(), 1) << int(c.Kind);
        EXPECT_EQ(f.View->GetObjKind(0), c.Kind);
        const bool keepsOrder = c.Kind == kxkRULER || c.Kind == kxkLINELABEL;
        EXPECT_EQ(R(f.View, 0), keepsOrder ? Rect(120, 90, 60, 40) : Rect(60, 40, 120, 90)) << int(c.Kind);
        // A new text or memo opens its editor (ObjEditNewText), which reports the change when
        // it closes; every other kind reports it at once.
        if (c.Kind == kxkTEXT || c.Kind == kxkMEMO) {
            EXPECT_EQ(f.View->GetObjTextEditMode(), 0) << int(c.Kind);
            f.View->CancelInteracts();
            EXPECT_EQ(f.View->GetObjTextEditMode(), -1);
        }
        EXPECT_EQ(f.Log.back(), "changed");
    }
}

TEST(VectMouse, DragLenMeasuresWithoutInserting)
{
    VectFixture f;
    f.View->SetMouseInteractVt(miDragLen);
    double ended = -1;
    f.View->OnDragLenEnd = [&](TObject*, double V) { ended = V; };
    f.View->Drag(10, 10, {{39, 49}});
    EXPECT_EQ(f.View->GetObjCount(), 0);
    EXPECT_DOUBLE_EQ(ended, 50.0);  // (30, 40) measured with the end pixel included
    EXPECT_FALSE(f.View->GetHintVisible());
}

// The morphing application's wiring: each new line is copied to the other view, selections
// are mirrored under a busy flag, and Delete removes the selected pairs.
TEST(VectMouse, TwoWiredViewsKeepEveryPairUnderOneHandle)
{
    VectFixture a, b;
    bool busy = false;
    std::vector<std::string> log;
    auto wire = [&](VectView* self, VectView* other) {
        self->OnNewObject = [&, self, other](TObject*, int h) {
            log.push_back("new");
            self->CopyObjectTo(h, other);
            other->UnSelAllObjects();
        };
        self->OnSelectObject = [&, self, other](TObject*) {
            if (busy)
                return;
            busy = true;
            other->UnSelAllObjectsNU();
            for (int i = 0; i < self->GetSelObjCount(); ++i)
                other->AddSelObjectNS(self->GetSelObjects(i));
            busy = false;
        };
    };
    wire(a.View, b.View);
    wire(b.View, a.View);
    a.View->SetMouseInteractVt(miPutLine);
    b.View->SetMouseInteractVt(miPutLine);
    a.View->Drag(10, 20, {{110, 60}});
    EXPECT_EQ(log.size(), 1u);
    ASSERT_EQ(b.View->GetObjCount(), 1);
    EXPECT_EQ(b.View->GetObjKind(0), kxkLINE);
    EXPECT_EQ(R(b.View, 0), Rect(10, 20, 110, 60));
    ASSERT_EQ(a.View->GetSelObjCount(), 1);
    ASSERT_EQ(b.View->GetSelObjCount(), 1);
    EXPECT_EQ(b.View->GetSelObjects(0), 0);

    b.View->Drag(30, 30, {{90, 10}});
    a.View->Drag(5, 150, {{200, 120}});
    // Delete the selected pair (the last line), as the application's key handler does.
    while (a.View->GetSelObjCount() > 0) {
        const int h = a.View->GetSelObjects(0);
        a.View->RemoveObject(h);
        b.View->RemoveObject(h);
    }
    ASSERT_EQ(a.View->GetObjCount(), 2);
    ASSERT_EQ(b.View->GetObjCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const int h = a.View->GetObjFromIndex(i);
        EXPECT_EQ(b.View->GetObjFromIndex(i), h);
        EXPECT_EQ(R(a.View, h), R(b.View, h));
    }
    // The freed top slot is reused by the next pair in both views.
    a.View->Drag(50, 50, {{60, 80}});
    EXPECT_EQ(a.View->GetObjFromIndex(2), b.View->GetObjFromIndex(2));
}

TEST(VectMouse, ClickSelectionFiresAndHonoursShiftAndPickDistance)
{
    VectFixture f;
    for (int y : {20, 60}) {
        TKXVObject o = *f.View->GetObj(kxhTemplate);
        o.Kind = kxkLINE;
        o.x1 = 10;
        o.y1 = y;
        o.x2 = 110;
        o.y2 = y;
        f.View->AddVObject(o);
    }
    f.View->SetMouseInteractVt(miObjectSelect);
    f.LogEvents();
    f.View->Click(50, 21);
    EXPECT_EQ(f.Log, (std::vector<std::string>{"select 0", "select 1"}));
    EXPECT_TRUE(f.View->IsSelObject(0));
    f.View->Click(50, 59, ssShift);
    EXPECT_EQ(f.View->GetSelObjCount(), 2);
    // A shift-click on a selected object: the press defers, the release removes it.
    f.View->Click(60, 20, ssShift);
    EXPECT_EQ(f.View->GetSelObjCount(), 1);
    EXPECT_TRUE(f.View->IsSelObject(1));
    // A plain click on the selected one keeps it alone.
    f.View->Click(60, 60);
    EXPECT_EQ(f.View->GetSelObjCount(), 1);
    // Too far with a pick distance: nothing, and without shift the selection empties.
    f.View->ObjPickDistance = 5;
    f.View->Click(60, 66);
    EXPECT_EQ(f.View->GetSelObjCount(), 0);
    f.View->Click(60, 65);
    EXPECT_EQ(f.View->GetSelObjCount(), 1);
}

TEST(VectMouse, RubberBandSelectsWhatLiesInside)
{
    VectFixture f;
    const TRect rects[] = {Rect(10, 10, 40, 40), Rect(50, 50, 90, 80), Rect(100, 10, 200, 190)};
    for (const TRect& r : rects) {
        TKXVObject o = *f.View->GetObj(kxhTemplate);
        o.Kind = kxkBOX;
        o.x1 = r.Left;
        o.y1 = r.Top;
        o.x2 = r.Right;
        o.y2 = r.Bottom;
        f.View->AddVObject(o);
    }
    f.View->SetMouseInteractVt(miObjectSelect);
    f.View->Drag(5, 5, {{50, 50}, {95, 95}});
    EXPECT_EQ(f.View->GetSelObjCount(), 2);
    EXPECT_TRUE(f.View->IsSelObject(0));
    EXPECT_TRUE(f.View->IsSelObject(1));
    EXPECT_FALSE(f.View->IsSelObject(2));
}

TEST(VectMouse, GripsMoveAndResizeAndTheRectangleIsNormalisedAtRelease)
{
    VectFixture f;
    TKXVObject o = *f.View->GetObj(kxhTemplate);
    o.Kind = kxkBOX;
    o.x1 = 50;
    o.y1 = 50;
    o.x2 = 100;
    o.y2 = 80;
    f.View->AddVObject(o);
    f.View->SetMouseInteractVt(miObjectSelect);
    f.View->Click(75, 50);  // on the top side: selected
    ASSERT_EQ(f.View->GetSelObjCount(), 1);
    int grip = 0;
    EXPECT_EQ(f.View->FindSelGrip(100, 80, grip), 0);
    EXPECT_EQ(grip, 2);
    EXPECT_EQ(f.View->FindSelGrip(75, 80, grip), 0);
    EXPECT_EQ(grip, 9);
    f.LogEvents();
    // The bottom grip dragged above the top: flipped, then normalised.
    f.View->Drag(75, 80, {{75, 60}, {75, 30}});
    EXPECT_EQ(R(f.View, 0), Rect(50, 30, 100, 50));
    EXPECT_EQ(f.Log, (std::vector<std::string>{"before", "changed"}));
    // Moving by the body.
    f.View->Drag(60, 30, {{70, 40}});
    EXPECT_EQ(R(f.View, 0), Rect(60, 40, 110, 60));
    // A move handler may change the step.
    f.View->OnObjectMoveResize = [](TObject*, int, int Grip, int& dx, int& dy) {
        EXPECT_EQ(Grip, 3);
        dx = 0;
        (void)dy;
    };
    f.View->Drag(70, 40, {{90, 50}});
    EXPECT_EQ(R(f.View, 0), Rect(60, 50, 110, 70));
}

TEST(VectMouse, MovingStopsAtTheImageBorderOnlyWithoutMoveOutside)
{
    for (bool outside : {true, false}) {
        VectFixture f;
        TKXVObject o = *f.View->GetObj(kxhTemplate);
        o.Kind = kxkBOX;
        o.x1 = 10;
        o.y1 = 10;
        o.x2 = 50;
        o.y2 = 50;
        f.View->AddVObject(o);
        f.View->ObjMoveOutside = outside;
        f.View->SetMouseInteractVt(miObjectSelect);
        f.View->Click(50, 20);
        // Pressed on the right side: the mouse stays on the image while the box leaves it.
        f.View->Drag(50, 20, {{40, 20}, {0, 20}});
        EXPECT_EQ(f.View->GetObjLeft(0), outside ? -40 : 0) << outside;
    }
}

TEST(VectMouse, CtrlSnapOfALineEndWorksInImagePixelsAtAnyZoom)
{
    VectFixture f;
    f.View->SetZoom(200);
    f.View->SetViewXY(0, 0);
    TKXVObject o = *f.View->GetObj(kxhTemplate);
    o.Kind = kxkLINE;
    o.x1 = 10;
    o.y1 = 10;
    o.x2 = 60;
    o.y2 = 10;
    f.View->AddVObject(o);
    f.View->SetMouseInteractVt(miObjectSelect);
    const int ex = f.View->XBmp2Scr(60), ey = f.View->YBmp2Scr(10), mx = f.View->XBmp2Scr(35);
    f.View->Click(mx, ey);
    ASSERT_EQ(f.View->GetSelObjCount(), 1);
    // End 2 dragged 40 image pixels right and 6 down with Ctrl: stays horizontal.
    f.View->Drag(ex, ey, {{ex + 80, ey + 12}}, ssCtrl);
    EXPECT_EQ(R(f.View, 0), Rect(10, 10, 100, 10));
}

TEST(VectMouse, PolylineByClicksAndVertexEditing)
{
    VectFixture f;
    f.View->SetMouseInteractVt(miPutPolyLine);
    f.LogEvents();
    f.View->Click(10, 10);
    f.View->Click(100, 10);
    f.View->DoubleClickAt(100, 100);
    ASSERT_EQ(f.View->GetObjCount(), 1);
    EXPECT_EQ(f.View->GetBuildingPolyline(), -1);
    ASSERT_EQ(f.View->GetObjPolylinePointsCount(0), 3);
    EXPECT_EQ(f.View->GetObjPolylinePoints(0, 2), (TPoint{100, 100}));
    EXPECT_EQ(f.Log.back(), "new 0");
    EXPECT_TRUE(f.View->IsSelObject(0));

    f.View->SetMouseInteractVt(miEditPolyline);
    f.View->PaintOnce();
    // Click on a segment: a vertex is inserted there.
    f.View->Click(50, 10);
    ASSERT_EQ(f.View->GetObjPolylinePointsCount(0), 4);
    EXPECT_EQ(f.View->GetObjPolylinePoints(0, 1), (TPoint{50, 10}));
    f.View->PaintOnce();
    // Dragging a vertex moves it.
    f.View->Drag(50, 10, {{50, 30}});
    EXPECT_EQ(f.View->GetObjPolylinePoints(0, 1), (TPoint{50, 30}));
    f.View->PaintOnce();
    // Ctrl-click deletes vertices down to two, no further.
    f.View->Click(50, 30, ssCtrl);
    EXPECT_EQ(f.View->GetObjPolylinePointsCount(0), 3);
    f.View->PaintOnce();
    f.View->Click(100, 10, ssCtrl);
    EXPECT_EQ(f.View->GetObjPolylinePointsCount(0), 2);
    f.View->PaintOnce();
    f.View->Click(10, 10, ssCtrl);
    EXPECT_EQ(f.View->GetObjPolylinePointsCount(0), 2);
}

TEST(VectMouse, AngleByThreeClicks)
{
    VectFixture f;
    f.View->SetMouseInteractVt(miPutAngle);
    f.LogEvents();
    f.View->Click(60, 10);
    f.View->Click(10, 10);
    EXPECT_EQ(f.View->GetBuildingAngle(), 0);
    f.View->Click(10, 60);
    EXPECT_EQ(f.View->GetBuildingAngle(), -1);
    ASSERT_EQ(f.View->GetObjCount(), 1);
    EXPECT_EQ(f.View->GetObjKind(0), kxkANGLE);
    EXPECT_NEAR(f.View->GetAngleValue(0), 270, 1e-9);
    EXPECT_EQ(f.Log.back(), "new 0");
    EXPECT_TRUE(f.View->IsSelObject(0));
}

TEST(VectMouse, ModeSelectionKeepsTheFirstNewItem)
{
    struct Case {
        TKXMouseInteractVt From, To, Expect;
    };
    const Case cases[] = {
        {0, miPutLine | miPutBox, miPutLine},
        {miPutLine, miPutLine | miPutBox, miPutBox},
        {0, miObjectSelect | miUnStampMode, miObjectSelect | miUnStampMode},
        {miPutLine, miPutLine | miUnStampMode, miPutLine | miUnStampMode},  // nothing new: kept whole
        {0, miArea | miPutLine, miArea},
    };
    for (const Case& c : cases) {
        VectFixture f;
        f.View->SetMouseInteractVt(c.From);
        f.View->SetMouseInteractVt(c.To);
        EXPECT_EQ(f.View->GetMouseInteractVt(), c.Expect) << c.From << " -> " << c.To;
    }
    VectFixture f;
    f.View->SetMouseInteract(miSelect);
    f.View->SetMouseInteractVt(miPutLine);
    EXPECT_EQ(f.View->GetMouseInteract(), 0);  // the view's own modes go
    f.View->SetMouseInteract(miSelect);
    f.View->SetMouseInteractVt(miLineLen);
    EXPECT_EQ(f.View->GetMouseInteract(), miSelect);  // measuring keeps them
    EXPECT_TRUE(f.View->GetHintVisible());
}

TEST(VectMouse, AutoUndoKeepsASnapshotOnlyForGesturesThatChangedSomething)
{
    VectFixture f;
    f.View->SetObjAutoUndo(true);
    f.View->SetMouseInteractVt(miObjectSelect);
    f.View->Click(50, 50);  // nothing there
    EXPECT_EQ(f.View->GetObjUndoCount(), 0);
    f.View->SetMouseInteractVt(miPutLine);
    f.View->Drag(10, 10, {{50, 50}});
    EXPECT_EQ(f.View->GetObjUndoCount(), 1);
    ASSERT_TRUE(f.View->ObjUndo());
    EXPECT_EQ(f.View->GetObjCount(), 0);
}

TEST(VectMouse, ObjectEventsFireForClickOverAndDoubleClick)
{
    VectFixture f;
    TKXVObject o = *f.View->GetObj(kxhTemplate);
    o.Kind = kxkBOX;
    o.x1 = 20;
    o.y1 = 20;
    o.x2 = 60;
    o.y2 = 60;
    o.BrushStyle = bsSolid;
    f.View->AddVObject(o);
    f.View->SetMouseInteractVt(miObjectSelect);
    std::vector<std::string> log;
    f.View->OnObjectClick = [&](TObject*, int h) { log.push_back("click " + std::to_string(h)); };
    f.View->OnObjectOver = [&](TObject*, int h) { log.push_back("over " + std::to_string(h)); };
    f.View->OnObjectDblClick = [&](TObject*, int h) { log.push_back("dbl " + std::to_string(h)); };
    f.View->MouseMove(0, 30, 30);
    f.View->DoubleClickAt(30, 30);
    EXPECT_EQ(log, (std::vector<std::string>{"over 0", "click 0", "dbl 0", "click 0"}));
}

TEST(VectMouse, APolylineRemovedWhileBuiltIsForgotten)
{
    VectFixture f;
    f.View->SetMouseInteractVt(miPutPolyLine);
    f.View->Click(10, 10);
    f.View->RemoveAllObjects();
    TKXVObject o = *f.View->GetObj(kxhTemplate);
    o.Kind = kxkLINE;
    o.x1 = o.y1 = 100;
    o.x2 = o.y2 = 120;
    const int line = f.View->AddVObject(o);  // takes the freed slot
    f.View->Click(50, 50);
    EXPECT_EQ(R(f.View, line), Rect(100, 100, 120, 120));
    EXPECT_EQ(f.View->GetObjCount(), 2);
    EXPECT_EQ(f.View->GetObjKind(f.View->GetBuildingPolyline()), kxkPOLYLINE);
}

TEST(VectMouse, AltKeepsTheProportionsOfACornerResize)
{
    VectFixture f;
    TKXVObject o = *f.View->GetObj(kxhTemplate);
    o.Kind = kxkBOX;
    o.x1 = 20;
    o.y1 = 20;
    o.x2 = 120;
    o.y2 = 70;
    f.View->AddVObject(o);
    f.View->SetMouseInteractVt(miObjectSelect);
    f.View->Click(70, 20);
    // The far corner 40 pixels right: the height follows, 2:1.
    f.View->Drag(120, 70, {{140, 75}, {160, 70}}, ssAlt);
    EXPECT_EQ(R(f.View, 0), Rect(20, 20, 160, 90));
}
