// Camera RAW decoding against plain transcriptions (bench/raw_reference.h): lossless JPEG
// and Canon's coder on a 3088 x 2056 synthetic sensor, 16-bit and 12-bit packed rows and
// the colour stages on 4000 x 3000, and the whole reader on a sensor file in memory against
// its stages over a plain byte array. Outputs are checked equal before timing.
#include "bench_common.h"

#include <atomic>
#include <random>

#include "bench/raw_reference.h"
#include "codecs/ioparams.h"
#include "codecs/raw/camraw.h"
#include "codecs/raw/rawidentify.h"
#include "codecs/raw/rawbits.h"
#include "codecs/raw/rawcolor.h"
#include "codecs/raw/rawdecode.h"
#include "core/bitmap.h"
#include "platform/stream.h"

using namespace Kxraw;

namespace {

// Canonical codes of a JPEG-layout table: Code[value], Len[value].
struct TCodes {
    uint32_t Code[256] = {};
    int Len[256] = {};
};

TCodes Canonical(const uint8_t* T, size_t Size)
{
    TCodes c;
    uint32_t code = 0;
    size_t k = 16;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < T[len - 1]; ++i, ++k, ++code)
            if (k < Size && c.Len[T[k]] == 0) {
                c.Code[T[k]] = code;
                c.Len[T[k]] = len;
            }
        code <<= 1;
    }
    return c;
}

struct TBitOut {
    std::string Bytes;
    uint64_t Acc = 0;
    int N = 0;
    void Put(uint32_t V, int Len)
    {
        for (int i = Len - 1; i >= 0; --i) {
            Acc = Acc << 1 | ((V >> i) & 1);
            if (++N == 8) {
                Bytes.push_back(static_cast<char>(Acc));
                if ((Acc & 0xFF) == 0xFF)
                    Bytes.push_back('\0');
                Acc = 0;
                N = 0;
            }
        }
    }
    std::string Finish()
    {
        if (N)
            Put(0, 8 - N);
        return Bytes + std::string(16, '\0');
    }
};

void PutDiff(TBitOut& Out, const TCodes& C, int Diff, int Run = -1)
{
    int n = 0;
    for (int a = Diff < 0 ? -Diff : Diff; a; a >>= 1)
        ++n;
    const uint32_t bits = Diff >= 0 ? static_cast<uint32_t>(Diff) : static_cast<uint32_t>(Diff + (1 << n) - 1);
    const int leaf = Run < 0 ? n : (Run << 4 | n);
    Out.Put(C.Code[leaf], C.Len[leaf]);
    Out.Put(bits, n);
}

// A smooth synthetic sensor of 12-bit samples.
std::vector<int> Sensor(int W, int H, int Bits)
{
    std::vector<int> s(static_cast<size_t>(W) * H);
    std::mt19937 rng(7);
    const int top = (1 << Bits) - 1;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            s[static_cast<size_t>(r) * W + c] =
                std::clamp(static_cast<int>((r * 3 + c * 2) % (top / 2) + top / 4 + static_cast<int>(rng() % 64)), 0, top);
    return s;
}

uint8_t kLjTable[16 + 17] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::string LosslessJpeg(int W, int H, const std::vector<int>& S)
{
    std::string h = "\xff\xd8";
    const auto seg = [&](uint16_t m, const std::string& body) {
        h += static_cast<char>(m >> 8);
        h += static_cast<char>(m & 0xFF);
        const size_t len = body.size() + 2;
        h += static_cast<char>(len >> 8);
        h += static_cast<char>(len & 0xFF);
        h += body;
    };
    std::string sof = {12, static_cast<char>(H >> 8), static_cast<char>(H & 0xFF), static_cast<char>((W / 2) >> 8),
                       static_cast<char>((W / 2) & 0xFF), 2, 1, 0x11, 0, 2, 0x11, 0};
    seg(0xFFC3, sof);
    std::string dht;
    for (int cls = 0; cls < 2; ++cls) {
        dht += static_cast<char>(cls);
        dht.append(reinterpret_cast<const char*>(kLjTable), sizeof kLjTable);
    }
    seg(0xFFC4, dht);
    seg(0xFFDA, std::string("\x02\x01\x00\x02\x11\x01\x00\x00", 8));
    const TCodes c = Canonical(kLjTable, sizeof kLjTable);
    TBitOut out;
    int vpred[2] = {0x800, 0x800}, hpred[2] = {0, 0};
    for (int r = 0; r < H; ++r)
        for (int col = 0; col < W; ++col) {
            const int v = S[static_cast<size_t>(r) * W + col];
            int d;
            if (col < 2) {
                d = v - vpred[col];
                vpred[col] = v;
            } else {
                d = v - hpred[col & 1];
            }
            hpred[col & 1] = v;
            PutDiff(out, c, d);
        }
    return h + out.Finish();
}

