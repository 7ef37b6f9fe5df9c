// Media files read through the media module's plain C surface (the module loaded as the
// media layer loads it: OpenFile, GetFileInfo, ReadFileFrame), against ffmpeg with its own
// threads (as many as the processors it runs on) on the same processors as ours: every frame
// of a 20 s 1080p H.264 MP4 (x264's fast preset, a noisy picture) and of one in HEVC, opened
// and read in order on 1, 2 and 4 of the benchmark's processors, against ffmpeg decoding
// them into rgb24 (-vsync 0 -pix_fmt rgb24 -f rawvideo; goal: at most 1.1x its time), and 20
// of their frames at random in one open (the open not timed) against ffmpeg seeking to each
// in a run of its own; a 10 s 720p H.264 MP4 and a 2-minute 720p H.264 transport stream
// likewise on all of them; the slowest of 20 frames at random of a 2-hour program stream of
// a still picture, each right after a fresh open (the open not timed; goal: 1 s); and each
// file's open against one plain av_read_frame pass over it (goal: at most 1.1x), and the
// open of a 10-minute 640x480 DivX AVI and a 10-minute 640x480 H.264 AVI with B-frames,
// whose frames carry no times (their order told by the frames' headers), against the same
// pass (goal: at most 2x). The files are made by ffmpeg at the start in a temporary folder
// (small and short in a smoke run) and removed at the end; run the program under taskset
// to choose the processors.
#include "bench_common.h"

#include <chrono>
#include <filesystem>
#include <random>

#include <dlfcn.h>
#include <sched.h>

#include "acquire/media/mediadevice.h"
#include "ffmpeg_reference.h"

namespace {

#ifdef KX_MEDIA_GST

constexpr int kRate = 25;

const KXMD_API* gApi = nullptr;

// A media file the module opened: Count() 0 when it did not (Error() says why).
class TModuleFile {
public:
    explicit TModuleFile(const std::string& Path) : FFile(gApi->OpenFile(Path.c_str()))
    {
        if (FFile && gApi->GetFileInfo(FFile, &FInfo) == 1)
            FRows.resize(size_t((int64_t(FInfo.Width) * 3 + 3) / 4 * 4) * size_t(FInfo.Height));
        else
            FInfo = {};
    }
    ~TModuleFile()
    {
        if (FFile)
            gApi->CloseFile(FFile);
    }
    TModuleFile(const TModuleFile&) = delete;
    TModuleFile& operator=(const TModuleFile&) = delete;

