// The dispatch from the unpacking routine identification chose to its code.
#pragma once

#include "codecs/raw/rawstate.h"

namespace Kxraw {

using TLoadRawProc = void (*)(TCameraRAWState& S);

// The code of Routine, or nullptr when this build has none ("a camera without an
// unpacking routine").
TLoadRawProc KXLoadRawRoutine(TLoadRaw Routine);

}  // namespace Kxraw
