// Bad input to the capture object and the media files: short frame buffers, capture
// devices that report impossible sizes, fail their reads or name nothing, damaged AVI
// files, and the object freed while its frame notices are still queued.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "../io/avi_support.h"
#include "acquire/directshow.h"
#include "io/kestrixio.h"
#include "media_support.h"
#include "platform/messages.h"
#include "view/kestrixview.h"

using kxtest::MediaEnv;

namespace {

bool Unchanged(TKXBitmap& B) { return B.GetWidth() == 7 && B.GetHeight() == 5 && B.GetPixelFormat() == kx8g; }

}  // namespace

TEST(HostileMedia, FrameBuffersShorterThanTheFrameLeaveTheImage)
{
    MediaEnv env;
    TKXDirectShow ds;
    ds.SetVideoInput(0, 0);
    ds.EnableSampleGrabber = true;
    ds.Connect();  // 320 x 240, no frame yet
    TKXBitmap b(7, 5, kx8g);
    ds.GetSample(&b);
    EXPECT_TRUE(Unchanged(b));
    const size_t frame = 960 * 240;
    std::vector<uint8_t> buf(frame, 0x5A);
    for (int64_t len : {int64_t(0), int64_t(1), int64_t(frame - 1), int64_t(-1), INT64_MIN}) {
        ds.BufferToTKXBitmap(buf.data(), len, &b);
        EXPECT_TRUE(Unchanged(b)) << len;
    }
    ds.BufferToTKXBitmap(buf.data(), int64_t(frame), nullptr);
    ds.BufferToTKXBitmap(buf.data(), int64_t(frame), &b);
    ASSERT_EQ(b.GetWidth(), 320);
    EXPECT_EQ(b.GetScanLine(239)[959], 0x5A);
    // Without a grabber nothing is copied.
    TKXDirectShow plain;
    plain.SetVideoInput(0, 0);
    plain.Connect();
    TKXBitmap c(7, 5, kx8g);
    plain.BufferToTKXBitmap(buf.data(), int64_t(frame), &c);
    EXPECT_TRUE(Unchanged(c));
}

TEST(HostileMedia, DevicesThatMisbehave)
{
    for (const char* bad : {"size", "read", "names", "count"}) {
        SCOPED_TRACE(bad);
        MediaEnv env(std::string("bad=") + bad);
        TKXDirectShow ds;
        const std::vector<std::string>& names = ds.GetVideoInputs();
        EXPECT_LE(names.size(), 1024u);
        ds.SetVideoInput(0, 0);
        ds.EnableSampleGrabber = true;
        ds.CaptureFileName = env.Dir.file("out.avi");
        ds.Connect();
        ds.Run();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        TKXBitmap b(7, 5, kx8g);
        ds.GetSample(&b);
        int w = 0, h = 0;
        std::string f;
        ds.GetCurrentVideoFormat(w, h, f);
        ds.SetCurrentVideoFormat(INT_MAX, INT_MIN, "RGB24");
        ds.Disconnect();
        if (std::string(bad) == "size" || std::string(bad) == "read")
            EXPECT_TRUE(Unchanged(b));
        else
            EXPECT_EQ(b.GetWidth(), 320);
    }
}

TEST(HostileMedia, DamagedAVIFiles)
{
    kxtest::TempDir dir;
    const std::string good = dir.file("good.avi");
    ASSERT_TRUE(avitest::MakeTestsrc(good, 3, "-c:v rawvideo -pix_fmt bgr24", 16, 12));
    const std::string bytes = kxtest::ReadFileBytes(good);
    TKXBitmap image(7, 5, kx8g);
    TKestrixIO io;
    io.SetKXBitmap(&image);
    auto tryFile = [&](const std::string& Bytes) {
        const std::string name = dir.file("bad.avi");
        kxtest::WriteFileBytes(name, Bytes);
        const int n = io.OpenMediaFile(name);
        EXPECT_GE(n, 0);
        EXPECT_EQ(n == 0, io.Aborting.load());
        for (int i : {0, 1, n - 1, n, -1, INT_MAX})
            io.LoadFromMediaFile(i);
        io.CloseMediaFile();
    };
    // A rate of 0 gives no duration: 0 and Aborting, never a division by zero.
    const size_t strh = bytes.find("strh");
    ASSERT_NE(strh, std::string::npos);
    std::string zeroRate = bytes;
    std::memset(&zeroRate[strh + 8 + 24], 0, 4);
    kxtest::WriteFileBytes(dir.file("rate0.avi"), zeroRate);
    EXPECT_EQ(io.OpenMediaFile(dir.file("rate0.avi")), 0);
    EXPECT_TRUE(io.Aborting);
    io.CloseMediaFile();
    for (size_t cut = 0; cut < bytes.size(); cut += std::max<size_t>(1, bytes.size() / 97))
        tryFile(bytes.substr(0, cut));
    const size_t header = std::min<size_t>(bytes.size(), 600);
    for (size_t i = 0; i < header; ++i)
        for (char v : {'\xFF', '\x00', '\x7F'}) {
            std::string b = bytes;
            b[i] = v;
            tryFile(b);
        }
    EXPECT_EQ(Kestrixio::KXGetFileFramesCount(dir.file("bad.avi")) >= 0, true);
}

TEST(HostileMedia, FreedWithFrameNoticesInFlight)
{
    MediaEnv env;
    TKestrixView view;
    int seen = 0;
    view.OnDShowNewFrame = [&](TObject*) { ++seen; };
    auto* ds = new TKXDirectShow();
    ds->SetNotifyWindow(&view, KXM_DSHOWNEWFRAME, KXM_DSHOWEVENT);
    ds->SetVideoInput(0, 0);
    ds->EnableSampleGrabber = true;
    ds->Connect();
    ds->Run();
    // Frames arrive and their notices queue up while no event is handled.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    delete ds;
    kxtest::PumpFor(200);
    EXPECT_EQ(seen, 0);  // each notice arrives with a null object and is ignored
}
