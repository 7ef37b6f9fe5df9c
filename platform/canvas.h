// The drawing surface: pens, brushes, fonts and raster copies on a QImage or a TBitmap.
// Pixel-exact work (thin lines, rectangles, fills, pixels, copies) is written pixel by
// pixel; text, hatches, wide or styled pens and curves are rasterized by QPainter into a
// coverage mask first, so every shape honours the pen mode and every pixel format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QFont>
#include <QImage>
#include <QRegion>

#include "platform/color.h"
#include "platform/geometry.h"
#include "platform/object.h"

class TBitmap;
class QPainter;

// A rectangle; Right and Bottom lie just outside it, as every canvas call takes them.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
};

inline bool operator==(const TRect& a, const TRect& b)
{
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}
inline TRect Rect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) { return {Left, Top, Right, Bottom}; }
inline TPoint Point(int32_t X, int32_t Y) { return {X, Y}; }
// The overlap of two rectangles; empty (all zero) when they do not meet.
TRect IntersectRect(const TRect& a, const TRect& b);
// The smallest rectangle holding both; an empty one adds nothing.
TRect UnionRect(const TRect& a, const TRect& b);
QRect ToQRect(const TRect& r);
TRect FromQRect(const QRect& r);

// pmNot inverts the destination, pmXor combines the pen colour with it; both undo
// themselves when drawn twice.
enum TPenMode : int { pmCopy, pmNot, pmXor };
enum TPenStyle : int { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TBrushStyle : int { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };
// How copies (Draw, StretchDraw, CopyRect, StretchBlt) combine source S and destination D.
enum TCopyMode : int {
    cmSrcCopy,     // S
    cmSrcInvert,   // S xor D
    cmSrcAnd,      // S and D
    cmSrcPaint,    // S or D
    cmNotSrcCopy,  // not S
    cmDstInvert,   // not D
    cmBlackness,
    cmWhiteness
};
// Stretching: nearest pixel (colour on colour), or smoothed (halftone).
enum TStretchMode : int { smColorOnColor, smHalftone };

// Font styles share their bit values with the log-font helpers of the core.
using TFontStylesSet = uint8_t;
constexpr TFontStylesSet fsBoldBit = 1, fsItalicBit = 2, fsUnderlineBit = 4, fsStrikeOutBit = 8;

class TPen : public TObject {
public:
    TColor GetColor() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }
    int GetWidth() const { return FWidth; }
    // 1 to 65535: a wider pen covers any raster anyway.
    void SetWidth(int Value) { FWidth = Value < 1 ? 1 : (Value > 65535 ? 65535 : Value); }
    TPenStyle GetStyle() const { return FStyle; }
    void SetStyle(TPenStyle Value) { FStyle = Value; }
    TPenMode GetMode() const { return FMode; }
    void SetMode(TPenMode Value) { FMode = Value; }
    void Assign(const TPen* Source);

private:
    TColor FColor = clBlack;
    int FWidth = 1;
    TPenStyle FStyle = psSolid;
    TPenMode FMode = pmCopy;
};

class TBrush : public TObject {
public:
    TColor GetColor() const { return FColor; }
    // A colour other than clNone turns a clear brush solid again: setting a colour asks for a fill.
    void SetColor(TColor Value);
    TBrushStyle GetStyle() const { return FStyle; }
    void SetStyle(TBrushStyle Value) { FStyle = Value; }
    void Assign(const TBrush* Source);

private:
    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
};

// A font by name, size and style. Height < 0 is the character height in pixels, > 0 the
// cell height; Size is in points at PixelsPerInch (Size = -Height * 72 / PixelsPerInch).
class TFont : public TObject {
public:
    static constexpr int PixelsPerInch = 96;

    TFont();
    std::string GetName() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    int GetSize() const;
    void SetSize(int Value);
    int GetHeight() const { return FHeight; }
    void SetHeight(int Value) { FHeight = Value == 0 ? -1 : Value; }
    TColor GetColor() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }
    TFontStylesSet GetStyle() const { return FStyle; }
    void SetStyle(TFontStylesSet Value) { FStyle = Value; }
    // The character set the font was asked for (DEFAULT_CHARSET, GREEK_CHARSET, ...). Qt
    // fonts are Unicode, so it is kept and copied but changes nothing drawn.
    uint8_t GetCharset() const { return FCharset; }
    void SetCharset(uint8_t Value) { FCharset = Value; }
    void Assign(const TFont* Source);

    // The Qt font drawn with: pixel sized, never smoothed.
    QFont ToQFont() const;
    // Name, size and style taken from a Qt font (the font dialog's answer).
    void AssignQFont(const QFont& Font);

private:
    std::string FName;
    int FHeight = -11;  // 8 points at 96 dpi
    TColor FColor = clWindowText;
    TFontStylesSet FStyle = 0;
    uint8_t FCharset = 1;  // DEFAULT_CHARSET
};

