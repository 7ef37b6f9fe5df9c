// TIFF strip and tile decoding: row decompression (none, CCITT, LZW, PackBits, JPEG),
// the horizontal predictor, sub-byte samples, and the conversion of every supported
// photometric layout into the image's pixel format. Decoding reads only inside the strip
// and writes only inside the image.
#include "codecs/tiff/tiffdecode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <unordered_map>

#include "codecs/codecimage.h"
#include "codecs/convertcolor.h"
#include "codecs/embeddedjpeg.h"
#include "codecs/ccitt/ccitt.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace Tiffilt {

namespace {

bool Contiguous(const TTIFFVars& V) { return V.PlanarConfig != 2 || V.SamplesPerPixel == 1; }

bool IsCCITT(int Compression) { return Compression >= 2 && Compression <= 4; }

// Samples per pixel as the row holds them (one plane of a planar page holds one).
int64_t RowSamples(const TTIFFVars& V) { return Contiguous(V) ? V.SamplesPerPixel : 1; }

uint8_t ReverseBits(uint8_t b)
{
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

uint16_t Word(const TTIFFVars& V, const uint8_t* P)
{
    return V.Intel ? uint16_t(P[0] | P[1] << 8) : uint16_t(P[0] << 8 | P[1]);
}

void PutWord(const TTIFFVars& V, uint8_t* P, uint16_t W)
{
    if (V.Intel) {
        P[0] = uint8_t(W);
        P[1] = uint8_t(W >> 8);
    } else {
        P[0] = uint8_t(W >> 8);
        P[1] = uint8_t(W);
    }
}

// One strip (or plane of a strip, or tile) being decompressed row by row.
class TRowSource {
public:
    TRowSource(const TTIFFVars& V, const uint8_t* Data, int64_t Length, int64_t Width, int64_t RowLen)
        : FV(V), FData(Data), FLength(Length), FWidth(Width), FRowLen(RowLen)
    {
        if (V.Compression == 3 || V.Compression == 4)
            FRef.assign(static_cast<size_t>((Width + 7) / 8), 0xFF);  // all white
    }
    ~TRowSource()
    {
        if (FLZW && FV.LZWDecompress)
            FV.LZWDecompress(nullptr, 0, 0, FLZW);
    }
    TRowSource(const TRowSource&) = delete;
    TRowSource& operator=(const TRowSource&) = delete;

    enum TResult { rOk, rEnd, rFail };

    // The next row's RowLen bytes into Buf, or (uncompressed) a pointer into the data.
    TResult Next(uint8_t* Buf, const uint8_t*& Row)
    {
        Row = Buf;
        const int fill = FV.FillOrder == 2 ? 2 : 1;
        const int w = static_cast<int>(FWidth);
        switch (FV.Compression) {
        case 1:
            if (FPos > FLength || FRowLen > FLength - FPos)
                return rEnd;
            Row = FData + FPos;
            FPos += FRowLen;
            return rOk;
        // A fax row the data ended in is kept as decoded; the rows after it are not read.
        case 2: {
            if (FRanOut || FPos >= FLength)
                return rEnd;
            const int64_t used = Tifccitt::CCITTHuffmanGetLine(Buf, FData + FPos, FLength - FPos, w, fill, &FRanOut);
            FPos += std::max<int64_t>(used, 0);
            return rOk;
        }
        case 3:
            if (FRanOut || FBit >= FLength * 8)
                return rEnd;
            if (FV.T4Options & 1)
                FBit = Tifccitt::CCITT3_2D_GetLine(Buf, FData, FLength, w, FRef.data(), FBit, fill, true, &FRanOut);
            else
                FBit = Tifccitt::_CCITTHuffmanGetLine(Buf, FData, FLength, w, FBit, fill, &FRanOut);
            return rOk;
        case 4:
            if (FRanOut || FBit >= FLength * 8)
                return rEnd;
            FBit = Tifccitt::CCITT3_2D_GetLine(Buf, FData, FLength, w, FRef.data(), FBit, fill,
                                               (FV.T4Options & 4) != 0, &FRanOut);
            return rOk;
        case 5: {
            if (!FV.LZWDecompress)
                return rFail;
            const uint8_t* p = FV.LZWDecompress(FData, FLength, static_cast<int>(FRowLen), FLZW);
            if (!p)
                return rFail;
            Row = p;
            return rOk;
        }
        case 32773: return PackBits(Buf);
        default: return rFail;
        }
    }

    // Whether the data ended inside the last row given (fax coding).
    bool RanOut() const { return FRanOut; }

    // The bytes of the data the rows given took (all of them for LZW, whose hook does not
    // say).
    int64_t Taken() const
    {
        if (FV.Compression == 3 || FV.Compression == 4)
            return std::min(FLength, (FBit + 7) / 8);
        return FV.Compression == 5 ? FLength : std::min(FLength, FPos);
    }

private:
    TResult PackBits(uint8_t* Buf)
    {
        std::memset(Buf, 0, static_cast<size_t>(FRowLen));
        int64_t out = 0;
        while (out < FRowLen) {
            if (FPos >= FLength)
                return rEnd;  // a row cut short is not written
            const int n = static_cast<int8_t>(FData[FPos++]);
            if (n >= 0) {
                const int64_t count = n + 1;
                const int64_t take = std::min({count, FLength - FPos, FRowLen - out});
                std::memcpy(Buf + out, FData + FPos, static_cast<size_t>(take));
                out += take;
                FPos += std::min(count, FLength - FPos);
            } else if (n != -128) {
                if (FPos >= FLength)
                    return rEnd;
                const int64_t count = 1 - n;
                const int64_t take = std::min(count, FRowLen - out);
                std::memset(Buf + out, FData[FPos++], static_cast<size_t>(take));
                out += take;
            }
        }
        return rOk;
    }

    const TTIFFVars& FV;
    const uint8_t* FData;
    int64_t FLength;
    int64_t FWidth;
    int64_t FRowLen;
    int64_t FPos = 0;
    int64_t FBit = 0;
    std::vector<uint8_t> FRef;
    intptr_t FLZW = 0;
    bool FRanOut = false;
};

// Turns a decompressed row into one byte per sample (below 8 bits), undoes the
// predictor; 16-bit samples stay as words in the file's order. Returns the sample row.
// Grey samples of 2 to 7 bits come out as 8-bit levels of black is zero (KXSpreadSample of
// the grey, 2^bps - 1 - v where white is zero).
class TSampleRow {
public:
    TSampleRow(const TTIFFVars& V, int64_t Width) : FV(V)
    {
        const int64_t samples = Width * RowSamples(V);
        const int64_t bytes = V.BitsPerSample == 16 ? samples * 2 : std::max(samples, TIFFRowLength(V, Width));
        FBuf.assign(static_cast<size_t>(bytes + 8), 0);
        FGreyLevels = (V.Photometric == 0 || V.Photometric == 1) && V.BitsPerSample >= 2 && V.BitsPerSample <= 7;
        if (FGreyLevels) {
            const unsigned m = (1u << V.BitsPerSample) - 1;
            for (unsigned v = 0; v <= m; ++v)
                FLevels[v] = Kestrixio::KXSpreadSample(V.Photometric == 0 ? m - v : v, V.BitsPerSample);
        }
    }

    const uint8_t* Make(const uint8_t* Row, int64_t Samples)
    {
        const int bps = static_cast<int>(FV.BitsPerSample);
        const bool unpack = bps == 4 || (bps < 8 && bps != 1 && !IsCCITT(FV.Compression)) ||
                            (bps == 1 && FV.Photometric == 3);
        if (unpack) {
            const uint8_t* src = Row;
            for (int64_t i = 0; i < Samples; ++i) {
                const int64_t bit = i * bps;
                const unsigned word = unsigned(src[bit >> 3]) << 8 |
                                      ((bit >> 3) + 1 < (Samples * bps + 7) / 8 ? src[(bit >> 3) + 1] : 0u);
                const uint8_t v = uint8_t((word >> (16 - bps - (bit & 7))) & ((1u << bps) - 1));
                FBuf[static_cast<size_t>(i)] = FGreyLevels ? FLevels[v] : v;
            }
            return FBuf.data();
        }
        if (FV.Predictor == 2 && FV.Compression == 5) {
            const int64_t spp = RowSamples(FV);
            if (bps == 8) {
                uint8_t* d = FBuf.data();
                std::memcpy(d, Row, static_cast<size_t>(Samples));
                for (int64_t i = spp; i < Samples; ++i)
                    d[i] = uint8_t(d[i] + d[i - spp]);
                return d;
            }
            if (bps == 16) {
                uint8_t* d = FBuf.data();
                std::memcpy(d, Row, static_cast<size_t>(Samples * 2));
                for (int64_t i = spp; i < Samples; ++i)
                    PutWord(FV, d + 2 * i, uint16_t(Word(FV, d + 2 * i) + Word(FV, d + 2 * (i - spp))));
                return d;
            }
        }
        return Row;
    }

private:
    const TTIFFVars& FV;
    std::vector<uint8_t> FBuf;
    bool FGreyLevels = false;
    uint8_t FLevels[128] = {};
};

// A colour stored multiplied by its alpha, restored as other readers restore it (the
// quotient rounded down); no colour is left under full transparency.
uint8_t Unpremultiply8(uint8_t C, uint8_t A)
{
    return A == 0 ? 0 : uint8_t(std::min(255u, unsigned(C) * 255u / A));
}

uint16_t Unpremultiply16(uint16_t C, uint16_t A)
{
    return A == 0 ? 0 : uint16_t(std::min<uint32_t>(65535u, uint32_t(C) * 65535u / A));
}

// Converts sample rows into rows of the image's pixel format (and alpha bytes).
class TConverter {
public:
    TConverter(const TTIFFVars& V, TKXPixelFormat Format, int64_t Width) : FV(V), FFormat(Format), FWidth(Width)
    {
        FScratch.assign(static_cast<size_t>(Width * 6 + 8), 0);
        const char molli[] = "Look@Molli v1.1";
        FShift = V.Software.compare(0, sizeof molli - 1, molli) == 0 ? 4 : 8;
    }

    void Convert(const uint8_t* S, uint8_t* D, uint8_t* A)
    {
        const int pi = FV.Photometric;
        const int64_t spp = FV.SamplesPerPixel, bps = FV.BitsPerSample, W = FWidth;
        const auto conv = Kestrixio::KXConvertColorFunction;
        uint8_t* t = FScratch.data();
        auto grey = [&](int64_t x, uint8_t v) {
            if (FFormat == kx8g)
                D[x] = v;
            else
                D[3 * x] = D[3 * x + 1] = D[3 * x + 2] = v;
        };
        const int n = static_cast<int>(W);
        // Associated alpha: the colours were stored multiplied by it.
        const bool assoc = FV.ExtraSamples == 1 && A;
        if (pi == 2 && (spp == 3 || spp == 4) && bps == 8) {
            if (spp == 4 && A) {
                for (int64_t x = 0; x < W; ++x) {
                    const uint8_t* p = S + 4 * x;
                    const uint8_t a = p[3];
                    D[3 * x] = assoc ? Unpremultiply8(p[2], a) : p[2];
                    D[3 * x + 1] = assoc ? Unpremultiply8(p[1], a) : p[1];
                    D[3 * x + 2] = assoc ? Unpremultiply8(p[0], a) : p[0];
                    A[x] = a;
                }
            } else if (spp == 3) {
                conv(Input(S, 3 * W), kxcmsRGB, D, kxcmsBGR, n, FV.Params);
            } else {
                for (int64_t x = 0; x < W; ++x)
                    std::memcpy(t + 3 * x, S + 4 * x, 3);
                conv(t, kxcmsRGB, D, kxcmsBGR, n, FV.Params);
            }
        } else if (pi == 2 && (spp == 3 || spp == 4) && bps == 16) {
            // The fourth sample is the alpha: its high byte goes to the mask, as the
            // colours keep theirs.
            const bool alpha = spp == 4 && A;
            auto word = [&](const uint8_t* p, int k) -> uint16_t {
                const uint16_t w = Word(FV, p + 2 * k);
                return alpha && assoc ? Unpremultiply16(w, Word(FV, p + 6)) : w;
            };
            if (FFormat == kx48RGB) {
                auto* d = reinterpret_cast<TRGB48*>(D);
                for (int64_t x = 0; x < W; ++x) {
                    const uint8_t* p = S + 2 * spp * x;
                    d[x].r = word(p, 0);
                    d[x].g = word(p, 1);
                    d[x].b = word(p, 2);
                }
            } else if (alpha && assoc) {
                for (int64_t x = 0; x < W; ++x)
                    for (int k = 0; k < 3; ++k)
                        PutWord(FV, t + 6 * x + 2 * k, word(S + 8 * x, k));
                conv(t, FV.Intel ? kxcmsRGB48 : kxcmsRGB48_SE, D, kxcmsBGR, n, FV.Params);
            } else {
                for (int64_t x = 0; x < W; ++x)
                    std::memcpy(t + 6 * x, S + 2 * spp * x, 6);
                conv(t, FV.Intel ? kxcmsRGB48 : kxcmsRGB48_SE, D, kxcmsBGR, n, FV.Params);
            }
            if (alpha)
                for (int64_t x = 0; x < W; ++x)
                    A[x] = uint8_t(Word(FV, S + 8 * x + 6) >> 8);
        } else if (pi == 2 && spp == 1 && bps == 16) {
            for (int64_t x = 0; x < W; ++x) {
                const unsigned w = S[2 * x] | S[2 * x + 1] << 8;
                D[3 * x + 2] = uint8_t(((w >> 10) & 31) * 8);
                D[3 * x + 1] = uint8_t(((w >> 5) & 31) * 8);
                D[3 * x] = uint8_t((w & 31) * 8);
            }
        } else if (pi == 3 && bps <= 8) {
            const int64_t count = static_cast<int64_t>(FV.ColorMap.size());
            auto entry = [&](uint8_t i) { return i < count ? FV.ColorMap[i] : TRGB{}; };
            if (spp == 2 && bps == 8) {
                for (int64_t x = 0; x < W; ++x) {
                    const TRGB c = entry(S[2 * x]);
                    std::memcpy(D + 3 * x, &c, 3);
                    if (A)
                        A[x] = uint8_t(255 - S[2 * x + 1]);
                }
            } else if (FFormat == kx8p) {
                std::memcpy(D, S, static_cast<size_t>(W));
            } else {
                for (int64_t x = 0; x < W; ++x) {
                    const TRGB c = entry(S[x]);
                    std::memcpy(D + 3 * x, &c, 3);
                }
            }
        } else if (pi == 0 || pi == 1) {
            const bool inv = pi == 0;
            if (spp == 1 && bps == 8) {
                for (int64_t x = 0; x < W; ++x)
                    grey(x, inv ? uint8_t(255 - S[x]) : S[x]);
            } else if (spp == 1 && bps >= 2 && bps <= 7) {
                for (int64_t x = 0; x < W; ++x)
                    grey(x, S[x]);  // levels already, white is zero turned
            } else if (spp == 2 && bps == 8) {
                for (int64_t x = 0; x < W; ++x) {
                    const uint8_t a = S[2 * x + 1];
                    const uint8_t v = assoc ? Unpremultiply8(S[2 * x], a) : S[2 * x];
                    grey(x, inv ? uint8_t(255 - v) : v);
                    if (A)
                        A[x] = a;
                }
            } else if (spp == 1 && bps == 16) {
                for (int64_t x = 0; x < W; ++x) {
                    uint16_t w = Word(FV, S + 2 * x);
                    if (inv)
                        w = uint16_t(~w);
                    if (FFormat == kx16g)
                        reinterpret_cast<uint16_t*>(D)[x] = w;
                    else
                        grey(x, uint8_t(std::min(w >> FShift, 255)));
                }
            } else if (spp == 1 && bps == 1) {
                // Uncompressed and LZW/PackBits WhiteIsZero store 0 for white; the fax
                // decoders give 1 for white, which BlackIsZero pages mean as black.
                const bool flip = IsCCITT(FV.Compression) ? pi == 1 : pi == 0;
                const int64_t bytes = (W + 7) / 8;
                for (int64_t i = 0; i < bytes; ++i)
                    D[i] = flip ? uint8_t(~S[i]) : S[i];
            }
        } else if (pi == 5) {
            const bool wide = bps == 16;
            const int64_t step = wide ? 8 : spp;
            const int hi = wide ? (FV.Intel ? 1 : 0) : 0;
            const int stride = wide ? 2 : 1;
            uint8_t* dst = FFormat == kxCMYK ? D : t;
            for (int64_t x = 0; x < W; ++x)
                for (int k = 0; k < 4; ++k)
                    dst[4 * x + k] = uint8_t(255 - S[step * x + stride * k + hi]);
            if (FFormat != kxCMYK)
                conv(t, kxcmsCMYK, D, kxcmsBGR, n, FV.Params);
        } else if (pi == 8) {
            conv(Input(S, 3 * W), kxcmsCIELab, D, kxcmsBGR, n, FV.Params);
        }
    }

private:
    // The sample row S of Bytes bytes as the converter's input. S may be the bytes of a block
    // that other blocks of the page read too (TBlockReader): the library's converter only
    // reads it, one an application put in its place (which may write its input) is given a
    // copy.
    uint8_t* Input(const uint8_t* S, int64_t Bytes)
    {
        if (Kestrixio::KXConvertColorFunction == Kestrixio::KXDefaultConvertColorFunction)
            return const_cast<uint8_t*>(S);
        std::memcpy(FScratch.data(), S, static_cast<size_t>(Bytes));
        return FScratch.data();
    }

    const TTIFFVars& FV;
    TKXPixelFormat FFormat;
    int64_t FWidth;
    std::vector<uint8_t> FScratch;
    int FShift = 8;
};

// Bytes of Width pixels of a pixel format (whole bytes for kx1g).
int64_t FormatBytes(TKXPixelFormat Format, int64_t Width)
{
    if (Format == kx1g)
        return (Width + 7) / 8;
    return Width * Kxcoreutils::pixels::BytesPerPixel(Format);
}

// Places decoded rows into the image: straight into its rows when they span it,
// otherwise through a row of the decoder's width clipped at X.
class TRowSink {
public:
    TRowSink(TKXBitmap* Bitmap, TKXMask* Mask, int64_t X, int64_t Width)
        : FBitmap(Bitmap), FMask(Mask), FX(X), FWidth(Width)
    {
        FFormat = Bitmap->GetPixelFormat();
        FImageW = Bitmap->GetWidth();
        FImageH = Bitmap->GetHeight();
        FDirect = X == 0 && Width == FImageW;
        if (!FDirect) {
            FRow.assign(static_cast<size_t>(FormatBytes(FFormat, Width) + 8), 0);
            FAlpha.assign(static_cast<size_t>(Width + 8), 255);
        }
    }

    bool HasMask() const { return FMask != nullptr; }

    // Where row Y is converted into (nullptr when it lies outside the image).
    uint8_t* Row(int64_t Y)
    {
        if (Y < 0 || Y >= FImageH)
            return nullptr;
        return FDirect ? FBitmap->GetScanLine(static_cast<int>(Y)) : FRow.data();
    }
    uint8_t* Alpha(int64_t Y)
    {
        if (!FMask || Y < 0 || Y >= FImageH)
            return nullptr;
        return FDirect ? FMask->GetScanLine(static_cast<int>(Y)) : FAlpha.data();
    }

    // Copies the converted row (and alpha) at X when it did not go straight in.
    void Commit(int64_t Y)
    {
        if (FDirect || Y < 0 || Y >= FImageH || FX >= FImageW)
            return;
        const int64_t n = std::min(FWidth, FImageW - FX);
        uint8_t* d = FBitmap->GetScanLine(static_cast<int>(Y));
        if (FFormat == kx1g) {
            for (int64_t i = 0; i < n; ++i) {
                const int64_t x = FX + i;
                const bool bit = (FRow[static_cast<size_t>(i >> 3)] >> (7 - (i & 7))) & 1;
                if (bit)
                    d[x >> 3] = uint8_t(d[x >> 3] | (0x80 >> (x & 7)));
                else
                    d[x >> 3] = uint8_t(d[x >> 3] & ~(0x80 >> (x & 7)));
            }
        } else {
            const int bpp = Kxcoreutils::pixels::BytesPerPixel(FFormat);
            std::memcpy(d + FX * bpp, FRow.data(), static_cast<size_t>(n * bpp));
        }
        if (FMask)
            if (uint8_t* a = FMask->GetScanLine(static_cast<int>(Y)))
                std::memcpy(a + FX, FAlpha.data(), static_cast<size_t>(n));
    }

private:
    TKXBitmap* FBitmap;
    TKXMask* FMask;
    int64_t FX, FWidth;
    int64_t FImageW = 0, FImageH = 0;
    TKXPixelFormat FFormat = kxnull;
    bool FDirect = false;
    std::vector<uint8_t> FRow;
    std::vector<uint8_t> FAlpha;
};

// The mask when alpha samples are written into it.
TKXMask* AlphaTarget(const TTIFFVars& V)
{
    if (!V.AlphaMask || V.NoAlpha || V.AlphaMask->GetBitsPerPixel() != 8)
        return nullptr;
    const int64_t bps = V.BitsPerSample;
    const bool alpha = (V.Photometric == 2 && V.SamplesPerPixel == 4 && (bps == 8 || bps == 16)) ||
                       ((V.Photometric <= 1 || V.Photometric == 3) && V.SamplesPerPixel == 2 && bps == 8);
    if (!alpha)
        return nullptr;
    V.AlphaMask->Full = false;
    return V.AlphaMask;
}

// The bytes read for a strip or tile (TBlockReader): Count, or (when 0 or past the end) all
// up to the end; none when Offset lies past the end.
int64_t BlockBytes(const TTIFFEnv& Env, uint32_t Offset, int64_t Count)
{
    const int64_t pos = Env.StreamBase + int64_t(Offset);
    if (pos >= Env.StreamSize)
        return 0;
    const int64_t avail = Env.StreamSize - pos;
    return Count <= 0 || Count > avail ? avail : Count;
}

// The bytes of the file each block (strip, tile or plane of a strip) holds: from its offset up
// to its count or the file's end (as TBlockReader reads it), and no further than the offset of the
// next block that starts after it, as a block's bytes end where another's begin. Blocks that
// start at the same offset share their bytes, each holding them up to its own count (a writer
// may point every strip of a page of one colour at one strip); blocks whose counts reach into
// the blocks after them cannot fill more than the bytes up to those.
std::vector<int64_t> BlockBytesPresent(const TTIFFEnv& Env, const std::vector<uint32_t>& Offsets,
                                       const std::vector<uint32_t>& Counts)
{
    const size_t n = Offsets.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Offsets[a] < Offsets[b]; });
    std::vector<int64_t> present(n, 0);
    for (size_t k = 0, next = 0; k < n; k = next) {
        const uint32_t at = Offsets[order[k]];
        next = k + 1;
        while (next < n && Offsets[order[next]] == at)
            ++next;
        for (size_t j = k; j < next; ++j) {
            const size_t i = order[j];
            int64_t bytes = BlockBytes(Env, at, i < Counts.size() ? int64_t(Counts[i]) : 0);
            if (next < n)
                bytes = std::min(bytes, int64_t(Offsets[order[next]]) - int64_t(at));
            present[i] = bytes;
        }
    }
    return present;
}

