// The eighteen per-format renderers of TKXBitmap: one source pixel per destination pixel
// through the column and row tables, with the display settings, the alpha mix and the
// layer blend of the colour formats.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "core/bitmap.h"
#include "core/blend.h"
#include "core/colorconv.h"
#include "core/render.h"

using Kxcoreutils::pixels::LoadF32;
using Kxcoreutils::pixels::LoadU16;
using Kxcoreutils::pixels::TruncSat;
using Kxcoreutils::pixels::TruncValue;

namespace Kxcoreutils::render {

const uint8_t* TRowCache::Get(int Row)
{
    if (Row != FRow) {
        FPtr = FImage->GetScanLine(Row);
        FRow = Row;
    }
    return FPtr;
}

namespace {

inline uint8_t ClampByte(double v)
{
    if (!(v > 0))  // NaN too
        return 0;
    return v >= 255 ? 255 : static_cast<uint8_t>(v);
}

}  // namespace

TGreyWindow::TGreyWindow(double BlackValue, double WhiteValue)
    : Stretch(WhiteValue != BlackValue), Black(BlackValue), White(WhiteValue), b(TruncValue(BlackValue)),
      w(TruncValue(WhiteValue))
{
}

uint8_t TGreyWindow::Level(int64_t v) const
{
    if (!Stretch)
        return static_cast<uint8_t>(v);
    const int64_t c = std::min(std::max(v, b), w);
    // In doubles: limits far apart make c - b exceed every integer type.
    return ClampByte((static_cast<double>(c) - static_cast<double>(b)) / (White - Black) * 255);
}

uint8_t FloatLevel(float v, double Black, double White)
{
    if (White == Black)
        return ClampByte(static_cast<double>(v) * 255);
    const double c = std::min(std::max(static_cast<double>(v), Black), White);
    return ClampByte((c - Black) / (White - Black) * 255);
}

}  // namespace Kxcoreutils::render

namespace {

using namespace Kxcoreutils::render;

// The checked range a renderer draws: rows y1..y2 of Rows, columns x1..x2, the tables
// positioned at x1 and y1.
struct TSpan {
    uint8_t* const* Rows;
    const int32_t* XLUT;
    const int32_t* YLUT;
    int x1, y1, x2, y2;
};

inline void Put(uint8_t* d, uint8_t b, uint8_t g, uint8_t r)
{
    d[0] = b;
    d[1] = g;
    d[2] = r;
}

inline void PutGrey(uint8_t* d, uint8_t v)
{
    d[0] = d[1] = d[2] = v;
}

// Calls Row(source row, destination pixels, count) for each destination row of the span.
// Repeat: a row whose source row equals the previous one's is copied from the previous row
// instead (its drawn span only: the rest of the row is not this call's).
template <class RowFn>
void SpanRows(const TSpan& S, bool Repeat, RowFn Row)
{
    const int n = S.x2 - S.x1 + 1;
    const int64_t at = int64_t(S.x1) * 3;
    int prev = -1;
    for (int y = S.y1; y <= S.y2; ++y) {
        const int sy = S.YLUT[y - S.y1];
        uint8_t* d = S.Rows[y] + at;
        if (Repeat && y > S.y1 && sy == prev) {
            std::memmove(d, S.Rows[y - 1] + at, static_cast<size_t>(n) * 3);
            continue;
        }
        prev = sy;
        Row(sy, d, n);
    }
}

// Every destination pixel from Px(source row, source column, destination pixel).
template <class Px>
void PlainRows(TKXBitmap* Src, const TSpan& S, bool Repeat, Px px)
{
    TRowCache rows(Src);
    SpanRows(S, Repeat, [&](int sy, uint8_t* d, int n) {
        const uint8_t* s = rows.Get(sy);
        for (int i = 0; i < n; ++i, d += 3)
            px(s, S.XLUT[i], d);
    });
}

// Each destination channel d moves toward the colour c that Px(source row, column,
// destination pixel, c) gives, by the weight w = min(Opacity, a): d + ((w (c - d)) shr 8).
// a is the alpha byte of the source pixel, or of the opacity row without an alpha layer.
template <class Px>
void AlphaRows(TKXBitmap* Src, TKXBitmap* Alpha, const uint8_t* OpacityRow, int Opacity, const TSpan& S,
               bool Repeat, Px px)
{
    std::vector<uint8_t> flat;
    if (!Alpha && !OpacityRow) {
        flat.assign(static_cast<size_t>(std::max(Src->GetWidth(), 0)), static_cast<uint8_t>(Opacity));
        OpacityRow = flat.data();
    }
    TRowCache rows(Src);
    std::optional<TRowCache> alphaRows;
    if (Alpha)
        alphaRows.emplace(Alpha);
    SpanRows(S, Repeat, [&](int sy, uint8_t* d, int n) {
        const uint8_t* s = rows.Get(sy);
        const uint8_t* a = alphaRows ? alphaRows->Get(sy) : OpacityRow;
        for (int i = 0; i < n; ++i, d += 3) {
            const int sx = S.XLUT[i];
            const int w = std::min<int>(Opacity, a[sx]);
            if (w == 0)
                continue;
            uint8_t c[3];
            px(s, sx, d, c);
            for (int k = 0; k < 3; ++k)
                d[k] = static_cast<uint8_t>(d[k] + ((w * (c[k] - d[k])) >> 8));
        }
    });
}

// The contrast factor of both adjustments: 1 - sqrt(-c) / 10 below 0, c / 10 + 1 above.
double ContrastFactor(int32_t Contrast)
{
    return Contrast < 0 ? 1 - std::sqrt(-static_cast<double>(Contrast)) / 10 : static_cast<double>(Contrast) / 10 + 1;
}

// The Contrast and ChannelOffset adjustment of 8-bit channels as three tables:
// clamp(((c + offset - 128) k) div 65536 + 128).
struct TAdjust8 {
    uint8_t r[256], g[256], b[256];

