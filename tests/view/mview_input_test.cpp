// The thumbnail view's selection by mouse and keys (driven through Qt's events with
// QTest), its multiple selection and the frame player.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "view/kestrixmview.h"

namespace {

// A shown view of Count items in Columns columns of 40 x 40 cells (borders 4), 200 x 120
// client pixels, no scroll bars.
struct InputView {
    QWidget Parent;
    TKestrixMView* V;
    std::vector<int> Selects, Deselects;
    int BitmapChanges = 0;
    explicit InputView(int Count, int Columns = 4)
    {
        Parent.resize(220, 140);
        V = new TKestrixMView(nullptr, &Parent);
        V->SetBorderStyle(bsNone);
        V->SetScrollBars(ssNone);
        V->SetBounds(0, 0, 200, 120);
        V->SetThumbWidth(40);
        V->SetThumbHeight(40);
        V->SetGridWidth(Columns);
        for (int i = 0; i < Count; ++i)
            V->AppendImage2(8, 8, kx24RGB);
        Parent.show();
        QApplication::processEvents();
        V->Update();
        V->Deselect();
        V->OnImageSelect = [this](TObject*, int i) { Selects.push_back(i); };
        V->OnImageDeselect = [this](TObject*, int i) { Deselects.push_back(i); };
        V->RegisterBitmapChangeEvent([this](TObject*, bool) { ++BitmapChanges; });
    }
    QPoint At(int Index) const
    {
        return QPoint(V->GetImageX(Index) - V->GetViewX() + 10, V->GetImageY(Index) - V->GetViewY() + 10);
    }
    void Click(int Index, Qt::KeyboardModifiers M = Qt::NoModifier)
    {
        QTest::mouseClick(V->viewport(), Qt::LeftButton, M, At(Index));
    }
    std::vector<int> Multi() const
    {
        std::vector<int> m;
        for (int i = 0; i < V->GetMultiSelectedImagesCount(); ++i)
            m.push_back(V->GetMultiSelectedImages(i));
        return m;
    }
};

struct ClickCase {
    const char* Name;
    bool Multi;
    TKXMMultiSelectionOptions Options;
    std::function<void(InputView&)> Act;
    int Selected;
    std::vector<int> MultiSelection;  // checked with Multi only
    std::vector<int> Selects;         // OnImageSelect, in order
};

TEST(MViewInput, ClickTable)
{
    const std::vector<ClickCase> cases = {
        {"click 3", false, 0, [](InputView& t) { t.Click(3); }, 3, {}, {3}},
        {"click 3 twice selects again", false, 0, [](InputView& t) { t.Click(3); t.Click(3); }, 3, {}, {3, 3}},
        {"SetSelectedItem is not user input", false, 0, [](InputView& t) { t.V->SetSelectedItem(2); }, 2, {}, {}},
        {"2 then Shift 5", true, 0,
         [](InputView& t) {
             t.Click(2);
             t.Click(5, Qt::ShiftModifier);
         },
         5, {2, 3, 4, 5}, {2, 2, 3, 4, 5}},
        {"region 1 then Shift 10", true, kxmoRegion,
         [](InputView& t) {
             t.Click(1);
             t.Click(10, Qt::ShiftModifier);
         },
         10, {1, 2, 5, 6, 9, 10}, {1, 1, 2, 5, 6, 9, 10}},
        {"Ctrl-click on the current item", true, 0,
         [](InputView& t) {
             t.Click(2);
             t.Click(2, Qt::ControlModifier);
         },
         -1, {}, {2}},
        {"Ctrl-click adds", true, 0,
         [](InputView& t) {
             t.Click(2);
             t.Click(7, Qt::ControlModifier);
         },
         7, {2, 7}, {2, 7}},
        {"double click", false, 0,
         [](InputView& t) {
             // As Qt delivers one: press, release, double click, release.
             t.Click(6);
             QTest::mouseDClick(t.V->viewport(), Qt::LeftButton, Qt::NoModifier, t.At(6));
             QTest::mouseRelease(t.V->viewport(), Qt::LeftButton, Qt::NoModifier, t.At(6));
         },
         6, {}, {6}},
        {"gap between cells", false, 0,
         [](InputView& t) { QTest::mouseClick(t.V->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2)); }, -1,
         {}, {}},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.Name);
        InputView t(12);
        t.V->SetEnableMultiSelect(c.Multi);
        t.V->SetMultiSelectionOptions(c.Options);
        const int changes = t.BitmapChanges;
        c.Act(t);
        EXPECT_EQ(t.V->GetSelectedItem(), c.Selected);
        if (c.Multi) {
            EXPECT_EQ(t.Multi(), c.MultiSelection);
        }
        EXPECT_EQ(t.Selects, c.Selects);
        if (c.Selected >= 0) {
            EXPECT_GT(t.BitmapChanges, changes) << "listeners hear of every selection";
        }
    }
}

