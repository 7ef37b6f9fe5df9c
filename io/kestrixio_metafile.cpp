// Metafile import and merge: a metafile drawn at a chosen size into the working image,
// or over a rectangle of it.
#include <QImage>

#include <cstring>
#include <optional>

#include "codecs/codecimage.h"
#include "codecs/ioparams.h"
#include "codecs/metafile/metafile.h"
#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/fileformats.h"
#include "core/kxview.h"
#include "core/sysutils.h"
#include "io/kestrixio.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// The size rule: negative sides follow the metafile's aspect, both negative its own size;
// sides above 16000 are reduced keeping the aspect. False for a size of 0 (or beyond the
// pixel limit), before any division by a side of 0.
bool DrawingSize(const TMetafile& M, int Width, int Height, int& W, int& H)
{
    const int64_t mw = M.GetWidth(), mh = M.GetHeight();
    if (mw <= 0 || mh <= 0)
        return false;
    int64_t w = Width, h = Height;
    if (Width < 0 && Height >= 0)
        w = h * mw / mh;
    else if (Height < 0 && Width >= 0)
        h = w * mh / mw;
    else if (Width < 0 && Height < 0) {
        w = mw;
        h = mh;
    }
    if (w <= 0 || h <= 0)
        return false;
    if (w > 16000 || h > 16000) {
        if (w < h) {
            w = w * 16000 / h;
            h = 16000;
        } else {
            h = h * 16000 / w;
            w = 16000;
        }
    }
    if (w <= 0 || h <= 0 || w * h > kxgMaxImagePixels)
        return false;
    W = static_cast<int>(w);
    H = static_cast<int>(h);
    return true;
}

// The metafile on a W x H picture filled with Fill; false when records were skipped and
// nothing was drawn (a drawing of records outside the played set only).
bool Render(TMetafile& M, int W, int H, TColor Fill, QImage& Out)
{
    Out = QImage(W, H, QImage::Format_RGB32);
    Out.fill(QColor(Fill & 0xFF, (Fill >> 8) & 0xFF, (Fill >> 16) & 0xFF));
    TCanvas canvas(&Out);
    const bool drew = M.Draw(canvas, TRect{0, 0, W, H});
    return drew || !M.GetSkipped();
}

// The format a metafile's name says it is; 0 when it says neither.
int MetafileFormatOf(const std::string& FileName)
{
    const std::string ext = Kxcoreutils::KXAsciiLower(Kestrixio::KXExtractFileExt(FileName));
    return ext == "wmf" ? ioWMF : ext == "emf" ? ioEMF : 0;
}

}  // namespace

bool TKestrixIO::OpenMetafile(const std::string& FileName, int Width, int Height, TMetafile& Meta, bool Load)
{
    if (Load)
        SetLoadFailure("");
    Aborting = false;
    if (Width == 0 || Height == 0) {
        DoFinishWork();
        return false;
    }
    if (!MakeConsistentBitmap({})) {
        if (Load)
            ReadNothing(CannotRead(FileName) + "there is no image to read it into");
        else
            DoFinishWork();
        return false;
    }
    // The file is read and checked before anything of ours changes; a damaged or
    // unreadable one sets Aborting and raises after the end report.
    try {
        TFileStream file(FileName, fmOpenRead);
        // Only an import is a load: a failed merge gives no load a reason.
        std::optional<TLoadScope> scope;
        if (Load)
            scope.emplace(*this, FileName, &file, MetafileFormatOf(FileName));
        try {
            Meta.LoadFromStream(&file);
        } catch (...) {
            Aborting = true;
            if (Load && Meta.GetCutShort())
                ReaderRefused(Kestrixio::kxCutShort);
            DoFinishWork();
            throw;
        }
    } catch (const EFOpenError& e) {
        Aborting = true;
        if (Load)
            NoteOpenFailure(FileName, e);
        DoFinishWork();
        throw;
    }
    return true;
}

