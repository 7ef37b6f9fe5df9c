// The SANE-backed source on SANE's test device against scanimage's picture of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "acquire/imscan.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "io/twainparams.h"
#include "sane_support.h"
#include "twain_support.h"

namespace {

using kxtest::RefPage;

// The test device as TWAIN sources through the source manager.
struct SaneDevice : kxtest::SaneEnv {
    explicit SaneDevice(bool HandScanner, const char* Backend = "test") : SaneEnv(HandScanner, Backend)
    {
        Imscan::DefTWAINMANAGER = KX_TWAIN_DSM;
        Imscan::DefTWAINSOURCES = KX_TWAIN_SANE_SOURCES;
    }
    ~SaneDevice()
    {
        Imscan::DefTWAINMANAGER.clear();
        Imscan::DefTWAINSOURCES.clear();
    }
};

struct ScanSetup {
    int PixelType = TWPT_RGB;
    int Depth = 8;
    double Dpi = 75;
    bool Buffered = true;
    bool Native = false;
    bool Feeder = false;
    bool Duplex = false;
};

void Configure(TKXTWainParams& P, const ScanSetup& S)
{
    P.ShowSourceDialog = false;
    P.SetBufferedTransfer(S.Buffered);
    TKXTWSourceCaps& c = P.Capabilities();
    c.PixelType->SetCurrentValue(S.PixelType);
    c.BitDepth->SetCurrentValue(S.Depth);
    c.XResolution->SetCurrentValue(S.Dpi);
    c.YResolution->SetCurrentValue(S.Dpi);
    P.SetFeederEnabled(S.Feeder);
    P.SetDuplexEnabled(S.Duplex);
}

bool Scan(TKXBitmap& B, const ScanSetup& S, TIOParamsVals* IO = nullptr)
{
    TKXTWainParams p(nullptr);
    if (!p.SelectSourceByName("test:0"))
        return false;
    Configure(p, S);
    const bool ok = Imscan::KXTW_Acquire(&B, false, nullptr, &p, IO, nullptr, p.Shared(), nullptr, S.Native);
    p.FreeResources();
    return ok;
}

// Every page of a multi-image session with the parameters each was given.
struct ScannedPage {
    TKXBitmap Bitmap;
    TIOParamsVals Params;
};

bool ScanPages(std::vector<std::unique_ptr<ScannedPage>>& Pages, const ScanSetup& S)
{
    TKXTWainParams p(nullptr, true);
    if (!p.SelectSourceByName("test:0"))
        return false;
    Configure(p, S);
    const bool ok = Imscan::KXTW_Acquire(
        nullptr, true,
        [&](TKXBitmap* B, TIOParamsVals*& P) {
            Pages.push_back(std::make_unique<ScannedPage>());
            Pages.back()->Bitmap.Assign(B);
            P = &Pages.back()->Params;
        },
        &p, nullptr, nullptr, p.Shared(), nullptr, S.Native);
    p.FreeResources();
    return ok;
}

// Grey: grey pixels in a kx24RGB image (8-bit grey without the native flag).
void ExpectPage(TKXBitmap& B, const TIOParamsVals& IO, const RefPage& Want, bool Grey = false)
{
    EXPECT_EQ(B.GetWidth(), Want.W);
    EXPECT_EQ(B.GetHeight(), Want.H);
    EXPECT_EQ(IO.DPIX, std::lround(Want.DpiX));
    EXPECT_EQ(IO.DPIY, std::lround(Want.DpiY));
    EXPECT_EQ(kxtest::Pixels(B, Grey), Want.Pixels);
}

}  // namespace

TEST(SaneTwainInterop, ColourPatternThroughMemoryAndNative)
{
    SaneDevice dev(false);
    const RefPage want = dev.One("--mode Color --depth 8 --resolution 75 --test-picture 'Color pattern'");
    for (bool buffered : {true, false}) {
        SCOPED_TRACE(buffered ? "memory" : "native");
        TKXBitmap b;
        TIOParamsVals io;
        ASSERT_TRUE(Scan(b, {TWPT_RGB, 8, 75, buffered, false}, &io));
        EXPECT_EQ(b.GetWidth(), 236);
        EXPECT_EQ(b.GetHeight(), 295);
        ExpectPage(b, io, want);
    }
}

// The resolution reaches the image parameters as scanimage writes it into its files.
TEST(SaneTwainInterop, ResolutionOfEachScanAsScanimageGivesIt)
{
    SaneDevice dev(false);
    const struct {
        int Dpi;
        int PixelType;
        const char* Mode;
    } cases[] = {{50, TWPT_RGB, "Color"}, {100, TWPT_GRAY, "Gray"}};
    for (const auto& c : cases) {
        const RefPage want = dev.One(std::string("--mode ") + c.Mode + " --depth 8 --resolution " +
                                     std::to_string(c.Dpi) + " --test-picture 'Color pattern'");
        ASSERT_EQ(std::lround(want.DpiX), c.Dpi);
        for (bool buffered : {true, false}) {
            SCOPED_TRACE(std::to_string(c.Dpi) + (buffered ? " dpi, memory" : " dpi, native"));
            TKXBitmap b;
            TIOParamsVals io;
            ASSERT_TRUE(Scan(b, {c.PixelType, 8, double(c.Dpi), buffered, false}, &io));
            ExpectPage(b, io, want, c.PixelType == TWPT_GRAY);
        }
    }
}

