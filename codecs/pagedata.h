// What the PostScript and PDF writers share: the page image in the pixel format a page
// takes, its rows packed, fax coded or JPEG coded into memory, and the local time stamps.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixio {

// The image a page shows: Bitmap itself when kx1g or kx24RGB, else a kx24RGB copy kept in
// Copy. BITSPERSAMPLE and SAMPLESPERPIXEL become 1 and 1 (bilevel) or 8 and 3. An empty
// image sets the abort flag and gives nullptr.
TKXBitmap* KXPageImage(TKXBitmap* Bitmap, TIOParamsVals& Params, std::unique_ptr<TKXBitmap>& Copy,
                       TProgressRec& Progress);

// Bytes of one bilevel page row: Width bits rounded up to whole bytes.
inline int64_t KXPageBilevelRowBytes(int Width) { return (int64_t(Width) + 7) / 8; }

// The rows of a kx1g image, top row first, each its first KXPageBilevelRowBytes bytes.
std::vector<uint8_t> KXPageBilevelRows(TKXBitmap* Bitmap);

// The rows of a kx1g image as one CCITT fax block (Group 4, or Group 3 two-dimensional),
// fill order 1, the image's 1 bits coded as the fax's black (so BlackIs1 gives them back
// as 1 bits). The coders observe Progress's abort flag.
std::vector<uint8_t> KXPageFaxData(TKXBitmap* Bitmap, bool Group4, TProgressRec& Progress);

// The image through the JPEG writer with the record's settings, the colour space taken
// as Colorspace for this call only (the record keeps its own).
std::vector<uint8_t> KXPageJpegData(TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                                    TIOJPEGColorspace Colorspace);

// The local time now.
std::tm KXPageLocalTime();

// "Sun Dec 13 07:05:09 2026": English day and month names whatever the locale.
std::string KXPageCTime(const std::tm& Time);

}  // namespace Kestrixio
