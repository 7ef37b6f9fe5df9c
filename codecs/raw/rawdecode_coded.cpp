// Unpacking routines of the coded sensor layouts: Canon and Nikon Huffman coders, lossless
// JPEG, Kodak's run-length, YUV and token coders, Foveon.
#include <algorithm>
#include <memory>
#include <vector>

#include "codecs/raw/rawbits.h"
#include "codecs/raw/rawdecode.h"

namespace Kxraw {

namespace {

// C's truncating division, with x div 0 taken as 0 (a zero multiplier from the file).
int64_t RadcDiv(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }

const uint8_t kCanonFirst[3][29] = {
    {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 0xff},
    {0, 2, 2, 3, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 2, 4, 1, 5, 0, 6, 7, 9, 8, 10, 11, 0xff},
    {0, 0, 6, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 7, 4, 8, 3, 9, 2, 0, 10, 1, 11, 0xff},
};

const uint8_t kCanonSecond[3][180] = {
    {0x00, 0x02, 0x02, 0x02, 0x01, 0x04, 0x02, 0x01, 0x02, 0x05, 0x01, 0x01, 0x00, 0x00, 0x00, 0x8b, 0x03, 0x04,
     0x02, 0x05, 0x01, 0x06, 0x07, 0x08, 0x12, 0x13, 0x11, 0x14, 0x09, 0x15, 0x22, 0x00, 0x21, 0x16, 0x0a, 0xf0,
     0x23, 0x17, 0x24, 0x31, 0x32, 0x18, 0x19, 0x33, 0x25, 0x41, 0x34, 0x42, 0x35, 0x51, 0x36, 0x37, 0x38, 0x29,
     0x79, 0x26, 0x1a, 0x39, 0x56, 0x57, 0x28, 0x27, 0x52, 0x55, 0x58, 0x43, 0x76, 0x59, 0x77, 0x54, 0x61, 0xf9,
     0x71, 0x78, 0x75, 0x96, 0x97, 0x49, 0xb7, 0x53, 0xd7, 0x74, 0xb6, 0x98, 0x47, 0x48, 0x95, 0x69, 0x99, 0x91,
     0xfa, 0xb8, 0x68, 0xb5, 0xb9, 0xd6, 0xf7, 0xd8, 0x67, 0x46, 0x45, 0x94, 0x89, 0xf8, 0x81, 0xd5, 0xf6, 0xb4,
     0x88, 0xb1, 0x2a, 0x44, 0x72, 0xd9, 0x87, 0x66, 0xd4, 0xf5, 0x3a, 0xa7, 0x73, 0xa9, 0xa8, 0x86, 0x62, 0xc7,
     0x65, 0xc8, 0xc9, 0xa1, 0xf4, 0xd1, 0xe9, 0x5a, 0x92, 0x85, 0xa6, 0xe7, 0x93, 0xe8, 0xc1, 0xc6, 0x7a, 0x64,
     0xe1, 0x4a, 0x6a, 0xe6, 0xb3, 0xf1, 0xd3, 0xa5, 0x8a, 0xb2, 0x9a, 0xba, 0x84, 0xa4, 0x63, 0xe5, 0xc5, 0xf3,
     0xd2, 0xc4, 0x82, 0xaa, 0xda, 0xe4, 0xf2, 0xca, 0x83, 0xa3, 0xa2, 0xc3, 0xea, 0xc2, 0xe2, 0xe3, 0xff, 0xff},
    {0x00, 0x02, 0x02, 0x01, 0x04, 0x01, 0x04, 0x01, 0x03, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x8c, 0x02, 0x03,
     0x01, 0x04, 0x05, 0x12, 0x11, 0x06, 0x13, 0x07, 0x08, 0x14, 0x22, 0x09, 0x21, 0x00, 0x23, 0x15, 0x31, 0x32,
     0x0a, 0x16, 0xf0, 0x24, 0x33, 0x41, 0x42, 0x19, 0x17, 0x25, 0x18, 0x51, 0x34, 0x43, 0x52, 0x29, 0x35, 0x61,
     0x39, 0x71, 0x62, 0x36, 0x53, 0x26, 0x38, 0x1a, 0x37, 0x81, 0x27, 0x91, 0x79, 0x55, 0x45, 0x28, 0x72, 0x59,
     0xa1, 0xb1, 0x44, 0x69, 0x54, 0x58, 0xd1, 0xfa, 0x57, 0xe1, 0xf1, 0xb9, 0x49, 0x47, 0x63, 0x6a, 0xf9, 0x56,
     0x46, 0xa8, 0x2a, 0x4a, 0x78, 0x99, 0x3a, 0x75, 0x74, 0x86, 0x65, 0xc1, 0x76, 0xb6, 0x96, 0xd6, 0x89, 0x85,
     0xc9, 0xf5, 0x95, 0xb4, 0xc7, 0xf7, 0x8a, 0x97, 0xb8, 0x73, 0xb7, 0xd8, 0xd9, 0x87, 0xa7, 0x7a, 0x48, 0x82,
     0x84, 0xea, 0xf4, 0xa6, 0xc5, 0x5a, 0x94, 0xa4, 0xc6, 0x92, 0xc3, 0x68, 0xb5, 0xc8, 0xe4, 0xe5, 0xe6, 0xe9,
     0xa2, 0xa3, 0xe3, 0xc2, 0x66, 0x67, 0x93, 0xaa, 0xd4, 0xd5, 0xe7, 0xf8, 0x88, 0x9a, 0xd7, 0x77, 0xc4, 0x64,
     0xe2, 0x98, 0xa5, 0xca, 0xda, 0xe8, 0xf3, 0xf6, 0xa9, 0xb2, 0xb3, 0xf2, 0xd2, 0x83, 0xba, 0xd3, 0xff, 0xff},
    {0x00, 0x00, 0x06, 0x02, 0x01, 0x03, 0x03, 0x02, 0x05, 0x01, 0x02, 0x02, 0x08, 0x0a, 0x00, 0x75, 0x04, 0x05,
     0x03, 0x06, 0x02, 0x07, 0x01, 0x08, 0x09, 0x12, 0x13, 0x14, 0x11, 0x15, 0x0a, 0x16, 0x17, 0xf0, 0x00, 0x22,
     0x21, 0x18, 0x23, 0x19, 0x24, 0x32, 0x31, 0x25, 0x33, 0x38, 0x37, 0x34, 0x35, 0x36, 0x39, 0x79, 0x57, 0x58,
     0x59, 0x28, 0x56, 0x78, 0x27, 0x41, 0x29, 0x77, 0x26, 0x42, 0x76, 0x99, 0x1a, 0x55, 0x98, 0x97, 0xf9, 0x48,
     0x54, 0x96, 0x89, 0x47, 0xb7, 0x49, 0xfa, 0x75, 0x68, 0xb6, 0x67, 0x69, 0xb9, 0xb8, 0xd8, 0x52, 0xd7, 0x88,
     0xb5, 0x74, 0x51, 0x46, 0xd9, 0xf8, 0x3a, 0xd6, 0x87, 0x45, 0x7a, 0x95, 0xd5, 0xf6, 0x86, 0xb4, 0xa9, 0x94,
     0x53, 0x2a, 0xa8, 0x43, 0xf5, 0xf7, 0xd4, 0x66, 0xa7, 0x5a, 0x44, 0x8a, 0xc9, 0xe8, 0xc8, 0xe7, 0x9a, 0x6a,
     0x73, 0x4a, 0x61, 0xc7, 0xf4, 0xc6, 0x65, 0xe9, 0x72, 0xe6, 0x71, 0x91, 0x93, 0xa6, 0xda, 0x92, 0x85, 0x62,
     0xf3, 0xc5, 0xb2, 0xa4, 0x84, 0xba, 0x64, 0xa5, 0xb3, 0xd2, 0x81, 0xe5, 0xd3, 0xaa, 0xc4, 0xca, 0xf2, 0xb1,
     0xe4, 0xd1, 0x83, 0x63, 0xea, 0xc3, 0xe2, 0x82, 0xf1, 0xa3, 0xc2, 0xa1, 0xc1, 0xe3, 0xa2, 0xe1, 0xff, 0xff},
};

const uint8_t kNikonTree[29] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0,
                                5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12};

// Canon's low-bits test over the first 16384 bytes.
int CanonHasLowBitsProbe(TRawInput& In)
{
    std::vector<uint8_t> test(16384);
    In.Seek(0);
    In.Read(test.data(), 16384);
    In.ForgetPastEnd();  // a probe: a short file reads zeros here
    int ret = 1;
    for (size_t i = 540; i + 1 < test.size(); ++i)
        if (test[i] == 0xFF) {
            if (test[i + 1])
                return 1;
            ret = 0;
        }
    return ret;
}

}  // namespace

