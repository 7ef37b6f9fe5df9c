// The virtual image list: block placement (first fit, adaptive growth), LRU mapping,
// check-outs and the row copies between blocks and images.
#include "core/imagelist.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "core/asan.h"
#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/workbitmap.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"

namespace Kxcoreutils {

int64_t KXVirtualImageBlockSize(int64_t Width, int64_t Height, int64_t BitsPerPixel, bool HasAlpha)
{
    // 2^56 bytes keeps every sum of positions, sizes and growth steps inside 63 bits.
    constexpr int64_t kMaxBlock = int64_t(1) << 56;
    if (Width < 0 || Height < 0 || BitsPerPixel < 0 || BitsPerPixel > 64 || Width > INT32_MAX ||
        Height > INT32_MAX)
        return -1;
    if (BitsPerPixel == 0 && Width > 0 && Height > 0)
        return -1;  // only an empty image has no pixel format
    const int64_t rowLen = KXBitmapRowLen(Width, BitsPerPixel, 32);
    int64_t need = 0;
    if (__builtin_mul_overflow(rowLen, Height, &need) || need > kMaxBlock)
        return -1;
    if (HasAlpha) {
        const int64_t aRowLen = KXBitmapRowLen(Width, 8, 32);
        int64_t alpha = 0;
        if (__builtin_mul_overflow(aRowLen, Height, &alpha) || alpha > kMaxBlock)
            return -1;
        need += alpha + 1;
        if (need > kMaxBlock)
            return -1;
    }
    return need;
}

}  // namespace Kxcoreutils

namespace {

constexpr int64_t kInitialFileSize = 262144;

int64_t RowLen32(int64_t Width, int64_t Bits)
{
    return Kxcoreutils::KXBitmapRowLen(Width, Bits, 32);
}

// A block's memory while it waits for reuse: a row pointer kept past its release is
// reported by the sanitizer build as it would be after a free.
void PoisonSpare([[maybe_unused]] uint8_t* p, [[maybe_unused]] int64_t Size, [[maybe_unused]] bool Poison)
{
#ifdef KX_ASAN
    if (Poison)
        ASAN_POISON_MEMORY_REGION(p, static_cast<size_t>(std::max<int64_t>(Size, 1)));
    else
        ASAN_UNPOISON_MEMORY_REGION(p, static_cast<size_t>(std::max<int64_t>(Size, 1)));
#endif
}

// Block memory. A large block gets its own mapping, faulted in by one call rather than a
// page at a time as its rows are first written or read (fresh pages cost the most when a
// strip's blocks are mapped one after another), and made of huge pages where whole ones
// fit. Small blocks, and every block of the sanitizer build (whose checks see heap blocks
// only), come from the heap.
constexpr int64_t kHugePage = int64_t(2) << 20;
[[maybe_unused]] constexpr int64_t kOwnMapping = kHugePage;

int64_t PageSize()
{
    static const int64_t page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
    return page;
}

int64_t MappingLength(int64_t Size)
{
    const int64_t page = PageSize();
    return (Size + page - 1) / page * page;
}

bool OwnMapping([[maybe_unused]] int64_t Size)
{
#ifdef KX_ASAN
    return false;
#else
    return Size >= kOwnMapping;
#endif
}

// Faults in the whole pages of [p, p + Size) at once; pages present already (memory the
// heap had) cost only a look at their tables.
void Populate([[maybe_unused]] uint8_t* p, [[maybe_unused]] int64_t Size)
{
#ifdef MADV_POPULATE_WRITE
    const int64_t page = PageSize();
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + uintptr_t(page) - 1) & ~uintptr_t(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + uintptr_t(Size)) & ~uintptr_t(page - 1);
    if (end > first && end - first >= uintptr_t(16 * page))
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);  // older kernels: on use
#endif
}

