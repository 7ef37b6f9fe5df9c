// The save-parameter preview form: which pages show, the sizes of the simplified form,
// each page's preview against a direct save, OK, Apply and Cancel, and the Advanced
// button of the save dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include "../codecs/decode_support.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/kxmsg.h"
#include "dialogs/iopreviews.h"
#include "dialogs/savedialog.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

namespace {

// A smooth, photo-like picture with some texture.
void FillPhoto(TKXBitmap& B, int W = 120, int H = 80)
{
    B.Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double v = 0.5 + 0.5 * std::sin(x * 0.09) * std::cos(y * 0.13);
            const int n = ((x * 7919 + y * 104729) >> 3) % 17;
            B.SetPixels_kx24RGB(x, y, TRGB{uint8_t(40 + v * 150 + n), uint8_t(20 + x + n), uint8_t(200 - y * 2 + n)});
        }
}

std::string Pixels(TKXBitmap& B)
{
    std::string s;
    for (int y = 0; y < B.GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B.GetScanLine(y)), size_t(B.GetRowLen()));
    return s;
}

std::string RecordBytes(TIOParamsVals& P)
{
    TMemoryStream s;
    P.SaveToStream(&s);
    return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

// Runs Body on the next preview form that shows within a few seconds; Body must close it.
// A form left open is closed after a while so a failing check cannot hang the suite.
void OnNextForm(std::function<void(TfIOPreviews*)> Body)
{
    auto* t = new QTimer;
    t->setInterval(10);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(t, &QTimer::timeout, [t, Body, ticks] {
        if (++*ticks > 500) {
            t->stop();
            t->deleteLater();
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = dynamic_cast<TfIOPreviews*>(w); f && f->isVisible()) {
                t->stop();
                t->deleteLater();
                QTimer::singleShot(20000, f, [f] { f->reject(); });
                Body(f);
                return;
            }
    });
    t->start();
}

int64_t SizeOf(QLabel* L) { return L->text().split(' ').first().toLongLong(); }

// A form over the caller's record and image, activated as its first show does.
struct TFormRig {
    TIOParamsVals params;
    TKXBitmap image;
    TfIOPreviews form;
    explicit TFormRig(int FileType, TPreviewParams Pages, bool Lock = true, bool Simplified = false,
                      std::function<void(TIOParamsVals&)> Setup = {})
    {
        FillPhoto(image);
        params.FILETYPE = FileType;
        params.JPEG_QUALITY = 80;
        if (Setup)
            Setup(params);
        form.fParams = &params;
        form.DefaultLockPreview = Lock;
        form.Simplified = Simplified;
        form.SetSourceImage(&image, true);
        form.SetPreviewParams(Pages);
        form.FormActivate();
    }
};

}  // namespace

TEST(IOPreviews, PagesFollowTheSetAndTheFormat)
{
    TIOParamsVals p;
    TfIOPreviews f;
    f.fParams = &p;
    p.FILETYPE = 10;
    EXPECT_FALSE(f.SetPreviewParams(ppAUTO));
    EXPECT_FALSE(f.SetPreviewParams(0));
    p.FILETYPE = 3;
    EXPECT_TRUE(f.SetPreviewParams(ppAUTO));
    f.FormActivate();
    for (int i = 0; i < TfIOPreviews::pgCount; ++i)
        EXPECT_EQ(f.PageControl1->isTabVisible(i), i == TfIOPreviews::pgJPEG1) << i;

    TFormRig all(1, ppALL);
    EXPECT_EQ(all.form.ActivePage(), TfIOPreviews::pgTIFF1);
    for (int i : {TfIOPreviews::pgJPEG1, TfIOPreviews::pgGIF1, TfIOPreviews::pgJ20001})
        EXPECT_TRUE(all.form.PageControl1->isTabVisible(i));
    EXPECT_FALSE(all.form.PageControl1->isTabVisible(TfIOPreviews::pgJPEG2));

    // No shown page of the record's format: the first shown page, never a hidden one.
    TFormRig other(1, ppPNG | ppGIF);
    EXPECT_EQ(other.form.ActivePage(), TfIOPreviews::pgGIF1);
}