const uint8_t* RawCanonTable(int Set, int Second, size_t* Len)
{
    Set = std::clamp(Set, 0, 2);
    if (Second) {
        *Len = sizeof kCanonSecond[0];
        return kCanonSecond[Set];
    }
    *Len = sizeof kCanonFirst[0];
    return kCanonFirst[Set];
}

const uint8_t* RawNikonTable(size_t* Len)
{
    *Len = sizeof kNikonTree;
    return kNikonTree;
}

void canon_compressed_load_raw(TCameraRAWState& S)
{
    if (!RawGeometryOk(S))
        return;
    RawProgressRows(S, S.RawHeight);
    TRawInput in(S);
    const int lowbits = CanonHasLowBitsProbe(in);
    const int shift = 4 - 2 * lowbits;
    const int64_t rw = S.RawWidth;
    in.Seek(540 + static_cast<int64_t>(lowbits) * S.RawHeight * rw / 4);
    S.ZeroAfterFF = 1;
    RawClearDecoders(S);
    size_t len = 0;
    const int set = S.CanonTableSet > 2 ? 2 : std::max(S.CanonTableSet, 0);
    const uint8_t* t1 = RawCanonTable(set, 0, &len);
    const int32_t first = RawMakeDecoder(S, t1, len);
    const uint8_t* t2 = RawCanonTable(set, 1, &len);
    S.SecondTree = RawMakeDecoder(S, t2, len);
    const auto firstTable = std::make_unique<TRawCodeTable<TRawCanonLeaf>>(S, first);
    const auto secondTable = std::make_unique<TRawCodeTable<TRawCanonLeaf>>(S, S.SecondTree);
    TBitReader(S, in).Get(-1);
    std::vector<uint16_t> pixel(static_cast<size_t>(rw) * 8);
    const int64_t nblocks = rw / 8;
    // inrow: the running sample count mod RawWidth, kept without a division.
    int64_t carry = 0, inrow = 0, base[2] = {512, 512}, sum = 0, summed = 0;
    int32_t diffbuf[64];
    for (int64_t row = 0; row < S.RawHeight; row += 8) {
        RawProgress(S, row);
        if (in.Short())
            break;
        // The band's reader hands the state's back before the low bits move the stream.
        TRawWideBits bits(S, in);
        bits.Fill();
        for (int64_t block = 0; block < nblocks; ++block) {
            std::fill(std::begin(diffbuf), std::end(diffbuf), 0);
            const TRawCodeTable<TRawCanonLeaf>* tree = firstTable.get();
            for (int i = 0; i < 64; ++i) {
                // After an end (0) or a skip (0xFF) no bits follow the code.
                const TRawCode code = tree->Decode(S, bits);
                bits.Fill();
                tree = secondTable.get();
                if (code.Leaf == 0 && i)
                    break;
                if (code.Leaf == 0xFF)
                    continue;
                i += code.Leaf >> 4;
                if (i < 64)
                    diffbuf[i] = code.Diff;
            }
            carry += diffbuf[0];
            uint16_t* out = pixel.data() + block * 64;
            int64_t b0 = base[0], b1 = base[1];
            for (int i = 0; i < 64; i += 2) {
                if (inrow == 0)
                    b0 = b1 = 512;
                if (++inrow == rw)
                    inrow = 0;
                b0 += i == 0 ? carry : diffbuf[i];
                out[i] = static_cast<uint16_t>(b0);
                if (inrow == 0)
                    b0 = b1 = 512;
                if (++inrow == rw)
                    inrow = 0;
                b1 += diffbuf[i + 1];
                out[i + 1] = static_cast<uint16_t>(b1);
            }
            base[0] = b0;
            base[1] = b1;
        }
        bits.Save();
        if (lowbits) {
            const int64_t save = in.Tell();
            in.Seek(26 + row * rw / 4);
            uint16_t* p = pixel.data();
            for (int64_t i = 0; i < rw * 2; ++i) {
                const uint32_t c = in.Byte();
                for (int r = 0; r < 8; r += 2, ++p) {
                    uint32_t val = (static_cast<uint32_t>(*p) << 2) + (c >> r & 3);
                    if (rw == 2672 && val < 512)
                        val += 2;
                    *p = static_cast<uint16_t>(val);
                }
            }
            in.Seek(save);
        }
        for (int r = 0; r < 8; ++r) {
            const int64_t irow = row + r - S.TopMargin;
            if (irow < 0 || irow >= S.Height)
                continue;
            const uint16_t* p = pixel.data() + r * rw;
            const int64_t left = S.LeftMargin;
            TRawRowPut(S, irow).PutRange(-left, rw - left, [p, left, shift](int64_t icol) {
                return static_cast<uint32_t>(p[icol + left]) << shift;
            });
            for (int64_t icol = std::max<int64_t>(S.Width, 0); icol < rw - left; ++icol) {
                sum += p[icol + left];
                ++summed;
            }
        }
    }
    if (summed > 0 && S.Width < rw)
        RawBlackFromSum(S, sum << shift, rw - S.Width);
    in.Finish();
}

