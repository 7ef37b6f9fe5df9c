// The camera RAW reader (format 20): the entry points, the decoding pipeline and its output
// stage, and the CIFF heap routines of Canon files.
#pragma once

#include <vector>

#include "codecs/raw/rawstate.h"

class TKXBitmap;
class TIOParamsVals;

namespace Kxraw {

// Reads the camera file at the stream into Bitmap; with Preview only the parameters are
// filled. An unknown or unsupported camera sets the abort flag; the bitmap, RAW_CAMERA and
// the other size parameters then stay as they were. A Canon CIFF file that ends before its
// heap is refused as cut short. Sensor data that end early still give the whole picture,
// the part they lack black, refused as cut short; the rows of it that are not black are
// told to Progress as the rows written.
void KXReadCameraRAWStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                           bool Preview);
// True when identification recognises the stream as a supported camera file; the
// position is kept.
bool KXRAWTryStream(TStream* Stream);

// The output stage: maps the converted image array through the gamma and brightness curve
// into a kx24RGB (write_ppm) or kx48RGB (write_ppm16) bitmap of the area inside the Trim
// border, each row YMag times. False (bitmap unchanged) when that area is empty or too
// large. Frees the image array.
bool write_ppm(TCameraRAWState& S, TKXBitmap* Bitmap);
bool write_ppm16(TCameraRAWState& S, TKXBitmap* Bitmap);
// The same without freeing the image array; Wide picks the 48-bit form.
bool KXRawWriteOutput(const TCameraRAWState& S, TKXBitmap* Bitmap, bool Wide);
// The output curve of the stage (65536 entries) from the state's histogram, Gamma and
// Bright; Wide gives the 48-bit form's curve.
void KXRawOutputCurve(const TCameraRAWState& S, std::vector<double>& Curve, bool Wide);

// Takes the EXIF fields, the camera-setting records and the smallest embedded JPEG (as
// EXIF_THUMBNAIL) of the CIFF heap at the stream's position. True when a heap was walked.
bool KXCRWGetCIFFAsExif(TStream* Stream, TIOParamsVals& Params);
// Decodes the largest JPEG embedded in the CIFF heap at the stream's position into
// Bitmap. True when one was decoded; otherwise the bitmap is unchanged.
bool KXCRWGetJpeg(TKXBitmap* Bitmap, TStream* Stream);

}  // namespace Kxraw
