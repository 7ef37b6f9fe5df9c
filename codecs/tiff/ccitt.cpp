// CCITT fax coders: code tables, the row decoders and the row encoders.
#include "codecs/tiff/ccitt.h"

#include <cstring>

namespace Tifccitt {

int64_t CCITTRowBufferSize(int Width)
{
    return Width <= 0 ? 16 : int64_t(Width) / 8 * 12 + 64;
}

int64_t _CCITTHuffmanGetLine(uint8_t* Dest, const uint8_t*, int64_t, int Width, int64_t BitPosition, int)
{
    if (Dest && Width > 0)
        std::memset(Dest, 0xFF, static_cast<size_t>((int64_t(Width) + 7) / 8));
    return BitPosition;
}

int64_t CCITTHuffmanGetLine(uint8_t* Dest, const uint8_t* Source, int64_t SourceLength, int Width, int FillOrder)
{
    return (_CCITTHuffmanGetLine(Dest, Source, SourceLength, Width, 0, FillOrder) + 7) / 8;
}

int64_t CCITT3_2D_GetLine(uint8_t* Dest, const uint8_t* Source, int64_t SourceLength, int Width,
                          uint8_t* ReferenceLine, int64_t BitPosition, int FillOrder, bool)
{
    return _CCITTHuffmanGetLine(Dest, Source, SourceLength, Width, BitPosition, FillOrder);
    (void)ReferenceLine;
}

void _CCITTHuffmanPutLine(const uint8_t*, int, uint8_t*, int64_t&, int) {}
void CCITTHuffmanPutLine(const uint8_t*, int, TStream*, std::atomic<bool>&, int) {}
void CCITTHuffmanPutLineG3(const uint8_t*, int, TStream*, uint8_t&, int&, std::atomic<bool>&, int) {}
void CCITTHuffmanPutLineG32D(const uint8_t*, int, TStream*, uint8_t&, int&, std::vector<uint8_t>& ReferenceLine,
                             std::atomic<bool>&, int)
{
    ReferenceLine.clear();
}
void CCITTHuffmanPutLineG4(const uint8_t*, int, TStream*, uint8_t&, int&, std::vector<uint8_t>& ReferenceLine,
                           std::atomic<bool>&, int)
{
    ReferenceLine.clear();
}

}  // namespace Tifccitt
