// The print preview forms: how they open, their controls and words, units, what they
// store, and the many-image strip.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>

#include "core/bitmap.h"
#include "core/kxmsg.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/printer.h"
#include "platform/updown.h"
#include "test_support.h"
#include "tests/dialogs/prnforms_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

using namespace kxprnformtest;

namespace {

QString Msg(TMsgLanguageWords W, TMsgLanguage L) { return QString::fromStdString(Kxcoreutils::kxmsg(W, L)); }

struct Source {
    TKXBitmap Image;
    TKestrixIO IO;
    Source(int W, int H)
    {
        Image.Allocate(W, H, kx24RGB);
        Image.Fill(clBlue);
        IO.SetAttachedKXBitmap(&Image);
        IO.GetParams()->SetDpiX(300);
        IO.GetParams()->SetDpiY(300);
    }
};

}  // namespace

TEST(PrintForms, WhichFormOpens)
{
    Source one(1, 1), tall(1, 2);
    int shown = 0;
    one.IO.OnIOPreview = [&](TObject*, TObject*) { ++shown; };
    EXPECT_FALSE(one.IO.DoPrintPreviewDialog(kxdtMaxi, "t", false, "c"));
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(RunForm<TfkxPrnForm2>(tall.IO, kxdtDialog, [](TfkxPrnForm2&) { return 2; }));
    EXPECT_TRUE(RunForm<TfkxPrnForm2>(tall.IO, kxdtDialog, [](TfkxPrnForm2&) { return 1; }));
    QPoint at(-1, -1);
    EXPECT_TRUE(RunForm<TfkxPrnForm1>(tall.IO, kxdtMaxi, [&](TfkxPrnForm1& f) {
        at = f.pos();
        EXPECT_EQ(f.windowTitle(), "Printing");
        return 1;
    }));
    EXPECT_EQ(at, QPoint(0, 0));
    EXPECT_FALSE(tall.IO.DoPrintPreviewDialog(static_cast<TKXDialogType>(7), "t", false, "c"));
}

TEST(PrintForms, ControlsByNameAndGermanWords)
{
    TfkxPrnForm1 f1;
    for (int i = 1; i <= 7; ++i) {
        auto* e = f1.findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(i));
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->text(), i == 5 ? "6" : i == 6 ? "4" : "1");
        EXPECT_EQ(e->isVisibleTo(&f1), i != 5 && i != 6);
        auto* u = f1.findChild<TUpDown*>(QStringLiteral("UpDown%1").arg(i));
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->GetMin(), -10000);
        EXPECT_EQ(u->GetMax(), 10000);
    }
    for (int i = 1; i <= 12; ++i)
        ASSERT_NE(f1.findChild<QToolButton*>(QStringLiteral("SpeedButton%1").arg(i)), nullptr) << i;
    EXPECT_TRUE(f1.findChild<QToolButton*>("SpeedButton5")->isChecked());
    EXPECT_EQ(f1.findChild<QComboBox*>("ComboBox1")->count(), 4);
    ASSERT_NE(f1.findChild<TKestrixView*>("KestrixView1"), nullptr);
    ASSERT_NE(f1.findChild<QMenuBar*>("MainMenu1"), nullptr);
    EXPECT_EQ(f1.objectName(), "TFKXPRNFORM1");

    f1.SetLanguage(msGerman);
    EXPECT_EQ(f1.windowTitle(), Msg(KXMSG_PRINT, msGerman));
    EXPECT_EQ(f1.Button3->text(), Msg(KXMSG_PRINTSETUP, msGerman) + "...");
    EXPECT_EQ(f1.SpeedButton12->text(), Msg(KXMSG_CLOSE2, msGerman));
    EXPECT_EQ(f1.L.Edit[0]->toolTip(), Msg(KXMSG_TOPMARGIN, msGerman));
    EXPECT_EQ(f1.L.SpeedButton[8]->toolTip(), Msg(KXMSG_BOTTOMRIGHT, msGerman));
    EXPECT_EQ(f1.L.Edit[6]->toolTip(), Msg(KXMSG_GAMMACORRECTION, msGerman));

    TfkxPrnForm2 f2;
    EXPECT_EQ(f2.objectName(), "TFKXPRNFORM2");
    EXPECT_EQ(f2.size(), QSize(664, 356));
    for (const char* name : {"GroupBox1", "GroupBox2", "GroupBox3", "GroupBox4", "GroupBox5", "GroupBox6"})
        ASSERT_NE(f2.findChild<QGroupBox*>(name), nullptr) << name;
    for (const char* name : {"Button1", "Button2", "Button4"})
        ASSERT_NE(f2.findChild<QPushButton*>(name), nullptr) << name;
    f2.SetLanguage(msGerman);
    EXPECT_EQ(f2.GroupBox1->title(),
              " " + Msg(KXMSG_MARGINS, msGerman) + " (" + Msg(KXMSG_INCHES, msGerman) + ") ");
    EXPECT_EQ(f2.GroupBox2->title(), " " + Msg(KXMSG_POSITION, msGerman) + " ");
    EXPECT_EQ(f2.L.ComboBox1->itemText(3), Msg(KXMSG_SPECIFIEDSIZE, msGerman));
    EXPECT_EQ(f2.Label9->text(), Msg(KXMSG_VALUE2, msGerman));
    EXPECT_EQ(f2.Button2->text(), Msg(KXMSG_CANCEL, msGerman));
    EXPECT_EQ(f2.ComboBox2->itemText(0), Msg(KXMSG_INCHES, msGerman));
    EXPECT_EQ(f2.ComboBox2->itemText(1), "cm");

    TfkxPrnForm3 f3;
    f3.SetLanguage(msGerman);
    f3.SetLanguage(msGerman);  // the choices are not appended twice
    ASSERT_EQ(f3.ComboBox2->count(), 2);
    EXPECT_EQ(f3.ComboBox2->itemText(1), Msg(KXMSG_PRINTSELECTED, msGerman));
}