TEST(IOPreviews, TiffListWithoutLzwCoder)
{
    const auto saved = Kestrixio::DefTIFF_LZWCOMPFUNC;
    Kestrixio::DefTIFF_LZWCOMPFUNC = nullptr;
    {
        TFormRig rig(1, ppTIFF);
        EXPECT_EQ(rig.form.ComboBox2->count(), 7);
        EXPECT_EQ(rig.form.CompToCombo(ioTIFF_LZW), 6);
        EXPECT_EQ(rig.form.ComboToComp(6), ioTIFF_PACKBITS);
    }
    Kestrixio::DefTIFF_LZWCOMPFUNC = saved;
    TFormRig rig(1, ppTIFF);
    EXPECT_EQ(rig.form.ComboBox2->count(), saved ? 8 : 7);
}

TEST(IOPreviews, DoPreviewsHandledAndSimplifiedSizes)
{
    TKestrixIO io;
    FillPhoto(*io.GetKXBitmap());
    io.OnDoPreviews = [](TObject*, bool& Handled) { Handled = true; };
    EXPECT_TRUE(io.DoPreviews(ppJPEG));
    io.OnDoPreviews = nullptr;

    io.SimplifiedParamsDialogs = true;
    int formH = 0, pageH = 0, lockY = 0;
    OnNextForm([&](TfIOPreviews* f) {
        formH = f->height();
        pageH = f->PageControl1->height();
        lockY = f->chkLockPreview->y();
        f->reject();
    });
    EXPECT_FALSE(io.DoPreviews(ppJPEG));
    EXPECT_EQ(formH, 360);
    EXPECT_EQ(pageH, 122);
    EXPECT_EQ(lockY, 302);

    TKestrixMView view;
    const int k = view.AppendImage();
    view.SetKXBitmapEx(k, io.GetKXBitmap());
    view.AppendImage();
    view.SetKXBitmapEx(1, io.GetKXBitmap());
    TKestrixMIO* mio = view.GetKestrixMIO();
    mio->GetParams(0)->JPEG_QUALITY = 33;
    OnNextForm([&](TfIOPreviews* f) {
        formH = f->height();
        f->Edit16->setText("44");
        f->Button1->click();
    });
    EXPECT_TRUE(mio->DoPreviews(-1, ppJPEG));
    EXPECT_EQ(formH, 330);
    EXPECT_EQ(mio->GetParams(0)->JPEG_QUALITY, 44);
    EXPECT_EQ(mio->GetParams(1)->JPEG_QUALITY, 44);
}

// The JPEG page: the size shown is what a save with the confirmed record writes, and the
// result view is what djpeg decodes from those bytes.
TEST(IOPreviewsInterop, JpegPageMatchesADirectSave)
{
    kxtest::TempDir dir;
    for (int q : {10, 90}) {
        TFormRig rig(3, ppJPEG);
        const std::string before = Pixels(rig.image);
        rig.form.Edit22->setText(QString::number(q));
        rig.form.CheckBox3->setChecked(true);
        const int64_t shown = SizeOf(rig.form.CompSize[TfIOPreviews::pgJPEG1]);
        rig.form.Button1Click();
        EXPECT_EQ(rig.params.JPEG_QUALITY, q);
        EXPECT_TRUE(rig.params.JPEG_PROGRESSIVE);
        EXPECT_EQ(rig.params.FILETYPE, 3);

        TKestrixIO io;
        io.GetKXBitmap()->Assign(&rig.image);
        io.GetParams()->Assign(&rig.params);
        TMemoryStream s;
        io.SaveToStream(&s, ioJPEG);
        EXPECT_EQ(s.GetSize(), shown);
        const std::string f = dir.file("q.jpg");
        s.SaveToFile(f);
        ASSERT_EQ(kxtest::RunCommand("djpeg -outfile " + dir.file("q.ppm") + " " + f), 0);
        const auto ref = kxcodectest::ToolDecode("pillow", dir.file("q.ppm"), dir.file("q.raw"));
        EXPECT_EQ(kxcodectest::CountDiffs(kxcodectest::OurRgba(*rig.form.Kestrix2->GetKXBitmap()), ref, false), 0);
        std::string mode;
        kxtest::RunCommand(std::string(kxtest::kPython) +
                               " -c \"from PIL import Image; print(Image.open('" + f + "').info.get('progressive', 0))\"",
                           &mode);
        EXPECT_EQ(mode.substr(0, 1), "1");
        EXPECT_EQ(Pixels(rig.image), before);
    }

    // Without Lock Preview nothing is encoded until Preview.
    TFormRig rig(3, ppJPEG, false);
    EXPECT_TRUE(rig.form.Button3->isEnabled());
    const QString was = rig.form.CompSize[TfIOPreviews::pgJPEG1]->text();
    rig.form.Edit22->setText("5");
    EXPECT_EQ(rig.form.CompSize[TfIOPreviews::pgJPEG1]->text(), was);
    rig.form.Button3->click();
    EXPECT_NE(rig.form.CompSize[TfIOPreviews::pgJPEG1]->text(), was);
}

