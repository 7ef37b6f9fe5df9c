// The thumbnail view's file loading: its own single-image loader with the shared load
// settings, its multi-image I/O component, and what that component asks of the view.
#include <QPointer>

#include "core/bitmap.h"
#include "core/filebuffer.h"
#include "core/imagelist.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "view/kestrixmview.h"

void TKestrixMView::TKXMIODeleter::operator()(TKestrixMIO* MIO) const
{
    delete MIO;
}

void TKestrixMView::TKXOwnIODeleter::operator()(TKestrixIO* IO) const
{
    delete IO;
}

TKestrixMIO* TKestrixMView::GetKestrixMIO()
{
    if (!FMIO) {
        FMIO.reset(new TKestrixMIO());
        FMIO->SetAttachedMView(this);
        // Reports through the view's OnProgress as it is when it reports.
        QPointer<TKestrixMView> self(this);
        FMIO->OnProgress = [self](TObject* Sender, int Percent) {
            if (TKestrixMView* v = self.data())
                if (TKXProgressEvent e = v->GetOnProgress())
                    e(Sender, Percent);
        };
    }
    return FMIO.get();
}

TKestrixIO* TKestrixMView::GetOwnIO()
{
    if (!FOwnIO)
        FOwnIO.reset(new TKestrixIO());
    return FOwnIO.get();
}

void Kxmview::KXApplyLoadSettings(TKestrixIO* IO, const TKXLoadSettings& S)
{
    TIOParamsVals* p = IO->GetParams();
    if (S.StoreType == kxtThumb) {
        p->JPEG_SCALE = ioJPEG_AUTOCALC;
        p->WIDTH = S.ThumbWidth;
        p->HEIGHT = S.ThumbHeight;
        const bool exif = S.ThumbWidth <= 200 && S.ThumbHeight <= 200 && S.UseExifThumbnails;
        p->SetJPEG_GetExifThumbnail(exif);
        p->SetRAW_GetExifThumbnail(exif);
    } else {
        p->JPEG_SCALE = ioJPEG_FULLSIZE;
    }
    p->JPEG_ENABLEADJUSTORIENTATION = S.EnableAdjustOrientation;
    p->TIFF_ENABLEADJUSTORIENTATION = S.EnableAdjustOrientation;
    if (S.HasAutoAdjustDPI)
        IO->SetAutoAdjustDPI(S.AutoAdjustDPI);
}

Kxmview::TKXLoadSettings TKestrixMView::LoadSettings() const
{
    Kxmview::TKXLoadSettings s;
    s.StoreType = FStoreType;
    s.ThumbWidth = FThumbWidth;
    s.ThumbHeight = FThumbHeight;
    s.UseExifThumbnails = FUseExifThumbnails;
    s.EnableAdjustOrientation = FEnableAdjustOrientation;
    if (FMIO) {
        s.HasAutoAdjustDPI = true;
        s.AutoAdjustDPI = FMIO->AutoAdjustDPI;
    }
    return s;
}

void TKestrixMView::StoreLoaded(int Index, TKXBitmap* Bitmap, TKestrixIO* IO)
{
    TKXImageInfo* info = GetImageInfo(Index);
    if (!info)
        return;
    TIOParamsVals* p = IO->GetParams();
    if (TIOParamsVals* rec = GetKestrixMIO()->GetParams(Index))
        rec->Assign(p);
    info->Background = IO->GetReBackground();
    SetKXBitmapEx(Index, Bitmap);
    const bool jpeg = p->FILETYPE == ioJPEG;
    SetImageOriginalWidth(Index, jpeg ? p->JPEG_ORIGINALWIDTH : p->WIDTH);
    SetImageOriginalHeight(Index, jpeg ? p->JPEG_ORIGINALHEIGHT : p->HEIGHT);
    ClearImageCache(Index);
}

bool TKestrixMView::LoadIntoItem(int Index, TKestrixIO* IO, const std::function<void(TKestrixIO*)>& Load, int& At,
                                 const std::string& WebAddress, bool* Kept)
{
    At = -1;
    if (Kept)
        *Kept = false;
    TKXImageInfo* info = GetImageInfo(Index);
    if (!info)
        return false;
    const uint64_t key = info->Key;
    TKestrixIO* io = IO;
    TKXBitmap bitmap;
    io->SetReBackground(info->Background);
    io->SetAttachedKXBitmap(&bitmap);
    io->OnProgress = OnIOProgress;
    Kxmview::KXApplyLoadSettings(io, LoadSettings());
    io->Aborting = false;  // a shared loader may keep the flag of its last frame
    try {
        Load(io);
    } catch (...) {
        io->Aborting = true;
    }
    // The copy's name reaches another file once the caller closes it.
    const bool web = !WebAddress.empty();
    if (web)
        io->GetParams()->FILENAME = WebAddress;
    // A load that ends without a picture (content nobody reads) failed too; one that stopped
    // keeps its picture only where its reader wrote a row of it.
    const bool rows = bitmap.GetWidth() > 0 && bitmap.GetHeight() > 0 && (!io->Aborting || io->HoldsRows(&bitmap));
    const bool ok = !io->Aborting && rows;
    const bool keep = !ok && rows;  // the rows a file cut short holds, flagged
    if (!ok && !keep && !web)
        DoWrongImage(&bitmap, Index);
    // The loader may have run the view's events, which may have removed or moved the item.
    At = IndexOfKey(key);
    if (At >= 0 && (ok || keep || !web))
        StoreLoaded(At, &bitmap, io);
    if (Kept)
        *Kept = keep && At >= 0;
    io->SetAttachedKXBitmap(nullptr);
    io->OnProgress = nullptr;
    return ok;
}

