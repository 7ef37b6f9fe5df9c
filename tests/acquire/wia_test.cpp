// Image acquisition through the simulated provider: pages against Pillow's and djpeg's
// pixels, feeder transfers, devices, properties, the item tree and the dialogs.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "acquire/wia/kxwia.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "io/mviewhost.h"
#include "view/kestrixmview.h"
#include "twain_support.h"
#include "wia_support.h"

using kxtest::WiaEnv;
using namespace Kxwia;

namespace {

size_t FileSize(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary | std::ios::ate);
    return static_cast<size_t>(in.tellg());
}

std::string Name(TKXWia& W, TKXWiaItem* Item) { return W.GetItemProperty(WIA_IPA_ITEM_NAME, Item).Text; }

const char* kJpegText = "{B96B3CAE-0728-11D3-9D7B-0000F81EF32E}";

}  // namespace

// One page of each format, sent in three bands.
TEST(WiaPagesInterop, EachFormatInThreeBandsEqualsTheIndependentReaders)
{
    WiaEnv env;
    env.Pages(37, 23);
    struct Case {
        const char* Format;
        const char* File;
        const char* Raw;
    } cases[] = {
        {"bmp", "page.bmp", "page.bmp.raw"},
        {"memorybmp", "page.bmp", "page.bmp.raw"},  // without the 14-byte file header
        {"jpeg", "page.jpg", "page.jpg.raw"},
        {"tiff", "page.tif", "page.tif.raw"},
        {"png", "page.png", "page.png.raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Format);
        const size_t size = FileSize(env.P(c.File)) - (std::string(c.Format) == "memorybmp" ? 14 : 0);
        env.Scenario("device scanner S1 Flat Scanner\nitem Scan image\npage flatbed " + std::string(c.Format) + " " +
                     env.P(c.File) + "\nband " + std::to_string((size + 2) / 3) + "\n");
        TKXWia w(nullptr);
        TKXBitmap b;
        w.TargetBitmap = &b;
        std::vector<int> percents;
        w.OnTransferProgress = [&](int P) {
            percents.push_back(P);
            return true;
        };
        TIOParamsVals rec(nullptr);
        int calls = 0;
        w.OnPageAcquired = [&](TKXBitmap* B, TIOParamsVals*& P) {
            ++calls;
            EXPECT_EQ(B, &b);
            P = &rec;
        };
        ASSERT_TRUE(w.Transfer(nullptr, false));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(b.GetWidth(), 37);
        EXPECT_EQ(b.GetHeight(), 23);
        EXPECT_EQ(kxtest::Pixels(b, false), env.Raw(c.Raw));
        EXPECT_EQ(rec.WIDTH, 37);
        EXPECT_EQ(rec.HEIGHT, 23);
        EXPECT_EQ(rec.SAMPLESPERPIXEL, 3);
        // Header, three bands, end.
        EXPECT_EQ(percents.size(), 5u);
        EXPECT_EQ(percents.back(), 100);
        EXPECT_TRUE(env.Traced("XFER Scan 128 1"));
        EXPECT_EQ(w.GetPagesDecoded(), 1);
    }
}

TEST(WiaFeederInterop, TwoJpegPagesEachFromItsOwnData)
{
    WiaEnv env;
    env.Pages(40, 30);
    env.Scenario("device scanner S1 Feeder Scanner\nitem Scan image\npage feeder jpeg " + env.P("page.jpg") +
                 "\npage feeder jpeg " + env.P("page2.jpg") + "\nband 700\n");
    TKXWia w(nullptr);
    ASSERT_TRUE(w.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 1));
    ASSERT_TRUE(w.SetDeviceProperty(WIA_DPS_PAGES, 0));
    w.DumpFileName = env.P("dump");
    TKXBitmap b;
    w.TargetBitmap = &b;
    std::vector<std::vector<uint8_t>> pages;
    TIOParamsVals rec0(nullptr), rec1(nullptr);
    TIOParamsVals* recs[2] = {&rec0, &rec1};
    w.OnPageAcquired = [&](TKXBitmap* B, TIOParamsVals*& P) {
        if (pages.size() < 2)
            P = recs[pages.size()];
        pages.push_back(kxtest::Pixels(*B, false));
    };
    ASSERT_TRUE(w.Transfer(nullptr, true));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], env.Raw("page.jpg.raw"));
    EXPECT_EQ(pages[1], env.Raw("page2.jpg.raw"));
    EXPECT_EQ(rec0.WIDTH, 40);
    EXPECT_EQ(rec1.HEIGHT, 30);
    EXPECT_EQ(env.Raw("dump"), env.Raw("page2.jpg"));
    EXPECT_TRUE(env.Traced("WRITE Scan 4108 512 S_OK"));
    EXPECT_TRUE(env.Traced("XFER Scan 512 2"));
}

