// The transition table and its 133 routines. Each routine draws at most a few copies or
// one region, from CalcTransitionExtents of the frame; the four manners (copy, mirror
// copy, region, push) have one helper each.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "core/kxfuncs.h"
#include "platform/bitmap.h"
#include "proc/transition_routines.h"

namespace Kxxtratransitions {

namespace fx {

using I = int64_t;
constexpr long double kxPi = 3.141592653589793238462643383279502884L;

// Coordinates kept well inside 32 bits; only frames far beyond any allocation reach this.
int32_t C32(I v) { return int32_t(std::clamp<I>(v, INT32_MIN / 2, INT32_MAX / 2)); }

// One call: the canvas, the target and the extents of the frame.
struct TFx {
    TCanvas* C = nullptr;
    TBitmap* Next = nullptr;
    I W = 0, H = 0, dx = 0, dy = 0, u = 0;
    int P = 0;
};

// Copy: the target's Src stretched into Dest.
void Copy(const TFx& f, I dl, I dt, I dr, I db, I sl, I st, I sr, I sb)
{
    if (dr <= dl || db <= dt || sr <= sl || sb <= st)
        return;
    f.C->StretchBlt(Rect(C32(dl), C32(dt), C32(dr), C32(db)), TRasterRef::FromBitmap(f.Next),
                    Rect(C32(sl), C32(st), C32(sr), C32(sb)));
}
void All(const TFx& f, I dl, I dt, I dr, I db) { Copy(f, dl, dt, dr, db, 0, 0, f.W, f.H); }
void InPlace(const TFx& f, I l, I t, I r, I b) { Copy(f, l, t, r, b, l, t, r, b); }
// Push: a part of the canvas's own content moved (or squeezed) into another place.
void Move(const TFx& f, I sl, I st, I sr, I sb, I dl, I dt, I dr, I db)
{
    if (dr <= dl || db <= dt || sr <= sl || sb <= st)
        return;
    f.C->CopyRect(Rect(C32(dl), C32(dt), C32(dr), C32(db)), f.C, Rect(C32(sl), C32(st), C32(sr), C32(sb)));
}
// Region: the whole target drawn through the region.
void Through(const TFx& f, const QRegion& Region)
{
    if (Region.isEmpty())
        return;
    f.C->SetClipRegion(Region);
    f.C->Draw(0, 0, f.Next);
    f.C->ResetClip();
}
void Through(const TFx& f, const TRegionBuilder& B) { Through(f, B.Build()); }
TRegionBuilder Builder(const TFx& f) { return TRegionBuilder(Rect(0, 0, C32(f.W), C32(f.H))); }
void Triangle(TRegionBuilder& B, I x1, I y1, I x2, I y2, I x3, I y3)
{
    const TPoint p[3] = {{C32(x1), C32(y1)}, {C32(x2), C32(y2)}, {C32(x3), C32(y3)}};
    B.AddPolygon(p, 3, true);
}
void Bars(const TFx& f, I ExtX, I ExtY, I Snap, int KindX, int KindY)
{
    TRegionBuilder b = Builder(f);
    AddBars(b, ExtX, ExtY, f.W, f.H, Snap, KindX, KindY);
    Through(f, b);
}
void Shreds(const TFx& f, I ExtX, I ExtY, int KindX, int KindY)
{
    TRegionBuilder b = Builder(f);
    AddShreds(b, ExtX, ExtY, f.W, f.H, KindX, KindY);
    Through(f, b);
}
void Speckles(const TFx& f, int KindX, int KindY)
{
    TRegionBuilder b = Builder(f);
    AddSpeckles(b, f.dx, f.dy, f.W, f.H, KindX, KindY);
    Through(f, b);
}
void RoundRect(const TFx& f, I l, I t, I r, I b, I ew, I eh)
{
    TRegionBuilder rb = Builder(f);
    rb.AddRoundRect(l, t, r, b, ew, eh);
    Through(f, rb);
}
// The band step of the blinds and rectangles: never below 1.
I Unit(const TFx& f) { return std::max<I>(f.u, 1); }

// ---- copies ----
void Effect002(const TFx& f) { All(f, 0, 0, f.dx, f.H); }
void Effect001(const TFx& f) { All(f, f.W - f.dx, 0, f.W, f.H); }
void Effect019(const TFx& f) { All(f, 0, 0, f.W, f.dy); }
void Effect018(const TFx& f) { All(f, 0, f.H - f.dy, f.W, f.H); }
void Effect037(const TFx& f) { All(f, 0, 0, f.dx, f.dy); }
void Effect036(const TFx& f) { All(f, f.W - f.dx, 0, f.W, f.dy); }
void Effect038(const TFx& f) { All(f, 0, f.H - f.dy, f.dx, f.H); }
void Effect035(const TFx& f) { All(f, f.W - f.dx, f.H - f.dy, f.W, f.H); }
void Effect008(const TFx& f) { Copy(f, f.dx - f.W, 0, f.W, f.H, f.W - f.dx, 0, f.W, f.H); }
void Effect007(const TFx& f) { Copy(f, 0, 0, 2 * f.W - f.dx, f.H, 0, 0, f.dx, f.H); }
void Effect025(const TFx& f) { Copy(f, 0, f.dy - f.H, f.W, f.H, 0, f.H - f.dy, f.W, f.H); }
void Effect024(const TFx& f) { Copy(f, 0, 0, f.W, 2 * f.H - f.dy, 0, 0, f.W, f.dy); }
void Effect009(const TFx& f)
{
    Copy(f, f.dx - f.W, 0, 2 * f.W - f.dx, f.H, (f.W - f.dx) / 2, 0, (f.W + f.dx) / 2, f.H);
}
void Effect026(const TFx& f)
{
    Copy(f, 0, f.dy - f.H, f.W, 2 * f.H - f.dy, 0, (f.H - f.dy) / 2, f.W, (f.H + f.dy) / 2);
}
void Effect013(const TFx& f)
{
    Copy(f, 0, 0, f.dx / 2 + 1, f.H, 0, 0, f.W / 2 + 1, f.H);
    Copy(f, f.W - f.dx / 2 - 1, 0, f.W, f.H, f.W / 2, 0, f.W, f.H);
}
void Effect030(const TFx& f)
{
    Copy(f, 0, 0, f.W, f.dy / 2 + 1, 0, 0, f.W, f.H / 2 + 1);
    Copy(f, 0, f.H - f.dy / 2 - 1, f.W, f.H, 0, f.H / 2, f.W, f.H);
}
void Effect027(const TFx& f) { All(f, 0, (f.H - f.dy) / 2, f.W, (f.H + f.dy) / 2); }
void Effect010(const TFx& f) { All(f, (f.W - f.dx) / 2, 0, (f.W + f.dx) / 2, f.H); }
void Effect043(const TFx& f) { InPlace(f, 0, 0, f.dx, f.dy); }
void Effect046(const TFx& f) { InPlace(f, f.W - f.dx, 0, f.W, f.dy); }
void Effect044(const TFx& f) { InPlace(f, 0, f.H - f.dy, f.dx, f.H); }
void Effect045(const TFx& f) { InPlace(f, f.W - f.dx, f.H - f.dy, f.W, f.H); }
void Effect028(const TFx& f) { InPlace(f, 0, (f.H - f.dy) / 2, f.W, (f.H + f.dy) / 2); }
void Effect012(const TFx& f)
{
    InPlace(f, 0, 0, f.dx / 2 + 1, f.H);
    InPlace(f, f.W - f.dx / 2 - 1, 0, f.W, f.H);
}
void Effect011(const TFx& f) { InPlace(f, (f.W - f.dx) / 2, 0, (f.W + f.dx) / 2, f.H); }
void Effect017(const TFx& f)
{
    InPlace(f, f.W - f.dx, 0, f.W, f.H);
    Copy(f, 0, 0, f.W - f.dx, f.H, std::max<I>(f.W - f.dx - f.W / Unit(f), 0), 0, f.W - f.dx, f.H);
}
void Effect016(const TFx& f)
{
    InPlace(f, 0, 0, f.dx, f.H);
    Copy(f, f.dx, 0, f.W, f.H, f.dx, 0, std::min<I>(f.dx + f.W / Unit(f), f.W), f.H);
}
void Effect034(const TFx& f)
{
    InPlace(f, 0, f.H - f.dy, f.W, f.H);
    Copy(f, 0, 0, f.W, f.H - f.dy, 0, std::max<I>(f.H - f.dy - f.H / Unit(f), 0), f.W, f.H - f.dy);
}
void Effect033(const TFx& f)
{
    InPlace(f, 0, 0, f.W, f.dy);
    Copy(f, 0, f.dy, f.W, f.H, 0, f.dy, f.W, std::min<I>(f.dy + f.H / Unit(f), f.H));
}

// The rolled edge's width: half the unrolled part at the start, half the rest at the end.
I RollWidth(I Size, I Done)
{
    if (Done < Size / 5)
        return Done / 2;
    if (Size - Done < Size / 5)
        return (Size - Done) / 2;
    return Size / 10;
}
void Mirror(const TFx& f, I dl, I dt, I dr, I db, I sl, I st, I sr, I sb, bool H, bool V)
{
    MirrorCopyRect(f.C, Rect(C32(dl), C32(dt), C32(dr), C32(db)), f.Next, Rect(C32(sl), C32(st), C32(sr), C32(sb)),
                   H, V);
}
void Effect014(const TFx& f)
{
    const I e = f.dx + RollWidth(f.W, f.dx);
    Mirror(f, f.dx, 0, e, f.H, e, 0, 2 * e - f.dx, f.H, true, false);
    InPlace(f, 0, 0, f.dx, f.H);
}
void Effect015(const TFx& f)
{
    const I s = f.W - f.dx - RollWidth(f.W, f.dx);
    Mirror(f, s, 0, f.W - f.dx, f.H, 2 * s - (f.W - f.dx), 0, s, f.H, true, false);
    InPlace(f, f.W - f.dx, 0, f.W, f.H);
}
void Effect031(const TFx& f)
{
    const I e = f.dy + RollWidth(f.H, f.dy);
    Mirror(f, 0, f.dy, f.W, e, 0, e, f.W, 2 * e - f.dy, false, true);
    InPlace(f, 0, 0, f.W, f.dy);
}
void Effect032(const TFx& f)
{
    const I s = f.H - f.dy - RollWidth(f.H, f.dy);
    Mirror(f, 0, s, f.W, f.H - f.dy, 0, 2 * s - (f.H - f.dy), f.W, s, false, true);
    InPlace(f, 0, f.H - f.dy, f.W, f.H);
}
void Effect004(const TFx& f) { All(f, f.dx - f.W, 0, f.dx, f.H); }
void Effect003(const TFx& f) { All(f, f.W - f.dx, 0, 2 * f.W - f.dx, f.H); }
void Effect021(const TFx& f) { All(f, 0, f.dy - f.H, f.W, f.dy); }
void Effect020(const TFx& f) { All(f, 0, f.H - f.dy, f.W, 2 * f.H - f.dy); }
void Effect029(const TFx& f)
{
    InPlace(f, 0, 0, f.W, f.dy / 2 + 1);
    InPlace(f, 0, f.H - f.dy / 2 - 1, f.W, f.H);
}
void Effect047(const TFx& f) { Copy(f, 0, 0, 2 * f.W - f.dx, 2 * f.H - f.dy, 0, 0, f.dx, f.dy); }
void Effect050(const TFx& f) { Copy(f, f.dx - f.W, 0, f.W, 2 * f.H - f.dy, f.W - f.dx, 0, f.W, f.dy); }
void Effect048(const TFx& f) { Copy(f, 0, f.dy - f.H, 2 * f.W - f.dx, f.H, 0, f.H - f.dy, f.dx, f.H); }
void Effect049(const TFx& f) { Copy(f, f.dx - f.W, f.dy - f.H, f.W, f.H, f.W - f.dx, f.H - f.dy, f.W, f.H); }
void Effect051(const TFx& f)
{
    Copy(f, f.dx - f.W, f.dy - f.H, 2 * f.W - f.dx, 2 * f.H - f.dy, (f.W - f.dx) / 2, (f.H - f.dy) / 2,
         (f.W + f.dx) / 2, (f.H + f.dy) / 2);
}
void Effect055(const TFx& f)
{
    const I a = f.dx / 2 + 1, b = f.dy / 2 + 1;
    InPlace(f, 0, 0, a, b);
    InPlace(f, 0, f.H - b, a, f.H);
    InPlace(f, f.W - a, f.H - b, f.W, f.H);
    InPlace(f, f.W - a, 0, f.W, b);
}
void Effect056(const TFx& f)
{
    const I W = f.W, H = f.H, dx = f.dx, dy = f.dy;
    Copy(f, 0, 0, dx / 2 + 1, dy / 2 + 1, 0, 0, W / 2 + 1, H / 2 + 1);
    Copy(f, 0, H - dy / 2, dx / 2 + 1, H, 0, H / 2 + 1, W / 2 + 1, H);
    Copy(f, W - dx / 2, H - dy / 2, W, H, W / 2 + 1, H / 2 + 1, W, H);
    Copy(f, W - dx / 2, 0, W, dy / 2 + 1, W / 2 + 1, 0, W, H / 2 + 1);
}
void Effect057(const TFx& f)
{
    const I W = f.W, H = f.H, dx = f.dx, dy = f.dy;
    Copy(f, (dx - W) / 2, 0, dx / 2 + 1, H / 2 + 1, 0, 0, W / 2 + 1, H / 2 + 1);
    Copy(f, W / 2 - 1, (dy - H) / 2, W, dy / 2 + 1, W / 2 - 1, 0, W, H / 2 + 1);
    Copy(f, W - dx / 2, H / 2 - 1, W + (W - dx) / 2, H, W / 2 + 1, H / 2 - 1, W, H);
    Copy(f, 0, H - dy / 2, W / 2 + 1, H + (H - dy) / 2, 0, H / 2 + 1, W / 2 + 1, H);
}

// ---- curved and circular wipes ----
void Effect058(const TFx& f) { RoundRect(f, -2 * f.W, -5, 2 * f.dx, f.H + 5, 2 * f.W, 2 * f.W); }
void Effect059(const TFx& f) { RoundRect(f, f.W - 2 * f.dx, -5, 3 * f.W, f.H + 5, 2 * f.W, 2 * f.W); }
void Effect069(const TFx& f) { RoundRect(f, -5, -2 * f.H, f.W + 5, 2 * f.dy, 2 * f.H, 2 * f.H); }
void Effect070(const TFx& f) { RoundRect(f, -5, f.H - 2 * f.dy, f.W + 5, 3 * f.H, 2 * f.H, 2 * f.H); }
void Effect080(const TFx& f) { RoundRect(f, -2 * f.W, -2 * f.H, 2 * f.dx, 2 * f.dy, 2 * f.W, 2 * f.H); }
void Effect081(const TFx& f) { RoundRect(f, f.W - 2 * f.dx, -2 * f.H, 3 * f.W, 2 * f.dy, 2 * f.W, 2 * f.H); }
void Effect082(const TFx& f) { RoundRect(f, -2 * f.W, f.H - 2 * f.dy, 2 * f.dx, 3 * f.H, 2 * f.W, 2 * f.H); }
// Its corner ellipse is 2H wide, unlike its three sisters.
void Effect083(const TFx& f) { RoundRect(f, f.W - 2 * f.dx, f.H - 2 * f.dy, 3 * f.W, 3 * f.H, 2 * f.H, 2 * f.H); }
void Effect084(const TFx& f)
{
    RoundRect(f, f.W / 2 - f.dx, f.H / 2 - f.dy, f.W / 2 + f.dx, f.H / 2 + f.dy, 9 * f.dx / 5, 9 * f.dy / 5);
}
void Effect085(const TFx& f)
{
    TRegionBuilder b = Builder(f);
    b.AddRoundRect(f.dx - f.W / 2, f.dy - f.H / 2, 3 * f.W / 2 - f.dx, 3 * f.H / 2 - f.dy, 9 * (f.W - f.dx) / 5,
                   9 * (f.H - f.dy) / 5);
    Through(f, QRegion(0, 0, C32(f.W), C32(f.H)).xored(b.Build()));
}

// ---- bars, shreds ----
void Effect061(const TFx& f) { Bars(f, 2 * f.dx, 0, f.u, 2, 0); }
void Effect060(const TFx& f) { Bars(f, 2 * f.dx, 0, f.u, 1, 0); }
void Effect072(const TFx& f) { Bars(f, 0, 2 * f.dy, f.u, 0, 2); }
void Effect071(const TFx& f) { Bars(f, 0, 2 * f.dy, f.u, 0, 1); }
void Effect062(const TFx& f) { Bars(f, 2 * f.dx, 0, f.u, 4, 0); }
void Effect063(const TFx& f) { Bars(f, 2 * f.dx, 0, f.u, 5, 0); }
void Effect073(const TFx& f) { Bars(f, 0, 2 * f.dy, f.u, 0, 4); }
void Effect074(const TFx& f) { Bars(f, 0, 2 * f.dy, f.u, 0, 5); }
void Effect064(const TFx& f) { Bars(f, f.dx, 0, 0, 3, 0); }
void Effect075(const TFx& f) { Bars(f, 0, f.dy, 0, 0, 3); }
void Effect066(const TFx& f) { Shreds(f, f.dx, 0, 2, 0); }
void Effect065(const TFx& f) { Shreds(f, f.dx, 0, 1, 0); }
void Effect077(const TFx& f) { Shreds(f, 0, f.dy, 0, 2); }
void Effect076(const TFx& f) { Shreds(f, 0, f.dy, 0, 1); }
void Effect103(const TFx& f) { Shreds(f, f.dx, f.dy, 2, 2); }
void Effect101(const TFx& f) { Shreds(f, f.dx, f.dy, 1, 2); }
void Effect102(const TFx& f) { Shreds(f, f.dx, f.dy, 2, 1); }
void Effect100(const TFx& f) { Shreds(f, f.dx, f.dy, 1, 1); }
void Effect105(const TFx& f) { Shreds(f, f.dx, f.dy, 2, 3); }
void Effect104(const TFx& f) { Shreds(f, f.dx, f.dy, 1, 3); }
void Effect107(const TFx& f) { Shreds(f, f.dx, f.dy, 3, 2); }
void Effect106(const TFx& f) { Shreds(f, f.dx, f.dy, 3, 1); }
void Effect109(const TFx& f) { Shreds(f, f.dx, f.dy, 4, 4); }
void Effect108(const TFx& f) { Shreds(f, f.dx, f.dy, 3, 3); }
void Effect079(const TFx& f) { Shreds(f, 0, f.dy, 0, 4); }
void Effect068(const TFx& f) { Shreds(f, f.dx, 0, 4, 0); }
void Effect078(const TFx& f) { Shreds(f, 0, f.dy, 0, 3); }
void Effect067(const TFx& f) { Shreds(f, f.dx, 0, 3, 0); }

// The grid of the rectangular and triangular shreds: m + 1 points a side.
I GridCount(const TFx& f)
{
    const I u = Unit(f);
    return u > 1 ? u / 2 : u;
}
void Effect142(const TFx& f)
{
    const I m = GridCount(f), u = Unit(f);
    const I a = f.dx / u, b = f.dy / u, gw = f.W / m, gh = f.H / m;
    TRegionBuilder rb = Builder(f);
    for (I i = 0; i <= m; ++i)
        for (I j = 0; j <= m; ++j)
            rb.AddRect(i * gw - a, j * gh - b, i * gw + a, j * gh + b);
    Through(f, rb);
}
void Effect117(const TFx& f)
{
    const I m = GridCount(f);
    const I a = f.dx / m, b = f.dy / m, gw = f.W / m, gh = f.H / m;
    TRegionBuilder rb = Builder(f);
    for (I i = 0; i <= m; ++i)
        for (I j = 0; j <= m; ++j) {
            const I x = i * gw, y = j * gh;
            Triangle(rb, x - a, y - b, x + a, y - b, x - a, y + b);
        }
    Through(f, rb);
}

// ---- crisscross ----
void Effect089(const TFx& f) { Bars(f, 2 * f.dx, 2 * f.dy, f.u, 2, 2); }
void Effect087(const TFx& f) { Bars(f, 2 * f.dx, 2 * f.dy, f.u, 1, 2); }
void Effect088(const TFx& f) { Bars(f, 2 * f.dx, 2 * f.dy, f.u, 2, 1); }
void Effect086(const TFx& f) { Bars(f, 2 * f.dx, 2 * f.dy, f.u, 1, 1); }
void Effect090(const TFx& f) { Bars(f, 2 * f.dx, 2 * f.dy, f.u, 4, 4); }
void Effect092(const TFx& f) { Bars(f, 2 * f.dx, 2 * f.dy, f.u, 5, 4); }
void Effect091(const TFx& f) { Bars(f, 2 * f.dx, 2 * f.dy, f.u, 4, 5); }
void Effect093(const TFx& f) { Bars(f, 2 * f.dx, 2 * f.dy, f.u, 5, 5); }
void Effect097(const TFx& f) { Bars(f, f.dx, f.dy, f.u, 3, 2); }
void Effect096(const TFx& f) { Bars(f, f.dx, f.dy, f.u, 3, 1); }
void Effect095(const TFx& f) { Bars(f, f.dx, f.dy, f.u, 2, 3); }
void Effect098(const TFx& f) { Bars(f, f.dx, f.dy, 0, 3, 3); }
void Effect094(const TFx& f) { Bars(f, f.dx, f.dy, f.u, 1, 3); }
void Effect099(const TFx& f)
{
    TRegionBuilder a = Builder(f), b = Builder(f);
    AddBars(a, 2 * f.dx, 2 * f.dy, f.W, f.H, f.u, 1, 1);
    AddBars(b, 2 * f.dx, 2 * f.dy, f.W, f.H, f.u, 2, 2);
    Through(f, a.Build().intersected(b.Build()));
}

// ---- triangles, sweeps, rotations ----
void Triangles(const TFx& f, std::initializer_list<I> Corners)
{
    TRegionBuilder b = Builder(f);
    const I* c = Corners.begin();
    for (size_t k = 0; k + 6 <= Corners.size(); k += 6)
        Triangle(b, c[k], c[k + 1], c[k + 2], c[k + 3], c[k + 4], c[k + 5]);
    Through(f, b);
}
void Effect110(const TFx& f) { Triangles(f, {0, 0, 2 * f.dx, 0, 0, 2 * f.dy}); }
void Effect111(const TFx& f) { Triangles(f, {f.W, 0, f.W - 2 * f.dx, 0, f.W, 2 * f.dy}); }
void Effect112(const TFx& f) { Triangles(f, {0, f.H, 2 * f.dx, f.H, 0, f.H - 2 * f.dy}); }
void Effect113(const TFx& f) { Triangles(f, {f.W, f.H, f.W - 2 * f.dx, f.H, f.W, f.H - 2 * f.dy}); }
void Effect115(const TFx& f)
{
    Triangles(f, {f.W, 0, 0, 0, f.W, f.dy, f.W, f.H, 0, f.H, 0, f.H - f.dy});
}
void Effect114(const TFx& f)
{
    Triangles(f, {0, f.H, 0, 0, f.dx, f.H, f.W, f.H, f.W, 0, f.W - f.dx, 0});
}
void Sweep(const TFx& f, bool Clockwise)
{
    if (f.P <= 0)
        return;
    const I cx = f.W / 2, cy = f.H / 2;
    const int radius = Kestrixproc::KXCeil(std::sqrt((long double)(cx * cx + cy * cy)));
    const long double start = -kxPi / 2, turn = f.P * kxPi / 50;
    const std::vector<TPoint> p =
        PiePoints(C32(cx), C32(cy), radius, start, Clockwise ? start + turn : start - turn, f.P);
    TRegionBuilder b = Builder(f);
    b.AddPolygon(p.data(), int(p.size()), true);
    Through(f, b);
}
void Effect143(const TFx& f) { Sweep(f, true); }
void Effect144(const TFx& f) { Sweep(f, false); }
void Effect116(const TFx& f)
{
    const I cx = f.W / 2, cy = f.H / 2, W = f.W, H = f.H, dx = f.dx, dy = f.dy;
    Triangles(f, {cx, cy, 0, H, 0, H - dy, 0, 0, dx, 0, cx, cy, W - dx, H, cx, cy, W, H, cx, cy, W, 0, W, dy});
}
void Rotated(const TFx& f, std::vector<TPoint> Points)
{
    RotatePoints(Points.data(), int(Points.size()), C32(f.W / 2), C32(f.H / 2), f.P * kxPi / 50);
    TRegionBuilder b = Builder(f);
    b.AddPolygon(Points.data(), int(Points.size()), true);
    Through(f, b);
}
void Effect149(const TFx& f)
{
    const I cx = f.W / 2, cy = f.H / 2, e = f.dx / 2, g = f.dy / 2;
    Rotated(f, {{C32(cx - e), C32(cy - g)}, {C32(cx + e), C32(cy - g)}, {C32(cx + e), C32(cy + g)},
                {C32(cx - e), C32(cy + g)}});
}
void Effect150(const TFx& f)
{
    const I cx = f.W / 2, cy = f.H / 2, g = f.dx / 2, h = f.dy / 2, dx = f.dx, dy = f.dy;
    Rotated(f, {{C32(cx - 2 * dx), C32(cy)}, {C32(cx - g), C32(cy - h)}, {C32(cx), C32(cy - 2 * dy)},
                {C32(cx + g), C32(cy - h)}, {C32(cx + 2 * dx), C32(cy)}, {C32(cx + g), C32(cy + h)},
                {C32(cx), C32(cy + 2 * dy)}, {C32(cx - g), C32(cy + h)}});
}

// ---- speckles ----
void Effect124(const TFx& f) { Speckles(f, 2, 0); }
void Effect123(const TFx& f) { Speckles(f, 1, 0); }
void Effect126(const TFx& f) { Speckles(f, 0, 2); }
void Effect125(const TFx& f) { Speckles(f, 0, 1); }

// ---- pushes ----
void Effect129(const TFx& f)
{
    Move(f, f.dx, 0, f.W, f.H, 0, 0, f.W - f.dx, f.H);
    Copy(f, f.W - f.dx, 0, f.W, f.H, 0, 0, f.dx, f.H);
}
void Effect128(const TFx& f)
{
    Move(f, 0, 0, f.W - f.dx, f.H, f.dx, 0, f.W, f.H);
    Copy(f, 0, 0, f.dx, f.H, f.W - f.dx, 0, f.W, f.H);
}
void Effect133(const TFx& f)
{
    Move(f, 0, f.dy, f.W, f.H, 0, 0, f.W, f.H - f.dy);
    Copy(f, 0, f.H - f.dy, f.W, f.H, 0, 0, f.W, f.dy);
}
void Effect132(const TFx& f)
{
    Move(f, 0, 0, f.W, f.H - f.dy, 0, f.dy, f.W, f.H);
    Copy(f, 0, 0, f.W, f.dy, 0, f.H - f.dy, f.W, f.H);
}
void Effect131(const TFx& f)
{
    Move(f, 0, 0, f.W, f.H, 0, 0, f.W - f.dx, f.H);
    Copy(f, f.W - f.dx, 0, f.W, f.H, 0, 0, f.dx, f.H);
}
void Effect130(const TFx& f)
{
    Move(f, 0, 0, f.W, f.H, f.dx, 0, f.W, f.H);
    Copy(f, 0, 0, f.dx, f.H, f.W - f.dx, 0, f.W, f.H);
}
void Effect135(const TFx& f)
{
    Move(f, 0, 0, f.W, f.H, 0, 0, f.W, f.H - f.dy);
    Copy(f, 0, f.H - f.dy, f.W, f.H, 0, 0, f.W, f.dy);
}
void Effect134(const TFx& f)
{
    Move(f, 0, 0, f.W, f.H, 0, f.dy, f.W, f.H);
    Copy(f, 0, 0, f.W, f.dy, 0, f.H - f.dy, f.W, f.H);
}

// ---- blinds and rectangles ----
// A band from a to b: columns (Vertical) or rows, across the whole frame.
void Band(const TFx& f, TRegionBuilder& B, I a, I b, bool Vertical)
{
    if (Vertical)
        B.AddRect(a, 0, b, f.H);
    else
        B.AddRect(0, a, f.W, b);
}
// Bands every Period columns (Vertical) or rows, P percent of each covered, from the
// start or from the far end.
void AddBands(const TFx& f, TRegionBuilder& B, I Period, bool Vertical, bool FromEnd)
{
    const I n = std::max<I>(Period, 1), size = Vertical ? f.W : f.H, part = f.P * n / 100;
    for (I k = 0; FromEnd ? size - k * n >= 0 : k * n < size; ++k) {
        const I a = FromEnd ? size - k * n - part : k * n, b = FromEnd ? size - k * n : k * n + part;
        Band(f, B, a, b, Vertical);
    }
}
void Bands(const TFx& f, I Period, bool Vertical, bool FromEnd)
{
    TRegionBuilder b = Builder(f);
    AddBands(f, b, Period, Vertical, FromEnd);
    Through(f, b);
}
void Effect137(const TFx& f) { Bands(f, f.H / Unit(f), false, false); }
void Effect136(const TFx& f) { Bands(f, f.W / Unit(f), true, false); }
void Effect138(const TFx& f) { Bands(f, f.dx, true, false); }
void Effect139(const TFx& f) { Bands(f, f.dx, true, true); }
void Effect140(const TFx& f) { Bands(f, f.dy, false, false); }
void Effect141(const TFx& f) { Bands(f, f.dy, false, true); }
// Centred bands of the period size / u, P percent of each, across (Vertical) or down.
void AddCentred(const TFx& f, TRegionBuilder& B, bool Vertical)
{
    const I size = Vertical ? f.W : f.H;
    const I n = std::max<I>(size / Unit(f), 1), h = f.P * n / 200;
    for (I k = 0; n / 2 + k * n - h < size; ++k)
        Band(f, B, n / 2 + k * n - h, n / 2 + k * n + h, Vertical);
}
void Rectangles(const TFx& f, bool Vertical, I Period, bool FromEnd)
{
    TRegionBuilder b = Builder(f);
    AddCentred(f, b, Vertical);
    AddBands(f, b, Period, !Vertical, FromEnd);
    Through(f, b);
}
void Effect145(const TFx& f) { Rectangles(f, false, f.dx, false); }
void Effect146(const TFx& f) { Rectangles(f, false, f.dx, true); }
void Effect147(const TFx& f) { Rectangles(f, true, f.dy, false); }
void Effect148(const TFx& f) { Rectangles(f, true, f.dy, true); }

}  // namespace fx

namespace {

template <void (*Body)(const fx::TFx&)>
void Routine(TCanvas* Canvas, TBitmap*, TBitmap* Next, const TRect& R, int Step, int Progress)
{
    if (!Canvas || !Next || Next->Empty())
        return;
    const TTransitionExtents e = CalcTransitionExtents(R, Step, Progress);
    // An empty frame draws nothing.
    if (e.W <= 0 || e.H <= 0)
        return;
    const fx::TFx f{Canvas, Next, e.W, e.H, e.dx, e.dy, e.u, Progress};
    Body(f);
    Canvas->ResetClip();
}

}  // namespace

const TEffect KXTransitionList[kxTransitionListCount] = {
    {"Cross Fade", nullptr},
    {"Fade Out", nullptr},
    {"Fade In", nullptr},
    {"Fade Out then In", nullptr},
    {"Wipe Left to Right", nullptr},
    {"Wipe Left to Right 2", nullptr},
    {"Wipe Right to Left", nullptr},
    {"Wipe Right to Left 2", nullptr},
    {"Wipe Top to Bottom", nullptr},
    {"Wipe Top to Bottom 2", nullptr},
    {"Wipe Bottom to Top", nullptr},
    {"Wipe Bottom to Top 2", nullptr},
    {"Slide from Top Left", nullptr},
    {"Slide from Top Right", nullptr},
    {"Slide from Bottom Left", nullptr},
    {"Slide from Bottom Right", nullptr},
    {"Push Left to Right", nullptr},
    {"Slide Out Left to Right", nullptr},
    {"Push Right to Left", nullptr},
    {"Slide Out Right to Left", nullptr},
    {"Push Top to Bottom", nullptr},
    {"Slide Out Top to Bottom", nullptr},
    {"Push Bottom to Top", nullptr},
    {"Slide Out Bottom to Top", nullptr},
    {"Random Points", nullptr},
    {"Random Boxes", nullptr},
    {"Wipe Out from Center", nullptr},
    {"Wipe In to Center", nullptr},
    {"Expand Out from Center", nullptr},
    {"Expand In to Center", nullptr},
    {"Expand from Left", Routine<fx::Effect002>},
    {"Expand from Right", Routine<fx::Effect001>},
    {"Expand from Top", Routine<fx::Effect019>},
    {"Expand from Bottom", Routine<fx::Effect018>},
    {"Expand from Top Left", Routine<fx::Effect037>},
    {"Expand from Top Right", Routine<fx::Effect036>},
    {"Expand from Bottom Left", Routine<fx::Effect038>},
    {"Expand from Bottom Right", Routine<fx::Effect035>},
    {"Expand in from Left", Routine<fx::Effect008>},
    {"Expand in from Right", Routine<fx::Effect007>},
    {"Expand in from Top", Routine<fx::Effect025>},
    {"Expand in from Bottom", Routine<fx::Effect024>},
    {"Expand in to Vertical Center", Routine<fx::Effect009>},
    {"Expand in to Horizon", Routine<fx::Effect026>},
    {"Expand in from Sides", Routine<fx::Effect013>},
    {"Expand in from Top and Bottom", Routine<fx::Effect030>},
    {"Expand out from Horizon", Routine<fx::Effect027>},
    {"Expand out from Vertical Center", Routine<fx::Effect010>},
    {"Wipe from Top Left", Routine<fx::Effect043>},
    {"Wipe from Top Right", Routine<fx::Effect046>},
    {"Wipe from Bottom Left", Routine<fx::Effect044>},
    {"Wipe from Bottom Right", Routine<fx::Effect045>},
    {"Wipe from Horizon", Routine<fx::Effect028>},
    {"Wipe in from Sides", Routine<fx::Effect012>},
    {"Wipe out from Vertical Center", Routine<fx::Effect011>},
    {"Build up from Left", Routine<fx::Effect017>},
    {"Build up from Right", Routine<fx::Effect016>},
    {"Build up from Top", Routine<fx::Effect034>},
    {"Build up from Bottom", Routine<fx::Effect033>},
    {"Unroll from Left", Routine<fx::Effect014>},
    {"Unroll from Right", Routine<fx::Effect015>},
    {"Unroll from Top", Routine<fx::Effect031>},
    {"Unroll from Bottom", Routine<fx::Effect032>},
    {"Slide in from Left", Routine<fx::Effect004>},
    {"Slide in from Right", Routine<fx::Effect003>},
    {"Slide in from Top", Routine<fx::Effect021>},
    {"Slide in from Bottom", Routine<fx::Effect020>},
    {"Slide in from Top and Bottom", Routine<fx::Effect029>},
    {"Shrink to Top Left", Routine<fx::Effect047>},
    {"Shrink to Top Right", Routine<fx::Effect050>},
    {"Shrink to Bottom Left", Routine<fx::Effect048>},
    {"Shrink to Bottom Right", Routine<fx::Effect049>},
    {"Shrink to Center", Routine<fx::Effect051>},
    {"Quarters Wipe in to Center", Routine<fx::Effect055>},
    {"Quarters Expand to Center", Routine<fx::Effect056>},
    {"Quarters Slide in to Center", Routine<fx::Effect057>},
    {"Curved Wipe from Left", Routine<fx::Effect058>},
    {"Curved Wipe from Right", Routine<fx::Effect059>},
    {"Curved Wipe from Top", Routine<fx::Effect069>},
    {"Curved Wipe from Bottom", Routine<fx::Effect070>},
    {"Bars in from Left", Routine<fx::Effect061>},
    {"Bars in from Right", Routine<fx::Effect060>},
    {"Bars from Top", Routine<fx::Effect072>},
    {"Bars from Bottom", Routine<fx::Effect071>},
    {"Bars Left then Right", Routine<fx::Effect062>},
    {"Bars Right then Left", Routine<fx::Effect063>},
    {"Bars Top then Bottom", Routine<fx::Effect073>},
    {"Bars Bottom then Top", Routine<fx::Effect074>},
    {"Bars from both Sides", Routine<fx::Effect064>},
    {"Bars from Top and Bottom", Routine<fx::Effect075>},
    {"Shredded from Left", Routine<fx::Effect066>},
    {"Shredded from Right", Routine<fx::Effect065>},
    {"Shredded from Top", Routine<fx::Effect077>},
    {"Shredded from Bottom", Routine<fx::Effect076>},
    {"Shredded from Top and Left", Routine<fx::Effect103>},
    {"Shredded from Top and Right", Routine<fx::Effect101>},
    {"Shredded from Bottom and Left", Routine<fx::Effect102>},
    {"Shredded from Bottom and Right", Routine<fx::Effect100>},
    {"Shredded from Horizon and Left", Routine<fx::Effect105>},
    {"Shredded from Horizon and Right", Routine<fx::Effect104>},
    {"Shredded from Top and Vertical Center", Routine<fx::Effect107>},
    {"Shredded from Bottom and Vertical Center", Routine<fx::Effect106>},
    {"Shredded to Center", Routine<fx::Effect109>},
    {"Shredded from Center", Routine<fx::Effect108>},
    {"Shredded in to Horizon", Routine<fx::Effect079>},
    {"Shredded in to Vertical Center", Routine<fx::Effect068>},
    {"Shredded out from Horizon", Routine<fx::Effect078>},
    {"Shredded out from Vertical Center", Routine<fx::Effect067>},
    {"Rectangular Shred", Routine<fx::Effect142>},
    {"Triangular Shred to Top Left", Routine<fx::Effect117>},
    {"Curved Wipe from Top Left", Routine<fx::Effect080>},
    {"Curved Wipe from Top Right", Routine<fx::Effect081>},
    {"Curved Wipe from Bottom Left", Routine<fx::Effect082>},
    {"Curved Wipe from Bottom Right", Routine<fx::Effect083>},
    {"Circular Wipe from Center", Routine<fx::Effect084>},
    {"Circular Wipe to Center", Routine<fx::Effect085>},
    {"Crisscross Wipe from Top Left", Routine<fx::Effect089>},
    {"Crisscross Wipe from Top Right", Routine<fx::Effect087>},
    {"Crisscross Wipe from Bottom Left", Routine<fx::Effect088>},
    {"Crisscross Wipe from Bottom Right", Routine<fx::Effect086>},
    {"Crisscross Wipe Bounce from Top Left", Routine<fx::Effect090>},
    {"Crisscross Wipe Bounce from Top Right", Routine<fx::Effect092>},
    {"Crisscross Wipe Bounce from Bottom Left", Routine<fx::Effect091>},
    {"Crisscross Wipe Bounce from Bottom Right", Routine<fx::Effect093>},
    {"Crisscross Wipe from Left Right and Top", Routine<fx::Effect097>},
    {"Crisscross Wipe from Left Right and Bottom", Routine<fx::Effect096>},
    {"Crisscross Wipe from Left Top and Bottom", Routine<fx::Effect095>},
    {"Crisscross Wipe from Top Left Right and Bottom", Routine<fx::Effect098>},
    {"Crisscross Wipe from Right Top and Bottom", Routine<fx::Effect094>},
    {"Crisscross Wipe from Bottom Left Top Right", Routine<fx::Effect099>},
    {"Wipe diagonal from Top Left", Routine<fx::Effect110>},
    {"Wipe diagonal from Top Right", Routine<fx::Effect111>},
    {"Wipe diagonal from Bottom Left", Routine<fx::Effect112>},
    {"Wipe diagonal from Bottom Right", Routine<fx::Effect113>},
    {"Diagonal Sweep Clockwise", Routine<fx::Effect115>},
    {"Diagonal Sweep Counter-Clockwise", Routine<fx::Effect114>},
    {"Sweep Clockwise", Routine<fx::Effect143>},
    {"Sweep Counter-Clockwise", Routine<fx::Effect144>},
    {"Starburst Clockwise from Center", Routine<fx::Effect116>},
    {"Rotational Rectangle", Routine<fx::Effect149>},
    {"Rotational Star", Routine<fx::Effect150>},
    {"Speckled Wipe from Left", Routine<fx::Effect124>},
    {"Speckled Wipe from Right", Routine<fx::Effect123>},
    {"Speckled Wipe from Top", Routine<fx::Effect126>},
    {"Speckled Wipe from Bottom", Routine<fx::Effect125>},
    {"Push Left and Slide out", Routine<fx::Effect129>},
    {"Push Right and Slide out", Routine<fx::Effect128>},
    {"Push up and Slide out", Routine<fx::Effect133>},
    {"Push down and Slide out", Routine<fx::Effect132>},
    {"Push and Squeeze Left", Routine<fx::Effect131>},
    {"Push and Squeeze Right", Routine<fx::Effect130>},
    {"Push and Squeeze up", Routine<fx::Effect135>},
    {"Push and Squeeze down", Routine<fx::Effect134>},
    {"Horizontal Blinds", Routine<fx::Effect137>},
    {"Vertical Blinds", Routine<fx::Effect136>},
    {"Uneven Blinds from Left", Routine<fx::Effect138>},
    {"Uneven Blinds from Right", Routine<fx::Effect139>},
    {"Uneven Blinds from Top", Routine<fx::Effect140>},
    {"Uneven Blinds from Bottom", Routine<fx::Effect141>},
    {"Rectangles from the Left", Routine<fx::Effect145>},
    {"Rectangles from the Right", Routine<fx::Effect146>},
    {"Rectangles from the Top", Routine<fx::Effect147>},
    {"Rectangles from the Bottom", Routine<fx::Effect148>},
};

}  // namespace Kxxtratransitions
