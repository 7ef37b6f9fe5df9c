// Drawing of the vector objects of TKestrixVect: on the back buffer at every paint, over
// the zoomed and scrolled image, and into an image when objects are burnt into it. The
// direct path draws each object with the canvas. The off-screen path draws each object
// alone into a work image together with a mask of its transparency, may add a soft
// shadow, and blends the covered area onto the target; with antialiasing the work image
// is twice the size and the area is halved with the triangle filter.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>

#include "core/bitmap.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "core/prochooks.h"
#include "platform/bitmap.h"
#include "proc/resample.h"
#include "proc/shadows.h"
#include "view/kestrixvect.h"
#include "view/kestrixview_internal.h"

using Kestrixview::Detail::RoundI;
using Kestrixview::Detail::TruncI;

namespace {

// Canvas coordinates are kept within this bound; far beyond any surface, well inside int.
constexpr int64_t kCanvasLimit = int64_t(1) << 28;
// DrawnBox before anything was drawn.
constexpr TRect kEmptyDrawnBox{2000000000, 2000000000, -2000000000, -2000000000};

// How far beyond its points a ruler, an angle or a labelled line may write its labels, and
// a text along a curve its characters, in image pixels at 100 %: a first guess only (an
// object that writes further is drawn again).
constexpr double kLabelReach = 64;

// A shadow's blur radius in work pixels. The blur costs in proportion to its radius, so a
// radius beyond any useful softness (or not a number) is limited.
constexpr double kMaxShadowRadius = 64;
double ShadowRadius(double Radius, int Mult)
{
    if (!std::isfinite(Radius) || Radius < 0)
        return 0;
    return std::min(Radius * Mult, kMaxShadowRadius);
}

int C(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -kCanvasLimit, kCanvasLimit)); }
using Kestrixproc::ClampInt;

void Grow(TRect& R, int64_t x, int64_t y) { Kxcoreutils::KXSetplim(R, C(x), C(y)); }

// Fills the inclusive rectangle x1..x2, y1..y2 (inside the image) of a kx24RGB image with
// Color: one pixel is filled the image's own way, then copied across its row by doubling
// runs and the row into the others.
void FillRect24(TKXBitmap* Image, int x1, int y1, int x2, int y2, TColor Color)
{
    Image->FillRect(x1, y1, x1, y1, double(Color));
    uint8_t* first = Image->GetScanLine(y1) + int64_t(x1) * 3;
    const size_t bytes = size_t(int64_t(x2) - x1 + 1) * 3;
    for (size_t done = 3; done < bytes;) {
        const size_t n = std::min(done, bytes - done);
        std::memcpy(first + done, first, n);
        done += n;
    }
    for (int y = y1 + 1; y <= y2; ++y)
        std::memcpy(Image->GetScanLine(y) + int64_t(x1) * 3, first, bytes);
}

// The pen colour as the mask pass paints it: grey level T.
TColor MaskGrey(int T)
{
    const int t = std::clamp(T, 0, 255);
    return TColor(t + t * 256 + t * 65536) | 0x02000000;
}

// An arc of the ellipse inscribed in (X1, Y1)-(X2, Y2) (right and bottom excluded) from the
// radial through (SX, SY) counter-clockwise to the radial through (EX, EY), as a polyline;
// the whole ellipse when both radials coincide.
void EllipseArc(TCanvas* Canvas, int64_t X1, int64_t Y1, int64_t X2, int64_t Y2, int64_t SX, int64_t SY, int64_t EX,
                int64_t EY)
{
    const double cx = (double(X1) + X2 - 1) / 2, cy = (double(Y1) + Y2 - 1) / 2;
    const double rx = (double(X2) - X1 - 1) / 2, ry = (double(Y2) - Y1 - 1) / 2;
    if (!(rx > 0) || !(ry > 0))
        return;
    // Parameters of the ellipse points on the two radials (angles with y up).
    auto param = [&](int64_t px, int64_t py) {
        const double th = std::atan2(-(double(py) - cy), double(px) - cx);
        return std::atan2(rx * std::sin(th), ry * std::cos(th));
    };
    const double a0 = param(SX, SY);
    double a1 = param(EX, EY);
    while (a1 <= a0)
        a1 += 2 * std::numbers::pi;
    const double span = a1 - a0;
    const int n = std::clamp(static_cast<int>(std::min(std::max(rx, ry), 1e6) * span / 2) + 2, 2, 8192);
    std::vector<TPoint> pts;
    pts.reserve(size_t(n) + 1);
    for (int i = 0; i <= n; ++i) {
        const double t = a0 + span * i / n;
        pts.push_back(TPoint{C(std::llround(cx + rx * std::cos(t))), C(std::llround(cy - ry * std::sin(t)))});
    }
    Canvas->Polyline(pts);
}

}  // namespace

int64_t TKestrixVect::VXBmp2Scr(int64_t v, bool ToScreen, int Mult)
{
    return (ToScreen ? int64_t(XBmp2Scr(ClampInt(v))) : v) * Mult;
}

int64_t TKestrixVect::VYBmp2Scr(int64_t v, bool ToScreen, int Mult)
{
    return (ToScreen ? int64_t(YBmp2Scr(ClampInt(v))) : v) * Mult;
}

// ---------------------------------------------------------------------------------------
// painting

