// The drawing surface: own pixel writes for exact shapes and copies, QPainter coverage
// masks for text, hatches, wide pens and curves.
#include "platform/canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <set>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include "platform/bitmap.h"

namespace {

__extension__ using u128 = unsigned __int128;

// Raster operations on stored pixel values.
enum TRop { ropCopy, ropXor, ropNot, ropAnd, ropOr, ropNotCopy, ropBlack, ropWhite };

TRop RopOfPenMode(TPenMode Mode)
{
    switch (Mode) {
    case pmNot: return ropNot;
    case pmXor: return ropXor;
    default: return ropCopy;
    }
}

TRop RopOfCopyMode(TCopyMode Mode)
{
    switch (Mode) {
    case cmSrcInvert: return ropXor;
    case cmSrcAnd: return ropAnd;
    case cmSrcPaint: return ropOr;
    case cmNotSrcCopy: return ropNotCopy;
    case cmDstInvert: return ropNot;
    case cmBlackness: return ropBlack;
    case cmWhiteness: return ropWhite;
    default: return ropCopy;
    }
}

inline TColor MakeColor(int r, int g, int b) { return r | (g << 8) | (b << 16); }
inline TColor QRgbToColor(QRgb c) { return MakeColor(qRed(c), qGreen(c), qBlue(c)); }

// The stored value of pixel x of a row.
inline uint32_t ReadRaw(const uint8_t* row, int x, int bits, bool lsb)
{
    switch (bits) {
    case 32: {
        uint32_t v;
        std::memcpy(&v, row + int64_t(x) * 4, 4);
        return v & 0xFFFFFF;
    }
    case 24: {
        const uint8_t* p = row + int64_t(x) * 3;
        return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16);
    }
    case 16:
    case 15: {
        uint16_t v;
        std::memcpy(&v, row + int64_t(x) * 2, 2);
        return v;
    }
    case 8: return row[x];
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 1: return lsb ? (row[x >> 3] >> (x & 7)) & 1 : (row[x >> 3] >> (7 - (x & 7))) & 1;
    default: return 0;
    }
}

inline void WriteRaw(uint8_t* row, int x, int bits, bool lsb, uint32_t v)
{
    switch (bits) {
    case 32: {
        const uint32_t w = v | 0xFF000000u;  // RGB32 keeps its unused byte at 255
        std::memcpy(row + int64_t(x) * 4, &w, 4);
        break;
    }
    case 24: {
        uint8_t* p = row + int64_t(x) * 3;
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        break;
    }
    case 16:
    case 15: {
        const uint16_t w = uint16_t(v);
        std::memcpy(row + int64_t(x) * 2, &w, 2);
        break;
    }
    case 8: row[x] = uint8_t(v); break;
    case 4: {
        const int shift = (x & 1) ? 0 : 4;
        row[x >> 1] = uint8_t((row[x >> 1] & ~(0xF << shift)) | ((v & 0xF) << shift));
        break;
    }
    case 1: {
        const uint8_t bit = lsb ? uint8_t(1 << (x & 7)) : uint8_t(0x80 >> (x & 7));
        if (v & 1)
            row[x >> 3] |= bit;
        else
            row[x >> 3] &= uint8_t(~bit);
        break;
    }
    default: break;
    }
}

inline uint32_t ValueMask(int bits)
{
    switch (bits) {
    case 32:
    case 24: return 0xFFFFFF;
    case 16: return 0xFFFF;
    case 15: return 0x7FFF;
    case 8: return 0xFF;
    case 4: return 0xF;
    case 1: return 1;
    default: return 0;
    }
}

inline int Expand5(int c) { return (c << 3) | (c >> 2); }
inline int Expand6(int c) { return (c << 2) | (c >> 4); }

// The colour of a stored value of a non-indexed format.
inline TColor DirectColor(uint32_t v, int bits, bool swap)
{
    switch (bits) {
    case 32: return MakeColor((v >> 16) & 255, (v >> 8) & 255, v & 255);
    case 24: return swap ? TColor(v) : MakeColor((v >> 16) & 255, (v >> 8) & 255, v & 255);
    case 16: return MakeColor(Expand5((v >> 11) & 31), Expand6((v >> 5) & 63), Expand5(v & 31));
    case 15: return MakeColor(Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31));
    default: return 0;
    }
}

inline uint32_t DirectValue(TColor c, int bits, bool swap)
{
    const uint32_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    switch (bits) {
    case 32: return (r << 16) | (g << 8) | b;
    case 24: return swap ? (r | (g << 8) | (b << 16)) : ((r << 16) | (g << 8) | b);
    case 16: return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    case 15: return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    default: return 0;
    }
}

// The colour table an indexed raster without one reads with: greys, or black and white.
std::vector<QRgb> DefaultColors(int bits)
{
    std::vector<QRgb> t;
    if (bits == 1) {
        t = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    } else if (bits == 4 || bits == 8) {
        const int n = 1 << bits, step = 255 / (n - 1);
        for (int i = 0; i < n; ++i)
            t.push_back(qRgb(i * step, i * step, i * step));
    }
    return t;
}

bool IsIndexed(int bits) { return bits == 1 || bits == 4 || bits == 8; }

QRect BoundsOf(int w, int h) { return QRect(0, 0, std::max(w, 0), std::max(h, 0)); }

// A rectangle in 64 bits, to clip huge coordinates without overflow.
struct TRect64 {
    int64_t L, T, R, B;
    bool Empty() const { return R <= L || B <= T; }
};

