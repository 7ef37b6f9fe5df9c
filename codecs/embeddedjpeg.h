// JPEG streams held inside other formats (TIFF strips, tiles and old-style pages): the
// JPEG codec installs its reader and writer here at library start, so that no format folder
// includes another's.
#pragma once

#include <cstdint>

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TIOParamsVals;

namespace Kestrixio {

struct TKXEmbeddedJpeg {
    // Decodes the JPEG at Stream's position into Bitmap (never a preview, no metadata
    // markers kept); TableStream, when given, holds abbreviated tables read first, and a
    // library error there raises EKXJpegException. Failures set Progress's abort flag; no
    // reason and no rows are told to Progress: Bitmap may be a strip or a tile of the
    // holding reader's picture, whose reasons and rows that reader gives.
    void (*Read)(TStream* Stream, TStream* TableStream, TKXBitmap* Bitmap, TIOParamsVals& Params,
                 TProgressRec& Progress, bool NoColorConversion, bool InvertCMYK, bool DropProfileMarkers) = nullptr;
    // Bytes from the position to the end of the JPEG's end-of-image marker; the position
    // is kept.
    int64_t (*Length)(TStream* Stream) = nullptr;
    // Writes Bitmap as a whole JPEG with Params' JPEG settings; InvertCMYK stores CMYK as
    // ink amounts (255 full ink). Failures set Progress's abort flag; a library error
    // also raises EKXJpegException.
    void (*Write)(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                  bool InvertCMYK) = nullptr;
};

// Empty until the JPEG codec is installed: readers then flag JPEG data.
extern TKXEmbeddedJpeg KXEmbeddedJpeg;

// Whether the JPEG data of Length bytes at Stream's position codes its frame arithmetically:
// its start-of-frame marker, found by walking the segments from the start of image, is one
// of the arithmetic ones. False for Huffman coding and for data whose frame marker is not
// found before the first scan, in a few dozen segments or inside Length. The position is
// kept.
bool KXJpegArithmeticCoded(TStream* Stream, int64_t Length);

}  // namespace Kestrixio
