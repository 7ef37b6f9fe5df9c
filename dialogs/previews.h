// TfPreviews: the processing preview dialog. The user picks one of fourteen operations on
// its pages, sets its parameters and sees the effect on the visible part of the image
// before applying it: "<<" applies it to the source and goes on, OK applies it and closes.
// The pages start from the caller's parameter record, and OK writes their values back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QDialog>

#include "core/coredefs.h"
#include "platform/color.h"
#include "platform/control.h"
#include "platform/object.h"
#include "proc/filters.h"
#include "proc/previewdialog.h"
#include "proc/previewparams.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;
class QToolButton;
class TKestrixProc;
class TKestrixView;
class THistogramBox;
class THSVBox;
class TRulerBox;
class TUpDown;

namespace Kxfft {
class TKXFtImage;
}

class TfPreviews : public QDialog, public TObject {
    Q_OBJECT

public:
    explicit TfPreviews(QWidget* Parent = nullptr);
    ~TfPreviews() override;

    // Page tags, as the pages are numbered.
    enum TPageTag {
        ptNone, ptContrast, ptHSL, ptRGB, ptUserFilt, ptHSV, ptEqualize, ptBumpMap, ptLens, ptWave, ptMorph,
        ptRotate, ptFFT, ptGamma, ptSharpen, ptCount
    };

    void SetLanguage(TMsgLanguage Language);
    // With All, every page's loaded flag is cleared first; then the active page, when not
    // loaded yet, takes its values from the record.
    void ResetParameters(bool All);
    // The active page's operation on the whole image of View; stores the operation text.
    void applyAct(TKestrixView* View);
    // Rebuilds the result view from what the source view shows.
    void CopyOrg();
    void CopyModToOrg();
    // The preview step when Lock Preview is ticked.
    void UpdatePreview();
    // The preview step: the result view back to its saved copy, the operation, repaint.
    void PreviewStep();
    void UpdatePreviewZoom();
    // The working values of every loaded page into the record.
    void GetIPParams();
    // Runs once, at the first show (or when called before it).
    void FormActivate();
    void PageControl1Change();
    // "<<" and OK.
    void Button6Click();
    void Button1Click();
    int ActiveTag() const;
    // The tab index of a page.
    int PageIndex(int Tag) const;
    void ShowPage(int Tag);

    // ---- set by the caller before the form shows ----
    bool DefaultLockPreview = false;
    TKXProgressEvent OnProgress;
    TKestrixProc* Processor = nullptr;  // the Sender of OnProgress
    TIPDialogParams* fParams = nullptr;  // not owned; written only by OK
    TPreviewEffects Effects = PreviewEffect(peAll);
    int StartPage = ptNone;  // a tag; none: the first visible page
    std::string FilterFolder;

    // ---- read by the caller after OK ----
    std::string MacrosText;
    std::string UndoCaption;  // accumulated over "<<" and OK

    // The ".flt" file dialogs, replaceable like message boxes (tests answer them). Each
    // answers true with FileName set when the user chose one.
    using TFileCall = std::function<bool(QWidget* Parent, const std::string& Title, const std::string& Folder,
                                         std::string& FileName)>;
    static TFileCall OpenFilterCall;
    static TFileCall SaveFilterCall;

    // The working values of the pages.
    TIPDialogParams& Working() { return FWork; }
    Kxfft::TKXFtImage* StoredTransform() const { return FFt.get(); }