// Where the lossless JPEG samples go: a run of samples of one stored row through the curve
// into the picture, the columns right of it summed, the smallest curve value kept (Kodak's
// black); rows outside the picture and columns left of it are dropped. Samples are 0 to 4095.
struct TLjpegOut {
    TCameraRAWState* S;
    const uint16_t* Curve;
    int64_t Top = S->TopMargin, Left = S->LeftMargin, Width = S->Width, Height = S->Height;
    int64_t Sum = 0, Summed = 0;
    uint32_t Smallest = 0xFFFF;

    // Samples V[0 .. N - 1] of stored row R from column C on.
    void Run(int64_t R, int64_t C, const uint16_t* V, int64_t N)
    {
        const int64_t irow = R - Top;
        if (irow < 0 || irow >= Height)
            return;
        const int64_t first = C - Left;  // visible column of V[0]
        const uint16_t* curve = Curve;
        uint32_t smallest = Smallest;
        TRawRowPut(*S, irow).PutRange(first, first + N, [&](int64_t icol) {
            const uint32_t cv = curve[V[icol - first]];
            smallest = std::min(smallest, cv);
            return cv << 2;
        });
        Smallest = smallest;
        for (int64_t i = std::max<int64_t>(Width - first, 0); i < N; ++i) {
            if (first + i < 0)
                continue;
            Sum += curve[V[i]];
            ++Summed;
        }
    }
};

