// The thumbnail view's background loads: the pool limit, cancelling by scrolling and by
// ClearThreadsAndRequests, unreadable files, the selected item, the look-ahead queue, and
// loads racing random item operations. Jobs are held by a latch at their first progress
// report.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "mview_loads_support.h"
#include "io/kestrixio.h"
#include "test_support.h"
#include "view/kestrixmview.h"

using kxmviewloads::LoadedAlone;
using kxmviewloads::LoaderView;
using kxmviewloads::Pixels;
using kxtest::TempDir;

namespace {

template <class F> bool PumpUntil(F Done, int Ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > Ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Count noisy pictures W x H, written by Pillow as JPEG (or PNG) files "f000.jpg"...; the
// seed makes each file differ.
std::vector<std::string> MakeFiles(const TempDir& D, int Count, int W, int H, const char* Ext = "jpg")
{
    const std::string script = "import numpy as np\nfrom PIL import Image\nfor i in range(" + std::to_string(Count) +
                               "):\n    r = np.random.default_rng(i)\n    a = r.integers(0, 256, (" +
                               std::to_string(H) + ", " + std::to_string(W) +
                               ", 3), dtype=np.uint8)\n    Image.fromarray(a).save('" + D.path() +
                               "f%03d." + Ext + "' % i)\n";
    kxtest::WriteFileBytes(D.file("make.py"), script);
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + D.file("make.py")), 0);
    std::remove(D.file("make.py").c_str());
    std::vector<std::string> files;
    for (int i = 0; i < Count; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "f%03d.%s", i, Ext);
        files.push_back(D.file(n));
    }
    return files;
}

// Holds jobs at their first progress report until opened.
struct Latch {
    std::mutex Lock;
    std::condition_variable Cond;
    bool Open = false;
    int Arrived = 0;
    std::function<void()> Hook()
    {
        return [this] {
            std::unique_lock<std::mutex> l(Lock);
            ++Arrived;
            Cond.notify_all();
            Cond.wait(l, [this] { return Open; });
        };
    }
    int Count()
    {
        std::lock_guard<std::mutex> g(Lock);
        return Arrived;
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(Lock);
        Open = true;
        Cond.notify_all();
    }
    ~Latch() { Release(); }
};

// The item's stored picture, without loading anything.
std::vector<uint8_t> Stored(TKestrixMView& V, int I)
{
    if (V.GetImageWidth(I) <= 0)
        return {};
    TKXBitmap b;
    V.CopyToKXBitmap(I, &b);
    return Pixels(b);
}

}  // namespace

TEST(MViewLoader, PoolLimitThenSamePicturesAsSynchronous)
{
    TempDir d;
    const auto files = MakeFiles(d, 12, 64, 48);
    LoaderView t(400, 130, 60);  // 6 columns x 2 rows: all twelve shown
    Latch latch;
    t.V->LoaderJobHook = latch.Hook();
    t.V->SetThreadPoolSize(5);
    t.Fill(files);
    t.Paint();
    ASSERT_TRUE(PumpUntil([&] { return latch.Count() == 5; }));
    EXPECT_EQ(t.V->GetJobsRunning(), 5);
    EXPECT_EQ(t.V->GetJobsWaiting(), 7);
    latch.Release();
    ASSERT_TRUE(t.PaintUntilLoaded(12));
    EXPECT_TRUE(PumpUntil([&] { return t.V->GetJobsRunning() == 0 && t.V->GetJobsWaiting() == 0; }));

    LoaderView s(400, 130, 60);
    s.V->SetThreadPoolSize(0);
    s.Fill(files);
    s.Paint();
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(s.Loaded(i)) << "pool 0 loads while painting";
        const auto a = Stored(*t.V, i);
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, Stored(*s.V, i));
    }
}

