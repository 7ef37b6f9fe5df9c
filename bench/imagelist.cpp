// The virtual image list holding a morph strip: 202 frames stored in one list and read
// back, against plain pwrite/pread of the same bytes. Each run reports its peak resident
// memory (the high-water mark is reset before it), so the bounded mapping shows.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_common.h"
#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/imagelist.h"

namespace {

constexpr int kFrames = 202;
int g_w = 640, g_h = 480;

std::string TempFolder()
{
    const char* t = std::getenv("TMPDIR");
    std::string d = t && *t ? t : "/tmp";
    return d.back() == '/' ? d : d + "/";
}

// A field of /proc/self/status in KiB (VmHWM: peak resident, VmRSS: resident now).
int64_t StatusKiB(const char* Key)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    int64_t v = -1;
    const size_t n = std::strlen(Key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, Key, n) == 0 && line[n] == ':')
            v = std::atoll(line + n + 1);
    std::fclose(f);
    return v;
}

// Starts a new high-water mark of resident memory.
void ResetPeak()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

void Stamp(TKXBitmap* b, int Frame)
{
    std::memcpy(b->GetScanLine(0), &Frame, sizeof Frame);
}

int Stamped(TKXBitmap* b)
{
    int v;
    std::memcpy(&v, b->GetScanLine(0), sizeof v);
    return v;
}

void Report(benchmark::State& state, int64_t BaseKiB, int64_t FileBytes)
{
    const double frameMiB = double(int64_t(g_w) * g_h * 3) / (1 << 20);
    state.counters["frame_MiB"] = frameMiB;
    state.counters["peak_MiB"] = double(StatusKiB("VmHWM")) / 1024;
    state.counters["peak_over_start_MiB"] = double(StatusKiB("VmHWM") - BaseKiB) / 1024;
    state.counters["file_MiB"] = double(FileBytes) / (1 << 20);
}

void BM_ImageListStoreAndRead(benchmark::State& state)
{
    auto src = KXBenchNoise(g_w, g_h, 1);
    auto out = KXBenchNoise(g_w, g_h, 2);
    const std::string oldTemp = DefTEMPPATH;
    DefTEMPPATH = TempFolder();
    for (auto _ : state) {
        ResetPeak();
        const int64_t base = StatusKiB("VmRSS");
        int64_t fileBytes = 0;
        {
            TKXVirtualImageList list("ILIST");
            std::vector<TKXVirtualImageInfo*> items;
            items.reserve(kFrames);
            for (int i = 0; i < kFrames; ++i) {
                Stamp(src.get(), i);
                items.push_back(list.AddKXBitmap(src.get()));
            }
            for (int i = 0; i < kFrames; ++i) {
                list.CopyToKXBitmap(items[i], out.get());
                if (Stamped(out.get()) != i) {
                    state.SkipWithError("frame read back wrong");
                    break;
                }
            }
            fileBytes = list.GetFileSize();
            Report(state, base, fileBytes);
        }
    }
    DefTEMPPATH = oldTemp;
    state.SetBytesProcessed(state.iterations() * kFrames * int64_t(g_w) * g_h * 3 * 2);
}

// The same bytes with nothing in between: one pwrite and one pread per frame.
void BM_PlainPwritePread(benchmark::State& state)
{
    auto src = KXBenchNoise(g_w, g_h, 1);
    auto out = KXBenchNoise(g_w, g_h, 2);
    const int64_t size = int64_t(g_w) * g_h * 3;
    for (auto _ : state) {
        ResetPeak();
        const int64_t base = StatusKiB("VmRSS");
        std::string name = TempFolder() + "kx_bench_plain_XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            state.SkipWithError("no temporary file");
            break;
        }
        for (int i = 0; i < kFrames; ++i) {
            Stamp(src.get(), i);
            if (pwrite(fd, src->GetScanLine(g_h - 1), static_cast<size_t>(size), i * size) != size)
                state.SkipWithError("pwrite");
        }
        for (int i = 0; i < kFrames; ++i) {
            if (pread(fd, out->GetScanLine(g_h - 1), static_cast<size_t>(size), i * size) != size ||
                Stamped(out.get()) != i)
                state.SkipWithError("pread");
        }
        Report(state, base, kFrames * size);
        close(fd);
        unlink(name.c_str());
    }
    state.SetBytesProcessed(state.iterations() * kFrames * size * 2);
}

BENCHMARK(BM_PlainPwritePread)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImageListStoreAndRead)->Unit(benchmark::kMillisecond)->Iterations(3);

class TRatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto a = FTimes.find("BM_ImageListStoreAndRead/iterations:3");
        const auto b = FTimes.find("BM_PlainPwritePread/iterations:3");
        if (a != FTimes.end() && b != FTimes.end() && b->second > 0)
            std::printf("image list / plain pwrite+pread: %.2fx (%d frames of %dx%d)\n", a->second / b->second,
                        kFrames, g_w, g_h);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(640, 64), KXBenchSize(480, 48)}});
    g_w = sizes[0].first;
    g_h = sizes[0].second;
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
