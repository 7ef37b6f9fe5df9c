// The open and save dialogs: the registry filter, filter indexes, the preview's labels,
// the typed name following the file type, format tracking and restore on cancel, and the
// I/O component's dialog operations. The dialogs run for real (offscreen) and are driven
// through the shown-dialog hook.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <functional>
#include <string>
#include <vector>

#include "codecs/formats.h"
#include "codecs/gif/gif.h"
#include "codecs/ico/ico.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/stream.h"
#include "codecs/ioparams.h"
#include "core/coredefs.h"
#include "core/fileformats.h"
#include "dialogs/opendialog.h"
#include "dialogs/savedialog.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

using kxtest::TempDir;

namespace {

void Py(const std::string& Code)
{
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c '" + Code + "'"), 0) << Code;
}

// Runs the event loop until Done holds (or a generous limit passes); the result of Done.
bool SpinUntil(const std::function<bool()>& Done)
{
    QDeadlineTimer limit(10000);
    while (!Done() && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return Done();
}

// Runs Body with every dialog shown while the scope lives. Body must end the dialog
// (Accept or Cancel); a dialog still up after a long while is cancelled so that a failing
// check can never hang the suite.
class DriveDialogs {
public:
    explicit DriveDialogs(std::function<void(TOpenKestrixDialog*)> Body)
    {
        FPrevious = TOpenKestrixDialog::SetShownHook([Body](TOpenKestrixDialog* D) {
            QTimer::singleShot(30000, D->GetHandle(), [D] { D->Cancel(); });
            Body(D);
        });
    }
    ~DriveDialogs() { TOpenKestrixDialog::SetShownHook(std::move(FPrevious)); }

private:
    TOpenKestrixDialog::TKXShownHook FPrevious;
};

std::string Text(QLabel* L) { return L->text().toStdString(); }

// The open filter of the library as it stands: TIFF, GIF, JPEG, PCX, BMP, icons, cursors,
// PNG, Targa, PXM, WBMP, JPEG 2000 and DCX are read; the other built-in formats hold their
// places; the video entries follow.
const std::string kOpenFilter =
    "Common Graphic Files (*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;"
    "*.crw;*.avi;*.mpg;*.wmv)"
    "|*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.avi;"
    "*.mpg;*.wmv"
    "|All Files (*.*)|*.*"
    "|TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif"
    "|CompuServe Bitmap (*.gif)|*.gif"
    "|JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)|*.jpg;*.jpeg;*.jpe;*.jif"
    "|PaintBrush (*.pcx)|*.pcx"
    "|Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle"
    "|Windows Icon (*.ico)|*.ico"
    "|Windows Cursor (*.cur)|*.cur"
    "|Portable Network Graphics (*.png)|*.png"
    "|Windows Metafile (*.wmf)|*.wmf"
    "|Enhanced Windows Metafile (*.emf)|*.emf"
    "|Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)|*.tga;*.targa;*.vda;*.icb;*.vst;*.pix"
    "|Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)|*.pxm;*.ppm;*.pgm;*.pbm"
    "|Wireless Bitmap (*.wbmp)|*.wbmp"
    "|JPEG2000 (*.jp2)|*.jp2"
    "|JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)|*.j2k;*.jpc;*.j2c"
    "|Multipage PCX (*.dcx)|*.dcx"
    "|Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr)"
    "|*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr"
    "|Video for Windows (*.avi)|*.avi"
    "|Mpeg (*.mpeg;*.mpg)|*.mpeg;*.mpg"
    "|Windows Media Video (*.wmv)|*.wmv";

}  // namespace

TEST(OpenDialogFilter, IsBuiltFromTheRegistryAndIndexFiveIsJpeg)
{
    TOpenKestrixDialog open;
    EXPECT_EQ(open.GetFilter(), kOpenFilter);
    EXPECT_EQ(open.BuildStrFilter(), kOpenFilter);
    EXPECT_EQ(open.PatternsAt(5), "*.jpg;*.jpeg;*.jpe;*.jif");
    EXPECT_EQ(open.PatternsAt(0), "");
    EXPECT_EQ(open.PatternsAt(23), "");
    EXPECT_EQ(open.PatternsAt(22), "*.wmv");

    // The save variant: writable rows and the video entry only.
    TSaveKestrixDialog save;
    save.SetAutoSetFilter(true);
    EXPECT_EQ(save.BuildStrFilter(),
              "TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif"
              "|CompuServe Bitmap (*.gif)|*.gif|JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)|*.jpg;*.jpeg;*.jpe;*.jif"
              "|PaintBrush (*.pcx)|*.pcx"
              "|Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle|Windows Icon (*.ico)|*.ico"
              "|Portable Network Graphics (*.png)|*.png"
              "|Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)|*.tga;*.targa;*.vda;*.icb;*.vst;*.pix"
              "|Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)|*.pxm;*.ppm;*.pgm;*.pbm"
              "|Wireless Bitmap (*.wbmp)|*.wbmp"
              "|JPEG2000 (*.jp2)|*.jp2|JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)|*.j2k;*.jpc;*.j2c"
              "|PostScript Level 2 (*.ps;*.eps)|*.ps;*.eps|Adobe PDF (*.pdf)|*.pdf"
              "|Multipage PCX (*.dcx)|*.dcx"
              "|Video for Windows (*.avi)|*.avi");

    // A caller's pair joins the list at the end and its patterns the common entry.
    open.SetExtraFilter("Raw sensor data|*.raw");
    const std::string withExtra = open.BuildStrFilter();
    EXPECT_EQ(withExtra.substr(0, withExtra.find('|')),
              "Common Graphic Files (*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;"
              "*.dcx;*.crw;*.avi;*.mpg;*.wmv;*.raw)");
    EXPECT_EQ(withExtra.substr(withExtra.size() - 22), "|Raw sensor data|*.raw");

    // The words follow the language.
    TOpenKestrixDialog german;
    german.SetMsgLanguage(msGerman);
    const std::string g = german.BuildStrFilter();
    EXPECT_EQ(g.find("Common Graphic Files"), std::string::npos);
    EXPECT_NE(g.find("|*.*|"), std::string::npos);
}

TEST(OpenDialogFilter, ShownDialogSelectsTheEntryOfFilterIndex)
{
    TempDir d;
    std::string selected;
    int count = 0;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            selected = D->GetFileDialog()->selectedNameFilter().toStdString();
            count = static_cast<int>(D->GetFileDialog()->nameFilters().size());
            EXPECT_EQ(D->GetFilterIndex(), 5);
            D->Cancel();
        });
        TKestrixIO io;
        EXPECT_EQ(io.ExecuteOpenDialog(d.path(), "", false, 5, ""), "");
    }
    EXPECT_EQ(count, 22);
    EXPECT_EQ(selected.rfind("JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)", 0), 0u) << selected;
}

