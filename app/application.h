// The application object: Qt's application whose event dispatch catches an exception that
// escaped a handler and shows it in the error box, so the program carries on.
#pragma once

#include <QApplication>

class TKXApplication : public QApplication {
public:
    TKXApplication(int& argc, char** argv);
    bool notify(QObject* Receiver, QEvent* Event) override;

private:
    // SIGTERM, SIGINT and SIGHUP end the event loop like closing the window, so the
    // windows are freed and the strip's temporary files go with them.
    void QuitOnTerminationSignals();
};
