// The processing component's colour adjustments: each runs its worker through the
// selection-aware frame.
#include <string>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "proc/coloradjust.h"
#include "proc/histogram.h"
#include "proc/kestrixproc.h"

using namespace Kestrixproc;

namespace {

std::string Joined(int a, int b, int c)
{
    return std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
}

// Trunc((Percent / 100 + 1) x 256): a percentage as an 8.8 fixed-point factor, saturated
// to the int range.
int Factor88(int Percent)
{
    const long double v = (Percent / 100.0L + 1) * 256;
    int r;
    if (KXIntOutOfRange(v, r))
        return r;
    return static_cast<int>(v);
}

}  // namespace

void TKestrixProc::Contrast(int Contrast)
{
    ProcessSel({kx24RGB}, "Contrast " + std::to_string(Contrast), [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        // The means of the whole image, also when a selection is processed.
        int r = 0, g = 0, bl = 0;
        _GetMediaContrastRGB(FBitmap, r, g, bl);
        _ContrastRGB(b, Contrast, r, g, bl, x1, y1, x2, y2, OnProgress, this);
    });
}

void TKestrixProc::HSLvar(int Hue, int Sat, int Lum)
{
    ProcessSel({kx24RGB}, "HSLvar " + Joined(Hue, Sat, Lum), [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _HSLvar(b, Hue, Sat, Lum, x1, y1, x2, y2, OnProgress, this);
    });
}

void TKestrixProc::HSVvar(int Hue, int Sat, int Val)
{
    ProcessSel({kx24RGB}, "HSVvar " + Joined(Hue, Sat, Val), [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _HSVvar(b, Hue, Sat, Val, x1, y1, x2, y2, OnProgress, this);
    });
}

void TKestrixProc::IntensityRGBall(int R, int G, int B)
{
    ProcessSel({kx24RGB}, "IntensityRGBall " + Joined(R, G, B), [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _IntensityRGBall(b, R, G, B, x1, y1, x2, y2, OnProgress, this);
    });
}

void TKestrixProc::GammaCorrect(double Gamma, TKXChannels Channels)
{
    if (!(Gamma > 0))
        return;
    ProcessSel({kx24RGB}, "GammaCorrect",
               [&](TKXBitmap* b, int, int, int, int) { _KXGammaCorrect(b, Gamma, Channels, OnProgress, this); });
}

void TKestrixProc::Colorize(int Hue, int Saturation, double Luminosity)
{
    ProcessSel({kx24RGB}, "Colorize", [&](TKXBitmap* b, int, int, int, int) {
        _Colorize(b, Hue, Saturation, Luminosity, OnProgress, this);
    });
}

void TKestrixProc::AdjustSaturation(int Amount)
{
    // Amount + 100 without overflowing near the top of the int range.
    const int a = Amount > INT32_MAX - 100 ? INT32_MAX : Amount + 100;
    ProcessSel({kx24RGB}, "AdjustSaturation",
               [&](TKXBitmap* b, int, int, int, int) { KXAdjustSaturation(b, a, OnProgress, this); });
}

void TKestrixProc::AdjustTint(int Angle)
{
    ProcessSel({kx24RGB}, "AdjustTint",
               [&](TKXBitmap* b, int, int, int, int) { KXAdjustTint(b, Angle, OnProgress, this); });
}

void TKestrixProc::AdjustBrightnessContrastSaturation(int Brightness, int Contrast, int Saturation)
{
    const int bFactor = Factor88(Brightness), sFactor = Factor88(Saturation);
    ProcessSel({kx24RGB}, "AdjustBrightnessContrastSaturation", [&](TKXBitmap* b, int, int, int, int) {
        KXAdjustBrightnessContrastSaturation(b, bFactor, Contrast, sFactor, OnProgress, this);
    });
}

void TKestrixProc::Contrast3(int Amount, int Center, bool Red, bool Green, bool Blue)
{
    ProcessSel({kx24RGB}, "Contrast3", [&](TKXBitmap* b, int, int, int, int) {
        _Contrast3(b, Amount, Center, Red, Green, Blue, OnProgress, this);
    });
}

void TKestrixProc::Intensity(int FromLevel, int ToLevel, int Amount, bool Luminance, bool Red, bool Green, bool Blue)
{
    ProcessSel({kx24RGB}, "Intensity", [&](TKXBitmap* b, int, int, int, int) {
        _Intensity(b, FromLevel, ToLevel, Amount, Luminance, Red, Green, Blue, OnProgress, this);
    });
}
