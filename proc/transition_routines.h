// The named table of every transition and the routines that draw the table's own ones:
// each draws one frame at a percentage onto a canvas that still shows the frame before,
// taking new pixels from the target bitmap only.
#pragma once

#include <cstdint>
#include <vector>

#include <QRegion>

#include "platform/canvas.h"
#include "platform/geometry.h"

class TBitmap;

namespace Kxxtratransitions {

// Canvas (holding the previous frame), Prev (never read), Next (the target), R the frame
// (0, 0, W, H), Step the scale of the step unit, Progress the percent 0..100.
using TEffectProc = void (*)(TCanvas* Canvas, TBitmap* Prev, TBitmap* Next, const TRect& R, int Step, int Progress);

struct TEffect {
    const char* Name;
    TEffectProc Proc;  // nullptr for the engine's own transitions (rows 0..29)
};

constexpr int kxTransitionListCount = 163;
extern const TEffect KXTransitionList[kxTransitionListCount];

// a x b / c rounded to the nearest, halves away from zero, over a 64-bit product; -1 for
// c = 0.
int64_t MulDiv(int64_t a, int64_t b, int64_t c);

// The generator behind the shreds, speckles and random engine transitions: 0 .. c - 1,
// and 0 for c <= 0.
int Random(int c);
void RandSeed(uint32_t Seed);

struct TTransitionExtents {
    int64_t W = 0, H = 0, dx = 0, dy = 0, u = 0;
};
// dx and dy keep the frame's proportions and reach W and H at P = 100; u is about one
// ninetieth of the longer side times Step.
TTransitionExtents CalcTransitionExtents(const TRect& R, int Step, int P);

// Src (cut to the bitmap) stretched, halftone, into Dest; MirrorH and MirrorV give the
// mirror image through a destination of negative width or height.
void MirrorCopyRect(TCanvas* Canvas, const TRect& Dest, TBitmap* Bitmap, const TRect& Src, bool MirrorH,
                    bool MirrorV);
// Turns every point about the centre by Angle radians (clockwise on the screen).
void RotatePoints(TPoint* Points, int Count, int XCenter, int YCenter, long double Angle);

// ---- regions: pixel centres inside a shape, combined into QRegions ----

// Collects rectangles, round rectangles and polygons and gives their union, cut to Clip.
class TRegionBuilder {
public:
    explicit TRegionBuilder(const TRect& Clip) : FClip(Clip) {}
    // Swapped corners are normalised.
    void AddRect(int64_t X1, int64_t Y1, int64_t X2, int64_t Y2);
    // A rectangle with corner ellipses of EllipseW by EllipseH.
    void AddRoundRect(int64_t X1, int64_t Y1, int64_t X2, int64_t Y2, int64_t EllipseW, int64_t EllipseH);
    // Winding (non-zero) or alternate (even-odd) fill.
    void AddPolygon(const TPoint* Points, int Count, bool Winding);
    QRegion Build() const;

private:
    struct TBox {
        int32_t L, T, R, B;
    };
    void Span(int64_t Y, long double XFrom, long double XTo);
    TRect FClip;
    std::vector<TBox> FBoxes;
};

// The builders' shapes added to a region under construction.
void AddBars(TRegionBuilder& B, int64_t ExtX, int64_t ExtY, int64_t W, int64_t H, int64_t Snap, int KindX,
             int KindY);
void AddShreds(TRegionBuilder& B, int64_t ExtX, int64_t ExtY, int64_t W, int64_t H, int KindX, int KindY);
void AddSpeckles(TRegionBuilder& B, int64_t ExtX, int64_t ExtY, int64_t W, int64_t H, int KindX, int KindY);
// The centre and Count points of a fan from StartAngle towards EndAngle.
std::vector<TPoint> PiePoints(int XCenter, int YCenter, int Radius, long double StartAngle, long double EndAngle,
                              int Count);

QRegion CreateBarsRegion(int ExtX, int ExtY, int W, int H, int Snap, int KindX, int KindY);
QRegion CreateShredsRegion(int ExtX, int ExtY, int W, int H, int KindX, int KindY);
QRegion CreateSpecklesRegion(int ExtX, int ExtY, int W, int H, int KindX, int KindY);
QRegion CreateTriangleRegion(int x1, int y1, int x2, int y2, int x3, int y3);
QRegion CreatePieRegion(int XCenter, int YCenter, int Radius, long double StartAngle, long double EndAngle,
                        int Count);

}  // namespace Kxxtratransitions
