// The processing preview dialog: which pages show, Lock Preview, "<<", OK and Cancel, each
// page's result against its routine called directly, the record read and written back,
// the filter files, and the words.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/kxmsg.h"
#include "core/mask.h"
#include "dialogs/histogrambox.h"
#include "dialogs/hsvbox.h"
#include "dialogs/previews.h"
#include "dialogs/rulerbox.h"
#include "platform/stream.h"
#include "proc/colorspace.h"
#include "proc/corrections.h"
#include "proc/distort.h"
#include "proc/fourier.h"
#include "proc/gaussblur.h"
#include "proc/histogram.h"
#include "proc/kestrixproc.h"
#include "proc/merge.h"
#include "proc/rankfilters.h"
#include "previews_support.h"
#include "test_support.h"
#include "view/kestrixview.h"

namespace {

using Form = TfPreviews;

void Noise(TKXBitmap& B, int W = 97, int H = 61, uint32_t Seed = 12345)
{
    B.Allocate(W, H, kx24RGB);
    uint32_t s = Seed;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            TRGB p;
            s = s * 1664525u + 1013904223u;
            p.r = uint8_t(s >> 24);
            p.g = uint8_t(s >> 16);
            p.b = uint8_t(s >> 8);
            B.SetPixels_kx24RGB(x, y, p);
        }
}

std::string Pixels(TKXBitmap* B)
{
    std::string s;
    for (int y = 0; y < B->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B->GetScanLine(y)), size_t(B->GetWidth()) * 3);
    return s;
}

std::string Record(TIPDialogParams& P)
{
    TMemoryStream s;
    P.SaveToStream(&s);
    return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

bool OpenDialog(TKestrixProc& Proc, TPreviewEffects Effects, std::function<void(Form*)> Body)
{
    return kxtest::OpenPreviews(Proc, Effects, std::move(Body));
}

void Type(QLineEdit* Edit, const QString& Text)
{
    Edit->selectAll();
    QTest::keyClicks(Edit, Text);
}

std::unique_ptr<TKXBitmap> Copy(TKXBitmap* B)
{
    auto c = std::make_unique<TKXBitmap>();
    c->Assign(B);
    return c;
}

}  // namespace

TEST(PreviewsFrame, FFTOnlyAndLockPreviewOff)
{
    TKXBitmap img;
    Noise(img);
    TKestrixProc proc;
    proc.SetKXBitmap(&img);
    bool ran = false;
    OpenDialog(proc, PreviewEffect(peFFT), [&](Form* f) {
        ran = true;
        int visible = 0;
        for (int i = 0; i < f->PageControl1->count(); ++i)
            visible += f->PageControl1->isTabVisible(i);
        EXPECT_EQ(visible, 1);
        EXPECT_EQ(f->ActiveTag(), Form::ptFFT);
        EXPECT_FALSE(f->Kestrix1->GetMouseInteract() & miZoom);
        EXPECT_DOUBLE_EQ(f->Kestrix1->GetZoom(), f->Kestrix1->GetFitValue());
        f->reject();
    });
    EXPECT_TRUE(ran);

    // Lock Preview off: a track bar changes only its edit until Preview.
    OpenDialog(proc, PreviewEffect(peAll), [&](Form* f) {
        EXPECT_FALSE(f->chkLockPreview->isChecked());
        EXPECT_TRUE(f->Button3->isVisible());
        f->ShowPage(Form::ptContrast);
        const std::string before = Pixels(f->Kestrix2->GetKXBitmap());
        f->TrackBar1->setValue(40);
        EXPECT_EQ(f->Edit1->text(), "40");
        EXPECT_EQ(f->Working().CONTRAST_CONTRAST, 40);
        EXPECT_TRUE(Pixels(f->Kestrix2->GetKXBitmap()) == before);
        // Preview: the routine on the saved copy of the result view.
        auto expected = std::make_unique<TKXBitmap>();
        expected->Assign(f->Kestrix2->GetKXBitmap());
        int r = 0, g = 0, b = 0;
        Kestrixproc::_GetMediaContrastRGB(f->Kestrix1->GetKXBitmap(), r, g, b);
        const int w = expected->GetWidth(), h = expected->GetHeight();
        Kestrixproc::_ContrastRGB(expected.get(), 40, r, g, b, 0, 0, w, h, {}, nullptr);
        Kestrixproc::_IntensityRGBall(expected.get(), 0, 0, 0, 0, 0, w, h, {}, nullptr);
        QTest::mouseClick(f->Button3, Qt::LeftButton);
        EXPECT_TRUE(Pixels(f->Kestrix2->GetKXBitmap()) == Pixels(expected.get()));
        f->reject();
    });
}