bool TKestrixMView::LoadAndShow(int Index, const std::function<void(TKestrixIO*)>& Load)
{
    int at = -1;
    const bool ok = LoadIntoItem(Index, GetOwnIO(), Load, at);
    if (at >= 0)
        UpdateEx(false);
    return ok;
}

bool TKestrixMView::SetImageFromFile(int Index, const std::string& FileName)
{
    return LoadAndShow(Index, [&FileName](TKestrixIO* IO) { IO->LoadFromFileAuto(FileName); });
}

bool TKestrixMView::SetImageFromStream(int Index, TStream* Stream)
{
    if (!Stream)
        return false;
    return LoadAndShow(Index, [Stream](TKestrixIO* IO) { IO->LoadFromStream(Stream); });
}

// ---- IKXMViewHost ----

int TKestrixMView::MViewImageCount()
{
    return GetImageCount();
}

int TKestrixMView::MViewSelectedIndex()
{
    return GetSelectedItem();
}

void TKestrixMView::MViewInsertImage(int Index)
{
    InsertImageEx(Index);
}

void TKestrixMView::MViewDeleteImage(int Index)
{
    DeleteImage(Index);
}

void TKestrixMView::MViewStoreImage(int Index, TKXBitmap* Bitmap)
{
    SetKXBitmapEx(Index, Bitmap);
}

void TKestrixMView::MViewHandOverImage(int Index, TKXBitmap* Bitmap)
{
    StoreItemImage(Index, Bitmap, true);
}

void TKestrixMView::MViewCopyImage(int Index, TKXBitmap* Bitmap)
{
    CopyToKXBitmap(Index, Bitmap);
}

int TKestrixMView::MViewDelayTime(int Index)
{
    return GetImageDelayTime(Index);
}

void TKestrixMView::MViewSetDelayTime(int Index, int Milliseconds)
{
    SetImageDelayTime(Index, Milliseconds);
}

void TKestrixMView::MViewSetImageBackground(int Index, TColor Color)
{
    SetImageBackground(Index, Color);
}

bool TKestrixMView::MViewSetImageFromFile(int Index, const std::string& FileName, int FormatId,
                                          const std::string& WebAddress, std::string& Why)
{
    int at = -1;
    bool kept = false;
    const bool ok = LoadIntoItem(Index, GetOwnIO(), [&](TKestrixIO* IO) {
        if (FormatId != 0)
            IO->LoadFromFileFormat(FileName, FormatId);
        else
            IO->LoadFromFileAuto(FileName);
    }, at, WebAddress, &kept);
    Why = ok ? std::string() : GetOwnIO()->GetLoadFailure();
    // A file cut short keeps the rows its reader read; any other local file that fails
    // keeps its placeholder, and a downloaded body that fails (a page that is no picture)
    // adds nothing: the item made for it goes again.
    if (!ok && !kept && !WebAddress.empty() && at >= 0)
        DeleteImage(at);
    else if (at >= 0)
        UpdateEx(false);
    return ok;
}

void TKestrixMView::MViewLastOp(int& Op, int& Index, int& P1)
{
    Op = LastOp;
    Index = LastOpIdx;
    P1 = LastOpP1;
}

int64_t TKestrixMView::MViewStoredBytes(int Width, int Height, int BitsPerPixel, bool HasAlpha)
{
    return Kxmview::KXStoredBytes(Width, Height, BitsPerPixel, HasAlpha, StoreSettings());
}

bool TKestrixMView::MViewStoreRoom(std::string& Folder, int64_t& Free, int64_t& Disk)
{
    const TKXVirtualImageList* list = GetImageList();
    const std::string& name = list->IsAllocated() ? list->GetFileName() : std::string();
    const size_t slash = name.rfind('/');
    Folder = slash == std::string::npos ? Kxcoreutils::KXTempDir() : name.substr(0, slash + 1);
    return Kxcoreutils::KXFolderRoom(Folder, Free, Disk);
}

void TKestrixMView::MViewPrepareSpace(int64_t Bytes)
{
    GetImageList()->PrepareSpace(Bytes);
}
