// Every image of an icon file into the thumbnail view, one parameter record each.
#include <memory>

#include "codecs/ico/ico.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"

void TKestrixMIO::LoadFromFileICO(const std::string& FileName) { LoadFileWith(FileName, ioICO, &TKestrixMIO::LoadICO); }

void TKestrixMIO::LoadFromStreamICO(TStream* Stream) { LoadStreamWith(Stream, ioICO, &TKestrixMIO::LoadICO); }

void TKestrixMIO::LoadICO(TStream* Stream)
{
    const int count = Bmpfilt::_EnumICOImStream(Stream);
    if (count < 1) {
        Aborting = true;  // no icon directory
        DoFinishWork();
        return;
    }
    LoadPages(Stream, ioICO, [count](TStream* S, int, TKXBitmap* Frame, TIOParamsVals* Rec, TProgressRec& Progress) {
        std::unique_ptr<TKXMask> mask;
        Bmpfilt::ICOReadStream(S, Frame, *Rec, false, Progress, mask, false);
        if (mask && !mask->Full) {
            Frame->GetAlphaChannel()->CopyFromTKXMask(mask.get());
            Frame->GetAlphaChannel()->Full = false;
            Frame->Full = false;
        }
        return count;
    });
}
