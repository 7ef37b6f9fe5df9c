// The I/O component's load and save members by format: JPEG in full, the stream
// header, safe file saves, and the members of formats whose codec is not in the library
// yet (they flag Aborting and report the end of work).
#include <cstring>
#include <exception>

#include "codecs/exif.h"
#include "codecs/gif/gif.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "io/kestrixio.h"
#include "io/kestrixmio_gif.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

uint32_t ReadLE32(const uint8_t* P)
{
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

}  // namespace

namespace Kestrixio {

bool KXReadStreamHeader(TStream* Stream, const char* Tag, int64_t& Next)
{
    Next = -1;
    const int64_t start = Stream->GetPosition();
    uint8_t h[12];
    if (Stream->Read(h, 12) != 12 || std::memcmp(h, Tag, 4) != 0 || h[4] != 0)
        return false;
    // A negative length or one past the end counts to the end of the stream.
    const int64_t len = static_cast<int32_t>(ReadLE32(h + 8));
    const int64_t size = Stream->GetSize();
    Next = (len < 0 || len > size - start - 12) ? size : start + 12 + len;
    return true;
}

}  // namespace Kestrixio

// ---------------------------------------------------------------------------
// Shared steps

void TKestrixIO::LoadDone(const std::string& FileName, int FileType)
{
    if (FAutoAdjustDPI)
        AdjustDPI();
    FParams->FILENAME = FileName;
    FParams->FILETYPE = FileType;
    SetViewDPI();
    Update();
}

void TKestrixIO::LoadStreamThrough(const std::string& FileName, int FileType, const TKXReadStep& Read)
{
    LoadStreamSteps(FileName, FileType, kxlsCheckDPI | kxlsAdjustDPI | kxlsViewDPI, Read);
}

void TKestrixIO::LoadFileWith(const std::string& FileName, const std::function<void(TStream*)>& Body)
{
    const std::unique_ptr<TFileStream> file = OpenLoadFile(FileName, true);
    if (!file)
        return;
    const TLoadScope scope(*this, FileName, file.get());
    Aborting = false;
    Body(file.get());
}

void TKestrixIO::LoadStreamWith(TStream* Stream, const std::function<void(TStream*)>& Body)
{
    SetLoadFailure("");
    Aborting = false;
    if (!Stream) {
        ReadNothing("Cannot read: there is no stream");
        return;
    }
    const TLoadScope scope(*this, "", Stream);
    Body(Stream);
}

void TKestrixIO::ForceSavePixelFormat()
{
    if (!FBitmap || FBitmap->GetWidth() < 1 || FBitmap->GetHeight() < 1)
        return;
    const TKXPixelFormat pf = FBitmap->GetPixelFormat();
    if (pf != kx24RGB && pf != kx1g)
        FBitmap->ConvertToPixelFormat(kx24RGB);
}

std::unique_ptr<TFileStream> TKestrixIO::OpenLoadFile(const std::string& FileName, bool FinishIfNoImage)
{
    SetLoadFailure("");
    Aborting = true;
    if (!MakeConsistentBitmap({})) {
        NoteLoadFailure(CannotRead(FileName) + "there is no image to read it into");
        if (FinishIfNoImage)
            DoFinishWork();
        return nullptr;
    }
    try {
        return std::make_unique<TFileStream>(FileName, fmOpenRead);
    } catch (const std::exception& e) {
        NoteOpenFailure(FileName, e);
        DoFinishWork();
        throw;
    } catch (...) {
        DoFinishWork();
        throw;
    }
}

