// The I/O component: construction, attachment, progress and end of work, resolution
// rules and the background jobs.
#include "io/kestrixio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QPointer>

#include "codecs/pdf/pdf.h"
#include "codecs/ps/ps.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/avi.h"
#include "platform/safefile.h"
#include "platform/bitmap.h"
#include "platform/image.h"
#include "platform/messages.h"
#include "platform/sync.h"
#include "proc/resample.h"

TKestrixIO::TKestrixIO()
{
    FOwnedBitmap = std::make_unique<TKXBitmap>();
    FBitmap = FOwnedBitmap.get();
    // Made last: the record asks for our image and resolution while it sets its defaults.
    FParams = std::make_unique<TIOParamsVals>(this);
    FTWainParams = std::make_unique<TKXTWainParams>(this);
    FTWainParams->FindWindow = [this] { return FindWindow(); };
}

TKestrixIO::~TKestrixIO()
{
    WaitThreads(false);
    AcquireClose();
    FTWainParams.reset();
    // Open documents and an AVI file being written are finished as Close would; a write
    // failing now only loses the new file.
    try {
        CloseAVIFile();
    } catch (...) {
    }
    try {
        ClosePSFile();
    } catch (...) {
    }
    try {
        ClosePDFFile();
    } catch (...) {
    }
    UnregisterView();
    FAttachedKestrix = nullptr;
}

// ---------------------------------------------------------------------------
// Attachment

void TKestrixIO::WorkingImageMade(TKXBitmap* Bitmap)
{
    Bitmap->DitherMethod = FDefaultDitherMethod;
}

void TKestrixIO::SetAttachedKestrix(TKXView* View)
{
    TKXView* previous = FAttachedKestrix;
    UnregisterView();
    FAttachedKestrix = View;
    if (!View) {
        if (previous)
            FAttachedBitmap = nullptr;
        FOwnedBitmap.reset();
        OwnWorkingImage();
        return;
    }
    FollowView();
    FAttachedTImage = nullptr;
    FBitmapChangeHandle =
        View->RegisterBitmapChangeEvent([this](TObject* Sender, bool Destroying) { OnBitmapChange(Sender, Destroying); });
}

void TKestrixIO::SetBitmap(TBitmap* Bitmap)
{
    OwnWorkingImage();
    FAttachedBitmap = Bitmap;
    FBitmap->EncapsulateTBitmap(Bitmap, true);
}

TBitmap* TKestrixIO::GetBitmap()
{
    if (FBitmap && FBitmap->GetLocation() == kxTBitmap)
        return FBitmap->GetVclBitmap();
    return FAttachedBitmap;
}

void TKestrixIO::OnBitmapChange(TObject* Sender, bool Destroying)
{
    if (!FAttachedKestrix || Sender != static_cast<TObject*>(FAttachedKestrix))
        return;
    if (Destroying) {
        // The view's image goes with it: continue on an image of our own.
        UnregisterView();
        FAttachedKestrix = nullptr;
        FAttachedBitmap = nullptr;
        FOwnedBitmap.reset();
        OwnWorkingImage();
        return;
    }
    FollowView();
    FParams->SetDpiX(FAttachedKestrix->GetDPIX());
    FParams->SetDpiY(FAttachedKestrix->GetDPIY());
}

// ---------------------------------------------------------------------------
// The frame

bool TKestrixIO::MakeConsistentBitmap(TKXPixelFormatSet Allowed)
{
    if (!FBitmap)
        return false;
    // Sees what was done to the platform bitmap since the last call (the wrapper may
    // have left it for memory in an earlier operation: the bitmap holds the truth).
    if (FAttachedBitmap) {
        FBitmap->EncapsulateTBitmap(FAttachedBitmap, !WrapsAttached());
        FBitmap->GetPixelFormat();
    }
    if (Allowed.Empty())
        return true;
    return Allowed.Contains(FBitmap->GetPixelFormat());
}

