// The pixel side of the TIFF reader: strips and tiles decompressed row by row, samples
// converted into the image's pixel format, alpha samples into the mask, and old-style
// JPEG pages. Internal to the TIFF reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/ioparams.h"
#include "codecs/tiff/tifftags.h"
#include "core/coredefs.h"

class TKXBitmap;
class TKXMask;

namespace Tiffilt {

// The state of one page, filled from its tags.
struct TTIFFVars {
    int64_t ImageWidth = 0;
    int64_t ImageLength = 0;
    int64_t SamplesPerPixel = 1;
    int64_t BitsPerSample = 1;
    int64_t RowsPerStrip = 0;
    int64_t TileWidth = -1;
    int64_t TileLength = -1;
    int Photometric = 2;
    int PlanarConfig = 1;
    int Orientation = 1;
    int Compression = 1;
    std::vector<uint32_t> StripOffsets;
    std::vector<uint32_t> StripByteCounts;
    std::vector<uint32_t> TileOffsets;
    std::vector<uint32_t> TileByteCounts;
    std::vector<TRGB> ColorMap;
    int Predictor = 1;
    std::vector<uint8_t> JPEGTables;
    uint32_t T4Options = 0;
    uint32_t T6Options = 0;
    int FillOrder = 1;
    std::string Software;
    uint32_t JPEGInterchangeFormat = 0;
    Kestrixio::TTIFFLZWDecompFunc LZWDecompress = nullptr;
    bool Intel = true;
    TIOParamsVals* Params = nullptr;
    TKXMask* AlphaMask = nullptr;
    bool NoAlpha = false;
    int ExtraSamples = 0;
    bool FloatSamples = false;  // SampleFormat 3 for some sample
};

// Whether the sample layout of a page (interpretation, samples, bits, compression,
// planar configuration) is one the decoders convert. Layouts outside it are flagged
// before anything is decoded.
bool TIFFLayoutSupported(const TTIFFVars& V);

// Bytes of one decoded row of Width pixels (whole bytes).
int64_t TIFFRowLength(const TTIFFVars& V, int64_t Width);

// Whether the bytes the strips (or tiles) hold, decoded at the coder's densest coding, could
// fill the page as the readers' shared bound judges a file cut short (KXDataCanFill): such a
// page decodes what it holds, a header that claims more than the file carries is refused
// before anything is allocated. The bytes are those present: each block's up to its count,
// the file's end or the offset of the next block that starts after it; blocks that start at
// the same offset share their bytes, each counting them up to its own count. Arithmetic-coded
// JPEG blocks count their whole raster. Where it cannot, Why says why: "it is cut short" where
// a block's offset or count lies past the file's end, else the bound (KXDataFillsTooLittle),
// as outside readers may read the file whole. For a page whose layout TIFFLayoutSupported
// accepts.
bool TIFFDataCanFill(TTIFFEnv& Env, const TTIFFVars& V, std::string& Why);

// All strips, or all tiles, into Bitmap (allocated at the page's size and pixel format), the
// rows of it they write told to Progress (TProgressRec::Wrote). A block whose count reaches
// past the file's end but whose rows decode is whole; one whose bytes do not give its rows
// flags the page as cut short.
void TIFFReadStrips(TTIFFEnv& Env, TTIFFVars& V, TKXBitmap* Bitmap, TProgressRec& Progress);
void TIFFReadTiles(TTIFFEnv& Env, TTIFFVars& V, TKXBitmap* Bitmap, std::vector<uint32_t>& Offsets,
                   std::vector<uint32_t>& ByteCounts, TProgressRec& Progress);
// A page whose pixels are one JPEG interchange stream, read by the JPEG reader into Bitmap.
void TIFFReadOldJpeg(TTIFFEnv& Env, TTIFFVars& V, TKXBitmap* Bitmap, TProgressRec& Progress);

}  // namespace Tiffilt