    explicit TAdjust8(TKXBitmap* Image)
    {
        const double f = ContrastFactor(Image->Contrast);
        // Beyond these bounds every non-zero product saturates the same way, so limiting
        // keeps the results and the products inside 64 bits.
        const int64_t k = std::clamp<int64_t>(TruncValue(f * 65536), -(int64_t(1) << 38), int64_t(1) << 38);
        Fill(r, Image->GetChannelOffset(0), k);
        Fill(g, Image->GetChannelOffset(1), k);
        Fill(b, Image->GetChannelOffset(2), k);
    }

    static void Fill(uint8_t* t, int32_t Offset, int64_t k)
    {
        for (int c = 0; c < 256; ++c) {
            const int64_t v = std::clamp<int64_t>(int64_t(c) + Offset - 128, -(int64_t(1) << 24), int64_t(1) << 24);
            t[c] = static_cast<uint8_t>(std::clamp<int64_t>(v * k / 65536 + 128, 0, 255));
        }
    }
};

// The same on 16-bit words, giving bytes: clamp(Trunc((word + offset - 32768) f + 32768) shr 8).
struct TAdjust16 {
    double f;
    int64_t off[3];

    explicit TAdjust16(TKXBitmap* Image)
    {
        f = ContrastFactor(Image->Contrast);
        for (int i = 0; i < 3; ++i)
            off[i] = Image->GetChannelOffset(i);
    }

