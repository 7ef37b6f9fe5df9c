// TKXBitmap storage: allocation and the choice of location, rows, palette, alpha layer,
// whole-image copies and the per-pixel accessors.
#include "core/bitmap.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/asan.h"
#include "core/colorconv.h"
#include "core/kxfuncs.h"
#include "core/sysutils.h"
#include "platform/exceptions.h"
#include "platform/system.h"

namespace {

constexpr int64_t kMaxRowLen = 0x7FFFFFFF;

const char* TBitmapRefusal(TKXPixelFormat Format)
{
    switch (Format) {
    case kx32f: return "kx32f pixel format not allowed when Location=kxTBitmap";
    case kxCMYK: return "kxCMYK pixel format not allowed when Location=kxTBitmap";
    case kx48RGB: return "kxRGB48 pixel format not allowed when Location=kxTBitmap";
    case kxCIELab: return "kxCIELab pixel format not allowed when Location=kxTBitmap";
    default: return nullptr;
    }
}

// The free memory every new image weighs its location against, asked of the system at
// most every quarter second: images are made by the thousand (one per loaded thumbnail,
// per scratch copy), and the figure only decides where very large ones go.
int64_t RecentFreeMemory()
{
    static std::atomic<int64_t> value{0};
    static std::atomic<int64_t> stamp{0};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count() +
                        1;  // never 0, the stamp of "not read yet"
    const int64_t last = stamp.load(std::memory_order_acquire);
    if (last != 0 && now - last < 250)
        return value.load(std::memory_order_relaxed);
    const int64_t v = Kxcoreutils::KXGetFreeMemory();
    value.store(v, std::memory_order_relaxed);
    stamp.store(now, std::memory_order_release);
    return v;
}

}  // namespace

TKXBitmap::TKXBitmap() : FFileBuffer(std::make_unique<TKXFileBuffer>())
{
    if (Kxcoreutils::KXDefMinFileSize != -1) {
        FMinFileSize = Kxcoreutils::KXDefMinFileSize;
    } else {
        const int64_t freeMem = RecentFreeMemory();
        FMinFileSize = freeMem != 0 ? freeMem / 2 : int64_t(1) << 25;
    }
}

TKXBitmap::TKXBitmap(int Width, int Height, TKXPixelFormat PixelFormat) : TKXBitmap()
{
    Allocate(Width, Height, PixelFormat);
}

TKXBitmap::TKXBitmap(int Width, int Height, TKXLocation Location) : TKXBitmap()
{
    IsAlpha = true;
    FLocation = Location == kxTBitmap ? kxMemory : Location;
    Allocate(Width, Height, kx8g);
    FillBytes(255);
    Full = true;
}