TEST(OpenDialogFilter, ExtensionsMatchRegardlessOfCase)
{
    TempDir d;
    for (const char* name : {"A.JPG", "b.jpeg", "c.Png", "d.txt"})
        kxtest::WriteFileBytes(d.file(name), "x");
    auto listed = [](TOpenKestrixDialog* D) {
        std::vector<std::string> names;
        auto* tree = D->GetFileDialog()->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!tree || !tree->model())
            return names;
        const QModelIndex root = tree->rootIndex();
        for (int r = 0; r < tree->model()->rowCount(root); ++r)
            names.push_back(tree->model()->index(r, 0, root).data().toString().toStdString());
        std::sort(names.begin(), names.end());
        return names;
    };
    using Names = std::vector<std::string>;
    Names jpeg, png, all;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            SpinUntil([&] { return listed(D).size() == 2; });
            jpeg = listed(D);
            D->SelectFilter(10);
            SpinUntil([&] { return listed(D).size() == 1; });
            png = listed(D);
            D->SelectFilter(2);
            SpinUntil([&] { return listed(D).size() == 4; });
            all = listed(D);
            D->Cancel();
        });
        TOpenKestrixDialog open;
        open.SetInitialDir(d.path());
        open.SetFilterIndex(5);
        EXPECT_FALSE(open.Execute());
    }
    EXPECT_EQ(jpeg, (Names{"A.JPG", "b.jpeg"}));
    EXPECT_EQ(png, (Names{"c.Png"}));
    EXPECT_EQ(all, (Names{"A.JPG", "b.jpeg", "c.Png", "d.txt"}));
}

TEST(OpenDialogFilter, FileNameToFilterIndexMatchesWholePatterns)
{
    TOpenKestrixDialog open;
    const struct {
        const char* Name;
        int Index;
    } cases[] = {
        {"photo.JPG", 1},        // the common entry lists *.jpg first
        {"/a/b/photo.jpeg", 5},  // only the JPEG entry has *.jpeg
        {"x.JPE", 5},
        {"scan.TIFF", 3},
        {"clip.mpeg", 21},
        {"clip.mpg", 1},
        {"x.g3", 1},   // part of *.g3n and *.g3f, but no whole pattern
        {"x.jp", 1},   // part of *.jpg
        {"x.ti", 1},
        {"noext", 1},
        {"", 1},
        {".jpeg", 1},  // a leading dot is dropped: no extension left
        {"dir.jpeg/name", 1},
        {"a.zzz", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open.FileName2FilterIndex(c.Name), c.Index) << c.Name;

    // FilterIndex 0 is derived from FileName when the dialog runs.
    TempDir d;
    int shownIndex = -1;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            shownIndex = D->GetFilterIndex();
            D->Cancel();
        });
        open.SetInitialDir(d.path());
        open.SetFileName("picture.Jpeg");
        open.SetFilterIndex(0);
        EXPECT_FALSE(open.Execute());
    }
    EXPECT_EQ(shownIndex, 5);
    EXPECT_EQ(open.GetFileName(), "picture.Jpeg");  // a cancel keeps the name
}

TEST(OpenDialogProperties, InitialDirAndAlwaysAnimate)
{
    TOpenKestrixDialog open;
    const struct {
        const char* In;
        const char* Out;
    } dirs[] = {{"/", "/"}, {"/tmp/", "/tmp"}, {"/tmp", "/tmp"}, {"/tmp//", "/tmp/"}, {"", ""}};
    for (const auto& c : dirs) {
        open.SetInitialDir(c.In);
        EXPECT_EQ(open.GetInitialDir(), c.Out) << c.In;
    }
    open.SetShowAllFrames(false);
    open.SetAlwaysAnimate(true);
    EXPECT_TRUE(open.GetShowAllFrames());

    // The root stays the root in the shown dialog.
    std::string shownDir;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            shownDir = D->GetFileDialog()->directory().absolutePath().toStdString();
            D->Cancel();
        });
        open.SetInitialDir("/");
        EXPECT_FALSE(open.Execute());
    }
    EXPECT_EQ(shownDir, "/");
}

