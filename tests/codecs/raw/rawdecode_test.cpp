// The camera RAW unpacking routines on a state record: every layout unpacks the grid the
// Python packers and encoders made from the layout descriptions, the trees give the
// canonical codes, and each refused input is refused before decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>

#include "codecs/raw/raw_support.h"
#include "codecs/raw/rawbits.h"
#include "codecs/raw/rawdecode.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxrawtest;
using namespace Kxraw;

namespace {

struct TRun {
    std::unique_ptr<TCameraRAWState> S;
    std::unique_ptr<kxtest::TBytesStream> M;
};

TRun RunRoutine(const TPacked& P, TRoutine Routine, const std::string& Data)
{
    TRun r;
    r.M = std::make_unique<kxtest::TBytesStream>(Data);
    r.S = StateFor(P, r.M.get());
    Routine(*r.S);
    return r;
}

// Walks the tree from Root along a code of '0' and '1'.
int32_t Walk(const TCameraRAWState& S, int32_t Root, const std::string& Code, bool* Leaf)
{
    int32_t n = Root;
    for (char ch : Code) {
        if (S.Nodes[n].Branch[0] < 0) {
            *Leaf = false;
            return 0;
        }
        n = S.Nodes[n].Branch[ch - '0'];
    }
    *Leaf = S.Nodes[n].Branch[0] < 0;
    return S.Nodes[n].Leaf;
}

}  // namespace

TEST(RawDecodePack, EveryLayoutUnpacksTheGridExactly)
{
    PackRoutineCases();
    for (const TRoutineCase& c : RoutineCases()) {
        SCOPED_TRACE(c.Case);
        const TPacked& p = Pack(c.Case);
        ASSERT_TRUE(p.Ok);
        TRun r = RunRoutine(p, c.Routine, p.Data);
        EXPECT_FALSE(r.S->ShortData);
        EXPECT_FALSE(r.S->LoadFailed);
        const std::string got = ImageBytes(*r.S);
        EXPECT_TRUE(got == p.Expect) << FirstDifference(got, p.Expect, r.S->IWidth);
        if (p.Has("EXPECTBLACK"))
            EXPECT_EQ(r.S->Black, p.Int("EXPECTBLACK"));
        if (p.Has("EXPECTRGBMAX"))
            EXPECT_EQ(r.S->RGBMax, p.Int("EXPECTRGBMAX"));
    }
}

TEST(RawDecodePack, FujiLoadersTurnTheImageAndHalfSizeFoldsBlocks)
{
    const TPacked& p = Pack("fuji_f700");
    ASSERT_TRUE(p.Ok);
    TRun r = RunRoutine(p, fuji_f700_load_raw, p.Data);
    EXPECT_TRUE(r.S->FujiRotate);

    // Half size: every sample of a 2 x 2 block lands in one pixel, in the channel of its
    // colour (the last of two greens wins).
    TPacked half = Pack("be_16");
    ASSERT_TRUE(half.Ok);
    half.F["SHRINK"] = "1";
    TRun h = RunRoutine(half, be_16_load_raw, half.Data);
    TRun full = RunRoutine(Pack("be_16"), be_16_load_raw, half.Data);
    ASSERT_EQ(h.S->IWidth, (full.S->Width + 1) / 2);
    for (int row = 0; row < full.S->Height; ++row)
        for (int col = 0; col < full.S->Width; ++col) {
            const int c = FC(*full.S, row, col);
            if (c == 1 && (row & 1) == 0)
                continue;  // the first green of the block is overwritten by the second
            EXPECT_EQ(h.S->Image[static_cast<size_t>((row >> 1) * h.S->IWidth + (col >> 1))][static_cast<size_t>(c)],
                      full.S->Image[static_cast<size_t>(row * full.S->IWidth + col)][static_cast<size_t>(c)]);
        }
}

