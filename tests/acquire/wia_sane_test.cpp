// The image-acquisition provider over SANE, through TKXWia, on SANE's test device against
// scanimage's pages of it: pixels, size and resolution, the feeder's pages, cancelling,
// devices, items, properties with their allowed values, and the dialogs.
#include <gtest/gtest.h>

#ifdef KX_WIA_SANE

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "acquire/imscan.h"
#include "acquire/wia/kxwia.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "io/twainparams.h"
#include "sane_support.h"
#include "twain_support.h"
#include "wia/sane/scanprops.h"
#include "wia_support.h"

using kxtest::RefPage;
using namespace Kxwia;

namespace {

// The test device as the provider's scanners.
struct WiaSaneDevice : kxtest::SaneEnv {
    explicit WiaSaneDevice(int Devices = 1, const char* Backend = "test", bool HandScanner = false)
        : SaneEnv(HandScanner, Backend, Devices)
    {
        DefWIAPROVIDER = KX_WIA_SANE;
    }
    ~WiaSaneDevice() { DefWIAPROVIDER.clear(); }
};

struct WiaSanePage {
    TKXBitmap Bitmap;
    TIOParamsVals Params;
};

// Every page a transfer of Item hands over, with the parameters each was given.
bool WiaSaneTransfer(TKXWia& W, std::vector<std::unique_ptr<WiaSanePage>>& Pages, TKXWiaItem* Item = nullptr,
                     bool Multi = false)
{
    TKXBitmap target;
    W.TargetBitmap = &target;
    W.OnPageAcquired = [&](TKXBitmap* B, TIOParamsVals*& P) {
        Pages.push_back(std::make_unique<WiaSanePage>());
        Pages.back()->Bitmap.Assign(B);
        P = &Pages.back()->Params;
    };
    const bool ok = W.Transfer(Item, Multi);
    W.TargetBitmap = nullptr;
    return ok;
}

void ExpectWiaPage(WiaSanePage& P, const RefPage& Want, bool Grey)
{
    EXPECT_EQ(P.Bitmap.GetWidth(), Want.W);
    EXPECT_EQ(P.Bitmap.GetHeight(), Want.H);
    EXPECT_EQ(P.Params.DPIX, std::lround(Want.DpiX));
    EXPECT_EQ(P.Params.DPIY, std::lround(Want.DpiY));
    EXPECT_EQ(kxtest::Pixels(P.Bitmap, Grey), Want.Pixels);
}

int64_t IntProp(TKXWia& W, PROPID Id, TKXWiaItem* Item = nullptr)
{
    const TKXVariant v = W.GetItemProperty(Id, Item);
    EXPECT_TRUE(v.IsInteger()) << Id;
    return v.Int;
}

std::string TextProp(TKXWia& W, PROPID Id, TKXWiaItem* Item = nullptr) { return W.GetItemProperty(Id, Item).Text; }

// The allowed values of a property of the root as texts: "range MIN MAX STEP", "list V..."
// (the list's own values), or "none".
std::string Allowed(TKXWia& W, PROPID Id, TKXWiaItem* Item = nullptr)
{
    TKXWiaAttrib attrib = 0;
    std::unique_ptr<TKXWiaValues> v;
    W.GetItemPropertyAttrib(Id, Item ? Item : W.GetRoot(), attrib, v);
    std::string s;
    if (attrib & KXWiaBit(kxwaRange))
        return "range " + std::to_string(v->RangeMin.Int) + " " + std::to_string(v->RangeMax.Int) + " " +
               std::to_string(v->RangeStep.Int);
    if (attrib & KXWiaBit(kxwaList)) {
        s = "list";
        for (const TKXVariant& x : v->Values)
            s += " " + (x.Vt == VT_BSTR ? x.Text : std::to_string(x.Int));
        return s;
    }
    if (attrib & KXWiaBit(kxwaFlag))
        return "flag " + std::to_string(v->Nominal.Int);
    return "none";
}

TKXWiaItem* Child(TKXWia& W, const std::string& Name)
{
    for (auto& c : W.GetRoot()->SubItems)
        if (TextProp(W, WIA_IPA_ITEM_NAME, c.get()) == Name)
            return c.get();
    return nullptr;
}

// Colour (the test device starts in grey) at Dpi.
void WiaSaneColour(TKXWia& W, int Dpi)
{
    ASSERT_TRUE(W.SetItemProperty(WIA_IPA_DATATYPE, WIA_DATA_COLOR, nullptr));
    ASSERT_TRUE(W.SetItemProperty(WIA_IPS_XRES, Dpi, nullptr));
}

std::string Scanimage(const std::string& Mode, int Dpi)
{
    return "--mode " + Mode + " --depth 8 --resolution " + std::to_string(Dpi) + " --test-picture 'Color pattern'";
}

// Runs Act on the modal dialog the next call shows.
void OnDialog(std::function<void(QDialog*)> Act)
{
    kxtest::WhenModal([Act](QWidget* Shown) {
        auto* d = qobject_cast<QDialog*>(Shown);
        ASSERT_NE(d, nullptr);
        Act(d);
    });
}

}  // namespace