TEST(OpenDialogPreview, LabelsOfAJpegAndOfDamagedFiles)
{
    TempDir d;
    const std::string jpg = d.file("big.jpg"), bad = d.file("bad.jpg"), cut = d.file("cut.jpg");
    Py("from PIL import Image; Image.new(\"RGB\", (1000, 1000), (10, 120, 200)).save(\"" + jpg + "\", dpi=(72, 72))");
    const std::string bytes = kxtest::ReadFileBytes(jpg);
    kxtest::WriteFileBytes(bad, bytes.substr(0, 2) + std::string(300, '\xFF') + bytes.substr(400, 100));
    kxtest::WriteFileBytes(cut, bytes.substr(0, 150));
    const int64_t jpgSize = static_cast<int64_t>(bytes.size());

    struct TSeen {
        std::string Pic1, Pic2, Pic3, Info1, Info2;
        bool Empty = false, PreviewEnabled = false, ZoomEnabled = false;
    };
    TSeen seenJpg, seenBad, seenCut, seenMissing, seenNoPreview;
    auto look = [](TOpenKestrixDialog* D, TSeen& S) {
        S.Pic1 = Text(D->PicLabel1);
        S.Pic2 = Text(D->PicLabel2);
        S.Pic3 = Text(D->PicLabel3);
        S.Info1 = Text(D->InfoLabel1);
        S.Info2 = Text(D->InfoLabel2);
        S.Empty = D->KestrixView->IsEmpty();
        S.PreviewEnabled = D->PreviewButton->isEnabled();
        S.ZoomEnabled = D->ZoomCombo->isEnabled();
    };
    TOpenKestrixDialog open;
    bool ok = false;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            D->ChooseFile(jpg);
            look(D, seenJpg);
            D->ChooseFile(bad);
            look(D, seenBad);
            D->ChooseFile(jpg);
            D->ChooseFile(cut);
            look(D, seenCut);
            D->ChooseFile(jpg);
            D->ChooseFile(d.file("missing.jpg"));
            look(D, seenMissing);
            // Unticked: the labels come from the file's parameters alone.
            D->PreviewCheck->click();
            D->ChooseFile(jpg);
            look(D, seenNoPreview);
            D->PreviewCheck->click();
            D->ChooseFile(jpg);
            D->Accept();
        });
        open.SetInitialDir(d.path());
        open.SetFilterIndex(2);
        ok = open.Execute();
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(open.GetFileName(), jpg);
    ASSERT_EQ(open.GetFiles().size(), 1u);
    EXPECT_EQ(open.GetFilterIndex(), 2);
    EXPECT_EQ(open.GetSelectedFrame(), 0);

    EXPECT_EQ(seenJpg.Pic1, "1000 x 1000 pixel");
    EXPECT_EQ(seenJpg.Pic2, "16777216 Colors (24 bit)");
    EXPECT_EQ(seenJpg.Pic3, "72 x 72 dpi");
    EXPECT_EQ(seenJpg.Info1.rfind("JPEG Bitmap (JPG)", 0), 0u) << seenJpg.Info1;
    EXPECT_EQ(seenJpg.Info2, "File: " + std::to_string(jpgSize / 1024) + " KB   Mem: 2929 KB");
    EXPECT_FALSE(seenJpg.Empty);
    EXPECT_TRUE(seenJpg.PreviewEnabled);
    EXPECT_TRUE(seenJpg.ZoomEnabled);

    EXPECT_EQ(seenNoPreview.Pic1, "1000 x 1000 pixel");
    EXPECT_EQ(seenNoPreview.Info2, seenJpg.Info2);

    for (const TSeen* s : {&seenBad, &seenCut, &seenMissing}) {
        EXPECT_EQ(s->Pic1, "");
        EXPECT_EQ(s->Pic2, "");
        EXPECT_EQ(s->Pic3, "");
        EXPECT_EQ(s->Info1, "");
        EXPECT_EQ(s->Info2, "");
        EXPECT_TRUE(s->Empty);
        EXPECT_FALSE(s->PreviewEnabled);
        EXPECT_FALSE(s->ZoomEnabled);
    }
}

// Files clicked with the mouse in the file list are previewed at once, each the file
// clicked and not the one before it (a press makes the file current before it selects
// it); the thumbnails of a multi-frame file are its own; the arrow keys move on too.
TEST(OpenDialogPreview, FileClickedInTheListIsTheOnePreviewed)
{
    TempDir d;
    Py("from PIL import Image; Image.new(\"RGB\", (120, 80), (200, 30, 30)).save(\"" + d.file("a.jpg") + "\"); "
       "Image.effect_noise((64, 200), 90).convert(\"RGB\").save(\"" + d.file("b.jpg") + "\", quality=95); "
       "f = [Image.new(\"RGB\", (30, 20), (60 * i, 0, 0)) for i in range(3)]; "
       "f[0].save(\"" + d.file("c.gif") + "\", save_all=True, append_images=f[1:])");
    auto info = [&](const char* Name, const char* Size) {
        const int64_t bytes = static_cast<int64_t>(kxtest::ReadFileBytes(d.file(Name)).size());
        return std::string(Size) + " | File: " +
               (bytes >= 1024 ? std::to_string(bytes / 1024) + " KB" : std::to_string(bytes) + " byte");
    };
    std::vector<std::string> seen;  // the size label and the file size, after each step
    std::vector<int> thumbnails;
    std::string keyed;  // the file the arrow key went to
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            QFileDialog* fd = D->GetFileDialog();
            QAbstractItemView* view = nullptr;
            for (const char* name : {"treeView", "listView"})
                if (auto* v = fd->findChild<QAbstractItemView*>(QString::fromLatin1(name)); v && v->isVisible())
                    view = v;
            ASSERT_NE(view, nullptr);
            auto row = [view](const char* Name) {
                const QModelIndex root = view->rootIndex();
                for (int r = 0; r < view->model()->rowCount(root); ++r) {
                    const QModelIndex i = view->model()->index(r, 0, root);
                    if (i.data().toString() == QLatin1String(Name))
                        return i;
                }
                return QModelIndex();
            };
            ASSERT_TRUE(SpinUntil([&] {
                return row("a.jpg").isValid() && row("b.jpg").isValid() && row("c.gif").isValid();
            }));
            auto look = [&] {
                const std::string file = Text(D->InfoLabel2);
                seen.push_back(Text(D->PicLabel1) + " | " + file.substr(0, file.find("   ")));
                thumbnails.push_back(D->KestrixMView->isVisible() ? D->KestrixMView->GetImageCount() : 0);
            };
            for (const char* name : {"a.jpg", "b.jpg", "c.gif", "a.jpg"}) {
                const QModelIndex i = row(name);
                view->scrollTo(i);
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(i).center());
                look();
            }
            // The next file down, whichever the list shows there.
            QTest::keyClick(view, Qt::Key_Down);
            ASSERT_NE(view->currentIndex().data().toString(), QLatin1String("a.jpg"));
            keyed = view->currentIndex().data().toString().toStdString();
            look();
            D->Cancel();
        });
        TOpenKestrixDialog open;
        open.SetInitialDir(d.path());
        EXPECT_FALSE(open.Execute());
    }
    const std::string a = info("a.jpg", "120 x 80 pixel"), b = info("b.jpg", "64 x 200 pixel"),
                      c = info("c.gif", "30 x 20 pixel , 3 frames");
    ASSERT_TRUE(keyed == "b.jpg" || keyed == "c.gif") << keyed;
    EXPECT_EQ(seen, (std::vector<std::string>{a, b, c, a, keyed == "b.jpg" ? b : c}));
    EXPECT_EQ(thumbnails, (std::vector<int>{0, 0, 3, 0, keyed == "b.jpg" ? 0 : 3}));
}

