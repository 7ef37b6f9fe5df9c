// TKXBitmap, the image of the whole library: pixels of one format kept in memory, in a
// temporary file or in a platform bitmap, with a palette, an alpha layer and the
// display settings that rendering reads.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/basebitmap.h"
#include "core/blend.h"
#include "core/filebuffer.h"
#include "platform/bitmap.h"
#include "platform/color.h"
#include "platform/stream.h"

class TKXDibbitmap;
class TKXMask;
class TCanvas;
struct TRect;

// Where Resize places the old content on the new canvas.
enum TKXHAlign : uint8_t { kxhLeft, kxhCenter, kxhRight };
enum TKXVAlign : uint8_t { kxvTop, kxvCenter, kxvBottom };

namespace Kestrixproc {
// The ordered-dither threshold matrix (Bayer, order 8), indexed [x and 7][y and 7].
inline constexpr int32_t BWORDERPATTERN[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
}  // namespace Kestrixproc

// Sets an image's data access for a copy and puts it back afterwards: a file-kept source
// mapped read-only is never written back, a target written whole is never read.
class TKXAccessGuard {
public:
    TKXAccessGuard(TKXBaseBitmap* Bitmap, TKXDataAccess Access) : FBitmap(Bitmap), FSaved(Bitmap->Access)
    {
        Bitmap->Access = Access;
    }
    ~TKXAccessGuard() { FBitmap->Access = FSaved; }
    TKXAccessGuard(const TKXAccessGuard&) = delete;
    TKXAccessGuard& operator=(const TKXAccessGuard&) = delete;

private:
    TKXBaseBitmap* FBitmap;
    TKXDataAccess FSaved;
};

class TKXBitmap : public TKXBaseBitmap {
public:
    TKXBitmap();
    TKXBitmap(int Width, int Height, TKXPixelFormat PixelFormat);
    // An alpha layer: kx8g, every byte 255, at Location (kxTBitmap becomes kxMemory).
    TKXBitmap(int Width, int Height, TKXLocation Location);
    ~TKXBitmap() override;

    // TKXBaseBitmap
    uint8_t* GetScanLine(int Row) override;
    int GetBitCount() override;
    int GetHeight() override;
    int GetWidth() override;
    TKXPixelFormat GetPixelFormat() override;
    int GetRowLen() override;
    TRGB GetPalette(int Index) override;
    void SetPalette(int Index, TRGB Value) override;
    int GetPaletteLen() override;
    void Allocate(int Width, int Height, TKXPixelFormat PixelFormat) override;
    void Assign(TObject* Source) override;

    int GetChannelCount();
    bool IsEmpty();

    // Storage
    void AllocateImage();
    void FreeImage(bool FreeAlpha);
    void SwitchTo(TKXBitmap* Dest);
    TKXLocation GetLocation() const { return FLocation; }
    void SetLocation(TKXLocation Location);
    TBitmap* GetVclBitmap();
    // The canvas of the platform bitmap; a memory or file image moves to kxTBitmap first.
    // nullptr when the pixel format has no platform bitmap.
    TCanvas* GetCanvas();
    int GetBitAlignment() const { return FBitAlignment; }
    void SetBitAlignment(int Bits);
    int64_t GetMinFileSize() const { return FMinFileSize; }
    // The memory/file threshold in bytes; read at the next allocation.
    void SetMinFileSize(int64_t Value);
    bool GetEncapsulatedTBitmap() const { return FEncapsulatedTBitmap; }
    bool GetEncapsulatedMemory() const { return FEncapsulatedMemory; }
    void EncapsulateTBitmap(TBitmap* Bitmap, bool FreeOld);
    void EncapsulateMemory(void* Buffer, int Width, int Height, TKXPixelFormat PixelFormat, bool FreeOld);
    void BuildBitmapScanlines();
    void FreeBitmapScanlines();
    void UpdateFromTBitmap();
    const TKXFileBuffer* GetFileBuffer() const { return FFileBuffer.get(); }

    // Rows that stay valid until released (file-kept images map a buffer per call).
    uint8_t* GetRow(int Row);
    void FreeRow(int Index);
    void FreeAllMaps();

    // Palette
    void UpdateTBitmapPalette();
    // Colours in use of a kx8p palette (256 until a reader says otherwise).
    int PaletteColors = 256;

