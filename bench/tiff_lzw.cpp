// The TIFF LZW coder beside libtiff in memory (TIFFClientOpen), in pixels per second:
// TIFFLZWDecompress row by row over libtiff's strips against TIFFReadEncodedStrip, and
// TIFFLZWCompress against TIFFWriteEncodedStrip, strips of 64 rows. Cases: a photo-like
// 1024 x 768 RGB picture, 1024 x 768 RGB noise and a 4096 x 4096 two-valued 8-bit
// picture (small sizes with KX_BENCH_SMALL=1). Also a 2480 x 3508 Group 4 page decoded
// by CCITT3_2D_GetLine against libtiff, and encoded by CCITTHuffmanPutLineG4. Files are
// opened and their directories read outside the timed part. The decoders write into one
// buffer kept between runs; the encoders into new memory each run (ours a memory stream a
// strip, libtiff a new file in memory). After the table: the speed of ours relative to
// libtiff's, and both encoders' sizes.
#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>


#include "bench_common.h"
#include "libtiff_mem.h"
#include "codecs/ccitt/ccitt.h"
#include "codecs/lzw/tifflzw.h"
#include "platform/stream.h"

namespace {

constexpr int kRowsPerStrip = 64;

enum class TKind { LZW, G4 };

struct TCase {
    std::string Name;
    TKind Kind = TKind::LZW;
    int W = 0, H = 0, Spp = 1;
    std::vector<uint8_t> Pixels;   // LZW: bytes of the rows; G4: packed rows, 1 bits black
    std::vector<uint8_t> LibFile;  // the TIFF libtiff wrote
    std::vector<std::vector<uint8_t>> LibStrips;
    size_t LibSize = 0, OursSize = 0;  // coded bytes of all strips

    size_t RowBytes() const { return Kind == TKind::G4 ? size_t(W + 7) / 8 : size_t(W) * size_t(Spp); }
    double PixelCount() const { return double(W) * double(H); }
};

// A text page: lines of glyph-like strokes with margins, 1 bits black.
std::vector<uint8_t> TextPage(int w, int h)
{
    const size_t rb = size_t(w + 7) / 8;
    std::vector<uint8_t> p(rb * size_t(h), 0);
    for (int y = 150; y < h - 150; ++y) {
        const int line = y / 48, row = y % 48;
        if (row >= 30)
            continue;
        for (int x = 150; x < w - 150; ++x) {
            const int glyph = x / 22, col = x % 22;
            const uint32_t g = uint32_t(glyph) * 2654435761u ^ uint32_t(line) * 40503u;
            if ((g >> 28) == 0 || col >= 16)
                continue;  // spaces between words and glyphs
            const bool stem = col < 3 && ((g >> 3) & 1);
            const bool bar = (row < 3 || (row > 13 && row < 17) || row > 26) && ((g >> (row / 10 + 5)) & 1);
            const bool diag = std::abs(col - row / 2) < 2 && ((g >> 9) & 1);
            if (stem || bar || diag)
                p[size_t(y) * rb + size_t(x) / 8] |= uint8_t(0x80 >> (x & 7));
        }
    }
    return p;
}

// ---------------------------------------------------------------------------
// libtiff on memory

using TMemFile = kxbenchtiff::TMem;

TIFF* MemOpen(TMemFile& F, const char* Mode) { return kxbenchtiff::Open(F, Mode, true); }

void SetFields(TIFF* t, const TCase& C)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(C.W));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(C.H));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(C.Kind == TKind::G4 ? C.H : kRowsPerStrip));
    if (C.Kind == TKind::G4) {
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    } else {
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, C.Spp);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, C.Spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    }
}

int StripCount(const TCase& C)
{
    const int rps = C.Kind == TKind::G4 ? C.H : kRowsPerStrip;
    return (C.H + rps - 1) / rps;
}

int StripRows(const TCase& C, int Strip)
{
    const int rps = C.Kind == TKind::G4 ? C.H : kRowsPerStrip;
    return std::min(rps, C.H - Strip * rps);
}

bool LibWriteStrips(TIFF* t, const TCase& C)
{
    for (int s = 0; s < StripCount(C); ++s) {
        const size_t at = size_t(s) * size_t(C.Kind == TKind::G4 ? C.H : kRowsPerStrip) * C.RowBytes();
        if (TIFFWriteEncodedStrip(t, uint32_t(s), const_cast<uint8_t*>(C.Pixels.data() + at),
                                  tmsize_t(size_t(StripRows(C, s)) * C.RowBytes())) < 0)
            return false;
    }
    return true;
}