TEST(OpenDialogEvents, RefusalsAndFailingEventsKeepTheDialogGoing)
{
    TempDir d;
    const std::string jpg = d.file("a.jpg");
    Py("from PIL import Image; Image.new(\"RGB\", (20, 10)).save(\"" + jpg + "\")");
    TOpenKestrixDialog open;
    open.SetInitialDir(d.path());
    int asked = 0, selections = 0;
    open.OnSelectionChange = [&](TObject*) {
        ++selections;
        throw std::runtime_error("selection handler failed");
    };
    bool openAfterThrow = false, openAfterRefusal = false;
    std::string label;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            D->ChooseFile(jpg);  // the failing event goes no further
            label = Text(D->PicLabel1);
            open.OnCanClose = [&](TObject*, bool&) {
                ++asked;
                throw std::runtime_error("close query failed");
            };
            D->Accept();
            openAfterThrow = D->GetHandle() && D->GetHandle()->isVisible();
            open.OnCanClose = [&](TObject*, bool& CanClose) {
                ++asked;
                CanClose = false;
            };
            D->Accept();
            openAfterRefusal = D->GetHandle() && D->GetHandle()->isVisible();
            open.OnCanClose = nullptr;
            D->Accept();
        });
        EXPECT_TRUE(open.Execute());
    }
    EXPECT_GE(selections, 1);
    EXPECT_EQ(label, "20 x 10 pixel");
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(openAfterThrow);
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_EQ(open.GetFileName(), jpg);
}

TEST(OpenDialogPreview, LabelsOfABlackAndWhiteGif)
{
    TempDir d;
    const std::string gif = d.file("bw.gif");
    // Black and white; gifsicle writes the smallest colour table, two entries (1 bit).
    const std::string wide = d.file("wide.gif");
    Py("from PIL import Image; im = Image.new(\"P\", (100, 10), 0); im.putpalette([0, 0, 0, 255, 255, 255]); "
       "im.paste(1, (0, 0, 50, 10)); im.save(\"" + wide + "\")");
    ASSERT_EQ(kxtest::RunCommand("gifsicle -O1 " + wide + " -o " + gif), 0);
    ASSERT_EQ(static_cast<uint8_t>(kxtest::ReadFileBytes(gif).at(10)) & 7, 0);
    // The record the GIF reader fills for the file.
    TIOParamsVals p;
    TKXBitmap b;
    int frames = 0;
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    std::unique_ptr<TKXMask> mask;
    TFileStream in(gif, fmOpenRead);
    Giffilter::ReadGIFStream(&in, &b, frames, p, pr, true, mask, true);
    ASSERT_FALSE(abort);
    p.FILETYPE = ioGIF;
    TOpenKestrixDialog open;
    open.ShowIOParams(&p);
    EXPECT_EQ(Text(open.PicLabel1), "100 x 10 pixel");
    EXPECT_EQ(Text(open.PicLabel2), "2 Colors (1 bit)");
    const std::string info = Text(open.InfoLabel2);
    EXPECT_EQ(info.substr(info.find("   Mem: ")), "   Mem: 160 byte") << info;
    EXPECT_EQ(Text(open.InfoLabel1).rfind("CompuServe Bitmap (GIF)", 0), 0u);

    // The same file selected in the dialog, and a two-frame GIF previewed as one image
    // when the frames are not all shown.
    const std::string two = d.file("two.gif");
    Py("from PIL import Image; a = Image.new(\"P\", (8, 6), 1); b = Image.new(\"P\", (8, 6), 2); a.save(\"" + two +
       "\", save_all=True, append_images=[b])");
    std::string gifSize, gifColours, gifInfo, twoSize;
    bool twoShown = false;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            D->ChooseFile(gif);
            gifSize = Text(D->PicLabel1);
            gifColours = Text(D->PicLabel2);
            gifInfo = Text(D->InfoLabel2);
            D->ChooseFile(two);
            twoSize = Text(D->PicLabel1);
            twoShown = !D->KestrixView->IsEmpty() && D->KestrixView->isVisible();
            D->Cancel();
        });
        TOpenKestrixDialog shown;
        shown.SetInitialDir(d.path());
        shown.SetShowAllFrames(false);
        EXPECT_FALSE(shown.Execute());
    }
    EXPECT_EQ(gifSize, "100 x 10 pixel");
    EXPECT_EQ(gifColours, "2 Colors (1 bit)");
    EXPECT_EQ(gifInfo, "File: " + std::to_string(kxtest::ReadFileBytes(gif).size()) + " byte   Mem: 160 byte");
    EXPECT_EQ(twoSize, "8 x 6 pixel , 2 frames");
    EXPECT_TRUE(twoShown);
}

TEST(OpenDialogPreview, IconFilesCountTheirImages)
{
    TempDir d;
    TKXBitmap a(16, 16, kx24RGB), b(32, 32, kx24RGB), c(48, 48, kx24RGB);
    TIOParamsVals p;
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    const std::string ico = d.file("three.ico");
    {
        TFileStream out(ico, fmCreate);
        Bmpfilt::ICOWriteStream2(&out, {{&a, &p}, {&b, &p}, {&c, &p}}, pr);
    }
    ASSERT_FALSE(abort);
    std::string size;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            D->ChooseFile(ico);
            size = Text(D->PicLabel1);
            D->Cancel();
        });
        TOpenKestrixDialog shown;
        shown.SetInitialDir(d.path());
        EXPECT_FALSE(shown.Execute());
    }
    EXPECT_EQ(size, "16 x 16 pixel , 3 frames");
}

TEST(OpenDialogPreview, ColourCountsAndSizesOfLargeImages)
{
    TOpenKestrixDialog open;
    const struct {
        int Spp, Bps, W, H;
        const char* Colours;
        const char* Mem;
    } cases[] = {
        {1, 1, 100, 10, "2 Colors (1 bit)", "Mem: 160 byte"},
        {1, 8, 1, 1, "256 Colors (8 bit)", "Mem: 4 byte"},
        {3, 8, 1000, 1000, "16777216 Colors (24 bit)", "Mem: 2929 KB"},
        {4, 8, 10, 10, "16777216 Colors (32 bit)", "Mem: 320 byte"},
        {3, 16, 2, 2, "2^48 Colors (48 bit)", "Mem: 16 byte"},
        {1, 32, 2, 2, "2^32 Colors (32 bit)", "Mem: 16 byte"},
        {4, 16, 2, 2, "2^64 Colors (64 bit)", "Mem: 16 byte"},
        // Sizes past 32 bits: 100000 rows of 300000 bytes.
        {3, 8, 100000, 100000, "16777216 Colors (24 bit)", "Mem: 29296875 KB"},
    };
    for (const auto& c : cases) {
        TIOParamsVals p;
        p.FILETYPE = ioGIF;
        p.SAMPLESPERPIXEL = c.Spp;
        p.BITSPERSAMPLE = c.Bps;
        p.WIDTH = c.W;
        p.HEIGHT = c.H;
        open.ShowIOParams(&p);
        EXPECT_EQ(Text(open.PicLabel2), c.Colours);
        const std::string info = Text(open.InfoLabel2);
        EXPECT_EQ(info.substr(info.find("Mem")), c.Mem) << c.Colours;
    }
    open.ShowIOParams(nullptr);
    for (QLabel* l : {open.InfoLabel1, open.InfoLabel2, open.PicLabel1, open.PicLabel2, open.PicLabel3})
        EXPECT_TRUE(l->text().isEmpty());
}

