// The core's canvas users: the 3-D rectangle, DIB blits, mask inversion, the image's
// canvas and the search for a window handle along an owner chain.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <QApplication>
#include <QWidget>

#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/mask.h"
#include "core/sysutils.h"
#include "platform/canvas.h"

using namespace Kxcoreutils;

namespace {

QImage Black(int W, int H, QImage::Format F = QImage::Format_RGB32)
{
    QImage img(W, H, F);
    img.fill(qRgb(0, 0, 0));
    return img;
}

TEST(KXDraw3DRect, EdgesTakeTheirColoursAndTheTopRightCornerStaysUntouched)
{
    QImage img = Black(8, 7);
    TCanvas canvas(&img);
    canvas.GetPen()->SetMode(pmXor);  // whatever the pen was, the frame is solid copy
    canvas.GetPen()->SetStyle(psDot);
    KXDraw3DRect(&canvas, 1, 1, 6, 5, clWhite, clRed);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 8; ++x) {
            TColor want = clBlack;
            if ((x == 1 && y >= 2 && y <= 4) || (y == 1 && x >= 1 && x <= 5))
                want = clWhite;  // left column below the corner, top row up to x2 - 1
            if ((y == 5 && x >= 1 && x <= 5) || (x == 6 && y >= 2 && y <= 5))
                want = clRed;  // bottom row from x1, right column from y2 up to y1 + 1
            EXPECT_EQ(canvas.GetPixel(x, y), want) << x << "," << y;
        }
    EXPECT_EQ(canvas.GetPen()->GetMode(), pmCopy);
    KXDraw3DRect(nullptr, 0, 0, 1, 1, clWhite, clRed);  // no canvas: nothing
}

// A 3 x 2 24-bit DIB, rows bottom-up and padded to 12 bytes: top row red, green, blue;
// bottom row white, grey, black.
struct TDib24 {
    TKXDibInfoHeader Header;
    std::vector<uint8_t> Bits;
    TDib24()
    {
        Header.biWidth = 3;
        Header.biHeight = 2;
        Header.biBitCount = 24;
        Bits.assign(24, 0);
        const uint8_t bottom[9] = {255, 255, 255, 128, 128, 128, 0, 0, 0};
        const uint8_t top[9] = {0, 0, 255, 0, 255, 0, 255, 0, 0};  // B, G, R
        std::memcpy(Bits.data(), bottom, 9);
        std::memcpy(Bits.data() + 12, top, 9);
    }
};

TEST(KXDrawDib, BlitsBottomUpDibsOneToOneAndStretched)
{
    TDib24 dib;
    TKXDrawDib* dd = KXDrawDibOpen();
    ASSERT_NE(dd, nullptr);
    QImage img = Black(8, 6, QImage::Format_BGR888);
    TCanvas canvas(&img);
    canvas.SetCopyMode(cmSrcInvert);  // the blit copies whatever the mode
    ASSERT_TRUE(KXDrawDibDraw(dd, &canvas, 1, 1, 3, 2, &dib.Header, dib.Bits.data(), 0, 0, 3, 2, 0));
    EXPECT_EQ(canvas.GetCopyMode(), cmSrcInvert);
    EXPECT_EQ(canvas.GetPixel(1, 1), clRed);
    EXPECT_EQ(canvas.GetPixel(2, 1), clLime);
    EXPECT_EQ(canvas.GetPixel(3, 1), clBlue);
    EXPECT_EQ(canvas.GetPixel(1, 2), clWhite);
    EXPECT_EQ(canvas.GetPixel(2, 2), 0x808080);
    EXPECT_EQ(canvas.GetPixel(4, 1), clBlack);
    // Source (1, 0, 2, 1): the top row's green and blue, doubled onto 4 x 2.
    img.fill(0);
    ASSERT_TRUE(KXDrawDibDraw(dd, &canvas, 0, 0, 4, 2, &dib.Header, dib.Bits.data(), 1, 0, 2, 1, 0));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(canvas.GetPixel(x, y), x < 2 ? clLime : clBlue) << x << "," << y;
    EXPECT_EQ(canvas.GetPixel(0, 2), clBlack);
    // A top-down DIB (negative height) reads its first row first.
    dib.Header.biHeight = -2;
    ASSERT_TRUE(KXDrawDibDraw(dd, &canvas, 0, 0, -1, -1, &dib.Header, dib.Bits.data(), 0, 0, 1, 1, 0));
    EXPECT_EQ(canvas.GetPixel(0, 0), clWhite);
    EXPECT_EQ(KXDrawDibRealize(dd, &canvas, false), 0);
    EXPECT_TRUE(KXDrawDibClose(dd));
    EXPECT_FALSE(KXDrawDibClose(nullptr));
}