    int64_t Count() const { return FInfo.FrameCount; }
    bool Read(int64_t N)
    {
        return !FRows.empty() && gApi->ReadFileFrame(FFile, N, FRows.data(), FRows.size()) == 1;
    }
    std::string Error() const
    {
        const char* e = FFile ? gApi->FileError(FFile) : "the module reads no files";
        return e ? e : "";
    }

private:
    void* FFile;
    KXMD_FILEINFO FInfo{};
    std::vector<uint8_t> FRows;
};

struct TCase {
    std::string Name;
    // ffmpeg's options making it; the runs of it one after another the file is made of (a
    // copy of the streams: a long file made fast), and the options of that copy.
    std::string Make;
    int Runs = 1;
    std::string Copy = "";
    std::string Path = "";
    int64_t Frames = 0;
    // 20 of its frames at random (5 in a smoke run: each of ffmpeg's runs takes a fifth of a
    // second to start).
    std::vector<int64_t> Random = {};
};

std::string gDir;

// The processors the benchmark may use, as it started.
std::vector<int> gCpus;

// The calling thread, and the threads it starts (a decoder's, a converter's), held to the
// first Cores of the benchmark's processors while the object lives (0: all of them); Cpus()
// lists them for taskset.
class TPinned {
public:
    explicit TPinned(int Cores)
    {
        CPU_ZERO(&FWas);
        FRestore = sched_getaffinity(0, sizeof FWas, &FWas) == 0;
        if (Cores <= 0)
            return;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int i = 0; i < Cores && i < int(gCpus.size()); ++i) {
            CPU_SET(gCpus[size_t(i)], &set);
            FCpus += (FCpus.empty() ? "" : ",") + std::to_string(gCpus[size_t(i)]);
        }
        FOk = Cores <= int(gCpus.size()) && sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~TPinned()
    {
        if (FRestore)
            sched_setaffinity(0, sizeof FWas, &FWas);
    }
    TPinned(const TPinned&) = delete;
    TPinned& operator=(const TPinned&) = delete;
    bool Ok() const { return FOk; }
    const std::string& Cpus() const { return FCpus; }

private:
    cpu_set_t FWas;
    bool FRestore = false;
    std::string FCpus;
    bool FOk = true;
};

bool Ffmpeg(const std::string& Args)
{
    return std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y " + Args).c_str()) == 0;
}

std::string Prepare(TCase& C)
{
    C.Path = gDir + "/" + C.Name;
    const std::string run = C.Runs > 1 ? gDir + "/run-" + C.Name : C.Path;
    if (!Ffmpeg(C.Make + " '" + run + "'"))
        return "ffmpeg cannot make it";
    if (C.Runs > 1) {
        const bool made = Ffmpeg("-stream_loop " + std::to_string(C.Runs - 1) + " -i '" + run + "' " + C.Copy + " '" + C.Path + "'");
        std::remove(run.c_str());
        if (!made)
            return "ffmpeg cannot copy it";
    }
    TModuleFile f(C.Path);
    if (f.Count() <= 0)
        return "it does not open: " + f.Error();
    C.Frames = f.Count();
    std::mt19937 rng(5);
    while (C.Random.size() < (KXBenchSmall() ? 5u : 20u))
        C.Random.push_back(int64_t(rng() % uint64_t(C.Frames)));
    return "";
}

// ffmpeg's time of frame N: half a frame before it, so that it is the first frame at or
// after it.
std::string FrameTime(int64_t N)
{
    char t[32];
    std::snprintf(t, sizeof t, "%.4f", std::max(0.0, (double(N) - 0.5) / kRate));
    return t;
}

void InOrderOurs(benchmark::State& State, TCase* C, int Cores)
{
    const TPinned pinned(Cores);
    if (!pinned.Ok()) {
        State.SkipWithError("the benchmark has not processors enough");
        return;
    }
    for (auto _ : State) {
        TModuleFile f(C->Path);
        if (f.Count() != C->Frames) {
            State.SkipWithError(("the file did not open with its frames: " + f.Error()).c_str());
            return;
        }
        for (int64_t n = 0; n < C->Frames; ++n)
            if (!f.Read(n)) {
                State.SkipWithError(("frame " + std::to_string(n) + ": " + f.Error()).c_str());
                return;
            }
    }
}

void InOrderFfmpeg(benchmark::State& State, TCase* C, int Cores)
{
    const TPinned pinned(Cores);
    if (!pinned.Ok()) {
        State.SkipWithError("the benchmark has not processors enough");
        return;
    }
    std::vector<std::string> args = {"-i", C->Path};
    for (const std::string& a : KXBenchFfmpegRawOutput())
        args.push_back(a);
    for (auto _ : State)
        if (!KXBenchRunFfmpegOn(Cores > 0 ? pinned.Cpus() : KXBenchCpuList(), args)) {
            State.SkipWithError("ffmpeg failed");
            return;
        }
}

void RandomOurs(benchmark::State& State, TCase* C, int Cores)
{
    const TPinned pinned(Cores);
    if (!pinned.Ok()) {
        State.SkipWithError("the benchmark has not processors enough");
        return;
    }
    for (auto _ : State) {
        State.PauseTiming();
        TModuleFile f(C->Path);
        State.ResumeTiming();
        for (int64_t n : C->Random)
            if (!f.Read(n)) {
                State.SkipWithError(("frame " + std::to_string(n) + ": " + f.Error()).c_str());
                return;
            }
    }
}

void RandomFfmpeg(benchmark::State& State, TCase* C, int Cores)
{
    const TPinned pinned(Cores);
    if (!pinned.Ok()) {
        State.SkipWithError("the benchmark has not processors enough");
        return;
    }
    for (auto _ : State)
        for (int64_t n : C->Random) {
            std::vector<std::string> args = {"-ss", FrameTime(n), "-i", C->Path, "-frames:v", "1"};
            for (const std::string& a : KXBenchFfmpegRawOutput())
                args.push_back(a);
            if (!KXBenchRunFfmpegOn(Cores > 0 ? pinned.Cpus() : KXBenchCpuList(), args)) {
                State.SkipWithError("ffmpeg failed");
                return;
            }
        }
}

// Each frame right after a fresh open; the slowest frame's time kept as slowest_s.
void FreshOpenOurs(benchmark::State& State, TCase* C)
{
    double slowest = 0;
    for (auto _ : State)
        for (int64_t n : C->Random) {
            State.PauseTiming();
            TModuleFile f(C->Path);
            State.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            if (!f.Read(n)) {
                State.SkipWithError(("frame " + std::to_string(n) + ": " + f.Error()).c_str());
                return;
            }
            slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    State.counters["slowest_s"] = slowest;
}

void OpenOurs(benchmark::State& State, TCase* C)
{
    for (auto _ : State) {
        TModuleFile f(C->Path);
        if (f.Count() != C->Frames) {
            State.SkipWithError(("the file did not open with its frames: " + f.Error()).c_str());
            return;
        }
    }
}

void OpenPlain(benchmark::State& State, TCase* C)
{
    for (auto _ : State)
        if (KXBenchFfmpegReadPass(C->Path) <= 0) {
            State.SkipWithError("libavformat cannot read it");
            return;
        }
}

// The fastest repetitions kept, each Ours printed over its yardstick after the table with
// the goal, and the slowest of the fresh opens' frames.
class TMediaRatios : public TKXFastestReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override
    {
        for (const Run& r : Runs) {
            const auto it = r.counters.find("slowest_s");
            if (r.run_type == Run::RT_Iteration && !r.error_occurred && it != r.counters.end())
                FSlowest[r.run_name.function_name] = it->second.value;
        }
        TKXFastestReporter::ReportRuns(Runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const struct {
            const char *Ours, *Plain, *Against;
        } pairs[] = {
            {"InOrderOurs/", "InOrderFfmpeg/", "ffmpeg decoding every frame into rgb24 (goal: at most 1.1x)"},
            {"RandomOurs/", "RandomFfmpeg/", "ffmpeg seeking to each frame in a run of its own"},
            {"OpenOurs/", "OpenPlain/", "one plain av_read_frame pass (goal: at most 1.1x)"},
        };
        for (const auto& p : pairs)
            for (const auto& [name, t] : FBest) {
                if (name.rfind(p.Ours, 0) != 0)
                    continue;
                const auto plain = FBest.find(p.Plain + name.substr(std::strlen(p.Ours)));
                // An AVI's frames carry no times: its open reads their headers for the order.
                const bool avi = name.size() > 4 && name.compare(name.size() - 4, 4, ".avi") == 0;
                if (plain != FBest.end() && plain->second > 0)
                    std::printf("%s: %.3fx %s\n", name.c_str(), t / plain->second,
                                avi ? "one plain av_read_frame pass (goal: at most 2x)" : p.Against);
            }
        for (const auto& [name, s] : FSlowest)
            std::printf("%s: the slowest frame took %.3f s (goal: 1 s)\n", name.c_str(), s);
    }

private:
    std::map<std::string, double> FSlowest;
};

#endif

}  // namespace

int main(int argc, char** argv)
{
#ifdef KX_MEDIA_GST
    void* module = dlopen(KX_MEDIA_GST, RTLD_NOW | RTLD_LOCAL);
    const auto entry = module ? reinterpret_cast<KXMD_ENTRYPROC>(dlsym(module, "KXMD_Devices")) : nullptr;
    gApi = entry ? entry() : nullptr;
    if (!gApi || gApi->Version < 3 || !gApi->OpenFile) {
        std::fprintf(stderr, "bench_media_files: %s reads no media files\n", KX_MEDIA_GST);
        return 1;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "kxbench-media-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::perror("bench_media_files: a temporary folder");
        return 1;
    }
    gDir = dir;
    cpu_set_t given;
    if (sched_getaffinity(0, sizeof given, &given) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &given))
                gCpus.push_back(c);
    const bool small = KXBenchSmall();
    const std::string size = small ? "160x120" : "1280x720";
    const std::string h264 = "-c:v libx264 -threads 3 -pix_fmt yuv420p -g 50";
    // A camera's noisy picture at 1080p, a key frame every two seconds as streaming encoders
    // place them.
    const std::string noisy = "-f lavfi -i testsrc2=s=" + std::string(small ? "160x120" : "1920x1080") +
                              ":r=25,noise=alls=24:allf=t+u -f lavfi -i sine -t " + (small ? "2" : "20") +
                              " -pix_fmt yuv420p -preset fast -c:a aac ";
    std::vector<TCase> cases = {
        {"720p.mp4",
         "-f lavfi -i testsrc2=s=" + size + ":r=25 -f lavfi -i sine -t " + (small ? "2" : "10") + " " + h264 + " -c:a aac"},
        // As broadcast: B-frames, a key frame every two seconds, its sound beside.
        {"720p-2min.ts", "-f lavfi -i testsrc2=s=" + size + ":r=25 -f lavfi -i sine -t " + (small ? "4" : "120") + " " +
                             h264 + " -preset veryfast -c:a mp2 -f mpegts"},
        // MPEG-2 of a still picture as DVDs have it, a minute's run copied to two hours.
        {"still-2h.mpg",
         "-f lavfi -i smptebars=s=352x288:r=25 -f lavfi -i sine -t " + std::string(small ? "2" : "60") +
             " -c:v mpeg2video -threads 3 -g 15 -bf 2 -c:a mp2 -f vob",
         small ? 5 : 120, "-c copy -f vob"},
        {"1080p.mp4", noisy + "-c:v libx264 -g 50"},
        {"1080p-hevc.mp4", noisy + "-c:v libx265 -x265-params keyint=50:log-level=none -tag:v hvc1"},
    };
    // AVIs with B-frames, their frames without times: a minute's run of moving noise over a
    // moving picture copied to ten minutes.
    const std::string vga = "-f lavfi -i testsrc2=s=" + std::string(small ? "160x120" : "640x480") +
                            ":r=25 -f lavfi -i sine -t " + (small ? "4" : "60") +
                            " -vf noise=alls=8:allf=t -c:a libmp3lame ";
    for (const char* avi : {"divx-10min.avi", "h264-10min.avi"})
        cases.push_back({avi,
                         vga + (avi[0] == 'd' ? "-c:v mpeg4 -vtag DIVX -bf 2 -q:v 4"
                                              : "-c:v libx264 -preset veryfast -bf 3 -pix_fmt yuv420p"),
                         small ? 2 : 10, "-c copy"});
    int r = 0;
    for (TCase& c : cases)
        if (const std::string e = Prepare(c); !e.empty()) {
            std::fprintf(stderr, "bench_media_files: %s: %s\n", c.Name.c_str(), e.c_str());
            r = 1;
        }
    if (r == 0) {
        const bool given = std::any_of(argv, argv + argc, [](const char* a) {
            return std::strncmp(a, "--benchmark_repetitions", 23) == 0;
        });
        const auto add = [&](const std::string& Name, void (*Fn)(benchmark::State&, TCase*), TCase* C, int Repetitions) {
            auto* b = benchmark::RegisterBenchmark((Name + "/" + C->Name).c_str(), [=](benchmark::State& s) { Fn(s, C); });
            b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
            if (!given && !small && Repetitions > 1)
                b->Repetitions(Repetitions);
        };
        // On Cores of the processors (0: all of them), named so.
        const auto onCores = [&](const std::string& Name, void (*Fn)(benchmark::State&, TCase*, int), TCase* C,
                                 int Cores, int Repetitions) {
            const std::string name = Name + "/" + C->Name + (Cores > 0 ? "/" + std::to_string(Cores) + "cores" : "");
            auto* b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { Fn(s, C, Cores); });
            b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
            if (!given && !small && Repetitions > 1)
                b->Repetitions(Repetitions);
        };
        for (TCase* c : {&cases[3], &cases[4]})
            for (const int cores : {1, 2, 4}) {
                if (cores > int(gCpus.size()))
                    continue;
                onCores("InOrderFfmpeg", InOrderFfmpeg, c, cores, 3);
                onCores("InOrderOurs", InOrderOurs, c, cores, 3);
                onCores("RandomFfmpeg", RandomFfmpeg, c, cores, 3);
                onCores("RandomOurs", RandomOurs, c, cores, 3);
            }
        for (TCase* c : {&cases[0], &cases[1]}) {
            onCores("InOrderFfmpeg", InOrderFfmpeg, c, 0, 5);
            onCores("InOrderOurs", InOrderOurs, c, 0, 5);
        }
        onCores("RandomFfmpeg", RandomFfmpeg, &cases[1], 0, 5);
        onCores("RandomOurs", RandomOurs, &cases[1], 0, 5);
        add("FreshOpenOurs", FreshOpenOurs, &cases[2], 1);
        for (TCase& c : cases) {
            add("OpenPlain", OpenPlain, &c, 5);
            add("OpenOurs", OpenOurs, &c, 5);
        }
        if (KXBenchInitializeInterleaved(argc, argv)) {
            TMediaRatios reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
        } else {
            r = 1;
        }
        benchmark::Shutdown();
    }
    std::filesystem::remove_all(gDir);
    return r;
#else
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "bench_media_files: built without the media module\n");
    return 0;
#endif
}
