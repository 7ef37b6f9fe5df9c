// The raw image record "TKXBITMAPRAW": the lossless serialisation of a TKXBitmap with its
// palette, display settings, rows and alpha layer, to a memory buffer or a stream.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "platform/exceptions.h"

namespace {

constexpr char kMagic[12] = {'T', 'K', 'X', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
constexpr int64_t kHeaderFixed = 75;  // everything before the rows, less the palette

// Bytes go to a buffer of known capacity or to a stream.
class TRawWriter {
public:
    TRawWriter(uint8_t* Buffer, TStream* Stream) : FBuf(Buffer), FStream(Stream) {}
    void Put(const void* Data, int64_t Count)
    {
        if (FBuf) {
            std::memcpy(FBuf + FPos, Data, static_cast<size_t>(Count));
            FPos += Count;
        } else {
            FStream->WriteBuffer(Data, Count);
        }
    }
    template <typename T> void PutValue(T v) { Put(&v, sizeof v); }

private:
    uint8_t* FBuf;
    TStream* FStream;
    int64_t FPos = 0;
};

// Bytes come from a buffer or a stream, never past what is there.
class TRawReader {
public:
    TRawReader(const uint8_t* Buffer, int64_t Size, TStream* Stream) : FBuf(Buffer), FStream(Stream)
    {
        if (Buffer) {
            FLeft = Size;
        } else {
            const int64_t size = Stream->GetSize(), pos = Stream->GetPosition();
            FLeft = (size >= 0 && pos >= 0 && size >= pos) ? size - pos : 0;
        }
    }
    int64_t Left() const { return FLeft; }
    bool Get(void* Data, int64_t Count)
    {
        if (Count < 0 || Count > FLeft)
            return false;
        if (FBuf) {
            std::memcpy(Data, FBuf, static_cast<size_t>(Count));
            FBuf += Count;
        } else if (FStream->Read(Data, Count) != Count) {
            return false;
        }
        FLeft -= Count;
        return true;
    }
    template <typename T> bool GetValue(T& v) { return Get(&v, sizeof v); }

private:
    const uint8_t* FBuf;
    TStream* FStream;
    int64_t FLeft = 0;
};

int64_t AlphaRowLen(int Width)
{
    return Kxcoreutils::KXBitmapRowLen(Width, 8, 32);
}

}  // namespace

int64_t TKXBitmap::CalcRAWSize()
{
    UpdateFromTBitmap();
    int64_t size = kHeaderFixed + 1 + 3 * int64_t(FPaletteLen) + int64_t(FRowLen) * FHeight;
    if (FAlphaChannel)
        size += AlphaRowLen(FWidth) * FHeight + 1;
    return size;
}

bool TKXBitmap::SaveRAWToBufferOrStream(void* Buffer, int64_t Capacity, TStream* Stream)
{
    if (!Buffer && !Stream)
        return false;
    const int64_t total = CalcRAWSize();
    if (Buffer && Capacity < total)
        return false;
    TRawWriter w(static_cast<uint8_t*>(Buffer), Buffer ? nullptr : Stream);
    w.Put(kMagic, 12);
    w.PutValue<int32_t>(0);
    w.PutValue<int32_t>(FPaletteLen);
    if (FPaletteLen > 0)
        w.Put(FPalette.get(), 3 * int64_t(FPaletteLen));
    w.PutValue<int32_t>(FWidth);
    w.PutValue<int32_t>(FHeight);
    w.PutValue<uint8_t>(FPixelFormat);
    w.PutValue<uint8_t>(Full ? 1 : 0);
    w.PutValue<int32_t>(QuantizerColors);
    w.PutValue<double>(BlackValue);
    w.PutValue<double>(WhiteValue);
    w.Put(FChannelOffset, 16);
    w.PutValue<uint8_t>(FHasChannelOffset ? 1 : 0);
    w.PutValue<int32_t>(Contrast);
    w.PutValue<int32_t>(FBitAlignment);
    {
        const TKXDataAccess saved = Access;
        Access = kxdRead;
        try {
            for (int r = 0; r < FHeight; ++r)
                w.Put(GetScanLine(r), FRowLen);
        } catch (...) {
            Access = saved;
            throw;
        }
        Access = saved;
    }
    w.PutValue<uint8_t>(FAlphaChannel ? 1 : 0);
    if (FAlphaChannel) {
        TKXBitmap* a = FAlphaChannel.get();
        const int64_t ra = AlphaRowLen(FWidth);
        std::vector<uint8_t> row(static_cast<size_t>(ra), 0);
        const TKXDataAccess saved = a->Access;
        a->Access = kxdRead;
        try {
            for (int r = 0; r < FHeight; ++r) {
                std::fill(row.begin(), row.end(), 0);
                if (r < a->FHeight)
                    std::memcpy(row.data(), a->GetScanLine(r), static_cast<size_t>(std::min<int64_t>(ra, a->FRowLen)));
                w.Put(row.data(), ra);
            }
        } catch (...) {
            a->Access = saved;
            throw;
        }
        a->Access = saved;
        w.PutValue<uint8_t>(a->Full ? 1 : 0);
    }
    return true;
}

bool TKXBitmap::LoadRAWFromBufferOrStream(const void* Buffer, int64_t BufferSize, TStream* Stream)
{
    if (!Buffer && !Stream)
        return false;
    try {
        TRawReader rd(static_cast<const uint8_t*>(Buffer), BufferSize, Buffer ? nullptr : Stream);
        char magic[12];
        int32_t version = 0, n = 0;
        if (!rd.Get(magic, 12) || std::memcmp(magic, kMagic, 12) != 0)
            return false;
        if (!rd.GetValue(version) || version < 0)
            return false;
        if (!rd.GetValue(n) || n < 0 || n > 256)
            return false;
        TRGB palette[256];
        if (!rd.Get(palette, 3 * int64_t(n)))
            return false;
        int32_t width, height, quantizer, offsets[4], contrast, alignment;
        uint8_t format, full, hasOffset;
        double black, white;
        if (!rd.GetValue(width) || !rd.GetValue(height) || !rd.GetValue(format) || !rd.GetValue(full) ||
            !rd.GetValue(quantizer) || !rd.GetValue(black) || !rd.GetValue(white) || !rd.Get(offsets, 16) ||
            !rd.GetValue(hasOffset) || !rd.GetValue(contrast) || !rd.GetValue(alignment))
            return false;
        if (width < 0 || height < 0 || format >= kxPixelFormatCount)
            return false;
        if (alignment != 8 && alignment != 16 && alignment != 32)
            return false;

        // The rows are stored with the row length of the saved image; check that they,
        // the alpha flag and the settings are all there before allocating anything. Rows
        // without bytes (0 wide, yet tall) come from no image: reading them would cost a
        // round per row and give nothing.
        const int64_t rowLen = Kxcoreutils::KXBitmapRowLen(width, KXPixelFormatBitCount[format], alignment);
        if (height > 0 && rowLen <= 0)
            return false;
        if (rowLen > 0x7FFFFFFF || (height > 0 && rowLen > kxgMaxImageBytes / height))
            return false;
        if (rowLen * height + 1 > rd.Left())
            return false;

        TKXBitmap tmp;
        tmp.FLocation = FLocation;
        tmp.FMinFileSize = FMinFileSize;
        tmp.MemoryAllocator = MemoryAllocator;
        tmp.IsAlpha = IsAlpha;
        tmp.DitherMethod = DitherMethod;
        tmp.FBitAlignment = FLocation == kxMemory ? alignment : FBitAlignment;
        tmp.Allocate(width, height, static_cast<TKXPixelFormat>(format));
        for (int i = 0; i < std::min<int>(n, tmp.FPaletteLen); ++i)
            tmp.FPalette[i] = palette[i];
        tmp.UpdateTBitmapPalette();

        const bool hasRows = !tmp.IsEmpty();
        tmp.Access = kxdWrite;
        if (hasRows && rowLen == tmp.FRowLen) {
            // Rows of the same length are read in place, all at once when they lie one
            // after the other in memory (a decompressing stream then fills them in one go).
            uint8_t* first = tmp.FLocation == kxFile ? nullptr : tmp.GetScanLine(0);
            if (first && height > 1 && tmp.GetScanLine(height - 1) == first + rowLen * (height - 1) &&
                tmp.GetScanLine(1) == first + rowLen) {
                if (!rd.Get(first, rowLen * height))
                    return false;
            } else {
                for (int r = 0; r < height; ++r)
                    if (!rd.Get(tmp.GetScanLine(r), rowLen))
                        return false;
            }
        } else if (height > 0) {  // a record of no rows needs no row, however wide
            std::vector<uint8_t> row(static_cast<size_t>(rowLen));
            for (int r = 0; r < height; ++r) {
                if (!rd.Get(row.data(), rowLen))
                    return false;
                if (hasRows)
                    std::memcpy(tmp.GetScanLine(r), row.data(),
                                static_cast<size_t>(std::min<int64_t>(rowLen, tmp.FRowLen)));
            }
        }
        uint8_t hasAlpha = 0;
        if (!rd.GetValue(hasAlpha))
            return false;
        bool alphaFull = true;
        if (hasAlpha) {
            const int64_t ra = AlphaRowLen(width);
            if (ra * height + 1 > rd.Left())
                return false;
            TKXBitmap* a = tmp.IsAlpha ? nullptr : tmp.GetAlphaChannel();
            std::vector<uint8_t> arow(static_cast<size_t>(height > 0 ? ra : 0));
            if (a)
                a->Access = kxdWrite;
            for (int r = 0; r < height; ++r) {
                if (!rd.Get(arow.data(), ra))
                    return false;
                if (a && !a->IsEmpty())
                    std::memcpy(a->GetScanLine(r), arow.data(), static_cast<size_t>(std::min<int64_t>(ra, a->FRowLen)));
            }
            uint8_t af = 0;
            if (!rd.GetValue(af))
                return false;
            alphaFull = af != 0;
            if (a) {
                a->FreeAllMaps();
                a->Access = kxdReadWrite;
                a->Full = alphaFull;
            }
        }
        tmp.FreeAllMaps();
        tmp.Access = kxdReadWrite;

        // Everything read: the new image replaces the old one.
        tmp.SwitchTo(this);
        Full = full != 0;
        QuantizerColors = quantizer;
        BlackValue = black;
        WhiteValue = white;
        std::memcpy(FChannelOffset, offsets, sizeof offsets);
        FHasChannelOffset = hasOffset != 0;
        Contrast = contrast;
        return true;
    } catch (const Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