TEST(IOPreviewsInterop, OtherPagesWriteWhatTheyShow)
{
    kxtest::TempDir dir;
    auto save = [&](TFormRig& Rig, const std::string& Name) {
        TKestrixIO io;
        io.GetKXBitmap()->Assign(&Rig.image);
        io.GetParams()->Assign(&Rig.params);
        io.SaveToFile(dir.file(Name));
        return dir.file(Name);
    };
    auto pillow = [](const std::string& Expr, const std::string& File) {
        std::string out;
        kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image; im=Image.open('" + File +
                               "'); print(" + Expr + ")\"",
                           &out);
        return out.substr(0, out.find('\n'));
    };

    {  // TIFF G4 at 1 bit.
        TFormRig rig(1, ppTIFF);
        const std::string before = Pixels(rig.image);
        rig.form.ComboBox4->setCurrentIndex(0);
        rig.form.ComboBox2->setCurrentIndex(4);
        rig.form.Button1Click();
        std::string info;
        kxtest::RunCommand("tiffinfo " + save(rig, "g4.tif"), &info);
        EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
        EXPECT_EQ(Pixels(rig.image), before);
    }
    {  // GIF "16": the result is the 16-colour reduction, the swatch offers 16 colours.
        TFormRig rig(2, ppGIF);
        const std::string before = Pixels(rig.image);
        rig.form.ComboBox5->setCurrentIndex(3);
        TKXBitmap direct;
        direct.Assign(&rig.image);
        {
            TKestrixProc proc;
            proc.SetAttachedKXBitmap(&direct);
            std::vector<TRGB> pal(16);
            proc.ConvertToPalette(16, pal.data(), 16, kxThreshold);
        }
        EXPECT_EQ(Pixels(*rig.form.Kestrix2->GetKXBitmap()), Pixels(direct));
        int offered = 0;
        const auto saved = TfIOPreviews::PaletteDialogCall;
        TfIOPreviews::PaletteDialogCall = [&](std::span<const TRGB>, int N, const std::string&, TColor& C) {
            offered = N;
            C = 0x00FF00;
            return true;
        };
        EXPECT_FALSE(rig.form.TranspColorLabel->isEnabled());
        EXPECT_FALSE(rig.form.Panel3->isEnabled());
        rig.form.CheckBox4->setChecked(true);
        EXPECT_TRUE(rig.form.TranspColorLabel->isEnabled());
        EXPECT_TRUE(rig.form.Panel3->isEnabled());
        rig.form.SwatchClick(rig.form.Panel3);
        TfIOPreviews::PaletteDialogCall = saved;
        EXPECT_EQ(offered, 16);
        rig.form.Button1Click();
        EXPECT_TRUE(rig.params.GIF_TRANSPARENT);
        EXPECT_EQ(pillow("len(im.convert('RGB').getcolors(300))", save(rig, "c16.gif")), "16");
        EXPECT_EQ(Pixels(rig.image), before);
    }
    {  // BMP RLE at 256 colours.
        TFormRig rig(5, ppBMP);
        rig.form.ComboBox7->setCurrentIndex(2);
        rig.form.ComboBox6->setCurrentIndex(1);
        rig.form.Button1Click();
        EXPECT_EQ(pillow("im.info.get('compression')", save(rig, "rle.bmp")), "1");
    }
    {  // PNG interlaced, best compression.
        TFormRig rig(8, ppPNG);
        rig.form.CheckBox6->setChecked(true);
        rig.form.ComboBox12->setCurrentIndex(9);
        rig.form.Button1Click();
        EXPECT_EQ(rig.params.PNG_COMPRESSION, 9);
        EXPECT_EQ(pillow("im.info.get('interlace')", save(rig, "i.png")), "1");
    }
    {  // Targa compressed.
        TFormRig rig(11, ppTGA);
        rig.form.CheckBox1->setChecked(true);
        rig.form.Button1Click();
        EXPECT_EQ(pillow("im.info.get('compression')", save(rig, "c.tga")), "tga_rle");
    }
    {  // JPEG 2000 at rate 0.1: FILETYPE 14, a code stream opj_decompress reads.
        TFormRig rig(13, ppJ2000);
        rig.form.Edit15->setText("100");
        EXPECT_EQ(rig.form.TrackBar1->value(), 100);
        rig.form.Button1Click();
        EXPECT_EQ(rig.params.FILETYPE, 14);
        EXPECT_DOUBLE_EQ(rig.params.J2000_RATE, 0.1);
        const std::string f = save(rig, "r.j2k");
        EXPECT_EQ(kxtest::RunCommand("opj_decompress -quiet -i " + f + " -o " + dir.file("r.png") + " >/dev/null 2>&1"),
                  0);
    }
}

