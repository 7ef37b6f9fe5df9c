// Unpacking routines of the plain and bit-packed sensor layouts.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "codecs/raw/rawbits.h"
#include "codecs/raw/rawdecode.h"

namespace Kxraw {

namespace {

uint16_t RdBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t RdLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The number after the first character of the model ("E950" gives 950), as atoi reads it.
int RawModelNumber(const TCameraRAWState& S)
{
    char buf[kRawNameLen];
    std::memcpy(buf, S.Model + 1, kRawNameLen - 1);
    buf[kRawNameLen - 1] = 0;
    return std::atoi(buf);
}

// Starts a routine: geometry checked, progress factor set.
bool DecodeBegin(TCameraRAWState& S, int64_t Rows)
{
    if (!RawGeometryOk(S))
        return false;
    RawProgressRows(S, Rows);
    return true;
}

// A row starts: progress, and false once the data has run out (the rest stays black).
bool DecodeNextRow(TCameraRAWState& S, const TRawInput& In, int64_t Row)
{
    RawProgress(S, Row);
    return !In.Short();
}

// A bit stream from where the stream stands, its reader emptied.
struct TBitStream {
    TRawInput In;
    TBitReader Bits;
    explicit TBitStream(TCameraRAWState& S) : In(S), Bits(S, In) { Bits.Get(-1); }
    void Finish()
    {
        Bits.Save();
        In.Finish();
    }
};

}  // namespace

void canon_600_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.Height))
        return;
    TRawInput in(S);
    uint8_t data[1120];
    uint16_t pixel[896];
    int64_t irow = 0, sum = 0;
    for (int row = 0; row < S.Height; ++row) {
        if (!DecodeNextRow(S, in, row))
            break;
        in.Read(data, 1120);
        for (int g = 0; g < 112; ++g) {
            const uint8_t* d = data + 10 * g;
            uint16_t* p = pixel + 8 * g;
            p[0] = static_cast<uint16_t>(d[0] << 2 | d[1] >> 6);
            p[1] = static_cast<uint16_t>(d[2] << 2 | (d[1] >> 4 & 3));
            p[2] = static_cast<uint16_t>(d[3] << 2 | (d[1] >> 2 & 3));
            p[3] = static_cast<uint16_t>(d[4] << 2 | (d[1] & 3));
            p[4] = static_cast<uint16_t>(d[5] << 2 | (d[9] & 3));
            p[5] = static_cast<uint16_t>(d[6] << 2 | (d[9] >> 2 & 3));
            p[6] = static_cast<uint16_t>(d[7] << 2 | (d[9] >> 4 & 3));
            p[7] = static_cast<uint16_t>(d[8] << 2 | d[9] >> 6);
        }
        for (int col = 0; col < 896; ++col) {
            if (col < S.Width)
                RawPut(S, irow, col, static_cast<uint32_t>(pixel[col]) << 4);
            else
                sum += pixel[col];
        }
        irow += 2;
        if (irow > S.Height)
            irow = 1;
    }
    if (S.Width < 896)
        RawBlackFromSum(S, sum * 16, 896 - S.Width);
    in.Finish();
}

