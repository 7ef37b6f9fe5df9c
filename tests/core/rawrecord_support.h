// Images of every pixel format filled with a recognisable pattern, for record tests.
#pragma once

#include <memory>

#include "core/bitmap.h"

namespace kxtest {

inline std::unique_ptr<TKXBitmap> PatternImage(TKXPixelFormat Format, int Width, int Height, bool Alpha)
{
    auto b = std::make_unique<TKXBitmap>(Width, Height, Format);
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < b->GetRowLen(); ++i)
            row[i] = static_cast<uint8_t>(i * 7 + y * 13 + Format);
    }
    if (Format == kx8p)
        for (int i = 0; i < 256; ++i)
            b->SetPalette(i, TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)});
    if (Alpha)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                b->SetAlpha(x, y, (x * 31 + y) & 255);
    b->QuantizerColors = 17;
    b->BlackValue = 0.25;
    b->WhiteValue = 0.75;
    b->SetChannelOffset(1, -3);
    b->Contrast = 12;
    return b;
}

}  // namespace kxtest
