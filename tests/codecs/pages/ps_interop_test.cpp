#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/ps/ps.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "tests/codecs/codec_support.h"
#include "tests/codecs/pages/page_support.h"

using namespace kxpagetest;

// Ghostscript renders each page on a paper of the image's size as the image itself:
// colour run-length pages and bilevel run-length, Group 4 and Group 3 2D pages exactly; a
// JPEG page within 3 of djpeg's decode of the same data. Python counts the BeginData
// digits of every page.
TEST(PostScriptInterop, GhostscriptRendersEveryPageKind)
{
    kxtest::TempDir dir;
    constexpr int W = 64, H = 48;
    TMemoryStream m;
    TIOParamsVals doc;
    SetPaper(doc, W, H);
    TProgress progress;
    std::atomic<bool>& aborting = progress.Aborting;
    TProgressRec& pr = progress.Rec;
    Bmpfilt::TKXPSHandle h = Bmpfilt::KXPostScriptCreate(&m, doc);
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        TKXBitmap b;
        FillFrame(b, W, H, i);
        TIOParamsVals p;
        SetPaper(p, W, H);
        Bmpfilt::KXPostScriptSave(h.get(), &m, &b, pr, p);
        expected.push_back(RgbBytes(b));
    }
    TKXBitmap bi;
    FillBilevel(bi, W, H);
    for (TIOPSCompression c : {ioPS_RLE, ioPS_G4FAX, ioPS_G3FAX2D}) {
        TIOParamsVals p;
        SetPaper(p, W, H);
        p.PS_COMPRESSION = c;
        Bmpfilt::KXPostScriptSave(h.get(), &m, &bi, pr, p);
        expected.push_back(RgbBytes(bi));
    }
    Bmpfilt::KXPostScriptClose(std::move(h), &m);
    ASSERT_FALSE(aborting);
    const std::string file = dir.file("t.ps");
    kxtest::WriteFileBytes(file, kxcodectest::StreamBytes(m));
    ASSERT_EQ(RenderGs(file, W, H, dir.path()), 0);
    const std::vector<std::string> got = RenderedPages(dir.path(), int(expected.size()), W, H);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(got[i] == expected[i]) << "page " << i + 1 << ": " << got[i].substr(0, 20);

    std::string out;
    ASSERT_EQ(kxtest::RunCommand(PageTool() + " psdata " + file, &out), 0);
    // Each page: its declared count equals the digits; 3 blocks a row for colour pages.
    size_t pos = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const size_t d = out.find("\"declared\": ", pos);
        ASSERT_NE(d, std::string::npos) << out;
        const long declared = std::atol(out.c_str() + d + 12);
        const size_t n = out.find("\"digits\": ", d);
        const long digits = std::atol(out.c_str() + n + 10);
        const size_t k = out.find("\"blocks\": ", n);
        const long blocks = std::atol(out.c_str() + k + 10);
        EXPECT_EQ(declared, digits) << i;
        EXPECT_EQ(blocks, i < 3 ? 3 * H : 1) << i;
        pos = k;
    }
}

TEST(PostScriptInterop, JpegPageMatchesDjpeg)
{
    kxtest::TempDir dir;
    constexpr int W = 64, H = 48;
    TKXBitmap b;
    FillFrame(b, W, H, 5);
    TIOParamsVals p;
    SetPaper(p, W, H);
    p.PS_COMPRESSION = ioPS_JPEG;
    p.JPEG_COLORSPACE = ioJPEG_YCbCr;
    const TWritten w = WritePS(b, p);
    ASSERT_FALSE(w.Aborted);
    const std::string file = dir.file("j.ps");
    kxtest::WriteFileBytes(file, w.Bytes);
    ASSERT_EQ(RenderGs(file, W, H, dir.path()), 0);
    ASSERT_EQ(kxtest::RunCommand(PageTool() + " psjpeg " + file + " " + dir.file("j.jpg")), 0);
    ASSERT_EQ(kxtest::RunCommand("djpeg -outfile " + dir.file("d.ppm") + " " + dir.file("j.jpg")), 0);
    std::string diff;
    ASSERT_EQ(kxtest::RunCommand(PageTool() + " ppmdiff " + dir.file("p001.ppm") + " " + dir.file("d.ppm"), &diff),
              0);
    EXPECT_LE(std::atoi(diff.c_str()), 3);
    // The data are what the JPEG writer makes of the image with the same record.
    TMemoryStream m;
    TProgress progress;
    Jpegfilt::WriteJPegStream(&m, &b, p, progress.Rec);
    EXPECT_TRUE(kxtest::ReadFileBytes(dir.file("j.jpg")) == kxcodectest::StreamBytes(m));
}

// A title with a line break and "showpage" stays a comment: Ghostscript still renders
// one page.
TEST(PostScriptInterop, HostileTitleRendersOnePage)
{
    kxtest::TempDir dir;
    TKXBitmap b;
    FillFrame(b, 16, 8, 1);
    TIOParamsVals p;
    SetPaper(p, 16, 8);
    p.PS_TITLE = "x\r\nshowpage showpage\r\n%%EOF";
    const TWritten w = WritePS(b, p);
    const std::string file = dir.file("t.ps");
    kxtest::WriteFileBytes(file, w.Bytes);
    ASSERT_EQ(RenderGs(file, 16, 8, dir.path()), 0);
    EXPECT_TRUE(kxtest::ReadFileBytes(dir.file("p001.ppm")).size() > 0);
    EXPECT_TRUE(kxtest::ReadFileBytes(dir.file("p002.ppm")).empty());
}
