// What the main form does where a failure could pass unnoticed: saving with no sequence,
// a save the writer refuses, more line pairs than the warp takes, a start image that is
// missing or unreadable, a build that raises, the bar and Play without frames; and
// hostile line files and images that do not load.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/updown.h"
#include "app_fixture.h"
#include "codecs/formats.h"
#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/sysutils.h"
#include "io/kestrixio.h"
#include "platform/avifile.h"
#include "platform/dib.h"
#include "platform/color.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"
#include "view/kestrixview.h"

using apptest::TAppScope;
using apptest::WaitUntil;

namespace {

const std::vector<std::string> kSampleFiles = {"1.jpg", "1.jpg.kxv", "2.jpg", "2.jpg.kxv"};

TKXVObject Line(int I)
{
    TKXVObject line;
    line.Kind = kxkLINE;
    line.x1 = 10 + (I % 20) * 15;
    line.y1 = 10 + (I / 20) * 40;
    line.x2 = line.x1 + 8;
    line.y2 = line.y1 + 30;
    line.PenColor = clRed;
    line.PenWidth = 2;
    return line;
}

// Both start line files with Count pairs.
void WriteManyLines(const std::string& Dir, int Count)
{
    for (const char* name : {"1.jpg.kxv", "2.jpg.kxv"}) {
        TKestrixVect v;
        for (int i = 0; i < Count; ++i)
            v.AddVObject(Line(i));
        v.SaveToFileKXV(Dir + name);
    }
}

std::vector<TRect> Lines(TKestrixVect* V)
{
    std::vector<TRect> r;
    for (int i = 0; i < V->GetObjCount(); ++i)
        r.push_back(V->GetObjRect(V->GetObjFromIndex(i)));
    return r;
}

// The same size, pixel format and pixels.
testing::AssertionResult SamePixels(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() ||
        A->GetPixelFormat() != B->GetPixelFormat())
        return testing::AssertionFailure() << A->GetWidth() << " x " << A->GetHeight() << " against "
                                           << B->GetWidth() << " x " << B->GetHeight() << " or another format";
    const size_t bytes = (size_t(A->GetWidth()) * size_t(A->GetBitCount()) + 7) / 8;
    for (int y = 0; y < A->GetHeight(); ++y)
        if (std::memcmp(A->GetScanLine(y), B->GetScanLine(y), bytes) != 0)
            return testing::AssertionFailure() << "row " << y << " differs";
    return testing::AssertionSuccess();
}

// A format whose reader gives up half way, after it has taken the image and painted into
// it, as a reader meeting damaged data late may do.
void GiveUpHalfWay(TStream*, TKXBitmap* Bitmap, TIOParamsVals&, bool, TProgressRec& Progress)
{
    Bitmap->Allocate(32, 24, kx24RGB);
    Bitmap->Fill(0x00ff00);
    *Progress.Aborting = true;
}

struct THalfReadFormat {
    static constexpr int kId = 9001;
    THalfReadFormat()
    {
        TKXFileFormatInfo row;
        row.FormatId = kId;
        row.DisplayName = "Half-read pictures";
        row.Extensions = "HALF";
        row.ReadProc = GiveUpHalfWay;
        Kestrixio::KXFileFormatAdd(row);
    }
    ~THalfReadFormat() { Kestrixio::KXFileFormatRemove(kId); }
};

TForm1* StartQuiet(TAppScope& App)
{
    App.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
    return App.Start();
}

// Started quietly, with a strip of three frames built.
TForm1* StartWithThreeFrames(TAppScope& App)
{
    TForm1* f = StartQuiet(App);
    f->FramesCount->SetPosition(2);
    QTest::mouseClick(f->CreateSequenceButton, Qt::LeftButton);
    return f;
}

}  // namespace

TEST(Mends, SaveWithoutSequenceSaysSoAndOpensNoDialog)
{
    TAppScope app(true);
    TForm1* f = StartQuiet(app);
    QTest::mouseClick(f->Button1, Qt::LeftButton);
    EXPECT_EQ(app.Texts(), std::vector<std::string>{Lineshift::kNoSequenceMessage});
    EXPECT_EQ(app.Boxes[0].Caption, "");
    EXPECT_EQ(app.DialogsShown, 0);
    EXPECT_TRUE(app.Dialogs.SaveRequests.empty());
    EXPECT_EQ(kxtest::DirEntries(app.Work()), kSampleFiles);
}

