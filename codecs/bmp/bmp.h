// Windows and OS/2 device-independent bitmaps: BMP files (read and written), and the
// headerless bitmaps of acquisition transfers (read).
//
// The fields the reader fills and the writer reads travel in TBMPParams, so the routines
// stand on their own; the file I/O component copies them into and out of its parameter
// record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TKXMask;
class TIOParamsVals;

namespace Bmpfilt {

struct TBMPParams {
    int Width = 0;
    int Height = 0;
    int BitsPerSample = 8;
    int SamplesPerPixel = 3;
    int DPIX = 0;
    int DPIY = 0;
    std::vector<TRGB> ColorMap;
    // Read: keep 4- and 8-bit files as kx8p, and two-colour 1-bit files as kx1g.
    bool IsNativePixelFormat = false;
    // 0 BM (other header sizes), 1 BM3 (40-byte header), 2 OS/2 1.x (12), 3 OS/2 2.x (64).
    int Version = 0;
    // 0 uncompressed (also bit fields), 1 RLE.
    int Compression = 0;
    // Set when the stream ended inside the pixels (the rows read are kept), or held far too
    // few for the picture, which is then not read: either way the read is refused as cut
    // short (a headerless bitmap's is only flagged: it has no mark that tells it is one).
    bool Truncated = false;
};

// Reads a bitmap at the stream's position: its file header, or its info header when
// Headerless. DataLength is the bitmap's byte count from there (0 or less: unknown).
// 1-bit black-and-white files give kx1g (other colour pairs kx24RGB unless native), 4- and
// 8-bit files kx8p when native, everything else kx24RGB. Depths, compressions and headers
// without a decoder are refused after the parameters, saying what they are ("its 2-bit
// pixels, which are not read"), as are a size of 0 and pictures over the pixel limit. A
// stream ending inside the pixels sets Truncated and is refused as cut short, keeping the
// rows read (told to Progress as they are written, bottom-up files too); one whose data
// could not fill the share of the picture a file cut short keeps (uncompressed: its rows'
// bytes; run-length, over 2^20 pixels: 255 pixels per two bytes) the same way before
// anything is allocated. A file whose headers (of a size bitmaps have) end early is refused
// as cut short.
// 32-bit files give AlphaMask (created when null, reset when the alpha says nothing)
// unless IgnoreAlpha. Bad data set Progress's abort flag; nothing is raised for them.
// With Preview only Params are filled.
void BMPReadStream(TStream* Stream, TKXBitmap* Bitmap, int64_t DataLength, TBMPParams& Params,
                   TProgressRec& Progress, bool Preview, bool Headerless, std::unique_ptr<TKXMask>& AlphaMask,
                   bool IgnoreAlpha);

// Writes a complete BMP file at the stream's position. The depth: BitsPerSample 1 or 4,
// else 8 with SamplesPerPixel 1, else 32 when the image has an alpha channel (it becomes
// the fourth byte), else 24. Version 2 writes the OS/2 core header, 3 the 64-byte one,
// others the 40-byte one; Compression 1 writes 4- and 8-bit rows run-length encoded.
// Images the depth cannot hold are converted on a copy; 4- and 8-bit colours come from
// a kx8p image's own palette or a quantizer, and ColorMap receives the colour table. A
// short write sets the abort flag and leaves the headers unfinished.
void BMPWriteStream(TStream* Stream, TKXBitmap* Bitmap, TBMPParams& Params, TProgressRec& Progress);

// The reader and writer with a parameter record's fields in and out: WIDTH, HEIGHT,
// BITSPERSAMPLE, SAMPLESPERPIXEL, DPI (through the setters), the colour map (the
// writer's colour table too), BMP_VERSION, BMP_COMPRESSION, ISNATIVEPIXELFORMAT.
void BMPReadRecord(TStream* Stream, TKXBitmap* Bitmap, int64_t DataLength, TIOParamsVals& Params,
                   TProgressRec& Progress, bool Preview, bool Headerless, std::unique_ptr<TKXMask>& AlphaMask,
                   bool IgnoreAlpha, bool& Truncated);
void BMPWriteRecord(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Installs the reader other formats use for the BMP files they hold.
void InstallEmbeddedBmp();

}  // namespace Bmpfilt
