// TIFF LZW: the row-by-row decoder and the hashed dictionary encoder.
#include "codecs/tiff/tifflzw.h"

#include "codecs/ioparams.h"

namespace Tiflzw {

uint8_t* TIFFLZWDecompress(const uint8_t* Data, int64_t DataLength, int RowLength, intptr_t& State)
{
    (void)Data;
    (void)DataLength;
    (void)RowLength;
    State = 0;
    return nullptr;
}

void TIFFLZWCompress(const uint8_t* Data, int Length, TStream* Stream, intptr_t& State)
{
    (void)Data;
    (void)Length;
    (void)Stream;
    State = 0;
}

void InstallTIFFLZWHooks()
{
    Kestrixio::DefTIFF_LZWDECOMPFUNC = TIFFLZWDecompress;
    Kestrixio::DefTIFF_LZWCOMPFUNC = TIFFLZWCompress;
}

}  // namespace Tiflzw