void canon_a5_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.Height))
        return;
    TRawInput in(S);
    const int rw = S.RawWidth;
    const int64_t rowBytes = static_cast<int64_t>(rw) * 10 / 8;
    std::vector<uint8_t> data(static_cast<size_t>((rw + 7) / 8 * 10), 0);
    std::vector<uint16_t> pixel(static_cast<size_t>((rw + 7) / 8 * 8), 0);
    int64_t sum = 0;
    for (int row = 0; row < S.Height; ++row) {
        if (!DecodeNextRow(S, in, row))
            break;
        std::fill(data.begin(), data.end(), 0);
        in.Read(data.data(), rowBytes);
        for (size_t g = 0; g * 8 < pixel.size(); ++g) {
            const uint8_t* d = data.data() + 10 * g;
            uint16_t* p = pixel.data() + 8 * g;
            p[0] = static_cast<uint16_t>((d[1] << 2 | d[0] >> 6) & 0x3FF);
            p[1] = static_cast<uint16_t>((d[0] << 4 | d[3] >> 4) & 0x3FF);
            p[2] = static_cast<uint16_t>((d[3] << 6 | d[2] >> 2) & 0x3FF);
            p[3] = static_cast<uint16_t>((d[2] << 8 | d[5]) & 0x3FF);
            p[4] = static_cast<uint16_t>((d[4] << 2 | d[7] >> 6) & 0x3FF);
            p[5] = static_cast<uint16_t>((d[7] << 4 | d[6] >> 4) & 0x3FF);
            p[6] = static_cast<uint16_t>((d[6] << 6 | d[9] >> 2) & 0x3FF);
            p[7] = static_cast<uint16_t>((d[9] << 8 | d[8]) & 0x3FF);
        }
        for (int col = 0; col < rw; ++col) {
            if (col < S.Width)
                RawPut(S, row, col, static_cast<uint32_t>(pixel[static_cast<size_t>(col)]) << 4);
            else
                sum += pixel[static_cast<size_t>(col)];
        }
    }
    if (S.Width < rw)
        RawBlackFromSum(S, sum * 16, rw - S.Width);
    in.Finish();
}

void nikon_load_raw(TCameraRAWState& S)
{
    const bool interlaced = S.Model[0] == 'E';
    if (interlaced && S.Height < 2) {
        S.LoadFailed = true;
        return;
    }
    if (!DecodeBegin(S, S.Height))
        return;
    TBitStream bs(S);
    TRawInput& in = bs.In;
    TBitReader& bits = bs.Bits;
    const bool skip = S.TIFFCompression == 34713;
    const bool jump = interlaced && RawModelNumber(S) < 5000;
    for (int64_t irow = 0; irow < S.Height; ++irow) {
        if (!DecodeNextRow(S, in, irow))
            break;
        int64_t row = irow;
        if (interlaced) {
            row = irow * 2 % S.Height + irow / (S.Height / 2);
            if (row == 1 && jump) {
                in.Seek(in.Size() / 2);
                bits.Get(-1);
            }
        }
        for (int col = 0; col < S.RawWidth; ++col) {
            const uint32_t v = bits.Get(12);
            RawPut(S, row - S.TopMargin, col - S.LeftMargin, v << 2);
            if (skip && col % 10 == 9)
                bits.Get(8);
        }
    }
    bs.Finish();
}

void nikon_e950_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.Height))
        return;
    TBitStream bs(S);
    TRawInput& in = bs.In;
    TBitReader& bits = bs.Bits;
    for (int64_t irow = 0; irow < S.Height; ++irow) {
        if (!DecodeNextRow(S, in, irow))
            break;
        const int64_t row = irow * 2 % S.Height;
        for (int col = 0; col < S.Width; ++col)
            RawPut(S, row, col, bits.Get(10) << 4);
        for (int i = 0; i < 28; ++i)
            bits.Get(8);
    }
    bs.Finish();
}

