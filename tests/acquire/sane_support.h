// What the tests of the modules over SANE share: SANE's test device (or another of its
// virtual backends) configured in a folder of its own, and scanimage's pages of it read by
// the reference script.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kxtest {

// One page of scanimage's: size, resolution and pixels.
struct RefPage {
    int W = 0, H = 0;
    double DpiX = 0, DpiY = 0;
    std::vector<uint8_t> Pixels;
};

class SaneEnv {
public:
    // Backend: "test" (SANE's test device, test:0 ...) or "pnm" (a file reader without feeder).
    explicit SaneEnv(bool HandScanner = false, const char* Backend = "test", int Devices = 1)
    {
        std::ofstream(Dir.file("dll.conf")) << Backend << "\n";
        std::ofstream(Dir.file("test.conf")) << "number_of_devices " << Devices
                                             << "\ntest-picture \"Color pattern\"\nhand-scanner "
                                             << (HandScanner ? "true" : "false")
                                             // The page's pipe is offered, as most backends
                                             // with a reader thread do (see cancelling).
                                             << "\nselect-fd true\n";
        setenv("SANE_CONFIG_DIR", Dir.path().c_str(), 1);
    }
    ~SaneEnv() { unsetenv("SANE_CONFIG_DIR"); }
    SaneEnv(const SaneEnv&) = delete;
    SaneEnv& operator=(const SaneEnv&) = delete;

    // The reference script's lines for Args.
    std::vector<std::string> Run(const std::string& Args)
    {
        const std::string cmd = std::string(kPython) + " " + KX_SANE_REFERENCE + " " + Dir.file("ref") + " " + Args +
                                " >" + Dir.file("ref.txt");
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(Dir.file("ref.txt"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    // scanimage's pages; Pages: every page of a batch.
    std::vector<RefPage> Reference(const std::string& Args, bool Pages = false)
    {
        const std::vector<std::string> lines = Run((Pages ? "--pages " : "") + Args);
        std::vector<RefPage> out;
        for (size_t i = 0; i < lines.size(); ++i) {
            RefPage p;
            std::istringstream(lines[i]) >> p.W >> p.H >> p.DpiX >> p.DpiY;
            const std::string raw = Pages ? "ref-" + std::to_string(i + 1) + ".raw" : "ref.raw";
            std::ifstream in(Dir.file(raw), std::ios::binary);
            p.Pixels.assign(std::istreambuf_iterator<char>(in), {});
            out.push_back(std::move(p));
        }
        return out;
    }
    RefPage One(const std::string& Args)
    {
        std::vector<RefPage> r = Reference(Args);
        return r.empty() ? RefPage{} : r[0];
    }
    std::vector<uint8_t> Raw(const std::string& Name) const
    {
        std::ifstream in(Dir.file(Name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    TempDir Dir;
};

}  // namespace kxtest
