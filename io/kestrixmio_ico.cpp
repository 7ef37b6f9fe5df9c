// Every image of an icon file into the thumbnail view, one parameter record each.
#include <memory>
#include <new>

#include "codecs/ico/ico.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "io/mviewhost.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

void TKestrixMIO::LoadFromFileICO(const std::string& FileName) { LoadFileWith(FileName, &TKestrixMIO::LoadICO); }

void TKestrixMIO::LoadFromStreamICO(TStream* Stream) { LoadStreamWith(Stream, &TKestrixMIO::LoadICO); }

void TKestrixMIO::LoadICO(TStream* Stream)
{
    IKXMViewHost* host = FHost;
    {
        const Kestrixio::TKXPaintLock lock(FView);
        Aborting = false;
        TProgressRec progress = MakeProgress(false);
        const int64_t P = Stream->GetPosition();
        const int count = Bmpfilt::_EnumICOImStream(Stream);
        if (count < 1)
            Aborting = true;  // no icon directory
        int k = InsertionIndex();
        for (int i = 0; i < count; ++i) {
            host->MViewInsertImage(k);
            TIOParamsVals* rec = GetParams(k);
            if (!rec) {  // the view did not take the item
                Aborting = true;
                break;
            }
            auto frame = std::make_unique<TKXBitmap>();
            std::unique_ptr<TKXMask> mask;
            try {
                Stream->SetPosition(P);
                rec->SetImageIndex(i);
                Bmpfilt::ICOReadStream(Stream, frame.get(), *rec, false, progress, mask, false);
                if (!Aborting && mask && !mask->Full) {
                    frame->GetAlphaChannel()->CopyFromTKXMask(mask.get());
                    frame->GetAlphaChannel()->Full = false;
                    frame->Full = false;
                }
            } catch (const Exception&) {
                Aborting = true;
            } catch (const std::bad_alloc&) {
                Aborting = true;
            }
            rec->SetImageIndex(k);
            rec->FILETYPE = ioICO;
            rec->FILENAME.clear();
            if (Aborting || frame->GetWidth() < 1 || frame->GetHeight() < 1) {
                host->MViewDeleteImage(k);
                Aborting = true;
                break;
            }
            if (!StoreFrame(k, frame.get()))
                break;
            host->MViewSetDelayTime(k, 100);
            if (OnProgress)
                OnProgress(this, static_cast<int>(int64_t(i) * 100 / count));
            if (Aborting)
                break;
            ++k;
        }
        Update();
    }
    DoFinishWork();
}
