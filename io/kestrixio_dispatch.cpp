// The I/O component's dispatchers: by file name, format id, stream content and memory
// buffer, and the parameter-only reads.
#include <cstring>
#include <optional>

#include "codecs/bmp/bmp.h"
#include "codecs/gif/gif.h"
#include "codecs/ico/ico.h"
#include "codecs/png/png.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "codecs/pcx/pcx.h"
#include "codecs/pxm/pxm.h"
#include "codecs/raw/camraw.h"
#include "codecs/tga/tga.h"
#include "codecs/tiff/tiff.h"
#include "codecs/wbmp/wbmp.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "core/sysutils.h"
#include "io/kestrixio.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

using Kxcoreutils::KXAsciiLower;

// ".jpg" for "a/b.JPG"; "" without an extension.
std::string DotExt(const std::string& FileName)
{
    const std::string e = Kestrixio::KXExtractFileExt(FileName);
    return e.empty() ? std::string() : "." + KXAsciiLower(e);
}

std::string NoReaderForFormat(int FileType) { return "no reader for format " + std::to_string(FileType); }

const char* const kNoStreamFormat = "Cannot read the stream: its format cannot be told from its content";

}  // namespace

void TKestrixIO::ReadNothing(const std::string& Why)
{
    Aborting = true;
    SetLoadFailure(Why);
    DoFinishWork();
}

// ---------------------------------------------------------------------------
// Loads

void TKestrixIO::LoadFromFile(const std::string& FileName)
{
    SetLoadFailure("");
    if (!FBitmap) {
        ReadNothing(CannotRead(FileName) + "there is no image to read it into");
        return;
    }
    if (FileName.empty()) {
        ReadNothing("Cannot read: the file name is empty");
        return;
    }
    if (KXAsciiLower(FileName.substr(0, 7)) == "http://") {
        LoadFromURL(FileName);
        return;
    }
    const std::string ext = DotExt(FileName);
    if (ext == ".avi") {
        LoadAVIFileFrame(FileName, FileName);
        return;
    }
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo2(Kestrixio::KXExtractFileExt(FileName));
    if (!row) {
        // The load goes by the ending: a name of another is not read, whatever it holds.
        ReadNothing(CannotRead(FileName) + (ext.empty() ? std::string("its name has no ending that a reader takes")
                                                        : "no reader takes the ending \"" + ext + "\""));
        return;
    }
    if (row->BuiltIn && LoadBuiltInFile(FileName, row->FormatId, false))
        return;
    RowLoadFromFile(FileName, row, true, false);
}

bool TKestrixIO::LoadsByExtension(const std::string& FileName)
{
    return DotExt(FileName) == ".avi" || Kestrixio::KXFileFormatGetInfo2(Kestrixio::KXExtractFileExt(FileName));
}

void TKestrixIO::LoadAVIFileFrame(const std::string& FileName, const std::string& RecordName)
{
    // A file that does not open keeps its failure (the frame load would clear it).
    OpenAVIFile(FileName);
    FParams->FILENAME = RecordName;
    if (Aborting) {
        DoFinishWork();
        return;
    }
    LoadFromAVI(FParams->IMAGEINDEX);
    CloseAVIFile();
    FParams->FILENAME = RecordName;
    FParams->FILETYPE = ioAVI;
}

// The built-in format members by id; false when the id has none here. ById is the
// by-format dispatch, which also serves raw pixels (and WBMP streams, which content
// detection never names).
bool TKestrixIO::LoadBuiltInFile(const std::string& FileName, int FormatId, bool ById)
{
    switch (FormatId) {
    case ioTIFF: LoadFromFileTIFF(FileName); return true;
    case ioGIF: LoadFromFileGIF(FileName); return true;
    case ioJPEG: LoadFromFileJpeg(FileName); return true;
    case ioPCX: LoadFromFilePCX(FileName); return true;
    case ioBMP: LoadFromFileBMP(FileName); return true;
    case ioICO: LoadFromFileICO(FileName); return true;
    case ioCUR: LoadFromFileCUR(FileName); return true;
    case ioPNG: LoadFromFilePNG(FileName); return true;
    case ioWMF:
    case ioEMF: ImportMetafile(FileName, -1, -1, true); return true;
    case ioTGA: LoadFromFileTGA(FileName); return true;
    case ioPXM: LoadFromFilePXM(FileName); return true;
    case ioJP2: LoadFromFileJP2(FileName); return true;
    case ioJ2K: LoadFromFileJ2K(FileName); return true;
    case ioWBMP: LoadFromFileWBMP(FileName); return true;
    case ioDCX: LoadFromFileDCX(FileName); return true;
    case ioRAW: LoadFromFileRAW(FileName); return true;
    case ioRAWPIXELS:
        if (!ById)
            return false;
        LoadFromFileBMPRAW(FileName);
        return true;
    default: return false;
    }
}

