// Rendering a rectangle of a TKXBitmap into 24-bit pixels at any zoom: clipping, the
// filtered branch through the processing layer's resamplers, the tables and the dispatch to
// the per-format renderers.
#include "core/render.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "core/bitmap.h"
#include "core/prochooks.h"
#include "platform/canvas.h"

using Kxcoreutils::pixels::TruncSat;
using Kxcoreutils::pixels::TruncValue;
using namespace Kxcoreutils::render;

namespace Kxcoreutils::render {

void LogSwallowed(const char* Where, const std::exception* Error)
{
    static std::atomic<bool> logged{false};
    if (logged.exchange(true))
        return;
    qWarning("%s: drawing failed and was skipped: %s", Where, Error ? Error->what() : "unknown error");
}

std::unique_ptr<TKXBitmap> RenderCopy(TKXBitmap* Image)
{
    auto copy = std::make_unique<TKXBitmap>();
    copy->Assign(Image);
    copy->BlackValue = Image->BlackValue;
    copy->WhiteValue = Image->WhiteValue;
    copy->Contrast = Image->Contrast;
    for (int i = 0; i < 4; ++i)
        copy->SetChannelOffset(i, Image->GetChannelOffset(i));
    return copy;
}

TKXBitmap* UsableAlpha(TKXBitmap* Image)
{
    if (!Image->GetHasAlphaChannel())
        return nullptr;
    TKXBitmap* a = Image->GetAlphaChannel();
    if (!a || a->GetPixelFormat() != kx8g || a->GetWidth() != Image->GetWidth() ||
        a->GetHeight() != Image->GetHeight())
        return nullptr;
    return a;
}

bool IsProjection(TResampleFilter Filter)
{
    return Filter == rfProjectBW || Filter == rfProjectWB;
}

void ClipAxis(int64_t& Dst, int64_t& DstLen, int64_t& Src, int64_t& SrcLen, double Scale, int64_t Limit,
              int64_t Size)
{
    // A source shift this large already pushes the rectangle out of any image.
    constexpr int64_t kFar = int64_t(1) << 40;
    if (Dst < 0) {
        const int64_t k = std::min(TruncValue(static_cast<double>(-Dst) * Scale), kFar);
        DstLen += Dst;
        SrcLen -= k;
        Src += k;
        Dst = 0;
    }
    if (Dst + DstLen > Limit) {
        SrcLen -= std::min(TruncValue(static_cast<double>(Dst + DstLen - Limit) * Scale), kFar);
        DstLen = Limit - Dst;
    }
    Dst = std::clamp<int64_t>(Dst, 0, Limit - 1);
    DstLen = std::clamp<int64_t>(DstLen, 0, Limit);
    Src = std::clamp<int64_t>(Src, 0, Size - 1);
    SrcLen = std::clamp<int64_t>(SrcLen, 0, Size);
    SrcLen = std::min(SrcLen, Size - Src);
}

}  // namespace Kxcoreutils::render

