// The resolution a Windows bitmap info header holds (BMP files, icon and cursor images), in
// pixels per metre, against the dots per inch the parameters carry.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Kxdib {

// Pixels per metre to dots per inch, to the nearest whole dot.
inline int DPIFromPPM(int32_t ppm)
{
    return static_cast<int>(std::nearbyint(static_cast<double>(ppm) * 2.54 / 100.0));
}

// Dots per inch to pixels per metre, to the nearest whole pixel, within the field.
inline int PPMFromDPI(int dpi)
{
    const double v = std::nearbyint(static_cast<double>(dpi) / 2.54 * 100.0);
    return static_cast<int>(std::clamp(v, 0.0, 2147483647.0));
}

}  // namespace Kxdib