// Two resolutions in colour and grey, and black and white, as scanimage gives them.
TEST(WiaSaneInterop, ScansEqualScanimageAtTwoResolutionsAndModes)
{
    WiaSaneDevice dev;
    const struct {
        int Dpi;
        int32_t DataType;
        const char* Args;
    } cases[] = {{50, WIA_DATA_COLOR, "Color"}, {100, WIA_DATA_COLOR, "Color"},
                 {50, WIA_DATA_GRAYSCALE, "Gray"}, {100, WIA_DATA_GRAYSCALE, "Gray"},
                 {75, WIA_DATA_THRESHOLD, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Dpi) + " dpi, data type " + std::to_string(c.DataType));
        const RefPage want = dev.One(c.Args ? Scanimage(c.Args, c.Dpi)
                                            : "--mode Gray --depth 1 --resolution 75 --test-picture 'Color pattern'");
        ASSERT_EQ(std::lround(want.DpiX), c.Dpi);
        TKXWia w(nullptr);
        ASSERT_TRUE(w.SetItemProperty(WIA_IPA_DATATYPE, c.DataType, nullptr));
        ASSERT_TRUE(w.SetItemProperty(WIA_IPS_XRES, c.Dpi, nullptr));
        EXPECT_EQ(IntProp(w, WIA_IPS_YRES), c.Dpi);
        EXPECT_EQ(IntProp(w, WIA_IPA_DEPTH), c.DataType == WIA_DATA_COLOR ? 24 : c.DataType == WIA_DATA_GRAYSCALE ? 8 : 1);
        // The extents say the size of the scan.
        EXPECT_EQ(IntProp(w, WIA_IPS_XEXTENT), want.W);
        EXPECT_EQ(IntProp(w, WIA_IPS_YEXTENT), want.H);
        std::vector<std::unique_ptr<WiaSanePage>> pages;
        ASSERT_TRUE(WiaSaneTransfer(w, pages));
        ASSERT_EQ(pages.size(), 1u);
        ExpectWiaPage(*pages[0], want, c.DataType == WIA_DATA_GRAYSCALE);
        EXPECT_EQ(w.PageResolution.DpiX, c.Dpi);
        EXPECT_EQ(w.PageResolution.DpiY, c.Dpi);
    }
}

// A page whose length the device does not know before its end.
TEST(WiaSaneInterop, HandScannerOfUnknownLength)
{
    WiaSaneDevice dev(1, "test", true);
    const RefPage want = dev.One(Scanimage("Color", 50) + " --hand-scanner=yes");
    TKXWia w(nullptr);
    WiaSaneColour(w, 50);
    std::vector<std::unique_ptr<WiaSanePage>> pages;
    ASSERT_TRUE(WiaSaneTransfer(w, pages));
    ASSERT_EQ(pages.size(), 1u);
    ExpectWiaPage(*pages[0], want, false);
}