TEST(PreviewsFrame, CopyToSourceThenOKAndCancel)
{
    TKXBitmap img;
    Noise(img);
    TKestrixProc proc;
    proc.SetKXBitmap(&img);
    proc.SetAutoUndo(true);
    TIPDialogParams* params = proc.GetIPDialogParams();
    const std::string record = Record(*params);
    const std::string image = Pixels(&img);

    // Cancel: record and image untouched, whatever was tried.
    EXPECT_FALSE(OpenDialog(proc, PreviewEffect(peAll), [&](Form* f) {
        f->ShowPage(Form::ptContrast);
        f->TrackBar1->setValue(50);
        QTest::mouseClick(f->Button6, Qt::LeftButton);
        f->ShowPage(Form::ptRotate);
        f->TrackBarRotate->setValue(9000);
        QTest::mouseClick(f->Button2, Qt::LeftButton);
    }));
    EXPECT_TRUE(Record(*params) == record);
    EXPECT_TRUE(Pixels(&img) == image);

    // "<<" on Contrast, then OK on HSL.
    EXPECT_TRUE(OpenDialog(proc, PreviewEffect(peAll), [&](Form* f) {
        f->ShowPage(Form::ptContrast);
        f->TrackBar1->setValue(25);
        QTest::mouseClick(f->Button6, Qt::LeftButton);
        f->ShowPage(Form::ptHSL);
        f->TrackBar2->setValue(30);
        QTest::mouseClick(f->Button1, Qt::LeftButton);
    }));
    EXPECT_EQ(proc.GetMacrosText(), "HSL(30; 0; 0)");
    EXPECT_EQ(proc.GetUndoCaptions(0), "Contrast/Brightness,HSL adjust");
    // Contrast was reloaded from the record after "<<": its 25 was not confirmed.
    EXPECT_EQ(params->CONTRAST_CONTRAST, 0);
    EXPECT_EQ(params->HSL_H, 30);
}

namespace {

// One page of the table: what the user does, what the routine does to a copy, and what
// OK leaves as operation text and in the record.
struct TPageCase {
    int Tag;
    std::function<void(Form*)> Set;
    std::function<void(TKXBitmap*)> Expected;
    std::string Macro;
    std::function<void(const TIPDialogParams&)> Record;
};

void ClickRow(QListWidget* List, int Row)
{
    QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, List->visualItemRect(List->item(Row)).center());
}

void WithProc(TKXBitmap* B, const std::function<void(TKestrixProc&)>& Work)
{
    TKestrixProc p;
    p.SetAutoUndo(false);
    p.SetKXBitmap(B);
    Work(p);
}

}  // namespace

