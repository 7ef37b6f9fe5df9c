// TKestrixMView: loading on demand. Items that name a file, a frame of a file or an ID get
// their picture when they are shown: at once on the GUI thread, or through background
// jobs (each a TKestrixIO of its own in asynchronous mode) that the loader thread starts
// from a queue of requests. Requests and jobs hold item keys, never indexes; only the GUI
// thread touches items, image lists and widgets.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "codecs/formats.h"
#include "core/bitmap.h"
#include "core/sysutils.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/sync.h"
#include "view/kestrixmview.h"

namespace {

// What a request carries from the GUI thread, so that nothing of the view is read
// elsewhere.
struct TKXLoadRequest {
    uint64_t Key = 0;
    std::string FileName;
    TColor Background = 0;
    Kxmview::TKXLoadSettings Load;
    Kxmview::TKXStoreSettings Store;
    std::function<void()> Hook;
};

struct TKXLoadJob {
    TKXLoadRequest Req;
    std::unique_ptr<TKXBitmap> Bitmap;  // what the job loads into
    std::unique_ptr<TKXBitmap> Stored;  // its thumbnail-sized copy, when one is made
    // Last, so that it goes first: freeing it waits for its job thread.
    std::unique_ptr<TKestrixIO> IO;
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Finished{false};  // its end was seen (ThreadFinish, or no job at all)
    bool Launched = false;              // the load call returned on the loader thread
    bool Failed = false;                // written before the job reaches the finished list
    bool Whole = true;                  // so is this: its picture is held whole, not as a thumbnail
    bool HookRan = false;               // job thread only
};
using PKXLoadJob = std::shared_ptr<TKXLoadJob>;

// Wake-ups queued for the GUI thread reach the view only while it lives.
struct TKXLoaderLink {
    TKestrixMView* View = nullptr;  // GUI thread only
};

constexpr int kMaxPoolSize = 64;

}  // namespace

class TKXStarter;

struct TKestrixMView::TKXLoader {
    explicit TKXLoader(TKestrixMView* AView) : Link(std::make_shared<TKXLoaderLink>()) { Link->View = AView; }

    std::shared_ptr<TKXLoaderLink> Link;

    // Guarded by Lock.
    std::mutex Lock;
    std::condition_variable Changed;  // the loader thread waits on it
    std::condition_variable JobEnded;
    std::deque<TKXLoadRequest> Queue;
    std::vector<PKXLoadJob> Jobs;      // running
    std::vector<PKXLoadJob> Finished;  // ended, for the GUI thread to store and free
    int StoringWhole = 0;              // taken from Finished with Whole, being stored and freed
    std::unordered_set<uint64_t> Wanted;
    int PoolSize = 5;
    bool Stopping = false;
    bool WakePosted = false;

    std::unique_ptr<TKXStarter> Starter;

    // Under Lock: whether another job may start. A job holds its place in the pool until
    // the GUI thread has stored its picture, where it holds the picture whole (a thumbnail
    // made on the job's thread waits at little cost): where the GUI thread stores more
    // slowly than the threads load, they wait for it, one picture each, rather than fill
    // memory with pictures it has yet to take.
    bool MayStart() const { return Jobs.size() + HeldWhole() < size_t(PoolSize); }

    // Under Lock: the ended jobs that hold their pictures whole, waiting for the GUI thread
    // or being stored by it.
    size_t HeldWhole() const
    {
        size_t held = size_t(StoringWhole);
        for (const PKXLoadJob& j : Finished)
            held += j->Whole;
        return held;
    }

    static void Cancel(TKXLoadJob& Job)
    {
        Job.Cancelled = true;
        if (Job.IO)
            Job.IO->Aborting = true;
    }

    // Under Lock: a wake-up for the GUI thread, one at a time.
    void PostWake()
    {
        if (WakePosted)
            return;
        WakePosted = true;
        postToGuiThread([link = Link] {
            if (link->View)
                link->View->StoreFinishedJobs();
        });
    }