namespace {

// Calls Body(a, b) for each maximal run a..b of First..Last where Valid holds.
template <class V, class B>
void ForRuns(int64_t First, int64_t Last, V Valid, B Body)
{
    int64_t i = First;
    while (i <= Last) {
        while (i <= Last && !Valid(i))
            ++i;
        if (i > Last)
            break;
        const int64_t a = i;
        while (i <= Last && Valid(i))
            ++i;
        Body(a, i - 1);
    }
}

// Rows of a file-kept Dest mapped with GetRow for one call and released (written back)
// at its end, also on failure.
class TMappedRows {
public:
    TMappedRows(TKXBitmap* Dest, size_t First) : FDest(Dest), FFirst(static_cast<int>(First)) {}
    ~TMappedRows()
    {
        try {
            for (int i = 0; i < FCount; ++i)
                FDest->FreeRow(FFirst);
        } catch (const std::exception& e) {
            LogSwallowed("RenderToTKXBitmap", &e);
        }
    }
    uint8_t* Map(int Row)
    {
        uint8_t* p = FDest->GetRow(Row);
        ++FCount;
        return p;
    }
    TMappedRows(const TMappedRows&) = delete;
    TMappedRows& operator=(const TMappedRows&) = delete;

private:
    TKXBitmap* FDest;
    int FFirst;
    int FCount = 0;
};

// The filtered branch of a kx1g or kx24RGB image: the visible source rectangle resampled to
// the visible destination size, then drawn 1:1.
void RenderFiltered(TKXBitmap* Self, TKXBitmap* Dest, std::vector<uint8_t*>& ScanLines, const TRect* UpdateRect,
                    int64_t xd, int64_t yd, int64_t dxd, int64_t dyd, int64_t xs, int64_t ys, int64_t dxs,
                    int64_t dys, bool EnableAlpha, bool SolidBackground, int Opacity, TResampleFilter Filter,
                    TKXRenderOperation RenderOperation)
{
    const TKXResampleHooks& rs = Kxcoreutils::KXProcHooks().Resample;
    TKXBitmap* alpha = EnableAlpha ? UsableAlpha(Self) : nullptr;
    const TKXPixelFormat pf = Self->GetPixelFormat();
    std::vector<int32_t> noX, noY;
    auto drawOneToOne = [&](TKXBitmap* Image) {
        Image->RenderToTKXBitmap(Dest, ScanLines, noX, noY, UpdateRect, static_cast<int>(xd), static_cast<int>(yd),
                                 static_cast<int>(dxd), static_cast<int>(dyd), 0, 0, static_cast<int>(dxd),
                                 static_cast<int>(dyd), EnableAlpha, SolidBackground, Opacity, rfNone, true,
                                 RenderOperation);
    };
    if (pf == kx1g && !alpha && dxs >= dxd && !IsProjection(Filter)) {
        if (dxd <= 0 || dyd <= 0)
            return;
        TKXBitmap reduced(static_cast<int>(dxd), static_cast<int>(dyd), kx24RGB);
        TKXAccessGuard readOnly(Self, kxdRead);
        rs.SubResample1bitFilteredEx(Self, static_cast<int>(xs), static_cast<int>(ys), static_cast<int>(xs + dxs - 1),
                                     static_cast<int>(ys + dys - 1), &reduced);
        drawOneToOne(&reduced);
        return;
    }
    if (dxs < 1 || dys < 1 || dxd < 1 || dyd < 1)
        return;
    TKXBitmap part(static_cast<int>(dxs), static_cast<int>(dys), pf);
    Self->CopyRectTo(&part, static_cast<int>(xs), static_cast<int>(ys), 0, 0, static_cast<int>(dxs),
                     static_cast<int>(dys));
    if (alpha) {
        TKXBitmap* pa = part.GetAlphaChannel();
        alpha->CopyRectTo(pa, static_cast<int>(xs), static_cast<int>(ys), 0, 0, static_cast<int>(dxs),
                          static_cast<int>(dys));
        pa->Full = alpha->Full;
    }
    const TKXPixelFormat outFormat = pf == kx1g && IsProjection(Filter) ? kx1g : kx24RGB;
    TKXBitmap sized(static_cast<int>(dxd), static_cast<int>(dyd), outFormat);
    if (pf == kx1g)
        rs.Resample1bitEx(&part, &sized, Filter);
    else
        rs.ResampleEx(&part, &sized, Filter);
    if (alpha) {
        TKXBitmap* sa = sized.GetAlphaChannel();
        rs.ResampleAlphaEx(part.GetAlphaChannel(), sa, Filter);
        sa->Full = part.GetAlphaChannel()->Full;
    }
    for (int i = 0; i < 4; ++i)
        sized.SetChannelOffset(i, Self->GetChannelOffset(i));
    sized.Contrast = Self->Contrast;
    drawOneToOne(&sized);
}

}  // namespace

