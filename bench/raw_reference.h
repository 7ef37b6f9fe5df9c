// Plain transcriptions of camera RAW stages for the benchmark's yardstick: one bit and one
// tree node at a time with a byte refill per call, rows unpacked sample by sample, and the
// interpolation's neighbour list built again for every pixel.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/raw/rawstate.h"

namespace rawref {

struct TPlainBits {
    const uint8_t* Data;
    size_t Size;
    size_t Pos = 0;
    uint32_t Buf = 0;
    int Bits = 0;
    bool ZeroAfterFF = false;
    int Byte() { return Pos < Size ? Data[Pos++] : 0; }
    uint32_t Get(int n)
    {
        if (n == 0)
            return 0;
        uint32_t r = 0;
        if (n < 0) {
            Buf = 0;
            Bits = 0;
        } else {
            r = Bits > 0 ? Buf << (32 - Bits) >> (32 - n) : 0;
            Bits -= n;
        }
        while (Bits < 25) {
            const int c = Byte();
            Buf = Buf << 8 | static_cast<uint32_t>(c);
            if (ZeroAfterFF && c == 0xFF)
                Byte();
            Bits += 8;
        }
        return r;
    }
};

inline int32_t PlainDecode(const Kxraw::TCameraRAWState& S, TPlainBits& B, int32_t Root)
{
    int32_t n = Root;
    while (S.Nodes[n].Branch[0] >= 0)
        n = S.Nodes[n].Branch[B.Get(1)];
    return S.Nodes[n].Leaf;
}

inline int32_t PlainDiff(const Kxraw::TCameraRAWState& S, TPlainBits& B, int32_t Root)
{
    const int len = PlainDecode(S, B, Root);
    if (len == 0)
        return 0;
    const uint32_t d = B.Get(len);
    return (d & (1u << (len - 1))) == 0 ? static_cast<int32_t>(d) - static_cast<int32_t>((1u << len) - 1)
                                        : static_cast<int32_t>(d);
}

// The lossless JPEG body (no slices, no curve), from the first coded byte.
inline void PlainLosslessJpeg(const Kxraw::TCameraRAWState& Trees, int32_t Root0, int32_t Root1, const uint8_t* Data,
                              size_t Size, int Rows, int Cols, int RawWidth, Kxraw::TCameraRAWState& Out)
{
    TPlainBits b{Data, Size};
    b.ZeroAfterFF = true;
    b.Get(-1);
    int vpred[2] = {0x800, 0x800}, hpred[2] = {0, 0};
    for (int jr = 0; jr < Rows; ++jr)
        for (int jc = 0; jc < Cols; ++jc) {
            const int diff = PlainDiff(Trees, b, (jc & 1) ? Root1 : Root0);
            if (jc < 2)
                hpred[jc] = vpred[jc] += diff;
            else
                hpred[jc & 1] += diff;
            const int v = hpred[jc & 1] < 0 ? 0 : hpred[jc & 1];
            const int64_t j = static_cast<int64_t>(jr) * Cols + jc;
            const int r = static_cast<int>(j / RawWidth), c = static_cast<int>(j % RawWidth);
            Out.Image[static_cast<size_t>(r) * Out.Width + c][static_cast<size_t>(Kxraw::FC(Out, r, c))] =
                static_cast<uint16_t>((v > 4095 ? 4095 : v) << 2);
        }
}

// Canon's blocks of 64 differences, from the first coded byte, without low bits.
inline void PlainCanon(const Kxraw::TCameraRAWState& Trees, int32_t First, int32_t Second, const uint8_t* Data,
                       size_t Size, int RawHeight, int RawWidth, Kxraw::TCameraRAWState& Out)
{
    TPlainBits b{Data, Size};
    b.ZeroAfterFF = true;
    b.Get(-1);
    int64_t carry = 0, pnum = 0, base[2] = {512, 512};
    int diffbuf[64];
    for (int row = 0; row < RawHeight; row += 8)
        for (int block = 0; block < RawWidth / 8; ++block) {
            std::memset(diffbuf, 0, sizeof diffbuf);
            int32_t tree = First;
            for (int i = 0; i < 64; ++i) {
                const int leaf = PlainDecode(Trees, b, tree);
                tree = Second;
                if (leaf == 0 && i)
                    break;
                if (leaf == 0xFF)
                    continue;
                i += leaf >> 4;
                const int len = leaf & 15;
                if (len == 0)
                    continue;
                const uint32_t d = b.Get(len);
                const int diff = (d & (1u << (len - 1))) == 0 ? static_cast<int>(d) - ((1 << len) - 1) : static_cast<int>(d);
                if (i < 64)
                    diffbuf[i] = diff;
            }
            carry += diffbuf[0];
            for (int i = 0; i < 64; ++i) {
                if (pnum++ % RawWidth == 0)
                    base[0] = base[1] = 512;
                base[i & 1] += i == 0 ? carry : diffbuf[i];
                const int64_t at = static_cast<int64_t>(row) * RawWidth + block * 64 + i;
                const int r = static_cast<int>(at / RawWidth), c = static_cast<int>(at % RawWidth);
                if (r < Out.Height)
                    Out.Image[static_cast<size_t>(at)][static_cast<size_t>(Kxraw::FC(Out, r, c))] =
                        static_cast<uint16_t>(static_cast<uint16_t>(base[i & 1]) << 4);
            }
        }
}

// Big-endian 16-bit rows, sample by sample.
inline void PlainUnpacked(const uint8_t* Data, int Height, int Width, int RawWidth, int Shift, Kxraw::TCameraRAWState& Out)
{
    for (int r = 0; r < Height; ++r)
        for (int c = 0; c < Width; ++c) {
            const uint8_t* p = Data + (static_cast<size_t>(r) * RawWidth + c) * 2;
            const uint32_t w = static_cast<uint32_t>(p[0] << 8 | p[1]);
            Out.Image[static_cast<size_t>(r) * Width + c][static_cast<size_t>(Kxraw::FC(Out, r, c))] =
                static_cast<uint16_t>((w << 8) >> (8 + Shift));
        }
}

// Twelve-bit big-endian bit stream through the plain bit reader.
inline void PlainPacked12(const uint8_t* Data, size_t Size, int Height, int Width, int RawWidth, Kxraw::TCameraRAWState& Out)
{
    TPlainBits b{Data, Size};
    b.Get(-1);
    for (int r = 0; r < Height; ++r) {
        for (int c = 0; c < Width; ++c)
            Out.Image[static_cast<size_t>(r) * Width + c][static_cast<size_t>(Kxraw::FC(Out, r, c))] =
                static_cast<uint16_t>(b.Get(12) << 2);
        for (int i = Width * 3 / 2; i < RawWidth; ++i)
            b.Get(8);
    }
}

// The bilinear pass with the neighbour list made for every pixel.
inline void PlainBilinear(Kxraw::TCameraRAWState& S)
{
    const int W = S.Width, H = S.Height;
    for (int row = 1; row < H - 1; ++row)
        for (int col = 1; col < W - 1; ++col) {
            Kxraw::TRawPixel& pix = S.Image[static_cast<size_t>(row) * W + col];
            uint32_t sum[4] = {}, weight[4] = {};
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x) {
                    const int shift = (y == 0) + (x == 0);
                    if (shift == 2)
                        continue;
                    const int c = Kxraw::FC(S, row + y, col + x);
                    sum[c] += static_cast<uint32_t>(S.Image[static_cast<size_t>(row + y) * W + col + x][static_cast<size_t>(c)]) << shift;
                    weight[c] += 1u << shift;
                }
            const int own = Kxraw::FC(S, row, col);
            for (int c = 0; c < S.Colors; ++c)
                if (c != own && weight[c])
                    pix[static_cast<size_t>(c)] = static_cast<uint16_t>(sum[c] / weight[c]);
        }
}

}  // namespace rawref
