// The I/O component's load and save members of TGA, PBM/PGM/PPM, WBMP and headerless
// raw pixels.
#include <memory>

#include "codecs/pxm/pxm.h"
#include "codecs/raw/rawpixels.h"
#include "codecs/tga/tga.h"
#include "codecs/wbmp/wbmp.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "io/kestrixio.h"
#include "platform/stream.h"

void TKestrixIO::LoadStreamSteps(const std::string& FileName, int FileType, unsigned Steps, const TKXReadStep& Read)
{
    SetLoadFailure("");
    LoadingFormat(FileType);
    TProgressRec progress = MakeProgress();
    if (!MakeConsistentBitmap({})) {
        DoFinishWork();
        return;
    }
    try {
        FParams->ResetInfo();
        FBitmap->RemoveAlphaChannel();
        if (!Read(progress)) {
            DoFinishWork();
            return;
        }
        if (Steps & kxlsCheckDPI)
            CheckDPI();
        if ((Steps & kxlsAdjustDPI) && FAutoAdjustDPI)
            AdjustDPI();
        FParams->FILENAME = FileName;
        FParams->FILETYPE = FileType;
        if (Steps & kxlsViewDPI)
            SetViewDPI();
        Update();
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

void TKestrixIO::LoadFileJob(const std::string& FileName, TKXFileMember Self, const std::function<void(TStream*)>& Body)
{
    if (!StartJob(kxLoadSaveFile, [this, FileName, Self] { (this->*Self)(FileName); }))
        LoadFileWith(FileName, Body);
}

void TKestrixIO::LoadStreamJob(TStream* Stream, TKXStreamMember Self, const std::function<void(TStream*)>& Body)
{
    if (!StartJob(kxLoadSaveStream, [this, Stream, Self] { (this->*Self)(Stream); }))
        LoadStreamWith(Stream, Body);
}

void TKestrixIO::SaveFileJob(const std::string& FileName, TKXFileMember Self, bool Force, const TKXWriteStep& Write)
{
    if (!StartJob(kxLoadSaveFile, [this, FileName, Self] { (this->*Self)(FileName); }))
        SaveFileThrough(FileName, Force, Write);
}

void TKestrixIO::SaveStreamJob(TStream* Stream, TKXStreamMember Self, bool Force, const TKXWriteStep& Write)
{
    if (!StartJob(kxLoadSaveStream, [this, Stream, Self] { (this->*Self)(Stream); }))
        SaveStreamThrough(Stream, Force, Write);
}

// ---------------------------------------------------------------------------
// TGA: the alpha mask becomes the alpha channel; the alpha channel is the writer's mask.

void TKestrixIO::SyncLoadFromStreamTGA(TStream* Stream, const std::string& FileName)
{
    // File loads set the view's resolution, stream loads leave it.
    const unsigned steps = kxlsCheckDPI | kxlsAdjustDPI | (FileName.empty() ? 0u : unsigned(kxlsViewDPI));
    LoadStreamSteps(FileName, ioTGA, steps, [this, Stream](TProgressRec& Progress) {
        std::unique_ptr<TKXMask> mask;
        Kxtgafil::ReadTGAStream(Stream, FBitmap, *FParams, Progress, false, mask, false);
        if (mask && !mask->Full)
            FBitmap->GetAlphaChannel()->CopyFromTKXMask(mask.get());
        return true;
    });
}

void TKestrixIO::WriteTGA(TStream* Stream, TProgressRec& Progress)
{
    std::unique_ptr<TKXMask> mask;
    if (FBitmap->GetHasAlphaChannel()) {
        mask = std::make_unique<TKXMask>();
        FBitmap->GetAlphaChannel()->CopyToTKXMask(mask.get());
        mask->SyncFull();
    }
    Kxtgafil::WriteTGAStream(Stream, FBitmap, *FParams, Progress, mask.get());
}

void TKestrixIO::LoadFromFileTGA(const std::string& FileName)
{
    LoadFileJob(FileName, &TKestrixIO::LoadFromFileTGA, [this, FileName](TStream* S) { SyncLoadFromStreamTGA(S, FileName); });
}

void TKestrixIO::LoadFromStreamTGA(TStream* Stream)
{
    LoadStreamJob(Stream, &TKestrixIO::LoadFromStreamTGA, [this](TStream* S) { SyncLoadFromStreamTGA(S, ""); });
}

void TKestrixIO::SaveToFileTGA(const std::string& FileName)
{
    SaveFileJob(FileName, &TKestrixIO::SaveToFileTGA, true, [this](TStream* S, TProgressRec& P) { WriteTGA(S, P); });
}

void TKestrixIO::SaveToStreamTGA(TStream* Stream)
{
    SaveStreamJob(Stream, &TKestrixIO::SaveToStreamTGA, true, [this](TStream* S, TProgressRec& P) { WriteTGA(S, P); });
}

// ---------------------------------------------------------------------------
// PXM: never sets the view's resolution; the file save keeps kx48RGB images.

void TKestrixIO::LoadFromFilePXM(const std::string& FileName)
{
    LoadFileJob(FileName, &TKestrixIO::LoadFromFilePXM, [this, FileName](TStream* S) {
        LoadStreamSteps(FileName, ioPXM, kxlsCheckDPI | kxlsAdjustDPI,
                        [this, S](TProgressRec& P) {
                            Bmpfilt::PXMReadStream(S, FBitmap, *FParams, P, false);
                            return true;
                        });
    });
}

void TKestrixIO::LoadFromStreamPXM(TStream* Stream)
{
    LoadStreamJob(Stream, &TKestrixIO::LoadFromStreamPXM, [this](TStream* S) {
        LoadStreamSteps("", ioPXM, kxlsCheckDPI | kxlsAdjustDPI,
                        [this, S](TProgressRec& P) {
                            Bmpfilt::PXMReadStream(S, FBitmap, *FParams, P, false);
                            return true;
                        });
    });
}

void TKestrixIO::SaveToFilePXM(const std::string& FileName)
{
    SaveFileJob(FileName, &TKestrixIO::SaveToFilePXM, false, [this](TStream* S, TProgressRec& P) {
        if (FBitmap->GetPixelFormat() != kx48RGB)
            ForceSavePixelFormat();
        Bmpfilt::PXMWriteStream(S, FBitmap, *FParams, P);
    });
}

void TKestrixIO::SaveToStreamPXM(TStream* Stream)
{
    SaveStreamJob(Stream, &TKestrixIO::SaveToStreamPXM, true,
                  [this](TStream* S, TProgressRec& P) { Bmpfilt::PXMWriteStream(S, FBitmap, *FParams, P); });
}

// ---------------------------------------------------------------------------
// WBMP: no resolution fix and no view resolution on load; the writer takes no record.

void TKestrixIO::LoadFromFileWBMP(const std::string& FileName)
{
    LoadFileJob(FileName, &TKestrixIO::LoadFromFileWBMP, [this, FileName](TStream* S) {
        LoadStreamSteps(FileName, ioWBMP, kxlsCheckDPI,
                        [this, S](TProgressRec& P) {
                            Bmpfilt::WBMPReadStream(S, FBitmap, *FParams, P, false);
                            return true;
                        });
    });
}

void TKestrixIO::LoadFromStreamWBMP(TStream* Stream)
{
    LoadStreamJob(Stream, &TKestrixIO::LoadFromStreamWBMP, [this](TStream* S) {
        LoadStreamSteps("", ioWBMP, kxlsCheckDPI,
                        [this, S](TProgressRec& P) {
                            Bmpfilt::WBMPReadStream(S, FBitmap, *FParams, P, false);
                            return true;
                        });
    });
}

namespace {

void WriteWBMP(TStream* Stream, TKXBitmap* Bitmap, TProgressRec& Progress)
{
    TIOParamsVals none(nullptr);
    Bmpfilt::WBMPWriteStream(Stream, Bitmap, none, Progress);
}

}  // namespace

void TKestrixIO::SaveToFileWBMP(const std::string& FileName)
{
    SaveFileJob(FileName, &TKestrixIO::SaveToFileWBMP, true,
                [this](TStream* S, TProgressRec& P) { WriteWBMP(S, FBitmap, P); });
}

void TKestrixIO::SaveToStreamWBMP(TStream* Stream)
{
    SaveStreamJob(Stream, &TKestrixIO::SaveToStreamWBMP, true,
                  [this](TStream* S, TProgressRec& P) { WriteWBMP(S, FBitmap, P); });
}

// ---------------------------------------------------------------------------
// Headerless raw pixels: into the working image as it is allocated; no resolution
// steps; an empty file name does nothing at all.

void TKestrixIO::SyncLoadFromStreamBMPRAW(TStream* Stream, const std::string& FileName)
{
    LoadStreamSteps(FileName, ioRAWPIXELS, 0, [this, Stream](TProgressRec& Progress) {
        Bmpfilt::KXRealRAWReadStream(Stream, FBitmap, *FParams, Progress);
        return true;
    });
}

void TKestrixIO::SyncSaveToStreamBMPRAW(TStream* Stream, TProgressRec& Progress)
{
    Bmpfilt::KXRealRAWWriteStream(Stream, FBitmap, *FParams, Progress);
}

void TKestrixIO::LoadFromFileBMPRAW(const std::string& FileName)
{
    if (!FileName.empty())
        LoadFileJob(FileName, &TKestrixIO::LoadFromFileBMPRAW,
                    [this, FileName](TStream* S) { SyncLoadFromStreamBMPRAW(S, FileName); });
}

void TKestrixIO::LoadFromStreamBMPRAW(TStream* Stream)
{
    LoadStreamJob(Stream, &TKestrixIO::LoadFromStreamBMPRAW, [this](TStream* S) { SyncLoadFromStreamBMPRAW(S, ""); });
}

void TKestrixIO::SaveToFileBMPRAW(const std::string& FileName)
{
    if (!FileName.empty())
        SaveFileJob(FileName, &TKestrixIO::SaveToFileBMPRAW, false,
                    [this](TStream* S, TProgressRec& P) { SyncSaveToStreamBMPRAW(S, P); });
}

void TKestrixIO::SaveToStreamBMPRAW(TStream* Stream)
{
    SaveStreamJob(Stream, &TKestrixIO::SaveToStreamBMPRAW, false,
                  [this](TStream* S, TProgressRec& P) { SyncSaveToStreamBMPRAW(S, P); });
}
