// TKXVirtualImageList: many images of any size in one temporary file, lent out on demand.
// At most MaxMapped images have a memory copy at a time (least recently used written back
// first); an image can also be checked out as a TKXBitmap, reference-counted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/basebitmap.h"
#include "core/filebuffer.h"

class TKXBitmap;
class TBitmap;

// One stored image. Its block holds the rows bottom row first at 32-bit row alignment,
// then, with alpha, the alpha layer's full flag (1 byte) and its 8-bit rows.
struct TKXVirtualImageInfo {
    int64_t Position = 0;       // offset of the block in the file
    int64_t Size = 0;           // bytes the image needs
    int64_t AllocatedSize = 0;  // bytes mapped, and freed with the block
    uint8_t* Data = nullptr;    // the memory copy while mapped
    bool CheckedOut = false;
    int32_t OriginalWidth = 0;  // free for the owner; the size when the block was made
    int32_t OriginalHeight = 0;
    bool HasAlpha = false;
    TKXDataAccess Access = kxdWrite;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerPixel = 0;
    TKXPixelFormat PixelFormat = kxnull;
};

class TKXVirtualImageList : public TObject {
public:
    // Prefix names the temporary file ("ILIST", "ICACHE"). When the file cannot be made
    // the list still exists and every add raises the file error. With CreateFile false
    // the file is made by the first add, so that a list never used leaves no file.
    explicit TKXVirtualImageList(const std::string& Prefix, bool CreateFile = true);
    ~TKXVirtualImageList() override;
    TKXVirtualImageList(const TKXVirtualImageList&) = delete;
    TKXVirtualImageList& operator=(const TKXVirtualImageList&) = delete;

    // Adds return the new record, or nullptr for sizes no block can hold. A failing grow
    // or write of the file raises; the list is then as it was before the call. An image
    // added has the room of its block on the disk.
    TKXVirtualImageInfo* AddKXBitmap(TKXBaseBitmap* Bitmap);
    // AddKXBitmap for a bitmap its owner is about to drop. A large image (a block of
    // kDroppedUnmappedFrom bytes or more) goes to the file from the bitmap's rows and stays
    // unmapped until first used, so that the list holds no second copy of it in memory beside
    // the owner's; a smaller one is mapped as AddKXBitmap maps it, its second copy costing
    // less than the write and the read back (and a list deleted soon after never reaching
    // the disk).
    TKXVirtualImageInfo* AddDroppedKXBitmap(TKXBaseBitmap* Bitmap);
    static constexpr int64_t kDroppedUnmappedFrom = int64_t(32) << 20;
    TKXVirtualImageInfo* AddBitmap(TBitmap* Bitmap);
    TKXVirtualImageInfo* AddBitmapRect(TBitmap* Bitmap, int x, int y, int Width, int Height);
    // The block's contents are zero until written.
    TKXVirtualImageInfo* AddBlankImage(int Width, int Height, int BitsPerPixel, TKXPixelFormat PixelFormat,
                                       bool HasAlpha);
    void Delete(TKXVirtualImageInfo* Image);

    // Bitmap becomes the image with the stored size and pixel format (a checked-out
    // image: a copy of the checked-out bitmap).
    void CopyToKXBitmap(TKXVirtualImageInfo* Image, TKXBitmap* Bitmap);
    // Writes Bitmap into the image; a new size, bit count or alpha presence moves it to a
    // new block and frees the old one.
    void CopyFromKXBitmap(TKXVirtualImageInfo* Image, TKXBitmap* Bitmap);

    // Check-out: the same bitmap for every call until the last release frees it.
    TKXBitmap* GetBitmap(TKXVirtualImageInfo* Image);
    void ReleaseBitmap(TKXBitmap* Bitmap, bool Changed);
    void ReleaseBitmapByImage(TKXVirtualImageInfo* Image, bool Changed);

    // The rows, bottom row first, without a copy into a TKXBitmap; valid until the next
    // call on the list. nullptr when there are none.
    uint8_t* GetImageBits(TKXVirtualImageInfo* Image);
    uint8_t* GetAlphaBits(TKXVirtualImageInfo* Image);

    int GetImageWidth(TKXVirtualImageInfo* Image);
    int GetImageHeight(TKXVirtualImageInfo* Image);
    int GetImageBitCount(TKXVirtualImageInfo* Image);
    TKXPixelFormat GetImagePixelFormat(TKXVirtualImageInfo* Image);
    int GetImageOriginalWidth(TKXVirtualImageInfo* Image) const { return Image ? Image->OriginalWidth : 0; }
    int GetImageOriginalHeight(TKXVirtualImageInfo* Image) const { return Image ? Image->OriginalHeight : 0; }
    void SetImageOriginalWidth(TKXVirtualImageInfo* Image, int Value)
    {
        if (Image)
            Image->OriginalWidth = Value;
    }
    void SetImageOriginalHeight(TKXVirtualImageInfo* Image, int Value)
    {
        if (Image)
            Image->OriginalHeight = Value;
    }
    int GetImageCount() const { return static_cast<int>(FImages.size()); }

    // Grows the file at once for ImageCount images of this size (alpha not counted), so
    // that appending them needs no growth. A disk that cannot give the room raises the file
    // error, the file then as it was.
    void PrepareSpaceFor(int Width, int Height, int BitsPerPixel, int ImageCount);
    // The same for images whose blocks take Bytes together.
    void PrepareSpace(int64_t Bytes);