bool TKestrixIO::LoadBuiltInStream(TStream* Stream, int FormatId, bool ById)
{
    switch (FormatId) {
    case ioTIFF: LoadFromStreamTIFF(Stream); return true;
    case ioGIF: LoadFromStreamGIF(Stream); return true;
    case ioJPEG: LoadFromStreamJpeg(Stream); return true;
    case ioPCX: LoadFromStreamPCX(Stream); return true;
    case ioBMP: LoadFromStreamBMP(Stream); return true;
    case ioICO: LoadFromStreamICO(Stream); return true;
    case ioCUR: LoadFromStreamCUR(Stream); return true;
    case ioPNG: LoadFromStreamPNG(Stream); return true;
    case ioWMF:
    case ioEMF:  // metafiles are imported from files only
        ReadNothing("Cannot read the stream: a metafile is read from a file only");
        return true;
    case ioTGA: LoadFromStreamTGA(Stream); return true;
    case ioPXM: LoadFromStreamPXM(Stream); return true;
    case ioJP2: LoadFromStreamJP2(Stream); return true;
    case ioJ2K: LoadFromStreamJ2K(Stream); return true;
    case ioDCX: LoadFromStreamDCX(Stream); return true;
    case ioRAW: LoadFromStreamRAW(Stream); return true;
    case ioWBMP:
        if (!ById)
            return false;
        LoadFromStreamWBMP(Stream);
        return true;
    case ioRAWPIXELS:
        if (!ById)
            return false;
        LoadFromStreamBMPRAW(Stream);
        return true;
    default: return false;
    }
}

void TKestrixIO::RowLoadFromFile(const std::string& FileName, PKXFileFormatInfo Row, bool CatchReader,
                                 bool FinishIfNoImage)
{
    const int id = Row->FormatId;
    const TKXReadImageStream read = Row->ReadProc;
    // A call handed to a job leaves the record alone: an earlier job may be reading it.
    if (read && (CatchReader ? StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFile(FileName); })
                             : StartJob(kxLoadSaveFileFormat, [this, FileName, id] { LoadFromFileFormat(FileName, id); })))
        return;
    FParams->FILENAME.clear();
    FParams->FILETYPE = 0;
    FParams->ResetInfo();
    if (!read) {
        ReadNothing(CannotRead(FileName) + NoReaderForFormat(id));
        return;
    }
    std::unique_ptr<TFileStream> file = OpenLoadFile(FileName, FinishIfNoImage);
    if (!file)
        return;
    std::optional<TLoadScope> scope;
    scope.emplace(*this, FileName, file.get(), id);
    Aborting = false;
    TProgressRec progress = MakeProgress();
    FParams->FILENAME = FileName;
    FParams->FILETYPE = id;
    try {
        try {
            read(file.get(), FBitmap, *FParams, false, progress);
        } catch (...) {
            // The reader's error is its reason; the flag tells the caller either way.
            Aborting = true;
            NoteRaised(FileName);
            if (!CatchReader)
                throw;
        }
        if (!CatchReader || !Aborting) {
            if (FAutoAdjustDPI)
                AdjustDPI();
            SetViewDPI();
        }
        Update();
    } catch (...) {
        DoFinishWork();
        throw;
    }
    // The reason is told from the file while it is open.
    ExplainLoad(Aborting);
    scope.reset();
    file.reset();
    DoFinishWork();
}

void TKestrixIO::LoadFromFileAuto(const std::string& FileName)
{
    // Content that starts as a format's file but does not hold together goes to that
    // format's reader, whatever the name, which says what it finds.
    const int type = Kestrixio::FindFileFormatOrMark(FileName);
    if (type == ioAVI) {
        // AVI has no registry row: content found as AVI is read as LoadFromFile reads a
        // file named ".avi", whatever this one's name.
        SetLoadFailure("");
        if (!FBitmap)
            ReadNothing(CannotRead(FileName) + "there is no image to read it into");
        else
            LoadAVIFileFrame(FileName, FileName);
    } else if (type != 0) {
        LoadFromFileFormat(FileName, type);
    } else {
        LoadFromFile(FileName);
    }
}

