// The main form as built: every control's name, class, place and caption, every event reaching
// its handler, the frame-count box, the start option, and the line-pairing edge cases.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/updown.h"
#include "app_fixture.h"
#include "core/bitmap.h"
#include "dialogs/savedialog.h"
#include "io/kestrixio.h"
#include "platform/color.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"
#include "view/kestrixview.h"

using apptest::TAppScope;

namespace {

// A line from (X1, Y1) to (X2, Y2) added to both views, as a pair.
void AddPair(TForm1* F, int X1, int Y1, int X2, int Y2)
{
    TKXVObject line;
    line.Kind = kxkLINE;
    line.x1 = X1;
    line.y1 = Y1;
    line.x2 = X2;
    line.y2 = Y2;
    line.PenColor = clRed;
    line.PenWidth = 2;
    F->SourceView->AddVObject(line);
    F->TargetView->AddVObject(line);
}

std::vector<int> Selection(TKestrixVect* V)
{
    std::vector<int> s;
    for (int i = 0; i < V->GetSelObjCount(); ++i)
        s.push_back(V->GetSelObjects(i));
    return s;
}

std::vector<TRect> Lines(TKestrixVect* V)
{
    std::vector<TRect> r;
    for (int i = 0; i < V->GetObjCount(); ++i)
        r.push_back(V->GetObjRect(V->GetObjFromIndex(i)));
    return r;
}

// A colour JPEG of the given size, written with our own writer.
void WriteJpeg(const std::string& Path, int W, int H, TColor Color)
{
    TKXBitmap bmp(W, H, kx24RGB);
    bmp.Fill(Color);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&bmp);
    io.SaveToFile(Path);
    ASSERT_FALSE(io.Aborting);
}

