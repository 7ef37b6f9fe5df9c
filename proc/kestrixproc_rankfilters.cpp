// The processing component's morphology, rank and Wallis filter methods.
#include <string>

#include "core/bitmap.h"
#include "proc/kestrixproc.h"
#include "proc/rankfilters.h"

using namespace Kestrixproc;

void TKestrixProc::Morph(const char* Name, int WinSize, int Type, int Iterations, int Operation)
{
    ProcessSel({}, Name + std::to_string(WinSize), [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        if (b->GetPixelFormat() == kx24RGB)
            _MorphFilter(b, WinSize, Type, x1, y1, x2, y2, OnProgress, this);
        else if (b->GetPixelFormat() == kx1g)
            KXmorph1bit(b, Iterations, Operation, WinSize, true, OnProgress, this);
    });
}

void TKestrixProc::Maximum(int WinSize) { Morph("Maximum ", WinSize, 0, 1, 1); }
void TKestrixProc::Minimum(int WinSize) { Morph("Minimum ", WinSize, 1, 1, 2); }
void TKestrixProc::Opening(int WinSize) { Morph("Opening ", WinSize, 2, 2, 4); }
void TKestrixProc::Closing(int WinSize) { Morph("Closing ", WinSize, 3, 2, 3); }

void TKestrixProc::MedianFilter(int WinWidth, int WinHeight, int Offset, int Gain, int Sharpness, int Threshold,
                                TKXMedFilType Type)
{
    ProcessSel({kx24RGB}, "MedianFilter", [&](TKXBitmap* b, int, int, int, int) {
        _KXMedianFilter(b, WinWidth, WinHeight, Offset, Gain, Sharpness, Threshold, Type, OnProgress, this);
    });
}

void TKestrixProc::WallisFilter(int WinWidth, int WinHeight, int Mean, int StDev, double Gain, int Alpha,
                                int MaxStDev, bool Binarize)
{
    ProcessSel({kx24RGB}, "WallisFilter", [&](TKXBitmap* b, int, int, int, int) {
        _KXWallisFilter(b, WinWidth, WinHeight, Mean, StDev, Gain, Alpha, MaxStDev, Binarize, OnProgress, this);
    });
}
