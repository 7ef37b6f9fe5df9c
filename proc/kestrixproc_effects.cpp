// The processing component's shadow, painting, blur, sharpening and red-eye methods.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/kxview.h"
#include "core/sysutils.h"
#include "platform/canvas.h"
#include "proc/gaussblur.h"
#include "proc/kestrixproc.h"
#include "proc/shadows.h"

using namespace Kestrixproc;

// ---------------------------------------------------------------------------
// Shadows and rounded corners

void TKestrixProc::AddSoftShadow(double Radius, int OffsetX, int OffsetY, bool AdaptSize, TColor Color)
{
    ProcessWhole({}, "AddSoftShadow", [&](TKXBitmap* b) {
        _KXAddSoftShadow(b, Radius, OffsetX, OffsetY, AdaptSize, TColor2TRGB(Color), OnProgress, this);
    });
}

void TKestrixProc::AddInnerShadow(double Radius, int OffsetX, int OffsetY, TColor Color)
{
    ProcessWhole({}, "AddInnerShadow", [&](TKXBitmap* b) {
        _KXAddInnerShadow(b, Radius, OffsetX, OffsetY, TColor2TRGB(Color), OnProgress, this);
    });
}

void TKestrixProc::RoundImage(int Rx, int Ry)
{
    ProcessSel({}, "RoundImage", [&](TKXBitmap* b, int, int, int, int) { _KXRoundImage(b, Rx, Ry, OnProgress, this); });
}

// ---------------------------------------------------------------------------
// Painting

void TKestrixProc::PaintMark(int Gap, TRGB Color)
{
    ProcessSel({}, "PaintMark", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _PaintMark(b, x1, y1, x2, y2, Gap, Color, OnProgress, this);
    });
}

void TKestrixProc::Fill(TRGB Color)
{
    ProcessSel({}, "Fill", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _Fill(b, x1, y1, x2, y2, Color, OnProgress, this);
    });
}

void TKestrixProc::PaintPenMarker(int X, int Y, int Width, TColor Color, TColor BaseColor, int Tolerance)
{
    if (!MakeConsistentBitmap({kx24RGB}) || FBitmap->GetPixelFormat() != kx24RGB)
        return;
    const int w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    if (X < 0 || Y < 0 || X >= w || Y >= h)
        return;
    const TRGB paint = TColor2TRGB(Color), base = TColor2TRGB(BaseColor);
    TKXBitmap* alpha = FBitmap->GetHasAlphaChannel() ? FBitmap->GetAlphaChannel() : nullptr;
    KXPenMarkerPoints(X, Y, Width, w, h, [&](int x, int y) {
        TRGB& p = *FBitmap->GetPPixels_kx24RGB(x, y);
        const int d = imax(imax(std::abs(p.r - base.r), std::abs(p.g - base.g)), std::abs(p.b - base.b));
        if (d > Tolerance)
            return;
        p = paint;
        if (alpha)
            alpha->SetPixels_kx8(x, y, 255);
    });
    // Only the marker's rectangle on the screen is repainted; a view that does not map its
    // image onto the screen repaints its whole client area.
    if (FAttachedKestrix) {
        int sx = X, sy = Y;
        double zoom = 100;
        if (FAttachedKestrix->BitmapToClient(sx, sy, zoom)) {
            const double d = std::nearbyint((std::max(Width / 2, 0) + 1) * zoom / 100.0);
            auto clip = [](double v) { return static_cast<int>(std::clamp<double>(v, INT_MIN, INT_MAX)); };
            FAttachedKestrix->UpdateRect(Rect(clip(sx - d), clip(sy - d), clip(sx + d + 1.0), clip(sy + d + 1.0)));
        } else {
            FAttachedKestrix->UpdateRect(
                Rect(0, 0, FAttachedKestrix->GetClientWidth(), FAttachedKestrix->GetClientHeight()));
        }
    }
}

// ---------------------------------------------------------------------------
// Blur, sharpening and red-eye removal

void TKestrixProc::Blur(double Radius)
{
    ProcessSel({kx8g, kx24RGB}, "Blur " + Kxcoreutils::KXFloatToStr(Radius),
               [&](TKXBitmap* b, int, int, int, int) { _KXGBlur(b, Radius, OnProgress, this); });
}

void TKestrixProc::Sharpen(int Amount, int Size)
{
    ProcessSel({kx24RGB}, "Sharpen", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _Sharpen(b, x1, y1, x2, y2, Amount, Size, OnProgress, this);
    });
}

void TKestrixProc::RemoveRedEyes()
{
    ProcessSel({kx24RGB}, "RemoveRedEyes", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _KXRemoveRedEyes(b, x1, y1, x2, y2, OnProgress, this);
    });
}
