// The scanner tests' surroundings: the manager and the simulated source, a scenario, its
// trace, the fixture pages and pixel comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acquire/imscan.h"
#include "core/bitmap.h"
#include "io/twainparams.h"
#include "simulator_env.h"
#include "test_support.h"

namespace kxtest {

class TwainEnv : public SimulatorEnv {
public:
    TwainEnv()
    {
        Imscan::DefTWAINMANAGER = KX_TWAIN_DSM;
        Imscan::DefTWAINSOURCES = KX_TWAIN_TEST_SOURCES;
        setenv("KX_TWAIN_SIM_SCENARIO", Dir.file("scenario").c_str(), 1);
        setenv("KX_TWAIN_SIM_TRACE", Dir.file("trace").c_str(), 1);
        Imscan::KXTWSetUserSelect(nullptr);
    }
    ~TwainEnv()
    {
        Imscan::DefTWAINMANAGER.clear();
        Imscan::DefTWAINSOURCES.clear();
        Imscan::KXTWSetUserSelect(nullptr);
        TKXTWainParams::SetLogFile("");
        unsetenv("KX_TWAIN_SIM_SCENARIO");
        unsetenv("KX_TWAIN_SIM_TRACE");
    }
    // Fixture pages of W x H in the folder (rgb, grey, bw, grey16, rgb48 with .raw dumps).
    void Pages(int W, int H) { RunFixtures(KX_TWAIN_FIXTURES, W, H); }
    // "DAT MSG RC" of each trace line.
    std::vector<std::string> Trace(bool Full = false) const
    {
        std::vector<std::string> out = TraceLines();
        if (!Full)
            for (std::string& line : out) {
                std::istringstream s(line);
                std::string a, b, c;
                s >> a >> b >> c;
                line = a + " " + b + " " + c;
            }
        return out;
    }
};

// The image's pixels as the dumps hold them: 8-bit RGB, 8-bit grey (also from kx1g as
// 0/255 and from grey kx24RGB), host-order words for kx16g and kx48RGB.
inline std::vector<uint8_t> Pixels(TKXBitmap& B, bool Grey)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < B.GetHeight(); ++y) {
        const uint8_t* r = B.GetScanLine(y);
        for (int x = 0; x < B.GetWidth(); ++x) {
            switch (B.GetPixelFormat()) {
            case kx1g: out.push_back((r[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0); break;
            case kx8g: out.push_back(r[x]); break;
            case kx16g: out.insert(out.end(), r + 2 * x, r + 2 * x + 2); break;
            case kx48RGB: out.insert(out.end(), r + 6 * x, r + 6 * x + 6); break;
            case kx24RGB:
                if (Grey) {
                    out.push_back(r[3 * x]);
                } else {
                    out.push_back(r[3 * x + 2]);
                    out.push_back(r[3 * x + 1]);
                    out.push_back(r[3 * x]);
                }
                break;
            default: break;
            }
        }
    }
    return out;
}

// High bytes of host-order words.
inline std::vector<uint8_t> HighBytes(const std::vector<uint8_t>& Words)
{
    std::vector<uint8_t> out;
    for (size_t i = 1; i < Words.size(); i += 2)
        out.push_back(Words[i]);
    return out;
}

}  // namespace kxtest
