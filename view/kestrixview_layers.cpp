// TKestrixView: the layer list, size synchronisation, hit tests, positioned layer
// painting with boxes and grips, mouse resizing, merging and outside images.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/blend.h"
#include "core/kxfuncs.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "view/kestrixview.h"
#include "view/kestrixview_internal.h"

using Kestrixview::Detail::RoundI;
using Kestrixview::Detail::TruncI;

namespace {

// Temporary images above this many pixels are refused rather than allocated.
constexpr int64_t kMaxMergePixels = int64_t(1) << 28;

using Kestrixproc::ClampInt;

bool HasMaskAfter(const std::vector<std::unique_ptr<TKXLayer>>& L, int Index)
{
    return Index >= 0 && Index + 1 < static_cast<int>(L.size()) && L[static_cast<size_t>(Index) + 1]->IsMask &&
           !L[static_cast<size_t>(Index)]->IsMask;
}

// The layer's image stretched to its displayed size as kx24RGB with an alpha layer.
bool DisplayedCopy(TKXLayer* Layer, TResampleFilter Filter, TKXBitmap& Out)
{
    TKXBitmap* img = Layer->Bitmap;
    const int w = Layer->GetWidth(), h = Layer->GetHeight();
    if (!img || w <= 0 || h <= 0 || int64_t(w) * h > kMaxMergePixels)
        return false;
    const int iw = img->GetWidth(), ih = img->GetHeight();
    if (iw <= 0 || ih <= 0)
        return false;
    TKXBitmap conv;
    TKXBitmap* src = img;
    if (img->GetPixelFormat() != kx24RGB && img->GetPixelFormat() != kx1g) {
        // Other formats are merged from a kx24RGB copy.
        conv.Assign(img);
        conv.ConvertToPixelFormat(kx24RGB);
        src = &conv;
    }
    if (src->GetHasAlphaChannel()) {
        TKXBitmap* a = src->GetAlphaChannel();
        if (a->GetWidth() != iw || a->GetHeight() != ih)
            src->RemoveAlphaChannel();
    }
    Out.Allocate(w, h, kx24RGB);
    src->StretchRectTo(&Out, 0, 0, w, h, 0, 0, iw, ih, Filter, 255);
    if (!Out.GetHasAlphaChannel()) {
        Out.GetAlphaChannel()->Fill(255);
    }
    return Out.GetWidth() == w && Out.GetHeight() == h;
}

// The mask layer's image at its displayed size as kx8g (nearest pixel).
bool DisplayedMask(TKXLayer* Mask, std::vector<uint8_t>& Out, int& W, int& H)
{
    TKXBitmap* img = Mask->Bitmap;
    W = Mask->GetWidth();
    H = Mask->GetHeight();
    if (!img || W <= 0 || H <= 0 || int64_t(W) * H > kMaxMergePixels)
        return false;
    const int iw = img->GetWidth(), ih = img->GetHeight();
    if (iw <= 0 || ih <= 0)
        return false;
    TKXBitmap grey;
    grey.Assign(img);
    if (grey.GetPixelFormat() != kx8g)
        grey.ConvertToPixelFormat(kx8g);
    if (grey.GetWidth() != iw || grey.GetHeight() != ih)
        return false;
    Out.assign(static_cast<size_t>(W) * static_cast<size_t>(H), 0);
    for (int y = 0; y < H; ++y) {
        const int sy = static_cast<int>(int64_t(y) * ih / H);
        const uint8_t* row = grey.GetScanLine(sy);
        for (int x = 0; x < W; ++x)
            Out[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)] =
                row[int64_t(x) * iw / W];
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// KXLayersMerge

void KXLayersMerge(TKXLayer* Layer1, TKXLayer* Layer2, TKXLayer* MaskLayer, TKXBitmap* Dest, TResampleFilter Filter,
                   TColor Background, bool CropToLayers)
{
    if (!Layer1 || !Layer2 || !Dest || Dest == Layer1->Bitmap || Dest == Layer2->Bitmap)
        return;
    // Resampled into temporaries: the layers keep their images untouched.
    TKXBitmap t1, t2;
    if (!DisplayedCopy(Layer1, Filter, t1) || !DisplayedCopy(Layer2, Filter, t2))
        return;
    std::vector<uint8_t> mask;
    int mw = 0, mh = 0;
    const bool useMask = MaskLayer && DisplayedMask(MaskLayer, mask, mw, mh);
    const int w1 = t1.GetWidth(), h1 = t1.GetHeight(), w2 = t2.GetWidth(), h2 = t2.GetHeight();

    int64_t x1 = Layer1->PosX, y1 = Layer1->PosY, x2 = Layer2->PosX, y2 = Layer2->PosY;
    int64_t xm = useMask ? MaskLayer->PosX : 0, ym = useMask ? MaskLayer->PosY : 0;
    auto shift = [](int64_t& a, int64_t& b, int64_t& c, int64_t d) { a += d; b += d; c += d; };
    if (x1 < 0)
        shift(x1, x2, xm, -x1);
    if (x2 < 0)
        shift(x1, x2, xm, -x2);
    if (y1 < 0)
        shift(y1, y2, ym, -y1);
    if (y2 < 0)
        shift(y1, y2, ym, -y2);
    const int64_t ox = CropToLayers ? std::min(x1, x2) : 0, oy = CropToLayers ? std::min(y1, y2) : 0;
    const int64_t W = std::max(w1 + x1, w2 + x2) - ox, H = std::max(h1 + y1, h2 + y2) - oy;
    if (W <= 0 || H <= 0 || W > INT_MAX || H > INT_MAX || W * H > kMaxMergePixels)
        return;
    if (Dest->GetWidth() != W || Dest->GetHeight() != H || Dest->GetPixelFormat() != kx24RGB)
        Dest->Allocate(static_cast<int>(W), static_cast<int>(H), kx24RGB);
    if (Dest->GetWidth() != W || Dest->GetHeight() != H)
        return;
    TKXBitmap* da = Dest->GetAlphaChannel();
    if (da->GetWidth() != W || da->GetHeight() != H || da->GetPixelFormat() != kx8g)
        da->Allocate(static_cast<int>(W), static_cast<int>(H), kx8g);
    da->Full = false;

    const TColor bg = ColorToRGB(Background);
    const uint8_t bgR = static_cast<uint8_t>(bg & 0xFF), bgG = static_cast<uint8_t>((bg >> 8) & 0xFF),
                  bgB = static_cast<uint8_t>((bg >> 16) & 0xFF);
    const int T1 = std::clamp(Layer1->Transparency, 0, 255), T2 = std::clamp(Layer2->Transparency, 0, 255);
    const TKXRenderOperation op = Layer2->Operation;
    std::vector<uint8_t> row1(static_cast<size_t>(w1) * 3), row2(static_cast<size_t>(w2) * 3);
    std::vector<uint8_t> al1(static_cast<size_t>(w1)), al2(static_cast<size_t>(w2));
    std::vector<uint8_t> outRow(static_cast<size_t>(W) * 3), outA(static_cast<size_t>(W));
    for (int64_t Y = 0; Y < H; ++Y) {
        const int64_t r1 = Y + oy - y1, r2 = Y + oy - y2, rm = Y + oy - ym;
        const bool in1r = r1 >= 0 && r1 < h1, in2r = r2 >= 0 && r2 < h2;
        if (in1r) {
            std::memcpy(row1.data(), t1.GetScanLine(static_cast<int>(r1)), row1.size());
            std::memcpy(al1.data(), t1.GetAlphaChannel()->GetScanLine(static_cast<int>(r1)), al1.size());
        }
        if (in2r) {
            std::memcpy(row2.data(), t2.GetScanLine(static_cast<int>(r2)), row2.size());
            std::memcpy(al2.data(), t2.GetAlphaChannel()->GetScanLine(static_cast<int>(r2)), al2.size());
        }
        for (int64_t X = 0; X < W; ++X) {
            const int64_t c1 = X + ox - x1, c2 = X + ox - x2, cm = X + ox - xm;
            const bool in1 = in1r && c1 >= 0 && c1 < w1, in2 = in2r && c2 >= 0 && c2 < w2;
            uint8_t* o = &outRow[size_t(X) * 3];
            uint8_t& oa = outA[size_t(X)];
            int a2 = 0;
            if (in2) {
                a2 = std::min<int>(al2[size_t(c2)], T2);
                if (useMask) {
                    const bool inM = rm >= 0 && rm < mh && cm >= 0 && cm < mw;
                    a2 = inM ? std::min<int>(a2, mask[size_t(rm) * size_t(mw) + size_t(cm)]) : 0;
                }
            }
            if (!in1 && !in2) {
                o[0] = bgB;
                o[1] = bgG;
                o[2] = bgR;
                oa = 0;
            } else if (in1 && !in2) {
                std::memcpy(o, &row1[size_t(c1) * 3], 3);
                oa = static_cast<uint8_t>(std::min<int>(al1[size_t(c1)], T1));
            } else if (!in1) {
                std::memcpy(o, &row2[size_t(c2) * 3], 3);
                oa = static_cast<uint8_t>(a2);
            } else {
                TRGB p1, p2;
                std::memcpy(&p1, &row1[size_t(c1) * 3], 3);
                std::memcpy(&p2, &row2[size_t(c2) * 3], 3);
                TRGB c = p1;
                Kxcoreutils::KXBlend(p2, c, op);
                const double fa1 = std::min<int>(al1[size_t(c1)], T1) / 255.0, fa2 = a2 / 255.0;
                const double f = (1 - fa2) * fa1, A = fa2 + f;
                auto ch = [&](uint8_t cv, uint8_t c1v) {
                    return A != 0 ? static_cast<uint8_t>(std::clamp(RoundI((cv * fa2 + c1v * f) / A), 0, 255)) : cv;
                };
                o[0] = ch(c.b, p1.b);
                o[1] = ch(c.g, p1.g);
                o[2] = ch(c.r, p1.r);
                oa = static_cast<uint8_t>(std::clamp(RoundI(A * 255), 0, 255));
            }
        }
        std::memcpy(Dest->GetScanLine(static_cast<int>(Y)), outRow.data(), outRow.size());
        std::memcpy(da->GetScanLine(static_cast<int>(Y)), outA.data(), outA.size());
    }
    da->SyncFull();
    if (da->Full)
        Dest->RemoveAlphaChannel();
}

// ---------------------------------------------------------------------------------------
// the list

TKXLayer* TKestrixView::GetLayer(int Index) const
{
    if (Index < 0 || Index >= static_cast<int>(FLayers.size()))
        return nullptr;
    return FLayers[static_cast<size_t>(Index)].get();
}

void TKestrixView::StoreCurrentImage()
{
    if (TKXLayer* l = GetCurrentLayer())
        l->Bitmap = FBitmap;
}

void TKestrixView::MakeCurrent(int Index)
{
    Index = std::clamp(Index, 0, LayersCount() - 1);
    while (Index > 0 && !FLayers[static_cast<size_t>(Index)]->Selectable)
        --Index;
    FLayersCurrent = Index;
    TKXLayer* l = FLayers[static_cast<size_t>(Index)].get();
    if (!l->Bitmap)
        l->ShowNewEmpty();
    FBitmap = l->Bitmap;
    if (FSelectionMask && (FSelectionMask->GetWidth() != FBitmap->GetWidth() ||
                           FSelectionMask->GetHeight() != FBitmap->GetHeight())) {
        if (FSelected)
            DeSelect();
        AllocSelectionMask();
    }
    CallBitmapChangeEvents();
    Update();
}

void TKestrixView::SetLayersCurrent(int Index)
{
    if (Index < 0 || Index >= LayersCount() || Index == FLayersCurrent)
        return;
    StoreCurrentImage();
    MakeCurrent(Index);
}

TKXLayer* TKestrixView::NewLayerFromCurrent() { return new TKXLayer(this, FBitmap, false); }

int TKestrixView::LayersAdd()
{
    StoreCurrentImage();
    FLayers.emplace_back(NewLayerFromCurrent());
    MakeCurrent(LayersCount() - 1);
    Clear();
    return FLayersCurrent;
}

void TKestrixView::LayersInsert(int Index)
{
    StoreCurrentImage();
    Index = std::clamp(Index, 0, LayersCount());
    if (Index > 0 && Index < LayersCount() && FLayers[static_cast<size_t>(Index)]->IsMask)
        --Index;
    FLayers.emplace(FLayers.begin() + Index, NewLayerFromCurrent());
    MakeCurrent(Index);
}

void TKestrixView::LayersRemove(int Index)
{
    const int n = LayersCount();
    if (n <= 1 || Index < 0 || Index >= n)
        return;
    const bool mask = HasMaskAfter(FLayers, Index);
    const int removed = mask ? 2 : 1;
    if (n - removed < 1)
        return;  // the list never becomes empty
    StoreCurrentImage();
    const int cur = FLayersCurrent;
    FLayers.erase(FLayers.begin() + Index, FLayers.begin() + Index + removed);
    int next = cur;
    if (cur >= Index && cur < Index + removed)
        next = std::min(Index, LayersCount() - 1);
    else if (cur > Index)
        next = cur - removed;
    FLayersCurrent = -1;  // forces the image to be taken again
    MakeCurrent(next);
}

void TKestrixView::LayersClear()
{
    StoreCurrentImage();
    while (LayersCount() > 1)
        FLayers.pop_back();
    FLayersCurrent = -1;
    MakeCurrent(0);
    Clear();
}

void TKestrixView::LayersMove(int CurIndex, int NewIndex)
{
    const int n = LayersCount();
    if (NewIndex < 0 || NewIndex >= n || CurIndex < 0 || CurIndex >= n || CurIndex == NewIndex)
        return;
    StoreCurrentImage();
    TKXLayer* current = GetCurrentLayer();
    const bool mask = HasMaskAfter(FLayers, CurIndex);
    if (mask && NewIndex == CurIndex + 1)
        ++NewIndex;
    std::unique_ptr<TKXLayer> layer = std::move(FLayers[static_cast<size_t>(CurIndex)]);
    std::unique_ptr<TKXLayer> maskLayer;
    if (mask)
        maskLayer = std::move(FLayers[static_cast<size_t>(CurIndex) + 1]);
    FLayers.erase(FLayers.begin() + CurIndex, FLayers.begin() + CurIndex + (mask ? 2 : 1));
    int at = NewIndex;
    if (mask && NewIndex > CurIndex)
        --at;
    at = std::clamp(at, 0, LayersCount());
    FLayers.insert(FLayers.begin() + at, std::move(layer));
    if (maskLayer)
        FLayers.insert(FLayers.begin() + at + 1, std::move(maskLayer));
    for (int i = 0; i < LayersCount(); ++i)
        if (FLayers[static_cast<size_t>(i)].get() == current)
            FLayersCurrent = i;
    Update();
}

void TKestrixView::DoLayersSync()
{
    if (FLayers.empty()) {
        FBitmapWidth = std::max(FBitmap->GetWidth(), 0);
        FBitmapHeight = std::max(FBitmap->GetHeight(), 0);
        return;
    }
    StoreCurrentImage();
    TKXBitmap* base = FLayers[0]->Bitmap;
    FBitmapWidth = std::max(base->GetWidth(), 0);
    FBitmapHeight = std::max(base->GetHeight(), 0);
    if (!FLayersSync || LayersCount() < 2)
        return;
    int bw = 0, bh = 0;
    for (auto& l : FLayers) {
        bw = std::max(bw, l->Bitmap->GetWidth());
        bh = std::max(bh, l->Bitmap->GetHeight());
    }
    FBitmapWidth = bw;
    FBitmapHeight = bh;
    if (bw <= 0 || bh <= 0 || int64_t(bw) * bh > kMaxMergePixels)
        return;
    const double back = ColorToRGB(GetBackground());
    for (auto& l : FLayers) {
        TKXBitmap* b = l->Bitmap;
        if (b->GetPixelFormat() == kxnull)
            continue;
        if (b->GetWidth() != bw || b->GetHeight() != bh) {
            TKXBitmap* a = b->GetAlphaChannel();
            if (a && (a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight())) {
                a->Allocate(b->GetWidth(), b->GetHeight(), kx8g);
                a->Fill(255);
            }
            b->Resize(bw, bh, back, 0, kxhLeft, kxvTop);
        }
        if (b->GetHasAlphaChannel()) {
            TKXBitmap* a = b->GetAlphaChannel();
            if (a->GetWidth() != bw || a->GetHeight() != bh)
                a->Resize(bw, bh, 0, 0, kxhLeft, kxvTop);
            a->Full = false;
        }
    }
}

void TKestrixView::SetLayersSync(bool Value)
{
    if (Value == FLayersSync)
        return;
    FLayersSync = Value;
    if (Value)
        DoLayersSync();
}

void TKestrixView::SetLayersDrawBox(bool Value)
{
    if (Value == FLayersDrawBox)
        return;
    FLayersDrawBox = Value;
    Update();
}

void TKestrixView::DoLayerNotify(TKXLayer* Layer, TKXLayerEvent Event)
{
    if (OnLayerNotify)
        SwapSelectionBase([&] { OnLayerNotify(this, Layer, Event); });
}

// ---------------------------------------------------------------------------------------
// hit tests, boxes and grips

int TKestrixView::FindLayerAt(int X, int Y)
{
    StoreCurrentImage();
    for (int i = LayersCount() - 1; i >= 0; --i) {
        TKXLayer* l = FLayers[static_cast<size_t>(i)].get();
        const TRect& r = l->DrawnRect;
        if (!l->Selectable || X < r.Left || X > r.Right || Y < r.Top || Y > r.Bottom)
            continue;
        TKXBitmap* b = l->Bitmap;
        if (!b->GetHasAlphaChannel() || (FSelectionOptions & kxsoSelectTranspLayers))
            return i;
        const int iw = b->GetWidth(), ih = b->GetHeight();
        TKXBitmap* a = b->GetAlphaChannel();
        if (iw <= 0 || ih <= 0 || a->GetWidth() != iw || a->GetHeight() != ih)
            continue;
        const int bx = std::clamp(l->ConvXScr2Bmp(X), 0, iw - 1), by = std::clamp(l->ConvYScr2Bmp(Y), 0, ih - 1);
        if (a->GetPixels_kx8(bx, by) != 0)
            return i;
    }
    return -1;
}

void TKestrixView::CalcLayerGripCoords(int Index, TRect (&Rects)[8])
{
    TKXLayer* l = GetLayer(Index);
    const TRect r = l ? l->DrawnRect : Rect(0, 0, 0, 0);
    const int x1 = r.Left, y1 = r.Top, x2 = r.Right, y2 = r.Bottom;
    const int my = ClampInt((int64_t(y1) + y2) / 2), mx = ClampInt((int64_t(x1) + x2) / 2);
    const TPoint c[8] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, my}, {x2, my}, {mx, y1}, {mx, y2}};
    for (int i = 0; i < 8; ++i)
        Rects[i] = Rect(ClampInt(int64_t(c[i].X) - 4), ClampInt(int64_t(c[i].Y) - 4), ClampInt(int64_t(c[i].X) + 5),
                        ClampInt(int64_t(c[i].Y) + 5));
}

