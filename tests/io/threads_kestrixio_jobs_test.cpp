// TKestrixIO background jobs: hand-off, call order, reports on the GUI thread, abort,
// waiting on destruction, and a job's exception.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codecs/jpeg/jpeg_support.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixview.h"

using kxtest::TempDir;

namespace {

// Runs the GUI thread's events until Done holds; a generous bound only turns a hang
// into a failure.
template <class F> bool PumpUntil(F Done)
{
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > 120000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::string MakeJpeg(const TempDir& D, const std::string& Name, int W, int H)
{
    jpegtest::WritePnm(D.file(Name + ".ppm"), jpegtest::TestPicture(W, H));
    const std::string jpg = D.file(Name + ".jpg");
    EXPECT_EQ(jpegtest::Run("cjpeg " + D.file(Name + ".ppm") + " > " + jpg), 0);
    return jpg;
}

// A large, quick-to-make JPEG: a smooth gradient written by Pillow.
std::string MakeBigJpeg(const TempDir& D, int W, int H)
{
    const std::string f = D.file("big.jpg");
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) +
                                 " -c 'from PIL import Image; Image.linear_gradient(\"L\").resize((" +
                                 std::to_string(W) + "," + std::to_string(H) + ")).convert(\"RGB\").save(\"" + f +
                                 "\", quality=90)'"),
              0);
    return f;
}

// A memory stream whose reads wait until the test opens it, so a job can be held at
// its start while the test looks at the queue.
class TGatedStream : public TMemoryStream {
public:
    explicit TGatedStream(const std::string& Bytes)
    {
        Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        SetPosition(0);
    }
    int64_t Read(void* Buffer, int64_t Count) override
    {
        std::unique_lock<std::mutex> l(FLock);
        FChanged.wait(l, [&] { return FOpen; });
        l.unlock();
        return TMemoryStream::Read(Buffer, Count);
    }
    void Open()
    {
        std::lock_guard<std::mutex> g(FLock);
        FOpen = true;
        FChanged.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
};

// A view that notes the threads its repaints run on.
class TWatchedView : public TKestrixView {
public:
    using TKestrixView::TKestrixView;
    void Update() override
    {
        ++Updates;
        OffGui |= std::this_thread::get_id() != Gui;
        TKestrixView::Update();
    }
    std::thread::id Gui = std::this_thread::get_id();
    int Updates = 0;
    bool OffGui = false;
};

}  // namespace

TEST(KestrixIOJobs, ParentedViewGetsEveryReportOnTheGuiThread)
{
    TempDir d;
    const std::string jpg = MakeJpeg(d, "a", 300, 200);
    QWidget parent;
    TWatchedView view(nullptr, &parent);
    const std::thread::id gui = std::this_thread::get_id();
    int finished = 0, progress = 0, changes = 0;
    bool offGui = false;
    view.SetOnProgress([&](TObject*, int) {
        ++progress;
        offGui |= std::this_thread::get_id() != gui;
    });
    view.SetOnFinishWork([&](TObject* Sender) {
        ++finished;
        offGui |= std::this_thread::get_id() != gui;
        EXPECT_EQ(Sender, &view);
    });
    view.OnImageChange = [&](TObject*) {
        ++changes;
        offGui |= std::this_thread::get_id() != gui;
    };
    TKestrixIO* io = view.GetKestrixIO();
    io->SetAsyncMode(true);
    const int updatesBefore = view.Updates;
    // The first job is held at its first read; the second waits behind it.
    TGatedStream gate(kxtest::ReadFileBytes(jpg));
    io->LoadFromStreamJpeg(&gate);
    io->LoadFromFileJpeg(jpg);
    EXPECT_EQ(io->GetAsyncRunning(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(view.Updates, updatesBefore);
    gate.Open();
    // A job's thread counts itself out just after it posts its finish report.
    ASSERT_TRUE(PumpUntil([&] { return finished == 2 && io->GetAsyncRunning() == 0; }));
    EXPECT_FALSE(offGui);
    EXPECT_GE(progress, 1);
    EXPECT_EQ(changes, 2);
    EXPECT_GT(view.Updates, updatesBefore);
    EXPECT_FALSE(view.OffGui);
    EXPECT_EQ(view.GetKXBitmap()->GetWidth(), 300);
    EXPECT_EQ(view.GetDPIX(), io->GetParams()->DPIX);
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(io->GetParams()->FILENAME, jpg);
}

TEST(KestrixIOJobs, OverlappingCallsRunInCallOrder)
{
    TempDir d;
    const std::string files[] = {MakeJpeg(d, "a", 120, 90), MakeJpeg(d, "b", 61, 17), MakeJpeg(d, "c", 8, 300)};
    TKXBitmap image;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.SetAsyncMode(true);
    std::mutex m;
    std::vector<std::string> order;
    std::vector<int> widths;
    bool onGui = false;
    const std::thread::id gui = std::this_thread::get_id();
    io.OnFinishWork = [&](TObject* Sender) {
        // Without a view the report runs on the job's thread.
        std::lock_guard<std::mutex> g(m);
        onGui |= std::this_thread::get_id() == gui;
        auto* c = static_cast<TKestrixIO*>(Sender);
        order.push_back(c->GetParams()->FILENAME);
        widths.push_back(c->GetKXBitmap()->GetWidth());
    };
    TGatedStream gate(kxtest::ReadFileBytes(files[0]));
    io.LoadFromStreamJpeg(&gate);
    for (const std::string& f : files)
        io.LoadFromFileJpeg(f);
    EXPECT_EQ(io.GetAsyncRunning(), 4);
    gate.Open();
    io.WaitThreads(false);
    EXPECT_EQ(io.GetAsyncRunning(), 0);
    EXPECT_FALSE(onGui);
    EXPECT_EQ(order, (std::vector<std::string>{"", files[0], files[1], files[2]}));
    EXPECT_EQ(widths, (std::vector<int>{120, 120, 61, 8}));
    EXPECT_EQ(image.GetWidth(), 8);
}

TEST(KestrixIOJobs, OwnImageOrBufferRunsSynchronously)
{
    TempDir d;
    const std::string jpg = MakeJpeg(d, "a", 40, 30);
    TKestrixIO own;
    own.SetAsyncMode(true);
    own.LoadFromFileJpeg(jpg);
    EXPECT_EQ(own.GetAsyncRunning(), 0);
    EXPECT_EQ(own.GetKXBitmap()->GetWidth(), 40);

    TKXBitmap image;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.SetAsyncMode(true);
    const std::string bytes = kxtest::ReadFileBytes(jpg);
    io.LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), 0);
    EXPECT_EQ(io.GetAsyncRunning(), 0);
    EXPECT_EQ(image.GetWidth(), 40);
    EXPECT_TRUE(io.GetAsyncMode());
}

