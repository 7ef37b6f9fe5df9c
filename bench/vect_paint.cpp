// VPaintTo of 100 antialiased two-pixel lines (off-screen path, ObjGraphicRender and
// ObjAntialias on) over a 640 x 480 view, beside the plain version of the same path in
// bench/vect_paint_reference.h, which fills the whole work image and clears its whole
// mask for every object. Before timing, one paint of each is compared byte for byte
// ("identical" or "DIFFERENT"); the ratio is printed after the table. KX_BENCH_SIZE=WxH
// or --size=WxH sets the view size (KX_BENCH_SMALL=1 alone: 320 x 240).
//
// Then objects burnt into a picture with antialiasing (DrawObjectsToBitmap): 1,000 objects
// of every kind, each within 300 x 300, within a 500 x 375 and a 4000 x 3000 picture (in a
// smoke run 100 on 250 x 188 and 1000 x 750; KX_BENCH_BURN_PAST_EDGES=1 lets them reach a
// quarter of their size past the edges, where the small picture cuts them). The work image
// is twice the picture's size, but each object fills and blends only the part it reaches:
// the large picture should take at most twice the time of the small one (printed after
// the table, with the work pixels each burn fills). The small burn is first compared with
// the plain way's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/vect_paint_reference.h"
#include "bench_common.h"
#include "core/bitmap.h"
#include "lib/start.h"
#include "platform/bitmap.h"
#include "proc/shadows.h"
#include "view/kestrixvect.h"

namespace {

constexpr int kLines = 100;

// A view of ClientW x ClientH showing a W x H picture of gradients.
TKestrixVect* PatternView(QObject* Owner, int W, int H, int ClientW, int ClientH)
{
    auto* view = new TKestrixVect(Owner);
    view->SetBorderStyle(bsNone);
    view->SetBounds(0, 0, ClientW, ClientH);
    TKXBitmap* img = view->GetKXBitmap();
    img->Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = img->GetScanLine(y);
        for (int x = 0; x < W; ++x) {
            row[x * 3] = uint8_t(x + y);
            row[x * 3 + 1] = uint8_t(x * 2);
            row[x * 3 + 2] = uint8_t(255 - y);
        }
    }
    return view;
}

// One view with its lines, the back buffer without objects, and the plain painter.
struct TScene {
    QObject Owner;
    TKestrixVect* View = nullptr;
    TBitmap Base;
    kxvectref::TPlainPainter Plain;

    TScene(int W, int H)
    {
        View = PatternView(&Owner, W, H, W, H);
        View->Update();
        View->show();
        QCoreApplication::processEvents();
        View->Update();
        View->SetViewXY(0, 0);
        View->SetObjGraphicRender(true);
        View->SetObjAntialias(true);
        // Lines of up to about 140 pixels anywhere on the image, as drawn to pair features.
        uint32_t s = 12345;
        auto next = [&s](int n) {
            s = s * 1664525u + 1013904223u;
            return int((s >> 8) % uint32_t(n));
        };
        for (int i = 0; i < kLines; ++i) {
            TKXVObject o = *View->GetObj(kxhTemplate);
            o.Kind = kxkLINE;
            o.x1 = next(W);
            o.y1 = next(H);
            o.x2 = std::clamp(o.x1 + next(201) - 100, 0, W - 1);
            o.y2 = std::clamp(o.y1 + next(201) - 100, 0, H - 1);
            const int h = View->AddVObject(o);
            View->SetObjPenWidth(h, 2);
            View->SetObjPenColor(h, TColor(next(256) | next(256) << 8 | next(256) << 16));
        }
        View->UnSelAllObjectsNU();
        Base.SetPixelFormat(pf24bit);
        Base.SetSize(View->GetClientWidth(), View->GetClientHeight());
        View->ObjLockPaint();
        View->PaintToEx(&Base, nullptr, nullptr);
        View->ObjUnLockPaint();
    }

    void Reset(TBitmap& Dest) const
    {
        Dest.SetPixelFormat(pf24bit);
        Dest.SetSize(Base.GetWidth(), Base.GetHeight());
        for (int y = 0; y < Base.GetHeight(); ++y)
            std::memcpy(Dest.ScanLine(y), Base.ScanLine(y), size_t(Base.GetWidth()) * 3);
    }
};

TScene* gScene = nullptr;
std::string gTag;
bool gIdentical = false;

// A picture with objects of every kind to burn, and the picture as it was.
struct TBurnScene {
    QObject Owner;
    TKestrixVect* View = nullptr;
    TKXBitmap Picture, Work;
    std::string Tag;
    int64_t Filled = 0;  // work pixels one burn fills

    TBurnScene(int W, int H, int Objects, bool Inside)
    {
        View = PatternView(&Owner, W, H, 320, 240);
        TKXBitmap* img = View->GetKXBitmap();
        kxvectref::AddVariedObjects(*View, Objects, W, H, 300, 4242, Inside);
        Picture.Assign(img);
        Picture.SetLocation(kxTBitmap);
        Work.Assign(&Picture);
        Work.SetLocation(kxTBitmap);
        Tag = std::to_string(W) + "x" + std::to_string(H);
    }
    void Reset()
    {
        for (int y = 0; y < Picture.GetHeight(); ++y)
            std::memcpy(Work.GetScanLine(y), Picture.GetScanLine(y), size_t(Picture.GetWidth()) * 3);
    }
    void Burn()
    {
        const int64_t at = View->GetWorkPixelsPrepared();
        View->DrawObjectsToBitmap(&Work, true);
        Filled = View->GetWorkPixelsPrepared() - at;
    }
};

