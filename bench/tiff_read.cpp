// The TIFF reader beside libtiff on the same files in memory: TIFFReadStream of a whole
// page (tags, decoding, predictor, conversion into the image) against libtiff's
// TIFFReadEncodedStrip over every strip, the directory read outside libtiff's loop.
// Cases: a 4000 x 3000 RGB LZW page with the horizontal predictor in strips of 64 rows,
// a 2480 x 3508 Group 4 page, and a 4000 x 3000 uncompressed RGB page in one-row strips;
// then pages whose strips name the same bytes of the file over and over, each count running
// to the file's end, as a hostile file may lay them: 100,000 one-pixel strips all at one
// offset, at two offsets in turn (A B A B ...), at 16 offsets in turn, and at offsets one
// byte apart; and pages whose strips or tiles all name one block, as a hostile file lays
// them: 250,000 (and 100,000) one-row PackBits strips naming 500 KB (400 KB) of no-op bytes
// and the row's literal, 65,000 PackBits tiles of 16 x 16 naming 500 KB of no-op bytes and
// the tile, 4,096 one-row strips naming an uncompressed block of 64 MiB + 64 KiB (past the
// bytes kept at once) and of 64 MiB - 64 KiB, 4,096 PackBits strips naming 64 MiB + 64 KiB of
// no-op bytes, and 100,000 PackBits strips naming 500 KB of no-op bytes each with a count one
// byte more than the last (no two the same bytes: the page stops at its share of bytes read
// and decoded). libtiff decodes every strip's no-op bytes anew (minutes a page) and reads no
// tiles through its strip calls: those run ours alone (small sizes with KX_BENCH_SMALL=1).
// Beside the time, "read/file" is the bytes our reader read from its stream over the file's
// size. Both sides write the page into fresh
// memory each time, as a read makes a new image: ours into its image, libtiff each strip into
// its place in a block taken as an image's pixels are (zeroed, large pages asked for). Five
// repetitions of each, interleaved; after the table, the fastest of each side and ours
// relative to libtiff.
#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_common.h"
#include "counting_stream.h"
#include "libtiff_mem.h"
#include "codecs/ioparams.h"
#include "codecs/tiff/tiff.h"
#include "core/mask.h"
#include "core/streams.h"
#include "codecs/lzw/tifflzw.h"

