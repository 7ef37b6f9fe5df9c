// The captions of the library's dialogs: one text per language and word in kxMessages,
// looked up with an English fallback.
#pragma once

#include <string>

#include "core/coredefs.h"

class QLocale;

namespace Kxcoreutils {

// Stores Text as the caption of Word in Language (any row, msUser included). Ids outside
// the table are ignored.
void KXSetTranslationWord(TMsgLanguage Language, TMsgLanguageWords Word, const std::string& Text);

// The caption to show. msSystem stands for the row of the system locale; an empty text
// falls back to English (and stays empty when English lacks it too). Ids outside the
// table give "".
std::string kxmsg(TMsgLanguageWords Word, TMsgLanguage Language);

// The row of a locale: Chinese by territory (Taiwan traditional, China simplified),
// languages without a row of their own English.
TMsgLanguage KXMsgLanguageOfLocale(const QLocale& Locale);

// The row that msSystem stands for: QLocale::system(), read on the first call only.
TMsgLanguage KXSystemMsgLanguage();

}  // namespace Kxcoreutils
