// Row access shared by the resampling and merging routines: access modes for the length
// of a call, source rows that stay valid while several are in use, checked scratch sizes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/basebitmap.h"
#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixproc::detail {

// Sets an image's row access for the duration of a routine: file-kept images then map
// rows without writing them back (read) or without reading them in (write).
class TAccessScope {
public:
    TAccessScope(TKXBaseBitmap* Bitmap, TKXDataAccess Access) : FBitmap(Bitmap), FSaved(Bitmap->Access)
    {
        Bitmap->Access = Access;
    }
    ~TAccessScope() { FBitmap->Access = FSaved; }
    TAccessScope(const TAccessScope&) = delete;
    TAccessScope& operator=(const TAccessScope&) = delete;

private:
    TKXBaseBitmap* FBitmap;
    TKXDataAccess FSaved;
};

// Size and layout of an image, read once (a TKXBitmap re-checks its platform bitmap on
// every size query).
struct TRaster {
    int W = 0;
    int H = 0;
    int RowLen = 0;
    TKXPixelFormat Format = kxnull;
    // Row pointers stay valid while others are taken (only file-kept images map one row
    // per call).
    bool Stable = true;

    explicit TRaster(TKXBaseBitmap* B);
    bool Empty() const { return W <= 0 || H <= 0 || RowLen <= 0; }
};

// Reads rows of an image into copies when its row pointers are not stable, so that
// several rows can be held at once. Row(y, Slot) stays valid until the same slot is
// asked again.
class TRowReader {
public:
    TRowReader(TKXBaseBitmap* B, const TRaster& R, int Slots);
    const uint8_t* Row(int y, int Slot = 0);

private:
    TKXBaseBitmap* FBitmap;
    int FRowLen;
    bool FStable;
    std::vector<std::vector<uint8_t>> FCopies;
};

// Throws EOutOfMemory when a scratch buffer of Count x Size bytes would pass the image
// size limit; returns the byte count.
size_t CheckedBytes(int64_t Count, int64_t Size);

// Nearest map: entry i is Trunc(Ratio x i), Ratio = Src / Dst computed once as a double,
// limited to Src - 1.
std::vector<int> NearestMap(int Src, int Dst);
inline int NearestIndex(double Ratio, int i, int Src)
{
    const double v = Ratio * i;
    if (!(v > 0))
        return 0;
    return v >= Src - 1 ? Src - 1 : static_cast<int>(v);
}

// Trunc of a progress percentage (always small and finite here).
inline void Report(const TKXProgressEvent& OnProgress, TObject* Sender, double Per)
{
    if (OnProgress)
        OnProgress(Sender, static_cast<int>(Per));
}

// Bytes of one pixel (0 for kx1g and unknown formats).
int PixelBytes(TKXPixelFormat Format);

// Gives Dest the format PixelFormat at its own size when it has another one, keeping a
// TKXBitmap's alpha layer. False when Dest cannot take it (Dest then is not written).
bool PrepareDest(TKXBaseBitmap* Dest, TKXPixelFormat PixelFormat);

}  // namespace Kestrixproc::detail
