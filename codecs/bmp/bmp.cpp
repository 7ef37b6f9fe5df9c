// BMP reader and writer.
#include "codecs/bmp/bmp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "codecs/embeddedimage.h"
#include "codecs/ioparams.h"
#include "codecs/lebytes.h"
#include "codecs/resolution.h"
#include "codecs/codecimage.h"
#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "proc/quantizer.h"

namespace {

using Kxle::U16;
using Kxle::U32;

// A resolution of 0 is unknown: the default stands in.
int BmpDPIFromPPM(int32_t ppm, int Default)
{
    const int dpi = Kxres::DPIFromPPM(ppm);
    return dpi == 0 ? Default : dpi;
}

// One channel of a bit-field pixel: the bits under Mask, taken from the mask's lowest set
// bit and scaled to 8 bits (narrower fields shifted up, wider ones cut to their top 8).
struct TBitField {
    uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;

    explicit TBitField(uint32_t M = 0) : Mask(M)
    {
        if (M == 0)
            return;
        while (!(M & 1)) {
            M >>= 1;
            ++Shift;
        }
        while (M & 1) {
            M >>= 1;
            ++Bits;
        }
    }
    uint8_t Get(uint32_t v) const
    {
        if (Bits == 0)
            return 0;
        const uint32_t c = (v & Mask) >> Shift;
        return static_cast<uint8_t>(Bits >= 8 ? c >> (Bits - 8) : c << (8 - Bits));
    }
};

// Run-length pictures of up to this many pixels are read whatever their data can fill:
// their escapes may skip any part of a small picture at little cost.
constexpr int64_t kBmpSmallRaster = int64_t(1) << 20;

// Whether Bytes of pixel data could fill a raster of Pixels pixels (within the pixel
// limit) as the readers' shared bound judges a file cut short. Uncompressed rows: a byte a
// byte. Run-length data paint at most 255 pixels per two bytes; the pixels its escapes
// skip (delta, end of line, end of bitmap) are left undefined like the rows a cut file
// lacks, and one end of bitmap skips any raster, so skipping counts for nothing.
bool BmpDataCanFill(int64_t Pixels, int64_t RowLen, int64_t Height, int64_t LastRowBytes, bool RunLength,
                    int64_t Bytes)
{
    if (RunLength)
        return Pixels <= kBmpSmallRaster || Kestrixio::KXDataCanFill(Pixels, Bytes, 255, 2);
    return Kestrixio::KXDataCanFill(RowLen * (Height - 1) + LastRowBytes, Bytes, Kestrixio::kxUncodedExpansion);
}

// Why a layout without a decoder is not read: its depth, else its compression (which
// may be one read at other depths).
std::string BmpLayoutRefusal(int BitCount, uint32_t Compression)
{
    if (BitCount != 1 && BitCount != 4 && BitCount != 8 && BitCount != 16 && BitCount != 24 && BitCount != 32)
        return Kestrixio::KXKindNotRead("its " + std::to_string(BitCount) + "-bit pixels", true);
    const char* name = Compression == 1   ? "run-length 8-bit"
                       : Compression == 2 ? "run-length 4-bit"
                       : Compression == 3 ? "bit-field"
                       : Compression == 4 ? "JPEG"
                       : Compression == 5 ? "PNG"
                       : Compression == 6 ? "alpha bit-field"
                                          : nullptr;
    if (!name)
        return Kestrixio::KXKindNotRead("its compression " + std::to_string(Compression));
    if (Compression <= 3)
        return Kestrixio::KXKindNotRead(std::string("its ") + name + " compression with " + std::to_string(BitCount) +
                                        "-bit pixels");
    return Kestrixio::KXKindNotRead(std::string("its ") + name + " compression");
}

// The longest info header a bitmap has (the fifth version's): a header size past it is
// no bitmap's, and a file that ends before it says nothing of a cut.
constexpr uint32_t kBmpLongestHeader = 124;

// RLE data read through a small buffer, never more than the compressed size.
class TRleSource {
public:
    TRleSource(TStream* Stream, int64_t Budget) : FStream(Stream), FBudget(std::max<int64_t>(Budget, 0)) {}
    // False at the end of the data.
    bool Next(uint8_t& b)
    {
        if (FPos == FLen) {
            const int64_t want = std::min<int64_t>(FBudget, sizeof(FBuf));
            if (want <= 0)
                return false;
            const int64_t n = FStream->Read(FBuf, want);
            if (n <= 0) {
                FShort = true;
                return false;
            }
            FBudget -= n;
            FLen = static_cast<int>(n);
            FPos = 0;
        }
        b = FBuf[FPos++];
        return true;
    }
    bool Short() const { return FShort; }

private:
    TStream* FStream;
    int64_t FBudget;
    uint8_t FBuf[65536];
    int FPos = 0;
    int FLen = 0;
    bool FShort = false;
};

// Where decoded pixels go: palette indexes into a kx8p image, or colour-map colours.
struct TPixelSink {
    TKXBitmap* Bitmap;
    bool Native;
    const TRGB* Map;  // 256 entries
    int Width, Height;
    bool TopDown;
    int CurRow = -1;
    uint8_t* Row = nullptr;