void TKXBitmap::RenderToTKXBitmap(TKXBitmap* Dest, std::vector<uint8_t*>& ScanLines, std::vector<int32_t>& XLUT,
                                  std::vector<int32_t>& YLUT, const TRect* UpdateRect, int xDst, int yDst, int dxDst,
                                  int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc, bool EnableAlpha,
                                  bool SolidBackground, int Opacity, TResampleFilter Filter, bool FreeTables,
                                  TKXRenderOperation RenderOperation)
{
    if (!Dest || dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0)
        return;
    if (Dest == this) {
        // Rows would be read after being written: draw from a copy.
        try {
            RenderCopy(this)->RenderToTKXBitmap(Dest, ScanLines, XLUT, YLUT, UpdateRect, xDst, yDst, dxDst, dyDst,
                                               xSrc, ySrc, dxSrc, dySrc, EnableAlpha, SolidBackground, Opacity,
                                               Filter, FreeTables, RenderOperation);
        } catch (const std::exception& e) {
            LogSwallowed("RenderToTKXBitmap", &e);
        }
        return;
    }
    // The source is only read: a file-kept one is never written back.
    TKXAccessGuard readOnly(this, kxdRead);
    std::optional<TKXAccessGuard> alphaReadOnly;
    if (FAlphaChannel)
        alphaReadOnly.emplace(FAlphaChannel.get(), kxdRead);

    if (IsEmpty() || Dest->IsEmpty() || Dest->GetPixelFormat() != kx24RGB)
        return;
    const int64_t W = GetWidth(), H = GetHeight(), DW = Dest->GetWidth(), DH = Dest->GetHeight();
    if (yDst > DH - 1 || xDst > DW - 1)
        return;
    const TKXPixelFormat pf = GetPixelFormat();

    const double sx = static_cast<double>(dxSrc) / dxDst, sy = static_cast<double>(dySrc) / dyDst;
    int64_t xd = xDst, yd = yDst, dxd = dxDst, dyd = dyDst, xs = xSrc, ys = ySrc, dxs = dxSrc, dys = dySrc;
    ClipAxis(xd, dxd, xs, dxs, sx, DW, W);
    ClipAxis(yd, dyd, ys, dys, sy, DH, H);
    const int opacity = std::clamp(Opacity, 0, 255);

    if (Filter != rfNone && (dxd != dxs || dyd != dys) && (pf == kx1g || pf == kx24RGB) &&
        Kxcoreutils::KXProcHooks().Resample.Installed()) {
        try {
            RenderFiltered(this, Dest, ScanLines, UpdateRect, xd, yd, dxd, dyd, xs, ys, dxs, dys, EnableAlpha,
                           SolidBackground, opacity, Filter, RenderOperation);
        } catch (const std::exception& e) {
            LogSwallowed("RenderToTKXBitmap", &e);
        }
        return;
    }

    if (dxd == 0 || dyd == 0 || dxs == 0 || dys == 0)
        return;
    const int ystep = TruncSat(static_cast<double>(dys) / dyd * kStep1);
    const int xstep = TruncSat(static_cast<double>(dxs) / dxd * kStep1);

    // The drawn range; a range empty before the clamp stays empty.
    int64_t x1 = xd, x2 = std::min(xd + dxd - 1, DW - 1), y1 = yd, y2 = std::min(yd + dyd - 1, DH - 1);
    if (UpdateRect) {
        x1 = std::max<int64_t>(UpdateRect->Left, x1);
        x2 = std::min<int64_t>(UpdateRect->Right, x2);
        y1 = std::max<int64_t>(UpdateRect->Top, y1);
        y2 = std::min<int64_t>(UpdateRect->Bottom, y2);
    }
    if (x1 > x2 || y1 > y2)
        return;
    x1 = std::clamp<int64_t>(x1, 0, DW - 1);
    x2 = std::clamp<int64_t>(x2, 0, DW - 1);
    y1 = std::clamp<int64_t>(y1, 0, DH - 1);
    y2 = std::clamp<int64_t>(y2, 0, DH - 1);

    TKXBitmap* alpha = UsableAlpha(this);
    const bool useAlpha = EnableAlpha && alpha && !alpha->Full;
    const bool oneToOne = xstep == kStep1 && ystep == kStep1 && pf == kx24RGB && opacity == 255 && !useAlpha &&
                          !GetHasChannelOffset() && Contrast == 0 && RenderOperation == kxlNormal;

    // Tables: the caller's from the clipped origin, or built here. Built ones start at x1
    // (y1), or at the origin when they are handed back, so that they line up as a caller's.
    std::vector<int32_t> builtX, builtY;
    const int32_t* xt = nullptr;
    const int32_t* yt = nullptr;
    const bool callerX = !XLUT.empty(), callerY = !YLUT.empty();
    if (oneToOne) {
        // Source column x - xd + xs, inside the source rectangle.
        x2 = std::min(x2, xd + dxs - 1);
        y2 = std::min(y2, yd + dys - 1);
    } else {
        auto table = [&](std::vector<int32_t>& Caller, bool IsCaller, std::vector<int32_t>& Built, int64_t d0,
                         int64_t a, int64_t& b, int64_t s0, int64_t len, double scale, int64_t size) -> const int32_t* {
            if (IsCaller) {
                b = std::min<int64_t>(b, d0 + static_cast<int64_t>(Caller.size()) - 1);
                while (b >= a && Caller[static_cast<size_t>(b - d0)] >= size)
                    --b;
                return b >= a ? Caller.data() + (a - d0) : nullptr;
            }
            const int64_t from = FreeTables ? a : d0;
            Built.resize(static_cast<size_t>(b - from + 1));
            for (int64_t i = from; i <= b; ++i)
                Built[static_cast<size_t>(i - from)] = TruncSat(static_cast<double>(i - d0) * scale + s0);
            // Built entries rise with the column; those past the source rectangle are cut.
            while (b >= a && Built[static_cast<size_t>(b - from)] >= s0 + len)
                --b;
            Built.resize(static_cast<size_t>(std::max<int64_t>(b - from + 1, 0)));
            return b >= a ? Built.data() + (a - from) : nullptr;
        };
        xt = table(XLUT, callerX, builtX, xd, x1, x2, xs, dxs, sx, W);
        yt = table(YLUT, callerY, builtY, yd, y1, y2, ys, dys, sy, H);
        if (!xt || !yt)
            return;
    }
    if (x1 > x2 || y1 > y2)
        return;

    std::vector<uint8_t> opacityRow;
    std::vector<uint8_t*> builtRows;
    const bool callerRows = !ScanLines.empty();
    const bool fileDest = !callerRows && Dest->GetLocation() == kxFile;
    std::optional<TKXAccessGuard> destAccess;
    std::optional<TMappedRows> mapped;
    try {
        uint8_t* const* rows;
        if (callerRows) {
            y2 = std::min<int64_t>(y2, static_cast<int64_t>(ScanLines.size()) - 1);
            rows = ScanLines.data();
        } else {
            builtRows.assign(static_cast<size_t>(DH), nullptr);
            if (fileDest) {
                // Only the drawn rows, read for the mix and written back at the end.
                destAccess.emplace(Dest, kxdReadWrite);
                mapped.emplace(Dest, Dest->FRowMaps.size());
                for (int64_t y = y1; y <= y2; ++y)
                    builtRows[static_cast<size_t>(y)] = mapped->Map(static_cast<int>(y));
            } else {
                for (int64_t y = 0; y < DH; ++y)
                    builtRows[static_cast<size_t>(y)] = Dest->GetScanLine(static_cast<int>(y));
            }
            rows = builtRows.data();
        }
        if (opacity < 255)
            opacityRow.assign(static_cast<size_t>(W), static_cast<uint8_t>(opacity));
        const bool mix = opacity < 255 || useAlpha;
        const uint8_t* oRow = opacityRow.empty() ? nullptr : opacityRow.data();

        auto draw = [&](int64_t a, int64_t b, int64_t c, int64_t d) {
            const int32_t* xp = xt ? xt + (a - x1) : nullptr;
            const int32_t* yp = yt ? yt + (c - y1) : nullptr;
            const int X1 = static_cast<int>(a), X2 = static_cast<int>(b), Y1 = static_cast<int>(c),
                      Y2 = static_cast<int>(d);
            const int Xs = static_cast<int>(xs), Ys = static_cast<int>(ys), Xd = static_cast<int>(xd),
                      Yd = static_cast<int>(yd);
#define KX_PLAIN_ARGS rows, Dest, xp, yp, Xs, Ys, Xd, Yd, X1, Y1, X2, Y2, xstep, ystep, SolidBackground
#define KX_ALPHA_ARGS rows, Dest, opacity, useAlpha, oRow, xp, yp, Xs, Ys, Xd, Yd, X1, Y1, X2, Y2, xstep, ystep, \
                      SolidBackground
            switch (pf) {
            case kx24RGB:
                mix ? Render_kx24RGB_alpha(KX_ALPHA_ARGS, RenderOperation) : Render_kx24RGB(KX_PLAIN_ARGS, RenderOperation);
                break;
            case kx1g: mix ? Render_kx1g_alpha(KX_ALPHA_ARGS) : Render_kx1g(KX_PLAIN_ARGS); break;
            case kx8g: mix ? Render_kx8g_alpha(KX_ALPHA_ARGS) : Render_kx8g(KX_PLAIN_ARGS); break;
            case kx8p: mix ? Render_kx8p_alpha(KX_ALPHA_ARGS) : Render_kx8p(KX_PLAIN_ARGS); break;
            case kx16g: mix ? Render_kx16g_alpha(KX_ALPHA_ARGS) : Render_kx16g(KX_PLAIN_ARGS); break;
            case kx32f: mix ? Render_kx32f_alpha(KX_ALPHA_ARGS) : Render_kx32f(KX_PLAIN_ARGS); break;
            case kxCMYK: mix ? Render_kxCMYK_alpha(KX_ALPHA_ARGS) : Render_kxCMYK(KX_PLAIN_ARGS); break;
            case kxCIELab: mix ? Render_kxCIELab_alpha(KX_ALPHA_ARGS) : Render_kxCIELab(KX_PLAIN_ARGS); break;
            case kx48RGB:
                mix ? Render_kx48RGB_alpha(KX_ALPHA_ARGS, RenderOperation) : Render_kx48RGB(KX_PLAIN_ARGS, RenderOperation);
                break;
            default: break;
            }
#undef KX_PLAIN_ARGS
#undef KX_ALPHA_ARGS
        };
        // Runs of columns and rows a renderer can take whole: a caller's table entry outside
        // the image, or a missing destination row, leaves its column or row out.
        auto colOk = [&](int64_t x) {
            if (!callerX || !xt)
                return true;
            const int32_t v = xt[x - x1];
            return v >= 0 && v < W;
        };
        auto rowOk = [&](int64_t y) {
            if (!rows[y])
                return false;
            if (!callerY || !yt)
                return true;
            const int32_t v = yt[y - y1];
            return v >= 0 && v < H;
        };
        ForRuns(y1, y2, rowOk, [&](int64_t c, int64_t d) { ForRuns(x1, x2, colOk, [&](int64_t a, int64_t b) { draw(a, b, c, d); }); });
    } catch (const std::exception& e) {
        LogSwallowed("RenderToTKXBitmap", &e);
    }
    mapped.reset();
    destAccess.reset();

    if (!FreeTables) {
        if (!callerX && !builtX.empty())
            XLUT = std::move(builtX);
        if (!callerY && !builtY.empty())
            YLUT = std::move(builtY);
        if (!callerRows && !fileDest && !builtRows.empty())
            ScanLines = std::move(builtRows);
    }
}