TRect64 Clip64(TRect64 a, const QRect& b)
{
    return {std::max<int64_t>(a.L, b.left()), std::max<int64_t>(a.T, b.top()),
            std::min<int64_t>(a.R, int64_t(b.left()) + b.width()), std::min<int64_t>(a.B, int64_t(b.top()) + b.height())};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// rectangles

TRect IntersectRect(const TRect& a, const TRect& b)
{
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
    return r.IsEmpty() ? TRect{} : r;
}

TRect UnionRect(const TRect& a, const TRect& b)
{
    if (a.IsEmpty())
        return b.IsEmpty() ? TRect{} : b;
    if (b.IsEmpty())
        return a;
    return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
}

QRect ToQRect(const TRect& r)
{
    if (r.IsEmpty())
        return QRect();
    // Widths beyond int range are cut; nothing on a raster is that wide.
    const int64_t w = std::min<int64_t>(int64_t(r.Right) - r.Left, std::numeric_limits<int>::max());
    const int64_t h = std::min<int64_t>(int64_t(r.Bottom) - r.Top, std::numeric_limits<int>::max());
    return QRect(r.Left, r.Top, int(w), int(h));
}

TRect FromQRect(const QRect& r)
{
    if (r.isEmpty())
        return {};
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// ---------------------------------------------------------------------------------------
// tools

void TPen::Assign(const TPen* Source)
{
    if (!Source)
        return;
    FColor = Source->FColor;
    FWidth = Source->FWidth;
    FStyle = Source->FStyle;
    FMode = Source->FMode;
}

void TBrush::SetColor(TColor Value)
{
    FColor = Value;
    if (Value == clNone)
        FStyle = bsClear;
    else if (FStyle == bsClear)
        FStyle = bsSolid;
}

void TBrush::Assign(const TBrush* Source)
{
    if (!Source)
        return;
    FColor = Source->FColor;
    FStyle = Source->FStyle;
}

TFont::TFont() : FName("Sans Serif") {}

namespace {
// Round(a * b / c), halves away from zero.
int MulDiv(int a, int b, int c)
{
    const int64_t n = int64_t(a) * b;
    const int64_t q = (std::llabs(n) * 2 + c) / (2 * int64_t(c));
    return int(n < 0 ? -q : q);
}
}  // namespace

int TFont::GetSize() const { return -MulDiv(FHeight, 72, PixelsPerInch); }

void TFont::SetSize(int Value) { SetHeight(-MulDiv(Value, PixelsPerInch, 72)); }

void TFont::Assign(const TFont* Source)
{
    if (!Source)
        return;
    FName = Source->FName;
    FHeight = Source->FHeight;
    FColor = Source->FColor;
    FStyle = Source->FStyle;
    FCharset = Source->FCharset;
}

QFont TFont::ToQFont() const
{
    QFont f(QString::fromStdString(FName));
    // Bound the size: a font thousands of pixels high only wastes the rasterizer's time.
    const int px = std::clamp(FHeight < 0 ? -FHeight : FHeight, 1, 2048);
    f.setPixelSize(px);
    f.setBold(FStyle & fsBoldBit);
    f.setItalic(FStyle & fsItalicBit);
    f.setUnderline(FStyle & fsUnderlineBit);
    f.setStrikeOut(FStyle & fsStrikeOutBit);
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

void TFont::AssignQFont(const QFont& Font)
{
    FName = Font.family().toStdString();
    if (Font.pixelSize() > 0)
        SetHeight(-Font.pixelSize());
    else if (Font.pointSizeF() > 0)
        SetSize(int(std::lround(Font.pointSizeF())));
    FStyle = (Font.bold() ? fsBoldBit : 0) | (Font.italic() ? fsItalicBit : 0) |
             (Font.underline() ? fsUnderlineBit : 0) | (Font.strikeOut() ? fsStrikeOutBit : 0);
}

// ---------------------------------------------------------------------------------------
// raster references

bool TRasterRef::Valid() const
{
    if (!TopRow || Width <= 0 || Height <= 0)
        return false;
    const int64_t need = (int64_t(Width) * (BitCount == 15 ? 16 : BitCount) + 7) / 8;
    if (need <= 0 || std::llabs(RowStep) < need)
        return false;
    switch (BitCount) {
    case 1:
    case 4:
    case 8:
    case 15:
    case 16:
    case 24:
    case 32: return true;
    default: return false;
    }
}

TColor TRasterRef::PixelColor(int x, int y) const
{
    const uint8_t* row = TopRow + RowStep * y;
    const uint32_t v = ReadRaw(row, x, BitCount, LsbFirst);
    if (IsIndexed(BitCount)) {
        if (v < Colors.size())
            return QRgbToColor(Colors[v]);
        if (Colors.empty()) {
            const std::vector<QRgb> d = DefaultColors(BitCount);
            return v < d.size() ? QRgbToColor(d[v]) : 0;
        }
        return 0;
    }
    return DirectColor(v, BitCount, SwapRB);
}

TRasterRef TRasterRef::FromImage(const QImage& Image)
{
    TRasterRef r;
    if (Image.isNull())
        return r;
    switch (Image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32: r.BitCount = 32; break;
    case QImage::Format_BGR888: r.BitCount = 24; break;
    case QImage::Format_RGB888:
        r.BitCount = 24;
        r.SwapRB = true;
        break;
    case QImage::Format_RGB16: r.BitCount = 16; break;
    case QImage::Format_RGB555: r.BitCount = 15; break;
    case QImage::Format_Indexed8: r.BitCount = 8; break;
    case QImage::Format_Mono: r.BitCount = 1; break;
    case QImage::Format_MonoLSB:
        r.BitCount = 1;
        r.LsbFirst = true;
        break;
    default: return r;
    }
    r.TopRow = Image.constBits();
    r.Width = Image.width();
    r.Height = Image.height();
    r.RowStep = Image.bytesPerLine();
    if (IsIndexed(r.BitCount)) {
        const QList<QRgb> t = Image.colorTable();
        r.Colors.assign(t.begin(), t.end());
    }
    return r;
}

TRasterRef TRasterRef::FromBitmap(const TBitmap* Bitmap)
{
    TRasterRef r;
    if (!Bitmap || Bitmap->Empty())
        return r;
    switch (Bitmap->GetPixelFormat()) {
    case pf1bit: r.BitCount = 1; break;
    case pf4bit: r.BitCount = 4; break;
    case pf8bit: r.BitCount = 8; break;
    case pf15bit: r.BitCount = 15; break;
    case pf16bit: r.BitCount = 16; break;
    case pf24bit: r.BitCount = 24; break;
    default: r.BitCount = 32; break;
    }
    r.TopRow = Bitmap->ScanLine(0);
    r.Width = Bitmap->GetWidth();
    r.Height = Bitmap->GetHeight();
    r.RowStep = Bitmap->RowBytes();
    if (IsIndexed(r.BitCount))
        for (const TPaletteEntry& e : Bitmap->GetPaletteEntries())
            r.Colors.push_back(qRgb(e.Red, e.Green, e.Blue));
    return r;
}

// ---------------------------------------------------------------------------------------
// the target of one drawing call

class TCanvas::TTarget {
public:
    uint8_t* Top = nullptr;
    int64_t Stride = 0;
    int W = 0, H = 0;
    int Bits = 0;
    bool Swap = false, Lsb = false;
    std::vector<QRgb> Palette;
    std::vector<QRect> Clip;  // inside the target, non-overlapping
    TRect Box;                // the bounding box of Clip

    bool Ok() const { return Top && W > 0 && H > 0 && Bits != 0 && !Clip.empty(); }
    uint8_t* Row(int y) const { return Top + Stride * y; }
    uint32_t Mask() const { return ValueMask(Bits); }
    uint32_t Get(int x, int y) const { return ReadRaw(Row(y), x, Bits, Lsb); }
    void Put(int x, int y, uint32_t v) const { WriteRaw(Row(y), x, Bits, Lsb, v); }

    bool InClip(int64_t x, int64_t y) const
    {
        if (x < Box.Left || x >= Box.Right || y < Box.Top || y >= Box.Bottom)
            return false;
        for (const QRect& r : Clip)
            if (r.contains(int(x), int(y)))
                return true;
        return false;
    }

    TColor Decode(uint32_t v) const
    {
        if (IsIndexed(Bits))
            return v < Palette.size() ? QRgbToColor(Palette[v]) : 0;
        return DirectColor(v, Bits, Swap);
    }

    // The stored value for an RGB colour (system colours already resolved).
    uint32_t Encode(TColor c) const
    {
        c &= 0xFFFFFF;
        if (!IsIndexed(Bits))
            return DirectValue(c, Bits, Swap);
        const size_t slot = (uint32_t(c) * 2654435761u) >> 22;  // 1024 slots
        if (Cache.empty())
            Cache.assign(1024, {-1, 0});
        if (Cache[slot].first == c)
            return Cache[slot].second;
        uint32_t best = 0;
        int bestDist = std::numeric_limits<int>::max();
        for (size_t i = 0; i < Palette.size(); ++i) {
            const int dr = qRed(Palette[i]) - GetRValue(c), dg = qGreen(Palette[i]) - GetGValue(c),
                      db = qBlue(Palette[i]) - GetBValue(c);
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDist) {
                bestDist = d;
                best = uint32_t(i);
            }
        }
        Cache[slot] = {c, best};
        return best;
    }

    uint32_t Apply(TRop op, uint32_t d, uint32_t s) const
    {
        switch (op) {
        case ropCopy: return s;
        case ropXor: return (d ^ s) & Mask();
        case ropNot: return ~d & Mask();
        case ropAnd: return d & s;
        case ropOr: return (d | s) & Mask();
        case ropNotCopy: return ~s & Mask();
        case ropBlack: return Encode(clBlack);
        case ropWhite: return Encode(clWhite);
        }
        return s;
    }

    // Row y from x1 to x2 inclusive, inside the clip.
    void Span(int64_t y, int64_t x1, int64_t x2, uint32_t v, TRop op) const
    {
        if (x1 > x2)
            std::swap(x1, x2);
        if (y < Box.Top || y >= Box.Bottom || x2 < Box.Left || x1 >= Box.Right)
            return;
        for (const QRect& r : Clip) {
            if (y < r.top() || y > r.bottom())
                continue;
            const int a = int(std::max<int64_t>(x1, r.left())), b = int(std::min<int64_t>(x2, r.right()));
            if (a > b)
                continue;
            uint8_t* row = Row(int(y));
            if (op == ropCopy && Bits == 32) {
                auto* p = reinterpret_cast<uint32_t*>(row) + a;
                std::fill(p, p + (b - a + 1), v | 0xFF000000u);
            } else if (op == ropCopy && Bits == 8) {
                std::memset(row + a, int(v), size_t(b - a + 1));
            } else if (op == ropCopy && Bits == 24) {
                // Short runs (a character cell) pixel by pixel; longer ones one pixel, then
                // the filled part copied onto the rest, doubling each time.
                uint8_t* p = row + int64_t(a) * 3;
                const size_t n = size_t(b - a + 1) * 3;
                const uint8_t c0 = uint8_t(v), c1 = uint8_t(v >> 8), c2 = uint8_t(v >> 16);
                if (n <= 96) {
                    for (size_t i = 0; i < n; i += 3) {
                        p[i] = c0;
                        p[i + 1] = c1;
                        p[i + 2] = c2;
                    }
                    continue;
                }
                p[0] = c0;
                p[1] = c1;
                p[2] = c2;
                for (size_t done = 3; done < n; done *= 2)
                    std::memcpy(p + done, p, std::min(done, n - done));
            } else {
                for (int x = a; x <= b; ++x)
                    WriteRaw(row, x, Bits, Lsb, op == ropCopy ? v : Apply(op, ReadRaw(row, x, Bits, Lsb), v));
            }
        }
    }

    // Rows y1 to y2 (exclusive) from x1 to x2 (inclusive) set to v, inside the clip: each
    // clip rectangle's first row filled, then copied to the rows below it.
    void FillRows(int64_t y1, int64_t y2, int64_t x1, int64_t x2, uint32_t v) const
    {
        if (Bits < 8) {
            for (int64_t y = y1; y < y2; ++y)
                Span(y, x1, x2, v, ropCopy);
            return;
        }
        const size_t bytes = Bits == 15 ? 2 : size_t(Bits / 8);
        for (const QRect& r : Clip) {
            const int64_t a = std::max<int64_t>(x1, r.left()), b = std::min<int64_t>(x2, r.right());
            const int64_t top = std::max<int64_t>(y1, r.top()), end = std::min<int64_t>(y2, int64_t(r.bottom()) + 1);
            if (a > b || top >= end)
                continue;
            Span(top, a, b, v, ropCopy);
            const uint8_t* first = Row(int(top)) + size_t(a) * bytes;
            for (int64_t y = top + 1; y < end; ++y)
                std::memcpy(Row(int(y)) + size_t(a) * bytes, first, size_t(b - a + 1) * bytes);
        }
    }

    void Pixel(int64_t x, int64_t y, uint32_t v, TRop op) const
    {
        if (!InClip(x, y))
            return;
        uint8_t* row = Row(int(y));
        WriteRaw(row, int(x), Bits, Lsb, op == ropCopy ? v : Apply(op, ReadRaw(row, int(x), Bits, Lsb), v));
    }

private:
    mutable std::vector<std::pair<TColor, uint32_t>> Cache;
};

// ---------------------------------------------------------------------------------------
// canvas

TCanvas::TCanvas(QImage* Image) : FImage(Image) {}
TCanvas::TCanvas(TBitmap* Bitmap) : FBitmap(Bitmap) {}
// What TextOut keeps between calls: the Qt font and metrics of the last font asked for,
// and a coverage image with a painter kept open on it, so that a run of short texts (a
// memo draws its characters one by one) does not set all of them up for each.
struct TCanvas::TTextCache {
    TTextCache();
    ~TTextCache();

    // What one printable Latin-1 character of the font draws, measured the first time it
    // is drawn whole: its advance, and the box of its pixels from the cell's top-left
    // (empty for a blank). A character at whole-pixel positions draws the same pixels
    // wherever it is, so later draws clear, paint and read that box alone.
    struct TChar {
        QString Text;
        int Advance = -1;
        bool InkKnown = false;
        TRect Ink;
    };

    std::string Name;
    int Height = 0;
    TFontStylesSet Style = 0;
    std::optional<QFont> Font;
    std::unique_ptr<QFontMetrics> Metrics;
    int Ascent = 0, CellHeight = 0;
    std::array<TChar, 256> Chars;
    QImage Mask;                        // ARGB32 premultiplied, grown as needed
    std::unique_ptr<QPainter> Painter;  // open on Mask (after it, so it ends first)
    bool PainterFont = false;           // Painter has Font

    // The cache brought to F.
    void Use(const TFont& F)
    {
        if (Font && F.GetName() == Name && F.GetHeight() == Height && F.GetStyle() == Style)
            return;
        Name = F.GetName();
        Height = F.GetHeight();
        Style = F.GetStyle();
        Font = F.ToQFont();
        Metrics = std::make_unique<QFontMetrics>(*Font);
        Ascent = Metrics->ascent();
        CellHeight = Metrics->height();
        Chars.fill(TChar());
        PainterFont = false;
    }
    // Lets go of every Qt font object (the application is going; fonts go with it).
    void Drop()
    {
        Painter.reset();
        Metrics.reset();
        Font.reset();
        Chars.fill(TChar());
    }
};

namespace {

// The live text caches, dropped when the application object goes: a canvas may outlive it.
std::mutex gTextCachesLock;
std::set<TCanvas::TTextCache*>& TextCaches()
{
    static auto* caches = new std::set<TCanvas::TTextCache*>;
    return *caches;
}

void DropTextCaches()
{
    std::lock_guard<std::mutex> g(gTextCachesLock);
    for (TCanvas::TTextCache* c : TextCaches())
        c->Drop();
}

}  // namespace

TCanvas::TTextCache::TTextCache()
{
    static const bool registered = [] {
        qAddPostRoutine(DropTextCaches);
        return true;
    }();
    (void)registered;
    std::lock_guard<std::mutex> g(gTextCachesLock);
    TextCaches().insert(this);
}

TCanvas::TTextCache::~TTextCache()
{
    std::lock_guard<std::mutex> g(gTextCachesLock);
    TextCaches().erase(this);
}

TCanvas::TCanvas() = default;
TCanvas::~TCanvas() = default;

void TCanvas::SetImage(QImage* Image)
{
    FImage = Image;
    FBitmap = nullptr;
    FPainter = nullptr;
    ResetClip();
}

void TCanvas::SetBitmap(TBitmap* Bitmap)
{
    FBitmap = Bitmap;
    FImage = nullptr;
    FPainter = nullptr;
    ResetClip();
}

void TCanvas::SetPainter(QPainter* Painter, int Width, int Height, int DpiX, int DpiY)
{
    FPainter = Painter;
    FImage = nullptr;
    FBitmap = nullptr;
    FPainterWidth = std::max(Width, 0);
    FPainterHeight = std::max(Height, 0);
    FDpiX = DpiX;
    FDpiY = DpiY;
    ResetClip();
}

void TCanvas::PaintBlt(const TRect& Dest, const TRasterRef& Raster, const TRect& Source, bool MirrorX, bool MirrorY)
{
    // The part of Source inside the raster, with Dest narrowed in proportion.
    const int64_t sw = int64_t(Source.Right) - Source.Left, sh = int64_t(Source.Bottom) - Source.Top;
    const int64_t x0 = std::max<int64_t>(Source.Left, 0), y0 = std::max<int64_t>(Source.Top, 0);
    const int64_t x1 = std::min<int64_t>(Source.Right, Raster.Width), y1 = std::min<int64_t>(Source.Bottom, Raster.Height);
    if (sw <= 0 || sh <= 0 || x1 <= x0 || y1 <= y0)
        return;
    const double fx = double(int64_t(Dest.Right) - Dest.Left) / double(sw);
    const double fy = double(int64_t(Dest.Bottom) - Dest.Top) / double(sh);
    const QRectF dest(Dest.Left + (x0 - Source.Left) * fx, Dest.Top + (y0 - Source.Top) * fy, (x1 - x0) * fx,
                      (y1 - y0) * fy);
    const int w = int(x1 - x0), h = int(y1 - y0);
    QImage img;
    if (Raster.BitCount == 24 && !Raster.SwapRB) {
        img = QImage(w, h, QImage::Format_BGR888);
        if (img.isNull())
            return;
        for (int y = 0; y < h; ++y)
            std::memcpy(img.scanLine(y), Raster.TopRow + (y0 + y) * Raster.RowStep + x0 * 3, size_t(w) * 3);
    } else {
        img = QImage(w, h, QImage::Format_RGB32);
        if (img.isNull())
            return;
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const TColor c = Raster.PixelColor(int(x0 + x), int(y0 + y));
                line[x] = qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
            }
        }
    }
    if (MirrorX || MirrorY)
        img = img.mirrored(MirrorX, MirrorY);
    FPainter->drawImage(dest, img);
}

