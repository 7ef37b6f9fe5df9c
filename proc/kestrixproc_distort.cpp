// The processing component's bump mapping, lens and wave methods.
#include "core/bitmap.h"
#include "proc/distort.h"
#include "proc/kestrixproc.h"

using namespace Kestrixproc;

TProgressRec TKestrixProc::ProgressRecord()
{
    TProgressRec p;
    p.OnProgress = OnProgress;
    p.Sender = this;
    return p;
}

void TKestrixProc::BumpMapping(int X, int Y, int Width, int Height, int Src, TRGB Color)
{
    ProcessSel({kx24RGB}, "BumpMapping", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        TProgressRec p = ProgressRecord();
        _BumpMapping(b, X, Y, Width, Height, Src, Color, x1, y1, x2, y2, p);
    });
}

void TKestrixProc::Lens(int X, int Y, int Width, int Height, double Refraction)
{
    ProcessSel({kx24RGB}, "Lens", [&](TKXBitmap* b, int, int, int, int) {
        TProgressRec p = ProgressRecord();
        _lens(b, X, Y, Width, Height, Refraction, p);
    });
}

void TKestrixProc::Wave(int Amplitude, int Wavelength, int Phase, bool Reflect)
{
    ProcessSel({kx24RGB}, "Wave", [&](TKXBitmap* b, int, int, int, int) {
        TProgressRec p = ProgressRecord();
        _wave(b, Amplitude, Wavelength, Phase, Reflect, p);
    });
}
