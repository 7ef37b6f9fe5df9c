// Effects made through the alpha layer of an image (soft and inner shadows, the shadow of
// a rectangle, rounded corners) and three plain painting operations (fill, a grid of
// marks, the colour-keyed pen marker's ring pattern).
#pragma once

#include <cstdint>
#include <functional>

#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixproc {

// The margin a shadow occupies around what casts it:
// max(2 x max(|OffsetX|, |OffsetY|) + Trunc(5 x Radius), 1), computed in 64 bits. A NaN
// Radius counts as 0; the result is limited to INT32_MAX.
int64_t KXShadowMargin(double Radius, int OffsetX, int OffsetY);

// Drop shadow of the whole image. The image's alpha layer (made fully opaque when it has
// none) is blurred with Radius and moved by (OffsetX, OffsetY); where the image itself is
// fully transparent the shadow shows: the pixel becomes Color (kx24RGB) or black (kx1g)
// and takes the shadow's alpha, while every other pixel keeps its colour and alpha. Other
// pixel formats get the blurred, moved alpha with their colours unchanged. With AdaptSize
// the image first grows by KXShadowMargin in width and height, content centred, new area
// transparent; when the grown image would pass the image size limits nothing is done.
// Progress comes from the blur.
void _KXAddSoftShadow(TKXBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, bool AdaptSize, TRGB Color,
                      const TKXProgressEvent& OnProgress, TObject* Sender);

// Inner shadow of a kx24RGB image: the blurred alpha layer, moved by the offsets, pulls
// each pixel towards Color by (255 - alpha) / 256, so edges and transparent parts darken
// (or tint) and the opaque interior stays. Other formats only have their full flag
// cleared. Nothing when the work copy (the image grown by the margin) would pass the size
// limits.
void _KXAddInnerShadow(TKXBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, TRGB Color,
                       const TKXProgressEvent& OnProgress, TObject* Sender);

// Soft black shadow of the inclusive rectangle (x1, y1)-(x2, y2) drawn into Bitmap, whose
// alpha layer holds what was drawn there (opaque where it has no alpha layer yet). Used
// when vector objects are drawn with a shadow. The alpha around the rectangle (margin e/2)
// is blurred (Radius 0: the 3 x 3 preset "Blur", counted as Radius 2 for the margin), moved by the
// offsets, and within margin e the transparent pixels under the shadow turn black
// (kx24RGB) or clear (kx1g) and take its alpha. Everything is clipped to the image.
// Returns the margin e (KXShadowMargin) the shadow may cover around the rectangle.
int _KXAddSoftShadowRect(TKXBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, int x1, int y1, int x2,
                         int y2);

// Shadow of a kx24RGB image's inclusive rectangle made by stamping a Size x Size Gaussian
// (strength Amount percent) at every opaque edge pixel, moved by the offsets; stamps are
// clipped to the rectangle grown by Size / 2. Transparent pixels there become black and
// take the stamped alpha. Other formats and Size <= 0 change nothing.
void _KXAddSoftShadowRect2(TKXBitmap* Bitmap, int Size, double Amount, int OffsetX, int OffsetY, int x1, int y1,
                           int x2, int y2);

// Rounds the four corners by clearing the alpha outside a cubic curve of radii Rx and Ry
// (Rx + Ry points); any pixel format. Nothing for an empty image or radii <= 0; radii are
// limited to 2^20. Recomputes the alpha layer's full flag. Reports no progress.
void _KXRoundImage(TKXBitmap* Bitmap, int Rx, int Ry, const TKXProgressEvent& OnProgress, TObject* Sender);

// A grid of single pixels of Color every Gap + 1 pixels both ways in [x1, x2) x [y1, y2),
// starting at (x1, y1); kx24RGB only; the rectangle is clipped to the image. Progress
// Trunc(k x 100 / (rows - 1 + 0.5)) after the k-th row.
void _PaintMark(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, int Gap, TRGB Color,
                const TKXProgressEvent& OnProgress, TObject* Sender);

// Fills [x1, x2) x [y1, y2), clipped to the image: kx24RGB with Color (progress as
// _PaintMark), kx1g set where Color's red is non-zero and cleared otherwise (no progress).
// Other formats are left alone.
void _Fill(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, TRGB Color, const TKXProgressEvent& OnProgress,
           TObject* Sender);

// The pen marker's pattern: (X, Y), then rings c = 1 .. Width div 2 of 2 x Round(2 pi c)
// points, each limited to a Width x Height image; Visit sees every point (repeats
// included). Rings past the image's diagonal add no new pixel and are not walked.
void KXPenMarkerPoints(int X, int Y, int PenWidth, int ImageWidth, int ImageHeight,
                       const std::function<void(int x, int y)>& Visit);

}  // namespace Kestrixproc
