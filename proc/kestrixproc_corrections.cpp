// The processing component's histogram corrections and white balance.
#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "proc/corrections.h"
#include "proc/kestrixproc.h"

using namespace Kestrixproc;

void TKestrixProc::HistEqualize(TRGB LowColor, TRGB HighColor)
{
    ProcessSel({kx24RGB}, "HistEqualize", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _HistEqualize(b, LowColor, HighColor, x1, y1, x2, y2, OnProgress, this);
    });
}

void TKestrixProc::HistAutoEqualize()
{
    ProcessSel({kx24RGB}, "HistAutoEqualize", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _HistAutoEqualize(b, x1, y1, x2, y2, OnProgress, this);
    });
}

void TKestrixProc::Contrast2(double Amount)
{
    ProcessSel({kx24RGB}, "Contrast2", [&](TKXBitmap* b, int, int, int, int) {
        KXContrast2(b, Kxcoreutils::pixels::ToSingle(Amount), OnProgress, this);
    });
}

void TKestrixProc::AdjustLumSatHistogram(double SatPower, double BriPower)
{
    ProcessSel({kx24RGB}, "AdjustLumSatHistogram", [&](TKXBitmap* b, int, int, int, int) {
        KXAutoSBHist(b, Kxcoreutils::pixels::ToSingle(SatPower), Kxcoreutils::pixels::ToSingle(BriPower), OnProgress,
                     this);
    });
}

void TKestrixProc::WhiteBalance_coef(double Red, double Green, double Blue)
{
    const double coef[3] = {Blue, Green, Red};
    ProcessSel({kx24RGB}, "WhiteBalance_coef",
               [&](TKXBitmap* b, int, int, int, int) { KXApplyCoefficients(b, coef, OnProgress, this); });
}

void TKestrixProc::WhiteBalance_GrayWorld()
{
    ProcessSel({kx24RGB}, "WhiteBalance_GrayWorld",
               [&](TKXBitmap* b, int, int, int, int) { KXWhiteBalance_grayworld(b, OnProgress, this); });
}

void TKestrixProc::WhiteBalance_WhiteAt(int X, int Y)
{
    ProcessSel({kx24RGB}, "WhiteBalance_WhiteAt",
               [&](TKXBitmap* b, int, int, int, int) { KXWhiteBalance_3(b, X, Y, OnProgress, this); });
}

void TKestrixProc::WhiteBalance_AutoWhite()
{
    ProcessSel({kx24RGB}, "WhiteBalance_AutoWhite",
               [&](TKXBitmap* b, int, int, int, int) { KXWhiteBalance_2(b, OnProgress, this); });
}

void TKestrixProc::AdjustGainOffset()
{
    ProcessSel({kx24RGB, kx48RGB}, "AdjustGainOffset",
               [&](TKXBitmap* b, int, int, int, int) { KXAdjustGainOffset(b, OnProgress, this); });
}