    void Put(int FileRow, int x, uint8_t Index)
    {
        if (FileRow != CurRow) {
            CurRow = FileRow;
            Row = Bitmap->GetScanLine(TopDown ? FileRow : Height - 1 - FileRow);
        }
        if (Native)
            Row[x] = Index;
        else
            reinterpret_cast<TRGB*>(Row)[x] = Map[Index];
    }
};

// Decodes RLE8 (Four false) or RLE4 data, telling Progress the rows it has written to (a
// delta's skipped rows are none). Returns false when the data ended early.
bool DecodeRLE(TRleSource& src, TPixelSink& sink, bool Four, TProgressRec& Progress)
{
    const int w = sink.Width;
    const int h = sink.Height;
    int row = 0;
    int64_t x = 0;
    uint8_t a = 0, b = 0;
    int lastWritten = -1;
    int64_t written = 0;
    // Pixel x of the current row; pixels past the width are dropped (writers pad rows to
    // an even or a four-pixel count).
    auto put = [&](uint8_t v) {
        if (x >= w)
            return;
        sink.Put(row, static_cast<int>(x++), v);
        if (row != lastWritten) {
            lastWritten = row;
            Progress.Wrote(++written);
        }
    };
    while (row < h) {
        if (!src.Next(a) || !src.Next(b))
            return !src.Short();
        if (a > 0) {
            for (int i = 0; i < a; ++i)
                put(Four ? static_cast<uint8_t>(i & 1 ? b & 0x0F : b >> 4) : b);
            continue;
        }
        switch (b) {
        case 0:
            ++row;
            x = 0;
            Progress.Report(row);
            if (Progress.Aborted())
                return true;
            break;
        case 1:
            return true;
        case 2: {
            uint8_t dx = 0, dy = 0;
            if (!src.Next(dx) || !src.Next(dy))
                return !src.Short();
            x = std::min<int64_t>(x + dx, w);
            row += dy;
            break;
        }
        default: {
            const int n = b;
            const int bytes = Four ? (n + 1) / 2 : n;
            uint8_t v = 0;
            for (int i = 0; i < n; ++i) {
                if (!Four || !(i & 1)) {
                    if (!src.Next(v))
                        return !src.Short();
                }
                put(Four ? static_cast<uint8_t>(i & 1 ? v & 0x0F : v >> 4) : v);
            }
            if (bytes & 1) {
                uint8_t pad;
                if (!src.Next(pad))
                    return !src.Short();
            }
            break;
        }
        }
    }
    return true;
}

}  // namespace

