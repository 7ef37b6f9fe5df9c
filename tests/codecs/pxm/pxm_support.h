// PBM/PGM/PPM and WBMP files for the reader tests.
#pragma once

#include <atomic>
#include <string>

#include "codecs/codec_support.h"
#include "codecs/ioparams.h"
#include "codecs/pxm/pxm.h"
#include "codecs/wbmp/wbmp.h"
#include "core/bitmap.h"
#include "platform/stream.h"

namespace kxcodectest {

// Image as the writers write it: a PBM/PGM/PPM file as Params asks, or a WBMP file; Aborted
// receives the writer's abort flag.
inline std::string WritePxm(TKXBitmap& Image, TIOParamsVals& Params, bool Wbmp = false, bool* Aborted = nullptr)
{
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    if (Wbmp)
        Bmpfilt::WBMPWriteStream(&m, &Image, Params, progress);
    else
        Bmpfilt::PXMWriteStream(&m, &Image, Params, progress);
    if (Aborted)
        *Aborted = aborting;
    return StreamBytes(m);
}

// A 13 x 4 picture as our writers write it: a PBM/PGM/PPM file of Bps bits and Spp samples,
// with a comment, or a WBMP file.
inline std::string WrittenPxm(int Bps, int Spp, bool Wbmp)
{
    TKXBitmap b;
    b.Allocate(13, 4, kx24RGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 13; ++x)
            b.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 19), uint8_t(y * 60), uint8_t(x * y)});
    TIOParamsVals p;
    p.BITSPERSAMPLE = Bps;
    p.SAMPLESPERPIXEL = Spp;
    p.PXM_COMMENTS = {"c"};
    return WritePxm(b, p, Wbmp);
}

}  // namespace kxcodectest