// A predictor as a sample: at least 0, and the curve's last entry for anything above it.
[[gnu::always_inline]] inline uint16_t LjpegSample(int64_t Pred)
{
    return static_cast<uint16_t>(std::clamp<int64_t>(Pred, 0, 4095));
}

// The code rows: each column's difference from the tree of its class (columns in pairs,
// even then odd), added to the predictors; the row's samples then go out in runs of one
// stored row: sample j at (j div RawWidth, j mod RawWidth), or through the 5108-column
// slices. The bit reader is this routine's own copy of the state's.
void LjpegRows(TCameraRAWState& S, TRawInput& In, const TRawCodeTable<TRawLengthLeaf>& T0,
               const TRawCodeTable<TRawLengthLeaf>& T1, int64_t JRows,
               int64_t JCols, int64_t RawWidth, bool Slices, TLjpegOut& Out)
{
    TRawWideBits bits(S, In);
    bits.Fill();
    int64_t vpred[2] = {0x800, 0x800};
    std::vector<uint16_t> vals(static_cast<size_t>(JCols) + 1);
    for (int64_t jrow = 0; jrow < JRows; ++jrow) {
        RawProgress(S, jrow);
        if (In.Short())
            break;
        uint16_t* v = vals.data();
        // A pair takes at most 2 x kBits bits from the table; a step beyond it fills again.
        static_assert(2 * TRawCodeTable<TRawLengthLeaf>::kBits <= 25);
        if (JCols > 0) {
            vpred[0] += T0.Decode(S, bits).Diff;
            v[0] = LjpegSample(vpred[0]);
            if (JCols > 1) {
                vpred[1] += T1.Decode(S, bits).Diff;
                v[1] = LjpegSample(vpred[1]);
            }
            bits.Fill();
        }
        int64_t h0 = vpred[0], h1 = vpred[1];
        int64_t jcol = 2;
        for (; jcol + 1 < JCols; jcol += 2) {
            h0 += T0.Decode(S, bits).Diff;
            h1 += T1.Decode(S, bits).Diff;
            bits.Fill();
            v[jcol] = LjpegSample(h0);
            v[jcol + 1] = LjpegSample(h1);
        }
        if (jcol < JCols) {
            h0 += T0.Decode(S, bits).Diff;
            bits.Fill();
            v[jcol] = LjpegSample(h0);
        }
        for (jcol = 0; jcol < JCols;) {
            const int64_t j = jrow * JCols + jcol;
            int64_t r, c, n;
            if (!Slices) {
                r = j / RawWidth;
                c = j % RawWidth;
                n = RawWidth - c;
            } else if (j < 3360 * JRows) {
                r = j / 1680 % JRows;
                c = j % 1680 + 1680 * (j / (1680 * JRows));
                n = 1680 - j % 1680;
            } else {
                const int64_t jj = j - 3360 * JRows;
                r = jj / 1748;
                c = jj % 1748 + 3360;
                n = 1748 - jj % 1748;
            }
            n = std::min(n, JCols - jcol);
            Out.Run(r, c, v + jcol, n);
            jcol += n;
        }
    }
}

