// Truevision TGA files: colour-mapped, true-colour and grey images, raw or run-length
// encoded, with the version 2.0 extension area (author, date, job name, key colour,
// aspect ratio, gamma) carried in the TGA fields of the parameter record.
#pragma once

#include <memory>

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TKXMask;
class TIOParamsVals;

namespace Kxtgafil {

// True when the 18 bytes at the stream's position make a plausible TGA header (image
// type 1, 2, 3, 9, 10 or 11, depth 1, 4, 8, 16, 24 or 32, colour map type 0, or 1 with
// entries of 15, 16, 24 or 32 bits, a width and height above 0); the position is set back,
// also after a short read.
bool TryTGA(TStream* Stream);

// Reads a TGA at the stream's position: kx1g for depth 1, kx24RGB otherwise. Unless
// IgnoreAlpha, 32-bit pixels, 16-bit grey and alpha pairs and 32-bit colour maps give
// AlphaMask (created when null, 8 bits, 255 opaque); it is reset when every alpha is 0.
// Bad and truncated data set Progress's abort flag (the rows read stay, the rest black),
// with the reason where it is known: a file cut short, kinds not read (4-bit pixels,
// run-length 1-bit pixels, 16-bit colour indexes, the compressed colour-mapped image types
// 32 and 33, colour-map entries of a size other than 15, 16, 24 and 32 bits), a picture over
// the pixel limit; nothing is raised for them. With Preview only Params are filled.
void ReadTGAStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview,
                   std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha);

// Writes Bitmap as a TGA at the stream's position; the depth comes from SAMPLESPERPIXEL
// and BITSPERSAMPLE (1 x 1 one bit, 1 x 4 sixteen mapped colours, 1 x 8 256 mapped
// colours or grey with TGA_GRAYLEVEL, else 24 bits, or 32 when AlphaMask is given and
// not full). Pixel formats other than kx1g and kx24RGB are written from a kx24RGB copy.
// A short write or an image over 65535 pixels a side sets the abort flag.
void WriteTGAStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    TKXMask* AlphaMask);

}  // namespace Kxtgafil
