// The open of AVIs whose frames carry no times, through the media module's plain C surface
// (the module loaded as the media layer loads it): a 10-minute 640x480 DivX file (MPEG-4
// Part 2 with B-frames) and a 10-minute 640x480 H.264 file with B-frames, each opened (its
// packets read once, the order of its frames told by their headers) against one plain
// av_read_frame pass over the same file (goal: at most 2x). The files are made by ffmpeg at
// the start in a temporary folder (a minute's run copied ten times; 160x120 and a few
// seconds with KX_BENCH_SMALL=1) and removed at the end; run the program under taskset for
// figures on fewer cores.
#include "bench_common.h"

#include <filesystem>

#include <dlfcn.h>

#include "acquire/media/mediadevice.h"
#include "ffmpeg_reference.h"

namespace {

#ifdef KX_MEDIA_GST

const KXMD_API* gApi = nullptr;
std::string gDir;

struct TCase {
    std::string Name;
    std::string Codec;  // ffmpeg's output options
    std::string Path = "";
    int64_t Frames = 0;
};

bool Ffmpeg(const std::string& Args)
{
    return std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y " + Args).c_str()) == 0;
}

// The frames the module opens Path with; 0 when it does not (Error says why).
int64_t OpenCount(const std::string& Path, std::string* Error = nullptr)
{
    void* file = gApi->OpenFile(Path.c_str());
    KXMD_FILEINFO info{};
    const bool ok = file && gApi->GetFileInfo(file, &info) == 1;
    if (!ok && Error) {
        const char* e = file ? gApi->FileError(file) : "the module reads no files";
        *Error = e ? e : "";
    }
    if (file)
        gApi->CloseFile(file);
    return ok ? info.FrameCount : 0;
}

std::string Prepare(TCase& C)
{
    const bool small = KXBenchSmall();
    C.Path = gDir + "/" + C.Name;
    const std::string run = gDir + "/run-" + C.Name;
    // Moving noise over a moving picture: frames that are not alike, B-frames chosen.
    const std::string input = "-f lavfi -i testsrc2=s=" + std::string(small ? "160x120" : "640x480") +
                              ":r=25 -f lavfi -i sine -t " + (small ? "4" : "60") + " -vf noise=alls=8:allf=t";
    if (!Ffmpeg(input + " " + C.Codec + " -c:a libmp3lame '" + run + "'"))
        return "ffmpeg cannot make it";
    const bool made = Ffmpeg("-stream_loop " + std::string(small ? "1" : "9") + " -i '" + run + "' -c copy '" + C.Path + "'");
    std::remove(run.c_str());
    if (!made)
        return "ffmpeg cannot copy it";
    std::string why;
    C.Frames = OpenCount(C.Path, &why);
    return C.Frames > 0 ? "" : "it does not open: " + why;
}

void OpenOurs(benchmark::State& State, TCase* C)
{
    for (auto _ : State) {
        std::string why;
        if (OpenCount(C->Path, &why) != C->Frames) {
            State.SkipWithError(("the file did not open with its frames: " + why).c_str());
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

// The fastest repetitions kept, each open printed over its plain pass after the table.
class TOpenRatios : public TKXFastestReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [name, t] : FBest) {
            if (name.rfind("OpenOurs/", 0) != 0)
                continue;
            const auto plain = FBest.find("OpenPlain/" + name.substr(9));
            if (plain != FBest.end() && plain->second > 0)
                std::printf("%s: %.3fx one plain av_read_frame pass (goal: at most 2x)\n", name.c_str(),
                            t / plain->second);
        }
    }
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
        std::fprintf(stderr, "bench_media_open: %s reads no media files\n", KX_MEDIA_GST);
        return 1;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "kxbench-open-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::perror("bench_media_open: a temporary folder");
        return 1;
    }
    gDir = dir;
    std::vector<TCase> cases = {
        {"divx-10min.avi", "-c:v mpeg4 -vtag DIVX -bf 2 -q:v 4"},
        {"h264-10min.avi", "-c:v libx264 -preset veryfast -bf 3 -pix_fmt yuv420p"},
    };
    TOpenRatios reporter;
    const int r = KXRunCases<TCase>(argc, argv, cases, Prepare, {{"OpenPlain", OpenPlain}, {"OpenOurs", OpenOurs}},
                                     reporter);
    std::filesystem::remove_all(gDir);
    return r;
#else
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "bench_media_open: built without the media module\n");
    return 0;
#endif
}