TEST(KXDrawDib, OneBitDibsUseTheirColoursAndBadHeadersDrawNothing)
{
    TKXDibInfo info;
    info.Header.biWidth = 10;
    info.Header.biHeight = 1;
    info.Header.biBitCount = 1;
    info.Colors[1] = {0, 0, 255, 0};  // set bits red
    const uint8_t bits[4] = {0xA0, 0x40, 0, 0};  // pixels 0, 2 and 9
    QImage img = Black(10, 1);
    TCanvas canvas(&img);
    ASSERT_TRUE(KXDrawDibDraw(nullptr, &canvas, 0, 0, 10, 1, &info, bits, 0, 0, 10, 1, 0));
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(canvas.GetPixel(x, 0), (x == 0 || x == 2 || x == 9) ? clRed : clBlack) << x;

    struct TBad {
        const char* Why;
        void (*Spoil)(TKXDibInfoHeader&);
    };
    const TBad bad[] = {
        {"zero width", [](TKXDibInfoHeader& h) { h.biWidth = 0; }},
        {"zero height", [](TKXDibInfoHeader& h) { h.biHeight = 0; }},
        {"odd bit count", [](TKXDibInfoHeader& h) { h.biBitCount = 7; }},
        {"compressed", [](TKXDibInfoHeader& h) { h.biCompression = 1; }},
        {"image size too small", [](TKXDibInfoHeader& h) { h.biSizeImage = 3; }},
        {"most negative height", [](TKXDibInfoHeader& h) { h.biHeight = INT32_MIN; }},
    };
    for (const TBad& b : bad) {
        TKXDibInfoHeader h = info.Header;
        b.Spoil(h);
        img.fill(0);
        EXPECT_FALSE(KXDrawDibDraw(nullptr, &canvas, 0, 0, 10, 1, &h, bits, 0, 0, 10, 1, 0)) << b.Why;
        EXPECT_EQ(canvas.GetPixel(0, 0), clBlack) << b.Why;
    }
    EXPECT_FALSE(KXDrawDibDraw(nullptr, &canvas, 0, 0, 10, 1, &info.Header, nullptr, 0, 0, 10, 1, 0));
    EXPECT_FALSE(KXDrawDibDraw(nullptr, nullptr, 0, 0, 10, 1, &info.Header, bits, 0, 0, 10, 1, 0));
}

