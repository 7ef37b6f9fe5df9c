// Scanner acquisition of the I/O components: into the working image (TKestrixIO) or as new
// images of the thumbnail view (TKestrixMIO), modal or modeless, through the acquisition
// layer installed at library start.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/sysutils.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "io/mviewhost.h"
#include "io/wialink.h"
#include "platform/sync.h"

using Kestrixio::KXGetTWain;
using Kestrixio::KXGetWia;

namespace Kestrixio {

namespace {
IKXWiaLink* gWia = nullptr;
}  // namespace

void KXSetWia(IKXWiaLink* Link) { gWia = Link; }
IKXWiaLink* KXGetWia() { return gWia; }

}  // namespace Kestrixio

namespace {

// The dialog, and the chosen name selected when it gave one.
bool SelectTWainSource(TKXTWainParams* Params, QWidget* Window)
{
    IKXTWain* t = KXGetTWain();
    if (!t || !isGuiThread())
        return false;
    std::string name;
    const bool ok = t->SelectImageSource(name, Params->Shared(), Window);
    if (ok && !name.empty())
        Params->SelectSourceByName(name);
    return ok;
}

void FocusBack(QWidget* Window)
{
    if (Window)
        Window->activateWindow();
}

}  // namespace

// ---------------------------------------------------------------------------
// TKestrixIO

QWidget* TKestrixIO::FindWindow() { return FAttachedKestrix ? Kxcoreutils::KXFindHandle(FAttachedKestrix) : nullptr; }

void TKestrixIO::DoAcquireBitmap(TKXBitmap* Bitmap, bool& Handled)
{
    if (OnAcquireBitmap)
        OnAcquireBitmap(this, Bitmap, Handled);
}

bool TKestrixIO::Acquire(TKXAcquireApi Api)
{
    if (FTWainSession)
        return true;
    if (StartJob(kxAcquire, [this, Api] { Acquire(Api); }))
        return true;
    if (IsInsideAsyncThreads())
        return AcquireFromJob(Api);
    if (!isGuiThread())
        return false;
    return SyncAcquire(Api);
}

bool TKestrixIO::AcquireFromJob(TKXAcquireApi Api)
{
    return HandToGuiThread([this, Api] { return SyncAcquire(Api); });
}

bool TKestrixIO::HandToGuiThread(std::function<bool()> Work)
{
    struct TState {
        std::mutex Lock;
        std::condition_variable Done;
        bool Started = false, Finished = false, Cancelled = false, Result = false;
    };
    auto st = std::make_shared<TState>();
    postToGuiThread([this, st, Work = std::move(Work)] {
        {
            std::lock_guard<std::mutex> g(st->Lock);
            if (st->Cancelled)
                return;
            st->Started = true;
        }
        bool r = false;
        try {
            r = Work();
        } catch (...) {
            Aborting = true;
        }
        {
            std::lock_guard<std::mutex> g(st->Lock);
            st->Result = r;
            st->Finished = true;
        }
        st->Done.notify_all();
    });
    std::unique_lock<std::mutex> l(st->Lock);
    while (!st->Finished) {
        // A hand-off not yet begun is dropped when the component aborts or someone waits
        // for the jobs (the GUI thread may be that one).
        if (!st->Started && (Aborting.load() || FJobWaiters.load() > 0)) {
            st->Cancelled = true;
            l.unlock();
            Aborting = true;
            DoFinishWork();
            return false;
        }
        st->Done.wait_for(l, std::chrono::milliseconds(5));
    }
    return st->Result;
}