// Canon's coder without low bits (10-bit samples); the 540-byte header holds no 0xFF so
// the coded data (whose 0xFF bytes are followed by 0) decides the low-bits test.
std::string CanonCompressed(int W, const std::vector<int>& S)
{
    size_t len = 0;
    const uint8_t* t1 = RawCanonTable(0, 0, &len);
    const TCodes first = Canonical(t1, len);
    const uint8_t* t2 = RawCanonTable(0, 1, &len);
    const TCodes second = Canonical(t2, len);
    TBitOut out;
    int64_t carry = 0, pnum = 0;
    int base[2] = {512, 512};
    int diffs[64];
    for (size_t blk = 0; blk < S.size(); blk += 64) {
        for (int i = 0; i < 64; ++i) {
            if (pnum++ % W == 0)
                base[0] = base[1] = 512;
            const int v = S[blk + static_cast<size_t>(i)];
            diffs[i] = v - base[i & 1];
            base[i & 1] = v;
        }
        const int d0 = static_cast<int>(diffs[0] - carry);
        carry = diffs[0];
        PutDiff(out, first, d0);
        int last = 0;
        for (int i = 0; i < 64; ++i)
            if (diffs[i])
                last = i;
        int i = 1;
        while (i <= last) {
            int run = 0;
            while (diffs[i] == 0 && run < 15) {
                ++run;
                ++i;
            }
            PutDiff(out, second, diffs[i], run);
            ++i;
        }
        if (last < 63)
            out.Put(second.Code[0], second.Len[0]);
    }
    std::string d(540, '\0');
    return d + out.Finish();
}

struct TSetup {
    int W, H;
    std::string Lj, Canon, Unpacked, Packed12;
    std::string E950;
};

TSetup& Setup()
{
    static TSetup s = [] {
        TSetup t;
        t.W = KXBenchSize(3088, 512);
        t.H = KXBenchSize(2056, 256);
        const std::vector<int> s12 = Sensor(t.W, t.H, 12);
        t.Lj = LosslessJpeg(t.W, t.H, s12);
        const std::vector<int> s10 = Sensor(t.W, t.H, 10);
        t.Canon = CanonCompressed(t.W, s10);
        return t;
    }();
    return s;
}

std::unique_ptr<TCameraRAWState> StateOn(TStream* M, int W, int H, int RawWidth)
{
    auto s = std::make_unique<TCameraRAWState>();
    s->Stream = M;
    s->Width = W;
    s->Height = H;
    s->RawWidth = RawWidth;
    s->RawHeight = H;
    s->IWidth = W;
    s->IHeight = H;
    s->Filters = 0x94949494;
    s->Colors = 3;
    s->Image.assign(static_cast<size_t>(W) * H, TRawPixel{});
    return s;
}

class TStringStream : public TStream {
public:
    explicit TStringStream(const std::string& S) : FData(S) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, static_cast<int64_t>(FData.size()) - FPos));
        std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(n));
        FPos += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        FPos = Origin == soBeginning ? Offset : Origin == soCurrent ? FPos + Offset : static_cast<int64_t>(FData.size()) + Offset;
        return FPos;
    }
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }

private:
    const std::string& FData;
    int64_t FPos = 0;
};

// ---- the whole reader ----

// A CIFF file of the 3152-column Canon rule (3088 x 2056 visible): the heap from 26 holds
// the coded sensor from 540 (no low bits), then the make and model and the sensor size,
// then the record table and its offset.
struct TCrw {
    std::string File;
};

void PutLe(std::string& S, uint32_t V, int Bytes)
{
    for (int i = 0; i < Bytes; ++i)
        S += static_cast<char>(V >> (8 * i) & 0xFF);
}

