// The save-parameter preview form with text that is no number in every edit, and with
// records whose values the lists cannot show.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabWidget>

#include <cmath>
#include <functional>
#include <limits>

#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "dialogs/iopreviews.h"

namespace {

void Fill(TKXBitmap& B)
{
    B.Allocate(24, 16, kx24RGB);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            B.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 9), uint8_t(y * 13), uint8_t(x * y)});
}

}  // namespace

TEST(IOPreviewsHostile, EditsAndRecords)
{
    TKXBitmap image;
    Fill(image);
    const std::function<void(TIOParamsVals&)> records[] = {
        [](TIOParamsVals&) {},
        [](TIOParamsVals& p) { p.BITSPERSAMPLE = 99; p.SAMPLESPERPIXEL = 7; },
        [](TIOParamsVals& p) { p.JPEG_QUALITY = -5; p.JPEG_SMOOTH = 1000; p.PNG_COMPRESSION = -3; },
        [](TIOParamsVals& p) { p.J2000_RATE = std::numeric_limits<double>::quiet_NaN(); },
        [](TIOParamsVals& p) { p.J2000_RATE = 1e300; p.BITSPERSAMPLE = -1; },
    };
    for (const auto& setup : records) {
        for (int page = 0; page < TfIOPreviews::pgCount; ++page) {
            TIOParamsVals params;
            setup(params);
            TfIOPreviews form;
            form.fParams = &params;
            form.DefaultLockPreview = true;
            form.Simplified = page == TfIOPreviews::pgJPEG2 || page == TfIOPreviews::pgTIFF2 ||
                              page == TfIOPreviews::pgGIF2;
            form.SetSourceImage(&image, true);
            form.SetPreviewParams(ppALL);
            form.FormActivate();
            form.PageControl1->setCurrentIndex(page);
            for (const char* text : {"abc", "99999999999", "-5", ""})
                for (QLineEdit* e : form.Pages[page]->findChildren<QLineEdit*>())
                    e->setText(text);
            form.applyAct();
            form.Button4Click();
            EXPECT_GE(params.JPEG_QUALITY, -5);
            EXPECT_FALSE(std::isnan(params.J2000_RATE) && page == TfIOPreviews::pgJ20001);
        }
    }
}
