// ffmpeg as the media benchmarks' yardstick: ffmpeg itself run as a process on the
// processors the benchmark runs on (or on some of them), and FFmpeg's libraries reading a
// file as plainly as they allow (one pass of av_read_frame; a seek to a frame and its
// decoding into 24-bit rows), on one thread or with the threads ffmpeg's decoders take.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

extern char** environ;

// The processors the benchmark may run on as taskset lists them ("0", "0,1"), or "" when
// it may run on every one.
inline std::string KXBenchCpuList()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) >= sysconf(_SC_NPROCESSORS_ONLN))
        return "";
    std::string list;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            list += (list.empty() ? "" : ",") + std::to_string(c);
    return list;
}

// Runs ffmpeg with Args, its standard output thrown away, on processors Cpus as taskset
// lists them ("" for every one); true when it exits with 0. No shell stands between: its
// start is ffmpeg's own. Only a failure is said (a decoder starting after a seek reports the
// references it misses).
inline bool KXBenchRunFfmpegOn(const std::string& Cpus, const std::vector<std::string>& Args)
{
    std::vector<std::string> words;
    if (!Cpus.empty())
        words = {"taskset", "-c", Cpus};
    for (const char* w : {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "fatal"})
        words.emplace_back(w);
    words.insert(words.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs ffmpeg with Args on the processors the benchmark runs on.
inline bool KXBenchRunFfmpeg(const std::vector<std::string>& Args)
{
    static const std::string cpus = KXBenchCpuList();
    return KXBenchRunFfmpegOn(cpus, Args);
}

// ffmpeg's output options that decode every frame of the first video stream as it comes
// (none doubled or dropped) into 24-bit RGB, written to the standard output.
inline std::vector<std::string> KXBenchFfmpegRawOutput()
{
    return {"-map", "0:v:0", "-vsync", "0", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"};
}

// One pass of av_read_frame over the whole of Path, every packet let go at once, after the
// open and the stream probe a reader of the file makes: the packets read, -1 when the file
// does not open.
inline int64_t KXBenchFfmpegReadPass(const std::string& Path)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, Path.c_str(), nullptr, nullptr) < 0)
        return -1;
    int64_t packets = -1;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        AVPacket* pkt = av_packet_alloc();
        packets = 0;
        while (pkt && av_read_frame(fmt, pkt) >= 0) {
            ++packets;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return packets;
}

// The first video stream of a file of a constant frame rate, through FFmpeg's libraries:
// frame n sought to by its time (a seek back to the key frame before it), decoded on Threads
// threads (0: as many as ffmpeg's decoders take, on frames and within them) and converted
// into W x H rows of blue, green, red.
class TKXFfmpegFrames {
public:
    explicit TKXFfmpegFrames(const std::string& Path, int Threads = 1)
    {
        if (avformat_open_input(&FFormat, Path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(FFormat, nullptr) < 0)
            return;
        FStream = av_find_best_stream(FFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (FStream < 0)
            return;
        const AVStream* st = FFormat->streams[FStream];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        FCodec = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!FCodec || avcodec_parameters_to_context(FCodec, st->codecpar) < 0)
            return;
        FCodec->thread_count = Threads;
        FRate = av_guess_frame_rate(FFormat, FFormat->streams[FStream], nullptr);
        FStart = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        FPacket = av_packet_alloc();
        FFrame = av_frame_alloc();
        FOk = FPacket && FFrame && FRate.num > 0 && FRate.den > 0 && avcodec_open2(FCodec, codec, nullptr) >= 0;
    }
    ~TKXFfmpegFrames()
    {
        sws_freeContext(FScale);
        av_frame_free(&FFrame);
        av_packet_free(&FPacket);
        avcodec_free_context(&FCodec);
        avformat_close_input(&FFormat);
    }
    TKXFfmpegFrames(const TKXFfmpegFrames&) = delete;
    TKXFfmpegFrames& operator=(const TKXFfmpegFrames&) = delete;

    bool Ok() const { return FOk; }
    int Width() const { return FOk ? FCodec->width : 0; }
    int Height() const { return FOk ? FCodec->height : 0; }

    // Frame N into Rows (Width() * 3 bytes a row, Height() rows); false when it does not come.
    bool Frame(int64_t N, uint8_t* Rows)
    {
        if (!FOk)
            return false;
        const AVRational tb = FFormat->streams[FStream]->time_base;
        const int64_t want = FStart + av_rescale_q(N, av_inv_q(FRate), tb);
        // Half a frame's time before it: a time rounded in the container still counts.
        const int64_t from = want - av_rescale_q(1, av_inv_q(FRate), tb) / 2;
        if (av_seek_frame(FFormat, FStream, want, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        avcodec_flush_buffers(FCodec);
        bool draining = false;
        for (;;) {
            const int got = avcodec_receive_frame(FCodec, FFrame);
            if (got == 0) {
                const int64_t t = FFrame->best_effort_timestamp;
                const bool it = t != AV_NOPTS_VALUE && t >= from;
                const bool done = it && Convert(Rows);
                av_frame_unref(FFrame);
                if (it)
                    return done;
                continue;
            }
            if (got != AVERROR(EAGAIN) || draining)
                return false;
            for (;;) {
                if (av_read_frame(FFormat, FPacket) < 0) {
                    draining = true;
                    avcodec_send_packet(FCodec, nullptr);
                    break;
                }
                const bool ours = FPacket->stream_index == FStream;
                if (ours)
                    avcodec_send_packet(FCodec, FPacket);
                av_packet_unref(FPacket);
                if (ours)
                    break;
            }
        }
    }

private:
    bool Convert(uint8_t* Rows)
    {
        FScale = sws_getCachedContext(FScale, FFrame->width, FFrame->height, AVPixelFormat(FFrame->format),
                                      FCodec->width, FCodec->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                                      nullptr);
        if (!FScale)
            return false;
        uint8_t* planes[4] = {Rows, nullptr, nullptr, nullptr};
        int strides[4] = {FCodec->width * 3, 0, 0, 0};
        return sws_scale(FScale, FFrame->data, FFrame->linesize, 0, FFrame->height, planes, strides) == FCodec->height;
    }

    AVFormatContext* FFormat = nullptr;
    AVCodecContext* FCodec = nullptr;
    AVPacket* FPacket = nullptr;
    AVFrame* FFrame = nullptr;
    SwsContext* FScale = nullptr;
    AVRational FRate{0, 1};
    int64_t FStart = 0;
    int FStream = -1;
    bool FOk = false;
};

// The yardstick of a seek: frame FrameAt(i) of Path (W x H) at the i-th iteration, sought and
// decoded by FFmpeg's libraries on Threads threads into a pixel block.
template <class F>
void KXBenchFfmpegSeeks(benchmark::State& State, const std::string& Path, int W, int H, F&& FrameAt, int Threads = 1)
{
    TKXFfmpegFrames file(Path, Threads);
    if (!file.Ok() || file.Width() != W || file.Height() != H) {
        State.SkipWithError("FFmpeg's libraries cannot read the file");
        return;
    }
    TKXBenchPixels pixels;
    pixels.Reset(size_t(W) * 3 * size_t(H));
    int64_t i = 0;
    for (auto _ : State) {
        if (!file.Frame(FrameAt(i++), pixels.get())) {
            State.SkipWithError("no frame came");
            break;
        }
        benchmark::DoNotOptimize(pixels.get());
    }
}
