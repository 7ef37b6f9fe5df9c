// The GIF variant of LZW: a decoder, a dictionary encoder and a run-length encoder whose
// code streams every LZW decoder reads. The GIF reader and writers call them through the
// hooks below (or the parameter record's own), never directly.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace Kestrixio {

// Pixels: Width x Height index bytes, row after row from the top. The decoder reads one
// code stream (minimum code size, sub-blocks, terminator) at the stream's position; on
// failure it sets the stream back to where the code stream began, which is how callers
// tell failure from success (pixels decoded before the fault showed may have been written).
using TGIFLZWDecompFunc = void (*)(TStream* Stream, int Height, int Width, bool Interlaced, uint8_t* Pixels);
// Writes one code stream at the stream's position; stream errors propagate.
using TGIFLZWCompFunc = void (*)(TStream* Stream, int Height, int Width, bool Interlaced, const uint8_t* Pixels,
                                 int BitsPerPixel);

// Set at start-up (Giflzw::InstallGIFLZWHooks); GIF is offered only while they are set.
extern TGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC;
extern TGIFLZWCompFunc DefGIF_LZWCOMPFUNC;

}  // namespace Kestrixio

namespace Giflzw {

// Minimum code sizes 0..8 are read (as giflib reads them); a stream that does not begin
// with a clear code starts with the tables as after one. Once the table is full, codes go
// on without new entries until a clear (the deferred clear of GIF89a). Pixels beyond the
// image (or after the last interlace pass) are dropped; pixels the stream does not reach
// are left as they are. A sub-block the end of the stream cuts short is decoded as far as
// its bytes go before the call fails.
void GIFLZWDecompress(TStream* Stream, int Height, int Width, bool Interlaced, uint8_t* Pixels);
// BitsPerPixel gives the minimum code size, limited to 2..8; index bits above it are
// ignored, so every code written is a valid one.
void GIFLZWCompress(TStream* Stream, int Height, int Width, bool Interlaced, const uint8_t* Pixels,
                    int BitsPerPixel);
// Run-length coding in codes any LZW decoder reads; no dictionary is built.
void GIFNONLZWCompress(TStream* Stream, int Height, int Width, bool Interlaced, const uint8_t* Pixels,
                       int BitsPerPixel);

// DefGIF_LZWDECOMPFUNC := GIFLZWDecompress, DefGIF_LZWCOMPFUNC := GIFLZWCompress.
void InstallGIFLZWHooks();

}  // namespace Giflzw
