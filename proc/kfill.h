// Noise removal on 1-bit images: isolated pixels by a 3 x 3 count, and the kFill filter.
#pragma once

class TKXBitmap;

namespace Kestrixproc {

// Pixels of the rectangle [x1, x2) x [y1, y2) whose bit equals PixelValue (any non-zero
// value meaning a set bit) and that have at most MaxCount - 1 such neighbours in the
// rectangle take the other value. kx1g only; nothing for MaxCount 0.
void _KXRemoveIsolatedPixels1Bit(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, int PixelValue, int MaxCount);

// kFill with windows of 3..K pixels (K 3..7), alternating OFF-fills (clearing set specks)
// and ON-fills (filling clear holes) for at most MaxIterations sub-iterations (252 at
// most, as the change markers must stay apart). Invert swaps the roles of set and clear
// bits. The outermost rows and columns keep their bits. kx1g only.
void _kf_kfill(TKXBitmap* Bitmap, bool CheckConnectivity, bool StrictOffFill, int MaxIterations, int K, bool Invert);

}  // namespace Kestrixproc
