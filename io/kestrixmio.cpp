// TKestrixMIO: attachment to the thumbnail view, the per-image records kept in step with
// it, dispatch by file name and content, the file dialogs, parameter previews and printing.
#include "io/kestrixmio.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <utility>

#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/sysutils.h"
#include "io/dialoghook.h"
#include "io/kestrixio.h"
#include "io/mviewhost.h"
#include "io/printforms.h"
#include "platform/exceptions.h"
#include "platform/printer.h"
#include "platform/stream.h"

namespace {

using Kxcoreutils::KXAsciiLower;

// The lower-case extension with its dot; "" when the name has none.
std::string LowerExt(const std::string& FileName)
{
    const size_t slash = FileName.find_last_of('/');
    const size_t dot = FileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return KXAsciiLower(FileName.substr(dot));
}

}  // namespace

namespace Kestrixio {

TKXPaintLock::TKXPaintLock(TKXView* View) : FView(View)
{
    if (FView)
        FView->LockPaint();
}

TKXPaintLock::~TKXPaintLock()
{
    if (FView)
        FView->UnLockPaint();
}

}  // namespace Kestrixio

TKestrixMIO::TKestrixMIO() : FTWainParams(std::make_unique<TKXTWainParams>(this, true))
{
    FTWainParams->FindWindow = [this] { return FindWindow(); };
}

TKestrixMIO::~TKestrixMIO()
{
    AcquireClose();
    FTWainParams.reset();
    Unregister();
    while (!FParams.empty())
        FParams.pop_back();
}

// ---------------------------------------------------------------------------
// Attachment and the records

void TKestrixMIO::Unregister()
{
    if (FView && FChangeHandle > 0)
        FView->RemoveBitmapChangeEvent(FChangeHandle);
    FChangeHandle = -1;
}

void TKestrixMIO::SetAttachedMView(TKXView* View)
{
    Unregister();
    FView = View;
    FHost = View ? dynamic_cast<IKXMViewHost*>(View) : nullptr;
    FPendingSync = false;
    if (!View)
        return;
    FChangeHandle = View->RegisterBitmapChangeEvent([this](TObject* Sender, bool Destroying) {
        OnBitmapChange(Sender, Destroying);
    });
    if (FHost)
        while (static_cast<int>(FParams.size()) < FHost->MViewImageCount())
            InsertIOParam(static_cast<int>(FParams.size()));
}

void TKestrixMIO::OnBitmapChange(TObject*, bool Destroying)
{
    if (Destroying) {
        // The view goes with its registrations.
        FView = nullptr;
        FHost = nullptr;
        FChangeHandle = -1;
        return;
    }
    if (!FHost)
        return;
    int op = 0, idx = 0, p1 = 0;
    FHost->MViewLastOp(op, idx, p1);
    switch (op) {
    case 1: InsertIOParam(idx); break;
    case 2: RemoveIOParam(idx); break;
    case 3: MoveIOParams(idx, p1); break;
    case 4: SwapIOParams(idx, p1); break;
    default: break;
    }
    if (op != 0)
        SyncCount();
    else if (static_cast<int>(FParams.size()) != FHost->MViewImageCount())
        FPendingSync = true;  // in step again after the operation, or at the next use
}

void TKestrixMIO::SyncCount()
{
    FPendingSync = false;
    if (!FHost)
        return;
    const int n = std::max(FHost->MViewImageCount(), 0);
    while (static_cast<int>(FParams.size()) > n)
        FParams.pop_back();
    while (static_cast<int>(FParams.size()) < n)
        InsertIOParam(static_cast<int>(FParams.size()));
}

TIOParamsVals* TKestrixMIO::GetParams(int Index)
{
    if (FPendingSync)
        SyncCount();
    if (Index < 0 || Index >= static_cast<int>(FParams.size()))
        return nullptr;
    return FParams[static_cast<size_t>(Index)].get();
}

int TKestrixMIO::GetParamsCount()
{
    if (FPendingSync)
        SyncCount();
    return static_cast<int>(FParams.size());
}

void TKestrixMIO::InsertIOParam(int Index)
{
    auto rec = std::make_unique<TIOParamsVals>();
    const int count = static_cast<int>(FParams.size());
    if (Index < 0)
        Index = 0;
    // A new image inherits its neighbour's writing choices, not its delay or metadata.
    if (count > 0)
        rec->AssignCompressionInfo(FParams[static_cast<size_t>(std::min(Index, count - 1))].get());
    if (Index >= count)
        FParams.push_back(std::move(rec));
    else
        FParams.insert(FParams.begin() + Index, std::move(rec));
}