void TKestrixIO::SaveFileThrough(const std::string& FileName, bool Force, const TKXWriteStep& Write)
{
    Aborting = true;
    FSaveFailure.clear();
    TProgressRec progress = MakeProgress();
    if (!MakeConsistentBitmap({})) {
        DoFinishWork();
        return;
    }
    try {
        if (Force)
            ForceSavePixelFormat();
        SaveThroughSafeFile(FileName, [&](TStream* S) {
            Aborting = false;
            Write(S, progress);
            return !Aborting;
        });
        FParams->FILENAME = FileName;
    } catch (...) {
        Aborting = true;
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

void TKestrixIO::SaveStreamThrough(TStream* Stream, bool Force, const TKXWriteStep& Write)
{
    Aborting = false;
    FSaveFailure.clear();
    TProgressRec progress = MakeProgress();
    if (!Stream || !MakeConsistentBitmap({})) {
        DoFinishWork();
        return;
    }
    try {
        if (Force)
            ForceSavePixelFormat();
        Write(Stream, progress);
        if (Aborting)
            NoteWriteFailure(Stream);
    } catch (const std::exception& e) {
        // A writer that raises the stream's error: noted as a file save notes it.
        Aborting = true;
        NoteSaveFailure(e.what());
        DoFinishWork();
        throw;
    } catch (...) {
        Aborting = true;
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

// ---------------------------------------------------------------------------
// JPEG

void TKestrixIO::SyncLoadFromStreamJpeg(TStream* Stream, const std::string& FileName)
{
    LoadStreamThrough(FileName, ioJPEG, [this, Stream](TProgressRec& Progress) {
        // A "JFIF" stream header: the image ends where its length says (a negative length
        // or one past the end counts to the end of the stream).
        const int64_t start = Stream->GetPosition();
        int64_t next = -1;
        if (!Kestrixio::KXReadStreamHeader(Stream, "JFIF", next))
            Stream->SetPosition(start);
        Jpegfilt::ReadJPegStream(Stream, nullptr, FBitmap, *FParams, Progress, false, false, true, false, true);
        if (next >= 0)
            Stream->SetPosition(next);
        return true;
    });
}

void TKestrixIO::LoadFromFileJpeg(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFileJpeg(FileName); }))
        return;
    LoadFileWith(FileName, [&](TStream* S) { SyncLoadFromStreamJpeg(S, FileName); });
}

void TKestrixIO::LoadFromStreamJpeg(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { LoadFromStreamJpeg(Stream); }))
        return;
    LoadStreamWith(Stream, [&](TStream* S) { SyncLoadFromStreamJpeg(S, ""); });
}

void TKestrixIO::PrepareJpegMarkers()
{
    PrepareJpegIPTC();
    PrepareJpegEXIF();
}

void TKestrixIO::PrepareJpegIPTC()
{
    TKXIPTCInfoList& iptc = FParams->IPTC_INFO;
    TKXMarkerList& markers = FParams->JPEG_MARKERLIST;
    if (!iptc.GetUserChanged() && !(iptc.GetCount() > 0 && markers.GetCount() == 0))
        return;
    const std::vector<uint8_t> buf = iptc.SaveToStandardBuffer(true);
    const int32_t at = markers.IndexOf(kJpegAPP13);
    if (buf.empty()) {
        if (at >= 0)
            markers.DeleteMarker(at);
    } else if (at >= 0) {
        markers.SetMarker(at, kJpegAPP13, buf.data(), static_cast<int64_t>(buf.size()));
    } else {
        markers.AddMarker(kJpegAPP13, buf.data(), static_cast<int64_t>(buf.size()));
    }
}

void TKestrixIO::PrepareJpegEXIF()
{
    if (!FParams->EXIF_HASEXIF)
        return;
    const std::vector<uint8_t> buf = Kxcoreutils::SaveEXIFToStandardBuffer(*FParams);
    TKXMarkerList& markers = FParams->JPEG_MARKERLIST;
    const int32_t at = markers.IndexOf(kJpegAPP1);
    if (at >= 0)
        markers.SetMarker(at, kJpegAPP1, buf.data(), static_cast<int64_t>(buf.size()));
    else
        markers.AddMarker(kJpegAPP1, buf.data(), static_cast<int64_t>(buf.size()));
}

void TKestrixIO::WriteJpeg(TStream* Stream, bool Headers, TProgressRec& Progress)
{
    PrepareJpegMarkers();
    WriteWithHeader(Stream, Headers ? "JFIF" : nullptr, Progress, [this](TStream* S, TProgressRec& P) {
        Jpegfilt::WriteJPegStream(S, FBitmap, *FParams, P);
    });
}

void TKestrixIO::WriteWithHeader(TStream* Stream, const char* Tag, TProgressRec& Progress, const TKXWriteStep& Write,
                                 bool PatchAborted)
{
    if (!Tag) {
        Write(Stream, Progress);
        return;
    }
    const int64_t start = Stream->GetPosition();
    const uint8_t zero[12] = {};
    if (Stream->Write(zero, 12) != 12) {
        Aborting = true;
        return;
    }
    Write(Stream, Progress);
    if (!PatchAborted && Aborting)
        return;
    const int64_t end = Stream->GetPosition();
    const int64_t len = end - start - 12;
    if (len < 0 || len > INT32_MAX) {
        Aborting = true;
        return;
    }
    const uint32_t l = static_cast<uint32_t>(len);
    uint8_t h[12] = {0, 0, 0, 0, 0, 0, 0, 0, uint8_t(l), uint8_t(l >> 8), uint8_t(l >> 16), uint8_t(l >> 24)};
    std::memcpy(h, Tag, 4);
    Stream->SetPosition(start);
    const bool ok = Stream->Write(h, 12) == 12;
    Stream->SetPosition(end);
    if (!ok)
        Aborting = true;
}

void TKestrixIO::SaveToFileJpeg(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFileJpeg(FileName); }))
        return;
    SaveFileThrough(FileName, true, [this](TStream* S, TProgressRec& P) { WriteJpeg(S, false, P); });
}

