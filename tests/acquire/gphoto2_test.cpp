// Image acquisition from cameras through the provider over libgphoto2: the directory-browse
// camera's item tree, properties and pictures against the folder's files and independent
// decoders; the dialogs; taking, deleting and cancelling on the stand-in framework.
#ifdef KX_WIA_GPHOTO2
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "acquire/wia/kxwia.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "gphoto2_support.h"
#include "twain_support.h"
#include "wia_support.h"

using kxtest::CameraEnv;
using namespace Kxwia;

namespace {

constexpr PROPID kFullItemName = 4099;
constexpr PROPID kItemTime = 4100;
constexpr PROPID kItemSize = 4116;
const char* kJpegText = "{B96B3CAE-0728-11D3-9D7B-0000F81EF32E}";
const char* kPngText = "{B96B3CAF-0728-11D3-9D7B-0000F81EF32E}";

std::vector<uint8_t> FileBytes(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Clicks OK (or Cancel) on the dialog the next event loop shows, after Pick.
void AnswerDialog(bool Ok, std::function<void(QDialog*)> Pick = {})
{
    kxtest::WhenModal([Ok, Pick](QWidget* Shown) {
        auto* d = qobject_cast<QDialog*>(Shown);
        ASSERT_NE(d, nullptr);
        if (Pick)
            Pick(d);
        auto* buttons = d->findChild<QDialogButtonBox*>("buttons");
        ASSERT_NE(buttons, nullptr);
        QPushButton* b = buttons->button(Ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        ASSERT_TRUE(b->isEnabled());
        b->click();
    });
}

}  // namespace

TEST(GPhotoCameraInterop, TreePropertiesAndPicturesEqualTheFolder)
{
    CameraEnv env;
    env.Folder();
    TKXWia w(nullptr);
    ASSERT_TRUE(w.HasDeviceManager());
    ASSERT_EQ(w.GetDevicesInfoCount(), 1);
    const TKXWiaDeviceInfo* info = w.GetDevicesInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Name, "Directory Browse");
    EXPECT_EQ(info->ID, "Directory Browse|disk:" + env.Cam());
    EXPECT_EQ(info->DeviceType, kxwDigitalCamera);
    EXPECT_EQ(info->PortName, "disk:" + env.Cam());
    EXPECT_EQ(info->VendorDescription, "directory");
    EXPECT_FALSE(info->DriverVersion.empty());
    EXPECT_EQ(info->ServerName, "local");
    EXPECT_EQ(w.GetDevicesInfo(1), nullptr);

    ASSERT_TRUE(w.ConnectTo(0));
    EXPECT_TRUE(w.CaptureNewPicture);
    ASSERT_NE(w.GetRoot(), nullptr);
    EXPECT_EQ(kxtest::TreeText(w, w.GetRoot()), "Root[a.jpg sub[b.png deeper[c.jpg]]]");
    EXPECT_EQ(w.GetDeviceProperty(WIA_DIP_DEV_NAME).Text, "Directory Browse");
    EXPECT_EQ(w.GetRoot()->TypeFlags & KXWiaBit(witRoot), KXWiaBit(witRoot));

    TKXWiaItem* a = kxtest::FindItem(w, w.GetRoot(), "a.jpg");
    TKXWiaItem* b = kxtest::FindItem(w, w.GetRoot(), "b.png");
    TKXWiaItem* c = kxtest::FindItem(w, w.GetRoot(), "c.jpg");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->TypeFlags & (KXWiaBit(witImage) | KXWiaBit(witFile) | KXWiaBit(witFolder)),
              KXWiaBit(witImage) | KXWiaBit(witFile));
    EXPECT_EQ(w.GetItemProperty(kFullItemName, c).Text, "/sub/deeper/c.jpg");
    EXPECT_EQ(w.GetItemProperty(kItemSize, a).Int, static_cast<int64_t>(FileBytes(env.Cam() + "/a.jpg").size()));
    EXPECT_EQ(w.GetItemProperty(kItemSize, b).Int, static_cast<int64_t>(FileBytes(env.Cam() + "/sub/b.png").size()));
    EXPECT_EQ(w.GetItemProperty(WIA_IPA_FORMAT, a).Text, kJpegText);
    EXPECT_EQ(w.GetItemProperty(WIA_IPA_FORMAT, b).Text, kPngText);
    // A SYSTEMTIME: year, month, day of the week, day, hours, minutes, seconds, milliseconds.
    const TKXVariant t = w.GetItemProperty(kItemTime, a);
    EXPECT_EQ(t.Vt, VT_ARRAY | VT_I2);
    EXPECT_EQ(t.Ints, (std::vector<int64_t>{2021, 3, 4, 4, 5, 6, 7, 0}));