TEST(TKXMaskInvertCanvas, InvertsUnderSetPixelsOneToOneAndStretched)
{
    TKXMask mask;
    mask.AllocateBits(4, 3, 1);
    mask.SetPixel(1, 0, 1);
    mask.SetPixel(3, 2, 1);
    for (QImage::Format f : {QImage::Format_RGB32, QImage::Format_BGR888}) {
        QImage img(10, 8, f);
        img.fill(QColor(10, 20, 30));
        TCanvas canvas(&img);
        const QImage before = img.copy();
        const TColor inv = 0xE1EBF5;  // (245, 235, 225)
        mask.InvertCanvas(&canvas, 2, 1, 4, 3, 0, 0, 4, 3);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                const bool set = (x == 3 && y == 1) || (x == 5 && y == 3);
                EXPECT_EQ(canvas.GetPixel(x, y), set ? inv : 0x1E140A) << x << "," << y;
            }
        mask.InvertCanvas(&canvas, 2, 1, 4, 3, 0, 0, 4, 3);
        EXPECT_EQ(img, before);
        // The mask's right half (columns 2..3) stretched twice over (0, 0)-(4, 6).
        mask.InvertCanvas(&canvas, 0, 0, 4, 6, 2, 0, 2, 3);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                const bool set = x >= 2 && x < 4 && y >= 4 && y < 6;  // mask pixel (3, 2)
                EXPECT_EQ(canvas.GetPixel(x, y), set ? inv : 0x1E140A) << x << "," << y;
            }
        EXPECT_EQ(canvas.GetCopyMode(), cmSrcCopy);
    }
    // 8-bit and empty masks, and empty rectangles, do nothing.
    QImage img = Black(4, 4);
    TCanvas canvas(&img);
    TKXMask grey;
    grey.AllocateBits(4, 4, 8);
    grey.SetPixel(0, 0, 255);
    grey.InvertCanvas(&canvas, 0, 0, 4, 4, 0, 0, 4, 4);
    TKXMask empty;
    empty.AllocateBits(4, 4, 1);
    empty.InvertCanvas(&canvas, 0, 0, 4, 4, 0, 0, 4, 4);
    mask.InvertCanvas(&canvas, 0, 0, 0, 4, 0, 0, 4, 3);
    mask.InvertCanvas(nullptr, 0, 0, 4, 4, 0, 0, 4, 3);
    EXPECT_EQ(img, Black(4, 4));
}

TEST(TKXBitmapCanvas, MovesTheImageToAPlatformBitmapAndDrawsOnItsPixels)
{
    TKXBitmap bmp(6, 4, kx24RGB);
    bmp.SetPixels_kx24RGB(5, 3, TRGB{3, 2, 1});
    ASSERT_NE(bmp.GetLocation(), kxTBitmap);
    TCanvas* canvas = bmp.GetCanvas();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(bmp.GetLocation(), kxTBitmap);
    EXPECT_EQ(canvas, bmp.GetVclBitmap()->GetCanvas());
    EXPECT_EQ(canvas->GetPixel(5, 3), 0x030201);  // the pixels moved with it
    canvas->GetBrush()->SetColor(clRed);
    canvas->FillRect(Rect(0, 0, 2, 2));
    const TRGB p = bmp.GetPixels_kx24RGB(1, 1);
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.g, 0);
    EXPECT_EQ(p.b, 0);
    EXPECT_EQ(bmp.GetPixels_kx24RGB(2, 2).r, 0);
}

TEST(KXFindHandle, FollowsTheOwnerChainToTheFirstCreatedWindow)
{
    QWidget window;
    QObject component(&window);
    QObject nested(&component);
    EXPECT_EQ(KXFindHandle(&nested), nullptr);  // not shown yet: no handle, none made
    EXPECT_FALSE(window.testAttribute(Qt::WA_WState_Created));
    window.show();
    EXPECT_EQ(KXFindHandle(&nested), &window);
    EXPECT_EQ(KXFindHandle(&component), &window);
    EXPECT_EQ(KXFindHandle(&window), &window);
    // The first window on the chain answers, even when a window above it has a handle.
    QWidget child(&window);  // made after the window was shown: hidden, no handle
    QObject inChild(&child);
    EXPECT_EQ(KXFindHandle(&inChild), nullptr);
    child.show();
    EXPECT_EQ(KXFindHandle(&inChild), &child);
    QObject loose;
    EXPECT_EQ(KXFindHandle(&loose), nullptr);
    EXPECT_EQ(KXFindHandle(nullptr), nullptr);
}

}  // namespace
