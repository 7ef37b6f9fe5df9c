// The application object's exception display.
#include "app/application.h"

#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <iostream>

#include <sys/eventfd.h>
#include <unistd.h>

#include "app/appservices.h"

namespace {

int gSignalFd = -1;

void OnTerminationSignal(int)
{
    const uint64_t one = 1;
    // Only async-signal-safe calls here: the event loop reads the counter.
    [[maybe_unused]] const ssize_t n = ::write(gSignalFd, &one, sizeof one);
}

}  // namespace

TKXApplication::TKXApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName("Lineshift");
    setOrganizationName("Quillmark");
    QuitOnTerminationSignals();
}

void TKXApplication::QuitOnTerminationSignals()
{
    gSignalFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (gSignalFd < 0)
        return;
    auto* notifier = new QSocketNotifier(gSignalFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        uint64_t count = 0;
        while (::read(gSignalFd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
        }
        // exit() ends every running event loop, a message box's or a dialog's too, where
        // quit() is refused while a modal window is open. A signal that comes before the
        // main loop runs (a box of the start) would be forgotten when it starts: the timer
        // ends that loop too.
        QCoreApplication::exit(0);
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

bool TKXApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        Lineshift::ShowException(e);
    } catch (...) {
        std::cerr << "Lineshift: an unknown exception left an event handler" << std::endl;
    }
    return false;
}