    // Alpha layer
    TKXBitmap* GetAlphaChannel();
    bool GetHasAlphaChannel() const { return FAlphaChannel != nullptr; }
    void RemoveAlphaChannel();
    int GetAlpha(int x, int y);
    void SetAlpha(int x, int y, int Value);

    // Whole-image copy keeping this image's alpha layer.
    void AssignImage(TKXBitmap* Source);
    // AssignImage from an image about to be dropped: when Source is kept in memory, both
    // have the same row alignment and this one would keep the new size in memory, Source's
    // pixel block moves over without a copy and Source is left empty.
    void TakeImage(TKXBitmap* Source);

    // Pixel accessors (coordinates must lie inside the image).
    bool GetPixels_kx1g(int x, int y);
    void SetPixels_kx1g(int x, int y, bool Value);
    uint8_t GetPixels_kx8(int x, int y);
    void SetPixels_kx8(int x, int y, uint8_t Value);
    uint16_t GetPixels_kx16g(int x, int y);
    void SetPixels_kx16g(int x, int y, uint16_t Value);
    float GetPixels_kx32f(int x, int y);
    void SetPixels_kx32f(int x, int y, float Value);
    TCMYK GetPixels_kxCMYK(int x, int y);
    void SetPixels_kxCMYK(int x, int y, TCMYK Value);
    TCIELab GetPixels_kxCIELab(int x, int y);
    void SetPixels_kxCIELab(int x, int y, TCIELab Value);
    TRGB GetPixels_kx24RGB(int x, int y);
    void SetPixels_kx24RGB(int x, int y, TRGB Value);
    TRGB* GetPPixels_kx24RGB(int x, int y);
    TRGB48 GetPixels_kx48RGB(int x, int y);
    void SetPixels_kx48RGB(int x, int y, TRGB48 Value);
    TRGB48* GetPPixels_kx48RGB(int x, int y);
    // Any pixel as a TRGB.
    TRGB GetPixels(int x, int y);

    // ---- size changes, rectangles and fills ----
    // Rows and columns keep the top-left content; new ones are 0.
    void SetWidth(int NewWidth);
    void SetHeight(int NewHeight);
    // New canvas size with the old content placed by the alignment; uncovered parts of the
    // image get Background, of the alpha layer AlphaBackground.
    void Resize(int NewWidth, int NewHeight, double Background, double AlphaBackground, TKXHAlign HAlign,
                TKXVAlign VAlign);
    // Moves the inclusive rectangle to (DstX, DstY), leaving Background behind; the alpha
    // layer stays.
    void MoveRegion(int x1, int y1, int x2, int y2, int DstX, int DstY, double Background);
    // Copies the part of the rectangle that lies inside both images (kx1g to kx1g or
    // kx24RGB, or equal formats); alpha layers are not copied.
    void CopyRectTo(TKXBitmap* Dest, int SrcX, int SrcY, int DstX, int DstY, int Width, int Height);
    // Dest's alpha becomes the larger of the two alpha layers inside the rectangle.
    void MergeAlphaRectTo(TKXBitmap* Dest, int SrcX, int SrcY, int DstX, int DstY, int Width, int Height);
    // Value is a level (grey formats, kx32f as is) or a TColor (colour formats).
    void Fill(double Value);
    // The inclusive rectangle, clipped to the image; Full is left as it is.
    void FillRect(int x1, int y1, int x2, int y2, double Value);

    // ---- exchange with platform bitmaps, DIBs and masks ----
    // Raises for kxCMYK, kx48RGB and kxCIELab (Bitmap then 1 x 1).
    void CopyToTBitmap(TBitmap* Bitmap);
    void CopyFromTBitmap(TBitmap* Bitmap);
    void CopyFromTDibBitmap(TKXDibbitmap* Dib);
    // Pastes the DIB with its top-left corner at (x, y), clipped to the image.
    void MergeFromTDibBitmap(TKXDibbitmap* Dib, int x, int y);
    // Copies the rectangle at (x, y) to the DIB's top-left corner, clipped to both.
    void CopyToTDibBitmap(TKXDibbitmap* Dib, int x, int y, int Width, int Height);
    // nullptr fills the image with 255.
    void CopyFromTKXMask(TKXMask* Mask);
    void CopyToTKXMask(TKXMask* Mask);
    // Dest becomes the mask's bounding box filled with Background, holding the selected
    // pixels and, in its alpha layer, the selection.
    void CopyWithMask1(TKXBitmap* Dest, TKXMask* Mask, TColor Background);
    // This bounding-box image goes back through the mask into Dest, with its alpha layer.
    void CopyWithMask2(TKXBitmap* Dest, TKXMask* Mask);

