// The pixel formats, storage enumerations and the abstract raster that pixel routines
// accept when they need only rows and sizes.
#pragma once

#include <cstdint>

#include "core/coredefs.h"
#include "platform/object.h"

// The order is binding: tables and stored records index by it.
enum TKXPixelFormat : uint8_t {
    kxnull, kx1g, kx8p, kx8g, kx16g, kx24RGB, kx32f, kxCMYK, kx48RGB, kxCIELab
};
constexpr int kxPixelFormatCount = 10;

// Bits per pixel and channels of each format.
constexpr int KXPixelFormatBitCount[kxPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24};
constexpr int KXPixelFormatChannelCount[kxPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3};

enum TKXLocation : uint8_t { kxMemory, kxFile, kxTBitmap };

// Access of mapped rows of a file-kept image: read when mapped, written back when released.
enum TKXDataAccessItem : uint8_t { kxdRead = 1, kxdWrite = 2 };
using TKXDataAccess = uint8_t;
constexpr TKXDataAccess kxdReadWrite = kxdRead | kxdWrite;

enum TKXDitherMethod : uint8_t { kxOrdered, kxThreshold };
enum TKXMemoryAllocator : uint8_t { kxmaVCL, kxmaSystem };

class TKXBaseBitmap : public TObject {
public:
    TKXDataAccess Access = kxdReadWrite;

    virtual uint8_t* GetScanLine(int Row) = 0;
    virtual int GetBitCount() = 0;
    virtual int GetHeight() = 0;
    virtual int GetWidth() = 0;
    virtual TKXPixelFormat GetPixelFormat() = 0;
    virtual int GetRowLen() = 0;
    virtual TRGB GetPalette(int Index) = 0;
    virtual void SetPalette(int Index, TRGB Value) = 0;
    virtual int GetPaletteLen() = 0;
    virtual void Allocate(int Width, int Height, TKXPixelFormat PixelFormat) = 0;
    virtual void Assign(TObject* Source) = 0;
};