void TKestrixMIO::RemoveIOParam(int Index)
{
    if (Index < 0 || Index >= static_cast<int>(FParams.size()))
        return;
    FParams.erase(FParams.begin() + Index);
}

void TKestrixMIO::MoveIOParams(int Index, int NewIndex)
{
    const int count = static_cast<int>(FParams.size());
    if (Index < 0 || Index >= count || NewIndex < 0 || Index == NewIndex)
        return;
    std::unique_ptr<TIOParamsVals> rec = std::move(FParams[static_cast<size_t>(Index)]);
    FParams.erase(FParams.begin() + Index);
    if (NewIndex < static_cast<int>(FParams.size()))
        FParams.insert(FParams.begin() + NewIndex, std::move(rec));
    else
        FParams.push_back(std::move(rec));
}

void TKestrixMIO::SwapIOParams(int Index1, int Index2)
{
    const int count = static_cast<int>(FParams.size());
    if (Index1 < 0 || Index1 >= count || Index2 < 0 || Index2 >= count)
        return;
    std::swap(FParams[static_cast<size_t>(Index1)], FParams[static_cast<size_t>(Index2)]);
}

void TKestrixMIO::DuplicateCompressionInfo()
{
    if (GetParamsCount() < 2)
        return;
    TIOParamsVals choices;
    choices.AssignCompressionInfo(FParams[0].get());
    for (size_t i = 1; i < FParams.size(); ++i)
        FParams[i]->AssignCompressionInfo(&choices);
}

// ---------------------------------------------------------------------------
// Shared steps

TProgressRec TKestrixMIO::MakeProgress(bool WithEvents)
{
    TProgressRec p;
    if (WithEvents && OnProgress)
        p.OnProgress = OnProgress;
    p.Sender = this;
    p.Aborting = &Aborting;
    p.OnRefuse = RefuseSink();
    p.RowsWritten = RowsSink();
    return p;
}

int TKestrixMIO::InsertionIndex()
{
    if (!FHost)
        return 0;
    const int sel = FHost->MViewSelectedIndex();
    const int count = FHost->MViewImageCount();
    return sel >= 0 && sel < count ? sel : count;
}

void TKestrixMIO::Update()
{
    if (!FView)
        return;
    FView->Update();
    FView->ImageChange();
}

void TKestrixMIO::DoFinishWork()
{
    // A load that stopped without saying why is given the plain reason first.
    ExplainLoad(Aborting);
    // A handler may start a load of its own, whose records name its own file.
    const std::string web = std::exchange(FWebAddress, std::string());
    if (OnProgress)
        OnProgress(this, 100);
    if (OnFinishWork)
        OnFinishWork(this);
    FWebAddress = web;
}

void TKestrixMIO::CheckDPI(TIOParamsVals* Params)
{
    if (!Params)
        return;
    if (Params->DPIX < 2)
        Params->SetDpiX(gDefaultDPIX);
    if (Params->DPIY < 2)
        Params->SetDpiY(gDefaultDPIY);
}

void TKestrixMIO::CannotStart(const std::string& Why)
{
    Aborting = true;
    SetLoadFailure(Why);
}

void TKestrixMIO::LoadFileWith(const std::string& FileName, int Format, void (TKestrixMIO::*Loader)(TStream*))
{
    SetLoadFailure("");
    if (!FHost) {
        CannotStart(CannotRead(FileName) + "there is no view to read it into");
        return;
    }
    Aborting = true;  // until the file is open
    std::unique_ptr<TFileStream> f;
    try {
        f = std::make_unique<TFileStream>(FileName, fmOpenRead);
    } catch (const std::exception& e) {
        NoteOpenFailure(FileName, e);
        throw;
    }
    const TLoadScope scope(*this, FileName, f.get(), Format);
    (this->*Loader)(f.get());
}

void TKestrixMIO::LoadStreamWith(TStream* Stream, int Format, void (TKestrixMIO::*Loader)(TStream*))
{
    SetLoadFailure("");
    if (!FHost || !Stream) {
        CannotStart(Stream ? "Cannot read the stream: there is no view to read it into"
                           : "Cannot read: there is no stream");
        return;
    }
    const TLoadScope scope(*this, "", Stream, Format);
    (this->*Loader)(Stream);
}

