// Headerless raw pixel data: an image's pixels as a bare byte stream laid out by the
// record's BMPRAW_HEADERSIZE (bytes skipped on reading), BMPRAW_ROWALIGN (row length in
// bits of alignment), BMPRAW_PLANES (interleaved or one plane per channel) and
// BMPRAW_CHANNELORDER (order of kx24RGB and kx48RGB samples in the stream).
#pragma once

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TIOParamsVals;

namespace Bmpfilt {

// Fills the already allocated Bitmap (its size and pixel format give the layout) from
// the stream. A short stream, a BMPRAW_ROWALIGN below 1 or an empty image set
// Progress's abort flag; the rows read stay. A negative header size counts as 0.
void KXRealRAWReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// Writes Bitmap's pixels in the same layout, no header; the gap after each row is
// written as zeros. The image is not changed. A short write sets the abort flag.
void KXRealRAWWriteStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

}  // namespace Bmpfilt
