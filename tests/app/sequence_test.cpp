// The sequence side of the main form: the start build, building with and without
// "Symmetric", the preview and its scroll bar, the player, the failures the user is told
// about, and end to end from drawing lines with the mouse to a saved animation.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/updown.h"
#include "app_fixture.h"
#include "dialogs/savedialog.h"
#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/imagelist.h"
#include "test_support.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/avifile.h"
#include "platform/color.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"
#include "view/kestrixview.h"

using apptest::TAppScope;
using apptest::WaitUntil;

namespace {

bool SamePixels(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() ||
        A->GetPixelFormat() != B->GetPixelFormat())
        return false;
    const int bytes = A->GetWidth() * 3;
    for (int y = 0; y < A->GetHeight(); ++y)
        if (std::memcmp(A->GetScanLine(y), B->GetScanLine(y), bytes) != 0)
            return false;
    return true;
}

// The preview shows strip image Index.
bool PreviewShows(TForm1* F, int Index)
{
    TKXBitmap frame;
    F->KestrixMView1->CopyToKXBitmap(Index, &frame);
    return SamePixels(F->KestrixView1->GetKXBitmap(), &frame);
}

// The RGB bytes of every image of a strip, one after another.
std::string StripBytes(TKestrixMView* Strip)
{
    std::string out;
    for (int i = 0; i < Strip->GetImageCount(); ++i) {
        TKXBitmap b;
        Strip->CopyToKXBitmap(i, &b);
        if (b.GetPixelFormat() != kx24RGB)
            b.SetPixelFormat(kx24RGB);
        for (int y = 0; y < b.GetHeight(); ++y) {
            const uint8_t* row = b.GetScanLine(y);
            for (int x = 0; x < b.GetWidth(); ++x) {
                out.push_back(static_cast<char>(row[3 * x + 2]));
                out.push_back(static_cast<char>(row[3 * x + 1]));
                out.push_back(static_cast<char>(row[3 * x]));
            }
        }
    }
    return out;
}

void SetFrames(TForm1* F, int N)
{
    F->FramesCount->SetPosition(N);
}

// Builds through the button and waits for nothing: the build runs in the click.
void Build(TForm1* F)
{
    QTest::mouseClick(F->CreateSequenceButton, Qt::LeftButton);
}

// Play, then the player's end.
void PlayToTheEnd(TForm1* F)
{
    QTest::mouseClick(F->SpeedButton6, Qt::LeftButton);
    ASSERT_TRUE(F->Timer1->isActive());
    ASSERT_TRUE(WaitUntil([&] { return !F->Timer1->isActive(); }));
}

// "Save animation", the save dialog answered with Name typed after entry FilterIndex.
void SaveAnimationAs(TAppScope& App, TForm1* F, const std::string& Name, int FilterIndex)
{
    App.DialogAnswers.push_back({Name, FilterIndex});
    QTest::mouseClick(F->Button1, Qt::LeftButton);
}

}  // namespace

