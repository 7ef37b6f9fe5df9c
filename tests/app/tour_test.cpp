// The application tried as a new user would: a picture of every format it opens loaded
// as source and as target through the load buttons, built and played (black-and-white
// pictures load but do not build); then the strip
// saved in each of the five animation types and every saved file opened in two outside
// readers, which must find the strip's frame count and size. With KX_TOUR_SHOTS set to a
// folder, the window is grabbed after each step (for a person to look at).
#include <gtest/gtest.h>

#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "platform/avifile.h"
#include "platform/updown.h"
#include "proc/resample.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"

using apptest::TAppScope;
using apptest::WaitUntil;

namespace {

bool SameImage(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight())
        return false;
    TKXBitmap a, b;
    a.Assign(A);
    b.Assign(B);
    a.SetPixelFormat(kx24RGB);
    b.SetPixelFormat(kx24RGB);
    for (int y = 0; y < a.GetHeight(); ++y)
        if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), a.GetWidth() * 3) != 0)
            return false;
    return true;
}

void Shot(TForm1* F, const std::string& Name)
{
    const char* dir = std::getenv("KX_TOUR_SHOTS");
    if (!dir || !*dir)
        return;
    QApplication::processEvents();
    F->grab().save(QString::fromStdString(std::string(dir) + "/" + Name + ".png"));
}

std::string Tool()
{
    return std::string(kxtest::kPython) + " '" + kxtest::BesideSource(__FILE__, "tour_tool.py") + "'";
}

bool StartBuilt(TAppScope& App, TForm1*& F)
{
    F = App.Start();
    apptest::QuickTimers(F);
    return WaitUntil([&] {
        return !F->Timer2->isActive() && F->KestrixMView1->GetImageCount() > 0 && !F->Timer1->isActive();
    });
}

