// The off-screen painting of vector objects written out plainly: the yardstick the tests
// and the benchmark hold TKestrixVect's painting to. Every object first gets the whole
// work image filled with its pen colour and the whole mask cleared, then is drawn, masked
// and blended over the destination (halved by the filtered render when antialiased).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "proc/shadows.h"
#include "view/kestrixvect.h"

namespace kxvectref {

class TPlainPainter {
public:
    // On the screen over the view's image, as VPaintTo paints it.
    void Paint(TKestrixVect& View, TBitmap* Dest)
    {
        if (!View.GetObjGraphicRender()) {
            if (!View.GetAllObjectsHidden())
                for (int i = 0; i < View.GetObjCount(); ++i) {
                    const int h = View.GetObjFromIndex(i);
                    if (TKXVObject* o = View.GetObj(h))
                        View.DrawObject(*o, h, Dest, true, true, nullptr, 1, false);
                }
        } else {
            DrawAll(View, View.GetKXBitmap(), true, Dest, View.GetObjAntialias() ? 2 : 1);
        }
        View.DrawSelGrips(Dest->GetCanvas());
        if (View.GetMouseInteractVt() & miEditPolyline)
            View.DrawPolylinePoints(Dest->GetCanvas());
    }

    // Into Image itself (Dest is Image's platform bitmap), always through the work image.
    void Burn(TKestrixVect& View, TBitmap* Dest, TKXBitmap* Image, bool Antialias)
    {
        DrawAll(View, Image, false, Dest, Antialias ? 2 : 1);
    }

private:
    std::unique_ptr<TKXBitmap> FWork;

    void DrawAll(TKestrixVect& View, TKXBitmap* Image, bool ToScreen, TBitmap* Dest, int Mult)
    {
        if (View.GetAllObjectsHidden() || View.GetObjCount() == 0)
            return;
        const int W = Dest->GetWidth() * Mult, H = Dest->GetHeight() * Mult;
        if (!FWork || FWork->GetWidth() != W || FWork->GetHeight() != H) {
            FWork = std::make_unique<TKXBitmap>();
            FWork->Allocate(W, H, kx24RGB);
            FWork->SetLocation(kxTBitmap);
            FWork->GetAlphaChannel()->SetLocation(kxTBitmap);
        }
        TKXBitmap* work = FWork.get();
        TKXBitmap* alpha = work->GetAlphaChannel();
        auto vx = [&](int64_t v) { return (ToScreen ? int64_t(View.XBmp2Scr(int(v))) : v) * Mult; };
        auto vy = [&](int64_t v) { return (ToScreen ? int64_t(View.YBmp2Scr(int(v))) : v) * Mult; };
        std::vector<uint8_t*> rows;
        std::vector<int32_t> xl, yl;
        for (int i = 0; i < View.GetObjCount(); ++i) {
            const int h = View.GetObjFromIndex(i);
            TKXVObject* o = View.GetObj(h);
            if (!o)
                continue;
            work->Fill(double(ColorToRGB(o->PenColor)));
            if (o->BoxHighLight && Image && !Image->IsEmpty()) {
                const int tx = int(vx(o->x1)), ty = int(vy(o->y1));
                Image->StretchRectTo(work, tx, ty, int(vx(o->x2 + 1)) - tx + 1, int(vy(o->y2 + 1)) - ty + 1, o->x1,
                                     o->y1, o->x2 - o->x1 + 1, o->y2 - o->y1 + 1, View.GetZoomFilter(), 255);
            }
            alpha->Fill(0);
            if (!View.DrawObject(*o, h, work->GetVclBitmap(), ToScreen, ToScreen, work, Mult, false))
                continue;
            if (o->Kind != kxkBITMAP) {
                const TColor pc = o->PenColor, bc = o->BrushColor, lc = o->LabelBrushColor;
                const int t = o->Transparency;
                o->PenColor = o->BrushColor = o->LabelBrushColor = TColor(t + t * 256 + t * 65536) | 0x02000000;
                View.DrawObject(*o, h, alpha->GetVclBitmap(), ToScreen, ToScreen, work, Mult, true);
                o->PenColor = pc;
                o->BrushColor = bc;
                o->LabelBrushColor = lc;
            }
            const TRect db = o->DrawnBox;
            if (db.Left > db.Right || db.Top > db.Bottom)
                continue;
            const int m = o->DrawnBoxMargin;
            int x1 = std::clamp(db.Left - m, 0, W - 1), y1 = std::clamp(db.Top - m, 0, H - 1);
            int x2 = std::clamp(db.Right + m, 0, W - 1), y2 = std::clamp(db.Bottom + m, 0, H - 1);
            if (x1 > x2)
                std::swap(x1, x2);
            if (y1 > y2)
                std::swap(y1, y2);
            int aw = std::min(x2 - x1 + 1, W), ah = std::min(y2 - y1 + 1, H);
            if (o->SoftShadow.Enabled) {
                const int t = Kestrixproc::_KXAddSoftShadowRect(work, o->SoftShadow.Radius * Mult,
                                                                o->SoftShadow.OffsetX * Mult,
                                                                o->SoftShadow.OffsetY * Mult, x1, y1, x1 + aw - 1,
                                                                y1 + ah - 1);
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

}  // namespace kxvectref
