// System and string helpers: folders, windows, memory, fonts, GUIDs, the texts of the
// parameter files, grey palettes of platform bitmaps and a callback-driven sort.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/coredefs.h"

class QObject;
class QWidget;
class TBitmap;

namespace Kxcoreutils {

// When set, centres the library's dialogs instead of KXCenterWindow's own placement.
extern std::function<void(QWidget*)> KXDefDialogCenter;
// Memory/file threshold of new images; -1 = decide from the free memory.
extern int64_t KXDefMinFileSize;

// ---- files and folders ----

bool KXDirectoryExists(const std::string& Dir);
// Creates Dir and its missing parents; raises Exception("Cannot Create Directory") for
// an empty name. A failed creation is silent: test KXDirectoryExists when it matters.
void KXForceDirectories(std::string Dir);
// Size of a file in bytes, -1 when it cannot be opened (also for a folder).
int64_t _getfilesize(const std::string& FileName);

// ---- windows, memory, processor ----

// Moves a window to the middle of the screen horizontally and a third down, unless the
// KXDefDialogCenter hook is set, which then does the job alone.
void KXCenterWindow(QWidget* Wnd);
// The first window on Component's owner chain (Component itself, else its QObject
// parents) when that window has been created (shown at least once); nullptr when it has
// not, or when the chain holds no window. Never creates one.
QWidget* KXFindHandle(QObject* Component);
// Bytes of memory available without swapping.
int64_t KXGetFreeMemory();
// A zeroed block straight from the kernel, 32-byte aligned; nullptr when refused.
void* KXSystemAlloc(int64_t Size);
// Releases a KXSystemAlloc block and sets P to nullptr.
void KXSystemFree(void*& P);
bool KXIsRemoteSession();
bool KXMMXSupported();

// ---- fonts ----

struct TLogFont {
    int32_t lfWeight = 400;
    uint8_t lfItalic = 0;
    uint8_t lfUnderline = 0;
    uint8_t lfStrikeOut = 0;
};

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;  // a set of TFontStyle bits

// Empty for nullptr; bold from weight 700 up.
TFontStyles KXExtractStylesFromLogFont(const TLogFont* LogFont);

// ---- GUIDs ----

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0, D3 = 0;
    uint8_t D4[8] = {};
};
inline bool operator==(const TGUID& a, const TGUID& b)
{
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.D4[i] != b.D4[i])
            return false;
    return true;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
std::string KXConvertGUIDToString(const TGUID& GUID);
// The inverse, either case; a malformed text gives the null GUID.
void KXConvertStringToGUID(const std::string& S, TGUID& GUID);

// ---- texts of the parameter files ----

// General format, up to 15 significant digits, always "." (never the locale's).
std::string KXFloatToStr(long double Value);
std::string KXRemoveCtrlChars(const std::string& S);
// S without the spaces and control characters at either end.
std::string KXTrim(const std::string& S);
// A decimal integer with an optional sign that fits 32 bits (blanks around it allowed),
// else Default.
int32_t StrToIntDef(const std::string& Text, int32_t Default);
// S with the ASCII letters A-Z in lower case (other bytes, UTF-8 included, unchanged).
std::string KXAsciiLower(std::string S);
std::string KXrgb2str(TRGB c);
// "r,g,b"; fields trimmed, a missing or bad field is 0; never raises.
TRGB KXstr2rgb(const std::string& S);
// Days from 1 January 1970 of a proleptic Gregorian date (year, month 1-12, day).
int64_t KXDaysFromCivil(int64_t Year, int64_t Month, int64_t Day);
std::string KXbool2str(bool b);
bool KXstr2bool(const std::string& S);

// ---- platform bitmap palettes ----

void KXSetGrayPalette(TBitmap* Bitmap);
// True when every colour-table entry i is (i, i, i), also for an empty table.
bool KXIsGrayPalette(TBitmap* Bitmap);

// ---- sorting ----

// Sorts items 0..Count-1 of any container through the two callbacks.
void KXQuickSort(int Count, const std::function<int(int, int)>& Compare,
                 const std::function<void(int, int)>& Swap);

}  // namespace Kxcoreutils
