// TKestrixView: the drawn area, the client/bitmap coordinate tables and the conversions.
#include <algorithm>

#include "core/bitmap.h"
#include "view/kestrixview.h"
#include "view/kestrixview_internal.h"

using Kestrixview::Detail::RoundI;
using Kestrixview::Detail::TruncI;

namespace {

int At(const std::vector<int32_t>& Table, int64_t Index, int Fallback)
{
    return Index >= 0 && Index < static_cast<int64_t>(Table.size()) ? Table[static_cast<size_t>(Index)] : Fallback;
}

}  // namespace

void TKestrixView::UpdateLimits()
{
    FZoomedW = std::max(RoundI(FBitmapWidth * FZoomX / 100.0), 0);
    FZoomedH = std::max(RoundI(FBitmapHeight * FZoomY / 100.0), 0);
    FOffsetX = FOffsetY = 0;
    const int cw = GetClientWidth(), ch = GetClientHeight();
    FVisibleW = std::max(std::min(FZoomedW, cw), 0);
    FVisibleH = std::max(std::min(FZoomedH, ch), 0);
    if (FCenter) {
        if (FVisibleW < cw)
            FOffsetX = (cw - FVisibleW) / 2;
        if (FVisibleH < ch)
            FOffsetY = (ch - FVisibleH) / 2;
    }
}

int TKestrixView::QuantizeViewX(int V)
{
    if (V < 0)
        V = 0;
    // Tables of another zoom or image would quantize to a stale grid.
    const bool tables = !FScrToBmpX.empty() && FKeyZoomX == FZoomX && FKeyBmpW == FBitmapWidth;
    if (V < FZoomedW && tables)
        return At(FBmpToScrX, At(FScrToBmpX, V, -1), V);
    return V;
}

int TKestrixView::QuantizeViewY(int V)
{
    if (V < 0)
        V = 0;
    const bool tables = !FScrToBmpY.empty() && FKeyZoomY == FZoomY && FKeyBmpH == FBitmapHeight;
    if (V < FZoomedH && tables)
        return At(FBmpToScrY, At(FScrToBmpY, V, -1), V);
    return V;
}

void TKestrixView::CalcPaintCoordsEx(int& SrcX, int& SrcY, int& SrcW, int& SrcH, int& DstW, int& DstH, int VX,
                                     int VY)
{
    SrcX = SrcY = SrcW = SrcH = 0;
    const int bw = FBitmapWidth, bh = FBitmapHeight;
    if (FZoomedW != 0) {
        const double r = static_cast<double>(bw) / FZoomedW;
        SrcX = RoundI(QuantizeViewX(VX) * r);
        SrcW = RoundI(r * FVisibleW);
        if (int64_t(SrcX) + SrcW > bw)
            --SrcW;
        // Never past the image, whatever the rounding did.
        SrcX = std::clamp(SrcX, 0, bw);
        SrcW = std::clamp(SrcW, 0, bw - SrcX);
    }
    if (FZoomedH != 0) {
        const double r = static_cast<double>(bh) / FZoomedH;
        SrcY = RoundI(QuantizeViewY(VY) * r);
        SrcH = RoundI(r * FVisibleH);
        if (int64_t(SrcY) + SrcH > bh)
            --SrcH;
        SrcY = std::clamp(SrcY, 0, bh);
        SrcH = std::clamp(SrcH, 0, bh - SrcY);
    }
    if (FZoomX > 100) {
        DstW = TruncI(SrcW * FZoomX / 100.0);
        if (DstW < FVisibleW && int64_t(SrcX) + SrcW + 1 <= bw) {
            ++SrcW;
            DstW = TruncI(SrcW * FZoomX / 100.0);
        }
    } else {
        DstW = FVisibleW;
    }
    if (FZoomY > 100) {
        DstH = TruncI(SrcH * FZoomY / 100.0);
        if (DstH < FVisibleH && int64_t(SrcY) + SrcH + 1 <= bh) {
            ++SrcH;
            DstH = TruncI(SrcH * FZoomY / 100.0);
        }
    } else {
        DstH = FVisibleH;
    }
}

void TKestrixView::CalcPaintCoords()
{
    CalcPaintCoordsEx(FSrcX, FSrcY, FSrcW, FSrcH, FDstW, FDstH, FViewX, FViewY);
}

void TKestrixView::FreeTables()
{
    FScrToBmpX.clear();
    FScrToBmpY.clear();
    FBmpToScrX.clear();
    FBmpToScrY.clear();
    FNX = FNY = FCX = FCY = 0;
    FXScr = FYScr = FXBmp = FYBmp = 0;
}

namespace {

// One axis of the tables. Client positions 0..J, bitmap positions 0..K; walking downwards
// leaves the smallest index where several reach one entry.
void BuildAxis(std::vector<int32_t>& ScrToBmp, std::vector<int32_t>& BmpToScr, double Zoom, int64_t J, int64_t K,
               int BitmapSize)
{
    const int32_t last = std::max(BitmapSize - 1, 0);
    ScrToBmp.assign(static_cast<size_t>(J + 2), last);
    BmpToScr.assign(static_cast<size_t>(K + 2), 0);
    if (Zoom > 100) {
        for (int64_t j = J; j >= 0; --j) {
            const int64_t e = TruncI(j * 100.0 / Zoom);
            if (e >= 0 && e < K + 2)
                BmpToScr[static_cast<size_t>(e)] = static_cast<int32_t>(j);
            ScrToBmp[static_cast<size_t>(j)] = static_cast<int32_t>(std::min<int64_t>(e, last));
        }
    } else {
        for (int64_t k = K; k >= 0; --k) {
            const int64_t e = TruncI(k * Zoom / 100.0);
            BmpToScr[static_cast<size_t>(k)] = static_cast<int32_t>(e);
            if (e >= 0 && e < J + 2)
                ScrToBmp[static_cast<size_t>(e)] = static_cast<int32_t>(std::min<int64_t>(k, last));
        }
    }
}

}  // namespace

