// Reading Windows and OS/2 device-independent bitmaps (BMP files, and the headerless
// bitmaps of acquisition transfers).
//
// The fields the reader fills travel in TBMPParams, so the routine stands on its own;
// the file I/O component copies them into its parameter record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TKXMask;

namespace Bmpfilt {

struct TBMPParams {
    int Width = 0;
    int Height = 0;
    int BitsPerSample = 8;
    int SamplesPerPixel = 3;
    int DPIX = 0;
    int DPIY = 0;
    std::vector<TRGB> ColorMap;
    // Read: keep 4- and 8-bit files as kx8p.
    bool IsNativePixelFormat = false;
    // 0 BM (other header sizes), 1 BM3 (40-byte header), 2 OS/2 1.x (12), 3 OS/2 2.x (64).
    int Version = 0;
    // 0 uncompressed (also bit fields), 1 RLE.
    int Compression = 0;
    // Set when the stream ended inside the pixels: the rows read are kept and the abort
    // flag is left alone.
    bool Truncated = false;
};

// Reads a bitmap at the stream's position: its file header, or its info header when
// Headerless. DataLength is the bitmap's byte count from there (0 or less: unknown).
// 1-bit files give kx1g, 4- and 8-bit files kx8p when native, everything else kx24RGB.
// 32-bit files give AlphaMask (created when null, reset when the alpha says nothing)
// unless IgnoreAlpha. Bad data set Progress's abort flag; nothing is raised for them.
// With Preview only Params are filled.
void BMPReadStream(TStream* Stream, TKXBitmap* Bitmap, int64_t DataLength, TBMPParams& Params,
                   TProgressRec& Progress, bool Preview, bool Headerless, std::unique_ptr<TKXMask>& AlphaMask,
                   bool IgnoreAlpha);

}  // namespace Bmpfilt
