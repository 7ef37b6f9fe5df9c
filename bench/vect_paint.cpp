// VPaintTo of 100 antialiased two-pixel lines (off-screen path, ObjGraphicRender and
// ObjAntialias on) over a 640 x 480 view, beside a plain version of the same path that
// fills the whole work image and clears its whole mask for every object. Before timing,
// one paint of each is compared byte for byte ("identical" or "DIFFERENT"); the ratio is
// printed after the table. KX_BENCH_SIZE=WxH or --size=WxH sets the view size
// (KX_BENCH_SMALL=1 alone: 320 x 240).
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

#include "bench_common.h"
#include "core/bitmap.h"
#include "lib/start.h"
#include "platform/bitmap.h"
#include "proc/shadows.h"
#include "view/kestrixvect.h"

namespace {

constexpr int kLines = 100;

// The off-screen path written out plainly: every object first gets the whole work image
// filled with its pen colour and the whole mask cleared, then is drawn, masked and blended.
class TPlainPainter {
public:
    void Paint(TKestrixVect& View, TBitmap* Bitmap)
    {
        DrawAll(View, View.GetKXBitmap(), false, Bitmap, View.GetObjAntialias(), -1);
        View.DrawSelGrips(Bitmap->GetCanvas());
        if (View.GetMouseInteractVt() & miEditPolyline)
            View.DrawPolylinePoints(Bitmap->GetCanvas());
    }

private:
    std::unique_ptr<TKXBitmap> FWork;

    static int64_t VX(TKestrixVect& View, int64_t v, bool ToScreen, int Mult)
    {
        return (ToScreen ? int64_t(View.XBmp2Scr(int(v))) : v) * Mult;
    }
    static int64_t VY(TKestrixVect& View, int64_t v, bool ToScreen, int Mult)
    {
        return (ToScreen ? int64_t(View.YBmp2Scr(int(v))) : v) * Mult;
    }

    void DrawAll(TKestrixVect& View, TKXBitmap* Image, bool ToBitmap, TBitmap* Dest, bool Antialias, int hobj)
    {
        if (View.GetAllObjectsHidden())
            return;
        std::vector<int> handles;
        if (hobj >= 0)
            handles.push_back(hobj);
        else
            for (int i = 0; i < View.GetObjCount(); ++i)
                handles.push_back(View.GetObjFromIndex(i));
        if (!View.GetObjGraphicRender() || View.GetObjCount() == 0) {
            for (int h : handles)
                if (TKXVObject* o = View.GetObj(h))
                    View.DrawObject(*o, h, Dest, !ToBitmap, !ToBitmap, nullptr, 1, false);
            return;
        }
        const int Mult = Antialias ? 2 : 1;
        const int W = Dest->GetWidth() * Mult, H = Dest->GetHeight() * Mult;
        if (!FWork || FWork->GetWidth() != W || FWork->GetHeight() != H) {
            FWork = std::make_unique<TKXBitmap>();
            FWork->Allocate(W, H, kx24RGB);
            FWork->SetLocation(kxTBitmap);
            FWork->GetAlphaChannel()->SetLocation(kxTBitmap);
        }
        TKXBitmap* work = FWork.get();
        TKXBitmap* alpha = work->GetAlphaChannel();
        const bool toScreen = !ToBitmap;
        std::vector<uint8_t*> rows;
        std::vector<int32_t> xl, yl;
        for (int h : handles) {
            TKXVObject* o = View.GetObj(h);
            if (!o)
                continue;
            work->Fill(double(ColorToRGB(o->PenColor)));
            if (o->BoxHighLight && Image && !Image->IsEmpty()) {
                const int tx = int(VX(View, o->x1, toScreen, Mult)), ty = int(VY(View, o->y1, toScreen, Mult));
                Image->StretchRectTo(work, tx, ty, int(VX(View, o->x2 + 1, toScreen, Mult)) - tx + 1,
                                     int(VY(View, o->y2 + 1, toScreen, Mult)) - ty + 1, o->x1, o->y1,
                                     o->x2 - o->x1 + 1, o->y2 - o->y1 + 1, View.GetZoomFilter(), 255);
            }
            alpha->Fill(0);
            if (!View.DrawObject(*o, h, work->GetVclBitmap(), toScreen, toScreen, work, Mult, false))
                continue;
            if (o->Kind != kxkBITMAP) {
                const TColor pc = o->PenColor, bc = o->BrushColor, lc = o->LabelBrushColor;
                const int t = o->Transparency;
                o->PenColor = o->BrushColor = o->LabelBrushColor = TColor(t + t * 256 + t * 65536) | 0x02000000;
                View.DrawObject(*o, h, alpha->GetVclBitmap(), toScreen, toScreen, work, Mult, true);
                o->PenColor = pc;
                o->BrushColor = bc;
                o->LabelBrushColor = lc;
            }
            const TRect db = o->DrawnBox;
            const int m = o->DrawnBoxMargin;
            int x1 = std::clamp(db.Left - m, 0, W - 1), y1 = std::clamp(db.Top - m, 0, H - 1);
            int x2 = std::clamp(db.Right + m, 0, W - 1), y2 = std::clamp(db.Bottom + m, 0, H - 1);
            if (x1 > x2)
                std::swap(x1, x2);
            if (y1 > y2)
                std::swap(y1, y2);
            int aw = std::min(x2 - x1 + 1, W), ah = std::min(y2 - y1 + 1, H);
            if (o->SoftShadow.Enabled) {
                const int t = Kestrixproc::_KXAddSoftShadowRect(
                    work, o->SoftShadow.Radius * Mult, o->SoftShadow.OffsetX * Mult, o->SoftShadow.OffsetY * Mult,
                    x1, y1, x1 + aw - 1, y1 + ah - 1);
                x1 = std::max(x1 - t, 0);
                y1 = std::max(y1 - t, 0);
                aw = std::min(aw + 2 * t, W - x1);
                ah = std::min(ah + 2 * t, H - y1);
            }
            alpha->Full = false;
            if (Mult == 1)
                work->RenderToTBitmap(Dest, rows, xl, yl, nullptr, x1, y1, aw, ah, x1, y1, aw, ah, true, false, 255,
                                      rfNone, true, kxlNormal);
            else if (aw / 2 > 0 && ah / 2 > 0)
                work->RenderToTBitmap(Dest, rows, xl, yl, nullptr, x1 / 2, y1 / 2, aw / 2, ah / 2, x1, y1, aw, ah,
                                      true, false, 255, rfTriangle, true, kxlNormal);
        }
    }
};

// One view with its lines, the back buffer without objects, and the plain painter.
struct TScene {
    QObject Owner;
    TKestrixVect* View = nullptr;
    TBitmap Base;
    TPlainPainter Plain;

    TScene(int W, int H)
    {
        View = new TKestrixVect(&Owner);
        View->SetBorderStyle(bsNone);
        View->SetBounds(0, 0, W, H);
        TKXBitmap* img = View->GetKXBitmap();
        img->Allocate(W, H, kx24RGB);
        for (int y = 0; y < H; ++y) {
            uint8_t* row = img->GetScanLine(y);
            for (int x = 0; x < W; ++x) {
                row[x * 3] = uint8_t(x + y);
                row[x * 3 + 1] = uint8_t(x * 2);
                row[x * 3 + 2] = uint8_t(255 - y);
            }
        }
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
        benchmark::Initialize(&argc, argv);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        gScene = nullptr;
    }
    KXStopLibrary();
    return 0;
}
