// PDF 1.4 documents: one image per page, at the page's top left corner and scaled to fit
// it. Write-only. The document is built in memory and written to the stream at close, so
// the stream only takes sequential writes.
//
// Pages are bilevel for kx1g images (uncompressed, run-length, CCITT Group 4 or Group 3
// two-dimensional, LZW) and colour otherwise, written from a kx24RGB copy (uncompressed,
// LZW, JPEG). Stream errors are raised at close (EWriteError).
#pragma once

#include <memory>
#include <vector>

#include "codecs/pdf/pdfobjects.h"
#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TIOParamsVals;

namespace Bmpfilt {

// A document in the making.
struct TKXPDFDocument {
    Kxcoreutils::TKXPDFObjectList Indirect;  // every indirect object in number order (borrowed)
    std::vector<std::unique_ptr<Kxcoreutils::TKXPDFDictionaryObject>> Pages;
    std::vector<std::unique_ptr<Kxcoreutils::TKXPDFStreamObject>> Images;
    std::vector<std::unique_ptr<Kxcoreutils::TKXPDFStreamObject>> Contents;
    std::unique_ptr<Kxcoreutils::TKXPDFDictionaryObject> Resources;
    std::unique_ptr<Kxcoreutils::TKXPDFDictionaryObject> Catalog;
};
using TKXPDFHandle = std::unique_ptr<TKXPDFDocument>;

// An empty document: the catalog (object 1) and the resources (object 2).
TKXPDFHandle KXPDFCreate(TIOParamsVals& Params);
// Adds one page with Params's paper size and compression. BITSPERSAMPLE and
// SAMPLESPERPIXEL say afterwards what the page holds; a bilevel page asked for as JPEG is
// written as Group 3 two-dimensional and the record says so. A nil handle adds nothing;
// an empty image sets the abort flag and adds no page.
void KXPDFSave(TKXPDFDocument* Handle, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Writes the document (its information from Params) and frees it; nil does nothing.
void KXPDFClose(TKXPDFHandle Handle, TStream* Stream, TIOParamsVals& Params);
// A one-page document.
void KXPDFSaveOneStep(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

}  // namespace Bmpfilt
