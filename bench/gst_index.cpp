// Media files read through the GStreamer layer's index of their coded frames: the open of a
// 10-minute MPEG-2 program stream and of a 10 s 720p H.264 MP4, whose counting pass now marks
// every coded frame, against the same open without the marks (the yardstick: the pass as it
// was); and a frame far into a 25-minute program stream, frame 37490 and 20 others at random,
// each read right after a fresh open (the open not timed), the slowest printed. Files are
// made by ffmpeg at the start (short ones in a smoke run); run the program under
// `taskset -c 0` for figures on one core.
#include "bench_common.h"

#include <filesystem>
#include <random>

#ifdef KX_MEDIA_GST
#include "mediadev/gst/gstfile.h"
#endif

namespace {

#ifdef KX_MEDIA_GST

struct TCase {
    std::string Name, Args;
    double Seconds;
    std::string Path;
    int64_t Frames = 0;
};

std::string Prepare(TCase& C)
{
    C.Path = (std::filesystem::temp_directory_path() / ("kxbench-gstindex-" + std::to_string(getpid()) + "-" + C.Name))
                 .string();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", C.Seconds);
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + C.Args + " -t " + seconds + " '" + C.Path + "'";
    if (std::system(cmd.c_str()) != 0)
        return "ffmpeg cannot make it";
    Kxgst::TKXGstMediaFile f(C.Path);
    if (!f.Ok())
        return "it does not open: " + f.Error();
    C.Frames = f.FrameCount();
    return "";
}

void Open(benchmark::State& State, TCase* C, bool Marks)
{
    for (auto _ : State) {
        Kxgst::TKXGstMediaFile f(C->Path, Marks);
        if (f.FrameCount() != C->Frames) {
            State.SkipWithError("the file's frames were not all counted");
            break;
        }
    }
}

void OpenPlain(benchmark::State& State, TCase* C) { Open(State, C, false); }
void OpenOurs(benchmark::State& State, TCase* C) { Open(State, C, true); }

// Frame 37490 (or the file's last tenth) and 20 at random, each in a fresh open.
void FarFrames(benchmark::State& State, TCase* C)
{
    std::vector<int64_t> frames = {std::min<int64_t>(37490, C->Frames - 10)};
    std::mt19937 rng(5);
    while (frames.size() < 21)
        frames.push_back(int64_t(rng() % uint64_t(C->Frames)));
    double slowest = 0;
    for (auto _ : State) {
        for (int64_t n : frames) {
            State.PauseTiming();
            Kxgst::TKXGstMediaFile f(C->Path);
            std::vector<uint8_t> rows(size_t((f.Width() * 3 + 3) / 4 * 4) * size_t(f.Height()));
            State.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            if (!f.ReadFrame(n, rows.data(), rows.size())) {
                State.SkipWithError(("frame " + std::to_string(n) + ": " + f.Error()).c_str());
                return;
            }
            slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    State.counters["slowest_s"] = slowest;
}

// The open's times kept, each Ours printed over its Plain after the table.
class TOpenRatios : public TKXFastestReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* c : {"ps10min.mpg", "720p.mp4"}) {
            const auto plain = FBest.find(std::string("OpenPlain/") + c), ours = FBest.find(std::string("OpenOurs/") + c);
            if (plain != FBest.end() && ours != FBest.end() && plain->second > 0)
                std::printf("OpenOurs/%s: %.3fx the open without marks\n", c, ours->second / plain->second);
        }
    }
};

#endif

}  // namespace

int main(int argc, char** argv)
{
#ifdef KX_MEDIA_GST
    const bool small = KXBenchSmall();
    // A program stream as DVDs and camcorders have them: MPEG-2 with B-frames, its sound beside.
    const std::string ps = "-f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine -c:v mpeg2video -g 15 -bf 2 -c:a mp2 -f vob";
    std::vector<TCase> cases = {
        {"ps10min.mpg", ps, small ? 8.0 : 600.0, "", 0},
        {"720p.mp4", "-f lavfi -i testsrc2=s=1280x720:r=25 -f lavfi -i sine -c:v libx264 -pix_fmt yuv420p -c:a aac",
         small ? 2.0 : 10.0, "", 0},
        {"ps25min.mpg", ps, small ? 12.0 : 1500.0, "", 0},
    };
    for (TCase& c : cases)
        if (const std::string e = Prepare(c); !e.empty()) {
            std::fprintf(stderr, "bench_gst_index: %s: %s\n", c.Name.c_str(), e.c_str());
            return 1;
        }
    const bool given = std::any_of(argv, argv + argc, [](const char* a) {
        return std::strncmp(a, "--benchmark_repetitions", 23) == 0;
    });
    const auto add = [&](const std::string& Name, void (*Fn)(benchmark::State&, TCase*), TCase* C) {
        auto* b = benchmark::RegisterBenchmark((Name + "/" + C->Name).c_str(), [=](benchmark::State& s) { Fn(s, C); });
        b->Unit(benchmark::kMillisecond)->Iterations(1);
        if (!given && !small)
            b->Repetitions(5);
    };
    for (TCase* c : {&cases[0], &cases[1]}) {
        add("OpenPlain", OpenPlain, c);
        add("OpenOurs", OpenOurs, c);
    }
    add("FarFrames", FarFrames, &cases[2]);
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    TOpenRatios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const TCase& c : cases)
        std::remove(c.Path.c_str());
    return 0;
#else
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "bench_gst_index: built without GStreamer\n");
    return 0;
#endif
}