    uint8_t Channel(uint16_t Word, int Index) const
    {
        const int64_t v = TruncValue(static_cast<double>(Word + off[Index] - 32768) * f + 32768);
        return v < 0 ? 0 : static_cast<uint8_t>(std::min<int64_t>(v >> 8, 255));
    }
};

bool Adjusts(TKXBitmap* Image, TKXRenderOperation Operation)
{
    return Image->GetHasChannelOffset() || Image->Contrast != 0 || Operation != kxlNormal;
}

TSpan Span(uint8_t* const* Rows, const int32_t* XLUT, const int32_t* YLUT, int x1, int y1, int x2, int y2)
{
    return TSpan{Rows, XLUT, YLUT, x1, y1, x2, y2};
}

// kx1g: a set bit is white.
inline uint8_t Bit(const uint8_t* s, int sx)
{
    return ((s[sx >> 3] >> (7 - (sx & 7))) & 1) ? 255 : 0;
}

// kx8p colours, black beyond the palette.
struct TPaletteColors {
    TRGB c[256];
    explicit TPaletteColors(TKXBitmap* Image)
    {
        const int n = std::min(Image->GetPaletteLen(), 256);
        for (int i = 0; i < n; ++i)
            c[i] = Image->GetPalette(i);
    }
};

// The grey levels of a kx8g row.
struct TGreyTable {
    uint8_t v[256];
    explicit TGreyTable(TKXBitmap* Image)
    {
        const TGreyWindow win(Image->BlackValue, Image->WhiteValue);
        for (int i = 0; i < 256; ++i)
            v[i] = win.Level(i);
    }
};

inline void Lab(const uint8_t* p, uint8_t* d)
{
    TCIELab lab;
    lab.l = p[0];
    lab.a = static_cast<int8_t>(p[1]);
    lab.b = static_cast<int8_t>(p[2]);
    const TRGB c = Kxcoreutils::KXCIELAB2RGB(lab);
    Put(d, c.b, c.g, c.r);
}

inline void Cmyk(const uint8_t* p, uint8_t* d)
{
    const TRGB c = Kestrixio::KXCMYK2RGB(TCMYK{p[0], p[1], p[2], p[3]});
    Put(d, c.b, c.g, c.r);
}

}  // namespace

// ---------------------------------------------------------------------------
// kx24RGB

void TKXBitmap::Render_kx24RGB(uint8_t* const* ScanLines, TKXBitmap* /*Dest*/, const int32_t* XLUT,
                               const int32_t* YLUT, int xSrc, int ySrc, int xDst, int yDst, int x1, int y1, int x2,
                               int y2, int /*xstep*/, int /*ystep*/, bool SolidBackground,
                               TKXRenderOperation RenderOperation)
{
    if (!XLUT || !YLUT) {
        // 1:1 without adjustment: row spans.
        const size_t bytes = static_cast<size_t>(x2 - x1 + 1) * 3;
        const int64_t from = (int64_t(x1) + xSrc - xDst) * 3;
        for (int y = y1; y <= y2; ++y)
            std::memcpy(ScanLines[y] + int64_t(x1) * 3, GetScanLine(y + ySrc - yDst) + from, bytes);
        return;
    }
    const TSpan s = Span(ScanLines, XLUT, YLUT, x1, y1, x2, y2);
    if (Adjusts(this, RenderOperation)) {
        const TAdjust8 adj(this);
        PlainRows(this, s, SolidBackground, [&](const uint8_t* r, int sx, uint8_t* d) {
            const uint8_t* p = r + int64_t(sx) * 3;
            TRGB c, o;
            c.b = adj.b[p[0]];
            c.g = adj.g[p[1]];
            c.r = adj.r[p[2]];
            o.b = d[0];
            o.g = d[1];
            o.r = d[2];
            Kxcoreutils::KXBlend(c, o, RenderOperation);
            Put(d, o.b, o.g, o.r);
        });
        return;
    }
    PlainRows(this, s, SolidBackground, [](const uint8_t* r, int sx, uint8_t* d) {
        const uint8_t* p = r + int64_t(sx) * 3;
        Put(d, p[0], p[1], p[2]);
    });
}