int TKestrixView::FindLayerGrip(int X, int Y)
{
    if (!GetCurrentLayer())
        return 0;
    TRect r[8];
    CalcLayerGripCoords(FLayersCurrent, r);
    for (int i = 0; i < 8; ++i)
        if (X >= r[i].Left && X < r[i].Right && Y >= r[i].Top && Y < r[i].Bottom)
            return i + 1;
    return 0;
}

void TKestrixView::DrawLayerBox(TBitmap* ABitmap, int Index)
{
    TKXLayer* l = GetLayer(Index);
    if (!ABitmap || !l)
        return;
    if (OnDrawLayerBox) {
        OnDrawLayerBox(this, ABitmap, Index);
        return;
    }
    TCanvas* c = ABitmap->GetCanvas();
    TCanvasToolsGuard tools(c);
    c->GetPen()->SetStyle(psDot);
    c->GetPen()->SetMode(pmNot);
    c->GetPen()->SetWidth(1);
    c->GetBrush()->SetStyle(bsClear);
    c->Rectangle(l->DrawnRect);
}

void TKestrixView::DrawLayerGrips(TBitmap* ABitmap, int Index)
{
    if (!ABitmap || !GetLayer(Index))
        return;
    TRect r[8];
    CalcLayerGripCoords(Index, r);
    if (OnDrawLayerGrip) {
        for (int i = 0; i < 8; ++i)
            OnDrawLayerGrip(this, ABitmap, i, r[i]);
        return;
    }
    TCanvas* c = ABitmap->GetCanvas();
    TCanvasToolsGuard tools(c);
    c->GetPen()->SetStyle(psSolid);
    c->GetPen()->SetMode(pmCopy);
    c->GetPen()->SetColor(clBlack);
    c->GetPen()->SetWidth(1);
    c->GetBrush()->SetStyle(bsSolid);
    c->GetBrush()->SetColor(clWhite);
    for (const TRect& g : r)
        c->Rectangle(g);
}