TCrw& Crw()
{
    static TCrw c = [] {
        TCrw t;
        const int rw = 3152, rh = 2072;
        const std::string coded = CanonCompressed(rw, Sensor(rw, rh, 10));
        std::string heap = coded.substr(26);
        std::string table;
        const auto record = [&](uint16_t Type, const std::string& Data) {
            PutLe(table, Type, 2);
            PutLe(table, static_cast<uint32_t>(Data.size()), 4);
            PutLe(table, static_cast<uint32_t>(heap.size()), 4);
            heap += Data;
            if (heap.size() % 2)
                heap += '\0';
        };
        record(0x080A, std::string("Canon\0Canon EOS 10D\0", 20));
        std::string size(2, '\0');
        PutLe(size, rw, 2);
        PutLe(size, rh, 2);
        size.append(8, '\0');
        record(0x1031, size);
        const uint32_t at = static_cast<uint32_t>(heap.size());
        PutLe(heap, 2, 2);
        heap += table;
        PutLe(heap, at, 4);
        t.File = std::string("II\x1a\0\0\0HEAPCCDR\x01\0\x02\0", 18) + std::string(8, '\0') + heap;
        return t;
    }();
    return c;
}

void ReadWhole(const std::string& File, TKXBitmap& B)
{
    TStringStream m(File);
    TIOParamsVals params;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    KXReadCameraRAWStream(&m, &B, params, progress, false);
}

// The reader's stages called one after the other on a plain byte array.
void Stages(const std::string& File, TKXBitmap& B)
{
    TStringStream m(File);
    auto S = std::make_unique<TCameraRAWState>();
    S->Stream = &m;
    S->ClearDecoders();
    if (identify(*S) != 0)
        return;
    S->Image.assign(static_cast<size_t>(S->Height) * static_cast<size_t>(S->Width), TRawPixel{});
    S->IHeight = S->Height;
    S->IWidth = S->Width;
    canon_compressed_load_raw(*S);
    scale_colors(*S);
    S->Trim = 1;
    vng_interpolate(*S);
    convert_to_rgb(*S);
    write_ppm(*S, &B);
}

void BM_ours_reader(benchmark::State& st)
{
    const TCrw& c = Crw();
    for (auto _ : st) {
        TKXBitmap b;
        ReadWhole(c.File, b);
        benchmark::DoNotOptimize(b.GetScanLine(0));
    }
}

void BM_plain_reader(benchmark::State& st)
{
    const TCrw& c = Crw();
    for (auto _ : st) {
        TKXBitmap b;
        Stages(c.File, b);
        benchmark::DoNotOptimize(b.GetScanLine(0));
    }
}

// ---- lossless JPEG ----

void BM_ours_ljpeg(benchmark::State& st)
{
    TSetup& s = Setup();
    TStringStream m(s.Lj);
    auto S = StateOn(&m, s.W, s.H, s.W);
    for (auto _ : st) {
        m.Seek(0, soBeginning);
        lossless_jpeg_load_raw(*S);
        benchmark::DoNotOptimize(S->Image.data());
    }
}

void BM_plain_ljpeg(benchmark::State& st)
{
    TSetup& s = Setup();
    auto trees = std::make_unique<TCameraRAWState>();
    RawClearDecoders(*trees);
    const int32_t r0 = RawMakeDecoder(*trees, kLjTable, sizeof kLjTable);
    const int32_t r1 = RawMakeDecoder(*trees, kLjTable, sizeof kLjTable);
    const size_t body = s.Lj.find("\xff\xda") + 12;
    auto out = StateOn(nullptr, s.W, s.H, s.W);
    for (auto _ : st) {
        rawref::PlainLosslessJpeg(*trees, r0, r1, reinterpret_cast<const uint8_t*>(s.Lj.data()) + body,
                                  s.Lj.size() - body, s.H, s.W, s.W, *out);
        benchmark::DoNotOptimize(out->Image.data());
    }
}

// ---- Canon ----

void BM_ours_canon(benchmark::State& st)
{
    TSetup& s = Setup();
    TStringStream m(s.Canon);
    auto S = StateOn(&m, s.W, s.H, s.W);
    for (auto _ : st) {
        m.Seek(0, soBeginning);
        canon_compressed_load_raw(*S);
        benchmark::DoNotOptimize(S->Image.data());
    }
}

void BM_plain_canon(benchmark::State& st)
{
    TSetup& s = Setup();
    auto trees = std::make_unique<TCameraRAWState>();
    RawClearDecoders(*trees);
    size_t len = 0;
    const uint8_t* t1 = RawCanonTable(0, 0, &len);
    const int32_t a = RawMakeDecoder(*trees, t1, len);
    const uint8_t* t2 = RawCanonTable(0, 1, &len);
    const int32_t b = RawMakeDecoder(*trees, t2, len);
    auto out = StateOn(nullptr, s.W, s.H, s.W);
    for (auto _ : st) {
        rawref::PlainCanon(*trees, a, b, reinterpret_cast<const uint8_t*>(s.Canon.data()) + 540, s.Canon.size() - 540,
                           s.H, s.W, *out);
        benchmark::DoNotOptimize(out->Image.data());
    }
}