bool TKestrixIO::SyncAcquire(TKXAcquireApi Api)
{
    Aborting = false;
    bool result = false;
    TProgressRec progress = MakeProgress();
    if (!MakeConsistentBitmap({})) {
        DoFinishWork();
        return false;
    }
    try {
        if (Api == kxaWIA) {
            IKXWiaLink* w = KXGetWia();
            TKXWia* wia = GetWIAParams();
            result = w && wia && w->Transfer(wia, FBitmap, false, nullptr);
        } else if (Api == kxaTWain) {
            TKXTWainParams* tw = GetTWainParams();
            tw->LastReturnCode = 0;
            tw->LastErrorText.clear();
            QWidget* window = FindWindow();
            IKXTWain* t = KXGetTWain();
            result = t && t->Acquire(FBitmap, false, nullptr, tw, FParams.get(), &progress, tw->Shared(), window,
                                     GetNativePixelFormat());
            if (result) {
                if (FAutoAdjustDPI)
                    AdjustDPI();
                if (FAttachedKestrix) {
                    FAttachedKestrix->SetDPIX(FParams->DPIX);
                    FAttachedKestrix->SetDPIY(FParams->DPIY);
                }
            }
            FocusBack(window);
        }
        Update();
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
    return result;
}

bool TKestrixIO::SelectAcquireSource(TKXAcquireApi Api)
{
    if (Api == kxaTWain)
        return SelectTWainSource(GetTWainParams(), FindWindow());
    if (Api == kxaWIA) {
        IKXWiaLink* w = KXGetWia();
        TKXWia* wia = GetWIAParams();
        return w && wia && isGuiThread() && w->ConnectToUsingDialog(wia);
    }
    return false;
}

TKXWia* TKestrixIO::GetWIAParams()
{
    if (!FWia)
        if (IKXWiaLink* w = KXGetWia()) {
            FWiaObject = w->Create(this, [this] { return FindWindow(); }, FWia);
            w->SetProgress(FWia, [this](int Percent) { return WiaOnProgress(Percent); });
        }
    return FWia;
}

bool TKestrixIO::WiaOnProgress(int Percent)
{
    DoIntProgress(this, Percent);
    return !Aborting;
}

bool TKestrixIO::AcquireOpen()
{
    IKXTWain* t = KXGetTWain();
    if (FTWainSession || !FAttachedKestrix || !t || !isGuiThread())
        return false;
    Aborting = false;
    TKXTWainParams* tw = GetTWainParams();
    tw->FreeResources();
    tw->LastReturnCode = 0;
    tw->LastErrorText.clear();
    FTWainSession = t->AcquireOpen([this] { TWCloseCallBack(); },
                                   [this](TKXBitmap* B, TIOParamsVals*& P) { TWMultiCallBack(B, P); }, tw,
                                   tw->Shared(), FParams.get(), FAttachedKestrix, GetNativePixelFormat());
    return FTWainSession != nullptr;
}

void TKestrixIO::AcquireClose()
{
    if (FTWainSession && isGuiThread())
        if (IKXTWain* t = KXGetTWain())
            t->AcquireClose(FTWainSession);
    FTWainSession = nullptr;
}

void TKestrixIO::TWCloseCallBack() { FTWainSession = nullptr; }

void TKestrixIO::TWMultiCallBack(TKXBitmap* Bitmap, TIOParamsVals*& Params)
{
    if (!MakeConsistentBitmap({}))
        return;
    bool handled = false;
    DoAcquireBitmap(Bitmap, handled);
    if (handled)
        return;
    Params = FParams.get();
    FBitmap->Assign(Bitmap);
    if (FAutoAdjustDPI)
        AdjustDPI();
    Update();
}

// ---------------------------------------------------------------------------
// TKestrixMIO

QWidget* TKestrixMIO::FindWindow() { return FView ? Kxcoreutils::KXFindHandle(FView) : nullptr; }

bool TKestrixMIO::Acquire(TKXAcquireApi Api)
{
    if (FTWainSession)
        return true;
    if (!isGuiThread())
        return false;
    Aborting = false;
    FInsertPos = InsertionIndex();
    if (Api == kxaWIA)
        return AcquireWia();
    if (Api != kxaTWain)
        return false;
    TKXTWainParams* tw = GetTWainParams();
    tw->LastReturnCode = 0;
    tw->LastErrorText.clear();
    TProgressRec progress = MakeProgress(true);
    QWidget* window = FindWindow();
    IKXTWain* t = KXGetTWain();
    bool result = false;
    try {
        result = t && t->Acquire(nullptr, true, [this](TKXBitmap* B, TIOParamsVals*& P) { TWMultiCallBack(B, P); },
                                 tw, nullptr, &progress, tw->Shared(), window, NativePixelFormat);
    } catch (...) {
        result = false;
    }
    FocusBack(window);
    return result;
}

bool TKestrixMIO::SelectAcquireSource(TKXAcquireApi Api)
{
    if (Api == kxaTWain)
        return SelectTWainSource(GetTWainParams(), FindWindow());
    if (Api == kxaWIA) {
        IKXWiaLink* w = KXGetWia();
        TKXWia* wia = GetWIAParams();
        return w && wia && w->ConnectToUsingDialog(wia);
    }
    return false;
}

TKXWia* TKestrixMIO::GetWIAParams()
{
    if (!FWia)
        if (IKXWiaLink* w = KXGetWia())
            FWiaObject = w->Create(this, [this] { return FindWindow(); }, FWia);
    return FWia;
}

// Every page of the feeder, inserted one after the other.
bool TKestrixMIO::AcquireWia()
{
    bool result = false;
    try {
        IKXWiaLink* w = KXGetWia();
        TKXWia* wia = GetWIAParams();
        if (w && wia) {
            TKXBitmap page;
            w->SetDeviceProperty(wia, 3088, 1);  // document handling: the feeder
            w->SetDeviceProperty(wia, 3096, 0);  // pages: all
            const TKXTWMultiCallBack each = [this](TKXBitmap* B, TIOParamsVals*& P) { TWMultiCallBack(B, P); };
            result = w->Transfer(wia, &page, true, &each);
        }
    } catch (...) {
        result = false;
    }
    Update();
    return result;
}

bool TKestrixMIO::AcquireOpen()
{
    IKXTWain* t = KXGetTWain();
    if (FTWainSession || !FHost || !t || !isGuiThread())
        return false;
    FInsertPos = InsertionIndex();
    Aborting = false;
    TKXTWainParams* tw = GetTWainParams();
    tw->FreeResources();
    tw->LastReturnCode = 0;
    tw->LastErrorText.clear();
    // The session describes pages in this record until the callback hands over each
    // page's own: it lives as long as the session.
    FAcquireParams = std::make_unique<TIOParamsVals>(nullptr);
    FTWainSession = t->AcquireOpen([this] { TWCloseCallBack(); },
                                   [this](TKXBitmap* B, TIOParamsVals*& P) { TWMultiCallBack(B, P); }, tw,
                                   tw->Shared(), FAcquireParams.get(), FView, NativePixelFormat);
    if (!FTWainSession)
        FAcquireParams.reset();
    return FTWainSession != nullptr;
}

void TKestrixMIO::AcquireClose()
{
    if (FTWainSession && isGuiThread())
        if (IKXTWain* t = KXGetTWain())
            t->AcquireClose(FTWainSession);
    FTWainSession = nullptr;
    FAcquireParams.reset();
}

void TKestrixMIO::TWCloseCallBack()
{
    FTWainSession = nullptr;
    FAcquireParams.reset();
}

void TKestrixMIO::TWMultiCallBack(TKXBitmap* Bitmap, TIOParamsVals*& Params)
{
    bool handled = false;
    if (OnAcquireBitmap)
        OnAcquireBitmap(this, Bitmap, handled);
    if (handled || !FHost)
        return;
    FInsertPos = std::clamp(FInsertPos, 0, FHost->MViewImageCount());
    const int at = FInsertPos;
    FHost->MViewInsertImage(at);
    SyncCount();
    Params = GetParams(at);
    std::unique_ptr<TKXBitmap> adjusted;
    TKXBitmap* page = Bitmap;
    if (AutoAdjustDPI && Params) {
        TKXBitmap* r = Kestrixio::KXAdjustDPI(Bitmap, Params, FilteredAdjustDPI);
        if (r != Bitmap) {
            adjusted.reset(r);
            page = r;
        }
    }
    if (!StoreFrame(at, page))
        return;
    FHost->MViewSetDelayTime(at, 100);
    ++FInsertPos;
}
