// The capture object and media files of TKestrixIO: the capture graph that notifies the
// attached view, and single frames of a media file read through a graph of its own.
#include <cmath>

#include "acquire/directshow.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/kestrixio.h"
#include "platform/messages.h"

void TKestrixIO::TKXDirectShowDeleter::operator()(TKXDirectShow* Object) const { delete Object; }

TKXDirectShow* TKestrixIO::GetDShowParams()
{
    if (!FDShow) {
        FDShow.reset(new TKXDirectShow());
        RecreatedTKestrixViewHandle();
    }
    return FDShow.get();
}

void TKestrixIO::RecreatedTKestrixViewHandle()
{
    if (FDShow && FAttachedKestrix)
        FDShow->SetNotifyWindow(FAttachedKestrix, KXM_DSHOWNEWFRAME, KXM_DSHOWEVENT);
}

int TKestrixIO::OpenMediaFile(const std::string& FileName)
{
    CloseMediaFile();
    Aborting = true;
    FMediaDShow.reset(new TKXDirectShow());
    int64_t n = 0, d = 0;
    if (!KXOpenMediaFileGraph(*FMediaDShow, FileName, n, FMediaSeekStep, d) || n > INT32_MAX)
        return 0;
    FMediaFrameTime = double(d) / 10000000.0 / double(n) * 100.0;
    Aborting = false;
    FParams->MEDIAFILE_FRAMECOUNT = static_cast<int32_t>(n);
    FParams->FILETYPE = 0;
    FParams->FILENAME = FileName;
    int w = 0, h = 0;
    std::string format;
    FMediaDShow->GetCurrentVideoFormat(w, h, format);
    FParams->WIDTH = w;
    FParams->HEIGHT = h;
    return static_cast<int>(n);
}

void TKestrixIO::CloseMediaFile()
{
    if (FMediaDShow)
        FMediaDShow->Disconnect();
    FMediaDShow.reset();
}

void TKestrixIO::LoadFromMediaFile(int Index)
{
    if (!FMediaDShow || !MakeConsistentBitmap({}))
        return;
    if (Index > 0 && FMediaSeekStep > INT64_MAX / Index)
        return;  // no such position
    FParams->SetImageIndex(Index);
    FMediaDShow->SetPosition(int64_t(Index) * FMediaSeekStep);
    FMediaDShow->GetSample(FBitmap);
    const double t = std::nearbyint(FMediaFrameTime);
    FParams->MEDIAFILE_FRAMEDELAYTIME = std::isfinite(t) && std::fabs(t) < INT32_MAX ? static_cast<int32_t>(t) : 0;
    Update();
}

int TKestrixIO::MediaFileFramesCount(const std::string& FileName)
{
    TKestrixIO io;
    const int n = io.OpenMediaFile(FileName);
    io.CloseMediaFile();
    return n;
}
