// The page-format writers beside a plain counterpart, 640 x 480 frames in memory: 100
// frames of a thumbnail view saved as one DCX, as "Save animation" writes it, against the
// same frames copied out of the view and each written as a one-page DCX of its own. Small
// sizes with KX_BENCH_SMALL=1; after the table each Ours time over its Plain one.
#include <QApplication>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "codecs/ioparams.h"
#include "codecs/pcx/pcx.h"
#include "core/bitmap.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "view/kestrixmview.h"

namespace {

constexpr int kFrames = 100;

// A view of kFrames frames of W x H, made once per size.
TKestrixMView* Strip(int W, int H)
{
    static std::unique_ptr<TKestrixMView> view;
    static int vw = 0, vh = 0;
    if (!view || vw != W || vh != H) {
        view = std::make_unique<TKestrixMView>();
        const std::vector<uint8_t> photo = KXBenchPhotoLike(W, H, 3);
        for (int i = 0; i < kFrames; ++i) {
            TKXBitmap frame(W, H, kx24RGB);
            for (int y = 0; y < H; ++y) {
                uint8_t* row = frame.GetScanLine(y);
                const uint8_t* src = photo.data() + size_t(y) * W * 3;
                for (int x = 0; x < 3 * W; ++x)
                    row[x] = uint8_t(src[x] + i);
            }
            view->SetKXBitmapEx(view->AppendImage(), &frame);
        }
        vw = W;
        vh = H;
    }
    return view.get();
}

void DcxPlain(benchmark::State& St, int W, int H)
{
    TKestrixMView* view = Strip(W, H);
    TIOParamsVals params;
    for (auto _ : St)
        for (int i = 0; i < kFrames; ++i) {
            TKXBitmap frame;
            view->CopyToKXBitmap(i, &frame);
            TMemoryStream m;
            std::atomic<bool> aborting{false};
            TProgressRec progress;
            progress.Aborting = &aborting;
            Pcxfilter::KXDCXInsertStream(&m, &frame, params, progress);
            if (aborting)
                St.SkipWithError("page write failed");
            benchmark::DoNotOptimize(m.Memory());
        }
}

void DcxOurs(benchmark::State& St, int W, int H)
{
    TKestrixMView* view = Strip(W, H);
    for (auto _ : St) {
        TMemoryStream m;
        view->GetKestrixMIO()->SaveToStreamDCX(&m);
        if (view->GetKestrixMIO()->Aborting)
            St.SkipWithError("multi-image save failed");
        benchmark::DoNotOptimize(m.Memory());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // frames in memory
    const std::vector<std::pair<int, int>> sizes = KXBenchSizes(argc, argv, {{KXBenchSize(640, 64), KXBenchSize(480, 48)}});
    return KXRunPairs(argc, argv, sizes,
                      {{"Dcx100Frames", "100 one-page DCX saves", &DcxPlain, &DcxOurs}});
}
