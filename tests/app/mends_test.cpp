// What the main form does where a failure could pass unnoticed: saving with no sequence,
// a save the writer refuses, more line pairs than the warp takes, a start image that is
// missing, a build that raises; and hostile line files beside the images.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/updown.h"
#include "app_fixture.h"
#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/sysutils.h"
#include "platform/color.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"
#include "view/kestrixview.h"

using apptest::TAppScope;
using apptest::WaitUntil;

namespace {

std::vector<std::string> FilesIn(const std::string& Dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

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

TForm1* StartQuiet(TAppScope& App)
{
    App.WriteConfig("[Options]\nCreateSequenceAtStart=0\n");
    return App.Start();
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
    EXPECT_EQ(FilesIn(app.Work()), kSampleFiles);
}

TEST(Mends, RefusedSavesSayWhichFileAndWriteNothing)
{
    TAppScope app(true);
    TForm1* f = StartQuiet(app);
    f->FramesCount->SetPosition(2);
    QTest::mouseClick(f->CreateSequenceButton, Qt::LeftButton);
    ASSERT_EQ(f->KestrixMView1->GetImageCount(), 3);
    // Names the writers refuse: an image format and the formats not written yet.
    for (const char* name : {"x.jpg", "x.tif", "x.avi", "x.pdf", "x.dcx"}) {
        SCOPED_TRACE(name);
        app.Boxes.clear();
        app.DialogAnswers.push_back({app.Work() + name, 0});
        QTest::mouseClick(f->Button1, Qt::LeftButton);
        ASSERT_EQ(app.Boxes.size(), 1u);
        EXPECT_EQ(app.Boxes[0].Text.rfind(Lineshift::kNotSavedMessage, 0), 0u) << app.Boxes[0].Text;
        EXPECT_NE(app.Boxes[0].Text.find(std::string(name) + "\""), std::string::npos) << app.Boxes[0].Text;
        EXPECT_EQ(FilesIn(app.Work()), kSampleFiles);
    }
    // A cancelled dialog says nothing and writes nothing.
    app.Boxes.clear();
    app.DialogAnswers.push_back({"", 0});
    QTest::mouseClick(f->Button1, Qt::LeftButton);
    EXPECT_TRUE(app.Boxes.empty());
    EXPECT_EQ(FilesIn(app.Work()), kSampleFiles);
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
    TKXBitmap now;
    now.Assign(f->KestrixView1->GetKXBitmap());
    ASSERT_EQ(now.GetWidth(), shown.GetWidth());
    for (int y = 0; y < now.GetHeight(); ++y)
        ASSERT_EQ(std::memcmp(now.GetScanLine(y), shown.GetScanLine(y), now.GetWidth() * 3), 0) << "row " << y;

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

TEST(Mends, MissingFirstImageStopsTheStartAndKeepsTheLineFiles)
{
    TAppScope app(true);
    std::filesystem::remove(app.Work() + "1.jpg");
    const std::string kxv1 = kxtest::ReadFileBytes(app.Work() + "1.jpg.kxv");
    const std::string kxv2 = kxtest::ReadFileBytes(app.Work() + "2.jpg.kxv");
    TForm1* f = app.Start();  // the option is on
    ASSERT_EQ(app.Boxes.size(), 1u);
    EXPECT_NE(app.Boxes[0].Text.find("1.jpg"), std::string::npos) << app.Boxes[0].Text;
    EXPECT_EQ(app.Boxes[0].Flags, Lineshift::MB_ICONSTOP);
    EXPECT_EQ(f->SourceFileName, "");
    EXPECT_EQ(f->TargetFileName, "");
    EXPECT_EQ(f->TargetView->GetObjCount(), 0);  // "2.jpg" was not loaded either
    EXPECT_FALSE(f->Timer2->isActive());
    QTest::mouseClick(f->SaveLinesButton, Qt::LeftButton);
    EXPECT_EQ(kxtest::ReadFileBytes(app.Work() + "1.jpg.kxv"), kxv1);
    EXPECT_EQ(kxtest::ReadFileBytes(app.Work() + "2.jpg.kxv"), kxv2);
    EXPECT_EQ(app.Boxes.size(), 1u);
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

// Line files that are not line files, beside a loaded image: the view keeps its lines.
TEST(BadInput, HostileLineFilesAreRefusedAndTheLinesStay)
{
    const std::string real = kxtest::ReadFileBytes(kxtest::BesideSource(__FILE__, "../../samples/1.jpg.kxv"));
    ASSERT_GT(real.size(), 8u);
    struct Case {
        const char* Name;
        std::string Bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"magic only", "KXV"},
        {"unknown version", "KXVZ" + real.substr(4)},
        {"wrong magic", "PNG" + real.substr(3)},
        {"cut in half", real.substr(0, real.size() / 2)},
        {"cut by one byte", real.substr(0, real.size() - 1)},
        {"garbage after the header", real.substr(0, 4) + std::string(64, '\xff')},
        {"huge count", real.substr(0, 4) + std::string("\xff\xff\xff\x7f", 4) + real.substr(8)},
    };
    TAppScope app(true);
    TForm1* f = StartQuiet(app);
    const std::vector<TRect> lines = Lines(f->SourceView);
    ASSERT_EQ(lines.size(), 15u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::copy_file(app.Work() + "1.jpg", app.Work() + "h.jpg",
                                   std::filesystem::copy_options::overwrite_existing);
        kxtest::WriteFileBytes(app.Work() + "h.jpg.kxv", c.Bytes);
        app.Dialogs.OpenAnswers.push_back(app.Work() + "h.jpg");
        QTest::mouseClick(f->LoadSourceButton, Qt::LeftButton);
        EXPECT_TRUE(app.Boxes.empty());
        EXPECT_EQ(Lines(f->SourceView), lines);
        EXPECT_EQ(f->SourceFileName, app.Work() + "h.jpg");
    }
}

// A damaged image chosen in the open dialog: whatever the reader made is shown, nothing
// escapes, and the name is kept only when the file could be opened.
TEST(BadInput, UnreadableImagesChosenForLoading)
{
    TAppScope app(true);
    TForm1* f = StartQuiet(app);
    kxtest::WriteFileBytes(app.Work() + "bad.jpg", std::string("\xff\xd8\xff\xe0 not a jpeg", 15));
    app.Dialogs.OpenAnswers.push_back(app.Work() + "bad.jpg");
    QTest::mouseClick(f->LoadSourceButton, Qt::LeftButton);
    EXPECT_TRUE(app.Boxes.empty());
    EXPECT_EQ(f->SourceFileName, app.Work() + "bad.jpg");

    app.Dialogs.OpenAnswers.push_back(app.Work() + "gone.jpg");
    QTest::mouseClick(f->LoadTargetButton, Qt::LeftButton);
    ASSERT_EQ(app.Boxes.size(), 1u);
    EXPECT_EQ(app.Boxes[0].Flags, Lineshift::MB_ICONSTOP);
    EXPECT_NE(app.Boxes[0].Text.find("gone.jpg"), std::string::npos);
    EXPECT_EQ(f->TargetFileName, "2.jpg");  // the name of what is shown
}
