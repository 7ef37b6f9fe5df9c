// The picture of the simulated capture devices: every frame carries its number (red) and
// its device's id (green, with the row) in its pixels.
#pragma once

#include <cstdint>

namespace Kxmediasim {

struct TPixel {
    uint8_t B, G, R;
};

inline TPixel SimPixel(int64_t Frame, int Device, int X, int Y)
{
    return {uint8_t(X * 2 + Y), uint8_t(Device * 64 + Y), uint8_t(Frame)};
}

}  // namespace Kxmediasim