// "Save animation" in each of the five types, every file opened in two outside readers,
// which must find N frames of W x H each.
void SaveEveryTypeAndRead(TAppScope& App, TForm1* F, int N, int W, int H)
{
    const int n = N, w = W, h = H;
    Kxvfw::AVISetSaveOptionsHook([](Kxvfw::TAVICompressOptions& O) {
        O.fccHandler = Kxvfw::mmioFOURCC("MJPG");
        return true;
    });
    const std::vector<std::pair<const char*, int>> types = {{"gif", 1}, {"avi", 2}, {"tif", 3}, {"dcx", 4}, {"pdf", 5}};
    for (const auto& [type, entry] : types) {
        App.DialogAnswers.push_back({std::string("anim-") + type, entry});
        QTest::mouseClick(F->Button1, Qt::LeftButton);
        EXPECT_TRUE(App.Boxes.empty()) << type;
        ASSERT_TRUE(std::filesystem::exists(App.Work() + "anim-" + type + "." + type)) << type;
    }
    Kxvfw::AVISetSaveOptionsHook({});

    const std::string dir = App.Work();
    const std::string size = std::to_string(w) + " " + std::to_string(h);
    const std::string frames = std::to_string(n) + " " + size;
    auto run = [](const std::string& Command) {
        std::string out;
        EXPECT_EQ(kxtest::RunCommand(Command, &out), 0) << Command << "\n" << out;
        return out;
    };
    // Pillow: the GIF, the TIFF and the DCX.
    const std::string pil = run(Tool() + " frames '" + dir + "anim-gif.gif' '" + dir + "anim-tif.tif' '" + dir +
                                "anim-dcx.dcx'");
    for (const char* name : {"anim-gif.gif", "anim-tif.tif", "anim-dcx.dcx"})
        EXPECT_NE(pil.find(dir + name + " " + frames + "\n"), std::string::npos) << pil;
    // ImageMagick: a line a frame for the GIF and the DCX.
    for (const char* name : {"anim-gif.gif", "anim-dcx.dcx"}) {
        const std::string said = run("identify -format '%w %h\\n' '" + dir + name + "'");
        std::string expected;
        for (int i = 0; i < n; ++i)
            expected += size + "\n";
        EXPECT_EQ(said, expected) << name;
    }
    // libtiff: every directory of the TIFF with the strip's size.
    const std::string tiff = run("tiffinfo '" + dir + "anim-tif.tif' | grep -c 'Image Width: " + std::to_string(w) +
                                 " Image Length: " + std::to_string(h) + "'");
    EXPECT_EQ(tiff, std::to_string(n) + "\n");
    // The frames carry no resolution of their own: each page declares the default one.
    const std::string dpi = std::to_string(gDefaultDPIX) + ", " + std::to_string(gDefaultDPIY);
    EXPECT_EQ(run("tiffinfo '" + dir + "anim-tif.tif' | grep -c 'Resolution: " + dpi + " pixels/inch'"),
              std::to_string(n) + "\n");
    EXPECT_EQ(run(std::string(kxtest::kPython) + " -c 'from PIL import Image, ImageSequence; print(sorted({tuple(" +
                  "round(v) for v in f.info.get(\"dpi\", (0, 0))) for f in ImageSequence.Iterator(Image.open(\"" +
                  dir + "anim-tif.tif\"))}))'"),
              "[(" + dpi + ")]\n");
    // The AVI: ffprobe counts the frames it decodes; ffmpeg decodes them to raw RGB.
    const std::string probe = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                  "stream=width,height,nb_read_frames -of csv=p=0 '" + dir + "anim-avi.avi'");
    EXPECT_EQ(probe, std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(n) + "\n");
    run("ffmpeg -v error -y -i '" + dir + "anim-avi.avi' -f rawvideo -pix_fmt rgb24 '" + dir + "avi.rgb'");
    EXPECT_EQ(std::filesystem::file_size(dir + "avi.rgb"), static_cast<uintmax_t>(n) * w * h * 3);
    // The PDF: qpdf counts the pages, poppler lists an image of the strip's size on each.
    EXPECT_EQ(run("qpdf --show-npages '" + dir + "anim-pdf.pdf'"), std::to_string(n) + "\n");
    const std::string images = run("pdfimages -list '" + dir + "anim-pdf.pdf' | awk 'NR > 2 {print $1, $4, $5}'");
    std::string expected;
    for (int i = 1; i <= n; ++i)
        expected += std::to_string(i) + " " + size + "\n";
    EXPECT_EQ(images, expected);
}

}  // namespace

TEST(UserTourInterop, EveryFormatOpensAsSourceAndTargetAndBuilds)
{
    TAppScope app(true);
    app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
    TForm1* f = app.Start();
    apptest::QuickTimers(f);
    const std::string w = app.Work();
    std::string made;
    ASSERT_EQ(kxtest::RunCommand(Tool() + " make '" + w + "1.jpg' '" + w + "2.jpg' '" + w + "'", &made), 0) << made;
    std::istringstream lines(made);
    std::string ext;
    int width = 0, height = 0, formats = 0;
    while (lines >> ext >> width >> height) {
        SCOPED_TRACE(ext);
        ++formats;
        app.Boxes.clear();
        app.Dialogs.OpenAnswers.push_back(w + "source." + ext);
        QTest::mouseClick(f->LoadSourceButton, Qt::LeftButton);
        app.Dialogs.OpenAnswers.push_back(w + "target." + ext);
        QTest::mouseClick(f->LoadTargetButton, Qt::LeftButton);
        EXPECT_TRUE(app.Boxes.empty()) << app.Boxes.front().Text;
        EXPECT_EQ(f->SourceFileName, w + "source." + ext);
        EXPECT_EQ(f->TargetFileName, w + "target." + ext);
        ASSERT_EQ(f->SourceView->GetKXBitmap()->GetWidth(), width);
        ASSERT_EQ(f->SourceView->GetKXBitmap()->GetHeight(), height);
        ASSERT_EQ(f->TargetView->GetKXBitmap()->GetWidth(), width);
        Shot(f, "load-" + ext);

        f->FramesCount->SetPosition(4);
        QTest::mouseClick(f->CreateSequenceButton, Qt::LeftButton);
        if (f->SourceView->GetKXBitmap()->GetPixelFormat() != kx24RGB) {
            // Black-and-white pictures stay at one bit a pixel, which the morph does not
            // take: the build says so with the lines message and the strip stays empty.
            EXPECT_TRUE(ext == "pbm" || ext == "wbmp");
            EXPECT_EQ(app.Texts(), std::vector<std::string>{Lineshift::kLinesMessage});
            EXPECT_EQ(f->KestrixMView1->GetImageCount(), 0);
            continue;
        }
        ASSERT_EQ(f->KestrixMView1->GetImageCount(), 5);
        EXPECT_TRUE(app.Boxes.empty());
        TKXBitmap first, last;
        f->KestrixMView1->CopyToKXBitmap(0, &first);
        f->KestrixMView1->CopyToKXBitmap(4, &last);
        EXPECT_TRUE(SameImage(&first, f->SourceView->GetKXBitmap()));
        EXPECT_TRUE(SameImage(&last, f->TargetView->GetKXBitmap()));
        QTest::mouseClick(f->SpeedButton6, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return !f->Timer1->isActive(); }));
        EXPECT_EQ(f->Label4->text(), "Frame: 4");
        Shot(f, "built-" + ext);
    }
    EXPECT_EQ(formats, 14);
}