TEST(PrintForms, FullPreviewUnitsAndWhatIsStored)
{
    Source s(600, 300);
    TIOPrintPreviewParams* p = s.IO.GetPrintPreviewParams();
    s.IO.DialogsMeasureUnit = kxduCm;
    // In cm a stored inch shows as 2.54, and a box of 5.08 stores 2 inches.
    EXPECT_TRUE(RunForm<TfkxPrnForm1>(s.IO, kxdtMaxi, [](TfkxPrnForm1& f) {
        EXPECT_EQ(f.L.Edit[1]->text(), "2.54");
        EXPECT_EQ(f.L.Edit[4]->text(), "5.08");  // the image's own 2 inches
        f.L.Edit[1]->setText("5.08");
        f.L.ComboBox1->setCurrentIndex(psSpecifiedSize);
        f.L.Edit[4]->setText("7.62");
        f.L.Edit[5]->setText("5.08");
        f.SpeedButton12->click();
        return 0;
    }));
    EXPECT_EQ(p->GetProperty("MARGINLEFT"), "2");
    EXPECT_EQ(p->GetProperty("SIZE"), "3");
    EXPECT_EQ(p->GetProperty("WIDTH"), "3");
    EXPECT_EQ(p->GetProperty("HEIGHT"), "2");
    // The menu's close answers true and stores nothing.
    EXPECT_TRUE(RunForm<TfkxPrnForm1>(s.IO, kxdtMaxi, [](TfkxPrnForm1& f) {
        f.L.Edit[0]->setText("9");
        f.Exit1->trigger();
        return 0;
    }));
    EXPECT_EQ(p->GetProperty("MARGINTOP"), "1");
    // Up-downs step in hundredths and never below 0; any text stays possible.
    TfkxPrnForm1 f;
    f.L.Edit[0]->setText("0.005");
    f.L.UpDown[0]->GetDownButton()->click();
    EXPECT_EQ(f.L.Edit[0]->text(), "0");
    f.L.UpDown[6]->GetUpButton()->click();
    EXPECT_EQ(f.L.Edit[6]->text(), "1.1");
    f.L.Edit[2]->setText("abc");
    f.L.Edit[2]->editingFinished();
    EXPECT_EQ(f.L.Edit[2]->text(), "abc");
}