TEST(RawDecodeTrees, TablesGiveTheirCanonicalCodes)
{
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + Packer() + " trees", &out), 0);
    size_t p = 0;
    int lines = 0;
    while (p < out.size()) {
        size_t e = out.find('\n', p);
        if (e == std::string::npos)
            e = out.size();
        const std::string line = out.substr(p, e - p);
        p = e + 1;
        const size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        const std::string name = line.substr(0, sp);
        SCOPED_TRACE(name);
        auto s = std::make_unique<TCameraRAWState>();
        RawClearDecoders(*s);
        int32_t root = -1;
        size_t len = 0;
        if (name.rfind("canon", 0) == 0) {
            const int set = name[5] - '0';
            const uint8_t* t = RawCanonTable(set, name.find("second") != std::string::npos, &len);
            root = RawMakeDecoder(*s, t, len);
        } else if (name == "nikon") {
            const uint8_t* t = RawNikonTable(&len);
            root = RawMakeDecoder(*s, t, len);
        } else {
            RawMakeRadcTrees(*s);
            root = s->TokenRoots[std::stoi(name.substr(4))];
        }
        size_t q = sp + 1;
        int codes = 0;
        while (q < line.size()) {
            size_t f = line.find(' ', q);
            if (f == std::string::npos)
                f = line.size();
            const std::string item = line.substr(q, f - q);
            q = f + 1;
            const size_t colon = item.find(':');
            const int value = std::stoi(item.substr(0, colon));
            bool leaf = false;
            EXPECT_EQ(Walk(*s, root, item.substr(colon + 1), &leaf), value) << item;
            EXPECT_TRUE(leaf) << item;
            ++codes;
        }
        EXPECT_GT(codes, 1);
        ++lines;
    }
    EXPECT_EQ(lines, 3 * 2 + 1 + 18);
}

TEST(RawDecodeTrees, TheNodeStoreHolds2048Nodes)
{
    // 1275 codes of lengths 12 to 16: far beyond the store.
    uint8_t table[16 + 1275] = {};
    for (int i = 11; i < 16; ++i)
        table[i] = 255;
    auto s = std::make_unique<TCameraRAWState>();
    RawClearDecoders(*s);
    try {
        RawMakeDecoder(*s, table, sizeof table);
        FAIL() << "no overflow";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), ": decoder table overflow");
    }
    // The store's edge: 255, 255, 255 and 252 codes of lengths 13 to 16 take 2,047 nodes, a
    // table without codes one more (2,048: both fit); the next node raises. With 254 codes
    // of length 16 a single table needs 2,049 nodes and raises.
    {
        uint8_t counts[16 + 1017] = {};
        counts[12] = counts[13] = counts[14] = 255;
        counts[15] = 252;
        const uint8_t none[16] = {};
        RawClearDecoders(*s);
        RawMakeDecoder(*s, counts, sizeof counts);
        EXPECT_EQ(s->FreeNode, 2047);
        RawMakeDecoder(*s, none, sizeof none);
        EXPECT_EQ(s->FreeNode, 2048);
        EXPECT_THROW(RawMakeDecoder(*s, none, sizeof none), Exception);
        counts[15] = 254;
        RawClearDecoders(*s);
        try {
            RawMakeDecoder(*s, counts, sizeof counts);
            FAIL() << "no overflow";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), ": decoder table overflow");
        }
    }
    // 1024 codes of length 10 (the Foveon layout) take 2047 nodes and fit.
    const TPacked& p = Pack("foveon");
    ASSERT_TRUE(p.Ok);
    TRun r = RunRoutine(p, foveon_load_raw, p.Data);
    EXPECT_EQ(r.S->FreeNode, 2047);
}