// Sizes of 128 bits, past any product of a file's counts: an extension GCC and clang share
// (said as one, so that -Wpedantic takes it).
__extension__ typedef __int128 TWide;

// The most bytes of rows RowLen bytes long (Width pixels) that Bytes bytes of one strip or
// tile can decode to at the coder's densest coding.
TWide MaxDecodedBytes(const TTIFFVars& V, int64_t Bytes, int64_t RowLen, int64_t Width)
{
    const TWide n = Bytes, row = RowLen;
    switch (V.Compression) {
    case 1: return n;
    case 2: return n * row;      // rows are byte-aligned: a byte a row at least
    case 3:
    case 4: return 8 * n * row;  // a bit a row (a white row coded against a white one)
    case 5: {
        // Codes of 9 bits or more; the k-th code after a Clear gives at most k bytes (and
        // no string is longer than the table).
        const TWide codes = n * 8 / 9, full = 4096;
        return codes <= full ? codes * (codes + 1) / 2 : full * (full + 1) / 2 + (codes - full) * full;
    }
    case 7:  // Huffman coding: a bit at least for each 8 x 8 block of the first component
        return 64 * Kestrixio::kxHuffmanJpegBlocksPerByte * n * row / std::max<int64_t>(Width, 1);
    case 32773:
        // A run gives at most 128 bytes for 2, and does not carry over into the next row.
        return n / (2 * ((row + 127) / 128)) * row;
    default: return 0;
    }
}