namespace Bmpfilt {

void BMPReadStream(TStream* Stream, TKXBitmap* Bitmap, int64_t DataLength, TBMPParams& Params,
                   TProgressRec& Progress, bool Preview, bool Headerless, std::unique_ptr<TKXMask>& AlphaMask,
                   bool IgnoreAlpha)
{
    Params.Truncated = false;
    if (!Stream || (!Bitmap && !Preview)) {
        Progress.Abort();
        return;
    }
    const int64_t S = Stream->GetPosition();
    const int64_t streamSize = Stream->GetSize();
    uint32_t fileSize = 0;
    uint32_t offset = 0;
    if (Headerless) {
        fileSize = static_cast<uint32_t>(std::clamp<int64_t>(streamSize, 0, UINT32_MAX));
    } else {
        uint8_t fh[14] = {};
        const int64_t got = Stream->Read(fh, 14);
        if (got != 14 || U16(fh) != 0x4D42) {
            // A file header that ends after its "BM" is cut short.
            Kestrixio::KXStopRead(Progress, got >= 2 && U16(fh) == 0x4D42);
            return;
        }
        fileSize = U32(fh + 2);
        offset = U32(fh + 10);
    }
    if (fileSize != 0 && DataLength < 1)
        DataLength = fileSize;

    // A file that ends before its headers, its colour table or its pixels' offset is cut
    // short (a headerless bitmap has no mark that tells it is one).
    auto cutShort = [&] { Kestrixio::KXStopRead(Progress, !Headerless); };
    uint8_t hs[4];
    if (!Stream->TryReadBuffer(hs, 4)) {
        cutShort();
        return;
    }
    Stream->Seek(-4, soCurrent);
    const uint32_t headerSize = U32(hs);
    Params.ColorMap.clear();
    // The header lies inside the stream.
    if (headerSize < 12) {
        Progress.Abort();
        return;
    }
    if (int64_t(headerSize) > streamSize - Stream->GetPosition()) {
        // Only a header of a size bitmaps have is one the end of the file cut.
        Kestrixio::KXStopRead(Progress, !Headerless && headerSize <= kBmpLongestHeader);
        return;
    }

    int64_t width = 0, height = 0;
    int bitCount = 0;
    uint32_t compression = 0, imageSize = 0;
    bool topDown = false;
    uint32_t masks[4] = {0, 0, 0, 0};
    bool masksInHeader = false;
    if (headerSize == 12) {
        uint8_t ch[12];
        if (!Stream->TryReadBuffer(ch, 12)) {
            cutShort();
            return;
        }
        Params.Version = 2;
        width = U16(ch + 4);
        height = U16(ch + 6);
        bitCount = U16(ch + 10);
        Params.DPIX = gDefaultDPIX;
        Params.DPIY = gDefaultDPIY;
        if (bitCount <= 8) {
            const int n = 1 << bitCount;
            std::vector<uint8_t> table(static_cast<size_t>(n) * 3);
            if (!Stream->TryReadBuffer(table.data(), n * 3)) {
                cutShort();
                return;
            }
            for (int i = 0; i < n; ++i)
                Params.ColorMap.push_back(TRGB{table[3 * i], table[3 * i + 1], table[3 * i + 2]});
        }
    } else {
        uint8_t ih[64] = {};
        // A header shorter than its fields leaves the rest zero.
        const int64_t take = std::min<int64_t>(64, headerSize);
        if (!Stream->TryReadBuffer(ih, take)) {
            cutShort();
            return;
        }
        if (headerSize > 64)
            Stream->Seek(int64_t(headerSize) - 64, soCurrent);
        Params.Version = headerSize == 64 ? 3 : headerSize == 40 ? 1 : 0;
        const int32_t w32 = static_cast<int32_t>(U32(ih + 4));
        const int32_t h32 = static_cast<int32_t>(U32(ih + 8));
        if (w32 < 0 || h32 == INT32_MIN) {
            Progress.Abort();
            return;
        }
        width = w32;
        topDown = h32 < 0;
        height = h32 < 0 ? -int64_t(h32) : h32;
        bitCount = U16(ih + 14);
        compression = U32(ih + 16);
        imageSize = U32(ih + 20);
        Params.DPIX = BmpDPIFromPPM(static_cast<int32_t>(U32(ih + 24)), gDefaultDPIX);
        Params.DPIY = BmpDPIFromPPM(static_cast<int32_t>(U32(ih + 28)), gDefaultDPIY);
        // Headers of 52 bytes and more (but the OS/2 one) hold the bit-field masks,
        // from 56 bytes the alpha mask too.
        if (headerSize >= 52 && headerSize != 64) {
            masksInHeader = true;
            masks[0] = U32(ih + 40);
            masks[1] = U32(ih + 44);
            masks[2] = U32(ih + 48);
            if (headerSize >= 56)
                masks[3] = U32(ih + 52);
        }
        // Shorter headers are followed by the three masks, before any colour table.
        if (compression == 3 && !masksInHeader) {
            uint8_t m[12];
            if (!Stream->TryReadBuffer(m, 12)) {
                cutShort();
                return;
            }
            masks[0] = U32(m);
            masks[1] = U32(m + 4);
            masks[2] = U32(m + 8);
        }
        uint32_t used = U32(ih + 32);
        if (used > 256)
            used = 0;
        if (used == 0 && bitCount <= 8)
            used = 1u << bitCount;
        if (used > 0) {
            std::vector<uint8_t> table(used * 4);
            if (!Stream->TryReadBuffer(table.data(), used * 4)) {
                cutShort();
                return;
            }
            for (uint32_t i = 0; i < used; ++i)
                Params.ColorMap.push_back(TRGB{table[4 * i], table[4 * i + 1], table[4 * i + 2]});
        }
    }
    // Indexes past a short colour table read black.
    if (bitCount >= 1 && bitCount <= 8 && Params.ColorMap.size() < (1u << bitCount))
        Params.ColorMap.resize(1u << bitCount, TRGB{0, 0, 0});
    Params.Compression = compression == 1 || compression == 2 ? 1 : 0;
    if (offset != 0) {
        if (int64_t(offset) > streamSize - S) {
            cutShort();
            return;
        }
        Stream->SetPosition(S + offset);
    }
    const int64_t left = streamSize - Stream->GetPosition();
    int64_t dataSize = DataLength > 0 ? DataLength - (Stream->GetPosition() - S) : int64_t(imageSize);
    // Unknown: the rest of the stream (reads stop at its end in any case).
    if (dataSize <= 0)
        dataSize = left;

    Params.Width = static_cast<int>(width);
    Params.Height = static_cast<int>(height);
    switch (bitCount) {
    case 1: Params.BitsPerSample = 1; Params.SamplesPerPixel = 1; break;
    case 4: Params.BitsPerSample = 4; Params.SamplesPerPixel = 1; break;
    case 8: Params.BitsPerSample = 8; Params.SamplesPerPixel = 1; break;
    case 16: Params.BitsPerSample = 5; Params.SamplesPerPixel = 3; break;
    case 24: Params.BitsPerSample = 8; Params.SamplesPerPixel = 3; break;
    case 32: Params.BitsPerSample = 8; Params.SamplesPerPixel = 4; break;
    default: break;
    }
    if (Preview)
        return;

    // Layouts without a decoder: other depths, and compressions that do not fit the depth.
    const bool decodable = (bitCount == 1 && compression == 0) || (bitCount == 4 && (compression == 0 || compression == 2)) ||
                           (bitCount == 8 && (compression == 0 || compression == 1)) ||
                           ((bitCount == 16 || bitCount == 32) && (compression == 0 || compression == 3)) ||
                           (bitCount == 24 && compression <= 3);
    if (!decodable) {
        Progress.Refuse(BmpLayoutRefusal(bitCount, compression));
        return;
    }
    if (width * height > kxgMaxImagePixels) {
        Progress.Refuse(Kestrixio::KXOverPixelLimit(width, height));
        return;
    }
    // A raster the data cannot fill is not allocated: a few bytes of header must not make
    // a huge picture. It is flagged as a short file.
    const int64_t rowLen = (width * bitCount + 31) / 32 * 4;
    const bool runLength = compression == 1 || compression == 2;
    if (!BmpDataCanFill(width * height, rowLen, height, (width * bitCount + 7) / 8,
                        runLength && bitCount <= 8, runLength ? std::min(dataSize, left) : left)) {
        Params.Truncated = true;
        cutShort();
        return;
    }
    // Two-colour files: black and white are kx1g (inverted when white comes first); other
    // pairs are coloured through the map, unless native.
    const TRGB white{255, 255, 255}, black{0, 0, 0};
    bool invert = false;
    bool oneBitColour = false;
    if (bitCount == 1) {
        const TRGB c0 = Params.ColorMap[0], c1 = Params.ColorMap[1];
        invert = c0 == white && c1 == black;
        oneBitColour = !(c0 == black && c1 == white) && !invert && !Params.IsNativePixelFormat;
    }
    const bool native = Params.IsNativePixelFormat && (bitCount == 4 || bitCount == 8);
    const TKXPixelFormat pf = bitCount == 1 && !oneBitColour ? kx1g : native ? kx8p : kx24RGB;
    // A size of 0 is refused here, with the words every reader gives it.
    if (!Kestrixio::KXCodecAllocate(Bitmap, width, height, pf, Progress))
        return;
    TRGB map[256] = {};
    for (size_t i = 0; i < Params.ColorMap.size() && i < 256; ++i)
        map[i] = Params.ColorMap[i];
    if (pf == kx8p) {
        for (size_t i = 0; i < Params.ColorMap.size() && i < 256; ++i)
            Bitmap->SetPalette(static_cast<int>(i), Params.ColorMap[i]);
        Bitmap->PaletteColors = bitCount == 4 ? 16 : 256;
    }
    Progress.Per = 100.0 / static_cast<double>(height);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    auto imageRow = [&](int fileRow) { return Bitmap->GetScanLine(topDown ? fileRow : h - 1 - fileRow); };
    TPixelSink sink{Bitmap, native, map, w, h, topDown};
    bool complete = true;

    // A row longer than the rest of the stream cannot be read whole: no buffer for it, nor
    // an alpha mask that no row would reach.
    const bool rowFits = rowLen <= streamSize - Stream->GetPosition();
    // Uncompressed rows one at a time: Fn(file row, row bytes); the rows written are the
    // file's rows read, whichever way up it stores them.
    std::vector<uint8_t> rowBuf;
    auto eachRow = [&](auto&& Fn) {
        if (rowFits)
            rowBuf.resize(static_cast<size_t>(rowLen));
        for (int r = 0; r < h; ++r) {
            Progress.Report(r);
            if (Progress.Aborted())
                return;
            if (!rowFits || !Stream->TryReadBuffer(rowBuf.data(), rowLen)) {
                complete = false;
                return;
            }
            Fn(r, rowBuf.data());
            Progress.Wrote(r + 1);
        }
    };
    // The alpha mask of 32-bit files, unless it is ignored.
    auto alphaMask = [&]() -> TKXMask* {
        if (IgnoreAlpha)
            return nullptr;
        if (!rowFits) {
            AlphaMask.reset();
            return nullptr;
        }
        if (!AlphaMask)
            AlphaMask = std::make_unique<TKXMask>();
        AlphaMask->AllocateBits(w, h, 8);
        AlphaMask->Fill(255);
        return AlphaMask.get();
    };

    switch (bitCount) {
    case 1:
        if (oneBitColour) {
            eachRow([&](int r, const uint8_t* src) {
                TRGB* dst = reinterpret_cast<TRGB*>(imageRow(r));
                for (int x = 0; x < w; ++x)
                    dst[x] = map[(src[x >> 3] >> (7 - (x & 7))) & 1];
            });
        } else {
            const int64_t n = std::min<int64_t>(rowLen, Bitmap->GetRowLen());
            eachRow([&](int r, const uint8_t* src) {
                uint8_t* p = imageRow(r);
                std::memcpy(p, src, static_cast<size_t>(n));
                if (invert)
                    for (int64_t i = 0; i < n; ++i)
                        p[i] = static_cast<uint8_t>(~p[i]);
            });
        }
        break;
    case 4:
        if (compression == 0) {
            eachRow([&](int r, const uint8_t* src) {
                for (int x = 0; x < w; ++x)
                    sink.Put(r, x, static_cast<uint8_t>(x & 1 ? src[x / 2] & 0x0F : src[x / 2] >> 4));
            });
        } else {
            TRleSource rle(Stream, dataSize);
            complete = DecodeRLE(rle, sink, true, Progress);
        }
        break;
    case 8:
        if (compression == 0) {
            eachRow([&](int r, const uint8_t* src) {
                for (int x = 0; x < w; ++x)
                    sink.Put(r, x, src[x]);
            });
        } else {
            TRleSource rle(Stream, dataSize);
            complete = DecodeRLE(rle, sink, false, Progress);
        }
        break;
    case 16:
    case 32: {
        TBitField r(masks[0]), g(masks[1]), b(masks[2]), a(masks[3]);
        const bool fields = compression == 3;
        if (bitCount == 16 && !fields) {
            r = TBitField(0x7C00);
            g = TBitField(0x03E0);
            b = TBitField(0x001F);
        }
        TKXMask* mask = nullptr;
        // 32-bit data carry alpha in their fourth byte, or under the alpha mask of a
        // bit-field header.
        if (bitCount == 32 && (!fields || a.Bits > 0)) {
            if (!fields)
                a = TBitField(0xFF000000u);
            try {
                mask = alphaMask();
            } catch (const EOutOfMemory&) {
                Progress.Abort();
                return;
            }
        }
        bool allZero = true;
        const int bytes = bitCount / 8;
        eachRow([&](int y, const uint8_t* src) {
            TRGB* dst = reinterpret_cast<TRGB*>(imageRow(y));
            uint8_t* ar = mask ? mask->GetScanLine(topDown ? y : h - 1 - y) : nullptr;
            for (int x = 0; x < w; ++x) {
                const uint32_t v = bytes == 2 ? U16(src + 2 * x) : U32(src + 4 * x);
                if (bitCount == 32 && !fields)
                    dst[x] = TRGB{src[4 * x], src[4 * x + 1], src[4 * x + 2]};
                else
                    dst[x] = TRGB{b.Get(v), g.Get(v), r.Get(v)};
                if (ar) {
                    ar[x] = a.Get(v);
                    allZero = allZero && ar[x] == 0;
                }
            }
        });
        if (mask) {
            mask->SyncFull();
            if (allZero || mask->Full)
                AlphaMask.reset();
        }
        break;
    }
    case 24:
        eachRow([&](int r, const uint8_t* src) { std::memcpy(imageRow(r), src, static_cast<size_t>(w) * 3); });
        break;
    default:
        break;
    }
    if (!complete) {
        Params.Truncated = true;
        cutShort();  // the rows read stay
    }
}

}  // namespace Bmpfilt

