// What the simulated devices' tests share: a folder with the scenario the simulator reads
// and the trace it writes, fixture pages made there by a generator script, and file bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kxtest {

class SimulatorEnv {
public:
    // Runs the Python generator Script on the folder for pages of W x H.
    void RunFixtures(const char* Script, int W, int H)
    {
        const std::string cmd = std::string(kPython) + " " + Script + " " + Dir.path() + " " +
                                std::to_string(W) + " " + std::to_string(H);
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // A new scenario; the old trace goes.
    void Scenario(const std::string& Text)
    {
        std::ofstream(Dir.file("scenario")) << Text;
        std::remove(Dir.file("trace").c_str());
    }
    std::string P(const std::string& Name) const { return Dir.path() + Name; }
    std::vector<std::string> TraceLines() const
    {
        std::vector<std::string> out;
        std::ifstream in(Dir.file("trace"));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    std::vector<uint8_t> Raw(const std::string& Name) const
    {
        std::ifstream in(Dir.file(Name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    TempDir Dir;
};

}  // namespace kxtest
