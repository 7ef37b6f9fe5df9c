// The processing component and the system clipboard: copy, cut and the four pastes, with the
// raw record for ourselves and a BMP and a plain image for other programs; and the
// operations on the selection as a whole (clear, crop).
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "proc/clipboard.h"
#include "proc/dibimport.h"
#include "proc/kestrixproc.h"
#include "proc/quantizer.h"
#include "proc/resample.h"

namespace {
namespace procclip {

// The clipboard, or nullptr when it cannot be opened: no application with a GUI.
QClipboard* OpenClipboard()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    return QGuiApplication::clipboard();
}

// Places the image of the rectangle as a BMP (and as an image for other programs) and,
// when Raw is given, its raw record. False when the clipboard cannot be opened or there is
// nothing to place.
bool Place(TKXBitmap* Image, TKXBitmap* Raw)
{
    QClipboard* cb = OpenClipboard();
    if (!cb || !Image)
        return false;
    const std::vector<uint8_t> bmp = Kestrixproc::KXDibToBMPFile(Kestrixproc::_CopyBitmaptoDIBEx(Image, 0, 0, 0, 0));
    if (bmp.empty())
        return false;
    auto mime = std::make_unique<QMimeData>();
    const QByteArray bmpBytes(reinterpret_cast<const char*>(bmp.data()), static_cast<qsizetype>(bmp.size()));
    mime->setData(Kestrixproc::KXDIBCLIPFORMAT_NAME, bmpBytes);
    const QImage plain = QImage::fromData(bmpBytes, "BMP");
    if (!plain.isNull())
        mime->setImageData(plain);
    if (Raw) {
        const int64_t size = Raw->CalcRAWSize();
        if (size > 0 && size <= INT32_MAX) {
            QByteArray raw(static_cast<qsizetype>(size), Qt::Uninitialized);
            if (Raw->SaveRAWToBufferOrStream(raw.data(), size, nullptr))
                mime->setData(Kestrixproc::KXRAWCLIPFORMAT_NAME, raw);
        }
    }
    cb->setMimeData(mime.release());
    return true;
}

// Another program's image: kx1g when it has one bit per pixel, kx24RGB otherwise.
std::unique_ptr<TKXBitmap> FromQImage(const QImage& Source)
{
    if (Source.isNull() || int64_t(Source.width()) * Source.height() > kxgMaxImagePixels)
        return nullptr;
    const int w = Source.width(), h = Source.height();
    if (Source.depth() == 1) {
        const QImage mono = Source.convertToFormat(QImage::Format_Mono);
        auto b = std::make_unique<TKXBitmap>(w, h, kx1g);
        const bool whiteFirst = mono.colorCount() > 0 && qGray(mono.color(0)) >= 128;
        for (int y = 0; y < h; ++y) {
            uint8_t* d = b->GetScanLine(y);
            const uchar* s = mono.constScanLine(y);
            for (int i = 0; i < (w + 7) / 8; ++i)
                d[i] = whiteFirst ? static_cast<uint8_t>(~s[i]) : s[i];
        }
        return b;
    }
    const QImage rgb = Source.convertToFormat(QImage::Format_RGB888);
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y) {
        uint8_t* d = b->GetScanLine(y);
        const uchar* s = rgb.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            d[3 * x] = s[3 * x + 2];
            d[3 * x + 1] = s[3 * x + 1];
            d[3 * x + 2] = s[3 * x];
        }
    }
    return b;
}