TEST(RawDecodeMends, RefusedInputSetsTheFailureBeforeDecoding)
{
    // Nikon compressed with a curve of size 0.
    {
        TPacked p = Pack("nikon_compressed");
        ASSERT_TRUE(p.Ok);
        std::string d = p.Data;
        d[8] = 0;
        d[9] = 0;
        TRun r = RunRoutine(p, nikon_compressed_load_raw, d);
        EXPECT_TRUE(r.S->LoadFailed);
    }
    // A lossless header asking for 65535 x 65535 codes.
    {
        TPacked p = Pack("ljpeg");
        ASSERT_TRUE(p.Ok);
        std::string d = p.Data;
        const size_t sof = d.find("\xff\xc3");
        ASSERT_NE(sof, std::string::npos);
        for (int i = 0; i < 4; ++i)
            d[sof + 5 + static_cast<size_t>(i)] = static_cast<char>(0xFF);
        TRun r = RunRoutine(p, lossless_jpeg_load_raw, d);
        EXPECT_TRUE(r.S->LoadFailed);
    }
    // RADC wider than its buffers.
    {
        TPacked p = Pack("radc_flat");
        ASSERT_TRUE(p.Ok);
        p.F["WIDTH"] = "1000";
        TRun r = RunRoutine(p, kodak_radc_load_raw, p.Data);
        EXPECT_TRUE(r.S->LoadFailed);
    }
    // Interlaced rows of a one-row image.
    for (const char* c : {"nikon_e", "olympus"}) {
        TPacked p = Pack(c);
        ASSERT_TRUE(p.Ok);
        p.F["HEIGHT"] = "1";
        TRun r = RunRoutine(p, std::string(c) == "olympus" ? olympus_cseries_load_raw : nikon_load_raw, p.Data);
        EXPECT_TRUE(r.S->LoadFailed) << c;
    }
}

TEST(RawDecodeMends, BlackComesFromSummedSamplesOnly)
{
    // Canon 600 at the full 896 columns and unpacked data without spare columns keep the
    // black level identification set.
    TPacked p = Pack("canon_600");
    ASSERT_TRUE(p.Ok);
    p.F["WIDTH"] = "896";
    p.F["RAWWIDTH"] = "896";
    p.F["BLACK"] = "77";
    TRun r = RunRoutine(p, canon_600_load_raw, p.Data);
    EXPECT_EQ(r.S->Black, 77);
    TPacked a5 = Pack("canon_a5");
    ASSERT_TRUE(a5.Ok);
    a5.F["WIDTH"] = a5.F["RAWWIDTH"];
    a5.F["BLACK"] = "12";
    TRun r2 = RunRoutine(a5, canon_a5_load_raw, a5.Data);
    EXPECT_EQ(r2.S->Black, 12);
}

TEST(RawDecodeShort, HalfTheDataGivesTheFlagAndBlackRows)
{
    PackRoutineCases();
    for (const TRoutineCase& c : RoutineCases()) {
        SCOPED_TRACE(c.Case);
        const std::string name = c.Case;
        if (name == "rollei")
            continue;  // reads to the end by design
        const TPacked& p = Pack(c.Case);
        ASSERT_TRUE(p.Ok);
        const int64_t start = p.Int("DATAOFFSET");
        const std::string cut = p.Data.substr(0, static_cast<size_t>(start + (static_cast<int64_t>(p.Data.size()) - start) / 2));
        TRun r = RunRoutine(p, c.Routine, cut);
        EXPECT_TRUE(r.S->ShortData || r.S->LoadFailed);
    }
}

// Packed 12-bit rows of an even width are taken two samples from three bytes, of an odd
// width through the bit reader: both give the samples of the bit stream and leave the stream
// and the bit reader where the byte-at-a-time reader leaves them (25 to 32 bits held), with
// the data whole and cut short.
TEST(RawDecodeBits, PackedRowsLeaveTheReaderAsByteAtATime)
{
    std::mt19937 rng(11);
    std::string data(600, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    size_t have = data.size();  // bytes past it read as zero
    const auto bitsAt = [&](int64_t At, int N) {
        uint32_t v = 0;
        for (int i = 0; i < N; ++i) {
            const int64_t b = At + i;
            const uint8_t byte = b / 8 < int64_t(have) ? static_cast<uint8_t>(data[size_t(b / 8)]) : 0;
            v = v << 1 | ((byte >> (7 - b % 8)) & 1);
        }
        return v;
    };
    for (const int W : {16, 15, 20}) {
        for (const size_t Cut : {data.size(), size_t(60)}) {
            SCOPED_TRACE(std::to_string(W) + " columns, " + std::to_string(Cut) + " bytes");
            have = Cut;
            kxtest::TBytesStream m(data.substr(0, Cut));
            TCameraRAWState S;
            S.Stream = &m;
            S.Height = S.IHeight = 6;
            S.Width = S.IWidth = W;
            S.RawWidth = 30;
            S.RawHeight = 6;
            S.Filters = 0x94949494;
            S.Image.assign(size_t(6 * W), TRawPixel{});
            packed_12_load_raw(S);
            const int64_t skip = std::max<int64_t>(30 - W * 3 / 2, 0);
            const int64_t rowBits = W * 12 + skip * 8;
            // Rows are read while the reader has not gone more than 8 bytes past the end.
            int64_t rows = 0;
            while (rows < 6 && (rows * rowBits + 25 + 7) / 8 <= int64_t(Cut) + 8)
                ++rows;
            int bad = 0;
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < W; ++c) {
                    const uint32_t want = r < rows ? bitsAt(r * rowBits + c * 12, 12) << 2 : 0;
                    bad += S.Image[size_t(r * W + c)][size_t(FC(S, r, c))] != want;
                }
            EXPECT_EQ(bad, 0);
            const int64_t used = rows * rowBits;
            const int64_t read = (used + 25 + 7) / 8;  // bytes the byte-at-a-time reader took
            EXPECT_EQ(m.GetPosition(), std::min<int64_t>(read, int64_t(Cut)));
            EXPECT_EQ(S.VBits, read * 8 - used);
            EXPECT_EQ(S.BitBuf, bitsAt(read * 8 - 32, 32));
            EXPECT_EQ(S.ShortData, rows < 6);
        }
    }
}