void TKestrixView::DrawLayerOuter(TBitmap* ABitmap, int Index)
{
    TKXLayer* l = GetLayer(Index);
    if (!ABitmap || !l || ABitmap->GetPixelFormat() != pf24bit)
        return;
    const TRect& r = l->DrawnRect;
    const int w = ABitmap->GetWidth(), h = ABitmap->GetHeight();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = ABitmap->ScanLine(y);
        if (!row)
            continue;
        const bool rowIn = y >= r.Top && y < r.Bottom;
        for (int x = (y & 1); x < w; x += 2) {
            if (rowIn && x >= r.Left && x < r.Right)
                continue;
            std::memset(row + int64_t(x) * 3, 97, 3);
        }
    }
}

// ---------------------------------------------------------------------------------------
// mouse resizing

void TKestrixView::BeginLayerResize(TKXGrip Grip, int X, int Y)
{
    TKXLayer* l = GetCurrentLayer();
    if (!l || l->Locked) {
        FLayerGrip = kxNone;
        return;
    }
    FLayerGrip = Grip;
    FLayerResizeRect = l->DrawnRect;
    FLayerPrevX = X;
    FLayerPrevY = Y;
}

void TKestrixView::MouseResizeLayer(int X, int Y, bool KeepAspect)
{
    TKXLayer* l = GetCurrentLayer();
    if (!l || l->Locked || FLayerGrip == kxNone)
        return;
    const int iw = l->Bitmap->GetWidth(), ih = l->Bitmap->GetHeight();
    if (iw <= 0 || ih <= 0)
        return;  // no aspect of a zero image
    const int sx1 = FLayerResizeRect.Left, sy1 = FLayerResizeRect.Top, sx2 = FLayerResizeRect.Right,
              sy2 = FLayerResizeRect.Bottom;
    const int64_t w = l->GetWidth(), h = l->GetHeight();
    int64_t bx = XScr2Bmp(X), by = YScr2Bmp(Y);
    const int64_t px = XScr2Bmp(FLayerPrevX), py = YScr2Bmp(FLayerPrevY);
    const double a = static_cast<double>(ih) / iw;
    TKXGrip g = FLayerGrip;
    if (KeepAspect) {
        switch (g) {
        case kxTopRight: by = YScr2Bmp(ClampInt(int64_t(TruncI(a * (double(sx2) - X))) + sy1)); break;
        case kxBottomLeft:
        case kxLeftSide:
            by = YScr2Bmp(ClampInt(int64_t(TruncI(a * (double(sx1) - X))) + sy2));
            g = kxBottomLeft;
            break;
        case kxTopLeft:
        case kxBottomRight:
        case kxRightSide:
            by = YScr2Bmp(ClampInt(int64_t(TruncI(a * (double(X) - sx1))) + sy1));
            if (g == kxRightSide)
                g = kxBottomRight;
            break;
        case kxTopSide:
        case kxBottomSide:
            bx = XScr2Bmp(ClampInt(int64_t(TruncI((double(Y) - sy1) / a)) + sx1));
            g = g == kxTopSide ? kxTopLeft : kxBottomRight;
            break;
        default: break;
        }
    }
    auto side = [](int64_t v) { return ClampInt(std::max<int64_t>(1, v)); };
    switch (g) {
    case kxTopLeft:
        l->Width = side(l->PosX + w - bx);
        l->Height = side(l->PosY + h - by);
        if (l->Width > 1)
            l->PosX = ClampInt(bx);
        if (l->Height > 1)
            l->PosY = ClampInt(by);
        break;
    case kxTopRight:
        l->Width = side(bx - l->PosX);
        l->Height = side(l->PosY + h - by);
        if (l->Height > 1)
            l->PosY = ClampInt(by);
        break;
    case kxBottomRight:
        l->Width = side(bx - XScr2Bmp(sx1));
        l->Height = side(by - YScr2Bmp(sy1));
        break;
    case kxBottomLeft:
        l->Width = side(l->PosX + w - bx);
        l->Height = side(by - YScr2Bmp(sy1));
        if (l->Width > 1)
            l->PosX = ClampInt(bx);
        break;
    case kxLeftSide:
        l->Width = side(w + px - bx);
        if (l->Width > 1)
            l->PosX = ClampInt(int64_t(l->PosX) + bx - px);
        break;
    case kxRightSide: l->Width = side(bx - XScr2Bmp(sx1)); break;
    case kxTopSide:
        l->Height = side(l->PosY + h - by);
        if (l->Height > 1)
            l->PosY = ClampInt(by);
        break;
    case kxBottomSide: l->Height = side(h + by - py); break;
    default: break;
    }
    FLayerPrevX = X;
    FLayerPrevY = Y;
    DoLayerNotify(l, kxlResizing);
    Update();
}

