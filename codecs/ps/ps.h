// PostScript level 2 documents following the document structuring conventions: one image
// per page, at the page's top left corner and scaled to fit it, its data as ASCII85 text.
// Write-only. The document is written straight into the stream, which is read back and
// rewritten to keep the page count up to date, so it must allow reading and seeking.
//
// Pages are bilevel for kx1g images and colour otherwise (written from a kx24RGB copy).
// Stream errors are raised (EWriteError); the coders report through Progress.
#pragma once

#include <cstdint>
#include <memory>

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TIOParamsVals;

namespace Bmpfilt {

// An open document: where the "%%Pages: " line is and where the next page goes.
struct TKXPSDocument {
    int64_t PagesPosition = 0;
    int64_t NextPosition = 0;
};
using TKXPSHandle = std::unique_ptr<TKXPSDocument>;

// Writes the header and prolog at the stream's position: the title (its control
// characters as blanks) and bounding box come from Params.
TKXPSHandle KXPostScriptCreate(TStream* Stream, TIOParamsVals& Params);
// Appends one page with Params's paper size and compression; BITSPERSAMPLE and
// SAMPLESPERPIXEL say afterwards what the page holds. A nil handle adds nothing; an empty
// image, or a colour run-length page wider than a PostScript string (65,535), sets the
// abort flag and adds no page.
void KXPostScriptSave(TKXPSDocument* Handle, TStream* Stream, TKXBitmap* Bitmap, TProgressRec& Progress,
                      TIOParamsVals& Params);
// Writes the trailer and frees the handle; a nil handle does nothing.
void KXPostScriptClose(TKXPSHandle Handle, TStream* Stream);
// A one-page document.
void KXPostScriptSaveOneStep(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

}  // namespace Bmpfilt