// The bytes kept at once for blocks that later blocks name again (TBlockReader): the bytes of
// blocks others lie within, and the rows decoded from blocks that later blocks name the same
// bytes as. Past them a block is read, or decoded, anew each time it is named.
constexpr int64_t kKeptBlockBytes = int64_t(64) << 20;

// The bytes one page may read from the file and give its decoders (TBlockReader): so many
// times those of the file and of the page's decoded rows, and kWorkFloorBytes more. A page
// whose blocks each name bytes of their own takes about the file's size; only blocks that
// name the same bytes over and over, in a way no rows decoded before stand for, come near it.
constexpr int64_t kWorkTimes = 4;
constexpr int64_t kWorkFloorBytes = int64_t(256) << 20;

// How the JPEG reader read a strip or tile.
enum class TJpegRead { Whole, CutShort, Damaged };

// The bytes of one strip, tile or plane of a strip, as its decoder reads them: Length bytes
// at Data, of the Whole the block names (Length is less where the decoder is given its first
// bytes only, TBlockReader::Read).
struct TBlockBytes {
    const uint8_t* Data = nullptr;
    int64_t Length = 0;
    int64_t Whole = 0;
};

// What a block decoded, kept for the blocks after it that name the same bytes: its first
// Given rows of RowLen bytes and what its decoder said at the next (rOk: it was not asked;
// RanOut: the fax data ended inside the last row), for blocks of Rows rows at most; or, for
// a JPEG block, the block as the page takes it and how its reader read it.
struct TDecoded {
    int64_t Rows = 0;
    int64_t RowLen = 0;
    std::vector<uint8_t> Bytes;
    int64_t Given = 0;
    TRowSource::TResult Stop = TRowSource::rOk;
    bool RanOut = false;
    std::unique_ptr<TKXBitmap> Jpeg;
    TJpegRead JpegRead = TJpegRead::Whole;
    bool Placed = false;  // the JPEG block is copied into the page
    bool Complete = false;
    int64_t Held = 0;  // counted against kKeptBlockBytes
};

// The rows each block of a page takes, for the steps of a TBlockReader: blocks of Rows rows
// (the last band of them cut at the page's Height), Across of them a band, rows of RowLen
// bytes.
struct TBlockShape {
    int64_t Rows = 0;
    int64_t Across = 1;
    int64_t Height = 0;
    int64_t RowLen = 0;
};

// Reads the blocks (strips, tiles or planes of strips) of a page in the order the page decodes
// them, step by step: step S reads block S, or, for a page in separate planes of PerPlane
// strips each, plane S % 3 of strip S / 3. A block's bytes run from its offset up to its
// count, or the file's end where its count is 0 or runs past it (Clamped is then set: whether
// the file was cut inside the block is told by its rows, TBlocksRead), their bits reversed
// under fill order 2 (the fax decoders reverse them themselves, JPEG data has none); an
// uncompressed block's no further than its rows take.
//
// No block's bytes are read or decoded over and over where blocks name the same bytes:
// - A block that names the same bytes (offset and length) as one before it is not read: the
//   rows that one decoded are kept until the last block naming them (TDecoded), and given
//   again.
// - Where bytes of a compressed block may be another block's (they pass where the next block
//   begins, as a count running to the file's end does), its decoder is given the bytes up to
//   there first, and the rest only where its rows do not all come from them (Extend).
// - Uncompressed and fax blocks whose bytes lie within the bytes of another block of the page
//   (strips that all name one strip; offsets a byte apart, each counting to the file's end)
//   are not read one by one: the bytes of the block that holds them are read once, at the
//   first step that needs them, kept until the last, and each block given its part of them.
// The decoders only read their blocks' bytes. The bytes kept at once stay within
// kKeptBlockBytes: a block or rows that would pass it are read or decoded anew at each step.
// The bytes read and given to the decoders stay within the page's share (kWorkTimes,
// kWorkFloorBytes): a read that would pass it is not made, and the page stops (Over).
class TBlockReader {
public:
    // How a step's block comes: bytes to decode, rows decoded before (Decoded), none (the
    // block lies past the file's end, or could not be read), or none for the page's share.
    enum TGot { gBytes, gDecoded, gMissing, gOver };