TEST(OpenDialogWords, GermanDialogShowsVorschau)
{
    TempDir d;
    std::string check, tip, advanced;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            check = D->PreviewCheck->text().toStdString();
            tip = D->PreviewButton->toolTip().toStdString();
            advanced = D->AdvancedButton->text().toStdString();
            D->Cancel();
        });
        TOpenKestrixDialog open;
        open.SetMsgLanguage(msGerman);
        open.SetInitialDir(d.path());
        EXPECT_FALSE(open.Execute());
    }
    EXPECT_EQ(check, "Vorschau");
    EXPECT_EQ(tip, "Vorschau");
    EXPECT_EQ(advanced.substr(advanced.size() - 3), "...");
}

TEST(SaveDialog, FixedFilterAndTheTypedNameFollowsTheType)
{
    TempDir d;
    TSaveKestrixDialog save;
    const std::string fixed = save.GetFilter();
    EXPECT_EQ(fixed.substr(0, 47), "JPEG Bitmap (JPG)|*.jpg|CompuServe Bitmap (GIF)");
    EXPECT_EQ(fixed.substr(fixed.size() - 26), "|Multipage PCX (DCX)|*.dcx");
    // Entries: 1 JPEG, 2 GIF, 3 TIFF, 4 PCX, 5 PNG.
    save.SetAutoSetFilter(false);
    save.SetInitialDir(d.path());
    std::string afterPng, afterDots, afterEmpty, afterPath;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            auto box = [D] { return D->GetTypedFileName(); };
            D->TypeFileName("shot.jpg");
            D->SelectFilter(5);
            afterPng = box();
            D->TypeFileName("my.shot.jpg");
            D->SelectFilter(3);
            afterDots = box();
            D->TypeFileName("");
            D->SelectFilter(4);
            afterEmpty = box();
            D->TypeFileName("sub.d/pic");
            D->SelectFilter(1);
            afterPath = box();
            D->Cancel();
        });
        EXPECT_FALSE(save.Execute());
    }
    EXPECT_EQ(afterPng, "shot.png");
    EXPECT_EQ(afterDots, "my.tif");
    EXPECT_EQ(afterEmpty, "");
    EXPECT_EQ(afterPath, "pic.jpg");
    // A cancel with no name leaves the selected entry's bare extension.
    EXPECT_EQ(save.GetFileName(), ".jpg");
}

TEST(SaveDialog, AnimTypedWithTheGifEntryBecomesAnimGif)
{
    TempDir d;
    int gifIndex = 0;
    TSaveKestrixDialog save;
    save.SetInitialDir(d.path());
    bool ok = false;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            const QStringList filters = D->GetFileDialog()->nameFilters();
            for (int i = 0; i < filters.size(); ++i)
                if (filters.at(i).startsWith(QStringLiteral("CompuServe Bitmap")))
                    gifIndex = i + 1;
            D->SelectFilter(gifIndex);
            D->TypeFileName("anim");
            D->Accept();
        });
        ok = save.Execute();
    }
    ASSERT_GT(gifIndex, 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(save.GetFileName(), d.file("anim.gif"));
    EXPECT_EQ(save.GetFilterIndex(), gifIndex);
}

TEST(SaveDialog, TracksTheFormatWhileOpenAndRestoresOnCancel)
{
    TempDir d;
    TKestrixIO io;
    TIOParamsVals* p = io.GetParams();
    p->FILETYPE = ioJPEG;
    p->JPEG_QUALITY = 77;
    TSaveKestrixDialog save;
    save.SetAttachedKestrixIO(&io);
    save.SetAttachedKestrixIO(nullptr);  // ignored: the component stays
    EXPECT_EQ(save.GetAttachedKestrixIO(), &io);
    save.SetInitialDir(d.path());
    save.SetFileName("first");

    bool sawGif = false, sawUnknown = false, enabledForGif = false, disabledForUnknown = false, ticking = false;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            ticking = save.GetWatchTimer()->isActive();
            D->TypeFileName("x.gif");
            sawGif = SpinUntil([&] { return p->FILETYPE == ioGIF; });
            enabledForGif = D->AdvancedButton->isEnabled();
            D->TypeFileName("x.zzz");
            sawUnknown = SpinUntil([&] { return p->FILETYPE == 0; });
            disabledForUnknown = !D->AdvancedButton->isEnabled();
            p->JPEG_QUALITY = 5;  // as the parameter dialog would change it
            D->Cancel();
        });
        EXPECT_FALSE(save.Execute());
    }
    EXPECT_TRUE(ticking);
    EXPECT_TRUE(sawGif);
    EXPECT_TRUE(enabledForGif);
    EXPECT_TRUE(sawUnknown);
    EXPECT_TRUE(disabledForUnknown);
    EXPECT_FALSE(save.AdvancedButton->isVisible());

    // Everything copied is back, and stays back: the watch timer went with the window.
    EXPECT_FALSE(save.GetWatchTimer()->isActive());
    EXPECT_EQ(p->FILETYPE, ioJPEG);
    EXPECT_EQ(p->JPEG_QUALITY, 77);
    QDeadlineTimer settle(400);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(p->FILETYPE, ioJPEG);
    // The stored name had no extension: the selected (first) entry's is added.
    EXPECT_EQ(save.GetFileName(), "first.tif");
}