TEST(Sequence, StartInACopyOfTheSamplesBuildsAndPlaysOnce)
{
    TAppScope app(true);  // empty settings folder: the option reads as on
    TForm1* f = app.Start();
    apptest::QuickTimers(f);
    for (TKestrixVect* v : {f->SourceView, f->TargetView}) {
        ASSERT_NE(v->GetKXBitmap(), nullptr);
        EXPECT_EQ(v->GetKXBitmap()->GetPixelFormat(), kx24RGB);
        EXPECT_GE(v->GetKXBitmap()->GetWidth(), 300);
    }
    EXPECT_EQ(f->SourceView->GetKXBitmap()->GetWidth(), f->TargetView->GetKXBitmap()->GetWidth());
    EXPECT_EQ(f->SourceView->GetKXBitmap()->GetHeight(), f->TargetView->GetKXBitmap()->GetHeight());
    EXPECT_EQ(f->SourceView->GetObjCount(), 15);
    EXPECT_EQ(f->TargetView->GetObjCount(), 15);
    ASSERT_TRUE(f->Timer2->isActive());

    ASSERT_TRUE(WaitUntil([&] {
        return !f->Timer2->isActive() && f->KestrixMView1->GetImageCount() > 0 && !f->Timer1->isActive();
    }));
    EXPECT_EQ(f->KestrixMView1->GetImageCount(), 17);
    EXPECT_EQ(f->CurrentFrame->maximum(), 16);
    EXPECT_EQ(f->CurrentFrame->value(), 16);
    EXPECT_EQ(f->Label4->text(), "Frame: 16");
    EXPECT_TRUE(f->SpeedButton6->isEnabled());
    EXPECT_TRUE(PreviewShows(f, 16));
    EXPECT_TRUE(app.Boxes.empty());
    EXPECT_EQ(Lineshift::GetScreenCursor(), crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The strip opens with the source image and ends with the target image.
    TKXBitmap first, last;
    f->KestrixMView1->CopyToKXBitmap(0, &first);
    f->KestrixMView1->CopyToKXBitmap(16, &last);
    EXPECT_TRUE(SamePixels(&first, f->SourceView->GetKXBitmap()));
    EXPECT_TRUE(SamePixels(&last, f->TargetView->GetKXBitmap()));
}

TEST(SequenceInterop, SaveAnimationAsAviTakesTheCodecChoice)
{
    TAppScope app(true);
    TForm1* f = app.Start();
    apptest::QuickTimers(f);
    ASSERT_TRUE(WaitUntil([&] {
        return !f->Timer2->isActive() && f->KestrixMView1->GetImageCount() > 0 && !f->Timer1->isActive();
    }));
    ASSERT_EQ(f->KestrixMView1->GetImageCount(), 17);
    const int w = f->KestrixMView1->GetImageWidth(0), h = f->KestrixMView1->GetImageHeight(0);
    std::string answer = "MJPG";
    int asked = 0;
    Kxvfw::AVISetSaveOptionsHook([&](Kxvfw::TAVICompressOptions& O) {
        ++asked;
        O.fccHandler = Kxvfw::mmioFOURCC(answer);
        return !answer.empty();
    });
    // "out" typed with the AVI entry: the codec is asked for and used.
    SaveAnimationAs(app, f, "out", 2);
    EXPECT_EQ(asked, 1);
    const std::string out = app.Work() + "out.avi";
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_TRUE(app.Boxes.empty());
    std::string said;
    EXPECT_EQ(kxtest::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                 "stream=codec_name,width,height,nb_read_frames,r_frame_rate -of "
                                 "default=noprint_wrappers=1 '" + out + "'",
                                 &said),
              0);
    EXPECT_NE(said.find("codec_name=mjpeg"), std::string::npos) << said;
    EXPECT_NE(said.find("width=" + std::to_string(w) + "\nheight=" + std::to_string(h)), std::string::npos) << said;
    EXPECT_NE(said.find("nb_read_frames=17"), std::string::npos) << said;
    EXPECT_NE(said.find("r_frame_rate=10/1"), std::string::npos) << said;
    // A cancelled choice writes nothing and says nothing.
    answer.clear();
    SaveAnimationAs(app, f, "none", 2);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(std::filesystem::exists(app.Work() + "none.avi"));
    EXPECT_TRUE(app.Boxes.empty());
    Kxvfw::AVISetSaveOptionsHook({});
}

// "Save animation" with "out" typed and the DCX entry: one PCX page a frame, which
// Pillow reads as the strip.
TEST(SequenceInterop, SaveAnimationAsDcx)
{
    TAppScope app(true);
    TForm1* f = app.Start();
    apptest::QuickTimers(f);
    ASSERT_TRUE(WaitUntil([&] {
        return !f->Timer2->isActive() && f->KestrixMView1->GetImageCount() > 0 && !f->Timer1->isActive();
    }));
    ASSERT_EQ(f->KestrixMView1->GetImageCount(), 17);
    SaveAnimationAs(app, f, "out", 4);
    EXPECT_TRUE(app.Boxes.empty());
    const std::string out = app.Work() + "out.dcx";
    ASSERT_TRUE(std::filesystem::exists(out));
    const std::string tool =
        std::string(kxtest::kPython) + " '" + kxtest::BesideSource(__FILE__, "../codecs/pcx/pcx_tool.py") + "'";
    std::string said;
    EXPECT_EQ(kxtest::RunCommand(tool + " frames '" + out + "'", &said), 0);
    EXPECT_NE(said.find("\"n_frames\": 17"), std::string::npos) << said;
    ASSERT_EQ(kxtest::RunCommand(tool + " decode '" + out + "' '" + app.Work() + "pil.rgb'"), 0);
    EXPECT_TRUE(kxtest::ReadFileBytes(app.Work() + "pil.rgb") == StripBytes(f->KestrixMView1));
}

