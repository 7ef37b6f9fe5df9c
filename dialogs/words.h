// The built-in texts of the dialog word table.
#pragma once

namespace Kxwords {

// Writes the built-in captions of every language from msEnglish to msChineseTraditional into
// kxMessages, each entry replacing what it held. Rows msSystem and msUser are not touched, nor
// is the Polish KXMSG_RATE, which has no built-in text (it reads as English). Run once at
// library start, before any dialog exists; a later call restores the built-in texts.
void KXSetDefaultTranslationWords();

}  // namespace Kxwords
