// System and string helpers of the core unit.
#include "core/sysutils.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/system.h"

namespace Kxcoreutils {

std::function<void(QWidget*)> KXDefDialogCenter;
int64_t KXDefMinFileSize = -1;

// ---- files and folders ----

bool KXDirectoryExists(const std::string& Dir) { return platform::DirectoryExists(Dir); }

void KXForceDirectories(std::string Dir)
{
    if (Dir.empty())
        throw Exception("Cannot Create Directory");
    // "/" is where every absolute path starts: there is nothing above it to create.
    if (Dir == "/")
        return;
    if (Dir.back() == '/')
        Dir.pop_back();
    if (KXDirectoryExists(Dir))
        return;
    const size_t slash = Dir.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : Dir.substr(0, slash + 1);
    // A name without "/" is relative to the working folder, which exists.
    if (!parent.empty() && parent != Dir)
        KXForceDirectories(parent);
    platform::CreateDir(Dir);
}

int64_t _getfilesize(const std::string& FileName) { return platform::FileSize64(FileName); }

// ---- windows, memory, processor ----

QWidget* KXFindHandle(QObject* Component)
{
    // Bounded, in case an owner chain was ever made circular.
    for (int depth = 0; Component && depth < 4096; ++depth) {
        if (auto* w = qobject_cast<QWidget*>(Component))
            return w->testAttribute(Qt::WA_WState_Created) ? w : nullptr;
        // A component that is not a window is owned by its QObject parent.
        Component = Component->parent();
    }
    return nullptr;
}

void KXCenterWindow(QWidget* Wnd)
{
    if (KXDefDialogCenter) {
        KXDefDialogCenter(Wnd);
        return;
    }
    if (!Wnd)
        return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = Wnd->frameGeometry();
    // A third down rather than half: dialogs look better above the middle.
    Wnd->move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 3);
}

int64_t KXGetFreeMemory() { return platform::MemAvailable(); }

namespace {
// The block's size sits in front of it so KXSystemFree needs only the pointer; the
// header is as long as the alignment promised to callers.
constexpr int64_t kSysHeader = 32;
}  // namespace

void* KXSystemAlloc(int64_t Size)
{
    if (Size <= 0 || Size > INT64_MAX - kSysHeader)
        return nullptr;
    auto* base = static_cast<uint8_t*>(platform::SystemAlloc(Size + kSysHeader));
    if (!base)
        return nullptr;
    const int64_t total = Size + kSysHeader;
    std::memcpy(base, &total, sizeof total);
    return base + kSysHeader;
}

void KXSystemFree(void*& P)
{
    if (!P)
        return;
    uint8_t* base = static_cast<uint8_t*>(P) - kSysHeader;
    int64_t total;
    std::memcpy(&total, base, sizeof total);
    platform::SystemFree(base, total);
    P = nullptr;
}

// The views' fast copies work the same locally and over a remote display here.
bool KXIsRemoteSession() { return false; }

bool KXMMXSupported()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("mmx");
#else
    return false;
#endif
}

// ---- fonts ----

TFontStyles KXExtractStylesFromLogFont(const TLogFont* LogFont)
{
    TFontStyles s = 0;
    if (!LogFont)
        return s;
    if (LogFont->lfWeight >= 700)
        s |= fsBold;
    if (LogFont->lfItalic)
        s |= fsItalic;
    if (LogFont->lfUnderline)
        s |= fsUnderline;
    if (LogFont->lfStrikeOut)
        s |= fsStrikeOut;
    return s;
}

// ---- GUIDs ----