    // ---- whole-image tests ----
    // Full := every byte of every row is 255.
    void SyncFull();
    bool IsAllBlack();
    bool IsGrayScale();
    // BlackValue and WhiteValue from the smallest and largest level (kx8g, kx16g, kx32f).
    void AutoCalcBWValues();

    // ---- pixel-format conversion ----
    // Fills this image (already of the target format and Source's size) from Source and
    // takes Source's alpha layer. Some pairs go through kx24RGB and leave Source in it:
    // callers that need Source unchanged pass a copy.
    void CopyAndConvertFormat(TKXBitmap* Source);
    void ConvertToPixelFormat(TKXPixelFormat PixelFormat);
    void SetPixelFormat(TKXPixelFormat PixelFormat);

    // Display settings
    void SetChannelOffset(int Index, int Value);
    int GetChannelOffset(int Index) const;
    bool GetHasChannelOffset() const { return FHasChannelOffset; }

    // Raw record: the lossless serialisation of the image with its alpha layer.
    int64_t CalcRAWSize();
    // Writes into Buffer (Capacity bytes of room) or, when Buffer is nullptr, to Stream.
    // False when the record does not fit the buffer or nothing was given.
    bool SaveRAWToBufferOrStream(void* Buffer, int64_t Capacity, TStream* Stream);
    // Reads from Buffer (BufferSize bytes) or, when Buffer is nullptr, from Stream. False,
    // with the image unchanged, on a bad or short record.
    bool LoadRAWFromBufferOrStream(const void* Buffer, int64_t BufferSize, TStream* Stream);

