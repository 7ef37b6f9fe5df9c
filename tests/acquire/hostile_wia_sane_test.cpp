// The provider over SANE on a SANE that misbehaves: absurd page sizes, formats and counts,
// a jam, reads longer than asked, a feeder without end, absurd option constraints and
// device lists. Each is refused with a clear error; nothing crashes, hangs or overflows.
#include <gtest/gtest.h>

#ifdef KX_WIA_SANE

#include <memory>
#include <string>
#include <vector>

#include "acquire/wia/kxwia.h"
#include "core/bitmap.h"
#include "wia/sane/scanprops.h"

using namespace Kxwia;

namespace {

// The fake SANE with one fault, as the provider's SANE.
struct FakeSane {
    explicit FakeSane(const char* Fault)
    {
        setenv("KX_SANE_LIBRARY", KX_FAKE_SANE, 1);
        setenv("KX_FAKE_SANE", Fault, 1);
        DefWIAPROVIDER = KX_WIA_SANE;
    }
    ~FakeSane()
    {
        unsetenv("KX_SANE_LIBRARY");
        unsetenv("KX_FAKE_SANE");
        DefWIAPROVIDER.clear();
    }
};

// A transfer's outcome: whether it succeeded, the pages handed over, what was said.
struct FakeScan {
    bool Ok = false;
    int Pages = 0;
    std::string Said;
};

FakeScan FakeTransfer(TKXWia& W, bool Multi = false)
{
    FakeScan r;
    TKXBitmap b;
    W.TargetBitmap = &b;
    W.OnPageAcquired = [&](TKXBitmap*, TIOParamsVals*&) { ++r.Pages; };
    testing::internal::CaptureStderr();
    r.Ok = W.Transfer(nullptr, Multi);
    r.Said = testing::internal::GetCapturedStderr();
    W.TargetBitmap = nullptr;
    return r;
}

}  // namespace

TEST(HostileWiaSane, AbsurdPagesRefusedWithAClearError)
{
    const struct {
        const char* Fault;
        const char* Said;
    } cases[] = {
        {"wide", "its pages are refused: frame format 0, 8 bits a sample, 268435456 pixels"},
        {"shortrows", "its pages are refused: frame format 1, 8 bits a sample, 100 pixels and 10 bytes a row"},
        {"threepass", "its pages are refused: frame format 2"},
        {"depth", "its pages are refused: frame format 0, 12 bits a sample"},
        {"badlines", "its pages are refused"},
        {"tall", "a page of 1000 x 1073741824 pixels is refused: larger than 2 GiB"},
        {"noparams", "the scan did not start: Error during device I/O"},
        {"jam", "the scan stopped: Document feeder jammed"},
        {"overread", "the scan stopped: Error during device I/O"},
        {"noopen", "it could not be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fault);
        FakeSane fake(c.Fault);
        TKXWia w(nullptr);
        const FakeScan s = FakeTransfer(w);
        EXPECT_FALSE(s.Ok);
        EXPECT_EQ(s.Pages, 0);
        EXPECT_NE(s.Said.find("Scanner fake:0: " + std::string(c.Said)), std::string::npos) << s.Said;
    }
    // Without a fault the same device scans.
    FakeSane fake("");
    TKXWia w(nullptr);
    const FakeScan s = FakeTransfer(w);
    EXPECT_TRUE(s.Ok) << s.Said;
    EXPECT_EQ(s.Pages, 1);
}

// A feeder that never runs out stops at the most pages one transfer takes, and says so.
TEST(HostileWiaSane, FeederWithoutEndStops)
{
    FakeSane fake("endless");
    TKXWia w(nullptr);
    ASSERT_TRUE(w.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER));
    ASSERT_TRUE(w.SetDeviceProperty(WIA_DPS_PAGES, 0));
    const FakeScan s = FakeTransfer(w, true);
    EXPECT_TRUE(s.Ok);
    EXPECT_EQ(s.Pages, 10000);
    EXPECT_NE(s.Said.find("the feeder stopped after 10000 pages"), std::string::npos) << s.Said;
}

// Constraints past belief read as none, an option of absurd size as missing; a resolution
// without bounds gives extents that stay within a whole number; options without end are
// looked through only so far.
TEST(HostileWiaSane, AbsurdOptionsAndDeviceLists)
{
    {
        FakeSane fake("options");
        TKXWia w(nullptr);
        ASSERT_TRUE(w.ConnectTo(0));
        TKXWiaAttrib attrib = 0;
        std::unique_ptr<TKXWiaValues> v;
        w.GetItemPropertyAttrib(WIA_IPS_XRES, w.GetRoot(), attrib, v);
        EXPECT_TRUE(attrib & KXWiaBit(kxwaNone));
        EXPECT_EQ(v->Count.Int, 0);
        ASSERT_TRUE(w.SetItemProperty(WIA_IPS_XRES, 2000000000, nullptr));
        EXPECT_EQ(w.GetItemProperty(WIA_IPS_XEXTENT, nullptr).Int, 787401574);  // 10 mm
        // The 32 m bed, in pixels at that resolution, is more than a whole number holds.
        w.GetItemPropertyAttrib(WIA_IPS_XEXTENT, w.GetRoot(), attrib, v);
        EXPECT_EQ(v->RangeMax.Int, 2147483647);
        EXPECT_FALSE(w.SetItemProperty(WIA_IPS_XEXTENT, 0, nullptr));
        EXPECT_TRUE(w.GetItemProperty(WIA_IPS_BRIGHTNESS, nullptr).IsEmpty());
        // A mode said to take 2 GiB is not read.
        EXPECT_TRUE(w.GetItemProperty(WIA_IPA_DATATYPE, nullptr).IsEmpty());
    }
    FakeSane fake("devices");
    TKXWia w(nullptr);
    EXPECT_EQ(w.GetDevicesInfoCount(), 1000);
    EXPECT_EQ(w.GetDevicesInfo(999)->Name, "fake:0");
    EXPECT_EQ(w.GetDevicesInfo(999)->VendorDescription, "");
}

#endif
