// What the image views draw where the image does not cover the client area: a fill,
// hatch, chessboard, diagonals, sunken frame, drop shadow or gradient, and a wallpaper.
#pragma once

#include <cstdint>

#include "platform/canvas.h"
#include "platform/color.h"

class TBitmap;
class TPicture;

enum TKXBackgroundStyle : uint8_t {
    kxbsSolid, kxbsHorizontal, kxbsVertical, kxbsFDiagonal, kxbsBDiagonal, kxbsCross, kxbsDiagCross,
    kxbsChessboard, kxbsDiagonals, kxbsCropped, kxbsCropShadow, kxbsGradient
};

enum TKXWallPaperStyle : uint8_t { kxwoNormal, kxwoStretch, kxwoTile };

namespace Kestrixview {

// Draws the area (X, Y, X + Width, Y + Height) of Canvas in Style; (ImageX1, ImageY1,
// ImageX2, ImageY2) is where the image goes (all 0 without one). Bitmap, when given, is
// the 24-bit bitmap Canvas draws on, for the direct chessboard path. Designing is true while
// the calling view is being laid out in a form editor rather than run. The wallpaper, when it has pixels, is placed
// from the canvas origin. A CellSize below 1 draws no chessboard, and an empty tiling
// wallpaper nothing.
void KXDrawBackground(bool Designing, TCanvas* Canvas, TBitmap* Bitmap, TKXBackgroundStyle Style, TColor Color,
                      int X, int Y, int Width, int Height, int ImageX1, int ImageY1, int ImageX2, int ImageY2,
                      int CellSize, TBrushStyle CellBrushStyle, TColor GradientEndColor, TPicture* WallPaper,
                      TKXWallPaperStyle WallPaperStyle);

// A linear blend from Color1 at the top (or left) edge of R to Color2 at the bottom (or
// right) edge: the first row is Color1, the last Color2. True when drawn.
bool KXDrawGradient(const TRect& R, TCanvas* Canvas, TColor Color1, TColor Color2, bool Vertical);

}  // namespace Kestrixview
