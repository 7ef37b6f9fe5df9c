// Windows icon (.ico) and cursor (.cur) files: one image of the file per read, and icon
// files of several images written.
//
// An entry holds a bitmap (info header, colour table, colour rows, then the 1-bit
// transparency rows) or, in newer files, a whole PNG image. A file that is really a BMP
// file is read as one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codecs/ioparams.h"
#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TKXMask;

namespace Bmpfilt {

// True when the stream at its position holds an icon (type 1) or cursor (type 2)
// directory whose entries are sound; the position is restored.
bool ICOTryStream(TStream* Stream);
bool CURTryStream(TStream* Stream);

// The image count of the icon directory at the stream's position (0 when there is none);
// the position is restored.
int _EnumICOImStream(TStream* Stream);
// The same for a file; 0 when it cannot be read.
int EnumICOIm(const std::string& FileName);

// Reads image ICO_IMAGEINDEX of an icon file: WIDTH, HEIGHT, BITSPERSAMPLE,
// SAMPLESPERPIXEL, DPI, the colour map, ICO_SIZES and ICO_BITCOUNT of the first 16
// entries; unless Preview, the image (kx1g for two colours, else kx24RGB), transparent
// pixels in ICO_BACKGROUND, and their transparency in AlphaMask (8 bits, 0 transparent;
// created when null, reset when every pixel is opaque) unless IgnoreAlpha. Bad or short
// data set the abort flag, keeping the rows read (told to Progress as they are written,
// bottom-up); a bitmap whose header gives another size than its directory entry is read at
// the header's size; a file that ends before its directory, an entry's header, table or
// rows does is refused as cut short, and an image at a depth not read (2 or 16 bits) with
// that reason.
void ICOReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress,
                   std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha);
// Image CUR_IMAGEINDEX of a cursor file, with CUR_XHOTSPOT, CUR_YHOTSPOT and
// CUR_BACKGROUND; the mask is kept when full.
void CURReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress,
                   std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha);

// One entry of an icon directory as stored.
struct TICOEntry {
    int Width, Height;     // the bytes as stored (0 for 256)
    int ColorCount;
    int Planes, BitCount;  // cursors: the hot spot
    uint32_t Size, Offset;
};
// For reading every image of an icon file at a cost linear in the file: its directory
// (at the stream's position, which is restored) once, then each image with ICOReadEntry.
// False, the abort flag set, where the stream holds no sound icon directory (refused as
// cut short where the stream ends inside it).
bool ICOReadDirectory(TStream* Stream, std::vector<TICOEntry>& Entries, TProgressRec& Progress);
// ICOReadStream of the icon file at the stream's position whose directory is Entries: the
// record, the image and its mask come out as ICOReadStream leaves them, without reading the
// directory again.
void ICOReadEntry(TStream* Stream, const std::vector<TICOEntry>& Entries, TKXBitmap* Bitmap, TIOParamsVals& Params,
                  bool Preview, TProgressRec& Progress, std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha);

// Writes an icon file: one image per element of Sizes, Bitmap resampled to it, at the bit
// count of the same index of BitCounts (1, 4, 8, 32; 0 from the record's
// BITSPERSAMPLE/SAMPLESPERPIXEL; others 24). The image's alpha channel gives the
// transparency. Sizes that ICOSizesRefusal refuses set the abort flag and write nothing.
void ICOWriteStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    const std::vector<TIOICOSize>& Sizes, const std::vector<int>& BitCounts);
// Why ICOWriteStream refuses Sizes, for a failed save to say: none at all, or one outside
// 1..256 ("an icon is 1 to 256 pixels a side: 300 x 16 was asked"); empty when it takes them.
std::string ICOSizesRefusal(const std::vector<TIOICOSize>& Sizes);
// One icon image per (image, record) pair, at the image's own size and the depth its
// record's BITSPERSAMPLE/SAMPLESPERPIXEL give.
void ICOWriteStream2(TStream* Stream, const std::vector<std::pair<TKXBitmap*, TIOParamsVals*>>& Images,
                     TProgressRec& Progress);

}  // namespace Bmpfilt