TEST(WiaFeeder, RefusedMultiPageMediumFallsBackToOnePage)
{
    WiaEnv env;
    env.Pages(16, 8);
    env.Scenario("device scanner S1 Feeder Scanner\nitem Scan image\nrefuse512\npage feeder bmp " + env.P("page.bmp") +
                 "\npage feeder bmp " + env.P("page.bmp") + "\n");
    TKXWia w(nullptr);
    w.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 1);
    TKXBitmap b;
    w.TargetBitmap = &b;
    int calls = 0;
    w.OnPageAcquired = [&](TKXBitmap*, TIOParamsVals*&) { ++calls; };
    EXPECT_TRUE(w.Transfer(nullptr, true));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(env.Traced("WRITE Scan 4108 512 E_FAIL"));
    EXPECT_TRUE(env.Traced("WRITE Scan 4108 128 S_OK"));
    EXPECT_TRUE(env.Traced("XFER Scan 128 1"));
}

TEST(WiaFeeder, ProgressRefusedAtHalfCancels)
{
    WiaEnv env;
    env.Pages(40, 30);
    env.Scenario("device scanner S1 Flat Scanner\nitem Scan image\nband 256\npage flatbed bmp " + env.P("page.bmp") + "\n");
    TKXWia w(nullptr);
    TKXBitmap b;
    w.TargetBitmap = &b;
    int calls = 0;
    w.OnPageAcquired = [&](TKXBitmap*, TIOParamsVals*&) { ++calls; };
    w.OnTransferProgress = [](int P) { return P < 50; };
    EXPECT_FALSE(w.Transfer(nullptr, false));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_TRUE(env.Traced("END S_FALSE"));
}

TEST(WiaFeeder, UndecodablePageIsDumpedButNeitherReportedNorTaken)
{
    WiaEnv env;
    env.Pages(20, 10);
    // A format the pages are not decoded from.
    env.Scenario("device scanner S1 Flat Scanner\nitem Scan image\npage flatbed gif " + env.P("page.png") + "\n");
    TKXWia w(nullptr);
    TKXBitmap b(5, 4, kx24RGB);
    b.GetScanLine(0)[0] = 77;
    w.TargetBitmap = &b;
    w.DumpFileName = env.P("dump");
    int calls = 0;
    w.OnPageAcquired = [&](TKXBitmap*, TIOParamsVals*&) { ++calls; };
    EXPECT_FALSE(w.Transfer(nullptr, false));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(b.GetWidth(), 5);
    EXPECT_EQ(b.GetScanLine(0)[0], 77);
    EXPECT_EQ(env.Raw("dump"), env.Raw("page.png"));
    EXPECT_TRUE(env.Traced("END S_OK"));
}

