// TOpenKestrixDialog: the library's file-open dialog. A non-native file dialog with a
// preview panel beside the file list (the selected image in a small view, a zoom list, a
// full-size preview window) and an information panel below it (format, size, colours,
// resolution, file and memory size). Its filter list is built from the format registry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/coredefs.h"
#include "dialogs/commondialog.h"
#include "platform/canvas.h"
#include "platform/color.h"
#include "view/background.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;
class TIOParamsVals;
class TKestrixMView;
class TKestrixView;

// How the preview view frames its image.
enum TKXDBorderStyle : int { kxpsDefault, kxpsCropped, kxpsCropShadow };

// The open options, in their traditional order; TOpenOptions holds one bit per option.
enum TOpenOption : int {
    ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofNoChangeDir, ofShowHelp, ofNoValidate,
    ofAllowMultiSelect, ofExtensionDifferent, ofPathMustExist, ofFileMustExist, ofCreatePrompt,
    ofShareAware, ofNoReadOnlyReturn, ofNoTestFileCreate, ofNoNetworkButton, ofNoLongNames,
    ofOldStyleDialog, ofNoDereferenceLinks, ofEnableIncludeNotify, ofEnableSizing, ofDontAddToRecent,
    ofForceShowHidden
};
using TOpenOptions = uint32_t;
constexpr TOpenOptions OpenOption(TOpenOption Option) { return TOpenOptions(1) << Option; }

// Background of the preview views and the preview window.
extern TColor kxgPreviewImageBackgroundColor;             // white
extern TKXBackgroundStyle kxgPreviewImageBackgroundStyle;  // kxbsChessboard

using TKXCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TKXOpenFileWidget;

class TOpenKestrixDialog : public TKXCommonDialog {
    Q_OBJECT

public:
    explicit TOpenKestrixDialog(QObject* Owner = nullptr);
    ~TOpenKestrixDialog() override;

    // True when the user confirmed a file; FileName, Files, FilterIndex and SelectedFrame
    // then hold the choice. A cancel leaves them as they were.
    bool Execute() override;

    // ---- properties ----
    const std::string& GetDefaultExt() const { return FDefaultExt; }
    void SetDefaultExt(const std::string& Value) { FDefaultExt = Value; }
    // FileName is read through GetFileName: while shown, the path the dialog holds.
    void SetFileName(const std::string& Value) { FFileName = Value; }
    // Pairs of description and patterns, every part ended by '|' but the last.
    const std::string& GetFilter() const { return FFilter; }
    void SetFilter(const std::string& Value) { FFilter = Value; }
    // 1-based; 0 derives it from FileName's extension at Execute. While shown: the entry
    // currently selected.
    int GetFilterIndex() const;
    void SetFilterIndex(int Value) { FFilterIndex = Value; }
    const std::string& GetInitialDir() const { return FInitialDir; }
    // One trailing '/' is dropped, except from the root "/".
    void SetInitialDir(const std::string& Value);
    TOpenOptions GetOptions() const { return FOptions; }
    void SetOptions(TOpenOptions Value) { FOptions = Value; }
    const std::string& GetTitle() const { return FTitle; }
    void SetTitle(const std::string& Value) { FTitle = Value; }
    bool GetAutoSetFilter() const { return FAutoSetFilter; }
    void SetAutoSetFilter(bool Value) { FAutoSetFilter = Value; }
    bool GetAlwaysAnimate() const { return FAlwaysAnimate; }
    // True also sets ShowAllFrames.
    void SetAlwaysAnimate(bool Value);
    TKXDBorderStyle GetPreviewBorderStyle() const { return FPreviewBorderStyle; }
    void SetPreviewBorderStyle(TKXDBorderStyle Value);
    bool GetAutoAdjustDPI() const { return FAutoAdjustDPI; }
    void SetAutoAdjustDPI(bool Value) { FAutoAdjustDPI = Value; }
    bool GetFilteredAdjustDPI() const { return FFilteredAdjustDPI; }
    void SetFilteredAdjustDPI(bool Value) { FFilteredAdjustDPI = Value; }
    TResampleFilter GetZoomFilter() const;
    void SetZoomFilter(TResampleFilter Value);
    bool GetShowAllFrames() const { return FShowAllFrames; }
    void SetShowAllFrames(bool Value) { FShowAllFrames = Value; }
    const std::vector<std::string>& GetFiles() const { return FFiles; }
    void SetHistoryList(const std::vector<std::string>& Value) { FHistory = Value; }
    // Filter pairs a caller adds after the registry's entries at Execute.
    const std::string& GetExtraFilter() const { return FExtraFilter; }
    void SetExtraFilter(const std::string& Value) { FExtraFilter = Value; }
    // The frame chosen in the preview (0 for single images).
    int GetSelectedFrame() const { return FSelectedFrame; }

    TKXCloseQueryEvent OnCanClose;
    TKXDialogNotifyEvent OnFolderChange;
    TKXDialogNotifyEvent OnSelectionChange;
    TKXDialogNotifyEvent OnTypeChange;

