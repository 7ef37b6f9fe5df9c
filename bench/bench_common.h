// Shared by the benchmark programs: CI runs each one once on small inputs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <jpeglib.h>
#include <zlib.h>

#include "core/bitmap.h"
#include "core/sysutils.h"
#include "platform/system.h"

// A fresh pixel block made as the library makes an image's (zeroed, 32-byte aligned, large
// pages asked for), for the plain decoders beside our readers: both sides of a ratio then
// pay the same for new memory, and the decoders' stores meet the same alignment.
class TKXBenchPixels {
public:
    TKXBenchPixels() = default;
    TKXBenchPixels(const TKXBenchPixels&) = delete;
    TKXBenchPixels& operator=(const TKXBenchPixels&) = delete;
    ~TKXBenchPixels() { std::free(FBlock); }
    void Reset(size_t Size)
    {
        std::free(FBlock);
        FBlock = std::calloc(1, Size + 32);
        if (!FBlock)
            throw std::bad_alloc();
        platform::AdviseLargePages(FBlock, static_cast<int64_t>(Size + 32));
        FBits = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(FBlock) + 31) & ~uintptr_t(31));
    }
    uint8_t* get() const { return FBits; }

private:
    void* FBlock = nullptr;
    uint8_t* FBits = nullptr;
};

// True when KX_BENCH_SMALL is set (and not "0"): use small sizes, the run is a smoke test.
inline bool KXBenchSmall()
{
    const char* v = std::getenv("KX_BENCH_SMALL");
    return v && *v && std::strcmp(v, "0") != 0;
}

// Full size, or the small one in a smoke run.
inline int KXBenchSize(int Full, int Small)
{
    return KXBenchSmall() ? Small : Full;
}

// "WxH" with both sides 1..32768.
inline bool KXParseBenchSize(const char* Text, int& w, int& h)
{
    return Text && std::sscanf(Text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 32768 && h <= 32768;
}

// The sizes to run: Defaults, or the one given by KX_BENCH_SIZE=WxH or --size=WxH. The
// --size arguments are taken out of argv, so Google Benchmark never sees them.
inline std::vector<std::pair<int, int>> KXBenchSizes(int& argc, char** argv, std::vector<std::pair<int, int>> Defaults)
{
    int w = 0, h = 0;
    if (KXParseBenchSize(std::getenv("KX_BENCH_SIZE"), w, h))
        Defaults = {{w, h}};
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size=", 7) == 0) {
            if (KXParseBenchSize(argv[i] + 7, w, h))
                Defaults = {{w, h}};
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    return Defaults;
}

// A console reporter that also keeps each run's real time by name, for the ratios a
// program prints after the table.
class TKXTimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override
    {
        for (const Run& r : Runs)
            FTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(Runs);
    }

protected:
    std::map<std::string, double> FTimes;
};

// Starts Google Benchmark with the repetitions of all benchmarks interleaved at random, so
// that a busy spell of the machine (other work, the page cache writing back) falls on both
// sides of a ratio alike. False after reporting arguments it does not know.
inline bool KXBenchInitializeInterleaved(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Keeps the fastest repetition of each benchmark by function name, in real time or in
// CPU time (on a shared machine the wall clock also counts time spent waiting), for the
// ratios a program prints after the table.
class TKXFastestReporter : public benchmark::ConsoleReporter {
public:
    explicit TKXFastestReporter(bool CpuTime = false)
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular), FCpuTime(CpuTime)
    {
    }

    void ReportRuns(const std::vector<Run>& Runs) override
    {
        for (const Run& r : Runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            const double t = FCpuTime ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
            auto it = FBest.find(r.run_name.function_name);
            if (it == FBest.end() || t < it->second)
                FBest[r.run_name.function_name] = t;
        }
        ConsoleReporter::ReportRuns(Runs);
    }

protected:
    std::map<std::string, double> FBest;

private:
    bool FCpuTime;
};

