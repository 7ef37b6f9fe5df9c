// The print preview forms: TfkxPrnForm1 (the full-window preview of one image),
// TfkxPrnForm2 (the compact print dialog with an inches/cm switch) and TfkxPrnForm3 (the
// images of a multi-image view, all or the selected ones, one a page).
#pragma once

#include <memory>
#include <string>

#include <QDialog>

#include "core/coredefs.h"
#include "dialogs/prnlayout.h"
#include "io/printparams.h"
#include "platform/object.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QSplitter;
class QToolButton;
class TKestrixIO;
class TKestrixMIO;
class TKestrixMView;
class TKestrixVect;
class TKestrixView;

// What the one-image forms share: the layout controls, the preview view, the caller's
// settings, and the preview or print of the page.
class TKXPrnForm : public QDialog, public TObject {
public:
    explicit TKXPrnForm(QWidget* Parent);
    ~TKXPrnForm() override;

    TKXPrnLayoutControls L;
    TKestrixView* KestrixView1;

    // Set by the caller before the form shows.
    TKestrixIO* IO = nullptr;
    TIOPrintPreviewParams* PrintParams = nullptr;
    std::string TaskName;
    bool PrintAnnotations = false;
    TKXDialogsMeasureUnit GetMeasureUnit() const { return L.MeasureUnit; }
    virtual void SetMeasureUnit(TKXDialogsMeasureUnit Value) { L.MeasureUnit = Value; }
    virtual void SetLanguage(TMsgLanguage Language) = 0;
    double XMult() const { return L.XMult(); }
    void LoadParameters() { L.LoadParameters(PrintParams, IO); }
    void SaveParameters() { if (PrintParams) L.SaveParameters(PrintParams); }

    // Redraws the preview, or prints the page when Print. Nothing while the controls are
    // being filled.
    void PrintPreview(bool Print);
    // The printer set-up, then the preview.
    void PrinterSetup();
    // What the first activation does: the controls from the parameters, then the preview.
    virtual void FormActivate();
    bool GetActivating() const { return FActivating; }

protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    // Whether a preview may be drawn now (the full form needs 100 x 100 pixels).
    virtual bool PreviewAllowed() const { return true; }
    // Re-renders on every change of a box or position.
    void WireChanges();

    bool FActivating = true;
    bool FActivated = false;
};

class TfkxPrnForm1 : public TKXPrnForm {
public:
    explicit TfkxPrnForm1(QWidget* Parent = nullptr);
    void SetLanguage(TMsgLanguage Language) override;

    QWidget* Panel1;
    QToolButton* SpeedButton10;  // printer set-up
    QToolButton* SpeedButton11;  // print
    QToolButton* SpeedButton12;  // close, keeping the settings
    QMenuBar* MainMenu1;
    QMenu* File1;
    QAction* Print1;
    QAction* Button3;  // "P&rint Setup..."
    QAction* Exit1;    // "&Close": closes without keeping the settings

protected:
    bool PreviewAllowed() const override { return width() >= 100 && height() >= 100; }
};

class TfkxPrnForm2 : public TKXPrnForm {
public:
    explicit TfkxPrnForm2(QWidget* Parent = nullptr);
    void SetLanguage(TMsgLanguage Language) override;
    void SetMeasureUnit(TKXDialogsMeasureUnit Value) override;
    void FormActivate() override;
    // The unit switch: converts the six length boxes and the captions.
    void ComboBox2Change();
    // OK: stores the settings, prints, closes with 1.
    void Button1Click();

    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4, *GroupBox5, *GroupBox6;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10;
    QComboBox* ComboBox2;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button4;

private:
    void UnitCaptions();
    TMsgLanguage FLanguage = msSystem;
};

class TfkxPrnForm3 : public QDialog, public TObject {
public:
    explicit TfkxPrnForm3(QWidget* Parent = nullptr);
    ~TfkxPrnForm3() override;

    void SetLanguage(TMsgLanguage Language);
    // Image Index of the source view as the page.
    void GetPage(int Index);
    // The selected thumbnail's page in the preview.
    void ImageSelect();
    void PrintPreview(bool Print);
    void PrinterSetup();
    void FormActivate();
    void ZoomIn();
    void ZoomOut();

    TKXPrnLayoutControls L;
    QWidget* Panel2;
    QWidget* Panel3;
    QSplitter* Splitter1;
    TKestrixMView* KestrixMView1;
    TKestrixView* KestrixView1;
    QComboBox* ComboBox2;  // "Print All", "Print Selected"
    QToolButton* SpeedButton10;
    QToolButton* SpeedButton11;
    QToolButton* SpeedButton12;
    QMenu* PopupMenu1;
    QAction* Add1;     // "Zoom In"
    QAction* Delete1;  // "Zoom Out"

    // Set by the caller before the form shows.
    TKestrixMIO* MIO = nullptr;
    std::string TaskName;
    bool PrintAnnotations = false;
    void SetMeasureUnit(TKXDialogsMeasureUnit Value) { L.MeasureUnit = Value; }
    // The page source.
    TKestrixVect* GetPageView() const { return FPage.get(); }

protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    TKestrixMView* SourceView() const;
    // The print button needs something to print: with "Print Selected" a selection.
    void UpdatePrintButton();

    std::unique_ptr<TKestrixVect> FPage;
    bool FFilled = false;
};
