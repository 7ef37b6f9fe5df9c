// Channel operations on kx24RGB images: extraction of one RGB or HSV channel as grey,
// channel permutation and shift, and the byte-order swappers of raw pixel rows.
#pragma once

#include <memory>
#include <string>

#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixproc {

// RGB channel numbers are byte indexes of a TRGB: 0 blue, 1 green, 2 red. HSV channels:
// 0 hue, 1 saturation, 2 value. Grey images are kx24RGB with three equal bytes.

// The channel as a new grey image of Bitmap's size; nullptr unless Bitmap is kx24RGB.
// A channel above 2 counts as 2, a negative one as 0.
std::unique_ptr<TKXBitmap> _GetRGBChannel(TKXBitmap* Bitmap, int Channel, const TKXProgressEvent& OnProgress,
                                          TObject* Sender);
// An HSV component (RGB2HSV) scaled to 0..255; a channel outside 0..2 counts as 0.
std::unique_ptr<TKXBitmap> _GetHSVChannel(TKXBitmap* Bitmap, int Channel, const TKXProgressEvent& OnProgress,
                                          TObject* Sender);

// Fills the given images (each re-allocated to Bitmap's size in kx24RGB; nullptr ones are
// skipped) in one pass. Nothing happens unless Bitmap is kx24RGB.
void _GetRGBChannelAll(TKXBitmap* Bitmap, TKXBitmap* RedBitmap, TKXBitmap* GreenBitmap, TKXBitmap* BlueBitmap,
                       const TKXProgressEvent& OnProgress, TObject* Sender);
void _GetHSVChannelAll(TKXBitmap* Bitmap, TKXBitmap* HueBitmap, TKXBitmap* SatBitmap, TKXBitmap* ValBitmap,
                       const TKXProgressEvent& OnProgress, TObject* Sender);

// Order (case-insensitive) names the source channel of blue, green and red in turn by
// the letters B, G, R: "BGR" changes nothing, "RGB" swaps red and blue. An Order shorter
// than three letters or with another letter among its first three is refused.
void _DisposeChannels(TKXBitmap* Bitmap, const std::string& Order, const TKXProgressEvent& OnProgress,
                      TObject* Sender);

// Moves one channel of a kx24RGB image by DX columns and DY rows. Fill < 0 repeats the
// border; otherwise uncovered pixels get the low byte of Fill. A channel outside 0..2
// changes nothing.
void KXShift(TKXBitmap* Bitmap, int DX, int DY, int Channel, int Fill, const TKXProgressEvent& OnProgress,
             TObject* Sender);

// Count pixels each; Count <= 0 does nothing. Dest may equal Source.
void _CopyBGR_RGB(TRGB* Dest, const TRGB* Source, int Count);      // swaps bytes 0 and 2
void _CopyBGR_RGB48(TRGB48* Dest, const TRGB48* Source, int Count);  // swaps words 0 and 2
void _BGR2RGB(TRGB* Row, int Count);
void _RGB2BGR(TRGB* Row, int Count);
void _BGR2RGB48(TRGB48* Row, int Count);

}  // namespace Kestrixproc