std::string KXConvertGUIDToString(const TGUID& GUID)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(GUID.D1), unsigned(GUID.D2), unsigned(GUID.D3), unsigned(GUID.D4[0]),
                  unsigned(GUID.D4[1]), unsigned(GUID.D4[2]), unsigned(GUID.D4[3]), unsigned(GUID.D4[4]),
                  unsigned(GUID.D4[5]), unsigned(GUID.D4[6]), unsigned(GUID.D4[7]));
    return buf;
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Value of Count hex digits at Pos, or -1 when one is not a hex digit.
int64_t HexField(const std::string& S, size_t Pos, size_t Count)
{
    int64_t v = 0;
    for (size_t i = 0; i < Count; ++i) {
        const int d = HexValue(S[Pos + i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

void KXConvertStringToGUID(const std::string& S, TGUID& GUID)
{
    GUID = TGUID();
    if (S.size() != 38 || S[0] != '{' || S[9] != '-' || S[14] != '-' || S[19] != '-' || S[24] != '-' ||
        S[37] != '}')
        return;
    TGUID g;
    const int64_t d1 = HexField(S, 1, 8), d2 = HexField(S, 10, 4), d3 = HexField(S, 15, 4);
    if (d1 < 0 || d2 < 0 || d3 < 0)
        return;
    g.D1 = static_cast<uint32_t>(d1);
    g.D2 = static_cast<uint16_t>(d2);
    g.D3 = static_cast<uint16_t>(d3);
    static constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        const int64_t b = HexField(S, kBytePos[i], 2);
        if (b < 0)
            return;
        g.D4[i] = static_cast<uint8_t>(b);
    }
    GUID = g;
}

// ---- texts ----

std::string KXFloatToStr(long double Value)
{
    if (std::isnan(Value))
        return "NAN";
    if (std::isinf(Value))
        return Value < 0 ? "-INF" : "INF";
    if (Value == 0)
        return "0";
    // 15 significant digits, correctly rounded, in "d.dddddddddddddde±x" form.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific, 14);
    std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    if (negative)
        sci.erase(0, 1);
    const size_t epos = sci.find('e');
    int exponent = std::stoi(sci.substr(epos + 1));
    std::string digits = sci.substr(0, 1) + sci.substr(2, epos - 2);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = negative ? "-" : "";
    // Fixed notation while the integer part has at most 15 digits and the value is not
    // smaller than 1E-4; scientific otherwise.
    const int pointPos = exponent + 1;  // digits before the decimal point
    if (pointPos > 15 || pointPos < -3) {
        out += digits[0];
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += "E" + std::to_string(exponent);
    } else if (pointPos <= 0) {
        out += "0." + std::string(static_cast<size_t>(-pointPos), '0') + digits;
    } else if (static_cast<size_t>(pointPos) >= digits.size()) {
        out += digits + std::string(static_cast<size_t>(pointPos) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(pointPos)) + "." + digits.substr(static_cast<size_t>(pointPos));
    }
    return out;
}

std::string KXAsciiLower(std::string S)
{
    for (char& c : S)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return S;
}

std::string KXRemoveCtrlChars(const std::string& S)
{
    std::string r;
    r.reserve(S.size());
    for (const char c : S) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u != 127)
            r += c;
    }
    return r;
}

std::string KXrgb2str(TRGB c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

std::string KXTrim(const std::string& S)
{
    size_t b = 0, e = S.size();
    while (b < e && static_cast<unsigned char>(S[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ')
        --e;
    return S.substr(b, e - b);
}

int32_t StrToIntDef(const std::string& Text, int32_t Default)
{
    const std::string s = KXTrim(Text);
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (first != last && *first == '+')
        ++first;
    int32_t v = 0;
    const auto res = std::from_chars(first, last, v);
    if (res.ec != std::errc() || res.ptr != last || first == last)
        return Default;
    return v;
}

TRGB KXstr2rgb(const std::string& S)
{
    int field[3] = {0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 3 && start <= S.size(); ++i) {
        size_t comma = S.find(',', start);
        if (comma == std::string::npos)
            comma = S.size();
        field[i] = StrToIntDef(S.substr(start, comma - start), 0);
        start = comma + 1;
    }
    TRGB c;
    // Stored as bytes: the low eight bits.
    c.r = static_cast<uint8_t>(field[0] & 0xFF);
    c.g = static_cast<uint8_t>(field[1] & 0xFF);
    c.b = static_cast<uint8_t>(field[2] & 0xFF);
    return c;
}

int64_t KXDaysFromCivil(int64_t Year, int64_t Month, int64_t Day)
{
    const int64_t y = Year - (Month <= 2);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string KXbool2str(bool b) { return b ? "1" : "0"; }

bool KXstr2bool(const std::string& S)
{
    std::string u = S;
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u == "1" || u == "TRUE" || u == "T";
}

// ---- platform bitmap palettes ----

void KXSetGrayPalette(TBitmap* Bitmap)
{
    if (!Bitmap)
        return;
    TPaletteEntry ramp[256];
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        ramp[i] = TPaletteEntry{v, v, v, 0};
    }
    // Entries past the bitmap's table are ignored by the bitmap.
    Bitmap->SetPaletteEntries(0, ramp, 256);
}

bool KXIsGrayPalette(TBitmap* Bitmap)
{
    if (!Bitmap)
        return true;
    const std::vector<TPaletteEntry> pal = Bitmap->GetPaletteEntries();
    const size_t n = pal.size() < 256 ? pal.size() : 256;
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint8_t>(i);
        if (pal[i].Red != v || pal[i].Green != v || pal[i].Blue != v)
            return false;
    }
    return true;
}

// ---- sorting ----

namespace {

// Hoare partition around the element at index P. P follows that element when a swap
// moves it, since the callbacks give no way to keep a copy of it.
void QuickSortRange(int L, int R, const std::function<int(int, int)>& Compare,
                    const std::function<void(int, int)>& Swap)
{
    int I;
    do {
        I = L;
        int J = R;
        int P = L + (R - L) / 2;
        do {
            // The bounds only matter for an inconsistent Compare.
            while (I < R && Compare(I, P) < 0)
                ++I;
            while (J > L && Compare(J, P) > 0)
                --J;
            if (I <= J) {
                if (I != J) {
                    Swap(I, J);
                    if (P == I)
                        P = J;
                    else if (P == J)
                        P = I;
                }
                ++I;
                --J;
            }
        } while (I <= J);
        if (L < J)
            QuickSortRange(L, J, Compare, Swap);
        L = I;
    } while (I < R);
}

}  // namespace

void KXQuickSort(int Count, const std::function<int(int, int)>& Compare,
                 const std::function<void(int, int)>& Swap)
{
    if (Count <= 1)
        return;
    QuickSortRange(0, Count - 1, Compare, Swap);
}

}  // namespace Kxcoreutils