void nikon_e2100_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.Height))
        return;
    TRawInput in(S);
    const int64_t rowBytes = static_cast<int64_t>(S.Width) * 3 / 2;
    std::vector<uint8_t> data(static_cast<size_t>((S.Width + 7) / 8 * 12), 0);
    std::vector<uint16_t> pixel(static_cast<size_t>((S.Width + 7) / 8 * 8), 0);
    int64_t done = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            in.Skip(S.Width == 1616 ? 8792 : 424);
        for (int row = pass; row < S.Height; row += 2) {
            if (!DecodeNextRow(S, in, done++))
                break;
            std::fill(data.begin(), data.end(), 0);
            in.Read(data.data(), rowBytes);
            for (size_t g = 0; g * 8 < pixel.size(); ++g) {
                const uint8_t* d = data.data() + 12 * g;
                uint16_t* p = pixel.data() + 8 * g;
                p[0] = static_cast<uint16_t>(((d[2] >> 4) + (d[3] << 4)) & 0xFFF);
                p[1] = static_cast<uint16_t>(((d[2] << 8) + d[1]) & 0xFFF);
                p[2] = static_cast<uint16_t>(((d[7] >> 4) + (d[0] << 4)) & 0xFFF);
                p[3] = static_cast<uint16_t>(((d[7] << 8) + d[6]) & 0xFFF);
                p[4] = static_cast<uint16_t>(((d[4] >> 4) + (d[5] << 4)) & 0xFFF);
                p[5] = static_cast<uint16_t>(((d[4] << 8) + d[11]) & 0xFFF);
                p[6] = static_cast<uint16_t>(((d[9] >> 4) + (d[10] << 4)) & 0xFFF);
                p[7] = static_cast<uint16_t>(((d[9] << 8) + d[8]) & 0xFFF);
            }
            for (int col = 0; col < S.Width; ++col)
                RawPut(S, row, col, static_cast<uint32_t>(pixel[static_cast<size_t>(col)]) << 2);
        }
    }
    in.Finish();
}

void fuji_s2_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, 2144))
        return;
    TRawInput in(S);
    in.Skip(141376);
    uint8_t data[2944 * 2];
    for (int r = 0; r < 2144; ++r) {
        if (!DecodeNextRow(S, in, r))
            break;
        in.Read(data, sizeof data);
        for (int c = 0; c < 2880; ++c)
            RawPut(S, r + (c + 1) / 2, 2143 - r + c / 2, static_cast<uint32_t>(RdBe16(data + 2 * c)) << 2);
    }
    S.FujiRotate = true;
    in.Finish();
}

void fuji_common_load_raw(TCameraRAWState& S, int Columns, int LastColumn, int Rows)
{
    if (!DecodeBegin(S, Rows))
        return;
    TRawInput in(S);
    std::vector<uint8_t> data(static_cast<size_t>(Columns) * 2);
    const int last = std::min(LastColumn, Columns - 1);
    for (int r = 0; r < Rows; ++r) {
        if (!DecodeNextRow(S, in, r))
            break;
        in.Read(data.data(), static_cast<int64_t>(data.size()));
        for (int c = 0; c <= last; ++c)
            RawPut(S, LastColumn - c + r / 2, c + (r + 1) / 2,
                   static_cast<uint32_t>(RdLe16(data.data() + 2 * c)) << 2);
    }
    S.FujiRotate = true;
    in.Finish();
}

void fuji_s5000_load_raw(TCameraRAWState& S)
{
    if (S.Stream)
        S.Stream->Seek(11824, soCurrent);
    fuji_common_load_raw(S, 1472, 1423, 2152);
}

void fuji_s7000_load_raw(TCameraRAWState& S) { fuji_common_load_raw(S, 2048, 2047, 3080); }

void fuji_f700_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, 2168))
        return;
    TRawInput in(S);
    uint8_t data[2944 * 2];
    for (int r = 0; r < 2168; ++r) {
        if (!DecodeNextRow(S, in, r))
            break;
        in.Read(data, sizeof data);
        for (int c = 0; c < 1440; ++c)
            RawPut(S, 1439 - c + r / 2, c + (r + 1) / 2, RdLe16(data + 2 * (c + 16)));
    }
    S.FujiRotate = true;
    in.Finish();
}

void rollei_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.RawHeight))
        return;
    TRawInput in(S);
    const int64_t rw = S.RawWidth;
    const int64_t total = rw * S.RawHeight;
    int64_t t = 0, s = total * 5 / 8;
    const auto put = [&](int64_t k, uint32_t v) {
        if (rw > 0 && k < total)
            RawPut(S, k / rw - S.TopMargin, k % rw - S.LeftMargin, (v & 0x3FF) << 4);
    };
    uint8_t d[10];
    int64_t lastRow = -1;
    // Groups until the stream ends; a partial last group is ignored. Past the image no
    // group can store anything more.
    while (in.Size() - in.Tell() >= 10 && (t < total || s < total)) {
        if (rw > 0 && t / rw != lastRow) {
            lastRow = t / rw;
            RawProgress(S, lastRow);
        }
        in.Read(d, 10);
        uint32_t b = 0;
        for (int i = 0; i < 10; i += 2)
            b = b << 6 | d[i] >> 2;
        for (int i = 0; i < 5; ++i)
            put(t++, RdBe16(d + 2 * i));
        put(s++, b >> 20);
        put(s++, b >> 10);
        put(s++, b);
    }
    in.Sync();
}