    // ---- rendering into 24-bit pixels (core/render*.cpp) ----
    // Draws the source rectangle into the destination rectangle of a kx24RGB Dest with the
    // display settings, the alpha layer (EnableAlpha), Opacity 0..255 and RenderOperation;
    // a Filter resamples kx1g and kx24RGB images when the size changes. Tables a caller may
    // keep between calls at one geometry: ScanLines (entry r = Dest's row r), XLUT and YLUT
    // (source column and row of each destination column and row). Empty tables are built;
    // with FreeTables false built ones are handed back, except the rows of a file-kept Dest.
    // A caller's XLUT and YLUT start at the clipped destination origin and their entries
    // outside this image skip their column or row. UpdateRect (Right and Bottom inclusive)
    // limits the drawn range. SolidBackground: Dest holds one flat colour, so a row that
    // repeats the previous source row may be copied. Failures are swallowed.
    void RenderToTKXBitmap(TKXBitmap* Dest, std::vector<uint8_t*>& ScanLines, std::vector<int32_t>& XLUT,
                           std::vector<int32_t>& YLUT, const TRect* UpdateRect, int xDst, int yDst, int dxDst,
                           int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc, bool EnableAlpha,
                           bool SolidBackground, int Opacity, TResampleFilter Filter, bool FreeTables,
                           TKXRenderOperation RenderOperation);
    // The same onto a pf24bit platform bitmap (other formats: nothing).
    void RenderToTBitmap(TBitmap* Bitmap, std::vector<uint8_t*>& ScanLines, std::vector<int32_t>& XLUT,
                         std::vector<int32_t>& YLUT, const TRect* UpdateRect, int xDst, int yDst, int dxDst,
                         int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc, bool EnableAlpha,
                         bool SolidBackground, int Opacity, TResampleFilter Filter, bool FreeTables,
                         TKXRenderOperation RenderOperation);
    // The common case: own tables, no update rectangle, alpha used, no solid background.
    void RenderToTKXBitmapEx(TKXBitmap* Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                             int dxSrc, int dySrc, int Opacity, TResampleFilter Filter,
                             TKXRenderOperation RenderOperation);
    void RenderToTBitmapEx(TBitmap* Bitmap, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                           int dxSrc, int dySrc, int Opacity, TResampleFilter Filter,
                           TKXRenderOperation RenderOperation);
    // Copies the stretched rectangle (kx1g and kx24RGB colour) into a kx24RGB Dest and sets
    // Dest's alpha layer there to min(Opacity, source alpha), or Opacity without one.
    void StretchRectTo(TKXBitmap* Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc,
                       int dySrc, TResampleFilter Filter, int Opacity);
    // Paints the whole image stretched onto the canvas rectangle; a Gamma above 0 other
    // than 1 corrects 24-bit output.
    void RenderToCanvas(TCanvas* Canvas, int xDst, int yDst, int dxDst, int dyDst, TResampleFilter Filter,
                        double Gamma);
    void DrawToCanvas(TCanvas* Canvas, int x, int y);

protected:
    // The per-format renderers RenderToTKXBitmap dispatches to, on a range it has checked:
    // rows y1..y2 and columns x1..x2 of ScanLines, XLUT and YLUT positioned at x1 and y1
    // (both null for the 1:1 row copy of kx24RGB), every entry inside this image.
    virtual void Render_kx24RGB(uint8_t* const* ScanLines, TKXBitmap* Dest, const int32_t* XLUT,
                                const int32_t* YLUT, int xSrc, int ySrc, int xDst, int yDst, int x1, int y1,
                                int x2, int y2, int xstep, int ystep, bool SolidBackground,
                                TKXRenderOperation RenderOperation);
    virtual void Render_kx24RGB_alpha(uint8_t* const* ScanLines, TKXBitmap* Dest, int Opacity, bool useAlpha,
                                      const uint8_t* OpacityRow, const int32_t* XLUT, const int32_t* YLUT,
                                      int xSrc, int ySrc, int xDst, int yDst, int x1, int y1, int x2, int y2,
                                      int xstep, int ystep, bool SolidBackground,
                                      TKXRenderOperation RenderOperation);
#define KX_RENDER_PAIR(Name)                                                                                      \
    virtual void Name(uint8_t* const* ScanLines, TKXBitmap* Dest, const int32_t* XLUT, const int32_t* YLUT,       \
                      int xSrc, int ySrc, int xDst, int yDst, int x1, int y1, int x2, int y2, int xstep,         \
                      int ystep, bool SolidBackground);                                                          \
    virtual void Name##_alpha(uint8_t* const* ScanLines, TKXBitmap* Dest, int Opacity, bool useAlpha,            \
                              const uint8_t* OpacityRow, const int32_t* XLUT, const int32_t* YLUT, int xSrc,     \
                              int ySrc, int xDst, int yDst, int x1, int y1, int x2, int y2, int xstep,           \
                              int ystep, bool SolidBackground);
    KX_RENDER_PAIR(Render_kx1g)
    KX_RENDER_PAIR(Render_kx8g)
    KX_RENDER_PAIR(Render_kx8p)
    KX_RENDER_PAIR(Render_kx16g)
    KX_RENDER_PAIR(Render_kx32f)
    KX_RENDER_PAIR(Render_kxCMYK)
    KX_RENDER_PAIR(Render_kxCIELab)
#undef KX_RENDER_PAIR
    virtual void Render_kx48RGB(uint8_t* const* ScanLines, TKXBitmap* Dest, const int32_t* XLUT,
                                const int32_t* YLUT, int xSrc, int ySrc, int xDst, int yDst, int x1, int y1,
                                int x2, int y2, int xstep, int ystep, bool SolidBackground,
                                TKXRenderOperation RenderOperation);
    virtual void Render_kx48RGB_alpha(uint8_t* const* ScanLines, TKXBitmap* Dest, int Opacity, bool useAlpha,
                                      const uint8_t* OpacityRow, const int32_t* XLUT, const int32_t* YLUT,
                                      int xSrc, int ySrc, int xDst, int yDst, int x1, int y1, int x2, int y2,
                                      int xstep, int ystep, bool SolidBackground,
                                      TKXRenderOperation RenderOperation);

public:
    // Plain settings read by conversion and rendering.
    bool IsAlpha = false;
    bool Full = false;
    TKXDitherMethod DitherMethod = kxThreshold;
    int32_t QuantizerColors = 256;
    double BlackValue = 0;
    double WhiteValue = 0;
    int32_t Contrast = 0;
    TKXMemoryAllocator MemoryAllocator = kxmaVCL;

private:
    void FreePixelBlock();
    void RecomputeRowLen();
    void SetTBitmapFormat(TKXPixelFormat Format);
    void FillBytes(uint8_t Value);
    void CopyRowsFrom(TKXBitmap* Source);
    void CopyPaletteFrom(TKXBitmap* Source);
    void ResizeStorage(int NewWidth, int NewHeight);
    void ConvertTBitmapFormat(TKXPixelFormat PixelFormat);
    void ConvertDirect(TKXBitmap* Source);
    void ConvertToBW(TKXBitmap* Source);
    uint8_t* CheckedRow(int Row);
    uint8_t* PixelAddress(int x, int y, int Bytes);