TEST(IOPreviews, TiffListsFollowEachOther)
{
    if (!TfIOPreviews::HasTIFFLZW())
        GTEST_SKIP() << "the list positions below assume the LZW coder";
    using P = TIOTIFFPhotometInterpret;
    using C = TIOTIFFCompression;
    struct TCase {
        const char* Name;
        bool Simplified;
        P Ph;
        C Comp;
        int Spp, Bps;
        QComboBox* TfIOPreviews::*List;
        int Choice;
        P WantPh;
        C WantComp;
        int WantSpp, WantBps;
    };
    // The full page couples the photometric list (ComboBox3) and the colours (ComboBox4);
    // the simplified page the compression (ComboBox16) and the colours (ComboBox17).
    const TCase cases[] = {
        {"grey, then RGB", false, ioTIFF_BLACKISZERO, ioTIFF_LZW, 1, 8, &TfIOPreviews::ComboBox3, 2, ioTIFF_RGB,
         ioTIFF_LZW, 3, 8},
        {"RGB, then CMYK", false, ioTIFF_RGB, ioTIFF_LZW, 3, 8, &TfIOPreviews::ComboBox3, 5, ioTIFF_CMYK, ioTIFF_LZW,
         4, 8},
        {"RGB, then palette", false, ioTIFF_RGB, ioTIFF_LZW, 3, 8, &TfIOPreviews::ComboBox3, 3, ioTIFF_RGBPALETTE,
         ioTIFF_LZW, 1, 8},
        {"RGB, then grey", false, ioTIFF_RGB, ioTIFF_LZW, 3, 8, &TfIOPreviews::ComboBox3, 0, ioTIFF_WHITEISZERO,
         ioTIFF_LZW, 1, 8},
        {"B/W, then the other grey", false, ioTIFF_BLACKISZERO, ioTIFF_G4FAX, 1, 1, &TfIOPreviews::ComboBox3, 0,
         ioTIFF_WHITEISZERO, ioTIFF_G4FAX, 1, 1},
        {"RGB, then B/W", false, ioTIFF_RGB, ioTIFF_LZW, 3, 8, &TfIOPreviews::ComboBox4, 0, ioTIFF_BLACKISZERO,
         ioTIFF_LZW, 1, 1},
        {"RGB, then 16", false, ioTIFF_RGB, ioTIFF_LZW, 3, 8, &TfIOPreviews::ComboBox4, 1, ioTIFF_RGBPALETTE,
         ioTIFF_LZW, 1, 4},
        {"CIELAB, then 256", false, ioTIFF_CIELAB, ioTIFF_LZW, 3, 8, &TfIOPreviews::ComboBox4, 2, ioTIFF_RGBPALETTE,
         ioTIFF_LZW, 1, 8},
        {"grey B/W, then 256", false, ioTIFF_BLACKISZERO, ioTIFF_LZW, 1, 1, &TfIOPreviews::ComboBox4, 2,
         ioTIFF_BLACKISZERO, ioTIFF_LZW, 1, 8},
        {"G4 chosen", true, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 3, 8, &TfIOPreviews::ComboBox16, 4, ioTIFF_BLACKISZERO,
         ioTIFF_G4FAX, 1, 1},
        {"JPEG chosen", true, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 3, 8, &TfIOPreviews::ComboBox16, 6, ioTIFF_YCBCR,
         ioTIFF_JPEG, 3, 8},
        {"G4, then 16777216", true, ioTIFF_BLACKISZERO, ioTIFF_G4FAX, 1, 1, &TfIOPreviews::ComboBox17, 3,
         ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED, 3, 8},
        {"JPEG, then 16", true, ioTIFF_YCBCR, ioTIFF_JPEG, 3, 8, &TfIOPreviews::ComboBox17, 1, ioTIFF_YCBCR,
         ioTIFF_UNCOMPRESSED, 1, 4},
        {"JPEG, then 256", true, ioTIFF_YCBCR, ioTIFF_JPEG, 3, 8, &TfIOPreviews::ComboBox17, 2, ioTIFF_YCBCR,
         ioTIFF_JPEG, 1, 8},
        {"LZW, then 16", true, ioTIFF_RGB, ioTIFF_LZW, 3, 8, &TfIOPreviews::ComboBox17, 1, ioTIFF_RGB, ioTIFF_LZW, 1,
         4},
    };
    for (const TCase& k : cases) {
        TFormRig rig(1, ppTIFF, true, k.Simplified, [&](TIOParamsVals& p) {
            p.TIFF_PHOTOMETINTEPRET = k.Ph;
            p.TIFF_COMPRESSION = k.Comp;
            p.SAMPLESPERPIXEL = k.Spp;
            p.BITSPERSAMPLE = k.Bps;
        });
        EXPECT_FALSE(rig.form.Button4->isEnabled()) << k.Name;
        (rig.form.*k.List)->setCurrentIndex(k.Choice);
        EXPECT_TRUE(rig.form.Button4->isEnabled()) << k.Name;
        rig.form.Button1Click();
        EXPECT_EQ(rig.params.TIFF_PHOTOMETINTEPRET, k.WantPh) << k.Name;
        EXPECT_EQ(rig.params.TIFF_COMPRESSION, k.WantComp) << k.Name;
        EXPECT_EQ(rig.params.SAMPLESPERPIXEL, k.WantSpp) << k.Name;
        EXPECT_EQ(rig.params.BITSPERSAMPLE, k.WantBps) << k.Name;
    }
}