    TBlockReader(TTIFFEnv& Env, const TTIFFVars& V, const std::vector<uint32_t>& Offsets,
                 const std::vector<uint32_t>& Counts, const TBlockShape& Shape, int64_t Steps, int64_t PerPlane = 0)
        : FEnv(Env), FOffsets(Offsets), FCounts(Counts), FShape(Shape), FPerPlane(PerPlane),
          FCompression(V.Compression),
          FReverse(V.FillOrder == 2 && !IsCCITT(V.Compression) && V.Compression != 7)
    {
        if (Steps <= 0 || Steps >= int64_t(UINT32_MAX))
            return;
        const TWide rows = TWide(Steps) * std::min(Shape.Rows, Shape.Height) * Shape.RowLen;
        const TWide limit = kWorkTimes * (TWide(Env.StreamSize) + rows) + kWorkFloorBytes;
        FLimit = limit > INT64_MAX / 2 ? INT64_MAX / 2 : int64_t(limit);
        // Each step's offset and end, worked out once for the sorts below.
        std::vector<uint32_t> order;
        std::vector<std::pair<uint32_t, int64_t>> spans(static_cast<size_t>(Steps));
        for (int64_t s = 0; s < Steps; ++s) {
            const int64_t length = Length(s);
            spans[static_cast<size_t>(s)] = {Offset(s), int64_t(Offset(s)) + length};
            if (length > 0)
                order.push_back(uint32_t(s));
        }
        auto start = [&](uint32_t S) { return spans[S].first; };
        auto end = [&](uint32_t S) { return spans[S].second; };
        // Blocks of the same offset and length, in step order: the first decodes, the rows it
        // gives stand for the others up to the last.
        if (V.Compression != 1) {
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
                return start(a) != start(b) ? start(a) < start(b) : end(a) < end(b);
            });
            FGroup.assign(static_cast<size_t>(Steps), kNone);
            FGroupLast.assign(static_cast<size_t>(Steps), 0);
            bool shared = false;
            for (size_t k = 0; k < order.size(); ++k) {
                const uint32_t s = order[k];
                const bool same = k > 0 && start(order[k - 1]) == start(s) && end(order[k - 1]) == end(s);
                FGroup[s] = same ? FGroup[order[k - 1]] : s;
                FGroupLast[FGroup[s]] = s;
                shared = shared || same;
            }
            if (!shared) {
                FGroup = {};
                FGroupLast = {};
            }
        }
        // A compressed block's decoder takes what it needs of its bytes: it is given first the
        // bytes that are its own, up to where the next block begins (BlockBytesPresent).
        if (V.Compression != 1 && !IsCCITT(V.Compression)) {
            FOwn = BlockBytesPresent(Env, Offsets, Counts);
            return;
        }
        // Blocks sorted by offset, the longest first among those of one offset: a block lies
        // within another where that one starts no later and ends no sooner, and then within
        // the one that reaches furthest of all that start no later than it. A step that
        // holds others keeps its bytes until the last step it holds.
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return start(a) != start(b) ? start(a) < start(b) : end(a) > end(b);
        });
        FHolder.assign(static_cast<size_t>(Steps), kNone);
        FLast.assign(static_cast<size_t>(Steps), 0);
        bool shared = false;
        uint32_t far = kNone;
        for (const uint32_t s : order) {
            if (far != kNone && end(far) >= end(s)) {
                FHolder[s] = far;
                FLast[far] = std::max(FLast[far], s);
                shared = true;
            } else {
                far = s;
                FHolder[s] = s;
                FLast[s] = s;
            }
        }
        if (!shared) {  // each block is read on its own
            FHolder = {};
            FLast = {};
        }
    }
    TBlockReader(const TBlockReader&) = delete;
    TBlockReader& operator=(const TBlockReader&) = delete;

    // Step Step's block (steps are read in order, each once at most): its bytes in Bytes, in
    // Scratch where they are not kept, or the rows decoded before (Decoded). The bytes stay
    // until Release.
    TGot Read(int64_t Step, std::vector<uint8_t>& Scratch, TBlockBytes& Bytes, bool& Clamped)
    {
        const uint32_t offset = Offset(Step);
        const int64_t pos = FEnv.StreamBase + int64_t(offset), count = Count(Step);
        Clamped = Clamped || (pos < FEnv.StreamSize && count > FEnv.StreamSize - pos);
        const int64_t length = Length(Step);
        if (length <= 0)
            return gMissing;
        if (static_cast<size_t>(Step) < FHolder.size() && FLast[FHolder[static_cast<size_t>(Step)]] <= Step)
            FDone.push_back({FHolder[static_cast<size_t>(Step)], false});
        if (static_cast<size_t>(Step) < FGroup.size()) {
            const uint32_t g = FGroup[static_cast<size_t>(Step)];
            if (FGroupLast[g] <= Step)
                FDone.push_back({g, true});
            const auto d = FDecoded.find(g);
            if (d != FDecoded.end() && d->second.Complete && d->second.Rows >= RowsOf(Step))
                return gDecoded;
        }
        if (FWork > FLimit) {  // the decoders took the page's share
            FOver = true;
            return gOver;
        }
        if (static_cast<size_t>(Step) < FHolder.size()) {
            const uint32_t h = FHolder[static_cast<size_t>(Step)];
            auto kept = FKept.find(h);
            if (kept == FKept.end() && FLast[h] > Step && Length(h) <= kKeptBlockBytes - FKeptBytes) {
                std::vector<uint8_t> bytes;
                if (ReadAt(Offset(h), 0, Length(h), bytes)) {
                    FKeptBytes += Length(h);
                    kept = FKept.emplace(h, std::move(bytes)).first;
                } else {
                    FLast[h] = 0;  // not tried again: each block is read on its own
                }
            }
            if (kept != FKept.end()) {
                Bytes = {kept->second.data() + (offset - Offset(h)), length, length};
                return gBytes;
            }
        }
        const int64_t first = FOwn.empty() ? length : std::min(length, FOwn[Block(Step)]);
        if (!ReadAt(offset, 0, first, Scratch))
            return FOver ? gOver : gMissing;
        Bytes = {Scratch.data(), first, length};
        return gBytes;
    }

    // The whole block of Step, of which Read gave the first bytes only (in Scratch); false
    // where it had them all, or the rest cannot be read or would pass the page's share.
    bool Extend(int64_t Step, std::vector<uint8_t>& Scratch, TBlockBytes& Bytes)
    {
        if (Bytes.Length >= Bytes.Whole || Bytes.Data != Scratch.data())
            return false;
        if (!ReadAt(Offset(Step), Bytes.Length, Bytes.Whole, Scratch))
            return false;
        Bytes = {Scratch.data(), Bytes.Whole, Bytes.Whole};
        return true;
    }

    // The rows decoded before for Step (after Read gave gDecoded).
    TDecoded& Decoded(int64_t Step) { return FDecoded.at(FGroup[static_cast<size_t>(Step)]); }

    // Where Step's decoder keeps what it decodes for the later blocks that name the same
    // bytes, the rows of RowLen bytes it gives counted for it (0: counted by Settle); nullptr
    // where none comes after, or there is no room.
    TDecoded* Keeper(int64_t Step, int64_t RowLen)
    {
        if (static_cast<size_t>(Step) >= FGroup.size())
            return nullptr;
        const uint32_t g = FGroup[static_cast<size_t>(Step)];
        if (FGroupLast[g] <= Step)
            return nullptr;
        if (const auto d = FDecoded.find(g); d != FDecoded.end()) {
            if (!d->second.Complete)
                return nullptr;  // a block of this step's strip is decoding them
            Drop(g);             // rows too few for this step
        }
        const int64_t bytes = RowsOf(Step) * RowLen;
        if (bytes > kKeptBlockBytes - FKeptBytes)
            return nullptr;
        TDecoded& d = FDecoded[g];
        d.Rows = RowsOf(Step);
        d.Held = bytes;
        d.Bytes.reserve(static_cast<size_t>(bytes));
        FKeptBytes += bytes;
        return &d;
    }

    // Keeps what Step's decoder put in its keeper, Bytes all told, where it is complete and
    // within the bytes kept at once; drops it otherwise.
    void Settle(int64_t Step, int64_t Bytes)
    {
        const uint32_t g = FGroup[static_cast<size_t>(Step)];
        TDecoded& d = FDecoded.at(g);
        FKeptBytes -= d.Held;
        if (!d.Complete || Bytes > kKeptBlockBytes - FKeptBytes) {
            FDecoded.erase(g);
            return;
        }
        d.Held = Bytes;
        FKeptBytes += Bytes;
    }

    // Bytes a decoder took from the bytes it was given (to be told after its block).
    void Took(int64_t Bytes) { FWork += Bytes; }

    // Whether a read was not made for the page's share of bytes read and decoded; the reason
    // the page stops, Blocks the blocks it reads ("strips" or "tiles").
    bool Over() const { return FOver; }
    std::string OverReason(const char* Blocks) const
    {
        const std::string mib = Kestrixio::KXGroupedDigits((FLimit + (int64_t(1) << 20) - 1) >> 20);
        return std::string("its ") + Blocks +
               " name the same bytes over and over: reading and decoding them passes the limit of " + mib +
               " MiB for the page (" + std::to_string(kWorkTimes) +
               " times the bytes of the file and of its decoded rows, and " +
               std::to_string(kWorkFloorBytes >> 20) + " MiB)";
    }

    // Drops the kept bytes and rows no step after those read needs, once their blocks are
    // decoded.
    void Release()
    {
        for (const TDone& d : FDone) {
            if (d.Group) {
                Drop(d.Step);
            } else if (FKept.count(d.Step)) {
                FKeptBytes -= Length(d.Step);
                FKept.erase(d.Step);
            }
        }
        FDone.clear();
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;

    size_t Block(int64_t Step) const
    {
        return static_cast<size_t>(FPerPlane > 0 ? Step / 3 + Step % 3 * FPerPlane : Step);
    }
    uint32_t Offset(int64_t Step) const { return FOffsets[Block(Step)]; }
    int64_t Count(int64_t Step) const
    {
        const size_t b = Block(Step);
        return b < FCounts.size() ? int64_t(FCounts[b]) : 0;
    }
    // The rows the block of Step gives the page.
    int64_t RowsOf(int64_t Step) const
    {
        const int64_t band = (FPerPlane > 0 ? Step / 3 : Step) / std::max<int64_t>(FShape.Across, 1);
        return std::clamp<int64_t>(FShape.Height - band * FShape.Rows, 0, FShape.Rows);
    }
    int64_t Length(int64_t Step) const
    {
        const int64_t bytes = BlockBytes(FEnv, Offset(Step), Count(Step));
        return FCompression == 1 ? std::min(bytes, RowsOf(Step) * FShape.RowLen) : bytes;
    }

    // Bytes From to To of the block at Offset into Data (which keeps its first From bytes),
    // counted against the page's share.
    bool ReadAt(uint32_t Offset, int64_t From, int64_t To, std::vector<uint8_t>& Data)
    {
        if (To - From > FLimit - FWork) {
            FOver = true;
            return false;
        }
        FWork += To - From;
        Data.resize(static_cast<size_t>(To));
        if (!TIFFReadAt(FEnv, FEnv.StreamBase + int64_t(Offset) + From, Data.data() + From, To - From))
            return false;
        if (FReverse)
            for (size_t i = static_cast<size_t>(From); i < Data.size(); ++i)
                Data[i] = ReverseBits(Data[i]);
        return true;
    }

    void Drop(uint32_t Group)
    {
        const auto d = FDecoded.find(Group);
        if (d == FDecoded.end())
            return;
        FKeptBytes -= d->second.Held;
        FDecoded.erase(d);
    }

    TTIFFEnv& FEnv;
    const std::vector<uint32_t>& FOffsets;
    const std::vector<uint32_t>& FCounts;
    TBlockShape FShape;
    int64_t FPerPlane;
    int FCompression;
    bool FReverse;
    // For each step, the step whose block holds its bytes (itself where none does; empty
    // where no block lies within another), and for such a step the last step it holds.
    std::vector<uint32_t> FHolder;
    std::vector<uint32_t> FLast;
    std::unordered_map<uint32_t, std::vector<uint8_t>> FKept;
    // For each step, the first step of those that name the same bytes (empty where none
    // does), and for such a step the last of them.
    std::vector<uint32_t> FGroup;
    std::vector<uint32_t> FGroupLast;
    std::unordered_map<uint32_t, TDecoded> FDecoded;
    // Of each block, the bytes that are its own (compressed blocks; BlockBytesPresent).
    std::vector<int64_t> FOwn;
    int64_t FKeptBytes = 0;
    // Kept bytes of a holding step, or the rows of a group, to drop at Release.
    struct TDone {
        uint32_t Step;
        bool Group;
    };
    std::vector<TDone> FDone;
    int64_t FWork = 0;
    int64_t FLimit = INT64_MAX / 2;
    bool FOver = false;
};