TEST(PreviewsPages, EachPageAgainstItsRoutine)
{
    using namespace Kestrixproc;
    TKXBitmap original;
    Noise(original);
    const int W = original.GetWidth(), H = original.GetHeight();
    TGraphFilter preset = *KXGetFilter(2);
    preset.Values[1][1] = 5;
    const TPageCase cases[] = {
        {Form::ptContrast, [](Form* f) { Type(f->Edit1, "30"); Type(f->Edit21, "-20"); },
         [&](TKXBitmap* b) {
             int r, g, bl;
             _GetMediaContrastRGB(b, r, g, bl);
             _ContrastRGB(b, 30, r, g, bl, 0, 0, W, H, {}, nullptr);
             _IntensityRGBall(b, -20, -20, -20, 0, 0, W, H, {}, nullptr);
         },
         "ContrastBrightness(30; -20)",
         [](const TIPDialogParams& p) { EXPECT_EQ(p.CONTRAST_CONTRAST, 30); EXPECT_EQ(p.CONTRAST_BRIGHTNESS, -20); }},
        {Form::ptHSL, [](Form* f) { f->TrackBar2->setValue(40); f->TrackBar3->setValue(-10); f->TrackBar5->setValue(5); },
         [&](TKXBitmap* b) { _HSLvar(b, 40, -10, 5, 0, 0, W, H, {}, nullptr); }, "HSL(40; -10; 5)",
         [](const TIPDialogParams& p) { EXPECT_EQ(p.HSL_H, 40); EXPECT_EQ(p.HSL_S, -10); EXPECT_EQ(p.HSL_L, 5); }},
        {Form::ptRGB, [](Form* f) { Type(f->Edit7, "12"); Type(f->Edit6, "-7"); Type(f->Edit5, "100"); },
         [&](TKXBitmap* b) { _IntensityRGBall(b, 12, -7, 100, 0, 0, W, H, {}, nullptr); }, "RGB(12; -7; 100)",
         [](const TIPDialogParams& p) { EXPECT_EQ(p.RGB_R, 12); EXPECT_EQ(p.RGB_G, -7); EXPECT_EQ(p.RGB_B, 100); }},
        {Form::ptUserFilt, [](Form* f) { ClickRow(f->ListBox1, 2); Type(f->FilterEdits[4], "5"); },
         [&](TKXBitmap* b) {
             TProgressRec rec;
             _ApplyFilter(b, preset, 0, 0, W, H, rec);
         },
         "Filter(" + [&] {
             const auto& v = preset.Values;
             std::string s;
             for (int c = 0; c < 3; ++c)
                 for (int r = 0; r < 3; ++r)
                     s += std::to_string(v[r][c]) + "; ";
             return s + std::to_string(preset.Divisor);
         }() + ")",
         [&](const TIPDialogParams& p) {
             EXPECT_EQ(std::memcmp(&p.USERFILTER, &preset, sizeof preset), 0);
         }},
        {Form::ptHSV, [](Form* f) { f->TrackBar9->setValue(20); f->TrackBar10->setValue(-30); f->TrackBar11->setValue(10); },
         [&](TKXBitmap* b) { _HSVvar(b, 20, -30, 10, 0, 0, W, H, {}, nullptr); }, "HSV(20; -30; 10)",
         [](const TIPDialogParams& p) { EXPECT_EQ(p.HSV_H, 20); EXPECT_EQ(p.HSV_S, -30); EXPECT_EQ(p.HSV_V, 10); }},
        {Form::ptEqualize,
         [](Form* f) {
             f->RulerBox1->SetGripsPos(0, 40.7);
             f->RulerBox1->SetGripsPos(1, 200);
             f->RulerBox2->SetGripsPos(0, 10);
             QTest::mouseClick(f->SpeedButton3, Qt::LeftButton);
         },
         [&](TKXBitmap* b) {
             _Threshold(b, TRGB{40, 40, 40}, TRGB{200, 200, 200}, TRGB{0, 0, 0}, TRGB{255, 255, 255}, 0, 0, W, H);
             _HistEqualize(b, TRGB{10, 10, 10}, TRGB{255, 255, 255}, 0, 0, W, H, {}, nullptr);
             _HistAutoEqualize(b, 0, 0, W, H, {}, nullptr);
         },
         "AutoEqualize",
         [](const TIPDialogParams& p) {
             EXPECT_EQ(p.EQUALIZATION_THRESHOLDDOWN.g, 40);
             EXPECT_EQ(p.EQUALIZATION_THRESHOLDUP.b, 200);
             EXPECT_EQ(p.EQUALIZATION_EQDOWN.r, 10);
         }},
        {Form::ptBumpMap, [](Form* f) { Type(f->Edit26, "50"); },
         [&](TKXBitmap* b) {
             TProgressRec rec;
             _BumpMapping(b, 48, 30, 48, 48, 50, TRGB{255, 255, 255}, 0, 0, W, H, rec);
         },
         "",
         [](const TIPDialogParams& p) {
             EXPECT_EQ(p.BUMPMAP_LEFT, 48);
             EXPECT_EQ(p.BUMPMAP_WIDTH, 48);
             EXPECT_EQ(p.BUMPMAP_SRC, 50);
             EXPECT_TRUE(p.BUMPMAP_AUTO);
         }},
        {Form::ptLens, [](Form* f) { Type(f->Edit31, "10"); },
         [&](TKXBitmap* b) {
             TProgressRec rec;
             _lens(b, 48, 30, 48, 48, 2.0, rec);
         },
         "", [](const TIPDialogParams& p) { EXPECT_EQ(p.LENS_REF, 2.0); EXPECT_EQ(p.LENS_TOP, 30); }},
        {Form::ptWave,
         [](Form* f) {
             Type(f->Edit32, "5");
             Type(f->Edit33, "12");
             Type(f->Edit34, "30");
             f->CheckBox2->click();
         },
         [&](TKXBitmap* b) {
             TProgressRec rec;
             _wave(b, 5, 12, 30, true, rec);
         },
         "",
         [](const TIPDialogParams& p) {
             EXPECT_EQ(p.WAVE_AMPLITUDE, 5);
             EXPECT_EQ(p.WAVE_WAVELENGTH, 12);
             EXPECT_EQ(p.WAVE_PHASE, 30);
             EXPECT_TRUE(p.WAVE_REFLECT);
         }},
        {Form::ptMorph, [](Form* f) { ClickRow(f->ListBox2, 2); Type(f->Edit35, "3"); },
         [&](TKXBitmap* b) { _MorphFilter(b, 3, 2, 0, 0, W, H, {}, nullptr); }, "Opening(3)",
         [](const TIPDialogParams& p) { EXPECT_EQ(p.MORPH_FILTER, 2); EXPECT_EQ(p.MORPH_WINSIZE, 3); }},
        {Form::ptRotate, [](Form* f) { f->TrackBarRotate->setValue(3000); f->CheckBox3->click(); },
         [&](TKXBitmap* b) {
             WithProc(b, [](TKestrixProc& p) {
                 p.Flip(fdHorizontal);
                 p.Rotate(30, true, kxrFast, TColor(-1));
             });
         },
         "", [](const TIPDialogParams& p) { EXPECT_EQ(p.ROTATE_ANGLE, 30.0); }},
        {Form::ptFFT, [](Form*) {},
         [&](TKXBitmap* b) {
             WithProc(b, [](TKestrixProc& p) {
                 auto ft = p.FTCreateImage(Kxfft::kxitGrayscale, -1, -1);
                 p.FTConvertFrom(ft.get());
             });
         },
         "",
         [](const TIPDialogParams& p) {
             EXPECT_EQ(p.FFT_LEFT, -1);
             EXPECT_EQ(p.FFT_BOTTOM, -1);
             EXPECT_TRUE(p.FFT_GRAYSCALE);
         }},
        {Form::ptGamma,
         [](Form* f) {
             f->trkGamma->setValue(22);
             f->cbxGamma->item(2)->setCheckState(Qt::Unchecked);
         },
         [&](TKXBitmap* b) { WithProc(b, [](TKestrixProc& p) { p.GammaCorrect(2.2, (1u << kxcRed) | (1u << kxcGreen)); }); },
         "", [](const TIPDialogParams& p) { EXPECT_DOUBLE_EQ(p.GAMMACORRECTION_VALUE, 2.2); }},
        {Form::ptSharpen, [](Form* f) { f->TrackBar4->setValue(7); Type(f->Edit37, "3"); },
         [&](TKXBitmap* b) { _Sharpen(b, 0, 0, W, H, 7, 3, {}, nullptr); }, "",
         [](const TIPDialogParams& p) { EXPECT_EQ(p.SHARPEN_SHARPEN, 7); EXPECT_EQ(p.SHARPEN_SIZE, 3); }},
    };
    for (const TPageCase& c : cases) {
        SCOPED_TRACE(c.Tag);
        TKXBitmap img;
        img.Assign(&original);
        TKestrixProc proc;
        proc.SetKXBitmap(&img);
        const std::string before = Record(*proc.GetIPDialogParams());
        EXPECT_TRUE(OpenDialog(proc, PreviewEffect(peAll), [&](Form* f) {
            f->ShowPage(c.Tag);
            EXPECT_EQ(f->ActiveTag(), c.Tag);
            c.Set(f);
            QTest::mouseClick(f->Button1, Qt::LeftButton);
        }));
        auto expected = Copy(&original);
        c.Expected(expected.get());
        ASSERT_EQ(img.GetWidth(), expected->GetWidth());
        ASSERT_EQ(img.GetHeight(), expected->GetHeight());
        EXPECT_TRUE(Pixels(&img) == Pixels(expected.get()));
        // Pages without a text of their own keep the one of the page the dialog opened on.
        EXPECT_EQ(proc.GetMacrosText(), c.Macro.empty() ? "ContrastBrightness(0; 0)" : c.Macro);
        c.Record(*proc.GetIPDialogParams());
        // Pages never visited keep the record's values.
        TIPDialogParams fresh;
        if (c.Tag != Form::ptContrast)
            EXPECT_EQ(proc.GetIPDialogParams()->CONTRAST_CONTRAST, fresh.CONTRAST_CONTRAST);
        EXPECT_EQ(Record(*proc.GetIPDialogParams()).size(), before.size());
    }
}

