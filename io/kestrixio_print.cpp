// Printing the working image on a page, the scaled page preview, and the print forms.
#include <cmath>

#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/kestrixio.h"
#include "io/printforms.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/image.h"
#include "platform/printer.h"

namespace {

IKXPrintForms* gPrintForms = nullptr;

// Device coordinates further out than this are taken for bad input: nothing is drawn.
constexpr double kDeviceLimit = double(int64_t(1) << 30);

// Trunc of v into Out when v is finite and within the device range.
bool DeviceCoord(double v, int& Out)
{
    if (!std::isfinite(v) || v < -kDeviceLimit || v > kDeviceLimit)
        return false;
    Out = static_cast<int>(std::trunc(v));
    return true;
}

// LOGPIXELSX/Y of a canvas: a page device's own, the screen's for images and bitmaps.
void CanvasDpi(const TCanvas* Canvas, int& DpiX, int& DpiY)
{
    DpiX = Canvas->GetPainter() ? Canvas->GetDpiX() : gSystemDPIX;
    DpiY = Canvas->GetPainter() ? Canvas->GetDpiY() : gSystemDPIY;
}

}  // namespace

namespace Kestrixio {

void KXSetPrintForms(IKXPrintForms* Forms) { gPrintForms = Forms; }
IKXPrintForms* KXGetPrintForms() { return gPrintForms; }

}  // namespace Kestrixio

void TKestrixIO::PrintImagePosEx(TCanvas* Canvas, int32_t DpiX, int32_t DpiY, double X, double Y, double Width,
                                 double Height, double GammaCorrection)
{
    if (!Canvas || !MakeConsistentBitmap({}))
        return;
    int x, y, w, h;
    if (!DeviceCoord(DpiX * X, x) || !DeviceCoord(DpiY * Y, y) || !DeviceCoord(DpiX * Width, w) ||
        !DeviceCoord(DpiY * Height, h))
        return;
    const int imageWidth = FBitmap->GetWidth();
    if (imageWidth <= 0)
        return;
    // Printed at or above pixel size, the pixels go as they are.
    const TResampleFilter filter =
        FPrintingFilter == rfNone || double(w) / imageWidth >= 1 ? rfNone : FPrintingFilter;
    FBitmap->RenderToCanvas(Canvas, x, y, w, h, filter, GammaCorrection);
}

void TKestrixIO::PrintImagePos(TCanvas* Canvas, double X, double Y, double Width, double Height,
                               double GammaCorrection)
{
    if (!Canvas)
        return;
    int dpiX, dpiY;
    CanvasDpi(Canvas, dpiX, dpiY);
    PrintImagePosEx(Canvas, dpiX, dpiY, X, Y, Width, Height, GammaCorrection);
}

void TKestrixIO::PrintImageEx(TCanvas* Canvas, int32_t DpiX, int32_t DpiY, double PageWidth, double PageHeight,
                              double MarginLeft, double MarginTop, double MarginRight, double MarginBottom,
                              TKXVerticalPos VerticalPos, TKXHorizontalPos HorizontalPos, TKXSize Size,
                              double SpecWidth, double SpecHeight, double GammaCorrection)
{
    if (!Canvas || !MakeConsistentBitmap({}))
        return;
    // A picture control's bitmap prints from 1 or 24 bits per pixel: other formats are made
    // 24-bit first, and the working image follows the converted bitmap.
    if (TImage* image = GetAttachedTImage()) {
        TBitmap* bitmap = image->GetPicture()->GetBitmap();
        if (bitmap && bitmap->GetPixelFormat() != pf1bit && bitmap->GetPixelFormat() != pf24bit) {
            bitmap->SetPixelFormat(pf24bit);
            if (!MakeConsistentBitmap({}))
                return;
        }
    }
    const double iw = FBitmap->GetWidth(), ih = FBitmap->GetHeight();
    if (iw <= 0 || ih <= 0)
        return;
    double dpix = FParams->DPIX, dpiy = FParams->DPIY;
    if (TKXView* view = GetAttachedKestrix()) {
        dpix = view->GetDPIX();
        dpiy = view->GetDPIY();
    }
    const double aw = PageWidth - (MarginLeft + MarginRight), ah = PageHeight - (MarginTop + MarginBottom);
    double W = 0, H = 0;
    switch (Size) {
    case kxsNORMAL:
        W = iw / (dpix <= 1 ? DpiX : dpix);
        H = ih / (dpiy <= 1 ? DpiY : dpiy);
        break;
    case kxsFITTOPAGE: {
        const double b = ih / DpiY, c = iw / DpiX;
        const double k = std::min(ah / b, aw / c);
        H = b * k;
        W = c * k;
        break;
    }
    case kxsFITTOPAGESTRETCH:
        W = aw;
        H = ah;
        break;
    case kxsSPECIFIEDSIZE:
        W = SpecWidth;
        H = SpecHeight;
        break;
    }
    double X = MarginLeft, Y = MarginTop;
    if (HorizontalPos == kxhpCENTER)
        X = MarginLeft + (aw - W) / 2;
    else if (HorizontalPos == kxhpRIGHT)
        X = MarginLeft + aw - W;
    if (VerticalPos == kxvpCENTER)
        Y = MarginTop + (ah - H) / 2;
    else if (VerticalPos == kxvpBOTTOM)
        Y = MarginTop + ah - H;
    PrintImagePosEx(Canvas, DpiX, DpiY, X, Y, W, H, GammaCorrection);
}

