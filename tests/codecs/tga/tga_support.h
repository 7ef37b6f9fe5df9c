// Shared by the TGA tests: crafted headers and reads into a record of their results.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "codecs/codec_support.h"
#include "codecs/ioparams.h"
#include "codecs/tga/tga.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/stream.h"

namespace kxtgatest {

// An 18-byte header.
inline std::string Header(int IdLen, int MapType, int Type, int MapFirst, int MapLen, int MapBits, int W, int H,
                          int Depth, int Desc)
{
    std::string h(18, '\0');
    h[0] = char(IdLen);
    h[1] = char(MapType);
    h[2] = char(Type);
    h[3] = char(MapFirst & 255);
    h[4] = char(MapFirst >> 8);
    h[5] = char(MapLen & 255);
    h[6] = char(MapLen >> 8);
    h[7] = char(MapBits);
    h[12] = char(W & 255);
    h[13] = char(W >> 8);
    h[14] = char(H & 255);
    h[15] = char(H >> 8);
    h[16] = char(Depth);
    h[17] = char(Desc);
    return h;
}

struct TTgaRead {
    bool Aborted = false;
    std::string Why;  // the first reason the reader gave
    int64_t Rows = -1;  // the rows the reader said it wrote (-1: it said none)
    TIOParamsVals Params;
    TKXBitmap Image;
    std::unique_ptr<TKXMask> Mask;
};

inline void ReadTga(const std::string& Bytes, TTgaRead& R, bool Preview = false, bool IgnoreAlpha = false)
{
    TMemoryStream m;
    kxcodectest::SetBytes(m, Bytes);
    std::atomic<bool> aborting{false};
    std::atomic<int64_t> rows{-1};
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.RowsWritten = &rows;
    progress.OnRefuse = [&R](const std::string& Why) {
        if (R.Why.empty())
            R.Why = Why;
    };
    Kxtgafil::ReadTGAStream(&m, &R.Image, R.Params, progress, Preview, R.Mask, IgnoreAlpha);
    R.Aborted = aborting;
    R.Rows = rows;
}

}  // namespace kxtgatest