// A BMP file's pixels through our decoder; nullptr when it is refused.
std::unique_ptr<TKXBitmap> FromBMP(const QByteArray& File)
{
    const auto* p = reinterpret_cast<const uint8_t*>(File.constData());
    const int64_t size = File.size();
    if (size < 14 + 40 || p[0] != 'B' || p[1] != 'M')
        return nullptr;
    const int64_t offBits = int64_t(p[10]) | int64_t(p[11]) << 8 | int64_t(p[12]) << 16 | int64_t(p[13]) << 24;
    auto b = std::make_unique<TKXBitmap>();
    // The file header says where the rows start; when it points nowhere sensible the rows
    // are taken to follow the table.
    const bool apart = offBits >= 14 + 40 && offBits < size;
    if (Kestrixproc::_CopyDIB2BitmapEx(p + 14, size - 14, b.get(), apart ? p + offBits : nullptr,
                                       apart ? size - offBits : 0) <= 0)
        return nullptr;
    return b;
}

// The clipboard's image decoded into a new image: the raw record, else the BMP, else
// another program's image. Raw tells which one it was. nullptr when there is none or it does
// not decode.
std::unique_ptr<TKXBitmap> FetchAny(bool& Raw)
{
    Raw = false;
    QClipboard* cb = OpenClipboard();
    const QMimeData* mime = cb ? cb->mimeData() : nullptr;
    if (!mime)
        return nullptr;
    if (mime->hasFormat(Kestrixproc::KXRAWCLIPFORMAT_NAME)) {
        const QByteArray data = mime->data(Kestrixproc::KXRAWCLIPFORMAT_NAME);
        auto b = std::make_unique<TKXBitmap>();
        if (b->LoadRAWFromBufferOrStream(data.constData(), data.size(), nullptr) && !b->IsEmpty()) {
            Raw = true;
            return b;
        }
    }
    if (mime->hasFormat(Kestrixproc::KXDIBCLIPFORMAT_NAME))
        if (auto b = FromBMP(mime->data(Kestrixproc::KXDIBCLIPFORMAT_NAME)))
            return b;
    if (mime->hasImage())
        return FromQImage(qvariant_cast<QImage>(mime->imageData()));
    return nullptr;
}

std::unique_ptr<TKXBitmap> Fetch(bool& Raw)
{
    // A payload too large for the image record (or for memory) is one that does not decode.
    try {
        return FetchAny(Raw);
    } catch (const std::exception&) {
        Raw = false;
        return nullptr;
    }
}

void CopyPalette(TKXBitmap* From, TKXBitmap* To)
{
    for (int i = 0; i < std::min(From->GetPaletteLen(), To->GetPaletteLen()); ++i)
        To->SetPalette(i, From->GetPalette(i));
}

// A W x H image in Source's format and palette, filled with Background.
std::unique_ptr<TKXBitmap> BackgroundBox(TKXBitmap* Source, int W, int H, TColor Background)
{
    auto box = std::make_unique<TKXBitmap>(W, H, Source->GetPixelFormat());
    CopyPalette(Source, box.get());
    box->Fill(Background);
    return box;
}

// The active selection of a processor: its rectangle (limited to the image, x2 and y2
// exclusive) and mask.
struct TSelection {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TKXMask* Mask = nullptr;
    bool Get(TKestrixProc& Proc)
    {
        TPoint* poly = nullptr;
        int n = 0;
        return Proc.GetReSel(x1, y1, x2, y2, poly, n, Mask) && Mask && !Mask->IsEmpty() && x2 > x1 && y2 > y1;
    }
};

// The mask's corner moved to the selection rectangle's for one copy (the copies through a
// mask take their source or target origin from it), put back afterwards.
class TMaskCorner {
public:
    TMaskCorner(TKXMask* Mask, int X, int Y) : FMask(Mask), FX(Mask->X1), FY(Mask->Y1)
    {
        Mask->X1 = X;
        Mask->Y1 = Y;
    }
    ~TMaskCorner()
    {
        FMask->X1 = FX;
        FMask->Y1 = FY;
    }
    TMaskCorner(const TMaskCorner&) = delete;
    TMaskCorner& operator=(const TMaskCorner&) = delete;

private:
    TKXMask* FMask;
    int32_t FX, FY;
};

