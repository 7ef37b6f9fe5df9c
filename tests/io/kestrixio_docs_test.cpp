// PostScript and PDF through the I/O component and the multi-image component: one-page
// saves by name and stream, documents built page by page, failures that keep an existing
// file, and animations checked by Ghostscript, qpdf and poppler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/formats.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "tests/codecs/codec_support.h"
#include "tests/codecs/pages/page_support.h"
#include "view/kestrixmview.h"

using kxtest::TempDir;
using namespace kxpagetest;

namespace {

void FillView(TKestrixMView& V, int Count, int W, int H)
{
    for (int i = 0; i < Count; ++i) {
        TKXBitmap b;
        FillFrame(b, W, H, i);
        V.SetKXBitmapEx(V.AppendImage(), &b);
    }
}

int Pages(const std::string& Ps) { return int(Count(Ps, "\r\nshowpage\r\n")); }

}  // namespace

// SaveToFile and SaveToStream write one page by the name's extension or the format id;
// the working image is converted to a format a page takes.
TEST(KestrixIODocs, OnePageByNameAndStream)
{
    TempDir d;
    TKXBitmap image;
    FillFrame(image, 20, 10, 1);
    image.ConvertToPixelFormat(kx8g);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    for (const char* name : {"a.ps", "a.EPS", "a.pdf"}) {
        io.SaveToFile(d.file(name));
        ASSERT_FALSE(io.Aborting) << name;
    }
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(image.GetPixelFormat(), kx24RGB);
    EXPECT_EQ(Pages(kxtest::ReadFileBytes(d.file("a.ps"))), 1);
    EXPECT_EQ(kxtest::ReadFileBytes(d.file("a.EPS")).substr(0, 15), "%!PS-Adobe-3.0\r");
    EXPECT_EQ(kxtest::ReadFileBytes(d.file("a.pdf")).substr(0, 9), "%PDF-1.4\n");
    TMemoryStream ps, pdf;
    io.SaveToStream(&ps, ioPS);
    io.SaveToStream(&pdf, ioPDF);
    EXPECT_EQ(Pages(kxcodectest::StreamBytes(ps)), 1);
    EXPECT_NE(kxcodectest::StreamBytes(pdf).find("/Count 1\n"), std::string::npos);
    // The registry lists both as written, never read.
    for (int id : {ioPS, ioPDF}) {
        const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(id);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->WriteProc, nullptr);
        EXPECT_EQ(row->ReadProc, nullptr);
    }
}

// Create, three pages, close: a document of three pages; a page without a document sets
// Aborting; a second Create closes the open document first.
TEST(KestrixIODocs, ThreeStepDocuments)
{
    TempDir d;
    TKXBitmap image;
    FillFrame(image, 16, 8, 2);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.SaveToPS();
    EXPECT_TRUE(io.Aborting);
    io.SaveToPDF();
    EXPECT_TRUE(io.Aborting);

    io.CreatePSFile(d.file("m.ps"));
    io.CreatePDFFile(d.file("m.pdf"));
    for (int i = 0; i < 3; ++i) {
        io.SaveToPS();
        EXPECT_FALSE(io.Aborting);
        io.SaveToPDF();
        EXPECT_FALSE(io.Aborting);
    }
    // Nothing is in place until the close.
    EXPECT_TRUE(kxtest::DirEntries(d.path()).empty());  // the two new files have no names yet
    io.ClosePSFile();
    io.ClosePDFFile();
    EXPECT_FALSE(io.Aborting);
    const std::string ps = kxtest::ReadFileBytes(d.file("m.ps"));
    EXPECT_EQ(Pages(ps), 3);
    EXPECT_NE(ps.find("%%Pages: 3     \r\n"), std::string::npos);
    EXPECT_NE(kxtest::ReadFileBytes(d.file("m.pdf")).find("/Count 3\n"), std::string::npos);
    EXPECT_EQ(kxtest::DirEntries(d.path()), (std::vector<std::string>{"m.pdf", "m.ps"}));

    // A second Create finishes the first document; the destructor finishes the last.
    {
        TKestrixIO two;
        two.SetAttachedKXBitmap(&image);
        two.CreatePSFile(d.file("one.ps"));
        two.SaveToPS();
        two.CreatePSFile(d.file("two.ps"));
        two.SaveToPS();
        two.SaveToPS();
        two.CreatePDFFile(d.file("two.pdf"));
        two.SaveToPDF();
    }
    EXPECT_EQ(Pages(kxtest::ReadFileBytes(d.file("one.ps"))), 1);
    EXPECT_EQ(Pages(kxtest::ReadFileBytes(d.file("two.ps"))), 2);
    EXPECT_NE(kxtest::ReadFileBytes(d.file("two.pdf")).find("/Count 1\n"), std::string::npos);
}