TProgressRec TKestrixIO::MakeProgress()
{
    TProgressRec p;
    p.OnProgress = [this](TObject* Sender, int Percent) { DoIntProgress(Sender, Percent); };
    p.Sender = this;
    p.Aborting = &Aborting;
    p.OnRefuse = RefuseSink();
    p.RowsWritten = RowsSink();
    return p;
}

void TKestrixIO::WithView(std::function<void(TKXView*)> Fn)
{
    TKXView* view = FAttachedKestrix;
    if (!view)
        return;
    if (!IsInsideAsyncThreads()) {
        Fn(view);
        return;
    }
    // No widget is touched on a job's thread; a view gone meanwhile is skipped.
    QPointer<TKXView> guard(view);
    runOnGuiThread([guard, Fn = std::move(Fn)] {
        if (TKXView* v = guard.data())
            Fn(v);
    });
}

void TKestrixIO::Update()
{
    if (FAttachedBitmap && FBitmap) {
        if (!WrapsAttached() && FBitmap->GetLocation() != kxTBitmap) {
            const TKXPixelFormat pf = FBitmap->GetPixelFormat();
            if (pf == kx1g || pf == kx8p || pf == kx8g || pf == kx24RGB) {
                FBitmap->CopyToTBitmap(FAttachedBitmap);
                FBitmap->EncapsulateTBitmap(FAttachedBitmap, true);
            }
        }
        // A platform bitmap has no alpha layer.
        FBitmap->RemoveAlphaChannel();
    }
    if (TKXView* view = FAttachedKestrix) {
        if (IsInsideAsyncThreads()) {
            KXPostMessage(view, KXM_UPDATE);
            WithView([](TKXView* v) { v->ImageChange(); });
        } else {
            view->Update();
            view->ImageChange();
        }
    } else if (FAttachedBitmap) {
        TBitmap* bmp = FAttachedBitmap;
        runOnGuiThread([bmp] { platform::BitmapModified(bmp); });
    }
}

void TKestrixIO::DoIntProgress(TObject* Sender, int Percent)
{
    if (!OnProgress)
        return;
    if (FAttachedKestrix && IsInsideAsyncThreads()) {
        KXPostMessage(FAttachedKestrix, KXM_PROGRESS, Percent);
        return;
    }
    OnProgress(Sender, Percent);
}

void TKestrixIO::DoFinishWork()
{
    // A load that stopped without saying why is given the plain reason before anyone hears
    // of its end.
    ExplainLoad(Aborting);
    DoIntProgress(this, 100);
    if (!OnFinishWork)
        return;
    if (FAttachedKestrix && IsInsideAsyncThreads()) {
        KXPostMessage(FAttachedKestrix, KXM_FINISHWORK, 0);
        return;
    }
    OnFinishWork(this);
}

void TKestrixIO::SetViewDPI()
{
    const int dx = FParams->DPIX, dy = FParams->DPIY;
    WithView([dx, dy](TKXView* v) { v->SetDPI(dx, dy); });
}

void TKestrixIO::ParamsSetViewDPIX(int Value)
{
    WithView([Value](TKXView* v) { v->SetDPIX(Value); });
}

void TKestrixIO::ParamsSetViewDPIY(int Value)
{
    WithView([Value](TKXView* v) { v->SetDPIY(Value); });
}

// ---------------------------------------------------------------------------
// Resolution

void TKestrixIO::CheckDPI()
{
    if (FParams->DPIX < 2)
        FParams->SetDpiX(gDefaultDPIX);
    if (FParams->DPIY < 2)
        FParams->SetDpiY(gDefaultDPIY);
}

