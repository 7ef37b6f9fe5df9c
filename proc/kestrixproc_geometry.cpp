// The processing component's geometry and canvas methods: mirroring, rotation, canvas
// size, cropping, tiling and the radial stretch.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/sysutils.h"
#include "platform/exceptions.h"
#include "proc/geometry.h"
#include "proc/kestrixproc.h"

using namespace Kestrixproc;

namespace {

// An image of W x H in Like's format with Like's palette.
std::unique_ptr<TKXBitmap> ImageLike(TKXBitmap* Like, int W, int H)
{
    auto b = std::make_unique<TKXBitmap>(W, H, Like->GetPixelFormat());
    if (Like->GetPixelFormat() == kx8p) {
        for (int i = 0; i < 256; ++i)
            b->SetPalette(i, Like->GetPalette(i));
        b->PaletteColors = Like->PaletteColors;
    }
    return b;
}

// A product of a side by a count that the image record's int sizes cannot hold raises as
// the record does for an image too large.
int CanvasSide(int Side, int Count)
{
    const int64_t v = int64_t(Side) * Count;
    if (v > INT32_MAX)
        throw EOutOfMemory("Image too large: " + std::to_string(v) + " pixels on one side");
    return static_cast<int>(v);
}

}  // namespace

void TKestrixProc::Flip(TFlipDir Direction)
{
    ProcessWhole({}, "Flip", [&](TKXBitmap* b) { _FlipEx(b, Direction); });
}

void TKestrixProc::Rotate(double Angle, bool Antialias, TKXAntialiasMode AntialiasMode, TColor Background)
{
    if (Angle == 0 || !std::isfinite(Angle) || !MakeConsistentBitmap({}))
        return;
    if (FAutoUndo)
        SaveUndoCaptioned("Rotate " + Kxcoreutils::KXFloatToStr(Angle), kxuImage);
    if (Background == -1)
        Background = GetReBackground();
    TKXBitmap* b = FBitmap;
    std::unique_ptr<TKXBitmap> alpha;
    if (b->GetHasAlphaChannel()) {
        alpha = std::make_unique<TKXBitmap>();
        alpha->Assign(b->GetAlphaChannel());
    }
    const bool whole90 = Angle == std::trunc(Angle) && Kxcoreutils::pixels::TruncValue(Angle) % 90 == 0;
    if (Antialias && AntialiasMode != kxrFast && !whole90 && b->GetPixelFormat() == kx24RGB) {
        if (alpha)
            _KXQRotate8(alpha.get(), Angle, 0, AntialiasMode);
        _KXQRotate(b, Angle, Background, AntialiasMode, OnProgress, this);
    } else {
        if (alpha) {
            if (b->GetPixelFormat() == kx1g)
                _rotate8bit(alpha.get(), Angle, 0);
            else
                _RotateEx8(alpha.get(), Angle, Antialias, 0, {}, nullptr);
        }
        _RotateEx(b, Angle, Antialias, TColor2TRGB(Background), OnProgress, this);
    }
    if (alpha) {
        b->GetAlphaChannel()->Assign(alpha.get());
        b->GetAlphaChannel()->SyncFull();
    }
    Update();
    DoFinishWork();
}

void TKestrixProc::SetRotMode(int Mode)
{
    KXSetRotMode(Mode);
}

void TKestrixProc::ImageResize(int NewWidth, int NewHeight, TKXHAlign HAlign, TKXVAlign VAlign)
{
    if (NewWidth <= 0 || NewHeight <= 0 || !MakeConsistentBitmap({}))
        return;
    if (FAutoUndo)
        SaveUndoCaptioned("ImageResize " + std::to_string(NewWidth) + "," + std::to_string(NewHeight), kxuImage);
    const double background = GetReBackground();
    TKXBitmap* b = FBitmap;
    if (b->GetWidth() < 2 && b->GetHeight() < 2 && !b->IsEmpty())
        b->Fill(background);
    b->Resize(NewWidth, NewHeight, background, 255, HAlign, VAlign);
    Update();
    DoFinishWork();
}