// ---------------------------------------------------------------------------
// Writing

namespace {


// Writes through a stream, remembering a short write as an abort.
struct TBmpWriter {
    TStream* Stream;
    TProgressRec& Progress;
    bool Failed = false;

    bool Put(const void* Data, int64_t Count)
    {
        if (Failed || Count <= 0)
            return !Failed;
        int64_t n = -1;
        try {
            n = Stream->Write(Data, Count);
        } catch (...) {
            n = -1;
        }
        if (n != Count) {
            Failed = true;
            Progress.Abort();
        }
        return !Failed;
    }
};

// One row of indexes (one per byte) as RLE8 (Four false) or RLE4, ending with 0, 0.
void EncodeRLERow(const uint8_t* Row, int Width, bool Four, std::vector<uint8_t>& Out)
{
    auto flushLiteral = [&](int From, int N) {
        while (N > 0) {
            const int n = std::min(N, 255);
            if (n == 1) {
                Out.push_back(1);
                Out.push_back(Four ? static_cast<uint8_t>(Row[From] << 4) : Row[From]);
            } else if (n == 2) {
                if (Four) {
                    Out.push_back(2);
                    Out.push_back(static_cast<uint8_t>(Row[From] << 4 | (Row[From + 1] & 0x0F)));
                } else {
                    Out.push_back(1);
                    Out.push_back(Row[From]);
                    Out.push_back(1);
                    Out.push_back(Row[From + 1]);
                }
            } else {
                Out.push_back(0);
                Out.push_back(static_cast<uint8_t>(n));
                int bytes = 0;
                if (Four) {
                    for (int i = 0; i < n; i += 2) {
                        const uint8_t hi = static_cast<uint8_t>(Row[From + i] << 4);
                        const uint8_t lo = i + 1 < n ? (Row[From + i + 1] & 0x0F) : 0;
                        Out.push_back(hi | lo);
                        ++bytes;
                    }
                } else {
                    Out.insert(Out.end(), Row + From, Row + From + n);
                    bytes = n;
                }
                if (bytes & 1)
                    Out.push_back(0);
            }
            From += n;
            N -= n;
        }
    };
    int x = 0;
    int litStart = 0;
    while (x < Width) {
        if (x + 1 < Width && Row[x] == Row[x + 1]) {
            flushLiteral(litStart, x - litStart);
            int run = 2;
            while (x + run < Width && run < 255 && Row[x + run] == Row[x])
                ++run;
            Out.push_back(static_cast<uint8_t>(run));
            Out.push_back(Four ? static_cast<uint8_t>(Row[x] << 4 | (Row[x] & 0x0F)) : Row[x]);
            x += run;
            litStart = x;
        } else {
            ++x;
            if (x - litStart > 255) {
                flushLiteral(litStart, 255);
                litStart += 255;
            }
        }
    }
    flushLiteral(litStart, x - litStart);
    Out.push_back(0);
    Out.push_back(0);
}

}  // namespace