TEST(PrintForms, TextThatIsNoNumberStoresTheDefaults)
{
    // Whatever the unit, a margin box that holds no number stores one inch, and the
    // specified width and height 6 and 4 inches; the preview reads the same boxes as 0.
    for (TKXDialogsMeasureUnit unit : {kxduInches, kxduCm}) {
        Source s(600, 300);
        TIOPrintPreviewParams* p = s.IO.GetPrintPreviewParams();
        p->MarginTop = 0.25;
        p->MarginRight = 0.5;
        s.IO.DialogsMeasureUnit = unit;
        EXPECT_TRUE(RunForm<TfkxPrnForm1>(s.IO, kxdtMaxi, [](TfkxPrnForm1& f) {
            f.L.Edit[0]->setText("abc");
            f.L.Edit[2]->setText("");
            f.L.ComboBox1->setCurrentIndex(psSpecifiedSize);
            f.L.Edit[4]->setText("wide");
            f.L.Edit[5]->setText("-");
            const TKXPrintLayout l = f.L.Read(true);
            EXPECT_EQ(l.Top, 0);
            EXPECT_EQ(l.Right, 0);
            f.SpeedButton12->click();
            return 0;
        }));
        EXPECT_EQ(p->MarginTop, 1.0) << unit;
        EXPECT_EQ(p->MarginRight, 1.0) << unit;
        EXPECT_DOUBLE_EQ(p->MarginLeft, 1.0) << unit;  // a number round-trips through the unit
        EXPECT_EQ(p->Width, 6.0) << unit;
        EXPECT_EQ(p->Height, 4.0) << unit;
    }
}

TEST(PrintForms, CompactDialogUnitsAndCancel)
{
    Source s(600, 300);
    s.IO.DialogsMeasureUnit = kxduSelectableDefInches;
    const std::string before = ParamsBytes(*s.IO.GetPrintPreviewParams());
    EXPECT_FALSE(RunForm<TfkxPrnForm2>(s.IO, kxdtDialog, [](TfkxPrnForm2& f) {
        EXPECT_TRUE(f.GroupBox6->isVisible());
        EXPECT_EQ(f.L.Edit[0]->text(), "1");
        f.ComboBox2->setCurrentIndex(1);
        EXPECT_EQ(f.L.Edit[0]->text(), "2.54");
        EXPECT_EQ(f.GroupBox1->title(), " " + Msg(KXMSG_MARGINS, msSystem) + " (cm) ");
        EXPECT_EQ(f.Label7->text(), "cm");
        f.L.Edit[6]->setText("2");
        f.ComboBox2->setCurrentIndex(0);
        EXPECT_EQ(f.L.Edit[0]->text(), "1");
        EXPECT_EQ(f.L.Edit[6]->text(), "2");  // gamma is no length
        f.Button2->click();
        return 0;
    }));
    EXPECT_EQ(ParamsBytes(*s.IO.GetPrintPreviewParams()), before);
    for (TKXDialogsMeasureUnit unit : {kxduInches, kxduCm}) {
        s.IO.DialogsMeasureUnit = unit;
        RunForm<TfkxPrnForm2>(s.IO, kxdtDialog, [](TfkxPrnForm2& f) {
            EXPECT_FALSE(f.GroupBox6->isVisible());
            return 2;
        });
    }
}

TEST(PrintForms, ManyImagesStrip)
{
    TKestrixMView view;
    TKestrixMIO* mio = view.GetKestrixMIO();
    // Without images no form shows.
    EXPECT_FALSE(RunForm3(*mio, [](TfkxPrnForm3&) {
        ADD_FAILURE() << "shown";
        return 1;
    }));
    TKXBitmap b;
    b.Allocate(30, 20, kx24RGB);
    b.Fill(clRed);
    view.SetKXBitmapEx(view.AppendImage(), &b);
    EXPECT_TRUE(RunForm3(*mio, [](TfkxPrnForm3& f) {
        EXPECT_EQ(f.KestrixMView1->GetImageCount(), 1);
        EXPECT_EQ(f.KestrixMView1->GetImageTopText(0)->GetCaption(), "Image 1");
        // Activated again, the strip keeps its copies.
        f.hide();
        f.show();
        EXPECT_EQ(f.KestrixMView1->GetImageCount(), 1);
        f.ZoomIn();
        f.ZoomOut();
        EXPECT_EQ(f.KestrixMView1->GetThumbWidth(), 190);
        EXPECT_EQ(f.KestrixMView1->GetThumbHeight(), 230);
        for (int i = 0; i < 25; ++i)
            f.ZoomOut();
        EXPECT_EQ(f.KestrixMView1->GetThumbWidth(), 16);
        EXPECT_EQ(f.KestrixMView1->GetThumbHeight(), 16);
        // "Print Selected" with nothing selected has nothing to print.
        f.KestrixMView1->Deselect();
        f.ComboBox2->setCurrentIndex(1);
        EXPECT_FALSE(f.SpeedButton11->isEnabled());
        f.ComboBox2->setCurrentIndex(0);
        EXPECT_TRUE(f.SpeedButton11->isEnabled());
        f.SpeedButton12->click();
        return 0;
    }));
}
