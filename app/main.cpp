// Lineshift's entry point: the application object, the library, the main form and the
// message loop. No command-line arguments are used.
#include "app/application.h"
#include "app/unit1.h"
#include "lib/start.h"

int main(int argc, char** argv)
{
    TKXApplication app(argc, argv);
    KXStartLibrary();
    int result = 0;
    {
        TForm1 form;
        form.show();
        result = app.exec();
    }
    KXStopLibrary();
    (void)result;
    return 0;
}