namespace Bmpfilt {

void BMPWriteStream(TStream* Stream, TKXBitmap* Bitmap, TBMPParams& Params, TProgressRec& Progress)
{
    if (!Stream || !Bitmap || Bitmap->IsEmpty() || Bitmap->GetWidth() < 1 || Bitmap->GetHeight() < 1) {
        Progress.Abort();
        return;
    }
    TKXBitmap* img = Bitmap;
    std::unique_ptr<TKXBitmap> temp;
    int bits;
    if (Params.BitsPerSample == 1)
        bits = 1;
    else if (Params.BitsPerSample == 4)
        bits = 4;
    else if (Params.SamplesPerPixel == 1)
        bits = 8;
    else if (img->GetHasAlphaChannel())
        bits = 32;
    else
        bits = 24;
    const bool core = Params.Version == 2;
    const int w = img->GetWidth();
    const int h = img->GetHeight();
    if (core && (w > 65535 || h > 65535)) {
        Progress.Abort();
        return;
    }

    // The image in a form the depth takes; conversions work on a copy.
    std::vector<TRGB> table;
    std::unique_ptr<TKXQuantizer> quant;
    std::vector<TRGB> qmap(256);
    if (bits == 1) {
        if (img->GetPixelFormat() == kx1g) {
            table = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
        } else {
            TRGB two[2];
            Kestrixio::KXCodecOneBitCopy(img, temp, two);
            table = {two[0], two[1]};
            img = temp.get();
        }
    } else if (bits == 4 || bits == 8) {
        const int n = 1 << bits;
        bool own = img->GetPixelFormat() == kx8p;
        if (own && bits == 4) {
            // A palette image keeps its indexes only when they all fit in 4 bits.
            for (int y = 0; y < h && own; ++y) {
                const uint8_t* p = img->GetScanLine(y);
                for (int x = 0; x < w; ++x)
                    if (p[x] > 15) {
                        own = false;
                        break;
                    }
            }
        }
        if (own) {
            for (int i = 0; i < n; ++i)
                table.push_back(img->GetPalette(i));
        } else {
            if (img->GetPixelFormat() != kx24RGB) {
                temp = Kestrixio::KXCodecCopyAs(img, kx24RGB);
                img = temp.get();
            }
            quant = std::make_unique<TKXQuantizer>(img, qmap.data(), 256, n, -1, 0);
            table.assign(qmap.begin(), qmap.begin() + n);
        }
    } else if (img->GetPixelFormat() != kx24RGB) {
        temp = Kestrixio::KXCodecCopyAs(img, kx24RGB);
        img = temp.get();
    }
    if (bits <= 8)
        Params.ColorMap = table;

    const bool rle = Params.Compression == 1 && !core && (bits == 4 || bits == 8);
    const uint32_t headerSize = core ? 12 : Params.Version == 3 ? 64 : 40;
    TBmpWriter out{Stream, Progress};
    const int64_t S = Stream->GetPosition();
    uint8_t fileHeader[14] = {'B', 'M'};
    std::vector<uint8_t> header(headerSize, 0);
    Kxle::Put32(header.data(), headerSize);
    if (core) {
        Kxle::Put16(&header[4], static_cast<uint32_t>(w));
        Kxle::Put16(&header[6], static_cast<uint32_t>(h));
        Kxle::Put16(&header[8], 1);
    } else {
        Kxle::Put32(&header[4], static_cast<uint32_t>(w));
        Kxle::Put32(&header[8], static_cast<uint32_t>(h));
        Kxle::Put16(&header[12], 1);
        Kxle::Put32(&header[16], rle ? (bits == 4 ? 2 : 1) : 0);
        Kxle::Put32(&header[24], static_cast<uint32_t>(Kxres::PPMFromDPI(Params.DPIX > 0 ? Params.DPIX : gDefaultDPIX)));
        Kxle::Put32(&header[28], static_cast<uint32_t>(Kxres::PPMFromDPI(Params.DPIY > 0 ? Params.DPIY : gDefaultDPIY)));
        Kxle::Put32(&header[32], bits <= 8 ? 1u << bits : 0);
        Kxle::Put32(&header[36], bits <= 8 ? 1u << bits : bits == 24 ? 16777216u : 1u);
    }
    if (!out.Put(fileHeader, 14) || !out.Put(header.data(), headerSize))
        return;
    for (const TRGB& c : table) {
        const uint8_t e[4] = {c.b, c.g, c.r, 0};
        if (!out.Put(e, core ? 3 : 4))
            return;
    }
    const int64_t P = Stream->GetPosition();
    Progress.Per = 100.0 / static_cast<double>(h);
    const int64_t rowLen = (int64_t(w) * bits + 31) / 32 * 4;
    std::vector<uint8_t> row(static_cast<size_t>(rowLen) + 8, 0);
    std::vector<uint8_t> idx(static_cast<size_t>(w));
    std::vector<uint8_t> packed;
    TKXBitmap* alpha = bits == 32 && Bitmap->GetHasAlphaChannel() ? Bitmap->GetAlphaChannel() : nullptr;
    for (int r = 0; r < h; ++r) {
        Progress.Report(r);
        if (Progress.Aborted())
            return;
        const int y = h - 1 - r;
        const uint8_t* src = img->GetScanLine(y);
        std::fill(row.begin(), row.end(), 0);
        if (bits == 1) {
            std::memcpy(row.data(), src, static_cast<size_t>(std::min<int64_t>(rowLen, img->GetRowLen())));
            // Bits past the width stay 0.
            if (w % 8)
                row[w / 8] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
        } else if (bits == 24) {
            std::memcpy(row.data(), src, static_cast<size_t>(w) * 3);
        } else if (bits == 32) {
            const TRGB* p = reinterpret_cast<const TRGB*>(src);
            const uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
            for (int x = 0; x < w; ++x) {
                row[4 * x] = p[x].b;
                row[4 * x + 1] = p[x].g;
                row[4 * x + 2] = p[x].r;
                row[4 * x + 3] = a ? a[x] : 255;
            }
        } else {
            if (quant) {
                const TRGB* p = reinterpret_cast<const TRGB*>(src);
                for (int x = 0; x < w; ++x)
                    idx[x] = static_cast<uint8_t>(quant->GetRGBIndex(p[x]));
            } else {
                std::memcpy(idx.data(), src, static_cast<size_t>(w));
            }
            if (rle) {
                packed.clear();
                EncodeRLERow(idx.data(), w, bits == 4, packed);
                if (!out.Put(packed.data(), static_cast<int64_t>(packed.size())))
                    return;
                continue;
            }
            if (bits == 8)
                std::memcpy(row.data(), idx.data(), static_cast<size_t>(w));
            else
                for (int x = 0; x < w; ++x)
                    row[x / 2] |= static_cast<uint8_t>(x & 1 ? idx[x] & 0x0F : idx[x] << 4);
        }
        if (!out.Put(row.data(), rowLen))
            return;
    }
    if (Params.Compression == 1 && (bits == 4 || bits == 8)) {
        const uint8_t eob[2] = {0, 1};
        if (!out.Put(eob, 2))
            return;
    }
    if (Progress.Aborted())
        return;
    const int64_t E = Stream->GetPosition();
    if (E - S > UINT32_MAX) {
        Progress.Abort();
        return;
    }
    Kxle::Put32(fileHeader + 2, static_cast<uint32_t>(E - S));
    Kxle::Put32(fileHeader + 10, static_cast<uint32_t>(P - S));
    if (core) {
        Kxle::Put16(&header[10], static_cast<uint32_t>(bits));
    } else {
        Kxle::Put16(&header[14], static_cast<uint32_t>(bits));
        Kxle::Put32(&header[20], static_cast<uint32_t>(E - P));
    }
    Stream->SetPosition(S);
    out.Put(fileHeader, 14);
    out.Put(header.data(), headerSize);
    Stream->SetPosition(E);
}

}  // namespace Bmpfilt

