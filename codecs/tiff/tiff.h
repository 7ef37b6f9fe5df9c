// TIFF files: one page of a TIFF stream into an image and the parameter record, the page
// count, the probes format detection asks; pages written, and pages deleted, extracted
// and inserted without decoding them. Bad or truncated data set the progress record's
// abort flag, with the reader's reason where it knows one (TProgressRec::Refuse: a kind it
// does not read, the pixel limit, a file cut short); nothing is raised for them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
// The end of a chain a caller keeps while it appends page after page to a stream it alone
// writes: appends at the end then start from the last link (checked to be a zero link
// inside the stream) instead of walking the whole chain again.
struct TTIFFChainEnd {
    int64_t LinkAt = -1;
    int Pages = 0;
};
int TIFFWriteStream(TStream* Stream, bool Append, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    TTIFFChainEnd* End);

// ---- Page edits. Pages are copied with the data their entries point to, in their
// file's byte order; offsets count from the start of the stream that holds the file.
// Strips (and other data) reaching past the stream's end keep their space, zero-filled;
// the EXIF and GPS IFDs go along; pointers to what is not copied (SubIFDs, the interop
// IFD, old JPEG tables, free space) are dropped. An edit whose result would grow past its
// inputs by more than 1 MiB is refused. Chains end at a zero link, a link outside the
// stream or to an IFD seen before.

// Rewrites the TIFF at the stream's position without the pages listed; Kept receives the
// pages left. False, the stream untouched, for a stream that holds no TIFF or an edit
// refused.
bool TIFFDeletePages(TStream* Stream, const std::vector<int>& Indexes, int& Kept);
// The same for one page or a list; the pages kept (0 for no TIFF).
int _DeleteTIFFImStream(TStream* Stream, int Index);
int _DeleteTIFFImStreamGroup(TStream* Stream, const int* Indexes, int Count);
// Page Index of the TIFF at the start of Stream as a one-page TIFF at Output's position;
// false, nothing written, for no TIFF or no such page.
bool _ExtractTIFFImStream(TStream* Stream, int Index, TStream* Output);
// Source's pages with every page of Insertion before Source's page Index (at the end for
// Index equal to Source's page count, nowhere when larger), each page marked as a page of
// a multipage file where it says what it is, written at Output's position. False, Output
// untouched, when either is no TIFF or their byte orders differ.
bool _InsertTIFFImStream(TStream* Source, TStream* Insertion, int Index, TStream* Output);

// An "II" or "MM" header whose first IFD lies inside the stream ("MM" with byte 8 equal
// to 0xBA excepted); the position is kept.
bool IsTIFFStream(TStream* Stream);
// Whether the stream's position holds a TIFF header that names no first directory (what a
// writer stopped before its first page leaves); the position is kept.
bool IsEmptyTIFFStream(TStream* Stream);
// A TIFF whose first IFD marks a camera DNG or raw file; the position is kept.
bool IsDNGStream(TStream* Stream);

}  // namespace Tiffilt

namespace Kestrixio {

// Pages of a TIFF file; a file that cannot be opened raises the stream error.
int EnumTIFFIm(const std::string& FileName);
// Pages of the TIFF at the stream's position.
int EnumTIFFStream(TStream* Stream);

}  // namespace Kestrixio
