// The 8-bit texts of the vector objects are Windows-1252: their mapping to and from the
// platform's Unicode text, shared by the drawing, both text editors and the clipboard.
#pragma once

#include <QString>

#include <string>

namespace Kxansi {

QString AnsiToQString(const std::string& Ansi);
std::string AnsiToUtf8(const std::string& Ansi);
// The Windows-1252 byte of a character; False for characters outside the code page.
bool CharToAnsi(char32_t Ch, char& Out);
// The characters of Text that the code page holds; the others are left out.
std::string QStringToAnsi(const QString& Text);

}  // namespace Kxansi