    void MoveToFinished(const TKXLoadJob* Job)
    {
        for (auto it = Jobs.begin(); it != Jobs.end(); ++it)
            if (it->get() == Job) {
                Finished.push_back(std::move(*it));
                Jobs.erase(it);
                break;
            }
        JobEnded.notify_all();
        Changed.notify_all();
        PostWake();
    }

    // Under Lock: jobs and requests of items neither visible nor looked ahead go; a job
    // whose load call started no job thread and never finished is failed.
    void Purge()
    {
        std::vector<const TKXLoadJob*> orphans;
        for (const PKXLoadJob& j : Jobs) {
            if (!j->Cancelled && !Wanted.count(j->Req.Key))
                Cancel(*j);
            // The count first: a job thread always finishes before it leaves the count.
            if (j->Launched && j->IO->GetAsyncRunning() == 0 && !j->Finished) {
                j->Finished = true;
                j->Failed = true;
                orphans.push_back(j.get());
            }
        }
        for (const TKXLoadJob* j : orphans)
            MoveToFinished(j);
        Queue.erase(std::remove_if(Queue.begin(), Queue.end(),
                                   [this](const TKXLoadRequest& r) { return !Wanted.count(r.Key); }),
                    Queue.end());
    }

    // On the job's thread: the job joins the finished list, with its thumbnail made.
    void Finish(TObject* Sender)
    {
        TKXLoadJob* job = nullptr;
        {
            std::lock_guard<std::mutex> g(Lock);
            for (const PKXLoadJob& j : Jobs)
                if (j->IO.get() == Sender && !j->Finished) {
                    job = j.get();
                    job->Finished = true;
                }
        }
        // Gone: the view is being destroyed and waits for this thread.
        if (!job)
            return;
        // The thumbnail is made here, outside any lock, with the settings of the request. A
        // load that stopped keeps its picture where its reader wrote a row of it (a file cut
        // short), as a load at once does.
        TKestrixIO* io = job->IO.get();
        bool failed = job->Bitmap->GetWidth() <= 0 || job->Bitmap->GetHeight() <= 0 ||
                      (io->Aborting && !io->HoldsRows(job->Bitmap.get()));
        if (!failed && !job->Cancelled) {
            try {
                job->Stored = Kxmview::KXMakeStoredCopy(job->Bitmap.get(), job->Req.Store);
                // The picture the thumbnail was made from goes here, not on the GUI thread.
                if (job->Stored)
                    job->Bitmap->FreeImage(true);
            } catch (...) {
                failed = true;
            }
        }
        std::lock_guard<std::mutex> g(Lock);
        job->Failed = failed;
        job->Whole = !job->Stored;
        MoveToFinished(job);
    }

    // On the loader thread, without the lock.
    void Launch(TKXLoadJob& Job)
    {
        TKestrixIO* io = Job.IO.get();
        io->SetAttachedKXBitmap(Job.Bitmap.get());
        io->SetReBackground(Job.Req.Background);
        Kxmview::KXApplyLoadSettings(io, Job.Req.Load);
        if (Job.Req.Hook) {
            TKXLoadJob* job = &Job;
            io->OnProgress = [job](TObject*, int) {
                if (!job->HookRan) {
                    job->HookRan = true;
                    job->Req.Hook();
                }
            };
        }
        // Bound to the loader, not to the view's pointer to it: the view lets go of that
        // pointer before it waits for the job threads, and the loader outlives them all.
        io->OnFinishWork = [this](TObject* Sender) { Finish(Sender); };
        io->SetAsyncMode(true);
        if (Job.Cancelled)
            io->Aborting = true;
        try {
            io->LoadFromFileAuto(Job.Req.FileName);
        } catch (...) {
            io->Aborting = true;
        }
    }
};

