// PNG reading and writing on library streams through libpng.
//
// The PNG fields the reader fills and the writer reads travel in TPNGParams, so the
// routines stand on their own; the file I/O component copies its parameter record's
// PNG fields into and out of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/coredefs.h"
#include "platform/exceptions.h"

class TStream;
class TKXBitmap;
class TKXMask;
class TIOParamsVals;

namespace Pngfilt {

// The texts a reader keeps (tEXt, zTXt and iTXt chunks before the image data): a text
// longer than kPngTextMax, plain or once inflated, is dropped alone, and the texts after it
// are still read; those of one file cost at most kPngTextsBudget in all: every byte inflated
// for them, kept or not, and the keys and values kept with the strings that hold them.
// Texts past the budget are dropped. Neither refuses the file: the picture still loads.
constexpr int64_t kPngTextMax = int64_t(1) << 20;
constexpr int64_t kPngTextsBudget = int64_t(64) << 20;

struct TPNGParams {
    // Filled by the reader; BitsPerSample and SamplesPerPixel are read by the writer.
    int Width = 0;
    int Height = 0;
    int BitsPerSample = 8;    // the file's bit depth
    int SamplesPerPixel = 3;  // grey and palette 1, grey+alpha 2, RGB 3, RGBA 4
    int DPIX = 0;             // 0 on writing: gDefaultDPIX
    int DPIY = 0;
    std::vector<TRGB> ColorMap;  // a palette file's PLTE entries
    bool Interlaced = false;
    std::vector<std::string> TextKeys;    // one tEXt/zTXt/iTXt chunk each, with
    std::vector<std::string> TextValues;  // its text at the same index (see kPngTextMax)
    // Read by the reader: keep 8-bit grey and palette files as kx8g and kx8p.
    bool IsNativePixelFormat = false;
    // Set by the reader when the stream ended inside the image, the rows read so far kept,
    // or, with nothing allocated, when the data left could not inflate to the rows the
    // header names: either way the read is refused as cut short (flagged only where the
    // stream ended inside the signature).
    bool Truncated = false;
    // Set by the reader: the bytes it inflated for the file's texts, kept or dropped (at
    // most kPngTextsBudget).
    int64_t TextBytesInflated = 0;

    // Read by the writer.
    int Filter = 0;        // 0 none, 1 sub, 2 Paeth, other: libpng's adaptive choice
    int Compression = 5;   // zlib level 0..9
    TRGB Background;       // bKGD, and palette entry 0 of transparent palette files
};

// True when the 4 bytes at the stream's position start the PNG signature; the position
// is left where it was.
bool IsPNGStream(TStream* Stream);

// Reads a PNG at the stream's position into Bitmap: kx1g for bit depth 1, kx8p or kx8g
// for native 8-bit palette or grey files, kx24RGB otherwise, with an alpha channel when
// the file has one. Bad data set Progress's abort flag, with the reason where it is known
// (a picture over the pixel limit, a chunk whose CRC is wrong, a file cut short: see
// Truncated); nothing is raised for them. The rows read are told to Progress as they are
// written (interlaced: the rows a pass reaches first). With Preview only Params are filled.
void ReadPNGStream(TStream* Stream, TKXBitmap* Bitmap, TPNGParams& Params, TProgressRec& Progress,
                   bool Preview);

// The PNG fields of a parameter record (BITSPERSAMPLE, SAMPLESPERPIXEL, DPI, native
// form, PNG_*) as the reader and writer take them.
TPNGParams ParamsFromRecord(const TIOParamsVals& Params);
// ReadPNGStream with the record's fields in and out: WIDTH, HEIGHT, BITSPERSAMPLE,
// SAMPLESPERPIXEL, DPI (through the setters), the colour map, PNG_INTERLACED,
// PNG_BACKGROUND (from bKGD; kept when the file has none) and the text lists.
void ReadPNGRecord(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview,
                   bool& Truncated);
// Installs the reader other formats use for the PNG images they hold.
void InstallEmbeddedPng();

}  // namespace Pngfilt

namespace Pngfiltw {

// Writes Bitmap as a PNG at the stream's position. Mask (8 bits per pixel, 255 opaque,
// optional) gives the transparency when it is not Full. libpng failures raise
// EInvalidGraphic "Error on creating PNG"; a short write sets the abort flag.
void WritePNGStream(TStream* Stream, TKXBitmap* Bitmap, Pngfilt::TPNGParams& Params, TProgressRec& Progress,
                    TKXMask* Mask);
// WritePNGStream with the record's fields.
void WritePNGRecord(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, TKXMask* Mask);

}  // namespace Pngfiltw