// Character-set numbers of the fonts.
constexpr uint8_t ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, GREEK_CHARSET = 161, RUSSIAN_CHARSET = 204;

// A borrowed raster the canvas copies from: rows RowStep bytes apart starting at the top
// row (a negative RowStep walks a bottom-up DIB). BitCount 1, 4 and 8 index Colors (the
// first pixel in the high bits; 1-bit LsbFirst in the low bit); 15 and 16 are RGB555 and
// RGB565 words; 24 is B, G, R (R, G, B with SwapRB); 32 is B, G, R, x. Without Colors an
// index is a grey level (1 bit: black, white).
struct TRasterRef {
    const uint8_t* TopRow = nullptr;
    int Width = 0;
    int Height = 0;
    int64_t RowStep = 0;
    int BitCount = 0;
    bool SwapRB = false;
    bool LsbFirst = false;
    std::vector<QRgb> Colors;

    bool Valid() const;
    // The colour (TColor) of pixel (x, y), which must lie inside.
    TColor PixelColor(int x, int y) const;

    static TRasterRef FromImage(const QImage& Image);  // nullptr rows for formats it cannot read
    static TRasterRef FromBitmap(const TBitmap* Bitmap);
};

// Draws on a QImage it borrows (formats RGB32, ARGB32, BGR888, RGB888, RGB16, RGB555,
// Indexed8, Mono, MonoLSB) or on a TBitmap of any pixel format. Colours become the nearest
// palette entry on indexed targets; pmXor, pmNot and the copy modes work on the stored
// pixel value, as a raster device does.
class TCanvas : public TObject {
public:
    TCanvas() = default;
    explicit TCanvas(QImage* Image);
    explicit TCanvas(TBitmap* Bitmap);
    ~TCanvas() override;

    // Retargets the canvas; the clip is reset, tools and pen position kept.
    void SetImage(QImage* Image);
    void SetBitmap(TBitmap* Bitmap);
    QImage* GetImage() const { return FImage; }
    TBitmap* GetBitmap() const { return FBitmap; }
    // A page device painted through Painter (a printer's page of Width x Height device
    // pixels at DpiX x DpiY). Only the copies reach it, as the source's own pixels scaled
    // into the destination; the other drawing calls draw nothing there. nullptr leaves it.
    void SetPainter(QPainter* Painter, int Width, int Height, int DpiX, int DpiY);
    QPainter* GetPainter() const { return FPainter; }
    // The page device's resolution; 0 on image and bitmap targets.
    int GetDpiX() const { return FPainter ? FDpiX : 0; }
    int GetDpiY() const { return FPainter ? FDpiY : 0; }
    int GetWidth() const;
    int GetHeight() const;
    // A raster reference of the current target, for copies out of this canvas.
    TRasterRef GetRaster() const;

    // ---- tools ----
    TPen* GetPen() { return &FPen; }
    TBrush* GetBrush() { return &FBrush; }
    TFont* GetFont() { return &FFont; }
    void SetPen(const TPen* Value) { FPen.Assign(Value); }
    void SetBrush(const TBrush* Value) { FBrush.Assign(Value); }
    void SetFont(const TFont* Value) { FFont.Assign(Value); }
    TCopyMode GetCopyMode() const { return FCopyMode; }
    void SetCopyMode(TCopyMode Value) { FCopyMode = Value; }
    TStretchMode GetStretchMode() const { return FStretchMode; }
    void SetStretchMode(TStretchMode Value) { FStretchMode = Value; }
    TPoint GetPenPos() const { return FPenPos; }
    void SetPenPos(TPoint Value) { FPenPos = Value; }

    // ---- clipping (device coordinates) ----
    // The bounding box of the clip, or the whole target without one.
    TRect GetClipRect() const;
    bool HasClip() const { return FHasClip; }
    void SetClipRect(const TRect& R);
    void SetClipRegion(const QRegion& Region);
    // Narrows the current clip (or the whole target) to R.
    void IntersectClipRect(const TRect& R);
    void ResetClip();
    QRegion GetClipRegion() const;

    // ---- lines and shapes ----
    void MoveTo(int X, int Y);
    // From the pen position to (X, Y), the end point not drawn; the pen moves there.
    void LineTo(int X, int Y);
    void Polyline(const TPoint* Points, int Count);
    void Polyline(const std::vector<TPoint>& Points) { Polyline(Points.data(), static_cast<int>(Points.size())); }
    // Outline with the pen, inside with the brush, Right and Bottom excluded; the pen mode
    // applies to both. Without a pen (psClear) the filled area is one pixel smaller.
    void Rectangle(int X1, int Y1, int X2, int Y2);
    void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
    void Ellipse(int X1, int Y1, int X2, int Y2);
    void Ellipse(const TRect& R) { Ellipse(R.Left, R.Top, R.Right, R.Bottom); }
    void Polygon(const TPoint* Points, int Count);
    void Polygon(const std::vector<TPoint>& Points) { Polygon(Points.data(), static_cast<int>(Points.size())); }
    // The brush over R (copy mode, whatever the pen mode); nothing for a clear brush.
    void FillRect(const TRect& R);
    // A one-pixel border of R in the brush colour.
    void FrameRect(const TRect& R);