TEST(Mends, RefusedSavesSayWhichFileAndWriteNothing)
{
    TAppScope app(true);
    TForm1* f = StartWithThreeFrames(app);
    ASSERT_EQ(f->KestrixMView1->GetImageCount(), 3);
    // A name the animation writers refuse: an image format.
    for (const char* name : {"x.jpg"}) {
        SCOPED_TRACE(name);
        app.Boxes.clear();
        app.DialogAnswers.push_back({app.Work() + name, 0});
        QTest::mouseClick(f->Button1, Qt::LeftButton);
        ASSERT_EQ(app.Boxes.size(), 1u);
        EXPECT_EQ(app.Boxes[0].Text.rfind(Lineshift::kNotSavedMessage, 0), 0u) << app.Boxes[0].Text;
        EXPECT_NE(app.Boxes[0].Text.find(std::string(name) + "\""), std::string::npos) << app.Boxes[0].Text;
        EXPECT_EQ(kxtest::DirEntries(app.Work()), kSampleFiles);
    }
    // A cancelled dialog says nothing and writes nothing.
    app.Boxes.clear();
    app.DialogAnswers.push_back({"", 0});
    QTest::mouseClick(f->Button1, Qt::LeftButton);
    EXPECT_TRUE(app.Boxes.empty());
    EXPECT_EQ(kxtest::DirEntries(app.Work()), kSampleFiles);
}

