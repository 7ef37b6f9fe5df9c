// Painting a whole image on a canvas: stretched nearest-neighbour in one piece, or, with a
// resampling filter or a gamma correction, through a stretched copy painted in bands.
#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/colorconv.h"
#include "core/kxfuncs.h"
#include "core/prochooks.h"
#include "core/render.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"

using Kxcoreutils::pixels::LoadF32;
using Kxcoreutils::pixels::LoadU16;
using namespace Kxcoreutils::render;

namespace Kxcoreutils::render {

void RowTo24(TKXPixelFormat Format, const uint8_t* Row, int Width, uint8_t* Out)
{
    for (int64_t x = 0; x < Width; ++x, Out += 3) {
        TRGB c;
        switch (Format) {
        case kx16g: c.r = c.g = c.b = static_cast<uint8_t>(LoadU16(Row + x * 2) >> 8); break;
        case kx32f: c.r = c.g = c.b = FloatLevel(LoadF32(Row + x * 4), 0, 0); break;
        case kxCMYK: {
            const uint8_t* p = Row + x * 4;
            c = Kestrixio::KXCMYK2RGB(TCMYK{p[0], p[1], p[2], p[3]});
            break;
        }
        case kx48RGB: {
            const uint8_t* p = Row + x * 6;
            c.r = static_cast<uint8_t>(LoadU16(p) >> 8);
            c.g = static_cast<uint8_t>(LoadU16(p + 2) >> 8);
            c.b = static_cast<uint8_t>(LoadU16(p + 4) >> 8);
            break;
        }
        case kxCIELab: {
            const uint8_t* p = Row + x * 3;
            TCIELab lab;
            lab.l = p[0];
            lab.a = static_cast<int8_t>(p[1]);
            lab.b = static_cast<int8_t>(p[2]);
            c = Kxcoreutils::KXCIELAB2RGB(lab);
            break;
        }
        default: break;
        }
        Out[0] = c.b;
        Out[1] = c.g;
        Out[2] = c.r;
    }
}

}  // namespace Kxcoreutils::render

namespace {

// Rows of an image as a top-down raster the canvas copies from: kx1g and the 8-bit formats
// as they are, with their colour table, every other format as 24-bit B, G, R.
struct TDibBand {
    std::vector<uint8_t> Bits;
    TRasterRef Raster;
};

int DibBitCount(TKXPixelFormat Format)
{
    switch (Format) {
    case kx1g: return 1;
    case kx8g: case kx8p: return 8;
    default: return 24;
    }
}

std::vector<QRgb> DibColors(TKXBitmap* Image)
{
    std::vector<QRgb> colors;
    switch (Image->GetPixelFormat()) {
    case kx1g: colors = {qRgb(0, 0, 0), qRgb(255, 255, 255)}; break;
    case kx8g:
        for (int i = 0; i < 256; ++i)
            colors.push_back(qRgb(i, i, i));
        break;
    case kx8p:
        // Indexes past the palette show black.
        colors.assign(256, qRgb(0, 0, 0));
        for (int i = 0; i < std::min(Image->GetPaletteLen(), 256); ++i) {
            const TRGB c = Image->GetPalette(i);
            colors[static_cast<size_t>(i)] = qRgb(c.r, c.g, c.b);
        }
        break;
    default: break;
    }
    return colors;
}

void MakeBand(TKXBitmap* Image, int First, int Rows, TDibBand& Band)
{
    const TKXPixelFormat pf = Image->GetPixelFormat();
    const int w = Image->GetWidth();
    const int bits = DibBitCount(pf);
    const int64_t rowBytes = Kxcoreutils::KXBitmapRowLen(w, bits, 32);
    const int64_t size = rowBytes * Rows;
    if (rowBytes <= 0 || Rows <= 0 || size > kxgMaxImageBytes)
        throw EOutOfMemory("Image band too large");
    Band.Bits.assign(static_cast<size_t>(size), 0);
    const int64_t copy = std::min<int64_t>(rowBytes, Image->GetRowLen());
    for (int r = 0; r < Rows; ++r) {
        const uint8_t* s = Image->GetScanLine(First + r);
        uint8_t* d = Band.Bits.data() + r * rowBytes;
        if (bits == 24 && pf != kx24RGB)
            RowTo24(pf, s, w, d);
        else
            std::memcpy(d, s, static_cast<size_t>(copy));
    }
    Band.Raster.TopRow = Band.Bits.data();
    Band.Raster.Width = w;
    Band.Raster.Height = Rows;
    Band.Raster.RowStep = rowBytes;
    Band.Raster.BitCount = bits;
    Band.Raster.Colors = DibColors(Image);
}

// The stretched copy of the filtered or gamma-corrected path, of Dw x Dh pixels.
std::unique_ptr<TKXBitmap> Stretched(TKXBitmap* Image, int Dw, int Dh, TResampleFilter Filter)
{
    const TKXResampleHooks& rs = Kxcoreutils::KXProcHooks().Resample;
    const TKXPixelFormat pf = Image->GetPixelFormat();
    std::unique_ptr<TKXBitmap> out;
    if (Filter == rfNone || (pf != kx1g && pf != kx24RGB)) {
        out = std::make_unique<TKXBitmap>(Dw, Dh, pf);
        for (int i = 0; i < out->GetPaletteLen(); ++i)
            out->SetPalette(i, Image->GetPalette(i));
        rs.BmpStretchEx(Image, out.get());
    } else if (pf == kx1g) {
        out = std::make_unique<TKXBitmap>(Dw, Dh, IsProjection(Filter) ? kx1g : kx24RGB);
        rs.Resample1bitEx(Image, out.get(), Filter);
    } else {
        out = std::make_unique<TKXBitmap>(Dw, Dh, kx24RGB);
        rs.ResampleEx(Image, out.get(), Filter);
    }
    return out;
}

// t[i] = Round(255 (i / 255)^(1 / Gamma)), limited to 0..255, on every channel.
void ApplyGamma(TKXBitmap* Image, double Gamma)
{
    uint8_t t[256];
    for (int i = 0; i < 256; ++i) {
        const double v = std::nearbyint(255 * std::pow(i / 255.0, 1 / Gamma));
        t[i] = static_cast<uint8_t>(v > 0 ? std::min(v, 255.0) : 0);
    }
    const int64_t n = int64_t(Image->GetWidth()) * 3;
    TKXAccessGuard readWrite(Image, kxdReadWrite);
    for (int y = 0; y < Image->GetHeight(); ++y) {
        uint8_t* row = Image->GetScanLine(y);
        for (int64_t i = 0; i < n; ++i)
            row[i] = t[row[i]];
    }
}

}  // namespace

