// Pictures of the print forms as a user sees them (written only when KX_PRINT_SCREENSHOTS
// names a folder; run under a real display server to see the platform's style).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QPixmap>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "tests/dialogs/prnforms_support.h"

using namespace kxprnformtest;

TEST(PrintFormsScreens, SavedWhenAsked)
{
    const char* dir = std::getenv("KX_PRINT_SCREENSHOTS");
    if (!dir)
        GTEST_SKIP() << "KX_PRINT_SCREENSHOTS not set";
    TKXBitmap image;
    image.Allocate(640, 400, kx24RGB);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            image.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x / 3), uint8_t(y / 2), uint8_t(200 - x / 4)});
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.GetParams()->SetDpiX(150);
    io.GetParams()->SetDpiY(150);
    io.DialogsMeasureUnit = kxduSelectableDefInches;
    RunForm<TfkxPrnForm1>(io, kxdtMaxi, [&](TfkxPrnForm1& f) {
        f.setWindowState(Qt::WindowNoState);
        f.resize(1000, 700);
        f.L.SpeedButton[1]->click();
        EXPECT_TRUE(f.grab().save(QString::fromUtf8(dir) + "/prnform1.png"));
        return 1;
    });
    RunForm<TfkxPrnForm2>(io, kxdtDialog, [&](TfkxPrnForm2& f) {
        f.L.ComboBox1->setCurrentIndex(psSpecifiedSize);
        EXPECT_TRUE(f.grab().save(QString::fromUtf8(dir) + "/prnform2.png"));
        return 2;
    });
}