uint8_t* AllocBlockMemory(int64_t Size)
{
    if (!OwnMapping(Size)) {
        uint8_t* p = nullptr;
        try {
            p = new uint8_t[static_cast<size_t>(Size > 0 ? Size : 1)];
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory("Out of memory for an image of " + std::to_string(Size) + " bytes");
        }
        Populate(p, Size);
        return p;
    }
    // Mapped with room to start on a huge-page boundary; the slack on both sides goes back.
    const int64_t length = MappingLength(Size);
    const size_t reserve = static_cast<size_t>(length + kHugePage);
    void* raw = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw EOutOfMemory("Out of memory for an image of " + std::to_string(Size) + " bytes");
    auto* base = static_cast<uint8_t*>(raw);
    const uintptr_t start = (reinterpret_cast<uintptr_t>(base) + uintptr_t(kHugePage) - 1) & ~uintptr_t(kHugePage - 1);
    auto* p = reinterpret_cast<uint8_t*>(start);
    if (p > base)
        ::munmap(base, static_cast<size_t>(p - base));
    const size_t tail = reserve - static_cast<size_t>(p - base) - static_cast<size_t>(length);
    if (tail > 0)
        ::munmap(p + length, tail);
    // Huge pages only where they fit whole: the mapping holds no more memory than the block.
#ifdef MADV_HUGEPAGE
    ::madvise(p, static_cast<size_t>(Size / kHugePage * kHugePage), MADV_HUGEPAGE);
#endif
    Populate(p, length);
    return p;
}

void FreeBlockMemory(uint8_t* p, int64_t Size)
{
    if (!p)
        return;
    if (OwnMapping(Size))
        ::munmap(p, static_cast<size_t>(MappingLength(Size)));
    else
        delete[] p;
}

// Copies a row of SrcLen bytes into one of DstLen bytes; the rest of the target is zeroed.
void CopyRow(uint8_t* Dst, int64_t DstLen, const uint8_t* Src, int64_t SrcLen)
{
    const int64_t n = std::min(DstLen, SrcLen);
    if (n > 0)
        std::memcpy(Dst, Src, static_cast<size_t>(n));
    if (DstLen > n)
        std::memset(Dst + n, 0, static_cast<size_t>(DstLen - n));
}

// The image rows of Bitmap into a block, bottom row first.
void StoreRows(TKXBaseBitmap* Bitmap, uint8_t* Data, int Height, int64_t RowLen)
{
    if (Height <= 0 || RowLen <= 0)
        return;
    TKXAccessGuard g(Bitmap, kxdRead);
    const int64_t srcLen = Bitmap->GetRowLen();
    for (int k = 0; k < Height; ++k)
        CopyRow(Data + int64_t(k) * RowLen, RowLen, Bitmap->GetScanLine(Height - 1 - k), srcLen);
}

// Block rows into Bitmap, which has Height rows.
void LoadRows(const uint8_t* Data, TKXBitmap* Bitmap, int Height, int64_t RowLen)
{
    if (Height <= 0 || RowLen <= 0)
        return;
    TKXAccessGuard g(Bitmap, kxdWrite);
    const int64_t dstLen = Bitmap->GetRowLen();
    for (int k = 0; k < Height; ++k)
        CopyRow(Bitmap->GetScanLine(Height - 1 - k), dstLen, Data + int64_t(k) * RowLen, RowLen);
}

TKXBitmap* AlphaOf(TKXBaseBitmap* Bitmap)
{
    auto* kx = dynamic_cast<TKXBitmap*>(Bitmap);
    return kx && kx->GetHasAlphaChannel() ? kx->GetAlphaChannel() : nullptr;
}

// The alpha layer's full flag and rows after the image rows of a block.
void StoreAlpha(TKXBitmap* Alpha, uint8_t* Data, int Width, int Height, int64_t RowLen)
{
    uint8_t* p = Data + int64_t(Height) * RowLen;
    p[0] = Alpha->Full ? 1 : 0;
    if (Alpha->GetWidth() != Width || Alpha->GetHeight() != Height) {
        // An alpha layer out of step with its image stores as opaque.
        p[0] = 1;
        std::memset(p + 1, 255, static_cast<size_t>(int64_t(Height) * RowLen32(Width, 8)));
        return;
    }
    StoreRows(Alpha, p + 1, Height, RowLen32(Width, 8));
}

}  // namespace

TKXVirtualImageList::TKXVirtualImageList(const std::string& Prefix, bool CreateFile)
    : FFile(std::make_unique<TKXFileBuffer>()), FFileSize(kInitialFileSize), FGrowthStep(kInitialFileSize),
      FPrefix(Prefix)
{
    if (!CreateFile)
        return;
    try {
        ReAllocateBits(true);
    } catch (...) {
        // No file yet: the first add tries again and raises.
    }
}