// A full disk under every save the form makes, the five animations and "Save lines": one
// message naming the file and the system's reason, and nothing new left on the disk.
TEST(Mends, FullDiskSavesSayWhichFileAndWhy)
{
    kxtest::SmallDisk disk(16 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << kxtest::kNoSmallDisk;
    TAppScope app(true);
    TForm1* f = StartQuiet(app);
    std::filesystem::copy_file(app.Work() + "1.jpg", disk.file("1.jpg"));
    app.Dialogs.OpenAnswers.push_back(disk.file("1.jpg"));
    QTest::mouseClick(f->LoadSourceButton, Qt::LeftButton);
    ASSERT_EQ(f->SourceFileName, disk.file("1.jpg"));
    f->FramesCount->SetPosition(2);
    QTest::mouseClick(f->CreateSequenceButton, Qt::LeftButton);
    ASSERT_EQ(f->KestrixMView1->GetImageCount(), 3);
    Kxvfw::AVISetSaveOptionsHook([](Kxvfw::TAVICompressOptions& O) {
        O.fccHandler = Kxvfw::KXFOURCC_MJPG;
        return true;
    });
    const std::string reason = std::strerror(ENOSPC);
    disk.Fill(8 << 10);  // room for a little of each file
    struct Case {
        const char* Name;
        int Filter;
    };
    for (const Case& c : {Case{"a.gif", 1}, Case{"a.avi", 2}, Case{"a.tif", 3}, Case{"a.dcx", 4}, Case{"a.pdf", 5}}) {
        SCOPED_TRACE(c.Name);
        app.Boxes.clear();
        app.DialogAnswers.push_back({disk.file(c.Name), c.Filter});
        QTest::mouseClick(f->Button1, Qt::LeftButton);
        ASSERT_EQ(app.Boxes.size(), 1u);
        EXPECT_EQ(app.Boxes[0].Text, Lineshift::kNotSavedMessage + ("\"" + disk.file(c.Name) + "\": " + reason + "."));
        EXPECT_EQ(kxtest::DirEntries(disk.path()), std::vector<std::string>{"1.jpg"});
    }
    Kxvfw::AVISetSaveOptionsHook({});
    app.Boxes.clear();
    disk.Fill(0);
    QTest::mouseClick(f->SaveLinesButton, Qt::LeftButton);
    ASSERT_EQ(app.Boxes.size(), 1u);
    EXPECT_EQ(app.Boxes[0].Text, "Cannot write \"" + disk.file("1.jpg.kxv") + "\": " + reason + ".");
    EXPECT_EQ(kxtest::DirEntries(disk.path()), std::vector<std::string>{"1.jpg"});
}

// Uncompressed frames past the AVI limit are refused before anything is written, in words
// that name the way out; Motion JPEG then saves the same strip.
TEST(Mends, UncompressedAviPastTheLimitSaysSoBeforeWriting)
{
    TAppScope app(true);
    TForm1* f = StartWithThreeFrames(app);
    ASSERT_EQ(f->KestrixMView1->GetImageCount(), 3);
    const int w = f->KestrixMView1->GetImageWidth(0), h = f->KestrixMView1->GetImageHeight(0);
    const int64_t saved = Kxvfw::gAVIMaxRiffBytes;
    Kxvfw::gAVIMaxRiffBytes = 2 * KXDibRowLen(w, 24) * h;  // two uncompressed frames at most
    std::string codec = "DIB ";
    Kxvfw::AVISetSaveOptionsHook([&](Kxvfw::TAVICompressOptions& O) {
        O.fccHandler = Kxvfw::mmioFOURCC(codec);
        return true;
    });
    const std::string avi = app.Work() + "a.avi";
    app.DialogAnswers.push_back({avi, 2});
    QTest::mouseClick(f->Button1, Qt::LeftButton);
    EXPECT_EQ(app.Texts(), std::vector<std::string>{
                               Lineshift::kNotSavedMessage + ("\"" + avi + "\". Uncompressed frames of " +
                                                              std::to_string(w) + " x " + std::to_string(h) +
                                                              " pass the AVI limit of " +
                                                              Kxvfw::AVISizeText(Kxvfw::gAVIMaxRiffBytes) +
                                                              ": the 3 frames need " +
                                                              Kxvfw::AVISizeText(Kxvfw::AVIUncompressedBytes(w, h, 24, 3)) +
                                                              ". Motion JPEG compresses them to fit.")});
    EXPECT_EQ(kxtest::DirEntries(app.Work()), kSampleFiles);
    app.Boxes.clear();
    codec = "MJPG";
    app.DialogAnswers.push_back({avi, 2});
    QTest::mouseClick(f->Button1, Qt::LeftButton);
    EXPECT_TRUE(app.Boxes.empty());
    EXPECT_TRUE(std::filesystem::exists(avi));
    Kxvfw::AVISetSaveOptionsHook({});
    Kxvfw::gAVIMaxRiffBytes = saved;
}

TEST(Mends, MoreThanAHundredPairsChangeNothing)
{
    TAppScope app(true);
    TForm1* f = StartQuiet(app);
    f->FramesCount->SetPosition(2);
    QTest::mouseClick(f->CreateSequenceButton, Qt::LeftButton);
    ASSERT_EQ(f->KestrixMView1->GetImageCount(), 3);
    f->CurrentFrame->setValue(1);
    TKXBitmap shown;
    shown.Assign(f->KestrixView1->GetKXBitmap());

    for (int i = f->SourceView->GetObjCount(); i < 101; ++i) {
        f->SourceView->AddVObject(Line(i));
        f->TargetView->AddVObject(Line(i));
    }
    QTest::mouseClick(f->CreateSequenceButton, Qt::LeftButton);
    EXPECT_EQ(app.Texts(), std::vector<std::string>{Lineshift::kTooManyLinesMessage});
    EXPECT_EQ(f->KestrixMView1->GetImageCount(), 3);
    EXPECT_EQ(f->CurrentFrame->value(), 1);
    EXPECT_EQ(f->CurrentFrame->maximum(), 2);
    EXPECT_EQ(f->Label4->text(), "Frame: 1");
    EXPECT_TRUE(f->SpeedButton6->isEnabled());
    EXPECT_EQ(Lineshift::GetScreenCursor(), crDefault);
    EXPECT_TRUE(SamePixels(f->KestrixView1->GetKXBitmap(), &shown));

    // Such lines still save and load.
    QTest::mouseClick(f->SaveLinesButton, Qt::LeftButton);
    TKestrixVect check;
    ASSERT_TRUE(check.LoadFromFileKXV(app.Work() + "2.jpg.kxv"));
    EXPECT_EQ(check.GetObjCount(), 101);

    // A hundred pairs are built.
    app.Boxes.clear();
    f->SourceView->RemoveObject(f->SourceView->GetObjFromIndex(100));
    f->TargetView->RemoveObject(f->TargetView->GetObjFromIndex(100));
    QTest::mouseClick(f->CreateSequenceButton, Qt::LeftButton);
    EXPECT_TRUE(app.Boxes.empty());
    EXPECT_EQ(f->KestrixMView1->GetImageCount(), 3);
    EXPECT_EQ(f->Label4->text(), "Frame: 0");
}

TEST(Mends, MoreThanAHundredPairsAtStartSayItOnceAndBuildNothing)
{
    TAppScope app(true);
    WriteManyLines(app.Work(), 101);
    TForm1* f = app.Start();
    EXPECT_EQ(f->SourceView->GetObjCount(), 101);
    EXPECT_EQ(f->TargetView->GetObjCount(), 101);
    ASSERT_TRUE(WaitUntil([&] { return !f->Timer2->isActive(); }));
    QApplication::processEvents();
    EXPECT_EQ(app.Texts(), std::vector<std::string>{Lineshift::kTooManyLinesMessage});
    EXPECT_EQ(f->KestrixMView1->GetImageCount(), 0);
    EXPECT_FALSE(f->Timer1->isActive());
    EXPECT_FALSE(f->SpeedButton6->isEnabled());
}

TEST(Mends, MissingOrUnreadableFirstImageStopsTheStartAndKeepsTheLineFiles)
{
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "empty");
        TAppScope app(true);
        if (missing)
            std::filesystem::remove(app.Work() + "1.jpg");
        else
            kxtest::WriteFileBytes(app.Work() + "1.jpg", "");
        const std::string kxv1 = kxtest::ReadFileBytes(app.Work() + "1.jpg.kxv");
        const std::string kxv2 = kxtest::ReadFileBytes(app.Work() + "2.jpg.kxv");
        TForm1* f = app.Start();  // the option is on
        ASSERT_EQ(app.Boxes.size(), 1u);
        EXPECT_NE(app.Boxes[0].Text.find("\"1.jpg\""), std::string::npos) << app.Boxes[0].Text;
        EXPECT_EQ(app.Boxes[0].Flags, Lineshift::MB_ICONSTOP);
        EXPECT_EQ(f->SourceFileName, "");
        EXPECT_EQ(f->TargetFileName, "");
        EXPECT_EQ(f->SourceView->GetObjCount(), 0);
        EXPECT_EQ(f->TargetView->GetObjCount(), 0);  // "2.jpg" was not loaded either
        EXPECT_FALSE(f->Timer2->isActive());
        QTest::mouseClick(f->SaveLinesButton, Qt::LeftButton);
        EXPECT_EQ(kxtest::ReadFileBytes(app.Work() + "1.jpg.kxv"), kxv1);
        EXPECT_EQ(kxtest::ReadFileBytes(app.Work() + "2.jpg.kxv"), kxv2);
        EXPECT_EQ(app.Boxes.size(), 1u);
    }
}