// Pasted pixels in the format of the image they go into (a palette image takes the nearest
// entries of its own palette), so the copies that need equal formats can take them.
void MatchFormat(TKXBitmap* Pasted, TKXBitmap* Target)
{
    const TKXPixelFormat f = Target->GetPixelFormat();
    if (Pasted->GetPixelFormat() == f)
        return;
    if (f != kx8p) {
        Pasted->ConvertToPixelFormat(f);
        return;
    }
    Pasted->ConvertToPixelFormat(kx24RGB);
    const int n = std::clamp(Target->GetPaletteLen(), 0, 256);
    std::vector<TRGB> palette(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        palette[static_cast<size_t>(i)] = Target->GetPalette(i);
    TKXBitmap indexed(Pasted->GetWidth(), Pasted->GetHeight(), kx8p);
    for (int i = 0; i < n; ++i)
        indexed.SetPalette(i, palette[static_cast<size_t>(i)]);
    for (int y = 0; y < Pasted->GetHeight(); ++y) {
        std::vector<TRGB> row(static_cast<size_t>(Pasted->GetWidth()));
        std::memcpy(row.data(), Pasted->GetScanLine(y), row.size() * 3);
        uint8_t* d = indexed.GetScanLine(y);
        for (size_t x = 0; x < row.size(); ++x)
            d[x] = static_cast<uint8_t>(Kestrixproc::_GetSimilColor(palette.data(), n, row[x]));
    }
    std::unique_ptr<TKXBitmap> alpha;
    if (Pasted->GetHasAlphaChannel()) {
        alpha = std::make_unique<TKXBitmap>();
        alpha->Assign(Pasted->GetAlphaChannel());
    }
    Pasted->Assign(&indexed);
    if (alpha)
        Pasted->GetAlphaChannel()->Assign(alpha.get());
}

// The part of Pasted that lands inside a Width x Height image when its corner is at (X, Y):
// a copy without what lies left of or above the image (X and Y then become 0).
void ClipToImage(std::unique_ptr<TKXBitmap>& Pasted, int& X, int& Y)
{
    if (X >= 0 && Y >= 0)
        return;
    const int64_t cx = X < 0 ? -int64_t(X) : 0, cy = Y < 0 ? -int64_t(Y) : 0;
    const int64_t w = Pasted->GetWidth() - cx, h = Pasted->GetHeight() - cy;
    auto part = std::make_unique<TKXBitmap>();
    if (w > 0 && h > 0) {
        part->Allocate(static_cast<int>(w), static_cast<int>(h), Pasted->GetPixelFormat());
        CopyPalette(Pasted.get(), part.get());
        Pasted->CopyRectTo(part.get(), static_cast<int>(cx), static_cast<int>(cy), 0, 0, static_cast<int>(w),
                           static_cast<int>(h));
        if (Pasted->GetHasAlphaChannel())
            Pasted->GetAlphaChannel()->CopyRectTo(part->GetAlphaChannel(), static_cast<int>(cx), static_cast<int>(cy),
                                                  0, 0, static_cast<int>(w), static_cast<int>(h));
    }
    Pasted = std::move(part);
    X = std::max(X, 0);
    Y = std::max(Y, 0);
}

}  // namespace procclip
}  // namespace

// ---------------------------------------------------------------------------
// Copy and cut

void TKestrixProc::CopyToClipboard(bool IncludeRaw)
{
    if (!MakeConsistentBitmap({}))
        return;
    procclip::Place(FBitmap, IncludeRaw ? FBitmap : nullptr);
}

bool TKestrixProc::PlaceSelection(bool IncludeRaw, TKXMask* Mask, int x1, int y1, int x2, int y2)
{
    // The selection's box on the background colour, the selected pixels copied in.
    const auto box = procclip::BackgroundBox(FBitmap, x2 - x1, y2 - y1, GetReBackground());
    {
        const procclip::TMaskCorner corner(Mask, x1, y1);
        Mask->CopyKXBitmap(box.get(), FBitmap, true, false, false);
    }
    std::unique_ptr<TKXBitmap> raw;
    if (IncludeRaw) {
        raw = std::make_unique<TKXBitmap>();
        FBitmap->CopyWithMask1(raw.get(), Mask, 0);
    }
    return procclip::Place(box.get(), raw.get());
}