// ---------------------------------------------------------------------------
// The parameter record's side

namespace Bmpfilt {

void BMPReadRecord(TStream* Stream, TKXBitmap* Bitmap, int64_t DataLength, TIOParamsVals& Params,
                   TProgressRec& Progress, bool Preview, bool Headerless, std::unique_ptr<TKXMask>& AlphaMask,
                   bool IgnoreAlpha, bool& Truncated)
{
    TBMPParams p;
    p.IsNativePixelFormat = Params.ISNATIVEPIXELFORMAT;
    BMPReadStream(Stream, Bitmap, DataLength, p, Progress, Preview, Headerless, AlphaMask, IgnoreAlpha);
    Truncated = p.Truncated;
    if (p.Width == 0 && p.Height == 0 && p.DPIX == 0)
        return;  // the header was not read
    Params.WIDTH = p.Width;
    Params.HEIGHT = p.Height;
    Params.BITSPERSAMPLE = p.BitsPerSample;
    Params.SAMPLESPERPIXEL = p.SamplesPerPixel;
    Params.SetDpiX(p.DPIX);
    Params.SetDpiY(p.DPIY);
    Params.SetColorMap(p.ColorMap.data(), static_cast<int32_t>(p.ColorMap.size()));
    Params.BMP_VERSION = static_cast<TIOBMPVersion>(p.Version);
    Params.BMP_COMPRESSION = static_cast<TIOBMPCompression>(p.Compression);
}

void BMPWriteRecord(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    TBMPParams p;
    p.BitsPerSample = Params.BITSPERSAMPLE;
    p.SamplesPerPixel = Params.SAMPLESPERPIXEL;
    p.DPIX = Params.DPIX;
    p.DPIY = Params.DPIY;
    p.Version = Params.BMP_VERSION;
    p.Compression = Params.BMP_COMPRESSION;
    BMPWriteStream(Stream, Bitmap, p, Progress);
    if (!p.ColorMap.empty())
        Params.SetColorMap(p.ColorMap.data(), static_cast<int32_t>(p.ColorMap.size()));
}

namespace {

void ReadEmbedded(TStream* Stream, TKXBitmap* Bitmap, int64_t DataLength, TIOParamsVals& Params,
                  TProgressRec& Progress, bool Preview, std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha,
                  bool& Truncated)
{
    // Entries of other formats are kx1g or kx24RGB: no native forms here.
    const bool native = Params.ISNATIVEPIXELFORMAT;
    Params.ISNATIVEPIXELFORMAT = false;
    BMPReadRecord(Stream, Bitmap, DataLength, Params, Progress, Preview, false, AlphaMask, IgnoreAlpha, Truncated);
    Params.ISNATIVEPIXELFORMAT = native;
}

}  // namespace

void InstallEmbeddedBmp()
{
    Kestrixio::KXEmbeddedImages.ReadBMP = ReadEmbedded;
}

}  // namespace Bmpfilt
