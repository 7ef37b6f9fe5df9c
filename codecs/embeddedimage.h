// PNG and BMP images held inside other formats (icon and cursor entries): the PNG and BMP
// codecs install their readers here at library start, so that no format folder includes
// another's.
#pragma once

#include <cstdint>
#include <memory>

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TKXMask;
class TIOParamsVals;

namespace Kestrixio {

struct TKXEmbeddedImages {
    // A PNG at the stream's position, read with the record's fields (WIDTH, HEIGHT,
    // BITSPERSAMPLE, SAMPLESPERPIXEL, DPI, colour map, PNG fields). Its alpha goes to
    // AlphaMask (an 8-bit mask, created when needed, reset when the image has no alpha)
    // unless IgnoreAlpha; the image keeps no alpha channel. Truncated tells of a stream
    // that ended inside the image. Bad data set Progress's abort flag.
    void (*ReadPNG)(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview,
                    std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha, bool& Truncated) = nullptr;
    // A BMP file at the stream's position, DataLength bytes long (0: unknown), read the
    // same way.
    void (*ReadBMP)(TStream* Stream, TKXBitmap* Bitmap, int64_t DataLength, TIOParamsVals& Params,
                    TProgressRec& Progress, bool Preview, std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha,
                    bool& Truncated) = nullptr;
};

// Empty until the codecs are installed: readers then flag such entries.
extern TKXEmbeddedImages KXEmbeddedImages;

}  // namespace Kestrixio