void phase_one_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.Height))
        return;
    TRawInput in(S);
    in.Skip(8);
    const uint32_t l = in.Get4();
    in.Skip(static_cast<int64_t>(l) + 296);
    const uint16_t akey = in.Get2();
    const uint16_t bkey = in.Get2();
    in.Seek(static_cast<int64_t>(static_cast<uint32_t>(S.DataOffset)) + 12 +
            static_cast<int64_t>(S.TopMargin) * S.RawWidth * 2);
    in.ForgetPastEnd();  // the keys are looked up, the data starts here
    const int rw = S.RawWidth;
    std::vector<uint8_t> data(static_cast<size_t>(rw) * 2);
    std::vector<uint16_t> pixel(static_cast<size_t>(rw) + 1, 0);
    for (int row = 0; row < S.Height; ++row) {
        if (!DecodeNextRow(S, in, row))
            break;
        in.Read(data.data(), static_cast<int64_t>(data.size()));
        for (int c = 0; c < rw; ++c)
            pixel[static_cast<size_t>(c)] = RdBe16(data.data() + 2 * c);
        for (int c = 0; c + 1 < rw; c += 2) {
            const uint16_t x = pixel[static_cast<size_t>(c)] ^ akey;
            const uint16_t y = pixel[static_cast<size_t>(c) + 1] ^ bkey;
            pixel[static_cast<size_t>(c)] = static_cast<uint16_t>((y & 0xAAAA) | (x & 0x5555));
            pixel[static_cast<size_t>(c) + 1] = static_cast<uint16_t>((x & 0xAAAA) | (y & 0x5555));
        }
        for (int col = 0; col < S.Width && col + S.LeftMargin < rw; ++col)
            RawPut(S, row, col, pixel[static_cast<size_t>(col + S.LeftMargin)]);
    }
    in.Finish();
}

void ixpress_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.Height))
        return;
    TRawInput in(S);
    in.Seek(49384);
    std::vector<uint8_t> data(4090 * 2);
    int64_t done = 0;
    for (int row = S.Height - 1; row >= 0; --row) {
        if (!DecodeNextRow(S, in, done++))
            break;
        in.Read(data.data(), static_cast<int64_t>(data.size()));
        for (int col = 0; col < S.Width; ++col) {
            const int w = S.Width - 1 - col;
            if (w < 4090)
                RawPut(S, row, col, RdLe16(data.data() + 2 * w));
        }
    }
    in.Finish();
}

namespace {

// Packed rows of an even width without 0xFF stuffing take whole bytes: two samples from
// three. The bytes go through the input as the bit reader would take them, four ahead of
// the samples at every row start, so the data runs short at the same row and the stream and
// the bit reader are left as it would leave them.
void packed_12_bytes(TCameraRAWState& S, int64_t Skip)
{
    TRawInput in(S);
    uint8_t ahead[4];
    in.Read(ahead, 4);  // the emptied bit reader's first fill
    const int64_t take = static_cast<int64_t>(S.Width) * 3 / 2 + std::max<int64_t>(Skip, 0);
    std::vector<uint8_t> buf(static_cast<size_t>(take) + 4);
    for (int row = 0; row < S.Height; ++row) {
        if (!DecodeNextRow(S, in, row))
            break;
        std::memcpy(buf.data(), ahead, 4);
        in.Read(buf.data() + 4, take);
        std::memcpy(ahead, buf.data() + take, 4);
        const uint8_t* p = buf.data();
        TRawRowPut(S, row).PutRow(S.Width, [p](int64_t c) {
            const uint8_t* q = p + (c >> 1) * 3;
            return static_cast<uint32_t>(c & 1 ? (q[1] & 15) << 8 | q[2] : q[0] << 4 | q[1] >> 4) << 2;
        });
    }
    S.BitBuf = uint32_t(ahead[0]) << 24 | uint32_t(ahead[1]) << 16 | uint32_t(ahead[2]) << 8 | ahead[3];
    S.VBits = 32;
    in.Finish();
}

}  // namespace