void lossless_jpeg_load_raw(TCameraRAWState& S)
{
    if (!RawGeometryOk(S))
        return;
    const std::vector<uint16_t> curve = RawToneCurve(S);
    S.Order = 0x4D4D;
    TRawInput in(S);
    // A malformed header loads nothing (the picture stays black), and the load is flagged.
    if (in.Get2() != 0xFFD8) {
        S.LoadFailed = true;
        in.Sync();
        return;
    }
    int64_t jrows = 0, jcols = 0;
    int32_t roots[2] = {-1, -1};
    uint8_t data[256];
    for (;;) {
        const uint32_t mark = in.Get2();
        const int32_t seglen = in.Get2();
        if (mark < 0xFF01 || seglen >= 256 || seglen < 2 || in.PastEnd() > 0) {
            S.LoadFailed = true;
            in.Sync();
            return;
        }
        const int len = seglen - 2;
        in.Read(data, len);
        if (mark == 0xFFC3) {
            jrows = data[1] << 8 | data[2];
            jcols = (data[3] << 8 | data[4]) * 2;
        } else if (mark == 0xFFC4) {
            RawClearDecoders(S);
            roots[0] = roots[1] = -1;
            int p = 0;
            while (p < len && data[p] <= 1) {
                const int cls = data[p++];
                size_t used = 0;
                roots[cls] = RawMakeDecoder(S, data + p, static_cast<size_t>(len - p), &used);
                p += static_cast<int>(used);
            }
        }
        if (mark == 0xFFDA)
            break;
    }
    const int64_t rw = S.RawWidth;
    if (jrows * jcols > rw * S.RawHeight || rw <= 0) {
        S.LoadFailed = true;
        in.Sync();
        return;
    }
    RawProgressRows(S, jrows);
    S.ZeroAfterFF = 1;
    TBitReader(S, in).Get(-1);
    const bool slices = rw == 5108;
    const bool kodak = std::strcmp(S.Make, "Kodak") == 0 || std::strcmp(S.Make, "KODAK") == 0;
    TLjpegOut out{&S, curve.data()};
    const auto t0 = std::make_unique<TRawCodeTable<TRawLengthLeaf>>(S, roots[0]);
    const auto t1 = std::make_unique<TRawCodeTable<TRawLengthLeaf>>(S, roots[1]);
    LjpegRows(S, in, *t0, *t1, jrows, jcols, rw, slices, out);
    const int64_t sum = out.Sum, summed = out.Summed;
    const uint32_t smallest = out.Smallest;
    if (summed > 0 && S.Width < rw)
        RawBlackFromSum(S, sum << 2, rw - S.Width);
    if (kodak && smallest != 0xFFFF)
        S.Black = static_cast<int32_t>(smallest << 2);
    in.Finish();
}

void nikon_compressed_load_raw(TCameraRAWState& S)
{
    if (!RawGeometryOk(S))
        return;
    TRawInput in(S);
    RawClearDecoders(S);
    const int32_t root = RawMakeDecoder(S, kNikonTree, sizeof kNikonTree);
    in.Seek(static_cast<uint32_t>(S.CurveOffset));
    int64_t vpred[4];
    for (auto& v : vpred)
        v = in.Get2();
    const int csize = in.Get2();
    if (csize == 0) {
        S.LoadFailed = true;
        return;
    }
    std::vector<uint16_t> curve(static_cast<size_t>(csize));
    for (auto& c : curve)
        c = in.Get2();
    in.ForgetPastEnd();
    in.Seek(static_cast<uint32_t>(S.DataOffset));
    RawProgressRows(S, S.Height);
    const auto tree = std::make_unique<TRawCodeTable<TRawLengthLeaf>>(S, root);
    TBitReader(S, in).Get(-1);
    TRawWideBits bits(S, in);
    int64_t hpred[2] = {0, 0};
    for (int64_t row = 0; row < S.Height; ++row) {
        RawProgress(S, row);
        if (in.Short())
            break;
        for (int64_t col = 0; col < S.RawWidth; ++col) {
            const int32_t diff = tree->Decode(S, bits).Diff;
            bits.Fill();
            if (col < 2) {
                int64_t& v = vpred[2 * (row & 1) + (col & 1)];
                v += diff;
                hpred[col & 1] = v;
            } else {
                hpred[col & 1] += diff;
            }
            const int64_t icol = col - S.LeftMargin;
            if (icol < 0 || icol >= S.Width)
                continue;
            const int64_t i = std::clamp<int64_t>(hpred[col & 1], 0, csize - 1);
            RawPut(S, row, icol, static_cast<uint32_t>(curve[static_cast<size_t>(i)]) << 2);
        }
    }
    bits.Save();
    in.Finish();
}

