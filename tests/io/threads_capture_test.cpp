// Screen capture: the captured part of a maximised window, a capture that finds nothing,
// and, on a virtual X display (its own ctest entry), a frameless pattern window captured
// through its client area, the whole screen against ImageMagick's import, the cursor, and
// the capture as a job handed to the GUI thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QThread>

#include "avi_support.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/kestrixio.h"

namespace {

bool Pump(const std::function<bool()>& Done, int Ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Blue, green, red, top row first, as avitest::Bgr gives an image.
std::string Bgr(const QImage& I)
{
    const QImage i = I.convertToFormat(QImage::Format_RGB32);
    std::string s;
    for (int y = 0; y < i.height(); ++y)
        for (int x = 0; x < i.width(); ++x) {
            const QRgb p = i.pixel(x, y);
            s += char(qBlue(p));
            s += char(qGreen(p));
            s += char(qRed(p));
        }
    return s;
}

}  // namespace

TEST(ScreenCaptureArea, MaximisedWindowsLoseWhatLiesOffTheScreen)
{
    const struct {
        TRect Window;
        bool Maximised;
        TRect Area;
    } cases[] = {
        {Rect(-8, -8, 1928, 1088), true, Rect(8, 8, 1928, 1088)},  // 1920 x 1080 from (8, 8)
        {Rect(-8, -8, 1928, 1088), false, Rect(0, 0, 1936, 1096)},
        {Rect(100, 50, 500, 350), false, Rect(0, 0, 400, 300)},
        {Rect(0, 0, 1920, 1080), true, Rect(0, 0, 1920, 1080)},
        {Rect(-4, 10, 1000, 700), true, Rect(4, 0, 1000, 700)},
    };
    for (const auto& c : cases) {
        const TRect a = TKestrixIO::ForegroundWindowArea(c.Window, c.Maximised);
        EXPECT_EQ(a, c.Area) << c.Window.Left << "," << c.Window.Top << " maximised " << c.Maximised;
    }
    const TRect m = TKestrixIO::ForegroundWindowArea(Rect(-8, -8, 1928, 1088), true);
    EXPECT_EQ(m.Width(), 1920);
    EXPECT_EQ(m.Height(), 1080);
}

TEST(ScreenCaptureArea, NoWindowCapturesNothingButReportsTheEnd)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        GTEST_SKIP() << "the offscreen platform's case";
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    TKXBitmap image(5, 4, kx8g);
    TKestrixIO io;
    io.SetKXBitmap(&image);
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    io.CaptureFromScreen(kxcsForegroundWindowClient, 0);
    io.CaptureFromScreen(kxcsForegroundWindow, -1);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(image.GetWidth(), 5);
    EXPECT_EQ(image.GetPixelFormat(), kx8g);
}

TEST(ScreenCaptureXcb, PatternWindowScreenCursorAndJob)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display (QT_QPA_PLATFORM=xcb)";
    QImage pattern(200, 150, QImage::Format_RGB32);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            pattern.setPixel(x, y, qRgb((x * 3) & 255, (y * 5) & 255, (x + y) & 255));
    QLabel window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setContentsMargins(0, 0, 0, 0);
    window.setPixmap(QPixmap::fromImage(pattern));
    window.setFixedSize(200, 150);
    window.move(100, 80);
    window.show();
    window.raise();
    window.activateWindow();
    ASSERT_TRUE(Pump([&] { return window.isActiveWindow(); }));
    // Give the server time to draw the window.
    Pump([] { return false; }, 300);
    const std::string want = Bgr(pattern);

    TKXBitmap image;
    TKestrixIO io;
    io.SetKXBitmap(&image);
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    io.CaptureFromScreen(kxcsForegroundWindowClient, -1);
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(image.GetWidth(), 200);
    ASSERT_EQ(image.GetHeight(), 150);
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(image), want));
    EXPECT_EQ(io.GetParams()->DPIX, gSystemDPIX);
    EXPECT_EQ(io.GetParams()->DPIY, gSystemDPIY);
    // The window itself, from its own drawable: the same pixels here (no frame).
    io.CaptureFromScreen(kxcsForegroundWindow, -1);
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(image), want));

    // The arrow's hot spot at the cursor: black tip, white inside, the pattern around.
    QCursor::setPos(150, 120);
    ASSERT_TRUE(Pump([] { return QCursor::pos() == QPoint(150, 120); }));
    io.CaptureFromScreen(kxcsForegroundWindowClient, 0);
    auto px = [&](int X, int Y) {
        const uint8_t* p = image.GetScanLine(Y) + X * 3;
        return qRgb(p[2], p[1], p[0]);
    };
    EXPECT_EQ(px(50, 40), qRgb(0, 0, 0));
    EXPECT_EQ(px(51, 42), qRgb(255, 255, 255));
    EXPECT_EQ(px(49, 40), pattern.pixel(49, 40));
    EXPECT_EQ(px(60, 40), pattern.pixel(60, 40));

    // The whole screen, as ImageMagick's import reads the root window.
    kxtest::TempDir dir;
    io.CaptureFromScreen(kxcsScreen, -1);
    ASSERT_EQ(kxtest::RunCommand("import -window root '" + dir.file("root.png") + "'"), 0);
    std::string root;
    kxtest::RunCommand(std::string(kxtest::kPython) +
                           " -c \"import sys; from PIL import Image; r, g, b = Image.open(sys.argv[1]).convert('RGB')"
                           ".split(); sys.stdout.buffer.write(Image.merge('RGB', (b, g, r)).tobytes())\" '" +
                           dir.file("root.png") + "'",
                       &root);
    EXPECT_EQ(image.GetWidth(), 1280);
    EXPECT_EQ(image.GetHeight(), 1024);
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(image), root));

    // As a job: the capture runs on the GUI thread and reports its end once.
    TKXBitmap target;
    TKestrixIO job;
    job.SetKXBitmap(&target);
    job.SetAsyncMode(true);
    int ends = 0;
    bool onGui = true;
    job.OnFinishWork = [&](TObject*) {
        onGui = onGui && QThread::currentThread() == QCoreApplication::instance()->thread();
        ++ends;
    };
    job.CaptureFromScreen(kxcsForegroundWindowClient, -1);
    ASSERT_TRUE(Pump([&] { return ends > 0; }));
    job.WaitThreads(false);
    Pump([] { return false; }, 100);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(onGui);
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(target), want));
}
