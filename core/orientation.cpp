// EXIF orientation: exact flips and quarter turns of any pixel format, with the alpha
// layer, done by the processing layer's mirroring and rotation.
#include "core/orientation.h"

#include <memory>

#include "core/bitmap.h"
#include "core/prochooks.h"

namespace Kxcoreutils {

namespace {

// Turns the image and its alpha layer by a multiple of 90 degrees.
void Turn(const TKXProcHooks& Hooks, TKXBitmap* Bitmap, double Angle)
{
    std::unique_ptr<TKXBitmap> alpha;
    bool full = false;
    if (Bitmap->GetHasAlphaChannel()) {
        alpha = std::make_unique<TKXBitmap>();
        alpha->Assign(Bitmap->GetAlphaChannel());
        full = Bitmap->GetAlphaChannel()->Full;
        Hooks.RotateEx(alpha.get(), Angle);
    }
    Hooks.RotateEx(Bitmap, Angle);
    if (alpha) {
        Bitmap->GetAlphaChannel()->Assign(alpha.get());
        Bitmap->GetAlphaChannel()->Full = full;
    }
}

}  // namespace

void KXAdjustEXIFOrientation(TKXBitmap* Bitmap, int Orientation)
{
    if (!Bitmap || Orientation < 2 || Orientation > 8 || Bitmap->IsEmpty() || Bitmap->GetPixelFormat() == kxnull)
        return;
    const TKXProcHooks& hooks = KXProcHooks();
    if (!hooks.FlipEx || !hooks.RotateEx)
        return;
    switch (Orientation) {
    case 2: hooks.FlipEx(Bitmap, false); break;
    case 3: Turn(hooks, Bitmap, 180); break;
    case 4: hooks.FlipEx(Bitmap, true); break;
    case 5:  // transpose: a quarter turn counter-clockwise, then top to bottom
        Turn(hooks, Bitmap, 90);
        hooks.FlipEx(Bitmap, true);
        break;
    case 6: Turn(hooks, Bitmap, -90); break;
    case 7:  // transverse: a quarter turn counter-clockwise, then left to right
        Turn(hooks, Bitmap, 90);
        hooks.FlipEx(Bitmap, false);
        break;
    case 8: Turn(hooks, Bitmap, 90); break;
    default: break;
    }
}

}  // namespace Kxcoreutils