    // Each picture: its bytes as they are on the camera, its pixels as the other decoders see them.
    w.CaptureNewPicture = false;
    w.DumpFileName = env.P("dump");
    struct Case {
        TKXWiaItem* Item;
        const char* File;
        const char* Raw;
        int W, H;
    } cases[] = {{a, "/a.jpg", "a.jpg.raw", 40, 30},
                 {b, "/sub/b.png", "b.png.raw", 23, 17},
                 {c, "/sub/deeper/c.jpg", "c.jpg.raw", 16, 8}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.File);
        TKXBitmap bmp;
        w.TargetBitmap = &bmp;
        std::vector<int> percents;
        w.OnTransferProgress = [&](int P) {
            percents.push_back(P);
            return true;
        };
        ASSERT_TRUE(w.Transfer(k.Item, false));
        EXPECT_EQ(w.GetPagesDecoded(), 1);
        EXPECT_EQ(bmp.GetWidth(), k.W);
        EXPECT_EQ(bmp.GetHeight(), k.H);
        EXPECT_EQ(kxtest::Pixels(bmp, false), env.Raw(k.Raw));
        EXPECT_EQ(env.Raw("dump"), FileBytes(env.Cam() + k.File));
        ASSERT_FALSE(percents.empty());
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.back(), 100);
    }
    // The camera's files stay as they were.
    EXPECT_EQ(kxtest::DirEntries(env.Cam()).size(), 2u);
}

// A camera's file comes in its own format: the medium and format it offers are the only ones
// it takes, and a transfer asked for as a bitmap still gives the picture.
TEST(GPhotoCameraInterop, FormatAndMediumAreTheFilesOwn)
{
    CameraEnv env;
    env.Folder();
    TKXWia w(nullptr);
    ASSERT_TRUE(w.ConnectTo(0));
    TKXWiaItem* a = kxtest::FindItem(w, w.GetRoot(), "a.jpg");
    ASSERT_NE(a, nullptr);
    TKXWiaAttrib attrib = 0;
    std::unique_ptr<TKXWiaValues> values;
    w.GetItemPropertyAttrib(WIA_IPA_FORMAT, a, attrib, values);
    EXPECT_EQ(attrib, KXWiaBit(kxwaRead) | KXWiaBit(kxwaWrite) | KXWiaBit(kxwaList));
    ASSERT_EQ(values->Values.size(), 1u);
    EXPECT_EQ(values->GetValues(0).Text, kJpegText);
    w.GetItemPropertyAttrib(WIA_IPA_TYMED, a, attrib, values);
    EXPECT_EQ(values->Count.Int, 1);
    EXPECT_EQ(values->GetValues(0).Int, TYMED_CALLBACK);
    EXPECT_FALSE(w.SetItemProperty(WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK, a));
    EXPECT_TRUE(w.SetItemProperty(WIA_IPA_TYMED, TYMED_CALLBACK, a));
    EXPECT_FALSE(w.SetItemPropertyVariant(WIA_IPA_FORMAT, TKXVariant::Str(kPngText), a));
    EXPECT_TRUE(w.SetItemPropertyVariant(WIA_IPA_FORMAT, TKXVariant::Str(kJpegText), a));
    EXPECT_FALSE(w.SetItemProperty(WIA_IPA_ITEM_NAME, 1, a));
    // Read-only properties; one the item lacks has no attributes.
    w.GetItemPropertyAttrib(kItemSize, a, attrib, values);
    EXPECT_EQ(attrib, KXWiaBit(kxwaRead) | KXWiaBit(kxwaNone));
    attrib = 0;
    w.GetItemPropertyAttrib(WIA_IPC_THUMBNAIL, a, attrib, values);
    EXPECT_EQ(attrib, 0u);

    w.CaptureNewPicture = false;
    w.RequestedFormat = kxtfBitmap;
    TKXBitmap bmp;
    w.TargetBitmap = &bmp;
    // Multi on a camera: one page with the one-page medium.
    ASSERT_TRUE(w.Transfer(a, true));
    EXPECT_EQ(kxtest::Pixels(bmp, false), env.Raw("a.jpg.raw"));
}

