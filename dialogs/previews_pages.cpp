// The processing preview dialog's fourteen pages: loading from the record, the change
// handlers, the operations and the write-back on OK.
#include "dialogs/previews.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/kxfuncs.h"
#include "core/kxmsg.h"
#include "core/sysutils.h"
#include "dialogs/histogrambox.h"
#include "dialogs/hsvbox.h"
#include "dialogs/rulerbox.h"
#include "proc/colorspace.h"
#include "proc/corrections.h"
#include "proc/distort.h"
#include "proc/fourier.h"
#include "proc/gaussblur.h"
#include "proc/histogram.h"
#include "proc/kestrixproc.h"
#include "proc/merge.h"
#include "proc/rankfilters.h"
#include "view/kestrixview.h"

namespace previews_pages {

// The number in an edit as StrToIntDef reads it: Default for anything that is not a
// decimal int32 (text beyond int32 is not a number).
int PvEditInt(const QLineEdit* Edit, int Default)
{
    bool ok = false;
    const qlonglong v = Edit->text().trimmed().toLongLong(&ok, 10);
    if (!ok || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return Default;
    return int(v);
}

// The same, read clamped to the up-down's range.
int PvEditIn(const QLineEdit* Edit, int Default, int Min, int Max) { return std::clamp(PvEditInt(Edit, Default), Min, Max); }

void PvSetText(QLineEdit* Edit, int64_t V) { Edit->setText(QString::number(V)); }

// A double from the record: its default when not finite, then within Min..Max.
double PvRecordDouble(double V, double Default, double Min, double Max)
{
    return std::isfinite(V) ? std::clamp(V, Min, Max) : Default;
}

bool PvChecked(QListWidget* List, int Row)
{
    return Row < List->count() && List->item(Row)->checkState() == Qt::Checked;
}

void PvSetChecked(QListWidget* List, int Row, bool Value)
{
    if (Row < List->count())
        List->item(Row)->setCheckState(Value ? Qt::Checked : Qt::Unchecked);
}

std::string PvJoin(std::initializer_list<int64_t> Values)
{
    std::string s;
    for (int64_t v : Values)
        s += (s.empty() ? "" : "; ") + std::to_string(v);
    return s;
}

constexpr int kxGeomMax = 32767;

}  // namespace previews_pages

using namespace previews_pages;

// ---- the number pages ----

namespace previews_pages {

struct TNumberRow {
    QSlider* Track;
    QLineEdit* Edit;
    int32_t TIPDialogParams::*Field;
};

}  // namespace previews_pages

#define KX_NUMBER_ROWS(Tag)                                                                                      \
    std::vector<TNumberRow> rows;                                                                                \
    switch (Tag) {                                                                                               \
    case ptContrast:                                                                                             \
        rows = {{TrackBar1, Edit1, &TIPDialogParams::CONTRAST_CONTRAST},                                        \
                {TrackBar12, Edit21, &TIPDialogParams::CONTRAST_BRIGHTNESS}};                                   \
        break;                                                                                                   \
    case ptHSL:                                                                                                  \
        rows = {{TrackBar2, Edit4, &TIPDialogParams::HSL_H},                                                    \
                {TrackBar3, Edit2, &TIPDialogParams::HSL_S},                                                    \
                {TrackBar5, Edit3, &TIPDialogParams::HSL_L}};                                                   \
        break;                                                                                                   \
    case ptRGB:                                                                                                  \
        rows = {{TrackBar6, Edit7, &TIPDialogParams::RGB_R},                                                    \
                {TrackBar7, Edit6, &TIPDialogParams::RGB_G},                                                    \
                {TrackBar8, Edit5, &TIPDialogParams::RGB_B}};                                                   \
        break;                                                                                                   \
    case ptHSV:                                                                                                  \
        rows = {{TrackBar9, Edit19, &TIPDialogParams::HSV_H},                                                   \
                {TrackBar10, Edit18, &TIPDialogParams::HSV_S},                                                  \
                {TrackBar11, Edit17, &TIPDialogParams::HSV_V}};                                                 \
        break;                                                                                                   \
    default: break;                                                                                              \
    }

void TfPreviews::NumberTrackChange(int Tag)
{
    if (!FReady)
        return;
    KX_NUMBER_ROWS(Tag)
    bool changed = false;
    for (const TNumberRow& r : rows)
        changed |= r.Track->value() != FWork.*r.Field;
    if (!changed)
        return;
    Muted([&] {
        for (const TNumberRow& r : rows) {
            FWork.*r.Field = r.Track->value();
            PvSetText(r.Edit, r.Track->value());
        }
    });
    UpdatePreview();
}

void TfPreviews::NumberEditChange(int Tag)
{
    if (!FReady)
        return;
    KX_NUMBER_ROWS(Tag)
    bool changed = false;
    for (const TNumberRow& r : rows)
        changed |= PvEditInt(r.Edit, 0) != FWork.*r.Field;
    if (!changed)
        return;
    Muted([&] {
        for (const TNumberRow& r : rows)
            r.Track->setValue(PvEditInt(r.Edit, 0));
    });
    NumberTrackChange(Tag);
}

// ---- loading ----

void TfPreviews::LoadPage(int Tag)
{
    const TIPDialogParams defaults;
    const TIPDialogParams& rec = fParams ? *fParams : defaults;
    TKXBitmap* source = Kestrix1->GetKXBitmap();
    const int sw = source ? source->GetWidth() : 0, sh = source ? source->GetHeight() : 0;
    Muted([&] {
        switch (Tag) {
        case ptContrast:
        case ptHSL:
        case ptRGB:
        case ptHSV: {
            KX_NUMBER_ROWS(Tag)
            for (const TNumberRow& r : rows) {
                // The track bar brings the value into its range.
                r.Track->setValue(rec.*r.Field);
                FWork.*r.Field = r.Track->value();
                PvSetText(r.Edit, FWork.*r.Field);
            }
            if (Tag == ptContrast && source)
                Kestrixproc::_GetMediaContrastRGB(source, FMeanR, FMeanG, FMeanB);
            break;
        }
        case ptUserFilt:
            FWork.USERFILTER = rec.USERFILTER;
            if (ListBox1->count() > 0)
                ListBox1->setCurrentRow(0);
            FillFilterEdits();
            break;
        case ptEqualize:
            FWork.EQUALIZATION_THRESHOLDDOWN = rec.EQUALIZATION_THRESHOLDDOWN;
            FWork.EQUALIZATION_THRESHOLDUP = rec.EQUALIZATION_THRESHOLDUP;
            FWork.EQUALIZATION_EQDOWN = rec.EQUALIZATION_EQDOWN;
            FWork.EQUALIZATION_EQUP = rec.EQUALIZATION_EQUP;
            for (int i = 0; i < 4; ++i)
                PvSetChecked(CheckListBox1, i, i == 3);
            HistogramBox1->SetHistogramKind(1u << hkGray);
            RulerBox1->SetGripsPos(0, FWork.EQUALIZATION_THRESHOLDDOWN.r);
            RulerBox1->SetGripsPos(1, FWork.EQUALIZATION_THRESHOLDUP.r);
            RulerBox2->SetGripsPos(0, FWork.EQUALIZATION_EQDOWN.r);
            RulerBox2->SetGripsPos(1, FWork.EQUALIZATION_EQUP.r);
            for (TRulerBox* r : {RulerBox1, RulerBox2})
                for (int g = 0; g < 2; ++g)
                    r->SetGripsCol(g, TColor(0x808080));
            for (int g = 0; g < 2; ++g)
                RulerBox1->SetGripsKind(g, gkArrow2);
            Label16->setText(QString::number(FWork.EQUALIZATION_THRESHOLDDOWN.r));
            Label17->setText(QString::number(FWork.EQUALIZATION_THRESHOLDUP.r));
            Label20->setText(QString::number(FWork.EQUALIZATION_EQDOWN.r));
            Label21->setText(QString::number(FWork.EQUALIZATION_EQUP.r));
            SpeedButton3->setChecked(false);
            AlignThresholdRuler();
            break;
        case ptBumpMap:
        case ptLens: {
            const bool bump = Tag == ptBumpMap;
            int32_t* geo[4] = {bump ? &FWork.BUMPMAP_LEFT : &FWork.LENS_LEFT, bump ? &FWork.BUMPMAP_TOP : &FWork.LENS_TOP,
                               bump ? &FWork.BUMPMAP_WIDTH : &FWork.LENS_WIDTH,
                               bump ? &FWork.BUMPMAP_HEIGHT : &FWork.LENS_HEIGHT};
            const int32_t from[4] = {bump ? rec.BUMPMAP_LEFT : rec.LENS_LEFT, bump ? rec.BUMPMAP_TOP : rec.LENS_TOP,
                                     bump ? rec.BUMPMAP_WIDTH : rec.LENS_WIDTH, bump ? rec.BUMPMAP_HEIGHT : rec.LENS_HEIGHT};
            if (bump ? rec.BUMPMAP_AUTO : rec.LENS_AUTO) {
                *geo[0] = sw / 2;
                *geo[1] = sh / 2;
                *geo[2] = *geo[3] = std::max(sw, sh) / 2;
            } else {
                for (int k = 0; k < 4; ++k)
                    *geo[k] = std::clamp(from[k], 0, kxGeomMax);
            }
            QLineEdit* edits[4] = {bump ? Edit22 : Edit27, bump ? Edit23 : Edit28, bump ? Edit24 : Edit29,
                                   bump ? Edit25 : Edit30};
            for (int k = 0; k < 4; ++k)
                PvSetText(edits[k], *geo[k]);
            if (bump) {
                FWork.BUMPMAP_COL = rec.BUMPMAP_COL;
                FWork.BUMPMAP_SRC = std::clamp(rec.BUMPMAP_SRC, 0, kxGeomMax);
                PvSetText(Edit26, FWork.BUMPMAP_SRC);
                HSVBox2->SetRGB(FWork.BUMPMAP_COL.r, FWork.BUMPMAP_COL.g, FWork.BUMPMAP_COL.b);
            } else {
                FWork.LENS_REF = PvRecordDouble(rec.LENS_REF, 1.7, 1.0, kxGeomMax / 10.0 + 1);
                PvSetText(Edit31, int64_t(FWork.LENS_REF * 10 - 10));
            }
            break;
        }
        case ptWave:
            FWork.WAVE_AMPLITUDE = std::clamp(rec.WAVE_AMPLITUDE, 0, kxGeomMax);
            FWork.WAVE_WAVELENGTH = std::clamp(rec.WAVE_WAVELENGTH, 0, kxGeomMax);
            FWork.WAVE_PHASE = std::clamp(rec.WAVE_PHASE, 0, 359);
            FWork.WAVE_REFLECT = rec.WAVE_REFLECT;
            PvSetText(Edit32, FWork.WAVE_AMPLITUDE);
            PvSetText(Edit33, FWork.WAVE_WAVELENGTH);
            PvSetText(Edit34, FWork.WAVE_PHASE);
            CheckBox2->setChecked(FWork.WAVE_REFLECT);
            break;
        case ptMorph:
            // A position outside the list selects the first item.
            FWork.MORPH_FILTER = rec.MORPH_FILTER >= 0 && rec.MORPH_FILTER < 4 ? rec.MORPH_FILTER : 0;
            FWork.MORPH_WINSIZE = std::clamp(rec.MORPH_WINSIZE, 1, 64);
            ListBox2->setCurrentRow(FWork.MORPH_FILTER);
            PvSetText(Edit35, FWork.MORPH_WINSIZE);
            break;
        case ptRotate:
            FWork.ROTATE_ANGLE = PvRecordDouble(rec.ROTATE_ANGLE, 0, -180, 180);
            EditRotate->setText(QString::fromStdString(Kxcoreutils::KXFloatToStr(FWork.ROTATE_ANGLE)));
            TrackBarRotate->setValue(int(FWork.ROTATE_ANGLE * 100));
            CheckBox3->setChecked(false);
            CheckBox4->setChecked(false);
            break;
        case ptFFT:
            CheckBox1->setChecked(rec.FFT_GRAYSCALE);
            FWork.FFT_GRAYSCALE = rec.FFT_GRAYSCALE;
            KestrixView1->DeSelect();
            FPendingSpectrum = rec.FFT_LEFT >= 0;
            FSpec[0] = rec.FFT_LEFT, FSpec[1] = rec.FFT_TOP, FSpec[2] = rec.FFT_RIGHT, FSpec[3] = rec.FFT_BOTTOM;
            break;
        case ptGamma:
            break;
        case ptSharpen:
            FWork.SHARPEN_SHARPEN = std::clamp(rec.SHARPEN_SHARPEN, 1, 50);
            FWork.SHARPEN_SIZE = std::clamp(rec.SHARPEN_SIZE, 1, 64);
            TrackBar4->setValue(FWork.SHARPEN_SHARPEN);
            PvSetText(Edit36, FWork.SHARPEN_SHARPEN);
            PvSetText(Edit37, FWork.SHARPEN_SIZE);
            break;
        default: break;
        }
    });
    if (Tag == ptGamma) {
        // The track bar is set silently, then its handler is called outside the mute, so the
        // value's label, the curve and the preview follow the loaded value at once.
        const double g = PvRecordDouble(rec.GAMMACORRECTION_VALUE, 1.0, 0.1, 10.0);
        const QSignalBlocker block(trkGamma);
        trkGamma->setValue(std::clamp(int(g * 10), 1, 100));
        Muted([this] {
            for (int i = 0; i < 3; ++i)
                PvSetChecked(cbxGamma, i, true);
        });
        GammaTrackChange();
    }
}

void TfPreviews::FillFilterEdits()
{
    Muted([this] {
        for (int k = 0; k < 9; ++k)
            PvSetText(FilterEdits[k], FWork.USERFILTER.Values[k / 3][k % 3]);
        PvSetText(Edit20, FWork.USERFILTER.Divisor);
    });
}

// ---- write-back ----

void TfPreviews::GetIPParams()
{
    if (!fParams)
        return;
    TIPDialogParams& r = *fParams;
    const TIPDialogParams& w = FWork;
    if (FLoaded[ptContrast]) {
        r.CONTRAST_CONTRAST = w.CONTRAST_CONTRAST;
        r.CONTRAST_BRIGHTNESS = w.CONTRAST_BRIGHTNESS;
    }
    if (FLoaded[ptHSL])
        r.HSL_H = w.HSL_H, r.HSL_S = w.HSL_S, r.HSL_L = w.HSL_L;
    if (FLoaded[ptRGB])
        r.RGB_R = w.RGB_R, r.RGB_G = w.RGB_G, r.RGB_B = w.RGB_B;
    if (FLoaded[ptHSV])
        r.HSV_H = w.HSV_H, r.HSV_S = w.HSV_S, r.HSV_V = w.HSV_V;
    if (FLoaded[ptUserFilt])
        r.USERFILTER = w.USERFILTER;
    if (FLoaded[ptEqualize]) {
        r.EQUALIZATION_THRESHOLDDOWN = w.EQUALIZATION_THRESHOLDDOWN;
        r.EQUALIZATION_THRESHOLDUP = w.EQUALIZATION_THRESHOLDUP;
        r.EQUALIZATION_EQDOWN = w.EQUALIZATION_EQDOWN;
        r.EQUALIZATION_EQUP = w.EQUALIZATION_EQUP;
    }
    if (FLoaded[ptBumpMap]) {
        r.BUMPMAP_LEFT = w.BUMPMAP_LEFT, r.BUMPMAP_TOP = w.BUMPMAP_TOP;
        r.BUMPMAP_WIDTH = w.BUMPMAP_WIDTH, r.BUMPMAP_HEIGHT = w.BUMPMAP_HEIGHT;
        r.BUMPMAP_COL = w.BUMPMAP_COL, r.BUMPMAP_SRC = w.BUMPMAP_SRC;
    }
    if (FLoaded[ptLens]) {
        r.LENS_LEFT = w.LENS_LEFT, r.LENS_TOP = w.LENS_TOP;
        r.LENS_WIDTH = w.LENS_WIDTH, r.LENS_HEIGHT = w.LENS_HEIGHT;
        r.LENS_REF = w.LENS_REF;
    }
    if (FLoaded[ptWave]) {
        r.WAVE_AMPLITUDE = w.WAVE_AMPLITUDE, r.WAVE_WAVELENGTH = w.WAVE_WAVELENGTH;
        r.WAVE_PHASE = w.WAVE_PHASE, r.WAVE_REFLECT = w.WAVE_REFLECT;
    }
    if (FLoaded[ptMorph])
        r.MORPH_FILTER = w.MORPH_FILTER, r.MORPH_WINSIZE = w.MORPH_WINSIZE;
    if (FLoaded[ptSharpen])
        r.SHARPEN_SHARPEN = w.SHARPEN_SHARPEN, r.SHARPEN_SIZE = w.SHARPEN_SIZE;
    if (FLoaded[ptRotate])
        r.ROTATE_ANGLE = w.ROTATE_ANGLE;
    if (FLoaded[ptFFT]) {
        int x1 = -1, y1 = -1, x2 = -1, y2 = -1;
        if (SpectrumSelection(x1, y1, x2, y2))
            KestrixView1->DeSelect();
        r.FFT_LEFT = x1, r.FFT_TOP = y1, r.FFT_RIGHT = x2, r.FFT_BOTTOM = y2;
        r.FFT_GRAYSCALE = CheckBox1->isChecked();
    }
    if (FLoaded[ptGamma])
        r.GAMMACORRECTION_VALUE = trkGamma->value() / 10.0;
}

// ---- operations ----

void TfPreviews::applyAct(TKestrixView* View)
{
    TKXBitmap* b = View->GetKXBitmap();
    if (!b || b->GetWidth() < 1 || b->GetHeight() < 1 || b->GetPixelFormat() != kx24RGB)
        return;
    const int w = b->GetWidth(), h = b->GetHeight();
    const TKXProgressEvent progress = Progress();
    TProgressRec rec;
    rec.OnProgress = progress;
    rec.Sender = Processor;
    rec.Per = 100.0 / std::max(h, 1);
    TKestrixProc* proc = View->GetKestrixProc();
    const bool result = View == Kestrix2;
    // The geometry pages map positions of the whole source to what the result shows.
    const double z = Kestrix1->GetZoom() / 100.0;
    const int scrollX = Kestrix1->GetViewX(), scrollY = Kestrix1->GetViewY();
    const TIPDialogParams& p = FWork;
    switch (ActiveTag()) {
    case ptContrast:
        Kestrixproc::_ContrastRGB(b, p.CONTRAST_CONTRAST, FMeanR, FMeanG, FMeanB, 0, 0, w, h, progress, Processor);
        Kestrixproc::_IntensityRGBall(b, p.CONTRAST_BRIGHTNESS, p.CONTRAST_BRIGHTNESS, p.CONTRAST_BRIGHTNESS, 0, 0, w, h, progress,
                         Processor);
        MacrosText = "ContrastBrightness(" + PvJoin({p.CONTRAST_CONTRAST, p.CONTRAST_BRIGHTNESS}) + ")";
        break;
    case ptHSL:
        Kestrixproc::_HSLvar(b, p.HSL_H, p.HSL_S, p.HSL_L, 0, 0, w, h, progress, Processor);
        MacrosText = "HSL(" + PvJoin({p.HSL_H, p.HSL_S, p.HSL_L}) + ")";
        break;
    case ptRGB:
        Kestrixproc::_IntensityRGBall(b, p.RGB_R, p.RGB_G, p.RGB_B, 0, 0, w, h, progress, Processor);
        MacrosText = "RGB(" + PvJoin({p.RGB_R, p.RGB_G, p.RGB_B}) + ")";
        break;
    case ptUserFilt: {
        Kestrixproc::_ApplyFilter(b, p.USERFILTER, 0, 0, w, h, rec);
        const auto& v = p.USERFILTER.Values;
        MacrosText = "Filter(" +
                     PvJoin({v[0][0], v[1][0], v[2][0], v[0][1], v[1][1], v[2][1], v[0][2], v[1][2], v[2][2],
                           p.USERFILTER.Divisor}) +
                     ")";
        break;
    }
    case ptHSV:
        Kestrixproc::_HSVvar(b, p.HSV_H, p.HSV_S, p.HSV_V, 0, 0, w, h, progress, Processor);
        MacrosText = "HSV(" + PvJoin({p.HSV_H, p.HSV_S, p.HSV_V}) + ")";
        break;
    case ptEqualize:
        Kestrixproc::_Threshold(b, p.EQUALIZATION_THRESHOLDDOWN, p.EQUALIZATION_THRESHOLDUP, TRGB{0, 0, 0}, TRGB{255, 255, 255}, 0, 0,
                   w, h, progress, Processor);
        Kestrixproc::_HistEqualize(b, p.EQUALIZATION_EQDOWN, p.EQUALIZATION_EQUP, 0, 0, w, h, progress, Processor);
        if (SpeedButton3->isChecked()) {
            Kestrixproc::_HistAutoEqualize(b, 0, 0, w, h, progress, Processor);
            MacrosText = "AutoEqualize";
        }
        break;
    case ptBumpMap:
        if (result)
            Kestrixproc::_BumpMapping(b, int(p.BUMPMAP_LEFT * z - scrollX), int(p.BUMPMAP_TOP * z - scrollY), int(p.BUMPMAP_WIDTH * z),
                         int(p.BUMPMAP_HEIGHT * z), p.BUMPMAP_SRC, p.BUMPMAP_COL, 0, 0, w, h, rec);
        else
            Kestrixproc::_BumpMapping(b, p.BUMPMAP_LEFT, p.BUMPMAP_TOP, p.BUMPMAP_WIDTH, p.BUMPMAP_HEIGHT, p.BUMPMAP_SRC,
                         p.BUMPMAP_COL, 0, 0, w, h, rec);
        break;
    case ptLens:
        if (result)
            Kestrixproc::_lens(b, int(p.LENS_LEFT * z - scrollX), int(p.LENS_TOP * z - scrollY), int(p.LENS_WIDTH * z),
                  int(p.LENS_HEIGHT * z), p.LENS_REF, rec);
        else
            Kestrixproc::_lens(b, p.LENS_LEFT, p.LENS_TOP, p.LENS_WIDTH, p.LENS_HEIGHT, p.LENS_REF, rec);
        break;
    case ptWave:
        if (result)
            Kestrixproc::_wave(b, int(p.WAVE_AMPLITUDE * z), int(p.WAVE_WAVELENGTH * z), p.WAVE_PHASE, p.WAVE_REFLECT, rec);
        else
            Kestrixproc::_wave(b, p.WAVE_AMPLITUDE, p.WAVE_WAVELENGTH, p.WAVE_PHASE, p.WAVE_REFLECT, rec);
        break;
    case ptMorph: {
        Kestrixproc::_MorphFilter(b, p.MORPH_WINSIZE, p.MORPH_FILTER, 0, 0, w, h, progress, Processor);
        static const char* const names[4] = {"Maximum(", "Minimum(", "Opening(", "Closing("};
        MacrosText = names[std::clamp(p.MORPH_FILTER, 0, 3)] + std::to_string(p.MORPH_WINSIZE) + ")";
        break;
    }
    case ptRotate:
        if (CheckBox3->isChecked())
            proc->Flip(Kestrixproc::fdHorizontal);
        if (CheckBox4->isChecked())
            proc->Flip(Kestrixproc::fdVertical);
        if (p.ROTATE_ANGLE != 0)
            proc->Rotate(p.ROTATE_ANGLE, true, Kestrixproc::kxrFast, TColor(-1));
        break;
    case ptFFT: {
        if (!FFt || FFt->GetN() < 1)
            break;
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        const bool selected = SpectrumSelection(x1, y1, x2, y2);
        if (result) {
            Kxfft::TKXFtImage kept;
            kept.Assign(FFt.get());
            if (selected)
                FFt->ClearZone(x1, y1, x2, y2);
            KestrixProc2->FTDisplayFrom(FFt.get());
            KestrixView1->Fit();
            if (selected)
                SelectSpectrum(x1, y1, x2, y2);
            proc->FTConvertFrom(FFt.get());
            ProgressBar1->setValue(0);
            FFt->Assign(&kept);
        } else {
            std::unique_ptr<Kxfft::TKXFtImage> whole =
                proc->FTCreateImage(CheckBox1->isChecked() ? Kxfft::kxitGrayscale : Kxfft::kxitRGB, -1, -1);
            if (!whole)
                break;
            if (selected) {
                const double ratio = double(whole->GetN()) / FFt->GetN();
                // Scaled onto the whole transform, and kept within it.
                const int n = whole->GetN() - 1;
                whole->ClearZone(std::clamp(int(x1 * ratio), 0, n), std::clamp(int(y1 * ratio), 0, n),
                                 std::clamp(int(x2 * ratio), 0, n), std::clamp(int(y2 * ratio), 0, n));
            }
            proc->FTConvertFrom(whole.get());
        }
        break;
    }
    case ptGamma: {
        Kestrixproc::TKXChannels ch = 0;
        for (int i = 0; i < 3; ++i)
            if (PvChecked(cbxGamma, i))
                ch |= uint8_t(1u << i);
        proc->GammaCorrect(trkGamma->value() / 10.0, ch);
        break;
    }
    case ptSharpen:
        Kestrixproc::_Sharpen(b, 0, 0, w, h, p.SHARPEN_SHARPEN, p.SHARPEN_SIZE, progress, Processor);
        break;
    default: break;
    }
    UpdatePreviewZoom();
}

bool TfPreviews::SpectrumSelection(int& x1, int& y1, int& x2, int& y2)
{
    if (KestrixView1->GetSelected()) {
        x1 = KestrixView1->GetSelX1();
        y1 = KestrixView1->GetSelY1();
        x2 = KestrixView1->GetSelX2();
        y2 = KestrixView1->GetSelY2();
        return true;
    }
    if (!FPendingSpectrum || !FFt || FFt->GetN() < 1)
        return false;
    // A rectangle from the record, clipped to the spectrum; an empty one is dropped.
    const int n = FFt->GetN() - 1;
    x1 = std::clamp(std::min(FSpec[0], FSpec[2]), 0, n);
    y1 = std::clamp(std::min(FSpec[1], FSpec[3]), 0, n);
    x2 = std::clamp(std::max(FSpec[0], FSpec[2]), 0, n);
    y2 = std::clamp(std::max(FSpec[1], FSpec[3]), 0, n);
    if (std::max(FSpec[0], FSpec[2]) < 0 || std::max(FSpec[1], FSpec[3]) < 0 || std::min(FSpec[0], FSpec[2]) > n ||
        std::min(FSpec[1], FSpec[3]) > n) {
        FPendingSpectrum = false;
        return false;
    }
    return true;
}

void TfPreviews::SelectSpectrum(int x1, int y1, int x2, int y2)
{
    FPendingSpectrum = false;
    KestrixView1->Select(x1, y1, x2, y2, kxspReplace);
}

// ---- page handlers ----

void TfPreviews::FilterEditChange(int Index)
{
    if (!FReady)
        return;
    FWork.USERFILTER.Divisor = PvEditInt(Edit20, 1);
    if (Index >= 0 && Index < 9)
        FWork.USERFILTER.Values[Index / 3][Index % 3] = PvEditInt(FilterEdits[Index], 0);
    UpdatePreview();
}

void TfPreviews::ListBox1Click()
{
    if (!FReady)
        return;
    const int i = ListBox1->currentRow();
    const Kestrixproc::TGraphFilter* f = i >= 0 ? Kestrixproc::KXGetFilter(i) : nullptr;
    if (!f)
        return;
    FWork.USERFILTER = *f;
    FillFilterEdits();
    UpdatePreview();
}

void TfPreviews::Button4Click()
{
    std::string name;
    if (!OpenFilterCall || !OpenFilterCall(this, Kxcoreutils::kxmsg(KXMSG_LOADFILTER, msSystem), FilterFolder, name))
        return;
    // A bad file raises its read error before the working filter changes.
    const Kestrixproc::TGraphFilter f = Kestrixproc::LoadFilterFromFile(name);
    FWork.USERFILTER = f;
    FillFilterEdits();
    UpdatePreview();
}

void TfPreviews::Button5Click()
{
    std::string name;
    if (!SaveFilterCall || !SaveFilterCall(this, Kxcoreutils::kxmsg(KXMSG_SAVEFILTER, msSystem), FilterFolder, name))
        return;
    Kestrixproc::SaveFilterToFile(name, FWork.USERFILTER);
}

void TfPreviews::HSVBoxChange()
{
    if (!FReady)
        return;
    Muted([this] {
        TrackBar9->setValue(HSVBox1->GetHue() - HSVBox3->GetHue());
        TrackBar10->setValue(HSVBox1->GetSat() - HSVBox3->GetSat());
        TrackBar11->setValue(HSVBox1->GetVal() - HSVBox3->GetVal());
    });
    NumberTrackChange(ptHSV);
}

void TfPreviews::AlignThresholdRuler()
{
    // The plot's width: the histogram's right edge minus the plot's left.
    const int left = HistogramBox1->PlotLeft;
    RulerBox1->SetBounds(left, RulerBox1->y(), HistogramBox1->x() + HistogramBox1->width() - left, RulerBox1->height());
    RulerBox1->Update();
}

void TfPreviews::CheckListBox1ClickCheck()
{
    if (!FReady)
        return;
    THistogramKind kind = 0;
    for (int i = 0; i < 4; ++i)
        if (PvChecked(CheckListBox1, i))
            kind |= uint8_t(1u << i);
    HistogramBox1->SetHistogramKind(kind);
    AlignThresholdRuler();
}

void TfPreviews::RulerPosChange(TRulerBox* Ruler, int Grip)
{
    // The order rule moves the other grip; that move must not run the rule again.
    if (!FReady || FInGripRule)
        return;
    FInGripRule = true;
    const double p0 = Ruler->GetGripsPos(0), p1 = Ruler->GetGripsPos(1);
    if (p1 < p0) {
        if (Grip == 1)
            Ruler->SetGripsPos(0, p1);
        else
            Ruler->SetGripsPos(1, p0);
    }
    FInGripRule = false;
    const bool threshold = Ruler == RulerBox1;
    QLabel* label = threshold ? (Grip == 0 ? Label16 : Label17) : (Grip == 0 ? Label20 : Label21);
    label->setText(QString::number(int64_t(Ruler->GetGripsPos(Grip))));
    TRGB& low = threshold ? FWork.EQUALIZATION_THRESHOLDDOWN : FWork.EQUALIZATION_EQDOWN;
    TRGB& high = threshold ? FWork.EQUALIZATION_THRESHOLDUP : FWork.EQUALIZATION_EQUP;
    const auto lo = uint8_t(std::clamp<int64_t>(int64_t(Ruler->GetGripsPos(0)), 0, 255));
    const auto hi = uint8_t(std::clamp<int64_t>(int64_t(Ruler->GetGripsPos(1)), 0, 255));
    const bool gray = PvChecked(CheckListBox1, 3);
    if (gray || PvChecked(CheckListBox1, 0))
        low.r = lo, high.r = hi;
    if (gray || PvChecked(CheckListBox1, 1))
        low.g = lo, high.g = hi;
    if (gray || PvChecked(CheckListBox1, 2))
        low.b = lo, high.b = hi;
    UpdatePreview();
}

void TfPreviews::GeometryEditChange(int Tag)
{
    if (!FReady)
        return;
    const bool bump = Tag == ptBumpMap;
    QLineEdit* edits[5] = {bump ? Edit22 : Edit27, bump ? Edit23 : Edit28, bump ? Edit24 : Edit29,
                           bump ? Edit25 : Edit30, bump ? Edit26 : Edit31};
    int v[5];
    for (int k = 0; k < 5; ++k)
        v[k] = PvEditIn(edits[k], 0, 0, kxGeomMax);
    int32_t* geo[5] = {bump ? &FWork.BUMPMAP_LEFT : &FWork.LENS_LEFT, bump ? &FWork.BUMPMAP_TOP : &FWork.LENS_TOP,
                       bump ? &FWork.BUMPMAP_WIDTH : &FWork.LENS_WIDTH, bump ? &FWork.BUMPMAP_HEIGHT : &FWork.LENS_HEIGHT,
                       bump ? &FWork.BUMPMAP_SRC : nullptr};
    const double ref = v[4] / 10.0 + 1;
    bool changed = bump ? v[4] != FWork.BUMPMAP_SRC : ref != FWork.LENS_REF;
    for (int k = 0; k < 4; ++k)
        changed |= v[k] != *geo[k];
    if (!changed)
        return;
    for (int k = 0; k < 4; ++k)
        *geo[k] = v[k];
    if (bump)
        FWork.BUMPMAP_SRC = v[4];
    else
        FWork.LENS_REF = ref;
    UpdatePreview();
}

void TfPreviews::ResultMouse(TMouseButton Button, int X, int Y)
{
    const int tag = ActiveTag();
    if (tag == ptHSV) {
        if (Button != mbLeft)
            return;
        const QImage& surface = Kestrix2->GetSurface();
        if (X < 0 || Y < 0 || X >= surface.width() || Y >= surface.height())
            return;
        const QRgb c = surface.pixel(X, Y);
        int h = 0, s = 0, v = 0;
        Kestrixproc::RGB2HSV(TRGB{uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c))}, h, s, v);
        HSVBox3->SetHue(h);
        HSVBox3->SetSat(s);
        HSVBox3->SetVal(v);
        return;
    }
    if (tag != ptBumpMap && tag != ptLens)
        return;
    const double zoom = Kestrix1->GetZoom();
    if (!(zoom > 0))
        return;
    const int64_t left = int64_t(100 / zoom * (X - Kestrix1->GetOffsetX())) + Kestrix1->GetViewX();
    const int64_t top = int64_t(100 / zoom * (Y - Kestrix1->GetOffsetY())) + Kestrix1->GetViewY();
    const int l = int(std::clamp<int64_t>(left, 0, kxGeomMax)), t = int(std::clamp<int64_t>(top, 0, kxGeomMax));
    if (tag == ptBumpMap)
        FWork.BUMPMAP_LEFT = l, FWork.BUMPMAP_TOP = t;
    else
        FWork.LENS_LEFT = l, FWork.LENS_TOP = t;
    Muted([&] {
        PvSetText(tag == ptBumpMap ? Edit22 : Edit27, l);
        PvSetText(tag == ptBumpMap ? Edit23 : Edit28, t);
    });
    UpdatePreview();
}

