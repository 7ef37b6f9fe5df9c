// The save-parameter preview form with Lock Preview on: the time from a change of the
// JPEG quality to the result view repainted, on a 1024 x 768 photo-like picture. (A figure
// to report: the cost is the JPEG codec's, measured with it.)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <cmath>

#include "bench_common.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "dialogs/iopreviews.h"
#include "lib/start.h"
#include "view/kestrixview.h"

namespace {

int gW = 1024, gH = 768;

void LockPreviewChange(benchmark::State& State)
{
    TKXBitmap image;
    image.Allocate(gW, gH, kx24RGB);
    for (int y = 0; y < gH; ++y)
        for (int x = 0; x < gW; ++x) {
            const double v = 0.5 + 0.5 * std::sin(x * 0.02) * std::cos(y * 0.03);
            const int n = ((x * 7919 + y * 104729) >> 3) % 17;
            image.SetPixels_kx24RGB(x, y, TRGB{uint8_t(40 + v * 150 + n), uint8_t((x + n) & 255), uint8_t((y * 2 + n) & 255)});
        }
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KXStopLibrary();
    return 0;
}