// The loader thread: starts jobs from the queue while the pool has room (MayStart), and
// drops what is no longer wanted. It sleeps while there is nothing to do and looks again every
// 50 ms while work exists.
class TKXStarter : public TThread {
public:
    explicit TKXStarter(TKestrixMView::TKXLoader& Loader) : L(Loader) {}
    ~TKXStarter() override { TerminateAndWait(); }

protected:
    void Execute() override
    {
        std::unique_lock<std::mutex> l(L.Lock);
        while (!L.Stopping) {
            L.Purge();
            while (!L.Stopping && !L.Queue.empty() && L.MayStart()) {
                auto job = std::make_shared<TKXLoadJob>();
                job->Req = std::move(L.Queue.front());
                L.Queue.pop_front();
                // Made under the lock: cancelling reads them.
                job->Bitmap = std::make_unique<TKXBitmap>();
                job->IO = std::make_unique<TKestrixIO>();
                L.Jobs.push_back(job);
                l.unlock();
                L.Launch(*job);
                l.lock();
                job->Launched = true;
            }
            L.Purge();
            if (L.Stopping)
                break;
            if (L.Queue.empty() && L.Jobs.empty())
                L.Changed.wait(l);
            else
                L.Changed.wait_for(l, std::chrono::milliseconds(50));
        }
    }

private:
    TKestrixMView::TKXLoader& L;
};

void TKestrixMView::TKXLoaderDeleter::operator()(TKXLoader* Loader) const
{
    if (!Loader)
        return;
    std::vector<PKXLoadJob> doomed;
    {
        std::lock_guard<std::mutex> g(Loader->Lock);
        Loader->Stopping = true;
        Loader->Queue.clear();
        for (PKXLoadJob& j : Loader->Jobs) {
            TKXLoader::Cancel(*j);
            doomed.push_back(std::move(j));
        }
        Loader->Jobs.clear();
        for (PKXLoadJob& j : Loader->Finished)
            doomed.push_back(std::move(j));
        Loader->Finished.clear();
        Loader->Changed.notify_all();
    }
    Loader->Starter.reset();  // joins the loader thread
    doomed.clear();           // joins every job thread
    Loader->Link->View = nullptr;
    delete Loader;
}

TKestrixMView::TKXLoader& TKestrixMView::Loader()
{
    if (!FLoader) {
        FLoader.reset(new TKXLoader(this));
        FLoader->PoolSize = std::clamp(FThreadPoolSize, 0, kMaxPoolSize);
        FLoader->Starter = std::make_unique<TKXStarter>(*FLoader);
        FLoader->Starter->Start();
    }
    return *FLoader;
}

int TKestrixMView::IndexOfKey(uint64_t Key) const
{
    for (size_t i = 0; i < FImageInfo.size(); ++i)
        if (FImageInfo[i]->Key == Key)
            return static_cast<int>(i);
    return -1;
}

void TKestrixMView::PublishWanted()
{
    if (!FLoader)
        return;
    std::unordered_set<uint64_t> wanted;
    for (int i = 0; i < GetImageCount(); ++i)
        if (IsVisible(i))
            wanted.insert(FImageInfo[static_cast<size_t>(i)]->Key);
    wanted.insert(FLookAhead.begin(), FLookAhead.end());
    std::lock_guard<std::mutex> g(FLoader->Lock);
    FLoader->Wanted.swap(wanted);
    FLoader->PoolSize = std::clamp(FThreadPoolSize, 0, kMaxPoolSize);
    // Jobs of items scrolled away are cancelled now, not at the loader's next round.
    FLoader->Purge();
    FLoader->Changed.notify_all();
}

void TKestrixMView::ForgetKey(uint64_t Key)
{
    FLookAhead.erase(std::remove(FLookAhead.begin(), FLookAhead.end(), Key), FLookAhead.end());
    if (!FLoader)
        return;
    std::lock_guard<std::mutex> g(FLoader->Lock);
    FLoader->Wanted.erase(Key);
    auto& q = FLoader->Queue;
    q.erase(std::remove_if(q.begin(), q.end(), [Key](const TKXLoadRequest& r) { return r.Key == Key; }), q.end());
    for (const PKXLoadJob& j : FLoader->Jobs)
        if (j->Req.Key == Key)
            TKXLoader::Cancel(*j);
    FLoader->Changed.notify_all();
}

