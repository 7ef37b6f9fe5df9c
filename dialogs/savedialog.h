// TSaveKestrixDialog: the library's file-save dialog. The open dialog run as a save
// dialog, whose typed name follows the selected file type, which tells an attached I/O
// component the format of the name being typed, and which puts the component's
// parameters back when the user cancels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/formats.h"
#include "dialogs/opendialog.h"

class TIOParamsVals;

enum TKXSaveDlgOptItem : uint8_t { sdShowPreview = 1, sdShowAdvanced = 2 };
using TKXSaveDlgOpt = uint8_t;

class TSaveKestrixDialog : public TOpenKestrixDialog {
    Q_OBJECT

public:
    explicit TSaveKestrixDialog(QObject* Owner = nullptr);
    ~TSaveKestrixDialog() override;

    // True when the user confirmed a name. Either way a FileName without extension gets
    // the selected entry's extension.
    bool Execute() override;

    TKXSaveDlgOpt GetExOptions() const { return FExOptions; }
    void SetExOptions(TKXSaveDlgOpt Value) { FExOptions = Value; }
    // The component whose parameters the dialog tracks and restores: a TKestrixIO, a
    // TKestrixMIO, or a TKestrixView or TKestrixMView (their I/O components). nullptr and
    // other objects are ignored. An I/O component's language becomes the dialog's. Views
    // are forgotten when they go; an I/O component must outlive the dialog or be detached
    // (Notification) before it goes.
    TObject* GetAttachedKestrixIO() const { return FAttached; }
    void SetAttachedKestrixIO(TObject* Value);
    // The attached component is going: the dialog forgets it.
    void Notification(TObject* Component);

    // The parameter pages and the format id of the name being saved (its extension, else
    // DefaultExt, else the selected entry's last pattern); empty and 0 when unknown.
    void GetAdvancedType(TPreviewParams& Pages, int& FormatId) const;
    // Tells an attached TKestrixIO the format (FILETYPE) and enables the Advanced button
    // when the format has parameter pages. The watch timer runs it every 100 ms.
    void EnableDisableAdvanced();
    // The Advanced button: the save-parameter preview form of the attached component on the
    // pages of the name's format (every frame's record for a multi-image component).
    void DoAdvanced();
    // The typed name cut before its first '.', followed by the selected entry's extension.
    virtual void SetFileNameExt();

    QTimer* GetWatchTimer() const { return FTimer; }

protected:
    void DoTypeChange() override;

private:
    // The parameter records of the attached component: the one record of a single-image
    // component, every frame's record of a multi-image one; empty with none attached.
    std::vector<TIOParamsVals*> AttachedRecords() const;
    // True when the attached component holds images in frames (and so may have none).
    bool AttachedIsMulti() const;

    TKXSaveDlgOpt FExOptions = sdShowPreview | sdShowAdvanced;
    TObject* FAttached = nullptr;
    // Copies of AttachedRecords taken by Execute, put back on cancel.
    std::vector<std::unique_ptr<TIOParamsVals>> FKept;
};
