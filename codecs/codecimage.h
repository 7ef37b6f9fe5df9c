// Shared by the image codecs: a decoded image allocated within the pixel limit, the check
// that a file's data could fill the raster its header names, and the copy a writer
// converts when its output cannot take the image's pixel format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/basebitmap.h"
#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixio {

// The words of the reasons readers give (TProgressRec::Refuse) that every reader shares.
// A file whose data ends before what its own header or index says it holds:
inline constexpr const char* kxCutShort = "it is cut short";
// 268435456 as "268,435,456".
std::string KXGroupedDigits(int64_t N);
// A picture of more pixels than a reader may decode: "60000 x 60000 is over the limit of
// 268,435,456 pixels".
std::string KXOverPixelLimit(int64_t Width, int64_t Height);
// An animation whose first Frames frames, each composed on a screen of up to Width x Height,
// hold more pixels than kxgMaxAnimationPixels: "its first 1,025 frames on a screen of 2048 x
// 2048 pass the limit of 4,294,967,296 pixels for the frames of one animation".
std::string KXOverAnimationLimit(int64_t Frames, int64_t Width, int64_t Height);
// A file of no byte: "the file is empty" (a stream says "the stream is empty").
inline constexpr const char* kxFileEmpty = "the file is empty";
inline constexpr const char* kxStreamEmpty = "the stream is empty";
// A file of many images (an animation, a video) of which none is there.
inline constexpr const char* kxHoldsNoFrame = "it holds no frame";
// A kind of file a reader refuses on purpose, as the README lists them: Kind says what the
// file is or has, "its page is compressed with Deflate" gives "its page is compressed with
// Deflate, which is not read"; Plural where Kind names things ("its samples are
// floating-point, which are not read").
std::string KXKindNotRead(const std::string& Kind, bool Plural = false);
// Stops a read: refused as cut short where the reader knows its data ended before what the
// file says it holds, else flagged with no reason of the reader's own.
inline void KXStopRead(const TProgressRec& Progress, bool CutShort)
{
    if (CutShort)
        Progress.Refuse(kxCutShort);
    else
        Progress.Abort();
}

// Allocates Bitmap; false, refused with the reason, for a size of 0, one past
// kxgMaxImagePixels or one there is no memory for. The picture allocated holds no row yet,
// and Progress is told so (TProgressRec::Wrote(0)): its reader tells the rows it writes.
bool KXCodecAllocate(TKXBitmap* Bitmap, int64_t Width, int64_t Height, TKXPixelFormat Format, TProgressRec& Progress);

// A file cut short keeps the rows it holds while its data could fill at least this share
// of the raster (one part in kxCutShare) at the coder's densest coding; only data short of
// that is taken for a header that claims more than the file carries. Every reader's bound
// allows for it here, and only here.
constexpr int64_t kxCutShare = 32;

// Whether Bytes bytes of coded data could give at least a kxCutShare-th of RasterBytes bytes
// of raster when the coder gives at most Out raster bytes for every In data bytes. Readers
// ask before they allocate, so a few bytes of header cannot make a huge image, and refuse
// as for a file cut short; a file that passes is read for the rows its data holds.
// Bytes -1 (a stream that cannot tell its size, as KXStreamBytesLeft answers) is not
// judged: the rows arrive or not, and the pixel limit still holds.
bool KXDataCanFill(int64_t RasterBytes, int64_t Bytes, int64_t Out, int64_t In = 1);
// The reason of a picture KXDataCanFill refuses where the file is not known to end before what
// it says it holds (its data may be all there, laid out so that they code little): Data names
// the data, Pixels the raster judged, as in "the bytes its strips hold could fill less than a
// 32nd of its 4096 x 65535 pixels".
std::string KXDataFillsTooLittle(const std::string& Data, const std::string& Pixels);

// Uncoded rows: one raster byte per data byte.
constexpr int64_t kxUncodedExpansion = 1;
// deflate at best: 258 bytes from a length and a distance code of one bit each.
constexpr int64_t kxDeflateExpansion = 1032;
// Huffman-coded JPEG spends at least one bit on every 8 x 8 block of a component: a byte
// codes at most 8 blocks. Arithmetic coding spends far less on a flat block and has no
// such bound.
constexpr int64_t kxHuffmanJpegBlocksPerByte = 8;

// A sample V of Bits bits (1 to 8) as an 8-bit level, spread over the whole range as libtiff
// and ImageMagick read such samples, Trunc(V x 255 / (2^Bits - 1)): its top bits alone would
// never reach white (7 of 3 bits would be 224). A writer of such samples undoes this.
inline uint8_t KXSpreadSample(uint32_t V, int Bits) { return static_cast<uint8_t>(V * 255 / ((1u << Bits) - 1)); }

// A copy of Source in memory, converted to Format.
std::unique_ptr<TKXBitmap> KXCodecCopyAs(TKXBitmap* Source, TKXPixelFormat Format);

// A picture that is not kx1g as the kx1g copy a writer of one bit a pixel writes (in Copy),
// and the colours of its bits 0 and 1 (in Table): a picture of two colours keeps them (the
// darker as bit 0), a picture of one colour other than black and white has it in both
// entries over its thresholded bits, any other is thresholded to black and white. True
// where the table is not black and white.
bool KXCodecOneBitCopy(TKXBitmap* Source, std::unique_ptr<TKXBitmap>& Copy, TRGB (&Table)[2]);

// Source when it has Format, else a copy converted to Format, kept in Copy.
TKXBitmap* KXCodecConvertedCopy(TKXBitmap* Source, TKXPixelFormat Format, std::unique_ptr<TKXBitmap>& Copy);

}  // namespace Kestrixio
