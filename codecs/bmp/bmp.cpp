// BMP reader.
#include "codecs/bmp/bmp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool ReadAll(TStream* s, void* buf, int64_t n)
{
    return n <= 0 || s->Read(buf, n) == n;
}

int DPIFromPPM(int32_t ppm, int Default)
{
    const int dpi = static_cast<int>(std::nearbyint(static_cast<double>(ppm) * 2.54 / 100.0));
    return dpi == 0 ? Default : dpi;
}

// A shift right by s (left for negative s), kept to 8 bits; shifts of 32 or more give 0.
uint8_t ShiftTo8(uint32_t v, int s)
{
    if (s >= 32 || s <= -32)
        return 0;
    return static_cast<uint8_t>(s >= 0 ? v >> s : v << -s);
}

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

// Decodes RLE8 (Four false) or RLE4 data. Returns false when the data ended early.
bool DecodeRLE(TRleSource& src, TPixelSink& sink, bool Four, TProgressRec& Progress)
{
    const int w = sink.Width;
    const int h = sink.Height;
    int row = 0;
    int64_t x = 0;
    uint8_t a = 0, b = 0;
    // Pixel x of the current row; RLE8 piles overflow into the last pixel, RLE4 drops it.
    auto put = [&](uint8_t v) {
        if (x < w)
            sink.Put(row, static_cast<int>(x), v);
        else if (!Four && w > 0)
            sink.Put(row, w - 1, v);
        if (x < w)
            ++x;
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
    uint32_t fileSize = 0;
    uint32_t offset = 0;
    if (Headerless) {
        const int64_t size = Stream->GetSize();
        fileSize = static_cast<uint32_t>(std::clamp<int64_t>(size, 0, UINT32_MAX));
    } else {
        uint8_t fh[14];
        if (!ReadAll(Stream, fh, 14) || U16(fh) != 0x4D42) {
            Progress.Abort();
            return;
        }
        fileSize = U32(fh + 2);
        offset = U32(fh + 10);
    }
    if (fileSize != 0 && DataLength < 1)
        DataLength = fileSize;

    uint8_t hs[4];
    if (!ReadAll(Stream, hs, 4)) {
        Progress.Abort();
        return;
    }
    Stream->Seek(-4, soCurrent);
    const uint32_t headerSize = U32(hs);
    Params.ColorMap.clear();

    int64_t width = 0, height = 0;
    int bitCount = 0;
    uint32_t compression = 0, imageSize = 0;
    bool topDown = false;
    uint32_t masks[3] = {0, 0, 0};
    if (headerSize == 12) {
        uint8_t ch[12];
        if (!ReadAll(Stream, ch, 12)) {
            Progress.Abort();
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
            if (!ReadAll(Stream, table.data(), n * 3)) {
                Progress.Abort();
                return;
            }
            for (int i = 0; i < n; ++i)
                Params.ColorMap.push_back(TRGB{table[3 * i], table[3 * i + 1], table[3 * i + 2]});
        }
    } else {
        uint8_t ih[64] = {};
        // A header shorter than its fields leaves the rest zero.
        const int64_t take = std::min<int64_t>(64, headerSize);
        if (!ReadAll(Stream, ih, take)) {
            Progress.Abort();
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
        Params.DPIX = DPIFromPPM(static_cast<int32_t>(U32(ih + 24)), gDefaultDPIX);
        Params.DPIY = DPIFromPPM(static_cast<int32_t>(U32(ih + 28)), gDefaultDPIY);
        uint32_t used = U32(ih + 32);
        if (used > 256)
            used = 0;
        if (used == 0 && bitCount <= 8)
            used = 1u << bitCount;
        if (used > 0) {
            std::vector<uint8_t> table(used * 4);
            if (!ReadAll(Stream, table.data(), used * 4)) {
                Progress.Abort();
                return;
            }
            for (uint32_t i = 0; i < used; ++i)
                Params.ColorMap.push_back(TRGB{table[4 * i], table[4 * i + 1], table[4 * i + 2]});
        }
        if (compression == 3) {
            uint8_t m[12];
            if (!ReadAll(Stream, m, 12)) {
                Progress.Abort();
                return;
            }
            masks[0] = U32(m);
            masks[1] = U32(m + 4);
            masks[2] = U32(m + 8);
        }
    }
    Params.Compression = compression == 1 || compression == 2 ? 1 : 0;
    if (offset != 0)
        Stream->SetPosition(S + offset);
    const int64_t dataSize = DataLength > 0 ? DataLength - (Stream->GetPosition() - S) : int64_t(imageSize);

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
    if (Preview || width == 0 || height == 0)
        return;

    if (width * height > kxgMaxImagePixels) {
        Progress.Abort();
        return;
    }
    const bool native = Params.IsNativePixelFormat && (bitCount == 4 || bitCount == 8);
    const TKXPixelFormat pf = bitCount == 1 ? kx1g : native ? kx8p : kx24RGB;
    try {
        Bitmap->Allocate(static_cast<int>(width), static_cast<int>(height), pf);
    } catch (const EOutOfMemory&) {
        Progress.Abort();
        return;
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return;
    }
    // Indexes past the colour map read black.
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
    const int64_t rowLen = (width * bitCount + 31) / 32 * 4;
    auto imageRow = [&](int fileRow) { return Bitmap->GetScanLine(topDown ? fileRow : h - 1 - fileRow); };
    TPixelSink sink{Bitmap, native, map, w, h, topDown};
    bool complete = true;

    // Uncompressed rows one at a time: Fn(file row, row bytes).
    std::vector<uint8_t> rowBuf;
    auto eachRow = [&](auto&& Fn) {
        rowBuf.resize(static_cast<size_t>(rowLen));
        for (int r = 0; r < h; ++r) {
            Progress.Report(r);
            if (Progress.Aborted())
                return;
            if (!ReadAll(Stream, rowBuf.data(), rowLen)) {
                complete = false;
                return;
            }
            Fn(r, rowBuf.data());
        }
    };

    switch (bitCount) {
    case 1:
        if (compression == 0) {
            const int64_t n = std::min<int64_t>(rowLen, Bitmap->GetRowLen());
            eachRow([&](int r, const uint8_t* src) { std::memcpy(imageRow(r), src, static_cast<size_t>(n)); });
            const TRGB white{255, 255, 255}, black{0, 0, 0};
            if (Params.ColorMap.size() == 2 && Params.ColorMap[0] == white && Params.ColorMap[1] == black) {
                for (int y = 0; y < h; ++y) {
                    uint8_t* p = Bitmap->GetScanLine(y);
                    for (int64_t i = 0; i < n; ++i)
                        p[i] = static_cast<uint8_t>(~p[i]);
                }
            }
        }
        break;
    case 4:
        if (compression == 0) {
            eachRow([&](int r, const uint8_t* src) {
                for (int x = 0; x < w; ++x)
                    sink.Put(r, x, static_cast<uint8_t>(x & 1 ? src[x / 2] & 0x0F : src[x / 2] >> 4));
            });
        } else if (compression == 2) {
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
        } else if (compression == 1) {
            TRleSource rle(Stream, dataSize);
            complete = DecodeRLE(rle, sink, false, Progress);
        }
        break;
    case 16: {
        if (compression == 0) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        }
        const int cR = Kxcoreutils::_GetBitCount(static_cast<int>(masks[0]));
        const int cG = Kxcoreutils::_GetBitCount(static_cast<int>(masks[1]));
        const int cB = Kxcoreutils::_GetBitCount(static_cast<int>(masks[2]));
        eachRow([&](int r, const uint8_t* src) {
            TRGB* dst = reinterpret_cast<TRGB*>(imageRow(r));
            for (int x = 0; x < w; ++x) {
                const uint32_t v = U16(src + 2 * x);
                dst[x].r = ShiftTo8(v & masks[0], cR + cG + cB - 8);
                dst[x].g = ShiftTo8(v & masks[1], cG + cB - 8);
                dst[x].b = ShiftTo8(v & masks[2], cB - 8);
            }
        });
        break;
    }
    case 24:
        eachRow([&](int r, const uint8_t* src) { std::memcpy(imageRow(r), src, static_cast<size_t>(w) * 3); });
        break;
    case 32: {
        TKXMask* mask = nullptr;
        if (!IgnoreAlpha) {
            if (!AlphaMask)
                AlphaMask = std::make_unique<TKXMask>();
            try {
                AlphaMask->AllocateBits(w, h, 8);
            } catch (const EOutOfMemory&) {
                Progress.Abort();
                return;
            }
            AlphaMask->Fill(255);
            mask = AlphaMask.get();
        }
        bool allZero = true;
        eachRow([&](int r, const uint8_t* src) {
            TRGB* dst = reinterpret_cast<TRGB*>(imageRow(r));
            uint8_t* a = mask ? mask->GetScanLine(topDown ? r : h - 1 - r) : nullptr;
            for (int x = 0; x < w; ++x) {
                dst[x] = TRGB{src[4 * x], src[4 * x + 1], src[4 * x + 2]};
                if (a) {
                    a[x] = src[4 * x + 3];
                    allZero = allZero && a[x] == 0;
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
    default:
        break;
    }
    if (!complete)
        Params.Truncated = true;
}

}  // namespace Bmpfilt
