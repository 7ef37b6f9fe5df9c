// What the application takes from its platform beyond the widgets: the message box, the
// application's error box for an exception that escaped a handler, the screen cursor and
// the pending-message pump. Tests replace the message box with their own function.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace Lineshift {

// Message box flags as the form passes them: OK only, Yes and No, and the error box's stop
// icon; and the buttons a box answers with.
constexpr int MB_OK = 0x0;
constexpr int MB_YESNO = 0x4;
constexpr int MB_ICONSTOP = 0x10;
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows Text with Caption (empty: no title of its own) and the buttons and icon of Flags;
// the button pressed (IDOK, IDYES or IDNO; IDNO too when a Yes/No box is closed).
using TMessageBoxFunc = std::function<int(const std::string& Text, const std::string& Caption, int Flags)>;

// Every message box of the application goes through here.
int MessageBox(const std::string& Text, const std::string& Caption = "", int Flags = MB_OK);
// Replaces the box (an empty function brings the real one back); the previous one.
TMessageBoxFunc SetMessageBoxFunc(TMessageBoxFunc Func);

// The application's error box: the exception's message (ending in a period) under the
// application's title, with the stop icon, over the default cursor.
void ShowException(const std::exception& E);
// The text the error box shows for E.
std::string ExceptionText(const std::exception& E);

// Runs a handler the way the application's event dispatch does: an exception leaving it
// is shown in the error box and goes no further.
template <class F> void Dispatch(F&& Handler)
{
    try {
        Handler();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// The screen cursor: crDefault (0) or crHourGlass (-11), as the views number them.
void SetScreenCursor(int Cursor);
int GetScreenCursor();
// The wait cursor for one scope: on when made, back to the default when it goes, however
// the scope is left.
class THourGlass {
public:
    THourGlass();
    ~THourGlass();
    THourGlass(const THourGlass&) = delete;
    THourGlass& operator=(const THourGlass&) = delete;
};

// Handles the pending window messages (paints included) and returns.
void ProcessMessages();

}  // namespace Lineshift
