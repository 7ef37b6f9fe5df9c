// TKestrixMView: the grid layout, scrolling, scroll bars, hit tests and the painting of
// the background, wallpaper and cells (pictures, captions, frames, selection, shadow).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <QScrollBar>

#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "platform/bitmap.h"
#include "platform/sync.h"
#include "proc/resample.h"
#include "io/kestrixio.h"
#include "proc/kestrixproc.h"
#include "proc/shadows.h"
#include "view/kestrixmview.h"
#include "view/presetim.h"

namespace ku = Kxcoreutils;
using Kxmview::TFlagScope;

namespace {

using Kestrixproc::ClampInt;

int TruncD(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// The outline of (X1, Y1)-(X2, Y2), right and bottom exclusive as Rectangle draws it, with
// corners rounded to the radius R (limited to half the sides).
void RoundRectOutline(TCanvas* Canvas, int64_t X1, int64_t Y1, int64_t X2, int64_t Y2, int64_t R)
{
    const int64_t right = X2 - 1, bottom = Y2 - 1;
    R = std::min({R, (right - X1) / 2, (bottom - Y1) / 2});
    if (R <= 0) {
        Canvas->Rectangle(ClampInt(X1), ClampInt(Y1), ClampInt(X2), ClampInt(Y2));
        return;
    }
    const int steps = static_cast<int>(std::clamp<int64_t>(R / 2, 2, 32));
    std::vector<TPoint> pts;
    pts.reserve(size_t(steps + 1) * 4 + 1);
    // Corner centres and the angle each arc starts at, clockwise from the top-left.
    const struct {
        int64_t Cx, Cy;
        double Start;
    } corners[4] = {{X1 + R, Y1 + R, M_PI},
                    {right - R, Y1 + R, 1.5 * M_PI},
                    {right - R, bottom - R, 0.0},
                    {X1 + R, bottom - R, 0.5 * M_PI}};
    for (const auto& c : corners)
        for (int k = 0; k <= steps; ++k) {
            const double a = c.Start + (M_PI / 2) * k / steps;
            pts.push_back(Point(ClampInt(c.Cx + std::llround(std::cos(a) * double(R))),
                                ClampInt(c.Cy + std::llround(std::sin(a) * double(R)))));
        }
    pts.push_back(pts.front());
    Canvas->Polyline(pts);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// layout

void TKestrixMView::UpdateCoords()
{
    const int64_t tw = TW(), th = CellH(), hb = HB(), vb = VB();
    FColumns = FGridWidth;
    if (FGridWidth == -1)
        FColumns = ClampInt((int64_t(GetClientWidth()) - hb) / (hb + tw));
    int64_t c = 0, r = 0;
    int64_t maxX = 0, maxY = 0;
    bool any = false;
    for (auto& info : FImageInfo) {
        int64_t x = c * (tw + hb), y = r * (th + vb);
        if (FDisplayMode == mdGrid) {
            x += hb;
            y += vb;
        }
        info->X = ClampInt(x);
        info->Y = ClampInt(y);
        info->Row = ClampInt(r);
        info->Col = ClampInt(c);
        if (!any || x > maxX)
            maxX = x;
        if (!any || y > maxY)
            maxY = y;
        any = true;
        ++c;
        if (FDisplayMode == mdSingle || c == FColumns) {
            c = 0;
            r = FDisplayMode == mdGrid ? r + 1 : 0;
        }
    }
    FVirtualWidth = ClampInt(maxX + tw + hb);
    FVirtualHeight = ClampInt(maxY + th + vb);
}

void TKestrixMView::GetMaxViewXY(int& MaxX, int& MaxY)
{
    MaxX = std::max(FVirtualWidth - GetClientWidth(), 0);
    MaxY = std::max(FVirtualHeight - GetClientHeight(), 0);
}

int TKestrixMView::GetMaximumViewX()
{
    int mx, my;
    GetMaxViewXY(mx, my);
    return mx;
}

int TKestrixMView::GetMaximumViewY()
{
    int mx, my;
    GetMaxViewXY(mx, my);
    return my;
}

void TKestrixMView::UpdateScrollBar(int Bar, int Max, int Client, int View, double& Factor)
{
    if (Max <= 0) {
        if (FScrollBarsAlwaysVisible) {
            ku::KXShowScrollBar(this, Bar, true, FFlatScrollBars);
            ku::KXEnableScrollBar(this, Bar, ku::ESB_DISABLE_BOTH, FFlatScrollBars);
        } else {
            ku::KXShowScrollBar(this, Bar, false, FFlatScrollBars);
        }
        return;
    }
    Factor = (static_cast<double>(Client) + Max - 1) / 65536.0;
    if (!(Factor > 0))
        Factor = 1.0;
    ku::KXSetScrollRange(this, Bar, 0, 65535, false, FFlatScrollBars);
    ku::KXSetSBPageSize(this, Bar, TruncD(Client / Factor), false, FFlatScrollBars);
    ku::KXSetScrollPos(this, Bar, TruncD(View / Factor), false, FFlatScrollBars);
    ku::KXEnableScrollBar(this, Bar, ku::ESB_ENABLE_BOTH, FFlatScrollBars);
    ku::KXShowScrollBar(this, Bar, true, FFlatScrollBars);
}

void TKestrixMView::UpdateEx(bool ClearCache)
{
    if (FLockPaint > 0 || FUpdating || FDestroying || !HasParentWindow())
        return;
    {
        TFlagScope updating(FUpdating);
        if (ClearCache)
            this->ClearCache();
        UpdateCoords();
        for (int pass = 0; pass < 9; ++pass) {
            const int cw = GetClientWidth(), ch = GetClientHeight();
            int mx, my;
            GetMaxViewXY(mx, my);
            if (FViewX > mx || FViewY > my) {
                FViewX = std::min(FViewX, mx);
                FViewY = std::min(FViewY, my);
                ViewChange(0);
            }
            try {
                if (FScrollBars == ssHorizontal || FScrollBars == ssBoth)
                    UpdateScrollBar(ku::SB_HORZ, mx, cw, FViewX, FHScrollFactor);
                if (FScrollBars == ssVertical || FScrollBars == ssBoth)
                    UpdateScrollBar(ku::SB_VERT, my, ch, FViewY, FVScrollFactor);
            } catch (...) {
                // Bars are a convenience: the view works without them.
            }
            const bool refitted = FitRowToClient();
            if (GetClientWidth() == cw && GetClientHeight() == ch && !refitted)
                break;
        }
        CallBitmapChangeEvents();
    }
    PublishWanted();
    Invalidate();
}

bool TKestrixMView::FitRowToClient()
{
    // The bar takes its height from the client area; with no vertical bar to reach the
    // rest, a single row of cells shrinks into what is left instead of being covered.
    int fit = 0;
    if (FScrollBars == ssHorizontal && ScrollBarShown(sbHorizontal) && FDisplayMode == mdGrid && FColumns <= 0)
        fit = std::max(GetClientHeight() - 2 * VB(), 1);
    if (fit == FFitHeight)
        return false;
    const int before = CellH();
    FFitHeight = fit;
    if (CellH() == before)
        return false;
    // Thumbnails are cached at the size of the cell they were drawn in.
    ClearCache();
    UpdateCoords();
    return true;
}

void TKestrixMView::Update()
{
    UpdateEx(true);
}

void TKestrixMView::WMSize()
{
    TKXView::WMSize();
    UpdateEx(false);
}

void TKestrixMView::SetFlatScrollBars(bool Value)
{
    if (Value == FFlatScrollBars)
        return;
    FFlatScrollBars = Value;
    // Turning flat bars off leaves nothing to undo: they are drawn as the others here.
    if (!Value)
        return;
    // Both bars start again over the full range and are hidden; the grid is not laid out again.
    ku::KXStartFlatScrollBars(this);
}

void TKestrixMView::SetScrollBars(TScrollStyle Value)
{
    FScrollBars = Value;
    if (!HasParentWindow())
        return;
    if (Value == ssNone || Value == ssVertical)
        ku::KXShowScrollBar(this, ku::SB_HORZ, false, FFlatScrollBars);
    if (Value == ssNone || Value == ssHorizontal)
        ku::KXShowScrollBar(this, ku::SB_VERT, false, FFlatScrollBars);
    UpdateEx(false);
}

// ---------------------------------------------------------------------------------------
// scrolling

void TKestrixMView::SetViewX(int Value)
{
    SetViewXY(Value, FViewY);
}

void TKestrixMView::SetViewY(int Value)
{
    SetViewXY(FViewX, Value);
}

void TKestrixMView::SetViewXY(int X, int Y)
{
    if (X == FViewX && Y == FViewY)
        return;
    int mx, my;
    GetMaxViewXY(mx, my);
    const int nx = std::clamp(X, 0, mx), ny = std::clamp(Y, 0, my);
    const bool cx = nx != FViewX, cy = ny != FViewY;
    FViewX = nx;
    FViewY = ny;
    PublishWanted();
    Invalidate();
    if (cx && (FScrollBars == ssHorizontal || FScrollBars == ssBoth) && FHScrollFactor > 0)
        ku::KXSetScrollPos(this, ku::SB_HORZ, TruncD(FViewX / FHScrollFactor), true, FFlatScrollBars);
    if (cy && (FScrollBars == ssVertical || FScrollBars == ssBoth) && FVScrollFactor > 0)
        ku::KXSetScrollPos(this, ku::SB_VERT, TruncD(FViewY / FVScrollFactor), true, FFlatScrollBars);
}

void TKestrixMView::ViewChange(int Change)
{
    if (FUserInput && OnViewChange)
        OnViewChange(this, Change);
}

void TKestrixMView::DoScroll(bool Horizontal, int Code, int Pos)
{
    const TKXScrollBarParams& p = Horizontal ? FHScrollBarParams : FVScrollBarParams;
    const int64_t view = Horizontal ? FViewX : FViewY;
    const int64_t line =
        p.LineStep == -1 ? (Horizontal ? int64_t(TW()) + HB() : int64_t(CellH()) + VB()) : p.LineStep;
    const int64_t page = p.PageStep == -1 ? (Horizontal ? GetClientWidth() : GetClientHeight()) : p.PageStep;
    const double factor = Horizontal ? FHScrollFactor : FVScrollFactor;
    int64_t v = view;
    switch (Code) {
    case SB_LINEUP: v = view - line; break;
    case SB_LINEDOWN: v = view + line; break;
    case SB_PAGEUP: v = view - page; break;
    case SB_PAGEDOWN: v = view + page; break;
    case SB_TOP: v = 0; break;
    case SB_BOTTOM: v = Horizontal ? GetMaximumViewX() : GetMaximumViewY(); break;
    case SB_THUMBTRACK:
        if (!p.Tracking)
            break;
        [[fallthrough]];
    case SB_THUMBPOSITION: v = TruncD(Pos * factor); break;
    default: break;
    }
    TFlagScope input(FUserInput);
    if (Horizontal)
        SetViewX(ClampInt(v));
    else
        SetViewY(ClampInt(v));
    ViewChange(0);
}

void TKestrixMView::WMHScroll(int Code, int Pos)
{
    TKXView::WMHScroll(Code, Pos);
    DoScroll(true, Code, Pos);
}

void TKestrixMView::WMVScroll(int Code, int Pos)
{
    TKXView::WMVScroll(Code, Pos);
    DoScroll(false, Code, Pos);
}

bool TKestrixMView::WMMouseWheel(int Delta, TShiftState Shift, int X, int Y)
{
    TKXView::WMMouseWheel(Delta, Shift, X, Y);
    TFlagScope input(FUserInput);
    const int step = ClampInt(int64_t(CellH()) + VB());
    SetViewY(ClampInt(Delta > 0 ? int64_t(FViewY) - step : int64_t(FViewY) + step));
    ViewChange(0);
    return true;
}

void TKestrixMView::WMSetFocus()
{
    TKXView::WMSetFocus();
    Invalidate();
}

void TKestrixMView::WMKillFocus()
{
    TKXView::WMKillFocus();
    Invalidate();
}

// ---------------------------------------------------------------------------------------
// hit tests and visibility

int TKestrixMView::ImageAtGridPos(int Row, int Col) const
{
    return ClampInt(int64_t(Col) + int64_t(Row) * FColumns);
}

int TKestrixMView::ImageAtPos(int X, int Y)
{
    const int64_t row = (int64_t(Y) + FViewY) / (int64_t(VB()) + CellH());
    const int64_t col = (int64_t(X) + FViewX) / (int64_t(HB()) + TW());
    const int index = ImageAtGridPos(ClampInt(row), ClampInt(col));
    const TKXImageInfo* info = GetImageInfo(index);
    if (!info)
        return -1;
    const int64_t x0 = int64_t(info->X) - FViewX, y0 = int64_t(info->Y) - FViewY;
    if (X >= x0 && X <= x0 + TW() - 1 && Y >= y0 && Y <= y0 + CellH())
        return index;
    return -1;
}

int TKestrixMView::InsertingPoint(int X, int Y)
{
    int64_t col = (int64_t(X) + FViewX) / (int64_t(HB()) + TW());
    const int64_t row = (int64_t(Y) + FViewY) / (int64_t(VB()) + CellH());
    if (FColumns > 0)
        col = std::min<int64_t>(col, FColumns);
    return ClampInt(std::min<int64_t>(col + row * FColumns, GetImageCount()));
}

bool TKestrixMView::IsVisible(int Index)
{
    const TKXImageInfo* info = GetImageInfo(Index);
    if (!info)
        return false;
    const int64_t x = int64_t(info->X) - FViewX, y = int64_t(info->Y) - FViewY;
    return x <= GetWidth() - 1 && x + TW() - 1 >= 0 && y <= GetHeight() - 1 && y + CellH() - 1 >= 0;
}

int TKestrixMView::GetImageVisibility(int Index)
{
    if (!IsVisible(Index))
        return 0;
    const TKXImageInfo* info = GetImageInfo(Index);
    const int x = ClampInt(int64_t(info->X) - FViewX), y = ClampInt(int64_t(info->Y) - FViewY);
    return ku::_RectPRect(0, 0, GetClientWidth() - 1, GetClientHeight() - 1, x, y, ClampInt(int64_t(x) + TW() - 1),
                          ClampInt(int64_t(y) + CellH() - 1));
}

void TKestrixMView::CenterSelected()
{
    const TKXImageInfo* info = GetImageInfo(FSelectedItem);
    if (!info)
        return;
    SetViewXY(ClampInt(int64_t(info->X) - (int64_t(GetClientWidth()) - TW()) / 2),
              ClampInt(int64_t(info->Y) - (int64_t(GetClientHeight()) - CellH()) / 2));
}

void TKestrixMView::CenterFrame()
{
    if (FSelectedItem < 0)
        return;
    const TKXImageInfo* info = GetImageInfo(FVisibleFrame);
    if (!info)
        return;
    SetViewXY(ClampInt(int64_t(info->X) - (int64_t(GetClientWidth()) - TW()) / 2),
              ClampInt(int64_t(info->Y) - (int64_t(GetClientHeight()) - CellH()) / 2));
}

// ---------------------------------------------------------------------------------------
// painting

void TKestrixMView::Paint()
{
    if (FLockPaint > 0 || !HasParentWindow())
        return;
    const int cw = GetClientWidth(), ch = GetClientHeight();
    if (cw <= 0 || ch <= 0)
        return;
    // Called directly while a repaint is pending: the rest of the window shows what it
    // should, so the pending part is painted now and the whole is not painted again.
    if (!GetCanvas()->HasClip() && ComposePending())
        return;
    struct TClipReset {
        TRect& Clip;
        ~TClipReset() { Clip = TRect{}; }
    } reset{FPaintClip};
    try {
        if (FOffScreen->GetWidth() != cw || FOffScreen->GetHeight() != ch ||
            FOffScreen->GetPixelFormat() != kx24RGB) {
            FOffScreen->Allocate(cw, ch, kx24RGB);
        }
        TBitmap* off = FOffScreen->GetVclBitmap();
        if (!off || off->GetPixelFormat() != pf24bit)
            return;
        TCanvas* canvas = GetCanvas();
        // The window keeps what was shown: a paint event asks only for the part that was
        // invalidated (the canvas clip), and only that part is drawn and shown again.
        TRect area = Rect(0, 0, cw, ch);
        if (canvas->HasClip())
            area = IntersectRect(area, canvas->GetClipRect());
        if (!(area == Rect(0, 0, cw, ch)) && !area.IsEmpty())
            FPaintClip = area;
        PaintTo(off);
        QImage* surface = canvas->GetImage();
        if (!surface || surface->isNull())
            return;
        const int w = std::min({cw, surface->width(), off->GetWidth()});
        const int h = std::min({ch, surface->height(), off->GetHeight()});
        area = IntersectRect(area, Rect(0, 0, w, h));
        for (int y = area.Top; y < area.Bottom; ++y)
            BGR24ToRGB32(off->ScanLine(y) + int64_t(area.Left) * 3,
                         reinterpret_cast<uint32_t*>(surface->scanLine(y)) + area.Left, area.Right - area.Left);
        if (canvas->OnChange && !area.IsEmpty())
            canvas->OnChange(area);
    } catch (...) {
        // A failed paint leaves the view usable; the next one tries again.
    }
}

void TKestrixMView::UpdateRect(const TRect&)
{
    Invalidate();
}

TRect TKestrixMView::ItemPaintRect(int Index)
{
    const TKXImageInfo* info = GetImageInfo(Index);
    if (!info)
        return TRect{};
    // Borders are drawn up to their width outside the cell.
    const int64_t border = std::clamp(FThumbnailsBorderWidth, 0, 4096) + 1;
    const int64_t x = int64_t(info->X) - FViewX, y = int64_t(info->Y) - FViewY;
    return Rect(ClampInt(x - border), ClampInt(y - border), ClampInt(x + TW() + border),
                ClampInt(y + CellH() + border));
}

void TKestrixMView::InvalidateItem(int Index)
{
    const TRect r = ItemPaintRect(Index);
    if (!r.IsEmpty())
        InvalidateRect(r);
}

void TKestrixMView::PaintTo(TBitmap* Bitmap)
{
    if (!Bitmap)
        return;
    TCanvas* c = Bitmap->GetCanvas();
    const int cw = GetClientWidth(), ch = GetClientHeight();
    // Part of the window only: everything is drawn clipped to it, and only the items that
    // meet it. Handlers may draw anywhere, so with one assigned every item is drawn.
    const bool partial = !FPaintClip.IsEmpty() && Bitmap == FOffScreen->GetVclBitmap() && !OnImageDraw &&
                         !OnBeforeImageDraw && !OnBeforeImageDrawEx;
    struct TUnclip {
        TCanvas* Canvas;
        ~TUnclip()
        {
            if (Canvas)
                Canvas->ResetClip();
        }
    } unclip{partial ? c : nullptr};
    if (partial)
        c->SetClipRect(FPaintClip);
    const auto meets = [&](int Index) {
        return !partial || !IntersectRect(ItemPaintRect(Index), FPaintClip).IsEmpty();
    };
    Kestrixview::KXDrawBackground(false, c, Bitmap, FBackgroundStyle, GetBackground(), 0, 0, cw, ch, 0, 0, 0, 0,
                                  FChessboardSize, FChessboardBrushStyle, FGradientEndColor, nullptr, kxwoNormal);
    TBitmap* wp = FWallPaper->GetBitmap();
    if (wp && !wp->Empty()) {
        switch (FWallPaperStyle) {
        case kxwoNormal: c->Draw(0, 0, wp); break;
        case kxwoStretch: c->StretchDraw(Rect(0, 0, cw, ch), wp); break;
        case kxwoTile:
            for (int64_t y = 0; y < ch; y += wp->GetHeight())
                for (int64_t x = 0; x < cw; x += wp->GetWidth())
                    c->Draw(static_cast<int>(x), static_cast<int>(y), wp);
            break;
        }
    }
    const bool wasAll = FAllDisplayed;
    FAllDisplayed = true;
    bool obtained = false;
    const bool threaded = FThreadPoolSize > 0;
    int firstVisible = -1, lastVisible = -1;
    PublishWanted();
    // A pass over the items; it starts again when an unreadable item was deleted (or a
    // handler changed the items), at most once per item there was.
    int passes = GetImageCount() + 1;
    for (bool restart = true; restart && passes-- > 0;) {
        restart = false;
        const int count = GetImageCount();
        const bool single = (FDisplayMode == mdSingle || FPlaying) && count > 0;
        const int n = (FDisplayMode == mdSingle && count > 0) ? 1 : count;
        int start = 0;
        if (single) {
            FVisibleFrame = std::clamp(FVisibleFrame, 0, count - 1);
            start = FVisibleFrame;
        }
        firstVisible = -1;
        lastVisible = -1;
        for (int k = 0; k < n; ++k) {
            const int idx = (start + k) % count;
            if (OnDrawProgress && n > 1)
                OnDrawProgress(this, TruncD(static_cast<double>(k) / n * 100), idx);
            if (!IsVisible(idx))
                continue;
            if (firstVisible < 0)
                firstVisible = idx;
            lastVisible = idx;
            TKXImageInfo* info = FImageInfo[static_cast<size_t>(idx)].get();
            if (!info->Image && !info->CacheImage) {
                FAllDisplayed = false;
                obtained = true;
                const bool queued = idx != FSelectedItem && threaded && ObtainImageThreaded(idx);
                if (!queued && !ObtainImageNow(idx) && FRemoveCorrupted)
                    DeleteImageNU(idx);
                info = GetImageInfo(idx);
                if (!info || GetImageCount() != count) {
                    // The cells of the items that moved up follow at once.
                    UpdateCoords();
                    if (partial)
                        Invalidate();
                    restart = true;
                    break;
                }
                // Loaded now outside the part being drawn: its cell is shown by the next paint.
                if (!queued && !meets(idx))
                    InvalidateItem(idx);
            }
            if (!meets(idx))
                continue;
            const bool selected = (idx == FSelectedItem || (FEnableMultiSelect && IsSelected(idx))) &&
                                  FVisibleSelection && FDisplayMode == mdGrid;
            DrawImage(Bitmap, info, selected, idx);
            if (!info->Image && !info->CacheImage)
                FAllDisplayed = false;
        }
    }
    const int count = GetImageCount();
    // Look-ahead: the items after the last visible one are queued before they show.
    if (FLookAheadCount > 0 && threaded && lastVisible >= 0 && lastVisible + 1 < count) {
        FLookAhead.clear();
        const int last = static_cast<int>(std::min<int64_t>(int64_t(lastVisible) + FLookAheadCount, count - 1));
        for (int i = lastVisible + 1; i <= last; ++i) {
            TKXImageInfo* info = FImageInfo[static_cast<size_t>(i)].get();
            if (!info->Image && !info->CacheImage) {
                FLookAhead.push_back(info->Key);
                ObtainImageThreaded(i);
            }
        }
        PublishWanted();
    }
    // Unloading: pictures far from the visible range that can be loaded again go (their
    // thumbnails stay).
    if (FUnloadDistance >= 0 && firstVisible >= 0) {
        const int64_t d = std::max(FLookAheadCount, FUnloadDistance);
        for (int i = 0; i < count; ++i) {
            TKXImageInfo* info = FImageInfo[static_cast<size_t>(i)].get();
            if (!info->Image || !IsOnDemand(info) || (i >= firstVisible - d && i <= lastVisible + d))
                continue;
            if (i == FSelectedItem && FKeptBitmap)
                continue;  // checked out: its holder still works on it
            FImageList->Delete(info->Image);
            info->Image = nullptr;
        }
    }
    if (OnDrawProgress && count > 1 && FDisplayMode != mdSingle)
        OnDrawProgress(this, 100, 0);
    if (FAllDisplayed && (!wasAll || obtained) && OnAllDisplayed)
        OnAllDisplayed(this);
}

QString TKestrixMView::FitCaption(TCanvas* Canvas, TKXMText* Text, int W)
{
    const QString s = Text->GetCaption();
    const int n = static_cast<int>(s.size());
    if (n < 2 || Canvas->TextWidth(s.toStdString()) <= W)
        return s;
    const bool left = Text->TruncSide == kxmtsLeft;
    QString cand;
    for (int k = 2;; ++k) {
        cand = left ? s.left(std::max(n - k, 0)) + QStringLiteral("...") : QStringLiteral("...") + s.mid(k - 1);
        if (Canvas->TextWidth(cand.toStdString()) <= W)
            return cand;
        const int nextKeeps = left ? n - k - 1 : n - k;
        if (nextKeeps < 1)
            return cand;
    }
}

void TKestrixMView::DrawCaption(TCanvas* Canvas, TKXMText* Text, int X, int Y, int, bool IsSelected,
                                const QString& Shown)
{
    Canvas->SetFont(Text->GetFont());
    Canvas->GetBrush()->SetStyle(Text->BackgroundStyle);
    if (IsSelected && FSelectionStyle == kxssACD) {
        Canvas->GetFont()->SetColor(clHighlightText);
        if (Text->BackgroundStyle != bsClear)
            Canvas->GetBrush()->SetColor(clHighlight);
    } else if (Text->BackgroundStyle != bsClear) {
        Canvas->GetBrush()->SetColor(Text->Background);
    }
    Canvas->TextOut(X, Y, Shown.toStdString());
}

void TKestrixMView::DrawImage(TBitmap* Bitmap, TKXImageInfo* Info, bool IsSelected, int Index)
{
    if (!Bitmap || !Info)
        return;
    TCSLock lock(gThreadCS);
    const auto S = [](int64_t v) { return ClampInt(v); };
    TCanvas* c = Bitmap->GetCanvas();
    const int upper = FShowText ? FUpperGap : FSetUpperGap;
    const int bottom = FShowText ? FBottomGap : FSetBottomGap;
    int x = ClampInt(int64_t(Info->X) - FViewX), y = ClampInt(int64_t(Info->Y) - FViewY);
    int w = TW(), h = CellH();
    if (OnBeforeImageDraw)
        OnBeforeImageDraw(this, Index, x, y, c);
    if (FPresetFrame) {
        TKXBitmap* frame = Index == FSelectedItem ? FPresetFrameSelected.get() : FPresetFrame.get();
        frame->RenderToTBitmapEx(Bitmap, x, y, w, h, 0, 0, frame->GetWidth(), frame->GetHeight(), 255, rfNone,
                                 kxlNormal);
        x = ClampInt(int64_t(x) + FPresetInnerRect.Left);
        y = ClampInt(int64_t(y) + FPresetInnerRect.Top);
        w = std::max(FPresetInnerRect.Width(), 0);
        h = std::max(FPresetInnerRect.Height(), 0);
    }
    if (OnBeforeImageDrawEx) {
        TRect tr = Rect(0, 0, w, h);
        OnBeforeImageDrawEx(this, Index, x, y, Bitmap, tr);
        x = ClampInt(int64_t(x) + tr.Left);
        y = ClampInt(int64_t(y) + tr.Top);
        w = std::max(tr.Right - tr.Left, 0);
        h = std::max(tr.Bottom - tr.Top, 0);
    }
    const bool info = FShowText && !Info->InfoText->GetCaption().isEmpty();
    int ih = 0;
    if (info) {
        c->SetFont(Info->InfoText->GetFont());
        ih = c->TextHeight(Info->InfoText->GetCaption().toStdString());
    }
    const int ph = ClampInt(int64_t(h) - bottom - upper - ih);
    const TColor fill = (IsSelected && FSelectionStyle == kxssACD)
                            ? clHighlight
                            : (FDrawImageBackground ? Info->Background : FThumbnailsBackground);
    if (FFillThumbnail)
        Kestrixview::KXDrawBackground(false, c, Bitmap, FThumbnailsBackgroundStyle, fill, x, y, w, h, 0, 0, 0, 0,
                                      FChessboardSize, FChessboardBrushStyle, FGradientEndColor, nullptr,
                                      kxwoNormal);

    int fw = 0, fh = 0, ox = x, oy = y;
    bool drawn = false;
    auto render = [&](TKXBitmap* Pic, bool Alpha) {
        std::vector<uint8_t*> rows;
        std::vector<int32_t> xl, yl;
        Pic->RenderToTBitmap(Bitmap, rows, xl, yl, nullptr, ox, oy, fw, fh, 0, 0, fw, fh, Alpha, false, 255, rfNone, true, kxlNormal);
    };
    if (!Info->CacheImage && Info->Image) {
        const int iw = FImageList->GetImageWidth(Info->Image), ihh = FImageList->GetImageHeight(Info->Image);
        if (iw > 0 && ihh > 0 && w > 0 && ph > 0) {
            if (FEnableResamplingOnMinor || iw > w || ihh > ph)
                Kxmview::KXFitThumbnail(iw, ihh, w, ph, fw, fh);
            else {
                fw = iw;
                fh = ihh;
            }
            ox = ClampInt(int64_t(x) + std::abs(int64_t(w) - fw) / 2);
            oy = ClampInt(int64_t(y) + upper + std::abs(int64_t(ph) - fh) / 2);
            TKXBitmap src;
            FImageList->CopyToKXBitmap(Info->Image, &src);
            auto pic = std::make_unique<TKXBitmap>();
            TResampleFilter filter = FThumbnailDisplayFilter;
            if (src.GetPixelFormat() == kx1g && (fw < iw || fh < ihh)) {
                pic->Allocate(fw, fh, kx24RGB);
                filter = rfFastLinear;
            } else {
                pic->Allocate(fw, fh, src.GetPixelFormat());
            }
            Kestrixproc::_KXResampleKXBitmap(&src, pic.get(), filter);
            if (FThumbnailCornerDivisor > 0) {
                const int r = std::min(w, h) / FThumbnailCornerDivisor;
                Kestrixproc::_KXRoundImage(pic.get(), r, r, {}, nullptr);
            }
            Info->InternalRect = Rect(0, 0, fw, fh);
            if (FSoftShadow.Enabled) {
                if (pic->GetPixelFormat() != kx24RGB)
                    pic->ConvertToPixelFormat(kx24RGB);
                Kestrixproc::_KXAddSoftShadow(pic.get(), FSoftShadow.Radius, FSoftShadow.OffsetX,
                                              FSoftShadow.OffsetY, true, TRGB{0, 0, 0}, {}, nullptr);
                const int ew = pic->GetWidth(), eh = pic->GetHeight();
                if (ew > 0 && eh > 0) {
                    if (ew != fw || eh != fh) {
                        auto back = std::make_unique<TKXBitmap>();
                        back->Allocate(fw, fh, kx24RGB);
                        Kestrixproc::_KXResampleKXBitmap(pic.get(), back.get(), rfNone);
                        pic = std::move(back);
                    }
                    const double sx = static_cast<double>(fw) / ew, sy = static_cast<double>(fh) / eh;
                    const int dx = (ew - fw) / 2, dy = (eh - fh) / 2;
                    Info->InternalRect = Rect(TruncD(dx * sx), TruncD(dy * sy), TruncD((fw + dx) * sx) + 1,
                                              TruncD((fh + dy) * sy) + 1);
                }
            }
            render(pic.get(), FEnableAlphaChannel);
            if (FEnableImageCaching) {
                Info->CacheImage = FCacheList->AddKXBitmap(pic.get());
                if (Info->CacheImage) {
                    FCacheList->SetImageOriginalWidth(Info->CacheImage, FImageList->GetImageOriginalWidth(Info->Image));
                    FCacheList->SetImageOriginalHeight(Info->CacheImage,
                                                       FImageList->GetImageOriginalHeight(Info->Image));
                }
            }
            drawn = true;
        }
    } else if (Info->CacheImage) {
        TKXBitmap pic;
        FCacheList->CopyToKXBitmap(Info->CacheImage, &pic);
        fw = pic.GetWidth();
        fh = pic.GetHeight();
        if (fw > 0 && fh > 0) {
            ox = ClampInt(int64_t(x) + std::abs(int64_t(w) - fw) / 2);
            oy = ClampInt(int64_t(y) + upper + std::abs(int64_t(ph) - fh) / 2);
            render(&pic, true);
            drawn = true;
        }
    }
    if (drawn) {
        if (FThumbnailsInternalBorder) {
            c->GetPen()->SetWidth(1);
            c->GetPen()->SetColor(FThumbnailsInternalBorderColor);
            c->GetBrush()->SetStyle(bsClear);
            const TRect& r = Info->InternalRect;
            c->Rectangle(S(int64_t(ox) + r.Left), S(int64_t(oy) + r.Top), S(int64_t(ox) + r.Right), S(int64_t(oy) + r.Bottom));
        }
        if (FFillThumbnail) {
            c->GetBrush()->SetStyle(bsSolid);
            c->GetBrush()->SetColor(fill);
            c->FillRect(Rect(x, y, ox, ClampInt(int64_t(y) + h)));
            c->FillRect(Rect(ClampInt(int64_t(ox) + fw), y, ClampInt(int64_t(x) + w), ClampInt(int64_t(y) + h)));
            c->FillRect(Rect(ox, y, ClampInt(int64_t(ox) + fw), oy));
            c->FillRect(Rect(ox, ClampInt(int64_t(oy) + fh), ClampInt(int64_t(ox) + fw), ClampInt(int64_t(y) + h)));
        }
    }

    int band = 0;
    if (FShowText) {
        if (!Info->TopText->GetCaption().isEmpty()) {
            TKXMText* t = Info->TopText.get();
            c->SetFont(t->GetFont());
            const QString shown = FitCaption(c, t, w);
            const int tw = c->TextWidth(shown.toStdString()), th = c->TextHeight(shown.toStdString());
            if (FStyle == kxmsFlat && t->BackgroundStyle != bsSolid) {
                c->GetBrush()->SetStyle(t->BackgroundStyle);
                c->GetBrush()->SetColor(t->Background);
                c->FillRect(Rect(x, y, S(int64_t(x) + w), S(int64_t(y) + th)));
            }
            DrawCaption(c, t, S(int64_t(x) + (int64_t(w) - tw) / 2), y, w, IsSelected, shown);
        }
        if (!Info->BottomText->GetCaption().isEmpty()) {
            TKXMText* t = Info->BottomText.get();
            c->SetFont(t->GetFont());
            const QString shown = FitCaption(c, t, w);
            const int tw = c->TextWidth(shown.toStdString());
            const int ty = ClampInt(int64_t(y) + h - bottom - ih);
            if (FStyle == kxmsFlat && t->BackgroundStyle == bsSolid) {
                c->GetBrush()->SetStyle(bsSolid);
                c->GetBrush()->SetColor(t->Background);
                c->FillRect(Rect(x, ty, S(int64_t(x) + w), S(int64_t(y) + h - bottom)));
            }
            DrawCaption(c, t, S(int64_t(x) + (int64_t(w) - tw) / 2), ty, w, IsSelected, shown);
        }
        if (info) {
            TKXMText* t = Info->InfoText.get();
            c->SetFont(t->GetFont());
            const QString shown = FitCaption(c, t, w);
            const int tw = c->TextWidth(shown.toStdString()), th = c->TextHeight(shown.toStdString());
            if (t->BackgroundStyle == bsSolid) {
                c->GetBrush()->SetStyle(bsSolid);
                c->GetBrush()->SetColor(t->Background);
                c->FillRect(Rect(x, S(int64_t(y) + h - th - 1), S(int64_t(x) + w), S(int64_t(y) + h)));
            }
            DrawCaption(c, t, S(int64_t(x) + (int64_t(w) - (int64_t(tw) + 2)) / 2 + 1), S(int64_t(y) + h - th - 1), w,
                        IsSelected, shown);
            band = th + 3;
        }
    }

    if (FStyle == kxmsACD) {
        if (drawn)
            ku::KXDraw3DRect(c, ox, oy, S(int64_t(ox) + fw - 1), S(int64_t(oy) + fh - 1), clGray, clWhite);
        if (int64_t(upper) + bottom > 0 || info)
            ku::KXDraw3DRect(c, x, y, S(int64_t(x) + w - 1), S(int64_t(y) + h - band - 1), clWhite, clBlack);
        if (info)
            ku::KXDraw3DRect(c, x, S(int64_t(y) + h - band + 2), S(int64_t(x) + w - 1), S(int64_t(y) + h - 1), clGray,
                             clWhite);
    }
    if (OnImageDraw)
        OnImageDraw(this, Index, x, y, c);
    if (FThumbnailsBorderWidth > 0) {
        c->GetPen()->SetWidth(1);
        c->GetPen()->SetColor(FThumbnailsBorderColor);
        c->GetBrush()->SetStyle(bsClear);
        const int n = std::min(FThumbnailsBorderWidth, 4096);
        const int64_t radius = FThumbnailCornerDivisor > 0 ? std::min(w, h) / FThumbnailCornerDivisor : 0;
        for (int i = 1; i <= n; ++i)
            RoundRectOutline(c, int64_t(x) - i, int64_t(y) - i, int64_t(x) + w + i, int64_t(y) + h + i, radius);
    }
    if (IsSelected && FSelectionStyle != kxssACD && !OnBeforeImageDrawEx && !FPresetFrame) {
        c->GetPen()->SetWidth(1);
        c->GetPen()->SetColor(FSelectionColor);
        c->GetBrush()->SetStyle(bsClear);
        const int n = std::clamp(hasFocus() ? FSelectionWidth : FSelectionWidthNoFocus, 0, 4096);
        for (int i = 1; i <= n; ++i)
            c->Rectangle(S(int64_t(x) - i), S(int64_t(y) - i), S(int64_t(x) + w + i), S(int64_t(y) + h + i));
    }
}

// ---------------------------------------------------------------------------------------
// preset frames

void TKestrixMView::SetPresetThumbnailFrame(int Index, TColor UnselectedColor, TColor SelectedColor)
{
    const auto& presets = Kxpresetim::kxgPresetImages();
    if (Index < 0 || Index >= static_cast<int>(presets.size()))
        return;
    const TKXPresetImage& preset = *presets[static_cast<size_t>(Index)];
    SetEnableAlphaChannel(true);
    SetFillThumbnail(false);
    SetSelectionWidth(0);
    SetShowText(false);
    SetStyle(kxmsFlat);
    SetDrawImageBackground(false);
    auto normal = std::make_unique<TKXBitmap>();
    auto selected = std::make_unique<TKXBitmap>();
    {
        TKestrixIO io;
        io.SetAttachedKXBitmap(normal.get());
        io.LoadFromBuffer(preset.Data, preset.Size, preset.FileType);
        if (io.Aborting || normal->GetWidth() <= 0 || normal->GetHeight() <= 0)
            return;
    }
    selected->Assign(normal.get());
    // White parts take the colour: each channel is lowered by what the colour lacks.
    auto tint = [](TKXBitmap* Frame, TColor Color) {
        const TColor c = ColorToRGB(Color);
        TKestrixProc proc;
        proc.SetAutoUndo(false);
        proc.SetAttachedKXBitmap(Frame);
        proc.IntensityRGBall(GetRValue(c) - 255, GetGValue(c) - 255, GetBValue(c) - 255);
    };
    tint(selected.get(), SelectedColor);
    tint(normal.get(), UnselectedColor);
    FPresetInnerRect = preset.InnerRect;
    FPresetFrame = std::move(normal);
    FPresetFrameSelected = std::move(selected);
    SetThumbWidth(FPresetFrame->GetWidth());
    SetThumbHeight(FPresetFrame->GetHeight());
    Update();
}
