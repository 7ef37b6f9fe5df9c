// Caption lookup in the message table.
#include "core/kxmsg.h"

#include <QLocale>

namespace Kxcoreutils {

namespace {

bool ValidLanguage(int Language) { return Language >= 0 && Language < kxLanguageCount; }
bool ValidWord(int Word) { return Word >= 0 && Word < kxWordCount; }

}  // namespace

void KXSetTranslationWord(TMsgLanguage Language, TMsgLanguageWords Word, const std::string& Text)
{
    if (!ValidLanguage(Language) || !ValidWord(Word))
        return;
    kxMessages[Language][Word] = Text;
}

std::string kxmsg(TMsgLanguageWords Word, TMsgLanguage Language)
{
    if (!ValidLanguage(Language) || !ValidWord(Word))
        return std::string();
    const TMsgLanguage Row = Language == msSystem ? KXSystemMsgLanguage() : Language;
    // The system row falls back to English too: a blank caption helps nobody.
    const std::string& Text = kxMessages[Row][Word];
    return Text.empty() ? kxMessages[msEnglish][Word] : Text;
}

TMsgLanguage KXMsgLanguageOfLocale(const QLocale& Locale)
{
    switch (Locale.language()) {
    case QLocale::Chinese:
        switch (Locale.territory()) {
        case QLocale::Taiwan: return msChineseTraditional;
        case QLocale::China: return msChinese;
        default: return msEnglish;  // Hong Kong, Macao, Singapore...
        }
    case QLocale::Czech: return msCzech;
    case QLocale::German: return msGerman;
    case QLocale::Greek: return msGreek;
    case QLocale::English: return msEnglish;
    case QLocale::Spanish: return msSpanish;
    case QLocale::Finnish: return msFinnish;
    case QLocale::French: return msFrench;
    case QLocale::Italian: return msItalian;
    case QLocale::Japanese: return msJapanese;
    case QLocale::Dutch: return msDutch;
    case QLocale::Polish: return msPolish;
    case QLocale::Portuguese: return msPortuguese;
    case QLocale::Russian: return msRussian;
    case QLocale::Swedish: return msSwedish;
    case QLocale::Persian: return msFarsi;
    default: return msEnglish;
    }
}

TMsgLanguage KXSystemMsgLanguage()
{
    // The system locale is looked up once and kept for the whole run, so messages do not
    // change language mid-run.
    static const TMsgLanguage Row = KXMsgLanguageOfLocale(QLocale::system());
    return Row;
}

}  // namespace Kxcoreutils
