// Row access shared by the resampling and merging routines, and the source and Dest
// sides of the algorithm variants.
#include "proc/resample_rows.h"

#include "proc/resample_algos.h"

#include <algorithm>
#include <memory>
#include <string>

#include "core/bitmap.h"
#include "platform/exceptions.h"

namespace Kestrixproc::detail {

TRaster::TRaster(TKXBaseBitmap* B)
{
    W = B->GetWidth();
    H = B->GetHeight();
    RowLen = B->GetRowLen();
    Format = B->GetPixelFormat();
    if (auto* kx = dynamic_cast<TKXBitmap*>(B)) {
        Stable = kx->GetLocation() != kxFile;
        if (kx->IsEmpty())
            W = H = RowLen = 0;
    }
}

TRowReader::TRowReader(TKXBaseBitmap* B, const TRaster& R, int Slots)
    : FBitmap(B), FRowLen(R.RowLen), FStable(R.Stable)
{
    if (!FStable)
        FCopies.assign(static_cast<size_t>(std::max(Slots, 1)), std::vector<uint8_t>(CheckedBytes(R.RowLen, 1)));
}

const uint8_t* TRowReader::Row(int y, int Slot)
{
    const uint8_t* p = FBitmap->GetScanLine(y);
    if (FStable)
        return p;
    std::vector<uint8_t>& copy = FCopies[static_cast<size_t>(Slot)];
    std::memcpy(copy.data(), p, static_cast<size_t>(FRowLen));
    return copy.data();
}

size_t CheckedBytes(int64_t Count, int64_t Size)
{
    if (Count < 0 || Size < 0 || (Size > 0 && Count > kxgMaxImageBytes / Size))
        throw EOutOfMemory("Out of memory for a work buffer of " + std::to_string(Count) + " x " +
                           std::to_string(Size) + " bytes");
    return static_cast<size_t>(Count * Size);
}

std::vector<int> NearestMap(int Src, int Dst)
{
    std::vector<int> map(CheckedBytes(std::max(Dst, 0), 1));
    const double ratio = static_cast<double>(Src) / Dst;
    for (int i = 0; i < Dst; ++i)
        map[static_cast<size_t>(i)] = NearestIndex(ratio, i, Src);
    return map;
}

int PixelBytes(TKXPixelFormat Format)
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

bool PrepareDest(TKXBaseBitmap* Dest, TKXPixelFormat PixelFormat)
{
    if (Dest->GetPixelFormat() == PixelFormat)
        return true;
    const int w = Dest->GetWidth(), h = Dest->GetHeight();
    if (w <= 0 || h <= 0)
        return false;
    auto* kx = dynamic_cast<TKXBitmap*>(Dest);
    std::unique_ptr<TKXBitmap> alpha;
    if (kx && kx->GetHasAlphaChannel()) {
        // Re-allocating drops the alpha layer; the pixels are rewritten, the layer is not.
        alpha = std::make_unique<TKXBitmap>();
        kx->GetAlphaChannel()->SwitchTo(alpha.get());
    }
    Dest->Allocate(w, h, PixelFormat);
    if (alpha && !kx->IsAlpha) {
        TKXBitmap* layer = kx->GetAlphaChannel();
        alpha->SwitchTo(layer);
    }
    return Dest->GetPixelFormat() == PixelFormat && Dest->GetWidth() == w && Dest->GetHeight() == h;
}

}  // namespace Kestrixproc::detail

// ---------------------------------------------------------------------------
// Variants of the algorithms

namespace Kestrixproc::detail {

TByteRows::TByteRows(TKXBaseBitmap* B, const TRaster& R, TVariant V, int Slots)
    : FReader(B, R, Slots), FWidth(R.W), FOneBit(V == kv1Bit)
{
    if (FOneBit)
        FExpanded.assign(static_cast<size_t>(std::max(Slots, 1)), std::vector<uint8_t>(CheckedBytes(R.W, 1)));
}

const uint8_t* TByteRows::Row(int y, int Slot)
{
    const uint8_t* p = FReader.Row(y, Slot);
    if (!FOneBit)
        return p;
    uint8_t* e = FExpanded[static_cast<size_t>(Slot)].data();
    for (int x = 0; x < FWidth; ++x)
        e[x] = (p[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    return e;
}

void PutPixels(uint8_t* DestRow, int x0, const uint8_t* Values, int Count, TVariant V)
{
    switch (V) {
    case kvColor:
        std::memcpy(DestRow + static_cast<size_t>(x0) * 3, Values, static_cast<size_t>(Count) * 3);
        break;
    case kvByte:
        std::memcpy(DestRow + x0, Values, static_cast<size_t>(Count));
        break;
    case kv1Bit: {
        uint8_t* d = DestRow + static_cast<size_t>(x0) * 3;
        for (int i = 0; i < Count; ++i, d += 3)
            d[0] = d[1] = d[2] = Values[i];
        break;
    }
    }
}

bool PrepareVariant(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, TVariant V)
{
    if (!Source || !Dest || Source == Dest)
        return false;
    const TRaster s(Source);
    if (s.Empty() || Dest->GetWidth() <= 0 || Dest->GetHeight() <= 0)
        return false;
    switch (V) {
    case kvColor:
        if (s.Format != kx24RGB)
            return false;
        return PrepareDest(Dest, kx24RGB);
    case kv1Bit:
        if (s.Format != kx1g)
            return false;
        return PrepareDest(Dest, kx24RGB);
    case kvByte:
        if (s.Format != kx8g && s.Format != kx8p)
            return false;
        if (Dest->GetPixelFormat() == kx8p)
            return true;
        return PrepareDest(Dest, kx8g);
    }
    return false;
}

void CopyRows(TKXBaseBitmap* Source, TKXBaseBitmap* Dest)
{
    const TRaster s(Source), d(Dest);
    if (s.W != d.W || s.H != d.H || s.Format != d.Format || s.Empty())
        return;
    TAccessScope read(Source, kxdRead), write(Dest, kxdWrite);
    const size_t n = static_cast<size_t>(std::min(s.RowLen, d.RowLen));
    for (int y = 0; y < s.H; ++y) {
        const uint8_t* p = Source->GetScanLine(y);
        std::memcpy(Dest->GetScanLine(y), p, n);
    }
}

}  // namespace Kestrixproc::detail
