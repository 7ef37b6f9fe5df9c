// The rotations beside plain transcriptions (bench/rotate_reference.h) on noise of
// 4000 x 3000 (or --size=WxH, KX_BENCH_SIZE=WxH; CI runs a small one): the interpolating
// rotation, bilinear at 30 degrees on one and on two threads, the three-shear rotation at
// 30 degrees with smoothing, and the quarter turn, with a memcpy of the image beside the
// last. Every output is checked identical to its transcription's before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "bench/rotate_reference.h"
#include "core/bitmap.h"
#include "proc/geometry.h"

namespace {

const TColor kBackground = 0x336699;

std::unique_ptr<TKXBitmap> Copy(TKXBitmap* B)
{
    auto c = std::make_unique<TKXBitmap>();
    c->Assign(B);
    return c;
}

bool Same(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight())
        return false;
    std::vector<uint8_t> row(size_t(A->GetWidth()) * 3);
    for (int y = 0; y < A->GetHeight(); ++y) {
        std::memcpy(row.data(), A->GetScanLine(y), row.size());
        if (std::memcmp(row.data(), B->GetScanLine(y), row.size()) != 0)
            return false;
    }
    return true;
}

// Ours works in place: each iteration turns a fresh copy, made outside the timing.
template <class F>
void InPlace(benchmark::State& State, int w, int h, F Work)
{
    auto src = KXBenchNoise(w, h, 5);
    for (auto _ : State) {
        State.PauseTiming();
        auto b = Copy(src.get());
        State.ResumeTiming();
        Work(b.get());
        benchmark::DoNotOptimize(b->GetScanLine(0));
    }
}

template <class F>
void Plain(benchmark::State& State, int w, int h, F Work)
{
    auto src = KXBenchNoise(w, h, 5);
    for (auto _ : State) {
        auto out = Work(src.get());
        benchmark::DoNotOptimize(out->GetScanLine(0));
    }
}

void QPlain(benchmark::State& s, int w, int h)
{
    Plain(s, w, h, [](TKXBitmap* b) { return kxrotateref::QRotateBilinear(b, 30, kBackground); });
}
void QOurs1(benchmark::State& s, int w, int h)
{
    InPlace(s, w, h, [](TKXBitmap* b) { Kestrixproc::_KXQRotate(b, 30, kBackground, Kestrixproc::kxrBilinear, {}, nullptr, 1); });
}
void QOurs2(benchmark::State& s, int w, int h)
{
    InPlace(s, w, h, [](TKXBitmap* b) { Kestrixproc::_KXQRotate(b, 30, kBackground, Kestrixproc::kxrBilinear, {}, nullptr, 2); });
}
void ShearPlain(benchmark::State& s, int w, int h)
{
    Plain(s, w, h, [](TKXBitmap* b) { return kxrotateref::ShearRotate(b, 30, kxrotateref::Bg(kBackground)); });
}
void ShearOurs(benchmark::State& s, int w, int h)
{
    InPlace(s, w, h, [](TKXBitmap* b) { Kestrixproc::_RotateEx(b, 30, true, kxrotateref::Bg(kBackground), {}, nullptr); });
}
void TurnPlain(benchmark::State& s, int w, int h)
{
    Plain(s, w, h, [](TKXBitmap* b) { return kxrotateref::Rot90(b); });
}
void TurnOurs(benchmark::State& s, int w, int h)
{
    InPlace(s, w, h, [](TKXBitmap* b) { Kestrixproc::_RotateEx(b, 90, false, TRGB{}, {}, nullptr); });
}
void Memcpy(benchmark::State& s, int w, int h)
{
    auto src = KXBenchNoise(w, h, 5), dst = KXBenchNoise(w, h, 6);
    for (auto _ : s) {
        KXBenchCopyRows(src.get(), dst.get());
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(4000, 400), KXBenchSize(3000, 300)}});
    // The outputs first: each must equal its transcription's byte for byte.
    for (const auto& [w, h] : sizes) {
        auto src = KXBenchNoise(w, h, 5);
        bool ok = true;
        for (int threads : {1, 2}) {
            auto b = Copy(src.get());
            Kestrixproc::_KXQRotate(b.get(), 30, kBackground, Kestrixproc::kxrBilinear, {}, nullptr, threads);
            ok = ok && Same(b.get(), kxrotateref::QRotateBilinear(src.get(), 30, kBackground).get());
        }
        auto s = Copy(src.get());
        Kestrixproc::_RotateEx(s.get(), 30, true, kxrotateref::Bg(kBackground), {}, nullptr);
        ok = ok && Same(s.get(), kxrotateref::ShearRotate(src.get(), 30, kxrotateref::Bg(kBackground)).get());
        auto t = Copy(src.get());
        Kestrixproc::_RotateEx(t.get(), 90, false, TRGB{}, {}, nullptr);
        ok = ok && Same(t.get(), kxrotateref::Rot90(src.get()).get());
        if (!ok) {
            std::fprintf(stderr, "a rotation differs from its transcription at %dx%d\n", w, h);
            return 1;
        }
        std::printf("outputs identical to the transcriptions at %dx%d\n", w, h);
    }
    return KXRunPairs(argc, argv, sizes,
                      {{"QRotate30Bilinear1T", "the plain transcription (limit 0.5)", QPlain, QOurs1},
                       {"QRotate30Bilinear2T", "the plain transcription (limit 0.286)", QPlain, QOurs2},
                       {"RotateEx30Smooth", "the plain transcription (limit 0.5)", ShearPlain, ShearOurs},
                       {"Rotate90", "the plain transcription (limit 0.333)", TurnPlain, TurnOurs},
                       {"Rotate90Memcpy", "our Rotate(90) (a memcpy of the image over it)", TurnOurs, Memcpy}});
}