// "Save animation" with "out" typed and the PDF entry: one page a frame, which qpdf
// finds sound and pdfinfo counts.
TEST(SequenceInterop, SaveAnimationAsPdf)
{
    TAppScope app(true);
    TForm1* f = app.Start();
    apptest::QuickTimers(f);
    ASSERT_TRUE(WaitUntil([&] {
        return !f->Timer2->isActive() && f->KestrixMView1->GetImageCount() > 0 && !f->Timer1->isActive();
    }));
    ASSERT_EQ(f->KestrixMView1->GetImageCount(), 17);
    SaveAnimationAs(app, f, "out", 5);
    EXPECT_TRUE(app.Boxes.empty());
    const std::string out = app.Work() + "out.pdf";
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(kxtest::RunCommand("qpdf --check '" + out + "' >/dev/null"), 0);
    std::string pages;
    EXPECT_EQ(kxtest::RunCommand("pdfinfo '" + out + "' | sed -n 's/^Pages: *//p'", &pages), 0);
    EXPECT_EQ(pages, "17\n");
}

TEST(Sequence, FrameCountAndSymmetricDecideTheStrip)
{
    struct Case {
        int Frames;
        bool Symmetric;
        int Images, Max;
    };
    const Case cases[] = {{16, false, 17, 16}, {16, true, 34, 33}, {2, false, 3, 2}, {3, true, 8, 7}};
    TAppScope app(true);
    app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
    TForm1* f = app.Start();
    apptest::QuickTimers(f);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Frames) + (c.Symmetric ? " symmetric" : ""));
        SetFrames(f, c.Frames);
        f->CheckBox1->setChecked(c.Symmetric);
        if (f->KestrixMView1->GetImageCount() > 0)
            f->CurrentFrame->setValue(1);  // the build goes back to frame 0
        Build(f);
        ASSERT_EQ(f->KestrixMView1->GetImageCount(), c.Images);
        EXPECT_EQ(f->CurrentFrame->minimum(), 0);
        EXPECT_EQ(f->CurrentFrame->maximum(), c.Max);
        EXPECT_EQ(f->CurrentFrame->value(), 0);
        EXPECT_EQ(f->Label4->text(), "Frame: 0");
        EXPECT_TRUE(PreviewShows(f, 0));
        EXPECT_TRUE(f->SpeedButton6->isEnabled());
        if (c.Symmetric) {
            // There and back: the target in the middle twice, the source at both ends.
            TKXBitmap a, b;
            f->KestrixMView1->CopyToKXBitmap(c.Frames, &a);
            f->KestrixMView1->CopyToKXBitmap(c.Frames + 1, &b);
            EXPECT_TRUE(SamePixels(&a, &b));
            f->KestrixMView1->CopyToKXBitmap(c.Images - 1, &b);
            EXPECT_TRUE(SamePixels(&b, f->SourceView->GetKXBitmap()));
        }
        if (c.Frames == 3) {
            PlayToTheEnd(f);
            EXPECT_EQ(f->Label4->text(), QString("Frame: %1").arg(c.Max));
            EXPECT_TRUE(PreviewShows(f, c.Max));
        }
    }
    EXPECT_TRUE(app.Boxes.empty());
}

TEST(Sequence, ScrollBarShowsEachFrame)
{
    TAppScope app(true);
    app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
    TForm1* f = app.Start();
    apptest::QuickTimers(f);
    Build(f);
    ASSERT_EQ(f->KestrixMView1->GetImageCount(), 17);
    for (int pos : {5, 16, 0, 9}) {
        SCOPED_TRACE(pos);
        f->CurrentFrame->setValue(pos);
        EXPECT_EQ(f->Label4->text(), QString("Frame: %1").arg(pos));
        EXPECT_TRUE(PreviewShows(f, pos));
    }
    // Moving the bar while playing: the player goes on from there.
    f->CurrentFrame->setValue(14);
    f->Timer1->start();
    ASSERT_TRUE(WaitUntil([&] { return !f->Timer1->isActive(); }));
    EXPECT_EQ(f->Label4->text(), "Frame: 16");
    // Play starts again from frame 0.
    PlayToTheEnd(f);
    EXPECT_EQ(f->CurrentFrame->value(), 16);
}

