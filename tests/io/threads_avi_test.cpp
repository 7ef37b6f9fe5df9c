// AVI frame loads as background jobs: queued loads run in call order on the view's image,
// and closing the file waits for them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <mutex>
#include <string>
#include <vector>

#include "avi_support.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "test_support.h"
#include "view/kestrixview.h"

namespace {

// Notes, on the job's thread, which frame each finished load left in the image (frame i
// is recognised by the first pixel the writer gave it).
class TNotingIO : public TKestrixIO {
public:
    void DoFinishWork() override
    {
        {
            std::lock_guard<std::mutex> g(Lock);
            TKXBitmap* b = GetKXBitmap();
            Seen.push_back(b && b->GetWidth() > 0 ? b->GetScanLine(0)[0] : -1);
        }
        TKestrixIO::DoFinishWork();
    }
    std::mutex Lock;
    std::vector<int> Seen;
};

}  // namespace

TEST(AVIJobs, QueuedFrameLoadsRunInOrderAndCloseWaitsForThem)
{
    kxtest::TempDir d;
    const std::string avi = d.file("t.avi");
    {
        TKestrixIO w;
        w.GetParams()->WIDTH = 32;
        w.GetParams()->HEIGHT = 24;
        TKXBitmap f;
        w.SetKXBitmap(&f);
        w.CreateAVIFile(avi, 25, "DIB ");
        for (int i = 0; i < 12; ++i) {
            f.Allocate(32, 24, kx24RGB);
            f.GetScanLine(0)[0] = static_cast<uint8_t>(i * 20);
            w.SaveToAVI();
        }
        w.CloseAVIFile();
        ASSERT_FALSE(w.Aborting);
    }
    QWidget parent;
    TKestrixView view(nullptr, &parent);
    TNotingIO io;
    io.SetAttachedKestrix(&view);
    ASSERT_EQ(io.OpenAVIFile(avi), 12);
    io.SetAsyncMode(true);
    const std::vector<int> order = {7, 2, 11, 0, 5, 5, 9, 1, 3, 10};
    for (int i : order)
        io.LoadFromAVI(i);
    // Issued while the loads are queued (a load waits for the GUI thread to take the
    // view's update from the one before): it returns once they all ran.
    EXPECT_GT(io.GetAsyncRunning(), 0);
    io.CloseAVIFile();
    EXPECT_FALSE(io.IsOpenAVI());
    EXPECT_EQ(io.GetAsyncRunning(), 0);
    {
        std::lock_guard<std::mutex> g(io.Lock);
        ASSERT_EQ(io.Seen.size(), order.size());
        for (size_t k = 0; k < order.size(); ++k)
            EXPECT_EQ(io.Seen[k], order[k] * 20) << "load " << k;
    }
    // The loads went into the view's own image; its repaints follow on the GUI thread.
    EXPECT_EQ(view.GetKXBitmap()->GetScanLine(0)[0], 10 * 20);
    QCoreApplication::processEvents();
    io.SetAttachedKestrix(nullptr);
}