namespace {

// The corrected size for square pixels; false when nothing is to be done.
bool AdjustedSize(const TIOParamsVals& P, int& NewW, int& NewH, bool& Height)
{
    const int dx = P.DPIX, dy = P.DPIY;
    const int64_t w = P.WIDTH, h = P.HEIGHT;
    if (dx == dy || dx < 1 || dy < 1 || w < 1 || h < 1)
        return false;
    Height = h < w;
    double v = Height ? std::trunc(static_cast<double>(h) / dy * dx) : std::trunc(static_cast<double>(w) / dx * dy);
    // A result of no pixels, or one past what a reader may hold, changes nothing.
    if (!(v >= 1) || v > static_cast<double>(INT32_MAX))
        return false;
    const int64_t nv = static_cast<int64_t>(v);
    NewW = static_cast<int>(Height ? w : nv);
    NewH = static_cast<int>(Height ? nv : h);
    return int64_t(NewW) * NewH <= kxgMaxImagePixels;
}

}  // namespace

void TKestrixIO::AdjustDPI()
{
    if (!FBitmap || FBitmap->GetWidth() < 1 || FBitmap->GetHeight() < 1)
        return;
    int nw = 0, nh = 0;
    bool height = false;
    if (!AdjustedSize(*FParams, nw, nh, height))
        return;
    std::unique_ptr<TKXBitmap> alpha;
    if (FBitmap->GetHasAlphaChannel()) {
        alpha = std::make_unique<TKXBitmap>();
        alpha->Assign(FBitmap->GetAlphaChannel());
        FBitmap->RemoveAlphaChannel();
    }
    TKXBitmap dest;
    if (FFilteredAdjustDPI) {
        FBitmap->ConvertToPixelFormat(kx24RGB);
        dest.Allocate(nw, nh, kx24RGB);
        Kestrixproc::_KXResampleKXBitmap(FBitmap, &dest, rfFastLinear);
    } else {
        dest.Allocate(nw, nh, FBitmap->GetPixelFormat());
        Kestrixproc::_KXBmpStretchEx(FBitmap, &dest);
    }
    FBitmap->Assign(&dest);
    if (height) {
        FParams->DPIY = FParams->DPIX;
        FParams->HEIGHT = nh;
    } else {
        FParams->DPIX = FParams->DPIY;
        FParams->WIDTH = nw;
    }
    if (alpha)
        Kestrixproc::_KXBmpStretchEx(alpha.get(), FBitmap->GetAlphaChannel());
}

namespace Kestrixio {

TKXBitmap* KXAdjustDPI(TKXBitmap* Bitmap, TIOParamsVals* Params, bool Filtered)
{
    if (!Bitmap || !Params || Bitmap->GetWidth() < 1 || Bitmap->GetHeight() < 1)
        return Bitmap;
    int nw = 0, nh = 0;
    bool height = false;
    if (!AdjustedSize(*Params, nw, nh, height))
        return Bitmap;
    auto dest = std::make_unique<TKXBitmap>();
    if (Filtered) {
        Bitmap->ConvertToPixelFormat(kx24RGB);
        dest->Allocate(nw, nh, kx24RGB);
        // The source's alpha layer stays out of it.
        TKXBitmap plain;
        plain.Assign(Bitmap);
        plain.RemoveAlphaChannel();
        Kestrixproc::_KXResampleKXBitmap(&plain, dest.get(), rfFastLinear);
    } else {
        dest->Allocate(nw, nh, Bitmap->GetPixelFormat());
        Kestrixproc::_KXBmpStretchEx(Bitmap, dest.get());
    }
    if (height) {
        Params->SetDpiY(Params->DPIX);
        Params->HEIGHT = nh;
    } else {
        Params->SetDpiX(Params->DPIY);
        Params->WIDTH = nw;
    }
    return dest.release();
}

}  // namespace Kestrixio

// ---------------------------------------------------------------------------
// Small accessors

TColor TKestrixIO::GetReBackground() const
{
    return FAttachedKestrix ? FAttachedKestrix->GetBackground() : FBackground;
}

