// The camera RAW output stage (24- and 48-bit) on a 4000 x 3000 prepared state against its
// plain transcription: a per-pixel curve look-up, three products, clamps, and a row of red,
// green, blue built and copied with _CopyBGR_RGB. The outputs are compared, the ratios
// printed at the end. Both write into an image allocated afresh each run, alike. Five
// repetitions of each, interleaved; the fastest are compared.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "codecs/raw/camraw.h"
#include "core/bitmap.h"
#include "proc/channels.h"
#include "bench_common.h"

namespace {

const int kW = KXBenchSize(4000, 200), kH = KXBenchSize(3000, 150);

std::unique_ptr<Kxraw::TCameraRAWState> PreparedState()
{
    auto S = std::make_unique<Kxraw::TCameraRAWState>();
    S->Width = kW;
    S->Height = kH;
    S->Trim = 1;
    S->YMag = 1;
    std::strcpy(S->Make, "Canon");
    S->Image.resize(size_t(kW) * kH);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            Kxraw::TRawPixel& p = S->Image[size_t(y) * kW + x];
            p[0] = uint16_t((x * 13 + y * 7) & 0x3FFF);
            p[1] = uint16_t((x * 5 + y * 11) & 0x3FFF);
            p[2] = uint16_t((x * 3 + y * 17) & 0x3FFF);
            const double m = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]) / 2;
            p[3] = uint16_t(std::min(m, 65535.0));
            if (y >= 1 && y < kH - 1 && x >= 1 && x < kW - 1)
                S->Histogram[p[3] >> 3]++;
        }
    return S;
}

// The transcription of the stage as written.
void PlainOutput(const Kxraw::TCameraRAWState& S, TKXBitmap& B, bool Wide)
{
    const double p = 0.01;
    const double n = std::trunc(p * S.Width * S.Height);
    double White = 0, Sum = 0;
    for (int v = 0x1FFF; v > 0; v--) {
        Sum += S.Histogram[v];
        if (Sum > n) {
            White = v << 4;
            break;
        }
    }
    if (White == 0)
        White = 1;
    std::vector<double> Curve(0x10000);
    const double Ratio = double(S.Bright) * 442 / White;
    for (int i = 1; i < 0x10000; i++) {
        Curve[i] = std::pow(2 * i / White, double(S.Gamma) - 1) * Ratio;
        if (Wide)
            Curve[i] = Curve[i] / 255 * 65535;
    }
    const int W = S.Width - 2 * S.Trim, H = S.Height - 2 * S.Trim;
    B.Allocate(W, H, Wide ? kx48RGB : kx24RGB);
    const double Max = Wide ? 65535 : 255;
    std::vector<uint16_t> Row16(size_t(W) * 3);
    std::vector<TRGB> Row8(static_cast<size_t>(W));
    for (int r = S.Trim; r < S.Height - S.Trim; r++) {
        for (int c = S.Trim; c < S.Width - S.Trim; c++) {
            const Kxraw::TRawPixel& px = S.Image[size_t(r) * S.Width + c];
            const double f = Curve[px[3]];
            double v[3];
            for (int k = 0; k < 3; k++) {
                v[k] = px[k] * f;
                v[k] = std::isnan(v[k]) ? 0 : std::min(std::max(v[k], 0.0), Max);
            }
            const int i = c - S.Trim;
            if (Wide)
                for (int k = 0; k < 3; k++)
                    Row16[size_t(i) * 3 + k] = uint16_t(v[k]);
            else {
                uint8_t* rgb = reinterpret_cast<uint8_t*>(&Row8[size_t(i)]);
                for (int k = 0; k < 3; k++)
                    rgb[k] = uint8_t(v[k]);
            }
        }
        uint8_t* Line = B.GetScanLine(r - S.Trim);
        if (Wide)
            std::memcpy(Line, Row16.data(), Row16.size() * 2);
        else
            Kestrixproc::_CopyBGR_RGB(reinterpret_cast<TRGB*>(Line), Row8.data(), W);
    }
}

bool Same(TKXBitmap& a, TKXBitmap& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetPixelFormat() != b.GetPixelFormat())
        return false;
    for (int y = 0; y < a.GetHeight(); y++)
        if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), size_t(a.GetRowLen())) != 0)
            return false;
    return true;
}

void BM_Output(benchmark::State& State, bool Wide)
{
    const auto S = PreparedState();
    TKXBitmap B, Plain;
    PlainOutput(*S, Plain, Wide);
    Kxraw::KXRawWriteOutput(*S, &B, Wide);
    if (!Same(B, Plain))
        State.SkipWithError("output differs from the transcription");
    for (auto _ : State) {
        Kxraw::KXRawWriteOutput(*S, &B, Wide);
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * kW * kH);
}

void BM_Plain(benchmark::State& State, bool Wide)
{
    const auto S = PreparedState();
    TKXBitmap B;
    for (auto _ : State) {
        PlainOutput(*S, B, Wide);
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * kW * kH);
}

// The fastest repetition of each by name, for the ratios printed after the table.
class TRatios : public TKXFastestReporter {
public:
    double Time(const std::string& Name) const
    {
        const auto t = FBest.find(Name);
        return t == FBest.end() ? 0 : t->second;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // Five repetitions of each at full size, interleaved at random with the others.
    const int reps = KXBenchSmall() ? 1 : 5;
    for (const char* Form : {"24", "48"}) {
        const bool Wide = Form[0] == '4';
        benchmark::RegisterBenchmark((std::string("Plain/") + Form).c_str(), BM_Plain, Wide)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(reps);
        benchmark::RegisterBenchmark((std::string("Output/") + Form).c_str(), BM_Output, Wide)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(reps);
    }
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    TRatios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nplain transcription time / output stage time, fastest of each (target >= 1.0):\n");
    for (const char* Form : {"24", "48"}) {
        const double Plain = reporter.Time(std::string("Plain/") + Form);
        const double Ours = reporter.Time(std::string("Output/") + Form);
        if (Plain > 0 && Ours > 0)
            std::printf("  %s-bit %6.2fx\n", Form, Plain / Ours);
    }
    benchmark::Shutdown();
    return 0;
}