// A picture loaded while the GUI thread was busy waits there to be stored: painting again
// meanwhile does not load it once more.
TEST(MViewLoader, FinishedLoadsAreNotStartedAgainBeforeTheyAreStored)
{
    TempDir d;
    const auto files = MakeFiles(d, 4, 64, 48);
    LoaderView t(400, 70, 60);
    std::atomic<int> loads{0};
    t.V->LoaderJobHook = [&] { ++loads; };
    t.Fill(files);
    t.Paint();
    // No events are handled here: the finished jobs stay unstored.
    QElapsedTimer timer;
    timer.start();
    while ((t.V->GetJobsRunning() > 0 || t.V->GetJobsWaiting() > 0) && timer.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(loads, 4);
    for (int i = 0; i < 3; ++i) {
        t.V->Invalidate();
        t.Paint();
    }
    EXPECT_EQ(t.V->GetJobsRunning() + t.V->GetJobsWaiting(), 0);
    ASSERT_TRUE(t.PaintUntilLoaded(4));
    EXPECT_EQ(loads, 4);
}

// While the GUI thread stores nothing, the threads load no further than a picture each: a
// job holds its place in the pool until its whole picture is stored. Pictures reduced to
// thumbnails on the jobs' threads wait at little cost and hold no place.
TEST(MViewLoader, LoadsWaitForTheGuiThreadToStoreTheirWholePictures)
{
    TempDir d;
    const auto files = MakeFiles(d, 30, 64, 48, "png");
    for (const TKXStoreType store : {kxtNormal, kxtThumb}) {
        SCOPED_TRACE(store);
        LoaderView t(400, 300, 36);  // every item shown
        t.V->SetThreadPoolSize(3);
        t.V->SetStoreType(store);
        std::atomic<int> started{0};
        t.V->LoaderJobHook = [&] { ++started; };
        t.Fill(files);
        t.Paint();
        // No events are handled here: nothing is stored. Each look counts where the loads are,
        // until none runs and none can start: all loaded, or the pool held by whole pictures.
        const int held = store == kxtNormal ? 3 : 0;
        bool within = true;
        const auto settled = [&] {
            const int running = t.V->GetJobsRunning(), done = t.V->GetJobsDone();
            within = within && running + done <= 3;
            return running == 0 && (t.V->GetJobsWaiting() == 0 || (held > 0 && done >= held));
        };
        for (int look = 0; look < 20000 && !settled(); ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(settled()) << "running " << t.V->GetJobsRunning() << ", waiting " << t.V->GetJobsWaiting();
        EXPECT_TRUE(within) << "more than a picture a thread";
        EXPECT_EQ(t.V->GetJobsDone(), held);
        EXPECT_EQ(t.V->GetJobsWaiting(), 30 - (held > 0 ? held : 30));
        EXPECT_EQ(started, held > 0 ? held : 30);
        ASSERT_TRUE(t.PaintUntilLoaded(30));
        EXPECT_EQ(started, 30);
        for (int i = 0; i < 30; i += 7)
            EXPECT_EQ(Stored(*t.V, i).empty(), false) << i;
    }
}

// Files cut short and broken, by outside tools, loaded by the background jobs: each item holds
// what the one-image load reads of its file, the rows of a file cut short among them; the
// mark only where nothing was read.
TEST(MViewLoader, FilesCutShortKeepTheirRows)
{
    TempDir d;
    ASSERT_TRUE(kxmviewloads::MakeCutFolder(d, [](const std::string& Name) {
        return Name.rfind("data.", 0) == 0 || Name == "header.png" || Name == "huge.gif" || Name == "src.png";
    }));
    LoaderView t(700, 400, 40);
    t.V->SetThreadPoolSize(3);
    std::vector<int> wrong;
    t.V->OnWrongImage = [&](TObject*, TKXBitmap*, int Index, bool&) { wrong.push_back(Index); };
    t.V->FillFromDirectory(d.path());
    ASSERT_GE(t.V->GetImageCount(), 18);
    t.V->Deselect();
    ASSERT_TRUE(t.PaintUntilLoaded(t.V->GetImageCount()));
    EXPECT_TRUE(PumpUntil([&] { return t.V->GetJobsRunning() == 0 && t.V->GetJobsDone() == 0; }));
    const std::vector<int> marked = kxmviewloads::ExpectAsLoadedAlone(*t.V, wrong);
    for (int i : marked)
        EXPECT_NE(t.V->GetImageFileName(i).substr(d.path().size()).rfind("data.", 0), 0u) << "shows the mark";
    EXPECT_EQ(marked.size(), 2u) << "header.png and huge.gif";
}

TEST(MViewLoader, ScrolledAwayJobsAreCancelledAndClearReturns)
{
    TempDir d;
    const auto files = MakeFiles(d, 12, 64, 48);
    LoaderView t(180, 70, 40, 0);  // one row; items 0..3 shown
    Latch latch;
    std::vector<int> wrong;
    t.V->OnWrongImage = [&](TObject*, TKXBitmap*, int idx, bool&) { wrong.push_back(idx); };
    t.V->LoaderJobHook = latch.Hook();
    t.Fill(files);
    t.Paint();
    ASSERT_TRUE(PumpUntil([&] { return latch.Count() == 4; }));
    t.V->SetViewX(8 * 44);  // items 8..11
    t.Paint();
    latch.Release();
    ASSERT_TRUE(PumpUntil([&] {
        t.Paint();
        return t.Loaded(8) && t.Loaded(11) && t.V->GetJobsRunning() == 0;
    }));
    QApplication::processEvents();
    EXPECT_EQ(wrong, std::vector<int>({-2, -2, -2, -2}));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(t.Loaded(i)) << i << ": a cancelled job stores nothing";

    // ClearThreadsAndRequests gives up waiting for a job that does not stop.
    Latch hold;
    t.V->LoaderJobHook = hold.Hook();
    t.V->SetViewX(0);
    t.Paint();
    ASSERT_TRUE(PumpUntil([&] { return hold.Count() >= 1; }));
    QElapsedTimer timer;
    timer.start();
    t.V->ClearThreadsAndRequests();
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_GE(t.V->GetJobsRunning(), 1) << "returned while the held job runs";
    EXPECT_EQ(t.V->GetJobsWaiting(), 0);
    hold.Release();
    EXPECT_TRUE(PumpUntil([&] { return t.V->GetJobsRunning() == 0; }));
}

TEST(MViewLoader, UnreadableSelectedAndLookAhead)
{
    TempDir d;
    auto files = MakeFiles(d, 8, 32, 24);
    kxtest::WriteFileBytes(files[2], "not a picture at all, though named .jpg");
    {
        LoaderView t(400, 70, 40, 0);  // items 0..8 shown
        t.Fill(files);
        t.Paint();
        ASSERT_TRUE(t.PaintUntilLoaded(8));
        TKXBitmap placeholder;
        t.V->DoWrongImage(&placeholder, 2);
        EXPECT_EQ(Stored(*t.V, 2), Pixels(placeholder)) << "the unreadable file shows \"?\"";
    }
    {
        LoaderView t(400, 70, 40, 0);
        t.V->SetRemoveCorrupted(true);
        t.Fill(files);
        ASSERT_TRUE(PumpUntil([&] {
            t.Paint();
            if (t.V->GetImageCount() != 7)
                return false;
            for (int i = 0; i < 7; ++i)
                if (!t.Loaded(i))
                    return false;
            return true;
        }));
        EXPECT_EQ(t.V->GetImageFileName(2), files[3]) << "the unreadable item went";
    }
    {
        // The selected item loads while painting; look-ahead queues exactly the next three.
        LoaderView t(180, 70, 40, 0);  // items 0..3 shown
        Latch latch;
        t.V->LoaderJobHook = latch.Hook();
        t.V->SetLookAheadCount(3);
        t.Fill(files);
        t.V->SetSelectedItem(1);
        t.Paint();
        EXPECT_TRUE(t.Loaded(1));
        for (int i : {0, 2, 3})
            EXPECT_FALSE(t.Loaded(i));
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(t.V->IsLookAhead(i), i >= 4 && i <= 6) << i;
        EXPECT_EQ(t.V->GetJobsRunning() + t.V->GetJobsWaiting(), 6) << "three shown and three ahead";
        latch.Release();
        EXPECT_TRUE(PumpUntil([&] { return t.Loaded(6) && t.V->GetJobsRunning() == 0; }));
        EXPECT_FALSE(t.Loaded(7));
    }
}

// A view freed while a cancelled job is still held: the destructor gives up waiting after
// about a second and frees the job, whose thread is let go meanwhile and then finishes.
TEST(MViewLoader, FreedWhileAJobStillFinishes)
{
    TempDir d;
    const auto files = MakeFiles(d, 1, 64, 48);
    LoaderView t(180, 70, 40, 0);
    Latch hold;
    t.V->LoaderJobHook = hold.Hook();
    t.Fill(files);
    t.Paint();
    ASSERT_TRUE(PumpUntil([&] { return hold.Count() == 1; }));
    // Past the second the destructor spends waiting for the jobs to stop by themselves.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        hold.Release();
    });
    QElapsedTimer timer;
    timer.start();
    delete t.V;
    t.V = nullptr;
    const qint64 took = timer.elapsed();
    release.join();
    EXPECT_GE(took, 1400) << "the destructor waits for the job's thread";
}

