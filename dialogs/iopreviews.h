// TfIOPreviews: the save-parameter preview form. The user picks the save parameters of one
// format on its page and sees the source beside the result (the image encoded and decoded
// again for JPEG and JPEG 2000, reduced to the chosen colours for the others), with the
// uncompressed and the compressed size. OK (and Apply) write the page's values and its
// FILETYPE into the caller's parameter record.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include <QDialog>

#include "codecs/formats.h"
#include "codecs/ioparams.h"
#include "core/basebitmap.h"
#include "core/coredefs.h"
#include "platform/color.h"
#include "platform/object.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;
class TKestrixView;
class TKXBitmap;
class TUpDown;

class TfIOPreviews : public QDialog, public TObject {
    Q_OBJECT

public:
    explicit TfIOPreviews(QWidget* Parent = nullptr);
    ~TfIOPreviews() override;

    // The pages, in tab order.
    enum TPage { pgJPEG1, pgJPEG2, pgTIFF1, pgTIFF2, pgGIF1, pgGIF2, pgBMP1, pgPCX1, pgPNG1, pgTGA1, pgJ20001, pgCount };

    // Stores the pages; ppAUTO adds the page of the record's FILETYPE. False for a set that
    // leaves nothing to show (ppAUTO alone, or empty): the caller then shows nothing.
    bool SetPreviewParams(TPreviewParams Pages);
    void SetLanguage(TMsgLanguage Language);
    // Computes the result view for the active page's working values.
    void applyAct();
    // The working copy from the caller's record; the active page's controls from it.
    void ResetParameters();
    void ApplyParameters();
    static bool HasTIFFLZW();
    int CompToCombo(TIOTIFFCompression Value) const;
    TIOTIFFCompression ComboToComp(int Index) const;
    // Activation: runs once, at the first show (or when called before it).
    void FormActivate();
    // OK and Apply: the active page's working values into the caller's record.
    void Button1Click();
    void Button4Click();

    // ---- set by the caller before the form shows ----
    TIOParamsVals* fParams = nullptr;  // edited, not owned
    bool DefaultLockPreview = false;
    bool Simplified = false;
    TKXDitherMethod DitherMethod = kxThreshold;
    // The source image: shown itself (shared) or as a copy.
    void SetSourceImage(TKXBitmap* Image, bool Share);
    TPage ActivePage() const;
    TIOParamsVals& Working() { return FWork; }

    // The colour pickers, replaceable like message boxes (tests answer them). Each answers
    // true with Color set when the user chose one.
    using TPaletteCall = std::function<bool(std::span<const TRGB> Palette, int NumColors,
                                            const std::string& CancelCaption, TColor& Color)>;
    using TColorCall = std::function<bool(TColor& Color)>;
    static TPaletteCall PaletteDialogCall;
    static TColorCall ColorDialogCall;

    // ---- controls (objectName = the control's name) ----
    QPushButton *Button1, *Button2, *Button3, *Button4;
    QLabel *Label1, *Label2;
    TKestrixView *Kestrix1, *Kestrix2;
    QProgressBar* ProgressBar1;
    QTabWidget* PageControl1;
    QCheckBox* chkLockPreview;
    QWidget* Pages[pgCount] = {};
    QLabel* OrigSize[pgCount] = {};  // value labels beside "Original size:"
    QLabel* CompSize[pgCount] = {};  // and beside "Compressed size:"
    QLabel* OrigCaption[pgCount] = {};
    QLabel* CompCaption[pgCount] = {};
    // JPEG
    QLineEdit *Edit22, *Edit23, *Edit16;
    QSlider *TrackBar13, *TrackBar2;
    QComboBox *ComboBox1, *ComboBox13;
    TUpDown* UpDown11;
    QCheckBox *CheckBox2, *CheckBox3;
    // TIFF
    QComboBox *ComboBox2, *ComboBox3, *ComboBox4, *ComboBox16, *ComboBox17;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7, *Edit8;
    TUpDown* UpDown1;
    // GIF
    QLineEdit *Edit9, *Edit10, *Edit11, *Edit12;
    TUpDown* UpDown2;
    QComboBox *ComboBox5, *ComboBox18;
    QCheckBox *CheckBox4, *CheckBox5;
    QFrame *Panel3, *Panel4;
    QLabel* TranspColorLabel;  // beside Panel3, enabled with it
    // BMP, PCX
    QComboBox *ComboBox6, *ComboBox7, *ComboBox8, *ComboBox9;
    // PNG
    QComboBox *ComboBox10, *ComboBox11, *ComboBox12;
    QFrame* Panel1;
    QCheckBox* CheckBox6;
    QLabel* PNGBackLabel;
    QGroupBox* PNGAdvanced;
    // TGA
    QComboBox* ComboBox14;
    QFrame* Panel5;
    QCheckBox* CheckBox1;
    QLineEdit *Edit13, *Edit14;
    QLabel *TGABackLabel, *TGANameLabel, *TGADescLabel;
    // JPEG 2000
    QLineEdit* Edit15;
    QSlider* TrackBar1;
    QComboBox* ComboBox15;
    QLabel* J2000ColorLabel;

    // Clicks on the colour swatches (as the mouse does).
    void SwatchClick(QFrame* Swatch);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void BuildControls();
    QWidget* NewPage(TPage Page, const char* Name, const char* Caption);
    void PageChange();
    // The change handler of the active page's controls.
    void Changed();
    void ChangedJPEG1();
    void ChangedJPEG2();
    void ChangedTIFF1();
    void ChangedTIFF2();
    void ChangedGIF();
    void ChangedOthers();
    void ChangedJ2000(bool FromEdit);
    void Preview();
    void SetSwatch(QFrame* Swatch, TRGB Color);
    // The record's colour choice as a list position of Page.
    int ColorChoice(TPage Page) const;
    // Samples and bits of a list position of Page.
    static void ChoiceToSamples(TPage Page, int Index, int& Samples, int& Bits);
    void ReducePalette(bool KeepPalette);
    void ShowSize(TPage A, TPage B, int64_t Size);
    void WriteActivePage(TIOParamsVals* Dest);
    void LockPreviewClick();
    void ViewChange();

    TIOParamsVals FWork;
    TPreviewParams FPages = 0;
    bool FReady = false;
    bool FActivated = false;
    int FProgressOffset = 0;
    int FProgressSteps = 1;
    std::string FPaletteCancel = "&Cancel";
    TKXBitmap* FSource = nullptr;
    std::unique_ptr<TKXBitmap> FOwnedSource;
};
