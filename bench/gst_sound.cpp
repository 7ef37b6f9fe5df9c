// A media file with a sound track against the same file without it, both through the
// library (TKestrixIO's media file: the graph, the GStreamer module's file): opening it
// (the counting pass over the whole file and the first frame decoded), and a seek to a
// frame and its decoding. The files, made by ffmpeg, are a 10-second H.264/AAC MP4 of
// 1280 x 720 at 25 frames a second, one key frame a second, as a phone or a camera writes
// them (or of the size given by --size=WxH or KX_BENCH_SIZE=WxH; 2 seconds in a smoke run),
// and its copy with the sound left out; the ratios are printed after the table.
#include "bench_common.h"

#include <filesystem>
#include <map>

#include <QApplication>

#include "acquire/media/mediagraph.h"
#include "io/kestrixio.h"
#include "lib/start.h"

namespace {

constexpr int kRate = 25;

int Seconds() { return KXBenchSmall() ? 2 : 10; }
int Frames() { return Seconds() * kRate; }

// Frame i of the order both sides read: a prime step on, round the file, never the next.
int FrameAt(int64_t I) { return int((I * 37 + 11) % Frames()); }

std::string TempFile(const std::string& Name)
{
    return (std::filesystem::temp_directory_path() / ("kxbench-gstsound-" + std::to_string(getpid()) + "-" + Name))
        .string();
}

std::map<std::pair<int, int>, std::pair<std::string, std::string>> gFiles;

void Make(const std::string& Command, const std::string& File)
{
    if (std::system(Command.c_str()) != 0) {
        std::fprintf(stderr, "bench_gst_sound: ffmpeg cannot make %s\n", File.c_str());
        std::exit(1);
    }
}

// The file of that size with its sound (first) and without it, made once.
const std::pair<std::string, std::string>& Files(int W, int H)
{
    auto& f = gFiles[{W, H}];
    if (!f.first.empty())
        return f;
    const std::string tag = std::to_string(W) + "x" + std::to_string(H);
    f = {TempFile(tag + ".mp4"), TempFile(tag + "-silent.mp4")};
    Make("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + tag + ":rate=" +
             std::to_string(kRate) + " -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
             std::to_string(Seconds()) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g " + std::to_string(kRate) +
             " -c:a aac -b:a 128k '" + f.first + "'",
         f.first);
    Make("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + f.first + "' -map 0:v -c copy '" + f.second + "'",
         f.second);
    return f;
}

void Open(benchmark::State& State, const std::string& File)
{
    for (auto _ : State) {
        TKestrixIO io;
        if (io.OpenMediaFile(File) != Frames()) {
            State.SkipWithError("the media file did not open");
            break;
        }
        io.LoadFromMediaFile(0);
        benchmark::DoNotOptimize(io.GetKXBitmap()->GetScanLine(0));
    }
}

void Seek(benchmark::State& State, const std::string& File)
{
    TKestrixIO io;
    if (io.OpenMediaFile(File) != Frames()) {
        State.SkipWithError("the media file did not open");
        return;
    }
    int64_t i = 0;
    for (auto _ : State) {
        io.LoadFromMediaFile(FrameAt(i++));
        if (io.Aborting) {
            State.SkipWithError("a frame was not read");
            break;
        }
        benchmark::DoNotOptimize(io.GetKXBitmap()->GetScanLine(0));
    }
}

void OpenSilent(benchmark::State& State, int W, int H) { Open(State, Files(W, H).second); }
void OpenSound(benchmark::State& State, int W, int H) { Open(State, Files(W, H).first); }
void SeekSilent(benchmark::State& State, int W, int H) { Seek(State, Files(W, H).second); }
void SeekSound(benchmark::State& State, int W, int H) { Seek(State, Files(W, H).first); }

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::pair<int, int>> sizes =
        KXBenchSizes(argc, argv, {{KXBenchSize(1280, 160), KXBenchSize(720, 120)}});
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    KXStartLibrary();
    int r = 0;
#ifdef KX_MEDIA_GST
    Kxds::DefMEDIADEVICES = KX_MEDIA_GST;
    r = KXRunPairs(argc, argv, sizes,
                   {{"GstSoundOpen", "the same file without its sound", OpenSilent, OpenSound},
                    {"GstSoundSeek", "the same file without its sound", SeekSilent, SeekSound}});
#else
    std::fprintf(stderr, "bench_gst_sound: built without GStreamer\n");
#endif
    for (const auto& [size, paths] : gFiles) {
        std::remove(paths.first.c_str());
        std::remove(paths.second.c_str());
    }
    KXStopLibrary();
    return r;
}
