// Core helpers: short-write detection, 64-bit halves arithmetic, version tests, and
// locale-proof parsing of numbers typed by users.
#include "core/coreutils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "platform/canvas.h"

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

namespace Kxcoreutils {

void KXDraw3DRect(TCanvas* Canvas, int x1, int y1, int x2, int y2, TColor TopLeftColor, TColor BottomRightColor)
{
    if (!Canvas)
        return;
    TPen* pen = Canvas->GetPen();
    pen->SetStyle(psSolid);
    pen->SetMode(pmCopy);
    pen->SetWidth(1);
    pen->SetColor(TopLeftColor);
    Canvas->MoveTo(x1, y2);
    Canvas->LineTo(x1, y1);
    Canvas->LineTo(x2, y1);
    pen->SetColor(BottomRightColor);
    Canvas->MoveTo(x1, y2);
    Canvas->LineTo(x2, y2);
    Canvas->LineTo(x2, y1);
}

TKXDrawDib* KXDrawDibOpen() { return new TKXDrawDib; }

bool KXDrawDibClose(TKXDrawDib* Context)
{
    if (!Context)
        return false;
    delete Context;
    return true;
}

int KXDrawDibRealize(TKXDrawDib*, TCanvas*, bool) { return 0; }

TRasterRef KXDibRaster(const TKXDibInfoHeader* Header, const void* Bits, const TRGBA* Colors, int ColorCount)
{
    TRasterRef r;
    if (!Header || !Bits || Header->biCompression != 0 || Header->biWidth <= 0 || Header->biHeight == 0 ||
        Header->biHeight == INT32_MIN)
        return r;
    const int bits = Header->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return r;
    const int64_t height = Header->biHeight < 0 ? -int64_t(Header->biHeight) : Header->biHeight;
    const int64_t rowBytes = ((int64_t(Header->biWidth) * bits + 31) / 32) * 4;
    // A stated image size smaller than the rows need means the bits are not all there.
    if (Header->biSizeImage != 0 && int64_t(Header->biSizeImage) < rowBytes * height)
        return r;
    const auto* base = static_cast<const uint8_t*>(Bits);
    r.Width = Header->biWidth;
    r.Height = int(height);
    r.BitCount = bits == 16 ? 15 : bits;
    if (Header->biHeight > 0) {
        r.TopRow = base + rowBytes * (height - 1);
        r.RowStep = -rowBytes;
    } else {
        r.TopRow = base;
        r.RowStep = rowBytes;
    }
    if (bits <= 8 && Colors && ColorCount > 0) {
        const int n = std::min(ColorCount, 1 << bits);
        for (int i = 0; i < n; ++i)
            r.Colors.push_back(qRgb(Colors[i].r, Colors[i].g, Colors[i].b));
    }
    return r;
}

bool KXDrawDibDraw(TKXDrawDib* Context, TCanvas* DC, int xDst, int yDst, int dxDst, int dyDst,
                   const TKXDibInfoHeader* Header, const void* Bits, int xSrc, int ySrc, int dxSrc, int dySrc,
                   uint32_t, const TRGBA* Colors, int ColorCount)
{
    if (!DC)
        return false;
    const TRasterRef raster = KXDibRaster(Header, Bits, Colors, ColorCount);
    if (!raster.Valid())
        return false;
    if (dxDst == -1)
        dxDst = dxSrc;
    if (dyDst == -1)
        dyDst = dySrc;
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0)
        return false;
    // A plain source copy whatever the canvas was left with.
    const TCopyMode mode = DC->GetCopyMode();
    DC->SetCopyMode(cmSrcCopy);
    const int64_t right = int64_t(xDst) + dxDst, bottom = int64_t(yDst) + dyDst;
    const int64_t sRight = int64_t(xSrc) + dxSrc, sBottom = int64_t(ySrc) + dySrc;
    if (right <= INT32_MAX && bottom <= INT32_MAX && sRight <= INT32_MAX && sBottom <= INT32_MAX)
        DC->StretchBlt(Rect(xDst, yDst, int32_t(right), int32_t(bottom)), raster,
                       Rect(xSrc, ySrc, int32_t(sRight), int32_t(sBottom)));
    DC->SetCopyMode(mode);
    if (Context)
        ++Context->Draws;
    return true;
}

bool KXDrawDibDraw(TKXDrawDib* Context, TCanvas* DC, int xDst, int yDst, int dxDst, int dyDst, const TKXDibInfo* Info,
                   const void* Bits, int xSrc, int ySrc, int dxSrc, int dySrc, uint32_t Flags)
{
    if (!Info)
        return false;
    return KXDrawDibDraw(Context, DC, xDst, yDst, dxDst, dyDst, &Info->Header, Bits, xSrc, ySrc, dxSrc, dySrc, Flags,
                         Info->Colors, 2);
}

}  // namespace Kxcoreutils
