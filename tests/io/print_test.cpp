// Printing the working image: the printing filter, the page preview and its margin frame,
// the print layout record's keys and file, and print documents that cannot start.
#include <gtest/gtest.h>

#include <string>

#include <QPageSize>
#include <QPrinter>

#include "io/kestrixio.h"
#include "io/printparams.h"
#include "platform/exceptions.h"
#include "platform/image.h"
#include "platform/printer.h"
#include "test_support.h"
#include "tests/io/print_support.h"

using namespace kxprinttest;

namespace {

// Columns alternately black and white.
void Stripes(TKXBitmap& B, int W, int H)
{
    B.Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t v = x % 2 ? 255 : 0;
            B.SetPixels_kx24RGB(x, y, TRGB{v, v, v});
        }
}

// Pixels of row y between x1 and x2 that are neither black nor white.
int Greys(TBitmap& B, int y, int x1, int x2)
{
    int n = 0;
    for (int x = x1; x < x2; ++x) {
        const TColor c = B.GetCanvas()->GetPixel(x, y);
        n += c != clBlack && c != clWhite;
    }
    return n;
}

}  // namespace

TEST(PrintImage, FilterOnlyBelowPixelSize)
{
    TKXBitmap image;
    Stripes(image, 3000, 4);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    for (int width : {1000, 3000, 3200}) {
        TBitmap page;
        page.SetPixelFormat(pf24bit);
        page.SetSize(width, 2);
        io.PrintImagePosEx(page.GetCanvas(), 100, 100, 0, 0, width / 100.0, 0.02, 1);
        if (width < 3000)
            EXPECT_GT(Greys(page, 0, 0, width), width / 2) << width;
        else
            EXPECT_EQ(Greys(page, 0, 0, width), 0) << width;
    }
}

TEST(PrintImage, PictureControlPrintsFromTwentyFourBits)
{
    for (TPixelFormat format : {pf8bit, pf32bit, pf1bit}) {
        TImage control;
        TBitmap* bitmap = control.GetPicture()->GetBitmap();
        bitmap->SetPixelFormat(format);
        bitmap->SetSize(40, 20);
        bitmap->GetCanvas()->GetBrush()->SetColor(clBlack);
        bitmap->GetCanvas()->FillRect(Rect(0, 0, 40, 20));
        TKestrixIO io;
        io.SetTImage(&control);
        TBitmap page;
        page.SetPixelFormat(pf24bit);
        page.SetSize(200, 100);
        page.GetCanvas()->GetBrush()->SetColor(clWhite);
        page.GetCanvas()->FillRect(Rect(0, 0, 200, 100));
        io.PrintImageEx(page.GetCanvas(), 100, 100, 2, 1, 0, 0, 0, 0, kxvpTOP, kxhpLEFT, kxsFITTOPAGE, 0, 0, 1);
        EXPECT_EQ(bitmap->GetPixelFormat(), format == pf1bit ? pf1bit : pf24bit) << format;
        EXPECT_EQ(page.GetCanvas()->GetPixel(50, 50), clBlack) << format;
        io.SetTImage(nullptr);
    }
}

TEST(PrintImage, PreviewScalesThePageAndFramesTheMargins)
{
    TKXBitmap image;
    Solid(image, 40, 40, clBlack);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    TPrinter printer;  // 5000 x 6000 printer pixels
    printer.GetQPrinter()->setResolution(100);
    printer.GetQPrinter()->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    printer.SetDefaultPage(QPageSize(QSizeF(50, 60), QPageSize::Inch), QPageLayout::Portrait);
    ASSERT_EQ(printer.GetPageWidth(), 5000);
    TBitmap b;
    io.PreviewPrintImage(&b, 255, 10000, &printer, 10, 10, 10, 10, kxvpTOP, kxhpLEFT, kxsFITTOPAGESTRETCH, 0, 0, 1);
    ASSERT_EQ(b.GetWidth(), 250);
    ASSERT_EQ(b.GetHeight(), 300);
    // DX = 5: the margin frame runs along (50, 50)-(200, 250), exactly the image's edge,
    // and inverts what it crosses: white dashes on the black image, black ones outside.
    TCanvas* c = b.GetCanvas();
    int inverted = 0, kept = 0;
    for (int x = 50; x < 200; ++x)
        (c->GetPixel(x, 50) == clWhite ? inverted : kept)++;
    EXPECT_GT(inverted, 20);
    EXPECT_GT(kept, 20);
    EXPECT_EQ(c->GetPixel(10, 10), clWhite);
    EXPECT_EQ(c->GetPixel(100, 100), clBlack);
}

TEST(PrintParams, KeysAndFile)
{
    TIOPrintPreviewParams p;
    EXPECT_EQ(p.GetProperty("SIZE"), "1");
    EXPECT_EQ(p.GetProperty("size"), "1");
    EXPECT_EQ(p.GetProperty("WIDTH"), "-1");
    EXPECT_EQ(p.GetProperty("MarginTop"), "1");
    p.SetProperty("position", "2");
    p.SetProperty("HEIGHT", "4.25");
    EXPECT_EQ(p.Position, ppTopRight);
    EXPECT_EQ(p.GetProperty("HEIGHT"), "4.25");

    kxtest::TempDir dir;
    const std::string name = dir.file("layout.dat");
    EXPECT_THROW(TIOPrintPreviewParams().LoadFromFile(name), EFOpenError);
    p.SaveToFile(name);
    const std::string saved = kxtest::ReadFileBytes(name);
    ASSERT_EQ(saved.size(), 58u);
    TIOPrintPreviewParams q;
    q.LoadFromFile(name);
    EXPECT_EQ(q.Position, ppTopRight);
    EXPECT_EQ(q.Height, 4.25);
    // The disk "fills" after 20 bytes: the save fails and the old file stays whole.
    p.MarginLeft = 3;
    {
        kxtest::FileSizeLimit limit;
        limit.Set(20);
        EXPECT_THROW(p.SaveToFile(name), EStreamError);
        limit.Lift();
    }
    EXPECT_EQ(kxtest::ReadFileBytes(name), saved);
    EXPECT_EQ(kxtest::DirEntries(dir.path()).size(), 1u);
}

TEST(PrintImage, DocumentThatCannotStartRaises)
{
    KXSetPrinterToPDF("/nonexistent-folder/out.pdf", QPageSize(QPageSize::Letter), 600);
    try {
        Printer()->BeginDoc();
        FAIL() << "BeginDoc started";
    } catch (const EPrinter& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_FALSE(Printer()->GetPrinting());
}