void TKestrixIO::LoadFromFileFormat(const std::string& FileName, int FileType)
{
    SetLoadFailure("");
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(FileType);
    if (!row) {
        ReadNothing(CannotRead(FileName) + NoReaderForFormat(FileType));
        return;
    }
    if (row->BuiltIn) {
        if (!LoadBuiltInFile(FileName, row->FormatId, true))
            LoadFromFile(FileName);
        return;
    }
    RowLoadFromFile(FileName, row, false, true);
}

void TKestrixIO::LoadFromStream(TStream* Stream)
{
    SetLoadFailure("");
    if (!Stream) {
        ReadNothing("Cannot read: there is no stream");
        return;
    }
    const int64_t pos = Stream->GetPosition();
    // Content that starts as a format's file but does not hold together (cut before the
    // directory its header points to) goes to that format's reader, which says what it finds.
    const int type = Kestrixio::FindStreamFormatOrMark(Stream);
    if (type == ioAVI) {
        ReadNothing("Cannot read the stream: an AVI file is read from a file only");
        return;
    }
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(type);
    if (!row) {
        ReadNothing(kNoStreamFormat);
        return;
    }
    Stream->SetPosition(pos);
    if (row->BuiltIn && LoadBuiltInStream(Stream, row->FormatId, false))
        return;
    RowLoadFromStream(Stream, row, kxLoadSaveStream, true);
}

void TKestrixIO::LoadFromStreamFormat(TStream* Stream, int FileType)
{
    SetLoadFailure("");
    if (!Stream) {
        ReadNothing("Cannot read: there is no stream");
        return;
    }
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(FileType);
    if (!row) {
        ReadNothing("Cannot read the stream: " + NoReaderForFormat(FileType));
        return;
    }
    if (row->BuiltIn && LoadBuiltInStream(Stream, row->FormatId, true))
        return;
    RowLoadFromStream(Stream, row, kxLoadSaveStreamFormat, false);
}