// A BMP file and a JPEG file of the same scan: the BMP's pixels exact, the JPEG's size and
// resolution exact and its pixels close (and exactly what Pillow decodes of its data).
TEST(WiaSaneInterop, BmpAndJpegFilesOfTheScan)
{
    WiaSaneDevice dev;
    const RefPage want = dev.One(Scanimage("Color", 50));
    TKXWia w(nullptr);
    WiaSaneColour(w, 50);
    ASSERT_TRUE(w.SetItemProperty(WIA_IPS_YRES, 50, nullptr));
    ASSERT_TRUE(w.SetItemPropertyVariant(WIA_IPA_FORMAT, TKXVariant::Str("{B96B3CAB-0728-11D3-9D7B-0000F81EF32E}"), nullptr));
    w.DumpFileName = dev.Dir.file("page.bmp");
    std::vector<std::unique_ptr<WiaSanePage>> bmp;
    ASSERT_TRUE(WiaSaneTransfer(w, bmp));
    ASSERT_EQ(bmp.size(), 1u);
    ExpectWiaPage(*bmp[0], want, false);
    EXPECT_EQ(kxtest::ReadFileBytes(dev.Dir.file("page.bmp")).substr(0, 2), "BM");

    w.RequestedFormat = kxtfJpeg;
    w.DumpFileName = dev.Dir.file("page.jpg");
    std::vector<std::unique_ptr<WiaSanePage>> jpeg;
    ASSERT_TRUE(WiaSaneTransfer(w, jpeg));
    ASSERT_EQ(jpeg.size(), 1u);
    WiaSanePage& p = *jpeg[0];
    EXPECT_EQ(p.Bitmap.GetWidth(), want.W);
    EXPECT_EQ(p.Bitmap.GetHeight(), want.H);
    EXPECT_EQ(p.Params.DPIX, 50);
    // Pillow decodes the same pixels from the data sent; the colour pattern's sharp edges
    // cost about as much as in Pillow's own JPEG of scanimage's picture at that quality.
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image; im = Image.open('" +
                                     dev.Dir.file("page.jpg") + "'); open('" + dev.Dir.file("jpg.raw") +
                                     "', 'wb').write(im.tobytes()); print(im.size[0], im.size[1], im.info['dpi'][0])\"",
                                 &out),
              0);
    EXPECT_EQ(out, std::to_string(want.W) + " " + std::to_string(want.H) + " 50\n");
    const std::vector<uint8_t> got = kxtest::Pixels(p.Bitmap, false);
    EXPECT_EQ(got, dev.Raw("jpg.raw"));
    ASSERT_EQ(got.size(), want.Pixels.size());
    double diff = 0;
    for (size_t i = 0; i < got.size(); ++i)
        diff += std::abs(int(got[i]) - int(want.Pixels[i]));
    EXPECT_LT(diff / double(got.size()), 25.0);
}

// The feeder selected on the device gives every page of the batch on the multi-page medium,
// as many as asked for, or one on the one-page medium; the feeder's own item likewise.
TEST(WiaSaneInterop, FeederGivesEveryPageOfTheBatch)
{
    WiaSaneDevice dev;
    const std::vector<RefPage> batch =
        dev.Reference(Scanimage("Color", 50) + " --source 'Automatic Document Feeder'", true);
    ASSERT_GT(batch.size(), 3u);
    {
        TKXWia w(nullptr);
        // As the multi-image component asks for them.
        ASSERT_TRUE(w.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER));
        ASSERT_TRUE(w.SetDeviceProperty(WIA_DPS_PAGES, 0));
        WiaSaneColour(w, 50);
        std::vector<std::unique_ptr<WiaSanePage>> pages;
        ASSERT_TRUE(WiaSaneTransfer(w, pages, nullptr, true));
        ASSERT_EQ(pages.size(), batch.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            ExpectWiaPage(*pages[i], batch[i], false);
        }
    }
    const struct {
        int Pages;
        bool Multi;
        size_t Want;
    } cases[] = {{3, true, 3}, {0, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Pages) + (c.Multi ? " pages asked, multi-page" : " pages asked, one page"));
        TKXWia w(nullptr);
        ASSERT_TRUE(w.SetDeviceProperty(WIA_DPS_PAGES, c.Pages));
        WiaSaneColour(w, 50);
        TKXWiaItem* feeder = Child(w, "Feeder");
        ASSERT_NE(feeder, nullptr);
        std::vector<std::unique_ptr<WiaSanePage>> pages;
        ASSERT_TRUE(WiaSaneTransfer(w, pages, feeder, c.Multi));
        ASSERT_EQ(pages.size(), c.Want);
        ExpectWiaPage(*pages.back(), batch[c.Want - 1], false);
        // The device's own selection stays the flatbed.
        EXPECT_EQ(IntProp(w, WIA_DPS_DOCUMENT_HANDLING_SELECT, w.GetRoot()), FLATBED);
    }
}

