// Resolutions stored in pixels per metre (the Windows bitmap info header of BMP files,
// icons and cursors; the PNG pHYs chunk) against the dots per inch the parameters carry.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Kxres {

// Pixels per metre to dots per inch, to the nearest whole dot (signed fields and PNG's
// unsigned ones alike).
inline int DPIFromPPM(int64_t ppm)
{
    return static_cast<int>(std::nearbyint(static_cast<double>(ppm) * 2.54 / 100.0));
}

// Dots per inch to pixels per metre, to the nearest whole pixel, within a 31-bit field.
inline int PPMFromDPI(int dpi)
{
    const double v = std::nearbyint(static_cast<double>(dpi) / 2.54 * 100.0);
    return static_cast<int>(std::clamp(v, 0.0, 2147483647.0));
}

}  // namespace Kxres
