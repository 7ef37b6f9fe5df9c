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
    TProgressRec progress = MakeProgress();
    if (!MakeConsistentBitmap({})) {
        DoFinishWork();
        return;
    }
    try {
        FParams->ResetInfo();
        FBitmap->RemoveAlphaChannel();
        Read(progress);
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
    if (StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFileTGA(FileName); }))
        return;
    const std::unique_ptr<TFileStream> file = OpenLoadFile(FileName, true);
    if (!file)
        return;
    Aborting = false;
    SyncLoadFromStreamTGA(file.get(), FileName);
}

void TKestrixIO::LoadFromStreamTGA(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { LoadFromStreamTGA(Stream); }))
        return;
    Aborting = false;
    if (!Stream) {
        NoCodec();
        return;
    }
    SyncLoadFromStreamTGA(Stream, "");
}

void TKestrixIO::SaveToFileTGA(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFileTGA(FileName); }))
        return;
    SaveFileThrough(FileName, true, [this](TStream* S, TProgressRec& P) { WriteTGA(S, P); });
}

void TKestrixIO::SaveToStreamTGA(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamTGA(Stream); }))
        return;
    SaveStreamThrough(Stream, true, [this](TStream* S, TProgressRec& P) { WriteTGA(S, P); });
}

// ---------------------------------------------------------------------------
// PXM: never sets the view's resolution; the file save keeps kx48RGB images.

void TKestrixIO::LoadFromFilePXM(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFilePXM(FileName); }))
        return;
    const std::unique_ptr<TFileStream> file = OpenLoadFile(FileName, true);
    if (!file)
        return;
    Aborting = false;
    TStream* s = file.get();
    LoadStreamSteps(FileName, ioPXM, kxlsCheckDPI | kxlsAdjustDPI, [this, s](TProgressRec& Progress) {
        Bmpfilt::PXMReadStream(s, FBitmap, *FParams, Progress, false);
    });
}

void TKestrixIO::LoadFromStreamPXM(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { LoadFromStreamPXM(Stream); }))
        return;
    Aborting = false;
    if (!Stream) {
        NoCodec();
        return;
    }
    LoadStreamSteps("", ioPXM, kxlsCheckDPI | kxlsAdjustDPI, [this, Stream](TProgressRec& Progress) {
        Bmpfilt::PXMReadStream(Stream, FBitmap, *FParams, Progress, false);
    });
}

void TKestrixIO::SaveToFilePXM(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFilePXM(FileName); }))
        return;
    SaveFileThrough(FileName, false, [this](TStream* S, TProgressRec& P) {
        if (FBitmap->GetPixelFormat() != kx48RGB)
            ForceSavePixelFormat();
        Bmpfilt::PXMWriteStream(S, FBitmap, *FParams, P);
    });
}

void TKestrixIO::SaveToStreamPXM(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamPXM(Stream); }))
        return;
    SaveStreamThrough(Stream, true,
                      [this](TStream* S, TProgressRec& P) { Bmpfilt::PXMWriteStream(S, FBitmap, *FParams, P); });
}

// ---------------------------------------------------------------------------
// WBMP: no resolution fix and no view resolution on load.

void TKestrixIO::LoadFromFileWBMP(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFileWBMP(FileName); }))
        return;
    const std::unique_ptr<TFileStream> file = OpenLoadFile(FileName, true);
    if (!file)
        return;
    Aborting = false;
    TStream* s = file.get();
    LoadStreamSteps(FileName, ioWBMP, kxlsCheckDPI, [this, s](TProgressRec& Progress) {
        Bmpfilt::WBMPReadStream(s, FBitmap, *FParams, Progress, false);
    });
}

void TKestrixIO::LoadFromStreamWBMP(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { LoadFromStreamWBMP(Stream); }))
        return;
    Aborting = false;
    if (!Stream) {
        NoCodec();
        return;
    }
    LoadStreamSteps("", ioWBMP, kxlsCheckDPI, [this, Stream](TProgressRec& Progress) {
        Bmpfilt::WBMPReadStream(Stream, FBitmap, *FParams, Progress, false);
    });
}

void TKestrixIO::SaveToFileWBMP(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFileWBMP(FileName); }))
        return;
    SaveFileThrough(FileName, true, [this](TStream* S, TProgressRec& P) {
        TIOParamsVals none(nullptr);
        Bmpfilt::WBMPWriteStream(S, FBitmap, none, P);
    });
}

void TKestrixIO::SaveToStreamWBMP(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamWBMP(Stream); }))
        return;
    SaveStreamThrough(Stream, true, [this](TStream* S, TProgressRec& P) {
        TIOParamsVals none(nullptr);
        Bmpfilt::WBMPWriteStream(S, FBitmap, none, P);
    });
}

// ---------------------------------------------------------------------------
// Headerless raw pixels: into the working image as it is allocated; no resolution
// steps; an empty file name does nothing at all.

void TKestrixIO::SyncLoadFromStreamBMPRAW(TStream* Stream, const std::string& FileName)
{
    LoadStreamSteps(FileName, ioRAWPIXELS, 0, [this, Stream](TProgressRec& Progress) {
        Bmpfilt::KXRealRAWReadStream(Stream, FBitmap, *FParams, Progress);
    });
}

void TKestrixIO::SyncSaveToStreamBMPRAW(TStream* Stream, TProgressRec& Progress)
{
    Bmpfilt::KXRealRAWWriteStream(Stream, FBitmap, *FParams, Progress);
}

void TKestrixIO::LoadFromFileBMPRAW(const std::string& FileName)
{
    if (FileName.empty())
        return;
    if (StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFileBMPRAW(FileName); }))
        return;
    const std::unique_ptr<TFileStream> file = OpenLoadFile(FileName, true);
    if (!file)
        return;
    Aborting = false;
    SyncLoadFromStreamBMPRAW(file.get(), FileName);
}

void TKestrixIO::LoadFromStreamBMPRAW(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { LoadFromStreamBMPRAW(Stream); }))
        return;
    Aborting = false;
    if (!Stream) {
        NoCodec();
        return;
    }
    SyncLoadFromStreamBMPRAW(Stream, "");
}

void TKestrixIO::SaveToFileBMPRAW(const std::string& FileName)
{
    if (FileName.empty())
        return;
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFileBMPRAW(FileName); }))
        return;
    SaveFileThrough(FileName, false, [this](TStream* S, TProgressRec& P) { SyncSaveToStreamBMPRAW(S, P); });
}

void TKestrixIO::SaveToStreamBMPRAW(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamBMPRAW(Stream); }))
        return;
    SaveStreamThrough(Stream, false, [this](TStream* S, TProgressRec& P) { SyncSaveToStreamBMPRAW(S, P); });
}
