// The plug-in reader adapter beside the test plug-in's own read: a 4000 x 3000 kx24RGB
// picture in the plug-in's format read from memory, once through the library (detection
// skipped: the format is named), once by calling the plug-in directly with callbacks that
// only copy from the buffer. On both sides the plug-in decodes into a buffer of its own
// made for each read; ours then copies it into an image made again each run from the
// block the last one freed.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "bench_common.h"
#include "codecs/formats.h"
#include "core/streams.h"
#include "io/kestrixio.h"
#include "io/kxx_plugin.h"
#include "io/plugins.h"
#include "lib/start.h"

namespace {

// The plug-in's file: the "KXT1" header and the rows, 3 bytes a pixel.
const std::string& PluginFile(int W, int H)
{
    static std::string file;
    if (file.empty()) {
        file.assign(16 + size_t(W) * size_t(H) * 3, '\0');
        std::memcpy(file.data(), "KXT1", 4);
        const int32_t head[3] = {W, H, 5};  // format 5: 24-bit RGB
        std::memcpy(file.data() + 4, head, sizeof head);
        for (size_t i = 16; i < file.size(); ++i)
            file[i] = static_cast<char>(i * 7 + (i >> 12));
    }
    return file;
}

struct TMemReader {
    const std::string* Data;
    int64_t Pos = 0;
};

void PluginOwn(benchmark::State& State, int w, int h)
{
    void* lib = dlopen(KXT_TWO_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        State.SkipWithError("no plug-in");
        return;
    }
    auto init = reinterpret_cast<KXX_Initialize_t>(dlsym(lib, "KXX_Initialize"));
    auto done = reinterpret_cast<KXX_Finalize_t>(dlsym(lib, "KXX_Finalize"));
    auto calls = reinterpret_cast<KXX_SetCallBacks_t>(dlsym(lib, "KXX_SetCallBacks"));
    auto read = reinterpret_cast<KXX_ExecuteRead_t>(dlsym(lib, "KXX_ExecuteRead"));
    auto info = reinterpret_cast<KXX_GetInfo_t>(dlsym(lib, "KXX_GetInfo"));
    const std::string& file = PluginFile(w, h);
    for (auto _ : State) {
        TMemReader m{&file};
        void* handle = init(0);
        calls(
            handle, [](int32_t, void*) {},
            [](void* B, int64_t N, void* C) -> int64_t {
                auto* r = static_cast<TMemReader*>(C);
                const int64_t n = std::min<int64_t>(N, static_cast<int64_t>(r->Data->size()) - r->Pos);
                std::memcpy(B, r->Data->data() + r->Pos, static_cast<size_t>(n));
                r->Pos += n;
                return n;
            },
            [](const void*, int64_t, void*) -> int64_t { return 0; },
            [](int64_t P, void* C) { static_cast<TMemReader*>(C)->Pos = P; },
            [](void* C) -> int64_t { return static_cast<TMemReader*>(C)->Pos; },
            [](void* C) -> int64_t { return static_cast<int64_t>(static_cast<TMemReader*>(C)->Data->size()); },
            [](const char*, char*, int64_t, void*) -> int64_t { return -1; }, [](const char*, const char*, void*) {},
            &m);
        read(handle, 0);
        benchmark::DoNotOptimize(info(handle, KXX_INFO_DATA));
        done(handle);
    }
    dlclose(lib);
}

void PluginOurs(benchmark::State& State, int w, int h)
{
    if (!Kestrixio::KXIsExtIOPluginLoaded(KXT_TWO_PATH))
        Kestrixio::KXAddExtIOPlugin(KXT_TWO_PATH);
    int id = 0;
    for (auto& r : Kestrixio::kxgFileFormats())
        if (r->FormatId >= 4096 && r->Extensions == "KT1")
            id = r->FormatId;
    if (id == 0) {
        State.SkipWithError("plug-in not registered");
        return;
    }
    const std::string& file = PluginFile(w, h);
    TKXBitmap b;
    TKestrixIO io;
    io.SetKXBitmap(&b);
    for (auto _ : State) {
        TKXMemStream s(const_cast<char*>(file.data()), static_cast<int64_t>(file.size()));
        io.LoadFromStreamFormat(&s, id);
        if (io.Aborting || b.GetWidth() != w)
            State.SkipWithError("load failed");
        benchmark::DoNotOptimize(b.GetScanLine(0));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    KXStartLibrary();
    const auto sizes = KXBenchSizes(argc, argv, {{4000, 3000}});
    return KXRunPairs(argc, argv, sizes, {{"PluginRead", "the plug-in's own read", PluginOwn, PluginOurs}});
}