// ---------------------------------------------------------------------------------------
// merging, selections and outside images

void TKestrixView::LayersMergeTo(int Index1, int Index2, TKXBitmap* Dest)
{
    StoreCurrentImage();
    if (!GetLayer(Index1) || !GetLayer(Index2) || !Dest)
        return;
    const int lo = std::min(Index1, Index2), hi = std::max(Index1, Index2);
    TKXLayer* mask = HasMaskAfter(FLayers, hi) ? GetLayer(hi + 1) : nullptr;
    KXLayersMerge(GetLayer(lo), GetLayer(hi), mask, Dest, FZoomFilter, GetBackground(), lo > 0);
}

void TKestrixView::LayersMerge(int Index1, int Index2, bool RemoveUpper)
{
    StoreCurrentImage();
    if (!GetLayer(Index1) || !GetLayer(Index2) || Index1 == Index2)
        return;
    const int lo = std::min(Index1, Index2), hi = std::max(Index1, Index2);
    auto merged = std::make_unique<TKXLayer>(this, GetLayer(Index1)->Bitmap, false);
    LayersMergeTo(Index1, Index2, merged->Bitmap);
    TKXLayer* low = GetLayer(lo);
    if (lo > 0) {
        merged->PosX = std::min(low->PosX, GetLayer(hi)->PosX);
        merged->PosY = std::min(low->PosY, GetLayer(hi)->PosY);
    }
    merged->Locked = low->Locked;
    merged->VisibleBox = low->VisibleBox;
    merged->Selectable = low->Selectable;
    if (RemoveUpper) {
        const int n = HasMaskAfter(FLayers, hi) ? 2 : 1;
        FLayers.erase(FLayers.begin() + hi, FLayers.begin() + hi + n);
    }
    FLayers[static_cast<size_t>(lo)] = std::move(merged);
    FLayersCurrent = -1;
    MakeCurrent(lo);
}

