// TKestrixView: copies of the selection, colour and alpha operations through the
// selection, polygon copies and the resolution change.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/image.h"
#include "proc/kestrixproc.h"
#include "proc/polycopy.h"
#include "view/kestrixview.h"
#include "view/kestrixview_internal.h"

using Kestrixview::Detail::RoundI;

namespace {

// The inclusive box of the mask's set pixels clipped to the image; false when nothing is left.
bool MaskBoxInImage(TKXMask* Mask, TKXBitmap* Image, int& x1, int& y1, int& x2, int& y2)
{
    if (!Mask || Mask->IsEmpty() || !Mask->GetBits())
        return false;
    const int64_t w = std::min<int64_t>(Image->GetWidth(), Mask->GetWidth());
    const int64_t h = std::min<int64_t>(Image->GetHeight(), Mask->GetHeight());
    const int64_t lx = std::max<int64_t>(Mask->X1, 0), ly = std::max<int64_t>(Mask->Y1, 0);
    const int64_t hx = std::min<int64_t>(Mask->X2, w - 1), hy = std::min<int64_t>(Mask->Y2, h - 1);
    if (lx > hx || ly > hy)
        return false;
    x1 = static_cast<int>(lx);
    y1 = static_cast<int>(ly);
    x2 = static_cast<int>(hx);
    y2 = static_cast<int>(hy);
    return true;
}

// A platform format the image can round-trip through a platform bitmap.
bool HasPlatformForm(TKXPixelFormat F) { return F == kx1g || F == kx8g || F == kx8p || F == kx24RGB; }

}  // namespace

void TKestrixView::CopySelectionToKXBitmap(TKXBitmap* Dest)
{
    if (!Dest || Dest == FBitmap)
        return;
    // A moving or resized selection lives in its polygon until the mask is drawn again.
    if (FResizingGrip != kxNone || FRectSel || FMovingRect) {
        FSelectionMask->Empty();
        EndSelect();
    }
    FBitmap->CopyWithMask1(Dest, FSelectionMask.get(), GetBackground());
}

void TKestrixView::CopySelectionToBitmap(TBitmap* Dest)
{
    if (!Dest)
        return;
    if (Dest->GetPixelFormat() == pf1bit) {
        // The copy takes the image's format; a 1-bit destination stays 1-bit.
        TKXBitmap tmp;
        CopySelectionToKXBitmap(&tmp);
        if (tmp.GetWidth() <= 0 || tmp.GetHeight() <= 0 || !HasPlatformForm(tmp.GetPixelFormat()))
            return;
        if (tmp.GetPixelFormat() != kx1g)
            tmp.ConvertToPixelFormat(kx1g);
        tmp.CopyToTBitmap(Dest);
        return;
    }
    Dest->SetPixelFormat(pf24bit);
    TKXBitmap wrap;
    wrap.EncapsulateTBitmap(Dest, false);
    CopySelectionToKXBitmap(&wrap);
}

void TKestrixView::AssignSelTo(TObject* Dest)
{
    if (!Dest)
        return;
    const bool whole = FSelectionMask->IsEmpty() && FResizingGrip == kxNone && !FRectSel && !FMovingRect;
    if (auto* view = dynamic_cast<TKestrixView*>(Dest)) {
        if (view == this)
            return;
        if (whole)
            view->GetKXBitmap()->Assign(FBitmap);
        else
            CopySelectionToKXBitmap(view->GetKXBitmap());
        view->SetBackGround(GetBackground());
        view->SetDPI(GetDPIX(), GetDPIY());
        view->Update();
        view->ImageChange();
        return;
    }
    TBitmap* bmp = dynamic_cast<TBitmap*>(Dest);
    if (auto* img = dynamic_cast<TImage*>(Dest))
        bmp = img->GetPicture()->GetBitmap();
    if (!bmp)
        return;
    if (whole) {
        if (TBitmap* legacy = GetFBitmap())
            bmp->Assign(legacy);
        else if (HasPlatformForm(FBitmap->GetPixelFormat()))
            FBitmap->CopyToTBitmap(bmp);
        else
            return;
    } else {
        CopySelectionToBitmap(bmp);
    }
    platform::BitmapModified(bmp);
}

void TKestrixView::SetSelectedPixelsColor(TRGB Color)
{
    if (FBitmap->GetPixelFormat() != kx24RGB)
        return;
    int x1, y1, x2, y2;
    if (MaskBoxInImage(FSelectionMask.get(), FBitmap, x1, y1, x2, y2)) {
        TKXAccessGuard g(FBitmap, kxdReadWrite);
        for (int y = y1; y <= y2; ++y) {
            auto* row = reinterpret_cast<TRGB*>(FBitmap->GetScanLine(y));
            for (int x = x1; x <= x2; ++x)
                if (FSelectionMask->GetPixel(x, y) != 0)
                    row[x] = Color;
        }
    }
    Update();
}

