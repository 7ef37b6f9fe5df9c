// PCX images and the DCX container (PCX pages behind a table of offsets): reading,
// writing, and the DCX page count, insertion and deletion.
//
// Bad data set Progress's abort flag; nothing is raised for them. What was decoded stays
// in the bitmap.
#pragma once

#include <cstdint>
#include <string>

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TIOParamsVals;

namespace Pcxfilter {

// The most pages a DCX table holds.
constexpr int kDCXMaxPages = 1024;

// Reads the PCX image of Length bytes at the stream's position (a Length past the end of
// the stream counts to the end). Fills BITSPERSAMPLE, SAMPLESPERPIXEL, WIDTH, HEIGHT,
// DPIX, DPIY, PCX_VERSION and the colour map; 1 bit in 1 plane gives kx1g, every other
// layout kx24RGB. Five layouts are decoded (bits x planes 1x1, 4x1, 8x1, 8x3, 1x4); the
// others are refused, saying so, once the parameters are set. Rows the data do not reach
// stay black and flag the read as cut short; so do 8-bit rows whose 256 colours after the
// data were cut away, which read as the greys of their indices. The colours are taken only
// after the byte 12 that marks them: the 769 bytes that end the image's bytes, else the 769
// right after the bytes of the last line (a whole file with bytes after its colours). With
// Preview only the parameters are read (and, for an 8-bit file whose colours do not end it,
// the lines, to find them).
void ReadPcxStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, int64_t Length,
                   TProgressRec& Progress, bool Preview);
void ReadPcx(const std::string& FileName, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// Writes Bitmap as a PCX at the stream's position: BITSPERSAMPLE 1 gives 1 bit (two
// colours), otherwise BITSPERSAMPLE x SAMPLESPERPIXEL 4 or 8 a quantized palette image
// and anything else 24 bits in three planes. PCX_COMPRESSION chooses run-length coding,
// PCX_VERSION the version byte. An empty image, or one whose size or line length does not
// fit the header's 16-bit fields, flags the write and writes nothing; a short write
// flags it.
void WritePcxStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// The same to a file, replaced only when the whole image was written.
void WritePcx(const std::string& FileName, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// DCX containers start at the stream's position; their offsets count from there.

// The magic and a table whose entries all lie inside the stream (at least 8 bytes).
// The position is restored.
bool KXDCXTryStream(TStream* Stream);
// Table entries before the 0 entry (at most 1,024); 0 without the magic. The position is
// restored.
int KXDCXCountStream(TStream* Stream);
// Page DCX_IMAGEINDEX (clamped to the pages, and stored back through SetImageIndex) with
// ReadPcxStream. Not a DCX, or an empty table: the abort flag. A page the table puts past
// the end of the stream, or a table the end cuts, is refused as cut short; the pages
// before it are read.
void KXDCXReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool Preview);
// Inserts Bitmap as page DCX_IMAGEINDEX (clamped to 0..pages) of the container that
// fills the stream from its position to its end; an empty rest is a container with no
// pages. A stream that holds no DCX, a 1,025th page or a failed page write flag the
// call and leave the stream as it was.
void KXDCXInsertStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// The same, writing the new container to Dest at its position and leaving Source as it
// is (a file is rewritten this way beside itself).
void KXDCXInsertCopy(TStream* Source, TStream* Dest, TKXBitmap* Bitmap, TIOParamsVals& Params,
                     TProgressRec& Progress);
// Deletes page Index of the container that fills the stream from its position. An index
// outside the pages, or a stream that holds no DCX, leaves the stream as it was.
void KXDCXDeleteStream(TStream* Stream, int Index);

// For writing many pages at a cost linear in the output: Begin writes the magic and a
// table of zeros for Pages pages at the stream's position, Add writes one page after what
// was written and records its offset, Finish writes the table in place and leaves the
// stream after the last page. A failure flags Progress and the rest does nothing.
class TDCXWriter {
public:
    TDCXWriter(TStream* Stream, int Pages, TProgressRec& Progress);
    void Add(TKXBitmap* Bitmap, TIOParamsVals& Params);
    void Finish();

private:
    TStream* FStream;
    TProgressRec FProgress;  // a copy: its abort flag is the caller's
    int64_t FBase;
    int FPages;
    int FWritten = 0;
    uint32_t FOffsets[kDCXMaxPages + 1] = {};
};

}  // namespace Pcxfilter

namespace Kestrixio {

// Pages of a DCX file (KXDCXCountStream); an unreadable file raises the stream error.
int EnumDCXIm(const std::string& FileName);
// Deletes page Index of a DCX file, rewritten beside it and put in its place. An index
// outside the pages or a file that is not a DCX leaves the file as it was.
void DeleteDCXIm(const std::string& FileName, int Index);

}  // namespace Kestrixio
