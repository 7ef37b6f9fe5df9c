// Byte-at-a-time reading, as the codecs do it: through the read-ahead buffer against
// single-byte reads straight from a file stream. Prints the speed-up at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/streams.h"
#include "platform/stream.h"
#include "bench_common.h"

namespace {

const int64_t kFileSize = int64_t(KXBenchSize(16, 1)) << 20;
// Unbuffered reads cost a system call each, so only this much of the file is read.
const int64_t kDirectBytes = int64_t(1) << KXBenchSize(20, 16);

std::string g_file;

void MakeFile()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx_bench_streams_XXXXXX";
    const int fd = mkstemp(templ.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    close(fd);
    g_file = templ;
    TFileStream f(g_file, fmCreate);
    std::vector<uint8_t> block(1 << 20);
    for (int64_t done = 0; done < kFileSize; done += static_cast<int64_t>(block.size())) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>((done + static_cast<int64_t>(i)) * 131 >> 3);
        f.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
    }
}

void BM_BufferedReadByte(benchmark::State& state)
{
    for (auto _ : state) {
        TFileStream f(g_file, fmOpenRead);
        TKXBufferedReadStream buffered(&f, 64 << 10);
        // Through the base class, as a codec holding a TStream* would call it.
        TStream* s = &buffered;
        uint32_t sum = 0;
        uint8_t b;
        while (s->Read(&b, 1) == 1)
            sum += b;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_BufferedReadByte)->Unit(benchmark::kMillisecond);

void BM_FileStreamReadByte(benchmark::State& state)
{
    for (auto _ : state) {
        TFileStream f(g_file, fmOpenRead);
        TStream* s = &f;
        uint32_t sum = 0;
        uint8_t b;
        for (int64_t i = 0; i < kDirectBytes && s->Read(&b, 1) == 1; ++i)
            sum += b;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kDirectBytes);
}
BENCHMARK(BM_FileStreamReadByte)->Unit(benchmark::kMillisecond)->Iterations(5);

// Passes everything on to the console and keeps each benchmark's byte rate.
class TRateReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal, so logs stay plain.
    TRateReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            const auto it = r.counters.find("bytes_per_second");
            if (r.run_type == Run::RT_Iteration && it != r.counters.end())
                rates[r.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MakeFile();
    TRateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::remove(g_file.c_str());

    const auto buffered = reporter.rates.find("BM_BufferedReadByte");
    const auto direct = reporter.rates.find("BM_FileStreamReadByte");
    if (buffered != reporter.rates.end() && direct != reporter.rates.end() && direct->second > 0)
        std::printf("buffered / direct single-byte reads: %.1f MiB/s / %.1f MiB/s = %.1fx\n",
                    buffered->second / 1048576.0, direct->second / 1048576.0, buffered->second / direct->second);
    return 0;
}