void TKestrixMIO::LoadPages(TStream* Stream, int FileType, const TKXPageReader& Read)
{
    IKXMViewHost* host = FHost;
    {
        const Kestrixio::TKXPaintLock lock(FView);
        Aborting = false;
        TProgressRec progress = MakeProgress(false);
        const int64_t P = Stream->GetPosition();
        int k = InsertionIndex();
        for (int i = 0;; ++i) {
            host->MViewInsertImage(k);
            TIOParamsVals* rec = GetParams(k);
            if (!rec) {  // the view did not take the item
                Aborting = true;
                break;
            }
            auto frame = std::make_unique<TKXBitmap>();
            int pages = 0;
            StartPicture();
            FlagErrors([&] {
                Stream->SetPosition(P);
                rec->SetImageIndex(i);
                pages = Read(Stream, i, frame.get(), rec, progress);
                CheckDPI(rec);
                AdjustFrameDPI(frame, rec);
            });
            // The frame goes at the end of the turn: the view keeps it without a second copy.
            if (!KeepLoadedFrame(k, rec, FileType, pages, frame.get()) || !StoreFrame(k, frame.get(), true))
                break;
            host->MViewSetDelayTime(k, 100);
            if (OnProgress)
                OnProgress(this, static_cast<int>(int64_t(i) * 100 / pages));
            if (Aborting || i + 1 >= pages)
                break;
            ++k;
        }
        Update();
    }
    DoFinishWork();
}

bool TKestrixMIO::WriteFrames(const TKXFrameWriter& Write)
{
    IKXMViewHost* host = FHost;
    const int count = host ? host->MViewImageCount() : 0;
    if (count < 1) {
        Aborting = true;
        return false;
    }
    SyncCount();
    TProgressRec progress = MakeProgress(false);
    TKXBitmap work;
    for (int i = 0; i < count && !Aborting; ++i) {
        TIOParamsVals* rec = FParams[static_cast<size_t>(i)].get();
        rec->SetImageIndex(i);
        FlagSaveErrors([&] {
            host->MViewCopyImage(i, &work);
            work.DitherMethod = DefaultDitherMethod;
            Write(i, &work, rec, progress);
        });
        if (OnProgress)
            OnProgress(this, static_cast<int>(100.0 / count * i));
    }
    return !Aborting;
}

void TKestrixMIO::SaveStreamWith(TStream* Stream, bool (TKestrixMIO::*Writer)(TStream*))
{
    Aborting = false;
    FSaveFailure.clear();
    if (!Stream || !(this->*Writer)(Stream)) {
        Aborting = true;
        NoteWriteFailure(Stream);
    }
    DoFinishWork();
}