std::vector<std::unique_ptr<TBurnScene>> gBurns;
int gBurnObjects = 0;
bool gBurnIdentical = false;

void RunBurn(benchmark::State& State, TBurnScene* Scene)
{
    for (auto _ : State) {
        State.PauseTiming();
        Scene->Reset();
        State.ResumeTiming();
        Scene->Burn();
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * gBurnObjects);
}

bool SameRows(const TBitmap& A, const TBitmap& B)
{
    if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight())
        return false;
    for (int y = 0; y < A.GetHeight(); ++y)
        if (std::memcmp(A.ScanLine(y), B.ScanLine(y), size_t(A.GetWidth()) * 3) != 0)
            return false;
    return true;
}

void Run(benchmark::State& State, bool Ours)
{
    TBitmap dest;
    for (auto _ : State) {
        State.PauseTiming();
        gScene->Reset(dest);
        State.ResumeTiming();
        if (Ours)
            gScene->View->VPaintTo(&dest);
        else
            gScene->Plain.Paint(*gScene->View, &dest);
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * kLines);
}

class RatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ours = FTimes.find("VPaintTo/" + gTag);
        const auto plain = FTimes.find("PlainOffscreen/" + gTag);
        if (ours != FTimes.end() && plain != FTimes.end() && ours->second > 0)
            std::printf("VPaintTo/%s, %d antialiased lines: %.2fx faster than the plain path (target 3x), %s\n",
                        gTag.c_str(), kLines, plain->second / ours->second, gIdentical ? "identical" : "DIFFERENT");
        if (gBurns.size() == 2) {
            const auto small = FTimes.find("Burn/" + gBurns[0]->Tag);
            const auto large = FTimes.find("Burn/" + gBurns[1]->Tag);
            for (const auto& b : gBurns)
                std::printf("Burn/%s: %lld work pixels filled for %d objects\n", b->Tag.c_str(),
                            static_cast<long long>(b->Filled), gBurnObjects);
            if (small != FTimes.end() && large != FTimes.end() && small->second > 0)
                std::printf("Burn/%s takes %.2fx the time of Burn/%s (target at most 2x); the small burn against "
                            "the plain way: %s\n",
                            gBurns[1]->Tag.c_str(), large->second / small->second, gBurns[0]->Tag.c_str(),
                            gBurnIdentical ? "identical" : "DIFFERENT");
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto sizes = KXBenchSizes(argc, argv, {{KXBenchSize(640, 320), KXBenchSize(480, 240)}});
    const int w = sizes.front().first, h = sizes.front().second;
    gTag = std::to_string(w) + "x" + std::to_string(h);
    QApplication app(argc, argv);
    KXStartLibrary();
    {
        TScene scene(w, h);
        gScene = &scene;
        TBitmap ours, plain;
        scene.Reset(ours);
        scene.Reset(plain);
        scene.View->VPaintTo(&ours);
        const int drawn = scene.View->GetDrawnObjectsCount();
        scene.Plain.Paint(*scene.View, &plain);
        gIdentical = SameRows(ours, plain) && !SameRows(ours, scene.Base);
        std::printf("VPaintTo/%s against the plain path (%d lines drawn): %s\n", gTag.c_str(), drawn,
                    gIdentical ? "identical" : "DIFFERENT");
        benchmark::RegisterBenchmark(("PlainOffscreen/" + gTag).c_str(), [](benchmark::State& s) { Run(s, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("VPaintTo/" + gTag).c_str(), [](benchmark::State& s) { Run(s, true); })
            ->Unit(benchmark::kMillisecond);
        // Objects burnt into a small and a large picture; the small burn first against the
        // plain way's, from the same picture.
        const bool smoke = KXBenchSmall();
        gBurnObjects = smoke ? 100 : 1000;
        const bool inside = std::getenv("KX_BENCH_BURN_PAST_EDGES") == nullptr;
        gBurns.push_back(std::make_unique<TBurnScene>(smoke ? 250 : 500, smoke ? 188 : 375, gBurnObjects, inside));
        gBurns.push_back(std::make_unique<TBurnScene>(smoke ? 1000 : 4000, smoke ? 750 : 3000, gBurnObjects, inside));
        {
            TBurnScene& b = *gBurns[0];
            b.Burn();
            TKXBitmap plain;
            plain.Assign(&b.Picture);
            plain.SetLocation(kxTBitmap);
            kxvectref::TPlainPainter painter;
            painter.Burn(*b.View, plain.GetVclBitmap(), &plain, true);
            gBurnIdentical = true;
            for (int y = 0; y < plain.GetHeight(); ++y)
                gBurnIdentical = gBurnIdentical &&
                                 std::memcmp(plain.GetScanLine(y), b.Work.GetScanLine(y), size_t(plain.GetWidth()) * 3) == 0;
            std::printf("Burn/%s against the plain way (%d objects): %s\n", b.Tag.c_str(), gBurnObjects,
                        gBurnIdentical ? "identical" : "DIFFERENT");
        }
        for (const auto& b : gBurns) {
            TBurnScene* scene = b.get();
            benchmark::RegisterBenchmark(("Burn/" + scene->Tag).c_str(),
                                         [scene](benchmark::State& s) { RunBurn(s, scene); })
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::Initialize(&argc, argv);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        gBurns.clear();
        gScene = nullptr;
    }
    KXStopLibrary();
    return 0;
}