    // ---- pixels ----
    // -1 outside the target or the clip.
    TColor GetPixel(int X, int Y) const;
    void SetPixel(int X, int Y, TColor Color);
    TColor Pixels(int X, int Y) const { return GetPixel(X, Y); }

    // ---- text ----
    // Text with its cell's top-left at (X, Y): on the brush colour when the brush is solid,
    // else over what is there. The pen position is not used.
    void TextOut(int X, int Y, const std::string& Text);
    // Text clipped to R as well.
    void TextRect(const TRect& R, int X, int Y, const std::string& Text);
    int TextWidth(const std::string& Text) const;
    int TextHeight(const std::string& Text) const;

    // ---- copies (CopyMode applies; nearest pixel unless StretchMode is smHalftone) ----
    void Draw(int X, int Y, const TBitmap* Bitmap);
    void Draw(int X, int Y, const QImage& Image);
    void StretchDraw(const TRect& Dest, const TBitmap* Bitmap);
    void StretchDraw(const TRect& Dest, const QImage& Image);
    // Source rectangle of Canvas (which may be this one) onto Dest.
    void CopyRect(const TRect& Dest, const TCanvas* Canvas, const TRect& Source);
    // The general copy: Source rectangle (top-down) of Raster stretched onto Dest. A
    // destination pixel d takes source column Source.Left + (d * source width) div dest width.
    // A Dest of negative width or height gives the mirror image over columns Right + 1 ..
    // Left (rows Bottom + 1 .. Top), as the system's stretch does.
    void StretchBlt(const TRect& Dest, const TRasterRef& Raster, const TRect& Source);

    // Called after each drawing call with the rectangle it may have touched.
    std::function<void(const TRect&)> OnChange;

    // ---- the pixel writer, also for code that draws its own shapes ----
    // Combines Color into x1..x2 (inclusive) of row y with Mode, clipped.
    void WriteSpan(int y, int x1, int x2, TColor Color, TPenMode Mode);

    class TTarget;  // the resolved target of one drawing call

private:
    void Changed(const TRect& R);
    // ForWrite: the rows as writable (a shared QImage detaches); reads leave the image alone.
    TTarget Resolve(bool ForWrite = true) const;
    void ThinLine(TTarget& T, int x0, int y0, int x1, int y1, TColor Color, TPenMode Mode, bool Last);
    // Draws Coverage (ARGB32, alpha >= 128 counts) placed at Origin with Mode.
    void WriteCoverage(TTarget& T, const QImage& Coverage, QPoint Origin, TColor Color, TPenMode Mode);
    void FillBrushRect(TTarget& T, const TRect& R, TPenMode Mode);
    // A QPainter-drawn shape (Fill with the brush, then Stroke with the pen) through masks.
    void PaintShape(const std::function<void(QPainter&)>& Shape, const TRect& Bounds, bool Fill, bool Stroke);
    void BltRect(TTarget& T, const TRect& Dest, const TRasterRef& Raster, const TRect& Source, bool MirrorX = false,
                 bool MirrorY = false);

    // A copy onto the page device.
    void PaintBlt(const TRect& Dest, const TRasterRef& Raster, const TRect& Source, bool MirrorX, bool MirrorY);

    QImage* FImage = nullptr;
    TBitmap* FBitmap = nullptr;
    QPainter* FPainter = nullptr;
    int FPainterWidth = 0, FPainterHeight = 0, FDpiX = 0, FDpiY = 0;
    TPen FPen;
    TBrush FBrush;
    TFont FFont;
    TCopyMode FCopyMode = cmSrcCopy;
    TStretchMode FStretchMode = smColorOnColor;
    TPoint FPenPos;
    bool FHasClip = false;
    QRegion FClip;
};

// Keeps a canvas's pen and brush as they were when it was made and puts them back when
// it goes, so drawing code can change them freely.
class TCanvasToolsGuard {
public:
    explicit TCanvasToolsGuard(TCanvas* Canvas) : FCanvas(Canvas)
    {
        FPen.Assign(Canvas->GetPen());
        FBrush.Assign(Canvas->GetBrush());
    }
    ~TCanvasToolsGuard()
    {
        FCanvas->SetPen(&FPen);
        FCanvas->SetBrush(&FBrush);
    }
    TCanvasToolsGuard(const TCanvasToolsGuard&) = delete;
    TCanvasToolsGuard& operator=(const TCanvasToolsGuard&) = delete;

private:
    TCanvas* FCanvas;
    TPen FPen;
    TBrush FBrush;
};
