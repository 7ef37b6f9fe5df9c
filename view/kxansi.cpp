// Windows-1252 to Unicode and back.
#include "view/kxansi.h"

namespace {

// 0x80..0x9F; the five holes of the code page map to the C1 controls of the same number.
constexpr char16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                              0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                              0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};

char16_t ToUnicode(unsigned char c) { return c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : char16_t(c); }

}  // namespace

namespace Kxansi {

QString AnsiToQString(const std::string& Ansi)
{
    QString q;
    q.reserve(static_cast<qsizetype>(Ansi.size()));
    for (unsigned char c : Ansi)
        q.append(QChar(ToUnicode(c)));
    return q;
}

std::string AnsiToUtf8(const std::string& Ansi) { return AnsiToQString(Ansi).toStdString(); }

bool CharToAnsi(char32_t Ch, char& Out)
{
    if (Ch < 0x80 || (Ch >= 0xA0 && Ch <= 0xFF)) {
        Out = static_cast<char>(Ch);
        return true;
    }
    for (int i = 0; i < 32; ++i)
        if (k80[i] == Ch) {
            Out = static_cast<char>(0x80 + i);
            return true;
        }
    return false;
}

std::string QStringToAnsi(const QString& Text)
{
    std::string r;
    r.reserve(static_cast<size_t>(Text.size()));
    for (char32_t c : Text.toUcs4()) {
        char a;
        if (CharToAnsi(c, a))
            r += a;
    }
    return r;
}

}  // namespace Kxansi