void TKestrixProc::SelCopyToClip(bool IncludeRaw)
{
    if (!MakeConsistentBitmap({}))
        return;
    procclip::TSelection sel;
    if (!sel.Get(*this)) {
        CopyToClipboard(IncludeRaw);
        return;
    }
    PlaceSelection(IncludeRaw, sel.Mask, sel.x1, sel.y1, sel.x2, sel.y2);
}

void TKestrixProc::SelCutToClip(bool IncludeRaw)
{
    if (!MakeConsistentBitmap({}))
        return;
    procclip::TSelection sel;
    // Nothing is cleared that did not reach the clipboard.
    if (!sel.Get(*this) || !PlaceSelection(IncludeRaw, sel.Mask, sel.x1, sel.y1, sel.x2, sel.y2))
        return;
    if (FAutoUndo)
        SaveUndoCaptioned("SelCutToClip", kxuImage);
    Kestrixproc::_ClearSelMaskEx(FBitmap, sel.Mask, GetReBackground());
    Update();
}

// ---------------------------------------------------------------------------
// Pastes

void TKestrixProc::PasteFromClipboard()
{
    if (!MakeConsistentBitmap({}))
        return;
    bool raw = false;
    const std::unique_ptr<TKXBitmap> pasted = procclip::Fetch(raw);
    if (!pasted)
        return;
    if (FAutoUndo)
        SaveUndoCaptioned("PasteFromClipboard", kxuImage);
    FBitmap->Assign(pasted.get());
    Update();
}

void TKestrixProc::PointPasteFromClip(int x, int y, bool MergeAlpha)
{
    if (!MakeConsistentBitmap({}))
        return;
    if (FAttachedKestrix)
        FAttachedKestrix->SelectionPointToBitmap(x, y);
    bool raw = false;
    std::unique_ptr<TKXBitmap> pasted = procclip::Fetch(raw);
    if (!pasted)
        return;
    if (FAutoUndo)
        SaveUndoCaptioned("PointPasteFromClip " + std::to_string(x) + "," + std::to_string(y), kxuImage);
    procclip::MatchFormat(pasted.get(), FBitmap);
    if (!raw) {
        pasted->CopyRectTo(FBitmap, 0, 0, x, y, pasted->GetWidth(), pasted->GetHeight());
        Update();
        return;
    }
    // Through a mask of the pasted rectangle limited to the image, so the pasted alpha goes
    // along (and, with MergeAlpha, decides which pixels land).
    const int64_t w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    procclip::ClipToImage(pasted, x, y);
    const int64_t x2 = std::min<int64_t>(int64_t(x) + pasted->GetWidth(), w) - 1;
    const int64_t y2 = std::min<int64_t>(int64_t(y) + pasted->GetHeight(), h) - 1;
    if (!pasted->IsEmpty() && x2 >= x && y2 >= y) {
        TKXMask mask;
        mask.AllocateBits(static_cast<int>(w), static_cast<int>(h), 1);
        mask.Fill(255);
        mask.X1 = x;
        mask.Y1 = y;
        mask.X2 = static_cast<int32_t>(x2);
        mask.Y2 = static_cast<int32_t>(y2);
        if (MergeAlpha && pasted->GetHasAlphaChannel())
            mask.CombineWithAlpha(pasted->GetAlphaChannel(), x, y, false);
        pasted->CopyWithMask2(FBitmap, &mask);
    }
    Update();
}

void TKestrixProc::SelPasteFromClip(bool MergeAlpha)
{
    SelPaste(MergeAlpha, false);
}

