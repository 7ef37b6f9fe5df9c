// Multipage files: the working image inserted as a page of a GIF or TIFF file (or put in
// place of one), pages deleted and counted, TIFF pages copied between files. A file that is
// edited is opened once and read through that descriptor; the result goes to a new file
// beside it that takes its place only when the whole edit succeeded, and only while its name
// still leads to the file read (platform/safefile.h). A target that is not a regular file (a
// pipe, a device, a socket, a folder) is refused before anything opens it, as a save refuses
// it: reading a pipe would wait for a writer.
#include <algorithm>
#include <memory>

#include "codecs/gif/gif.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/safefile.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// The file an edit read, whole.
std::unique_ptr<TMemoryStream> LoadWhole(TKXSafeFileEdit& File)
{
    auto m = std::make_unique<TMemoryStream>();
    m->LoadFromStream(File.Source());
    m->SetPosition(0);
    return m;
}

// Bytes through File's new file, which then takes the target's place.
void SaveOver(TKXSafeFileWriter& File, TMemoryStream& Bytes)
{
    Bytes.SetPosition(0);
    Bytes.SaveToStream(File.Stream());
    File.Commit();
}

// Makes a copy of pages into DestFileName, which may name one of the files read (Source):
// that one is then edited, read through the descriptor the edit opened.
template <class TMake> bool CopyInto(const std::string& DestFileName, const std::string& SourceFileName, TMake Make)
{
    TKXSafeFileCopy file(SourceFileName, DestFileName);
    TMemoryStream out;
    if (!Make(file.Source(), out))
        return false;
    SaveOver(file.Dest(), out);
    return true;
}

}  // namespace

namespace Kestrixio {

int DeleteGIFIm(const std::string& FileName, int Index)
{
    return Giffilter::_DeleteGIFIm(FileName, Index, true);
}

bool CheckAniGIF(const std::string& FileName)
{
    try {
        return Giffilter::_CheckGIFAnimate(FileName);
    } catch (...) {
        return false;
    }
}

int DeleteTIFFImGroup(const std::string& FileName, const std::vector<int>& Indexes)
{
    TKXSafeFileEdit file(FileName);
    const std::unique_ptr<TMemoryStream> m = LoadWhole(file);
    int kept = 0;
    if (Tiffilt::TIFFDeletePages(m.get(), Indexes, kept))
        SaveOver(file, *m);
    return kept;
}

int DeleteTIFFIm(const std::string& FileName, int Index) { return DeleteTIFFImGroup(FileName, {Index}); }

bool ExtractTIFFImageStream(TStream* Source, TStream* Dest, int Index)
{
    return Tiffilt::_ExtractTIFFImStream(Source, Index, Dest);
}

bool ExtractTIFFImageFile(const std::string& SourceFileName, const std::string& DestFileName, int Index)
{
    return CopyInto(DestFileName, SourceFileName, [&](TStream* Source, TMemoryStream& Out) {
        return Tiffilt::_ExtractTIFFImStream(Source, Index, &Out);
    });
}

bool InsertTIFFImageStream(TStream* Source, TStream* Insertion, TStream* Dest, int Index)
{
    return Tiffilt::_InsertTIFFImStream(Source, Insertion, Index, Dest);
}

bool InsertTIFFImageFile(const std::string& SourceFileName, const std::string& InsertionFileName,
                         const std::string& DestFileName, int Index)
{
    // The destination is edited when it is the file whose pages come first, or the one
    // inserted; each file is read through one descriptor, one for both where they are one.
    TKXSafeFileCopy file({SourceFileName, InsertionFileName}, DestFileName);
    TStream* source = file.Source(0);
    TStream* insertion = file.Source(1);
    TMemoryStream copy, out;
    if (insertion == source) {
        copy.LoadFromStream(source);
        source->SetPosition(0);
        insertion = &copy;
    }
    if (!Tiffilt::_InsertTIFFImStream(source, insertion, Index, &out))
        return false;
    SaveOver(file.Dest(), out);
    return true;
}

}  // namespace Kestrixio

// ---------------------------------------------------------------------------
// The working image as a page

int TKestrixIO::InsertGIF(std::vector<uint8_t>& Bytes, TProgressRec& Progress)
{
    // The logical screen grows to hold the frame where it goes.
    FParams->GIF_WINWIDTH = std::max(FParams->GIF_WINWIDTH, FBitmap->GetWidth() + FParams->GIF_XPOS);
    FParams->GIF_WINHEIGHT = std::max(FParams->GIF_WINHEIGHT, FBitmap->GetHeight() + FParams->GIF_YPOS);
    TMemoryStream gif;
    if (!Bytes.empty())
        gif.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    gif.SetPosition(0);
    const int frames = Giffilter::_InsertGIFImStream(&gif, FBitmap, *FParams, Progress);
    if (frames == 0)
        Aborting = true;  // another format: left as it was
    if (frames > 0 && !Aborting) {
        const uint8_t* p = static_cast<const uint8_t*>(gif.Memory());
        Bytes.assign(p, p + gif.GetSize());
        Giffilter::KXGIFSetLoop(Bytes, 0);
    }
    return frames;
}

