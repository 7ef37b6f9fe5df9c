// PostScript and PDF in the I/O component: one-page saves to files and streams, and
// documents of many pages built a page at a time.
#include "codecs/pdf/pdf.h"
#include "codecs/ps/ps.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/safefile.h"
#include "platform/stream.h"

// ---------------------------------------------------------------------------
// One-page documents

void TKestrixIO::SyncSaveToStreamPS(TStream* Stream, TProgressRec& Progress)
{
    Bmpfilt::KXPostScriptSaveOneStep(Stream, FBitmap, *FParams, Progress);
}

void TKestrixIO::SyncSaveToStreamPDF(TStream* Stream, TProgressRec& Progress)
{
    Bmpfilt::KXPDFSaveOneStep(Stream, FBitmap, *FParams, Progress);
}

void TKestrixIO::SaveToFilePS(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFilePS(FileName); }))
        return;
    SaveFileThrough(FileName, true, [this](TStream* S, TProgressRec& P) { SyncSaveToStreamPS(S, P); });
}

void TKestrixIO::SaveToStreamPS(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamPS(Stream); }))
        return;
    SaveStreamThrough(Stream, true, [this](TStream* S, TProgressRec& P) { SyncSaveToStreamPS(S, P); });
}

void TKestrixIO::SaveToFilePDF(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFilePDF(FileName); }))
        return;
    SaveFileThrough(FileName, true, [this](TStream* S, TProgressRec& P) { SyncSaveToStreamPDF(S, P); });
}

void TKestrixIO::SaveToStreamPDF(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamPDF(Stream); }))
        return;
    SaveStreamThrough(Stream, true, [this](TStream* S, TProgressRec& P) { SyncSaveToStreamPDF(S, P); });
}

// ---------------------------------------------------------------------------
// Documents of many pages

void TKestrixIO::AddDocumentPage(bool HasDocument, bool& Failed, const std::function<void(TProgressRec&)>& Save)
{
    if (!HasDocument || !MakeConsistentBitmap({}) || FBitmap->GetWidth() < 1 || FBitmap->GetHeight() < 1) {
        Aborting = true;
        Failed = HasDocument;
        return;
    }
    ForceSavePixelFormat();
    Aborting = false;
    TProgressRec progress = MakeProgress();
    try {
        Save(progress);
    } catch (...) {
        Failed = true;
        Aborting = true;
        throw;
    }
    if (Aborting)
        Failed = true;
}

void TKestrixIO::EndDocument(bool HasDocument, bool Failed, std::unique_ptr<TKXSafeFileWriter>& File,
                             const std::function<void(TStream*)>& Close)
{
    std::unique_ptr<TKXSafeFileWriter> file = std::move(File);
    if (!file)
        return;
    try {
        if (HasDocument)
            Close(file->Stream());
    } catch (...) {
        file->Discard();
        Aborting = true;
        throw;
    }
    if (HasDocument && !Failed) {
        file->Commit();
    } else {
        file->Discard();
        Aborting = true;
    }
}

void TKestrixIO::CreatePSFile(const std::string& FileName)
{
    ClosePSFile();
    Aborting = false;
    FPSFailed = false;
    FPSFile = std::make_unique<TKXSafeFileWriter>(FileName);
    try {
        FPSHandle = Bmpfilt::KXPostScriptCreate(FPSFile->Stream(), *FParams);
    } catch (...) {
        EndDocument(false, true, FPSFile, {});
        throw;
    }
}

void TKestrixIO::SaveToPS()
{
    AddDocumentPage(FPSHandle != nullptr, FPSFailed, [this](TProgressRec& P) {
        Bmpfilt::KXPostScriptSave(FPSHandle.get(), FPSFile->Stream(), FBitmap, P, *FParams);
    });
}

void TKestrixIO::ClosePSFile()
{
    const bool open = FPSHandle != nullptr;
    EndDocument(open, FPSFailed, FPSFile,
                [this](TStream* S) { Bmpfilt::KXPostScriptClose(std::move(FPSHandle), S); });
}

void TKestrixIO::CreatePDFFile(const std::string& FileName)
{
    ClosePDFFile();
    Aborting = false;
    FPDFFailed = false;
    FPDFFile = std::make_unique<TKXSafeFileWriter>(FileName);
    FPDFHandle = Bmpfilt::KXPDFCreate(*FParams);
}

void TKestrixIO::SaveToPDF()
{
    AddDocumentPage(FPDFHandle != nullptr, FPDFFailed,
                    [this](TProgressRec& P) { Bmpfilt::KXPDFSave(FPDFHandle.get(), FBitmap, *FParams, P); });
}

void TKestrixIO::ClosePDFFile()
{
    const bool open = FPDFHandle != nullptr;
    EndDocument(open, FPDFFailed, FPDFFile,
                [this](TStream* S) { Bmpfilt::KXPDFClose(std::move(FPDFHandle), S, *FParams); });
}
