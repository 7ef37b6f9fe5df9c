// The preview step of the processing preview dialog (result view back to its copy, the
// page's operation, repaint) on the 191 x 135 result view for the FFT page, the Lens page
// and the Morph page at window 64, each beside its routine alone on an image of the
// result's size; the ratio is printed after the table. The source is 640 x 480 noise.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QLineEdit>

#include "bench_common.h"
#include "core/bitmap.h"
#include "dialogs/previews.h"
#include "lib/start.h"
#include "proc/distort.h"
#include "proc/fourier.h"
#include "proc/kestrixproc.h"
#include "proc/rankfilters.h"
#include "view/kestrixview.h"

namespace {

std::unique_ptr<TfPreviews> gForm;
std::unique_ptr<TKXBitmap> gResultCopy;  // the result view's image before any operation

void Open(int Tag)
{
    gForm->ShowPage(Tag);
    gForm->PageControl1Change();
    gForm->Kestrix2->GetKestrixProc()->Undo();
    gResultCopy = std::make_unique<TKXBitmap>();
    gResultCopy->Assign(gForm->Kestrix2->GetKXBitmap());
}

void Step(benchmark::State& State, int Tag)
{
    Open(Tag);
    for (auto _ : State)
        gForm->PreviewStep();
    State.counters["w"] = gForm->Kestrix2->GetKXBitmap()->GetWidth();
    State.counters["h"] = gForm->Kestrix2->GetKXBitmap()->GetHeight();
}

// The routine alone on a copy of the result's image.
void Alone(benchmark::State& State, int Tag)
{
    Open(Tag);
    TKXBitmap b;
    for (auto _ : State) {
        State.PauseTiming();
        b.Assign(gResultCopy.get());
        State.ResumeTiming();
        const int w = b.GetWidth(), h = b.GetHeight();
        TProgressRec rec;
        switch (Tag) {
        case TfPreviews::ptFFT: {
            TKestrixProc p;
            p.SetKXBitmap(&b);
            p.FTConvertFrom(gForm->StoredTransform());
            break;
        }
        case TfPreviews::ptLens: {
            const TIPDialogParams& w0 = gForm->Working();
            const double z = gForm->Kestrix1->GetZoom() / 100;
            Kestrixproc::_lens(&b, int(w0.LENS_LEFT * z), int(w0.LENS_TOP * z), int(w0.LENS_WIDTH * z),
                               int(w0.LENS_HEIGHT * z), w0.LENS_REF, rec);
            break;
        }
        default: Kestrixproc::_MorphFilter(&b, 64, 0, 0, 0, w, h, {}, nullptr); break;
        }
    }
}

class Ratio : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override
    {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& r : Runs)
            FTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* page : {"fft", "lens", "morph64"}) {
            const std::string s = std::string("preview_step_") + page, a = std::string("routine_alone_") + page;
            if (FTimes.count(s) && FTimes.count(a) && FTimes[a] > 0)
                std::printf("%s: preview step %.3f ms, routine alone %.3f ms, ratio %.2f\n", page, FTimes[s],
                            FTimes[a], FTimes[s] / FTimes[a]);
        }
    }

private:
    std::map<std::string, double> FTimes;
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    KXStartLibrary();
    {
        TIPDialogParams params;
        params.MORPH_WINSIZE = 64;
        gForm = std::make_unique<TfPreviews>();
        gForm->fParams = &params;
        TKXBitmap* source = gForm->Kestrix1->GetKXBitmap();
        const int W = KXBenchSize(640, 200), H = KXBenchSize(480, 150);
        source->Allocate(W, H, kx24RGB);
        uint32_t s = 1;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                s = s * 1664525u + 1013904223u;
                source->SetPixels_kx24RGB(x, y, TRGB{uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8)});
            }
        gForm->Kestrix1->Update();
        gForm->DefaultLockPreview = true;
        gForm->show();
        const struct {
            const char* Name;
            int Tag;
        } pages[] = {{"fft", TfPreviews::ptFFT}, {"lens", TfPreviews::ptLens}, {"morph64", TfPreviews::ptMorph}};
        for (const auto& p : pages) {
            const int tag = p.Tag;
            benchmark::RegisterBenchmark((std::string("preview_step_") + p.Name).c_str(),
                                         [tag](benchmark::State& S) { Step(S, tag); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("routine_alone_") + p.Name).c_str(),
                                         [tag](benchmark::State& S) { Alone(S, tag); })
                ->Unit(benchmark::kMillisecond);
        }
        if (!KXBenchInitializeInterleaved(argc, argv))
            return 1;
        Ratio reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        gForm.reset();
        gResultCopy.reset();
    }
    KXStopLibrary();
    return 0;
}
