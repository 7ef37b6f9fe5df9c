// Core helpers: short-write detection, 64-bit halves arithmetic, version tests, and
// locale-proof parsing of numbers typed by users.
#include "core/coreutils.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace Kxcoreutils {

void SafeStreamWrite(TStream* Stream, std::atomic<bool>& Aborting, const void* Buffer, int64_t Count)
{
    if (Stream->Write(Buffer, Count) < Count)
        Aborting = true;
}

bool KXAdd64(uint32_t ALo, uint32_t AHi, uint32_t BLo, uint32_t BHi, uint32_t& RLo, uint32_t& RHi)
{
    const uint64_t a = (uint64_t(AHi) << 32) | ALo;
    const uint64_t b = (uint64_t(BHi) << 32) | BLo;
    const uint64_t r = a + b;
    RLo = static_cast<uint32_t>(r);
    RHi = static_cast<uint32_t>(r >> 32);
    return r < a;
}

bool KXGreater64(uint32_t ALo, uint32_t AHi, uint32_t BLo, uint32_t BHi)
{
    return ((uint64_t(AHi) << 32) | ALo) > ((uint64_t(BHi) << 32) | BLo);
}

void KXMul64(uint32_t A, uint32_t B, uint32_t& RLo, uint32_t& RHi)
{
    const uint64_t r = uint64_t(A) * B;
    RLo = static_cast<uint32_t>(r);
    RHi = static_cast<uint32_t>(r >> 32);
}

bool KXIs_Win2000_ME_XP() { return true; }
bool KXIs_XP() { return false; }
bool KXIs_98() { return false; }

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [sign] digits [. digits] [(e|E) [sign] digits], at least one mantissa digit, nothing
// else: strtold alone would also take hexadecimal, "inf" and "nan".
bool IsPlainNumber(const std::string& s)
{
    size_t i = 0, n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < n && IsDigit(s[i]))
        ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && IsDigit(s[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t exp = 0;
        while (i < n && IsDigit(s[i]))
            ++i, ++exp;
        if (exp == 0)
            return false;
    }
    return i == n;
}

locale_t CLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool TextToFloat(const std::string& Text, long double& Value)
{
    size_t b = 0, e = Text.size();
    while (b < e && IsSpace(Text[b]))
        ++b;
    while (e > b && IsSpace(Text[e - 1]))
        --e;
    const std::string s = Text.substr(b, e - b);
    if (!IsPlainNumber(s))
        return false;
    char* end = nullptr;
    const long double v = strtold_l(s.c_str(), &end, CLocale());
    if (end != s.c_str() + s.size() || std::isinf(v) || std::isnan(v))
        return false;
    Value = v;
    return true;
}

}  // namespace

long double KXStrToFloatDef(const std::string& Text, long double Default)
{
    long double v;
    if (TextToFloat(Text, v))
        return v;
    std::string t = Text;
    if (const size_t comma = t.find(','); comma != std::string::npos)
        t[comma] = '.';
    else if (const size_t point = t.find('.'); point != std::string::npos)
        t[point] = ',';
    if (TextToFloat(t, v))
        return v;
    return Default;
}

}  // namespace Kxcoreutils