// Prepares every case (a message stops the program), registers each function for each
// case as "<name>/<case name>" in milliseconds, and runs them with Reporter. Cases have
// a Name; Prepare returns "" when a case is ready. At full size each runs five times, the
// repetitions of all of them interleaved (--benchmark_repetitions=N overrides), so that
// the fastest repetition a reporter keeps is one of several.
template <class TCase>
int KXRunCases(int& argc, char** argv, std::vector<TCase>& Cases, std::string (*Prepare)(TCase&),
               const std::vector<std::pair<std::string, void (*)(benchmark::State&, TCase*)>>& Fns,
               benchmark::BenchmarkReporter& Reporter)
{
    for (TCase& c : Cases) {
        const std::string err = Prepare(c);
        if (!err.empty()) {
            std::fprintf(stderr, "%s: %s\n", c.Name.c_str(), err.c_str());
            return 1;
        }
    }
    const bool given = std::any_of(argv, argv + argc, [](const char* a) {
        return std::strncmp(a, "--benchmark_repetitions", 23) == 0;
    });
    const int repetitions = KXBenchSmall() ? 1 : 5;
    for (TCase& c : Cases)
        for (const auto& [name, fn] : Fns) {
            TCase* p = &c;
            auto* f = fn;
            auto* b = benchmark::RegisterBenchmark((name + "/" + c.Name).c_str(),
                                                   [p, f](benchmark::State& s) { f(s, p); });
            b->Unit(benchmark::kMillisecond);
            if (!given && repetitions > 1)
                b->Repetitions(repetitions);
        }
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();
    return 0;
}

// Our code beside a plain counterpart: for each pair, "<Kind>Plain/<W>x<H>" and
// "<Kind>Ours/<W>x<H>" at each size, in milliseconds. At full size each runs five times,
// the repetitions of all of them interleaved (--benchmark_repetitions=N and
// --benchmark_enable_random_interleaving override), and after the table each Ours time is
// printed over its Plain one ("x Against"): the fastest repetitions, or the single runs.
struct TKXBenchPair {
    std::string Kind, Against;
    void (*Plain)(benchmark::State&, int, int);
    void (*Ours)(benchmark::State&, int, int);
};