// A save that fails leaves an existing file byte-identical and no new file beside it: an
// empty image saved by name, and a document one of whose pages failed.
TEST(KestrixIODocs, FailedSavesKeepTheOldFile)
{
    TempDir d;
    TKXBitmap empty;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&empty);
    for (const char* name : {"old.pdf", "old.ps", "old.dcx"}) {
        SCOPED_TRACE(name);
        kxtest::WriteFileBytes(d.file(name), "keep me");
        io.SaveToFile(d.file(name));
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(kxtest::ReadFileBytes(d.file(name)), "keep me");
    }
    TKXBitmap image;
    FillFrame(image, 8, 8, 0);
    io.SetAttachedKXBitmap(&image);
    io.CreatePSFile(d.file("old.ps"));
    io.CreatePDFFile(d.file("old.pdf"));
    io.SaveToPS();
    io.SaveToPDF();
    io.SetAttachedKXBitmap(&empty);
    io.SaveToPS();
    EXPECT_TRUE(io.Aborting);
    io.SaveToPDF();
    EXPECT_TRUE(io.Aborting);
    io.ClosePSFile();
    EXPECT_TRUE(io.Aborting);
    io.ClosePDFFile();
    EXPECT_TRUE(io.Aborting);
    for (const char* name : {"old.pdf", "old.ps"})
        EXPECT_EQ(kxtest::ReadFileBytes(d.file(name)), "keep me");
    EXPECT_EQ(kxtest::DirEntries(d.path()), (std::vector<std::string>{"old.dcx", "old.pdf", "old.ps"}));
}

