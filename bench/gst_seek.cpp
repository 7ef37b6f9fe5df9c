// A seek to frame n of a Matroska/FFV1 file through the library (TKestrixIO's media file:
// the graph, the GStreamer module's file, its frame index) against a plain seek-and-decode
// of the same frame written with GStreamer itself: a paused filesrc ! matroskademux !
// avdec_ffv1 ! videoconvert ! appsink pipeline, a flushing accurate seek to the frame's time,
// its preroll copied into a pixel block made as the library makes an image's. Both read the
// frames in the same order, each a seek away from the one before. The file, made by ffmpeg
// with every frame a key frame, is 1920 x 1080 (or the size given by --size=WxH or
// KX_BENCH_SIZE=WxH), 30 frames of BGR; the ratio is printed after the table.
#include "bench_common.h"

#include <filesystem>
#include <map>

#include <QApplication>

#ifdef KX_MEDIA_GST
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#endif

#include "acquire/media/mediagraph.h"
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

#ifdef KX_MEDIA_GST
void Plain(benchmark::State& State, int W, int H)
{
    const std::string desc = "filesrc location=\"" + File(W, H) +
                             "\" ! matroskademux ! avdec_ffv1 ! videoconvert ! video/x-raw,format=BGR ! "
                             "appsink name=sink sync=false max-buffers=1";
    GstElement* pipeline = gst_parse_launch(desc.c_str(), nullptr);
    GstElement* sink = pipeline ? gst_bin_get_by_name(GST_BIN(pipeline), "sink") : nullptr;
    if (!sink || gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS) {
        State.SkipWithError("the plain pipeline cannot start");
        return;
    }
    const size_t rowLen = size_t(W) * 3;
    TKXBenchPixels pixels;
    pixels.Reset(rowLen * size_t(H));
    int64_t i = 0;
    for (auto _ : State) {
        const gint64 t = gint64(FrameAt(i++)) * GST_SECOND / 25;
        gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), t);
        gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
        GstSample* s = gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), 10 * GST_SECOND);
        GstMapInfo m;
        if (!s || !gst_buffer_map(gst_sample_get_buffer(s), &m, GST_MAP_READ)) {
            State.SkipWithError("no frame came");
            if (s)
                gst_sample_unref(s);
            break;
        }
        const size_t stride = (rowLen + 3) / 4 * 4;
        for (int y = 0; y < H; ++y)
            std::memcpy(pixels.get() + rowLen * size_t(y), m.data + stride * size_t(y), rowLen);
        gst_buffer_unmap(gst_sample_get_buffer(s), &m);
        gst_sample_unref(s);
        benchmark::DoNotOptimize(pixels.get());
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}
#endif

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
    gst_init(nullptr, nullptr);
    r = KXRunPairs(argc, argv, sizes, {{"GstSeek", "a plain GStreamer seek and decode", Plain, Ours}});
#else
    std::fprintf(stderr, "bench_gst_seek: built without GStreamer\n");
#endif
    for (const auto& [size, path] : gFiles)
        std::remove(path.c_str());
    KXStopLibrary();
    return r;
}
