// Printing a 6000 x 4000 kx24RGB image: the page preview of the print forms (800 x 600)
// beside one plain RenderToCanvas of the image into the same rectangle (the ratio printed
// at the end should stay at most 1.2: one resampling per redraw), and PrintImage of it
// into a Letter PDF at 600 DPI, with the file's size. KX_BENCH_SMALL=1 uses 600 x 400.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QPageSize>

#include "bench_common.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "lib/start.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/printer.h"

namespace {

int gW = 6000, gH = 4000;
constexpr int kPreviewW = 800, kPreviewH = 600;
std::unique_ptr<TKXBitmap> gImage;
std::string gPdf;
int64_t gPdfSize = 0;

void MakeImage()
{
    gImage = std::make_unique<TKXBitmap>();
    gImage->SetMinFileSize(int64_t(1) << 40);
    gImage->Allocate(gW, gH, kx24RGB);
    for (int y = 0; y < gH; ++y) {
        uint8_t* row = gImage->GetScanLine(y);
        for (int i = 0; i < gImage->GetRowLen(); ++i)
            row[i] = static_cast<uint8_t>((i / 3) ^ y);
    }
}

// The plain counterpart: the image resampled into the preview's page rectangle once.
void PlainRender(benchmark::State& State)
{
    TBitmap page;
    page.SetPixelFormat(pf24bit);
    page.SetSize(kPreviewW, kPreviewH);
    for (auto _ : State) {
        gImage->RenderToCanvas(page.GetCanvas(), 0, 0, kPreviewW - 5, (kPreviewW - 5) * gH / gW, rfFastLinear, 1);
        benchmark::ClobberMemory();
    }
}

void Preview(benchmark::State& State)
{
    TKestrixIO io;
    io.SetAttachedKXBitmap(gImage.get());
    TBitmap preview;
    for (auto _ : State) {
        io.PreviewPrintImage(&preview, kPreviewW, kPreviewH, nullptr, 0, 0, 0, 0, kxvpTOP, kxhpLEFT,
                             kxsFITTOPAGE, 0, 0, 1);
        benchmark::ClobberMemory();
    }
}

void PrintToPdf(benchmark::State& State)
{
    TKestrixIO io;
    io.SetAttachedKXBitmap(gImage.get());
    for (auto _ : State) {
        KXSetPrinterToPDF(gPdf, QPageSize(QPageSize::Letter), 600);
        Printer()->BeginDoc();
        io.PrintImage(nullptr, 1, 1, 1, 1, kxvpCENTER, kxhpCENTER, kxsFITTOPAGE, 0, 0, 1);
        Printer()->EndDoc();
    }
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(gPdf.c_str(), "rb"), std::fclose);
    if (f && std::fseek(f.get(), 0, SEEK_END) == 0)
        gPdfSize = std::ftell(f.get());
}

class Ratio : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto plain = FTimes.find("plain_render_to_canvas");
        const auto preview = FTimes.find("preview_print_image");
        if (plain != FTimes.end() && preview != FTimes.end() && plain->second > 0) {
            const double ratio = preview->second / plain->second;
            std::printf("PreviewPrintImage: %.2fx one RenderToCanvas (limit 1.2x): %s\n", ratio,
                        ratio <= 1.2 ? "ok" : "TOO SLOW");
        }
        const auto pdf = FTimes.lower_bound("print_image_to_pdf");
        if (pdf != FTimes.end())
            std::printf("PrintImage to PDF: %.0f ms, %lld bytes\n", pdf->second / 1e6, static_cast<long long>(gPdfSize));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (KXBenchSmall()) {
        gW = 600;
        gH = 400;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    KXStartLibrary();
    MakeImage();
    gPdf = "/tmp/kx_bench_print_" + std::to_string(getpid()) + ".pdf";
    benchmark::RegisterBenchmark("plain_render_to_canvas", PlainRender)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("preview_print_image", Preview)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("print_image_to_pdf", PrintToPdf)->Unit(benchmark::kMillisecond)->Iterations(1);
    std::printf("source %d x %d\n", gW, gH);
    if (!KXBenchInitializeInterleaved(argc, argv))
        return 1;
    Ratio reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::remove(gPdf.c_str());
    gImage.reset();
    KXStopLibrary();
    return 0;
}
