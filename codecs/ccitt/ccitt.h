// The CCITT fax coders of TIFF compressions 2, 3 and 4 (ITU-T T.4 and T.6), one row per
// call. The caller keeps the bit position, the partial byte and the reference line
// between the rows of a strip; the coders keep nothing between calls but constant code
// tables and per-thread scratch, so strips code in parallel.
//
// Rows are packed 8 pixels a byte, the first pixel in the most significant bit. Decoded
// rows have 1 bits for white; rows to encode have 1 bits for black. FillOrder 2 reads and
// writes the least significant bit of each data byte first; any other value is 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/stream.h"

namespace Tifccitt {

// ---- Decoders. Dest (and ReferenceLine) hold ceil(Width / 8) bytes. They never fail:
// undecodable bits are skipped, the data's end ends the row (the rest white, or black
// inside a black run); nothing outside Source[0, SourceLength) is read. RanOut, when
// given, tells whether the data ended before the row did (a strip cut short) rather than
// the row ending at its width or at an EOL.

// One-dimensional modified Huffman from BitPosition, without alignment (compression 3
// without 2D); returns the bit position after the row. Leading EOLs are skipped.
int64_t _CCITTHuffmanGetLine(uint8_t* Dest, const uint8_t* Source, int64_t SourceLength, int Width,
                             int64_t BitPosition, int FillOrder, bool* RanOut = nullptr);
// One byte-aligned modified Huffman row from bit 0 of Source (compression 2); returns the
// bytes used.
int64_t CCITTHuffmanGetLine(uint8_t* Dest, const uint8_t* Source, int64_t SourceLength, int Width,
                            int FillOrder, bool* RanOut = nullptr);
// Two-dimensional row against ReferenceLine (all 1 bits at a strip's start), from
// BitPosition; the row is copied into ReferenceLine. Group3: EOLs with their 1D/2D tag
// bit lead the rows (compression 3 with 2D); otherwise Group 4, where an EOL (the
// end-of-block) ends the row and stays unread. Returns the bit position.
int64_t CCITT3_2D_GetLine(uint8_t* Dest, const uint8_t* Source, int64_t SourceLength, int Width,
                          uint8_t* ReferenceLine, int64_t BitPosition, int FillOrder, bool Group3,
                          bool* RanOut = nullptr);

// ---- Encoders. Row holds ceil(Width / 8) bytes. PartialByte and BitCount carry the bits
// not yet written (start 0 and 0); ReferenceLine starts empty, is made on a strip's first
// row and freed by the finishing call. Row nullptr finishes the strip: Group 3
// two-dimensional adds an EOL, Group 4 an EOFB, then the pending bits go out padded with
// zeros to a byte. A short write sets Aborting (SafeStreamWrite); once it is set nothing
// more is written.

// Codes one row as alternating runs (white first) at bit BitCount of Buffer, keeping
// the bits before it; BitCount advances. Buffer holds at least CCITTRowBufferSize(Width)
// bytes from BitCount / 8.
void _CCITTHuffmanPutLine(const uint8_t* Row, int Width, uint8_t* Buffer, int64_t& BitCount, int FillOrder);
// One byte-aligned modified Huffman row (compression 2); Row nullptr writes nothing.
void CCITTHuffmanPutLine(const uint8_t* Row, int Width, TStream* Stream, std::atomic<bool>& Aborting,
                         int FillOrder);
// One-dimensional rows continuing the bit stream (compression 3 without 2D), each led by
// an EOL, on which libtiff and Pillow synchronise.
void CCITTHuffmanPutLineG3(const uint8_t* Row, int Width, TStream* Stream, uint8_t& PartialByte, int& BitCount,
                           std::atomic<bool>& Aborting, int FillOrder);
// Compression 3 with 2D: EOL + 1 and a one-dimensional row first, then EOL + 0 and
// two-dimensional rows.
void CCITTHuffmanPutLineG32D(const uint8_t* Row, int Width, TStream* Stream, uint8_t& PartialByte, int& BitCount,
                             std::vector<uint8_t>& ReferenceLine, std::atomic<bool>& Aborting, int FillOrder);
// Group 4: two-dimensional rows against an all-white first reference line.
void CCITTHuffmanPutLineG4(const uint8_t* Row, int Width, TStream* Stream, uint8_t& PartialByte, int& BitCount,
                           std::vector<uint8_t>& ReferenceLine, std::atomic<bool>& Aborting, int FillOrder);

// Bytes one coded row can take at most, for a buffer of _CCITTHuffmanPutLine.
int64_t CCITTRowBufferSize(int Width);

}  // namespace Tifccitt
