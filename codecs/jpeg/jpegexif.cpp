// EXIF in JPEG files: the APP1 segment read into the record (with the thumbnail path the
// open dialog's preview asks for) and injected into an existing JPEG.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "codecs/exif.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeginject.h"
#include "core/bitmap.h"
#include "core/orientation.h"
#include "platform/stream.h"

namespace Jpegfilt {

namespace {

int32_t TruncDpi(double V)
{
    if (!std::isfinite(V))
        return 0;
    return static_cast<int32_t>(std::clamp(V, -2147483648.0, 2147483647.0));
}

}  // namespace

bool ReadEXIFThumbnail(TStream* Stream, TStream* TableStream, TKXBitmap* Bitmap, TIOParamsVals& Params,
                       bool NoColorConversion, bool InvertCMYK, bool DropProfileMarkers)
{
    if (Params.EXIF_THUMBNAIL)
        Params.EXIF_THUMBNAIL->FreeImage(true);
    const int64_t start = Stream->GetPosition();
    const bool thumbnail = Params.JPEG_GETEXIFTHUMBNAIL, any = Params.GETTHUMBNAIL;
    Params.JPEG_GETEXIFTHUMBNAIL = false;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    try {
        ReadJPegStream(Stream, TableStream, Bitmap, Params, progress, true, NoColorConversion, true, InvertCMYK,
                       DropProfileMarkers);
    } catch (...) {
        aborting = true;
    }
    // Back to where this JPEG starts (not the stream's start: it may sit behind others).
    Stream->SetPosition(start);
    Params.JPEG_GETEXIFTHUMBNAIL = thumbnail;
    Params.GETTHUMBNAIL = any;
    if (!Bitmap || !Params.EXIF_THUMBNAIL || Params.EXIF_THUMBNAIL->IsEmpty())
        return false;
    Bitmap->Assign(Params.EXIF_THUMBNAIL.get());
    return true;
}

void ReadEXIFMarker(TKXBitmap* Bitmap, TIOParamsVals& Params, bool Preview)
{
    const int32_t i = Params.JPEG_MARKERLIST.IndexOf(kJpegAPP1);
    if (i < 0)
        return;
    const int32_t dx = Params.DPIX, dy = Params.DPIY;
    if (!Kxcoreutils::LoadEXIFFromStandardBuffer(Params.JPEG_MARKERLIST.GetMarkerData(i),
                                                 Params.JPEG_MARKERLIST.GetMarkerLength(i), Params))
        return;
    if (dx == 1 && dy == 1) {
        // A JFIF density of 1 by 1 says nothing: the EXIF resolution is taken.
        const double f = Params.EXIF_RESOLUTIONUNIT == 3 ? 2.54 : 1.0;
        const double x = Params.EXIF_XRESOLUTION * f, y = Params.EXIF_YRESOLUTION * f;
        Params.SetDpiX(TruncDpi(x));
        Params.SetDpiY(TruncDpi(y));
    } else {
        Params.SetDpiX(dx);
        Params.SetDpiY(dy);
    }
    if (Params.JPEG_ENABLEADJUSTORIENTATION && !Preview && Bitmap && !Bitmap->IsEmpty())
        Kxcoreutils::KXAdjustEXIFOrientation(Bitmap, Params.EXIF_ORIENTATION);
}

bool KXJpegInjectEXIF(TStream* Source, TStream* Target, TIOParamsVals& Params, TProgressRec& Progress)
{
    return KXJpegInjectSegment(Source, Target, kJpegAPP1, Kxcoreutils::SaveEXIFToStandardBuffer(Params), Progress);
}

}  // namespace Jpegfilt