TEST(PreviewsPages, EllipticSelectionChangesOnlyItsInside)
{
    TKestrixView view;
    Noise(*view.GetKXBitmap());
    view.Update();
    TKXBitmap original;
    original.Assign(view.GetKXBitmap());
    view.SelectionBase = kxsbBitmap;
    view.SelectEllipse(48, 30, 40, 30, kxspReplace);
    ASSERT_TRUE(view.GetSelected());
    TKestrixProc* proc = view.GetKestrixProc();
    EXPECT_TRUE(OpenDialog(*proc, PreviewEffect(peAll), [](Form* f) {
        f->ShowPage(Form::ptRGB);
        Type(f->Edit7, "90");
        QTest::mouseClick(f->Button1, Qt::LeftButton);
    }));
    // Measured on the mask before OK took the selection's copy back.
    TKXBitmap* b = view.GetKXBitmap();
    TKXMask* mask = view.GetSelectionMask();
    int inside = 0, outside = 0, changedInside = 0;
    for (int y = 0; y < b->GetHeight(); ++y)
        for (int x = 0; x < b->GetWidth(); ++x) {
            const TRGB was = original.GetPixels_kx24RGB(x, y), now = b->GetPixels_kx24RGB(x, y);
            const bool changed = std::memcmp(&was, &now, 3) != 0;
            if (!mask->IsPointInside(x, y)) {
                outside += changed;
            } else {
                ++inside;
                changedInside += changed || was.r > 165;
            }
        }
    EXPECT_GT(inside, 300);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(changedInside, inside);
}

