// The acquisition-provider tests' surroundings: the simulated provider with its scenario,
// trace and fixture pages.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "acquire/wia/kxwia.h"
#include "simulator_env.h"
#include "test_support.h"

namespace kxtest {

class WiaEnv : public SimulatorEnv {
public:
    WiaEnv()
    {
        Kxwia::DefWIAPROVIDER = KX_WIA_SIM;
        setenv("KX_WIA_SIM_SCENARIO", Dir.file("scenario").c_str(), 1);
        setenv("KX_WIA_SIM_TRACE", Dir.file("trace").c_str(), 1);
    }
    ~WiaEnv()
    {
        Kxwia::DefWIAPROVIDER.clear();
        Kxwia::KXWiaMaxPageBytes = 0x7FFFFFFF;
        unsetenv("KX_WIA_SIM_SCENARIO");
        unsetenv("KX_WIA_SIM_TRACE");
    }
    // page.bmp, page.tif, page.png, page.jpg and page2.jpg of W x H, with .raw RGB dumps.
    void Pages(int W, int H) { RunFixtures(KX_WIA_FIXTURES, W, H); }
    bool Traced(const std::string& Line) const
    {
        const std::vector<std::string> t = TraceLines();
        return std::find(t.begin(), t.end(), Line) != t.end();
    }
};

// A client whose provider finds its framework's library (set in the variable Env) unusable:
// it still has a device manager, but lists, connects to and transfers nothing. Gives what
// was said on the standard error.
inline std::string NoDeviceWithout(const char* Env, const char* Library)
{
    setenv(Env, Library, 1);
    testing::internal::CaptureStderr();
    {
        TKXWia w(nullptr);
        EXPECT_TRUE(w.HasDeviceManager());
        EXPECT_EQ(w.GetDevicesInfoCount(), 0);
        EXPECT_FALSE(w.ConnectTo(0));
        EXPECT_FALSE(w.Transfer(nullptr, false));
    }
    return testing::internal::GetCapturedStderr();
}

}  // namespace kxtest