namespace {

using kxbenchtiff::Open;
using kxbenchtiff::TMem;

struct TCase {
    std::string Name;
    int W = 0, H = 0;
    TMem File;
    bool Libtiff = true;  // libtiff reads it too
    bool MayStop = false;  // our read may stop at the page's share of bytes read and decoded
};

uint32_t Next(uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// A W x H page of 8-bit RGB samples, interleaved, opened for writing into File with the
// compression and the rows a strip given.
TIFF* OpenRgbPage(TMem& File, int W, int H, int Compression, int RowsPerStrip)
{
    TIFF* t = Open(File, "w");
    kxbenchtiff::SetRgbPage(t, W, H, Compression, RowsPerStrip);
    return t;
}

TCase MakeLzw(int W, int H)
{
    TCase c{"lzw_predictor_rgb", W, H, {}};
    TIFF* t = OpenRgbPage(c.File, W, H, COMPRESSION_LZW, 64);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    std::vector<uint8_t> row(size_t(W) * 3);
    uint32_t s = 11;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) {
                const double v = 128 + 60 * std::sin((x + 40 * k) / 97.0) + 50 * std::cos((y - 30 * k) / 71.0);
                row[size_t(x) * 3 + size_t(k)] = uint8_t(std::clamp(int(v) + int(Next(s) % 5) - 2, 0, 255));
            }
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
    return c;
}

TCase MakeG4(int W, int H)
{
    TCase c{"g4_page", W, H, {}};
    TIFF* t = Open(c.File, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, H);
    // A page of text: lines of word-sized black blocks with small gaps.
    std::vector<uint8_t> row(size_t(W + 7) / 8);
    uint32_t s = 5;
    std::vector<int> words;
    for (int y = 0; y < H; ++y) {
        std::fill(row.begin(), row.end(), 0);
        const int line = y / 50, inLine = y % 50;
        if (inLine == 0) {
            words.clear();
            for (int x = 150; x < W - 150;) {
                const int len = 20 + int(Next(s) % 120);
                words.push_back(x);
                words.push_back(std::min(x + len, W - 150));
                x += len + 15 + int(Next(s) % 20);
            }
        }
        if (inLine >= 10 && inLine < 32 && line % 12 != 11)
            for (size_t i = 0; i + 1 < words.size(); i += 2)
                for (int x = words[i]; x < words[i + 1]; ++x)
                    if ((x * 7 + y * 3) % 11 < 8)
                        row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
    return c;
}

TCase MakeUncompressed(int W, int H)
{
    TCase c{"none_rgb_row_strips", W, H, {}};
    TIFF* t = OpenRgbPage(c.File, W, H, COMPRESSION_NONE, 1);
    std::vector<uint8_t> row(size_t(W) * 3);
    uint32_t s = 7;
    for (int y = 0; y < H; ++y) {
        for (uint8_t& b : row)
            b = uint8_t(Next(s));
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
    return c;
}

// A grey page of N blocks, compressed with Compression: one-row strips one pixel wide, or
// (Tiles) tiles of 16 x 16 in a column. Block at byte 8, then the directory and the blocks'
// offsets and counts: block i starts at byte At(i) of Block and counts Count(i, the file's
// size) bytes.
TCase MakeBlocks(const std::string& Name, int N, const std::vector<uint8_t>& Block, int Compression, bool Tiles,
                 const std::function<uint32_t(uint32_t)>& At, const std::function<uint32_t(uint32_t, uint32_t)>& Count)
{
    TCase c{Name, Tiles ? 16 : 1, Tiles ? 16 * N : N, {}};
    c.Libtiff = Compression == 1;
    const uint32_t n = uint32_t(N);
    const uint16_t entries = Tiles ? 10 : 9;
    const uint32_t ifd = uint32_t(8 + Block.size() + Block.size() % 2), arrays = ifd + 2 + 12 * entries + 4,
                   size = arrays + 8 * n;
    std::vector<uint8_t>& f = c.File.Bytes;
    auto put = [&](uint32_t V, int Bytes) {
        for (int k = 0; k < Bytes; ++k)
            f.push_back(uint8_t(V >> (8 * k)));
    };
    f = {'I', 'I', 42, 0};
    put(ifd, 4);
    f.insert(f.end(), Block.begin(), Block.end());
    f.resize(ifd);
    put(entries, 2);
    const uint16_t offsets = Tiles ? 324 : 273, counts = Tiles ? 325 : 279;
    std::vector<std::vector<uint32_t>> tags = {{256, 4, uint32_t(c.W)}, {257, 4, uint32_t(c.H)}, {258, 3, 8},
                                               {259, 3, uint32_t(Compression)}, {262, 3, 1}};
    if (Tiles)
        tags.insert(tags.end(), {{277, 3, 1}, {322, 3, 16}, {323, 3, 16}, {offsets, 4, 0}, {counts, 4, 0}});
    else
        tags.insert(tags.end(), {{offsets, 4, 0}, {277, 3, 1}, {278, 4, 1}, {counts, 4, 0}});
    for (const auto& e : tags) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[0] == offsets || e[0] == counts ? n : 1, 4);
        put(e[0] == offsets ? arrays : e[0] == counts ? arrays + 4 * n : e[2], 4);
    }
    put(0, 4);
    for (uint32_t i = 0; i < n; ++i)
        put(8 + At(i), 4);
    for (uint32_t i = 0; i < n; ++i)
        put(Count(i, size), 4);
    return c;
}

// A grey page one pixel wide of H one-row uncompressed strips naming Block bytes: strip i
// starts at byte At(i) of them and runs to the file's end.
TCase MakeSharedStrips(const std::string& Name, int H, size_t Block, uint32_t (*At)(uint32_t))
{
    std::vector<uint8_t> bytes(Block);
    for (size_t i = 0; i < Block; ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    return MakeBlocks(Name, H, bytes, 1, false, At, [At](uint32_t I, uint32_t Size) { return Size - 8 - At(I); });
}

// A grey page of N blocks that all name Block (MakeBlocks); each counts Block's size, or
// (Distinct) Block's size less N and one byte more than the block before.
TCase MakeOneBlock(const std::string& Name, int N, const std::vector<uint8_t>& Block, int Compression, bool Tiles,
                   bool Distinct = false)
{
    const uint32_t whole = uint32_t(Block.size()), n = uint32_t(N);
    TCase c = MakeBlocks(Name, N, Block, Compression, Tiles, [](uint32_t) { return 0u; },
                         [=](uint32_t I, uint32_t) { return Distinct ? whole - n + I : whole; });
    c.MayStop = Distinct;
    return c;
}

// NoOps PackBits no-op bytes, then the literal of Row, then Extra bytes.
std::vector<uint8_t> PackBitsNoOps(size_t NoOps, const std::vector<uint8_t>& Row, size_t Extra = 0)
{
    std::vector<uint8_t> b(NoOps, 0x80);
    b.push_back(uint8_t(Row.size() - 1));
    b.insert(b.end(), Row.begin(), Row.end());
    b.resize(b.size() + Extra, 'x');
    return b;
}

std::vector<TCase>& Cases()
{
    static std::vector<TCase> cases;
    return cases;
}

void BM_Ours(benchmark::State& St, const TCase* C)
{
    std::vector<uint8_t> bytes = C->File.Bytes;
    int64_t read = 0;
    bool stopped = false;
    for (auto _ : St) {
        TKXCountingStream s(bytes.data(), int64_t(bytes.size()));
        TKXBitmap image;
        TIOParamsVals params;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        std::unique_ptr<TKXMask> mask;
        int pages = 0;
        Tiffilt::TIFFReadStream(&image, &s, pages, &params, progress, false, mask, false, false, false);
        stopped = aborting;
        if ((aborting && !C->MayStop) || image.GetWidth() != C->W)
            St.SkipWithError("our read failed");
        benchmark::DoNotOptimize(image.GetScanLine(C->H - 1));
        read = s.Total;
    }
    St.counters["pixels/s"] = benchmark::Counter(double(C->W) * C->H, benchmark::Counter::kIsIterationInvariantRate);
    St.counters["read/file"] = double(read) / double(bytes.size());
    if (C->MayStop)
        St.counters["stopped"] = stopped;
}

void BM_Libtiff(benchmark::State& St, const TCase* C)
{
    TMem m = C->File;
    TIFF* t = Open(m, "r");
    const tmsize_t stripSize = TIFFStripSize(t);
    const uint32_t strips = TIFFNumberOfStrips(t);
    TKXBenchPixels page;
    for (auto _ : St) {
        page.Reset(size_t(stripSize) * strips);
        for (uint32_t i = 0; i < strips; ++i)
            if (TIFFReadEncodedStrip(t, i, page.get() + size_t(stripSize) * i, stripSize) < 0)
                St.SkipWithError("libtiff read failed");
        benchmark::DoNotOptimize(page.get());
    }
    TIFFClose(t);
    St.counters["pixels/s"] = benchmark::Counter(double(C->W) * C->H, benchmark::Counter::kIsIterationInvariantRate);
}

class TRatioReporter : public TKXFastestReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const TCase& c : Cases()) {
            const double ours = FBest["ours/" + c.Name], theirs = FBest["libtiff/" + c.Name];
            if (ours > 0 && theirs > 0)
                std::printf("%-20s ours %.3g ms, libtiff %.3g ms: ours at %.3gx libtiff's pixel rate"
                            " (%d x %d, %zu bytes)\n",
                            c.Name.c_str(), ours, theirs, theirs / ours, c.W, c.H, c.File.Bytes.size());
            else if (ours > 0)
                std::printf("%-20s ours %.3g ms (%d x %d, %zu bytes)\n", c.Name.c_str(), ours, c.W, c.H,
                            c.File.Bytes.size());
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Tiflzw::InstallTIFFLZWHooks();
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // images in memory, as libtiff's buffer is
    TIFFSetWarningHandler(nullptr);
    Cases().push_back(MakeLzw(KXBenchSize(4000, 200), KXBenchSize(3000, 150)));
    Cases().push_back(MakeG4(KXBenchSize(2480, 248), KXBenchSize(3508, 350)));
    Cases().push_back(MakeUncompressed(KXBenchSize(4000, 200), KXBenchSize(3000, 150)));
    const int strips = KXBenchSize(100000, 2000);
    Cases().push_back(MakeSharedStrips("shared_one_offset", strips, 16, [](uint32_t) { return 0u; }));
    Cases().push_back(MakeSharedStrips("shared_two_offsets", strips, 16, [](uint32_t i) { return i % 2; }));
    Cases().push_back(MakeSharedStrips("shared_16_offsets", strips, 16, [](uint32_t i) { return i % 16; }));
    Cases().push_back(MakeSharedStrips("overlapping_to_end", strips, size_t(strips), [](uint32_t i) { return i; }));
    const std::vector<uint8_t> one = {0x7f}, tileRows = [] {
        std::vector<uint8_t> t;
        for (int y = 0; y < 16; ++y) {  // a literal of 16 bytes a row
            t.push_back(15);
            for (int x = 0; x < 16; ++x)
                t.push_back(uint8_t(x * 16 + y));
        }
        return t;
    }();
    const size_t noOps = size_t(KXBenchSize(500000, 20000));
    Cases().push_back(MakeOneBlock("packbits_250k_one_block", KXBenchSize(250000, 2000), PackBitsNoOps(noOps, one),
                                   32773, false));
    Cases().push_back(MakeOneBlock("packbits_100k_one_block", KXBenchSize(100000, 2000),
                                   PackBitsNoOps(size_t(KXBenchSize(400000, 20000)), one), 32773, false));
    // The tile's rows, each its own literal: the no-op bytes, then the first row's header.
    std::vector<uint8_t> tileBlock(noOps, 0x80);
    tileBlock.insert(tileBlock.end(), tileRows.begin(), tileRows.end());
    Cases().push_back(MakeOneBlock("packbits_65k_tiles", KXBenchSize(65000, 2000), tileBlock, 32773, true));
    const size_t big = size_t(KXBenchSize(64 << 20, 1 << 20));
    std::vector<uint8_t> pattern(big + size_t(KXBenchSize(64 << 10, 4 << 10)));
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 7 + 3);
    Cases().push_back(MakeOneBlock("one_block_64mib_plus", 4096, pattern, 1, false));
    pattern.resize(big - size_t(KXBenchSize(64 << 10, 4 << 10)));
    Cases().push_back(MakeOneBlock("one_block_64mib_minus", 4096, pattern, 1, false));
    pattern.clear();
    pattern.shrink_to_fit();
    Cases().push_back(MakeOneBlock("packbits_64mib_plus", 4096,
                                   PackBitsNoOps(big + size_t(KXBenchSize(64 << 10, 4 << 10)), one), 32773, false));
    Cases().push_back(MakeOneBlock("packbits_distinct_counts", KXBenchSize(100000, 2000),
                                   PackBitsNoOps(noOps, one, size_t(KXBenchSize(100000, 2000))), 32773, false, true));
    const int reps = KXBenchSmall() ? 1 : 5;
    for (const TCase& c : Cases()) {
        benchmark::RegisterBenchmark(("ours/" + c.Name).c_str(), BM_Ours, &c)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(reps);
        if (c.Libtiff)
            benchmark::RegisterBenchmark(("libtiff/" + c.Name).c_str(), BM_Libtiff, &c)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(reps);
    }
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