TEST(PreviewsPages, EdgeCases)
{
    // Bump map with BUMPMAP_AUTO on 400 x 200: the light from the image's size.
    {
        TKXBitmap img;
        Noise(img, 400, 200);
        TKestrixProc proc;
        proc.SetKXBitmap(&img);
        OpenDialog(proc, PreviewEffect(peBumpMap), [](Form* f) {
            const TIPDialogParams& w = f->Working();
            EXPECT_EQ(w.BUMPMAP_LEFT, 200);
            EXPECT_EQ(w.BUMPMAP_TOP, 100);
            EXPECT_EQ(w.BUMPMAP_WIDTH, 200);
            EXPECT_EQ(w.BUMPMAP_HEIGHT, 200);
            EXPECT_EQ(f->Edit24->text(), "200");
            f->reject();
        });
    }
    TKXBitmap img;
    Noise(img);
    TKestrixProc proc;
    proc.SetKXBitmap(&img);
    TIPDialogParams* params = proc.GetIPDialogParams();
    // Refraction: a stored 1.5 shows as 5, a typed 10 stores 2.0.
    params->LENS_REF = 1.5;
    OpenDialog(proc, PreviewEffect(peLens), [](Form* f) {
        EXPECT_EQ(f->Edit31->text(), "5");
        Type(f->Edit31, "10");
        EXPECT_EQ(f->Working().LENS_REF, 2.0);
        f->reject();
    });

    // Equalization.
    OpenDialog(proc, PreviewEffect(peEqualize), [](Form* f) {
        f->chkLockPreview->click();
        // Limits at black and white: only the equalization step acts.
        auto expected = std::make_unique<TKXBitmap>();
        f->Kestrix2->GetKestrixProc()->Undo();
        expected->Assign(f->Kestrix2->GetKXBitmap());
        Kestrixproc::_HistEqualize(expected.get(), TRGB{0, 0, 0}, TRGB{255, 255, 255}, 0, 0, expected->GetWidth(),
                                   expected->GetHeight(), {}, nullptr);
        f->PreviewStep();
        EXPECT_TRUE(Pixels(f->Kestrix2->GetKXBitmap()) == Pixels(expected.get()));
        // The threshold ruler sits under the plot.
        EXPECT_EQ(f->RulerBox1->x(), f->HistogramBox1->PlotLeft);
        EXPECT_EQ(f->RulerBox1->x() + f->RulerBox1->width(), f->HistogramBox1->x() + f->HistogramBox1->width());
        // Only Red ticked: only the red parts of the limits follow the grips.
        f->CheckListBox1->item(3)->setCheckState(Qt::Unchecked);
        f->CheckListBox1->item(0)->setCheckState(Qt::Checked);
        EXPECT_EQ(f->HistogramBox1->GetHistogramKind(), 1u << hkRed);
        f->RulerBox1->SetGripsPos(0, 60);
        const TIPDialogParams& w = f->Working();
        EXPECT_EQ(w.EQUALIZATION_THRESHOLDDOWN.r, 60);
        EXPECT_EQ(w.EQUALIZATION_THRESHOLDDOWN.g, 0);
        EXPECT_EQ(w.EQUALIZATION_THRESHOLDDOWN.b, 0);
        EXPECT_EQ(f->Label16->text(), "60");
        // The upper grip dragged below the lower one takes it along.
        TRulerBox* r = f->RulerBox1;
        const int y = r->height() - 3, x1 = r->GetXGripPos(1);
        QTest::mousePress(r->viewport(), Qt::LeftButton, {}, QPoint(x1, y));
        QTest::mouseMove(r->viewport(), QPoint(r->GetXGripPos(0) - 20, y));
        QTest::mouseRelease(r->viewport(), Qt::LeftButton, {}, QPoint(r->GetXGripPos(0) - 20, y));
        EXPECT_EQ(r->GetGripsPos(0), r->GetGripsPos(1));
        EXPECT_LT(r->GetGripsPos(1), 60);
        EXPECT_EQ(w.EQUALIZATION_THRESHOLDDOWN.r, w.EQUALIZATION_THRESHOLDUP.r);
        EXPECT_EQ(w.EQUALIZATION_THRESHOLDUP.g, 255);
        f->reject();
    });

    // Gamma 1.0: the curve is the diagonal.
    OpenDialog(proc, PreviewEffect(peGamma), [](Form* f) {
        EXPECT_EQ(f->trkGamma->value(), 10);
        TKXBitmap* c = f->KestrixView2->GetKXBitmap();
        const int w = c->GetWidth(), h = c->GetHeight();
        ASSERT_GT(w, 10);
        for (int i : {0, 64, 128, 200, 250}) {
            const int x = std::min(int(i / 255.0 * w), w - 1), y = std::min(int((255 - i) / 255.0 * h), h - 1);
            const TRGB p = c->GetPixels_kx24RGB(x, y);
            EXPECT_EQ(p.r + p.g + p.b, 0) << i;
        }
        const TRGB off = c->GetPixels_kx24RGB(w / 4, h / 4);
        EXPECT_EQ(off.r, 192);
        f->reject();
    });

    // The spectrum rectangle: saved on OK, selected again at the next opening; -1 without.
    OpenDialog(proc, PreviewEffect(peFFT), [](Form* f) {
        f->KestrixView1->Select(10, 20, 40, 50, kxspReplace);
        QTest::mouseClick(f->Button1, Qt::LeftButton);
    });
    EXPECT_EQ(params->FFT_LEFT, 10);
    EXPECT_EQ(params->FFT_TOP, 20);
    const int right = params->FFT_RIGHT, bottom = params->FFT_BOTTOM;
    EXPECT_GE(right, 39);
    OpenDialog(proc, PreviewEffect(peFFT), [&](Form* f) {
        ASSERT_TRUE(f->KestrixView1->GetSelected());
        EXPECT_EQ(f->KestrixView1->GetSelX1(), 10);
        EXPECT_EQ(f->KestrixView1->GetSelY1(), 20);
        f->Button7->click();
        EXPECT_FALSE(f->KestrixView1->GetSelected());
        QTest::mouseClick(f->Button1, Qt::LeftButton);
    });
    EXPECT_EQ(params->FFT_LEFT, -1);
    EXPECT_EQ(params->FFT_RIGHT, -1);
    EXPECT_EQ(bottom - 20, right - 10);
}

