// TGA reader and writer.
#include "codecs/tga/tga.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/kxfuncs.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "core/streams.h"
#include "core/sysutils.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "proc/quantizer.h"
#include "proc/reduce.h"

namespace tgaimpl {

constexpr int kTgaHeaderSize = 18;
constexpr int kTgaExtSize = 495;
constexpr int kTgaFooterSize = 26;
constexpr char kTgaSignature[] = "TRUEVISION-XFILE.";

uint16_t TgaU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t TgaU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void TgaPut16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void TgaPut32(uint8_t* p, uint32_t v)
{
    TgaPut16(p, v);
    TgaPut16(p + 2, v >> 16);
}

// "1 bit", "8 bits": a size in the reasons the reader gives.
std::string TgaBitsOf(int Bits) { return std::to_string(Bits) + (Bits == 1 ? " bit" : " bits"); }

bool TgaKnownType(int t) { return t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11; }
bool TgaKnownDepth(int d) { return d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }
// The sizes of colour-map entries Targa writers write, and the reader reads.
bool TgaKnownMapBits(int b) { return b == 15 || b == 16 || b == 24 || b == 32; }

// Days since 30 December 1899 of a proleptic Gregorian date.
int64_t TgaDateDays(int y, int m, int d) { return Kxcoreutils::KXDaysFromCivil(y, m, d) - Kxcoreutils::KXDaysFromCivil(1899, 12, 30); }

bool TgaValidDate(int y, int m, int d)
{
    if (y < 1 || y > 2499 || m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// The civil date of a day count from 1 January 1970.
void TgaCivilFromDays(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// A NUL-terminated text field of at most N bytes.
std::string TgaTextField(const uint8_t* p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// Pixel values of a run-length or raw image, row after row; a packet that reaches beyond
// a row goes on into the next. A memory stream is decoded where its bytes lie; any other
// stream is read in blocks.
class TTgaPixelSource {
public:
    TTgaPixelSource(TStream& Stream, int Bytes, bool Rle) : FStream(Stream), FBytes(Bytes), FRle(Rle)
    {
        FStart = Stream.GetPosition();
        if (auto* mem = dynamic_cast<TCustomMemoryStream*>(&Stream)) {
            const int64_t size = mem->GetSize();
            if (mem->Memory() && FStart >= 0 && FStart < size) {
                FBase = FAt = static_cast<const uint8_t*>(mem->Memory()) + FStart;
                FEnd = FAt + (size - FStart);
            }
            FInPlace = true;
        }
    }
    // Leaves a memory stream just past the bytes taken.
    ~TTgaPixelSource()
    {
        if (FInPlace && FBase)
            FStream.SetPosition(FStart + (FAt - FBase));
    }

    // Bytes written into the destinations of Fill so far.
    int64_t Delivered() const { return FDelivered; }

    // Fills N pixel values; false when the data ended.
    bool Fill(uint8_t* Dest, int N)
    {
        if (!FRle)
            return TakePixels(Dest, static_cast<size_t>(N) * static_cast<size_t>(FBytes));
        while (N > 0) {
            if (FLeft == 0) {
                if (FAt == FEnd && !Refill())
                    return false;
                const uint8_t h = *FAt++;
                FLeft = (h & 127) + 1;
                FRepeat = (h & 128) != 0;
                if (FRepeat && Take(FValue, static_cast<size_t>(FBytes)) < static_cast<size_t>(FBytes))
                    return false;
            }
            const int n = std::min(N, FLeft);
            if (FRepeat) {
                Repeat(Dest, n);
                FDelivered += int64_t(n) * FBytes;
            } else if (!TakePixels(Dest, static_cast<size_t>(n) * static_cast<size_t>(FBytes))) {
                return false;
            }
            Dest += static_cast<size_t>(n) * static_cast<size_t>(FBytes);
            FLeft -= n;
            N -= n;
        }
        return true;
    }

private:
    // The bytes not yet taken are exhausted: the next block of the stream, if any.
    bool Refill()
    {
        if (FInPlace)
            return false;
        FBlock.resize(kBlock);
        const int64_t got = FStream.Read(FBlock.data(), kBlock);
        if (got <= 0)
            return false;
        FAt = FBlock.data();
        FEnd = FAt + std::min<int64_t>(got, kBlock);
        return true;
    }

    // Copies N bytes of the data to Dest, or as many as are left: the bytes copied.
    size_t Take(uint8_t* Dest, size_t N)
    {
        size_t done = 0;
        while (done < N) {
            if (FAt == FEnd && !Refill())
                break;
            const size_t n = std::min(N - done, static_cast<size_t>(FEnd - FAt));
            std::memcpy(Dest + done, FAt, n);
            FAt += n;
            done += n;
        }
        return done;
    }

    // Pixel values into Dest, counted as delivered; false when the data end first.
    bool TakePixels(uint8_t* Dest, size_t N)
    {
        const size_t got = Take(Dest, N);
        FDelivered += static_cast<int64_t>(got);
        return got == N;
    }

    // N copies of the run's value; the common sizes copy a constant number of bytes.
    void Repeat(uint8_t* Dest, int N) const
    {
        switch (FBytes) {
        case 1: std::memset(Dest, FValue[0], static_cast<size_t>(N)); break;
        case 3:
            for (int i = 0; i < N; ++i, Dest += 3)
                std::memcpy(Dest, FValue, 3);
            break;
        case 4:
            for (int i = 0; i < N; ++i, Dest += 4)
                std::memcpy(Dest, FValue, 4);
            break;
        default:
            for (int i = 0; i < N; ++i, Dest += FBytes)
                std::memcpy(Dest, FValue, static_cast<size_t>(FBytes));
            break;
        }
    }

    static constexpr int64_t kBlock = 65536;
    TStream& FStream;
    int FBytes;
    bool FRle;
    bool FInPlace = false;
    int64_t FStart = 0;
    const uint8_t* FBase = nullptr;
    const uint8_t* FAt = nullptr;
    const uint8_t* FEnd = nullptr;
    std::vector<uint8_t> FBlock;
    int FLeft = 0;
    bool FRepeat = false;
    uint8_t FValue[4] = {};
    int64_t FDelivered = 0;
};

TRGB TgaRgb555(uint16_t v)
{
    return TRGB{static_cast<uint8_t>((v & 31) * 8), static_cast<uint8_t>(((v >> 5) & 31) * 8),
                static_cast<uint8_t>(((v >> 10) & 31) * 8)};
}

void TgaReverseBits(uint8_t* Row, int Width)
{
    std::vector<uint8_t> copy(Row, Row + (Width + 7) / 8);
    std::memset(Row, 0, copy.size());
    for (int x = 0; x < Width; ++x) {
        const int s = Width - 1 - x;
        if (copy[s >> 3] & (0x80 >> (s & 7)))
            Row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
}

// Footer and extension area: the version 2.0 fields, or the defaults.
void ReadTgaExtension(TStream* Stream, int64_t Start, TIOParamsVals& Params)
{
    Params.TGA_AUTHOR.clear();
    Params.TGA_IMAGENAME.clear();
    {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        Params.TGA_DATE = static_cast<double>(TgaDateDays(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
    }
    Params.TGA_BACKGROUND = TRGB{};
    Params.TGA_ASPECTRATIO = 1.0;
    Params.TGA_GAMMA = 2.2;
    const int64_t size = Stream->GetSize();
    if (size - Start < kTgaHeaderSize + kTgaFooterSize)
        return;
    uint8_t f[kTgaFooterSize];
    Stream->SetPosition(size - kTgaFooterSize);
    if (Stream->Read(f, kTgaFooterSize) != kTgaFooterSize || std::memcmp(f + 8, kTgaSignature, 18) != 0)
        return;
    // An extension area outside the stream is ignored.
    const int64_t at = Start + TgaU32(f);
    if (TgaU32(f) == 0 || at + kTgaExtSize > size - kTgaFooterSize)
        return;
    uint8_t e[kTgaExtSize];
    Stream->SetPosition(at);
    if (Stream->Read(e, kTgaExtSize) != kTgaExtSize)
        return;
    Params.TGA_AUTHOR = TgaTextField(e + 2, 41);
    const int mo = TgaU16(e + 367), dd = TgaU16(e + 369), yy = TgaU16(e + 371);
    const int hh = TgaU16(e + 373), mi = TgaU16(e + 375), ss = TgaU16(e + 377);
    if (TgaValidDate(yy, mo, dd) && hh < 24 && mi < 60 && ss < 60)
        Params.TGA_DATE = static_cast<double>(TgaDateDays(yy, mo, dd)) + (hh * 3600 + mi * 60 + ss) / 86400.0;
    Params.TGA_IMAGENAME = TgaTextField(e + 379, 41);
    Params.TGA_BACKGROUND = TRGB{e[473], e[472], e[471]};
    if (TgaU16(e + 474) != 0 && TgaU16(e + 476) != 0)
        Params.TGA_ASPECTRATIO = static_cast<double>(TgaU16(e + 474)) / TgaU16(e + 476);
    if (TgaU16(e + 478) != 0 && TgaU16(e + 480) != 0)
        Params.TGA_GAMMA = static_cast<double>(TgaU16(e + 478)) / TgaU16(e + 480);
}

// What the 18 bytes of a TGA header say.
struct TTgaHeader {
    int IdLen = 0, MapType = 0, Type = 0, MapFirst = 0, MapLen = 0, MapBits = 0;
    int Width = 0, Height = 0, Depth = 0, Desc = 0;

    bool Rle() const { return Type >= 9; }
    bool Grey() const { return Type == 3 || Type == 11; }
    // Bytes of the colour map after the ID.
    int64_t MapBytes() const { return MapType == 1 ? static_cast<int64_t>(MapLen) * ((MapBits + 7) / 8) : 0; }
    // Bytes of a pixel value in the data (a byte of 8 pixels at depth 1), and values a row.
    int PixelBytes() const { return Depth == 1 ? 1 : Depth / 8; }
    int RowUnits() const { return Depth == 1 ? (Width + 7) / 8 : Width; }
};

// One read of a TGA at the stream's position, in the steps Read takes: the header, the ID
// and the colour map, the parameters they give, the checks of the size, and the rows.
class TTgaReader {
public:
    TTgaReader(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
        : FStream(Stream), FBitmap(Bitmap), FParams(Params), FProgress(Progress)
    {
    }
    void Read(bool Preview, std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha);

private:
    bool ReadHeader();
    bool ReadIdAndColours();
    bool ReadColourMap();
    void SetParams();
    bool SizeFits() const;
    bool StartAlpha(std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha);
    void FinishAlpha(std::unique_ptr<TKXMask>& AlphaMask) const;
    bool DecodeRows();
    void PutRow(uint8_t* Raw, uint8_t* Dst, uint8_t* Alpha) const;

    TStream* FStream;
    TKXBitmap* FBitmap;
    TIOParamsVals& FParams;
    TProgressRec& FProgress;
    int64_t FStart = 0;
    int64_t FSize = 0;
    TTgaHeader FHead;
    // The colours of indexes: the colour map's, else greys (8-bit grey pictures) or a
    // spread of colours; the map's alphas (32-bit entries), else opaque.
    TRGB FPal[256];
    uint8_t FPalAlpha[256];
    bool FPalHasAlpha = false;
    TKXMask* FMask = nullptr;  // the alpha mask rows go to, if any
    bool FAnyAlpha = false;    // an alpha read was not 0
};

void TTgaReader::Read(bool Preview, std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha)
{
    FStart = FStream->GetPosition();
    FSize = FStream->GetSize();
    ReadTgaExtension(FStream, FStart, FParams);
    if (!ReadHeader() || !ReadIdAndColours())
        return;
    SetParams();
    if (Preview || !SizeFits())
        return;
    if (!Kestrixio::KXCodecAllocate(FBitmap, FHead.Width, FHead.Height, FHead.Depth == 1 ? kx1g : kx24RGB,
                                    FProgress))
        return;  // refused with its reason
    if (FHead.Depth == 1) {
        FBitmap->SetPalette(0, TRGB{0, 0, 0});
        FBitmap->SetPalette(1, TRGB{255, 255, 255});
    }
    if (!StartAlpha(AlphaMask, IgnoreAlpha))
        return;
    DecodeRows();
    FinishAlpha(AlphaMask);
}

// The 18 bytes of the header; false, stopped, for a header cut or values no TGA the reader
// knows has.
bool TTgaReader::ReadHeader()
{
    FStream->SetPosition(FStart);
    uint8_t h[kTgaHeaderSize] = {};
    const int64_t got = FStream->Read(h, kTgaHeaderSize);
    if (got != kTgaHeaderSize) {
        // A TGA has no mark: bytes that end inside the header are taken for a cut one
        // only where what they hold of it is a TGA's (its colour map and image types).
        Kestrixio::KXStopRead(FProgress, got >= 3 && h[1] <= 1 && TgaKnownType(h[2]));
        return false;
    }
    FHead.IdLen = h[0];
    FHead.MapType = h[1];
    FHead.Type = h[2];
    FHead.MapFirst = TgaU16(h + 3);
    FHead.MapLen = TgaU16(h + 5);
    FHead.MapBits = h[7];
    FHead.Width = TgaU16(h + 12);
    FHead.Height = TgaU16(h + 14);
    FHead.Depth = h[16];
    FHead.Desc = h[17];
    FParams.TGA_XPOS = TgaU16(h + 8);
    FParams.TGA_YPOS = TgaU16(h + 10);
    if (!TgaKnownDepth(FHead.Depth) || FHead.MapType > 1) {
        FProgress.Abort();
        return false;
    }
    if (!TgaKnownType(FHead.Type)) {
        // The compressed colour-mapped types a TGA may have are named; a TGA has no mark,
        // so another value says nothing of what the file is.
        if (FHead.Type == 32 || FHead.Type == 33)
            FProgress.Refuse(Kestrixio::KXKindNotRead("its image type is " + std::to_string(FHead.Type)));
        else
            FProgress.Abort();
        return false;
    }
    return true;
}

// The ID (the TGA_DESCRIPTOR) and the colours of indexes: the colour map's where there is
// one. False, stopped, where the stream ends before them or the map's entries are of a
// size not read.
bool TTgaReader::ReadIdAndColours()
{
    const int idLen = FHead.IdLen;
    const int64_t mapBytes = FHead.MapBytes();
    // The ID and the colour map lie inside the stream.
    if (FStart + kTgaHeaderSize + idLen + mapBytes > FSize) {
        FProgress.Refuse(Kestrixio::kxCutShort);
        return false;
    }
    std::string id(static_cast<size_t>(idLen), '\0');
    if (idLen > 0 && FStream->Read(id.data(), idLen) != idLen) {
        FProgress.Refuse(Kestrixio::kxCutShort);
        return false;
    }
    FParams.TGA_DESCRIPTOR = TgaTextField(reinterpret_cast<const uint8_t*>(id.data()), id.size());

    for (int i = 0; i < 256; ++i) {
        FPal[i] = TRGB{static_cast<uint8_t>((i & 3) * 64 + 60), static_cast<uint8_t>(((i / 4) & 7) * 32 + 28),
                       static_cast<uint8_t>((i / 32) * 32 + 28)};
        FPalAlpha[i] = 255;
    }
    if (FHead.MapType != 1) {
        FParams.FreeColorMap();
        if (FHead.Depth == 8) {
            for (int i = 0; i < 256; ++i)
                FPal[i] = TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
            FParams.TGA_GRAYLEVEL = true;
        } else {
            FParams.TGA_GRAYLEVEL = false;
        }
        return true;
    }
    return ReadColourMap();
}

// The colour map after the ID (inside the stream): its entries from index MapFirst, those
// past 255 skipped. False, stopped, where the entries are of a size not read or the stream
// ends before them.
bool TTgaReader::ReadColourMap()
{
    const int64_t mapBytes = FHead.MapBytes();
    const int mapBits = FHead.MapBits;
    if (!TgaKnownMapBits(mapBits)) {
        FProgress.Refuse(Kestrixio::KXKindNotRead("its colour-map entries are of " + TgaBitsOf(mapBits), true));
        return false;
    }
    const int eb = (mapBits + 7) / 8;
    std::vector<uint8_t> map(static_cast<size_t>(mapBytes));
    if (mapBytes > 0 && FStream->Read(map.data(), mapBytes) != mapBytes) {
        FProgress.Refuse(Kestrixio::kxCutShort);
        return false;
    }
    for (int i = 0; i < FHead.MapLen && FHead.MapFirst + i < 256; ++i) {
        const uint8_t* e = map.data() + static_cast<size_t>(i) * eb;
        const int k = FHead.MapFirst + i;
        if (eb == 2) {
            FPal[k] = TgaRgb555(TgaU16(e));
        } else {
            FPal[k] = TRGB{e[0], e[1], e[2]};
            if (eb == 4) {
                FPalAlpha[k] = e[3];
                FPalHasAlpha = true;
            }
        }
    }
    FParams.SetColorMap(FPal, std::min(FHead.MapLen, 256));
    FParams.TGA_GRAYLEVEL = false;
    return true;
}

void TTgaReader::SetParams()
{
    const bool grey = FHead.Grey();
    FParams.TGA_COMPRESSED = FHead.Rle();
    FParams.WIDTH = FHead.Width;
    FParams.HEIGHT = FHead.Height;
    // Plain fields: the I/O component decides whether the view takes them.
    FParams.DPIX = gDefaultDPIX;
    FParams.DPIY = gDefaultDPIY;
    switch (FHead.Depth) {
    case 1: FParams.BITSPERSAMPLE = 1; FParams.SAMPLESPERPIXEL = 1; break;
    case 4: FParams.BITSPERSAMPLE = 4; FParams.SAMPLESPERPIXEL = 1; break;
    case 8: FParams.BITSPERSAMPLE = 8; FParams.SAMPLESPERPIXEL = 1; break;
    case 16:
        FParams.BITSPERSAMPLE = grey ? 8 : 5;
        FParams.SAMPLESPERPIXEL = grey ? 2 : 3;
        break;
    case 24: FParams.BITSPERSAMPLE = 8; FParams.SAMPLESPERPIXEL = 3; break;
    default: FParams.BITSPERSAMPLE = 8; FParams.SAMPLESPERPIXEL = 4; break;
    }
}

// Layouts not decoded (4-bit pixels, run-length 1-bit data, 16-bit indexes), pictures over
// the pixel limit and pictures larger than their data could fill are refused, saying so:
// false for those.
bool TTgaReader::SizeFits() const
{
    const int depth = FHead.Depth, type = FHead.Type;
    const bool rle = FHead.Rle();
    const int bytes = FHead.PixelBytes();
    // The data must be able to give every row: raw rows byte for byte (a file cut short
    // keeps what it has), run-length packets at most 128 pixels from a header byte and a
    // pixel value.
    const int64_t rasterBytes = int64_t(FHead.RowUnits()) * FHead.Height * bytes;
    const int64_t dataBytes = Kxcoreutils::KXStreamBytesLeft(FStream);
    const bool canFill = rle ? Kestrixio::KXDataCanFill(rasterBytes, dataBytes, 128 * bytes, 1 + bytes)
                             : Kestrixio::KXDataCanFill(rasterBytes, dataBytes, Kestrixio::kxUncodedExpansion);
    std::string refused;
    if (depth == 4)
        refused = Kestrixio::KXKindNotRead("its pixels are of 4 bits", true);
    else if (depth == 1 && rle)
        refused = Kestrixio::KXKindNotRead("its 1-bit pixels are run-length coded");
    else if (depth == 16 && (type == 1 || type == 9))
        refused = Kestrixio::KXKindNotRead("its colour indexes are of 16 bits", true);
    if (!refused.empty()) {
        FProgress.Refuse(refused);
        return false;
    }
    if (int64_t(FHead.Width) * FHead.Height > kxgMaxImagePixels) {
        FProgress.Refuse(Kestrixio::KXOverPixelLimit(FHead.Width, FHead.Height));
        return false;
    }
    if (!canFill) {
        FProgress.Refuse(Kestrixio::kxCutShort);
        return false;
    }
    return true;
}

// The alpha mask, all opaque, where the pixels or the colour map carry alpha and the caller
// takes it (created when null); false, stopped, when there is no memory for it.
bool TTgaReader::StartAlpha(std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha)
{
    const int depth = FHead.Depth;
    const bool alphaBits = (FHead.Desc & 8) != 0;
    const bool wantAlpha = !IgnoreAlpha && (((depth == 32 || (depth == 16 && FHead.Grey())) && alphaBits) ||
                                            (depth == 8 && FPalHasAlpha));
    if (!wantAlpha)
        return true;
    if (!AlphaMask)
        AlphaMask = std::make_unique<TKXMask>();
    try {
        AlphaMask->AllocateBits(FHead.Width, FHead.Height, 8);
    } catch (const EOutOfMemory&) {
        FProgress.Abort();
        return false;
    }
    AlphaMask->Fill(255);
    FMask = AlphaMask.get();
    return true;
}

// The alpha mask after the rows: rows never read keep 255; the mask says nothing (it is
// reset) when every value read was 0. Its rectangle is that of its non-zero values.
void TTgaReader::FinishAlpha(std::unique_ptr<TKXMask>& AlphaMask) const
{
    if (!FMask)
        return;
    FMask->SyncRect();
    FMask->SyncFull();
    if (!FAnyAlpha)
        AlphaMask.reset();
}

// The rows from the data, in the file's order (bottom-up unless the descriptor says
// top-down), telling Progress how many hold decoded pixels; false, refused as cut short,
// where the data end before the last (the rows read stay, the rest black), or when the read
// is aborted.
bool TTgaReader::DecodeRows()
{
    const int ht = FHead.Height;
    const bool topDown = (FHead.Desc & 0x20) != 0;
    std::vector<uint8_t> raw(static_cast<size_t>(FHead.RowUnits()) * FHead.PixelBytes());
    std::vector<uint8_t> alpha(static_cast<size_t>(FHead.Width), 255);
    FStream->SetPosition(FStart + kTgaHeaderSize + FHead.IdLen + FHead.MapBytes());
    TTgaPixelSource source(*FStream, FHead.PixelBytes(), FHead.Rle());
    FProgress.Per = 100.0 / ht;
    for (int r = 0; r < ht; ++r) {
        const int row = topDown ? r : ht - 1 - r;
        uint8_t* dst = FBitmap->GetScanLine(row);
        // 24-bit pixels are the image's own layout: straight into the row.
        const int64_t before = source.Delivered();
        if (!source.Fill(FHead.Depth == 24 ? dst : raw.data(), FHead.RowUnits())) {
            // The stream ended: the rows read stay, and so do the pixels of a 24-bit row
            // that the end cut.
            if (FHead.Depth == 24 && source.Delivered() > before)
                FProgress.Wrote(r + 1);
            FProgress.Refuse(Kestrixio::kxCutShort);
            return false;
        }
        PutRow(raw.data(), dst, alpha.data());
        if (FMask) {
            std::memcpy(FMask->GetScanLine(row), alpha.data(), alpha.size());
            FAnyAlpha = FAnyAlpha || std::any_of(alpha.begin(), alpha.end(), [](uint8_t a) { return a != 0; });
        }
        FProgress.Wrote(r + 1);
        if (!FProgress.Continue(r + 1))
            return false;
    }
    return true;
}

// The pixel values of a row (Raw; 24-bit ones are already in Dst) as the picture's row, and
// their alphas, mirrored where the descriptor says the file's rows run right to left.
void TTgaReader::PutRow(uint8_t* Raw, uint8_t* Dst, uint8_t* Alpha) const
{
    const int w = FHead.Width;
    const bool mirror = (FHead.Desc & 0x10) != 0;
    TRGB* px = reinterpret_cast<TRGB*>(Dst);
    const uint8_t* s = Raw;
    switch (FHead.Depth) {
    case 1:
        if (mirror)
            TgaReverseBits(Raw, w);
        std::memcpy(Dst, Raw, static_cast<size_t>(FHead.RowUnits()));
        return;
    case 8:
        for (int x = 0; x < w; ++x) {
            px[x] = FPal[s[x]];
            Alpha[x] = FPalAlpha[s[x]];
        }
        break;
    case 16:
        for (int x = 0; x < w; ++x, s += 2) {
            if (FHead.Grey()) {
                px[x] = TRGB{s[0], s[0], s[0]};
                Alpha[x] = s[1];
            } else {
                px[x] = TgaRgb555(TgaU16(s));
            }
        }
        break;
    case 24: break;
    default:
        for (int x = 0; x < w; ++x, s += 4) {
            px[x] = TRGB{s[0], s[1], s[2]};
            Alpha[x] = s[3];
        }
        break;
    }
    if (mirror) {
        std::reverse(px, px + w);
        std::reverse(Alpha, Alpha + w);
    }
}

}  // namespace tgaimpl

namespace Kxtgafil {

bool TryTGA(TStream* Stream)
{
    using namespace tgaimpl;
    if (!Stream)
        return false;
    const int64_t p = Stream->GetPosition();
    uint8_t h[kTgaHeaderSize];
    const bool got = Stream->Read(h, kTgaHeaderSize) == kTgaHeaderSize;
    Stream->SetPosition(p);
    // A colour map's entry size is looked at only where there is a map: without one the
    // field means nothing, and writers leave it as they please.
    return got && TgaKnownType(h[2]) && TgaKnownDepth(h[16]) && (h[1] == 0 || (h[1] == 1 && TgaKnownMapBits(h[7]))) &&
           TgaU16(h + 12) != 0 && TgaU16(h + 14) != 0;
}

void ReadTGAStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview,
                   std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha)
{
    if (!Stream || (!Bitmap && !Preview)) {
        Progress.Abort();
        return;
    }
    tgaimpl::TTgaReader(Stream, Bitmap, Params, Progress).Read(Preview, AlphaMask, IgnoreAlpha);
}

// ---------------------------------------------------------------------------
// Writing

}  // namespace Kxtgafil

namespace tgaimpl {

// Run-length packets of one row of N pixels of B bytes; packets never cross rows.
void TgaEncodeRow(const uint8_t* Px, int N, int B, std::vector<uint8_t>& Out)
{
    Out.clear();
    auto same = [&](int a, int b) { return std::memcmp(Px + a * B, Px + b * B, B) == 0; };
    int i = 0;
    while (i < N) {
        int j = i + 1;
        while (j < N && j - i < 128 && same(j, i))
            ++j;
        if (j - i >= 2) {
            Out.push_back(static_cast<uint8_t>(128 + j - i - 1));
            Out.insert(Out.end(), Px + i * B, Px + (i + 1) * B);
            i = j;
            continue;
        }
        int k = i;
        while (k < N && k - i < 127 && !(k + 1 < N && same(k, k + 1)))
            ++k;
        if (k == N - 1 && k - i == 127)
            ++k;  // the row's last pixel joins a full raw packet
        Out.push_back(static_cast<uint8_t>(k - i - 1));
        Out.insert(Out.end(), Px + i * B, Px + k * B);
        i = k;
    }
}

void TgaCopyText(uint8_t* Dest, const std::string& Text, size_t Max)
{
    std::memcpy(Dest, Text.data(), std::min(Text.size(), Max));
}

uint16_t TgaRatio10000(double v)
{
    if (!(v > 0))
        return 0;
    return static_cast<uint16_t>(std::min(std::trunc(v * 10000.0), 65535.0));
}

}  // namespace tgaimpl

namespace Kxtgafil {

void WriteTGAStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    TKXMask* AlphaMask)
{
    using namespace tgaimpl;
    if (!Stream || !Bitmap || Bitmap->GetWidth() < 1 || Bitmap->GetHeight() < 1) {
        Progress.Abort();
        return;
    }
    const int w = Bitmap->GetWidth(), ht = Bitmap->GetHeight();
    if (w > 65535 || ht > 65535) {
        Progress.Abort();
        return;
    }
    std::atomic<bool> localAbort{false};
    std::atomic<bool>& aborting = Progress.Aborting ? *Progress.Aborting : localAbort;
    const int64_t start = Stream->GetPosition();

    // The image in a form the output takes: kx1g or kx24RGB, converted on a copy.
    std::unique_ptr<TKXBitmap> copy;
    TKXBitmap* src = Bitmap->GetPixelFormat() == kx1g ? Bitmap : Kestrixio::KXCodecConvertedCopy(Bitmap, kx24RGB, copy);

    int depth = 24;
    int mapLen = 0;  // entries of the written colour map
    const int spp = Params.SAMPLESPERPIXEL, bps = Params.BITSPERSAMPLE;
    const bool maskUsed = AlphaMask && !AlphaMask->Full && AlphaMask->GetBits() && AlphaMask->GetWidth() >= w &&
                          AlphaMask->GetHeight() >= ht;
    if (spp == 1 && bps == 1) {
        depth = 1;
        Params.TGA_COMPRESSED = false;
        if (src->GetPixelFormat() != kx1g) {
            TRGB bg, fg;
            std::unique_ptr<TKXBitmap> one = Kestrixproc::_ConvertTo1bitEx(src, bg, fg);
            if (one) {
                copy = std::move(one);
                src = copy.get();
            } else {
                src = Kestrixio::KXCodecConvertedCopy(src, kx1g, copy);
            }
        }
    } else if (spp == 1 && bps == 4) {
        // Sixteen colours, stored as 8-bit indexes (readers of 4-bit TGA pixels are rare).
        depth = 8;
        mapLen = 16;
        Params.TGA_COMPRESSED = false;
    } else if (spp == 1) {
        depth = 8;
        mapLen = Params.TGA_GRAYLEVEL ? 0 : 256;
    } else if (maskUsed) {
        depth = 32;
        Params.TGA_COMPRESSED = false;
    }
    const bool rle = Params.TGA_COMPRESSED && (depth == 8 || depth == 24);
    const bool greyOut = depth == 8 && mapLen == 0;

    // The colour map: 16 or 256 colours of the image (kx1g: black and white).
    TRGB pal[256] = {};
    std::unique_ptr<TKXQuantizer> quant;
    if (depth == 8 && !greyOut) {
        if (src->GetPixelFormat() == kx1g) {
            pal[0] = src->GetPalette(0);
            pal[1] = src->GetPalette(1);
        } else {
            quant = std::make_unique<TKXQuantizer>(src, pal, mapLen, mapLen, -1, 0);
        }
    }

    const std::string idText = Params.TGA_DESCRIPTOR.substr(0, 254);
    uint8_t h[kTgaHeaderSize] = {};
    h[0] = static_cast<uint8_t>(idText.size() + 1);
    if (depth == 1) {
        h[2] = 3;
    } else if (depth == 8) {
        if (greyOut) {
            h[2] = rle ? 11 : 3;
        } else {
            h[1] = 1;
            h[2] = rle ? 9 : 1;
            TgaPut16(h + 5, static_cast<uint32_t>(mapLen));
            h[7] = 24;
        }
    } else {
        h[2] = rle ? 10 : 2;
    }
    TgaPut16(h + 8, static_cast<uint32_t>(std::clamp(Params.TGA_XPOS, 0, 65535)));
    TgaPut16(h + 10, static_cast<uint32_t>(std::clamp(Params.TGA_YPOS, 0, 65535)));
    TgaPut16(h + 12, static_cast<uint32_t>(w));
    TgaPut16(h + 14, static_cast<uint32_t>(ht));
    h[16] = static_cast<uint8_t>(depth);
    h[17] = static_cast<uint8_t>(0x20 | (depth == 32 ? 8 : 0));
    Kxcoreutils::SafeStreamWrite(Stream, aborting, h, kTgaHeaderSize);
    Kxcoreutils::SafeStreamWrite(Stream, aborting, idText.c_str(), static_cast<int64_t>(idText.size()) + 1);
    if (mapLen > 0)
        Kxcoreutils::SafeStreamWrite(Stream, aborting, pal, static_cast<int64_t>(mapLen) * 3);

    const int outBytes = depth == 1 ? (w + 7) / 8 : static_cast<int>(static_cast<int64_t>(w) * (depth / 8));
    std::vector<uint8_t> row(static_cast<size_t>(outBytes) + 4);
    std::vector<uint8_t> packed;
    TRGB bw[2] = {src->GetPixelFormat() == kx1g ? src->GetPalette(0) : TRGB{},
                  src->GetPixelFormat() == kx1g ? src->GetPalette(1) : TRGB{255, 255, 255}};
    const bool invert1 = src->GetPixelFormat() == kx1g && Kestrixproc::_RGBToGray(bw[0]) > Kestrixproc::_RGBToGray(bw[1]);
    Progress.Per = 100.0 / ht;
    for (int y = 0; y < ht && !aborting; ++y) {
        const uint8_t* s = src->GetScanLine(y);
        const bool oneBit = src->GetPixelFormat() == kx1g;
        switch (depth) {
        case 1:
            // Bit 1 is white in the file.
            std::memcpy(row.data(), s, static_cast<size_t>(outBytes));
            if (invert1)
                for (int i = 0; i < outBytes; ++i)
                    row[i] = static_cast<uint8_t>(~row[i]);
            break;
        case 8:
            if (greyOut) {
                for (int x = 0; x < w; ++x) {
                    const TRGB c = oneBit ? bw[(s[x >> 3] >> (7 - (x & 7))) & 1] : reinterpret_cast<const TRGB*>(s)[x];
                    row[x] = static_cast<uint8_t>(Kestrixproc::_RGBToGray(c));
                }
            } else {
                Kestrixproc::_ConvertXBitsToYBits(s, row.data(), oneBit ? 1 : 24, 8, w, pal, 256, quant.get());
            }
            break;
        case 24:
            if (oneBit)
                Kestrixproc::_ConvertXBitsToYBits(s, row.data(), 1, 24, w, bw, 2, nullptr);
            else
                std::memcpy(row.data(), s, static_cast<size_t>(w) * 3);
            break;
        default: {
            const uint8_t* a = AlphaMask->GetScanLine(y);
            for (int x = 0; x < w; ++x) {
                const TRGB c = oneBit ? bw[(s[x >> 3] >> (7 - (x & 7))) & 1] : reinterpret_cast<const TRGB*>(s)[x];
                uint8_t* d = row.data() + 4 * x;
                d[0] = c.b;
                d[1] = c.g;
                d[2] = c.r;
                d[3] = a[x];
            }
            break;
        }
        }
        if (rle) {
            TgaEncodeRow(row.data(), w, depth / 8, packed);
            Kxcoreutils::SafeStreamWrite(Stream, aborting, packed.data(), static_cast<int64_t>(packed.size()));
        } else {
            Kxcoreutils::SafeStreamWrite(Stream, aborting, row.data(), outBytes);
        }
        Progress.Report(y + 1);
    }

    // Extension area and footer.
    const int64_t extAt = Stream->GetPosition();
    uint8_t e[kTgaExtSize] = {};
    TgaPut16(e, kTgaExtSize);
    TgaCopyText(e + 2, Params.TGA_AUTHOR, 40);
    const double date = std::isfinite(Params.TGA_DATE) ? Params.TGA_DATE : 0.0;
    const double days = std::floor(date);
    if (days > -693593.0 && days < 219146.0) {  // years 1 to 2499
        int y = 0, m = 0, d = 0;
        TgaCivilFromDays(static_cast<int64_t>(days) + Kxcoreutils::KXDaysFromCivil(1899, 12, 30), y, m, d);
        const int secs = std::min(86399, static_cast<int>((date - days) * 86400.0 + 1e-6));
        TgaPut16(e + 367, static_cast<uint32_t>(m));
        TgaPut16(e + 369, static_cast<uint32_t>(d));
        TgaPut16(e + 371, static_cast<uint32_t>(y));
        TgaPut16(e + 373, static_cast<uint32_t>(secs / 3600));
        TgaPut16(e + 375, static_cast<uint32_t>(secs / 60 % 60));
        TgaPut16(e + 377, static_cast<uint32_t>(secs % 60));
    }
    TgaCopyText(e + 379, Params.TGA_IMAGENAME, 40);
    e[470] = 0;
    e[471] = Params.TGA_BACKGROUND.r;
    e[472] = Params.TGA_BACKGROUND.g;
    e[473] = Params.TGA_BACKGROUND.b;
    TgaPut16(e + 474, TgaRatio10000(Params.TGA_ASPECTRATIO));
    TgaPut16(e + 476, 10000);
    TgaPut16(e + 478, TgaRatio10000(Params.TGA_GAMMA));
    TgaPut16(e + 480, 10000);
    Kxcoreutils::SafeStreamWrite(Stream, aborting, e, kTgaExtSize);
    uint8_t f[kTgaFooterSize] = {};
    TgaPut32(f, static_cast<uint32_t>(extAt - start));
    std::memcpy(f + 8, kTgaSignature, 18);
    Kxcoreutils::SafeStreamWrite(Stream, aborting, f, kTgaFooterSize);
}

}  // namespace Kxtgafil
