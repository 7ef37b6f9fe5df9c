// What the application's tests share: a scope that starts the main form the way a user
// would (a folder of its own as the current directory, its own settings file, the
// message boxes and the open dialog answered by the test), waiting on the event loop,
// and mouse and key input sent to the real widgets.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/appservices.h"
#include "app/unit1.h"
#include "dialogs/opendialog.h"
#include "io/dialoghook.h"
#include "test_support.h"
#include "view/kestrixvect.h"

namespace apptest {

// The open and save dialogs of the I/O components, answered from queues.
class TFakeDialogs : public IKXFileDialogs {
public:
    std::deque<std::string> OpenAnswers, SaveAnswers;
    std::vector<TKXFileDialogRequest> OpenRequests, SaveRequests;

    std::string ExecuteOpen(const TKXFileDialogRequest& Request, int& SelectedFrame) override
    {
        OpenRequests.push_back(Request);
        SelectedFrame = 0;
        return Next(OpenAnswers);
    }
    std::string ExecuteSave(const TKXFileDialogRequest& Request, TObject*) override
    {
        SaveRequests.push_back(Request);
        return Next(SaveAnswers);
    }

private:
    static std::string Next(std::deque<std::string>& Q)
    {
        if (Q.empty())
            return "";
        std::string s = Q.front();
        Q.pop_front();
        return s;
    }
};

// How the test answers the next file dialog the library shows: a name typed (after the
// filter entry is chosen, when one is given) and OK, or Cancel for an empty name.
struct TDialogAnswer {
    std::string Name;
    int FilterIndex = 0;  // 1-based; 0 keeps the entry shown
};

struct TBox {
    std::string Text, Caption;
    int Flags;
};

// One start of the application: a fresh folder (with a copy of samples/ when asked) as
// the current directory, an empty settings folder, recorded message boxes, fake dialogs.
class TAppScope {
public:
    explicit TAppScope(bool WithSamples)
    {
        char buf[4096];
        FOldDir = getcwd(buf, sizeof buf) ? buf : "/";
        std::filesystem::create_directories(Work());
        std::filesystem::create_directories(Config());
        if (WithSamples)
            for (const char* f : {"1.jpg", "1.jpg.kxv", "2.jpg", "2.jpg.kxv"})
                std::filesystem::copy_file(kxtest::BesideSource(__FILE__, std::string("../../samples/") + f),
                                           Work() + f);
        if (chdir(Work().c_str()) != 0)
            std::abort();
        // The settings live under XDG_CONFIG_HOME; Qt reads it once, so point it there too.
        const char* old = getenv("XDG_CONFIG_HOME");
        FOldXdg = old ? old : "";
        FHadXdg = old != nullptr;
        setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
        FOldPath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(Config()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(Config()));
        FOldBox = Lineshift::SetMessageBoxFunc([this](const std::string& T, const std::string& C, int F) {
            Boxes.push_back({T, C, F});
            if (!BoxAnswers.empty()) {
                const int a = BoxAnswers.front();
                BoxAnswers.pop_front();
                return a;
            }
            return (F & Lineshift::MB_YESNO) ? Lineshift::IDNO : Lineshift::IDOK;
        });
        FOldDialogs = Kestrixio::KXGetFileDialogs();
        Kestrixio::KXSetFileDialogs(&Dialogs);
        // The library's own dialogs that the form shows itself are answered from the
        // queue; one nobody expects is cancelled, so no test ever waits on a window.
        FOldShown = TOpenKestrixDialog::SetShownHook([this](TOpenKestrixDialog* D) { Answer(D); });
    }
    ~TAppScope()
    {
        Form.reset();
        QApplication::processEvents();
        TOpenKestrixDialog::SetShownHook(FOldShown);
        Kestrixio::KXSetFileDialogs(FOldDialogs);
        Lineshift::SetMessageBoxFunc(FOldBox);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FOldPath);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FOldPath);
        if (FHadXdg)
            setenv("XDG_CONFIG_HOME", FOldXdg.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        if (chdir(FOldDir.c_str()) != 0)
            std::abort();
    }
    TAppScope(const TAppScope&) = delete;
    TAppScope& operator=(const TAppScope&) = delete;

    std::string Work() const { return FDir.path() + "work/"; }
    std::string Config() const { return FDir.path() + "config/"; }
    std::string ConfigFile() const { return Config() + "Quillmark/Lineshift.conf"; }
    void WriteConfig(const std::string& Text)
    {
        std::filesystem::create_directories(Config() + "Quillmark");
        kxtest::WriteFileBytes(ConfigFile(), Text);
    }