// The rows of one block (strip, tile or plane of a strip) as its decoder gives them: decoded
// from the bytes TBlockReader gave, or the rows a block that names the same bytes decoded
// before. A decoder given its block's first bytes only whose rows do not all come from them
// is given the whole block and decodes again from its start, the rows it gave already passed
// over: they are those the whole block gives (the decoders given first bytes read them in
// order and say where they run out). Rows decoded are kept where the reader has a keeper for
// them. Finish ends the block.
class TBlockRows {
public:
    TBlockRows(const TTIFFVars& V, int64_t Width, int64_t RowLen, TBlockReader& Reader, int64_t Step,
               std::vector<uint8_t>& Scratch, TBlockBytes& Bytes)
        : FV(V), FWidth(Width), FRowLen(RowLen), FReader(Reader), FStep(Step), FScratch(&Scratch), FBytes(&Bytes)
    {
        FSrc = std::make_unique<TRowSource>(V, Bytes.Data, Bytes.Length, Width, RowLen);
        FKeep = Reader.Keeper(Step, RowLen);
    }
    TBlockRows(const TTIFFVars& V, TBlockReader& Reader, int64_t Step)
        : FV(V), FReader(Reader), FStep(Step), FDecoded(&Reader.Decoded(Step))
    {
    }
    // The rows of Step as the reader's Read gave them (Got: gBytes or gDecoded).
    static std::unique_ptr<TBlockRows> Of(TBlockReader::TGot Got, const TTIFFVars& V, int64_t Width, int64_t RowLen,
                                          TBlockReader& Reader, int64_t Step, std::vector<uint8_t>& Scratch,
                                          TBlockBytes& Bytes)
    {
        if (Got == TBlockReader::gDecoded)
            return std::make_unique<TBlockRows>(V, Reader, Step);
        return std::make_unique<TBlockRows>(V, Width, RowLen, Reader, Step, Scratch, Bytes);
    }
    TBlockRows(const TBlockRows&) = delete;
    TBlockRows& operator=(const TBlockRows&) = delete;

    TRowSource::TResult Next(uint8_t* Buf, const uint8_t*& Row)
    {
        if (FDecoded) {
            if (FServed >= FDecoded->Given)
                return FDecoded->Stop;
            Row = FDecoded->Bytes.data() + FServed++ * FDecoded->RowLen;
            return TRowSource::rOk;
        }
        TRowSource::TResult r = FSrc->Next(Buf, Row);
        if ((r != TRowSource::rOk || FSrc->RanOut()) && FBytes->Length < FBytes->Whole) {
            const int64_t taken = FSrc->Taken();
            if (FReader.Extend(FStep, *FScratch, *FBytes)) {
                FTaken += taken;
                FSrc = std::make_unique<TRowSource>(FV, FBytes->Data, FBytes->Length, FWidth, FRowLen);
                r = TRowSource::rOk;
                for (int64_t k = 0; k <= FServed && r == TRowSource::rOk; ++k)
                    r = FSrc->Next(Buf, Row);
            } else {
                FPartial = true;  // what the first bytes gave is not kept for the blocks after
            }
        }
        if (FKeep) {
            if (r == TRowSource::rOk) {
                FKeep->RowLen = FRowLen;
                FKeep->Bytes.insert(FKeep->Bytes.end(), Row, Row + FRowLen);
                ++FKeep->Given;
            } else {
                FKeep->Stop = r;
            }
        }
        if (r == TRowSource::rOk)
            ++FServed;
        return r;
    }

    // Whether the data ended inside the last row given (fax coding).
    bool RanOut() const { return FDecoded ? FServed == FDecoded->Given && FDecoded->RanOut : FSrc->RanOut(); }

    // Tells the reader the bytes the decoder took, and keeps the rows decoded where they are
    // all the later blocks may ask for.
    void Finish()
    {
        if (FDecoded)
            return;
        FReader.Took(FTaken + FSrc->Taken());
        if (FKeep) {
            FKeep->RanOut = FSrc->RanOut();
            FKeep->Complete = !FPartial && (FKeep->Stop != TRowSource::rOk || FKeep->Given >= FKeep->Rows);
            FReader.Settle(FStep, static_cast<int64_t>(FKeep->Bytes.size()));
        }
    }

private:
    const TTIFFVars& FV;
    int64_t FWidth = 0;
    int64_t FRowLen = 0;
    TBlockReader& FReader;
    int64_t FStep;
    std::vector<uint8_t>* FScratch = nullptr;
    TBlockBytes* FBytes = nullptr;
    std::unique_ptr<TRowSource> FSrc;
    const TDecoded* FDecoded = nullptr;
    TDecoded* FKeep = nullptr;
    int64_t FServed = 0;
    int64_t FTaken = 0;
    bool FPartial = false;  // the whole block could not be had
};

struct TProgressCounter {
    TProgressRec& P;
    double Per;
    int64_t Count = 0;
    void Step()
    {
        ++Count;
        if (P.OnProgress)
            P.OnProgress(P.Sender, static_cast<int>(static_cast<double>(Count) * Per));
    }
};

// The rows of the picture the strips or tiles have written, told to the load as they come
// (TProgressRec::Wrote). A band is a strip, or a row of tiles: the tiles of a band write the
// same rows of the picture, which count once, as many as the tile that wrote the most.
class TRowTally {
public:
    explicit TRowTally(const TProgressRec& Progress) : FP(Progress) {}
    // The first Rows rows of the band are written.
    void Wrote(int64_t Rows)
    {
        if (Rows <= FBand)
            return;
        FBand = Rows;
        FP.Wrote(FDone + FBand);
    }
    void EndBand()
    {
        FDone += FBand;
        FBand = 0;
    }

private:
    const TProgressRec& FP;
    int64_t FDone = 0;
    int64_t FBand = 0;
};

