// The portable bitmap family: PBM, PGM and PPM in their text ("P1" to "P3") and binary
// ("P4" to "P6") forms. Comments travel in the record's PXM_COMMENTS.
#pragma once

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TIOParamsVals;

namespace Bmpfilt {

// True when a header "P1" to "P6" with a width and height above 0 starts at the
// stream's position (within 501 tokens and 64 KiB); the position is set back.
bool TryPXM(TStream* Stream);

// Reads a PXM at the stream's position: kx1g for P1 and P4, kx48RGB for native P6 with a
// maximum above 255, kx24RGB otherwise; samples are scaled to Trunc(v x 255 / maximum).
// Bad headers, maxima outside 1..65535, short streams and headers the data left could not
// fill set Progress's abort flag; the rows read of a short stream stay, told to Progress as
// they are written (in a binary PBM the pixels never read are white). A file that ends
// early is refused as cut short, one of more pixels than the limit with that reason. With
// Preview only Params are filled.
void PXMReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview);

// Writes P4 (1 x 1 or kx1g), P5 (8 x 1), P6 at 16 bits (16 x 3, or kx48RGB) or P6 at
// 8 bits; other pixel formats are written from a kx24RGB copy. PXM_COMMENTS follow the
// magic. A short write sets the abort flag.
void PXMWriteStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

}  // namespace Bmpfilt