void TKestrixProc::Crop(int x1, int y1, int x2, int y2)
{
    if (!MakeConsistentBitmap({}))
        return;
    if (FAutoUndo)
        SaveUndoCaptioned("Crop", kxuImage);
    TKXBitmap* b = FBitmap;
    // The rectangle is limited to the image: a part outside would have no content.
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, b->GetWidth() - 1);
    y2 = std::min(y2, b->GetHeight() - 1);
    if (x2 >= x1 && y2 >= y1) {
        const int w = x2 - x1 + 1, h = y2 - y1 + 1;
        std::unique_ptr<TKXBitmap> temp = ImageLike(b, w, h);
        b->CopyRectTo(temp.get(), x1, y1, 0, 0, w, h);
        std::unique_ptr<TKXBitmap> alpha;
        if (b->GetHasAlphaChannel()) {
            alpha = std::make_unique<TKXBitmap>(w, h, kx8g);
            b->GetAlphaChannel()->CopyRectTo(alpha.get(), x1, y1, 0, 0, w, h);
        }
        b->AssignImage(temp.get());
        if (alpha) {
            b->GetAlphaChannel()->AssignImage(alpha.get());
            b->GetAlphaChannel()->SyncFull();
        }
    }
    Update();
    DoFinishWork();
}

void TKestrixProc::AutoCrop(int Tolerance, TRGB Background)
{
    if (!MakeConsistentBitmap({}))
        return;
    TKXBitmap* b = FBitmap;
    const int W = b->GetWidth(), H = b->GetHeight();
    if (W < 1 || H < 1)
        return;
    auto isBackground = [&](int x, int y) {
        const TRGB c = b->GetPixels(x, y);
        return std::abs(c.r - Background.r) <= Tolerance && std::abs(c.g - Background.g) <= Tolerance &&
               std::abs(c.b - Background.b) <= Tolerance;
    };
    int x1 = 0, y1 = 0;
    bool found = false;
    for (int y = 0; y < H && !found; ++y)
        for (int x = 0; x < W; ++x)
            if (!isBackground(x, y)) {
                y1 = y;
                x1 = x;
                found = true;
                break;
            }
    for (int y = y1; y < H; ++y)
        for (int x = 0; x < x1; ++x)
            if (!isBackground(x, y)) {
                x1 = x;
                break;
            }
    int x2 = x1;
    for (int y = y1; y < H; ++y)
        for (int x = W - 1; x > x2; --x)
            if (!isBackground(x, y)) {
                x2 = x;
                break;
            }
    int y2 = H - 1;
    found = false;
    for (int y = H - 1; y >= 0 && !found; --y)
        for (int x = 0; x < W; ++x)
            if (!isBackground(x, y)) {
                y2 = y;
                found = true;
                break;
            }
    Crop(x1, y1, x2, y2);
}

void TKestrixProc::MakeTile(int TilesX, int TilesY)
{
    if (TilesX <= 0 || TilesY <= 0 || !MakeConsistentBitmap({}))
        return;
    TKXBitmap* b = FBitmap;
    const int W = b->GetWidth(), H = b->GetHeight();
    if (W < 1 || H < 1)
        return;
    const int newW = CanvasSide(W, TilesX), newH = CanvasSide(H, TilesY);
    b->Resize(newW, newH, 0, 255, kxhLeft, kxvTop);
    std::unique_ptr<TKXBitmap> cell = ImageLike(b, W, H);
    b->CopyRectTo(cell.get(), 0, 0, 0, 0, W, H);
    std::unique_ptr<TKXBitmap> cellAlpha;
    if (b->GetHasAlphaChannel()) {
        cellAlpha = std::make_unique<TKXBitmap>(W, H, kx8g);
        b->GetAlphaChannel()->CopyRectTo(cellAlpha.get(), 0, 0, 0, 0, W, H);
    }
    for (int f = 0; f < TilesY; ++f)
        for (int e = 0; e < TilesX; ++e) {
            if (e == 0 && f == 0)
                continue;
            cell->CopyRectTo(b, 0, 0, W * e, H * f, W, H);
            if (cellAlpha)
                cellAlpha->CopyRectTo(b->GetAlphaChannel(), 0, 0, W * e, H * f, W, H);
        }
    Update();
    DoFinishWork();
}

void TKestrixProc::RadialStretch(double aRed, double bRed, double cRed, double dRed, double aGreen, double bGreen,
                                 double cGreen, double dGreen, double aBlue, double bBlue, double cBlue, double dBlue)
{
    ProcessSel({kx24RGB}, "RadialStretch", [&](TKXBitmap* b, int, int, int, int) {
        _KXRadialStretch(b, aRed, bRed, cRed, dRed, aGreen, bGreen, cGreen, dGreen, aBlue, bBlue, cBlue, dBlue,
                         OnProgress, this);
    });
}