void TKestrixMIO::SaveFileWith(const std::string& FileName, bool (TKestrixMIO::*Writer)(TStream*))
{
    Aborting = false;
    FSaveFailure.clear();
    if (!FHost || FHost->MViewImageCount() < 1) {
        Aborting = true;
        DoFinishWork();
        return;
    }
    const TSaveTargetScope target(FSaveTarget, FileName);
    try {
        SaveThroughSafeFile(FileName, [&](TStream* S) { return (this->*Writer)(S); });
    } catch (const std::exception&) {
        Aborting = true;
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

void TKestrixMIO::FlagErrors(const std::function<void()>& Step)
{
    try {
        Step();
    } catch (const Exception& e) {
        Aborting = true;
        ReaderRefused(e.what());
    } catch (const std::bad_alloc&) {
        Aborting = true;
        ReaderRefused("there is no memory to read it");
    } catch (const std::exception& e) {
        Aborting = true;
        ReaderRefused(e.what());
    }
}

void TKestrixMIO::FlagSaveErrors(const std::function<void()>& Step)
{
    try {
        Step();
    } catch (const Exception& e) {
        Aborting = true;
        NoteSaveFailure(SaveFailureOf(e.what()));
    } catch (const std::bad_alloc&) {
        Aborting = true;
        NoteSaveFailure(SaveFailureOf(EOutOfMemory().what()));
    }
}

std::string TKestrixMIO::SaveFailureOf(const std::string& What) const
{
    if (FSaveTarget.empty())
        return What;
    // A stream error ends in the system's reason after the file it names ("Cannot write
    // "<file>": File too large"): the reason is kept, the file named is the one saved.
    const size_t named = What.rfind("\": ");
    return "Cannot write \"" + FSaveTarget + "\": " + (named == std::string::npos ? What : What.substr(named + 3));
}

bool TKestrixMIO::CopyFrameForSave(int Index, TKXBitmap* Work)
{
    bool copied = false;
    FlagSaveErrors([&] {
        FHost->MViewCopyImage(Index, Work);
        copied = true;
    });
    return copied;
}

void TKestrixMIO::AdjustFrameDPI(std::unique_ptr<TKXBitmap>& Frame, TIOParamsVals* Rec)
{
    // A page cut short is kept with its rows: it is adjusted as the whole pages are.
    if (!AutoAdjustDPI || Frame->GetWidth() < 1 || Frame->GetHeight() < 1)
        return;
    TKXBitmap* adjusted = Kestrixio::KXAdjustDPI(Frame.get(), Rec, FilteredAdjustDPI);
    if (adjusted != Frame.get())
        Frame.reset(adjusted);
}

bool TKestrixMIO::KeepLoadedFrame(int Index, TIOParamsVals* Rec, int FileType, int Count, TKXBitmap* Frame)
{
    Rec->SetImageIndex(Index);
    Rec->FILETYPE = FileType;
    Rec->FILENAME = FWebAddress;
    if (Count >= 1 && Frame->GetWidth() >= 1 && Frame->GetHeight() >= 1 && (!Aborting || HoldsRows(Frame)))
        return true;
    FHost->MViewDeleteImage(Index);
    Aborting = true;  // a reader that counted no image, or gave none or no row of one, read nothing
    return false;
}

bool TKestrixMIO::StoreFrame(int Index, TKXBitmap* Frame, bool Dropped)
{
    bool stored = false;
    FlagErrors([&] {
        if (Dropped)
            FHost->MViewHandOverImage(Index, Frame);
        else
            FHost->MViewStoreImage(Index, Frame);
        stored = true;
    });
    if (stored)
        return true;
    Aborting = true;
    FHost->MViewDeleteImage(Index);
    return false;
}

// ---------------------------------------------------------------------------
// Dispatch

void TKestrixMIO::SaveToFile(const std::string& FileName)
{
    FSaveFailure.clear();
    if (Kxcoreutils::KXTrim(FileName).empty()) {
        Aborting = true;
        return;
    }
    Aborting = false;
    if (LowerExt(FileName) == ".avi") {
        SaveToFileAVI(FileName, "");
        return;
    }
    switch (Kestrixio::KXBuiltInFormatOfExt(Kestrixio::KXExtractFileExt(FileName), true)) {
    case ioGIF: SaveToFileGIF(FileName); break;
    case ioTIFF: SaveToFileTIFF(FileName); break;
    case ioPS: SaveToFilePS(FileName); break;
    case ioPDF: SaveToFilePDF(FileName); break;
    case ioDCX: SaveToFileDCX(FileName); break;
    default:  // no many-image writer for it: nothing is written
        Aborting = true;
        FSaveFailure = "An animation is saved as .gif, .avi, .tif, .dcx, .ps or .pdf";
    }
}

void TKestrixMIO::LoadFromFile(const std::string& FileName) { LoadNamed(FileName, 0); }

void TKestrixMIO::LoadNamed(const std::string& FileName, int FormatId)
{
    SetLoadFailure("");
    if (Kxcoreutils::KXTrim(FileName).empty()) {
        CannotStart("Cannot read: the file name is empty");
        return;
    }
    if (KXAsciiLower(FileName.substr(0, 7)) == "http://") {
        LoadFromURL(FileName);
        return;
    }
    Aborting = false;
    const std::string ext = LowerExt(FileName);
    LoadByExtension(FileName, ext, Kestrixio::KXFileFormatGetInfo2(ext) ? 0 : FormatId);
}

void TKestrixMIO::LoadByExtension(const std::string& FileName, const std::string& Ext, int FormatId)
{
    if (Ext == ".gif") {
        LoadFromFileGIF(FileName);
    } else if (Kestrixio::KXBuiltInFormatOfExt(Ext, false) == ioTIFF) {
        LoadFromFileTIFF(FileName);
    } else if (Ext == ".avi") {
        LoadFromFileAVI(FileName);
    } else if (Ext == ".ico") {
        LoadFromFileICO(FileName);
    } else if (Ext == ".dcx") {
        LoadFromFileDCX(FileName);
    } else if (const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo2(Ext); FHost && row && row->ReadProc) {
        LoadOneImage(FileName, FormatId);
    } else if (const PKXFileFormatInfo named = Kestrixio::KXFileFormatGetInfo(FormatId);
               FHost && FormatId != 0 && named && named->ReadProc) {
        LoadOneImage(FileName, FormatId);  // a name with no ending, or another's: the format the caller named
    } else {
        LoadFromMediaFile(FileName);
    }
}

void TKestrixMIO::LoadOneImage(const std::string& FileName, int FormatId)
{
    const int k = InsertionIndex();
    FHost->MViewInsertImage(k);
    std::string why;
    try {
        if (!FHost->MViewSetImageFromFile(k, FileName, FormatId, FWebAddress, why)) {
            Aborting = true;
            NoteLoadFailure(why.empty() ? CannotRead(FileName) + "it holds no picture" : why);
        }
    } catch (const std::exception& e) {
        // The view could not keep the picture (its file refused to grow).
        Aborting = true;
        NoteLoadFailure(CannotRead(FileName) + e.what());
    }
    Update();
    DoFinishWork();
}

void TKestrixMIO::LoadFromFileFormat(const std::string& FileName, int FormatId)
{
    switch (FormatId) {
    case ioTIFF: LoadFromFileTIFF(FileName); break;
    case ioGIF: LoadFromFileGIF(FileName); break;
    case ioICO: LoadFromFileICO(FileName); break;
    case ioAVI: LoadFromFileAVI(FileName); break;
    case ioDCX: LoadFromFileDCX(FileName); break;
    default: LoadNamed(FileName, FormatId); break;
    }
}

void TKestrixMIO::LoadFromFileAuto(const std::string& FileName)
{
    // A file cut short goes by the mark it starts with where its content is not found whole.
    const int id = Kestrixio::FindFileFormatOrMark(FileName);
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(id);
    // A picture of one image is read as the format found, whatever the name's ending says
    // (LoadFromFileFormat would go by the ending); the formats of many images have
    // loaders of their own.
    if (FHost && row && row->ReadProc && id != ioTIFF && id != ioGIF && id != ioICO && id != ioDCX) {
        SetLoadFailure("");
        Aborting = false;
        LoadOneImage(FileName, id);
    } else if (id != 0) {
        LoadFromFileFormat(FileName, id);
    } else {
        LoadFromFile(FileName);
    }
}

// ---------------------------------------------------------------------------
// Dialogs

std::string TKestrixMIO::ExecuteOpenDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                           bool AlwaysAnimate, int32_t FilterIndex, const std::string& ExtendedFilters)
{
    IKXFileDialogs* dialogs = Kestrixio::KXGetFileDialogs();
    if (!dialogs)
        return "";
    const TKXFileDialogRequest r = Kestrixio::KXMakeFileDialogRequest(
        InitialDir, InitialFileName, AlwaysAnimate, FilterIndex, ExtendedFilters, AutoAdjustDPI, FilteredAdjustDPI,
        MsgLanguage);
    int frame = 0;
    return dialogs->ExecuteOpen(r, frame);
}

std::string TKestrixMIO::ExecuteSaveDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                           bool AlwaysAnimate, int32_t FilterIndex, const std::string& ExtendedFilters)
{
    IKXFileDialogs* dialogs = Kestrixio::KXGetFileDialogs();
    if (!dialogs)
        return "";
    const TKXFileDialogRequest r = Kestrixio::KXMakeFileDialogRequest(
        InitialDir, InitialFileName, AlwaysAnimate, FilterIndex, ExtendedFilters, AutoAdjustDPI, FilteredAdjustDPI,
        MsgLanguage);
    return dialogs->ExecuteSave(r, this);
}

