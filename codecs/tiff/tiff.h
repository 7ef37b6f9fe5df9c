// TIFF files in: one page of a TIFF stream into an image and the parameter record, the
// page count, and the probes format detection asks. Bad or truncated data set the
// progress record's abort flag; nothing is raised for them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TKXMask;
class TIOParamsVals;

namespace Tiffilt {

// Reads page TIFF_IMAGEINDEX of the TIFF at the stream's position (every page is counted
// into PageCount). RelativeBase: offsets count from that position, else from the
// stream's start. Preview fills the record only. Unless NoAlpha, alpha samples go to
// AlphaMask (created when null and the page has alpha). ThumbnailMode: the limits of an
// embedded thumbnail. Bitmap and Params may be null only to count pages.
void TIFFReadStream(TKXBitmap* Bitmap, TStream* Stream, int& PageCount, TIOParamsVals* Params,
                    TProgressRec& Progress, bool Preview, std::unique_ptr<TKXMask>& AlphaMask, bool RelativeBase,
                    bool NoAlpha, bool ThumbnailMode);
// Pages of the TIFF at the stream's position (offsets relative to it).
int _EnumTIFFImStream(TStream* Stream);

// A double as a rational: denominator 1,000,000, divided by 10 (down to 1) while the
// product would pass 2,147,483,640; numerator rounded and clamped to 32 bits. NaN 0/1.
void TIFFFloatToRational(double Value, int32_t& Numerator, int32_t& Denominator);
// Writes Bitmap as a page in Intel order, offsets counted from the stream's start: a new
// file at the stream's position, or (Append) a page linked into the file at the position
// as page TIFF_IMAGEINDEX (the last when the chain is shorter), its data and IFD at the
// stream's end. Returns the pages of the file afterwards. A nil Bitmap writes the tags
// only; Params is left describing what was written (samples, bits, interpretation,
// compression). Failures set the abort flag and return 0: an empty image, an append to a
// stream without an Intel header or with a looping or broken chain (nothing written), a
// page reaching past 4 GiB, a short write. An append that fails cuts the stream back to
// its old size.
int TIFFWriteStream(TStream* Stream, bool Append, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// An "II" or "MM" header whose first IFD lies inside the stream ("MM" with byte 8 equal
// to 0xBA excepted); the position is kept.
bool IsTIFFStream(TStream* Stream);
// A TIFF whose first IFD marks a camera DNG or raw file; the position is kept.
bool IsDNGStream(TStream* Stream);

}  // namespace Tiffilt

namespace Kestrixio {

// Pages of a TIFF file; a file that cannot be opened raises the stream error.
int EnumTIFFIm(const std::string& FileName);
// Pages of the TIFF at the stream's position.
int EnumTIFFStream(TStream* Stream);

}  // namespace Kestrixio