void TKestrixVect::Paint()
{
    TKestrixView::Paint();
    // The hint follows the repaint, unless the selection outline is being held still.
    if (GetOutlineHoldCountdown() == 0 && FHintVisible)
        HintShow(FVRawX, FVRawY);
}

void TKestrixVect::PaintToEx(TBitmap* ABitmap, std::vector<uint8_t*>* ABitmapScanline, const TRect* UpdRect)
{
    TKestrixView::PaintToEx(ABitmap, ABitmapScanline, UpdRect);
    if (GetObjLockPaintCount() == 0 && ABitmap && !ABitmap->Empty())
        VPaintTo(ABitmap);
}

void TKestrixVect::VPaintTo(TBitmap* Bitmap)
{
    FDrawnCount = 0;
    if (!Bitmap || Bitmap->Empty())
        return;
    DrawObjectAll(GetKXBitmap(), false, Bitmap, GetObjAntialias(), -1);
    DrawSelGrips(Bitmap->GetCanvas());
    if (FMouseInteractVt & miEditPolyline)
        DrawPolylinePoints(Bitmap->GetCanvas());
}

// ---------------------------------------------------------------------------------------
// all objects

void TKestrixVect::DrawObjectAll(TKXBitmap* Image, bool ToBitmap, TBitmap* Dest, bool Antialias, int hobj)
{
    if (FAllObjectsHidden || !Dest || Dest->Empty())
        return;
    if (!FObjGraphicRender || GetObjCount() == 0) {
        auto one = [&](int h) {
            if (TKXVObject* o = GetObj(h))
                DrawObject(*o, h, Dest, !ToBitmap, !ToBitmap, nullptr, 1, false);
        };
        if (hobj >= 0) {
            one(hobj);
        } else {
            for (int i = 0; i < GetObjCount(); ++i)
                one(GetObjFromIndex(i));
        }
        return;
    }
    DrawObjectsOffscreen(Image, ToBitmap, Dest, Antialias ? 2 : 1, hobj);
}

