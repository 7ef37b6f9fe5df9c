// Resampling: every change of image size goes through these routines. Five algorithms
// (nearest stretch, two-pass kernel, fast linear, area with bilinear/bicubic sampling,
// black-or-white projection), each with its colour, 1-bit and 8-bit (alpha) variant.
// All write into a Dest the caller has allocated at the target size and read Source only.
#pragma once

#include "core/basebitmap.h"
#include "core/coredefs.h"

class TKXBitmap;
class TBitmap;

namespace Kestrixproc {

// The general entry. Source is never changed: where it has an alpha layer, pixels of
// alpha 0 are read as grey 128 so they do not tint their visible neighbours. Dest is
// always written: kx8g goes through kx24RGB and back, kx1g and kx24RGB follow the filter
// table (a projection makes Dest kx1g, a kernel on kx1g makes it grey kx24RGB), and the
// formats no filter handles (kx8p, kx16g, kx32f, kxCMYK, kx48RGB, kxCIELab) are stretched
// nearest-neighbour, keeping every sample (and a kx8p palette). Dest's format is set to
// the one the chosen algorithm writes, at Dest's size; an alpha layer of Source is
// resampled into Dest's.
void _KXResampleKXBitmap(TKXBitmap* Source, TKXBitmap* Dest, TResampleFilter Filter,
                         const TKXProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Resamples Bitmap in place to NewWidth x NewHeight. Sizes below 1 change nothing; a size
// too large for memory raises EOutOfMemory with Bitmap unchanged.
void _KXResampleKXBitmap2(TKXBitmap* Bitmap, TResampleFilter Filter, int NewWidth, int NewHeight,
                          const TKXProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// The size a resample to NewWidth x NewHeight gives an image of Width x Height: -1 keeps
// the aspect ratio from the other side, 0 keeps the current side, any other value counts
// by its absolute value; each side at least 1 (and at most 2^31 - 1). False, with W and H
// untouched, when both requests are negative or the image has no pixels.
bool _KXResampleSize(int Width, int Height, int NewWidth, int NewHeight, int& W, int& H);

// kx24RGB with an alpha layer only: pixels of alpha 0 take Color.
void _KXSetAlpha0Color(TKXBitmap* Bitmap, TRGB Color);

// The routines below write nothing when Source and Dest are the same image or either has
// no pixels, and give Dest the format they write (at Dest's size) when it has another.
// rfNone stretches.

// kx24RGB sources only (anything else: nothing written). Dest becomes kx24RGB, or kx1g for
// the projections.
void _ResampleEx(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TResampleFilter Filter,
                 const TKXProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// A kernel filter (rfTriangle to rfLinear) applied to the rectangle (X, Y, W, H) of a
// kx24RGB Source into the top-left Dw x Dh pixels of a kx24RGB Dest, and to the same
// rectangle of Source's alpha layer into Dest's: the pixels _ResampleEx and
// _ResampleAlphaEx give when a copy of the rectangle is resampled to Dw x Dh, without the
// copy and without weighing runs of equal pixels. Both images need a kx8g alpha layer of
// their size and rows kept in memory, the rectangle must lie inside Source and Dw x Dh
// inside Dest; otherwise, or for another filter, nothing is written and the result is
// false.
bool _KXResampleRectAlpha(TKXBitmap* Source, int X, int Y, int W, int H, TKXBitmap* Dest, int Dw, int Dh,
                          TResampleFilter Filter);
// kx1g sources: kernel and linear filters write grey into a kx24RGB Dest, projections a
// kx1g Dest. No progress.
void _Resample1bitEx(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TResampleFilter Filter);
// One byte per pixel in and out (alpha layers). No progress.
void _ResampleAlphaEx(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TResampleFilter Filter);

// Nearest neighbour for every pixel format; Dest takes Source's format (and a kx8p
// palette). Destination column i takes source column Trunc((Sw / Dw) x i), rows likewise.
void _KXBmpStretchEx(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, const TKXProgressEvent& OnProgress = {},
                     TObject* Sender = nullptr);

// Fast linear in 17-bit fixed point: kx24RGB into kx24RGB, and one byte per pixel.
void _ResampleLinearEx(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, const TKXProgressEvent& OnProgress = {},
                       TObject* Sender = nullptr);
void _ResampleLinearAlpha(TKXBaseBitmap* Source, TKXBaseBitmap* Dest);
// kx1g into grey kx24RGB (a copy, Dest becoming kx1g, when the size stays).
void _ResampleLinear1BitEx(TKXBaseBitmap* Source, TKXBaseBitmap* Dest);
// Area average of the inclusive source rectangle x1..x2, y1..y2 of a kx1g Source into a
// grey kx24RGB Dest.
void _SubResample1bitFilteredEx(TKXBaseBitmap* Source, int x1, int y1, int x2, int y2, TKXBaseBitmap* Dest);

// Area-weighted kx24RGB resampling; Mode 0 samples bilinear, 1 bicubic.
void _KXQResample(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, int Mode, const TKXProgressEvent& OnProgress = {},
                  TObject* Sender = nullptr);

// Black-or-white projection for line art into a kx1g Dest. WhiteWins: a cell with any
// white pixel (all channels above 128) is white, the others black; otherwise a cell with
// any black pixel (all channels below 128) is black, the others white.
void _ResampleProject24Bit(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, bool WhiteWins,
                           const TKXProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
void _ResampleProject1Bit(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, bool WhiteWins,
                          const TKXProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Stretches a pf24bit or pf1bit platform bitmap onto Dest at Dest's size; Dest takes
// Source's pixel format (pf1bit: colour 0 black, 1 white). Other formats: nothing.
void _KXBmpStretch(TBitmap* Source, TBitmap* Dest);

}  // namespace Kestrixproc