// With no frame in the strip (before the first sequence, and after a build that failed,
// which leaves Play enabled and the bar's range as it was) the bar and Play show nothing
// and raise nothing.
TEST(Mends, WithoutFramesTheBarAndPlayDoNothing)
{
    TAppScope app(true);
    TForm1* f = StartQuiet(app);
    const auto moveTheBar = [&] {
        for (auto action : {QAbstractSlider::SliderSingleStepAdd, QAbstractSlider::SliderPageStepAdd,
                            QAbstractSlider::SliderToMaximum, QAbstractSlider::SliderSingleStepSub})
            f->CurrentFrame->triggerAction(action);
        QApplication::processEvents();
    };
    moveTheBar();
    EXPECT_TRUE(app.Boxes.empty());
    EXPECT_EQ(f->Label4->text(), "Frame: 0");

    f->FramesCount->SetPosition(2);
    QTest::mouseClick(f->CreateSequenceButton, Qt::LeftButton);
    f->CurrentFrame->setValue(1);
    QTest::mouseClick(f->DeleteAllLinesButton, Qt::LeftButton);
    QTest::mouseClick(f->CreateSequenceButton, Qt::LeftButton);
    ASSERT_EQ(app.Texts(), std::vector<std::string>{Lineshift::kLinesMessage});
    ASSERT_EQ(f->KestrixMView1->GetImageCount(), 0);
    ASSERT_TRUE(f->SpeedButton6->isEnabled());
    app.Boxes.clear();
    TKXBitmap shown;  // the banner of the build
    shown.Assign(f->KestrixView1->GetKXBitmap());

    moveTheBar();
    QTest::mouseClick(f->SpeedButton6, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return !f->Timer1->isActive(); }));
    moveTheBar();
    EXPECT_TRUE(app.Boxes.empty());
    EXPECT_EQ(f->Label4->text(), "Frame: 1");
    EXPECT_TRUE(SamePixels(f->KestrixView1->GetKXBitmap(), &shown));
}

TEST(Mends, BuildThatRaisesShowsTheLineMessageAndWritesTheReason)
{
    TAppScope app(true);
    TForm1* f = StartQuiet(app);
    // Frames that must go to temporary files in a folder that does not exist.
    kxtest::ThresholdScope tiny(1, app.Work() + "no/such/folder/");
    testing::internal::CaptureStderr();
    QTest::mouseClick(f->CreateSequenceButton, Qt::LeftButton);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.Texts(), std::vector<std::string>{Lineshift::kLinesMessage});
    EXPECT_NE(err.find("Lineshift: building the sequence failed: "), std::string::npos) << err;
    EXPECT_EQ(Lineshift::GetScreenCursor(), crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(f->SpeedButton6->isEnabled());
}