// Every image of a view as a page, each with its own record's paper and compression;
// the document's title from record 0. An empty view writes no file and reports once.
TEST(KestrixMIODocs, EveryImageAPage)
{
    TempDir d;
    TKestrixMView V;
    FillView(V, 3, 16, 8);
    TKXBitmap bi;
    FillBilevel(bi, 30, 10);
    V.SetKXBitmapEx(V.AppendImage(), &bi);
    TKestrixMIO* mio = V.GetKestrixMIO();
    for (int i = 0; i < 4; ++i) {
        SetPaper(*mio->GetParams(i), 100 + i, 50);
        mio->GetParams(i)->PS_TITLE = "title " + std::to_string(i);
        mio->GetParams(i)->PDF_TITLE = "title " + std::to_string(i);
    }
    mio->GetParams(3)->PS_COMPRESSION = ioPS_G4FAX;
    mio->GetParams(3)->PDF_COMPRESSION = ioPDF_G4FAX;
    int finished = 0;
    mio->OnFinishWork = [&](TObject*) { ++finished; };
    mio->SaveToFile(d.file("a.ps"));
    ASSERT_FALSE(mio->Aborting);
    mio->SaveToFile(d.file("a.pdf"));
    ASSERT_FALSE(mio->Aborting);
    EXPECT_EQ(finished, 2);
    const std::string ps = kxtest::ReadFileBytes(d.file("a.ps"));
    EXPECT_EQ(Pages(ps), 4);
    EXPECT_NE(ps.find("%%Title: title 0\r\n"), std::string::npos);
    EXPECT_NE(ps.find("%%BoundingBox: 0 0 99 49\r\n"), std::string::npos);
    EXPECT_NE(ps.find("%%Page: 4 4\r\n0 50 translate\r\n"), std::string::npos);
    EXPECT_NE(ps.find("/CCITTFaxDecode filter\r\n"), std::string::npos);
    const std::string pdf = kxtest::ReadFileBytes(d.file("a.pdf"));
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(pdf.find("/MediaBox [0 0 " + std::to_string(100 + i) + " 50 ]"), std::string::npos) << i;
    EXPECT_NE(pdf.find("/Title (title 0)"), std::string::npos);
    EXPECT_EQ(Count(pdf, "/CCITTFaxDecode"), 1u);

    TMemoryStream m;
    mio->SaveToStreamPS(&m);
    EXPECT_FALSE(mio->Aborting);
    EXPECT_EQ(Pages(kxcodectest::StreamBytes(m)), 4);

    TKestrixMView empty;
    int emptyFinished = 0;
    empty.GetKestrixMIO()->OnFinishWork = [&](TObject*) { ++emptyFinished; };
    for (const char* name : {"e.pdf", "e.ps"}) {
        empty.GetKestrixMIO()->SaveToFile(d.file(name));
        EXPECT_TRUE(empty.GetKestrixMIO()->Aborting);
    }
    EXPECT_EQ(emptyFinished, 2);
    EXPECT_EQ(kxtest::DirEntries(d.path()), (std::vector<std::string>{"a.pdf", "a.ps"}));
}

// 17 frames of 64 x 48 saved from a thumbnail view: Ghostscript renders each PostScript
// page (64 x 48 paper) as its frame, and no more, whatever the title; the PDF passes qpdf
// and pdfinfo counts 17 pages.
TEST(KestrixMIODocsInterop, AnimationAsPostScriptAndPdf)
{
    TempDir d;
    TKestrixMView V;
    FillView(V, 17, 64, 48);
    TKestrixMIO* mio = V.GetKestrixMIO();
    for (int i = 0; i < 17; ++i) {
        SetPaper(*mio->GetParams(i), 64, 48);
        mio->GetParams(i)->PS_COMPRESSION = ioPS_RLE;
    }
    // A title that would end its comment line and run as PostScript.
    mio->GetParams(0)->PS_TITLE = "t\r\nshowpage\r\n";
    mio->SaveToFile(d.file("t.ps"));
    ASSERT_FALSE(mio->Aborting);
    mio->SaveToFile(d.file("t.pdf"));
    ASSERT_FALSE(mio->Aborting);
    const std::string ps = kxtest::ReadFileBytes(d.file("t.ps"));
    EXPECT_NE(ps.find("%%Pages: 17    \r\n"), std::string::npos);
    ASSERT_EQ(RenderGs(d.file("t.ps"), 64, 48, d.path()), 0);
    const std::vector<std::string> got = RenderedPages(d.path(), 17, 64, 48);
    for (int i = 0; i < 17; ++i) {
        TKXBitmap b;
        FillFrame(b, 64, 48, i);
        EXPECT_TRUE(got[size_t(i)] == RgbBytes(b)) << "page " << i + 1;
    }
    EXPECT_TRUE(kxtest::ReadFileBytes(d.file("p018.ppm")).empty());
    std::string out;
    EXPECT_EQ(kxtest::RunCommand("qpdf --check " + d.file("t.pdf") + " >/dev/null"), 0);
    ASSERT_EQ(kxtest::RunCommand("pdfinfo " + d.file("t.pdf") + " | sed -n 's/^Pages: *//p'", &out), 0);
    EXPECT_EQ(out, "17\n");
}
