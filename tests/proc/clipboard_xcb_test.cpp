// The clipboard against another program on a real X display: xclip reads what we copy as
// PNG, and a PNG that xclip holds pastes in. Runs under xvfb-run with the xcb platform (a
// ctest entry of its own); elsewhere it skips itself.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>

#include <string>

#include "core/bitmap.h"
#include "proc/kestrixproc.h"
#include "image_support.h"
#include "test_support.h"

namespace {

// Keeps our event loop turning (we own the selection xclip asks for) until Done or 20 s.
template <class TDone>
bool Spin(TDone Done)
{
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

}  // namespace

TEST(ClipboardXcbInterop, XclipReadsOurCopyAndItsPNGPastesIn)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    kxtest::TempDir d;
    TKestrixProc ours;
    TKXBitmap* img = ours.GetKXBitmap();
    img->Allocate(23, 17, kx24RGB);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x)
            img->SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 11), uint8_t(y * 15), uint8_t(x ^ y)});
    ours.CopyToClipboard(false);

    QProcess out;
    out.setStandardOutputFile(QString::fromStdString(d.file("out.png")));
    out.start("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
    ASSERT_TRUE(out.waitForStarted());
    ASSERT_TRUE(Spin([&] { return out.state() == QProcess::NotRunning; }));
    ASSERT_EQ(out.exitCode(), 0);
    EXPECT_EQ(kxtest::PillowRgb(d, d.file("out.png")), kxtest::RgbBytes(*img));

    // A PNG of Pillow's, held by xclip in the foreground (ended by us afterwards).
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) +
                                 " -c \"from PIL import Image; im = Image.new('RGB', (19, 11)); "
                                 "im.putdata([(x * 13, y * 20, 200 - x) for y in range(11) for x in range(19)]); "
                                 "im.save('" +
                                 d.file("in.png") + "')\""),
              0);
    QProcess in;
    in.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                       QString::fromStdString(d.file("in.png"))});
    ASSERT_TRUE(in.waitForStarted());
    ASSERT_TRUE(Spin([] { return !QGuiApplication::clipboard()->ownsClipboard(); }));
    TKestrixProc theirs;
    theirs.PasteFromClipboard();
    EXPECT_EQ(theirs.GetKXBitmap()->GetWidth(), 19);
    EXPECT_EQ(kxtest::RgbBytes(*theirs.GetKXBitmap()), kxtest::PillowRgb(d, d.file("in.png")));
    in.kill();
    in.waitForFinished();
}