int TKestrixView::LayersCreateFromSelection()
{
    StoreCurrentImage();
    const int prev = FLayersCurrent;
    TKXLayer* src = GetCurrentLayer();
    const int idx = LayersAdd();
    TKXLayer* added = GetLayer(idx);
    FLayersCurrent = -1;
    MakeCurrent(prev);
    if (FSelected) {
        CopySelectionToKXBitmap(added->Bitmap);
        added->PosX = ClampInt(int64_t(GetSelX1()) + src->PosX);
        added->PosY = ClampInt(int64_t(GetSelY1()) + src->PosY);
    } else {
        added->Bitmap->Assign(src->Bitmap);
        added->PosX = src->PosX;
        added->PosY = src->PosY;
    }
    SetLayersCurrent(idx);
    return FLayersCurrent;
}

void TKestrixView::SetExternalBitmap(TKXBitmap* Bitmap)
{
    TKXLayer* l = GetCurrentLayer();
    if (!l)
        return;
    if (Bitmap) {
        l->ShowExternal(Bitmap);
        FBitmap = Bitmap;
        CallBitmapChangeEvents();
        Update();
    } else {
        l->ShowNewEmpty();
        FBitmap = l->Bitmap;
        // Companions must not keep working on the caller's image; no repaint.
        CallBitmapChangeEvents();
    }
}

// ---------------------------------------------------------------------------------------
// painting the layers