void TKestrixView::CreateCoordConvLUT()
{
    const int bw = FBitmap->GetWidth(), bh = FBitmap->GetHeight();
    const bool rebuild = FZoomX != FKeyZoomX || FZoomY != FKeyZoomY || FDstW != FKeyDstW || FDstH != FKeyDstH ||
                         FBitmapWidth != FKeyBmpW || FBitmapHeight != FKeyBmpH;
    if (rebuild) {
        FreeTables();
        FKeyZoomX = FZoomX;
        FKeyZoomY = FZoomY;
        FKeyDstW = FDstW;
        FKeyDstH = FDstH;
        FKeyBmpW = FBitmapWidth;
        FKeyBmpH = FBitmapHeight;
        if (FDstW <= 0 || FDstH <= 0 || bw <= 0 || bh <= 0)
            return;
        FNX = FDstW;
        FNY = FDstH;
        FCX = TruncI(FNX * 100.0 / FZoomX);
        FCY = TruncI(FNY * 100.0 / FZoomY);
        const int64_t J = int64_t(FZoomedW) + FNX, I = int64_t(FZoomedH) + FNY;
        // At small zooms the bitmap side of the tables would reach far past the image;
        // positions beyond this bound are computed instead.
        const int64_t K = std::min<int64_t>(TruncI((J + 1) * 100.0 / FZoomX), int64_t(FBitmapWidth) + 4 * FNX + 64);
        const int64_t L = std::min<int64_t>(TruncI((I + 1) * 100.0 / FZoomY), int64_t(FBitmapHeight) + 4 * FNY + 64);
        BuildAxis(FScrToBmpX, FBmpToScrX, FZoomX, J, std::max<int64_t>(K, 0), FBitmapWidth);
        BuildAxis(FScrToBmpY, FBmpToScrY, FZoomY, I, std::max<int64_t>(L, 0), FBitmapHeight);
    }
    if (FNX > 0 && !FScrToBmpX.empty()) {
        const int qx = QuantizeViewX(FViewX), qy = QuantizeViewY(FViewY);
        FXScr = qx;
        FYScr = qy;
        FXBmp = std::max(0, At(FScrToBmpX, qx, FSrcX) - FSrcX);
        FYBmp = std::max(0, At(FScrToBmpY, qy, FSrcY) - FSrcY);
    }
}

int TKestrixView::XScr2Bmp(int X)
{
    const int64_t x = int64_t(X) - FOffsetX;
    if (x >= 0 && x < FNX && FXScr + x < static_cast<int64_t>(FScrToBmpX.size()))
        return FScrToBmpX[static_cast<size_t>(FXScr + x)];
    return TruncI(x * 100.0 / FZoomX + FSrcX);
}

int TKestrixView::YScr2Bmp(int Y)
{
    const int64_t y = int64_t(Y) - FOffsetY;
    if (y >= 0 && y < FNY && FYScr + y < static_cast<int64_t>(FScrToBmpY.size()))
        return FScrToBmpY[static_cast<size_t>(FYScr + y)];
    return TruncI(y * 100.0 / FZoomY + FSrcY);
}

int TKestrixView::XBmp2Scr(int X)
{
    const int64_t d = int64_t(X) - FSrcX;
    if (d >= 0 && d < FCX && FXBmp + d < static_cast<int64_t>(FBmpToScrX.size()))
        return static_cast<int>(std::clamp<int64_t>(int64_t(FBmpToScrX[static_cast<size_t>(FXBmp + d)]) + FOffsetX,
                                                    INT_MIN, INT_MAX));
    return RoundI((X + static_cast<double>(RoundI(-QuantizeViewX(FViewX) * 100.0 / FZoomX))) * FZoomX / 100.0 +
                  FOffsetX);
}

int TKestrixView::YBmp2Scr(int Y)
{
    const int64_t d = int64_t(Y) - FSrcY;
    if (d >= 0 && d < FCY && FYBmp + d < static_cast<int64_t>(FBmpToScrY.size()))
        return static_cast<int>(std::clamp<int64_t>(int64_t(FBmpToScrY[static_cast<size_t>(FYBmp + d)]) + FOffsetY,
                                                    INT_MIN, INT_MAX));
    return RoundI((Y + static_cast<double>(RoundI(-QuantizeViewY(FViewY) * 100.0 / FZoomY))) * FZoomY / 100.0 +
                  FOffsetY);
}

void TKestrixView::GetRenderRectangles(int& DstX, int& DstY, int& DstW, int& DstH, int& SrcX, int& SrcY, int& SrcW,
                                       int& SrcH)
{
    DoLayersSync();
    CalcPaintCoords();
    CreateCoordConvLUT();
    DstX = FOffsetX;
    DstY = FOffsetY;
    DstW = FDstW;
    DstH = FDstH;
    SrcX = FSrcX;
    SrcY = FSrcY;
    SrcW = FSrcW;
    SrcH = FSrcH;
}

bool TKestrixView::BitmapToClient(int& X, int& Y, double& Zoom)
{
    const TKXLayer* l = GetCurrentLayer();
    const int x = X, y = Y;
    X = l ? l->ConvXBmp2Scr(x) : XBmp2Scr(x);
    Y = l ? l->ConvYBmp2Scr(y) : YBmp2Scr(y);
    Zoom = std::max(FZoomX, FZoomY);
    return true;
}
