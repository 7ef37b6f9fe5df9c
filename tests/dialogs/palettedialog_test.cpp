// The palette picker: cells, hovering, clicking, and its modal answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <vector>

#include "core/kxfuncs.h"
#include "dialogs/palettedialog.h"
#include "platform/canvas.h"

namespace {

std::vector<TRGB> RampPalette(int N)
{
    std::vector<TRGB> pal(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i)
        pal[static_cast<size_t>(i)] = Kestrixproc::CreateRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7));
    return pal;
}

}  // namespace

TEST(PaletteDialog, CellsHoverAndClick)
{
    TKestrixPaletteDialog dlg;
    EXPECT_EQ(dlg.windowTitle(), "Palette");
    EXPECT_EQ(dlg.size(), QSize(520, 199));
    EXPECT_EQ(dlg.Hovered(), -1);
    ASSERT_NE(dlg.CancelButton(), nullptr);
    EXPECT_EQ(dlg.CancelButton()->text(), "&Cancel");
    EXPECT_EQ(dlg.CancelButton()->pos(), QPoint(4, 136));

    const std::vector<TRGB> pal = RampPalette(40);
    dlg.SetPalette(pal, 1000);  // never more than the array holds
    EXPECT_EQ(dlg.NumColors(), 40);

    // A click before anything was hovered is ignored.
    dlg.ClickAt();
    EXPECT_EQ(dlg.result(), 0);

    struct H {
        int x, y, hovered;
    };
    const H Moves[] = {
        {20, 5, 1},      // column 1, row 0
        {1, 17, 32},     // row 1 starts at y = 17
        {16, 16, 0},     // the gap pixel belongs to the cell before it
        {0, 0, 0},       // truncation toward zero: still cell 0
        {520, 5, 0},     // beyond the 32nd column: no wrap into the next row
        {-40, 40, 0},    // left of the grid
        {200, 40, 0},    // cell 76 does not exist (40 colours)
        {120, 20, 39},
    };
    for (const H& m : Moves) {
        dlg.HoverAt(m.x, m.y);
        EXPECT_EQ(dlg.Hovered(), m.hovered) << m.x << "," << m.y;
    }

    QImage img(520, 199, QImage::Format_RGB32);
    img.fill(qRgb(1, 2, 3));
    TCanvas canvas(&img);
    dlg.PaintCells(&canvas);
    for (int i : {0, 1, 31, 32, 39}) {
        const int x = 16 * (i % 32) + 1, y = 16 * (i / 32) + 1;
        const TRGB c = pal[static_cast<size_t>(i)];
        EXPECT_EQ(img.pixel(x + 7, y + 7), qRgb(c.r, c.g, c.b)) << i;
        const QRgb outline = i == 39 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        EXPECT_EQ(img.pixel(x, y), outline) << i;
        EXPECT_EQ(img.pixel(x + 14, y + 14), outline) << i;
        EXPECT_EQ(img.pixel(x + 15, y + 7), qRgb(1, 2, 3)) << i;  // the gap between cells
    }
    EXPECT_EQ(img.pixel(16 * 8 + 8, 16 + 8), qRgb(1, 2, 3));  // no cell 40

    dlg.ClickAt();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.SelColor(), Kestrixproc::TRGB2TColor(pal[39]));
}

TEST(PaletteDialog, ExecuteAnswersTheClickOrCancel)
{
    const std::vector<TRGB> pal = RampPalette(256);
    {
        TKestrixPaletteDialog dlg;
        dlg.SetPalette(pal, 256);
        QTimer::singleShot(0, &dlg, [&] {
            dlg.HoverAt(16 * 5 + 3, 16 * 7 + 3);  // cell 229
            dlg.ClickAt();
        });
        EXPECT_TRUE(dlg.Execute());
        EXPECT_EQ(dlg.SelColor(), Kestrixproc::TRGB2TColor(pal[229]));
    }
    {
        TKestrixPaletteDialog dlg;
        dlg.SetPalette(pal, 256);
        QTimer::singleShot(0, &dlg, [&] {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dlg, &esc);
        });
        EXPECT_FALSE(dlg.Execute());
    }
    {
        TKestrixPaletteDialog dlg;
        dlg.SetPalette({}, 5);
        QTimer::singleShot(0, &dlg, [&] { dlg.CancelButton()->click(); });
        EXPECT_FALSE(dlg.Execute());
        EXPECT_EQ(dlg.NumColors(), 0);
    }
}