bool LibReadStrips(TIFF* t, const TCase& C, uint8_t* Out)
{
    size_t at = 0;
    for (int s = 0; s < StripCount(C); ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(t, uint32_t(s), Out + at, -1);
        if (n < 0)
            return false;
        at += size_t(n);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Ours, strip by strip and row by row as the TIFF reader and writer drive them

bool OursDecode(const TCase& C, const std::vector<std::vector<uint8_t>>& Strips, uint8_t* Out)
{
    const size_t rb = C.RowBytes();
    uint8_t* dst = Out;
    if (C.Kind == TKind::G4) {
        std::vector<uint8_t> ref(rb), row(rb);
        for (const auto& s : Strips) {
            std::fill(ref.begin(), ref.end(), 0xFF);
            int64_t pos = 0;
            for (int y = 0; y < C.H; ++y) {
                pos = Tifccitt::CCITT3_2D_GetLine(row.data(), s.data(), int64_t(s.size()), C.W, ref.data(), pos, 1, false);
                for (size_t i = 0; i < rb; ++i)
                    dst[i] = uint8_t(~row[i]);
                dst += rb;
            }
        }
        return true;
    }
    for (size_t k = 0; k < Strips.size(); ++k) {
        intptr_t st = 0;
        for (int y = 0; y < StripRows(C, int(k)); ++y) {
            const uint8_t* r =
                Tiflzw::TIFFLZWDecompress(Strips[k].data(), int64_t(Strips[k].size()), int(rb), st);
            if (!r) {
                Tiflzw::TIFFLZWDecompress(nullptr, 0, 0, st);
                return false;
            }
            std::memcpy(dst, r, rb);
            dst += rb;
        }
        Tiflzw::TIFFLZWDecompress(nullptr, 0, 0, st);
    }
    return true;
}

std::vector<std::vector<uint8_t>> OursEncode(const TCase& C)
{
    std::vector<std::vector<uint8_t>> strips;
    const size_t rb = C.RowBytes();
    for (int k = 0; k < StripCount(C); ++k) {
        TMemoryStream s;
        const int y0 = k * (C.Kind == TKind::G4 ? C.H : kRowsPerStrip);
        if (C.Kind == TKind::G4) {
            std::atomic<bool> aborting{false};
            uint8_t partial = 0;
            int bits = 0;
            std::vector<uint8_t> ref;
            for (int y = y0; y < y0 + StripRows(C, k); ++y)
                Tifccitt::CCITTHuffmanPutLineG4(C.Pixels.data() + size_t(y) * rb, C.W, &s, partial, bits, ref,
                                                aborting, 1);
            Tifccitt::CCITTHuffmanPutLineG4(nullptr, C.W, &s, partial, bits, ref, aborting, 1);
        } else {
            intptr_t st = 0;
            for (int y = y0; y < y0 + StripRows(C, k); ++y)
                Tiflzw::TIFFLZWCompress(C.Pixels.data() + size_t(y) * rb, int(rb), &s, st);
            Tiflzw::TIFFLZWCompress(nullptr, 0, &s, st);
        }
        const auto* m = static_cast<const uint8_t*>(s.Memory());
        strips.emplace_back(m, m + s.GetSize());
    }
    return strips;
}

// ---------------------------------------------------------------------------
// The cases, made once and checked both ways before anything is timed.

std::string PrepareCase(TCase& C)
{
    TMemFile f;
    TIFF* t = MemOpen(f, "w");
    if (!t)
        return "libtiff could not open a memory file";
    SetFields(t, C);
    const bool ok = LibWriteStrips(t, C);
    TIFFClose(t);
    if (!ok)
        return "TIFFWriteEncodedStrip failed";
    C.LibFile = f.Bytes;

    // libtiff's strips as they lie in the file.
    TMemFile in{C.LibFile, 0};
    t = MemOpen(in, "r");
    if (!t)
        return "libtiff could not read its file";
    uint64_t *offsets = nullptr, *counts = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    C.LibSize = 0;
    for (int s = 0; s < StripCount(C); ++s) {
        C.LibStrips.emplace_back(C.LibFile.begin() + long(offsets[s]), C.LibFile.begin() + long(offsets[s] + counts[s]));
        C.LibSize += counts[s];
    }
    TIFFClose(t);

    std::vector<uint8_t> px(C.Pixels.size());
    if (!OursDecode(C, C.LibStrips, px.data()) || px != C.Pixels)
        return "ours disagrees with libtiff's strips";

    // libtiff on our strips, written raw in place of its own.
    const auto ours = OursEncode(C);
    C.OursSize = 0;
    TMemFile mixed;
    t = MemOpen(mixed, "w");
    SetFields(t, C);
    for (size_t s = 0; s < ours.size(); ++s) {
        C.OursSize += ours[s].size();
        TIFFWriteRawStrip(t, uint32_t(s), const_cast<uint8_t*>(ours[s].data()), tmsize_t(ours[s].size()));
    }
    TIFFClose(t);
    TMemFile back{mixed.Bytes, 0};
    t = MemOpen(back, "r");
    std::fill(px.begin(), px.end(), 0);
    const bool got = t && LibReadStrips(t, C, px.data());
    if (t)
        TIFFClose(t);
    if (!got || px != C.Pixels)
        return "libtiff disagrees with our strips";
    return "";
}

std::vector<TCase>& Cases()
{
    static std::vector<TCase> all;
    return all;
}

void MakeCases()
{
    const bool small = KXBenchSmall();
    const int pw = small ? 96 : 1024, ph = small ? 64 : 768, tw = small ? 160 : 4096;
    auto add = [&](const char* Name, TKind Kind, int w, int h, int Spp, std::vector<uint8_t> Px) {
        TCase c;
        c.Name = std::string(Name) + "/" + std::to_string(w) + "x" + std::to_string(h);
        c.Kind = Kind;
        c.W = w;
        c.H = h;
        c.Spp = Spp;
        c.Pixels = std::move(Px);
        Cases().push_back(std::move(c));
    };
    add("PhotoRGB", TKind::LZW, pw, ph, 3, KXBenchPhotoLike(pw, ph, 3));
    add("NoiseRGB", TKind::LZW, pw, ph, 3, KXBenchNoiseBytes(size_t(pw) * size_t(ph) * 3));
    add("TwoValued8", TKind::LZW, tw, tw, 1, KXBenchTwoColour(tw, tw, 255));
    const int gw = small ? 620 : 2480, gh = small ? 877 : 3508;
    add("G4Page", TKind::G4, gw, gh, 1, TextPage(gw, gh));
}

void SetRate(benchmark::State& State, const TCase& C)
{
    State.counters["px/s"] = benchmark::Counter(C.PixelCount(), benchmark::Counter::kIsIterationInvariantRate);
}

// ---------------------------------------------------------------------------
// The timed parts

void DecodeOurs(benchmark::State& State, TCase* C)
{
    std::vector<uint8_t> px(C->Pixels.size());
    for (auto _ : State) {
        if (!OursDecode(*C, C->LibStrips, px.data())) {
            State.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
    SetRate(State, *C);
}

void DecodeLibtiff(benchmark::State& State, TCase* C)
{
    std::vector<uint8_t> px(C->Pixels.size());
    TMemFile in{C->LibFile, 0};
    TIFF* t = MemOpen(in, "r");
    for (auto _ : State) {
        if (!t || !LibReadStrips(t, *C, px.data())) {
            State.SkipWithError("TIFFReadEncodedStrip failed");
            break;
        }
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
    if (t)
        TIFFClose(t);
    SetRate(State, *C);
}

void EncodeOurs(benchmark::State& State, TCase* C)
{
    for (auto _ : State) {
        auto strips = OursEncode(*C);
        benchmark::DoNotOptimize(strips.data());
        benchmark::ClobberMemory();
    }
    SetRate(State, *C);
    State.counters["bytes"] = double(C->OursSize);
}

void EncodeLibtiff(benchmark::State& State, TCase* C)
{
    for (auto _ : State) {
        State.PauseTiming();
        TMemFile f;
        TIFF* t = MemOpen(f, "w");
        if (t)
            SetFields(t, *C);
        State.ResumeTiming();
        if (!t || !LibWriteStrips(t, *C)) {
            State.SkipWithError("TIFFWriteEncodedStrip failed");
            if (t)
                TIFFClose(t);
            break;
        }
        benchmark::ClobberMemory();
        State.PauseTiming();
        TIFFClose(t);
        State.ResumeTiming();
    }
    SetRate(State, *C);
    State.counters["bytes"] = double(C->LibSize);
}

// Prints how ours compares, from the fastest repetition of each by CPU time.
class TRatioReporter : public TKXFastestReporter {
public:
    TRatioReporter() : TKXFastestReporter(true) {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nFastest repetition by CPU time; speed of ours relative to libtiff (>= 0.8 wanted):\n");
        for (const TCase& c : Cases())
            for (const char* kind : {"Decode", "Encode"}) {
                const auto ours = FBest.find(std::string(kind) + "Ours/" + c.Name);
                const auto lib = FBest.find(std::string(kind) + "Libtiff/" + c.Name);
                if (ours == FBest.end() || lib == FBest.end() || ours->second <= 0)
                    continue;
                // Times are in the benchmarks' unit (milliseconds).
                const double px = c.PixelCount();
                std::printf("%s %-20s ours %8.1f Mpx/s  libtiff %8.1f Mpx/s  ratio %.2fx", kind, c.Name.c_str(),
                            px / ours->second / 1e3, px / lib->second / 1e3, lib->second / ours->second);
                if (std::string(kind) == "Encode")
                    std::printf("  bytes ours %zu libtiff %zu", c.OursSize, c.LibSize);
                std::printf("\n");
            }
    }

};

void Quiet(const char*, const char*, va_list) {}

}  // namespace

int main(int argc, char** argv)
{
    TIFFSetWarningHandler(Quiet);
    MakeCases();
    TRatioReporter reporter;
    return KXRunCases<TCase>(argc, argv, Cases(), PrepareCase,
                             {{"DecodeLibtiff", DecodeLibtiff}, {"DecodeOurs", DecodeOurs},
                              {"EncodeLibtiff", EncodeLibtiff}, {"EncodeOurs", EncodeOurs}},
                             reporter);
}
