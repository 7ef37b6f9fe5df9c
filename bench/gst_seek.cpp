// A seek to frame n of a Matroska/FFV1 file through the library (TKestrixIO's media file:
// the graph, the media module's file, its index of the file's frames) against ffmpeg's own
// libraries doing the same plainly: libavformat's seek back to the frame's key frame,
// libavcodec's decoding with the threads ffmpeg's decoders take (as the library's reader
// takes them) and libswscale's conversion into rows of blue, green, red in a pixel block
// made as the library makes an image's. Both read the frames in the
// same order, each a seek away from the one before. The file, made by ffmpeg with every
// frame a key frame, is 1920 x 1080 (or the size given by --size=WxH or KX_BENCH_SIZE=WxH),
// 30 frames of BGR; the ratio is printed after the table.
#include "bench_common.h"

#include <filesystem>
#include <map>

#include <QApplication>

#include "acquire/media/mediagraph.h"
#include "ffmpeg_reference.h"
#include "io/kestrixio.h"
#include "lib/start.h"

namespace {

constexpr int kFrames = 30;

// Frame i of the order both sides read: seven on, or back round, never the next one.
int FrameAt(int64_t I) { return int((I * 7 + 3) % kFrames); }

std::string TempFile(const std::string& Name)
{
    return (std::filesystem::temp_directory_path() / ("kxbench-gst-" + std::to_string(getpid()) + "-" + Name)).string();
}

std::map<std::pair<int, int>, std::string> gFiles;

// The file of that size, made once.
const std::string& File(int W, int H)
{
    std::string& f = gFiles[{W, H}];
    if (!f.empty())
        return f;
    f = TempFile(std::to_string(W) + "x" + std::to_string(H) + ".mkv");
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                            std::to_string(W) + "x" + std::to_string(H) + ":rate=25 -frames:v " +
                            std::to_string(kFrames) + " -c:v ffv1 -g 1 -pix_fmt bgr0 '" + f + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench_gst_seek: ffmpeg cannot make %s\n", f.c_str());
        std::exit(1);
    }
    return f;
}

void Ours(benchmark::State& State, int W, int H)
{
    TKestrixIO io;
    if (io.OpenMediaFile(File(W, H)) != kFrames) {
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

void Plain(benchmark::State& State, int W, int H) { KXBenchFfmpegSeeks(State, File(W, H), W, H, FrameAt, 0); }

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::pair<int, int>> sizes =
        KXBenchSizes(argc, argv, {{KXBenchSize(1920, 320), KXBenchSize(1080, 180)}});
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    KXStartLibrary();
    int r = 0;
#ifdef KX_MEDIA_GST
    Kxds::DefMEDIADEVICES = KX_MEDIA_GST;
    r = KXRunPairs(argc, argv, sizes, {{"GstSeek", "FFmpeg's libraries' plain seek and decode", Plain, Ours}});
#else
    std::fprintf(stderr, "bench_gst_seek: built without the media module\n");
#endif
    for (const auto& [size, path] : gFiles)
        std::remove(path.c_str());
    KXStopLibrary();
    return r;
}
