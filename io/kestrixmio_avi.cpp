// AVI files in and out of a thumbnail view: every frame of a file's first video stream
// into new images, and the whole strip as one AVI file.
#include <algorithm>
#include <memory>
#include <new>

#include "codecs/codecimage.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/avi.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "io/mviewhost.h"
#include "platform/exceptions.h"

void TKestrixMIO::LoadFromFileAVI(const std::string& FileName)
{
    SetLoadFailure("");
    if (!FHost) {
        CannotStart(CannotRead(FileName) + "there is no view to read it into");
        return;
    }
    bool media = false;
    {
        // What stops the load is said of the file, the view's store refusing a frame too.
        const TLoadScope scope(*this, FileName, nullptr, ioAVI);
        {
            const Kestrixio::TKXPaintLock lock(FView);
            Aborting = false;
            FlagErrors([&] {
                Kestrixio::TKXAVIReader reader;
                switch (const auto opened = reader.Open(FileName)) {
                case Kestrixio::TKXAVIReader::orNoVideo: media = true; break;
                case Kestrixio::TKXAVIReader::orNoFile:
                    Aborting = true;
                    NoteAVIOpenFailure(reader, opened);
                    break;
                case Kestrixio::TKXAVIReader::orOpened: LoadAVIFrames(reader, FileName); break;
                }
            });
            if (!media)
                Update();
        }
        if (!media)
            DoFinishWork();
    }
    // No video the AVI layer decodes: the media path's turn, with the view unlocked.
    if (media)
        LoadFromMediaFile(FileName);
}

void TKestrixMIO::LoadAVIFrames(Kestrixio::TKXAVIReader& Reader, const std::string& FileName)
{
    IKXMViewHost* host = FHost;
    const int frames = Reader.FrameCount();
    const int time = Reader.DelayTime();
    if (frames < 1) {
        Aborting = true;  // nothing to read
        NoteLoadFailure(CannotRead(FileName) +
                        (Reader.Shortfall().empty() ? std::string(Kestrixio::kxHoldsNoFrame) : Reader.Shortfall()));
        return;
    }
    int k = InsertionIndex();
    int room = frames;  // the frames the temporary folder has room for
    std::string roomWhy;
    const auto noRoom = [&] {
        Aborting = true;  // the frames the temporary folder holds are in
        NoteLoadFailure(CannotRead(FileName) + roomWhy);
    };
    for (int i = 0; i < frames; ++i) {
        if (i >= room)
            return noRoom();
        TKXBitmap frame;
        const int bits = Reader.ReadFrame(i, &frame);
        if (bits == 0) {
            // A missing frame ends the load; the frames before stay. The file may have been
            // cut or rewritten since it was opened: what it now holds is said.
            Aborting = true;
            NoteFailedRead(FileName, Reader.Source(), ioAVI, Reader.FrameReason(i));
            return;
        }
        if (i == 0 && (room = RoomForFramesLike(frames, frame, roomWhy)) < 1)
            return noRoom();
        host->MViewInsertImage(k);
        TIOParamsVals* rec = GetParams(k);
        if (!rec) {  // the view did not take the item
            Aborting = true;
            return;
        }
        if (!StoreFrame(k, &frame))
            return;
        host->MViewSetDelayTime(k, time);
        rec->GIF_DELAYTIME = time;
        Kestrixio::KXAVIFrameBits(bits, *rec);
        rec->SetImageIndex(k);
        rec->SetDpiX(gDefaultDPIX);
        rec->SetDpiY(gDefaultDPIY);
        rec->WIDTH = frame.GetWidth();
        rec->HEIGHT = frame.GetHeight();
        rec->FILENAME = RecordFileName(FileName);
        rec->FILETYPE = 0;
        rec->FreeColorMap();
        if (OnProgress)
            OnProgress(this, static_cast<int>(int64_t(i) * 100 / frames));
        if (Aborting)
            return;
        ++k;
    }
    // Every frame the file holds is in; a cut took the others its header names.
    if (!Reader.Shortfall().empty()) {
        Aborting = true;
        NoteLoadFailure(CannotRead(FileName) + Reader.Shortfall());
    }
}

void TKestrixMIO::SaveToFileAVI(const std::string& FileName, const std::string& Codec)
{
    IKXMViewHost* host = FHost;
    const int count = host ? host->MViewImageCount() : 0;
    FSaveFailure.clear();
    if (count < 1) {
        Aborting = true;
        return;
    }
    Aborting = false;
    SyncCount();
    const TSaveTargetScope target(FSaveTarget, FileName);
    TKestrixIO io;
    TKXBitmap work;
    if (!CopyFrameForSave(0, &work))
        return;
    TIOParamsVals* params = io.GetParams();
    params->WIDTH = work.GetWidth();
    params->HEIGHT = work.GetHeight();
    params->BITSPERSAMPLE = FParams[0]->BITSPERSAMPLE;
    params->SAMPLESPERPIXEL = FParams[0]->SAMPLESPERPIXEL;
    // A display time of 0 is the library's 100 ms for frames without one; a time past a
    // second still gives one frame per second.
    int time = host->MViewDelayTime(0);
    if (time == 0)
        time = 100;
    const int rate = std::max(1000 / std::max(time, 1), 1);
    try {
        io.CreateAVIFile(FileName, rate, Codec, count);
    } catch (const std::exception& e) {
        Aborting = true;
        NoteSaveFailure(e.what());
        throw;
    }
    if (io.Aborting) {
        // A cancelled codec choice writes nothing and is no failure.
        if (!io.GetAVICodecCancelled()) {
            Aborting = true;
            NoteSaveFailure(io.GetAVIFailure());
        }
        return;
    }
    io.SetKXBitmap(&work);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !CopyFrameForSave(i, &work))
            break;
        io.SaveToAVI();
        if (io.Aborting)
            Aborting = true;
        if (OnProgress)
            OnProgress(this, static_cast<int>(100.0 / count * i));
        if (Aborting)
            break;
    }
    // Stopped by the caller or by a failed frame: the new file goes.
    if (Aborting)
        io.Aborting = true;
    io.CloseAVIFile();
    if (io.Aborting) {
        Aborting = true;
        NoteSaveFailure(io.GetAVIFailure());
    }
}