int TKestrixMView::GetJobsRunning() const
{
    if (!FLoader)
        return 0;
    std::lock_guard<std::mutex> g(FLoader->Lock);
    return static_cast<int>(FLoader->Jobs.size());
}

int TKestrixMView::GetJobsWaiting() const
{
    if (!FLoader)
        return 0;
    std::lock_guard<std::mutex> g(FLoader->Lock);
    return static_cast<int>(FLoader->Queue.size());
}

int TKestrixMView::GetJobsDone() const
{
    if (!FLoader)
        return 0;
    std::lock_guard<std::mutex> g(FLoader->Lock);
    return static_cast<int>(FLoader->HeldWhole());
}

bool TKestrixMView::IsLookAhead(int Index) const
{
    const TKXImageInfo* info = GetImageInfo(Index);
    return info && std::find(FLookAhead.begin(), FLookAhead.end(), info->Key) != FLookAhead.end();
}

// ---------------------------------------------------------------------------------------
// loads at once

bool TKestrixMView::ObtainImageNow(int Index)
{
    TKXImageInfo* info = GetImageInfo(Index);
    if (!info)
        return true;
    const uint64_t key = info->Key;
    if (info->ID >= 0 && OnImageIDRequest) {
        TBitmap* b = nullptr;  // the handler keeps what it gives
        OnImageIDRequest(this, info->ID, b);
        const int at = IndexOfKey(key);
        if (b && at >= 0)
            SetImageEx(at, b);
        return true;
    }
    if (info->ID >= 0 && OnImageIDRequestEx) {
        TKXBitmap* b = nullptr;
        OnImageIDRequestEx(this, info->ID, b);
        const int at = IndexOfKey(key);
        if (b && at >= 0)
            SetKXBitmapEx(at, b);
        return true;
    }
    if (info->Name.empty())
        return true;
    const std::string name = info->Name;
    const bool isFrame = info->IsFrame;
    const int frame = info->Frame;
    int delay = 0, at = -1;
    bool kept = false;
    const bool ok = LoadIntoItem(Index, isFrame ? OnDemandIOFor(name) : GetOwnIO(),
                                 [&](TKestrixIO* IO) {
                                     if (isFrame)
                                         LoadMultiOnDemand(IO, frame, delay);
                                     else
                                         IO->LoadFromFileAuto(name);
                                 },
                                 at, std::string(), &kept);
    if (at >= 0 && isFrame)
        FImageInfo[static_cast<size_t>(at)]->DTime = delay;
    return ok || kept;
}

TKestrixIO* TKestrixMView::OnDemandIOFor(const std::string& FileName)
{
    for (const TKXOnDemandIO& d : FOnDemandIO)
        if (d.FileName == FileName)
            return d.IO.get();
    TKXOnDemandIO d;
    d.FileName = FileName;
    d.IO.reset(new TKestrixIO());
    d.IO->GetParams()->FILENAME = FileName;
    FOnDemandIO.push_back(std::move(d));
    return FOnDemandIO.back().IO.get();
}

TKestrixIO* TKestrixMView::GetOnDemandIO(const std::string& Name, int& FrameIndex)
{
    const size_t sep = Name.find("::");
    FrameIndex = 0;
    if (sep != std::string::npos)
        FrameIndex = Kxcoreutils::StrToIntDef(Name.substr(sep + 2), 0);
    return OnDemandIOFor(sep == std::string::npos ? Name : Name.substr(0, sep));
}