int TCanvas::GetWidth() const
{
    if (FPainter)
        return FPainterWidth;
    if (FImage)
        return FImage->width();
    return FBitmap ? FBitmap->GetWidth() : 0;
}

int TCanvas::GetHeight() const
{
    if (FPainter)
        return FPainterHeight;
    if (FImage)
        return FImage->height();
    return FBitmap ? FBitmap->GetHeight() : 0;
}

TRasterRef TCanvas::GetRaster() const
{
    if (FImage)
        return TRasterRef::FromImage(*FImage);
    return TRasterRef::FromBitmap(FBitmap);
}

TCanvas::TTarget TCanvas::Resolve(bool ForWrite) const
{
    TTarget t;
    TRasterRef r;
    if (FImage && !FImage->isNull()) {
        r = TRasterRef::FromImage(*FImage);
        if (r.BitCount && ForWrite)
            r.TopRow = FImage->bits();  // detaches a shared image, as a write must
    } else if (FBitmap) {
        r = TRasterRef::FromBitmap(FBitmap);
    }
    if (!r.Valid())
        return t;
    t.Top = const_cast<uint8_t*>(r.TopRow);
    t.Stride = r.RowStep;
    t.W = r.Width;
    t.H = r.Height;
    t.Bits = r.BitCount;
    t.Swap = r.SwapRB;
    t.Lsb = r.LsbFirst;
    t.Palette = r.Colors.empty() ? DefaultColors(r.BitCount) : r.Colors;
    const QRect bounds = BoundsOf(t.W, t.H);
    if (FHasClip) {
        for (const QRect& c : FClip.intersected(bounds))
            t.Clip.push_back(c);
    } else {
        t.Clip.push_back(bounds);
    }
    for (const QRect& c : t.Clip)
        t.Box = UnionRect(t.Box, FromQRect(c));
    return t;
}

