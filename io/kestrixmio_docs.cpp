// Every image of the thumbnail view out as the pages of one PostScript or PDF document.
#include "codecs/pdf/pdf.h"
#include "codecs/ps/ps.h"
#include "core/bitmap.h"
#include "io/kestrixmio.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

bool TKestrixMIO::WritePSPages(TStream* Stream)
{
    Bmpfilt::TKXPSHandle doc;
    const bool written = WriteFrames([&](int, TKXBitmap* Work, TIOParamsVals* Rec, TProgressRec& Progress) {
        if (!doc)
            doc = Bmpfilt::KXPostScriptCreate(Stream, *GetParams(0));
        Bmpfilt::KXPostScriptSave(doc.get(), Stream, Work, Progress, *Rec);
    });
    if (!doc)
        return false;
    try {
        Bmpfilt::KXPostScriptClose(std::move(doc), Stream);
    } catch (const Exception&) {
        Aborting = true;
    }
    return written && !Aborting;
}

bool TKestrixMIO::WritePDFPages(TStream* Stream)
{
    // The whole document is written at the close: nothing at all when a page failed.
    Bmpfilt::TKXPDFHandle doc;
    const bool written = WriteFrames([&](int, TKXBitmap* Work, TIOParamsVals* Rec, TProgressRec& Progress) {
        if (!doc)
            doc = Bmpfilt::KXPDFCreate(*GetParams(0));
        Bmpfilt::KXPDFSave(doc.get(), Work, *Rec, Progress);
    });
    if (!written || !doc)
        return false;
    try {
        Bmpfilt::KXPDFClose(std::move(doc), Stream, *GetParams(0));
    } catch (const Exception&) {
        Aborting = true;
    }
    return !Aborting;
}

void TKestrixMIO::SaveToStreamPS(TStream* Stream) { SaveStreamWith(Stream, &TKestrixMIO::WritePSPages); }

// The new file is open for reading as well: each page rewrites the page count.
void TKestrixMIO::SaveToFilePS(const std::string& FileName) { SaveFileWith(FileName, &TKestrixMIO::WritePSPages); }

void TKestrixMIO::SaveToStreamPDF(TStream* Stream) { SaveStreamWith(Stream, &TKestrixMIO::WritePDFPages); }

void TKestrixMIO::SaveToFilePDF(const std::string& FileName) { SaveFileWith(FileName, &TKestrixMIO::WritePDFPages); }