void TKestrixIO::SetReBackground(TColor Color)
{
    if (!FAttachedKestrix)
        FBackground = Color;
    else if (FViewBackground)
        FAttachedKestrix->SetBackGround(Color);
}

void TKestrixIO::AssignParams(TObject* Source)
{
    if (auto* io = dynamic_cast<TKestrixIO*>(Source))
        FParams->Assign(io->GetParams());
    else if (auto* p = dynamic_cast<TIOParamsVals*>(Source))
        FParams->Assign(p);
}

void TKestrixIO::SetDefaultDitherMethod(TKXDitherMethod Value)
{
    if (FBitmap)
        FBitmap->DitherMethod = Value;
    FDefaultDitherMethod = Value;
}

// ---------------------------------------------------------------------------
// Jobs

bool TKestrixIO::StartJob(TKXIOMethodTypes Kind, std::function<void()> Call)
{
    // Inside a job everything runs synchronously (and the mode is not even looked at).
    if (IsInsideAsyncThreads() || !FAsyncMode || GetOwnsImage())
        return false;
    ReapJobs();
    auto job = std::make_unique<TKXIOThread>(this, Kind, std::move(Call));
    TKXIOThread* raw = job.get();
    {
        std::lock_guard<std::mutex> g(FJobsLock);
        FJobs.push_back(std::move(job));
    }
    raw->Start();
    return true;
}

bool TKestrixIO::JobBegin(TKXIOThread* Job)
{
    std::unique_lock<std::mutex> l(FJobsLock);
    Job->FThreadId = std::this_thread::get_id();
    FJobsChanged.wait(l, [&] { return !FJobs.empty() && FJobs.front().get() == Job; });
    Job->FRunning = !Job->FCancelled;
    if (!Job->FRunning)
        return false;
    l.unlock();
    // The GUI thread first finishes what earlier jobs handed to it (updates of the attached
    // view read the image this job is about to replace).
    if (FAttachedKestrix)
        waitForGuiQueue([this] { return Aborting.load() || FJobWaiters.load() > 0; });
    return true;
}

void TKestrixIO::JobEnd(TKXIOThread* Job)
{
    std::lock_guard<std::mutex> g(FJobsLock);
    for (auto it = FJobs.begin(); it != FJobs.end(); ++it)
        if (it->get() == Job) {
            FEndedJobs.push_back(std::move(*it));
            FJobs.erase(it);
            break;
        }
    Job->FThreadId = std::thread::id();
    FJobsChanged.notify_all();
}

void TKestrixIO::ReapJobs()
{
    std::vector<std::unique_ptr<TKXIOThread>> ended;
    {
        std::lock_guard<std::mutex> g(FJobsLock);
        ended.swap(FEndedJobs);
    }
    // Joined outside the lock: a job may still be leaving its thread.
    ended.clear();
}

bool TKestrixIO::IsInsideAsyncThreads()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> g(FJobsLock);
    for (const auto& j : FJobs)
        if (j->FThreadId == self)
            return true;
    return false;
}

void TKestrixIO::WaitThreads(bool Abort)
{
    if (IsInsideAsyncThreads()) {
        // A job waiting for the list to empty would wait for itself.
        if (Abort)
            Aborting = true;
        return;
    }
    {
        std::unique_lock<std::mutex> l(FJobsLock);
        if (Abort) {
            Aborting = true;
            for (const auto& j : FJobs)
                if (!j->FRunning)
                    j->FCancelled = true;
        }
        // While someone waits here, starting jobs do not wait for the GUI thread (which may
        // be the one waiting).
        ++FJobWaiters;
        FJobsChanged.wait(l, [&] { return FJobs.empty(); });
        --FJobWaiters;
    }
    ReapJobs();
}

int TKestrixIO::GetAsyncRunning()
{
    std::lock_guard<std::mutex> g(FJobsLock);
    return static_cast<int>(FJobs.size());
}
