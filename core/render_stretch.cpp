// StretchRectTo: a stretched rectangle of an image copied into a 24-bit image together with
// an alpha value, nearest neighbour or through the processing layer's resamplers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/bitmap.h"
#include "core/prochooks.h"
#include "core/render.h"

using Kxcoreutils::pixels::TruncSat;
using namespace Kxcoreutils::render;

namespace {

// Resamples the rectangle (inside Self) to Dw x Dh: the filtered step of StretchRectTo.
std::unique_ptr<TKXBitmap> Resampled(TKXBitmap* Self, TKXBitmap* Alpha, int xs, int ys, int dxs, int dys, int Dw,
                                     int Dh, TResampleFilter Filter)
{
    const TKXResampleHooks& rs = Kxcoreutils::KXProcHooks().Resample;
    const TKXPixelFormat pf = Self->GetPixelFormat();
    if (pf == kx1g && !Self->GetHasAlphaChannel() && dxs >= Dw) {
        auto reduced = std::make_unique<TKXBitmap>(Dw, Dh, kx24RGB);
        rs.SubResample1bitFilteredEx(Self, xs, ys, xs + dxs - 1, ys + dys - 1, reduced.get());
        return reduced;
    }
    TKXBitmap part(dxs, dys, pf);
    Self->CopyRectTo(&part, xs, ys, 0, 0, dxs, dys);
    if (Alpha) {
        TKXBitmap* pa = part.GetAlphaChannel();
        Alpha->CopyRectTo(pa, xs, ys, 0, 0, dxs, dys);
        pa->Full = Alpha->Full;
    }
    auto sized = std::make_unique<TKXBitmap>(Dw, Dh, pf == kx1g && IsProjection(Filter) ? kx1g : kx24RGB);
    if (pf == kx1g)
        rs.Resample1bitEx(&part, sized.get(), Filter);
    else
        rs.ResampleEx(&part, sized.get(), Filter);
    if (Alpha) {
        TKXBitmap* sa = sized->GetAlphaChannel();
        rs.ResampleAlphaEx(part.GetAlphaChannel(), sa, Filter);
        sa->Full = part.GetAlphaChannel()->Full;
    }
    return sized;
}

}  // namespace