void TKestrixView::PrepareMagnifier(TKXLayer* Layer, TBitmap* ABitmap)
{
    TKXBitmap* img = Layer->Bitmap;
    if (FLayerGrip == kxNone && Layer->Width > 0 && Layer->Height > 0 &&
        int64_t(Layer->Width) * Layer->Height <= kMaxMergePixels) {
        if (img->GetPixelFormat() == kxnull)
            img->Allocate(Layer->Width, Layer->Height, kx24RGB);
        if (img->GetWidth() != Layer->Width)
            img->SetWidth(Layer->Width);
        if (img->GetHeight() != Layer->Height)
            img->SetHeight(Layer->Height);
    }
    const int iw = img->GetWidth(), ih = img->GetHeight();
    if (iw <= 0 || ih <= 0)
        return;
    if (img->GetPixelFormat() != kx24RGB)
        img->ConvertToPixelFormat(kx24RGB);
    const double rate = Layer->Magnify.Rate;
    const int sw = TruncI(iw / (rate / (FZoomX / 100.0))), sh = TruncI(ih / (rate / (FZoomY / 100.0)));
    const int64_t cx = int64_t(XBmp2Scr(Layer->PosX)) + TruncI(iw * FZoomX / 100.0 / 2);
    const int64_t cy = int64_t(YBmp2Scr(Layer->PosY)) + TruncI(ih * FZoomY / 100.0 / 2);
    const int left = ClampInt(cx - sw / 2), top = ClampInt(cy - sh / 2);
    if (sw > 0 && sh > 0) {
        if (Layer->Magnify.Source == kxmBackgroundLayer) {
            TKXBitmap* base = FLayers[0]->Bitmap;
            const int l = XScr2Bmp(left), t = YScr2Bmp(top);
            const int r = XScr2Bmp(ClampInt(int64_t(left) + sw - 1)), b = YScr2Bmp(ClampInt(int64_t(top) + sh - 1));
            const int64_t w = int64_t(r) - l + 1, h = int64_t(b) - t + 1;
            if (l >= 0 && t >= 0 && w > 0 && h > 0 && l + w < base->GetWidth() && t + h < base->GetHeight()) {
                img->Fill(0);
                base->RenderToTKXBitmapEx(img, 0, 0, iw, ih, l, t, static_cast<int>(w), static_cast<int>(h), 255,
                                          Layer->UseResampleFilter ? Layer->ResampleFilter : FZoomFilter,
                                          kxlNormal);
            }
        } else if (ABitmap && ABitmap->GetPixelFormat() == pf24bit) {
            // What is painted so far, stretched (nearest) over the layer image.
            const int bw = ABitmap->GetWidth(), bh = ABitmap->GetHeight();
            for (int y = 0; y < ih; ++y) {
                const int64_t syy = int64_t(top) + int64_t(y) * sh / ih;
                if (syy < 0 || syy >= bh)
                    continue;
                const uint8_t* src = ABitmap->ScanLine(static_cast<int>(syy));
                uint8_t* dst = img->GetScanLine(y);
                if (!src || !dst)
                    continue;
                for (int x = 0; x < iw; ++x) {
                    const int64_t sxx = int64_t(left) + int64_t(x) * sw / iw;
                    if (sxx >= 0 && sxx < bw)
                        std::memcpy(dst + int64_t(x) * 3, src + sxx * 3, 3);
                }
            }
        }
    }
    TKXBitmap* alpha = img->GetAlphaChannel();
    if (alpha->GetWidth() != iw || alpha->GetHeight() != ih || alpha->GetPixelFormat() != kx8g)
        alpha->Allocate(iw, ih, kx8g);
    if (Layer->Magnify.Style == kxmRectangle) {
        alpha->Fill(255);
        alpha->Full = true;
        return;
    }
    // The filled ellipse inside (0, 0, iw - 1, ih - 1) as grey 255 on 0.
    alpha->Fill(0);
    alpha->Full = false;
    const double rx = iw / 2.0, ry = ih / 2.0;
    for (int y = 0; y < ih; ++y) {
        uint8_t* row = alpha->GetScanLine(y);
        const double dy = (y + 0.5 - ry) / ry;
        for (int x = 0; x < iw; ++x) {
            const double dx = (x + 0.5 - rx) / rx;
            if (dx * dx + dy * dy <= 1.0)
                row[x] = 255;
        }
    }
}