    // ---- operations ----
    // The area of the dialog window that the file list and its controls take, in the
    // window's client coordinates; empty while no window is shown.
    virtual TRect GetStaticRect() const;
    // Applies the zoom list's choice to the preview view.
    virtual void SetZoom();
    // The entry whose patterns hold "*.<extension of FileName>" (case ignored); 1 when none.
    int FileName2FilterIndex(const std::string& FileName) const;
    // The current path while shown (folder and typed name), else FileName.
    std::string GetFileName() const;
    // The name typed in the file-name box while shown, else FileName.
    std::string GetTypedFileName() const;
    // The captions and hints in MsgLanguage.
    void SetLang();
    // Fills the two information labels and the three picture labels; nullptr empties them.
    void ShowIOParams(TIOParamsVals* Params);
    // The filter list of the registry's readable formats (writable ones for the save
    // dialog), the video entries and ExtraFilter.
    std::string BuildStrFilter() const;
    // The embedded file dialog while shown, else nullptr.
    QFileDialog* GetFileDialog() const;
    // The pattern text of filter entry Index (1-based), "" outside the list.
    std::string PatternsAt(int Index) const;
    // Filter entries as Qt name filters, one per description/patterns pair.
    std::vector<std::string> QtNameFilters() const;

    // ---- controls, built by the constructor and owned by the dialog ----
    QFrame* InfoPanel = nullptr;
    QLabel* InfoLabel1 = nullptr;
    QLabel* InfoLabel2 = nullptr;
    QPushButton* AdvancedButton = nullptr;
    QCheckBox* PreviewCheck = nullptr;
    QFrame* PicturePanel = nullptr;
    QLabel* PicLabel1 = nullptr;
    QLabel* PicLabel2 = nullptr;
    QLabel* PicLabel3 = nullptr;
    QComboBox* ZoomCombo = nullptr;
    QToolButton* PreviewButton = nullptr;
    QToolButton* PlayButton = nullptr;
    TKestrixView* KestrixView = nullptr;
    // Every frame of a multi-frame file, one thumbnail each; Play animates them.
    TKestrixMView* KestrixMView = nullptr;
    QProgressBar* ProgressBar = nullptr;

    // Shows the preview window with a copy of the previewed image, modally.
    void ShowPreviewWindow();

    // ---- driving the shown dialog (scripted runs and tests) ----
    // Hook, when set, runs with every open or save dialog once its window is up and the
    // event loop turns; it may drive the dialog with the calls below. Returns the hook
    // that was set before.
    using TKXShownHook = std::function<void(TOpenKestrixDialog* Dialog)>;
    static TKXShownHook SetShownHook(TKXShownHook Hook);
    // Puts Text into the file-name box as if typed.
    void TypeFileName(const std::string& Text);
    // Selects filter entry Index (1-based) as the user does in the type list.
    void SelectFilter(int Index);
    // Goes to Path's folder, selects the file and previews it.
    void ChooseFile(const std::string& Path);
    // The OK and Cancel buttons.
    void Accept();
    void Cancel();

protected:
    TOpenKestrixDialog(QObject* Owner, bool SaveDialog);

    // Runs the dialog (the save variant when Save); true when confirmed.
    bool DoExecute(bool Save);
    virtual void DoCanClose(bool& CanClose);
    virtual void DoSelectionChange();
    virtual void DoFolderChange();
    virtual void DoTypeChange();
    void DoClose() override;
    void DoShow() override;
    void DoCheckPreview();
    void PlayClick();
    // A thumbnail was chosen: it becomes SelectedFrame and its parameters are shown.
    void OnMViewSelect(int Index);
    // Every visible thumbnail is drawn: the chosen frame's parameters are shown again,
    // now that its loader has filled them.
    void DoAllDisplayed();
    // Puts Text into the file-name box of the shown dialog.
    void SetFileNameBox(const std::string& Text);
    // The extension a pattern text gives: from its first '.' up to its first ';'.
    static std::string PatternExt(const std::string& Patterns);

    bool FSaveDialog = false;
    bool FPreviewEnabled = true;
    bool FVideoFilter = true;
    std::string FTemplateName;
    std::string FFileName;
    std::string FPatternText;  // patterns of the selected filter entry
    int FCurFilterIndex = 1;
    int64_t FFileSize = 0;
    int FFramesCount = 0;
    int FSelectedFrame = 0;

private:
    friend class TKXOpenFileWidget;
    void BuildControls();
    // The notifications of the embedded file dialog.
    void InitDone();
    void TypeChanged(int QtIndex);
    bool CanClose();
    void EmptyPreview();
    // The thumbnails at their cell size, or, while playing, one frame filling the view.
    void SizeThumbnails(bool Playing);
    // Stops playing and empties the thumbnail view.
    void ClearThumbnails();
    // Every frame of Name into the thumbnail view; false when none could be listed.
    bool PreviewAllFrames(const std::string& Name, const std::string& Ext);
    // Name as one image in the image view.
    bool PreviewSingleImage(const std::string& Name);

    std::unique_ptr<QWidget> FHolder;  // parent of the panels while no dialog is shown
    QPointer<TKXOpenFileWidget> FFileDialog;
    std::string FDefaultExt;
    std::string FFilter;
    int FFilterIndex = 1;
    std::string FInitialDir;
    TOpenOptions FOptions = OpenOption(ofHideReadOnly);
    std::string FTitle;
    bool FAutoSetFilter = true;
    bool FAlwaysAnimate = false;
    TKXDBorderStyle FPreviewBorderStyle = kxpsDefault;
    bool FAutoAdjustDPI = false;
    bool FFilteredAdjustDPI = false;
    bool FShowAllFrames = true;
    std::vector<std::string> FFiles;
    std::vector<std::string> FHistory;
    std::string FExtraFilter;
    bool FBusy = false;
    bool FInitDone = false;
};
