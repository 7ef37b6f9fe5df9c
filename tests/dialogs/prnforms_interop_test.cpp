// Pages printed from the print forms into a PDF, checked with poppler and Pillow: where
// the image lands, what the form stored, the many-image pages and annotations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLineEdit>
#include <QPageSize>
#include <QPushButton>
#include <QToolButton>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/printer.h"
#include "test_support.h"
#include "tests/dialogs/prnforms_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

using namespace kxprnformtest;
using kxtest::RunCommand;

namespace {

std::string Check(const std::string& Args)
{
    std::string out;
    const std::string cmd =
        std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "../io/print_check.py") + " " + Args;
    EXPECT_EQ(RunCommand(cmd, &out), 0) << cmd;
    return out;
}

std::vector<int> Numbers(const std::string& S)
{
    std::istringstream in(S);
    std::vector<int> v;
    for (int x; in >> x;)
        v.push_back(x);
    return v;
}

void ExpectBox(const std::string& Pdf, int X1, int Y1, int X2, int Y2)
{
    const std::vector<int> b = Numbers(Check("bbox " + Pdf));
    ASSERT_EQ(b.size(), 4u);
    EXPECT_NEAR(b[0], X1, 1);
    EXPECT_NEAR(b[1], Y1, 1);
    EXPECT_NEAR(b[2], X2, 1);
    EXPECT_NEAR(b[3], Y2, 1);
}

void Letter(const std::string& Pdf) { KXSetPrinterToPDF(Pdf, QPageSize(QPageSize::Letter), 600); }

// The simplified dialog prints IO's image at its natural size on a Letter page of Pdf.
void PrintNaturalSize(TKestrixIO& IO, const std::string& Pdf, bool Annotations)
{
    Letter(Pdf);
    RunForm<TfkxPrnForm2>(
        IO, kxdtDialog,
        [](TfkxPrnForm2& f) {
            f.L.ComboBox1->setCurrentIndex(psNormal);
            f.Button1->click();
            return 0;
        },
        Annotations);
}

struct Source {
    TKXBitmap Image;
    TKestrixIO IO;
    Source()
    {
        Image.Allocate(600, 300, kx24RGB);
        Image.Fill(0x406080);
        IO.SetAttachedKXBitmap(&Image);
        IO.GetParams()->SetDpiX(300);
        IO.GetParams()->SetDpiY(300);
    }
};

// A filled-box mark over (10, 10)-(40, 30), full in one colour byte (0 blue, 2 red).
std::unique_ptr<TKXImagingObject> FilledBox(int ColourByte)
{
    auto box = std::make_unique<TKXImagingObject>();
    box->attrib.uType = 6;
    box->attrib.lrBounds[0] = 10;
    box->attrib.lrBounds[1] = 10;
    box->attrib.lrBounds[2] = 40;
    box->attrib.lrBounds[3] = 30;
    box->attrib.rgbColor1[ColourByte] = 255;
    return box;
}

}  // namespace

TEST(PrintFormsInterop, FullPreviewPrintsWhereTheBoxesSay)
{
    kxtest::TempDir d;
    Source s;
    s.IO.DialogsMeasureUnit = kxduCm;
    Letter(d.file("left.pdf"));
    RunForm<TfkxPrnForm1>(s.IO, kxdtMaxi, [](TfkxPrnForm1& f) {
        f.L.SpeedButton[0]->click();  // top left
        f.L.ComboBox1->setCurrentIndex(psNormal);
        f.L.Edit[1]->setText("5.08");
        f.SpeedButton11->click();
        return 1;
    });
    ExpectBox(d.file("left.pdf"), 144, 72, 288, 144);

    // A form too small for a preview still prints.
    Letter(d.file("small.pdf"));
    s.IO.DialogsMeasureUnit = kxduInches;
    RunForm<TfkxPrnForm1>(s.IO, kxdtMaxi, [](TfkxPrnForm1& f) {
        f.setWindowState(Qt::WindowNoState);
        f.resize(90, 90);
        f.KestrixView1->GetKXBitmap()->Allocate(1, 1, kx24RGB);
        f.L.Edit[0]->setText("1.5");
        EXPECT_EQ(f.KestrixView1->GetKXBitmap()->GetWidth(), 1);  // no preview drawn
        f.Print1->trigger();
        return 1;
    });
    EXPECT_EQ(RunCommand("pdfinfo " + d.file("small.pdf") + " | grep -q '^Pages: *1$'"), 0);
}