void TKestrixMView::LoadMultiOnDemand(TKestrixIO* IO, int Index, int& DelayTime)
{
    DelayTime = 0;
    if (!IO)
        return;
    std::string name = IO->GetParams()->FILENAME;
    TKXOnDemandIO* entry = nullptr;
    for (TKXOnDemandIO& d : FOnDemandIO)
        if (d.IO.get() == IO) {
            entry = &d;
            name = d.FileName;  // the record's name goes with a failed load
        }
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo2(Kestrixio::KXExtractFileExt(name));
    const int id = row ? row->FormatId : 0;
    if (id == 0 || id == ioAVI || id == 22 || id == 23) {
        // A media file: opened for its first frame shown and kept open for the others. A
        // frame it does not have (none when it did not open) is unreadable.
        if (!IO->IsOpenMediaFile())
            IO->OpenMediaFile(name);
        if (Index < 0 || Index >= IO->GetParams()->MEDIAFILE_FRAMECOUNT) {
            IO->Aborting = true;
            return;
        }
        IO->LoadFromMediaFile(Index);
        DelayTime = IO->GetParams()->MEDIAFILE_FRAMEDELAYTIME * 10;
        return;
    }
    // A frame the file does not have is unreadable (readers would leave the image as it was).
    int frames = entry ? entry->Frames : -1;
    if (frames < 0) {
        frames = Kestrixio::KXGetFileFramesCount(name);
        if (entry)
            entry->Frames = frames;
    }
    if (Index < 0 || Index >= frames) {
        IO->Aborting = true;
        return;
    }
    IO->GetParams()->SetImageIndex(Index);
    IO->LoadFromFileAuto(name);
    if (id == ioGIF)
        DelayTime = IO->GetParams()->GIF_DELAYTIME * 10;
}

void TKestrixMView::ClearOnDemandIOList()
{
    FOnDemandIO.clear();
}

// ---------------------------------------------------------------------------------------
// background loads

bool TKestrixMView::ObtainImageThreaded(int Index)
{
    TKXImageInfo* info = GetImageInfo(Index);
    if (!info || info->IsFrame)
        return false;
    if (info->Image)
        return true;
    if (info->LoadFailed || info->Name.empty() || (info->ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx)) ||
        std::clamp(FThreadPoolSize, 0, kMaxPoolSize) == 0)
        return false;
    TKXLoader& L = Loader();
    TKXLoadRequest r;
    r.Key = info->Key;
    r.FileName = info->Name;
    r.Background = info->Background;
    r.Load = LoadSettings();
    r.Store = StoreSettings();
    r.Hook = LoaderJobHook;
    std::lock_guard<std::mutex> g(L.Lock);
    L.Wanted.insert(r.Key);
    L.Purge();
    const bool queued = std::any_of(L.Queue.begin(), L.Queue.end(), [&](const TKXLoadRequest& q) { return q.Key == r.Key; });
    const auto live = [&](const PKXLoadJob& j) { return j->Req.Key == r.Key && !j->Cancelled; };
    const bool running = std::any_of(L.Jobs.begin(), L.Jobs.end(), live);
    // Loaded and waiting for the GUI thread to store it: not loaded again meanwhile.
    const bool done = std::any_of(L.Finished.begin(), L.Finished.end(), live);
    if (!queued && !running && !done)
        L.Queue.push_back(std::move(r));
    L.Changed.notify_all();
    return true;
}

void TKestrixMView::ThreadFinish(TObject* Sender)
{
    if (FLoader)
        FLoader->Finish(Sender);
}