void TKestrixIO::ImportMetafile(const std::string& FileName, int Width, int Height, bool WithAlpha)
{
    if (StartJob(kxImportMetaFile,
                 [this, FileName, Width, Height, WithAlpha] { ImportMetafile(FileName, Width, Height, WithAlpha); }))
        return;
    TMetafile meta;
    if (!OpenMetafile(FileName, Width, Height, meta, true))
        return;
    int w = 0, h = 0;
    QImage picture, keyed;
    constexpr TColor kKey = 0x010203;  // red 3, green 2, blue 1
    if (!DrawingSize(meta, Width, Height, w, h)) {
        ReadNothing(CannotRead(FileName) + "its drawing has no size");
        return;
    }
    if (!Render(meta, w, h, GetReBackground(), picture) || (WithAlpha && !Render(meta, w, h, kKey, keyed))) {
        ReadNothing(CannotRead(FileName) + "it holds nothing that is drawn");
        return;
    }
    FParams->ResetInfo();
    FParams->FILENAME = FileName;
    FParams->FILETYPE = meta.GetEnhanced() ? ioEMF : ioWMF;
    FParams->BITSPERSAMPLE = 8;
    FParams->SAMPLESPERPIXEL = 3;
    FParams->WIDTH = w;
    FParams->HEIGHT = h;
    FParams->SetDpiX(gDefaultDPIX);
    FParams->SetDpiY(gDefaultDPIY);
    FParams->FreeColorMap();
    SetViewDPI();
    FBitmap->RemoveAlphaChannel();
    FBitmap->Allocate(w, h, kx24RGB);
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        uint8_t* dst = FBitmap->GetRow(y);
        for (int x = 0; x < w; ++x) {
            dst[x * 3] = static_cast<uint8_t>(qBlue(src[x]));
            dst[x * 3 + 1] = static_cast<uint8_t>(qGreen(src[x]));
            dst[x * 3 + 2] = static_cast<uint8_t>(qRed(src[x]));
        }
    }
    if (WithAlpha) {
        // What the drawing left at the key colour is transparent (a drawn pixel of that
        // very colour too).
        TKXBitmap* alpha = FBitmap->GetAlphaChannel();
        for (int y = 0; y < h; ++y) {
            const auto* k = reinterpret_cast<const QRgb*>(keyed.constScanLine(y));
            uint8_t* a = alpha->GetRow(y);
            for (int x = 0; x < w; ++x)
                a[x] = qRed(k[x]) == 3 && qGreen(k[x]) == 2 && qBlue(k[x]) == 1 ? 0 : 255;
        }
        alpha->SyncFull();
    }
    Update();
    DoFinishWork();
}

void TKestrixIO::MergeMetafile(const std::string& FileName, int X, int Y, int Width, int Height)
{
    TMetafile meta;
    if (!OpenMetafile(FileName, Width, Height, meta, false))
        return;
    meta.SetTransparent(true);
    int w = 0, h = 0;
    if (!DrawingSize(meta, Width, Height, w, h)) {
        Aborting = true;
        DoFinishWork();
        return;
    }
    if (FBitmap->GetPixelFormat() != kx24RGB)
        FBitmap->ConvertToPixelFormat(kx24RGB);
    // The image's area under the drawing (what lies outside the image stays outside).
    QImage area(w, h, QImage::Format_RGB32);
    area.fill(Qt::white);
    const int iw = FBitmap->GetWidth(), ih = FBitmap->GetHeight();
    auto inside = [&](int x, int y) { return x + X >= 0 && x + X < iw && y + Y >= 0 && y + Y < ih; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (inside(x, y)) {
                const uint8_t* p = FBitmap->GetRow(y + Y) + (x + X) * 3;
                area.setPixel(x, y, qRgb(p[2], p[1], p[0]));
            }
    TCanvas canvas(&area);
    meta.Draw(canvas, TRect{0, 0, w, h});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (inside(x, y)) {
                const QRgb c = area.pixel(x, y);
                uint8_t* p = FBitmap->GetRow(y + Y) + (x + X) * 3;
                p[0] = static_cast<uint8_t>(qBlue(c));
                p[1] = static_cast<uint8_t>(qGreen(c));
                p[2] = static_cast<uint8_t>(qRed(c));
            }
    Update();
    DoFinishWork();
}