void TKXBitmap::RenderToTBitmap(TBitmap* Bitmap, std::vector<uint8_t*>& ScanLines, std::vector<int32_t>& XLUT,
                                std::vector<int32_t>& YLUT, const TRect* UpdateRect, int xDst, int yDst, int dxDst,
                                int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc, bool EnableAlpha,
                                bool SolidBackground, int Opacity, TResampleFilter Filter, bool FreeTables,
                                TKXRenderOperation RenderOperation)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != pf24bit)
        return;
    TKXBitmap wrap;
    wrap.EncapsulateTBitmap(Bitmap, false);
    RenderToTKXBitmap(&wrap, ScanLines, XLUT, YLUT, UpdateRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc,
                      EnableAlpha, SolidBackground, Opacity, Filter, FreeTables, RenderOperation);
}

void TKXBitmap::RenderToTKXBitmapEx(TKXBitmap* Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                                    int dxSrc, int dySrc, int Opacity, TResampleFilter Filter,
                                    TKXRenderOperation RenderOperation)
{
    std::vector<uint8_t*> rows;
    std::vector<int32_t> xt, yt;
    RenderToTKXBitmap(Dest, rows, xt, yt, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, false,
                      Opacity, Filter, true, RenderOperation);
}

void TKXBitmap::RenderToTBitmapEx(TBitmap* Bitmap, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                                  int dxSrc, int dySrc, int Opacity, TResampleFilter Filter,
                                  TKXRenderOperation RenderOperation)
{
    std::vector<uint8_t*> rows;
    std::vector<int32_t> xt, yt;
    RenderToTBitmap(Bitmap, rows, xt, yt, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, false,
                    Opacity, Filter, true, RenderOperation);
}