TEST(KestrixIOJobs, WaitThreadsWithAbortStopsABigLoad)
{
    TempDir d;
    const std::string big = MakeBigJpeg(d, 8000, 6000);
    TKXBitmap image;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.SetAsyncMode(true);
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> seen;
    int finished = 0;
    io.OnProgress = [&](TObject*, int p) {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(p);
        cv.notify_all();
    };
    io.OnFinishWork = [&](TObject*) {
        std::lock_guard<std::mutex> g(m);
        ++finished;
    };
    io.LoadFromFileJpeg(big);
    io.LoadFromFileJpeg(big);  // queued behind: dropped by the abort
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return !seen.empty(); });
    }
    io.WaitThreads(true);
    EXPECT_EQ(io.GetAsyncRunning(), 0);
    EXPECT_TRUE(io.Aborting);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(finished, 1);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), 100);  // the end report
    EXPECT_LT(seen[seen.size() - 2], 90);
}

TEST(KestrixIOJobs, FreeingTheComponentWaitsForItsJobs)
{
    TempDir d;
    const std::string jpg = MakeBigJpeg(d, 2000, 1500);
    TKXBitmap image;
    std::atomic<int> finished{0};
    {
        auto io = std::make_unique<TKestrixIO>();
        io->SetAttachedKXBitmap(&image);
        io->SetAsyncMode(true);
        io->OnFinishWork = [&](TObject*) { ++finished; };
        io->LoadFromFileJpeg(jpg);
        io->LoadFromFileJpeg(jpg);
    }
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(image.GetWidth(), 2000);

    // The same for a view's companion: the view waits before its image goes.
    QWidget parent;
    auto view = std::make_unique<TKestrixView>(nullptr, &parent);
    view->GetKestrixIO()->SetAsyncMode(true);
    view->GetKestrixIO()->LoadFromFileJpeg(jpg);
    view.reset();
    QCoreApplication::processEvents();
}

TEST(KestrixIOJobs, WriterErrorInAJobSetsAbortingAndWritesOneLine)
{
    TempDir d;
    const std::string target = d.file("wide.jpg");
    kxtest::WriteFileBytes(target, "old");
    TKXBitmap image(70000, 1, kx24RGB);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.SetAsyncMode(true);
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    ::testing::internal::CaptureStderr();
    io.SaveToFileJpeg(target);
    io.WaitThreads(false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Exception in TKXIOThread.Execute\n");
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(kxtest::ReadFileBytes(target), "old");
    std::string listing;
    kxtest::RunCommand("ls -A " + d.path(), &listing);
    EXPECT_EQ(listing, "wide.jpg\n");
}