void TfPreviews::WaveChange()
{
    if (!FReady)
        return;
    const int a = PvEditIn(Edit32, 0, 0, kxGeomMax), l = PvEditIn(Edit33, 0, 0, kxGeomMax), ph = PvEditIn(Edit34, 0, 0, 359);
    const bool r = CheckBox2->isChecked();
    if (a == FWork.WAVE_AMPLITUDE && l == FWork.WAVE_WAVELENGTH && ph == FWork.WAVE_PHASE && r == FWork.WAVE_REFLECT)
        return;
    FWork.WAVE_AMPLITUDE = a, FWork.WAVE_WAVELENGTH = l, FWork.WAVE_PHASE = ph, FWork.WAVE_REFLECT = r;
    UpdatePreview();
}

void TfPreviews::MorphChange()
{
    if (!FReady)
        return;
    const int f = std::max(ListBox2->currentRow(), 0), n = PvEditIn(Edit35, 1, 1, 64);
    if (f == FWork.MORPH_FILTER && n == FWork.MORPH_WINSIZE)
        return;
    FWork.MORPH_FILTER = f, FWork.MORPH_WINSIZE = n;
    UpdatePreview();
}

void TfPreviews::RotateTrackChange()
{
    if (!FReady)
        return;
    const double a = TrackBarRotate->value() / 100.0;
    if (a == FWork.ROTATE_ANGLE)
        return;
    FWork.ROTATE_ANGLE = a;
    Muted([&] { EditRotate->setText(QString::fromStdString(Kxcoreutils::KXFloatToStr(a))); });
    UpdatePreview();
}