void TKestrixView::SetAlphaRangePixelsColor(int MinAlpha, int MaxAlpha, TRGB Color)
{
    if (!FBitmap->GetHasAlphaChannel() || FBitmap->GetPixelFormat() != kx24RGB)
        return;
    TKXBitmap* alpha = FBitmap->GetAlphaChannel();
    const int w = std::min(FBitmap->GetWidth(), alpha->GetWidth());
    const int h = std::min(FBitmap->GetHeight(), alpha->GetHeight());
    TKXAccessGuard g(FBitmap, kxdReadWrite);
    TKXAccessGuard ga(alpha, kxdRead);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(FBitmap->GetScanLine(y));
        const uint8_t* a = alpha->GetScanLine(y);
        for (int x = 0; x < w; ++x)
            if (a[x] >= MinAlpha && a[x] <= MaxAlpha)
                row[x] = Color;
    }
    Update();
}

void TKestrixView::SetSelectedAreaAlpha(int Alpha)
{
    const uint8_t v = static_cast<uint8_t>(Alpha & 0xFF);
    TKXBitmap* alpha = FBitmap->GetAlphaChannel();
    if (!alpha)
        return;
    if (FSelectionMask->IsEmpty()) {
        alpha->Fill(v);
        alpha->Full = v == 255;
    } else {
        int x1, y1, x2, y2;
        if (MaskBoxInImage(FSelectionMask.get(), FBitmap, x1, y1, x2, y2)) {
            x2 = std::min(x2, alpha->GetWidth() - 1);
            y2 = std::min(y2, alpha->GetHeight() - 1);
            TKXAccessGuard g(alpha, kxdReadWrite);
            for (int y = y1; y <= y2; ++y) {
                uint8_t* a = alpha->GetScanLine(y);
                for (int x = x1; x <= x2; ++x)
                    if (FSelectionMask->GetPixel(x, y) != 0)
                        a[x] = v;
            }
            alpha->Full = false;
        }
    }
    Update();
}

void TKestrixView::CopyToBitmapWithAlpha(TBitmap* Dest, int X, int Y)
{
    if (!Dest)
        return;
    Dest->SetPixelFormat(pf24bit);
    if (!FBitmap->GetHasAlphaChannel())
        return;
    const int w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    if (w <= 0 || h <= 0)
        return;
    FBitmap->RenderToTBitmapEx(Dest, X, Y, w, h, 0, 0, w, h, 255, rfNone, kxlNormal);
}

void TKestrixView::CopyFromPolygon(TBitmap* Source, const TPoint* Polygon, int Count, const TPoint& Position)
{
    if (!Source || !Polygon || Count <= 0)
        return;
    if (TBitmap* legacy = GetFBitmap()) {
        Kestrixproc::_CopyPolygonToPoint(Source, Polygon, Count, legacy, Position);
        // The platform bitmap may have grown: the image follows it.
        FBitmap->CopyFromTBitmap(legacy);
    } else {
        if (!HasPlatformForm(FBitmap->GetPixelFormat()))
            return;
        TBitmap tmp;
        FBitmap->CopyToTBitmap(&tmp);
        Kestrixproc::_CopyPolygonToPoint(Source, Polygon, Count, &tmp, Position);
        FBitmap->CopyFromTBitmap(&tmp);
    }
    CallBitmapChangeEvents();
    Update();
}

void TKestrixView::CopyToPolygon(TBitmap* Dest, const TPoint* Polygon, int Count, const TPoint& Position)
{
    if (!Dest || !Polygon || Count <= 0)
        return;
    if (TBitmap* legacy = GetFBitmap()) {
        Kestrixproc::_CopyPointToPolygon(legacy, Polygon, Count, Dest, Position);
        return;
    }
    if (!HasPlatformForm(FBitmap->GetPixelFormat()))
        return;
    TBitmap tmp;
    FBitmap->CopyToTBitmap(&tmp);
    Kestrixproc::_CopyPointToPolygon(&tmp, Polygon, Count, Dest, Position);
}

void TKestrixView::ChangeResolution(int NewDPI, TResampleFilter Filter)
{
    const int dpiX = GetDPIX(), dpiY = GetDPIY();
    if (NewDPI <= 0 || dpiX <= 0 || dpiY <= 0 || FBitmap->GetHeight() <= 0 || FBitmap->GetWidth() <= 0)
        return;
    const double h = static_cast<double>(FBitmap->GetHeight()) / dpiY * NewDPI;
    const double w = static_cast<double>(FBitmap->GetWidth()) * (h / FBitmap->GetHeight());
    // A result no image can hold leaves everything as it is.
    if (h >= INT_MAX || w >= INT_MAX || w * std::max(h, 1.0) * 8 > static_cast<double>(TBitmap::MaxBytes))
        return;
    const int newH = std::max(1, RoundI(h));
    {
        TKestrixProc proc;
        proc.SetKXBitmap(FBitmap);
        proc.SetAutoUndo(false);
        proc.OnProgress = FOnProgress;
        proc.OnFinishWork = FOnFinishWork;
        proc.Resample(-1, newH, Filter);
    }
    SetDPI(std::max(1, RoundI(static_cast<double>(dpiX) / dpiY * NewDPI)), NewDPI);
    CallBitmapChangeEvents();
    Update();
}
