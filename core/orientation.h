// Turning an image stored with an EXIF orientation into its upright form.
#pragma once

class TKXBitmap;

namespace Kxcoreutils {

// Exact flips and quarter turns for every pixel format, the alpha layer turned alike.
// Orientations as EXIF defines them: 2 mirror, 3 half turn, 4 vertical mirror,
// 5 transpose, 6 quarter turn clockwise, 7 transverse, 8 quarter turn counter-clockwise;
// any other value leaves the image.
void KXAdjustEXIFOrientation(TKXBitmap* Bitmap, int Orientation);

}  // namespace Kxcoreutils
