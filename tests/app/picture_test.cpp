// A picture of the main window as a new user first sees it: the samples loaded with their
// lines, the sequence built at start and played, the middle frame in the preview.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QScrollBar>

#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "app_fixture.h"
#include "core/bitmap.h"
#include "proc/kestrixproc.h"
#include "view/kestrixmview.h"

using apptest::TAppScope;
using apptest::WaitUntil;

namespace {

// Shot in 256 colours chosen by the library's own quantizer, small enough to commit.
QImage InPaletteColors(const QImage& Shot)
{
    const QImage rgb = Shot.convertToFormat(QImage::Format_RGB888);
    TKXBitmap image(rgb.width(), rgb.height(), kx24RGB);
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* from = rgb.constScanLine(y);
        uint8_t* to = image.GetScanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            to[3 * x + 0] = from[3 * x + 2];
            to[3 * x + 1] = from[3 * x + 1];
            to[3 * x + 2] = from[3 * x + 0];
        }
    }
    std::vector<TRGB> palette(256);
    TKestrixProc proc;
    proc.SetKXBitmap(&image);
    proc.ConvertToPalette(256, palette.data(), 256, kxThreshold);
    QImage out(rgb.width(), rgb.height(), QImage::Format_Indexed8);
    QList<QRgb> table;
    std::unordered_map<uint32_t, int> index;
    for (const TRGB& c : palette) {
        const uint32_t key = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        if (index.emplace(key, int(table.size())).second)
            table.push_back(qRgb(c.r, c.g, c.b));
    }
    out.setColorTable(table);
    for (int y = 0; y < out.height(); ++y) {
        const uint8_t* from = image.GetScanLine(y);
        uchar* to = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            const uint32_t key = uint32_t(from[3 * x + 2]) << 16 | uint32_t(from[3 * x + 1]) << 8 | from[3 * x];
            const auto it = index.find(key);
            if (it == index.end())
                return {};
            to[x] = uchar(it->second);
        }
    }
    return out;
}

}  // namespace

// KX_APP_SCREENSHOT=file.png keeps the picture (scripts/screenshot makes the README's).
TEST(MainWindowPicture, ScreenshotWhenAsked)
{
    const char* out = std::getenv("KX_APP_SCREENSHOT");
    if (!out || !*out)
        GTEST_SKIP() << "KX_APP_SCREENSHOT not set";
    TAppScope app(true);
    TForm1* f = app.Start();
    ASSERT_TRUE(WaitUntil([&] {
        return !f->Timer2->isActive() && f->KestrixMView1->GetImageCount() > 0 && !f->Timer1->isActive();
    }));
    ASSERT_TRUE(app.Boxes.empty());
    f->CurrentFrame->setValue(f->CurrentFrame->maximum() / 2);
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();  // no text cursor in the picture
    QApplication::processEvents();
    const QImage shot = InPaletteColors(f->grab().toImage());
    ASSERT_FALSE(shot.isNull()) << "a colour outside the palette";
    EXPECT_TRUE(shot.save(QString::fromLocal8Bit(out)));
}