// The strip's horizontal bar covers no part of a cell: each cell shown ends, with the
// bottom edge of its picture frame, above the strip's own background over the bar.
TEST(Sequence, StripShowsWholeCellsAboveItsBar)
{
    TAppScope app(true);
    app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
    TForm1* f = app.Start();
    SetFrames(f, 2);
    Build(f);
    TKestrixMView* strip = f->KestrixMView1;
    ASSERT_EQ(strip->GetImageCount(), 3);
    QApplication::processEvents();
    ASSERT_TRUE(strip->ScrollBarShown(sbHorizontal));
    const int ch = strip->GetClientHeight();
    const QImage shown = strip->ComposeClient();
    ASSERT_EQ(shown.height(), ch);
    const QRgb back = shown.pixel(0, 0);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const int x = strip->GetImageX(i) + 100, y0 = strip->GetImageY(i);
        // The hit test's last row of the cell.
        int bottom = y0;
        while (bottom + 1 < ch && strip->ImageAtPos(x, bottom + 1) == i)
            ++bottom;
        EXPECT_LT(bottom, ch - 1);
        int last = ch - 1;
        while (last > y0 && shown.pixel(x, last) == back)
            --last;
        EXPECT_GT(last, y0 + 150);
        EXPECT_LT(last, bottom);
        EXPECT_EQ(shown.pixel(x, last) & 0xffffff, 0xffffffu) << "the frame's lit bottom edge, row " << last;
    }
}

TEST(Sequence, BannerIsDrawnIntoThePreview)
{
    TAppScope app(true);
    app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
    TForm1* f = app.Start();
    f->KestrixView1->SetZoom(50);
    f->ShowBuildingBanner();
    EXPECT_DOUBLE_EQ(f->KestrixView1->GetZoom(), 100);
    TKXBitmap* b = f->KestrixView1->GetKXBitmap();
    int blue = 0;
    for (int y = 70; y < std::min(b->GetHeight(), 160); ++y) {
        const uint8_t* row = b->GetScanLine(y);
        for (int x = 0; x < b->GetWidth(); ++x)
            if (row[3 * x] > 200 && row[3 * x + 1] < 60 && row[3 * x + 2] < 60)
                ++blue;
    }
    EXPECT_GT(blue, 20) << "blue banner text";
}

namespace {

// The banner's blue text in the preview's picture.
bool BannerBlue(const uint8_t* Pixel) { return Pixel[0] > 200 && Pixel[1] < 60 && Pixel[2] < 60; }

// Rows and columns of Picture that hold the banner's blue: top, bottom, left, right (-1
// when none does).
std::array<int, 4> BlueBox(TKXBitmap* Picture)
{
    std::array<int, 4> box{-1, -1, -1, -1};
    for (int y = 0; y < Picture->GetHeight(); ++y) {
        const uint8_t* row = Picture->GetScanLine(y);
        for (int x = 0; x < Picture->GetWidth(); ++x) {
            if (!BannerBlue(row + 3 * x))
                continue;
            if (box[0] < 0)
                box = {y, y, x, x};
            box[1] = y;
            box[2] = std::min(box[2], x);
            box[3] = std::max(box[3], x);
        }
    }
    return box;
}

}  // namespace

// The first build after the start (no start build) shows its first frame whole, as Play
// does, not at the scale of the small picture the preview started with.
TEST(Sequence, FirstBuildFitsTheFrameIntoThePreview)
{
    TAppScope app(true);
    app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
    TForm1* f = app.Start();
    Build(f);
    ASSERT_EQ(f->KestrixMView1->GetImageCount(), 17);
    ASSERT_TRUE(PreviewShows(f, 0));
    TKestrixView* v = f->KestrixView1;
    EXPECT_DOUBLE_EQ(v->GetZoom(), v->GetFitValue());
    EXPECT_LT(v->GetZoom(), 100);
    // As Play shows it.
    const double built = v->GetZoom();
    QTest::mouseClick(f->SpeedButton6, Qt::LeftButton);
    f->Timer1->stop();
    EXPECT_DOUBLE_EQ(v->GetZoom(), built);
}