// How the rows of one strip or tile decoded: all of them (or as many as the read went on
// for), the data ending before the last, or the decoder failing on them (the read is then
// stopped).
enum class TRowsRead { All, RanOut, Failed };

// Decodes up to Rows rows of Width pixels from one strip or tile into the sink at row Y, the
// rows written told to Tally from the block's top. The rows decoded stay when the data ends
// or the decoder fails before the last; the others keep their content.
TRowsRead DecodeRows(const TTIFFVars& V, TBlockRows& Src, int64_t Width, int64_t Rows, int64_t Y, TKXBitmap* Bitmap,
                     TKXMask* Mask, int64_t X, TProgressCounter& Counter, TRowTally& Tally)
{
    const int64_t rowLen = TIFFRowLength(V, Width);
    TSampleRow samples(V, Width);
    TConverter conv(V, Bitmap->GetPixelFormat(), Width);
    TRowSink sink(Bitmap, Mask, X, Width);
    std::vector<uint8_t> buf(static_cast<size_t>(rowLen + 8), 0);
    const int64_t count = Width * V.SamplesPerPixel;
    const int64_t imageH = Bitmap->GetHeight();
    for (int64_t r = 0; r < Rows && Y + r < imageH; ++r) {
        const uint8_t* row = nullptr;
        const TRowSource::TResult res = Src.Next(buf.data(), row);
        if (res == TRowSource::rEnd)
            return TRowsRead::RanOut;
        if (res == TRowSource::rFail) {
            Counter.P.Abort();
            return TRowsRead::Failed;
        }
        const uint8_t* s = samples.Make(row, count);
        conv.Convert(s, sink.Row(Y + r), sink.Alpha(Y + r));
        sink.Commit(Y + r);
        Tally.Wrote(r + 1);
        Counter.Step();
        if (Counter.P.Aborted())
            return TRowsRead::All;
    }
    return Src.RanOut() ? TRowsRead::RanOut : TRowsRead::All;
}

// One strip of a planar RGB page: three planes decoded together, as DecodeRows, their samples
// interleaved into the rows of the page as Interleaved (V as one plane) describes it.
TRowsRead DecodePlanarRows(const TTIFFVars& V, const TTIFFVars& Interleaved, TBlockRows* const* Planes,
                           int64_t Width, int64_t Rows, int64_t Y, TKXBitmap* Bitmap, TProgressCounter& Counter,
                           TRowTally& Tally)
{
    const int64_t rowLen = TIFFRowLength(V, Width);
    std::vector<uint8_t> buf[3];
    std::unique_ptr<TSampleRow> samples[3];
    for (int p = 0; p < 3; ++p) {
        buf[p].assign(static_cast<size_t>(rowLen + 8), 0);
        samples[p] = std::make_unique<TSampleRow>(V, Width);
    }
    TConverter conv(Interleaved, Bitmap->GetPixelFormat(), Width);
    TRowSink sink(Bitmap, nullptr, 0, Width);
    std::vector<uint8_t> inter(static_cast<size_t>(Width * 3 + 8), 0);
    for (int64_t r = 0; r < Rows && Y + r < Bitmap->GetHeight(); ++r) {
        for (int p = 0; p < 3; ++p) {
            const uint8_t* row = nullptr;
            const TRowSource::TResult res = Planes[p]->Next(buf[p].data(), row);
            if (res == TRowSource::rEnd)
                return TRowsRead::RanOut;
            if (res == TRowSource::rFail) {
                Counter.P.Abort();
                return TRowsRead::Failed;
            }
            const uint8_t* s = samples[p]->Make(row, Width);
            for (int64_t x = 0; x < Width; ++x)
                inter[static_cast<size_t>(3 * x + p)] = s[x];
        }
        conv.Convert(inter.data(), sink.Row(Y + r), nullptr);
        Tally.Wrote(r + 1);
        Counter.Step();
        if (Counter.P.Aborted())
            return TRowsRead::All;
    }
    return TRowsRead::All;
}

// Whether JPEG data ends with its end-of-image marker (zero bytes after it aside): a JPEG
// whose data ends before it is cut short.
bool JpegEnds(const uint8_t* Data, int64_t Length)
{
    while (Length > 0 && Data[Length - 1] == 0)
        --Length;
    return Length >= 2 && Data[Length - 2] == 0xFF && Data[Length - 1] == 0xD9;
}

// The record the JPEG reader of a strip, a tile or an old-style page is given: the page's
// own, but the TIFF reader says why a page stops, as it knows what the strip is, and tells
// the load the rows of the page it has written (the JPEG reader's picture of a strip or tile
// is not the page's).
TProgressRec JpegProgress(const TProgressRec& Progress)
{
    TProgressRec p = Progress;
    p.OnRefuse = nullptr;
    p.RowsWritten = nullptr;
    return p;
}

// What a JPEG read that stopped or warned (its warnings: data it had to make up, such as
// the rows past the data's end) says of the data: cut short when a JPEG's data ends before
// its end-of-image marker, else damaged.
TJpegRead JpegOutcome(bool Stopped, int32_t Warnings, const uint8_t* Data, int64_t Length)
{
    if (!Stopped && Warnings == 0)
        return TJpegRead::Whole;
    const bool jpeg = Length >= 3 && Data[0] == 0xFF && Data[1] == 0xD8 && Data[2] == 0xFF;
    return jpeg && !JpegEnds(Data, Length) ? TJpegRead::CutShort : TJpegRead::Damaged;
}

// One JPEG strip or tile of Length bytes at Data, read into D as the page takes it (in its
// pixel format Format) with the record Progress: the block, how its reader read it, and
// whether it is placed in the page (not where its reader stopped, or it holds no pixel).
void ReadJpegBlock(const TTIFFVars& V, const uint8_t* Data, int64_t Length, TKXPixelFormat Format,
                   const TProgressRec& Progress, TDecoded& D)
{
    TProgressRec progress = JpegProgress(Progress);
    D.Placed = false;
    D.Jpeg = std::make_unique<TKXBitmap>();
    TKXBitmap& block = *D.Jpeg;
    // The JPEG reader only reads the stream (a memory stream takes no write).
    TKXMemStream stream(const_cast<uint8_t*>(Data), Length);
    std::unique_ptr<TKXMemStream> tables;
    std::vector<uint8_t> tableBytes = V.JPEGTables;
    if (!tableBytes.empty())
        tables = std::make_unique<TKXMemStream>(tableBytes.data(), static_cast<int64_t>(tableBytes.size()));
    // A record of its own, at full scale: the JPEG reader would put the block's size and
    // resolution into the page's record, and a preview's reduced scale into the block.
    TIOParamsVals scratch;
    const bool raw = tables && V.Photometric == 2;
    if (!Kestrixio::KXEmbeddedJpeg.Read) {
        progress.Abort();
        D.JpegRead = TJpegRead::Damaged;
        return;
    }
    Kestrixio::KXEmbeddedJpeg.Read(&stream, tables.get(), &block, scratch, progress, raw, true, false);
    D.JpegRead = JpegOutcome(progress.Aborted(), scratch.JPEG_WARNINGTOT, Data, Length);
    if (progress.Aborted() || block.GetWidth() < 1 || block.GetHeight() < 1)
        return;
    // Components taken as stored come in R, G, B order unless the reader knew them as RGB.
    if (raw && scratch.JPEG_COLORSPACE != ioJPEG_RGB && block.GetPixelFormat() == kx24RGB)
        for (int y = 0; y < block.GetHeight(); ++y) {
            uint8_t* p = block.GetScanLine(y);
            for (int x = 0; x < block.GetWidth(); ++x)
                std::swap(p[3 * x], p[3 * x + 2]);
        }
    if (block.GetPixelFormat() != Format)
        block.ConvertToPixelFormat(Format);
    D.Placed = true;
}

// The JPEG block D holds into the page at (X, Y), the rows it wrote told to Tally; how its
// reader read it.
TJpegRead PlaceJpegBlock(TDecoded& D, TKXBitmap* Bitmap, int64_t X, int64_t Y, TRowTally& Tally)
{
    if (D.Placed) {
        TKXBitmap& block = *D.Jpeg;
        block.CopyRectTo(Bitmap, 0, 0, static_cast<int>(X), static_cast<int>(Y), block.GetWidth(),
                         block.GetHeight());
        Tally.Wrote(std::min<int64_t>(block.GetHeight(), Bitmap->GetHeight() - Y));
    }
    return D.JpegRead;
}