// Line files the view does not take, beside a picture that loads: the user is told which
// file and why, and the view shows no lines (those it showed belong to the picture opened
// before). "Save lines" then asks before it replaces the file: No keeps it as it was, Yes
// writes the lines shown.
TEST(BadInput, LineFilesThatDoNotLoadAreNamedAndLeaveNoLines)
{
    const std::string real = kxtest::ReadFileBytes(kxtest::BesideSource(__FILE__, "../../samples/1.jpg.kxv"));
    ASSERT_GT(real.size(), 8u);
    struct Case {
        const char* Name;
        std::string Bytes;
        std::string Reason;
    };
    const std::string damaged = Lineshift::kLinesDamagedReason;
    const Case cases[] = {
        {"empty", "", Lineshift::kLinesEmptyReason},
        {"magic only", "KXV", damaged},
        {"unknown version", "KXVZ" + real.substr(4), Lineshift::kLinesVersionReason},
        {"wrong magic", "PNG" + real.substr(3), Lineshift::kLinesForeignReason},
        {"cut in half", real.substr(0, real.size() / 2), damaged},
        {"cut by one byte", real.substr(0, real.size() - 1), damaged},
        {"garbage after the header", real.substr(0, 4) + std::string(64, '\xff'), damaged},
        {"huge count of pooled images", real.substr(0, 16) + std::string("\xff\xff\xff\x7f", 4) + real.substr(20),
         damaged},
        // A link to nowhere: the open error says why.
        {"dangling link", "", ""},
    };
    TAppScope app(true);
    TForm1* f = StartQuiet(app);
    const std::string w = app.Work();
    const std::string lines = w + "h.jpg.kxv";
    ASSERT_EQ(Lines(f->SourceView).size(), 15u);
    const std::string targetLines = kxtest::ReadFileBytes(w + "2.jpg.kxv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::copy_file(w + "1.jpg", w + "h.jpg", std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(lines);
        if (c.Reason.empty())
            std::filesystem::create_symlink(w + "nowhere.kxv", lines);
        else
            kxtest::WriteFileBytes(lines, c.Bytes);
        // The lines of the picture opened before are on the view.
        app.Dialogs.OpenAnswers.push_back(w + "1.jpg");
        QTest::mouseClick(f->LoadSourceButton, Qt::LeftButton);
        ASSERT_EQ(Lines(f->SourceView).size(), 15u);
        app.Boxes.clear();
        app.Dialogs.OpenAnswers.push_back(w + "h.jpg");
        QTest::mouseClick(f->LoadSourceButton, Qt::LeftButton);
        const std::string said = c.Reason.empty()
                                     ? "Cannot open file \"" + lines + "\". No such file or directory"
                                     : std::string(Lineshift::kLinesNotReadMessage) + "\"" + lines + "\"" + c.Reason;
        ASSERT_EQ(app.Boxes.size(), 1u);
        EXPECT_EQ(app.Boxes[0].Text, said + Lineshift::kLinesDroppedNote + ".");
        EXPECT_EQ(app.Boxes[0].Flags, Lineshift::MB_OK | Lineshift::MB_ICONSTOP);
        EXPECT_EQ(f->SourceFileName, w + "h.jpg");
        EXPECT_EQ(f->SourceView->GetObjCount(), 0);
        EXPECT_EQ(f->SourceView->GetKXBitmap()->GetWidth(), f->TargetView->GetKXBitmap()->GetWidth());
        // "Save lines" asks about that file alone; No keeps it and writes the other.
        const std::string before = c.Reason.empty() ? "" : kxtest::ReadFileBytes(lines);
        std::filesystem::remove(w + "2.jpg.kxv");
        app.Boxes.clear();
        QTest::mouseClick(f->SaveLinesButton, Qt::LeftButton);
        ASSERT_EQ(app.Boxes.size(), 1u);
        EXPECT_EQ(app.Boxes[0].Text, std::string(Lineshift::kReplaceLinesMessage) + "\"" + lines + "\"" +
                                         Lineshift::kReplaceLinesQuestion);
        EXPECT_EQ(app.Boxes[0].Flags, Lineshift::MB_YESNO);
        if (c.Reason.empty())
            EXPECT_TRUE(std::filesystem::is_symlink(lines));
        else
            EXPECT_EQ(kxtest::ReadFileBytes(lines), before);
        EXPECT_EQ(kxtest::ReadFileBytes(w + "2.jpg.kxv"), targetLines);
    }
    // Yes writes the lines shown over it, and the next save asks nothing.
    apptest::Drag(f->SourceView->viewport(), {40, 40}, {120, 90});
    ASSERT_EQ(f->SourceView->GetObjCount(), 1);
    app.Boxes.clear();
    app.BoxAnswers.push_back(Lineshift::IDYES);
    QTest::mouseClick(f->SaveLinesButton, Qt::LeftButton);
    EXPECT_EQ(app.Boxes.size(), 1u);
    TKestrixVect saved;
    ASSERT_TRUE(saved.LoadFromFileKXV(lines));
    EXPECT_EQ(Lines(&saved), Lines(f->SourceView));
    QTest::mouseClick(f->SaveLinesButton, Qt::LeftButton);
    EXPECT_EQ(app.Boxes.size(), 1u);
    // A line file that loads says nothing and asks nothing.
    app.Dialogs.OpenAnswers.push_back(w + "h.jpg");
    QTest::mouseClick(f->LoadSourceButton, Qt::LeftButton);
    EXPECT_EQ(f->SourceView->GetObjCount(), 1);
    QTest::mouseClick(f->SaveLinesButton, Qt::LeftButton);
    EXPECT_EQ(app.Boxes.size(), 1u);
}