namespace {

// While a layer is rendered, a mask layer right above it limits its alpha: the mask pixel
// under each layer pixel, 0 outside the mask image, and never more than the layer's own
// alpha. The layer's own alpha layer (or its absence) comes back when the guard goes.
class TMaskedAlpha {
public:
    TMaskedAlpha(const std::vector<std::unique_ptr<TKXLayer>>& Layers, int Index)
    {
        if (!HasMaskAfter(Layers, Index))
            return;
        TKXLayer* l = Layers[static_cast<size_t>(Index)].get();
        TKXLayer* m = Layers[static_cast<size_t>(Index) + 1].get();
        TKXBitmap* img = l->Bitmap;
        TKXBitmap* mi = m->Bitmap;
        if (mi->GetPixelFormat() != kx8g && mi->GetPixelFormat() != kxnull)
            mi->ConvertToPixelFormat(kx8g);
        mi->RemoveAlphaChannel();
        const int iw = img->GetWidth(), ih = img->GetHeight(), w = l->GetWidth(), h = l->GetHeight();
        const int miw = mi->GetWidth(), mih = mi->GetHeight(), mw = m->GetWidth(), mh = m->GetHeight();
        if (iw <= 0 || ih <= 0 || w <= 0 || h <= 0 || miw <= 0 || mih <= 0 || mw <= 0 || mh <= 0 ||
            int64_t(iw) * ih > kMaxMergePixels)
            return;
        FImage = img;
        FHadAlpha = img->GetHasAlphaChannel();
        TKXBitmap* a = img->GetAlphaChannel();
        if (FHadAlpha) {
            FOwnAlpha.resize(size_t(iw) * size_t(ih));
            for (int y = 0; y < ih; ++y)
                std::memcpy(&FOwnAlpha[size_t(y) * size_t(iw)], a->GetScanLine(y), size_t(iw));
        }
        const double kx = double(mw) / miw, ky = double(mh) / mih;
        for (int y = 0; y < ih; ++y) {
            const int64_t my = RoundI((double(h) / ih * y - m->PosY + l->PosY) / ky);
            const uint8_t* mrow = my >= 0 && my < mih ? mi->GetScanLine(static_cast<int>(my)) : nullptr;
            uint8_t* arow = a->GetScanLine(y);
            for (int x = 0; x < iw; ++x) {
                const int64_t mx = RoundI((double(w) / iw * x - m->PosX + l->PosX) / kx);
                const uint8_t mv = mrow && mx >= 0 && mx < miw ? mrow[mx] : 0;
                const uint8_t own = FHadAlpha ? FOwnAlpha[size_t(y) * size_t(iw) + size_t(x)] : 255;
                arow[x] = std::min(mv, own);
            }
        }
        a->Full = false;
        img->Full = false;
    }
    ~TMaskedAlpha()
    {
        if (!FImage)
            return;
        if (!FHadAlpha) {
            FImage->RemoveAlphaChannel();
            return;
        }
        TKXBitmap* a = FImage->GetAlphaChannel();
        const int iw = FImage->GetWidth(), ih = FImage->GetHeight();
        for (int y = 0; y < ih; ++y)
            std::memcpy(a->GetScanLine(y), &FOwnAlpha[size_t(y) * size_t(iw)], size_t(iw));
        a->SyncFull();
        FImage->Full = a->Full;
    }
    TMaskedAlpha(const TMaskedAlpha&) = delete;
    TMaskedAlpha& operator=(const TMaskedAlpha&) = delete;

private:
    TKXBitmap* FImage = nullptr;
    bool FHadAlpha = false;
    std::vector<uint8_t> FOwnAlpha;
};

bool StaleAlpha(TKXBitmap* Image)
{
    if (!Image->GetHasAlphaChannel())
        return false;
    TKXBitmap* a = Image->GetAlphaChannel();
    return a->GetWidth() != Image->GetWidth() || a->GetHeight() != Image->GetHeight();
}

}  // namespace

TResampleFilter TKestrixView::LayerFilter(const TKXLayer* Layer) const
{
    // A stretched layer is resampled even at 100 %; its own filter, when it has one,
    // stands in for the view's.
    if (FZoomFilterCountdown < 1 && (Layer->Width != 0 || Layer->Height != 0 || FZoomX != 100 || FZoomY != 100))
        return Layer->UseResampleFilter ? Layer->ResampleFilter : FZoomFilter;
    return rfNone;
}

void TKestrixView::PaintLayerBackground(TBitmap* ABitmap, const TRect* UpdRect, const TKXLayer* Layer)
{
    const int bw = ABitmap->GetWidth(), bh = ABitmap->GetHeight();
    if (Layer) {
        // Nothing shows through an opaque image that covers the whole bitmap.
        const bool opaque =
            !EnableAlphaChannel || !FBitmap->GetHasAlphaChannel() || FBitmap->GetAlphaChannel()->Full;
        if (FOffsetX < 1 && FOffsetY < 1 && FDstW >= bw && FDstH >= bh && opaque && Layer->Transparency > 254)
            return;
    }
    TCanvas* c = ABitmap->GetCanvas();
    if (UpdRect)
        c->SetClipRect(Rect(UpdRect->Left, UpdRect->Top, UpdRect->Right + 1, UpdRect->Bottom + 1));
    struct TUnclip {
        TCanvas* Canvas;
        ~TUnclip() { Canvas->ResetClip(); }
    } unclip{c};
    bool handled = false;
    if (OnDrawBackground)
        OnDrawBackground(this, c, Rect(0, 0, bw, bh), handled);
    if (!handled)
        Kestrixview::KXDrawBackground(false, c, ABitmap, FBackgroundStyle, GetBackground(), 0, 0, bw, bh, FOffsetX,
                                      FOffsetY, FOffsetX + FDstW, FOffsetY + FDstH, FChessboardSize,
                                      FChessboardBrushStyle, FGradientEndColor, FWallPaper.get(), FWallPaperStyle);
}

bool TKestrixView::PaintAreaLayer(TBitmap* ABitmap, std::vector<uint8_t*>& Rows, const TRect* UpdRect, int Index,
                                  bool First)
{
    TKXLayer* l = FLayers[static_cast<size_t>(Index)].get();
    TKXBitmap* img = l->Bitmap;
    if (img->GetWidth() <= 0 || img->GetHeight() <= 0 || StaleAlpha(img))
        return false;
    if (First)
        PaintLayerBackground(ABitmap, UpdRect, l);
    // The client-to-bitmap tables from the drawn area's first column and row.
    std::vector<int32_t> xl, yl;
    auto slice = [](const std::vector<int32_t>& Table, int64_t From, int Count, std::vector<int32_t>& Out) {
        if (Table.empty() || From < 0 || From + Count > static_cast<int64_t>(Table.size()))
            return;
        Out.assign(Table.begin() + From, Table.begin() + From + Count);
    };
    slice(FScrToBmpX, FXScr, FDstW, xl);
    slice(FScrToBmpY, FYScr, FDstH, yl);
    {
        TMaskedAlpha mask(FLayers, Index);
        img->RenderToTBitmap(ABitmap, Rows, xl, yl, UpdRect, FOffsetX, FOffsetY, FDstW, FDstH, FSrcX, FSrcY, FSrcW,
                             FSrcH, EnableAlphaChannel, FBackgroundStyle == kxbsSolid && First,
                             std::clamp(l->Transparency, 0, 255), LayerFilter(l), true, l->Operation);
    }
    l->DrawnRect = Rect(FOffsetX, FOffsetY, FOffsetX + FDstW, FOffsetY + FDstH);
    l->PaintRecord = {FOffsetX, FOffsetY, FDstW, FDstH, FSrcX, FSrcY, FSrcW, FSrcH};
    return true;
}

