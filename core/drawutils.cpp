// Drop shadows, the hint box, the scroll-bar wrappers and the DIB blit.
#include "core/drawutils.h"

#include <algorithm>
#include <cmath>

#include <QScrollBar>

#include "core/kxfuncs.h"
#include "platform/bitmap.h"
#include "platform/control.h"

namespace Kxcoreutils {

namespace {

int Clamp32(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void SolidPen(TCanvas* Canvas, TColor Color)
{
    TPen* pen = Canvas->GetPen();
    pen->SetStyle(psSolid);
    pen->SetMode(pmCopy);
    pen->SetWidth(1);
    pen->SetColor(Color);
}

// Lines from (x1, y2) up to (x1, y1) and on to (x2, y1) in TopLeft, then from (x1, y2) to
// (x2, y2) and up to (x2, y1) in BottomRight; line ends are not drawn, as everywhere.
void Draw3DRect(TCanvas* Canvas, int x1, int y1, int x2, int y2, TColor TopLeft, TColor BottomRight)
{
    SolidPen(Canvas, TopLeft);
    Canvas->MoveTo(x1, y2);
    Canvas->LineTo(x1, y1);
    Canvas->LineTo(x2, y1);
    Canvas->GetPen()->SetColor(BottomRight);
    Canvas->MoveTo(x1, y2);
    Canvas->LineTo(x2, y2);
    Canvas->LineTo(x2, y1);
}

// Shade factor of the smooth shadow for step i of a band Band thick.
double Smooth1Factor(int64_t Band, int64_t i)
{
    const double t = static_cast<double>(Band - i) / (static_cast<double>(Band) / 3);
    return std::exp(-0.1 - t * t / 6);
}

TColor Shade(TColor Rgb, double m)
{
    const int r = static_cast<int>(GetRValue(Rgb) * m), g = static_cast<int>(GetGValue(Rgb) * m),
              b = static_cast<int>(GetBValue(Rgb) * m);
    return r | (g << 8) | (b << 16);
}

// 255 e^x / e, truncated; written as e^(x - 1) so that x = 1 gives 255 exactly.
int Grey(double x)
{
    const double v = 255 * std::exp(x - 1);
    return v >= 2147483647.0 ? 2147483647 : static_cast<int>(v);
}

// The grey shadow: Length steps along the band (with the fade-in), Across steps across it
// (cut diagonally at the end). Put(along, across, grey) paints one pixel.
template <typename PutFn>
void Smooth2(int64_t Length, int64_t Across, int64_t AlongLo, int64_t AlongHi, int64_t AcrossLo, int64_t AcrossHi,
             PutFn Put)
{
    // Along runs 0..Length and across k..Across, both ends included.
    const int64_t j0 = std::max<int64_t>(0, AlongLo), j1 = std::min<int64_t>(Length, AlongHi);
    for (int64_t j = j0; j <= j1; ++j) {
        const int lim = Kestrixproc::blimit(Grey(static_cast<double>(Length - 3 * j) / static_cast<double>(Length)));
        const int64_t k = std::max<int64_t>(0, j - (Length - Across + 1));
        const int64_t i0 = std::max(k, AcrossLo), i1 = std::min(Across, AcrossHi);
        for (int64_t i = i0; i <= i1; ++i) {
            const int g = std::max(Grey(static_cast<double>(i) / static_cast<double>(Across)), lim);
            Put(j, i, g | (g << 8) | (g << 16));
        }
    }
}

}  // namespace

void KXSetplim(TRect& R, int x, int y)
{
    if (x < R.Left)
        R.Left = x;
    if (x > R.Right)
        R.Right = x;
    if (y < R.Top)
        R.Top = y;
    if (y > R.Bottom)
        R.Bottom = y;
}

// ---------------------------------------------------------------------------
// Shadows. Loops run only over the part of the band inside the canvas clip, so a huge
// band costs no more than a visible one.

void KXRightShadow(TCanvas* Canvas, int x1, int y1, int x2, int y2, TKXShadowType ShadowType, TColor Color)
{
    if (!Canvas)
        return;
    const int64_t W = int64_t(x2) - x1 + 1, H = int64_t(y2) - y1 + 1;
    if (W < 1)
        return;
    const TRect clip = Canvas->GetClipRect();
    switch (ShadowType) {
    case kxstNone:
        break;
    case kxstSolid:
        Canvas->FillRect(Rect(x1, Clamp32(y1 + W), x2, Clamp32(int64_t(y2) + 1)));
        break;
    case kxstSmooth1: {
        const TColor rgb = ColorToRGB(Color);
        const int64_t i0 = std::max<int64_t>(0, int64_t(clip.Left) - x1);
        const int64_t i1 = std::min<int64_t>(W - 1, int64_t(clip.Right) - 1 - x1);
        // Line ends beyond the clip are pulled to just outside it: nothing visible changes.
        auto fit = [&](int64_t y) { return Clamp32(std::clamp<int64_t>(y, int64_t(clip.Top) - 1, int64_t(clip.Bottom) + 1)); };
        for (int64_t i = i0; i <= i1; ++i) {
            SolidPen(Canvas, Shade(rgb, Smooth1Factor(W, i)));
            const int x = static_cast<int>(x1 + i);
            Canvas->MoveTo(x, fit(y1 + W));
            Canvas->LineTo(x, fit(int64_t(y2) - W + i + 3));
        }
        break;
    }
    case kxstSmooth2:
        if (H < 1)
            break;
        Smooth2(H, W, int64_t(clip.Top) - y1, int64_t(clip.Bottom) - 1 - y1, int64_t(clip.Left) - x1,
                int64_t(clip.Right) - 1 - x1, [&](int64_t j, int64_t i, TColor c) {
                    Canvas->SetPixel(static_cast<int>(x1 + i), static_cast<int>(y1 + j), c);
                });
        break;
    }
}

void KXBottomShadow(TCanvas* Canvas, int x1, int y1, int x2, int y2, TKXShadowType ShadowType, TColor Color)
{
    if (!Canvas)
        return;
    const int64_t S = int64_t(y2) - y1 + 1, W = int64_t(x2) - x1 + 1;
    if (S < 1)
        return;
    const TRect clip = Canvas->GetClipRect();
    switch (ShadowType) {
    case kxstNone:
        break;
    case kxstSolid:
        Canvas->FillRect(Rect(Clamp32(x1 + S), y1, Clamp32(int64_t(x2) + 1), y2));
        break;
    case kxstSmooth1: {
        const TColor rgb = ColorToRGB(Color);
        const int64_t i0 = std::max<int64_t>(0, int64_t(clip.Top) - y1);
        const int64_t i1 = std::min<int64_t>(S - 1, int64_t(clip.Bottom) - 1 - y1);
        auto fit = [&](int64_t x) { return Clamp32(std::clamp<int64_t>(x, int64_t(clip.Left) - 1, int64_t(clip.Right) + 1)); };
        for (int64_t i = i0; i <= i1; ++i) {
            SolidPen(Canvas, Shade(rgb, Smooth1Factor(S, i)));
            const int y = static_cast<int>(y1 + i);
            Canvas->MoveTo(fit(x1 + S), y);
            Canvas->LineTo(fit(int64_t(x2) - S + i + 3), y);
        }
        break;
    }
    case kxstSmooth2:
        if (W < 1)
            break;
        Smooth2(W, S, int64_t(clip.Left) - x1, int64_t(clip.Right) - 1 - x1, int64_t(clip.Top) - y1,
                int64_t(clip.Bottom) - 1 - y1, [&](int64_t j, int64_t i, TColor c) {
                    Canvas->SetPixel(static_cast<int>(x1 + j), static_cast<int>(y1 + i), c);
                });
        break;
    }
}

// ---------------------------------------------------------------------------
// Hint box

void KXDrawHint(TCanvas* Canvas, int& X, int& Y, const std::string& Text, const TFont* Font, const TBrush* Brush,
                std::unique_ptr<TBitmap>& SaveBitmap, int MaxX, int MaxY, TColor Color1, TColor Color2)
{
    if (!Canvas)
        return;
    if (Font)
        Canvas->SetFont(Font);
    if (Brush)
        Canvas->SetBrush(Brush);
    const int w = Clamp32(int64_t(Canvas->TextWidth(Text)) + 12);
    const int h = Clamp32(int64_t(Canvas->TextHeight(Text)) + 12);
    // Inside MaxX x MaxY; a box larger than that ends up left or above of 0.
    X = std::max(X, 0);
    Y = std::max(Y, 0);
    X = Clamp32(std::min<int64_t>(X, int64_t(MaxX) - w - 1));
    Y = Clamp32(std::min<int64_t>(Y, int64_t(MaxY) - h - 1));
    const int right = Clamp32(int64_t(X) + w), bottom = Clamp32(int64_t(Y) + h);

    if (!SaveBitmap)
        SaveBitmap = std::make_unique<TBitmap>();
    SaveBitmap->SetPixelFormat(pf24bit);
    SaveBitmap->SetSize(w, h);
    {
        TCanvas save(SaveBitmap.get());
        save.CopyRect(Rect(0, 0, w, h), Canvas, Rect(X, Y, right, bottom));
    }

    Canvas->FillRect(Rect(Clamp32(int64_t(X) + 6), Clamp32(int64_t(Y) + 6), right, bottom));
    Draw3DRect(Canvas, Clamp32(int64_t(X) + 6), Clamp32(int64_t(Y) + 6), Clamp32(int64_t(right) - 1),
               Clamp32(int64_t(bottom) - 1), Color1, Color2);
    Canvas->TextOut(Clamp32(int64_t(X) + 9), Clamp32(int64_t(Y) + 9), Text);
}

// ---------------------------------------------------------------------------
// Scroll bars

namespace {

// The classic state of one bar, kept on the Qt bar itself.
constexpr const char* kMin = "kxMin";
constexpr const char* kMax = "kxMax";
constexpr const char* kPage = "kxPage";

QScrollBar* Bar(TKXControl* Wnd, int Bar)
{
    if (!Wnd)
        return nullptr;
    if (Bar == SB_HORZ)
        return Wnd->GetScrollBar(sbHorizontal);
    if (Bar == SB_VERT)
        return Wnd->GetScrollBar(sbVertical);
    return nullptr;
}

TScrollInfo Read(const QScrollBar* B)
{
    TScrollInfo si;
    si.fMask = SIF_ALL;
    si.nMin = B->property(kMin).isValid() ? B->property(kMin).toInt() : B->minimum();
    si.nMax = B->property(kMax).isValid() ? B->property(kMax).toInt() : B->maximum();
    si.nPage = B->property(kPage).isValid() ? B->property(kPage).toUInt() : 0;
    si.nPos = B->value();
    si.nTrackPos = B->sliderPosition();
    return si;
}

// Stores the classic range and page and maps them to the Qt bar: the thumb runs from
// Min to Max - Page + 1 (to Max for no page), the page is the thumb's size.
void Apply(QScrollBar* B, int Min, int Max, uint32_t Page, bool SetPos, int Pos)
{
    if (Max < Min)
        Max = Min;
    const int64_t span = int64_t(Max) - Min + 1;
    if (Page > span)
        Page = static_cast<uint32_t>(span);
    const int64_t top = int64_t(Max) - (Page > 0 ? int64_t(Page) - 1 : 0);
    B->setProperty(kMin, Min);
    B->setProperty(kMax, Max);
    B->setProperty(kPage, Page);
    B->setPageStep(static_cast<int>(std::min<int64_t>(Page, INT32_MAX)));
    B->setRange(Min, static_cast<int>(std::max<int64_t>(top, Min)));
    if (SetPos)
        B->setValue(Pos);  // Qt clamps it into the range, as the classic bar does
}

}  // namespace

bool KXSetScrollRange(TKXControl* Wnd, int Bar_, int Min, int Max, bool, bool)
{
    QScrollBar* b = Bar(Wnd, Bar_);
    if (!b)
        return false;
    const TScrollInfo cur = Read(b);
    Apply(b, Min, Max, cur.nPage, false, 0);
    return true;
}

int KXSetScrollInfo(TKXControl* Wnd, int Bar_, const TScrollInfo& ScrollInfo, bool, bool)
{
    QScrollBar* b = Bar(Wnd, Bar_);
    if (!b)
        return 0;
    TScrollInfo cur = Read(b);
    if (ScrollInfo.fMask & SIF_RANGE) {
        cur.nMin = ScrollInfo.nMin;
        cur.nMax = ScrollInfo.nMax;
    }
    if (ScrollInfo.fMask & SIF_PAGE)
        cur.nPage = ScrollInfo.nPage;
    const bool setPos = ScrollInfo.fMask & SIF_POS;
    Apply(b, cur.nMin, cur.nMax, cur.nPage, setPos, ScrollInfo.nPos);
    return b->value();
}

int KXSetSBPageSize(TKXControl* Wnd, int Bar_, int PageSize, bool Redraw, bool Flat)
{
    TScrollInfo si;
    si.cbSize = 28;
    si.fMask = SIF_PAGE;
    si.nPage = static_cast<uint32_t>(PageSize);
    return KXSetScrollInfo(Wnd, Bar_, si, Redraw, Flat);
}

int KXSetScrollPos(TKXControl* Wnd, int Bar_, int Pos, bool, bool)
{
    QScrollBar* b = Bar(Wnd, Bar_);
    if (!b)
        return 0;
    const int previous = b->value();
    b->setValue(Pos);
    return previous;
}

bool KXEnableScrollBar(TKXControl* Wnd, int SBFlags, int Arrows, bool)
{
    if (!Wnd || (SBFlags != SB_HORZ && SBFlags != SB_VERT && SBFlags != SB_BOTH))
        return false;
    const bool enable = (Arrows & ESB_DISABLE_BOTH) != ESB_DISABLE_BOTH;
    if (SBFlags == SB_HORZ || SBFlags == SB_BOTH)
        Wnd->GetScrollBar(sbHorizontal)->setEnabled(enable);
    if (SBFlags == SB_VERT || SBFlags == SB_BOTH)
        Wnd->GetScrollBar(sbVertical)->setEnabled(enable);
    return true;
}

bool KXShowScrollBar(TKXControl* Wnd, int Bar_, bool Show, bool)
{
    if (!Wnd || (Bar_ != SB_HORZ && Bar_ != SB_VERT && Bar_ != SB_BOTH))
        return false;
    if (Bar_ == SB_HORZ || Bar_ == SB_BOTH)
        Wnd->ShowScrollBar(sbHorizontal, Show);
    if (Bar_ == SB_VERT || Bar_ == SB_BOTH)
        Wnd->ShowScrollBar(sbVertical, Show);
    return true;
}

TScrollInfo KXGetScrollInfo(TKXControl* Wnd, int Bar_)
{
    QScrollBar* b = Bar(Wnd, Bar_);
    return b ? Read(b) : TScrollInfo{};
}

void KXStartFlatScrollBars(TKXControl* Wnd)
{
    KXSetScrollRange(Wnd, SB_HORZ, 0, 65535, false, true);
    KXSetScrollRange(Wnd, SB_VERT, 0, 65535, false, true);
    KXShowScrollBar(Wnd, SB_HORZ, false, true);
    KXShowScrollBar(Wnd, SB_VERT, false, true);
}

// ---------------------------------------------------------------------------
// DIB drawing

namespace {

bool DibRaster(const TKXDibInfoHeader& Header, std::span<const TRGBA> Colors, const uint8_t* Bits, int64_t BitsSize,
               TRasterRef& Raster)
{
    if (!Bits || BitsSize <= 0 || Header.biSize < 40 || Header.biWidth <= 0 || Header.biHeight == 0 ||
        Header.biHeight == INT32_MIN)
        return false;
    int bits = Header.biBitCount;
    switch (bits) {
    case 1: case 4: case 8: case 24: case 32: break;
    case 16: bits = 15; break;  // uncompressed 16-bit DIBs are 5-5-5
    default: return false;
    }
    if (Header.biCompression != 0)
        return false;
    const int64_t width = Header.biWidth, height = Header.biHeight < 0 ? -int64_t(Header.biHeight) : Header.biHeight;
    const int64_t rowLen = KXBitmapRowLen(width, Header.biBitCount, 32);
    if (rowLen <= 0 || height > BitsSize / rowLen)
        return false;
    Raster.Width = static_cast<int>(width);
    Raster.Height = static_cast<int>(height);
    Raster.BitCount = bits;
    if (Header.biHeight > 0) {  // bottom-up
        Raster.TopRow = Bits + (height - 1) * rowLen;
        Raster.RowStep = -rowLen;
    } else {
        Raster.TopRow = Bits;
        Raster.RowStep = rowLen;
    }
    if (bits <= 8) {
        Raster.Colors.assign(size_t(1) << bits, qRgb(0, 0, 0));
        const size_t n = std::min(Raster.Colors.size(), Colors.size());
        for (size_t i = 0; i < n; ++i)
            Raster.Colors[i] = qRgb(Colors[i].r, Colors[i].g, Colors[i].b);
    }
    return Raster.Valid();
}

int StretchDib(TCanvas* Canvas, int xDst, int yDst, int dxDst, int dyDst, const TKXDibInfoHeader& Header,
               std::span<const TRGBA> Colors, const uint8_t* Bits, int64_t BitsSize, int xSrc, int ySrc, int dxSrc,
               int dySrc)
{
    TRasterRef raster;
    if (!Canvas || dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0 ||
        !DibRaster(Header, Colors, Bits, BitsSize, raster))
        return 0;
    if (xSrc < 0 || ySrc < 0 || int64_t(xSrc) + dxSrc > raster.Width || int64_t(ySrc) + dySrc > raster.Height)
        return 0;
    const TCopyMode saved = Canvas->GetCopyMode();
    Canvas->SetCopyMode(cmSrcCopy);
    Canvas->StretchBlt(Rect(xDst, yDst, Clamp32(int64_t(xDst) + dxDst), Clamp32(int64_t(yDst) + dyDst)), raster,
                       Rect(xSrc, ySrc, xSrc + dxSrc, ySrc + dySrc));
    Canvas->SetCopyMode(saved);
    return dySrc;
}

}  // namespace

int DrawDibDrawEmu(TKXDrawDibHandle, TCanvas* Canvas, int xDst, int yDst, int dxDst, int dyDst,
                   const TKXDibInfoHeader& Header, std::span<const TRGBA> Colors, const uint8_t* Bits,
                   int64_t BitsSize, int xSrc, int ySrc, int dxSrc, int dySrc, uint32_t)
{
    // With or without a context the canvas does the conversion and the stretch.
    return StretchDib(Canvas, xDst, yDst, dxDst, dyDst, Header, Colors, Bits, BitsSize, xSrc, ySrc, dxSrc, dySrc);
}

int DrawDib(TCanvas* Canvas, int xDst, int yDst, int dxDst, int dyDst, const TKXDibInfoHeader& Header,
            std::span<const TRGBA> Colors, const uint8_t* Bits, int64_t BitsSize, int xSrc, int ySrc, int dxSrc,
            int dySrc)
{
    if (!Canvas)
        return 0;
    Canvas->SetStretchMode(smHalftone);
    return StretchDib(Canvas, xDst, yDst, dxDst, dyDst, Header, Colors, Bits, BitsSize, xSrc, ySrc, dxSrc, dySrc);
}

}  // namespace Kxcoreutils
