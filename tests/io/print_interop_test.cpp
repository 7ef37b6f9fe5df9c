// Printed pages through the shared printer into a PDF, checked by qpdf, poppler and
// Pillow: the page size, the embedded image and its exact pixels, the printed box, and a
// file replaced only by a whole document.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <QPrinter>

#include "io/kestrixio.h"
#include "io/printparams.h"
#include "platform/exceptions.h"
#include "platform/printer.h"
#include "test_support.h"
#include "tests/io/print_support.h"

using kxtest::RunCommand;
using namespace kxprinttest;

namespace {

std::string Tool(const std::string& Command)
{
    std::string out;
    EXPECT_EQ(RunCommand(Command, &out), 0) << Command;
    return out;
}

// The value of a "Name: value" line of pdfinfo's report.
std::string Field(const std::string& Info, const std::string& Name)
{
    const size_t at = Info.find("\n" + Name + ":");
    if (at == std::string::npos)
        return "";
    const size_t from = Info.find_first_not_of(' ', at + Name.size() + 2);
    return Info.substr(from, Info.find('\n', from) - from);
}

std::string Check(const std::string& Args)
{
    return Tool(std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "print_check.py") + " " + Args);
}

// One page: the image printed top centre, natural size, on Letter at 600 DPI.
void PrintOnePage(TKestrixIO& IO, const std::string& Pdf, double Gamma)
{
    LetterPdf(Pdf);
    Printer()->Title = "page";
    Printer()->BeginDoc();
    IO.PrintImage(nullptr, 1, 1, 1, 1, kxvpTOP, kxhpCENTER, kxsNORMAL, 0, 0, Gamma);
    Printer()->EndDoc();
}

}  // namespace

TEST(PrintPdfInterop, ExactPixelsInTheirPlace)
{
    kxtest::TempDir d;
    TKXBitmap image;
    image.Allocate(600, 300, kx24RGB);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x)
            image.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 7), uint8_t(y * 3), uint8_t((x ^ y) & 0xFF)});
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.GetParams()->DPIX = 300;
    io.GetParams()->DPIY = 300;
    const std::string pdf = d.file("page.pdf");
    PrintOnePage(io, pdf, 1);

    EXPECT_EQ(RunCommand("qpdf --check " + pdf + " >/dev/null 2>&1"), 0);
    const std::string info = Tool("pdfinfo " + pdf);
    EXPECT_EQ(Field(info, "Pages"), "1");
    EXPECT_EQ(Field(info, "Page size"), "612 x 792 pts (letter)");
    const std::string list = Tool("pdfimages -list " + pdf + " | tail -n +3");
    std::istringstream rows(list);
    std::string line;
    int images = 0;
    while (std::getline(rows, line)) {
        std::istringstream f(line);
        std::string page, num, type;
        int w = 0, h = 0;
        f >> page >> num >> type >> w >> h;
        ++images;
        EXPECT_EQ(w, 600);
        EXPECT_EQ(h, 300);
    }
    EXPECT_EQ(images, 1) << list;
    // The embedded pixels are the source's.
    Tool("pdfimages -png " + pdf + " " + d.file("img"));
    TKestrixIO back;
    TKXBitmap read;
    back.SetAttachedKXBitmap(&read);
    back.LoadFromFile(d.file("img-000.png"));
    ASSERT_EQ(read.GetWidth(), 600);
    int diffs = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) {
            const TRGB a = image.GetPixels(x, y), b = read.GetPixels(x, y);
            diffs += a.r != b.r || a.g != b.g || a.b != b.b;
        }
    EXPECT_EQ(diffs, 0);
    // At 72 dpi the printed box is (234, 72)-(378, 144).
    std::istringstream box(Check("bbox " + pdf));
    int x1, y1, x2, y2;
    box >> x1 >> y1 >> x2 >> y2;
    EXPECT_NEAR(x1, 234, 1);
    EXPECT_NEAR(y1, 72, 1);
    EXPECT_NEAR(x2, 378, 1);
    EXPECT_NEAR(y2, 144, 1);
}

