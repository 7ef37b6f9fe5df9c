// GIF files: reading one frame, writing a one-frame GIF, inserting and deleting frames,
// counting them and marking a file as a looping animation. The LZW coding goes through
// the record's hooks (GIF_LZWDECOMPFUNC, GIF_LZWCOMPFUNC) or the global defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/gif/gif_blocks.h"
#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TKXMask;
class TIOParamsVals;

namespace Giffilter {

// Reads frame GIF_IMAGEINDEX of the GIF at the stream's position into Bitmap: kx1g for a
// black-and-white two-colour frame, kx8p with ISNATIVEPIXELFORMAT, else kx24RGB. Fills
// every GIF_* field, the colour map (always 256 entries, missing ones black; a file with
// no colour table reads index i as grey i) and the image count. FrameCount receives the
// number of image blocks in the stream. Unless SkipMask, Mask (created when null) holds
// 0 at transparent pixels and 255 elsewhere, and is reset when nothing is transparent.
// Bad data set Progress's abort flag; nothing is raised for them. A frame whose data run
// past the end of the stream keeps the pixels they reach (the others index 0 and, in the
// mask, transparent) and is refused as cut short, as is a file that ends in its header.
// Progress is told the rows of Bitmap written that hold pixels the data reached (Wrote).
// An index past the last frame leaves Bitmap alone, with the flag clear unless the file
// has no trailer (the frame may be lost to a cut). With Preview the pixels are not read.
void ReadGIFStream(TStream* Stream, TKXBitmap* Bitmap, int& FrameCount, TIOParamsVals& Params,
                   TProgressRec& Progress, bool Preview, std::unique_ptr<TKXMask>& Mask, bool SkipMask);
void ReadGIF(const std::string& FileName, TKXBitmap* Bitmap, int& FrameCount, TIOParamsVals& Params,
             TProgressRec& Progress, std::unique_ptr<TKXMask>& Mask, bool SkipMask);

// For loading many frames at a cost linear in the file: ScanGIFBlocks (CollectDetails
// true) once at the GIF's start, then this for each frame. The record, the bitmap and
// the mask come out exactly as ReadGIFStream leaves them for frame GIF_IMAGEINDEX; only
// that frame's descriptor, colour table and code stream are read.
void ReadGIFFrame(TStream* Stream, const TGIFStructure& Structure, TKXBitmap* Bitmap, TIOParamsVals& Params,
                  TProgressRec& Progress, bool Preview, std::unique_ptr<TKXMask>& Mask, bool SkipMask);

// Whether Bytes bytes of LZW data could fill Pixels pixels with the share a file cut short
// keeps (Kestrixio::KXDataCanFill), whatever the minimum code size: at its densest a byte
// of data fills 8,192 / 3 pixels (a code of 12 bits, 4,096 of them). The reader refuses a
// frame larger than the bytes of its own code stream could fill, before it allocates anything.
bool GIFDataCanFill(int64_t Pixels, int64_t Bytes);

// Writes Bitmap as a complete one-frame GIF at the stream's position, with a palette of
// 2^BITSPERSAMPLE colours (1..8) from TKXQuantizer; an alpha channel takes the last
// entry as the transparent one. An empty image, a side over 65,535, a missing encoder
// and a short write set the abort flag; in the first three cases nothing is written.
void WriteGIFStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// The same to a file, which is created (or emptied) only once the GIF is ready.
void WriteGIF(const std::string& FileName, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// Inserts Bitmap (with its own colour table) as frame GIF_IMAGEINDEX of the GIF that
// runs from the stream's position to its end; an index past the last frame appends.
// Returns the frames afterwards; 0 for a stream without a GIF (abort flag clear) and for
// a GIF whose blocks run past the end (abort flag set). Whenever it fails or is aborted
// the stream is left as it was.
int _InsertGIFImStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// The same on a file, rewritten through a temporary file beside it.
int _InsertGIFIm(const std::string& FileName, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Copies every frame but Index (-1: none); with Save the file is rewritten, else only
// counted. Returns the frames copied; 0 for a file that is not a GIF. A block running
// past the end: with Save nothing is written and the result is 0, without it the result
// is the whole frames before it.
int _DeleteGIFIm(const std::string& FileName, int Index, bool Save);
// The same on the bytes of a GIF file in memory, which Save replaces by the copy.
int _DeleteGIFImBytes(std::vector<uint8_t>& Bytes, int Index, bool Save);
// True when the first block after the global table is a "NETSCAPE2.0" application block.
bool _CheckGIFAnimate(const std::string& FileName);
// Puts a looping block with LoopCount (0: endless) right after the global table,
// replacing one already there. A file that is not a GIF is left alone.
void _GIFMakeAnimate(const std::string& FileName, int LoopCount, int Unused1, int Unused2);
// The same on the bytes of a GIF in memory; false, with Bytes unchanged, when they are no
// GIF or its global table is cut short.
bool KXGIFSetLoop(std::vector<uint8_t>& Bytes, int LoopCount);

}  // namespace Giffilter

namespace Kestrixio {

// Frames of a GIF file as its reader counts them (GIF_IMAGECOUNT): a frame cut short is
// one, for the rows it holds; 0 on any error.
int EnumGIFIm(const std::string& FileName);

}  // namespace Kestrixio
