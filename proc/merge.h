// Cross-dissolve of two images, per-channel level operations and colour casts over areas.
// The rectangle workers act on kx24RGB bitmaps only (any other format: unchanged) and
// take x1, y1, x2, y2 with x2 and y2 exclusive, clipped to the image on all four sides;
// an empty rectangle changes nothing. After each row they report
// Trunc((row - y1 + 1) x (100 / (y2 - 1 - y1 + 0.5))), so the last report passes 100.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixproc {

// Mixes Source into the rectangle of Bitmap: each channel becomes
// blimit(Round(D x Percent / 100 + S x (100 - Percent) / 100)), Round half to even.
// Percent is the share of Bitmap and is not limited (outside 0..100 it extrapolates).
// Source is fitted onto the rectangle nearest-neighbour (column x takes source column
// Trunc(x x (Sw / w))); a Source of another format is read as kx24RGB, an empty one
// changes nothing.
void _Merge(TKXBitmap* Bitmap, TKXBitmap* Source, int Percent, int x1, int y1, int x2, int y2,
            const TKXProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// The blend of _Merge on Count bytes: Dest[i] := blimit(Round(Dest[i] x a + Source[i] x b)).
void _MergeBytes(uint8_t* Dest, const uint8_t* Source, size_t Count, int Percent);

// Channels <= DownLimit take DownValue, then channels > UpLimit take UpValue (a channel
// replaced by the first test can be replaced again). Nothing when DownLimit is black and
// UpLimit white.
void _Threshold(TKXBitmap* Bitmap, TRGB DownLimit, TRGB UpLimit, TRGB DownValue, TRGB UpValue, int x1, int y1, int x2,
                int y2, const TKXProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Remaps the chosen channels through a two-limit level table: levels are lifted
// linearly onto DownLimit..255, and those above DownLimit scaled by UpLimit / 255.
void _Threshold2(TKXBitmap* Bitmap, int DownLimit, int UpLimit, bool Red, bool Green, bool Blue, int x1, int y1,
                 int x2, int y2, const TKXProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Pixels inside the box BeginColor..EndColor of the RGB cube (bounds inclusive) become
// CastColor.
void _CastColorRange(TKXBitmap* Bitmap, TRGB BeginColor, TRGB EndColor, TRGB CastColor, int x1, int y1, int x2,
                     int y2, const TKXProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// The 4-connected area around (X, Y) whose pixels lie within Tolerance of the seed's
// colour in every channel. When it spans more than one row and more than one column,
// KXCastColor paints it Color (kx24RGB only) and KXCastAlpha gives it the alpha value
// Alpha (its low eight bits), creating the alpha layer if needed.
void KXCastColor(TKXBitmap* Bitmap, int X, int Y, TRGB Color, int Tolerance, const TKXProgressEvent& OnProgress = {},
                 TObject* Sender = nullptr);
void KXCastAlpha(TKXBitmap* Bitmap, int X, int Y, int Alpha, int Tolerance, const TKXProgressEvent& OnProgress = {},
                 TObject* Sender = nullptr);

namespace detail {
// The widest vector instructions the blend uses: 2 AVX-512, 1 AVX2, 0 none. Starts at what
// the processor has; tests lower it to check each path (it never goes above that).
int MergeVectorLevel();
void SetMergeVectorLevel(int Level);
}  // namespace detail

}  // namespace Kestrixproc