// ---- clipping ----

TRect TCanvas::GetClipRect() const
{
    const QRect bounds = BoundsOf(GetWidth(), GetHeight());
    if (!FHasClip)
        return FromQRect(bounds);
    return FromQRect(FClip.intersected(bounds).boundingRect());
}

void TCanvas::SetClipRect(const TRect& R)
{
    FHasClip = true;
    FClip = QRegion(ToQRect(R));
}

void TCanvas::SetClipRegion(const QRegion& Region)
{
    FHasClip = true;
    FClip = Region;
}

void TCanvas::IntersectClipRect(const TRect& R)
{
    const QRegion current = FHasClip ? FClip : QRegion(BoundsOf(GetWidth(), GetHeight()));
    FClip = current.intersected(ToQRect(R));
    FHasClip = true;
}

void TCanvas::ResetClip()
{
    FHasClip = false;
    FClip = QRegion();
}

QRegion TCanvas::GetClipRegion() const
{
    const QRect bounds = BoundsOf(GetWidth(), GetHeight());
    return FHasClip ? FClip.intersected(bounds) : QRegion(bounds);
}

void TCanvas::Changed(const TRect& R)
{
    if (!OnChange)
        return;
    const TRect r = IntersectRect(R, Rect(0, 0, GetWidth(), GetHeight()));
    if (!r.IsEmpty())
        OnChange(r);
}

// ---- lines ----

void TCanvas::MoveTo(int X, int Y) { FPenPos = {X, Y}; }

// Bresenham from (x0, y0) towards (x1, y1); the end point only when Last. Only the steps
// whose major coordinate falls on the target are walked, so any length is quick.
void TCanvas::ThinLine(TTarget& T, int x0, int y0, int x1, int y1, TColor Color, TPenMode Mode, bool Last)
{
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    const int64_t adx = std::llabs(dx), ady = std::llabs(dy);
    const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    const int64_t n = std::max(adx, ady);
    const int64_t count = Last ? n + 1 : n;  // points drawn
    if (count <= 0)
        return;
    const uint32_t v = T.Encode(ColorToRGB(Color));
    const TRop op = RopOfPenMode(Mode);
    if (n == 0) {
        T.Pixel(x0, y0, v, op);
        return;
    }
    const bool xMajor = adx >= ady;
    const int64_t major0 = xMajor ? x0 : y0, smajor = xMajor ? sx : sy;
    const int64_t lo = xMajor ? T.Box.Left : T.Box.Top, hi = (xMajor ? T.Box.Right : T.Box.Bottom) - 1;
    // Steps i with lo <= major0 + smajor * i <= hi.
    int64_t iFirst, iLast;
    if (smajor > 0) {
        iFirst = lo - major0;
        iLast = hi - major0;
    } else {
        iFirst = major0 - hi;
        iLast = major0 - lo;
    }
    iFirst = std::max<int64_t>(iFirst, 0);
    iLast = std::min<int64_t>(iLast, count - 1);
    const u128 amaj = u128(xMajor ? adx : ady), amin = u128(xMajor ? ady : adx);
    for (int64_t i = iFirst; i <= iLast; ++i) {
        // The minor offset rounded to the nearest pixel, halves towards the start.
        const int64_t m = int64_t((2 * u128(i) * amin + amaj - 1) / (2 * amaj));
        const int64_t px = xMajor ? x0 + sx * i : x0 + sx * m;
        const int64_t py = xMajor ? y0 + sy * m : y0 + sy * i;
        T.Pixel(px, py, v, op);
    }
}