TEST(PrintPdfInterop, GammaAndFilteredImagesAreEmbeddedAsPrinted)
{
    kxtest::TempDir d;
    TKXBitmap image;
    Solid(image, 600, 300, 0x404040);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.GetParams()->DPIX = 300;
    io.GetParams()->DPIY = 300;
    PrintOnePage(io, d.file("gamma.pdf"), 2);
    const std::string list = Tool("pdfimages -list " + d.file("gamma.pdf") + " | tail -n +3");
    EXPECT_NE(list.find(" 1200   600 "), std::string::npos) << list;
    Tool("pdfimages -png " + d.file("gamma.pdf") + " " + d.file("g"));
    TKestrixIO back;
    TKXBitmap read;
    back.SetAttachedKXBitmap(&read);
    back.LoadFromFile(d.file("g-000.png"));
    ASSERT_EQ(read.GetWidth(), 1200);
    EXPECT_EQ(read.GetPixels(10, 10).r, 128);

    // 3000 pixels printed 1000 device pixels wide: the filtered 1000-wide image goes in.
    TKXBitmap wide;
    Solid(wide, 3000, 30, clGreen);
    io.SetAttachedKXBitmap(&wide);
    LetterPdf(d.file("wide.pdf"));
    Printer()->BeginDoc();
    io.PrintImagePos(Printer()->GetCanvas(), 1, 1, 1000 / 600.0, 10 / 600.0, 1);
    Printer()->EndDoc();
    const std::string wl = Tool("pdfimages -list " + d.file("wide.pdf") + " | tail -n +3");
    EXPECT_NE(wl.find(" 1000    10 "), std::string::npos) << wl;
}

TEST(PrintParamsInterop, FreshStreamReadsAsDefaults)
{
    kxtest::TempDir d;
    TIOPrintPreviewParams().SaveToFile(d.file("p.dat"));
    EXPECT_EQ(Check("params " + d.file("p.dat")), "1.0 1.0 1.0 1.0 4 1 -1.0 -1.0 1.0\n");
}

// A print to a file replaces the old file only with a whole document: printed over it, the
// new PDF is complete; aborted, or cut short by a full disk, the old file stays, Aborted
// tells, and the full disk's failure names the file and the system's reason. Nothing is
// left beside the file, and the printer keeps the name it was given.
TEST(PrintPdfInterop, APrintToAFileReplacesTheOldOneOnlyWhenWhole)
{
    TKXBitmap noise;  // pixels no compression shrinks: a document of about 3 MB
    noise.Allocate(1000, 1000, kx24RGB);
    uint32_t seed = 12345;
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1000; ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.SetPixels_kx24RGB(x, y, TRGB{uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)});
        }
    TKestrixIO io;
    io.SetAttachedKXBitmap(&noise);
    io.GetParams()->DPIX = 300;
    io.GetParams()->DPIY = 300;
    const auto printed = [&](const std::string& Pdf) {
        std::string info;
        return RunCommand("pdfinfo " + Pdf + " 2>&1", &info) == 0 && Field(info, "Pages") == "1";
    };

    kxtest::TempDir d;
    const std::string pdf = d.file("page.pdf");
    kxtest::WriteFileBytes(pdf, "old");
    PrintOnePage(io, pdf, 1);
    EXPECT_FALSE(Printer()->GetAborted());
    EXPECT_TRUE(printed(pdf));
    const std::string whole = kxtest::ReadFileBytes(pdf);
    EXPECT_EQ(kxtest::DirEntries(d.path()), std::vector<std::string>{"page.pdf"});
    EXPECT_EQ(Printer()->GetQPrinter()->outputFileName().toStdString(), pdf);

    // Aborted part way: the last whole document stays.
    Printer()->BeginDoc();
    io.PrintImage(nullptr, 1, 1, 1, 1, kxvpTOP, kxhpCENTER, kxsNORMAL, 0, 0, 1);
    Printer()->Abort();
    EXPECT_TRUE(Printer()->GetAborted());
    EXPECT_FALSE(Printer()->GetPrinting());
    EXPECT_TRUE(kxtest::ReadFileBytes(pdf) == whole);
    EXPECT_EQ(kxtest::DirEntries(d.path()), std::vector<std::string>{"page.pdf"});

    kxtest::SmallDisk disk(8 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << kxtest::kNoSmallDisk;
    const std::string full = disk.file("page.pdf");
    kxtest::WriteFileBytes(full, "old");
    disk.Fill(256 << 10);
    try {
        PrintOnePage(io, full, 1);
        ADD_FAILURE() << "the document was taken on a full disk";
    } catch (const EPrinter& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write \"" + full + "\": " + std::strerror(ENOSPC));
    }
    EXPECT_TRUE(Printer()->GetAborted());
    EXPECT_FALSE(Printer()->GetPrinting());
    EXPECT_TRUE(kxtest::ReadFileBytes(full) == "old") << "the old file stays";
    EXPECT_EQ(kxtest::DirEntries(disk.path()), std::vector<std::string>{"page.pdf"});
    EXPECT_EQ(Printer()->GetQPrinter()->outputFileName().toStdString(), full);
    // With room again the same print goes through.
    disk.Empty();
    PrintOnePage(io, full, 1);
    EXPECT_FALSE(Printer()->GetAborted());
    EXPECT_TRUE(printed(full));
}
