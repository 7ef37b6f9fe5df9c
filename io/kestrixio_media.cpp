// The capture object and media files of TKestrixIO: the capture graph that notifies the
// attached view, and single frames of a media file read through an object of its own.
#include <cmath>

#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/kestrixio.h"
#include "io/medialink.h"
#include "platform/messages.h"

namespace Kestrixio {

namespace {
IKXMediaLink* gMediaLink = nullptr;
}  // namespace

void KXSetMediaLink(IKXMediaLink* Link) { gMediaLink = Link; }
IKXMediaLink* KXGetMediaLink() { return gMediaLink; }

std::string KXMediaOpenFailure(IKXMediaFile* Media, int64_t Frames)
{
    if (!Media)
        return "no media reader is installed";
    const std::string why = Media->Failure();
    if (!why.empty())
        return why;
    return Frames > INT32_MAX ? "it has more frames than can be counted" : "it has no video of a duration and frames";
}

std::string KXMediaFrameFailure(IKXMediaFile& Media, int64_t Index, int64_t Frames)
{
    if (Index < 0 || Index >= Frames)
        return "its frame " + std::to_string(Index) + " is not there (it has " + std::to_string(Frames) + ")";
    const std::string why = Media.Failure();
    return "its frame " + std::to_string(Index) + " cannot be read" + (why.empty() ? std::string() : ": " + why);
}

}  // namespace Kestrixio

TKXDirectShow* TKestrixIO::GetDShowParams()
{
    IKXMediaLink* link = Kestrixio::KXGetMediaLink();
    if (!FDShow && link) {
        FDShowObject = link->NewCapture(FDShow);
        RecreatedTKestrixViewHandle();
    }
    return FDShow;
}

void TKestrixIO::RecreatedTKestrixViewHandle()
{
    IKXMediaLink* link = Kestrixio::KXGetMediaLink();
    if (FDShow && FAttachedKestrix && link)
        link->SetCaptureNotify(FDShow, FAttachedKestrix, KXM_DSHOWNEWFRAME, KXM_DSHOWEVENT);
}

int TKestrixIO::OpenMediaFile(const std::string& FileName)
{
    CloseMediaFile();
    Aborting = true;
    SetLoadFailure("");
    IKXMediaLink* link = Kestrixio::KXGetMediaLink();
    FMedia = link ? link->NewMediaFile() : nullptr;
    FMediaName = FileName;
    int64_t n = 0, d = 0;
    if (!FMedia || !FMedia->Open(FileName, n, d) || n > INT32_MAX) {
        NoteLoadFailure(CannotRead(FileName) + Kestrixio::KXMediaOpenFailure(FMedia.get(), n));
        return 0;
    }
    FMediaFrames = n;
    FMediaFrameTime = double(d) / 10000000.0 / double(n) * 100.0;
    Aborting = false;
    FParams->MEDIAFILE_FRAMECOUNT = static_cast<int32_t>(n);
    FParams->FILETYPE = 0;
    FParams->FILENAME = FileName;
    int w = 0, h = 0;
    FMedia->FrameSize(w, h);
    FParams->WIDTH = w;
    FParams->HEIGHT = h;
    return static_cast<int>(n);
}

void TKestrixIO::CloseMediaFile()
{
    FMedia.reset();
    FMediaName.clear();
    FMediaFrames = 0;
}

void TKestrixIO::LoadFromMediaFile(int Index)
{
    Aborting = false;
    SetLoadFailure("");
    if (!FMedia) {
        Aborting = true;
        NoteLoadFailure("Cannot read: no media file is open");
        return;
    }
    if (!MakeConsistentBitmap({})) {
        Aborting = true;
        NoteLoadFailure(CannotRead(FMediaName) + "there is no image to read it into");
        return;
    }
    if (!FMedia->ReadFrame(Index, FBitmap)) {
        // No such frame, or it cannot be read: the image stays as it was.
        Aborting = true;
        NoteLoadFailure(CannotRead(FMediaName) + Kestrixio::KXMediaFrameFailure(*FMedia, Index, FMediaFrames));
        return;
    }
    FParams->SetImageIndex(Index);
    const double t = std::nearbyint(FMediaFrameTime);
    FParams->MEDIAFILE_FRAMEDELAYTIME = std::isfinite(t) && std::fabs(t) < INT32_MAX ? static_cast<int32_t>(t) : 0;
    Update();
    // A frame the file's end cuts is kept as its decoder made it of what is left, flagged.
    int64_t cut = -1;
    if (const std::string why = FMedia->Shortfall(cut); cut == Index && !why.empty()) {
        Aborting = true;
        NoteLoadFailure(CannotRead(FMediaName) + why);
    }
}

int TKestrixIO::MediaFileFramesCount(const std::string& FileName)
{
    TKestrixIO io;
    const int n = io.OpenMediaFile(FileName);
    io.CloseMediaFile();
    return n;
}