void TKestrixIO::RowLoadFromStream(TStream* Stream, PKXFileFormatInfo Row, TKXIOMethodTypes Kind, bool Detected)
{
    const int id = Row->FormatId;
    const bool job = Detected ? StartJob(Kind, [this, Stream] { LoadFromStream(Stream); })
                              : StartJob(Kind, [this, Stream, id] { LoadFromStreamFormat(Stream, id); });
    if (job)
        return;
    FParams->ResetInfo();
    FParams->FILENAME.clear();
    FParams->FILETYPE = 0;
    const TKXReadImageStream read = Row->ReadProc;
    if (!read) {
        ReadNothing("Cannot read the stream: " + NoReaderForFormat(id));
        return;
    }
    Aborting = false;
    if (!MakeConsistentBitmap({})) {
        ReadNothing("Cannot read the stream: there is no image to read it into");
        return;
    }
    const TLoadScope scope(*this, "", Stream, id);
    TProgressRec progress = MakeProgress();
    try {
        FParams->FILETYPE = id;
        try {
            read(Stream, FBitmap, *FParams, false, progress);
        } catch (...) {
            Aborting = true;
            NoteRaised("");
            throw;
        }
        if (FAutoAdjustDPI)
            AdjustDPI();
        SetViewDPI();
        Update();
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

void TKestrixIO::LoadFromBuffer(const void* Buffer, int64_t BufferSize, int FileType)
{
    if (!Buffer || BufferSize < 0)
        BufferSize = 0;
    TKXMemStream stream(const_cast<void*>(Buffer), BufferSize);
    // The stream dies at return: whatever the mode, the load runs here, after the jobs
    // called before it (they work on the same image).
    if (!IsInsideAsyncThreads())
        WaitThreads(false);
    const bool async = FAsyncMode;
    FAsyncMode = false;
    struct TRestore {
        bool& Flag;
        bool Value;
        ~TRestore() { Flag = Value; }
    } restore{FAsyncMode, async};
    if (FileType != 0)
        LoadFromStreamFormat(&stream, FileType);
    else
        LoadFromStream(&stream);
}

// ---------------------------------------------------------------------------
// Saves

TKestrixIO::TSaveFileMember TKestrixIO::SaveFileMember(const std::string& FileName)
{
    switch (Kestrixio::KXBuiltInFormatOfExt(Kestrixio::KXExtractFileExt(FileName), true)) {
    case ioTIFF: return &TKestrixIO::SaveToFileTIFF;
    case ioGIF: return &TKestrixIO::SaveToFileGIF;
    case ioJPEG: return &TKestrixIO::SaveToFileJpeg;
    case ioPCX: return &TKestrixIO::SaveToFilePCX;
    case ioBMP: return &TKestrixIO::SaveToFileBMP;
    case ioICO: return &TKestrixIO::SaveToFileICO;
    case ioPNG: return &TKestrixIO::SaveToFilePNG;
    case ioTGA: return &TKestrixIO::SaveToFileTGA;
    case ioPXM: return &TKestrixIO::SaveToFilePXM;
    case ioJP2: return &TKestrixIO::SaveToFileJP2;
    case ioJ2K: return &TKestrixIO::SaveToFileJ2K;
    case ioWBMP: return &TKestrixIO::SaveToFileWBMP;
    case ioPS: return &TKestrixIO::SaveToFilePS;
    case ioPDF: return &TKestrixIO::SaveToFilePDF;
    case ioDCX: return &TKestrixIO::SaveToFileDCX;
    default: return nullptr;  // no writer (cursors, metafiles, camera RAW) or no built-in name
    }
}

void TKestrixIO::SaveToFile(const std::string& FileName)
{
    if (FileName.empty())
        return;
    if (const TSaveFileMember save = SaveFileMember(FileName)) {
        (this->*save)(FileName);
        return;
    }
    // Rows of other names (plug-ins); built-in rows without a writer refuse.
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo2(Kestrixio::KXExtractFileExt(FileName));
    if (!row || !row->WriteProc || row->BuiltIn) {
        Aborting = true;
        FSaveFailure.clear();
        return;
    }
    RowSaveToFile(FileName, row);
}

void TKestrixIO::SaveToStream(TStream* Stream, int FileType)
{
    switch (FileType) {
    case ioTIFF: SaveToStreamTIFF(Stream); return;
    case ioGIF: SaveToStreamGIF(Stream); return;
    case ioJPEG: SaveToStreamJpeg(Stream); return;
    case ioPCX: SaveToStreamPCX(Stream); return;
    case ioBMP: SaveToStreamBMP(Stream); return;
    case ioICO: SaveToStreamICO(Stream); return;
    case ioPNG: SaveToStreamPNG(Stream); return;
    case ioTGA: SaveToStreamTGA(Stream); return;
    case ioPXM: SaveToStreamPXM(Stream); return;
    case ioJP2: SaveToStreamJP2(Stream); return;
    case ioJ2K: SaveToStreamJ2K(Stream); return;
    case ioWBMP: SaveToStreamWBMP(Stream); return;
    case ioPS: SaveToStreamPS(Stream); return;
    case ioPDF: SaveToStreamPDF(Stream); return;
    case ioDCX: SaveToStreamDCX(Stream); return;
    default: RowSaveToStream(Stream, FileType); return;
    }
}

void TKestrixIO::RowSaveToStream(TStream* Stream, int FileType)
{
    if (StartJob(kxLoadSaveStreamFormat, [this, Stream, FileType] { SaveToStream(Stream, FileType); }))
        return;
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(FileType);
    FSaveFailure.clear();
    if (!row || !row->WriteProc || row->BuiltIn || !Stream) {
        Aborting = true;
        return;
    }
    Aborting = false;
    if (!MakeConsistentBitmap({})) {
        DoFinishWork();
        return;
    }
    TProgressRec progress = MakeProgress();
    try {
        ForceSavePixelFormat();
        FParams->FILETYPE = row->FormatId;
        row->WriteProc(Stream, FBitmap, *FParams, progress);
        if (Aborting)
            NoteWriteFailure(Stream);
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

// ---------------------------------------------------------------------------
// Parameter-only reads

void TKestrixIO::ParamsRead(TStream* Stream, int FileType)
{
    TProgressRec progress;
    progress.Aborting = &Aborting;
    // Readers in preview leave the image alone, but want one.
    TKXBitmap spare;
    TKXBitmap* image = FBitmap ? FBitmap : &spare;
    if (FileType == ioJPEG) {
        Jpegfilt::ReadJPegStream(Stream, nullptr, image, *FParams, progress, true, false, true, false, true);
        return;
    }
    if (FileType == ioGIF) {
        // Frame GIF_IMAGEINDEX's fields and the frame count.
        int frames = 0;
        std::unique_ptr<TKXMask> mask;
        Giffilter::ReadGIFStream(Stream, image, frames, *FParams, progress, true, mask, true);
        return;
    }
    if (FileType == ioTIFF) {
        // A "TIFF" stream header is passed over; offsets count from the stream's start
        // as in the loads.
        const int64_t start = Stream->GetPosition();
        int64_t next = -1;
        if (!Kestrixio::KXReadStreamHeader(Stream, "TIFF", next))
            Stream->SetPosition(start);
        int pages = 0;
        std::unique_ptr<TKXMask> mask;
        Tiffilt::TIFFReadStream(image, Stream, pages, FParams.get(), progress, true, mask, false, true, false);
        return;
    }
    if (FileType == ioJP2 || FileType == ioJ2K) {
        Kxj2000::J2KReadStream(Stream, image, *FParams, progress, true);
        return;
    }
    if (FileType == ioPCX) {
        // A "PCX2" or "PCX" stream header is passed over.
        const int64_t start = Stream->GetPosition();
        int64_t length = Stream->GetSize(), next = -1;
        if (!Kestrixio::KXReadPcxStreamHeader(Stream, length, next)) {
            Stream->SetPosition(start);
            length = Stream->GetSize();
        }
        Pcxfilter::ReadPcxStream(Stream, image, *FParams, length, progress, true);
        return;
    }
    if (FileType == ioDCX) {
        Pcxfilter::KXDCXReadStream(Stream, image, *FParams, progress, true);
        return;
    }
    if (FileType == ioTGA) {
        std::unique_ptr<TKXMask> mask;
        Kxtgafil::ReadTGAStream(Stream, image, *FParams, progress, true, mask, true);
        return;
    }
    if (FileType == ioPXM) {
        Bmpfilt::PXMReadStream(Stream, image, *FParams, progress, true);
        return;
    }
    if (FileType == ioWBMP) {
        Bmpfilt::WBMPReadStream(Stream, image, *FParams, progress, true);
        return;
    }
    if (FileType == ioRAW) {
        Kxraw::KXReadCameraRAWStream(Stream, image, *FParams, progress, true);
        return;
    }
    if (FileType == ioPNG || FileType == ioBMP) {
        bool truncated = false;
        std::unique_ptr<TKXMask> mask;
        if (FileType == ioPNG)
            Pngfilt::ReadPNGRecord(Stream, image, *FParams, progress, true, truncated);
        else
            Bmpfilt::BMPReadRecord(Stream, image, 0, *FParams, progress, true, false, mask, false, truncated);
        return;
    }
    if (FileType == ioICO || FileType == ioCUR) {
        std::unique_ptr<TKXMask> mask;
        if (FileType == ioICO)
            Bmpfilt::ICOReadStream(Stream, image, *FParams, true, progress, mask, false);
        else
            Bmpfilt::CURReadStream(Stream, image, *FParams, true, progress, mask, false);
        return;
    }
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(FileType);
    if (row && !row->BuiltIn && row->ReadProc) {
        row->ReadProc(Stream, image, *FParams, true, progress);
        return;
    }
    // No reader for this format in the library yet.
    Aborting = true;
}

void TKestrixIO::ParamsFromFileFormat(const std::string& FileName, int FileType)
{
    FParams->FILETYPE = FileType;
    std::unique_ptr<TFileStream> file;
    try {
        FParams->ResetInfo();
        Aborting = true;
        file = std::make_unique<TFileStream>(FileName, fmOpenRead);
        Aborting = false;
        ParamsRead(file.get(), FileType);
    } catch (...) {
        FParams->FILETYPE = 0;
    }
    if (Aborting)
        FParams->FILETYPE = 0;
    FParams->FILENAME = FileName;
    file.reset();
    DoFinishWork();
}

void TKestrixIO::ParamsFromStreamFormat(TStream* Stream, int FileType)
{
    FParams->FILETYPE = FileType;
    Aborting = false;
    try {
        FParams->ResetInfo();
        if (!Stream)
            Aborting = true;
        else
            ParamsRead(Stream, FileType);
    } catch (...) {
        FParams->FILETYPE = 0;
    }
    if (Aborting)
        FParams->FILETYPE = 0;
    DoFinishWork();
}

void TKestrixIO::ParamsFromFile(const std::string& FileName)
{
    try {
        ParamsFromFileFormat(FileName, Kestrixio::FindFileFormat(FileName, true));
    } catch (...) {
        FParams->FILETYPE = 0;
    }
}

void TKestrixIO::ParamsFromStream(TStream* Stream)
{
    try {
        ParamsFromStreamFormat(Stream, Kestrixio::FindStreamFormat(Stream));
    } catch (...) {
        FParams->FILETYPE = 0;
    }
}