void TKestrixMView::StoreFinishedJobs()
{
    if (!FLoader)
        return;
    std::vector<PKXLoadJob> done;
    int whole = 0;
    {
        std::lock_guard<std::mutex> g(FLoader->Lock);
        done.swap(FLoader->Finished);
        whole = static_cast<int>(std::count_if(done.begin(), done.end(), [](const PKXLoadJob& j) { return j->Whole; }));
        FLoader->StoringWhole += whole;
        FLoader->WakePosted = false;
    }
    // Once stored and freed (whatever a store raises), they leave room for the jobs that
    // wait for it.
    struct TStored {
        TKXLoader& L;
        std::vector<PKXLoadJob>& Done;
        const int Whole;
        ~TStored()
        {
            Done.clear();  // waits for the job threads to leave
            std::lock_guard<std::mutex> g(L.Lock);
            L.StoringWhole -= Whole;
            L.Changed.notify_all();
        }
    } stored{*FLoader, done, whole};
    bool changedAll = false;
    std::vector<uint64_t> changed;
    for (const PKXLoadJob& j : done) {
        if (FDestroying)
            break;
        if (j->Cancelled) {
            // Its picture is not stored; OnWrongImage still hears of it, with index -2.
            DoWrongImage(j->Bitmap.get(), -2);
            continue;
        }
        const int at = IndexOfKey(j->Req.Key);
        if (at < 0)
            continue;
        changed.push_back(j->Req.Key);
        if (j->Failed) {
            DoWrongImage(j->Bitmap.get(), at);
            if (IndexOfKey(j->Req.Key) != at)
                continue;
            if (FRemoveCorrupted) {
                // Kept out: the painter tries once more at once and deletes the item, and
                // the items after it move.
                FImageInfo[static_cast<size_t>(at)]->LoadFailed = true;
                changedAll = true;
                continue;
            }
        }
        StoreLoaded(at, j->Stored ? j->Stored.get() : j->Bitmap.get(), j->IO.get());
        CallBitmapChangeEvents();
    }
    // Only the cells of the stored pictures are painted again (where they are now: a
    // handler may have moved them).
    if (changedAll) {
        Invalidate();
    } else {
        for (uint64_t key : changed) {
            const int at = IndexOfKey(key);
            if (at >= 0)
                InvalidateItem(at);
        }
    }
}

void TKestrixMView::ClearThreadsAndRequests()
{
    FLookAhead.clear();
    if (!FLoader)
        return;
    {
        std::lock_guard<std::mutex> g(FLoader->Lock);
        FLoader->Queue.clear();
        for (const PKXLoadJob& j : FLoader->Jobs)
            TKXLoader::Cancel(*j);
    }
    // At most ten rounds of 100 ms: a job that does not stop is left to finish alone.
    for (int round = 0; round < 10; ++round) {
        StoreFinishedJobs();
        std::unique_lock<std::mutex> l(FLoader->Lock);
        if (FLoader->Jobs.empty())
            break;
        FLoader->JobEnded.wait_for(l, std::chrono::milliseconds(100), [this] { return FLoader->Jobs.empty(); });
    }
    StoreFinishedJobs();
}

// ---------------------------------------------------------------------------------------
// filling

void TKestrixMView::FillFromDirectory(const std::string& Directory)
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(Directory), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        // An entry that vanished or cannot be looked at is skipped.
        if (it->is_regular_file(fec) && !fec)
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    LockPaint();
    try {
        for (const std::string& n : names) {
            const std::string full = (fs::path(Directory) / n).string();
            if (!Kestrixio::IsKnownFormat(full))
                continue;
            const int idx = AppendImage();
            TKXImageInfo* info = GetImageInfo(idx);
            info->Name = full;  // literally: "a.gif::3" is that file
            info->IsFrame = false;
            info->ID = -1;
            info->BottomText->SetCaption(QString::fromStdString(n));
        }
    } catch (...) {
        UnLockPaint();
        throw;
    }
    UnLockPaint();
}

void TKestrixMView::LoadFromFileOnDemand(const std::string& FileName)
{
    Clear();
    const int frames = Kestrixio::KXGetFileFramesCount(FileName);
    LockPaint();
    try {
        for (int i = 0; i < frames; ++i) {
            const int at = GetImageCount();
            InsertImageEx(at);
            TKXImageInfo* info = GetImageInfo(at);
            info->Name = FileName;
            info->IsFrame = true;
            info->Frame = i;
        }
    } catch (...) {
        UnLockPaint();
        throw;
    }
    UnLockPaint();
}