// Each animation type from "Save animation", each file read by two outside readers.
TEST(UserTourInterop, EveryAnimationTypeOpensInTwoOutsideReaders)
{
    TAppScope app(true);
    TForm1* f = nullptr;
    ASSERT_TRUE(StartBuilt(app, f));
    const int n = f->KestrixMView1->GetImageCount();
    ASSERT_EQ(n, 17);
    const int w = f->KestrixMView1->GetImageWidth(0), h = f->KestrixMView1->GetImageHeight(0);
    Shot(f, "export-strip");
    SaveEveryTypeAndRead(app, f, n, w, h);
}

// A target of another size than the source: the sequence ends on the target stretched to
// the source's size, so every frame of every saved type has one size; with "Symmetric"
// the run back has it too.
TEST(UserTourInterop, TargetOfAnotherSizeEndsOnAStretchedFrameInEveryType)
{
    TAppScope app(true);
    const std::string target = app.Work() + "2.jpg";
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c 'from PIL import Image; "
                                 "Image.open(\"" + target + "\").resize((300, 250)).save(\"" + target + "\")'"),
              0);
    TForm1* f = nullptr;
    ASSERT_TRUE(StartBuilt(app, f));
    ASSERT_EQ(f->TargetView->GetKXBitmap()->GetWidth(), 300);
    const int w = f->SourceView->GetKXBitmap()->GetWidth(), h = f->SourceView->GetKXBitmap()->GetHeight();
    ASSERT_NE(w, 300);
    TKestrixMView* strip = f->KestrixMView1;
    ASSERT_EQ(strip->GetImageCount(), 17);
    auto oneSize = [&] {
        for (int i = 0; i < strip->GetImageCount(); ++i)
            if (strip->GetImageWidth(i) != w || strip->GetImageHeight(i) != h)
                return i;
        return -1;
    };
    EXPECT_EQ(oneSize(), -1) << "a frame of another size";
    SaveEveryTypeAndRead(app, f, 17, w, h);

    f->CheckBox1->setChecked(true);
    f->FramesCount->SetPosition(4);
    QTest::mouseClick(f->CreateSequenceButton, Qt::LeftButton);
    ASSERT_EQ(strip->GetImageCount(), 10);
    EXPECT_EQ(oneSize(), -1) << "a frame of another size";
    // The run back starts on the target, stretched like the AVI writer stretches it.
    TKXBitmap start, fitted(w, h, kx24RGB);
    strip->CopyToKXBitmap(5, &start);
    Kestrixproc::_KXBmpStretchEx(f->TargetView->GetKXBitmap(), &fitted);
    EXPECT_TRUE(SameImage(&start, &fitted));
}
