// Both sides of a batch from a duplex feeder, through the modules over SANE (the TWAIN-style
// source and the image-acquisition provider): the stand-in SANE's "ADF Duplex" source gives
// two sheets, front then back, each page of its own pixels.
#include <gtest/gtest.h>

#ifdef KX_FAKE_SANE

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "acquire/imscan.h"
#include "acquire/wia/kxwia.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "io/twainparams.h"
#include "twain_support.h"
#include "wia/sane/scanprops.h"

using namespace Kxwia;

namespace {

// The stand-in SANE, without a fault, as the modules' SANE.
struct DuplexSane {
    DuplexSane()
    {
        setenv("KX_SANE_LIBRARY", KX_FAKE_SANE, 1);
        setenv("KX_FAKE_SANE", "", 1);
        Imscan::DefTWAINMANAGER = KX_TWAIN_DSM;
        Imscan::DefTWAINSOURCES = KX_TWAIN_SANE_SOURCES;
        DefWIAPROVIDER = KX_WIA_SANE;
    }
    ~DuplexSane()
    {
        unsetenv("KX_SANE_LIBRARY");
        unsetenv("KX_FAKE_SANE");
        Imscan::DefTWAINMANAGER.clear();
        Imscan::DefTWAINSOURCES.clear();
        DefWIAPROVIDER.clear();
    }
};

// The grey pixels of every page of a batch, in the order the pages came.
using Batch = std::vector<std::vector<uint8_t>>;

// Sheets 1 and 2, front then back: pages of 4 x 8 pixels sent in rows of 8 bytes, byte k of
// the n-th page being 64 x (n - 1) + k, so that the pixel of column x in row y is that
// with k = 8 y + x.
Batch BothSides()
{
    Batch b;
    for (int n = 0; n < 4; ++n) {
        std::vector<uint8_t> page;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 4; ++x)
                page.push_back(static_cast<uint8_t>(64 * n + 8 * y + x));
        b.push_back(page);
    }
    return b;
}

// A page as its grey pixels, after checking its size.
std::vector<uint8_t> Page(TKXBitmap* B)
{
    EXPECT_EQ(B->GetWidth(), 4);
    EXPECT_EQ(B->GetHeight(), 8);
    return kxtest::Pixels(*B, true);
}

// The pages a duplex request of the TWAIN-style source gives in one session.
bool TwainBatch(Batch& Pages, bool Buffered)
{
    TKXTWainParams p(nullptr, true);
    if (!p.SelectSourceByName("fake:0"))
        return false;
    p.ShowSourceDialog = false;
    p.SetBufferedTransfer(Buffered);
    p.Capabilities().PixelType->SetCurrentValue(TWPT_GRAY);
    p.SetFeederEnabled(true);
    p.SetDuplexEnabled(true);
    const bool ok = Imscan::KXTW_Acquire(
        nullptr, true, [&](TKXBitmap* B, TIOParamsVals*&) { Pages.push_back(Page(B)); }, &p, nullptr, nullptr,
        p.Shared(), nullptr, false);
    p.FreeResources();
    return ok;
}

// The pages of the provider's duplex feeder in one multi-page transfer, every page asked for.
bool WiaBatch(Batch& Pages)
{
    TKXWia w(nullptr);
    if (!w.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER | DUPLEX) ||
        !w.SetDeviceProperty(WIA_DPS_PAGES, 0))
        return false;
    TKXBitmap target;
    w.TargetBitmap = &target;
    w.OnPageAcquired = [&](TKXBitmap* B, TIOParamsVals*&) { Pages.push_back(Page(B)); };
    const bool ok = w.Transfer(nullptr, true);
    w.TargetBitmap = nullptr;
    return ok;
}

}  // namespace

// Front and back of each sheet in order, with their own pixels; the batch ends when the
// feeder is empty, with success and nothing said, and the next batch starts from its first
// sheet again.
TEST(SaneDuplex, BothSidesOfEverySheetInOrder)
{
    DuplexSane sane;
    const Batch want = BothSides();
    const struct {
        const char* Name;
        bool (*Scan)(Batch&);
    } cases[] = {
        {"TWAIN source, memory", [](Batch& B) { return TwainBatch(B, true); }},
        {"TWAIN source, native", [](Batch& B) { return TwainBatch(B, false); }},
        {"acquisition provider", WiaBatch},
    };
    for (const auto& c : cases)
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(std::string(c.Name) + ", batch " + std::to_string(run));
            Batch got;
            testing::internal::CaptureStderr();
            const bool ok = c.Scan(got);
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(ok);
            EXPECT_EQ(said, "");
            EXPECT_EQ(got, want);
        }
}

#else

// A build without the stand-in SANE (no SANE development files) has no duplex feeder to
// scan from: the run says what it left out.
TEST(SaneDuplex, BothSidesOfEverySheetInOrder)
{
    GTEST_SKIP() << "left out: this build has no stand-in SANE library";
}

#endif
