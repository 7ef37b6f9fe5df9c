// Every image of an icon file into the thumbnail view, one parameter record each.
#include <memory>
#include <vector>

#include "codecs/ico/ico.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"

void TKestrixMIO::LoadFromFileICO(const std::string& FileName) { LoadFileWith(FileName, ioICO, &TKestrixMIO::LoadICO); }

void TKestrixMIO::LoadFromStreamICO(TStream* Stream) { LoadStreamWith(Stream, ioICO, &TKestrixMIO::LoadICO); }

void TKestrixMIO::LoadICO(TStream* Stream)
{
    // The directory is read once: each image is read at its entry, at a cost linear in the
    // file however many entries it holds.
    std::vector<Bmpfilt::TICOEntry> entries;
    Aborting = false;
    TProgressRec progress = MakeProgress(false);
    if (!Bmpfilt::ICOReadDirectory(Stream, entries, progress)) {
        Aborting = true;  // no icon directory
        DoFinishWork();
        return;
    }
    const int count = static_cast<int>(entries.size());
    LoadPages(Stream, ioICO,
              [count, &entries](TStream* S, int, TKXBitmap* Frame, TIOParamsVals* Rec, TProgressRec& Progress) {
                  std::unique_ptr<TKXMask> mask;
                  Bmpfilt::ICOReadEntry(S, entries, Frame, *Rec, false, Progress, mask, false);
                  if (mask && !mask->Full) {
                      Frame->GetAlphaChannel()->CopyFromTKXMask(mask.get());
                      Frame->GetAlphaChannel()->Full = false;
                      Frame->Full = false;
                  }
                  return count;
              });
}
