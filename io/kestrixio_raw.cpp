// Camera RAW loads of the I/O component: by file and stream, the hand-over to a plug-in
// that took the "RAW" extension, and the full-size JPEG of a CIFF camera file.
#include <memory>

#include "codecs/formats.h"
#include "codecs/raw/camraw.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/stream.h"

void TKestrixIO::SyncLoadFromStreamRAW(TStream* Stream, const std::string& FileName)
{
    const int id = Kestrixio::KXExtToFileFormat("RAW");
    if (id != ioRAW) {
        LoadFromStreamFormat(Stream, id);
        return;
    }
    LoadStreamSteps(FileName, ioRAW, kxlsCheckDPI | kxlsAdjustDPI | kxlsViewDPI, [this, Stream](TProgressRec& Progress) {
        Kxraw::KXReadCameraRAWStream(Stream, FBitmap, *FParams, Progress, false);
        return true;
    });
}

void TKestrixIO::LoadFromFileRAW(const std::string& FileName)
{
    if (!FileName.empty())
        LoadFileJob(FileName, &TKestrixIO::LoadFromFileRAW,
                    [this, FileName](TStream* S) { SyncLoadFromStreamRAW(S, FileName); });
}

void TKestrixIO::LoadFromStreamRAW(TStream* Stream)
{
    LoadStreamJob(Stream, &TKestrixIO::LoadFromStreamRAW, [this](TStream* S) { SyncLoadFromStreamRAW(S, ""); });
}

void TKestrixIO::LoadJpegFromFileCRW(const std::string& FileName)
{
    if (FileName.empty())
        return;
    // Always on the calling thread.
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(FileName, fmOpenRead);
    } catch (...) {
        Aborting = true;
        DoFinishWork();
        throw;
    }
    Aborting = false;
    if (!MakeConsistentBitmap({})) {
        file.reset();
        DoFinishWork();
        return;
    }
    try {
        FParams->ResetInfo();
        FBitmap->RemoveAlphaChannel();
        // Nothing decoded is a failed load, not an empty success.
        if (!Kxraw::KXCRWGetJpeg(FBitmap, file.get()))
            Aborting = true;
        FParams->FILENAME = FileName;
        FParams->FILETYPE = ioRAW;
        Update();
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}
