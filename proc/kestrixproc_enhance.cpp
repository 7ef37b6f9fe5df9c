// The processing component's automatic enhancement methods.
#include "core/bitmap.h"
#include "proc/enhance.h"
#include "proc/kestrixproc.h"

using namespace Kestrixproc;

void TKestrixProc::AutoImageEnhance1(int SampleWidth, int SlopeAngle, int LimitPercent, int Radius)
{
    ProcessSel({kx24RGB}, "AutoImageEnhance1", [&](TKXBitmap* b, int, int, int, int) {
        KXACE(b, SampleWidth, SlopeAngle, LimitPercent, Radius, OnProgress, this);
    });
}

void TKestrixProc::AutoImageEnhance2(int NScales, int ScalesMode, double Dynamic, int Scale, bool LumaOnly)
{
    ProcessSel({kx24RGB}, "AutoImageEnhance2", [&](TKXBitmap* b, int, int, int, int) {
        KXRetinex(b, NScales, ScalesMode, Kxcoreutils::pixels::ToSingle(Dynamic), Scale, LumaOnly, OnProgress, this);
    });
}

void TKestrixProc::AutoSharp(int Intensity, double Rate)
{
    ProcessSel({kx24RGB}, "AutoSharp",
               [&](TKXBitmap* b, int, int, int, int) { KXAutoSharp(b, Intensity, Rate, OnProgress, this); });
}