TEST(PrintFormsInterop, CompactDialogPrintsAndStores)
{
    kxtest::TempDir d;
    Source s;
    Letter(d.file("ok.pdf"));
    const std::string before = ParamsBytes(*s.IO.GetPrintPreviewParams());
    EXPECT_TRUE(RunForm<TfkxPrnForm2>(s.IO, kxdtDialog, [](TfkxPrnForm2& f) {
        f.L.SpeedButton[1]->click();  // top centre
        f.L.ComboBox1->setCurrentIndex(psNormal);
        f.Button1->click();
        return 0;
    }));
    ExpectBox(d.file("ok.pdf"), 234, 72, 378, 144);
    EXPECT_NE(ParamsBytes(*s.IO.GetPrintPreviewParams()), before);

    // A margin that is not a number is 0 for the preview and the print; the store keeps
    // the form's default of one inch.
    Letter(d.file("nan.pdf"));
    int previewLeft = -1;
    RunForm<TfkxPrnForm2>(s.IO, kxdtDialog, [&](TfkxPrnForm2& f) {
        f.L.SpeedButton[0]->click();  // top left
        f.L.Edit[1]->setText("x");
        TKXBitmap* p = f.KestrixView1->GetKXBitmap();
        for (int x = 0; x < p->GetWidth() && previewLeft < 0; ++x) {
            const TRGB c = p->GetPixels(x, p->GetHeight() / 8);
            if (c.r < 200)
                previewLeft = x;
        }
        f.Button1->click();
        return 0;
    });
    EXPECT_EQ(previewLeft, 0);
    EXPECT_EQ(s.IO.GetPrintPreviewParams()->GetProperty("MARGINLEFT"), "1");
    ExpectBox(d.file("nan.pdf"), 0, 72, 144, 144);
}

TEST(PrintFormsInterop, ManyImagesOnePageEach)
{
    kxtest::TempDir d;
    TKestrixMView view;
    for (TColor c : {clRed, clLime, clBlue}) {
        TKXBitmap b;
        b.Allocate(40, 40, kx24RGB);
        b.Fill(c);
        view.SetKXBitmapEx(view.AppendImage(), &b);
    }
    TKestrixMIO* mio = view.GetKestrixMIO();
    Letter(d.file("all.pdf"));
    RunForm3(*mio, [](TfkxPrnForm3& f) {
        EXPECT_EQ(f.KestrixMView1->GetImageCount(), 3);
        f.SpeedButton11->click();
        return 1;
    });
    EXPECT_EQ(Check("pages " + d.file("all.pdf")), "255 0 0\n0 255 0\n0 0 255\n");

    Letter(d.file("sel.pdf"));
    RunForm3(*mio, [](TfkxPrnForm3& f) {
        f.ComboBox2->setCurrentIndex(1);
        f.KestrixMView1->Deselect();
        f.KestrixMView1->BeginSelectImages();
        f.KestrixMView1->SetSelectedItem(2);
        f.KestrixMView1->SetSelectedItem(0);
        f.KestrixMView1->EndSelectImages();
        f.ImageSelect();
        f.SpeedButton11->click();
        return 1;
    });
    EXPECT_EQ(Check("pages " + d.file("sel.pdf")), "0 0 255\n255 0 0\n");

    Letter(d.file("none.pdf"));
    RunForm3(*mio, [](TfkxPrnForm3& f) {
        f.ComboBox2->setCurrentIndex(1);
        f.KestrixMView1->Deselect();
        f.ImageSelect();
        EXPECT_FALSE(f.SpeedButton11->isEnabled());
        f.PrintPreview(true);
        return 1;
    });
    EXPECT_TRUE(kxtest::ReadFileBytes(d.file("none.pdf")).empty());
}