TEST(WiaDevices, ListTypesConnectionAndMissingProvider)
{
    WiaEnv env;
    env.Scenario("device scanner S1 Flat Scanner\ndevice camera C1 Camera One\ndevice video V1 Video One\n");
    {
        TKXWia w(nullptr);
        EXPECT_TRUE(KXOleInitialized);
        ASSERT_TRUE(w.HasDeviceManager());
        EXPECT_EQ(w.GetDevicesInfoCount(), 3);
        EXPECT_EQ(w.GetDevicesInfo(0)->Name, "Flat Scanner");
        EXPECT_EQ(w.GetDevicesInfo(0)->ID, "S1");
        EXPECT_EQ(w.GetDevicesInfo(0)->DeviceType, kxwScanner);
        EXPECT_EQ(w.GetDevicesInfo(1)->DeviceType, kxwDigitalCamera);
        EXPECT_EQ(w.GetDevicesInfo(2)->DeviceType, kxwStreamingVideo);
        EXPECT_EQ(w.GetDevicesInfo(2)->DriverVersion, "1.0");
        EXPECT_EQ(w.GetDevicesInfo(3), nullptr);
        EXPECT_EQ(w.GetDevicesInfo(-1), nullptr);
        EXPECT_TRUE(env.Traced("ENUM 16"));
        // A camera takes pictures, a scanner does not.
        ASSERT_TRUE(w.ConnectTo(1));
        EXPECT_TRUE(w.CaptureNewPicture);
        EXPECT_EQ(w.CurrentDeviceIndex, 1);
        ASSERT_TRUE(w.ConnectTo(0));
        EXPECT_FALSE(w.CaptureNewPicture);
        EXPECT_FALSE(w.ConnectTo(5));
        EXPECT_EQ(w.GetRoot(), nullptr);
    }
    env.Scenario("");
    {
        TKXWia w(nullptr);
        EXPECT_EQ(w.GetDevicesInfoCount(), 0);
        EXPECT_FALSE(w.Transfer(nullptr, false));
    }
    // No module, a relative path, a module without the factory: no device manager.
    for (const std::string& path : {std::string(), std::string("libkxwiasim.so"), std::string("/nonexistent/x.so")}) {
        SCOPED_TRACE(path);
        Kxwia::DefWIAPROVIDER = path;
        unsetenv("KX_WIA_PROVIDER");
        TKXWia w(nullptr);
        EXPECT_FALSE(w.HasDeviceManager());
        EXPECT_EQ(w.GetDevicesInfoCount(), 0);
        EXPECT_FALSE(w.ConnectTo(0));
        EXPECT_FALSE(w.ConnectToUsingDialog());
        EXPECT_FALSE(w.ShowAcquireDialog(true));
        EXPECT_FALSE(w.Transfer(nullptr, true));
        EXPECT_TRUE(w.GetDeviceProperty(WIA_DPS_PAGES).IsEmpty());
        EXPECT_FALSE(w.SetDeviceProperty(WIA_DPS_PAGES, 1));
    }
    // The environment names the module when the global is empty.
    Kxwia::DefWIAPROVIDER.clear();
    setenv("KX_WIA_PROVIDER", KX_WIA_SIM, 1);
    env.Scenario("device scanner S1 Flat Scanner\n");
    {
        TKXWia w(nullptr);
        EXPECT_EQ(w.GetDevicesInfoCount(), 1);
    }
    unsetenv("KX_WIA_PROVIDER");
}