void packed_12_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.Height))
        return;
    if (!S.ZeroAfterFF && S.Width % 2 == 0) {
        packed_12_bytes(S, static_cast<int64_t>(S.RawWidth) - static_cast<int64_t>(S.Width) * 3 / 2);
        return;
    }
    TBitStream bs(S);
    TRawInput& in = bs.In;
    TBitReader& bits = bs.Bits;
    const int64_t skip = static_cast<int64_t>(S.RawWidth) - static_cast<int64_t>(S.Width) * 3 / 2;
    for (int row = 0; row < S.Height; ++row) {
        if (!DecodeNextRow(S, in, row))
            break;
        TRawRowPut out(S, row);
        for (int col = 0; col < S.Width; ++col)
            out.Put(col, bits.Get(12) << 2);
        for (int64_t i = 0; i < skip; ++i)
            bits.Get(8);
    }
    bs.Finish();
}

void unpacked_load_raw(TCameraRAWState& S, int Order, int Shift)
{
    if (!DecodeBegin(S, S.Height))
        return;
    TRawInput in(S);
    const int rw = S.RawWidth;
    std::vector<uint8_t> data(static_cast<size_t>(rw) * 2);
    const bool be = Order == 0x55AA;
    const int down = 8 + Shift;
    for (int row = 0; row < S.Height; ++row) {
        if (!DecodeNextRow(S, in, row))
            break;
        // Rows are taken where the input holds them, else copied out.
        const uint8_t* p = in.Span(static_cast<int64_t>(data.size()));
        if (!p) {
            in.Read(data.data(), static_cast<int64_t>(data.size()));
            p = data.data();
        }
        const int n = std::min(S.Width, rw);
        TRawRowPut out(S, row);
        if (be)
            out.PutRow(n, [p, down](int64_t c) { return (static_cast<uint32_t>(p[2 * c] << 8 | p[2 * c + 1]) << 8) >> down; });
        else
            out.PutRow(n, [p, down](int64_t c) { return (static_cast<uint32_t>(p[2 * c] | p[2 * c + 1] << 8) << 8) >> down; });
    }
    in.Finish();
}

void be_16_load_raw(TCameraRAWState& S) { unpacked_load_raw(S, 0x55AA, 0); }
void be_high_12_load_raw(TCameraRAWState& S) { unpacked_load_raw(S, 0x55AA, 2); }
void be_low_12_load_raw(TCameraRAWState& S) { unpacked_load_raw(S, 0x55AA, -2); }
void be_low_10_load_raw(TCameraRAWState& S) { unpacked_load_raw(S, 0x55AA, -4); }
void le_high_12_load_raw(TCameraRAWState& S) { unpacked_load_raw(S, 0xAA55, 2); }

void olympus_cseries_load_raw(TCameraRAWState& S)
{
    if (S.Height < 2) {
        S.LoadFailed = true;
        return;
    }
    if (!DecodeBegin(S, S.Height))
        return;
    TBitStream bs(S);
    TRawInput& in = bs.In;
    TBitReader& bits = bs.Bits;
    const int64_t area = static_cast<int64_t>(S.Width) * S.Height * 3;
    const int64_t step = (-(area / 4)) & -2048;
    for (int64_t irow = 0; irow < S.Height; ++irow) {
        if (!DecodeNextRow(S, in, irow))
            break;
        const int64_t row = irow * 2 % S.Height + irow / (S.Height / 2);
        if (row < 2) {
            in.Seek(static_cast<int64_t>(static_cast<uint32_t>(S.DataOffset)) - row * step);
            bits.Get(-1);
        }
        for (int col = 0; col < S.Width; ++col)
            RawPut(S, row, col, bits.Get(12) << 2);
    }
    bs.Finish();
}

