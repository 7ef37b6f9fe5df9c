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
#include "platform/safefile.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

void TKestrixMIO::LoadFromFileTIFF(const std::string& FileName) { LoadFileWith(FileName, &TKestrixMIO::LoadTIFF); }

void TKestrixMIO::LoadFromStreamTIFF(TStream* Stream) { LoadStreamWith(Stream, &TKestrixMIO::LoadTIFF); }

void TKestrixMIO::LoadTIFF(TStream* Stream)
{
    IKXMViewHost* host = FHost;
    {
        const Kestrixio::TKXPaintLock lock(FView);
        Aborting = false;
        TProgressRec progress = MakeProgress(false);
        const int64_t P = Stream->GetPosition();
        int k = InsertionIndex();
        for (int i = 0;; ++i) {
            host->MViewInsertImage(k);
            TIOParamsVals* rec = GetParams(k);
            if (!rec) {  // the view did not take the item
                Aborting = true;
                break;
            }
            auto frame = std::make_unique<TKXBitmap>();
            std::unique_ptr<TKXMask> mask;
            int pages = 0;
            try {
                Stream->SetPosition(P);
                rec->SetImageIndex(i);
                Tiffilt::TIFFReadStream(frame.get(), Stream, pages, rec, progress, false, mask, false, false, false);
                CheckDPI(rec);
                if (!Aborting && mask && !mask->Full)
                    frame->GetAlphaChannel()->CopyFromTKXMask(mask.get());
                if (!Aborting && AutoAdjustDPI) {
                    TKXBitmap* adjusted = Kestrixio::KXAdjustDPI(frame.get(), rec, FilteredAdjustDPI);
                    if (adjusted != frame.get())
                        frame.reset(adjusted);
                }
            } catch (const Exception&) {
                Aborting = true;
            } catch (const std::bad_alloc&) {
                Aborting = true;
            }
            rec->SetImageIndex(k);
            rec->FILETYPE = ioTIFF;
            rec->FILENAME.clear();
            if (Aborting || pages < 1 || frame->GetWidth() < 1 || frame->GetHeight() < 1) {
                host->MViewDeleteImage(k);
                break;
            }
            if (!StoreFrame(k, frame.get()))
                break;
            host->MViewSetDelayTime(k, 100);
            if (OnProgress)
                OnProgress(this, static_cast<int>(int64_t(i) * 100 / pages));
            if (Aborting || i + 1 >= pages)
                break;
            ++k;
        }
        Update();
    }
    DoFinishWork();
}

bool TKestrixMIO::WriteTIFFPages(TStream* Stream)
{
    IKXMViewHost* host = FHost;
    const int count = host ? host->MViewImageCount() : 0;
    if (count < 1) {
        Aborting = true;
        return false;
    }
    SyncCount();
    TProgressRec progress = MakeProgress(false);
    const int64_t P = Stream->GetPosition();
    TKXBitmap work;
    Tiffilt::TTIFFChainEnd chainEnd;  // each page goes last: no walk from the start
    // Image 0 starts the file, each further one is linked in as the last page; each page
    // keeps its own size and its own record's choices.
    for (int i = 0; i < count && !Aborting; ++i) {
        TIOParamsVals* rec = FParams[static_cast<size_t>(i)].get();
        rec->SetImageIndex(i);
        try {
            host->MViewCopyImage(i, &work);
            work.DitherMethod = DefaultDitherMethod;
            Stream->SetPosition(P);
            Tiffilt::TIFFWriteStream(Stream, i > 0, &work, *rec, progress, &chainEnd);
            if (i == 0 && !Aborting)
                Stream->SetSize(Stream->GetPosition());  // what followed the old data goes
        } catch (const Exception&) {
            Aborting = true;
        } catch (const std::bad_alloc&) {
            Aborting = true;
        }
        if (OnProgress)
            OnProgress(this, static_cast<int>(100.0 / count * i));
    }
    return !Aborting;
}

void TKestrixMIO::SaveToStreamTIFF(TStream* Stream)
{
    Aborting = false;
    if (!Stream || !WriteTIFFPages(Stream))
        Aborting = true;
    DoFinishWork();
}

void TKestrixMIO::SaveToFileTIFF(const std::string& FileName)
{
    Aborting = false;
    if (!FHost || FHost->MViewImageCount() < 1) {
        Aborting = true;
        DoFinishWork();
        return;
    }
    try {
        // The new file is open for reading as well: the appends walk its page chain.
        TKXSafeFileWriter file(FileName);
        if (WriteTIFFPages(file.Stream()))
            file.Commit();
    } catch (...) {
        Aborting = true;
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}