namespace {

// The lossless JPEG body the Part's way: a 32-bit buffer refilled a byte at a time to 25
// bits, the byte after each 0xFF dropped, codes matched a bit at a time against the table's
// canonical codes, and a row decoded only while no more than 8 bytes were read past the end.
struct TLjpegByteReader {
    const std::string& D;
    size_t Pos;
    uint32_t Buf = 0;
    int Bits = 0;
    int64_t PastEnd = 0;
    int Byte()
    {
        if (Pos < D.size())
            return static_cast<uint8_t>(D[Pos++]);
        ++PastEnd;
        return 0;
    }
    uint32_t Get(int N)
    {
        const uint32_t r = N ? Buf << (32 - Bits) >> (32 - N) : 0;
        Bits -= N;
        while (Bits < 25) {
            const int c = Byte();
            Buf = Buf << 8 | static_cast<uint32_t>(c);
            if (c == 0xFF)
                Byte();
            Bits += 8;
        }
        return r;
    }
};

// The table: lengths of 2 to 13 bits, the long codes mostly ones, leaves 0 to 16.
const uint8_t kLjTestCounts[16] = {0, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0};

struct TLjCode {
    uint32_t Code;
    int Len;
};

std::vector<TLjCode> LjTestCodes()
{
    std::vector<TLjCode> codes;  // by leaf value 0..16
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < kLjTestCounts[len - 1]; ++i)
            codes.push_back({code++, len});
        code <<= 1;
    }
    return codes;
}

}  // namespace

