// Geometry of the views, vector objects and image routines: rectangle tests and clipping,
// distances for hit-testing, angles, Bezier points, fitting a size into a box and the
// constrained polygon segment.
// Integer pixels, y growing downwards.
#pragma once

#include <cstdint>
#include <span>

#include "platform/geometry.h"

class TKXBaseBitmap;

namespace Kxcoreutils {

// x1 <= x <= x2 and y1 <= y <= y2; the rectangle must be ordered.
bool _InRect(int x, int y, int x1, int y1, int x2, int y2);
// The same for corners in any order.
bool _InRectO(int x, int y, int x1, int y1, int x2, int y2);
// Whether two rectangles touch or overlap; the first in any corner order, the second ordered.
bool _RectXRect(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
// 2: the second rectangle lies inside the (ordered) first; 1: they cross; 0: otherwise.
int _RectPRect(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);

// Distances in pixels; squares are taken in 64 bits.
double _DistPoint2Point(int x1, int y1, int x2, int y2);
// To the infinite line through (x1, y1) and (x2, y2); to the point when both coincide.
double _DistPoint2Line(int x, int y, int x1, int y1, int x2, int y2);
// To the segment; 1,000,000 for points more than 45000 pixels beyond its ends.
double _DistPoint2Seg(int x, int y, int x1, int y1, int x2, int y2);
// The nearest segment of a polyline whose points are first mapped through
// Round((P - Org) x Zoom + Dst); 1,000,000 for fewer than two points.
double _DistPoint2Polyline(int x, int y, std::span<const TPoint> Points, int PointCount, int OrgX, int OrgY,
                           int DstX, int DstY, double ZoomX, double ZoomY);

// arccos that answers 0 at 1 and at -1 (and outside -1..1).
long double KXArcCos(long double x);
// The angle between (x2 - x1, y2 - y1) and (x3 - x2, y3 - y2) in radians; 0 for a zero
// vector and for parallel vectors of either direction.
double KXAngle(int x1, int y1, int x2, int y2, int x3, int y3);

// N points of the cubic Bezier curve P0..P3 at t = 1/N .. 1 (P0 itself not emitted);
// never more than Points holds.
void KXBezier2D4Controls(TPoint P0, TPoint P1, TPoint P2, TPoint P3, std::span<TPoint> Points, int N);

// Scales Width x Height to fit MaxWidth x MaxHeight (up or down), each side at least 1;
// the outputs stay untouched for a zero width or height.
void KXFitResample(int Width, int Height, int MaxWidth, int MaxHeight, int& NewWidth, int& NewHeight);

// Snaps the end (X, Y) of a segment from (X0, Y0) to a vertical, horizontal or 45-degree line.
void _CastPolySelCC(int X0, int Y0, int& X, int& Y);

// Clips the rectangle x1..x2-1, y1..y2-1 to the image; false when nothing is left.
bool ClipRect(TKXBaseBitmap* Bitmap, int& x1, int& y1, int& x2, int& y2);

}  // namespace Kxcoreutils