    // ---- controls (objectName = the control's name) ----
    QLabel *Label1, *Label2;
    TKestrixView *Kestrix1, *Kestrix2;
    QPushButton *Button1, *Button2, *Button3, *Button6;
    QCheckBox* chkLockPreview;
    QTabWidget* PageControl1;
    QWidget* Pages[ptCount] = {};
    // Contrast, HSL, RGB, HSV
    QSlider *TrackBar1, *TrackBar12, *TrackBar2, *TrackBar3, *TrackBar5, *TrackBar6, *TrackBar7, *TrackBar8;
    QSlider *TrackBar9, *TrackBar10, *TrackBar11;
    QLineEdit *Edit1, *Edit21, *Edit4, *Edit2, *Edit3, *Edit7, *Edit6, *Edit5, *Edit19, *Edit18, *Edit17;
    THSVBox *HSVBox3, *HSVBox1;
    // User filter
    QLineEdit* FilterEdits[9] = {};  // Edit8 .. Edit16, by tag
    QLineEdit* Edit20;
    TUpDown* UpDown10;
    QPushButton *Button4, *Button5;
    QListWidget* ListBox1;
    QGroupBox *FilterValuesGroup, *PresetsGroup;
    // Equalization
    THistogramBox* HistogramBox1;
    TRulerBox *RulerBox1, *RulerBox2;
    QLabel *Label16, *Label17, *Label20, *Label21;
    QToolButton* SpeedButton3;
    QListWidget* CheckListBox1;
    // Bump map, Lens, Wave
    QLineEdit *Edit22, *Edit23, *Edit24, *Edit25, *Edit26;
    THSVBox* HSVBox2;
    QLineEdit *Edit27, *Edit28, *Edit29, *Edit30, *Edit31;
    QLineEdit *Edit32, *Edit33, *Edit34;
    QCheckBox* CheckBox2;
    // Morph filters
    QListWidget* ListBox2;
    QLineEdit* Edit35;
    // Rotate
    QSlider* TrackBarRotate;
    QLineEdit* EditRotate;
    QCheckBox *CheckBox3, *CheckBox4;
    // FFT
    TKestrixView* KestrixView1;
    QProgressBar* ProgressBar1;
    QPushButton *Clear, *Button7;
    QCheckBox* CheckBox1;
    // Gamma Correction
    QSlider* trkGamma;
    QLineEdit* edtGamma;
    QListWidget* cbxGamma;
    TKestrixView* KestrixView2;
    // Sharpen
    QSlider* TrackBar4;
    QLineEdit *Edit36, *Edit37;
    TUpDown* UpDown25;

    // What the page handlers do (the controls' signals call them; tests may too).
    void NumberTrackChange(int Tag);
    void NumberEditChange(int Tag);
    void FilterEditChange(int Index);
    void ListBox1Click();
    void Button4Click();
    void Button5Click();
    void RulerPosChange(TRulerBox* Ruler, int Grip);
    void CheckListBox1ClickCheck();
    void GeometryEditChange(int Tag);
    void WaveChange();
    void MorphChange();
    void RotateTrackChange();
    void RotateEditChange();
    void GammaTrackChange();
    void SharpenChange();
    void Sharpen36Change();
    void HSVBoxChange();
    // A press or release on the result view: the HSV page picks the base colour there
    // (left button), the Bump map and Lens pages move the light or the lens (any button).
    void ResultMouse(TMouseButton Button, int X, int Y);
    // Draws the gamma curve for G into the curve view.
    void DrawGammaGraph(double G);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void BuildControls();
    QWidget* NewPage(int Tag, const char* Name, const char* Caption);
    void LoadPage(int Tag);
    bool Ready() const { return FReady; }
    TKXProgressEvent Progress();
    // The spectrum view's selection (bitmap coordinates, inclusive); false without one.
    bool SpectrumSelection(int& x1, int& y1, int& x2, int& y2);
    void SelectSpectrum(int x1, int y1, int x2, int y2);
    void PrepareTransform();
    void FillFilterEdits();
    void AlignThresholdRuler();
    // Mutes the change handlers while the form fills its own controls.
    template <class F> void Muted(F&& Fill)
    {
        const bool ready = FReady;
        FReady = false;
        Fill();
        FReady = ready;
    }

    TIPDialogParams FWork;
    bool FLoaded[ptCount] = {};
    std::string FCaptions[ptCount];
    int FMeanR = 0, FMeanG = 0, FMeanB = 0;
    bool FReady = false;
    bool FActivated = false;
    bool FProgressRouting = false;
    bool FInGripRule = false;
    bool FInCopyOrg = false;
    // A spectrum rectangle from the record, selected once the spectrum is shown.
    bool FPendingSpectrum = false;
    int FSpec[4] = {-1, -1, -1, -1};
    std::unique_ptr<Kxfft::TKXFtImage> FFt;
    std::unique_ptr<TKestrixProc> KestrixProc2;
};