int TKestrixIO::EditGIFFile(const std::string& FileName, TProgressRec& Progress,
                            const std::function<int(std::vector<uint8_t>&)>& Edit)
{
    // A target the writer refuses is refused before anything reads it.
    TKXSafeFileEdit file(FileName);
    std::vector<uint8_t> bytes;
    {
        TStream* source = file.Source();
        bytes.resize(static_cast<size_t>(std::max<int64_t>(source->GetSize(), 0)));
        source->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    const int frames = Edit(bytes);
    if (frames > 0 && !Progress.Aborted()) {
        file.Stream()->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        file.Commit();
    }
    return frames;
}

int TKestrixIO::RunEdit(const TKXPageStep& Body)
{
    FSaveFailure.clear();
    TProgressRec progress = MakeProgress();
    // A short write that raises nothing leaves its reason in the stream it went to.
    const auto wrote = [this](TStream* Stream) {
        if (Aborting)
            NoteWriteFailure(Stream);
    };
    int result = 0;
    try {
        result = Body(progress, wrote);
    } catch (const std::exception& e) {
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
    return result;
}

int TKestrixIO::PageEdit(bool AbortFirst, bool Ready, const TKXPageStep& Body)
{
    Aborting = AbortFirst;
    if (!Ready || !MakeConsistentBitmap({})) {
        FSaveFailure.clear();
        DoFinishWork();
        return 0;
    }
    return RunEdit(Body);
}

int TKestrixIO::InsertToFileGIF(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFileRetInt, [this, FileName] { InsertToFileGIF(FileName); }))
        return -1;
    return PageEdit(false, true, [&](TProgressRec& Progress, const TKXWrote&) {
        return EditGIFFile(FileName, Progress, [&](std::vector<uint8_t>& Bytes) { return InsertGIF(Bytes, Progress); });
    });
}

int TKestrixIO::InsertToStreamGIF(TStream* Stream)
{
    if (StartJob(kxLoadSaveStreamRetInt, [this, Stream] { InsertToStreamGIF(Stream); }))
        return -1;
    return PageEdit(false, Stream != nullptr, [&](TProgressRec& Progress, const TKXWrote& Wrote) {
        const int64_t start = Stream->GetPosition();
        std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(Stream->GetSize() - start, 0)));
        Stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        const int frames = InsertGIF(bytes, Progress);
        Stream->SetPosition(start);
        if (frames > 0 && !Aborting) {
            const int64_t n = static_cast<int64_t>(bytes.size());
            if (Stream->Write(bytes.data(), n) != n)
                Aborting = true;
            else if (Stream->GetSize() > start + n)
                Stream->SetSize(start + n);  // the old looping block was longer
            Wrote(Stream);
        }
        return frames;
    });
}

int TKestrixIO::ReplaceFileGIF(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFileRetInt, [this, FileName] { ReplaceFileGIF(FileName); }))
        return -1;
    return PageEdit(false, true, [&](TProgressRec& Progress, const TKXWrote&) {
        // Both edits on the file's bytes: the file is replaced only when both succeeded.
        const int frames = EditGIFFile(FileName, Progress, [&](std::vector<uint8_t>& Bytes) {
            // A file that is no GIF (or whose blocks run past its end) is left alone.
            if (Giffilter::_DeleteGIFImBytes(Bytes, -1, false) < 1)
                return 0;
            Giffilter::_DeleteGIFImBytes(Bytes, FParams->GIF_IMAGEINDEX, true);
            return InsertGIF(Bytes, Progress);
        });
        if (frames < 1)
            Aborting = true;
        return frames;
    });
}

int TKestrixIO::InsertToFileTIFF(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFileRetInt, [this, FileName] { InsertToFileTIFF(FileName); }))
        return -1;
    return PageEdit(true, true, [&](TProgressRec& Progress, const TKXWrote& Wrote) {
        // The pages are copied to the new file, which the page is linked into there: the
        // file read stays as it was until the new one takes its place.
        TKXSafeFileEdit file(FileName);
        file.CopySource();
        file.Stream()->SetPosition(0);
        Aborting = false;
        const int pages = Tiffilt::TIFFWriteStream(file.Stream(), true, FBitmap, *FParams, Progress);
        Wrote(file.Stream());
        if (!Aborting)
            file.Commit();
        return pages;
    });
}

int TKestrixIO::InsertToStreamTIFF(TStream* Stream)
{
    if (StartJob(kxLoadSaveStreamRetInt, [this, Stream] { InsertToStreamTIFF(Stream); }))
        return -1;
    return PageEdit(true, Stream != nullptr, [&](TProgressRec& Progress, const TKXWrote& Wrote) {
        Stream->SetPosition(0);
        Aborting = false;
        const int pages = Tiffilt::TIFFWriteStream(Stream, true, FBitmap, *FParams, Progress);
        Wrote(Stream);
        return pages;
    });
}

int TKestrixIO::ReplaceFileTIFF(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFileRetInt, [this, FileName] { ReplaceFileTIFF(FileName); }))
        return -1;
    return PageEdit(true, true, [&](TProgressRec& Progress, const TKXWrote&) {
        // Both edits in memory; the file is replaced only when both succeeded.
        TKXSafeFileEdit file(FileName);
        const std::unique_ptr<TMemoryStream> m = LoadWhole(file);
        int kept = 0, pages = 0;
        Aborting = false;
        if (Tiffilt::TIFFDeletePages(m.get(), {FParams->TIFF_IMAGEINDEX}, kept)) {
            m->SetPosition(0);
            pages = Tiffilt::TIFFWriteStream(m.get(), true, FBitmap, *FParams, Progress);
        } else {
            Aborting = true;
        }
        if (!Aborting)
            SaveOver(file, *m);
        return pages;
    });
}
