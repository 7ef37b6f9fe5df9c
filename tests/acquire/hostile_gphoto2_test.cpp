// Cameras as outside input, from the stand-in framework: names that are no file's name,
// absurd sizes and counts, and downloads that differ from what the camera said. Each is
// refused with a message naming it, and nothing else is lost. (The directory-browse
// camera's odd names run in the plain tests: libgphoto2's drivers leave allocations behind
// when it unloads them, which the leak checker cannot tell from ours.)
#ifdef KX_WIA_GPHOTO2
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acquire/wia/kxwia.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "gphoto2_support.h"
#include "twain_support.h"

using kxtest::CameraEnv;
using namespace Kxwia;

TEST(HostileCamera, NamesThatAreNoFilesNameAreLeftOut)
{
    CameraEnv env;
    env.Folder();
    const std::string a = env.Cam() + "/a.jpg";
    const std::string longName(300, 'x');
    env.Fake("camera Cam usb:1\n"
             "file / ok.jpg image/jpeg 0 " + a + "\n"
             "file / %2E%2E image/jpeg 0 " + a + "\n"
             "file / %2E image/jpeg 0 " + a + "\n"
             "file / a%2Fb.jpg image/jpeg 0 " + a + "\n"
             "file / %2E%2E%2F%2E%2E%2Fetc%2Fpasswd image/jpeg 0 " + a + "\n"
             "file / back%5C..%5Cslash.jpg image/jpeg 0 " + a + "\n"
             "file / bad%0Aname.jpg image/jpeg 0 " + a + "\n"
             "file / %FF.jpg image/jpeg 0 " + a + "\n"
             "file / %C0%AE.jpg image/jpeg 0 " + a + "\n"
             "file / " + longName + ".jpg image/jpeg 0 " + a + "\n"
             "folder / %2E%2E\nfile /.. up.jpg image/jpeg 0 " + a + "\n"
             "folder / sub%2Fdir\n"
             "folder / good\nfile /good fine%20%C3%A9.jpg image/jpeg 0 " + a + "\n");
    testing::internal::CaptureStderr();
    TKXWia w(nullptr);
    ASSERT_TRUE(w.ConnectTo(0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kxtest::TreeText(w, w.GetRoot()), "Root[good[fine \xC3\xA9.jpg] ok.jpg]");
    for (const char* said : {"the file named \"..\" was left out", "the file named \"bad\\x0Aname.jpg\" was left out",
                             "the file named \"\\xFF.jpg\"", "the file named \"\\xC0\\xAE.jpg\"",
                             "the file named \"back\\x5C..\\x5Cslash.jpg\"", "the folder named \"..\" was left out",
                             "the folder named \"sub/dir\" was left out"})
        EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
    TKXBitmap bmp;
    std::string e;
    EXPECT_TRUE(kxtest::TransferNamed(w, "fine \xC3\xA9.jpg", bmp, e)) << e;
    EXPECT_EQ(kxtest::Pixels(bmp, false), env.Raw("a.jpg.raw"));
}

TEST(HostileCamera, AbsurdSizesAndCountsAreRefused)
{
    CameraEnv env;
    env.Folder();
    const std::string a = env.Cam() + "/a.jpg";
    env.Fake("camera Cam usb:1\n"
             "file / huge.jpg image/jpeg 3000000000 zeros:10\n"
             "file / empty.jpg image/jpeg 0 zeros:0\n"
             "file / liar.jpg image/jpeg 10 " + a + "\n"
             "file / noise.jpg image/jpeg 100 zeros:100\n"
             "folder / DCIM\nmany /DCIM 65537\n");
    testing::internal::CaptureStderr();
    TKXWia w(nullptr);
    ASSERT_TRUE(w.ConnectTo(0));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kxtest::TreeText(w, w.GetRoot()), "Root[DCIM[] empty.jpg huge.jpg liar.jpg noise.jpg]");
    EXPECT_NE(err.find("the folder /DCIM holds more than 65536 entries: it was not listed"), std::string::npos) << err;

    TKXBitmap bmp;
    TKXWiaItem* huge = kxtest::FindItem(w, w.GetRoot(), "huge.jpg");
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(w.GetItemProperty(4116, huge).Int, 3000000000);
    EXPECT_FALSE(kxtest::TransferNamed(w, "huge.jpg", bmp, err));
    EXPECT_NE(err.find("the file /huge.jpg holds 3000000000 bytes, more than the 2147483647 a transfer carries"),
              std::string::npos)
        << err;
    EXPECT_FALSE(kxtest::TransferNamed(w, "empty.jpg", bmp, err));
    EXPECT_NE(err.find("the file /empty.jpg is empty"), std::string::npos) << err;
    EXPECT_FALSE(kxtest::TransferNamed(w, "noise.jpg", bmp, err));
    EXPECT_EQ(bmp.GetWidth(), 0);
    // What the file information says of its size is not relied on.
    EXPECT_TRUE(kxtest::TransferNamed(w, "liar.jpg", bmp, err)) << err;
    EXPECT_EQ(kxtest::Pixels(bmp, false), env.Raw("a.jpg.raw"));

    env.Fake("camera Cam usb:1\ncameras 257\n");
    testing::internal::CaptureStderr();
    TKXWia many(nullptr);
    EXPECT_EQ(many.GetDevicesInfoCount(), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("libgphoto2 reported 257 cameras, more than the 256 taken"), std::string::npos) << err;
}