TEST(PreviewsPages, ReopenedAfterOK)
{
    TKXBitmap img;
    Noise(img);
    TKestrixProc proc;
    proc.SetKXBitmap(&img);
    TIPDialogParams* params = proc.GetIPDialogParams();
    params->CONTRAST_CONTRAST = 7;
    params->WAVE_PHASE = 33;
    OpenDialog(proc, PreviewEffect(peAll), [](Form* f) {
        f->ShowPage(Form::ptHSL);
        f->TrackBar3->setValue(-44);
        f->ShowPage(Form::ptSharpen);
        Type(f->Edit37, "9");
        QTest::mouseClick(f->Button1, Qt::LeftButton);
    });
    OpenDialog(proc, PreviewEffect(peAll), [](Form* f) {
        EXPECT_EQ(f->Edit1->text(), "7");
        f->ShowPage(Form::ptHSL);
        EXPECT_EQ(f->Edit2->text(), "-44");
        EXPECT_EQ(f->TrackBar3->value(), -44);
        f->ShowPage(Form::ptSharpen);
        EXPECT_EQ(f->Edit37->text(), "9");
        f->ShowPage(Form::ptWave);
        EXPECT_EQ(f->Edit34->text(), "33");
        f->reject();
    });
}

TEST(PreviewsPages, UserFilterFilesAndPresets)
{
    kxtest::TempDir dir;
    TKXBitmap img;
    Noise(img);
    TKestrixProc proc;
    proc.SetKXBitmap(&img);
    Kestrixproc::TGraphFilter saved{{{1, -2, 3}, {-4, 5, -6}, {7, -8, 9}}, 3};
    Kestrixproc::SaveFilterToFile(dir.file("a.flt"), saved);
    kxtest::WriteFileBytes(dir.file("short.flt"), std::string(10, '\1'));
    std::string answer;
    const Form::TFileCall oldOpen = Form::OpenFilterCall, oldSave = Form::SaveFilterCall;
    Form::OpenFilterCall = Form::SaveFilterCall = [&](QWidget*, const std::string&, const std::string&, std::string& Name) {
        Name = answer;
        return true;
    };
    OpenDialog(proc, PreviewEffect(peUserFilt), [&](Form* f) {
        ClickRow(f->ListBox1, 3);
        EXPECT_EQ(std::memcmp(&f->Working().USERFILTER, Kestrixproc::KXGetFilter(3), sizeof(Kestrixproc::TGraphFilter)), 0);
        EXPECT_EQ(f->FilterEdits[4]->text().toInt(), Kestrixproc::KXGetFilter(3)->Values[1][1]);
        answer = dir.file("a.flt");
        f->Button4->click();
        EXPECT_EQ(std::memcmp(&f->Working().USERFILTER, &saved, sizeof saved), 0);
        EXPECT_EQ(f->FilterEdits[3]->text(), "-4");
        EXPECT_EQ(f->Edit20->text(), "3");
        answer = dir.file("b.flt");
        f->Button5->click();
        // A file cut short raises its read error; the working filter stays.
        answer = dir.file("short.flt");
        EXPECT_ANY_THROW(f->Button4Click());
        EXPECT_EQ(std::memcmp(&f->Working().USERFILTER, &saved, sizeof saved), 0);
        f->reject();
    });
    Form::OpenFilterCall = oldOpen;
    Form::SaveFilterCall = oldSave;
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("b.flt")), kxtest::ReadFileBytes(dir.file("a.flt")));
}