namespace {
Qt::PenStyle QtPenStyle(TPenStyle s)
{
    switch (s) {
    case psDash: return Qt::DashLine;
    case psDot: return Qt::DotLine;
    case psDashDot: return Qt::DashDotLine;
    case psDashDotDot: return Qt::DashDotDotLine;
    case psClear: return Qt::NoPen;
    default: return Qt::SolidLine;
    }
}

Qt::BrushStyle QtBrushStyle(TBrushStyle s)
{
    switch (s) {
    case bsHorizontal: return Qt::HorPattern;
    case bsVertical: return Qt::VerPattern;
    case bsFDiagonal: return Qt::FDiagPattern;
    case bsBDiagonal: return Qt::BDiagPattern;
    case bsCross: return Qt::CrossPattern;
    case bsDiagCross: return Qt::DiagCrossPattern;
    case bsClear: return Qt::NoBrush;
    default: return Qt::SolidPattern;
    }
}

bool ThinSolid(const TPen& p) { return p.GetWidth() <= 1 && (p.GetStyle() == psSolid || p.GetStyle() == psInsideFrame); }

// Coordinates far off any raster are brought near it so that QPainter's fixed-point
// arithmetic cannot overflow; shapes that large are clipped away anyway.
constexpr int kFar = 1 << 22;
int Near(int64_t v) { return int(std::clamp<int64_t>(v, -kFar, kFar)); }
// Shapes run through pixel centres, so an outline stays on the pixels it names.
QPointF Centre(int64_t x, int64_t y) { return QPointF(Near(x) + 0.5, Near(y) + 0.5); }

// A rectangle from 64-bit edges, each held to the 32-bit range.
TRect SatRect(int64_t L, int64_t T, int64_t R, int64_t B)
{
    auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return {sat(L), sat(T), sat(R), sat(B)};
}

// The pixels of the points widened by Margin on every side.
TRect PointsBounds(const TPoint* Points, int Count, int64_t Margin)
{
    int64_t l = Points[0].X, t = Points[0].Y, r = l, b = t;
    for (int i = 1; i < Count; ++i) {
        l = std::min<int64_t>(l, Points[i].X);
        t = std::min<int64_t>(t, Points[i].Y);
        r = std::max<int64_t>(r, Points[i].X);
        b = std::max<int64_t>(b, Points[i].Y);
    }
    return SatRect(l - Margin, t - Margin, r + 1 + Margin, b + 1 + Margin);
}
}  // namespace

void TCanvas::LineTo(int X, int Y)
{
    const TPoint from = FPenPos;
    FPenPos = {X, Y};
    if (FPen.GetStyle() == psClear)
        return;
    if (ThinSolid(FPen)) {
        TTarget t = Resolve();
        if (!t.Ok())
            return;
        ThinLine(t, from.X, from.Y, X, Y, FPen.GetColor(), FPen.GetMode(), false);
        const TPoint ends[2] = {from, {X, Y}};
        Changed(PointsBounds(ends, 2, 0));
        return;
    }
    const TPoint ends[2] = {from, {X, Y}};
    const TRect bounds = PointsBounds(ends, 2, FPen.GetWidth());
    PaintShape([&](QPainter& p) { p.drawLine(Centre(from.X, from.Y), Centre(X, Y)); }, bounds, false, true);
}

void TCanvas::Polyline(const TPoint* Points, int Count)
{
    if (!Points || Count < 2 || FPen.GetStyle() == psClear)
        return;
    TRect bounds = PointsBounds(Points, Count, 0);
    if (ThinSolid(FPen)) {
        TTarget t = Resolve();
        if (!t.Ok())
            return;
        for (int i = 1; i < Count; ++i)
            ThinLine(t, Points[i - 1].X, Points[i - 1].Y, Points[i].X, Points[i].Y, FPen.GetColor(), FPen.GetMode(),
                     false);
        Changed(bounds);
        return;
    }
    bounds = PointsBounds(Points, Count, FPen.GetWidth());
    PaintShape(
        [&](QPainter& p) {
            QPolygonF poly;
            for (int i = 0; i < Count; ++i)
                poly << Centre(Points[i].X, Points[i].Y);
            p.drawPolyline(poly);
        },
        bounds, false, true);
}

// ---- coverage ----

void TCanvas::WriteCoverage(TTarget& T, const QImage& Coverage, QPoint Origin, TColor Color, TPenMode Mode)
{
    const uint32_t v = T.Encode(ColorToRGB(Color));
    const TRop op = RopOfPenMode(Mode);
    const int w = Coverage.width(), h = Coverage.height();
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(Coverage.constScanLine(y));
        int x = 0;
        while (x < w) {
            while (x < w && qAlpha(line[x]) < 128)
                ++x;
            const int start = x;
            while (x < w && qAlpha(line[x]) >= 128)
                ++x;
            if (x > start)
                T.Span(int64_t(Origin.y()) + y, int64_t(Origin.x()) + start, int64_t(Origin.x()) + x - 1, v, op);
        }
    }
}