TEST(SaneTwainInterop, SixteenBitGreyKeptWithTheNativeFlag)
{
    SaneDevice dev(false);
    const RefPage want = dev.One("--mode Gray --depth 16 --resolution 75 --test-picture 'Color pattern'");
    TKXBitmap b;
    TIOParamsVals io;
    ASSERT_TRUE(Scan(b, {TWPT_GRAY, 16, 75, true, true}, &io));
    EXPECT_EQ(int(b.GetPixelFormat()), int(kx16g)) << b.GetWidth() << "x" << b.GetHeight();
    ExpectPage(b, io, want);
}

TEST(SaneTwainInterop, HandScannerThroughTheUndefinedLength)
{
    SaneDevice dev(true);
    const RefPage want =
        dev.One("--mode Color --depth 8 --resolution 75 --test-picture 'Color pattern' --hand-scanner=yes");
    TKXBitmap b;
    TIOParamsVals io;
    ASSERT_TRUE(Scan(b, {TWPT_RGB, 8, 75, true, false}, &io));
    ExpectPage(b, io, want);
}

// A feeder request takes every page the device's feeder holds; the test device has no duplex
// source, so a duplex request leaves it scanning one side; without the feeder, the flatbed's
// one page.
TEST(SaneTwainInterop, FeederGivesEveryPageOfTheBatch)
{
    SaneDevice dev(false);
    const std::string args = "--mode Color --depth 8 --resolution 50 --test-picture 'Color pattern'";
    const std::vector<RefPage> batch = dev.Reference(args + " --source 'Automatic Document Feeder'", true);
    const std::vector<RefPage> flatbed = dev.Reference(args + " --source Flatbed");
    ASSERT_GT(batch.size(), 1u);
    ASSERT_EQ(flatbed.size(), 1u);
    const struct {
        bool Feeder, Duplex, Buffered;
        const std::vector<RefPage>& Want;
    } cases[] = {{true, false, true, batch}, {true, true, false, batch}, {false, false, true, flatbed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Feeder ? "feeder" : "flatbed") + (c.Duplex ? ", duplex asked" : "") +
                     (c.Buffered ? ", memory" : ", native"));
        std::vector<std::unique_ptr<ScannedPage>> got;
        ASSERT_TRUE(ScanPages(got, {TWPT_RGB, 8, 50, c.Buffered, false, c.Feeder, c.Duplex}));
        ASSERT_EQ(got.size(), c.Want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            ExpectPage(got[i]->Bitmap, got[i]->Params, c.Want[i]);
        }
    }
}

// What the source answers to feeder and duplex requests and about its resolutions: the
// test device has a feeder, no duplex and a range of resolutions; the PNM reader has no
// feeder and a list of resolutions.
TEST(SaneTwainInterop, CapabilitiesAsTheDeviceOffersThem)
{
    const struct {
        const char* Backend;
        const char* Device;
        bool Feeder;
    } cases[] = {{"test", "test:0", true}, {"pnm", "pnm:0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Device);
        SaneDevice dev(false, c.Backend);
        const std::vector<std::string> ref = dev.Run(std::string("--device ") + c.Device + " --option resolution");
        ASSERT_EQ(ref.size(), 1u);
        std::istringstream in(ref[0]);
        std::string kind;
        in >> kind;
        std::vector<double> values;
        for (double v; in >> v;)
            values.push_back(v);

        TKXTWainParams p(nullptr);
        p.ShowSourceDialog = false;
        ASSERT_TRUE(p.SelectSourceByName(c.Device));
        p.SetFeederEnabled(true);
        p.SetDuplexEnabled(true);
        ASSERT_TRUE(p.Update());
        EXPECT_EQ(p.GetFeederEnabled(), c.Feeder);
        EXPECT_FALSE(p.GetDuplexEnabled());
        EXPECT_FALSE(p.GetDuplexSupported());
        for (TKXDoubleList* r : {p.XResolution(), p.YResolution()}) {
            if (kind == "range") {
                ASSERT_EQ(values.size(), 3u);
                EXPECT_EQ(r->GetCount(), 0);
                EXPECT_EQ(r->GetRangeMin(), values[0]);
                EXPECT_EQ(r->GetRangeMax(), values[1]);
                EXPECT_EQ(r->GetRangeStep(), values[2]);
            } else {
                ASSERT_EQ(kind, "list");
                std::vector<double> items;
                for (int32_t i = 0; i < r->GetCount(); ++i)
                    items.push_back(r->GetItem(i));
                EXPECT_EQ(items, values);
                EXPECT_GE(r->IndexOf(r->GetCurrentValue()), 0);
            }
        }
        p.FreeResources();
    }
}

// Colour of one bit a sample (eight colours) has no transfer layout here: refused, not read
// past its rows or handed on as black.
TEST(SaneTwainInterop, ColourOfOneBitASampleRefused)
{
    SaneDevice dev(false);
    for (bool buffered : {true, false}) {
        SCOPED_TRACE(buffered ? "memory" : "native");
        TKXBitmap b;
        EXPECT_FALSE(Scan(b, {TWPT_RGB, 1, 75, buffered, false}));
    }
}
