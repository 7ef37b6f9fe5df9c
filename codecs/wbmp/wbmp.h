// The wireless bitmap (WBMP type 0): a one-bit image, 1 meaning white.
#pragma once

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TIOParamsVals;

namespace Bmpfilt {

// Reads a type 0 WBMP at the stream's position into a kx1g image. Another type or fixed
// header, a width or height of 0, an integer of more than 4 bytes, an image over the
// pixel limit or a short stream set Progress's abort flag (rows read stay, told to Progress
// as they are written); a stream that ends after the type and fixed header is refused as
// cut short, an image over the pixel limit with that reason. With Preview only Params are
// filled.
void WBMPReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview);

// Writes Bitmap as a type 0 WBMP (other pixel formats from a kx1g copy). An image over
// 255 pixels a side is cut, on a copy, to its top-left part of at most 255 x 255 with
// the longer side 255. Params are not used. A short write sets the abort flag.
void WBMPWriteStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

}  // namespace Bmpfilt