// The lossless JPEG reader takes several bytes at a time: with 0xFF bytes (followed by any
// byte) all through the data, codes and bits longer than its look-up, and the data cut at
// every byte, the samples, the short-data flag, the stream position and the bit reader's
// buffer and count are those of the byte-at-a-time reader.
TEST(RawDecodeBits, LosslessJpegLeavesTheReaderAsByteAtATime)
{
    const std::vector<TLjCode> codes = LjTestCodes();
    ASSERT_EQ(codes.size(), 17u);
    // The leaf of each (length, code) pair, -1 for none: the bit-at-a-time match looked up
    // rather than searched, as the search costs more than all the rest of the test.
    std::vector<int> leafOf(size_t(17) << 16, -1);
    for (size_t v = 0; v < codes.size(); ++v)
        leafOf[size_t(codes[v].Len) << 16 | codes[v].Code] = static_cast<int>(v);
    const int* leafAt = leafOf.data();
    for (const auto& [rows, cols, seed] : {std::tuple{8, 40, 1}, std::tuple{5, 26, 2}, std::tuple{300, 240, 3}}) {
        std::mt19937 rng(static_cast<uint32_t>(seed));
        // Header: SOI, SOF3 (rows, cols / 2 of two components), one DHT of both classes, SOS.
        std::string d = "\xff\xd8";
        const auto seg = [&](int Marker, const std::string& Body) {
            const size_t len = Body.size() + 2;
            d += {'\xff', static_cast<char>(Marker), static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
            d += Body;
        };
        seg(0xC3, {12, static_cast<char>(rows >> 8), static_cast<char>(rows & 0xFF), 0, static_cast<char>(cols / 2), 2,
                   1, 0x11, 0, 2, 0x11, 0});
        std::string table(reinterpret_cast<const char*>(kLjTestCounts), 16);
        for (int v = 0; v <= 16; ++v)
            table += static_cast<char>(v);
        seg(0xC4, '\0' + table + '\1' + table);
        seg(0xDA, std::string("\x02\x01\x00\x02\x11\x01\x00\x00", 8));
        const size_t body = d.size();
        // Differences: a third with all their bits set, the rest random, of every length.
        uint64_t acc = 0;
        int nacc = 0;
        const auto put = [&](uint32_t V, int N) {
            for (int i = N - 1; i >= 0; --i) {
                acc = acc << 1 | ((V >> i) & 1);
                if (++nacc == 8) {
                    d += static_cast<char>(acc);
                    if ((acc & 0xFF) == 0xFF)
                        d += static_cast<char>(rng() % 3 ? 0 : rng());  // dropped, whatever it is
                    acc = 0;
                    nacc = 0;
                }
            }
        };
        for (int i = 0; i < rows * cols; ++i) {
            const int n = static_cast<int>(rng() % 17);
            put(codes[static_cast<size_t>(n)].Code, codes[static_cast<size_t>(n)].Len);
            put(rng() % 3 == 0 ? (1u << n) - 1 : rng() & ((1u << n) - 1), n);
        }
        put(0, (8 - nacc) % 8);

        std::vector<size_t> cuts;
        for (size_t c = body; c <= d.size(); c += rows > 100 ? 997 : 1)
            cuts.push_back(c);
        cuts.push_back(d.size());
        for (const size_t cut : cuts) {
            SCOPED_TRACE(std::to_string(rows) + " rows, cut at " + std::to_string(cut) + " of " + std::to_string(d.size()));
            const std::string data = d.substr(0, cut);
            // The byte-at-a-time reader.
            TLjpegByteReader ref{data, body};
            ref.Get(0);
            std::vector<uint16_t> want(static_cast<size_t>(rows * cols), 0);
            int64_t vpred[2] = {0x800, 0x800}, hpred[2] = {0, 0};
            for (int r = 0; r < rows && ref.PastEnd <= 8; ++r)
                for (int c = 0; c < cols; ++c) {
                    uint32_t code = 0;
                    int len = 0, leaf = -1;
                    while (leaf < 0 && len < 16) {
                        code = code << 1 | ref.Get(1);
                        ++len;
                        leaf = leafAt[size_t(len) << 16 | code];
                    }
                    ASSERT_GE(leaf, 0);
                    const uint32_t bits = ref.Get(leaf);
                    const int64_t diff = leaf == 0 ? 0
                                         : (bits >> (leaf - 1)) & 1 ? int64_t(bits)
                                                                    : int64_t(bits) - ((int64_t(1) << leaf) - 1);
                    if (c < 2)
                        hpred[c] = vpred[c] += diff;
                    else
                        hpred[c & 1] += diff;
                    want[size_t(r * cols + c)] = static_cast<uint16_t>(std::clamp<int64_t>(hpred[c & 1], 0, 4095) << 2);
                }
            // Ours.
            kxtest::TBytesStream m(data);
            TCameraRAWState S;
            S.Stream = &m;
            S.Height = S.IHeight = S.RawHeight = rows;
            S.Width = S.IWidth = S.RawWidth = cols;
            S.Filters = 0x94949494;
            S.Image.assign(size_t(rows * cols), TRawPixel{});
            lossless_jpeg_load_raw(S);
            int bad = 0;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    bad += S.Image[size_t(r * cols + c)][size_t(FC(S, r, c))] != want[size_t(r * cols + c)];
            EXPECT_EQ(bad, 0);
            EXPECT_EQ(S.ShortData, ref.PastEnd > 8);
            EXPECT_EQ(m.GetPosition(), static_cast<int64_t>(std::min(ref.Pos, data.size())));
            EXPECT_EQ(S.VBits, ref.Bits);
            EXPECT_EQ(S.BitBuf, ref.Buf);
            if (HasFailure())
                return;
        }
    }
}