// Without a picture it can take, the camera transfers its last one, and keeps it even when
// captured pictures are to be deleted.
TEST(GPhotoCameraInterop, ACameraThatCannotCaptureKeepsThePictureItTransfers)
{
    CameraEnv env;
    env.Folder();
    TKXWia w(nullptr);
    ASSERT_TRUE(w.ConnectTo(0));
    ASSERT_TRUE(w.CaptureNewPicture);
    w.DeleteCapturedPicture = true;
    TKXBitmap bmp;
    w.TargetBitmap = &bmp;
    ASSERT_TRUE(w.Transfer(nullptr, false));
    TKXWiaItem* last = nullptr;
    ASSERT_TRUE(w.GetDefaultItem(last, true));
    const std::string name = w.GetItemProperty(WIA_IPA_ITEM_NAME, last).Text;
    EXPECT_EQ(kxtest::Pixels(bmp, false), env.Raw(name + ".raw"));
    EXPECT_EQ(kxtest::TreeText(w, w.GetRoot()), "Root[a.jpg sub[b.png deeper[c.jpg]]]");
    for (const char* f : {"/a.jpg", "/sub/b.png", "/sub/deeper/c.jpg"})
        EXPECT_TRUE(std::filesystem::exists(env.Cam() + f)) << f;
}