namespace {

// Kodak's coded blocks: a 64-bit buffer filled four bytes at a time, the low bits first.
struct TKodakBlockBits {
    uint64_t Buf = 0;
    int Bits = 0;
    void Reset(TRawInput& In, int BlockLen)
    {
        Buf = 0;
        Bits = 0;
        if (BlockLen % 8 == 4) {
            Buf = static_cast<uint64_t>(In.Byte()) << 8;
            Buf += In.Byte();
            Bits = 16;
        }
    }
    int32_t HuffDiff(TRawInput& In, int Len)
    {
        if (Bits < Len) {
            for (int i = 0; i < 32; i += 8)
                Buf += static_cast<uint64_t>(In.Byte()) << (Bits + (i ^ 8));
            Bits += 32;
        }
        const uint32_t d = static_cast<uint32_t>(Buf & (0xFFFFu >> (16 - Len)));
        Buf >>= Len;
        Bits -= Len;
        return RawExtend(d, Len);
    }
};

}  // namespace

void kodak_compressed_load_raw(TCameraRAWState& S)
{
    if (!RawGeometryOk(S))
        return;
    const std::vector<uint16_t> curve = RawToneCurve(S);
    RawProgressRows(S, S.Height);
    TRawInput in(S);
    uint8_t blen[256 + 2] = {};
    bool israw = false;
    int64_t pred[2] = {0, 0};
    uint16_t raw[6] = {};
    TKodakBlockBits kb;
    for (int row = 0; row < S.Height; ++row) {
        RawProgress(S, row);
        if (in.Short())
            break;
        for (int col = 0; col < S.Width; ++col) {
            if ((col & 255) == 0) {
                const int len = std::min(256, S.Width - col);
                const int64_t save = in.Tell();
                israw = false;
                for (int i = 0; i < len; i += 2) {
                    const uint8_t c = in.Byte();
                    blen[i] = c & 15;
                    blen[i + 1] = c >> 4;
                    if (blen[i] > 12 || blen[i + 1] > 12)
                        israw = true;
                }
                // A raw block's words start where its lengths began; the bit buffer's
                // preload then comes from there, as for a coded block.
                if (israw)
                    in.Seek(save);
                pred[0] = pred[1] = 0;
                kb.Reset(in, len);
            }
            int64_t v;
            if (israw) {
                switch (col & 7) {
                case 0:
                    for (auto& w : raw)
                        w = static_cast<uint16_t>(in.Byte() << 8 | in.Byte());
                    v = raw[0] >> 12 << 8 | raw[2] >> 12 << 4 | raw[4] >> 12;
                    break;
                case 1:
                    v = raw[1] >> 12 << 8 | raw[3] >> 12 << 4 | raw[5] >> 12;
                    break;
                default:
                    v = raw[(col & 7) - 2] & 0xFFF;
                }
            } else {
                pred[col & 1] += kb.HuffDiff(in, blen[col & 255]);
                v = pred[col & 1];
            }
            RawPut(S, row, col, static_cast<uint32_t>(curve[static_cast<size_t>(std::clamp<int64_t>(v, 0, 4095))]) << 2);
        }
    }
    in.Finish();
}

void kodak_yuv_load_raw(TCameraRAWState& S)
{
    if (!RawGeometryOk(S))
        return;
    const std::vector<uint16_t> curve = RawToneCurve(S);
    RawProgressRows(S, S.Height);
    TRawInput in(S);
    uint8_t blen[384] = {};
    int li = 0;
    int64_t y[4] = {}, cb = 0, cr = 0;
    TKodakBlockBits kb;
    for (int row = 0; row < S.Height; row += 2) {
        RawProgress(S, row);
        if (in.Short())
            break;
        for (int col = 0; col < S.Width; col += 2) {
            if ((col & 127) == 0) {
                const int len = std::min(384, (S.Width - col + 1) * 3 & -4);
                std::fill(std::begin(blen), std::end(blen), 0);
                for (int i = 0; i < len; i += 2) {
                    const uint8_t c = in.Byte();
                    blen[i] = c & 15;
                    blen[i + 1] = c >> 4;
                }
                li = 0;
                y[1] = y[3] = cb = cr = 0;
                kb.Reset(in, len);
            }
            int32_t six[6];
            for (auto& d : six)
                d = kb.HuffDiff(in, li < 384 ? blen[li++] : 0);
            y[0] = six[0] + y[1];
            y[1] = six[1] + y[0];
            y[2] = six[2] + y[3];
            y[3] = six[3] + y[2];
            cb += six[4];
            cr += six[5];
            for (int i = 0; i < 4; ++i) {
                const int64_t rgb[3] = {y[i] + cr, y[i], y[i] + cb};
                for (int c = 0; c < 3; ++c)
                    if (rgb[c] > 0)
                        RawPutChannel(S, row + (i >> 1), col + (i & 1), c,
                                      static_cast<uint32_t>(curve[static_cast<size_t>(std::min<int64_t>(rgb[c], 4095))]) << 2);
            }
        }
    }
    in.Finish();
}