// The JPEG strip or tile of step Step of Blocks at (X, Y) of the page, as Blocks' Read gave it
// (Got: its bytes Bytes, read into Scratch, or the block decoded before), the rows it wrote
// told to Tally; kept for the later blocks that name the same bytes where Blocks has room.
// Given the block's first bytes only, the JPEG reader reads them with a stop of its own; where
// it does not read them whole (the JPEG goes on past them), the whole block is read again with
// the page's record.
TJpegRead DecodeJpegBlock(const TTIFFVars& V, TBlockReader& Blocks, TBlockReader::TGot Got, int64_t Step,
                          std::vector<uint8_t>& Scratch, TBlockBytes& Bytes, TKXBitmap* Bitmap, int64_t X, int64_t Y,
                          const TProgressRec& Progress, TRowTally& Tally)
{
    if (Got == TBlockReader::gDecoded)
        return PlaceJpegBlock(Blocks.Decoded(Step), Bitmap, X, Y, Tally);
    TDecoded* keep = Blocks.Keeper(Step, 0);
    TDecoded alone;
    TDecoded& d = keep ? *keep : alone;
    const TKXPixelFormat format = Bitmap->GetPixelFormat();
    int64_t taken = Bytes.Length;
    if (Bytes.Length < Bytes.Whole) {
        std::atomic<bool> stopped{false};
        TProgressRec first;
        first.Aborting = &stopped;
        ReadJpegBlock(V, Bytes.Data, Bytes.Length, format, first, d);
        const bool whole = d.JpegRead == TJpegRead::Whole && d.Placed;
        if (!whole && Blocks.Extend(Step, Scratch, Bytes)) {
            taken += Bytes.Length;
            ReadJpegBlock(V, Bytes.Data, Bytes.Length, format, Progress, d);
        } else if (stopped) {
            Progress.Abort();
        }
    } else {
        ReadJpegBlock(V, Bytes.Data, Bytes.Length, format, Progress, d);
    }
    Blocks.Took(taken);
    const TJpegRead read = PlaceJpegBlock(d, Bitmap, X, Y, Tally);
    if (keep) {
        keep->Complete = true;
        TKXBitmap& block = *keep->Jpeg;
        Blocks.Settle(Step, keep->Placed ? int64_t(block.GetRowLen()) * block.GetHeight() : 0);
    }
    return read;
}

// What the strips or tiles of a page held, told once they were all read. A block is cut
// short only where the bytes present do not give its rows: a block that lies past the file's
// end, whose data ends before its last row, or whose decoder fails on data the file's end cut
// away (its count reaching past it) flags the page as cut short, the rows read staying. A
// block whose count reaches past the file's end but whose rows all decode is whole: the count
// overstates its data. A block whose decoder fails otherwise flags the page as damaged; where
// the file gives every block (Blocks: "strips" or "tiles") a size of 0, that is said.
class TBlocksRead {
public:
    TBlocksRead(TProgressRec& Progress, const std::vector<uint32_t>& Counts, const char* Blocks)
        : FP(Progress), FBlocks(Blocks),
          FNoSizes(!Counts.empty() && std::all_of(Counts.begin(), Counts.end(), [](uint32_t c) { return c == 0; }))
    {
    }
    ~TBlocksRead()
    {
        if (FCut)
            FP.Refuse(Kestrixio::kxCutShort);
        else if (FDamaged)
            FP.Refuse(FNoSizes ? std::string("its ") + FBlocks + " are of 0 bytes" : std::string());
    }
    TBlocksRead(const TBlocksRead&) = delete;
    TBlocksRead& operator=(const TBlocksRead&) = delete;

    // A block that lies past the file's end, or could not be read.
    void Missing() { FCut = true; }
    // A block decoded by rows; Clamped: its count reached past the file's end.
    void Rows(TRowsRead Read, bool Clamped)
    {
        FCut = FCut || Read == TRowsRead::RanOut || (Read == TRowsRead::Failed && Clamped);
        FDamaged = FDamaged || Read == TRowsRead::Failed;
    }
    // A JPEG block, as its reader read it.
    void Jpeg(TJpegRead Read, bool Clamped)
    {
        FCut = FCut || Read == TJpegRead::CutShort || (Read == TJpegRead::Damaged && Clamped);
        FDamaged = FDamaged || Read == TJpegRead::Damaged;
    }

private:
    TProgressRec& FP;
    const char* FBlocks;
    bool FNoSizes;
    bool FCut = false;
    bool FDamaged = false;
};

}  // namespace

int64_t TIFFRowLength(const TTIFFVars& V, int64_t Width)
{
    return (Width * RowSamples(V) * V.BitsPerSample + 7) / 8;
}

bool TIFFLayoutSupported(const TTIFFVars& V)
{
    const int pi = V.Photometric;
    const int64_t spp = V.SamplesPerPixel, bps = V.BitsPerSample;
    const int c = V.Compression;
    if (c != 1 && !IsCCITT(c) && c != 5 && c != 7 && c != 32773)
        return false;
    if (V.FloatSamples)  // 16-bit ones would read as integers
        return false;
    if (V.Predictor != 1 && !(V.Predictor == 2 && (bps == 8 || bps == 16)))
        return false;
    if (c == 7)  // grey, colour, or CMYK components; alpha is not kept in a JPEG block
        return bps == 8 && Contiguous(V) &&
               ((spp == 1 && pi <= 1) || (spp == 3 && (pi == 2 || pi == 6)) || (spp == 4 && pi == 5));
    if (IsCCITT(c))
        return spp == 1 && bps == 1 && (pi == 0 || pi == 1);
    if (!Contiguous(V) && !(pi == 2 && spp == 3 && bps == 8))
        return false;
    switch (pi) {
    case 0:
    case 1: return (spp == 1 && ((bps >= 1 && bps <= 8) || bps == 16)) || (spp == 2 && bps == 8);
    case 2: return ((spp == 3 || spp == 4) && (bps == 8 || bps == 16)) || (spp == 1 && bps == 16);
    case 3: return (spp == 1 && bps >= 1 && bps <= 8) || (spp == 2 && bps == 8);
    case 5: return (spp >= 4 && bps == 8) || (spp == 4 && bps == 16);
    case 8: return spp == 3 && bps == 8;
    default: return false;
    }
}

bool TIFFDataCanFill(TTIFFEnv& Env, const TTIFFVars& V, std::string& Why)
{
    const int64_t W = V.ImageWidth, H = V.ImageLength;
    const bool tiled = V.TileWidth > 0 || V.TileLength > 0;
    const bool ownTiles = !V.TileOffsets.empty();
    const std::vector<uint32_t>& offsets = tiled && ownTiles ? V.TileOffsets : V.StripOffsets;
    const std::vector<uint32_t>& counts = tiled && ownTiles ? V.TileByteCounts : V.StripByteCounts;
    // Blocks needed, each of Rows rows of Width pixels; planar pages hold three planes.
    int64_t blocks, width, rows, planes = 1;
    if (tiled) {
        width = V.TileWidth;
        rows = V.TileLength;
        blocks = ((W + width - 1) / width) * ((H + rows - 1) / rows);
    } else {
        width = W;
        rows = std::min(V.RowsPerStrip, H);
        blocks = (H + rows - 1) / rows;
        if (!Contiguous(V))
            planes = 3;
    }
    const int64_t rowLen = TIFFRowLength(V, width);
    const int64_t perPlane = static_cast<int64_t>(offsets.size()) / planes;
    const TWide need = TWide(planes) * (tiled ? TWide(blocks) * rows : TWide(H)) * rowLen;
    // Strips or tiles without an offset, or without bytes of their own in the file, decode
    // nothing; the others up to their rows at the coder's densest coding of the bytes present
    // (BlockBytesPresent). The rows of a planar strip need all three planes, so the plane that
    // can give the fewest bounds them. Arithmetic-coded JPEG blocks, looked for only when the
    // others fall short, may code their whole raster in a few bytes.
    const std::vector<int64_t> present = BlockBytesPresent(Env, offsets, counts);
    auto canFill = [&](bool Arithmetic) {
        TWide can = 0;
        for (int64_t b = 0; b < std::min(blocks, perPlane); ++b) {
            const int64_t blockRows = tiled ? rows : std::min(rows, H - b * rows);
            TWide least = TWide(blockRows) * rowLen;
            for (int64_t p = 0; p < planes && least > 0; ++p) {
                const size_t i = static_cast<size_t>(p * perPlane + b);
                const int64_t bytes = present[i];
                if (bytes <= 0) {
                    least = 0;
                    break;
                }
                if (Arithmetic) {
                    Env.Stream->SetPosition(Env.StreamBase + int64_t(offsets[i]));
                    if (Kestrixio::KXJpegArithmeticCoded(Env.Stream, bytes))
                        continue;
                }
                least = std::min(least, MaxDecodedBytes(V, bytes, rowLen, width));
            }
            can += planes * least;
        }
        const int64_t top = INT64_MAX;
        return Kestrixio::KXDataCanFill(need > top ? top : int64_t(need), can > top ? top : int64_t(can),
                                        Kestrixio::kxUncodedExpansion);
    };
    if (canFill(false) || (V.Compression == 7 && canFill(true)))
        return true;
    // A block the file's end comes before (its offset or its count past the end) shows the file
    // cut short; where every block lies within the file, the bound is what refuses it.
    bool cut = false;
    for (int64_t p = 0; p < planes && !cut; ++p)
        for (int64_t b = 0; b < std::min(blocks, perPlane) && !cut; ++b) {
            const size_t i = static_cast<size_t>(p * perPlane + b);
            const int64_t pos = Env.StreamBase + int64_t(offsets[i]);
            cut = pos >= Env.StreamSize || (i < counts.size() && int64_t(counts[i]) > Env.StreamSize - pos);
        }
    if (cut) {
        Why = Kestrixio::kxCutShort;
    } else if (tiled) {
        const int64_t across = (W + width - 1) / width, down = (H + rows - 1) / rows;
        Why = Kestrixio::KXDataFillsTooLittle("the bytes its tiles hold", "the " + std::to_string(across * width) +
                                                                            " x " + std::to_string(down * rows) +
                                                                            " pixels of its tiles");
    } else {
        Why = Kestrixio::KXDataFillsTooLittle("the bytes its strips hold",
                                              "its " + std::to_string(W) + " x " + std::to_string(H) + " pixels");
    }
    return false;
}