TEST(IOPreviews, ApplyThenCancelAndCancelAlone)
{
    TKestrixIO io;
    FillPhoto(*io.GetKXBitmap());
    io.GetParams()->FILETYPE = 3;
    io.PreviewsParams = ioppApplyButton;
    io.SimplifiedParamsDialogs = false;
    const std::string untouched = RecordBytes(*io.GetParams());
    OnNextForm([](TfIOPreviews* f) {
        f->Edit22->setText("12");
        f->Button2->click();
    });
    EXPECT_FALSE(io.DoPreviews(ppAUTO));
    EXPECT_EQ(RecordBytes(*io.GetParams()), untouched);

    bool applyShown = false;
    OnNextForm([&](TfIOPreviews* f) {
        applyShown = f->Button4->isVisible();
        f->Edit22->setText("12");
        f->Button4->click();
        f->Edit22->setText("70");
        f->Button2->click();
    });
    EXPECT_FALSE(io.DoPreviews(ppAUTO));
    EXPECT_TRUE(applyShown);
    EXPECT_EQ(io.GetParams()->JPEG_QUALITY, 12);
}

// End to end: a name typed in the save dialog, its Advanced button, a parameter changed,
// OK; the confirmed save writes the file with it.
TEST(IOPreviewsInterop, AdvancedButtonOfTheSaveDialog)
{
    kxtest::TempDir dir;
    TKestrixIO io;
    FillPhoto(*io.GetKXBitmap());
    io.SimplifiedParamsDialogs = false;
    bool shown = false;
    auto previous = TOpenKestrixDialog::SetShownHook([&](TOpenKestrixDialog* D) {
        auto* save = static_cast<TSaveKestrixDialog*>(D);
        D->TypeFileName("shot.png");
        save->EnableDisableAdvanced();
        shown = save->AdvancedButton->isVisible() && save->AdvancedButton->isEnabled();
        OnNextForm([](TfIOPreviews* f) {
            f->CheckBox6->setChecked(true);
            f->Button1->click();
        });
        save->AdvancedButton->click();
        D->Accept();
    });
    const std::string name = io.ExecuteSaveDialog(dir.path(), "", false, 0, "");
    TOpenKestrixDialog::SetShownHook(std::move(previous));
    EXPECT_TRUE(shown);
    ASSERT_EQ(name, dir.file("shot.png"));
    EXPECT_TRUE(io.GetParams()->PNG_INTERLACED);
    io.SaveToFile(name);
    std::string out;
    kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image; print(Image.open('" + name +
                           "').info.get('interlace'))\"",
                       &out);
    EXPECT_EQ(out.substr(0, 1), "1");
}

// The strip's Advanced edits every frame's record; a cancelled save puts them all back.
TEST(IOPreviews, AdvancedOnAStripEditsEveryFrameAndCancelRestores)
{
    TKXBitmap frame;
    FillPhoto(frame, 40, 30);
    TKestrixMView view;
    for (int i = 0; i < 3; ++i)
        view.SetKXBitmapEx(view.AppendImage(), &frame);
    TKestrixMIO* mio = view.GetKestrixMIO();
    for (int i = 0; i < 3; ++i)
        mio->GetParams(i)->BITSPERSAMPLE = 8;
    std::vector<int> during;
    auto previous = TOpenKestrixDialog::SetShownHook([&](TOpenKestrixDialog* D) {
        auto* save = static_cast<TSaveKestrixDialog*>(D);
        D->TypeFileName("anim.gif");
        save->EnableDisableAdvanced();
        OnNextForm([](TfIOPreviews* f) {
            f->ComboBox18->setCurrentIndex(3);
            f->Button1->click();
        });
        save->AdvancedButton->click();
        for (int i = 0; i < 3; ++i)
            during.push_back(mio->GetParams(i)->BITSPERSAMPLE);
        D->Cancel();
    });
    TSaveKestrixDialog dialog;
    dialog.SetAttachedKestrixIO(&view);
    EXPECT_FALSE(dialog.Execute());
    TOpenKestrixDialog::SetShownHook(std::move(previous));
    EXPECT_EQ(during, (std::vector<int>{4, 4, 4}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mio->GetParams(i)->BITSPERSAMPLE, 8);
}

// Every caption of the form in German comes from the word table: labels with ":", groups
// between blanks, "of" bare; list items and "1/100 s" keep their texts.
TEST(IOPreviews, GermanCaptionsComeFromTheWordTable)
{
    TfIOPreviews f;
    f.SetLanguage(msGerman);
    auto word = [](TMsgLanguageWords W) { return QString::fromStdString(Kxcoreutils::kxmsg(W, msGerman)); };
    auto labels = [&f](const char* Page) {
        QStringList texts;
        for (QLabel* l : f.findChild<QWidget*>(Page)->findChildren<QLabel*>())
            texts << l->text();
        for (QGroupBox* g : f.findChild<QWidget*>(Page)->findChildren<QGroupBox*>())
            texts << g->title();
        return texts;
    };
    EXPECT_EQ(f.windowTitle(), word(KXMSG_PARAMETERSPREVIEW));
    EXPECT_EQ(f.Label1->text(), word(KXMSG_SOURCE) + ":");
    EXPECT_EQ(f.Button2->text(), word(KXMSG_CANCEL));
    EXPECT_EQ(f.chkLockPreview->text(), word(KXMSG_LOCKPREVIEW));
    const struct {
        const char* Page;
        TMsgLanguageWords Word;
        const char* After;
    } cases[] = {
        {"TabSheetJPEG1", KXMSG_QUALITY, ":"},        {"TabSheetJPEG1", KXMSG_DCTMETHOD, ":"},
        {"TabSheetJPEG1", KXMSG_SMOOTHINGFACTOR, ":"}, {"TabSheetJPEG1", KXMSG_PHOTOMETRIC, ":"},
        {"TabSheetJPEG1", KXMSG_ORIGINALSIZE, ":"},    {"TabSheetJPEG1", KXMSG_COMPRESSEDSIZE, ":"},
        {"TabSheetTIFF1", KXMSG_COMPRESSION, ":"},     {"TabSheetTIFF1", KXMSG_IMAGEINDEX, ":"},
        {"TabSheetTIFF1", KXMSG_COLORS, ":"},          {"TabSheetTIFF1", KXMSG_NAME, ":"},
        {"TabSheetTIFF1", KXMSG_DESCRIPTION, ":"},     {"TabSheetTIFF1", KXMSG_PAGENAME, ":"},
        {"TabSheetTIFF1", KXMSG_PAGENUMBER, ":"},      {"TabSheetTIFF1", KXMSG_OF, ""},
        {"TabSheetTIFF1", KXMSG_HORIZPOSITIONINCH, ":"}, {"TabSheetTIFF1", KXMSG_VERTPOSITIONINCH, ":"},
        {"TabSheetGIF1", KXMSG_BACKGROUND, ":"},       {"TabSheetGIF1", KXMSG_DELAYTIME, ":"},
        {"TabSheetGIF1", KXMSG_TRANSPARENTCOLOR, ":"},
        {"TabSheetGIF1", KXMSG_HORIZPOSITION, ":"},    {"TabSheetGIF1", KXMSG_VERTPOSITION, ":"},
        {"TabSheetPNG1", KXMSG_FILTER, ":"},           {"TabSheetTGA1", KXMSG_DESCRIPTION, ":"},
        {"TabSheetJ20001", KXMSG_RATE, ":"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(labels(c.Page).contains(word(c.Word) + c.After)) << c.Page << " " << word(c.Word).toStdString();
    for (const char* page : {"TabSheetJPEG1", "TabSheetGIF1", "TabSheetPNG1"})
        EXPECT_TRUE(labels(page).contains(" " + word(KXMSG_ADVANCED) + " ")) << page;
    EXPECT_TRUE(labels("TabSheetTIFF1").contains(" " + word(KXMSG_SCANNDEDDOCUMENTINFO) + " "));
    EXPECT_TRUE(labels("TabSheetGIF1").contains("1/100 s"));
    EXPECT_EQ(f.CheckBox3->text(), word(KXMSG_PROGRESSIVE));
    EXPECT_EQ(f.CheckBox5->text(), word(KXMSG_INTERLACED) + ":");
    EXPECT_EQ(f.ComboBox1->itemText(0), "ISLOW");
    // No caption runs under the size it names.
    for (int pg = 0; pg < TfIOPreviews::pgCount; ++pg)
        for (auto [cap, val] : {std::pair{f.OrigCaption[pg], f.OrigSize[pg]}, std::pair{f.CompCaption[pg], f.CompSize[pg]}})
            EXPECT_GE(val->x(), cap->x() + cap->fontMetrics().horizontalAdvance(cap->text())) << pg;
    // English stays as built.
    TfIOPreviews e;
    e.SetLanguage(msEnglish);
    EXPECT_TRUE(e.findChild<QWidget*>("TabSheetJPEG1")->findChildren<QLabel*>().size() > 0);
    // Pictures of the German TIFF and GIF pages for a person to look at, when asked.
    if (const char* shot = std::getenv("KX_GERMAN_PREVIEWS_SCREENSHOT")) {
        TIOParamsVals p;
        p.FILETYPE = ioTIFF;
        f.fParams = &p;
        f.SetPreviewParams(ppALL);
        f.show();
        f.PageControl1->setCurrentWidget(f.findChild<QWidget*>("TabSheetTIFF1"));
        QCoreApplication::processEvents();
        f.grab().save(QString::fromUtf8(shot));
        f.PageControl1->setCurrentWidget(f.findChild<QWidget*>("TabSheetGIF1"));
        QCoreApplication::processEvents();
        f.grab().save(QString::fromUtf8(shot).replace(".png", "-gif.png"));
    }
}
