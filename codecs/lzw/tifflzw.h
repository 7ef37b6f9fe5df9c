// The LZW coder of TIFF compression 5: codes of 9 to 12 bits, most significant bit first,
// Clear 256, EndOfInformation 257, the width growing one code early. The TIFF reader and
// writers call it through the hooks of codecs/ioparams.h, never directly.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace Tiflzw {

// Row by row over one strip of DataLength bytes at Data. State 0 starts the strip and
// returns its first row; later calls (Data not nullptr, not read again) return the next
// RowLength bytes; Data nullptr frees the state and returns nullptr. nullptr also when a
// row cannot be completed: bad codes, the data ending inside the row, or a row asked for
// after EndOfInformation (the row EndOfInformation cut short comes once, zero-filled).
// No globals: strips decode in parallel, each with its own state.
uint8_t* TIFFLZWDecompress(const uint8_t* Data, int64_t DataLength, int RowLength, intptr_t& State);

// Compresses Length bytes into Stream, continuing the strip's code stream; State 0 starts
// it with Clear. Data nullptr ends it (the pending prefix, EndOfInformation, padding) and
// frees the state; the caller then sets its handle to 0. A short write raises EWriteError
// (as TStream::WriteBuffer does); nothing more is written after it, but the final call
// still frees the state.
void TIFFLZWCompress(const uint8_t* Data, int Length, TStream* Stream, intptr_t& State);

// DefTIFF_LZWDECOMPFUNC := TIFFLZWDecompress, DefTIFF_LZWCOMPFUNC := TIFFLZWCompress.
void InstallTIFFLZWHooks();

}  // namespace Tiflzw
