// The hint popup: its size follows the text, it lets the mouse through and draws its edge.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/canvas.h"
#include "platform/color.h"
#include "view/hint.h"

TEST(Hint, WindowSizesToItsTextAndLetsTheMouseThrough)
{
    TKXHint hint;
    EXPECT_FALSE(hint.isVisible());
    EXPECT_EQ(hint.GetColor(), 0xE0FFFF);  // red 255, green 255, blue 224
    EXPECT_EQ(hint.GetFont()->GetColor(), clBlack);
    EXPECT_TRUE(hint.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(hint.windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(hint.isWindow());

    TFont big;
    big.SetHeight(-20);
    big.SetColor(clBlack);
    hint.SetFont(&big);
    hint.SetFont(nullptr);  // ignored
    EXPECT_EQ(hint.GetFont()->GetHeight(), -20);
    hint.SetText("Hint text");
    TCanvas probe;
    QImage scratch(1, 1, QImage::Format_RGB32);
    probe.SetImage(&scratch);
    probe.SetFont(&big);
    const int w = probe.TextWidth("Hint text") + 4, h = probe.TextHeight("Hint text") + 4;
    EXPECT_EQ(hint.width(), w);
    EXPECT_EQ(hint.height(), h);

    hint.show();
    ASSERT_EQ(hint.GetClientWidth(), w);
    const QImage shown = hint.ComposeClient();
    ASSERT_EQ(shown.width(), w);
    const TColor light = ColorToRGB(clBtnHighlight), dark = ColorToRGB(cl3DDkShadow);
    auto rgb = [](TColor c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); };
    EXPECT_EQ(shown.pixel(0, h / 2), rgb(light));
    EXPECT_EQ(shown.pixel(w / 2, 0), rgb(light));
    EXPECT_EQ(shown.pixel(w - 1, h / 2), rgb(dark));
    EXPECT_EQ(shown.pixel(w / 2, h - 1), rgb(dark));
    EXPECT_EQ(shown.pixel(1, 1), qRgb(255, 255, 224));
    int ink = 0;
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x)
            ink += shown.pixel(x, y) == qRgb(0, 0, 0);
    EXPECT_GT(ink, 10);
    hint.hide();
}