void TKestrixProc::SelPasteFromClipStretch(bool MergeAlpha)
{
    SelPaste(MergeAlpha, true);
}

void TKestrixProc::SelPaste(bool MergeAlpha, bool Stretch)
{
    if (!MakeConsistentBitmap({}))
        return;
    procclip::TSelection sel;
    if (!sel.Get(*this)) {
        PasteFromClipboard();
        return;
    }
    bool raw = false;
    const std::unique_ptr<TKXBitmap> pasted = procclip::Fetch(raw);
    if (!pasted)
        return;
    // The pasted image stretched onto the selection's box, in its own format.
    TKXBitmap stretched(sel.x2 - sel.x1, sel.y2 - sel.y1, pasted->GetPixelFormat());
    Kestrixproc::_KXBmpStretchEx(pasted.get(), &stretched);
    if (raw && pasted->GetHasAlphaChannel())
        Kestrixproc::_KXBmpStretchEx(pasted->GetAlphaChannel(), stretched.GetAlphaChannel());
    if (FAutoUndo)
        SaveUndoCaptioned(Stretch ? "SelPasteFromClipStretch" : "SelPasteFromClip", kxuImage);
    procclip::MatchFormat(&stretched, FBitmap);
    if (Stretch && !raw) {
        stretched.CopyRectTo(FBitmap, 0, 0, sel.x1, sel.y1, stretched.GetWidth(), stretched.GetHeight());
    } else {
        // The selection keeps only what the pasted alpha leaves opaque.
        if (raw && MergeAlpha && stretched.GetHasAlphaChannel())
            sel.Mask->CombineWithAlpha(stretched.GetAlphaChannel(), sel.x1, sel.y1, false);
        const procclip::TMaskCorner corner(sel.Mask, sel.x1, sel.y1);
        if (raw)
            stretched.CopyWithMask2(FBitmap, sel.Mask);
        else
            sel.Mask->CopyKXBitmap(FBitmap, &stretched, false, true, false);
    }
    Update();
}

// ---------------------------------------------------------------------------
// The selection as a whole

void TKestrixProc::Clear()
{
    if (!MakeConsistentBitmap({}))
        return;
    if (FAutoUndo)
        SaveUndoCaptioned("Clear", kxuImage);
    FBitmap->Fill(GetReBackground());
    Update();
    DoFinishWork();
}

void TKestrixProc::ClearSel()
{
    if (!MakeConsistentBitmap({}))
        return;
    if (FAutoUndo)
        SaveUndoCaptioned("ClearSel", kxuImage);
    procclip::TSelection sel;
    if (sel.Get(*this))
        Kestrixproc::_ClearSelMaskEx(FBitmap, sel.Mask, GetReBackground());
    Update();
    DoFinishWork();
}

void TKestrixProc::CropSel()
{
    if (!MakeConsistentBitmap({}))
        return;
    if (FAutoUndo)
        SaveUndoCaptioned("CropSel", kxuImage);
    procclip::TSelection sel;
    if (sel.Get(*this)) {
        const auto box = procclip::BackgroundBox(FBitmap, sel.x2 - sel.x1, sel.y2 - sel.y1, GetReBackground());
        // Outside the selection an image with alpha becomes transparent.
        if (FBitmap->GetHasAlphaChannel())
            box->GetAlphaChannel()->Fill(0);
        {
            const procclip::TMaskCorner corner(sel.Mask, sel.x1, sel.y1);
            sel.Mask->CopyKXBitmap(box.get(), FBitmap, true, false, true);
        }
        FBitmap->Assign(box.get());
        if (FBitmap->GetHasAlphaChannel()) {
            FBitmap->GetAlphaChannel()->SyncFull();
            if (FBitmap->GetAlphaChannel()->Full)
                FBitmap->RemoveAlphaChannel();
        }
    }
    Update();
    DoFinishWork();
}