void eight_bit_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.Height))
        return;
    TRawInput in(S);
    std::vector<uint8_t> data(static_cast<size_t>(S.RawWidth));
    for (int row = 0; row < S.Height; ++row) {
        if (!DecodeNextRow(S, in, row))
            break;
        in.Read(data.data(), static_cast<int64_t>(data.size()));
        const int n = std::min(S.Width, S.RawWidth);
        for (int col = 0; col < n; ++col)
            RawPut(S, row, col, static_cast<uint32_t>(data[static_cast<size_t>(col)]) << 6);
    }
    in.Finish();
}

void casio_qv5700_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.Height))
        return;
    TRawInput in(S);
    uint8_t data[3232];
    uint16_t pixel[2576];
    for (int row = 0; row < S.Height; ++row) {
        if (!DecodeNextRow(S, in, row))
            break;
        in.Read(data, sizeof data);
        for (int g = 0; g < 644; ++g) {
            const uint8_t* d = data + 5 * g;
            uint16_t* p = pixel + 4 * g;
            p[0] = static_cast<uint16_t>((d[0] << 2) + (d[1] >> 6));
            p[1] = static_cast<uint16_t>((d[1] << 4) + (d[2] >> 4));
            p[2] = static_cast<uint16_t>((d[2] << 6) + (d[3] >> 2));
            p[3] = static_cast<uint16_t>((d[3] << 8) + d[4]);
        }
        const int n = std::min(S.Width, 2576);
        for (int col = 0; col < n; ++col)
            RawPut(S, row, col, static_cast<uint32_t>(pixel[col] & 0x3FF) << 4);
    }
    in.Finish();
}

void nucore_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.Height))
        return;
    TRawInput in(S);
    std::vector<uint8_t> data(static_cast<size_t>(S.Width) * 2);
    const bool turned = S.Model[0] == 'B' && S.Width == 2598;
    for (int64_t irow = 0; irow < S.Height; ++irow) {
        if (!DecodeNextRow(S, in, irow))
            break;
        int64_t row = irow;
        if (turned)
            row = S.Height - 1 - irow / 2 - ((irow & 1) ? S.Height / 2 : 0);
        in.Read(data.data(), static_cast<int64_t>(data.size()));
        for (int col = 0; col < S.Width; ++col)
            RawPut(S, row, col, static_cast<uint32_t>(RdLe16(data.data() + 2 * col)) << 2);
    }
    in.Finish();
}

void kodak_easy_load_raw(TCameraRAWState& S)
{
    if (!RawGeometryOk(S))
        return;
    const std::vector<uint16_t> curve = RawToneCurve(S);
    RawProgressRows(S, S.Height);
    TRawInput in(S);
    std::vector<uint8_t> data(static_cast<size_t>(S.RawWidth));
    int64_t sum = 0;
    for (int row = 0; row < S.Height; ++row) {
        if (!DecodeNextRow(S, in, row))
            break;
        in.Read(data.data(), static_cast<int64_t>(data.size()));
        for (int col = 0; col < S.RawWidth; ++col) {
            const uint32_t v = curve[data[static_cast<size_t>(col)]];
            const int icol = col - S.LeftMargin;
            if (icol >= S.Width)
                sum += v;
            else
                RawPut(S, row - S.TopMargin, icol, v << 2);
        }
    }
    if (S.Width < S.RawWidth)
        RawBlackFromSum(S, sum * 4, static_cast<int64_t>(S.RawWidth) - S.Width);
    if (std::strncmp(S.Model, "DC2", 3) == 0)
        S.Black = 0;
    in.Finish();
}

