// TKXBitmap, the image of the whole library: pixels of one format kept in memory, in a
// temporary file or in a platform bitmap, with a palette, an alpha layer and the
// display settings that rendering reads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/basebitmap.h"
#include "core/filebuffer.h"
#include "platform/bitmap.h"
#include "platform/stream.h"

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
    int GetBitAlignment() const { return FBitAlignment; }
    void SetBitAlignment(int Bits);
    int64_t GetMinFileSize() const { return FMinFileSize; }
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