// Loads racing item operations: every picture ends at the item of its file.
TEST(MViewLoader, RandomOperationsKeepPicturesWithTheirItems)
{
    TempDir d;
    const auto files = MakeFiles(d, 200, 16, 12, "png");
    LoaderView t(300, 120, 30, -1);
    t.V->SetThreadPoolSize(5);
    std::mt19937 rng(20241213);
    int next = 0;
    auto add = [&](int At) {
        const int n = t.V->GetImageCount();
        At = std::min(At, n);
        t.V->InsertImageEx(At);
        t.V->SetImageFileName(At, files[static_cast<size_t>(next++ % 200)]);
    };
    for (int i = 0; i < 120; ++i)
        add(i);
    t.V->Update();
    for (int step = 0; step < 600; ++step) {
        const int n = t.V->GetImageCount();
        switch (rng() % 6) {
        case 0: add(static_cast<int>(rng() % (n + 1))); break;
        case 1:
            if (n > 20)
                t.V->DeleteImage(static_cast<int>(rng() % n));
            break;
        case 2: t.V->MoveImage(static_cast<int>(rng() % n), static_cast<int>(rng() % n)); break;
        case 3:
            t.V->SwapImages(static_cast<int>(rng() % n), static_cast<int>(rng() % n));
            t.V->Update();
            break;
        case 4: t.V->SetViewY(static_cast<int>(rng() % (t.V->GetMaximumViewY() + 1))); break;
        default: break;
        }
        t.V->Deselect();
        t.Paint();
        if (step % 4 == 0)
            QCoreApplication::processEvents();
    }
    // Every item shown once more, until each has its picture.
    for (int y = 0; y <= t.V->GetMaximumViewY(); y += 60) {
        t.V->SetViewY(y);
        ASSERT_TRUE(PumpUntil([&] {
            t.Paint();
            for (int i = 0; i < t.V->GetImageCount(); ++i)
                if (t.V->IsVisible(i) && !t.Loaded(i))
                    return false;
            return true;
        }));
    }
    ASSERT_TRUE(PumpUntil([&] { return t.V->GetJobsRunning() == 0; }));
    QCoreApplication::processEvents();
    int checked = 0;
    for (int i = 0; i < t.V->GetImageCount(); ++i) {
        if (!t.Loaded(i))
            continue;
        ++checked;
        EXPECT_EQ(Stored(*t.V, i), LoadedAlone(t.V->GetImageFileName(i))) << i << " " << t.V->GetImageFileName(i);
    }
    EXPECT_EQ(checked, t.V->GetImageCount());
}
