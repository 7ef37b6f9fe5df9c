// TKXCommonDialog: the base of the library's file dialogs. It keeps the settings every such
// dialog shares (language, places bar, information panel) and runs a dialog window
// modally, giving the active window back afterwards.
#pragma once

#include <functional>

#include <QDialog>
#include <QObject>
#include <QPointer>

#include "core/coredefs.h"
#include "platform/geometry.h"
#include "platform/object.h"

class QTimer;
class QWidget;

using TKXDialogNotifyEvent = std::function<void(TObject* Sender)>;

class TKXCommonDialog : public QObject, public TObject {
    Q_OBJECT

public:
    // Owner, when given, frees the dialog with itself; its window is the dialog's parent.
    explicit TKXCommonDialog(QObject* Owner = nullptr);
    ~TKXCommonDialog() override;

    bool GetCtl3D() const { return FCtl3D; }
    void SetCtl3D(bool Value) { FCtl3D = Value; }
    int GetHelpContext() const { return FHelpContext; }
    void SetHelpContext(int Value) { FHelpContext = Value; }
    TMsgLanguage GetMsgLanguage() const { return FMsgLanguage; }
    void SetMsgLanguage(TMsgLanguage Value) { FMsgLanguage = Value; }
    bool GetShowPlacesBar() const { return FShowPlacesBar; }
    void SetShowPlacesBar(bool Value) { FShowPlacesBar = Value; }
    // The information panel below the file list.
    bool GetExtendedDialog() const { return FExtendedDialog; }
    void SetExtendedDialog(bool Value) { FExtendedDialog = Value; }

    // The dialog window while it is shown, else nullptr.
    QDialog* GetHandle() const { return FHandle.data(); }

    // True when the user confirmed.
    virtual bool Execute() = 0;

    TKXDialogNotifyEvent OnClose;  // the dialog window is going
    TKXDialogNotifyEvent OnShow;   // the dialog window is up

protected:
    // Runs Dialog modally as the dialog window: remembers the active window, makes Dialog
    // the handle, runs it, then forgets the handle and activates the remembered window
    // again. Returns Dialog's result (non-zero when accepted).
    virtual int TaskModalDialog(QDialog* Dialog);
    virtual void DoClose();
    virtual void DoShow();
    // The window the dialog window belongs to: the owner's, else the active one.
    QWidget* OwnerWindow() const;

    // Ticks only while the dialog window is up; filled by the save dialog.
    QTimer* FTimer = nullptr;

private:
    QPointer<QDialog> FHandle;
    bool FCtl3D = true;
    int FHelpContext = 0;
    TMsgLanguage FMsgLanguage = msSystem;
    bool FShowPlacesBar = true;
    bool FExtendedDialog = true;
};
