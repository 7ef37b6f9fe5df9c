// The application's message box, error box, screen cursor and message pump over Qt.
#include "app/appservices.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>

#include <utility>

#include "view/kestrixview.h"

namespace Lineshift {

namespace {

int RealMessageBox(const std::string& Text, const std::string& Caption, int Flags)
{
    QMessageBox box;
    box.setIcon((Flags & MB_ICONSTOP) ? QMessageBox::Critical : QMessageBox::NoIcon);
    box.setWindowTitle(QString::fromStdString(Caption));
    // A message names files as they are: "<s>a</s>.tif" is a name, not markup to render.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(Text));
    if (Flags & MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

TMessageBoxFunc& CurrentBox()
{
    static TMessageBoxFunc box;
    return box;
}

int gCursor = crDefault;
bool gPushed = false;

}  // namespace

int MessageBox(const std::string& Text, const std::string& Caption, int Flags)
{
    const TMessageBoxFunc& box = CurrentBox();
    return box ? box(Text, Caption, Flags) : RealMessageBox(Text, Caption, Flags);
}

TMessageBoxFunc SetMessageBoxFunc(TMessageBoxFunc Func)
{
    return std::exchange(CurrentBox(), std::move(Func));
}

std::string ExceptionText(const std::exception& E)
{
    std::string text = E.what();
    // The application object ends the message with a period when it has none.
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

void ShowException(const std::exception& E)
{
    // A box shown over the wait cursor would look frozen.
    SetScreenCursor(crDefault);
    MessageBox(ExceptionText(E), "Lineshift", MB_OK | MB_ICONSTOP);
}

void SetScreenCursor(int Cursor)
{
    const bool wait = Cursor == crHourGlass;
    if (wait == (gCursor == crHourGlass))
        return;
    gCursor = wait ? crHourGlass : crDefault;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // One override of our own, pushed and popped once: a view's own wait cursor stays.
    if (wait) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        gPushed = true;
    } else if (gPushed) {
        QApplication::restoreOverrideCursor();
        gPushed = false;
    }
}

int GetScreenCursor()
{
    return gCursor;
}

THourGlass::THourGlass()
{
    SetScreenCursor(crHourGlass);
}

THourGlass::~THourGlass()
{
    SetScreenCursor(crDefault);
}

void ProcessMessages()
{
    QCoreApplication::processEvents();
}

}  // namespace Lineshift