TEST(SaveDialog, CancelRestoresEveryFrameRecordOfAThumbnailView)
{
    TempDir d;
    TKestrixMView view;
    for (int i = 0; i < 3; ++i)
        view.AppendImage2(8, 8, kx24RGB);
    TKestrixMIO* mio = view.GetKestrixMIO();
    ASSERT_EQ(mio->GetParamsCount(), 3);
    for (int i = 0; i < 3; ++i)
        mio->GetParams(i)->GIF_DELAYTIME = 10 + i;
    for (TObject* attached : {static_cast<TObject*>(&view), static_cast<TObject*>(mio)}) {
        TSaveKestrixDialog save;
        save.SetAttachedKestrixIO(attached);
        EXPECT_EQ(save.GetAttachedKestrixIO(), attached);
        save.SetInitialDir(d.path());
        {
            DriveDialogs drive([&](TOpenKestrixDialog* D) {
                for (int i = 0; i < 3; ++i)
                    mio->GetParams(i)->GIF_DELAYTIME = 99;  // as the parameter dialog does for all frames
                D->Cancel();
            });
            EXPECT_FALSE(save.Execute());
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(mio->GetParams(i)->GIF_DELAYTIME, 10 + i) << i;
    }

    // No frames: false at once, no dialog shown.
    TKestrixMView empty;
    bool shown = false;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            shown = true;
            D->Cancel();
        });
        TSaveKestrixDialog save;
        save.SetAttachedKestrixIO(&empty);
        EXPECT_FALSE(save.Execute());
        EXPECT_EQ(empty.GetKestrixMIO()->ExecuteSaveDialog(d.path(), "", false, 1, ""), "");
    }
    EXPECT_FALSE(shown);

    // A view that goes while attached is forgotten.
    TSaveKestrixDialog save;
    {
        TKestrixMView shortLived;
        save.SetAttachedKestrixIO(&shortLived);
        EXPECT_EQ(save.GetAttachedKestrixIO(), &shortLived);
    }
    EXPECT_EQ(save.GetAttachedKestrixIO(), nullptr);
}

TEST(SaveDialog, GetAdvancedTypeFallsBackToDefaultExtAndThePattern)
{
    TSaveKestrixDialog save;
    TPreviewParams pages = 0;
    int id = -1;
    const struct {
        const char* Name;
        const char* DefaultExt;
        int Id;
        TPreviewParams Pages;
    } cases[] = {
        {"a.JPG", "", ioJPEG, ppJPEG},
        {"/x.y/a.gif", "", ioGIF, ppGIF},
        {"a", ".png", ioPNG, ppPNG},
        {"a", "", 0, 0},  // no pattern known while no dialog ran
        {"a.zzz", "", 0, 0},
    };
    for (const auto& c : cases) {
        save.SetFileName(c.Name);
        save.SetDefaultExt(c.DefaultExt);
        save.GetAdvancedType(pages, id);
        EXPECT_EQ(id, c.Id) << c.Name;
        EXPECT_EQ(pages, c.Pages) << c.Name;
    }
}

TEST(SaveDialog, WithoutPreviewNothingLoadsAndPreviewCheckIsHidden)
{
    TempDir d;
    const std::string jpg = d.file("a.jpg");
    Py("from PIL import Image; Image.new(\"RGB\", (20, 10)).save(\"" + jpg + "\")");
    TSaveKestrixDialog save;
    save.SetExOptions(0);
    save.SetInitialDir(d.path());
    bool checkVisible = true, panelVisible = true;
    std::string label = "x";
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            D->ChooseFile(jpg);
            checkVisible = D->PreviewCheck->isVisible();
            panelVisible = D->PicturePanel->isVisible();
            label = Text(D->PicLabel1);
            D->Cancel();
        });
        EXPECT_FALSE(save.Execute());
    }
    EXPECT_FALSE(checkVisible);
    EXPECT_FALSE(panelVisible);
    EXPECT_EQ(label, "");
}

TEST(IODialogs, ExecuteOpenAndSaveThroughTheComponent)
{
    TempDir d;
    const std::string jpg = d.file("pick.jpg");
    Py("from PIL import Image; Image.new(\"RGB\", (30, 20)).save(\"" + jpg + "\")");
    TKestrixIO io;
    io.SetMsgLanguage(msGerman);
    io.GetParams()->SetImageIndex(4);
    TMsgLanguage seenLanguage = msSystem;
    bool sizing = false;
    std::string chosen;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            seenLanguage = D->GetMsgLanguage();
            sizing = (D->GetOptions() & OpenOption(ofEnableSizing)) != 0;
            D->ChooseFile(jpg);
            D->Accept();
        });
        chosen = io.ExecuteOpenDialog(d.path(), "", false, 5, "");
    }
    EXPECT_EQ(chosen, jpg);
    EXPECT_EQ(seenLanguage, msGerman);
    EXPECT_TRUE(sizing);
    EXPECT_EQ(io.GetParams()->IMAGEINDEX, 0);  // the frame chosen in the preview

    // Cancelled: "" and the record as it was.
    io.GetParams()->SetImageIndex(4);
    {
        DriveDialogs drive([](TOpenKestrixDialog* D) { D->Cancel(); });
        EXPECT_EQ(io.ExecuteOpenDialog(d.path(), "", false, 5, ""), "");
    }
    EXPECT_EQ(io.GetParams()->IMAGEINDEX, 4);

    // Save: the component is attached (its FILETYPE follows the name), the name comes back.
    io.GetParams()->FILETYPE = 0;
    {
        DriveDialogs drive([](TOpenKestrixDialog* D) {
            D->TypeFileName("out.gif");
            D->Accept();
        });
        EXPECT_EQ(io.ExecuteSaveDialog(d.path(), "", false, 1, ""), d.file("out.gif"));
    }
    EXPECT_EQ(io.GetParams()->FILETYPE, ioGIF);
    {
        DriveDialogs drive([](TOpenKestrixDialog* D) { D->Cancel(); });
        EXPECT_EQ(io.ExecuteSaveDialog(d.path(), "x.jpg", false, 1, ""), "");
    }
    EXPECT_EQ(io.GetParams()->FILETYPE, ioGIF);
}

// Set KX_DIALOG_SCREENSHOT to a .png path to keep a picture of the open dialog.
TEST(OpenDialogPicture, ScreenshotWhenAsked)
{
    const char* out = std::getenv("KX_DIALOG_SCREENSHOT");
    if (!out || !*out)
        GTEST_SKIP() << "KX_DIALOG_SCREENSHOT not set";
    TempDir d;
    const std::string jpg = d.file("sunset.jpg");
    Py("from PIL import Image, ImageDraw; im = Image.new(\"RGB\", (640, 480)); dr = ImageDraw.Draw(im); "
       "[dr.line([(0, y), (640, y)], fill=(255, y // 2, 40)) for y in range(480)]; "
       "dr.ellipse((220, 140, 420, 340), fill=(255, 240, 120)); im.save(\"" + jpg + "\")");
    Py("from PIL import Image; Image.new(\"1\", (100, 10)).save(\"" + d.file("bw.gif") + "\")");
    bool saved = false;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            D->ChooseFile(jpg);
            QDeadlineTimer fill(1500);  // let the file list fill
            while (!fill.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            saved = D->GetHandle()->grab().save(QString::fromUtf8(out));
            D->Cancel();
        });
        TOpenKestrixDialog open;
        open.SetInitialDir(d.path());
        open.Execute();
    }
    EXPECT_TRUE(saved);
}

