// Mirroring and rotation: exact flips and quarter turns of every pixel format, the
// three-shear rotation, the interpolating rotation and the nearest-neighbour rotation of
// 1-bit and 8-bit images, with the unit-wide rotation mode.
#pragma once

#include <cstdint>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "platform/color.h"

class TBitmap;
class TObject;

namespace Kestrixproc {

enum TFlipDir : uint8_t { fdHorizontal, fdVertical };
enum TKXAntialiasMode : uint8_t { kxrFast, kxrBilinear, kxrBicubic };

// The rotation mode shared by every caller: 0 rotation, 1 horizontal shear only (the height
// stays), 2 vertical shear only (the width stays). Other values are ignored. Readers on job
// threads (the EXIF fix) may see it change at any time.
int KXGetRotMode();
void KXSetRotMode(int Mode);

// Mirrors in place, then the alpha layer alike. Every pixel format.
void _FlipEx(TKXBitmap* Bitmap, TFlipDir Direction);

// Three-shear rotation in place by Angle degrees (positive: counter-clockwise on screen).
// Whole multiples of 90 are exact. kx24RGB and kx8g blend when Antialias is set; kx1g goes
// to _rotate1bitEx; kx8p moves whole indexes with the palette entry nearest Background
// around them; the other formats move whole pixels. The format never changes. A NaN or
// infinite angle does nothing. The alpha layer is left as it is.
void _RotateEx(TKXBitmap* Bitmap, double Angle, bool Antialias, TRGB Background, const TKXProgressEvent& OnProgress,
               TObject* Sender);
// The same for kx8g and kx8p (Background a byte); other formats: nothing.
void _RotateEx8(TKXBitmap* Bitmap, double Angle, bool Antialias, int Background, const TKXProgressEvent& OnProgress,
                TObject* Sender);

// Interpolating rotation (Mode kxrBilinear or kxrBicubic) of a kx24RGB image, resp. of one
// byte per pixel, in place. Rows are filled on Threads threads (0: one per processor this
// thread may run on); the result is the same at any count. Progress comes from the calling
// thread.
void _KXQRotate(TKXBitmap* Bitmap, double Angle, TColor Background, TKXAntialiasMode Mode,
                const TKXProgressEvent& OnProgress, TObject* Sender, int Threads = 0);
void _KXQRotate8(TKXBitmap* Bitmap, double Angle, int Background, TKXAntialiasMode Mode, int Threads = 0);

// Nearest-neighbour rotation of a kx1g image in place; 90, -90, 270, 180 and -180 are exact
// turns. Bits outside the turned image are set when WhiteBackground is non-zero.
void _rotate1bitEx(TKXBitmap* Bitmap, double Angle, int WhiteBackground, TProgressRec& Progress);
// The same on a 1-bit platform bitmap.
void _rotate1bit(TBitmap* Bitmap, double Angle, int WhiteBackground, TProgressRec& Progress);
// The same geometry for kx8g and kx8p, Background where nothing maps; other formats: nothing.
void _rotate8bit(TKXBitmap* Bitmap, double Angle, uint8_t Background);

// Quarter turns into Dest (Source's format, Height x Width). Without "o" counter-clockwise:
// Dest(x, y) = Source(Width - 1 - y, x); with "o" clockwise: Dest(x, y) = Source(y, Height - 1 - x).
// _Rot90Ex and _Rot90oEx take kx24RGB, the "8" variants one byte per pixel; other formats:
// nothing.
void _Rot90Ex(TKXBitmap* Source, TKXBitmap* Dest);
void _Rot90oEx(TKXBitmap* Source, TKXBitmap* Dest);
void _Rot90Ex8(TKXBitmap* Source, TKXBitmap* Dest);
void _Rot90oEx8(TKXBitmap* Source, TKXBitmap* Dest);
// The same on 24-bit platform bitmaps; Dest takes Source's pixel format.
void _Rot90(TBitmap* Source, TBitmap* Dest);
void _Rot90o(TBitmap* Source, TBitmap* Dest);

// Bit x of a 1-bit row, most significant bit first.
inline bool _GetPixelbw(const uint8_t* Row, int x)
{
    return (Row[x >> 3] & (0x80 >> (x & 7))) != 0;
}
inline void _SetPixelbw(uint8_t* Row, int x, bool Value)
{
    if (Value)
        Row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    else
        Row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}

// Lens correction of a kx24RGB image: each channel samples along the radius at
// f(r) = a r^3 + b r^2 + c r + d times the distance from the centre (r in units of half
// the shorter side); black where the source point leaves the image.
void _KXRadialStretch(TKXBitmap* Bitmap, double aRed, double bRed, double cRed, double dRed, double aGreen,
                      double bGreen, double cGreen, double dGreen, double aBlue, double bBlue, double cBlue,
                      double dBlue, const TKXProgressEvent& OnProgress, TObject* Sender);

}  // namespace Kestrixproc
