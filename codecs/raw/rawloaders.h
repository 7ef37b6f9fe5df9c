// The dispatch from the unpacking routine identification chose to its code.
#pragma once

#include "codecs/codecimage.h"
#include "codecs/raw/rawstate.h"

class TKXBitmap;

namespace Kxraw {

using TLoadRawProc = void (*)(TCameraRAWState& S);
using TRawStageProc = void (*)(TCameraRAWState& S);

// The colour stages of a full decode, in pipeline order, and the 45-degree turn of a
// finished Fuji bitmap. An empty entry is a stage this build does not provide; a full
// decode then stops as for a camera without an unpacking routine.
struct TRawColorStages {
    TRawStageProc ScaleColors = nullptr;
    TRawStageProc FoveonInterpolate = nullptr;
    TRawStageProc VngInterpolate = nullptr;
    TRawStageProc ConvertToRgb = nullptr;
    void (*FujiRotate)(TKXBitmap* Bitmap, TProgressRec& Progress) = nullptr;
    bool Complete() const
    {
        return ScaleColors && FoveonInterpolate && VngInterpolate && ConvertToRgb && FujiRotate;
    }
};

// The code of Routine, or nullptr when this build has none ("a camera without an
// unpacking routine").
TLoadRawProc KXLoadRawRoutine(TLoadRaw Routine);
const TRawColorStages& KXRawColorStages();

// Whether the sensor data the file holds could fill the visible picture at the densest
// coding the chosen routine reads (so many bits at least for so many samples), as the
// readers' shared bound judges a file cut short: such a file is flagged with what it holds;
// a header that claims more than the file carries is refused before anything is allocated.
bool KXRawDataCanFill(const TCameraRAWState& S, int64_t FileSize);

}  // namespace Kxraw