TEST(OpenDialogPreview, WithoutAllFramesAMultipageTiffShowsItsFirstPageAndPageCount)
{
    TempDir d;
    const std::string tif = d.file("m.tif");
    Py("from PIL import Image; p = [Image.new(\"RGB\", (64, 48), (10 + 100 * i, 20, 30)) for i in range(3)]; "
       "p[0].save(\"" + tif + "\", save_all=True, append_images=p[1:], compression=\"tiff_lzw\")");
    std::string size;
    TRGB first;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            D->KestrixView->GetKestrixIO()->GetParams()->TIFF_IMAGEINDEX = 2;
            D->ChooseFile(tif);
            size = Text(D->PicLabel1);
            if (!D->KestrixView->IsEmpty())
                first = D->KestrixView->GetKXBitmap()->GetPixels(0, 0);
            D->Cancel();
        });
        TOpenKestrixDialog shown;
        shown.SetInitialDir(d.path());
        shown.SetShowAllFrames(false);
        EXPECT_FALSE(shown.Execute());
    }
    EXPECT_EQ(size, "64 x 48 pixel , 3 frames");
    EXPECT_EQ(first.r, 10);
    EXPECT_EQ(first.g, 20);
}

TEST(OpenDialogPreview, WithoutAllFramesADcxShowsItsFirstPageAndPageCount)
{
    TempDir d;
    const std::string dcx = d.file("t.dcx");
    {
        TKestrixMView strip;
        for (int i = 0; i < 17; ++i) {
            TKXBitmap frame(64, 48, kx24RGB);
            for (int y = 0; y < 48; ++y)
                std::memset(frame.GetScanLine(y), i * 10, 64 * 3);
            strip.SetKXBitmapEx(strip.AppendImage(), &frame);
        }
        strip.GetKestrixMIO()->SaveToFile(dcx);
        ASSERT_FALSE(strip.GetKestrixMIO()->Aborting);
    }
    std::string size;
    bool shown = false;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            D->KestrixView->GetKestrixIO()->GetParams()->DCX_IMAGEINDEX = 5;
            D->ChooseFile(dcx);
            size = Text(D->PicLabel1);
            shown = !D->KestrixView->IsEmpty();
            // A picture of the preview for a person to look at, when asked.
            if (const char* shot = std::getenv("KX_DCX_DIALOG_SCREENSHOT"))
                D->GetHandle()->grab().save(QString::fromUtf8(shot));
            D->Cancel();
        });
        TOpenKestrixDialog open;
        open.SetInitialDir(d.path());
        open.SetShowAllFrames(false);
        EXPECT_FALSE(open.Execute());
    }
    EXPECT_EQ(size, "64 x 48 pixel , 17 frames");
    EXPECT_TRUE(shown);
}

// A camera file previews at half size (its sensor holds a 320 x 240 picture, 318 x 238
// inside the border); the label gives the size of the half-size picture decoded. Set
// KX_RAW_DIALOG_SCREENSHOT to a .png path to keep a picture of the dialog.
TEST(OpenDialogPreview, CameraFileShowsItsPicture)
{
    TempDir d;
    const std::string nef = d.file("d100.nef");
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " +
                                 kxtest::BesideSource(__FILE__, "../codecs/raw/camraw_fixtures.py") + " picture " + nef),
              0);
    std::string size;
    bool shown = false;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            D->ChooseFile(nef);
            size = Text(D->PicLabel1);
            shown = !D->KestrixView->IsEmpty();
            if (const char* shot = std::getenv("KX_RAW_DIALOG_SCREENSHOT"))
                D->GetHandle()->grab().save(QString::fromUtf8(shot));
            D->Cancel();
        });
        TOpenKestrixDialog open;
        open.SetInitialDir(d.path());
        EXPECT_FALSE(open.Execute());
    }
    EXPECT_EQ(size.substr(0, 9), "160 x 120");  // the half-size picture decoded for the preview
    EXPECT_TRUE(shown);
}