inline int KXRunPairs(int argc, char** argv, const std::vector<std::pair<int, int>>& Sizes,
                      const std::vector<TKXBenchPair>& Pairs)
{
    static constexpr const char* kMin = "_min";
    const auto isMin = [](const std::string& Name) {
        const size_t n = std::strlen(kMin);
        return Name.size() > n && Name.compare(Name.size() - n, n, kMin) == 0;
    };
    class TRatios : public TKXTimesReporter {
    public:
        TRatios(const std::vector<TKXBenchPair>& P, bool (*IsMin)(const std::string&)) : FPairs(P), FIsMin(IsMin) {}
        void Finalize() override
        {
            ConsoleReporter::Finalize();
            const bool repeated = std::any_of(FTimes.begin(), FTimes.end(), [&](const auto& t) { return FIsMin(t.first); });
            for (const auto& [name, t] : FTimes) {
                if (repeated != FIsMin(name))
                    continue;
                for (const TKXBenchPair& p : FPairs) {
                    const std::string ours = p.Kind + "Ours/";
                    if (name.rfind(ours, 0) != 0)
                        continue;
                    const auto it = FTimes.find(p.Kind + "Plain/" + name.substr(ours.size()));
                    if (it != FTimes.end() && it->second > 0)
                        std::printf("%s: %.3fx %s\n", name.c_str(), t / it->second, p.Against.c_str());
                }
            }
        }

    private:
        const std::vector<TKXBenchPair>& FPairs;
        bool (*FIsMin)(const std::string&);
    };

    const auto has = [&](const char* Option) {
        return std::any_of(argv, argv + argc, [&](const char* a) { return std::strncmp(a, Option, std::strlen(Option)) == 0; });
    };
    const bool given = has("--benchmark_repetitions");
    const int repetitions = KXBenchSmall() ? 1 : 5;
    for (const auto& [w, h] : Sizes) {
        const std::string tag = std::to_string(w) + "x" + std::to_string(h);
        const int bw = w, bh = h;
        const auto add = [&](const std::string& Name, void (*Body)(benchmark::State&, int, int)) {
            auto* b = benchmark::RegisterBenchmark((Name + "/" + tag).c_str(),
                                                   [=](benchmark::State& s) { Body(s, bw, bh); });
            b->Unit(benchmark::kMillisecond);
            b->ComputeStatistics(
                 "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
                ->ReportAggregatesOnly(true);
            if (!given && repetitions > 1)
                b->Repetitions(repetitions);
        };
        for (const TKXBenchPair& p : Pairs) {
            add(p.Kind + "Plain", p.Plain);
            add(p.Kind + "Ours", p.Ours);
        }
    }
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!has("--benchmark_enable_random_interleaving"))
        args.insert(args.begin() + (args.empty() ? 0 : 1), interleave);
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    TRatios reporter(Pairs, +isMin);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// ---- Pictures of the codec benchmarks, the same for the same size ----

inline uint32_t KXBenchNext(uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// Smooth shading with a little grain, as a (quantized) photograph has; Channels bytes a
// pixel, each channel shaded a little differently.
inline std::vector<uint8_t> KXBenchPhotoLike(int w, int h, int Channels = 1)
{
    std::vector<uint8_t> p(size_t(w) * size_t(h) * size_t(Channels));
    uint32_t s = 7;
    size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < Channels; ++c) {
                const double v = 128 + 55 * std::sin(x / (53.0 + 9 * c)) + 45 * std::cos(y / 37.0) +
                                 20 * std::sin((x + 2 * y) / (23.0 + c));
                const int grain = static_cast<int>(KXBenchNext(s) % 7) - 3;
                p[i++] = static_cast<uint8_t>(std::clamp(static_cast<int>(v) + grain, 0, 255));
            }
    return p;
}

// W x H pixels of three bytes in In's order as a JPEG of quality 85 with libjpeg's default
// 4:2:0 sampling.
inline std::vector<uint8_t> KXBenchJpeg(const uint8_t* Pixels, int W, int H, J_COLOR_SPACE In)
{
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(W);
    c.image_height = static_cast<JDIMENSION>(H);
    c.input_components = 3;
    c.in_color_space = In;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < H; ++y) {
        JSAMPROW r[1] = {const_cast<JSAMPLE*>(Pixels + size_t(y) * size_t(W) * 3)};
        jpeg_write_scanlines(&c, r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> v(out, out + size);
    std::free(out);
    return v;
}

inline std::vector<uint8_t> KXBenchNoiseBytes(size_t n)
{
    std::vector<uint8_t> p(n);
    uint32_t s = 11;
    for (auto& v : p)
        v = static_cast<uint8_t>(KXBenchNext(s) >> 8);
    return p;
}

// Rings narrowing outwards, and blocks of short strokes like lines of text; 0 and On.
inline std::vector<uint8_t> KXBenchTwoColour(int w, int h, uint8_t On = 1)
{
    std::vector<uint8_t> p(size_t(w) * size_t(h));
    uint32_t s = 13;
    std::vector<uint8_t> strokes(size_t(w) / 4 + 1);
    for (int y = 0; y < h; ++y) {
        if (y % 24 == 0)
            for (auto& v : strokes)
                v = KXBenchNext(s) % 3 == 0;
        for (int x = 0; x < w; ++x) {
            const int64_t dx = x - w / 2, dy = y - h / 2;
            bool v = ((dx * dx + dy * dy) / (w * 3 + 1)) & 1;
            if (x < w / 3 && y % 24 < 14)
                v = strokes[size_t(x) / 4];
            p[size_t(y) * size_t(w) + size_t(x)] = v ? On : 0;
        }
    }
    return p;
}

// A kx24RGB noise image of w x h kept in memory, the same for the same Seed.
inline std::unique_ptr<TKXBitmap> KXBenchNoise(int w, int h, uint32_t Seed)
{
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // keep the pixels in memory
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    Kxcoreutils::KXDefMinFileSize = old;
    uint32_t s = Seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < w * 3; ++i) {
            s = s * 1664525u + 1013904223u;
            row[i] = static_cast<uint8_t>(s >> 24);
        }
    }
    return b;
}

// Copies the pixel bytes of every row of a kx24RGB image into another of its size.
inline void KXBenchCopyRows(TKXBitmap* From, TKXBitmap* To)
{
    for (int y = 0; y < To->GetHeight(); ++y)
        std::memcpy(To->GetScanLine(y), From->GetScanLine(y), static_cast<size_t>(To->GetWidth()) * 3);
}

// A plain memcpy of a W x H frame of 24-bit rows padded to 4 bytes, every iteration: the
// yardstick of the frame grabbers.
inline void KXBenchFrameCopy(benchmark::State& State, int W, int H)
{
    const size_t bytes = (size_t(W) * 3 + 3) / 4 * 4 * size_t(H);
    std::vector<uint8_t> from(bytes, 7), to(bytes);
    for (auto _ : State) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(State.iterations() * int64_t(bytes));
}

// Plain zlib deflate at the default level of the whole of In, in one call: the yardstick
// of the compressing writers.
inline std::vector<uint8_t> KXBenchDeflate(const std::vector<uint8_t>& In)
{
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(In.size())));
    z.next_in = const_cast<Bytef*>(In.data());
    z.avail_in = static_cast<uInt>(In.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
