// A media file with a sound track through the library (TKestrixIO's media file: the graph,
// the media module's file) against ffmpeg's own libraries decoding the same frames of it:
// opening it and showing its first frame (against one plain av_read_frame pass over the
// file and frame 0 decoded), and a seek to a frame and its decoding (against libavformat's
// seek back to the frame's key frame, libavcodec's decoding on one thread and libswscale's
// conversion into 24-bit rows). The file, made by ffmpeg, is a 10-second H.264/AAC MP4 of
// 1280 x 720 at 25 frames a second, one key frame a second, as a phone or a camera writes
// them (or of the size given by --size=WxH or KX_BENCH_SIZE=WxH; 2 seconds in a smoke run);
// the ratios are printed after the table.
#include "bench_common.h"

#include <filesystem>
#include <map>

#include <QApplication>

#include "acquire/media/mediagraph.h"
#include "ffmpeg_reference.h"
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

std::map<std::pair<int, int>, std::string> gFiles;

// The file of that size, made once.
const std::string& File(int W, int H)
{
    std::string& f = gFiles[{W, H}];
    if (!f.empty())
        return f;
    const std::string tag = std::to_string(W) + "x" + std::to_string(H);
    f = TempFile(tag + ".mp4");
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + tag +
                            ":rate=" + std::to_string(kRate) + " -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
                            std::to_string(Seconds()) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g " +
                            std::to_string(kRate) + " -c:a aac -b:a 128k '" + f + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench_gst_sound: ffmpeg cannot make %s\n", f.c_str());
        std::exit(1);
    }
    return f;
}

void OpenOurs(benchmark::State& State, int W, int H)
{
    for (auto _ : State) {
        TKestrixIO io;
        if (io.OpenMediaFile(File(W, H)) != Frames()) {
            State.SkipWithError("the media file did not open");
            break;
        }
        io.LoadFromMediaFile(0);
        benchmark::DoNotOptimize(io.GetKXBitmap()->GetScanLine(0));
    }
}

void OpenPlain(benchmark::State& State, int W, int H)
{
    TKXBenchPixels pixels;
    for (auto _ : State) {
        if (KXBenchFfmpegReadPass(File(W, H)) <= 0) {
            State.SkipWithError("libavformat cannot read the file");
            break;
        }
        TKXFfmpegFrames file(File(W, H));
        pixels.Reset(size_t(W) * 3 * size_t(H));
        if (file.Width() != W || file.Height() != H || !file.Frame(0, pixels.get())) {
            State.SkipWithError("FFmpeg's libraries give no frame 0");
            break;
        }
        benchmark::DoNotOptimize(pixels.get());
    }
}

void SeekOurs(benchmark::State& State, int W, int H)
{
    TKestrixIO io;
    if (io.OpenMediaFile(File(W, H)) != Frames()) {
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

void SeekPlain(benchmark::State& State, int W, int H) { KXBenchFfmpegSeeks(State, File(W, H), W, H, FrameAt); }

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
                   {{"GstSoundOpen", "one plain av_read_frame pass and frame 0 decoded by FFmpeg's libraries",
                     OpenPlain, OpenOurs},
                    {"GstSoundSeek", "FFmpeg's libraries' plain seek and decode of the same frame", SeekPlain,
                     SeekOurs}});
#else
    std::fprintf(stderr, "bench_gst_sound: built without the media module\n");
#endif
    for (const auto& [size, path] : gFiles)
        std::remove(path.c_str());
    KXStopLibrary();
    return r;
}