// Multi-frame files in the open dialog: every frame in the thumbnail view, Play, the
// chosen frame and the frame the I/O component then loads.
TEST(OpenDialogFrames, GifFramesPlayAndTheChosenFrameLoads)
{
    TempDir d;
    const std::string gif = d.file("five.gif");
    // Five 64 x 48 frames, each its own grey, shown for 70 ms.
    Py("from PIL import Image, ImageDraw; f = [Image.new(\"RGB\", (64, 48), (40 * i, 40 * i, 40 * i)) for i in range(5)]; "
       "[ImageDraw.Draw(im).ellipse((4 + 10 * i, 30, 20 + 10 * i, 46), fill=(255, 200, 0)) for i, im in enumerate(f)]; "
       "f[0].save(\"" + gif + "\", save_all=True, append_images=f[1:], duration=70, loop=0)");
    struct {
        std::string size;
        int thumbnails = 0;
        bool multiShown = false, singleHidden = false, playEnabled = false, zoomEnabled = true;
        bool playing = false, previewWhilePlaying = true, stopped = false, previewAfter = false;
        int interval = 0, selected = -1;
    } seen;
    TKXBitmap loaded;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&loaded);
    std::string chosen;
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            D->ChooseFile(gif);
            TKestrixMView* mv = D->KestrixMView;
            seen.size = Text(D->PicLabel1);
            seen.thumbnails = mv->GetImageCount();
            seen.multiShown = mv->isVisible();
            seen.singleHidden = !D->KestrixView->isVisible();
            seen.playEnabled = D->PlayButton->isEnabled() && D->PlayButton->isVisible();
            seen.zoomEnabled = D->ZoomCombo->isEnabled();
            // A picture of the thumbnails for a person to look at, when asked.
            if (const char* shot = std::getenv("KX_THUMBS_DIALOG_SCREENSHOT")) {
                QDeadlineTimer fill(1500);
                while (!fill.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                D->GetHandle()->grab().save(QString::fromUtf8(shot));
            }
            QTest::mouseClick(D->PlayButton, Qt::LeftButton);
            seen.playing = mv->GetPlaying();
            seen.interval = mv->GetPlayInterval();
            seen.previewWhilePlaying = D->PreviewButton->isEnabled();
            QTest::mouseClick(D->PlayButton, Qt::LeftButton);
            seen.stopped = !mv->GetPlaying();
            seen.previewAfter = D->PreviewButton->isEnabled();
            // The user moves to the fourth thumbnail with the arrow key.
            mv->setFocus();
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(mv, Qt::Key_Right);
            seen.selected = mv->GetSelectedItem();
            D->Accept();
        });
        chosen = io.ExecuteOpenDialog(d.path(), "", false, 1, "");
    }
    EXPECT_EQ(seen.size, "64 x 48 pixel , 5 frames");
    EXPECT_EQ(seen.thumbnails, 5);
    EXPECT_TRUE(seen.multiShown);
    EXPECT_TRUE(seen.singleHidden);
    EXPECT_TRUE(seen.playEnabled);
    EXPECT_FALSE(seen.zoomEnabled);
    EXPECT_TRUE(seen.playing);
    EXPECT_EQ(seen.interval, 70) << "the first frame's delay";
    EXPECT_FALSE(seen.previewWhilePlaying);
    EXPECT_TRUE(seen.stopped);
    EXPECT_TRUE(seen.previewAfter);
    EXPECT_EQ(seen.selected, 3);
    ASSERT_EQ(chosen, gif);
    EXPECT_EQ(io.GetParams()->IMAGEINDEX, 3);
    io.LoadFromFile(chosen);
    ASSERT_FALSE(io.Aborting);
    ASSERT_EQ(loaded.GetWidth(), 64);
    EXPECT_EQ(loaded.GetPixels(10, 10).r, 120) << "frame 3 is loaded";

    // The dialog object itself reports the frame.
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            D->ChooseFile(gif);
            D->KestrixMView->setFocus();
            QTest::keyClick(D->KestrixMView, Qt::Key_End);
            D->Accept();
        });
        TOpenKestrixDialog open;
        open.SetInitialDir(d.path());
        ASSERT_TRUE(open.Execute());
        EXPECT_EQ(open.GetSelectedFrame(), 4);
    }
}

TEST(OpenDialogFrames, TiffAndDcxPagesAndAlwaysAnimate)
{
    TempDir d;
    const std::string tif = d.file("three.tif");
    Py("from PIL import Image; p = [Image.new(\"RGB\", (64, 48), (10 + 100 * i, 20, 30)) for i in range(3)]; "
       "p[0].save(\"" + tif + "\", save_all=True, append_images=p[1:], compression=\"tiff_lzw\")");
    const std::string dcx = d.file("three.dcx");
    {
        TKestrixMView strip;
        for (int i = 0; i < 3; ++i) {
            TKXBitmap frame(40, 30, kx24RGB);
            for (int y = 0; y < 30; ++y)
                std::memset(frame.GetScanLine(y), 60 * i, 40 * 3);
            strip.SetKXBitmapEx(strip.AppendImage(), &frame);
        }
        strip.GetKestrixMIO()->SaveToFile(dcx);
        ASSERT_FALSE(strip.GetKestrixMIO()->Aborting);
    }
    const std::string gif = d.file("two.gif");
    Py("from PIL import Image; f = [Image.new(\"P\", (8, 6), i) for i in range(2)]; "
       "f[0].save(\"" + gif + "\", save_all=True, append_images=f[1:], duration=200)");
    // A five-frame GIF cut in its third frame.
    const std::string cut = d.file("cut.gif");
    Py("from PIL import Image; f = [Image.new(\"RGB\", (64, 48), (50 * i, 0, 0)) for i in range(5)]; "
       "f[0].save(\"" + d.file("whole.gif") + "\", save_all=True, append_images=f[1:])");
    {
        const std::string whole = kxtest::ReadFileBytes(d.file("whole.gif"));
        TFileStream out(cut, fmCreate);
        out.Write(whole.data(), static_cast<int64_t>(whole.size() * 3 / 5));
    }
    struct TSeen {
        std::string size;
        int thumbnails = 0;
        bool playVisible = true, playing = false;
    };
    TSeen tiff, dcxSeen, gifSeen, cutSeen;
    auto look = [](TOpenKestrixDialog* D, TSeen& S) {
        S.size = Text(D->PicLabel1);
        S.thumbnails = D->KestrixMView->GetImageCount();
        S.playVisible = D->PlayButton->isVisible();
        S.playing = D->KestrixMView->GetPlaying();
    };
    {
        DriveDialogs drive([&](TOpenKestrixDialog* D) {
            D->ChooseFile(tif);
            look(D, tiff);
            D->ChooseFile(dcx);
            look(D, dcxSeen);
            D->ChooseFile(gif);
            look(D, gifSeen);
            // A picture of the dialog playing, for a person to look at, when asked.
            if (const char* shot = std::getenv("KX_FRAMES_DIALOG_SCREENSHOT")) {
                QDeadlineTimer fill(1500);
                while (!fill.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                D->GetHandle()->grab().save(QString::fromUtf8(shot));
            }
            D->ChooseFile(cut);
            look(D, cutSeen);
            // Every thumbnail drawn: the frames that load show, the others the placeholder.
            D->KestrixMView->SetPlaying(false);
            D->KestrixMView->grab();
            D->Cancel();
        });
        TOpenKestrixDialog open;
        open.SetInitialDir(d.path());
        open.SetAlwaysAnimate(true);
        EXPECT_FALSE(open.Execute());
    }
    EXPECT_EQ(tiff.size, "64 x 48 pixel , 3 frames");
    EXPECT_EQ(tiff.thumbnails, 3);
    EXPECT_FALSE(tiff.playing) << "a TIFF does not start by itself";
    EXPECT_EQ(dcxSeen.size, "40 x 30 pixel , 3 frames");
    EXPECT_EQ(dcxSeen.thumbnails, 3);
    EXPECT_FALSE(gifSeen.playVisible);
    EXPECT_TRUE(gifSeen.playing) << "AlwaysAnimate plays a GIF on selection";
    EXPECT_EQ(gifSeen.thumbnails, 2);
    EXPECT_GE(cutSeen.thumbnails, 2);
    EXPECT_EQ(cutSeen.size.rfind("64 x 48 pixel", 0), 0u) << cutSeen.size;
}