TEST(MViewInput, KeysMoveTheSelection)
{
    // 3 columns, (120 - 4) div 44 = 2 rows wholly visible: a page is 6 items.
    InputView t(20, 3);
    t.V->SetSelectedItem(1);
    t.V->setFocus();
    QTest::keyClick(t.V, Qt::Key_PageDown);
    EXPECT_EQ(t.V->GetSelectedItem(), 7);
    EXPECT_EQ(t.Selects, std::vector<int>({7}));
    EXPECT_EQ(t.V->GetImageVisibility(7), 2) << "scrolled to show it";
    QTest::keyClick(t.V, Qt::Key_Right);
    EXPECT_EQ(t.V->GetSelectedItem(), 8);
    QTest::keyClick(t.V, Qt::Key_Down);
    EXPECT_EQ(t.V->GetSelectedItem(), 11);
    QTest::keyClick(t.V, Qt::Key_End);
    EXPECT_EQ(t.V->GetSelectedItem(), 19);
    QTest::keyClick(t.V, Qt::Key_Right);
    EXPECT_EQ(t.V->GetSelectedItem(), 19) << "nothing after the last";
    QTest::keyClick(t.V, Qt::Key_PageUp);
    EXPECT_EQ(t.V->GetSelectedItem(), 13);
    QTest::keyClick(t.V, Qt::Key_Home);
    EXPECT_EQ(t.V->GetSelectedItem(), 0);
    EXPECT_EQ(t.V->GetViewY(), 0);
    QTest::keyClick(t.V, Qt::Key_Left);
    EXPECT_EQ(t.V->GetSelectedItem(), 0);
    t.V->SetKeyInteract(0);
    QTest::keyClick(t.V, Qt::Key_Down);
    EXPECT_EQ(t.V->GetSelectedItem(), 0) << "keys move nothing without mkiMoveSelected";
}

TEST(MViewInput, DragRangeScrollAndDragState)
{
    InputView t(12);
    t.V->SetEnableMultiSelect(true);
    QTest::mousePress(t.V->viewport(), Qt::LeftButton, Qt::NoModifier, t.At(4));
    QTest::mouseMove(t.V->viewport(), t.At(5));
    QTest::mouseMove(t.V->viewport(), t.At(6));
    QTest::mouseRelease(t.V->viewport(), Qt::LeftButton, Qt::NoModifier, t.At(6));
    EXPECT_EQ(t.Multi(), std::vector<int>({4, 5, 6}));
    EXPECT_EQ(t.V->GetSelectedItem(), 6);

    // A drag begun on the press keeps the release from selecting; it ends there.
    InputView d(12);
    d.V->OnMouseDown = [&d](TObject*, TMouseButton, TShiftState, int, int) { d.V->KXBeginDrag(true); };
    d.V->SetMultiSelectionOptions(kxmoSelectOnMouseUp);
    d.Click(3);
    EXPECT_EQ(d.V->GetSelectedItem(), -1);
    EXPECT_FALSE(d.V->Dragging());
    d.V->OnMouseDown = nullptr;
    d.Click(3);
    EXPECT_EQ(d.V->GetSelectedItem(), 3) << "selected on the release";
    d.V->KXBeginDrag(true);
    EXPECT_FALSE(d.V->Dragging()) << "no button held: no drag";

    // mmiScroll: dragging moves the view by the mouse's way.
    InputView s(40, 4);
    s.V->SetMouseInteract(mmiScroll);
    ASSERT_GT(s.V->GetMaximumViewY(), 30);
    QTest::mousePress(s.V->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 80));
    QTest::mouseMove(s.V->viewport(), QPoint(50, 50));
    EXPECT_EQ(s.V->GetViewY(), 30);
    QTest::mouseRelease(s.V->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_EQ(s.V->GetViewY(), 30);
}