void TKXBitmap::Render_kx24RGB_alpha(uint8_t* const* ScanLines, TKXBitmap* /*Dest*/, int Opacity, bool useAlpha,
                                     const uint8_t* OpacityRow, const int32_t* XLUT, const int32_t* YLUT,
                                     int /*xSrc*/, int /*ySrc*/, int /*xDst*/, int /*yDst*/, int x1, int y1, int x2,
                                     int y2, int /*xstep*/, int /*ystep*/, bool SolidBackground,
                                     TKXRenderOperation RenderOperation)
{
    const TSpan s = Span(ScanLines, XLUT, YLUT, x1, y1, x2, y2);
    TKXBitmap* alpha = useAlpha ? FAlphaChannel.get() : nullptr;
    if (Adjusts(this, RenderOperation)) {
        const TAdjust8 adj(this);
        AlphaRows(this, alpha, OpacityRow, Opacity, s, SolidBackground,
                  [&](const uint8_t* r, int sx, const uint8_t* d, uint8_t* c) {
                      const uint8_t* p = r + int64_t(sx) * 3;
                      TRGB a, o;
                      a.b = adj.b[p[0]];
                      a.g = adj.g[p[1]];
                      a.r = adj.r[p[2]];
                      o.b = d[0];
                      o.g = d[1];
                      o.r = d[2];
                      Kxcoreutils::KXBlend(a, o, RenderOperation);
                      Put(c, o.b, o.g, o.r);
                  });
        return;
    }
    AlphaRows(this, alpha, OpacityRow, Opacity, s, SolidBackground,
              [](const uint8_t* r, int sx, const uint8_t*, uint8_t* c) {
                  const uint8_t* p = r + int64_t(sx) * 3;
                  Put(c, p[0], p[1], p[2]);
              });
}

// ---------------------------------------------------------------------------
// kx48RGB: words red, green, blue

void TKXBitmap::Render_kx48RGB(uint8_t* const* ScanLines, TKXBitmap* /*Dest*/, const int32_t* XLUT,
                               const int32_t* YLUT, int /*xSrc*/, int /*ySrc*/, int /*xDst*/, int /*yDst*/, int x1,
                               int y1, int x2, int y2, int /*xstep*/, int /*ystep*/, bool /*SolidBackground*/,
                               TKXRenderOperation RenderOperation)
{
    const TSpan s = Span(ScanLines, XLUT, YLUT, x1, y1, x2, y2);
    if (Adjusts(this, RenderOperation)) {
        const TAdjust16 adj(this);
        PlainRows(this, s, false, [&](const uint8_t* r, int sx, uint8_t* d) {
            const uint8_t* p = r + int64_t(sx) * 6;
            TRGB c, o;
            c.r = adj.Channel(LoadU16(p), 0);
            c.g = adj.Channel(LoadU16(p + 2), 1);
            c.b = adj.Channel(LoadU16(p + 4), 2);
            o.b = d[0];
            o.g = d[1];
            o.r = d[2];
            Kxcoreutils::KXBlend(c, o, RenderOperation);
            Put(d, o.b, o.g, o.r);
        });
        return;
    }
    PlainRows(this, s, false, [](const uint8_t* r, int sx, uint8_t* d) {
        const uint8_t* p = r + int64_t(sx) * 6;
        Put(d, static_cast<uint8_t>(LoadU16(p + 4) >> 8), static_cast<uint8_t>(LoadU16(p + 2) >> 8),
            static_cast<uint8_t>(LoadU16(p) >> 8));
    });
}

void TKXBitmap::Render_kx48RGB_alpha(uint8_t* const* ScanLines, TKXBitmap* /*Dest*/, int Opacity, bool useAlpha,
                                     const uint8_t* OpacityRow, const int32_t* XLUT, const int32_t* YLUT,
                                     int /*xSrc*/, int /*ySrc*/, int /*xDst*/, int /*yDst*/, int x1, int y1, int x2,
                                     int y2, int /*xstep*/, int /*ystep*/, bool /*SolidBackground*/,
                                     TKXRenderOperation RenderOperation)
{
    const TSpan s = Span(ScanLines, XLUT, YLUT, x1, y1, x2, y2);
    TKXBitmap* alpha = useAlpha ? FAlphaChannel.get() : nullptr;
    if (Adjusts(this, RenderOperation)) {
        const TAdjust16 adj(this);
        AlphaRows(this, alpha, OpacityRow, Opacity, s, false,
                  [&](const uint8_t* r, int sx, const uint8_t* d, uint8_t* c) {
                      const uint8_t* p = r + int64_t(sx) * 6;
                      TRGB a, o;
                      a.r = adj.Channel(LoadU16(p), 0);
                      a.g = adj.Channel(LoadU16(p + 2), 1);
                      a.b = adj.Channel(LoadU16(p + 4), 2);
                      o.b = d[0];
                      o.g = d[1];
                      o.r = d[2];
                      Kxcoreutils::KXBlend(a, o, RenderOperation);
                      Put(c, o.b, o.g, o.r);
                  });
        return;
    }
    AlphaRows(this, alpha, OpacityRow, Opacity, s, false, [](const uint8_t* r, int sx, const uint8_t*, uint8_t* c) {
        const uint8_t* p = r + int64_t(sx) * 6;
        Put(c, static_cast<uint8_t>(LoadU16(p + 4) >> 8), static_cast<uint8_t>(LoadU16(p + 2) >> 8),
            static_cast<uint8_t>(LoadU16(p) >> 8));
    });
}

