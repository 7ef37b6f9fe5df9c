// Conversions of doubles to integers that are defined for every input, and the size check
// of scratch arrays, shared by the analysis, comparison and transform routines.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "core/coredefs.h"
#include "core/kxfuncs.h"
#include "platform/exceptions.h"

namespace Kestrixproc {

// Trunc with NaN as 0 and values beyond the int range saturated.
inline int KXTruncI(long double x)
{
    int r;
    if (KXIntOutOfRange(x, r))
        return r;
    return static_cast<int>(x);
}

// Round (halves to even) with the same limits.
inline int KXRoundI(long double x)
{
    int r;
    if (KXIntOutOfRange(x, r))
        return r;
    return static_cast<int>(std::nearbyint(x));
}

// Raises EOutOfMemory unless Count elements of ElemSize bytes stay within the image limit.
inline void KXCheckScratch(int64_t Count, int64_t ElemSize)
{
    if (Count < 0 || ElemSize <= 0 || Count > kxgMaxImageBytes / ElemSize)
        throw EOutOfMemory("Out of memory for " + std::to_string(Count) + " work values of " +
                           std::to_string(ElemSize) + " bytes");
}

}  // namespace Kestrixproc