TEST(MViewInput, MultipleSelectionCalls)
{
    InputView t(6);
    t.V->SetEnableMultiSelect(true);
    t.V->SelectAll();
    EXPECT_EQ(t.Multi(), std::vector<int>({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(t.V->GetSelectedItem(), 5);
    t.V->UnSelectImage(5);
    EXPECT_EQ(t.V->GetSelectedItem(), -1);
    EXPECT_FALSE(t.V->IsSelected(5));
    t.V->BeginSelectImages();
    for (int i : {4, 1, 3})
        t.V->SetSelectedItem(i);
    EXPECT_EQ(t.V->GetSelectedItem(), -1) << "a batch only grows the list";
    t.V->EndSelectImages();
    EXPECT_EQ(t.Multi(), std::vector<int>({4, 1, 3}));
    EXPECT_EQ(t.V->GetSelectedItem(), 3);
    EXPECT_EQ(t.V->GetMultiSelectedImages(9), -1);

    // Deleted from the highest index down.
    std::vector<int> deleted;
    t.V->RegisterBitmapChangeEvent([&](TObject*, bool) {
        if (t.V->LastOp == 2)
            deleted.push_back(t.V->LastOpIdx);
    });
    t.V->DeleteSelectedImages();
    EXPECT_EQ(deleted, std::vector<int>({4, 3, 1}));
    EXPECT_EQ(t.V->GetImageCount(), 3);
}

TEST(MViewInput, Player)
{
    InputView t(3);
    for (int i = 0; i < 3; ++i)
        t.V->SetImageDelayTime(i, std::vector<int>{0, 50, 500}[i]);
    t.V->SetSelectedItem(1);
    t.V->SetPlaying(true);
    EXPECT_TRUE(t.V->GetPlaying());
    EXPECT_EQ(t.V->GetSelectedItem(), -1) << "playing deselects";
    EXPECT_EQ(t.V->GetDisplayMode(), mdSingle);
    EXPECT_EQ(t.V->GetPlayInterval(), 10) << "frame 0 asks for at least 10 ms";
    t.V->PlayFrame();
    EXPECT_EQ(t.V->GetPlayInterval(), 50);
    t.V->PlayFrame();
    EXPECT_EQ(t.V->GetPlayInterval(), 500) << "the last frame, then frame 0 again";
    EXPECT_EQ(t.V->GetVisibleFrame(), 0);
    t.V->SetDisplayMode(mdGrid);
    EXPECT_EQ(t.V->GetDisplayMode(), mdSingle) << "only remembered while playing";
    t.V->SetPlaying(false);
    EXPECT_EQ(t.V->GetPlayInterval(), 0);
    EXPECT_EQ(t.V->GetSelectedItem(), 1) << "selection and mode come back";
    EXPECT_EQ(t.V->GetDisplayMode(), mdGrid);

    t.V->SetRepeatPlay(false);
    t.V->SetPlaying(true);
    t.V->PlayFrame();
    t.V->PlayFrame();
    EXPECT_FALSE(t.V->GetPlaying()) << "stops once the last frame shows";
    EXPECT_EQ(t.V->GetVisibleFrame(), 0);
    EXPECT_EQ(t.V->GetPlayInterval(), 0);

    t.V->SetRepeatPlay(true);
    t.V->SetPlaying(true);
    EXPECT_TRUE(t.V->GetPlaying());
    t.V->AppendImage();
    EXPECT_FALSE(t.V->GetPlaying()) << "an insert stops playing";

    // A real tick advances the frame.
    t.V->SetPlaying(true);
    const int before = t.V->GetVisibleFrame();
    QTest::qWait(300);
    EXPECT_NE(t.V->GetVisibleFrame(), before);
    t.V->SetPlaying(false);

    InputView e(0);
    e.V->SetPlaying(true);
    EXPECT_EQ(e.V->GetPlayInterval(), 0) << "nothing to play: no timer";
    e.V->SetPlaying(false);
    e.V->AppendImage2(4, 4, kx24RGB);
    e.V->SetPlaying(true);
    EXPECT_EQ(e.V->GetPlayInterval(), 10);
}

TEST(MViewInput, VisibleFrameWithTransition)
{
    InputView t(3);
    t.V->SetDisplayMode(mdSingle);
    t.V->GetTransitionEffects()->Clock = [] { return 0u; };
    t.V->SetVisibleFrame(1);
    EXPECT_EQ(t.V->GetVisibleFrame(), 1) << "no effect: at once";
    EXPECT_FALSE(t.V->GetTransitionRunning());

    uint32_t now = 1000;
    t.V->GetTransitionEffects()->Clock = [&now] { return now; };
    t.V->SetTransitionEffect(kxttCrossDissolve);
    t.V->SetTransitionDuration(200);
    t.V->SetVisibleFrame(2);
    EXPECT_EQ(t.V->GetVisibleFrame(), 2);
    ASSERT_TRUE(t.V->GetTransitionRunning());
    EXPECT_EQ(t.V->GetPaintLockCount(), 1) << "the engine keeps the view's painting off the window";
    TKXTransitionEffects* e = t.V->GetTransitionEffects();
    EXPECT_EQ(e->GetWidth(), 40);
    EXPECT_EQ(e->GetHeight(), 40);
    e->TimerEvent();
    now += 250;
    e->TimerEvent();
    EXPECT_FALSE(t.V->GetTransitionRunning());
    EXPECT_EQ(t.V->GetPaintLockCount(), 0);
    t.V->SetVisibleFrame(9);
    EXPECT_EQ(t.V->GetVisibleFrame(), 2) << "outside the items: nothing";
}

}  // namespace