// Cancelled half-way through the first page: nothing handed over, and the device scans
// again at once; cancelled on the third page of the feeder: the first two handed over.
TEST(WiaSane, CancelPartWay)
{
    WiaSaneDevice dev;
    TKXWia w(nullptr);
    WiaSaneColour(w, 150);
    std::vector<int> seen;
    w.OnTransferProgress = [&](int P) {
        seen.push_back(P);
        return P < 50;
    };
    std::vector<std::unique_ptr<WiaSanePage>> pages;
    EXPECT_FALSE(WiaSaneTransfer(w, pages));
    EXPECT_TRUE(pages.empty());
    ASSERT_GE(seen.size(), 2u);
    EXPECT_GE(seen.back(), 50);
    EXPECT_LT(seen.back(), 100);

    w.OnTransferProgress = nullptr;
    ASSERT_TRUE(WiaSaneTransfer(w, pages));
    EXPECT_EQ(pages.size(), 1u);

    pages.clear();
    ASSERT_TRUE(w.SetItemProperty(WIA_IPS_XRES, 50, nullptr));
    ASSERT_TRUE(w.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER));
    ASSERT_TRUE(w.SetDeviceProperty(WIA_DPS_PAGES, 0));
    w.OnTransferProgress = [&](int) { return pages.size() < 2; };
    EXPECT_FALSE(WiaSaneTransfer(w, pages, nullptr, true));
    EXPECT_EQ(pages.size(), 2u);
}

// Every device with its maker and model, SANE's name, SANE's version and where it is.
TEST(WiaSaneInterop, DevicesAsScanimageListsThem)
{
    WiaSaneDevice dev(2);
    std::string version;
    ASSERT_EQ(kxtest::RunCommand("scanimage --version", &version), 0);
    const size_t at = version.find("backend version ");
    ASSERT_NE(at, std::string::npos) << version;
    version = version.substr(at + 16);
    version = version.substr(0, version.find_first_of(" \n"));
    TKXWia w(nullptr);
    ASSERT_EQ(w.GetDevicesInfoCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const TKXWiaDeviceInfo* d = w.GetDevicesInfo(i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ID, "test:" + std::to_string(i));
        EXPECT_EQ(d->Name, "Noname frontend-tester");  // maker and model
        EXPECT_EQ(d->VendorDescription, "Noname");
        EXPECT_EQ(d->DeviceType, kxwScanner);
        EXPECT_EQ(d->DriverVersion, version);
        EXPECT_EQ(d->PortName, std::to_string(i));
        EXPECT_EQ(d->ServerName, "local");
    }
    EXPECT_FALSE(w.CaptureNewPicture);
    EXPECT_EQ(TextProp(w, WIA_DIP_DEV_ID, w.GetRoot()), "test:0");
}