// ---------------------------------------------------------------------------
// Parameter previews and printing.

bool TKestrixMIO::DoPreviews(int Index, TPreviewParams Pages)
{
    if (OnDoPreviews) {
        bool handled = false;
        OnDoPreviews(this, handled);
        if (handled)
            return true;
    }
    IKXMViewHost* host = FHost;
    IKXPreviewForms* forms = Kestrixio::KXGetPreviewForms();
    if (!host || !forms || host->MViewImageCount() < 1)
        return false;
    SyncCount();
    // With none selected the first image stands for the strip.
    const int selected = std::max(host->MViewSelectedIndex(), 0);
    TIOParamsVals* rec = GetParams(std::max(Index, 0));
    if (!rec)
        return false;
    TKXBitmap image;
    host->MViewCopyImage(selected, &image);
    if (image.GetWidth() < 1 || image.GetHeight() < 1)
        return false;
    const TKXPreviewsRequest r =
        Kestrixio::KXMakePreviewsRequest(rec, &image, false, Pages, PreviewsParams, SimplifiedParamsDialogs, 165,
                                         DefaultDitherMethod, MsgLanguage, PreviewFont);
    const bool ok = forms->ExecutePreviews(r) == kxprConfirmed;
    if (Index < 0)
        DuplicateCompressionInfo();
    Update();
    return ok;
}

bool TKestrixMIO::DoPrintPreviewDialog(const std::string& TaskName, bool PrintAnnotations, const std::string& Caption)
{
    if (AutoResetPrinter)
        Kxcoreutils::KXResetPrinter();
    IKXPrintForms* forms = Kestrixio::KXGetPrintForms();
    if (!FHost || !forms || FHost->MViewImageCount() < 1)
        return false;
    SyncCount();
    return forms->ExecuteMultiPrintForm(this, TaskName, PrintAnnotations, Caption);
}