std::string ReadOption(const std::string& ConfigFile)
{
    std::string out;
    const int rc = kxtest::RunCommand(std::string(kxtest::kPython) +
                                          " -c \"import configparser,sys; c=configparser.ConfigParser(); "
                                          "c.read(sys.argv[1]); print(c['Options']['CreateSequenceAtStart'])\" '" +
                                          ConfigFile + "'",
                                      &out);
    EXPECT_EQ(rc, 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

}  // namespace

TEST(MainForm, EveryControlHasItsNameClassPlaceAndCaption)
{
    TAppScope app(false);
    TForm1* f = app.Start(false);

    EXPECT_EQ(f->objectName(), "Form1");
    EXPECT_EQ(f->windowTitle(), "Lineshift");
    EXPECT_EQ(f->minimumSize(), QSize(792, 573));
    EXPECT_EQ(f->maximumSize(), QSize(792, 573));
    EXPECT_TRUE(f->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(f->font().pointSize(), 8);

    struct Row {
        QWidget* W;
        const char* Name;
        const char* Class;
        QRect Bounds;
        const char* Caption;  // nullptr: no caption
        bool Enabled;
    };
    const Row rows[] = {
        {f->Label3, "Label3", "QLabel", {230, 546, 67, 13}, "Frames count:", true},
        {f->AddLinesButton, "AddLinesButton", "QToolButton", {651, 42, 102, 25}, "  Add lines", true},
        {f->EditLinesButton, "EditLinesButton", "QToolButton", {652, 72, 101, 25}, "    Edit lines", true},
        {f->Label4, "Label4", "QLabel", {686, 283, 41, 13}, "Frame: 0", true},
        {f->SpeedButton6, "SpeedButton6", "QToolButton", {652, 246, 101, 25}, "  Play", false},
        {f->SpeedButton1, "SpeedButton1", "QToolButton", {136, 8, 25, 25}, "", true},
        {f->SpeedButton2, "SpeedButton2", "QToolButton", {168, 8, 25, 25}, "", true},
        {f->SpeedButton3, "SpeedButton3", "QToolButton", {448, 8, 25, 25}, "", true},
        {f->SpeedButton4, "SpeedButton4", "QToolButton", {480, 8, 25, 25}, "", true},
        {f->CreateSequenceButton, "CreateSequenceButton", "QToolButton", {8, 540, 129, 25}, "Create sequence", true},
        {f->DeleteAllLinesButton, "DeleteAllLinesButton", "QToolButton", {652, 132, 101, 25}, "Delete all lines",
         true},
        {f->SaveLinesButton, "SaveLinesButton", "QToolButton", {652, 102, 101, 25}, "Save lines", true},
        {f->Button1, "Button1", "QToolButton", {652, 216, 101, 25}, "Save animation", true},
        {f->Edit1, "Edit1", "QLineEdit", {301, 543, 39, 21}, "16", true},
        {f->FramesCount, "FramesCount", "TUpDown", {340, 543, 17, 21}, nullptr, true},
        {f->CurrentFrame, "CurrentFrame", "QScrollBar", {632, 298, 153, 17}, nullptr, true},
        {f->CheckBox1, "CheckBox1", "QCheckBox", {149, 545, 73, 17}, "Symmetric", true},
        {f->SourceView, "SourceView", "TKestrixVect", {8, 40, 305, 273}, nullptr, true},
        {f->TargetView, "TargetView", "TKestrixVect", {320, 40, 305, 273}, nullptr, true},
        {f->KestrixMView1, "KestrixMView1", "TKestrixMView", {8, 320, 513, 209}, nullptr, true},
        {f->KestrixView1, "KestrixView1", "TKestrixView", {528, 320, 257, 249}, nullptr, true},
        {f->LoadSourceButton, "LoadSourceButton", "QPushButton", {8, 8, 105, 25}, "Load Source", true},
        {f->LoadTargetButton, "LoadTargetButton", "QPushButton", {320, 8, 105, 25}, "Load Target", true},
        {f->CheckBox2, "CheckBox2", "QCheckBox", {376, 545, 145, 17}, "Create sequence at start", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        ASSERT_NE(r.W, nullptr);
        EXPECT_EQ(r.W->objectName(), r.Name);
        EXPECT_EQ(r.W->parentWidget(), f);
        EXPECT_EQ(r.W->geometry(), r.Bounds);
        EXPECT_EQ(r.W->isEnabled(), r.Enabled);
        const QString cls = QString::fromLatin1(r.Class);
        if (cls.startsWith('Q'))
            EXPECT_TRUE(r.W->inherits(r.Class));
        else if (cls == "TUpDown")
            EXPECT_NE(dynamic_cast<TUpDown*>(r.W), nullptr);
        else if (cls == "TKestrixVect")
            EXPECT_NE(dynamic_cast<TKestrixVect*>(r.W), nullptr);
        else if (cls == "TKestrixMView")
            EXPECT_NE(dynamic_cast<TKestrixMView*>(r.W), nullptr);
        else
            EXPECT_NE(dynamic_cast<TKestrixView*>(r.W), nullptr);
        if (r.Caption) {
            QString text;
            if (auto* l = qobject_cast<QLabel*>(r.W))
                text = l->text();
            else if (auto* b = qobject_cast<QAbstractButton*>(r.W))
                text = b->text();
            else if (auto* e = qobject_cast<QLineEdit*>(r.W))
                text = e->text();
            EXPECT_EQ(text.toStdString(), r.Caption);
        }
        // Every button has a glyph; the check boxes have none.
        if (auto* b = qobject_cast<QAbstractButton*>(r.W); b && !qobject_cast<QCheckBox*>(r.W)) {
            EXPECT_FALSE(b->icon().isNull());
        }
    }

    // The two drawing modes: a radio group with "Add lines" down.
    EXPECT_TRUE(f->Group1->exclusive());
    EXPECT_EQ(f->Group1->buttons().size(), 2);
    EXPECT_TRUE(f->AddLinesButton->isCheckable() && f->AddLinesButton->isChecked());
    EXPECT_TRUE(f->EditLinesButton->isCheckable() && !f->EditLinesButton->isChecked());
    for (QToolButton* b : {f->SpeedButton6, f->SpeedButton1, f->CreateSequenceButton, f->Button1})
        EXPECT_FALSE(b->isCheckable());
    EXPECT_FALSE(f->CheckBox1->isChecked());
    EXPECT_TRUE(f->CheckBox2->isChecked());  // no stored option: on

    // The frame count and the frame bar.
    EXPECT_EQ(f->FramesCount->GetMin(), 2);
    EXPECT_EQ(f->FramesCount->GetMax(), 100);
    EXPECT_EQ(f->FramesCount->GetPosition(), 16);
    EXPECT_EQ(f->FramesCount->GetAssociate(), f->Edit1);
    EXPECT_FALSE(f->FramesCount->GetWrap());
    EXPECT_EQ(f->CurrentFrame->orientation(), Qt::Horizontal);
    EXPECT_EQ(f->CurrentFrame->minimum(), 0);
    EXPECT_EQ(f->CurrentFrame->maximum(), 100);
    EXPECT_EQ(f->CurrentFrame->value(), 0);

    // The views.
    for (TKestrixVect* v : {f->SourceView, f->TargetView}) {
        EXPECT_EQ(v->GetMouseInteractVt(), miPutLine);
        EXPECT_EQ(v->GetObjPenColor(kxhTemplate), clRed);
        EXPECT_EQ(v->GetObjPenWidth(kxhTemplate), 2);
        EXPECT_EQ(v->GetGripPen()->GetColor(), clBlue);
        EXPECT_TRUE(v->GetObjGraphicRender());
        EXPECT_TRUE(v->GetObjAntialias());
        EXPECT_EQ(v->GetObjCount(), 0);
    }
    EXPECT_STREQ(TKestrixView::KestrixVersion, "2.2.3");
    EXPECT_EQ(f->KestrixMView1->GetScrollBars(), ssHorizontal);
    EXPECT_EQ(f->KestrixMView1->GetThumbWidth(), 200);
    EXPECT_EQ(f->KestrixMView1->GetThumbHeight(), 200);
    EXPECT_EQ(f->KestrixMView1->GetSelectionWidth(), 0);
    EXPECT_EQ(f->KestrixMView1->GetSelectionColor(), clRed);
    EXPECT_EQ(f->KestrixMView1->GetThumbnailsBorderColor(), clBlack);
    EXPECT_TRUE(f->KestrixMView1->GetSoftShadow()->Enabled);
    EXPECT_EQ(f->KestrixMView1->GetImageCount(), 0);
    EXPECT_EQ(f->KestrixView1->GetScrollBars(), ssNone);

    // The save dialog of "Save animation".
    ASSERT_NE(f->SaveKestrixDialog1, nullptr);
    EXPECT_EQ(f->SaveKestrixDialog1->objectName(), "SaveKestrixDialog1");
    EXPECT_FALSE(f->SaveKestrixDialog1->GetExtendedDialog());
    EXPECT_EQ(f->SaveKestrixDialog1->GetOptions(), OpenOption(ofOverwritePrompt) | OpenOption(ofHideReadOnly));
    EXPECT_FALSE(f->SaveKestrixDialog1->GetAutoSetFilter());
    EXPECT_EQ(f->SaveKestrixDialog1->GetExOptions(), sdShowPreview | sdShowAdvanced);

    // The timers, both off.
    EXPECT_EQ(f->Timer1->objectName(), "Timer1");
    EXPECT_EQ(f->Timer1->interval(), 250);
    EXPECT_FALSE(f->Timer1->isActive());
    EXPECT_EQ(f->Timer2->objectName(), "Timer2");
    EXPECT_EQ(f->Timer2->interval(), 300);
    EXPECT_FALSE(f->Timer2->isActive());

    // The state of a new form.
    EXPECT_EQ(f->SourceFileName, "");
    EXPECT_EQ(f->TargetFileName, "");
    EXPECT_FALSE(f->Busy);
    EXPECT_TRUE(f->CreateAtStart);
}

TEST(MainForm, EveryEventReachesItsHandler)
{
    struct Case {
        const char* Event;
        // Sets up, fires the event through the control, and checks the handler's effect.
        std::function<void(TAppScope&, TForm1*)> Run;
    };
    const Case cases[] = {
        {"OnShow = FormShow",
         [](TAppScope&, TForm1* f) {
             f->show();
             QApplication::processEvents();
             EXPECT_EQ(f->SourceFileName, "1.jpg");
             EXPECT_EQ(f->TargetFileName, "2.jpg");
         }},
        {"AddLinesButton.OnClick",
         [](TAppScope&, TForm1* f) {
             f->EditLinesButton->click();
             f->AddLinesButton->click();
             EXPECT_EQ(f->TargetView->GetMouseInteractVt(), miPutLine);
         }},
        {"EditLinesButton.OnClick",
         [](TAppScope&, TForm1* f) {
             f->EditLinesButton->click();
             EXPECT_EQ(f->SourceView->GetMouseInteractVt(), miObjectSelect);
             EXPECT_EQ(f->TargetView->GetMouseInteractVt(), miObjectSelect);
         }},
        {"SpeedButton6.OnClick",
         [](TAppScope&, TForm1* f) {
             f->show();
             QApplication::processEvents();
             f->FramesCount->SetPosition(2);
             f->CreateSequenceButton->click();
             f->SpeedButton6->click();
             EXPECT_TRUE(f->Timer1->isActive());
         }},
        {"SpeedButton1..4.OnClick",
         [](TAppScope&, TForm1* f) {
             f->SourceView->SetZoom(100);
             f->TargetView->SetZoom(100);
             f->SpeedButton1->click();
             EXPECT_DOUBLE_EQ(f->SourceView->GetZoom(), 125);
             f->SpeedButton2->click();
             f->SpeedButton2->click();
             EXPECT_DOUBLE_EQ(f->SourceView->GetZoom(), 80);
             f->SpeedButton3->click();
             EXPECT_DOUBLE_EQ(f->TargetView->GetZoom(), 125);
             f->SpeedButton4->click();
             EXPECT_DOUBLE_EQ(f->TargetView->GetZoom(), 100);
         }},
        {"CreateSequenceButton.OnClick",
         [](TAppScope& a, TForm1* f) {
             f->CreateSequenceButton->click();
             EXPECT_EQ(a.Texts(), std::vector<std::string>{Lineshift::kLinesMessage});
         }},
        {"DeleteAllLinesButton.OnClick",
         [](TAppScope&, TForm1* f) {
             AddPair(f, 1, 1, 20, 20);
             f->DeleteAllLinesButton->click();
             EXPECT_EQ(f->SourceView->GetObjCount(), 0);
             EXPECT_EQ(f->TargetView->GetObjCount(), 0);
         }},
        {"SaveLinesButton.OnClick",
         [](TAppScope& a, TForm1* f) {
             f->SourceFileName = "a.jpg";
             f->SaveLinesButton->click();
             EXPECT_TRUE(std::filesystem::exists(a.Work() + "a.jpg.kxv"));
         }},
        {"Button1.OnClick",
         [](TAppScope& a, TForm1* f) {
             f->Button1->click();
             EXPECT_EQ(a.Texts(), std::vector<std::string>{Lineshift::kNoSequenceMessage});
         }},
        {"LoadSourceButton.OnClick",
         [](TAppScope& a, TForm1* f) {
             f->LoadSourceButton->click();
             ASSERT_EQ(a.Dialogs.OpenRequests.size(), 1u);
             EXPECT_EQ(a.Dialogs.OpenRequests[0].FilterIndex, 5);
         }},
        {"LoadTargetButton.OnClick",
         [](TAppScope& a, TForm1* f) {
             f->LoadTargetButton->click();
             EXPECT_EQ(a.Dialogs.OpenRequests.size(), 1u);
         }},
        {"CheckBox2.OnClick",
         [](TAppScope& a, TForm1* f) {
             f->CheckBox2->click();  // stored off: now on
             EXPECT_TRUE(f->CreateAtStart);
             EXPECT_EQ(kxtest::ReadFileBytes(a.ConfigFile()), "[Options]\nCreateSequenceAtStart=1\n");
         }},
        {"CurrentFrame.OnChange",
         [](TAppScope& a, TForm1* f) {
             f->show();
             QApplication::processEvents();
             f->FramesCount->SetPosition(2);
             f->CreateSequenceButton->click();
             f->CurrentFrame->setValue(2);
             EXPECT_TRUE(a.Boxes.empty());
             EXPECT_EQ(f->Label4->text(), "Frame: 2");
         }},
        {"Timer1.OnTimer",
         [](TAppScope&, TForm1* f) {
             f->Timer1->start();
             EXPECT_TRUE(apptest::WaitUntil([&] { return !f->Timer1->isActive(); }));
         }},
        {"Timer2.OnTimer",
         [](TAppScope& a, TForm1* f) {
             f->Timer2->start();
             EXPECT_TRUE(apptest::WaitUntil([&] { return !a.Boxes.empty(); }));
             EXPECT_FALSE(f->Timer2->isActive());
             EXPECT_EQ(a.Texts(), std::vector<std::string>{Lineshift::kLinesMessage});
         }},
        {"SourceView.OnNewObject, TargetView.OnSelectObject",
         [](TAppScope&, TForm1* f) {
             f->show();
             QApplication::processEvents();
             apptest::Drag(f->SourceView->viewport(), {40, 40}, {120, 90});
             EXPECT_EQ(f->TargetView->GetObjCount(), 16);  // the 15 loaded and the copy
             EXPECT_EQ(Selection(f->TargetView), std::vector<int>{15});
         }},
        {"TargetView.OnNewObject, SourceView.OnSelectObject",
         [](TAppScope&, TForm1* f) {
             f->show();
             QApplication::processEvents();
             apptest::Drag(f->TargetView->viewport(), {40, 40}, {120, 90});
             EXPECT_EQ(f->SourceView->GetObjCount(), 16);
             EXPECT_EQ(Selection(f->SourceView), std::vector<int>{15});
         }},
        {"SourceView.OnKeyDown",
         [](TAppScope&, TForm1* f) {
             AddPair(f, 1, 1, 20, 20);
             f->SourceView->AddSelObject(0);
             apptest::PressKey(f->SourceView, Qt::Key_Delete);
             EXPECT_EQ(f->TargetView->GetObjCount(), 0);
         }},
        {"TargetView.OnKeyDown",
         [](TAppScope&, TForm1* f) {
             AddPair(f, 1, 1, 20, 20);
             f->TargetView->AddSelObject(0);
             apptest::PressKey(f->TargetView, Qt::Key_Delete);
             EXPECT_EQ(f->SourceView->GetObjCount(), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Event);
        TAppScope app(true);
        app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
        c.Run(app, app.Start(false));
    }
}

TEST(MainForm, FrameCountBoxKeepsTwoToAHundred)
{
    TAppScope app(false);
    TForm1* f = app.Start();
    struct Case {
        const char* Typed;
        int Position;  // afterwards
    };
    const Case cases[] = {
        {"50", 50}, {"2", 2}, {"100", 100}, {"1", 16}, {"101", 16}, {"0", 16}, {"-5", 16},
        {"abc", 16}, {"", 16}, {"1e2", 16}, {"99999999999", 16}, {" 7", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.Typed + "\"");
        f->FramesCount->SetPosition(16);
        f->Edit1->setFocus();
        f->Edit1->selectAll();
        QTest::keyClick(f->Edit1, Qt::Key_Backspace);
        QTest::keyClicks(f->Edit1, c.Typed);
        QTest::keyClick(f->Edit1, Qt::Key_Return);
        EXPECT_EQ(f->FramesCount->GetPosition(), c.Position);
        EXPECT_EQ(f->Edit1->text().toStdString(), std::to_string(c.Position));
    }
    // The arrows stop at the ends: no wrap.
    f->FramesCount->SetPosition(99);
    f->FramesCount->GetUpButton()->click();
    f->FramesCount->GetUpButton()->click();
    EXPECT_EQ(f->FramesCount->GetPosition(), 100);
    EXPECT_EQ(f->Edit1->text(), "100");
    f->FramesCount->SetPosition(3);
    f->FramesCount->GetDownButton()->click();
    f->FramesCount->GetDownButton()->click();
    EXPECT_EQ(f->FramesCount->GetPosition(), 2);
    EXPECT_EQ(f->Edit1->text(), "2");
}

TEST(MainForm, StoredOptionDecidesTheStartBuild)
{
    struct Case {
        const char* Stored;  // nullptr: no settings file
        bool Checked;
    };
    const Case cases[] = {
        {nullptr, true},
        {"[Options]\n", true},
        {"[Options]\nCreateSequenceAtStart=abc\n", true},
        {"[Options]\nCreateSequenceAtStart=2\n", true},
        {"[Options]\nCreateSequenceAtStart=1\n", true},
        {"[Options]\nCreateSequenceAtStart=-1\n", true},
        {"[Options]\nCreateSequenceAtStart=\n", true},
        {"[Options]\nCreateSequenceAtStart=0\n", false},
        {"[Options]\nCreateSequenceAtStart= 0\n", false},
        {"[Options]\nCreateSequenceAtStart=1, 2\n", true},
        {"garbage \x01\x02 without a section\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stored ? c.Stored : "(no file)");
        TAppScope app(true);
        if (c.Stored)
            app.WriteConfig(c.Stored);
        TForm1* f = app.Start();
        EXPECT_EQ(f->CheckBox2->isChecked(), c.Checked);
        EXPECT_EQ(f->CreateAtStart, c.Checked);
        // Shown: the start build is armed exactly when the option is on.
        EXPECT_EQ(f->Timer2->isActive(), c.Checked);
        EXPECT_TRUE(app.Boxes.empty());
    }
}

TEST(MainForm, UncheckingTheOptionStoresZeroAndTheNextStartBuildsNothing)
{
    TAppScope app(true);
    TForm1* f = app.Start();
    ASSERT_TRUE(f->CheckBox2->isChecked());
    f->Timer2->stop();  // not this start's build
    QTest::mouseClick(f->CheckBox2, Qt::LeftButton);
    EXPECT_FALSE(f->CheckBox2->isChecked());
    EXPECT_EQ(ReadOption(app.ConfigFile()), "0");

    // The next start.
    f = app.Start();
    EXPECT_FALSE(f->CheckBox2->isChecked());
    EXPECT_FALSE(f->Timer2->isActive());
    QApplication::processEvents();
    EXPECT_EQ(f->KestrixMView1->GetImageCount(), 0);
    EXPECT_EQ(f->SourceView->GetObjCount(), 15);  // loaded all the same

    // Checking it again stores "1".
    QTest::mouseClick(f->CheckBox2, Qt::LeftButton);
    EXPECT_EQ(ReadOption(app.ConfigFile()), "1");
}

// The edge cases of the line-pairing side, one table.
TEST(MainForm, LinePairingEdgeCases)
{
    struct Case {
        const char* Name;
        bool NoLines;  // start from views without lines
        std::function<void(TAppScope&, TForm1*)> Run;
    };
    const Case cases[] = {
        {"a line drawn in either view appears in the other; only the new pair is selected",
         true,
         [](TAppScope&, TForm1* f) {
             for (TKestrixVect* from : {f->SourceView, f->TargetView, f->SourceView}) {
                 TKestrixVect* to = from == f->SourceView ? f->TargetView : f->SourceView;
                 const int n = from->GetObjCount();
                 apptest::Drag(from->viewport(), {30 + 10 * n, 50}, {150, 120 + 5 * n});
                 ASSERT_EQ(from->GetObjCount(), n + 1);
                 ASSERT_EQ(to->GetObjCount(), n + 1);
                 const int h = from->GetObjFromIndex(n);
                 EXPECT_EQ(to->GetObjFromIndex(n), h);
                 EXPECT_EQ(to->GetObjRect(h), from->GetObjRect(h));
                 EXPECT_EQ(to->GetObjKind(h), kxkLINE);
                 EXPECT_EQ(to->GetObjPenColor(h), clRed);
                 EXPECT_EQ(Selection(from), std::vector<int>{h});
                 EXPECT_EQ(Selection(to), std::vector<int>{h});
             }
         }},
        {"two lines selected in the target are the two selected in the source",
         true,
         [](TAppScope&, TForm1* f) {
             for (int i = 0; i < 4; ++i)
                 AddPair(f, 10 + 30 * i, 10, 10 + 30 * i, 200);
             f->SourceView->AddSelObject(0);  // cleared by the target's selection below
             f->TargetView->UnSelAllObjects();
             f->TargetView->AddSelObject(1);
             f->TargetView->AddSelObject(3);
             EXPECT_EQ(Selection(f->SourceView), (std::vector<int>{1, 3}));
             EXPECT_FALSE(f->Busy);
         }},
        {"Delete in either view removes the selected pair from both",
         true,
         [](TAppScope&, TForm1* f) {
             for (int i = 0; i < 3; ++i)
                 AddPair(f, 10 + 30 * i, 10, 10 + 30 * i, 200);
             const std::vector<TRect> before = Lines(f->SourceView);
             f->TargetView->AddSelObject(1);
             apptest::PressKey(f->TargetView, Qt::Key_Delete);
             EXPECT_EQ(f->SourceView->GetObjCount(), 2);
             EXPECT_EQ(f->TargetView->GetObjCount(), 2);
             EXPECT_EQ(Lines(f->SourceView), (std::vector<TRect>{before[0], before[2]}));
             EXPECT_EQ(Lines(f->TargetView), Lines(f->SourceView));
             f->SourceView->AddSelObject(2);
             apptest::PressKey(f->SourceView, Qt::Key_Delete);
             EXPECT_EQ(Lines(f->SourceView), std::vector<TRect>{before[0]});
             EXPECT_EQ(Lines(f->TargetView), std::vector<TRect>{before[0]});
             // Other keys do nothing.
             f->SourceView->AddSelObject(0);
             apptest::PressKey(f->SourceView, Qt::Key_Backspace);
             EXPECT_EQ(f->SourceView->GetObjCount(), 1);
         }},
        {"a selection of handles the other view lacks is not mirrored and Delete ends",
         true,
         [](TAppScope&, TForm1* f) {
             AddPair(f, 10, 10, 50, 50);
             TKXVObject extra;
             extra.Kind = kxkLINE;
             extra.x2 = extra.y2 = 40;
             f->SourceView->AddVObject(extra);  // handle 1 in the source only
             f->SourceView->AddSelObject(1);
             EXPECT_TRUE(Selection(f->TargetView).empty());
             f->SourceView->AddSelObject(0);
             EXPECT_EQ(Selection(f->TargetView), std::vector<int>{0});
             apptest::PressKey(f->SourceView, Qt::Key_Delete);
             EXPECT_EQ(f->SourceView->GetObjCount(), 0);
             EXPECT_EQ(f->TargetView->GetObjCount(), 0);
         }},
        {"a cancelled Load Source keeps image, lines and name; Save lines still writes beside it",
         false,
         [](TAppScope& a, TForm1* f) {
             const std::vector<TRect> lines = Lines(f->SourceView);
             const int w = f->SourceView->GetKXBitmap()->GetWidth();
             a.Dialogs.OpenAnswers.push_back("");  // cancel
             f->LoadSourceButton->click();
             EXPECT_EQ(f->SourceFileName, "1.jpg");
             EXPECT_EQ(Lines(f->SourceView), lines);
             EXPECT_EQ(f->SourceView->GetKXBitmap()->GetWidth(), w);
             std::filesystem::remove(a.Work() + "1.jpg.kxv");
             f->SaveLinesButton->click();
             ASSERT_TRUE(std::filesystem::exists(a.Work() + "1.jpg.kxv"));
             TKestrixVect check;
             ASSERT_TRUE(check.LoadFromFileKXV(a.Work() + "1.jpg.kxv"));
             EXPECT_EQ(Lines(&check), lines);
         }},
        {"an image without a line file keeps the lines shown",
         false,
         [](TAppScope& a, TForm1* f) {
             WriteJpeg(a.Work() + "plain.jpg", 40, 30, 0x00336699);
             const std::vector<TRect> lines = Lines(f->SourceView);
             a.Dialogs.OpenAnswers.push_back(a.Work() + "plain.jpg");
             f->LoadSourceButton->click();
             EXPECT_EQ(f->SourceView->GetKXBitmap()->GetWidth(), 40);
             EXPECT_EQ(Lines(f->SourceView), lines);
             EXPECT_EQ(f->SourceFileName, a.Work() + "plain.jpg");
             EXPECT_TRUE(a.Boxes.empty());  // a source of another size: no message
         }},
        {"a target of another size: the size message once, the target stays",
         false,
         [](TAppScope& a, TForm1* f) {
             WriteJpeg(a.Work() + "small.jpg", 64, 48, 0x00808000);
             f->SpeedButton6->setEnabled(true);
             a.Dialogs.OpenAnswers.push_back(a.Work() + "small.jpg");
             f->LoadTargetButton->click();
             EXPECT_EQ(a.Texts(), std::vector<std::string>{Lineshift::kSizeMessage});
             EXPECT_EQ(a.Boxes[0].Caption, "");
             EXPECT_EQ(a.Boxes[0].Flags, Lineshift::MB_OK);
             EXPECT_EQ(f->TargetView->GetKXBitmap()->GetWidth(), 64);
             EXPECT_EQ(f->TargetFileName, a.Work() + "small.jpg");
             EXPECT_FALSE(f->SpeedButton6->isEnabled());
             // A cancelled target load leaves everything and still disables Play.
             f->SpeedButton6->setEnabled(true);
             f->LoadTargetButton->click();
             EXPECT_FALSE(f->SpeedButton6->isEnabled());
             EXPECT_EQ(f->TargetFileName, a.Work() + "small.jpg");
         }},
        {"zoom in then out returns to the former zoom",
         false,
         [](TAppScope&, TForm1* f) {
             for (auto [in, out, view] : {std::tuple{f->SpeedButton1, f->SpeedButton2, f->SourceView},
                                          std::tuple{f->SpeedButton3, f->SpeedButton4, f->TargetView}}) {
                 const double z = view->GetZoom();
                 in->click();
                 EXPECT_NEAR(view->GetZoom(), z * 1.25, 1e-9);
                 out->click();
                 EXPECT_NEAR(view->GetZoom(), z, 1e-9);
             }
         }},
        {"Delete all lines empties both views",
         false,
         [](TAppScope&, TForm1* f) {
             ASSERT_GT(f->SourceView->GetObjCount(), 0);
             f->DeleteAllLinesButton->click();
             EXPECT_EQ(f->SourceView->GetObjCount(), 0);
             EXPECT_EQ(f->TargetView->GetObjCount(), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TAppScope app(true);
        app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
        TForm1* f = app.Start();
        ASSERT_TRUE(app.Boxes.empty());
        if (c.NoLines)
            f->DeleteAllLinesButton->click();
        c.Run(app, f);
        EXPECT_FALSE(f->Busy);
    }
}