    // Below 1 acts as 1.
    int GetMaxMapped() const { return FMaxMapped; }
    void SetMaxMapped(int Value) { FMaxMapped = Value; }

    // The store's state, for the owner's status and for tests.
    int GetMappedCount() const { return FMappedCount; }
    int64_t GetFileSize() const { return FFileSize; }
    int64_t GetUsedEnd() const { return FUsedEnd; }
    int64_t GetGrowthStep() const { return FGrowthStep; }
    int GetFreeBlockCount() const { return static_cast<int>(FFreeBlocks.size()); }
    const std::string& GetFileName() const { return FFile->GetFileName(); }
    // The file has no name in its folder: this path reaches it while the list holds it.
    std::string GetOpenPath() const { return FFile->GetOpenPath(); }
    const std::string& GetPrefix() const { return FPrefix; }
    bool IsAllocated() const { return FFile->IsAllocated(); }

protected:
    struct TFreeBlock {
        int64_t Position;
        int64_t Size;
    };
    struct TCheckOut {
        TKXVirtualImageInfo* Image;
        std::unique_ptr<TKXBitmap> Bitmap;
        int32_t RefCount;
    };

    // Sets the file's size to FileSize (creating the file when missing) and writes back
    // every mapped image. ForgetFree also empties the free list (the reset).
    void ReAllocateBits(bool ForgetFree);
    void FreeBits();
    void RemoveImageInfo(int Index);
    void DiscardImage(TKXVirtualImageInfo* Image);
    // Unmaps without writing back.
    void DropImage(TKXVirtualImageInfo* Image);
    void DiscardOne();
    void DiscardAll();
    // WriteAll: the caller writes every byte of a write-only map, which then starts unfilled
    // (otherwise zeroed).
    void MapImage(TKXVirtualImageInfo* Image, TKXDataAccess Access, bool WriteAll = false);
    // A memory copy of the block, the list's own (given back through ReleaseBlockMemory);
    // read from the file, zeroed, or left unfilled.
    uint8_t* NewBlockCopy(int64_t Position, int64_t Size, bool Read, bool Zero);
    // The memory of a block given up: kept for the next block of the same size while the
    // mapped images leave room for it under MaxMapped, else freed.
    void ReleaseBlockMemory(uint8_t* Data, int64_t Size);
    void FreeSpare();
    // Places a block for the image and maps it for writing (unless Map is false); raises when
    // the file cannot take it, leaving the list's placement state unchanged.
    void AllocImage(TKXVirtualImageInfo* Image, int Width, int Height, int BitsPerPixel,
                    TKXPixelFormat PixelFormat, bool HasAlpha, bool WriteAll = false, bool Map = true);
    TKXVirtualImageInfo* AddBlock(int Width, int Height, int BitsPerPixel, TKXPixelFormat PixelFormat,
                                  bool HasAlpha, bool WriteAll, bool Map = true);
    // Rows of Bitmap, bottom row first, each RowLen bytes, into the file at At (moved past
    // them), a few at a time.
    void WriteRows(int64_t& At, TKXBaseBitmap* Bitmap, int Height, int64_t RowLen);
    void DirectCopyToBitmap(TKXVirtualImageInfo* Image, TKXBitmap* Bitmap, bool AlwaysAllocate);
    int BmpToReleaseIndexOf(TKXVirtualImageInfo* Image) const;
    int IndexOfImage(const TKXVirtualImageInfo* Image) const;
    // Sets the file to NewSize bytes; a growth takes the disk blocks of what it adds, and one
    // the disk cannot give is refused with the file error.
    void SetFileSize(int64_t NewSize);
    // Reads and write-backs of blocks go straight to the file store's descriptor; the
    // store makes, sizes and frees the file.
    int FileHandle();
    void WriteBlock(int64_t Position, const uint8_t* Data, int64_t Size);

    std::unique_ptr<TKXFileBuffer> FFile;
    int64_t FFileSize = 262144;
    std::vector<std::unique_ptr<TKXVirtualImageInfo>> FImages;
    std::vector<TKXVirtualImageInfo*> FMapped;  // least recently used first
    std::vector<TFreeBlock> FFreeBlocks;        // in the order they were freed
    int64_t FUsedEnd = 0;
    int64_t FGrowthStep = 262144;
    int32_t FMaxMapped = 10;
    int32_t FMappedCount = 0;
    std::vector<TCheckOut> FCheckedOut;
    int64_t FLastBlockSize = 0;
    std::string FPrefix;
    // One unmapped block's memory, ready for the next map of FSpareSize bytes: a strip of
    // frames of one size goes through the same memory instead of faulting in a fresh
    // allocation for every frame written or read.
    uint8_t* FSpare = nullptr;
    int64_t FSpareSize = 0;
};

namespace Kxcoreutils {
// Bytes of an image's block: Height x RowLen, plus Height x ARowLen + 1 with alpha (rows
// padded to 32 bits). -1 for negative sizes, bit counts outside 1..64 (0 for an empty image) or sizes beyond
// what a file position can carry.
int64_t KXVirtualImageBlockSize(int64_t Width, int64_t Height, int64_t BitsPerPixel, bool HasAlpha);
}  // namespace Kxcoreutils
