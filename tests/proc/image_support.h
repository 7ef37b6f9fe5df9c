// Small images made from a colour function, shared by the processing tests.
#pragma once

#include <functional>
#include <memory>

#include "core/bitmap.h"
#include "core/kxfuncs.h"

namespace kxtest {

inline TRGB Grey(int v)
{
    return Kestrixproc::CreateRGB(uint8_t(v), uint8_t(v), uint8_t(v));
}

// A kx24RGB image of w x h whose pixel (x, y) is f(x, y).
inline std::unique_ptr<TKXBitmap> Image24(int w, int h, const std::function<TRGB(int, int)>& f)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixels_kx24RGB(x, y, f(x, y));
    return b;
}

}  // namespace kxtest
