// The compression streams beside plain zlib deflate/inflate of the same data (64 MiB of
// image-like bytes, 1 MiB in a smoke run), in memory, with the ratios after the table.
// Both compressors write into new memory each run (a new memory stream, a new vector);
// both decompressors into one buffer kept between runs.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdio>
#include <vector>

#include "bench_common.h"
#include "codecs/zstreams.h"
#include "platform/stream.h"

namespace {

const std::vector<uint8_t>& Data()
{
    static std::vector<uint8_t> d = [] {
        const size_t n = static_cast<size_t>(KXBenchSize(64, 1)) << 20;
        std::vector<uint8_t> v(n);
        uint32_t s = 5;
        for (size_t i = 0; i < n; ++i) {
            s = s * 1664525u + 1013904223u;
            v[i] = static_cast<uint8_t>((i % 3072) / 12 + ((s >> 28) & 7));  // gradients with noise
        }
        return v;
    }();
    return d;
}

const std::vector<uint8_t>& Compressed()
{
    static std::vector<uint8_t> c = KXBenchDeflate(Data());
    return c;
}

void DeflatePlain(benchmark::State& State)
{
    for (auto _ : State)
        benchmark::DoNotOptimize(KXBenchDeflate(Data()).data());
}

void DeflateStream(benchmark::State& State)
{
    for (auto _ : State) {
        TMemoryStream out;
        {
            TZCompressionStream z(&out, zcDefault);
            z.WriteBuffer(Data().data(), static_cast<int64_t>(Data().size()));
            z.Finish();
        }
        benchmark::DoNotOptimize(out.Memory());
    }
}

void InflatePlain(benchmark::State& State)
{
    std::vector<uint8_t> out(Data().size());
    for (auto _ : State) {
        z_stream z{};
        inflateInit(&z);
        z.next_in = const_cast<Bytef*>(Compressed().data());
        z.avail_in = static_cast<uInt>(Compressed().size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
}

void InflateStream(benchmark::State& State)
{
    TMemoryStream in;
    in.WriteBuffer(Compressed().data(), static_cast<int64_t>(Compressed().size()));
    std::vector<uint8_t> out(Data().size());
    for (auto _ : State) {
        in.SetPosition(0);
        TZDecompressionStream z(&in);
        z.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
}

class RatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* kind : {"Deflate", "Inflate"}) {
            const auto a = FTimes.find(std::string(kind) + "Stream"), b = FTimes.find(std::string(kind) + "Plain");
            if (a != FTimes.end() && b != FTimes.end() && b->second > 0)
                std::printf("%sStream: %.3fx plain zlib\n", kind, a->second / b->second);
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Compressed();  // the inputs are made before anything is timed
    using TBench = void (*)(benchmark::State&);
    const std::pair<const char*, TBench> all[] = {{"DeflatePlain", DeflatePlain},
                                                  {"DeflateStream", DeflateStream},
                                                  {"InflatePlain", InflatePlain},
                                                  {"InflateStream", InflateStream}};
    for (const auto& [name, fn] : all)
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