void TCanvas::PaintShape(const std::function<void(QPainter&)>& Shape, const TRect& Bounds, bool Fill, bool Stroke)
{
    TTarget t = Resolve();
    if (!t.Ok())
        return;
    const TRect area = IntersectRect(Bounds, t.Box);
    if (area.IsEmpty())
        return;
    const bool fill = Fill && FBrush.GetStyle() != bsClear;
    const bool stroke = Stroke && FPen.GetStyle() != psClear;
    auto newMask = [&] {
        QImage m(area.Width(), area.Height(), QImage::Format_ARGB32_Premultiplied);
        m.fill(Qt::transparent);
        return m;
    };
    QImage strokeMask, fillMask;
    if (stroke) {
        strokeMask = newMask();
        QPainter p(&strokeMask);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.translate(-area.Left, -area.Top);
        p.setPen(QPen(QBrush(Qt::black), FPen.GetWidth() <= 1 ? 0 : FPen.GetWidth(), QtPenStyle(FPen.GetStyle()),
                      Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        Shape(p);
    }
    if (fill) {
        fillMask = newMask();
        QPainter p(&fillMask);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.translate(-area.Left, -area.Top);
        p.setPen(Qt::NoPen);
        // Hatches line up with the target's origin whatever part is drawn.
        p.setBrushOrigin(0, 0);
        p.setBrush(QBrush(Qt::black, QtBrushStyle(FBrush.GetStyle())));
        Shape(p);
        p.end();
        // A pixel under the outline is drawn once, by the pen, so XOR shapes undo exactly.
        if (stroke)
            for (int y = 0; y < fillMask.height(); ++y) {
                auto* f = reinterpret_cast<QRgb*>(fillMask.scanLine(y));
                const auto* s = reinterpret_cast<const QRgb*>(strokeMask.constScanLine(y));
                for (int x = 0; x < fillMask.width(); ++x)
                    if (qAlpha(s[x]) >= 128)
                        f[x] = 0;
            }
        WriteCoverage(t, fillMask, QPoint(area.Left, area.Top), FBrush.GetColor(), FPen.GetMode());
    }
    if (stroke)
        WriteCoverage(t, strokeMask, QPoint(area.Left, area.Top), FPen.GetColor(), FPen.GetMode());
    Changed(area);
}

// ---- rectangles and shapes ----

void TCanvas::FillBrushRect(TTarget& T, const TRect& R, TPenMode Mode)
{
    if (R.IsEmpty() || FBrush.GetStyle() == bsClear)
        return;
    if (FBrush.GetStyle() == bsSolid) {
        const uint32_t v = T.Encode(ColorToRGB(FBrush.GetColor()));
        const TRop op = RopOfPenMode(Mode);
        const int64_t y0 = std::max<int64_t>(R.Top, T.Box.Top), y1 = std::min<int64_t>(R.Bottom, T.Box.Bottom);
        for (int64_t y = y0; y < y1; ++y)
            T.Span(y, R.Left, int64_t(R.Right) - 1, v, op);
        return;
    }
    const TPenMode saved = FPen.GetMode();
    const TPenStyle savedStyle = FPen.GetStyle();
    FPen.SetMode(Mode);
    FPen.SetStyle(psClear);
    const QRect q = ToQRect(R);
    PaintShape([&](QPainter& p) { p.drawRect(q); }, R, true, false);
    FPen.SetMode(saved);
    FPen.SetStyle(savedStyle);
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2)
{
    if (X1 > X2)
        std::swap(X1, X2);
    if (Y1 > Y2)
        std::swap(Y1, Y2);
    if (X2 - int64_t(X1) < 1 || Y2 - int64_t(Y1) < 1)
        return;
    TTarget t = Resolve();
    if (!t.Ok())
        return;
    const TRect box = Rect(X1, Y1, X2, Y2);
    if (FPen.GetStyle() == psClear) {
        // Without an outline the fill is one pixel smaller at the right and bottom, where
        // the outline's last column and row would have been.
        FillBrushRect(t, Rect(X1, Y1, X2 - 1, Y2 - 1), FPen.GetMode());
        Changed(box);
        return;
    }
    if (ThinSolid(FPen)) {
        FillBrushRect(t, Rect(X1 + 1, Y1 + 1, X2 - 1, Y2 - 1), FPen.GetMode());
        const uint32_t v = t.Encode(ColorToRGB(FPen.GetColor()));
        const TRop op = RopOfPenMode(FPen.GetMode());
        // Each outline pixel once, so that XOR and NOT outlines undo themselves.
        t.Span(Y1, X1, int64_t(X2) - 1, v, op);
        if (Y2 - int64_t(Y1) > 1)
            t.Span(int64_t(Y2) - 1, X1, int64_t(X2) - 1, v, op);
        const int64_t yTop = std::max<int64_t>(int64_t(Y1) + 1, t.Box.Top),
                      yEnd = std::min<int64_t>(int64_t(Y2) - 1, t.Box.Bottom);
        for (int64_t y = yTop; y < yEnd; ++y) {
            t.Pixel(X1, y, v, op);
            if (X2 - int64_t(X1) > 1)
                t.Pixel(int64_t(X2) - 1, y, v, op);
        }
        Changed(box);
        return;
    }
    // A wide or styled outline: the brush inside, the pen along the edge (inside the box
    // for psInsideFrame).
    const int w = FPen.GetWidth();
    const int inset = FPen.GetStyle() == psInsideFrame ? w / 2 : 0;
    const QRectF q(Centre(int64_t(X1) + inset, int64_t(Y1) + inset),
                   Centre(int64_t(X2) - 1 - inset, int64_t(Y2) - 1 - inset));
    PaintShape([&](QPainter& p) { p.drawRect(q); },
               SatRect(int64_t(X1) - w, int64_t(Y1) - w, int64_t(X2) + w, int64_t(Y2) + w), true, true);
}

void TCanvas::Ellipse(int X1, int Y1, int X2, int Y2)
{
    if (X1 > X2)
        std::swap(X1, X2);
    if (Y1 > Y2)
        std::swap(Y1, Y2);
    if (X2 - int64_t(X1) < 1 || Y2 - int64_t(Y1) < 1)
        return;
    const int w = FPen.GetWidth();
    const QRectF q(Centre(X1, Y1), Centre(X2 - 1, Y2 - 1));
    PaintShape([&](QPainter& p) { p.drawEllipse(q); },
               SatRect(int64_t(X1) - w, int64_t(Y1) - w, int64_t(X2) + w, int64_t(Y2) + w), true, true);
}

void TCanvas::Polygon(const TPoint* Points, int Count)
{
    if (!Points || Count < 2)
        return;
    const TRect bounds = PointsBounds(Points, Count, FPen.GetWidth());
    PaintShape(
        [&](QPainter& p) {
            QPolygonF poly;
            for (int i = 0; i < Count; ++i)
                poly << Centre(Points[i].X, Points[i].Y);
            p.drawPolygon(poly, Qt::OddEvenFill);
        },
        bounds, true, true);
}

void TCanvas::FillRect(const TRect& R)
{
    TTarget t = Resolve();
    if (!t.Ok() || R.IsEmpty())
        return;
    FillBrushRect(t, R, pmCopy);
    Changed(R);
}

void TCanvas::FrameRect(const TRect& R)
{
    if (R.IsEmpty() || FBrush.GetStyle() == bsClear)
        return;
    TTarget t = Resolve();
    if (!t.Ok())
        return;
    const uint32_t v = t.Encode(ColorToRGB(FBrush.GetColor()));
    t.Span(R.Top, R.Left, int64_t(R.Right) - 1, v, ropCopy);
    t.Span(int64_t(R.Bottom) - 1, R.Left, int64_t(R.Right) - 1, v, ropCopy);
    const int64_t y0 = std::max<int64_t>(int64_t(R.Top) + 1, t.Box.Top),
                  y1 = std::min<int64_t>(int64_t(R.Bottom) - 1, t.Box.Bottom);
    for (int64_t y = y0; y < y1; ++y) {
        t.Pixel(R.Left, y, v, ropCopy);
        t.Pixel(int64_t(R.Right) - 1, y, v, ropCopy);
    }
    Changed(R);
}

// ---- pixels ----

TColor TCanvas::GetPixel(int X, int Y) const
{
    TTarget t = Resolve(false);
    if (!t.Ok() || !t.InClip(X, Y))
        return -1;
    return t.Decode(t.Get(X, Y));
}

void TCanvas::SetPixel(int X, int Y, TColor Color)
{
    TTarget t = Resolve();
    if (!t.Ok())
        return;
    t.Pixel(X, Y, t.Encode(ColorToRGB(Color)), ropCopy);
    Changed(SatRect(X, Y, int64_t(X) + 1, int64_t(Y) + 1));
}

void TCanvas::WriteSpan(int y, int x1, int x2, TColor Color, TPenMode Mode)
{
    TTarget t = Resolve();
    if (!t.Ok())
        return;
    t.Span(y, x1, x2, t.Encode(ColorToRGB(Color)), RopOfPenMode(Mode));
    Changed(SatRect(std::min(x1, x2), y, int64_t(std::max(x1, x2)) + 1, int64_t(y) + 1));
}

// ---- text ----

namespace {
bool HaveFonts() { return QGuiApplication::instance() != nullptr; }
}  // namespace

int TCanvas::TextWidth(const std::string& Text) const
{
    if (!HaveFonts())
        return 0;
    return QFontMetrics(FFont.ToQFont()).horizontalAdvance(QString::fromStdString(Text));
}

int TCanvas::TextHeight(const std::string&) const
{
    if (!HaveFonts())
        return 0;
    return QFontMetrics(FFont.ToQFont()).height();
}

void TCanvas::TextRect(const TRect& R, int X, int Y, const std::string& Text)
{
    const bool hadClip = FHasClip;
    const QRegion saved = FClip;
    IntersectClipRect(R);
    TextOut(X, Y, Text);
    FHasClip = hadClip;
    FClip = saved;
}

namespace {

// The character of a text that is one printable Latin-1 character in UTF-8 (as memos
// draw them), else -1.
int SingleLatin1(const std::string& Text)
{
    if (Text.size() == 1) {
        const auto c = static_cast<unsigned char>(Text[0]);
        return c >= 0x20 && c < 0x7F ? c : -1;
    }
    if (Text.size() == 2) {
        const auto c0 = static_cast<unsigned char>(Text[0]), c1 = static_cast<unsigned char>(Text[1]);
        if ((c0 == 0xC2 || c0 == 0xC3) && (c1 & 0xC0) == 0x80) {
            const int c = (c0 & 0x1F) << 6 | (c1 & 0x3F);
            return c >= 0xA0 ? c : -1;
        }
    }
    return -1;
}

}  // namespace

void TCanvas::TextOut(int X, int Y, const std::string& Text)
{
    if (!HaveFonts() || Text.empty())
        return;
    TTarget t = Resolve();
    if (!t.Ok())
        return;
    if (!FText)
        FText = std::make_unique<TTextCache>();
    TTextCache& tc = *FText;
    tc.Use(FFont);
    const QFont& font = *tc.Font;
    const QFontMetrics& fm = *tc.Metrics;
    // One plain Latin character is measured by its advance alone, which is what shaping it
    // as a string gives.
    const int code = SingleLatin1(Text);
    TTextCache::TChar* one = code >= 0 ? &tc.Chars[size_t(code)] : nullptr;
    QString s;
    int64_t w = 0;
    if (one) {
        if (one->Advance < 0) {
            one->Text = QString(QChar(code));
            one->Advance = fm.horizontalAdvance(one->Text[0]);
        }
        s = one->Text;
        w = one->Advance;
    } else {
        s = QString::fromStdString(Text);
        w = fm.horizontalAdvance(s);
    }
    const int64_t h = tc.CellHeight;
    const int64_t right = std::min<int64_t>(int64_t(X) + w, std::numeric_limits<int32_t>::max());
    const int64_t bottom = std::min<int64_t>(int64_t(Y) + h, std::numeric_limits<int32_t>::max());
    const TRect cell = Rect(X, Y, int32_t(right), int32_t(bottom));
    // Text ignores the pen mode: an opaque cell in the brush colour, then the glyphs.
    if (FBrush.GetStyle() == bsSolid) {
        t.FillRows(cell.Top, cell.Bottom, cell.Left, int64_t(cell.Right) - 1, t.Encode(ColorToRGB(FBrush.GetColor())));
    }
    // Glyphs may overhang their cell a little (italics); cover a margin around it.
    const int margin = int(std::min<int64_t>(h, 64));
    const TRect whole = Rect(int32_t(std::max<int64_t>(int64_t(X) - margin, INT32_MIN)), Y,
                             int32_t(std::min<int64_t>(right + margin, INT32_MAX)), cell.Bottom);
    const TRect area = IntersectRect(whole, t.Box);
    // A character drawn whole before: only the box of its pixels.
    const bool inkKnown = one && one->InkKnown;
    const TRect drawn =
        !inkKnown ? area
                  : IntersectRect(SatRect(int64_t(X) + one->Ink.Left, int64_t(Y) + one->Ink.Top,
                                          int64_t(X) + one->Ink.Right, int64_t(Y) + one->Ink.Bottom),
                                  t.Box);
    if (!drawn.IsEmpty()) {
        const int aw = drawn.Width(), ah = drawn.Height();
        const QPointF at(double(int64_t(X) - drawn.Left), double(int64_t(Y) - drawn.Top + tc.Ascent));
        const auto setUp = [&](QPainter& p) {
            p.setRenderHint(QPainter::TextAntialiasing, false);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setFont(font);
            p.setPen(Qt::black);
        };
        // The coverage of the area: in the kept scratch image for texts of ordinary size
        // (only its top-left aw x ah part is cleared and read), in one of its own for a
        // huge one, which is not worth keeping.
        constexpr int64_t kKeptMask = int64_t(1) << 20;
        QImage own;
        const QImage* mask = nullptr;
        const bool kept = int64_t(aw) * ah <= kKeptMask;
        if (kept) {
            if (tc.Mask.width() < aw || tc.Mask.height() < ah) {
                tc.Painter.reset();
                tc.Mask = QImage(std::max({aw, tc.Mask.width(), 256}), std::max({ah, tc.Mask.height(), 64}),
                                 QImage::Format_ARGB32_Premultiplied);
                if (tc.Mask.isNull())
                    throw std::bad_alloc();
            }
            if (!tc.Painter) {
                tc.Painter = std::make_unique<QPainter>(&tc.Mask);
                setUp(*tc.Painter);
                tc.PainterFont = true;
            } else if (!tc.PainterFont) {
                tc.Painter->setFont(font);
                tc.PainterFont = true;
            }
            QPainter& p = *tc.Painter;
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(QRect(0, 0, aw, ah), Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.drawText(at, s);
            mask = &tc.Mask;
        } else {
            own = QImage(aw, ah, QImage::Format_ARGB32_Premultiplied);
            if (own.isNull())
                throw std::bad_alloc();
            own.fill(Qt::transparent);
            {
                QPainter p(&own);
                setUp(p);
                p.drawText(at, s);
            }
            mask = &own;
        }
        const uint32_t v = t.Encode(ColorToRGB(FFont.GetColor()));
        const uchar* bits = mask->constBits();
        const qsizetype bpl = mask->bytesPerLine();
        int inkLeft = aw, inkTop = ah, inkRight = 0, inkBottom = 0;
        for (int y = 0; y < ah; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(bits + bpl * y);
            for (int x = 0; x < aw; ++x)
                if (qAlpha(line[x]) >= 128) {
                    t.Pixel(int64_t(drawn.Left) + x, int64_t(drawn.Top) + y, v, ropCopy);
                    inkLeft = std::min(inkLeft, x);
                    inkRight = std::max(inkRight, x + 1);
                    inkTop = std::min(inkTop, y);
                    inkBottom = std::max(inkBottom, y + 1);
                }
        }
        // Measured only from a draw that nothing cut.
        if (one && !inkKnown && kept && area == whole) {
            one->InkKnown = true;
            one->Ink = inkLeft < inkRight ? Rect(int32_t(drawn.Left - int64_t(X) + inkLeft), drawn.Top - Y + inkTop,
                                                 int32_t(drawn.Left - int64_t(X) + inkRight), drawn.Top - Y + inkBottom)
                                          : TRect();
        }
    }
    Changed(UnionRect(cell, area));
}

// ---- copies ----

void TCanvas::Draw(int X, int Y, const TBitmap* Bitmap)
{
    if (!Bitmap || Bitmap->Empty())
        return;
    StretchBlt(SatRect(X, Y, int64_t(X) + Bitmap->GetWidth(), int64_t(Y) + Bitmap->GetHeight()),
               TRasterRef::FromBitmap(Bitmap),
               Rect(0, 0, Bitmap->GetWidth(), Bitmap->GetHeight()));
}

void TCanvas::Draw(int X, int Y, const QImage& Image)
{
    if (Image.isNull())
        return;
    StretchDraw(SatRect(X, Y, int64_t(X) + Image.width(), int64_t(Y) + Image.height()), Image);
}

void TCanvas::StretchDraw(const TRect& Dest, const TBitmap* Bitmap)
{
    if (!Bitmap || Bitmap->Empty())
        return;
    StretchBlt(Dest, TRasterRef::FromBitmap(Bitmap), Rect(0, 0, Bitmap->GetWidth(), Bitmap->GetHeight()));
}

void TCanvas::StretchDraw(const TRect& Dest, const QImage& Image)
{
    if (Image.isNull())
        return;
    TRasterRef r = TRasterRef::FromImage(Image);
    if (r.Valid()) {
        StretchBlt(Dest, r, Rect(0, 0, Image.width(), Image.height()));
        return;
    }
    const QImage rgb = Image.convertToFormat(QImage::Format_RGB32);
    StretchBlt(Dest, TRasterRef::FromImage(rgb), Rect(0, 0, rgb.width(), rgb.height()));
}

void TCanvas::CopyRect(const TRect& Dest, const TCanvas* Canvas, const TRect& Source)
{
    if (!Canvas)
        return;
    TRasterRef r = Canvas->GetRaster();
    if (!r.Valid())
        return;
    // A copy within the same pixels reads from a snapshot of the source rows.
    TRect source = Source;
    std::vector<uint8_t> snapshot;
    TTarget t = Resolve();
    if (t.Ok()) {
        const uint8_t* a = t.Top;
        const uint8_t* b = t.Top + t.Stride * t.H;
        if (r.TopRow >= a && r.TopRow < b) {
            const int y0 = std::clamp(Source.Top, 0, r.Height), y1 = std::clamp(Source.Bottom, 0, r.Height);
            if (y1 <= y0)
                return;
            const int64_t rowBytes = std::llabs(r.RowStep);
            snapshot.resize(size_t(rowBytes * (y1 - y0)));
            for (int y = y0; y < y1; ++y)
                std::memcpy(snapshot.data() + rowBytes * (y - y0), r.TopRow + r.RowStep * y, size_t(rowBytes));
            // The snapshot holds exactly the source rows inside the raster.
            r.TopRow = snapshot.data();
            r.RowStep = rowBytes;
            r.Height = y1 - y0;
            source.Top -= y0;
            source.Bottom -= y0;
        }
    }
    StretchBlt(Dest, r, source);
}

void TCanvas::StretchBlt(const TRect& Dest, const TRasterRef& Raster, const TRect& Source)
{
    // A destination of negative width (height) covers columns Right + 1 .. Left (rows
    // Bottom + 1 .. Top) and receives the mirror image.
    const bool mirrorX = Dest.Right < Dest.Left, mirrorY = Dest.Bottom < Dest.Top;
    TRect dest = Dest;
    if (mirrorX) {
        dest.Left = int32_t(std::min<int64_t>(int64_t(Dest.Right) + 1, INT32_MAX));
        dest.Right = int32_t(std::min<int64_t>(int64_t(Dest.Left) + 1, INT32_MAX));
    }
    if (mirrorY) {
        dest.Top = int32_t(std::min<int64_t>(int64_t(Dest.Bottom) + 1, INT32_MAX));
        dest.Bottom = int32_t(std::min<int64_t>(int64_t(Dest.Top) + 1, INT32_MAX));
    }
    if (!Raster.Valid() || dest.IsEmpty() || Source.IsEmpty())
        return;
    if (FPainter) {
        PaintBlt(dest, Raster, Source, mirrorX, mirrorY);
        return;
    }
    TTarget t = Resolve();
    if (!t.Ok())
        return;
    BltRect(t, dest, Raster, Source, mirrorX, mirrorY);
    Changed(dest);
}

void TCanvas::BltRect(TTarget& T, const TRect& Dest, const TRasterRef& Raster, const TRect& Source, bool MirrorX,
                      bool MirrorY)
{
    const int64_t dw = int64_t(Dest.Right) - Dest.Left, dh = int64_t(Dest.Bottom) - Dest.Top;
    const int64_t sw = int64_t(Source.Right) - Source.Left, sh = int64_t(Source.Bottom) - Source.Top;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return;
    const TRop op = RopOfCopyMode(FCopyMode);

    // Smoothed stretching: QImage scales the source rectangle, then a 1:1 copy. Only for a
    // source inside the raster and a destination of sane size; otherwise nearest pixel.
    if (FStretchMode == smHalftone && (dw != sw || dh != sh || MirrorX || MirrorY) && Source.Left >= 0 &&
        Source.Top >= 0 &&
        Source.Right <= Raster.Width && Source.Bottom <= Raster.Height && dw * dh <= (int64_t(1) << 24) &&
        sw * sh <= (int64_t(1) << 26)) {
        QImage src(int(sw), int(sh), QImage::Format_RGB32);
        if (!src.isNull()) {
            for (int y = 0; y < sh; ++y) {
                auto* line = reinterpret_cast<QRgb*>(src.scanLine(y));
                for (int x = 0; x < sw; ++x) {
                    const TColor c = Raster.PixelColor(Source.Left + x, Source.Top + y);
                    line[x] = qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
                }
            }
            if (MirrorX || MirrorY)
                src = src.mirrored(MirrorX, MirrorY);
            const QImage scaled = src.scaled(int(dw), int(dh), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (!scaled.isNull()) {
                BltRect(T, Dest, TRasterRef::FromImage(scaled), Rect(0, 0, int(dw), int(dh)));
                return;
            }
        }
    }

    const TRect64 area = Clip64({Dest.Left, Dest.Top, Dest.Right, Dest.Bottom},
                                QRect(T.Box.Left, T.Box.Top, T.Box.Width(), T.Box.Height()));
    if (area.Empty())
        return;
    // Source column of each destination column of the area; -1 off the raster.
    std::vector<int> cols(size_t(area.R - area.L));
    for (int64_t x = area.L; x < area.R; ++x) {
        const int64_t d = MirrorX ? Dest.Right - 1 - x : x - Dest.Left;
        const int64_t sx = Source.Left + int64_t(u128(d) * u128(sw) / u128(dw));
        cols[size_t(x - area.L)] = (sx >= 0 && sx < Raster.Width) ? int(sx) : -1;
    }
    const bool sameFormat = Raster.BitCount == T.Bits && Raster.SwapRB == T.Swap && Raster.LsbFirst == T.Lsb &&
                            (!IsIndexed(T.Bits) || Raster.Colors == T.Palette);
    const bool oneToOne = dw == sw;
    const int srcBits = Raster.BitCount;

    for (const QRect& c : T.Clip) {
        const TRect64 r = Clip64(area, c);
        if (r.Empty())
            continue;
        for (int64_t y = r.T; y < r.B; ++y) {
            const int64_t sy =
                Source.Top + int64_t(u128(MirrorY ? Dest.Bottom - 1 - y : y - Dest.Top) * u128(sh) / u128(dh));
            if (sy < 0 || sy >= Raster.Height)
                continue;
            const uint8_t* srow = Raster.TopRow + Raster.RowStep * sy;
            uint8_t* drow = T.Row(int(y));
            const int x0 = int(r.L), x1 = int(r.R);
            // Whole bytes of the same format copied as they are.
            if (op == ropCopy && sameFormat && oneToOne && !MirrorX && T.Bits >= 8 && cols[size_t(x0 - area.L)] >= 0 &&
                cols[size_t(x1 - 1 - area.L)] >= 0) {
                const int bpp = T.Bits == 15 ? 2 : T.Bits / 8;
                std::memmove(drow + int64_t(x0) * bpp, srow + int64_t(cols[size_t(x0 - area.L)]) * bpp,
                             size_t(int64_t(x1 - x0) * bpp));
                continue;
            }
            if (op == ropCopy && T.Bits == 32 && (srcBits == 24 || srcBits == 32) && !Raster.SwapRB) {
                auto* d = reinterpret_cast<uint32_t*>(drow);
                for (int x = x0; x < x1; ++x) {
                    const int sx = cols[size_t(x - area.L)];
                    if (sx >= 0)
                        d[x] = ReadRaw(srow, sx, srcBits, false) | 0xFF000000u;
                }
                continue;
            }
            for (int x = x0; x < x1; ++x) {
                const int sx = cols[size_t(x - area.L)];
                if (sx < 0)
                    continue;
                uint32_t s;
                if (sameFormat) {
                    s = ReadRaw(srow, sx, srcBits, Raster.LsbFirst);
                } else {
                    s = T.Encode(Raster.PixelColor(sx, int(sy)));
                }
                const uint32_t d = (op == ropCopy || op == ropNotCopy || op == ropBlack || op == ropWhite)
                                       ? 0
                                       : ReadRaw(drow, x, T.Bits, T.Lsb);
                WriteRaw(drow, x, T.Bits, T.Lsb, T.Apply(op, d, s));
            }
        }
    }
}
