// The application object: Qt's application whose event dispatch catches an exception that
// escaped a handler and shows it in the error box, as the design's application does.
#pragma once

#include <QApplication>

class TKXApplication : public QApplication {
public:
    TKXApplication(int& argc, char** argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
};
