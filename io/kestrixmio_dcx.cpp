// Every page of a DCX into the thumbnail view, and every image of the view out as one DCX.
#include <memory>
#include <new>

#include "codecs/codecimage.h"
#include "codecs/formats.h"
#include "codecs/pcx/pcx.h"
#include "core/bitmap.h"
#include "io/kestrixmio.h"
#include "io/mviewhost.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"

void TKestrixMIO::LoadFromFileDCX(const std::string& FileName) { LoadFileWith(FileName, ioDCX, &TKestrixMIO::LoadDCX); }

void TKestrixMIO::LoadFromStreamDCX(TStream* Stream) { LoadStreamWith(Stream, ioDCX, &TKestrixMIO::LoadDCX); }

void TKestrixMIO::LoadDCX(TStream* Stream)
{
    const int pages = Pcxfilter::KXDCXCountStream(Stream);
    if (pages < 1) {
        Aborting = true;  // nothing to read
        if (Pcxfilter::KXDCXTryStream(Stream))
            LoadingFound("it holds no page");
        else if (Kestrixio::KXHasFormatMark(Stream, ioDCX))
            ReaderRefused(Kestrixio::kxCutShort);  // the magic, cut before its table ends
        DoFinishWork();
        return;
    }
    LoadPages(Stream, ioDCX, [pages](TStream* S, int, TKXBitmap* Frame, TIOParamsVals* Rec, TProgressRec& Progress) {
        Pcxfilter::KXDCXReadStream(S, Frame, *Rec, Progress, false);
        return pages;
    });
}

bool TKestrixMIO::WriteDCXPages(TStream* Stream)
{
    if (FHost && FHost->MViewImageCount() > Pcxfilter::kDCXMaxPages) {
        Aborting = true;
        return false;
    }
    const int64_t P = Stream->GetPosition();
    // An empty rest takes the container in one pass (the bytes page-by-page insertion
    // gives); pages inserted into an existing container each rewrite it.
    const bool fresh = Stream->GetSize() <= P;
    std::unique_ptr<Pcxfilter::TDCXWriter> writer;
    const bool written = WriteFrames([&](int, TKXBitmap* Work, TIOParamsVals* Rec, TProgressRec& Progress) {
        if (fresh) {
            if (!writer)
                writer = std::make_unique<Pcxfilter::TDCXWriter>(Stream, FHost->MViewImageCount(), Progress);
            writer->Add(Work, *Rec);
        } else {
            Stream->SetPosition(P);
            Pcxfilter::KXDCXInsertStream(Stream, Work, *Rec, Progress);
        }
    });
    if (writer)
        writer->Finish();
    return written && !Aborting;
}

void TKestrixMIO::SaveToStreamDCX(TStream* Stream) { SaveStreamWith(Stream, &TKestrixMIO::WriteDCXPages); }

void TKestrixMIO::SaveToFileDCX(const std::string& FileName) { SaveFileWith(FileName, &TKestrixMIO::WriteDCXPages); }
