// Point operations on kx24RGB images: contrast around the mean colour, HSL and HSV
// offsets, per-channel intensity, gamma, colourising, saturation, tint, a combined
// brightness-contrast-saturation control, a second contrast curve and a level-band
// intensity change.
#pragma once

#include <cstdint>

#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixproc {

// The channels an operation touches: a set of TKXChannel, bit (1 << channel).
enum TKXChannel : uint8_t { kxcRed, kxcGreen, kxcBlue };
using TKXChannels = uint8_t;
constexpr TKXChannels kxcAllChannels = (1u << kxcRed) | (1u << kxcGreen) | (1u << kxcBlue);

// Rectangle workers: x2 and y2 exclusive, the rectangle clipped to the image; an image
// that is not kx24RGB is left alone. After each row they report
// Trunc((row - y1 + 1) x 100 / (y2 - 1 - y1 + 0.5)).

// Each channel moves away from (Contrast > 0) or toward (Contrast < 0) its mean: the
// factor is (Contrast / 10 + 1), or (1 - sqrt(-Contrast) / 10) below 0, in 16.16 fixed
// point. -100 makes every channel its mean; 0 changes nothing.
void _ContrastRGB(TKXBitmap* Bitmap, int Contrast, int RMean, int GMean, int BMean, int x1, int y1, int x2, int y2,
                  const TKXProgressEvent& OnProgress, TObject* Sender);
// Adds Hue / 360, Sat / 100 and Lum / 100 to each pixel's HSL (hue wrapped once,
// saturation and lightness clamped).
void _HSLvar(TKXBitmap* Bitmap, int Hue, int Sat, int Lum, int x1, int y1, int x2, int y2,
             const TKXProgressEvent& OnProgress, TObject* Sender);
// Adds Hue degrees and Sat, Val on the 0..99 scale to each pixel's HSV.
void _HSVvar(TKXBitmap* Bitmap, int Hue, int Sat, int Val, int x1, int y1, int x2, int y2,
             const TKXProgressEvent& OnProgress, TObject* Sender);
// Adds R, G and B to the channels, clamped to 0..255.
void _IntensityRGBall(TKXBitmap* Bitmap, int R, int G, int B, int x1, int y1, int x2, int y2,
                      const TKXProgressEvent& OnProgress, TObject* Sender);

// Whole-image workers: every pixel; other formats than kx24RGB are left alone. After
// each row they report Trunc(row / Height x 100), row counted from 0.

// Level i becomes Round((i / 255) ^ (1 / Gamma) x 255) in the chosen channels. A gamma
// that is not above 0 changes nothing.
void _KXGammaCorrect(TKXBitmap* Bitmap, double Gamma, TKXChannels Channels, const TKXProgressEvent& OnProgress,
                     TObject* Sender);
// Each pixel becomes the HSV colour (Hue, Saturation, V), V its grey level scaled to
// 0..99 and multiplied by Luminosity.
void _Colorize(TKXBitmap* Bitmap, int Hue, int Saturation, double Luminosity, const TKXProgressEvent& OnProgress,
               TObject* Sender);
// Scales the chroma by Amount / 100 around the luma: 100 keeps colours, 0 gives grey.
void KXAdjustSaturation(TKXBitmap* Bitmap, int Amount, const TKXProgressEvent& OnProgress, TObject* Sender);
// Rotates the chroma plane by Angle degrees.
void KXAdjustTint(TKXBitmap* Bitmap, int Angle, const TKXProgressEvent& OnProgress, TObject* Sender);
// BFactor and SFactor are 8.8 fixed point (256 = unchanged); Contrast in -100..100
// (0 = unchanged) pivots around level 170. Saturation scales each channel's distance from
// the pixel's mean first, then brightness and contrast apply.
void KXAdjustBrightnessContrastSaturation(TKXBitmap* Bitmap, int BFactor, int Contrast, int SFactor,
                                          const TKXProgressEvent& OnProgress, TObject* Sender);
// A contrast curve around level Center + 100: Amount in -255..255 (0 changes nothing),
// Center in -100..100; only the chosen channels change.
void _Contrast3(TKXBitmap* Bitmap, int Amount, int Center, bool Red, bool Green, bool Blue,
                const TKXProgressEvent& OnProgress, TObject* Sender);
// Raises (Amount > 0) or lowers the levels FromLevel..ToLevel by a tent that peaks at
// their middle, either on the chosen channels' own levels or, with Luminance, by the
// pixel's mean level. Nothing unless FromLevel < ToLevel - 1, FromLevel <> 255,
// ToLevel <> 0 and Amount <> 0.
void _Intensity(TKXBitmap* Bitmap, int FromLevel, int ToLevel, int Amount, bool Luminance, bool Red, bool Green,
                bool Blue, const TKXProgressEvent& OnProgress, TObject* Sender);

}  // namespace Kestrixproc