// A line file cut short beside a start picture: told at start, with no lines shown there.
TEST(BadInput, ALineFileCutShortAtStartIsNamed)
{
    TAppScope app(true);
    const std::string w = app.Work();
    const std::string kxv = kxtest::ReadFileBytes(w + "2.jpg.kxv");
    kxtest::WriteFileBytes(w + "2.jpg.kxv", kxv.substr(0, kxv.size() - 10));
    TForm1* f = StartQuiet(app);
    EXPECT_EQ(app.Texts(), std::vector<std::string>{std::string(Lineshift::kLinesNotReadMessage) + "\"2.jpg.kxv\"" +
                                                     Lineshift::kLinesDamagedReason + Lineshift::kLinesDroppedNote + "."});
    EXPECT_EQ(f->SourceView->GetObjCount(), 15);
    EXPECT_EQ(f->TargetView->GetObjCount(), 0);
    EXPECT_EQ(f->TargetLinesRefused, "2.jpg.kxv");
}

// Files the open dialog may hand over that do not load, as Source and as Target: one
// message naming the file; the image, its name, its lines, the zoom and Play stay as they
// were, a line file beside the bad file is not read, and "Save lines" writes only beside
// the images that did load.
TEST(BadInput, ImagesThatDoNotLoadChangeNothing)
{
    TAppScope app(true);
    TForm1* f = StartQuiet(app);
    const std::string w = app.Work();
    const THalfReadFormat halfRead;
    const std::string jpeg = kxtest::ReadFileBytes(w + "1.jpg");
    QByteArray pngBytes;
    {
        QImage png(40, 30, QImage::Format_RGB32);
        png.fill(Qt::red);
        QBuffer buf(&pngBytes);
        ASSERT_TRUE(buf.open(QIODevice::WriteOnly) && png.save(&buf, "PNG"));
    }
    const std::string png(pngBytes.constData(), size_t(pngBytes.size()));
    // A whole GIF of the source image, cut where its pixel data runs.
    TKestrixIO writer;
    writer.SetAttachedKXBitmap(f->SourceView->GetKXBitmap());
    writer.SaveToFile(w + "whole.gif");
    const std::string gif = kxtest::ReadFileBytes(w + "whole.gif");
    ASSERT_GT(gif.size(), 1000u);
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Reason = Lineshift::kNotReadReason;
    };
    // Names whose ending no reader takes, or that have none, say so whatever they hold.
    const char* const noEnding = Lineshift::kNoEndingReason;
    const Case cases[] = {
        {"empty.jpg", ""},
        {"png-named.jpg", png},
        {"picture.webp", png, noEnding},
        {"picture.tif", std::string("II*\0\x08\0\0\0", 8) + std::string(64, '\0')},
        // What a TIFF writer stopped before its first page leaves.
        {"no-page.tif", std::string("II*\0\0\0\0\0", 8)},
        {"not-a.jpg", std::string("\xff\xd8\xff\xe0 not a jpeg", 15)},
        {"not-a.gif", "GIF89a" + std::string(7, '\xff')},
        {"jpeg-named.xyz", jpeg, noEnding},
        {"photo", png, noEnding},
        {"photo.", png, noEnding},
        {"cut.gif", gif.substr(0, gif.size() / 2)},
        {"given-up.half", "pixels"},
    };
    // A line file beside every bad image, with one line the views do not hold.
    TKestrixVect other;
    other.AddVObject(Line(3));
    f->SpeedButton6->setEnabled(true);
    for (const Case& c : cases) {
        kxtest::WriteFileBytes(w + c.Name, c.Bytes);
        other.SaveToFileKXV(w + c.Name + ".kxv");
        for (TKestrixVect* view : {f->SourceView, f->TargetView}) {
            const bool source = view == f->SourceView;
            SCOPED_TRACE(std::string(c.Name) + (source ? " as source" : " as target"));
            const std::string name = source ? f->SourceFileName : f->TargetFileName;
            const std::vector<TRect> lines = Lines(view);
            TKXBitmap image;
            image.Assign(view->GetKXBitmap());
            view->SetZoom(50);
            app.Boxes.clear();
            app.Dialogs.OpenAnswers.push_back(w + c.Name);
            QTest::mouseClick(source ? f->LoadSourceButton : f->LoadTargetButton, Qt::LeftButton);
            ASSERT_EQ(app.Boxes.size(), 1u);
            EXPECT_EQ(app.Boxes[0].Text, std::string(Lineshift::kNotReadMessage) + "\"" + w + c.Name + "\"" + c.Reason + ".");
            EXPECT_EQ(app.Boxes[0].Flags, Lineshift::MB_ICONSTOP);
            EXPECT_EQ(source ? f->SourceFileName : f->TargetFileName, name);
            EXPECT_EQ(Lines(view), lines);
            EXPECT_DOUBLE_EQ(view->GetZoom(), 50);
            EXPECT_TRUE(f->SpeedButton6->isEnabled());
            EXPECT_TRUE(SamePixels(view->GetKXBitmap(), &image));
        }
    }
    // The line files are written beside the images that loaded, and only there.
    const std::string kxv = kxtest::ReadFileBytes(w + "picture.webp.kxv");
    QTest::mouseClick(f->SaveLinesButton, Qt::LeftButton);
    EXPECT_EQ(app.Boxes.size(), 1u);
    for (const Case& c : cases)
        EXPECT_EQ(kxtest::ReadFileBytes(w + c.Name + ".kxv"), kxv) << c.Name;
    TKestrixVect saved;
    ASSERT_TRUE(saved.LoadFromFileKXV(w + "1.jpg.kxv"));
    EXPECT_EQ(Lines(&saved), Lines(f->SourceView));
    ASSERT_TRUE(saved.LoadFromFileKXV(w + "2.jpg.kxv"));
    EXPECT_EQ(Lines(&saved), Lines(f->TargetView));

    // A file that cannot be opened says so in the same way and keeps the same.
    app.Boxes.clear();
    app.Dialogs.OpenAnswers.push_back(w + "gone.jpg");
    QTest::mouseClick(f->LoadTargetButton, Qt::LeftButton);
    ASSERT_EQ(app.Boxes.size(), 1u);
    EXPECT_EQ(app.Boxes[0].Flags, Lineshift::MB_ICONSTOP);
    EXPECT_NE(app.Boxes[0].Text.find("\"" + w + "gone.jpg\""), std::string::npos) << app.Boxes[0].Text;
    EXPECT_EQ(f->TargetFileName, "2.jpg");

    // A good image then loads as before, with the line file beside it.
    app.Boxes.clear();
    std::filesystem::copy_file(w + "2.jpg", w + "good.jpg");
    other.SaveToFileKXV(w + "good.jpg.kxv");
    app.Dialogs.OpenAnswers.push_back(w + "good.jpg");
    QTest::mouseClick(f->LoadTargetButton, Qt::LeftButton);
    EXPECT_TRUE(app.Boxes.empty());
    EXPECT_EQ(f->TargetFileName, w + "good.jpg");
    EXPECT_EQ(f->TargetView->GetObjCount(), 1);
}