void TKestrixIO::PrintImage(TCanvas* Canvas, double MarginLeft, double MarginTop, double MarginRight,
                            double MarginBottom, TKXVerticalPos VerticalPos, TKXHorizontalPos HorizontalPos,
                            TKXSize Size, double SpecWidth, double SpecHeight, double GammaCorrection)
{
    if (!Canvas)
        Canvas = Printer()->GetCanvas();
    int dpiX, dpiY;
    CanvasDpi(Canvas, dpiX, dpiY);
    // A device reporting no resolution gives an infinite page: nothing is drawn.
    PrintImageEx(Canvas, dpiX, dpiY, double(Canvas->GetWidth()) / dpiX, double(Canvas->GetHeight()) / dpiY,
                 MarginLeft, MarginTop, MarginRight, MarginBottom, VerticalPos, HorizontalPos, Size, SpecWidth,
                 SpecHeight, GammaCorrection);
}

void TKestrixIO::PreviewPrintImage(TBitmap* Bitmap, int32_t MaxBitmapWidth, int32_t MaxBitmapHeight,
                                   TPrinter* Printer, double MarginLeft, double MarginTop, double MarginRight,
                                   double MarginBottom, TKXVerticalPos VerticalPos, TKXHorizontalPos HorizontalPos,
                                   TKXSize Size, double SpecWidth, double SpecHeight, double GammaCorrection)
{
    if (!Bitmap)
        return;
    if (!Printer)
        Printer = ::Printer();
    const double pw = Printer->GetPageWidth(), ph = Printer->GetPageHeight();
    Bitmap->SetSize(1, 1);
    Bitmap->SetPixelFormat(pf24bit);
    TCanvas* canvas = Bitmap->GetCanvas();
    const auto white = [&] {
        canvas->GetBrush()->SetColor(clWhite);
        canvas->GetBrush()->SetStyle(bsSolid);
        canvas->FillRect(Rect(0, 0, Bitmap->GetWidth(), Bitmap->GetHeight()));
    };
    if (pw <= 0 || ph <= 0 || MaxBitmapWidth <= 5 || MaxBitmapHeight <= 5) {
        white();
        return;
    }
    const double s = std::min((MaxBitmapWidth - 5) / (pw / 100), (MaxBitmapHeight - 5) / (ph / 100));
    const double f = s / 100;
    const int PW = std::max(1, static_cast<int>(std::trunc(pw * f)));
    const int PH = std::max(1, static_cast<int>(std::trunc(ph * f)));
    const int DX = std::max(1, static_cast<int>(std::trunc(Printer->GetLogPixelsX() * f)));
    const int DY = std::max(1, static_cast<int>(std::trunc(Printer->GetLogPixelsY() * f)));
    Bitmap->SetSize(PW, PH);
    white();
    PrintImageEx(canvas, DX, DY, double(PW) / DX, double(PH) / DY, MarginLeft, MarginTop, MarginRight,
                 MarginBottom, VerticalPos, HorizontalPos, Size, SpecWidth, SpecHeight, GammaCorrection);
    // The margins as an inverting dashed frame.
    int x1, y1, x2, y2;
    if (!DeviceCoord(MarginLeft * DX, x1) || !DeviceCoord(MarginTop * DY, y1) ||
        !DeviceCoord(PW - MarginRight * DX, x2) || !DeviceCoord(PH - MarginBottom * DY, y2))
        return;
    TCanvasToolsGuard tools(canvas);
    canvas->GetBrush()->SetStyle(bsClear);
    canvas->GetPen()->SetColor(clBlack);
    canvas->GetPen()->SetMode(pmNot);
    canvas->GetPen()->SetStyle(psDash);
    canvas->GetPen()->SetWidth(1);
    canvas->Rectangle(x1, y1, x2, y2);
}

bool TKestrixIO::DoPrintPreviewDialog(TKXDialogType DialogType, const std::string& TaskName, bool PrintAnnotations,
                                      const std::string& Caption)
{
    if (AutoResetPrinter)
        Kxcoreutils::KXResetPrinter();
    if (!MakeConsistentBitmap({}) || (FBitmap->GetWidth() <= 1 && FBitmap->GetHeight() <= 1))
        return false;
    if (DialogType != kxdtDialog && DialogType != kxdtMaxi)
        return false;
    IKXPrintForms* forms = Kestrixio::KXGetPrintForms();
    return forms && forms->ExecutePrintForm(this, DialogType, TaskName, PrintAnnotations, Caption);
}