// ---- unpacked and packed rows ----

struct TRows {
    int W, H;
    std::string Be16, P12;
};

TRows& Rows()
{
    static TRows r = [] {
        TRows t;
        t.W = KXBenchSize(4000, 512);
        t.H = KXBenchSize(3000, 256);
        std::mt19937 rng(3);
        t.Be16.resize(static_cast<size_t>(t.W) * t.H * 2);
        for (auto& c : t.Be16)
            c = static_cast<char>(rng());
        t.P12.resize(static_cast<size_t>(t.W) * t.H * 3 / 2 + 16);
        for (auto& c : t.P12)
            c = static_cast<char>(rng());
        return t;
    }();
    return r;
}

void BM_ours_unpacked(benchmark::State& st)
{
    TRows& r = Rows();
    TStringStream m(r.Be16);
    auto S = StateOn(&m, r.W, r.H, r.W);
    for (auto _ : st) {
        m.Seek(0, soBeginning);
        be_high_12_load_raw(*S);
        benchmark::DoNotOptimize(S->Image.data());
    }
}

void BM_plain_unpacked(benchmark::State& st)
{
    TRows& r = Rows();
    auto out = StateOn(nullptr, r.W, r.H, r.W);
    for (auto _ : st) {
        rawref::PlainUnpacked(reinterpret_cast<const uint8_t*>(r.Be16.data()), r.H, r.W, r.W, 2, *out);
        benchmark::DoNotOptimize(out->Image.data());
    }
}

void BM_ours_packed12(benchmark::State& st)
{
    TRows& r = Rows();
    TStringStream m(r.P12);
    auto S = StateOn(&m, r.W, r.H, r.W * 3 / 2);
    for (auto _ : st) {
        m.Seek(0, soBeginning);
        packed_12_load_raw(*S);
        benchmark::DoNotOptimize(S->Image.data());
    }
}

void BM_plain_packed12(benchmark::State& st)
{
    TRows& r = Rows();
    auto out = StateOn(nullptr, r.W, r.H, r.W * 3 / 2);
    for (auto _ : st) {
        rawref::PlainPacked12(reinterpret_cast<const uint8_t*>(r.P12.data()), r.P12.size(), r.H, r.W, r.W * 3 / 2, *out);
        benchmark::DoNotOptimize(out->Image.data());
    }
}

// ---- colour stages ----

std::unique_ptr<TCameraRAWState> Mosaic()
{
    TRows& r = Rows();
    auto S = StateOn(nullptr, r.W, r.H, r.W);
    std::mt19937 rng(5);
    for (int y = 0; y < r.H; ++y)
        for (int x = 0; x < r.W; ++x)
            S->Image[static_cast<size_t>(y) * r.W + x][static_cast<size_t>(FC(*S, y, x))] = static_cast<uint16_t>(rng() % 0x3000 + 1);
    S->UseAutoWB = 1;
    return S;
}

// Times Stage on a fresh copy of Base each time.
void TimeStage(benchmark::State& st, const TCameraRAWState& Base, void (*Stage)(TCameraRAWState&))
{
    for (auto _ : st) {
        st.PauseTiming();
        auto S = std::make_unique<TCameraRAWState>(Base);
        st.ResumeTiming();
        Stage(*S);
        benchmark::DoNotOptimize(S->Image.data());
    }
}

void BM_ours_scale(benchmark::State& st) { TimeStage(st, *Mosaic(), scale_colors); }

void BM_ours_vng(benchmark::State& st) { TimeStage(st, *Mosaic(), vng_interpolate); }

void BM_plain_vng(benchmark::State& st) { TimeStage(st, *Mosaic(), rawref::PlainBilinear); }

void BM_ours_convert(benchmark::State& st)
{
    auto base = Mosaic();
    vng_interpolate(*base);
    base->Trim = 1;
    TimeStage(st, *base, convert_to_rgb);
}