// A file that is not there says so whatever the ending of its name; a valid picture with
// more pixels than the readers decode says it is larger than Lineshift opens, with the
// limit, and nothing its size is allocated for it. The views keep what they had.
TEST(BadInput, MissingFilesAndPicturesAboveTheLimitSayWhy)
{
    TAppScope app(true);
    TForm1* f = StartQuiet(app);
    const std::string w = app.Work();
    // 20000 x 20000 grey, 8 bits, all black: the deflated rows are one row's block after a
    // full flush, repeated (the same bytes each time), under the checksum of them all.
    const std::string script = R"(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
row = bytes(20001)
z = zlib.compressobj(9)
first = z.compress(row) + z.flush(zlib.Z_FULL_FLUSH)
again = z.compress(row) + z.flush(zlib.Z_FULL_FLUSH)
check = 1
for _ in range(20000):
    check = zlib.adler32(row, check)
rows = first + again * 19999 + z.flush()[:-4] + struct.pack('>I', check)
head = chunk(b'IHDR', struct.pack('>IIBBBBB', 20000, 20000, 8, 0, 0, 0, 0))
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + head + chunk(b'IDAT', rows) + chunk(b'IEND', b''))
)";
    kxtest::WriteFileBytes(w + "make.py", script);
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + w + "make.py " + w + "big.png"), 0);
    // The same picture as a JPEG file of cjpeg (a few megabytes), whose reader leaves no
    // size behind when it refuses.
    ASSERT_EQ(kxtest::RunCommand("(printf 'P5\\n20000 20000\\n255\\n'; head -c 400000000 /dev/zero) | "
                                 "cjpeg -grayscale > " + w + "big.jpg"),
              0);
    struct Case {
        const char* Name;
        std::string Said;
    };
    const Case cases[] = {
        {"nothere", "Cannot open file \"" + w + "nothere\". No such file or directory."},
        {"nothere.gif", "Cannot open file \"" + w + "nothere.gif\". No such file or directory."},
        {"big.png", "Cannot read the image file \"" + w +
                        "big.png\". Its picture, 20000 x 20000 pixels, is larger than Lineshift opens: at most "
                        "268,435,456 pixels."},
        {"big.jpg", "Cannot read the image file \"" + w +
                        "big.jpg\". Its picture, 20000 x 20000 pixels, is larger than Lineshift opens: at most "
                        "268,435,456 pixels."},
    };
    for (const Case& c : cases)
        for (TKestrixVect* view : {f->SourceView, f->TargetView}) {
            const bool source = view == f->SourceView;
            SCOPED_TRACE(std::string(c.Name) + (source ? " as source" : " as target"));
            const std::string name = source ? f->SourceFileName : f->TargetFileName;
            TKXBitmap image;
            image.Assign(view->GetKXBitmap());
            app.Boxes.clear();
            app.Dialogs.OpenAnswers.push_back(w + c.Name);
            EXPECT_LT(kxtest::PeakRise([&] {
                          QTest::mouseClick(source ? f->LoadSourceButton : f->LoadTargetButton, Qt::LeftButton);
                      }),
                      int64_t(100) << 20);
            ASSERT_EQ(app.Boxes.size(), 1u);
            EXPECT_EQ(app.Boxes[0].Text, c.Said);
            EXPECT_EQ(app.Boxes[0].Flags, Lineshift::MB_ICONSTOP);
            EXPECT_EQ(source ? f->SourceFileName : f->TargetFileName, name);
            EXPECT_TRUE(SamePixels(view->GetKXBitmap(), &image));
        }
}