TEST(PreviewsPages, HSVPickFromResultView)
{
    TKXBitmap img;
    Noise(img);
    TKestrixProc proc;
    proc.SetKXBitmap(&img);
    OpenDialog(proc, PreviewEffect(peHSV) | PreviewEffect(peBumpMap), [](Form* f) {
        f->Kestrix2->Repaint();
        const QImage surface = f->Kestrix2->GetSurface();
        const QPoint at(60, 40);
        const QRgb c = surface.pixel(at);
        int h = 0, s = 0, v = 0;
        Kestrixproc::RGB2HSV(TRGB{uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c))}, h, s, v);
        QTest::mouseClick(f->Kestrix2->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(f->HSVBox3->GetHue(), h);
        EXPECT_EQ(f->HSVBox3->GetSat(), s);
        EXPECT_EQ(f->HSVBox3->GetVal(), v);
        // Dragging the new colour sets the track bars to new minus base.
        f->HSVBox1->SetHue(h);
        QTest::mouseClick(f->HSVBox1->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(f->TrackBar10->value(), f->HSVBox1->GetSat() - s);
        EXPECT_EQ(f->Working().HSV_V, f->HSVBox1->GetVal() - v);
        // A right click picks nothing.
        QTest::mouseClick(f->Kestrix2->viewport(), Qt::RightButton, {}, QPoint(5, 5));
        EXPECT_EQ(f->HSVBox3->GetHue(), h);
        // On the Bump map page any button moves the light to the image point under it.
        f->ShowPage(Form::ptBumpMap);
        QTest::mouseClick(f->Kestrix2->viewport(), Qt::RightButton, {}, QPoint(70, 30));
        const double z = f->Kestrix1->GetZoom();
        EXPECT_EQ(f->Working().BUMPMAP_LEFT, int(100 / z * (70 - f->Kestrix1->GetOffsetX())) + f->Kestrix1->GetViewX());
        EXPECT_EQ(f->Working().BUMPMAP_TOP, int(100 / z * (30 - f->Kestrix1->GetOffsetY())) + f->Kestrix1->GetViewY());
        EXPECT_EQ(f->Edit22->text().toInt(), f->Working().BUMPMAP_LEFT);
        f->reject();
    });
}

TEST(PreviewsFrame, GermanWords)
{
    TKXBitmap img;
    Noise(img);
    TKestrixProc proc;
    proc.SetKXBitmap(&img);
    proc.SetMsgLanguage(msGerman);
    OpenDialog(proc, PreviewEffect(peAll), [](Form* f) {
        EXPECT_EQ(f->windowTitle(), QString::fromStdString(Kxcoreutils::kxmsg(KXMSG_PREVIEW, msGerman)));
        EXPECT_EQ(f->windowTitle(), "Vorschau");
        EXPECT_EQ(f->chkLockPreview->text(), QString::fromStdString(Kxcoreutils::kxmsg(KXMSG_LOCKPREVIEW, msGerman)));
        EXPECT_EQ(f->Label1->text(), QString::fromStdString(Kxcoreutils::kxmsg(KXMSG_SOURCE, msGerman)) + ":");
        EXPECT_EQ(f->CheckListBox1->item(3)->text(), QString::fromStdString(Kxcoreutils::kxmsg(KXMSG_GRAY, msGerman)));
        f->reject();
    });
}

TEST(PreviewsFrame, ScreenshotWhenAsked)
{
    const char* out = std::getenv("KX_PREVIEWS_SCREENSHOT");
    if (!out || !*out)
        GTEST_SKIP() << "KX_PREVIEWS_SCREENSHOT not set";
    TKXBitmap img;
    img.Allocate(320, 200, kx24RGB);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            img.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 255 / 320), uint8_t((x + y) % 256), uint8_t(y * 255 / 200)});
    TKestrixProc proc;
    proc.SetKXBitmap(&img);
    bool saved = false;
    OpenDialog(proc, PreviewEffect(peAll), [&](Form* f) {
        f->ShowPage(Form::ptEqualize);
        QApplication::processEvents();
        saved = f->grab().save(QString::fromUtf8(out));
        f->reject();
    });
    EXPECT_TRUE(saved);
}

