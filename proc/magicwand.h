// Magic wand: the area of about the colour of a clicked pixel, as an outline polygon, as a
// connected mask fill or as a global mask fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/geometry.h"

class TKXBitmap;
class TKXMask;

namespace Kestrixproc {

enum TKXMagicWandMode : int { kxwInclusive, kxwExclusive, kxwGlobal };

// The outline grid costs sixteen bytes per box pixel; above this many bytes (1 GiB) the
// polygon is refused. A variable so tests can lower it.
extern int64_t KXMagicWandGridLimit;

// Outline of the 4-connected area around (X, Y) as corners on pixel edges, clockwise.
// The array is new[]-allocated (free with delete[]); nullptr with Count 0 when the seed is
// outside, the image empty, or the outline grid would exceed KXMagicWandGridLimit.
TPoint* _MakeMagicWandPoints(TKXBitmap* Bitmap, int X, int Y, bool MaxFilter, int Tolerance, int& Count);
// The same as a vector; false when no polygon was made.
bool KXMagicWandPolygon(TKXBitmap* Bitmap, int X, int Y, bool MaxFilter, int Tolerance,
                        std::vector<TPoint>& Points);

// Sets the connected area (dilated by 3 x 3 with MaxFilter) to Intensity in Mask.
void _MakeMagicWandPointsEx(TKXBitmap* Bitmap, int X, int Y, bool MaxFilter, int Tolerance, TKXMask* Mask,
                            int Intensity);
// Sets every matching pixel of the image to Intensity in Mask.
void _MakeMagicWandPointsEx2(TKXBitmap* Bitmap, int X, int Y, int Tolerance, TKXMask* Mask, int Intensity);

// Connected area as one byte per pixel of its inclusive bounding box (rows top-down).
struct TKXWandArea {
    std::vector<uint8_t> Taken;
    int X1 = 0, Y1 = 0, X2 = -1, Y2 = -1;
    bool Empty() const { return X2 < X1; }
    bool At(int x, int y) const
    {
        return x >= X1 && x <= X2 && y >= Y1 && y <= Y2 &&
               Taken[std::size_t(y - Y1) * std::size_t(X2 - X1 + 1) + std::size_t(x - X1)] != 0;
    }
};
// False for a seed outside the image or an allocation that fails.
bool KXMagicWandArea(TKXBitmap* Bitmap, int X, int Y, int Tolerance, TKXWandArea& Area);

// The view's choice: polygon drawn into Mask for kxwInclusive (connected fill when the
// outline grid is too big), connected fill for kxwExclusive, global fill for kxwGlobal.
void KXMagicWandSelect(TKXBitmap* Bitmap, int X, int Y, TKXMagicWandMode Mode, bool MaxFilter, int Tolerance,
                       TKXMask* Mask, int Intensity);

}  // namespace Kestrixproc
