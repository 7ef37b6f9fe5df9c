// Every page of a multipage TIFF into the thumbnail view, one parameter record each, and
// every image of the view out as one multipage TIFF.
#include <memory>
#include <new>

#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "io/mviewhost.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

void TKestrixMIO::LoadFromFileTIFF(const std::string& FileName) { LoadFileWith(FileName, &TKestrixMIO::LoadTIFF); }

void TKestrixMIO::LoadFromStreamTIFF(TStream* Stream) { LoadStreamWith(Stream, &TKestrixMIO::LoadTIFF); }

void TKestrixMIO::LoadTIFF(TStream* Stream)
{
    LoadPages(Stream, ioTIFF, [this](TStream* S, int, TKXBitmap* Frame, TIOParamsVals* Rec, TProgressRec& Progress) {
        std::unique_ptr<TKXMask> mask;
        int pages = 0;
        Tiffilt::TIFFReadStream(Frame, S, pages, Rec, Progress, false, mask, false, false, false);
        if (!Aborting && mask && !mask->Full)
            Frame->GetAlphaChannel()->CopyFromTKXMask(mask.get());
        return pages;
    });
}

bool TKestrixMIO::WriteTIFFPages(TStream* Stream)
{
    const int64_t P = Stream->GetPosition();
    Tiffilt::TTIFFChainEnd chainEnd;  // each page goes last: no walk from the start
    // Image 0 starts the file, each further one is linked in as the last page; each page
    // keeps its own size and its own record's choices.
    return WriteFrames([&](int I, TKXBitmap* Work, TIOParamsVals* Rec, TProgressRec& Progress) {
        Stream->SetPosition(P);
        Tiffilt::TIFFWriteStream(Stream, I > 0, Work, *Rec, Progress, &chainEnd);
        if (I == 0 && !Aborting)
            Stream->SetSize(Stream->GetPosition());  // what followed the old data goes
    });
}

void TKestrixMIO::SaveToStreamTIFF(TStream* Stream) { SaveStreamWith(Stream, &TKestrixMIO::WriteTIFFPages); }

// The new file is open for reading as well: the appends walk its page chain.
void TKestrixMIO::SaveToFileTIFF(const std::string& FileName) { SaveFileWith(FileName, &TKestrixMIO::WriteTIFFPages); }