TEST(PreviewsFrame, LockPreviewFollowsEveryChange)
{
    using namespace Kestrixproc;
    // Fitted below and above 100 %: the geometry pages map their positions to the view.
    std::vector<double> zooms;
    for (auto size : {std::pair{382, 270}, std::pair{70, 50}}) {
        TKXBitmap img;
        Noise(img, size.first, size.second);
        TKestrixProc proc;
        proc.SetKXBitmap(&img);
        proc.SetPRPreviewParams(1u << prppDefaultLockPreview);
        OpenDialog(proc, PreviewEffect(peAll), [&](Form* f) {
            EXPECT_TRUE(f->chkLockPreview->isChecked());
            EXPECT_FALSE(f->Button3->isVisible());
            // The result view's saved copy with Work applied is what the view shows.
            auto check = [f](const char* What, const std::function<void(TKXBitmap*, double)>& Work) {
                auto shown = Copy(f->Kestrix2->GetKXBitmap());
                f->Kestrix2->GetKestrixProc()->Undo();
                auto expected = Copy(f->Kestrix2->GetKXBitmap());
                Work(expected.get(), f->Kestrix1->GetZoom() / 100);
                EXPECT_TRUE(Pixels(shown.get()) == Pixels(expected.get())) << What;
                f->PreviewStep();
            };
            f->ShowPage(Form::ptContrast);
            int r, g, b;
            _GetMediaContrastRGB(f->Kestrix1->GetKXBitmap(), r, g, b);
            Type(f->Edit21, "15");
            check("brightness", [&](TKXBitmap* B, double) {
                _ContrastRGB(B, 0, r, g, b, 0, 0, B->GetWidth(), B->GetHeight(), {}, nullptr);
                _IntensityRGBall(B, 15, 15, 15, 0, 0, B->GetWidth(), B->GetHeight(), {}, nullptr);
            });
            f->ShowPage(Form::ptSharpen);
            f->TrackBar4->setValue(12);
            check("sharpen", [](TKXBitmap* B, double) { _Sharpen(B, 0, 0, B->GetWidth(), B->GetHeight(), 12, 4, {}, nullptr); });
            f->ShowPage(Form::ptLens);
            Type(f->Edit27, "20");
            Type(f->Edit29, "30");
            check("lens", [f](TKXBitmap* B, double z) {
                const TIPDialogParams& w = f->Working();
                TProgressRec rec;
                _lens(B, int(20 * z), int(w.LENS_TOP * z), int(30 * z), int(w.LENS_HEIGHT * z), w.LENS_REF, rec);
            });
            f->ShowPage(Form::ptBumpMap);
            Type(f->Edit25, "17");
            check("bump", [f](TKXBitmap* B, double z) {
                const TIPDialogParams& w = f->Working();
                TProgressRec rec;
                _BumpMapping(B, int(w.BUMPMAP_LEFT * z), int(w.BUMPMAP_TOP * z), int(w.BUMPMAP_WIDTH * z), int(17 * z),
                             w.BUMPMAP_SRC, w.BUMPMAP_COL, 0, 0, B->GetWidth(), B->GetHeight(), rec);
            });
            zooms.push_back(f->Kestrix1->GetZoom());
            f->ShowPage(Form::ptWave);
            Type(f->Edit32, "8");
            Type(f->Edit34, "90");
            check("wave", [](TKXBitmap* B, double z) {
                TProgressRec rec;
                _wave(B, int(8 * z), int(10 * z), 90, false, rec);
            });
            f->reject();
        });
    }
    ASSERT_EQ(zooms.size(), 2u);
    EXPECT_LT(zooms[0], 60);
    EXPECT_GT(zooms[1], 150);
}

TEST(PreviewsFrame, LargeImageGivesAViewSizedResult)
{
    TKXBitmap img;
    Noise(img, 4000, 3000);
    TKestrixProc proc;
    proc.SetKXBitmap(&img);
    OpenDialog(proc, PreviewEffect(peAll), [](Form* f) {
        EXPECT_LE(f->Kestrix2->GetKXBitmap()->GetWidth(), 191);
        EXPECT_LE(f->Kestrix2->GetKXBitmap()->GetHeight(), 135);
        EXPECT_GT(f->Kestrix2->GetKXBitmap()->GetWidth(), 100);
        f->reject();
    });
}