void TKXBitmap::RenderToCanvas(TCanvas* Canvas, int xDst, int yDst, int dxDst, int dyDst, TResampleFilter Filter,
                               double Gamma)
{
    if (!Canvas || dxDst <= 0 || dyDst <= 0)
        return;
    // Rectangles whose far edge no canvas coordinate reaches draw nothing.
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    if (int64_t(xDst) + dxDst > kMax || int64_t(yDst) + dyDst > kMax)
        return;
    TKXAccessGuard readOnly(this, kxdRead);
    if (IsEmpty())
        return;
    const bool gamma = Gamma != 1 && Gamma > 0;
    if ((Filter != rfNone || gamma) && Kxcoreutils::KXProcHooks().Resample.Installed()) {
        // The part on the canvas is stretched (as rendering does), so the copy never
        // outgrows the canvas.
        const int64_t CW = Canvas->GetWidth(), CH = Canvas->GetHeight();
        if (CW <= 0 || CH <= 0 || xDst > CW - 1 || yDst > CH - 1)
            return;
        int64_t xd = xDst, yd = yDst, dxd = dxDst, dyd = dyDst, xs = 0, ys = 0, dxs = GetWidth(), dys = GetHeight();
        ClipAxis(xd, dxd, xs, dxs, static_cast<double>(dxs) / dxDst, CW, dxs);
        ClipAxis(yd, dyd, ys, dys, static_cast<double>(dys) / dyDst, CH, dys);
        if (dxd < 1 || dyd < 1 || dxs < 1 || dys < 1)
            return;
        std::unique_ptr<TKXBitmap> work;
        if (xs == 0 && ys == 0 && dxs == GetWidth() && dys == GetHeight()) {
            work = Stretched(this, static_cast<int>(dxd), static_cast<int>(dyd), Filter);
        } else {
            TKXBitmap part(static_cast<int>(dxs), static_cast<int>(dys), GetPixelFormat());
            CopyRectTo(&part, static_cast<int>(xs), static_cast<int>(ys), 0, 0, static_cast<int>(dxs),
                       static_cast<int>(dys));
            for (int i = 0; i < part.GetPaletteLen(); ++i)
                part.SetPalette(i, GetPalette(i));
            work = Stretched(&part, static_cast<int>(dxd), static_cast<int>(dyd), Filter);
        }
        const int64_t rowLen = Kxcoreutils::KXBitmapRowLen(dxd, 24, 32);
        const int h = static_cast<int>(std::clamp<int64_t>(GetMinFileSize() / rowLen, 1, dyd));
        Canvas->SetCopyMode(cmSrcCopy);
        if (gamma && work->GetPixelFormat() == kx24RGB)
            ApplyGamma(work.get(), Gamma);
        TKXAccessGuard workReadOnly(work.get(), kxdRead);
        TDibBand band;
        for (int64_t first = 0; first < dyd; first += h) {
            const int rows = static_cast<int>(std::min<int64_t>(h, dyd - first));
            MakeBand(work.get(), static_cast<int>(first), rows, band);
            const int top = static_cast<int>(yd + first);
            Canvas->StretchBlt(Rect(static_cast<int>(xd), top, static_cast<int>(xd + dxd), top + rows), band.Raster,
                               Rect(0, 0, static_cast<int>(dxd), rows));
        }
        return;
    }
    // The whole image in one piece, nearest neighbour.
    const int w = GetWidth(), h = GetHeight();
    const TKXPixelFormat pf = GetPixelFormat();
    TRasterRef raster;
    TDibBand band;
    if (GetLocation() == kxMemory && (pf == kx1g || pf == kx8g || pf == kx8p || pf == kx24RGB)) {
        // Memory rows lie bottom-up in one block: the canvas reads them where they are.
        raster.TopRow = GetScanLine(0);
        raster.Width = w;
        raster.Height = h;
        raster.RowStep = -int64_t(GetRowLen());
        raster.BitCount = DibBitCount(pf);
        raster.Colors = DibColors(this);
    } else {
        MakeBand(this, 0, h, band);
        raster = band.Raster;
    }
    const TCopyMode mode = Canvas->GetCopyMode();
    Canvas->SetCopyMode(cmSrcCopy);
    Canvas->SetStretchMode(smColorOnColor);
    try {
        Canvas->StretchBlt(Rect(xDst, yDst, xDst + dxDst, yDst + dyDst), raster, Rect(0, 0, w, h));
    } catch (...) {
        Canvas->SetCopyMode(mode);
        throw;
    }
    Canvas->SetCopyMode(mode);
}

void TKXBitmap::DrawToCanvas(TCanvas* Canvas, int x, int y)
{
    RenderToCanvas(Canvas, x, y, GetWidth(), GetHeight(), rfNone, 0);
}
