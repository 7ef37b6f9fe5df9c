// The camera provider's tests' surroundings: the provider over libgphoto2 with its test
// camera, either libgphoto2's directory-browse camera on a folder made by the fixture
// script, or the stand-in framework with a scenario.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "acquire/wia/kxwia.h"
#include "simulator_env.h"
#include "test_support.h"

namespace kxtest {

class CameraEnv : public SimulatorEnv {
public:
    CameraEnv() { Kxwia::DefWIAPROVIDER = KX_WIA_GPHOTO2; }
    ~CameraEnv()
    {
        Kxwia::DefWIAPROVIDER.clear();
        unsetenv("KX_GPHOTO2_TEST_FOLDER");
        unsetenv("KX_GPHOTO2_TEST_LIBRARY");
        unsetenv("KX_FAKE_GPHOTO2");
    }
    // The directory-browse camera on cam/, made by the fixture script: a.jpg, sub/b.png,
    // sub/deeper/c.jpg (and a text file), with the pixels as <name>.raw beside the folder.
    void Folder()
    {
        const std::string cmd = std::string(kPython) + " " + KX_GPHOTO2_FIXTURES + " " + Dir.path();
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        setenv("KX_GPHOTO2_TEST_FOLDER", Cam().c_str(), 1);
    }
    std::string Cam() const { return Dir.path() + "cam"; }
    // The stand-in framework with the scenario Text (which may name Folder's files).
    void Fake(const std::string& Text)
    {
        Scenario(Text);
        unsetenv("KX_GPHOTO2_TEST_FOLDER");
        setenv("KX_GPHOTO2_TEST_LIBRARY", KX_FAKE_GPHOTO2, 1);
        setenv("KX_FAKE_GPHOTO2", Dir.file("scenario").c_str(), 1);
    }
};

// The item tree as text: a name, and a folder's children in brackets, sorted by name.
inline std::string TreeText(TKXWia& W, TKXWiaItem* Item)
{
    std::string s = W.GetItemProperty(Kxwia::WIA_IPA_ITEM_NAME, Item).Text;
    if (!(Item->TypeFlags & KXWiaBit(witFolder)))
        return s;
    std::vector<std::string> subs;
    for (auto& sub : Item->SubItems)
        subs.push_back(TreeText(W, sub.get()));
    std::sort(subs.begin(), subs.end());
    s += "[";
    for (size_t i = 0; i < subs.size(); ++i)
        s += (i ? " " : "") + subs[i];
    return s + "]";
}

// The item named Name anywhere below Item, or nullptr.
inline TKXWiaItem* FindItem(TKXWia& W, TKXWiaItem* Item, const std::string& Name)
{
    if (W.GetItemProperty(Kxwia::WIA_IPA_ITEM_NAME, Item).Text == Name)
        return Item;
    for (auto& sub : Item->SubItems)
        if (TKXWiaItem* r = FindItem(W, sub.get(), Name))
            return r;
    return nullptr;
}

// Transfers the item named Name; the result, with the standard error's text in Err.
inline bool TransferNamed(TKXWia& W, const std::string& Name, TKXBitmap& Bmp, std::string& Err)
{
    TKXWiaItem* item = FindItem(W, W.GetRoot(), Name);
    EXPECT_NE(item, nullptr) << Name;
    if (!item)
        return false;
    W.CaptureNewPicture = false;
    W.TargetBitmap = &Bmp;
    testing::internal::CaptureStderr();
    const bool ok = W.Transfer(item, false);
    Err = testing::internal::GetCapturedStderr();
    return ok;
}

}  // namespace kxtest