TKXVirtualImageList::~TKXVirtualImageList()
{
    try {
        FreeBits();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// The file

int TKXVirtualImageList::FileHandle()
{
    // The file has no name to open again: its store's descriptor is the only way in.
    const int fd = FFile->Handle();
    if (fd < 0)
        throw EWriteError(FFile->GetFileName(), std::strerror(EBADF));
    return fd;
}

void TKXVirtualImageList::WriteBlock(int64_t Position, const uint8_t* Data, int64_t Size)
{
    const int fd = FileHandle();
    int64_t done = 0;
    while (done < Size) {
        const ssize_t n = ::pwrite(fd, Data + done, static_cast<size_t>(Size - done), Position + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EWriteError(FFile->GetFileName(), std::strerror(n < 0 ? errno : ENOSPC));
        done += n;
    }
}

void TKXVirtualImageList::SetFileSize(int64_t NewSize)
{
    FileHandle();  // raises without a file
    // A growth takes its disk blocks at once: an image placed in the file has its room on the
    // disk, and writing it back later never fails for a disk that another program filled.
    FFile->ReAllocateFile(NewSize, "cannot grow the image list");
}

void TKXVirtualImageList::ReAllocateBits(bool ForgetFree)
{
    if (ForgetFree)
        FFreeBlocks.clear();
    if (FFile->IsAllocated()) {
        SetFileSize(FFileSize);
        DiscardAll();
    } else {
        FreeBits();
        // Made one byte long and grown sparse from there: a file cut to length 0 is
        // flushed to disk when closed (ext4's replace-by-truncate guard), which a
        // temporary file must not cost.
        if (!FFile->AllocateFile(1, FPrefix))
            throw EFCreateError(Kxcoreutils::KXTempDir() + FPrefix + "-*.tmp",
                                "The image list's temporary file cannot be created.");
        try {
            SetFileSize(FFileSize);
        } catch (...) {
            FreeBits();
            throw;
        }
    }
}

void TKXVirtualImageList::FreeBits()
{
    FCheckedOut.clear();
    FMapped.clear();
    FMappedCount = 0;
    for (auto& image : FImages) {
        FreeBlockMemory(image->Data, image->AllocatedSize);
        image->Data = nullptr;
    }
    FImages.clear();
    FreeSpare();
    FFreeBlocks.clear();
    FUsedEnd = 0;
    FLastBlockSize = 0;
    FFile->DeAllocate();
}

// ---------------------------------------------------------------------------
// Mapping

void TKXVirtualImageList::DiscardImage(TKXVirtualImageInfo* Image)
{
    if (!Image || !Image->Data)
        return;
    // Written back by the list itself: when the write fails the image stays mapped with
    // its bytes, and the error leaves the call that needed the room.
    if (Image->Access & kxdWrite)
        WriteBlock(Image->Position, Image->Data, Image->AllocatedSize);
    DropImage(Image);
}

void TKXVirtualImageList::DropImage(TKXVirtualImageInfo* Image)
{
    if (!Image->Data)
        return;
    uint8_t* p = Image->Data;
    Image->Data = nullptr;
    const auto it = std::find(FMapped.begin(), FMapped.end(), Image);
    if (it != FMapped.end())
        FMapped.erase(it);
    --FMappedCount;
#ifdef KX_CHECKS
    // A row pointer used after its release reads this pattern, not plausible pixels.
    std::memset(p, 0xDD, static_cast<size_t>(std::max<int64_t>(Image->AllocatedSize, 1)));
#endif
    ReleaseBlockMemory(p, Image->AllocatedSize);
}

void TKXVirtualImageList::ReleaseBlockMemory(uint8_t* Data, int64_t Size)
{
    // Kept only while the mapped images and the spare together stay within MaxMapped, so
    // the list never holds more block memory than its limit allows.
    if (FMappedCount + 1 > std::max(FMaxMapped, 1)) {
        FreeBlockMemory(Data, Size);
        return;
    }
    FreeSpare();
    PoisonSpare(Data, Size, true);
    FSpare = Data;
    FSpareSize = Size;
}

void TKXVirtualImageList::FreeSpare()
{
    if (!FSpare)
        return;
    PoisonSpare(FSpare, FSpareSize, false);
    FreeBlockMemory(FSpare, FSpareSize);
    FSpare = nullptr;
    FSpareSize = 0;
}

void TKXVirtualImageList::DiscardOne()
{
    if (!FMapped.empty())
        DiscardImage(FMapped.front());
}

void TKXVirtualImageList::DiscardAll()
{
    while (!FMapped.empty())
        DiscardImage(FMapped.front());
    FMappedCount = 0;
}

uint8_t* TKXVirtualImageList::NewBlockCopy(int64_t Position, int64_t Size, bool Read, bool Zero)
{
    if (Position < 0 || Size < 0)
        throw EReadError("Invalid block of the image list");
    struct TBuffer {
        uint8_t* p = nullptr;
        int64_t Size = 0;
        ~TBuffer() { FreeBlockMemory(p, Size); }
        uint8_t* get() const { return p; }
        uint8_t* release() { return std::exchange(p, nullptr); }
    } buf;
    buf.Size = Size;
    if (FSpare && FSpareSize == Size) {
        PoisonSpare(FSpare, FSpareSize, false);
        buf.p = std::exchange(FSpare, nullptr);
        FSpareSize = 0;
    } else {
        FreeSpare();  // a block of another size: the spare's memory goes back first
        buf.p = AllocBlockMemory(Size);
    }
    if (Read) {
        const int fd = FileHandle();
        int64_t done = 0;
        while (done < Size) {
            const ssize_t n =
                ::pread(fd, buf.get() + done, static_cast<size_t>(Size - done), static_cast<off_t>(Position + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw EReadError("Cannot read \"" + FFile->GetFileName() + "\": " + std::strerror(errno));
            if (n == 0) {
                std::memset(buf.get() + done, 0, static_cast<size_t>(Size - done));  // past the end: zeros
                break;
            }
            done += n;
        }
    } else if (Zero) {
        std::memset(buf.get(), 0, static_cast<size_t>(Size));
    }
    return buf.release();
}

void TKXVirtualImageList::MapImage(TKXVirtualImageInfo* Image, TKXDataAccess Access, bool WriteAll)
{
    // A memory copy holds the image's bytes whatever it was mapped for: it serves another
    // access as it is, and only one that was written ever goes back to the file. Reading an
    // image writes nothing.
    if (Image->Data)
        Image->Access = static_cast<TKXDataAccess>(Image->Access | Access);
    if (!Image->Data) {
        const int limit = std::max(FMaxMapped, 1);
        while (FMappedCount + 1 > limit && !FMapped.empty())
            DiscardOne();
        // A block mapped only to be written whole needs neither its old bytes nor zeros.
        Image->Data = NewBlockCopy(Image->Position, Image->AllocatedSize, (Access & kxdRead) != 0, !WriteAll);
        if (Image->Data) {
            ++FMappedCount;
            FMapped.push_back(Image);
        }
        Image->Access = Access;
    } else if (FMapped.back() != Image) {
        FMapped.erase(std::find(FMapped.begin(), FMapped.end(), Image));
        FMapped.push_back(Image);
    }
}

// ---------------------------------------------------------------------------
// Placement

void TKXVirtualImageList::AllocImage(TKXVirtualImageInfo* Image, int Width, int Height, int BitsPerPixel,
                                     TKXPixelFormat PixelFormat, bool HasAlpha, bool WriteAll, bool Map)
{
    const int64_t need = Kxcoreutils::KXVirtualImageBlockSize(Width, Height, BitsPerPixel, HasAlpha);
    if (need < 0)
        throw EOutOfMemory("Image too large for the image list: " + std::to_string(Width) + " x " +
                           std::to_string(Height));
    if (!FFile->IsAllocated())
        ReAllocateBits(true);

    // First fit among the freed blocks; the tail of a larger block stays unused until the
    // file is reset.
    int64_t position = -1;
    int freeIndex = -1;
    TFreeBlock taken{0, 0};
    for (size_t i = 0; i < FFreeBlocks.size(); ++i) {
        if (FFreeBlocks[i].Size >= need) {
            freeIndex = static_cast<int>(i);
            taken = FFreeBlocks[i];
            position = taken.Position;
            break;
        }
    }
    const int64_t oldGrowth = FGrowthStep, oldLast = FLastBlockSize, oldFileSize = FFileSize;
    if (freeIndex >= 0) {
        FFreeBlocks.erase(FFreeBlocks.begin() + freeIndex);
    } else {
        if (FGrowthStep < need)
            FGrowthStep = FLastBlockSize + need;
        FLastBlockSize = need;
        if (FUsedEnd + need > FFileSize) {
            // A disk without the room of a whole growth step may still hold the block itself.
            const int64_t least = FUsedEnd + need;
            const int64_t step = std::max(FFileSize + FGrowthStep, least);
            for (const int64_t size : {step, least}) {
                FFileSize = size;
                try {
                    ReAllocateBits(false);
                    break;
                } catch (...) {
                    FFileSize = oldFileSize;
                    try {
                        FFile->ReAllocateFile(FFileSize);  // give back what a partial grow took
                    } catch (...) {
                    }
                    if (size == least) {
                        FGrowthStep = oldGrowth;
                        FLastBlockSize = oldLast;
                        throw;
                    }
                }
            }
        }
        position = FUsedEnd;
    }

    const TKXVirtualImageInfo saved = *Image;
    Image->Position = position;
    Image->Size = Image->AllocatedSize = need;
    Image->Data = nullptr;
    Image->CheckedOut = false;
    Image->OriginalWidth = Width;
    Image->OriginalHeight = Height;
    Image->HasAlpha = HasAlpha;
    Image->Width = Width;
    Image->Height = Height;
    Image->BitsPerPixel = BitsPerPixel;
    Image->PixelFormat = PixelFormat;
    try {
        if (Map)
            MapImage(Image, kxdWrite, WriteAll);
    } catch (...) {
        *Image = saved;
        Image->Data = nullptr;
        if (freeIndex >= 0)
            FFreeBlocks.insert(FFreeBlocks.begin() + freeIndex, taken);
        throw;
    }
    if (freeIndex < 0)
        FUsedEnd += need;
}

TKXVirtualImageInfo* TKXVirtualImageList::AddBlock(int Width, int Height, int BitsPerPixel,
                                                   TKXPixelFormat PixelFormat, bool HasAlpha, bool WriteAll, bool Map)
{
    if (Kxcoreutils::KXVirtualImageBlockSize(Width, Height, BitsPerPixel, HasAlpha) < 0)
        return nullptr;
    auto image = std::make_unique<TKXVirtualImageInfo>();
    AllocImage(image.get(), Width, Height, BitsPerPixel, PixelFormat, HasAlpha, WriteAll, Map);
    FImages.push_back(std::move(image));
    return FImages.back().get();
}

TKXVirtualImageInfo* TKXVirtualImageList::AddBlankImage(int Width, int Height, int BitsPerPixel,
                                                        TKXPixelFormat PixelFormat, bool HasAlpha)
{
    return AddBlock(Width, Height, BitsPerPixel, PixelFormat, HasAlpha, false);
}

TKXVirtualImageInfo* TKXVirtualImageList::AddKXBitmap(TKXBaseBitmap* Bitmap)
{
    if (!Bitmap)
        return nullptr;
    TKXBitmap* alpha = AlphaOf(Bitmap);
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    // Every byte of the block is written below: the rows with their padding, the alpha part.
    TKXVirtualImageInfo* image =
        AddBlock(w, h, Bitmap->GetBitCount(), Bitmap->GetPixelFormat(), alpha != nullptr, true);
    if (!image)
        return nullptr;
    try {
        if (image->Data) {
            const int64_t rowLen = RowLen32(w, image->BitsPerPixel);
            StoreRows(Bitmap, image->Data, h, rowLen);
            if (alpha)
                StoreAlpha(alpha, image->Data, w, h, rowLen);
        }
    } catch (...) {
        Delete(image);  // no half-made image stays
        throw;
    }
    return image;
}

void TKXVirtualImageList::WriteRows(int64_t& At, TKXBaseBitmap* Bitmap, int Height, int64_t RowLen)
{
    if (Height <= 0 || RowLen <= 0)
        return;
    // Rows kept in memory as the block lays them out (one after another from the bottom row)
    // go in one write.
    auto* kx = dynamic_cast<TKXBitmap*>(Bitmap);
    if (kx && kx->GetLocation() == kxMemory && kx->GetRowLen() == RowLen &&
        kx->GetScanLine(0) == kx->GetScanLine(Height - 1) + (Height - 1) * RowLen) {
        WriteBlock(At, kx->GetScanLine(Height - 1), Height * RowLen);
        At += Height * RowLen;
        return;
    }
    TKXAccessGuard g(Bitmap, kxdRead);
    const int64_t srcLen = Bitmap->GetRowLen();
    constexpr int64_t kPiece = int64_t(4) << 20;
    const int64_t per = std::clamp<int64_t>(kPiece / RowLen, 1, Height);
    std::vector<uint8_t> piece(static_cast<size_t>(per * RowLen));
    for (int64_t k = 0; k < Height; k += per) {
        const int64_t n = std::min<int64_t>(per, Height - k);
        for (int64_t j = 0; j < n; ++j)
            CopyRow(piece.data() + j * RowLen, RowLen, Bitmap->GetScanLine(static_cast<int>(Height - 1 - (k + j))),
                    srcLen);
        WriteBlock(At, piece.data(), n * RowLen);
        At += n * RowLen;
    }
}

TKXVirtualImageInfo* TKXVirtualImageList::AddDroppedKXBitmap(TKXBaseBitmap* Bitmap)
{
    if (!Bitmap)
        return nullptr;
    TKXBitmap* alpha = AlphaOf(Bitmap);
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    // A small image, and an alpha layer out of step with its image (stored as opaque), go the
    // mapped way.
    const int64_t size = Kxcoreutils::KXVirtualImageBlockSize(w, h, Bitmap->GetBitCount(), alpha != nullptr);
    if (size < kDroppedUnmappedFrom || (alpha && (alpha->GetWidth() != w || alpha->GetHeight() != h)))
        return AddKXBitmap(Bitmap);
    // The block as AddKXBitmap lays it out: the rows with their padding, the alpha part.
    TKXVirtualImageInfo* image =
        AddBlock(w, h, Bitmap->GetBitCount(), Bitmap->GetPixelFormat(), alpha != nullptr, true, false);
    if (!image)
        return nullptr;
    try {
        int64_t at = image->Position;
        WriteRows(at, Bitmap, h, RowLen32(w, image->BitsPerPixel));
        if (alpha) {
            const uint8_t full = alpha->Full ? 1 : 0;
            WriteBlock(at++, &full, 1);
            WriteRows(at, alpha, h, RowLen32(w, 8));
        }
    } catch (...) {
        Delete(image);  // no half-made image stays
        throw;
    }
    return image;
}

TKXVirtualImageInfo* TKXVirtualImageList::AddBitmap(TBitmap* Bitmap)
{
    if (!Bitmap)
        return nullptr;
    TKXBitmap wrap;
    wrap.EncapsulateTBitmap(Bitmap, false);
    return AddKXBitmap(&wrap);
}

TKXVirtualImageInfo* TKXVirtualImageList::AddBitmapRect(TBitmap* Bitmap, int x, int y, int Width, int Height)
{
    if (!Bitmap)
        return nullptr;
    const TPixelFormat pf = Bitmap->GetPixelFormat();
    const int bits = Kxcoreutils::_Pixelformat2BitCount(pf);
    TKXVirtualImageInfo* image =
        AddBlankImage(Width, Height, bits, Kxcoreutils::KXVCLPixelFormat2KestrixPixelFormat(pf), false);
    if (image && image->Data && Width > 0 && Height > 0)
        Kxcoreutils::KXBitmapMapXCopy(image->Data, RowLen32(Width, bits), bits, Bitmap, 0, 0, x, y, Width, Height,
                                      1);
    return image;
}

int TKXVirtualImageList::IndexOfImage(const TKXVirtualImageInfo* Image) const
{
    for (size_t i = 0; i < FImages.size(); ++i)
        if (FImages[i].get() == Image)
            return static_cast<int>(i);
    return -1;
}

void TKXVirtualImageList::RemoveImageInfo(int Index)
{
    if (Index < 0 || Index >= static_cast<int>(FImages.size()))
        return;
    TKXVirtualImageInfo* image = FImages[Index].get();
    const int c = BmpToReleaseIndexOf(image);
    if (c >= 0)
        FCheckedOut.erase(FCheckedOut.begin() + c);
    try {
        DiscardImage(image);
    } catch (...) {
        // The block is being given up: a failed write-back of it loses nothing.
        DropImage(image);
    }
    FImages.erase(FImages.begin() + Index);
}

void TKXVirtualImageList::Delete(TKXVirtualImageInfo* Image)
{
    const int index = IndexOfImage(Image);
    if (index < 0)
        return;
    FFreeBlocks.push_back({Image->Position, Image->AllocatedSize});
    RemoveImageInfo(index);
    if (FImages.empty()) {
        // The last image is gone: start again at one growth step.
        FFileSize = FGrowthStep;
        FUsedEnd = 0;
        FreeSpare();
        ReAllocateBits(true);
    }
}

void TKXVirtualImageList::PrepareSpaceFor(int Width, int Height, int BitsPerPixel, int ImageCount)
{
    const int64_t one = Kxcoreutils::KXVirtualImageBlockSize(Width, Height, BitsPerPixel, false);
    if (one <= 0 || ImageCount <= 0)
        return;
    int64_t more = 0;
    if (__builtin_mul_overflow(one, int64_t(ImageCount), &more))
        throw EOutOfMemory("No room for " + std::to_string(ImageCount) + " images");
    PrepareSpace(more);
}

void TKXVirtualImageList::PrepareSpace(int64_t Bytes)
{
    if (Bytes <= 0)
        return;
    if (Bytes > (int64_t(1) << 60) - FFileSize)
        throw EOutOfMemory("No room for images of " + std::to_string(Bytes) + " bytes");
    const int64_t old = FFileSize;
    FFileSize += Bytes;
    try {
        ReAllocateBits(false);
    } catch (...) {
        FFileSize = old;
        try {
            FFile->ReAllocateFile(FFileSize);
        } catch (...) {
        }
        throw;
    }
}

// ---------------------------------------------------------------------------
// Copies

void TKXVirtualImageList::DirectCopyToBitmap(TKXVirtualImageInfo* Image, TKXBitmap* Bitmap, bool AlwaysAllocate)
{
    const int w = Image->Width, h = Image->Height;
    if (AlwaysAllocate || Bitmap->GetPixelFormat() != Image->PixelFormat || Bitmap->GetWidth() != w ||
        Bitmap->GetHeight() != h)
        Bitmap->Allocate(w, h, Image->PixelFormat);
    const int64_t rowLen = RowLen32(w, Image->BitsPerPixel);
    if (!Bitmap->IsEmpty() && Bitmap->GetWidth() == w && Bitmap->GetHeight() == h)
        LoadRows(Image->Data, Bitmap, h, rowLen);
    const uint8_t* alphaPart = Image->Data + int64_t(h) * rowLen;
    if (Image->HasAlpha && alphaPart[0] == 0 && !Bitmap->IsAlpha && w > 0 && h > 0) {
        TKXBitmap* alpha = Bitmap->GetAlphaChannel();
        if (alpha->GetWidth() != w || alpha->GetHeight() != h || alpha->GetPixelFormat() != kx8g)
            alpha->Allocate(w, h, kx8g);
        LoadRows(alphaPart + 1, alpha, h, RowLen32(w, 8));
        alpha->Full = false;
    } else {
        Bitmap->RemoveAlphaChannel();
    }
}

void TKXVirtualImageList::CopyToKXBitmap(TKXVirtualImageInfo* Image, TKXBitmap* Bitmap)
{
    if (!Image || !Bitmap)
        return;
    MapImage(Image, kxdRead);
    if (!Image->Data)
        return;
    const int c = BmpToReleaseIndexOf(Image);
    if (c >= 0) {
        Bitmap->Assign(FCheckedOut[c].Bitmap.get());
        return;
    }
    // A target of the stored size and format is filled in place: every row byte and the
    // alpha layer are written below. A kx8p target is made afresh for its palette.
    DirectCopyToBitmap(Image, Bitmap, Image->PixelFormat == kx8p);
}

void TKXVirtualImageList::CopyFromKXBitmap(TKXVirtualImageInfo* Image, TKXBitmap* Bitmap)
{
    if (!Image || !Bitmap)
        return;
    TKXBitmap* alpha = AlphaOf(Bitmap);
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight(), bits = Bitmap->GetBitCount();
    if (w != Image->Width || h != Image->Height || bits != Image->BitsPerPixel ||
        (alpha != nullptr) != Image->HasAlpha) {
        if (Kxcoreutils::KXVirtualImageBlockSize(w, h, bits, alpha != nullptr) < 0)
            return;
        const TFreeBlock old{Image->Position, Image->AllocatedSize};
        const bool checkedOut = Image->CheckedOut;  // a new block, the same check-out
        DiscardImage(Image);
        AllocImage(Image, w, h, bits, Bitmap->GetPixelFormat(), alpha != nullptr, true);
        Image->CheckedOut = checkedOut;
        FFreeBlocks.push_back(old);
    } else {
        // Every byte of the block is written below, so the old contents are not read.
        MapImage(Image, kxdWrite, true);
    }
    if (!Image->Data)
        return;
    // A format of the same bit count (kx8g for kx8p, kxCIELab for kx24RGB) is what the
    // rows now hold.
    Image->PixelFormat = Bitmap->GetPixelFormat();
    const int64_t rowLen = RowLen32(w, bits);
    StoreRows(Bitmap, Image->Data, h, rowLen);
    if (alpha)
        StoreAlpha(alpha, Image->Data, w, h, rowLen);
}

// ---------------------------------------------------------------------------
// Check-outs

int TKXVirtualImageList::BmpToReleaseIndexOf(TKXVirtualImageInfo* Image) const
{
    for (size_t i = 0; i < FCheckedOut.size(); ++i)
        if (FCheckedOut[i].Image == Image)
            return static_cast<int>(i);
    return -1;
}

TKXBitmap* TKXVirtualImageList::GetBitmap(TKXVirtualImageInfo* Image)
{
    if (!Image)
        return nullptr;
    MapImage(Image, kxdRead);
    if (!Image->Data)
        return nullptr;
    const int c = BmpToReleaseIndexOf(Image);
    TKXBitmap* result;
    if (c < 0) {
        auto bitmap = std::make_unique<TKXBitmap>();
        DirectCopyToBitmap(Image, bitmap.get(), false);
        result = bitmap.get();
        FCheckedOut.push_back({Image, std::move(bitmap), 1});
    } else {
        ++FCheckedOut[c].RefCount;
        result = FCheckedOut[c].Bitmap.get();
    }
    Image->CheckedOut = true;
    return result;
}

void TKXVirtualImageList::ReleaseBitmap(TKXBitmap* Bitmap, bool Changed)
{
    if (!Bitmap)
        return;
    if (Bitmap->GetLocation() == kxTBitmap)
        Bitmap->UpdateFromTBitmap();
    for (size_t i = 0; i < FCheckedOut.size(); ++i) {
        if (FCheckedOut[i].Bitmap.get() != Bitmap)
            continue;
        TKXVirtualImageInfo* image = FCheckedOut[i].Image;
        if (Changed)
            CopyFromKXBitmap(image, Bitmap);  // a failure leaves the check-out as it was
        if (--FCheckedOut[i].RefCount <= 0) {
            image->CheckedOut = false;
            FCheckedOut.erase(FCheckedOut.begin() + static_cast<int64_t>(i));
        }
        return;
    }
}

void TKXVirtualImageList::ReleaseBitmapByImage(TKXVirtualImageInfo* Image, bool Changed)
{
    const int c = BmpToReleaseIndexOf(Image);
    if (c >= 0)
        ReleaseBitmap(FCheckedOut[c].Bitmap.get(), Changed);
}

// ---------------------------------------------------------------------------
// Direct access

uint8_t* TKXVirtualImageList::GetImageBits(TKXVirtualImageInfo* Image)
{
    if (!Image)
        return nullptr;
    const int c = BmpToReleaseIndexOf(Image);
    if (c >= 0) {
        TKXBitmap* b = FCheckedOut[c].Bitmap.get();
        // Bottom-up rows in one block exist only for an image kept in memory.
        if (b->GetLocation() != kxMemory || b->GetHeight() <= 0 || b->IsEmpty())
            return nullptr;
        return b->GetScanLine(b->GetHeight() - 1);
    }
    MapImage(Image, kxdRead);
    return Image->Data;
}

uint8_t* TKXVirtualImageList::GetAlphaBits(TKXVirtualImageInfo* Image)
{
    if (!Image || !Image->HasAlpha)
        return nullptr;
    const int c = BmpToReleaseIndexOf(Image);
    if (c >= 0) {
        TKXBitmap* b = FCheckedOut[c].Bitmap.get();
        if (!b->GetHasAlphaChannel())
            return nullptr;
        TKXBitmap* a = b->GetAlphaChannel();
        if (a->GetLocation() != kxMemory || a->IsEmpty())
            return nullptr;
        return a->GetScanLine(a->GetHeight() - 1);
    }
    MapImage(Image, kxdRead);
    if (!Image->Data)
        return nullptr;
    uint8_t* p = Image->Data + int64_t(Image->Height) * RowLen32(Image->Width, Image->BitsPerPixel);
    return p[0] != 0 ? nullptr : p + 1;
}

int TKXVirtualImageList::GetImageWidth(TKXVirtualImageInfo* Image)
{
    if (!Image)
        return 0;
    const int c = BmpToReleaseIndexOf(Image);
    return c >= 0 ? FCheckedOut[c].Bitmap->GetWidth() : Image->Width;
}

int TKXVirtualImageList::GetImageHeight(TKXVirtualImageInfo* Image)
{
    if (!Image)
        return 0;
    const int c = BmpToReleaseIndexOf(Image);
    return c >= 0 ? FCheckedOut[c].Bitmap->GetHeight() : Image->Height;
}

int TKXVirtualImageList::GetImageBitCount(TKXVirtualImageInfo* Image)
{
    if (!Image)
        return 0;
    const int c = BmpToReleaseIndexOf(Image);
    return c >= 0 ? FCheckedOut[c].Bitmap->GetBitCount() : Image->BitsPerPixel;
}

TKXPixelFormat TKXVirtualImageList::GetImagePixelFormat(TKXVirtualImageInfo* Image)
{
    if (!Image)
        return kxnull;
    const int c = BmpToReleaseIndexOf(Image);
    return c >= 0 ? FCheckedOut[c].Bitmap->GetPixelFormat() : Image->PixelFormat;
}