void TKestrixVect::DrawObjectsOffscreen(TKXBitmap* Image, bool ToBitmap, TBitmap* Dest, int Mult, int hobj)
{
    if (Dest->GetPixelFormat() != pf24bit)
        return;
    const int64_t W = int64_t(Dest->GetWidth()) * Mult, H = int64_t(Dest->GetHeight()) * Mult;
    if (W <= 0 || H <= 0 || W > INT_MAX || H > INT_MAX)
        return;
    if (!FWork || FWork->GetWidth() != W || FWork->GetHeight() != H || FWork->GetPixelFormat() != kx24RGB) {
        FWork.reset();
        // Both made as platform bitmaps at once, without pixels to copy there: their rows
        // are only touched where objects are drawn.
        auto work = std::make_unique<TKXBitmap>();
        work->SetLocation(kxTBitmap);
        work->Allocate(int(W), int(H), kx24RGB);
        TKXBitmap* a = work->GetAlphaChannel();
        a->FreeImage(true);
        a->SetLocation(kxTBitmap);
        a->Allocate(int(W), int(H), kx8g);
        FWork = std::move(work);
    }
    TKXBitmap* work = FWork.get();
    TKXBitmap* alpha = work->GetAlphaChannel();
    TBitmap* workVcl = work->GetVclBitmap();
    TBitmap* alphaVcl = alpha->GetVclBitmap();
    if (!workVcl || !alphaVcl)
        return;
    const bool toScreen = !ToBitmap;
    std::vector<uint8_t*> rows;
    std::vector<int32_t> xl, yl;

    // The area of the work image halved with the triangle filter (colour and alpha alike)
    // and blended 1:1 onto Dest at half its position: what the filtered render does, but
    // read in place and with flat runs not weighed. Dest (24-bit) is wrapped once for the
    // whole paint. False when that way is not open.
    std::unique_ptr<TKXBitmap> halved, target;
    auto BlendHalved = [&](TKXBitmap* Work, int X, int Y, int Aw, int Ah, TBitmap* Target) {
        if (!Kxcoreutils::KXProcHooks().Resample.Installed())
            return false;
        const int dw = Aw / 2, dh = Ah / 2;
        try {
            if (!halved || halved->GetWidth() < dw || halved->GetHeight() < dh) {
                // Grown to the largest area halved so far; each use writes its own part.
                const int hw = std::max(dw, halved ? halved->GetWidth() : 0);
                const int hh = std::max(dh, halved ? halved->GetHeight() : 0);
                halved = std::make_unique<TKXBitmap>();
                halved->Allocate(hw, hh, kx24RGB);
                TKXBitmap* a = halved->GetAlphaChannel();
                if (!a)
                    return false;
                if (a->GetPixelFormat() != kx8g || a->GetWidth() != halved->GetWidth() ||
                    a->GetHeight() != halved->GetHeight())
                    a->Allocate(halved->GetWidth(), halved->GetHeight(), kx8g);
                for (int i = 0; i < 4; ++i)
                    halved->SetChannelOffset(i, Work->GetChannelOffset(i));
                halved->Contrast = Work->Contrast;
            }
            if (!Kestrixproc::_KXResampleRectAlpha(Work, X, Y, Aw, Ah, halved.get(), dw, dh, rfTriangle))
                return false;
            halved->GetAlphaChannel()->Full = Work->GetAlphaChannel()->Full;
        } catch (const std::exception&) {
            return false;
        }
        if (!target) {
            target = std::make_unique<TKXBitmap>();
            target->EncapsulateTBitmap(Target, false);
        }
        std::vector<uint8_t*> lines;
        std::vector<int32_t> xt, yt;
        halved->RenderToTKXBitmap(target.get(), lines, xt, yt, nullptr, X / 2, Y / 2, dw, dh, 0, 0, dw, dh, true, false,
                                  255, rfNone, true, kxlNormal);
        return true;
    };
    // What one object needs of the work image: its colour filled with the pen colour (or
    // the image under a highlight box) and its mask cleared, then both passes drawn. The
    // area its pixels are blended from (with its shadow) must lie inside the part so
    // prepared: outside it the work image holds what earlier objects left.
    struct TArea {
        int64_t X1 = 0, Y1 = 0, X2 = -1, Y2 = -1;  // inclusive
        bool Holds(const TArea& A) const { return A.X1 >= X1 && A.Y1 >= Y1 && A.X2 <= X2 && A.Y2 <= Y2; }
        int64_t Pixels() const { return X2 < X1 || Y2 < Y1 ? 0 : (X2 - X1 + 1) * (Y2 - Y1 + 1); }
    };
    auto prepare = [&](TKXVObject* o, const TArea& Part) {
        FillRect24(work, int(Part.X1), int(Part.Y1), int(Part.X2), int(Part.Y2), ColorToRGB(o->PenColor));
        if (o->BoxHighLight && Image && !Image->IsEmpty()) {
            const int64_t ix1 = o->x1, iy1 = o->y1;
            const int64_t iw = int64_t(o->x2) - o->x1 + 1, ih = int64_t(o->y2) - o->y1 + 1;
            const int64_t tx = VXBmp2Scr(ix1, toScreen, Mult), ty = VYBmp2Scr(iy1, toScreen, Mult);
            const int64_t tw = VXBmp2Scr(int64_t(o->x2) + 1, toScreen, Mult) - tx + 1;
            const int64_t th = VYBmp2Scr(int64_t(o->y2) + 1, toScreen, Mult) - ty + 1;
            if (iw > 0 && ih > 0 && tw > 0 && th > 0)
                Image->StretchRectTo(work, C(tx), C(ty), C(tw), C(th), ClampInt(ix1), ClampInt(iy1), ClampInt(iw), ClampInt(ih),
                                     GetZoomFilter(), 255);
        }
        alpha->FillRect(int(Part.X1), int(Part.Y1), int(Part.X2), int(Part.Y2), 0);
        FWorkPixelsPrepared += Part.Pixels();
    };
    // The colour pass, then the mask pass with every colour the grey of the transparency;
    // False when the object is not drawn.
    auto drawPasses = [&](TKXVObject* o, int h) {
        if (!DrawObject(*o, h, workVcl, toScreen, toScreen, work, Mult, false))
            return false;
        if (o->Kind != kxkBITMAP) {
            const TColor pc = o->PenColor, bc = o->BrushColor, lc = o->LabelBrushColor;
            const TColor g = MaskGrey(o->Transparency);
            o->PenColor = o->BrushColor = o->LabelBrushColor = g;
            DrawObject(*o, h, alphaVcl, toScreen, toScreen, work, Mult, true);
            o->PenColor = pc;
            o->BrushColor = bc;
            o->LabelBrushColor = lc;
        }
        return true;
    };
    auto drawOne = [&](int h) {
        TKXVObject* o = GetObj(h);
        if (!o)
            return;
        if (!(o->Style & kxvsVisible) || o->Kind == kxkNONE || o->Kind > kxkLAST) {
            o->DrawnBox = kEmptyDrawnBox;
            return;
        }
        // The part of the work image the object should reach: a generous box around its
        // points, wider for the kinds that write labels beside them. The whole image only
        // where a draw event may draw anywhere, or one is called for each character drawn:
        // those are drawn once, as they always were.
        const int64_t p1x = VXBmp2Scr(o->x1, toScreen, Mult), p1y = VYBmp2Scr(o->y1, toScreen, Mult);
        const int64_t p2x = VXBmp2Scr(int64_t(o->x2) + 1, toScreen, Mult), p2y = VYBmp2Scr(int64_t(o->y2) + 1, toScreen, Mult);
        const double z = toScreen ? std::max(GetZoomX(), GetZoomY()) / 100 * Mult : Mult;
        int64_t reach = int64_t(std::ceil(std::min(double(std::llabs(o->PenWidth)) * z, 1e9))) + 4;
        if (o->Kind == kxkLINE || o->Kind == kxkLINELABEL)
            reach += int64_t(std::min(
                std::ceil(double(std::max(std::llabs(o->ShapeWidth), std::llabs(o->ShapeHeight))) * z), 1e9));
        if (o->Kind == kxkRULER || o->Kind == kxkANGLE || o->Kind == kxkLINELABEL ||
            (o->Kind == kxkTEXT && !o->CurvePoints.empty()))
            reach += int64_t(std::ceil(kLabelReach * z));
        const double shadowRadius = ShadowRadius(o->SoftShadow.Radius, Mult);
        const int shadowX = ClampInt(int64_t(o->SoftShadow.OffsetX) * Mult);
        const int shadowY = ClampInt(int64_t(o->SoftShadow.OffsetY) * Mult);
        if (o->SoftShadow.Enabled)
            reach += Kestrixproc::KXShadowMargin(shadowRadius == 0 ? 2 : shadowRadius, shadowX, shadowY) * 2;
        int64_t bx1 = std::min(p1x, p2x) - reach, by1 = std::min(p1y, p2y) - reach;
        int64_t bx2 = std::max(p1x, p2x) + reach, by2 = std::max(p1y, p2y) + reach;
        auto take = [&](int64_t x, int64_t y) {
            bx1 = std::min(bx1, x - reach);
            by1 = std::min(by1, y - reach);
            bx2 = std::max(bx2, x + reach);
            by2 = std::max(by2, y + reach);
        };
        if (o->Kind == kxkPOLYLINE && !o->PolyPoints.empty()) {
            double sx = 1, sy = 1;
            CalcZxZyPolyline(o, sx, sy);
            for (const TPoint& p : o->PolyPoints)
                take(VXBmp2Scr(int64_t(RoundI((double(p.X) - o->PolyRefBox[0]) * sx)) + o->x1, toScreen, Mult),
                     VYBmp2Scr(int64_t(RoundI((double(p.Y) - o->PolyRefBox[1]) * sy)) + o->y1, toScreen, Mult));
        }
        if (o->Kind == kxkANGLE)
            for (int i = 0; i < CountAnglePoints(o->AnglePoints.data(), 2); ++i)
                take(VXBmp2Scr(o->AnglePoints[size_t(i)].X, toScreen, Mult),
                     VYBmp2Scr(o->AnglePoints[size_t(i)].Y, toScreen, Mult));
        const bool whole = OnBeforeDrawObject || OnAfterDrawObject ||
                           (OnCurveCharEscapement && o->Kind == kxkTEXT && !o->CurvePoints.empty());
        const TArea all{0, 0, W - 1, H - 1};
        TArea part = all;
        if (!whole)
            part = TArea{std::clamp<int64_t>(bx1, 0, W - 1), std::clamp<int64_t>(by1, 0, H - 1),
                         std::clamp<int64_t>(bx2, 0, W - 1), std::clamp<int64_t>(by2, 0, H - 1)};
        // The area the object says it drew, with its margin, clipped to the work image
        // (drawn), and the area blended from: that with its shadow's margin (blend).
        TArea drawn, blend;
        auto drawnArea = [&] {
            const TRect db = o->DrawnBox;
            if (db.Left > db.Right || db.Top > db.Bottom)
                return false;  // nothing was drawn
            const int64_t m = o->DrawnBoxMargin;
            const int64_t x1 = std::clamp<int64_t>(int64_t(db.Left) - m, 0, W - 1);
            const int64_t y1 = std::clamp<int64_t>(int64_t(db.Top) - m, 0, H - 1);
            const int64_t x2 = std::clamp<int64_t>(int64_t(db.Right) + m, 0, W - 1);
            const int64_t y2 = std::clamp<int64_t>(int64_t(db.Bottom) + m, 0, H - 1);
            drawn = TArea{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
            blend = drawn;
            if (o->SoftShadow.Enabled) {
                // The margin the shadow may cover (a radius of 0 counts as 2), as
                // _KXAddSoftShadowRect gives it.
                const int64_t t =
                    Kestrixproc::KXShadowMargin(shadowRadius == 0 ? 2 : shadowRadius, shadowX, shadowY);
                blend.X1 = std::max<int64_t>(drawn.X1 - t, 0);
                blend.Y1 = std::max<int64_t>(drawn.Y1 - t, 0);
                blend.X2 = blend.X1 + std::min(drawn.X2 - drawn.X1 + 1 + 2 * t, W - blend.X1) - 1;
                blend.Y2 = blend.Y1 + std::min(drawn.Y2 - drawn.Y1 + 1 + 2 * t, H - blend.Y1) - 1;
            }
            return true;
        };
        prepare(o, part);
        const int drawnCount = FDrawnCount;
        if (!drawPasses(o, h) || !drawnArea())
            return;
        // An object that drew past the part prepared is drawn again over a part that holds
        // the area it drew (the same the second time), at worst over the whole image.
        for (int again = 0; again < 2 && !part.Holds(blend); ++again) {
            part = again == 0 ? TArea{std::min(part.X1, blend.X1), std::min(part.Y1, blend.Y1),
                                      std::max(part.X2, blend.X2), std::max(part.Y2, blend.Y2)}
                              : all;
            FDrawnCount = drawnCount;
            prepare(o, part);
            if (!drawPasses(o, h) || !drawnArea())
                return;
        }
        if (o->SoftShadow.Enabled)
            Kestrixproc::_KXAddSoftShadowRect(work, shadowRadius, shadowX, shadowY, int(drawn.X1), int(drawn.Y1),
                                              int(drawn.X2), int(drawn.Y2));
        const int64_t ax1 = blend.X1, ay1 = blend.Y1, aw = blend.X2 - blend.X1 + 1, ah = blend.Y2 - blend.Y1 + 1;
        alpha->Full = false;
        if (Mult == 1) {
            work->RenderToTBitmap(Dest, rows, xl, yl, nullptr, int(ax1), int(ay1), int(aw), int(ah), int(ax1),
                                  int(ay1), int(aw), int(ah), true, false, 255, rfNone, true, kxlNormal);
        } else if (aw / 2 > 0 && ah / 2 > 0) {
            if (!BlendHalved(work, int(ax1), int(ay1), int(aw), int(ah), Dest))
                work->RenderToTBitmap(Dest, rows, xl, yl, nullptr, int(ax1 / 2), int(ay1 / 2), int(aw / 2),
                                      int(ah / 2), int(ax1), int(ay1), int(aw), int(ah), true, false, 255, rfTriangle,
                                      true, kxlNormal);
        }
        rows.clear();
        xl.clear();
        yl.clear();
    };
    if (hobj >= 0) {
        drawOne(hobj);
    } else {
        for (int i = 0; i < GetObjCount(); ++i)
            drawOne(GetObjFromIndex(i));
    }
}

// ---------------------------------------------------------------------------------------
// one object

int TKestrixVect::AdjustCoords(const TKXVObject& Obj, double zx, double zy, int64_t Q2X, int64_t Q2Y, int64_t& P2X,
                               int64_t& P2Y)
{
    if (!FZoomObjectsWidth)
        return Obj.PenWidth;
    const double v = std::max(std::min(zx, zy) * Obj.PenWidth, 1.0);
    const int w = std::isfinite(v) ? static_cast<int>(std::min(std::ceil(v), 65535.0)) : 1;
    if (Obj.Kind == kxkBITMAP) {
        // The image covers its last pixel column and row.
        if (zx != 1)
            P2X = Q2X - 1;
        if (zy != 1)
            P2Y = Q2Y - 1;
    }
    return w;
}

bool TKestrixVect::DrawObject(TKXVObject& Obj, int hobj, TBitmap* Dest, bool CheckVisible, bool ToScreen,
                              TKXBitmap* Image, int Mult, bool DrawingAlpha)
{
    if (FAllObjectsHidden || !Dest || Dest->Empty())
        return false;
    double zx = ToScreen ? GetZoomX() / 100 : 1, zy = ToScreen ? GetZoomY() / 100 : 1;
    zx *= Mult;
    zy *= Mult;
    const int64_t p1x = VXBmp2Scr(Obj.x1, ToScreen, Mult), p1y = VYBmp2Scr(Obj.y1, ToScreen, Mult);
    int64_t p2x = VXBmp2Scr(Obj.x2, ToScreen, Mult), p2y = VYBmp2Scr(Obj.y2, ToScreen, Mult);
    const int64_t qx = VXBmp2Scr(int64_t(Obj.x2) + 1, ToScreen, Mult), qy = VYBmp2Scr(int64_t(Obj.y2) + 1, ToScreen, Mult);
    if (Obj.BoxHighLight)
        Obj.PenWidth = 1;
    const int w = AdjustCoords(Obj, zx, zy, qx, qy, p2x, p2y);
    TCanvas* c = Dest->GetCanvas();
    TCanvasToolsGuard tools(c);
    TPen* pen = c->GetPen();
    TBrush* brush = c->GetBrush();
    pen->SetColor(Obj.PenColor);
    pen->SetStyle(Obj.PenStyle);
    pen->SetWidth(w);
    pen->SetMode(pmCopy);
    Obj.DrawnBox = kEmptyDrawnBox;
    Obj.DrawnBoxMargin = w;
    if (!(Obj.Style & kxvsVisible))
        return false;
    if (CheckVisible) {
        int dx, dy, dw, dh, sx, sy, sw, sh;
        GetRenderRectangles(dx, dy, dw, dh, sx, sy, sw, sh);
        const int64_t ax1 = int64_t(dx) * Mult, ay1 = int64_t(dy) * Mult;
        const int64_t ax2 = (int64_t(dx) + dw) * Mult, ay2 = (int64_t(dy) + dh) * Mult;
        const bool overlap = std::max(std::min(p1x, p2x), ax1) <= std::min(std::max(p1x, p2x), ax2) &&
                             std::max(std::min(p1y, p2y), ay1) <= std::min(std::max(p1y, p2y), ay2);
        if (!overlap)
            return false;
    }
    const TRect destRect = Rect(C(p1x), C(p1y), C(p2x), C(p2y));
    bool handled = false;
    if (OnBeforeDrawObject) {
        OnBeforeDrawObject(this, hobj, Dest, destRect, DrawingAlpha, handled);
        Grow(Obj.DrawnBox, p1x, p1y);
        Grow(Obj.DrawnBox, p2x, p2y);
    }
    if (!handled) {
        brush->SetColor(Obj.BrushColor);
        brush->SetStyle(Obj.BrushStyle);
        // Rectangle kinds draw from their ordered corners.
        const int64_t rx1 = std::min(p1x, p2x), ry1 = std::min(p1y, p2y), rx2 = std::max(p1x, p2x),
                      ry2 = std::max(p1y, p2y);
        switch (Obj.Kind) {
        case kxkLINE:
        case kxkLINELABEL: {
            if (w > 1) {
                pen->SetStyle(psSolid);
                pen->SetWidth(w);
            }
            const TPoint pts[2] = {{C(p1x), C(p1y)}, {C(p2x), C(p2y)}};
            c->Polygon(pts, 2);
            Grow(Obj.DrawnBox, p1x, p1y);
            Grow(Obj.DrawnBox, p2x, p2y);
            const int sw = TruncI(Obj.ShapeWidth * zx), sh = TruncI(Obj.ShapeHeight * zy);
            DrawLineShape(Obj, c, C(p1x), C(p1y), C(p2x), C(p2y), Obj.BeginShape, sw, sh, Obj.DrawnBox);
            DrawLineShape(Obj, c, C(p2x), C(p2y), C(p1x), C(p1y), Obj.EndShape, sw, sh, Obj.DrawnBox);
            if (Obj.Kind == kxkLINELABEL)
                DrawObjectLineLabel(c, C(p1x), C(p1y), C(p2x), C(p2y), Obj, zx, zy, Obj.DrawnBox);
            break;
        }
        case kxkBOX:
            Grow(Obj.DrawnBox, p1x, p1y);
            Grow(Obj.DrawnBox, p2x, p2y);
            if (Obj.BoxHighLight) {
                // The pixels under the box are combined with the brush colour, no outline.
                const TColor col = ColorToRGB(Obj.BrushColor);
                const int x1 = C(std::max<int64_t>(rx1, 0)), x2 = C(std::min<int64_t>(rx2, Dest->GetWidth() - 1));
                const int y1 = C(std::max<int64_t>(ry1, 0)), y2 = C(std::min<int64_t>(ry2, Dest->GetHeight() - 1));
                const bool grey = Dest->GetPixelFormat() == pf8bit;
                for (int y = y1; y <= y2 && x1 <= x2; ++y) {
                    uint8_t* row = Dest->ScanLine(y);
                    if (!row)
                        continue;
                    if (grey) {
                        std::fill(row + x1, row + x2 + 1, GetRValue(col));
                    } else if (Dest->GetPixelFormat() == pf24bit) {
                        for (int x = x1; x <= x2; ++x) {
                            uint8_t* p = row + int64_t(x) * 3;
                            p[0] &= GetBValue(col);
                            p[1] &= GetGValue(col);
                            p[2] &= GetRValue(col);
                        }
                    }
                }
            } else {
                c->Rectangle(C(rx1), C(ry1), C(rx2 + 1), C(ry2 + 1));
            }
            break;
        case kxkELLIPSE:
            Grow(Obj.DrawnBox, p1x, p1y);
            Grow(Obj.DrawnBox, p2x, p2y);
            c->Ellipse(C(rx1), C(ry1), C(rx2 + 1), C(ry2 + 1));
            break;
        case kxkARC: {
            Grow(Obj.DrawnBox, p1x, p1y);
            Grow(Obj.DrawnBox, p2x, p2y);
            const double hw = (double(p2x) - p1x) / 2, hh = (double(p2y) - p1y) / 2;
            auto at = [&](double a, int64_t& x, int64_t& y) {
                x = p1x + TruncI(hw + std::cos(a) * hw);
                y = p1y + TruncI(hh + std::sin(a) * hh);
            };
            int64_t sx, sy, ex, ey;
            at(Obj.ArcStartingAngle, sx, sy);
            at(Obj.ArcEndingAngle, ex, ey);
            EllipseArc(c, p1x, p1y, p2x + 1, p2y + 1, sx, sy, ex, ey);
            break;
        }
        case kxkBITMAP:
            Grow(Obj.DrawnBox, p1x, p1y);
            Grow(Obj.DrawnBox, p2x, p2y);
            DrawBitmapObject(Dest, Obj, w, Image, C(p1x), C(p1y), C(p2x), C(p2y));
            break;
        case kxkTEXT:
        case kxkMEMO: {
            Grow(Obj.DrawnBox, p1x, p1y);
            Grow(Obj.DrawnBox, p2x, p2y);
            if (Obj.Kind == kxkMEMO && Obj.MemoHasBitmap && !DrawingAlpha)
                DrawBitmapObject(Dest, Obj, w, Image, C(rx1), C(ry1), C(rx2), C(ry2));
            DrawObjectText(c, C(rx1), C(ry1), C(rx2), C(ry2), Obj, hobj, zx, zy, DrawingAlpha, Obj.DrawnBox);
            break;
        }
        case kxkRULER:
            // Image pixels per target pixel on each axis, the x ratio from the x zoom, so a
            // view zoomed unevenly measures and sizes its text right.
            DrawRuler(c, C(p1x), C(p1y), C(p2x), C(p2y), Obj.RulerUnit, Obj.PenColor, Obj.PenWidth, Obj.RulerType,
                      1 / zx, 1 / zy, Obj.DrawnBox, Obj.Font ? &*Obj.Font : nullptr);
            break;
        case kxkPOLYLINE:
            if (Obj.PolyRefBox[0] != Obj.PolyRefBox[2] || Obj.PolyRefBox[1] != Obj.PolyRefBox[3]) {
                if (!Obj.PolyPoints.empty()) {
                    double sx = 1, sy = 1;
                    CalcZxZyPolyline(&Obj, sx, sy);
                    std::vector<TPoint> pts;
                    pts.reserve(Obj.PolyPoints.size());
                    for (const TPoint& p : Obj.PolyPoints) {
                        const int64_t x =
                            VXBmp2Scr(int64_t(RoundI((double(p.X) - Obj.PolyRefBox[0]) * sx)) + Obj.x1, ToScreen, Mult);
                        const int64_t y =
                            VYBmp2Scr(int64_t(RoundI((double(p.Y) - Obj.PolyRefBox[1]) * sy)) + Obj.y1, ToScreen, Mult);
                        pts.push_back(TPoint{C(x), C(y)});
                        Grow(Obj.DrawnBox, x, y);
                    }
                    if (Obj.PolylineClosed)
                        c->Polygon(pts);
                    else
                        c->Polyline(pts);
                    // The vertices in client coordinates, for the vertex hit tests.
                    if (ToScreen) {
                        Obj.DrawnPoints = pts;
                        if (Mult > 1)
                            for (TPoint& p : Obj.DrawnPoints) {
                                p.X /= Mult;
                                p.Y /= Mult;
                            }
                    }
                }
            }
            Grow(Obj.DrawnBox, p1x, p1y);
            Grow(Obj.DrawnBox, p2x, p2y);
            break;
        case kxkANGLE:
            // The pixel ratios per axis as for the ruler.
            DrawAngle(c, Obj.AnglePoints.data(), 2, Obj.PenColor, Obj.PenWidth, Obj.DrawnBox, ToScreen, Mult, 1 / zx,
                      1 / zy, Obj.Font ? &*Obj.Font : nullptr);
            break;
        default: break;
        }
        if (Obj.Kind != kxkNONE && Obj.Kind <= kxkLAST && !DrawingAlpha)
            ++FDrawnCount;
    }
    if (OnAfterDrawObject) {
        OnAfterDrawObject(this, hobj, Dest, destRect, DrawingAlpha, handled);
        Grow(Obj.DrawnBox, p1x, p1y);
        Grow(Obj.DrawnBox, p2x, p2y);
    }
    return true;
}

void TKestrixVect::DrawLineShape(const TKXVObject& Obj, TCanvas* Canvas, int EndX, int EndY, int OtherX, int OtherY,
                                 TKXShape Shape, int ShapeW, int ShapeH, TRect& Box)
{
    (void)Obj;
    if (!Canvas || Shape == kxsNONE || Shape > kxsOUTARROW)
        return;
    if (EndX == OtherX && EndY == OtherY)
        return;  // no direction
    // Direction from the decorated end towards the other one (y down).
    double d;
    if (EndX == OtherX)
        d = EndY < OtherY ? std::numbers::pi / 2 : -std::numbers::pi / 2;
    else if (EndY == OtherY)
        d = EndX < OtherX ? 0 : std::numbers::pi;
    else
        d = std::atan2(double(OtherY) - EndY, double(OtherX) - EndX);
    const int64_t ax = EndX + int64_t(TruncI(ShapeH * std::cos(d))), ay = EndY + int64_t(TruncI(ShapeH * std::sin(d)));
    const double hx = -std::sin(d) * ShapeW / 2, hy = std::cos(d) * ShapeW / 2;
    int64_t bx = EndX, by = EndY, tx = ax, ty = ay;
    if (Shape == kxsOUTARROW) {
        std::swap(bx, tx);
        std::swap(by, ty);
    }
    const TPoint pts[3] = {{C(bx + TruncI(hx)), C(by + TruncI(hy))},
                           {C(bx - TruncI(hx)), C(by - TruncI(hy))},
                           {C(tx), C(ty)}};
    Canvas->Polygon(pts, 3);
    for (const TPoint& p : pts)
        Grow(Box, p.X, p.Y);
}

void TKestrixVect::DrawBitmapObject(TBitmap* Dest, const TKXVObject& Obj, int PenWidth, TKXBitmap* Work, int X1,
                                    int Y1, int X2, int Y2)
{
    TKXBitmap* img = Obj.BitmapIndex >= 0 ? GetBitmap(Obj.BitmapIndex) : nullptr;
    TCanvas* c = Work ? Work->GetVclBitmap()->GetCanvas() : (Dest ? Dest->GetCanvas() : nullptr);
    if (!c)
        return;
    if (!img || img->IsEmpty()) {
        // No image: a crossed rectangle.
        c->MoveTo(X1, Y1);
        c->LineTo(X2, Y2);
        c->MoveTo(X2, Y1);
        c->LineTo(X1, Y2);
        c->Rectangle(std::min(X1, X2), std::min(Y1, Y2), C(int64_t(std::max(X1, X2)) + 1),
                     C(int64_t(std::max(Y1, Y2)) + 1));
        if (Work) {
            // Image objects have no mask pass: the placeholder marks its own pixels.
            TCanvas* m = Work->GetAlphaChannel()->GetVclBitmap()->GetCanvas();
            TCanvasToolsGuard tools(m);
            m->SetPen(c->GetPen());
            m->SetBrush(c->GetBrush());
            m->GetPen()->SetColor(MaskGrey(Obj.Transparency));
            if (m->GetBrush()->GetStyle() != bsClear)
                m->GetBrush()->SetColor(MaskGrey(Obj.Transparency));
            m->MoveTo(X1, Y1);
            m->LineTo(X2, Y2);
            m->MoveTo(X2, Y1);
            m->LineTo(X1, Y2);
            m->Rectangle(std::min(X1, X2), std::min(Y1, Y2), C(int64_t(std::max(X1, X2)) + 1),
                         C(int64_t(std::max(Y1, Y2)) + 1));
        }
        return;
    }
    if (X1 > X2)
        std::swap(X1, X2);
    if (Y1 > Y2)
        std::swap(Y1, Y2);
    const TResampleFilter filter = FSomethingDragged ? rfNone : FBitmapResampleFilter;
    const int64_t dw = int64_t(X2) - X1 + 1, dh = int64_t(Y2) - Y1 + 1;
    if (Work) {
        img->StretchRectTo(Work, X1, Y1, C(dw), C(dh), 0, 0, img->GetWidth(), img->GetHeight(), filter,
                           std::clamp(Obj.Transparency, 0, 255));
    } else if (Dest && Dest->GetPixelFormat() == pf24bit) {
        std::vector<uint8_t*> rows;
        std::vector<int32_t> xl, yl;
        img->RenderToTBitmap(Dest, rows, xl, yl, nullptr, X1, Y1, C(dw), C(dh), 0, 0, img->GetWidth(),
                             img->GetHeight(), true, false, std::clamp(Obj.Transparency, 0, 255), filter, true,
                             kxlNormal);
    }
    if (!Obj.BitmapBorder || PenWidth <= 0)
        return;
    // The border goes over the image edge, PenWidth one-pixel rectangles inwards.
    const TColor col = ColorToRGB(Obj.PenColor);
    const int64_t n = std::min<int64_t>(PenWidth, (std::min(dw, dh) + 1) / 2);
    if (Work) {
        TKXBitmap* a = Work->GetAlphaChannel();
        const int64_t ww = Work->GetWidth(), wh = Work->GetHeight();
        auto span = [&](int64_t y, int64_t xa, int64_t xb) {
            if (y < 0 || y >= wh)
                return;
            xa = std::max<int64_t>(xa, 0);
            xb = std::min<int64_t>(xb, ww - 1);
            if (xa > xb)
                return;
            Work->FillRect(int(xa), int(y), int(xb), int(y), double(col));
            a->FillRect(int(xa), int(y), int(xb), int(y), 255);
        };
        auto column = [&](int64_t x, int64_t ya, int64_t yb) {
            if (x < 0 || x >= ww)
                return;
            ya = std::max<int64_t>(ya, 0);
            yb = std::min<int64_t>(yb, wh - 1);
            if (ya > yb)
                return;
            Work->FillRect(int(x), int(ya), int(x), int(yb), double(col));
            a->FillRect(int(x), int(ya), int(x), int(yb), 255);
        };
        for (int64_t i = 0; i < n; ++i) {
            span(Y1 + i, X1 + i, X2 - i);
            span(Y2 - i, X1 + i, X2 - i);
            column(X1 + i, Y1 + i, Y2 - i);
            column(X2 - i, Y1 + i, Y2 - i);
        }
    } else if (Dest) {
        TCanvasToolsGuard tools(c);
        c->GetBrush()->SetColor(col);
        c->GetBrush()->SetStyle(bsSolid);
        for (int64_t i = 0; i < n; ++i)
            c->FrameRect(Rect(C(X1 + i), C(Y1 + i), C(X2 - i + 1), C(Y2 - i + 1)));
    }
}

// ---------------------------------------------------------------------------------------
// burning objects into an image

void TKestrixVect::DrawObjectsToBitmap(TKXBitmap* Bitmap, bool Antialias) { DrawObjectsToBitmapEx(Bitmap, Antialias, -1); }

void TKestrixVect::DrawOneObjectToBitmap(int hobj, TKXBitmap* Bitmap, bool Antialias)
{
    if (hobj >= 0 && GetObj(hobj))
        DrawObjectsToBitmapEx(Bitmap, Antialias, hobj);
}

void TKestrixVect::DrawObjectsToBitmapEx(TKXBitmap* Bitmap, bool Antialias, int hobj)
{
    if (!Bitmap || Bitmap->IsEmpty())
        return;
    const bool oldRender = FObjGraphicRender;
    if (Antialias)
        FObjGraphicRender = true;
    // The work image made at the image's size is not kept for the screen's paints.
    struct TBack {
        bool& Flag;
        bool Value;
        std::unique_ptr<TKXBitmap>& Work;
        ~TBack()
        {
            Flag = Value;
            Work.reset();
        }
    } back{FObjGraphicRender, oldRender, FWork};
    if (Bitmap->GetLocation() == kxTBitmap && Bitmap->GetPixelFormat() == kx24RGB) {
        DrawObjectAll(Bitmap, true, Bitmap->GetVclBitmap(), Antialias, hobj);
        return;
    }
    // Through a 24-bit platform copy, then back to the image's own storage and format.
    TKXBitmap temp;
    temp.Assign(Bitmap);
    if (temp.GetPixelFormat() != kx24RGB)
        temp.ConvertToPixelFormat(kx24RGB);
    temp.SetLocation(kxTBitmap);
    DrawObjectAll(Bitmap, true, temp.GetVclBitmap(), Antialias, hobj);
    temp.SetLocation(kxMemory);
    if (Bitmap->GetPixelFormat() != kx24RGB)
        temp.ConvertToPixelFormat(Bitmap->GetPixelFormat());
    Bitmap->AssignImage(&temp);
}

void TKestrixVect::CopyObjectsToBack(bool Antialias)
{
    DrawObjectsToBitmap(GetKXBitmap(), Antialias);
    Update();
    ImageChange();
}

void TKestrixVect::CopyObjectToBack(int hobj, bool Antialias)
{
    DrawOneObjectToBitmap(hobj, GetKXBitmap(), Antialias);
    Update();
    ImageChange();
}