// ---------------------------------------------------------------------------
// The one-channel and converted formats: a plain and an alpha renderer around one pixel
// function each.

#define KX_RENDER_PLAIN(Name, Setup, Repeat, Pixel)                                                                \
    void TKXBitmap::Name(uint8_t* const* ScanLines, TKXBitmap* /*Dest*/, const int32_t* XLUT, const int32_t* YLUT, \
                         int /*xSrc*/, int /*ySrc*/, int /*xDst*/, int /*yDst*/, int x1, int y1, int x2, int y2,   \
                         int /*xstep*/, int /*ystep*/, bool SolidBackground)                                       \
    {                                                                                                              \
        Setup;                                                                                                     \
        PlainRows(this, Span(ScanLines, XLUT, YLUT, x1, y1, x2, y2), (Repeat) && SolidBackground,                  \
                  [&](const uint8_t* r, int sx, uint8_t* c) { Pixel; });                                          \
    }                                                                                                              \
    void TKXBitmap::Name##_alpha(uint8_t* const* ScanLines, TKXBitmap* /*Dest*/, int Opacity, bool useAlpha,        \
                                 const uint8_t* OpacityRow, const int32_t* XLUT, const int32_t* YLUT, int /*xSrc*/, \
                                 int /*ySrc*/, int /*xDst*/, int /*yDst*/, int x1, int y1, int x2, int y2,         \
                                 int /*xstep*/, int /*ystep*/, bool SolidBackground)                               \
    {                                                                                                              \
        Setup;                                                                                                     \
        AlphaRows(this, useAlpha ? FAlphaChannel.get() : nullptr, OpacityRow, Opacity,                            \
                  Span(ScanLines, XLUT, YLUT, x1, y1, x2, y2), (Repeat) && SolidBackground,                        \
                  [&](const uint8_t* r, int sx, const uint8_t*, uint8_t* c) { Pixel; });                          \
    }

KX_RENDER_PLAIN(Render_kx1g, , true, PutGrey(c, Bit(r, sx)))

KX_RENDER_PLAIN(Render_kx8g, const TGreyTable grey(this), false, PutGrey(c, grey.v[r[sx]]))

// Nothing at all without a palette.
KX_RENDER_PLAIN(Render_kx8p, if (GetPaletteLen() <= 0 || !FPalette) return; const TPaletteColors pal(this), false,
                const TRGB& p = pal.c[r[sx]];
                Put(c, p.b, p.g, p.r))

KX_RENDER_PLAIN(Render_kx16g, const TGreyWindow win(BlackValue, WhiteValue), false,
                const uint16_t v = LoadU16(r + int64_t(sx) * 2);
                PutGrey(c, win.Stretch ? win.Level(v) : static_cast<uint8_t>(v >> 8)))

KX_RENDER_PLAIN(Render_kx32f, const double black = BlackValue; const double white = WhiteValue, false,
                PutGrey(c, FloatLevel(LoadF32(r + int64_t(sx) * 4), black, white)))

KX_RENDER_PLAIN(Render_kxCMYK, , false, Cmyk(r + int64_t(sx) * 4, c))

KX_RENDER_PLAIN(Render_kxCIELab, , false, Lab(r + int64_t(sx) * 3, c))

#undef KX_RENDER_PLAIN