TEST(WiaProperties, ValuesAndWrittenForms)
{
    WiaEnv env;
    env.Scenario("device scanner S1 Flat Scanner\nitem Scan image\nprop Scan 5000 bytes 1 2 255\n"
                 "prop Scan 5001 words 1 65535\nprop Scan 5002 str hello\nprop root 5003 i4 42\n");
    TKXWia w(nullptr);
    // Read: a GUID as its 38-character text, byte and word vectors as arrays.
    const TKXVariant format = w.GetItemProperty(WIA_IPA_FORMAT, nullptr);
    EXPECT_EQ(format.Vt, VT_BSTR);
    EXPECT_EQ(format.Text, "{B96B3CAB-0728-11D3-9D7B-0000F81EF32E}");
    const TKXVariant bytes = w.GetItemProperty(5000, nullptr);
    EXPECT_EQ(bytes.Vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(bytes.Bytes, (std::vector<uint8_t>{1, 2, 255}));
    const TKXVariant words = w.GetItemProperty(5001, nullptr);
    EXPECT_EQ(words.Vt, VT_ARRAY | VT_I2);
    EXPECT_EQ(words.Ints, (std::vector<int64_t>{1, -1}));
    EXPECT_EQ(w.GetItemProperty(5002, nullptr).Text, "hello");
    EXPECT_TRUE(w.GetItemProperty(9999, nullptr).IsEmpty());
    EXPECT_EQ(w.GetDeviceProperty(5003).Int, 42);

    // Written: the GUID form as a GUID, anything else as it is.
    struct Case {
        std::string Text;
        std::string Traced;
    } cases[] = {
        {kJpegText, std::string("WRITE Scan 4106 ") + kJpegText + " S_OK"},
        {"B96B3CAE-0728-11D3-9D7B-0000F81EF32E", "WRITE Scan 4106 \"B96B3CAE-0728-11D3-9D7B-0000F81EF32E\" S_OK"},
        {"{ZZZZZZZZ-0728-11D3-9D7B-0000F81EF32E}", "WRITE Scan 4106 \"{ZZZZZZZZ-0728-11D3-9D7B-0000F81EF32E}\" S_OK"},
        {"{B96B3CAE-0728-11D3-9D7B-0000F81EF32E", "WRITE Scan 4106 \"{B96B3CAE-0728-11D3-9D7B-0000F81EF32E\" S_OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_TRUE(w.SetItemPropertyVariant(WIA_IPA_FORMAT, TKXVariant::Str(c.Text), nullptr));
        EXPECT_TRUE(env.Traced(c.Traced));
    }
    EXPECT_TRUE(w.SetItemProperty(WIA_IPA_TYMED, 128, nullptr));
    EXPECT_TRUE(env.Traced("WRITE Scan 4108 128 S_OK"));
    EXPECT_TRUE(w.SetDevicePropertyVariant(WIA_DPS_PAGES, TKXVariant::Str("3")));
    EXPECT_TRUE(env.Traced("WRITE Root 3096 3 S_OK"));
    EXPECT_FALSE(w.SetDevicePropertyVariant(WIA_DPS_PAGES, TKXVariant::Str("three")));
}

TEST(WiaProperties, AttributesAndTypeFlagsAsTables)
{
    WiaEnv env;
    env.Scenario("device scanner S1 Flat Scanner\nitem Scan image\n"
                 "attr 6147 range 75 150 1200 25\nattr 6148 range 75 150\n"
                 "attr 4103 list 3 2 1 2 4\nattr 4104 flag cacheable 1 7\n"
                 "attr 4106 listguid {B96B3CAB-0728-11D3-9D7B-0000F81EF32E} " +
                 std::string(kJpegText) + "\n");
    TKXWia w(nullptr);
    struct Case {
        PROPID Id;
        TKXWiaAttrib Attrib;
        int64_t Min, Nominal, Max, Step, Count;
        std::vector<std::string> Values;  // texts, or integers as decimal texts
    } cases[] = {
        {6147, KXWiaBit(kxwaRead) | KXWiaBit(kxwaWrite) | KXWiaBit(kxwaRange), 75, 150, 1200, 25, 0, {}},
        {6148, KXWiaBit(kxwaRead) | KXWiaBit(kxwaWrite) | KXWiaBit(kxwaRange), 75, 150, 0, 0, 0, {}},
        {4103, KXWiaBit(kxwaRead) | KXWiaBit(kxwaWrite) | KXWiaBit(kxwaList), 0, 2, 0, 0, 3, {"1", "2", "4"}},
        {4104, KXWiaBit(kxwaRead) | KXWiaBit(kxwaWrite) | KXWiaBit(kxwaFlag) | KXWiaBit(kxwaCacheable), 0, 1, 0, 0, 0, {}},
        {4106, KXWiaBit(kxwaRead) | KXWiaBit(kxwaWrite) | KXWiaBit(kxwaList), 0, 0, 0, 0, 2,
         {"{B96B3CAB-0728-11D3-9D7B-0000F81EF32E}", kJpegText}},
        {9999, 0, 0, 0, 0, 0, 0, {}},  // no such property: all zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Id);
        TKXWiaAttrib a = 0;
        std::unique_ptr<TKXWiaValues> v;
        w.GetItemPropertyAttrib(c.Id, nullptr, a, v);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(a, c.Attrib);
        EXPECT_EQ(v->RangeMin.Int, c.Min);
        EXPECT_EQ(v->Nominal.Int, c.Nominal);
        EXPECT_EQ(v->RangeMax.Int, c.Max);
        EXPECT_EQ(v->RangeStep.Int, c.Step);
        EXPECT_EQ(v->Count.Int, c.Count);
        ASSERT_EQ(v->Values.size(), c.Values.size());
        for (size_t i = 0; i < c.Values.size(); ++i) {
            const TKXVariant x = v->GetValues(static_cast<int>(i));
            EXPECT_EQ(x.Vt == VT_BSTR ? x.Text : std::to_string(x.Int), c.Values[i]);
        }
        EXPECT_TRUE(v->GetValues(static_cast<int>(c.Values.size())).IsEmpty());
    }

    struct Flags {
        uint32_t In;
        TKXWiaItemType Out;
    } flags[] = {
        {0, 0},  // witFree is never set
        {0x1, KXWiaBit(witImage) | KXWiaBit(witMask)},
        {0x4 | 0x8 | 0x40, KXWiaBit(witFolder) | KXWiaBit(witRoot) | KXWiaBit(witDevice) | KXWiaBit(witMask)},
        {0x10000, KXWiaBit(witVideo) | KXWiaBit(witMask)},
        {0x20000, KXWiaBit(witTwainCapabilityPassThrough) | KXWiaBit(witMask)},
        {0x80000000u, KXWiaBit(witRemoved) | KXWiaBit(witMask)},
        {0x40000, 0},  // outside the mask
    };
    for (const Flags& f : flags)
        EXPECT_EQ(KXWiaItemTypeFromFlags(static_cast<int32_t>(f.In)), f.Out) << std::hex << f.In;
    EXPECT_EQ(KXWiaAttribFromFlags(WIA_PROP_READ | WIA_PROP_NONE | WIA_PROP_CACHEABLE),
              KXWiaBit(kxwaRead) | KXWiaBit(kxwaNone) | KXWiaBit(kxwaCacheable));
}

TEST(WiaTree, DefaultItemsTreeViewThumbnailAndDialogs)
{
    WiaEnv env;
    env.Scenario("device scanner S1 Flat Scanner\n"
                 "device camera C1 Camera One\nitem DCIM folder\nitem DCIM/a image thumb=5x3\nitem DCIM/b image\n"
                 "item Notes folder\nselectdialog C1\nacquiredialog DCIM/b\n");
    TKXWia w(nullptr);
    ASSERT_TRUE(w.ConnectToUsingDialog());
    EXPECT_EQ(w.CurrentDeviceIndex, 1);
    EXPECT_TRUE(env.Traced("SELECTDLG 0 1"));
    TKXWiaItem* first = nullptr;
    TKXWiaItem* last = nullptr;
    ASSERT_TRUE(w.GetDefaultItem(first, false));
    ASSERT_TRUE(w.GetDefaultItem(last, true));
    EXPECT_EQ(Name(w, first), "a");
    EXPECT_EQ(Name(w, last), "b");
    TKXWiaItem* kept = last;
    EXPECT_TRUE(w.GetDefaultItem(kept, false));
    EXPECT_EQ(kept, last);

    QTreeWidget tree;
    w.FillTreeView(&tree, true);
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree.topLevelItem(0);
    EXPECT_EQ(root->text(0).toStdString(), "Root (  Folder Root Device )");
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->text(0).toStdString(), "DCIM (  Folder )");
    EXPECT_EQ(root->child(0)->child(0)->text(0).toStdString(), "a (  Image File )");
    EXPECT_EQ(root->child(0)->child(0)->data(0, Qt::UserRole).value<void*>(), static_cast<void*>(first));
    QTreeWidget plain;
    w.FillTreeView(&plain, false);
    EXPECT_EQ(plain.topLevelItem(0)->child(1)->text(0).toStdString(), "Notes");

    TKXBitmap thumb;
    ASSERT_TRUE(w.GetItemThumbnail(first, &thumb));
    ASSERT_EQ(thumb.GetWidth(), 5);
    ASSERT_EQ(thumb.GetHeight(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint8_t* p = thumb.GetScanLine(y) + 3 * x;
            EXPECT_EQ(p[0], x);
            EXPECT_EQ(p[1], y);
            EXPECT_EQ(p[2], x + y);
        }
    TKXBitmap none;
    EXPECT_FALSE(w.GetItemThumbnail(last, &none));

    ASSERT_TRUE(w.ShowAcquireDialog(true));
    EXPECT_TRUE(env.Traced("DEVDLG 4 0"));
    ASSERT_EQ(w.GetRoot()->SubItems.size(), 1u);
    EXPECT_EQ(Name(w, w.GetRoot()->SubItems[0].get()), "b");
}

TEST(WiaTree, CancelledDialogs)
{
    WiaEnv env;
    env.Scenario("device scanner S1 Flat Scanner\nitem Scan image\n");
    TKXWia w(nullptr);
    EXPECT_FALSE(w.ConnectToUsingDialog());
    EXPECT_EQ(w.GetRoot(), nullptr);
    EXPECT_FALSE(w.ShowAcquireDialog(false));
    EXPECT_TRUE(env.Traced("DEVDLG 0 0"));
}

TEST(WiaCamera, VideoDeviceCaptureReturnsTheItemToTransfer)
{
    WiaEnv env;
    env.Pages(24, 16);
    env.Scenario("device video V1 Video One\ncapture jpeg " + env.P("page.jpg") + " return\n");
    TKXWia w(nullptr);
    ASSERT_TRUE(w.ConnectTo(0));
    EXPECT_FALSE(w.CaptureNewPicture);
    // No image item and no capture: nothing to transfer.
    EXPECT_FALSE(w.Transfer(nullptr, false));
    w.CaptureNewPicture = true;
    w.DeleteCapturedPicture = true;  // cameras only
    w.RequestedFormat = kxtfJpeg;
    TKXBitmap b;
    w.TargetBitmap = &b;
    ASSERT_TRUE(w.Transfer(nullptr, false));
    EXPECT_EQ(kxtest::Pixels(b, false), env.Raw("page.jpg.raw"));
    EXPECT_TRUE(env.Traced("CMD TAKE_PICTURE"));
    EXPECT_TRUE(env.Traced(std::string("WRITE Picture 1 4106 ") + kJpegText + " S_OK"));
    EXPECT_TRUE(env.Traced("XFER Picture 1 128 1"));
    EXPECT_FALSE(env.Traced("CMD SYNCHRONIZE"));
    EXPECT_FALSE(env.Traced("DELETE Picture 1"));
}

TEST(WiaComponents, IOAcquireTakesThePageAndItsRecord)
{
    WiaEnv env;
    env.Pages(30, 20);
    env.Scenario("device scanner S1 Flat Scanner\nitem Scan image\npage flatbed bmp " + env.P("page.bmp") +
                 "\nselectdialog S1\n");
    TKestrixIO io;
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    ASSERT_NE(io.GetWIAParams(), nullptr);
    EXPECT_EQ(io.GetWIAParams()->GetOwner(), &io);
    ASSERT_TRUE(io.Acquire(kxaWIA));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(kxtest::Pixels(*io.GetKXBitmap(), false), env.Raw("page.bmp.raw"));
    EXPECT_EQ(io.GetParams()->WIDTH, 30);
    EXPECT_EQ(io.GetParams()->HEIGHT, 20);
    EXPECT_EQ(io.GetParams()->DPIX, 200);
    EXPECT_EQ(io.GetWIAParams()->PageResolution.DpiY, 200);
    // The component's image is the object's target only while it acquires.
    EXPECT_EQ(io.GetWIAParams()->TargetBitmap, nullptr);
    EXPECT_TRUE(io.SelectAcquireSource(kxaWIA));
    EXPECT_TRUE(env.Traced("SELECTDLG 0 1"));

    // The progress relay stops the transfer once the component aborts; an exception from
    // an event leaves after the end of work.
    io.OnProgress = [&](TObject*, int) { io.Aborting = true; };
    EXPECT_FALSE(io.Acquire(kxaWIA));
    bool thrown = false;
    io.OnProgress = [&](TObject*, int) {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("from the progress event");
        }
    };
    finished = 0;
    EXPECT_THROW(io.Acquire(kxaWIA), std::runtime_error);
    EXPECT_EQ(finished, 1);
}

TEST(WiaComponents, MultiImageFeederInsertsEveryPageAtTheSelection)
{
    WiaEnv env;
    env.Pages(26, 18);
    env.Scenario("device scanner S1 Feeder Scanner\nitem Scan image\npage feeder jpeg " + env.P("page.jpg") +
                 "\npage feeder jpeg " + env.P("page2.jpg") + "\nselectdialog S1\n");
    TKestrixMView view;
    TKestrixMIO mio;
    mio.SetAttachedMView(&view);
    IKXMViewHost* host = dynamic_cast<IKXMViewHost*>(&view);
    ASSERT_NE(host, nullptr);
    host->MViewInsertImage(0);
    host->MViewInsertImage(1);
    view.SetSelectedItem(1);
    ASSERT_TRUE(mio.Acquire(kxaWIA));
    EXPECT_TRUE(env.Traced("WRITE Root 3088 1 S_OK"));
    EXPECT_TRUE(env.Traced("WRITE Root 3096 0 S_OK"));
    EXPECT_TRUE(env.Traced("XFER Scan 512 2"));
    ASSERT_EQ(host->MViewImageCount(), 4);
    const char* raws[] = {"page.jpg.raw", "page2.jpg.raw"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TKXBitmap b;
        host->MViewCopyImage(1 + i, &b);
        EXPECT_EQ(kxtest::Pixels(b, false), env.Raw(raws[i]));
        EXPECT_EQ(mio.GetParams(1 + i)->WIDTH, 26);
        EXPECT_EQ(mio.GetParams(1 + i)->FILETYPE, mio.GetParams(1)->FILETYPE);
        EXPECT_EQ(host->MViewDelayTime(1 + i), 100);
    }
    EXPECT_TRUE(mio.SelectAcquireSource(kxaWIA));

    // An exception inside gives false.
    mio.OnAcquireBitmap = [](TObject*, TKXBitmap*, bool&) { throw std::runtime_error("from the page event"); };
    EXPECT_FALSE(mio.Acquire(kxaWIA));
    EXPECT_EQ(mio.GetWIAParams()->TargetBitmap, nullptr);
}