void TIFFReadStrips(TTIFFEnv& Env, TTIFFVars& V, TKXBitmap* Bitmap, TProgressRec& Progress)
{
    const int64_t H = V.ImageLength, W = V.ImageWidth, rps = V.RowsPerStrip;
    const int64_t strips = static_cast<int64_t>(V.StripOffsets.size());
    TKXMask* mask = AlphaTarget(V);
    const bool jpeg = V.Compression == 7;
    TProgressCounter counter{Progress, jpeg ? 100.0 / double(std::max<int64_t>(strips, 1)) : 100.0 / double(H)};
    std::vector<uint8_t> data;
    TBlockBytes bytes;
    // A strip whose data is missing or ends before its rows (a file cut short) keeps the rows
    // it holds, and the strips after it are read all the same; the page is flagged at the end.
    TBlocksRead read{Progress, V.StripByteCounts, "strips"};
    TRowTally tally{Progress};
    // The strips the page's rows take.
    const int64_t bands = rps > 0 ? (H + rps - 1) / rps : strips;
    const int64_t rowLen = TIFFRowLength(V, W);
    const TBlockShape shape{rps, 1, H, rowLen};
    if (!Contiguous(V)) {
        const int64_t n = strips / 3;
        TBlockReader blocks{Env, V, V.StripOffsets, V.StripByteCounts, shape, 3 * std::min(n, bands), n};
        // Made once for the page: a copy for each strip would copy its offsets and counts.
        TTIFFVars rgb = V;
        rgb.PlanarConfig = 1;
        int64_t row = 0;
        std::vector<uint8_t> planes[3];
        TBlockBytes planeBytes[3];
        for (int64_t i = 0; i < n && row < H && !Progress.Aborted() && !blocks.Over();
             ++i, row += rps, tally.EndBand(), blocks.Release()) {
            bool clamped = false;
            std::unique_ptr<TBlockRows> src[3];
            for (int p = 0; p < 3; ++p) {
                const int64_t step = 3 * i + p;
                const TBlockReader::TGot got = blocks.Read(step, planes[p], planeBytes[p], clamped);
                if (got != TBlockReader::gBytes && got != TBlockReader::gDecoded)
                    break;
                src[p] = TBlockRows::Of(got, V, W, rowLen, blocks, step, planes[p], planeBytes[p]);
            }
            if (!src[2]) {
                for (const auto& s : src)
                    if (s)
                        s->Finish();  // what it keeps is dropped: its rows are not decoded
                if (!blocks.Over())
                    read.Missing();
                continue;
            }
            TBlockRows* const rows[3] = {src[0].get(), src[1].get(), src[2].get()};
            read.Rows(DecodePlanarRows(V, rgb, rows, W, std::min(rps, H - row), row, Bitmap, counter, tally),
                      clamped);
            for (const auto& s : src)
                s->Finish();
        }
        if (blocks.Over())
            Progress.Refuse(blocks.OverReason("strips"));
        return;
    }
    TBlockReader blocks{Env, V, V.StripOffsets, V.StripByteCounts, shape, std::min(strips, bands)};
    int64_t row = 0;
    for (int64_t i = 0; i < strips && row < H && !Progress.Aborted() && !blocks.Over();
         ++i, row += rps, tally.EndBand(), blocks.Release()) {
        bool clamped = false;
        const TBlockReader::TGot got = blocks.Read(i, data, bytes, clamped);
        if (got == TBlockReader::gMissing)
            read.Missing();
        if (got == TBlockReader::gMissing || got == TBlockReader::gOver)
            continue;
        if (jpeg) {
            TProgressRec inner;
            inner.Aborting = Progress.Aborting;
            inner.Sender = Progress.Sender;
            const TProgressRec& progress = strips == 1 ? Progress : inner;
            read.Jpeg(DecodeJpegBlock(V, blocks, got, i, data, bytes, Bitmap, 0, row, progress, tally), clamped);
            if (strips > 1)
                counter.Step();
            continue;
        }
        const std::unique_ptr<TBlockRows> src = TBlockRows::Of(got, V, W, rowLen, blocks, i, data, bytes);
        read.Rows(DecodeRows(V, *src, W, std::min(rps, H - row), row, Bitmap, mask, 0, counter, tally), clamped);
        src->Finish();
    }
    if (blocks.Over())
        Progress.Refuse(blocks.OverReason("strips"));
}

void TIFFReadTiles(TTIFFEnv& Env, TTIFFVars& V, TKXBitmap* Bitmap, std::vector<uint32_t>& Offsets,
                   std::vector<uint32_t>& ByteCounts, TProgressRec& Progress)
{
    if (!Contiguous(V)) {
        Progress.Abort();  // the reader refuses such a page before it is made
        return;
    }
    const int64_t W = V.ImageWidth, H = V.ImageLength, tw = V.TileWidth, tl = V.TileLength;
    const int64_t tiles = static_cast<int64_t>(Offsets.size());
    TKXMask* mask = AlphaTarget(V);
    // Progress rises once per tile: counted per row, a page several tiles wide would pass
    // 100 percent. The rows still see the abort flag through the quiet record.
    TProgressCounter counter{Progress, 100.0 / double(std::max<int64_t>(tiles, 1))};
    TProgressRec quiet;
    quiet.Aborting = Progress.Aborting;
    quiet.Sender = Progress.Sender;
    TProgressCounter rows{quiet, 0};
    std::vector<uint8_t> data;
    TBlockBytes bytes;
    // Edge tiles are decoded at full size and cut at the image's right and bottom edges
    // by the row sink, which is what enlarging the image by a tile and cutting it back gives.
    int64_t x = 0, y = 0;
    // A tile whose data is missing or ends early keeps the rows it holds; the page is flagged
    // once the tiles after it were read.
    TBlocksRead read{Progress, ByteCounts, "tiles"};
    TRowTally tally{Progress};
    // The tiles the page's rows of tiles take.
    const int64_t across = tw > 0 ? (W + tw - 1) / tw : 1, down = tl > 0 ? (H + tl - 1) / tl : 1;
    const int64_t rowLen = TIFFRowLength(V, tw);
    TBlockReader blocks{Env, V, Offsets, ByteCounts, TBlockShape{tl, across, H, rowLen}, std::min(tiles, across * down)};
    for (int64_t i = 0; i < tiles && y < H && !Progress.Aborted() && !blocks.Over(); ++i, blocks.Release()) {
        bool clamped = false;
        const TBlockReader::TGot got = blocks.Read(i, data, bytes, clamped);
        if (got == TBlockReader::gOver)
            break;
        if (got == TBlockReader::gMissing) {
            read.Missing();
        } else {
            if (V.Compression == 7) {
                const TProgressRec& progress = tiles == 1 ? Progress : quiet;
                read.Jpeg(DecodeJpegBlock(V, blocks, got, i, data, bytes, Bitmap, x, y, progress, tally), clamped);
            } else {
                const std::unique_ptr<TBlockRows> src = TBlockRows::Of(got, V, tw, rowLen, blocks, i, data, bytes);
                read.Rows(DecodeRows(V, *src, tw, tl, y, Bitmap, mask, x, rows, tally), clamped);
                src->Finish();
            }
            if (tiles > 1 || V.Compression != 7)
                counter.Step();
        }
        x += tw;
        if (x >= W) {
            x = 0;
            y += tl;
            tally.EndBand();
        }
    }
    if (blocks.Over())
        Progress.Refuse(blocks.OverReason("tiles"));
}

void TIFFReadOldJpeg(TTIFFEnv& Env, TTIFFVars& V, TKXBitmap* Bitmap, TProgressRec& Progress)
{
    const int64_t pos = Env.StreamBase + ((V.JPEGInterchangeFormat != 0 || V.StripOffsets.empty())
                                              ? int64_t(V.JPEGInterchangeFormat)
                                              : int64_t(V.StripOffsets[0]));
    if (pos >= Env.StreamSize) {
        Progress.Refuse(Kestrixio::kxCutShort);  // the JPEG lies past the file's end
        return;
    }
    const Kestrixio::TKXEmbeddedJpeg& jpeg = Kestrixio::KXEmbeddedJpeg;
    if (!jpeg.Read || !jpeg.Length) {
        Progress.Abort();
        return;
    }
    Env.Stream->SetPosition(pos);
    const int64_t length = jpeg.Length(Env.Stream);
    if (length <= 0 || length > Env.StreamSize - pos) {
        Progress.Abort();
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (!TIFFReadAt(Env, pos, bytes.data(), length)) {
        Progress.Abort();
        return;
    }
    TKXMemStream stream(bytes.data(), length);
    TIOParamsVals scratch;
    // The JPEG reader makes the page's picture and tells no rows (the embedded reader never
    // does): a read it did not stop wrote every row; of one it stopped no count is told, and
    // its picture's size tells.
    TProgressRec inner = JpegProgress(Progress);
    jpeg.Read(&stream, nullptr, Bitmap, scratch, inner, false, false, true);
    if (!Progress.Aborted())
        Progress.Wrote(Bitmap->GetHeight());
    // The JPEG reader finishes a JPEG cut short with made-up rows and a warning.
    const TJpegRead read = JpegOutcome(Progress.Aborted(), scratch.JPEG_WARNINGTOT, bytes.data(), length);
    if (read == TJpegRead::CutShort)
        Progress.Refuse(Kestrixio::kxCutShort);
    else if (read == TJpegRead::Damaged)
        Progress.Abort();
}

}  // namespace Tiffilt