// The banner of a first build fits the preview whole, and the count of stored images goes
// under it, overwriting none of it.
TEST(Sequence, BannerIsWholeAndTheCountApart)
{
    TAppScope app(true);
    app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
    TForm1* f = app.Start();
    TKestrixView* v = f->KestrixView1;
    f->ShowBuildingBanner();
    TKXBitmap* b = v->GetKXBitmap();
    EXPECT_LE(b->GetWidth(), v->GetClientWidth());
    EXPECT_LE(b->GetHeight(), v->GetClientHeight());
    const std::array<int, 4> banner = BlueBox(b);
    ASSERT_GE(banner[0], 0) << "no banner";
    // Clear of the picture's edges: nothing of it is cut off.
    EXPECT_GT(banner[2], 0);
    EXPECT_LT(banner[3], b->GetWidth() - 2);
    EXPECT_LT(banner[1], b->GetHeight() - 2);
    TKXBitmap before;
    before.Assign(b);
    for (int done : {1, 34}) {
        f->ShowBuildingProgress(done, 34);
        int changedTop = -1;
        for (int y = 0; y < b->GetHeight() && changedTop < 0; ++y)
            if (std::memcmp(b->GetScanLine(y), before.GetScanLine(y), size_t(b->GetWidth()) * 3) != 0)
                changedTop = y;
        ASSERT_GE(changedTop, 0) << "no count drawn";
        EXPECT_GT(changedTop, banner[1]) << "the count overwrites the banner";
        EXPECT_LT(BlueBox(b)[1], b->GetHeight() - 2) << "the count is cut off";
    }
}

// While a sequence is built, the count of stored images under the banner changes with
// every image that arrives.
TEST(Sequence, BuildingShowsTheImagesAsTheyArrive)
{
    TAppScope app(true);
    app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
    TForm1* f = app.Start();
    SetFrames(f, 5);
    TKestrixMView* strip = f->KestrixMView1;
    std::vector<std::string> shown;  // the preview as each image arrives in the strip
    const int handle = strip->RegisterBitmapChangeEvent([&](TObject*, bool) {
        if (strip->GetImageCount() != int(shown.size()) + 1)
            return;
        TKXBitmap* b = f->KestrixView1->GetKXBitmap();
        std::string picture;
        for (int y = 0; y < b->GetHeight(); ++y)
            picture.append(reinterpret_cast<const char*>(b->GetScanLine(y)), size_t(b->GetWidth()) * 3);
        shown.push_back(picture);
    });
    Build(f);
    strip->RemoveBitmapChangeEvent(handle);
    ASSERT_EQ(strip->GetImageCount(), 6);
    ASSERT_EQ(shown.size(), 6u);
    // The first image is stored before any count is drawn; each later one after a new count.
    for (size_t i = 2; i < 6; ++i)
        EXPECT_NE(shown[i], shown[i - 1]) << "image " << i;
    EXPECT_TRUE(PreviewShows(f, 0)) << "the count gone with the banner";
}