TEST(GPhotoCameraInterop, DeviceAndPictureDialogs)
{
    CameraEnv env;
    env.Folder();
    TKXWia w(nullptr);
    // Cancelled: nothing connected.
    AnswerDialog(false);
    EXPECT_FALSE(w.ConnectToUsingDialog());
    EXPECT_EQ(w.GetRoot(), nullptr);
    // The one camera, chosen.
    AnswerDialog(true, [&](QDialog* D) {
        auto* list = D->findChild<QListWidget*>("cameras");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text().toStdString(), "Directory Browse  (disk:" + env.Cam() + ")");
        list->setCurrentRow(0);
    });
    ASSERT_TRUE(w.ConnectToUsingDialog());
    ASSERT_NE(w.GetRoot(), nullptr);
    EXPECT_EQ(kxtest::TreeText(w, w.GetRoot()), "Root[a.jpg sub[b.png deeper[c.jpg]]]");

    // Two pictures chosen among the camera's: the root's children are those two, in the
    // camera's order (folders first), so c.jpg is the first image.
    AnswerDialog(true, [&](QDialog* D) {
        auto* tree = D->findChild<QTreeWidget*>("pictures");
        ASSERT_NE(tree, nullptr);
        for (const char* n : {"b.png", "c.jpg"}) {
            const QList<QTreeWidgetItem*> found = tree->findItems(n, Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_EQ(found.size(), 1);
            found[0]->setSelected(true);
        }
        // A folder is not a picture.
        const QList<QTreeWidgetItem*> sub = tree->findItems("sub", Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(sub.size(), 1);
        EXPECT_FALSE(sub[0]->flags() & Qt::ItemIsSelectable);
    });
    ASSERT_TRUE(w.ShowAcquireDialog(true));
    EXPECT_EQ(kxtest::TreeText(w, w.GetRoot()), "Root[b.png c.jpg]");
    w.CaptureNewPicture = false;
    TKXBitmap bmp;
    w.TargetBitmap = &bmp;
    ASSERT_TRUE(w.Transfer(nullptr, false));
    EXPECT_EQ(kxtest::Pixels(bmp, false), env.Raw("c.jpg.raw"));
    AnswerDialog(false);
    EXPECT_FALSE(w.ShowAcquireDialog(false));
}

// A machine without the framework loads the provider, lists no camera and says why.
TEST(GPhotoCamera, WithoutTheFrameworkNoCameraIsListed)
{
    for (const char* lib : {"/nonexistent/libgphoto2.so.6", "libgphoto2.so.6"}) {
        SCOPED_TRACE(lib);
        CameraEnv env;
        env.Folder();
        const std::string err = kxtest::NoDeviceWithout("KX_GPHOTO2_TEST_LIBRARY", lib);
        EXPECT_NE(err.find("Camera provider: no camera is listed: "), std::string::npos) << err;
        EXPECT_NE(err.find(lib[0] == '/' ? "libgphoto2 is not installed" : "not named by an absolute path"),
                  std::string::npos)
            << err;
    }
}

// A camera that takes pictures: the new one is transferred and, when asked, deleted; the
// others stay.
TEST(GPhotoCameraInterop, TakenPictureIsTransferredAndDeleted)
{
    CameraEnv env;
    env.Folder();
    const std::string shot = env.Cam() + "/sub/deeper/c.jpg";
    env.Fake("camera Fake%20Cam usb:001,002 capture\nfolder / DCIM\nfile /DCIM old.jpg image/jpeg 10 " + env.Cam() +
             "/a.jpg\nfolder /DCIM 100\nshot /DCIM/100 new.jpg " + shot + "\n");
    TKXWia w(nullptr);
    ASSERT_EQ(w.GetDevicesInfoCount(), 1);
    EXPECT_EQ(w.GetDevicesInfo(0)->Name, "Fake Cam");
    EXPECT_EQ(w.GetDevicesInfo(0)->ID, "Fake Cam|usb:001,002");
    ASSERT_TRUE(w.ConnectTo(0));
    EXPECT_EQ(kxtest::TreeText(w, w.GetRoot()), "Root[DCIM[100[] old.jpg]]");
    int updates = 0;
    w.OnItemsTreeUpdated = [&](TObject*) { ++updates; };
    w.DeleteCapturedPicture = true;
    TKXBitmap bmp;
    w.TargetBitmap = &bmp;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(w.Transfer(nullptr, false));
    // The camera announced its picture at once: no waiting for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(kxtest::Pixels(bmp, false), env.Raw("c.jpg.raw"));
    EXPECT_EQ(w.GetLastDeviceEvent(), kxeItemDeleted);
    EXPECT_TRUE(kxtest::PumpUntil([&] { return updates >= 2; }));
    w.UpdateItems();
    EXPECT_EQ(kxtest::TreeText(w, w.GetRoot()), "Root[DCIM[100[] old.jpg]]");
}

// The download's progress comes first; cancelling it, or the bands after it, ends the transfer.
TEST(GPhotoCamera, DownloadProgressAndCancel)
{
    CameraEnv env;
    env.Folder();
    env.Fake("camera Fake usb:1 \nprogress\nfile / big.jpg image/jpeg 0 " + env.Cam() + "/a.jpg\n");
    for (int cancelAt : {-1, 20, 75}) {
        SCOPED_TRACE(cancelAt);
        TKXWia w(nullptr);
        ASSERT_TRUE(w.ConnectTo(0));
        w.CaptureNewPicture = false;
        TKXBitmap bmp;
        w.TargetBitmap = &bmp;
        std::vector<int> percents;
        w.OnTransferProgress = [&](int P) {
            percents.push_back(P);
            return cancelAt < 0 || P < cancelAt;
        };
        EXPECT_EQ(w.Transfer(nullptr, false), cancelAt < 0);
        ASSERT_FALSE(percents.empty());
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        if (cancelAt < 0) {
            // Ten steps of the download, then the header, the bytes and the end.
            ASSERT_EQ(percents.size(), 13u);
            EXPECT_EQ(percents[0], 5);
            EXPECT_EQ(percents[9], 50);
            EXPECT_EQ(percents.back(), 100);
            EXPECT_EQ(kxtest::Pixels(bmp, false), env.Raw("a.jpg.raw"));
        } else {
            EXPECT_EQ(percents.back(), cancelAt == 20 ? 20 : 100);
            EXPECT_EQ(w.GetPagesDecoded(), 0);
        }
    }
}

// The directory-browse camera serves any name the file system holds, and any size.
TEST(GPhotoCamera, DirectoryCameraOddNamesAndAHugeFile)
{
    CameraEnv env;
    env.Folder();
    const std::string cam = env.Cam() + "/";
    std::filesystem::copy_file(cam + "a.jpg", cam + "bad\nname.jpg");
    std::filesystem::copy_file(cam + "a.jpg", cam + "\xFF.jpg");
    // Sparse: nothing of it is written.
    std::ofstream(cam + "sub/big.jpg").close();
    std::filesystem::resize_file(std::filesystem::path(cam + "sub/big.jpg"), 3000000000ull);
    testing::internal::CaptureStderr();
    TKXWia w(nullptr);
    ASSERT_TRUE(w.ConnectTo(0));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kxtest::TreeText(w, w.GetRoot()), "Root[a.jpg sub[b.png big.jpg deeper[c.jpg]]]");
    EXPECT_NE(err.find("the file named \"bad\\x0Aname.jpg\" was left out"), std::string::npos) << err;
    EXPECT_NE(err.find("the file named \"\\xFF.jpg\" was left out"), std::string::npos) << err;
    TKXBitmap bmp;
    EXPECT_FALSE(kxtest::TransferNamed(w, "big.jpg", bmp, err));
    EXPECT_NE(err.find("the file /sub/big.jpg holds 3000000000 bytes"), std::string::npos) << err;
}

#endif  // KX_WIA_GPHOTO2