void kodak_radc_load_raw(TCameraRAWState& S)
{
    if (!RawGeometryOk(S))
        return;
    const int half = S.Width / 2;
    if (half + 2 > 386) {
        S.LoadFailed = true;
        return;
    }
    RawProgressRows(S, S.Height);
    TRawInput in(S);
    RawClearDecoders(S);
    RawMakeRadcTrees(S);
    TBitReader bits(S, in);
    bits.Get(-1);
    const bool model4 = S.Model[0] && S.Model[1] && S.Model[2] == '4';
    const auto token = [&](int tree) -> int32_t {
        if (tree == 18)
            return model4 ? static_cast<int32_t>((bits.Get(5) << 3) + 4) : static_cast<int32_t>((bits.Get(6) << 2) + 2);
        return RawDecode(S, bits, S.TokenRoots[tree]);
    };
    int16_t buf[3][3][386];
    for (auto& b : buf)
        for (auto& r : b)
            for (auto& v : r)
                v = 2048;
    int32_t last[3] = {16, 16, 16}, mul[3];
    const int64_t W = S.Width;
    std::vector<uint16_t> band(static_cast<size_t>(4 * W));
    std::vector<uint8_t> written(static_cast<size_t>(4 * W));
    for (int row = 0; row < S.Height; row += 4) {
        RawProgress(S, row);
        if (in.Short())
            break;
        std::fill(band.begin(), band.end(), 0);
        std::fill(written.begin(), written.end(), 0);
        const auto put = [&](int64_t y, int64_t x, int64_t v) {
            if (y < 0 || y >= 4 || x < 0 || x >= W)
                return;
            band[static_cast<size_t>(y * W + x)] = static_cast<uint16_t>(v);
            written[static_cast<size_t>(y * W + x)] = 1;
        };
        for (auto& m : mul)
            m = static_cast<int32_t>(bits.Get(6));
        for (int c = 0; c < 3; ++c) {
            int64_t val = ((RadcDiv(0x1000000, last[c]) + 0x7FF) >> 12) * mul[c];
            const int s = val > 65564 ? 10 : 12;
            const int64_t x = (int64_t{1} << (s - 1)) - 1;
            val <<= 12 - s;
            for (auto& v : buf[c][0])
                v = static_cast<int16_t>((v * val + x) >> s);
            last[c] = mul[c];
        }
        for (int c = 0; c < 3; ++c) {
            for (int pass = 0; pass <= (c == 0 ? 1 : 0); ++pass) {
                buf[c][1][half] = buf[c][2][half] = static_cast<int16_t>(mul[c] << 7);
                const auto predictor = [&](int y, int x) -> int64_t {
                    const int64_t up = buf[c][y - 1][x], right = buf[c][y][x + 1];
                    if (c)
                        return (up + right) / 2;
                    return (buf[c][y - 1][x + 1] + 2 * up + right) / 4;
                };
                // The 2 x 2 cell at columns Col + 1 and Col, each value from F.
                const auto fill = [&](int col, auto&& f) {
                    for (int y = 1; y < 3; ++y)
                        for (int x = col + 1; x >= col; --x)
                            if (x >= 0)
                                buf[c][y][x] = static_cast<int16_t>(f(y, x));
                };
                int tree = 1, col = half;
                while (col > 0) {
                    tree = token(tree);
                    if (tree) {
                        col -= 2;
                        if (tree == 8)
                            fill(col, [&](int, int) { return static_cast<int64_t>(static_cast<uint8_t>(token(18))) * mul[c]; });
                        else
                            fill(col, [&](int y, int x) { return int64_t{token(tree + 10)} * 16 + predictor(y, x); });
                    } else {
                        int64_t nreps;
                        do {
                            nreps = col > 2 ? token(9) + 1 : 1;
                            for (int rep = 0; rep < 8 && rep < nreps && col > 0; ++rep) {
                                col -= 2;
                                fill(col, [&](int y, int x) { return predictor(y, x); });
                                if (rep & 1) {
                                    const int64_t step = int64_t{token(10)} * 16;
                                    fill(col, [&](int y, int x) { return buf[c][y][x] + step; });
                                }
                            }
                        } while (nreps == 9);
                    }
                }
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < half; ++x) {
                        int64_t v = RadcDiv(int64_t{buf[c][y + 1][x]} * 16, mul[c]);
                        if (v < 0)
                            v = 0;
                        if (c)
                            put(2 * y + c - 1, 2 * x + 2 - c, v);
                        else
                            put(2 * pass + y, 2 * x + y, v);
                    }
                if (c)
                    std::copy(buf[c][2], buf[c][2] + 386, buf[c][0]);
                else
                    std::copy(buf[c][2], buf[c][2] + 384, buf[c][0] + 1);
            }
        }
        for (int y = 0; y < 4; ++y) {
            const int64_t ay = row + y;
            for (int64_t x = 0; x < W; ++x) {
                if (((ay + x) & 1) == 0)
                    continue;
                const int64_t l = x > 0 ? x - 1 : x + 1, r = x + 1 < W ? x + 1 : x - 1;
                const auto at = [&](int64_t xx) -> int64_t {
                    return xx >= 0 && xx < W ? band[static_cast<size_t>(y * W + xx)] : 0;
                };
                int64_t v = (at(x) - 2048) * 2 + (at(l) + at(r)) / 2;
                if (v < 0)
                    v = 0;
                band[static_cast<size_t>(y * W + x)] = static_cast<uint16_t>(v);
            }
            for (int64_t x = 0; x < W; ++x)
                if (written[static_cast<size_t>(y * W + x)])
                    RawPut(S, ay, x, band[static_cast<size_t>(y * W + x)]);
        }
    }
    bits.Save();
    in.Finish();
}