class TRawRatios : public TKXFastestReporter {
public:
    TRawRatios() : TKXFastestReporter(true) {}
    void Finalize() override
    {
        TKXFastestReporter::Finalize();
        const auto r = FBest.find("BM_ours_reader"), p = FBest.find("BM_plain_reader");
        if (r != FBest.end() && p != FBest.end() && p->second > 0)
            std::printf("%-10s ours %9.2f ms  stages %9.2f ms  ratio %.3fx (at most 1.15)\n", "reader", r->second,
                        p->second, r->second / p->second);
        for (const char* n : {"ljpeg", "canon", "unpacked", "packed12", "vng"}) {
            const auto o = FBest.find(std::string("BM_ours_") + n), p = FBest.find(std::string("BM_plain_") + n);
            if (o != FBest.end() && p != FBest.end() && o->second > 0)
                std::printf("%-10s ours %9.2f ms  plain %9.2f ms  speed-up %.2fx\n", n, o->second, p->second,
                            p->second / o->second);
        }
        for (const char* n : {"scale", "convert"}) {
            const auto o = FBest.find(std::string("BM_ours_") + n);
            if (o != FBest.end())
                std::printf("%-10s ours %9.2f ms\n", n, o->second);
        }
    }
};

// Our routines and the plain transcriptions must agree before anything is timed.
bool Check()
{
    TSetup& s = Setup();
    {
        TStringStream m(s.Lj);
        auto S = StateOn(&m, s.W, s.H, s.W);
        lossless_jpeg_load_raw(*S);
        auto trees = std::make_unique<TCameraRAWState>();
        RawClearDecoders(*trees);
        const int32_t r0 = RawMakeDecoder(*trees, kLjTable, sizeof kLjTable);
        const int32_t r1 = RawMakeDecoder(*trees, kLjTable, sizeof kLjTable);
        const size_t body = s.Lj.find("\xff\xda") + 12;
        auto out = StateOn(nullptr, s.W, s.H, s.W);
        rawref::PlainLosslessJpeg(*trees, r0, r1, reinterpret_cast<const uint8_t*>(s.Lj.data()) + body, s.Lj.size() - body,
                                  s.H, s.W, s.W, *out);
        if (S->Image != out->Image)
            return std::fprintf(stderr, "lossless JPEG differs\n"), false;
    }
    {
        TStringStream m(s.Canon);
        auto S = StateOn(&m, s.W, s.H, s.W);
        canon_compressed_load_raw(*S);
        auto trees = std::make_unique<TCameraRAWState>();
        RawClearDecoders(*trees);
        size_t len = 0;
        const uint8_t* t1 = RawCanonTable(0, 0, &len);
        const int32_t a = RawMakeDecoder(*trees, t1, len);
        const uint8_t* t2 = RawCanonTable(0, 1, &len);
        const int32_t b = RawMakeDecoder(*trees, t2, len);
        auto out = StateOn(nullptr, s.W, s.H, s.W);
        rawref::PlainCanon(*trees, a, b, reinterpret_cast<const uint8_t*>(s.Canon.data()) + 540, s.Canon.size() - 540, s.H,
                           s.W, *out);
        if (S->Image != out->Image)
            return std::fprintf(stderr, "Canon differs\n"), false;
    }
    {
        auto a = Mosaic();
        auto b = std::make_unique<TCameraRAWState>(*a);
        vng_interpolate(*a);
        rawref::PlainBilinear(*b);
        if (a->Image != b->Image)
            return std::fprintf(stderr, "interpolation differs\n"), false;
    }
    {
        TKXBitmap a, b;
        ReadWhole(Crw().File, a);
        Stages(Crw().File, b);
        if (a.GetWidth() != 3086 || a.GetHeight() != 2054 || b.GetWidth() != a.GetWidth() ||
            b.GetHeight() != a.GetHeight())
            return std::fprintf(stderr, "reader sizes differ\n"), false;
        for (int y = 0; y < a.GetHeight(); ++y)
            if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), static_cast<size_t>(a.GetWidth()) * 3) != 0)
                return std::fprintf(stderr, "reader differs from its stages\n"), false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!Check())
        return 1;
    for (auto [name, fn] : std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
             {"BM_ours_ljpeg", BM_ours_ljpeg},       {"BM_plain_ljpeg", BM_plain_ljpeg},
             {"BM_ours_canon", BM_ours_canon},       {"BM_plain_canon", BM_plain_canon},
             {"BM_ours_unpacked", BM_ours_unpacked}, {"BM_plain_unpacked", BM_plain_unpacked},
             {"BM_ours_packed12", BM_ours_packed12}, {"BM_plain_packed12", BM_plain_packed12},
             {"BM_ours_scale", BM_ours_scale},       {"BM_ours_vng", BM_ours_vng},
             {"BM_plain_vng", BM_plain_vng},         {"BM_ours_convert", BM_ours_convert},
             {"BM_ours_reader", BM_ours_reader},     {"BM_plain_reader", BM_plain_reader}})
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Repetitions(3);
    benchmark::Initialize(&argc, argv);
    TRawRatios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
