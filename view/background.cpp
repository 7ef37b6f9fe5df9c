// View backgrounds and the linear gradient.
#include "view/background.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "core/drawutils.h"
#include "core/kxview.h"
#include "platform/bitmap.h"
#include "platform/image.h"

namespace Kestrixview {

namespace {

int Clamp32(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

TColor Complement(TColor Color)
{
    return ~ColorToRGB(Color) & 0xFFFFFF;
}

void SolidPen(TCanvas* Canvas, TColor Color)
{
    TPen* pen = Canvas->GetPen();
    pen->SetStyle(psSolid);
    pen->SetMode(pmCopy);
    pen->SetWidth(1);
    pen->SetColor(Color);
}

void Fill(TCanvas* Canvas, const TRect& R, TColor Color, TBrushStyle Style)
{
    Canvas->GetBrush()->SetColor(Color);
    Canvas->GetBrush()->SetStyle(Style);
    Canvas->FillRect(R);
}

// A sunken frame two pixels deep round R: shadow over highlight outside, dark shadow over
// light inside.
void DrawSunkenEdge(TCanvas* Canvas, const TRect& R)
{
    auto ring = [&](int64_t inset, TColor topLeft, TColor bottomRight) {
        const int l = Clamp32(R.Left + inset), t = Clamp32(R.Top + inset);
        const int r = Clamp32(int64_t(R.Right) - 1 - inset), b = Clamp32(int64_t(R.Bottom) - 1 - inset);
        if (r < l || b < t)
            return;
        SolidPen(Canvas, topLeft);
        Canvas->MoveTo(l, b);
        Canvas->LineTo(l, t);
        Canvas->LineTo(r, t);
        SolidPen(Canvas, bottomRight);
        Canvas->MoveTo(l, b);
        Canvas->LineTo(r, b);
        Canvas->LineTo(r, Clamp32(int64_t(t) - 1));
    };
    ring(0, clBtnShadow, clBtnHighlight);
    ring(1, cl3DDkShadow, cl3DLight);
}

// Cells of CellSize pixels from (X, Y): colour First in the first cell, alternating along
// rows and from band to band. Straight into a 24-bit bitmap.
void ChessboardPixels(TCanvas* Canvas, TBitmap* Bitmap, const TRect& Area, int CellSize, TColor First, TColor Second)
{
    const int64_t x0 = std::max<int64_t>(Area.Left, 0), x1 = std::min<int64_t>(Area.Right, Bitmap->GetWidth());
    const int64_t y0 = std::max<int64_t>(Area.Top, 0), y1 = std::min<int64_t>(Area.Bottom, Bitmap->GetHeight());
    if (x0 >= x1 || y0 >= y1)
        return;
    const uint8_t colours[2][3] = {{GetBValue(First), GetGValue(First), GetRValue(First)},
                                   {GetBValue(Second), GetGValue(Second), GetRValue(Second)}};
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* row = Bitmap->ScanLine(static_cast<int>(y));
        if (!row)
            continue;
        const int64_t band = (y - Area.Top) / CellSize;
        for (int64_t x = x0; x < x1; ++x) {
            const int64_t cell = (x - Area.Left) / CellSize;
            const uint8_t* c = colours[(band + cell) & 1];
            uint8_t* p = row + x * 3;
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
        }
    }
    if (Canvas->OnChange)
        Canvas->OnChange(Rect(Clamp32(x0), Clamp32(y0), Clamp32(x1), Clamp32(y1)));
}

// The same through the canvas brush (any brush style), cut at the area's edges.
void ChessboardCells(TCanvas* Canvas, const TRect& Area, int CellSize, TBrushStyle Style, TColor First,
                     TColor Second)
{
    const TRect clip = Canvas->GetClipRect();
    const int64_t left = std::max<int64_t>(Area.Left, clip.Left), right = std::min<int64_t>(Area.Right, clip.Right);
    const int64_t top = std::max<int64_t>(Area.Top, clip.Top), bottom = std::min<int64_t>(Area.Bottom, clip.Bottom);
    if (left >= right || top >= bottom)
        return;
    Canvas->GetBrush()->SetStyle(Style);
    for (int64_t band = (top - Area.Top) / CellSize;; ++band) {
        const int64_t cy = Area.Top + band * CellSize;
        if (cy >= bottom)
            break;
        for (int64_t cell = (left - Area.Left) / CellSize;; ++cell) {
            const int64_t cx = Area.Left + cell * CellSize;
            if (cx >= right)
                break;
            Canvas->GetBrush()->SetColor((band + cell) & 1 ? Second : First);
            Canvas->GetBrush()->SetStyle(Style);
            Canvas->FillRect(Rect(Clamp32(cx), Clamp32(cy), Clamp32(std::min<int64_t>(cx + CellSize, Area.Right)),
                                  Clamp32(std::min<int64_t>(cy + CellSize, Area.Bottom))));
        }
    }
}

// Draws the wallpaper graphic: a bitmap straight from its pixels, any other graphic
// through its own Draw into the rectangle it is given.
void DrawWallPaper(TCanvas* Canvas, TGraphic* Paper, TKXWallPaperStyle Style, int Width, int Height)
{
    const TBitmap* bitmap = Paper->GetGraphicClass() == &TBitmapGraphic::ClassInfo
                                ? static_cast<TBitmapGraphic*>(Paper)->GetBitmap()
                                : nullptr;
    auto draw = [&](int64_t X, int64_t Y) {
        if (bitmap)
            Canvas->Draw(static_cast<int>(X), static_cast<int>(Y), bitmap);
        else
            Paper->Draw(Canvas, Rect(static_cast<int>(X), static_cast<int>(Y),
                                     static_cast<int>(std::min<int64_t>(X + Paper->GetWidth(), INT_MAX)),
                                     static_cast<int>(std::min<int64_t>(Y + Paper->GetHeight(), INT_MAX))));
    };
    switch (Style) {
    case kxwoNormal:
        draw(0, 0);
        break;
    case kxwoStretch:
        if (bitmap)
            Canvas->StretchDraw(Rect(0, 0, Width, Height), bitmap);
        else
            Paper->Draw(Canvas, Rect(0, 0, Width, Height));
        break;
    case kxwoTile: {
        const int64_t w = Paper->GetWidth(), h = Paper->GetHeight();
        if (w < 1 || h < 1)
            return;
        // Only tiles that can reach the clip are drawn; the others would change nothing.
        const TRect clip = Canvas->GetClipRect();
        const int64_t right = std::min<int64_t>(Width, clip.Right), bottom = std::min<int64_t>(Height, clip.Bottom);
        const int64_t firstX = clip.Left > 0 ? clip.Left / w * w : 0, firstY = clip.Top > 0 ? clip.Top / h * h : 0;
        for (int64_t y = firstY; y < bottom; y += h)
            for (int64_t x = firstX; x < right; x += w)
                draw(x, y);
        break;
    }
    }
}

}  // namespace

void KXDrawBackground(bool Designing, TCanvas* Canvas, TBitmap* Bitmap, TKXBackgroundStyle Style, TColor Color,
                      int X, int Y, int Width, int Height, int ImageX1, int ImageY1, int ImageX2, int ImageY2,
                      int CellSize, TBrushStyle CellBrushStyle, TColor GradientEndColor, TPicture* WallPaper,
                      TKXWallPaperStyle WallPaperStyle)
{
    if (!Canvas)
        return;
    const int right = Clamp32(int64_t(X) + Width), bottom = Clamp32(int64_t(Y) + Height);
    const TRect area = Rect(X, Y, right, bottom);
    const bool hasImage = int64_t(ImageX2) - ImageX1 > 1 && int64_t(ImageY2) - ImageY1 > 1;

    static constexpr TBrushStyle kHatch[7] = {bsSolid, bsHorizontal, bsVertical, bsFDiagonal,
                                              bsBDiagonal, bsCross, bsDiagCross};
    switch (Style) {
    case kxbsSolid:
    case kxbsHorizontal:
    case kxbsVertical:
    case kxbsFDiagonal:
    case kxbsBDiagonal:
    case kxbsCross:
    case kxbsDiagCross:
        Fill(Canvas, area, Color, kHatch[Style]);
        break;
    case kxbsChessboard: {
        if (CellSize < 1)
            break;
        const TColor a = ColorToRGB(Color), b = Complement(Color);
        if (Bitmap && CellBrushStyle == bsSolid && Bitmap->GetPixelFormat() == pf24bit)
            ChessboardPixels(Canvas, Bitmap, area, CellSize, a, b);
        else
            ChessboardCells(Canvas, area, CellSize, CellBrushStyle, b, a);
        break;
    }
    case kxbsDiagonals: {
        Fill(Canvas, area, Color, bsSolid);
        SolidPen(Canvas, Complement(Color));
        // The second diagonal starts on the column just right of the area; the clip keeps
        // that pixel off whatever lies beside it.
        const bool hadClip = Canvas->HasClip();
        const QRegion savedClip = Canvas->GetClipRegion();
        Canvas->IntersectClipRect(area);
        Canvas->MoveTo(X, Y);
        Canvas->LineTo(right, bottom);
        Canvas->MoveTo(right, Y);
        Canvas->LineTo(X, bottom);
        if (hadClip)
            Canvas->SetClipRegion(savedClip);
        else
            Canvas->ResetClip();
        break;
    }
    case kxbsCropped:
        if (Designing) {
            Fill(Canvas, area, Color, bsSolid);
            break;
        }
        Fill(Canvas, area, ColorToRGB(clBtnFace), bsSolid);
        if (hasImage)
            DrawSunkenEdge(Canvas, Rect(Clamp32(int64_t(ImageX1) - gEdgeX), Clamp32(int64_t(ImageY1) - gEdgeY),
                                        Clamp32(int64_t(ImageX2) + gEdgeX), Clamp32(int64_t(ImageY2) + gEdgeY)));
        break;
    case kxbsCropShadow:
        Fill(Canvas, area, Color, bsSolid);
        if (!Designing && hasImage) {
            Kxcoreutils::KXRightShadow(Canvas, ImageX2, ImageY1, Clamp32(int64_t(ImageX2) + 5),
                                       Clamp32(int64_t(ImageY2) + 3), kxstSmooth1, Color);
            Kxcoreutils::KXBottomShadow(Canvas, ImageX1, ImageY2, Clamp32(int64_t(ImageX2) + 4),
                                        Clamp32(int64_t(ImageY2) + 5), kxstSmooth1, Color);
        }
        break;
    case kxbsGradient:
        KXDrawGradient(area, Canvas, Color, GradientEndColor, true);
        break;
    default:
        break;
    }

    if (WallPaper && WallPaper->GetGraphic() && !WallPaper->GetGraphic()->GetEmpty())
        DrawWallPaper(Canvas, WallPaper->GetGraphic(), WallPaperStyle, Width, Height);
}

bool KXDrawGradient(const TRect& R, TCanvas* Canvas, TColor Color1, TColor Color2, bool Vertical)
{
    if (!Canvas)
        return false;
    const TColor c1 = ColorToRGB(Color1), c2 = ColorToRGB(Color2);
    const TRect clip = Canvas->GetClipRect();
    // Steps along the blend: rows when vertical, columns otherwise.
    const int64_t first = Vertical ? R.Top : R.Left, last = (Vertical ? int64_t(R.Bottom) : int64_t(R.Right)) - 1;
    const int64_t lo = std::max<int64_t>(first, Vertical ? clip.Top : clip.Left);
    const int64_t hi = std::min<int64_t>(last, (Vertical ? int64_t(clip.Bottom) : int64_t(clip.Right)) - 1);
    if (last < first || (Vertical ? R.Right <= R.Left : R.Bottom <= R.Top))
        return true;
    TBrush saved;
    saved.Assign(Canvas->GetBrush());
    const long double steps = static_cast<long double>(last - first);
    auto channel = [&](int a, int b, int64_t k) {
        if (steps <= 0)
            return a;
        return static_cast<int>(std::nearbyint(a + (b - a) * (static_cast<long double>(k - first) / steps)));
    };
    for (int64_t k = lo; k <= hi; ++k) {
        const int r = channel(GetRValue(c1), GetRValue(c2), k), g = channel(GetGValue(c1), GetGValue(c2), k),
                  b = channel(GetBValue(c1), GetBValue(c2), k);
        Canvas->GetBrush()->SetColor(r | (g << 8) | (b << 16));
        Canvas->GetBrush()->SetStyle(bsSolid);
        const int p = static_cast<int>(k);
        Canvas->FillRect(Vertical ? Rect(R.Left, p, R.Right, p + 1) : Rect(p, R.Top, p + 1, R.Bottom));
    }
    Canvas->SetBrush(&saved);
    return true;
}

}  // namespace Kestrixview
