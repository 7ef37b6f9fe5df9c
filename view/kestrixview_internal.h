// Number conversions shared by the image view's files.
#pragma once

#include <climits>
#include <cmath>

namespace Kestrixview::Detail {

// Toward zero, saturated; NaN gives 0.
inline int TruncI(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(std::trunc(v));
}

// Half to even, saturated; NaN gives 0.
inline int RoundI(double v)
{
    if (std::isnan(v))
        return 0;
    const double r = std::nearbyint(v);
    if (r >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (r <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(r);
}

}  // namespace Kestrixview::Detail