void TKXBitmap::StretchRectTo(TKXBitmap* Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                              int dxSrc, int dySrc, TResampleFilter Filter, int Opacity)
{
    if (!Dest || dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0)
        return;
    try {
        if (Dest == this) {
            // Rows would be read after being written: stretch from a copy.
            RenderCopy(this)->StretchRectTo(Dest, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, Filter,
                                            Opacity);
            return;
        }
        TKXAccessGuard readOnly(this, kxdRead);
        std::optional<TKXAccessGuard> alphaReadOnly;
        if (GetHasAlphaChannel())
            alphaReadOnly.emplace(GetAlphaChannel(), kxdRead);
        if (IsEmpty() || Dest->IsEmpty() || Dest->GetPixelFormat() != kx24RGB)
            return;
        const int64_t W = GetWidth(), H = GetHeight(), DW = Dest->GetWidth(), DH = Dest->GetHeight();
        const TKXPixelFormat pf = GetPixelFormat();
        const int opacity = std::clamp(Opacity, 0, 255);
        TKXBitmap* alpha = UsableAlpha(this);

        // Only kx1g and kx24RGB have resamplers; other formats keep nearest neighbour. The
        // visible part is resampled (as rendering does), so the copy never outgrows Dest.
        if (Filter != rfNone && (dxSrc != dxDst || dySrc != dyDst) && (pf == kx1g || pf == kx24RGB) &&
            Kxcoreutils::KXProcHooks().Resample.Installed()) {
            if (xDst > DW - 1 || yDst > DH - 1)
                return;
            int64_t xd = xDst, yd = yDst, dxd = dxDst, dyd = dyDst, xs = xSrc, ys = ySrc, dxs = dxSrc, dys = dySrc;
            ClipAxis(xd, dxd, xs, dxs, static_cast<double>(dxSrc) / dxDst, DW, W);
            ClipAxis(yd, dyd, ys, dys, static_cast<double>(dySrc) / dyDst, DH, H);
            if (dxd < 1 || dyd < 1 || dxs < 1 || dys < 1)
                return;
            std::unique_ptr<TKXBitmap> sized =
                Resampled(this, alpha, static_cast<int>(xs), static_cast<int>(ys), static_cast<int>(dxs),
                          static_cast<int>(dys), static_cast<int>(dxd), static_cast<int>(dyd), Filter);
            sized->StretchRectTo(Dest, static_cast<int>(xd), static_cast<int>(yd), static_cast<int>(dxd),
                                 static_cast<int>(dyd), 0, 0, static_cast<int>(dxd), static_cast<int>(dyd), rfNone,
                                 opacity);
            return;
        }

        const int64_t xstep = TruncSat(static_cast<double>(dxSrc) / dxDst * kStep1);
        const int64_t ystep = TruncSat(static_cast<double>(dySrc) / dyDst * kStep1);
        const int64_t x1 = std::max<int64_t>(xDst, 0), x2 = std::min<int64_t>(int64_t(xDst) + dxDst - 1, DW - 1);
        const int64_t y1 = std::max<int64_t>(yDst, 0), y2 = std::min<int64_t>(int64_t(yDst) + dyDst - 1, DH - 1);
        if (x1 > x2 || y1 > y2)
            return;
        // Source column and row of each drawn column and row; -1 where it lies outside the
        // image (left out).
        std::vector<int32_t> cols(static_cast<size_t>(x2 - x1 + 1));
        for (int64_t x = x1; x <= x2; ++x) {
            const int64_t c = (x - xDst) * xstep / kStep1 + xSrc;
            cols[static_cast<size_t>(x - x1)] = c >= 0 && c < W ? static_cast<int32_t>(c) : -1;
        }
        const bool oneToOne = xstep == kStep1 && ystep == kStep1;
        const bool sourceAlpha = alpha && !alpha->Full;

        TKXBitmap* da = Dest->GetAlphaChannel();
        TKXAccessGuard destAccess(Dest, kxdReadWrite);
        std::optional<TKXAccessGuard> destAlphaAccess;
        if (da)
            destAlphaAccess.emplace(da, kxdReadWrite);
        const int64_t AW = da ? da->GetWidth() : 0, AH = da ? da->GetHeight() : 0;
        TRowCache srcRows(this);
        std::optional<TRowCache> alphaRows;
        if (sourceAlpha)
            alphaRows.emplace(alpha);
        bool translucent = false;
        for (int64_t y = y1; y <= y2; ++y) {
            const int64_t r = (y - yDst) * ystep / kStep1 + ySrc;
            if (r < 0 || r >= H)
                continue;
            if (da && y < AH) {
                uint8_t* d = da->GetScanLine(static_cast<int>(y));
                const uint8_t* a = sourceAlpha ? alphaRows->Get(static_cast<int>(r)) : nullptr;
                for (int64_t x = x1; x <= std::min(x2, AW - 1); ++x) {
                    const int32_t c = cols[static_cast<size_t>(x - x1)];
                    if (c < 0)
                        continue;
                    const uint8_t v = a ? std::min<uint8_t>(static_cast<uint8_t>(opacity), a[c])
                                        : static_cast<uint8_t>(opacity);
                    d[x] = v;
                    translucent |= v != 255;
                }
            }
            if (pf != kx1g && pf != kx24RGB)
                continue;
            const uint8_t* s = srcRows.Get(static_cast<int>(r));
            uint8_t* d = Dest->GetScanLine(static_cast<int>(y));
            if (pf == kx24RGB && oneToOne) {
                // Columns run with the destination: copy the inside part as one span.
                int64_t a = x1, b = x2;
                while (a <= b && cols[static_cast<size_t>(a - x1)] < 0)
                    ++a;
                while (b >= a && cols[static_cast<size_t>(b - x1)] < 0)
                    --b;
                if (a <= b)
                    std::memcpy(d + a * 3, s + int64_t(cols[static_cast<size_t>(a - x1)]) * 3,
                                static_cast<size_t>(b - a + 1) * 3);
                continue;
            }
            for (int64_t x = x1; x <= x2; ++x) {
                const int32_t c = cols[static_cast<size_t>(x - x1)];
                if (c < 0)
                    continue;
                uint8_t* p = d + x * 3;
                if (pf == kx1g) {
                    p[0] = p[1] = p[2] = ((s[c >> 3] >> (7 - (c & 7))) & 1) ? 255 : 0;
                } else {
                    const uint8_t* q = s + int64_t(c) * 3;
                    p[0] = q[0];
                    p[1] = q[1];
                    p[2] = q[2];
                }
            }
        }
        if (translucent) {
            // The layer is no longer all opaque.
            da->Full = false;
            Dest->Full = false;
        }
    } catch (const std::exception& e) {
        LogSwallowed("StretchRectTo", &e);
    }
}
