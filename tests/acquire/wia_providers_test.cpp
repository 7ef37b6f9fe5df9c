// Several image-acquisition providers at once: the simulated scanner beside the camera
// provider over libgphoto2's directory-browse camera, listed, connected and chosen as one.
#ifdef KX_WIA_GPHOTO2
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "acquire/wia/kxwia.h"
#include "gphoto2_support.h"

using namespace Kxwia;

TEST(WiaProviders, DevicesOfSeveralProvidersAsOne)
{
    kxtest::CameraEnv env;
    env.Folder();
    env.Scenario("device scanner S1 Flat Scanner\nitem Scan image\n");
    setenv("KX_WIA_SIM_SCENARIO", env.Dir.file("scenario").c_str(), 1);
    DefWIAPROVIDER = std::string(KX_WIA_SIM) + ":" + KX_WIA_GPHOTO2;
    TKXWia w(nullptr);
    ASSERT_EQ(w.GetDevicesInfoCount(), 2);
    EXPECT_EQ(w.GetDevicesInfo(0)->Name, "Flat Scanner");
    EXPECT_EQ(w.GetDevicesInfo(0)->DeviceType, kxwScanner);
    EXPECT_EQ(w.GetDevicesInfo(1)->DeviceType, kxwDigitalCamera);
    // Each device comes from the provider that lists it.
    ASSERT_TRUE(w.ConnectTo(1));
    EXPECT_EQ(kxtest::TreeText(w, w.GetRoot()), "Root[a.jpg sub[b.png deeper[c.jpg]]]");
    ASSERT_TRUE(w.ConnectTo(0));
    EXPECT_TRUE(w.CaptureNewPicture == false);

    // The selection among both providers' devices is the library's own dialog.
    kxtest::WhenModal([](QWidget* Shown) {
        auto* d = qobject_cast<QDialog*>(Shown);
        ASSERT_NE(d, nullptr);
        auto* list = d->findChild<QListWidget*>("devices");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text().toStdString(), "Flat Scanner");
        list->setCurrentRow(1);
        d->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(w.ConnectToUsingDialog());
    EXPECT_EQ(kxtest::TreeText(w, w.GetRoot()), "Root[a.jpg sub[b.png deeper[c.jpg]]]");
    kxtest::WhenModal([](QWidget* Shown) {
        auto* d = qobject_cast<QDialog*>(Shown);
        ASSERT_NE(d, nullptr);
        d->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(w.ConnectToUsingDialog());
    unsetenv("KX_WIA_SIM_SCENARIO");
}

// A module in the list that gives no device manager leaves the others serving.
TEST(WiaProviders, AModuleThatIsNoProviderIsPassedOver)
{
    kxtest::CameraEnv env;
    env.Folder();
    DefWIAPROVIDER = std::string("relative.so:/no/such/module.so:") + KX_WIA_GPHOTO2;
    TKXWia w(nullptr);
    ASSERT_EQ(w.GetDevicesInfoCount(), 1);
    EXPECT_EQ(w.GetDevicesInfo(0)->DeviceType, kxwDigitalCamera);
}

#endif
