// The application object's exception display.
#include "app/application.h"

#include <iostream>

#include "app/appservices.h"

TKXApplication::TKXApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName("Lineshift");
    setOrganizationName("Quillmark");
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