TEST(PrintFormsInterop, AnnotationsArePrintedOnACopy)
{
    kxtest::TempDir d;
    TKXBitmap image;
    image.Allocate(100, 60, kx24RGB);
    image.Fill(clWhite);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.GetParams()->SetDpiX(100);
    io.GetParams()->SetDpiY(100);
    TKXImagingAnnot* marks = io.GetParams()->GetImagingAnnot();
    marks->AddObject(FilledBox(0));  // blue
    auto text = std::make_unique<TKXImagingObject>();
    text->attrib.uType = 7;
    text->attrib.lrBounds[0] = 50;
    text->attrib.lrBounds[1] = 5;
    text->attrib.lrBounds[2] = 98;
    text->attrib.lrBounds[3] = 55;
    text->attrib.lfFont.lfHeight = 20;
    std::memcpy(text->attrib.lfFont.lfFaceName, "DejaVu Sans", 11);
    text->text = "Ab";
    marks->AddObject(std::move(text));

    // Natural size at 100 DPI on a 600 DPI page: each pixel 6 x 6 device pixels.
    auto printOnce = [&](const std::string& Pdf, bool Annotations) {
        PrintNaturalSize(io, Pdf, Annotations);
        RunCommand("pdfimages -png " + Pdf + " " + Pdf + "-img");
        TKXBitmap out;
        TKestrixIO reader;
        reader.SetAttachedKXBitmap(&out);
        reader.LoadFromFile(Pdf + "-img-000.png");
        return out.GetWidth() == 100 ? out.GetPixels(25, 20) : TRGB{1, 2, 3};
    };
    const TRGB marked = printOnce(d.file("a.pdf"), true);
    EXPECT_EQ(marked.b, 255);
    EXPECT_EQ(marked.r, 0);
    TKXBitmap withText;
    {
        TKestrixIO reader;
        reader.SetAttachedKXBitmap(&withText);
        reader.LoadFromFile(d.file("a.pdf") + "-img-000.png");
    }
    int changed = 0;
    for (int y = 5; y < 55; ++y)
        for (int x = 50; x < 98; ++x)
            changed += withText.GetPixels(x, y).r != 255;
    EXPECT_GT(changed, 20);
    EXPECT_EQ(image.GetPixels(25, 20).b, 255);  // the component's image is unchanged
    EXPECT_EQ(image.GetPixels(25, 20).r, 255);
    const TRGB plain = printOnce(d.file("b.pdf"), false);
    EXPECT_EQ(plain.r, 255);
    EXPECT_EQ(plain.b, 255);
}

TEST(PrintFormsInterop, MarksOfATIFFPageShowInPdftoppm)
{
    kxtest::TempDir d;
    const std::string tif = d.file("page.tif"), pdf = d.file("page.pdf");
    {
        TKXBitmap page(64, 48, kx24RGB);
        page.Fill(0x808080);
        TKestrixIO io;
        io.SetAttachedKXBitmap(&page);
        io.GetParams()->SetDpiX(64);
        io.GetParams()->SetDpiY(64);
        io.GetParams()->GetImagingAnnot()->AddObject(FilledBox(2));  // red
        io.SaveToFileTIFF(tif);
        ASSERT_FALSE(io.Aborting);
    }
    TKXBitmap image;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.LoadFromFileTIFF(tif);
    ASSERT_EQ(io.GetParams()->GetImagingAnnot()->GetObjectsCount(), 1);
    PrintNaturalSize(io, pdf, true);
    // At 128 DPI each pixel of the 64 DPI page is 2 x 2 pixels of the rendering.
    ASSERT_EQ(RunCommand("pdftoppm -r 128 -png -singlefile " + pdf + " " + d.file("shown")), 0);
    TKXBitmap shown;
    TKestrixIO reader;
    reader.SetAttachedKXBitmap(&shown);
    reader.LoadFromFile(d.file("shown.png"));
    ASSERT_GT(shown.GetWidth(), 0);
    int left = -1, top = -1;
    for (int y = 0; y < shown.GetHeight() && top < 0; ++y)
        for (int x = 0; x < shown.GetWidth(); ++x)
            if (shown.GetPixels(x, y).g < 200) {
                left = x;
                top = y;
                break;
            }
    ASSERT_GE(left, 0);
    const auto at = [&](int X, int Y) { return shown.GetPixels(left + 2 * X, top + 2 * Y); };
    for (const TRGB p : {at(12, 12), at(25, 20), at(37, 27)}) {
        EXPECT_GT(p.r, 200);
        EXPECT_LT(p.g, 60);
    }
    for (const TRGB p : {at(5, 5), at(50, 20), at(25, 40)}) {
        EXPECT_NEAR(p.r, 128, 20);
        EXPECT_NEAR(p.g, 128, 20);
    }
}
