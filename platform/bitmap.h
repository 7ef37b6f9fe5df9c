// The platform bitmap: a raster with a pixel format, a colour table and top-down rows.
// It owns its pixels alone (never shared), so a row address stays put until the bitmap
// is resized or re-formatted.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>

#include "platform/object.h"

class TCanvas;

enum TPixelFormat : int { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// One colour-table entry.
struct TPaletteEntry {
    uint8_t Red = 0, Green = 0, Blue = 0, Flags = 0;
};

class TBitmap : public TObject {
public:
    TBitmap();
    ~TBitmap() override;

    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    TPixelFormat GetPixelFormat() const { return FFormat; }
    bool Empty() const { return FWidth == 0 || FHeight == 0; }

    // Resizing keeps the overlapping top-left pixels; new pixels are zero.
    void SetWidth(int Width) { SetSize(Width, FHeight); }
    void SetHeight(int Height) { SetSize(FWidth, Height); }
    void SetSize(int Width, int Height);
    // Changing the format converts the pixels through RGB; a new colour table starts as
    // black/white (pf1bit), the 16 VGA colours (pf4bit) or a 6x6x6 cube and greys (pf8bit).
    void SetPixelFormat(TPixelFormat Format);

    // Row Row (0 = top); nullptr outside the bitmap.
    uint8_t* ScanLine(int Row);
    const uint8_t* ScanLine(int Row) const;
    int64_t RowBytes() const;

    // The colour table of pf1bit, pf4bit and pf8bit bitmaps (2, 16 and 256 entries).
    int GetPaletteCount() const { return static_cast<int>(FPalette.size()); }
    std::vector<TPaletteEntry> GetPaletteEntries() const { return FPalette; }
    void SetPaletteEntries(int Start, const TPaletteEntry* Entries, int Count);

    // A deep copy of another bitmap.
    void Assign(const TBitmap* Source);

    // The pixels as a QImage: shares the rows of pf1/8/15/16/24/32 bitmaps; a pf4bit
    // bitmap is converted. Valid until the bitmap changes.
    QImage ToQImage() const;

    // A canvas drawing on this bitmap's own rows (any pixel format), owned by the bitmap and
    // made on first use; it follows the bitmap through resizes and format changes.
    TCanvas* GetCanvas();

    // Bytes one bitmap's pixels may take; a larger size raises EOutOfMemory before anything
    // is allocated (the same default as the image model's own limit).
    static inline int64_t MaxBytes = int64_t(16) << 30;

private:
    void Reallocate(int Width, int Height, TPixelFormat Format);
    void SyncColorTable();
    static QImage::Format QtFormat(TPixelFormat Format);
    static int PaletteSizeFor(TPixelFormat Format);
    static int BitsFor(TPixelFormat Format);
    static std::vector<TPaletteEntry> DefaultPalette(TPixelFormat Format);

    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FFormat = pfDevice;
    QImage FImage;               // all formats but pf4bit
    std::vector<uint8_t> FPacked;  // pf4bit rows, 32-bit aligned, top-down
    std::vector<TPaletteEntry> FPalette;
    std::unique_ptr<TCanvas> FCanvas;
};

// Count pixels of B, G, R bytes (a pf24bit row) as opaque 32-bit pixels of a
// QImage::Format_RGB32 row: the copy of a back buffer into a window surface.
void BGR24ToRGB32(const uint8_t* Src, uint32_t* Dst, int Count);

// A zeroed image whose rows (RowBytes apart) lie in a block straight from the system, for
// large pictures: large pages where the system gives them, so the rows are mapped in a
// few faults when first written, and no second zero fill. Null when refused.
QImage SystemImage(int Width, int Height, int64_t RowBytes, QImage::Format Format);
