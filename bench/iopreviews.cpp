// The save-parameter preview form with Lock Preview on: the time from a change of the
// JPEG quality to the result view repainted, on a 1024 x 768 photo-like picture, beside
// the JPEG codec alone saving and reading the picture at each new quality, the cost the
// preview cannot avoid.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <atomic>
#include <cmath>

#include "bench_common.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "core/bitmap.h"
#include "dialogs/iopreviews.h"
#include "lib/start.h"
#include "platform/stream.h"
#include "view/kestrixview.h"

namespace {

int gW = 1024, gH = 768;

void Picture(TKXBitmap& Image)
{
    Image.Allocate(gW, gH, kx24RGB);
    for (int y = 0; y < gH; ++y)
        for (int x = 0; x < gW; ++x) {
            const double v = 0.5 + 0.5 * std::sin(x * 0.02) * std::cos(y * 0.03);
            const int n = ((x * 7919 + y * 104729) >> 3) % 17;
            Image.SetPixels_kx24RGB(x, y, TRGB{uint8_t(40 + v * 150 + n), uint8_t((x + n) & 255), uint8_t((y * 2 + n) & 255)});
        }
}

// The yardstick: what the codec alone does for each change, the picture saved at the
// new quality into memory and read back.
void CodecRoundTrip(benchmark::State& State)
{
    TKXBitmap image, back;
    Picture(image);
    int quality = 50;
    for (auto _ : State) {
        quality = quality == 50 ? 51 : 50;
        TMemoryStream m;
        TIOParamsVals params;
        params.JPEG_QUALITY = quality;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        Jpegfilt::WriteJPegStream(&m, &image, params, progress);
        m.SetPosition(0);
        Jpegfilt::ReadJPegStream(&m, nullptr, &back, params, progress, false, false, false, false, false);
        if (aborting)
            State.SkipWithError("the JPEG round trip failed");
        benchmark::DoNotOptimize(back.GetScanLine(0));
    }
}

void LockPreviewChange(benchmark::State& State)
{
    TKXBitmap image;
    Picture(image);
    TIOParamsVals params;
    params.FILETYPE = ioJPEG;
    params.JPEG_QUALITY = 80;
    TfIOPreviews form;
    form.fParams = &params;
    form.DefaultLockPreview = true;
    form.SetSourceImage(&image, true);
    form.SetPreviewParams(ppAUTO);
    form.show();
    form.FormActivate();
    QApplication::processEvents();
    int quality = 50;
    for (auto _ : State) {
        quality = quality == 50 ? 51 : 50;
        form.Edit22->setText(QString::number(quality));
        form.Kestrix2->repaint();
    }
    // the result follows the edit: its compressed size is shown
    State.SetLabel(form.CompSize[TfIOPreviews::pgJPEG1]->text().toStdString());
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (KXBenchSmall()) {
        gW = 320;
        gH = 240;
    }
    QApplication app(argc, argv);
    KXStartLibrary();
    benchmark::RegisterBenchmark("lock_preview_change_to_repaint", LockPreviewChange)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg_save_and_read_alone", CodecRoundTrip)->Unit(benchmark::kMillisecond);
    // After the table: the preview step against the codec's own share of it.
    class TRatio : public TKXTimesReporter {
    public:
        void Finalize() override
        {
            ConsoleReporter::Finalize();
            const auto step = FTimes.find("lock_preview_change_to_repaint"), codec = FTimes.find("jpeg_save_and_read_alone");
            if (step != FTimes.end() && codec != FTimes.end() && codec->second > 0)
                std::printf("Lock Preview change to repaint: %.2f ms, the JPEG save and read alone %.2f ms, ratio %.2fx\n",
                            step->second, codec->second, step->second / codec->second);
        }
    };
    benchmark::Initialize(&argc, argv);
    TRatio reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    KXStopLibrary();
    return 0;
}
