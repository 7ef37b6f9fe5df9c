// Shared by the printing tests: images with known pixels and a canvas that records where
// copies land.
#pragma once

#include <string>

#include <QPageSize>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/printer.h"

namespace kxprinttest {

// A W x H kx24RGB image of one colour (a TColor).
inline void Solid(TKXBitmap& B, int W, int H, TColor Color)
{
    B.Allocate(W, H, kx24RGB);
    B.Fill(Color);
}

// A 1-bit bitmap canvas of W x H that remembers the last rectangle a copy went to.
struct RecordingCanvas {
    TBitmap Bitmap;
    TRect Last{0, 0, 0, 0};
    int Copies = 0;
    RecordingCanvas(int W, int H)
    {
        Bitmap.SetPixelFormat(pf1bit);
        Bitmap.SetSize(W, H);
        Bitmap.GetCanvas()->OnChange = [this](const TRect& R) {
            Last = R;
            ++Copies;
        };
    }
    TCanvas* Canvas() { return Bitmap.GetCanvas(); }
};

// The shared printer writes a Letter PDF at 600 DPI to Path.
inline void LetterPdf(const std::string& Path) { KXSetPrinterToPDF(Path, QPageSize(QPageSize::Letter), 600); }

}  // namespace kxprinttest