void TfPreviews::RotateEditChange()
{
    if (!FReady)
        return;
    double a = double(Kxcoreutils::KXStrToFloatDef(EditRotate->text().toStdString(), 0));
    if (!std::isfinite(a))
        a = 0;
    if (a == FWork.ROTATE_ANGLE)
        return;
    FWork.ROTATE_ANGLE = a;
    Muted([&] { TrackBarRotate->setValue(int(std::clamp(a, -180.0, 180.0) * 100)); });
    RotateTrackChange();
}

void TfPreviews::GammaTrackChange()
{
    const double g = trkGamma->value() / 10.0;
    edtGamma->setText(QString::fromStdString(Kxcoreutils::KXFloatToStr(g)));
    DrawGammaGraph(g);
    UpdatePreview();
}

void TfPreviews::DrawGammaGraph(double G)
{
    TKXBitmap* b = KestrixView2->GetKXBitmap();
    const int w = KestrixView2->GetClientWidth(), h = KestrixView2->GetClientHeight();
    if (!b || w < 1 || h < 1)
        return;
    b->Allocate(w, h, kx24RGB);
    TCanvas* c = b->GetCanvas();
    if (!c)
        return;
    c->GetBrush()->SetStyle(bsSolid);
    c->GetBrush()->SetColor(clSilver);
    c->FillRect(Rect(0, 0, w, h));
    c->GetPen()->SetColor(clBlack);
    c->GetPen()->SetStyle(psSolid);
    c->GetPen()->SetMode(pmCopy);
    c->MoveTo(0, h);
    for (int i = 0; i <= 255; ++i) {
        const long double v = std::clamp<long double>(std::nearbyint(255 * Kxcoreutils::KXPower(i / 255.0L, 1 / (long double)G)), 0, 255);
        const int x = std::clamp(int(i / 255.0 * w), 0, w - 1);
        const int y = std::clamp(int((255 - v) / 255 * h), 0, h - 1);
        c->LineTo(x, y);
    }
    b->UpdateFromTBitmap();
    KestrixView2->Update();
}

void TfPreviews::SharpenChange()
{
    if (!FReady)
        return;
    const int amount = TrackBar4->value(), size = PvEditIn(Edit37, 2, 1, 64);
    if (amount == FWork.SHARPEN_SHARPEN && size == FWork.SHARPEN_SIZE)
        return;
    FWork.SHARPEN_SHARPEN = amount, FWork.SHARPEN_SIZE = size;
    Muted([&] { PvSetText(Edit36, amount); });
    UpdatePreview();
}

void TfPreviews::Sharpen36Change()
{
    if (!FReady)
        return;
    const int v = PvEditInt(Edit36, 1);
    if (v == FWork.SHARPEN_SHARPEN)
        return;
    Muted([&] { TrackBar4->setValue(v); });
    SharpenChange();
}
