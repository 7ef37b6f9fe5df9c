// TKXMask: the selection of a view and the transparency mask of filters and codecs. A
// 1-bit or 8-bit raster with the bounding rectangle of its set pixels, polygon filling,
// the animated outline and outside shading of a zoomed view, and copies through it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/workbitmap.h"
#include "platform/color.h"
#include "platform/geometry.h"
#include "platform/object.h"

class TKXBitmap;
class TBitmap;
class TCanvas;

class TKXMask : public TObject {
public:
    // A point with this X ends one polygon of a list and starts the next.
    static constexpr int32_t PolygonSeparator = 0xFFFFF;
    // X1 and Y1 of an empty rectangle.
    static constexpr int32_t EmptyRectX1 = 2147483647;

    TKXMask();
    ~TKXMask() override;

    // ---- storage ----

    // Zeroed pixels of 1 or 8 bits. Another bit count or a size of 0 or less leaves the
    // mask without bits; a size over the limits raises EOutOfMemory and leaves it without bits.
    void AllocateBits(int Width, int Height, int BitsPerPixel);
    void FreeBits();
    // A new zeroed block keeping the overlapping top-left pixels.
    void Resize(int Width, int Height);
    // nullptr does nothing.
    void Assign(TKXMask* Mask);

    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    int GetBitsPerPixel() const { return FBitsPerPixel; }
    int GetRowLen() const { return FRowLen; }
    // The block, rows bottom-up; nullptr without bits.
    uint8_t* GetBits() const { return FBits.get(); }
    // Row y (0 = top); nullptr outside the rows.
    uint8_t* GetScanLine(int y) const;

    // ---- pixels ----

    // The bit (0 or 1) or the byte; 0 outside.
    int GetPixel(int x, int y) const;
    bool IsPointInside(int x, int y) const { return GetPixel(x, y) != 0; }
    // Ignored outside; a non-zero Value grows the rectangle.
    void SetPixel(int x, int y, int Value);
    // Every byte of the block; the rectangle is left as it is.
    void Fill(uint8_t Value);
    // Fill(0) and an empty rectangle.
    void Empty();
    void SyncRect();
    void SyncFull();
    bool IsEmpty() const { return X1 == EmptyRectX1; }

    // ---- drawing ----

    // Clamped to the mask; 1-bit masks set the bits whatever Value is. Rectangle unchanged.
    void DrawHorizontalLine(int Value, int x1, int y, int x2);
    // Several polygons split at PolygonSeparator points, then SyncFull.
    void DrawPolygon(int Value, const TPoint* Points, int Count);
    void DrawPolygon(int Value, const std::vector<TPoint>& Points)
    {
        DrawPolygon(Value, Points.data(), static_cast<int>(Points.size()));
    }
    void DrawSinglePolygon(int Value, const TPoint* Points, int Count);
    // Moves the selected pixels. Without Clip, dx and dy come back limited so that the
    // rectangle stays inside; with Clip, the rectangle is cut instead.
    void TranslateBitmap(int& dx, int& dy, bool Clip);
    // Set pixels are cleared, clear ones get Value.
    void Negative(int Value);
    // Lays a kx8g or kx8p image over the mask at (x, y): 0 clears 1-bit pixels, 8-bit
    // pixels take the smaller value. Parts off the mask (negative x, y too) are skipped.
    void CombineWithAlpha(TKXBitmap* Alpha, int x, int y, bool RecomputeRect);

    // ---- drawing on a view ----
    // The view shows mask rectangle (xSrc, ySrc, dxSrc, dySrc) at (xDst, yDst, dxDst, dyDst)
    // of a pf24bit bitmap; pixels outside the bitmap are skipped.

    // Inverts the canvas pixels under the set pixels of a 1-bit mask: the mask rectangle
    // (xSrc, ySrc, dxSrc, dySrc) stretched onto (xDst, yDst, dxDst, dyDst) and XORed in.
    // Twice restores the canvas. 8-bit and empty masks do nothing.
    void InvertCanvas(TCanvas* Canvas, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc,
                      int dySrc);

    // The selection's border as dashes of 4 pixels of Color2 and 4 of Color1 along the
    // diagonals, moving with Phase. Nothing for an empty view or mask.
    void DrawOutline(TBitmap* Canvas, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc,
                     int dySrc, int Phase, TColor Color1, TColor Color2);
    // Every second pixel outside the selection becomes grey (97, 97, 97). Nothing for an
    // empty view or mask.
    void DrawOuter(TBitmap* Bitmap, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc,
                   int dySrc);

    // ---- copies through the mask ----
    // Mask pixel (x, y) of the rectangle copies source (x - sx, y - sy) into destination
    // (x - dx, y - dy); (sx, sy) is (X1, Y1) with SourceAtOrigin, (dx, dy) likewise.

    void CopyKXBitmap(TKXBitmap* Dest, TKXBitmap* Source, bool DestAtOrigin, bool SourceAtOrigin, bool WithAlpha);
    // Both pf24bit or both pf1bit.
    void CopyBitmap(TBitmap* Dest, TBitmap* Source, bool DestAtOrigin, bool SourceAtOrigin);
    void CopyKXBitmapAlpha(TKXBitmap* Dest, TKXBitmap* Source, bool DestAtOrigin, bool SourceAtOrigin);

    // The inclusive bounding rectangle of the set pixels; X1 = Y1 = EmptyRectX1 and
    // X2 = Y2 = 0 when empty. Callers may write it; every pixel loop clips it to the mask.
    int32_t X1 = EmptyRectX1;
    int32_t Y1 = EmptyRectX1;
    int32_t X2 = 0;
    int32_t Y2 = 0;
    // Every pixel is fully set, as SyncFull found (kept up by the writers that know).
    bool Full = false;

    // The 1-bit drawing header (width and height are set before each use).
    TKXDibInfo DrawInfo;

private:
    void EmptyRect();
    void ClampRect();
    // The rectangle limited to the mask; false when nothing of it lies inside.
    bool ClippedRect(int& x1, int& y1, int& x2, int& y2) const;
    // Fills x1..x2 of row y (the columns clamped, the row not); false when nothing was written.
    bool DrawSpan(int Value, int64_t x1, int y, int64_t x2);
    struct TViewGeometry {
        int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
    };
    // Fills the outline cache for a view on a bitmap of the given size; false when there
    // is nothing to draw. rx and ry are the source steps per cache pixel in 1/16384.
    bool BuildCache(const TViewGeometry& View, int64_t BitmapWidth, int64_t BitmapHeight, int64_t& rx, int64_t& ry);
    bool CacheGet(int64_t c, int64_t r) const;
    void FreeCache();

    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBitsPerPixel = 0;
    int32_t FRowLen = 0;
    Kxcoreutils::TKXPixelBlock FBits;

    // The mask scaled to the last drawing size, one bit per pixel (only set or clear is
    // asked of it), rows top-down. It holds the window of cache pixels from (FCacheC0,
    // FCacheR0) that can reach the bitmap; the rows filled last are cleared before the next fill.
    Kxcoreutils::TKXPixelBlock FCache;
    int32_t FCacheWidth = 0;
    int32_t FCacheHeight = 0;
    int32_t FCacheRowLen = 0;
    int64_t FCacheC0 = 0;
    int64_t FCacheR0 = 0;
    int32_t FCacheFilled0 = 0;
    int32_t FCacheFilled1 = -1;
};
