// The layers file beside plain zlib: LayersSaveToStream with the raw record codec (-1) of
// one 4000 x 3000 kx24RGB layer (or --size=WxH, KX_BENCH_SIZE=WxH; a small one in a smoke
// run) against a default deflate of the layer's raw record, and LayersLoadFromStream of the
// result against an inflate of that deflated record. Limits 1.10x both.
//
// Both sides read from one block and write into new memory each time, as a load must (the
// loaded image is a new one): the plain deflate into a new block of deflateBound bytes, the
// plain inflate into a new block taken as an image's pixels are (zeroed pages from the
// system, large pages where given). Nine repetitions of each, interleaved; the fastest of
// each is compared.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_common.h"
#include "core/bitmap.h"
#include "lib/start.h"
#include "platform/stream.h"
#include "platform/system.h"
#include "view/kestrixview.h"

namespace {

// A view holding one layer of photo-like pixels, and that layer's raw record.
struct TLayerScene {
    std::unique_ptr<TKestrixView> View;
    std::vector<uint8_t> Raw;

    TLayerScene(int W, int H) : View(std::make_unique<TKestrixView>())
    {
        TKXBitmap* img = View->GetKXBitmap();
        img->Allocate(W, H, kx24RGB);
        const std::vector<uint8_t> px = KXBenchPhotoLike(W, H, 3);
        for (int y = 0; y < H; ++y)
            std::memcpy(img->GetScanLine(y), px.data() + size_t(y) * W * 3, size_t(W) * 3);
        TMemoryStream raw;
        img->SaveRAWToBufferOrStream(nullptr, 0, &raw);
        Raw.assign(static_cast<const uint8_t*>(raw.Memory()), static_cast<const uint8_t*>(raw.Memory()) + raw.GetSize());
    }
};

TLayerScene& Scene(int W, int H)
{
    static std::unique_ptr<TLayerScene> s;
    if (!s || s->View->GetKXBitmap()->GetWidth() != W || s->View->GetKXBitmap()->GetHeight() != H)
        s = std::make_unique<TLayerScene>(W, H);
    return *s;
}

void SavePlain(benchmark::State& State, int W, int H)
{
    TLayerScene& s = Scene(W, H);
    for (auto _ : State) {
        z_stream z{};
        deflateInit(&z, Z_DEFAULT_COMPRESSION);
        const uLong room = deflateBound(&z, static_cast<uLong>(s.Raw.size()));
        const auto out = std::make_unique_for_overwrite<uint8_t[]>(room);
        z.next_in = s.Raw.data();
        z.avail_in = static_cast<uInt>(s.Raw.size());
        z.next_out = out.get();
        z.avail_out = static_cast<uInt>(room);
        deflate(&z, Z_FINISH);
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.get());
    }
}

void SaveOurs(benchmark::State& State, int W, int H)
{
    TLayerScene& s = Scene(W, H);
    for (auto _ : State) {
        TMemoryStream out;
        s.View->LayersSaveToStream(&out, -1);
        benchmark::DoNotOptimize(out.Memory());
    }
}

void LoadPlain(benchmark::State& State, int W, int H)
{
    TLayerScene& s = Scene(W, H);
    const std::vector<uint8_t> packed = KXBenchDeflate(s.Raw);
    const int64_t size = static_cast<int64_t>(s.Raw.size());
    for (auto _ : State) {
        auto* out = static_cast<uint8_t*>(platform::SystemAlloc(size));
        platform::AdviseLargePages(out, size);
        z_stream z{};
        inflateInit(&z);
        z.next_in = const_cast<Bytef*>(packed.data());
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = out;
        z.avail_out = static_cast<uInt>(size);
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out);
        platform::SystemFree(out, size);
    }
}

void LoadOurs(benchmark::State& State, int W, int H)
{
    TLayerScene& s = Scene(W, H);
    // The file in one block, as the plain side's deflated record is.
    TMemoryStream saved;
    s.View->LayersSaveToStream(&saved, -1);
    TMemoryStream file;
    file.LoadFromStream(&saved);
    TKestrixView target;
    for (auto _ : State) {
        file.SetPosition(0);
        if (!target.LayersLoadFromStream(&file))
            State.SkipWithError("the saved layers did not load");
        benchmark::DoNotOptimize(target.GetKXBitmap());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(4000, 400), KXBenchSize(3000, 300)}});
    QApplication app(argc, argv);
    KXStartLibrary();
    // The round trip first: the loaded layer must equal the saved one.
    for (const auto& [w, h] : sizes) {
        TLayerScene& s = Scene(w, h);
        TMemoryStream file;
        s.View->LayersSaveToStream(&file, -1);
        file.SetPosition(0);
        TKestrixView back;
        TMemoryStream raw;
        if (!back.LayersLoadFromStream(&file) || !back.GetKXBitmap()->SaveRAWToBufferOrStream(nullptr, 0, &raw) ||
            raw.GetSize() != static_cast<int64_t>(s.Raw.size()) ||
            std::memcmp(raw.Memory(), s.Raw.data(), s.Raw.size()) != 0) {
            std::fprintf(stderr, "the layers file does not give the layer back at %dx%d\n", w, h);
            return 1;
        }
        std::printf("layer round trip identical at %dx%d\n", w, h);
    }
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=9";
    if (!KXBenchSmall() &&
        std::none_of(argv, argv + argc, [](const char* a) { return std::strncmp(a, "--benchmark_repetitions", 23) == 0; }))
        args.push_back(repetitions);
    const int rc = KXRunPairs(static_cast<int>(args.size()), args.data(), sizes,
                              {{"LayersSave", "default deflate of the raw record (limit 1.10)", SavePlain, SaveOurs},
                               {"LayersLoad", "inflate of the raw record (limit 1.10)", LoadPlain, LoadOurs}});
    KXStopLibrary();
    return rc;
}
