// JPEG 2000 through OpenJPEG: JP2 files and J2K code streams read into and written from
// kx24RGB and kx1g images, over the library's streams.
#pragma once

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TIOParamsVals;

namespace Kxj2000 {

// The writer's Format argument.
constexpr int kJ2KWriteJP2 = 0;
constexpr int kJ2KWriteJ2K = 1;

// True when the stream at its position starts a JP2 file (signature box) or a J2K code
// stream (SOC then SIZ); the position is kept.
bool J2KTryStreamJP2(TStream* Stream);
bool J2KTryStreamJ2K(TStream* Stream);

// Reads the JP2 or J2K image at the stream's position: kx1g for one 1-bit grey component,
// kx24RGB otherwise. Fills BITSPERSAMPLE, SAMPLESPERPIXEL, WIDTH, HEIGHT, DPIX, DPIY and
// COLORMAPCOUNT; with Preview it stops after the header. Bad data, sizes over the
// library's limits and colour spaces other than grey, RGB and YCbCr set the abort flag; a
// file that ends before bytes its tiles need is refused as cut short (keeping what its data
// before the cut decode to), a picture over the pixel limit with that reason. A file that
// lacks no more than its end marker, or whose code stream box runs past its end, is whole.
void J2KReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview);

// Writes a kx24RGB or kx1g image losslessly (J2000_RATE >= 1) or at the ratio 1 / rate,
// as grey or RGB by J2000_COLORSPACE with BITSPERSAMPLE bits a sample (8 for RGB of a
// picture not grey whose record says one sample below 8 bits: a palette's index depth,
// the record left as it is); a kx1g image is written as 1-bit grey and sets those two fields. Format kJ2KWriteJP2 or kJ2KWriteJ2K.
// A field out of range, a failed encode or a short write set the abort flag.
void J2KWriteStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    int Format);

}  // namespace Kxj2000
