// Headerless raw pixel reader and writer.
#include "codecs/raw/rawpixels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/kxfuncs.h"
#include "platform/stream.h"

namespace rawpiximpl {

// The stream layout of one image.
struct TRawLayout {
    int Width = 0, Height = 0;
    int SampleBytes = 0;  // 1 or 2 for the planar formats, 0 for the others
    int Planes = 0;       // 3 or 4 when planar, 0 interleaved
    bool Swap = false;    // exchange the first and third sample of every pixel (coRGB)
    int64_t DataBytes = 0;  // pixel bytes of an image row
    int64_t RowLen = 0;     // bytes of an interleaved stream row
    int64_t PlaneRowLen = 0;
};

// False when the record's layout cannot be used with this image.
bool MakeRawLayout(TKXBitmap* Bitmap, const TIOParamsVals& Params, TRawLayout& L)
{
    if (!Bitmap || Bitmap->GetWidth() < 1 || Bitmap->GetHeight() < 1 || Params.BMPRAW_ROWALIGN < 1)
        return false;
    L.Width = Bitmap->GetWidth();
    L.Height = Bitmap->GetHeight();
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    const int bits = Bitmap->GetBitCount();
    L.DataBytes = (static_cast<int64_t>(L.Width) * bits + 7) / 8;
    L.RowLen = Kxcoreutils::KXBitmapRowLen(L.Width, bits, Params.BMPRAW_ROWALIGN);
    const bool planar = Params.BMPRAW_PLANES == plPlanar;
    if (planar && (pf == kx24RGB || pf == kx48RGB || pf == kxCMYK)) {
        L.SampleBytes = pf == kx48RGB ? 2 : 1;
        L.Planes = pf == kxCMYK ? 4 : 3;
        L.PlaneRowLen = Kxcoreutils::KXBitmapRowLen(L.Width, 8 * L.SampleBytes, Params.BMPRAW_ROWALIGN);
    }
    L.Swap = (pf == kx24RGB || pf == kx48RGB) && Params.BMPRAW_CHANNELORDER == coRGB;
    return true;
}

void RawSwapFirstThird(uint8_t* Row, int Width, int SampleBytes)
{
    const int px = 3 * SampleBytes;
    for (int x = 0; x < Width; ++x) {
        uint8_t* p = Row + static_cast<int64_t>(x) * px;
        for (int b = 0; b < SampleBytes; ++b)
            std::swap(p[b], p[2 * SampleBytes + b]);
    }
}

}  // namespace rawpiximpl

namespace Bmpfilt {

void KXRealRAWReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    using namespace rawpiximpl;
    TRawLayout L;
    if (!Stream || !MakeRawLayout(Bitmap, Params, L)) {
        Progress.Abort();
        return;
    }
    const int64_t base = Stream->GetPosition() + std::max(0, Params.BMPRAW_HEADERSIZE);
    int rowsDone = 0;  // rows whose samples were read (all of them once a plane is whole)
    if (L.Planes > 0) {
        const int px = L.Planes * L.SampleBytes;
        std::vector<uint8_t> buf(static_cast<size_t>(L.PlaneRowLen));
        const int64_t used = static_cast<int64_t>(L.Width) * L.SampleBytes;
        const double per = 100.0 / L.Planes;
        Progress.Per = 1;
        for (int p = 0; p < L.Planes; ++p) {
            Progress.Report(static_cast<int>(p * per));
            for (int y = 0; y < L.Height; ++y) {
                Stream->SetPosition(base + (static_cast<int64_t>(p) * L.Height + y) * L.PlaneRowLen);
                if (Stream->Read(buf.data(), used) != used) {
                    Progress.Abort();  // the stream ended: what was read stays
                    break;
                }
                if (p == 0)
                    rowsDone = y + 1;
                uint8_t* row = Bitmap->GetScanLine(y);
                for (int x = 0; x < L.Width; ++x)
                    std::memcpy(row + static_cast<int64_t>(x) * px + p * L.SampleBytes,
                                buf.data() + static_cast<int64_t>(x) * L.SampleBytes, L.SampleBytes);
            }
            if (Progress.Aborted())
                break;
        }
        if (!Progress.Aborted())
            Progress.Report(100);
    } else {
        const int64_t n = std::min(L.RowLen, L.DataBytes);
        Progress.Per = 100.0 / L.Height;
        for (int y = 0; y < L.Height; ++y) {
            Stream->SetPosition(base + y * L.RowLen);
            if (Stream->Read(Bitmap->GetScanLine(y), n) != n) {
                Progress.Abort();
                break;
            }
            rowsDone = y + 1;
            if (!Progress.Continue(y + 1))
                break;
        }
    }
    if (L.Swap)
        for (int y = 0; y < rowsDone; ++y)
            RawSwapFirstThird(Bitmap->GetScanLine(y), L.Width, Bitmap->GetPixelFormat() == kx48RGB ? 2 : 1);
}

void KXRealRAWWriteStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    using namespace rawpiximpl;
    TRawLayout L;
    if (!Stream || !MakeRawLayout(Bitmap, Params, L)) {
        Progress.Abort();
        return;
    }
    std::atomic<bool> localAbort{false};
    std::atomic<bool>& aborting = Progress.Aborting ? *Progress.Aborting : localAbort;
    const int sb = Bitmap->GetPixelFormat() == kx48RGB ? 2 : 1;
    if (L.Planes > 0) {
        const int px = L.Planes * L.SampleBytes;
        std::vector<uint8_t> buf(static_cast<size_t>(L.PlaneRowLen), 0);
        const double per = 100.0 / L.Planes;
        Progress.Per = 1;
        for (int p = 0; p < L.Planes && !aborting; ++p) {
            Progress.Report(static_cast<int>(p * per));
            // coRGB puts the red samples (the third of a blue-first pixel) in the first plane.
            const int at = (L.Swap && L.Planes == 3) ? 2 - p : p;
            for (int y = 0; y < L.Height && !aborting; ++y) {
                const uint8_t* row = Bitmap->GetScanLine(y);
                for (int x = 0; x < L.Width; ++x)
                    std::memcpy(buf.data() + static_cast<int64_t>(x) * L.SampleBytes,
                                row + static_cast<int64_t>(x) * px + at * L.SampleBytes, L.SampleBytes);
                Kxcoreutils::SafeStreamWrite(Stream, aborting, buf.data(), L.PlaneRowLen);
            }
        }
        Progress.Report(100);
        return;
    }
    // Each row in a buffer of the stream's row length: the gap is zeros and the caller's
    // image is never touched.
    std::vector<uint8_t> buf(static_cast<size_t>(std::max(L.RowLen, L.DataBytes)), 0);
    const int64_t n = std::min(L.RowLen, L.DataBytes);
    Progress.Per = 100.0 / L.Height;
    for (int y = 0; y < L.Height && !aborting; ++y) {
        std::memcpy(buf.data(), Bitmap->GetScanLine(y), static_cast<size_t>(n));
        if (L.Swap)
            RawSwapFirstThird(buf.data(), static_cast<int>(n / (3 * sb)), sb);
        Kxcoreutils::SafeStreamWrite(Stream, aborting, buf.data(), L.RowLen);
        Progress.Report(y + 1);
    }
}

}  // namespace Bmpfilt
