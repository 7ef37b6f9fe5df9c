// The processing preview dialog on a hostile parameter record and hostile typing: values
// out of every range, NaN doubles, a spectrum rectangle beyond the spectrum, text that is
// no number and numbers far too large. It loads, previews and writes in-range values.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

#include "core/bitmap.h"
#include "dialogs/previews.h"
#include "previews_support.h"
#include "proc/kestrixproc.h"

namespace {

void HostileNoise(TKXBitmap& B, int W, int H)
{
    B.Allocate(W, H, kx24RGB);
    uint32_t s = 99;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            s = s * 1664525u + 1013904223u;
            B.SetPixels_kx24RGB(x, y, TRGB{uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8)});
        }
}

}  // namespace

TEST(PreviewsHostile, RecordAndTyping)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto size : {std::pair{2, 1}, std::pair{1, 2}, std::pair{40, 30}, std::pair{1000, 2}}) {
        SCOPED_TRACE(size.first * 10000 + size.second);
        TKXBitmap img;
        HostileNoise(img, size.first, size.second);
        TKestrixProc proc;
        proc.SetKXBitmap(&img);
        TIPDialogParams* p = proc.GetIPDialogParams();
        p->LENS_REF = nan;
        p->ROTATE_ANGLE = std::numeric_limits<double>::infinity();
        p->GAMMACORRECTION_VALUE = nan;
        p->MORPH_FILTER = 9;
        p->MORPH_WINSIZE = 1000000;
        p->SHARPEN_SIZE = 1000000;
        p->SHARPEN_SHARPEN = -7;
        p->BUMPMAP_AUTO = false;
        p->LENS_AUTO = false;
        p->BUMPMAP_LEFT = -5000, p->BUMPMAP_TOP = INT32_MIN, p->BUMPMAP_WIDTH = -1, p->BUMPMAP_HEIGHT = INT32_MAX;
        p->LENS_LEFT = INT32_MIN, p->LENS_WIDTH = -3, p->LENS_HEIGHT = INT32_MAX;
        p->WAVE_AMPLITUDE = INT32_MAX, p->WAVE_WAVELENGTH = -1, p->WAVE_PHASE = 100000;
        p->CONTRAST_CONTRAST = INT32_MIN, p->HSL_H = INT32_MAX, p->RGB_B = 100000;
        p->FFT_LEFT = 500, p->FFT_TOP = 0, p->FFT_RIGHT = 100000, p->FFT_BOTTOM = 7;
        p->USERFILTER.Divisor = 0;
        EXPECT_TRUE(kxtest::OpenPreviews(proc, PreviewEffect(peAll), [](TfPreviews* f) {
            f->chkLockPreview->click();
            for (int tag = 1; tag < TfPreviews::ptCount; ++tag) {
                f->ShowPage(tag);
                for (const char* text : {"abc", "100000", "99999999999", "-100000"})
                    for (QLineEdit* e : f->Pages[tag]->findChildren<QLineEdit*>())
                        if (!e->isReadOnly()) {
                            e->selectAll();
                            QTest::keyClicks(e, text);
                        }
                // Within the window sizes' range, a morph filter on this image stays quick.
                for (QLineEdit* e : f->Pages[tag]->findChildren<QLineEdit*>())
                    if (!e->isReadOnly() && e != f->Edit35 && e != f->Edit37) {
                        e->selectAll();
                        QTest::keyClicks(e, "abc");
                    }
            }
            f->ShowPage(TfPreviews::ptFFT);
            f->Button1->click();
        }));
        EXPECT_GE(p->MORPH_FILTER, 0);
        EXPECT_LE(p->MORPH_FILTER, 3);
        EXPECT_GE(p->MORPH_WINSIZE, 1);
        EXPECT_LE(p->MORPH_WINSIZE, 64);
        EXPECT_GE(p->SHARPEN_SIZE, 1);
        EXPECT_LE(p->SHARPEN_SIZE, 64);
        for (int32_t v : {p->BUMPMAP_LEFT, p->BUMPMAP_TOP, p->BUMPMAP_WIDTH, p->BUMPMAP_HEIGHT, p->LENS_LEFT, p->LENS_TOP,
                          p->LENS_WIDTH, p->LENS_HEIGHT, p->WAVE_AMPLITUDE, p->WAVE_WAVELENGTH}) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 32767);
        }
        EXPECT_GE(p->WAVE_PHASE, 0);
        EXPECT_LE(p->WAVE_PHASE, 359);
        EXPECT_TRUE(std::isfinite(p->LENS_REF));
        EXPECT_TRUE(std::isfinite(p->ROTATE_ANGLE));
        EXPECT_TRUE(std::isfinite(p->GAMMACORRECTION_VALUE));
        EXPECT_GE(p->CONTRAST_CONTRAST, -100);
        EXPECT_LE(p->HSL_H, 180);
        EXPECT_LE(p->RGB_B, 255);
        EXPECT_TRUE(p->FFT_LEFT == -1 || (p->FFT_LEFT >= 0 && p->FFT_RIGHT < 128));
        EXPECT_GE(img.GetWidth(), 1);
    }
}
