// PCX and DCX in the I/O component: loads (with the "PCX2" and the older 4-byte "PCX"
// stream headers), saves, and the DCX page insertion.
#include <cstring>

#include "codecs/pcx/pcx.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"

namespace Kestrixio {

bool KXReadPcxStreamHeader(TStream* Stream, int64_t& Length, int64_t& Next)
{
    const int64_t start = Stream->GetPosition();
    const int64_t size = Stream->GetSize();
    uint8_t h[12] = {};
    const int64_t got = Stream->Read(h, 12);
    Next = -1;
    if (got < 4 || std::memcmp(h, "PCX", 3) != 0)
        return false;
    if (got == 12 && std::memcmp(h, "PCX2", 4) == 0) {
        Stream->SetPosition(start);
        KXReadStreamHeader(Stream, "PCX2", Next);
        Length = Next - start - 12;
        return true;
    }
    // The older header: 4 bytes, the data run to the end of the stream.
    Stream->SetPosition(start + 4);
    Length = size - start - 4;
    return true;
}

}  // namespace Kestrixio

// ---------------------------------------------------------------------------
// PCX

void TKestrixIO::SyncLoadFromStreamPCX(TStream* Stream, bool Headers, const std::string& FileName)
{
    LoadStreamThrough(FileName, ioPCX, [&](TProgressRec& Progress) {
        int64_t length = Stream->GetSize();
        int64_t next = -1;
        if (Headers && !Kestrixio::KXReadPcxStreamHeader(Stream, length, next)) {
            Aborting = true;
            return false;
        }
        Pcxfilter::ReadPcxStream(Stream, FBitmap, *FParams, length, Progress, false);
        if (next >= 0)
            Stream->SetPosition(next);
        return true;
    });
}

void TKestrixIO::LoadFromFilePCX(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFilePCX(FileName); }))
        return;
    LoadFileWith(FileName, [&](TStream* S) { SyncLoadFromStreamPCX(S, false, FileName); });
}

void TKestrixIO::LoadFromStreamPCX(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { LoadFromStreamPCX(Stream); }))
        return;
    LoadStreamWith(Stream, [&](TStream* S) { SyncLoadFromStreamPCX(S, FStreamHeaders, ""); });
}

void TKestrixIO::SaveToFilePCX(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFilePCX(FileName); }))
        return;
    SaveFileThrough(FileName, true,
                    [this](TStream* S, TProgressRec& P) { Pcxfilter::WritePcxStream(S, FBitmap, *FParams, P); });
}

void TKestrixIO::SaveToStreamPCX(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamPCX(Stream); }))
        return;
    // An aborted write keeps the zero placeholder of the stream header.
    SaveStreamThrough(Stream, true, [this](TStream* S, TProgressRec& P) {
        WriteWithHeader(
            S, FStreamHeaders ? "PCX2" : nullptr, P,
            [this](TStream* T, TProgressRec& Q) { Pcxfilter::WritePcxStream(T, FBitmap, *FParams, Q); }, false);
    });
}

// ---------------------------------------------------------------------------
// DCX

void TKestrixIO::SyncLoadFromStreamDCX(TStream* Stream, const std::string& FileName)
{
    LoadStreamThrough(FileName, ioDCX, [this, Stream](TProgressRec& Progress) {
        const int64_t start = Stream->GetPosition();
        Pcxfilter::KXDCXReadStream(Stream, FBitmap, *FParams, Progress, false);
        if (Progress.Aborted()) {
            // A container of no page is a DCX file all the same.
            const int64_t left = Stream->GetPosition();
            Stream->SetPosition(start);
            if (Pcxfilter::KXDCXCountStream(Stream) == 0 && Pcxfilter::KXDCXTryStream(Stream))
                LoadingFound("it holds no page");
            Stream->SetPosition(left);
        }
        return true;
    });
}

void TKestrixIO::LoadFromFileDCX(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFileDCX(FileName); }))
        return;
    LoadFileWith(FileName, [&](TStream* S) { SyncLoadFromStreamDCX(S, FileName); });
}

void TKestrixIO::LoadFromStreamDCX(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { LoadFromStreamDCX(Stream); }))
        return;
    LoadStreamWith(Stream, [&](TStream* S) { SyncLoadFromStreamDCX(S, ""); });
}

void TKestrixIO::SyncSaveToStreamDCX(TStream* Stream, TProgressRec& Progress)
{
    // A one-page container of its own.
    Stream->SetSize(0);
    Stream->SetPosition(0);
    Pcxfilter::KXDCXInsertStream(Stream, FBitmap, *FParams, Progress);
}

void TKestrixIO::SaveToFileDCX(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFileDCX(FileName); }))
        return;
    SaveFileThrough(FileName, false, [this](TStream* S, TProgressRec& P) { SyncSaveToStreamDCX(S, P); });
}

void TKestrixIO::SaveToStreamDCX(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamDCX(Stream); }))
        return;
    SaveStreamThrough(Stream, false, [this](TStream* S, TProgressRec& P) { SyncSaveToStreamDCX(S, P); });
}

void TKestrixIO::InsertToFileDCX(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { InsertToFileDCX(FileName); }))
        return;
    PageEdit(true, true, [&](TProgressRec& Progress, const TKXWrote& Wrote) {
        // The new container goes to a file beside the old one, which it replaces only
        // when every page was copied and the new one written. A target that is no regular
        // file is refused before the read, which a pipe would hold up.
        TKXSafeFileEdit file(FileName);
        Aborting = false;
        Pcxfilter::KXDCXInsertCopy(file.Source(), file.Stream(), FBitmap, *FParams, Progress);
        Wrote(file.Stream());
        if (!Aborting)
            file.Commit();
        return 0;
    });
}