// A JPEG cut short loads with what its reader decoded and the user is told so; a PPM cut
// short is refused as before; a whole JPEG says nothing.
TEST(BadInput, CutJpegLoadsAndSaysItIsCutShort)
{
    TAppScope app(true);
    const std::string w = app.Work();
    const std::string jpeg = kxtest::ReadFileBytes(w + "1.jpg");
    kxtest::WriteFileBytes(w + "cut.jpg", jpeg.substr(0, jpeg.size() * 6 / 10));
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c 'from PIL import Image; Image.open(\"" + w +
                                 "1.jpg\").save(\"" + w + "whole.ppm\")'"),
              0);
    const std::string ppm = kxtest::ReadFileBytes(w + "whole.ppm");
    kxtest::WriteFileBytes(w + "cut.ppm", ppm.substr(0, ppm.size() / 2));
    // At start: the cut source stays, the message comes once.
    std::filesystem::copy_file(w + "cut.jpg", w + "1.jpg", std::filesystem::copy_options::overwrite_existing);
    TForm1* f = StartQuiet(app);
    const std::string cutSaid =
        std::string(Lineshift::kCutShortMessage) + "\"1.jpg\"" + Lineshift::kCutShortReason + ".";
    EXPECT_EQ(app.Texts(), std::vector<std::string>{cutSaid});
    EXPECT_EQ(f->SourceFileName, "1.jpg");
    EXPECT_EQ(f->SourceView->GetKXBitmap()->GetWidth(), f->TargetView->GetKXBitmap()->GetWidth());

    struct Case {
        const char* Name;
        std::string Said;  // "" for nothing
        bool Loads;
    };
    const Case cases[] = {
        {"cut.jpg", std::string(Lineshift::kCutShortMessage) + "\"" + w + "cut.jpg\"" + Lineshift::kCutShortReason + ".",
         true},
        {"cut.ppm",
         std::string(Lineshift::kNotReadMessage) + "\"" + w + "cut.ppm\"" + Lineshift::kNotReadReason + ".", false},
        {"2.jpg", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        app.Boxes.clear();
        const std::string before = f->TargetFileName;
        app.Dialogs.OpenAnswers.push_back(w + c.Name);
        QTest::mouseClick(f->LoadTargetButton, Qt::LeftButton);
        EXPECT_EQ(app.Texts(), c.Said.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Said});
        EXPECT_EQ(f->TargetFileName, c.Loads ? w + c.Name : before);
    }
}

// The application's own message box shows a file name as it is: tags in a name are not
// taken as rich text (struck-through words, a picture from the disk).
TEST(BadInput, TheMessageBoxShowsAFileNameAsItIs)
{
    const Lineshift::TMessageBoxFunc was = Lineshift::SetMessageBoxFunc(nullptr);
    const std::string text = "Cannot read \"<s>report</s>final.tif\" <img src=\"/etc/x.png\">";
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    kxtest::WhenModal([&](QWidget* Shown) {
        QWidget* box = Shown;
        ASSERT_NE(box, nullptr);
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->text().contains("report")) {
                shown = label->text();
                format = label->textFormat();
            }
        box->close();
    });
    Lineshift::MessageBox(text, "Lineshift");
    Lineshift::SetMessageBoxFunc(was);
    EXPECT_EQ(shown.toStdString(), text);
    EXPECT_EQ(format, Qt::PlainText);
}