namespace {

// The Foveon code tree: node for code value V.
void FoveonTreeNode(TCameraRAWState& S, const uint32_t* Codes, uint32_t V)
{
    const int32_t cur = RawNewNode(S);
    if (V != 0)
        for (int i = 0; i < 1024; ++i)
            if (Codes[i] == V) {
                S.Nodes[cur].Leaf = i;
                return;
            }
    if ((V >> 27) > 26)
        return;
    const uint32_t next = ((V >> 27) + 1) << 27 | ((V << 1) & 0x7FFFFFF);
    S.Nodes[cur].Branch[0] = S.FreeNode;
    FoveonTreeNode(S, Codes, next);
    S.Nodes[cur].Branch[1] = S.FreeNode;
    FoveonTreeNode(S, Codes, next + 1);
}

}  // namespace

void foveon_load_raw(TCameraRAWState& S)
{
    if (!RawGeometryOk(S))
        return;
    RawProgressRows(S, S.RawHeight);
    TRawInput in(S);
    const uint16_t order = S.Order;
    S.Order = 0x4949;
    in.Seek(260);
    int16_t diff[1024];
    uint32_t codes[1024];
    for (auto& d : diff)
        d = static_cast<int16_t>(in.Get2());
    for (auto& c : codes)
        c = in.Get4();
    S.Order = order;
    RawClearDecoders(S);
    const int32_t root = S.FreeNode;
    FoveonTreeNode(S, codes, 0);
    uint32_t bitbuf = 0;
    int bit = -1;
    for (int64_t row = 0; row < S.RawHeight; ++row) {
        RawProgress(S, row);
        if (in.Short())
            break;
        int64_t pred[3] = {0, 0, 0};
        if (bit == 0)
            for (int i = 0; i < 4; ++i)
                in.Byte();
        bit = 0;
        for (int64_t col = 0; col < S.RawWidth; ++col) {
            for (auto& p : pred) {
                int32_t n = root;
                while (S.Nodes[n].Branch[0] >= 0) {
                    bit = (bit - 1) & 31;
                    if (bit == 31)
                        for (int i = 0; i < 4; ++i)
                            bitbuf = bitbuf << 8 | in.Byte();
                    n = S.Nodes[n].Branch[bitbuf >> bit & 1];
                }
                p += diff[S.Nodes[n].Leaf];
            }
            const int64_t irow = row - S.TopMargin, icol = col - S.LeftMargin;
            for (int c = 0; c < 3; ++c)
                if (pred[c] > 0)
                    RawPutChannel(S, irow, icol, c, static_cast<uint32_t>(pred[c]));
        }
    }
    in.Finish();
}

}  // namespace Kxraw