TKXBitmap::~TKXBitmap()
{
    try {
        FreeImage(true);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// Sizes and format

int TKXBitmap::GetBitCount()
{
    UpdateFromTBitmap();
    return FBitCount;
}

int TKXBitmap::GetHeight()
{
    UpdateFromTBitmap();
    return FHeight;
}

int TKXBitmap::GetWidth()
{
    UpdateFromTBitmap();
    return FWidth;
}

TKXPixelFormat TKXBitmap::GetPixelFormat()
{
    UpdateFromTBitmap();
    return FPixelFormat;
}

int TKXBitmap::GetRowLen()
{
    UpdateFromTBitmap();
    return FRowLen;
}

int TKXBitmap::GetChannelCount()
{
    UpdateFromTBitmap();
    return FChannelCount;
}

bool TKXBitmap::IsEmpty()
{
    UpdateFromTBitmap();
    return FWidth == 0 || FHeight == 0 || FRowLen == 0 || FBitCount == 0;
}

void TKXBitmap::RecomputeRowLen()
{
    const int f = FPixelFormat < kxPixelFormatCount ? FPixelFormat : 0;
    FBitCount = KXPixelFormatBitCount[f];
    FChannelCount = KXPixelFormatChannelCount[f];
    const int64_t len = Kxcoreutils::KXBitmapRowLen(std::max(FWidth, 0), FBitCount, FBitAlignment);
    FRowLen = static_cast<int32_t>(std::min(len, kMaxRowLen));
}

// ---------------------------------------------------------------------------
// Storage

void TKXBitmap::Allocate(int Width, int Height, TKXPixelFormat PixelFormat)
{
    if (FEncapsulatedTBitmap)
        FAlphaChannel.reset();  // the caller's bitmap is re-formatted in place
    else
        FreeImage(true);
    FWidth = Width;
    FHeight = Height;
    FPixelFormat = PixelFormat;
    AllocateImage();
}

void TKXBitmap::SetTBitmapFormat(TKXPixelFormat Format)
{
    if (const char* refusal = TBitmapRefusal(Format))
        throw Exception(refusal);
    switch (Format) {
    case kx1g: FVclBitmap->SetPixelFormat(pf1bit); break;
    case kx8p: case kx8g: FVclBitmap->SetPixelFormat(pf8bit); break;
    case kx16g:
        // The platform bitmap has no 16-bit grey: keep the high bytes as kx8g.
        FVclBitmap->SetPixelFormat(pf8bit);
        FPixelFormat = kx8g;
        break;
    default: FVclBitmap->SetPixelFormat(pf24bit); break;
    }
}

void TKXBitmap::AllocateImage()
{
    if (FWidth <= 0 || FHeight <= 0 || FPixelFormat == kxnull || FPixelFormat >= kxPixelFormatCount)
        return;
    try {
        if (FPixelFormat == kx8p) {
            FPalette.reset(new TRGB[256]());
            FPaletteLen = 256;
            PaletteColors = 256;
        }
        const int f = FPixelFormat;
        FBitCount = KXPixelFormatBitCount[f];
        FChannelCount = KXPixelFormatChannelCount[f];
        const int64_t rowLen = Kxcoreutils::KXBitmapRowLen(FWidth, FBitCount, FBitAlignment);
        if (rowLen <= 0 || rowLen > kMaxRowLen)
            throw EOutOfMemory("Image row too long: " + std::to_string(FWidth) + " pixels");
        const int64_t size = rowLen * FHeight;
        if (size > kxgMaxImageBytes)
            throw EOutOfMemory("Image too large: " + std::to_string(FWidth) + " x " + std::to_string(FHeight));
        FRowLen = static_cast<int32_t>(rowLen);

        if (FLocation == kxFile && size < FMinFileSize)
            FLocation = kxMemory;
        if (FLocation == kxMemory && size > FMinFileSize)
            FLocation = kxFile;

        if (FLocation == kxFile && !FFileBuffer->AllocateFile(size, "IMG"))
            FLocation = kxMemory;
        if (FLocation == kxMemory) {
            const int64_t blockSize = size + 32;
            void* block = nullptr;
            if (MemoryAllocator == kxmaSystem)
                block = Kxcoreutils::KXSystemAlloc(blockSize);  // zeroed pages
            else
                block = std::calloc(1, static_cast<size_t>(blockSize));
            if (!block)
                throw EOutOfMemory("Out of memory for a " + std::to_string(FWidth) + " x " +
                                   std::to_string(FHeight) + " image");
            platform::AdviseLargePages(block, blockSize);
            FBitsBlock = block;
            FBitsBlockSize = blockSize;
            FBlockAllocator = MemoryAllocator;
            const uintptr_t p = reinterpret_cast<uintptr_t>(block);
            FBits = reinterpret_cast<uint8_t*>((p + 31) & ~uintptr_t(31));
            // The rows alone are the image's: the alignment slack on either side of them
            // stays outside it for the sanitizer's checks.
            Kxcoreutils::KXPoisonAround(static_cast<uint8_t*>(block), static_cast<size_t>(blockSize), FBits,
                                        static_cast<size_t>(size));
        } else if (FLocation == kxTBitmap) {
            if (!FVclBitmap)
                FVclBitmap = new TBitmap;
            FVclBitmap->SetSize(1, 1);
            SetTBitmapFormat(FPixelFormat);
            RecomputeRowLen();
            FVclBitmap->SetSize(FWidth, FHeight);
            if (FPixelFormat == kx8g)
                Kxcoreutils::KXSetGrayPalette(FVclBitmap);
            BuildBitmapScanlines();
        }
        Full = false;
    } catch (...) {
        // Leave the image empty rather than half made.
        FreeImage(true);
        throw;
    }
}

void TKXBitmap::FreePixelBlock()
{
    if (FBitsBlock && !FEncapsulatedMemory) {
#ifdef KX_ASAN
        // System pages keep their marks past the unmapping: the block goes back unmarked.
        ASAN_UNPOISON_MEMORY_REGION(FBitsBlock, static_cast<size_t>(FBitsBlockSize));
#endif
        if (FBlockAllocator == kxmaSystem)
            Kxcoreutils::KXSystemFree(FBitsBlock);
        else
            std::free(FBitsBlock);
    }
    FBitsBlock = nullptr;
    FBitsBlockSize = 0;
    FBits = nullptr;
}

void TKXBitmap::FreeImage(bool FreeAlpha)
{
    if (FreeAlpha)
        FAlphaChannel.reset();
    FPalette.reset();
    try {
        FreeAllMaps();
        FFileBuffer->DeAllocate();
    } catch (...) {
        FMappedRow = nullptr;
        FRowMaps.clear();
        FFileBuffer = std::make_unique<TKXFileBuffer>();
    }
    FreePixelBlock();
    if (!FEncapsulatedTBitmap)
        delete FVclBitmap;
    FVclBitmap = nullptr;
    FreeBitmapScanlines();
    FPaletteLen = 0;
    FWidth = FHeight = FRowLen = FBitCount = FChannelCount = 0;
    Full = false;
    FEncapsulatedTBitmap = false;
    FEncapsulatedMemory = false;
}

void TKXBitmap::SwitchTo(TKXBitmap* Dest)
{
    if (!Dest || Dest == this)
        return;
    Dest->FreeImage(true);
    Dest->FWidth = FWidth;
    Dest->FHeight = FHeight;
    Dest->FBitCount = FBitCount;
    Dest->FChannelCount = FChannelCount;
    Dest->FMappedRow = FMappedRow;
    Dest->FRowLen = FRowLen;
    Dest->FPixelFormat = FPixelFormat;
    Dest->FPalette = std::move(FPalette);
    Dest->FPaletteLen = FPaletteLen;
    Dest->PaletteColors = PaletteColors;
    Dest->FAlphaChannel = std::move(FAlphaChannel);
    Dest->IsAlpha = IsAlpha;
    Dest->FBits = FBits;
    Dest->FBitsBlock = FBitsBlock;
    Dest->FBitsBlockSize = FBitsBlockSize;
    Dest->FBlockAllocator = FBlockAllocator;
    Dest->FVclBitmap = FVclBitmap;
    Dest->FLocation = FLocation;
    Dest->Full = Full;
    Dest->FEncapsulatedTBitmap = FEncapsulatedTBitmap;
    Dest->FEncapsulatedMemory = FEncapsulatedMemory;
    Dest->FScanlineTable = std::move(FScanlineTable);
    Dest->DitherMethod = DitherMethod;
    Dest->FBitAlignment = FBitAlignment;
    Dest->MemoryAllocator = MemoryAllocator;
    Dest->FFileBuffer = std::move(FFileBuffer);
    Dest->FRowMaps = std::move(FRowMaps);

    FFileBuffer = std::make_unique<TKXFileBuffer>();
    FRowMaps.clear();
    FScanlineTable.clear();
    FMappedRow = nullptr;
    FPaletteLen = 0;
    FBits = nullptr;
    FBitsBlock = nullptr;
    FBitsBlockSize = 0;
    FVclBitmap = nullptr;
    FWidth = FHeight = FBitCount = FChannelCount = FRowLen = 0;
    FPixelFormat = kxnull;
    Full = false;
    FEncapsulatedTBitmap = false;
    FEncapsulatedMemory = false;
}

void TKXBitmap::CopyRowsFrom(TKXBitmap* Source)
{
    TKXAccessGuard src(Source, kxdRead), dst(this, kxdWrite);
    const int rows = std::min(FHeight, Source->FHeight);
    if (FLocation == kxFile && Source->FLocation == kxFile && FRowLen == Source->FRowLen &&
        FHeight == Source->FHeight) {
        FreeAllMaps();
        Source->FreeAllMaps();
        Source->FFileBuffer->CopyTo(FFileBuffer.get(), 0, int64_t(FRowLen) * FHeight);
        return;
    }
    if (Source->FPixelFormat == kx16g && FPixelFormat == kx8g) {
        // A platform bitmap keeps only the high byte of 16-bit grey.
        const int w = std::min(FWidth, Source->FWidth);
        for (int r = 0; r < rows; ++r) {
            const auto* s = reinterpret_cast<const uint16_t*>(Source->GetScanLine(r));
            uint8_t* d = GetScanLine(r);
            for (int x = 0; x < w; ++x)
                d[x] = static_cast<uint8_t>(s[x] >> 8);
        }
        return;
    }
    const size_t n = static_cast<size_t>(std::min(FRowLen, Source->FRowLen));
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = Source->GetScanLine(r);
        std::memcpy(GetScanLine(r), s, n);
    }
}

void TKXBitmap::CopyPaletteFrom(TKXBitmap* Source)
{
    for (int i = 0; i < std::min(FPaletteLen, Source->FPaletteLen); ++i)
        FPalette[i] = Source->FPalette[i];
    PaletteColors = Source->PaletteColors;
}

void TKXBitmap::SetLocation(TKXLocation Location)
{
    if (Location == FLocation)
        return;
    TKXBitmap old;
    SwitchTo(&old);
    try {
        FLocation = Location;
        Allocate(old.FWidth, old.FHeight, old.FPixelFormat);
        if (!IsEmpty())
            CopyRowsFrom(&old);
        for (int i = 0; i < std::min(FPaletteLen, old.FPaletteLen); ++i)
            FPalette[i] = old.FPalette[i];
        PaletteColors = old.PaletteColors;
        UpdateTBitmapPalette();
        Full = old.Full;
        IsAlpha = old.IsAlpha;
        FAlphaChannel = std::move(old.FAlphaChannel);
    } catch (...) {
        // Put the old pixels back: the image is as it was before the call.
        FreeImage(true);
        old.SwitchTo(this);
        throw;
    }
}

void TKXBitmap::SetMinFileSize(int64_t Value)
{
    FMinFileSize = Value;
}

TBitmap* TKXBitmap::GetVclBitmap()
{
    SetLocation(kxTBitmap);
    return FVclBitmap;
}

TCanvas* TKXBitmap::GetCanvas()
{
    if (FLocation == kxMemory || FLocation == kxFile)
        SetLocation(kxTBitmap);
    return FVclBitmap ? FVclBitmap->GetCanvas() : nullptr;
}

void TKXBitmap::SetBitAlignment(int Bits)
{
    if (Bits != 8 && Bits != 16 && Bits != 32)
        return;
    if (FLocation != kxMemory || Bits == FBitAlignment)
        return;
    TKXBitmap old;
    SwitchTo(&old);
    try {
        FBitAlignment = Bits;
        Allocate(old.FWidth, old.FHeight, old.FPixelFormat);
        if (!IsEmpty())
            CopyRowsFrom(&old);
        // The palette goes along too, or a kx8p image would lose its colours.
        for (int i = 0; i < std::min(FPaletteLen, old.FPaletteLen); ++i)
            FPalette[i] = old.FPalette[i];
        PaletteColors = old.PaletteColors;
        Full = old.Full;
        FAlphaChannel = std::move(old.FAlphaChannel);
    } catch (...) {
        FreeImage(true);
        old.SwitchTo(this);
        throw;
    }
}

void TKXBitmap::EncapsulateTBitmap(TBitmap* Bitmap, bool FreeOld)
{
    if (FreeOld)
        FreeImage(true);
    if (!Bitmap)
        return;
    if (FVclBitmap && FVclBitmap != Bitmap && !FEncapsulatedTBitmap)
        delete FVclBitmap;
    FVclBitmap = Bitmap;
    FWidth = Bitmap->GetWidth();
    FHeight = Bitmap->GetHeight();
    if (Bitmap->GetPixelFormat() == pf1bit)
        FPixelFormat = kx1g;
    else if (Bitmap->GetPixelFormat() == pf24bit)
        FPixelFormat = kx24RGB;
    RecomputeRowLen();
    FLocation = kxTBitmap;
    FEncapsulatedTBitmap = true;
    BuildBitmapScanlines();
}

void TKXBitmap::EncapsulateMemory(void* Buffer, int Width, int Height, TKXPixelFormat PixelFormat, bool FreeOld)
{
    if (FreeOld)
        FreeImage(true);
    if (!Buffer)
        return;
    FreePixelBlock();
    FBits = static_cast<uint8_t*>(Buffer);
    FBitsBlock = Buffer;
    FWidth = Width;
    FHeight = Height;
    FPixelFormat = PixelFormat < kxPixelFormatCount ? PixelFormat : kxnull;
    RecomputeRowLen();
    if (FPixelFormat == kx8p && !FPalette) {
        FPalette.reset(new TRGB[256]());
        FPaletteLen = 256;
    }
    FLocation = kxMemory;
    FEncapsulatedMemory = true;
}

void TKXBitmap::BuildBitmapScanlines()
{
    FScanlineTable.clear();
    if (!FVclBitmap)
        return;
    const int h = FVclBitmap->GetHeight();
    FScanlineTable.resize(static_cast<size_t>(std::max(h, 0)));
    for (int r = 0; r < h; ++r)
        FScanlineTable[r] = FVclBitmap->ScanLine(r);
}

void TKXBitmap::FreeBitmapScanlines()
{
    FScanlineTable.clear();
    FScanlineTable.shrink_to_fit();
}

void TKXBitmap::UpdateFromTBitmap()
{
    if (FLocation != kxTBitmap || !FVclBitmap)
        return;
    TKXPixelFormat pf;
    switch (FVclBitmap->GetPixelFormat()) {
    case pf1bit: pf = kx1g; break;
    case pf8bit: pf = (IsAlpha || Kxcoreutils::KXIsGrayPalette(FVclBitmap)) ? kx8g : kx8p; break;
    default: pf = kx24RGB; break;
    }
    const int w = FVclBitmap->GetWidth(), h = FVclBitmap->GetHeight();
    if (w != FWidth || h != FHeight || pf != FPixelFormat) {
        FWidth = w;
        FHeight = h;
        FPixelFormat = pf;
        RecomputeRowLen();
        if (pf == kx8p && !FPalette) {
            FPalette.reset(new TRGB[256]());
            FPaletteLen = 256;
        }
        if (FAlphaChannel && (FAlphaChannel->FWidth != w || FAlphaChannel->FHeight != h)) {
            FAlphaChannel->Allocate(w, h, kx8g);
            FAlphaChannel->FillBytes(255);
            FAlphaChannel->Full = true;
        }
        BuildBitmapScanlines();
    }
    if (FHeight > 0 && (FScanlineTable.empty() || FVclBitmap->ScanLine(0) != FScanlineTable[0]))
        BuildBitmapScanlines();
    if (FPixelFormat == kx8p && FVclBitmap->GetPixelFormat() == pf8bit && FPalette) {
        // The bitmap's colour table is the truth; copied directly, since going through
        // the public accessors would land here again.
        const std::vector<TPaletteEntry> entries = FVclBitmap->GetPaletteEntries();
        for (int i = 0; i < std::min<int>(static_cast<int>(entries.size()), FPaletteLen); ++i)
            FPalette[i] = Kestrixproc::CreateRGB(entries[i].Red, entries[i].Green, entries[i].Blue);
    }
}

// ---------------------------------------------------------------------------
// Rows

uint8_t* TKXBitmap::GetScanLine(int Row)
{
#ifdef KX_CHECKS
    assert(Row >= 0 && Row < FHeight);
#endif
    switch (FLocation) {
    case kxMemory:
        return FBits + int64_t(FRowLen) * (FHeight - 1 - Row);
    case kxFile:
        if (FMappedRow) {
            uint8_t* old = FMappedRow;
            FMappedRow = nullptr;
            FFileBuffer->UnMap(old);
        }
        FMappedRow = FFileBuffer->Map(int64_t(Row) * FRowLen, FRowLen, Access);
        return FMappedRow;
    case kxTBitmap:
#ifdef KX_CHECKS
        assert(static_cast<size_t>(Row) < FScanlineTable.size());
#endif
        return FScanlineTable[Row];
    }
    return nullptr;
}

uint8_t* TKXBitmap::GetRow(int Row)
{
    if (FLocation != kxFile)
        return GetScanLine(Row);
#ifdef KX_CHECKS
    assert(Row >= 0 && Row < FHeight);
#endif
    uint8_t* p = FFileBuffer->Map(int64_t(Row) * FRowLen, FRowLen, Access);
    FRowMaps.push_back(p);
    return p;
}

void TKXBitmap::FreeRow(int Index)
{
    if (FLocation != kxFile || Index < 0 || Index >= static_cast<int>(FRowMaps.size()))
        return;
    uint8_t* p = FRowMaps[Index];
    FRowMaps.erase(FRowMaps.begin() + Index);
    FFileBuffer->UnMap(p);
}

void TKXBitmap::FreeAllMaps()
{
    if (FMappedRow) {
        uint8_t* p = FMappedRow;
        FMappedRow = nullptr;
        if (FFileBuffer->IndexOf(p) >= 0)
            FFileBuffer->UnMap(p);
    }
    while (!FRowMaps.empty()) {
        uint8_t* p = FRowMaps.back();
        FRowMaps.pop_back();
        if (FFileBuffer->IndexOf(p) >= 0)
            FFileBuffer->UnMap(p);
    }
}

uint8_t* TKXBitmap::CheckedRow(int Row)
{
    return GetScanLine(Row);
}

uint8_t* TKXBitmap::PixelAddress(int x, int y, int Bytes)
{
#ifdef KX_CHECKS
    assert(x >= 0 && x < FWidth);
#endif
    return CheckedRow(y) + int64_t(x) * Bytes;
}

void TKXBitmap::FillBytes(uint8_t Value)
{
    TKXAccessGuard g(this, kxdWrite);
    for (int r = 0; r < FHeight; ++r)
        std::memset(GetScanLine(r), Value, static_cast<size_t>(FRowLen));
}

// ---------------------------------------------------------------------------
// Palette

TRGB TKXBitmap::GetPalette(int Index)
{
    if (Index < 0 || Index >= FPaletteLen || !FPalette)
        return TRGB{};
    return FPalette[Index];
}

void TKXBitmap::SetPalette(int Index, TRGB Value)
{
    if (Index < 0 || Index >= FPaletteLen || !FPalette)
        return;
    FPalette[Index] = Value;
    UpdateTBitmapPalette();
}

int TKXBitmap::GetPaletteLen()
{
    return FPaletteLen;
}

void TKXBitmap::UpdateTBitmapPalette()
{
    if (FLocation != kxTBitmap || !FVclBitmap || FPaletteLen < 1 || !FPalette)
        return;
    std::vector<TPaletteEntry> entries(static_cast<size_t>(FPaletteLen));
    for (int i = 0; i < FPaletteLen; ++i)
        entries[i] = {FPalette[i].r, FPalette[i].g, FPalette[i].b, 0};
    FVclBitmap->SetPaletteEntries(0, entries.data(), FPaletteLen);
}

// ---------------------------------------------------------------------------
// Alpha layer

TKXBitmap* TKXBitmap::GetAlphaChannel()
{
    if (IsAlpha)
        return nullptr;
    if (!FAlphaChannel)
        FAlphaChannel = std::make_unique<TKXBitmap>(FWidth, FHeight, FLocation);
    return FAlphaChannel.get();
}

void TKXBitmap::RemoveAlphaChannel()
{
    if (!IsAlpha)
        FAlphaChannel.reset();
}

int TKXBitmap::GetAlpha(int x, int y)
{
    if (IsAlpha)
        return GetPixels_kx8(x, y);
    return GetAlphaChannel()->GetPixels_kx8(x, y);
}

void TKXBitmap::SetAlpha(int x, int y, int Value)
{
    const uint8_t v = static_cast<uint8_t>(Value);
    if (IsAlpha) {
        SetPixels_kx8(x, y, v);
        return;
    }
    TKXBitmap* alpha = GetAlphaChannel();
    alpha->SetPixels_kx8(x, y, v);
    if (v != 255) {
        alpha->Full = false;
        Full = false;
    }
}

// ---------------------------------------------------------------------------
// Whole-image copies

void TKXBitmap::Assign(TObject* Source)
{
    if (auto* bitmap = dynamic_cast<TBitmap*>(Source)) {
        CopyFromTBitmap(bitmap);
        return;
    }
    auto* src = dynamic_cast<TKXBitmap*>(Source);
    if (!src || src == this)
        return;
    src->UpdateFromTBitmap();  // a wrapped platform bitmap may have changed behind our back
    if (FLocation == kxTBitmap) {
        if (src->IsEmpty())
            return;
        const TKXPixelFormat pf = src->FPixelFormat;
        if (const char* refusal = TBitmapRefusal(pf))
            throw Exception(refusal);
        FreeAllMaps();
        FWidth = src->FWidth;
        FHeight = src->FHeight;
        FPixelFormat = pf;
        FBitAlignment = src->FBitAlignment;
        if (!FVclBitmap)
            FVclBitmap = new TBitmap;
        FVclBitmap->SetSize(1, 1);
        SetTBitmapFormat(pf);
        FVclBitmap->SetSize(FWidth, FHeight);
        if (FPixelFormat == kx8g)
            Kxcoreutils::KXSetGrayPalette(FVclBitmap);
        if (FPixelFormat == kx8p) {
            FPalette.reset(new TRGB[256]());
            FPaletteLen = 256;
        } else {
            FPalette.reset();
            FPaletteLen = 0;
        }
        RecomputeRowLen();
        BuildBitmapScanlines();
    } else {
        FreeImage(true);
        FWidth = src->FWidth;
        FHeight = src->FHeight;
        FPixelFormat = src->FPixelFormat;
        FBitAlignment = src->FBitAlignment;
        AllocateImage();
    }
    if (!IsEmpty() && !src->IsEmpty())
        CopyRowsFrom(src);
    Full = src->Full;
    if (!IsAlpha) {
        if (src->FAlphaChannel)
            GetAlphaChannel()->Assign(src->FAlphaChannel.get());
        else
            RemoveAlphaChannel();
    }
    for (int i = 0; i < std::min(FPaletteLen, src->FPaletteLen); ++i)
        FPalette[i] = src->FPalette[i];
    PaletteColors = src->PaletteColors;
    UpdateTBitmapPalette();
    DitherMethod = src->DitherMethod;
}

void TKXBitmap::TakeImage(TKXBitmap* Source)
{
    if (!Source || Source == this || Source->IsEmpty())
        return;
    const int64_t size = int64_t(Source->FRowLen) * Source->FHeight;
    // Where an allocation of the size would keep the pixels: in memory, as AllocateImage
    // decides it (an image kept in a file comes back to memory when small enough).
    const bool inMemory = (FLocation == kxMemory && size <= FMinFileSize) || (FLocation == kxFile && size < FMinFileSize);
    const bool movable = inMemory && Source->FLocation == kxMemory && !FEncapsulatedTBitmap &&
                         !FEncapsulatedMemory && !Source->FEncapsulatedMemory && Source->FBitsBlock &&
                         FBitAlignment == Source->FBitAlignment;
    if (!movable) {
        AssignImage(Source);
        return;
    }
    FreeImage(false);
    FLocation = kxMemory;
    FWidth = Source->FWidth;
    FHeight = Source->FHeight;
    FBitCount = Source->FBitCount;
    FChannelCount = Source->FChannelCount;
    FRowLen = Source->FRowLen;
    FPixelFormat = Source->FPixelFormat;
    FBits = Source->FBits;
    FBitsBlock = Source->FBitsBlock;
    FBitsBlockSize = Source->FBitsBlockSize;
    FBlockAllocator = Source->FBlockAllocator;
    FPalette = std::move(Source->FPalette);
    FPaletteLen = FPalette ? Source->FPaletteLen : 0;
    PaletteColors = Source->PaletteColors;
    Source->FBits = nullptr;
    Source->FBitsBlock = nullptr;
    Source->FBitsBlockSize = 0;
    Source->FreeImage(true);
    Full = false;
    UpdateTBitmapPalette();
}

void TKXBitmap::AssignImage(TKXBitmap* Source)
{
    if (!Source || Source == this || Source->IsEmpty())
        return;
    if (FLocation == kxTBitmap) {
        // Same as Assign to a platform bitmap, keeping alignment, dither and alpha layer.
        std::unique_ptr<TKXBitmap> alpha = std::move(FAlphaChannel);
        const int align = FBitAlignment;
        const TKXDitherMethod dither = DitherMethod;
        try {
            TKXBitmap plain;
            Source->SwitchTo(&plain);  // borrow the pixels without the source's alpha
            std::unique_ptr<TKXBitmap> srcAlpha = std::move(plain.FAlphaChannel);
            try {
                Assign(&plain);
            } catch (...) {
                plain.FAlphaChannel = std::move(srcAlpha);
                plain.SwitchTo(Source);
                throw;
            }
            plain.FAlphaChannel = std::move(srcAlpha);
            plain.SwitchTo(Source);
        } catch (...) {
            FAlphaChannel = std::move(alpha);
            throw;
        }
        FAlphaChannel = std::move(alpha);
        FBitAlignment = align;
        DitherMethod = dither;
        Full = false;
        return;
    }
    FreeImage(false);
    FWidth = Source->FWidth;
    FHeight = Source->FHeight;
    FPixelFormat = Source->FPixelFormat;
    AllocateImage();
    if (!IsEmpty())
        CopyRowsFrom(Source);
    Full = false;
    for (int i = 0; i < std::min(FPaletteLen, Source->FPaletteLen); ++i)
        FPalette[i] = Source->FPalette[i];
    PaletteColors = Source->PaletteColors;
    UpdateTBitmapPalette();
}

// ---------------------------------------------------------------------------
// Pixels

bool TKXBitmap::GetPixels_kx1g(int x, int y)
{
    return (CheckedRow(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void TKXBitmap::SetPixels_kx1g(int x, int y, bool Value)
{
    uint8_t* p = CheckedRow(y) + (x >> 3);
    if (Value)
        *p |= static_cast<uint8_t>(0x80 >> (x & 7));
    else {
        *p &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        Full = false;
    }
}

uint8_t TKXBitmap::GetPixels_kx8(int x, int y)
{
    return *PixelAddress(x, y, 1);
}

void TKXBitmap::SetPixels_kx8(int x, int y, uint8_t Value)
{
    *PixelAddress(x, y, 1) = Value;
    if (Value != 255)
        Full = false;
}

uint16_t TKXBitmap::GetPixels_kx16g(int x, int y)
{
    uint16_t v;
    std::memcpy(&v, PixelAddress(x, y, 2), 2);
    return v;
}

void TKXBitmap::SetPixels_kx16g(int x, int y, uint16_t Value)
{
    std::memcpy(PixelAddress(x, y, 2), &Value, 2);
    if (Value != 65535)
        Full = false;
}

float TKXBitmap::GetPixels_kx32f(int x, int y)
{
    float v;
    std::memcpy(&v, PixelAddress(x, y, 4), 4);
    return v;
}

void TKXBitmap::SetPixels_kx32f(int x, int y, float Value)
{
    std::memcpy(PixelAddress(x, y, 4), &Value, 4);
    if (Value < 1.0f)
        Full = false;
}

TCMYK TKXBitmap::GetPixels_kxCMYK(int x, int y)
{
    TCMYK v;
    std::memcpy(&v, PixelAddress(x, y, 4), 4);
    return v;
}

void TKXBitmap::SetPixels_kxCMYK(int x, int y, TCMYK Value)
{
    std::memcpy(PixelAddress(x, y, 4), &Value, 4);
}

TCIELab TKXBitmap::GetPixels_kxCIELab(int x, int y)
{
    TCIELab v;
    std::memcpy(&v, PixelAddress(x, y, 3), 3);
    return v;
}

void TKXBitmap::SetPixels_kxCIELab(int x, int y, TCIELab Value)
{
    std::memcpy(PixelAddress(x, y, 3), &Value, 3);
}

TRGB TKXBitmap::GetPixels_kx24RGB(int x, int y)
{
    return *GetPPixels_kx24RGB(x, y);
}

void TKXBitmap::SetPixels_kx24RGB(int x, int y, TRGB Value)
{
    *GetPPixels_kx24RGB(x, y) = Value;
    if (Value.r != 255 || Value.g != 255 || Value.b != 255)
        Full = false;
}

TRGB* TKXBitmap::GetPPixels_kx24RGB(int x, int y)
{
    return reinterpret_cast<TRGB*>(PixelAddress(x, y, 3));
}

TRGB48 TKXBitmap::GetPixels_kx48RGB(int x, int y)
{
    TRGB48 v;
    std::memcpy(&v, PixelAddress(x, y, 6), 6);
    return v;
}

void TKXBitmap::SetPixels_kx48RGB(int x, int y, TRGB48 Value)
{
    std::memcpy(PixelAddress(x, y, 6), &Value, 6);
    if (Value.r < 65535 || Value.g < 65535 || Value.b < 65535)
        Full = false;
}

TRGB48* TKXBitmap::GetPPixels_kx48RGB(int x, int y)
{
    return reinterpret_cast<TRGB48*>(PixelAddress(x, y, 6));
}

TRGB TKXBitmap::GetPixels(int x, int y)
{
    auto grey = [](uint8_t v) { return Kestrixproc::CreateRGB(v, v, v); };
    switch (GetPixelFormat()) {
    case kx1g: return grey(GetPixels_kx1g(x, y) ? 255 : 0);
    case kx8p: return GetPalette(GetPixels_kx8(x, y));
    case kx8g: return grey(GetPixels_kx8(x, y));
    case kx16g: return grey(static_cast<uint8_t>(GetPixels_kx16g(x, y) >> 8));
    case kx32f: {
        // Trunc of v x 255, kept inside a byte for values outside 0..1 and NaN.
        const double v = static_cast<double>(GetPixels_kx32f(x, y)) * 255.0;
        const int t = (v >= 0 && v < 256.0) ? static_cast<int>(v) : (v >= 256.0 ? 255 : 0);
        return grey(static_cast<uint8_t>(t));
    }
    case kxCMYK: return Kestrixio::KXCMYK2RGB(GetPixels_kxCMYK(x, y));
    case kx24RGB: return GetPixels_kx24RGB(x, y);
    case kx48RGB: {
        const TRGB48 p = GetPixels_kx48RGB(x, y);
        return Kestrixproc::CreateRGB(static_cast<uint8_t>(p.r >> 8), static_cast<uint8_t>(p.g >> 8),
                                      static_cast<uint8_t>(p.b >> 8));
    }
    case kxCIELab: return Kxcoreutils::KXCIELAB2RGB(GetPixels_kxCIELab(x, y));
    default: return TRGB{};
    }
}

void TKXBitmap::SetChannelOffset(int Index, int Value)
{
    if (Index < 0 || Index > 3)
        return;
    FChannelOffset[Index] = Value;
    FHasChannelOffset = FChannelOffset[0] || FChannelOffset[1] || FChannelOffset[2] || FChannelOffset[3];
}

int TKXBitmap::GetChannelOffset(int Index) const
{
    return (Index >= 0 && Index <= 3) ? FChannelOffset[Index] : 0;
}

namespace Kxcoreutils {

void KXCopyTBitmapPaletteToTKXBitmap(TBitmap* Bitmap, TKXBitmap* Image)
{
    if (!Bitmap || !Image || Bitmap->GetPixelFormat() != pf8bit || Image->GetPixelFormat() != kx8p)
        return;
    const std::vector<TPaletteEntry> entries = Bitmap->GetPaletteEntries();
    for (size_t i = 0; i < entries.size() && i < 256; ++i)
        Image->SetPalette(static_cast<int>(i), Kestrixproc::CreateRGB(entries[i].Red, entries[i].Green, entries[i].Blue));
}

}  // namespace Kxcoreutils

namespace Kxcoreutils::pixels {

void SetBits(uint8_t* Row, int64_t First, int64_t Count, bool Value)
{
    if (Count <= 0)
        return;
    int64_t i = First;
    const int64_t end = First + Count;
    for (; i < end && (i & 7); ++i)
        PutBit(Row, i, Value);
    const int64_t bytes = (end - i) >> 3;
    std::memset(Row + (i >> 3), Value ? 0xFF : 0, static_cast<size_t>(bytes));
    for (i += bytes * 8; i < end; ++i)
        PutBit(Row, i, Value);
}

void CopyBits(const uint8_t* Src, int64_t SrcBit, uint8_t* Dst, int64_t DstBit, int64_t Count)
{
    if (Count <= 0)
        return;
    if ((SrcBit & 7) == 0 && (DstBit & 7) == 0) {
        const int64_t bytes = Count >> 3;
        std::memmove(Dst + (DstBit >> 3), Src + (SrcBit >> 3), static_cast<size_t>(bytes));
        if (const int rest = static_cast<int>(Count & 7)) {
            const auto mask = static_cast<uint8_t>(0xFF00u >> rest);
            uint8_t& d = Dst[(DstBit >> 3) + bytes];
            d = static_cast<uint8_t>((d & ~mask) | (Src[(SrcBit >> 3) + bytes] & mask));
        }
        return;
    }
    // One destination byte per step; the source bits come from at most two bytes.
    while (Count > 0) {
        const int dOff = static_cast<int>(DstBit & 7);
        const int sOff = static_cast<int>(SrcBit & 7);
        const int take = static_cast<int>(std::min<int64_t>(8 - dOff, Count));
        const uint8_t* sp = Src + (SrcBit >> 3);
        unsigned b = (static_cast<unsigned>(sp[0]) << sOff) & 0xFFu;
        if (sOff + take > 8)
            b |= sp[1] >> (8 - sOff);
        const auto mask = static_cast<uint8_t>(((0xFF00u >> take) & 0xFFu) >> dOff);
        uint8_t& d = Dst[DstBit >> 3];
        d = static_cast<uint8_t>((d & ~mask) | ((b >> dOff) & mask));
        DstBit += take;
        SrcBit += take;
        Count -= take;
    }
}

}  // namespace Kxcoreutils::pixels
