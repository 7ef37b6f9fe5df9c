// Media files into a thumbnail view: every frame, read through a media file of the
// acquisition layer (io/medialink.h).
#include <cmath>

#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/kestrixmio.h"
#include "io/medialink.h"
#include "io/mviewhost.h"

void TKestrixMIO::LoadFromMediaFile(const std::string& FileName)
{
    IKXMViewHost* host = FHost;
    SetLoadFailure("");
    if (!host) {
        CannotStart(CannotRead(FileName) + "there is no view to read it into");
        return;
    }
    Aborting = false;
    // What stops the load is said of the file, the view's store refusing a frame too.
    const TLoadScope scope(*this, FileName, nullptr);
    {
        const Kestrixio::TKXPaintLock lock(FView);
        FlagErrors([&] {
            IKXMediaLink* link = Kestrixio::KXGetMediaLink();
            std::unique_ptr<IKXMediaFile> media = link ? link->NewMediaFile() : nullptr;
            int64_t frames = 0, duration = 0;
            if (!media || !media->Open(FileName, frames, duration) || frames > INT32_MAX) {
                Aborting = true;
                NoteLoadFailure(CannotRead(FileName) + Kestrixio::KXMediaOpenFailure(media.get(), frames));
                return;
            }
            // The frame time in milliseconds (the duration is in 100 ns units).
            const double t = std::trunc(double(duration) / 10000000.0 / double(frames) * 1000.0);
            const int time = t >= 0 && t < INT32_MAX ? static_cast<int>(t) : 0;
            const int n = static_cast<int>(frames);
            int k = InsertionIndex();
            int room = n;  // the frames the temporary folder has room for
            std::string roomWhy;
            TKXBitmap work;
            for (int i = 0; i < n; ++i) {
                if (i >= room)
                    break;
                work.FreeImage(true);
                if (!media->ReadFrame(i, &work) || work.GetWidth() < 1 || work.GetHeight() < 1) {
                    // A frame that cannot be read ends the load; the frames before stay.
                    Aborting = true;
                    NoteLoadFailure(CannotRead(FileName) + Kestrixio::KXMediaFrameFailure(*media, i, n));
                    break;
                }
                if (i == 0 && (room = RoomForFramesLike(n, work, roomWhy)) < 1)
                    break;
                host->MViewInsertImage(k);
                TIOParamsVals* rec = GetParams(k);
                if (!rec) {
                    Aborting = true;
                    break;
                }
                if (!StoreFrame(k, &work))
                    break;
                host->MViewSetDelayTime(k, time);
                rec->SetImageIndex(k);
                rec->FILETYPE = 0;
                rec->FILENAME = RecordFileName(FileName);
                rec->WIDTH = work.GetWidth();
                rec->HEIGHT = work.GetHeight();
                if (OnProgress)
                    OnProgress(this, static_cast<int>(int64_t(i) * 100 / n));
                if (Aborting)
                    break;
                ++k;
            }
            if (!Aborting && room < n) {
                Aborting = true;  // the frames the temporary folder holds are in
                NoteLoadFailure(CannotRead(FileName) + roomWhy);
            }
            // Every frame the file holds is in; a cut took the others it names.
            int64_t cut = -1;
            if (const std::string why = media->Shortfall(cut); !Aborting && !why.empty()) {
                Aborting = true;
                NoteLoadFailure(CannotRead(FileName) + why);
            }
        });
        Update();
    }
    DoFinishWork();
}
