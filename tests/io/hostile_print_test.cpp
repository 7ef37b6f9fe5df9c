// Placing the image on the page with values a form or a file may hand over: device
// rectangles, empty images, margins beyond any page, and print layout streams cut short
// or holding values out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <QPrinter>

#include "io/kestrixio.h"
#include "io/printparams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"
#include "tests/io/print_support.h"

using namespace kxprinttest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The rectangle a Letter page at 600 DPI with 1-inch margins gets, or nothing.
struct Case {
    const char* Name;
    int W, H, Dpi;
    TKXSize Size;
    double Margin;
    TRect Expected;
    bool Drawn;
};

std::string StreamOf(const TIOPrintPreviewParams& P)
{
    TMemoryStream s;
    P.SaveToStream(&s);
    std::string b(static_cast<size_t>(s.GetSize()), '\0');
    s.SetPosition(0);
    s.ReadBuffer(b.data(), s.GetSize());
    return b;
}

}  // namespace

TEST(PrintPlacement, DeviceRectangles)
{
    const Case cases[] = {
        {"normal", 600, 300, 300, kxsNORMAL, 1, Rect(1950, 600, 3150, 1200), true},
        {"no dpi", 600, 300, 0, kxsNORMAL, 1, Rect(2250, 600, 2850, 900), true},
        {"fit square", 500, 500, 300, kxsFITTOPAGE, 1, Rect(600, 600, 4500, 4500), true},
        {"empty image", 0, 0, 300, kxsNORMAL, 1, {}, false},
        {"huge margins", 600, 300, 300, kxsFITTOPAGE, 1e300, {}, false},
        {"huge margins normal", 600, 300, 300, kxsNORMAL, 1e300, {}, false},
        {"nan margins", 600, 300, 300, kxsFITTOPAGESTRETCH, kNaN, {}, false},
        {"inf margins", 600, 300, 300, kxsNORMAL, kInf, {}, false},
    };
    for (const Case& c : cases) {
        TKXBitmap image;
        if (c.W > 0)
            Solid(image, c.W, c.H, clBlue);
        TKestrixIO io;
        io.SetAttachedKXBitmap(&image);
        io.GetParams()->DPIX = c.Dpi;
        io.GetParams()->DPIY = c.Dpi;
        RecordingCanvas rc(5100, 6600);  // Letter at 600 DPI
        io.PrintImageEx(rc.Canvas(), 600, 600, 8.5, 11, c.Margin, c.Margin, c.Margin, c.Margin, kxvpTOP, kxhpCENTER,
                        c.Size, 0, 0, 1);
        EXPECT_EQ(rc.Copies > 0, c.Drawn) << c.Name;
        if (c.Drawn) {
            EXPECT_EQ(rc.Last, c.Expected) << c.Name;
        }
    }
}

TEST(PrintPlacement, BadDeviceValuesDrawNothing)
{
    TKXBitmap image;
    Solid(image, 60, 30, clRed);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    RecordingCanvas rc(5100, 6600);
    // A device with no resolution, a specified size beyond any device, coordinates that
    // are not numbers.
    io.PrintImageEx(rc.Canvas(), 0, 0, 8.5, 11, 1, 1, 1, 1, kxvpTOP, kxhpLEFT, kxsFITTOPAGE, 0, 0, 1);
    io.PrintImageEx(rc.Canvas(), 600, 600, 8.5, 11, 1, 1, 1, 1, kxvpTOP, kxhpLEFT, kxsSPECIFIEDSIZE, 1e12, 1, 1);
    io.PrintImagePosEx(rc.Canvas(), 600, 600, kNaN, 0, 1, 1, 1);
    io.PrintImagePosEx(rc.Canvas(), 600, 600, 0, 0, -kInf, 1, 1);
    io.PrintImagePosEx(rc.Canvas(), INT32_MAX, INT32_MAX, 1, 1, 1, 1, 1);
    EXPECT_EQ(rc.Copies, 0);
    // A bitmap canvas answers the screen resolution and its own size.
    TBitmap page;
    page.SetPixelFormat(pf24bit);
    page.SetSize(0, 0);
    io.PrintImage(page.GetCanvas(), 1, 1, 1, 1, kxvpTOP, kxhpLEFT, kxsFITTOPAGE, 0, 0, 1);
    io.PrintImage(nullptr, kNaN, 1, 1, 1, kxvpTOP, kxhpLEFT, kxsFITTOPAGE, 0, 0, 1);  // printer not printing
}

TEST(PrintPlacement, PreviewOfNoPageIsOneWhitePixel)
{
    TKXBitmap image;
    Solid(image, 60, 30, clRed);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    TPrinter zero;
    zero.GetQPrinter()->setResolution(0);
    TBitmap b;
    for (int max : {0, 5, -3, 1000}) {
        io.PreviewPrintImage(&b, max, 1000, max == 1000 ? &zero : nullptr, 1, 1, 1, 1, kxvpTOP, kxhpLEFT,
                             kxsFITTOPAGE, 0, 0, 1);
        ASSERT_EQ(b.GetWidth(), 1) << max;
        ASSERT_EQ(b.GetHeight(), 1) << max;
        EXPECT_EQ(b.GetCanvas()->GetPixel(0, 0), clWhite) << max;
    }
}

TEST(PrintParamsStream, ShortStreamsChangeNothing)
{
    TIOPrintPreviewParams p;
    p.MarginTop = 2.5;
    p.Position = ppBottomRight;
    const std::string full = StreamOf(p);
    ASSERT_EQ(full.size(), 58u);
    for (size_t n = 0; n < full.size(); ++n) {
        TIOPrintPreviewParams q;
        kxtest::TBytesStream s(full.substr(0, n));
        EXPECT_THROW(q.LoadFromStream(&s), EReadError) << n;
        EXPECT_EQ(StreamOf(q), StreamOf(TIOPrintPreviewParams())) << n;
    }
}

TEST(PrintParamsStream, OutOfRangeFieldsKeepTheirValues)
{
    TIOPrintPreviewParams p;
    p.MarginLeft = 0.5;
    p.Position = ppTopLeft;
    p.Size = psNormal;
    p.Width = 3;
    std::string b = StreamOf(p);
    b[32] = 9;     // Position
    b[33] = 4;     // Size
    const double nan = kNaN, inf = -kInf;
    std::memcpy(&b[0], &nan, 8);   // MarginTop
    std::memcpy(&b[34], &inf, 8);  // Width
    TIOPrintPreviewParams q;
    kxtest::TBytesStream s(b);
    q.LoadFromStream(&s);
    EXPECT_EQ(q.MarginTop, 1.0);
    EXPECT_EQ(q.MarginLeft, 0.5);
    EXPECT_EQ(q.Position, ppCenter);
    EXPECT_EQ(q.Size, psFitToPage);
    EXPECT_EQ(q.Width, -1.0);

    // Keys: unknown ones and ordinals out of range set nothing; doubles are tolerant.
    q.SetProperty("POSITION", "9");
    q.SetProperty("size", "-1");
    q.SetProperty("nokey", "3");
    q.SetProperty("GAMMA", "nan");
    q.SetProperty("Margin\tTop", "2,5");
    EXPECT_EQ(q.Position, ppCenter);
    EXPECT_EQ(q.Size, psFitToPage);
    EXPECT_EQ(q.Gamma, 0.0);
    EXPECT_EQ(q.MarginTop, 2.5);
    EXPECT_EQ(q.GetProperty("nokey"), "");
}