void TKestrixIO::SaveToStreamJpeg(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamJpeg(Stream); }))
        return;
    SaveStreamThrough(Stream, true, [this](TStream* S, TProgressRec& P) { WriteJpeg(S, FStreamHeaders, P); });
}

// ---------------------------------------------------------------------------
// GIF (frames composed as an animation plays them)

int TKestrixIO::LoadFromFileGIF(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFileGIF(FileName); }))
        return -1;
    const std::unique_ptr<TFileStream> file = OpenLoadFile(FileName, true);
    if (!file)
        return 0;
    const TLoadScope scope(*this, FileName, file.get(), ioGIF);
    const int frames = Kestrixio::KXLoadGIFComposed(this, file.get());
    FParams->FILENAME = FileName;
    return frames;
}

int TKestrixIO::LoadFromStreamGIF(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { LoadFromStreamGIF(Stream); }))
        return -1;
    SetLoadFailure("");
    if (!Stream) {
        ReadNothing("Cannot read: there is no stream");
        return 0;
    }
    const TLoadScope scope(*this, "", Stream, ioGIF);
    return Kestrixio::KXLoadGIFComposed(this, Stream);
}

void TKestrixIO::SaveToFileGIF(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFileGIF(FileName); }))
        return;
    SaveFileThrough(FileName, false,
                    [this](TStream* S, TProgressRec& P) { Giffilter::WriteGIFStream(S, FBitmap, *FParams, P); });
}

void TKestrixIO::SaveToStreamGIF(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamGIF(Stream); }))
        return;
    SaveStreamThrough(Stream, false,
                      [this](TStream* S, TProgressRec& P) { Giffilter::WriteGIFStream(S, FBitmap, *FParams, P); });
}

// ---------------------------------------------------------------------------
// TIFF

int TKestrixIO::SyncLoadFromStreamTIFF(TStream* Stream, bool Headers, const std::string& FileName)
{
    TProgressRec progress = MakeProgress();
    LoadingFormat(ioTIFF);
    if (!MakeConsistentBitmap({})) {
        DoFinishWork();
        return 0;
    }
    int pages = 0;
    try {
        FParams->ResetInfo();
        FBitmap->RemoveAlphaChannel();
        int64_t next = -1;
        if (Headers && !Kestrixio::KXReadStreamHeader(Stream, "TIFF", next)) {
            Aborting = true;
            DoFinishWork();
            return 0;
        }
        // Our writer stores positions from the stream's start, so offsets are not taken
        // relative to the header's end.
        if (Tiffilt::IsEmptyTIFFStream(Stream))
            LoadingFound("it holds no page");
        std::unique_ptr<TKXMask> mask;
        Tiffilt::TIFFReadStream(FBitmap, Stream, pages, FParams.get(), progress, false, mask, false, false, false);
        if (next >= 0)
            Stream->SetPosition(next);
        CheckDPI();
        // A page cut short keeps the alpha of the rows it holds (the rows not read are opaque,
        // as the mask was made).
        if (mask && !mask->Full)
            FBitmap->GetAlphaChannel()->CopyFromTKXMask(mask.get());
        LoadDone(FileName, ioTIFF);
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
    return pages;
}

int TKestrixIO::LoadFromFileTIFF(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFileRetInt, [this, FileName] { LoadFromFileTIFF(FileName); }))
        return -1;
    int pages = 0;
    LoadFileWith(FileName, [&](TStream* S) { pages = SyncLoadFromStreamTIFF(S, false, FileName); });
    return pages;
}

int TKestrixIO::LoadFromStreamTIFF(TStream* Stream)
{
    if (StartJob(kxLoadSaveStreamRetInt, [this, Stream] { LoadFromStreamTIFF(Stream); }))
        return -1;
    int pages = 0;
    LoadStreamWith(Stream, [&](TStream* S) { pages = SyncLoadFromStreamTIFF(S, FStreamHeaders, ""); });
    return pages;
}

void TKestrixIO::SaveToFileTIFF(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFileTIFF(FileName); }))
        return;
    SaveFileThrough(FileName, false, [this](TStream* S, TProgressRec& P) {
        Tiffilt::TIFFWriteStream(S, false, FBitmap, *FParams, P);
    });
}

void TKestrixIO::SaveToStreamTIFF(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamTIFF(Stream); }))
        return;
    // Positions in the page count from the stream's start, as the reader takes them.
    SaveStreamThrough(Stream, false, [this](TStream* S, TProgressRec& P) {
        WriteWithHeader(S, FStreamHeaders ? "TIFF" : nullptr, P, [this](TStream* T, TProgressRec& Q) {
            Tiffilt::TIFFWriteStream(T, false, FBitmap, *FParams, Q);
        });
    });
}