    // Makes the main form; Show runs its OnShow (the start loads). No event is handled
    // before the caller looks, so the start timer has not fired yet.
    TForm1* Start(bool Show = true)
    {
        Form = std::make_unique<TForm1>();
        if (Show)
            Form->show();
        return Form.get();
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> t;
        for (const TBox& b : Boxes)
            t.push_back(b.Text);
        return t;
    }

    std::vector<TBox> Boxes;
    // The buttons the next message boxes answer with; when none is queued, OK, or No for a
    // question.
    std::deque<int> BoxAnswers;
    // The I/O components' dialogs (the open dialog of the load buttons).
    TFakeDialogs Dialogs;
    // The dialogs the form runs itself (the save dialog of "Save animation").
    std::deque<TDialogAnswer> DialogAnswers;
    int DialogsShown = 0;
    std::unique_ptr<TForm1> Form;

private:
    void Answer(TOpenKestrixDialog* D)
    {
        ++DialogsShown;
        TDialogAnswer a;
        if (!DialogAnswers.empty()) {
            a = DialogAnswers.front();
            DialogAnswers.pop_front();
        }
        if (a.Name.empty()) {
            D->Cancel();
            return;
        }
        if (a.FilterIndex > 0)
            D->SelectFilter(a.FilterIndex);
        D->TypeFileName(a.Name);
        D->Accept();
        // A name the dialog does not take keeps it open: cancel it then.
        if (QDialog* w = D->GetHandle())
            QTimer::singleShot(500, w, [D] {
                if (D->GetHandle())
                    D->Cancel();
            });
    }

    kxtest::TempDir FDir;
    std::string FOldDir, FOldXdg;
    bool FHadXdg = false;
    QString FOldPath;
    Lineshift::TMessageBoxFunc FOldBox;
    IKXFileDialogs* FOldDialogs = nullptr;
    TOpenKestrixDialog::TKXShownHook FOldShown;
};

// The player's tick and the start build's delay cut to a millisecond, for the tests that
// wait for a play or a start build to end and then look at what it left: the pace itself
// is the form's own test's (250 and 300 ms), and a strip of 17 frames would otherwise
// take four seconds to play.
inline void QuickTimers(TForm1* F)
{
    F->Timer1->setInterval(1);
    F->Timer2->setInterval(1);
}

// Runs the event loop until Done() holds; false when it still does not after a minute
// (a hang guard, not a time limit on the work).
inline bool WaitUntil(const std::function<bool()>& Done, int Ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > Ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Mouse input on a view's client area, as the window system delivers it.
inline void SendMouse(QWidget* Target, QEvent::Type Type, QPoint P, Qt::MouseButton Button, Qt::MouseButtons Held,
                      Qt::KeyboardModifiers Mods = Qt::NoModifier)
{
    const QPointF local(P);
    QMouseEvent e(Type, local, Target->mapToGlobal(local), Button, Held, Mods);
    QApplication::sendEvent(Target, &e);
}

// A left-button drag from A to B through a few steps on a control's client area.
inline void Drag(QWidget* Viewport, QPoint A, QPoint B)
{
    SendMouse(Viewport, QEvent::MouseButtonPress, A, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i) {
        const QPoint p = A + (B - A) * i / 4;
        SendMouse(Viewport, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
    }
    SendMouse(Viewport, QEvent::MouseButtonRelease, B, Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
}

inline void Click(QWidget* Viewport, QPoint P, Qt::KeyboardModifiers Mods = Qt::NoModifier)
{
    SendMouse(Viewport, QEvent::MouseButtonPress, P, Qt::LeftButton, Qt::LeftButton, Mods);
    SendMouse(Viewport, QEvent::MouseButtonRelease, P, Qt::LeftButton, Qt::NoButton, Mods);
    QApplication::processEvents();
}

inline void PressKey(QWidget* Target, int Key)
{
    QKeyEvent down(QEvent::KeyPress, Key, Qt::NoModifier);
    QApplication::sendEvent(Target, &down);
    QKeyEvent up(QEvent::KeyRelease, Key, Qt::NoModifier);
    QApplication::sendEvent(Target, &up);
    QApplication::processEvents();
}

// The client point of image point (X, Y) in a view.
inline QPoint ClientOf(TKestrixVect* View, int X, int Y)
{
    return QPoint(View->XBmp2Scr(X), View->YBmp2Scr(Y));
}

}  // namespace apptest