// Builds that the user is told about: nothing to pair, or images the morph cannot take.
TEST(Sequence, FailedBuildsShowTheLineMessage)
{
    struct Case {
        const char* Name;
        std::function<void(TAppScope&, TForm1*)> Prepare;
    };
    const Case cases[] = {
        {"no lines in either view", [](TAppScope&, TForm1* f) { f->DeleteAllLinesButton->click(); }},
        {"unequal line counts",
         [](TAppScope&, TForm1* f) { f->SourceView->RemoveObject(f->SourceView->GetObjFromIndex(3)); }},
        // The readers give colour images; these stand for images kept in other formats.
        {"a grey source image",
         [](TAppScope&, TForm1* f) { f->SourceView->GetKXBitmap()->SetPixelFormat(kx8g); }},
        {"a palette target image",
         [](TAppScope&, TForm1* f) { f->TargetView->GetKXBitmap()->SetPixelFormat(kx8p); }},
        {"a black-and-white source image",
         [](TAppScope&, TForm1* f) { f->SourceView->GetKXBitmap()->SetPixelFormat(kx1g); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TAppScope app(true);
        app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
        TForm1* f = app.Start();
        c.Prepare(app, f);
        app.Boxes.clear();
        f->SpeedButton6->setEnabled(false);
        {
            const QSignalBlocker quiet(f->CurrentFrame);  // no frame 7 to show yet
            f->CurrentFrame->setValue(7);
        }
        Build(f);
        EXPECT_EQ(app.Texts(), std::vector<std::string>{Lineshift::kLinesMessage});
        EXPECT_EQ(app.Boxes[0].Caption, "");
        EXPECT_EQ(app.Boxes[0].Flags, Lineshift::MB_OK);
        EXPECT_EQ(Lineshift::GetScreenCursor(), crDefault);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(f->KestrixMView1->GetImageCount(), 0);
        // The bar, the label and Play are left alone.
        EXPECT_EQ(f->CurrentFrame->value(), 7);
        EXPECT_EQ(f->CurrentFrame->maximum(), 100);
        EXPECT_FALSE(f->SpeedButton6->isEnabled());
    }
}

// A build refused for want of room, or failing part way (the disk full in the second run
// of a symmetric build), says why and leaves the strip, the bar, the preview and Play as
// they were; the next build with room replaces the strip.
TEST(Sequence, NoRoomOrAFullDiskKeepsTheStripAndSaysWhy)
{
    TAppScope app(true);
    app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
    TForm1* f = app.Start();
    Build(f);
    TKestrixMView* strip = f->KestrixMView1;
    ASSERT_EQ(strip->GetImageCount(), 17);
    f->CurrentFrame->setValue(5);
    const std::string before = StripBytes(strip);
    const double fitted = f->KestrixView1->GetZoom();
    TKXVirtualImageList* list = strip->GetImageList();
    TKXBitmap* picture = f->SourceView->GetKXBitmap();
    const int64_t block = Kxcoreutils::KXVirtualImageBlockSize(picture->GetWidth(), picture->GetHeight(), 24, false);
    kxtest::FileSizeLimit limit;
    bool fullAfterTwenty = false;  // the file stops growing once 20 new images are stored
    const int handle = strip->RegisterBitmapChangeEvent([&](TObject*, bool) {
        if (fullAfterTwenty && strip->GetImageCount() == 17 + 20) {
            fullAfterTwenty = false;
            limit.Set(list->GetFileSize());
        }
    });
    struct Case {
        const char* Name;
        bool PartWay;
        const char* Says;
    };
    for (const Case& c : {Case{"no room for the new strip", false, "larger than a file may grow here"},
                          Case{"the disk full part way", true, "File too large"}}) {
        SCOPED_TRACE(c.Name);
        app.Boxes.clear();
        f->CheckBox1->setChecked(true);
        const int64_t fileSize = list->GetFileSize();
        if (c.PartWay)
            fullAfterTwenty = true;
        else
            limit.Set(list->GetUsedEnd() + 3 * block);
        Build(f);
        limit.Lift();
        ASSERT_EQ(app.Boxes.size(), 1u);
        const std::string& text = app.Boxes[0].Text;
        EXPECT_EQ(text.rfind("The sequence was not built. ", 0), 0u) << text;
        EXPECT_NE(text.find(c.Says), std::string::npos) << text;
        if (!c.PartWay) {
            EXPECT_EQ(list->GetFileSize(), fileSize) << "refused before any work";
        }
        EXPECT_EQ(strip->GetImageCount(), 17);
        EXPECT_TRUE(StripBytes(strip) == before);
        EXPECT_EQ(f->CurrentFrame->maximum(), 16);
        EXPECT_EQ(f->CurrentFrame->value(), 5);
        EXPECT_EQ(f->Label4->text(), "Frame: 5");
        EXPECT_TRUE(PreviewShows(f, 5)) << "the kept frame, not the banner";
        EXPECT_DOUBLE_EQ(f->KestrixView1->GetZoom(), fitted) << "the kept frame whole, not at the banner's scale";
        EXPECT_TRUE(f->SpeedButton6->isEnabled());
        EXPECT_EQ(Lineshift::GetScreenCursor(), crDefault);
    }
    strip->RemoveBitmapChangeEvent(handle);
    app.Boxes.clear();
    Build(f);
    EXPECT_TRUE(app.Boxes.empty());
    ASSERT_EQ(strip->GetImageCount(), 34);
    EXPECT_TRUE(StripBytes(strip).substr(0, before.size()) == before) << "the same sequence, then back";
    EXPECT_EQ(f->CurrentFrame->maximum(), 33);
    EXPECT_TRUE(PreviewShows(f, 0));
}

TEST(Sequence, StartWithoutLineFilesShowsTheMessageOnceAndPlaysNothing)
{
    TAppScope app(true);
    std::filesystem::remove(app.Work() + "1.jpg.kxv");
    std::filesystem::remove(app.Work() + "2.jpg.kxv");
    TForm1* f = app.Start();
    apptest::QuickTimers(f);
    ASSERT_TRUE(f->Timer2->isActive());
    ASSERT_TRUE(WaitUntil([&] { return !f->Timer2->isActive() && !f->Timer1->isActive() && !app.Boxes.empty(); }));
    EXPECT_EQ(app.Texts(), std::vector<std::string>{Lineshift::kLinesMessage});
    EXPECT_EQ(f->KestrixMView1->GetImageCount(), 0);
    EXPECT_EQ(f->Label4->text(), "Frame: 0");
    EXPECT_FALSE(f->SpeedButton6->isEnabled());
    // No banner stays behind, neither drawn nor fitted up.
    EXPECT_EQ(BlueBox(f->KestrixView1->GetKXBitmap())[0], -1) << "the banner stayed";
    const QImage shown = f->KestrixView1->ComposeClient();
    int blue = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (const QRgb p = shown.pixel(x, y); qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60)
                ++blue;
    EXPECT_EQ(blue, 0) << "the banner is still shown";
}

TEST(SequenceInterop, EndToEndFromMouseLinesToASavedAnimation)
{
    TAppScope app(true);
    app.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
    std::filesystem::remove(app.Work() + "1.jpg.kxv");
    std::filesystem::remove(app.Work() + "2.jpg.kxv");
    TForm1* f = app.Start();
    apptest::QuickTimers(f);
    f->activateWindow();
    TKestrixVect* src = f->SourceView;
    TKestrixVect* tgt = f->TargetView;
    ASSERT_EQ(src->GetObjCount(), 0);
    const int w = src->GetKXBitmap()->GetWidth(), h = src->GetKXBitmap()->GetHeight();
    for (TKestrixVect* v : {src, tgt})
        v->CursorPosHook = [] { return TPoint{100, 100}; };  // inside the views: no auto-scroll

    // Lines drawn with the mouse in both views appear in the other.
    struct Stroke {
        TKestrixVect* View;
        QPoint A, B;  // image points
    };
    const Stroke strokes[] = {
        {src, {w / 4, h / 3}, {w / 2, h / 3}},
        {src, {w / 3, h / 2}, {w / 3, 3 * h / 4}},
        {tgt, {2 * w / 3, h / 4}, {3 * w / 4, h / 2}},
        {src, {w / 2, 2 * h / 3}, {3 * w / 4, 2 * h / 3}},
    };
    int n = 0;
    for (const Stroke& s : strokes) {
        SCOPED_TRACE(n);
        TKestrixVect* other = s.View == src ? tgt : src;
        apptest::Drag(s.View->viewport(), apptest::ClientOf(s.View, s.A.x(), s.A.y()),
                      apptest::ClientOf(s.View, s.B.x(), s.B.y()));
        ++n;
        ASSERT_EQ(s.View->GetObjCount(), n);
        ASSERT_EQ(other->GetObjCount(), n);
        const int hobj = s.View->GetObjFromIndex(n - 1);
        const TRect r = s.View->GetObjRect(hobj);
        EXPECT_NEAR(r.Left, s.A.x(), 2);
        EXPECT_NEAR(r.Top, s.A.y(), 2);
        EXPECT_NEAR(r.Right, s.B.x(), 2);
        EXPECT_NEAR(r.Bottom, s.B.y(), 2);
        EXPECT_EQ(other->GetObjRect(hobj), r);
        EXPECT_EQ(s.View->GetSelObjCount(), 1);
        EXPECT_EQ(other->GetSelObjCount(), 1);
        EXPECT_EQ(other->GetSelObjects(0), hobj);
    }

    // "Edit lines": the first line of the target is picked and its end point moved.
    QTest::mouseClick(f->EditLinesButton, Qt::LeftButton);
    ASSERT_EQ(tgt->GetMouseInteractVt(), miObjectSelect);
    const TRect before = tgt->GetObjRect(0);
    const QPoint mid = apptest::ClientOf(tgt, (before.Left + before.Right) / 2, (before.Top + before.Bottom) / 2);
    apptest::Click(tgt->viewport(), mid);
    ASSERT_EQ(tgt->GetSelObjCount(), 1);
    EXPECT_EQ(tgt->GetSelObjects(0), 0);
    EXPECT_EQ(src->GetSelObjCount(), 1);  // mirrored
    const QPoint newEnd(before.Right + w / 10, before.Bottom + h / 8);
    apptest::Drag(tgt->viewport(), apptest::ClientOf(tgt, before.Right, before.Bottom),
                  apptest::ClientOf(tgt, newEnd.x(), newEnd.y()));
    const TRect after = tgt->GetObjRect(0);
    EXPECT_EQ(after.Left, before.Left);
    EXPECT_EQ(after.Top, before.Top);
    EXPECT_NEAR(after.Right, newEnd.x(), 3);
    EXPECT_NEAR(after.Bottom, newEnd.y(), 3);
    EXPECT_EQ(src->GetObjRect(0), before);  // the source line stays where it was
    QTest::mouseClick(f->AddLinesButton, Qt::LeftButton);

    // 16 frames: 17 images and a bar up to 16.
    f->Edit1->setFocus();
    f->Edit1->selectAll();
    QTest::keyClicks(f->Edit1, "16");
    Build(f);
    ASSERT_EQ(f->KestrixMView1->GetImageCount(), 17);
    EXPECT_EQ(f->CurrentFrame->maximum(), 16);
    f->CurrentFrame->setValue(5);
    EXPECT_EQ(f->Label4->text(), "Frame: 5");
    EXPECT_TRUE(PreviewShows(f, 5));

    PlayToTheEnd(f);
    EXPECT_EQ(f->Label4->text(), "Frame: 16");
    EXPECT_FALSE(f->Timer1->isActive());

    // Save animation through the save dialog: "out" typed with the GIF entry chosen, in
    // the current folder it opens in.
    const std::string out = app.Work() + "out.gif";
    SaveAnimationAs(app, f, "out", 1);
    EXPECT_EQ(app.DialogsShown, 1);
    EXPECT_EQ(f->SaveKestrixDialog1->GetFilter(),
              "Animated GIF (GIF)|*.gif|Video for Windows (AVI)|*.avi|MultiPage TIFF (TIF)|*.tif"
              "|MultiPage PCX (DCX)|*.dcx|Portable Document (PDF)|*.pdf");
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_TRUE(app.Boxes.empty());

    // Our reader, and Pillow and gifsicle beside it.
    TKestrixMView reread;
    reread.GetKestrixMIO()->LoadFromFileGIF(out);
    ASSERT_FALSE(reread.GetKestrixMIO()->Aborting);
    ASSERT_EQ(reread.GetImageCount(), 17);
    kxtest::WriteFileBytes(app.Work() + "ours.rgb", StripBytes(&reread));
    kxtest::WriteFileBytes(app.Work() + "strip.rgb", StripBytes(f->KestrixMView1));
    std::string said;
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " '" +
                                     kxtest::BesideSource(__FILE__, "gif_check.py") + "' '" + out + "' 17 " +
                                     std::to_string(w) + " " + std::to_string(h) + " '" + app.Work() +
                                     "ours.rgb' '" + app.Work() + "strip.rgb' 2>&1",
                                 &said),
              0)
        << said;
    EXPECT_EQ(kxtest::RunCommand("gifsicle --info '" + out + "' 2>&1", &said), 0) << said;
    EXPECT_NE(said.find("17 images"), std::string::npos) << said;

    // The TIFF entry: one page a frame, read back as the strip.
    SaveAnimationAs(app, f, "out", 3);
    EXPECT_TRUE(app.Boxes.empty());
    const std::string tif = app.Work() + "out.tif";
    ASSERT_TRUE(std::filesystem::exists(tif));
    EXPECT_EQ(kxtest::RunCommand("tiffinfo '" + tif + "' 2>&1", &said), 0) << said;
    size_t dirs = 0;
    for (size_t p = said.find("TIFF Directory"); p != std::string::npos; p = said.find("TIFF Directory", p + 1))
        ++dirs;
    EXPECT_EQ(dirs, 17u) << said;
    TKestrixMView fromTiff;
    fromTiff.GetKestrixMIO()->LoadFromFile(tif);
    ASSERT_FALSE(fromTiff.GetKestrixMIO()->Aborting);
    EXPECT_TRUE(StripBytes(&fromTiff) == StripBytes(f->KestrixMView1));
}