// A picture the camera names out of its folder is not taken, so nothing is deleted: the
// camera's last picture is transferred and kept.
TEST(HostileCamera, TakenPictureWithAPathForANameIsRefused)
{
    CameraEnv env;
    env.Folder();
    env.Fake("camera Cam usb:1 capture\nfolder / DCIM\nfile /DCIM old.jpg image/jpeg 0 " + env.Cam() +
             "/a.jpg\nshot /DCIM/..%2F.. x.jpg " + env.Cam() + "/sub/deeper/c.jpg\n");
    TKXWia w(nullptr);
    ASSERT_TRUE(w.ConnectTo(0));
    w.DeleteCapturedPicture = true;
    TKXBitmap bmp;
    w.TargetBitmap = &bmp;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(w.Transfer(nullptr, false));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the camera named its new picture \"/DCIM/../../x.jpg\", which is not a file's name"),
              std::string::npos)
        << err;
    EXPECT_EQ(kxtest::Pixels(bmp, false), env.Raw("a.jpg.raw"));
    w.UpdateItems();
    EXPECT_EQ(kxtest::TreeText(w, w.GetRoot()), "Root[DCIM[old.jpg]]");
}

// The I/O component's acquire with no item asks a camera for a new picture. One that takes
// pictures gives the new one; one whose driver cannot gives its last picture at once, with
// no wait for a picture that cannot come, and the items a caller holds stay the camera's.
TEST(HostileCamera, AcquireOfACameraThatCannotCaptureGivesItsLastPictureAtOnce)
{
    CameraEnv env;
    env.Folder();
    const struct {
        const char* Camera;
        const char* Raw;  // the picture the acquire gives
    } cases[] = {{"camera Cam usb:1 capture", "c.jpg.raw"}, {"camera Cam usb:1", "b.png.raw"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Camera);
        env.Fake(std::string(c.Camera) + "\nfolder / DCIM\nfile /DCIM old.jpg image/jpeg 0 " + env.Cam() +
                 "/a.jpg\nfile /DCIM last.png image/png 0 " + env.Cam() + "/sub/b.png\nshot /DCIM new.jpg " +
                 env.Cam() + "/sub/deeper/c.jpg\n");
        TKestrixIO io;
        TKXWia* w = io.GetWIAParams();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->ConnectTo(0));
        ASSERT_TRUE(w->CaptureNewPicture);
        const bool takes = std::string(c.Camera).find("capture") != std::string::npos;
        TKXWiaItem* held = kxtest::FindItem(*w, w->GetRoot(), "old.jpg");
        ASSERT_NE(held, nullptr);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(io.Acquire(kxaWIA));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(kxtest::Pixels(*io.GetKXBitmap(), false), env.Raw(c.Raw));
        if (takes)
            continue;  // the tree was read again for the new picture
        // The held item is still in the tree and still gives its picture.
        EXPECT_EQ(kxtest::FindItem(*w, w->GetRoot(), "old.jpg"), held);
        EXPECT_EQ(w->GetItemProperty(WIA_IPA_ITEM_NAME, held).Text, "old.jpg");
        TKXBitmap bmp;
        w->CaptureNewPicture = false;
        w->TargetBitmap = &bmp;
        ASSERT_TRUE(w->Transfer(held, false));
        EXPECT_EQ(kxtest::Pixels(bmp, false), env.Raw("a.jpg.raw"));
    }
}

#endif  // KX_WIA_GPHOTO2