void kodak_dc120_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.Height))
        return;
    TRawInput in(S);
    static const int mul[4] = {162, 192, 187, 92};
    static const int add[4] = {0, 636, 424, 212};
    uint8_t data[848];
    for (int row = 0; row < S.Height; ++row) {
        if (!DecodeNextRow(S, in, row))
            break;
        in.Read(data, sizeof data);
        const int64_t shift = static_cast<int64_t>(row) * mul[row & 3] + add[row & 3];
        for (int col = 0; col < S.Width; ++col)
            RawPut(S, row, col, static_cast<uint32_t>(data[(col + shift) % 848]) << 6);
    }
    in.Finish();
}

// ---- Sony ----

void sony_seed_pad(TCameraRAWState& S, uint32_t Key)
{
    uint32_t* pad = S.SonyPad;
    for (int p = 0; p < 4; ++p)
        pad[p] = Key = Key * 48828125u + 1u;
    pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
    for (int p = 4; p < 127; ++p)
        pad[p] = (pad[p - 4] ^ pad[p - 2]) << 1 | (pad[p - 3] ^ pad[p - 1]) >> 31;
    S.SonyPadIndex = 127;
}

uint32_t sony_next_pad(TCameraRAWState& S)
{
    uint32_t* pad = S.SonyPad;
    const uint32_t p = S.SonyPadIndex++;
    return pad[p & 127] = pad[(p + 1) & 127] ^ pad[(p + 65) & 127];
}

namespace {

// Descrambles Words 32-bit words of Data in place; the pad works on the words as the file
// stores them, first byte highest.
void SonyDecryptWords(TCameraRAWState& S, uint8_t* Data, int64_t Words)
{
    for (int64_t i = 0; i < Words; ++i) {
        const uint32_t v = sony_next_pad(S);
        uint8_t* d = Data + 4 * i;
        d[0] ^= static_cast<uint8_t>(v >> 24);
        d[1] ^= static_cast<uint8_t>(v >> 16);
        d[2] ^= static_cast<uint8_t>(v >> 8);
        d[3] ^= static_cast<uint8_t>(v);
    }
}

}  // namespace

void sony_load_raw(TCameraRAWState& S)
{
    if (!DecodeBegin(S, S.Height))
        return;
    TRawInput in(S);
    const uint16_t order = S.Order;
    S.Order = 0x4D4D;
    in.Seek(200896);
    const uint32_t b = in.Byte();
    in.Seek(200896 + 4 * static_cast<int64_t>(b) - 1);
    uint32_t key = in.Get4();
    uint8_t head[40];
    in.Seek(164600);
    in.Read(head, 40);
    sony_seed_pad(S, key);
    SonyDecryptWords(S, head, 10);
    key = static_cast<uint32_t>(head[25]) << 24 | static_cast<uint32_t>(head[24]) << 16 |
          static_cast<uint32_t>(head[23]) << 8 | head[22];
    in.Seek(862144);
    in.ForgetPastEnd();
    const int rw = S.RawWidth;
    std::vector<uint8_t> data(static_cast<size_t>(rw) * 2 + 4, 0);
    const int cols = std::min(3343, rw);
    int64_t sum = 0, summed = 0;
    for (int row = 0; row < S.Height; ++row) {
        if (!DecodeNextRow(S, in, row))
            break;
        in.Read(data.data(), static_cast<int64_t>(rw) * 2);
        if (row == 0)
            sony_seed_pad(S, key);
        SonyDecryptWords(S, data.data(), rw / 2);
        for (int col = 0; col < cols; ++col) {
            const uint32_t w = RdBe16(data.data() + 2 * col);
            const int icol = col - S.LeftMargin;
            if (static_cast<unsigned>(icol) < static_cast<unsigned>(S.Width))
                RawPut(S, row, icol, w);
            else {
                sum += w;
                ++summed;
            }
        }
    }
    S.Order = order;
    if (summed > 0)
        RawBlackFromSum(S, sum, 3343 - S.Width);
    in.Finish();
}

}  // namespace Kxraw