    std::unique_ptr<TKXFileBuffer> FFileBuffer;
    uint8_t* FMappedRow = nullptr;
    std::unique_ptr<TRGB[]> FPalette;
    int32_t FPaletteLen = 0;
    std::unique_ptr<TKXBitmap> FAlphaChannel;
    uint8_t* FBits = nullptr;
    void* FBitsBlock = nullptr;
    int64_t FBitsBlockSize = 0;
    TKXMemoryAllocator FBlockAllocator = kxmaVCL;
    TBitmap* FVclBitmap = nullptr;
    std::vector<uint8_t*> FScanlineTable;
    std::vector<uint8_t*> FRowMaps;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBitCount = 0;
    int32_t FChannelCount = 0;
    int32_t FRowLen = 0;
    TKXPixelFormat FPixelFormat = kxnull;
    TKXLocation FLocation = kxFile;
    bool FEncapsulatedTBitmap = false;
    bool FEncapsulatedMemory = false;
    int64_t FMinFileSize = 0;
    int32_t FChannelOffset[4] = {0, 0, 0, 0};
    bool FHasChannelOffset = false;
    int32_t FBitAlignment = 32;
};

namespace Kxcoreutils {
// Copies an 8-bit bitmap's colour table into a kx8p image's palette.
void KXCopyTBitmapPaletteToTKXBitmap(TBitmap* Bitmap, TKXBitmap* Image);
}  // namespace Kxcoreutils

// Row helpers shared by the image's own units (copies, fills, conversions).
namespace Kxcoreutils::pixels {

// Bytes of one pixel; 0 for kxnull and kx1g.
inline int BytesPerPixel(TKXPixelFormat Format)
{
    switch (Format) {
    case kx8p: case kx8g: return 1;
    case kx16g: return 2;
    case kx24RGB: case kxCIELab: return 3;
    case kx32f: case kxCMYK: return 4;
    case kx48RGB: return 6;
    default: return 0;
    }
}

// Trunc of a value that may be NaN or far outside the integers: NaN is 0, the rest saturates.
inline int64_t TruncValue(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9223372036854775807.0)
        return INT64_MAX;
    if (v <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

// The same saturating at the 32-bit integers, where pixel arithmetic is done.
inline int32_t TruncSat(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A double as a float: beyond the float range it becomes an infinity rather than undefined.
inline float ToSingle(double v)
{
    if (v > FLT_MAX)
        return INFINITY;
    if (v < -FLT_MAX)
        return -INFINITY;
    return static_cast<float>(v);
}

inline uint16_t LoadU16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline float LoadF32(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// Bit i of a kx1g row, the leftmost pixel in the most significant bit.
inline bool GetBit(const uint8_t* Row, int64_t i)
{
    return (Row[i >> 3] >> (7 - (i & 7))) & 1;
}

inline void PutBit(uint8_t* Row, int64_t i, bool Value)
{
    const auto mask = static_cast<uint8_t>(0x80 >> (i & 7));
    if (Value)
        Row[i >> 3] |= mask;
    else
        Row[i >> 3] &= static_cast<uint8_t>(~mask);
}

// Sets or clears Count bits from bit First.
void SetBits(uint8_t* Row, int64_t First, int64_t Count, bool Value);
// Copies Count bits between any bit offsets, most significant bit first; reads and writes
// only the bytes that hold those bits.
void CopyBits(const uint8_t* Src, int64_t SrcBit, uint8_t* Dst, int64_t DstBit, int64_t Count);

}  // namespace Kxcoreutils::pixels
