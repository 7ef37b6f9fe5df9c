// Every page of a multipage TIFF into the thumbnail view, one parameter record each.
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
