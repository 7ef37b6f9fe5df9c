// The base of the file dialogs: shared settings and the modal run.
#include "dialogs/commondialog.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include "core/sysutils.h"

TKXCommonDialog::TKXCommonDialog(QObject* Owner) : QObject(Owner) {}

TKXCommonDialog::~TKXCommonDialog() = default;

QWidget* TKXCommonDialog::OwnerWindow() const
{
    if (QWidget* w = Kxcoreutils::KXFindHandle(parent()))
        return w->window();
    return QApplication::activeWindow();
}

int TKXCommonDialog::TaskModalDialog(QDialog* Dialog)
{
    if (!Dialog)
        return 0;
    QPointer<QWidget> active = QApplication::activeWindow();
    FHandle = Dialog;
    struct TRestore {
        TKXCommonDialog* Self;
        QPointer<QWidget>& Active;
        ~TRestore()
        {
            Self->FHandle.clear();
            if (Active)
                Active->activateWindow();
        }
    } restore{this, active};
    Dialog->setWindowModality(Qt::ApplicationModal);
    return Dialog->exec();
}

void TKXCommonDialog::DoClose()
{
    if (OnClose)
        OnClose(this);
}

void TKXCommonDialog::DoShow()
{
    if (OnShow)
        OnShow(this);
}