// The root and one image item per source; properties and the values the device allows.
TEST(WiaSaneInterop, ItemsPropertiesAndAllowedValues)
{
    WiaSaneDevice dev;
    const std::vector<std::string> res = dev.Run("--option resolution");
    ASSERT_EQ(res.size(), 1u);
    TKXWia w(nullptr);
    ASSERT_TRUE(w.ConnectTo(0));
    TKXWiaItem* root = w.GetRoot();
    EXPECT_TRUE(root->TypeFlags & KXWiaBit(witRoot));
    EXPECT_TRUE(root->TypeFlags & KXWiaBit(witFolder));
    ASSERT_EQ(root->SubItems.size(), 2u);  // the test device has no duplex source
    EXPECT_EQ(TextProp(w, WIA_IPA_ITEM_NAME, root->SubItems[0].get()), "Flatbed");
    EXPECT_EQ(TextProp(w, WIA_IPA_ITEM_NAME, root->SubItems[1].get()), "Feeder");
    EXPECT_EQ(IntProp(w, WIA_DPS_DOCUMENT_HANDLING_SELECT, root->SubItems[1].get()), FEEDER);
    EXPECT_EQ(IntProp(w, WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES, root), FEED | FLAT);
    EXPECT_EQ(IntProp(w, WIA_DPS_DOCUMENT_HANDLING_STATUS, root), FEED_READY | FLAT_READY);

    EXPECT_EQ(Allowed(w, WIA_IPS_XRES), res[0]);
    EXPECT_EQ(Allowed(w, WIA_IPA_DATATYPE), "list 0 2 3");
    EXPECT_EQ(Allowed(w, WIA_IPA_TYMED), "list 128 512");
    EXPECT_EQ(Allowed(w, WIA_IPA_FORMAT), "list {B96B3CAA-0728-11D3-9D7B-0000F81EF32E} "
                                          "{B96B3CAB-0728-11D3-9D7B-0000F81EF32E} "
                                          "{B96B3CAE-0728-11D3-9D7B-0000F81EF32E}");
    EXPECT_EQ(Allowed(w, WIA_DPS_DOCUMENT_HANDLING_SELECT), "flag " + std::to_string(FLATBED));
    EXPECT_EQ(Allowed(w, WIA_DPS_DOCUMENT_HANDLING_SELECT, root->SubItems[0].get()), "none");
    EXPECT_EQ(Allowed(w, WIA_IPA_ITEM_NAME), "none");

    // Values the device does not allow are refused; the published values are kept.
    EXPECT_FALSE(w.SetItemProperty(WIA_IPS_XRES, 5000, nullptr));
    EXPECT_FALSE(w.SetItemProperty(WIA_IPA_DATATYPE, WIA_DATA_DITHER, nullptr));
    EXPECT_FALSE(w.SetItemProperty(WIA_IPA_DEPTH, 48, nullptr));
    EXPECT_FALSE(w.SetItemProperty(WIA_IPA_TYMED, 2, nullptr));
    EXPECT_FALSE(w.SetItemPropertyVariant(WIA_IPA_FORMAT, TKXVariant::Str("{B96B3CAF-0728-11D3-9D7B-0000F81EF32E}"), nullptr));
    EXPECT_FALSE(w.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER | DUPLEX));
    EXPECT_FALSE(w.SetDeviceProperty(WIA_DPS_PAGES, -1));

    // A scan area set in pixels gives pages of that area.
    ASSERT_TRUE(w.SetItemProperty(WIA_IPS_XRES, 75, nullptr));
    EXPECT_EQ(Allowed(w, WIA_IPS_XEXTENT), "range 1 590 1");  // 200 mm at 75 dpi
    ASSERT_TRUE(w.SetItemProperty(WIA_IPS_XPOS, 30, nullptr));
    ASSERT_TRUE(w.SetItemProperty(WIA_IPS_XEXTENT, 100, nullptr));
    ASSERT_TRUE(w.SetItemProperty(WIA_IPS_YEXTENT, 60, nullptr));
    EXPECT_FALSE(w.SetItemProperty(WIA_IPS_XEXTENT, 1000, nullptr));
    std::vector<std::unique_ptr<WiaSanePage>> pages;
    ASSERT_TRUE(WiaSaneTransfer(w, pages));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]->Bitmap.GetWidth(), IntProp(w, WIA_IPS_XEXTENT));
    EXPECT_EQ(pages[0]->Bitmap.GetHeight(), IntProp(w, WIA_IPS_YEXTENT));
    EXPECT_NEAR(IntProp(w, WIA_IPS_XEXTENT), 100, 3);
    EXPECT_NEAR(IntProp(w, WIA_IPS_XPOS), 30, 3);
}

// The PNM reader's brightness and contrast, and its list of resolutions, as scanimage
// lists them.
TEST(WiaSaneInterop, BrightnessContrastAndAListOfResolutions)
{
    WiaSaneDevice dev(1, "pnm");
    const std::vector<std::string> res = dev.Run("--device pnm:0 --option resolution");
    const std::vector<std::string> bright = dev.Run("--device pnm:0 --option brightness");
    ASSERT_EQ(res.size(), 1u);
    ASSERT_EQ(bright.size(), 1u);
    TKXWia w(nullptr);
    ASSERT_TRUE(w.ConnectTo(0));
    EXPECT_EQ(Allowed(w, WIA_IPS_XRES), res[0]);
    EXPECT_EQ(Allowed(w, WIA_IPS_BRIGHTNESS), bright[0] == "range -100 100 0" ? "range -100 100 1" : bright[0]);
    EXPECT_EQ(Allowed(w, WIA_IPS_CONTRAST), "range -100 100 1");
    ASSERT_TRUE(w.SetItemProperty(WIA_IPS_BRIGHTNESS, 40, nullptr));
    ASSERT_TRUE(w.SetItemProperty(WIA_IPS_CONTRAST, -20, nullptr));
    EXPECT_EQ(IntProp(w, WIA_IPS_BRIGHTNESS), 40);
    EXPECT_EQ(IntProp(w, WIA_IPS_CONTRAST), -20);
    EXPECT_FALSE(w.SetItemProperty(WIA_IPS_BRIGHTNESS, 101, nullptr));
    EXPECT_FALSE(w.SetItemProperty(WIA_IPS_XRES, 76, nullptr));
    ASSERT_TRUE(w.SetItemProperty(WIA_IPS_XRES, 150, nullptr));
    EXPECT_EQ(IntProp(w, WIA_IPS_XRES), 150);
    // One item, the flatbed, for a device without sources.
    ASSERT_EQ(w.GetRoot()->SubItems.size(), 1u);
    EXPECT_EQ(Allowed(w, WIA_DPS_DOCUMENT_HANDLING_SELECT), "flag " + std::to_string(FLATBED));
}