// ---------------------------------------------------------------------------
// JPEG 2000 (JP2 files and J2K code streams share one body each way)

void TKestrixIO::LoadFromStreamJ2000(TStream* Stream, const std::string& FileName, int FileType)
{
    LoadStreamThrough(FileName, FileType, [this, Stream](TProgressRec& Progress) {
        Kxj2000::J2KReadStream(Stream, FBitmap, *FParams, Progress, false);
        return true;
    });
}

void TKestrixIO::LoadFromFileJ2000(const std::string& FileName, int FileType)
{
    if (StartJob(kxLoadSaveFile, [this, FileName, FileType] { LoadFromFileJ2000(FileName, FileType); }))
        return;
    LoadFileWith(FileName, [&](TStream* S) { LoadFromStreamJ2000(S, FileName, FileType); });
}

void TKestrixIO::LoadFromStreamJ2000Job(TStream* Stream, int FileType)
{
    if (StartJob(kxLoadSaveStream, [this, Stream, FileType] { LoadFromStreamJ2000Job(Stream, FileType); }))
        return;
    LoadStreamWith(Stream, [&](TStream* S) { LoadFromStreamJ2000(S, "", FileType); });
}

void TKestrixIO::SaveToStreamJ2000(TStream* Stream, bool CodeStream, TProgressRec& Progress)
{
    Kxj2000::J2KWriteStream(Stream, FBitmap, *FParams, Progress,
                            CodeStream ? Kxj2000::kJ2KWriteJ2K : Kxj2000::kJ2KWriteJP2);
}

void TKestrixIO::SaveJ2000(const std::string& FileName, TStream* Stream, bool CodeStream)
{
    const TKXWriteStep write = [this, CodeStream](TStream* S, TProgressRec& P) { SaveToStreamJ2000(S, CodeStream, P); };
    if (Stream) {
        if (!StartJob(kxLoadSaveStream, [this, Stream, CodeStream] { SaveJ2000("", Stream, CodeStream); }))
            SaveStreamThrough(Stream, true, write);
    } else if (!StartJob(kxLoadSaveFile, [this, FileName, CodeStream] { SaveJ2000(FileName, nullptr, CodeStream); })) {
        SaveFileThrough(FileName, true, write);
    }
}

void TKestrixIO::LoadFromFileJP2(const std::string& FileName) { LoadFromFileJ2000(FileName, ioJP2); }
void TKestrixIO::LoadFromFileJ2K(const std::string& FileName) { LoadFromFileJ2000(FileName, ioJ2K); }
void TKestrixIO::LoadFromStreamJP2(TStream* Stream) { LoadFromStreamJ2000Job(Stream, ioJP2); }
void TKestrixIO::LoadFromStreamJ2K(TStream* Stream) { LoadFromStreamJ2000Job(Stream, ioJ2K); }
void TKestrixIO::SaveToFileJP2(const std::string& FileName) { SaveJ2000(FileName, nullptr, false); }
void TKestrixIO::SaveToFileJ2K(const std::string& FileName) { SaveJ2000(FileName, nullptr, true); }
void TKestrixIO::SaveToStreamJP2(TStream* Stream) { SaveJ2000("", Stream, false); }
void TKestrixIO::SaveToStreamJ2K(TStream* Stream) { SaveJ2000("", Stream, true); }

// ---------------------------------------------------------------------------
// Formats without a codec in the library yet

void TKestrixIO::LoadFromFileRVS(const std::string& FileName)
{
    // Always on the calling thread: the file stream lives only during the call.
    const std::unique_ptr<TFileStream> file = OpenLoadFile(FileName, true);
    FStreamHeaders = true;
    if (!file)
        return;
    const TLoadScope scope(*this, FileName, file.get(), ioTIFF);
    Aborting = false;
    SyncLoadFromStreamTIFF(file.get(), true, "");
}

// ---------------------------------------------------------------------------
// Rows with their own writer (plug-in formats)

void TKestrixIO::RowSaveToFile(const std::string& FileName, PKXFileFormatInfo Row)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFile(FileName); }))
        return;
    Aborting = true;
    FSaveFailure.clear();
    if (!MakeConsistentBitmap({})) {
        DoFinishWork();
        return;
    }
    TProgressRec progress = MakeProgress();
    const int id = Row->FormatId;
    const TKXWriteImageStream write = Row->WriteProc;
    try {
        ForceSavePixelFormat();
        SaveThroughSafeFile(FileName, [&](TStream* S) {
            Aborting = false;
            FParams->FILENAME = FileName;
            FParams->FILETYPE = id;
            write(S, FBitmap, *FParams, progress);
            return !Aborting;
        });
    } catch (...) {
        Aborting = true;
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}
