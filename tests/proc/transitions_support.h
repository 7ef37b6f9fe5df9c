// Pictures for the transition tests.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "platform/bitmap.h"

namespace kxtranstest {

// A pf24bit bitmap of seeded noise.
inline std::unique_ptr<TBitmap> NoiseBitmap(int W, int H, uint32_t Seed)
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(W, H);
    std::mt19937 gen(Seed);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int i = 0; i < W * 3; ++i)
            row[i] = uint8_t(gen());
    }
    return b;
}

}  // namespace kxtranstest