// The device selection picks the device chosen; the acquisition dialog the source, picture
// type and resolution of the scan that follows.
TEST(WiaSaneInterop, DialogsChooseDeviceSourceAndSettings)
{
    WiaSaneDevice dev(2);
    const std::vector<RefPage> batch =
        dev.Reference(Scanimage("Gray", 50) + " --source 'Automatic Document Feeder'", true);
    ASSERT_FALSE(batch.empty());
    TKXWia w(nullptr);
    OnDialog([](QDialog* D) { D->reject(); });
    EXPECT_FALSE(w.ConnectToUsingDialog());
    OnDialog([](QDialog* D) {
        auto* list = D->findChild<QListWidget*>("devices");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(1)->text().toStdString(), "Noname frontend-tester (test:1)");
        list->setCurrentRow(1);
        D->accept();
    });
    ASSERT_TRUE(w.ConnectToUsingDialog());
    EXPECT_EQ(w.CurrentDeviceIndex, 1);
    EXPECT_EQ(TextProp(w, WIA_DIP_DEV_ID, w.GetRoot()), "test:1");

    OnDialog([](QDialog* D) {
        auto* source = D->findChild<QComboBox*>("source");
        auto* type = D->findChild<QComboBox*>("datatype");
        auto* res = D->findChild<QSpinBox*>("resolution");
        ASSERT_TRUE(source && type && res);
        source->setCurrentIndex(source->findText("Feeder"));
        type->setCurrentIndex(type->findText("Grey"));
        res->setValue(50);
        D->findChild<QPushButton*>("scan")->click();
    });
    ASSERT_TRUE(w.ShowAcquireDialog(true));
    ASSERT_EQ(w.GetRoot()->SubItems.size(), 1u);
    EXPECT_EQ(TextProp(w, WIA_IPA_ITEM_NAME, w.GetRoot()->SubItems[0].get()), "Feeder");
    EXPECT_EQ(IntProp(w, WIA_DPS_DOCUMENT_HANDLING_SELECT, w.GetRoot()), FEEDER);
    std::vector<std::unique_ptr<WiaSanePage>> pages;
    ASSERT_TRUE(WiaSaneTransfer(w, pages));
    ASSERT_EQ(pages.size(), 1u);
    ExpectWiaPage(*pages[0], batch[0], true);

    OnDialog([](QDialog* D) { D->reject(); });
    EXPECT_FALSE(w.ShowAcquireDialog(true));
}

// Without SANE the provider loads, finds no scanner and says why; it never loads SANE from
// a relative path.
TEST(WiaSane, NoScannersWithoutSane)
{
    WiaSaneDevice dev;
    for (const char* lib : {"/nonexistent/libsane.so.1", "lib/libsane.so.1"}) {
        SCOPED_TRACE(lib);
        const std::string err = kxtest::NoDeviceWithout("KX_SANE_LIBRARY", lib);
        unsetenv("KX_SANE_LIBRARY");
        EXPECT_NE(err.find("no scanners"), std::string::npos) << err;
    }
    TKXWia w(nullptr);
    EXPECT_EQ(w.GetDevicesInfoCount(), 1);
}

// The scanner source and the provider in one process share SANE: the source's session
// ending leaves the provider's device open.
TEST(WiaSaneInterop, ScannerSourceEndingLeavesTheProviderScanning)
{
    WiaSaneDevice dev(2);
    const RefPage want = dev.One(Scanimage("Color", 50));
    TKXWia w(nullptr);
    WiaSaneColour(w, 50);
    {
        Imscan::DefTWAINMANAGER = KX_TWAIN_DSM;
        Imscan::DefTWAINSOURCES = KX_TWAIN_SANE_SOURCES;
        TKXTWainParams p(nullptr);
        p.ShowSourceDialog = false;
        ASSERT_TRUE(p.SelectSourceByName("test:1"));
        TKXBitmap b;
        EXPECT_TRUE(Imscan::KXTW_Acquire(&b, false, nullptr, &p, nullptr, nullptr, p.Shared(), nullptr, false));
        p.FreeResources();
        Imscan::DefTWAINMANAGER.clear();
        Imscan::DefTWAINSOURCES.clear();
    }
    std::vector<std::unique_ptr<WiaSanePage>> pages;
    ASSERT_TRUE(WiaSaneTransfer(w, pages));
    ASSERT_EQ(pages.size(), 1u);
    ExpectWiaPage(*pages[0], want, false);
}

#endif
