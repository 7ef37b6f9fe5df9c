// The acquisition-provider tests' surroundings: the simulated provider, a scenario, its
// trace and the fixture pages.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "acquire/wia/kxwia.h"
#include "test_support.h"

namespace kxtest {

class WiaEnv {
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
    void Pages(int W, int H)
    {
        const std::string cmd = std::string("/usr/bin/python3 ") + KX_WIA_FIXTURES + " " + Dir.path() + " " +
                                std::to_string(W) + " " + std::to_string(H);
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Read when the next device manager is made.
    void Scenario(const std::string& Text)
    {
        std::ofstream(Dir.file("scenario")) << Text;
        std::remove(Dir.file("trace").c_str());
    }
    std::string P(const std::string& Name) const { return Dir.path() + Name; }
    std::vector<std::string> Trace() const
    {
        std::vector<std::string> out;
        std::ifstream in(Dir.file("trace"));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    bool Traced(const std::string& Line) const
    {
        const std::vector<std::string> t = Trace();
        return std::find(t.begin(), t.end(), Line) != t.end();
    }
    std::vector<uint8_t> Raw(const std::string& Name) const
    {
        std::ifstream in(Dir.file(Name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    TempDir Dir;
};

}  // namespace kxtest