bool TKestrixView::PaintOneLayer(TBitmap* ABitmap, std::vector<uint8_t*>& Rows, const TRect* UpdRect, int Index,
                                 bool First)
{
    TKXLayer* l = FLayers[static_cast<size_t>(Index)].get();
    TKXBitmap* img = l->Bitmap;
    if (Index > 0 && l->Magnify.Enabled && l->Magnify.Rate >= 1)
        PrepareMagnifier(l, ABitmap);
    int iw = img->GetWidth(), ih = img->GetHeight();
    const int w = l->GetWidth(), h = l->GetHeight();
    if (iw <= 0 || ih <= 0 || w <= 0 || h <= 0 || (w < MinLayerSize && h < MinLayerSize))
        return false;
    if (StaleAlpha(img))
        return false;  // a stale alpha layer cannot be drawn
    int X = XBmp2Scr(l->PosX), Y = YBmp2Scr(l->PosY);
    int64_t W = int64_t(XBmp2Scr(ClampInt(int64_t(l->PosX) + w))) - X;
    int64_t H = int64_t(YBmp2Scr(ClampInt(int64_t(l->PosY) + h))) - Y;
    int sx = 0, sy = 0, sw = iw, sh = ih;
    l->DrawnRect = Rect(X, Y, ClampInt(X + W), ClampInt(Y + H));
    if (l->Cropped && W > 0 && H > 0) {
        const int bw0 = FLayers[0]->Bitmap->GetWidth(), bh0 = FLayers[0]->Bitmap->GetHeight();
        if (XScr2Bmp(X) < 0) {
            sx = ClampInt(std::clamp<int64_t>(-int64_t(TruncI(double(iw) / w * l->PosX)), 0, iw));
            sw = iw - sx;
            X = XBmp2Scr(0);
            W = int64_t(XBmp2Scr(ClampInt(int64_t(l->PosX) + w))) - X;
        }
        if (YScr2Bmp(Y) < 0) {
            sy = ClampInt(std::clamp<int64_t>(-int64_t(TruncI(double(ih) / h * l->PosY)), 0, ih));
            sh = ih - sy;
            Y = YBmp2Scr(0);
            H = int64_t(YBmp2Scr(ClampInt(int64_t(l->PosY) + h))) - Y;
        }
        const int64_t dw = int64_t(l->DrawnRect.Right) - l->DrawnRect.Left;
        const int64_t dh = int64_t(l->DrawnRect.Bottom) - l->DrawnRect.Top;
        if (bw0 < XScr2Bmp(ClampInt(X + W)) && dw > 0) {
            W = int64_t(XBmp2Scr(bw0)) - X;
            sw = std::clamp(TruncI(double(iw) / dw * W), 0, iw - sx);
        }
        if (bh0 < YScr2Bmp(ClampInt(Y + H)) && dh > 0) {
            H = int64_t(YBmp2Scr(bh0)) - Y;
            sh = std::clamp(TruncI(double(ih) / dh * H), 0, ih - sy);
        }
    }
    if (W <= 0 || H <= 0 || W > INT_MAX || H > INT_MAX || sw <= 0 || sh <= 0)
        return false;
    if (First)
        PaintLayerBackground(ABitmap, UpdRect, l);
    {
        TMaskedAlpha mask(FLayers, Index);
        std::vector<int32_t> noX, noY;
        img->RenderToTBitmap(ABitmap, Rows, noX, noY, UpdRect, X, Y, static_cast<int>(W), static_cast<int>(H), sx, sy,
                             sw, sh, EnableAlphaChannel, FBackgroundStyle == kxbsSolid && First,
                             std::clamp(l->Transparency, 0, 255), LayerFilter(l), true, l->Operation);
    }
    l->PaintRecord = {X, Y, static_cast<int>(W), static_cast<int>(H), sx, sy, sw, sh};
    return true;
}

void TKestrixView::PaintLayers(TBitmap* ABitmap, std::vector<uint8_t*>& Rows, const TRect* UpdRect)
{
    bool painted = false;
    auto boxes = [&](int i) {
        TKXLayer* l = FLayers[static_cast<size_t>(i)].get();
        if (l->VisibleBox) {
            if (i == FLayersCurrent) {
                if (FMouseInteract & (miMoveLayers | miResizeLayers))
                    DrawLayerBox(ABitmap, i);
                if ((FMouseInteract & miResizeLayers) && !l->Locked)
                    DrawLayerGrips(ABitmap, i);
            } else if (FLayersDrawBox) {
                DrawLayerBox(ABitmap, i);
            }
        }
        if (i == FLayersCurrent && l->DrawOuter)
            DrawLayerOuter(ABitmap, i);
    };
    for (int i = 0; i < LayersCount(); ++i) {
        TKXLayer* l = FLayers[static_cast<size_t>(i)].get();
        // A mask layer only limits the layer below it.
        if (!l->Visible || (i > 0 && l->IsMask) || FDstW <= 0 || FDstH <= 0)
            continue;
        const int iw = l->Bitmap->GetWidth(), ih = l->Bitmap->GetHeight();
        if (iw < MinLayerSize && ih < MinLayerSize)
            continue;
        // Layer 0 in its place, and every layer of a synchronised stack, covers the view's
        // paint area through the coordinate tables; the others are positioned.
        const bool area =
            FLayersSync || (i == 0 && l->Width == 0 && l->Height == 0 && l->PosX == 0 && l->PosY == 0);
        const bool done = area ? PaintAreaLayer(ABitmap, Rows, UpdRect, i, !painted)
                               : PaintOneLayer(ABitmap, Rows, UpdRect, i, !painted);
        if (!done)
            continue;
        painted = true;
        boxes(i);
    }
    if (!painted)
        PaintLayerBackground(ABitmap, UpdRect, nullptr);
}
