// The few processing routines that the image model needs: the palette quantizer and the
// black-and-white reductions for format conversion, the resamplers for filtered rendering.
// They live in the processing layer above this one, which installs them here at library
// start; until then the conversions that need them leave their target as allocated and
// rendering ignores its filter.
#pragma once

#include <functional>
#include <memory>

#include "core/coredefs.h"

class TKXBaseBitmap;
class TKXBitmap;
class TBitmap;

// Maps colours to indexes of the colour map the quantizer filled.
class IKXColorIndexer {
public:
    virtual ~IKXColorIndexer() = default;
    virtual int GetRGBIndex(TRGB Color) = 0;
};

// The resamplers filtered rendering goes through (each writes a Dest of the target size).
struct TKXResampleHooks {
    // Area average of the inclusive rectangle of a kx1g Source into a grey kx24RGB Dest.
    std::function<void(TKXBaseBitmap* Source, int x1, int y1, int x2, int y2, TKXBaseBitmap* Dest)>
        SubResample1bitFilteredEx;
    // kx1g Source into kx24RGB grey, or into kx1g for the projections.
    std::function<void(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TResampleFilter Filter)> Resample1bitEx;
    // kx24RGB Source into kx24RGB (kx1g for the projections).
    std::function<void(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TResampleFilter Filter)> ResampleEx;
    // One byte per pixel (alpha layers).
    std::function<void(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TResampleFilter Filter)> ResampleAlphaEx;
    // Nearest neighbour, Dest of Source's format.
    std::function<void(TKXBaseBitmap* Source, TKXBaseBitmap* Dest)> BmpStretchEx;

    bool Installed() const
    {
        return SubResample1bitFilteredEx && Resample1bitEx && ResampleEx && ResampleAlphaEx && BmpStretchEx;
    }
};

struct TKXProcHooks {
    // A quantizer for Bitmap that fills ColorMap[0..MapLen-1] with up to NColors colours.
    std::function<std::unique_ptr<IKXColorIndexer>(TKXBitmap* Bitmap, TRGB* ColorMap, int MapLen, int NColors,
                                                   int Quality, int Method)>
        CreateQuantizer;
    // Fills Dest (kx1g, Source's size) from Source of any format; -1 automatic, -2 entropy.
    std::function<void(TKXBitmap* Source, TKXBitmap* Dest, int Threshold, TProgressRec& Progress)>
        ConvertToBWThresholdEx;
    // Replace a kx24RGB image by its kx1g version.
    std::function<void(TKXBitmap* Bitmap, TProgressRec& Progress)> ConvertToBWOrdered;
    std::function<void(TKXBitmap* Bitmap, int Threshold, TProgressRec& Progress)> ConvertToBWThreshold;
    // Makes Dest a pf24bit bitmap holding Source's 1-bit rows expanded.
    std::function<void(TBitmap* Source, TBitmap* Dest, TProgressRec& Progress)> Conv1to24;
    TKXResampleHooks Resample;
    // Exact mirroring (Vertical false: left-right) of any format, the alpha layer alike.
    std::function<void(TKXBitmap* Bitmap, bool Vertical)> FlipEx;
    // Rotation by a multiple of 90 degrees (counter-clockwise), exact for any format; the
    // alpha layer is left as it is.
    std::function<void(TKXBitmap* Bitmap, double Angle)> RotateEx;
};

namespace Kxcoreutils {
// The installed routines (empty members until the processing layer starts).
TKXProcHooks& KXProcHooks();
}  // namespace Kxcoreutils
