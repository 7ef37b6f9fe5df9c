// Start-up of the processing layer.
#include "proc/start.h"

#include "core/prochooks.h"
#include "proc/geometry.h"
#include "proc/quantizer.h"
#include "proc/reduce.h"
#include "proc/resample.h"

namespace Kestrixproc {

void KXProcStart()
{
    TKXProcHooks& hooks = Kxcoreutils::KXProcHooks();
    hooks.CreateQuantizer = [](TKXBitmap* Bitmap, TRGB* ColorMap, int MapLen, int NColors, int Quality,
                               int Method) -> std::unique_ptr<IKXColorIndexer> {
        return std::make_unique<TKXQuantizer>(Bitmap, ColorMap, MapLen, NColors, Quality, Method);
    };
    hooks.ConvertToBWThresholdEx = _ConvertToBWThresholdEx;
    hooks.ConvertToBWOrdered = _ConvertToBWOrdered;
    hooks.ConvertToBWThreshold = _ConvertToBWThreshold;
    hooks.Conv1to24 = _Conv1to24;
    TKXResampleHooks& rs = hooks.Resample;
    rs.SubResample1bitFilteredEx = _SubResample1bitFilteredEx;
    rs.Resample1bitEx = _Resample1bitEx;
    rs.ResampleEx = [](TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TResampleFilter Filter) {
        _ResampleEx(Source, Dest, Filter);
    };
    rs.ResampleAlphaEx = _ResampleAlphaEx;
    rs.BmpStretchEx = [](TKXBaseBitmap* Source, TKXBaseBitmap* Dest) { _KXBmpStretchEx(Source, Dest); };
    hooks.FlipEx = [](TKXBitmap* Bitmap, bool Vertical) { _FlipEx(Bitmap, Vertical ? fdVertical : fdHorizontal); };
    hooks.RotateEx = [](TKXBitmap* Bitmap, double Angle) { _RotateEx(Bitmap, Angle, false, TRGB{}, {}, nullptr); };
}

}  // namespace Kestrixproc
