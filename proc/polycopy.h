// Copies of the part of a TBitmap inside polygons (even-odd rule), to or from a box.
#pragma once

#include "platform/geometry.h"

class TBitmap;
class QRegion;

namespace Kestrixproc {

// The area of Source inside the polygons goes to Dest with the polygons' bounding box at
// Point; Dest grows to hold the box. Polygons are split at X = 0xFFFFF; runs of fewer than
// three points are skipped and the box comes from real points only.
void _CopyPolygonToPoint(TBitmap* Source, const TPoint* Points, int Count, TBitmap* Dest, const TPoint& Point);
// The box of Source at Point goes into the polygons' area of Dest (polygons in Dest's
// coordinates); Dest grows to the box's right and bottom edges.
void _CopyPointToPolygon(TBitmap* Source, const TPoint* Points, int Count, TBitmap* Dest, const TPoint& Point);

// Draws Source at (X, Y) on Dest once per polygon (Dest's coordinates), clipped to it.
void _CopyPolygonBitmap(TBitmap* Dest, TBitmap* Source, int X, int Y, const TPoint* Points, int Count);

// Even-odd region of one polygon (pixel centres inside), clipped to 0..Width x 0..Height;
// dx, dy move every vertex first.
QRegion KXPolygonRegion(const TPoint* Points, int Count, long long dx, long long dy, int Width, int Height);

}  // namespace Kestrixproc
