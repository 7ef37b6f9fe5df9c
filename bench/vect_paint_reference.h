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

// Count objects of every kind the vector layer draws, each within MaxSide x MaxSide, spread
// over a W x H picture and a quarter of MaxSide past its edges (or, Inside, within it), every
// seventh one against an edge: pen widths 1 to 6, dashed pens, solid and hatched fills,
// transparency, soft shadows, arrows, labels, texts (some along a curve), memos, rulers,
// polylines, angles, images and highlight boxes. The same Seed gives the same objects.
inline void AddVariedObjects(TKestrixVect& View, int Count, int W, int H, int MaxSide, uint32_t Seed,
                             bool Inside = false)
{
    uint32_t s = Seed;
    auto next = [&s](int n) {
        s = s * 1664525u + 1013904223u;
        return n <= 0 ? 0 : int((s >> 8) % uint32_t(n));
    };
    TKXBitmap picture(24, 16, kx24RGB);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 72; ++x)
            picture.GetScanLine(y)[x] = uint8_t(x * 5 + y * 11);
    const TKXVObjectKind kinds[] = {kxkLINE,  kxkBOX,      kxkELLIPSE, kxkARC,  kxkBITMAP,   kxkTEXT,
                                    kxkRULER, kxkPOLYLINE, kxkANGLE,   kxkMEMO, kxkLINELABEL};
    const int slack = MaxSide / 4;
    for (int i = 0; i < Count; ++i) {
        TKXVObject o = *View.GetObj(kxhTemplate);
        o.Kind = kinds[i % 11];
        const int w = 2 + next(MaxSide - 1), h = 2 + next(MaxSide - 1);
        o.x1 = Inside ? next(std::max(W - w + 1, 1)) : next(W + 2 * slack) - slack;
        o.y1 = Inside ? next(std::max(H - h + 1, 1)) : next(H + 2 * slack) - slack;
        switch (i % 7 == 3 ? next(4) : -1) {
        case 0: o.x1 = 0; break;
        case 1: o.y1 = 0; break;
        case 2: o.x1 = W - w; break;
        case 3: o.y1 = H - h; break;
        default: break;
        }
        o.x2 = o.x1 + w - 1;
        o.y2 = o.y1 + h - 1;
        if (o.Kind == kxkLINE || o.Kind == kxkLINELABEL || o.Kind == kxkRULER) {
            // Lines run any way: the corners as points, swapped at random.
            if (next(2))
                std::swap(o.x1, o.x2);
            if (next(2))
                std::swap(o.y1, o.y2);
        }
        o.PenColor = TColor(next(1 << 24));
        o.PenWidth = 1 + next(6);
        if (o.Kind == kxkANGLE)
            o.AnglePoints = {TPoint{o.x1 + next(w), o.y1 + next(h)}, TPoint{o.x1 + next(w), o.y1 + next(h)},
                             TPoint{o.x1 + next(w), o.y1 + next(h)}};
        const int hobj = View.AddVObject(o);
        if (next(5) == 0)
            View.SetObjPenStyle(hobj, psDash);
        if (next(3) == 0)
            View.SetObjTransparency(hobj, 40 + next(200));
        if (o.Kind == kxkBOX || o.Kind == kxkELLIPSE || o.Kind == kxkPOLYLINE || o.Kind == kxkTEXT) {
            const TBrushStyle fills[] = {bsClear, bsSolid, bsSolid, bsCross, bsFDiagonal};
            View.SetObjBrushStyle(hobj, fills[next(5)]);
            View.SetObjBrushColor(hobj, TColor(next(1 << 24)));
        }
        if (next(6) == 0) {
            TKXVSoftShadow* sh = View.GetObjSoftShadow(hobj);
            sh->Enabled = true;
            sh->Radius = next(3) == 0 ? 0 : 1.5 + next(3);
            sh->OffsetX = next(9) - 4;
            sh->OffsetY = next(9) - 4;
        }
        switch (o.Kind) {
        case kxkLINE:
            View.SetObjBeginShape(hobj, TKXShape(next(3)));
            View.SetObjEndShape(hobj, TKXShape(next(3)));
            View.SetObjShapeWidth(hobj, 4 + next(12));
            View.SetObjShapeHeight(hobj, 4 + next(16));
            break;
        case kxkLINELABEL:
            View.SetObjText(hobj, next(2) ? "label" : "a longer label of the line");
            View.SetObjLabelPos(hobj, TKXLabelPos(next(2)));
            View.SetObjLabelBrushColor(hobj, TColor(next(1 << 24)));
            break;
        case kxkBOX:
            if (next(4) == 0)
                View.SetObjBoxHighLight(hobj, true);
            break;
        case kxkARC:
            View.SetObjArcStartingAngle(hobj, next(628) / 100.0);
            View.SetObjArcEndingAngle(hobj, next(628) / 100.0);
            break;
        case kxkBITMAP:
            View.SetObjBitmap(hobj, &picture);
            View.SetObjBitmapBorder(hobj, next(2) == 0);
            break;
        case kxkTEXT:
            View.SetObjText(hobj, next(2) ? "Ag" : "Text of an object");
            View.SetObjFontHeight(hobj, -(8 + next(24)));
            if (next(3) == 0)
                View.SetObjTextCurveShape(hobj, next(2) ? kxcArc : kxcEllipse, next(90), next(2) == 0);
            break;
        case kxkMEMO:
            View.SetObjText(hobj, "First line of a memo\nand a second");
            break;
        case kxkRULER:
            View.SetObjRulerType(hobj, TKXVRulerType(next(4)));
            View.SetObjRulerUnit(hobj, next(2) ? kxuPIXELS : kxuINCHES);
            break;
        case kxkPOLYLINE: {
            std::vector<TPoint> pts;
            for (int k = 0, n = 3 + next(5); k < n; ++k)
                pts.push_back(TPoint{o.x1 + next(w), o.y1 + next(h)});
            View.SetObjPolylinePoints(hobj, pts);
            View.SetObjPolylineClosed(hobj, next(2) == 0);
            break;
        }
        default: break;
        }
    }
    View.UnSelAllObjectsNU();
}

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
